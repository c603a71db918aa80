#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarnet::platform {
namespace {

// The allocator is told to ask for huge pages only where the system gives them only when asked, and
// a tunable the user set (any other, or this one either way) is kept.
TEST(HugeHeapPages, TunablesTheProgramStartsAgainWith) {
  constexpr const char* kMadvise = "always [madvise] never\n";
  struct Case {
    const char* name;
    const char* tunables;
    const char* setting;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"unset, asked for", nullptr, kMadvise, "glibc.malloc.hugetlb=1"},
      {"empty, asked for", "", kMadvise, "glibc.malloc.hugetlb=1"},
      {"another tunable kept", "glibc.malloc.arena_max=2", kMadvise,
       "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"the user's choice kept", "glibc.malloc.hugetlb=0", kMadvise, std::nullopt},
      {"already on", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", kMadvise, std::nullopt},
      {"given without asking", nullptr, "[always] madvise never\n", std::nullopt},
      {"never given", nullptr, "always madvise [never]\n", std::nullopt},
      {"setting unreadable", nullptr, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tunables_for_huge_heap_pages(c.tunables, c.setting), c.expected);
  }
}

}  // namespace
}  // namespace quarnet::platform
