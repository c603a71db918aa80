#include "platform/interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace quarnet::platform {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void falha(const char* o_que, int e = errno) {
  throw std::system_error(e, std::generic_category(), o_que);
}

// One rtnetlink socket that dumps one table of the kernel at a time.
class Netlink {
 public:
  Netlink() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) falha("netlink");
    timeval tv{2, 0};  // the kernel answers at once; never hang on it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl eu{};
    eu.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&eu), sizeof eu) != 0) {
      const int e = errno;
      ::close(fd_);
      falha("netlink", e);
    }
  }
  ~Netlink() { ::close(fd_); }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // Sends a dump request of `tipo` with the family header `corpo`, and hands every answer message
  // to `cada`.
  template <class Corpo>
  void despejar(std::uint16_t tipo, const Corpo& corpo, const std::function<void(const nlmsghdr*)>& cada) {
    struct {
      nlmsghdr h;
      Corpo c;
    } pedido{};
    pedido.h.nlmsg_len = NLMSG_LENGTH(sizeof(Corpo));
    pedido.h.nlmsg_type = tipo;
    pedido.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    pedido.h.nlmsg_seq = ++seq_;
    pedido.c = corpo;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &pedido, pedido.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0)
      falha("netlink");
    std::array<char, 32768> buf;
    for (;;) {
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        falha("netlink");
      }
      int resto = static_cast<int>(n);
      for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, resto);
           h = NLMSG_NEXT(h, resto)) {
        if (h->nlmsg_seq != seq_) continue;
        if (h->nlmsg_type == NLMSG_DONE) return;
        if (h->nlmsg_type == NLMSG_ERROR) {
          const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
          falha("netlink", e->error ? -e->error : EIO);
        }
        cada(h);
      }
    }
  }

 private:
  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

using Bytes16 = std::array<unsigned char, 16>;

// IPv6 addresses not yet (or no longer) fit to be used: (interface index, address).
std::set<std::pair<unsigned, Bytes16>> ipv6_inusaveis(Netlink& nl) {
  std::set<std::pair<unsigned, Bytes16>> r;
  ifaddrmsg pedido{};
  pedido.ifa_family = AF_INET6;
  nl.despejar(RTM_GETADDR, pedido, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (m->ifa_family != AF_INET6) return;
    std::uint32_t flags = m->ifa_flags;
    const rtattr* endereco = nullptr;
    int len = static_cast<int>(IFA_PAYLOAD(h));
    for (auto* a = IFA_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= sizeof(std::uint32_t))
        std::memcpy(&flags, RTA_DATA(a), sizeof flags);
      if ((a->rta_type == IFA_ADDRESS && !endereco) || a->rta_type == IFA_LOCAL) endereco = a;
    }
    if (!endereco || RTA_PAYLOAD(endereco) < 16) return;
    if (!(flags & (IFA_F_TENTATIVE | IFA_F_DEPRECATED | IFA_F_DADFAILED))) return;
    Bytes16 b;
    std::memcpy(b.data(), RTA_DATA(endereco), 16);
    r.insert({m->ifa_index, b});
  });
  return r;
}

// Interfaces with a default IPv4 route through a real next hop (not 0.0.0.0), by index.
std::set<unsigned> com_gateway(Netlink& nl) {
  std::set<unsigned> r;
  rtmsg pedido{};
  pedido.rtm_family = AF_INET;
  nl.despejar(RTM_GETROUTE, pedido, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    const auto* m = static_cast<const rtmsg*>(NLMSG_DATA(h));
    if (m->rtm_family != AF_INET || m->rtm_dst_len != 0 || m->rtm_type != RTN_UNICAST) return;
    std::uint32_t gw = 0, oif = 0;
    int len = static_cast<int>(RTM_PAYLOAD(h));
    for (auto* a = RTM_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
      if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= 4) std::memcpy(&gw, RTA_DATA(a), 4);
      if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) std::memcpy(&oif, RTA_DATA(a), 4);
      if (a->rta_type == RTA_MULTIPATH) {
        // Several next hops: each has its interface and, inside, its own gateway.
        int resto = static_cast<int>(RTA_PAYLOAD(a));
        for (auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a)); RTNH_OK(nh, resto);
             resto -= NLMSG_ALIGN(nh->rtnh_len), nh = RTNH_NEXT(nh)) {
          int l = static_cast<int>(nh->rtnh_len) - static_cast<int>(sizeof(rtnexthop));
          for (auto* b = RTNH_DATA(nh); RTA_OK(b, l); b = RTA_NEXT(b, l)) {
            std::uint32_t g = 0;
            if (b->rta_type == RTA_GATEWAY && RTA_PAYLOAD(b) >= 4) std::memcpy(&g, RTA_DATA(b), 4);
            if (g != 0) r.insert(static_cast<unsigned>(nh->rtnh_ifindex));
          }
        }
      }
    }
    if (gw != 0 && oif != 0) r.insert(oif);
  });
  return r;
}

bool fisico(const fs::path& raiz, const std::string& nome, int fundo) {
  if (fundo > 8 || nome.empty() || nome.find('/') != std::string::npos || nome == "." || nome == "..")
    return false;
  const fs::path p = raiz / nome;
  std::error_code ec;
  if (fs::exists(p / "device", ec)) return true;
  // The devices below it: a VLAN's link, a bond's and a bridge's ports.
  for (const auto& e : fs::directory_iterator(p, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("lower_", 0) == 0 && fisico(raiz, n.substr(6), fundo + 1)) return true;
  }
  for (const auto& e : fs::directory_iterator(p / "brif", ec))
    if (fisico(raiz, e.path().filename().string(), fundo + 1)) return true;
  std::ifstream escravos(p / "bonding" / "slaves");
  std::string porta;
  while (escravos >> porta)
    if (fisico(raiz, porta, fundo + 1)) return true;
  return false;
}

}  // namespace

std::optional<std::string> categoria_de(const fs::path& raiz, std::string_view nome, bool com_portadora) {
  if (!com_portadora || !fisico(raiz, std::string(nome), 0)) return std::nullopt;
  return std::string(CATEGORIA_PRIVADA);
}

std::vector<EnderecoDeInterface> ler_interfaces() {
  Netlink nl;
  const auto inusaveis = ipv6_inusaveis(nl);
  const auto gateways = com_gateway(nl);
  ifaddrs* lista = nullptr;
  if (::getifaddrs(&lista) != 0) falha("getifaddrs");
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> dono(lista, ::freeifaddrs);
  const fs::path raiz = "/sys/class/net";
  std::vector<EnderecoDeInterface> r;
  for (const ifaddrs* i = lista; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_name) continue;
    const int familia = i->ifa_addr->sa_family;
    if (familia != AF_INET && familia != AF_INET6) continue;
    const unsigned indice = ::if_nametoindex(i->ifa_name);
    char texto[INET6_ADDRSTRLEN] = {};
    if (familia == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, texto, sizeof texto);
    } else {
      const auto& a6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      Bytes16 b;
      std::memcpy(b.data(), &a6, 16);
      if (inusaveis.contains({indice, b})) continue;
      ::inet_ntop(AF_INET6, &a6, texto, sizeof texto);
    }
    const bool portadora = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
    r.push_back({i->ifa_name, texto, categoria_de(raiz, i->ifa_name, portadora), gateways.contains(indice)});
  }
  return r;
}

}  // namespace quarnet::platform
