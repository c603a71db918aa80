#pragma once
// The network listeners: one per local-network address of this computer, all on the loopback
// server's port, each serving the application with the network stamp (requests it carries are
// judged by the remote-access gate). The set is brought in line with a wanted list of addresses by
// `abrir` and emptied by `fechar`; three readers publish what is open, what failed and the order,
// each an immutable value replaced whole and read without a lock.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"

namespace quarnet::remoto::porta {

using Chave = std::pair<std::string, int>;  // (IP text as given, port)
using Enderecos = std::set<Chave>;

// Largest body a POST to a remote-access path may carry over the network: 2048 passes, 2049 not.
inline constexpr std::size_t LIMITE_CORPO_REMOTO = 2048;
// Shared deadlines of a batch of listeners asked to stop: politely, then by force.
inline constexpr double ESPERA_PARAR_S = 5.0;
inline constexpr double ESPERA_FORCA_S = 2.0;
// Shared deadline of the listeners one `abrir` starts, and how often it looks at them.
inline constexpr double ESPERA_ABRIR_S = 5.0;
inline constexpr double INTERVALO_ABRIR_S = 0.02;
// Seconds a stopping listener gives its open requests before it closes their connections.
inline constexpr double PARADA_GRACIOSA_S = 3.0;

// Whether a path lies under "/remoto/" (leading slashes folded into one, any case):
// /remoto/entrar, //REMOTO/par and remoto/sair do; /remoto, /remotos/x and /api/remoto/avisos not.
bool e_do_acesso_remoto(std::string_view caminho);

// One network listener as the set drives it. `rodar` runs on the listener's own thread: it binds
// and serves until stopped, and returns (or throws) when it cannot start. The other members are
// called from any thread.
class Escuta {
 public:
  virtual ~Escuta() = default;
  virtual void rodar() = 0;
  virtual bool iniciado() const = 0;  // bound and serving
  virtual void sair() = 0;            // finish politely (open requests get PARADA_GRACIOSA_S)
  virtual void forcar() = 0;          // close every connection now
};
// Makes the (not yet running) listener of one address and port; the application it serves, with
// the network stamp, is the maker's.
using Fabrica = std::function<std::unique_ptr<Escuta>(const std::string& ip, int porta)>;

// Brings the listeners in line with `ips` on `porta`: listeners no longer wanted (or whose thread
// ended) stop first, in one batch; then, when `ips` is not empty and `ainda_vale` (absent: yes; a
// throw: no) still wants listeners, each new address that passes the bind test gets a listener on
// a thread "qn-remoto-<ip>:<port>", all started before one shared wait of `espera_s` for them to
// serve. A new listener not serving by then is stopped and counted as failed (retried by the next
// call). When `ainda_vale` says no, every listener stops and the result is empty. Returns the keys
// of every listener held after the call, ascending. Other errors reach the caller. The waits (for a
// start, for a stop) are told by `relogio`'s monotonic clock.
std::vector<Chave> abrir(const Fabrica& fabrica, const std::vector<std::string>& ips, int porta,
                         double espera_s, const std::function<bool()>& ainda_vale, const platform::Clock& relogio);
// Stops every listener (one batch) and empties the failures and the order.
void fechar(const platform::Clock& relogio);
// The same, only when `ainda_vale` (a throw: yes), asked under the lock that `abrir` holds, still
// wants them closed: a close decided on a reading taken before a switch-on never closes the
// listeners that switch-on opened. True when it closed.
bool fechar(const std::function<bool()>& ainda_vale, const platform::Clock& relogio);

// The listeners serving at the last publication. Never null.
std::shared_ptr<const Enderecos> enderecos_ativos();
// The addresses the last `abrir` wanted and could not open.
std::shared_ptr<const Enderecos> falhas();
// The IP order of the last `abrir`, duplicates removed (first kept); empty after `fechar`.
std::shared_ptr<const std::vector<std::string>> ordem();

// Replaces the published set (the listener set after each change; tests).
void _publicar(Enderecos e);
// Bind test of one address (not the wildcard) and port: true when a TCP socket of the address's
// family could bind there. False, without an error, for a taken port, an address not of this
// computer, text that is no IP literal, or a port outside 0..65535.
bool porta_livre(const std::string& ip, int porta);

}  // namespace quarnet::remoto::porta
