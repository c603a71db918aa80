#pragma once
// Facts about the running process and system that have no portable C++ form.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::platform {

// Folder of the running executable, links resolved.
std::filesystem::path executable_dir();

// The current user's home folder ($HOME, else the password database).
std::filesystem::path home_dir();

// Name of the calling thread as the program set it; the main thread is "MainThread" until renamed,
// other threads that never got a name give the empty text.
std::string thread_name();
// Names the calling thread (also as the kernel's thread name, cut to its 15-byte limit).
void set_thread_name(std::string_view name);
bool is_main_thread();
// Lowers the calling thread alone to the lowest priority useful for background work (a nice value of
// 10 for this thread; Linux keeps nice values per thread). A refusal is ignored: the work then runs
// at the normal priority.
void prioridade_baixa();

// The user's interface language as a Windows language identifier; absent where the system has no
// such setting (every system but Windows).
std::optional<int> ui_language_id();
// Language part of the process's character-handling locale ("pt_BR" of "pt_BR.UTF-8", "C"), or
// absent when the locale cannot be asked for.
std::optional<std::string> process_locale_language();

// Short description of the running operating system: "<name> (<version>)", or "?" when unknown.
std::string os_version_text();

// Current process id.
long process_id();

// Physical memory of the machine in bytes; 0 when the system does not say.
std::size_t physical_memory_bytes();
// Clock ticks per second, the unit of the CPU times in /proc/<pid>/stat.
double clock_ticks_per_second();
// Processor time the calling thread has used, in nanoseconds.
int64_t thread_cpu_ns();

}  // namespace quarnet::platform
