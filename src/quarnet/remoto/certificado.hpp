#pragma once
// The TLS identity of the network listeners: one P-256 key, made at the first switch-on and kept
// owner-only in the remote-access folder (never logged, never served), and a self-signed
// certificate per listener naming its address. A browser cannot check a certificate it has never
// seen, so the user compares the key's fingerprint, shown on this computer, with the one the
// browser's warning shows; as the key never changes, a certificate from anyone else warns again.
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::remoto::certificado {

inline constexpr std::string_view ARQUIVO_CHAVE = "tls-chave.pem";
// Days a listener's certificate is valid from its making (the most a browser accepts).
inline constexpr int VALIDADE_DIAS = 825;

// The key (PEM, private), made now when the folder has none. Created exclusively with mode 0600 and
// never half-written: a second process racing for it reads the winner's. Throws std::system_error
// when the folder or the file cannot be used, std::runtime_error when the stored key is unreadable.
std::string chave_pem();
// Days before its end a stored certificate is replaced.
inline constexpr int RENOVAR_DIAS = 30;
// The certificate of `ip` under the key: the one kept beside the key ("tls-<ip>.pem", owner-only)
// while it carries this key, names the address and is valid for RENOVAR_DIAS more days, else a new
// one that replaces it. A browser remembers an accepted certificate, not a key: one kept certificate
// per address warns a device once. Throws std::runtime_error for an `ip` that is no IP literal or a
// key that cannot be read, std::system_error when the file cannot be written.
std::string certificado_para(const std::string& ip, const std::string& chave_pem);
// A new self-signed certificate (PEM) for `ip` (an IPv4 or IPv6 literal) under the key: subject and
// alternative name the address, for server authentication. Throws std::runtime_error.
std::string certificado_pem(const std::string& ip, const std::string& chave_pem);
// SHA-256 of the key's public part (DER SubjectPublicKeyInfo), as 32 upper-case hex pairs joined
// by ":"; absent while no key has been made (or the stored one cannot be read). Makes nothing.
std::optional<std::string> impressao();
// The same of a given key (PEM).
std::string impressao_de(const std::string& chave_pem);

}  // namespace quarnet::remoto::certificado
