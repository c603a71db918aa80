// Mining start: checks, stored configuration, assembly, session and the job.
#include "quarnet/app/server/mineracao.hpp"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/app/notas/notas.hpp"
#include "quarnet/factory/mining/contexto.hpp"
#include "quarnet/app/server/guardas.hpp"
#include "quarnet/app/server/fabricas_do_ativo.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/studio/axes.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
namespace medidas = factory::medidas;
using py::Json;
using i18n::ErroDeTela;
namespace fs = std::filesystem;

namespace {

// A contract value that counts: present, not null, not zero, not "".
bool nao_zero(const Json& spec, const char* k) { return py::truthy(py::member(spec, k)); }
double numero(const Json& v) {
  if (const auto x = py::float_of_value(v)) return *x;
  throw py::ValueError("not a number: " + py::repr_of_value(v));
}

// Contract settings of the asset (and the chosen account) into the overrides, each only when the
// builder did not set it. Throws on an unreadable value; what was set before stays.
void contrato(const MineIn& body, const Json& conta, Json& ov) {
  Json spec = Json::object();
  if (!body.symbol.empty() && !body.broker.empty()) {
    const Json man = factory::data::read_manifest(factory::data::asset_dir(body.symbol, body.broker));
    const Json& s = py::member(man, "spec");
    if (s.is_object()) spec = s;
  }
  if (conta.is_object() && py::member(conta, "spec").is_object())
    for (const auto& [k, v] : conta["spec"].items()) spec[k] = v;
  if (spec.empty() && !body.symbol.empty()) {
    const auto a = factory::data::auto_detect(body.symbol);
    spec = Json{{"tick_size", a.tick_size()}, {"point_value", a.point_value()}, {"min_lot", a.min_lot()},
                {"lot_step", a.lot_step()}};
  }
  if (spec.empty()) return;
  const auto se_ausente = [&](const char* k, Json v) {
    if (!ov.contains(k)) ov[k] = std::move(v);
  };
  if (nao_zero(spec, "tick_size")) se_ausente("tick_size", numero(spec["tick_size"]));
  if (nao_zero(spec, "point_value")) se_ausente("point_value", numero(spec["point_value"]));
  if (nao_zero(spec, "min_lot")) se_ausente("min_lot", numero(spec["min_lot"]));
  const Json& passo = nao_zero(spec, "lot_step") ? spec["lot_step"] : py::member(spec, "min_lot");
  if (py::truthy(passo)) se_ausente("lot_step", numero(passo));
  if (spec.contains("swap_long") && !spec["swap_long"].is_null()) se_ausente("swap_long_points", numero(spec["swap_long"]));
  if (spec.contains("swap_short") && !spec["swap_short"].is_null())
    se_ausente("swap_short_points", numero(spec["swap_short"]));
  if (nao_zero(spec, "swap_3x_day")) {
    const auto d = py::int_of_value(spec["swap_3x_day"]);
    if (!d) throw py::ValueError("swap_3x_day: " + py::repr_of_value(spec["swap_3x_day"]));
    se_ausente("swap_3x_day", *d);
  }
  if (nao_zero(spec, "swap_mode")) se_ausente("swap_mode", factory::data::swap_modo_do_motor_json(spec["swap_mode"]));
}

}  // namespace

std::vector<std::string> blocos_do_preset(const std::string& preset) {
  try {
    return factory::catalog::preset_codes(std::string_view(preset));
  } catch (const py::KeyError&) {
    throw i18n::ErroDeTela("erro.preset_desconhecido", Json{{"preset", preset}}, 400);
  }
}

