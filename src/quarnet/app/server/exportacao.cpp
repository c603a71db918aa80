/*
 * Turns a stored strategy into one of three downloads: the source text of an expert advisor, a CSV
 * of trades, or a JSON package of results. Each route finds the row by the id in the path and
 * derives a context from the row and its run, which supplies the execution settings and the date
 * window. The advisor route fills a set of arguments, renders them and may store a time-zone stamp
 * in the bank. The CSV route runs the backtest anew, while the package builds on the strategy
 * report and leaves out metrics and trade fields expressed in R.
 */
#include "quarnet/app/server/exportacao.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/codegen/mql5/magico.hpp"
#include "quarnet/factory/codegen/mql5/unsupported.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/genome/grammar.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace bank = factory::bank;
namespace medidas = factory::medidas;
namespace mql5 = factory::codegen::mql5;
using factory::genome::Value;
using py::Json;

namespace {

// The result is a reference that may point into `o`, so `o` has to stay alive while it is used; a
// temporary must not be passed and its field kept.
const Json& campo(const Json& o, std::string_view k) { return py::member(o, k); }

// A value of another type, a number or null for instance, reads as "" and raises nothing, so a
// stored date that is not text reaches the slicing as an empty bound.
std::string texto_ou_vazio(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The row's genome record; 409 in words for a row whose stored record cannot be read.
factory::genome::GenomePtr genoma_da_linha(const Aplicacao& app, const bank::StrategyRow& s) {
  return genoma_legivel(s, app.db_path());
}

// The stored execution settings of a context: an empty object when absent or empty.
Json exec_do_contexto(const Json& rc) {
  const Json& ex = campo(rc, "exec");
  return py::truthy(ex) ? ex : Json::object();
}

}  // namespace

// ---- trades CSV ----------------------------------------------------------------------------------

std::string ts(std::optional<std::span<const py::TimeNs>> t, int64_t i) {
  // A negative index counts from the end: with 5 times, -1 becomes 4 and gives the last stamp. An
  // index outside the range, such as 5 or -6, or a call without times, falls through and is
  // written as the plain number.
  if (t) {
    const auto n = static_cast<int64_t>(t->size());
    const int64_t k = i < 0 && i >= -n ? i + n : i;
    if (k >= 0 && k < n) return py::format_utc_stamp((*t)[static_cast<std::size_t>(k)]);
  }
  return std::to_string(i);
}

std::string csv_dos_trades(const std::vector<factory::backtest::Trade>& trades,
                           std::optional<std::span<const py::TimeNs>> t) {
  std::string out(CABECALHO_DO_CSV);
  out += '\n';
  // Room for about 160 bytes a row, taken once to spare repeated growth; it is an estimate and
  // longer rows still fit.
  out.reserve(out.size() + trades.size() * 160);
  // Writes its own leading comma, so numeric columns can follow one another directly, while the
  // text and integer columns around them add theirs by hand. The order of these calls must match
  // the columns of CABECALHO_DO_CSV.
  auto numero = [&out](double x, int casas) {
    out += ',';
    py::append_repr(out, py::round(x, casas));
  };
  for (const auto& tr : trades) {
    out += ts(t, tr.entry_idx);
    out += ',';
    out += ts(t, tr.exit_idx);
    // Every side other than 1 is written as a sell.
    out += tr.side == 1 ? ",buy" : ",sell";
    numero(tr.entry_price, 5);
    numero(tr.exit_price, 5);
    numero(tr.sl_price, 5);
    numero(tr.tp_price, 5);
    out += ',';
    out += tr.exit_reason;
    out += ',';
    out += std::to_string(tr.bars);
    numero(tr.r, 4);
    numero(tr.pnl_money, 2);
    out += ',';
    // The lot is written as it stands, without the rounding that prices, R and money get.
    py::append_repr(out, tr.lot);
    out += ',';
    out += std::to_string(tr.cesta_id);
    out += '\n';
  }
  return out;
}

namespace {

// ---- expert advisor ------------------------------------------------------------------------------

// Readings of one stored setting as the advisor's input: absent gives the default, present is
// converted whatever it holds.
struct Leitor {
  // Held by reference, so the settings must outlive the reader.
  const Json& ex;
  // Null means the key is absent or the settings are not an object at all. A key stored as null is
  // still found, so it goes to the conversion and does not take the default. The pointer leads
  // into `ex`.
  const Json* achar(std::string_view k) const {
    if (!ex.is_object()) return nullptr;
    auto it = ex.find(k);
    return it == ex.end() ? nullptr : &*it;
  }
  // The default applies to an absent key alone. A stored value that cannot be converted raises,
  // and texto_do_mq5 turns that error into a 409 instead of exporting an advisor with a silently
  // replaced setting.
  Value numero(std::string_view k, double padrao) const {
    const Json* v = achar(k);
    return v ? Value(py::float_or_raise(*v)) : Value(padrao);
  }
  Value inteiro(std::string_view k, int64_t padrao) const {
    const Json* v = achar(k);
    return v ? Value(py::int_or_raise(*v)) : Value(padrao);
  }
  std::string texto(std::string_view k, std::string_view padrao) const {
    const Json* v = achar(k);
    return v ? py::str_of_value(*v) : std::string(padrao);
  }
  // Absent is false, and a present value counts by its truthiness, so a flag has no default to
  // pass and cannot raise for its type here.
  bool flag(std::string_view k) const {
    const Json* v = achar(k);
    return v && py::truthy(*v);
  }
};

// The origin of the data in the context: str() of the value, "" when absent.
Value origem(const Json& rc, std::string_view k) {
  const Json* v = rc.is_object() && rc.contains(k) ? &rc[std::string(k)] : nullptr;
  return Value(v ? py::str_of_value(*v) : std::string());
}

}  // namespace

// Gathers everything the rendering needs without touching the bank: settings from `ex` with their
// defaults, broker figures from `espec`, time-zone data from `fm` and the data's origin from `rc`.
// The defaults here decide what an older row, stored without a setting, is exported with.
mql5::ExportArgs argumentos_do_mq5(int64_t numero, const Json& ex, const Json& rc,
                                   const factory::codegen::EspecMinerada& espec,
                                   const factory::codegen::FusoMinerado& fm, const std::string& ideia_base,
                                   const std::string& banco) {
  const Leitor l{ex};
  mql5::ExportArgs a;
  a.name = "QN_" + std::to_string(numero);
  // Without a bank identity the magic number is a fixed base plus the strategy number, so number
  // 42 gives 5000042. With one, it is computed from the identity and the number together.
  // `magico_sem_banco` tells the rendering which case holds.
  a.magic = banco.empty() ? 5000000 + numero : mql5::numero_magico(banco, numero);
  a.banco = banco;
  a.magico_sem_banco = banco.empty();
  a.numero = numero;
  a.lots = l.numero("lot_size", 0.01);
  // Modes pass as stored; a mode that is not text reaches the assembly as its text form, which
  // the assembly refuses by name.
  a.sl_mode = l.texto("sl_mode", "atr");
  a.tp_mode = l.texto("tp_mode", "rr");
  a.session_start_hour = l.inteiro("session_start_hour", 0);
  a.session_end_hour = l.inteiro("session_end_hour", 24);
  a.session_hours = l.texto("session_hours", "");
  a.friday_close = l.flag("friday_close");
  a.friday_close_hour = l.inteiro("friday_close_hour", 20);
  a.trail_activation_atr = l.numero("trail_activation_atr", 1.0);
  a.be_activation_atr = l.numero("be_activation_atr", 1.5);
  a.use_trailing = l.flag("use_trailing");
  a.exec_trail_atr = l.numero("trail_atr", 1.5);
  a.use_break_even = l.flag("use_break_even");
  a.exec_be_buffer_atr = l.numero("be_buffer_atr", 0.0);
  a.sizing = l.texto("sizing", "fixed");
  a.capital = l.numero("capital", 1000.0);
  a.risk_pct = l.numero("risk_pct", 1.0);
  a.risk_money = l.numero("risk_money", 100.0);
  a.min_lot = l.numero("min_lot", 0.01);
  a.max_lot = l.numero("max_lot", 100.0);
  a.floor_lot = l.numero("floor_lot", 0.0);
  a.lot_step = l.numero("lot_step", 0.01);
  a.min_stop_points = l.numero("min_stop_points", 0.0);
  a.max_risk_money = l.numero("max_risk_money", 0.0);
  a.max_hold_days = l.inteiro("max_hold_days", 0);
  a.friday_no_entry_hour = l.inteiro("friday_no_entry_hour", 24);
  a.platform = l.texto("platform", "mt5_hedge");
  a.peer_symbol = factory::data::nome_no_terminal(py::str_or_empty(campo(ex, "peer_symbol")));

  // An unknown figure travels as JSON null, which keeps it apart from a measured 0.
  auto opcional = [](const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); };
  a.tick_size = opcional(espec.tick_size);
  a.point_value = opcional(espec.point_value);
  a.account_currency = espec.moeda;
  a.vol_min_corretora = opcional(espec.vol_min);
  a.vol_passo_corretora = opcional(espec.vol_passo);
  a.fuso_esquema = fm.esquema;
  a.fuso_minerado_s = py::json_or_null(fm.fuso_s);
  a.fuso_medido_em = fm.medido_em;
  a.fuso_empresa = fm.empresa;
  a.fuso_corte = Json(fm.corte);
  a.fuso_servidores = Json(fm.servidores);
  a.fuso_detalhes = factory::codegen::detalhes_de_texto(fm);
  a.origem_symbol = origem(rc, "symbol");
  a.origem_timeframe = origem(rc, "timeframe");
  a.origem_de = origem(rc, "date_from");
  a.origem_ate = origem(rc, "date_to");
  a.ideia_base = ideia_base;
  return a;
}

