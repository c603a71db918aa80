// The two-phase mining job: set-up, the round loop with its mining phase and result banking, the robustness
// queue, the robustness phase, the refinement of a round's best, and phase two with the round's closing. One
// Rounds object is the working state of one job's call; the caller's record follows it through the events.
#include "quarnet/factory/mining/rounds.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medico/vivo.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/mining/contexto.hpp"
#include "quarnet/factory/mining/fixed_batch.hpp"
#include "quarnet/factory/mining/market.hpp"
#include "quarnet/factory/mining/nota.hpp"
#include "quarnet/factory/mining/rendimentos.hpp"
#include "quarnet/factory/mining/rodada.hpp"
#include "quarnet/factory/mining/stage_runs.hpp"
#include "quarnet/factory/studio/refine.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::mining {

using py::Json;

namespace {

// Freed memory each heap keeps through a round's phase two: a few candidates' indicator series on
// 100,000 bars (0.8 MB each) for the next candidate to reuse without fresh page faults.
constexpr std::size_t kMemoriaPorHeap = std::size_t{16} << 20;

Json parse_or_empty(const std::string& text) { return text.empty() ? Json::object() : Json::parse(text); }

class Rounds {
 public:
  Rounds(const MiningPlan& plan, MiningPool& pool, const platform::Clock& clock, int stage_threads,
         MiningEvents& events, std::stop_token stop)
      : plan_(plan),
        pool_(pool),
        clock_(clock),
        stage_threads_(stage_threads),
        events_(events),
        stop_(std::move(stop)) {}

  void run() {
    setup();
    opening_pass();
    round_loop();
    finish();
  }

 private:
  bool stopping() const { return stop_.stop_requested(); }
  double now() const { return clock_.now(); }
  // Seconds since the job was filed; 0.0 when that is unknown.
  double elapsed_s() const { return plan_.started_at == 0.0 ? 0.0 : std::max(0.0, now() - plan_.started_at); }
  data::OhlcvView window() const { return market_->window(); }
  int64_t nbars() const { return market_->nbars(); }
  const funnel::FunnelConfig& cfg() const { return market_->cfg(); }

  // ---- Set-up ----------------------------------------------------------------------------------
  void setup() {
    batch_ = plan_.settings.population;
    mworkers_ = plan_.settings.workers;
    bdelay_ = plan_.settings.batch_delay_s;

    bank_.emplace(plan_.db_path, bank::ESPERA_OCUPADO_S, plan_.bank_write);  // the job's one, to its end
    const Json run0 = bank_->get_run(plan_.run_id);
    passo_inicial_ = lotes_ja_sorteados(run0, Json(batch_));
    events_.resumed(passo_inicial_);
    rodada_n_ = ultima_rodada(run0);

    market_.emplace(plan_);
    market_->require_bars();
    if (!plan_.so_robustez) bank_->set_run_config(plan_.run_id, Json{{"csv_path", plan_.csv_path}});
    funnel::FunnelConfig pedida = plan_.funnel_cfg ? *plan_.funnel_cfg : funnel::FunnelConfig{};
    if (pedida.refinar_top > 0 && !pedida.medir_plato) pedida.medir_plato = true;
    pedida.stop = stop_;
    market_->configure(std::move(pedida));
    target_ = plan_.target_results;
    market_->require_training();
    const auto& ex = cfg().exec_cfg;
    risk_ctx_ = Json{{"sl_mode", ex.sl_mode.str()},
                     {"tick_size", ex.tick_size},
                     {"point_value", ex.point_value},
                     {"lot_size", ex.lot_size}};
    ctx_atual_ = bank_->contexto_de_nascimento(plan_.run_id, plan_.session());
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
    const auto fila = fila_da_robustez(plan_.so_robustez);
    if (!fila.empty() && !stopping()) {
      rodada_ao_vivo(fila);
      fase2(fila);
    }
  }

  void set_state(Phase s) { events_.phase_changed(s); }

  void set_round(rodada::Round r) {
    rodada_ = std::move(r);
    events_.round_changed(*rodada_);
  }

