/*
 * Checks the stored settings, the password, the pairing codes and the value readers behind them.
 * The fixture gives a folder on disk and a clock, relogio; tests move mono to reach an expiry
 * without waiting and read the retry waits from pausas. State lives both in the JSON files and in
 * _estado(), and several tests make the two disagree: negar_gravacoes makes writes fail,
 * liberar_gravacoes lets them through again, and _esquecer drops the memory as a restart would.
 * Tests that change the counters in memory hold _trava() while they do.
 */
#include "quarnet/remoto/cofre.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "quarnet/remoto/segredos.hpp"
#include "remoto_fixture.hpp"

namespace quarnet::remoto::teste {
namespace {

using py::Json;
namespace fs = std::filesystem;
namespace c = cofre;

using Cofre = ComCofre;

TEST(CofreValores, IntegerAndPortReaders) {
  struct Caso {
    Json v;
    std::int64_t inteiro;
    int porta;
  } casos[] = {
      {true, 0, 0},          {false, 0, 0},          {7, 7, 7},
      {2.9, 2, 2},           {-2.9, -2, 0},          {" 12 ", 12, 12},
      {"1.5", 0, 0},         {Json(), 0, 0},         {Json::array({1}), 0, 0},
      {Json::object(), 0, 0}, {"", 0, 0},            {std::nan(""), 0, 0},
      {std::numeric_limits<double>::infinity(), 0, 0},
      {1, 1, 1},             {65535, 65535, 65535},  {65536, 65536, 0},
      {-80, -80, 0},         {"8770", 8770, 8770},   {8770.5, 8770, 8770},
      {"-5", -5, 0},         {0, 0, 0},
  };
  // Fractions are cut toward zero, so -2.9 gives -2, while the text 1.5 is no whole number and
  // gives 0, as do booleans, NaN and infinity. _porta adds the range 1 to 65535: 65536 is still
  // 65536 as an integer but 0 as a port.
  for (const auto& k : casos) {
    SCOPED_TRACE(k.v.dump());
    EXPECT_EQ(c::_int(k.v), k.inteiro);
    EXPECT_EQ(c::_porta(k.v), k.porta);
  }
}

TEST(CofreValores, TimeTextsAndAges) {
  // The fraction is printed with six digits, or left out when it is zero as in the next check.
  const c::Quando q{INICIO_US + 123456, 0};
  EXPECT_EQ(c::texto_de(q), "2026-03-01T12:00:00.123456+00:00");
  EXPECT_EQ(c::texto_de(c::Quando{INICIO_US, 0}), "2026-03-01T12:00:00+00:00");
  // The text must read back to an equal value, offset included.
  EXPECT_EQ(c::_quando(Json(c::texto_de(q))), q);
  struct Caso {
    const char* texto;
    std::optional<std::int64_t> us;  // UTC
    int deslocamento_s;
  } casos[] = {
      {"2026-03-01T12:00:00.123456Z", INICIO_US + 123456, 0},
      {"2026-03-01 12:00+00:00", INICIO_US, 0},
      {"2026-03-01T09:00:00.5-03:00", INICIO_US + 500000, -3 * 3600},
      {"2026-03-01T12:00:00", std::nullopt, 0},  // no offset
      {"2026-03-01", std::nullopt, 0},
      {"", std::nullopt, 0},
      {"2026-02-30T12:00:00Z", std::nullopt, 0},
      {"0000-01-01T00:00:00Z", std::nullopt, 0},
      {"2026-03-01T12:00:00.1234567Z", std::nullopt, 0},
      {"0001-01-01T00:00:00+00:00", -62135596800LL * 1'000'000, 0},
  };
  // The microseconds are counted in UTC and the offset is kept beside them: 09:00:00.5 at -03:00
  // is 12:00:00.5 UTC, so INICIO_US + 500000 with -10800. A text with no offset names no instant
  // and gives nothing, like 30 February, year 0 or a seventh fractional digit.
  for (const auto& k : casos) {
    SCOPED_TRACE(k.texto);
    const auto r = c::_quando(Json(k.texto));
    ASSERT_EQ(r.has_value(), k.us.has_value());
    if (r) {
      EXPECT_EQ(r->us, *k.us);
      EXPECT_EQ(r->deslocamento_s, k.deslocamento_s);
    }
  }
  EXPECT_FALSE(c::_quando(Json(5)));
}

TEST_F(Cofre, AgeOfAFutureTimeIsNegative) {
  // The fixture's clock stands at 12:00 UTC, so 13:00 is one hour ahead. The age keeps its sign
  // and is not raised to zero.
  EXPECT_EQ(c::_idade(Json("2026-03-01T13:00:00+00:00"), relogio), -3600LL * 1'000'000);
  EXPECT_EQ(c::_idade(Json("2026-03-01T11:00:00+00:00"), relogio), 3600LL * 1'000'000);
  EXPECT_FALSE(c::_idade(Json("nope"), relogio));
}

TEST(CofreValores, CanonicalAddresses) {
  struct Caso {
    const char* ip;
    const char* canonico;
  } casos[] = {
      {"fe80::1%eth0", "fe80::1"},
      {"fe80::1%12", "fe80::1"},
      {"::ffff:192.168.0.7", "192.168.0.7"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::1", "::1"},
      {"::", "::"},
      {"::192.168.0.1", "::c0a8:1"},  // no dotted tail
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"192.168.000.7", "192.168.000.7"},  // leading zeros: no address, unchanged
      {"010.0.0.1", "010.0.0.1"},
      {"10.0.0.1", "10.0.0.1"},
      {"host%x", "host%x"},
      {"", ""},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.ip);
    EXPECT_EQ(c::_canonico(k.ip), k.canonico);
  }
}

TEST_F(Cofre, ReadsAreTolerant) {
  EXPECT_EQ(c::_ler("remoto.json", true, nullptr, relogio), Json::object());  // no folder yet
  // Reading must not create the folder.
  EXPECT_FALSE(fs::exists(arquivo("")));
  struct Caso {
    const char* nome;
    std::string texto;
    Json esperado;
  } casos[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", Json{{"a", 1}}},
      {"NaN and last duplicate", "{\"a\": NaN, \"b\": 1, \"b\": 2}", Json{{"a", std::nan("")}, {"b", 2}}},
      {"empty", "", Json::object()},
      {"truncated", "{\"a\": ", Json::object()},
      {"not UTF-8", "{\"a\": \"\xff\"}", Json::object()},
      {"array", "[1]", Json::object()},
      {"string", "\"x\"", Json::object()},
      {"number", "3", Json::object()},
      {"deep", std::string(5000, '[') + std::string(5000, ']'), Json::object()},
  };
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    escrever("remoto.json", k.texto);
    // The strict flag changes nothing for bad content: both modes fall back to an empty object.
    for (bool estrito : {false, true}) {
      const Json d = c::_ler("remoto.json", estrito, nullptr, relogio);
      // Compared as text because NaN is not equal to itself, which would fail the case that holds
      // one.
      EXPECT_EQ(d.dump(), k.esperado.dump());
    }
  }
  // Content that cannot be parsed is no denied access, so nothing is tried again and no wait is
  // recorded.
  EXPECT_TRUE(pausas.empty());
}

