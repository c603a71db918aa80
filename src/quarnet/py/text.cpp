/*
 * Steps through UTF-8 text by code point, with decode_utf8 as the common step: a loop passes it a
 * byte index, gets a code point back and finds the index moved past it. An undecodable byte gives
 * U+FFFD and a move of one, while a real U+FFFD takes three bytes, so callers that must tell them
 * apart compare the width. Case changes go byte by byte for ASCII and otherwise through UTF-16 and
 * ICU, under the root locale, so the user's language has no effect.
 */
#include "quarnet/py/text.hpp"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/hex.hpp"

namespace quarnet::py {

char32_t decode_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n;
  char32_t cp;
  // C0 and C1 could begin only overlong forms, and leads above F4 only values past U+10FFFF, so
  // they fall to the last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  // j runs ahead while i stays on the lead byte, so a failure skips just that byte and the next
  // call starts at the one after it. The truncated pair E2 82 therefore gives two U+FFFD.
  std::size_t j = i + 1;
  for (int k = 0; k < n; ++k, ++j) {
    if (j >= s.size()) {
      ++i;
      return 0xFFFD;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 0x03, then 0x03 << 6 | 0x29 gives
    // 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 has the right shape but gives 0, which is
  // below 0x800 and so overlong.
  if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i = j;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// One decoded code point with its byte range; invalid bytes are marked.
struct Cp {
  char32_t cp;
  std::size_t begin, end;
  bool invalid;
};

std::vector<Cp> code_points(std::string_view s) {
  std::vector<Cp> v;
  v.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = decode_utf8(s, i);
    v.push_back({c, b, i, c == 0xFFFD && i - b == 1});
  }
  return v;
}

bool py_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool py_printable(char32_t c) {
  // The plain blank is itself a U_SPACE_SEPARATOR, so without this test it would be refused below.
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR: case U_UNASSIGNED:
    case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

bool py_alnum(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER: case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool line_break(char32_t c) {
  switch (c) {
    case '\n': case '\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

std::u16string to_u16(std::string_view s) {
  std::u16string u;
  u.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = decode_utf8(s, i);
    if (c >= 0x10000) {
      // Builds a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give D83D and whose lower
      // ten bits give DE00.
      c -= 0x10000;
      u.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      u.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      u.push_back(static_cast<char16_t>(c));
    }
  }
  return u;
}

std::string from_u16(const std::u16string& u) {
  std::string out;
  out.reserve(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

enum class CaseOp { kLower, kUpper, kTitle, kFold };

std::string case_map(std::string_view s, CaseOp op) {
  if (s.empty()) return {};
  std::u16string src = to_u16(s);
  // Leaves room for mappings that grow, as one character may become up to three; a result that
  // still does not fit is handled by the second run.
  std::u16string dst(src.size() * 3 + 8, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  auto* d = reinterpret_cast<UChar*>(dst.data());
  const auto* sp = reinterpret_cast<const UChar*>(src.data());
  const auto cap = static_cast<int32_t>(dst.size());
  const auto len = static_cast<int32_t>(src.size());
  auto run = [&](UChar* out, int32_t size) {
    switch (op) {
      case CaseOp::kLower: return u_strToLower(out, size, sp, len, "", &err);
      case CaseOp::kUpper: return u_strToUpper(out, size, sp, len, "", &err);
      case CaseOp::kTitle: return u_strToTitle(out, size, sp, len, nullptr, "", &err);
      case CaseOp::kFold: return u_strFoldCase(out, size, sp, len, U_FOLD_CASE_DEFAULT, &err);
    }
    return 0;
  };
  n = run(d, cap);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // ICU does nothing when the error code passed in already holds a failure, so this reset must
    // come before the second run. n is the length the first run asked for.
    err = U_ZERO_ERROR;
    dst.assign(static_cast<std::size_t>(n), u'\0');
    n = run(reinterpret_cast<UChar*>(dst.data()), n);
  }
  // A failed mapping hands back the text unchanged. After a successful one, invalid bytes come out
  // as U+FFFD, because to_u16 has already replaced them.
  if (U_FAILURE(err)) return std::string(s);
  dst.resize(static_cast<std::size_t>(n));
  return from_u16(dst);
}

}  // namespace

std::size_t len(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    decode_utf8(s, i);
    ++n;
  }
  return n;
}

std::string slice(std::string_view s, long start, long stop) {
  auto cps = code_points(s);
  const long n = static_cast<long>(cps.size());
  // Counts negative indices from the end, then clamps to 0..n. For "héllo" with start -3 and stop
  // 5 the range becomes 2 to 5, which is bytes 3 to 6, "llo".
  auto fix = [n](long k) {
    if (k < 0) k += n;
    if (k < 0) k = 0;
    if (k > n) k = n;
    return k;
  };
  start = fix(start);
  stop = fix(stop);
  // The lookups below rely on this return: past it 0 <= start < stop <= n holds, so both indices
  // exist even when s is empty.
  if (stop <= start) return {};
  std::size_t b = cps[static_cast<std::size_t>(start)].begin;
  std::size_t e = cps[static_cast<std::size_t>(stop - 1)].end;
  return std::string(s.substr(b, e - b));
}

namespace {
// ASCII text maps byte by byte exactly as Python does; only other text goes through ICU.
bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// de and ate are the first letters of the source and target ranges, so 'G' - 'A' + 'a' gives 'g'.
// op serves non-ASCII text and must name the same change.
std::string ascii_case(std::string_view s, char de, char ate, CaseOp op) {
  if (!ascii(s)) return case_map(s, op);
  std::string out(s);
  for (auto& c : out) {
    if (c >= de && c <= static_cast<char>(de + 25)) c = static_cast<char>(c - de + ate);
  }
  return out;
}
}  // namespace

std::string lower(std::string_view s) { return ascii_case(s, 'A', 'a', CaseOp::kLower); }
std::string upper(std::string_view s) { return ascii_case(s, 'a', 'A', CaseOp::kUpper); }
std::string casefold(std::string_view s) { return ascii_case(s, 'A', 'a', CaseOp::kFold); }

// decode_utf8 leaves i at the end of the first code point, which splits the text in two. Title
// case is not upper case: "ß" gives "Ss", not "SS".
std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  std::size_t i = 0;
  decode_utf8(s, i);
  std::string first = case_map(s.substr(0, i), CaseOp::kTitle);
  return first + case_map(s.substr(i), CaseOp::kLower);
}

// An undecodable byte gives false, since U+FFFD is classed as a symbol; the same holds for
// isalpha, isdecimal and isspace.
bool isalnum(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size())
    if (!py_alnum(decode_utf8(s, i))) return false;
  return true;
}

bool isalpha(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size())
    if (!u_isalpha(static_cast<UChar32>(decode_utf8(s, i)))) return false;
  return true;
}

// Narrower than isalnum: the superscript two passes there but fails here, as its class is not
// decimal digit.
bool isdecimal(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size())
    if (u_charType(static_cast<UChar32>(decode_utf8(s, i))) != U_DECIMAL_DIGIT_NUMBER) return false;
  return true;
}

bool isprintable(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = decode_utf8(s, i);
    if (c == 0xFFFD && i - b == 1) return false;
    if (!py_printable(c)) return false;
  }
  return true;
}

