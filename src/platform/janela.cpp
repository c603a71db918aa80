#include "platform/janela.hpp"

#include <dlfcn.h>

namespace quarnet::platform::janela {

Motor* carregar_modulo(const std::string& caminho, std::string& erro) {
  // Kept loaded for the life of the process: the motor and its windows live in it.
  void* h = ::dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    erro = e ? e : "dlopen failed";
    return nullptr;
  }
  auto entrada = reinterpret_cast<EntradaDoModulo>(::dlsym(h, ENTRADA_DO_MODULO));
  if (!entrada) {
    erro = std::string("no entry point ") + ENTRADA_DO_MODULO + " in " + caminho;
    return nullptr;
  }
  Motor* m = entrada();
  if (!m) erro = "the window toolkit did not start";
  return m;
}

}  // namespace quarnet::platform::janela
