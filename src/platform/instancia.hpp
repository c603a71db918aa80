#pragma once
// The running copy's doorbell: an owner-only Unix socket on which a later copy of the same account
// asks it to bring its window forward. The answer says whether a window came forward.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace quarnet::platform {

class Campainha {
 public:
  // Listens on `caminho` (replacing a stale socket file) and answers each caller of this same
  // account with `atender()`. Throws std::system_error when the socket cannot be made.
  Campainha(std::string caminho, std::function<bool()> atender);
  ~Campainha();
  Campainha(const Campainha&) = delete;
  Campainha& operator=(const Campainha&) = delete;

 private:
  void servir();
  std::string caminho_;
  std::function<bool()> atender_;
  int fd_ = -1;
  int parar_[2] = {-1, -1};
  std::thread thread_;
};

// Rings the doorbell at `caminho`: true when the copy there brought a window forward. False when
// nobody answers within `timeout_s` seconds.
bool tocar_campainha(const std::string& caminho, double timeout_s = 2.0);

}  // namespace quarnet::platform
