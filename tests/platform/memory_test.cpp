#include "platform/memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "quarnet/py/json.hpp"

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

// Once memory has run out, a failed allocation leaves room for what unwinds from it: here the
// destruction of a JSON document, which allocates and cannot throw. In a child whose address space
// is capped and then filled by the C allocator (which never gives the reserve back), one failing
// C++ allocation is caught and the document destroyed: the child must end normally, as it does with
// the reserve; without it the destruction's own allocation fails and the process is aborted.
TEST(MemoryReserve, WhatUnwindsFromAFailedAllocationFindsRoom) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out instead of failing";
#endif
  for (const bool reserva : {true, false}) {
    SCOPED_TRACE(reserva ? "with the reserve" : "without it");
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      auto doc = std::make_unique<py::Json>(py::Json::array());
      for (int i = 0; i < 2000; ++i) doc->push_back(py::Json{{"i", i}, {"s", std::string(40, 'x')}});
      if (reserva) keep_memory_reserve();
      long paginas = 0;
      if (std::FILE* st = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(st, "%ld", &paginas) != 1) paginas = 0;
        std::fclose(st);
      }
      const rlim_t teto = static_cast<rlim_t>(paginas) * static_cast<rlim_t>(::getpagesize()) + (32u << 20);
      const rlimit r{teto, teto};
      if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(3);
      void* volatile tomado = nullptr;  // kept in sight, so that no allocation is left out
      for (std::size_t bloco : {std::size_t{1} << 16, std::size_t{4096}, std::size_t{64}, std::size_t{16}})
        for (void* q; (q = std::malloc(bloco)) != nullptr;) tomado = q;
      (void)tomado;
      try {
        // Called by name, as a new-expression's allocation may be left out when unused.
        void* volatile mais = ::operator new(std::size_t{1} << 20);
        ::operator delete(mais);
        ::_exit(4);  // memory was not short after all
      } catch (const std::bad_alloc&) {
        doc.reset();
      }
      ::_exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    if (reserva) {
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
          << (WIFSIGNALED(st) ? "signal " + std::to_string(WTERMSIG(st)) : "status " + std::to_string(WEXITSTATUS(st)));
    } else {
      // The fault the reserve mends, shown on this machine's allocator.
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGABRT) << "status " << WEXITSTATUS(st);
    }
  }
}

}  // namespace
}  // namespace quarnet::platform
