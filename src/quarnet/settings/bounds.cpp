/*
 * Measures JSON values as compact text and holds them to size limits, either by throwing a refusal
 * or by cutting the document down. Walk does the counting, and size_of wraps it for the value of
 * one top-level key. rule_of picks the limits for a key, and both check_bounds and cut_to_bounds
 * go by it, so a document is refused and cut by the same table. check_document uses Walk directly
 * with limits its caller supplies. The cutting path builds a new object in document order, moves
 * or copies in what fits, and replaces the caller's document at the end.
 */
#include "quarnet/settings/bounds.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::settings {

namespace {

using py::Json;

// The longest a double needs at 17 significant digits, as in -1.7976931348623157e+308, so a real
// can be counted without formatting it.
constexpr std::size_t kRealBytes = 24;

// Bytes of a text as compact JSON writes it, quotes included (non-ASCII written as it is).
std::size_t text_bytes(std::string_view s) {
  std::size_t n = 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é" is two bytes but one
  // character.
  for (const char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return n;
}

std::size_t digits(std::uint64_t u) {
  std::size_t n = 1;
  while (u >= 10) u /= 10, ++n;
  return n;
}

// Walks v (at `level`) as its compact text would be written: adds its bytes to `bytes` and raises
// `deepest` to the level of its deepest object or array, and notes the first object or array of more
// than `entries` members and the first text (or key) of more than `text_chars` characters, with
// the keys that lead to it. Stops once `bytes` passes `cap`, a level passes `max_levels` or a fault
// is noted, so that the work is bounded by the bounds, not by v.
struct Walk {
  // The first four members are filled by position in measure and check_document, so their order
  // matters.
  std::size_t cap;
  int max_levels = kMaxLevels;
  std::size_t entries = std::numeric_limits<std::size_t>::max();
  std::size_t text_chars = std::numeric_limits<std::size_t>::max();
  std::size_t bytes = 0;
  int deepest = 0;
  enum class Fault { None, Entries, Text } fault = Fault::None;
  std::vector<std::string_view> path;  // the keys down to where the walk is (or stopped)

  bool stopped() const { return bytes > cap || deepest > max_levels || fault != Fault::None; }

  void text(std::string_view s) {
    bytes += text_bytes(s);
    // Without a character limit the second scan of the text is skipped.
    if (text_chars != std::numeric_limits<std::size_t>::max() && chars(s) > text_chars) fault = Fault::Text;
  }

  void go(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::object:
      case Json::value_t::array: {
        deepest = std::max(deepest, level);
        bytes += 2;
        // Returning before the members are visited bounds the recursion: with 8 levels allowed, a
        // container at level 9 raises `deepest` to 9, which makes stopped() true, and is not
        // entered.
        if (level > max_levels) return;
        if (v.size() > entries) {
          fault = Fault::Entries;
          return;
        }
        const bool obj = v.is_object();
        for (auto it = v.begin(); it != v.end() && !stopped(); ++it) {
          if (obj) {
            path.push_back(it.key());
            text(it.key());
            bytes += 1;
            if (stopped()) return;
          }
          go(*it, level + 1);
          // Leaving before pop_back keeps the current key in `path`, which check_document turns
          // into the place it names. Array elements add nothing to the path, so a fault inside an
          // array is reported under the key that holds the array.
          if (stopped()) return;
          if (obj) path.pop_back();
          bytes += 1;  // the comma (one too many, on the safe side)
        }
        return;
      }
      case Json::value_t::string: text(v.get_ref<const std::string&>()); return;
      case Json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        // Negating in unsigned arithmetic keeps the lowest 64-bit integer defined: its magnitude
        // 2^63 has 19 digits, 20 bytes with the sign.
        bytes +=
            i < 0 ? 1 + digits(0 - static_cast<std::uint64_t>(i)) : digits(static_cast<std::uint64_t>(i));
        return;
      }
      case Json::value_t::number_unsigned: bytes += digits(v.get<std::uint64_t>()); return;
      case Json::value_t::number_float: bytes += kRealBytes; return;
      case Json::value_t::boolean: bytes += v.get<bool>() ? 4 : 5; return;
      default: bytes += 4; return;  // null
    }
  }
};