  void round_loop() {
    while (!plan_.so_robustez && !stopping() && n_mined_ < MINE_CAP) {
      set_state(Phase::Minerando);
      ++rodada_n_;
      set_round(rodada::new_round(rodada_n_, target_, etapas(), now()));
      ciclo_base_ = n_mined_;
      stalled_ = 0;
      alheias_ = alheias_no_results();
      meta_ = target_ + alheias_;
      mining_phase();
      const int64_t have = count_results();
      if (stopping() || have <= alheias_) break;
      const auto fila = fila_da_robustez(true);
      if (fila.empty()) break;
      {
        // The series the stage threads compute stay in their own heaps once freed, and a continuous
        // factory would keep a phase two's worth of them round after round: each heap keeps enough
        // to reuse for the next candidate's series and gives the rest back.
        std::optional<platform::ReturningFreedMemory> devolver;
        if (plan_.return_freed_memory) devolver.emplace(kMemoriaPorHeap);
        fase2(fila);
        fechar_rodada();
      }
      if (!plan_.continuous || exhausted_) break;
    }
  }

  int64_t count_results() { return bank_->count_strategies(plan_.run_id, "RESULTADO"); }

  // Batches until the round holds its results, the stalls exhaust the factory, a first tier that kept nothing
  // ends it, or a stop. The next batch is drawn while this one's survivors are banked, unless the settings
  // pause the pool after each batch; one drawn when the round already holds its results waits, through the
  // phase two, for the next round (a batch's draw depends only on its place in the job).
  void mining_phase() {
    if (!next_) next_.emplace(pool_, market_->mine_ohlcv());
    while (!stopping()) {
      bank_->exigir_fabrica(plan_.run_id);
      const int64_t have = count_results();
      if (have >= meta_) return;
      const generate::MineResult res = next_->take(batches_, batch_, opcoes_do_lote(batches_));
      contar_lote(res, have);
      if (bdelay_ <= 0 && !stopping()) next_->start(batches_, batch_, opcoes_do_lote(batches_));
      const std::size_t seen_before = seen_.size();
      bancar_sobreviventes(res);
      if (n_tier1_ == 0 && n_mined_ >= 3 * BATCH) {
        note(Tier1Note{t1_});
        return;
      }
      const std::size_t new_uniques = seen_.size() - seen_before;
      stalled_ = new_uniques == 0 ? stalled_ + 1 : 0;
      if (stalled_ >= STALL_LIMIT && n_results_ < meta_) {
        write_stop_report();
        exhausted_ = true;
        events_.exhausted();
        return;
      }
    }
  }

  // The draw of the job's batch `index`: its seed follows the batches drawn before, this job's and
  // the ones a resumed factory had drawn already.
  generate::MineOptions opcoes_do_lote(int64_t index) const {
    generate::MineOptions opt;
    opt.seed = plan_.seed + (passo_inicial_ + index) * SEED_STEP;
    opt.workers = mworkers_;
    opt.only = plan_.only;
    opt.constraints = plan_.constraints;
    opt.risk_ctx = risk_ctx_;
    opt.recusar_relacional = market_->sem_par();
    opt.peer = market_->vizinho();
    opt.shared_memo_bytes = plan_.settings.shared_memo_bytes;
    return opt;
  }

  // A mined batch's counts (the first tier's cuts, the round's draws) told to the caller with the
  // doctor's live verdict; `have` the results the bank held before it.
  void contar_lote(const generate::MineResult& res, int64_t have) {
    const Json& st = res.stats;
    const auto stat = [&](std::string_view name) -> int64_t {
      const std::string k(name);
      return st.is_object() && st.contains(k) && st[k].is_number() ? st[k].get<int64_t>() : 0;
    };
    const double elapsed = elapsed_s();
    publish_mined(*bank_, plan_.run_id, plan_.session(), n_mined_ + batch_, n_mined_pub_);
    for (const auto& [name, field] : TIER1_FIELDS) t1_.*field += stat(name);
    batches_ += 1;
    n_mined_ += batch_;
    rodada_->sorteadas += batch_;
    // The round is mining: the first tier's cuts all count.
    for (const char* k : {"no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"})
      rodada_->count_cut(k, stat(k));
    const auto n_survivors = static_cast<int64_t>(res.survivors.size());
    events_.tier1_counted(t1_);
    events_.round_changed(*rodada_);
    events_.batch_mined(batch_, n_survivors);
    const double gpc =
        have > alheias_ ? static_cast<double>(n_mined_ - ciclo_base_) / static_cast<double>(have - alheias_)
                        : 0.0;
    events_.diagnosed(medico::live_verdict(to_json(t1_), static_cast<double>(n_mined_) / std::max(elapsed, 1.0),
                                           gpc, std::max<int64_t>(0, meta_ - have)));
    pausa_entre_lotes();
    n_tier1_ += n_survivors;
  }

