#pragma once
// The budget of request bodies held in memory at once, over every connection of every listener.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace quarnet::app::server::transporte {

// Request bodies held in memory at once, over every connection (bytes). A body that would take
// more is refused (503) and its connection closed; a body declared in advance takes its length
// when its reading starts.
inline constexpr std::size_t COTA_DE_CORPOS = std::size_t{256} << 20;
// Up to this size a body is small: what the screens post. Large bodies together leave the last
// part of the budget to small ones, so the owner's screens keep room while others hold the rest.
inline constexpr std::size_t CORPO_PEQUENO = std::size_t{1} << 20;
inline constexpr std::size_t RESERVA_DOS_PEQUENOS = COTA_DE_CORPOS / 8;
// The most one client may hold: a local program (its large bodies; its account for small ones),
// or a device on the network.
inline constexpr std::size_t PARTE_DE_UM_PROGRAMA = COTA_DE_CORPOS / 2;
inline constexpr std::size_t PARTE_DE_UM_APARELHO = COTA_DE_CORPOS / 8;
// A body must keep coming at this rate, after a first wait as long as the head's deadline: a
// client that trickles a byte now and then cannot hold its part of the budget for ever.
inline constexpr double TAXA_MINIMA_DO_CORPO = 64.0 * 1024;  // bytes a second

// What one request holds of the budget, and under which client.
struct Posse {
  std::string cliente;   // small bodies count under it: the account, or the device's address
  std::string programa;  // large ones under it: the local program (the device, the account)
  std::size_t parte = PARTE_DE_UM_PROGRAMA;
  std::size_t bytes = 0;
  bool grande = false;
};

class CotaDeCorpos {
 public:
  // Grows `p` by `n` bytes when the whole budget, the large bodies' part and the client's share
  // all have room; false (and `p` unchanged) when one of them has none.
  bool crescer(Posse& p, std::size_t n);
  void devolver(Posse& p);

 private:
  void tirar(const Posse& p);
  std::mutex m_;
  std::size_t total_ = 0, grandes_ = 0;
  std::map<std::string, std::size_t> por_cliente_, por_programa_;
};

// The process's one budget.
CotaDeCorpos& cota_de_corpos();

}  // namespace quarnet::app::server::transporte
