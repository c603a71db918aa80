#include "quarnet/factory/genome/blocks.hpp"

#include <algorithm>
#include <array>

#include "quarnet/factory/genome/block_list.hpp"

namespace quarnet::factory::genome {

namespace {

constexpr Mql5Form form_native = Mql5Form::Native;
constexpr Mql5Form form_writer = Mql5Form::Writer;
constexpr Mql5Form form_refused = Mql5Form::Refused;
constexpr Zone zone_free = Zone::Free;
constexpr Zone zone_day_cut = Zone::DayCut;
constexpr Zone zone_clock = Zone::Clock;
constexpr Zone zone_unchecked = Zone::Unchecked;

// `none` in the writer column reads as no writer.
constexpr std::string_view writer_of(std::string_view w) { return w == "none" ? std::string_view{} : w; }

template <class Key, class Pick>
std::vector<std::string_view> sorted_names(Key key, Pick pick) {
  std::vector<std::string_view> out;
  for (const auto& b : blocks())
    if (pick(b) == key) out.push_back(b.name);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

const std::vector<BlockDescriptor>& blocks() {
#define QUARNET_BLOCK_RECORD(name, kernel, form, writer, zone) \
  BlockDescriptor{#name, #kernel, form_##form, writer_of(#writer), zone_##zone},
  static const std::vector<BlockDescriptor> rows = {QUARNET_BLOCKS(QUARNET_BLOCK_RECORD)};
#undef QUARNET_BLOCK_RECORD
  return rows;
}

const BlockDescriptor* find_block(std::string_view name) {
  for (const auto& b : blocks())
    if (b.name == name) return &b;
  return nullptr;
}

const std::vector<std::string_view>& block_names_of(Mql5Form form) {
  static const std::array<std::vector<std::string_view>, 3> by_form = [] {
    std::array<std::vector<std::string_view>, 3> a;
    for (std::size_t i = 0; i < a.size(); ++i)
      a[i] = sorted_names(Mql5Form(i), [](const BlockDescriptor& b) { return b.mql5; });
    return a;
  }();
  return by_form.at(static_cast<std::size_t>(form));
}

const std::vector<std::string_view>& block_names_of(Zone zone) {
  static const std::array<std::vector<std::string_view>, 4> by_zone = [] {
    std::array<std::vector<std::string_view>, 4> a;
    for (std::size_t i = 0; i < a.size(); ++i)
      a[i] = sorted_names(Zone(i), [](const BlockDescriptor& b) { return b.zone; });
    return a;
  }();
  return by_zone.at(static_cast<std::size_t>(zone));
}

}  // namespace quarnet::factory::genome
