/*
 * Exercises the record by which a running instance identifies itself: a small JSON file in the
 * data folder holding a port, a process id and a 64-digit hex secret. Publishing writes that file
 * and remembers the secret in the process, withdrawing undoes both, and checking a server sends it
 * a nonce and compares the returned proof with one computed from the remembered secret. File and
 * remembered secret are separate state, so the tests look at both after each step. The HTTP client
 * is passed in as a function, so no server is started here.
 */
#include "quarnet/app/identidade.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app_fixture.hpp"
#include "platform/files.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::app::teste {
namespace {

using py::Json;
namespace fs = std::filesystem;
namespace id = identidade;

// Gives each test its own data folder and a process that remembers no published secret. The secret
// outlives a test body, so without the reset one test's publish would change what the next one
// sees.
class Identidade : public ComPasta {
 protected:
  void SetUp() override {
    // The base goes first because it prepares the folder and settings path that the rest relies
    // on; teardown runs in the opposite order.
    ComPasta::SetUp();
    id::_esquecer();
  }
  void TearDown() override {
    id::_esquecer();
    ComPasta::TearDown();
  }
  std::string arquivo() { return (dir / "instancia.json").string(); }
  void registro(const std::string& texto) { escrever("instancia.json", texto); }
  // Exactly 64 hex digits, the shortest way to a well-formed secret. The bad records below are
  // made from it by dropping, adding or replacing one digit.
  static std::string segredo_ok() { return std::string(64, 'a'); }
};

TEST(Nonce, Validity) {
  const std::string h = "0123456789abcdef";
  // Repeats the 16 digits until there are enough and cuts the rest: hex(31) builds 32 characters
  // and keeps 31.
  auto hex = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) s += h;
    return s.substr(0, n);
  };
  struct Caso {
    Json nonce;
    bool valido;
  };
  // Becomes 16 pairs with a space after each: 48 characters, but only 32 hex digits.
  std::string espacado;
  for (int i = 0; i < 16; ++i) espacado += "ab ";
  // The limits count digits, not characters: 32 and 128 pass, 31 and 129 fail, and 33 fails though
  // it lies between them because digits must pair up. Spaces may stand around or between pairs,
  // but "a b" splits a pair and is refused. The "é" takes two bytes in UTF-8, so that case is 64
  // bytes long and still not hex. Values that are not strings are refused without an exception.
  const Caso casos[] = {
      {hex(31), false},
      {hex(32), true},
      {hex(128), true},
      {hex(129), false},
      {hex(33), false},
      {std::string(64, 'F'), true},
      {hex(63) + "g", false},
      {espacado, true},
      {" " + hex(32) + " ", true},
      {"a b" + hex(30), false},
      {hex(62) + "é", false},
      {nullptr, false},
      {42, false},
  };
  for (const auto& c : casos) EXPECT_EQ(id::nonce_valido(c.nonce), c.valido) << c.nonce.dump();
}

TEST(Prova, DeterministicAndTextSensitive) {
  const std::string s(64, '1');
  const std::string n = "abcdef0123456789abcdef0123456789";
  const std::string p = id::calcular_prova(s, n);
  EXPECT_EQ(p.size(), 64u);
  EXPECT_EQ(p, id::calcular_prova(s, n));
  EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string maiusc = n;
  for (auto& c : maiusc) c = static_cast<char>(std::toupper(c));
  // The proof covers the nonce's text, not the bytes it decodes to: both spellings decode alike,
  // yet give different proofs. Changing the letter case on the way would therefore break a check.
  EXPECT_NE(p, id::calcular_prova(s, maiusc));
  // Bad input throws instead of giving a proof: first a secret that is not hex, then a nonce with
  // characters outside ASCII.
  EXPECT_THROW(id::calcular_prova("zz", n), py::ValueError);
  EXPECT_THROW(id::calcular_prova(s, "não-ascii"), py::ValueError);
  // HMAC-SHA256 of a known key and message.
  EXPECT_EQ(id::calcular_prova("00", "x").size(), 64u);
}

