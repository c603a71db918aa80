// The search space's size and the combination generator's two modes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quarnet/factory/combinador/busca.hpp"
#include "quarnet/factory/combinador/teto.hpp"

namespace quarnet::factory::combinador {
namespace {

// The size is the sum of the binomial coefficients for each group size from kmin to kmax. For 5
// members and sizes 2 to 3 that is 10 + 10 = 20.
TEST(EspacoDeBusca, WorkedExamples) {
  struct Caso {
    int64_t n, kmin, kmax;
    uint64_t esperado;
  };
  // Bounds are clipped to what exists: sizes 0 to 99 of 10 members give 1023, which is 2^10 less
  // the empty combination. A reversed range, a kmin above n and a negative n all give 0. The last
  // row is 2^64 - 1, the largest count the unsigned exact field can hold.
  const Caso casos[] = {{5, 2, 3, 20},         {30, 2, 5, 174406}, {60, 2, 5, 5985137}, {10, 0, 99, 1023},
                        {0, 1, 3, 0},          {5, 4, 3, 0},       {5, 6, 9, 0},        {-3, 1, 2, 0},
                        {1, 1, 1, 1},          {64, 1, 64, 18446744073709551615ull}};
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.kmin) + " " + std::to_string(c.kmax));
    const Contagem e = espaco_de_busca(c.n, c.kmin, c.kmax);
    // Must stop the test here, because reading an empty optional on the next line is undefined
    // behaviour.
    ASSERT_TRUE(e.exato.has_value());
    EXPECT_EQ(*e.exato, c.esperado);
  }
}

