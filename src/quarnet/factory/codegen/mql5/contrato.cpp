/*
 * Writes the MQL5 text that carries the mined contract and checks it against the broker's. Each
 * block is a template filled by preencher, whose slots receive either a literal fixed at export
 * time or the name of an MQL5 variable that the expert advisor reads at run time. The log
 * statements placed in those slots come from print and texto. The flags dinheiro and par decide
 * which templates and lines are present at all, so the advisor does not test them itself.
 */
#include "quarnet/factory/codegen/mql5/contrato.hpp"

#include <utility>
#include <vector>

#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::codegen::mql5 {

std::string dbl_mql(const genome::Value& v) {
  std::string r = dbl(v);  // shortest round-trip text, refused when not finite
  // Only the mantissa is examined for a point, so the text is split at the exponent first. "1e-05"
  // gives "1" and "e-05", and the point goes between them; "2.5e-07" already has one and is
  // unchanged. Without an exponent find returns npos, substr takes the whole text and exp stays
  // empty.
  std::size_t e = r.find('e');
  std::string mant = r.substr(0, e), exp = e == std::string::npos ? "" : r.substr(e);
  if (mant.find('.') == std::string::npos) mant += ".0";
  return mant + exp;
}

std::string moeda_minerada(std::optional<std::string_view> moeda) {
  // A missing currency is treated as empty text and fails the length test. " usd " becomes "USD",
  // while "US1" passes the length test but is dropped by the letter check. The size is in bytes,
  // and the A-Z range also rejects the bytes of accented letters.
  std::string m = py::upper(py::strip(moeda.value_or("")));
  if (m.size() != 3) return "";
  for (char c : m)
    if (c < 'A' || c > 'Z') return "";
  return m;
}

std::string bloco_da_especificacao(std::optional<double> tick_size, std::optional<double> point_value,
                                   std::string_view moeda, bool hedge, std::optional<double> vol_min,
                                   std::optional<double> vol_passo) {
  // Tick size and point value count only as a pair: with one missing, both slots fall back to the
  // advisor's run-time expressions and conhecida is "false". The test is for presence, not for a
  // non-zero number, so a tick size of 0.0 is still written as a literal.
  const bool spec = tick_size && point_value;
  // The volume grid follows the same pair rule, independently of the contract above. A minimum of
  // 0.01 without a step yields InpMinLot and InpLotStep, never a mix of literal and input.
  const bool grade = vol_min && vol_passo;
  return preencher("portabilidade/contrato.mqh",
                   {
                       {"tick", spec ? dbl_mql(*tick_size) : "g_tickSize"},
                       {"ptval", spec ? dbl_mql(*point_value) : "(g_ptValPerLot/g_escalaMoeda)"},
                       {"conhecida", spec ? "true" : "false"},
                       {"vol_min", grade ? dbl_mql(*vol_min) : "InpMinLot"},
                       {"vol_passo", grade ? dbl_mql(*vol_passo) : "InpLotStep"},
                       {"moeda", std::string(moeda)},
                       {"hedge", hedge ? "true" : "false"},
                   });
}

std::string globais_da_portabilidade(bool par) {
  // The peer globals are appended after the common ones and come from a template of their own, so
  // a strategy without a peer symbol declares none of them.
  return preencher("portabilidade/globais.mqh", {}) + (par ? preencher("portabilidade/globais_par.mqh", {}) : "");
}