TEST_F(Cofre, WritesOneLineAndRetriesWhileDenied) {
  Json d = Json::object();
  d["b"] = "ação";
  d["a"] = Json::array({1, 2.5});
  c::_gravar("remoto.json", d, relogio);
  // Keys stay in the order of insertion, b before a, and accented letters are written as they are,
  // not as escapes.
  EXPECT_EQ(ler("remoto.json"), "{\"b\": \"ação\", \"a\": [1, 2.5]}");
  EXPECT_EQ(fs::status(arquivo("remoto.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  negar_gravacoes();
  try {
    c::_gravar("remoto.json", Json{{"x", 1}}, relogio, escrita);
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EACCES);
  }
  // Four waits of 0.05, 0.2 seconds in all, pass before the error reaches the caller.
  EXPECT_EQ(pausas, std::vector<double>(4, 0.05));
  // The failed write must leave the former content whole.
  EXPECT_EQ(ler("remoto.json"), "{\"b\": \"ação\", \"a\": [1, 2.5]}");
  // Only remoto.json may be in the folder; a temporary file left by a failed attempt would make
  // the count two.
  EXPECT_EQ(std::distance(fs::directory_iterator(arquivo("").parent_path()), fs::directory_iterator()), 1);

  pausas.clear();
  // Denied once, then allowed.
  int vezes = 0;
  // EPERM must be treated as a denial worth another try, as EACCES was above. From the second call
  // on the data goes to the real write.
  const platform::WriteFn uma_vez_negada = [&vezes](int fd, const void* p, std::size_t n) -> ssize_t {
    if (vezes++ == 0) {
      errno = EPERM;
      return -1;
    }
    return ::write(fd, p, n);
  };
  c::_gravar("remoto.json", Json{{"x", 1}}, relogio, uma_vez_negada);
  EXPECT_EQ(pausas, std::vector<double>{0.05});
  EXPECT_EQ(ler("remoto.json"), "{\"x\": 1}");
}

// ---- switch and password ----

TEST_F(Cofre, SwitchOnRefusesWhatIsNoPort) {
  for (const Json& p : {Json(0), Json(65536), Json(-1), Json(true), Json("abc"), Json()}) {
    SCOPED_TRACE(p.dump());
    // The inner try checks the message and throws again, so that the outer macro can check the
    // type.
    EXPECT_THROW(
        {
          try {
            c::ligar(p, relogio);
          } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid port");
            throw;
          }
        },
        std::invalid_argument);
  }
  // The port is checked before the disk is touched: not even the folder exists after six refusals.
  EXPECT_FALSE(fs::exists(arquivo("")));
}

TEST_F(Cofre, FirstSwitchOnMakesThePasswordOnce) {
  // The password comes back in plain text only when this call made it; otherwise the result is
  // empty.
  const auto senha = c::ligar(8770, relogio);
  ASSERT_TRUE(senha);
  const Json d = json("remoto.json");
  EXPECT_EQ(d["ligado"], true);
  EXPECT_EQ(d["porta"], 8770);
  EXPECT_EQ(d["erros_total"], 0);
  EXPECT_EQ(d["desligado_por_erros"], false);
  EXPECT_EQ(d["senha"].size(), 5u);
  // The file keeps a derived object and not the password itself, so the returned text is the one
  // place to read it.
  EXPECT_EQ(ler("remoto.json").find(*senha), std::string::npos);
  EXPECT_FALSE(fs::exists(arquivo("sessoes.json")));
  EXPECT_TRUE(c::confere_senha(Json(*senha), relogio));
  EXPECT_FALSE(c::confere_senha(Json("AAAA-AAAA-AAAA-AAAA-AAAA"), relogio));

  const Json v = c::config(relogio);
  EXPECT_EQ(v, (Json{{"ligado", true}, {"porta", 8770}, {"senha", d["senha"]}, {"erros_total", 0},
                     {"desligado_por_erros", false}}));

  // Again while on: no password, the fingerprint and the sessions stay, the holds go.
  escrever("sessoes.json", "{\"k\": {}}");
  {
    // The inner block frees the lock before the next call into the module.
    std::lock_guard g(c::_trava());
    c::_estado().ate_ip["10.0.0.2"] = 1e9;
    c::_estado().erros_total_mem = 4;
  }
  // The port may come as text; the settings view then shows the number 8771.
  EXPECT_FALSE(c::ligar("8771", relogio));
  EXPECT_EQ(json("remoto.json")["senha"], d["senha"]);
  EXPECT_EQ(ler("sessoes.json"), "{\"k\": {}}");
  EXPECT_TRUE(c::_estado().ate_ip.empty());
  EXPECT_EQ(c::config(relogio)["porta"], 8771);
}

TEST_F(Cofre, SwitchOffHoldsInMemoryWhenTheWriteFails) {
  c::ligar(8770, relogio);
  escrever("sessoes.json", "{\"k\": {}}");
  negar_gravacoes();
  // The mark in memory is set although the write throws. From here the file says on and the
  // settings view says off, until a later write succeeds or the process restarts.
  EXPECT_THROW(c::desligar(true, relogio, escrita), std::system_error);
  liberar_gravacoes();
  EXPECT_EQ(c::config(relogio)["ligado"], false);
  EXPECT_EQ(c::config(relogio)["desligado_por_erros"], true);
  EXPECT_TRUE(c::desligado_so_na_memoria(relogio));
  EXPECT_EQ(json("remoto.json")["ligado"], true);

  // Switching on from a memory-only switch-off counts as from off: the sessions end.
  EXPECT_FALSE(c::ligar(8770, relogio));
  // Ended sessions leave an empty object in the file, which is not removed.
  EXPECT_EQ(ler("sessoes.json"), "{}");
  EXPECT_FALSE(c::desligado_so_na_memoria(relogio));

  negar_gravacoes();
  EXPECT_THROW(c::desligar(false, relogio, escrita), std::system_error);
  liberar_gravacoes();
  c::_esquecer();  // a restart
  // The mark lived in memory only, so after the restart the file's own word, still on, counts
  // again.
  EXPECT_EQ(c::config(relogio)["ligado"], true);

  // The first argument records that errors caused the switch-off; the plain switch-off further
  // down clears that mark again.
  c::desligar(true, relogio);
  EXPECT_EQ(json("remoto.json")["desligado_por_erros"], true);
  EXPECT_FALSE(c::desligado_so_na_memoria(relogio));
  c::desligar(false, relogio);
  EXPECT_EQ(c::config(relogio)["desligado_por_erros"], false);
}

TEST_F(Cofre, MemoryOnlySwitchOffByStoredState) {
  EXPECT_FALSE(c::desligado_so_na_memoria(relogio));
  escrever("remoto.json", "{\"ligado\": false}");
  EXPECT_FALSE(c::desligado_so_na_memoria(relogio));  // this process never switched off
}

TEST_F(Cofre, SettingsViewReadsHandEditedValues) {
  struct Caso {
    const char* texto;
    std::int64_t erros_mem;
    Json esperado;
  } casos[] = {
      {R"({"ligado": 1, "porta": "8770", "erros_total": -3, "senha": "x"})", 0,
       Json{{"ligado", false}, {"porta", 8770}, {"senha", nullptr}, {"erros_total", 0}, {"desligado_por_erros", false}}},
      {R"({"ligado": "true", "erros_total": 4, "desligado_por_erros": 1})", 7,
       Json{{"ligado", false}, {"porta", 0}, {"senha", nullptr}, {"erros_total", 7}, {"desligado_por_erros", false}}},
      {R"({"ligado": true, "porta": 70000, "erros_total": NaN, "desligado_por_erros": true})", 0,
       Json{{"ligado", true}, {"porta", 0}, {"senha", nullptr}, {"erros_total", 0}, {"desligado_por_erros", true}}},
      {"[1, 2]", 0,
       Json{{"ligado", false}, {"porta", 0}, {"senha", nullptr}, {"erros_total", 0}, {"desligado_por_erros", false}}},
  };
  // Only a real true counts as on: 1 and the text true both read as false, for either switch. The
  // 7 in memory wins over the 4 in the file, and -3 or NaN with 0 in memory gives 0. A port out of
  // range reads as 0, and a senha that is a text shows as null.
  for (const auto& k : casos) {
    SCOPED_TRACE(k.texto);
    escrever("remoto.json", k.texto);
    {
      std::lock_guard g(c::_trava());
      c::_estado().erros_total_mem = k.erros_mem;
    }
    EXPECT_EQ(c::config(relogio), k.esperado);
  }
  escrever("remoto.json", R"({"ligado": true, "senha": "x"})");
  // A plain text under senha is no fingerprint, so even the very same text does not match.
  EXPECT_FALSE(c::confere_senha(Json("x"), relogio));
  const auto senha = c::ligar(1, relogio);  // a text is no password: replaced
  ASSERT_TRUE(senha);
  EXPECT_TRUE(json("remoto.json")["senha"].is_object());
}

TEST_F(Cofre, NewPasswordEndsTheSessionsAndKeepsTheSwitch) {
  const auto primeira = c::ligar(8770, relogio);
  // Switched off by errors first, so that the checks below can tell whether a new password leaves
  // both the switch and that mark alone.
  c::desligar(true, relogio);
  escrever("sessoes.json", "{\"k\": {}}");
  // Position 1 is just after the opening brace, so the extra key becomes the first entry of a
  // still valid object.
  escrever("remoto.json", json("remoto.json").dump().insert(1, "\"meu\": [1], "));
  {
    std::lock_guard g(c::_trava());
    c::_estado().erros_total_mem = 9;
  }
  const std::string nova = c::nova_senha(relogio);
  EXPECT_NE(nova, *primeira);
  EXPECT_TRUE(c::confere_senha(Json(nova), relogio));
  EXPECT_FALSE(c::confere_senha(Json(*primeira), relogio));
  const Json v = c::config(relogio);
  EXPECT_EQ(v["ligado"], false);
  EXPECT_EQ(v["desligado_por_erros"], true);
  EXPECT_EQ(v["erros_total"], 0);
  EXPECT_EQ(ler("sessoes.json"), "{}");
  EXPECT_EQ(json("remoto.json")["meu"], Json::array({1}));  // unknown keys survive

  // A failed write keeps the old fingerprint and the count.
  {
    std::lock_guard g(c::_trava());
    c::_estado().erros_total_mem = 3;
  }
  negar_gravacoes();
  EXPECT_THROW(c::nova_senha(relogio, escrita), std::system_error);
  liberar_gravacoes();
  EXPECT_TRUE(c::confere_senha(Json(nova), relogio));
  // The count may be cleared only once the write has succeeded; cleared earlier, it would read 0
  // here beside the old password.
  EXPECT_EQ(c::config(relogio)["erros_total"], 3);
}

TEST_F(Cofre, RemovingThePassword) {
  escrever("remoto.json", "{\"ligado\": false, \"senha\": null}");
  // The exact text is compared next, since a rewrite could change the file without changing its
  // meaning.
  c::apagar_senha(relogio);  // a null value: nothing written
  EXPECT_EQ(ler("remoto.json"), "{\"ligado\": false, \"senha\": null}");
  const auto s = c::ligar(8770, relogio);
  c::apagar_senha(relogio);
  EXPECT_FALSE(json("remoto.json").contains("senha"));
  EXPECT_FALSE(c::confere_senha(Json(*s), relogio));
  EXPECT_TRUE(c::ligar(8770, relogio));  // the next switch-on makes a new one
}

TEST_F(Cofre, UnreadableSettingsAreKeptAsideBeforeAWrite) {
  // The text breaks off inside true, so nothing in it can be read, and the settings view falls
  // back to its defaults.
  const std::string estragado = "{\"senha\": {\"sal\": \"00\"}, \"ligado\": tr";
  escrever("remoto.json", estragado);
  EXPECT_FALSE(c::config(relogio)["ligado"]);
  // With no readable fingerprint a new password is made. Its write replaces the whole file, so the
  // old text has to be copied aside first or it would be lost.
  EXPECT_TRUE(c::ligar(8770, relogio));
  std::vector<std::string> copias;
  for (const auto& e : fs::directory_iterator(arquivo("").parent_path()))
    if (e.path().filename().string().rfind("remoto.json.ilegivel-", 0) == 0) copias.push_back(e.path());
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(copias.size(), 1u);
  EXPECT_EQ(quarnet::testing::read_text(copias[0]), estragado);
  EXPECT_EQ(json("remoto.json")["ligado"], true);
}

// ---- pairing codes ----

TEST_F(Cofre, CodeKindsAreChecked) {
  // Kinds match to the letter: upper-case QR is refused, and so is the number 6, though the text 6
  // is a valid kind.
  for (const Json& t : {Json("QR"), Json(""), Json(6), Json()}) {
    SCOPED_TRACE(t.dump());
    EXPECT_THROW(c::criar_codigo(t, relogio), std::invalid_argument);
  }
  EXPECT_TRUE(c::_estado().codigos.empty());
}

TEST_F(Cofre, CodesLiveFiveMinutesAndWorkOnce) {
  // Two qr codes may be open at once, and making b does not end a.
  const std::string a = c::criar_codigo("qr", relogio), b = c::criar_codigo("qr", relogio);
  EXPECT_EQ(c::_estado().codigos.begin()->first.size(), 64u);  // kept as the digest only
  EXPECT_EQ(c::_estado().codigos.count(a), 0u);
  // A code lives 300 seconds: at 299.9 it still works, and 0.1 later it is already refused.
  mono += 299.9;
  EXPECT_TRUE(c::gastar_codigo(a, "qr", relogio));
  EXPECT_FALSE(c::gastar_codigo(a, "qr", relogio));
  mono += 0.1;  // b's expiry instant
  EXPECT_FALSE(c::gastar_codigo(b, "qr", relogio));

  const std::string seis = c::criar_codigo("6", relogio);
  const std::string qr = c::criar_codigo("qr", relogio);
  EXPECT_FALSE(c::gastar_codigo(seis, "qr", relogio));  // crossed kinds: refused, not spent
  EXPECT_FALSE(c::gastar_codigo(qr, "6", relogio));
  // The code is not trimmed: a leading blank makes it a different code, and the real one stays
  // unspent.
  EXPECT_FALSE(c::gastar_codigo(" " + qr, "qr", relogio));
  EXPECT_TRUE(c::gastar_codigo(qr, "qr", relogio));
  // Unlike qr, this kind has one open code at a time, so making another ends the one before.
  const std::string seis2 = c::criar_codigo("6", relogio);
  EXPECT_FALSE(c::gastar_codigo(seis, "6", relogio));  // replaced by the newer one
  EXPECT_TRUE(c::gastar_codigo(seis2, "6", relogio));

  // An empty code or one that is no text spends and purges nothing.
  const std::string velho = c::criar_codigo("qr", relogio);
  mono += 1000;
  EXPECT_FALSE(c::gastar_codigo("", "qr", relogio));
  EXPECT_FALSE(c::gastar_codigo(Json(5), "qr", relogio));
  // The one left is velho, long past its time. Had either refused call gone as far as the purge,
  // the count would be 0.
  EXPECT_EQ(c::_estado().codigos.size(), 1u);
  (void)velho;
}

TEST_F(Cofre, SwitchOffKillsEveryCode) {
  c::ligar(8770, relogio);
  const std::string a = c::criar_codigo("qr", relogio), s = c::criar_codigo("6", relogio);
  // No time passes here, so both codes would still be within their five minutes; the switch-off
  // alone must end them, and switching on again must not bring them back.
  c::desligar(false, relogio);
  c::ligar(8770, relogio);
  EXPECT_FALSE(c::gastar_codigo(a, "qr", relogio));
  EXPECT_FALSE(c::gastar_codigo(s, "6", relogio));
}

// Gives the file the same access and modification times, whatever its content.
void mesmas_horas(const fs::path& p) {
  // The first entry is the access time and the second the modification time, both 12:00 UTC on 1
  // March 2026. The change time cannot be set this way: the system moves it to the present.
  const struct timespec t[2] = {{1772366400, 0}, {1772366400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST_F(Cofre, AChangedFileIsReadAgain) {
  guardar_leituras();
  escrever("remoto.json", R"({"ligado": true, "porta": 8770})");
  mesmas_horas(arquivo("remoto.json"));
  EXPECT_EQ(c::config(relogio)["porta"], 8770);
  // Asked a second time so that a reading kept from the first call, if used, must give the same
  // answer.
  EXPECT_EQ(c::config(relogio)["porta"], 8770);
  // Another file put in its place: the same size and the same times, in the same second.
  escrever("novo.json", R"({"ligado": true, "porta": 8771})");
  mesmas_horas(arquivo("novo.json"));
  // The two texts differ in one digit, so neither the size nor the modification time tells the new
  // file from the old.
  fs::rename(arquivo("novo.json"), arquivo("remoto.json"));
  EXPECT_EQ(c::config(relogio)["porta"], 8771);
  // Switched off by hand in a file of the same size and times: the gate's question reads it too.
  EXPECT_TRUE(c::ligado(relogio));
  // The missing blank before false makes up for its extra letter and keeps the file as long as the
  // one with true.
  escrever("novo.json", R"({"ligado":false, "porta": 8771})");
  mesmas_horas(arquivo("novo.json"));
  fs::rename(arquivo("novo.json"), arquivo("remoto.json"));
  EXPECT_FALSE(c::ligado(relogio));
  EXPECT_EQ(c::config(relogio)["ligado"], false);
  // Rewritten in place with another size.
  escrever("remoto.json", R"({"ligado": true, "porta": 18771})");
  mesmas_horas(arquivo("remoto.json"));
  EXPECT_EQ(c::config(relogio)["porta"], 18771);
  // What the program writes itself.
  c::ligar(8770, relogio);
  // A write by the module itself must replace what was read before, for the gate's question as
  // well as for the full reading.
  EXPECT_TRUE(c::ligado(relogio));
  c::desligar(false, relogio);
  EXPECT_EQ(c::_ler("remoto.json", false, nullptr, relogio)["ligado"], false);
  EXPECT_FALSE(c::ligado(relogio));
  // A file that went away.
  fs::remove(arquivo("remoto.json"));
  // A kept reading must not outlive its file: once the file is gone, the answer is an empty
  // object.
  EXPECT_EQ(c::_ler("remoto.json", false, nullptr, relogio), Json::object());
}

TEST_F(Cofre, AFileRewrittenInPlaceWithItsTimePutBackIsReadAgain) {
  // The same inode, the same size and the same modification time: only the change time moved.
  escrever("remoto.json", R"({"ligado": true, "porta": 8770})");
  mesmas_horas(arquivo("remoto.json"));
  EXPECT_EQ(c::config(relogio)["porta"], 8770);
  escrever("remoto.json", R"({"ligado": true, "porta": 8771})");
  mesmas_horas(arquivo("remoto.json"));
  // A comparison of inode, size and modification time alone would find nothing new and still
  // answer 8770.
  EXPECT_EQ(c::config(relogio)["porta"], 8771);
}

}  // namespace
}  // namespace quarnet::remoto::teste