// ---- strategy package ----------------------------------------------------------------------------

Json so_dinheiro(const Json& metricas) {
  Json out = Json::object();
  if (!metricas.is_object()) return out;
  for (auto it = metricas.begin(); it != metricas.end(); ++it) {
    const std::string& k = it.key();
    // Two rules drop a metric: its exact name is in R_NAS_METRICAS, or it ends in "_r". The list
    // is for names the suffix does not catch, so a new metric in R needs one of the two or it will
    // appear in the package.
    if (std::find(std::begin(R_NAS_METRICAS), std::end(R_NAS_METRICAS), k) != std::end(R_NAS_METRICAS)) continue;
    if (k.size() >= 2 && k.compare(k.size() - 2, 2, "_r") == 0) continue;
    out[k] = it.value();
  }
  return out;
}

Json trades_sem_r(const Json& trades) {
  Json out = Json::array();
  if (!trades.is_array()) return out;
  for (const Json& t : trades) {
    // Works on a copy, so the report's own trades keep their "r". An element that is not an object
    // is passed on unchanged.
    Json c = t;
    if (c.is_object()) c.erase("r");
    out.push_back(std::move(c));
  }
  return out;
}

Json mc_completo(const Json& relatorio) {
  const Json& mc = campo(relatorio, "montecarlo");
  // An unavailable simulation is not run: its stored object is returned with its phrases
  // translated, or an empty object when there is none.
  if (!py::truthy(campo(mc, "available"))) return i18n::traduzir_frases(py::truthy(mc) ? mc : Json::object());
  std::vector<double> pnl;
  const Json& trades = campo(relatorio, "trades");
  if (trades.is_array()) {
    pnl.reserve(trades.size());
    for (const Json& t : trades) {
      const Json& v = campo(t, "pnl");
      // A trade without a profit value counts as 0.0 and is not skipped, so the simulation sees as
      // many trades as the report lists.
      pnl.push_back(py::truthy(v) ? py::float_or_raise(v) : 0.0);
    }
  }
  const Json& sims = campo(mc, "sims");
  const Json& skip = campo(mc, "skip_pct");
  // Repeats the simulation with the report's own parameters; an absent or zero value takes the
  // default. With neither stored, that is 100 runs and a skip probability of 10 / 100 = 0.1.
  const int64_t n = py::truthy(sims) ? py::int_or_raise(sims) : 100;
  const double pular = (py::truthy(skip) ? py::float_or_raise(skip) : 10.0) / 100.0;
  // As many curves are asked for as there are runs, so the cap on curves leaves none of them out.
  return factory::portfolio::simulate(pnl, {.n_sims = n, .skip_prob = pular, .max_curves = n});
}

