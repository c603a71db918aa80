#pragma once
// Readings of a trade row's members as the portfolio report takes them, shared by the merge and the
// correlation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::report::rows {

// float() of the member; absent or null 0.0. py::ValueError for an unreadable text, py::TypeError for
// a list or a mapping.
double num(const py::Json& row, std::string_view key);
double num_of(const py::Json& v);
// The member's text; absent, null or "" give "". py::TypeError for any other value (a time that is
// present but not text cannot be compared as text). The view lives as long as the row.
std::string_view text(const py::Json& row, std::string_view key);
std::string_view text_of(const py::Json& v, std::string_view key);
// int(v or 0): falsy values 0, true 1, reals truncated, texts as int(text) (py::ValueError for
// "abc"), py::TypeError for lists and mappings.
int64_t whole(const py::Json& v);
// A copy of a row (a mapping) with room for `extra` more members, so that adding them moves nothing.
py::Json copy_with_room(const py::Json& row, std::size_t extra);

}  // namespace quarnet::factory::report::rows
