#include "quarnet/remoto/rede.hpp"

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace quarnet::remoto::rede {

std::optional<Endereco> _ler_exato(std::string_view texto) {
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

std::optional<Endereco> _analisar(std::string_view texto) {
  if (const auto pc = texto.find('%'); pc != std::string_view::npos && texto.substr(0, pc).find(':') != std::string_view::npos)
    texto = texto.substr(0, pc);
  const auto e = _ler_exato(texto);
  if (!e) return std::nullopt;
  return _sem_mapa(*e);
}

namespace {

bool na_rede(const Endereco& e, std::initializer_list<std::uint8_t> base, int bits) {
  const auto* b = base.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mascara = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((e.b[i] & mascara) != (b[i] & mascara)) return false;
  }
  return true;
}

bool loopback_v4(const Endereco& e) { return !e.v6 && e.b[0] == 127; }

// -1: the environment decides; 0 or 1: a test's choice.
std::atomic<int> modo_forcado{-1};

}  // namespace

bool endereco_e_local(std::string_view ip) {
  const auto e = _analisar(ip);
  if (!e) return false;
  if (loopback_v4(*e) && modo_teste()) return true;
  if (!e->v6)
    return na_rede(*e, {10}, 8) || na_rede(*e, {172, 16}, 12) || na_rede(*e, {192, 168}, 16) ||
           na_rede(*e, {169, 254}, 16);
  return na_rede(*e, {0xfc}, 7) || na_rede(*e, {0xfe, 0x80}, 10);
}

bool endereco_e_loopback(std::string_view ip) {
  const auto e = _analisar(ip);
  if (!e) return false;
  if (!e->v6) return loopback_v4(*e);
  static constexpr std::array<std::uint8_t, 16> UM{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return e->b == UM;
}

bool modo_teste() {
  if (const int f = modo_forcado.load(); f >= 0) return f == 1;
  const char* v = std::getenv("QUARNET_REMOTO_TESTE");
  if (!v || std::string_view(v) != "1") return false;
#ifdef QUARNET_DE_FONTE
  return true;
#else
  return false;
#endif
}

std::string _ip_de_teste() {
  const char* v = std::getenv("QUARNET_REMOTO_TESTE_IP");
  const std::string_view t = v ? std::string_view(v) : IP_DE_TESTE_PADRAO;
  if (t.find(':') == std::string_view::npos)
    if (const auto e = _ler_exato(t); e && loopback_v4(*e)) return texto_de(*e);
  return std::string(IP_DE_TESTE_PADRAO);
}

void _definir_modo_teste(std::optional<bool> ligado) { modo_forcado = ligado ? (*ligado ? 1 : 0) : -1; }

}  // namespace quarnet::remoto::rede
