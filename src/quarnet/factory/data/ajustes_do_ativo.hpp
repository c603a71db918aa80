#pragma once
// What a user sets on an installed asset: the time zone stated for data imported from a file
// (stored beside the zone the store deduces, with where it was stated and when), and the
// commission of one of its linked accounts.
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

// Stores `comissao` rounded to 2 decimals as "comissao_por_lote" of the linked account `conta` (a
// key of the manifest's "contas") and, for the reference account ("conta_ref"), as the "spec"'s
// "commission_per_lot"; writes the manifest under manifest_lock() and returns it. ErroDeTela
// "erro.comissao_invalida" for a value that is not a finite number at or above 0,
// "erro.ativo_sem_dados" {ativo} without a manifest, "erro.conta_nao_ligada" for an account the
// asset does not list.
py::Json definir_comissao(std::string_view symbol, std::string_view broker, std::string_view conta, double comissao,
                          const std::filesystem::path& root = {});

}  // namespace quarnet::factory::data
