// The two-phase mining job: set-up, the round loop with its mining phase and result banking, the
// robustness queue, the robustness phase, the refinement of a round's best, and phase two with the
// round's closing. One TwoPhase object is the working state of one job's call.
#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

#include "platform/files.hpp"
#include "quarnet/app/erros.hpp"
#include "quarnet/app/jobs/job_events.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/mining/contexto.hpp"
#include "quarnet/app/notas/diagnosticos.hpp"
#include "quarnet/app/notas/notas.hpp"
#include "quarnet/factory/mining/rendimentos.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/app/settings.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medico/vivo.hpp"
#include "quarnet/factory/mining/market.hpp"
#include "quarnet/factory/mining/stage_runs.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::app::jobs {

using py::Json;
namespace bank = factory::bank;
namespace funnel = factory::funnel;
namespace genome = factory::genome;
namespace data = factory::data;
namespace medidas = factory::medidas;

namespace mining = factory::mining;
namespace rodada = mining::rodada;
using mining::as_int;
using mining::merge_into;

namespace {

Json parse_or_empty(const std::string& text) { return text.empty() ? Json::object() : Json::parse(text); }

// The studio's refinement is not in this build yet; every call says so.
[[noreturn]] void studio_refinar() { throw py::ValueError("not yet available"); }

}  // namespace

std::vector<const Survivor*> candidatas_a_refino(const std::vector<Survivor>& banked, int64_t quantas) {
  std::vector<const Survivor*> out;
  for (const auto& s : banked) {
    const Json& m = s.metrics;
    if (!m.contains("plato") || m["plato"].is_null()) continue;
    if (m["plato"].get<double>() < PISO_PLATO_REFINO) continue;
    if (m.contains("origem") && m["origem"] == "refino") continue;
    out.push_back(&s);
  }
  const auto ratio = [](const Survivor* s) {
    const Json& m = s->metrics;
    if (!m.contains("plato_razao_mediana") || !m["plato_razao_mediana"].is_number()) return 0.0;
    return m["plato_razao_mediana"].get<double>();
  };
  std::stable_sort(out.begin(), out.end(), [&](auto* a, auto* b) { return ratio(a) > ratio(b); });
  const auto n = static_cast<std::size_t>(std::max<int64_t>(0, std::min<int64_t>(quantas, MAX_REFINO)));
  if (out.size() > n) out.resize(n);
  return out;
}

bool a_lapidada_substitui_a_mae(const Survivor& pai, const std::vector<Survivor>& filhas, Job& job,
                                const std::function<void(int64_t)>& trash) {
  if (filhas.empty()) return false;
  trash(pai.id);
  job.update([&](Job& j) {
    if (pai.status == "APROVADO")
      j.n_approved = std::max<int64_t>(0, j.n_approved - 1);
    else
      j.n_skipped = std::max<int64_t>(0, j.n_skipped - 1);
  });
  return true;
}

namespace {

using mining::Candidate;
using mining::StageRuns;

class TwoPhase {
 public:
  TwoPhase(JobRunner& runner, Job& job, const WorkerArgs& args)
      : self_(runner), job_(job), args_(args), plan_(runner.plan_of(job, args)), filters_(args.filters) {}

  void run() {
    setup();
    opening_pass();
    round_loop();
    finish();
  }

 private:
  double now() const { return self_.clock().now(); }
  data::OhlcvView window() const { return market_->window(); }
  int64_t nbars() const { return market_->nbars(); }
  const funnel::FunnelConfig& cfg() const { return market_->cfg(); }

