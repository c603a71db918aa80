/*
 * Translates the JSON that the wizard and stored runs hold into the shapes the factory works with:
 * generation constraints, execution overrides, funnel stages with their gate values, and the costs
 * of a chosen account. The builder is read by one pass of steps over two result objects, and the
 * order of those steps matters, because a later one can overwrite or erase what an earlier one
 * wrote. Checks are read twice in different shapes, as a flat funnel and as an ordered pipeline,
 * through the same two helpers, so both agree on which stages count. Conversions follow Python's
 * rules and report failure by exception, which the gate readers catch and the builder reading lets
 * through. Apart from the cached ceiling of conditions, the functions work on their arguments and
 * on what they read from the data folder.
 */
#include "quarnet/app/server/traducao.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;

// Present and not null: zero, false and "" are given.
bool dado(const Json& b, std::string_view k) {
  // Used where zero means something, such as a spread of 0 or a session starting at hour 0; ligado
  // would treat those as not given.
  const Json& v = py::member(b, k);
  return !v.is_null();
}
// Present with a true value.
bool ligado(const Json& b, std::string_view k) { return py::truthy(py::member(b, k)); }
// Checks the shape alone. The two items may still be null or text, so a caller that needs numbers
// converts them and may get a ValueError.
bool par(const Json& v) { return v.is_array() && v.size() == 2; }

// float(v) / int(v) as Python reads them; a value Python refuses is a conversion error.
double como_float(const Json& v) {
  // The failure has to be a ValueError: params_do_check and gravar_criterios_base catch that type
  // to tell an unreadable gate value from other errors.
  if (const auto x = py::float_of_value(v)) return *x;
  throw py::ValueError("could not convert to float: " + py::repr_of_value(v));
}
int64_t como_int(const Json& v) {
  if (const auto x = py::int_of_value(v)) return *x;
  throw py::ValueError("invalid literal for int(): " + py::repr_of_value(v));
}
// Indexes both items without a check, so par(v) must have held first. The order of the pair is
// kept as given, even when it decreases.
Json par_float(const Json& v) { return Json::array({como_float(v[0]), como_float(v[1])}); }
// str(v) of a set member.
std::string como_texto(const Json& v) { return py::str_of_value(v); }

// The sampler's regime gates, each group only when its switch is on. A default applies only to an
// absent member; a member present with null fails its conversion.
Json regime(const Json& r) {
  auto f = [&](std::string_view k, double padrao) { return r.contains(k) ? como_float(r[std::string(k)]) : padrao; };
  auto i = [&](std::string_view k, int64_t padrao) { return r.contains(k) ? como_int(r[std::string(k)]) : padrao; };
  Json out = Json::object();
  if (ligado(r, "vol")) {
    out["vol"] = true;
    out["vol_level"] = f("vol_level", 1.5);
    out["vol_window"] = i("vol_window", 120);
  }
  if (ligado(r, "calm")) {
    out["calm"] = true;
    out["calm_level"] = f("calm_level", 1.0);
    out["calm_window"] = i("calm_window", 120);
  }
  if (ligado(r, "trend")) {
    out["trend"] = true;
    out["trend_level"] = f("trend_level", 20.0);
    out["trend_period"] = i("trend_period", 14);
    if (ligado(r, "trend_tf")) out["trend_tf"] = como_texto(r["trend_tf"]);
  }
  // "range" is a second switch for the same gate: either one writes the quiet group, and the
  // output never says which was on.
  if (ligado(r, "quiet") || ligado(r, "range")) {
    out["quiet"] = true;
    // The level falls back from quiet_level to range_level and then to 18. The period falls back
    // from quiet_period to trend_period and then to 14, and it does so even when the trend gate
    // itself is off.
    out["quiet_level"] = r.contains("quiet_level") ? como_float(r["quiet_level"]) : f("range_level", 18.0);
    out["quiet_period"] = r.contains("quiet_period") ? como_int(r["quiet_period"]) : i("trend_period", 14);
    if (ligado(r, "quiet_tf"))
      out["quiet_tf"] = como_texto(r["quiet_tf"]);
    else if (ligado(r, "trend_tf"))
      out["quiet_tf"] = como_texto(r["trend_tf"]);
  }
  return out;
}

}  // namespace

