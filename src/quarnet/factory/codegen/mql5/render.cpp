#include "quarnet/factory/codegen/mql5/render.hpp"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "quarnet/factory/codegen/mql5/be_r.hpp"
#include "quarnet/factory/codegen/mql5/contexto.hpp"
#include "quarnet/factory/codegen/mql5/contrato.hpp"
#include "quarnet/factory/codegen/mql5/fragments.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/factory/codegen/mql5/grade.hpp"
#include "quarnet/factory/codegen/mql5/modelos.hpp"
#include "quarnet/factory/codegen/mql5/template.hpp"
#include "quarnet/factory/codegen/mql5/textos.hpp"
#include "quarnet/factory/codegen/mql5/vizinho.hpp"
#include "quarnet/factory/codegen/uses.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/factory/data/fuso.hpp"

namespace quarnet::factory::codegen::mql5 {

using genome::Value;

std::string edge(Emitter& em, const genome::NodePtr& node) {
  std::string now = em.cond(node, "SHIFT");
  std::string before = em.cond(node, "SHIFT+1");
  return "((" + now + ") && !(" + before + "))";
}

namespace {

// The advisor's stop distance in each stop mode ("" for a mode it cannot express).
std::string_view stop_expr(genome::StopMode mode) {
  switch (mode) {
    case genome::StopMode::Atr:
      return "InpSLval*atr";
    case genome::StopMode::Pct:
      return "p*InpSLval/100.0";
    case genome::StopMode::Pips:
      return "InpSLval*QN_TICK_MINERADO";
    case genome::StopMode::Money:
      return "InpSLval/(PtValDinheiro()*InpLots)";
    case genome::StopMode::Other:
      break;
  }
  return {};
}

// The advisor's target distance in each target mode ("" for a mode it cannot express).
std::string_view target_expr(genome::TargetMode mode) {
  switch (mode) {
    case genome::TargetMode::Rr:
      return "InpTPval*risk";
    case genome::TargetMode::Atr:
      return "InpTPval*atr";
    case genome::TargetMode::Pct:
      return "p*InpTPval/100.0";
    case genome::TargetMode::Pips:
      return "InpTPval*QN_TICK_MINERADO";
    case genome::TargetMode::Other:
      break;
  }
  return {};
}

// The advisor's InpSizing: 0 a fixed lot, 1 a share of the capital, 2 a sum of money.
std::string_view sizing_input(genome::Sizing sizing) {
  switch (sizing) {
    case genome::Sizing::Risk:
      return "1";
    case genome::Sizing::RiskMoney:
      return "2";
    case genome::Sizing::Fixed:
    case genome::Sizing::Other:
      break;
  }
  return "0";
}

std::string text_of(const Value& v) { return v.is_null() ? std::string() : v.str(); }

// The terminal's name of the mined symbol: its text without control characters, and of an asset
// id ("EURUSD__BROKER") the symbol part.
std::string simbolo_do_grafico(const std::string& origem) {
  std::string s = py::strip(sem_controles(origem));
  if (const auto p = s.find("__"); p != std::string::npos) s.resize(p);
  return s;
}

// The MQL5 period constant of a timeframe name ("H1" -> "PERIOD_H1"); "" for a name the terminal
// does not have.
std::string periodo_do_grafico(const std::string& tf) {
  static constexpr std::string_view NOMES[] = {"M1",  "M2",  "M3",  "M4",  "M5", "M6", "M10",
                                               "M12", "M15", "M20", "M30", "H1", "H2", "H3",
                                               "H4",  "H6",  "H8",  "H12", "D1", "W1", "MN1"};
  for (auto n : NOMES)
    if (tf == n) return "PERIOD_" + tf;
  return "";
}

// float() of a setting, NaN when it does not convert.
double number_or_nan(const py::Json& v) { return py::float_of_value(v).value_or(std::nan("")); }

template <class Range>
std::string juntar(const Range& linhas) {
  std::string out;
  for (const auto& l : linhas) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// One export: the checks, then the strategy's expressions, the indicator handles, the optional
// blocks and the helper functions, each a step that fills its template values.
class Montagem {
 public:
  Montagem(const genome::Genome& g, const ExportArgs& a, const ContextoDaExportacao& ctx)
      : g_(g), a_(a), ctx_(ctx) {}

  std::string texto() {
    recusar_o_que_nao_se_exporta();
    ler_as_regras();
    declarar_os_handles();
    montar_a_sessao();
    montar_as_saidas_de_tempo();
    montar_o_vizinho();
    montar_a_ideia_base();
    montar_as_conferencias();
    preencher_contrato_e_fuso();
    preencher_as_entradas();
    for (auto& [k, text] : comentarios_do_template()) v_.emplace(k, std::move(text));
    std::string out = fill_template(TEMPLATE, v_);
    if (be_em_r()) out = be_modo_r(out, g_);
    return out;
  }

 private:
  // The helpers' texts as the export's language allows: their notes are Portuguese.
  static std::string na_lingua(std::string_view fragmentos) {
    return i18n::idioma_atual() == "pt" ? std::string(fragmentos) : sem_linhas_de_comentario(fragmentos);
  }

  // The refusals, in order: blocks without a faithful emitter, a pair block without a peer, an
  // invalid mined contract, an unknown stop, target or platform.
  void recusar_o_que_nao_se_exporta() {
    if (auto faltas = unsupported(g_); !faltas.empty()) {
      std::string blocos;
      for (const auto& f : faltas) blocos += (blocos.empty() ? "" : "; ") + f;
      recusar("erro.export.sem_fidelidade", {{"blocos", blocos}});
    }
    par_ = usa_bloco_relacional(g_);
    vizinho_ = nome_do_vizinho(a_.peer_symbol.is_null() ? std::nullopt
                                                        : std::optional<std::string>(text_of(a_.peer_symbol)));
    if (par_ && vizinho_.empty()) recusar("erro.export.sem_vizinho");
    if (!a_.tick_size.is_null() && !a_.point_value.is_null()) {
      double t = number_or_nan(a_.tick_size), v = number_or_nan(a_.point_value);
      if (std::isnan(t) || std::isnan(v)) t = v = std::nan("");
      if (!(std::isfinite(t) && t > 0 && std::isfinite(v) && v > 0))
        recusar("erro.export.spec_minerada", {{"tick", py::repr(t)}, {"valor", py::repr(v)}});
      tick_ = t;
      ptval_ = v;
    }
    for (auto m : genome::SL_MODES) i18n::t("mq5.input.sl." + std::string(m));
    for (auto m : genome::TP_MODES) i18n::t("mq5.input.tp." + std::string(m));
    if (stop_expr(a_.sl_mode).empty()) recusar("erro.export.sl_mode", {{"modo", a_.sl_mode.str()}});
    dinheiro_ = a_.sl_mode == genome::StopMode::Money;
    if (target_expr(a_.tp_mode).empty()) recusar("erro.export.tp_mode", {{"modo", a_.tp_mode.str()}});
    if (a_.platform != "mt5_hedge" && a_.platform != "mt5_netting")
      recusar("erro.export.plataforma", {{"plataforma", a_.platform}});
    netting_ = a_.platform == "mt5_netting";
    magic_filter_ = netting_ ? "" : " &&\n         PositionGetInteger(POSITION_MAGIC)==InpMagic";
  }

  // Entry, exit, anchor and range, all on one emitter; the short side mirrors the long one.
  void ler_as_regras() {
    std::string long_expr = "false", short_expr = "false";
    const std::string dir = g_.direction.is_text() ? g_.direction.text() : "";
    if (dir == "both") {
      long_expr = edge(em_, g_.entry);
      short_expr = edge(em_, genome::mirror(g_.entry));
    } else if (dir == "long") {
      long_expr = edge(em_, g_.entry);
    } else {
      short_expr = edge(em_, g_.entry);
    }
    std::string anchor_long = "iClose(_Symbol,PERIOD_CURRENT,SHIFT)", anchor_short = anchor_long;
    if (g_.entry_anchor) {
      anchor_long = em_.value(g_.entry_anchor);
      anchor_short = dir == "both" ? em_.value(genome::mirror_anchor(g_.entry_anchor)) : anchor_long;
    }
    const std::string range = g_.entry_range ? em_.value(g_.entry_range) : "atr";
    std::string exit_long = "false", exit_short = "false";
    if (g_.exit_rule) {
      if (dir == "both") {
        exit_long = em_.cond(g_.exit_rule);
        exit_short = em_.cond(genome::mirror(g_.exit_rule));
      } else if (dir == "long") {
        exit_long = em_.cond(g_.exit_rule);
      } else {
        exit_short = em_.cond(g_.exit_rule);
      }
    }
    const std::string blob = long_expr + short_expr + anchor_long + anchor_short + range + exit_long + exit_short;
    v_["parity_fns"] = na_lingua(select_fragments(blob));
    v_["long_expr"] = long_expr;
    v_["short_expr"] = short_expr;
    v_["exit_long_expr"] = exit_long;
    v_["exit_short_expr"] = exit_short;
    v_["anchor_long_expr"] = anchor_long;
    v_["anchor_short_expr"] = anchor_short;
    v_["range_expr"] = range;
  }

  // Declarations and creations of the handles the expressions read; a handle the terminal refused
  // stops the start with its reason, and every handle is released.
  void declarar_os_handles() {
    std::vector<std::string> decls, init, check, release;
    std::vector<std::string> handles = {"h_atr"};
    for (const auto& line : em_.decls()) {
      if (line.starts_with("__INIT__")) {
        std::string s = line;
        for (std::size_t p; (p = s.find("__INIT__")) != std::string::npos;) s.erase(p, 8);
        handles.push_back(s.substr(0, s.find('=')));
        init.push_back("   " + s);
      } else {
        decls.push_back(line);
      }
    }
    for (const auto& h : handles) {
      check.push_back(preencher(
          "ea/handle.mqh",
          {{"handle", h},
           {"print_handle_invalido",
            print("mq5.log.handle_invalido", {{"nome", literal_mql(h)}, {"erro", "GetLastError()"}})}}));
      release.push_back("   IndicatorRelease(" + h + ");");
    }
    v_["handle_decls"] = juntar(decls);
    v_["handle_init"] = juntar(init);
    v_["handle_check"] = juntar(check);
    v_["handle_release"] = juntar(release);
  }

  // The trading window: a 24-hour mask when one is given, else the start and end hours.
  void montar_a_sessao() {
    std::string mask = text_of(a_.session_hours);
    if (py::len(mask) != 24 || mask.find_first_not_of("01") != std::string::npos) mask.clear();
    const bool mask_on = !mask.empty() && mask.find('0') != std::string::npos;
    const double s0 = a_.session_start_hour.as_double(), s1 = a_.session_end_hour.as_double();
    const bool hours_on = !(s0 == 0 && s1 >= 24) && s0 != s1;
    v_["session_fn"] = "";
    v_["session_gate"] = "";
    if (!mask_on && !hours_on) return;
    std::string teste;
    if (!mask.empty()) {
      extra_.push_back("input string InpSessMask = \"" + mask + "\";    // " + i18n::t("mq5.input.sess_mask"));
      teste = preencher("ea/sessao/mascara.mqh", {});
    } else {
      extra_.push_back("input int    InpSessStart = " + a_.session_start_hour.str() + ";    // " +
                       i18n::t("mq5.input.sess_start"));
      extra_.push_back("input int    InpSessEnd   = " + a_.session_end_hour.str() + ";    // " +
                       i18n::t("mq5.input.sess_end"));
      teste = preencher("ea/sessao/horas.mqh", {});
    }
    v_["session_fn"] = fill_template(modelo("ea/sessao/sessao.mqh"), {{"teste", teste}});
    v_["session_gate"] = "   if(!InSession()) return;          " + comentario("mq5.corpo.fora_da_janela") + "\n";
  }

  // The exits by time: after the strategy's bar count, and on Friday at the set hour.
  void montar_as_saidas_de_tempo() {
    const std::string fecha = fecha_todas(magic_filter_, "         ");
    v_["maxbars_close"] = g_.use_time_exit.truthy() ? fill_template(modelo("ea/saida_tempo.mqh"), {{"fecha_todas", fecha}})
                                                    : "      " + comentario("mq5.corpo.sem_saida_tempo");
    if (!a_.friday_close) {
      v_["friday_close_block"] = "      " + comentario("mq5.corpo.sem_fecho_sexta");
      return;
    }
    extra_.push_back("input int    InpFridayHour = " + a_.friday_close_hour.str() + ";    // " +
                     i18n::t("mq5.input.friday_close"));
    v_["friday_close_block"] = fill_template(modelo("ea/fecho_sexta.mqh"), {{"fecha_todas", fecha}});
  }

  // The peer symbol of the pair blocks: its input, and its resolution at start and while pending.
  void montar_o_vizinho() {
    v_["peer_input"] = "";
    v_["peer_init"] = "";
    v_["par_pendente"] = "";
    if (!par_) return;
    v_["peer_input"] = "input string InpPeerSymbol = \"" + vizinho_ + "\";   // " + i18n::t("mq5.input.peer");
    v_["peer_init"] = "   TentaPar();   " + comentario("mq5.corpo.par_resolve") + "\n";
    v_["par_pendente"] = "   TentaParPendente();   " + comentario("mq5.corpo.par_pendente_tick") + "\n";
  }

  // The idea the strategy was built on, as a constant and an input, when there is one.
  void montar_a_ideia_base() {
    std::string ideia;
    for (char c : sem_controles(text_of(a_.ideia_base)))
      if (c != '\\' && c != '"') ideia += c;
    ideia = py::strip(ideia);
    v_["ideia_base_block"] =
        ideia.empty() ? ""
                      : preencher("ea/ideia_base.mqh",
                                  {{"ideia", ideia}, {"input_ideia_base", i18n::t("mq5.input.ideia_base")}});
  }

  // Break-even measured in multiples of the initial stop (its inputs replace the ATR ones).
  bool be_em_r() const {
    const std::string gatilho = g_.be_gatilho.is_text() ? g_.be_gatilho.text() : "atr";
    return gatilho == "r" && g_.be_buf.as_double() >= 0;
  }

  // The checks at start: an input used as a divisor that would divide by zero, and a chart other
  // than the one the strategy was mined on (timeframe refused; symbol refused unless the trader
  // allows it). Nothing is checked that the origin does not name.
  void montar_as_conferencias() {
    std::string out;
    const std::string simbolo = simbolo_do_grafico(text_of(a_.origem_symbol));
    const std::string tf = py::upper(py::strip(sem_controles(text_of(a_.origem_timeframe))));
    const std::string periodo = periodo_do_grafico(tf);
    grafico_ = !simbolo.empty() || !periodo.empty();
    if (grafico_) {
      extra_.push_back("input bool   InpOutroSimbolo = false;    // " + i18n::t("mq5.input.outro_simbolo"));
      out += "   if(!GraficoConfere(" + literal_mql(simbolo) + "," +
             (periodo.empty() ? "PERIOD_CURRENT" : periodo) + "," + literal_mql(periodo.empty() ? "" : tf) +
             ")) return INIT_PARAMETERS_INCORRECT;   " + comentario("mq5.corpo.grafico_init") + "\n";
    }
    if (dinheiro_)
      out += preencher("ea/lote_divisor.mqh", {{"print_lote_invalido", print("mq5.log.lote_invalido")}});
    if (be_em_r())
      out += preencher("ea/be_r/divisor.mqh", {{"print_be_r_invalido", print("mq5.log.be_r_invalido")}});
    v_["confere_inicio"] = out;
    // A netting account keeps one position per symbol: one the advisor did not open would be taken
    // for its own (managed, closed, its lot added to). A start beside one deletes the advisor's own
    // pending orders and says so, as the tick does; the tick then holds the advisor back until it is
    // gone (a start refused would leave it unloaded for good).
    v_["confere_alheia"] =
        netting_ ? preencher(
                       "ea/posicao_alheia.mqh",
                       {{"print_posicao_alheia", print("mq5.log.posicao_alheia_tick",
                                                       {{"simbolo", predefinida("Symbol")},
                                                        {"magico", "PositionGetInteger(POSITION_MAGIC)"},
                                                        {"ticket", "PositionGetInteger(POSITION_TICKET)"}})}})
                 : "";
    // The same for a position that appears later, while the advisor is flat (a trade opened by
    // hand): not managed, and no entry of its own, while it is open.
    v_["alheia_no_tick"] =
        netting_ ? preencher("ea/posicao_alheia_tick.mqh",
                             {{"print_posicao_alheia_tick",
                               print("mq5.log.posicao_alheia_tick",
                                     {{"simbolo", predefinida("Symbol")},
                                      {"magico", "PositionGetInteger(POSITION_MAGIC)"},
                                      {"ticket", "PositionGetInteger(POSITION_TICKET)"}})}})
                 : "";
    // Its own pending orders go at once: filled, they would join (or close) that position.
    v_["apaga_pendentes_fn"] =
        netting_ ? preencher("ea/pendentes_alheia.mqh",
                             {{"print_pendente_da_alheia",
                               print("mq5.log.pendente_da_alheia", {{"ticket", "o"}})}})
                 : "";
    // Break-even in ATR done once per position: after a restart, found again by seeing the bars
    // already managed as the management saw them (in R its steps are found again from the move).
    v_["be_refeito"] = be_em_r() ? "" : preencher("ea/be_refeito.mqh", {});
  }

  // The mined contract and time zone, and the helper functions the file carries.
  void preencher_contrato_e_fuso() {
    const bool grade = ctx_.vol_min && ctx_.vol_passo;
    v_["spec_block"] = bloco_da_especificacao(tick_, ptval_, moeda_minerada(text_of(a_.account_currency)), !netting_,
                                              grade ? ctx_.vol_min : std::nullopt,
                                              grade ? ctx_.vol_passo : std::nullopt) +
                       bloco_do_fuso(ctx_.grupo, ctx_.esquema, ctx_.h1, ctx_.corte, ctx_.servidores, ctx_.empresa);
    v_["globais_portaveis"] = globais_da_portabilidade(par_) + globais_do_fuso();
    v_["portavel_fns"] =
        funcoes_da_portabilidade(dinheiro_, par_) + (par_ ? funcoes_do_vizinho() : "") + funcoes_do_fuso();
    v_["sess_ohlc_fn"] = uses_indicator(g_, "SESSION") ? na_lingua(SESSION_FN) : "";
    v_["stochrsi_fn"] = uses_indicator(g_, "STOCHRSI") ? na_lingua(STOCHRSI_FN) : "";
    v_["corretora_fns"] = funcoes_da_corretora() + (dinheiro_ ? funcoes_do_dinheiro_na_execucao() : "") +
                          (grafico_ ? funcoes_do_grafico() : "");
    // A money stop keeps its amount from the fill: checked right after a market entry is sent and on
    // every tick while the position is open (a fill the advisor did not see, a restart).
    const auto confere = [&](std::string_view recuo, std::string_view chave) -> std::string {
      if (!dinheiro_) return "";
      return std::string(recuo) + "DinheiroDaExecucao(PosTicket());   " + comentario(chave) + "\n";
    };
    v_["dinheiro_no_envio"] = confere("      ", "mq5.corpo.dinheiro_no_envio");
    v_["dinheiro_tick"] = confere("   ", "mq5.corpo.dinheiro_tick");
    v_["fuso_input"] = input_do_fuso();
    v_["fuso_tick"] = tick_do_fuso();
    v_["fuso_entrada"] = entrada_do_fuso();
  }

  // The header notes and the inputs' defaults.
  void preencher_as_entradas() {
    const genome::Sizing sizing = dinheiro_ ? genome::Sizing::Fixed : a_.sizing.kind();
    const std::string order = g_.entry_order.is_text() ? g_.entry_order.text() : "market";
    const Value trail_v = g_.trail_atr.as_double() > 0 ? g_.trail_atr : a_.use_trailing ? a_.exec_trail_atr : Value(0.0);
    const Value be_v = g_.be_buf.as_double() >= 0 ? g_.be_buf : a_.use_break_even ? a_.exec_be_buffer_atr : Value(-1.0);
    v_.insert({
        {"name", sem_controles(a_.name)},
        {"gerado_por", i18n::t("mq5.gerado_por")},
        {"origem_note", origem_note(text_of(a_.origem_symbol), text_of(a_.origem_timeframe),
                                    text_of(a_.origem_de), text_of(a_.origem_ate))},
        {"rule_bloco", bloco_de_regra(g_, a_.sl_mode, a_.tp_mode)},
        {"platform_note", nota_de_conta(netting_)},
        {"magic_note",
         a_.banco.empty()
             ? (a_.magico_sem_banco
                    ? "//| " + i18n::t("mq5.magico.sem_banco", {{"magico", std::to_string(a_.magic)}}) + "\n"
                    : "")
             : "//| " +
                   i18n::t("mq5.magico.nota", {{"magico", std::to_string(a_.magic)},
                                               {"banco", sem_controles(a_.banco)},
                                               {"numero", std::to_string(a_.numero)}}) +
                   "\n"},
        {"paridade_note", nota_de_paridade("1")},
        {"nota_magico", a_.banco.empty() && a_.magico_sem_banco
                            ? "   if(InpMagic==" + std::to_string(a_.magic) + ") " +
                                  print("mq5.log.magico_sem_banco", {{"magico", "InpMagic"}}) + "\n"
                            : ""},
        {"print_risco_enviado", print("mq5.log.risco_enviado", {{"perda", "perda"}, {"aceito", "aceito"}})},
        {"print_resto_apagado",
         print("mq5.log.resto_apagado", {{"ticket", "o"}, {"resto", "resto"}, {"pedido", "pedido"}})},
        {"print_spread_alto", print("mq5.log.spread_alto", {{"spread", "spr"}, {"teto", "InpSpreadMaxPts"}})},
        {"volume_note", nota_de_volume(g_)},
        {"fuso_note", ctx_.nota},
        {"lots", n(a_.lots)},
        {"magic", std::to_string(a_.magic)},
        {"sl_val", n(g_.sl_atr)},
        {"sl_comment", "// " + i18n::t("mq5.input.sl." + a_.sl_mode.str())},
        {"tp_val", n(g_.rr)},
        {"tp_comment", "// " + i18n::t("mq5.input.tp." + a_.tp_mode.str())},
        {"max_bars", std::to_string(g_.max_bars.as_int())},
        {"entry_order_i", order == "stop"    ? "1"
                          : order == "limit" ? "2"
                                             : "0"},
        {"entry_dist", n(g_.entry_dist_atr)},
        {"entry_expiry", std::to_string(g_.entry_expiry.as_int())},
        {"trail_atr", n(trail_v)},
        {"trail_activ", n(a_.trail_activation_atr)},
        {"be_buf", n(be_v)},
        {"be_activ", n(a_.be_activation_atr)},
        {"sizing_i", std::string(sizing_input(sizing))},
        {"capital", n(a_.capital)},
        {"risk_pct", n(a_.risk_pct)},
        {"risk_money", n(a_.risk_money)},
        {"min_lot", n(a_.min_lot)},
        {"floor_lot", n(a_.floor_lot)},
        {"max_lot", n(a_.max_lot)},
        {"lot_step", n(a_.lot_step)},
        {"min_stop_pts", n(a_.min_stop_points)},
        {"max_risk_money", n(a_.max_risk_money)},
        {"max_hold_days", std::to_string(a_.max_hold_days.as_int())},
        {"fri_noentry_hour", std::to_string(a_.friday_no_entry_hour.as_int())},
        {"extra_inputs", juntar(extra_)},
        {"magic_filter", magic_filter_},
        {"sl_risk_expr", std::string(stop_expr(a_.sl_mode))},
        {"tp_dist_expr", std::string(target_expr(a_.tp_mode))},
        {"lot_expr", dinheiro_ ? "LotDinheiro()" : "LotFor(risk)"},
        {"guarda_dinheiro",
         dinheiro_ ? "      if(!DinheiroCabe(riskPlano,MathAbs(p-sl),DesvioDoStop(side,sl),lots)) return;" +
                         std::string("   ") + comentario("mq5.corpo.guarda_dinheiro") + "\n"
                   : ""},
    });
  }

  const genome::Genome& g_;
  const ExportArgs& a_;
  const ContextoDaExportacao& ctx_;
  Emitter em_;
  Valores v_;
  std::vector<std::string> extra_;  // the optional inputs, in order
  bool par_ = false, dinheiro_ = false, netting_ = false, grafico_ = false;
  std::string vizinho_, magic_filter_;
  std::optional<double> tick_, ptval_;
};

}  // namespace

std::string montar_mq5(const genome::Genome& g, const ExportArgs& a, const ContextoDaExportacao& ctx) {
  const i18n::Fixado um_catalogo;  // every text of the file from one reading of the catalogues
  return Montagem(g, a, ctx).texto();
}

std::string render_mq5(const genome::Genome& genome, const ExportArgs& args) {
  const i18n::Fixado um_catalogo;
  return montar_mq5(genome, args, contexto_da_exportacao(genome, args));
}

}  // namespace quarnet::factory::codegen::mql5
