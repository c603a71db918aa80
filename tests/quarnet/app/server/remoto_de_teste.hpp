#pragma once
// The fixture of tests that reach the program over the network on loopback addresses: a data
// folder and bank of their own, the remote-access store forgotten, and the application in test mode
// (any account counts as this computer's user). A server of a test's own starts from `opcoes()`.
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
    app_ = create_app(opcoes());
  }
  void TearDown() override {
    app_.reset();
    remoto::cofre::_esquecer();
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }

  // Remote access on loopback addresses, and any account this computer's user.
  static Opcoes opcoes() {
    Opcoes o;
    o.da_mesma_conta = [](const Pedido&) { return true; };
    o.remoto_de_teste = true;
    return o;
  }

  std::unique_ptr<Aplicacao> app_;
};

}  // namespace quarnet::app::server::teste
