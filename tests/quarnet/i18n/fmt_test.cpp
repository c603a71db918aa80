/*
 * Checks how numbers, money amounts and percentages become text: separators, rounding, sign, and
 * the mark for values that are not numbers. A known format named in the call is used; otherwise
 * the current format decides, and "auto" leaves the choice to the language. Format and language
 * outlast a call, so the fixture sets both before each test and resets the format afterwards.
 */
#include "quarnet/i18n/fmt.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::i18n {
namespace {

using py::Json;

class Formatos : public ::testing::Test {
 protected:
  void SetUp() override {
    _esquecer();
    definir_formato("auto");
    definir_idioma("pt");
  }
  void TearDown() override {
    _esquecer();
    definir_formato("auto");
  }
};

// One row per call, one column per format.
TEST_F(Formatos, WorkedExamples) {
  struct Caso {
    std::string (*f)(const Json&, int, std::string_view, std::string_view);
    Json v;
    int casas;
    const char* ponto;
    const char* virgula;
    const char* espaco;
  };
  // Lambdas without captures give the three formatters one signature that fits the plain pointer
  // f. pct gets true here, so its value is a fraction: 0.1234 becomes 12.3%.
  auto fn = [](const Json& v, int c, std::string_view f, std::string_view l) { return n(v, c, f, l); };
  auto fd = [](const Json& v, int c, std::string_view f, std::string_view l) { return dinheiro(v, c, f, l); };
  auto fp = [](const Json& v, int c, std::string_view f, std::string_view l) {
    return pct(v, c, true, f, l);
  };
  // The sign is settled after rounding: -0.004 at two places is a zero without a minus, while
  // -0.005 keeps it. In money the minus stands before the dollar sign.
  const Caso casos[] = {
      {fn, 1234567.891, 0, "1,234,568", "1.234.568", "1 234 568"},
      {fn, 1234567.891, 2, "1,234,567.89", "1.234.567,89", "1 234 567,89"},
      {fn, -0.004, 2, "0.00", "0,00", "0,00"},
      {fn, -0.005, 2, "\u22120.01", "\u22120,01", "\u22120,01"},
      {fn, -1234.5, 1, "\u22121,234.5", "\u22121.234,5", "\u22121 234,5"},
      {fd, -1234567.891, 2, "\u2212$1,234,567.89", "\u2212$1.234.567,89", "\u2212$1 234 567,89"},
      {fd, -0.004, 2, "$0.00", "$0,00", "$0,00"},
      {fp, 0.1234, 1, "12.3%", "12,3%", "12,3%"},
      {fp, -0.0004, 1, "0.0%", "0,0%", "0,0%"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.f(c.v, c.casas, "ponto_decimal", {}), c.ponto) << c.v.dump();
    EXPECT_EQ(c.f(c.v, c.casas, "virgula_decimal", {}), c.virgula) << c.v.dump();
    EXPECT_EQ(c.f(c.v, c.casas, "espaco_milhar", {}), c.espaco) << c.v.dump();
  }
}

TEST_F(Formatos, AutoFollowsLanguage) {
  EXPECT_EQ(n(1234567.891, 2, {}, "en"), "1,234,567.89");
  EXPECT_EQ(n(1234567.891, 2, {}, "pt"), "1.234.567,89");
  definir_idioma("en");
  EXPECT_EQ(n(1234567.891, 2), "1,234,567.89");
  EXPECT_EQ(formato_efetivo("", "auto"), "ponto_decimal");
  // The unknown code "EN" does not fall back to the current language, en at this point; it gets
  // the comma format.
  EXPECT_EQ(formato_efetivo("EN", "auto"), "virgula_decimal");
}

TEST_F(Formatos, HalfUpOnShortestDecimalText) {
  struct Caso {
    Json v;
    int casas;
    const char* texto;
  };
  // The double nearest 1.005 lies just below it, yet the result is 1,01 because the shortest text
  // is rounded. Halves go away from zero. A result needing more than 28 digits becomes zero: 1e27
  // has 28 and is written out, 1e28 has 29, and 1e26 with two decimals also needs 29.
  const Caso casos[] = {
      {1.005, 2, "1,01"},   {2.675, 2, "2,68"},
      {0.5, 0, "1"},        {2.5, 0, "3"},
      {-2.5, 0, "\u22123"}, {-0.5, 0, "\u22121"},
      {-0.4, 0, "0"},       {-0.0, 0, "0"},
      {999.5, 0, "1.000"},  {5, 3, "5,000"},
      {12.5, 1, "12,5"},    {" 7 ", 0, "7"},
      {"12.5", 1, "12,5"},  {1e28, 0, "0"},
      {1e26, 2, "0,00"},    {1e27, 0, "1.000.000.000.000.000.000.000.000.000"},
  };
  for (const auto& c : casos) EXPECT_EQ(n(c.v, c.casas), c.texto) << c.v.dump() << " " << c.casas;
  EXPECT_EQ(n(5, 3, "ponto_decimal"), "5.000");
  EXPECT_EQ(dinheiro(-0.004), "$0,00");
}

TEST_F(Formatos, NotANumberGivesTheEmptyMark) {
  for (const Json& v : {Json(true), Json(false), Json(nullptr), Json("abc"), Json("nan"), Json("inf"),
                        Json(std::nan("")), Json(HUGE_VAL), Json::array({1}), Json::object()}) {
    EXPECT_EQ(n(v), "\u2014") << v.dump();
    EXPECT_EQ(dinheiro(v), "\u2014") << v.dump();
    EXPECT_EQ(pct(v), "\u2014") << v.dump();
  }
}

TEST_F(Formatos, Percentages) {
  EXPECT_EQ(pct(12.5, 1, false), "12,5%");
  // In floating point 0.145 * 100 is 14.499999999999998, below the half, hence 14 and not 15.
  EXPECT_EQ(pct(0.145, 0), "14%");
  EXPECT_EQ(pct(-0.5, 0), "\u221250%");
}

TEST_F(Formatos, CurrentFormat) {
  EXPECT_EQ(formato_atual(), "auto");
  EXPECT_EQ(definir_formato("Auto"), "auto");
  EXPECT_EQ(definir_formato(""), "auto");
  EXPECT_EQ(definir_formato("espaco_milhar"), "espaco_milhar");
  EXPECT_EQ(formato_atual(), "espaco_milhar");
  EXPECT_EQ(formato_efetivo("en", "auto"), "ponto_decimal");
  // An unknown format in a call falls back to the current one, whereas definir_formato turns an
  // unknown name into "auto". Names are case-sensitive in both.
  EXPECT_EQ(formato_efetivo("en", "outro"), "espaco_milhar");
  EXPECT_EQ(n(1234567.891, 2), "1 234 567,89");
  EXPECT_EQ(n(1234567.891, 2, "Ponto_decimal"), "1 234 567,89");
}

TEST_F(Formatos, NegativeDecimalsFail) { EXPECT_THROW(n(1.5, -1), py::ValueError); }

TEST_F(Formatos, ConcurrentFormatChangesAlwaysSeeAWholeName) {
  std::thread w([] {
    for (int i = 0; i < 500; ++i) definir_formato(i % 2 ? "ponto_decimal" : "espaco_milhar");
  });
  for (int i = 0; i < 500; ++i) {
    const std::string s = n(1234.5, 1);
    // The third form is what "auto" gives in pt, possible until the writer's first change.
    EXPECT_TRUE(s == "1,234.5" || s == "1 234,5" || s == "1.234,5") << s;
  }
  w.join();
}

}  // namespace
}  // namespace quarnet::i18n
