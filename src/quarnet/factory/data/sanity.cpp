/*
 * Checks whether an instrument's specification fits its prices and whether the stop risks a
 * plausible amount. check() computes the money value of one point and of the whole stop, puts both
 * in the card's lines, then runs a decimal-places test and a risk test that add problems and raise
 * the severity. Both tests can fire on the same card.
 */
#include "quarnet/factory/data/sanity.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::factory::data {

namespace {

int rank(const std::string& severity) { return severity == "erro" ? 2 : severity == "aviso" ? 1 : 0; }
// Severity can rise but not fall, so a later "aviso" leaves an earlier "erro" in place.
void raise(std::string& severity, const char* to) {
  if (rank(to) > rank(severity)) severity = to;
}

}  // namespace

// Six significant digits without trailing zeros: 0.10 becomes "0.1" and 1234567 becomes
// "1.23457e+06".
std::string general_number(double x) { return fmt::format("{:g}", x); }

py::Json SanityCard::as_dict() const { return py::record_json(*this); }

SanityCard check(const InstrumentSpec& spec, std::span<const double> close, const SanityArgs& args) {
  const int det = digits_from_prices(close);
  SanityCard card;
  card.severity = "ok";

  const double one_point = spec.money(spec.tick_size(), args.lot);
  const double at_stop = spec.money(args.stop_points * spec.tick_size(), args.lot);

  card.lines.push_back(i18n::t("sanidade.ponto", py::Json{{"valor", i18n::dinheiro(one_point)},
                                                          {"lote", general_number(args.lot)}}));
  card.lines.push_back(i18n::t("sanidade.stop", py::Json{{"pontos", general_number(args.stop_points)},
                                                         {"risco", i18n::dinheiro(at_stop)}}));

  // A detected count of 0 skips the comparison. Otherwise one place of difference is a warning and
  // more is an error: 3 detected against 5 in the specification gives gap 2, "erro" and a factor
  // of 100.
  if (det != 0 && det != spec.digits()) {
    const int gap = std::abs(det - spec.digits());
    raise(card.severity, gap == 1 ? "aviso" : "erro");
    // 10 ** gap as an exact integer (gap is at most a handful of digits).
    py::Json factor;
    // 10 to the 18th still fits in int64 and 10 to the 19th does not, hence the switch to a
    // double.
    if (gap <= 18) {
      int64_t f = 1;
      for (int i = 0; i < gap; ++i) f *= 10;
      factor = f;
    } else {
      factor = std::pow(10.0, gap);
    }
    card.problems.push_back(i18n::t("sanidade.casas", py::Json{{"det", i18n::n(det)},
                                                               {"spec", i18n::n(spec.digits())},
                                                               {"fator", i18n::n(factor)}}));
  }

  // The bounds are strict, so a risk of exactly 500 or 0.1 passes, and a NaN risk matches neither
  // branch.
  if (at_stop > 500) {
    raise(card.severity, "erro");
    card.problems.push_back(i18n::t("sanidade.risco_alto", py::Json{{"risco", i18n::dinheiro(at_stop, 0)},
                                                                    {"pontos", general_number(args.stop_points)},
                                                                    {"lote", general_number(args.lot)}}));
  } else if (at_stop < 0.1) {
    raise(card.severity, "aviso");
    card.problems.push_back(i18n::t("sanidade.risco_baixo", py::Json{{"risco", i18n::dinheiro(at_stop)}}));
  }

  card.symbol = spec.symbol();
  // Must follow both tests, since it reads the final severity; a warning alone already makes it
  // false.
  card.ok = card.severity == "ok";
  card.detected_digits = det;
  card.spec_digits = spec.digits();
  return card;
}

}  // namespace quarnet::factory::data
