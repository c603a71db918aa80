// The strategy report route: one banked strategy run again on the price data it was mined on, its
// full report with who it is, the timeframes it can be shown at, its data and its time-zone panel.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/logging.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/origem.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/app/server/fabricas_do_ativo.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace bank = factory::bank;
namespace medidas = factory::medidas;
namespace multitf = factory::funnel::multitf;

namespace {

Json objeto_ou_vazio(const Json& v) { return v.is_object() && !v.empty() ? v : Json::object(); }

// A member as stored, null when absent.
Json ou_nulo(const Json& o, std::string_view k) { return py::member(o, k); }

// Runs of the first Monte Carlo check of the saved builder that names a truthy count; 100 without.
// A count that int() cannot read is an error.
int64_t corridas_de_monte_carlo(const Json& saved) {
  const Json& checks = py::member(py::member(saved, "builder"), "checks");
  if (!checks.is_array()) return 100;
  for (const Json& c : checks) {
    const std::string chave = py::str_or_empty(py::member(c, "key"));
    if (chave != "mc_shuffle" && chave != "mc_jitter") continue;
    const Json& n = py::member(py::member(c, "params"), "mc_simulations");
    if (!py::truthy(n)) continue;
    if (auto v = py::int_of_value(n)) return *v;
    throw py::ValueError("invalid literal for int() with base 10: " + py::repr_of_value(n));
  }
  return 100;
}

// The timeframe of the mined series first, then the factory's other timeframes (upper case, no
// empty entry and not the base again; repeats kept).
Json disponiveis(const std::string& base, const Json& saved) {
  Json escolha = py::member(py::member(saved, "builder"), "mtf_timeframes");
  if (!py::truthy(escolha)) escolha = py::member(saved, "mtf_timeframes");
  Json out = Json::array({base});
  if (!escolha.is_array()) return out;
  for (const Json& tf : escolha) {
    const std::string t = py::upper(py::str_or_empty(tf));
    if (!t.empty() && t != base) out.push_back(t);
  }
  return out;
}

}  // namespace

factory::data::Ohlcv ohlcv_no_tf(const std::string& tf, const std::string& base_tf,
                                 const factory::data::OhlcvView& ohlcv, const Json& ctx) {
  const std::span<const py::TimeNs> times = ohlcv.time ? *ohlcv.time : std::span<const py::TimeNs>();
  std::optional<factory::data::Ohlcv> data;
  if (multitf::is_below(tf, base_tf)) {
    const Json saved = objeto_ou_vazio(py::member(ctx, "saved"));
    auto primeiro = [&](const char* k) {
      std::string v = py::str_or_empty(py::member(ctx, k));
      return v.empty() ? py::str_or_empty(py::member(saved, k)) : v;
    };
    factory::funnel::FunnelConfig cfg;
    cfg.mtf_symbol = primeiro("symbol");
    cfg.mtf_broker = primeiro("broker");
    cfg.mtf_data_dir = pasta_de_dados();
    if (!times.empty()) data = multitf::from_m1(tf, cfg, times);
  } else if (ohlcv.time) {
    bool na_escada = false;
    for (const auto& [nome, regra] : multitf::RULE) na_escada = na_escada || nome == tf;
    // A timeframe off the ladder (M1, weekly...) cannot be built from the mined bars.
    if (na_escada) data = multitf::aggregate(ohlcv, times, tf);
  }
  if (!data) throw i18n::ErroDeTela("erro.tf_sem_dado", Json{{"tf", tf}}, 409);
  return std::move(*data);
}

