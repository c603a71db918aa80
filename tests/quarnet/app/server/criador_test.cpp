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
  jobs::JobRunner runner((dir / "databank.sqlite").string(), quarnet::platform::system_clock());
  EXPECT_FALSE(criador_segurando(runner, 5)) << "no jobs";
  int n = 0;
  const auto arquivar = [&](bool criador, int64_t destino, jobs::JobStatus status) {
    auto job = std::make_shared<jobs::Job>("j" + std::to_string(++n), 1, quarnet::platform::system_clock());
    job->criador = criador;
    job->dest_collection_id = destino;
    job->status = status;
    runner.adopt(job, [] {});
  };
  arquivar(true, 7, jobs::JobStatus::Pronto);     // a finished creator wrote bank 7
  arquivar(true, 8, jobs::JobStatus::Erro);     // a failed one bank 8
  arquivar(false, 9, jobs::JobStatus::Minerando);   // a mining job names no bank it holds
  arquivar(true, 0, jobs::JobStatus::Minerando);    // a creator before it has made its bank
  arquivar(true, 5, jobs::JobStatus::Minerando);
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
