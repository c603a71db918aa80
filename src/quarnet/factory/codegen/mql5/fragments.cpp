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
  // The template holds one body, and the four texts make it two MQL5 functions. They differ in
  // return type, in name, in the value that stands for no pivot (EMPTY_VALUE for a price, -1 for a
  // position) and in the variable given back, so a change to the search itself reaches both.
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

// Returned by reference to a function-local static: FRAGMENT_TABLE keeps only a string_view of
// this text, which would dangle if the string were built anew and returned by value.
const std::string& swing() {
  static const std::string t =
      fill_template(modelo("fragmentos/swing.mqh"), {{"pivo", pivo("double", "SwingPivot", "EMPTY_VALUE", "v")}});
  return t;
}

// Carries its own copy of the pivot search under the name SwingPivotPos, so it can stand in one
// export beside the SWING text, which defines SwingPivot. The text has to outlive the table's view
// of it, hence the static.
const std::string& estrutura_l2() {
  static const std::string t =
      fill_template(modelo("fragmentos/estrutura_l2.mqh"), {{"pivo", pivo("int", "SwingPivotPos", "-1", "c")}});
  return t;
}

// The high and low helpers come from one template, with iHigh paired with MathMax and iLow with
// MathMin; swapping one half of a pair would give a wrong extreme without any error here.
const std::string& session() {
  static const std::string t =
      fill_template(modelo("fragmentos/session.mqh"), {{"sess_high", sessao_extremo("SessHigh", "hi", "iHigh", "MathMax")},
                                                       {"sess_low", sessao_extremo("SessLow", "lo", "iLow", "MathMin")}});
  return t;
}

}  // namespace

const std::string_view CMP_FN = modelo("fragmentos/cmp.mqh");
// Named because FRAGMENT_TABLE reads it as well. The table copies this view when it is first
// called, so that first call has to come after the constants of this file are initialised.
const std::string_view PRECO_FN = modelo("fragmentos/preco.mqh");
const std::string_view STOCHRSI_FN = modelo("fragmentos/stochrsi.mqh");
// A view into the static string inside session(), which is not changed after it is built.
const std::string_view SESSION_FN = session();

// A row's tags name the calls that need its text, which may be defined in another row: PRECO is
// listed under Hurst(, Crsi( and HmaQN( because those helpers depend on it. One call can therefore
// take several rows. For example, Bos( takes SWING, EVENTOS and ESTRUTURA_L2, while Sweep( takes
// SWING and SWEEP. A new helper that relies on an existing fragment must add its tag to that
// fragment's row too.
const std::vector<FragmentRow>& FRAGMENT_TABLE() {
  static const std::vector<FragmentRow> rows = {
      {"TFSHIFT", {"TFShift("}, modelo("fragmentos/tfshift.mqh")},
      {"ROC", {"RocQN("}, modelo("fragmentos/roc.mqh")},
      {"MACD_SIG", {"MacdSig("}, modelo("fragmentos/macd_sig.mqh")},
      {"STOCH", {"StochK("}, modelo("fragmentos/stoch.mqh")},
      {"RVI", {"RviQN("}, modelo("fragmentos/rvi.mqh")},
      {"FORCE", {"ForceQN("}, modelo("fragmentos/force.mqh")},
      {"VORTEX", {"Vortex("}, modelo("fragmentos/vortex.mqh")},
      {"HMA", {"HmaQN("}, modelo("fragmentos/hma.mqh")},
      {"AROON", {"Aroon("}, modelo("fragmentos/aroon.mqh")},
      {"VOLREG", {"VolRegime("}, modelo("fragmentos/volreg.mqh")},
      {"ULTOSC", {"UltOsc("}, modelo("fragmentos/ultosc.mqh")},
      {"PPO", {"PpoQN(", "PpoSig("}, modelo("fragmentos/ppo.mqh")},
      {"PRECO", {"Hurst(", "Crsi(", "HmaQN("}, PRECO_FN},
      {"SUPERTREND", {"SuperT("}, modelo("fragmentos/supertrend.mqh")},
      {"HEIKEN", {"Heiken("}, modelo("fragmentos/heiken.mqh")},
      {"HURST", {"Hurst("}, modelo("fragmentos/hurst.mqh")},
      {"CRSI", {"Crsi("}, modelo("fragmentos/crsi.mqh")},
      {"CMF", {"Cmf("}, modelo("fragmentos/cmf.mqh")},
      {"VWAP", {"Vwap("}, modelo("fragmentos/vwap.mqh")},
      {"SWING",
       {"SwingPivot(", "BreakClose(", "FalseBreak(", "Reclaim(", "Retest(", "DistAtr(", "Iguais(", "Estado(", "Bos(",
        "Choch(", "Neckline(", "Sweep("},
       swing()},
      {"EVENTOS",
       {"BreakClose(", "FalseBreak(", "Reclaim(", "Retest(", "Iguais(", "Estado(", "Bos(", "Choch(", "Neckline("},
       modelo("fragmentos/eventos.mqh")},
      {"ESTRUTURA_L2", {"Iguais(", "Estado(", "Bos(", "Choch(", "Neckline("}, estrutura_l2()},
      {"DISTATR", {"DistAtr("}, modelo("fragmentos/distatr.mqh")},
      {"RANGE", {"RangeAmp("}, modelo("fragmentos/range.mqh")},
      {"INSIDE", {"InsideCount("}, modelo("fragmentos/inside.mqh")},
      {"ABSORB", {"AbsorbCount("}, modelo("fragmentos/absorb.mqh")},
      {"SESSAO", {"SessionExt("}, modelo("fragmentos/sessao.mqh")},
      {"SWEEP", {"Sweep("}, modelo("fragmentos/sweep.mqh")},
      {"PEER", {"PeerClose(", "PeerRS(", "PeerRatio("}, modelo("fragmentos/peer.mqh")},
      {"RATIO", {"PeerRatio("}, modelo("fragmentos/ratio.mqh")},
  };
  return rows;
}

namespace {
// Plain substring search. The opening parenthesis in each tag keeps a longer name that merely
// starts the same from matching, but a name that ends with the tag's text does match, so new
// helper names should not end in an existing one.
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
    // The line keeps its line feed, so dropping a comment removes the whole line and leaves no
    // blank one behind. A last line without a line feed runs to the end of the text.
    fim = fim == std::string_view::npos ? text.size() : fim + 1;
    const std::string_view linha = text.substr(pos, fim - pos);
    const std::size_t c = linha.find_first_not_of(" \t");
    // The npos test must come first, since substr would throw on that position. Blank lines stay,
    // and so does a comment that follows code: "  // a\nint b; // c\n" becomes "int b; // c\n".
    if (c == std::string_view::npos || linha.substr(c, 2) != "//") out.append(linha);
    pos = fim;
  }
  return out;
}

// Only `blob` is searched, not the fragments already added, so a dependency between helpers is met
// through the tags alone. A row enters once however many of its tags occur, and an empty blob
// gives CMP_FN by itself.
std::string select_fragments(std::string_view blob) {
  std::string out(CMP_FN);
  for (const auto& row : FRAGMENT_TABLE())
    if (takes(row, blob)) out += row.text;
  return out;
}

// Uses the same test and order as select_fragments, so the two agree; CMP_FN has no row and is not
// named.
std::vector<std::string_view> selected_fragment_names(std::string_view blob) {
  std::vector<std::string_view> out;
  for (const auto& row : FRAGMENT_TABLE())
    if (takes(row, blob)) out.push_back(row.name);
  return out;
}

}  // namespace quarnet::factory::codegen::mql5
