/*
 * Keeps one process-wide pair of closing functions behind a lock and hands out copies, so callers
 * run them without holding that lock.
 */
#include "quarnet/app/atualizar/registro.hpp"

#include <mutex>

namespace quarnet::app::atualizar {

namespace {
std::mutex& trava() {
  static std::mutex m;
  return m;
}
Fechamento& registrado() {
  static Fechamento f;
  return f;
}
}  // namespace

void registrar_fechamento(Fechar fechar, Soltar soltar) {
  std::lock_guard<std::mutex> g(trava());
  registrado() = {std::move(fechar), std::move(soltar)};
}

Fechamento fechamento_registrado() {
  std::lock_guard<std::mutex> g(trava());
  return registrado();
}

}  // namespace quarnet::app::atualizar
