/*
 * Turns a signed envelope into a VersaoNova and keeps the last accepted one on disk. ler runs its
 * checks in a fixed order, signature first, and throws a reason code at the first that fails. Both
 * recordings, anotar and anotar_checagem, end in guardar, which holds trava() from reading the
 * stored object to replacing it. guardado reads that object back and passes the stored envelope
 * through ler again, so the plain fields written beside the envelope play no part in its result.
 */
#include "quarnet/anuncio/versao.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/files.hpp"
#include "quarnet/anuncio/consulta.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::anuncio {

namespace fs = std::filesystem;
using py::Json;

namespace {

bool digitos(std::string_view s, std::size_t de, std::size_t n) {
  if (de + n > s.size()) return false;
  for (std::size_t i = de; i < de + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Three groups of 1 to 4 ASCII digits joined by dots, the whole text.
bool casa_versao(std::string_view s) {
  std::size_t i = 0;
  for (int g = 0; g < 3; ++g) {
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++n;
    // The whole run of digits is consumed before it is counted, so "12345.0.0" fails with n = 5
    // instead of matching on its first four digits.
    if (n < 1 || n > 4) return false;
    if (g < 2) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

std::optional<Data> casa_data(std::string_view s) {
  if (s.size() != 10 || !digitos(s, 0, 4) || s[4] != '-' || !digitos(s, 5, 2) || s[7] != '-' || !digitos(s, 8, 2))
    return std::nullopt;
  // The shape test above guarantees plain digits in all three places, so std::stoi can neither
  // throw nor meet a sign.
  Data d{std::stoi(std::string(s.substr(0, 4))), std::stoi(std::string(s.substr(5, 2))),
         std::stoi(std::string(s.substr(8, 2)))};
  if (d.ano < 1 || d.mes < 1 || d.mes > 12 || d.dia < 1) return std::nullopt;
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (d.ano % 4 == 0 && d.ano % 100 != 0) || d.ano % 400 == 0;
  // February gets its extra day from the leap rule: 2024-02-29 passes with max = 29, 1900-02-29
  // fails with max = 28.
  const int max = kDias[d.mes - 1] + (d.mes == 2 && bissexto ? 1 : 0);
  if (d.dia > max) return std::nullopt;
  return d;
}

bool casa_sha256(std::string_view s) {
  if (s.size() != 64) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<int64_t> tamanho_de(const Json& v) {
  if (v.is_number_unsigned()) {
    // The bound is tested while the value is still unsigned, because a number above the int64_t
    // range would turn negative in the cast. Negative integers take the signed branch below and
    // are left to the lower bound in ler; a fraction such as 2000000.5 gives nullopt.
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(TAMANHO_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

bool texto_igual(const Json& d, const char* membro, std::string_view valor) {
  const auto it = d.find(membro);
  return it != d.end() && it->is_string() && it->get_ref<const std::string&>() == valor;
}

bool acesso_recusado(int e) { return e == EACCES || e == EPERM; }

void pausa() { std::this_thread::sleep_for(std::chrono::duration<double>(ESPERA_S)); }

}  // namespace

std::string Data::iso() const { return fmt::format("{:04}-{:02}-{:02}", ano, mes, dia); }

std::string VersaoNova::notas_em(std::string_view lang) const {
  for (const auto& [k, v] : notas)
    if (k == lang) return v;
  for (const auto idioma : IDIOMAS)
    for (const auto& [k, v] : notas)
      if (k == idioma) return v;
  return {};
}

bool url_valida(const Json& url) {
  if (!url.is_string()) return false;
  const std::string& s = url.get_ref<const std::string&>();
  if (s.empty()) return false;
  // The header has no increment: decode_utf8 moves i past the character it read. The character is
  // then encoded again by itself, so that white space is judged on whole characters and not on
  // single bytes.
  for (std::size_t i = 0; i < s.size();) {
    const char32_t cp = py::decode_utf8(s, i);
    if (cp < 32) return false;
    std::string um;
    py::append_utf8(um, cp);
    if (py::isspace(um)) return false;
  }
  return url_permitida(s);
}

VersaoNova ler(const Json& bruto, const Chaves& chaves) {
  std::string corpo;
  try {
    // The payload is parsed further down, once its signature has verified, so a bad signature is
    // reported as such even when the payload is not JSON.
    corpo = corpo_assinado(bruto, &chaves);
  } catch (const EnvelopeRecusado& e) {
    throw VersaoInvalida(*e.what() ? e.what() : "assinatura");
  }
  Json d;
  try {
    d = py::loads_bytes(corpo);
  } catch (const py::ValueError&) {
    throw VersaoInvalida("json");
  }
  if (!d.is_object()) throw VersaoInvalida("objeto");
  if (!texto_igual(d, "tipo", TIPO)) throw VersaoInvalida("tipo");
  if (!texto_igual(d, "produto", PRODUTO)) throw VersaoInvalida("produto");
  VersaoNova v;
  const Json& versao = py::member(d, "versao");
  if (!versao.is_string() || !casa_versao(versao.get_ref<const std::string&>())) throw VersaoInvalida("versao");
  v.versao = versao.get<std::string>();
  const Json& data = py::member(d, "data");
  const auto dia = data.is_string() ? casa_data(data.get_ref<const std::string&>()) : std::nullopt;
  if (!dia) throw VersaoInvalida("data");
  v.data = *dia;
  const Json& url = py::member(d, "url");
  if (!url_valida(url)) throw VersaoInvalida("url");
  v.url = url.get<std::string>();
  const Json& sha = py::member(d, "sha256");
  if (!sha.is_string() || !casa_sha256(sha.get_ref<const std::string&>())) throw VersaoInvalida("sha256");
  v.sha256 = sha.get<std::string>();
  const auto tamanho = tamanho_de(py::member(d, "tamanho"));
  if (!tamanho || *tamanho < TAMANHO_MIN || *tamanho > TAMANHO_MAX) throw VersaoInvalida("tamanho");
  v.tamanho = *tamanho;
  // Notes are optional: a missing or wrongly typed entry is skipped and does not refuse the
  // announcement. Text is stripped before it is cut to NOTAS_MAX, so leading white space does not
  // use up the limit, and notes made of white space alone are dropped.
  if (const Json& notas = py::member(d, "notas"); notas.is_object()) {
    for (const auto idioma : IDIOMAS) {
      const Json& n = py::member(notas, idioma);
      if (!n.is_string()) continue;
      const std::string limpo = py::strip(n.get_ref<const std::string&>());
      if (!limpo.empty()) v.notas.emplace_back(std::string(idioma), py::slice(limpo, 0, NOTAS_MAX));
    }
  }
  return v;
}

std::string caminho() {
  const std::string pasta = settings::pasta();
  return pasta.empty() ? std::string(ARQUIVO) : (fs::path(pasta) / ARQUIVO).string();
}

Json ler_json(const std::string& p, int tentativas) {
  for (int tentativa = 0; tentativa < tentativas; ++tentativa) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // A refused open is worth another try while tries remain; other open errors give {} at once.
      // With 5 tries there are 4 pauses of 0.05 s, so a reader is held up for about 0.2 s at
      // worst.
      if (acesso_recusado(errno) && tentativa < tentativas - 1) {
        pausa();
        continue;
      }
      return Json::object();
    }
    std::string bytes;
    char buf[65536];
    ssize_t n;
    bool falhou = false;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        falhou = true;
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (falhou) return Json::object();
    std::string_view texto(bytes);
    if (texto.starts_with("\xEF\xBB\xBF")) texto.remove_prefix(3);
    if (!py::valid_utf8(texto)) return Json::object();
    try {
      Json d = py::loads(texto);
      return d.is_object() ? d : Json::object();
    } catch (const std::exception&) {
      return Json::object();
    }
  }
  // Reached when `tentativas` is zero or less; otherwise the last pass returns inside the loop.
  return Json::object();
}

void gravar_json(const std::string& p, const Json& d, const platform::WriteFn& escrita) {
  // Serialised before the loop, so a failure here leaves the disk untouched and the attempts below
  // write the same bytes.
  const std::string texto = py::dumps(d, py::DumpOptions{.ensure_ascii = true, .indent = 2});
  const fs::path alvo(p);
  platform::AtomicFile::Options opcoes;
  opcoes.temp_prefix = alvo.stem().string() + "-";
  opcoes.temp_suffix = ".tmp";
  opcoes.write = escrita;
  std::optional<std::system_error> ultima;
  for (int tentativa = 0; tentativa < TENTATIVAS; ++tentativa) {
    try {
      if (alvo.has_parent_path()) fs::create_directories(alvo.parent_path());
      platform::write_file_atomically(p, texto, opcoes);
      return;
    } catch (const std::system_error& e) {
      // Creating the folder is retried under the same rule as the write, since std::filesystem
      // errors derive from std::system_error. Any other failure, such as a full disk, goes to the
      // caller without a pause.
      if (!acesso_recusado(e.code().value())) throw;
      ultima = e;
      if (tentativa < TENTATIVAS - 1) pausa();
    }
  }
  // Set by now: a pass that neither returned nor rethrew has stored its error, and TENTATIVAS is
  // above zero.
  throw *ultima;
}

Json ler_arquivo() { return ler_json(caminho(), TENTATIVAS); }

void gravar_arquivo(const Json& d, const platform::WriteFn& escrita) { gravar_json(caminho(), d, escrita); }

std::optional<py::IsoDateTime> quando(const Json& v) {
  if (!py::truthy(v)) return std::nullopt;
  const std::string texto = v.is_string() ? v.get<std::string>() : py::str_of_value(v);
  auto t = py::fromisoformat(texto);
  if (t && !t->has_offset) {
    t->has_offset = true;
    t->offset_us = 0;
  }
  return t;
}

std::string isoformat_utc(py::TimeNs agora) {
  // The remainder is taken twice to stay non-negative for times before the epoch: for -1 ns the
  // steps give -1, then 999999999, then 999999 microseconds.
  const int64_t us = ((agora % py::kNsPerSecond) + py::kNsPerSecond) % py::kNsPerSecond / 1000;
  std::string s = py::strftime(agora, "%Y-%m-%dT%H:%M:%S");
  if (us) s += fmt::format(".{:06}", us);
  return s + "+00:00";
}

std::mutex& trava() {
  static std::mutex m;
  return m;
}

void guardar(const std::optional<VersaoNova>& v, const Json& bruto, py::TimeNs agora,
             const platform::WriteFn& escrita) {
  // Without the lock, two recordings could read the same old object and the later write would undo
  // the earlier one. The mutex is not recursive, so a caller must not already hold trava().
  std::lock_guard g(trava());
  Json d = ler_arquivo();
  if (v) {
    auto texto = [&](const char* k) {
      const Json& m = py::member(bruto, k);
      return m.is_string() ? m.get<std::string>() : py::str_of_value(m);
    };
    Json notas = Json::object();
    for (const auto& [k, t] : v->notas) notas[k] = t;
    // A new announcement starts from an empty object, so members of the old one do not linger.
    // Without one, the stored object is kept and just its "checked_at" changes.
    d = Json::object();
    d["versao"] = v->versao;
    d["data"] = v->data.iso();
    d["url"] = v->url;
    d["sha256"] = v->sha256;
    d["tamanho"] = v->tamanho;
    d["notas"] = notas;
    d["envelope"] = Json{{"payload", texto("payload")}, {"assinatura", texto("assinatura")}, {"kid", texto("kid")}};
  }
  d["checked_at"] = isoformat_utc(agora);
  gravar_arquivo(d, escrita);
}

bool anotar(const Json& resposta, const Chaves& chaves, py::TimeNs agora, const platform::WriteFn& escrita) {
  if (!resposta.is_object() || resposta.empty()) return false;
  std::optional<VersaoNova> v;
  Json bruto;
  if (const auto it = resposta.find("versao_nova"); it != resposta.end()) {
    bruto = *it;
    try {
      // A refused announcement leaves v empty, so guardar still records the time of the answer and
      // keeps the announcement stored earlier.
      v = ler(bruto, chaves);
    } catch (const VersaoInvalida&) {
    }
  }
  guardar(v, bruto, agora, escrita);
  return v.has_value();
}

bool anotar_checagem(const Json& resposta, const Chaves& chaves, py::TimeNs agora,
                     const platform::WriteFn& escrita) {
  if (!resposta.is_object()) throw VersaoInvalida("objeto");
  const Json& bruto = py::member(resposta, "versao_nova");
  std::optional<VersaoNova> v;
  // Runs before guardar: when ler throws, even "checked_at" stays as it was. A null member means
  // there is nothing to announce, and the time alone is recorded.
  if (!bruto.is_null()) v = ler(bruto, chaves);
  guardar(v, bruto, agora, escrita);
  return v.has_value();
}

Guardado guardado(const Chaves& chaves) {
  const Json d = ler_arquivo();
  Guardado g;
  if (const Json& env = py::member(d, "envelope"); !env.is_null()) {
    try {
      // An envelope that no longer verifies, for instance because its key left `chaves`, leaves
      // versao empty while the time of the last answer is still returned.
      g.versao = ler(env, chaves);
    } catch (const VersaoInvalida&) {
    }
  }
  g.conferido_em = quando(py::member(d, "checked_at"));
  return g;
}

}  // namespace quarnet::anuncio
