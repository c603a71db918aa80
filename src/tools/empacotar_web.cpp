// Build-time tool: empacotar_web <front-end folder> <output .cpp>; run by the build whenever a
// front-end file changes.
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/empacotar_web.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: empacotar_web <web folder> <output.cpp>\n");
    return 2;
  }
  try {
    namespace e = quarnet::tools::empacotar;
    const std::string texto = e::gerar(e::listar(argv[1]));
    std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
    f << texto;
    if (!f) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "empacotar_web: %s\n", ex.what());
    return 1;
  }
  return 0;
}
