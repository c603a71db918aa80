#pragma once
// Helpers of the shell's tests: a data folder, a free port, a server application on a temporary bank.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/sockets.hpp"
#include "quarnet/app/app_fixture.hpp"
#include "quarnet/app/janela/servidor.hpp"
#include "quarnet/app/server/app.hpp"

namespace quarnet::app::janela::teste {

// A free loopback port, kept for this test process until it ends. The tests hand it to a program
// they start, which listens there a moment later; meanwhile another test process beside this one
// may be handed the same free port, and one of the two programs would then find it taken while the
// other answered in its place. So the port stays bound here: bound alone first (no other socket has
// it), then marked for address reuse, which lets a listener that reuses addresses (the program's
// own, and `abrir_socket`) bind and listen on it, while another test's search, which binds without
// that mark, finds it taken. Bound and not listening, it takes no connection.
inline int porta_qualquer() {
  for (;;) {
    const int p = platform::free_loopback_port();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return p;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);  // taken since it was found: another
      continue;
    }
    int sim = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    return p;  // the descriptor is left open on purpose
  }
}

// Waits until `c` holds, asking again every 2 ms; false once `s` seconds have passed. The deadline
// is a guard only: a server or a whole program started under a sanitizer on a loaded machine may
// take many seconds to answer.
inline bool ate(const std::function<bool()>& c, double s = 60.0) {
  const auto fim = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
  while (!c()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ComPasta : public app::teste::ComPasta {
 protected:
  Servidor::Fabrica fabrica() {
    return [this] {
      server::Opcoes o;
      o.database = (dir / "banco.db").string();
      return server::create_app(std::move(o));
    };
  }
};

}  // namespace quarnet::app::janela::teste
