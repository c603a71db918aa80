// The refinement's climb driven by made-up surfaces, and one real refinement.
#include "quarnet/factory/studio/refine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/studio/onda.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::studio {
namespace {

namespace g = genome;
namespace bt = backtest;
using py::Json;

// Stands for "no plateau" in the tables; the fake surface turns it into a JSON null.
constexpr double kNulo = std::numeric_limits<double>::quiet_NaN();

using teste::onda;

// A made-up world: genome k is the centre of surface k. A neighbour's point in another surface
// carries its own listed net R, which need not equal the centre of its own surface.
struct Viz {
  // The surface this point leads to, as an index into Mundo's genomes.
  int g;
  // Ranks the neighbour among the candidates. The step is then judged on the net of surface g's
  // own centre.
  double net;
  // Zero rules the neighbour out as a candidate, however high its net is.
  int64_t trades;
};
// One surface as the fake exploration returns it: the centre's net R, its plateau or the reason
// for having none, and the neighbours in list order, which settles ties.
struct No {
  int centro;
  double net;
  double plato;  // NaN: no plateau
  const char* motivo;
  std::vector<Viz> viz;
};
// One accepted step to genome g. Both net values are those of surface centres, not the net listed
// for the neighbour that led there.
struct PassoEsperado {
  int g;
  double plato_antes, plato_depois, net_antes, net_depois;
};

// Replaces both measurements with table lookups and records each call, so a test can check which
// genomes were explored, in what order, and which one got the verdict. It also checks that the
// climb hands over the right cache and passes axes, steps and stop band on unchanged.
class Mundo {
 public:
  // The caches are built from a view of dado_, so dado_ has to stay declared before them: members
  // are initialised in declaration order. The bars serve only to build the caches, since the fake
  // measurements never read them.
  explicit Mundo(const std::vector<No>& nos)
      : dado_(onda(40)), cache_is_(dado_.view()), cache_oos_(dado_.view()) {
    // Ten genomes that differ in one number, 1.0 + k. A table can therefore use indices 0 to 9,
    // and index 0 is the seed.
    for (int k = 0; k < 10; ++k)
      genomas_.push_back(g::make_genome(
          g::make_compare(g::make_indicator("RSI", {14}), "GT", g::make_num(30)), "long", 1.0 + k, 2.0, 20));
    for (const auto& n : nos) nos_[n.centro] = n;
  }

  // The lambdas capture this, so the returned Medicoes must not outlive the Mundo it came from.
  Medicoes medicoes() {
    Medicoes m;
    m.explorar = [this](const g::GenomePtr& gp, indicators::IndicatorCache& cache, const bt::ExecConfig&,
                        const std::vector<std::string>& axes, int steps, const std::vector<double>& faixa) {
      // Compares addresses: exploring has to use the in-sample cache itself. The verdict lambda
      // makes the matching check for the out-of-sample one.
      EXPECT_EQ(&cache, &cache_is_);
      EXPECT_EQ(axes, std::vector<std::string>{"stop"});
      EXPECT_EQ(steps, 3);
      EXPECT_EQ(faixa, (std::vector<double>{0.5, 4.0}));
      const int k = indice(gp);
      // Recorded before the lookup, so the list also holds candidates that are refused later.
      explorados.push_back(k);
      // Throws std::out_of_range when the climb explores a surface the case does not list. In
      // "four accepted steps" surface 5 is left out, so the ceiling has to stop the climb before
      // exploring it.
      const No& n = nos_.at(k);
      Superficie s{ponto(k, "semente", n.net, 5), {}, Json::object()};
      for (const auto& v : n.viz) s.pontos.push_back(ponto(v.g, "e" + std::to_string(v.g), v.net, v.trades));
      // These four entries are the same for every surface; a case steers the climb through plato
      // and motivo alone.
      s.plato["vizinhos_medidos"] = 1;
      s.plato["vizinhos_sem_trade"] = 0;
      s.plato["pct_viz_lucrativos"] = nullptr;
      s.plato["razao_mediana"] = nullptr;
      s.plato["plato"] = std::isnan(n.plato) ? Json(nullptr) : Json(n.plato);
      s.plato["motivo"] = n.motivo;
      return s;
    };
    m.ponto = [this](const std::string& eixo, const std::string& rotulo, const g::GenomePtr& gp,
                     indicators::IndicatorCache& cache, const bt::ExecConfig&) {
      EXPECT_EQ(eixo, "final");
      EXPECT_EQ(rotulo, "veredito OOS");
      EXPECT_EQ(&cache, &cache_oos_);
      const int k = indice(gp);
      verditos.push_back(k);
      // The net and the trade count both carry k, so the verdict shows which genome was measured:
      // genome 4 gives net 104 and 4 trades.
      return Ponto{eixo, rotulo, 100.0 + k, 0.0, k, 1.25, gp};
    };
    return m;
  }

