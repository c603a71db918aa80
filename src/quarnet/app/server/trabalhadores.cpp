#include "quarnet/app/server/trabalhadores.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "platform/memory.hpp"
#include "quarnet/app/server/memoria.hpp"
#include "quarnet/factory/bank/store.hpp"

namespace quarnet::app::server::transporte {

namespace {

// When the last large body was handled (steady clock, nanoseconds; 0: never).
std::atomic<std::int64_t> g_ultimo_corpo_grande{0};

std::int64_t agora_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Memory freed is given back at once while large bodies come and for a few seconds after.
std::atomic<bool> g_devolvendo{false};

// Answers built so far (notar_resposta).
std::atomic<std::uint64_t> g_respostas{0};

// On a worker's thread: whether its task counts as a next request (seguir_aqui turns it into one).
thread_local bool t_em_seguinte = false;

}  // namespace

void notar_corpo(std::size_t bytes) {
  if (bytes < CORPO_GRANDE) return;
  g_ultimo_corpo_grande = agora_ns();
  if (!g_devolvendo.exchange(true)) platform::keep_freed_memory(false);
}

void devolver_depois_de_resposta_grande() {
  g_ultimo_corpo_grande = agora_ns();
  platform::return_free_memory();
}

void notar_resposta() { g_respostas.fetch_add(1, std::memory_order_relaxed); }

Trabalhadores::Trabalhadores(int n, const std::atomic<bool>& devolver)
    : devolver_(devolver), teto_seguintes_(teto_de_seguintes(n)) {
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { trabalhar(); });
  aparador_ = std::thread([this] { aparar(); });
}

Trabalhadores::~Trabalhadores() { desligar(); }

bool Trabalhadores::algo_a_tomar() const {
  return !fila_.empty() || (!fila_seguintes_.empty() && em_seguintes_ < teto_seguintes_);
}

void Trabalhadores::enfileirar(std::function<void()> fn, Vez vez) {
  std::lock_guard<std::mutex> g(m_);
  (vez == Vez::seguinte ? fila_seguintes_ : fila_).push_back(std::move(fn));
  if (ociosos_.empty() || !algo_a_tomar()) return;
  Ocioso* o = ociosos_.back();
  ociosos_.pop_back();
  o->acordado = true;
  o->cv.notify_one();
}

bool Trabalhadores::alguem_espera() const {
  return (!fila_.empty() && ociosos_.empty()) || !fila_seguintes_.empty();
}

bool Trabalhadores::com_espera() {
  std::lock_guard<std::mutex> g(m_);
  return alguem_espera();
}

bool Trabalhadores::seguir_aqui() {
  std::lock_guard<std::mutex> g(m_);
  if (alguem_espera()) return false;
  if (t_em_seguinte) return true;
  if (em_seguintes_ >= teto_seguintes_) return false;
  ++em_seguintes_;
  t_em_seguinte = true;
  return true;
}

void Trabalhadores::desligar() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (fim_ && threads_.empty()) return;
    fim_ = true;
    for (Ocioso* o : ociosos_) {
      o->acordado = true;
      o->cv.notify_one();
    }
    ociosos_.clear();
  }
  for (auto& t : threads_) t.join();
  threads_.clear();
  {
    std::lock_guard<std::mutex> g(m_);
    fim_aparador_ = true;
  }
  cv_aparador_.notify_all();
  if (aparador_.joinable()) aparador_.join();
  if (g_devolvendo.exchange(false)) platform::keep_freed_memory(true);
}

void Trabalhadores::soltar_bancos() {
  std::lock_guard<std::mutex> g(m_);
  for (Ocioso* o : ociosos_) {
    o->soltar = true;
    o->cv.notify_one();
  }
}

void Trabalhadores::trabalhar() {
  factory::bank::manter_conexoes_nesta_thread(true);
  Ocioso eu;
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> g(m_);
      if (std::exchange(t_em_seguinte, false)) --em_seguintes_;
      // At the end, next requests still queued are answered too, whatever their room.
      while (!algo_a_tomar() && !fim_ && !eu.soltar) {
        eu.acordado = false;
        ociosos_.push_back(&eu);
        eu.cv.wait(g, [&eu] { return eu.acordado || eu.soltar; });
        if (!eu.acordado) std::erase(ociosos_, &eu);  // woken to let go, not for a task
      }
      if (!fila_.empty()) {
        fn = std::move(fila_.front());
        fila_.pop_front();
      } else if (!fila_seguintes_.empty() && (em_seguintes_ < teto_seguintes_ || fim_)) {
        fn = std::move(fila_seguintes_.front());
        fila_seguintes_.pop_front();
        ++em_seguintes_;
        t_em_seguinte = true;
      } else {
        if (fim_) return;
        eu.soltar = false;
      }
    }
    if (!fn) {
      factory::bank::manter_conexoes_nesta_thread(false);
      factory::bank::manter_conexoes_nesta_thread(true);
      continue;
    }
    fn();
  }
}

void Trabalhadores::aparar() {
  constexpr auto kVolta = std::chrono::seconds(1);
  constexpr std::int64_t kDepois = std::int64_t{3'000'000'000};
  std::unique_lock<std::mutex> g(m_);
  memoria::FimDaRajada rajada(g_respostas.load(), memoria::conexoes_encerradas());
  bool soltos = false;  // the workers were asked to let go of their banks a turn ago
  while (!cv_aparador_.wait_for(g, kVolta, [this] { return fim_aparador_; })) {
    const bool devolver = devolver_.load();
    const bool fim = rajada.volta(g_respostas.load(), memoria::conexoes_encerradas(), devolver);
    if (fim && memoria::soltar_bancos_depois_das_rajadas(devolver)) {
      // What the connections held is trimmed a turn later, once the workers have closed them.
      g.unlock();
      soltar_bancos();
      platform::return_free_memory();
      g.lock();
      soltos = true;
    } else if (fim || soltos) {
      soltos = false;
      g.unlock();
      platform::return_free_memory();
      g.lock();
    }
    if (!g_devolvendo || agora_ns() - g_ultimo_corpo_grande.load() <= kDepois) continue;
    g.unlock();
    platform::keep_freed_memory(false);  // what was freed since the switch in the main arena too
    platform::keep_freed_memory(true);
    g_devolvendo = false;
    g.lock();
  }
}

}  // namespace quarnet::app::server::transporte
