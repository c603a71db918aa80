/*
 * Checks the server-offset code from its calendar rules up to the deduction of a scheme from bar
 * times. The calendar tests hold the New York and Berlin rules against a fixture table, and the
 * season codes built on those rules return as slots of the cut pattern further down. Tests of
 * labels, names and stated offsets work on single values, while the deduction tests build
 * synthetic bars on the server clock and compare the reason, week counts and cut pattern that come
 * back. Bar times are nanoseconds, calendar instants are seconds and cut events are minutes, so
 * the units are converted where the bars are made. The tests share no state and can run in any
 * order.
 */
#include "quarnet/factory/data/fuso.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace data = quarnet::factory::data;
namespace py = quarnet::py;
using quarnet::py::Json;

namespace {

// Returns seconds, so a caller that needs a bar time still multiplies by kNsPerSecond.
int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return py::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

// Offset in force at t from a table of changes (start, offset at start, [instant, offset]...).
struct Tabela {
  // The sweep covers start up to but not including end. mudancas has to be in ascending order of
  // instant, because the test walks it once with an index that never goes back.
  int64_t start, end, inicial;
  std::vector<std::pair<int64_t, int64_t>> mudancas;
  explicit Tabela(const nlohmann::json& j)
      : start(j["start"]), end(j["end"]), inicial(j["offset_at_start"]) {
    for (const auto& c : j["changes"]) mudancas.emplace_back(c[0].get<int64_t>(), c[1].get<int64_t>());
  }
};

}  // namespace

// Every hour from 1987 to 2037 (New York) and 1996 to 2037 (Berlin) against the zone database,
// plus the second before and at every change.
TEST(FusoCalendars, MatchTheZoneDatabase) {
  const auto j = nlohmann::json::parse(quarnet::testing::read_text(quarnet::testing::fixture("fuso/transitions.json")));
  struct Zona {
    const char* nome;
    std::function<int64_t(int64_t)> nosso;
  };
  // eu_em_verao answers only yes or no, so the Berlin offset is built here: 3600, or 7200 in
  // summer. fuso_ny already gives an offset.
  const std::vector<Zona> zonas = {
      {"new_york", [](int64_t t) { return data::fuso_ny(t); }},
      {"berlin", [](int64_t t) { return data::eu_em_verao(t) ? int64_t{7200} : int64_t{3600}; }},
  };
  for (const auto& z : zonas) {
    SCOPED_TRACE(z.nome);
    const Tabela tab(j[z.nome]);
    // Keeps a cut-down fixture from passing with little compared. Berlin is the tighter case: 42
    // years with two changes each make 84.
    ASSERT_GT(tab.mudancas.size(), 80u);
    std::size_t k = 0;
    int64_t atual = tab.inicial;
    int erros = 0;
    // The change table advances together with t, so the whole sweep stays linear. It stops after
    // five mismatches, as one wrong rule would otherwise report thousands of hours.
    for (int64_t t = tab.start; t < tab.end && erros < 5; t += 3600) {
      while (k < tab.mudancas.size() && tab.mudancas[k].first <= t) atual = tab.mudancas[k++].second;
      if (z.nosso(t) != atual) {
        ADD_FAILURE() << "at " << t << ": " << z.nosso(t) << " != " << atual;
        ++erros;
      }
    }
    // The hourly sweep can't see a change that is a few minutes or seconds off, so this pass pins
    // both sides of the exact instant. antes carries the offset left by the previous change.
    int64_t antes = tab.inicial;
    for (const auto& [t, depois] : tab.mudancas) {
      EXPECT_EQ(z.nosso(t - 1), antes) << t;
      EXPECT_EQ(z.nosso(t), depois) << t;
      antes = depois;
    }
  }
}

