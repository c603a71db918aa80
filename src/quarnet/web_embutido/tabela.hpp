#pragma once
// The packed front-end table, generated at build time from the front-end folder.
#include <cstddef>

namespace quarnet::web_embutido::tabela {

struct Entrada {
  const char* caminho;          // "/web/<relative path>"
  const char* tipo;             // content type
  const unsigned char* dados;   // zlib stream of the file
  std::size_t tamanho;          // bytes of the zlib stream
  std::size_t tamanho_original; // bytes of the file
};

extern const char* const GERADO;        // newest source file's time, UTC
extern const char* const FONTE_SHA256;  // digest of the sources packed
extern const bool MINIFICADO;
extern const Entrada ENTRADAS[];        // sorted by path; a null entry closes the list
extern const std::size_t N_ENTRADAS;

}  // namespace quarnet::web_embutido::tabela
