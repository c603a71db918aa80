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

namespace {

const Json& campo(const Json& o, std::string_view k) {
  static const Json kNulo;
  if (!o.is_object()) return kNulo;
  auto it = o.find(k);
  return it == o.end() ? kNulo : *it;
}

std::string texto_ou_vazio(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// The stored metrics column's text: "" when null; none when it holds something else.
std::optional<std::string_view> texto_das_metricas(const Json& s) {
  const Json& m = campo(s, "metrics_json");
  if (m.is_string()) return std::string_view(m.get_ref<const std::string&>());
  if (m.is_null()) return std::string_view();
  return std::nullopt;
}

// The stored metrics: their text ("{}" when empty) read as JSON, an empty result as an empty
// object; nullopt when unreadable (not text, or not JSON).
std::optional<Json> metricas(std::optional<std::string_view> texto) {
  if (!texto) return std::nullopt;
  try {
    Json v = py::loads(texto->empty() ? "{}" : *texto);
    if (!py::truthy(v)) return Json::object();
    return v;
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}
std::optional<Json> metricas(const Json& s) { return metricas(texto_das_metricas(s)); }

// The withholding step of pf_so_em_dolar on metrics already read.
void reter_pf(Json& s, const std::optional<Json>& m) {
  if (!m) return;
  if (m->is_object() && py::truthy(campo(*m, "pf_em_dolar"))) return;
  s["pf"] = nullptr;
  s["pf_regua_antiga"] = true;
  if (!m->is_object()) return;
  bool algum = false;
  for (std::string_view k : PF_EM_R) algum = algum || m->contains(k);
  if (!algum) return;
  Json resto = Json::object();
  for (auto it = m->begin(); it != m->end(); ++it) {
    bool de_r = false;
    for (std::string_view k : PF_EM_R) de_r = de_r || it.key() == k;
    if (!de_r) resto[it.key()] = it.value();
  }
  s["metrics_json"] = py::dumps(resto, py::DumpOptions{.ensure_ascii = false});
}

// The members of the stored metrics the list's row reads: the engine flag, the re-measure's
// verdict, the money flag and the profit factors of the older yardstick.
constexpr std::array<std::string_view, 4 + PF_EM_R.size()> kDaLinha = [] {
  std::array<std::string_view, 4 + PF_EM_R.size()> k{"motor_versao", "remedida_status", "remedida_etapa",
                                                     "pf_em_dolar"};
  for (std::size_t i = 0; i < PF_EM_R.size(); ++i) k[4 + i] = PF_EM_R[i];
  return k;
}();

// metricas(texto) for what the row reads: an object of those members alone when the text holds an
// object (what they read in it is what they read in the whole); the whole value otherwise.
std::optional<Json> metricas_da_linha(std::optional<std::string_view> texto) {
  if (!texto || texto->empty()) return metricas(texto);
  Json poucas = Json::object();
  try {
    if (!py::pick_members(*texto, kDaLinha,
                          [&poucas](std::size_t k, Json&& v) { poucas[kDaLinha[k]] = std::move(v); }))
      return metricas(texto);
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
  return poucas;
}

std::optional<std::string> status_ou_nada(const std::string& status) {
  if (status.empty()) return std::nullopt;
  return status;
}

Json json_de_lista(const std::vector<int64_t>& v) {
  Json a = Json::array();
  for (int64_t i : v) a.push_back(i);
  return a;
}

}  // namespace

// ---- rows ------------------------------------------------------------------------------------

namespace {

int64_t numero_pela_origem(const Json& o, int64_t id) {
  if (!o.is_null() && bank::as_int(o) != 0) return bank::as_int(o);
  return id;
}

}  // namespace

int64_t numero_de(const Json& s, int64_t id) { return numero_pela_origem(campo(s, "origem_sid"), id); }
int64_t numero_de(const bank::StrategyRow& s) { return numero_pela_origem(s.origem_sid, s.id); }
int64_t numero_de(const bank::StrategyListRow& s) {
  return numero_pela_origem(s.guardado(&bank::StrategyRow::origem_sid), s.campos.id);
}

std::string arquivo_de_precos(const Json& rc, const char* chave) {
  const std::string csv = texto_ou_vazio(campo(rc, "csv_path"));
  std::error_code ec;
  if (csv.empty() || !std::filesystem::exists(csv, ec)) throw i18n::ErroDeTela(chave, Json::object(), 409);
  return csv;
}

factory::funnel::PeerSeries vizinho_ou_409(const Json& rc, const factory::genome::Genome& g,
                                           const factory::data::OhlcvView& serie) {
  try {
    return medidas::vizinho_da_ea(rc, g, serie);
  } catch (const medidas::VizinhoSemDado& e) {
    const auto corte = e.simbolo.find("__");
    throw i18n::ErroDeTela("erro.vizinho_sem_dado", Json{{"ativo", e.simbolo.substr(0, corte)}, {"tf", e.tf}}, 409);
  }
}

std::string reprovaria_hoje(const Json& m) {
  if (!m.is_object() || texto_ou_vazio(campo(m, "remedida_status")) != "FALHOU") return "";
  const Json& etapa = campo(m, "remedida_etapa");
  if (!py::truthy(etapa)) return "";
  return etapa.is_string() ? etapa.get<std::string>() : py::str_of_value(etapa);
}

Json pf_so_em_dolar(Json s) {
  reter_pf(s, metricas(s));
  return s;
}

LinhasDaFabrica::LinhasDaFabrica(const Json& run) : run_(run), cfg_(config_da_run(run)) {}

Json LinhasDaFabrica::linha(Json s) {
  const DoContexto& c = do_contexto(s);
  // One reading of the metrics serves the engine flag, the verdict and the withholding.
  const std::optional<Json> m = metricas(s);
  const int64_t numero = numero_de(s, bank::as_int(campo(s, "id")));
  return completar(std::move(s), c, m, numero);
}

Json LinhasDaFabrica::linha(bank::StrategyListRow s) {
  const DoContexto& c = do_contexto(s);
  const std::optional<Json> m = metricas(std::optional<std::string_view>(s.metrics_json));
  const int64_t numero = numero_de(s);
  // Every view into the row is read: its columns may change now.
  return completar(std::move(s.columns), c, m, numero);
}

Json LinhasDaFabrica::completar(Json s, const DoContexto& c, const std::optional<Json>& m, int64_t numero) {
  s["symbol"] = c.symbol;
  s["timeframe"] = c.timeframe;
  s["contexto_presumido"] = c.presumido;
  s["preset"] = c.preset;
  s["preset_label"] = c.preset_label;
  s["motor_antigo"] = !m || factory::backtest::motor_antigo(*m);
  s["reprovaria"] = m ? reprovaria_hoje(*m) : "";
  s["numero"] = numero;
  s.erase("rule");
  reter_pf(s, m);
  return s;
}

void LinhasDaFabrica::escrever(py::JsonWriter& w, const Json& s) {
  const DoContexto& c = do_contexto(s);
  escrever(w, s, c, texto_das_metricas(s), [&] { return numero_de(s, bank::as_int(campo(s, "id"))); });
}

void LinhasDaFabrica::escrever(py::JsonWriter& w, const bank::StrategyListRow& s) {
  const DoContexto& c = do_contexto(s);
  escrever(w, s.columns, c, s.metrics_json, [&] { return numero_de(s); });
}

void LinhasDaFabrica::escrever(py::JsonWriter& w, const Json& s, const DoContexto& c,
                               std::optional<std::string_view> texto_metricas,
                               const std::function<int64_t()>& numero) {
  // The members linha() sets, in the order it first sets them: one the row already holds keeps its
  // place, the others follow the row's own columns. "rule" is left out.
  enum Nova : std::size_t { kSymbol, kTimeframe, kPresumido, kPreset, kPresetLabel, kMotor, kReprovaria, kNumero,
                            kPf, kReguaAntiga, kMetricas, kNovas };
  static constexpr std::array<std::string_view, kNovas> kChaves{
      "symbol", "timeframe", "contexto_presumido", "preset", "preset_label", "motor_antigo", "reprovaria",
      "numero", "pf", "pf_regua_antiga", "metrics_json"};
  std::optional<Json> m = metricas_da_linha(texto_metricas);
  std::array<bool, kNovas> ativa{};
  for (std::size_t k = 0; k <= kNumero; ++k) ativa[k] = true;
  std::string metricas_sem_r;
  if (m && !(m->is_object() && py::truthy(campo(*m, "pf_em_dolar")))) {
    ativa[kPf] = ativa[kReguaAntiga] = true;
    bool algum = false;
    if (m->is_object())
      for (std::string_view k : PF_EM_R) algum = algum || m->contains(k);
    if (algum) {
      // The stored text is written again without them: that needs the whole value.
      Json s_inteira = Json::object();
      s_inteira["metrics_json"] = std::string(*texto_metricas);
      reter_pf(s_inteira, metricas(texto_metricas));
      metricas_sem_r = s_inteira["metrics_json"].get<std::string>();
      ativa[kMetricas] = true;
    }
  }
  const auto nova = [&](std::size_t k) {
    switch (k) {
      case kSymbol: w.text(c.symbol); break;
      case kTimeframe: w.text(c.timeframe); break;
      case kPresumido: w.boolean(c.presumido); break;
      case kPreset: w.text(c.preset); break;
      case kPresetLabel: w.text(c.preset_label); break;
      case kMotor: w.boolean(!m || factory::backtest::motor_antigo(*m)); break;
      case kReprovaria: w.text(m ? reprovaria_hoje(*m) : ""); break;
      case kNumero: w.integer(numero()); break;
      case kPf: w.null(); break;
      case kReguaAntiga: w.boolean(true); break;
      case kMetricas: w.text(metricas_sem_r); break;
      default: break;
    }
  };
  std::array<bool, kNovas> escrita{};
  w.begin_object();
  for (const auto& [chave, valor] : s.items()) {
    if (chave == "rule") continue;
    const auto it = std::find(kChaves.begin(), kChaves.end(), std::string_view(chave));
    const std::size_t k = static_cast<std::size_t>(it - kChaves.begin());
    w.key(chave);
    if (k < kNovas && ativa[k]) {
      escrita[k] = true;
      nova(k);
    } else {
      w.value(valor);
    }
  }
  for (std::size_t k = 0; k < kNovas; ++k)
    if (ativa[k] && !escrita[k]) {
      w.key(kChaves[k]);
      nova(k);
    }
  w.end_object();
}

LinhasDaFabrica::DoContexto LinhasDaFabrica::calcular(const Json& ctx) const {
  DoContexto c;
  c.symbol = texto_ou_vazio(campo(ctx, "symbol"));
  c.timeframe = texto_ou_vazio(campo(ctx, "timeframe"));
  c.presumido = py::truthy(campo(ctx, "presumido"));
  c.preset = bank::ideia_efetiva(ctx, cfg_);
  c.preset_label = factory::catalog::preset_label(c.preset);
  return c;
}

// The context of a row depends on its stored context text, its presumed flag and the factory.
const LinhasDaFabrica::DoContexto& LinhasDaFabrica::do_contexto(const Json& s) {
  const Json& texto = campo(s, "context_json");
  if (!texto.is_string()) {
    avulso_ = calcular(bank::contexto_da_estrategia(s, run_));
    return avulso_;
  }
  return do_contexto(texto.get_ref<const std::string&>(), py::truthy(campo(s, "context_presumido")),
                     [&] { return bank::contexto_da_estrategia(s, run_); });
}

// A null context column reads as the empty text does.
const LinhasDaFabrica::DoContexto& LinhasDaFabrica::do_contexto(const bank::StrategyListRow& s) {
  return do_contexto(s.context_json, py::truthy(s.guardado(&bank::StrategyRow::context_presumido)),
                     [&] { return bank::contexto_da_estrategia(s, run_); });
}

const LinhasDaFabrica::DoContexto& LinhasDaFabrica::do_contexto(std::string_view texto, bool presumido,
                                                                const std::function<Json()>& contexto) {
  auto it = memo_.find(std::make_pair(texto, presumido));
  if (it == memo_.end()) it = memo_.emplace(std::make_pair(std::string(texto), presumido), calcular(contexto())).first;
  return it->second;
}

Json linha_estrategia(Json s, const Json& run) { return LinhasDaFabrica(run).linha(std::move(s)); }

namespace {

// regra_no_idioma of a row's stored rule, genome text (read only without `genoma`) and id.
std::string regra_guardada_no_idioma(const Json& regra, const std::function<std::string()>& genome_json,
                                     const Json& id, const Json& ctx, std::string_view lang,
                                     const factory::genome::Genome* genoma) {
  std::string idioma(lang);
  bool conhecido = false;
  for (std::string_view l : i18n::LANGS) conhecido = conhecido || l == lang;
  if (!conhecido) idioma = i18n::idioma_atual();
  const std::string guardada = texto_ou_vazio(regra);
  if (idioma == "pt" && !guardada.empty()) return guardada;
  try {
    factory::genome::GenomePtr lido;
    if (!genoma) {
      lido = factory::genome::genome_from_dict(py::loads(genome_json()));
      genoma = lido.get();
    }
    const Json& exec = campo(ctx, "exec");
    const Json& sl = campo(exec, "sl_mode");
    const Json& tp = campo(exec, "tp_mode");
    return factory::codegen::render_rule(*genoma, idioma, sl.is_string() ? sl.get<std::string>() : "atr",
                                         tp.is_string() ? tp.get<std::string>() : "rr");
  } catch (const std::exception& e) {
    platform::log::get_logger("quarnet.app")
        .warning("i18n: nao consegui re-renderizar a regra da EA %s em '%s' (caiu na coluna do banco, em pt): %s",
                 {id.is_null() ? "None" : py::str_of_value(id), idioma, e.what()});
    return guardada;
  }
}

}  // namespace

std::string regra_no_idioma(const Json& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma) {
  return regra_guardada_no_idioma(
      campo(s, "rule"), [&] { return texto_ou_vazio(campo(s, "genome_json")); }, campo(s, "id"), ctx, lang, genoma);
}

std::string regra_no_idioma(const bank::StrategyRow& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma) {
  return regra_guardada_no_idioma(s.rule, [&] { return s.genome_json; }, Json(s.id), ctx, lang, genoma);
}

// ---- re-runs ---------------------------------------------------------------------------------

namespace {

Json objeto_ou_vazio(const Json& v) { return v.is_object() && !v.empty() ? v : Json::object(); }

std::vector<std::string> textos(const Json& lista) {
  std::vector<std::string> out;
  if (lista.is_array())
    for (const Json& x : lista) out.push_back(x.is_string() ? x.get<std::string>() : py::str_of_value(x));
  return out;
}

}  // namespace

Esteira preparo_da_esteira(const bank::StrategyRow& s, const Json& run) {
  const Json rc = bank::contexto_da_estrategia(s, run);
  const std::string csv = arquivo_de_precos(rc);
  Esteira e;
  e.genome = factory::genome::genome_from_dict(py::loads(s.genome_json));
  e.ohlcv = medidas::slice_ohlcv(factory::data::load_series(csv),
                                 texto_ou_vazio(campo(rc, "date_from")), texto_ou_vazio(campo(rc, "date_to")));
  // What defines the strategy comes from its birth; what defines the test, from the factory now.
  const Json nascenca = objeto_ou_vazio(campo(rc, "saved"));
  const Json builder_nascenca = objeto_ou_vazio(campo(nascenca, "builder"));
  Json atual = objeto_ou_vazio(campo(config_da_run(run), "saved"));
  if (atual.empty()) atual = nascenca;
  const Json builder_atual = objeto_ou_vazio(campo(atual, "builder"));

  Json exec = objeto_ou_vazio(campo(rc, "exec"));
  const Json overrides = builder_to_config(builder_nascenca).second;
  for (auto it = overrides.begin(); it != overrides.end(); ++it) exec[it.key()] = it.value();
  const Json pipeline = builder_to_pipeline(builder_atual);
  const Funil funil = builder_to_funnel(builder_atual);

  auto& cfg = e.cfg;
  const Json& wf = campo(atual, "wf_mode");
  if (py::truthy(wf) && wf.is_string()) cfg.gates.wf_mode = wf.get<std::string>();
  if (pipeline.empty()) cfg.gates = cfg.gates.with_overrides(funil.gate_over);
  cfg.exec_cfg = exec_cfg_from(exec);
  if (pipeline.empty()) cfg.enabled = funil.enabled;
  cfg.pipeline = pipeline;
  std::tie(cfg.is_fraction, cfg.oos2_fraction) =
      factory::data::fracoes_da_divisao(campo(nascenca, "is_pct"), campo(nascenca, "oos2_pct"));
  cfg.stop_faixa = factory::studio::faixa_do_stop(campo(builder_nascenca, "sl_range"));
  const std::string simbolo = texto_ou_vazio(campo(rc, "symbol"));
  const std::string broker = texto_ou_vazio(campo(rc, "broker"));
  cfg.xm_timeframe = texto_ou_vazio(campo(rc, "timeframe"));
  cfg.xm_symbols = vizinhos_validos(campo(builder_atual, "xm_symbols"), simbolo, broker);
  cfg.xm_data_dir = pasta_de_dados();
  const Json& mtf_b = campo(builder_atual, "mtf_timeframes");
  cfg.mtf_timeframes = textos(py::truthy(mtf_b) ? mtf_b : campo(atual, "mtf_timeframes"));
  cfg.mtf_symbol = simbolo;
  cfg.mtf_broker = broker;
  cfg.mtf_data_dir = cfg.xm_data_dir;
  cfg.peer_symbol = medidas::simbolo_do_vizinho(rc);
  cfg.peer_data_dir = cfg.xm_data_dir;
  medidas::load_peer(cfg);
  return e;
}

std::pair<bank::StrategyRow, Json> estrategia_e_fabrica(bank::Databank& b, int64_t sid) {
  std::optional<bank::StrategyRow> s = b.strategy_row_como_guardada(sid);
  if (!s) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
  Json run = b.get_run(bank::as_int(s->run_id));
  return {std::move(*s), std::move(run)};
}

Json remedir_uma(const std::string& db_path, int64_t sid) {
  bank::StrategyRow s;
  Json run;
  {
    bank::Databank b(db_path);
    std::tie(s, run) = estrategia_e_fabrica(b, sid);
  }
  // No bank connection is held while the funnel runs.
  Esteira e = preparo_da_esteira(s, run);
  const factory::data::OhlcvView v = e.ohlcv->view();
  const factory::funnel::FunnelResult res = factory::funnel::run_funnel(*e.genome, v, &e.cfg);
  const Json antigas = py::loads(s.metrics_json.empty() ? "{}" : s.metrics_json);
  const auto [metricas_novas, diario] = medidas::metricas_remedidas(*e.genome, v, e.cfg, res, antigas);
  Json linha;
  {
    auto b = std::make_unique<bank::Databank>(db_path);
    b->remedir_strategy(sid, metricas_novas, diario);
    linha = linha_estrategia(b->get_strategy(sid), run);
  }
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

bool diverge_das_guardadas(const Json& prefixadas, const Json& guardadas) {
  for (auto it = prefixadas.begin(); it != prefixadas.end(); ++it) {
    const std::string& k = it.key();
    const std::string ultimo = k.substr(k.rfind('.') + 1);
    if (ultimo.rfind("net_", 0) != 0 && ultimo.rfind("trades_", 0) != 0) continue;
    if (!it.value().is_number() && !it.value().is_boolean()) continue;
    const Json& antes = campo(guardadas, k);
    if (antes.is_null()) continue;
    const auto a = py::float_of_value(antes);
    const auto b = py::float_of_value(it.value());
    if (a && b && std::abs(*a - *b) > 0.01) return true;
  }
  return false;
}

Json rerodar_vizinhos(const std::string& db_path, int64_t sid) {
  bank::StrategyRow s;
  Json run;
  {
    bank::Databank b(db_path);
    std::tie(s, run) = estrategia_e_fabrica(b, sid);
  }
  Esteira e = preparo_da_esteira(s, run);
  const factory::data::OhlcvView v = e.ohlcv->view();
  auto caches = factory::funnel::split_cache(v, e.cfg.is_fraction);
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
  const bool antigo = factory::backtest::motor_antigo(guardadas);
  Json nao_gravou = Json::array();
  Json novas = Json::object();
  using Etapa = factory::funnel::StageResult (*)(const factory::genome::Genome&, factory::funnel::Context&);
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
    for (auto it = metricas.begin(); it != metricas.end(); ++it) prefixadas[prefixo + it.key()] = it.value();
    // Figures stored earlier stay when nothing could be measured now.
    const Json& testadas = campo(metricas, "tested");
    const Json& testadas_antes = campo(guardadas, prefixo + "tested");
    if (!py::truthy(testadas) && testadas_antes.is_number() && testadas_antes.get<double>() > 0) continue;
    const bool diverge = diverge_das_guardadas(prefixadas, guardadas);
    if (diverge && !antigo) {
      nao_gravou.push_back(Json{{"etapa", nome}, {"motivo", "diverge_no_mesmo_motor"}});
      continue;
    }
    if (antigo) prefixadas[prefixo + "motor_versao"] = factory::backtest::MOTOR_VERSAO;
    for (auto it = prefixadas.begin(); it != prefixadas.end(); ++it) novas[it.key()] = it.value();
  }
  if (novas.empty()) return Json{{"ok", true}, {"atualizadas", 0}, {"nao_gravou", nao_gravou}};
  {
    bank::Databank b(db_path);
    std::vector<std::string> prefixos;
    if (antigo) {
      std::set<std::string> vistos;
      for (auto it = novas.begin(); it != novas.end(); ++it) vistos.insert(it.key().substr(0, it.key().find('.')) + ".");
      prefixos.assign(vistos.begin(), vistos.end());
    }
    b.merge_strategy_metrics(sid, novas, prefixos);
  }
  const int64_t n = static_cast<int64_t>(novas.size());
  return Json{{"ok", true}, {"atualizadas", n}, {"metricas", std::move(novas)}, {"nao_gravou", std::move(nao_gravou)},
              {"motor_anterior", antigo}};
}

namespace {

// The genome of a readable row's genome text, refused as genoma_legivel refuses it.
factory::genome::GenomePtr genoma_do_texto(const std::string& texto, int64_t sid, const std::string& banco) {
  try {
    return factory::genome::genome_from_dict(py::loads(texto));
  } catch (const std::exception& e) {
    bank::avisar_ilegivel(std::to_string(sid), std::string("genome_json does not convert to a genome: ") + e.what(),
                          banco);
    throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", sid}}, 409);
  }
}

}  // namespace

factory::genome::GenomePtr genoma_legivel(const Json& s, int64_t sid, const std::string& banco) {
  if (bank::avisar_se_ilegivel(s, banco)) throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", sid}}, 409);
  return genoma_do_texto(texto_ou_vazio(py::member(s, "genome_json")), sid, banco);
}

factory::genome::GenomePtr genoma_legivel(const bank::StrategyRow& s, const std::string& banco) {
  if (s.ilegivel) {
    bank::avisar_ilegivel(std::to_string(s.id), *s.ilegivel, banco);
    throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", s.id}}, 409);
  }
  return genoma_do_texto(s.genome_json, s.id, banco);
}

// ---- studio ----------------------------------------------------------------------------------

std::vector<std::string> eixos_do_pedido(std::string_view axes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= axes.size();) {
    const std::size_t fim = std::min(axes.find(',', i), axes.size());
    std::string nome = py::strip(axes.substr(i, fim - i));
    if (!nome.empty()) out.push_back(std::move(nome));
    i = fim + 1;
  }
  return out;
}

Json round_plato(const Json& plato) {
  Json out = plato;
  for (const char* k : {"pct_viz_lucrativos", "razao_mediana", "plato"}) {
    auto it = out.find(k);
    if (it != out.end() && it->is_number()) *it = py::round(it->get<double>(), 4);
  }
  return out;
}

namespace {

Json ponto_json(const factory::studio::Ponto& p) {
  return Json{{"eixo", p.eixo},
              {"rotulo", p.rotulo},
              {"net_r", py::round(p.net_r, 4)},
              {"net_money", py::round(p.net_money, 2)},
              {"trades", p.trades},
              {"pf", py::round(p.pf, 4)}};
}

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
  const Json& v = r.veredito_oos;
  return Json{{"caminho", std::move(caminho)},
              {"parou_por", r.parou_por},
              {"veredito_oos", Json{{"net_r", py::round(v.at("net_r").get<double>(), 4)},
                                    {"trades", v.at("trades")},
                                    {"pf", py::round(v.at("pf").get<double>(), 4)}}}};
}

}  // namespace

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
  const double is_frac = factory::data::fracoes_da_divisao(campo(saved, "is_pct"), campo(saved, "oos2_pct")).first;
  std::optional<factory::data::OhlcvView> par;
  if (peer) par = peer->view();
  const auto caches = factory::funnel::split_cache(v, is_frac, par);
  const std::vector<std::string> eixos = eixos_do_pedido(axes);
  const std::vector<double> faixa = studio::faixa_do_stop(campo(objeto_ou_vazio(campo(saved, "builder")), "sl_range"));

