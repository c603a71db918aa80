#pragma once
// Execution settings of a money backtest, one closed trade and the result of one run.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/genome/exec_modes.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::backtest {

// The stop, target and sizing modes (their tables and enums sit with the genome, whose sl_atr and
// rr they read).
using genome::parse_sizing;
using genome::parse_stop_mode;
using genome::Sizing;
using genome::SIZING_TEXTS;
using genome::SizingText;
using genome::SL_MODES;
using genome::StopMode;
using genome::StopModeText;
using genome::TargetMode;
using genome::TargetModeText;
using genome::TP_MODES;

// Where the spread comes from ("spread_source"): the fixed figure of the settings, or the price
// file's spread column where it has one. Any other text runs as "fixed" does.
inline constexpr std::array<std::string_view, 2> SPREAD_SOURCES = {"fixed", "real"};
enum class SpreadSource : uint8_t { Fixed, Real, Other };
constexpr SpreadSource parse_spread_source(std::string_view text) {
  return py::parse_enum(SPREAD_SOURCES, text, SpreadSource::Other);
}

// How the swap rates are given ("swap_mode"): in points of the price, or in money per lot and
// night. Any other text counts as points.
inline constexpr std::array<std::string_view, 2> SWAP_MODES = {"pontos", "dinheiro"};
enum class SwapMode : uint8_t { Pontos, Dinheiro, Other };
constexpr SwapMode parse_swap_mode(std::string_view text) { return py::parse_enum(SWAP_MODES, text, SwapMode::Other); }

// Version of the backtest engine stamped on stored metrics under "motor_versao".
inline constexpr int MOTOR_VERSAO = 2;

// The 41 settings with their defaults. Build an ExecConfig from it: the settings are normalised
// on every construction.
struct ExecFields {
  double spread_points = 35.0;
  std::string spread_source = "fixed";
  double spread_mult = 1.0;
  double spread_delta_points = 0.0;
  double spread_floor_points = 0.0;
  std::string conta_custos;
  double slippage_points = 3.0;
  double commission_per_lot = 0.0;
  double tick_size = 0.01;
  double point_value = 100.0;
  double lot_size = 0.01;
  SizingText sizing = Sizing::Fixed;
  double capital = 1000.0;
  double risk_pct = 1.0;
  double risk_money = 100.0;
  double min_lot = 0.01;
  double max_lot = 100.0;
  double lot_step = 0.01;
  double floor_lot = 0.0;
  StopModeText sl_mode = StopMode::Atr;
  TargetModeText tp_mode = TargetMode::Rr;
  int64_t atr_period = 14;
  bool use_trailing = false;
  double trail_activation_atr = 1.0;
  double trail_atr = 1.5;
  bool use_break_even = false;
  double be_activation_atr = 1.5;
  double be_buffer_atr = 0.0;
  double max_risk_money = 0.0;
  bool friday_close = false;
  int64_t friday_close_hour = 20;
  int64_t max_hold_days = 0;
  int64_t friday_no_entry_hour = 24;
  int64_t session_start_hour = 0;
  int64_t session_end_hour = 24;
  std::string session_hours;
  double swap_long_points = 0.0;
  double swap_short_points = 0.0;
  int64_t swap_3x_day = 3;
  std::string swap_mode = "pontos";
  double min_stop_points = 0.0;

  bool operator==(const ExecFields&) const = default;
};

// Execution settings of one backtest. Plain record; the normalisation (money stop forces fixed
// sizing, floor_lot capped at max_lot, lot_size raised to lot_floor) runs in every constructor.
struct ExecConfig : ExecFields {
  ExecConfig();
  ExecConfig(const ExecFields& fields);  // NOLINT: implicit on purpose, ExecConfig({.sl_mode = ...})

  // Stored form: a dictionary whose keys are field names. Unknown keys are dropped; missing keys
  // take the defaults; a null or non-object value gives every default. Numbers given as text are
  // read as Python's float()/int() would (ValueError when they do not parse).
  static ExecConfig from_dict(const py::Json& d);
  py::Json to_dict() const;

  // A variant: a copy with the fields `edit` changes, normalised again.
  template <class F>
  ExecConfig with(F&& edit) const {
    ExecFields f = *this;
    edit(f);
    return ExecConfig(f);
  }
  // A variant from a dictionary of replaced fields (unknown keys dropped).
  ExecConfig replaced(const py::Json& changes) const;

  double lot_floor() const;
  double spread_price() const;
  double slippage_price() const;
  // Money of a price move at the fixed lot.
  double money(double price_move) const;
  // Lot for a new trade whose stop lies risk_price away. Throws py::ValueError when the risk sizing
  // meets a quotient without a whole number of steps (NaN or infinite).
  double lot_for(double risk_price) const;

  bool operator==(const ExecConfig&) const = default;

 private:
  void normalise();
};

struct Trade {
  int64_t entry_idx = 0;
  int64_t exit_idx = 0;
  int side = 1;
  double entry_price = 0.0;
  double exit_price = 0.0;
  double sl_price = 0.0;
  double tp_price = 0.0;
  double risk_price = 0.0;
  std::string exit_reason;
  int64_t bars = 0;
  double r = 0.0;
  double pnl_money = 0.0;
  double lot = 0.01;
  double mae_r = 0.0;
  double mfe_r = 0.0;
  int64_t cesta_id = 0;

  bool operator==(const Trade&) const = default;
};

struct BacktestRun {
  std::vector<Trade> trades;
  int64_t n_signals = 0;
  int64_t n_bars = 0;
  int64_t n_risk_skipped = 0;
  int64_t n_pendente_ilegal = 0;
  int64_t n_pendente_armada = 0;
  int64_t n_degraus_max = 0;
  int64_t n_escada_encolhida = 0;
  int64_t escada_degraus_pedidos = 0;
  int64_t n_escada_armacoes = 0;
  double escada_risco_degrau_soma = 0.0;
  double escada_risco_pedido_soma = 0.0;
  py::Json cestas = py::Json::object();
  py::Json conta = py::Json::object();

  // Each trade's r, in list order (a new vector on every call).
  std::vector<double> r_array() const;
  // Sum of the trades' pnl_money, compensated (Neumaier) summation.
  double pnl_money() const;

  bool operator==(const BacktestRun&) const = default;
};

// Whether stored metrics come from an engine older than MOTOR_VERSAO (no version, 0 or 1, or an
// unreadable version count as old).
bool motor_antigo(const py::Json& metrics);

// A number of a record kept as JSON: 0 when the key is absent or null, a flag as 1 or 0, text read
// as a float.
double record_number(const py::Json& record, const char* key);

}  // namespace quarnet::factory::backtest
