#include "quarnet/factory/data/asset_names.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <regex>
#include <system_error>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;

namespace {

// Code points of a UTF-8 text, and how many of its first ones fit in `bytes`.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) py::decode_utf8(s, i);
  return n;
}
std::size_t code_points_within(std::string_view s, std::size_t bytes) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t next = i;
    py::decode_utf8(s, next);
    if (next > bytes) break;
    i = next;
  }
  return n;
}

bool is_number(std::string_view w) {
  static const std::regex number(R"([+-]?[0-9]+([.,][0-9]+)?)");
  return std::regex_match(w.begin(), w.end(), number);
}

}  // namespace

bool looks_like_data_row(std::string_view s) {
  for (const unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  // A date with its three parts joined by one same sign, the year first or last; a time of day.
  static const std::regex date(
      R"((^|[^0-9])([0-9]{4}([./-])[0-9]{1,2}\3[0-9]{1,2}|[0-9]{1,2}([./-])[0-9]{1,2}\4[0-9]{4})([^0-9]|$))");
  static const std::regex time(R"((^|[^0-9])[0-9]{1,2}:[0-9]{2}([^0-9]|$))");
  if (std::regex_search(s.begin(), s.end(), date) || std::regex_search(s.begin(), s.end(), time)) return true;
  // Three numbers in a row, whatever separates them (a file's fields or blanks).
  int run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t end = s.find_first_of(",;| ", i);
    const std::string_view w = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (!w.empty()) {
      run = is_number(w) ? run + 1 : 0;
      if (run >= 3) return true;
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return false;
}

std::optional<AssetNameFault> asset_name_fault(std::string_view symbol, std::string_view broker) {
  if (looks_like_data_row(symbol)) return AssetNameFault{"symbol", AssetNameFault::Kind::DataRow};
  if (looks_like_data_row(broker)) return AssetNameFault{"broker", AssetNameFault::Kind::DataRow};
  const std::string sym = py::upper(slug(symbol)), brk = slug(broker);
  if (sym.size() + SEP.size() + brk.size() <= MAX_ASSET_ID_BYTES) return std::nullopt;
  const bool blame_symbol = sym.size() >= brk.size();
  const std::string& part = blame_symbol ? sym : brk;
  const std::size_t other = (blame_symbol ? brk : sym).size() + SEP.size();
  const std::size_t room = MAX_ASSET_ID_BYTES > other ? MAX_ASSET_ID_BYTES - other : 0;
  return AssetNameFault{blame_symbol ? "symbol" : "broker", AssetNameFault::Kind::TooLong, code_points(part),
                        code_points_within(part, room)};
}

void require_asset_id_fits(std::string_view symbol, std::string_view broker) {
  const auto f = asset_name_fault(symbol, broker);
  if (!f || f->kind != AssetNameFault::Kind::TooLong) return;
  // chaves: erro.simbolo_longo erro.corretora_longa
  throw i18n::ErroDeTela(f->field == "symbol" ? "erro.simbolo_longo" : "erro.corretora_longa",
                         py::Json{{"letras", i18n::n(static_cast<int64_t>(f->letters))},
                                  {"cabem", i18n::n(static_cast<int64_t>(f->fits))}});
}

std::string HeldAsset::token() const {
  return symbol + "\n" + broker + "\n" + std::to_string(bars) + "\n" + last_update;
}

py::Json HeldAsset::to_json() const {
  return py::Json{{"symbol", symbol},       {"broker", broker},   {"bars", bars},
                  {"date_from", date_from}, {"date_to", date_to}, {"source", source}};
}

std::optional<HeldAsset> held_asset(const fs::path& asset_folder) {
  std::error_code ec;
  if (!fs::exists(m1_path(asset_folder), ec) && !fs::exists(manifest_path(asset_folder), ec))
    return std::nullopt;
  const py::Json man = read_manifest(asset_folder);
  const auto text = [&](const char* k) { return py::str_or_empty(py::member(man, k)); };
  HeldAsset h;
  h.asset_id = asset_folder.filename().string();
  h.symbol = text("symbol");
  h.broker = text("broker");
  const py::Json& bars = py::member(man, "bars");
  h.bars = bars.is_number_integer() ? bars.get<int64_t>() : 0;
  h.date_from = text("date_from");
  h.date_to = text("date_to");
  h.source = text("source");
  h.last_update = text("last_update");
  return h;
}

py::Json replacement_record(const HeldAsset& before, const platform::Clock& relogio) {
  py::Json r = before.to_json();
  r["em"] = now(relogio);
  return r;
}

namespace {

// The asset id and data folder of an asset's price file: "<root>/<id>/M1.csv" or
// "<root>/_cache/<id>_<TF>.csv" (the id never holds a single underscore); the timeframe of a cache file.
struct PriceFileOwner {
  std::string asset_id;
  fs::path root;
  std::string timeframe;  // "" for the minute file
};
std::optional<PriceFileOwner> owner_of(const fs::path& f) {
  const fs::path parent = f.parent_path();
  const std::string folder = parent.filename().string();
  const std::string name = f.filename().string();
  if (folder == "_cache") {
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".csv") != 0) return std::nullopt;
    const std::string stem = name.substr(0, name.size() - 4);
    const auto cut = stem.rfind('_');
    if (cut == std::string::npos || cut == 0) return std::nullopt;
    PriceFileOwner o{stem.substr(0, cut), parent.parent_path(), stem.substr(cut + 1)};
    if (o.asset_id.find(SEP) == std::string::npos || o.asset_id.ends_with("_")) return std::nullopt;
    return o;
  }
  if (name == "M1.csv" && folder.find(SEP) != std::string::npos && folder.find(LIXEIRA) == std::string::npos)
    return PriceFileOwner{folder, parent.parent_path(), ""};
  return std::nullopt;
}

// "20261230-011645" (with any "-N" after it) as "2026-12-30 01:16"; "" when it does not read so.
std::string stamp_text(std::string_view s) {
  if (s.size() < 15 || s[8] != '-') return "";
  for (std::size_t i = 0; i < 15; ++i)
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return "";
  return std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2)) +
         " " + std::string(s.substr(9, 2)) + ":" + std::string(s.substr(11, 2));
}

