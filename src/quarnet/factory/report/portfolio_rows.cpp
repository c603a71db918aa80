/*
 * Turns single JSON values of a trade row into a double, a text or a whole number with the
 * conversion rules of Python's float() and int(), and copies rows that are about to grow. The two
 * keyed readers fetch the member and hand it to their value-taking twins, so a caller already
 * holding the value gets the same result and the same errors.
 */
#include "quarnet/factory/report/portfolio_rows.hpp"

#include <fmt/format.h>

#include <string>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::report::rows {

double num(const py::Json& row, std::string_view key) { return num_of(py::member(row, key)); }

double num_of(const py::Json& v) {
  if (v.is_null()) return 0.0;
  if (v.is_string()) return py::float_of(v.get_ref<const std::string&>());
  if (const auto x = py::float_of_value(v)) return *x;
  throw py::TypeError(
      fmt::format("float() argument must be a string or a real number, not '{}'", py::type_name(v)));
}

std::string_view text(const py::Json& row, std::string_view key) {
  return text_of(py::member(row, key), key);
}

std::string_view text_of(const py::Json& v, std::string_view key) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get_ref<const std::string&>();
  throw py::TypeError(fmt::format("{} is not a text: {}", key, py::repr_of_value(v)));
}

int64_t whole(const py::Json& v) {
  // The falsy test comes first, so an empty text or an empty list gives 0 here and never reaches
  // the conversions that would raise.
  if (!py::truthy(v)) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number_float()) return py::int_of(v.get<double>());
  if (v.is_string()) return py::int_of(v.get_ref<const std::string&>());
  if (const auto x = py::int_of_value(v)) return *x;
  throw py::TypeError(fmt::format(
      "int() argument must be a string, a bytes-like object or a real number, not '{}'", py::type_name(v)));
}

py::Json copy_with_room(const py::Json& row, std::size_t extra) {
  const auto& from = row.get_ref<const py::Json::object_t&>();
  py::Json out = py::Json::object();
  // The members are distinct already: appended to the underlying list without the map's search.
  auto& to = static_cast<py::Json::object_t::Container&>(out.get_ref<py::Json::object_t&>());
  // Reserving before the loop leaves the later additions without a reallocation, which would copy
  // the members again.
  to.reserve(from.size() + extra);
  for (const auto& kv : from) to.emplace_back(kv.first, kv.second);
  return out;
}

}  // namespace quarnet::factory::report::rows
