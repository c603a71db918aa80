// The strategy results routes, their measures: a re-measure of a stored strategy, the re-run of its
// neighbour stages and the studio's sweep of its neighbourhood.
#include "quarnet/app/server/resultados.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <memory>
#include <filesystem>
#include <functional>
#include <span>
#include <map>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/app/remedida/remedida.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/resultados_comum.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/eval/foto.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/factory/studio/refine.hpp"
#include "quarnet/factory/studio/reteste.hpp"
#include "quarnet/factory/studio/surface.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json_pick.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
namespace medidas = factory::medidas;

namespace bank = factory::bank;
using namespace resultados_comum;

// ---- re-runs ---------------------------------------------------------------------------------

namespace {

// Null, a non-object and an empty object all come out as an empty object, so the callers can chain
// campo and objeto_ou_vazio over a config with missing levels and test the result with empty().
Json objeto_ou_vazio(const Json& v) { return v.is_object() && !v.empty() ? v : Json::object(); }

// A value that is not an array gives an empty list. Elements that are not strings are kept, turned
// into text by py::str_of_value, so a list mixing text and numbers loses no entry.
std::vector<std::string> textos(const Json& lista) {
  std::vector<std::string> out;
  if (lista.is_array())
    for (const Json& x : lista) out.push_back(x.is_string() ? x.get<std::string>() : py::str_of_value(x));
  return out;
}

}  // namespace

// Builds what a funnel run needs from a stored strategy: its genome, its price slice and its
// configuration. Two configs are read side by side, the one in the strategy's context (nascenca)
// and the run's present one (atual). Swapping them at a line below changes either which strategy
// is measured or which test it faces.
Esteira preparo_da_esteira(const bank::StrategyRow& s, const Json& run) {
  const Json rc = bank::contexto_da_estrategia(s, run);
  const std::string csv = arquivo_de_precos(rc);
  Esteira e;
  e.genome = factory::genome::genome_from_dict(py::loads(s.genome_json));
  // The series is cut to the dates in the strategy's own context, before anything is split, so the
  // fractions set further down apply to that slice and not to the whole price file.
  e.ohlcv = medidas::slice_ohlcv(factory::data::load_series(csv),
                                 texto_ou_vazio(campo(rc, "date_from")), texto_ou_vazio(campo(rc, "date_to")));
  // What defines the strategy comes from its birth; what defines the test, from the factory now.
  const Json nascenca = objeto_ou_vazio(campo(rc, "saved"));
  // Only the execution overrides and the stop range come from this builder. The funnel, pipeline,
  // cross-market symbols and time frames come from builder_atual.
  const Json builder_nascenca = objeto_ou_vazio(campo(nascenca, "builder"));
  Json atual = objeto_ou_vazio(campo(config_da_run(run), "saved"));
  // A run without a saved config of its own is tested with the one from birth, so both sides then
  // read the same object.
  if (atual.empty()) atual = nascenca;
  const Json builder_atual = objeto_ou_vazio(campo(atual, "builder"));

  // The stored execution settings are the base and the birth builder's overrides are written over
  // them key by key: a key in both takes the builder's value, a key in only one of them survives.
  Json exec = objeto_ou_vazio(campo(rc, "exec"));
  const Json overrides = builder_to_config(builder_nascenca).second;
  for (auto it = overrides.begin(); it != overrides.end(); ++it) exec[it.key()] = it.value();
  // A non-empty pipeline takes the place of the plain funnel: the gate overrides and the enabled
  // stages in funil are applied only when the pipeline is empty, while cfg.pipeline is set in both
  // cases.
  const Json pipeline = builder_to_pipeline(builder_atual);
  const Funil funil = builder_to_funnel(builder_atual);

  auto& cfg = e.cfg;
  // Set before with_overrides, which is called on the gates that already hold this mode. A
  // missing, empty or non-text value leaves the default mode in place.
  const Json& wf = campo(atual, "wf_mode");
  if (py::truthy(wf) && wf.is_string()) cfg.gates.wf_mode = wf.get<std::string>();
  if (pipeline.empty()) cfg.gates = cfg.gates.with_overrides(funil.gate_over);
  cfg.exec_cfg = exec_cfg_from(exec);
  if (pipeline.empty()) cfg.enabled = funil.enabled;
  cfg.pipeline = pipeline;
  // The split comes from birth, so a re-measure cuts in-sample and out-of-sample at the fractions
  // the strategy was saved with, even if the run's config has since changed.
  std::tie(cfg.is_fraction, cfg.oos2_fraction) =
      factory::data::fracoes_da_divisao(campo(nascenca, "is_pct"), campo(nascenca, "oos2_pct"));
  cfg.stop_faixa = factory::studio::faixa_do_stop(campo(builder_nascenca, "sl_range"));
  const std::string simbolo = texto_ou_vazio(campo(rc, "symbol"));
  const std::string broker = texto_ou_vazio(campo(rc, "broker"));
  cfg.xm_timeframe = texto_ou_vazio(campo(rc, "timeframe"));
  cfg.xm_symbols = vizinhos_validos(campo(builder_atual, "xm_symbols"), simbolo, broker);
  cfg.xm_data_dir = pasta_de_dados();
  const Json& mtf_b = campo(builder_atual, "mtf_timeframes");
  // The builder's list wins when it has content; an absent or empty one falls back to the list
  // saved beside the builder.
  cfg.mtf_timeframes = textos(py::truthy(mtf_b) ? mtf_b : campo(atual, "mtf_timeframes"));
  cfg.mtf_symbol = simbolo;
  cfg.mtf_broker = broker;
  cfg.mtf_data_dir = cfg.xm_data_dir;
  cfg.peer_symbol = medidas::simbolo_do_vizinho(rc);
  cfg.peer_data_dir = cfg.xm_data_dir;
  // Takes nothing but cfg, so the peer symbol and the data folder have to be filled in before this
  // call.
  medidas::load_peer(cfg);
  return e;
}

