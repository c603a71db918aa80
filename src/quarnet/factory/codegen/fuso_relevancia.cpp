// How much the broker-server time zone matters to a strategy.
#include <algorithm>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen {

using genome::Kind;
using genome::Node;

// The three accessors give the genome's block lists by zone, and the relevance decision below
// turns on which list a block name falls in.
const std::vector<std::string_view>& BLOCOS_LIVRES() { return genome::block_names_of(genome::Zone::Free); }
const std::vector<std::string_view>& BLOCOS_DO_CORTE() { return genome::block_names_of(genome::Zone::DayCut); }
const std::vector<std::string_view>& BLOCOS_DO_RELOGIO() { return genome::block_names_of(genome::Zone::Clock); }

namespace {

template <class Table>
bool in(const Table& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

// A binary search, so the free list has to be in ascending order. The other two lists go through
// in(), which scans them and needs no order.
bool livre(std::string_view bloco) { return std::binary_search(BLOCOS_LIVRES().begin(), BLOCOS_LIVRES().end(), bloco); }

// Trimmed form: blanks removed at both ends, upper-cased.
std::string aparado(std::string_view tf) { return py::upper(py::strip(tf)); }
// Upper form: upper-cased, blanks kept.
std::string maiusculo(std::string_view tf) { return py::upper(tf); }

// Kinds that say nothing about the zone by themselves. The walk still visits their operands, so a
// clock-bound block nested inside a comparison is found.
bool neutro(Kind k) {
  return k == Kind::Num || k == Kind::Compare || k == Kind::Logic || k == Kind::Fuzzy || k == Kind::Context ||
         k == Kind::ValueFunc;
}

}  // namespace

Caminhada::Caminhada(const genome::Genome* g) {
  // A null genome leaves the stack empty, so the first proximo() returns null and the callers
  // decide from the timeframe and settings.
  if (!g) return;
  for (const auto* n : {g->entry.get(), g->entry_anchor.get(), g->entry_range.get(), g->exit_rule.get()})
    if (n) pilha_.push_back(n);
}

const Node* Caminhada::proximo() {
  if (pilha_.empty()) return nullptr;
  // Depth-first walk on an explicit stack: the node is taken off, its non-null children are
  // pushed, and the last child pushed is visited next. The raw pointers require the genome to
  // outlive the walk.
  const Node* n = pilha_.back();
  pilha_.pop_back();
  auto push = [&](const genome::NodePtr& c) {
    if (c) pilha_.push_back(c.get());
  };
  switch (n->kind) {
    case Kind::Compare: {
      const auto* c = n->as<genome::Compare>();
      push(c->left);
      push(c->right);
      break;
    }
    case Kind::Logic:
      for (const auto& c : n->as<genome::Logic>()->operands) push(c);
      break;
    case Kind::ValueFunc:
      for (const auto& c : n->as<genome::ValueFunc>()->operands) push(c);
      break;
    case Kind::Fuzzy:
      for (const auto& c : n->as<genome::Fuzzy>()->members) push(c);
      break;
    case Kind::Context: push(n->as<genome::Context>()->cond); break;
    default: break;
  }
  return n;
}

// Answers 1 when the strategy's timeframe, an indicator's timeframe or a block name belongs to the
// day cut, else 2. Only the strategy's timeframe is trimmed; an indicator's keeps its blanks.
int grupo_do_fuso(const genome::Genome* g, std::string_view timeframe) {
  if (in(TFS_DO_CORTE, aparado(timeframe))) return 1;
  Caminhada w(g);
  while (const Node* n = w.proximo()) {
    const auto* ind = n->as<genome::Indicator>();
    if (!ind) continue;
    if (in(TFS_DO_CORTE, maiusculo(ind->timeframe)) || in(BLOCOS_DO_CORTE(), ind->name)) return 1;
  }
  return 2;
}

bool usa_h1(const genome::Genome* g, std::string_view timeframe) {
  // The strategy's own " h1 " matches here because it is trimmed, while an indicator's timeframe
  // must be "H1" apart from case.
  if (aparado(timeframe) == "H1") return true;
  Caminhada w(g);
  while (const Node* n = w.proximo()) {
    const auto* ind = n->as<genome::Indicator>();
    if (ind && maiusculo(ind->timeframe) == "H1") return true;
  }
  return false;
}

bool execucao_le_o_relogio(const py::Json& exec) {
  static const py::Json vazio = py::Json::object();
  const py::Json& ex = exec.is_object() ? exec : vazio;
  // int() of one setting; the default when it is absent or does not convert.
  auto inteiro = [&](const char* k, int64_t dflt) -> int64_t {
    const auto it = ex.find(k);
    if (it == ex.end()) return dflt;
    return py::int_of_value(*it).value_or(dflt);
  };
  const auto sh = ex.find("session_hours");
  const std::string mask = (sh != ex.end() && py::truthy(*sh)) ? py::str_of_value(*sh) : std::string();
  // A valid mask has exactly 24 characters, all 0 or 1, and replaces the start and end hours
  // altogether. With no 0 in it, only the Friday settings remain to be checked.
  const bool valida = py::len(mask) == 24 && mask.find_first_not_of("01") == std::string::npos;
  if (valida) {
    if (mask.find('0') != std::string::npos) return true;
  } else {
    const int64_t inicio = inteiro("session_start_hour", 0);
    const int64_t fim = inteiro("session_end_hour", 24);
    // Equal hours mean the whole day, so 8 to 8 does not count as reading the clock, while 22 to 6
    // does.
    const bool dia_todo = (inicio == 0 && fim >= 24) || inicio == fim;
    if (!dia_todo) return true;
  }
  const auto fc = ex.find("friday_close");
  if (fc != ex.end() && py::truthy(*fc)) return true;
  return inteiro("friday_no_entry_hour", 24) < 24;
}

int relevancia_do_fuso(const genome::Genome* g, std::string_view timeframe, const py::Json& exec) {
  const int grupo = grupo_do_fuso(g, timeframe);
  // Past this line grupo is 2, so each early return in the walk yields 2. Zero needs a free
  // timeframe, a walk that ends with free blocks and neutral nodes only, and execution settings
  // that ignore the clock.
  if (grupo == 1) return 1;
  if (!in(TFS_LIVRES, aparado(timeframe))) return grupo;
  Caminhada w(g);
  while (const Node* n = w.proximo()) {
    if (n->kind == Kind::Time) return 2;
    if (const auto* ind = n->as<genome::Indicator>()) {
      const std::string tf = aparado(ind->timeframe);
      // An indicator without a timeframe passes this test and is judged by its block name alone.
      if (!tf.empty() && !in(TFS_LIVRES, tf)) return grupo;
      if (in(BLOCOS_DO_RELOGIO(), ind->name)) return 2;
      if (!livre(ind->name)) return grupo;
      continue;
    }
    if (!neutro(n->kind)) return grupo;
  }
  return execucao_le_o_relogio(exec) ? 2 : 0;
}

// Names the candle for the group 1 texts. H4 with a D1 indicator gives "ambos", H4 alone gives
// "4h", and finding neither still gives "diario".
std::string candle_do_corte(const genome::Genome* g, std::string_view timeframe) {
  bool diario = false, quatro = false;
  auto olha = [&](const std::string& tf) {
    diario = diario || tf == "D1" || tf == "W1" || tf == "MN1" || tf == "MN";
    quatro = quatro || tf == "H4";
  };
  olha(aparado(timeframe));
  Caminhada w(g);
  while (const Node* n = w.proximo()) {
    if (const auto* ind = n->as<genome::Indicator>()) {
      olha(maiusculo(ind->timeframe));
      diario = diario || in(BLOCOS_DO_CORTE(), ind->name);
    }
  }
  if (quatro && diario) return "ambos";
  if (quatro) return "4h";
  return "diario";
}

}  // namespace quarnet::factory::codegen
