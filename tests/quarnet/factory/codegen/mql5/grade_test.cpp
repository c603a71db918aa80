/*
 * Pins how loosely typed JSON settings become typed values: a lot size turns into a positive
 * finite double or nothing, two lot sizes stand or fall together, eight cut minutes become an
 * array with -1 for unset, and a server list becomes strings. The tests feed tables of good and
 * malformed input straight to the functions, and the malformed input comes back as an empty or
 * unset result, not as an exception.
 */
#include "quarnet/factory/codegen/mql5/grade.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mql5 = quarnet::factory::codegen::mql5;
using quarnet::py::Json;

TEST(Mql5Grade, OnlyFinitePositiveNumbersPass) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<Json, std::optional<double>>> cases = {
      {"0.01", 0.01},       {2, 2.0},           {" 0.1 ", 0.1},        {0.5, 0.5},
      {0, std::nullopt},    {-0.1, std::nullopt}, {inf, std::nullopt}, {std::nan(""), std::nullopt},
      {"abc", std::nullopt}, {nullptr, std::nullopt}, {"inf", std::nullopt}, {Json::array({1}), std::nullopt},
      {"-1", std::nullopt}, {"1e-3", 0.001}};
  for (const auto& [x, want] : cases) {
    SCOPED_TRACE(x.dump());
    EXPECT_EQ(mql5::grade(x), want);
  }
}

TEST(Mql5Grade, VolumePairIsBothOrNeither) {
  // 0.01 is valid by itself but is dropped because its partner is null.
  const auto [a, b] = mql5::grade_do_volume(0.01, nullptr);
  EXPECT_FALSE(a.has_value());
  EXPECT_FALSE(b.has_value());
  const auto [c, d] = mql5::grade_do_volume("0.01", 0.02);
  EXPECT_EQ(c, 0.01);
  EXPECT_EQ(d, 0.02);
}

TEST(Mql5Grade, CutListNormalised) {
  using A = std::array<int64_t, 8>;
  const A none{-1, -1, -1, -1, -1, -1, -1, -1};
  // A number outside 0 to 1439 unsets just its own slot: 1440 and -5 become -1 while 60 and 900
  // stay. A wrong length or an unconvertible element such as "60.0", null or 1e30 unsets all
  // eight. 59.9 truncates to 59 and true counts as 1.
  const std::vector<std::pair<Json, A>> cases = {
      {Json::array({60, 120, -1, 900, 1440, -5, 5, 7}), A{60, 120, -1, 900, -1, -1, 5, 7}},
      {Json::array({60, 120, -1, 900, 0, 1439, 5, 7}), A{60, 120, -1, 900, 0, 1439, 5, 7}},
      {Json::array({59.9, " 30 ", "-1", 1, 2, 3, 4, true}), A{59, 30, -1, 1, 2, 3, 4, 1}},
      {Json::array({60, 60, 60, 60, 60, 60, 60}), none},
      {Json::array({60, 60, 60, 60, 60, 60, 60, 60, 60}), none},
      {nullptr, none},
      {Json::array({"60.0", 1, 2, 3, 4, 5, 6, 7}), none},
      {Json::array({"x", 1, 2, 3, 4, 5, 6, 7}), none},
      {Json::array({nullptr, 1, 2, 3, 4, 5, 6, 7}), none},
      {Json::array({std::nan(""), 1, 2, 3, 4, 5, 6, 7}), none},
      {Json::array({120.9, 1, 2, 3, 4, 5, 6, 1e30}), none},
      {"12345678", none},
      {Json{{"a", 1}}, none},
  };
  for (const auto& [x, want] : cases) {
    SCOPED_TRACE(x.dump());
    EXPECT_EQ(mql5::corte_normalizado(x), want);
  }
}

TEST(Mql5Grade, ServerListKeepsOrderAndRepeats) {
  using V = std::vector<std::string>;
  EXPECT_EQ(mql5::lista_de_servidores(nullptr), V{});
  EXPECT_EQ(mql5::lista_de_servidores(Json::array()), V{});
  EXPECT_EQ(mql5::lista_de_servidores(Json::array({"b", "a", "b", 7, nullptr})), (V{"b", "a", "b", "7", "None"}));
  // A bare string is not taken as a list of one.
  EXPECT_EQ(mql5::lista_de_servidores("srv"), V{});
}
