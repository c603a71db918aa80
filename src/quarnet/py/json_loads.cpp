// json.loads: the reading of a JSON text as Python's json module reads it (its errors, positions and
// numbers), the readings that take only a check or a few members of a text, and the reading of bytes
// in whatever Unicode encoding they come.
#include "quarnet/py/json.hpp"
#include "quarnet/py/json_pick.hpp"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <locale.h>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {

namespace {

// ---------------------------------------------------------------- loads

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

constexpr int kMaxDepth = 990;

struct Parser {
  std::string_view s;
  int depth = 0;

  // Python counts positions in code points.
  [[noreturn]] void error(const char* msg, std::size_t pos) const {
    std::size_t cp_pos = 0, line = 1, last_nl = std::string_view::npos;
    std::size_t cp_last_nl = 0;
    for (std::size_t i = 0; i < pos && i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if ((c & 0xC0) == 0x80) continue;
      if (c == '\n') {
        ++line;
        last_nl = i;
        cp_last_nl = cp_pos;
      }
      ++cp_pos;
    }
    std::size_t col = last_nl == std::string_view::npos ? cp_pos + 1 : cp_pos - cp_last_nl;
    throw JSONDecodeError(std::string(msg) + ": line " + std::to_string(line) + " column " +
                          std::to_string(col) + " (char " + std::to_string(cp_pos) + ")");
  }

