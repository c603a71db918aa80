#pragma once
// Break-even measured in R (the initial stop distance), optionally climbing in steps: a rewrite
// of the finished expert-advisor text, whose template measures its break-even in ATR.
#include <string>
#include <string_view>

#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::codegen::mql5 {

// The text with the ATR break-even inputs, bookkeeping and block replaced by the R form.
// py::ValueError names a template line that is missing; std::logic_error carries the line that
// should have closed the ATR block.
std::string be_modo_r(std::string_view ea, const genome::Genome& genome);

}  // namespace quarnet::factory::codegen::mql5
