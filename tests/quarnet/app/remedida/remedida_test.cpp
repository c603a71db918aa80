#include "quarnet/app/remedida/remedida.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/logging.hpp"
#include "quarnet/app/erro_http.hpp"
#include "quarnet/i18n/frases.hpp"

namespace rm = quarnet::app::remedida;
using quarnet::py::Json;
using namespace std::chrono_literals;

namespace {

// A measurement that blocks each strategy until the test lets it go.
class Portao {
 public:
  Json medir(int64_t sid) {
    std::unique_lock lk(mu_);
    chegou_ = sid;
    cv_.notify_all();
    cv_.wait(lk, [&] { return liberados_ > 0; });
    --liberados_;
    return {{"approved", sid % 2 == 0}, {"status", "APROVADO"}, {"linha", {{"id", sid}}}};
  }
  // Waits until strategy `sid` is under measurement.
  void esperar(int64_t sid) {
    std::unique_lock lk(mu_);
    ASSERT_TRUE(cv_.wait_for(lk, 60s, [&] { return chegou_ == sid; }));  // a guard only
  }
  void liberar(int n = 1) {
    std::lock_guard lk(mu_);
    liberados_ += n;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t chegou_ = -1;
  int liberados_ = 0;
};

void esperar_fim(const std::shared_ptr<rm::LoteDeRemedida>& l) {
  for (int i = 0; i < 6000 && !l->fim.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(l->fim.load());
}

rm::Medir pronto() {
  return [](int64_t sid) -> Json {
    return {{"approved", true}, {"status", "APROVADO"}, {"linha", {{"id", sid}}}};
  };
}

// Keeps the records of one logger.
class Guarda : public quarnet::platform::log::Handler {
 public:
  void emit(const quarnet::platform::log::Record& r) override {
    std::lock_guard g(mu);
    if (r.origem) textos.push_back(*r.origem + " " + r.message());
  }
  std::mutex mu;
  std::vector<std::string> textos;
};

}  // namespace

TEST(Remedidas, AnEmptyBatchEndsAtOnce) {
  const auto s = rm::Remedidas::criar(pronto());
  const auto l = s->iniciar({});
  esperar_fim(l);
  const auto d = l->as_dict();
  EXPECT_EQ(d["total"], 0);
  EXPECT_EQ(d["feitas"], Json::array());
  EXPECT_EQ(d["fim"], true);
  EXPECT_EQ(d["parado"], false);
  EXPECT_EQ(l->id.size(), 12u);
  EXPECT_EQ(l->id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Remedidas, RepeatedIdsAreMeasuredOnce) {
  const auto s = rm::Remedidas::criar(pronto());
  const auto l = s->iniciar({5, 3, 5});
  esperar_fim(l);
  EXPECT_EQ(l->ids, (std::vector<int64_t>{5, 3}));
  const auto d = l->as_dict();
  EXPECT_EQ(d["total"], 2);
  EXPECT_EQ(d["feitas"][0], Json::parse(R"({"sid": 5, "ok": true, "approved": true, "status": "APROVADO",
      "failed_at": null, "linha": {"id": 5}})"));
}

TEST(Remedidas, ItemsOfEveryShape) {
  const auto guarda = std::make_shared<Guarda>();
  quarnet::platform::log::get_logger("quarnet.erros").add_handler(guarda);
  struct SemMensagem : std::exception {
    const char* what() const noexcept override { return ""; }
  };
  const auto s = rm::Remedidas::criar([](int64_t sid) -> Json {
    switch (sid) {
      case 1:
        return nullptr;
      case 2:
        throw quarnet::app::ErroHttp(404, "x");
      case 3:
        throw quarnet::app::ErroHttp(409, Json{{"a", 1}});
      case 42:
        throw SemMensagem();
      case 5:
        throw quarnet::i18n::ErroDeTela("erro.sem_chave_assim");
      default:
        throw std::runtime_error("falhou");
    }
  });
  const auto l = s->iniciar({1, 2, 3, 42, 5, 6});
  esperar_fim(l);
  quarnet::platform::log::get_logger("quarnet.erros").remove_handler(guarda);
  const auto f = l->as_dict()["feitas"];
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0], Json::parse(R"({"sid": 1, "ok": true, "approved": false, "status": null, "failed_at": null,
      "linha": null})"));
  EXPECT_EQ(f[1], Json::parse(R"({"sid": 2, "ok": false, "erro": "x"})"));
  EXPECT_EQ(f[2], Json::parse(R"({"sid": 3, "ok": false, "erro": "{'a': 1}"})"));
  EXPECT_EQ(f[3]["erro"], "SemMensagem");
  EXPECT_EQ(f[4]["erro"], "Sem chave assim");  // the screen error's translated text
  EXPECT_EQ(f[5]["erro"], "falhou");
  // Logged, with their type names: the two plain failures, neither the HTTP nor the screen errors.
  std::lock_guard g(guarda->mu);
  std::vector<std::string> origens;
  for (const auto& t : guarda->textos) {
    if (t.find("robustez em lote (EA ") != std::string::npos) origens.push_back(t);
  }
  EXPECT_EQ(origens.size(), 2u);
  bool viu_42 = false;
  for (const auto& t : origens) viu_42 = viu_42 || t.rfind("robustez em lote (EA 42) SemMensagem", 0) == 0;
  EXPECT_TRUE(viu_42);
}

TEST(Remedidas, StopTakesEffectBetweenStrategies) {
  auto portao = std::make_shared<Portao>();
  const auto s = rm::Remedidas::criar([portao](int64_t sid) { return portao->medir(sid); });
  const auto l = s->iniciar({1, 2, 3});
  portao->esperar(1);
  EXPECT_EQ(l->as_dict()["atual"], 1);
  EXPECT_EQ(s->vivo(), l);
  EXPECT_THROW(s->iniciar({9}), rm::LoteOcupado);  // running
  EXPECT_TRUE(s->parar(l->id));
  try {
    s->iniciar({9});  // stopping is still running
    ADD_FAILURE();
  } catch (const rm::LoteOcupado& e) {
    EXPECT_EQ(e.lote, l);
    EXPECT_EQ(std::string(e.what()), l->id);
  }
  portao->liberar();
  esperar_fim(l);
  const auto d = l->as_dict();
  EXPECT_EQ(d["n_feitas"], 1);  // the strategy under measurement was recorded
  EXPECT_EQ(d["parado"], true);
  EXPECT_TRUE(d["atual"].is_null());
  EXPECT_EQ(s->vivo(), nullptr);
  EXPECT_EQ(s->get(l->id), l);
  EXPECT_FALSE(s->parar("nao-existe"));
  EXPECT_NE(s->iniciar({}), nullptr);  // accepted once the batch has ended
}

TEST(Remedidas, EncerrarStopsTheRunningBatchAndLaterOnes) {
  auto portao = std::make_shared<Portao>();
  const auto s = rm::Remedidas::criar([portao](int64_t sid) { return portao->medir(sid); });
  const auto l = s->iniciar({1, 2});
  portao->esperar(1);
  s->encerrar();
  portao->liberar();
  esperar_fim(l);
  EXPECT_EQ(l->as_dict()["n_feitas"], 1);
  EXPECT_EQ(l->as_dict()["parado"], true);
  const auto depois = s->iniciar({7, 8});
  esperar_fim(depois);
  EXPECT_EQ(depois->as_dict()["n_feitas"], 0);
  EXPECT_EQ(depois->as_dict()["parado"], true);
}

TEST(Remedidas, AnEndedBatchReadsAsStoppedAfterParar) {
  const auto s = rm::Remedidas::criar(pronto());
  const auto l = s->iniciar({1});
  esperar_fim(l);
  EXPECT_EQ(l->as_dict()["parado"], false);
  EXPECT_TRUE(s->parar(l->id));
  EXPECT_EQ(l->as_dict()["parado"], true);
}

TEST(Remedidas, KeepsTwoFinishedBatchesAndTheNewestRows) {
  const auto s = rm::Remedidas::criar([](int64_t sid) -> Json {
    if (sid < 0) throw quarnet::app::ErroHttp(404, "nao");
    return {{"approved", true}, {"linha", {{"id", sid}}}};
  });
  std::vector<std::shared_ptr<rm::LoteDeRemedida>> lotes;
  for (int i = 1; i <= 4; ++i) {
    lotes.push_back(s->iniciar({i, -i}));
    esperar_fim(lotes.back());
  }
  lotes.push_back(s->iniciar({}));
  EXPECT_EQ(s->test_ids_guardados(), (std::vector<std::string>{lotes[2]->id, lotes[3]->id, lotes[4]->id}));
  EXPECT_EQ(s->get(lotes[0]->id), nullptr);
  EXPECT_EQ(s->get(lotes[1]->id), nullptr);
  const auto resumido = lotes[2]->as_dict()["feitas"];
  EXPECT_EQ(resumido[0], Json::parse(R"({"sid": 3, "ok": true, "approved": true, "status": null,
      "failed_at": null, "linha": null})"));
  EXPECT_EQ(resumido[1], Json::parse(R"({"sid": -3, "ok": false, "erro": "nao", "linha": null})"));
  EXPECT_EQ(lotes[3]->as_dict()["feitas"][0]["linha"], Json({{"id", 4}}));
}

TEST(Remedidas, PollingOffsets) {
  const auto s = rm::Remedidas::criar(pronto());
  const auto l = s->iniciar({1, 2, 3});
  esperar_fim(l);
  struct Case {
    std::optional<int64_t> desde;
    int64_t usado;
    std::size_t itens;
  };
  const Case cases[] = {{std::nullopt, 0, 3}, {-3, 0, 3}, {2, 2, 1}, {3, 3, 0}, {10, 10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usado);
    const auto d = l->as_dict(c.desde);
    EXPECT_EQ(d["desde"], c.usado);
    EXPECT_EQ(d["feitas"].size(), c.itens);
    EXPECT_EQ(d["n_feitas"], 3);
  }
  const auto d = l->as_dict(2);
  std::vector<std::string> chaves;
  for (const auto& [k, v] : d.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"id", "total", "n_feitas", "atual", "fim", "parado", "erro",
                                              "desde", "feitas"}));
  EXPECT_EQ(d["feitas"][0]["sid"], 3);
}