  static bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  std::size_t skip_ws(std::size_t i) const {
    while (i < s.size() && ws(s[i])) ++i;
    return i;
  }
  bool at(std::size_t i, char c) const { return i < s.size() && s[i] == c; }
  bool starts(std::size_t i, std::string_view w) const { return s.substr(i, w.size()) == w; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Parses one value at i; on success sets next. "Expecting value" at i when nothing starts there.
  Json value(std::size_t i, std::size_t& next) {
    if (i >= s.size()) error("Expecting value", i);
    switch (s[i]) {
      case '"': return Json(string(i + 1, next));
      case '{': return object(i + 1, next);
      case '[': return array(i + 1, next);
      case 'n':
        if (starts(i, "null")) {
          next = i + 4;
          return Json(nullptr);
        }
        break;
      case 't':
        if (starts(i, "true")) {
          next = i + 4;
          return Json(true);
        }
        break;
      case 'f':
        if (starts(i, "false")) {
          next = i + 5;
          return Json(false);
        }
        break;
      case 'N':
        if (starts(i, "NaN")) {
          next = i + 3;
          return Json(std::numeric_limits<double>::quiet_NaN());
        }
        break;
      case 'I':
        if (starts(i, "Infinity")) {
          next = i + 8;
          return Json(std::numeric_limits<double>::infinity());
        }
        break;
      case '-':
        if (starts(i, "-Infinity")) {
          next = i + 9;
          return Json(-std::numeric_limits<double>::infinity());
        }
        break;
      default: break;
    }
    return number(i, next);
  }

  Json number(std::size_t start, std::size_t& next) {
    const bool is_float = scan_number(start, next);
    return number_of(s.substr(start, next - start), is_float);
  }

  // The extent of the number at start, "Expecting value" when none starts there; sets next past
  // it. Whether it is written as a real.
  bool scan_number(std::size_t start, std::size_t& next) const {
    std::size_t i = start;
    if (at(i, '-')) ++i;
    if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      ++i;
      while (i < s.size() && digit(s[i])) ++i;
    } else if (at(i, '0')) {
      ++i;
    } else {
      error("Expecting value", start);
    }
    bool is_float = false;
    if (i + 1 < s.size() && s[i] == '.' && digit(s[i + 1])) {
      is_float = true;
      i += 2;
      while (i < s.size() && digit(s[i])) ++i;
    }
    if (i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      std::size_t e_start = i;
      ++i;
      if (i + 1 < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
      while (i < s.size() && digit(s[i])) ++i;
      if (digit(s[i - 1]))
        is_float = true;
      else
        i = e_start;
    }
    next = i;
    return is_float;
  }

  static Json number_of(std::string_view text, bool is_float) {
    if (!is_float) {
      int64_t iv;
      auto r = std::from_chars(text.data(), text.data() + text.size(), iv);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Json(iv);
      if (text[0] != '-') {
        uint64_t uv;
        auto r2 = std::from_chars(text.data(), text.data() + text.size(), uv);
        if (r2.ec == std::errc() && r2.ptr == text.data() + text.size()) return Json(uv);
      }
      // Too large for 64 bits: kept as the nearest real.
    }
    double d;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Json(d);
    std::string buf(text);  // out of range: strtod gives the infinities and the underflow to zero
    return Json(strtod_l(buf.c_str(), nullptr, c_locale()));
  }

  static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // i is just after the opening quote.
  std::string string(std::size_t i, std::size_t& next) {
    const std::size_t begin = i - 1;
    const std::size_t len = s.size();
    // The common text, printable ASCII up to the closing quote, is taken in one piece; any other
    // byte sends the whole text through the general reading below.
    for (std::size_t j = i; j < len; ++j) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c == '"') {
        next = j + 1;
        return std::string(s.substr(i, j - i));
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    std::string out;
    std::size_t end = i;
    while (true) {
      std::size_t j = end;
      char c = 0;
      for (; j < len; ++j) {
        c = s[j];
        if (c == '"' || c == '\\') break;
        if (static_cast<unsigned char>(c) <= 0x1F) error("Invalid control character at", j);
      }
      if (j >= len) error("Unterminated string starting at", begin);
      // copy the plain run, replacing invalid UTF-8 with U+FFFD
      std::string_view run = s.substr(end, j - end);
      std::size_t k = 0;
      while (k < run.size() && static_cast<unsigned char>(run[k]) < 0x80) ++k;
      out.append(run.data(), k);
      while (k < run.size()) {
        const auto b = static_cast<unsigned char>(run[k]);
        if (b < 0x80) {
          out.push_back(static_cast<char>(b));
          ++k;
          continue;
        }
        std::size_t st = k;
        char32_t cp = decode_utf8(run, k);
        if (cp == 0xFFFD && k - st == 1)
          append_utf8(out, 0xFFFD);
        else
          out.append(run.substr(st, k - st));
      }
      std::size_t nx = j + 1;
      if (c == '"') {
        next = nx;
        return out;
      }
      if (nx == len) error("Unterminated string starting at", begin);
      c = s[nx];
      if (c != 'u') {
        end = nx + 1;
        char r;
        switch (c) {
          case '"': r = '"'; break;
          case '\\': r = '\\'; break;
          case '/': r = '/'; break;
          case 'b': r = '\b'; break;
          case 'f': r = '\f'; break;
          case 'n': r = '\n'; break;
          case 'r': r = '\r'; break;
          case 't': r = '\t'; break;
          default: error("Invalid \\escape", end - 2);
        }
        out.push_back(r);
        continue;
      }
      ++nx;
      end = nx + 4;
      if (end >= len) error("Invalid \\uXXXX escape", nx - 1);
      char32_t cp = 0;
      for (; nx < end; ++nx) {
        int h = hexval(s[nx]);
        if (h < 0) error("Invalid \\uXXXX escape", end - 5);
        cp = (cp << 4) | static_cast<char32_t>(h);
      }
      if (cp >= 0xD800 && cp <= 0xDBFF && end + 6 < len && s[nx] == '\\' && s[nx + 1] == 'u') {
        nx += 2;
        char32_t c2 = 0;
        std::size_t end2 = end + 6;
        for (; nx < end2; ++nx) {
          int h = hexval(s[nx]);
          if (h < 0) error("Invalid \\uXXXX escape", end2 - 5);
          c2 = (c2 << 4) | static_cast<char32_t>(h);
        }
        if (c2 >= 0xDC00 && c2 <= 0xDFFF) {
          cp = 0x10000 + (((cp - 0xD800) << 10) | (c2 - 0xDC00));
          end = end2;
        }
      }
      // A lone surrogate cannot be held in UTF-8 text: it becomes U+FFFD.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
      append_utf8(out, cp);
    }
  }

  void enter(std::size_t i) {
    if (++depth > kMaxDepth) {
      (void)i;
      throw ValueError("maximum recursion depth exceeded while decoding a JSON document");
    }
  }

  // Walks the members of the object whose '{' is just before i, handing each key and value to
  // on_member as they come (a repeated key comes again); sets next past the '}'.
  template <class F>
  void members(std::size_t i, std::size_t& next, F&& on_member) {
    walk_members(i, next, [&](std::string_view k, std::size_t at) {
      std::string key(k);
      std::size_t nx;
      Json v = value(at, nx);
      on_member(std::move(key), std::move(v));
      return nx;
    });
  }

  Json object(std::size_t i, std::size_t& next) {
    Json obj = Json::object();
    auto& membros = obj.get_ref<Json::object_t&>();
    // Past a few members the repeated-key check goes through an index of the keys seen, so that a
    // large object parses in linear time.
    constexpr std::size_t kIndexFrom = 16;
    std::unordered_map<std::string, std::size_t> index;
    members(i, next, [&](std::string&& key, Json&& v) {
      // A repeated key keeps its first place and takes the last value.
      if (membros.size() < kIndexFrom) {
        if (auto it = membros.find(key); it != membros.end())
          it->second = std::move(v);
        else
          membros.emplace_back(std::move(key), std::move(v));
      } else {
        if (index.empty())
          for (std::size_t k = 0; k < membros.size(); ++k)
            index.emplace((membros.begin() + static_cast<std::ptrdiff_t>(k))->first, k);
        if (auto it = index.find(key); it != index.end()) {
          (membros.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
        } else {
          index.emplace(key, membros.size());
          membros.emplace_back(std::move(key), std::move(v));
        }
      }
    });
    return obj;
  }

  // The value at i walked as value() reads it, raising what it raises, without building it; sets
  // next past it.
  void skip(std::size_t i, std::size_t& next) {
    if (i >= s.size()) error("Expecting value", i);
    switch (s[i]) {
      case '"': next = skip_string(i + 1); return;
      case '{': skip_object(i + 1, next); return;
      case '[': skip_array(i + 1, next); return;
      case 'n':
      case 't':
      case 'f':
      case 'N':
      case 'I':
      case '-':
        if (s[i] != '-' || starts(i, "-Infinity")) {
          (void)value(i, next);  // a literal, or what value() raises for its start
          return;
        }
        break;
      default: break;
    }
    (void)scan_number(i, next);  // its value cannot fail to convert
  }

  // Past the closing quote of the text whose opening quote is just before i. The plain run is only
  // scanned (invalid UTF-8 is not an error); an escape sends the text through string() for its
  // errors.
  std::size_t skip_string(std::size_t i) {
    for (std::size_t j = i; j < s.size(); ++j) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c == '"') return j + 1;
      if (c == '\\' || c < 0x20) break;
    }
    std::size_t next;
    (void)string(i, next);
    return next;
  }

