#pragma once
// The screen errors raised by the price-file layer, in one place.
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Raises the screen error `key` with its named values (status 0 = the default 400).
[[noreturn]] void raise_screen_error(std::string_view key, py::Json values = py::Json::object(), int status = 0);

}  // namespace quarnet::factory::data
