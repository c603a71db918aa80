/*
 * Turns stored JSON settings into a normalised ExecConfig and back, sizes the lot of a new trade,
 * totals a run's results and reads single values out of stored metrics and records. Settings pass
 * through one list of names, each_field, which serves reading and writing alike: a dictionary
 * fills a plain ExecFields, and building the ExecConfig from it applies the rules between fields.
 * The JSON readers follow Python's conversions, so their failures surface as the py:: error types.
 */
#include "quarnet/factory/backtest/records.hpp"

#include <algorithm>
#include <cmath>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::backtest {

namespace {

// Null, lists and objects throw, so a numeric setting stored as null is an error while a missing
// one keeps its value. Flags need their own branch because the JSON library does not convert a
// boolean to a double.
double as_float(const py::Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return py::float_of(v.get<std::string>());
  throw py::TypeError("float() argument must be a string or a real number");
}

int64_t as_int(const py::Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return py::int_of(v.get<double>());
  if (v.is_string()) return py::int_of(v.get<std::string>());
  throw py::TypeError("int() argument must be a string or a real number");
}

// Does not throw on a wrong type: null becomes the text "None" and other values become their JSON
// text.
std::string as_text(const py::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  return py::dumps(v);
}

// One visitor over every field, by name, in declaration order.
template <class F>
void each_field(ExecFields& f, F&& fn) {
  // A setting missing from this list would be neither read from a dictionary nor written to one,
  // and the name given here is the stored key.
  fn("spread_points", f.spread_points);
  fn("spread_source", f.spread_source);
  fn("spread_mult", f.spread_mult);
  fn("spread_delta_points", f.spread_delta_points);
  fn("spread_floor_points", f.spread_floor_points);
  fn("conta_custos", f.conta_custos);
  fn("slippage_points", f.slippage_points);
  fn("commission_per_lot", f.commission_per_lot);
  fn("tick_size", f.tick_size);
  fn("point_value", f.point_value);
  fn("lot_size", f.lot_size);
  fn("sizing", f.sizing);
  fn("capital", f.capital);
  fn("risk_pct", f.risk_pct);
  fn("risk_money", f.risk_money);
  fn("min_lot", f.min_lot);
  fn("max_lot", f.max_lot);
  fn("lot_step", f.lot_step);
  fn("floor_lot", f.floor_lot);
  fn("sl_mode", f.sl_mode);
  fn("tp_mode", f.tp_mode);
  fn("atr_period", f.atr_period);
  fn("use_trailing", f.use_trailing);
  fn("trail_activation_atr", f.trail_activation_atr);
  fn("trail_atr", f.trail_atr);
  fn("use_break_even", f.use_break_even);
  fn("be_activation_atr", f.be_activation_atr);
  fn("be_buffer_atr", f.be_buffer_atr);
  fn("max_risk_money", f.max_risk_money);
  fn("friday_close", f.friday_close);
  fn("friday_close_hour", f.friday_close_hour);
  fn("max_hold_days", f.max_hold_days);
  fn("friday_no_entry_hour", f.friday_no_entry_hour);
  fn("session_start_hour", f.session_start_hour);
  fn("session_end_hour", f.session_end_hour);
  fn("session_hours", f.session_hours);
  fn("swap_long_points", f.swap_long_points);
  fn("swap_short_points", f.swap_short_points);
  fn("swap_3x_day", f.swap_3x_day);
  fn("swap_mode", f.swap_mode);
  fn("min_stop_points", f.min_stop_points);
}

void apply_dict(ExecFields& f, const py::Json& d) {
  if (!d.is_object()) return;
  each_field(f, [&](const char* name, auto& field) {
    auto it = d.find(name);
    if (it == d.end()) return;
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, double>) {
      field = as_float(*it);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      field = as_int(*it);
    } else if constexpr (std::is_same_v<T, bool>) {
      field = py::truthy(*it);
    } else {
      // Takes the plain strings and also the sizing, stop and target modes, which are assigned
      // from their text.
      field = as_text(*it);
    }
  });
}

}  // namespace

ExecConfig::ExecConfig() { normalise(); }

ExecConfig::ExecConfig(const ExecFields& fields) : ExecFields(fields) { normalise(); }

void ExecConfig::normalise() {
  // The three rules run in this order because lot_floor() reads floor_lot. With floor_lot 200,
  // max_lot 100 and lot_size 0.01, the floor is first cut to 100 and the lot then raised to 100;
  // the other way round the lot would end at 200.
  if (sl_mode == StopMode::Money && sizing != Sizing::Fixed) sizing = Sizing::Fixed;
  if (floor_lot > max_lot) floor_lot = max_lot;
  if (lot_size < lot_floor()) lot_size = lot_floor();
}

ExecConfig ExecConfig::from_dict(const py::Json& d) {
  ExecFields f;
  apply_dict(f, d);
  return ExecConfig(f);
}

ExecConfig ExecConfig::replaced(const py::Json& changes) const {
  // Starts from values already normalised, so an earlier correction stays: a floor_lot cut from
  // 200 to 100 remains 100 when only max_lot is raised to 300.
  ExecFields f = *this;
  apply_dict(f, changes);
  return ExecConfig(f);
}