  // The key of a member whose opening quote is just before i: a view into the text when it holds
  // no escape, else `buf` holding it decoded. Sets next past the closing quote.
  std::string_view key_at(std::size_t i, std::size_t& next, std::string& buf) {
    for (std::size_t j = i; j < s.size(); ++j) {
      const auto c = static_cast<unsigned char>(s[j]);
      if (c == '"') {
        next = j + 1;
        return s.substr(i, j - i);
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) break;
    }
    buf = string(i, next);
    return buf;
  }

  // The members of the object whose '{' is just before i; on_member(key, value start) reads or
  // skips the value and returns the position past it (a repeated key comes again); sets next past
  // the '}'.
  template <class F>
  void walk_members(std::size_t i, std::size_t& next, F&& on_member) {
    enter(i);
    i = skip_ws(i);
    std::string buf;
    if (!at(i, '}')) {
      while (true) {
        if (!at(i, '"')) error("Expecting property name enclosed in double quotes", i);
        std::size_t nx;
        const std::string_view key = key_at(i + 1, nx, buf);
        i = skip_ws(nx);
        if (!at(i, ':')) error("Expecting ':' delimiter", i);
        i = skip_ws(i + 1);
        nx = on_member(key, i);
        i = skip_ws(nx);
        if (at(i, '}')) break;
        if (!at(i, ',')) error("Expecting ',' delimiter", i);
        i = skip_ws(i + 1);
      }
    }
    --depth;
    next = i + 1;
  }

  void skip_object(std::size_t i, std::size_t& next) {
    walk_members(i, next, [this](std::string_view, std::size_t at) {
      std::size_t nx;
      skip(at, nx);
      return nx;
    });
  }

  // The elements of the array whose '[' is just before i; on_element(value start) reads or skips
  // the value and returns the position past it. Sets next past the ']'.
  template <class F>
  void walk_elements(std::size_t i, std::size_t& next, F&& on_element) {
    enter(i);
    i = skip_ws(i);
    if (!at(i, ']')) {
      while (true) {
        i = skip_ws(on_element(i));
        if (at(i, ']')) break;
        if (!at(i, ',')) error("Expecting ',' delimiter", i);
        i = skip_ws(i + 1);
      }
    }
    --depth;
    next = i + 1;
  }

