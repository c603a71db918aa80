/*
 * Checks when FimDaRajada reports that a burst is over. A table of simulated seconds is replayed
 * by adding each second's amounts to running totals and passing those to `volta`, whose answer
 * depends on the calls before it. A second test covers the mode in which closes and bytes do not
 * count.
 */
#include "quarnet/app/server/memoria.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarnet::app::server::memoria {
namespace {

TEST(FimDaRajada, UmaRajadaDeRespostasOuDeConexoesAcabaNoPrimeiroSegundoCalmo) {
  struct Volta {
    std::uint64_t respostas, encerradas;  // in this second
    bool aparar;
    std::uint64_t bytes = 0;  // of the bodies answered in this second
  };
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  // The rows sit on both sides of the limits: 50 answers or 64 closes in a second are calm, 51 or
  // 65 are not. Sums carry across calm seconds: at 7 MiB each, four give 28 MiB and no trim, the
  // fifth gives 35 MiB and one.
  const struct {
    const char* nome;
    std::vector<Volta> voltas;
  } casos[] = {
      {"a thousand answers, then a calm second", {{600, 0, false}, {400, 0, false}, {10, 0, true}, {10, 0, false}}},
      {"answers still coming", {{1000, 0, false}, {51, 0, false}, {50, 0, true}}},
      {"4,096 idle connections closed", {{0, 0, false}, {0, 4096, false}, {0, 3, true}}},
      {"connections closed little by little", {{0, 60, false}, {0, 60, false}, {0, 60, false}, {0, 60, false}, {0, 60, true}}},
      {"a trickle is no burst", {{40, 10, false}, {40, 10, false}, {40, 10, false}}},
      {"closes still coming", {{0, 300, false}, {0, 65, false}, {0, 64, true}}},
      {"a second burst after a trim", {{1000, 0, false}, {0, 0, true}, {0, 0, false}, {900, 300, false}, {0, 0, true}}},
      {"640 answers of a large settings document", {{320, 0, false, 224 * MiB}, {320, 0, false, 224 * MiB}, {0, 0, true}}},
      {"64 of them, then a calm second", {{64, 0, false, 45 * MiB}, {0, 0, true}}},
      {"large answers at a trickle add up", {{10, 0, false, 7 * MiB}, {10, 0, false, 7 * MiB}, {10, 0, false, 7 * MiB},
                                            {10, 0, false, 7 * MiB}, {10, 0, true, 7 * MiB}}},
      {"small answers are no burst by their bytes", {{900, 0, false, 31 * MiB}, {0, 0, false}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::uint64_t r = 5, e = 7, b = 9;  // the running totals need not start at zero
    FimDaRajada f(r, e, b);
    for (std::size_t i = 0; i < c.voltas.size(); ++i) {
      SCOPED_TRACE(i);
      // `volta` takes totals, not amounts per second: 600 then 400 answers arrive as 605 and 1005.
      r += c.voltas[i].respostas;
      e += c.voltas[i].encerradas;
      b += c.voltas[i].bytes;
      EXPECT_EQ(f.volta(r, e, true, b), c.voltas[i].aparar);
    }
  }
}

TEST(FimDaRajada, AReferenciaContaSoAsRespostas) {
  FimDaRajada f(0, 0);
  EXPECT_FALSE(f.volta(0, 4096, false));
  // Unchanged totals make a calm second, the moment a counted burst would be reported.
  EXPECT_FALSE(f.volta(0, 4096, false));
  EXPECT_FALSE(f.volta(900, 4096, false, std::uint64_t{448} << 20));
  EXPECT_FALSE(f.volta(900, 4096, false, std::uint64_t{448} << 20));
  EXPECT_FALSE(guardar_poucas_sessoes_tls(false));
  EXPECT_FALSE(soltar_bancos_depois_das_rajadas(false));
  EXPECT_TRUE(guardar_poucas_sessoes_tls(true));
  FimDaRajada g(0, 0);
  // With the third argument left out, closes count: 4096 arrive in this second, none in the next,
  // which reports the end.
  EXPECT_FALSE(g.volta(0, 4096));
  EXPECT_TRUE(g.volta(0, 4096));
}

}  // namespace
}  // namespace quarnet::app::server::memoria