TEST(Remedidas, TheBatchAsTheResultsScreenReadsItByteForByte) {
  rm::LoteDeRemedida l("0a1b2c3d4e5f", {5, 3, 9});
  l.anotar({{"sid", 5}, {"ok", false}, {"erro", "x"}});
  l.anotar({{"sid", 3}, {"ok", true}, {"approved", true}, {"status", "APROVADO"}, {"failed_at", nullptr},
            {"linha", {{"id", 3}}}});
  l.definir_atual(9);
  l.parar.store(true);
  EXPECT_EQ(quarnet::py::dumps(l.as_dict(1)),
            R"({"id": "0a1b2c3d4e5f", "total": 3, "n_feitas": 2, "atual": 9, "fim": false, "parado": false, )"
            R"("erro": "", "desde": 1, "feitas": [{"sid": 3, "ok": true, "approved": true, )"
            R"("status": "APROVADO", "failed_at": null, "linha": {"id": 3}}]})");
  l.definir_atual(std::nullopt);
  l.fim.store(true);
  EXPECT_EQ(quarnet::py::dumps(l.as_dict(-2)),
            R"({"id": "0a1b2c3d4e5f", "total": 3, "n_feitas": 2, "atual": null, "fim": true, "parado": true, )"
            R"("erro": "", "desde": 0, "feitas": [{"sid": 5, "ok": false, "erro": "x"}, {"sid": 3, "ok": true, )"
            R"("approved": true, "status": "APROVADO", "failed_at": null, "linha": {"id": 3}}]})");
}