TEST(FusoCalendars, SundaysSeasonsAndSchemes) {
  // The last argument counts Sundays from the first of the month. 1 September 2024 is itself a
  // Sunday and counts as the first, and 0 steps one week back from 3 March, into February.
  EXPECT_EQ(data::domingo(2024, 3, 2), utc(2024, 3, 10));
  EXPECT_EQ(data::domingo(2024, 9, 1), utc(2024, 9, 1));
  EXPECT_EQ(data::domingo(2024, 3, 0), utc(2024, 2, 25));
  // The code is 2 for New York summer plus 1 for European summer. In spring 2024 New York changes
  // first, giving 0, 2, 3; in 2006 Europe changed first, giving 0, 1, 3. Both years end summer in
  // Europe first, so autumn runs 3, 2, 0.
  const std::vector<std::pair<int64_t, int>> estacoes = {
      {utc(2024, 3, 10, 7) - 1, 0}, {utc(2024, 3, 10, 7), 2},  {utc(2024, 3, 31, 1) - 1, 2},
      {utc(2024, 3, 31, 1), 3},     {utc(2024, 10, 27, 1) - 1, 3}, {utc(2024, 10, 27, 1), 2},
      {utc(2024, 11, 3, 6) - 1, 2}, {utc(2024, 11, 3, 6), 0},   {utc(2006, 3, 26, 1), 1},
      {utc(2006, 4, 2, 7) - 1, 1},  {utc(2006, 4, 2, 7), 3},    {utc(2006, 10, 29, 1), 2},
      {utc(2006, 10, 29, 6) - 1, 2}, {utc(2006, 10, 29, 6), 0}};
  for (const auto& [t, e] : estacoes) {
    SCOPED_TRACE(py::format_utc_stamp(t * py::kNsPerSecond));
    EXPECT_EQ(data::estacao(t), e);
  }
  // The scheme stays seven hours ahead of New York: -14400 + 25200 = 10800 in July and -18000 +
  // 25200 = 7200 in January.
  EXPECT_EQ(data::fuso_do_esquema("ny_close", utc(2024, 7, 1)), 10800);
  EXPECT_EQ(data::fuso_do_esquema("ny_close", utc(2024, 1, 15)), 7200);
  // A scheme without a rule of its own gives no offset, and names are matched with their case.
  for (const char* e : {"fixo", "desconhecido", "NY_CLOSE", ""}) EXPECT_EQ(data::fuso_do_esquema(e, utc(2024, 7, 1)), std::nullopt) << e;
}

TEST(FusoCalendars, RoundingRangeAndLabels) {
  // Exact halves go away from zero: 900 is half a step of 1800 and becomes 1800, -900 becomes
  // -1800, while 899 falls to 0.
  const std::vector<std::pair<double, int64_t>> meias = {{900, 1800},  {-900, -1800},      {899, 0},
                                                          {-899, 0},   {10799.6, 10800},   {12600, 12600},
                                                          {2700, 3600}};
  for (const auto& [s, want] : meias) EXPECT_EQ(data::arredonda_meia_hora(s), want) << s;
  // Both ends, -12 h and +14 h, belong to the range; a missing offset does not.
  EXPECT_TRUE(data::plausivel(-43200));
  EXPECT_TRUE(data::plausivel(50400));
  EXPECT_FALSE(data::plausivel(-43201));
  EXPECT_FALSE(data::plausivel(50401));
  EXPECT_FALSE(data::plausivel(std::nullopt));
  // Minutes appear when the offset is not a whole number of hours, so 3630, an hour and 30
  // seconds, shows as 1:00. The caller's minus sign is used for negative offsets, and a missing
  // offset gives an empty label.
  const std::vector<std::tuple<std::optional<int64_t>, std::string, std::string>> rotulos = {
      {std::nullopt, "\u2212", ""},       {0, "\u2212", "UTC+0"},          {10800, "\u2212", "UTC+3"},
      {19800, "\u2212", "UTC+5:30"},      {-18000, "\u2212", "UTC\u22125"}, {-12600, "\u2212", "UTC\u22123:30"},
      {3630, "\u2212", "UTC+1:00"},       {-18000, "-", "UTC-5"}};
  for (const auto& [f, menos, want] : rotulos) EXPECT_EQ(data::rotulo(f, menos), want);
}

