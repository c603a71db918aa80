#include "quarnet/remoto/cofre.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/remoto/cofre_internos.hpp"
#include "quarnet/remoto/rede.hpp"
#include "quarnet/remoto/segredos.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::remoto::cofre {
namespace fs = std::filesystem;
using py::Json;
using namespace internos;

namespace {

constexpr std::int64_t US_POR_S = 1'000'000;
constexpr std::int64_t US_POR_DIA = 86'400 * US_POR_S;

bool negado(int e) { return e == EACCES || e == EPERM; }

std::string caminho(std::string_view nome) { return (fs::path(_pasta()) / std::string(nome)).string(); }

}  // namespace

namespace internos {

platform::log::Logger& log() { return platform::log::get_logger(LOGGER); }

Json ler_para_gravar(std::string_view nome, const Clock& relogio) {
  std::string tipo;
  Json d = _ler(nome, true, &tipo, relogio);
  if (tipo.empty()) return d;
  settings::guardar_copia(caminho(nome));
  log().warning("cofre: arquivo ilegivel guardado a parte (%s)", {tipo});
  return d;
}

}  // namespace internos

namespace {

int dois(std::string_view s, std::size_t i) {
  if (i + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[i])) ||
      !std::isdigit(static_cast<unsigned char>(s[i + 1])))
    return -1;
  return (s[i] - '0') * 10 + (s[i + 1] - '0');
}

}  // namespace

Quando agora(const Clock& relogio) { return Quando{std::llround(relogio.now() * US_POR_S), 0}; }

std::string texto_de(const Quando& q) {
  const std::int64_t us = q.us + std::int64_t{q.deslocamento_s} * US_POR_S;
  const std::int64_t seg = us >= 0 ? us / US_POR_S : -((-us + US_POR_S - 1) / US_POR_S);
  const std::int64_t frac = us - seg * US_POR_S;
  const py::CivilTime c = py::civil_from_ns(seg * py::kNsPerSecond);
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                              c.second);
  if (frac) s += fmt::format(".{:06d}", frac);
  const int o = q.deslocamento_s < 0 ? -q.deslocamento_s : q.deslocamento_s;
  return s + fmt::format("{}{:02d}:{:02d}", q.deslocamento_s < 0 ? '-' : '+', o / 3600, o / 60 % 60);
}

// Recursive because the public calls take it and some of them call others that take it again:
// `pedir_vez` reads the view through `config`, and `registrar_erro` switches access off through
// `desligar`, both while holding it, so that the count and the switch change as one step.
std::recursive_mutex& _trava() {
  static std::recursive_mutex m;
  return m;
}

Estado& _estado() {
  static Estado e;
  return e;
}

std::string _pasta() {
  const std::string base = settings::pasta();
  return (base.empty() ? fs::path("remoto") : fs::path(base) / "remoto").string();
}

namespace {

// What was last read of one file, with what identifies that version of it: device, inode, size,
// modification and change times. A reading finds the same five again only when nothing wrote the
// file since (a replaced file has a new inode; a write in place moves the change time), except
// within the clock tick of the last write: a version is therefore trusted only once both its times
// lie FIRME_NS (or the reading clock's firme_ns()) before the moment it was read.
struct Versao {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t tamanho = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const Versao&, const Versao&) = default;
};