// An unknown id ends in a 404 before the run is looked up. The run is read while s is still whole,
// because its run_id is needed, and only then is s moved into the pair.
std::pair<bank::StrategyRow, Json> estrategia_e_fabrica(bank::Databank& b, int64_t sid) {
  std::optional<bank::StrategyRow> s = b.strategy_row_como_guardada(sid);
  if (!s) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
  Json run = b.get_run(bank::as_int(s->run_id));
  return {std::move(*s), std::move(run)};
}

namespace {

// A banked strategy, its factory and its run's preparation, read on a connection closed before
// the funnel runs: no bank connection is held meanwhile.
struct EstrategiaPreparada {
  // The callers unpack this struct with structured bindings, which go by position: s, run, e, v.
  // Reordering the members or adding one breaks those lines.
  bank::StrategyRow s;
  Json run;
  Esteira e;
  // Taken from the series that e holds, so it is to be used only while e is alive. Both are
  // returned together for that reason.
  factory::data::OhlcvView v;
};
// Reads the rows first and loads the prices afterwards. A missing strategy throws the 404 of
// estrategia_e_fabrica before any price file is opened.
EstrategiaPreparada estrategia_preparada(const std::string& db_path, int64_t sid) {
  EstrategiaPreparada p;
  {
    // The inner block ends this connection's life before preparo_da_esteira starts on the price
    // series.
    bank::Databank b(db_path);
    std::tie(p.s, p.run) = estrategia_e_fabrica(b, sid);
  }
  p.e = preparo_da_esteira(p.s, p.run);
  // The view is made once e sits in the struct, from the series stored there.
  p.v = p.e.ohlcv->view();
  return p;
}

}  // namespace

