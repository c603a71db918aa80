/*
 * Covers the throttle on attempts, driven by the fake monotonic clock. An attempt asks for its
 * turn with pedir_vez, which answers an empty text when it is admitted and otherwise the reason
 * for refusal; liberar gives the turn back and registrar_erro counts a failure. Failures are
 * tracked per address in memory and as a total in remoto.json, and that total can switch the
 * remote access off. The last test covers the numbered notices.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <thread>
#include <vector>

#include "quarnet/remoto/cofre.hpp"
#include "remoto_fixture.hpp"

namespace quarnet::remoto::teste {
namespace {

using py::Json;
namespace c = cofre;
namespace fs = std::filesystem;

using Vez = ComCofre;

TEST_F(Vez, FifthFailureHoldsTheAddressFor900Seconds) {
  // The IPv4-mapped form counts as the same address, so these are four failures of one address,
  // one short of a hold.
  for (int i = 0; i < 4; ++i)
    EXPECT_FALSE(c::registrar_erro(i % 2 ? "::ffff:10.0.0.7" : "10.0.0.7", relogio));
  EXPECT_EQ(c::pedir_vez("10.0.0.7", relogio), "");
  c::liberar("10.0.0.7");
  // The fifth failure comes 10 seconds after the others, so from quinta + 890 they are outside the
  // 900-second window; a hold still standing at 899.999 shows that it runs from the fifth.
  mono += 10;
  const double quinta = mono;
  EXPECT_FALSE(c::registrar_erro("10.0.0.7", relogio));
  EXPECT_EQ(c::pedir_vez("10.0.0.7", relogio), "segurado");
  EXPECT_EQ(c::pedir_vez("::ffff:10.0.0.7", relogio), "segurado");
  EXPECT_EQ(c::pedir_vez("10.0.0.8", relogio), "");
  mono = quinta + 899.999;
  EXPECT_EQ(c::pedir_vez("10.0.0.7", relogio), "segurado");
  mono = quinta + 900;  // the hold ends at its instant, with every failure of the window
  EXPECT_EQ(c::pedir_vez("10.0.0.7", relogio), "");
  EXPECT_TRUE(c::_estado().erros_ip.empty());
  // The end of a hold clears the address but not the stored total.
  EXPECT_EQ(c::config(relogio)["erros_total"], 5);
}

TEST_F(Vez, AFailure900SecondsOldNoLongerCounts) {
  for (int i = 0; i < 4; ++i) c::registrar_erro("10.0.0.7", relogio);
  // Exactly 900 seconds is already too old; otherwise the next failure would be the fifth and
  // start a hold.
  mono += 900;
  c::registrar_erro("10.0.0.7", relogio);
  EXPECT_EQ(c::pedir_vez("10.0.0.7", relogio), "");
}

TEST_F(Vez, OneAttemptInCoursePerAddress) {
  EXPECT_EQ(c::pedir_vez("", relogio), "");  // no address: one shared throttle
  EXPECT_EQ(c::pedir_vez("", relogio), "em_curso");
  c::liberar("");
  c::liberar("10.9.9.9");  // nothing in course there
  EXPECT_EQ(c::pedir_vez("10.0.0.1", relogio), "");
  mono += 29.9;
  EXPECT_EQ(c::pedir_vez("10.0.0.1", relogio), "em_curso");
  // At 30 seconds an attempt that was not given back stops blocking its address.
  mono += 0.1;
  EXPECT_EQ(c::pedir_vez("10.0.0.1", relogio), "");

  // Two threads asking for one address: one is admitted.
  c::liberar("10.0.0.1");
  std::vector<std::string> r(2);
  std::thread a([&] { r[0] = c::pedir_vez("10.0.0.2", relogio); }),
      b([&] { r[1] = c::pedir_vez("::ffff:10.0.0.2", relogio); });
  a.join();
  b.join();
  // Either thread may win, so the answers are sorted; the empty one comes first.
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, (std::vector<std::string>{"", "em_curso"}));
}

TEST_F(Vez, RefusalsInOrderAndTheTotalLimit) {
  escrever("remoto.json", R"({"ligado": false, "erros_total": 19})");
  EXPECT_EQ(c::pedir_vez("10.0.0.1", relogio), "");
  EXPECT_EQ(c::pedir_vez("10.0.0.2", relogio), "lotado");  // 19 failures plus one in course
  // The total is still full here, so an attempt in course is reported ahead of it.
  EXPECT_EQ(c::pedir_vez("10.0.0.1", relogio), "em_curso");
  for (int i = 0; i < 5; ++i) c::registrar_erro("10.0.0.1", relogio);
  EXPECT_EQ(c::pedir_vez("10.0.0.1", relogio), "segurado");  // held and in course: held
  c::liberar("10.0.0.1");
  EXPECT_EQ(c::pedir_vez("10.0.0.3", relogio), "lotado");
  EXPECT_EQ(json("remoto.json")["erros_total"], 24);
  EXPECT_EQ(json("remoto.json")["ligado"], false);  // off already: no switch-off
}

TEST_F(Vez, TheTwentiethFailureSwitchesOff) {
  const auto senha = c::ligar(8770, relogio);
  escrever("sessoes.json", "{\"k\": {}}");
  // Each failure has its own address, so none reaches five and only the total is at work.
  for (int i = 0; i < 19; ++i) ASSERT_FALSE(c::registrar_erro("10.0.1." + std::to_string(i), relogio));
  EXPECT_TRUE(c::registrar_erro("10.0.2.1", relogio));
  const Json v = c::config(relogio);
  EXPECT_EQ(v["ligado"], false);
  EXPECT_EQ(v["desligado_por_erros"], true);
  EXPECT_EQ(v["erros_total"], 20);
  EXPECT_EQ(ler("sessoes.json"), "{}");
  EXPECT_FALSE(c::registrar_erro("10.0.2.2", relogio));  // already off
}

TEST_F(Vez, CountingGoesOnWhenTheFileFails) {
  escrever("remoto.json", R"({"ligado": true, "erros_total": 15})");
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(c::registrar_erro("10.0.0." + std::to_string(i), relogio));
  EXPECT_EQ(json("remoto.json")["erros_total"], 19);
  negar_gravacoes();
  EXPECT_TRUE(
      c::registrar_erro("10.0.0.9", relogio, escrita));  // the raised value decides; desligar not written
  liberar_gravacoes();
  EXPECT_EQ(json("remoto.json")["erros_total"], 19);
  // The file still says on with 19 failures; the switch-off kept in memory overrides it.
  EXPECT_FALSE(c::config(relogio)["ligado"]);
  EXPECT_TRUE(c::desligado_so_na_memoria(relogio));

  c::_esquecer();
  escrever("remoto.json", R"({"ligado": 1, "erros_total": 30})");
  EXPECT_FALSE(c::registrar_erro("10.0.0.9", relogio));  // 1 is not on
  fs::remove(arquivo("remoto.json"));
  EXPECT_FALSE(c::registrar_erro("10.0.0.9", relogio));
  EXPECT_EQ(ler("remoto.json"), "{\"erros_total\": 1}");
}

TEST_F(Vez, Notices) {
  EXPECT_EQ(c::avisos_desde(0), (Json{{"avisos", Json::array()}, {"ultimo", 0}}));
  c::avisar("desligou", "", relogio);
  const Json um = c::avisos_desde(0)["avisos"][0];
  EXPECT_EQ(um, (Json{{"id", 1}, {"tipo", "desligou"}, {"aparelho", ""}, {"quando", "2026-03-01T12:00:00+00:00"}}));
  for (int i = 2; i <= 60; ++i) c::avisar("conectou", "android", relogio);
  // Sixty notices were sent and the last 50 are kept, ids 11 to 60. A desde of 55 gives 56 to 60,
  // the text "58" is read as a number, and a negative or unreadable one gives everything kept.
  struct Caso {
    Json desde;
    std::int64_t primeiro;
    std::size_t quantos;
  } casos[] = {{0, 11, 50}, {55, 56, 5}, {60, 0, 0}, {-4, 11, 50}, {"x", 11, 50}, {true, 11, 50}, {"58", 59, 2}};
  for (const auto& k : casos) {
    SCOPED_TRACE(k.desde.dump());
    const Json r = c::avisos_desde(k.desde);
    EXPECT_EQ(r["ultimo"], 60);
    ASSERT_EQ(r["avisos"].size(), k.quantos);
    if (k.quantos) EXPECT_EQ(r["avisos"][0]["id"], k.primeiro);
  }
  c::_esquecer();
  c::avisar("desligou", "", relogio);
  EXPECT_EQ(c::avisos_desde(0)["ultimo"], 1);
}

}  // namespace
}  // namespace quarnet::remoto::teste
