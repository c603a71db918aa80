#include "quarnet/app/server/respostas_retidas.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "quarnet/app/server/trabalhadores.hpp"

namespace quarnet::app::server::transporte {

namespace {

using Relogio = std::chrono::steady_clock;

// How often an answer waiting for room looks again: room given back wakes no one (a wake of every
// waiter at each piece written would cost more than the wait), and a connection's end wakes all.
constexpr auto OLHAR_DE_NOVO = std::chrono::milliseconds(50);
// How often, over the whole process, the connections holding bytes are looked through for those
// that may give way, while none is found.
constexpr auto PROCURAR_DE_NOVO = std::chrono::milliseconds(200);

struct Cliente {
  std::size_t bytes = 0;
  int fazendo = 0;    // answers in the making
  int esperando = 0;  // answers of it waiting for room in its share
};

// The budget's state, over every connection of the process.
struct Conta {
  std::mutex m;
  std::condition_variable cv;
  int acordar = 0;         // waits to wake when a connection ends
  int esperando_todo = 0;  // answers waiting for room in the whole budget
  std::size_t total = 0;
  Relogio::time_point procurou{};  // the last look for connections that may give way, which found none
  std::map<std::string, Cliente> clientes;
  std::set<Retida*> com_bytes;  // the connections holding something: those that may give way
};

Conta& conta() {
  static Conta c;
  return c;
}

}  // namespace

// A local program holds at most half of the budget, a device an eighth; of the answers in the making
// at once, a local program half of what one route may hold of the workers, a device a quarter (a
// device's screens load a few lists at once, on connections of their own).
Retida::Parte Retida::parte_do_cliente(std::size_t teto, bool aparelho) {
  const int rota = Trabalhadores::teto_por_rota(TRABALHADORES);
  if (aparelho) return {teto / 8, std::max(1, rota / 4)};
  return {teto / 2, std::max(1, rota / 2)};
}

Retida::Retida(const Prazos& prazos, bool aparelho)
    : teto_(prazos.teto_das_respostas),
      parte_(parte_do_cliente(prazos.teto_das_respostas, aparelho)),
      espera_(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(prazos.espera_por_lugar_s))) {}

Retida::~Retida() {
  if (retido_.load() == 0) return;  // nothing counted: no lock to take
  Conta& c = conta();
  std::lock_guard<std::mutex> g(c.m);
  mudar(0, 0);
}

// Before the connection counts anything, no other thread looks at it: no lock to take.
void Retida::definir(std::function<std::string()> quem, std::function<void()> ceder,
                     std::function<bool()> pedem_trabalhador) {
  quem_ = std::move(quem);
  ceder_ = std::move(ceder);
  pedem_trabalhador_ = std::move(pedem_trabalhador);
}

// With the lock held: the connection now holds `fila` and `fazendo`; the totals follow.
void Retida::mudar(std::size_t fila, std::size_t fazendo) {
  Conta& c = conta();
  const std::size_t antes = fila_ + fazendo_, depois = fila + fazendo;
  if (fila_ == 0 && fila > 0)
    desde_.store(Relogio::now().time_since_epoch().count(), std::memory_order_relaxed);
  const bool comeca = fazendo_ == 0 && fazendo > 0, acaba = fazendo_ > 0 && fazendo == 0;
  fila_ = fila;
  fazendo_ = fazendo;
  fila_agora_.store(fila);
  retido_.store(depois);
  c.total = c.total - antes + depois;
  if (com_cliente_) {
    auto it = c.clientes.find(cliente_);
    if (it == c.clientes.end()) it = c.clientes.emplace(cliente_, Cliente{}).first;
    it->second.bytes = it->second.bytes - antes + depois;
    it->second.fazendo += comeca ? 1 : acaba ? -1 : 0;
    if (it->second.bytes == 0 && it->second.fazendo == 0 && it->second.esperando == 0) c.clientes.erase(it);
  }
  if (depois > 0)
    c.com_bytes.insert(this);
  else
    c.com_bytes.erase(this);
}

// Only the connection itself sets its queue (its strand, or its worker while the strand waits):
// an unchanged one needs no lock.
void Retida::fila(std::size_t n) {
  if (n == fila_agora_.load()) return;
  std::lock_guard<std::mutex> g(conta().m);
  if (n != fila_) mudar(n, fazendo_);
}