  Refinamento refinar_com(int max_iteracoes, double ganho = GANHO_MINIMO_NET) {
    return refinar_com(max_iteracoes, ganho, medicoes());
  }
  // Takes the measurements from outside, for a test that wraps one of them.
  Refinamento refinar_com(int max_iteracoes, double ganho, const Medicoes& medir) {
    return refinar(genomas_[0], cache_is_, cache_oos_, bt::ExecConfig{}, {"stop"}, 3, max_iteracoes,
                   QUEDA_MAXIMA, ganho, {0.5, 4.0}, medir);
  }

  const g::GenomePtr& genoma(int k) const { return genomas_[static_cast<std::size_t>(k)]; }
  // Genomes explored, in call order: the seed first, then each candidate tried.
  std::vector<int> explorados;
  // Genomes measured out of sample; a finished climb leaves exactly one entry.
  std::vector<int> verditos;

 private:
  // The centre gets "semente" as axis and label, neighbour k gets "e<k>" and "r<k>". A step's axis
  // and label thus tell which neighbour was taken.
  Ponto ponto(int k, const std::string& eixo, double net, int64_t trades) const {
    return Ponto{
        eixo, eixo == "semente" ? "semente" : "r" + std::to_string(k), net, net * 10, trades, 1.0, genoma(k)};
  }
  // Finds the surface by comparing the GenomePtr itself, not the genome's content, so the climb
  // must pass on the pointer it received from the surface. An unknown one fails the test and gives
  // -1.
  int indice(const g::GenomePtr& gp) const {
    for (std::size_t k = 0; k < genomas_.size(); ++k)
      if (genomas_[k] == gp) return static_cast<int>(k);
    ADD_FAILURE() << "a genome of no surface";
    return -1;
  }

