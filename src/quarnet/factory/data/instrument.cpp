/*
 * Builds the trading specification of a symbol: price digits, tick size, money per unit of price,
 * lot limits and swap terms. A fixed catalogue supplies base rows; auto_detect cleans a name,
 * matches it against the catalogue or known name fragments, and values currency pairs from a price
 * or a table of dollar rates. from_mt5 starts from that result and overrides it with what the
 * terminal reports. Other functions work back from data to likely symbols, decimals or a spread.
 * The catalogue and tables are built on first use and constant afterwards.
 */
#include "quarnet/factory/data/instrument.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::data {

namespace {

void hash_mix(std::size_t& seed, std::size_t v) {
  // The shifts feed the running seed back in, so the same values mixed in another order generally
  // give another hash.
  seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Python's hash() gives -0.0 and 0.0 one hash; keep equal doubles hashing alike.
std::size_t hash_double(double x) { return std::hash<double>{}(x == 0.0 ? 0.0 : x); }

// Decimals of x written with ten decimals, trailing zeros removed.
int decimals_at_ten(double x) {
  // 0.00001 prints as "0.0000100000" and gives 5; 2400.0 gives 0. Rounding to ten decimals also
  // hides binary noise: 0.1 + 0.2 gives 1.
  std::string s = fmt::format("{:.10f}", x);
  auto dot = s.find('.');
  if (dot == std::string::npos) return 0;
  std::size_t end = s.size();
  while (end > dot + 1 && s[end - 1] == '0') --end;
  return static_cast<int>(end - dot - 1);
}

// Absent and zero both count as not given. NaN counts as given, which is why from_mt5 tests the
// tick size again.
bool truthy(const std::optional<double>& v) { return v.has_value() && *v != 0.0; }

}  // namespace

// The values go into the fields struct by position, so their order here must follow its
// declaration.
InstrumentSpec::InstrumentSpec(std::string symbol, std::string name, std::string category,
                               int digits, double tick_size, double point_value,
                               double typical_spread_pts, double min_lot, double lot_step,
                               double min_stop_pts, double swap_long, double swap_short,
                               std::string swap_mode, int swap_3x_day)
    : f_{std::move(symbol), std::move(name), std::move(category), digits, tick_size, point_value,
         typical_spread_pts, min_lot, lot_step, min_stop_pts, swap_long, swap_short,
         std::move(swap_mode), swap_3x_day} {}

// point_value is the money one lot gains per 1.0 of price: a move of 2.5 on the XAUUSD row with
// 0.1 lots is 2.5 * 100 * 0.1 = 25.
double InstrumentSpec::money(double price_move, double lots) const {
  return price_move * f_.point_value * lots;
}

// For the XAUUSD row, 35 points * 0.01 = 0.35 in price.
double InstrumentSpec::spread_price() const { return f_.typical_spread_pts * f_.tick_size; }

// Mixes in the fourteen values the constructor takes. Equal specs must hash alike, hence
// hash_double for the floating-point ones.
std::size_t hash_value(const InstrumentSpec& s) {
  const auto& f = s.fields();
  std::size_t h = std::hash<std::string>{}(f.symbol);
  hash_mix(h, std::hash<std::string>{}(f.name));
  hash_mix(h, std::hash<std::string>{}(f.category));
  hash_mix(h, std::hash<int>{}(f.digits));
  for (double d : {f.tick_size, f.point_value, f.typical_spread_pts, f.min_lot, f.lot_step,
                   f.min_stop_pts, f.swap_long, f.swap_short})
    hash_mix(h, hash_double(d));
  hash_mix(h, std::hash<std::string>{}(f.swap_mode));
  hash_mix(h, std::hash<int>{}(f.swap_3x_day));
  return h;
}

// ---- Catalogue --------------------------------------------------------------------------------

const Catalog& catalog() {
  // Built once, even if several threads arrive together, and constant from then on, so the
  // pointers and references that find and at give out stay valid while the program runs.
  static const Catalog c = [] {
    Catalog cat;
    auto add = [&](const char* sym, const char* name, const char* cat_name, int digits, double tick,
                   double pv, double spread) {
      // Lot, stop and swap terms are not passed, so every row takes the constructor's defaults for
      // them.
      cat.rows_.emplace_back(sym, InstrumentSpec(sym, name, cat_name, digits, tick, pv, spread));
    };
    add("XAUUSD", "Ouro", "metal", 2, 0.01, 100.0, 35);
    add("XAGUSD", "Prata", "metal", 3, 0.001, 5000.0, 30);
    add("US100", "Nasdaq 100", "index", 1, 0.1, 1.0, 15);
    add("US30", "Dow Jones", "index", 1, 0.1, 1.0, 20);
    add("US500", "S&P 500", "index", 1, 0.1, 1.0, 6);
    add("GER40", "DAX 40", "index", 1, 0.1, 1.0, 15);
    add("EURUSD", "Euro/Dólar", "forex", 5, 0.00001, 100000.0, 8);
    add("GBPUSD", "Libra/Dólar", "forex", 5, 0.00001, 100000.0, 12);
    add("USDJPY", "Dólar/Iene", "forex", 3, 0.001, 666.67, 10);
    add("BTCUSD", "Bitcoin", "crypto", 2, 0.01, 1.0, 200);
    add("ETHUSD", "Ethereum", "crypto", 2, 0.01, 1.0, 50);
    return cat;
  }();
  return c;
}

// An exact, case-sensitive match: callers with a raw name run it through _clean first. An unknown
// symbol gives nullptr, where at throws.
const InstrumentSpec* Catalog::find(std::string_view symbol) const {
  for (const auto& [k, spec] : rows_)
    if (k == symbol) return &spec;
  return nullptr;
}

const InstrumentSpec& Catalog::at(std::string_view symbol) const {
  if (const auto* s = find(symbol)) return *s;
  throw py::KeyError("'" + std::string(symbol) + "'");
}

const std::vector<std::pair<std::string, std::string>>& chave_do_nome() {
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"Ouro", "spec.ativo.ouro"},
      {"Prata", "spec.ativo.prata"},
      {"Euro/Dólar", "spec.ativo.eurusd"},
      {"Libra/Dólar", "spec.ativo.gbpusd"},
      {"Dólar/Iene", "spec.ativo.usdjpy"},
  };
  return t;
}

