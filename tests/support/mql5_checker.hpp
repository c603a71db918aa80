#pragma once
// A structural checker of generated MQL5 text: nothing here compiles MQL5, so the tests check
// what a compiler would refuse first. Comments and literals are skipped; brackets must balance;
// every function is defined once; every called name is defined in the text, a terminal name or
// one the caller allows; no placeholder, "__INIT__" marker, inf/nan literal or line feed inside a
// literal is left.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::testing::mql5 {

struct Report {
  std::vector<std::string> problems;
  std::vector<std::string> defined;  // functions, in order of definition
  std::set<std::string> called;
  bool ok() const { return problems.empty(); }
  std::string text() const;
};

// Terminal functions, constants and keywords the generated files use.
const std::set<std::string>& terminal_names();

// Checks `source`; `provided` lists names defined elsewhere (the template's runtime when only
// fragments are checked).
Report check(std::string_view source, const std::set<std::string>& provided = {});

// An expected input: name and type, in file order; `optional` inputs may be absent.
struct ExpectedInput {
  std::string name, type;
  bool optional = false;
};
// The inputs of an exported expert advisor in their order, with their types.
const std::vector<ExpectedInput>& expected_inputs();

// check() plus what a whole expert advisor must hold: every Inp*, g_*, QN_* and h_* name declared
// once and every one used declared; each indicator handle created exactly once in OnInit; inputs
// in the expected order with their types.
Report check_ea(std::string_view source);

// `source` without comments and with each literal's content emptied ("" and '').
std::string strip(std::string_view source, std::vector<std::string>* problems = nullptr);

}  // namespace quarnet::testing::mql5