  data::Ohlcv dado_;
  indicators::IndicatorCache cache_is_;
  indicators::IndicatorCache cache_oos_;
  std::vector<g::GenomePtr> genomas_;
  std::map<int, No> nos_;
};

// Each case fixes the stop reason, the accepted steps, the genome reached and the exploration
// order. A refused candidate appears among the explored surfaces but not in the path, and the
// result stays on the last accepted genome.
TEST(Refinar, TheClimbOnMadeUpSurfaces) {
  struct Caso {
    const char* nome;
    std::vector<No> mundo;
    int max_iteracoes;
    double ganho;
    const char* parou_por;
    std::vector<PassoEsperado> caminho;
    int final;
    std::vector<int> explorados;
  };
  const double g10 = GANHO_MINIMO_NET;
  // A seed plateau of 60 sets the floor at 55, and the floor does not move: after a step up to 70,
  // a plateau of 56 is accepted and 54.9 refused. The default gain is 10 per cent, so from net 2.0
  // a candidate needs 2.2; 2.19 fails although the message rounds it to 2.2. Reaching either limit
  // exactly is enough. With a gain of 0.285 the need is 2.57, so 2.5 fails and the message shows
  // 28.
  const Caso casos[] = {
      {"seed without trades",
       {{0, 0.0, kNulo, "sem_trade", {{1, 3.0, 4}}}},
       4,
       g10,
       R"({"k": "motivo.refino.semente_sem_chao.sem_trade", "v": {}})",
       {},
       0,
       {0}},
      {"seed without profit",
       {{0, -1.0, kNulo, "sem_lucro", {{1, 3.0, 4}}}},
       4,
       g10,
       R"({"k": "motivo.refino.semente_sem_chao.sem_lucro", "v": {}})",
       {},
       0,
       {0}},
      {"seed without traded neighbours",
       {{0, 2.0, kNulo, "sem_vizinho", {{1, 0.0, 0}}}},
       4,
       g10,
       R"({"k": "motivo.refino.semente_sem_chao.sem_vizinho", "v": {}})",
       {},
       0,
       {0}},
      {"seed without a plateau nor a reason",
       {{0, 2.0, kNulo, "", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.semente_sem_chao.erro", "v": {}})",
       {},
       0,
       {0}},
      {"no traded neighbour",
       {{0, 2.0, 60.0, "", {{1, 0.0, 0}, {2, 0.0, 0}}}},
       4,
       g10,
       R"({"k": "motivo.refino.sem_candidato", "v": {}})",
       {},
       0,
       {0}},
      {"the best candidate loses money",
       {{0, 2.0, 60.0, "", {{1, -0.5, 3}, {2, -1.0, 3}}}, {1, -0.5, kNulo, "sem_lucro", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.candidato_sem_chao.sem_lucro", "v": {}})",
       {},
       0,
       {0, 1}},
      {"the candidate's surface gives no reason",
       {{0, 2.0, 60.0, "", {{1, 5.0, 3}}}, {1, 5.0, kNulo, "", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.candidato_sem_chao.erro", "v": {}})",
       {},
       0,
       {0, 1}},
      {"the candidate's plateau under the floor",
       {{0, 2.0, 60.0, "", {{1, 5.0, 3}}}, {1, 5.0, 54.94, "", {{0, 2.0, 5}}}},
       4,
       g10,
       R"({"k": "motivo.refino.pico_sem_chao", "v": {"antes": 60.0, "depois": 54.9, "piso": 55.0}})",
       {},
       0,
       {0, 1}},
      {"the candidate does not pay enough",
       {{0, 2.0, 60.0, "", {{1, 9.0, 3}}}, {1, 2.19, 80.0, "", {{0, 2.0, 5}}}},
       4,
       g10,
       R"({"k": "motivo.refino.nao_paga", "v": {"antes": 2.0, "depois": 2.2, "exigido": 10}})",
       {},
       0,
       {0, 1}},
      {"the required gain in whole per cent",
       {{0, 2.0, 60.0, "", {{1, 9.0, 3}}}, {1, 2.5, 80.0, "", {}}},
       4,
       0.285,
       R"({"k": "motivo.refino.nao_paga", "v": {"antes": 2.0, "depois": 2.5, "exigido": 28}})",
       {},
       0,
       {0, 1}},
      {"no iteration allowed",
       {{0, 2.0, 60.0, "", {{1, 9.0, 3}}}},
       0,
       g10,
       R"({"k": "motivo.refino.teto_iteracoes", "v": {"teto": 0}})",
       {},
       0,
       {0}},
      {"four accepted steps",
       {{0, 1.0, 60.0, "", {{1, 2.0, 3}}},
        {1, 2.0, 61.0, "", {{2, 3.0, 3}, {0, 1.0, 5}}},
        {2, 3.0, 62.0, "", {{3, 4.0, 3}}},
        {3, 4.0, 63.0, "", {{4, 5.0, 3}}},
        {4, 5.0, 64.0, "", {{5, 6.0, 3}}}},
       4,
       g10,
       R"({"k": "motivo.refino.teto_iteracoes", "v": {"teto": 4}})",
       {{1, 60.0, 61.0, 1.0, 2.0},
        {2, 61.0, 62.0, 2.0, 3.0},
        {3, 62.0, 63.0, 3.0, 4.0},
        {4, 63.0, 64.0, 4.0, 5.0}},
       4,
       {0, 1, 2, 3, 4}},
      {"a tie on net R tries the first only",
       {{0, 2.0, 60.0, "", {{1, 1.0, 3}, {2, 7.0, 3}, {3, 7.0, 3}}}, {2, 2.1, 70.0, "", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.nao_paga", "v": {"antes": 2.0, "depois": 2.1, "exigido": 10}})",
       {},
       0,
       {0, 2}},
      {"the candidate's net R at its own centre decides",
       {{0, 2.0, 60.0, "", {{1, 1.0, 3}}}, {1, 3.0, 60.0, "", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.sem_candidato", "v": {}})",
       {{1, 60.0, 60.0, 2.0, 3.0}},
       1,
       {0, 1}},
      {"a plateau on the floor and a gain on the threshold",
       {{0, 2.0, 60.0, "", {{1, 1.0, 3}}}, {1, 2.0 * (1 + 0.1), 55.0, "", {{2, 0.0, 0}}}},
       4,
       g10,
       R"({"k": "motivo.refino.sem_candidato", "v": {}})",
       {{1, 60.0, 55.0, 2.0, 2.0 * (1 + 0.1)}},
       1,
       {0, 1}},
      {"the floor stays after a step up: 56 accepted",
       {{0, 2.0, 60.0, "", {{1, 1.0, 3}}}, {1, 3.0, 70.0, "", {{2, 1.0, 3}}}, {2, 4.0, 56.0, "", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.sem_candidato", "v": {}})",
       {{1, 60.0, 70.0, 2.0, 3.0}, {2, 70.0, 56.0, 3.0, 4.0}},
       2,
       {0, 1, 2}},
      {"the floor stays after a step up: 54.9 refused",
       {{0, 2.0, 60.0, "", {{1, 1.0, 3}}}, {1, 3.0, 70.0, "", {{2, 1.0, 3}}}, {2, 4.0, 54.9, "", {}}},
       4,
       g10,
       R"({"k": "motivo.refino.pico_sem_chao", "v": {"antes": 70.0, "depois": 54.9, "piso": 55.0}})",
       {{1, 60.0, 70.0, 2.0, 3.0}},
       1,
       {0, 1, 2}},
      {"no candidate after a step",
       {{0, 2.0, 60.0, "", {{1, 1.0, 3}}}, {1, 3.0, 62.0, "", {{2, 8.0, 0}}}},
       4,
       g10,
       R"({"k": "motivo.refino.sem_candidato", "v": {}})",
       {{1, 60.0, 62.0, 2.0, 3.0}},
       1,
       {0, 1}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Mundo m(c.mundo);
    const Refinamento r = m.refinar_com(c.max_iteracoes, c.ganho);
    // Compared as text, so key order, spacing and the rounding of the numbers count too.
    EXPECT_EQ(r.parou_por, c.parou_por);
    EXPECT_EQ(m.explorados, c.explorados);
    EXPECT_EQ(r.semente, m.genoma(0));
    EXPECT_EQ(r.final, m.genoma(c.final));
    // The returned surface has to be the one around the genome reached, not that of a candidate
    // refused last.
    EXPECT_EQ(r.superficie_final.semente.genome, m.genoma(c.final));
    // Asserted because the loop below indexes both lists.
    ASSERT_EQ(r.caminho.size(), c.caminho.size());
    for (std::size_t i = 0; i < c.caminho.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Passo& p = r.caminho[i];
      const PassoEsperado& e = c.caminho[i];
      EXPECT_EQ(p.iteracao, static_cast<int64_t>(i + 1));
      // Axis and label come from the neighbour's point on the previous surface; the centre of the
      // new surface would say "semente" for both.
      EXPECT_EQ(p.eixo, "e" + std::to_string(e.g));
      EXPECT_EQ(p.rotulo, "r" + std::to_string(e.g));
      EXPECT_EQ(p.plato_antes, e.plato_antes);
      EXPECT_EQ(p.plato_depois, e.plato_depois);
      EXPECT_EQ(p.net_r_antes, e.net_antes);
      EXPECT_EQ(p.net_r_depois, e.net_depois);
    }
    // One verdict, out of sample, for the strategy reached, on every path.
    EXPECT_EQ(m.verditos, std::vector<int>{c.final});
    // 100 + final, final and 1.25 are the values the fake verdict returns, so this shows the
    // result is passed on without change.
    EXPECT_EQ(r.veredito_oos.dump(),
              Json({{"net_r", 100.0 + c.final}, {"trades", c.final}, {"pf", 1.25}}).dump());
  }
}

// The seed explores normally and its only candidate throws. The exception has to leave refinar,
// not turn into a stop reason, and no out-of-sample verdict may be taken on the way.
TEST(Refinar, AMeasurementErrorReachesTheCaller) {
  Mundo m({{0, 2.0, 60.0, "", {{1, 5.0, 3}}}});
  auto medir = m.medicoes();
  // A copy taken before the member is replaced; calling medir.explorar from inside the wrapper
  // would call the wrapper again.
  const auto explorar = medir.explorar;
  medir.explorar = [&](const g::GenomePtr& gp, auto& cache, const auto& cfg, const auto& axes, int steps,
                       const auto& faixa) {
    if (gp == m.genoma(1)) throw std::runtime_error("engine refused");
    return explorar(gp, cache, cfg, axes, steps, faixa);
  };
  EXPECT_THROW(m.refinar_com(MAX_ITERACOES, GANHO_MINIMO_NET, medir), std::runtime_error);
  EXPECT_TRUE(m.verditos.empty());
}

// A real climb on the sample: the same inputs give the same result twice.
TEST(Refinar, ARealRefinementOnTheSampleIsRepeatable) {
  const data::Ohlcv amostra = data::read_ohlcv(quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv"));
  // The first 70 per cent of the bars, by integer division, is in-sample. The rest starts at the
  // same index, so the two slices share no bar and leave none out.
  const std::size_t corte = amostra.size() * 7 / 10;
  const data::OhlcvView is = amostra.view().slice(0, corte);
  const data::OhlcvView oos = amostra.view().slice(corte, amostra.size());
  const bt::ExecConfig cfg({.spread_points = 10.0, .tick_size = 0.00001, .point_value = 1.0});
  const auto seed = g::make_genome(g::make_compare(g::make_indicator("RSI", {14}), "LT", g::make_num(30)),
                                   "short", 1.5, 2.0, 24);
  const auto uma_vez = [&] {
    // Fresh caches for each run, so the second cannot lean on values the first one computed.
    indicators::IndicatorCache cache_is(is), cache_oos(oos);
    return refinar(seed, cache_is, cache_oos, cfg);
  };
  const Refinamento a = uma_vez();
  const Refinamento b = uma_vez();
  ASSERT_EQ(a.caminho.size(), 2u);  // the sample climbs twice, then the best candidate pays too little
  EXPECT_EQ(a.parou_por, b.parou_por);
  // rfind with position 0 tests for a prefix. The numbers after the key depend on the sample and
  // are left to the comparison of the two runs.
  EXPECT_EQ(a.parou_por.rfind(R"({"k": "motivo.refino.nao_paga")", 0), 0u) << a.parou_por;
  EXPECT_EQ(g::struct_hash(*a.final), g::struct_hash(*b.final));
  // Guards against a climb that is repeatable only because it never left the seed.
  EXPECT_NE(g::struct_hash(*a.final), g::struct_hash(*seed));
  EXPECT_EQ(a.veredito_oos.dump(), b.veredito_oos.dump());
  ASSERT_EQ(a.caminho.size(), b.caminho.size());
  for (std::size_t i = 0; i < a.caminho.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.caminho[i].eixo, b.caminho[i].eixo);
    EXPECT_EQ(a.caminho[i].rotulo, b.caminho[i].rotulo);
    EXPECT_EQ(a.caminho[i].plato_depois, b.caminho[i].plato_depois);
    EXPECT_EQ(a.caminho[i].net_r_depois, b.caminho[i].net_r_depois);
  }
  EXPECT_EQ(a.superficie_final.plato.dump(), b.superficie_final.plato.dump());
  // The verdict is one point of the strategy reached, measured out of sample.
  indicators::IndicatorCache cache_oos(oos);
  // Measured again with a cache the refinement never saw, and with the axis and label the climb is
  // expected to use for its verdict.
  const Ponto p = ponto("final", "veredito OOS", a.final, cache_oos, cfg);
  EXPECT_EQ(a.veredito_oos.dump(), Json({{"net_r", p.net_r}, {"trades", p.trades}, {"pf", p.pf}}).dump());
}

// Every reason the climb can give has its text in both languages, with the values it carries.
TEST(Refinar, EveryReasonHasItsTexts) {
  // Each key comes with the placeholders its text must contain. A placeholder missing from a
  // translation would drop that number from the message.
  std::vector<std::pair<std::string, std::vector<std::string>>> chaves = {
      {"motivo.refino.sem_candidato", {}},
      {"motivo.refino.pico_sem_chao", {"{antes}", "{depois}", "{piso}"}},
      {"motivo.refino.nao_paga", {"{antes}", "{depois}", "{exigido}"}},
      {"motivo.refino.teto_iteracoes", {"{teto}"}},
  };
  // Adds two places times four reasons, eight keys. "erro" is the reason given when a surface has
  // neither a plateau nor a motivo.
  for (const char* onde : {"semente_sem_chao.", "candidato_sem_chao."})
    for (const char* motivo : {"sem_trade", "sem_lucro", "sem_vizinho", "erro"})
      chaves.push_back({std::string("motivo.refino.") + onde + motivo, {}});
  for (const char* lingua : {"pt", "en"}) {
    const Json cat = Json::parse(quarnet::testing::read_text(quarnet::testing::source_dir() / "data" /
                                                             "i18n" / (std::string(lingua) + ".json")));
    for (const auto& [chave, valores] : chaves) {
      SCOPED_TRACE(std::string(lingua) + " " + chave);
      // Ends the test at the first missing key, before cat[chave] reads an entry that is not
      // there.
      ASSERT_TRUE(cat.contains(chave));
      const auto texto = cat[chave].get<std::string>();
      EXPECT_FALSE(texto.empty());
      for (const auto& v : valores) EXPECT_NE(texto.find(v), std::string::npos) << v;
    }
  }
}

}  // namespace
}  // namespace quarnet::factory::studio