  const studio::Superficie sup = studio::explore(g, *caches.is, cfg, eixos, 2, faixa);
  Json varridos = Json::array();
  for (std::string_view eixo : studio::AXES)
    if (std::any_of(sup.pontos.begin(), sup.pontos.end(), [&](const auto& p) { return p.eixo == eixo; }))
      varridos.push_back(eixo);
  const Json& sl = campo(exec, "sl_mode");
  const Json& tp = campo(exec, "tp_mode");
  const std::string sl_mode = sl.is_string() ? sl.get<std::string>() : "atr";
  const std::string tp_mode = tp.is_string() ? tp.get<std::string>() : "rr";
  const std::string idioma = i18n::idioma_atual();
  Json pontos = Json::array();
  for (const auto& p : sup.pontos) pontos.push_back(ponto_json(p));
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
  if (refinar) {
    const studio::Refinamento r = studio::refinar(g, *caches.is, *caches.oos, cfg, eixos, 2, 4, studio::QUEDA_MAXIMA,
                                                  studio::GANHO_MINIMO_NET, faixa);
    Json refino = refino_json(r);
    refino["regra_final"] = factory::codegen::render_rule(*r.final, idioma, sl_mode, tp_mode);
    resposta["refino"] = std::move(refino);
  }
  return i18n::traduzir_frases(resposta);
}

