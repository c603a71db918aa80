#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace quarnet::platform {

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

}  // namespace quarnet::platform
