#pragma once
// The rewrites both shim generators (gen.cpp, replay_gen.cpp) make to an exported advisor's text
// so that g++ compiles it against the stand-in.
//
// MQL5 spells the terminal's predefined variables (the chart's symbol, point and digits) and some
// of the advisor's own helpers with a leading underscore and a capital, a form C++ reserves to the
// implementation in every scope. So no such name reaches the C++: each one, as a whole token
// outside strings, character constants and comments, becomes a name of ours, "mql5_" and the name
// without its underscore: the three predefined ones in lower case (mql5_symbol, mql5_point,
// mql5_digits: the stand-in's state), any other as it is spelled (the advisor's own helpers).
// A token with a double underscore, reserved as well, has no name to become, so it is refused
// (std::runtime_error) rather than written. Strings and comments keep the text as exported.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mql5_shim {

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// The MQL5 forms C++ lacks that both generators meet in every advisor.
inline std::string common_rewrites(std::string s) {
  s = replace_all(s, "int &v[]", "int *v");
  return replace_all(s, "QN_FUSO_EMPRESA==\"\"", "string(QN_FUSO_EMPRESA)==\"\"");
}

// The C++ name of one MQL5 token (a word that does not start with a digit).
inline std::string cpp_name(std::string_view token) {
  if (token.find("__") != std::string_view::npos)
    throw std::runtime_error("a name with a double underscore has no C++ form: " + std::string(token));
  if (token.size() < 2 || token[0] != '_' || token[1] < 'A' || token[1] > 'Z') return std::string(token);
  const std::string_view name = token.substr(1);
  for (const std::string_view predefined : {"Symbol", "Point", "Digits"})
    if (name == predefined) {
      std::string lower(name);
      lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
      return "mql5_" + lower;
    }
  return "mql5_" + std::string(name);
}

// The whole text with each token outside strings, character constants and comments given its
// C++ name.
inline std::string cpp_names(std::string_view mq5) {
  auto word = [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  std::string out;
  out.reserve(mq5.size() + mq5.size() / 16);
  std::size_t i = 0;
  // Copies [i, end) and moves past it.
  auto copy_to = [&](std::size_t end) {
    end = end < mq5.size() ? end : mq5.size();
    out.append(mq5.substr(i, end - i));
    i = end;
  };
  while (i < mq5.size()) {
    const char c = mq5[i];
    if (mq5.compare(i, 2, "//") == 0) {
      copy_to(mq5.find('\n', i));
    } else if (mq5.compare(i, 2, "/*") == 0) {
      const std::size_t end = mq5.find("*/", i + 2);
      copy_to(end == std::string_view::npos ? end : end + 2);
    } else if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < mq5.size() && mq5[j] != c && mq5[j] != '\n') j += mq5[j] == '\\' ? 2 : 1;
      copy_to(j + 1);
    } else if (word(c)) {
      std::size_t j = i;
      while (j < mq5.size() && word(mq5[j])) ++j;
      if (c >= '0' && c <= '9') {
        copy_to(j);  // a number's digits and suffix
      } else {
        out += cpp_name(mq5.substr(i, j - i));
        i = j;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace mql5_shim
