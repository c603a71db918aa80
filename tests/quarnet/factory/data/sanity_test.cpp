/*
 * Checks the card that sets an instrument's decimals against those of sample prices and weighs the
 * money lost at a stop. The fixture installs a small catalogue whose phrases print their
 * placeholders, so the expected lines show the values passed and not the real wording. Each
 * fixture test takes an instrument from the catalogue, runs check() on a few prices and reads
 * severity, lines and problems. The last two tests need no texts: they pin the number format and
 * the serialised record.
 */
#include "quarnet/factory/data/sanity.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::data {
namespace {

// Texts that show every value the card passes.
class Sanity : public ::testing::Test {
 protected:
  // The members are built before SetUp runs, so the catalogues already point at dir_ when its
  // files are written. The fixed number format keeps the expected "$0.01" independent of the
  // automatic choice.
  void SetUp() override {
    testing::write_text(dir_ / "pt.json", R"({
      "sanidade.ponto": "ponto {valor} lote {lote}",
      "sanidade.stop": "stop {pontos} risco {risco}",
      "sanidade.casas": "casas {det} {spec} {fator}",
      "sanidade.risco_alto": "alto {risco} {pontos} {lote}",
      "sanidade.risco_baixo": "baixo {risco}"})");
    testing::write_text(dir_ / "en.json", "{}");
    i18n::definir_idioma("pt");
    i18n::definir_formato("ponto_decimal");
  }
  // The format is set through a free function and outlives the fixture object, so it is put back
  // here for the tests that follow.
  void TearDown() override {
    i18n::definir_formato("auto");
    i18n::_esquecer();
  }
  // Declaration order matters: catalogos_ is built from the path of dir_ and usando_ from
  // catalogos_, and they are destroyed in reverse.
  testing::TempDir dir_;
  i18n::Catalogos catalogos_{dir_.path()};
  i18n::Usando usando_{catalogos_};
  const std::vector<double> two_dec{2000.12, 2001.5, 1999.99};
};

TEST_F(Sanity, CleanCard) {
  // No options are given, so the defaults show in the lines: 100 points at $0.01 each is the $1.00
  // of risk.
  const auto card = check(catalog().at("XAUUSD"), two_dec);
  EXPECT_EQ(card.severity, "ok");
  EXPECT_TRUE(card.ok);
  EXPECT_EQ(card.lines, (std::vector<std::string>{"ponto $0.01 lote 0.01", "stop 100 risco $1.00"}));
  EXPECT_TRUE(card.problems.empty());
  EXPECT_EQ(card.detected_digits, 2);
  EXPECT_EQ(card.spec_digits, 2);
  const auto j = card.as_dict();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "ok", "severity", "lines", "problems", "detected_digits",
                                            "spec_digits"}));
  EXPECT_EQ(j["symbol"], "XAUUSD");
}

TEST_F(Sanity, DecimalsGap) {
  const auto& eur = catalog().at("EURUSD");
  // The price with the most decimals counts: 3 against the 5 of the spec is a gap of two, a factor
  // of 100 and an "erro". A gap of one, either way, is a factor of 10 and only an "aviso".
  auto card = check(eur, std::vector<double>{1.123, 1.1});
  EXPECT_EQ(card.severity, "erro");
  EXPECT_EQ(card.problems, (std::vector<std::string>{"casas 3 5 100"}));
  for (double p : {1.1234, 1.123456}) {
    card = check(eur, std::vector<double>{p});
    EXPECT_EQ(card.severity, "aviso") << p;
    EXPECT_FALSE(card.ok);
    EXPECT_EQ(card.problems.at(0).substr(card.problems[0].size() - 2), "10");
  }
  card = check(eur, std::vector<double>{1.0, 2.0});  // whole prices: no decimals problem
  EXPECT_EQ(card.severity, "ok");
}

TEST_F(Sanity, RiskRules) {
  auto card = check(catalog().at("BTCUSD"), two_dec);
  EXPECT_EQ(card.severity, "aviso");
  EXPECT_EQ(card.problems, (std::vector<std::string>{"baixo $0.01"}));

  std::vector<double> one_dec{40000.1, 40000.2};
  card = check(catalog().at("US30"), one_dec);  // exactly 0.1 at the stop: nothing
  EXPECT_TRUE(card.problems.empty());

  // 600 at the stop, one decimal too many: two problems, the decimals first.
  card = check(catalog().at("XAUUSD"), std::vector<double>{2000.123}, {.lot = 0.6, .stop_points = 1000});
  // A gap of one decimal alone is an "aviso", so it is the high risk that raises this card to
  // "erro".
  EXPECT_EQ(card.severity, "erro");
  ASSERT_EQ(card.problems.size(), 2u);
  EXPECT_EQ(card.problems[0], "casas 3 2 10");
  EXPECT_EQ(card.problems[1], "alto $600 1000 0.6");

  // A gap of two decimals and a tiny stop: severity stays "erro", both problems listed.
  card = check(catalog().at("EURUSD"), std::vector<double>{1.123}, {.lot = 0.00001, .stop_points = 1});
  EXPECT_EQ(card.severity, "erro");
  EXPECT_EQ(card.problems.size(), 2u);
  // The money is rounded to cents and shows zero, while the lot goes through the general format
  // and keeps its value.
  EXPECT_EQ(card.lines[0], "ponto $0.00 lote 1e-05");

  // Money that is not a number (an unusable point value) is written as a dash and raises no risk.
  const auto unusable = catalog().at("XAUUSD").replace([](InstrumentFields& f) { f.point_value = std::nan(""); });
  card = check(unusable, two_dec);
  EXPECT_EQ(card.severity, "ok");
  EXPECT_TRUE(card.problems.empty());
  EXPECT_EQ(card.lines, (std::vector<std::string>{"ponto \u2014 lote 0.01", "stop 100 risco \u2014"}));
}

TEST(GeneralNumber, PrintfG) {
  EXPECT_EQ(general_number(0.01), "0.01");
  EXPECT_EQ(general_number(100.0), "100");
  EXPECT_EQ(general_number(0.00001), "1e-05");
  EXPECT_EQ(general_number(1234567.0), "1.23457e+06");
}

// The card as the screens read it, byte for byte.
TEST(SanityCard, FullRecordByteForByte) {
  // The fields are filled by hand and check() takes no part, so only key order and formatting are
  // under test.
  SanityCard c;
  c.symbol = "XAUUSD";
  c.ok = false;
  c.severity = "erro";
  c.lines = {"a", "b"};
  c.problems = {"p"};
  c.detected_digits = 2;
  c.spec_digits = 3;
  EXPECT_EQ(py::dumps(c.as_dict()), R"({"symbol": "XAUUSD", "ok": false, "severity": "erro", "lines": ["a", "b"], )"
                                    R"("problems": ["p"], "detected_digits": 2, "spec_digits": 3})");
}

}  // namespace
}  // namespace quarnet::factory::data
