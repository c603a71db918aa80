// Remote access's login throttling, its count of failed logins (which switches access off past
// its bound) and the notices shown on the desktop.
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/cofre_internos.hpp"

namespace quarnet::remoto::cofre {

using py::Json;
using namespace internos;

namespace {

constexpr std::size_t MAX_AVISOS = 50;

// Drops what has run out by monotonic time `t`; the caller must hold _trava(). Errors leave once
// they are JANELA_ERROS_S old, holds when their end is reached, and logins in progress after
// EM_CURSO_S, so an address whose liberar never came isn't refused for ever.
void podar_erros(double t) {
  Estado& e = _estado();
  for (auto it = e.erros_ip.begin(); it != e.erros_ip.end();) {
    auto& v = it->second;
    v.erase(std::remove_if(v.begin(), v.end(), [&](double x) { return !(t - x < JANELA_ERROS_S); }), v.end());
    it = v.empty() ? e.erros_ip.erase(it) : std::next(it);
  }
  for (auto it = e.ate_ip.begin(); it != e.ate_ip.end();)
    it = it->second <= t ? e.ate_ip.erase(it) : std::next(it);
  for (auto it = e.em_curso.begin(); it != e.em_curso.end();)
    it = t - it->second >= EM_CURSO_S ? e.em_curso.erase(it) : std::next(it);
}

// The kind of an I/O error for a log line: never its text or a path.
std::string tipo_de_erro(const std::system_error& e) {
  switch (e.code().value()) {
    case EACCES:
    case EPERM: return "PermissionError";
    case ENOENT: return "FileNotFoundError";
    case ENOSPC: return "ENOSPC";
    default: return "OSError";
  }
}

}  // namespace

// Reserves the address's single login slot and returns the empty text, or returns the refusal.
// Pruning first keeps an expired hold or slot from refusing anyone.
std::string pedir_vez(std::string_view ip_dado, const Clock& relogio) {
  std::lock_guard g(_trava());
  const double t = relogio.monotonic();
  podar_erros(t);
  const std::string ip = _canonico(ip_dado);
  Estado& e = _estado();
  if (e.ate_ip.count(ip)) return std::string(RECUSA_SEGURADO);
  if (e.em_curso.count(ip)) return std::string(RECUSA_EM_CURSO);
  // Logins in progress count as if they had already failed, so parallel attempts can't carry the
  // total past the bound together.
  if (config(relogio)["erros_total"].get<std::int64_t>() + static_cast<std::int64_t>(e.em_curso.size()) >=
      ERROS_TOTAL)
    return std::string(RECUSA_LOTADO);
  e.em_curso[ip] = t;
  return "";
}

// Uses the same canonical form as pedir_vez, so another spelling of the address still frees its
// slot.
void liberar(std::string_view ip) {
  std::lock_guard g(_trava());
  _estado().em_curso.erase(_canonico(ip));
}

bool registrar_erro(std::string_view ip_dado, const Clock& relogio, const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  const double t = relogio.monotonic();
  podar_erros(t);
  const std::string ip = _canonico(ip_dado);
  Estado& e = _estado();
  auto& lista = e.erros_ip[ip];
  lista.push_back(t);
  // A hold already running isn't extended by further errors.
  if (lista.size() >= static_cast<std::size_t>(ERROS_POR_APARELHO) && !e.ate_ip.count(ip))
    e.ate_ip[ip] = t + JANELA_ERROS_S;
  ++e.erros_total_mem;
  std::optional<Json> d;
  try {
    d = ler_para_gravar(REMOTO_JSON, relogio);
  } catch (const std::system_error& x) {
    log().warning("cofre: arquivo de estado ilegivel (%s)", {tipo_de_erro(x)});
  }
  // The larger of the memory and file counts decides. With 3 in memory and 7 on file, this error
  // makes 8; when saving fails, the memory count still grows.
  std::int64_t total = e.erros_total_mem;
  if (d) {
    const std::int64_t novo = std::max<std::int64_t>(0, _int(campo(*d, "erros_total"))) + 1;
    (*d)["erros_total"] = novo;
    total = std::max(total, novo);
    try {
      _gravar(REMOTO_JSON, *d, relogio, escrita);
    } catch (const std::system_error& x) {
      log().warning("cofre: contador de erros nao gravado (%s)", {tipo_de_erro(x)});
    }
  }
  const bool ligado = d && verdadeiro(*d, "ligado") && !e.off_forcado;
  // Access that is already off has nothing to switch off, so true is returned only for the error
  // that does it.
  if (!ligado || total < ERROS_TOTAL) return false;
  try {
    desligar(true, relogio, escrita);
  } catch (const std::system_error& x) {
    log().warning("cofre: desligar nao foi gravado, vale so na memoria (%s)", {tipo_de_erro(x)});
  }
  return true;
}

void avisar(std::string_view tipo, std::string_view aparelho, const Clock& relogio) {
  std::lock_guard g(_trava());
  Estado& e = _estado();
  Json a = Json::object();
  // Ids keep rising and aren't reused when old notices are dropped: after 51 notices, ids 2 to 51
  // remain.
  a["id"] = ++e.ultimo_aviso;
  a["tipo"] = tipo;
  a["aparelho"] = aparelho;
  a["quando"] = texto_de(agora(relogio));
  e.avisos.push_back(std::move(a));
  while (e.avisos.size() > MAX_AVISOS) e.avisos.erase(e.avisos.begin());
}

Json avisos_desde(const Json& id_) {
  std::lock_guard g(_trava());
  const std::int64_t limiar = _int(id_);
  Json lista = Json::array();
  for (const Json& a : _estado().avisos)
    if (a["id"].get<std::int64_t>() > limiar) lista.push_back(a);
  Json r = Json::object();
  r["avisos"] = std::move(lista);
  // The newest id is returned even when the list is empty; passed back as `id_`, it selects only
  // later notices.
  r["ultimo"] = _estado().ultimo_aviso;
  return r;
}

}  // namespace quarnet::remoto::cofre