namespace {

// coerencia_do_pacote for metrics stored at `quando` (the row's "created_at").
Json coerencia_de(const Json& metricas, const Json& relatorio, const Json& quando) {
  const Json& n = campo(metricas, "n");
  // "n" is preferred, and "n_trades" stands in when "n" is absent or zero.
  const Json guardado = py::truthy(n) ? n : campo(metricas, "n_trades");
  const Json& trades = campo(relatorio, "trades");
  const auto no_relatorio = static_cast<int64_t>(trades.is_array() ? trades.size() : 0);
  bool divergem = false;
  // With no stored count there is nothing to compare, so `divergem` stays false. A stored 120
  // against 118 trades in the report sets it, and so does a stored value that cannot be read as a
  // number.
  if (!guardado.is_null()) {
    const auto x = py::float_of_value(guardado);
    divergem = !x || *x != static_cast<double>(no_relatorio);
  }
  return Json{{"metricas_sao_de", quando},
              {"metricas_n_trades", guardado},
              {"relatorio_n_trades", no_relatorio},
              {"divergem", divergem},
              {"por_que", i18n::t("res.pacote.por_que")},
              {"unidade", i18n::t("res.pacote.unidade")}};
}

Json coerencia_do_pacote(const Json& metricas, const Json& relatorio, const bank::StrategyRow& s) {
  return coerencia_de(metricas, relatorio, s.created_at);
}

}  // namespace

