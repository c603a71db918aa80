#include "quarnet/factory/codegen/mql5/render.hpp"

#include <cmath>
#include <map>

#include "quarnet/factory/codegen/mql5/be_r.hpp"
#include "quarnet/factory/codegen/mql5/contexto.hpp"
#include "quarnet/factory/codegen/mql5/contrato.hpp"
#include "quarnet/factory/codegen/mql5/fragments.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/factory/codegen/mql5/grade.hpp"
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

std::string_view stop_expr(std::string_view mode) {
  if (mode == "atr") return "InpSLval*atr";
  if (mode == "pct") return "p*InpSLval/100.0";
  if (mode == "pips") return "InpSLval*QN_TICK_MINERADO";
  if (mode == "money") return "InpSLval/(PtValDinheiro()*InpLots)";
  return {};
}

std::string_view target_expr(std::string_view mode) {
  if (mode == "rr") return "InpTPval*risk";
  if (mode == "atr") return "InpTPval*atr";
  if (mode == "pct") return "p*InpTPval/100.0";
  if (mode == "pips") return "InpTPval*QN_TICK_MINERADO";
  return {};
}

std::string text_of(const Value& v) { return v.is_null() ? std::string() : v.str(); }

// float() of a setting, NaN when it does not convert.
double number_or_nan(const py::Json& v) { return py::float_of_value(v).value_or(std::nan("")); }

}  // namespace