std::string nome_no_idioma(std::string_view nome) {
  const std::string key = py::strip(nome);
  // Names without a translation key, such as "DAX 40" or one of the user's own, come back as
  // given, untrimmed.
  for (const auto& [name, chave] : chave_do_nome())
    if (name == key) return i18n::t(chave);
  return std::string(nome);
}

py::Json spec_row(const InstrumentSpec& spec, std::string_view name) {
  py::Json row = py::Json::object();
  row["symbol"] = spec.symbol();
  row["name"] = name;
  row["category"] = spec.category();
  row["digits"] = spec.digits();
  row["tick_size"] = spec.tick_size();
  row["point_value"] = spec.point_value();
  // The catalogue's spreads are whole numbers and are served as such.
  const double sp = spec.typical_spread_pts();
  // The bound keeps the cast within int64_t and turns infinity away; NaN already fails the
  // comparison. 35.0 is served as 35, while 12.5 stays as it is.
  if (sp == std::floor(sp) && std::fabs(sp) < 1e15) row["spread_pts"] = static_cast<int64_t>(sp);
  else row["spread_pts"] = sp;
  return row;
}

py::Json list_catalog() {
  py::Json out = py::Json::array();
  for (const auto& [sym, spec] : catalog()) out.push_back(spec_row(spec, nome_no_idioma(spec.name())));
  return out;
}

// ---- Swap modes -------------------------------------------------------------------------------

std::string_view swap_mode_label(int64_t code) {
  // The range check keeps a negative or unknown code from indexing outside the table; such a code
  // reads as points.
  if (code >= 0 && code < 9) return SWAP_MODE[code];
  return "pontos";
}

std::string swap_modo_do_motor(std::string_view modo) {
  std::string m = py::strip(modo);
  // Compared exactly, case included, once trimmed; an unknown label falls back to points, as an
  // unknown code does.
  for (const auto& [label, mode] : SWAP_MODOS_DO_MOTOR)
    if (label == m) return std::string(mode);
  return "pontos";
}

