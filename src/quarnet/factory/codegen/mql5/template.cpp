/*
 * Builds MQL5 source text by joining model pieces and filling their {name} placeholders. The main
 * template is assembled once, with its placeholders still open, and exposed through a view; the
 * helper blocks are filled on each call and returned as finished text. Two paths lead to the
 * filler: fill_template takes just the values it is given, while preencher first lets
 * com_comentarios add the translated comments a model asks for. Both rest on one scanner, proximo,
 * which decides what counts as a placeholder and what is plain MQL5.
 */
#include "quarnet/factory/codegen/mql5/template.hpp"

#include <stdexcept>
#include <utility>

#include "quarnet/factory/codegen/mql5/modelos.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

// The bar-time functions: one body, read on the mining clock, each returning one field.
std::string funcoes_de_hora() {
  // MQL5 counts day_of_week from Sunday = 0, and the formula turns that into Monday = 0: Sunday
  // gives (0+6)%7 = 6 and Monday (1+6)%7 = 0.
  static constexpr std::pair<std::string_view, std::string_view> CAMPOS[] = {
      {"TimeHour", "d.hour"}, {"TimeMinute", "d.min"}, {"TimeDow", "(d.day_of_week+6)%7"},
      {"TimeDom", "d.day"},   {"TimeMonth", "d.mon"}};
  std::string out;
  // The model may hold no placeholder besides funcao and campo, since fill_template throws on a
  // name missing from this map.
  for (const auto& [funcao, campo] : CAMPOS)
    out += fill_template(modelo("ea/hora.mqh"), {{"funcao", std::string(funcao)}, {"campo", std::string(campo)}});
  return out;
}

// The template in file order: its own pieces and the shared ones (the bar-time functions, the walk
// that closes every position, the risk and lot lines both entries share). The walk's magic filter
// stays a placeholder of the template.
std::string montar_template() {
  const std::string_view risco_e_lote = modelo("ea/risco_e_lote.mqh");
  std::string t(modelo("ea/inicio.mq5"));
  t += funcoes_de_hora();
  t += modelo("ea/gestao.mq5");
  // The value handed over is itself a placeholder. It survives this fill because inserted values
  // are not scanned again, so whoever fills the assembled template must supply magic_filter.
  t += fecha_todas("{magic_filter}", "         ");
  t += modelo("ea/entrada.mq5");
  // The same text goes in twice, here and before the pending-order piece, so its placeholders
  // occur twice in the template and one value in the map fills both places.
  t += risco_e_lote;
  t += modelo("ea/mercado_e_pendente.mq5");
  t += risco_e_lote;
  t += modelo("ea/ordem_pendente.mq5");
  return t;
}

// Owns the assembled text. TEMPLATE is a view into this string, so it has to be a static that
// lives on after the call; returning a temporary would leave the view dangling.
const std::string& template_montado() {
  static const std::string t = montar_template();
  return t;
}

}  // namespace

// Signals and market readings use the closed bar (SHIFT); execution rules (Friday, session,
// orders) the bar that has just opened. Bar counts since an entry or a pending order go by the
// remembered open time (iBarShift), which keeps counting past the chart's bar limit.
const std::string_view TEMPLATE = template_montado();

std::string fecha_todas(std::string_view magic_filter, std::string_view recuo) {
  return fill_template(modelo("ea/fecha_todas.mqh"),
                       {{"magic_filter", std::string(magic_filter)}, {"recuo", std::string(recuo)}});
}

std::string funcoes_da_corretora() {
  // This calls fill_template directly, so each c_ comment of the model has to be listed here. The
  // log values are MQL5 expressions: nsl, fz and st must be in scope wherever the model places
  // those two statements.
  return fill_template(modelo("corretora.mqh"),
                       {{"c_lado_da_distancia", comentario("mq5.corpo.lado_da_distancia")},
                        {"c_expira_servidor", comentario("mq5.corpo.expira_servidor")},
                       {"c_um_tick", comentario("mq5.corpo.um_tick")},
                       {"c_um_tick_alem", comentario("mq5.corpo.um_tick_alem")},
                       {"c_mover_de_novo", comentario("mq5.corpo.mover_de_novo")},
                       {"c_mover_alvo", comentario("mq5.corpo.mover_alvo")},
                       {"c_mover_longe", comentario("mq5.corpo.mover_longe")},
                       {"log_mover_congelado", print("mq5.log.mover_congelado",
                                                     {{"preco", "DoubleToString(nsl,_Digits)"},
                                                      {"dist", "DoubleToString(fz,_Digits)"}})},
                        {"log_mover_perto", print("mq5.log.mover_perto",
                                                  {{"preco", "DoubleToString(nsl,_Digits)"},
                                                   {"dist", "DoubleToString(MathMax(st,fz),_Digits)"}})}});
}