TEST(FusoNomes, CanonicalServerNames) {
  // Zero, false and null count as no name. Control characters, quotes, backslashes and non-ASCII
  // characters are dropped, outer spaces trimmed and inner double spaces kept. The DEL literal is
  // split in two because D and E are hex digits and would otherwise extend the escape.
  const std::vector<std::pair<Json, std::string>> cases = {
      {nullptr, ""},
      {12, "12"},
      {0, ""},
      {false, ""},
      {"  Broker-Live  ", "broker-live"},
      {"Br\toker\u00e9 X", "broker x"},
      {"a\"b\\c", "abc"},
      {"\u00a0 Srv \u00a0", "srv"},
      {"Multi  Space", "multi  space"},
      {"\x7f" "DEL", "del"},
  };
  for (const auto& [s, want] : cases) {
    SCOPED_TRACE(s.dump());
    EXPECT_EQ(data::normal(s), want);
  }
}

TEST(FusoNomes, MeasureAgreesWithScheme) {
  const int64_t julho = utc(2024, 7, 1, 12);
  EXPECT_TRUE(data::medida_confere("ny_close", 10800, julho));
  EXPECT_FALSE(data::medida_confere("ny_close", 7200, julho));
  EXPECT_TRUE(data::medida_confere("ny_close", 7200, utc(2024, 1, 15)));
  // Only a contradiction counts as disagreement: a fixed scheme predicts nothing to compare with,
  // and neither does a missing measure or a missing instant.
  EXPECT_TRUE(data::medida_confere("fixo", 7200, julho));
  EXPECT_TRUE(data::medida_confere("ny_close", std::nullopt, julho));
  EXPECT_TRUE(data::medida_confere("ny_close", 7200, std::nullopt));
}

TEST(FusoInformado, CanonicalTextsOfTheStatedOffsets) {
  EXPECT_EQ(data::FUSOS_FIXOS.size(), 31u);
  EXPECT_TRUE(std::is_sorted(data::FUSOS_FIXOS.begin(), data::FUSOS_FIXOS.end()));
  for (const int64_t m : data::MEIAS_HORAS)
    EXPECT_NE(std::find(data::FUSOS_FIXOS.begin(), data::FUSOS_FIXOS.end(), m), data::FUSOS_FIXOS.end());
  // Writing covers more than reading: -12600 gets the text -3:30, which ler_fuso_informado refuses
  // below.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {34200, "+9:30"}, {-43200, "-12"}, {0, "+0"}, {50400, "+14"}, {-12600, "-3:30"}, {3630, "+1:00"}};
  for (const auto& [f, want] : cases) EXPECT_EQ(data::valor_do_fuso(f), want) << f;
}

TEST(FusoInformado, StatedZones) {
  // fuso_s is null here because this offset changes with the season; the fixed zones carry theirs
  // in seconds.
  const Json ny = {{"esquema", "ny_close"}, {"fuso_s", nullptr}, {"valor", "ny"}};
  const auto fixo = [](int64_t f, const char* v) { return Json{{"esquema", "fixo"}, {"fuso_s", f}, {"valor", v}}; };
  // The first sign decides and later ones are ignored, so +-3 is 3 and --3 is -3. Minutes may
  // exceed 59: 0:210 is 210 minutes, 12600 s. The number 0 means no answer, like null and blank
  // text, whereas the text "0" is UTC+0.
  const std::vector<std::pair<Json, Json>> accepted = {
      {"UTC+3", fixo(10800, "+3")},
      {"+03:00", fixo(10800, "+3")},
      {"3:", fixo(10800, "+3")},
      {"+-3", fixo(10800, "+3")},
      {"utc 3", fixo(10800, "+3")},
      {"3:00", fixo(10800, "+3")},
      {"utc \u22125", fixo(-18000, "-5")},
      {"5:30", fixo(19800, "+5:30")},
      {"0:210", fixo(12600, "+3:30")},
      {"+14", fixo(50400, "+14")},
      {"-12", fixo(-43200, "-12")},
      {"0", fixo(0, "+0")},
      {"-+3", fixo(-10800, "-3")},
      {"--3", fixo(-10800, "-3")},
      {"\u0663", fixo(10800, "+3")},  // Arabic-Indic three, read by its value as int() reads it
      {"0000000000000000000000000000000000000003", fixo(10800, "+3")},
      {3, fixo(10800, "+3")},
      {"  NY ", ny},
      {nullptr, nullptr},
      {0, nullptr},
      {false, nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"nao sei", nullptr},
      {"NAO_SEI", nullptr},
      {"?", nullptr},
  };
  for (const auto& [texto, want] : accepted) {
    SCOPED_TRACE(texto.dump());
    EXPECT_EQ(data::ler_fuso_informado(texto), want);
  }
  // A well-formed text is still refused when its offset is not a known one, such as 3:3 (10980 s)
  // or +15. The very long digit strings must end in the same FusoInvalido, not in an overflow or
  // another exception, which would fail the test.
  const std::vector<Json> refused = {"-3:30",  "3:3", "3:30:00", "3.5", "GMT+3", "+15", "-13", "+", "-", ":30",
                                     "ny_close", "não sei", "1234567890123456789012345678901234567890",
                                     "3:99999999999999999999999999", "\u00b3", "3 h", 3.5};
  for (const auto& texto : refused) {
    SCOPED_TRACE(texto.dump());
    try {
      data::ler_fuso_informado(texto);
      ADD_FAILURE() << "accepted";
    } catch (const data::FusoInvalido& e) {
      EXPECT_EQ(e.valor(), texto);  // the text as given, for the callers' "erro.fuso_invalido"
    }
  }
}