  void skip_array(std::size_t i, std::size_t& next) {
    walk_elements(i, next, [this](std::size_t at) {
      std::size_t nx;
      skip(at, nx);
      return nx;
    });
  }

  Json array(std::size_t i, std::size_t& next) {
    Json arr = Json::array();
    walk_elements(i, next, [&](std::size_t at) {
      std::size_t nx;
      arr.push_back(value(at, nx));
      return nx;
    });
    return arr;
  }
};

}  // namespace

Json loads(std::string_view text) {
  Parser p{text};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") p.error("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  std::size_t i = p.skip_ws(0);
  std::size_t next;
  Json v = p.value(i, next);
  std::size_t end = p.skip_ws(next);
  if (end != text.size()) p.error("Extra data", end);
  return v;
}

bool for_each_member(std::string_view text, const std::function<void(std::string&&, Json&&)>& fn) {
  Parser p{text};
  const std::size_t i = p.skip_ws(0);
  if (!p.at(i, '{')) {
    loads(text);  // raises what the whole reading would raise
    return false;
  }
  std::size_t next;
  p.members(i + 1, next, fn);
  const std::size_t end = p.skip_ws(next);
  if (end != text.size()) p.error("Extra data", end);
  return true;
}

bool loads_is_object(std::string_view text) {
  Parser p{text};
  if (text.substr(0, 3) == "\xEF\xBB\xBF") p.error("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
  const std::size_t i = p.skip_ws(0);
  std::size_t next;
  p.skip(i, next);
  const std::size_t end = p.skip_ws(next);
  if (end != text.size()) p.error("Extra data", end);
  return p.at(i, '{');
}

bool pick_members(std::string_view text, std::span<const std::string_view> keys,
                  const std::function<void(std::size_t, Json&&)>& fn) {
  Parser p{text};
  const std::size_t i = p.skip_ws(0);
  if (!p.at(i, '{')) {
    loads_is_object(text);  // raises what the whole reading would raise
    return false;
  }
  std::size_t next;
  p.walk_members(i + 1, next, [&](std::string_view key, std::size_t at) {
    std::size_t nx;
    const auto k = std::find(keys.begin(), keys.end(), key);
    if (k == keys.end()) {
      p.skip(at, nx);
    } else {
      Json v = p.value(at, nx);
      fn(static_cast<std::size_t>(k - keys.begin()), std::move(v));
    }
    return nx;
  });
  const std::size_t end = p.skip_ws(next);
  if (end != text.size()) p.error("Extra data", end);
  return true;
}

namespace {

// The JSON number at s[i], as the general reading takes it then float() turns it into a real;
// nullopt when the number is not one this reading takes exactly. Sets next past it.
std::optional<double> flat_number(std::string_view s, std::size_t i, std::size_t& next) {
  const std::size_t start = i;
  const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  const bool negativo = i < s.size() && s[i] == '-';
  if (negativo) ++i;
  if (!digit(i)) return std::nullopt;
  const std::size_t inteiro = i;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  const std::size_t fim_inteiro = i;
  bool real = false;
  if (i < s.size() && s[i] == '.') {
    if (!digit(i + 1)) return std::nullopt;
    real = true;
    i += 2;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digit(i)) return std::nullopt;
    real = true;
    while (digit(i)) ++i;
  }
  next = i;
  if (!real) {
    // An integer of up to 18 digits is held exactly, then converted as float(int) converts it.
    if (fim_inteiro - inteiro > 18) return std::nullopt;
    int64_t v = 0;
    for (std::size_t k = inteiro; k < fim_inteiro; ++k) v = v * 10 + (s[k] - '0');
    return static_cast<double>(negativo ? -v : v);
  }
  double d;
  const auto r = std::from_chars(s.data() + start, s.data() + i, d);
  if (r.ec != std::errc() || r.ptr != s.data() + i) return std::nullopt;  // beyond the doubles' range
  return d;
}

}  // namespace

