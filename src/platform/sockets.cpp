#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace quarnet::platform {

namespace {

struct Endereco {
  int familia = 0;
  std::array<unsigned char, 16> bytes{};
};

std::optional<Endereco> ler_endereco(const std::string& ip) {
  Endereco e;
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    e.familia = AF_INET;
    std::memcpy(e.bytes.data(), &v4, 4);
    return e;
  }
  std::string sem_zona = ip.substr(0, ip.find('%'));
  in6_addr v6{};
  if (inet_pton(AF_INET6, sem_zona.c_str(), &v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // A connection to an IPv4 listener reported in the IPv6 form: the kernel's table holds it as IPv4.
    e.familia = AF_INET;
    std::memcpy(e.bytes.data(), v6.s6_addr + 12, 4);
    return e;
  }
  e.familia = AF_INET6;
  std::memcpy(e.bytes.data(), v6.s6_addr, 16);
  return e;
}

// One exact question to the kernel's socket-diagnostics interface. `gone` when the kernel answers
// that no such socket exists, `unknown` when the question could not be asked or answered.
SocketOwner pelo_netlink(const Endereco& a, int pa, const Endereco& b, int pb) {
  SocketOwner r;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return r;
  // The kernel answers while the request is sent; the wait only bounds a system that does not.
  timeval prazo{};
  prazo.tv_usec = 250 * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo);
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<__u8>(a.familia);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0U;
  msg.req.id.idiag_sport = htons(static_cast<uint16_t>(pa));
  msg.req.id.idiag_dport = htons(static_cast<uint16_t>(pb));
  std::memcpy(msg.req.id.idiag_src, a.bytes.data(), a.familia == AF_INET ? 4 : 16);
  std::memcpy(msg.req.id.idiag_dst, b.bytes.data(), b.familia == AF_INET ? 4 : 16);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl nl{};
  nl.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&nl), sizeof(nl)) == sizeof(msg)) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf);
      int resto = static_cast<int>(n);
      for (; NLMSG_OK(h, resto); h = NLMSG_NEXT(h, resto)) {
        if (h->nlmsg_type == NLMSG_DONE) break;
        if (h->nlmsg_type == NLMSG_ERROR) {
          const auto* e = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h));
          if (e->error == -ENOENT) r.state = SocketOwnerState::gone;
          break;
        }
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        auto* d = reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(h));
        // A socket whose process has closed it (inode 0) is reported as owned by uid 0: its
        // owner is unknown, never root.
        if (d->idiag_inode != 0) {
          r.state = SocketOwnerState::owned;
          r.uid = d->idiag_uid;
          r.inode = d->idiag_inode;
        } else {
          r.state = SocketOwnerState::orphaned;
        }
        break;
      }
    }
  }
  ::close(fd);
  return r;
}

// Whether a "no such socket" of the interface can be believed here: a kernel without the
// diagnostics of a family gives the same answer. Learnt once, from a connection of this process.
bool netlink_confiavel() {
  static std::atomic<int> estado{0};  // 0: not learnt yet; 1: it answers; 2: it does not
  if (const int e = estado.load(std::memory_order_relaxed)) return e == 1;
  const int escuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int cliente = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool aprendeu = false, responde = false;
  if (escuta >= 0 && cliente >= 0) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof s;
    sockaddr_in c{};
    socklen_t nc = sizeof c;
    if (::bind(escuta, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 && ::listen(escuta, 1) == 0 &&
        ::getsockname(escuta, reinterpret_cast<sockaddr*>(&s), &n) == 0 &&
        ::connect(cliente, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0 &&
        ::getsockname(cliente, reinterpret_cast<sockaddr*>(&c), &nc) == 0) {
      Endereco lo;
      lo.familia = AF_INET;
      std::memcpy(lo.bytes.data(), &s.sin_addr, 4);
      aprendeu = true;
      responde = pelo_netlink(lo, ntohs(c.sin_port), lo, ntohs(s.sin_port)).state == SocketOwnerState::owned;
    }
  }
  if (cliente >= 0) ::close(cliente);
  if (escuta >= 0) ::close(escuta);
  // Out of descriptors, nothing was learnt: the next question tries again.
  if (!aprendeu) return false;
  estado.store(responde ? 1 : 2, std::memory_order_relaxed);
  return responde;
}

// The same lookup by reading /proc/net/tcp or /proc/net/tcp6 (columns: sl, local, remote, st,
// queues, tr, retrnsmt, uid, timeout, inode ...; addresses as hexadecimal words in host order).
std::string hex_do_endereco(const Endereco& e, int porta) {
  char out[64];
  std::string s;
  const int palavras = e.familia == AF_INET ? 1 : 4;
  for (int w = 0; w < palavras; ++w) {
    uint32_t v;
    std::memcpy(&v, e.bytes.data() + 4 * w, 4);
    std::snprintf(out, sizeof(out), "%08X", v);
    s += out;
  }
  std::snprintf(out, sizeof(out), ":%04X", porta);
  return s + out;
}

SocketOwner pelo_proc(const Endereco& a, int pa, const Endereco& b, int pb) {
  SocketOwner r;
  std::ifstream f(a.familia == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!f) return r;
  r.state = SocketOwnerState::gone;
  const std::string local = hex_do_endereco(a, pa);
  const std::string remoto = hex_do_endereco(b, pb);
  std::string linha;
  std::getline(f, linha);  // header
  while (std::getline(f, linha)) {
    std::istringstream in(linha);
    std::string sl, loc, rem, st, filas, tr, retr, uid, prazo, inode;
    if (!(in >> sl >> loc >> rem >> st >> filas >> tr >> retr >> uid >> prazo >> inode)) continue;
    if (loc != local || rem != remoto) continue;
    if (inode == "0") {  // closed by its process: owner unknown
      r.state = SocketOwnerState::orphaned;
      return r;
    }
    r.state = SocketOwnerState::owned;
    r.uid = static_cast<unsigned>(std::stoul(uid));
    r.inode = std::stoull(inode);
    return r;
  }
  return r;
}

}  // namespace