Versao versao_de(const struct stat& st) {
  return Versao{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

std::int64_t relogio_de_parede_ns() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

Json interpretar(std::string_view texto, std::string* ilegivel);

// One reading of a file: its bytes and, once asked for, what they hold.
struct Lido {
  Versao versao;
  std::string bytes;
  bool guardado = false;  // kept for the calls that follow
  const Json& interpretado(std::string* ilegivel) const {
    std::call_once(uma_vez, [this] { mapa = interpretar(bytes, &tipo); });
    if (ilegivel) *ilegivel = tipo;
    return mapa;
  }

 private:
  mutable std::once_flag uma_vez;
  mutable Json mapa;
  mutable std::string tipo;
};
// Shared by the readers that find their file unchanged, so that one of them held up mid-search
// holds up none of the others.
std::shared_mutex& lidos_trava() {
  static std::shared_mutex m;
  return m;
}
std::map<std::string, std::shared_ptr<const Lido>>& lidos() {  // by path; only kept versions
  static std::map<std::string, std::shared_ptr<const Lido>> m;
  return m;
}

// The bytes of the file `nome`, or nothing when the reading gives an empty map (missing file, or a
// lenient reading that failed). A strict reading throws what it cannot pass over. An unchanged file
// is not read again: its bytes come from the last reading.
std::shared_ptr<const Lido> ler_bruto(std::string_view nome, bool estrito, const Clock& relogio) {
  std::string arq;
  try {
    arq = caminho(nome);
  } catch (const std::system_error&) {  // the data folder could not be made
    if (estrito) throw;
    return nullptr;
  }
  if (struct stat st {}; ::stat(arq.c_str(), &st) == 0) {
    std::shared_lock g(lidos_trava());
    const auto it = lidos().find(arq);
    if (it != lidos().end() && it->second->versao == versao_de(st)) return it->second;
  }
  std::string bruto;
  std::optional<Versao> lida;
  std::int64_t inicio_ns = 0;
  for (int tentativa = 0;; ++tentativa) {
    int erro = 0;
    lida.reset();
    inicio_ns = relogio_de_parede_ns();
    const int fd = ::open(arq.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      erro = errno;
    } else {
      struct stat antes {};
      const bool com_versao = ::fstat(fd, &antes) == 0;
      bruto.clear();
      char buf[65536];
      while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          erro = errno;
          break;
        }
        if (n == 0) break;
        bruto.append(buf, static_cast<std::size_t>(n));
      }
      struct stat depois {};
      if (com_versao && ::fstat(fd, &depois) == 0 && versao_de(antes) == versao_de(depois)) lida = versao_de(antes);
      ::close(fd);
    }
    if (erro == 0) break;
    if (erro == ENOENT || erro == ENOTDIR) return nullptr;
    if (negado(erro) && tentativa + 1 < TENTATIVAS_LER) {
      relogio.sleep(ESPERA_LER_S);
      continue;
    }
    if (estrito) throw std::system_error(erro, std::generic_category(), "cannot read remote-access file");
    return nullptr;
  }
  if (std::string_view(bruto).substr(0, 3) == "\xEF\xBB\xBF") bruto.erase(0, 3);
  auto l = std::make_shared<Lido>();
  l->bytes = std::move(bruto);
  const auto* das_leituras = dynamic_cast<const RelogioDasLeituras*>(&relogio);
  const std::int64_t firme = das_leituras ? das_leituras->firme_ns() : FIRME_NS;
  l->guardado = lida && lida->mtime_ns < inicio_ns - firme && lida->ctime_ns < inicio_ns - firme;
  if (l->guardado) l->versao = *lida;
  std::lock_guard g(lidos_trava());
  if (l->guardado)
    lidos()[arq] = l;
  else
    lidos().erase(arq);
  return l;
}

Json interpretar(std::string_view texto, std::string* ilegivel) {
  std::string tipo;
  Json v;
  if (!py::valid_utf8(texto)) {
    tipo = "UnicodeDecodeError";
  } else {
    try {
      v = py::loads(texto);
      if (!v.is_object()) tipo = std::string(py::type_name(v));
    } catch (const py::JSONDecodeError&) {
      tipo = "JSONDecodeError";
    } catch (const py::ValueError&) {
      tipo = "RecursionError";
    }
  }
  if (tipo.empty()) return v;
  if (ilegivel) *ilegivel = tipo;
  return Json::object();
}

}  // namespace