// ---- handlers --------------------------------------------------------------------------------

namespace {

// What holds a list of strategies, read in a few statements whatever the list's length: each
// strategy's factory and origin, the factories that are the Central, the banks and the portfolios
// holding each one (banks by id, portfolios by id, as the bank lists them one strategy at a time).
struct Referencias {
  struct Estrategia {
    Json run_id;
    int64_t origem_sid = 0;
  };
  std::map<int64_t, Estrategia> estrategias;
  std::set<Json> centrais;
  std::map<int64_t, std::vector<std::pair<Json, Json>>> colecoes;  // id and name as stored
  std::map<int64_t, std::vector<std::pair<int64_t, std::string>>> portfolios;

  Referencias(bank::Databank& b, const std::vector<int64_t>& ids) {
    std::set<int64_t> unicos(ids.begin(), ids.end());
    if (unicos.empty()) return;
    auto& con = b.con();
    const bool com_origem = bank::hub::tem_coluna(b, "strategies", "origem_sid");
    const bool com_hub = bank::hub::tem_coluna(b, "runs", "hub");
    if (com_hub)
      for (const Json& r : con.execute(std::string(bank::hub::SO_DA_CENTRAL)).rows) centrais.insert(r["id"]);
    const std::vector<int64_t> lista(unicos.begin(), unicos.end());
    for (std::size_t de = 0; de < lista.size(); de += kIdsPorComando) {
      const std::size_t k = std::min(kIdsPorComando, lista.size() - de);
      std::string marcas;
      sqlite::Params p;
      for (std::size_t i = 0; i < k; ++i) {
        marcas += i ? ",?" : "?";
        p.emplace_back(lista[de + i]);
      }
      for (const Json& r :
           con.execute("SELECT id, run_id" + std::string(com_origem ? ", origem_sid" : "") +
                           " FROM strategies WHERE id IN (" + marcas + ")",
                       p)
               .rows) {
        const Json& o = campo(r, "origem_sid");
        int64_t origem = 0;
        try {
          origem = o.is_null() ? 0 : bank::as_int(o);
        } catch (const std::exception&) {
          // An origin that reads as no number: the row itself is listed as unreadable.
        }
        estrategias[bank::as_int(r["id"])] = {r["run_id"], origem};
      }
      sqlite::Params pk{bank::KIND_STRATEGY};
      pk.insert(pk.end(), p.begin(), p.end());
      for (const Json& r : con.execute("SELECT i.item_id, c.id, c.name FROM collection_items i JOIN collections c ON "
                                       "c.id = i.collection_id WHERE i.kind = ? AND i.item_id IN (" +
                                           marcas + ") ORDER BY c.id",
                                       pk)
                               .rows)
        colecoes[bank::as_int(r["item_id"])].emplace_back(r["id"], r["name"]);
      for (const Json& r : con.execute("SELECT DISTINCT m.strategy_id, m.portfolio_id, p.name FROM portfolio_members m "
                                       "LEFT JOIN portfolios p ON p.id = m.portfolio_id WHERE m.strategy_id IN (" +
                                           marcas + ") ORDER BY m.portfolio_id",
                                       p)
                               .rows)
        portfolios[bank::as_int(r["strategy_id"])].emplace_back(bank::as_int(r["portfolio_id"]),
                                                                texto_ou_vazio(r["name"]));
    }
  }

