#pragma once
// Strategies for the portfolio creator's tests: a price file of ten days of hourly zig-zag bars, a
// factory, and strategies of EMA crossings whose reports are rebuilt from that file, gathered in
// banks.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace quarnet::app::jobs::teste {

class BancoDoCriador {
 public:
  BancoDoCriador(std::string db_path, const std::filesystem::path& pasta)
      : db_path_(std::move(db_path)), csv((pasta / "m.csv").string()) {
    std::string texto = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\n";
    for (int i = 0; i < 240; ++i) {
      const int h = i % 24, d = 1 + i / 24;
      const double c = 1.1 + 0.01 * ((i / 3) % 2 == 0 ? i % 3 : 3 - i % 3) + 0.002 * ((i / 17) % 3);
      texto += fmt::format("2020.01.{:02d}\t{:02d}:00:00\t{:.5f}\t{:.5f}\t{:.5f}\t{:.5f}\t5\t0\t2\n", d, h, c, c + 0.02,
                           c - 0.02, c);
    }
    quarnet::testing::write_text(csv, texto);
    factory::bank::Databank b(db_path_);
    run_id = b.create_run("fab", "EURUSD", "H1");
  }

  // Strategy i with the daily results given; `caminho` replaces the price file; `antigo`: its
  // stored metrics say an older engine measured it.
  int64_t estrategia(int i, py::Json daily, const std::string& caminho = "", bool antigo = false) {
    namespace gn = factory::genome;
    factory::bank::Databank b(db_path_);
    const auto g = gn::make_genome(gn::make_compare(gn::make_indicator("EMA", {2 + i % 4}),
                                                    i % 2 ? "CROSS_UP" : "CROSS_DOWN", gn::make_indicator("EMA", {6 + i})),
                                   i % 3 ? "long" : "short", 1.5, 2.0, 10);
    factory::bank::AddStrategyOptions op;
    op.daily = std::move(daily);
    op.context = py::Json{{"symbol", "EURUSD"},  {"broker", ""},
                          {"timeframe", "H1"},   {"csv_path", caminho.empty() ? csv : caminho},
                          {"date_from", "2020-01-01"}, {"date_to", ""},
                          {"exec", py::Json::object()}, {"saved", py::Json::object()}};
    const int64_t sid =
        b.add_strategy(run_id, fmt::format("h{}", i), gn::to_dict(*g), "APROVADO", py::Json::object(), op);
    if (antigo) {
      b.con().execute("UPDATE strategies SET metrics_json = ? WHERE id = ?", {R"({"motor_versao": 1})", sid});
      b.con().commit();
    }
    return sid;
  }

  // Eight days of made-up results of strategy i.
  static py::Json diario(int i) {
    py::Json d = py::Json::object();
    for (int k = 0; k < 8; ++k) d[fmt::format("2020-01-0{}", 1 + k)] = ((k * 7 + i * 3) % 11) - 4.0;
    return d;
  }

  // A bank ("fonte") holding `n` new strategies, or the ids given.
  int64_t banco(int n, int primeiro = 0) {
    std::vector<int64_t> ids;
    for (int i = primeiro; i < primeiro + n; ++i) ids.push_back(estrategia(i, diario(i)));
    return banco_de(ids);
  }
  int64_t banco_de(const std::vector<int64_t>& ids) {
    factory::bank::Databank b(db_path_);
    const int64_t cid = b.create_collection(py::Json("fonte"), std::nullopt);
    py::Json sids = py::Json::array();
    for (int64_t id : ids) sids.push_back(id);
    if (!ids.empty()) b.add_to_collection(cid, sids);
    return cid;
  }
  int64_t n_colecoes() {
    factory::bank::Databank b(db_path_);
    return static_cast<int64_t>(b.list_collections().size());
  }
  std::vector<int64_t> portfolios_do_banco(int64_t cid) {
    factory::bank::Databank b(db_path_);
    std::vector<int64_t> out;
    for (const py::Json& it : b.collection_items(cid))
      if (it["kind"] == "portfolio") out.push_back(it["id"].get<int64_t>());
    return out;
  }

 private:
  std::string db_path_;

 public:
  std::string csv;
  int64_t run_id = 0;
};

}  // namespace quarnet::app::jobs::teste
