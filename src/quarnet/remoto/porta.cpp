#include "quarnet/remoto/porta.hpp"

#include <atomic>

namespace quarnet::remoto::porta {
namespace {
std::atomic<std::shared_ptr<const Enderecos>>& publicados() {
  static std::atomic<std::shared_ptr<const Enderecos>> p{std::make_shared<const Enderecos>()};
  return p;
}
}  // namespace

std::shared_ptr<const Enderecos> enderecos_ativos() { return publicados().load(); }

void _publicar(Enderecos e) { publicados().store(std::make_shared<const Enderecos>(std::move(e))); }

void fechar() { _publicar({}); }

}  // namespace quarnet::remoto::porta
