#pragma once
// The one reader of client addresses: IPv4 in dotted decimal (no leading zeros) and IPv6 in the
// text forms of RFC 4291 (a dotted IPv4 tail included), with the canonical text of RFC 5952.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"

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
// In 10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7 or fe80::/10; `em_teste` (remote access
// exercised on loopback, modo_teste() in the program) lets IPv4 loopback in too.
bool endereco_e_local(std::string_view ip, bool em_teste);
// In 127.0.0.0/8, or ::1.
bool endereco_e_loopback(std::string_view ip);

inline constexpr std::string_view IP_DE_TESTE_PADRAO = "127.0.0.2";
// Remote access exercised on a loopback address: QUARNET_REMOTO_TESTE is exactly "1" in a
// development build. The program's callers hand this on; a test hands in its own choice.
bool modo_teste();
// The loopback address the test mode listens on: QUARNET_REMOTO_TESTE_IP when it is an IPv4 address
// in 127.0.0.0/8, else IP_DE_TESTE_PADRAO.
std::string _ip_de_teste();
// An IPv4-mapped IPv6 address (::ffff:0:0/96) as its IPv4 address; others unchanged.
Endereco _sem_mapa(const Endereco& e);
// Dotted decimal, or RFC 5952 (lower case, no leading zeros, the first longest run of two or more
// zero groups as "::", no dotted tail).
std::string texto_de(const Endereco& e);

// ---- the computer's interfaces ---------------------------------------------------------------

// The three network categories that count as a connection profile (compared whole, case-sensitive).
inline constexpr std::string_view CATEGORIAS_DO_WINDOWS[] = {"Private", "DomainAuthenticated", "Public"};
// Seconds a reading of the interfaces answers unforced callers.
inline constexpr double VALIDADE_S = 30.0;

// One address of one network interface.
struct Interface {
  std::string alias;
  std::string ip;
  std::string categoria;
  bool gateway = false;
  // The interface has a connection profile (one of CATEGORIAS_DO_WINDOWS).
  bool tem_perfil() const;
  friend bool operator==(const Interface&, const Interface&) = default;
};

// The query of the interfaces: one line of JSON, an array of {"alias", "ip", "cat" (text or null),
// "gw"} in the system's order, or the empty text when nothing could be read. Replaceable by tests;
// the default reads the kernel in-process (no program is run).
std::function<std::string()>& rodar();
std::string rodar_sistema();

// One reading without cache or lock: the local-network, non-loopback addresses of the query's
// output, an address that also shows up on an interface without a profile kept only there, each
// (alias, ip) once. (empty, false) when the output is empty, not a list, or the query fails; the
// failure is logged at debug level by its kind only. Never throws.
std::pair<std::vector<Interface>, bool> _ler();
// Every record of the (cached, or fresh when `forcar` or stale) reading, in reading order. It reads
// the real network in test mode too. The reading's age is told by `relogio`'s monotonic clock.
std::vector<Interface> interfaces(bool forcar, const platform::Clock& relogio);
// The addresses to listen on, and whether the reading they come from succeeded: records with a
// profile, plain IPv4 (not link-local), each ip once, those with a gateway first. `em_teste`: the
// one interface "teste" at the test address, with no reading at all.
std::pair<std::vector<Interface>, bool> ler_para_escutar(bool forcar, const platform::Clock& relogio, bool em_teste);
// Whether the last reading succeeded (always when `em_teste`).
bool ultima_leitura_ok(bool em_teste);
// Forgets the cached reading: the next one asks the system.
void _esquecer();
// True for an IPv4 text outside 169.254.0.0/16.
bool ipv4_de_verdade(const Interface& i);

}  // namespace quarnet::remoto::rede