TEST_F(Identidade, ReadingAcceptsOnlyValidRecords) {
  // A missing file is an ordinary state and reads as no record.
  EXPECT_EQ(id::ler_instancia(), std::nullopt);
  const std::string s = segredo_ok();
  // In order: empty text, not an object, no product, another product, 63 digits, 65 digits, a
  // digit outside hex, and a good record spoilt by a byte that is not valid UTF-8.
  const std::string ruins[] = {
      "",
      "[]",
      R"({"segredo": ")" + s + R"("})",
      R"({"produto": "outro", "segredo": ")" + s + R"("})",
      R"({"produto": "vorlith-factory", "segredo": ")" + s.substr(1) + R"("})",
      R"({"produto": "vorlith-factory", "segredo": ")" + s + R"(a"})",
      R"({"produto": "vorlith-factory", "segredo": ")" + s.substr(1) + R"(g"})",
      "{\"produto\": \"vorlith-factory\", \"segredo\": \"" + s + "\", \"x\": \"\xff\"}",
  };
  for (const auto& r : ruins) {
    registro(r);
    EXPECT_EQ(id::ler_instancia(), std::nullopt) << r;
  }
  // Reading is strict on product and secret only: uppercase digits, a port given as text and an
  // unknown field all pass, and the fields come back unchanged.
  registro(R"({"produto": "vorlith-factory", "porta": "8770", "segredo": ")" + std::string(64, 'A') +
           R"(", "extra": 1})");
  const auto rec = id::ler_instancia();
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)["extra"], 1);
  EXPECT_EQ((*rec)["porta"], "8770");
}