std::string swap_modo_do_motor_json(const py::Json& modo) {
  if (!py::truthy(modo)) return "pontos";  // the empty label
  if (modo.is_string()) return swap_modo_do_motor(std::string_view(modo.get_ref<const std::string&>()));
  return "pontos";  // str() of a number or a container is never one of the labels
}

// ---- Symbol recognition -----------------------------------------------------------------------

const std::vector<std::pair<std::string, double>>& usd_por_moeda() {
  // US dollars per unit of each currency, at fixed levels. A pair's level is base over quote:
  // EURUSD is 1.1 / 1.0, and USDJPY is 1.0 / (1.0 / 150.0) = 150.
  static const std::vector<std::pair<std::string, double>> t = {
      {"USD", 1.0},   {"EUR", 1.1},    {"GBP", 1.3},   {"CHF", 1.15},  {"JPY", 1.0 / 150.0},
      {"CAD", 0.73},  {"AUD", 0.66},   {"NZD", 0.6},   {"SEK", 0.095}, {"NOK", 0.093},
      {"DKK", 0.147}, {"PLN", 0.25},   {"SGD", 0.75},  {"HKD", 0.128}, {"CNH", 0.14},
      {"MXN", 0.055}, {"ZAR", 0.055},
  };
  return t;
}

namespace {
const double* usd_rate(std::string_view cur) {
  for (const auto& [k, v] : usd_por_moeda())
    if (k == cur) return &v;
  return nullptr;
}
}  // namespace

// Suggests catalogue symbols for a price and its number of decimals. Pairs whose usual level fits
// come first, then the rows that have no level to compare; each group keeps catalogue order. A
// price that is not finite and positive gives an empty list.
std::vector<std::string> simbolos_pelo_preco(double preco, int casas) {
  std::vector<std::string> no_nivel, sem_nivel;
  if (!std::isfinite(preco) || preco <= 0.0) return no_nivel;
  for (const auto& [sym, spec] : catalog()) {
    if (spec.digits() != casas || spec.tick_size() <= 0.0) continue;
    // The window from 1e4 up to 1e8 ticks drops implausible scales: with a tick of 0.00001 it
    // admits prices from 0.1 to just under 1000.
    const double pontos = preco / spec.tick_size();
    if (pontos < 1e4 || pontos >= 1e8) continue;
    const double* base = sym.size() == 6 ? usd_rate(std::string_view(sym).substr(0, 3)) : nullptr;
    const double* cotada = sym.size() == 6 ? usd_rate(std::string_view(sym).substr(3, 3)) : nullptr;
    if (spec.category() == "forex" && base && cotada) {
      const double nivel = *base / *cotada;
      // Half to double the usual level: 0.55 to 2.2 for EURUSD, 0.65 to 2.6 for GBPUSD, so 1.08
      // with five decimals suggests both. A pair outside its band is dropped, not moved to the
      // second group.
      if (preco >= nivel / 2.0 && preco <= nivel * 2.0) no_nivel.push_back(sym);
    } else {
      sem_nivel.push_back(sym);
    }
  }
  no_nivel.insert(no_nivel.end(), sem_nivel.begin(), sem_nivel.end());
  return no_nivel;
}

std::string _clean(std::string_view symbol) {
  std::string s = py::strip(py::upper(symbol));
  // Each separator cuts in turn, so the text ends before the earliest of them: "eurusd.pro_x"
  // gives "EURUSD". A leading separator leaves nothing, and auto_detect and from_mt5 provide for
  // an empty result.
  for (char sep : {'.', '_', '-', '#'}) {
    auto p = s.find(sep);
    if (p != std::string::npos) s.resize(p);
  }
  return s;
}

std::optional<double> valor_do_ponto_fx(std::string_view base, std::optional<double> preco) {
  std::string b = py::upper(base);
  // Six characters and also six bytes, so that the two substr calls cannot split a multi-byte
  // character.
  if (py::len(b) != 6 || b.size() != 6) return std::nullopt;
  std::string_view bc = std::string_view(b).substr(0, 3), qc = std::string_view(b).substr(3, 3);
  const double* base_rate = usd_rate(bc);
  const double* quote_rate = usd_rate(qc);
  if (!base_rate || !quote_rate) return std::nullopt;
  if (qc == "USD") return CONTRATO_FX;
  double p = preco.value_or(0.0);
  // The actual price beats the table for pairs based on the dollar: USDJPY at 160 gives
  // CONTRATO_FX / 160, and without a price CONTRATO_FX / 150. The tests turn away zero, negative,
  // NaN and infinite prices, which leave the table's rate in use.
  if (bc == "USD" && p > 0 && p != HUGE_VAL) return CONTRATO_FX / p;
  return CONTRATO_FX * *quote_rate;
}