std::string montar_mq5(const genome::Genome& g, const ExportArgs& a, const ContextoDaExportacao& ctx) {
  const i18n::Fixado um_catalogo;  // every text of the file from one reading of the catalogues
  // Validation, in order.
  if (auto faltas = unsupported(g); !faltas.empty()) {
    std::string blocos;
    for (const auto& f : faltas) blocos += (blocos.empty() ? "" : "; ") + f;
    recusar("erro.export.sem_fidelidade", {{"blocos", blocos}});
  }
  const bool par = uses_indicator(g, "RATIO") || uses_indicator(g, "RS");
  const std::string vizinho = nome_do_vizinho(a.peer_symbol.is_null() ? std::nullopt
                                                                       : std::optional<std::string>(text_of(a.peer_symbol)));
  if (par && vizinho.empty()) recusar("erro.export.sem_vizinho");
  std::optional<double> tick, ptval;
  if (!a.tick_size.is_null() && !a.point_value.is_null()) {
    double t = number_or_nan(a.tick_size), v = number_or_nan(a.point_value);
    if (std::isnan(t) || std::isnan(v)) t = v = std::nan("");
    if (!(std::isfinite(t) && t > 0 && std::isfinite(v) && v > 0))
      recusar("erro.export.spec_minerada", {{"tick", py::repr(t)}, {"valor", py::repr(v)}});
    tick = t;
    ptval = v;
  }
  for (auto m : {"atr", "pct", "pips", "money"}) i18n::t(std::string("mq5.input.sl.") + m);
  for (auto m : {"rr", "atr", "pct", "pips"}) i18n::t(std::string("mq5.input.tp.") + m);
  if (stop_expr(a.sl_mode).empty()) recusar("erro.export.sl_mode", {{"modo", a.sl_mode}});
  const bool dinheiro = a.sl_mode == "money";
  const std::string sizing = dinheiro ? "fixed" : a.sizing;
  if (target_expr(a.tp_mode).empty()) recusar("erro.export.tp_mode", {{"modo", a.tp_mode}});
  if (a.platform != "mt5_hedge" && a.platform != "mt5_netting")
    recusar("erro.export.plataforma", {{"plataforma", a.platform}});
  const bool netting = a.platform == "mt5_netting";

  // Settings.
  const std::string sl_comment = "// " + i18n::t("mq5.input.sl." + a.sl_mode);
  const std::string tp_comment = "// " + i18n::t("mq5.input.tp." + a.tp_mode);
  const std::string lot_expr = dinheiro ? "LotDinheiro()" : "LotFor(risk)";
  const std::string guarda =
      dinheiro ? "      if(!DinheiroCabe(lots)) return;   " + comentario("mq5.corpo.guarda_dinheiro") + "\n" : "";
  const std::string magic_filter = netting ? "" : " &&\n         PositionGetInteger(POSITION_MAGIC)==InpMagic";
  const std::string order = g.entry_order.is_text() ? g.entry_order.text() : "market";
  const std::string entry_order_i = order == "stop" ? "1" : order == "limit" ? "2" : "0";

  // Expressions, all on one emitter.
  Emitter em;
  std::string long_expr = "false", short_expr = "false";
  const std::string dir = g.direction.is_text() ? g.direction.text() : "";
  if (dir == "both") {
    long_expr = edge(em, g.entry);
    short_expr = edge(em, genome::mirror(g.entry));
  } else if (dir == "long") {
    long_expr = edge(em, g.entry);
  } else {
    short_expr = edge(em, g.entry);
  }
  std::string anchor_long = "iClose(_Symbol,PERIOD_CURRENT,SHIFT)", anchor_short = anchor_long;
  if (g.entry_anchor) {
    anchor_long = em.value(g.entry_anchor);
    anchor_short = dir == "both" ? em.value(genome::mirror_anchor(g.entry_anchor)) : anchor_long;
  }
  const std::string range = g.entry_range ? em.value(g.entry_range) : "atr";
  std::string exit_long = "false", exit_short = "false";
  if (g.exit_rule) {
    if (dir == "both") {
      exit_long = em.cond(g.exit_rule);
      exit_short = em.cond(genome::mirror(g.exit_rule));
    } else if (dir == "long") {
      exit_long = em.cond(g.exit_rule);
    } else {
      exit_short = em.cond(g.exit_rule);
    }
  }
  std::string handle_decls, handle_init;
  std::vector<std::string> handles = {"h_atr"};
  for (const auto& line : em.decls()) {
    if (line.starts_with("__INIT__")) {
      std::string s = line;
      for (std::size_t p; (p = s.find("__INIT__")) != std::string::npos;) s.erase(p, 8);
      handles.push_back(s.substr(0, s.find('=')));
      handle_init += (handle_init.empty() ? "" : "\n") + ("   " + s);
    } else {
      handle_decls += (handle_decls.empty() ? "" : "\n") + line;
    }
  }

  // A handle the terminal refused stops the start with its reason; every handle is released.
  std::string handle_check, handle_release;
  for (const auto& h : handles) {
    handle_check += (handle_check.empty() ? "" : "\n") + ("   if(" + h + "==INVALID_HANDLE)\n     {\n      " +
                    print("mq5.log.handle_invalido", {{"nome", literal_mql(h)}, {"erro", "GetLastError()"}}) +
                    "\n      return INIT_FAILED;\n     }");
    handle_release += (handle_release.empty() ? "" : "\n") + ("   IndicatorRelease(" + h + ");");
  }

  // Optional blocks.
  const std::string maxbars =
      g.use_time_exit.truthy()
          ? "      if(g_entryTime>0 && iBarShift(_Symbol,PERIOD_CURRENT,g_entryTime)>=InpMaxBars)\n        {\n" +
                fecha_todas(magic_filter, "         ") + "        }"
          : "      " + comentario("mq5.corpo.sem_saida_tempo");
  std::string mask = text_of(a.session_hours);
  if (py::len(mask) != 24 || mask.find_first_not_of("01") != std::string::npos) mask.clear();
  const bool mask_on = !mask.empty() && mask.find('0') != std::string::npos;
  const double s0 = a.session_start_hour.as_double(), s1 = a.session_end_hour.as_double();
  const bool hours_on = !(s0 == 0 && s1 >= 24) && s0 != s1;
  std::vector<std::string> extra;
  std::string session_fn, session_gate;
  if (mask_on || hours_on) {
    if (!mask.empty()) {
      extra.push_back("input string InpSessMask = \"" + mask + "\";    // " + i18n::t("mq5.input.sess_mask"));
      session_fn = "bool InSession()\n  {\n   int h=TimeHour(0);\n   if(StringLen(InpSessMask)!=24) return true;   " +
                   comentario("mq5.corpo.mascara_invalida") +
                   "\n   return StringGetCharacter(InpSessMask,h)=='1';\n  }\n";
    } else {
      extra.push_back("input int    InpSessStart = " + a.session_start_hour.str() + ";    // " +
                      i18n::t("mq5.input.sess_start"));
      extra.push_back("input int    InpSessEnd   = " + a.session_end_hour.str() + ";    // " +
                      i18n::t("mq5.input.sess_end"));
      session_fn = "bool InSession()\n  {\n   int h=TimeHour(0);\n   if(InpSessStart==InpSessEnd) return true;\n"
                   "   if(InpSessStart<InpSessEnd) return h>=InpSessStart && h<InpSessEnd;\n"
                   "   return h>=InpSessStart || h<InpSessEnd;   " +
                   comentario("mq5.corpo.cruza_meia_noite") + "\n  }\n";
    }
    session_gate = "   if(!InSession()) return;          " + comentario("mq5.corpo.fora_da_janela") + "\n";
  }
  std::string friday_block;
  if (a.friday_close) {
    extra.push_back("input int    InpFridayHour = " + a.friday_close_hour.str() + ";    // " +
                    i18n::t("mq5.input.friday_close"));
    friday_block = "      if(TimeDow(0)==4 && TimeHour(0)>=InpFridayHour)\n        {\n" +
                   fecha_todas(magic_filter, "         ") + "         return;\n        }";
  } else {
    friday_block = "      " + comentario("mq5.corpo.sem_fecho_sexta");
  }
  std::string peer_input, peer_init, par_pendente;
  if (par) {
    peer_input = "input string InpPeerSymbol = \"" + vizinho + "\";   // " + i18n::t("mq5.input.peer");
    peer_init = "   TentaPar();   " + comentario("mq5.corpo.par_resolve") + "\n";
    par_pendente = "   TentaParPendente();   " + comentario("mq5.corpo.par_pendente_tick") + "\n";
  }
  const std::string blob = long_expr + short_expr + anchor_long + anchor_short + range + exit_long + exit_short;
  std::string ideia;
  for (char c : sem_controles(text_of(a.ideia_base)))
    if (c != '\\' && c != '"') ideia += c;
  ideia = py::strip(ideia);
  const std::string ideia_block =
      ideia.empty() ? ""
                    : "\n" + comentario("mq5.corpo.ideia_base") + "\n#define QN_IDEIA_BASE \"" + ideia +
                          "\"\ninput string InpIdeiaBase = \"" + ideia + "\"; // " + i18n::t("mq5.input.ideia_base") +
                          "\n";

  // Contract and time zone.
  const std::string spec = bloco_da_especificacao(tick, ptval, moeda_minerada(text_of(a.account_currency)), !netting,
                                                  ctx.vol_min && ctx.vol_passo ? ctx.vol_min : std::nullopt,
                                                  ctx.vol_min && ctx.vol_passo ? ctx.vol_passo : std::nullopt) +
                           bloco_do_fuso(ctx.grupo, ctx.esquema, ctx.h1, ctx.corte, ctx.servidores, ctx.empresa);
  const std::string globais = globais_da_portabilidade(par) + globais_do_fuso();
  const std::string funcoes =
      funcoes_da_portabilidade(dinheiro, par) + (par ? funcoes_do_vizinho() : "") + funcoes_do_fuso();

  // Input defaults.
  const Value trail_v = g.trail_atr.as_double() > 0 ? g.trail_atr : a.use_trailing ? a.exec_trail_atr : Value(0.0);
  const Value be_v = g.be_buf.as_double() >= 0 ? g.be_buf : a.use_break_even ? a.exec_be_buffer_atr : Value(-1.0);
  std::string extra_inputs;
  for (const auto& e : extra) extra_inputs += (extra_inputs.empty() ? "" : "\n") + e;

  std::map<std::string, std::string, std::less<>> v = {
      {"name", sem_controles(a.name)},
      {"gerado_por", i18n::t("mq5.gerado_por")},
      {"origem_note", origem_note(text_of(a.origem_symbol), text_of(a.origem_timeframe), text_of(a.origem_de),
                                  text_of(a.origem_ate))},
      {"rule_bloco", bloco_de_regra(g, a.sl_mode, a.tp_mode)},
      {"platform_note", nota_de_conta(netting)},
      {"paridade_note", nota_de_paridade("1")},
      {"volume_note", nota_de_volume(g)},
      {"fuso_note", ctx.nota},
      {"ideia_base_block", ideia_block},
      {"lots", n(a.lots)},
      {"magic", std::to_string(a.magic)},
      {"peer_input", peer_input},
      {"sl_val", n(g.sl_atr)},
      {"sl_comment", sl_comment},
      {"tp_val", n(g.rr)},
      {"tp_comment", tp_comment},
      {"max_bars", std::to_string(g.max_bars.as_int())},
      {"entry_order_i", entry_order_i},
      {"entry_dist", n(g.entry_dist_atr)},
      {"entry_expiry", std::to_string(g.entry_expiry.as_int())},
      {"trail_atr", n(trail_v)},
      {"trail_activ", n(a.trail_activation_atr)},
      {"be_buf", n(be_v)},
      {"be_activ", n(a.be_activation_atr)},
      {"sizing_i", sizing == "risk" ? "1" : sizing == "risk_money" ? "2" : "0"},
      {"capital", n(a.capital)},
      {"risk_pct", n(a.risk_pct)},
      {"risk_money", n(a.risk_money)},
      {"min_lot", n(a.min_lot)},
      {"floor_lot", n(a.floor_lot)},
      {"max_lot", n(a.max_lot)},
      {"lot_step", n(a.lot_step)},
      {"min_stop_pts", n(a.min_stop_points)},
      {"max_risk_money", n(a.max_risk_money)},
      {"max_hold_days", std::to_string(a.max_hold_days.as_int())},
      {"fri_noentry_hour", std::to_string(a.friday_no_entry_hour.as_int())},
      {"fuso_input", input_do_fuso()},
      {"extra_inputs", extra_inputs},
      {"spec_block", spec},
      {"handle_decls", handle_decls},
      {"globais_portaveis", globais},
      {"sess_ohlc_fn", uses_indicator(g, "SESSION") ? std::string(SESSION_FN) : ""},
      {"stochrsi_fn", uses_indicator(g, "STOCHRSI") ? std::string(STOCHRSI_FN) : ""},
      {"parity_fns", select_fragments(blob)},
      {"session_fn", session_fn},
      {"portavel_fns", funcoes},
      {"peer_init", peer_init},
      {"handle_init", handle_init},
      {"handle_check", handle_check},
      {"handle_release", handle_release},
      {"corretora_fns", funcoes_da_corretora()},
      {"long_expr", long_expr},
      {"short_expr", short_expr},
      {"exit_long_expr", exit_long},
      {"exit_short_expr", exit_short},
      {"magic_filter", magic_filter},
      {"par_pendente", par_pendente},
      {"fuso_tick", tick_do_fuso()},
      {"fuso_entrada", entrada_do_fuso()},
      {"friday_close_block", friday_block},
      {"maxbars_close", maxbars},
      {"session_gate", session_gate},
      {"sl_risk_expr", std::string(stop_expr(a.sl_mode))},
      {"tp_dist_expr", std::string(target_expr(a.tp_mode))},
      {"lot_expr", lot_expr},
      {"guarda_dinheiro", guarda},
      {"anchor_long_expr", anchor_long},
      {"anchor_short_expr", anchor_short},
      {"range_expr", range},
  };
  for (auto& [k, text] : comentarios_do_template()) v.emplace(k, std::move(text));
  std::string out = fill_template(TEMPLATE, v);
  const std::string gatilho = g.be_gatilho.is_text() ? g.be_gatilho.text() : "atr";
  if (gatilho == "r" && g.be_buf.as_double() >= 0) out = be_modo_r(out, g);
  return out;
}

std::string render_mq5(const genome::Genome& genome, const ExportArgs& args) {
  const i18n::Fixado um_catalogo;
  return montar_mq5(genome, args, contexto_da_exportacao(genome, args));
}

}  // namespace quarnet::factory::codegen::mql5