// The lock is dropped while the catalog loads, so a slow read does not hold up other callers; at
// worst two threads load it and each stores what it read. If the load throws, the entry stays
// empty and the next call tries again. Once filled, it is kept until the process ends, so a later
// change to the catalog file is not seen here.
int64_t teto_condicoes() {
  // One entry, filled only by a successful read; concurrent first calls may both read.
  static std::mutex lock;
  static std::optional<int64_t> teto;
  {
    std::lock_guard<std::mutex> g(lock);
    if (teto) return *teto;
  }
  const int64_t lido = factory::catalog::Catalog::load(factory::catalog::default_catalog_path()).max_conditions;
  std::lock_guard<std::mutex> g(lock);
  teto = lido;
  return lido;
}

// Turns the requested pair into bounds within 1 and the ceiling, accepting the ends in either
// order. With a ceiling of 5, [7, 2] becomes lo 2 and hi 7, gives a warning carrying 7 and 5, and
// returns (2, 5). [0, 0] returns (1, 1) without a warning. A value that is not a pair, or has an
// item that does not read as an integer, gives no range and no warning, so it looks the same as no
// request.
std::pair<std::optional<std::pair<int64_t, int64_t>>, std::vector<Aviso>> condicoes_range(const Json& b,
                                                                                           int64_t teto) {
  const Json& cr = py::member(b, "condicoes_range");
  if (!par(cr)) return {std::nullopt, {}};
  const auto a = py::int_of_value(cr[0]);
  const auto z = py::int_of_value(cr[1]);
  if (!a || !z) return {std::nullopt, {}};
  int64_t lo = *a, hi = *z;
  if (hi < lo) std::swap(lo, hi);
  std::vector<Aviso> avisos;
  // Made before the clamp below, which would otherwise replace the requested figure the warning
  // has to show.
  if (hi > teto) avisos.push_back({"job.condicoes.teto", Json{{"pedido", hi}, {"teto", teto}}});
  // The low end is settled first because the high end is then raised to it; this keeps lo <= hi
  // when the request lies wholly below 1.
  lo = std::min(std::max<int64_t>(1, lo), teto);
  hi = std::min(std::max(lo, hi), teto);
  return {std::make_pair(lo, hi), std::move(avisos)};
}

// Uses the cached ceiling, so the first call may read the catalog from disk and pass on its
// failure. The other overload takes the ceiling from the caller and reads no catalog for it.
std::pair<Json, Json> builder_to_config(const Json& b) { return builder_to_config(b, teto_condicoes()); }

namespace {

// One reading of the wizard's builder: each step adds its members to the generation constraints
// or the execution overrides, in the order the two objects are written.
class LeituraDoConstrutor {
 public:
  explicit LeituraDoConstrutor(const Json& b) : b_(b) {}

  // Runs every step once, then moves both objects out, so an instance serves for a single reading.
  // Lot and sizing must come before platform and modes, since a money stop undoes the sizing
  // chosen earlier. A conversion error in any step leaves through here and no partial result is
  // returned.
  std::pair<Json, Json> ler(int64_t teto) {
    direcoes();
    faixas_e_saida_por_tempo();
    condicoes(teto);
    parametros_dos_blocos();
    lote_e_dimensionamento();
    custos();
    plataforma_e_modos();
    trailing();
    break_even();
    sexta_e_sessao();
    tipos_de_ordem();
    regime_e_mare();
    return {std::move(gc_), std::move(ov_)};
  }

 private:
  const Json& m(std::string_view k) const { return py::member(b_, k); }

  void direcoes() {
    if (!ligado(b_, "directions")) return;
    const Json& d = m("directions");
    // A list is copied as it is, without checking its items. Otherwise the array starts empty and
    // is filled from the characters of a string or the keys of an object; any other true value is
    // a TypeError, as iterating it would be in Python.
    gc_["directions"] = d.is_array() ? d : Json::array();
    if (d.is_string())  // list("long") in the original reading: one item per character
      for (const auto& c : py::str_of_value(d)) gc_["directions"].push_back(std::string(1, c));
    else if (d.is_object())
      for (const auto& [k, _] : d.items()) gc_["directions"].push_back(k);
    else if (!d.is_array())
      throw py::TypeError(std::string("'") + std::string(py::type_name(d)) + "' object is not iterable");
  }

