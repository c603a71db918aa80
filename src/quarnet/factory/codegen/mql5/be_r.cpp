/*
 * Rewrites finished expert-advisor source, line by line, so that its break-even works in R instead
 * of ATR. be_modo_r splits the text, finds known template lines by how they begin, and replaces or
 * extends them with lines from filled template files before joining everything again. The searches
 * rely on the exact wording of the advisor template, and an anchor that is not found stops the
 * rewrite with an exception. Since insertions move later lines, positions are looked up again as
 * the work goes down the text.
 */
#include "quarnet/factory/codegen/mql5/be_r.hpp"

#include <stdexcept>
#include <vector>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/modelos.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

std::string_view lstrip(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The lines of the template file at `caminho` filled with `valores` (the last line feed closes
// the last line).
std::vector<std::string> linhas(std::string_view caminho, const Valores& valores = {}) {
  const std::string_view tmpl = modelo(caminho);
  std::string texto = fill_template(tmpl, com_comentarios(tmpl, valores));
  if (texto.ends_with('\n')) texto.pop_back();
  return py::split(texto, '\n');
}

}  // namespace

std::string be_modo_r(std::string_view ea, const genome::Genome& g) {
  // An activation of zero or less becomes 1.0, so the written input is positive.
  const genome::Value ativ = g.be_ativ.as_double() > 0 ? g.be_ativ : genome::Value(1.0);
  std::vector<std::string> lines = py::split(ea, '\n');
  // Returns the first line from `desde` on that starts with the prefix, ignoring leading blanks
  // and tabs.
  auto acha = [&](std::string_view prefix, std::size_t desde = 0) {
    for (std::size_t i = desde; i < lines.size(); ++i)
      if (lstrip(lines[i]).starts_with(prefix)) return i;
    throw py::ValueError(std::string(prefix));
  };
  auto inserir = [&](std::size_t depois_de, const std::vector<std::string>& novas) {
    lines.insert(lines.begin() + static_cast<long>(depois_de) + 1, novas.begin(), novas.end());
  };
  std::size_t i = acha("input double InpBEbufxATR");
  lines[i] = linhas("ea/be_r/folga.mqh", {{"folga", n(g.be_buf)}})[0];
  std::size_t j = acha("input double InpBEActivxATR");
  const std::vector<std::string> ativacao =
      linhas("ea/be_r/ativacao.mqh", {{"ativacao", n(ativ)}, {"degrau", g.be_degrau.truthy() ? "1" : "0"}});
  lines[j] = ativacao[0];
  inserir(j, {ativacao.begin() + 1, ativacao.end()});
  inserir(acha("int      g_beDone"), linhas("ea/be_r/globais.mqh"));
  // Inserting after the line above puts the function just before OnInit.
  inserir(acha("int OnInit()") - 1, linhas("ea/be_r/risco_fn.mqh"));
  std::size_t m = acha("g_posTicket=tk; g_pendTicket=0; g_beDone=0;");
  lines[m] += " g_beK=0;";
  // Searched from the ticket line onward, so an earlier selection of the same ticket is not taken.
  std::size_t p = acha("PositionSelectByTicket(tk);", m);
  std::string_view lead(lines[p].data(), lines[p].size() - lstrip(lines[p]).size());
  // The view of the indent is copied into a string before the insertion can move the lines it
  // points into.
  inserir(p, {std::string(lead) + linhas("ea/be_r/risco_inicial.mqh")[0]});
  std::size_t a = acha("if(InpBEbufxATR>=0.0 && g_beDone==0");
  std::size_t b = acha("{ curSL=be; g_beDone=1; }", a) + 1;
  if (b >= lines.size() || py::strip(lines[b]) != "}")
    throw std::logic_error(b < lines.size() ? lines[b] : std::string());
  const std::vector<std::string> bloco = linhas("ea/be_r/gestao.mqh");
  // Removes from the line above the condition to the closing brace just checked, both included.
  lines.erase(lines.begin() + static_cast<long>(a) - 1, lines.begin() + static_cast<long>(b) + 1);
  lines.insert(lines.begin() + static_cast<long>(a) - 1, bloco.begin(), bloco.end());
  std::string out;
  for (std::size_t q = 0; q < lines.size(); ++q) {
    if (q) out += '\n';
    out += lines[q];
  }
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
