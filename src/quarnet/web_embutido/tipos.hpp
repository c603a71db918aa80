#pragma once
// Content types of front-end files by extension. Header-only: the build-time packing tool uses it
// before any library of the program exists.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace quarnet::web_embutido {

inline constexpr std::string_view TIPO_PADRAO = "application/octet-stream";

// Extension (lower case, with the dot) -> content type.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> TIPOS{{
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".md", "text/markdown; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
}};

// The type of a file name or URL path by the text from its last "." (folders included) to the end,
// lower-cased; TIPO_PADRAO without a dot or without a row.
inline std::string_view tipo_do_arquivo(std::string_view nome) {
  const auto ponto = nome.rfind('.');
  if (ponto == std::string_view::npos) return TIPO_PADRAO;
  std::string ext(nome.substr(ponto));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, t] : TIPOS)
    if (e == ext) return t;
  return TIPO_PADRAO;
}

}  // namespace quarnet::web_embutido
