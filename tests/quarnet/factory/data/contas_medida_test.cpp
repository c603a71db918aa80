// Account entries and the feed comparison: measurement, conversion into reference points, the
// ongoing check and the pause pattern; numbers against numpy (tests/fixtures/contas/medida.py).
#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/factory/data/contas.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::data {
namespace {
using py::Json;
// TimeNs counts nanoseconds since 1970 in 64 bits. T0 is midnight UTC, so in a one-minute series
// the bar index is also the minute of the day: T0 + 720 * MIN is noon.
constexpr TimeNs MIN = 60'000'000'000;
constexpr TimeNs T0 = 1717200000LL * 1'000'000'000;  // 2024-06-01 00:00

// Only `time` and `close` are required in the fixture. The other columns are tested with contains
// first, because indexing a const Json with a missing key is not allowed; an absent spread stays
// without a value.
Ohlcv serie_de(const Json& j) {
  Ohlcv s;
  auto col = [&](const char* k) {
    std::vector<double> v;
    // JSON has no NaN, so a null stands for it. Pushing a value for it, rather than skipping it,
    // keeps the column aligned with `time`.
    for (const auto& x : j[k]) v.push_back(x.is_null() ? NAN : x.get<double>());
    return v;
  };
  s.time.emplace();
  for (const auto& x : j["time"]) s.time->push_back(x.get<int64_t>());
  s.close = col("close");
  if (j.contains("spread")) s.spread = col("spread");
  if (j.contains("open")) s.open = col("open");
  if (j.contains("high")) s.high = col("high");
  if (j.contains("low")) s.low = col("low");
  if (j.contains("volume")) s.volume = col("volume");
  return s;
}

// Walks `want` recursively. An expected float accepts a number of either kind within 4 ULPs;
// everything else, including whole arrays, must be exactly equal.
void igual_a(const Json& got, const Json& want, const std::string& onde) {
  SCOPED_TRACE(onde);
  if (want.is_number_float() && got.is_number()) {
    EXPECT_DOUBLE_EQ(got.get<double>(), want.get<double>());
    return;
  }
  if (want.is_object()) {
    ASSERT_TRUE(got.is_object()) << got.dump();
    std::vector<std::string> kg, kw;
    for (auto it = got.begin(); it != got.end(); ++it) kg.push_back(it.key());
    for (auto it = want.begin(); it != want.end(); ++it) kw.push_back(it.key());
    // Compares key names in iteration order, so order counts too. It must be an ASSERT: the loop
    // below indexes the const `got` by these keys, and a missing one would be invalid.
    ASSERT_EQ(kg, kw);
    for (auto it = want.begin(); it != want.end(); ++it) igual_a(got[it.key()], it.value(), onde + "." + it.key());
    return;
  }
  EXPECT_EQ(got, want);
  // Json equality treats 3 and 3.0 as equal, so an expected integer needs its own check that the
  // result did not turn into a float.
  if (want.is_number_integer()) {
    EXPECT_TRUE(got.is_number_integer()) << got.dump();
  }
}

// Parsed once on first use and kept for the whole run, so the references that the tests' loops
// take into it stay valid.
const Json& fixture() {
  static const Json j = py::loads(testing::read_text(testing::fixture("contas/medida.json")));
  return j;
}

TEST(FeedMeasurement, MatchesNumpy) {
  for (const auto& c : fixture()["medir"]) {
    const std::string nome = c["nome"];
    SCOPED_TRACE(nome);
    const Ohlcv ref = serie_de(c["ref"]), conta = serie_de(c["conta"]);
    // Cases leave out what they do not vary: the minimum is then 1000 bars, the account has no
    // tick of its own and the ceiling's lower bound is 0.
    const Json r = medir(ref, conta, c["tick"].get<double>(), c.value("minimo", int64_t{1000}),
                         c.contains("tick_conta") ? std::optional<double>(c["tick_conta"].get<double>()) : std::nullopt,
                         c.value("teto_minimo", 0.0));
    igual_a(r, c["esperado"], nome);
  }
}

TEST(FeedMeasurement, OneMinuteMoveMatchesNumpy) {
  for (const auto& c : fixture()["movimento"]) {
    SCOPED_TRACE(c["nome"].get<std::string>());
    EXPECT_DOUBLE_EQ(movimento_de_um_minuto(serie_de(c["ref"]), c["tick"].get<double>()), c["esperado"].get<double>());
  }
}

TEST(FeedMeasurement, ConversionMatchesNumpyAround) {
  const Ohlcv s = serie_de(fixture()["conversao"]["serie"]);
  for (const auto& c : fixture()["conversao"]["casos"]) {
    SCOPED_TRACE(c.dump().substr(0, 120));
    const Ohlcv r = para_referencia(s, c["delta_bid"].get<double>(), c["delta_spread_pts"].get<double>(),
                                    c["digitos"].get<int64_t>(), c["fator"].get<double>(),
                                    c["piso"].is_null() ? std::nullopt : std::optional<double>(c["piso"].get<double>()));
    const Ohlcv w = serie_de(c["esperado"]);
    // Pairs of pointers avoid copying the columns. The spreads are dereferenced without a test, so
    // each conversion case in the fixture needs a spread column.
    for (auto [a, b] : {std::pair{&r.open, &w.open}, {&r.high, &w.high}, {&r.low, &w.low}, {&r.close, &w.close},
                        {&r.volume, &w.volume}, {&*r.spread, &*w.spread}})
      for (std::size_t i = 0; i < b->size(); ++i) {
        // NaN never equals itself, so it is checked apart. The other values must match exactly,
        // with no ULP allowance.
        if (std::isnan((*b)[i])) EXPECT_TRUE(std::isnan((*a)[i])) << i;
        else EXPECT_EQ((*a)[i], (*b)[i]) << i;
      }
    EXPECT_EQ(*r.time, *w.time);
  }
}

// Flat series: open, high, low and close are all equal, and the spread and volume are constant.
// Differences between two such series therefore come only from the arguments.
Ohlcv constante(std::size_t n, double close, double spread, TimeNs passo = MIN) {
  Ohlcv s;
  s.time.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    s.time->push_back(T0 + static_cast<TimeNs>(i) * passo);
    s.close.push_back(close);
  }
  s.spread = std::vector<double>(n, spread);
  s.open = s.high = s.low = s.close;
  s.volume = std::vector<double>(n, 1.0);
  return s;
}