// ---- Deduction ------------------------------------------------------------------------------

namespace {

// Five-minute bars on the server clock from `first` for `days` days; each day trades from 01:00 to
// the minute before `parada(day_start_utc)` (a minute of the day, 1440 = midnight).
std::vector<py::TimeNs> barras(int64_t first, int days, const std::function<int64_t(int64_t)>& parada) {
  std::vector<py::TimeNs> out;
  for (int d = 0; d < days; ++d) {
    const int64_t dia = first + d * 86400;
    const int64_t fim = parada(dia);
    // The stop itself is never a bar: for 1440 the last one opens at 23:55 and the next day starts
    // at 01:00, a gap of 65 minutes that is long enough to be a cut.
    for (int64_t m = 60; m < fim; m += 5) out.push_back((dia + m * 60) * py::kNsPerSecond);
  }
  return out;
}

std::string motivo(const Json& r) { return r["motivo"].get<std::string>(); }

}  // namespace

TEST(FusoDeducao, TooLittleDataAndNoCut) {
  using V = std::vector<py::TimeNs>;
  const py::TimeNs m = py::kNsPerMinute;
  // Repeats do not add information: three equal times are too little data, while three times
  // holding two different minutes pass that check and fail only for want of a cut.
  const std::vector<std::pair<V, std::string>> cases = {
      {V{}, "poucos_dados"},
      {V{m}, "poucos_dados"},
      {V{m, 2 * m}, "poucos_dados"},
      {V{m, m, m}, "poucos_dados"},
      {V{m, m, 2 * m}, "sem_corte"},
      {V{m, 2 * m, 3 * m, 4 * m}, "sem_corte"},
  };
  for (const auto& [t, want] : cases) {
    SCOPED_TRACE(want + " with " + std::to_string(t.size()) + " times");
    const Json r = data::deduzir_esquema(t);
    EXPECT_EQ(motivo(r), want);
    EXPECT_EQ(r["esquema"], "desconhecido");
    EXPECT_EQ(r["semanas_verao"], 0);
    EXPECT_EQ(r["corte"], Json::array({-1, -1, -1, -1, -1, -1, -1, -1}));
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    // The expected list is not alphabetical, so the order in which the result's keys are written
    // is checked too.
    EXPECT_EQ(keys, (std::vector<std::string>{"esquema", "semanas_verao", "semanas_inverno", "semanas_fora",
                                              "semanas_uma_hora", "corte", "motivo"}));
  }
}

