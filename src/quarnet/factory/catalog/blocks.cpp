/*
 * Turns the JSON block catalogue into typed settings and block descriptions. The constructor
 * converts the general settings at once and keeps the whole document behind a shared pointer.
 * Block entries are converted again on each call to enabled_indicators, so a malformed block
 * raises its error there and not while loading. by_category builds on that list, and load adds
 * file reading and an encoding check in front of the constructor. The small helpers at the top
 * decide how missing keys, wrong types and loosely typed values are treated.
 */
#include "quarnet/factory/catalog/blocks.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform/system.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::catalog {

namespace {

using py::Json;

using genome::json_number;
using genome::json_text;
[[noreturn]] void wrong(const char* key, const char* wanted, const Json& j) { genome::wrong_type(key, wanted, j); }

// Returns a reference into `d`, so the document must outlive the result. A key whose value is null
// counts as present, and it is the conversion that follows which accepts or refuses it.
const Json& require(const Json& d, const char* key) {
  if (!d.is_object()) wrong(key, "objeto", d);
  auto it = d.find(key);
  if (it == d.end()) throw py::KeyError(std::string("'") + key + "'");
  return *it;
}

// Gives nullptr only when the key is absent. An explicit null yields a pointer to a null value, so
// the *_or helpers do not fall back: "or_prob": null reaches to_real and throws instead of
// becoming 0.0.
const Json* optional(const Json& d, const char* key) {
  if (!d.is_object()) wrong(key, "objeto", d);
  auto it = d.find(key);
  return it == d.end() ? nullptr : &*it;
}


// str() of a JSON value, as the role check prints it.
std::string str_of(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return py::str(j.get<bool>());
    case Json::value_t::number_integer: return std::to_string(j.get<int64_t>());
    // Unsigned values are read as uint64_t because those above the int64_t maximum would not
    // survive the signed branch.
    case Json::value_t::number_unsigned: return std::to_string(j.get<uint64_t>());
    case Json::value_t::number_float: return py::repr(j.get<double>());
    default: return py::dumps(j);
  }
}

const Json& list_of(const Json& j, const char* key) {
  if (!j.is_array()) wrong(key, "lista", j);
  return j;
}

std::vector<Number> numbers(const Json& j, const char* key) {
  std::vector<Number> out;
  for (const auto& e : list_of(j, key)) out.push_back(json_number(e, key));
  return out;
}

std::vector<std::string> texts(const Json& j, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : list_of(j, key)) out.push_back(json_text(e, key));
  return out;
}

// int(): whole numbers unchanged, reals truncated toward zero, text parsed.
int64_t to_integer(const Json& j, const char* key) {
  switch (j.type()) {
    case Json::value_t::boolean: return j.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return json_number(j, key).int_value();
    case Json::value_t::number_float: return py::int_of(j.get<double>());
    case Json::value_t::string: return py::int_of(j.get_ref<const std::string&>());
    // wrong() never returns, so falling out of the switch without a value cannot happen here.
    default: wrong(key, "inteiro", j);
  }
}

// float(): any number, or numeric text.
double to_real(const Json& j, const char* key) {
  switch (j.type()) {
    case Json::value_t::boolean: return j.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return json_number(j, key).as_double();
    case Json::value_t::string: return py::float_of(j.get_ref<const std::string&>());
    default: wrong(key, "número", j);
  }
}

// The default replaces an absent key only. A present but empty array gives an empty list, so
// "hour_levels": [] means no levels and not 8, 13, 16.
std::vector<Number> numbers_or(const Json& raw, const char* key, std::vector<Number> dflt) {
  const Json* j = optional(raw, key);
  return j ? numbers(*j, key) : std::move(dflt);
}

std::vector<std::string> texts_or(const Json& raw, const char* key, std::vector<std::string> dflt) {
  const Json* j = optional(raw, key);
  return j ? texts(*j, key) : std::move(dflt);
}

double real_or(const Json& raw, const char* key, double dflt) {
  const Json* j = optional(raw, key);
  return j ? to_real(*j, key) : dflt;
}

// Converts one catalogue entry. Parameters and outputs come first, then the role, then name,
// weight and category, and that order decides which error an entry with several mistakes reports.
IndicatorSpec read_block(const Json& e) {
  IndicatorSpec spec;
  if (const Json* ps = optional(e, "params")) {
    for (const auto& p : list_of(*ps, "params")) {
      ParamRange pr;
      pr.lo = json_number(require(p, "lo"), "lo");
      pr.hi = json_number(require(p, "hi"), "hi");
      if (const Json* t = optional(p, "type")) pr.kind = json_text(*t, "type");
      if (const Json* s = optional(p, "step")) pr.step = to_real(*s, "step");
      spec.params.push_back(std::move(pr));
    }
  }
  if (const Json* os = optional(e, "outputs")) {
    for (const auto& o : list_of(*os, "outputs")) {
      OutputSpec out;
      out.name = json_text(require(o, "name"), "name");
      out.scale = json_text(require(o, "scale"), "scale");
      if (const Json* lv = optional(o, "levels")) out.levels = numbers(*lv, "levels");
      spec.outputs.push_back(std::move(out));
    }
  } else {
    // An entry without "outputs" gets one output named "value" on scale "level", with no fixed
    // levels. An explicit empty array does not get here and leaves the block with no outputs.
    spec.outputs.push_back(OutputSpec{"value", "level", {}});
  }
  const Json* papel = optional(e, "papel");
  // Lowercasing comes before the check, so "Filtro" is accepted and stored as "filtro". A null
  // role becomes the text "none" and is refused, unlike an absent one, which becomes "gatilho".
  spec.papel = papel ? py::lower(str_of(*papel)) : std::string("gatilho");
  if (spec.papel != "gatilho" && spec.papel != "filtro")
    throw py::ValueError("papel invalido em " + str_of(require(e, "name")) + ": " + spec.papel);
  spec.name = json_text(require(e, "name"), "name");
  spec.weight = to_integer(require(e, "weight"), "weight");
  spec.category = json_text(require(e, "category"), "category");
  return spec;
}