TEST(FeedMeasurement, EdgeCases) {
  // Identical series: a match of the very series.
  const Ohlcv a = constante(1000, 1.1, 20);
  Json r = medir(a, a, 1e-5);
  EXPECT_EQ(r["motivo"], "");
  EXPECT_TRUE(mesma_serie(r, 1e-5));
  // Three ticks above, spread 20: tolerance 4, offset 3 points.
  Ohlcv b = constante(1000, 1.1 + 3e-5, 20);
  r = medir(a, b, 1e-5);
  EXPECT_TRUE(r["bate"].get<bool>());
  // The bid delta is account minus reference, in price units and not in points.
  EXPECT_DOUBLE_EQ(r["delta_bid"].get<double>(), 3e-5);
  // The tolerance is a quarter of the spread, 20 / 4 = 5, capped at 4. The offset of 3 fits, so
  // the feeds match, yet they are too far apart to count as the same series.
  EXPECT_EQ(r["tol_pts"], 4.0);
  EXPECT_EQ(r["afastamento_pts"], 3.0);
  EXPECT_FALSE(mesma_serie(r, 1e-5));
  // Account spread 12 against 10: delta -2, mid offset +1.
  r = medir(constante(1000, 1.1, 10), constante(1000, 1.1, 12), 1e-5);
  // The spread delta runs the other way from the bid delta: reference minus account, 10 - 12 = -2,
  // the amount to add to an account spread. With equal bids the mid moves by half the difference,
  // (12 - 10) / 2 = +1.
  EXPECT_EQ(r["delta_spread_pts"], -2);
  EXPECT_EQ(r["dif_preco_medio_pts"], 1.0);
  // 999 common bars: not compared, the account's spreads still read.
  r = medir(constante(999, 1.1, 10), constante(999, 1.1, 12), 1e-5);
  EXPECT_EQ(r["motivo"], "sem_dias");
  EXPECT_EQ(r["barras"], 999);
  // A refused comparison leaves this key out altogether, so a reader has to look at `motivo`
  // first.
  EXPECT_FALSE(r.contains("afastamento_pts"));
  EXPECT_EQ(r["spread_min_pts"], 12.0);
  // 1005 common bars, 10 NaN bids: 995 left, "sem_dias"; 1020 with the same: compared, 1020 kept.
  for (auto [n, motivo, barras] : {std::tuple{1005, "sem_dias", 995}, {1020, "", 1020}}) {
    SCOPED_TRACE(n);
    Ohlcv c = constante(n, 1.1, 10);
    // Bars 0, 7, ... 63 lose their bid on the account side only. With 1020 bars, 1010 usable ones
    // still reach the minimum of 1000, and `barras` then reports the common bars, not the usable
    // ones.
    for (int i = 0; i < 10; ++i) c.close[i * 7] = NAN;
    r = medir(constante(n, 1.1, 10), c, 1e-5);
    EXPECT_EQ(r["motivo"], motivo);
    EXPECT_EQ(r["barras"], barras);
  }
}