TEST(FusoDeducao, CutThresholdFollowsTheModalStep) {
  // One-minute bars: a gap of 41 minutes is a cut, 40 is not.
  for (const auto& [gap, cortes] : std::vector<std::pair<int64_t, std::size_t>>{{41, 1}, {40, 0}}) {
    std::vector<py::TimeNs> t;
    for (int64_t k = 0; k < 20; ++k) t.push_back(k * py::kNsPerMinute);
    // The second block starts gap minutes after bar 19. A cut needs 40 minutes beyond the usual
    // step: 41 - 1 reaches it, 40 - 1 does not. Each cut yields two events, the stop and the
    // return.
    for (int64_t k = 0; k < 20; ++k) t.push_back((19 + gap + k) * py::kNsPerMinute);
    EXPECT_EQ(data::eventos_do_corte(t).size(), 2 * cortes) << gap;
  }
  // Hourly bars: the gap must reach 100 minutes.
  std::vector<py::TimeNs> h{0, 60 * py::kNsPerMinute, 120 * py::kNsPerMinute, 219 * py::kNsPerMinute};
  EXPECT_TRUE(data::eventos_do_corte(h).empty());
  h.back() = 220 * py::kNsPerMinute;
  ASSERT_EQ(data::eventos_do_corte(h).size(), 2u);
  // The stop is the last bar plus one step, 120 + 60 = 180, since that bar still covers its hour.
  // The return is the first bar after the gap.
  EXPECT_EQ(data::eventos_do_corte(h)[0], (data::EventoDoCorte{180, data::PARA, 180}));
  EXPECT_EQ(data::eventos_do_corte(h)[1], (data::EventoDoCorte{220, data::VOLTA, 220}));
  // Gaps of 1 and 5 equally frequent: the step is 1.
  std::vector<py::TimeNs> mix;
  int64_t m = 0;
  for (int k = 0; k < 10; ++k) {
    mix.push_back(m * py::kNsPerMinute);
    m += (k % 2 == 0) ? 1 : 5;
  }
  mix.push_back((m + 44) * py::kNsPerMinute);  // 45 beyond the last bar: 44 over step 1
  EXPECT_EQ(data::eventos_do_corte(mix).size(), 2u);
}

TEST(FusoDeducao, SchemesFromDailyCuts) {
  const int64_t jan = utc(2024, 1, 1);
  const auto meia_noite = [](int64_t) { return int64_t{1440}; };
  // Stands for a server whose clock does not follow New York's summer: its stop slips to 23:00 for
  // those months.
  const auto verao_23h = [](int64_t dia) { return data::ny_em_verao(dia) ? int64_t{1380} : int64_t{1440}; };
  const auto tres_horas = [](int64_t) { return int64_t{180 + 5}; };  // bars 01:00..03:00, stop 03:05

  const Json ny = data::deduzir_esquema(barras(jan, 240, meia_noite));
  EXPECT_EQ(ny["esquema"], "ny_close");
  EXPECT_EQ(motivo(ny), "");
  EXPECT_GE(ny["semanas_verao"].get<int>(), 2);
  EXPECT_GE(ny["semanas_inverno"].get<int>(), 2);
  // Slots 0 to 3 hold the usual stop minute for each season code and slots 4 to 7 the return
  // minute. Midnight is stored as 0 and 01:00 as 60. Code 1, European summer alone, does not occur
  // in 2024, so its two slots stay -1.
  EXPECT_EQ(ny["corte"], Json::array({0, -1, 0, 0, 60, -1, 60, 60}));

  const Json dif = data::deduzir_esquema(barras(jan, 240, verao_23h));
  EXPECT_EQ(motivo(dif), "verao_diferente");
  // Every week outside midnight must be explained by the one-hour shift; that is what separates
  // this reason from corte_fora.
  EXPECT_EQ(dif["semanas_uma_hora"], dif["semanas_fora"]);
  EXPECT_GT(dif["semanas_uma_hora"].get<int>(), 20);

  const Json so_verao = data::deduzir_esquema(barras(utc(2024, 5, 1), 60, meia_noite));
  EXPECT_EQ(motivo(so_verao), "uma_estacao");
  EXPECT_EQ(so_verao["semanas_inverno"], 0);

  const Json fora = data::deduzir_esquema(barras(jan, 240, tres_horas));
  EXPECT_EQ(motivo(fora), "corte_fora");
}