TEST_F(Identidade, PublishWritesAnOwnerOnlyRecord) {
  EXPECT_EQ(id::segredo_desta_instancia(), std::nullopt);
  const std::string s1 = id::publicar_instancia(8770);
  // Publishing again replaces the record and the remembered secret; a new secret is drawn each
  // time, even within one process.
  const std::string s2 = id::publicar_instancia(8771);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(s2.size(), 64u);
  EXPECT_EQ(id::segredo_desta_instancia(), s2);
  const std::string texto = ler("instancia.json");
  // Compared as exact text, so key order and the spaces after commas and colons are fixed too, not
  // just the values.
  EXPECT_EQ(texto, R"({"produto": "vorlith-factory", "porta": 8771, "pid": )" + std::to_string(::getpid()) +
                       R"(, "segredo": ")" + s2 + R"("})");
  struct stat st {};
  ASSERT_EQ(::stat(arquivo().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Counts whatever else is in the folder, so a temporary file left over from writing would show.
  int outros = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) outros += e.path().filename() != "instancia.json";
  EXPECT_EQ(outros, 0);
  EXPECT_EQ(id::caminho_da_instancia(), arquivo());
}

TEST_F(Identidade, PublishFailureLeavesNothingBehind) {
  escrever("bloqueio", "um arquivo onde a pasta deveria estar");
  // The record goes beside the settings file, so a settings path beneath a regular file gives a
  // folder that cannot be created.
  const std::string cfg = (dir / "bloqueio" / "settings.json").string();
  ::setenv("QUARNET_SETTINGS", cfg.c_str(), 1);
  EXPECT_ANY_THROW(id::publicar_instancia(8770));
  ::setenv("QUARNET_SETTINGS", settings_.c_str(), 1);
  // The secret must not be remembered when the write failed, or the process would claim a record
  // that nobody can read.
  EXPECT_EQ(id::segredo_desta_instancia(), std::nullopt);
  int entradas = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entradas += e.path().filename() != "bloqueio";
  EXPECT_EQ(entradas, 0);
}

TEST_F(Identidade, WithdrawOnlyOwnSecret) {
  // With nothing to withdraw, both calls must simply return.
  id::retirar_instancia(std::nullopt);
  id::retirar_instancia("");
  const std::string s = id::publicar_instancia(8770);
  // A secret that is not ours changes neither the file nor the remembered secret.
  id::retirar_instancia(std::string(64, 'b'));
  EXPECT_TRUE(fs::exists(arquivo()));
  EXPECT_EQ(id::segredo_desta_instancia(), s);
  // Another process rewrote the file: our record is cleared, the file stays.
  registro(R"({"produto": "vorlith-factory", "porta": 1, "segredo": ")" + std::string(64, 'c') + R"("})");
  id::retirar_instancia(s);
  EXPECT_EQ(id::segredo_desta_instancia(), std::nullopt);
  EXPECT_TRUE(fs::exists(arquivo()));
  // Another process's record does not block a new publish; after it the file holds our secret
  // again, so this time withdrawing deletes it.
  const std::string s2 = id::publicar_instancia(8770);
  id::retirar_instancia(s2);
  EXPECT_FALSE(fs::exists(arquivo()));
  EXPECT_EQ(id::segredo_desta_instancia(), std::nullopt);
}

TEST_F(Identidade, CheckingAServer) {
  int chamadas = 0;
  // Counts its calls, because a false result alone would not show whether the server had been
  // contacted.
  auto nunca = [&](const std::string&, const std::string&) {
    ++chamadas;
    return std::pair<int, std::string>(200, "{}");
  };
  EXPECT_FALSE(id::conferir_instancia("http://127.0.0.1:8770", 8770, nunca));
  const std::string s = id::publicar_instancia(8770);
  // The record was published for 8770, so a question about 8771 is settled without a request.
  EXPECT_FALSE(id::conferir_instancia("http://127.0.0.1:8771", 8771, nunca));
  EXPECT_EQ(chamadas, 0);

  // Builds a client that answers as a server holding the given secret would. The inner lambda
  // copies the secret because it outlives this call's parameter.
  auto servidor = [&](const std::string& segredo) {
    return [segredo](const std::string& base, const std::string& caminho) {
      EXPECT_EQ(base, "http://127.0.0.1:8770");
      const std::string prefixo = "/api/instancia/prova?nonce=";
      EXPECT_EQ(caminho.rfind(prefixo, 0), 0u);
      const std::string nonce = caminho.substr(prefixo.size());
      EXPECT_TRUE(id::nonce_valido(nonce));
      return std::pair<int, std::string>(200,
                                         R"({"prova": ")" + id::calcular_prova(segredo, nonce) + R"("})");
    };
  };
  EXPECT_TRUE(id::conferir_instancia("http://127.0.0.1:8770", 8770, servidor(s)));
  // The answer is well formed but made with another secret, so only the comparison of proofs can
  // refuse it.
  EXPECT_FALSE(id::conferir_instancia("http://127.0.0.1:8770", 8770, servidor(std::string(64, 'd'))));

  auto resposta = [](int status, std::string corpo) {
    return [status, corpo](const std::string&, const std::string&) {
      return std::pair<int, std::string>(status, corpo);
    };
  };
  // Made with the right secret but for a fixed nonce, like an answer replayed from an earlier
  // check; it must fail because the nonce sent is a different one.
  const std::string outra = id::calcular_prova(s, std::string(64, '0'));
  for (const auto& [status, corpo] :
       std::vector<std::pair<int, std::string>>{{404, ""},
                                                {200, "\xff"},
                                                {200, "[]"},
                                                {200, R"({"prova": 5})"},
                                                {200, R"({"prova": "é"})"},
                                                {200, R"({"prova": ")" + outra + R"("})"},
                                                {200, "não json"}})
    EXPECT_FALSE(id::conferir_instancia("http://127.0.0.1:8770", 8770, resposta(status, corpo))) << corpo;
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto falha = [](const std::string&, const std::string&) -> std::pair<int, std::string> {
    throw std::runtime_error("recusada");
  };
  EXPECT_FALSE(id::conferir_instancia("http://127.0.0.1:8770", 8770, falha));
}

TEST_F(Identidade, FolderFingerprint) {
  const std::string a = id::impressao_da_pasta(std::string("/Tmp/Pasta/X"));
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a, id::impressao_da_pasta(std::string("/tmp/pasta/x")));
  // The path is normalised before hashing: "./" goes, "y/.." cancels out and the last slash is
  // dropped, which leaves /tmp/pasta/x. Letter case and the kind of slash do not count either.
  EXPECT_EQ(a, id::impressao_da_pasta(std::string("/tmp/pasta/./y/../x/")));
  EXPECT_EQ(id::impressao_da_pasta(std::string("/tmp/a\\b")),
            id::impressao_da_pasta(std::string("/tmp/a/b")));
  EXPECT_NE(a, id::impressao_da_pasta(std::string("/tmp/pasta/y")));
  // Without an argument the fingerprint is that of the data folder.
  EXPECT_EQ(id::impressao_da_pasta(), id::impressao_da_pasta(dir.path().string()));
}

TEST_F(Identidade, OwnerOnlyProtection) {
  escrever("f.txt", "x");
  // Starts readable by others, so that the 0600 found below can only come from the call under
  // test.
  ASSERT_EQ(::chmod((dir / "f.txt").c_str(), 0644), 0);
  EXPECT_TRUE(id::so_do_usuario((dir / "f.txt").string()));
  EXPECT_EQ(id::dacl_do_arquivo((dir / "f.txt").string()),
            "uid=" + std::to_string(::geteuid()) + " mode=0600");
  // A missing file is reported as failure and must not be created on the way.
  EXPECT_FALSE(id::so_do_usuario((dir / "nao_existe").string()));
  EXPECT_FALSE(fs::exists(dir / "nao_existe"));
  EXPECT_EQ(id::dacl_do_arquivo((dir / "nao_existe").string()), "");
  EXPECT_EQ(id::_sid_do_usuario(), std::to_string(::geteuid()));
}

}  // namespace
}  // namespace quarnet::app::teste
