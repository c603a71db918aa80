#pragma once
// A TCP socket listening on ip:porta for a test's length, so that nothing else can listen there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testing {

class PortaOcupada {
 public:
  PortaOcupada(const char* ip, int porta) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A connection an earlier test closed on this address may still wait out its time: that does
    // not stop a listener, so it must not stop the hold either.
    const int um = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortaOcupada() { ::close(fd_); }
  PortaOcupada(const PortaOcupada&) = delete;
  PortaOcupada& operator=(const PortaOcupada&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace testing
