#pragma once
// Small helpers shared by every test executable.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace quarnet::testing {

// A fresh, empty folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The source tree (QUARNET_SOURCE_DIR as CTest sets it, else the tree this build came from).
std::filesystem::path source_dir();
// Path of a fixture file under tests/fixtures/ in the source tree.
std::filesystem::path fixture(const std::string& relative);

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

// What `texto` holds where `molde` holds the mark "\x01" (a value the test cannot know ahead, as the
// name of a temporary file), when the rest of `texto` is `molde`'s; nothing otherwise.
std::optional<std::string> no_lugar_da_marca(const std::string& texto, const std::string& molde);

// An environment variable set to `valor` while the object lives, then restored (or unset).
class VariavelTemporaria {
 public:
  VariavelTemporaria(const char* nome, const std::string& valor);
  ~VariavelTemporaria();
  VariavelTemporaria(const VariavelTemporaria&) = delete;
  VariavelTemporaria& operator=(const VariavelTemporaria&) = delete;

 private:
  const char* nome_;
  std::optional<std::string> antes_;
};

// A child's environment, made before the fork: this process's own with `mudadas` set. A child of
// a process with other threads running must take no lock before it execs (setenv and malloc do:
// one another thread held at the fork is never let go in the child), so it gets this ready for
// execve.
class AmbienteDoFilho {
 public:
  explicit AmbienteDoFilho(const std::map<std::string, std::string>& mudadas);
  AmbienteDoFilho(const AmbienteDoFilho&) = delete;
  AmbienteDoFilho& operator=(const AmbienteDoFilho&) = delete;
  char* const* envp() const { return ponteiros_.data(); }

 private:
  std::vector<std::string> linhas_;
  std::vector<char*> ponteiros_;
};

// A disk that fills after `room` more bytes: later writes through write() fail with ENOSPC. A test
// hands write() to the one writer it tests (through that writer's options or object); every copy
// of it shares the one room.
class FullDisk {
 public:
  explicit FullDisk(std::size_t room = 0);
  const platform::WriteFn& write() const { return write_; }

 private:
  platform::WriteFn write_;
};

// Waits (up to `segundos` of real time, a guard only) until `feito` holds, asking it again every
// millisecond; true when it holds.
bool ate_que(const std::function<bool()>& feito, double segundos = 60.0);
// The calling thread's id, for `bloqueada`.
pid_t id_da_thread();
// Waits (up to `segundos`) until thread `tid` of this process sleeps on a futex, as a thread
// blocked on a lock another thread holds does; true when it does.
bool bloqueada(pid_t tid, double segundos = 60.0);
// Waits (up to `segundos`) until process `pid` has ended (a zombie not yet reaped counts); true when
// it has.
bool terminado(pid_t pid, double segundos = 60.0);

}  // namespace quarnet::testing
