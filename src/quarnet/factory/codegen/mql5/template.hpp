#pragma once
// The expert-advisor template: the code every exported strategy shares, with {name} placeholders
// for what differs. A placeholder is an opening brace, a lower-case letter or underscore, more of
// those or digits, and a closing brace; every other brace is MQL5. The template is put together
// from the files of modelos/ (modelos.hpp) once, at the program's start.
#include <map>
#include <string>
#include <string_view>

namespace quarnet::factory::codegen::mql5 {

extern const std::string_view TEMPLATE;

// The helpers that shape every order to what the broker accepts: prices on the symbol's tick grid,
// stops and targets outside the stops and freeze levels, stop moves skipped (and logged) while the
// broker would refuse them.
std::string funcoes_da_corretora();
// A money stop kept from the fill of a market entry: the lot's room for the deviation where the stop
// sits near the broker's minimum distance, and the stop of a position filled away from its quote
// moved to the amount's distance from its open price, or the position closed at market once its
// loss reaches the amount.
std::string funcoes_do_dinheiro_na_execucao();
// GraficoConfere: the chart's timeframe and symbol against the mined ones, at start.
std::string funcoes_do_grafico();

// The walk that closes every position of this expert advisor on the symbol (the time exits), each
// line indented by `recuo`.
std::string fecha_todas(std::string_view magic_filter, std::string_view recuo);

// Template values: placeholder name -> text.
using Valores = std::map<std::string, std::string, std::less<>>;

// The template with every placeholder replaced by its value in one pass (values are inserted as
// they are, never scanned again). std::out_of_range names a placeholder without a value.
std::string fill_template(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values);

// `valores` completed with the comment placeholders of `tmpl`: each c_<name> it does not give
// becomes the "// " comment of the translation key "mq5.corpo.<name>".
Valores com_comentarios(std::string_view tmpl, Valores valores);

// The template file at `caminho` (modelos.hpp) filled with `valores` and its comment placeholders.
std::string preencher(std::string_view caminho, Valores valores);

}  // namespace quarnet::factory::codegen::mql5
