#pragma once
// Packs a folder into C++ source, keyed by "<prefix><relative path>" in code-point order: the
// front-end as each file's content type and its zlib-compressed bytes (`gerar`), a folder of text
// templates as plain string constants (`gerar_textos`). Header-only so that the build-time tool and
// its tests share it without linking the library that holds the result.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/hex.hpp"
#include "quarnet/web_embutido/tipos.hpp"

namespace quarnet::tools::empacotar {

struct Arquivo {
  std::string chave;   // "/web/app.js"
  std::string tipo;    // content type by extension
  std::string bytes;   // the file as it is on disk
  std::time_t quando = 0;  // last change on disk
};

// Every regular file under `pasta`, sorted by key (byte order of UTF-8 is code-point order).
inline std::vector<Arquivo> listar(const std::filesystem::path& pasta, std::string_view prefixo = "/web/") {
  namespace fs = std::filesystem;
  std::vector<Arquivo> out;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + e.path().string());
    Arquivo a;
    a.chave = std::string(prefixo) + fs::relative(e.path(), pasta).generic_string();
    a.tipo = std::string(web_embutido::tipo_do_arquivo(a.chave));
    a.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) a.quando = st.st_mtime;
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const Arquivo& x, const Arquivo& y) { return x.chave < y.chave; });
  return out;
}

inline std::string comprimir(const std::string& bytes) {
  uLongf n = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(n, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 9) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  out.resize(n);
  return out;
}

// "YYYY-MM-DDTHH:MM:SSZ" of the newest file (so unchanged files give the same source); the epoch
// for an empty folder.
inline std::string gerado_em(const std::vector<Arquivo>& arquivos) {
  std::time_t t = 0;
  for (const auto& a : arquivos) t = std::max(t, a.quando);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// SHA-256 over every file in key order: key, a zero byte, the content's length and a zero byte,
// the content.
inline std::string fonte_sha256(const std::vector<Arquivo>& arquivos) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  for (const auto& a : arquivos) {
    const std::string cabeca = a.chave + '\0' + std::to_string(a.bytes.size()) + '\0';
    EVP_DigestUpdate(c, cabeca.data(), cabeca.size());
    EVP_DigestUpdate(c, a.bytes.data(), a.bytes.size());
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(c, d, &n);
  EVP_MD_CTX_free(c);
  return py::hex(d, n);
}

inline std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The C++ source of the table (the declarations are in quarnet/web_embutido/tabela.hpp).
inline std::string gerar(const std::vector<Arquivo>& arquivos) {
  std::string s =
      "// Generated at build time from the front-end folder; do not edit.\n"
      "#include \"quarnet/web_embutido/tabela.hpp\"\n\n"
      "namespace quarnet::web_embutido::tabela {\n\n";
  s += "const char* const GERADO = \"" + gerado_em(arquivos) + "\";\n";
  s += "const char* const FONTE_SHA256 = \"" + fonte_sha256(arquivos) + "\";\n";
  s += "const bool MINIFICADO = false;\n\n";
  std::vector<std::size_t> tamanhos;
  for (std::size_t i = 0; i < arquivos.size(); ++i) {
    const std::string z = comprimir(arquivos[i].bytes);
    tamanhos.push_back(z.size());
    s += "static const unsigned char d" + std::to_string(i) + "[] = {";
    for (std::size_t k = 0; k < z.size(); ++k) {
      if (k % 24 == 0) s += "\n ";
      char b[8];
      std::snprintf(b, sizeof b, " %u,", static_cast<unsigned char>(z[k]));
      s += b;
    }
    s += "\n};\n";
  }
  s += "\nconst Entrada ENTRADAS[] = {\n";
  for (std::size_t i = 0; i < arquivos.size(); ++i)
    s += "  {" + literal(arquivos[i].chave) + ", " + literal(arquivos[i].tipo) + ", d" + std::to_string(i) + ", " +
         std::to_string(tamanhos[i]) + ", " + std::to_string(arquivos[i].bytes.size()) + "},\n";
  s += "  {nullptr, nullptr, nullptr, 0, 0},\n};\n";
  s += "const std::size_t N_ENTRADAS = " + std::to_string(arquivos.size()) + ";\n\n}  // namespace\n";
  return s;
}

// The C++ source of a text table: `TEXTOS`, {key, text} pairs in key order, and `N_TEXTOS`, in
// namespace `espaco`, declared by the header `cabecalho` (a struct of two std::string_view).
// Plain constants, so a lookup is valid at any point of the program's start.
inline std::string gerar_textos(const std::vector<Arquivo>& arquivos, std::string_view cabecalho,
                                std::string_view espaco) {
  std::string s = "// Generated at build time from a template folder; do not edit.\n#include \"" +
                  std::string(cabecalho) + "\"\n\nnamespace " + std::string(espaco) + " {\n\nconstinit const Texto TEXTOS[] = {\n";
  for (const auto& a : arquivos)
    s += "  {" + literal(a.chave) + ", {" + literal(a.bytes) + ", " + std::to_string(a.bytes.size()) + "}},\n";
  if (arquivos.empty()) s += "  {{}, {}},\n";
  s += "};\nconst std::size_t N_TEXTOS = " + std::to_string(arquivos.size()) + ";\n\n}  // namespace\n";
  return s;
}

}  // namespace quarnet::tools::empacotar
