#include "quarnet/app/server/constantes.hpp"

#include <cstdlib>

#include "platform/system.hpp"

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
  // This computer's names are three texts, compared as text (letter case aside), each with an
  // optional port. Another spelling of a loopback address ([0:0:0:0:0:0:0:1], [::ffff:127.0.0.1],
  // 127.1, 2130706433...) is no name our pages are served under: a browser sends one only for an
  // address typed or planted that way, and it is refused like any other name.
  for (const std::string_view local : {std::string_view("localhost"), std::string_view("127.0.0.1"),
                                       std::string_view("[::1]")}) {
    if (host.size() < local.size() || !igual_sem_caixa(host.substr(0, local.size()), local)) continue;
    const std::string_view porta = host.substr(local.size());
    if (porta.empty()) return true;
    if (porta.front() != ':' || porta.size() < 2 || porta.size() > 6) return false;
    for (char c : porta.substr(1))
      if (c < '0' || c > '9') return false;
    return true;
  }
  return false;
}

}  // namespace quarnet::app::server
