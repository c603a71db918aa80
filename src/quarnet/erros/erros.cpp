/*
 * Turns faults into masked text records in a rotating log file and reads them back as a report for
 * the user. Entry points such as anotar, anotar_js and the terminate hook hand a record to one
 * logger; Arquivo finds the current path, Rotativo formats the record through Formato, rotates and
 * writes. Reports from the front end and from anotar_uma_vez first pass a Limite, which refuses
 * repeats and bursts. The logger, file handler, limiters and hook state live in one Modulo,
 * created on first use. A record that the file cannot take goes to standard error instead.
 */
#include "quarnet/erros/erros.hpp"

#include <cxxabi.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/system.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/regex.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/version.hpp"

namespace quarnet::erros {

namespace fs = std::filesystem;
namespace lg = platform::log;
using py::Json;

// Ceilings that _campo applies to a front-end report, counted as py::len counts; a name not listed
// gets 200.
std::size_t _teto_campo_js(std::string_view nome) {
  if (nome == "mensagem") return 600;
  if (nome == "arquivo") return 200;
  if (nome == "pilha") return 4000;
  if (nome == "tela") return 60;
  if (nome == "tipo") return 20;
  return 200;
}

namespace {

std::string juntar(const std::string& base, std::string_view nome) {
  if (base.empty()) return std::string(nome);
  if (base.back() == '/') return base + std::string(nome);
  return base + "/" + std::string(nome);
}

// Drops white space at the end, Unicode white space included (no-break space, U+2028, ...).
std::string rstrip(std::string s) {
  while (!s.empty()) {
    // Steps back over UTF-8 continuation bytes to the start of the last character, so that it is
    // tested and removed whole: for "a" followed by the bytes C2 A0, ini goes from 2 to 1 and
    // erase(1) leaves "a".
    std::size_t ini = s.size() - 1;
    while (ini > 0 && (static_cast<unsigned char>(s[ini]) & 0xC0) == 0x80) --ini;
    if (!py::isspace(std::string_view(s).substr(ini))) break;
    s.erase(ini);
  }
  return s;
}

// Five hyphenated groups of four, drawn from the digits and the capitals without I, L, O and U.
const py::Regex& re_senha_remota() {
  static const py::Regex r(R"(\b[0-9A-HJKMNP-TV-Z]{4}(?:-[0-9A-HJKMNP-TV-Z]{4}){4}\b)");
  return r;
}
// Group 1 is the name, group 2 the separator with its quotes, group 3 the value. mascarar puts
// back the first two only, so token="abc" becomes token="***" with its quotes intact.
const py::Regex& re_par_secreto() {
  static const py::Regex r(
      R"re(\b(chave|senha|password|passwd|c[oó]digo|code|token|secret|segredo|key|qn_sessao|cookie|authorization)("?'?\s*[:=]\s*"?'?)([^\s"',;&})\]]+))re",
      py::Regex::kIgnoreCase);
  return r;
}
// Group 1 is the address up to the question mark; the match ends before a "#", so a fragment is
// kept.
const py::Regex& re_query() {
  static const py::Regex r(R"re(((?:https?://|/)[^\s?#"']*)\?[^\s#"']*)re");
  return r;
}
const py::Regex& re_esquema_host() {
  static const py::Regex r(R"(^[a-z]+://[^/]+)", py::Regex::kIgnoreCase);
  return r;
}
const py::Regex& re_url_na_linha() {
  static const py::Regex r(R"([a-z]+://[^/\s)]+(/[^\s)?#]*)(\?[^\s)#]*)?)", py::Regex::kIgnoreCase);
  return r;
}

// A steady clock, so that changing the system's time neither stretches nor shortens the limiter's
// windows.
double relogio() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void aviso_de_erro(const lg::Record& r, const std::exception_ptr& e) {
  std::string what = "?";
  try {
    if (auto info = lg::describe(e)) what = info->trace;
  } catch (...) {
    // An exception that cannot even be described is written as "?" below.
  }
  std::fprintf(stderr, "--- Logging error ---\n%s\nLogger: %s\n--- End of logging error ---\n", what.c_str(),
               r.name.c_str());
}

// An entry point could not write its record: the standard error stream, the one place left, says
// which record was lost. Never throws.
void registro_perdido(std::string_view origem) noexcept {
  std::fprintf(stderr, "--- Logging error ---\nrecord of %.*s dropped\n--- End of logging error ---\n",
               static_cast<int>(origem.size()), origem.data());
}

// The file could not take a record (its folder cannot be made, the file cannot be opened or written:
// a read-only folder, a full disk): the record goes to standard error, so that its cause is not lost
// with it, but as the file would have held it (`texto`, its formatted lines): masked, since whoever
// reads the program's output may not be the one whose secrets the record holds. With no text (the
// record could not even be formatted) only its loss is said. Never throws.
void para_a_saida_de_erro(const lg::Record& r, const std::string* texto) noexcept {
  try {
    // With no text given, the record is formatted here, which masks it too; if that throws, the
    // catch below names only its origin.
    const std::string formatado = texto != nullptr ? *texto : Formato().format(r) + "\n";
    std::fwrite(formatado.data(), 1, formatado.size(), stderr);
  } catch (...) {
    registro_perdido(r.origem ? *r.origem : r.name);
  }
}

// The module's objects, made once, in order.
struct Modulo {
  lg::Logger* log;
  std::shared_ptr<Arquivo> arquivo = std::make_shared<Arquivo>();
  // limite serves anotar_js and limite_do_motor serves anotar_uma_vez; being separate, a burst
  // from the front end cannot use up the quota of the other.
  Limite limite;
  Limite limite_do_motor;
  std::shared_ptr<SemDuplicarRota> filtro = std::make_shared<SemDuplicarRota>();
  std::atomic<bool> ganchos{false};
  std::string origem_dos_ganchos = "app";
  std::terminate_handler anterior = nullptr;

