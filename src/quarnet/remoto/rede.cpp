/*
 * Parses and classifies IP addresses, and reads the computer's network interfaces to tell which
 * addresses may be listened on. Address text is first brought to one binary form, with mapped IPv4
 * reduced to plain IPv4, and the range tests work on that. The interface reading travels as JSON
 * text from a replaceable source, is filtered and deduplicated, and is then kept in a cache for a
 * limited time. A mutex guards the cached list and is held during the reading itself; the success
 * flag is atomic so that it can be read without waiting.
 */
#include "quarnet/remoto/rede.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/interfaces.hpp"
#include "platform/logging.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::remoto::rede {

std::optional<Endereco> _ler_exato(std::string_view texto) {
  // 45 characters is the longest text an IPv6 address can take, with an IPv4 tail written out.
  if (texto.empty() || texto.size() > 45) return std::nullopt;
  const std::string t(texto);
  Endereco e;
  // glibc's inet_pton takes only four decimal parts without leading zeros for IPv4, and the RFC
  // 4291 forms for IPv6.
  if (t.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, t.c_str(), e.b.data()) != 1) return std::nullopt;
    return e;
  }
  e.v6 = true;
  if (inet_pton(AF_INET6, t.c_str(), e.b.data()) != 1) return std::nullopt;
  return e;
}

// Turns ::ffff:a.b.c.d into a.b.c.d, so that an IPv4 peer seen through an IPv6 socket is judged by
// the IPv4 ranges.
Endereco _sem_mapa(const Endereco& e) {
  static constexpr std::uint8_t MAPA[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!e.v6 || std::memcmp(e.b.data(), MAPA, 12) != 0) return e;
  Endereco v4;
  std::memcpy(v4.b.data(), e.b.data() + 12, 4);
  return v4;
}

std::string texto_de(const Endereco& e) {
  if (!e.v6) return fmt::format("{}.{}.{}.{}", e.b[0], e.b[1], e.b[2], e.b[3]);
  unsigned g[8];
  for (int i = 0; i < 8; ++i) g[i] = (e.b[2 * i] << 8) | e.b[2 * i + 1];
  int melhor = -1, melhor_n = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs of zeros:
    // 2001:db8:0:0:1:0:0:1 becomes "2001:db8::1:0:0:1".
    if (j - i > melhor_n) melhor = i, melhor_n = j - i;
    i = j;
  }
  // A single zero group is written as 0; "::" is for two or more.
  if (melhor_n < 2) melhor = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == melhor) {
      out += "::";
      i += melhor_n - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[i]);
  }
  return out;
}

std::optional<Endereco> _analisar(std::string_view texto) {
  // Cuts an IPv6 zone, as in "fe80::1%eth0". Without a colon before the "%" the text stays whole
  // and fails to parse.
  if (const auto pc = texto.find('%'); pc != std::string_view::npos && texto.substr(0, pc).find(':') != std::string_view::npos)
    texto = texto.substr(0, pc);
  const auto e = _ler_exato(texto);
  if (!e) return std::nullopt;
  return _sem_mapa(*e);
}

namespace {

// Compares the first `bits` bits. The family is not looked at, so the caller checks v6 first, and
// `base` must hold a byte for each one that `bits` touches.
bool na_rede(const Endereco& e, std::initializer_list<std::uint8_t> base, int bits) {
  const auto* b = base.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    // For 12 bits the second byte gets 0xFF << 4, cut to 0xF0, so a base of 172.16 covers 172.16
    // to 172.31.
    const std::uint8_t mascara = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((e.b[i] & mascara) != (b[i] & mascara)) return false;
  }
  return true;
}

bool loopback_v4(const Endereco& e) { return !e.v6 && e.b[0] == 127; }

}  // namespace

// Text that does not parse is not local. Test mode adds IPv4 loopback, also in mapped form, but
// not ::1.
bool endereco_e_local(std::string_view ip, bool em_teste) {
  const auto e = _analisar(ip);
  if (!e) return false;
  if (loopback_v4(*e) && em_teste) return true;
  if (!e->v6)
    return na_rede(*e, {10}, 8) || na_rede(*e, {172, 16}, 12) || na_rede(*e, {192, 168}, 16) ||
           na_rede(*e, {169, 254}, 16);
  // Seven bits take in both fc and fd as first byte; ten bits cover fe80 to febf.
  return na_rede(*e, {0xfc}, 7) || na_rede(*e, {0xfe, 0x80}, 10);
}