  void faixas_e_saida_por_tempo() {
    // These three pairs are copied without conversion, unlike the trailing and break-even ranges,
    // so their items keep the JSON type they came with.
    for (const char* k : {"sl_range", "rr_range", "bars_range"})
      if (par(m(k))) gc_[k] = Json::array({m(k)[0], m(k)[1]});
    // Absent and off differ here: without the member nothing is written, while a present false,
    // zero or null writes use_time_exit as false.
    if (b_.is_object() && b_.contains("exit_bars_on")) gc_["use_time_exit"] = py::truthy(b_["exit_bars_on"]);
  }

  void condicoes(int64_t teto) {
    // Takes the bounds and drops the warnings; a caller that wants to show them calls
    // condicoes_range itself.
    if (const auto cr = condicoes_range(b_, teto).first) gc_["condicoes_range"] = Json::array({cr->first, cr->second});
  }

  // Per block, its parameter ranges; a range that is not an increasing pair stays null, and a block
  // without any range is left out.
  void parametros_dos_blocos() {
    const Json& bp = m("block_params");
    if (!bp.is_object() || bp.empty()) return;
    Json limpo = Json::object();
    for (const auto& [nome, faixas] : bp.items()) {
      if (!faixas.is_array()) continue;
      Json lista = Json::array();
      bool algum = false;
      // The place of a range in the list tells which parameter it belongs to, so a rejected one
      // leaves a null instead of being skipped. [[5, 20], [3, 3], null] becomes [[5.0, 20.0],
      // null, null]. An item that is neither null nor readable as a number throws instead of
      // becoming null.
      for (const auto& f : faixas) {
        if (par(f) && !f[0].is_null() && !f[1].is_null()) {
          const double lo = como_float(f[0]), hi = como_float(f[1]);
          if (hi > lo) {
            lista.push_back(Json::array({lo, hi}));
            algum = true;
            continue;
          }
        }
        lista.push_back(nullptr);
      }
      if (algum) limpo[nome] = std::move(lista);
    }
    if (!limpo.empty()) gc_["block_params"] = std::move(limpo);
  }

  void lote_e_dimensionamento() {
    // Zero counts as not given for lot, capital, risk_money, risk_pct and max_lot, which are read
    // by truth. min_lot, lot_step and floor_lot are read by presence, so a zero there is written
    // as an override.
    if (ligado(b_, "lot")) ov_["lot_size"] = como_float(m("lot"));
    for (const char* k : {"min_lot", "lot_step"})
      if (dado(b_, k)) ov_[k] = como_float(m(k));
    if (ligado(b_, "capital")) ov_["capital"] = como_float(m("capital"));
    const Json& s = m("sizing");
    // An explicit risk_money or risk wins. With any other value except "fixed", including none, a
    // positive risk_pct is enough to select risk sizing. So {"risk_pct": 2} gives risk at 2.0,
    // {"sizing": "fixed", "risk_pct": 2} writes no sizing, and {"sizing": "risk"} alone gives risk
    // at 1.0.
    if (s == "risk_money") {
      ov_["sizing"] = "risk_money";
      ov_["risk_money"] = ligado(b_, "risk_money") ? como_float(m("risk_money")) : 100.0;
    } else if (s == "risk" || (s != "fixed" && ligado(b_, "risk_pct") && como_float(m("risk_pct")) > 0)) {
      ov_["sizing"] = "risk";
      ov_["risk_pct"] = ligado(b_, "risk_pct") ? como_float(m("risk_pct")) : 1.0;
    }
    if (ligado(b_, "max_lot")) ov_["max_lot"] = como_float(m("max_lot"));
    if (dado(b_, "floor_lot")) ov_["floor_lot"] = como_float(m("floor_lot"));
  }

  void custos() {
    // Read by presence, so a cost of 0 is written as an override of 0, while an absent or null one
    // leaves the member out of the overrides.
    for (const char* k : {"spread_points", "slippage_points", "commission_per_lot", "swap_long_points",
                          "swap_short_points", "min_stop_points", "max_risk_money"})
      if (dado(b_, k)) ov_[k] = como_float(m(k));
    if (dado(b_, "swap_3x_day")) ov_["swap_3x_day"] = como_int(m("swap_3x_day"));
    if (ligado(b_, "swap_mode")) ov_["swap_mode"] = factory::data::swap_modo_do_motor_json(m("swap_mode"));
    if (dado(b_, "max_hold_days")) ov_["max_hold_days"] = como_int(m("max_hold_days"));
  }

