#pragma once
// Owner-only access to files and folders (POSIX permission bits).
#include <string>

namespace quarnet::platform {

// Restricts an existing file to the current user (mode 0600; 0700 for a folder). False when the
// path does not exist or its mode cannot be changed; never throws and never creates anything.
bool restrict_to_owner(const std::string& path) noexcept;

// The current user's identity as text (the numeric user id).
std::string current_user_id();

// The access of a file as text, "uid=<owner> mode=<octal>" (mode 0600 reads "mode=0600"); the
// empty text when the file's status cannot be read.
std::string describe_access(const std::string& path);

}  // namespace quarnet::platform
