#pragma once
// The pairing link as a QR code: the symbol made by libqrencode, drawn as inline SVG text by our own
// writer (one path of dark modules over a light square).
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::remoto::qr {

inline constexpr int ESCALA = 5;  // pixels per module
inline constexpr int BORDA = 2;   // light modules around the symbol
inline constexpr std::string_view COR_ESCURA = "#0b0d10";
inline constexpr std::string_view COR_CLARA = "#ffffff";

// The modules of the QR code of `texto` (8-bit data, error correction level M, the smallest version
// that holds it), row by row; true is dark. Throws std::length_error when the text does not fit.
std::vector<std::vector<bool>> modulos(std::string_view texto);
// The SVG element of `modulos`: ESCALA pixels per module and BORDA modules of border.
std::string svg_de(const std::vector<std::vector<bool>>& modulos);
// svg_de(modulos(texto)).
std::string svg(std::string_view texto);

}  // namespace quarnet::remoto::qr
