// Writes every replay case's exported advisor, whole, as a C++ class over the MQL5 stand-in,
// spread over a few source files: advisors_<p>.cpp for p in [0, kParts). Each advisor is the text
// the exporter writes, with these rewrites (MQL5 forms C++ lacks) and nothing else:
//   "#property" and "#include" lines dropped; "input " at a line's start dropped
//   "T name[];"                    -> "QnArray<T> name;"         (dynamic arrays)
//   "T name[] = {...};"            -> "std::vector<T> name = {...};"
//   "int &v[]"                     -> "int *v"
//   "QN_FUSO_EMPRESA==\"\""        -> "string(QN_FUSO_EMPRESA)==\"\""
//   a leading "_" and a capital     -> "mql5_" names (as_cpp.hpp: C++ reserves that spelling)
// An input a case's trader set (Case::inputs) has its default replaced before these rewrites.
// Each planted fault of rp::mutations() is written besides, to mutants.cpp, as the advisor of its
// case with the one change, registered as kMutant + its row.
// The advisor's globals become members, so every replay starts from a fresh object, and its
// macros are undefined after it. A case the exporter refuses gets no class (the test reports it).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "mql5_shim/as_cpp.hpp"
#include "mql5_shim/replay_cases.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/factory/codegen/mql5/unsupported.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace mq = quarnet::factory::codegen::mql5;
namespace rp = quarnet::testing::replay;

namespace {

// The inputs a case's trader set: each input's default replaced by the given value.
std::string with_inputs(std::string mq5, const rp::Case& c) {
  for (const auto& [name, value] : c.inputs) {
    const std::regex line("\\ninput[ \\t]+\\w+[ \\t]+" + name + "[ \\t]*=[ \\t]*([^;\\n]*);");
    std::smatch m;
    if (!std::regex_search(mq5, m, line)) throw std::runtime_error(c.name + ": no input " + name);
    mq5.replace(static_cast<std::size_t>(m.position(1)), static_cast<std::size_t>(m.length(1)), value);
  }
  return mq5;
}

std::string as_class(const std::string& mq5, int k) {
  static const std::regex dynamic(R"(^(\s*)(\w+) (\w+)\[\];)");
  static const std::regex listed(R"(^(\s*)(\w+)\s+(\w+)\[\]\s*=\s*\{)");
  static const std::regex define(R"(^#define\s+(\w+))");
  std::istringstream in(mql5_shim::cpp_names(mq5));
  std::ostringstream body;
  std::string undefs, line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.rfind("#property", 0) == 0 || line.rfind("#include", 0) == 0) continue;
    if (line.rfind("input ", 0) == 0) line = line.substr(6);
    if (std::regex_search(line, m, define)) undefs += "#undef " + m[1].str() + "\n";
    line = std::regex_replace(line, dynamic, "$1QnArray<$2> $3;");
    line = std::regex_replace(line, listed, "$1std::vector<$2> $3 = {");
    body << mql5_shim::common_rewrites(line) << "\n";
  }
  const std::string name = "Advisor_" + std::to_string(k);
  return "struct " + name + " final : Advisor {\n" + body.str() +
         "  int init() override { return OnInit(); }\n  void tick() override { OnTick(); }\n"
         "  void deinit() override { OnDeinit(0); }\n};\n" +
         undefs + "const bool registered_" + std::to_string(k) + " = register_advisor(" + std::to_string(k) +
         ", [] { return std::unique_ptr<Advisor>(new " + name + "()); });\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mql5_replay_gen OUTPUT_FOLDER\n";
    return 2;
  }
  quarnet::i18n::definir_idioma("pt");
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<std::string> parts(rp::kParts + 1);  // the last one the mutants'
  const auto all = rp::cases();
  std::map<std::string, std::string> by_name;
  for (std::size_t k = 0; k < all.size(); ++k) {
    try {
      // A case mined on a named clock is exported with its context decided, as the export route does.
      const std::string text =
          with_inputs(all[k].ny_close ? mq::render_mq5(*all[k].genome, rp::export_args(all[k]))
                                      : mq::montar_mq5(*all[k].genome, rp::export_args(all[k]), {}),
                      all[k]);
      parts[k % rp::kParts] += as_class(text, static_cast<int>(k));
      by_name[all[k].name] = text;
    } catch (const mq::UnsupportedIndicator&) {
      // reported by the test
    }
  }
  const auto& table = rp::mutations();
  for (std::size_t m = 0; m < table.size(); ++m) {
    const rp::Mutation& mu = table[m];
    const auto it = by_name.find(mu.strategy);
    if (it == by_name.end()) continue;
    std::string text = it->second;
    if (mu.pattern) {
      const std::regex from(mu.from);
      if (!std::regex_search(text, from)) continue;  // reported by the test
      text = std::regex_replace(text, from, mu.to, std::regex_constants::format_first_only);
    } else {
      const std::size_t at = text.find(mu.from);
      if (at == std::string::npos) continue;  // reported by the test
      text.replace(at, std::string_view(mu.from).size(), mu.to);
    }
    parts[rp::kParts] += as_class(text, rp::kMutant + static_cast<int>(m));
  }
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::string text = "// Generated by mql5_replay_gen: exported advisors over the MQL5 stand-in.\n"
                             "#include \"mql5_shim/replay_runtime.hpp\"\nnamespace mql5_shim {\nnamespace {\n" +
                             parts[p] + "}  // namespace\n}  // namespace mql5_shim\n";
    const auto path = dir / (p < rp::kParts ? "advisors_" + std::to_string(p) + ".cpp" : std::string("mutants.cpp"));
    std::ifstream old(path);
    std::stringstream was;
    was << old.rdbuf();
    if (was.str() != text) std::ofstream(path) << text;  // unchanged files keep their time stamps
  }
  return 0;
}
