#pragma once
// Plain-language phrases of a strategy's rule, in Portuguese ("pt") or English ("en"): numbers,
// indicator values and whole conditions. The words are constants of this module, not entries of
// the translation catalogues.
#include <string>
#include <string_view>

#include "quarnet/factory/genome/exec_modes.hpp"
#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::codegen {

// A number's text: a whole value as its integer digits (2.0 -> "2"), any other value in the %g
// form with six significant digits (1e-05, 1.23457e+06); "inf", "-inf", "nan".
std::string _fmt(double v);
inline std::string _fmt(const genome::Number& v) { return _fmt(v.as_double()); }

// Phrase of a number node ("?" for a node that is not one). py::KeyError for a language other
// than "pt" and "en", a time field or an arithmetic operator outside its table.
std::string _num(const genome::Node& node, std::string_view lang);
// Phrase of an indicator value, with its timeframe and shift.
std::string _indicator(const genome::Indicator& node, std::string_view lang);
// Phrase of a market-structure block, without timeframe and shift.
std::string _estrutura(const genome::Indicator& node, std::string_view lang);

// Whether the rule's phrases name the block (a catalogue name) in the language with words of their
// own; false when a phrase would fall back to the block's code. py::KeyError for a language other
// than "pt" and "en".
bool tem_nome_na_regra(std::string_view bloco, std::string_view lang);

// Phrase of a condition tree: comparisons, NOT/AND/OR, weighted votes and context gates; "?"
// for any other node. py::KeyError for an unknown language or comparison operator;
// py::ValueError for a NOT without operands.
std::string render_condition(const genome::Node& node, std::string_view lang = "pt");
std::string render_condition(const genome::NodePtr& node, std::string_view lang = "pt");

// Stop and target sizes in the unit of the run's modes: "1.5\u00d7ATR", "30 pts", "2%", "$50", "2R".
std::string _sl_label(double v, const genome::StopModeText& mode);
std::string _tp_label(double v, const genome::TargetModeText& mode);

// The rule as one sentence: side, entry condition, stop, target and time exit ("both" adds that
// the other side trades the mirror). py::KeyError for a language other than "pt" and "en".
std::string render_rule(const genome::Genome& genome, std::string_view lang = "pt",
                        const genome::StopModeText& sl_mode = genome::StopMode::Atr,
                        const genome::TargetModeText& tp_mode = genome::TargetMode::Rr);

}  // namespace quarnet::factory::codegen
