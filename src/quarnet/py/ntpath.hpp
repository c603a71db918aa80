#pragma once
// Windows path rules as Python's ntpath module applies them, on any platform: price-file paths
// stored by the program come from Windows and are compared the way Windows reads them.
#include <string>
#include <string_view>
#include <utility>

namespace quarnet::py {

// ntpath.splitdrive(p): (drive or UNC share, rest); the two parts joined give p back.
std::pair<std::string, std::string> ntpath_splitdrive(std::string_view p);
// ntpath.normpath(p): forward slashes become backslashes, repeated separators and "." segments
// go, ".." cancels the segment before it, the drive or share prefix stays; "" gives ".".
std::string ntpath_normpath(std::string_view p);

}  // namespace quarnet::py
