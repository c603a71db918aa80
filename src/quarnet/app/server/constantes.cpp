#include "quarnet/app/server/constantes.hpp"

#include <cstdlib>

#include "platform/system.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

const std::string& DEFAULT_DB() {
  static const std::string p = (platform::home_dir() / ".quarnet" / "databank.sqlite").string();
  return p;
}

std::string db_path() {
  const char* env = std::getenv(std::string(DB_ENV).c_str());
  std::string p = (env != nullptr && *env != '\0') ? std::string(env) : DEFAULT_DB();
  const fs::path pasta = fs::path(p).parent_path();
  // A bare file name lives in the current folder, which exists.
  if (!pasta.empty()) fs::create_directories(pasta);
  return p;
}

fs::path STATIC_DIR() { return platform::executable_dir() / "web"; }

namespace {
char maiuscula(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool igual_sem_caixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  return true;
}
}  // namespace

bool metodo_que_muda(std::string_view metodo) {
  for (auto m : METODOS_QUE_MUDAM) {
    if (m.size() != metodo.size()) continue;
    bool igual = true;
    for (std::size_t i = 0; i < m.size() && igual; ++i) igual = maiuscula(metodo[i]) == m[i];
    if (igual) return true;
  }
  return false;
}

bool host_e_local(std::string_view host) {
  if (host.empty()) return false;
  std::string_view nome = host;
  std::string_view porta;
  if (host.front() == '[') {
    const auto fim = host.find(']');
    if (fim == std::string_view::npos) return false;
    nome = host.substr(0, fim + 1);
    porta = host.substr(fim + 1);
  } else if (const auto dois = host.find(':'); dois != std::string_view::npos) {
    nome = host.substr(0, dois);
    porta = host.substr(dois);
  }
  if (!igual_sem_caixa(nome, "localhost")) {
    // An address literal: 127.0.0.1, or [::1] in brackets.
    const bool v6 = nome.size() > 2 && nome.front() == '[' && nome.back() == ']';
    const auto e = remoto::rede::_ler_exato(v6 ? nome.substr(1, nome.size() - 2) : nome);
    if (!e || e->v6 != v6 || remoto::rede::texto_de(*e) != (v6 ? "::1" : "127.0.0.1")) return false;
  }
  if (porta.empty()) return true;
  if (porta.front() != ':' || porta.size() < 2 || porta.size() > 6) return false;
  for (char c : porta.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace quarnet::app::server
