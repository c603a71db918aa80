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

// Answers built so far, and the bytes of their bodies (notar_resposta).
std::atomic<std::uint64_t> g_respostas{0};
std::atomic<std::uint64_t> g_bytes_respondidos{0};

// Routes told apart; every other one shares the last entry.
constexpr std::size_t MAX_ROTAS = 512;
// The longest route key kept (a longer path shares its first part's).
constexpr std::size_t MAX_CHAVE = 96;
// How much of a route's estimate its latest request makes.
constexpr double PESO_DO_ULTIMO = 0.3;
// How far past the rotation's clock a connection's share may run: a screen that once took a long
// answer goes behind the others for about a second's turn, not for the whole answer's time.
constexpr double MAX_ADIANTO_S = 1.0;

double segundos_entre(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

void notar_corpo(std::size_t bytes) {
  if (bytes < CORPO_GRANDE) return;
  g_ultimo_corpo_grande = agora_ns();
  if (!g_devolvendo.exchange(true)) platform::keep_freed_memory(false);
}

void devolver_depois_de_resposta_grande() {
  g_ultimo_corpo_grande = agora_ns();
  g_bytes_respondidos.fetch_add(CORPO_GRANDE, std::memory_order_relaxed);
  platform::return_free_memory();
}

void notar_resposta(std::size_t bytes) {
  g_respostas.fetch_add(1, std::memory_order_relaxed);
  g_bytes_respondidos.fetch_add(bytes, std::memory_order_relaxed);
}

std::string chave_da_rota(std::string_view metodo, std::string_view caminho) {
  std::string k(metodo);
  k += ' ';
  std::size_t i = 0;
  while (i < caminho.size() && k.size() < MAX_CHAVE) {
    std::size_t j = caminho.find('/', i + 1);
    if (j == std::string_view::npos) j = caminho.size();
    const std::string_view parte = caminho.substr(i, j - i);
    const bool id = std::any_of(parte.begin(), parte.end(), [](char c) { return c >= '0' && c <= '9'; });
    k += id ? std::string_view("/#") : parte;
    i = j;
  }
  if (k.size() > MAX_CHAVE) k.resize(MAX_CHAVE);
  return k;
}

// The worker's request in hand (the pool's accounting of it).
thread_local void* t_em_curso = nullptr;

Trabalhadores::Trabalhadores(int n, const std::atomic<bool>& devolver)
    : devolver_(devolver), n_(std::max(1, n)), teto_por_rota_(teto_por_rota(n)) {
  rotas_.resize(1);  // every route past the table's size, and the tasks of no route
  try {
    threads_.reserve(static_cast<std::size_t>(n_));
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { trabalhar(); });
    aparador_ = std::thread([this] { aparar(); });
  } catch (...) {
    // A thread the system would not give (short of memory or of threads): those started end and
    // the failure is the caller's, instead of ending the process with threads left running.
    desligar();
    throw;
  }
}

Trabalhadores::~Trabalhadores() { desligar(); }

void Trabalhadores::avancar() {
  // Each request waiting or answered takes its share of the workers: the clock runs at that share
  // (a worker's whole time while fewer requests than workers are in hand).
  const auto agora = std::chrono::steady_clock::now();
  const double em_mao = static_cast<double>(fila_.size()) + em_curso_;
  relogio_ += segundos_entre(visto_, agora) * std::min(1.0, n_ / std::max(1.0, em_mao));
  visto_ = agora;
}

int Trabalhadores::rota_de(std::string_view metodo, std::string_view caminho) {
  if (metodo.empty() && caminho.empty()) return 0;
  const std::string k = chave_da_rota(metodo, caminho);
  if (const auto it = indice_rotas_.find(k); it != indice_rotas_.end()) return it->second;
  if (rotas_.size() >= MAX_ROTAS) return 0;
  rotas_.emplace_back();
  return indice_rotas_[k] = static_cast<int>(rotas_.size() - 1);
}

Trabalhadores::Fila::iterator Trabalhadores::proxima() {
  auto it = fila_.begin();
  if (fim_) return it;  // at the end, every task queued is run, whatever its route's room
  while (it != fila_.end() && rotas_[static_cast<std::size_t>(it->second.rota)].em_curso >= teto_por_rota_)
    ++it;
  return it;
}

void Trabalhadores::abrir(EmCurso& e, std::shared_ptr<Turno> turno, int rota, double inicio) {
  e.turno = std::move(turno);
  e.rota = rota;
  e.inicio = inicio;
  e.desde = std::chrono::steady_clock::now();
  e.aberto = true;
  ++em_curso_;
  ++rotas_[static_cast<std::size_t>(rota)].em_curso;
}

