#pragma once
// Unicode-aware regular expressions (PCRE2, UTF mode) with Python re's substitution semantics.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::py {

struct Match {
  std::vector<std::string> groups;  // group 0 is the whole match; unmatched groups are empty
  std::vector<bool> matched;        // whether each group took part
};

class Regex {
 public:
  // Flags: Python's re.IGNORECASE, re.MULTILINE, re.DOTALL.
  enum Flags : unsigned { kNone = 0, kIgnoreCase = 1, kMultiline = 2, kDotAll = 4 };
  explicit Regex(std::string_view pattern, unsigned flags = kNone);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  bool search(std::string_view subject, Match* m = nullptr) const;
  bool fullmatch(std::string_view subject, Match* m = nullptr) const;
  // re.sub with a replacement template (\1, \g<name>) or a function of the match.
  std::string sub(std::string_view repl, std::string_view subject) const;
  std::string sub(const std::function<std::string(const Match&)>& fn, std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnet::py
