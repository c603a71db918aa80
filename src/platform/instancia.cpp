#include "platform/instancia.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/logging.hpp"

namespace quarnet::platform {

namespace {

sockaddr_un endereco(const std::string& caminho) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (caminho.size() >= sizeof a.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), caminho);
  std::memcpy(a.sun_path, caminho.c_str(), caminho.size() + 1);
  return a;
}

}  // namespace

Campainha::Campainha(std::string caminho, std::function<bool()> atender)
    : caminho_(std::move(caminho)), atender_(std::move(atender)) {
  const sockaddr_un a = endereco(caminho_);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Only the lock holder gets here, so a socket file left behind is stale.
  ::unlink(caminho_.c_str());
  const mode_t antes = ::umask(0077);  // owner-only from the moment it exists
  const int rc = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  ::umask(antes);
  if (rc != 0 || ::listen(fd_, 8) != 0 || ::pipe2(parar_, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), caminho_);
  }
  thread_ = std::thread([this] { servir(); });
}

Campainha::~Campainha() {
  (void)!::write(parar_[1], "x", 1);
  thread_.join();
  ::close(fd_);
  ::close(parar_[0]);
  ::close(parar_[1]);
  ::unlink(caminho_.c_str());
}

void Campainha::servir() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {parar_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // The caller must run under this account; anyone else gets no answer.
    ucred quem{};
    socklen_t n = sizeof quem;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &quem, &n) == 0 && quem.uid == ::getuid()) {
      bool trouxe = false;
      try {
        trouxe = atender_ && atender_();
      } catch (const std::exception& e) {
        // The caller hears "not brought forward"; the log keeps why.
        log::get_logger("quarnet").warning("bringing the window forward failed: %s", {e.what()});
        trouxe = false;
      }
      (void)!::write(c, trouxe ? "1" : "0", 1);
    }
    ::close(c);
  }
}

bool tocar_campainha(const std::string& caminho, double timeout_s) {
  sockaddr_un a{};
  try {
    a = endereco(caminho);
  } catch (const std::system_error&) {
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sim = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd, POLLIN, 0};
    char r = 0;
    if (::poll(&p, 1, static_cast<int>(timeout_s * 1000)) > 0 && ::read(fd, &r, 1) == 1) sim = r == '1';
  }
  ::close(fd);
  return sim;
}

}  // namespace quarnet::platform
