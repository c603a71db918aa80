#include <memory>
#include <string>

#include "quarnet/app/server/servidor.hpp"
#include "quarnet/remoto/certificado.hpp"
#include "quarnet/remoto/porta.hpp"

namespace quarnet::app::server {
namespace {

// A network listener: the application with the network stamp, over TLS with the computer's key and
// a certificate naming the listener's address.
class EscutaDaRede final : public remoto::porta::Escuta {
 public:
  EscutaDaRede(Aplicacao& app, std::string ip, int porta)
      : ouvinte_(app, true), ip_(std::move(ip)), porta_(porta) {
    Prazos p;
    p.parada_s = remoto::porta::PARADA_GRACIOSA_S;
    ouvinte_.ajustar(p);
  }
  void rodar() override {
    const std::string chave = remoto::certificado::chave_pem();
    ouvinte_.usar_tls(remoto::certificado::certificado_para(ip_, chave), chave);
    ouvinte_.vincular(ip_, porta_);
    ouvinte_.servir();
  }
  bool iniciado() const override { return ouvinte_.servindo(); }
  void sair() override { ouvinte_.parar(); }
  void forcar() override { ouvinte_.forcar(); }

 private:
  Ouvinte ouvinte_;
  std::string ip_;
  int porta_;
};

}  // namespace

remoto::porta::Fabrica fabrica_da_rede(Aplicacao& app) {
  return [&app](const std::string& ip, int porta) -> std::unique_ptr<remoto::porta::Escuta> {
    return std::make_unique<EscutaDaRede>(app, ip, porta);
  };
}

}  // namespace quarnet::app::server
