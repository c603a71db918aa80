#include "quarnet/factory/criador/creator.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/combinador/busca.hpp"
#include "quarnet/factory/combinador/estagio1.hpp"
#include "quarnet/factory/combinador/estagio2.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/combinador/lote.hpp"
#include "quarnet/factory/combinador/membros.hpp"
#include "quarnet/factory/combinador/teto.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/sqlite/transaction.hpp"

namespace quarnet::factory::criador {

namespace cb = combinador;
using py::Json;

namespace {

// Stage one's reasons as the deaths name them.
std::string motivo_de_morte(const std::string& motivo) {
  if (motivo == "net_money") return "net_diario";
  if (motivo == "max_dd_money") return "dd_diario";
  if (motivo == "retdd_money") return "retdd_diario";
  return motivo;
}

bool termina_com(std::string_view s, std::string_view fim) {
  return s.size() >= fim.size() && s.substr(s.size() - fim.size()) == fim;
}

// A member of the run.
struct Membro {
  int64_t sid;
  Json daily;
  Json trades;
  double capital;
};

// The counters the run keeps while it screens, and the live panel made of them.
struct Painel {
  CreatorEvents& events;
  const platform::Clock& clock;
  double t_laco0 = clock.monotonic();
  double prep_ms = 0.0;
  std::size_t puladas = 0;
  Json deaths = Json::object();
  int64_t n_mined = 0;
  std::size_t guardados = 0;
  int64_t recusados_teto = 0;
  const cb::EstatisticasDaBusca* stats = nullptr;

  double ms_desde(double t0) const { return (clock.monotonic() - t0) * 1000.0; }

  void contar(const std::string& motivo) {
    deaths[motivo] = deaths.value(motivo, int64_t{0}) + 1;
    events.deaths_counted(deaths);
  }

  void publicar() {
    int64_t cortados = 0;
    for (const auto& [motivo, n] : deaths.items())
      if (motivo == "correlacao" || termina_com(motivo, "_diario")) cortados += n.get<int64_t>();
    CreatorPanel vivo;
    vivo.testados = n_mined;
    vivo.guardados = static_cast<int64_t>(guardados);
    vivo.corte_estagio1_pct =
        n_mined ? py::round(100.0 * static_cast<double>(cortados) / static_cast<double>(n_mined), 1) : 0.0;
    vivo.ms_por_combo = py::round(ms_desde(t_laco0) / static_cast<double>(std::max<int64_t>(1, n_mined)), 3);
    vivo.modo = stats ? stats->modo : "";
    vivo.recusados_pelo_teto = recusados_teto;
    vivo.puladas_no_preparo = static_cast<int64_t>(puladas);
    vivo.preparo_ms_por_ea = py::round(prep_ms, 1);
    events.panel_changed(vivo);
  }
};

// One run, step by step; each step reads what the ones before it left in the members.
class Run {
 public:
  Run(const CreatorPlan& plan, CreatorEvents& events, const platform::Clock& clock, std::stop_token stop)
      : a_(plan), events_(events), clock_(clock), stop_(std::move(stop)), painel_{events, clock} {}

  std::optional<TooFewMembers> operator()() {
    events_.started();
    b_.emplace(a_.db_path);
    read_source();
    prepare();
    if (stop_.stop_requested()) {
      events_.stopped_while_preparing();
      return std::nullopt;
    }
    n_ = static_cast<int64_t>(membros_.size());
    if (n_ < a_.kmin) return TooFewMembers{n_, std::move(puladas_)};
    build_matrices();
    open_destination();
    screen();
    close();
    return std::nullopt;
  }

 private:
  // Source strategies and their factories.
  void read_source() {
    itens_ = b_->strategy_items(a_.collection_id);
    for (const bank::StrategyItem& it : itens_) {
      const int64_t rid = py::int_or_raise(it.row.run_id);
      if (!runs_.count(rid)) runs_.emplace(rid, b_->get_run(rid));
    }
  }