// Folds one more hash into a running one. The shifted seed makes the result depend on order, so
// lists with the same elements in another order normally hash differently. Unsigned arithmetic
// wraps, so overflow is well defined.
inline std::size_t mix(std::size_t seed, std::size_t h) noexcept {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// With kind "int", a range of 5 to 50 gives 4.5 and a step of 4, while 2 to 6 gives 0.4, which
// rounds to 0 and is raised to 1. The lower bounds keep the step above zero even when hi equals
// lo. An explicit step is returned as given, without rounding for "int".
Number ParamRange::grid_step() const {
  if (step > 0) return Number(step);
  const double automatic = (hi.as_double() - lo.as_double()) / 10.0;
  if (kind == "int") return Number(std::max<int64_t>(1, py::round0(automatic)));
  return Number(std::max(automatic, 0.000001));
}

std::size_t hash_value(const ParamRange& p) noexcept {
  std::size_t h = mix(p.lo.hash(), p.hi.hash());
  h = mix(h, std::hash<std::string>{}(p.kind));
  return mix(h, Number(p.step).hash());
}

std::size_t hash_value(const OutputSpec& o) noexcept {
  std::size_t h = mix(std::hash<std::string>{}(o.name), std::hash<std::string>{}(o.scale));
  for (const auto& l : o.levels) h = mix(h, l.hash());
  return h;
}

// Mixes in each field that the defaulted operator== compares. A field added to the struct may be
// left out here at the cost of more collisions, but hashing something equality ignores would give
// equal specs different hashes.
std::size_t hash_value(const IndicatorSpec& s) noexcept {
  std::size_t h = mix(std::hash<std::string>{}(s.name), std::hash<int64_t>{}(s.weight));
  h = mix(h, std::hash<std::string>{}(s.category));
  for (const auto& p : s.params) h = mix(h, hash_value(p));
  for (const auto& o : s.outputs) h = mix(h, hash_value(o));
  return mix(h, std::hash<std::string>{}(s.papel));
}

// The document moves into a shared constant object, so copies of a Catalog share it while each has
// its own setting vectors. Keys read through require must exist; those read through the *_or
// helpers may be absent.
Catalog::Catalog(py::Json raw) : raw_(std::make_shared<const py::Json>(std::move(raw))) {
  const Json& d = *raw_;
  if (!d.is_object()) throw py::TypeError("catálogo: objeto esperado, não " + std::string(py::type_name(d)));
  compare_ops = texts(require(d, "compare_ops"), "compare_ops");
  slope_shifts = numbers_or(d, "slope_shifts", {5, 10});
  sl_atr_choices = numbers(require(d, "sl_atr_choices"), "sl_atr_choices");
  rr_choices = numbers(require(d, "rr_choices"), "rr_choices");
  max_bars_choices = numbers(require(d, "max_bars_choices"), "max_bars_choices");
  max_conditions = to_integer(require(d, "max_conditions"), "max_conditions");
  fuzzy_prob = to_real(require(d, "fuzzy_prob"), "fuzzy_prob");
  or_prob = real_or(d, "or_prob", 0.0);
  fuzzy_min_true_choices = numbers(require(d, "fuzzy_min_true_choices"), "fuzzy_min_true_choices");
  mtf_prob = real_or(d, "mtf_prob", 0.0);
  mtf_timeframes = texts_or(d, "mtf_timeframes", {});
  time_filter_prob = real_or(d, "time_filter_prob", 0.0);
  time_fields = texts_or(d, "time_fields", {"hour"});
  hour_levels = numbers_or(d, "hour_levels", {8, 13, 16});
  dow_levels = numbers_or(d, "dow_levels", {1, 2, 3});
}

Catalog Catalog::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::filesystem::filesystem_error("não foi possível abrir o catálogo", path,
                                            std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::ostringstream ss;
  // An empty file inserts no characters and sets the fail state of `ss`, but str() still returns
  // the empty text, which then goes to the parser.
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (!py::valid_utf8(text)) throw py::ValueError("catálogo não está em UTF-8: " + path);
  return Catalog(py::loads(text));
}

std::vector<IndicatorSpec> Catalog::enabled_indicators() const {
  const Json& list = list_of(require(*raw_, "indicators"), "indicators");
  std::vector<IndicatorSpec> out;
  out.reserve(list.size());
  for (const auto& e : list) {
    const Json* use = optional(e, "use");
    // Disabled entries are skipped before conversion, so one with missing or invalid fields does
    // not stop the others from loading.
    if (use && !py::truthy(*use)) continue;
    out.push_back(read_block(e));
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<IndicatorSpec>>> Catalog::by_category() const {
  std::vector<std::pair<std::string, std::vector<IndicatorSpec>>> out;
  for (auto& spec : enabled_indicators()) {
    // A linear search over a vector keeps categories in order of first appearance: blocks in
    // categories A, B, A give A with two blocks, then B with one.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == spec.category; });
    if (it == out.end()) {
      out.emplace_back(spec.category, std::vector<IndicatorSpec>{});
      // emplace_back may reallocate and invalidate `it`, so it is set again to the new last
      // element.
      it = std::prev(out.end());
    }
    it->second.push_back(std::move(spec));
  }
  return out;
}

std::string default_catalog_path() {
  return (platform::executable_dir() / "data" / "default_catalog.json").string();
}

}  // namespace quarnet::factory::catalog