ConfigDaMineracao montar_mineracao(const MineIn& body, const Json& conta) {
  ConfigDaMineracao m;
  const Json builder = body.builder.is_object() ? body.builder : Json::object();

  // 1. Blocks: the preset's, replaced by the builder's own list, narrowed to exportable ones.
  std::vector<std::string> blocos = blocos_do_preset(body.preset);
  if (const Json& b = py::member(builder, "blocks"); b.is_array() && !b.empty()) {
    blocos.clear();
    for (const auto& x : b) blocos.push_back(py::str_of_value(x));
  }
  m.only = so_exportaveis(blocos, builder);

  // 2-4. Constraints and overrides, contract, account.
  auto [gc, ov] = builder_to_config(builder);
  try {
    contrato(body, conta, ov);
  } catch (const std::exception& e) {
    // The mining goes on with the engine's defaults for what was not read; the user is told.
    platform::log::get_logger("quarnet").warning("contract details unreadable for " + body.symbol + ": " +
                                                  e.what());
    m.avisos.push_back({"job.spec.ilegivel", Json{{"ativo", body.symbol + " \u00b7 " + body.broker}, {"erro", e.what()}}});
  }
  if (conta.is_object()) {
    ov["spread_delta_points"] = numero(conta.at("spread_delta_points"));
    ov["spread_floor_points"] = numero(conta.at("spread_floor_points"));
    if (!ov.contains("commission_per_lot")) ov["commission_per_lot"] = numero(conta.at("commission_per_lot"));
    const Json& ms = py::member(conta.at("spec"), "min_stop_pts");
    if (!ms.is_null() && !ov.contains("min_stop_points")) ov["min_stop_points"] = numero(ms);
    ov["conta_custos"] = conta.at("chave");
  }

  // 5. Base timeframe and other timeframes.
  if (!body.timeframe.empty()) gc["base_tf"] = body.timeframe;
  if (py::truthy(py::member(builder, "mtf"))) gc["mtf_on"] = true;

  // 6-7. Stages, filters and warnings.
  const Funil funil = builder_to_funnel(builder);
  const Json pipeline = builder_to_pipeline(builder);
  auto [filtros, avisos_de_filtro] = medidas::sanear_filtros(py::member(builder, "filters"));
  std::vector<Aviso> avisos;
  for (auto& [k, v] : avisos_de_filtro) avisos.push_back({k, v});
  for (auto& a : condicoes_range(builder, teto_condicoes()).second) avisos.push_back(std::move(a));
  for (auto& a : avisos_de_etapa_vazia(pipeline, funil.enabled, builder, Json(body.timeframe)))
    avisos.push_back(std::move(a));
  avisos.insert(avisos.end(), m.avisos.begin(), m.avisos.end());
  m.avisos = std::move(avisos);
  m.filtros = filtros.is_null() ? Json::array() : filtros;

  // 8-9. The funnel configuration.
  auto cfg = std::make_shared<factory::funnel::FunnelConfig>();
  factory::funnel::Gates gates;
  gates.wf_mode = body.wf_mode;
  if (pipeline.empty()) gates = gates.with_overrides(funil.gate_over);
  cfg->gates = gates;
  cfg->exec_cfg = exec_cfg_from(ov);
  if (pipeline.empty()) cfg->enabled = funil.enabled;
  cfg->pipeline = pipeline;
  const auto [is, oos2] = factory::data::fracoes_da_divisao(py::json_or_null(body.is_pct), py::json_or_null(body.oos2_pct));
  cfg->is_fraction = is;
  cfg->oos2_fraction = oos2;
  cfg->xm_symbols = vizinhos_validos(py::member(builder, "xm_symbols"), body.symbol, body.broker);
  cfg->xm_timeframe = body.timeframe;
  cfg->xm_data_dir = pasta_de_dados();
  if (const Json& t = py::member(builder, "mtf_timeframes"); t.is_array())
    for (const auto& x : t) cfg->mtf_timeframes.push_back(py::str_of_value(x));
  cfg->mtf_symbol = body.symbol;
  cfg->mtf_broker = body.broker;
  cfg->mtf_data_dir = cfg->xm_data_dir;
  cfg->peer_symbol = py::str_or_empty(py::member(builder, "peer_symbol"));
  cfg->peer_data_dir = cfg->xm_data_dir;
  cfg->medir_plato = py::truthy(py::member(builder, "medir_plato"));
  const Json& rt = py::member(builder, "refinar_top");
  cfg->refinar_top = py::truthy(rt) ? std::max<int64_t>(0, py::int_of_value(rt).value_or(0)) : 0;
  cfg->stop_faixa = factory::studio::faixa_do_stop(py::member(builder, "sl_range"));
  m.funil = std::move(cfg);
  m.restricoes = std::move(gc);
  m.execucao = std::move(ov);
  return m;
}