// `bytes` and `deepest` carry in what was already counted, and `cap` applies to that total.
void measure(const Json& v, int level, std::size_t cap, std::size_t& bytes, int& deepest) {
  Walk w{cap};
  w.bytes = bytes;
  w.deepest = deepest;
  w.go(v, level);
  bytes = w.bytes;
  deepest = w.deepest;
}

struct Size {
  std::size_t bytes = 0;
  int levels = 0;
  // Because the walk stops early, `bytes` beyond the cap is merely some number above it, good for
  // this comparison but not as the value's real size.
  bool within(std::size_t cap) const { return bytes <= cap && levels <= kMaxLevels; }
};

// v as the value of a top-level key (level 2), with `start` bytes already counted for its key.
Size size_of(const Json& v, std::size_t cap, std::size_t start = 0, int level = 2) {
  Size s{start, 0};
  measure(v, level, cap, s.bytes, s.levels);
  return s;
}

// The name the user reads: a key is the user's input, so a long one is shortened.
std::string shown(std::string_view key) {
  std::string s(key);
  if (chars(s) > 40) s = py::slice(s, 0, 40) + "…";
  return s;
}

// Builds the error and leaves the throw to the caller. ler_gravado reads "chave" back and takes
// the part before the first dot as the top-level key to cut, so the name must keep that form.
i18n::ErroDeTela recusar(std::string_view chave, const std::string& nome, std::size_t max) {
  return i18n::ErroDeTela(std::string(chave), Json{{"chave", nome}, {"max", max}}, 422);
}

std::size_t kb(std::size_t bytes) { return bytes / 1024; }

void check_size(const std::string& name, const Json& v, std::size_t cap, std::size_t start = 0) {
  const Size s = size_of(v, cap, start);
  if (s.levels > kMaxLevels) throw recusar("ajustes.limite.fundo", name, kMaxLevels);
  if (s.bytes > cap) throw recusar("ajustes.limite.tamanho", name, kb(cap));
}

enum class Kind { Value, Map, Section, Other };

struct Rule {
  Kind kind = Kind::Value;
  MapBounds map{};
  std::size_t bytes = kMaxValueBytes;
};

// The named keys are also in defaults(), so they must be tested before it; otherwise they would
// fall under the plain 4096-byte rule.
Rule rule_of(std::string_view key) {
  if (key == "asset_colors") return {Kind::Map, kAssetColors, kAssetColors.bytes};
  if (key == "mt5_apelidos") return {Kind::Map, kTerminalAliases, kTerminalAliases.bytes};
  if (key == "versao_chaves") return {Kind::Map, kReleaseKeys, kReleaseKeys.bytes};
  if (key == "mining" || key == "memory" || key == "appearance") return {Kind::Section, {}, kMaxSectionBytes};
  if (key == "grade_colunas") return {Kind::Section, {}, kMaxGridBytes};
  if (defaults().contains(key)) return {};
  return {Kind::Other, {}, kMaxOtherBytes};
}

bool short_value(const Json& v, std::size_t max_chars) {
  if (v.is_object() || v.is_array()) return false;
  return !v.is_string() || chars(v.get_ref<const std::string&>()) <= max_chars;
}

bool entry_fits(const MapBounds& b, const std::string& key, const Json& v) {
  return chars(key) <= b.key_chars && short_value(v, b.value_chars);
}

// The pointer leads into `grid` and lasts no longer than that member does.
const Json* presets_of(const Json& grid) {
  if (!grid.is_object()) return nullptr;
  const auto it = grid.find("estilos");
  return it != grid.end() && it->is_object() ? &*it : nullptr;
}

// Keeps the members of `obj` that fit in `budget` bytes, in order; an object member that does not
// fit whole is cut the same way in what is left.
Json fit(const Json& obj, int level, std::size_t budget) {
  Json out = Json::object();
  auto& kept = out.get_ref<Json::object_t&>();
  std::size_t used = 2;
  for (auto it = obj.begin(); it != obj.end() && used < budget; ++it) {
    // The 2 covers the colon and the comma. With a budget of 20, the member "ab":123 takes 4 + 2 +
    // 3 = 9, which brings `used` from 2 to 11.
    const std::size_t key = text_bytes(it.key()) + 2;
    // Skips instead of stopping, since a later member with a shorter key may still fit. It also
    // keeps the subtractions below from wrapping under zero.
    if (used + key >= budget) continue;
    const Size s = size_of(*it, budget - used - key, 0, level + 1);
    if (s.within(budget - used - key)) {
      kept.emplace_back(it.key(), *it);
      used += key + s.bytes;
    } else if (it->is_object() && level + 1 <= kMaxLevels) {
      // An object too large to keep whole stays with whatever members fit, possibly none; a text
      // or array that is too large is dropped whole.
      Json part = fit(*it, level + 1, budget - used - key);
      used += key + size_of(part, budget).bytes;
      kept.emplace_back(it.key(), std::move(part));
    }
  }
  return out;
}