  // Preparation: members, skipped strategies, old-engine members.
  void prepare() {
    const double t_prep0 = clock_.monotonic();
    medidas::CsvCache csv_cache;
    for (const bank::StrategyItem& it : itens_) {
      if (stop_.stop_requested()) break;
      const int64_t sid = it.row.id;
      auto pular = [&](const char* porque, std::optional<std::string> erro = std::nullopt) {
        Json p = {{"sid", sid}, {"porque", porque}};
        if (erro) p["erro"] = *erro;
        puladas_.push_back(std::move(p));
      };
      const Json& dp = it.daily_pnl;
      Json daily = py::truthy(dp) ? bank::read_json(dp).value_or(Json::object()) : Json::object();
      if (!daily.is_object() || daily.empty()) {
        pular("sem_pnl");
        continue;
      }
      const Json run = runs_.at(py::int_or_raise(it.row.run_id));
      const Json ctx = bank::contexto_da_estrategia(it.row, run);
      const std::string csv = py::str_or_empty(py::member(ctx, "csv_path"));
      std::error_code ec;
      if (csv.empty() || !std::filesystem::exists(csv, ec)) {
        pular("sem_dados");
        continue;
      }
      Json rep;
      double capital = 0.0;
      try {
        auto [r, cfg] = medidas::relatorio_do_membro(it, ctx, csv_cache);
        rep = std::move(r);
        capital = cfg.capital;
      } catch (const medidas::VizinhoSemDado&) {
        pular("sem_vizinho");
        continue;
      } catch (const std::exception&) {
        pular("relatorio", platform::log::short_type_name(std::current_exception()));
        continue;
      }
      const Json& trades = py::member(rep, "trades");
      membros_.push_back({sid, std::move(daily), py::truthy(trades) ? trades : Json::array(), capital});
      const Json& mj = it.metrics_json;
      const auto metrics = py::truthy(mj) ? bank::read_json(mj) : std::optional<Json>(Json::object());
      bool antigo = true;
      try {
        antigo = !metrics || backtest::motor_antigo(*metrics);
      } catch (const py::ValueError&) {
        // Unreadable metrics count as the older engine's.
      } catch (const py::TypeError&) {
      }
      if (antigo) motor_antigas_.push_back(sid);
    }
    painel_.prep_ms =
        (clock_.monotonic() - t_prep0) * 1000.0 / static_cast<double>(std::max<std::size_t>(1, membros_.size()));
  }

  // The members' matrices, the evaluator over them and the search space.
  void build_matrices() {
    std::map<int64_t, Json> diarios_por_sid;
    for (const Membro& m : membros_) {
      sids_.push_back(m.sid);
      diarios_por_sid[m.sid] = m.daily;
      member_trades_.push_back(cb::ler_trades(m.trades));
      capitais_.push_back(m.capital != 0.0 ? m.capital : 1000.0);
    }
    const bank::Databank::Correlacao corr = b_->correlation(sids_);
    prep_ = cb::preparar_membros(sids_, diarios_por_sid, cb::CorrelacaoDeEntrada{corr.matrix, corr.ids.size()});
    membros_.clear();
    diarios_por_sid.clear();
    espaco_ = cb::espaco_de_busca(n_, a_.kmin, a_.kmax).json();
    events_.space_counted(espaco_);
  }

  // The destination bank, named as unfinished until the run ends on its own: a run cut off by a
  // stop or by the program's end (however it ends) leaves its bank saying so. A name already taken
  // (a second run within the same minute) is numbered.
  void open_destination() {
    const py::TimeNs agora = py::now();
    quando_ = Json{{"data", py::strftime(agora, "%Y-%m-%d %H:%M", py::local_utc_offset_s(agora))}};
    nome_ = b_->free_central_name(i18n::t("cri.banco.nome_incompleto", quando_));
    dest_cid_ = b_->create_collection(nome_, std::nullopt);
    events_.destination_made(dest_cid_, nome_);
  }

