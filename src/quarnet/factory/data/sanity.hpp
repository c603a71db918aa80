#pragma once
// The data sanity card: do the decimals seen in a price series agree with the symbol record's
// digits, and what are one point and one stop worth in money at a given lot. Texts are finished in
// the user's current language and number format when the card is made.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

struct SanityCard {
  std::string symbol;
  bool ok = true;
  std::string severity;              // "ok" < "aviso" < "erro"
  std::vector<std::string> lines;    // two informative lines
  std::vector<std::string> problems; // zero to two
  int detected_digits = 0;
  int spec_digits = 0;

  // {"symbol", "ok", "severity", "lines", "problems", "detected_digits", "spec_digits"} in order.
  py::Json as_dict() const;
  bool operator==(const SanityCard&) const = default;
};
constexpr auto json_members(const SanityCard*) {
  return std::tuple{py::member("symbol", &SanityCard::symbol),
                    py::member("ok", &SanityCard::ok),
                    py::member("severity", &SanityCard::severity),
                    py::member("lines", &SanityCard::lines),
                    py::member("problems", &SanityCard::problems),
                    py::member("detected_digits", &SanityCard::detected_digits),
                    py::member("spec_digits", &SanityCard::spec_digits)};
}

struct SanityArgs {
  double lot = 0.01;
  double stop_points = 100.0;
};

SanityCard check(const InstrumentSpec& spec, std::span<const double> close, const SanityArgs& args = {});

// A number as printf's %g writes it (six significant digits, always a decimal point).
std::string general_number(double x);

}  // namespace quarnet::factory::data