namespace {

// Factories whose start (or delete, or archive) is in progress in this process, by bank.
std::mutex reservas_lock;
std::set<std::pair<std::string, int64_t>> reservas;

}  // namespace

Reserva::Reserva(std::string banco, int64_t run_id) : chave_(std::move(banco), run_id) {
  std::lock_guard<std::mutex> g(reservas_lock);
  ok_ = reservas.insert(chave_).second;
}
Reserva::~Reserva() {
  if (!ok_) return;
  std::lock_guard<std::mutex> g(reservas_lock);
  reservas.erase(chave_);
}

namespace {

// A mining start as named steps, in their order. One bank connection serves the whole request; the
// factory stays reserved from the idle check until its job is filed, so that two starts never both
// pass.
class InicioDaMineracao {
 public:
  InicioDaMineracao(const Aplicacao& app, Chamada& c) : app_(app), c_(c), run_id_(c.path["run_id"].get<int64_t>()) {}

  Resposta responder() {
    ler_pedido();
    conferir_fabrica();
    reservar();
    if (robustez()) fixar_contexto_de_nascimento();
    escolher_arquivo_de_precos();
    conta_ = custos_da_conta(body_.symbol, body_.broker, py::member(body_.builder, "conta_custos"));
    if (robustez()) contar_elegiveis();
    avisar_mudanca_de_contexto();
    // Nothing of a request that would be refused is stored: its preset is known before the
    // configuration is kept.
    blocos_do_preset(body_.preset);
    guardar_configuracao();
    montar();
    abrir_sessao();
    return json(resposta(arquivar_job()));
  }

 private:
  bool robustez() const { return body_.so_robustez; }

  // The body (its numbers judged as sent, before the model read it: the route's `julga`), with its
  // price file allowed from this caller.
  void ler_pedido() {
    auto v = validar<MineIn>(c_.corpo);
    body_ = std::move(*v.valor);
    // What would be stored is judged before the bank is opened: its size is the sender's choice.
    conferir_configuracao(saved_sem_pedido(body_.as_dict()), "");
    caminho_pela_rede(c_.pedido, body_.csv_path);
  }

  void conferir_fabrica() {
    banco_ = app_.bank();
    if (!fabrica(*banco_, run_id_).is_object()) throw ErroDeTela("erro.fabrica", Json::object(), 404);
  }

  // Idle, held until the job is filed.
  void reservar() {
    reserva_.emplace(app_.db_path(), run_id_);
    if (!reserva_->ok() || app_.runner().active_for_run(run_id_))
      throw ErroDeTela("erro.ja_minerando", Json::object(), 409);
  }

  // Robustness-only: the strategies' birth request, pinned to their data context.
  void fixar_contexto_de_nascimento() {
    const Json run0 = banco_->get_run(run_id_);
    nasc_ = banco_->contexto_de_nascimento(run_id_);
    body_ = corpo_da_robustez(body_, nasc_, run0);
    const auto texto = [&](const char* k) { return py::str_or_empty(py::member(nasc_, k)); };
    if (!texto("symbol").empty()) body_.symbol = texto("symbol");
    if (!texto("broker").empty()) body_.broker = texto("broker");
    if (!texto("timeframe").empty()) body_.timeframe = texto("timeframe");
    body_.date_from = texto("date_from");
    body_.date_to = texto("date_to");
    std::error_code e;
    if (!texto("csv_path").empty() && fs::exists(texto("csv_path"), e)) body_.csv_path = texto("csv_path");
  }

