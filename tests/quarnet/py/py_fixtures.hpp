#pragma once
// Reading the reference tables written by tests/fixtures/py/gen_py_fixtures.py.
#include <bit>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/testing.hpp"

namespace quarnet::py::test {

// Fixtures are read with the plain nlohmann reader so that a fault in our own reader cannot hide
// behind them.
inline nlohmann::ordered_json load_fixture(const std::string& name) {
  return nlohmann::ordered_json::parse(quarnet::testing::read_text(quarnet::testing::fixture("py/" + name)));
}

// Doubles are stored as 16 hex digits of their bit pattern.
inline double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }
inline uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

}  // namespace quarnet::py::test