std::string cut_line(const std::string& key, std::size_t kept, std::size_t of) {
  return shown(key) + ": " + std::to_string(kept) + " de " + std::to_string(of) + " entradas mantidas";
}

std::string dotted(std::string_view name, const std::vector<std::string_view>& path) {
  std::string s(name);
  // An empty name adds no leading dot: the path a, b gives "a.b", and "x.a.b" under the name x.
  for (const auto k : path) (s += s.empty() ? "" : ".") += shown(k);
  return s;
}

}  // namespace

void check_document(const Json& doc, std::string_view name, const DocumentBounds& b, std::string_view whole) {
  Walk w{b.bytes, b.levels, b.entries, b.text_chars};
  w.go(doc, 1);
  const std::string where = !w.path.empty() ? dotted(name, w.path) : std::string(name.empty() ? whole : name);
  // The noted faults come first because the walk stopped at them, and `where` points to that spot.
  if (w.fault == Walk::Fault::Entries) throw recusar("erro.limite.entradas", where, b.entries);
  if (w.fault == Walk::Fault::Text) throw recusar("erro.limite.texto", where, b.text_chars);
  if (w.deepest > b.levels) throw recusar("erro.limite.fundo", where, b.levels);
  if (w.bytes > b.bytes) throw recusar("erro.limite.tamanho", where, kb(b.bytes));
}

void check_bounds(const Json& doc) {
  if (!doc.is_object()) return;
  std::size_t others = 0;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    const Json& v = *it;
    const Rule r = rule_of(key);
    switch (r.kind) {
      case Kind::Other:
        if (++others > kMaxOtherKeys) throw recusar("ajustes.limite.outras", shown(key), kMaxOtherKeys);
        // An unnamed key's own length is the sender's choice, so its bytes and the colon count
        // towards the limit.
        check_size(shown(key), v, r.bytes, text_bytes(key) + 1);
        break;
      case Kind::Value: check_size(key, v, r.bytes); break;
      case Kind::Section:
        if (key == "grade_colunas")
          if (const Json* p = presets_of(v); p && p->size() > kMaxPresets)
            throw recusar("ajustes.limite.entradas", "grade_colunas.estilos", kMaxPresets);
        check_size(key, v, r.bytes);
        break;
      case Kind::Map:
        if (v.is_object()) {
          // Checking the count first bounds the loop over the entries.
          if (v.size() > r.map.entries) throw recusar("ajustes.limite.entradas", key, r.map.entries);
          for (auto e = v.begin(); e != v.end(); ++e) {
            if (chars(e.key()) > r.map.key_chars) throw recusar("ajustes.limite.forma", key, r.map.key_chars);
            if (!short_value(*e, r.map.value_chars)) throw recusar("ajustes.limite.forma", key, r.map.value_chars);
          }
        }
        check_size(key, v, r.bytes);
        break;
    }
  }
}

void check_written_size(const Json& doc, std::size_t bytes) {
  if (bytes <= kMaxDocumentBytes) return;
  std::string largest;
  std::size_t most = 0;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Measured without a byte cap so that the keys can be compared with one another; this runs
    // just when the document is already refused. On a tie the earlier key is named.
    const std::size_t n = size_of(*it, std::numeric_limits<std::size_t>::max(), text_bytes(it.key())).bytes;
    if (n > most) most = n, largest = it.key();
  }
  throw recusar("ajustes.limite.documento", shown(largest), kb(kMaxDocumentBytes));
}

