// Runs regular expressions written for Python through PCRE2's 8-bit library. The constructor
// rewrites the few constructs that PCRE2 reads differently and compiles the result; searches and
// substitutions then share that compiled code. A substitution with a text template first parses it
// into literal pieces and group numbers, then joins those for each match. Bad patterns, bad
// templates and failed matches are raised as ValueError. The code unit width has to be defined
// before pcre2.h is included, because the header picks its function and type names from it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "quarnet/py/regex.hpp"

#include <pcre2.h>

#include <variant>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {

namespace {

// Python's \Z (end of subject only) is PCRE2's \z, Python's {,n} is {0,n} and Python's \s has four
// more characters; everything else used here reads the same.
std::string translate_pattern(std::string_view p) {
  // Walks the pattern byte by byte, tracking whether it is inside a character class. UTF-8 text
  // passes through intact, since bytes of a multi-byte character never equal the ASCII characters
  // tested here.
  std::string out;
  out.reserve(p.size() + 8);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      ++i;
      // Python's \s also takes the separators U+001C..U+001F, which Unicode does not call space.
      if (e == 's') {
        // Inside a class only the members are added, as the brackets are already there: [\s,]
        // becomes [\s\x{1c}-\x{1f},].
        out += in_class ? "\\s\\x{1c}-\\x{1f}" : "[\\s\\x{1c}-\\x{1f}]";
      } else if (e == 'S' && !in_class) {
        out += "[^\\s\\x{1c}-\\x{1f}]";
      } else {
        out.push_back('\\');
        out.push_back(!in_class && e == 'Z' ? 'z' : e);
      }
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out.push_back(c);
      continue;
    }
    if (c == '[') {
      in_class = true;
      out.push_back(c);
      // a ']' first in the class (after an optional '^') is a literal
      if (i + 1 < p.size() && p[i + 1] == '^') out.push_back(p[++i]);
      if (i + 1 < p.size() && p[i + 1] == ']') out.push_back(p[++i]);
      continue;
    }
    if (c == '{' && i + 2 < p.size() && p[i + 1] == ',') {
      std::size_t j = i + 2;
      while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
      // At least one digit and a closing brace are required. a{,3} becomes a{0,3}, while {,} and
      // {,x} are copied unchanged.
      if (j > i + 2 && j < p.size() && p[j] == '}') {
        out += "{0";
        continue;  // the ',' and the digits follow as they are
      }
    }
    out.push_back(c);
  }
  return out;
}

[[noreturn]] void template_error(const std::string& msg, std::size_t pos) {
  throw ValueError(msg + " at position " + std::to_string(pos));
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }

// Bytes from 0x80 up are accepted, so a group name may hold non-ASCII letters in UTF-8. A leading
// digit is refused, which sends \g<1> down the numeric path in parse_template.
bool is_identifier(std::string_view s) {
  if (s.empty() || is_digit(s[0])) return false;
  for (char c : s)
    if (!(is_ascii_letter(c) || is_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80)) return false;
  return true;
}

}  // namespace