py::Json ExecConfig::to_dict() const {
  py::Json out = py::Json::object();
  // A copy, since each_field takes its fields by non-const reference.
  ExecFields f = *this;
  each_field(f, [&](const char* name, auto& field) {
    // Only the mode fields have text(); they are stored through str(), the others as plain JSON
    // values.
    if constexpr (requires { field.text(); })
      out[name] = field.str();
    else
      out[name] = field;
  });
  return out;
}

double ExecConfig::lot_floor() const { return std::max(min_lot, floor_lot); }
double ExecConfig::spread_price() const { return spread_points * tick_size; }
double ExecConfig::slippage_price() const { return slippage_points * tick_size; }
double ExecConfig::money(double price_move) const { return price_move * point_value * lot_size; }

// Divides the money at risk by the loss of one lot at the stop, then cuts to whole lot steps. With
// 1% of 1000 at risk, a stop 3.0 away and point_value 100, raw is 10 / 300 = 0.033, which gives 3
// steps and a lot of 0.03.
double ExecConfig::lot_for(double risk_price) const {
  double money_at_risk;
  switch (sizing.kind()) {
    case Sizing::Risk:
      money_at_risk = capital * risk_pct / 100.0;
      break;
    case Sizing::RiskMoney:
      money_at_risk = risk_money;
      break;
    case Sizing::Fixed:
    case Sizing::Other:
      return lot_size;
  }
  // Keeps the division below from meeting zero or a negative loss. A NaN risk_price passes this
  // test and is caught at the quotient.
  if (risk_price <= 0 || point_value <= 0) return lot_size;
  const double raw = money_at_risk / (risk_price * point_value);
  double steps = 0.0;
  if (lot_step > 0) {
    const double q = raw / lot_step;
    if (std::isnan(q)) throw py::ValueError("cannot convert float NaN to integer");
    if (std::isinf(q)) throw py::ValueError("cannot convert float infinity to integer");
    steps = std::trunc(q);
  }
  // Rounding to 4 places removes the binary noise of steps * lot_step. The floor can lift the lot
  // above the risk budget: a stop 20.0 away with 10 at risk gives raw 0.005, zero steps and still
  // the 0.01 minimum, which loses 20.
  const double lot = std::max(lot_floor(), py::round(steps * lot_step, 4));
  // Applied last, so max_lot wins over the floor.
  return std::min(lot, max_lot);
}

std::vector<double> BacktestRun::r_array() const {
  std::vector<double> out;
  out.reserve(trades.size());
  for (const auto& t : trades) out.push_back(t.r);
  return out;
}

double BacktestRun::pnl_money() const {
  std::vector<double> v;
  v.reserve(trades.size());
  for (const auto& t : trades) v.push_back(t.pnl_money);
  return py::py_sum(v);
}

bool motor_antigo(const py::Json& metrics) {
  const py::Json* v = nullptr;
  if (metrics.is_object()) {
    auto it = metrics.find("motor_versao");
    if (it != metrics.end()) v = &*it;
  }
  int64_t version = 1;
  // Null, 0 and other falsy values skip the parsing and keep version 1, the same answer as a
  // missing key.
  if (v != nullptr && py::truthy(*v)) {
    // Whole numbers of any size count: a version past the int64 range is simply a large (or very
    // negative) one. Only a value without an integer form (NaN, infinities, other text) is old.
    try {
      if (v->is_boolean()) {
        version = v->get<bool>() ? 1 : 0;
      } else if (v->is_number_unsigned()) {
        // Tested before the signed branch, which also accepts unsigned values, and compared
        // unsigned: a version above the int64 range would turn negative if converted and count as
        // old.
        return v->get<uint64_t>() < static_cast<uint64_t>(MOTOR_VERSAO);
      } else if (v->is_number_integer()) {
        version = v->get<int64_t>();
      } else if (v->is_number()) {
        const double x = v->get<double>();
        if (!std::isfinite(x)) return true;
        // The fraction is dropped before comparing, so 1.9 counts as 1 and is old, while 2.9
        // counts as 2 and is not.
        return std::trunc(x) < static_cast<double>(MOTOR_VERSAO);
      } else if (v->is_string()) {
        try {
          version = py::int_of(v->get<std::string>());
        } catch (const py::OverflowError&) {
          // A whole number too long for int64: old only when negative.
          const std::string& t = v->get_ref<const std::string&>();
          return t.find('-') != std::string::npos;
        }
      } else {
        return true;
      }
    } catch (const std::exception&) {
      return true;
    }
  }
  return version < MOTOR_VERSAO;
}

// Text that does not parse as a float throws, and so does a list or an object, which reaches the
// last line; only an absent or null value falls back to 0.
double record_number(const py::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return 0.0;
  if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
  if (it->is_string()) return py::float_of(it->get<std::string>());
  return it->get<double>();
}

}  // namespace quarnet::factory::backtest