Json _ler(std::string_view nome, bool estrito, std::string* ilegivel, const Clock& relogio) {
  if (ilegivel) ilegivel->clear();
  const auto lido = ler_bruto(nome, estrito, relogio);
  return lido ? lido->interpretado(ilegivel) : Json::object();
}

void _gravar(std::string_view nome, const Json& d, const Clock& relogio, const platform::WriteFn& escrita) {
  fs::create_directories(_pasta());
  const std::string texto = py::dumps(d, py::DumpOptions{.ensure_ascii = false});
  const std::string arq = caminho(nome);
  for (int tentativa = 0;; ++tentativa) {
    try {
      // Owner-only: the file holds the password fingerprint or the session digests.
      platform::write_file_atomically(arq, texto,
                                      platform::AtomicFile::Options{.mode = 0600, .write = escrita});
      return;
    } catch (const std::system_error& e) {
      if (!negado(e.code().value()) || tentativa + 1 >= TENTATIVAS_GRAVAR) throw;
      relogio.sleep(ESPERA_GRAVAR_S);
    }
  }
}

std::int64_t _int(const Json& v) { return segredos::_inteiro(v, false).value_or(0); }

int _porta(const Json& v) {
  const std::int64_t p = _int(v);
  return p > 0 && p < 65536 ? static_cast<int>(p) : 0;
}

std::optional<Quando> _quando(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string_view s = v.get_ref<const std::string&>();
  // YYYY-MM-DD[T ]HH:MM[:SS[.f{1,6}]](Z|±HH:MM)
  if (s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':') return std::nullopt;
  const int a1 = dois(s, 0), a2 = dois(s, 2), mes = dois(s, 5), dia = dois(s, 8), h = dois(s, 11), mi = dois(s, 14);
  if (a1 < 0 || a2 < 0 || mes < 1 || mes > 12 || dia < 1 || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  const int ano = a1 * 100 + a2;
  static constexpr int DIAS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  if (ano < 1 || dia > DIAS[mes - 1] + (mes == 2 && bissexto)) return std::nullopt;
  std::size_t i = 16;
  int seg = 0;
  std::int64_t frac = 0;
  if (i < s.size() && s[i] == ':') {
    seg = dois(s, i + 1);
    if (seg < 0 || seg > 59) return std::nullopt;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      ++i;
      int n = 0;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && n < 6) frac = frac * 10 + (s[i++] - '0'), ++n;
      if (n == 0) return std::nullopt;
      for (; n < 6; ++n) frac *= 10;
    }
  }
  int desl = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const int oh = dois(s, i + 1), om = i + 3 < s.size() && s[i + 3] == ':' ? dois(s, i + 4) : -1;
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    desl = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    i += 6;
  } else {
    return std::nullopt;  // no offset
  }
  if (i != s.size()) return std::nullopt;
  const std::int64_t dias = py::days_from_civil(ano, mes, dia);
  const std::int64_t local = dias * US_POR_DIA + (std::int64_t{h} * 3600 + mi * 60 + seg) * US_POR_S + frac;
  return Quando{local - std::int64_t{desl} * US_POR_S, desl};
}

std::optional<std::int64_t> _idade(const Json& v, const Clock& relogio) {
  const auto q = _quando(v);
  if (!q) return std::nullopt;
  return agora(relogio).us - q->us;
}

std::string _canonico(std::string_view ip) {
  const auto e = rede::_ler_exato(ip.substr(0, ip.find('%')));
  return e ? rede::texto_de(rede::_sem_mapa(*e)) : std::string(ip);
}

void _esquecer() {
  std::lock_guard g(_trava());
  _estado() = Estado{};
  std::lock_guard l(lidos_trava());
  lidos().clear();
}

// ---- switch and password ----