  // ---- Set-up ----------------------------------------------------------------------------------
  void setup() {
    plan_.settings = mining::mining_settings(settings::load()["mining"]);
    batch_ = plan_.settings.population;
    mworkers_ = plan_.settings.workers;
    bdelay_ = plan_.settings.batch_delay_s;

    bank_.emplace(self_.db_path());  // the job's one connection, to its end
    const Json run0 = bank_->get_run(job_.run_id);
    const int64_t passo = lotes_ja_sorteados(run0, Json(batch_));
    job_.update([&](Job& j) { j.passo_inicial = passo; });
    rodada_n_ = ultima_rodada(run0);

    market_.emplace(plan_);
    market_->require_bars();
    if (!job_.so_robustez) bank_->set_run_config(job_.run_id, Json{{"csv_path", args_.csv_path}});
    funnel::FunnelConfig pedida = args_.funnel_cfg ? *args_.funnel_cfg : funnel::FunnelConfig{};
    if (pedida.refinar_top > 0 && !pedida.medir_plato) pedida.medir_plato = true;
    pedida.stop = job_.stop_token();
    market_->configure(std::move(pedida));
    target_ = job_.target_results;
    t1_ = Json{{"tried", 0},   {"no_trades", 0},  {"low_pf", 0},
               {"low_net", 0}, {"fora_banda", 0}, {"sem_vizinho", 0}};
    market_->require_training();
    const auto& ex = cfg().exec_cfg;
    risk_ctx_ = Json{{"sl_mode", ex.sl_mode},
                     {"tick_size", ex.tick_size},
                     {"point_value", ex.point_value},
                     {"lot_size", ex.lot_size}};
    ctx_atual_ = bank_->contexto_de_nascimento(job_.run_id, plan_.session());
  }

