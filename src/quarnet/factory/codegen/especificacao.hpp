#pragma once
// The contract a strategy was mined with (tick size, money per price unit and lot, the broker's
// volume limits, the cost account's currency), rebuilt from its run configuration and the asset's
// manifest, and checked against the asset's contract today.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::codegen {

struct EspecMinerada {
  std::optional<double> tick_size;
  std::optional<double> point_value;
  std::string fonte;  // "exec", "manifesto" or "desconhecida"
  std::string moeda;  // three letters A-Z, or ""
  std::optional<double> vol_min;
  std::optional<double> vol_passo;
  bool operator==(const EspecMinerada&) const = default;
};

// Reads rc["exec"], the asset's manifest and installed contract, the cost account and the known
// terminal accounts afresh on every call. Throws mql5::UnsupportedIndicator (translated
// "erro.export.exec_invalido" or "erro.export.spec_diverge") when the run's values cannot belong to
// the asset, or a contract value (the run's or the stored one) is not a finite number above 0.
EspecMinerada especificacao_minerada(const py::Json& rc, const std::filesystem::path& root = {});
// Currency of the cost account (exec.conta_custos, else the manifest's reference account): its
// manifest entry, else the first known terminal account with that key; "" unless three letters.
std::string moeda_da_conta_de_referencia(const py::Json& rc, const std::filesystem::path& root = {});
// `valor` as a finite real above 0 (a number, or a text holding one; booleans are no contract
// values), else mql5::UnsupportedIndicator naming campo=<repr of the value>.
double numero(const py::Json& valor, std::string_view campo);

}  // namespace quarnet::factory::codegen
