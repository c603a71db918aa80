/*
 * Checks the password and token helpers against fixed examples and repeated random draws. A
 * password is generated, normalised from whatever form it is typed in and turned into a salted
 * scrypt record; the check then reads the cost numbers, salt and hash back out of that record.
 * Records made by hand here go through the same scrypt call, so one member can be altered at a
 * time. The last test covers the random codes and the digest.
 */
#include "quarnet/remoto/segredos.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace quarnet::remoto::segredos {
namespace {

using py::Json;

// The loop variable is unsigned, since a plain char of 0x80 or more may be negative and index
// before the table. Byte 0xAF gives indexes 10 and 15, so "af".
std::string hex(const std::string& b) {
  std::string out;
  static constexpr char D[] = "0123456789abcdef";
  for (unsigned char c : b) out += {D[c >> 4], D[c & 15]};
  return out;
}

TEST(Segredos, NewPasswordHasFiveGroupsOfTheAlphabet) {
  // The alphabet leaves out I, L, O and U, which makes 32 symbols; twenty of them allow 2^100
  // passwords, so a repeat within 200 draws points to a broken generator.
  const std::regex forma("^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){4}$");
  std::set<std::string> vistas;
  for (int i = 0; i < 200; ++i) {
    const std::string s = gerar_senha();
    ASSERT_TRUE(std::regex_match(s, forma)) << s;
    // Generated text is already upper case and free of the letters that normalisation replaces, so
    // only the hyphens go.
    EXPECT_EQ(normalizar_senha(s), std::regex_replace(s, std::regex("-"), ""));
    vistas.insert(s);
  }
  EXPECT_EQ(vistas.size(), 200u);
}

TEST(Segredos, NormalisationOfTypedForms) {
  struct Caso {
    const char* digitada;
    const char* esperada;
  } casos[] = {
      {"abcd-0123", "ABCD0123"},
      {" AB\tCD\u00A0EF \u3000", "ABCDEF"},
      {"AB\u2013CD\u2014EF\u2011GH\u2010\u2012\u2015", "ABCDEFGH"},
      {"\uFEFFAB\u200BCD", "ABCD"},
      {"oOiIlL", "001111"},
      {"\u001C\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx", "X"},
      {"u\u00e9\u2212!", "U\u00e9\u2212!"},  // U, accented letter and minus sign stay
      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitada);
    EXPECT_EQ(normalizar_senha(Json(c.digitada)), c.esperada);
  }
  // A value that is not text counts as nothing typed.
  EXPECT_EQ(normalizar_senha(Json(12)), "");
  EXPECT_EQ(normalizar_senha(Json()), "");
}

TEST(Segredos, CheckAcceptsTypedFormsOfThePassword) {
  const std::string senha = "7K3M-Q9ZX-1B0D-4H8T-2W5A";
  const Json imp = impressao(senha);
  ASSERT_EQ(imp.size(), 5u);
  EXPECT_TRUE(std::regex_match(imp["sal"].get<std::string>(), std::regex("^[0-9a-f]{32}$")));
  EXPECT_TRUE(std::regex_match(imp["hash"].get<std::string>(), std::regex("^[0-9a-f]{64}$")));
  EXPECT_EQ(imp["n"], 16384);
  EXPECT_EQ(imp["r"], 8);
  EXPECT_EQ(imp["p"], 1);
  // The password is 24 characters with its hyphens, and 24 + 104 = 128. The limit applies to the
  // text as typed, before blanks are dropped.
  const std::string ate128 = senha + std::string(104, ' ');
  struct Caso {
    std::string digitada;
    bool certo;
  } casos[] = {
      {senha, true},
      {"7k3m q9zx\t1b0d\u00A04h8t 2w5a", true},
      {"7K3M\u2013Q9ZX\u2014IBOD\u20114H8T2W5A", true},  // I for 1, O for 0
      {"\uFEFF7K3M-Q9ZX-1B0D\u200B-4H8T-2W5A", true},
      {"7K3M-Q9ZX-1B0D-4H8T-2W5U", false},
      {"7K3M\u2212Q9ZX-1B0D-4H8T-2W5A", false},
      {ate128, true},           // exactly 128 characters
      {ate128 + " ", false},    // 129: refused though it normalises to the password
      {"", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.digitada);
    EXPECT_EQ(confere(Json(c.digitada), imp), c.certo);
  }
}

