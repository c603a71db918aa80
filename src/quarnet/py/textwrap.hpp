#pragma once
// Python's textwrap.wrap, for the options this program uses.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::py {

// textwrap.wrap(text, width, break_on_hyphens=False): tabs expanded to multiples of 8 columns,
// every other ASCII white-space character made a blank, lines filled greedily at blank runs with
// the blanks at a break dropped (those opening the text stay), words longer than `width` cut at
// it. Widths count code points. An empty or all-blank text gives no line.
std::vector<std::string> wrap(std::string_view text, std::size_t width);

}  // namespace quarnet::py
