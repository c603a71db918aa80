/*
 * Asks Linux, through system calls, /proc and the C library, about the current process, its
 * threads and the machine. The one piece of state kept here is the thread-local name that
 * set_thread_name writes and thread_name reads, so a thread sees its own name alone. Failed
 * lookups mostly turn into a substitute such as 0, "?" or an absent value, which callers have to
 * tell apart from a real answer.
 */
#include "platform/system.hpp"

#include <pthread.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

namespace quarnet::platform {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  // Resolving may fail where reading the link did not; the unresolved link target then still gives
  // a usable folder.
  auto canon = std::filesystem::weakly_canonical(exe, ec);
  return (ec ? exe : canon).parent_path();
}

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

namespace {
thread_local std::optional<std::string> t_name;
}

void prioridade_baixa() {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 10);
}

bool is_main_thread() { return static_cast<long>(::syscall(SYS_gettid)) == static_cast<long>(::getpid()); }

std::string thread_name() {
  if (t_name) return *t_name;
  return is_main_thread() ? "MainThread" : "";
}

void set_thread_name(std::string_view name) {
  t_name = std::string(name);
  // The kernel's limit is 16 bytes with the terminator, and pthread_setname_np refuses a longer
  // name instead of cutting it. The copy also supplies the terminator that a string_view lacks.
  std::string k(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), k.c_str());
}

std::optional<int> ui_language_id() { return std::nullopt; }

std::optional<std::string> process_locale_language() {
  // A null locale argument queries the setting without changing it.
  const char* loc = std::setlocale(LC_CTYPE, nullptr);
  if (loc == nullptr) return std::nullopt;
  std::string s(loc);
  auto cut = s.find_first_of(".@");
  if (cut != std::string::npos) s.resize(cut);
  return s;
}

std::string os_version_text() {
  utsname u{};
  if (::uname(&u) != 0) return "?";
  std::string name;
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      name = line.substr(12);
      if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
      break;
    }
  }
  if (name.empty()) name = u.sysname;
  if (name.empty() || u.release[0] == '\0') return "?";
  return name + " (" + u.release + ")";
}

long process_id() { return static_cast<long>(::getpid()); }

std::size_t physical_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes, so it must be multiplied to give bytes.
  return static_cast<std::size_t>(info.totalram) * info.mem_unit;
}

double clock_ticks_per_second() {
  const unsigned long ticks = ::getauxval(AT_CLKTCK);
  return ticks > 0 ? static_cast<double>(ticks) : 100.0;  // the kernel's USER_HZ everywhere it runs
}

int64_t thread_cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace quarnet::platform
