#include "quarnet/py/textwrap.hpp"

#include <algorithm>

#include "quarnet/py/text.hpp"

namespace quarnet::py {

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// str.expandtabs(8) followed by the translation of every ASCII white space to a blank.
std::string munge_whitespace(std::string_view text) {
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\t') {
      std::size_t n = 8 - column % 8;
      out.append(n, ' ');
      column += n;
      ++i;
    } else if (c == '\n' || c == '\r') {
      out += ' ';
      column = 0;
      ++i;
    } else if (ascii_space(c)) {
      out += ' ';
      ++column;
      ++i;
    } else {
      std::size_t start = i;
      decode_utf8(text, i);
      out.append(text.substr(start, i - start));
      ++column;
    }
  }
  return out;
}

// Alternating runs of blanks and of anything else, none empty.
std::vector<std::string> split_chunks(const std::string& s) {
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < s.size();) {
    bool blank = s[i] == ' ';
    std::size_t j = i;
    while (j < s.size() && (s[j] == ' ') == blank) ++j;
    chunks.push_back(s.substr(i, j - i));
    i = j;
  }
  return chunks;
}

bool blank_chunk(const std::string& c) { return strip(c).empty(); }

}  // namespace

std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> chunks = split_chunks(munge_whitespace(text));
  std::reverse(chunks.begin(), chunks.end());  // the next chunk is at the back
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::string> cur;
    std::size_t cur_len = 0;
    if (blank_chunk(chunks.back()) && !lines.empty()) chunks.pop_back();
    while (!chunks.empty()) {
      std::size_t l = len(chunks.back());
      if (cur_len + l > width) break;
      cur.push_back(std::move(chunks.back()));
      chunks.pop_back();
      cur_len += l;
    }
    if (!chunks.empty() && len(chunks.back()) > width) {
      // A word longer than the line: cut what fits (at least one character on an empty line).
      long space_left = width < 1 ? 1 : static_cast<long>(width) - static_cast<long>(cur_len);
      std::string& chunk = chunks.back();
      cur.push_back(slice(chunk, 0, space_left));
      chunk = slice(chunk, space_left, static_cast<long>(len(chunk)));
    }
    if (!cur.empty() && blank_chunk(cur.back())) cur.pop_back();
    if (!cur.empty()) {
      std::string line;
      for (const auto& c : cur) line += c;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace quarnet::py