  // Platform, spread source, stop and target modes (a money stop fixes the lot), the selection
  // bounds and the peer symbol.
  void plataforma_e_modos() {
    // Accepts a string equal to one of the options, with case and spaces counting. Anything else
    // is passed over without an error, and the member stays out of the result.
    const auto uma_de = [](const Json& v, std::initializer_list<std::string_view> opcoes) {
      if (!v.is_string()) return false;
      const auto& t = v.get_ref<const std::string&>();
      return std::find(opcoes.begin(), opcoes.end(), t) != opcoes.end();
    };
    if (uma_de(m("platform"), {"mt5_hedge", "mt5_netting"})) ov_["platform"] = m("platform");
    if (uma_de(m("spread_source"), {"fixed", "real"})) ov_["spread_source"] = m("spread_source");
    if (uma_de(m("sl_mode"), {"atr", "pct", "pips", "money"})) {
      ov_["sl_mode"] = m("sl_mode");
      // Overrides what lote_e_dimensionamento wrote: with {"sizing": "risk", "risk_pct": 2,
      // "sl_mode": "money"} the overrides end with sizing "fixed" and no risk_pct. The lot size
      // and the lot limits stay.
      if (m("sl_mode") == "money") {
        ov_["sizing"] = "fixed";
        ov_.erase("risk_pct");
        ov_.erase("risk_money");
      }
    }
    if (uma_de(m("tp_mode"), {"rr", "atr", "pct", "pips"})) ov_["tp_mode"] = m("tp_mode");
    for (const char* k : {"sel_min", "sel_max"})
      if (dado(b_, k)) gc_[k] = como_float(m(k));
    if (ligado(b_, "peer_symbol")) ov_["peer_symbol"] = como_texto(m("peer_symbol"));
  }

  // Trailing stop: the mode, else the legacy switch.
  void trailing() {
    // A trail_mode that is given decides alone, even when it is not a known mode: {"trail_mode":
    // "off", "trailing": true} means no trailing. The older switch counts only when the mode is
    // absent or empty.
    const std::string trail =
        ligado(b_, "trail_mode") ? como_texto(m("trail_mode")) : ligado(b_, "trailing") ? "always" : "off";
    if (trail != "maybe" && trail != "always") return;
    gc_["trail_mode"] = trail;
    if (par(m("trail_range"))) {
      gc_["trail_range"] = par_float(m("trail_range"));
    } else {
      // A single multiple is written as a range with equal ends, so the constraint has the same
      // shape either way: trail_atr 2 gives [2.0, 2.0]. Zero counts as not given and becomes 1.5.
      const double k = ligado(b_, "trail_atr") ? como_float(m("trail_atr")) : 1.5;
      gc_["trail_range"] = Json::array({k, k});
    }
  }

  // Break-even: the mode, else the legacy switch; trigger, activation and step only with it.
  void break_even() {
    // Same precedence as in trailing: a given mode hides the older switch.
    const std::string be =
        ligado(b_, "be_mode") ? como_texto(m("be_mode")) : ligado(b_, "break_even") ? "always" : "off";
    if (be != "maybe" && be != "always") return;
    gc_["be_mode"] = be;
    if (par(m("be_buf_range"))) {
      gc_["be_buf_range"] = par_float(m("be_buf_range"));
    } else {
      const double k = ligado(b_, "be_buffer") ? como_float(m("be_buffer")) : 0.0;
      gc_["be_buf_range"] = Json::array({k, k});
    }
    // Activation range and step belong to the "r" trigger. With any other trigger none of the
    // three members is written, even if the builder still carries them.
    if (m("be_gatilho") != "r") return;
    gc_["be_gatilho"] = "r";
    if (par(m("be_ativ_range"))) {
      // The ends are put in order and each is raised to at least 0.1: [0.5, 0] becomes [0, 0.5]
      // and is written as [0.1, 0.5]. Without a valid pair no range is written, but be_degrau
      // still is, as true or false.
      double a = como_float(m("be_ativ_range")[0]), z = como_float(m("be_ativ_range")[1]);
      if (z < a) std::swap(a, z);
      gc_["be_ativ_range"] = Json::array({std::max(a, 0.1), std::max(z, 0.1)});
    }
    gc_["be_degrau"] = ligado(b_, "be_degrau");
  }

