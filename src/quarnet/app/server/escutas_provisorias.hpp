#pragma once
// Stand-ins for the network listeners' readers and writers until the listener set lands: nothing
// ever opens, the interface reading finds nothing.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/remoto/porta.hpp"

namespace quarnet::app::server {
class Aplicacao;
}

namespace quarnet::remoto::porta {
inline std::shared_ptr<const Enderecos> falhas() { return std::make_shared<const Enderecos>(); }
inline std::shared_ptr<const std::vector<std::string>> ordem() {
  return std::make_shared<const std::vector<std::string>>();
}
template <class F>
std::vector<std::pair<std::string, int>> abrir(const app::server::Aplicacao&, const std::vector<std::string>&, int,
                                               double, F&&) {
  fechar();
  return {};
}
inline std::optional<std::string> impressao_do_certificado() { return std::nullopt; }
}  // namespace quarnet::remoto::porta

namespace quarnet::remoto::rede {
struct Interface {
  std::string alias, ip, categoria;
  bool gateway = false;
};
inline std::pair<std::vector<Interface>, bool> ler_para_escutar(bool) { return {{}, true}; }
inline bool ultima_leitura_ok() { return true; }
}  // namespace quarnet::remoto::rede