// Owns the compiled pattern. Matching leaves it unchanged, because each call allocates its own
// match data and frees it on both the normal and the throwing path.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  uint32_t groups = 0;

  ~Impl() {
    // The code is still null when compilation fails and the Regex constructor throws.
    if (code) pcre2_code_free(code);
  }

  // Runs one match from `start`; fills ovector on success.
  bool run(std::string_view subject, std::size_t start, uint32_t options, pcre2_match_data* md) const {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, md,
                         nullptr);
    // The match data is sized from the pattern, so there is room for every group. No match is an
    // ordinary false; other negative codes, such as an exceeded match limit, become exceptions.
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return false;
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    throw ValueError(std::string("regular expression match failed: ") + reinterpret_cast<const char*>(buf));
  }

  // One match from the start of the subject under `options`; its groups go to m when given.
  bool match_once(std::string_view subject, uint32_t options, Match* m) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    bool ok = false;
    try {
      ok = run(subject, 0, options, md);
      if (ok) fill(subject, md, m);
    } catch (...) {
      pcre2_match_data_free(md);
      throw;
    }
    pcre2_match_data_free(md);
    return ok;
  }

  void fill(std::string_view subject, pcre2_match_data* md, Match* m) const {
    if (!m) return;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Both vectors are reset for each match, so a Match reused by substitute keeps nothing from
    // the previous one. Index 0 is the whole match. A group that took no part stays "" with
    // matched false, which tells it apart from one that matched empty text.
    m->groups.assign(groups + 1, std::string());
    m->matched.assign(groups + 1, false);
    for (uint32_t g = 0; g <= groups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m->matched[g] = true;
      m->groups[g] = std::string(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    }
  }

  // Python's template: literal pieces and group numbers.
  using Piece = std::variant<std::string, uint32_t>;
  std::vector<Piece> parse_template(std::string_view t) const {
    std::vector<Piece> pieces;
    std::string lit;
    auto flush = [&] {
      if (!lit.empty()) pieces.emplace_back(std::move(lit));
      // A moved-from string has an unspecified value, so it is cleared before more literal text is
      // collected.
      lit.clear();
    };
    // Index 0 is valid and stands for the whole match, but only \g<0> reaches it, as \0 starts an
    // octal escape. Pending literal text is flushed first to keep the pieces in template order.
    auto group = [&](long index, std::size_t pos) {
      if (index < 0 || static_cast<unsigned long>(index) > groups)
        template_error("invalid group reference " + std::to_string(index), pos);
      flush();
      pieces.emplace_back(static_cast<uint32_t>(index));
    };
    std::size_t i = 0;
    while (i < t.size()) {
      if (t[i] != '\\') {
        lit.push_back(t[i++]);
        continue;
      }
      if (i + 1 >= t.size()) template_error("bad escape (end of pattern)", i);
      const char c = t[i + 1];
      const std::size_t start = i;
      i += 2;
      if (c == 'g') {
        if (i >= t.size() || t[i] != '<') template_error("missing <", i);
        std::size_t close = t.find('>', i + 1);
        if (close == std::string_view::npos) template_error("missing >, unterminated name", i + 1);
        std::string_view name = t.substr(i + 1, close - i - 1);
        if (name.empty()) template_error("missing group name", i + 1);
        i = close + 1;
        if (is_identifier(name)) {
          int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(std::string(name).c_str()));
          if (n < 0) throw ValueError("unknown group name '" + std::string(name) + "'");
          // By now i is just past the '>', so this position is the first character of the name:
          // for \g<ab> at the start, 6 - 2 - 1 = 3.
          group(n, i - name.size() - 1);
        } else {
          long index = 0;
          for (char d : name) {
            if (!is_digit(d)) template_error("bad character in group name '" + std::string(name) + "'", i - name.size() - 1);
            index = index * 10 + (d - '0');
            // Capped on each digit so that a long number cannot overflow; the capped value is
            // still far above any group count PCRE2 allows, and is refused by group.
            if (index > 1000000) index = 1000000;
          }
          group(index, i - name.size() - 1);
        }
      } else if (c == '0') {
        // At most two more octal digits are taken: \012 gives 1 * 8 + 2 = 10, a newline, and in
        // \0123 the 3 is literal text.
        int v = 0;
        int k = 0;
        while (k < 2 && i < t.size() && is_oct(t[i])) v = v * 8 + (t[i++] - '0'), ++k;
        append_utf8(lit, static_cast<char32_t>(v & 0xFF));
      } else if (is_digit(c)) {
        bool octal = false;
        if (i < t.size() && is_digit(t[i])) {
          const char c2 = t[i++];
          // Three octal digits make a character: \101 is 64 + 0 + 1 = 65, "A". Otherwise two
          // digits are a group number, so \12 is group 12 and \189 is group 18 followed by a
          // literal 9.
          if (is_oct(c) && is_oct(c2) && i < t.size() && is_oct(t[i])) {
            const int v = (c - '0') * 64 + (c2 - '0') * 8 + (t[i++] - '0');
            if (v > 0377) template_error("octal escape value \\" + std::string(t.substr(start + 1, 3)) + " outside of range 0-0o377", start);
            append_utf8(lit, static_cast<char32_t>(v));
            octal = true;
          } else {
            if (!octal) group((c - '0') * 10 + (c2 - '0'), start + 1);
            continue;
          }
        } else {
          group(c - '0', start + 1);
        }
      } else {
        switch (c) {
          case 'a': lit.push_back('\a'); break;
          case 'b': lit.push_back('\b'); break;
          case 'f': lit.push_back('\f'); break;
          case 'n': lit.push_back('\n'); break;
          case 'r': lit.push_back('\r'); break;
          case 't': lit.push_back('\t'); break;
          case 'v': lit.push_back('\v'); break;
          case '\\': lit.push_back('\\'); break;
          default:
            // Unknown letter escapes are errors, while other characters keep their backslash: \.
            // stays as \. in the output.
            if (is_ascii_letter(c)) template_error(std::string("bad escape \\") + c, start);
            lit.push_back('\\');
            lit.push_back(c);
        }
      }
    }
    flush();
    return pieces;
  }

  template <class Emit>
  std::string substitute(std::string_view subject, Emit emit) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    std::string out;
    std::size_t i = 0, pos = 0;
    bool must_advance = false;
    Match m;
    try {
      // The end of the subject is included, since an empty match can occur there.
      while (pos <= subject.size()) {
        // After an empty match the next search starts at the same place but may not be empty
        // there, so the loop always moves on. After a non-empty match an empty one right behind it
        // is allowed: x* replaced by - turns abxd into -a-b--d-.
        if (!run(subject, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, md)) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const std::size_t b = ov[0], e = ov[1];
        if (i < b) out.append(subject.substr(i, b - i));
        fill(subject, md, &m);
        emit(out, m);
        i = e;
        must_advance = e == b;
        pos = e;
      }
    } catch (...) {
      pcre2_match_data_free(md);
      throw;
    }
    pcre2_match_data_free(md);
    if (i < subject.size()) out.append(subject.substr(i));
    return out;
  }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  // Classes such as \w and \d follow Unicode, and invalid UTF-8 in a subject does not make the
  // match fail with an error.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  const std::string p = translate_pattern(pattern);
  int err = 0;
  PCRE2_SIZE off = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options, &err, &off, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw ValueError(std::string(reinterpret_cast<const char*>(buf)) + " at position " + std::to_string(off));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // plain interpretation when JIT is unavailable
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

// Defaulted here, where Impl is a complete type and can be deleted.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view subject, Match* m) const { return impl_->match_once(subject, 0, m); }

bool Regex::fullmatch(std::string_view subject, Match* m) const {
  // Anchoring both ends makes the matcher backtrack until the whole subject is covered: a|ab
  // matches "ab" although a alone succeeds first.
  return impl_->match_once(subject, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m);
}

std::string Regex::sub(std::string_view repl, std::string_view subject) const {
  // Parsed once before matching, so a bad template raises even when the pattern matches nowhere.
  const auto pieces = impl_->parse_template(repl);
  return impl_->substitute(subject, [&](std::string& out, const Match& m) {
    for (const auto& p : pieces) {
      if (const auto* s = std::get_if<std::string>(&p))
        out += *s;
      else
        out += m.groups[std::get<uint32_t>(p)];  // an unmatched group gives ""
    }
  });
}

std::string Regex::sub(const std::function<std::string(const Match&)>& fn, std::string_view subject) const {
  // The function's result is inserted as it is; backslashes in it are not read as template
  // escapes.
  return impl_->substitute(subject, [&](std::string& out, const Match& m) { out += fn(m); });
}

}  // namespace quarnet::py