Json config(const Clock& relogio) {
  // The file first, then the state in memory under the lock: every change writes the two in an
  // order that keeps a view taken between them on the side of switched off.
  const auto lido = ler_bruto(REMOTO_JSON, false, relogio);
  const Json& d = lido ? lido->interpretado(nullptr) : vazio();
  std::lock_guard g(_trava());
  const Estado& e = _estado();
  Json v = Json::object();
  v["ligado"] = verdadeiro(d, "ligado") && !e.off_forcado;
  v["porta"] = _porta(campo(d, "porta"));
  const Json& senha = campo(d, "senha");
  v["senha"] = senha.is_object() ? senha : Json();
  v["erros_total"] = std::max<std::int64_t>({0, _int(campo(d, "erros_total")), e.erros_total_mem});
  v["desligado_por_erros"] = verdadeiro(d, "desligado_por_erros") || (e.off_forcado && e.off_por_erros);
  return v;
}

bool ligado(const Clock& relogio) {
  const auto lido = ler_bruto(REMOTO_JSON, false, relogio);
  const Json& d = lido ? lido->interpretado(nullptr) : vazio();
  return verdadeiro(d, "ligado") && !_estado().off_forcado;
}

std::optional<std::string> ligar(const Json& porta_pedida, const Clock& relogio,
                                 const platform::WriteFn& escrita) {
  const int porta = _porta(porta_pedida);
  if (porta == 0) throw std::invalid_argument("invalid port");
  std::lock_guard g(_trava());
  Json d = ler_para_gravar(REMOTO_JSON, relogio);
  Estado& e = _estado();
  const bool estava_off = e.off_forcado || !verdadeiro(d, "ligado");
  std::optional<std::string> senha;
  if (!campo(d, "senha").is_object()) {
    senha = segredos::gerar_senha();
    d["senha"] = segredos::impressao(*senha);
  }
  d["ligado"] = true;
  d["porta"] = porta;
  d["erros_total"] = 0;
  d["desligado_por_erros"] = false;
  std::error_code ec;
  if (estava_off && fs::exists(caminho(SESSOES_JSON), ec))
    _gravar(SESSOES_JSON, Json::object(), relogio, escrita);
  _gravar(REMOTO_JSON, d, relogio, escrita);
  e.off_forcado = false;
  e.off_por_erros = false;
  e.erros_total_mem = 0;
  e.erros_ip.clear();
  e.ate_ip.clear();
  return senha;
}

void desligar(bool por_erros, const Clock& relogio, const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  Estado& e = _estado();
  e.off_forcado = true;
  e.off_por_erros = por_erros;
  e.codigos.clear();
  std::exception_ptr erro;
  try {
    Json d = ler_para_gravar(REMOTO_JSON, relogio);
    d["ligado"] = false;
    d["desligado_por_erros"] = por_erros;
    _gravar(REMOTO_JSON, d, relogio, escrita);
  } catch (const std::system_error&) {
    erro = std::current_exception();
  }
  try {
    _gravar(SESSOES_JSON, Json::object(), relogio, escrita);
  } catch (const std::system_error&) {
    if (!erro) erro = std::current_exception();
  }
  if (erro) std::rethrow_exception(erro);
}

bool desligado_so_na_memoria(const Clock& relogio) {
  std::lock_guard g(_trava());
  if (!_estado().off_forcado) return false;
  try {
    return verdadeiro(_ler(REMOTO_JSON, true, nullptr, relogio), "ligado");
  } catch (const std::system_error&) {
    return true;
  }
}

std::string nova_senha(const Clock& relogio, const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  Json d = ler_para_gravar(REMOTO_JSON, relogio);
  std::string senha = segredos::gerar_senha();
  d["senha"] = segredos::impressao(senha);
  d["erros_total"] = 0;
  _gravar(REMOTO_JSON, d, relogio, escrita);
  _estado().erros_total_mem = 0;
  // A password is replaced because it may have leaked: the devices that logged in with it go too.
  _gravar(SESSOES_JSON, Json::object(), relogio, escrita);
  return senha;
}

