#pragma once
// A request handed straight to the application (Aplicacao::atender), as the server hands it over:
// from this computer, or from a device on the network (the application's porteiro decides whether
// it passes).
#include <string>
#include <utility>

#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server::teste {

inline Pedido pedido_direto(std::string metodo, std::string caminho, std::string corpo = "",
                            bool do_aparelho = false) {
  Pedido p;
  p.metodo = std::move(metodo);
  p.caminho = std::move(caminho);
  p.corpo = std::move(corpo);
  p.pela_rede = do_aparelho;
  p.cliente_ip = do_aparelho ? "10.0.0.3" : "127.0.0.1";
  p.servidor_ip = do_aparelho ? "10.0.0.2" : "127.0.0.1";
  p.cabecalhos = {{"Host", p.servidor_ip + ":8770"}, {"Content-Type", "application/json"}};
  return p;
}

}  // namespace quarnet::app::server::teste
