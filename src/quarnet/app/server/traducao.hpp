#pragma once
// A factory's builder document turned into what a mining job needs: the sampler's generation
// constraints and the backtest's execution overrides. Readers take only the members they know and
// check each one: a missing or unusable member leaves the engine's default in force.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/medico/prevoo.hpp"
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

// One gate value converted to its gate's kind (real, whole, yes/no) and raised to its floor.
// `pk` must be a name of GATE_PARAMS. Throws py::ValueError when the value does not convert.
py::Json param_do_portao(std::string_view pk, const py::Json& pv);

// The flat form of the funnel selection: enabled stage keys in order ("is_oos" always among them,
// in front when no check names it) and one map of typed gate overrides from every check's params.
struct Funil {
  std::vector<std::string> enabled;
  py::Json gate_over = py::Json::object();
};
Funil builder_to_funnel(const py::Json& b);

// Writes the base criteria of `novos` into the builder's "is_oos" check (created in front when
// missing), replacing `checks` as a whole. False, and the builder untouched, when it has no
// non-empty checks, `novos` is not an object or a criterion does not convert.
bool gravar_criterios_base(py::Json& builder, const py::Json& novos);

// The pipeline form: one entry {"key", "params"} per check that runs (the "is_oos" check whatever
// its switch), each with its own typed gate values; {"is_oos", {}} in front when no check names
// it. Empty when the builder has no non-empty checks.
py::Json builder_to_pipeline(const py::Json& b);

// Stages that would run with nothing to test: cross-market without markets, unless the builder's
// rigor turns it on for every factory ("job.etapa_vazia.cross_market"), other timeframes without a
// timeframe above or beside the base ("job.etapa_vazia.multi_tf", tf). The running set is the
// pipeline's, else `enabled`, else every registered stage.
std::vector<Aviso> avisos_de_etapa_vazia(const py::Json& pipeline, const std::vector<std::string>& enabled,
                                         const py::Json& builder, const py::Json& base_tf);

// The cross-market asset ids of `xm` (as text, in order, repeats kept) whose market differs from
// the factory's own; every entry when the factory has no symbol.
std::vector<std::string> vizinhos_validos(const py::Json& xm, const std::string& simbolo, const std::string& broker);

// The costs of the cost account chosen for an asset: null when the reference series' own costs
// apply (no key, or the reference account's key); the account's cost record otherwise. Throws the
// screen error "erro.conta_custos_sumiu" (400, ativo "symbol · broker") when the asset has no such
// linked account.
py::Json custos_da_conta(const std::string& symbol, const std::string& broker, const py::Json& chave);

// The doctor's measures as the chosen cost account would see them: a copy whose every timeframe
// spread is max(spread + the account's offset, its floor, 0) and whose contract is overlaid with the
// account's; `m` itself when the reference series' costs apply or the account no longer exists.
factory::medico::Medidas medidas_da_conta(const factory::medico::Medidas& m, const std::string& symbol,
                                          const std::string& broker, const py::Json& chave);

// The cost account a stored strategy context was mined with: {chave, rotulo, referencia}, the chosen
// account (exec.conta_custos), else the asset's reference account; null when neither is known. The
// label joins the account's kind (demo / real), symbol and server, or is the key itself.
py::Json conta_do_contexto(const py::Json& ctx);
// The key of the cost account the factory `run` uses now, when it still mines the context's asset
// (the same asset id); "" otherwise or when either names no symbol or broker.
std::string conta_da_fabrica_agora(const py::Json& run, const py::Json& ctx);

// An execution configuration from a settings dictionary (null: every default); keys that are no
// field of the configuration are dropped.
factory::backtest::ExecConfig exec_cfg_from(const py::Json& d);

}  // namespace quarnet::app::server