void Retida::escreveu() noexcept {
  desde_.store(Relogio::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool Retida::parou(Relogio::time_point agora) const {
  const Relogio::time_point desde{Relogio::duration(desde_.load(std::memory_order_relaxed))};
  return fila_ > 0 && agora - desde >= PARADA_PARA_CEDER;
}

bool Retida::pode_ceder(Relogio::time_point agora) const {
  return !fechada_ && !cedendo_ && ceder_ && parou(agora);
}

Retida::Falta Retida::falta(std::size_t n, bool fazer, bool paciente) const {
  const Conta& c = conta();
  if (fazer && fila_ >= TETO_DA_VAZAO) return Falta::da_fila;
  if (com_cliente_) {
    const auto it = c.clientes.find(cliente_);
    const Cliente dele = it == c.clientes.end() ? Cliente{} : it->second;
    if (fazer && fazendo_ == 0 && dele.fazendo >= parte_.fazendo) return Falta::do_cliente;
    // A part of the one answer its client holds goes even past the client's share: a share
    // smaller than one part must not hold the answer for ever (the whole budget still bounds it).
    const bool sozinha = fazer && dele.bytes == fila_ + fazendo_;
    if (dele.bytes - (fazer ? 0 : fila_) + n > parte_.bytes && !sozinha) return Falta::do_cliente;
    // Room that is given back goes to those waiting for it before any part taken without waiting.
    if (!paciente && dele.esperando > 0) return Falta::do_cliente;
  }
  if (c.total - (fazer ? 0 : fila_) + n > teto_) return Falta::do_todo;
  if (!paciente && c.esperando_todo > 0) return Falta::do_todo;
  return Falta::nada;
}

std::vector<std::function<void()>> Retida::quem_cede(Falta f, std::size_t n, bool fazer) {
  Conta& c = conta();
  const auto agora = Relogio::now();
  const bool do_cliente = f == Falta::do_cliente;
  const auto dele = [&](const Retida* r) { return r->com_cliente_ && r->cliente_ == cliente_; };
  // What must be freed, less what those already giving way will free.
  std::size_t deve = 0;
  int vagas = 0;  // answers in the making that must end
  if (do_cliente) {
    const auto it = c.clientes.find(cliente_);
    const Cliente cl = it == c.clientes.end() ? Cliente{} : it->second;
    if (cl.bytes + n > parte_.bytes) deve = cl.bytes + n - parte_.bytes;
    if (fazer && fazendo_ == 0 && cl.fazendo >= parte_.fazendo) vagas = cl.fazendo - parte_.fazendo + 1;
  } else if (c.total + n > teto_) {
    deve = c.total + n - teto_;
  }
  std::vector<Retida*> podem;
  for (Retida* r : c.com_bytes) {
    if (do_cliente && !dele(r)) continue;
    if (r->cedendo_) {
      const std::size_t b = r->fila_ + r->fazendo_;
      deve -= std::min(deve, b);
      vagas -= r->fazendo_ > 0;
      continue;
    }
    if (r != this && r->pode_ceder(agora)) podem.push_back(r);
  }
  // The client holding the most first, then the one that stopped the longest ago.
  const auto peso = [&](const Retida* r) {
    if (!r->com_cliente_) return std::size_t{0};
    const auto it = c.clientes.find(r->cliente_);
    return it == c.clientes.end() ? std::size_t{0} : it->second.bytes;
  };
  std::sort(podem.begin(), podem.end(), [&](const Retida* a, const Retida* b) {
    return std::make_tuple(peso(b), a->desde_.load()) < std::make_tuple(peso(a), b->desde_.load());
  });
  std::vector<std::function<void()>> cedem;
  for (Retida* r : podem) {
    if (deve == 0 && vagas <= 0) break;
    if (deve == 0 && r->fazendo_ == 0) continue;  // only a slot is wanted
    r->cedendo_ = true;
    deve -= std::min(deve, r->fila_ + r->fazendo_);
    vagas -= r->fazendo_ > 0;
    cedem.push_back(r->ceder_);
  }
  return cedem;
}

MemoriaDaResposta::Tomada Retida::esperar(std::size_t n, bool fazer, Relogio::duration espera) {
  Conta& c = conta();
  // A closer to call once the lock is let go (this connection giving way).
  std::function<void()> ceder_depois;
  struct Depois {
    std::function<void()>& f;
    ~Depois() {
      if (f) f();
    }
  } depois{ceder_depois};
  std::unique_lock<std::mutex> g(c.m);
  if (!com_cliente_ && quem_ && !fechada_) {
    // The client's key may take a look at the system's tables: asked without the lock.
    const auto quem = quem_;
    g.unlock();
    std::string chave = quem();
    g.lock();
    if (!com_cliente_) {
      const std::size_t fila = fila_, fazendo = fazendo_;
      mudar(0, 0);
      cliente_ = std::move(chave);
      com_cliente_ = true;
      mudar(fila, fazendo);
    }
  }
  const auto ate = Relogio::now() + espera;
  const bool paciente = espera > Relogio::duration::zero();
  // While it waits for room, the answer counts among those waiting (of its client, or for the whole
  // budget), whom no part taken without waiting passes. Counted out again whichever way it leaves
  // (the lock held).
  Falta esperou = Falta::nada;
  const auto esperar_por = [&](Falta f) {
    const auto contar = [&](Falta q, int d) {
      if (q == Falta::do_todo) c.esperando_todo += d;
      if (q == Falta::do_cliente && com_cliente_) c.clientes[cliente_].esperando += d;
    };
    contar(esperou, -1);
    contar(f, +1);
    esperou = f;
  };
  struct Sair {
    const std::function<void()>& f;
    ~Sair() { f(); }
  };
  const std::function<void()> sair_da_espera = [&] {
    esperar_por(Falta::nada);
    if (!com_cliente_) return;
    const auto it = c.clientes.find(cliente_);
    if (it != c.clientes.end() && it->second.bytes == 0 && it->second.fazendo == 0 &&
        it->second.esperando == 0)
      c.clientes.erase(it);
  };
  const Sair sair{sair_da_espera};
  for (;;) {
    if (fechada_ || cedendo_) return Tomada::cliente_saiu;
    // A part for a client that stopped reading takes no room another answer waits for, makes no
    // connection give way and is not counted among those waiting: what those that give way free
    // goes to answers whose clients read. Once its client takes bytes again it waits as any other.
    const bool parada = fazer && paciente && parou(Relogio::now());
    const Falta f = falta(n, fazer, paciente && !parada);
    if (f == Falta::nada) {
      if (fazer)
        mudar(fila_, fazendo_ + n);
      else
        mudar(n, fazendo_);
      return Tomada::sim;
    }
    if (f == Falta::da_fila && pedem_trabalhador_ && parou(Relogio::now()) && pedem_trabalhador_()) {
      // Its own client stopped reading while others wait for the worker this maker holds.
      cedendo_ = true;
      ceder_depois = ceder_;
      return Tomada::cliente_saiu;
    }
    // Only an answer that may wait looks for those who stopped reading, and at most once every
    // PROCURAR_DE_NOVO over the whole process: a part taken without waiting is not worth the look,
    // and the look walks every connection holding bytes, with the lock held.
    if (paciente && !parada && f != Falta::da_fila) {
      std::vector<std::function<void()>> cedem;
      if (const auto agora = Relogio::now(); agora - c.procurou >= PROCURAR_DE_NOVO) {
        cedem = quem_cede(f, n, fazer);
        if (cedem.empty()) c.procurou = agora;
      }
      if (!cedem.empty()) {
        // Counted among those waiting before the room comes back, so that it comes to this answer
        // and not to a part taken without waiting.
        if (f != esperou) esperar_por(f);
        g.unlock();
        for (auto& fechar : cedem) fechar();
        g.lock();
        continue;
      }
      // Each waits on a worker: a client over its own share has at most as many answers waiting
      // as it may have in the making, so that it leaves the others workers.
      if (f == Falta::do_cliente && esperou != f && com_cliente_ &&
          c.clientes[cliente_].esperando >= parte_.fazendo)
        return Tomada::sem_lugar;
    }
    const auto agora = Relogio::now();
    if (agora >= ate) return Tomada::sem_lugar;
    const Falta contada = parada ? Falta::nada : f;
    if (contada != esperou && f != Falta::da_fila) esperar_por(contada);
    ++c.acordar;
    c.cv.wait_until(g, std::min(ate, agora + OLHAR_DE_NOVO));
    --c.acordar;
  }
}

MemoriaDaResposta::Tomada Retida::tomar(std::size_t n, bool esperar_lugar) {
  return esperar(n, true, esperar_lugar ? Relogio::duration(espera_) : Relogio::duration::zero());
}

bool Retida::caber(std::size_t n) { return esperar(n, false, espera_) == Tomada::sim; }

void Retida::somar(std::size_t n) noexcept {
  std::lock_guard<std::mutex> g(conta().m);
  mudar(fila_, fazendo_ + n);
}

void Retida::devolver(std::size_t n) noexcept {
  std::lock_guard<std::mutex> g(conta().m);
  mudar(fila_, fazendo_ - std::min(n, fazendo_));
}

void Retida::fim_do_fazer() noexcept {
  std::lock_guard<std::mutex> g(conta().m);
  if (fazendo_ > 0) mudar(fila_, 0);
}

bool Retida::ceder_se_parou() {
  Conta& c = conta();
  std::unique_lock<std::mutex> g(c.m);
  if (!pode_ceder(Relogio::now()) || !pedem_trabalhador_ || !pedem_trabalhador_()) return false;
  cedendo_ = true;
  const auto ceder = ceder_;
  g.unlock();
  ceder();
  return true;
}

void Retida::fechar() {
  Conta& c = conta();
  std::lock_guard<std::mutex> g(c.m);
  fechada_ = true;
  quem_ = nullptr;
  ceder_ = nullptr;
  pedem_trabalhador_ = nullptr;
  if (c.acordar > 0) c.cv.notify_all();
}

std::size_t Retida::em_uso() {
  Conta& c = conta();
  std::lock_guard<std::mutex> g(c.m);
  return c.total;
}

std::size_t Retida::de_quem_parou() {
  Conta& c = conta();
  std::lock_guard<std::mutex> g(c.m);
  const auto agora = Relogio::now();
  std::size_t n = 0;
  for (const Retida* r : c.com_bytes)
    if (r->pode_ceder(agora)) n += r->fila_ + r->fazendo_;
  return n;
}

}  // namespace quarnet::app::server::transporte
