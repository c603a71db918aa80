/*
 * Counts request-body bytes under one mutex in a total, a large-body subtotal and a per-client
 * map, which change together. What crescer adds to a Posse stays counted until devolver gets that
 * Posse back with its programa unchanged.
 */
#include "quarnet/app/server/cota_de_corpos.hpp"

#include <algorithm>

namespace quarnet::app::server::transporte {

bool CotaDeCorpos::crescer(Posse& p, std::size_t n) {
  std::lock_guard<std::mutex> g(m_);
  // Subtracting keeps a huge `n` from wrapping the sum; p.bytes never passes the budget, as growth
  // is capped.
  if (n > COTA_DE_CORPOS - p.bytes) return false;
  const std::size_t novo = p.bytes + n;
  const bool grande = novo > CORPO_PEQUENO;
  const std::size_t total = total_ + n;
  // A body crossing the small limit moves whole: at 1 MiB, one more byte adds 1 MiB + 1 here.
  const std::size_t grandes = grandes_ - (p.grande ? p.bytes : 0) + (grande ? novo : 0);
  const auto it = por_programa_.find(p.programa);
  const std::size_t do_programa = (it == por_programa_.end() ? 0 : it->second) + n;
  if (total > COTA_DE_CORPOS || grandes > COTA_DE_CORPOS - RESERVA_DOS_PEQUENOS || do_programa > p.parte)
    return false;
  // The reserve goes to the programs that hold less than another: the one holding the most (or
  // the only one) cannot crowd the others out of it.
  if (total > COTA_DE_CORPOS - RESERVA_DOS_PEQUENOS && do_programa >= maior_dos_outros(p.programa))
    return false;
  por_programa_[p.programa] = do_programa;
  total_ = total;
  grandes_ = grandes;
  p.bytes = novo;
  p.grande = grande;
  return true;
}

void CotaDeCorpos::devolver(Posse& p) {
  std::lock_guard<std::mutex> g(m_);
  // Runs before the zeroing because it reads both fields; a second return then finds zero bytes
  // and changes nothing.
  tirar(p);
  p.bytes = 0;
  p.grande = false;
}

std::size_t CotaDeCorpos::em_uso() {
  std::lock_guard<std::mutex> g(m_);
  return total_;
}

// The caller holds m_.
void CotaDeCorpos::tirar(const Posse& p) {
  if (p.bytes == 0) return;
  const auto it = por_programa_.find(p.programa);
  if (it != por_programa_.end() && (it->second -= p.bytes) == 0) por_programa_.erase(it);
  total_ -= p.bytes;
  if (p.grande) grandes_ -= p.bytes;
}

std::size_t CotaDeCorpos::maior_dos_outros(const std::string& programa) const {
  std::size_t maior = 0;
  for (const auto& [quem, bytes] : por_programa_)
    if (quem != programa) maior = std::max(maior, bytes);
  return maior;
}

CotaDeCorpos& cota_de_corpos() {
  static CotaDeCorpos c;
  return c;
}

}  // namespace quarnet::app::server::transporte