// Runs the funnel again on a banked strategy, derives fresh metrics and the trade record from its
// result, writes them, and answers with the stages and the row as it now reads. The measuring lies
// between two short bank connections. An exception before remedir_strategy leaves the stored
// figures as they were.
Json remedir_uma(const std::string& db_path, int64_t sid) {
  auto [s, run, e, v] = estrategia_preparada(db_path, sid);
  // Its answer is the row as the lists number it (by its origin): one whose origin does not read is
  // refused before anything is measured or written.
  exigir_origem_legivel(s, db_path);
  const factory::funnel::FunnelResult res = factory::funnel::run_funnel(*e.genome, v, &e.cfg);
  // A row without metrics text is read as an empty object, so the parser gets a valid document and
  // metricas_remedidas an object to work from.
  const Json antigas = py::loads(s.metrics_json.empty() ? "{}" : s.metrics_json);
  const auto [metricas_novas, diario] = medidas::metricas_remedidas(*e.genome, v, e.cfg, res, antigas);
  // Declared outside the block so that it outlives the connection opened there.
  Json linha;
  {
    // A second connection, opened only after the measuring. The row is fetched again after the
    // write, so linha shows the new figures and not the ones in s.
    auto b = std::make_unique<bank::Databank>(db_path);
    b->remedir_strategy(sid, metricas_novas, diario);
    linha = linha_estrategia(b->get_strategy(sid), run);
  }
  // Every stage of the result is listed, passed or not; skipped tells a stage that did not run
  // from one that failed.
  Json etapas = Json::array();
  for (const auto& st : res.stages)
    etapas.push_back(Json{{"name", st.name},
                          {"passed", st.passed},
                          {"skipped", st.skipped},
                          {"reason", st.reason},
                          {"metrics", st.metrics}});
  return i18n::traduzir_frases(Json{{"approved", res.approved},
                                    {"status", res.status()},
                                    {"failed_at", res.failed_at ? Json(*res.failed_at) : Json(nullptr)},
                                    {"reason", res.reason},
                                    {"stages", std::move(etapas)},
                                    {"remedida", true},
                                    {"motor_versao", factory::backtest::MOTOR_VERSAO},
                                    {"linha", std::move(linha)}});
}

// Compares freshly measured figures with the stored ones under the same prefixed keys. One net or
// trade count that moved is enough for true; keys found only among the stored ones are not looked
// at.
bool diverge_das_guardadas(const Json& prefixadas, const Json& guardadas) {
  for (auto it = prefixadas.begin(); it != prefixadas.end(); ++it) {
    const std::string& k = it.key();
    // The part after the last dot decides: "multi_tf.net_x" gives "net_x" and is compared,
    // "multi_tf.tested" gives "tested" and is passed over. Without a dot, rfind returns npos, npos
    // + 1 wraps to 0 and the whole key is used.
    const std::string ultimo = k.substr(k.rfind('.') + 1);
    if (ultimo.rfind("net_", 0) != 0 && ultimo.rfind("trades_", 0) != 0) continue;
    if (!it.value().is_number() && !it.value().is_boolean()) continue;
    const Json& antes = campo(guardadas, k);
    // With no stored figure there is nothing to contradict, so a key measured for the first time
    // does not count as a divergence.
    if (antes.is_null()) continue;
    const auto a = py::float_of_value(antes);
    const auto b = py::float_of_value(it.value());
    // The tolerance is absolute: 12.340 against 12.345 differs by 0.005 and passes, while 40
    // trades against 41 diverges. Values that do not convert to a number are ignored.
    if (a && b && std::abs(*a - *b) > 0.01) return true;
  }
  return false;
}