TEST(FeedMeasurement, SmallRulesTables) {
  // A quarter of the spread, held between 1 and 4 points: 0 gives 1, 8 gives 2, 40 gives 4.
  // Numeric text is parsed; null, NaN, infinity and other text fall back to the widest value, 4.
  for (auto [v, w] : {std::pair{Json(nullptr), 4.0}, {Json(0), 1.0}, {Json(2), 1.0}, {Json(8), 2.0}, {Json(12), 3.0},
                      {Json(40), 4.0}, {Json(NAN), 4.0}, {Json(INFINITY), 4.0}, {Json("8"), 2.0}, {Json("abc"), 4.0}}) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(tolerancia_pts(v), w);
  }
  // Halves go towards positive infinity, as floor(x + 0.5) does: -2.5 gives -2, where std::round
  // would give -3.
  for (auto [x, w] : {std::pair{2.5, 3}, {2.49, 2}, {-2.5, -2}, {-2.51, -3}}) EXPECT_EQ(arred(x), w) << x;
  // The exact name comes first, then one differing only in case, then one with a suffix after a
  // dot. EURUSDX is left out although it starts with the same letters.
  EXPECT_EQ(candidatos("EURUSD", {"EURUSD.m", "eurusd", "EURUSD", "EURUSDX", "GBPUSD"}),
            (std::vector<std::string>{"EURUSD", "eurusd", "EURUSD.m"}));
  EXPECT_TRUE(candidatos("EURUSD", {}).empty());
  EXPECT_EQ(raiz("EURUSD.m"), raiz("eurusd"));
  EXPECT_EQ(raiz(""), "");
  // One tick of bid and one point of spread still pass as the same series; two points of spread do
  // not. An entry that does not match needs no deltas, and null is simply false.
  for (auto [med, w] : {std::pair{Json{{"bate", true}, {"delta_bid", 1e-5}, {"delta_spread_pts", 1}}, true},
                        {Json{{"bate", true}, {"delta_bid", 0.0}, {"delta_spread_pts", 2}}, false},
                        {Json{{"bate", false}}, false}, {Json(nullptr), false}}) {
    SCOPED_TRACE(med.dump());
    EXPECT_EQ(mesma_serie(med, 1e-5), w);
  }
  // Steps every two minutes: no one-minute move; 10 steps suffice, 9 do not; all +1 gives 0.
  EXPECT_EQ(movimento_de_um_minuto(constante(50, 1.0, 0, 2 * MIN), 1e-5), 0.0);
  for (auto [n, w] : {std::pair{11, true}, {10, false}}) {
    Ohlcv s = constante(n, 1.0, 0);
    // The steps alternate between +4 and -2 ticks, so the move is not constant. n bars give n - 1
    // steps, which puts the limit between 11 and 10 bars.
    for (int i = 0; i < n; ++i) s.close[i] = 1.0 + (i % 2 ? 3e-5 : 0) + i * 1e-5;
    EXPECT_EQ(movimento_de_um_minuto(s, 1e-5) > 0, w) << n;
  }
}

