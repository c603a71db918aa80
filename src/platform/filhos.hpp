#pragma once
// Child processes that end with the program. Once amarrar_filhos_ao_processo has run, every child
// started through spawn_child gets SIGKILL when this process ends, however it ends (normal exit,
// forced exit, crash). The mining pool's workers tie themselves to the pool in the same way.
//
// One kind of child must outlive the program: the installer of a new version. A thread that opens
// filhos_fora_do_job starts its children in a session of their own and without that tie, for as
// long as the scope is open. Only that thread is let out: children that other threads start in the
// meantime stay tied.
#include <sys/types.h>

#include <string>
#include <vector>

namespace quarnet::platform {

// Ties the children started from now on to this process. True once the process is tied (always,
// where the system offers the parent-death signal).
bool amarrar_filhos_ao_processo();
// Whether amarrar_filhos_ao_processo has run in this process.
bool filhos_amarrados();

// The release scope: while it lives, children that the calling thread starts through spawn_child
// are not tied to the process and start in a session of their own. Does nothing in a process that
// is not tied. Leave it on the thread that opened it; scopes nest.
class FilhosForaDoJob {
 public:
  FilhosForaDoJob();
  ~FilhosForaDoJob();
  FilhosForaDoJob(FilhosForaDoJob&& outro) noexcept;
  FilhosForaDoJob(const FilhosForaDoJob&) = delete;
  FilhosForaDoJob& operator=(const FilhosForaDoJob&) = delete;
  FilhosForaDoJob& operator=(FilhosForaDoJob&&) = delete;

 private:
  bool soltou_ = false;
};
FilhosForaDoJob filhos_fora_do_job();

// Starts `argv[0]` (looked up in PATH when it holds no "/") with the arguments `argv`, never through
// a shell, and returns its process id; the caller reaps it. A tied child is started from a thread
// that lives as long as the process, so the tie follows the process, not the calling thread.
// Throws std::system_error when the program cannot be started (ENOENT for a program not found).
pid_t spawn_child(const std::vector<std::string>& argv);
// The same for the program open at `fd` (exec'd from the descriptor, so what runs is the file that
// was opened, whatever its path names now), in the folder `pasta`; argv[0] is only its name. Meant
// for a released thread (inside filhos_fora_do_job); elsewhere the child is tied from this thread.
pid_t spawn_child_from_fd(int fd, const std::vector<std::string>& argv, const std::string& pasta);

}  // namespace quarnet::platform