InstrumentSpec _com_valor_fx(const InstrumentSpec& spec, std::optional<double> preco) {
  // No value, for a symbol that is not a pair of listed currencies, leaves the spec as it was.
  auto pv = valor_do_ponto_fx(spec.symbol(), preco);
  if (!pv || *pv == spec.point_value()) return spec;
  return spec.replace([&](InstrumentFields& f) { f.point_value = *pv; });
}

// Only the symbol is the caller's; the numbers stay those of the row: "GOLDm" becomes "GOLDM" with
// the XAUUSD values.
InstrumentSpec _relabel(const InstrumentSpec& spec, std::string_view symbol) {
  std::string s = _clean(symbol);
  return spec.replace([&](InstrumentFields& f) { f.symbol = std::move(s); });
}

InstrumentSpec auto_detect(std::string_view symbol, std::optional<double> preco) {
  const std::string clean = _clean(symbol);
  // An exact row wins over the fragments below, and only currency pairs are valued anew.
  if (const InstrumentSpec* row = catalog().find(clean)) {
    if (row->category() == "forex") return _com_valor_fx(*row, preco);
    return *row;
  }
  // The fragments are sought in the whole name, not the cleaned one, so a mark behind a separator
  // still counts.
  const std::string up = py::upper(symbol);
  auto has = [&](std::initializer_list<std::string_view> marks) {
    for (auto m : marks)
      if (up.find(m) != std::string::npos) return true;
    return false;
  };
  struct Marker {
    std::initializer_list<std::string_view> marks;
    const char* row;
  };
  static const Marker markers[] = {
      {{"XAU", "GOLD"}, "XAUUSD"},        {{"XAG", "SILVER"}, "XAGUSD"},
      {{"BTC"}, "BTCUSD"},                {{"ETH"}, "ETHUSD"},
      {{"NAS", "US100", "NDX"}, "US100"}, {{"SPX", "US500", "SP500"}, "US500"},
      {{"US30", "DOW", "DJI"}, "US30"},   {{"GER", "DAX", "DE40"}, "GER40"},
  };
  // The first match wins, so the order of the table decides for a name with several marks:
  // "BTCETH" takes the BTCUSD row.
  for (const auto& m : markers)
    if (has(m.marks)) return _relabel(catalog().at(m.row), symbol);
  // Relabelled before it is valued, because _com_valor_fx reads the currencies from the symbol:
  // "EURJPY" takes its digits from the USDJPY row but its point value from the yen rate.
  if (has({"JPY"})) return _com_valor_fx(_relabel(catalog().at("USDJPY"), symbol), preco);

  auto pv = valor_do_ponto_fx(clean, preco);
  // A name that is not a pair of listed currencies is still treated as forex, with this default
  // point value.
  double point_value = (pv && *pv != 0.0) ? *pv : 100000.0;
  return InstrumentSpec(clean.empty() ? std::string(symbol) : clean, std::string(symbol), "forex", 5,
                        0.00001, point_value, 10);
}

// ---- Terminal symbol information --------------------------------------------------------------

