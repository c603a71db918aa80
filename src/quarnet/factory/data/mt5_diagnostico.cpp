/*
 * Turns a failed step with a trading terminal into one JSON record carrying a reason code, and
 * keeps the latest records in memory. registrar gathers the library's last error, elevation and
 * build numbers, lets motivo_de pick the reason, stores the record and hands it to anotar for the
 * log; erro_de_tela makes a screen error from such a record. conectou handles the good case: it
 * remembers the terminal's build and erases the failures kept under that terminal's keys. The
 * stored maps are shared by the whole process, keyed by chave and guarded by this namespace's
 * trava.
 */
#include "quarnet/factory/data/mt5_diagnostico.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data::mt5_diagnostico {
namespace term = platform::terminal;
using py::Json;

namespace {

// Guarded by trava().
std::map<std::string, int64_t>& builds() {
  // The language makes the creation of a local static thread-safe, so trava() is needed only for
  // the contents: terminal key to the build last reported by a connection.
  static std::map<std::string, int64_t> m;
  return m;
}
std::map<std::string, Json>& ultimas() {
  // One failure per terminal key; a newer one replaces it and a successful connection removes it.
  static std::map<std::string, Json> m;
  return m;
}
std::vector<Json>& ultima_geral() {
  // Holds zero or one record, the latest failure of any terminal. conectou does not clear it, so
  // it can outlive a later success.
  static std::vector<Json> v;
  return v;
}
// Per thread, so silencing one thread leaves the failures of the others in the log.
thread_local bool silencio = false;

double agora() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The view points into the caller's string, which must outlive the result.
std::optional<std::string_view> vista(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Null in a record means unknown, which readers must keep apart from 0 and false.
Json ou_nulo(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json ou_nulo(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

// Strict on purpose of type: a number or a text gives nullopt, not a truth value.
std::optional<bool> booleano(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

}  // namespace

// A plain mutex, unlike the recursive session lock of the same name in mt5. Locking it again on
// the same thread is undefined behaviour, so do not hold it while calling build_do_terminal,
// registrar, conectou, ultima or esquecer.
std::mutex& trava() {
  static std::mutex m;
  return m;
}

// ---- Processes and builds -----------------------------------------------------------------------

std::string chave(std::optional<std::string_view> caminho) { return chave_do_terminal(caminho); }

Json processos_dos_terminais() {
  Json r = Json::array();
  try {
    for (const auto& p : term::processos_dos_terminais()) {
      // Only the two executable names count, in any letter case.
      const std::string nome = py::lower(std::filesystem::path(p.caminho).filename().string());
      // An entry with an empty path is kept: the process is running, and elevacao can still
      // examine it by pid.
      if (!p.caminho.empty() && std::find(EXES.begin(), EXES.end(), nome) == EXES.end()) continue;
      r.push_back(Json{{"pid", p.pid}, {"caminho", p.caminho}});
    }
  } catch (const std::exception&) {
    // A failure midway drops the entries already collected, so callers see no processes rather
    // than a partial list.
    return Json::array();
  }
  return r;
}

std::optional<int64_t> build_do_arquivo(std::optional<std::string_view> caminho) {
  if (!caminho || caminho->empty()) return std::nullopt;
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::string(*caminho), ec)) return std::nullopt;
    const auto b = term::build_do_arquivo(std::string(*caminho));
    // Only the low 16 bits are the build: 0x00050064 gives 0x64, that is 100. A zero low part
    // counts as unknown.
    if (!b || (*b & 0xFFFF) == 0) return std::nullopt;
    return *b & 0xFFFF;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Tries the build remembered from a connection first, then the file on disk. Only without a path
// does it go through the running terminals, returning the first build it can find.
std::optional<int64_t> build_do_terminal(std::optional<std::string_view> caminho) {
  {
    std::lock_guard lock(trava());
    const auto it = builds().find(chave(caminho));
    if (it != builds().end()) return it->second;
  }
  // A named terminal stops here even when its build is unknown, since the build of another running
  // terminal would be misleading.
  if (caminho && !caminho->empty()) return build_do_arquivo(caminho);
  for (const auto& p : processos_dos_terminais()) {
    const std::string c = py::str_of_value(p["caminho"]);
    if (c.empty()) continue;
    {
      std::lock_guard lock(trava());
      const auto it = builds().find(chave(c));
      if (it != builds().end()) return it->second;
    }
    if (const auto b = build_do_arquivo(c)) return b;
  }
  return std::nullopt;
}

std::string versao_do_pacote(Biblioteca* mt5) {
  if (!mt5) return "";
  try {
    return mt5->versao().value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

// Takes the number after the last dot: "5.0.37" gives 37, and "37" gives 37 as well. "5.0.0" gives
// nullopt, because zero stands for unknown.
std::optional<int64_t> build_do_pacote(std::optional<std::string_view> versao) {
  const std::string v = py::strip(versao.value_or(""));
  const auto ponto = v.rfind('.');
  const std::string ultimo = ponto == std::string::npos ? v : v.substr(ponto + 1);
  const auto n = py::int_of_value(Json(ultimo));
  if (!n || *n == 0) return std::nullopt;
  return n;
}

// ---- Elevation ------------------------------------------------------------------------------------

std::optional<bool> factory_elevada() {
  try {
    return term::processo_proprio_elevado();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<uint32_t> sessao_do(int64_t pid) {
  try {
    return term::sessao_do_processo(static_cast<uint32_t>(pid));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Here the second field says that access to the token was refused. In the result of
// elevacao_do_processo the same field says that the elevation was inferred rather than read.
std::optional<Elevacao> token_elevado(int64_t pid) {
  const auto token = term::token_do_processo(static_cast<uint32_t>(pid));
  if (!token) return std::nullopt;
  return Elevacao{token->elevado, token->recusado};
}

Elevacao elevacao_do_processo(int64_t pid) {
  try {
    const auto token = token_elevado(pid);
    if (!token) return {std::nullopt, false};
    if (token->first) return {token->first, false};
    if (!token->second) return {std::nullopt, false};
    // A terminal of our own Windows session that refuses its token is taken to run elevated.
    const auto proprio = sessao_do(term::pid_proprio());
    // Without the first test, two unknown sessions would compare equal and a process would be
    // reported as elevated with no evidence.
    if (proprio && proprio == sessao_do(pid)) return {true, true};
    return {std::nullopt, false};
  } catch (const std::exception&) {
    return {std::nullopt, false};
  }
}

// Merges the states of the matching processes; an empty key matches all of them. One inferred
// elevated process beside one read as not elevated gives mt5_admin true and mt5_admin_provavel
// true.
Json elevacao(std::optional<std::string_view> caminho) {
  const std::string alvo = chave(caminho);
  std::vector<Elevacao> estados;
  int64_t abertos = 0;
  for (const auto& p : processos_dos_terminais()) {
    if (!alvo.empty() && chave(py::str_of_value(p["caminho"])) != alvo) continue;
    ++abertos;
    estados.push_back(elevacao_do_processo(p["pid"].get<int64_t>()));
  }
  std::optional<bool> mt5_admin;
  bool provavel = false;
  const bool algum_elevado =
      std::any_of(estados.begin(), estados.end(), [](const Elevacao& e) { return e.first == true; });
  if (algum_elevado) {
    mt5_admin = true;
    // A single elevated state that was really read makes the answer certain, so this holds only
    // when each elevated state was inferred.
    provavel = std::all_of(estados.begin(), estados.end(),
                           [](const Elevacao& e) { return e.first != true || e.second; });
  } else if (!estados.empty() &&
             std::all_of(estados.begin(), estados.end(), [](const Elevacao& e) { return e.first == false; })) {
    // Needs at least one process and a definite false from each; one unknown state leaves
    // mt5_admin null.
    mt5_admin = false;
  }
  return Json{{"mt5_admin", ou_nulo(mt5_admin)},
              {"mt5_admin_provavel", provavel},
              {"factory_admin", ou_nulo(factory_elevada())},
              {"abertos", abertos}};
}

// ---- Failure record -------------------------------------------------------------------------------

std::pair<std::optional<int64_t>, std::string> ultimo_erro(Biblioteca& mt5) {
  Json r;
  try {
    r = mt5.last_error();
  } catch (const std::exception&) {
    return {std::nullopt, ""};
  }
  // Accepts both a [code, text] array and a bare code, which then has no message.
  Json codigo = r, mensagem;
  if (r.is_array() && !r.empty()) {
    codigo = r[0];
    if (r.size() > 1) mensagem = r[1];
  }
  std::optional<int64_t> c;
  if (!codigo.is_null()) c = py::int_of_value(codigo);
  const std::string m = py::truthy(mensagem) ? py::str_of_value(mensagem) : std::string();
  return {c, py::strip(m)};
}

// The order of the tests decides the reason: stage, specific codes, elevation mismatch, then the
// general codes. With RES_E_INTERNAL_FAIL_INIT, mt5_admin true and factory_admin false, the answer
// is "admin_mt5" and not "ipc_init".
std::string motivo_de(std::string_view etapa, std::optional<int64_t> codigo, std::string_view mensagem,
                      const Json& elev) {
  const std::string msg = py::lower(mensagem);
  // Anything but an object is read as empty, leaving both flags unknown. The reference keeps the
  // temporary alive until the function returns.
  const Json& e = elev.is_object() ? elev : Json::object();
  const auto mt5_admin = booleano(py::member(e, "mt5_admin"));
  const auto factory_admin = booleano(py::member(e, "factory_admin"));
  if (etapa == "conta") return "sem_login";
  if (etapa == "importar") return "sem_pacote";
  if (codigo == RES_E_AUTH_FAILED) return "autorizacao";
  if (codigo == RES_E_INVALID_VERSION) return "versao";
  if (codigo == RES_E_NOT_FOUND || msg.find("not found") != std::string::npos) return "nao_achado";
  if (mt5_admin == true && factory_admin == false)
    return py::truthy(py::member(e, "mt5_admin_provavel")) ? "admin_mt5_provavel" : "admin_mt5";
  if (factory_admin == true && mt5_admin == false) return "admin_factory";
  // msg is already in lower case, so the searched text must be too. This is reached only when the
  // two flags did not settle the matter.
  if (msg.find("createfile failed [5]") != std::string::npos)
    return factory_admin == true ? "admin_factory" : "admin_mt5_provavel";
  if (codigo == RES_E_INTERNAL_FAIL_INIT) return "ipc_init";
  if (codigo && std::find(CODIGOS_IPC.begin(), CODIGOS_IPC.end(), *codigo) != CODIGOS_IPC.end()) return "ipc";
  return "falhou";
}

// Pass the exception by reference: a copy made as std::exception would lose its real type, and the
// casts would all miss.
std::string nome_da_excecao(const std::exception& e) {
  if (const auto* t = dynamic_cast<const term::ErroDoTerminal*>(&e)) return t->tipo();
  if (dynamic_cast<const term::ErroDeCarga*>(&e)) return "ImportError";
  if (dynamic_cast<const py::KeyError*>(&e)) return "KeyError";
  if (dynamic_cast<const py::TypeError*>(&e)) return "TypeError";
  if (dynamic_cast<const py::ValueError*>(&e)) return "ValueError";
  if (dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const std::filesystem::filesystem_error*>(&e))
    return "OSError";
  return "Exception";
}

// A build given by the caller is used as it is; otherwise it is looked up, except at stage
// "importar". The stored record is also returned, ready for erro_de_tela.
Json registrar(std::string_view etapa, Biblioteca* mt5, std::optional<std::string_view> caminho,
               const std::exception* excecao, std::optional<int64_t> build) {
  const std::string texto_do_caminho(caminho.value_or(""));
  Json falha;
  try {
    auto [codigo, mensagem] = mt5 ? ultimo_erro(*mt5) : std::pair<std::optional<int64_t>, std::string>{};
    // A success code says nothing about this failure, so it is dropped and the exception's text
    // can take its place.
    if (codigo == RES_S_OK) {
      codigo.reset();
      mensagem.clear();
    }
    // The library's own error wins when it has both code and message; the exception fills in when
    // either is missing.
    if (excecao && (!codigo || mensagem.empty()))
      mensagem = py::strip(nome_da_excecao(*excecao) + ": " + excecao->what());
    // Elevation is examined only for a failed initialize; at other stages its fields stay null or
    // false.
    const Json elev = etapa == "initialize" ? elevacao(caminho) : Json::object();
    const std::string pacote = versao_do_pacote(mt5);
    if (!build && etapa != "importar") build = build_do_terminal(caminho);
    const auto build_pacote = build_do_pacote(pacote);
    const std::string motivo = motivo_de(etapa, codigo, mensagem, elev);
    // Needs both builds and the exact reason "ipc": terminal 120 against package 100 gives true,
    // while "ipc_init" gives false.
    const bool mais_novo = motivo == "ipc" && build && build_pacote && *build > *build_pacote;
    falha = Json{{"etapa", etapa},
                 {"motivo", motivo},
                 {"codigo", ou_nulo(codigo)},
                 {"mensagem", py::slice(mensagem, 0, 300)},
                 {"caminho", texto_do_caminho},
                 {"pacote", pacote},
                 {"build_pacote", ou_nulo(build_pacote)},
                 {"build", ou_nulo(build)},
                 {"mt5_admin", elev.contains("mt5_admin") ? elev["mt5_admin"] : Json(nullptr)},
                 {"mt5_admin_provavel", py::truthy(py::member(elev, "mt5_admin_provavel"))},
                 {"factory_admin", elev.contains("factory_admin") ? elev["factory_admin"] : Json(nullptr)},
                 {"mais_novo", mais_novo},
                 {"quando", agora()}};
  } catch (const std::exception& e) {
    // Carries the same keys as the full record, so readers need no special case when the diagnosis
    // itself failed.
    falha = Json{{"etapa", etapa},         {"motivo", "falhou"},    {"codigo", nullptr},
                 {"mensagem", nome_da_excecao(e)}, {"caminho", texto_do_caminho}, {"pacote", ""},
                 {"build_pacote", nullptr}, {"build", nullptr},      {"mt5_admin", nullptr},
                 {"mt5_admin_provavel", false}, {"factory_admin", nullptr}, {"mais_novo", false},
                 {"quando", agora()}};
  }
  {
    // Taken only now because build_do_terminal above locks the same mutex.
    std::lock_guard lock(trava());
    ultimas()[chave(caminho)] = falha;
    ultima_geral() = {falha};
  }
  // Silence affects the log alone; the record is already stored.
  if (!silencio) anotar(falha);
  return falha;
}

// nullopt has two meanings: terminal_info gave nothing, which is recorded as a failure, or the
// connection is good but its build is unknown.
std::optional<int64_t> conectou(Biblioteca& mt5, std::optional<std::string_view> caminho,
                                std::optional<std::string_view> caminho_aberto) {
  Json info;
  try {
    info = mt5.terminal_info();
  } catch (const std::exception&) {
    info = nullptr;
  }
  if (!py::truthy(info)) {
    registrar("terminal_info", &mt5, caminho);
    return std::nullopt;
  }
  std::optional<int64_t> build;
  const Json& b = py::member(info, "build");
  if (!b.is_null()) {
    try {
      build = py::int_of_value(b);
    } catch (const std::exception&) {
      build.reset();
    }
  }
  // Zero is treated as unknown, so it never overwrites a build remembered earlier.
  if (build == 0) build.reset();
  std::lock_guard lock(trava());
  // Written under both the requested and the opened path, so a later lookup by either finds the
  // build and no stale failure.
  for (const auto& k : {chave(caminho), chave(caminho_aberto)}) {
    if (build) builds()[k] = *build;
    ultimas().erase(k);
  }
  return build;
}

// Reasons listed in MOTIVOS_COM_FRASE get their own message key, "erro.mt5_falha." plus the
// reason; others, or a reason that is not text, get the general connection message. The record
// travels with the error.
i18n::ErroDeTela erro_de_tela(const Json& falha) {
  const Json& motivo = py::member(falha, "motivo");
  const std::string m = motivo.is_string() ? motivo.get<std::string>() : std::string();
  const bool com_frase =
      !m.empty() && std::find(MOTIVOS_COM_FRASE.begin(), MOTIVOS_COM_FRASE.end(), m) != MOTIVOS_COM_FRASE.end();
  i18n::ErroDeTela erro(com_frase ? "erro.mt5_falha." + m : std::string("erro.mt5_conexao"));
  erro.anexar_falha(falha);
  return erro;
}

std::string sim_nao(std::optional<bool> v) {
  if (!v) return "?";
  return *v ? "sim" : "nao";
}

// A "conta" failure with no code, message, path, package or build reads "MT5 conta falhou: ? |
// motivo sem_login | terminal automatico | pacote ? | build ?". The elevation part is added only
// for initialize.
std::string linha_do_registro(const Json& falha) {
  const auto texto = [&](const char* k) {
    const Json& v = py::member(falha, k);
    return v.is_null() ? std::string() : py::str_of_value(v);
  };
  std::string erro;
  for (const char* k : {"codigo", "mensagem"}) {
    const std::string s = texto(k);
    if (s.empty()) continue;
    if (!erro.empty()) erro += ' ';
    erro += s;
  }
  const std::string etapa = texto("etapa");
  std::string linha = "MT5 " + etapa + " falhou: " + (erro.empty() ? "?" : erro);
  linha += " | motivo " + texto("motivo");
  const std::string caminho = texto("caminho");
  linha += " | terminal " + (caminho.empty() ? std::string("automatico") : caminho);
  const std::string pacote = texto("pacote");
  linha += " | pacote " + (pacote.empty() ? std::string("?") : pacote);
  linha += " | build " + (py::truthy(py::member(falha, "build")) ? texto("build") : std::string("?"));
  if (etapa == "initialize") {
    const auto b = [&](const char* k) -> std::optional<bool> {
      const Json& v = py::member(falha, k);
      // Null must stay unknown and print "?"; truthy alone would turn it into "nao".
      if (v.is_null()) return std::nullopt;
      return py::truthy(v);
    };
    linha += " | admin MT5 " + sim_nao(b("mt5_admin"));
    if (py::truthy(py::member(falha, "mt5_admin_provavel"))) linha += " (provavel)";
    linha += " Factory " + sim_nao(b("factory_admin"));
  }
  return linha;
}

// No path asks for the latest failure of any terminal; an empty path is still looked up by its
// key.
Json ultima(std::optional<std::string_view> caminho) {
  std::lock_guard lock(trava());
  if (!caminho) return ultima_geral().empty() ? Json(nullptr) : ultima_geral().front();
  const auto it = ultimas().find(chave(caminho));
  return it == ultimas().end() ? Json(nullptr) : it->second;
}

void esquecer() {
  std::lock_guard lock(trava());
  builds().clear();
  ultimas().clear();
  ultima_geral().clear();
}

void anotar(const Json& falha) {
  try {
    const Json& caminho = py::member(falha, "caminho");
    const std::optional<std::string> c =
        caminho.is_null() ? std::nullopt : std::optional<std::string>(py::str_of_value(caminho));
    // The time is left out of the key on purpose: with "quando" in it, each repeat of the same
    // failure would look new and be logged again.
    const Json k = Json::array({py::member(falha, "etapa"), chave(vista(c)), py::member(falha, "codigo"),
                                py::member(falha, "motivo"), py::member(falha, "mensagem")});
    erros::anotar_uma_vez("mt5", k, linha_do_registro(falha));
  } catch (...) {
    // Logging never fails the caller: a record that cannot be built is itself written as a fault.
    erros::anotar("mt5", "a terminal failure record could not be written", std::current_exception());
  }
}

// Saves the earlier value so that nested guards work: the inner one restores silence and only the
// outermost ends it. Destroy it on the thread that created it, since the flag is per thread.
SemAnotar::SemAnotar() : antes_(silencio) { silencio = true; }
SemAnotar::~SemAnotar() { silencio = antes_; }

}  // namespace quarnet::factory::data::mt5_diagnostico