  // The number of the factory's last round; an unreadable configuration restarts the numbering.
  static int64_t ultima_rodada(const Json& run0) {
    try {
      std::string text = "{}";
      if (run0.is_object() && run0.contains("config_json") && run0["config_json"].is_string() &&
          !run0["config_json"].get<std::string>().empty())
        text = run0["config_json"].get<std::string>();
      const Json cfg0 = Json::parse(text);
      if (!cfg0.is_object()) throw py::TypeError("configuration is not an object");
      return cfg0.contains("ultima_rodada") ? rodada::numero_da_ultima(cfg0["ultima_rodada"]) : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }

  // ---- Round loop and mining phase -----------------------------------------------------------
  void opening_pass() {
    const auto fila = fila_da_robustez(job_.so_robustez);
    if (!fila.empty() && !job_.stopping()) {
      rodada_ao_vivo(fila);
      fase2(fila);
    }
  }

  void set_state(const char* s) {
    job_.update([&](Job& j) {
      j.status = s;
      j.phase = s;
    });
  }

  void round_loop() {
    while (!job_.so_robustez && !job_.stopping() && job_.n_mined < MINE_CAP) {
      set_state("minerando");
      ++rodada_n_;
      Json r = rodada::rodada_nova(rodada_n_, target_, etapas(), now());
      job_.update([&](Job& j) { j.rodada = std::move(r); });
      ciclo_base_ = job_.n_mined;
      stalled_ = 0;
      alheias_ = alheias_no_results();
      meta_ = target_ + alheias_;
      mining_phase();
      const int64_t have = count_results();
      if (job_.stopping() || have <= alheias_) break;
      const auto fila = fila_da_robustez(true);
      if (fila.empty()) break;
      fase2(fila);
      fechar_rodada();
      if (!job_.continuous || job_.exhausted) break;
    }
  }

  int64_t count_results() { return bank_->count_strategies(job_.run_id, "RESULTADO"); }

  void mining_phase() {
    while (!job_.stopping()) {
      const int64_t have = count_results();
      if (have >= meta_) return;

      factory::generate::MineOptions opt;
      opt.seed = args_.seed + (job_.passo_inicial + job_.batches) * SEED_STEP;
      opt.workers = mworkers_;
      opt.only = args_.only;
      opt.constraints = args_.constraints;
      opt.risk_ctx = risk_ctx_;
      opt.recusar_relacional = market_->sem_par();
      opt.peer = market_->vizinho();
      auto res = self_.pool().mine(market_->mine_ohlcv(), batch_, opt);
      const Json& st = res.stats;
      const auto stat = [&](const char* k) -> int64_t {
        return st.is_object() && st.contains(k) && st[k].is_number() ? st[k].get<int64_t>() : 0;
      };

      const double elapsed = job_.elapsed_s();
      job_.update([&](Job& j) {
        for (auto it = t1_.begin(); it != t1_.end(); ++it)
          it.value() = it.value().get<int64_t>() + stat(it.key().c_str());
        j.tier1_stats = t1_;
        j.batches += 1;
        j.n_mined += batch_;
        j.rodada["sorteadas"] = j.rodada["sorteadas"].get<int64_t>() + batch_;
        for (const char* k : {"no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"})
          j.rodada["cortes"][k] = j.rodada["cortes"][k].get<int64_t>() + stat(k);
      });
      const double gpc = have > alheias_ ? static_cast<double>(job_.n_mined - ciclo_base_) /
                                               static_cast<double>(have - alheias_)
                                         : 0.0;
      Json diag =
          factory::medico::diagnostico_vivo(t1_, static_cast<double>(job_.n_mined) / std::max(elapsed, 1.0),
                                            gpc, std::max<int64_t>(0, meta_ - have));
      job_.update([&](Job& j) { j.diag_vivo = std::move(diag); });
      if (bdelay_ > 0) self_.clock().sleep(bdelay_);
      job_.update([&](Job& j) { j.n_tier1 += static_cast<int64_t>(res.survivors.size()); });
      const std::size_t seen_before = job_.seen.size();

      {
        bank::Databank& bank = *bank_;
        for (const Json& rec : res.survivors) {
          if (job_.stopping() || bank.count_strategies(job_.run_id, "RESULTADO") >= meta_) break;
          std::this_thread::yield();
          const std::string h = rec["hash"].get<std::string>();
          if (job_.seen.count(h) != 0) continue;
          Json t1m = Json::object();
          t1m["n_trades"] = rec["score"].value("n", Json(nullptr));
          merge_into(t1m, rec["score"]);
          medidas::add_frequency(t1m, market_->is_span_days());
          if (!medidas::passes_filters(t1m, filters_)) {
            job_.seen.insert(h);
            contar_corte("filtro");
            continue;
          }
          const auto g = genome::genome_from_dict(rec["genome"]);
          bancar_resultado(bank, h, rec["genome"], *g);
          job_.seen.insert(h);
        }
        const int64_t n_results = bank.count_strategies(job_.run_id, "RESULTADO");
        job_.update([&](Job& j) {
          j.n_results = n_results;
          if (!j.rodada.empty()) j.rodada["candidatas"] = n_results - alheias_;
        });
        bank.update_run_counts(job_.run_id, Json{{"n_mined", job_.n_mined}, {"n_tier1", job_.n_tier1}});
        if (job_.session_id != 0)
          bank.atualizar_contagens_sessao(job_.session_id, Json{{"n_tier1", job_.n_tier1}});
        publicar_acumulado(bank, job_);
      }

      if (job_.n_tier1 == 0 && job_.n_mined >= 3 * BATCH) {
        Json note{{"tipo", "tier1"}, {"stats", t1_}};
        job_.update([&](Job& j) { j.note_dados = std::move(note); });
        return;
      }
      const std::size_t new_uniques = job_.seen.size() - seen_before;
      stalled_ = new_uniques == 0 ? stalled_ + 1 : 0;
      if (stalled_ >= STALL_LIMIT && job_.n_results < meta_) {
        write_stop_report();
        job_.update([](Job& j) { j.exhausted = true; });
        return;
      }
    }
  }

  void write_stop_report() {
    const auto rp = mining::rendimentos_do_run(*bank_, job_.run_id);
    Json note = notas::nota_parada(job_.deaths, job_.n_checked, job_.n_approved,
                                   mining::rendimentos_json(rp.first), rp.second);
    job_.update([&](Job& j) { j.note_dados = std::move(note); });
  }

  void finish() {
    job_.update([](Job& j) {
      j.cycle = Json::object();
      j.note_dados = notas::sem_nota_de_etapas(j.note_dados);
    });
    if (notas::escreve_laudo_final(job_.note_dados, job_.n_approved, job_.stopping(), job_.deaths,
                                   job_.so_robustez, job_.n_checked))
      write_stop_report();
    set_state("pronto");
  }

  std::vector<std::string> etapas() const {
    std::vector<std::string> out;
    for (const auto& s : funnel::resolved_stages(cfg()))
      if (s.label != "is_oos") out.push_back(s.label);
    return out;
  }

  // ---- Result banking ---------------------------------------------------------------------------
  void contar_corte(const char* corte) {
    job_.update([&](Job& j) {
      if (j.rodada.empty() || j.rodada.is_null()) return;
      rodada::contar_corte(j.rodada, corte);
    });
  }

  void trash(int64_t sid) {
    try {
      bank_->delete_strategy(sid);
    } catch (const std::exception&) {
      // kept as it was: the strategy stays and the caller goes on
    }
  }

  int64_t bancar_resultado(bank::Databank& bank, const std::string& h, const Json& genome_dict,
                           const genome::Genome& g) {
    factory::backtest::BacktestRun run;
    try {
      run = market_->tier2(g);
    } catch (const std::exception&) {
      // Not banked, no cut counted; logged so that a lost candidate leaves a trace.
      erros::anotar(origem(), "falha no backtest de um resultado", std::current_exception());
      return 0;
    }
    const auto iso = medidas::isoos_accept(run, nbars(), cfg());
    if (!iso) {
      contar_corte("isoos");
      return 0;
    }
    if (medidas::a_corretora_recusaria(run, cfg().gates)) {
      contar_corte("pendente_recusada");
      return 0;
    }
    Json metrics = market_->measures(run, true);
    merge_into(metrics, *iso);
    metrics["n_trades"] = metrics.contains("n") ? metrics["n"] : Json(0);
    medidas::add_frequency(metrics, market_->span_days());
    const auto reprovou = medidas::filtro_que_reprovou(metrics, filters_);
    if (reprovou) {
      medidas::anotar_reprovacao(job_.filtros_mortes, reprovou);
      contar_corte("filtro");
      return 0;
    }
    try {
      bank::AddStrategyOptions opt;
      opt.rule = factory::codegen::render_rule(g, "pt", cfg().exec_cfg.sl_mode, cfg().exec_cfg.tp_mode);
      opt.direction = g.direction.is_text() ? g.direction.text() : "";
      opt.context = ctx_atual_;
      if (job_.session_id != 0) opt.session_id = job_.session_id;
      return std::max<int64_t>(0, bank.add_strategy(job_.run_id, h, genome_dict, "RESULTADO", metrics, opt));
    } catch (const std::exception&) {
      // A result lost here (a bank locked past its busy timeout) must not go unseen.
      erros::anotar(origem(), "falha ao guardar um resultado", std::current_exception());
      return 0;
    }
  }

  std::string origem() const { return origem_do_job(job_); }

  // ---- Robustness queue -----------------------------------------------------------------------
  std::vector<bank::StrategyRow> fila_da_robustez(bool descer) {
    std::set<int64_t> wanted;
    for (int64_t id : job_.robustez_ids) wanted.insert(id);
    std::set<int64_t> going;
    std::vector<Json> fresh;
    {
      bank::Databank& bank = *bank_;
      std::vector<Json> cands = bank.list_strategies(job_.run_id, "ROBUSTEZ");
      if (descer)
        for (auto& r : bank.list_strategies(job_.run_id, "RESULTADO")) cands.push_back(std::move(r));
      if (!wanted.empty())
        std::erase_if(cands, [&](const Json& r) { return wanted.count(as_int(r["id"])) == 0; });
      auto [dentro, fora] = mining::separar_por_contexto(cands, ctx_atual_);
      job_.update([&](Job& j) {
        for (auto& [id, campos] : fora) j.fora_de_contexto[id] = campos;
      });
      for (const auto& r : dentro) going.insert(as_int(r["id"]));
      if (descer && !going.empty()) {
        Json ids = Json::array();
        for (int64_t id : going) ids.push_back(id);
        bank.move_status(job_.run_id, "RESULTADO", "ROBUSTEZ", ids);
      }
      fresh = bank.list_strategies(job_.run_id, "ROBUSTEZ");
      const int64_t n_results = bank.count_strategies(job_.run_id, "RESULTADO");
      job_.update([&](Job& j) { j.n_results = n_results; });
    }
    std::vector<bank::StrategyRow> out;
    for (const auto& r : fresh)
      if (going.count(as_int(r["id"])) != 0) out.push_back(bank::StrategyRow::from(r));
    return out;
  }

  int64_t alheias_no_results() {
    const std::vector<Json> rows = bank_->list_strategies(job_.run_id, "RESULTADO");
    return static_cast<int64_t>(mining::separar_por_contexto(rows, ctx_atual_).second.size());
  }

  // ---- Robustness phase -----------------------------------------------------------------------
  Json cycle_base(std::size_t n_pending) const { return Json{{"candidatas", n_pending}, {"deaths", cyc_}}; }

  void touch_round(const std::optional<std::string>& etapa_viva, bool set_viva, bool aprovada = false) {
    if (refinando_) return;
    job_.update([&](Job& j) {
      if (j.rodada.empty()) return;
      j.rodada["mortes"] = cyc_;
      if (set_viva) j.rodada["etapa_viva"] = etapa_viva ? Json(*etapa_viva) : Json(nullptr);
      if (aprovada) j.rodada["aprovadas"] = j.rodada["aprovadas"].get<int64_t>() + 1;
    });
  }

  void count_death(const std::string& key, const std::string& reason) {
    bump(deaths_, key);
    bump(cyc_, key);
    if (!reasons_.contains(key)) reasons_[key] = reason;
  }

  std::vector<Survivor> robustez_e_banco(const std::vector<bank::StrategyRow>& pending,
                                         const std::function<Json(const Candidate&)>& extra = nullptr) {
    std::vector<funnel::ResolvedStage> stages;
    for (auto& s : funnel::resolved_stages(cfg()))
      if (s.label != "is_oos") stages.push_back(std::move(s));
    if (job_.n_stages == 0) {
      std::vector<std::string> labels;
      for (const auto& s : stages) labels.push_back(s.label);
      const auto total = static_cast<int64_t>(funnel::registry().size());
      job_.update([&](Job& j) {
        j.stages = labels;
        j.n_stages = static_cast<int64_t>(labels.size());
        j.n_stages_total = total;
        if (j.n_stages < total) j.note_dados = Json{{"tipo", "etapas"}, {"n", j.n_stages}, {"total", total}};
      });
    }
    std::vector<Candidate> alive;
    for (const auto& row : pending) {
      Candidate c;
      c.row = row;
      c.g = genome::genome_from_dict(Json::parse(row.genome_json));
      alive.push_back(std::move(c));
    }
    for (auto& c : alive)
      c.ctx = std::make_shared<funnel::Context>(funnel::make_context(*c.g, window(), cfg()));

    const std::size_t n_pending = pending.size();
    {
      Json cy = cycle_base(n_pending);
      cy["approved"] = 0;
      cy["stage"] = nullptr;
      cy["alive"] = alive.size();
      job_.update([&](Job& j) { j.cycle = std::move(cy); });
      touch_round(std::nullopt, true);
    }

    for (const auto& st : stages) {
      if (job_.stopping() || alive.empty()) break;
      std::vector<Candidate> survivors;
      {
        StageRuns runs(alive, st, cfg(), job_.stop_token(), self_.stage_threads());  // joined before `alive` changes
        for (std::size_t i = 0; i < alive.size(); ++i) {
          Candidate& c = alive[i];
          const StageRuns::Slot slot = runs.wait(i);
          if (slot.outcome == StageRuns::Outcome::NotRun) {
            survivors.push_back(std::move(c));  // carried over unchanged after a stop
            continue;
          }
          if (slot.outcome == StageRuns::Outcome::Threw) {
            count_death("erro", slot.error_type);
            trash(c.row.id);
            c.ctx.reset();
            continue;
          }
          const funnel::StageResult& sr = slot.result;
          for (auto it = sr.metrics.begin(); it != sr.metrics.end(); ++it)
            c.metrics[st.label + "." + it.key()] = it.value();
          if (sr.skipped) c.skipped.push_back(st.label);
          if (sr.passed) {
            survivors.push_back(std::move(c));
          } else {
            count_death(st.label, notas::motivo_curto(sr.reason));
            trash(c.row.id);
            c.ctx.reset();  // release a dead candidate's caches now
          }
          Json cy = cycle_base(n_pending);
          cy["approved"] = job_.cycle.value("approved", Json(0));
          cy["stage"] = st.label;
          cy["alive"] = survivors.size();
          job_.update([&](Job& j) {
            j.deaths = deaths_;
            j.cycle = std::move(cy);
          });
          touch_round(st.label, true);
        }
      }
      alive = std::move(survivors);
    }

    std::vector<Survivor> banked;
    for (auto& c : alive) {
      if (job_.stopping()) break;
      const auto run = market_->tier2(*c.g);
      Json metrics = parse_or_empty(c.row.metrics_json);
      merge_into(metrics, c.metrics);
      merge_into(metrics, market_->measures(run, false));
      metrics["n_trades"] = c.row.n_trades_json();
      medidas::add_frequency(metrics, market_->span_days());
      const int64_t sid = c.row.id;
      const auto reprovou = medidas::filtro_que_reprovou(metrics, filters_);
      if (reprovou) {
        medidas::anotar_reprovacao(job_.filtros_mortes, reprovou);
        count_death("filtro", notas::motivo_filtro());
        trash(sid);
        job_.update([&](Job& j) { j.deaths = deaths_; });
        continue;
      }
      const std::string status = c.skipped.empty() ? "APROVADO" : "PULADO";
      if (cfg().medir_plato)
        merge_into(metrics, medidas::measure_plato(*c.g, *c.ctx->cache_is, cfg().exec_cfg, cfg().stop_faixa));
      if (extra) merge_into(metrics, extra(c));
      {
        bank::PromoteOptions opt;
        std::string sk;
        for (const auto& l : c.skipped) sk += (sk.empty() ? "" : ",") + l;
        opt.skipped = sk;
        opt.daily = bank::daily_pnl(run, window().time);
        bank_->promote_strategy(sid, status, metrics, opt);
      }
      job_.update([&](Job& j) {
        if (status == "APROVADO")
          j.n_approved += 1;
        else
          j.n_skipped += 1;
        j.deaths = deaths_;
        Json cy = cycle_base(n_pending);
        cy["approved"] = j.n_approved;
        cy["skipped"] = j.n_skipped;
        j.cycle = std::move(cy);
      });
      touch_round(std::nullopt, false, status == "APROVADO");
      banked.push_back(Survivor{sid, c.g, c.ctx, metrics, status});
      self_.promoted(job_, sid);
    }
    return banked;
  }

  // ---- Refinement -------------------------------------------------------------------------------
  void refinar_top_desta_rodada(const std::vector<Survivor>& banked) {
    for (const Survivor* pai : candidatas_a_refino(banked, cfg().refinar_top)) {
      if (job_.stopping()) return;
      try {
        studio_refinar();
      } catch (const std::exception&) {
        // The parent's turn ends quietly; the first such failure of the job is logged once.
        if (!refino_logged_) {
          refino_logged_ = true;
          erros::anotar(origem(), "refinamento indisponível", std::current_exception());
        }
        (void)pai;
      }
    }
  }

  // ---- Phase two and round closing ------------------------------------------------------------
  void fase2(const std::vector<bank::StrategyRow>& pending) {
    set_state("robustez");
    job_.update([&](Job& j) {
      if (!j.rodada.empty()) j.rodada["fase"] = "robustez";
      j.n_checked += static_cast<int64_t>(pending.size());
    });
    cyc_ = Json::object();
    auto banked = robustez_e_banco(pending);
    job_.update([&](Job& j) {
      if (!j.rodada.empty()) j.rodada["mortes"] = cyc_;
    });
    if (cfg().refinar_top > 0 && !job_.stopping() && !banked.empty()) {
      refinando_ = true;
      platform::ScopeGuard fim_do_refino([&] { refinando_ = false; });
      refinar_top_desta_rodada(banked);
    }
    banked.clear();  // the contexts and their caches go with it
    {
      bank::Databank& bank = *bank_;
      auto [tally, filter_reasons] = medidas::mortes_com_filtros(deaths_, job_.filtros_mortes);
      Json all_reasons = reasons_;
      merge_into(all_reasons, filter_reasons);
      bank.record_deaths(job_.run_id, tally, all_reasons);
      const int64_t n_results = bank.count_strategies(job_.run_id, "RESULTADO");
      job_.update([&](Job& j) { j.n_results = n_results; });
      bank.update_run_counts(job_.run_id, Json{{"n_funnelled", job_.n_checked}});
      if (job_.session_id != 0)
        bank.atualizar_contagens_sessao(job_.session_id, Json{{"n_funnelled", job_.n_checked}});
    }
    job_.update([&](Job& j) { j.deaths = deaths_; });
  }

  void fechar_rodada() {
    if (job_.rodada.empty() || job_.stopping()) return;
    const double t = now();
    Json publica;
    job_.update([&](Job& j) {
      j.rodada["segundos"] = std::max(0.0, t - j.rodada["inicio"].get<double>());
      j.rodada["fase"] = "fim";
      publica = rodada::rodada_publica(j.rodada, t);
    });
    bank_->set_run_config(job_.run_id, Json{{"ultima_rodada", publica}});
  }

  void rodada_ao_vivo(const std::vector<bank::StrategyRow>& fila) {
    ++rodada_n_;
    Json r = rodada::rodada_nova(rodada_n_, target_, etapas(), now());
    r["fase"] = "robustez";
    r["candidatas"] = fila.size();
    job_.update([&](Job& j) { j.rodada = std::move(r); });
  }

  JobRunner& self_;
  Job& job_;
  const WorkerArgs& args_;
  mining::MiningPlan plan_;
  Json filters_;
  std::optional<bank::Databank> bank_;
  std::optional<mining::Market> market_;
  int64_t target_ = 0;
  int64_t rodada_n_ = 0;
  Json ctx_atual_;
  Json deaths_ = Json::object();
  Json cyc_ = Json::object();
  Json reasons_ = Json::object();
  bool refinando_ = false;
  bool refino_logged_ = false;

  int64_t batch_ = 200;
  std::optional<int64_t> mworkers_;
  double bdelay_ = 0.0;
  Json risk_ctx_;
  Json t1_;

  int64_t ciclo_base_ = 0, stalled_ = 0, alheias_ = 0, meta_ = 0;
};

}  // namespace

void JobRunner::work_two_phase(Job& job, const WorkerArgs& args) {
  run_guarded(job, [&] { TwoPhase(*this, job, args).run(); });
}

}  // namespace quarnet::app::jobs
