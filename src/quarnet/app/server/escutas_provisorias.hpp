#pragma once
// Stand-ins for the interface reader until it lands: in test mode the one made-up loopback
// interface, else nothing.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/remoto/rede.hpp"

namespace quarnet::remoto::rede {
struct Interface {
  std::string alias, ip, categoria;
  bool gateway = false;
};
inline std::pair<std::vector<Interface>, bool> ler_para_escutar(bool) {
  if (modo_teste()) return {{Interface{"teste", _ip_de_teste(), "Private", false}}, true};
  return {{}, true};
}
inline bool ultima_leitura_ok() { return true; }
}  // namespace quarnet::remoto::rede