  void sexta_e_sessao() {
    // The closing hour is written only together with the switch, whereas the no-entry hour below
    // is independent of it. Hours are converted but not checked against a range.
    if (ligado(b_, "friday_close")) {
      ov_["friday_close"] = true;
      if (dado(b_, "friday_close_hour")) ov_["friday_close_hour"] = como_int(m("friday_close_hour"));
    }
    if (dado(b_, "friday_no_entry")) ov_["friday_no_entry_hour"] = como_int(m("friday_no_entry"));
    if (dado(b_, "session_start")) ov_["session_start_hour"] = como_int(m("session_start"));
    if (dado(b_, "session_end")) ov_["session_end_hour"] = como_int(m("session_end"));
    // The mask needs exactly 24 characters, each 0 or 1. Any other text is dropped without an
    // error, and the start and end hours written above stand either way.
    const std::string mascara = ligado(b_, "session_hours") ? como_texto(m("session_hours")) : "";
    if (mascara.size() == 24 && mascara.find_first_not_of("01") == std::string::npos) ov_["session_hours"] = mascara;
  }

  // The order types in a fixed order; a pending one brings its distance and expiry ranges.
  void tipos_de_ordem() {
    const Json& ot = m("order_types");
    if (!ot.is_array() || ot.empty()) return;
    Json tipos = Json::array();
    // Walking the known types instead of the request gives a stable order, removes duplicates and
    // ignores unknown names: ["limit", "foo", "market", "limit"] becomes ["market", "limit"]. If
    // no known name remains, order_types is not written at all.
    for (const char* t : {"market", "stop", "limit"})
      if (std::find(ot.begin(), ot.end(), Json(t)) != ot.end()) tipos.push_back(t);
    if (tipos.empty()) return;
    const bool so_mercado = tipos.size() == 1 && tipos[0] == "market";
    gc_["order_types"] = tipos;
    // With market orders alone, distance and expiry are left out even if the builder carries them.
    if (so_mercado) return;
    if (par(m("entry_dist_range"))) gc_["entry_dist_range"] = par_float(m("entry_dist_range"));
    if (par(m("entry_expiry_range"))) {
      const Json& e = m("entry_expiry_range");
      // Expiry is converted to whole numbers, while the distance above is kept as real numbers.
      gc_["entry_expiry_range"] = Json::array({como_int(e[0]), como_int(e[1])});
    }
  }

  void regime_e_mare() {
    if (const Json& r = m("regime"); r.is_object()) {
      bool algum = false;
      // The object is written only if at least one gate is on, so a regime member holding levels
      // with every switch off adds nothing to the constraints.
      for (const char* k : {"vol", "trend", "calm", "quiet", "range"}) algum = algum || ligado(r, k);
      if (algum) gc_["regime"] = regime(r);
    }
    if (ligado(b_, "mare")) gc_["mare"] = true;
  }

  // A reference, not a copy: the builder must outlive the reader. builder_to_config meets this by
  // using a temporary within a single expression.
  const Json& b_;
  Json gc_ = Json::object();  // generation constraints
  Json ov_ = Json::object();  // execution overrides
};

}  // namespace

std::pair<Json, Json> builder_to_config(const Json& b, int64_t teto) { return LeituraDoConstrutor(b).ler(teto); }

// Converts one gate value to its declared type and then raises it to its floor, if it has one. A
// name not listed in GATE_PARAMS is read as a real number, so the callers here filter names first.
// An unreadable real or integer throws ValueError; a boolean takes the truth of whatever is given.
Json param_do_portao(std::string_view pk, const Json& pv) {
  TipoDoPortao tipo = TipoDoPortao::real;
  for (const auto& [nome, t] : GATE_PARAMS)
    if (nome == pk) tipo = t;
  Json v;
  switch (tipo) {
    case TipoDoPortao::real:
      v = como_float(pv);
      break;
    case TipoDoPortao::inteiro:
      v = como_int(pv);
      break;
    case TipoDoPortao::booleano:
      v = py::truthy(pv);
      break;
  }
  // The comparison is made on doubles whatever the type, and a value at or below the floor is
  // replaced by the floor itself. Names without a floor fall through to the plain converted value.
  for (const auto& [nome, piso] : PISO_DO_PORTAO) {
    // NaN is not greater than the floor: it gives the floor.
    if (nome == pk) return v.get<double>() > piso ? v : Json(piso);
  }
  return v;
}

