#pragma once
// A gzip body as it was before compression, for tests of compressed answers.
#include <zlib.h>

#include <string>

namespace quarnet::testing {

// The inflated bytes; empty when the body does not inflate whole (a bad check value or length, or
// bytes after the stream).
inline std::string inflar_gzip(const std::string& z) {
  z_stream s{};
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return "";
  std::string out;
  char buf[1 << 16];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof(buf);
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof(buf) - s.avail_out);
  }
  const bool inteiro = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return inteiro ? out : "";
}

}  // namespace quarnet::testing