  // Screening: the generator's combinations in batches, each outcome applied in the draw's order.
  void screen() {
    const std::vector<cb::FiltroDiario> diarios = cb::ler_filtros_diarios(cb::separar_filtros(a_.filters).first);
    painel_.puladas = puladas_.size();
    painel_.stats = &stats_;
    teto_ = std::max<int64_t>(1, a_.teto_guardados);
    painel_.t_laco0 = clock_.monotonic();
    cb::GeradorDeCombos gerador(n_, a_.kmin, a_.kmax, a_.seed, {200000, 2000000, CRIADOR_TENTATIVAS_MAX}, &stats_);
    // Both stages and the filters run for a batch on the idle cores; the outcomes are applied one
    // by one in the generator's order, so the run is the same on any number of threads.
    const int threads = std::max(1, a_.threads);
    cb::ContextoDeAvaliacao contexto;
    contexto.prep = &prep_;
    contexto.trades = &member_trades_;
    contexto.capitais = capitais_;
    contexto.max_corr = a_.max_corr;
    contexto.diarios = diarios;
    contexto.filtros = a_.filters;
    cb::AvaliadorEmLote avaliador(std::move(contexto), threads);
    const std::size_t por_lote = threads > 1 ? static_cast<std::size_t>(threads) * 64 : 1;
    std::vector<cb::Combo> lote;
    std::vector<cb::Avaliacao> avaliacoes;
    bool acabou = false;
    while (!acabou && !banco_sumiu_ && !stop_.stop_requested()) {
      lote.clear();
      while (lote.size() < por_lote) {
        const cb::Combo* c = gerador.proximo();
        if (!c) {
          acabou = true;
          break;
        }
        lote.push_back(*c);
      }
      avaliador.avaliar(lote, avaliacoes);
      for (std::size_t i = 0; i < lote.size(); ++i) {
        if (stop_.stop_requested()) break;
        if (!apply(lote[i], avaliacoes[i])) break;
      }
    }
    painel_.publicar();
    if (!stop_.stop_requested() && !banco_sumiu_) events_.exhausted();
  }

  // One combination's outcome: counted, refused or kept. False when the destination bank is gone.
  bool apply(const cb::Combo& combo, cb::Avaliacao& av) {
    int64_t& n_mined = painel_.n_mined;
    ++n_mined;
    events_.tested(n_mined);
    if (!av.estagio1.passou) {
      painel_.contar(motivo_de_morte(av.estagio1.motivo));
      if (n_mined % 200 == 0) painel_.publicar();
      return true;
    }
    if (av.erro) std::rethrow_exception(av.erro);
    const Json& m = av.metricas;
    if (!py::truthy(py::member(m, "n_trades"))) {
      painel_.contar("sem_trades");
      return true;
    }
    if (!av.passou_filtros) {
      painel_.contar(av.motivo_filtro);
      painel_.publicar();
      return true;
    }
    const Json& rm = py::member(m, "retdd_money");
    const double retdd = py::truthy(rm) ? py::float_or_raise(rm) : 0.0;
    const cb::DecisaoDoTeto decisao = cb::decidir_teto(guardados_, teto_, retdd);
    if (decisao.tipo == cb::DecisaoDoTeto::Tipo::Recusado) {
      ++painel_.recusados_teto;
      painel_.publicar();
      return true;
    }
    std::optional<std::size_t> pior;
    if (decisao.tipo == cb::DecisaoDoTeto::Tipo::Desloca) pior = decisao.pior;
    const std::optional<int64_t> pid = keep(combo, pior);
    if (!pid) return false;
    if (pior) guardados_.erase(guardados_.begin() + static_cast<std::ptrdiff_t>(*pior));
    guardados_.push_back({*pid, retdd, combo});
    painel_.guardados = guardados_.size();
    events_.approved(static_cast<int64_t>(guardados_.size()));
    painel_.publicar();
    events_.kept(*pid);
    return true;
  }

  // The portfolio, its place in the destination and the worse one it displaces: all or none. The
  // new portfolio's id; none when the user deleted the destination bank meanwhile (what was just
  // made is rolled back and the run stops).
  std::optional<int64_t> keep(const cb::Combo& combo, std::optional<std::size_t> pior) {
    try {
      sqlite::Transaction escopo(b_->con(), sqlite::Transaction::Begin::Immediate);
      std::vector<int64_t> ids;
      for (const int32_t p : combo) ids.push_back(sids_[static_cast<std::size_t>(p)]);
      const int64_t pid = b_->create_portfolio(std::nullopt, "", ids);
      b_->add_to_collection(dest_cid_, Json::array(), Json::array({pid}));
      if (pior) b_->delete_portfolio(guardados_[*pior].pid);
      escopo.commit();
      return pid;
    } catch (const std::exception&) {
      const auto exc = std::current_exception();
      if (!b_->get_collection(dest_cid_).is_null()) throw;
      if (const auto info = platform::log::describe(exc)) std::fprintf(stderr, "%s\n", info->trace.c_str());
      banco_sumiu_ = true;
      return std::nullopt;
    }
  }