namespace {
bool e_portao(std::string_view nome) {
  for (const auto& [n, _] : GATE_PARAMS)
    if (n == nome) return true;
  return false;
}
bool e_criterio_base(std::string_view nome) {
  return std::find(CRITERIOS_BASE.begin(), CRITERIOS_BASE.end(), nome) != CRITERIOS_BASE.end();
}
}  // namespace

namespace {
// The typed gate values of one check's params, in order; unknown names, nulls and values that do
// not convert are left out.
void params_do_check(const Json& c, Json& destino) {
  // Writes into the object it is given without clearing it, so values already there survive unless
  // this check names them again.
  const Json& params = py::member(c, "params");
  if (!params.is_object()) return;
  for (const auto& [nome, valor] : params.items()) {
    if (!e_portao(nome) || valor.is_null()) continue;
    try {
      // The right side is evaluated before destino[nome] creates its entry, so a conversion that
      // throws does not leave a null member behind.
      destino[nome] = param_do_portao(nome, valor);
    } catch (const py::ValueError&) {
      // An unreadable value leaves the gate at its default.
    }
  }
}
// The key of a check that counts: set and not a retired stage.
std::optional<std::string> chave_do_check(const Json& c) {
  // A missing or empty key and a retired stage both give nullopt, and the callers then skip the
  // whole check, its parameters included.
  const Json& key = py::member(c, "key");
  if (!py::truthy(key)) return std::nullopt;
  std::string k = py::str_of_value(key);
  if (factory::funnel::etapa_que_saiu(k)) return std::nullopt;
  return k;
}
}  // namespace

// Collects the enabled stages in the order of the checks and merges all gate values into one flat
// object, where a later check overrides an earlier one on the same name. is_oos cannot be switched
// off: it is enabled even when its check is off, and placed first when it has no check. Without
// any checks the result stays as constructed, with no is_oos added.
Funil builder_to_funnel(const Json& b) {
  Funil f;
  const Json& checks = py::member(b, "checks");
  if (!checks.is_array() || checks.empty()) return f;
  for (const auto& c : checks) {
    const auto k = chave_do_check(c);
    if (!k) continue;
    if (*k == "is_oos" || py::truthy(py::member(c, "on"))) f.enabled.push_back(*k);
    params_do_check(c, f.gate_over);  // switched off or not
  }
  if (std::find(f.enabled.begin(), f.enabled.end(), "is_oos") == f.enabled.end())
    f.enabled.insert(f.enabled.begin(), "is_oos");
  return f;
}

// Differs from builder_to_funnel in keeping each stage's parameters with that stage, so two checks
// may hold different values for one name, and in leaving out the parameters of checks that are
// off. A repeated key gives a repeated step. is_oos is present whenever there are checks; without
// any, the array is empty.
Json builder_to_pipeline(const Json& b) {
  Json out = Json::array();
  const Json& checks = py::member(b, "checks");
  if (!checks.is_array() || checks.empty()) return out;
  bool tem_is_oos = false;
  for (const auto& c : checks) {
    const auto k = chave_do_check(c);
    if (!k || (*k != "is_oos" && !py::truthy(py::member(c, "on")))) continue;
    Json params = Json::object();
    params_do_check(c, params);
    tem_is_oos = tem_is_oos || *k == "is_oos";
    out.push_back(Json{{"key", *k}, {"params", std::move(params)}});
  }
  if (!tem_is_oos) out.insert(out.begin(), Json{{"key", "is_oos"}, {"params", Json::object()}});
  return out;
}

