/*
 * Prepares the peer symbol's default name and the MQL5 code that looks for it. The lookup code
 * comes from one model, filled with quoted lists from the alias, suffix and decoration tables and
 * with translated log texts.
 */
#include "quarnet/factory/codegen/mql5/vizinho.hpp"

#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/factory/data/aliases.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

std::string nome_do_vizinho(std::optional<std::string_view> peer) {
  std::string_view p = peer.value_or("");
  // Without a "__" the cut is npos and substr keeps the whole name; with no peer the result is
  // empty.
  std::size_t cut = p.find("__");
  std::string s = py::strip(sem_controles(p.substr(0, cut)));
  std::string out;
  // A quote or backslash would end or alter the string literal that holds the name.
  for (char c : s)
    if (c != '\\' && c != '"') out += c;
  return out;
}

namespace {

template <class Range, class F>
std::string quoted_items(const Range& items, F pick) {
  std::string out;
  for (const auto& it : items) {
    // Testing out is enough to place the commas: even an empty item has added its two quotes.
    if (!out.empty()) out += ',';
    out += '"';
    out += pick(it);
    out += '"';
  }
  return out;
}

}  // namespace

std::string funcoes_do_vizinho() {
  auto self = [](std::string_view s) { return s; };
  // alias_de and alias_para walk the same table in the same order, so the entry at one index of
  // the first list belongs to the same index of the second.
  return preencher(
      "vizinho.mqh",
      {
          {"alias_de", quoted_items(data::ALIASES, [](const auto& kv) { return kv.first; })},
          {"alias_para", quoted_items(data::ALIASES, [](const auto& kv) { return kv.second; })},
          {"sufixos", quoted_items(SUFIXOS_DE_CORRETORA, self)},
          {"decoracoes", quoted_items(DECORACOES, self)},
          {"print_par", print("mq5.log.par", {{"pedido", "InpPeerSymbol"}, {"escolhido", "g_par"}})},
          {"print_par_sincronizando", print("mq5.log.par_sincronizando", {{"escolhido", "g_par"}})},
          {"print_aguardando_par", print("mq5.log.aguardando_par", {{"pedido", "InpPeerSymbol"}})},
          {"texto_par_ambiguo",
           texto("mq5.log.par_ambiguo", {{"pedido", "InpPeerSymbol"}, {"lista", "g_candidatos"}})},
          {"texto_par_recusa", texto("mq5.log.par_recusa", {{"pedido", "InpPeerSymbol"}})},
      });
}

}  // namespace quarnet::factory::codegen::mql5
