#pragma once
// base64 as Python's base64 module writes and reads it.
#include <string>
#include <string_view>

namespace quarnet::py {

// base64.urlsafe_b64encode(b): the URL-safe alphabet ("-" and "_"), "=" padding kept.
std::string urlsafe_b64encode(std::string_view bytes);
// base64.urlsafe_b64decode(s) of a text: "-" and "+" both read as 62, "_" and "/" both as 63, any
// other ASCII character outside the alphabet skipped, a "=" counting as padding only after two
// characters of a group, and the padding that completes a group ending the reading (what follows is
// ignored). Throws ValueError for a character beyond ASCII, a last group of one character ("Invalid
// base64-encoded string: ...") and a last group of two or three without its padding ("Incorrect
// padding").
std::string urlsafe_b64decode(std::string_view text);

}  // namespace quarnet::py