TEST(Segredos, CheckReadsTheRecordWithBounds) {
  const std::string senha = "ABCD";
  const std::string sal = "0123456789abcdef";
  // Computes a true hash for the given n, so the 8192 row passes only if the check uses the stored
  // n rather than the standard 16384.
  auto registro = [&](std::int64_t n) {
    Json r = Json::object();
    r["sal"] = hex(sal);
    r["hash"] = hex(_scrypt(senha, sal, n, 8, 1, 32));
    r["n"] = n;
    r["r"] = 8;
    r["p"] = 1;
    return r;
  };
  const Json base = registro(16384);
  // Copies the good record and changes one member. A discarded value means erase the member; null
  // cannot serve for that, because a null n is a row of its own.
  auto com = [&](const char* k, Json v) {
    Json r = base;
    if (v.is_discarded()) r.erase(k);
    else r[k] = std::move(v);
    return r;
  };
  const Json sem = Json(Json::value_t::discarded);
  struct Caso {
    const char* nome;
    Json imp;
    bool certo;
  } casos[] = {
      {"standard", base, true},
      {"n as text", com("n", " 16384 "), true},
      {"n as real", com("n", 16384.0), true},
      {"smaller n used as stored", registro(8192), true},
      {"n above", com("n", 32768), false},
      {"r above", com("r", 16), false},
      {"p above", com("p", 2), false},
      {"n not a power of two", com("n", 1000), false},
      {"r zero", com("r", 0), false},
      {"p as true counts as 1", com("p", true), true},
      {"n null", com("n", Json()), false},
      {"n NaN", com("n", std::nan("")), false},
      {"n list", com("n", Json::array({16384})), false},
      {"sal missing", com("sal", sem), false},
      {"sal not hex", com("sal", "zz"), false},
      {"hash short", com("hash", base["hash"].get<std::string>().substr(2)), false},
      {"hash long", com("hash", base["hash"].get<std::string>() + "00"), false},
      {"p missing", com("p", sem), false},
      {"no record", Json(), false},
      {"record a text", Json("x"), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(confere(Json(senha), c.imp), c.certo);
  }
  // Upper-case hex with blanks between the pairs decodes to the same salt.
  Json maiusc = base;
  maiusc["sal"] = " 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 \n";
  EXPECT_FALSE(confere(Json(senha), maiusc));  // "ABCDEF" upper-case bytes: another salt
  maiusc["sal"] = " 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \n";
  EXPECT_TRUE(confere(Json(senha), maiusc));
  // The letter case of the stored hash must not matter either.
  maiusc["hash"] = [&] {
    std::string h = base["hash"].get<std::string>();
    for (auto& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return h;
  }();
  EXPECT_TRUE(confere(Json(senha), maiusc));
  EXPECT_FALSE(confere(Json(7), base));
}

TEST(Segredos, CodesTokensAndDigests) {
  const std::regex url("^[A-Za-z0-9_-]+$");
  for (int i = 0; i < 100; ++i) {
    const std::string q = codigo_qr(), t = token_sessao(), c = codigo_6();
    // In unpadded base64url 16 bytes take 22 characters and 32 bytes take 43.
    EXPECT_EQ(q.size(), 22u);
    EXPECT_EQ(t.size(), 43u);
    EXPECT_TRUE(std::regex_match(q, url)) << q;
    EXPECT_TRUE(std::regex_match(t, url)) << t;
    EXPECT_TRUE(std::regex_match(c, std::regex("^[0-9]{6}$"))) << c;
  }
  // Six-digit codes below 100000 keep their zeros: over many draws some start with 0.
  int com_zero = 0;
  // One draw in ten should start with 0, so 400 draws without any have a chance of about 5 in
  // 10^19.
  for (int i = 0; i < 400; ++i) com_zero += codigo_6()[0] == '0';
  EXPECT_GT(com_zero, 0);
  EXPECT_EQ(resumo(Json("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A value that is not text is digested as the empty text.
  EXPECT_EQ(resumo(Json(5)), resumo(""));
  EXPECT_EQ(resumo(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace quarnet::remoto::segredos