std::string funcoes_da_portabilidade(bool dinheiro, bool par) {
  // The argument is the name of the MQL5 variable holding the rejected lot, not a number. The same
  // message can therefore be used where that variable is called v and where it is called alvo.
  const auto pulado = [](std::string_view lote) {
    return print("mq5.log.lote_pulado", {{"lote", lote}, {"vmin", "g_volMin"}, {"vpasso", "g_volStep"}});
  };
  // The output is joined in a fixed order: lot handling first, then the money sizing when asked
  // for, and the account and contract gates last.
  std::string out = preencher(
      "portabilidade/lotes.mqh",
      {
          {"print_falhou", print("mq5.log.falhou", {{"op", "op"},
                                                    {"rc", "trade.ResultRetcode()"},
                                                    {"desc", "trade.ResultRetcodeDescription()"}})},
          {"print_nova_tentativa", print("mq5.log.nova_tentativa", {{"op", "op"}, {"rc", "trade.ResultRetcode()"}})},
          {"print_lote_pulado_v", pulado("v")},
          {"print_lote_pulado_alvo", pulado("alvo")},
          {"print_lote_ajustado", print("mq5.log.lote_ajustado", {{"de", "v"}, {"para", "nv"}})},
          {"print_stop_caro",
           print("mq5.log.stop_caro", {{"custo", "custo"}, {"teto", "InpMaxRiskMoney*g_escalaMoeda"}})},
      });
  // These texts are spliced into MQL5 expressions. Dividing a price distance by ponto logs it in
  // points: with a point of 0.01, a distance of 0.25 shows as 25.
  const std::string simbolo = predefinida("Symbol"), ponto = predefinida("Point");
  if (dinheiro)
    out += preencher(
        "portabilidade/dinheiro.mqh",
        {
            {"print_lote_pulado_alvo", pulado("alvo")},
            {"print_dinheiro_lote", print("mq5.log.dinheiro_lote", {{"distancia", "enviado/" + ponto},
                                                                    {"desvio", "desvio/" + ponto},
                                                                    {"custo", "custo"},
                                                                    {"de", "lots"},
                                                                    {"para", "v"},
                                                                    {"teto", "teto"}})},
            // The skip names the amount, the distance sent and the broker's rule that set it.
            {"print_dinheiro_excede",
             print("mq5.log.dinheiro_excede",
                   {{"teto", "teto"},
                    {"distancia", "enviado/" + ponto},
                    {"desvio", "desvio/" + ponto},
                    {"nivel", "MathMax(SymbolInfoInteger(" + simbolo +
                                  ",SYMBOL_TRADE_STOPS_LEVEL),"
                                  "SymbolInfoInteger(" +
                                  simbolo + ",SYMBOL_TRADE_FREEZE_LEVEL))"},
                    {"spread", "(SymbolInfoDouble(" + simbolo + ",SYMBOL_ASK)-SymbolInfoDouble(" + simbolo +
                                   ",SYMBOL_BID))/" + ponto},
                    {"lote", "menor"},
                    {"custo", "custo"}})},
        });
  // A money stop has one sizing mode, so its warning is a single statement. Otherwise InpSizing is
  // known only at run time and both messages are written under an if/else. That if/else has no
  // braces, so each print text has to be exactly one statement.
  const std::string contrato_avisos =
      dinheiro ? "   " + print("mq5.log.contrato_dinheiro", {{"razao", "razao"}})
               : "   if(InpSizing==0) " + print("mq5.log.contrato_fixo", {{"razao", "razao"}}) +
                     "\n   else " + print("mq5.log.contrato_risco", {{"razao", "razao"}});
  // precisa_do_valor is a condition the advisor evaluates: constant true for a money stop,
  // otherwise true when sizing by risk, when a risk cap is set or when the mined contract is
  // known. entrada_par adds an early return to the entry gate for a peer strategy: while
  // ParLiberado() is false it gives Espera() in state 0 and false in other states. The contract
  // band is written with repr, as 0.5 and 2.0.
  out += preencher(
      "portabilidade/conta.mqh",
      {
          {"print_resumo_tick", print("mq5.log.resumo_tick", {{"simbolo", "_Symbol"},
                                                              {"tick", "g_tickSize"},
                                                              {"tick_min", "QN_TICK_MINERADO"},
                                                              {"valor", "tv"},
                                                              {"valor_min", "QN_PTVAL_MINERADO*QN_TICK_MINERADO"}})},
          {"print_resumo_lote", print("mq5.log.resumo_lote", {{"vmin", "g_volMin"},
                                                              {"vpasso", "g_volStep"},
                                                              {"vmax", "g_volMax"},
                                                              {"mmin", "InpMinLot"},
                                                              {"mpasso", "InpLotStep"},
                                                              {"mmax", "InpMaxLot"}})},
          {"print_resumo_conta",
           print("mq5.log.resumo_conta", {{"modo", "modo"}, {"modo_exp", "modoExp"}, {"moeda", "moeda"}})},
          {"print_spec_desconhecida", print("mq5.log.spec_desconhecida")},
          {"print_moeda_desconhecida", print("mq5.log.moeda_desconhecida", {{"moeda", "moeda"}})},
          {"print_cent", print("mq5.log.cent", {{"moeda", "moeda"}})},
          {"texto_bloqueio_moeda",
           texto("mq5.log.bloqueio_moeda", {{"moeda", "moeda"}, {"moeda_min", "moedaMin"}})},
          {"print_lote_difere", print("mq5.log.lote_difere")},
          {"print_tick_difere", print("mq5.log.tick_difere", {{"tick_min", "QN_TICK_MINERADO"}})},
          {"razao_min", py::repr(FAIXA_DO_CONTRATO.first)},
          {"razao_max", py::repr(FAIXA_DO_CONTRATO.second)},
          {"contrato_avisos", contrato_avisos},
          {"texto_bloqueio_margem", texto("mq5.log.bloqueio_margem", {{"modo", "modo"}, {"modo_exp", "modoExp"}})},
          {"print_aguardando_conta", print("mq5.log.aguardando_conta")},
          {"precisa_do_valor", dinheiro ? "true" : "InpSizing!=0 || InpMaxRiskMoney>0.0 || QN_SPEC_CONHECIDA"},
          {"print_tick_invalido", print("mq5.log.tick_invalido")},
          {"entrada_par", par ? "   if(!ParLiberado()) return (g_estadoPar==0) ? Espera() : false;\n" : ""},
      });
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