  // Ids bound per statement: below SQLite's limit of bound values.
  static constexpr std::size_t kIdsPorComando = 30000;
};

}  // namespace

struct Resultados {
  Aplicacao& app;
  std::shared_ptr<remedida::Remedidas> remedidas;

  std::unique_ptr<bank::Databank> abrir() const { return app.bank(); }

  // Rows carry no stored phrase of their own (the skip reason starts with its stage key), so they
  // go out as built: rendering would only re-read every JSON column of thousands of rows. A row
  // whose stored record cannot be read (logged once) goes out as unreadable: its id, factory, hash
  // and status, "ilegivel" and the sentence that says so; the rest are answered.
  Json linha(LinhasDaFabrica& fabrica, bank::StrategyListRow r) const {
    if (legivel_na_lista(r)) return fabrica.linha(std::move(r));
    return ilegivel(r);
  }

  // linha()'s text written with `w`.
  void escrever_linha(py::JsonWriter& w, LinhasDaFabrica& fabrica, const bank::StrategyListRow& r) const {
    if (legivel_na_lista(r)) return fabrica.escrever(w, r);
    w.value(ilegivel(r));
  }

  // Whether a list can type the row: a readable record whose origin (the number the list shows it
  // by) reads as a number. One that does not is logged once and listed as unreadable.
  bool legivel_na_lista(const bank::StrategyListRow& r) const {
    if (bank::avisar_se_ilegivel(r, app.db_path())) return false;
    const Json& origem = r.guardado(&bank::StrategyRow::origem_sid);
    if (origem.is_null()) return true;
    try {
      (void)bank::as_int(origem);
      return true;
    } catch (const std::exception& e) {
      const Json& id = campo(r.columns, "id");
      bank::avisar_ilegivel(id.is_number_integer() ? std::to_string(id.get<int64_t>()) : py::dumps(id),
                            std::string("origem_sid does not read as a number: ") + e.what(), app.db_path());
      return false;
    }
  }

  static Json ilegivel(const bank::StrategyListRow& r) {
    const Json& id = campo(r.columns, "id");
    return Json{{"id", id},
                {"run_id", r.guardado(&bank::StrategyRow::run_id)},
                {"hash", campo(r.columns, "hash")},
                {"status", r.guardado(&bank::StrategyRow::status_guardado)},
                {"numero", id},
                {"ilegivel", true},
                {"ilegivel_texto", i18n::t("erro.estrategia_ilegivel_na_lista", Json{{"id", id}})}};
  }

  Json linhas(bank::StrategyListRows rows, const Json& run) const {
    LinhasDaFabrica fabrica(run);
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(linha(fabrica, rows.take(i)));
    return out;
  }

