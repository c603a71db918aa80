/*
 * Runs a table of JSON texts through the Python-style readings of a value, and a table of date
 * texts through the ISO reader, comparing both with recorded answers. In the first table the type
 * of the expected entry says whether a reading succeeds: an integer for int, a text for float. In
 * the second an ok flag says it.
 */
#include "quarnet/py/value.hpp"

#include <gtest/gtest.h>

#include "quarnet/py/number.hpp"
#include "py_fixtures.hpp"

namespace py = quarnet::py;
using quarnet::py::test::load_fixture;

// Every JSON value of the reference table through int(), float(), str() and repr(), as Python
// answers on the value json.loads gives.
TEST(PyValue, ReadingsOfJsonValuesMatchPython) {
  const auto table = load_fixture("value.json");
  for (const auto& row : table["values"]) {
    const std::string text = row["json"].get<std::string>();
    SCOPED_TRACE(text);
    const py::Json v = py::loads(text);
    const auto i = py::int_of_value(v);
    if (row["int"].is_number_integer()) {
      ASSERT_TRUE(i.has_value());
      EXPECT_EQ(*i, row["int"].get<int64_t>());
    } else {
      EXPECT_FALSE(i.has_value());  // Python raises, or the value is beyond 64 bits
    }
    const auto f = py::float_of_value(v);
    // Expected floats are stored as their repr, a text that can also carry nan and inf and that
    // compares equal where NaN itself would not.
    if (row["float"].is_string()) {
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(py::repr(*f), row["float"].get<std::string>());
    } else {
      EXPECT_FALSE(f.has_value());
    }
    EXPECT_EQ(py::str_of_value(v), row["str"].get<std::string>());
    EXPECT_EQ(py::repr_of_value(v), row["repr"].get<std::string>());
  }
}

TEST(PyValue, FromIsoFormatMatchesPython311) {
  const auto table = load_fixture("value.json");
  for (const auto& row : table["iso"]) {
    const std::string text = row["text"].get<std::string>();
    SCOPED_TRACE(text);
    const auto dt = py::fromisoformat(text);
    if (!row["ok"].get<bool>()) {
      EXPECT_FALSE(dt.has_value());
      continue;
    }
    ASSERT_TRUE(dt.has_value());
    const auto& f = row["fields"];
    EXPECT_EQ((std::vector<int>{dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->microsecond}),
              f.get<std::vector<int>>());
    // Null stands for a time without an offset, which has_offset must keep apart from an explicit
    // offset of zero.
    if (row["offset_us"].is_null()) {
      EXPECT_FALSE(dt->has_offset);
    } else {
      EXPECT_TRUE(dt->has_offset);
      EXPECT_EQ(dt->offset_us, row["offset_us"].get<int64_t>());
    }
    EXPECT_EQ(py::timestamp_s(*dt), row["timestamp"].get<int64_t>());
  }
}