Json coerencia_do_pacote(const Json& metricas, const Json& relatorio, const Json& s) {
  return coerencia_de(metricas, relatorio, campo(s, "created_at"));
}

std::string gerado_em(py::TimeNs agora) {
  // Nanoseconds become microseconds, of which the part within the second is kept: 1500000000 gives
  // 1500000 and then 500000, so the fraction is printed. A time on a whole second gives 0 and is
  // written without one.
  const int64_t micro = py::mod(py::floordiv(agora, int64_t{1000}), int64_t{1000000});
  return py::strftime(agora, micro != 0 ? "%Y-%m-%dT%H:%M:%S.%f+00:00" : "%Y-%m-%dT%H:%M:%S+00:00");
}

// ---- routes --------------------------------------------------------------------------------------

namespace {

Resposta texto_puro(std::string corpo) {
  Resposta r;
  r.tipo = "text/plain; charset=utf-8";
  r.corpo = std::move(corpo);
  return r;
}

// The kind of a type or value error, as the export's message names it.
std::string tipo_do_erro(const std::exception& e) {
  // The first match names the error, so a more specific kind must stand before any kind it derives
  // from. What matches none is called ValueError.
  if (dynamic_cast<const i18n::ErroDeTela*>(&e)) return "ErroDeTela";
  if (dynamic_cast<const factory::genome::GrammarError*>(&e)) return "GrammarError";
  if (dynamic_cast<const py::JSONDecodeError*>(&e)) return "JSONDecodeError";
  if (dynamic_cast<const py::OverflowError*>(&e)) return "OverflowError";
  if (dynamic_cast<const py::TypeError*>(&e)) return "TypeError";
  return "ValueError";
}

Json exec_invalido(const std::exception& e) {
  const auto* tela = dynamic_cast<const i18n::ErroDeTela*>(&e);
  // A screen error supplies its own text; other errors give what().
  const std::string mensagem = tela ? tela->texto() : e.what();
  return Json{{"erro", tipo_do_erro(e) + ": " + mensagem}};
}

// The advisor's source text of row `s` under number `numero`, its factory and the new time-zone
// stamp read and stored on `b`; 409 for what cannot be exported.
std::string texto_do_mq5(const Aplicacao& app, bank::Databank& b, const bank::StrategyRow& s, int64_t numero) {
  // These reads stand before the try, so their errors leave unchanged. Only failures in reading
  // the context or assembling the text are reported as invalid execution settings.
  const auto genoma = genoma_da_linha(app, s);
  const Json run = b.get_run(bank::as_int(s.run_id));
  const std::string banco = b.identidade();
  const Json rc = bank::contexto_da_estrategia(s, run);
  const Json ex = exec_do_contexto(rc);
  try {
    const auto espec = factory::codegen::especificacao_minerada(rc);
    const auto fm = factory::codegen::fuso_minerado(rc, {}, true);
    const Json carimbo = factory::codegen::carimbo_a_gravar(fm, rc, app.relogio());
    // The arguments below use `fm` itself and not what was stored, so the exported text is the
    // same whether or not this write succeeds.
    if (py::truthy(carimbo) && s.id != 0) {
      // The stamp stands even when the assembly then fails; a busy or locked bank never stops the
      // export.
      try {
        b.gravar_fuso_da_estrategia(s.id, carimbo);
      } catch (const std::exception&) {
      }
    }
    const std::string ideia = bank::ideia_efetiva(rc, config_da_run(run));
    const mql5::ExportArgs args = argumentos_do_mq5(numero, ex, rc, espec, fm, ideia, banco);
    return mql5::render_mq5(*genoma, args);
  } catch (const mql5::UnsupportedIndicator& e) {
    throw ErroHttp(409, e.message());
  } catch (const py::ValueError& e) {
    // The error's kind and message go in as the parameter, in the form "GrammarError: ...", so the
    // reader sees which setting or rule failed.
    throw i18n::ErroDeTela("erro.export.exec_invalido", exec_invalido(e), 409);
  } catch (const py::TypeError& e) {
    throw i18n::ErroDeTela("erro.export.exec_invalido", exec_invalido(e), 409);
  }
}

}  // namespace

