#pragma once
// Trading accounts as the data folder keeps them: the account key, the readers of a manifest's
// linked accounts ("contas", "conta_ref"), the mining costs of a linked account in the reference
// account's points, the terminal accounts file "_contas_mt5.json" and the broker server time-zone
// file "_fusos_mt5.json". Every reader is lenient: a missing, unreadable or mistyped file or member
// reads as empty, never as an error.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr std::string_view ARQUIVO_DE_FUSOS = "_fusos_mt5.json";
inline constexpr std::string_view ARQUIVO_DE_CONTAS = "_contas_mt5.json";
// Time-zone members of an account entry.
inline constexpr std::array<std::string_view, 5> CAMPOS_DO_FUSO{"empresa", "fuso_s", "fuso_medido_em", "fuso_verao_s",
                                                                "fuso_inverno_s"};

// ---- Account entries of a manifest --------------------------------------------------------------
// "servidor" (trimmed) + "#" + login as an integer (0 when missing or empty); "" without a server.
// py::ValueError when the login is not a whole number.
std::string chave(const py::Json& conta);
// The manifest's "contas" object itself, or an empty object (not attached to anything) when the
// manifest or its "contas" is not an object.
const py::Json& do_manifesto(const py::Json& man);
// str(man["conta_ref"]), "" when missing, empty or when the manifest is not an object.
std::string referencia(const py::Json& man);
// Costs of mining with a linked account other than the reference one: null for an empty key or the
// reference key; py::KeyError (payload the key) when the key is not linked; else the record chave,
// spec (in reference points), commission_per_lot, spread_delta_points, spread_floor_points, simbolo,
// servidor, demo. py::ValueError when a stored number does not convert.
py::Json custos_para_minerar(const py::Json& man, std::string_view chave_conta);

// ---- Reference points ---------------------------------------------------------------------------
// Account tick / reference tick, or 1.0 when either is missing or not positive.
double fator_de_pontos(const py::Json& spec_conta, const py::Json& tick_ref);
// A copy of an account's contract record in reference points: no tick_size or digits, min_stop_pts
// (and the swaps when swap_mode is "pontos" or empty) scaled by the point factor, rounded to 6
// decimals. py::ValueError when a scaled value is not a number.
py::Json spec_nos_pontos_da_referencia(const py::Json& spec_conta, const py::Json& tick_ref);

// ---- Files of the data folder -------------------------------------------------------------------
// root / "_fusos_mt5.json" (data_dir() for an empty root).
std::filesystem::path arquivo_de_fusos(const std::filesystem::path& root = {});
// The server time-zone registry: canonical server name -> record (fuso_s, medido_em, empresa,
// fuso_verao_s, fuso_inverno_s), or an empty object when the file cannot be used.
py::Json fusos_conhecidos(const std::filesystem::path& root = {});
// data_dir() / "_contas_mt5.json".
std::filesystem::path arquivo_de_contas();
// Terminal key -> account record, in file order; an empty object when the file cannot be used.
py::Json contas_conhecidas();

// The JSON object of a file, or null when the file is missing, unreadable, not UTF-8 or not JSON.
// Parsed files are kept by path and checked against the file's inode, size and modification time
// on every call, so a changed file is read again.
std::shared_ptr<const py::Json> ler_json_lembrado(const std::filesystem::path& p);
// Forgets every remembered file (measurements of a first call).
void esquecer_lembrados();

}  // namespace quarnet::factory::data
