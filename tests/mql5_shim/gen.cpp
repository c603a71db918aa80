// Writes the helper functions of an exported expert advisor as one C++ include for the shim test:
// the time-zone constants, globals and functions, every fragment, and the template's bar-time
// functions and VolHour. Rewrites (MQL5 forms C++ lacks), and nothing else:
//   "double a[];" / "datetime t[];"  -> QnArray<double> a; / QnArray<datetime> t;
//   "int &v[]"                        -> "int *v"
//   "QN_FUSO_EMPRESA==\"\""           -> "string(QN_FUSO_EMPRESA)==\"\""
//   a leading "_" and a capital     -> "mql5_" names (as_cpp.hpp: C++ reserves that spelling)
//   PRECO_FN is written before the tagged fragments, and ParLiberado, ContaDisponivel and
//   UmaVezPorBarra, ConfereContrato are declared ahead (C++ needs a declaration before a call).
// The inputs the helpers read are plain globals a test may set; InpEntryOrder starts at 1 (a
// pending order: stops measured from the order's price).
#include <fstream>
#include <iostream>
#include <string>

#include "mql5_shim/as_cpp.hpp"
#include "quarnet/factory/codegen/mql5/contrato.hpp"
#include "quarnet/factory/codegen/mql5/fragments.hpp"
#include "quarnet/factory/codegen/mql5/vizinho.hpp"
#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"

namespace mq = quarnet::factory::codegen::mql5;

namespace {
std::string rewrite(std::string s) {
  using mql5_shim::replace_all;
  s = replace_all(s, "double a[];", "QnArray<double> a;");
  s = replace_all(s, "datetime t[];", "QnArray<datetime> t;");
  return mql5_shim::cpp_names(mql5_shim::common_rewrites(s));
}
}  // namespace

int main(int argc, char** argv) {
  std::string out =
      "string InpFusoCorretora = \"auto\";\nstring InpPeerSymbol = \"US100\";\n"
      "double InpLots = 1.0, InpMaxLot = 100.0, InpSLval = 50.0, InpMaxRiskMoney = 0.0, InpMinLot = 0.01, "
      "InpLotStep = 0.01, InpMinStopPts = 0.0;\n"
      "int InpSizing = 0;\nint InpEntryOrder = 1;\nint InpEntryExpiry = 0;\nint InpDesvioPts = 10;\n"
      "long long InpMagic = 5000001;\nbool InpOutroSimbolo = false;\n"
      "double g_tickSize = 0.01, g_ptValPerLot = 0.0;\ndatetime g_lastBar = 0;\nbool g_refazer = false;\n"
      "bool ParLiberado();\nbool ContaDisponivel();\nbool UmaVezPorBarra(int motivo);\nvoid ConfereContrato();\n";
  out += mq::bloco_da_especificacao(0.01, 100.0, "USD", true, 0.01, 0.01);
  out += mq::globais_da_portabilidade(true);
  out += mq::bloco_do_fuso(2, "ny_close", true, {1380, 1380, 1320, 1320, 0, 0, 1380, 1380}, {"broker-live"},
                           "broker ltd");
  out += mq::globais_do_fuso();
  out += mq::funcoes_do_fuso();
  const std::string_view t = mq::TEMPLATE;
  const std::size_t a = t.find("int TimeHour(int sh)"), b = t.find("{sess_ohlc_fn}");
  out += std::string(t.substr(a, b - a));
  out += mq::CMP_FN;
  out += mq::PRECO_FN;
  for (const auto& row : mq::FRAGMENT_TABLE())
    if (row.text != mq::PRECO_FN) out += row.text;
  out += mq::SESSION_FN;
  out += mq::STOCHRSI_FN;
  out += mq::funcoes_da_portabilidade(true, true);
  out += mq::funcoes_do_vizinho();
  out += mq::funcoes_da_corretora();
  out += mq::funcoes_do_dinheiro_na_execucao();
  out += mq::funcoes_do_grafico();
  out = rewrite(out);
  if (argc > 1) {
    std::ofstream(argv[1]) << out;
  } else {
    std::cout << out;
  }
  return 0;
}
