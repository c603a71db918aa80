#pragma once
// Every secret of remote access: the remote password and its slow salted fingerprint, the one-time
// pairing codes, the device-session tokens, and the fast digest under which codes and tokens are
// kept. Secrets come from the system's cryptographic random source at run time; none is kept here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::remoto::segredos {

// The 32 password symbols (Crockford's Base32 in its standard order).
inline constexpr std::string_view ALFABETO = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::int64_t N = 16384;  // scrypt cost
inline constexpr std::int64_t R = 8;      // scrypt block size
inline constexpr std::int64_t P = 1;      // scrypt parallelism
inline constexpr std::size_t TAM_HASH = 32;
inline constexpr std::size_t MAX_DIGITADA = 128;  // longest typed password checked, in code points

// A new password: 20 symbols of ALFABETO in five groups of four joined by "-".
std::string gerar_senha();
// The canonical form of a typed password (white space, dashes and invisible marks removed, ASCII
// letters upper-cased, O read as 0, I and L as 1); the empty text for a value that is not a text.
std::string normalizar_senha(const py::Json& digitada);
std::string normalizar_senha(std::string_view digitada);
inline std::string normalizar_senha(const std::string& d) { return normalizar_senha(std::string_view(d)); }
inline std::string normalizar_senha(const char* d) { return normalizar_senha(std::string_view(d)); }
// scrypt of `texto` (UTF-8) with at most two derivations at once in the process. Throws
// std::runtime_error for parameters scrypt refuses.
std::string _scrypt(std::string_view texto, std::string_view sal, std::int64_t n, std::int64_t r, std::int64_t p,
                    std::size_t dklen);
// A new fingerprint record {sal, hash, n, r, p} of the normalised `senha`.
py::Json impressao(std::string_view senha);
// Whether the typed `senha` matches the record `imp`; false for anything malformed, an over-long
// text or parameters above the standard ones (nothing is derived then).
bool confere(const py::Json& senha, const py::Json& imp);

std::string codigo_qr();     // 16 random bytes, URL-safe base64 without padding (22 characters)
std::string codigo_6();      // six decimal digits, uniform over 000000..999999
std::string token_sessao();  // 32 random bytes, URL-safe base64 without padding (43 characters)
// SHA-256 of the text as lower-case hex; a value that is not a text counts as the empty text.
std::string resumo(const py::Json& texto);
std::string resumo(std::string_view texto);
inline std::string resumo(const std::string& t) { return resumo(std::string_view(t)); }
inline std::string resumo(const char* t) { return resumo(std::string_view(t)); }

// Integer reading shared by the record and the stores: an integer as it is, a finite real cut
// toward zero, a text holding a decimal integer (sign and white space allowed), booleans as 1 and 0
// when `booleano_conta`; nothing for anything else or a value beyond 64 bits.
std::optional<std::int64_t> _inteiro(const py::Json& v, bool booleano_conta);

}  // namespace quarnet::remoto::segredos