TEST(FusoDeducao, ShareOfWeeksOutsideMidnight) {
  // 40 weeks with cuts (one trading Monday a week; the 41st Monday closes the last cut): two weeks
  // stopping at 03:00 are 5 % and pass, four are not.
  const int64_t first_monday = utc(2024, 1, 1);
  for (const auto& [fora, want] : std::vector<std::pair<int, std::string>>{{1, ""}, {2, "corte_fora"}}) {
    std::vector<py::TimeNs> t;
    for (int w = 0; w < 41; ++w) {
      const int64_t dia = first_monday + w * 7 * 86400;
      // The early stops fall on weeks 0, 20 and 40, but week 40 has no bar after it and so no cut.
      // That leaves 2 of 40 weeks for fora = 1, and 4 of 40, or 10 %, for fora = 2.
      const int64_t fim = (w % 20 < fora) ? 180 : 1440;
      for (int64_t m = 60; m < fim; m += 5) t.push_back((dia + m * 60) * py::kNsPerSecond);
    }
    SCOPED_TRACE(fora);
    const Json r = data::deduzir_esquema(t);
    EXPECT_EQ(motivo(r), want);
  }
}

TEST(FusoDeducao, OrderAndRepeatsDoNotMatter) {
  auto t = barras(utc(2024, 1, 1), 120, [](int64_t) { return int64_t{1440}; });
  const Json sorted = data::deduzir_esquema(t);
  std::mt19937 rng(7);
  std::shuffle(t.begin(), t.end(), rng);
  // The repeats are appended after the shuffle, so the deduction has to cope with both disorder
  // and duplicates. The 120 days give far more than the 1000 bars copied.
  t.insert(t.end(), t.begin(), t.begin() + 1000);
  EXPECT_EQ(data::deduzir_esquema(t), sorted);
}

TEST(FusoDeducao, PatternTiesGoToTheFirstMet) {
  // Stops at 00:00 twice then 23:00 twice in one season: minute 0 wins.
  std::vector<py::TimeNs> t;
  const int64_t base = utc(2024, 1, 8);
  const std::vector<int64_t> paradas = {1440, 1440, 1380, 1380};
  for (std::size_t d = 0; d < paradas.size(); ++d)
    for (int64_t m = 60; m < paradas[d]; m += 5) t.push_back((base + static_cast<int64_t>(d) * 86400 + m * 60) * py::kNsPerSecond);
  // One bar on the fifth day closes the fourth stop. Without it 23:00 would be met only once and
  // there would be no tie.
  t.push_back((base + 4 * 86400 + 3600) * py::kNsPerSecond);
  const auto p = data::padrao_de_corte(t);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], -1);
  EXPECT_EQ(p[4], 60);
}

// How far from midnight a daily stop may lie: five minutes either way. A stop near 01:00 counts as
// the one-hour shift of another summer rule, up to five minutes off.
TEST(FusoDeducao, MidnightToleranceAndTheOneHourShift) {
  // Stops are minutes from the start of the day and may run past midnight: 1445 is 00:05 on the
  // next day. 1504 is 01:04, four minutes from the one-hour shift, and 1506 is six minutes away.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1435, ""}, {1445, ""}, {1434, "corte_fora"}, {1446, "corte_fora"}, {1440 + 64, "verao_diferente"},
      {1440 + 66, "corte_fora"}};
  for (const auto& [stop, want] : cases) {
    SCOPED_TRACE(stop);
    std::vector<py::TimeNs> t;
    const int64_t jan = utc(2024, 1, 1);
    // Starting at 120 + stop % 5 puts the last bar exactly five minutes before the stop: for 1434
    // the bars run from 124 to 1429. Starting near 02:00 also leaves a real gap after the late
    // stops, as 1504 is followed by a bar at 1564.
    for (int d = 0; d < 240; ++d)
      for (int64_t m = 120 + stop % 5; m < stop; m += 5) t.push_back((jan + d * 86400 + m * 60) * py::kNsPerSecond);
    const Json r = data::deduzir_esquema(t);
    EXPECT_EQ(motivo(r), want);
    if (want == "verao_diferente") EXPECT_EQ(r["semanas_uma_hora"], r["semanas_fora"]);
  }
}

// Minute counts are floored, also before 1970.
TEST(FusoDeducao, MinutesBefore1970AreFloored) {
  // One nanosecond before the epoch belongs to minute -1; plain integer division would truncate it
  // to 0 and merge it with the minute after.
  EXPECT_EQ(data::minutos(std::vector<py::TimeNs>{-1, 0, -py::kNsPerMinute, -py::kNsPerMinute - 1, py::kNsPerMinute - 1}),
            (std::vector<int64_t>{-1, 0, -1, -2, 0}));
}