bool endereco_e_loopback(std::string_view ip) {
  const auto e = _analisar(ip);
  if (!e) return false;
  if (!e->v6) return loopback_v4(*e);
  static constexpr std::array<std::uint8_t, 16> UM{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return e->b == UM;
}

// The variable counts only when it is exactly "1" and the build defines QUARNET_DE_FONTE; in other
// builds it has no effect.
bool modo_teste() {
  const char* v = std::getenv("QUARNET_REMOTO_TESTE");
  if (!v || std::string_view(v) != "1") return false;
#ifdef QUARNET_DE_FONTE
  return true;
#else
  return false;
#endif
}

// Accepts plain IPv4 loopback only. The colon test turns down mapped forms as well, and whatever
// is refused falls back to the default.
std::string _ip_de_teste() {
  const char* v = std::getenv("QUARNET_REMOTO_TESTE_IP");
  const std::string_view t = v ? std::string_view(v) : IP_DE_TESTE_PADRAO;
  if (t.find(':') == std::string_view::npos)
    if (const auto e = _ler_exato(t); e && loopback_v4(*e)) return texto_de(*e);
  return std::string(IP_DE_TESTE_PADRAO);
}

// ---- the computer's interfaces ---------------------------------------------------------------

namespace {

constexpr const char* FALHOU = "remoto: leitura da rede falhou (%s)";

platform::log::Logger& log() { return platform::log::get_logger("quarnet.remoto"); }

// `trava` guards `lido`. `leitura_ok` is written under it too, but is atomic so that
// ultima_leitura_ok need not wait for a reading in progress.
struct Cache {
  std::mutex trava;
  std::optional<std::pair<double, std::vector<Interface>>> lido;  // (stamp, records)
  std::atomic<bool> leitura_ok{false};
};
Cache& cache() {
  static Cache c;
  return c;
}

// Python's truth of a JSON value: null, false, 0, "" and empty containers are false.
bool verdadeiro(const py::Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

// The member's text, or `padrao` when it is missing or false.
std::string texto_ou(const py::Json& o, const char* chave, const char* padrao) {
  const auto it = o.find(chave);
  if (it == o.end() || !verdadeiro(*it)) return padrao;
  return it->is_string() ? it->get<std::string>() : py::str_of_value(*it);
}

// Caller holds the lock.
std::pair<std::vector<Interface>, bool> ler_com_trava(bool forcar, const platform::Clock& relogio) {
  auto& c = cache();
  // A failed reading is cached as well: its empty list and false flag are returned until it
  // expires or a caller forces a new one.
  if (!forcar && c.lido && relogio.monotonic() - c.lido->first < VALIDADE_S)
    return {c.lido->second, c.leitura_ok.load()};
  auto [lista, ok] = _ler();
  // Stamped after the reading, so the time a slow one took does not count towards its age.
  c.lido.emplace(relogio.monotonic(), lista);
  c.leitura_ok = ok;
  return {std::move(lista), ok};
}

}  // namespace

bool Interface::tem_perfil() const {
  return std::find(std::begin(CATEGORIAS_DO_WINDOWS), std::end(CATEGORIAS_DO_WINDOWS), categoria) !=
         std::end(CATEGORIAS_DO_WINDOWS);
}

// Writes the same members that _ler reads; an unknown category goes out as null and comes back as
// "?".
std::string rodar_sistema() {
  py::Json saida = py::Json::array();
  for (const auto& i : platform::ler_interfaces())
    saida.push_back({{"alias", i.alias},
                     {"ip", i.ip},
                     {"cat", i.categoria ? py::Json(*i.categoria) : py::Json(nullptr)},
                     {"gw", i.gateway}});
  return saida.dump();
}

std::function<std::string()>& rodar() {
  static std::function<std::string()> f = rodar_sistema;
  return f;
}

// The flag tells an empty list that was read properly from a failed reading. Exceptions end here
// as a failure, so callers need no handler.
std::pair<std::vector<Interface>, bool> _ler() {
  try {
    const std::string texto = rodar() ? rodar()() : std::string();
    if (texto.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
      log().log(platform::log::DEBUG, FALHOU, {"saida vazia"});
      return {{}, false};
    }
    py::Json v = py::loads(texto);
    // A lone object counts as a list of one.
    if (v.is_object()) v = py::Json::array({std::move(v)});
    if (!v.is_array()) {
      log().log(platform::log::DEBUG, FALHOU, {"saida nao e lista"});
      return {{}, false};
    }
    // Each record is paired with its address in canonical form, so that two spellings of one
    // address, such as with and without a zone, are recognised as the same.
    std::vector<std::pair<Interface, std::string>> candidatos;
    for (const auto& el : v) {
      if (!el.is_object()) continue;
      const std::string ip = texto_ou(el, "ip", "");
      if (!endereco_e_local(ip, false)) continue;  // loopback goes below in any mode
      const auto e = _analisar(ip);
      if (!e || endereco_e_loopback(texto_de(*e))) continue;
      const auto gw = el.find("gw");
      candidatos.push_back({Interface{texto_ou(el, "alias", "?"), ip, texto_ou(el, "cat", "?"),
                                      gw != el.end() && gw->is_boolean() && gw->get<bool>()},
                            texto_de(*e)});
    }
    // An address also reported without a known profile loses its records that have one. Collecting
    // these first makes the result independent of record order, and ler_para_escutar then leaves
    // the address out.
    std::set<std::string> sem_perfil;
    for (const auto& [i, chave] : candidatos)
      if (!i.tem_perfil()) sem_perfil.insert(chave);
    std::set<std::pair<std::string, std::string>> vistos;
    std::vector<Interface> r;
    for (auto& [i, chave] : candidatos) {
      if (i.tem_perfil() && sem_perfil.contains(chave)) continue;
      if (!vistos.insert({i.alias, i.ip}).second) continue;
      r.push_back(std::move(i));
    }
    return {std::move(r), true};
  } catch (...) {
    log().log(platform::log::DEBUG, FALHOU, {platform::log::short_type_name(std::current_exception())});
    return {{}, false};
  }
}

std::vector<Interface> interfaces(bool forcar, const platform::Clock& relogio) {
  // Held through the reading, so callers arriving together wait and share one result instead of
  // each querying the system.
  std::lock_guard<std::mutex> g(cache().trava);
  return ler_com_trava(forcar, relogio).first;
}

// Leaves out 169.254, the range a computer assigns itself when it gets no address from the
// network.
bool ipv4_de_verdade(const Interface& i) {
  return i.ip.find(':') == std::string::npos && i.ip.rfind("169.254.", 0) != 0;
}

std::pair<std::vector<Interface>, bool> ler_para_escutar(bool forcar, const platform::Clock& relogio, bool em_teste) {
  // Test mode touches neither the system nor the cache.
  if (em_teste) return {{Interface{"teste", _ip_de_teste(), "Private", false}}, true};
  std::pair<std::vector<Interface>, bool> lido;
  {
    std::lock_guard<std::mutex> g(cache().trava);
    lido = ler_com_trava(forcar, relogio);
  }
  std::vector<Interface> r;
  std::set<std::string> ips;
  // An address present on two interfaces is kept once, under the first.
  for (auto& i : lido.first)
    if (i.tem_perfil() && ipv4_de_verdade(i) && ips.insert(i.ip).second) r.push_back(std::move(i));
  // Interfaces with a gateway come first; the stable sort keeps the reading order within each
  // group.
  std::stable_sort(r.begin(), r.end(),
                   [](const Interface& a, const Interface& b) { return a.gateway && !b.gateway; });
  return {std::move(r), lido.second};
}

bool ultima_leitura_ok(bool em_teste) { return em_teste || cache().leitura_ok.load(); }

// The next call reads the system again, and until then the last reading counts as not successful.
void _esquecer() {
  std::lock_guard<std::mutex> g(cache().trava);
  cache().lido.reset();
  cache().leitura_ok = false;
}

}  // namespace quarnet::remoto::rede
