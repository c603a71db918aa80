#pragma once
// Files: owner-only access, full writes and whole-file replacement that a crash or a full disk can
// never leave half written.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quarnet::platform {

// Restricts an existing file to the current user (mode 0600; 0700 for a folder). False when the
// path does not exist or its mode cannot be changed; never throws and never creates anything.
bool restrict_to_owner(const std::string& path) noexcept;

// The current user's identity as text (the numeric user id).
std::string current_user_id();

// The access of a file as text, "uid=<owner> mode=<octal>" (mode 0600 reads "mode=0600"); the
// empty text when the file's status cannot be read.
std::string describe_access(const std::string& path);

// A write(2) in its place: what the writers below go through when one is handed in, as a test hands
// in a disk that fills or refuses. Empty: the system's write(2).
using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t n)>;

// Writes all `n` bytes to `fd` (through `write` when given), retrying interrupted and short writes.
// Returns 0, or the errno of the write that failed (a write of zero bytes counts as ENOSPC).
int write_all(int fd, const void* data, std::size_t n, const WriteFn& write = {}) noexcept;
inline int write_all(int fd, std::string_view bytes, const WriteFn& write = {}) noexcept {
  return write_all(fd, bytes.data(), bytes.size(), write);
}

// Runs a clean-up when the scope ends, unless cancelled first (the clean-up of a temporary file
// that only a successful step keeps).
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() {
    if (armed_) f_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  void cancel() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

// A new version of a file, built in a temporary file beside the target and moved over it in one
// step: readers see the old file or the whole new one, never a mix, and a failure at any point
// leaves the target as it was. Two writers of one target each finish whole; the last rename wins.
//
// Failures throw std::system_error whose text names the target and carries the system's reason
// ("cannot write out.json: No space left on device"). An uncommitted file removes its temporary.
class AtomicFile {
 public:
  struct Options {
    // Temporary name: folder of the target / prefix + random + suffix. The default prefix is "."
    // + the target's name + "-" (hidden from folder listings).
    std::string temp_prefix;
    std::string temp_suffix = ".tmp";
    mode_t mode = 0644;      // subject to the umask
    bool keep_mode = false;  // take the mode of the file being replaced, when there is one
    bool no_follow = false;  // never write through a link planted at the temporary name
    WriteFn write;           // the contents go through it (empty: the system's write(2))
  };
  // Replaces `target` by `tmp` (both paths); the default is rename(2).
  using Replace = std::function<void(const std::string& tmp, const std::string& target)>;

  explicit AtomicFile(std::string target);
  AtomicFile(std::string target, const Options& opt);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& target() const { return target_; }
  const std::string& temp_path() const { return tmp_; }
  int fd() const { return fd_; }

  void append(std::string_view bytes);
  // Flushes the new contents to the disk, closes the file and moves it over the target (then
  // flushes the folder, so the rename itself survives a crash).
  void commit(const Replace& replace = {});

 private:
  [[noreturn]] void fail(const char* what, int err);
  std::string target_;
  std::string tmp_;
  WriteFn write_;
  int fd_ = -1;
  bool done_ = false;
};

// `bytes` as the whole new contents of `path`, through an AtomicFile.
void write_file_atomically(const std::string& path, std::string_view bytes, const AtomicFile::Options& opt = {});

}  // namespace quarnet::platform
