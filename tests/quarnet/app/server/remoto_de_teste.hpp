#pragma once
// The fixture of tests that reach the program over the network on loopback addresses: a data
// folder and bank of their own, the remote-access store forgotten, test mode on, and the
// application (any account counts as this computer's user).
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::app::server::teste {

class ComRemoto : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    ::setenv("QUARNET_DB", (dir / "databank.sqlite").c_str(), 1);
    ::setenv("QUARNET_DATA", (dir / "dados").c_str(), 1);
    std::filesystem::create_directories(dir / "dados");
    i18n::definir_idioma("pt");
    remoto::cofre::_esquecer();
    remoto::rede::_definir_modo_teste(true);
    Opcoes o;
    o.da_mesma_conta = [](const Pedido&) { return true; };
    app_ = create_app(std::move(o));
  }
  void TearDown() override {
    app_.reset();
    remoto::rede::_definir_modo_teste(std::nullopt);
    remoto::cofre::_esquecer();
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }

  std::unique_ptr<Aplicacao> app_;
};

}  // namespace quarnet::app::server::teste