// Runs just the two neighbour stages outside the funnel, so it builds by hand the context they
// read. Each stage is judged alone: one may be stored while the other fails, finds nothing to test
// or disagrees with the stored figures.
Json rerodar_vizinhos(const std::string& db_path, int64_t sid) {
  auto [s, run, e, v] = estrategia_preparada(db_path, sid);
  auto caches = factory::funnel::split_cache(v, e.cfg.is_fraction);
  // The caches are moved out, so the local pair is spent after this. The context points at e.cfg,
  // which must outlive it, and the fixed seed 0 gives each call the same random sequence.
  factory::funnel::Context ctx{.cache_full = std::move(caches.full),
                               .cache_is = std::move(caches.is),
                               .cache_oos = std::move(caches.oos),
                               .cfg = &e.cfg,
                               .rng = py::Generator(0),
                               .cache_oos2 = nullptr,
                               .shared = {}};
  ctx.shared["ohlcv"] = v;
  // The stored figures are the row's, read with it: no bank connection is held while the stages
  // run, and the merge opens the bank again.
  const Json guardadas = py::loads(s.metrics_json.empty() ? "{}" : s.metrics_json);
  // Whether the stored figures come from an older engine decides two things below: whether a
  // divergence blocks the write, and whether the stage's prefix is handed to the merge.
  const bool antigo = factory::backtest::motor_antigo(guardadas);
  Json nao_gravou = Json::array();
  Json novas = Json::object();
  using Etapa = factory::funnel::StageResult (*)(const factory::genome::Genome&, factory::funnel::Context&);
  // The name is also the prefix of the metric keys, so it has to match the one under which the
  // figures are stored.
  const std::pair<const char*, Etapa> etapas[] = {{"multi_tf", &factory::funnel::stage_multi_tf},
                                                   {"cross_market", &factory::funnel::stage_cross_market}};
  for (const auto& [nome, etapa] : etapas) {
    Json metricas = Json::object();
    try {
      metricas = etapa(*e.genome, ctx).metrics;
    } catch (const std::exception&) {
      // Skipped as before, but no longer without a trace.
      erros::anotar("servidor", "vizinhos: a etapa " + std::string(nome) + " falhou (EA " + std::to_string(sid) + ")",
                    std::current_exception());
      continue;
    }
    if (!metricas.is_object()) metricas = Json::object();
    const std::string prefixo = std::string(nome) + ".";
    Json prefixadas = Json::object();
    // The prefix turns a stage's "tested" into "multi_tf.tested", the form in which stored and new
    // figures are compared and merged.
    for (auto it = metricas.begin(); it != metricas.end(); ++it) prefixadas[prefixo + it.key()] = it.value();
    // Figures stored earlier stay when nothing could be measured now.
    const Json& testadas = campo(metricas, "tested");
    const Json& testadas_antes = campo(guardadas, prefixo + "tested");
    // With 3 markets tested earlier and 0 now, the stage is left out and the old figures stand.
    // With no earlier count the empty result is stored, which records that the stage ran.
    if (!py::truthy(testadas) && testadas_antes.is_number() && testadas_antes.get<double>() > 0) continue;
    const bool diverge = diverge_das_guardadas(prefixadas, guardadas);
    // On the same engine a different figure is not written: the whole stage is dropped and
    // reported in nao_gravou. With figures of an older engine a difference is accepted and the new
    // ones go in.
    if (diverge && !antigo) {
      nao_gravou.push_back(Json{{"etapa", nome}, {"motivo", "diverge_no_mesmo_motor"}});
      continue;
    }
    // The version is stamped under the stage's own prefix, so a stage skipped above is not marked
    // as measured by this engine.
    if (antigo) prefixadas[prefixo + "motor_versao"] = factory::backtest::MOTOR_VERSAO;
    for (auto it = prefixadas.begin(); it != prefixadas.end(); ++it) novas[it.key()] = it.value();
  }
  // Nothing to store means no bank connection. This answer carries neither metricas nor
  // motor_anterior.
  if (novas.empty()) return Json{{"ok", true}, {"atualizadas", 0}, {"nao_gravou", nao_gravou}};
  {
    bank::Databank b(db_path);
    std::vector<std::string> prefixos;
    // Prefixes are collected from the keys about to be written: "multi_tf.net_x" gives
    // "multi_tf.", once thanks to the set. A stage left out above contributes none. With figures
    // of the present engine the list stays empty.
    if (antigo) {
      std::set<std::string> vistos;
      for (auto it = novas.begin(); it != novas.end(); ++it) vistos.insert(it.key().substr(0, it.key().find('.')) + ".");
      prefixos.assign(vistos.begin(), vistos.end());
    }
    b.merge_strategy_metrics(sid, novas, prefixos);
  }
  // Counts metric keys, not stages, and is taken before novas is moved into the answer.
  const int64_t n = static_cast<int64_t>(novas.size());
  return Json{{"ok", true}, {"atualizadas", n}, {"metricas", std::move(novas)}, {"nao_gravou", std::move(nao_gravou)},
              {"motor_anterior", antigo}};
}

// ---- studio ----------------------------------------------------------------------------------

std::vector<std::string> eixos_do_pedido(std::string_view axes) {
  // Splits on commas, trims each piece and drops blank ones. For "a, ,b" the pieces are "a", " "
  // and "b", giving a and b. The last piece has no comma, so find returns npos, min clips it to
  // the length, and fim + 1 then ends the loop.
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= axes.size();) {
    const std::size_t fim = std::min(axes.find(',', i), axes.size());
    std::string nome = py::strip(axes.substr(i, fim - i));
    if (!nome.empty()) out.push_back(std::move(nome));
    i = fim + 1;
  }
  return out;
}

