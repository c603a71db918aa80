/*
 * Runs a task for portfolio ids one at a time on a detached worker, started when ids are accepted
 * and none is alive. Ids are marked under `lock_`, then pushed to `q_`; `laco` takes them in
 * order, calls the task and unmarks each as its iteration ends. Shutdown sets `parando_` and
 * pushes an empty item, so a waiting worker wakes and a busy one stops after its current task.
 * Where both are held, `lock_` is taken before a worker's `mu`.
 */
#include "quarnet/app/server/metricas.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <chrono>
#include <string>
#include <thread>

#include "quarnet/erros/erros.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace {

void thread_nomeada(std::function<void()> corpo) {
  std::thread t([corpo = std::move(corpo)] {
    pthread_setname_np(pthread_self(), "qn-metricas");
    corpo();
  });
  t.detach();
}

}  // namespace

FilaDeMetricas::FilaDeMetricas(Tarefa tarefa, IniciarThread iniciar_thread)
    : tarefa_(std::move(tarefa)), iniciar_thread_(iniciar_thread ? std::move(iniciar_thread) : thread_nomeada) {}

std::shared_ptr<FilaDeMetricas> FilaDeMetricas::criar(Tarefa tarefa, IniciarThread iniciar_thread) {
  return std::shared_ptr<FilaDeMetricas>(new FilaDeMetricas(std::move(tarefa), std::move(iniciar_thread)));
}

std::vector<int64_t> FilaDeMetricas::enfileirar(const py::Json& pids) {
  std::vector<int64_t> ids;
  if (pids.is_null()) return enfileirar(ids);
  if (!pids.is_array()) throw py::ValueError("portfolio ids must be a list, not " + py::repr_of_value(pids));
  for (const py::Json& v : pids) {
    const auto id = py::int_of_value(v);
    // Booleans are refused even if they convert to an integer. The whole list is checked before
    // anything is marked, so one bad value queues nothing.
    if (!id || v.is_boolean()) throw py::ValueError("not a portfolio id: " + py::repr_of_value(v));
    ids.push_back(*id);
  }
  return enfileirar(ids);
}

std::vector<int64_t> FilaDeMetricas::enfileirar(const std::vector<int64_t>& pids) {
  std::vector<int64_t> aceitos;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (parando_) return aceitos;
    for (const int64_t pid : pids)
      if (na_fila_.insert(pid).second) aceitos.push_back(pid);
  }
  if (aceitos.empty()) return aceitos;
  for (const int64_t pid : aceitos) por(pid);
  garantir_thread();
  return aceitos;
}

std::set<int64_t> FilaDeMetricas::calculando() const {
  std::lock_guard<std::mutex> g(lock_);
  return na_fila_;
}

bool FilaDeMetricas::aguardar(double timeout) const {
  const auto prazo = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout));
  while (std::chrono::steady_clock::now() < prazo) {
    if (calculando().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last look after the deadline, so a zero timeout still tests once.
  return calculando().empty();
}

void FilaDeMetricas::encerrar(double timeout) {
  std::shared_ptr<Trabalhador> t;
  {
    std::lock_guard<std::mutex> g(lock_);
    parando_ = true;
    t = thread_;
  }
  // Wakes a worker blocked in `proximo`. The wait below is made without `lock_`, which the worker
  // needs in order to end.
  por(std::nullopt);
  if (!t) return;
  std::unique_lock<std::mutex> g(t->mu);
  t->cv.wait_for(g, std::chrono::duration<double>(timeout), [&] { return t->fim; });
}

bool FilaDeMetricas::vivo(const std::shared_ptr<Trabalhador>& t) const {
  if (!t) return false;
  std::lock_guard<std::mutex> g(t->mu);
  return !t->fim;
}

void FilaDeMetricas::garantir_thread() {
  std::lock_guard<std::mutex> g(lock_);
  if (parando_) {
    // Ids accepted just before the shutdown: no worker starts again, and once none is alive
    // nothing will ever take them, so they are no longer marked (a live one unmarks them as it ends).
    if (!vivo(thread_)) na_fila_.clear();
    return;
  }
  if (vivo(thread_)) return;
  auto t = std::make_shared<Trabalhador>();
  // Called with `lock_` held, so the starter must not run the body inline: `laco` takes that lock.
  // `thread_` changes only once the start has succeeded.
  iniciar_thread_([self = shared_from_this(), t] { self->laco(t); });
  thread_ = std::move(t);
}

void FilaDeMetricas::por(std::optional<int64_t> item) {
  {
    std::lock_guard<std::mutex> g(q_lock_);
    q_.push_back(item);
  }
  q_cv_.notify_one();
}

std::optional<int64_t> FilaDeMetricas::proximo() {
  std::unique_lock<std::mutex> g(q_lock_);
  q_cv_.wait(g, [&] { return !q_.empty(); });
  auto item = q_.front();
  q_.pop_front();
  return item;
}

void FilaDeMetricas::laco(const std::shared_ptr<Trabalhador>& eu) {
  // Marks the worker ended on every way out; a worker that ends because of the shutdown also unmarks
  // the ids still queued, which no worker will take any more.
  struct Fim {
    FilaDeMetricas& fila;
    const std::shared_ptr<Trabalhador>& eu;
    ~Fim() {
      {
        // Clearing the marks and setting `fim` under one hold of `lock_` keeps `garantir_thread`
        // from seeing a half-ended worker.
        std::lock_guard<std::mutex> g(fila.lock_);
        if (fila.parando_) fila.na_fila_.clear();
        std::lock_guard<std::mutex> t(eu->mu);
        eu->fim = true;
      }
      eu->cv.notify_all();
    }
  } fim{*this, eu};
  while (true) {
    const auto item = proximo();
    if (!item) return;
    const int64_t pid = *item;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (parando_) {
        na_fila_.erase(pid);
        return;
      }
    }
    // Unmarks at the end of each iteration, also when the stack unwinds, so the id can be queued
    // again.
    struct Desmarcar {
      FilaDeMetricas& fila;
      int64_t pid;
      ~Desmarcar() {
        std::lock_guard<std::mutex> g(fila.lock_);
        fila.na_fila_.erase(pid);
      }
    } desmarcar{*this, pid};
    try {
      tarefa_(pid);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      erros::anotar_falha_de_trabalho("metricas (portfolio " + std::to_string(pid) + ")", std::current_exception());
    }
  }
}

}  // namespace quarnet::app::server