bool flat_number_members(std::string_view s, std::vector<std::pair<std::string_view, double>>& out) {
  out.clear();
  const auto ws = [&](std::size_t i) {
    while (i < s.size() && Parser::ws(s[i])) ++i;
    return i;
  };
  std::size_t i = ws(0);
  if (i >= s.size() || s[i] != '{') return false;
  i = ws(i + 1);
  if (i < s.size() && s[i] == '}') return ws(i + 1) == s.size();
  while (true) {
    if (i >= s.size() || s[i] != '"') return false;
    const std::size_t chave = ++i;
    for (;; ++i) {
      if (i >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    const std::string_view key = s.substr(chave, i - chave);
    i = ws(i + 1);
    if (i >= s.size() || s[i] != ':') return false;
    std::size_t next = 0;
    const auto valor = flat_number(s, ws(i + 1), next);
    if (!valor) return false;
    out.emplace_back(key, *valor);
    i = ws(next);
    if (i >= s.size()) return false;
    if (s[i] == '}') return ws(i + 1) == s.size();
    if (s[i] != ',') return false;
    i = ws(i + 1);
  }
}

namespace {

enum class Codificacao { Utf8, Utf8Bom, Utf16, Utf16Le, Utf16Be, Utf32, Utf32Le, Utf32Be };

// json.detect_encoding.
Codificacao detectar(std::string_view b) {
  auto comeca = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  if (comeca("\x00\x00\xFE\xFF"sv) || comeca("\xFF\xFE\x00\x00"sv)) return Codificacao::Utf32;
  if (comeca("\xFE\xFF"sv) || comeca("\xFF\xFE"sv)) return Codificacao::Utf16;
  if (comeca("\xEF\xBB\xBF"sv)) return Codificacao::Utf8Bom;
  if (b.size() >= 4) {
    if (b[0] == 0) return b[1] ? Codificacao::Utf16Be : Codificacao::Utf32Be;
    if (b[1] == 0) return (b[2] || b[3]) ? Codificacao::Utf16Le : Codificacao::Utf32Le;
  } else if (b.size() == 2) {
    if (b[0] == 0) return Codificacao::Utf16Be;
    if (b[1] == 0) return Codificacao::Utf16Le;
  }
  return Codificacao::Utf8;
}

uint32_t unidade(std::string_view b, std::size_t i, int largura, bool be) {
  uint32_t v = 0;
  for (int k = 0; k < largura; ++k) {
    const uint32_t byte = static_cast<unsigned char>(b[i + k]);
    v |= be ? byte << (8 * (largura - 1 - k)) : byte << (8 * k);
  }
  return v;
}

// A lone surrogate (passed by Python's "surrogatepass") cannot be held in UTF-8: it becomes U+FFFD,
// as it does in loads().
void juntar(std::string& out, uint32_t cp) { append_utf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp); }

std::string de_utf16(std::string_view b, bool be) {
  if (b.size() % 2) throw ValueError("'utf-16' codec can't decode byte: truncated data");
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    const uint32_t u = unidade(b, i, 2, be);
    if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= b.size()) {
      const uint32_t w = unidade(b, i + 2, 2, be);
      if (w >= 0xDC00 && w <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (w - 0xDC00));
        i += 2;
        continue;
      }
    }
    juntar(out, u);
  }
  return out;
}

std::string de_utf32(std::string_view b, bool be) {
  if (b.size() % 4) throw ValueError("'utf-32' codec can't decode bytes: truncated data");
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const uint32_t u = unidade(b, i, 4, be);
    if (u > 0x10FFFF)
      throw ValueError("'utf-32' codec can't decode bytes: code point not in range(0x110000)");
    juntar(out, u);
  }
  return out;
}

}  // namespace

Json loads_bytes(std::string_view b) {
  std::string texto;
  switch (detectar(b)) {
    case Codificacao::Utf8Bom:
      b.remove_prefix(3);
      [[fallthrough]];
    case Codificacao::Utf8:
      if (!valid_utf8(b)) throw ValueError("'utf-8' codec can't decode bytes");
      texto.assign(b);
      break;
    case Codificacao::Utf16: {
      const bool be = static_cast<unsigned char>(b[0]) == 0xFE;
      texto = de_utf16(b.substr(2), be);
      break;
    }
    case Codificacao::Utf16Le: texto = de_utf16(b, false); break;
    case Codificacao::Utf16Be: texto = de_utf16(b, true); break;
    case Codificacao::Utf32: {
      const bool be = b[0] == 0;
      texto = de_utf32(b.substr(4), be);
      break;
    }
    case Codificacao::Utf32Le: texto = de_utf32(b, false); break;
    case Codificacao::Utf32Be: texto = de_utf32(b, true); break;
  }
  return loads(texto);
}

}  // namespace quarnet::py