// Only these three keys are rounded, and only when they hold a number; a null or an absent key
// passes through, as do the other members.
Json round_plato(const Json& plato) {
  Json out = plato;
  for (const char* k : {"pct_viz_lucrativos", "razao_mediana", "plato"}) {
    auto it = out.find(k);
    if (it != out.end() && it->is_number()) *it = py::round(it->get<double>(), 4);
  }
  return out;
}

namespace {

// Money goes out with 2 decimals, ratios and R figures with 4; trades stays an untouched count.
Json ponto_json(const factory::studio::Ponto& p) {
  return Json{{"eixo", p.eixo},
              {"rotulo", p.rotulo},
              {"net_r", py::round(p.net_r, 4)},
              {"net_money", py::round(p.net_money, 2)},
              {"trades", p.trades},
              {"pf", py::round(p.pf, 4)}};
}

// The caller adds the final rule itself, since rendering it needs the language and the stop modes.
Json refino_json(const factory::studio::Refinamento& r) {
  Json caminho = Json::array();
  for (const auto& p : r.caminho)
    caminho.push_back(Json{{"iteracao", p.iteracao},
                           {"eixo", p.eixo},
                           {"rotulo", p.rotulo},
                           {"plato_antes", py::round(p.plato_antes, 4)},
                           {"plato_depois", py::round(p.plato_depois, 4)},
                           {"net_r_antes", py::round(p.net_r_antes, 4)},
                           {"net_r_depois", py::round(p.net_r_depois, 4)}});
  // at() throws if the verdict lacks one of the three figures, so refinar has to deliver them even
  // when it made no step.
  const Json& v = r.veredito_oos;
  return Json{{"caminho", std::move(caminho)},
              {"parou_por", r.parou_por},
              {"veredito_oos", Json{{"net_r", py::round(v.at("net_r").get<double>(), 4)},
                                    {"trades", v.at("trades")},
                                    {"pf", py::round(v.at("pf").get<double>(), 4)}}}};
}

}  // namespace

// Sweeps the parameters around a stored strategy on the in-sample part and, on request, refines
// it. Nothing is written to the bank: the result lives only in the answer. Errors in the strategy,
// the price file or the peer come before the sweep, which is the costly part.
Json estudio_da_estrategia(const Aplicacao& app, int64_t sid, bool refinar, const std::string& axes) {
  namespace studio = factory::studio;
  const auto [s, run] = estrategia_e_fabrica(*app.bank(), sid);
  const Json rc = bank::contexto_da_estrategia(s, run);
  // chaves: erro.dados_originais_estudio
  const std::string csv = arquivo_de_precos(rc, "erro.dados_originais_estudio");
  const auto g = factory::genome::genome_from_dict(py::loads(s.genome_json));
  // Only the execution settings stored at birth: the builder's overrides are not laid over them here.
  const Json exec = objeto_ou_vazio(campo(rc, "exec"));
  const factory::backtest::ExecConfig cfg = exec_cfg_from(exec);
  const medidas::Serie serie = medidas::slice_ohlcv(factory::data::load_series(csv), texto_ou_vazio(campo(rc, "date_from")),
                                                    texto_ou_vazio(campo(rc, "date_to")));
  const factory::data::OhlcvView v = serie->view();
  const factory::funnel::PeerSeries peer = vizinho_ou_409(rc, *g, v);
  const Json saved = objeto_ou_vazio(campo(rc, "saved"));
  // Only the in-sample fraction is needed here; the second member of the pair is dropped.
  const double is_frac = factory::data::fracoes_da_divisao(campo(saved, "is_pct"), campo(saved, "oos2_pct")).first;
  std::optional<factory::data::OhlcvView> par;
  // When there is no peer series, par stays empty and split_cache gets no second view.
  if (peer) par = peer->view();
  const auto caches = factory::funnel::split_cache(v, is_frac, par);
  const std::vector<std::string> eixos = eixos_do_pedido(axes);
  const std::vector<double> faixa = studio::faixa_do_stop(campo(objeto_ou_vazio(campo(saved, "builder")), "sl_range"));

  // The sweep sees the in-sample cache alone. The out-of-sample one is used only by refinar below.
  const studio::Superficie sup = studio::explore(g, *caches.is, cfg, eixos, 2, faixa);
  // Lists the axes that gave at least one point, in the order of studio::AXES and not in that of
  // the request. An axis asked for that yielded no point is absent.
  Json varridos = Json::array();
  for (std::string_view eixo : studio::AXES)
    if (std::any_of(sup.pontos.begin(), sup.pontos.end(), [&](const auto& p) { return p.eixo == eixo; }))
      varridos.push_back(eixo);
  const Json& sl = campo(exec, "sl_mode");
  const Json& tp = campo(exec, "tp_mode");
  // A setting that is missing or not text falls back to "atr" for the stop and "rr" for the
  // target. Both go to each render_rule call, so the first and the final rule are worded alike.
  const std::string sl_mode = sl.is_string() ? sl.get<std::string>() : "atr";
  const std::string tp_mode = tp.is_string() ? tp.get<std::string>() : "rr";
  const std::string idioma = i18n::idioma_atual();
  Json pontos = Json::array();
  for (const auto& p : sup.pontos) pontos.push_back(ponto_json(p));
  // The seed is the centre of the sweep and no step along an axis, so the two fields that describe
  // a step are removed.
  Json semente = ponto_json(sup.semente);
  semente.erase("eixo");
  semente.erase("rotulo");
  Json resposta{{"strategy_id", sid},
                {"regra", factory::codegen::render_rule(*g, idioma, sl_mode, tp_mode)},
                {"eixos_varridos", std::move(varridos)},
                {"semente", std::move(semente)},
                {"pontos", std::move(pontos)},
                {"plato", round_plato(sup.plato)},
                {"refino", nullptr}};
  // Without the request, refino stays null. Both caches go in here, unlike in the sweep, because
  // the refinement's verdict is given on the out-of-sample part.
  if (refinar) {
    const studio::Refinamento r = studio::refinar(g, *caches.is, *caches.oos, cfg, eixos, 2, 4, studio::QUEDA_MAXIMA,
                                                  studio::GANHO_MINIMO_NET, faixa);
    Json refino = refino_json(r);
    refino["regra_final"] = factory::codegen::render_rule(*r.final, idioma, sl_mode, tp_mode);
    resposta["refino"] = std::move(refino);
  }
  return i18n::traduzir_frases(resposta);
}