TEST(Remedidas, TwoSimultaneousStartsOneWins) {
  auto portao = std::make_shared<Portao>();
  const auto s = rm::Remedidas::criar([portao](int64_t sid) { return portao->medir(sid); });
  std::atomic<int> ok{0}, ocupado{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      try {
        s->iniciar({100 + i});
        ++ok;
      } catch (const rm::LoteOcupado&) {
        ++ocupado;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(ocupado.load(), 7);
  const auto l = s->vivo();
  ASSERT_NE(l, nullptr);
  portao->liberar();
  esperar_fim(l);
}

TEST(Remedidas, AWorkerThatCannotStartEndsItsBatch) {
  bool falhar = true;
  const auto s = rm::Remedidas::criar(pronto(), [&](std::function<void()> corpo) {
    if (falhar) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(corpo)).detach();
  });
  EXPECT_THROW(s->iniciar({1}), std::system_error);
  ASSERT_EQ(s->test_ids_guardados().size(), 1u);
  const auto falhou = s->get(s->test_ids_guardados()[0]);
  EXPECT_TRUE(falhou->fim.load());
  EXPECT_TRUE(falhou->as_dict()["atual"].is_null());
  EXPECT_EQ(s->vivo(), nullptr);
  falhar = false;
  const auto l = s->iniciar({1});  // not refused with LoteOcupado
  esperar_fim(l);
  EXPECT_EQ(l->as_dict()["n_feitas"], 1);
}

TEST(Remedidas, AWorkerOutlivingTheServiceTouchesNothingFreed) {
  auto portao = std::make_shared<Portao>();
  std::shared_ptr<rm::LoteDeRemedida> l;
  {
    const auto s = rm::Remedidas::criar([portao](int64_t sid) { return portao->medir(sid); });
    l = s->iniciar({1, 2});
    portao->esperar(1);
    s->encerrar();
  }
  portao->liberar();
  esperar_fim(l);
  EXPECT_EQ(l->as_dict()["n_feitas"], 1);
}
