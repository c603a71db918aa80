/*
 * Turns a text into a matrix of dark and light modules and draws that matrix as SVG. The two steps
 * meet only in the matrix, so drawing needs nothing from the encoder.
 */
#include "quarnet/remoto/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quarnet::remoto::qr {

std::vector<std::vector<bool>> modulos(std::string_view texto) {
  const std::string t(texto);  // libqrencode reads a C string
  if (t.find('\0') != std::string::npos) throw std::length_error("QR text holds a NUL byte");
  // Cleared first because errno is read after a failure, and a leftover ERANGE would be reported
  // as a text too long.
  errno = 0;
  std::unique_ptr<QRcode, void (*)(QRcode*)> c(QRcode_encodeString8bit(t.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!c) {
    if (errno == ERANGE) throw std::length_error("QR text too long");
    throw std::system_error(errno ? errno : EINVAL, std::generic_category(), "QR code");
  }
  const int n = c->width;
  std::vector<std::vector<bool>> m(n, std::vector<bool>(n));
  // The library stores one byte per module, row after row; the lowest bit is the colour and the
  // others carry different information.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) m[y][x] = (c->data[y * n + x] & 1) != 0;
  return m;
}

std::string svg_de(const std::vector<std::vector<bool>>& m) {
  const int n = static_cast<int>(m.size());
  // The smallest symbol, 21 modules wide, gives 21 + 2 * 2 = 25 units and 125 pixels.
  const int lado = n + 2 * BORDA;
  const std::string px = std::to_string(lado * ESCALA), un = std::to_string(lado);
  std::string d;
  // One closed rectangle per horizontal run of dark modules, in module units.
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n;) {
      if (!m[y][x]) {
        ++x;
        continue;
      }
      int fim = x;
      while (fim < n && m[y][fim]) ++fim;
      const std::string largura = std::to_string(fim - x);
      // Dark modules 3 to 5 of row 0 give "M5 2h3v1h-3z": both coordinates are shifted by the
      // border, and the width is 3.
      d += "M" + std::to_string(x + BORDA) + " " + std::to_string(y + BORDA) + "h" + largura + "v1h-" + largura + "z";
      x = fim;
    }
  }
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px + "\" height=\"" + px +
                  "\" viewBox=\"0 0 " + un + " " + un + "\" shape-rendering=\"crispEdges\">";
  s += "<rect width=\"" + un + "\" height=\"" + un + "\" fill=\"" + std::string(COR_CLARA) + "\"/>";
  if (!d.empty()) s += "<path fill=\"" + std::string(COR_ESCURA) + "\" d=\"" + d + "\"/>";
  s += "</svg>";
  return s;
}

std::string svg(std::string_view texto) { return svg_de(modulos(texto)); }

}  // namespace quarnet::remoto::qr
