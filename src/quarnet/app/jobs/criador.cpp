// The portfolio creator's job: its start (checks, filing in one hold of the runner's lock) and its
// worker (members from the source bank, the destination bank, the screening of the generator's
// combinations through both stages and the result filters, the kept portfolios under the cap,
// their metrics queued, the final note).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/notas/diagnosticos.hpp"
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
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::jobs {

namespace bank = factory::bank;
namespace cb = factory::combinador;
using py::Json;

namespace {

using Relogio = std::chrono::steady_clock;

double ms_desde(Relogio::time_point t0) {
  return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
}

// How a creator run ended; the closing note keeps the text.
enum class FimDoCriador { BancoSumiu, Parado, TetoTentativas, Esgotado };
constexpr std::array<std::pair<FimDoCriador, std::string_view>, 4> FIM_DO_CRIADOR_TEXTS{{
    {FimDoCriador::BancoSumiu, "banco_sumiu"},
    {FimDoCriador::Parado, "parado"},
    {FimDoCriador::TetoTentativas, "teto_tentativas"},
    {FimDoCriador::Esgotado, "esgotado"},
}};

std::string_view texto_do_fim(FimDoCriador f) {
  for (const auto& [e, t] : FIM_DO_CRIADOR_TEXTS)
    if (e == f) return t;
  return {};
}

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

// The counters the worker keeps while it screens, and the live panel made of them.
struct Painel {
  Job& job;
  Relogio::time_point t_laco0 = Relogio::now();
  double prep_ms = 0.0;
  std::size_t puladas = 0;
  Json deaths = Json::object();
  std::size_t guardados = 0;
  int64_t recusados_teto = 0;
  const cb::EstatisticasDaBusca* stats = nullptr;

  void contar(const std::string& motivo) {
    deaths[motivo] = deaths.value(motivo, int64_t{0}) + 1;
    job.update([&](Job& j) { j.deaths = deaths; });
  }

  void publicar() {
    int64_t n_mined;
    {
      std::lock_guard<std::mutex> lock(job.mu);
      n_mined = job.n_mined;
    }
    int64_t cortados = 0;
    for (const auto& [motivo, n] : deaths.items())
      if (motivo == "correlacao" || termina_com(motivo, "_diario")) cortados += n.get<int64_t>();
    Json vivo = Json::object();
    vivo["testados"] = n_mined;
    vivo["guardados"] = static_cast<int64_t>(guardados);
    vivo["corte_estagio1_pct"] =
        n_mined ? py::round(100.0 * static_cast<double>(cortados) / static_cast<double>(n_mined), 1) : 0.0;
    vivo["ms_por_combo"] = py::round(ms_desde(t_laco0) / static_cast<double>(std::max<int64_t>(1, n_mined)), 3);
    vivo["modo"] = stats ? stats->modo : "";
    vivo["recusados_pelo_teto"] = recusados_teto;
    vivo["puladas_no_preparo"] = static_cast<int64_t>(puladas);
    vivo["preparo_ms_por_ea"] = py::round(prep_ms, 1);
    job.update([&](Job& j) { j.diag_vivo = std::move(vivo); });
  }
};

}  // namespace

std::shared_ptr<Job> JobRunner::start_criador(const CriadorArgs& a) {
  // 1. Sizes; the cap of a portfolio's members bounds the largest size.
  if (a.kmin < 1 || a.kmax < a.kmin)
    throw i18n::ErroDeTela("erro.criador_tamanho", {{"minimo", a.kmin}, {"maximo", a.kmax}});
  if (a.kmax > bank::MAX_MEMBROS) throw i18n::ErroDeTela("erro.criador_grande", {{"maximo", bank::MAX_MEMBROS}});
  // 2. Filters the creator cannot judge.
  const Json sem_voto = cb::filtros_sem_voto(a.filters);
  if (!sem_voto.empty()) {
    std::string nomes;
    for (const auto& nome : cb::nomes_dos_filtros(sem_voto)) nomes += (nomes.empty() ? "" : ", ") + nome;
    throw i18n::ErroDeTela("erro.criador_filtro_sem_voto", {{"metricas", nomes}});
  }
  // 3. The source bank, over a connection of its own.
  {
    bank::Databank b(db_path_);
    const Json col = b.get_collection(a.collection_id);
    if (col.is_null()) throw i18n::ErroDeTela("erro.banco_id", {{"id", a.collection_id}}, 404);
    const Json& n_strategies = py::member(col, "n_strategies");
    const int64_t n_eas = py::truthy(n_strategies) ? py::int_or_raise(n_strategies) : 0;
    if (n_eas < a.kmin) {
      const Json& nome = py::member(col, "name");
      throw i18n::ErroDeTela("erro.criador_banco_pequeno." + i18n::sufixo_plural(n_eas),
                             {{"banco", nome.is_null() ? Json("") : nome}, {"n", n_eas}, {"minimo", a.kmin}});
    }
  }
  // 4. The record and the worker's arguments.
  auto job = std::make_shared<Job>(new_job_id(), 0, clock_);
  job->criador = true;
  job->continuous = false;
  job->started_at = clock_.now();
  CriadorTrabalho w;
  w.collection_id = a.collection_id;
  w.kmin = a.kmin;
  w.kmax = a.kmax;
  if (a.filters.is_array()) w.filters = a.filters;
  w.max_corr = a.max_corr;
  w.teto_guardados = a.teto_guardados.value_or(0) != 0 ? *a.teto_guardados : 100;
  w.seed = a.seed.value_or(0);
  w.enfileirar = a.enfileirar;
  // The route's note is in place before the worker can write its own.
  if (!a.nota_inicial.is_null()) job->note_dados = a.nota_inicial;
  // 5. One creator at a time: the look-up and the filing in one hold of the lock.
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : jobs_)
      if (entry.second->criador && entry.second->alive()) throw i18n::ErroDeTela("erro.criador_ja_vivo");
    jobs_.emplace_back(job->id, job);
  }
  if (a.sync) {
    work_criador(*job, w);
    return job;
  }
  run_on_thread(job, [this, job, w = std::move(w)] { work_criador(*job, w); });
  return job;
}