  // The price file: the body's, else the installed asset's; it must exist, and a robustness-only
  // start never takes another file in place of a vanished birth file.
  void escolher_arquivo_de_precos() {
    csv_ = body_.csv_path;
    if (csv_.empty() && !body_.symbol.empty() && !body_.timeframe.empty()) {
      try {
        csv_ = (body_.broker.empty() ? factory::data::resolve_source(body_.symbol, body_.timeframe)
                                     : factory::data::resolve_listed(body_.symbol, body_.broker, body_.timeframe))
                   .string();
      } catch (const ErroDeTela& e) {
        // An asset that is not there (removed, or never imported) is named as the trader named it.
        if (e.chave() == "erro.ativo_sem_dados" && !body_.broker.empty())
          recusar_ativo_ausente(body_.symbol, body_.broker);
        throw ErroDeTela(e.chave(), e.valores(), 400);  // the start answers every refusal of the file 400
      } catch (const py::ValueError& e) {
        throw ErroHttp(400, e.what());
      }
    }
    if (robustez()) {
      const std::string origem = py::str_or_empty(py::member(nasc_, "csv_path"));
      std::error_code e;
      if (!origem.empty() && !fs::exists(origem, e) &&
          !factory::bank::campos_de_contexto_que_mudaram(Json{{"csv_path", origem}}, Json{{"csv_path", csv_}}).empty())
        throw ErroDeTela("erro.dados_originais", Json::object(), 409);
    }
    // A regular file: a folder, a device or a pipe would only fail inside the job, later and with
    // a raw message.
    std::error_code ec;
    if (csv_.empty() || !fs::is_regular_file(csv_, ec))
      throw ErroDeTela("erro.dados_do_ativo",
                       Json{{"ativo", body_.symbol.empty() ? body_.csv_path : body_.symbol}, {"tf", body_.timeframe}},
                       400);
  }

  // Robustness-only: which of the chosen strategies can be rerun in the birth context.
  void contar_elegiveis() {
    const std::set<int64_t> pedidos(body_.robustez_ids.begin(), body_.robustez_ids.end());
    std::vector<factory::bank::StrategyRow> candidatos;
    for (const char* st : {"RESULTADO", "ROBUSTEZ"})
      for (auto& s : banco_->strategy_rows(run_id_, std::string(st)))
        if (pedidos.empty() || pedidos.count(s.id)) candidatos.push_back(std::move(s));
    const auto [elegiveis, fora] = factory::mining::separar_estrategias_por_contexto(candidatos, nasc_);
    if (!pedidos.empty() && elegiveis.empty()) {
      if (!fora.empty())
        throw ErroDeTela("res.robustez.outro_contexto",
                         Json{{"onde", notas::onde_o_contexto_difere(fora)}, {"botao", i18n::t("res.acao.testar")}}, 400);
      throw ErroDeTela("res.robustez.nenhuma_elegivel", Json::object(), 400);
    }
    n_elegiveis_ = static_cast<int64_t>(elegiveis.size());
  }

  // The notice that a factory with strategies now mines in another data context.
  void avisar_mudanca_de_contexto() {
    run_ = banco_->get_run(run_id_);
    const int64_t n_estrategias = banco_->count_strategies(run_id_);
    const int64_t n_aprovadas = banco_->count_strategies(run_id_, "APROVADO");
    const Json sessao = banco_->sessao_atual(run_id_);
    if (robustez() || n_estrategias <= 0) return;
    Json antes;
    const Json& texto = py::member(sessao, "config_json");
    if (py::truthy(texto)) antes = factory::bank::read_json(texto).value_or(Json::object());
    if (!antes.is_object()) antes = factory::bank::contexto_do_run(run_);
    const Json agora = Json{{"symbol", body_.symbol}, {"broker", body_.broker}, {"timeframe", body_.timeframe},
                            {"date_from", body_.date_from}, {"date_to", body_.date_to}, {"csv_path", csv_}};
    const Json mudou = mudancas_de_contexto(antes, agora);
    if (mudou.empty()) return;
    std::string onde;
    for (const auto& l : mudou) {
      if (!onde.empty()) onde += ", ";
      onde += l["rotulo"].get<std::string>() + " " + l["de"].get<std::string>();
    }
    aviso_contexto_ = Json{{"codigo", "config_mudou"},
                           {"run_id", run_id_},
                           {"n_estrategias", n_estrategias},
                           {"n_aprovadas", n_aprovadas},
                           {"mudou", mudou},
                           {"mensagem", i18n::t("config.sessoes.aviso", Json{{"n", i18n::n(n_estrategias)},
                                                                            {"aprovadas", i18n::n(n_aprovadas)},
                                                                            {"onde", onde}})}};
  }

