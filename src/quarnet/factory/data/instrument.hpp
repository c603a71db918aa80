#pragma once
// The contract of a traded symbol: quoting (digits, tick size), money per price move, typical costs,
// lot and stop limits and swaps; the built-in catalogue, recognition of symbol names as brokers spell
// them, and the conversion of a terminal's symbol information.
//
// Units: a price distance is in price units; a point is one tick_size of price (spreads, stop
// distances and "pontos" swaps are multiples of it); money is in the account currency (US dollars
// for the catalogue and for the forex point-value rule).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Every field of a symbol record, for construction by name:
//   InstrumentSpec({.symbol = "EURUSD", .name = "EURUSD", .category = "forex", .digits = 5, ...})
struct InstrumentFields {
  std::string symbol;
  std::string name;
  std::string category;            // "forex", "metal", "index", "crypto"
  int digits = 0;                  // decimals of the quoted price
  double tick_size = 0.0;          // smallest price change; also one point
  double point_value = 0.0;        // money per 1.0 price move per lot
  double typical_spread_pts = 0.0;
  double min_lot = 0.01;
  double lot_step = 0.01;
  double min_stop_pts = 0.0;
  double swap_long = 0.0;
  double swap_short = 0.0;
  std::string swap_mode = "pontos";
  int swap_3x_day = 3;             // 0 Sunday .. 6 Saturday; 3 Wednesday

  bool operator==(const InstrumentFields&) const = default;
};

// Immutable value record. A changed symbol record is a new record: spec.replace([](auto& f) {...}).
class InstrumentSpec {
 public:
  // Positional construction in field order; the first seven are required.
  InstrumentSpec(std::string symbol, std::string name, std::string category, int digits,
                 double tick_size, double point_value, double typical_spread_pts,
                 double min_lot = 0.01, double lot_step = 0.01, double min_stop_pts = 0.0,
                 double swap_long = 0.0, double swap_short = 0.0, std::string swap_mode = "pontos",
                 int swap_3x_day = 3);
  explicit InstrumentSpec(InstrumentFields fields) : f_(std::move(fields)) {}

  const std::string& symbol() const { return f_.symbol; }
  const std::string& name() const { return f_.name; }
  const std::string& category() const { return f_.category; }
  int digits() const { return f_.digits; }
  double tick_size() const { return f_.tick_size; }
  double point_value() const { return f_.point_value; }
  double typical_spread_pts() const { return f_.typical_spread_pts; }
  double min_lot() const { return f_.min_lot; }
  double lot_step() const { return f_.lot_step; }
  double min_stop_pts() const { return f_.min_stop_pts; }
  double swap_long() const { return f_.swap_long; }
  double swap_short() const { return f_.swap_short; }
  const std::string& swap_mode() const { return f_.swap_mode; }
  int swap_3x_day() const { return f_.swap_3x_day; }
  const InstrumentFields& fields() const { return f_; }

  // A copy with the fields that `edit` changes replaced; this record stays as it was.
  template <class Edit>
  InstrumentSpec replace(Edit&& edit) const {
    InstrumentFields f = f_;
    std::forward<Edit>(edit)(f);
    return InstrumentSpec(std::move(f));
  }

  // price_move * point_value * lots, in that order, unrounded.
  double money(double price_move, double lots) const;
  // typical_spread_pts * tick_size, unrounded.
  double spread_price() const;

  bool operator==(const InstrumentSpec&) const = default;

 private:
  InstrumentFields f_;
};

std::size_t hash_value(const InstrumentSpec& s);

// ---- Default catalogue ------------------------------------------------------------------------

// The eleven built-in instruments, in their fixed order, keyed by symbol.
class Catalog {
 public:
  using Row = std::pair<std::string, InstrumentSpec>;
  const std::vector<Row>& rows() const { return rows_; }
  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }
  std::size_t size() const { return rows_.size(); }
  // The catalogue's own record, or nullptr.
  const InstrumentSpec* find(std::string_view symbol) const;
  // The record; py::KeyError (the symbol quoted, as a mapping says it) for a symbol that is not in
  // the catalogue.
  const InstrumentSpec& at(std::string_view symbol) const;

 private:
  friend const Catalog& catalog();
  std::vector<Row> rows_;
};
const Catalog& catalog();

// Catalogue display names shown through a translation key, in order.
const std::vector<std::pair<std::string, std::string>>& chave_do_nome();

// A catalogue display name in the current language: names with a translation key are translated,
// any other name (after trimming; the lookup is exact) comes back unchanged.
std::string nome_no_idioma(std::string_view nome);

// The catalogue as plain rows for the HTTP routes: symbol, name (translated now), category, digits,
// tick_size, point_value, spread_pts.
py::Json list_catalog();
// One record as such a row, under the display name given.
py::Json spec_row(const InstrumentSpec& spec, std::string_view name);

