// The fixed-batch mining job: batch after batch, every survivor straight through the whole funnel
// and stored with its final status; no rounds, no target, no queue.
#include <thread>

#include "platform/logging.hpp"
#include "quarnet/app/erros.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/medidas/filtros.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/app/notas/diagnosticos.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/cli/cli.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/serialize.hpp"

namespace quarnet::app::jobs {

using py::Json;
namespace bank = factory::bank;
namespace funnel = factory::funnel;
namespace data = factory::data;
namespace medidas = factory::medidas;

void JobRunner::work(Job& job, const WorkerArgs& args) {
  run_guarded(job, [&] {
    auto full = std::make_shared<const data::Ohlcv>(factory::cli::load_csv(args.csv_path));
    const auto ohlcv = medidas::slice_ohlcv(full, job.window.first, job.window.second);
    const data::OhlcvView window = ohlcv->view();
    Json ctx_atual;
    {
      bank::Databank b(db_path());
      b.set_run_config(job.run_id, Json{{"csv_path", args.csv_path}});
      const int64_t passo = lotes_ja_sorteados(b.get_run(job.run_id), Json(BATCH));
      job.update([&](Job& j) { j.passo_inicial = passo; });
      ctx_atual = b.contexto_de_nascimento(
          job.run_id, job.session_id != 0 ? std::optional<int64_t>(job.session_id) : std::nullopt);
    }
    job.update([](Job& j) { j.status = "minerando"; });
    funnel::FunnelConfig cfg = args.funnel_cfg ? *args.funnel_cfg : funnel::FunnelConfig{};
    medidas::load_peer(cfg);
    const bool sem_par = cfg.peer_ohlcv == nullptr;
    const auto vizinho = funnel::vizinho_recortado(cfg.peer_ohlcv, window.time);
    const auto mine_ohlcv = medidas::is_slice(window, cfg.is_fraction);
    Json deaths = Json::object();
    Json reasons = Json::object();
    const std::string origem = "trabalho mineracao (fabrica " + std::to_string(job.run_id) + ")";

    while (!job.stopping()) {
      if (args.max_batches != 0 && job.batches >= args.max_batches) break;
      factory::generate::MineOptions opt;
      opt.seed = args.seed + (job.passo_inicial + job.batches) * SEED_STEP;
      opt.only = args.only;
      opt.constraints = args.constraints;
      opt.recusar_relacional = sem_par;
      opt.peer = vizinho;
      auto res = pool().mine(mine_ohlcv, BATCH, opt);
      job.update([&](Job& j) {
        j.batches += 1;
        j.n_mined += BATCH;
        j.n_tier1 += static_cast<int64_t>(res.survivors.size());
      });
      if (job.stopping()) break;

      bank::Databank b(db_path());
      for (const Json& rec : res.survivors) {
        if (job.stopping()) break;
        job.update([](Job& j) { j.n_checked += 1; });
        const auto g = factory::genome::genome_from_dict(rec["genome"]);
        funnel::FunnelResult fr;
        try {
          fr = funnel::run_funnel(*g, window, &cfg);
        } catch (const std::exception&) {
          bump(deaths, "erro");
          if (!reasons.contains("erro"))
            reasons["erro"] = platform::log::short_type_name(std::current_exception());
          continue;
        }
        if (!fr.approved) {
          const std::string at = fr.failed_at.value_or("");
          bump(deaths, at);
          if (!reasons.contains(at)) reasons[at] = notas::motivo_curto(fr.reason);
          continue;
        }
        const auto dado = medidas::dado_com_vizinho(window, vizinho);
        const auto run = medidas::backtest_tier2(*g, dado, cfg.exec_cfg);
        Json metrics = Json::object();
        metrics["n_trades"] = rec["score"].value("n", Json(nullptr));
        for (auto it = rec["score"].begin(); it != rec["score"].end(); ++it) metrics[it.key()] = it.value();
        for (auto it = fr.metrics.begin(); it != fr.metrics.end(); ++it) metrics[it.key()] = it.value();
        if (!medidas::passes_filters(metrics, args.filters)) {
          bump(deaths, "filtro");
          if (!reasons.contains("filtro")) reasons["filtro"] = notas::motivo_filtro();
          continue;
        }
        const std::string status = fr.status();
        bool stored = true;
        try {
          bank::AddStrategyOptions o;
          o.rule = factory::codegen::render_rule(*g, "pt", cfg.exec_cfg.sl_mode, cfg.exec_cfg.tp_mode);
          o.direction = g->direction.is_text() ? g->direction.text() : "";
          std::string sk;
          for (const auto& s : fr.skipped_stages()) sk += (sk.empty() ? "" : ",") + s;
          o.skipped = sk;
          o.daily = bank::daily_pnl(run, window.time);
          o.context = ctx_atual;
          if (job.session_id != 0) o.session_id = job.session_id;
          b.add_strategy(job.run_id, rec["hash"].get<std::string>(), rec["genome"], status, metrics, o);
        } catch (const std::exception&) {
          // Not counted as approved: the row is not in the bank. Logged so that it is not lost unseen.
          stored = false;
          erros::anotar(origem, "falha ao guardar uma estrategia aprovada", std::current_exception());
        }
        if (stored) {
          job.update([&](Job& j) {
            if (status == "APROVADO")
              j.n_approved += 1;
            else
              j.n_skipped += 1;
          });
        }
      }
      b.update_run_counts(
          job.run_id,
          Json{{"n_mined", job.n_mined}, {"n_tier1", job.n_tier1}, {"n_funnelled", job.n_checked}});
      if (job.session_id != 0)
        b.atualizar_contagens_sessao(job.session_id,
                                     Json{{"n_tier1", job.n_tier1}, {"n_funnelled", job.n_checked}});
      publicar_acumulado(b, job);
      auto [d, m] = medidas::mortes_com_filtros(deaths, job.filtros_mortes);
      Json all = reasons;
      for (auto it = m.begin(); it != m.end(); ++it) all[it.key()] = it.value();
      b.record_deaths(job.run_id, d, all);
      job.update([&](Job& j) { j.deaths = deaths; });
    }
    job.update([](Job& j) { j.status = "pronto"; });
  });
}

}  // namespace quarnet::app::jobs