TEST(FeedMeasurement, ConversionAndSpecEdges) {
  Ohlcv s;
  s.time = std::vector<TimeNs>{T0, T0 + MIN};
  s.close = {100.50, 100.75};
  s.open = s.high = s.low = s.close;
  s.volume = {1, 2};
  s.spread = std::vector<double>{10, 12};
  // An absent spread delta leaves the spread as it is, while the bid delta is subtracted from all
  // four prices: 100.50 - 0.25 = 100.25.
  Ohlcv r = para_referencia(s, 0.25, std::nullopt, 2);
  EXPECT_EQ(r.close, (std::vector<double>{100.25, 100.5}));
  EXPECT_EQ(r.open, r.close);
  // The factor applies before the delta: 10 * 10 - 30 = 70 and 12 * 10 - 30 = 90. A floor of 80
  // lifts only the first, and a negative floor has no effect.
  for (auto [piso, w] : {std::pair{std::optional<double>(), std::vector<double>{70, 90}},
                         {80.0, std::vector<double>{80, 90}}, {-5.0, std::vector<double>{70, 90}}})
    EXPECT_EQ(*para_referencia(s, 0.0, -30.0, 2, 10.0, piso).spread, w);
  // A factor of 0 counts as 1; otherwise the spreads would be wiped out.
  EXPECT_EQ(*para_referencia(s, std::nullopt, std::nullopt, 2, 0.0).spread, (std::vector<double>{10, 12}));
  s.spread.reset();
  EXPECT_FALSE(para_referencia(s, 0.25, 1.0, 2).spread.has_value());
}

TEST(AccountEntries, BuildAndNote) {
  // Keys outside the compact set are dropped, but a kept key with a null value stays.
  EXPECT_EQ(spec_compacta(Json{{"symbol", "X"}, {"digits", 2}, {"swap_mode", nullptr}}),
            (Json{{"digits", 2}, {"swap_mode", nullptr}}));
  EXPECT_EQ(spec_compacta(nullptr), Json::object());
  const Json conta{{"corretora", "Acme"}, {"servidor", " Srv "}, {"login", 77}, {"demo", true}, {"moeda", "USD"}};
  Json e = entrada(conta, "EURUSD.m", nullptr, Json{{"digits", 5}});
  std::vector<std::string> chaves;
  for (auto it = e.begin(); it != e.end(); ++it) chaves.push_back(it.key());
  // The order of the keys is part of the result. They are present even without a measurement, with
  // null in fields such as `spread_min_pts`.
  EXPECT_EQ(chaves, (std::vector<std::string>{"corretora", "servidor", "login", "demo", "moeda", "simbolo", "terminal",
                                              "spec", "comissao_por_lote", "delta_bid", "delta_spread_pts",
                                              "barras_medidas", "dispersao", "spread_min_pts", "spread_tipico_pts"}));
  // The server name is stored as given, spaces included.
  EXPECT_EQ(e["servidor"], " Srv ");
  EXPECT_EQ(e["terminal"], "");
  EXPECT_TRUE(e["comissao_por_lote"].is_number_float());
  EXPECT_TRUE(e["spread_min_pts"].is_null());
  const Json med{{"barras", 1500}, {"delta_bid", 3e-5}, {"delta_spread_pts", -2}, {"dispersao", {{"largura_pts", 1.5}}},
                 {"spread_min_pts", 9.0}};
  e = entrada(conta, "EURUSD", "C:\\t.exe", nullptr, 2.5, med);
  EXPECT_EQ(e["delta_spread_pts"], -2.0);
  // The equality above would also accept the integer -2 from the measurement, so the conversion to
  // float is checked separately.
  EXPECT_TRUE(e["delta_spread_pts"].is_number_float());
  EXPECT_EQ(e["barras_medidas"], 1500);
  EXPECT_EQ(e["dispersao"]["largura_pts"], 1.5);

  Json f = Json::object();
  // With no measured offset only the trimmed company name is written; no clock fields appear.
  anotar_fuso(f, nullptr, "2024-07-01T12:00:00+00:00", Json{{"empresa", "  Acme Ltd "}});
  EXPECT_EQ(f, (Json{{"empresa", "Acme Ltd"}}));
  // The month of the measurement picks the field: July fills the summer offset, January the winter
  // one. Each leaves the other in place, so an entry gathers both over time.
  anotar_fuso(f, 7200, "2024-07-01T12:00:00+00:00");
  EXPECT_EQ(f["fuso_verao_s"], 7200);
  anotar_fuso(f, 10800, "2024-01-15T12:00:00+00:00");
  EXPECT_EQ(f["fuso_inverno_s"], 10800);
  EXPECT_EQ(f["fuso_verao_s"], 7200);
  Json g = Json::object();
  // A date that cannot be parsed is still stored with its offset, but neither season is filled.
  anotar_fuso(g, 0, "ontem");
  EXPECT_EQ(g, (Json{{"fuso_s", 0}, {"fuso_medido_em", "ontem"}}));
}