// ---- Swap modes -------------------------------------------------------------------------------

// Label of each terminal swap-mode code 0..8 (SYMBOL_SWAP_MODE_DISABLED .. _REOPEN_BID).
inline constexpr std::string_view SWAP_MODE[9] = {
    "desativado", "pontos", "$ base", "$ margem", "$ conta", "% a.a.", "% a.a.", "pontos", "pontos"};
// Label of a terminal code; "pontos" for a code outside the table.
std::string_view swap_mode_label(int64_t code);

// Label -> the backtest engine's mode ("pontos" or "dinheiro"), in order.
inline constexpr std::pair<std::string_view, std::string_view> SWAP_MODOS_DO_MOTOR[3] = {
    {"pontos", "pontos"}, {"$ conta", "dinheiro"}, {"dinheiro", "dinheiro"}};
// Engine mode of a label (trimmed, exact case); "pontos" for anything else.
std::string swap_modo_do_motor(std::string_view modo);
// The same for a stored value of any kind: null, false, 0 and "" count as the empty label.
std::string swap_modo_do_motor_json(const py::Json& modo);

// ---- Symbol recognition -----------------------------------------------------------------------

inline constexpr double CONTRATO_FX = 100000.0;
// US dollars per unit of each currency (fixed table).
const std::vector<std::pair<std::string, double>>& usd_por_moeda();

// Canonical form of a symbol name: upper case, trimmed, cut before the first ".", "_", "-" or "#".
std::string _clean(std::string_view symbol);
// Forex point value in US dollars of a six-letter pair of two listed currencies, else nullopt.
std::optional<double> valor_do_ponto_fx(std::string_view base, std::optional<double> preco = std::nullopt);
// `spec` with its point value replaced by the forex point value of its symbol, when that differs.
InstrumentSpec _com_valor_fx(const InstrumentSpec& spec, std::optional<double> preco);
// `spec` under the cleaned name of `symbol`.
InstrumentSpec _relabel(const InstrumentSpec& spec, std::string_view symbol);
// The symbol record of a symbol name: catalogue row, marker template or generic five-digit forex.
InstrumentSpec auto_detect(std::string_view symbol, std::optional<double> preco = std::nullopt);

// Catalogue symbols whose quoting fits a price series, in catalogue order, those whose rough level
// holds the price first. The catalogue holds no price ranges, so the fit is weak: the symbol's
// digits equal `casas` (the decimals the prices carry) and the price is 10^4 to 10^8 of its
// points; a forex pair of two listed currencies also needs the price within a factor of 2 of the
// rate the currency table gives (USDJPY ~150, not silver's ~30). Empty for a price that is not a
// finite positive number.
std::vector<std::string> simbolos_pelo_preco(double preco, int casas);

// ---- Terminal symbol information --------------------------------------------------------------

// What the terminal layer reads from the terminal's symbol-information record. Each member is
// nullopt when the terminal did not give it.
struct Mt5SymbolInfo {
  std::optional<std::string> name;
  std::optional<double> digits;
  std::optional<double> trade_tick_size;
  std::optional<double> point;
  std::optional<double> trade_tick_value;
  std::optional<double> volume_min;
  std::optional<double> volume_step;
  std::optional<double> trade_stops_level;
  std::optional<double> swap_long;
  std::optional<double> swap_short;
  std::optional<double> swap_mode;
  std::optional<double> swap_rollover3days;
};

// A symbol record from the terminal's symbol information; fields the terminal does not give come
// from auto_detect of the symbol. A tick size that is not a finite positive number is never used.
// py::ValueError when digits or swap_mode is not finite.
InstrumentSpec from_mt5(const Mt5SymbolInfo& info, std::string_view symbol = "");

// Decimals carried by a price series: the first of its first 2,000 finite prices with 6 or more
// decimals decides, else the largest count seen (0 for none).
int digits_from_prices(std::span<const double> close);
// Decimals of a tick size, at most 8; 5 for a value that is not a finite positive number.
int casas_do_tick(double tick_size);
int casas_do_tick_text(std::string_view tick_size);  // numeric text; 5 when it does not read
int casas_do_tick_json(const py::Json& tick_size);   // number or numeric text; 5 for anything else

// Suggested typical spread in points: ceil(p90), or the fallback when there is no p90.
// py::ValueError for a p90 that is not finite.
double spread_suggestion(std::optional<double> p90, double fallback = 0.0);
// The same from the spread statistics mapping (null, or with member "p90").
double spread_suggestion_of_stats(const py::Json& stats, double fallback = 0.0);

}  // namespace quarnet::factory::data

template <>
struct std::hash<quarnet::factory::data::InstrumentSpec> {
  std::size_t operator()(const quarnet::factory::data::InstrumentSpec& s) const {
    return quarnet::factory::data::hash_value(s);
  }
};
