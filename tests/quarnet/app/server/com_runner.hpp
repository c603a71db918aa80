#pragma once
// A temporary bank file (QUARNET_DB points at it) and a job runner of the test's own kind, handed to
// the server through its options; the language is Portuguese.
#include <stdlib.h>

#include <memory>
#include <string>

#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace quarnet::app::server::teste {

template <class Runner>
class ComRunner : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    ::setenv("QUARNET_DB", banco_.c_str(), 1);
    i18n::definir_idioma("pt");
    runner_ = std::make_shared<Runner>(banco_, quarnet::platform::system_clock());
  }
  void TearDown() override {
    runner_->shutdown();
    ::unsetenv("QUARNET_DB");
    ComPasta::TearDown();
  }
  Opcoes opcoes() {
    Opcoes o;
    o.database = banco_;
    o.jobs = runner_;
    return o;
  }
  std::string banco_;
  std::shared_ptr<Runner> runner_;
};

}  // namespace quarnet::app::server::teste