void apagar_senha(const Clock& relogio, const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  Json d = ler_para_gravar(REMOTO_JSON, relogio);
  auto it = d.find("senha");
  if (it == d.end()) return;
  const bool tinha = !it->is_null();
  d.erase(it);
  if (tinha) _gravar(REMOTO_JSON, d, relogio, escrita);
}

bool confere_senha(const Json& senha, const Clock& relogio) {
  return segredos::confere(senha, config(relogio)["senha"]);
}

// ---- pairing codes ----

namespace {
void limpar_codigos(const Clock& relogio) {
  const double t = relogio.monotonic();
  auto& c = _estado().codigos;
  for (auto it = c.begin(); it != c.end();) it = it->second.second <= t ? c.erase(it) : std::next(it);
}
}  // namespace

std::string criar_codigo(const Json& tipo, const Clock& relogio) {
  if (!tipo.is_string() || (tipo != TIPOS_DE_CODIGO[0] && tipo != TIPOS_DE_CODIGO[1]))
    throw std::invalid_argument("unknown code type");
  const std::string t = tipo.get<std::string>();
  std::lock_guard g(_trava());
  limpar_codigos(relogio);
  auto& c = _estado().codigos;
  if (t == "6")
    for (auto it = c.begin(); it != c.end();) it = it->second.first == "6" ? c.erase(it) : std::next(it);
  std::string cod = t == "qr" ? segredos::codigo_qr() : segredos::codigo_6();
  c[segredos::resumo(cod)] = {t, relogio.monotonic() + CODIGO_S};
  return cod;
}

bool gastar_codigo(const Json& cod, const Json& tipo, const Clock& relogio) {
  if (!cod.is_string() || cod.get_ref<const std::string&>().empty()) return false;
  std::lock_guard g(_trava());
  limpar_codigos(relogio);
  auto& c = _estado().codigos;
  auto it = c.find(segredos::resumo(cod));
  if (it == c.end() || !tipo.is_string() || it->second.first != tipo.get_ref<const std::string&>()) return false;
  c.erase(it);
  return true;
}

// ---- device sessions ----

namespace {

constexpr std::int64_t FUTURO_MAX_US = US_POR_DIA;
constexpr std::int64_t VISTA_RENOVA_US = 60 * US_POR_S;
// 0001-01-01T00:00:00Z: the floor of the instants.
constexpr std::int64_t PISO_US = -62135596800LL * US_POR_S;

std::int64_t mais_recente(const Json& d) {
  if (auto q = _quando(campo(d, "vista"))) return q->us;
  if (auto q = _quando(campo(d, "criada"))) return q->us;
  return PISO_US;
}

bool sessao_viva(const Json& v, const Clock& relogio) {
  return v.is_object() && _viva(campo(v, "criada"), relogio);
}

Json so_vivas(const Json& m, bool* largou, const Clock& relogio) {
  Json kept = Json::object();
  for (auto it = m.begin(); it != m.end(); ++it)
    if (sessao_viva(*it, relogio)) kept[it.key()] = *it;
  if (largou) *largou = kept.size() != m.size();
  return kept;
}

template <class F>
void gravar_sem_falha(F&& f) {
  try {
    f();
  } catch (const std::system_error&) {  // the answer stands; the next call writes again
  }
}

std::string texto_ou(const Json& v, std::string_view vazio) {
  return py::truthy(v) ? py::str_of_value(v) : std::string(vazio);
}

}  // namespace