TEST(EspacoDeBusca, BeyondSixtyFourBitsIsAFloatAboveEveryBound) {
  // 500 members, sizes 2 to 10: about 2.5e20.
  const Contagem e = espaco_de_busca(500, 2, 10);
  EXPECT_FALSE(e.exato.has_value());
  EXPECT_NEAR(e.aproximado / 2.5e20, 1.0, 0.05);
  // With no exact count to compare, the answer must still be no, even for the largest bound that
  // can be asked.
  EXPECT_FALSE(e.ate(std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(e.json().is_number_float());
  // 2^64 - 1 still fits in 64 bits but not in a JSON integer of int64.
  EXPECT_TRUE(espaco_de_busca(64, 1, 64).json().is_number_float());
  EXPECT_EQ(espaco_de_busca(60, 2, 5).json(), py::Json(5985137));
  // The comparison with the exhaustive bound is exact at the edge.
  EXPECT_TRUE(espaco_de_busca(30, 2, 5).ate(174406));
  // 174406 is 435 + 4060 + 27405 + 142506, so a bound one lower must refuse. This edge decides
  // between walking the whole space and drawing from it.
  EXPECT_FALSE(espaco_de_busca(30, 2, 5).ate(174405));
}

// Pulls until the generator returns null or the cap is reached. The cap keeps a generator that
// does not end from hanging the test; a result exactly as long as the cap therefore does not prove
// that the sequence ended. Each combination is copied out of the returned pointer before the next
// pull.
std::vector<Combo> tudo(GeradorDeCombos& g, std::size_t teto = 10000000) {
  std::vector<Combo> out;
  while (out.size() < teto) {
    const Combo* c = g.proximo();
    if (!c) break;
    out.push_back(*c);
  }
  return out;
}

// Strictly rising indices also rule out a member used twice. The function returns void because the
// ASSERT macros leave with a bare return, and they leave only this helper, not the calling test.
void valida(const Combo& c, int64_t n, int64_t kmin, int64_t kmax) {
  ASSERT_GE(static_cast<int64_t>(c.size()), kmin);
  ASSERT_LE(static_cast<int64_t>(c.size()), kmax);
  for (std::size_t i = 0; i < c.size(); ++i) {
    ASSERT_GE(c[i], 0);
    ASSERT_LT(c[i], n);
    if (i) {
      ASSERT_LT(c[i - 1], c[i]);
    }
  }
}

TEST(GerarCombos, ExhaustiveAtTheBoundHandsOutEveryCombinationOnceSizesMixed) {
  EstatisticasDaBusca st;
  // Stale values are planted so that the checks below can tell a reset from a structure that was
  // zero to begin with.
  st.modo = "velho";
  st.repetidos_pos_teto = 7;
  GeradorDeCombos g(30, 2, 5, 11, {}, &st);
  EXPECT_EQ(st.modo, "velho");  // nothing happens before the first pull
  const auto todos = tudo(g);
  EXPECT_EQ(todos.size(), 174406u);
  // The set drops duplicates, so equal sizes for list and set mean that no combination came twice.
  // With the count equal to the whole space, none is missing either.
  std::set<Combo> distintos(todos.begin(), todos.end());
  EXPECT_EQ(distintos.size(), 174406u);
  for (const auto& c : todos) valida(c, 30, 2, 5);
  EXPECT_EQ(st.modo, "exaustivo");
  EXPECT_EQ(st.tentativas, 174406);
  EXPECT_EQ(st.emitidos, 174406);
  EXPECT_EQ(st.repetidos_pos_teto, 0);
  EXPECT_FALSE(st.esgotou_tentativas);
  // Shuffled: the first hundred are not all of the smallest size.
  std::set<std::size_t> tamanhos;
  // There are 435 pairs, so an unshuffled walk by size would fill the first hundred with pairs
  // alone.
  for (std::size_t i = 0; i < 100; ++i) tamanhos.insert(todos[i].size());
  EXPECT_GT(tamanhos.size(), 1u);
  EXPECT_EQ(g.proximo(), nullptr);
}

// Covers the draws that replace the full walk when the space is larger than exaustivo_max. The
// third option limits the number of draws: 0 means no limit and a negative value ends before the
// first one.
TEST(GerarCombos, RandomModeCases) {
  struct Caso {
    const char* nome;
    int64_t n, kmin, kmax;
    OpcoesDaBusca op;
    std::size_t puxadas;  // at most this many pulls
    // The first is an upper bound on what is handed out; the second is an exact count of draws,
    // with -1 for not checked, since without a limit the count depends on the seed.
    int64_t emitidos_max, tentativas;
    bool esgotou;
    int64_t repetidos;  // -1: not checked
  };
  const Caso casos[] = {
      {"60 members, 1000 draws", 60, 2, 5, {200000, 2000000, 1000}, 5000, 1000, 1000, true, 0},
      {"negative limit ends before the first draw", 60, 2, 5, {200000, 2000000, -1}, 10, 0, 0, true, 0},
      {"exaustivo_max 0 sends a small space to the draws", 5, 2, 2, {0, 2000000, 50}, 100, 10, 50, true, 0},
      {"without a limit, ends once every combination was handed out", 5, 2, 3, {0, 2000000, 0}, 100000, 20, -1,
       false, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EstatisticasDaBusca st;
    GeradorDeCombos g(c.n, c.kmin, c.kmax, 3, c.op, &st);
    const auto todos = tudo(g, c.puxadas);
    // Stopping at the cap would hide a sequence that never ends, so the length has to stay below
    // it.
    EXPECT_LT(todos.size(), c.puxadas) << "the sequence must end on its own";
    EXPECT_EQ(st.modo, "sorteio");
    EXPECT_LE(st.emitidos, c.emitidos_max);
    EXPECT_EQ(static_cast<int64_t>(todos.size()), st.emitidos);
    if (c.tentativas >= 0) {
      EXPECT_EQ(st.tentativas, c.tentativas);
    }
    EXPECT_EQ(st.esgotou_tentativas, c.esgotou);
    if (c.repetidos >= 0) {
      EXPECT_EQ(st.repetidos_pos_teto, c.repetidos);
    }
    std::set<Combo> distintos(todos.begin(), todos.end());
    EXPECT_EQ(distintos.size(), todos.size()) << "no repeat while the memory is not frozen";
    for (const auto& combo : todos) valida(combo, c.n, c.kmin, c.kmax);
  }
}

// With room for nothing, the memory freezes after the first combination is stored. That one is
// refused from then on, while the other five are handed out whenever they are drawn.
TEST(GerarCombos, WithVistosMaxZeroOnlyTheFirstIsBlocked) {
  EstatisticasDaBusca st;
  GeradorDeCombos g(4, 2, 2, 5, {0, 0, 400}, &st);  // 6 combinations, drawn
  const auto todos = tudo(g);
  ASSERT_FALSE(todos.empty());
  EXPECT_EQ(st.emitidos, static_cast<int64_t>(todos.size()));
  EXPECT_EQ(st.repetidos_pos_teto, st.emitidos - 1);
  for (std::size_t i = 1; i < todos.size(); ++i) EXPECT_NE(todos[i], todos[0]);
  // The other five come back again and again.
  std::set<Combo> distintos(todos.begin(), todos.end());
  EXPECT_EQ(distintos.size(), 6u);
  EXPECT_GT(todos.size(), 6u);
  // As the emitted count equals the list length, this holds only if exactly 400 draws were made.
  // The difference is the draws that hit the blocked first combination.
  EXPECT_EQ(st.tentativas - st.emitidos, 400 - static_cast<int64_t>(todos.size()));
}

TEST(GerarCombos, EmptySpaceEndsAtOnceWithCountersReset) {
  struct Caso {
    int64_t n, kmin, kmax;
  };
  for (const Caso c : {Caso{0, 1, 3}, Caso{5, 6, 9}, Caso{5, 4, 3}}) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.kmin) + " " + std::to_string(c.kmax));
    // Filled with leftovers, so the first pull has to clear it. The mode ends up empty because
    // with nothing to search neither mode is chosen.
    EstatisticasDaBusca st{"x", 4, 4, 4, true};
    GeradorDeCombos g(c.n, c.kmin, c.kmax, 0, {}, &st);
    EXPECT_EQ(g.proximo(), nullptr);
    EXPECT_EQ(st.modo, "");
    EXPECT_EQ(st.emitidos + st.tentativas + st.repetidos_pos_teto, 0);
    EXPECT_FALSE(st.esgotou_tentativas);
  }
}

