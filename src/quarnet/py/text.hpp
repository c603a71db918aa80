#pragma once
// Python str behaviour over UTF-8 text, code point by code point (ICU underneath).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::py {

// len(s): number of code points.
std::size_t len(std::string_view s);
// s[start:stop] by code points, Python slice rules for negative and out-of-range indices.
std::string slice(std::string_view s, long start, long stop);
std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);  // full Unicode case folding ("Straße" -> "strasse")
std::string capitalize(std::string_view s);  // first code point title-cased, rest lower
bool isalnum(std::string_view s);            // non-empty and every code point alphanumeric
bool isalpha(std::string_view s);            // non-empty and every code point a letter (L*)
bool isdecimal(std::string_view s);          // non-empty and every code point a decimal digit (Nd)
bool isprintable(std::string_view s);        // empty is printable
bool isspace(std::string_view s);
std::string strip(std::string_view s);       // Python whitespace
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// s.split(sep) for a one-byte separator: every piece between separators, the empty ones included
// (an empty s gives one empty piece).
std::vector<std::string> split(std::string_view s, char sep);
// html.escape(s): & < > " ' as &amp; &lt; &gt; &quot; &#x27;.
std::string html_escape(std::string_view s);
// repr(s): quoted with ' (or " when s holds ' and no "), escapes as Python writes them.
std::string str_repr(std::string_view s);
// One code point of UTF-8 text at s[i] (i < s.size()), advancing i past it. An invalid or
// truncated sequence, an overlong form or a surrogate gives U+FFFD and advances by one byte.
char32_t decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);
// True when s is valid UTF-8.
bool valid_utf8(std::string_view s);
// unicodedata.normalize("NFKD", s): compatibility decomposition (accents split from their letters).
std::string normalize_nfkd(std::string_view s);
// s.encode("ascii", "ignore").decode(): every code point above U+007F dropped.
std::string ascii_ignore(std::string_view s);

}  // namespace quarnet::py
