#pragma once
// A temporary data folder and bank with remote access in test mode (network listeners on
// loopback addresses): the store is forgotten before and after, and every listener is closed after.
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::app::server::teste {

class ComRemotoEmTeste : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    ::setenv("QUARNET_DB", (dir / "databank.sqlite").c_str(), 1);
    ::setenv("QUARNET_DATA", (dir / "dados").c_str(), 1);
    std::filesystem::create_directories(dir / "dados");
    i18n::definir_idioma("pt");
    remoto::cofre::_esquecer();
    remoto::rede::_definir_modo_teste(true);
  }
  void TearDown() override {
    remoto::porta::fechar();
    remoto::rede::_definir_modo_teste(std::nullopt);
    remoto::cofre::_esquecer();
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }
  // The application's options of a server whose every local client counts as this account.
  static Opcoes opcoes() {
    Opcoes o;
    o.da_mesma_conta = [](const Pedido&) { return true; };
    return o;
  }
};

}  // namespace quarnet::app::server::teste
