// Build-time tool, run by the build whenever a packed file changes:
//   empacotar_web <front-end folder> <output .cpp>
//   empacotar_web --textos <header> <namespace> <template folder> <output .cpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/empacotar_web.hpp"

int main(int argc, char** argv) {
  const bool textos = argc == 6 && std::string_view(argv[1]) == "--textos";
  if (argc != 3 && !textos) {
    std::fprintf(stderr,
                 "usage: empacotar_web <web folder> <output.cpp>\n"
                 "       empacotar_web --textos <header> <namespace> <folder> <output.cpp>\n");
    return 2;
  }
  try {
    namespace e = quarnet::tools::empacotar;
    const char* saida = argv[argc - 1];
    const std::string texto = textos ? e::gerar_textos(e::listar(argv[4], ""), argv[2], argv[3])
                                     : e::gerar(e::listar(argv[1]));
    std::ofstream f(saida, std::ios::binary | std::ios::trunc);
    f << texto;
    if (!f) throw std::runtime_error(std::string("cannot write ") + saida);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "empacotar_web: %s\n", ex.what());
    return 1;
  }
  return 0;
}
