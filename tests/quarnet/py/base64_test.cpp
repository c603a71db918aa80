// base64 and json.loads of bytes against tests/fixtures/py/bytes.json (gen_bytes_fixtures.py).
#include "quarnet/py/base64.hpp"

#include <gtest/gtest.h>

#include "py_fixtures.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::py {
namespace {

// Reads two digits per byte, so "4f4b" gives "OK". A last unpaired digit is dropped, and a pair
// that does not start as a number makes std::stoi throw.
std::string de_hex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string para_hex(std::string_view b) {
  static constexpr char kDig[] = "0123456789abcdef";
  std::string out;
  // unsigned char matters: a signed 0xff would be negative and index before kDig, whereas here it
  // gives "ff".
  for (const unsigned char c : b) {
    out += kDig[c >> 4];
    out += kDig[c & 15];
  }
  return out;
}

TEST(Base64, LeituraLenienteComoPython) {
  const auto tabela = test::load_fixture("bytes.json");
  for (const auto& caso : tabela["b64decode"]) {
    const std::string texto = caso[0].get<std::string>();
    SCOPED_TRACE(texto);
    // A null expectation marks input that must be refused; otherwise the bytes are compared as
    // hex, which stays readable for unprintable ones.
    if (caso[1].is_null()) {
      EXPECT_THROW(urlsafe_b64decode(texto), ValueError);
    } else {
      EXPECT_EQ(para_hex(urlsafe_b64decode(texto)), caso[1].get<std::string>());
    }
  }
}

TEST(Base64, EscritaSeguraParaUrl) {
  const auto tabela = test::load_fixture("bytes.json");
  for (const auto& caso : tabela["b64encode"]) {
    SCOPED_TRACE(caso[0].get<std::string>());
    const std::string bytes = de_hex(caso[0].get<std::string>());
    EXPECT_EQ(urlsafe_b64encode(bytes), caso[1].get<std::string>());
    EXPECT_EQ(urlsafe_b64decode(urlsafe_b64encode(bytes)), bytes);
  }
}

TEST(JsonDeBytes, CodificacaoDetectadaComoPython) {
  const auto tabela = test::load_fixture("bytes.json");
  for (const auto& caso : tabela["loads_bytes"]) {
    const std::string hex = caso[0].get<std::string>();
    SCOPED_TRACE(hex);
    if (caso[1]["erro"].get<bool>()) {
      EXPECT_THROW(loads_bytes(de_hex(hex)), ValueError);
    } else {
      // The expected value passes through text into Json, then the same dumps writes both sides,
      // so they are compared in one form.
      EXPECT_EQ(dumps(loads_bytes(de_hex(hex))), dumps(Json::parse(caso[1]["valor"].dump())));
    }
  }
}

}  // namespace
}  // namespace quarnet::py
