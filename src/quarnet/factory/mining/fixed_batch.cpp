#include "quarnet/factory/mining/fixed_batch.hpp"

#include "platform/logging.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/factory/mining/market.hpp"

namespace quarnet::factory::mining {

using py::Json;

void publish_mined(bank::Databank& bank, int64_t run_id, std::optional<int64_t> session, int64_t mined,
                   int64_t& published) {
  bank.exigir_fabrica(run_id);
  bank.acumular_mineradas(run_id, mined - published, session);
  published = mined;
}

namespace {

// The working state of one fixed-batch job: its counts (the job record mirrors them through the
// events), its deaths by stage with each stage's first reason, and its bank connection.
class FixedBatches {
 public:
  FixedBatches(const MiningPlan& plan, MiningPool& pool, MiningEvents& events, std::stop_token stop)
      : plan_(plan), pool_(pool), events_(events), stop_(std::move(stop)), market_(plan) {}

  void run() {
    open_factory();
    market_.configure(plan_.funnel_cfg ? *plan_.funnel_cfg : funnel::FunnelConfig{});
    NextBatch next(pool_, market_.mine_ohlcv());
    while (!stopping()) {
      if (!batch_left(batches_)) break;
      bank_->exigir_fabrica(plan_.run_id);
      auto res = next.take(batches_, BATCH, batch_options(batches_));
      count_batch(res);
      if (stopping()) break;
      // The next batch is drawn while this one's survivors go through the funnel.
      if (batch_left(batches_)) next.start(batches_, BATCH, batch_options(batches_));
      for (const Json& rec : res.survivors) {
        if (stopping()) break;
        funnel_one(rec);
      }
      close_batch();
    }
  }

 private:
  bool stopping() const { return stop_.stop_requested(); }

  // The factory's record: the file it mines, the batches drawn before, the birth context.
  void open_factory() {
    bank_.emplace(plan_.db_path, bank::ESPERA_OCUPADO_S, plan_.bank_write);
    bank_->set_run_config(plan_.run_id, Json{{"csv_path", plan_.csv_path}});
    passo_inicial_ = lotes_ja_sorteados(bank_->get_run(plan_.run_id), Json(BATCH));
    events_.resumed(passo_inicial_);
    ctx_atual_ = bank_->contexto_de_nascimento(plan_.run_id, plan_.session());
    events_.mining_started();
  }

  // Whether the job draws the batch after the `drawn` ones (plan.max_batches 0: no limit).
  bool batch_left(int64_t drawn) const { return plan_.max_batches == 0 || drawn < plan_.max_batches; }

  // The draw of the job's batch `index`: its seed follows the batches drawn before, this job's and
  // the ones a resumed factory had drawn already.
  generate::MineOptions batch_options(int64_t index) const {
    generate::MineOptions opt;
    opt.seed = plan_.seed + (passo_inicial_ + index) * SEED_STEP;
    opt.workers = plan_.settings.workers;  // the settings' count, as the two-phase job mines with
    opt.only = plan_.only;
    opt.constraints = plan_.constraints;
    opt.recusar_relacional = market_.sem_par();
    opt.peer = market_.vizinho();
    opt.shared_memo_bytes = plan_.settings.shared_memo_bytes;
    return opt;
  }

  void count_batch(const generate::MineResult& res) {
    publish_mined(*bank_, plan_.run_id, plan_.session(), n_mined_ + BATCH, n_mined_pub_);
    batches_ += 1;
    n_mined_ += BATCH;
    n_tier1_ += static_cast<int64_t>(res.survivors.size());
    events_.batch_mined(BATCH, static_cast<int64_t>(res.survivors.size()));
  }

  void die(const std::string& stage, const std::string& reason) {
    deaths_.bump(stage);
    if (!reasons_.contains(stage)) reasons_[stage] = reason;
    events_.candidate_died(stage, reason);
  }

