/*
 * Compares the platform layer's thread, process, memory and file helpers with what Linux itself
 * reports through getpid, /proc/meminfo, stat and getpriority. Tests about threads record their
 * answers inside a spawned thread and assert them after the join, so the captured locals need no
 * lock.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.hpp"
#include "support/testing.hpp"

namespace quarnet::platform {
namespace {

TEST(System, ThreadNames) {
  EXPECT_TRUE(is_main_thread());
  EXPECT_EQ(thread_name(), "MainThread");
  std::string sem, com;
  // Starts as true so that a thread that never stored its answer fails the check below.
  bool principal = true;
  std::thread t([&] {
    principal = is_main_thread();
    sem = thread_name();
    // At 23 characters this exceeds the 15 a Linux thread name can hold, so a name kept only in
    // the kernel could not come back whole.
    set_thread_name("qn-um-nome-bem-comprido");
    com = thread_name();
  });
  t.join();
  EXPECT_FALSE(principal);
  EXPECT_EQ(sem, "");
  EXPECT_EQ(com, "qn-um-nome-bem-comprido");
}

TEST(System, ProgramAndSystemFacts) {
  EXPECT_TRUE(std::filesystem::exists(executable_dir()));
  EXPECT_FALSE(home_dir().empty());
  EXPECT_EQ(process_id(), static_cast<long>(::getpid()));
  EXPECT_FALSE(ui_language_id().has_value());
  const std::string v = os_version_text();
  EXPECT_FALSE(v.empty());
  EXPECT_NE(v.find(" ("), std::string::npos);
  EXPECT_EQ(v.back(), ')');
  // The same total the kernel reports in /proc/meminfo (kB), whatever unit sysinfo counts in.
  std::ifstream meminfo("/proc/meminfo");
  std::string nome;
  std::size_t kb = 0;
  meminfo >> nome >> kb;
  ASSERT_EQ(nome, "MemTotal:");
  EXPECT_EQ(physical_memory_bytes(), kb * 1024);
  EXPECT_GT(clock_ticks_per_second(), 0.0);
}

TEST(Files, OwnerOnly) {
  quarnet::testing::TempDir d;
  quarnet::testing::write_text(d / "f", "x");
  std::filesystem::create_directory(d / "sub");
  // Creation modes pass through the umask; chmod sets a known, wide-open start for both.
  ASSERT_EQ(::chmod((d / "f").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((d / "sub").c_str(), 0777), 0);
  EXPECT_TRUE(restrict_to_owner((d / "f").string()));
  EXPECT_TRUE(restrict_to_owner((d / "sub").string()));
  struct stat st {};
  ::stat((d / "f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((d / "sub").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(restrict_to_owner((d / "nada").string()));
  EXPECT_EQ(describe_access((d / "f").string()), "uid=" + current_user_id() + " mode=0600");
  EXPECT_EQ(describe_access((d / "nada").string()), "");
}

}  // namespace
}  // namespace quarnet::platform

// Only the calling thread is lowered.
TEST(System, LowPriorityForTheCallingThreadOnly) {
  // On Linux, PRIO_PROCESS with a thread id reads that one thread's nice value.
  const auto nice_of = [](long tid) {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  };
  const int before = nice_of(::syscall(SYS_gettid));
  // Outside the nice range of -20 to 19, so an unwritten result fails the check for at least 10.
  int inside = -100;
  std::thread t([&] {
    quarnet::platform::prioridade_baixa();
    inside = nice_of(::syscall(SYS_gettid));
  });
  t.join();
  EXPECT_GE(inside, 10);
  EXPECT_EQ(nice_of(::syscall(SYS_gettid)), before);
}
