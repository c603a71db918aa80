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

// The terminal key of a terminal path: the path normalised as a Windows path, then lower-cased;
// surrounding blanks are kept. "" for a missing or empty path.
std::string chave_do_terminal(std::optional<std::string_view> caminho);
// The account last seen at a terminal, or null (also when the stored value is not an object).
py::Json conta_do_terminal(std::optional<std::string_view> caminho);
// Stores `conta` as the account last seen at the terminal `caminho`; writes only when the entry
// changes, atomically (temporary ".contas-*.tmp"). An unreadable accounts file is kept aside (logged)
// before it is replaced. Write errors reach the caller.
void guardar_conta_do_terminal(std::optional<std::string_view> caminho, const py::Json& conta);

// One server's stored record (server name or key), or null when it has no measured "fuso_s".
py::Json fuso_salvo_do_servidor(std::string_view servidor, const std::filesystem::path& root = {});
// Stores a measured offset for the account's server: "servidor", "fuso_s", "medido_em", "empresa"
// when known and the New York season's member; other members stay. Silent on every failure; the
// whole read-change-write runs under one lock. py::TypeError for an account record that is not an
// object.
void guardar_fuso_do_servidor(const py::Json& conta, const py::Json& fuso_s, const py::Json& quando,
                              const std::filesystem::path& root = {});
// Copies into `novo` each CAMPOS_DO_FUSO member that `antigo` has and `novo` lacks.
py::Json& manter_fuso(py::Json& novo, const py::Json& antigo);

// The JSON object of a file, or null when the file is missing, unreadable, not UTF-8 or not JSON.
// Parsed files are kept by path and checked against the file's inode, size and modification time
// on every call, so a changed file is read again.
std::shared_ptr<const py::Json> ler_json_lembrado(const std::filesystem::path& p);
// Forgets every remembered file (measurements of a first call).
void esquecer_lembrados();

}  // namespace quarnet::factory::data