// Warns about stages that would run with nothing to compare against. The stages come from the
// first source that has any: the pipeline, then the enabled list, then every registered stage.
std::vector<Aviso> avisos_de_etapa_vazia(const Json& pipeline, const std::vector<std::string>& enabled,
                                         const Json& builder, const Json& base_tf) {
  std::vector<std::string> rodam;
  if (pipeline.is_array() && !pipeline.empty())
    for (const auto& e : pipeline) rodam.push_back(py::str_of_value(py::member(e, "key")));
  else if (!enabled.empty())
    rodam = enabled;
  else
    rodam = factory::funnel::registered_stages();
  const auto roda = [&](std::string_view k) { return std::find(rodam.begin(), rodam.end(), k) != rodam.end(); };
  std::vector<Aviso> avisos;
  // The recommended and the strict rigor turn the cross-market stage on for every factory, markets
  // chosen or not: a stage without markets then passes as not asked, and the factory's own default
  // is no warning. Turned on by the trader (another rigor, a hand-made list), it is.
  const std::string rigor = py::str_or_empty(py::member(builder, "rigor"));
  const bool do_rigor = rigor == "recomendado" || rigor == "paranoico";
  // A missing and an empty list of symbols are treated alike, since both are false.
  if (roda("cross_market") && !ligado(builder, "xm_symbols") && !do_rigor)
    avisos.push_back({"job.etapa_vazia.cross_market"});
  if (roda("multi_tf")) {
    const std::string base = py::upper(py::str_or_empty(base_tf));
    namespace mtf = factory::funnel::multitf;
    // A base timeframe outside the ladder gives no multi_tf warning, because the neighbours used
    // as the fallback are looked up from that ladder.
    const bool na_escada = std::any_of(mtf::LADDER.begin(), mtf::LADDER.end(), [&](const auto& d) { return d.first == base; });
    if (na_escada) {
      std::vector<std::string> tfs;
      const Json& pedidos = py::member(builder, "mtf_timeframes");
      // The base timeframe does not count as a comparison with itself. If H1 is the base and the
      // only one asked for, the list ends up empty and the ladder's neighbours are tried; the
      // warning comes only if those are missing too.
      if (py::truthy(pedidos) && pedidos.is_array())
        for (const auto& t : pedidos)
          if (std::string u = py::upper(py::str_of_value(t)); u != base) tfs.push_back(std::move(u));
      if (tfs.empty()) tfs = mtf::neighbours(base);
      if (tfs.empty()) avisos.push_back({"job.etapa_vazia.multi_tf", Json{{"tf", base}}});
    }
  }
  return avisos;
}

// Removes from the chosen markets those that resolve to the same base asset as the factory's own,
// so that it is not compared with itself under another id. The order of the rest is kept. When the
// symbol is empty or no base asset is found for it, every entry stays.
std::vector<std::string> vizinhos_validos(const Json& xm, const std::string& simbolo, const std::string& broker) {
  const std::string pasta = factory::data::data_dir().string();
  const std::string proprio = simbolo.empty() ? std::string() : factory::funnel::crossmarket::ativo_base(simbolo, broker, pasta);
  std::vector<std::string> out;
  if (!xm.is_array()) return out;
  for (const auto& e : xm) {
    std::string id = py::str_of_value(e);
    if (proprio.empty() || factory::funnel::crossmarket::ativo_base_do_id(id, pasta) != proprio) out.push_back(std::move(id));
  }
  return out;
}

// Writes all the base criteria or none: the changes are made on a copy of the checks, and one
// unreadable value returns false with the builder untouched. Names outside the base criteria are
// ignored, so true does not mean that a value changed. Other parameters already in the is_oos
// check are kept.
bool gravar_criterios_base(Json& builder, const Json& novos) {
  const Json& checks = py::member(builder, "checks");
  if (!checks.is_array() || checks.empty() || !novos.is_object()) return false;
  Json nova = checks;  // copies; the stored list is replaced only at the end
  auto it = std::find_if(nova.begin(), nova.end(), [](const Json& c) {
    const Json& k = py::member(c, "key");
    return k.is_string() && k == "is_oos";
  });
  // insert may move the elements, so the iterator it returns replaces the old one.
  if (it == nova.end()) it = nova.insert(nova.begin(), Json{{"key", "is_oos"}, {"on", true}, {"params", Json::object()}});
  const Json& antigos = py::member(*it, "params");
  Json params = py::truthy(antigos) && antigos.is_object() ? antigos : Json::object();
  for (const auto& [nome, valor] : novos.items()) {
    if (!e_criterio_base(nome)) continue;
    try {
      params[nome] = param_do_portao(nome, valor);
    } catch (const py::ValueError&) {
      return false;
    }
  }
  (*it)["params"] = std::move(params);
  builder["checks"] = std::move(nova);
  return true;
}

