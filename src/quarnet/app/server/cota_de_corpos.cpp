#include "quarnet/app/server/cota_de_corpos.hpp"

namespace quarnet::app::server::transporte {

bool CotaDeCorpos::crescer(Posse& p, std::size_t n) {
  std::lock_guard<std::mutex> g(m_);
  if (n > COTA_DE_CORPOS - p.bytes) return false;
  const std::size_t novo = p.bytes + n;
  const bool grande = novo > CORPO_PEQUENO;
  const std::size_t total = total_ - p.bytes + novo;
  const std::size_t grandes = grandes_ - (p.grande ? p.bytes : 0) + (grande ? novo : 0);
  auto& mapa = grande ? por_programa_ : por_cliente_;
  const std::string& chave = grande ? p.programa : p.cliente;
  const auto it = mapa.find(chave);
  const std::size_t ja = it == mapa.end() ? 0 : it->second;
  const std::size_t do_cliente = ja - (p.grande == grande ? p.bytes : 0) + novo;
  if (total > COTA_DE_CORPOS || grandes > COTA_DE_CORPOS - RESERVA_DOS_PEQUENOS || do_cliente > p.parte)
    return false;
  tirar(p);
  mapa[chave] += novo;
  total_ += novo;
  if (grande) grandes_ += novo;
  p.bytes = novo;
  p.grande = grande;
  return true;
}

void CotaDeCorpos::devolver(Posse& p) {
  std::lock_guard<std::mutex> g(m_);
  tirar(p);
  p.bytes = 0;
  p.grande = false;
}

void CotaDeCorpos::tirar(const Posse& p) {
  if (p.bytes == 0) return;
  auto& mapa = p.grande ? por_programa_ : por_cliente_;
  const auto it = mapa.find(p.grande ? p.programa : p.cliente);
  if (it != mapa.end() && (it->second -= p.bytes) == 0) mapa.erase(it);
  total_ -= p.bytes;
  if (p.grande) grandes_ -= p.bytes;
}

CotaDeCorpos& cota_de_corpos() {
  static CotaDeCorpos c;
  return c;
}

}  // namespace quarnet::app::server::transporte