std::string funcoes_do_dinheiro_na_execucao() {
  const std::string digitos = predefinida("Digits");
  // Wraps an MQL5 price expression so that it prints with the symbol's digits: po becomes
  // DoubleToString(po,_Digits).
  const auto preco = [&](std::string_view v) {
    return "DoubleToString(" + std::string(v) + "," + digitos + ")";
  };
  // Exprs holds views, so these strings own the text that both print calls below read.
  const std::string abertura = preco("po"), stop = preco("sl"), novo = preco("nsl");
  return preencher("portabilidade/dinheiro_na_execucao.mqh",
                   {{"print_dinheiro_movido",
                     print("mq5.log.dinheiro_movido", {{"ticket", "tk"},
                                                       {"abertura", abertura},
                                                       {"perda", "side*(po-sl)*g_ptValPerLot*lots"},
                                                       {"stop", stop},
                                                       {"teto", "teto"},
                                                       {"novo", novo}})},
                    {"print_dinheiro_fechado", print("mq5.log.dinheiro_fechado", {{"ticket", "tk"},
                                                                                  {"abertura", abertura},
                                                                                  {"perda", "perda"},
                                                                                  {"teto", "teto"},
                                                                                  {"novo", novo}})}});
}

std::string funcoes_do_grafico() {
  return preencher("ea/grafico.mqh",
                   {{"print_tf_errado", print("mq5.log.tf_errado", {{"minerado", "nomeTf"}})},
                    {"print_simbolo_recusado",
                     print("mq5.log.simbolo_recusado", {{"simbolo", "_Symbol"}, {"minerado", "simbolo"}})},
                    {"print_simbolo_sufixo",
                     print("mq5.log.simbolo_sufixo", {{"simbolo", "_Symbol"}, {"minerado", "simbolo"}})},
                    {"print_simbolo_aceito",
                     print("mq5.log.simbolo_aceito", {{"simbolo", "_Symbol"}, {"minerado", "simbolo"}})}});
}

namespace {

// A name cannot start with a digit or an upper-case letter, which keeps much ordinary MQL5 from
// looking like a placeholder.
bool head_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return head_char(c) || (c >= '0' && c <= '9'); }

struct Placeholder {
  // npos marks "none found"; fim() has a meaning only when this is a real position.
  std::size_t inicio = std::string_view::npos;  // the opening brace
  std::string_view nome;
  std::size_t fim() const { return inicio + nome.size() + 2; }  // after the closing brace
};

// The first placeholder at or after `desde`; inicio is npos when there is none.
Placeholder proximo(std::string_view tmpl, std::size_t desde) {
  // The bound leaves room for the character after the brace, which the next line reads.
  for (std::size_t i = desde; i + 1 < tmpl.size(); ++i) {
    if (tmpl[i] != '{' || !head_char(tmpl[i + 1])) continue;
    std::size_t j = i + 1;
    while (j < tmpl.size() && name_char(tmpl[j])) ++j;
    // A run not ended by a closing brace is skipped and the search resumes one character on, so
    // {a{b} still yields b. A lone lower-case word between braces in MQL5 code would be taken as a
    // placeholder.
    if (j < tmpl.size() && tmpl[j] == '}') return {i, tmpl.substr(i + 1, j - i - 1)};
  }
  return {};
}

}  // namespace

std::string fill_template(std::string_view tmpl, const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(tmpl.size() * 2);
  std::size_t pos = 0;
  // pos is the end of the last placeholder in tmpl, and the search resumes there, in the template
  // and not in out. That is why braces inside a value are left alone.
  for (Placeholder p = proximo(tmpl, 0); p.inicio != std::string_view::npos; p = proximo(tmpl, pos)) {
    auto it = values.find(p.nome);
    // The check runs one way: a placeholder without a value throws, while a value that no
    // placeholder uses is ignored.
    if (it == values.end()) throw std::out_of_range("template placeholder without a value: " + std::string(p.nome));
    out.append(tmpl.substr(pos, p.inicio - pos));
    out += it->second;
    // For a{bc}d the brace is at 1 and the name has 2 characters, so pos becomes 5, the index of
    // d.
    pos = p.fim();
  }
  out.append(tmpl.substr(pos));
  return out;
}

Valores com_comentarios(std::string_view tmpl, Valores valores) {
  // A value given by the caller wins, and a repeated placeholder is rendered once because the
  // second meeting finds it in the map. Other missing names are left for fill_template to report.
  // The comment is made without an indent, so the later lines of a multi-line text start at column
  // 0.
  for (Placeholder p = proximo(tmpl, 0); p.inicio != std::string_view::npos; p = proximo(tmpl, p.fim()))
    if (p.nome.starts_with("c_") && !valores.count(p.nome))
      valores.emplace(p.nome, comentario("mq5.corpo." + std::string(p.nome.substr(2))));
  return valores;
}

std::string preencher(std::string_view caminho, Valores valores) {
  const std::string_view tmpl = modelo(caminho);
  return fill_template(tmpl, com_comentarios(tmpl, std::move(valores)));
}

}  // namespace quarnet::factory::codegen::mql5
