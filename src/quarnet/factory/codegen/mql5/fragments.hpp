#pragma once
// MQL5 helper fragments written into exported expert advisors: each is a fixed text of complete
// function definitions that begins with a comment line and ends with a line feed. The expressions
// of the emitter call them; which of them a file carries is decided by the tags found in its
// expressions (`select_fragments`).
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::factory::codegen::mql5 {

// Guarded comparisons (_Val, CmpGT ... CmpXDn); every file carries them, first.
extern const std::string_view CMP_FN;
extern const std::string_view PRECO_FN;
// Chosen by the strategy's use of STOCHRSI and SESSION, not by tags.
extern const std::string_view STOCHRSI_FN;
extern const std::string_view SESSION_FN;

// One row of the tagged fragment table: any tag found in the expressions takes the fragment.
struct FragmentRow {
  std::string_view name;  // short name for tests and messages ("TFSHIFT", "SWING", ...)
  std::vector<std::string_view> tags;
  std::string_view text;
};
// The 30 tagged rows in file order. A helper's text is its file of modelos/fragmentos, read in its
// row (the few texts other files read by name are the constants above).
const std::vector<FragmentRow>& FRAGMENT_TABLE();

// CMP_FN followed by the fragments of every row with a tag in `blob`, in table order.
// `text` without its whole-line comments: the helpers' notes are written in Portuguese, so an
// export in another language carries none rather than comments its reader cannot follow.
std::string sem_linhas_de_comentario(std::string_view text);
std::string select_fragments(std::string_view blob);
// Names of the rows `select_fragments` takes for `blob`.
std::vector<std::string_view> selected_fragment_names(std::string_view blob);

}  // namespace quarnet::factory::codegen::mql5
