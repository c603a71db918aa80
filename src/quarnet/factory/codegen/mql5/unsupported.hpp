#pragma once
// The refusal of an export: a strategy or its context cannot be written as an expert advisor. It
// carries only its message, the finished translated text shown to the user.
#include <stdexcept>
#include <string>

namespace quarnet::factory::codegen::mql5 {

struct UnsupportedIndicator : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quarnet::factory::codegen::mql5
