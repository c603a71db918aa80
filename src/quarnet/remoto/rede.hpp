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
std::optional<Endereco> _analisar(std::string_view texto);
// An IPv4-mapped IPv6 address (::ffff:0:0/96) as its IPv4 address; others unchanged.
Endereco _sem_mapa(const Endereco& e);
// Dotted decimal, or RFC 5952 (lower case, no leading zeros, the first longest run of two or more
// zero groups as "::", no dotted tail).
std::string texto_de(const Endereco& e);

}  // namespace quarnet::remoto::rede