void JobRunner::work_criador(Job& job, const CriadorTrabalho& a) {
  run_guarded(job, [&] {
    job.update([](Job& j) {
      j.status = job_status_text(JobStatus::Minerando);
      j.phase = job_status_text(JobStatus::Minerando);
    });

    // Source strategies and their factories.
    std::vector<Json> itens;
    std::map<int64_t, Json> runs;
    {
      bank::Databank b(db_path_);
      for (Json& it : b.collection_items(a.collection_id))
        if (py::member(it, "kind") == Json(bank::KIND_STRATEGY)) itens.push_back(std::move(it));
      for (const Json& it : itens) {
        const int64_t rid = py::int_or_raise(py::member(it, "run_id"));
        if (!runs.count(rid)) runs.emplace(rid, b.get_run(rid));
      }
    }

    // Preparation: members, skipped strategies, old-engine members.
    std::vector<Membro> membros;
    Json puladas = Json::array();
    Json motor_antigas = Json::array();
    const auto t_prep0 = Relogio::now();
    {
      factory::medidas::CsvCache csv_cache;
      for (const Json& it : itens) {
        if (job.stopping()) break;
        const int64_t sid = py::int_or_raise(py::member(it, "id"));
        auto pular = [&](const char* porque, std::optional<std::string> erro = std::nullopt) {
          Json p = {{"sid", sid}, {"porque", porque}};
          if (erro) p["erro"] = *erro;
          puladas.push_back(std::move(p));
        };
        const Json& dp = py::member(it, "daily_pnl");
        Json daily = py::truthy(dp) ? bank::read_json(dp).value_or(Json::object()) : Json::object();
        if (!daily.is_object() || daily.empty()) {
          pular("sem_pnl");
          continue;
        }
        const Json run = runs.at(py::int_or_raise(py::member(it, "run_id")));
        const Json ctx = bank::contexto_da_estrategia(it, run);
        const std::string csv = py::str_or_empty(py::member(ctx, "csv_path"));
        std::error_code ec;
        if (csv.empty() || !std::filesystem::exists(csv, ec)) {
          pular("sem_dados");
          continue;
        }
        Json rep;
        double capital = 0.0;
        try {
          auto [r, cfg] = factory::medidas::relatorio_do_membro(it, ctx, csv_cache);
          rep = std::move(r);
          capital = cfg.capital;
        } catch (const factory::medidas::VizinhoSemDado&) {
          pular("sem_vizinho");
          continue;
        } catch (const std::exception&) {
          pular("relatorio", platform::log::short_type_name(std::current_exception()));
          continue;
        }
        const Json& trades = py::member(rep, "trades");
        membros.push_back({sid, std::move(daily), py::truthy(trades) ? trades : Json::array(), capital});
        const Json& mj = py::member(it, "metrics_json");
        const auto metrics = py::truthy(mj) ? bank::read_json(mj) : std::optional<Json>(Json::object());
        bool antigo = true;
        try {
          antigo = !metrics || factory::backtest::motor_antigo(*metrics);
        } catch (const py::ValueError&) {
        } catch (const py::TypeError&) {
        }
        if (antigo) motor_antigas.push_back(sid);
      }
    }
    const double prep_ms = ms_desde(t_prep0) / static_cast<double>(std::max<std::size_t>(1, membros.size()));

    if (job.stopping()) {
      job.update([](Job& j) {
        j.note_dados = Json{{"tipo", "criador_parado"}};
        j.status = job_status_text(JobStatus::Pronto);
        j.phase = job_status_text(JobStatus::Pronto);
      });
      return;
    }

    const int64_t n = static_cast<int64_t>(membros.size());
    if (n < a.kmin) {
      std::string fora;
      for (std::size_t i = 0; i < puladas.size() && i < 10; ++i) fora += (i ? "; " : "") + notas::pulada_frase(puladas[i]);
      if (fora.empty()) fora = i18n::t("job.criador.nenhuma_pulada");
      throw std::runtime_error(i18n::tn("job.criador.poucas_elegiveis", n, {{"precisa", i18n::n(a.kmin)}, {"fora", fora}}));
    }

    // Matrices.
    std::vector<int64_t> sids;
    std::map<int64_t, Json> diarios_por_sid;
    cb::TradesPorPosicao member_trades;
    std::vector<double> capitais;
    for (const Membro& m : membros) {
      sids.push_back(m.sid);
      diarios_por_sid[m.sid] = m.daily;
      member_trades.push_back(cb::ler_trades(m.trades));
      capitais.push_back(m.capital != 0.0 ? m.capital : 1000.0);
    }
    bank::Databank::Correlacao corr;
    {
      bank::Databank b(db_path_);
      corr = b.correlation(sids);
    }
    const cb::MembrosPreparados prep =
        cb::preparar_membros(sids, diarios_por_sid, cb::CorrelacaoDeEntrada{corr.matrix, corr.ids.size()});
    membros.clear();
    diarios_por_sid.clear();
    const Json espaco = cb::espaco_de_busca(n, a.kmin, a.kmax).json();
    job.update([&](Job& j) { j.espaco_total = espaco; });

    // The destination bank, named as unfinished until the run ends on its own: a run cut off by a
    // stop or by the program's end (however it ends) leaves its bank saying so. A name already taken
    // (a second run within the same minute) is numbered.
    const py::TimeNs agora = py::now();
    const Json quando = {{"data", py::strftime(agora, "%Y-%m-%d %H:%M", py::local_utc_offset_s(agora))}};
    std::string nome = i18n::t("cri.banco.nome_incompleto", quando);
    int64_t dest_cid;
    {
      bank::Databank b(db_path_);
      nome = b.free_central_name(nome);
      dest_cid = b.create_collection(nome, std::nullopt);
    }
    job.update([&](Job& j) {
      j.dest_collection_id = dest_cid;
      j.dest_collection_name = nome;
      j.stages = {"correlacao", "diario", "mescla", "filtros"};
      j.n_stages = 4;
      j.n_stages_total = 4;
    });

    // Screening.
    const std::vector<cb::FiltroDiario> diarios = cb::ler_filtros_diarios(cb::separar_filtros(a.filters).first);
    cb::EstatisticasDaBusca stats;
    Painel painel{job};
    painel.prep_ms = prep_ms;
    painel.puladas = puladas.size();
    painel.stats = &stats;
    std::vector<cb::Guardado> guardados;
    bool banco_sumiu = false;
    const int64_t teto = std::max<int64_t>(1, a.teto_guardados);
    painel.t_laco0 = Relogio::now();
    cb::GeradorDeCombos gerador(n, a.kmin, a.kmax, a.seed, {200000, 2000000, CRIADOR_TENTATIVAS_MAX}, &stats);
    // Both stages and the filters run for a batch on the idle cores; the outcomes are applied one
    // by one in the generator's order, so the job is the same on any number of threads.
    const int threads = stage_threads();
    cb::ContextoDeAvaliacao contexto;
    contexto.prep = &prep;
    contexto.trades = &member_trades;
    contexto.capitais = capitais;
    contexto.max_corr = a.max_corr;
    contexto.diarios = diarios;
    contexto.filtros = a.filters;
    cb::AvaliadorEmLote avaliador(std::move(contexto), threads);
    const std::size_t por_lote = threads > 1 ? static_cast<std::size_t>(threads) * 64 : 1;
    std::vector<cb::Combo> lote;
    std::vector<cb::Avaliacao> avaliacoes;
    int64_t n_mined = 0;
    bool acabou = false;
    while (!acabou && !banco_sumiu && !job.stopping()) {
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
        if (job.stopping()) break;
        const cb::Combo& combo = lote[i];
        cb::Avaliacao& av = avaliacoes[i];
        ++n_mined;
        job.update([&](Job& j) { j.n_mined = n_mined; });
        if (!av.estagio1.passou) {
          painel.contar(motivo_de_morte(av.estagio1.motivo));
          if (n_mined % 200 == 0) painel.publicar();
          continue;
        }
        if (av.erro) std::rethrow_exception(av.erro);
        const Json& m = av.metricas;
        if (!py::truthy(py::member(m, "n_trades"))) {
          painel.contar("sem_trades");
          continue;
        }
        if (!av.passou_filtros) {
          painel.contar(av.motivo_filtro);
          painel.publicar();
          continue;
        }
        const Json& rm = py::member(m, "retdd_money");
        const double retdd = py::truthy(rm) ? py::float_or_raise(rm) : 0.0;
        const cb::DecisaoDoTeto decisao = cb::decidir_teto(guardados, teto, retdd);
        if (decisao.tipo == cb::DecisaoDoTeto::Tipo::Recusado) {
          ++painel.recusados_teto;
          painel.publicar();
          continue;
        }
        std::optional<std::size_t> pior;
        if (decisao.tipo == cb::DecisaoDoTeto::Tipo::Desloca) pior = decisao.pior;
        std::optional<int64_t> pid;
        try {
          bank::Databank b(db_path_);
          std::vector<int64_t> ids;
          for (const int32_t p : combo) ids.push_back(sids[static_cast<std::size_t>(p)]);
          pid = b.create_portfolio(std::nullopt, "", ids);
          b.add_to_collection(dest_cid, Json::array(), Json::array({*pid}));
          if (pior) {
            b.delete_portfolio(guardados[*pior].pid);
            guardados.erase(guardados.begin() + static_cast<std::ptrdiff_t>(*pior));
          }
        } catch (const std::exception&) {
          const auto exc = std::current_exception();
          bool existe;
          {
            bank::Databank b(db_path_);
            existe = !b.get_collection(dest_cid).is_null();
          }
          if (existe) throw;
          // The user deleted the destination bank meanwhile: take back what was just made and stop.
          if (const auto info = platform::log::describe(exc)) std::fprintf(stderr, "%s\n", info->trace.c_str());
          if (pid) {
            try {
              bank::Databank b(db_path_);
              b.delete_portfolio(*pid);
            } catch (const std::exception&) {
            }
          }
          banco_sumiu = true;
          break;
        }
        guardados.push_back({*pid, retdd, combo});
        painel.guardados = guardados.size();
        job.update([&](Job& j) { j.n_approved = static_cast<int64_t>(guardados.size()); });
        painel.publicar();
        criador_guardou(job, *pid);
      }
    }
    painel.publicar();
    if (!job.stopping() && !banco_sumiu) job.update([](Job& j) { j.exhausted = true; });
    // A run that kept nothing leaves no empty bank behind.
    const bool sem_banco = guardados.empty() && !banco_sumiu;
    if (sem_banco) {
      {
        bank::Databank b(db_path_);
        b.delete_collection(dest_cid);
      }
      job.update([](Job& j) {
        j.dest_collection_id = 0;
        j.dest_collection_name.clear();
      });
    }

    // Closing: metrics queued 25 ids at a time (a failed call ends the queueing only).
    if (a.enfileirar && !guardados.empty()) {
      try {
        for (std::size_t i = 0; i < guardados.size(); i += 25) {
          std::vector<int64_t> fatia;
          for (std::size_t k = i; k < guardados.size() && k < i + 25; ++k) fatia.push_back(guardados[k].pid);
          a.enfileirar(fatia);
        }
      } catch (const std::exception&) {
      }
    }
    const FimDoCriador fim = banco_sumiu                ? FimDoCriador::BancoSumiu
                             : job.stopping()           ? FimDoCriador::Parado
                             : stats.esgotou_tentativas ? FimDoCriador::TetoTentativas
                                                        : FimDoCriador::Esgotado;
    if (!sem_banco && (fim == FimDoCriador::Esgotado || fim == FimDoCriador::TetoTentativas)) {
      // Unless the user renamed it meanwhile.
      bank::Databank b(db_path_);
      if (py::member(b.get_collection(dest_cid), "name") == Json(nome)) {
        const std::string completo = b.free_central_name(i18n::t("cri.banco.nome_padrao", quando));
        b.rename_collection(dest_cid, completo);
        nome = completo;
        job.update([&](Job& j) { j.dest_collection_name = nome; });
      }
    }
    Json nota = Json::object();
    nota["tipo"] = "criador";
    nota["testados"] = n_mined;
    nota["espaco_total"] = espaco;
    nota["modo"] = stats.modo.empty() ? "nenhum" : stats.modo;
    nota["guardados"] = static_cast<int64_t>(guardados.size());
    nota["banco"] = sem_banco ? std::string() : nome;
    nota["recusados_teto"] = painel.recusados_teto;
    nota["teto"] = teto;
    nota["puladas"] = puladas;
    nota["motor_antigo"] = motor_antigas;
    nota["fim"] = std::string(texto_do_fim(fim));
    job.update([&](Job& j) {
      j.note_dados = std::move(nota);
      j.status = job_status_text(JobStatus::Pronto);
      j.phase = job_status_text(JobStatus::Pronto);
    });
  });
}

}  // namespace quarnet::app::jobs
