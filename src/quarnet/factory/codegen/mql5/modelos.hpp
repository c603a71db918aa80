#pragma once
// The MQL5 template files of the exporter (the folder modelos/ beside this header), packed into the
// program at build time as plain text. A file holds MQL5 as the exported expert advisor carries it,
// with {name} placeholders (see fill_template) for what an export or a shared piece fills in.
#include <cstddef>
#include <string_view>

namespace quarnet::factory::codegen::mql5 {

namespace modelos {
struct Texto {
  std::string_view caminho;  // relative to modelos/, "/" separated
  std::string_view texto;
};
extern const Texto TEXTOS[];  // sorted by path
extern const std::size_t N_TEXTOS;
}  // namespace modelos

// The text of the template file at `caminho` (relative to modelos/); std::out_of_range naming a
// path the folder lacks. Valid at any point of the program's start: the table is constant data.
std::string_view modelo(std::string_view caminho);

}  // namespace quarnet::factory::codegen::mql5
