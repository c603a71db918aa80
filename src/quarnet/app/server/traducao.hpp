#pragma once
// A factory's builder document turned into what a mining job needs: the sampler's generation
// constraints and the backtest's execution overrides. Readers take only the members they know and
// check each one: a missing or unusable member leaves the engine's default in force.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

// A warning raised before a run starts: a translation key and its named values.
struct Aviso {
  std::string chave;
  py::Json valores = py::Json::object();
  bool operator==(const Aviso&) const = default;
};

// The block catalogue's largest number of conditions per rule. Read once per process; a failed
// read throws and is tried again by the next call.
int64_t teto_condicoes();

// The requested condition range clamped to [1, teto] (bounds swapped when reversed), with the
// "job.condicoes.teto" warning when the upper bound asked for exceeds teto. Absent when the member
// is not a pair of integers.
std::pair<std::optional<std::pair<int64_t, int64_t>>, std::vector<Aviso>> condicoes_range(const py::Json& b,
                                                                                           int64_t teto);

// (generation constraints, execution overrides), both new objects in the order written. Throws
// py::ValueError for a non-numeric value in a numeric member (the condition range excepted).
std::pair<py::Json, py::Json> builder_to_config(const py::Json& b);
// The same with the catalogue maximum given (no catalogue read).
std::pair<py::Json, py::Json> builder_to_config(const py::Json& b, int64_t teto);

// An execution configuration from a settings dictionary (null: every default); keys that are no
// field of the configuration are dropped.
factory::backtest::ExecConfig exec_cfg_from(const py::Json& d);

}  // namespace quarnet::app::server
