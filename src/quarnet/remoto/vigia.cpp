#include "quarnet/remoto/vigia.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/clock.hpp"
#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/remoto/cofre.hpp"

namespace quarnet::remoto::vigia {
namespace {

platform::log::Logger& log() { return platform::log::get_logger("quarnet.remoto"); }

struct Estado {
  std::mutex m;  // guards the two members below (iniciar and parar may race a finishing thread)
  std::shared_ptr<Evento> parar_evento = std::make_shared<Evento>();
  std::shared_ptr<Evento> thread_acabou;  // set by the last started thread when it ends
  int vivas = 0;                          // watcher threads not yet ended
  std::condition_variable uma_acabou;     // signalled under m when `vivas` drops
  // Written only by passes (a pass of a watcher that is ending may overlap the new one's).
  std::atomic<int> falhas{0};
};
Estado& estado() {
  static Estado e;
  return e;
}

// The watcher's thread is detached and may outlive every server of the process, so it reads the
// process's own clock, which is never destroyed.
const platform::Clock& relogio() { return platform::system_clock(); }

py::Json config() { return ganchos().config ? ganchos().config() : cofre::config(relogio()); }

// "ligado" true and a usable port.
bool ligado_com_porta(const py::Json& c) {
  const auto l = c.find("ligado");
  const auto p = c.find("porta");
  return l != c.end() && l->is_boolean() && l->get<bool>() && p != c.end() && p->is_number_integer() &&
         p->get<std::int64_t>() != 0;
}

// Closes every listener; with `ainda_fecha`, only when it still says so under the listener set's
// lock (an empty one: always).
void fechar(const std::function<bool()>& ainda_fecha = {}) {
  if (ganchos().fechar) return ganchos().fechar(ainda_fecha);
  porta::fechar(ainda_fecha, relogio());
}

// The close of a pass that found access off: a switch-on that comes after the settings were read
// opens its listeners under the same lock, and they stay.
void fechar_se_ainda_desligado() {
  fechar([] { return !ligado_com_porta(config()); });
}

void laco(porta::Fabrica fabrica, bool em_teste, std::shared_ptr<Evento> parado, std::shared_ptr<Evento> acabou) {
  platform::set_thread_name("qn-remoto-vigia");
  while (!parado->is_set()) {
    conferir_uma_vez(fabrica, parado, em_teste);
    parado->esperar(INTERVALO_S);
  }
  acabou->set();
  auto& e = estado();
  std::lock_guard<std::mutex> g(e.m);
  --e.vivas;
  e.uma_acabou.notify_all();
}

}  // namespace

void Evento::set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  cv_.notify_all();
}

bool Evento::is_set() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

bool Evento::esperar(double segundos) {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, std::chrono::duration<double>(segundos), [this] { return set_; });
}

Ganchos& ganchos() {
  static Ganchos g;
  return g;
}

int falhas() { return estado().falhas; }

int test_vigias() {
  auto& e = estado();
  std::lock_guard<std::mutex> g(e.m);
  return e.vivas;
}

bool test_esperar_vigias(int n, double segundos) {
  auto& e = estado();
  std::unique_lock<std::mutex> g(e.m);
  return e.uma_acabou.wait_for(g, std::chrono::duration<double>(segundos), [&] { return e.vivas <= n; });
}

bool ainda_liga() {
  const py::Json c = config();
  const auto l = c.find("ligado");
  return l != c.end() && l->is_boolean() && l->get<bool>();
}

void conferir_uma_vez(const porta::Fabrica& fabrica, const std::shared_ptr<Evento>& parado, bool em_teste) {
  auto& e = estado();
  try {
    if (!ligado_com_porta(config())) {
      e.falhas = 0;
      return fechar_se_ainda_desligado();
    }
    const auto [lidas, ok] = ganchos().ler ? ganchos().ler() : rede::ler_para_escutar(true, relogio(), em_teste);
    if (parado && parado->is_set()) return;
    const py::Json c = config();
    if (!ligado_com_porta(c)) {
      e.falhas = 0;
      return fechar_se_ainda_desligado();
    }
    if (!ok) {
      if (++e.falhas >= FALHAS_PARA_FECHAR) fechar();
      return;
    }
    e.falhas = 0;
    std::vector<std::string> ips;
    for (const auto& i : lidas) ips.push_back(i.ip);
    const int porta = static_cast<int>(c["porta"].get<std::int64_t>());
    // A stop that comes while the listeners are being opened closes them instead.
    const std::function<bool()> ainda = [parado] { return !(parado && parado->is_set()) && ainda_liga(); };
    if (ganchos().abrir) return ganchos().abrir(fabrica, ips, porta, ainda);
    porta::abrir(fabrica, ips, porta, porta::ESPERA_ABRIR_S, ainda, relogio());
  } catch (...) {
    log().log(platform::log::DEBUG, "remoto: vigia falhou (%s)",
              {platform::log::short_type_name(std::current_exception())});
  }
}

void iniciar(porta::Fabrica fabrica, bool em_teste) {
  auto& e = estado();
  std::lock_guard<std::mutex> g(e.m);
  if (e.thread_acabou && !e.thread_acabou->is_set() && !e.parar_evento->is_set()) return;  // one is running
  e.parar_evento = std::make_shared<Evento>();
  e.thread_acabou = std::make_shared<Evento>();
  ++e.vivas;
  // Detached: the watcher never holds up the end of the process.
  std::thread(laco, std::move(fabrica), em_teste, e.parar_evento, e.thread_acabou).detach();
}

void parar() {
  {
    auto& e = estado();
    std::lock_guard<std::mutex> g(e.m);
    e.parar_evento->set();
  }
  try {
    fechar();
  } catch (...) {
    log().log(platform::log::DEBUG, "remoto: fechar a porta falhou (%s)",
              {platform::log::short_type_name(std::current_exception())});
  }
}

}  // namespace quarnet::remoto::vigia