  // A factory's list as one value: every row read, then turned into the list's rows.
  Json lista_de_uma_vez(int64_t run_id, const std::string& status, const std::string& order_by) const {
    bank::StrategyListRows rows;
    Json run;
    {
      auto b = abrir();
      rows = b->strategy_list_rows(run_id, status_ou_nada(status), order_by);
      run = b->get_run(run_id);
    }
    return linhas(std::move(rows), run);
  }

  // A factory's list being written: the order read first (ids and the order column), then the
  // whole rows a slice at a time.
  struct ListaEmEscrita {
    std::unique_ptr<bank::Databank> b;
    std::vector<int64_t> ids;
    Json run;
    std::size_t de = 0;    // the next slice starts at this id
    bool escrita = false;  // a row was written
  };
  static constexpr std::size_t kPorLeitura = 400;  // rows read per statement

  ListaEmEscrita comecar_lista(int64_t run_id, const std::string& status, const std::string& order_by) const {
    ListaEmEscrita e;
    e.b = abrir();
    e.ids = e.b->list_strategy_ids(run_id, status_ou_nada(status), order_by);
    e.run = e.b->get_run(run_id);
    return e;
  }

  // A factory's list written as it is read (comecar_lista, escrever_fatias, terminar_lista), so
  // that neither the rows nor the list are ever held whole as values.
  template <class Fatia>
  void escrever_lista(int64_t run_id, const std::string& status, const std::string& order_by,
                      const std::function<Fatia(std::string&&, bool)>& fechar,
                      const std::function<void(Fatia&&)>& entregar) const {
    ListaEmEscrita e = comecar_lista(run_id, status, order_by);
    escrever_fatias(e, fechar, entregar, e.ids.size());
    terminar_lista(e, fechar, entregar);
  }

  // The closing bracket (the whole list "[]" when no row was written), the last piece.
  template <class Fatia>
  static void terminar_lista(const ListaEmEscrita& e, const std::function<Fatia(std::string&&, bool)>& fechar,
                             const std::function<void(Fatia&&)>& entregar) {
    entregar(fechar(std::string(e.escrita ? "]" : "[]"), true));
  }

