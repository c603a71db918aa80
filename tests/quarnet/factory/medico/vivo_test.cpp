/*
 * Checks the live diagnosis of a running search: the phrase and state chosen from first-tier
 * counts, the estimate of time left, the duration wording and the JSON record. The fixture loads
 * short catalogue texts before each of its tests, so a phrase shows both the branch taken and the
 * numbers passed in. The record test builds its verdicts by hand and needs no catalogue.
 */
#include "quarnet/factory/medico/vivo.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/system.hpp"
#include "quarnet/i18n/catalogo_fixture.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace md = quarnet::factory::medico;
namespace i18n = quarnet::i18n;
using quarnet::py::Json;

namespace {

// Catalogues whose texts show their placeholders.
class Vivo : public i18n::teste::CatalogoDoTeste {
 protected:
  void SetUp() override {
    usar_catalogo(R"({"medico.vivo.fora_banda": "FB {pct}",
      "medico.vivo.sem_trades": "NT {pct}", "medico.vivo.normal": "OK {pct_pf} {pct_sem}"})");
  }
};

}  // namespace

TEST_F(Vivo, VerdictFromTheFirstTierShares) {
  struct Case {
    const char* t1;
    const char* frase;
    const char* estado;
  };
  // Out-of-band is judged before no-trades, each as a share of tried: 450/1000 gives FB. A
  // no-trades share of 0.7 is enough for NT, while 0.6 still reads OK.
  const Case cases[] = {
      {R"({"tried": 1000, "fora_banda": 450, "no_trades": 100, "low_pf": 200})", "FB 45%", "amber"},
      {R"({"tried": 1000, "fora_banda": 400, "no_trades": 700})", "NT 70%", "amber"},  // 0.4 is not above
      {R"({"tried": 1000, "fora_banda": 100, "no_trades": 600, "low_pf": 250})", "OK 25% 60%", "ok"},
      {R"({})", "OK 0% 0%", "ok"},  // tried counts as 1
      {R"({"tried": 0, "no_trades": 0, "fora_banda": null})", "OK 0% 0%", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t1);
    const Json d = md::diagnostico_vivo(Json::parse(c.t1));
    EXPECT_EQ(d["frase"], c.frase);
    EXPECT_EQ(d["estado"], c.estado);
    EXPECT_EQ(d["eta"], "");
  }
}

TEST_F(Vivo, EstimateNeedsSpeedYieldAndSomethingMissing) {
  struct Case {
    double speed, per_candidate;
    int64_t faltam;
    const char* eta;
  };
  // Seconds left are per_candidate * faltam / speed: 2000 * 3 / 50 = 120, shown as "~2 min". A
  // zero in any of the three leaves the text empty.
  const Case cases[] = {
      {50, 2000, 3, "~2 min"}, {50, 2000, 0, ""},          {0, 2000, 3, ""},
      {50, 0, 3, ""},          {10, 500000, 2, "~+1 dia"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " " << c.per_candidate << " " << c.faltam);
    EXPECT_EQ(md::diagnostico_vivo(Json::object(), c.speed, c.per_candidate, c.faltam)["eta"], c.eta);
  }
}

TEST_F(Vivo, DurationTexts) {
  struct Case {
    double seg;
    std::string text;
  };
  // Halves round to even: 88.5 gives 88, and 150 s is 2.5 minutes, shown as 2. NaN fails each
  // upper-limit comparison and so ends in the last text.
  const Case cases[] = {
      {45, "45s"},      {88.5, "88s"},  {89.5, "90s"},    {90, "2 min"},     {150, "2 min"},
      {1200, "20 min"}, {5400, "1,5h"}, {86399, "24,0h"}, {90000, "+1 dia"}, {std::nan(""), "+1 dia"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seg);
    EXPECT_EQ(md::dur(c.seg), c.text);
  }
}

TEST(VivoRecord, VerdictAsTheJobRecordKeepsIt) {
  const md::LiveVerdict v{"FB \"45%\"", "amber", "~20 min"};
  EXPECT_EQ(quarnet::py::dumps(md::to_json(v)), R"({"frase": "FB \"45%\"", "estado": "amber", "eta": "~20 min"})");
  EXPECT_EQ(quarnet::py::dumps(md::to_json(md::LiveVerdict{})), R"({"frase": "", "estado": "", "eta": ""})");
}
