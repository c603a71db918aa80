#pragma once
// A data folder whose settings trust a test key, with the updater's state reset around each test.
#include "../../anuncio/anuncio_fixture.hpp"
#include "quarnet/app/atualizar/estado.hpp"

namespace quarnet::app::atualizar::teste {

class ComUpdater : public anuncio::teste::ComChave {
 protected:
  void SetUp() override {
    ComChave::SetUp();
    esquecer();
    settings::save(py::Json{{"versao_chaves", {{chave.kid(), chave.publica_hex()}}}});
  }
  void TearDown() override {
    esquecer();
    ComChave::TearDown();
  }
};

}  // namespace quarnet::app::atualizar::teste