namespace {

// The session file as the program writes it: one object whose members are objects of text fields
// or texts, every text free of escapes and control characters. In that form (a strict subset of
// JSON, read the same by any reader) the member `chave` is found without building the whole map:
// the result is that member (null when absent). Any other form gives nothing, and the caller reads
// the file in full.
std::optional<Json> membro_simples(std::string_view t, std::string_view chave) {
  std::size_t i = 0;
  auto ws = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  auto texto = [&](std::string_view& out) {
    if (i >= t.size() || t[i] != '"') return false;
    const std::size_t ini = ++i;
    while (i < t.size()) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (c == '"') {
        out = t.substr(ini, i++ - ini);
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      ++i;
    }
    return false;
  };
  auto lista = [&](auto&& membro) {  // '{' members '}' with `membro` reading one value
    if (i >= t.size() || t[i] != '{') return false;
    ++i;
    ws();
    if (i < t.size() && t[i] == '}') return ++i, true;
    while (true) {
      std::string_view k;
      if (!texto(k)) return false;
      ws();
      if (i >= t.size() || t[i] != ':') return false;
      ++i;
      ws();
      if (!membro(k)) return false;
      ws();
      if (i < t.size() && t[i] == ',') {
        ++i;
        ws();
        continue;
      }
      if (i < t.size() && t[i] == '}') return ++i, true;
      return false;
    }
  };
  Json achado;
  ws();
  const bool ok = lista([&](std::string_view k) {
    if (i < t.size() && t[i] == '"') {
      std::string_view v;
      if (!texto(v)) return false;
      if (k == chave) achado = std::string(v);
      return true;
    }
    Json rec = Json::object();
    const bool bom = lista([&](std::string_view campo_k) {
      std::string_view v;
      if (!texto(v)) return false;
      if (k == chave) rec[std::string(campo_k)] = std::string(v);
      return true;
    });
    if (bom && k == chave) achado = std::move(rec);
    return bom;
  });
  ws();
  if (!ok || i != t.size()) return std::nullopt;
  return achado;
}

}  // namespace

bool _idade_serve(std::int64_t idade) {
  return idade >= -FUTURO_MAX_US && idade <= std::int64_t{SESSAO_DIAS} * US_POR_DIA;
}

bool _viva(const Json& criada, const Clock& relogio) {
  const auto idade = _idade(criada, relogio);
  return idade && _idade_serve(*idade);
}

std::string criar_sessao(const Json& aparelho, const Json& ip, const Clock& relogio,
                         const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  std::string token = segredos::token_sessao();
  Json m = so_vivas(_ler(SESSOES_JSON, true, nullptr, relogio), nullptr, relogio);
  while (m.size() >= static_cast<std::size_t>(MAX_SESSOES)) {
    auto velho = m.begin();
    std::int64_t t_velho = mais_recente(*velho);
    for (auto it = std::next(m.begin()); it != m.end(); ++it)
      if (const std::int64_t t = mais_recente(*it); t < t_velho) velho = it, t_velho = t;
    m.erase(velho);
  }
  const std::string agora_texto = texto_de(agora(relogio));
  Json rec = Json::object();
  rec["aparelho"] = aparelho;
  rec["ip"] = ip;
  rec["criada"] = agora_texto;
  rec["vista"] = agora_texto;
  m[segredos::resumo(token)] = std::move(rec);
  _gravar(SESSOES_JSON, m, relogio, escrita);
  return token;
}

