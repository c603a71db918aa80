/*
 * Checks the refinement step of a job through three functions called directly, with hand-built
 * survivors and no bank file. The first picks which banked strategies are worth refining, the
 * second removes a parent once a daughter exists and corrects the job's counters, and the third
 * writes the record a daughter carries about her origin. Cases are tables of literal inputs and
 * expected results, so a change of rule shows up as one named row failing.
 */
#include <algorithm>

#include "quarnet/app/jobs/jobs_fixture.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/studio/refine.hpp"

namespace jb = quarnet::app::jobs;
using quarnet::py::Json;

namespace {

// Builds a survivor from JSON text and a status word, which goes through the bank's own parser.
// Fields not set here keep their defaults.
jb::Survivor survivor(int64_t id, const char* metrics, const char* status = "APROVADO") {
  jb::Survivor s;
  s.id = id;
  s.metrics = Json::parse(metrics);
  s.status = quarnet::factory::bank::parse_strategy_status(status);
  return s;
}

}  // namespace

TEST(Refino, CandidatesByPlateauBestRatioFirst) {
  const std::vector<jb::Survivor> banked = {
      survivor(1, R"({"plato": 40.0, "plato_razao_mediana": 0.5})"),
      survivor(2, R"({"plato": 39.99, "plato_razao_mediana": 0.9})"),  // below the floor
      survivor(3, R"({"plato": 80.0})"),                               // no ratio: ranks as 0.0
      survivor(4, R"({"plato": 90.0, "plato_razao_mediana": 0.7, "origem": "refino"})"),  // a daughter
      survivor(5, R"({"plato": null, "plato_razao_mediana": 0.9})"),
      survivor(6, R"({"plato": 50.0, "plato_razao_mediana": 0.5})"),  // ties keep their order
      survivor(7, R"({"plato": 60.0, "plato_razao_mediana": 0.8})"),
      survivor(8, R"({})"),
  };
  struct Case {
    int64_t quantas;
    std::vector<int64_t> ids;
  };
  // Survivors 1, 3, 6 and 7 qualify: the floor of 40.0 is inclusive, and a null or absent plateau
  // rules out 5 and 8. Their ratios 0.5, 0.0, 0.5 and 0.8 give the order 7, 1, 6, 3. A request of
  // zero or less yields an empty list.
  const Case cases[] = {{10, {7, 1, 6, 3}}, {2, {7, 1}}, {0, {}}, {-3, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantas);
    std::vector<int64_t> got;
    for (const auto* s : jb::candidatas_a_refino(banked, c.quantas)) got.push_back(s->id);
    EXPECT_EQ(got, c.ids);
  }
  std::vector<jb::Survivor> many;
  // Thirty qualify and 25 are asked for, so only the cap can explain a result of 10.
  for (int i = 0; i < 30; ++i) many.push_back(survivor(i, R"({"plato": 50.0})"));
  EXPECT_EQ(jb::candidatas_a_refino(many, 25).size(), 10u);  // at most ten a round
}

TEST(Refino, DaughterReplacesItsParentAndTakesItsCount) {
  struct Case {
    const char* status;
    bool daughter;
    bool deleted;               // whether the bank lets the parent go
    int64_t approved, skipped;  // before: 0 approved, 2 skipped
  };
  // With a replaced parent, only the counter of its own status drops: PULADO takes skipped from 2
  // to 1, while APROVADO leaves skipped at 2 and holds approved at 0 instead of -1.
  const Case cases[] = {
      {"APROVADO", true, true, 0, 2},  // never below 0
      {"PULADO", true, true, 0, 1},
      {"APROVADO", false, true, 0, 2},
      {"PULADO", true, false, 0, 2},  // a parent the bank kept is still counted beside its daughter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.daughter << " " << c.deleted);
    jb::Job job("000000000009", 1, quarnet::platform::system_clock());
    job.n_skipped = 2;
    std::vector<int64_t> trashed;
    std::vector<jb::Survivor> filhas;
    if (c.daughter) filhas.push_back(survivor(99, "{}"));
    const bool replaced =
        jb::a_lapidada_substitui_a_mae(survivor(5, "{}", c.status), filhas, job, [&](int64_t sid) {
          trashed.push_back(sid);
          return c.deleted;
        });
    EXPECT_EQ(replaced, c.daughter && c.deleted);
    // The deletion is tried whenever there is a daughter, even if the bank then refuses it;
    // without one the callback must not run, or the parent would be lost with nothing in its
    // place.
    EXPECT_EQ(trashed, c.daughter ? std::vector<int64_t>{5} : std::vector<int64_t>{});
    EXPECT_EQ(job.n_approved, c.approved);
    EXPECT_EQ(job.n_skipped, c.skipped);
  }
}