  // The request becomes the factory's configuration, within its bounds.
  void guardar_configuracao() {
    if (robustez()) return;
    guardar_campos(*banco_, run_id_,
                   Json{{"symbol", body_.symbol},
                        {"timeframe", body_.timeframe},
                        {"date_from", body_.date_from},
                        {"date_to", body_.date_to},
                        {"csv_path", csv_},
                        {"saved", saved_da_fabrica(body_, run_)}},
                   c_.pedido.pela_rede);
  }

  // Assembly.
  void montar() {
    m_ = montar_mineracao(body_, conta_);
    if (!robustez() && !m_.execucao.empty())
      guardar_campos(*banco_, run_id_, Json{{"exec", m_.execucao}}, c_.pedido.pela_rede);
  }

  // The session, stamped with the asset's time zone when it can be told.
  void abrir_sessao() {
    if (robustez()) return;
    Json fuso = nullptr;
    if (!body_.symbol.empty() && !body_.broker.empty()) {
      try {
        fuso = factory::codegen::carimbo_do_fuso(body_.symbol, body_.broker, app_.relogio(),
                                                 py::str_or_empty(py::member(conta_, "chave")));
      } catch (const std::exception& e) {
        // The session is opened without a time-zone stamp.
        platform::log::get_logger("quarnet").log(platform::log::INFO, "no time-zone stamp for %s: %s",
                                                 {body_.symbol + " \u00b7 " + body_.broker, e.what()});
        fuso = nullptr;
      }
    }
    sessao_id_ = banco_->abrir_sessao(run_id_, fuso);
  }

  std::shared_ptr<jobs::Job> arquivar_job() {
    jobs::StartArgs a;
    a.run_id = run_id_;
    a.csv_path = csv_;
    a.seed = body_.seed;
    a.funnel_cfg = m_.funil;
    a.only = m_.only;
    a.continuous = body_.continuous;
    a.max_batches = body_.max_batches;
    a.target_results = body_.target_results;
    a.constraints = m_.restricoes.empty() ? Json(nullptr) : m_.restricoes;
    a.filters = m_.filtros;
    a.window = std::make_pair(body_.date_from, body_.date_to);
    a.session_id = sessao_id_;
    a.so_robustez = robustez();
    if (robustez()) a.robustez_ids = body_.robustez_ids;
    return app_.runner().start(a);
  }

  // The job's record, with the eligible count, the context notice and the assembly's warnings.
  Json resposta(const std::shared_ptr<jobs::Job>& job) {
    Json d = job->as_dict();
    if (robustez()) d["n_elegiveis"] = n_elegiveis_;
    if (aviso_contexto_.is_object()) d["aviso_contexto"] = aviso_contexto_;
    if (!m_.avisos.empty()) {
      Json textos = Json::array(), itens = Json::array();
      for (const auto& w : m_.avisos) {
        textos.push_back(i18n::t(w.chave, w.valores));
        itens.push_back(Json::array({w.chave, w.valores}));
      }
      d["avisos"] = textos;
      job->update([&](jobs::Job& j) { j.note_dados = Json{{"tipo", "avisos"}, {"itens", itens}}; });
    }
    return d;
  }

  const Aplicacao& app_;
  Chamada& c_;
  const int64_t run_id_;
  MineIn body_;
  std::unique_ptr<factory::bank::Databank> banco_;
  std::optional<Reserva> reserva_;
  Json nasc_ = Json::object();
  std::string csv_;
  Json conta_;
  int64_t n_elegiveis_ = 0;
  Json run_;
  Json aviso_contexto_;
  ConfigDaMineracao m_;
  int64_t sessao_id_ = 0;
};

}  // namespace

Resposta start_mining(const Aplicacao& app, Chamada& c) { return InicioDaMineracao(app, c).responder(); }

}  // namespace quarnet::app::server