// An empty symbol or broker skips the manifest read and passes a null manifest on. A KeyError from
// the cost lookup becomes a screen error with status 400 that names the asset, which the page can
// show.
Json custos_da_conta(const std::string& symbol, const std::string& broker, const Json& chave) {
  Json man = nullptr;
  if (!symbol.empty() && !broker.empty()) man = factory::data::read_manifest(factory::data::asset_dir(symbol, broker));
  const std::string k = py::str_or_empty(chave);
  try {
    return factory::data::custos_para_minerar(man, k);
  } catch (const py::KeyError&) {
    throw i18n::ErroDeTela("erro.conta_custos_sumiu", Json{{"ativo", symbol + " \u00b7 " + broker}}, 400);
  }
}

// Returns a copy of the measures adjusted to the account's costs. When the account cannot be
// resolved or has no costs of its own, the measures come back unchanged instead of failing.
factory::medico::Medidas medidas_da_conta(const factory::medico::Medidas& m, const std::string& symbol,
                                          const std::string& broker, const Json& chave) {
  Json conta;
  try {
    conta = custos_da_conta(symbol, broker, chave);
  } catch (const i18n::ErroDeTela&) {
    return m;
  }
  if (conta.is_null()) return m;
  const double d = py::float_or_raise(py::member(conta, "spread_delta_points"));
  const double piso = py::float_or_raise(py::member(conta, "spread_floor_points"));
  factory::medico::Medidas out = m;
  // The delta shifts the measured spread, then the account's floor and zero bound it from below:
  // 12 points with a delta of -5 and a floor of 8 give max(7, 8, 0) = 8.
  for (auto& t : out.tfs) t.spread_pts = std::max({t.spread_pts + d, piso, 0.0});
  if (!out.spec.is_object()) out.spec = Json::object();
  const Json& spec = py::member(conta, "spec");
  if (spec.is_object()) {
    // Merged member by member: the account's values replace those of the same name, and the rest
    // of the measured spec remains.
    for (const auto& [k, v] : spec.items()) out.spec[k] = v;
  }
  return out;
}

Json conta_do_contexto(const Json& ctx) {
  const std::string sym = py::str_or_empty(py::member(ctx, "symbol"));
  const std::string brk = py::str_or_empty(py::member(ctx, "broker"));
  const std::string escolhida = py::str_or_empty(py::member(py::member(ctx, "exec"), "conta_custos"));
  Json man = nullptr;
  if (!sym.empty() && !brk.empty()) man = factory::data::read_manifest(factory::data::asset_dir(sym, brk));
  const std::string ref = factory::data::referencia(man);
  // The account chosen in the context wins over the manifest's reference, and with neither the
  // result is null. Choosing the reference explicitly still gives "referencia" as true, since the
  // keys are compared rather than where they came from.
  const std::string k = !escolhida.empty() ? escolhida : ref;
  if (k.empty()) return nullptr;
  const Json& e = py::member(factory::data::do_manifesto(man), k);
  std::string rotulo = factory::codegen::rotulo_da_conta(e.is_object() ? e : Json::object());
  if (rotulo.empty()) rotulo = k;
  return Json{{"chave", k}, {"rotulo", rotulo}, {"referencia", k == ref}};
}

// Reads the account now saved in the factory's builder, but only if the factory still points to
// the same asset as the context. A missing symbol or broker on either side, or a different asset,
// gives an empty string.
std::string conta_da_fabrica_agora(const Json& run, const Json& ctx) {
  // Held as a local value because saved may refer into it until the last line.
  const Json cfg = config_da_run(run);
  const Json& saved = py::member(cfg, "saved");
  const std::string sym = py::str_or_empty(py::member(ctx, "symbol"));
  const std::string brk = py::str_or_empty(py::member(ctx, "broker"));
  const std::string sym_f = py::str_or_empty(py::member(saved, "symbol"));
  const std::string brk_f = py::str_or_empty(py::member(saved, "broker"));
  if (sym.empty() || brk.empty() || sym_f.empty() || brk_f.empty()) return "";
  // Compared through asset_id rather than by the raw names, so two spellings that give the same id
  // count as one asset.
  if (factory::data::asset_id(sym_f, brk_f) != factory::data::asset_id(sym, brk)) return "";
  return py::str_or_empty(py::member(py::member(saved, "builder"), "conta_custos"));
}

factory::backtest::ExecConfig exec_cfg_from(const Json& d) {
  // Anything that is not an object is read as an empty one, so from_dict is always handed an
  // object.
  return factory::backtest::ExecConfig::from_dict(d.is_object() ? d : Json::object());
}

}  // namespace quarnet::app::server