TEST(GerarCombos, SameSeedSameSequenceOtherSeedOtherOrder) {
  // Runs both modes: 12 members in sizes 2 to 4 make 66 + 220 + 495 = 781 combinations, walked in
  // full by default, and the second options force draws.
  for (const OpcoesDaBusca op : {OpcoesDaBusca{}, OpcoesDaBusca{0, 2000000, 300}}) {
    SCOPED_TRACE(op.exaustivo_max);
    GeradorDeCombos a(12, 2, 4, 42, op), b(12, 2, 4, 42, op), c(12, 2, 4, 43, op);
    const auto ta = tudo(a, 300), tb = tudo(b, 300), tc = tudo(c, 300);
    EXPECT_EQ(ta, tb);
    EXPECT_NE(ta, tc);
  }
}

TEST(GerarCombos, MemoryOfManyMembersFallsBackBeyondPackedKeys) {
  // 300 members need 9 bits a position: 20 of them no longer pack into 128 bits.
  EstatisticasDaBusca st;
  GeradorDeCombos g(300, 20, 20, 1, {200000, 2000000, 500}, &st);
  const auto todos = tudo(g);
  EXPECT_EQ(todos.size(), 500u);
  // Each combination handed out must also have been remembered, whatever form of key the memory
  // uses.
  EXPECT_EQ(g.test_memoria(), 500u);
  for (const auto& c : todos) valida(c, 300, 20, 20);
}

// A full list gives up its lowest entry only to a strictly higher score; a tie is turned away, so
// kept entries are not swapped for equal ones.
TEST(DecidirTeto, Cases) {
  using T = DecisaoDoTeto::Tipo;
  struct Caso {
    const char* nome;
    std::vector<double> guardados;
    int64_t teto;
    double retdd;
    T tipo;
    std::size_t pior;
  };
  const Caso casos[] = {
      {"empty list", {}, 1, -5.0, T::Entra, 0},
      {"room left", {0.5, 0.2}, 3, 0.0, T::Entra, 0},
      {"cap of 1, an equal retdd is turned away", {0.5}, 1, 0.5, T::Recusado, 0},
      {"cap of 1, a higher one displaces the first", {0.5}, 1, 0.7, T::Desloca, 0},
      {"two equal lowest: the earlier kept goes first", {0.9, 0.1, 0.4, 0.1}, 4, 0.2, T::Desloca, 1},
      {"below the worst", {0.9, 0.1, 0.4}, 3, 0.05, T::Recusado, 1},
      {"a cap below 1 counts as 1", {0.3}, 0, 0.3, T::Recusado, 0},
      {"a never-falling combination scores 0.0 and ranks last", {0.0, 0.0}, 2, 0.0, T::Recusado, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<Guardado> g;
    for (double r : c.guardados) g.push_back({static_cast<int64_t>(g.size() + 1), r, {}});
    const DecisaoDoTeto d = decidir_teto(g, c.teto, c.retdd);
    EXPECT_EQ(d.tipo, c.tipo);
    // The index of the worst entry has meaning only when the list was full, so it is not checked
    // while there is room.
    if (d.tipo != T::Entra) {
      EXPECT_EQ(d.pior, c.pior);
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::combinador