  // The settings' pause after a batch (up to 10 s), in steps of 0.2 s: a stop asked meanwhile ends it.
  void pausa_entre_lotes() const {
    const double fim = clock_.monotonic() + bdelay_;
    for (double falta = bdelay_; falta > 0 && !stopping(); falta = fim - clock_.monotonic())
      clock_.sleep(std::min(0.2, falta));
  }

  // The batch's survivors not dealt with before, through the result filters and the second tier
  // into the bank until the round holds its results; then the counts the screens read.
  void bancar_sobreviventes(const generate::MineResult& res) {
    bank::Databank& bank = *bank_;
    try {
      bancar_os_novos(bank, res);
    } catch (...) {
      // The job ends on this failure (no number left in the bank, memory run out): the results the
      // batch banked before it are the job's all the same.
      try {
        contar_resultados(bank);
      } catch (const std::exception&) {
        // A bank that cannot be read now leaves the count of the batch before.
      }
      throw;
    }
    contar_resultados(bank);
    bank.update_run_counts(plan_.run_id, Json{{"n_mined", n_mined_}, {"n_tier1", n_tier1_}});
    if (plan_.session_id != 0) bank.atualizar_contagens_sessao(plan_.session_id, Json{{"n_tier1", n_tier1_}});
  }

  void bancar_os_novos(bank::Databank& bank, const generate::MineResult& res) {
    for (const Json& rec : res.survivors) {
      if (stopping() || bank.count_strategies(plan_.run_id, "RESULTADO") >= meta_) break;
      std::this_thread::yield();
      const std::string h = rec["hash"].get<std::string>();
      if (seen_.count(h) != 0) continue;
      Json t1m = Json::object();
      t1m["n_trades"] = rec["score"].value("n", Json(nullptr));
      merge_into(t1m, rec["score"]);
      medidas::add_frequency(t1m, market_->is_span_days());
      if (!medidas::passes_filters(t1m, plan_.filters)) {
        seen_.insert(h);
        contar_corte("filtro");
        continue;
      }
      const auto g = genome::genome_from_dict(rec["genome"]);
      bancar_resultado(bank, h, rec["genome"], *g);
      seen_.insert(h);
    }
  }

  // The factory's stored results now, told as the job's and, less those of other data, as the
  // round's candidates.
  void contar_resultados(bank::Databank& bank) {
    n_results_ = bank.count_strategies(plan_.run_id, "RESULTADO");
    events_.results_counted(n_results_);
    if (rodada_) {
      rodada_->candidatas = n_results_ - alheias_;
      events_.round_changed(*rodada_);
    }
  }

  void note(JobNote n) {
    note_ = std::move(n);
    events_.noted(note_);
  }

  void write_stop_report() {
    const auto rp = rendimentos_do_run(*bank_, plan_.run_id);
    note(StopNote{deaths_, n_checked_, n_approved_, rp.first, rp.second});
  }

  void finish() {
    cycle_ = CycleProgress{};
    note_ = sem_nota_de_etapas(note_);
    events_.finishing();
    if (escreve_laudo_final(note_, n_approved_, stopping(), deaths_, plan_.so_robustez, n_checked_))
      write_stop_report();
    set_state(Phase::Pronto);
  }

  std::vector<std::string> etapas() const {
    std::vector<std::string> out;
    for (const auto& s : funnel::resolved_stages(cfg()))
      if (s.label != "is_oos") out.push_back(s.label);
    return out;
  }