  Modulo() : log(&lg::get_logger("quarnet.erros")) {
    // instalar_ganchos puts the same file handler on the parent logger "quarnet"; if records
    // propagated there, each would be written twice.
    log->set_propagate(false);
    log->set_level(lg::ERROR);
    log->add_handler(arquivo);
  }
};

Modulo& modulo() {
  static Modulo* m = new Modulo();  // lives until the process ends: hooks may run at exit
  return *m;
}

}  // namespace

lg::Logger& log() { return *modulo().log; }
const std::shared_ptr<Arquivo>& arquivo() { return modulo().arquivo; }
Limite& limite() { return modulo().limite; }
Limite& limite_do_motor() { return modulo().limite_do_motor; }
const std::shared_ptr<SemDuplicarRota>& filtro_uvicorn() { return modulo().filtro; }
bool _ganchos_instalados() { return modulo().ganchos.load(); }

// ---------------------------------------------------------------- record format and masking

std::string pasta() { return juntar(settings::pasta(), "logs"); }
std::string caminho() { return juntar(pasta(), ARQUIVO); }

// The order lets the broader rules run over what the earlier ones left: /x?token=abc first becomes
// /x?token=*** and then /x?***. A second pass leaves that result as it is.
std::string mascarar(std::string_view texto) {
  std::string s = re_senha_remota().sub("****-****-****-****-****", texto);
  s = re_par_secreto().sub(R"(\1\2***)", s);
  s = re_query().sub(R"(\1?***)", s);
  return s;
}

std::string _versao() {
  try {
    return std::string("v") + kVersion + " (" + kVersionDate + ")";
  } catch (const std::exception&) {
    return "v?";
  }
}

// Whole seconds, rounded down. The offset is looked up for the instant itself rather than for now,
// so a time from the other side of a clock change still shows its own offset.
std::string _agora(std::optional<double> ts) {
  const int64_t secs = ts ? static_cast<int64_t>(std::floor(*ts)) : static_cast<int64_t>(std::time(nullptr));
  const py::TimeNs t = secs * py::kNsPerSecond;
  return py::strftime(t, "%Y-%m-%d %H:%M:%S %z", py::local_utc_offset_s(t));
}

std::string Formato::format(const lg::Record& r) const {
  const std::string origem = (r.origem && !r.origem->empty()) ? *r.origem : r.name;
  std::string texto = _agora(r.created) + " | " + r.levelname + " | " + origem + " | " + _versao() + " | " +
                      (r.thread_name.empty() ? std::string("?") : r.thread_name) + "\n";
  std::string corpo = r.message();
  if (r.exc_info && !r.exc_info->type.empty()) corpo += "\n" + rstrip(r.exc_info->trace);
  bool primeira = true;
  // Each body line is indented by two blanks, so only a header starts in the first column and a
  // message with line breaks cannot pass for another record.
  for (const auto& linha : py::splitlines(corpo)) {
    if (!primeira) texto += "\n";
    texto += "  " + linha;
    primeira = false;
  }
  // An oversized record loses its middle: the first half keeps the header and the start of the
  // message, the second half the end of the trace. The marker comes on top, so the result is
  // slightly longer than TETO_REGISTRO.
  if (py::len(texto) > TETO_REGISTRO) {
    const long meio = static_cast<long>(TETO_REGISTRO / 2);
    texto =
        py::slice(texto, 0, meio) + "\n  [...]\n" + py::slice(texto, -meio, std::numeric_limits<long>::max());
  }
  return mascarar(texto);
}

// ---------------------------------------------------------------- file handler

Rotativo::~Rotativo() {
  if (f_ != nullptr) std::fclose(f_);
}

void Rotativo::close() {
  if (f_ == nullptr) return;
  std::FILE* f = f_;
  // Cleared before the result is looked at, because fclose gives up the stream even when it fails;
  // closing it again, here or in the destructor, would be undefined behaviour.
  f_ = nullptr;
  if (std::fclose(f) != 0) throw std::system_error(errno, std::generic_category(), "cannot close " + path_);
}

void Rotativo::flush() {
  // fwrite may only fill the buffer, so a full disk can first show up here.
  if (f_ != nullptr && std::fflush(f_) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot flush " + path_);
}

// Needs f_ open. The seek matters because the position of a file just opened for appending need
// not be its end until something is written.
bool Rotativo::should_rollover(const std::string& msg) {
  if (std::fseek(f_, 0, SEEK_END) != 0) return false;
  const long pos = std::ftell(f_);
  // An empty file is never rotated; otherwise a single record larger than MAX_BYTES would push
  // empty files through the backups.
  if (pos <= 0) return false;
  if (static_cast<long long>(pos) + static_cast<long long>(py::len(msg)) < MAX_BYTES) return false;
  struct stat st {};
  // Something that is not a regular file, such as a device, must not be renamed.
  if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  return true;
}

void Rotativo::do_rollover() {
  close();
  auto nome = [&](int i) { return path_ + "." + std::to_string(i); };
  // Runs from the highest number down, so that each rename finds its target already moved away.
  // With BACKUPS at 3, for example, .2 goes to .3, .1 to .2 and then the current file to .1; the
  // old .3 is lost.
  for (int i = BACKUPS - 1; i > 0; --i) {
    const std::string sfn = nome(i), dfn = nome(i + 1);
    if (fs::exists(sfn)) {
      if (fs::exists(dfn)) fs::remove(dfn);
      fs::rename(sfn, dfn);
    }
  }
  const std::string dfn = nome(1);
  if (fs::exists(dfn)) fs::remove(dfn);
  if (fs::exists(path_)) fs::rename(path_, dfn);
}

void Rotativo::emit(const lg::Record& r) {
  std::string msg;
  try {
    // Opened with the first record. do_rollover leaves f_ null, so if rotation throws halfway, the
    // next record opens the file again.
    if (f_ == nullptr) {
      f_ = std::fopen(path_.c_str(), "ab");
      if (f_ == nullptr) throw std::system_error(errno, std::generic_category(), "cannot open " + path_);
    }
    msg = fmt_.format(r) + "\n";
    if (should_rollover(msg)) {
      do_rollover();
      f_ = std::fopen(path_.c_str(), "ab");
      if (f_ == nullptr) throw std::system_error(errno, std::generic_category(), "cannot open " + path_);
    }
    if (std::fwrite(msg.data(), 1, msg.size(), f_) != msg.size())
      throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
    // Flushing after each record keeps it even if the process ends abruptly right afterwards.
    flush();
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this exception; a catch-all that swallowed it would end the
    // whole process, so it is passed on here and in the other handlers.
    throw;
  } catch (...) {
    aviso_de_erro(r, std::current_exception());
    // An empty msg means that the failure came before formatting was done.
    para_a_saida_de_erro(r, msg.empty() ? nullptr : &msg);
  }
}

Rotativo& Arquivo::_handler() {
  // The path is worked out anew for each record, so a change of the settings folder takes effect
  // without a restart: the old file is closed and a new handler made.
  const std::string alvo = caminho();
  if (!alvo_ || *alvo_ != alvo || !h_) {
    if (h_) {
      try {
        h_->close();
      } catch (...) {
        registro_perdido("the previous error file (while closing it)");
      }
    }
    const fs::path pai = fs::path(alvo).parent_path();
    if (!pai.empty()) fs::create_directories(pai);
    auto novo = std::make_unique<Rotativo>(alvo);
    h_ = std::move(novo);
    // Set only once the new handler exists. If the folder cannot be made, alvo_ still differs or
    // h_ is still null, and the next record tries again.
    alvo_ = alvo;
  }
  return *h_;
}

void Arquivo::emit(const lg::Record& r) {
  try {
    _handler().emit(r);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // The log's folder cannot be made: the file handler never saw the record.
    handle_error(r, std::current_exception());
    para_a_saida_de_erro(r, nullptr);
  }
}

// Takes the handler's lock, so the caller must not be inside emit. The next record opens the file
// afresh through _handler.
void Arquivo::fechar() {
  std::lock_guard g(lock());
  if (h_) h_->close();
  h_.reset();
  alvo_.reset();
}

// ---------------------------------------------------------------- repeat limiter

std::string Limite::decidir(const Json& chave, std::optional<double> agora) {
  const double now = agora ? *agora : relogio();
  std::lock_guard g(_lock);
  for (auto it = _tempos.begin(); it != _tempos.end();)
    it = (now - *it < JANELA_S) ? it + 1 : _tempos.erase(it);
  for (auto it = _vistos.begin(); it != _vistos.end();)
    it = (now - it->second < REPETIDO_S) ? std::next(it) : _vistos.erase(it);
  // Repeats are checked before the quota, so they take no place in it; a key refused as "limite"
  // is not stored and can be written once there is room.
  if (_vistos.count(chave) != 0) return "repetido";
  if (_tempos.size() >= MAX) return "limite";
  _tempos.push_back(now);
  _vistos[chave] = now;
  return "gravar";
}

void Limite::zerar() {
  std::lock_guard g(_lock);
  _tempos.clear();
  _vistos.clear();
}

// ---------------------------------------------------------------- entry points

void anotar(std::string_view origem, std::string_view mensagem, std::exception_ptr exc) {
  try {
    std::optional<lg::ExcInfo> info = exc ? lg::describe(exc) : std::nullopt;
    // The message travels as an argument of "%s", so a percent sign inside it is not read as a
    // format directive.
    log().log(lg::ERROR, "%s", {std::string(mensagem)}, std::move(info), std::string(origem));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    registro_perdido(origem);
  }
}

void anotar_pedido(const Json& scope, std::exception_ptr exc) {
  try {
    auto membro = [&](const char* nome) {
      if (!scope.is_object() || !scope.contains(nome) || !py::truthy(scope[nome])) return std::string("?");
      return i18n::texto_do_valor(scope[nome]);
    };
    const std::string metodo = membro("method");
    const std::string caminho_ = membro("path");
    // Only a true boolean counts; a string or a number under this key leaves the mark out.
    const bool rede = scope.is_object() && scope.contains("qn_pela_rede") &&
                      scope["qn_pela_rede"].is_boolean() && scope["qn_pela_rede"].get<bool>();
    anotar("servidor", metodo + " " + caminho_ + (rede ? " (rede)" : "") + ": " + lg::short_type_name(exc),
           exc);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    registro_perdido("servidor");
  }
}

void anotar_falha_de_trabalho(std::string_view onde, std::exception_ptr exc) {
  try {
    bool de_tela = false;
    try {
      // Rethrowing is how the type is learned. An ErroDeTela carries a message meant for the
      // reader and is not logged as a fault.
      if (exc) std::rethrow_exception(exc);
    } catch (const i18n::ErroDeTela&) {
      de_tela = true;
    } catch (...) {
      // any other kind is a fault: logged below
    }
    if (de_tela) return;
    anotar(onde, lg::short_type_name(exc), exc);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    registro_perdido(onde);
  }
}

std::string anotar_uma_vez(std::string_view origem, const Json& chave, std::string_view mensagem) {
  try {
    // The origin leads the key, so equal keys from two origins do not block each other. For origin
    // "motor", ["a", 1] becomes ["motor", "a", 1], and "a" gives the same key as ["a"].
    Json k = Json::array({std::string(origem)});
    if (chave.is_array()) {
      for (const auto& x : chave) k.push_back(x);
    } else if (!chave.is_null()) {
      k.push_back(chave);
    }
    std::string decisao;
    try {
      decisao = limite_do_motor().decidir(k);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      return "limite";  // the limiter itself failed: nothing is written, as at the limit
    }
    if (decisao == "gravar") anotar(origem, mensagem);
    return decisao;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return "limite";  // the error log cannot write about itself; the caller hears it was not written
  }
}

void _esquecer() {
  arquivo()->fechar();
  limite().zerar();
  limite_do_motor().zerar();
}

// ---------------------------------------------------------------- front-end errors

std::string _campo(const Json& d, std::string_view nome) {
  std::string s;
  if (d.is_object()) {
    auto it = d.find(std::string(nome));
    if (it != d.end()) {
      switch (it->type()) {
        case Json::value_t::string:
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
          s = i18n::texto_do_valor(*it);
          break;
        default:
          break;
      }
    }
  }
  // The stack keeps its line feeds, because anotar_js splits it into lines later.
  if (nome == "pilha") {
    for (auto& c : s)
      if (c == '\r') c = ' ';
  } else {
    // A one-line field keeps to one line: every line break (also the Unicode ones) becomes a blank,
    // so a report cannot forge further records in the log.
    std::string uma;
    for (std::size_t i = 0; i < s.size();) {
      // decode_utf8 moves i past the character it reads; the loop has no other step.
      const char32_t cp = py::decode_utf8(s, i);
      const bool quebra = cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || cp == 0x1c || cp == 0x1d ||
                          cp == 0x1e || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
      py::append_utf8(uma, quebra ? U' ' : cp);
    }
    s = std::move(uma);
  }
  s = py::strip(s);
  const std::size_t teto = _teto_campo_js(nome);
  // Measured after trimming. A "mensagem" of 601 characters keeps 600 and gains the ellipsis.
  if (py::len(s) <= teto) return s;
  return py::slice(s, 0, static_cast<long>(teto)) + "\u2026";
}

std::string _so_o_caminho(std::string_view url) {
  std::string s = re_esquema_host().sub("", py::strip(url));
  s = s.substr(0, s.find('?'));
  s = s.substr(0, s.find('#'));
  return s;
}

std::string _so_o_caminho_na_linha(std::string_view ln) { return re_url_na_linha().sub(R"(\1)", ln); }

namespace {

// Line or column of a report: 0 for empty values; throws when the value is no whole number.
std::int64_t numero_js(const Json& v) {
  if (!py::truthy(v)) return 0;
  switch (v.type()) {
    case Json::value_t::boolean:
      return 1;
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // Rejected because the cast would turn it into a negative number.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw py::ValueError("too large");
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float:
      return py::int_of(v.get<double>());
    case Json::value_t::string:
      return py::int_of(v.get_ref<const std::string&>());
    default:
      throw py::TypeError("not a whole number");
  }
}

}  // namespace

std::string anotar_js(const Json& d_in, bool pela_rede) {
  const Json d = d_in.is_object() ? d_in : Json::object();
  const std::string mensagem = _campo(d, "mensagem");
  const std::string arquivo = _so_o_caminho(_campo(d, "arquivo"));
  std::int64_t linha = 0, coluna = 0;
  try {
    linha = numero_js(d.contains("linha") ? d["linha"] : Json());
    coluna = numero_js(d.contains("coluna") ? d["coluna"] : Json());
  } catch (const std::exception&) {
    linha = 0;
    coluna = 0;
  }
  // The key leaves out column, type, screen and stack, so the same message from the same line
  // counts as one fault however it was reached.
  const std::string decisao = limite().decidir(Json::array({mensagem, arquivo, linha}));
  if (decisao != "gravar") return decisao;
  std::string tipo = _campo(d, "tipo");
  if (tipo.empty()) tipo = "erro";
  std::string texto = tipo + ": " + (mensagem.empty() ? std::string("?") : mensagem);
  texto += " | em " + (arquivo.empty() ? std::string("?") : arquivo) + ":" + std::to_string(linha) + ":" +
           std::to_string(coluna);
  const std::string tela = _campo(d, "tela");
  if (!tela.empty()) texto += " | tela " + tela;
  const std::string pilha = _campo(d, "pilha");
  if (!pilha.empty())
    for (const auto& ln : py::splitlines(pilha)) texto += "\n" + _so_o_caminho_na_linha(ln);
  anotar(pela_rede ? "tela (rede)" : "tela", texto);
  return decisao;
}

// ---------------------------------------------------------------- hooks

void _sys(std::exception_ptr exc) {
  // Null when the program is terminated with no exception in flight; there is then nothing to
  // record.
  if (!exc) return;
  anotar(modulo().origem_dos_ganchos, lg::short_type_name(exc) + " sem tratamento", exc);
}

void _thread(std::exception_ptr exc, std::string_view nome_da_thread) {
  if (!exc) return;
  anotar("thread " + (nome_da_thread.empty() ? std::string("?") : std::string(nome_da_thread)),
         lg::short_type_name(exc) + " sem tratamento", exc);
}

namespace {

[[noreturn]] void gancho_de_termino() {
  try {
    std::exception_ptr e = std::current_exception();
    if (platform::is_main_thread()) {
      _sys(e);
    } else {
      _thread(e, platform::thread_name());
    }
  } catch (...) {
    // The process is ending: the previous handler and the abort below still run.
  }
  if (std::terminate_handler anterior = modulo().anterior) anterior();
  // Reached when there was no previous handler or when it returned; a terminate handler must not
  // return.
  std::abort();
}

}  // namespace

void instalar_ganchos(std::string_view origem) {
  Modulo& m = modulo();
  // Only the first call takes effect; a later one with another origin changes nothing. The origin
  // is stored before the terminate handler is set, since that handler reads it.
  if (m.ganchos.exchange(true)) return;
  m.origem_dos_ganchos = std::string(origem);
  m.anterior = std::set_terminate(gancho_de_termino);
  lg::get_logger("quarnet").add_handler(m.arquivo);
}

bool SemDuplicarRota::filter(const lg::Record& r) {
  // Searching backwards from position 0 can match only at the start. The test reads r.msg, not the
  // text that r.message() builds; false drops the record.
  return r.msg.rfind(FALHA_DE_PEDIDO_DO_SERVIDOR, 0) != 0;
}

void ligar_no_uvicorn() {
  lg::get_logger(LOGGER_DO_SERVIDOR_HTTP).add_handler(arquivo());
  // The filter sits on the shared file handler, so it also applies to records arriving from the
  // other loggers.
  arquivo()->add_filter(filtro_uvicorn());
}

// ---------------------------------------------------------------- error report

std::string versao_do_windows() {
  try {
    return platform::os_version_text();
  } catch (...) {
    return "?";  // the report names an unknown system
  }
}

// Each broken sequence becomes one U+FFFD and reading resumes at the byte that broke it: E2 82 41
// gives U+FFFD and then "A".
std::string _utf8_com_substituicao(std::string_view b) {
  static const std::string kFFFD = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  const std::size_t n = b.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
  while (i < n) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // Bounds for the second byte. They are narrowed after E0 and F0 to refuse overlong forms,
    // after ED to refuse surrogates and after F4 to refuse values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kFFFD;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char x = byte(i + k);
      const unsigned char a = k == 1 ? lo : 0x80, z = k == 1 ? hi : 0xBF;
      if (x < a || x > z) break;
    }
    if (k == len) {
      out.append(b.substr(i, len));
    } else {
      out += kFFFD;
    }
    i += k;
  }
  return out;
}

