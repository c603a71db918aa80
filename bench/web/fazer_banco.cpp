// Writes the strategy bank the front-end timing script loads: 20 factories of 500 strategies each
// (10,000 in all), made by the bank's own code so that the list and factory routes read what a real
// bank holds. Usage: web_banco <bank file>
#include <cstdio>
#include <string>

#include "quarnet/factory/bank/store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_banco <bank file>\n");
    return 2;
  }
  using quarnet::factory::bank::Databank;
  using Json = quarnet::py::Json;
  constexpr int FABRICAS = 20;
  constexpr int POR_FABRICA = 500;
  const char* simbolos[] = {"EURUSD", "GBPUSD", "XAUUSD", "USDJPY"};
  const char* tempos[] = {"M5", "M15", "H1", "H4"};
  Databank b(argv[1]);
  auto& con = b.con();
  con.execute("BEGIN");
  for (int f = 0; f < FABRICAS; ++f) {
    const std::string sym = simbolos[f % 4];
    const Json saved = {{"symbol", sym}, {"timeframe", tempos[f % 4]}, {"preset", "todos"},
                        {"builder", {{"lot", 0.01}, {"sizing", "fixed"}}}};
    const int64_t id = b.create_run("fabrica " + std::to_string(f), sym, tempos[f % 4], Json{{"saved", saved}});
    for (int i = 0; i < POR_FABRICA; ++i)
      b.add_strategy(id, "h" + std::to_string(f) + "_" + std::to_string(i), Json{{"g", i}},
                     i % 10 == 0 ? "APROVADO" : "RESULTADO",
                     Json{{"pf", 1.0 + i % 7 * 0.1}, {"n_trades", 40 + i % 50}, {"net_profit", 100.0 + i}});
  }
  con.commit();
  std::printf("%d factories, %d strategies\n", FABRICAS, FABRICAS * POR_FABRICA);
  return 0;
}