std::vector<std::string> cut_to_bounds(Json& doc, std::size_t reserve) {
  std::vector<std::string> cuts;
  if (!doc.is_object()) return cuts;
  // Most files are within the bounds: they are then left as they are, member for member.
  bool within = reserve == 0;
  try {
    // A nonzero reserve skips this check, so the document is rebuilt even when it is within the
    // plain bounds.
    if (within) check_bounds(doc);
  } catch (const i18n::ErroDeTela&) {
    within = false;
  }
  if (within) return cuts;

  Json out = Json::object();
  auto& kept = out.get_ref<Json::object_t&>();
  std::size_t others = 0, others_dropped = 0;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    Json& v = *it;
    const Rule r = rule_of(key);
    switch (r.kind) {
      case Kind::Other:
        // Once the allowed number is kept, further unnamed keys are dropped without being
        // measured.
        if (others < kMaxOtherKeys && size_of(v, r.bytes, text_bytes(key) + 1).within(r.bytes)) {
          ++others;
          kept.emplace_back(key, std::move(v));
        } else {
          ++others_dropped;
        }
        break;
      case Kind::Value:
        if (size_of(v, r.bytes).within(r.bytes)) kept.emplace_back(key, std::move(v));
        else cuts.push_back(shown(key) + ": retirado (grande demais)");
        break;
      case Kind::Section: {
        if (key == "grade_colunas" && presets_of(v) && presets_of(v)->size() > kMaxPresets) {
          Json& presets = v["estilos"];
          // Taken before the presets are replaced, for the "kept of total" line. The byte budget
          // below is then judged on the presets that remain.
          const std::size_t of = presets.size();
          Json first = Json::object();
          auto& f = first.get_ref<Json::object_t&>();
          for (auto p = presets.begin(); p != presets.end() && f.size() < kMaxPresets; ++p)
            f.emplace_back(p.key(), std::move(*p));
          presets = std::move(first);
          cuts.push_back(cut_line("grade_colunas.estilos", kMaxPresets, of));
        }
        // A reserve of 1024 leaves a 16384-byte section 15360. Capping the reserve at half the
        // bound keeps a large one from using up the whole budget.
        const std::size_t budget = r.bytes - std::min(reserve, r.bytes / 2);
        if (size_of(v, budget).within(budget)) {
          kept.emplace_back(key, std::move(v));
        } else if (v.is_object()) {
          // The members the defaults name come first, so that the cut keeps them.
          const Json& d = defaults()[key];
          // The merge also brings in default members the stored section lacked, and these count
          // against the budget too.
          kept.emplace_back(key, fit(d.is_object() ? _merge(d, v) : v, 2, budget));
          cuts.push_back(shown(key) + ": cortado a " + std::to_string(budget) + " bytes");
        } else {
          cuts.push_back(shown(key) + ": retirado (grande demais)");
        }
        break;
      }
      case Kind::Map: {
        if (!v.is_object()) {
          if (size_of(v, r.bytes).within(r.bytes)) kept.emplace_back(key, std::move(v));
          else cuts.push_back(shown(key) + ": retirado (grande demais)");
          break;
        }
        Json m = Json::object();
        auto& entries = m.get_ref<Json::object_t&>();
        std::size_t used = 2;
        for (auto e = v.begin(); e != v.end() && entries.size() < r.map.entries; ++e) {
          // An entry with too long a key or an unsuitable value is skipped and the next one tried,
          // whereas the first entry to pass the byte limit below ends the map.
          if (!entry_fits(r.map, e.key(), *e)) continue;
          // The entry "a":"b" counts 3 for the key, 2 for colon and comma and 3 for the value, 8
          // in all.
          const std::size_t n = size_of(*e, r.bytes, text_bytes(e.key()) + 2).bytes;
          if (used + n > r.bytes) break;
          used += n;
          entries.emplace_back(e.key(), std::move(*e));
        }
        // Moving the values out leaves the entries in place, so v.size() is still the original
        // count.
        if (entries.size() != v.size()) cuts.push_back(cut_line(key, entries.size(), v.size()));
        kept.emplace_back(key, std::move(m));
        break;
      }
    }
  }
  if (others_dropped > 0)
    cuts.push_back("chaves que nenhuma regra nomeia: " + std::to_string(others) + " de " +
                   std::to_string(others + others_dropped) + " mantidas");
  // Values were moved out of `doc` along the way, so it must be replaced before returning.
  doc = std::move(out);
  return cuts;
}

}  // namespace quarnet::settings