std::optional<Json> sessao(const Json& token, const Clock& relogio, const platform::WriteFn& escrita) {
  if (!token.is_string() || token.get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string chave = segredos::resumo(token);
  // Every network request comes here: in the file's usual form a live session seen within the
  // minute, or an unknown token, needs neither the whole map nor a write, nor the lock (the file
  // is only ever replaced whole, so one reading sees one version of it).
  {
    const auto lido = ler_bruto(SESSOES_JSON, false, relogio);
    if (!lido) return std::nullopt;
    // A kept reading is searched in its map, built once; a fresh one is scanned.
    std::optional<Json> so;
    if (lido->guardado) {
      const Json& m = lido->interpretado(nullptr);
      const auto it = m.find(chave);
      so = it == m.end() ? Json() : *it;
    } else if (py::valid_utf8(lido->bytes)) {
      so = membro_simples(lido->bytes, chave);
    }
    if (so) {
      if (!so->is_object()) return std::nullopt;
      const auto idade = _idade(campo(*so, "criada"), relogio);
      const auto vista = _idade(campo(*so, "vista"), relogio);
      if (!idade) return std::nullopt;
      if (_idade_serve(*idade) && vista && *vista <= VISTA_RENOVA_US) {
        Json v = *so;
        v["id"] = chave.substr(0, 12);
        return v;
      }
    }
  }
  std::lock_guard g(_trava());
  const auto lido = ler_bruto(SESSOES_JSON, false, relogio);
  if (!lido) return std::nullopt;
  Json m = lido->interpretado(nullptr);
  auto it = m.find(chave);
  if (it == m.end() || !it->is_object()) return std::nullopt;
  const auto idade = _idade(campo(*it, "criada"), relogio);
  if (!idade) return std::nullopt;
  if (!_idade_serve(*idade)) {
    m.erase(it);
    gravar_sem_falha([&] { _gravar(SESSOES_JSON, m, relogio, escrita); });
    return std::nullopt;
  }
  const auto vista = _idade(campo(*it, "vista"), relogio);
  if (!vista || *vista > VISTA_RENOVA_US) {
    (*it)["vista"] = texto_de(agora(relogio));
    gravar_sem_falha([&] { _gravar(SESSOES_JSON, m, relogio, escrita); });
  }
  Json v = *it;
  v["id"] = chave.substr(0, 12);
  return v;
}

Json aparelhos(const Clock& relogio, const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  bool largou = false;
  const Json m = so_vivas(_ler(SESSOES_JSON, false, nullptr, relogio), &largou, relogio);
  if (largou) gravar_sem_falha([&] { _gravar(SESSOES_JSON, m, relogio, escrita); });
  std::vector<std::pair<std::int64_t, Json>> lista;
  for (auto it = m.begin(); it != m.end(); ++it) {
    Json e = Json::object();
    e["id"] = it.key().substr(0, 12);
    e["aparelho"] = texto_ou(campo(*it, "aparelho"), "outro");
    e["vista"] = texto_ou(campo(*it, "vista"), "");
    e["criada"] = texto_ou(campo(*it, "criada"), "");
    const auto q = _quando(campo(*it, "vista"));
    lista.emplace_back(q ? q->us : PISO_US, std::move(e));
  }
  std::stable_sort(lista.begin(), lista.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (auto& [t, e] : lista) out.push_back(std::move(e));
  return out;
}

bool desconectar(const Json& id_, const Clock& relogio, const platform::WriteFn& escrita) {
  if (!id_.is_string() || id_.get_ref<const std::string&>().empty()) return false;
  const std::string& id = id_.get_ref<const std::string&>();
  std::lock_guard g(_trava());
  Json m = _ler(SESSOES_JSON, false, nullptr, relogio);
  bool algum = false;
  for (auto it = m.begin(); it != m.end();) {
    if (it.key().substr(0, 12) == id) {
      it = m.erase(it);
      algum = true;
    } else {
      ++it;
    }
  }
  if (algum) _gravar(SESSOES_JSON, m, relogio, escrita);
  return algum;
}

void desconectar_token(const Json& token, const Clock& relogio, const platform::WriteFn& escrita) {
  if (!token.is_string() || token.get_ref<const std::string&>().empty()) return;
  std::lock_guard g(_trava());
  Json m = _ler(SESSOES_JSON, false, nullptr, relogio);
  auto it = m.find(segredos::resumo(token));
  if (it == m.end()) return;
  const bool tinha = !it->is_null();
  m.erase(it);
  if (tinha) _gravar(SESSOES_JSON, m, relogio, escrita);
}

void desconectar_todos(const Clock& relogio, const platform::WriteFn& escrita) {
  std::lock_guard g(_trava());
  _gravar(SESSOES_JSON, Json::object(), relogio, escrita);
}

}  // namespace quarnet::remoto::cofre
