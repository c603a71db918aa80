#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>

namespace quarnet::platform {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string name_of(const std::string& path) {
  const std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string random_letters(int n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(kAlphabet[rng() % (sizeof kAlphabet - 1)]);
  return s;
}

void sync_folder(const std::string& path) {
  const int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

bool restrict_to_owner(const std::string& path) noexcept {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  return ::chmod(path.c_str(), mode) == 0;
}

std::string current_user_id() { return std::to_string(static_cast<unsigned long>(::geteuid())); }

std::string describe_access(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, "uid=%lu mode=%04o", static_cast<unsigned long>(st.st_uid),
                static_cast<unsigned>(st.st_mode & 07777));
  return buf;
}

int write_all(int fd, const void* data, std::size_t n, const WriteFn& w) noexcept {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t r = w ? w(fd, p, n) : ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return ENOSPC;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

AtomicFile::AtomicFile(std::string target) : AtomicFile(std::move(target), Options{}) {}

AtomicFile::AtomicFile(std::string target, const Options& opt)
    : target_(std::move(target)), write_(opt.write) {
  std::string prefix = opt.temp_prefix;
  if (prefix.empty()) {
    prefix.push_back('.');
    prefix.append(name_of(target_)).push_back('-');
  }
  const std::string folder = folder_of(target_);
  int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  if (opt.no_follow) flags |= O_NOFOLLOW;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tmp_ = folder + "/" + prefix + random_letters(8) + opt.temp_suffix;
    fd_ = ::open(tmp_.c_str(), flags, opt.mode);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int e = errno;
    tmp_.clear();
    throw std::system_error(e, std::generic_category(), "cannot create a temporary file beside " + target_);
  }
  // The new file keeps the access of the one it replaces.
  struct stat old {};
  if (opt.keep_mode && ::stat(target_.c_str(), &old) == 0) (void)::fchmod(fd_, old.st_mode & 07777);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!done_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

void AtomicFile::fail(const char* what, int err) {
  throw std::system_error(err, std::generic_category(), std::string(what) + " " + target_);
}

void AtomicFile::append(std::string_view bytes) {
  if (const int e = write_all(fd_, bytes, write_)) fail("cannot write", e);
}

void AtomicFile::commit(const Replace& replace) {
  if (::fsync(fd_) != 0) fail("cannot write", errno);
  const int fd = fd_;
  fd_ = -1;
  // A late write error (a network file system) shows only at close.
  if (::close(fd) != 0) fail("cannot write", errno);
  if (replace) {
    replace(tmp_, target_);
  } else if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    fail("cannot replace", errno);
  }
  done_ = true;
  sync_folder(target_);
}

void write_file_atomically(const std::string& path, std::string_view bytes, const AtomicFile::Options& opt) {
  AtomicFile f(path, opt);
  f.append(bytes);
  f.commit();
}


}  // namespace quarnet::platform