InstrumentSpec from_mt5(const Mt5SymbolInfo& info, std::string_view symbol) {
  std::string sym = !symbol.empty() ? std::string(symbol) : py::strip(info.name.value_or(""));
  const InstrumentSpec base = auto_detect(sym);

  const int digits = truthy(info.digits) ? static_cast<int>(py::int_of(*info.digits)) : base.digits();

  // Order of preference: the trade tick size, the point, then the detected row.
  double tick = truthy(info.trade_tick_size) ? *info.trade_tick_size
                : truthy(info.point)         ? *info.point
                                             : base.tick_size();
  // Zero, negative and non-finite sizes (a terminal answering NaN or infinity) are never used.
  if (!(tick > 0.0) || !std::isfinite(tick)) tick = base.tick_size();

  const double tick_value = truthy(info.trade_tick_value) ? *info.trade_tick_value : 0.0;
  // The terminal states the money per tick; dividing by the tick gives money per 1.0 of price: 1.0
  // / 0.01 = 100. The tick has been checked by now, so the divisor is positive and finite.
  const double point_value = (tick_value > 0 && tick > 0) ? tick_value / tick : base.point_value();

  const double min_lot = truthy(info.volume_min) ? *info.volume_min : base.min_lot();
  // Falls back to the minimum lot just settled, not to the row's own step.
  const double lot_step = truthy(info.volume_step) ? *info.volume_step : min_lot;

  auto round2 = [](const std::optional<double>& v) { return py::round(truthy(v) ? *v : 0.0, 2); };

  const int64_t mode_code = truthy(info.swap_mode) ? py::int_of(*info.swap_mode) : 0;
  // Tested for presence rather than with truthy, because day 0 is a real weekday; 3 stands in only
  // when no day is reported.
  const int swap_3x = info.swap_rollover3days ? static_cast<int>(py::int_of(*info.swap_rollover3days)) : 3;

  std::string clean = _clean(sym);
  if (clean.empty()) clean = base.symbol();

  return base.replace([&](InstrumentFields& f) {
    f.symbol = std::move(clean);
    f.digits = digits;
    f.tick_size = tick;
    f.point_value = point_value;
    f.min_lot = min_lot;
    f.lot_step = lot_step;
    f.min_stop_pts = round2(info.trade_stops_level);
    f.swap_long = round2(info.swap_long);
    f.swap_short = round2(info.swap_short);
    f.swap_mode = std::string(swap_mode_label(mode_code));
    f.swap_3x_day = swap_3x;
  });
}

int digits_from_prices(std::span<const double> close) {
  int best = 0, seen = 0;
  for (double x : close) {
    if (!std::isfinite(x)) continue;
    // Counts finite prices only, so gaps do not use up the sample of 2000.
    if (seen++ >= 2000) break;
    // The maximum is needed because trailing zeros are lost in a double: 1.10 shows one decimal,
    // 1.10345 shows five.
    best = std::max(best, decimals_at_ten(x));
    if (best >= 6) break;
  }
  return best;
}

int casas_do_tick(double tick_size) {
  // A tick that cannot be used gives 5, the digits auto_detect assumes for an unknown symbol.
  if (!std::isfinite(tick_size) || tick_size <= 0.0) return 5;
  return std::min(decimals_at_ten(tick_size), 8);
}

int casas_do_tick_text(std::string_view tick_size) {
  double v;
  try {
    v = py::float_of(tick_size);
  } catch (const py::ValueError&) {
    return 5;
  }
  return casas_do_tick(v);
}

int casas_do_tick_json(const py::Json& tick_size) {
  if (tick_size.is_number() && !tick_size.is_boolean()) return casas_do_tick(tick_size.get<double>());
  // Booleans count as 1 and 0, as in Python: true gives 0 decimals, while false is a zero tick and
  // gives 5.
  if (tick_size.is_boolean()) return casas_do_tick(tick_size.get<bool>() ? 1.0 : 0.0);
  if (tick_size.is_string()) return casas_do_tick_text(tick_size.get_ref<const std::string&>());
  return 5;
}

double spread_suggestion(std::optional<double> p90, double fallback) {
  if (!p90) return fallback;
  if (std::isnan(*p90)) throw py::ValueError("cannot convert float NaN to integer");
  if (std::isinf(*p90)) throw py::ValueError("cannot convert float infinity to integer");
  // Rounded up so that the suggestion is not below the measured value: 12.2 gives 13.
  return std::ceil(*p90);
}

double spread_suggestion_of_stats(const py::Json& stats, double fallback) {
  if (!stats.is_object() || stats.empty()) return fallback;
  auto it = stats.find("p90");
  // An absent or null p90 means there is no measurement and gives the fallback; one of another
  // type is an error.
  if (it == stats.end() || it->is_null()) return fallback;
  if (!it->is_number()) throw py::ValueError("p90 must be a number");
  return spread_suggestion(std::optional<double>(it->get<double>()), fallback);
}

}  // namespace quarnet::factory::data
