// Fills a strategy bank for the browser tests through the bank's own operations.
// Usage: semear_banco BANK.sqlite < plan.json
// plan: {"runs": [{"name", "symbol", "timeframe", "mined" (strategies drawn), "config" (members of the
//        stored configuration, as an earlier build may have stored them), "strategies": [{"status",
//        "metrics", "direction", "skipped", "daily", "arquivada", "context"}]}],
//        "portfolios": [{"name", "run", "strategies": [[run index, strategy index]...]}],
//        "collections": [{"name", "run", "strategies": [[run index, strategy index]...], "portfolios": [index]}],
//        "master": {"strategies": [[run index, strategy index]...], "portfolios": [index]},
//        "remover": [{"id", "funil" (a stage) | "filha" (the refined daughter's id)}]}
// A strategy's "refino_de" (the index of an earlier strategy of its factory) makes it that one's
// refined daughter, with "regra_da_mae" as the mother's stored rule.
// A strategy's "context" is its stored data context (csv_path, symbol, timeframe, dates...); without
// one it takes the factory's. A portfolio without "run" is filed under its first strategy's factory.
// A bank without "run" is the Central's: what it holds, and what "master" sends to the inbox, goes
// in as the Central's copies.
// Prints {"runs": [id...], "strategies": [[id...] per run], "portfolios": [id...], "collections": [id...],
// "master": {"strategy_ids", "portfolio_ids"} (the copies the inbox holds)}.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <sqlite3.h>
#include <unistd.h>

#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"

namespace bank = quarnet::factory::bank;
namespace gn = quarnet::factory::genome;
using Json = quarnet::py::Json;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: semear_banco BANK.sqlite < plan.json\n";
    return 2;
  }
  const std::string texto{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  const Json plano = Json::parse(texto);
  bank::Databank b(argv[1]);
  // The program under test runs on this bank and owns its file: every page this tool writes stays in
  // the log for the program's own checkpoint. A checkpoint from here would rewrite the file under the
  // program, which takes that as the bank replaced and writes nothing more.
  sqlite3_wal_hook(b.con().handle(), nullptr, nullptr);
  Json out{{"runs", Json::array()}, {"strategies", Json::array()}};
  for (const Json& r : plano.value("runs", Json::array())) {
    const int64_t run = b.create_run(r.value("name", "f"), r.value("symbol", "EURUSD"), r.value("timeframe", "H1"));
    out["runs"].push_back(run);
    if (r.contains("mined")) b.acumular_mineradas(run, r["mined"].get<int64_t>());
    if (r.contains("config")) b.set_run_config(run, r["config"]);
    Json ids = Json::array();
    Json arquivar = Json::array();
    int i = 0;
    std::vector<Json> genomas;
    for (const Json& s : r.value("strategies", Json::array())) {
      // Distinct genomes: the period walks so every strategy has its own hash and rule.
      const int periodo = 2 + (i % 97);
      const double nivel = 10 + (i / 97);
      auto g = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {periodo}), "LT", gn::make_num(nivel)),
                               s.value("direction", "long"), 1.5, 2.0, 20);
      bank::AddStrategyOptions opt;
      opt.direction = s.value("direction", "long");
      opt.skipped = s.value("skipped", "");
      if (s.contains("daily")) opt.daily = s["daily"];
      if (s.contains("context")) opt.context = s["context"];
      Json metricas = s.value("metrics", Json::object());
      if (s.contains("refino_de")) {
        // A refined daughter of an earlier strategy of this factory, as mining records her.
        const auto k = s["refino_de"].get<size_t>();
        metricas["origem"] = "refino";
        metricas["origem_pai"] = ids[k];
        metricas["origem_regra"] = s.value("regra_da_mae", "");
        metricas["refino_passos"] = 1;
        metricas["refino_eixos"] = "nivel";
        metricas["origem_genoma"] = genomas[k];
      }
      genomas.push_back(gn::to_dict(*g));
      const int64_t sid = b.add_strategy(run, "h" + std::to_string(run) + "-" + std::to_string(i),
                                         genomas.back(), s.value("status", "APROVADO"), metricas, opt);
      ids.push_back(sid);
      if (s.value("arquivada", false)) arquivar.push_back(sid);
      ++i;
    }
    if (!arquivar.empty()) b.arquivar(arquivar);
    out["strategies"].push_back(ids);
  }
  // "strategies" of portfolios, banks and the inbox are [run index, strategy index] pairs.
  auto estrategias = [&](const Json& pares) {
    Json sids = Json::array();
    for (const Json& par : pares) sids.push_back(out["strategies"][par[0].get<size_t>()][par[1].get<size_t>()]);
    return sids;
  };
  auto portfolios = [&](const Json& indices) {
    Json pids = Json::array();
    for (const Json& i : indices) pids.push_back(out["portfolios"][i.get<size_t>()]);
    return pids;
  };
  out["portfolios"] = Json::array();
  for (const Json& p : plano.value("portfolios", Json::array())) {
    std::optional<int64_t> run;
    if (p.contains("run")) run = out["runs"][p["run"].get<size_t>()].get<int64_t>();
    std::vector<int64_t> sids;
    for (const Json& sid : estrategias(p.value("strategies", Json::array()))) sids.push_back(sid.get<int64_t>());
    out["portfolios"].push_back(b.create_portfolio(run, p.value("name", ""), sids));
  }
  out["collections"] = Json::array();
  for (const Json& c : plano.value("collections", Json::array())) {
    std::optional<int64_t> run;
    if (c.contains("run")) run = out["runs"][c["run"].get<size_t>()].get<int64_t>();
    const int64_t cid = b.create_collection(c.value("name", "banco"), run);
    const Json sids = estrategias(c.value("strategies", Json::array()));
    const Json pids = portfolios(c.value("portfolios", Json::array()));
    if (run)
      b.add_to_collection(cid, sids, pids);
    else
      bank::hub::colar_no_banco(b, cid, sids, pids);
    out["collections"].push_back(cid);
  }
  if (plano.contains("master")) {
    const Json& m = plano["master"];
    const Json r = bank::hub::colar_no_banco(b, b.master_collection_id(), estrategias(m.value("strategies", Json::array())),
                                             portfolios(m.value("portfolios", Json::array())));
    out["master"] = Json{{"strategy_ids", r["strategy_ids"]}, {"portfolio_ids", r["portfolio_ids"]}};
  }
  // Strategies removed as mining removes them: by a funnel stage, or replaced by a refined daughter;
  // a trader's delete otherwise.
  for (const Json& x : plano.value("remover", Json::array())) {
    bank::Removal why;
    if (x.contains("funil")) why = bank::Removal::by_funnel(x["funil"].get<std::string>());
    if (x.contains("filha")) why = bank::Removal::by_refinement(x["filha"].get<int64_t>());
    b.delete_strategy(x["id"].get<int64_t>(), why);
  }
  std::cout << out.dump() << "\n" << std::flush;
  // No close either: the last close of a connection checkpoints the log into the file. Every
  // transaction is committed to the log already.
  ::_exit(0);
}