Resposta export_mq5(const Aplicacao& app, Chamada& c) {
  // Checked before the bank is opened, because this route can also write: texto_do_mq5 may store a
  // time-zone stamp on the row.
  if (cabecalhos_de_outro_site(c.pedido)) throw i18n::ErroDeTela("app.erro.outro_site", Json::object(), 403);
  const int64_t sid = c.path["sid"].get<int64_t>();
  auto b = app.bank();
  const std::optional<bank::StrategyRow> s = b->strategy_row_como_guardada(sid);
  if (!s) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
  exigir_origem_legivel(*s, app.db_path());
  const int64_t numero = numero_de(*s);
  // The same number names the advisor inside the text and the downloaded file, so number 42 is
  // QN_42 in both.
  Resposta r = texto_puro(texto_do_mq5(app, *b, *s, numero));
  r.definir("Content-Disposition", "attachment; filename=\"QN_" + std::to_string(numero) + ".mq5\"");
  return r;
}

Resposta export_trades_csv(const Aplicacao& app, Chamada& c) {
  const auto [s, run] = estrategia_e_fabrica(*app.bank(), c.path["sid"].get<int64_t>());
  const Json rc = bank::contexto_da_estrategia(s, run);
  const std::string csv = arquivo_de_precos(rc);
  const auto genoma = genoma_da_linha(app, s);
  const Json ex = exec_do_contexto(rc);
  // The prices are cut to the context's window first, so trade indices count from the start of the
  // slice and not from the start of the file.
  const medidas::Serie serie =
      medidas::slice_ohlcv(factory::data::load_series(csv),
                           texto_ou_vazio(campo(rc, "date_from")), texto_ou_vazio(campo(rc, "date_to")));
  // The cache is built over this view and the peer's, and its times stamp the rows at the end, so
  // `serie` and `peer` have to stay in scope until the CSV text is made.
  const factory::data::OhlcvView v = serie->view();
  const factory::funnel::PeerSeries peer = vizinho_ou_409(rc, *genoma, v);
  factory::indicators::IndicatorCache cache =
      peer ? factory::indicators::IndicatorCache(v, peer->view()) : factory::indicators::IndicatorCache(v);
  const auto motor = factory::backtest::motor_do_genoma(*genoma);
  // The trades come from this fresh run with the stored settings, not from trades kept in the
  // bank.
  const factory::backtest::BacktestRun run_ = motor(*genoma, cache, exec_cfg_from(ex));
  return texto_puro(csv_dos_trades(run_.trades, cache.t));
}

