#include "quarnet/remoto/qr.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarnet::remoto::qr {
namespace {

using Matriz = std::vector<std::vector<bool>>;

// The 15 format bits as the symbol stores them beside its top-left finder, with the fixed mask
// removed: error-correction level in the two high bits (M is 00), then the data mask, then the BCH
// check.
int formato(const Matriz& m) {
  auto bit = [&](int x, int y) { return m[y][x] ? 1 : 0; };
  int b = 0;
  for (int i = 0; i <= 5; ++i) b |= bit(8, i) << i;
  b |= bit(8, 7) << 6;
  b |= bit(8, 8) << 7;
  b |= bit(7, 8) << 8;
  for (int i = 9; i <= 14; ++i) b |= bit(14 - i, 8) << i;
  return b ^ 0x5412;
}

bool bch_confere(int f) {
  int r = f;
  for (int i = 14; i >= 10; --i)
    if (r >> i & 1) r ^= 0x537 << (i - 10);
  return r == 0;
}

bool localizador_em(const Matriz& m, int x0, int y0) {
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool anel_claro = (x == 1 || x == 5 || y == 1 || y == 5) && x >= 1 && x <= 5 && y >= 1 && y <= 5;
      if (m[y0 + y][x0 + x] == anel_claro) return false;
    }
  return true;
}

// Reads the SVG back into modules: every "Mx yhWv1h-Wz" run, in module units, border included.
Matriz ler_svg(const std::string& s, int n) {
  Matriz m(n, std::vector<bool>(n));
  const std::regex run(R"(M(\d+) (\d+)h(\d+)v1h-(\d+)z)");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), run); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]) - BORDA, y = std::stoi((*it)[2]) - BORDA, w = std::stoi((*it)[3]);
    EXPECT_EQ((*it)[3], (*it)[4]);
    for (int k = 0; k < w; ++k) m.at(y).at(x + k) = true;
  }
  return m;
}

TEST(Qr, SmallestVersionAtLevelMForEightBitData) {
  // Byte capacity of versions 1 to 5 at level M: 14, 26, 42, 62, 84.
  const struct {
    std::size_t bytes;
    int lado;
  } casos[] = {{1, 21}, {14, 21}, {15, 25}, {26, 25}, {27, 29}, {42, 29}, {43, 33}, {62, 33}, {63, 37}};
  for (const auto& c : casos) {
    const std::string texto(c.bytes, 'a');
    SCOPED_TRACE(c.bytes);
    const Matriz m = modulos(texto);
    ASSERT_EQ(static_cast<int>(m.size()), c.lado);
    const int f = formato(m);
    EXPECT_TRUE(bch_confere(f));
    EXPECT_EQ(f >> 13, 0) << "error correction level M";
    EXPECT_TRUE(localizador_em(m, 0, 0));
    EXPECT_TRUE(localizador_em(m, c.lado - 7, 0));
    EXPECT_TRUE(localizador_em(m, 0, c.lado - 7));
    for (int i = 8; i < c.lado - 8; ++i) {  // timing patterns
      EXPECT_EQ(m[6][i], i % 2 == 0);
      EXPECT_EQ(m[i][6], i % 2 == 0);
    }
  }
}

TEST(Qr, SvgDrawsEveryDarkModuleAtScaleFiveWithTheBorderAndColours) {
  const std::string url = "https://192.168.0.9:8770/remoto/par#c=AbCdEfGhIjKlMnOpQrStUv";
  const Matriz m = modulos(url);
  const int n = static_cast<int>(m.size());
  const std::string s = svg(url);
  const std::string px = std::to_string((n + 2 * BORDA) * ESCALA), un = std::to_string(n + 2 * BORDA);
  const std::string cabeca = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px + "\" height=\"" + px +
                             "\" viewBox=\"0 0 " + un + " " + un + "\"";
  EXPECT_EQ(s.rfind(cabeca, 0), 0u);
  EXPECT_NE(s.find("<rect width=\"" + un + "\" height=\"" + un + "\" fill=\"#ffffff\"/>"), std::string::npos);
  EXPECT_NE(s.find("<path fill=\"#0b0d10\" d=\"M2 2h7v1h-7z"), std::string::npos);  // the finder's top edge
  EXPECT_EQ(s.substr(s.size() - 6), "</svg>");
  EXPECT_EQ(ler_svg(s, n), m);
  EXPECT_EQ(svg(url), s);  // the same link draws the same picture
}

TEST(Qr, TextsThatCannotBeDrawnAreRefused) {
  EXPECT_THROW(modulos(std::string(3000, 'a')), std::length_error);  // past version 40
  EXPECT_THROW(modulos(std::string("a\0b", 3)), std::length_error);
}

}  // namespace
}  // namespace quarnet::remoto::qr