SocketOwner find_tcp_socket_owner(const std::string& ip, int porta, const std::string& ip_par, int porta_par) {
  auto a = ler_endereco(ip);
  auto b = ler_endereco(ip_par);
  if (!a || !b || a->familia != b->familia) return {};
  const SocketOwner r = pelo_netlink(*a, porta, *b, porta_par);
  if (r.state == SocketOwnerState::owned || r.state == SocketOwnerState::orphaned) return r;
  if (r.state == SocketOwnerState::gone && netlink_confiavel()) return r;
  return pelo_proc(*a, porta, *b, porta_par);
}

std::optional<unsigned> tcp_socket_owner(const std::string& ip, int porta, const std::string& ip_par,
                                         int porta_par) {
  const SocketOwner r = find_tcp_socket_owner(ip, porta, ip_par, porta_par);
  if (r.state != SocketOwnerState::owned) return std::nullopt;
  return r.uid;
}

unsigned current_uid() { return static_cast<unsigned>(::geteuid()); }

namespace {

// Whether the descriptor table `fds` (an open /proc/<pid>/fd) holds the link `alvo`.
bool tabela_tem(DIR* fds, const std::string& alvo) {
  char ligacao[64];
  while (const dirent* f = ::readdir(fds)) {
    if (f->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, ligacao, sizeof ligacao);
    if (n == static_cast<ssize_t>(alvo.size()) && alvo.compare(0, alvo.size(), ligacao, n) == 0) return true;
  }
  return false;
}

std::string ligacao_do_socket(unsigned long long inode) { return "socket:[" + std::to_string(inode) + "]"; }

}  // namespace

bool process_holds_socket(int pid, unsigned long long inode) {
  if (pid <= 0 || inode == 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return false;
  const bool tem = tabela_tem(d, ligacao_do_socket(inode));
  ::closedir(d);
  return tem;
}

std::optional<int> process_holding_socket(unsigned long long inode) {
  if (inode == 0) return std::nullopt;
  const std::string alvo = ligacao_do_socket(inode);
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<int> achado;
  while (!achado) {
    const dirent* e = ::readdir(proc);
    if (!e) break;
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string fds = std::string("/proc/") + e->d_name + "/fd";
    DIR* d = ::opendir(fds.c_str());  // another account's process: not readable, skipped
    if (!d) continue;
    if (tabela_tem(d, alvo)) achado = std::atoi(e->d_name);
    ::closedir(d);
  }
  ::closedir(proc);
  return achado;
}

namespace {

// Binds a loopback TCP socket to `port` (0: any) and gives back the port it got, 0 on failure.
int bind_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t n = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace

int free_loopback_port() {
  // Below the ephemeral range, which the system hands to every client's end: a port taken from it
  // may be held a moment later by some connection's local end on another loopback address, and a
  // listener meant for it would then find it taken.
  int start = 32768;
  if (std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range"); f) f >> start;
  const int low = std::max(1025, start - 12000), high = start - 1;
  if (high > low) {
    static std::atomic<unsigned> draws{0};
    std::minstd_rand g(static_cast<unsigned>(::getpid()) * 2654435761u + draws.fetch_add(1) * 40503u +
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> ports(low, high);
    for (int attempt = 0; attempt < 100; ++attempt)
      if (const int p = bind_loopback(ports(g)); p != 0) return p;
  }
  return bind_loopback(0);
}

std::size_t descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);  // refused: the old soft limit stays
  }
  return descriptor_limit();
}

}  // namespace quarnet::platform