namespace {

// The stored metrics of a row: "{}" for a missing or empty text; anything unreadable is empty.
Json metricas_guardadas(const bank::StrategyRow& s) {
  // A null column reads as "", a column of another type as "" too.
  try {
    return py::loads(s.metrics_json.empty() ? "{}" : s.metrics_json);
  } catch (const py::ValueError&) {
    return Json::object();
  }
}

}  // namespace

// The report is the strategy report route's, for the strategy id alone: its own timeframe and the
// current language; its refusals end the request.
Resposta export_pacote(Aplicacao& app, Chamada& c) {
  const int64_t sid = c.path["sid"].get<int64_t>();
  auto b = app.bank();
  const Json rel = relatorio_da_estrategia(app, *b, sid, "", "");
  // Read again after the report, which may have stamped the row's context. A row gone since the
  // report reads as a row of nothing but its id.
  bank::StrategyRow s;
  s.id = sid;
  Json run;
  std::string origem_nome;
  bool copia = false;
  bool tem = false;
  if (std::optional<bank::StrategyRow> lida = b->strategy_row_como_guardada(sid)) {
    s = std::move(*lida);
    tem = true;
    run = b->get_run(bank::as_int(s.run_id));
    // A null or zero origin id means the row is not a copy; only a copy has the factory of its
    // origin looked up.
    copia = !s.origem_sid.is_null() && bank::as_int(s.origem_sid) != 0;
    if (copia) origem_nome = bank::hub::fabrica_de_origem(*b, s).first;
  }
  const Json m = metricas_guardadas(s);
  const Json ctx = tem ? bank::contexto_da_estrategia(s, run) : Json::object();
  const std::string ideia = bank::ideia_efetiva(ctx, config_da_run(run));
  const std::string quando = gerado_em(py::now());

  const Json& regra = campo(campo(rel, "strategy"), "rule");
  Json fabrica = nullptr;
  // A copy names the factory it came from, and another row the name of its own run. With no
  // readable run the field stays null.
  if (copia) fabrica = origem_nome;
  else if (run.is_object()) fabrica = campo(run, "name");
  // A missing context field is written as null, so these keys are present in every package.
  auto ou_nulo = [&](std::string_view k) { return ctx.contains(k) ? ctx[std::string(k)] : Json(nullptr); };
  Json ea = Json{{"id", numero_de(s)},
                 {"regra", py::truthy(regra) ? regra : s.rule},
                 {"direcao", s.direction},
                 {"ideia_base", ideia},
                 {"ideia_base_label", factory::catalog::preset_label(ideia)},
                 {"status", s.status_guardado},
                 {"fabrica", std::move(fabrica)},
                 {"ativo", ou_nulo("symbol")},
                 {"timeframe", ou_nulo("timeframe")},
                 {"janela", Json::array({ou_nulo("date_from"), ou_nulo("date_to")})},
                 {"contexto_presumido", py::truthy(s.context_presumido)},
                 {"custos", exec_do_contexto(ctx)}};
  Json pacote = Json{{"gerado_em", quando},
                     {"origem", "Vorlith Factory"},
                     {"ea", std::move(ea)},
                     {"metricas", so_dinheiro(m)}};
  // Metrics were stored with the row while the trades come from the report just made, so their
  // counts can differ; this block tells the package's reader when they do.
  pacote["coerencia"] = coerencia_do_pacote(m, rel, s);
  pacote["dinheiro"] = campo(rel, "money");
  pacote["estatisticas"] = campo(rel, "stats");
  pacote["estatisticas_por_fatia"] = campo(rel, "stats_fatia");
  pacote["montecarlo"] = mc_completo(rel);
  pacote["mensal"] = campo(rel, "monthly_money");
  pacote["curva_saldo"] = campo(rel, "equity_money");
  pacote["trades"] = trades_sem_r(campo(rel, "trades"));
  return json(pacote);
}

}  // namespace quarnet::app::server
