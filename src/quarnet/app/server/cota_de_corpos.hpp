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
// part of the budget to small ones, and of that part the program holding the most takes nothing:
// the owner's screens keep room while one other program holds all it may.
inline constexpr std::size_t CORPO_PEQUENO = std::size_t{1} << 20;
inline constexpr std::size_t RESERVA_DOS_PEQUENOS = COTA_DE_CORPOS / 8;
// The most one client may hold, small and large bodies together: a local program (the process
// that owns the client's socket), or a device on the network.
inline constexpr std::size_t PARTE_DE_UM_PROGRAMA = COTA_DE_CORPOS / 2;
inline constexpr std::size_t PARTE_DE_UM_APARELHO = COTA_DE_CORPOS / 8;
// A body must keep coming at this rate, after a first wait as long as the head's deadline: a
// client that trickles a byte now and then cannot hold its part of the budget for ever.
inline constexpr double TAXA_MINIMA_DO_CORPO = 64.0 * 1024;  // bytes a second

// What one request holds of the budget, and under which client.
struct Posse {
  std::string programa;  // every body counts under it: the local program, or the device's address
  std::size_t parte = PARTE_DE_UM_PROGRAMA;
  std::size_t bytes = 0;
  bool grande = false;
};

class CotaDeCorpos {
 public:
  // Grows `p` by `n` bytes when the whole budget, the large bodies' part and the client's share
  // all have room (and, for the reserve, the client is not the one holding the most); false (and
  // `p` unchanged) when one of them has none.
  bool crescer(Posse& p, std::size_t n);
  void devolver(Posse& p);
  // Bytes held now, over every client.
  std::size_t em_uso();

 private:
  void tirar(const Posse& p);
  // The most any program other than `programa` holds.
  std::size_t maior_dos_outros(const std::string& programa) const;
  std::mutex m_;
  std::size_t total_ = 0, grandes_ = 0;
  std::map<std::string, std::size_t> por_programa_;
};

// The process's one budget.
CotaDeCorpos& cota_de_corpos();

}  // namespace quarnet::app::server::transporte