bool isspace(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  while (i < s.size())
    if (!py_space(decode_utf8(s, i))) return false;
  return true;
}

std::string strip(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t i = b;
    if (!py_space(decode_utf8(s, i))) break;
    b = i;
  }
  // The end is trimmed by stepping back over at most three continuation bytes. For "x" and U+3000
  // (E3 80 80), st goes from 3 to 1, the decode ends at 4, and e drops to 1.
  std::size_t e = s.size();
  while (e > b) {
    // step back to the start of the last code point
    std::size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
    std::size_t i = st;
    char32_t c = decode_utf8(s, i);
    // When the decode does not end at e, the tail is not one whole code point, so its last byte is
    // invalid and stays.
    if (i != e || !py_space(c)) break;
    e = st;
  }
  return std::string(s.substr(b, e - b));
}

// Searching by byte suits an ASCII separator, as the bytes of longer sequences are 0x80 or above.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = s.find(sep, from);
    out.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> out;
  std::size_t i = 0, line_start = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = decode_utf8(s, i);
    if (!line_break(c)) continue;
    std::size_t eol = i;
    // CR LF is one break, so i must move past the LF too; otherwise the LF would add an empty
    // line.
    if (c == '\r' && i < s.size() && s[i] == '\n') eol = ++i;
    out.emplace_back(s.substr(line_start, (keepends ? eol : b) - line_start));
    line_start = i;
  }
  // A break at the very end opens no further line: "a\r\nb\n" gives "a" and "b".
  if (line_start < s.size()) out.emplace_back(s.substr(line_start));
  return out;
}

std::string str_repr(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  auto esc = [&](char kind, char32_t v, int digits) {
    out.push_back('\\');
    out.push_back(kind);
    append_hex(out, v, digits);
  };
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = decode_utf8(s, i);
    if (c == 0xFFFD && i - b == 1) {
      // an undecodable byte, shown as Python shows a surrogate-escaped byte
      esc('u', 0xDC00 + static_cast<unsigned char>(s[b]), 4);
      continue;
    }
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      esc('x', c, 2);
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (py_printable(c)) {
      // Printable text beyond ASCII keeps its own bytes. What is left takes the shortest escape
      // that fits: U+00A0 the x form, U+200B the u form.
      out.append(s.substr(b, i - b));
    } else if (c <= 0xFF) {
      esc('x', c, 2);
    } else if (c <= 0xFFFF) {
      esc('u', c, 4);
    } else {
      esc('U', c, 8);
    }
  }
  out.push_back(quote);
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t b = i;
    char32_t c = decode_utf8(s, i);
    if (c == 0xFFFD && i - b == 1) return false;
  }
  return true;
}

std::string normalize_nfkd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw ValueError("unicode normalisation unavailable");
  // Invalid UTF-8 reads as U+FFFD, as everywhere in this layer.
  const icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  const icu::UnicodeString out = nfkd->normalize(in, status);
  if (U_FAILURE(status)) throw ValueError("unicode normalisation failed");
  std::string r;
  out.toUTF8String(r);
  return r;
}

// Dropping bytes equals dropping code points, since each byte of a longer sequence is 0x80 or
// above. After normalize_nfkd, "é" is "e" plus an accent, so the "e" stays.
std::string ascii_ignore(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x80) r.push_back(c);
  return r;
}

std::string html_escape(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  // A single pass means an inserted & is not escaped again: "<" gives "&lt;", not "&amp;lt;".
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#x27;"; break;
      default: r.push_back(c);
    }
  }
  return r;
}

}  // namespace quarnet::py