// Where a trash entry stands in time, from what follows "<id>.lixeira-": its stamp, then its counter
// as a number (none is the first of its second, and "-10" comes after "-9"). A name that does not
// read so was not made by a removal: it stands before every stamped one, by its text.
struct TrashOrder {
  bool stamped = false;
  std::string stamp;  // the stamp, or the whole text after the marker when it is none
  std::uint64_t counter = 0;
  auto operator<=>(const TrashOrder&) const = default;
};
TrashOrder trash_order(std::string_view after_marker) {
  TrashOrder o{false, std::string(after_marker), 0};
  if (stamp_text(after_marker).empty()) return o;
  const std::string_view rest = after_marker.substr(15);
  std::uint64_t n = 1;
  if (!rest.empty()) {
    if (rest.size() < 2 || rest[0] != '-') return o;
    const auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), n);
    if (ec != std::errc() || end != rest.data() + rest.size()) return o;
  }
  return TrashOrder{true, std::string(after_marker.substr(0, 15)), n};
}

}  // namespace

std::vector<fs::path> trash_entries(std::string_view aid, const fs::path& root) {
  const std::string head = std::string(aid) + std::string(LIXEIRA);
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > head.size() && name.compare(0, head.size(), head) == 0) out.push_back(it->path());
  }
  // Several removals within one second share a stamp and are told apart by the counter, which
  // text order would put "-10" before "-2".
  std::vector<std::pair<TrashOrder, fs::path>> keyed;
  keyed.reserve(out.size());
  for (fs::path& p : out) {
    const std::string name = p.filename().string();
    keyed.emplace_back(trash_order(std::string_view(name).substr(head.size())), std::move(p));
  }
  std::sort(keyed.begin(), keyed.end());
  out.clear();
  for (auto& [order, p] : keyed) out.push_back(std::move(p));
  return out;
}

std::optional<RemovedAsset> removed_asset_of(const fs::path& price_file) {
  const auto owner = owner_of(price_file);
  if (!owner) return std::nullopt;
  const std::vector<fs::path> entries = trash_entries(owner->asset_id, owner->root);
  if (entries.empty()) return std::nullopt;
  RemovedAsset r;
  r.asset_id = owner->asset_id;
  r.trash = entries.back();
  const py::Json man = read_manifest(r.trash);
  const auto [sym, brk] = split_id(r.asset_id);
  r.symbol = py::str_or_empty(py::member(man, "symbol"));
  r.broker = py::str_or_empty(py::member(man, "broker"));
  if (r.symbol.empty()) r.symbol = sym;
  if (r.broker.empty()) r.broker = brk;
  const std::string name = r.trash.filename().string();
  r.removed_at = stamp_text(std::string_view(name).substr(r.asset_id.size() + LIXEIRA.size()));
  return r;
}

std::optional<fs::path> rebuild_cache_file(const fs::path& price_file) {
  const auto owner = owner_of(price_file);
  if (!owner || owner->timeframe.empty() || !timeframe_seconds(owner->timeframe)) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(owner->root / owner->asset_id / "M1.csv", ec)) return std::nullopt;
  const auto [sym, brk] = split_id(owner->asset_id);
  const fs::path made = resolve(sym, brk, owner->timeframe, owner->root);
  if (made != price_file || !fs::exists(made, ec)) return std::nullopt;
  return made;
}

}  // namespace quarnet::factory::data
