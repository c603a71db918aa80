/*
 * Judges each address by comparing its origin with the base's, and picks which context-menu
 * entries stay. origem is the shared step: rota_do_link, abrir_fora and decidir_permissao all read
 * an address through it, and a parse failure becomes two empty texts there instead of an
 * exception. rota_do_link only names a route. abrir_fora tests the scheme again on its own, so it
 * does not rely on the caller having asked first.
 */
#include "quarnet/app/janela/politica.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include "quarnet/app/janela/portas.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/url.hpp"

extern char** environ;

namespace quarnet::app::janela {

namespace {

const std::set<std::string, std::less<>> ESQUEMAS_DE_FORA = {"http", "https", "mailto"};
const std::set<std::string, std::less<>> MENU_PERMITIDO = {"copy",  "copyLinkLocation", "cut",       "paste",
                                                           "pasteAndMatchStyle", "redo", "selectAll", "undo"};

std::string minusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// xdg-open with the address as its one argument, never through a shell; waits for it (it hands
// the address on and returns).
bool xdg_open(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so rc is what goes into the
  // exception. The child gets this process's environment through environ.
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "xdg-open");
  int st = 0;
  // A signal can interrupt the wait; without the retry the child would stay unreaped and st would
  // still hold 0, which reads as success.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

std::pair<std::string, std::string> origem(std::string_view url) {
  try {
    const auto p = py::urlsplit(url);
    return {p.scheme, minusculas(p.netloc)};
  } catch (const std::exception&) {
    return {"", ""};
  }
}

std::string rota_do_link(std::string_view url_dada, std::string_view base) {
  const std::string url = py::strip(url_dada);
  const auto [esquema, rede] = origem(url);
  if (esquema == "data" || esquema == "about") return "dentro";
  if (esquema == "blob") return origem(std::string_view(url).substr(std::min<std::size_t>(5, url.size()))) == origem(base) ? "dentro" : "recusa";
  if (std::make_pair(esquema, rede) == origem(base)) return "dentro";
  // A mailto address has no network location, so only http and https must show a host: "https:"
  // alone is refused.
  if (ESQUEMAS_DE_FORA.count(esquema) && (!rede.empty() || esquema == "mailto")) return "fora";
  return "recusa";
}

bool abrir_fora(const std::string& url, const Abridor& abrir) {
  const auto [esquema, rede] = origem(url);
  if (!ESQUEMAS_DE_FORA.count(esquema) || (esquema != "mailto" && rede.empty())) return false;
  try {
    return abrir ? abrir(url) : xdg_open(url);
  } catch (...) {
    // Only a throwing opener is logged; one that returns false is passed on silently.
    erros::anotar("janela", "nao abriu o navegador do sistema", std::current_exception());
    return false;
  }
}

std::vector<int> itens_a_tirar(const std::vector<std::pair<std::string, std::string>>& itens) {
  const std::size_t n = itens.size();
  std::vector<bool> comando(n);
  for (std::size_t i = 0; i < n; ++i)
    comando[i] = itens[i].second != "Separator" && MENU_PERMITIDO.count(itens[i].first) > 0;
  std::vector<bool> fica = comando;
  bool ultimo_foi_comando = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (itens[i].second == "Separator") {
      // A separator stays only between two kept commands. With copy, Separator, reload, Separator,
      // paste, the first separator stays and clears ultimo_foi_comando, reload is not permitted,
      // and the second separator finds no command since the last kept one, so the result is {2,
      // 3}.
      const bool depois = std::any_of(comando.begin() + static_cast<long>(i) + 1, comando.end(), [](bool b) { return b; });
      fica[i] = ultimo_foi_comando && depois;
      if (fica[i]) ultimo_foi_comando = false;
    } else if (fica[i]) {
      ultimo_foi_comando = true;
    }
  }
  std::vector<int> r;
  for (std::size_t i = 0; i < n; ++i)
    if (!fica[i]) r.push_back(static_cast<int>(i));
  return r;
}

bool decidir_permissao(std::string_view tipo, std::string_view url, std::string_view base) {
  // The route alone would also admit data, about and blob addresses; the second comparison narrows
  // this to the base's very origin.
  return tipo == "MultipleAutomaticDownloads" && rota_do_link(url, base) == "dentro" && origem(url) == origem(base);
}

bool devtools_de(bool fonte, const char* valor) { return fonte && valor && std::strcmp(valor, "1") == 0; }

bool devtools_de_desenvolvimento() {
  // The variable is not even read outside a development build.
  if (!de_fonte()) return false;
  return devtools_de(true, std::getenv(std::string(DEVTOOLS_ENV).c_str()));
}

}  // namespace quarnet::app::janela
