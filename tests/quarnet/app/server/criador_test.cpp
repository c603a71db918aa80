// Whether a running portfolio-creator job holds a bank.
#include "quarnet/app/server/criador.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quarnet/app/app_fixture.hpp"

namespace quarnet::app::server {
namespace {

class CriadorSegurando : public app::teste::ComPasta {};

TEST_F(CriadorSegurando, OnlyALiveCreatorHoldsItsDestination) {
  jobs::JobRunner runner((dir / "databank.sqlite").string());
  EXPECT_FALSE(criador_segurando(runner, 5)) << "no jobs";
  int n = 0;
  const auto arquivar = [&](bool criador, int64_t destino, const char* status) {
    auto job = std::make_shared<jobs::Job>("j" + std::to_string(++n), 1);
    job->criador = criador;
    job->dest_collection_id = destino;
    job->status = status;
    runner.adopt(job, [] {});
  };
  arquivar(true, 7, "pronto");     // a finished creator wrote bank 7
  arquivar(true, 8, "erro");       // a failed one bank 8
  arquivar(false, 9, "rodando");   // a mining job names no bank it holds
  arquivar(true, 0, "rodando");    // a creator before it has made its bank
  arquivar(true, 5, "rodando");
  struct Caso {
    int64_t cid;
    bool segura;
  };
  for (const Caso c : {Caso{5, true}, Caso{7, false}, Caso{8, false}, Caso{9, false}, Caso{0, false}, Caso{6, false}}) {
    SCOPED_TRACE(c.cid);
    EXPECT_EQ(criador_segurando(runner, c.cid), c.segura);
  }
}

}  // namespace
}  // namespace quarnet::app::server
