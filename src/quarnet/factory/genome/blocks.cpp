/*
 * Expands the block list once into a table of descriptors and answers lookups over it by name,
 * MQL5 form, zone, mirror or peer timeframe. The helpers at the top turn the list's bare words and
 * short strings into typed fields while the table is being built. The lookups build their own
 * index from that table on first use and keep it in a function-local static, so call order does
 * not matter and later calls only read. The pointers and names they hand out stay usable because
 * the table is constant and lives until program exit.
 */
#include "quarnet/factory/genome/blocks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string>
#include <unordered_map>

#include "quarnet/factory/genome/block_list.hpp"

namespace quarnet::factory::genome {

namespace {

// The list's words as values, named column_word so that a row's word pastes into its name.
constexpr Mql5Form form_native = Mql5Form::Native;
constexpr Mql5Form form_writer = Mql5Form::Writer;
constexpr Mql5Form form_refused = Mql5Form::Refused;
constexpr Zone zone_free = Zone::Free;
constexpr Zone zone_day_cut = Zone::DayCut;
constexpr Zone zone_clock = Zone::Clock;
constexpr Zone zone_unchecked = Zone::Unchecked;
constexpr Mirror mirror_plain = Mirror::Plain;
constexpr Mirror mirror_centre = Mirror::Centre;
constexpr Mirror mirror_pair = Mirror::Pair;
constexpr Mirror mirror_sideless = Mirror::SideLess;
constexpr Mirror mirror_event = Mirror::Event;
constexpr Mirror mirror_signal = Mirror::Signal;
constexpr Mirror mirror_candle = Mirror::Candle;
// The list's word can be shorter than the enumerator: a row that says `operator` pastes to
// mirror_operator and gets OperatorOnly, just as `chart` gives ChartOnly below.
constexpr Mirror mirror_operator = Mirror::OperatorOnly;
constexpr Mirror mirror_gap = Mirror::Gap;
constexpr Phrase phrase_name = Phrase::Name;
constexpr Phrase phrase_event = Phrase::Event;
constexpr Phrase phrase_single = Phrase::Single;
constexpr Phrase phrase_outputs = Phrase::Outputs;
constexpr Phrase phrase_session = Phrase::Session;
constexpr Phrase phrase_code = Phrase::Code;
constexpr Swing swing_none = Swing::None;
constexpr Swing swing_breaks = Swing::Breaks;
constexpr Swing swing_rejects = Swing::Rejects;
constexpr Swing swing_levels = Swing::Levels;
constexpr bool input_prices = false;
constexpr bool input_volume = true;
constexpr OtherTimeframe timeframe_any = OtherTimeframe::Any;
constexpr OtherTimeframe timeframe_chart = OtherTimeframe::ChartOnly;
constexpr OtherTimeframe timeframe_peer = OtherTimeframe::Peer;

// `none` in a column of names reads as no name.
constexpr std::string_view name_of(std::string_view w) { return w == "none" ? std::string_view{} : w; }

// The glyph column spells a hyphen as an underscore (a macro argument is one token); the names
// are kept with their hyphens, once, for the records.
std::string_view glyph_of(std::string_view g) {
  if (g == "none") return {};
  // Without an underscore the view is returned as it came. That is sound for the stringised macro
  // arguments passed here, since string literals last for the whole program.
  if (g.find('_') == std::string_view::npos) return g;
  static std::set<std::string, std::less<>> names;  // nodes stay where they are
  std::string s(g);
  std::replace(s.begin(), s.end(), '_', '-');
  // A glyph used by several rows is stored once: insert then returns the element already there.
  // For example, `arrow_up` becomes "arrow-up", and the returned view points into the set, not
  // into the local string.
  return *names.insert(std::move(s)).first;
}

// The centre column: a decimal number, or `none`.
std::optional<double> centre_of(std::string_view text) {
  // No centre is kept distinct from a centre of zero: `none` gives an empty optional, while `0`
  // gives an optional holding 0.0.
  if (text == "none") return std::nullopt;
  double x = 0;
  // The result code is not read, so text that does not start with a number leaves x at 0.
  std::from_chars(text.data(), text.data() + text.size(), x);
  return x;
}

// The opposite column: "a/b" for a pair of outputs, a block's name otherwise.
constexpr std::string_view before_slash(std::string_view t) { return t.substr(0, t.find('/')); }
// Without a slash this half is empty and before_slash returns the whole text. So "upper/lower"
// splits into "upper" and "lower", while "rsi_low" gives "rsi_low" and an empty second name.
constexpr std::string_view after_slash(std::string_view t) {
  const auto at = t.find('/');
  return at == std::string_view::npos ? std::string_view{} : t.substr(at + 1);
}

// The native outputs column: "output:buffer" pairs separated by spaces ("macd:0 signal:-1").
std::vector<NativeBuffer> buffers_of(std::string_view text) {
  // For "macd:0 signal:-1" the first space is at 6, so the first pair is "macd:0" with its colon
  // at 4, giving macd and 0. The second pass finds no space, takes the remaining nine characters
  // and gives signal and -1. Empty text gives an empty vector.
  std::vector<NativeBuffer> out;
  while (!text.empty()) {
    // With no space left, find returns npos, and min turns that into the rest of the text.
    const auto end = std::min(text.find(' '), text.size());
    const std::string_view pair = text.substr(0, end);
    const auto colon = pair.find(':');
    int buffer = 0;
    std::from_chars(pair.data() + colon + 1, pair.data() + pair.size(), buffer);
    out.push_back({pair.substr(0, colon), buffer});
    // Skips the pair and one space. The min stops the last pair, which has no space after it, from
    // removing more than is left. Pairs must be parted by exactly one space, as a second one would
    // add an entry with an empty name.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// Collects the names of the blocks whose picked field equals the key, in byte order, so the result
// does not depend on the order of the list's rows.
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
// Turns one row into one initialiser, with a trailing comma so that rows can follow each other
// inside the braces. Columns used with # or ## must be bare words. A pasted word needs a matching
// constant above, so an unknown zone or mirror word fails to compile. The order of the fields must
// follow the members of BlockDescriptor, since the initialiser is positional.
#define QUARNET_BLOCK_RECORD(name, kernel, form, writer, zone, mirror, centre, scene, glyph, native, native_args, \
                             native_outputs, swing, input, timeframe, opposite, phrase, pt, en, nome_pt, curto_pt, \
                             desc_pt, nome_en, curto_en, desc_en)                                                                \
  BlockDescriptor{#name,                                                                                         \
                  #kernel,                                                                                       \
                  form_##form,                                                                                   \
                  name_of(#writer),                                                                              \
                  name_of(#native),                                                                              \
                  native_args,                                                                                   \
                  buffers_of(native_outputs),                                                                    \
                  swing_##swing,                                                                                 \
                  input_##input,                                                                                 \
                  timeframe_##timeframe,                                                                         \
                  before_slash(opposite),                                                                        \
                  after_slash(opposite),                                                                         \
                  zone_##zone,                                                                                   \
                  mirror_##mirror,                                                                               \
                  centre_of(#centre),                                                                            \
                  name_of(#scene),                                                                               \
                  glyph_of(#glyph),                                                                              \
                  phrase_##phrase,                                                                               \
                  pt,                                                                                            \
                  en,                                                                                            \
                  GuideText{nome_pt, curto_pt, desc_pt},                                                         \
                  GuideText{nome_en, curto_en, desc_en}},
  static const std::vector<BlockDescriptor> rows = {QUARNET_BLOCKS(QUARNET_BLOCK_RECORD)};
#undef QUARNET_BLOCK_RECORD
  return rows;
}

const BlockDescriptor* find_block(std::string_view name) {
  // The map holds pointers into the table, which is never resized after it is built. If two rows
  // shared a name, emplace would keep the first.
  static const std::unordered_map<std::string_view, const BlockDescriptor*> by_name = [] {
    std::unordered_map<std::string_view, const BlockDescriptor*> m;
    for (const auto& b : blocks()) m.emplace(b.name, &b);
    return m;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

const std::vector<std::string_view>& block_names_of(Mql5Form form) {
  static const std::array<std::vector<std::string_view>, 3> by_form = [] {
    std::array<std::vector<std::string_view>, 3> a;
    // The index is cast straight to the enumerator, so the values must run from 0 without gaps and
    // the array size must match their number. Adding a form means enlarging the array; the zone
    // and mirror overloads follow the same rule.
    for (std::size_t i = 0; i < a.size(); ++i)
      a[i] = sorted_names(Mql5Form(i), [](const BlockDescriptor& b) { return b.mql5; });
    return a;
  }();
  // A value beyond the array throws std::out_of_range instead of reading past the end.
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

const std::vector<std::string_view>& block_names_of(Mirror mirror) {
  static const std::array<std::vector<std::string_view>, 9> by_mirror = [] {
    std::array<std::vector<std::string_view>, 9> a;
    for (std::size_t i = 0; i < a.size(); ++i)
      a[i] = sorted_names(Mirror(i), [](const BlockDescriptor& b) { return b.mirror; });
    return a;
  }();
  return by_mirror.at(static_cast<std::size_t>(mirror));
}

// Unlike the other name lists, this one keeps the order of the block list and is not sorted.
const std::vector<std::string_view>& peer_blocks() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& b : blocks())
      if (b.timeframe == OtherTimeframe::Peer) out.push_back(b.name);
    return out;
  }();
  return names;
}

bool names_a_side(std::string_view name) {
  const auto* b = find_block(name);
  // An unknown name gives a null pointer, which is tested first, so the answer is false.
  return b && (b->mirror == Mirror::Event || b->mirror == Mirror::Signal);
}

}  // namespace quarnet::factory::genome