std::vector<std::string> ultimas_linhas(int qtd) {
  {
    auto& arq = *arquivo();
    std::lock_guard g(arq.lock());
    // Pushes out buffered text first, because the files are read below through streams of their
    // own.
    if (Rotativo* h = arq._h(); h != nullptr && h->is_open()) h->flush();
  }
  if (qtd <= 0) return {};
  const std::string base = caminho();
  std::vector<std::string> nomes{base};
  for (int i = 1; i <= BACKUPS; ++i) nomes.push_back(base + "." + std::to_string(i));
  std::deque<std::string> linhas;
  for (const auto& nome : nomes) {
    std::ifstream in(nome, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    const auto proprias = py::splitlines(_utf8_com_substituicao(ss.str()));
    // Files are visited from newest to oldest, so each older one goes in front and the lines stay
    // in time order. With qtd 5, 3 current lines and 10 in .1 make 13; de is 8 and the last 5 are
    // returned.
    linhas.insert(linhas.begin(), proprias.begin(), proprias.end());
    if (linhas.size() >= static_cast<std::size_t>(qtd)) break;
  }
  const std::size_t de =
      linhas.size() > static_cast<std::size_t>(qtd) ? linhas.size() - static_cast<std::size_t>(qtd) : 0;
  return std::vector<std::string>(linhas.begin() + static_cast<long>(de), linhas.end());
}

Json relatorio(std::string_view lang) {
  const std::string v = kVersion, d = kVersionDate;
  const auto linhas = ultimas_linhas(LINHAS_DO_RELATORIO);
  // A log holding nothing but blank lines counts as empty too.
  bool vazio = true;
  for (const auto& l : linhas)
    if (!py::strip(l).empty()) {
      vazio = false;
      break;
    }
  Json out = Json::object();
  if (vazio) {
    out["vazio"] = true;
    out["texto"] = "";
    out["linhas"] = 0;
    return out;
  }
  std::vector<std::string> cab;
  cab.push_back(i18n::t("ajustes.sobre.erros.rel.titulo", Json::object(), lang));
  cab.push_back(i18n::t("ajustes.sobre.erros.rel.versao", Json{{"v", v}, {"d", d}}, lang));
  cab.push_back(i18n::t("ajustes.sobre.erros.rel.sistema", Json{{"sistema", versao_do_windows()}}, lang));
  cab.push_back(i18n::t("ajustes.sobre.erros.rel.data", Json{{"data", _agora()}}, lang));
  cab.push_back(
      i18n::t("ajustes.sobre.erros.rel.linhas", Json{{"qtd", std::to_string(linhas.size())}}, lang));
  cab.emplace_back();
  std::string texto;
  for (const auto& c : cab) texto += c + "\n";
  // Masked once more, so the report does not depend on how a line got into the file.
  for (const auto& l : linhas) texto += mascarar(l) + "\n";
  out["vazio"] = false;
  out["texto"] = texto;
  out["linhas"] = linhas.size();
  return out;
}

}  // namespace quarnet::erros
