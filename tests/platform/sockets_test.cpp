#include "platform/sockets.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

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

}  // namespace
}  // namespace quarnet::platform
