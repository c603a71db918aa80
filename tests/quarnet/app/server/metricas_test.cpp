// The portfolio metrics queue: de-duplication, one computation at a time in acceptance order, its
// shutdown, and offers racing the shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/app/server/metricas.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::server {
namespace {

using py::Json;
using Ids = std::vector<int64_t>;

// A task that records the ids it runs and, while closed, holds each computation at its start.
class Portao {
 public:
  void fechar() {
    std::lock_guard<std::mutex> g(mu_);
    aberto_ = false;
  }
  void abrir() {
    {
      std::lock_guard<std::mutex> g(mu_);
      aberto_ = true;
    }
    cv_.notify_all();
  }
  void operator()(int64_t pid) {
    std::unique_lock<std::mutex> g(mu_);
    feitos_.push_back(pid);
    em_curso_ = pid;
    cv_.notify_all();
    cv_.wait(g, [&] { return aberto_; });
    em_curso_ = -1;
  }
  // Waits until `pid` is being computed.
  bool esperar_em_curso(int64_t pid) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::seconds(60), [&] { return em_curso_ == pid; });  // a guard only
  }
  Ids feitos() {
    std::lock_guard<std::mutex> g(mu_);
    return feitos_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool aberto_ = true;
  int64_t em_curso_ = -1;
  Ids feitos_;
};

struct ComPortao {
  Portao portao;
  std::atomic<int> threads{0};
  std::shared_ptr<FilaDeMetricas> fila = FilaDeMetricas::criar([this](int64_t pid) { portao(pid); },
                                                               [this](std::function<void()> corpo) {
                                                                 ++threads;
                                                                 std::thread(std::move(corpo)).detach();
                                                               });
  ~ComPortao() {
    portao.abrir();
    fila->encerrar();
  }
};

TEST(FilaDeMetricas, AnEmptyOfferStartsNothing) {
  ComPortao q;
  EXPECT_EQ(q.fila->enfileirar(Ids{}), Ids{});
  EXPECT_EQ(q.fila->enfileirar(Json(nullptr)), Ids{});
  EXPECT_EQ(q.fila->enfileirar(Json::array()), Ids{});
  EXPECT_EQ(q.threads.load(), 0);
  EXPECT_TRUE(q.fila->calculando().empty());
}

TEST(FilaDeMetricas, RepeatsAreAcceptedOnceWhileQueuedOrComputing) {
  ComPortao q;
  q.portao.fechar();
  EXPECT_EQ(q.fila->enfileirar(Json::array({1})), Ids{1});
  ASSERT_TRUE(q.portao.esperar_em_curso(1));
  struct Caso {
    const char* nome;
    Json oferta;
    Ids aceitos;
  };
  const Caso casos[] = {
      {"a repeat within one offer keeps its first place", Json::array({5, 5, 7}), {5, 7}},
      {"only the new id of a waiting pair", Json::array({7, 8}), {8}},
      {"a text holding an id is that id", Json::array({"5", " 9 "}), {9}},
      {"the id being computed", Json::array({1}), {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(q.fila->enfileirar(c.oferta), c.aceitos);
  }
  // Marked from acceptance to the end of its computation, including while it runs.
  EXPECT_EQ(q.fila->calculando(), (std::set<int64_t>{1, 5, 7, 8, 9}));
  q.portao.abrir();
  ASSERT_TRUE(q.fila->aguardar(60));
  EXPECT_EQ(q.portao.feitos(), (Ids{1, 5, 7, 8, 9})) << "one at a time, in acceptance order, each once";
  EXPECT_EQ(q.fila->enfileirar(Ids{1}), Ids{1}) << "accepted again once its computation is over";
  ASSERT_TRUE(q.fila->aguardar(60));
  EXPECT_EQ(q.threads.load(), 1) << "the worker stays alive between offers";
}

TEST(FilaDeMetricas, AnOfferThatIsNoListOfIdsIsRefused) {
  ComPortao q;
  for (const Json& oferta : {Json::array({"abc"}), Json::array({true}), Json::array({Json::array()}), Json(5)}) {
    SCOPED_TRACE(oferta.dump());
    EXPECT_THROW(q.fila->enfileirar(oferta), py::ValueError);
  }
  EXPECT_TRUE(q.fila->calculando().empty());
}

TEST(FilaDeMetricas, AFailingTaskIsLoggedAndTheWorkerGoesOn) {
  std::vector<int64_t> feitos;
  std::mutex mu;
  auto fila = FilaDeMetricas::criar([&](int64_t pid) {
    {
      std::lock_guard<std::mutex> g(mu);
      feitos.push_back(pid);
    }
    if (pid == 1) throw std::runtime_error("falhou");
  });
  EXPECT_EQ(fila->enfileirar(Ids{1, 2}), (Ids{1, 2}));
  ASSERT_TRUE(fila->aguardar(60));
  fila->encerrar();
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(feitos, (Ids{1, 2}));
}

TEST(FilaDeMetricas, WaitingAndStopping) {
  {
    SCOPED_TRACE("a queue that never started a worker");
    ComPortao q;
    // At once: not after the minute each of them may wait.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(q.fila->aguardar(60));
    EXPECT_TRUE(q.fila->aguardar(0));
    q.fila->encerrar(60);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(q.fila->enfileirar(Ids{9}), Ids{});
    EXPECT_TRUE(q.fila->calculando().empty());
    EXPECT_EQ(q.threads.load(), 0);
  }
  {
    SCOPED_TRACE("a busy queue");
    ComPortao q;
    q.portao.fechar();
    q.fila->enfileirar(Ids{1, 2, 3});
    ASSERT_TRUE(q.portao.esperar_em_curso(1));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.fila->aguardar(0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // not held by the computation
    // The stop waits its time-out for the computation that runs, then returns.
    q.fila->encerrar(0.05);
    EXPECT_EQ(q.fila->enfileirar(Ids{9}), Ids{});
    EXPECT_EQ(q.fila->calculando().count(9), 0u);
    // The running computation finishes; the ids behind it are dropped, not computed.
    q.portao.abrir();
    EXPECT_TRUE(q.fila->aguardar(60));
    EXPECT_EQ(q.portao.feitos(), Ids{1});
  }
}

// Offers racing the shutdown: whatever the interleaving, once the worker has ended no id stays
// marked, and nothing is accepted after the stop.
TEST(FilaDeMetricas, OffersRacingTheStopLeaveNothingMarked) {
  for (int volta = 0; volta < 40; ++volta) {
    SCOPED_TRACE(volta);
    std::atomic<int> feitos{0};
    auto fila = FilaDeMetricas::criar([&](int64_t) { ++feitos; });
    std::atomic<bool> ir{false};
    std::vector<std::thread> ofertas;
    for (int t = 0; t < 3; ++t)
      ofertas.emplace_back([&, t] {
        while (!ir) std::this_thread::yield();
        for (int64_t i = 0; i < 50; ++i) fila->enfileirar(Ids{t * 1000 + i});
      });
    ir = true;
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (volta % 5)));
    fila->encerrar();
    for (auto& t : ofertas) t.join();
    EXPECT_TRUE(fila->aguardar(60)) << fila->calculando().size() << " ids left marked";
    EXPECT_EQ(fila->enfileirar(Ids{99999}), Ids{});
  }
}

}  // namespace
}  // namespace quarnet::app::server
