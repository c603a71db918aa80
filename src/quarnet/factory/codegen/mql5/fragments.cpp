// The MQL5 helper functions, whose texts are the files of modelos/fragmentos. Each reproduces the
// backtest engine's formula, warm-up and missing-data rule from the terminal's own series: where
// the engine has no value (NaN) the helper answers EMPTY_VALUE, which the guarded comparisons read
// as a false condition.
#include "quarnet/factory/codegen/mql5/fragments.hpp"

#include "quarnet/factory/codegen/mql5/modelos.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"

namespace quarnet::factory::codegen::mql5 {

namespace {

// The confirmed-pivot search, written once: by price (SwingPivot) and by position (SwingPivotPos).
std::string pivo(std::string_view tipo, std::string_view funcao, std::string_view ausente, std::string_view achado) {
  return fill_template(modelo("fragmentos/pivo.mqh"), {{"tipo", std::string(tipo)},
                                                       {"funcao", std::string(funcao)},
                                                       {"ausente", std::string(ausente)},
                                                       {"achado", std::string(achado)}});
}

// One day's extreme up to a bar (SessHigh, SessLow), written once.
std::string sessao_extremo(std::string_view funcao, std::string_view v, std::string_view serie,
                           std::string_view extremo) {
  return fill_template(modelo("fragmentos/sessao_extremo.mqh"), {{"funcao", std::string(funcao)},
                                                                 {"v", std::string(v)},
                                                                 {"serie", std::string(serie)},
                                                                 {"extremo", std::string(extremo)}});
}

const std::string& swing() {
  static const std::string t =
      fill_template(modelo("fragmentos/swing.mqh"), {{"pivo", pivo("double", "SwingPivot", "EMPTY_VALUE", "v")}});
  return t;
}

const std::string& estrutura_l2() {
  static const std::string t =
      fill_template(modelo("fragmentos/estrutura_l2.mqh"), {{"pivo", pivo("int", "SwingPivotPos", "-1", "c")}});
  return t;
}

const std::string& session() {
  static const std::string t =
      fill_template(modelo("fragmentos/session.mqh"), {{"sess_high", sessao_extremo("SessHigh", "hi", "iHigh", "MathMax")},
                                                       {"sess_low", sessao_extremo("SessLow", "lo", "iLow", "MathMin")}});
  return t;
}

}  // namespace

const std::string_view CMP_FN = modelo("fragmentos/cmp.mqh");
const std::string_view TFSHIFT_FN = modelo("fragmentos/tfshift.mqh");
const std::string_view ROC_FN = modelo("fragmentos/roc.mqh");
const std::string_view MACD_SIG_FN = modelo("fragmentos/macd_sig.mqh");
const std::string_view PRECO_FN = modelo("fragmentos/preco.mqh");
const std::string_view SWING_FN = swing();
const std::string_view EVENTOS_FN = modelo("fragmentos/eventos.mqh");
const std::string_view ESTRUTURA_L2_FN = estrutura_l2();
const std::string_view SWEEP_FN = modelo("fragmentos/sweep.mqh");
const std::string_view DISTATR_FN = modelo("fragmentos/distatr.mqh");
const std::string_view RANGE_FN = modelo("fragmentos/range.mqh");
const std::string_view INSIDE_FN = modelo("fragmentos/inside.mqh");
const std::string_view ABSORB_FN = modelo("fragmentos/absorb.mqh");
const std::string_view SESSAO_FN = modelo("fragmentos/sessao.mqh");
const std::string_view VORTEX_FN = modelo("fragmentos/vortex.mqh");
const std::string_view HMA_FN = modelo("fragmentos/hma.mqh");
const std::string_view AROON_FN = modelo("fragmentos/aroon.mqh");
const std::string_view VOLREG_FN = modelo("fragmentos/volreg.mqh");
const std::string_view ULTOSC_FN = modelo("fragmentos/ultosc.mqh");
const std::string_view PPO_FN = modelo("fragmentos/ppo.mqh");
const std::string_view SUPERTREND_FN = modelo("fragmentos/supertrend.mqh");
const std::string_view HEIKEN_FN = modelo("fragmentos/heiken.mqh");
const std::string_view HURST_FN = modelo("fragmentos/hurst.mqh");
const std::string_view CRSI_FN = modelo("fragmentos/crsi.mqh");
const std::string_view CMF_FN = modelo("fragmentos/cmf.mqh");
const std::string_view VWAP_FN = modelo("fragmentos/vwap.mqh");
const std::string_view STOCH_FN = modelo("fragmentos/stoch.mqh");
const std::string_view RVI_FN = modelo("fragmentos/rvi.mqh");
const std::string_view FORCE_FN = modelo("fragmentos/force.mqh");
const std::string_view STOCHRSI_FN = modelo("fragmentos/stochrsi.mqh");
const std::string_view SESSION_FN = session();
const std::string_view PEER_FN = modelo("fragmentos/peer.mqh");
const std::string_view RATIO_FN = modelo("fragmentos/ratio.mqh");

const std::vector<FragmentRow>& FRAGMENT_TABLE() {
  static const std::vector<FragmentRow> rows = {
      {"TFSHIFT", {"TFShift("}, TFSHIFT_FN},
      {"ROC", {"RocQN("}, ROC_FN},
      {"MACD_SIG", {"MacdSig("}, MACD_SIG_FN},
      {"STOCH", {"StochK("}, STOCH_FN},
      {"RVI", {"RviQN("}, RVI_FN},
      {"FORCE", {"ForceQN("}, FORCE_FN},
      {"VORTEX", {"Vortex("}, VORTEX_FN},
      {"HMA", {"HmaQN("}, HMA_FN},
      {"AROON", {"Aroon("}, AROON_FN},
      {"VOLREG", {"VolRegime("}, VOLREG_FN},
      {"ULTOSC", {"UltOsc("}, ULTOSC_FN},
      {"PPO", {"PpoQN(", "PpoSig("}, PPO_FN},
      {"PRECO", {"Hurst(", "Crsi(", "HmaQN("}, PRECO_FN},
      {"SUPERTREND", {"SuperT("}, SUPERTREND_FN},
      {"HEIKEN", {"Heiken("}, HEIKEN_FN},
      {"HURST", {"Hurst("}, HURST_FN},
      {"CRSI", {"Crsi("}, CRSI_FN},
      {"CMF", {"Cmf("}, CMF_FN},
      {"VWAP", {"Vwap("}, VWAP_FN},
      {"SWING",
       {"SwingPivot(", "BreakClose(", "FalseBreak(", "Reclaim(", "Retest(", "DistAtr(", "Iguais(", "Estado(", "Bos(",
        "Choch(", "Neckline(", "Sweep("},
       SWING_FN},
      {"EVENTOS",
       {"BreakClose(", "FalseBreak(", "Reclaim(", "Retest(", "Iguais(", "Estado(", "Bos(", "Choch(", "Neckline("},
       EVENTOS_FN},
      {"ESTRUTURA_L2", {"Iguais(", "Estado(", "Bos(", "Choch(", "Neckline("}, ESTRUTURA_L2_FN},
      {"DISTATR", {"DistAtr("}, DISTATR_FN},
      {"RANGE", {"RangeAmp("}, RANGE_FN},
      {"INSIDE", {"InsideCount("}, INSIDE_FN},
      {"ABSORB", {"AbsorbCount("}, ABSORB_FN},
      {"SESSAO", {"SessionExt("}, SESSAO_FN},
      {"SWEEP", {"Sweep("}, SWEEP_FN},
      {"PEER", {"PeerClose(", "PeerRS(", "PeerRatio("}, PEER_FN},
      {"RATIO", {"PeerRatio("}, RATIO_FN},
  };
  return rows;
}

namespace {
bool takes(const FragmentRow& row, std::string_view blob) {
  for (auto tag : row.tags)
    if (blob.find(tag) != std::string_view::npos) return true;
  return false;
}
}  // namespace

std::string sem_linhas_de_comentario(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t fim = text.find('\n', pos);
    fim = fim == std::string_view::npos ? text.size() : fim + 1;
    const std::string_view linha = text.substr(pos, fim - pos);
    const std::size_t c = linha.find_first_not_of(" \t");
    if (c == std::string_view::npos || linha.substr(c, 2) != "//") out.append(linha);
    pos = fim;
  }
  return out;
}

std::string select_fragments(std::string_view blob) {
  std::string out(CMP_FN);
  for (const auto& row : FRAGMENT_TABLE())
    if (takes(row, blob)) out += row.text;
  return out;
}

std::vector<std::string_view> selected_fragment_names(std::string_view blob) {
  std::vector<std::string_view> out;
  for (const auto& row : FRAGMENT_TABLE())
    if (takes(row, blob)) out.push_back(row.name);
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
