#pragma once
// A crowd of half-open TLS handshakes, for the attack tests and the benchmarks that measure the
// program beside one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnet::testing {

// `n` connections to `porta` on `ip` from `enderecos` loopback addresses that start a TLS handshake
// and never finish it, each opened again as soon as the program closes it, on a thread of their own
// (bounded: at most two minutes, and they end with the object). The caller holds the descriptors.
class HandshakesPendurados {
 public:
  HandshakesPendurados(int porta, int n, int enderecos, const char* ip = "127.0.0.2")
      : enderecos_(enderecos), multidao_(n), enviou_(n, false) {
    alvo_.sin_family = AF_INET;
    alvo_.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip, &alvo_.sin_addr);
    for (int i = 0; i < n; ++i) multidao_[i] = pollfd{abrir(i), POLLOUT | POLLRDHUP, 0};
    renovar_ = std::thread([this] { renovar(); });
  }
  ~HandshakesPendurados() {
    fim_ = true;
    renovar_.join();
    for (const pollfd& p : multidao_) ::close(p.fd);
  }
  long renovadas() const { return renovadas_; }
  // Waits (up to `segundos`) until the crowd has opened `n` connections again; true when it has.
  bool renovou(long n, double segundos) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::duration<double>(segundos), [&] { return renovadas_ >= n; });
  }

 private:
  int abrir(int i) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fd;
    sockaddr_in de{};
    de.sin_family = AF_INET;
    const int k = i % enderecos_;
    ::inet_pton(AF_INET,
                ("127.0." + std::to_string(1 + k / 200) + "." + std::to_string(10 + k % 200)).c_str(),
                &de.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&de), sizeof de);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&alvo_), sizeof alvo_);
    return fd;
  }
  void renovar() {
    // The first bytes of a TLS handshake (a record header and the start of a ClientHello), and no more.
    static const unsigned char kComeco[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    const auto ate = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fim_ && std::chrono::steady_clock::now() < ate) {
      if (::poll(multidao_.data(), multidao_.size(), 20) < 0) break;
      const long antes = renovadas_;
      for (std::size_t i = 0; i < multidao_.size(); ++i) {
        pollfd& p = multidao_[i];
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLIN)) {
          ::close(p.fd);
          p.fd = abrir(static_cast<int>(i));
          p.events = POLLOUT | POLLRDHUP;
          enviou_[i] = false;
          ++renovadas_;
        } else if ((p.revents & POLLOUT) && !enviou_[i]) {
          (void)!::send(p.fd, kComeco, sizeof kComeco, MSG_NOSIGNAL);
          enviou_[i] = true;
          p.events = POLLRDHUP;
        }
        p.revents = 0;
      }
      if (renovadas_ == antes) continue;
      {
        std::lock_guard lk(mu_);  // so that a waiter between its test and its sleep is woken
      }
      cv_.notify_all();
    }
  }

  int enderecos_;
  sockaddr_in alvo_{};
  std::vector<pollfd> multidao_;
  std::vector<bool> enviou_;
  std::atomic<bool> fim_{false};
  std::atomic<long> renovadas_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread renovar_;
};

}  // namespace quarnet::testing
