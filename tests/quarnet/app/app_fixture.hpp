#pragma once
// A temporary data folder: QUARNET_SETTINGS points into it for the duration of a test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/system.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::teste {

class ComPasta : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = (dir / "settings.json").string();
    ::setenv("QUARNET_SETTINGS", settings_.c_str(), 1);
    i18n::_esquecer();
    erros::_esquecer();
  }
  void TearDown() override {
    erros::_esquecer();
    ::unsetenv("QUARNET_SETTINGS");
    i18n::_esquecer();
    i18n::definir_formato("auto");
  }
  std::string ler(const std::string& nome) { return quarnet::testing::read_text(dir / nome); }
  void escrever(const std::string& nome, const std::string& texto) {
    quarnet::testing::write_text(dir / nome, texto);
  }

  quarnet::testing::TempDir dir;
  std::string settings_;
};

}  // namespace quarnet::app::teste