TEST(OngoingCheck, StretchAndCeiling) {
  const Ohlcv guardado = constante(200, 1.1, 10);
  // Fetched bars from bar 100 on; `ate` at bar 159 gives 60 common bars, at 158 only 59.
  Ohlcv novo = constante(200, 1.1, 10);
  for (auto [ate, motivo] : {std::pair{159, ""}, {158, "sem_dias"}}) {
    const Ohlcv parte = novo.view().slice(100, 200).to_owned();
    // `ate` is inclusive: bars 100 to 159 are 60, the fewest that get compared here, against 1000
    // in the full measurement.
    const Json r = conferir(guardado, parte, T0 + ate * MIN, 1e-5);
    EXPECT_EQ(r["motivo"], motivo) << ate;
  }
  EXPECT_EQ(conferir(guardado, novo, T0 - MIN, 1e-5)["barras"], 0);
  const Json r = conferir(guardado, novo, T0 + 199 * MIN, 1e-5, 4.0);
  EXPECT_EQ(r["dispersao"]["teto_pts"], 6.0);  // 1.5 x 4 above 2 x tolerance 2.5
  // An explicit offset is converted, 12:00 at +02:00 being 10:00 UTC or minute 600. Text without
  // one is read as UTC, and a number is taken as nanoseconds already.
  EXPECT_EQ(utc_ns(Json("2024-06-01T12:00:00+02:00")), T0 + 600 * MIN);
  EXPECT_EQ(utc_ns(Json("2024-06-01 12:00:00")), T0 + 720 * MIN);
  EXPECT_EQ(utc_ns(Json(T0)), T0);
}

// Minutes count from 1970-01-01 00:00, so hour and weekday follow from the number alone.
std::vector<TimeNs> minutos(std::initializer_list<int64_t> m) {
  std::vector<TimeNs> v;
  for (auto x : m) v.push_back(x * MIN);
  return v;
}

TEST(PausePattern, Tables) {
  EXPECT_TRUE(pausas(minutos({5})).diarias.empty());
  // Gaps below 15 minutes are ignored, 15 to 1199 are daily pauses, and from 1200 (20 hours) they
  // are weekly.
  for (auto [gap, diarias, semanais] : {std::tuple{14, 0u, 0u}, {15, 1u, 0u}, {1199, 1u, 0u}, {1200, 0u, 1u}}) {
    const Pausas p = pausas(minutos({0, gap}));
    EXPECT_EQ(p.diarias.size(), diarias) << gap;
    EXPECT_EQ(p.semanais.size(), semanais) << gap;
  }
  // 1970-01-05 was a Monday: day 4.
  const int64_t seg = 4 * 1440;
  // The stop hour is taken one minute after the last bar: 21:59 gives 22, and 23:59 in the next
  // case wraps to 0. The resume hour is that of the first bar, 23:05 giving 23.
  EXPECT_EQ(pausas(minutos({seg + 21 * 60 + 59, seg + 23 * 60 + 5})).diarias, (std::vector<Par>{{22, 23}}));
  EXPECT_EQ(pausas(minutos({seg + 23 * 60 + 59, seg + 1440 + 60})).diarias, (std::vector<Par>{{0, 1}}));
  // A weekly pair holds the weekday and hour of the resumption, with Monday as 0 and Sunday as 6.
  // Both cases stop on Friday at 23:54.
  EXPECT_EQ(pausas(minutos({seg - 3 * 1440 + 23 * 60 + 54, seg})).semanais, (std::vector<Par>{{0, 0}}));
  EXPECT_EQ(pausas(minutos({seg - 3 * 1440 + 23 * 60 + 54, seg - 60})).semanais, (std::vector<Par>{{6, 23}}));
  using V = std::vector<int64_t>;
  // A lone value settles nothing, and 2 of 5 is too small a share. With the limit at 0.5 exactly
  // half is enough, and a tie goes to the value seen first.
  EXPECT_EQ(moda(V{3}), std::nullopt);
  EXPECT_EQ(moda(V{3, 3}), 3);
  EXPECT_EQ(moda(V{3, 4}), std::nullopt);
  EXPECT_EQ(moda(V{3, 3, 4}), 3);
  EXPECT_EQ(moda(V{3, 3, 4, 4, 5}), std::nullopt);
  EXPECT_EQ(moda(V{3, 3, 4, 4, 5}, 0.5), std::nullopt);
  EXPECT_EQ(moda(V{4, 3, 3, 4}, 0.5), 4);
}