  // One survivor through the whole funnel, the user's filters, and into the bank.
  void funnel_one(const Json& rec) {
    n_checked_ += 1;
    events_.candidate_checked();
    const auto g = genome::genome_from_dict(rec["genome"]);
    funnel::FunnelResult fr;
    try {
      fr = funnel::run_funnel(*g, market_.window(), &market_.cfg());
    } catch (const std::exception&) {
      die("erro", platform::log::short_type_name(std::current_exception()));
      return;
    }
    if (!fr.approved) {
      const std::string at = fr.failed_at.value_or("");
      die(at, motivo_curto(fr.reason));
      return;
    }
    const auto run = market_.tier2(*g);
    Json metrics = Json::object();
    metrics["n_trades"] = rec["score"].value("n", Json(nullptr));
    merge_into(metrics, rec["score"]);
    merge_into(metrics, fr.metrics);
    if (!medidas::passes_filters(metrics, plan_.filters)) {
      die("filtro", motivo_filtro());
      return;
    }
    bank_strategy(rec, *g, fr, run, metrics);
  }

  void bank_strategy(const Json& rec, const genome::Genome& g, const funnel::FunnelResult& fr,
                     const backtest::BacktestRun& run, const Json& metrics) {
    const std::string status = fr.status();
    const auto& ex = market_.cfg().exec_cfg;
    int64_t id = 0;
    try {
      bank::AddStrategyOptions o;
      o.rule = codegen::render_rule(g, "pt", ex.sl_mode, ex.tp_mode);
      o.direction = g.direction.is_text() ? g.direction.text() : "";
      std::string sk;
      for (const auto& s : fr.skipped_stages()) sk += (sk.empty() ? "" : ",") + s;
      o.skipped = sk;
      o.daily = bank::daily_pnl(run, market_.window().time);
      o.context = ctx_atual_;
      if (plan_.session_id != 0) o.session_id = plan_.session_id;
      id = bank_->add_strategy(plan_.run_id, rec["hash"].get<std::string>(), rec["genome"], status, metrics, o);
    } catch (const std::exception& e) {
      if (bank::ids_esgotados(e)) throw;  // nothing can be banked any more: the job ends saying why
      bank_->exigir_fabrica(plan_.run_id);  // a deleted factory ends the job instead
      // Not counted as approved: the row is not in the bank.
      events_.fault("falha ao guardar uma estrategia aprovada", std::current_exception());
      return;
    }
    // A hash the factory holds already (drawn again by a later batch) writes no row: not counted again.
    if (id != 0) events_.strategy_banked(id, bank::parse_strategy_status(status));
  }

  // The batch's counts and deaths into the bank, then to the caller.
  void close_batch() {
    bank_->update_run_counts(plan_.run_id,
                             Json{{"n_mined", n_mined_}, {"n_tier1", n_tier1_}, {"n_funnelled", n_checked_}});
    if (plan_.session_id != 0)
      bank_->atualizar_contagens_sessao(plan_.session_id, Json{{"n_tier1", n_tier1_}, {"n_funnelled", n_checked_}});
    auto [d, m] = medidas::mortes_com_filtros(to_json(deaths_), Json::object());
    Json all = reasons_;
    merge_into(all, m);
    bank_->record_deaths(plan_.run_id, d, all);
    events_.round_closed(deaths_);
  }

  const MiningPlan& plan_;
  MiningPool& pool_;
  MiningEvents& events_;
  const std::stop_token stop_;
  Market market_;
  std::optional<bank::Databank> bank_;
  Json ctx_atual_;
  int64_t passo_inicial_ = 0;
  int64_t batches_ = 0, n_mined_ = 0, n_mined_pub_ = 0, n_tier1_ = 0, n_checked_ = 0;
  DeathsByStage deaths_;
  Json reasons_ = Json::object();
};

}  // namespace

void run_fixed_batches(const MiningPlan& plan, MiningPool& pool, MiningEvents& events, std::stop_token stop) {
  const MemoHeld memo(pool);
  FixedBatches(plan, pool, events, std::move(stop)).run();
}

}  // namespace quarnet::factory::mining
