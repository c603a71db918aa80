#include "quarnet/remoto/rede.hpp"

#include <arpa/inet.h>

#include <cstring>

#include <fmt/format.h>

namespace quarnet::remoto::rede {

std::optional<Endereco> _analisar(std::string_view texto) {
  if (texto.empty() || texto.size() > 45) return std::nullopt;
  const std::string t(texto);
  Endereco e;
  // glibc's inet_pton takes only four decimal parts without leading zeros for IPv4, and the RFC
  // 4291 forms for IPv6.
  if (t.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, t.c_str(), e.b.data()) != 1) return std::nullopt;
    return e;
  }
  e.v6 = true;
  if (inet_pton(AF_INET6, t.c_str(), e.b.data()) != 1) return std::nullopt;
  return e;
}

Endereco _sem_mapa(const Endereco& e) {
  static constexpr std::uint8_t MAPA[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!e.v6 || std::memcmp(e.b.data(), MAPA, 12) != 0) return e;
  Endereco v4;
  std::memcpy(v4.b.data(), e.b.data() + 12, 4);
  return v4;
}

std::string texto_de(const Endereco& e) {
  if (!e.v6) return fmt::format("{}.{}.{}.{}", e.b[0], e.b[1], e.b[2], e.b[3]);
  unsigned g[8];
  for (int i = 0; i < 8; ++i) g[i] = (e.b[2 * i] << 8) | e.b[2 * i + 1];
  int melhor = -1, melhor_n = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > melhor_n) melhor = i, melhor_n = j - i;
    i = j;
  }
  if (melhor_n < 2) melhor = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == melhor) {
      out += "::";
      i += melhor_n - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

}  // namespace quarnet::remoto::rede
