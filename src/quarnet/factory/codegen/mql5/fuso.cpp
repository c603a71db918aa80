/*
 * Fills the fuso templates with the mined zone's data, translated messages and the numeric
 * constants of the header, and returns each piece as text for the exported expert advisor. The
 * functions keep no state between calls, but their results belong together: the generated code
 * refers across pieces to names such as InpFusoCorretora. Most of the work is turning C++ values
 * into MQL5 literals; the time-zone decisions themselves run later, inside the expert.
 */
#include "quarnet/factory/codegen/mql5/fuso.hpp"

#include <vector>

#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/textwrap.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

// One complete MQL5 statement. The values in `exprs` are MQL5 expressions evaluated when the
// expert runs, not values known at export.
std::string fala(std::string_view chave, Exprs exprs = {}) { return "FalaFuso(" + texto(chave, exprs) + ");"; }

}  // namespace

// Any `grupo` other than 1 is written as 2, and any `esquema` other than ny_close as 0.
std::string bloco_do_fuso(int grupo, std::string_view esquema, bool h1, const std::array<int64_t, 8>& corte,
                          const std::vector<std::string>& servidores, std::string_view empresa) {
  bool com_corte = false;
  std::string tabela;
  for (std::size_t i = 0; i < corte.size(); ++i) {
    // Minutes of a day, so 1439 is the last valid one: 0, 1439, 1440, -5 are written as
    // 0,1439,-1,-1. The position of each entry is kept, and com_corte becomes true as soon as one
    // entry is valid.
    int64_t x = corte[i] >= 0 && corte[i] <= 1439 ? corte[i] : -1;
    com_corte = com_corte || x >= 0;
    if (i) tabela += ',';
    tabela += std::to_string(x);
  }
  std::string nomes;
  for (const auto& s : servidores) {
    if (s.empty()) continue;
    if (!nomes.empty()) nomes += ',';
    // Quoted without escaping, which is why the names must arrive free of quotes and backslashes.
    nomes += "\"" + s + "\"";
  }
  // Keeps the list from being empty in the generated text.
  if (nomes.empty()) nomes = "\"\"";
  return preencher("fuso/bloco.mqh", {
                                         {"grupo", grupo == 1 ? "1" : "2"},
                                         {"esquema", esquema == "ny_close" ? "1" : "0"},
                                         {"h1", h1 ? "true" : "false"},
                                         {"com_corte", com_corte ? "true" : "false"},
                                         {"empresa", std::string(empresa)},
                                         {"fuso_sem", std::to_string(FUSO_SEM)},
                                         {"fuso_nyc", std::to_string(FUSO_NYC)},
                                         {"corte", tabela},
                                         {"servidores", nomes},
                                     });
}

std::string nota_do_fuso(std::string_view chip, const std::vector<std::string>& linhas,
                         std::string_view nota) {
  std::vector<std::string> out = {"//|", "//| " + i18n::t("mq5.fuso.titulo") + ": " + sem_controles(chip)};
  auto add = [&](std::string_view frase) {
    // The width of 88 excludes the four-character prefix, so a wrapped line can reach 92 columns.
    // The title line above is not wrapped.
    for (auto& piece : py::wrap(frase, 88)) out.push_back("//| " + piece);
  };
  for (const auto& l : linhas) add(l);
  add(nota);
  return bloco_de_linhas(out);
}

std::string input_do_fuso() {
  return preencher("fuso/input.mqh", {{"input_fuso", i18n::t("mq5.input.fuso")}});
}

std::string tick_do_fuso() { return preencher("fuso/tick.mqh", {}); }

std::string entrada_do_fuso() { return preencher("fuso/entrada.mqh", {}); }

std::string globais_do_fuso() { return preencher("fuso/globais.mqh", {}); }

// desloc, f and g_fusoAnterior are names of the generated MQL5 code; nothing here checks them, so
// renaming one in a template means changing it here too. The bloqueio entry is a bare text
// expression, whereas the fala entries are whole FalaFuso statements.
std::string funcoes_do_fuso() {
  return preencher(
      "fuso/funcoes.mqh",
      {
          {"corte_barras", std::to_string(CORTE_BARRAS)},
          {"texto_fuso_bloqueio", texto("mq5.log.fuso_bloqueio", {{"dif", "RotuloFuso(-desloc)"}})},
          {"fala_fuso_igual", fala("mq5.log.fuso_igual")},
          {"fala_fuso_deslocado", fala("mq5.log.fuso_deslocado",
                                       {{"dif", "RotuloFuso(-desloc)"}, {"desloc", "RotuloFuso(desloc)"}})},
          {"fala_fuso_invalido", fala("mq5.log.fuso_invalido", {{"valor", "InpFusoCorretora"}})},
          {"fala_fuso_digitado_sem_esquema", fala("mq5.log.fuso_digitado_sem_esquema")},
          {"fala_fuso_mesma_corretora",
           fala("mq5.log.fuso_mesma_corretora", {{"servidor", "AccountInfoString(ACCOUNT_SERVER)"}})},
          {"fala_fuso_sem_como", fala("mq5.log.fuso_sem_como")},
          {"fala_fuso_relogio", fala("mq5.log.fuso_relogio")},
          {"fala_fuso_tester", fala("mq5.log.fuso_tester")},
          {"fala_fuso_pulou",
           fala("mq5.log.fuso_pulou", {{"antes", "RotuloFuso(g_fusoAnterior)"}, {"conta", "RotuloFuso(f)"}})},
          {"fala_fuso_aguardando", fala("mq5.log.fuso_aguardando")},
      });
}

}  // namespace quarnet::factory::codegen::mql5
