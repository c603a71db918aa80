#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// Exact lookup of one socket through the kernel's socket-diagnostics interface.
std::optional<unsigned> pelo_netlink(const Endereco& a, int pa, const Endereco& b, int pb) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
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
  std::optional<unsigned> dono;
  if (::sendto(fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&nl), sizeof(nl)) == sizeof(msg)) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf);
      int resto = static_cast<int>(n);
      for (; NLMSG_OK(h, resto); h = NLMSG_NEXT(h, resto)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) break;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        auto* d = reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(h));
        // A socket whose process has closed it (inode 0) is reported as owned by uid 0: its
        // owner is unknown, never root.
        if (d->idiag_inode != 0) dono = d->idiag_uid;
        break;
      }
    }
  }
  ::close(fd);
  return dono;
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

std::optional<unsigned> pelo_proc(const Endereco& a, int pa, const Endereco& b, int pb) {
  std::ifstream f(a.familia == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
  if (!f) return std::nullopt;
  const std::string local = hex_do_endereco(a, pa);
  const std::string remoto = hex_do_endereco(b, pb);
  std::string linha;
  std::getline(f, linha);  // header
  while (std::getline(f, linha)) {
    std::istringstream in(linha);
    std::string sl, loc, rem, st, filas, tr, retr, uid, prazo, inode;
    if (!(in >> sl >> loc >> rem >> st >> filas >> tr >> retr >> uid >> prazo >> inode)) continue;
    if (loc != local || rem != remoto) continue;
    if (inode == "0") return std::nullopt;  // closed by its process: owner unknown
    return static_cast<unsigned>(std::stoul(uid));
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> tcp_socket_owner(const std::string& ip, int porta, const std::string& ip_par,
                                         int porta_par) {
  auto a = ler_endereco(ip);
  auto b = ler_endereco(ip_par);
  if (!a || !b || a->familia != b->familia) return std::nullopt;
  if (auto d = pelo_netlink(*a, porta, *b, porta_par)) return d;
  return pelo_proc(*a, porta, *b, porta_par);
}

unsigned current_uid() { return static_cast<unsigned>(::geteuid()); }

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace quarnet::platform
