#pragma once
// The one reader of client addresses: IPv4 in dotted decimal (no leading zeros) and IPv6 in the
// text forms of RFC 4291 (a dotted IPv4 tail included), with the canonical text of RFC 5952.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::remoto::rede {

struct Endereco {
  bool v6 = false;
  std::array<std::uint8_t, 16> b{};  // IPv4 in the first four bytes
};

// The address of `texto` exactly (no zone, no brackets, no blanks), or nothing.
std::optional<Endereco> _ler_exato(std::string_view texto);
// A client address: an IPv6 zone suffix ("%" after a text holding ":") dropped, an IPv4-mapped
// IPv6 address read as its IPv4 address; nothing for unreadable text.
std::optional<Endereco> _analisar(std::string_view texto);
// In 10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7 or fe80::/10; in test mode IPv4 loopback too.
bool endereco_e_local(std::string_view ip);
// In 127.0.0.0/8, or ::1.
bool endereco_e_loopback(std::string_view ip);

inline constexpr std::string_view IP_DE_TESTE_PADRAO = "127.0.0.2";
// Remote access exercised on a loopback address: QUARNET_REMOTO_TESTE is exactly "1" in a
// development build (or a test has turned it on).
bool modo_teste();
// The loopback address the test mode listens on: QUARNET_REMOTO_TESTE_IP when it is an IPv4 address
// in 127.0.0.0/8, else IP_DE_TESTE_PADRAO.
std::string _ip_de_teste();
// For in-process tests: forces the test mode on or off; nullopt gives the choice back to the environment.
void _definir_modo_teste(std::optional<bool> ligado);
// An IPv4-mapped IPv6 address (::ffff:0:0/96) as its IPv4 address; others unchanged.
Endereco _sem_mapa(const Endereco& e);
// Dotted decimal, or RFC 5952 (lower case, no leading zeros, the first longest run of two or more
// zero groups as "::", no dotted tail).
std::string texto_de(const Endereco& e);

}  // namespace quarnet::remoto::rede
