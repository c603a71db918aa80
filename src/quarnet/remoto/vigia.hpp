#pragma once
// The network watcher: one background thread "qn-remoto-vigia" that, at once when it starts and
// then 60 seconds after each pass ends, brings the network listeners in line with the
// remote-access settings and a fresh reading of the interfaces. Remote access off (or without a
// port): every listener closes, unless access is on again when the close comes. A good reading: the listeners become exactly its addresses. A
// failed reading: the listeners stay, unless it is the third failed pass in a row or later, which
// closes them all.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/py/json.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::remoto::vigia {

inline constexpr double INTERVALO_S = 60.0;
inline constexpr int FALHAS_PARA_FECHAR = 3;

// A flag threads can set and wait on.
class Evento {
 public:
  void set();
  bool is_set() const;
  // Waits until set or `segundos` pass; true when set.
  bool esperar(double segundos);

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Starts the watcher for the listeners `fabrica` makes, unless one is running; returns at once.
// `em_teste`: the listeners go on the test address (rede::ler_para_escutar).
void iniciar(porta::Fabrica fabrica, bool em_teste);
// Tells the watcher to stop (it does not wait for its thread) and closes every listener; never throws.
void parar();
// One pass. `parado` set after the reading ends the pass without touching the listeners (nor,
// while they are being opened, lets them open). Errors end the pass, logged by their kind only.
void conferir_uma_vez(const porta::Fabrica& fabrica, const std::shared_ptr<Evento>& parado = nullptr,
                      bool em_teste = false);
// Whether remote access is switched on in the settings now.
bool ainda_liga();
// Failed readings in a row (for tests).
int falhas();
// For tests: the watcher threads not yet ended (a stopped one may still finish its pass), and a
// wait of at most `segundos` until no more than `n` remain; true when they do.
int test_vigias();
bool test_esperar_vigias(int n, double segundos);

// What a pass calls, replaceable by tests (members left empty: the program's own).
struct Ganchos {
  std::function<py::Json()> config;                                    // the remote-access settings
  std::function<std::pair<std::vector<rede::Interface>, bool>()> ler;  // a forced reading
  std::function<void(const porta::Fabrica&, const std::vector<std::string>&, int,
                     const std::function<bool()>&)>
      abrir;
  std::function<void(const std::function<bool()>& ainda_fecha)> fechar;  // see porta::fechar
};
Ganchos& ganchos();

}  // namespace quarnet::remoto::vigia
