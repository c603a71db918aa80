/*
 * Splits and normalises Windows paths purely as text. ntpath_normpath converts the slashes, has
 * ntpath_splitdrive take off the drive or share, then reduces the remaining segments and joins
 * them behind that prefix. ntpath_splitdrive searches a converted copy but cuts the original,
 * which works because the conversion swaps byte for byte and keeps offsets.
 */
#include "quarnet/py/ntpath.hpp"

#include <vector>

#include "quarnet/py/text.hpp"

namespace quarnet::py {

namespace {

std::string replace_slashes(std::string_view p) {
  std::string r(p);
  for (char& c : r)
    if (c == '/') c = '\\';
  return r;
}

}  // namespace

std::pair<std::string, std::string> ntpath_splitdrive(std::string_view p) {
  if (len(p) >= 2) {
    const std::string normp = replace_slashes(p);
    if (normp.compare(0, 2, "\\\\") == 0) {
      // \\server\share, \\?\UNC\server\share, \\.\device. Only ASCII upper-cases to the prefix, so
      // the 8 code points it covers are 8 bytes.
      const std::size_t start = upper(slice(normp, 0, 8)) == "\\\\?\\UNC\\" ? 8 : 2;
      const std::size_t index = normp.find('\\', start);
      if (index == std::string::npos) return {std::string(p), std::string()};
      const std::size_t index2 = normp.find('\\', index + 1);
      // With no separator after the share, as in \\server\share, the whole text is the prefix and
      // the rest is empty.
      if (index2 == std::string::npos) return {std::string(p), std::string()};
      return {std::string(p.substr(0, index2)), std::string(p.substr(index2))};
    }
    if (normp.size() >= 2) {
      // normp[1:2] == ":" counts code points: the colon must be the second one.
      std::size_t i = 0;
      decode_utf8(normp, i);
      if (i < normp.size() && normp[i] == ':') return {std::string(p.substr(0, i + 1)), std::string(p.substr(i + 1))};
    }
  }
  return {std::string(), std::string(p)};
}

std::string ntpath_normpath(std::string_view p) {
  const std::string path0 = replace_slashes(p);
  auto [prefix, path] = ntpath_splitdrive(path0);
  if (!path.empty() && path[0] == '\\') {
    prefix += '\\';
    path.erase(0, path.find_first_not_of('\\') == std::string::npos ? path.size() : path.find_first_not_of('\\'));
  }
  std::vector<std::string> comps = split(path, '\\');
  std::size_t i = 0;
  const bool prefix_ends_sep = !prefix.empty() && prefix.back() == '\\';
  while (i < comps.size()) {
    if (comps[i].empty() || comps[i] == ".") {
      comps.erase(comps.begin() + static_cast<long>(i));
    } else if (comps[i] == "..") {
      if (i > 0 && comps[i - 1] != "..") {
        comps.erase(comps.begin() + static_cast<long>(i) - 1, comps.begin() + static_cast<long>(i) + 1);
        // Both segments are gone, so i steps back to the one that followed: in a\b\..\c it goes
        // from 2 to 1, now c.
        --i;
      } else if (i == 0 && prefix_ends_sep) {
        // Nothing lies above a root: c:\..\a gives c:\a, while c:..\a keeps its dots.
        comps.erase(comps.begin());
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
  if (prefix.empty() && comps.empty()) comps.emplace_back(".");
  std::string out = prefix;
  for (std::size_t k = 0; k < comps.size(); ++k) {
    if (k) out += '\\';
    out += comps[k];
  }
  return out;
}

}  // namespace quarnet::py