TEST(Refino, TheDaughtersRecord) {
  namespace st = quarnet::factory::studio;
  const auto passo = [](int64_t i, const char* eixo) { return st::Passo{i, eixo, "r", 60.0, 61.0, 1.0, 2.0}; };
  struct Case {
    const char* name;
    std::vector<st::Passo> caminho;
    std::optional<quarnet::factory::bank::StrategyRow> pai_row;
    Json meta;
  };
  // The rule is taken as Json, not as a string, so that a row can also hold null or a number.
  const auto pai = [](Json regra) {
    quarnet::factory::bank::StrategyRow s;
    s.id = 7;
    s.rule = std::move(regra);
    return s;
  };
  // Every step counts, but an axis is listed once, where it first appears: stop, nivel, stop gives
  // 3 steps and "stop,nivel". The parent's rule becomes an empty string when the row is absent or
  // its rule is not text.
  const Case cases[] = {
      {"three steps, one axis twice",
       {passo(1, "stop"), passo(2, "nivel"), passo(3, "stop")},
       pai("RSI(14) > 30"),
       Json::parse(R"({"origem": "refino", "origem_pai": 7, "origem_regra": "RSI(14) > 30", "refino_passos": 3,
                      "refino_eixos": "stop,nivel", "refino_parou_por": "P"})")},
      {"the parent's row is gone",
       {passo(1, "alvo")},
       std::nullopt,
       Json::parse(R"({"origem": "refino", "origem_pai": 7, "origem_regra": "", "refino_passos": 1,
                      "refino_eixos": "alvo", "refino_parou_por": "P"})")},
      {"an empty rule, no step",
       {},
       pai(nullptr),
       Json::parse(R"({"origem": "refino", "origem_pai": 7, "origem_regra": "", "refino_passos": 0,
                      "refino_eixos": "", "refino_parou_por": "P"})")},
      {"a rule stored as a number",
       {passo(1, "stop")},
       pai(5),
       Json::parse(R"({"origem": "refino", "origem_pai": 7, "origem_regra": "", "refino_passos": 1,
                      "refino_eixos": "stop", "refino_parou_por": "P"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both genome pointers are null, so the expected records have no origem_genoma key.
    const st::Refinamento r{nullptr, nullptr, c.caminho, st::Superficie{}, "P", Json::object()};
    const Json meta = quarnet::factory::mining::meta_do_refino(r, 7, c.pai_row);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(meta.dump(), c.meta.dump());
    // No key of the record is a measurement: a re-measure carries every one over.
    const auto& levadas = quarnet::factory::medidas::NAO_E_MEDIDA;
    for (const auto& [k, v] : meta.items())
      EXPECT_NE(std::find(levadas.begin(), levadas.end(), k), levadas.end()) << k;
  }
  // The parent's genome comes with the record when the climb has it: its rule is told again in
  // the reader's language, where the stored rule is Portuguese.
  namespace gn = quarnet::factory::genome;
  const auto semente = gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}), "LT", gn::make_num(30)),
                                       "long", 1.5, 2.0, 20);
  const st::Refinamento r{semente, semente, {passo(1, "nivel")}, st::Superficie{}, "P", Json::object()};
  // No parent row is passed, so the genome in the record can only come from the climb itself.
  const Json meta = quarnet::factory::mining::meta_do_refino(r, 7, std::nullopt);
  EXPECT_EQ(meta["origem_genoma"].dump(), gn::to_dict(*semente).dump());
}
