/*
 * Limits what a request marked pela_rede may name or change, and opens files for reading by
 * descriptor. A request without that mark passes the first three guards untouched. With it, a path
 * must lie inside the data folder, the terminal must be the saved one, and a settings patch may
 * only repeat the saved terminal path and analytics address. Refusals are thrown before anything
 * is returned, so callers must run the guard ahead of the work it covers.
 */
#include "quarnet/app/server/guardas.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/import.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void so_no_computador() {
  throw i18n::ErroDeTela("remoto.erro.so_no_computador", Json::object(), 403);
}

std::string texto_salvo(const Json& cfg, const char* chave) {
  auto i = cfg.find(chave);
  return (i != cfg.end() && i->is_string()) ? i->get<std::string>() : std::string();
}

}  // namespace

void caminho_pela_rede(const Pedido& p, std::string_view caminho) {
  if (caminho.empty() || !p.pela_rede) return;
  // System calls end a path at its first NUL while the comparisons below read the whole text, so
  // such a path could be judged as one file and opened as another.
  if (caminho.find('\0') != std::string_view::npos || factory::data::tem_nome_de_dispositivo(caminho))
    so_no_computador();
  try {
    const fs::path raiz = fs::absolute(factory::data::data_dir()).lexically_normal();
    const fs::path alvo = fs::absolute(fs::path(std::string(caminho))).lexically_normal();
    // Judged after ".." is folded: with /d as the data folder, /d/../x becomes /x and is refused.
    // Relative paths are first resolved against the working directory.
    if (!dentro_da_pasta(alvo.string(), raiz.string())) so_no_computador();
    // The same test on the real locations (links followed; a missing tail resolved as far as it exists).
    const fs::path raiz_real = fs::weakly_canonical(raiz);
    const fs::path alvo_real = fs::weakly_canonical(alvo);
    if (!dentro_da_pasta(alvo_real.string(), raiz_real.string())) so_no_computador();
  } catch (const fs::filesystem_error&) {
    so_no_computador();
  }
}

std::string terminal_pela_rede(const Pedido& p, std::string_view param) {
  if (!p.pela_rede) return std::string(param);
  const std::string salvo = py::strip(texto_salvo(settings::load(), "mt5_terminal_path"));
  if (salvo.empty()) throw i18n::ErroDeTela("remoto.erro.mt5_sem_terminal", Json::object(), 403);
  const std::string dado = py::strip(param);
  // Terminal paths are Windows paths: compared in their normal form, letter case ignored.
  if (!dado.empty() && py::lower(settings::_normpath_nt(dado)) != py::lower(settings::_normpath_nt(salvo)))
    so_no_computador();
  // The saved spelling is returned even when the request sent an equivalent one; an empty
  // parameter also selects it.
  return salvo;
}

void ajustes_pela_rede(const Pedido& p, const Json& patch) {
  if (!p.pela_rede) return;
  const Json& padroes = settings::defaults();
  for (auto it = patch.begin(); it != patch.end(); ++it)
    if (!padroes.contains(it.key()) || it.key() == "versao_servico" || it.key() == "versao_chaves")
      so_no_computador();
  const Json atual = settings::load();
  if (auto i = patch.find("mt5_terminal_path"); i != patch.end()) {
    const Json v = i->is_null() ? Json("") : *i;
    if (!v.is_string()) so_no_computador();
    const std::string a = py::strip(v.get<std::string>()), b = py::strip(texto_salvo(atual, "mt5_terminal_path"));
    // An empty side matches only another empty one, so clearing a saved path counts as a change
    // and is refused, while C:\T and c:\t are equal.
    const bool igual = (a.empty() || b.empty()) ? a.empty() && b.empty()
                                                : py::lower(settings::_normpath_nt(a)) == py::lower(settings::_normpath_nt(b));
    if (!igual) so_no_computador();
  }
  if (auto i = patch.find("analytics_url"); i != patch.end()) {
    if (!i->is_string() || py::strip(i->get<std::string>()) != py::strip(texto_salvo(atual, "analytics_url")))
      so_no_computador();
  }
}

int abrir_arquivo_do_cliente(const std::string& caminho) {
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  // The type is read from the open descriptor, not the path, so the file checked is the one later
  // read, even if the name is replaced meanwhile. The caller owns the returned descriptor and must
  // close it.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    throw i18n::ErroDeTela("erro.arquivo", Json{{"caminho", caminho}});
  }
  // Back to blocking reads (non-blocking only kept a FIFO from hanging the open).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace quarnet::app::server
