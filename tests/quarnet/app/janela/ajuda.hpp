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

// A port the kernel just handed out and released.
inline int porta_qualquer() { return platform::free_loopback_port(); }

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