  // Closing: the empty destination dropped, the metrics queued, the final name, the note.
  void close() {
    // A run that kept nothing leaves no empty bank behind.
    const bool sem_banco = guardados_.empty() && !banco_sumiu_;
    if (sem_banco) {
      b_->delete_collection(dest_cid_);
      events_.destination_dropped();
    }
    // Metrics queued 25 ids at a time (a failed call ends the queueing only).
    if (a_.enfileirar && !guardados_.empty()) {
      try {
        for (std::size_t i = 0; i < guardados_.size(); i += 25) {
          std::vector<int64_t> fatia;
          for (std::size_t k = i; k < guardados_.size() && k < i + 25; ++k) fatia.push_back(guardados_[k].pid);
          a_.enfileirar(fatia);
        }
      } catch (const std::exception&) {
        // The queue is a convenience: the portfolios are filed and their metrics come on demand.
      }
    }
    const FimDoCriador fim = banco_sumiu_                ? FimDoCriador::BancoSumiu
                             : stop_.stop_requested()    ? FimDoCriador::Parado
                             : stats_.esgotou_tentativas ? FimDoCriador::TetoTentativas
                                                         : FimDoCriador::Esgotado;
    if (!sem_banco && (fim == FimDoCriador::Esgotado || fim == FimDoCriador::TetoTentativas)) {
      // Unless the user renamed it meanwhile.
      if (py::member(b_->get_collection(dest_cid_), "name") == Json(nome_)) {
        nome_ = b_->free_central_name(i18n::t("cri.banco.nome_padrao", quando_));
        b_->rename_collection(dest_cid_, nome_);
        events_.destination_renamed(nome_);
      }
    }
    Json nota = Json::object();
    nota["tipo"] = "criador";
    nota["testados"] = painel_.n_mined;
    nota["espaco_total"] = espaco_;
    nota["modo"] = stats_.modo.empty() ? "nenhum" : stats_.modo;
    nota["guardados"] = static_cast<int64_t>(guardados_.size());
    nota["banco"] = sem_banco ? std::string() : nome_;
    nota["recusados_teto"] = painel_.recusados_teto;
    nota["teto"] = teto_;
    nota["puladas"] = puladas_;
    nota["motor_antigo"] = motor_antigas_;
    nota["fim"] = std::string(texto_do_fim(fim));
    events_.finished(nota);
  }

  const CreatorPlan& a_;
  CreatorEvents& events_;
  const platform::Clock& clock_;
  std::stop_token stop_;
  std::optional<bank::Databank> b_;  // the run's one connection
  std::vector<bank::StrategyItem> itens_;
  std::map<int64_t, Json> runs_;
  std::vector<Membro> membros_;
  Json puladas_ = Json::array();
  Json motor_antigas_ = Json::array();
  int64_t n_ = 0;
  std::vector<int64_t> sids_;
  cb::TradesPorPosicao member_trades_;
  std::vector<double> capitais_;
  cb::MembrosPreparados prep_;
  Json espaco_;
  Json quando_;
  std::string nome_;
  int64_t dest_cid_ = 0;
  cb::EstatisticasDaBusca stats_;
  Painel painel_;
  std::vector<cb::Guardado> guardados_;
  int64_t teto_ = 1;
  bool banco_sumiu_ = false;
};

}  // namespace

std::optional<TooFewMembers> run_creator(const CreatorPlan& plan, CreatorEvents& events, const platform::Clock& clock,
                                         std::stop_token stop) {
  return Run(plan, events, clock, std::move(stop))();
}

}  // namespace quarnet::factory::criador
