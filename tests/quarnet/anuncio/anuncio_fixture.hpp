#pragma once
// A temporary data folder with a test key pair trusted by the settings, and a signed envelope maker.
#include <gtest/gtest.h>

#include <string>

#include "../app/app_fixture.hpp"
#include "quarnet/anuncio/envelope.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/settings/settings.hpp"
#include "support/servico_de_versao.hpp"

namespace quarnet::anuncio::teste {

using py::Json;
using quarnet::testing::payload_valido;

class ComChave : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    chaves = Chaves{{chave.kid(), chave.publica()}};
  }
  // The envelope of a payload object written as compact JSON text.
  Json envelope(const nlohmann::ordered_json& payload) const { return Json::parse(chave.envelope(payload.dump()).dump()); }
  Json envelope_texto(const std::string& payload) const { return Json::parse(chave.envelope(payload).dump()); }

  quarnet::testing::ChaveDeTeste chave;
  Chaves chaves;
};

}  // namespace quarnet::anuncio::teste
