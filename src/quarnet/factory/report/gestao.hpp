#pragma once
// Management rules of a portfolio on one shared account: a cap on the trades open at once (`teto`)
// and a pause on new entries after `pausa_k` losing trades in a row, for `pausa_d` calendar days
// (`gestao` settings). The pooled trade rows are replayed in time order; only the trades the rules
// let in are kept.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::report {

struct Gestao {
  int64_t teto = 0;     // most accepted trades open at once; 0: no cap
  int64_t pausa_k = 0;  // losses in a row that start a pause; 0: no pause
  int64_t pausa_d = 0;  // length of a pause in calendar days, from the date of the losing exit
  bool ativa() const { return teto != 0 || pausa_k != 0; }
};

// The settings as int() reads each value: absent, null, false, 0 and "" give 0; reals are truncated,
// texts of whole numbers read, true is 1. py::ValueError for other texts and NaN, py::TypeError for
// lists and mappings.
Gestao ler_gestao(const py::Json& g);

// Positions in `rows` of the accepted trades, in the order of their entries (entry time, then
// position). Each row's "entry_time" and "exit_time" (texts, "" when absent) and "pnl" (a loss when
// <= 0; absent or null is 0.0) are read. Without a rule: every position in order. Events at the same
// time text: entries before exits; a negative teto refuses everything. py::OverflowError when a
// pause would end beyond the year 9999; py::ValueError (py::TypeError) for a pnl that float() cannot
// read.
std::vector<std::size_t> aplicar_gestao(std::span<const py::Json> rows, const Gestao& g);
// The same over rows held elsewhere.
std::vector<std::size_t> aplicar_gestao(std::span<const py::Json* const> rows, const Gestao& g);
// The accepted rows themselves (copies), in the same order; the list unchanged without a rule.
py::Json aplicar_gestao(const py::Json& rows, const py::Json& g);

}  // namespace quarnet::factory::report
