#pragma once
// The MQL5 expression emitter: turns the nodes of a strategy's rule trees into MQL5 expressions
// that an exported expert advisor evaluates bar by bar, and collects the indicator handles those
// expressions read. One Emitter serves one export; the tables are fixed and read-only.
//
// Shift texts ("SHIFT", "SHIFT+1", "TFShift(PERIOD_H4,SHIFT+2)") are MQL5 integer expressions
// counting bars back on the chart's timeframe; they are only appended to or wrapped, never parsed.
//
// Refusals are UnsupportedIndicator with an already translated message. Other faults keep their
// kind: py::KeyError (a name outside a table), py::IndexError (a parameter the block lacks),
// py::TypeError and py::ValueError (a value that does not convert); `unsupported` reports these by
// kind name instead of stopping.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarnet/factory/codegen/mql5/unsupported.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::codegen::mql5 {

// Refusal with the translation of `chave` in the current language, `valores` filling it.
[[noreturn]] void recusar(std::string_view chave, const py::Json& valores = py::Json::object());

// ---------------------------------------------------------------------------------------------
// Tables.

// Genome timeframe code -> MQL5 timeframe constant, in table order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> TF = {{
    {"", "PERIOD_CURRENT"},
    {"M5", "PERIOD_M5"},
    {"M15", "PERIOD_M15"},
    {"M30", "PERIOD_M30"},
    {"H1", "PERIOD_H1"},
    {"H4", "PERIOD_H4"},
    {"D1", "PERIOD_D1"},
    {"W1", "PERIOD_W1"},
    {"MN1", "PERIOD_MN1"},
}};
// The constant of a timeframe code; py::KeyError for a code outside TF.
std::string_view tf_constant(std::string_view code);

// Price source -> code read by the expert advisor's PrecoQN.
inline constexpr std::array<std::pair<std::string_view, int>, 4> FONTE = {{
    {"open", 0}, {"high", 1}, {"low", 2}, {"close", 3}}};

struct NativeOutput {
  std::string_view name;
  int buffer;  // -1: not read from the block's handle; -2: the envelopes' middle line
};
struct NativeRow {
  std::string_view block;
  std::string_view function;  // empty for PRICE
  std::string_view pattern;   // {p0} {p1} {p2}: parameters printed by n()
  std::vector<NativeOutput> outputs;
};
// The 31 blocks read from a built-in terminal indicator, in the block list's order, made from
// its native columns (genome/block_list.hpp).
const std::vector<NativeRow>& NATIVE();
// The row of a native block, or nullptr.
const NativeRow* native_row(std::string_view block) noexcept;

// The candle patterns (the blocks of the `candle` kernel), in the block list's order.
const std::vector<std::string_view>& CANDLES();
// The blocks written as helper-function calls (a writer of composite.cpp), sorted; made from the
// block list (genome/block_list.hpp), as are the refusals below.
const std::vector<std::string_view>& COMPOSITE();
bool is_composite(std::string_view block) noexcept;
bool is_native(std::string_view block) noexcept;
// Blocks known to have no emitter, sorted.
const std::vector<std::string_view>& SEM_EMISSOR();

// ---------------------------------------------------------------------------------------------
// Number printers.

// An MQL5 argument or constant: booleans "true"/"false", integers in decimal, anything else (a
// text parsed as a number) in %g form with six significant digits (14.0 -> "14", 1e6 -> "1e+06").
// A non-finite number is refused: MQL5 has no literal for it.
std::string n(const genome::Value& v);
// An MQL5 double literal: the shortest text that reads back as the same double, always with a
// decimal point or an exponent (1 -> "1.0", 1e-05 -> "1e-05"). Non-finite numbers are refused.
std::string dbl(const genome::Value& v);

// ---------------------------------------------------------------------------------------------
class Emitter {
 public:
  Emitter() = default;

  // MQL5 text of a number node at the bar given by `shift_expr`.
  std::string value(const genome::Node& node, std::string_view shift_expr = "SHIFT");
  std::string value(const genome::NodePtr& node, std::string_view shift_expr = "SHIFT");
  // MQL5 boolean text of a condition node; comparisons go through the guarded Cmp* helpers.
  std::string cond(const genome::Node& node, std::string_view shift_expr = "SHIFT");
  std::string cond(const genome::NodePtr& node, std::string_view shift_expr = "SHIFT");

  // Handle variable of a native block, declared on first request.
  std::string handle(const genome::Indicator& node);
  // Standard handles shared by the composite blocks; `timeframe` is a genome code.
  std::string atr_handle(std::string_view timeframe, const genome::Value& period);
  std::string rsi_handle(std::string_view timeframe, const genome::Value& period);
  std::string macd_handle(std::string_view timeframe, int64_t fast, int64_t slow, int64_t sig);
  std::string ma_handle(std::string_view timeframe, const genome::Value& period, std::string_view method);

  // Expression of a block of COMPOSITE at the shift text `sh` (already offset and projected).
  std::string composite(const genome::Indicator& node, std::string_view sh);

  // Declaration lines then "__INIT__" creation lines, two per handle in first-request order.
  const std::vector<std::string>& decls() const noexcept { return decls_; }
  std::size_t handle_count() const noexcept { return handles_.size(); }

 private:
  // An indicator's expression at the shift text `sh` (already projected to its timeframe).
  std::string chart_value(const genome::Indicator& ind, const std::string& sh);
  std::string register_handle(std::string key, std::string_view prefix, std::string_view function,
                              std::string_view tf_code, std::string_view args);

  std::unordered_map<std::string, std::string> handles_;
  std::vector<std::string> decls_;
};

// Price-source code of a block (0 open .. 3 close); refused for a source without one.
int fonte(const genome::Indicator& node);

// ---------------------------------------------------------------------------------------------
// Export-support check.

// Child nodes in walk order.
std::vector<const genome::Node*> children(const genome::Node& node);
// One entry per failing block and reason ("NAME: reason"), in order of first appearance; empty
// when every block can be written.
std::vector<std::string> unsupported(const genome::Genome& genome);
// Translated reason for a block without an emitter.
std::string motivo_sem_emissor(std::string_view bloco);

}  // namespace quarnet::factory::codegen::mql5