TEST(PausePattern, ClockCheck) {
  const int64_t d = 10 * 1440;
  // dia(0, 23, 0) gives a last bar at 22:59 and a first bar at 00:00 the next day.
  auto dia = [&](int k, int para, int volta) {  // last bar before `para`, first at `volta` (next day when smaller)
    const int64_t a = d + k * 1440 + para * 60 - 1, b = d + k * 1440 + (volta <= para ? 1440 : 0) + volta * 60;
    return std::pair{a * MIN, b * MIN};
  };
  PadraoDePausas p;
  p.diaria.emplace(22, 23);
  // Against the stored (22, 23), a single pause at (23, 0) moves both hours and fails. At (22, 0)
  // the stop hour still agrees, which is enough to pass, so the -1 values are not read.
  for (auto [para, volta, confere, hora, nova] :
       {std::tuple{23, 0, false, 22, 23}, {22, 0, true, -1, -1}}) {
    const auto [a, b] = dia(0, para, volta);
    const std::vector<TimeNs> novas{b};
    const Relogio r = relogio_confere(p, a, novas);
    EXPECT_EQ(r.confere, confere) << para;
    if (!confere) {
      EXPECT_EQ(r.hora, hora);
      EXPECT_EQ(r.hora_nova, nova);
    }
  }
  // With no stored stop hour only the resume hour can be compared, so 23 against 0 fails.
  p.diaria.emplace(std::nullopt, 23);
  {
    const auto [a, b] = dia(0, 23, 0);
    const std::vector<TimeNs> novas{b};
    const Relogio r = relogio_confere(p, a, novas);
    EXPECT_FALSE(r.confere);
    EXPECT_EQ(r.hora, 23);
    EXPECT_EQ(r.hora_nova, 0);
  }
  // Three new pauses (23,0), (21,0), (22,0) against (22,23): resume 0 settled, no stop hour.
  p.diaria.emplace(22, 23);
  std::vector<TimeNs> novas;
  TimeNs ultima = 0;
  int k = 0;
  for (auto [para, volta] : {std::pair{23, 0}, {21, 0}, {22, 0}}) {
    const auto [a, b] = dia(k++, para, volta);
    // The first pause's last bar plays the stored end of the series; the other five times are the
    // new bars, in order.
    if (novas.empty()) ultima = a;
    else novas.push_back(a);
    novas.push_back(b);
  }
  Relogio r = relogio_confere(p, ultima, novas);
  EXPECT_FALSE(r.confere);
  EXPECT_EQ(r.hora, 23);
  EXPECT_EQ(r.hora_nova, 0);
  // Weekly: stored (0, 0), one new weekly pause resuming Sunday 23:00.
  PadraoDePausas w;
  w.semanal = Par{0, 0};
  const int64_t seg = 4 * 1440 + 7 * 1440 * 3;
  const std::vector<TimeNs> nova_semana{(seg - 60) * MIN};
  // The stored series ends on Friday at 23:00 and the new one starts 48 hours later. Only hours
  // are reported, though the weekday moved as well.
  r = relogio_confere(w, (seg - 3 * 1440 + 23 * 60) * MIN, nova_semana);
  EXPECT_FALSE(r.confere);
  EXPECT_EQ(r.hora, 0);
  EXPECT_EQ(r.hora_nova, 23);
  // No gap at all: always fits.
  EXPECT_TRUE(relogio_confere(p, T0, std::vector<TimeNs>{T0 + MIN}).confere);
  // A pattern whose stop hours are spread keeps only the resume hour.
  std::vector<TimeNs> t;
  for (int i = 0; i < 5; ++i) {
    // The stops fall at 20, 21, 22, 20 and 21, so none has more than 2 of 5, while all five resume
    // at 23. From there to the next stop is at least 1259 minutes, too long for a daily pause.
    const auto [a, b] = dia(i, 20 + i % 3, 23);
    t.push_back(a);
    t.push_back(b);
  }
  const auto pp = padrao_de_pausas(t);
  ASSERT_TRUE(pp.diaria);
  EXPECT_EQ(pp.diaria->first, std::nullopt);
  EXPECT_EQ(pp.diaria->second, 23);
}

}  // namespace
}  // namespace quarnet::factory::data