void Trabalhadores::fechar(EmCurso& e) {
  if (!e.aberto) return;
  avancar();
  e.aberto = false;
  --em_curso_;
  Rota& r = rotas_[static_cast<std::size_t>(e.rota)];
  --r.em_curso;
  const double custo = segundos_entre(e.desde, std::chrono::steady_clock::now());
  r.estimativa = r.estimativa < 0 ? custo : r.estimativa + PESO_DO_ULTIMO * (custo - r.estimativa);
  if (e.turno) *e.turno = Turno{std::min(e.inicio + custo, relogio_ + MAX_ADIANTO_S), custo, e.rota};
  e.turno.reset();
}

void Trabalhadores::enfileirar(std::function<void()> fn, std::shared_ptr<Turno> turno,
                               std::string_view metodo, std::string_view caminho) {
  std::lock_guard<std::mutex> g(m_);
  avancar();
  const int rota = rota_de(metodo, caminho);
  const double inicio = std::max(relogio_, turno ? turno->fim : relogio_);
  // What the request is expected to take: the connection's own last request on this route, else
  // what the route's recent requests took.
  double esperado = rotas_[static_cast<std::size_t>(rota)].estimativa;
  if (turno && turno->rota == rota && turno->custo >= 0) esperado = turno->custo;
  fila_.emplace(std::pair{inicio + std::max(0.0, esperado), chegadas_++},
                Tarefa{std::move(fn), std::move(turno), rota, inicio});
  if (ociosos_.empty() || !algo_a_tomar()) return;
  Ocioso* o = ociosos_.back();
  ociosos_.pop_back();
  o->acordado = true;
  o->cv.notify_one();
}

bool Trabalhadores::com_espera() {
  std::lock_guard<std::mutex> g(m_);
  return !fila_.empty();
}

bool Trabalhadores::seguir_aqui(const std::shared_ptr<Turno>& turno, std::string_view metodo,
                                std::string_view caminho) {
  std::lock_guard<std::mutex> g(m_);
  auto* e = static_cast<EmCurso*>(t_em_curso);
  if (e) fechar(*e);
  if (!e || !fila_.empty()) return false;
  const int rota = rota_de(metodo, caminho);
  if (rotas_[static_cast<std::size_t>(rota)].em_curso >= teto_por_rota_) return false;
  abrir(*e, turno, rota, std::max(relogio_, turno ? turno->fim : relogio_));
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
  EmCurso em_curso;
  t_em_curso = &em_curso;
  bool serviu = false;  // a task ran here since the worker last let go (its heap holds what it freed)
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> g(m_);
      fechar(em_curso);
      while (!algo_a_tomar() && !fim_ && !eu.soltar) {
        eu.acordado = false;
        ociosos_.push_back(&eu);
        eu.cv.wait(g, [&eu] { return eu.acordado || eu.soltar; });
        if (!eu.acordado) std::erase(ociosos_, &eu);  // woken to let go, not for a task
      }
      if (const auto it = proxima(); it != fila_.end()) {
        avancar();
        Tarefa t = std::move(it->second);
        fila_.erase(it);
        fn = std::move(t.fn);
        abrir(em_curso, std::move(t.turno), t.rota, t.inicio);
      } else {
        if (fim_) return;
        eu.soltar = false;
      }
    }
    if (!fn) {
      factory::bank::manter_conexoes_nesta_thread(false);
      factory::bank::manter_conexoes_nesta_thread(true);
      if (std::exchange(serviu, false)) platform::return_this_threads_free_memory();
      continue;
    }
    serviu = true;
    fn();
  }
}

void Trabalhadores::aparar() {
  constexpr auto kVolta = std::chrono::seconds(1);
  constexpr std::int64_t kDepois = std::int64_t{3'000'000'000};
  std::unique_lock<std::mutex> g(m_);
  memoria::FimDaRajada rajada(g_respostas.load(), memoria::conexoes_encerradas(), g_bytes_respondidos.load());
  bool soltos = false;  // the workers were asked to let go of their banks a turn ago
  while (!cv_aparador_.wait_for(g, kVolta, [this] { return fim_aparador_; })) {
    const bool devolver = devolver_.load();
    const bool fim = rajada.volta(g_respostas.load(), memoria::conexoes_encerradas(), devolver,
                                  g_bytes_respondidos.load());
    if (fim && memoria::soltar_bancos_depois_das_rajadas(devolver)) {
      // What the connections held is trimmed a turn later, once the workers have closed them. Freed
      // memory is given back meanwhile, so that each worker trims its own heap as it lets go.
      g.unlock();
      notar_corpo(CORPO_GRANDE);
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
