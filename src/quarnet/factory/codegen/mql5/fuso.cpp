#include "quarnet/factory/codegen/mql5/fuso.hpp"

#include <algorithm>
#include <vector>

#include "quarnet/factory/codegen/mql5/modelos.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/textwrap.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

std::string fala(std::string_view chave, Exprs exprs = {}) { return "FalaFuso(" + texto(chave, exprs) + ");"; }

std::string global_line(std::string_view type, std::string_view decl, std::string_view chave) {
  std::string out(type);
  out.resize(std::max<std::size_t>(out.size() + 1, 9), ' ');
  std::string d(decl);
  if (d.size() < 26) d.resize(26, ' ');
  else d += "   ";
  return out + d + comentario(chave);
}

}  // namespace

std::string bloco_do_fuso(int grupo, std::string_view esquema, bool h1, const std::array<int64_t, 8>& corte,
                          const std::vector<std::string>& servidores, std::string_view empresa) {
  auto define = [](std::string_view name, const std::string& value, std::string_view chave) {
    std::string line = "#define " + std::string(name);
    line.resize(std::max<std::size_t>(line.size(), 8 + 18), ' ');
    return line + value + "   " + comentario(chave);
  };
  bool com_corte = false;
  std::string tabela;
  for (std::size_t i = 0; i < corte.size(); ++i) {
    int64_t x = corte[i] >= 0 && corte[i] <= 1439 ? corte[i] : -1;
    com_corte = com_corte || x >= 0;
    if (i) tabela += ',';
    tabela += std::to_string(x);
  }
  std::string nomes;
  for (const auto& s : servidores) {
    if (s.empty()) continue;
    if (!nomes.empty()) nomes += ',';
    nomes += "\"" + s + "\"";
  }
  if (nomes.empty()) nomes = "\"\"";
  return bloco_de_linhas({
      comentario("mq5.corpo.fuso_minerado"),
      define("QN_FUSO_GRUPO", grupo == 1 ? "1" : "2", "mq5.corpo.fuso_grupo"),
      define("QN_FUSO_ESQUEMA", esquema == "ny_close" ? "1" : "0", "mq5.corpo.fuso_esquema"),
      define("QN_FUSO_H1", h1 ? "true" : "false", "mq5.corpo.fuso_h1"),
      define("QN_FUSO_COM_CORTE", com_corte ? "true" : "false", "mq5.corpo.fuso_com_corte"),
      define("QN_FUSO_EMPRESA", "\"" + std::string(empresa) + "\"", "mq5.corpo.fuso_empresa"),
      define("QN_FUSO_SEM", std::to_string(FUSO_SEM), "mq5.corpo.fuso_sem"),
      define("QN_FUSO_NYC", std::to_string(FUSO_NYC), "mq5.corpo.fuso_nyc"),
      "int    QN_CORTE[8] = {" + tabela + "};   " + comentario("mq5.corpo.qn_corte"),
      "string QN_FUSO_SERVIDORES[] = {" + nomes + "};   " + comentario("mq5.corpo.fuso_servidores"),
  });
}

std::string nota_do_fuso(std::string_view chip, const std::vector<std::string>& linhas, std::string_view nota) {
  std::vector<std::string> out = {"//|", "//| " + i18n::t("mq5.fuso.titulo") + ": " + sem_controles(chip)};
  auto add = [&](std::string_view frase) {
    for (auto& piece : py::wrap(frase, 88)) out.push_back("//| " + piece);
  };
  for (const auto& l : linhas) add(l);
  add(nota);
  return bloco_de_linhas(out);
}

std::string input_do_fuso() {
  return "input string InpFusoCorretora = \"auto\";   // " + i18n::t("mq5.input.fuso") + "\n";
}

std::string tick_do_fuso() { return "   ConfereFuso();   " + comentario("mq5.corpo.fuso_tick") + "\n"; }

std::string entrada_do_fuso() {
  return "         g_entryDesloc = DeslocEm(iTime(_Symbol,PERIOD_CURRENT,SHIFT));   " +
         comentario("mq5.corpo.fuso_entrada_desloc") + "\n";
}

std::string globais_do_fuso() {
  return bloco_de_linhas({
      global_line("int", "g_fusoDesloc = 0;", "mq5.corpo.g_fusodesloc"),
      global_line("int", "g_fusoDeslocAntes = 0;", "mq5.corpo.g_fusodeslocantes"),
      global_line("datetime", "g_fusoTroca = 0;", "mq5.corpo.g_fusotroca"),
      global_line("int", "g_entryDesloc = 0;", "mq5.corpo.g_entrydesloc"),
      global_line("bool", "g_fusoBloqueia = false;", "mq5.corpo.g_fusobloqueia"),
      global_line("int", "g_fusoDia = -1;", "mq5.corpo.g_fusodia"),
      global_line("datetime", "g_fusoTentado = 0;", "mq5.corpo.g_fusotentado"),
      global_line("int", "g_fusoAnterior = QN_FUSO_SEM;", "mq5.corpo.g_fusoanterior"),
      global_line("string", "g_fusoAviso = \"\";", "mq5.corpo.g_fusoaviso"),
      global_line("string", "g_fusoLog = \"\";", "mq5.corpo.g_fusolog"),
  });
}

std::string funcoes_do_fuso() {
  const std::string_view tmpl = modelo("fuso.mqh");
  return fill_template(
      tmpl, com_comentarios(
                tmpl, {
                          {"corte_barras", std::to_string(CORTE_BARRAS)},
                          {"texto_fuso_bloqueio", texto("mq5.log.fuso_bloqueio", {{"dif", "RotuloFuso(-desloc)"}})},
                          {"fala_fuso_igual", fala("mq5.log.fuso_igual")},
                          {"fala_fuso_deslocado", fala("mq5.log.fuso_deslocado", {{"dif", "RotuloFuso(-desloc)"},
                                                                                  {"desloc", "RotuloFuso(desloc)"}})},
                          {"fala_fuso_invalido", fala("mq5.log.fuso_invalido", {{"valor", "InpFusoCorretora"}})},
                          {"fala_fuso_digitado_sem_esquema", fala("mq5.log.fuso_digitado_sem_esquema")},
                          {"fala_fuso_mesma_corretora",
                           fala("mq5.log.fuso_mesma_corretora", {{"servidor", "AccountInfoString(ACCOUNT_SERVER)"}})},
                          {"fala_fuso_sem_como", fala("mq5.log.fuso_sem_como")},
                          {"fala_fuso_relogio", fala("mq5.log.fuso_relogio")},
                          {"fala_fuso_tester", fala("mq5.log.fuso_tester")},
                          {"fala_fuso_pulou", fala("mq5.log.fuso_pulou", {{"antes", "RotuloFuso(g_fusoAnterior)"},
                                                                          {"conta", "RotuloFuso(f)"}})},
                          {"fala_fuso_aguardando", fala("mq5.log.fuso_aguardando")},
                      }));
}

}  // namespace quarnet::factory::codegen::mql5
