#include "platform/sockets.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>

namespace quarnet::platform {
namespace {

TEST(Sockets, DescriptorLimitRaisedToTheHardLimit) {
  rlimit antes{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
  if (antes.rlim_max == RLIM_INFINITY || antes.rlim_max < 128) GTEST_SKIP() << "no finite hard limit to reach";
  rlimit baixo = antes;
  baixo.rlim_cur = antes.rlim_max / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &baixo), 0);
  EXPECT_EQ(descriptor_limit(), baixo.rlim_cur);
  EXPECT_EQ(raise_descriptor_limit(), antes.rlim_max);
  EXPECT_EQ(descriptor_limit(), antes.rlim_max);
  // Already at the ceiling: nothing changes.
  EXPECT_EQ(raise_descriptor_limit(), antes.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &antes);
}

// Ports for tests to listen on come from below the ephemeral range (which clients' ends are handed),
// free to bind, and differ from one call to the next.
TEST(Sockets, FreePortsAreDrawnBelowTheEphemeralRange) {
  int inicio = 32768;
  if (std::ifstream f("/proc/sys/net/ipv4/ip_local_port_range"); f) f >> inicio;
  if (inicio <= 1025 + 1) GTEST_SKIP() << "no room below the ephemeral range";
  std::set<int> vistas;
  for (int i = 0; i < 20; ++i) {
    const int p = free_loopback_port();
    SCOPED_TRACE(p);
    ASSERT_GT(p, 1024);
    EXPECT_LT(p, inicio);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    vistas.insert(p);
  }
  EXPECT_GT(vistas.size(), 10u);
}

// The client's end of a loopback connection is found in the process that holds it: this one, or a
// child that made its own connection; a closed socket is held by none.
TEST(Sockets, TheProcessHoldingAConnectionIsFound) {
  const int escuta = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(escuta, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(escuta, 4), 0);
  ASSERT_EQ(::getsockname(escuta, reinterpret_cast<sockaddr*>(&a), &n), 0);
  const int servidor = ntohs(a.sin_port);
  // The process at the client's end of the connection whose client end is `cliente`.
  auto dono = [&](int cliente) -> std::optional<int> {
    const SocketOwner d = find_tcp_socket_owner("127.0.0.1", cliente, "127.0.0.1", servidor);
    if (d.state != SocketOwnerState::owned) return std::nullopt;
    return process_holding_socket(d.inode);
  };
  auto porta_de = [](int fd) {
    sockaddr_in c{};
    socklen_t m = sizeof c;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&c), &m);
    return static_cast<int>(ntohs(c.sin_port));
  };
  const int meu = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(meu, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(dono(porta_de(meu)), ::getpid());
  int ida[2], volta[2];
  ASSERT_EQ(::pipe(ida), 0);
  ASSERT_EQ(::pipe(volta), 0);
  const pid_t filho = ::fork();
  if (filho == 0) {  // only system calls after the fork
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int p = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? porta_de(fd) : 0;
    (void)!::write(volta[1], &p, sizeof p);
    char x;
    (void)!::read(ida[0], &x, 1);  // held until the parent has looked
    ::_exit(0);
  }
  int do_filho = 0;
  ASSERT_EQ(::read(volta[0], &do_filho, sizeof do_filho), static_cast<ssize_t>(sizeof do_filho));
  ASSERT_GT(do_filho, 0);
  EXPECT_EQ(dono(do_filho), filho);
  // Asked of one process: only its holder holds it.
  const SocketOwner d = find_tcp_socket_owner("127.0.0.1", do_filho, "127.0.0.1", servidor);
  ASSERT_EQ(d.state, SocketOwnerState::owned);
  const struct {
    const char* quem;
    int pid;
    unsigned long long inode;
    bool tem;
  } casos[] = {
      {"the child", filho, d.inode, true},
      {"this process", ::getpid(), d.inode, false},
      {"no process", 0, d.inode, false},
      {"no socket", filho, 0, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.quem);
    EXPECT_EQ(process_holds_socket(c.pid, c.inode), c.tem);
  }
  const char fim = 1;
  (void)!::write(ida[1], &fim, 1);
  int st = 0;
  ::waitpid(filho, &st, 0);
  EXPECT_FALSE(process_holding_socket(0));
  for (int fd : {ida[0], ida[1], volta[0], volta[1]}) ::close(fd);
  ::close(meu);
  ::close(escuta);
}

}  // namespace
}  // namespace quarnet::platform
