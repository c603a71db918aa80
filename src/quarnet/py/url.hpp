#pragma once
// urllib.parse.urlsplit: the five parts of an address by the generic URI syntax.
#include <string>
#include <string_view>

namespace quarnet::py {

struct PartesDaUrl {
  std::string scheme;  // lower case
  std::string netloc;  // as written
  std::string path;
  std::string query;
  std::string fragment;
};

// Leading and trailing C0 controls and spaces are stripped and tabs and line breaks removed first;
// the scheme is the text before the first ':' when it is a letter followed by letters, digits,
// '+', '-' or '.'; the network location follows "//" up to '/', '?' or '#'. Throws ValueError
// ("Invalid IPv6 URL") for a network location with an unbalanced '[' or ']'.
PartesDaUrl urlsplit(std::string_view url);
// SplitResult.hostname of a network location: without user information, port and the brackets of
// an IPv6 literal, in lower case ("" when there is none).
std::string hostname(std::string_view netloc);

}  // namespace quarnet::py