namespace {

// The bars of the mining window at the report's timeframe `tf` ("" for the mined one, `base_tf`).
medidas::Serie barras_do_relatorio(const Json& ctx, const std::string& tf, const std::string& base_tf) {
  const std::string csv = exigir_arquivo_de_precos(py::str_or_empty(py::member(ctx, "csv_path")),
                                                   "erro.dados_originais_relatorio");
  medidas::Serie serie =
      medidas::slice_ohlcv(factory::data::load_series(csv),
                           py::str_or_empty(py::member(ctx, "date_from")), py::str_or_empty(py::member(ctx, "date_to")));
  if (!tf.empty() && tf != base_tf)
    serie = std::make_shared<const factory::data::Ohlcv>(ohlcv_no_tf(tf, base_tf, *serie, ctx));
  return serie;
}

// Monte Carlo runs, window fractions and the peer of the birth context; 409 erro.vizinho_sem_dado
// when the peer's data is missing.
factory::report::ReportOptions opcoes_do_relatorio(const Json& ctx, const Json& saved, const factory::genome::Genome& g,
                                                   const factory::data::Ohlcv& serie, const std::string& tf) {
  factory::report::ReportOptions opt;
  opt.mc_runs = corridas_de_monte_carlo(saved);
  std::tie(opt.is_frac, opt.oos2_frac) =
      factory::data::fracoes_da_divisao(py::member(saved, "is_pct"), py::member(saved, "oos2_pct"));
  try {
    // The price-data folder (no folder given) is only looked at for a strategy that needs a peer.
    opt.peer = medidas::vizinho_da_ea(ctx, g, serie, tf);
  } catch (const medidas::VizinhoSemDado& e) {
    const auto corte = e.simbolo.find("__");
    throw i18n::ErroDeTela("erro.vizinho_sem_dado", Json{{"ativo", e.simbolo.substr(0, corte)}, {"tf", e.tf}},
                           409);
  }
  return opt;
}

// Who the strategy is: its rule in `lang`, status, idea, origin and the verdicts of its metrics.
Json quem_e(bank::Databank& b, const bank::StrategyRow& s, const Json& run, const Json& ctx, const std::string& lang,
            const factory::genome::Genome& g) {
  const Json metrics = s.metrics_json.empty() ? Json::object() : py::loads(s.metrics_json);
  const std::string preset = bank::ideia_efetiva(ctx, config_da_run(run));
  const int64_t origem = py::truthy(s.origem_sid) ? bank::as_int(s.origem_sid) : 0;
  Json strategy = Json::object();
  strategy["id"] = s.id;
  strategy["direction"] = s.direction;
  strategy["rule"] = regra_no_idioma(s, ctx, lang, &g);
  strategy["status"] = s.status_guardado;
  strategy["preset"] = preset;
  strategy["preset_label"] = factory::catalog::preset_label(preset);
  namespace o = factory::medidas::origem;
  for (const char* k : {o::ORIGEM, o::PAI, o::PASSOS}) strategy[k] = ou_nulo(metrics, k);
  strategy["motor_antigo"] = factory::backtest::motor_antigo(metrics);
  strategy["reprovaria"] = reprovaria_hoje(metrics);
  strategy["numero"] = origem != 0 ? origem : s.id;
  if (origem != 0) {
    const std::pair<std::string, bool> fabrica = bank::hub::fabrica_de_origem(b, s);
    strategy["copia_de"] = Json{{"sid", origem}, {"fabrica", fabrica.first}, {"apagada", fabrica.second}};
  }
  return strategy;
}

// The data context as the report's header shows it.
Json contexto_mostrado(const Json& ctx, const std::string& base_tf) {
  Json contexto = Json::object();
  contexto["symbol"] = py::str_or_empty(py::member(ctx, "symbol"));
  contexto["timeframe"] = base_tf;
  contexto["date_from"] = py::str_or_empty(py::member(ctx, "date_from"));
  contexto["date_to"] = py::str_or_empty(py::member(ctx, "date_to"));
  contexto["presumido"] = py::truthy(py::member(ctx, "presumido"));
  contexto["conta_custos"] = conta_do_contexto(ctx);
  return contexto;
}

// The time-zone panel (null when it fails), and the new stamp it brings stored once it is known; a
// failed write loses nothing the report shows.
Json painel_de_fuso(Aplicacao& app, bank::Databank& b, int64_t sid, const factory::genome::Genome& g, const Json& ctx, const Json& run,
                    const std::string& base_tf, const std::string& lang) {
  Json fuso = nullptr, carimbo = nullptr;
  try {
    Json ctx_do_painel = ctx;
    ctx_do_painel["timeframe"] = base_tf;
    bool conhecido = false;
    for (std::string_view l : i18n::LANGS) conhecido = conhecido || l == lang;
    fuso = factory::codegen::fuso_da_ea(&g, ctx_do_painel, app.relogio(), pasta_de_dados(), conhecido ? lang : "",
                                        conta_da_fabrica_agora(run, ctx));
    if (auto it = fuso.find("carimbo_novo"); it != fuso.end()) {
      carimbo = std::move(*it);
      fuso.erase(it);
    }
  } catch (const std::exception& e) {
    platform::log::get_logger("quarnet.app")
        .warning("relatorio: painel de fuso da EA %s falhou: %s", {std::to_string(sid), e.what()});
    fuso = nullptr;
    carimbo = nullptr;
  }
  if (py::truthy(carimbo)) {
    try {
      b.gravar_fuso_da_estrategia(sid, carimbo);
    } catch (const std::exception&) {
    }
  }
  return fuso;
}

// The route's steps, the report and the members that follow it written by `w`: a py::JsonWriter
// writing the text, or a py::JsonBuilder building the value.
template <class W>
void relatorio_em(W& w, Aplicacao& app, bank::Databank& b, int64_t sid, const std::string& tf_pedido,
                  const std::string& lang) {
  const auto [s, run] = estrategia_e_fabrica(b, sid);
  // A row the lists show as unreadable is refused in words before anything of it is read.
  const auto g = genoma_legivel(s, app.db_path());
  exigir_origem_legivel(s, app.db_path());
  const Json ctx = bank::contexto_da_estrategia(s, run);

  const std::string tf = py::upper(tf_pedido);
  const std::string base_tf = py::upper(py::str_or_empty(py::member(ctx, "timeframe")));
  const medidas::Serie serie = barras_do_relatorio(ctx, tf, base_tf);

  const Json& exec = py::member(ctx, "exec");
  std::optional<factory::backtest::ExecConfig> cfg;
  if (exec.is_object() && !exec.empty()) cfg = exec_cfg_from(exec);
  const Json saved = objeto_ou_vazio(py::member(ctx, "saved"));
  const factory::report::ReportOptions opt = opcoes_do_relatorio(ctx, saved, *g, *serie, tf.empty() ? base_tf : tf);

  w.begin_object(19 + 4);
  factory::report::write_report(w, *g, *serie, cfg, opt);

  Json strategy = quem_e(b, s, run, ctx, lang, *g);
  Json timeframes = Json::object();
  timeframes["base"] = base_tf;
  timeframes["atual"] = tf.empty() ? base_tf : tf;
  timeframes["disponiveis"] = disponiveis(base_tf, saved);
  Json contexto = contexto_mostrado(ctx, base_tf);
  Json fuso = painel_de_fuso(app, b, sid, *g, ctx, run, base_tf, lang);

  w.key("strategy");
  w.value(std::move(strategy));
  w.key("timeframes");
  w.value(std::move(timeframes));
  w.key("contexto");
  w.value(std::move(contexto));
  w.key("fuso");
  w.value(std::move(fuso));
  w.end_object();
}

}  // namespace

Json relatorio_da_estrategia(Aplicacao& app, bank::Databank& b, int64_t sid, const std::string& tf_pedido,
                             const std::string& lang) {
  py::JsonBuilder w;
  relatorio_em(w, app, b, sid, tf_pedido, lang);
  return w.take();
}

std::string texto_do_relatorio(Aplicacao& app, int64_t sid, const std::string& tf_pedido, const std::string& lang) {
  std::string texto;
  // As json() writes an answer: compact, non-ASCII as is, NaN and infinities as null.
  py::JsonWriter w(texto, py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
  auto b = app.bank();
  relatorio_em(w, app, *b, sid, tf_pedido, lang);
  return texto;
}

}  // namespace quarnet::app::server
