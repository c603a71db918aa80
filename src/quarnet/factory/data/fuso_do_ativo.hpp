#pragma once
// The time zone a user states for an asset imported from a file: stored in its manifest beside the
// zone the store deduces, with where it was stated and when.
#include <filesystem>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Reads `fuso` with ler_fuso_informado and stores it as the manifest's "fuso_informado" (the read
// record, then "origem": "importacao" when `origem` says so, else "dados", and "em": now()), or
// removes that member when the text states no zone; writes the manifest under manifest_lock() and
// returns it. ErroDeTela "erro.fuso_invalido" {valor} for an unreadable zone,
// "erro.ativo_sem_dados" {ativo} without a manifest, "erro.fuso_so_arquivo" for an asset whose
// source is "mt5" (the terminal's clock is measured, never stated).
py::Json definir_fuso_informado(std::string_view symbol, std::string_view broker, std::string_view fuso,
                                std::string_view origem = "dados", const std::filesystem::path& root = {});

}  // namespace quarnet::factory::data
