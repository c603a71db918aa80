#pragma once
// Instance identity: the running server publishes "instancia.json" (product, port, process id and a
// fresh secret) readable by its own user only; a starting copy proves that the server on the port is
// this user's own instance by an HMAC over a random nonce, so the secret never travels.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/py/json.hpp"

namespace quarnet::app::identidade {

inline constexpr std::string_view PRODUTO = "vorlith-factory";
inline constexpr std::string_view ARQUIVO_DA_INSTANCIA = "instancia.json";
inline constexpr std::string_view ROTULO = "vorlith-factory/instancia/v1.0";  // 30 bytes
static_assert(ROTULO.size() == 30);
inline constexpr std::size_t NONCE_MIN = 32;
inline constexpr std::size_t NONCE_MAX = 128;

// Owner-only protection of an existing file: true when it was applied; never throws.
bool so_do_usuario(const std::string& caminho) noexcept;
// The current user's identity as text (absent when the system refuses it).
std::optional<std::string> _sid_do_usuario();
// The access of a file as text; empty when it cannot be read.
std::string dacl_do_arquivo(const std::string& caminho);

// 16 lower-case hexadecimal characters identifying a data folder (the current one when absent).
std::string impressao_da_pasta(const std::optional<std::string>& pasta = std::nullopt);
std::string caminho_da_instancia();
bool nonce_valido(const py::Json& nonce);
bool nonce_valido(std::string_view nonce);
inline bool nonce_valido(const std::string& nonce) { return nonce_valido(std::string_view(nonce)); }
inline bool nonce_valido(const char* nonce) { return nonce_valido(std::string_view(nonce)); }
// HMAC-SHA256 over ROTULO + nonce with the secret's bytes as key, in lower-case hexadecimal.
// Throws py::ValueError for a secret that is not hexadecimal or a nonce that is not ASCII.
std::string calcular_prova(std::string_view segredo, std::string_view nonce);

// Writes the instance file for `porta` with a new secret and returns the secret; throws on failure
// (nothing is left behind then and the published record is unchanged).
std::string publicar_instancia(int porta);
// Forgets the published secret and deletes the file while it still holds that secret.
void retirar_instancia(const std::optional<std::string>& segredo);
std::optional<std::string> segredo_desta_instancia();
// The instance file's object when it is a valid record of this product, else absent.
std::optional<py::Json> ler_instancia();

// GET function: (base, path with query) -> (HTTP status, body bytes); throws on transport failure.
using Pergunta =
    std::function<std::pair<int, std::string>(const std::string& base, const std::string& caminho)>;
// Whether the server at `base` on `porta` is this user's own running instance.
bool conferir_instancia(const std::string& base, int porta, const Pergunta& pergunta);

void _esquecer();

// Bytes of a hexadecimal text (pairs of digits, ASCII white space allowed around pairs); absent
// when it is not one.
std::optional<std::string> _de_hex(std::string_view texto);

}  // namespace quarnet::app::identidade
