/*
 * Finds the process behind a socket inode by testing the pids of earlier answers before falling
 * back to a search over processes. All callers share one list, reordered under its mutex after
 * each hit.
 */
#include "quarnet/app/server/dono_do_socket.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "platform/sockets.hpp"

namespace quarnet::app::server::transporte {

namespace {

// The processes that lately owned a client's socket, newest first.
class DonosRecentes {
 public:
  std::optional<int> dono(unsigned long long inode) {
    std::array<int, 8> vistos;
    {
      std::lock_guard<std::mutex> g(m_);
      // Copied so that the lock is not held while processes are probed.
      vistos = pids_;
    }
    for (const int pid : vistos)
      if (pid > 0 && platform::process_holds_socket(pid, inode)) return lembrar(pid);
    const auto pid = platform::process_holding_socket(inode);
    return pid ? lembrar(*pid) : pid;
  }

 private:
  int lembrar(int pid) {
    std::lock_guard<std::mutex> g(m_);
    auto it = std::find(pids_.begin(), pids_.end(), pid);
    // An unlisted pid takes the last slot, so the rotation drops the oldest entry.
    if (it == pids_.end()) it = pids_.end() - 1;
    std::rotate(pids_.begin(), it, it + 1);
    pids_[0] = pid;
    return pid;
  }
  std::mutex m_;
  std::array<int, 8> pids_{};
};

DonosRecentes& donos_recentes() {
  static DonosRecentes d;
  return d;
}

}  // namespace

std::optional<int> dono_do_socket(unsigned long long inode) { return donos_recentes().dono(inode); }

}  // namespace quarnet::app::server::transporte
