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

// The SplitMix64 stream of gen_py_fixtures.py, for tables too large to store.
struct SplitMix {
  uint64_t state;
  explicit SplitMix(uint64_t seed) : state(seed) {}
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

}  // namespace quarnet::py::test