  // The list's slices from `e.de` up to the id `ate`. This thread reads the slices; a few others
  // turn each slice's rows into list rows and write them, and `fechar` makes the slice's result
  // of that text (the closing bracket's last, with `ultimo`). `entregar` receives each slice's
  // result in the list's order, on this thread. The texts in a row are json()'s text for the value.
  template <class Fatia>
  void escrever_fatias(ListaEmEscrita& e, const std::function<Fatia(std::string&&, bool)>& fechar,
                       const std::function<void(Fatia&&)>& entregar, std::size_t ate) const {
    static constexpr std::size_t kEmCurso = 6;  // slices being written while the next is read
    auto& b = e.b;
    const std::vector<int64_t>& ids = e.ids;
    const Json& run = e.run;
    ate = std::min(ate, ids.size());
    std::deque<std::future<Fatia>> em_curso;
    const auto colher = [&] {
      Fatia f = em_curso.front().get();
      em_curso.pop_front();
      entregar(std::move(f));
    };
    bool& escrita = e.escrita;  // a row was written before this slice
    try {
      for (std::size_t& de = e.de; de < ate; de += kPorLeitura) {
        const std::span<const int64_t> fatia(ids.data() + de, std::min(kPorLeitura, ids.size() - de));
        auto rows = std::make_shared<bank::StrategyListRows>(b->strategy_list_rows_by_ids(fatia));
        if (rows->empty()) continue;
        const char abre = escrita ? ',' : '[';
        escrita = true;
        const auto escrever = [this, rows, abre, &run, &fechar] {
          // What each row's context gives is worked out again per slice: the memo is the slice's.
          LinhasDaFabrica fabrica(run);
          std::string texto(1, abre);
          py::JsonWriter w(texto, py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
          // The rows were allocated by the reading thread: freed together once the slice is
          // written, not one by one as they go, they hold that thread up less at its allocator.
          std::vector<bank::StrategyListRow> escritas;
          escritas.reserve(rows->size());
          for (std::size_t i = 0; i < rows->size(); ++i) {
            if (i) texto.push_back(',');
            escritas.push_back(rows->take(i));
            escrever_linha(w, fabrica, escritas.back());
          }
          escritas.clear();
          *rows = {};
          return fechar(std::move(texto), false);
        };
        while (em_curso.size() >= kEmCurso) colher();
        try {
          em_curso.push_back(std::async(std::launch::async, escrever));
        } catch (const std::system_error&) {
          std::promise<Fatia> agora;  // no thread to spare: the slice is written here
          agora.set_value(escrever());
          em_curso.push_back(agora.get_future());
        }
      }
      while (!em_curso.empty()) colher();
    } catch (...) {
      // They read `run` and `fechar`; the one whose result raised was taken already.
      for (auto& f : em_curso)
        if (f.valid()) f.wait();
      throw;
    }
  }

  // The list's text, whole.
  std::string texto_da_lista(int64_t run_id, const std::string& status, const std::string& order_by) const {
    std::string texto;
    escrever_lista<std::string>(
        run_id, status, order_by, [](std::string&& t, bool) { return std::move(t); },
        [&texto](std::string&& t) { texto += t; });
    return texto;
  }

  // The list's text in gzip form, each slice compressed on its writer's thread; absent when zlib
  // failed.
  std::optional<std::string> gzip_da_lista(int64_t run_id, const std::string& status,
                                           const std::string& order_by) const {
    GzipAosPedacos z;
    escrever_lista<GzipAosPedacos::Pedaco>(
        run_id, status, order_by,
        // Every piece ends on a sync flush; terminar ends the stream after the closing bracket.
        [](std::string&& t, bool) { return GzipAosPedacos::comprimir(t, false); },
        [&z](GzipAosPedacos::Pedaco&& p) { z.juntar(std::move(p)); });
    std::string nada;
    return z.terminar(nada);
  }

  // The list's text as an answer that holds a few slices at a time: the first slice written
  // here (so that a list the memory cannot hold a slice of is refused before any byte goes), the
  // rest while the answer goes out. A list of one slice goes whole.
  Resposta lista_aos_pedacos(int64_t run_id, const std::string& status, const std::string& order_by) const {
    using Texto = std::function<std::string(std::string&&, bool)>;
    using Entrega = std::function<void(std::string&&)>;
    static const Texto texto = [](std::string&& t, bool) { return std::move(t); };
    auto e = std::make_shared<ListaEmEscrita>(comecar_lista(run_id, status, order_by));
    Resposta r;
    const Entrega no_corpo = [&r](std::string&& t) { r.corpo += t; };
    escrever_fatias(*e, texto, no_corpo, kPorLeitura);
    if (e->de >= e->ids.size()) {
      terminar_lista(*e, texto, no_corpo);
      return r;
    }
    r.resto_do_corpo = [this, e](const std::function<bool(std::string&&)>& mandar) {
      struct ClienteSaiu {};
      const Entrega adiante = [&mandar](std::string&& t) {
        if (!mandar(std::move(t))) throw ClienteSaiu{};
      };
      try {
        escrever_fatias(*e, texto, adiante, e->ids.size());
        terminar_lista(*e, texto, adiante);
      } catch (const ClienteSaiu&) {
        // the client is gone: nothing more to make
      }
      e->b.reset();
    };
    return r;
  }

  Resposta listar(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    const Json& st = c.query["status"];
    const std::string status = st.is_string() ? st.get<std::string>() : "";
    const std::string& order_by = c.query["order_by"].get_ref<const std::string&>();
    Resposta r;
    // A client that takes gzip gets the list compressed as it is written: the text is never
    // whole in memory. A range or a client without gzip gets the text.
    const Pedido& p = c.pedido;
    try {
      if (p.metodo == "GET" && !p.cabecalho("Range") && aceita_gzip(p)) {
        if (auto z = gzip_da_lista(run_id, status, order_by)) {
          r.corpo_gzip = std::move(*z);
          return r;
        }
      }
      // A client without gzip gets the text as it is written, a few slices held at a time.
      if (p.metodo == "GET" && !p.cabecalho("Range")) return lista_aos_pedacos(run_id, status, order_by);
      r.corpo = texto_da_lista(run_id, status, order_by);
    } catch (const std::bad_alloc&) {
      // Short of memory for the answer: said in words, the bank untouched.
      throw i18n::ErroDeTela("erro.lista_sem_memoria", Json::object(), 503);
    } catch (const sqlite::DatabaseError& e) {
      // The same want of memory met by SQLite while it read the rows.
      if (e.code() == SQLITE_NOMEM) throw i18n::ErroDeTela("erro.lista_sem_memoria", Json::object(), 503);
      throw;
    }
    return r;
  }

  Resposta arquivadas(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    bank::StrategyListRows rows;
    Json run;
    {
      auto b = abrir();
      rows = b->arquivada_list_rows(run_id, c.query["order_by"].get<std::string>());
      run = b->get_run(run_id);
    }
    return json(linhas(std::move(rows), run));
  }

  Resposta detalhe_da_estrategia(Chamada& c) const {
    const int64_t sid = c.path["sid"].get<int64_t>();
    std::optional<bank::StrategyRow> linha;
    Json run;
    {
      auto b = abrir();
      linha = b->strategy_row_como_guardada(sid);
      if (linha) run = b->get_run(bank::as_int(linha->run_id));
    }
    if (!linha) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
    const factory::genome::GenomePtr g = genoma_legivel(*linha, app.db_path());
    const Json ctx = bank::contexto_da_estrategia(*linha, run);
    // The answer is the row as it stands, completed.
    Json s = std::move(linha->columns);
    s["rule"] = regra_no_idioma(*linha, ctx, c.query["lang"].get<std::string>(), g.get());
    Json falta = Json::array();
    for (const std::string& u : factory::codegen::mql5::unsupported(*g)) falta.push_back(u);
    s["exportable"] = falta.empty();
    s["unsupported"] = std::move(falta);
    for (const char* k : {"symbol", "timeframe", "date_from", "date_to"}) s[k] = texto_ou_vazio(campo(ctx, k));
    s["contexto_presumido"] = py::truthy(campo(ctx, "presumido"));
    return json(i18n::traduzir_frases(pf_so_em_dolar(std::move(s))));
  }

  Resposta impacto(Chamada& c) const {
    ImpactoIn in;
    in.preencher(c.corpo);
    Json itens = Json::array();
    std::vector<int64_t> alvo;
    int64_t n_central = 0, n_colecao = 0, n_portfolio = 0;
    {
      auto b = abrir();
      if (!in.ids.empty()) {
        alvo = in.ids;
      } else if (in.run_id && (in.all || !in.status.empty())) {
        alvo = b->list_strategy_ids(*in.run_id, status_ou_nada(in.status));
      }
      const Referencias ref(*b, alvo);
      for (int64_t sid : alvo) {
        const auto s = ref.estrategias.find(sid);
        if (s != ref.estrategias.end() && ref.centrais.count(s->second.run_id)) ++n_central;
        Json colecoes = Json::array();
        if (auto it = ref.colecoes.find(sid); it != ref.colecoes.end())
          for (const auto& [id, nome] : it->second)
            if (texto_ou_vazio(nome) != bank::Databank::MASTER) colecoes.push_back(Json{{"id", id}, {"name", nome}});
        Json portfolios = Json::array();
        if (auto it = ref.portfolios.find(sid); it != ref.portfolios.end())
          for (const auto& [pid, nome] : it->second) portfolios.push_back(Json{{"id", pid}, {"name", nome}});
        if (colecoes.empty() && portfolios.empty()) continue;
        n_colecao += !colecoes.empty();
        n_portfolio += !portfolios.empty();
        const bool com_origem = s != ref.estrategias.end() && s->second.origem_sid != 0;
        itens.push_back(Json{{"id", sid},
                             {"numero", com_origem ? s->second.origem_sid : sid},
                             {"colecoes", std::move(colecoes)},
                             {"portfolios", std::move(portfolios)}});
      }
    }
    const int64_t n = static_cast<int64_t>(alvo.size());
    const int64_t n_ref = static_cast<int64_t>(itens.size());
    return json(Json{{"itens", std::move(itens)},
                     {"central", n > 0 && n_central == n},
                     {"n_alvo", n},
                     {"n_referenciadas", n_ref},
                     {"n_em_colecao", n_colecao},
                     {"n_em_portfolio", n_portfolio}});
  }

  // Deletes each target in its own commit; a target whose deletion fails is skipped uncounted.
  // The rows really deleted: ids the bank does not hold, and repeats, count nothing.
  static int64_t apagar_cada(bank::Databank& b, const std::vector<int64_t>& alvo,
                             std::vector<int64_t>* portfolios = nullptr) {
    return static_cast<int64_t>(b.delete_strategies(alvo, portfolios).size());
  }

  Resposta apagar_da_fabrica(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    DeleteIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    std::vector<int64_t> alvo;
    if (!in.ids.empty()) {
      alvo = in.ids;
    } else if (in.all || !in.status.empty()) {
      const auto status = in.all ? std::nullopt : status_ou_nada(in.status);
      alvo = b->list_strategy_ids(run_id, status);
    }
    // A failed copy refuses the request (409) before anything is deleted.
    const std::string aviso = alvo.empty() ? "" : app.backup_antes("antes-limpar-banco");
    Json out;
    out["deleted"] = apagar_cada(*b, alvo);
    out["remaining"] = b->count_strategies(run_id);
    out["arquivadas"] = b->count_arquivadas(run_id);
    if (!aviso.empty()) out["aviso_backup"] = aviso;
    return json(out);
  }

  Resposta apagar_global(Chamada& c) const {
    DeleteIn in;
    in.preencher(c.corpo);
    const std::vector<int64_t>& alvo = in.ids;
    const std::string aviso = alvo.empty() ? "" : app.backup_antes("antes-apagar-estrategias");
    std::vector<int64_t> afetados_em_ordem;
    int64_t feitas = 0;
    {
      auto b = abrir();
      feitas = apagar_cada(*b, alvo, &afetados_em_ordem);
    }
    // The portfolios that lost members are computed again, once the bank is closed.
    app.metricas()->enfileirar(afetados_em_ordem);
    Json out{{"deleted", feitas}, {"portfolios_afetados", json_de_lista(afetados_em_ordem)}};
    if (!aviso.empty()) out["aviso_backup"] = aviso;
    return json(out);
  }

  Resposta arquivar(Chamada& c, bool arquivar) const {
    ArquivarIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    const Json ids = json_de_lista(in.ids);
    if (arquivar) return json(Json{{"arquivadas", b->arquivar(ids)}});
    return json(Json{{"desarquivadas", b->desarquivar(ids)}});
  }

  Resposta previa(Chamada& c) const {
    const Json run_id = c.query["run_id"];
    auto b = abrir();
    const std::vector<int64_t> alvo = b->arquivaveis(run_id);
    int64_t n_ativas = 0;
    // Strategies not in use among those n_ativas counts: without a factory the Central's own
    // archivable copies are left out, so that the difference counts strategies of one scope.
    int64_t n_livres_no_escopo = static_cast<int64_t>(alvo.size());
    if (!run_id.is_null()) {
      n_ativas = b->count_strategies(run_id.get<int64_t>());
    } else if (bank::hub::tem_coluna(*b, "runs", "hub")) {
      // The active strategies of the factories the factory list shows (the Central is not one).
      n_ativas = bank::as_int(b->con()
                                  .execute("SELECT COUNT(*) FROM strategies WHERE run_id IN "
                                           "(SELECT id FROM runs WHERE COALESCE(hub, 0) = 0)" +
                                           b->so_ativas())
                                  .scalar());
      std::vector<int64_t> da_central = b->con().column_integers(
          "SELECT id FROM strategies WHERE run_id IN (" + std::string(bank::hub::SO_DA_CENTRAL) + ")", 0);
      std::sort(da_central.begin(), da_central.end());
      for (int64_t sid : alvo) n_livres_no_escopo -= std::binary_search(da_central.begin(), da_central.end(), sid);
    } else {
      n_ativas = bank::as_int(
          b->con().execute("SELECT COUNT(*) FROM strategies WHERE run_id IN (SELECT id FROM runs)" + b->so_ativas()).scalar());
    }
    const int64_t n_arquivadas = b->count_arquivadas(run_id);
    return json(Json{{"n_arquivaveis", static_cast<int64_t>(alvo.size())},
                     {"n_ativas", n_ativas},
                     {"n_em_uso", n_ativas - n_livres_no_escopo},
                     {"n_arquivadas", n_arquivadas}});
  }

  // The trades of `tr`'s basket (`tr` alone when it is not a basket step), in the run's order.
  static std::vector<const factory::backtest::Trade*> trades_da_cesta(
      const std::vector<factory::backtest::Trade>& trades, const factory::backtest::Trade& tr) {
    std::vector<const factory::backtest::Trade*> cesta_trades;
    if (tr.cesta_id != 0) {
      for (const auto& t : trades)
        if (t.cesta_id == tr.cesta_id) cesta_trades.push_back(&t);
    } else {
      cesta_trades.push_back(&tr);
    }
    return cesta_trades;
  }

  // The candles from bar `a` to bar `z`, prices at the tick's decimals, those the trade held marked.
  static Json velas_do_trade(const factory::data::OhlcvView& v, const factory::backtest::Trade& tr, int64_t a,
                             int64_t z, int casas) {
    auto preco = [casas](double x) { return py::round(x, casas); };
    Json bars = Json::array();
    for (int64_t k = a; k <= z; ++k) {
      const auto u = static_cast<std::size_t>(k);
      const std::string t = v.time ? py::format_naive_stamp((*v.time)[u]).substr(0, 16) : "";
      bars.push_back(Json{{"o", preco(v.open[u])},
                          {"h", preco(v.high[u])},
                          {"l", preco(v.low[u])},
                          {"c", preco(v.close[u])},
                          {"t", t},
                          {"dentro", tr.entry_idx <= k && k <= tr.exit_idx}});
    }
    return bars;
  }

  // A basket step's basket: its steps by entry (bars counted from `a`), its mode and levels as the
  // run recorded them (`cestas`).
  static Json cesta_do_trade(const Json& cestas, const factory::backtest::Trade& tr,
                             const std::vector<const factory::backtest::Trade*>& cesta_trades, int64_t a, int casas) {
    auto preco = [casas](double x) { return py::round(x, casas); };
    const Json& rec = campo(cestas, std::to_string(tr.cesta_id));
    std::vector<const factory::backtest::Trade*> degraus = cesta_trades;
    std::stable_sort(degraus.begin(), degraus.end(),
                     [](const auto* x, const auto* y) { return x->entry_idx < y->entry_idx; });
    Json lista = Json::array();
    for (const auto* d : degraus) lista.push_back(Json{{"i", d->entry_idx - a}, {"preco", preco(d->entry_price)}});
    auto nivel = [&](std::string_view k) -> Json {
      const Json& x = campo(rec, k);
      return x.is_number() ? Json(preco(x.get<double>())) : Json(nullptr);
    };
    const Json& modo = campo(rec, "modo");
    return Json{{"id", tr.cesta_id},
                {"modo", modo.is_string() ? modo : Json("")},
                {"degraus", std::move(lista)},
                {"pico", nivel("pico")},
                {"gatilho", nivel("gatilho")}};
  }

  // The candles around one trade of a re-run on the strategy's birth data, with the lines, marks
  // and verdict of its rules and, for a basket step, the whole basket.
  Resposta barras_do_trade(Chamada& c) const {
    const int64_t sid = c.path["sid"].get<int64_t>();
    const auto [s, run] = estrategia_e_fabrica(*abrir(), sid);
    const Json rc = bank::contexto_da_estrategia(s, run);
    const std::string csv = arquivo_de_precos(rc);
    const auto g = factory::genome::genome_from_dict(py::loads(s.genome_json));
    const medidas::Serie completa = factory::data::load_series(csv);
    const medidas::Serie serie = medidas::slice_ohlcv(completa, texto_ou_vazio(campo(rc, "date_from")),
                                                      texto_ou_vazio(campo(rc, "date_to")));
    const Json& exec_guardado = campo(rc, "exec");
    const auto cfg = medidas::exec_cfg_do_contexto(py::truthy(exec_guardado) ? exec_guardado : Json(nullptr));
    const factory::funnel::PeerSeries peer = vizinho_ou_409(rc, *g, serie->view());
    const factory::data::OhlcvView v = serie->view();
    factory::indicators::IndicatorCache cache =
        peer ? factory::indicators::IndicatorCache(v, peer->view()) : factory::indicators::IndicatorCache(v);
    const factory::backtest::BacktestRun r = factory::backtest::backtest_tier2(*g, cache, cfg);
    const auto& trades = r.trades;
    const int64_t i = c.query["i"].get<int64_t>();
    if (i < 0 || i >= static_cast<int64_t>(trades.size()))
      throw i18n::ErroDeTela("erro.trade", Json{{"i", i18n::n(i)}, {"total", i18n::n(static_cast<int64_t>(trades.size()))}},
                             404);
    const auto& tr = trades[static_cast<std::size_t>(i)];
    const int64_t folga = std::max<int64_t>(0, std::min<int64_t>(60, c.query["folga"].get<int64_t>()));

    const std::vector<const factory::backtest::Trade*> cesta_trades = trades_da_cesta(trades, tr);
    int64_t primeira = tr.entry_idx;
    for (const auto* t : cesta_trades) primeira = std::min(primeira, t->entry_idx);
    const int64_t n = static_cast<int64_t>(v.close.size());
    const int64_t a = std::max<int64_t>(0, primeira - folga);
    const int64_t z = std::min<int64_t>(n - 1, tr.exit_idx + folga);
    const int casas = factory::data::casas_do_tick(cfg.tick_size);
    auto preco = [casas](double x) { return py::round(x, casas); };
    Json bars = velas_do_trade(v, tr, a, z, casas);

    const bool espelhada = tr.side == -1 && g->direction == "both";
    const factory::genome::NodePtr regra = factory::eval::regra_do_lado(*g, tr.side);
    std::vector<factory::genome::NodePtr> regras{regra};
    if (g->exit_rule) regras.push_back(espelhada ? factory::genome::mirror(g->exit_rule) : g->exit_rule);
    auto [niveis, gatilhos] = factory::eval::niveis_e_gatilhos(regras, cache, a, z);
    const int64_t i_sinal = factory::eval::barra_do_sinal(regra, cache, tr.entry_idx);
    std::string lang = c.query["lang"].get<std::string>();
    if (std::find(i18n::LANGS.begin(), i18n::LANGS.end(), lang) == i18n::LANGS.end()) lang = i18n::idioma_atual();
    Json veredito = factory::eval::veredito(regra, cache, i_sinal, lang, espelhada);
    veredito["barra"] = i_sinal - a;

    Json cesta = tr.cesta_id != 0 ? cesta_do_trade(r.cestas, tr, cesta_trades, a, casas) : Json(nullptr);
    const bool com_alvo = tr.tp_price > 0;  // false for NaN too
    return json(Json{{"bars", std::move(bars)},
                     {"niveis", std::move(niveis)},
                     {"gatilhos", std::move(gatilhos)},
                     {"veredito", std::move(veredito)},
                     {"entry_i", tr.entry_idx - a},
                     {"exit_i", tr.exit_idx - a},
                     {"side", tr.side == 1 ? "long" : "short"},
                     {"entry", preco(tr.entry_price)},
                     {"exit", preco(tr.exit_price)},
                     {"sl", preco(tr.sl_price)},
                     {"tp", com_alvo ? Json(preco(tr.tp_price)) : Json(nullptr)},
                     {"casas", casas},
                     {"cesta", std::move(cesta)},
                     {"pnl", py::round(tr.pnl_money, 2)},
                     {"reason", tr.exit_reason},
                     {"bars_held", tr.bars},
                     {"mae_r", py::round(tr.mae_r, 3)},
                     {"mfe_r", py::round(tr.mfe_r, 3)}});
  }

  // ---- batch re-measure ----

  Resposta remedidas_iniciar(Chamada& c) const {
    RemedirIn in;
    in.preencher(c.corpo);
    if (in.ids.empty()) throw i18n::ErroDeTela("erro.remedida_sem_ea");
    try {
      return json(remedidas->iniciar(in.ids)->as_dict(0));
    } catch (const remedida::LoteOcupado& e) {
      // The one answer whose detail is an object: the screen offers to follow the running batch.
      return json(Json{{"detail", Json{{"codigo", "remedida_viva"},
                                       {"lote_id", e.lote->id},
                                       {"mensagem", i18n::t_or_key("erro.remedida_viva")}}}},
                  409);
    }
  }

  Resposta remedidas_vivo() const {
    const auto lote = remedidas->vivo();
    return json(lote ? lote->as_dict(0) : Json(nullptr));
  }

  Resposta remedidas_estado(Chamada& c) const {
    const auto lote = remedidas->get(c.path["lid"].get<std::string>());
    if (!lote) throw i18n::ErroDeTela("erro.remedida_lote", Json::object(), 404);
    return json(lote->as_dict(c.query["desde"].get<int64_t>()));
  }

  Resposta remedidas_parar(Chamada& c) const {
    if (!remedidas->parar(c.path["lid"].get<std::string>()))
      throw i18n::ErroDeTela("erro.remedida_lote", Json::object(), 404);
    return json(Json{{"ok", true}});
  }

  Resposta arquivar_nao_usadas(Chamada& c) const {
    ArquivarLoteIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    const Json run_id = in.run_id ? Json(*in.run_id) : Json(nullptr);
    const Json alvo = json_de_lista(b->arquivaveis(run_id));
    const int64_t n = b->arquivar(alvo);
    return json(Json{{"arquivadas", n}, {"ids", alvo}});
  }
};

std::shared_ptr<const Resultados> criar_resultados(Aplicacao& app) {
  return std::make_shared<const Resultados>(Resultados{app, app.remedidas()});
}

std::string texto_da_lista(Aplicacao& app, int64_t run_id, const std::string& status, const std::string& order_by) {
  return Resultados{app, nullptr}.texto_da_lista(run_id, status, order_by);
}

std::optional<std::string> gzip_da_lista(Aplicacao& app, int64_t run_id, const std::string& status,
                                         const std::string& order_by) {
  return Resultados{app, nullptr}.gzip_da_lista(run_id, status, order_by);
}

Json test_lista_de_uma_vez(Aplicacao& app, int64_t run_id, const std::string& status, const std::string& order_by) {
  return Resultados{app, nullptr}.lista_de_uma_vez(run_id, status, order_by);
}

Resposta list_strategies(const Resultados& r, Chamada& c) { return r.listar(c); }
Resposta list_arquivadas(const Resultados& r, Chamada& c) { return r.arquivadas(c); }
Resposta strategy(const Resultados& r, Chamada& c) { return r.detalhe_da_estrategia(c); }
Resposta impacto_de_apagar(const Resultados& r, Chamada& c) { return r.impacto(c); }
Resposta delete_strategies(const Resultados& r, Chamada& c) { return r.apagar_da_fabrica(c); }
Resposta delete_strategies_global(const Resultados& r, Chamada& c) { return r.apagar_global(c); }
Resposta arquivar_estrategias(const Resultados& r, Chamada& c) { return r.arquivar(c, true); }
Resposta desarquivar_estrategias(const Resultados& r, Chamada& c) { return r.arquivar(c, false); }
Resposta previa_nao_usadas(const Resultados& r, Chamada& c) { return r.previa(c); }
Resposta arquivar_nao_usadas(const Resultados& r, Chamada& c) { return r.arquivar_nao_usadas(c); }
Resposta strategy_trade_bars(const Resultados& r, Chamada& c) { return r.barras_do_trade(c); }
Resposta strategy_report(const Resultados& r, Chamada& c) {
  Resposta resposta;
  resposta.corpo = texto_do_relatorio(r.app, c.path["sid"].get<int64_t>(), c.query["tf"].get<std::string>(),
                                      c.query["lang"].get<std::string>());
  return resposta;
}
Resposta strategy_funnel(const Resultados& r, Chamada& c) {
  return json(remedir_uma(r.app.db_path(), c.path["sid"].get<int64_t>()));
}
Resposta strategy_vizinhos(const Resultados& r, Chamada& c) {
  return json(rerodar_vizinhos(r.app.db_path(), c.path["sid"].get<int64_t>()));
}
Resposta strategy_studio(const Resultados& r, Chamada& c) {
  return json(estudio_da_estrategia(r.app, c.path["sid"].get<int64_t>(), c.query["refinar"].get<bool>(),
                                    c.query["axes"].get<std::string>()));
}
Resposta remedidas_iniciar(const Resultados& r, Chamada& c) { return r.remedidas_iniciar(c); }
Resposta remedidas_vivo(const Resultados& r, Chamada&) { return r.remedidas_vivo(); }
Resposta remedidas_estado(const Resultados& r, Chamada& c) { return r.remedidas_estado(c); }
Resposta remedidas_parar(const Resultados& r, Chamada& c) { return r.remedidas_parar(c); }

// The strategy on its asset's data from the start of its mining window up to the newest bar, the
// window's trades against the later ones. The asset store first (it follows the terminal's
// history), else the price file the strategy was mined on. "ativo" names the stored asset that gave
// the bars and where they came from ("fonte": "csv" for an imported file, which only a new import
// can lengthen, "mt5" for the terminal's), or is null for the mined price file.
Resposta strategy_reteste(const Aplicacao& app, Chamada& c) {
  const auto [s, run] = estrategia_e_fabrica(*app.bank(), c.path["sid"].get<int64_t>());
  const Json ctx = bank::contexto_da_estrategia(s, run);
  const std::string ate = py::str_or_empty(py::member(ctx, "date_to"));
  if (ate.empty()) throw i18n::ErroDeTela("erro.reteste_sem_janela", Json::object(), 409);

  const std::string simbolo = py::str_or_empty(py::member(ctx, "symbol"));
  const std::string corretora = py::str_or_empty(py::member(ctx, "broker"));
  std::string caminho;
  Json ativo = nullptr;
  if (!simbolo.empty() && !corretora.empty()) {
    try {
      caminho = factory::data::resolve(simbolo, corretora, py::upper(py::str_or_empty(py::member(ctx, "timeframe"))))
                    .string();
    } catch (const i18n::ErroDeTela&) {
      caminho.clear();
    }
    if (!caminho.empty()) {
      const Json man = factory::data::read_manifest(factory::data::asset_dir(simbolo, corretora));
      ativo = Json{{"simbolo", simbolo}, {"corretora", corretora}, {"fonte", py::str_or_empty(py::member(man, "source"))}};
    }
  }
  if (caminho.empty()) caminho = py::str_or_empty(py::member(ctx, "csv_path"));
  std::error_code ec;
  if (caminho.empty() || !std::filesystem::exists(caminho, ec))
    throw i18n::ErroDeTela("erro.dados_originais_relatorio", Json::object(), 409);

  const medidas::Serie tudo = factory::data::load_series(caminho);
  const std::string de = py::str_or_empty(py::member(ctx, "date_from"));
  const auto n_janela = static_cast<int64_t>(medidas::slice_ohlcv(tudo, de, ate)->size());
  const medidas::Serie ate_hoje = medidas::slice_ohlcv(tudo, de, "");
  if (ate_hoje->empty()) throw i18n::ErroDeTela("erro.dados_originais_relatorio", Json::object(), 409);

  // The genome column as stored, read as this route always read it: str() of a value that is not
  // empty; one that does not read is refused in words, as the other routes on one strategy do.
  const auto g = genoma_do_texto(py::str_or_empty(py::member(s.columns, "genome_json")), s.id, app.db_path());
  const Json& exec = py::member(ctx, "exec");
  std::optional<factory::backtest::ExecConfig> cfg;
  if (exec.is_object() && !exec.empty()) cfg = exec_cfg_from(exec);
  const auto peer = vizinho_ou_409(ctx, *g, *ate_hoje);
  std::optional<factory::data::OhlcvView> par;
  if (peer) par = peer->view();
  Json out = factory::studio::reteste(*g, *ate_hoje, n_janela, cfg, ate.substr(0, 10), par);
  out["ativo"] = std::move(ativo);
  return json(out);
}

}  // namespace quarnet::app::server