// ---- batch re-measure ----

namespace resultados_comum {

// Starts a batch and answers with its state. preencher fills the model from the body; the service
// itself decides whether another batch is in the way and says so by throwing LoteOcupado.
Resposta lote_iniciar(remedida::Remedidas& remedidas, Chamada& c) {
  RemedirIn in;
  in.preencher(c.corpo);
  // An empty list is refused here, so the service is not asked to start a batch with nothing to
  // measure.
  if (in.ids.empty()) throw i18n::ErroDeTela("erro.remedida_sem_ea");
  try {
    return json(remedidas.iniciar(in.ids)->as_dict(0));
  } catch (const remedida::LoteOcupado& e) {
    // The one answer whose detail is an object: the screen offers to follow the running batch.
    return json(Json{{"detail", Json{{"codigo", "remedida_viva"},
                                     {"lote_id", e.lote->id},
                                     {"mensagem", i18n::t_or_key("erro.remedida_viva")}}}},
                409);
  }
}

// No running batch is a normal answer, a JSON null with success, so a screen can ask at any time.
// An unknown id in lote_estado is a 404 instead.
Resposta lote_vivo(remedida::Remedidas& remedidas) {
  const auto lote = remedidas.vivo();
  return json(lote ? lote->as_dict(0) : Json(nullptr));
}

// The route declares desde with default 0, the same value lote_iniciar passes, so a first poll
// without it asks for the same span as the start's answer.
Resposta lote_estado(remedida::Remedidas& remedidas, Chamada& c) {
  const auto lote = remedidas.get(c.path["lid"].get<std::string>());
  if (!lote) throw i18n::ErroDeTela("erro.remedida_lote", Json::object(), 404);
  return json(lote->as_dict(c.query["desde"].get<int64_t>()));
}

// The service returns false for an id it cannot stop, which becomes the same 404 as in
// lote_estado.
Resposta lote_parar(remedida::Remedidas& remedidas, Chamada& c) {
  if (!remedidas.parar(c.path["lid"].get<std::string>()))
    throw i18n::ErroDeTela("erro.remedida_lote", Json::object(), 404);
  return json(Json{{"ok", true}});
}

}  // namespace resultados_comum

}  // namespace quarnet::app::server
