#include "platform/sockets.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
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

}  // namespace
}  // namespace quarnet::platform