  // ---- Result banking ---------------------------------------------------------------------------
  void contar_corte(const char* corte) {
    if (!rodada_) return;
    if (rodada_->count_cut(corte)) events_.round_changed(*rodada_);
  }

  // Whether the strategy left the bank.
  bool trash(int64_t sid, const bank::Removal& why) {
    try {
      bank_->delete_strategy(sid, why);
      return true;
    } catch (const std::exception&) {
      return false;  // kept as it was: the strategy stays and the caller goes on
    }
  }

  int64_t bancar_resultado(bank::Databank& bank, const std::string& h, const Json& genome_dict,
                           const genome::Genome& g) {
    backtest::BacktestRun run;
    try {
      run = market_->tier2(g);
    } catch (const std::exception&) {
      // Not banked, no cut counted; reported so that a lost candidate leaves a trace.
      events_.fault("falha no backtest de um resultado", std::current_exception());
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
    const auto reprovou = medidas::filtro_que_reprovou(metrics, plan_.filters);
    if (reprovou) {
      medidas::anotar_reprovacao(filtros_mortes_, reprovou);
      contar_corte("filtro");
      return 0;
    }
    try {
      bank::AddStrategyOptions opt;
      opt.rule = codegen::render_rule(g, "pt", cfg().exec_cfg.sl_mode, cfg().exec_cfg.tp_mode);
      opt.direction = g.direction.is_text() ? g.direction.text() : "";
      opt.context = ctx_atual_;
      if (plan_.session_id != 0) opt.session_id = plan_.session_id;
      return std::max<int64_t>(0, bank.add_strategy(plan_.run_id, h, genome_dict, "RESULTADO", metrics, opt));
    } catch (const std::exception& e) {
      if (bank::ids_esgotados(e)) throw;  // nothing can be banked any more: the job ends saying why
      bank.exigir_fabrica(plan_.run_id);  // a deleted factory ends the job instead
      // A result lost here (a bank locked past its busy timeout) must not go unseen.
      events_.fault("falha ao guardar um resultado", std::current_exception());
      return 0;
    }
  }

  // ---- Robustness queue -----------------------------------------------------------------------
  std::vector<bank::StrategyRow> fila_da_robustez(bool descer) {
    std::set<int64_t> wanted;
    for (int64_t id : plan_.robustez_ids) wanted.insert(id);
    std::set<int64_t> going;
    std::vector<bank::StrategyRow> fresh;
    {
      bank::Databank& bank = *bank_;
      std::vector<bank::StrategyRow> cands = bank.strategy_rows(plan_.run_id, "ROBUSTEZ");
      if (descer)
        for (auto& r : bank.strategy_rows(plan_.run_id, "RESULTADO")) cands.push_back(std::move(r));
      if (!wanted.empty())
        std::erase_if(cands, [&](const bank::StrategyRow& r) { return wanted.count(r.id) == 0; });
      auto [dentro, fora] = separar_estrategias_por_contexto(cands, ctx_atual_);
      if (!fora.empty()) events_.left_out(fora);
      for (const auto& r : dentro) going.insert(r.id);
      if (descer && !going.empty()) {
        Json ids = Json::array();
        for (int64_t id : going) ids.push_back(id);
        bank.move_status(plan_.run_id, "RESULTADO", "ROBUSTEZ", ids);
      }
      fresh = bank.strategy_rows(plan_.run_id, "ROBUSTEZ");
      n_results_ = bank.count_strategies(plan_.run_id, "RESULTADO");
      events_.results_counted(n_results_);
    }
    std::erase_if(fresh, [&](const bank::StrategyRow& r) { return going.count(r.id) == 0; });
    return fresh;
  }

  int64_t alheias_no_results() {
    return static_cast<int64_t>(
        separar_estrategias_por_contexto(bank_->strategy_rows(plan_.run_id, "RESULTADO"), ctx_atual_)
            .second.size());
  }

  // ---- Robustness phase -----------------------------------------------------------------------
  CycleProgress cycle_base(std::size_t n_pending) const {
    CycleProgress cy;
    cy.candidates = static_cast<int64_t>(n_pending);
    cy.deaths = cyc_;
    return cy;
  }

  void set_cycle(CycleProgress cy) {
    cycle_ = std::move(cy);
    events_.cycle_changed(cycle_);
  }

  void touch_round(const std::optional<std::string>& etapa_viva, bool set_viva, bool aprovada = false) {
    if (refinando_) return;
    if (!rodada_) return;
    rodada_->mortes = cyc_;
    if (set_viva) rodada_->etapa_viva = etapa_viva;
    if (aprovada) rodada_->aprovadas += 1;
    events_.round_changed(*rodada_);
  }

  void count_death(const std::string& key, const std::string& reason) {
    deaths_.bump(key);
    cyc_.bump(key);
    if (!reasons_.contains(key)) reasons_[key] = reason;
  }

  // The stages a strategy goes through after the in-and-out-of-sample check; the first call tells
  // the caller which ones were chosen.
  std::vector<funnel::ResolvedStage> estagios_da_robustez() {
    std::vector<funnel::ResolvedStage> stages;
    for (auto& s : funnel::resolved_stages(cfg()))
      if (s.label != "is_oos") stages.push_back(std::move(s));
    if (n_stages_ == 0) {
      std::vector<std::string> labels;
      for (const auto& s : stages) labels.push_back(s.label);
      const auto total = static_cast<int64_t>(funnel::registry().size());
      n_stages_ = static_cast<int64_t>(labels.size());
      events_.stages_chosen(labels, total);
      if (n_stages_ < total) note(StagesNote{n_stages_, total});
      // Stages this program does not have are skipped; when they were all the list held, the
      // note says that no stage ran (and stays to the end).
      if (labels.empty())
        if (auto nota = nota_sem_etapas(cfg().pipeline, funnel::registered_stages())) note(*nota);
    }
    return stages;
  }

  // The rows whose genome reads, each with its context on the job's window.
  std::vector<Candidate> candidatas_de(const std::vector<bank::StrategyRow>& pending) {
    std::vector<Candidate> alive;
    for (const auto& row : pending) {
      Candidate c;
      c.row = row;
      try {
        c.g = genome::genome_from_dict(Json::parse(row.genome_json));
      } catch (const std::exception& e) {
        // Left in the bank as it is, out of the round.
        bank::avisar_ilegivel(std::to_string(row.id),
                              std::string("genome_json does not convert to a genome: ") + e.what(),
                              bank_->path());
        continue;
      }
      alive.push_back(std::move(c));
    }
    for (auto& c : alive)
      c.ctx = std::make_shared<funnel::Context>(funnel::make_context(*c.g, window(), cfg()));
    return alive;
  }

  // One stage over the candidates alive, in their order: the dead are counted and trashed as their
  // result comes, the caller's cycle follows each one, and those the stage passed (or a stop left
  // unrun) are returned.
  std::vector<Candidate> passar_estagio(const funnel::ResolvedStage& st, std::vector<Candidate>& alive,
                                        std::size_t n_pending) {
    std::vector<Candidate> survivors;
    StageRuns runs(alive, st, cfg(), stop_, stage_threads_);  // joined before `alive` changes
    for (std::size_t i = 0; i < alive.size(); ++i) {
      Candidate& c = alive[i];
      const StageRuns::Slot slot = runs.wait(i);
      if (slot.outcome == StageRuns::Outcome::NotRun) {
        survivors.push_back(std::move(c));  // carried over unchanged after a stop
        continue;
      }
      if (slot.outcome == StageRuns::Outcome::Threw) {
        count_death("erro", slot.error_type);
        trash(c.row.id, bank::Removal::by_funnel("erro"));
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
        count_death(st.label, motivo_curto(sr.reason));
        trash(c.row.id, bank::Removal::by_funnel(st.label));
        c.ctx.reset();  // release a dead candidate's caches now
      }
      CycleProgress cy = cycle_base(n_pending);
      cy.approved = cycle_.approved;
      cy.stage = st.label;
      cy.alive = static_cast<int64_t>(survivors.size());
      events_.deaths_counted(deaths_);
      set_cycle(std::move(cy));
      touch_round(st.label, true);
    }
    return survivors;
  }

  // A candidate through every stage, measured on the whole window and promoted; none when the
  // result filters refuse it (it is trashed).
  std::optional<Survivor> promover(Candidate& c, std::size_t n_pending,
                                   const std::function<Json(const Candidate&)>& extra,
                                   const std::shared_ptr<const studio::Superficie>& medida) {
    const auto run = market_->tier2(*c.g);
    Json metrics = parse_or_empty(c.row.metrics_json);
    merge_into(metrics, c.metrics);
    merge_into(metrics, market_->measures(run, false));
    metrics["n_trades"] = c.row.n_trades_json();
    medidas::add_frequency(metrics, market_->span_days());
    const int64_t sid = c.row.id;
    const auto reprovou = medidas::filtro_que_reprovou(metrics, plan_.filters);
    if (reprovou) {
      medidas::anotar_reprovacao(filtros_mortes_, reprovou);
      count_death("filtro", motivo_filtro());
      trash(sid, bank::Removal::by_funnel("filtro"));
      events_.deaths_counted(deaths_);
      return std::nullopt;
    }
    const bank::StrategyStatus status =
        c.skipped.empty() ? bank::StrategyStatus::Aprovado : bank::StrategyStatus::Pulado;
    std::shared_ptr<const studio::Superficie> superficie;
    if (cfg().medir_plato) {
      if (medida && medida->semente.genome && genome::to_dict(*medida->semente.genome) == genome::to_dict(*c.g)) {
        superficie = medida;
        merge_into(metrics, medidas::plato_record(*superficie));
      } else {
        merge_into(metrics, medidas::measure_plato(*c.g, *c.ctx->cache_is, cfg().exec_cfg, cfg().stop_faixa,
                                                   &superficie));
      }
    }
    if (extra) merge_into(metrics, extra(c));
    {
      bank::PromoteOptions opt;
      std::string sk;
      for (const auto& l : c.skipped) sk += (sk.empty() ? "" : ",") + l;
      opt.skipped = sk;
      opt.daily = bank::daily_pnl(run, window().time);
      bank_->promote_strategy(sid, status, metrics, opt);
    }
    const bool aprovada = status == bank::StrategyStatus::Aprovado;
    if (aprovada)
      n_approved_ += 1;
    else
      n_skipped_ += 1;
    events_.deaths_counted(deaths_);
    CycleProgress cy = cycle_base(n_pending);
    cy.approved = n_approved_;
    cy.skipped = n_skipped_;
    set_cycle(std::move(cy));
    touch_round(std::nullopt, false, aprovada);
    Survivor out{sid, c.g, c.ctx, metrics, status, std::move(superficie)};
    events_.strategy_banked(sid, status);
    return out;
  }

  // `medida`: an in-sample surface measured already for a strategy of `pending` (a refined
  // daughter's, from its climb), whose plateau is then read from it instead of exploring it again.
  std::vector<Survivor> robustez_e_banco(const std::vector<bank::StrategyRow>& pending,
                                         const std::function<Json(const Candidate&)>& extra = nullptr,
                                         std::shared_ptr<const studio::Superficie> medida = nullptr) {
    const std::vector<funnel::ResolvedStage> stages = estagios_da_robustez();
    std::vector<Candidate> alive = candidatas_de(pending);
    const std::size_t n_pending = pending.size();
    {
      CycleProgress cy = cycle_base(n_pending);
      cy.alive = static_cast<int64_t>(alive.size());
      set_cycle(std::move(cy));
      touch_round(std::nullopt, true);
    }
    for (const auto& st : stages) {
      if (stopping() || alive.empty()) break;
      bank_->exigir_fabrica(plan_.run_id);
      alive = passar_estagio(st, alive, n_pending);
    }
    std::vector<Survivor> banked;
    for (auto& c : alive) {
      if (stopping()) break;
      bank_->exigir_fabrica(plan_.run_id);
      if (auto s = promover(c, n_pending, extra, medida)) banked.push_back(std::move(*s));
    }
    return banked;
  }

  // ---- Refinement -------------------------------------------------------------------------------
  void refinar_top_desta_rodada(const std::vector<Survivor>& banked) {
    for (const Survivor* pai : candidatas_a_refino(banked, cfg().refinar_top)) {
      if (stopping()) return;
      try {
        refinar_pai(*pai);
      } catch (const std::exception& e) {
        if (bank::ids_esgotados(e)) throw;  // no daughter can be banked: the job ends saying why
        // The parent's turn ends here, unreported; what was done before stays and the next goes on.
      }
    }
  }

  // One parent's turn: the climb, the daughter banked as a result, then sent alone through the
  // robustness phase with the refinement's record; a surviving daughter replaces its parent.
  void refinar_pai(const Survivor& pai) {
    // The climb starts from the parent's own surface: the plateau measure explored it already, on
    // the same cache with the same steps, and the exploration is not repeated.
    // A climb is a few surfaces of many runs each: the stop request is looked at before each
    // measure, and ends the parent's turn (nothing of it is banked).
    studio::Medicoes medir;
    const auto explorar = medir.explorar;
    const auto ponto = medir.ponto;
    medir.explorar = [this, &pai, explorar](const genome::GenomePtr& g, indicators::IndicatorCache& cache,
                                            const backtest::ExecConfig& exec_cfg,
                                            const std::vector<std::string>& axes, int steps,
                                            const std::vector<double>& stop_faixa) {
      if (stopping()) throw funnel::EtapaParada();
      const bool as_measured = pai.superficie && g == pai.g && &cache == pai.ctx->cache_is.get() &&
                               &exec_cfg == &cfg().exec_cfg && axes.empty() && steps == 2 &&
                               stop_faixa == cfg().stop_faixa;
      return as_measured ? *pai.superficie : explorar(g, cache, exec_cfg, axes, steps, stop_faixa);
    };
    medir.ponto = [this, ponto](const std::string& eixo, const std::string& rotulo, const genome::GenomePtr& g,
                                indicators::IndicatorCache& cache, const backtest::ExecConfig& exec_cfg) {
      if (stopping()) throw funnel::EtapaParada();
      return ponto(eixo, rotulo, g, cache, exec_cfg);
    };
    const studio::Refinamento r = studio::refinar(
        pai.g, *pai.ctx->cache_is, *pai.ctx->cache_oos, cfg().exec_cfg, {}, studio::PASSOS,
        studio::MAX_ITERACOES, studio::QUEDA_MAXIMA, studio::GANHO_MINIMO_NET, cfg().stop_faixa, medir);
    const std::string h = genome::struct_hash(*r.final);
    if (h == genome::struct_hash(*r.semente)) return;
    if (seen_.count(h) != 0) return;
    seen_.insert(h);  // a daughter the checks refuse is not tried again
    const int64_t sid = bancar_resultado(*bank_, h, genome::to_dict(*r.final), *r.final);
    if (sid == 0) return;
    const std::optional<bank::StrategyRow> row = bank_->strategy_row(sid);
    const std::optional<bank::StrategyRow> pai_row = bank_->strategy_row_como_guardada(pai.id);
    if (!row) return;
    const Json meta = meta_do_refino(r, pai.id, pai_row);
    n_checked_ += 1;
    events_.candidates_queued(1);
    // The climb ended on the daughter's own surface, measured on the same in-sample bars with the
    // plateau's steps: her plateau is read from it.
    const auto filhas = robustez_e_banco(
        {*row}, [meta](const Candidate&) { return meta; },
        std::make_shared<const studio::Superficie>(r.superficie_final));
    const bank::Removal pela_filha = bank::Removal::by_refinement(filhas.empty() ? 0 : filhas.front().id);
    if (events_.refined(pai, filhas, [this, &pela_filha](int64_t id) { return trash(id, pela_filha); })) {
      int64_t& n = pai.status == bank::StrategyStatus::Aprovado ? n_approved_ : n_skipped_;
      n = std::max<int64_t>(0, n - 1);
    }
  }

  // ---- Phase two and round closing ------------------------------------------------------------
  void fase2(const std::vector<bank::StrategyRow>& pending) {
    set_state(Phase::Robustez);
    if (rodada_) {
      rodada_->fase = rodada::RoundPhase::Robustez;
      events_.round_changed(*rodada_);
    }
    n_checked_ += static_cast<int64_t>(pending.size());
    events_.candidates_queued(static_cast<int64_t>(pending.size()));
    cyc_ = DeathsByStage{};
    auto banked = robustez_e_banco(pending);
    if (rodada_) {
      rodada_->mortes = cyc_;
      events_.round_changed(*rodada_);
    }
    if (cfg().refinar_top > 0 && !stopping() && !banked.empty()) {
      refinando_ = true;
      platform::ScopeGuard fim_do_refino([&] { refinando_ = false; });
      refinar_top_desta_rodada(banked);
    }
    banked.clear();  // the contexts and their caches go with it
    {
      bank::Databank& bank = *bank_;
      auto [tally, filter_reasons] = medidas::mortes_com_filtros(to_json(deaths_), filtros_mortes_);
      Json all_reasons = reasons_;
      merge_into(all_reasons, filter_reasons);
      bank.record_deaths(plan_.run_id, tally, all_reasons);
      n_results_ = bank.count_strategies(plan_.run_id, "RESULTADO");
      events_.results_counted(n_results_);
      bank.update_run_counts(plan_.run_id, Json{{"n_funnelled", n_checked_}});
      if (plan_.session_id != 0)
        bank.atualizar_contagens_sessao(plan_.session_id, Json{{"n_funnelled", n_checked_}});
    }
    events_.deaths_counted(deaths_);
  }

  void fechar_rodada() {
    if (!rodada_ || stopping()) return;
    const Json publica = rodada_->close(now());
    events_.round_changed(*rodada_);
    bank_->set_run_config(plan_.run_id, Json{{"ultima_rodada", publica}});
    events_.round_closed(deaths_);
  }

  void rodada_ao_vivo(const std::vector<bank::StrategyRow>& fila) {
    ++rodada_n_;
    rodada::Round r = rodada::new_round(rodada_n_, target_, etapas(), now());
    r.fase = rodada::RoundPhase::Robustez;
    r.candidatas = static_cast<int64_t>(fila.size());
    set_round(std::move(r));
  }

  const MiningPlan& plan_;
  MiningPool& pool_;
  const platform::Clock& clock_;
  const int stage_threads_;
  MiningEvents& events_;
  const std::stop_token stop_;
  std::optional<bank::Databank> bank_;
  std::optional<Market> market_;
  int64_t target_ = 0;
  int64_t rodada_n_ = 0;
  Json ctx_atual_;

  // What the caller's record mirrors through the events.
  int64_t passo_inicial_ = 0, batches_ = 0, n_mined_ = 0, n_mined_pub_ = 0, n_tier1_ = 0;
  int64_t n_results_ = 0, n_checked_ = 0, n_approved_ = 0, n_skipped_ = 0, n_stages_ = 0;
  bool exhausted_ = false;
  std::optional<rodada::Round> rodada_;  // none before the first round
  CycleProgress cycle_;
  JobNote note_;
  DeathsByStage deaths_;

  // The job's own working state.
  DeathsByStage cyc_;
  Json reasons_ = Json::object();
  Json filtros_mortes_ = Json::object();
  std::unordered_set<std::string> seen_;  // structural hashes dealt with
  bool refinando_ = false;

  int64_t batch_ = 200;
  std::optional<int64_t> mworkers_;
  double bdelay_ = 0.0;
  Json risk_ctx_;
  Tier1Cuts t1_;

  int64_t ciclo_base_ = 0, stalled_ = 0, alheias_ = 0, meta_ = 0;
  // Last, so that a batch still being drawn is waited for before what its draw reads goes.
  std::optional<NextBatch> next_;
};

}  // namespace

void run_rounds(const MiningPlan& plan, MiningPool& pool, const platform::Clock& clock, int stage_threads,
                MiningEvents& events, std::stop_token stop) {
  const MemoHeld memo(pool);
  Rounds(plan, pool, clock, stage_threads, events, std::move(stop)).run();
}

}  // namespace quarnet::factory::mining
