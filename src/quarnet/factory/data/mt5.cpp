/*
 * Talks to a trading terminal through its loaded library: opens sessions, reads accounts and
 * symbols, downloads minute bars window by window, exports bars as CSV and measures the server
 * clock's offset. Terminal work runs inside a Sessao, which takes a process-wide lock before
 * connecting and shuts the terminal down before letting it go; the functions that take a
 * Biblioteca& work on a session already open. Connection failures are recorded as diagnostics and
 * thrown as screen errors, which the account and status readers turn into result rows. Those
 * readers also try the clock measurement while their session is open, held back by the saved value
 * and by the caller's table of attempts.
 */
#include "quarnet/factory/data/mt5.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>

#include "platform/files.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/import.hpp"
#include "quarnet/factory/data/mt5_diagnostico.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data::mt5 {
namespace fs = std::filesystem;
namespace term = platform::terminal;
namespace diag = mt5_diagnostico;
using py::Json;

namespace {

// Falsy values, null among them, become empty text rather than their printed form, so callers can
// test for a missing member with empty().
std::string texto_limpo(const Json& v) { return py::strip(py::truthy(v) ? py::str_of_value(v) : std::string()); }

[[noreturn]] void recusar_simbolo(std::string_view simbolo) {
  throw i18n::ErroDeTela("erro.simbolo_mt5", Json{{"simbolo", simbolo}});
}

int64_t segundos_agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One lock for the whole process, created on first use. It is recursive so that a thread already
// holding it can lock again without blocking itself; other threads wait.
std::recursive_mutex& trava() {
  static std::recursive_mutex m;
  return m;
}

// ---- Session -----------------------------------------------------------------------------------

bool available() {
  try {
    term::carregar();
    return true;
  } catch (const term::ErroDeCarga& e) {
    const std::string& c = e.componente();
    // The component is compared up to its first dot, so a failure inside a submodule counts as the
    // library itself. That case returns false without a diagnostic; other load failures are
    // recorded under "importar", the stage that status() looks for.
    if (c.substr(0, c.find('.')) == term::NOME_DA_BIBLIOTECA) return false;
    diag::registrar("importar", nullptr, std::nullopt, &e);
    return false;
  } catch (const std::exception& e) {
    diag::registrar("importar", nullptr, std::nullopt, &e);
    return false;
  }
}

// Returns an initialised library or throws the screen error built from the recorded failure. The
// caller owes the matching shutdown, which Sessao supplies.
std::shared_ptr<Biblioteca> connect(Caminho path) {
  auto mt5 = term::carregar();
  bool ok = false;
  Json falha;
  try {
    ok = mt5->initialize(path && !path->empty() ? std::optional<std::string>(std::string(*path)) : std::nullopt);
  } catch (const std::exception& e) {
    falha = diag::registrar("initialize", mt5.get(), path, &e);
  }
  // When initialize threw, falha already holds the record with the exception; the null test avoids
  // a second record for the same failure. A plain false return is recorded here.
  if (!ok && falha.is_null()) falha = diag::registrar("initialize", mt5.get(), path);
  if (!ok) throw diag::erro_de_tela(falha);
  const std::string aberto = caminho_aberto(*mt5, path);
  diag::conectou(*mt5, path, aberto);
  lembrar_conta(*mt5, path);
  return mt5;
}

// The lock is taken in the initialiser list, before connect. If connect throws, the destructor
// does not run, but members already built are destroyed, so the lock is still let go. The path is
// copied because the destructor may need it for its diagnostic.
Sessao::Sessao(Caminho path) : lock_(trava()) {
  if (path) path_ = std::string(*path);
  mt5_ = connect(path);
}

Sessao::~Sessao() {
  // An exception leaving a destructor would end the program, so a failed shutdown is recorded
  // instead of thrown. The lock member is destroyed after this body, hence no other session can
  // start before the shutdown is over.
  try {
    mt5_->shutdown();
  } catch (const std::exception& e) {
    diag::registrar("shutdown", mt5_.get(), path_ ? Caminho(*path_) : std::nullopt, &e);
  }
}

// Returns null when the terminal gives no account or when company and server are both blank; one
// of the two is enough for a record. Login falls back to 0 when it is missing or unreadable.
Json conta_aberta(Biblioteca& mt5) {
  const Json info = mt5.account_info();
  if (!py::truthy(info)) return nullptr;
  const std::string empresa = texto_limpo(py::member(info, "company"));
  const std::string servidor = texto_limpo(py::member(info, "server"));
  if (empresa.empty() && servidor.empty()) return nullptr;
  const Json& modo = py::member(info, "trade_mode");
  const Json& lg = py::member(info, "login");
  const int64_t login = py::truthy(lg) ? py::int_of_value(lg).value_or(0) : 0;
  // Three states: null when the trade mode is missing or unreadable, false for REAL, true for any
  // other mode.
  Json demo = nullptr;
  if (!modo.is_null()) {
    if (const auto m = py::int_of_value(modo)) demo = *m != REAL;
  }
  const Json& moeda = py::member(info, "currency");
  // short_broker turns empty text into "MT5", so an unknown company is kept empty here instead of
  // gaining a made-up name.
  return Json{{"corretora", empresa.empty() ? std::string() : short_broker(empresa)},
              {"empresa", empresa},
              {"servidor", servidor},
              {"login", login},
              {"demo", demo},
              {"moeda", py::truthy(moeda) ? py::str_of_value(moeda) : std::string()}};
}

// A given path is returned as it stands, without a check on disk. Otherwise the terminal's own
// folder is searched for the names in EXES, and the first regular file wins; no match or an
// exception gives empty text.
std::string caminho_aberto(Biblioteca& mt5, Caminho path) {
  if (path && !path->empty()) return std::string(*path);
  try {
    const Json info = mt5.terminal_info();
    const Json& p = py::member(info, "path");
    const std::string pasta = py::truthy(p) ? py::str_of_value(p) : std::string();
    for (const auto exe : EXES) {
      std::error_code ec;
      const fs::path c = fs::path(pasta) / std::string(exe);
      // With an empty folder the candidate would be a bare file name, looked up in the working
      // directory, so that case is excluded.
      if (!pasta.empty() && fs::is_regular_file(c, ec)) return c.string();
    }
  } catch (const std::exception&) {
  }
  return "";
}

void lembrar_conta(Biblioteca& mt5, Caminho path) {
  try {
    const Json conta = conta_aberta(mt5);
    const std::string aberto = caminho_aberto(mt5, path);
    // Both halves are needed, because the account is stored together with the path of its
    // terminal.
    if (py::truthy(conta) && !aberto.empty()) guardar_conta_do_terminal(aberto, conta);
  } catch (const std::exception&) {
    // Remembering an account never fails a connection.
  }
}

// ---- Broker names ------------------------------------------------------------------------------

std::string short_broker(std::string_view company) {
  std::string s = py::strip(company);
  const std::string baixo = py::lower(s);
  // At most one suffix is cut, and when several fit the earlier in SUFFIXES wins. They are
  // compared with the lower-cased name, so an entry containing capitals would not match.
  for (const auto suf : SUFFIXES) {
    if (baixo.size() >= suf.size() && baixo.compare(baixo.size() - suf.size(), suf.size(), suf) == 0) {
      // The suffixes are ASCII, so the cut is by bytes of the lower-case form's length.
      s = py::strip(py::slice(s, 0, static_cast<long>(py::len(s) - py::len(suf))));
      break;
    }
  }
  // A name that is blank or consists of nothing but a suffix ends up empty, and the fallback takes
  // its place.
  return s.empty() ? std::string("MT5") : s;
}

// Builds a key for comparing brokers: suffixes are cut until the name stops changing, then case is
// folded and only letters and digits stay. Names that differ in case, spacing, punctuation or
// trailing suffixes therefore share a key.
std::string chave_da_corretora(std::string_view nome) {
  std::string s = py::strip(nome);
  while (true) {
    const std::string r = short_broker(s);
    // "MT5" is short_broker's answer when cutting leaves nothing. Stopping before it is assigned
    // keeps the last real text, so such brokers do not all collapse into one key.
    if (r == s || r == "MT5") break;
    s = r;
  }
  const std::string dobrado = py::casefold(s);
  std::string k;
  // Steps by whole code points, since a single byte of an accented letter cannot be classified.
  // decode_utf8 advances i, and a marks where the character began.
  for (std::size_t i = 0; i < dobrado.size();) {
    const std::size_t a = i;
    py::decode_utf8(dobrado, i);
    const std::string_view cp(dobrado.data() + a, i - a);
    if (py::isalnum(cp)) k.append(cp);
  }
  return k;
}

// ---- Discovery ---------------------------------------------------------------------------------

std::optional<std::string> texto_utf16(std::string_view b) {
  // Little-endian is assumed unless a byte-order mark says otherwise; the mark itself is skipped
  // and does not reach the text.
  bool grande = false;
  std::size_t i = 0;
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) {
    i = 2;
  } else if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) {
    grande = true;
    i = 2;
  }
  // Decoding is strict: an odd byte count, a lone surrogate or a cut pair gives nullopt instead of
  // partial text.
  if ((b.size() - i) % 2 != 0) return std::nullopt;
  const auto unidade = [&](std::size_t k) {
    const auto x = static_cast<unsigned char>(b[k]), y = static_cast<unsigned char>(b[k + 1]);
    return static_cast<char32_t>(grande ? (x << 8 | y) : (y << 8 | x));
  };
  std::string out;
  for (; i < b.size(); i += 2) {
    char32_t u = unidade(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The second unit occupies bytes i + 2 and i + 3; without this test a text ending in a high
      // surrogate would be read past its end.
      if (i + 3 >= b.size()) return std::nullopt;
      const char32_t v = unidade(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of 2 below consumes the second half.
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    py::append_utf8(out, u);
  }
  return out;
}

Json terminais() {
  // Two sources feed this list: the folders named by origin.txt in the terminals' data folders,
  // then the direct subfolders of the program roots. Keeping the lower-case path beside the
  // original drops a terminal found twice under different capitals, while the first spelling is
  // the one reported.
  std::vector<std::pair<std::string, std::string>> achados;  // (lower-case path, path as found)
  const auto guarda = [&](const fs::path& pasta) {
    for (const auto exe : EXES) {
      const fs::path c = pasta / std::string(exe);
      std::error_code ec;
      if (!fs::is_regular_file(c, ec)) continue;
      const std::string k = py::lower(c.string());
      if (std::none_of(achados.begin(), achados.end(), [&](const auto& a) { return a.first == k; }))
        achados.emplace_back(k, c.string());
      // Leaves after the first executable found, even if it was a duplicate, so a folder gives at
      // most one entry and the order of EXES decides which.
      return;
    }
  };
  const auto listar = [](const fs::path& pasta) {
    std::vector<fs::path> r;
    for (const auto& d : fs::directory_iterator(pasta)) r.push_back(d.path());
    // Directory iteration has no specified order; sorting makes the result, and the spelling that
    // survives a duplicate, repeatable.
    std::sort(r.begin(), r.end());
    return r;
  };
  if (const std::string appdata = term::pasta_do_sistema("APPDATA"); !appdata.empty()) {
    const fs::path base = fs::path(appdata) / "MetaQuotes" / "Terminal";
    std::error_code ec;
    if (fs::is_directory(base, ec)) {
      for (const auto& d : listar(base)) {
        std::ifstream in(d / "origin.txt", std::ios::binary);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        // origin.txt is read as raw bytes and decoded as UTF-16. A text that does not decode skips
        // this folder without stopping the search.
        const auto texto = texto_utf16(ss.str());
        if (!texto) continue;
        guarda(py::strip(*texto));
      }
    }
  }
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const std::string raiz = term::pasta_do_sistema(var);
    std::error_code ec;
    if (raiz.empty() || !fs::is_directory(raiz, ec)) continue;
    // A root that cannot be listed is passed over, so the other one is still searched.
    try {
      for (const auto& d : listar(raiz)) guarda(d);
    } catch (const fs::filesystem_error&) {
    }
  }
  Json r = Json::array();
  for (const auto& [k, c] : achados) r.push_back(Json{{"path", c}, {"nome", fs::path(c).parent_path().filename().string()}});
  // Ordered by folder name without regard to case; being stable, the sort leaves equal names in
  // the order they were discovered.
  std::stable_sort(r.begin(), r.end(), [](const Json& a, const Json& b) {
    return py::lower(a["nome"].get<std::string>()) < py::lower(b["nome"].get<std::string>());
  });
  return r;
}

std::vector<std::string> terminais_abertos() {
  try {
    std::vector<std::string> r;
    for (const auto& p : diag::processos_dos_terminais()) {
      const std::string c = py::str_or_empty(py::member(p, "caminho"));
      // Duplicates are matched exactly here, whereas terminais() ignores case. Processes that
      // report no path are left out.
      if (!c.empty() && std::find(r.begin(), r.end(), c) == r.end()) r.push_back(c);
    }
    std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return py::lower(a) < py::lower(b); });
    return r;
  } catch (const std::exception&) {
    return {};
  }
}

// ---- Accounts and status -----------------------------------------------------------------------

Json ler_conta(Caminho path, const platform::Clock& relogio, Tentativas& tentativas) {
  // Answers with a row for any standard exception. The motivo is "ok", "sem_conta" when the
  // terminal opened without an account, or "falhou"; a screen error also brings its diagnostic,
  // other exceptions leave falha null.
  try {
    Json conta, falha;
    {
      // The inner scope closes the session, and with it the lock, before the row is built.
      Sessao s(path);
      conta = conta_aberta(s.mt5());
      if (conta.is_null()) falha = diag::registrar("conta", &s.mt5(), path);
      // Needs the session still open, and can sleep while waiting for a tick with the lock held.
      // Without an account there is no server name, so it returns early.
      medir_fuso_de_passagem(s.mt5(), conta, relogio, tentativas, {});
    }
    if (!conta.is_null()) return Json{{"motivo", "ok"}, {"conta", conta}};
    return Json{{"motivo", "sem_conta"}, {"conta", nullptr}, {"falha", falha}};
  } catch (const i18n::ErroDeTela& e) {
    return Json{{"motivo", "falhou"}, {"conta", nullptr}, {"falha", e.falha()}};
  } catch (const std::exception&) {
    return Json{{"motivo", "falhou"}, {"conta", nullptr}, {"falha", nullptr}};
  }
}

Json ler_contas(const Json& lista, const platform::Clock& relogio, Tentativas& tentativas) {
  Json r = Json::array();
  for (const auto& item : lista) {
    // A row without a path ends the whole list with KeyError, unlike a terminal that fails to
    // open, which yields a "falhou" row. A null path is valid and means that no terminal is named.
    if (!item.is_object() || !item.contains("path")) throw py::KeyError("path");
    const Json& p = item["path"];
    const std::optional<std::string> path = p.is_null() ? std::nullopt : std::optional(py::str_of_value(p));
    Json linha{{"path", p}, {"nome", item.contains("nome") ? item["nome"] : Json("")}};
    const Json leitura = ler_conta(path ? Caminho(*path) : std::nullopt, relogio, tentativas);
    // The reading's keys (motivo, conta, falha) differ from path and nome, so the merge overwrites
    // neither.
    for (auto it = leitura.begin(); it != leitura.end(); ++it) linha[it.key()] = it.value();
    r.push_back(std::move(linha));
  }
  return r;
}

Json status(const platform::Clock& relogio, Tentativas& tentativas, Caminho path) {
  if (!available()) {
    const Json u = diag::ultima();
    // The last diagnostic explains this answer only if it came from loading the library. A record
    // from another stage, such as an earlier shutdown, is not passed on.
    const bool importar = u.is_object() && py::member(u, "etapa") == "importar";
    return Json{{"available", false}, {"reason", i18n::t("erro.mt5_sem_pacote")}, {"falha", importar ? u : Json(nullptr)}};
  }
  try {
    Json r;
    {
      Sessao s(path);
      Biblioteca& mt5 = s.mt5();
      const Json ti = mt5.terminal_info();
      const Json ai = mt5.account_info();
      const Json conta = conta_aberta(mt5);
      medir_fuso_de_passagem(mt5, conta, relogio, tentativas, {});
      const Json& b = py::member(ti, "build");
      // Only a positive integer counts as a build number; anything else is reported as null and is
      // also withheld from the diagnostic below.
      const Json build = b.is_number_integer() && b.get<int64_t>() > 0 ? b : Json(nullptr);
      const Json& nome = py::member(ti, "name");
      r = Json{{"available", true},
               {"terminal", ti.is_object() && ti.contains("name") ? nome : Json("MT5")},
               {"company", ai.is_object() && ai.contains("company") ? ai["company"] : Json("")},
               {"server", ai.is_object() && ai.contains("server") ? ai["server"] : Json("")},
               {"conta", conta},
               {"caminho", caminho_aberto(mt5, path)},
               {"pacote", diag::versao_do_pacote(&mt5)},
               {"build", build},
               {"falha", nullptr}};
      // A terminal without an account is still available: the row stays true and the diagnostic
      // goes into falha.
      if (conta.is_null())
        r["falha"] = diag::registrar("conta", &mt5, path, nullptr,
                                     build.is_null() ? std::nullopt : std::optional(build.get<int64_t>()));
    }
    return r;
  } catch (const i18n::ErroDeTela& e) {
    return Json{{"available", false}, {"reason", e.texto()}, {"falha", e.falha()}};
  } catch (const std::exception& e) {
    return Json{{"available", false}, {"reason", e.what()}, {"falha", nullptr}};
  }
}

// Opens a session of its own, so it connects to the terminal. A missing company comes back as
// "MT5" through short_broker.
std::string broker_name(Caminho path) {
  Sessao s(path);
  const Json ai = s.mt5().account_info();
  const Json& c = py::member(ai, "company");
  return short_broker(py::truthy(c) ? py::str_of_value(c) : std::string());
}

// ---- Symbols -----------------------------------------------------------------------------------

Json info_do_simbolo(Biblioteca& mt5, std::string_view symbol) {
  const std::string s(symbol);
  // Selecting adds the symbol to Market Watch, and this function does not undo it. A refusal is
  // reported before any details are requested.
  if (!mt5.symbol_select(s, true)) recusar_simbolo(symbol);
  const Json info = mt5.symbol_info(s);
  if (!py::truthy(info)) throw i18n::ErroDeTela("erro.sem_symbol_info", Json{{"simbolo", symbol}});
  // Used for name, digits and point, which get no default: a missing one throws KeyError instead
  // of producing a record with wrong prices.
  const auto exigido = [&](const char* k) -> const Json& {
    if (!info.contains(k)) throw py::KeyError(k);
    return info[k];
  };
  // Only presence is tested: a member that exists but is null is passed on as null, not replaced
  // by the default.
  const auto ou = [&](const char* k, Json padrao) { return info.contains(k) ? info[k] : padrao; };
  const Json& p = py::member(info, "path");
  return Json{{"name", exigido("name")},
              {"digits", exigido("digits")},
              {"point", exigido("point")},
              {"trade_tick_size", ou("trade_tick_size", 0.0)},
              {"trade_tick_value", ou("trade_tick_value", 0.0)},
              {"trade_contract_size", ou("trade_contract_size", 0.0)},
              {"volume_min", ou("volume_min", 0.0)},
              {"volume_step", ou("volume_step", 0.0)},
              {"spread", ou("spread", 0)},
              {"trade_stops_level", ou("trade_stops_level", 0)},
              {"swap_long", ou("swap_long", 0.0)},
              {"swap_short", ou("swap_short", 0.0)},
              {"swap_mode", ou("swap_mode", 0)},
              {"swap_rollover3days", ou("swap_rollover3days", 3)},
              {"currency_profit", ou("currency_profit", "")},
              {"path", py::truthy(p) ? py::str_of_value(p) : std::string()}};
}

// Carries a symbol record into its typed form, with absent or null members left as nullopt.
// Defaults already filled in by info_do_simbolo count as values: a tick size missing at the
// terminal arrives here as 0.0, not as nullopt.
Mt5SymbolInfo como_mt5_symbol_info(const Json& spec) {
  const auto num = [&](const char* k) -> std::optional<double> {
    const Json& v = py::member(spec, k);
    return v.is_null() ? std::nullopt : py::float_of_value(v);
  };
  Mt5SymbolInfo r;
  if (const Json& n = py::member(spec, "name"); !n.is_null()) r.name = py::str_of_value(n);
  r.digits = num("digits");
  r.trade_tick_size = num("trade_tick_size");
  r.point = num("point");
  r.trade_tick_value = num("trade_tick_value");
  r.volume_min = num("volume_min");
  r.volume_step = num("volume_step");
  r.trade_stops_level = num("trade_stops_level");
  r.swap_long = num("swap_long");
  r.swap_short = num("swap_short");
  r.swap_mode = num("swap_mode");
  r.swap_rollover3days = num("swap_rollover3days");
  return r;
}

Json symbol_info(std::string_view symbol, Caminho path) {
  Sessao s(path);
  return info_do_simbolo(s.mt5(), symbol);
}

// Asks without selecting, so Market Watch stays as it was. An exception counts as an absent
// symbol.
bool tem_simbolo(Biblioteca& mt5, std::string_view symbol) {
  try {
    return !mt5.symbol_info(std::string(symbol)).is_null();
  } catch (const std::exception&) {
    return false;
  }
}

// Tells whether the symbol was already visible. False means this call added it, so a caller can
// later take it out with esconder. A record without the visible member counts as visible and is
// not selected again.
bool selecionar(Biblioteca& mt5, std::string_view symbol) {
  const Json info = mt5.symbol_info(std::string(symbol));
  if (!info.is_null() && (!info.contains("visible") || py::truthy(info["visible"]))) return true;
  if (!mt5.symbol_select(std::string(symbol), true)) recusar_simbolo(symbol);
  return false;
}

// Best effort: both a refusal and an exception are ignored, so this cleanup cannot replace the
// result of the work before it.
void esconder(Biblioteca& mt5, std::string_view symbol) {
  try {
    mt5.symbol_select(std::string(symbol), false);
  } catch (const std::exception&) {
  }
}

std::vector<std::string> nomes_dos_simbolos(Biblioteca& mt5) {
  std::vector<std::string> r;
  const Json todos = mt5.symbols_get();
  // Any answer that is not a list gives no names, and entries without a name are dropped.
  if (!todos.is_array()) return r;
  for (const auto& s : todos) {
    const Json& n = py::member(s, "name");
    const std::string nome = py::truthy(n) ? py::str_of_value(n) : std::string();
    if (!nome.empty()) r.push_back(nome);
  }
  return r;
}

Simbolos list_symbols(bool market_watch_only, int64_t limit, Caminho path) {
  Simbolos r;
  // Without the library the result is empty rather than an error, and no session is attempted. A
  // terminal that fails to open still throws.
  if (!available()) return r;
  Sessao s(path);
  const Json todos = s.mt5().symbols_get();
  std::vector<Json> linhas;
  if (todos.is_array()) {
    for (const auto& x : todos) {
      if (!x.is_object() || !x.contains("name")) throw py::KeyError("name");
      const bool visivel = py::truthy(py::member(x, "visible"));
      // Filtering comes before sorting and cutting, so the limit counts only rows that qualify.
      if (market_watch_only && !visivel) continue;
      linhas.push_back(Json{{"name", x["name"]},
                            {"visible", visivel},
                            {"description", x.contains("description") ? x["description"] : Json("")},
                            {"group", x.contains("path") ? x["path"] : Json("")}});
    }
  }
  std::stable_sort(linhas.begin(), linhas.end(), [](const Json& a, const Json& b) {
    return py::str_of_value(a["name"]) < py::str_of_value(b["name"]);  // UTF-8 byte order = code point order
  });
  // The first `limit` rows, as a slice [:limit] takes them (a negative limit counts from the end).
  const auto n = static_cast<int64_t>(linhas.size());
  // With 10 rows, a limit of 3 takes 3 and -2 takes 8; -12 gives 10 - 12 = -2, which is raised to
  // 0 and takes none.
  const int64_t ate = limit < 0 ? std::max<int64_t>(0, n + limit) : std::min(n, limit);
  for (int64_t i = 0; i < ate; ++i) r.linhas.push_back(linhas[static_cast<std::size_t>(i)]);
  // Read in the same session, so the account belongs to the terminal that supplied the symbols.
  r.conta = conta_aberta(s.mt5());
  return r;
}

// ---- Minute history ----------------------------------------------------------------------------

std::optional<int> codigo_do_tf(std::string_view tf) {
  for (const auto& [k, v] : TF_MAP)
    if (k == tf) return v;
  return std::nullopt;
}

std::optional<Ohlcv> barras_m1(Biblioteca& mt5, std::string_view symbol, std::optional<int64_t> since,
                               std::optional<int64_t> until, int64_t max_years, int64_t window_days) {
  // A window of zero days would leave the cursor where it is and a negative one would move it
  // back, so the loop below would not end.
  if (window_days <= 0)
    throw py::ValueError("window_days must be a positive number of days: " + std::to_string(window_days));
  // The default end lies one day ahead of this machine's clock, which leaves room for server times
  // that run ahead of UTC. The default start counts back from it in years of 365 days.
  const int64_t base = segundos_agora() + 86400;
  const int64_t fim = until.value_or(base);
  const int64_t inicio = since.value_or(base - 365 * max_years * 86400);
  const int64_t passo = window_days * 86400;
  std::vector<term::Taxas> guardadas;
  const std::string s(symbol);
  // Each window starts at the second where the previous one ended, so a bar on the boundary can
  // arrive twice and is removed later. A span of 100 days in windows of 30 makes requests of 30,
  // 30, 30 and 10 days. A start at or after the end makes none and gives nullopt.
  for (int64_t cursor = inicio; cursor < fim;) {
    const int64_t ate = std::min(cursor + passo, fim);
    auto t = mt5.copy_rates_range(s, *codigo_do_tf("M1"), cursor, ate);
    // A window that fails or holds no bars is skipped, so a gap in the history does not stop the
    // download.
    if (t && !t->empty()) guardadas.push_back(std::move(*t));
    cursor = ate;
  }
  if (guardadas.empty()) return std::nullopt;

  std::size_t n = 0;
  bool com_volume = true, com_spread = true, em_ordem = true;
  int64_t ultimo = INT64_MIN;
  for (const auto& t : guardadas) {
    n += t.size();
    // A column counts only if every table has it. One table without spread drops the spread from
    // the whole series, while missing volume is written as zeros, since volume is not optional
    // there.
    com_volume = com_volume && t.tick_volume.has_value();
    com_spread = com_spread && t.spread.has_value();
    // In order when every table ascends and starts at or after the previous one's end: equal times
    // can then only meet at a boundary.
    for (std::size_t i = 0; i < t.size() && em_ordem; ++i) {
      em_ordem = t.time[i] >= ultimo && (i == 0 || t.time[i] > t.time[i - 1]);
      ultimo = t.time[i];
    }
  }
  Ohlcv o;
  o.time.emplace();
  if (com_spread) o.spread.emplace();
  const auto reservar = [&](std::size_t m) {
    for (auto* c : {&o.open, &o.high, &o.low, &o.close, &o.volume}) c->reserve(m);
    o.time->reserve(m);
    if (com_spread) o.spread->reserve(m);
  };
  const auto copiar = [&](const term::Taxas& t, std::size_t i) {
    o.open.push_back(t.open[i]);
    o.high.push_back(t.high[i]);
    o.low.push_back(t.low[i]);
    o.close.push_back(t.close[i]);
    o.volume.push_back(com_volume ? static_cast<double>((*t.tick_volume)[i]) : 0.0);
    if (com_spread) o.spread->push_back((*t.spread)[i]);
    // The terminal's times are in seconds, the series' in nanoseconds.
    o.time->push_back(t.time[i] * 1'000'000'000);
  };
  if (em_ordem) {
    // Each window's table is let go once copied, so the tables and the series are never both whole.
    reservar(n);
    for (auto& t : guardadas) {
      // Comparing with the last time copied is enough because the tables are in order: a boundary
      // bar present in two of them keeps the earlier request's row.
      for (std::size_t i = 0; i < t.size(); ++i)
        if (o.time->empty() || t.time[i] * 1'000'000'000 != o.time->back()) copiar(t, i);
      t = term::Taxas{};
    }
    return o;
  }
  // Rows in request order as (table, row); sorted stably by time, so the first of equal times is the
  // earliest request's.
  std::vector<std::pair<uint32_t, uint32_t>> ordem;
  // Sorting small index pairs avoids moving whole rows. The tables must stay alive until the copy
  // is done, so this path holds tables and series together, unlike the ordered one.
  ordem.reserve(n);
  for (uint32_t k = 0; k < guardadas.size(); ++k)
    for (uint32_t i = 0; i < guardadas[k].size(); ++i) ordem.emplace_back(k, i);
  const auto tempo = [&](const std::pair<uint32_t, uint32_t>& x) { return guardadas[x.first].time[x.second]; };
  std::stable_sort(ordem.begin(), ordem.end(), [&](const auto& a, const auto& b) { return tempo(a) < tempo(b); });
  ordem.erase(std::unique(ordem.begin(), ordem.end(), [&](const auto& a, const auto& b) { return tempo(a) == tempo(b); }),
              ordem.end());
  reservar(ordem.size());
  for (const auto& [k, i] : ordem) copiar(guardadas[k], i);
  return o;
}

// Stops bars of one broker from being fetched for an asset of another. The check is skipped when
// no broker is expected, when the asset carries the IMPORTADO marker, or when the terminal does
// not name its company.
void conferir_corretora(Biblioteca& mt5, std::optional<std::string_view> esperada) {
  const std::string e = py::strip(esperada.value_or(""));
  if (e.empty() || py::casefold(e) == IMPORTADO) return;
  const Json ai = mt5.account_info();
  const std::string empresa = texto_limpo(py::member(ai, "company"));
  if (empresa.empty()) return;
  // Both names are reduced to keys first, so a company suffix or different capitals do not count
  // as another broker. The message still shows readable names.
  if (chave_da_corretora(empresa) != chave_da_corretora(e))
    throw i18n::ErroDeTela("erro.ativo_outra_corretora", Json{{"terminal", short_broker(empresa)}, {"ativo", e}});
}

// The broker is checked before the symbol is selected, so the wrong terminal is refused before its
// Market Watch changes or bars are downloaded. The session closes before a missing history is
// reported.
Ohlcv fetch_m1(std::string_view symbol, std::optional<int64_t> since, Caminho path, int64_t max_years,
               int64_t window_days, std::optional<std::string_view> broker_esperado) {
  std::optional<Ohlcv> r;
  {
    Sessao s(path);
    conferir_corretora(s.mt5(), broker_esperado);
    if (!s.mt5().symbol_select(std::string(symbol), true)) recusar_simbolo(symbol);
    r = barras_m1(s.mt5(), symbol, since, std::nullopt, max_years, window_days);
  }
  if (!r) throw i18n::ErroDeTela("erro.mt5_sem_m1");
  return std::move(*r);
}

// ---- Bar export --------------------------------------------------------------------------------

Json import_symbol(std::string_view symbol, std::string_view timeframe, int64_t bars, const fs::path& dest_dir) {
  // Timeframe and file name are checked before the session opens, so bad input costs no connection
  // and creates no folder.
  const auto codigo = codigo_do_tf(timeframe);
  if (!codigo) throw i18n::ErroDeTela("erro.tf_invalido", Json{{"tf", timeframe}});
  std::string rotulo = nome_de_arquivo_seguro(symbol);
  const auto a = rotulo.find_first_not_of(" .");
  // Trims spaces and dots at both ends, which Windows does not keep at the end of a name: "
  // .EURUSD. " becomes "EURUSD". A label made only of these has no first position, and substr
  // would throw on it.
  rotulo = a == std::string::npos ? std::string() : rotulo.substr(a, rotulo.find_last_not_of(" .") - a + 1);
  const std::string nome = rotulo + "_" + std::string(timeframe);
  const fs::path caminho = dest_dir / (nome + ".csv");
  bool tem_alnum = false;
  for (std::size_t i = 0; i < rotulo.size() && !tem_alnum;) {
    const std::size_t b = i;
    py::decode_utf8(rotulo, i);
    tem_alnum = py::isalnum(std::string_view(rotulo).substr(b, i - b));
  }
  // Requires at least one letter or digit, so a label of punctuation alone is refused, and a
  // target that arquivo_na_pasta accepts for the destination folder. The error shows the symbol as
  // it was given.
  if (!tem_alnum || !arquivo_na_pasta(dest_dir, caminho))
    throw i18n::ErroDeTela("erro.nome_de_arquivo", Json{{"nome", symbol}});

  std::optional<term::Taxas> taxas;
  {
    Sessao s;
    if (!s.mt5().symbol_select(std::string(symbol), true)) recusar_simbolo(symbol);
    // Position 0 is the current bar, so the count runs back from it and the bar still forming is
    // included.
    taxas = s.mt5().copy_rates_from_pos(std::string(symbol), *codigo, 0, bars);
    if (!taxas || taxas->empty()) throw i18n::ErroDeTela("erro.mt5_sem_dados");
  }
  std::string csv = "Date,Time,Open,High,Low,Close,Volume\n";
  const auto& t = *taxas;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const py::TimeNs ns = t.time[i] * 1'000'000'000;
    csv += py::strftime(ns, "%Y.%m.%d");
    csv += ',';
    csv += py::strftime(ns, "%H:%M:%S");
    for (const double v : {t.open[i], t.high[i], t.low[i], t.close[i]}) {
      csv += ',';
      py::append_repr(csv, v);
    }
    csv += ',';
    // Without tick volumes a constant fills the column, so rows keep the seven fields of the
    // header.
    csv += t.tick_volume ? std::to_string((*t.tick_volume)[i]) : std::string("0.0");
    csv += '\n';
  }
  fs::create_directories(dest_dir);
  // The whole file or none of it: a reader never sees half a price file.
  platform::write_file_atomically(caminho.string(), csv);
  // front() and back() exist because an empty table was refused above.
  return Json{{"name", nome},
              {"path", caminho.string()},
              {"bars", t.size()},
              {"date_from", py::strftime(t.time.front() * 1'000'000'000, "%Y.%m.%d")},
              {"date_to", py::strftime(t.time.back() * 1'000'000'000, "%Y.%m.%d")}};
}

// ---- Server clock measured in passing ----------------------------------------------------------

std::optional<int64_t> fuso_do_servidor(Biblioteca& mt5, std::string_view simbolo,
                                        const platform::Clock& relogio, std::optional<double> espera) {
  // Measures how far server time is ahead of this clock, in seconds rounded to half an hour. The
  // tick already there may be old, so it serves as a first screen; the value comes from a newer
  // tick that arrives during the wait.
  const double wait = espera.value_or(ESPERA_DO_TICK);
  const std::string s(simbolo);
  // A missing tick, a zero time and an exception all read as no tick, so a passing failure inside
  // the polling loop just means another try.
  const auto ultimo = [&]() -> std::optional<int64_t> {
    try {
      const Json tick = mt5.symbol_info_tick(s);
      if (tick.is_null()) return std::nullopt;
      const Json& ms = py::member(tick, "time_msc");
      const int64_t v = py::truthy(ms) ? py::int_of_value(ms).value_or(0) : 0;
      if (v == 0) return std::nullopt;
      return v;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const auto t0 = ultimo();
  if (!t0) return std::nullopt;
  const double instante = relogio.now();
  const auto seg = static_cast<int64_t>(std::floor(instante));
  const py::TimeNs ns = seg * 1'000'000'000;
  const int dia = py::weekday(ns);
  const int64_t hora = py::mod(seg, int64_t{86400}) / 3600;
  // With Monday as 0, this covers Friday 21:00 to Sunday 21:00 UTC, when the last tick is likely
  // to be old and a wait would be wasted.
  const bool fim_de_semana = dia == 5 || (dia == 4 && hora >= 21) || (dia == 6 && hora < 21);
  const double r0 = static_cast<double>(*t0) / 1000.0 - relogio.now();
  if (fim_de_semana) return std::nullopt;
  // A fresh tick lies near a half-hour step: 10797 s is 3 s from 10800 and goes on, while 10100 s
  // is 700 s away and is given up without waiting.
  if (std::abs(r0 - static_cast<double>(arredonda_meia_hora(r0))) > 120) return std::nullopt;
  const double prazo = relogio.now() + wait;
  while (relogio.now() < prazo) {
    relogio.sleep(0.2);
    const auto t1 = ultimo();
    // Only a strictly later tick proves that the quote is moving; a repeated one keeps the loop
    // polling until the deadline.
    if (!t1 || *t1 <= *t0) continue;
    const double r = static_cast<double>(*t1) / 1000.0 - relogio.now();
    const int64_t f = arredonda_meia_hora(r);
    // The first newer tick decides: if it is over two minutes from a half-hour step, or the offset
    // is not plausible, the measurement ends without a value.
    if (std::abs(r - static_cast<double>(f)) > 120) return std::nullopt;
    if (plausivel(f)) return f;
    return std::nullopt;
  }
  return std::nullopt;
}

// Picks the visible symbol with the latest tick, because the measurement needs one whose quotes
// are moving. Each candidate costs a terminal call, so at most SIMBOLOS_OLHADOS visible symbols
// are tried; hidden ones do not use up that limit. Empty when none has a tick.
std::string simbolo_mais_vivo(Biblioteca& mt5) {
  Json todos;
  try {
    todos = mt5.symbols_get();
  } catch (const std::exception&) {
    return "";
  }
  std::string melhor;
  int64_t melhor_t = 0;
  int olhados = 0;
  if (!todos.is_array()) return melhor;
  for (const auto& x : todos) {
    if (olhados >= SIMBOLOS_OLHADOS) break;
    if (!py::truthy(py::member(x, "visible"))) continue;
    ++olhados;
    const Json& n = py::member(x, "name");
    const std::string nome = n.is_null() ? std::string() : py::str_of_value(n);
    int64_t t = 0;
    try {
      const Json tick = mt5.symbol_info_tick(nome);
      const Json& ms = py::member(tick, "time_msc");
      t = py::truthy(ms) ? py::int_of_value(ms).value_or(0) : 0;
    } catch (const std::exception&) {
      t = 0;
    }
    // The strict comparison keeps the earlier symbol on a tie and rules out symbols without a
    // tick, whose time is 0.
    if (!nome.empty() && t > melhor_t) {
      melhor = nome;
      melhor_t = t;
    }
  }
  return melhor;
}

// Measures and stores the server's offset when one is due, and returns it only when this call
// measured it; nullopt also covers a saved value still in force. Standard exceptions are swallowed
// so that the account reading around it goes on.
std::optional<int64_t> medir_fuso_de_passagem(Biblioteca& mt5, const Json& conta,
                                              const platform::Clock& relogio, Tentativas& tentativas,
                                              const fs::path& root) {
  try {
    const std::string srv = normal(py::member(conta, "servidor"));
    if (srv.empty()) return std::nullopt;
    const double agora = relogio.now();
    const Json salvo = fuso_salvo_do_servidor(srv, root);
    if (!salvo.is_null()) {
      const Json& m = py::member(salvo, "medido_em");
      if (m.is_string()) {
        if (const auto dt = py::fromisoformat(m.get<std::string>())) {
          const double idade = agora - static_cast<double>(py::timestamp_s(*dt));
          // A measurement dated in the future gives a negative age and is not trusted, so the
          // server is measured again; the same happens when the saved time does not parse.
          if (idade >= 0 && idade < FUSO_VALE_HORAS * 3600) return std::nullopt;
        }
      }
    }
    const auto it = tentativas.find(srv);
    // The huge negative default makes a server not yet tried look tried long ago, so it passes the
    // test below.
    const double tentado = it == tentativas.end() ? -1e18 : it->second;
    if (agora - tentado >= 0 && agora - tentado < TENTAR_DE_NOVO_S) return std::nullopt;
    // Noted before the attempt, so a failure or an exception also holds off the next try for
    // TENTAR_DE_NOVO_S. Success erases the entry at the end, where the saved value takes over that
    // role.
    tentativas[srv] = agora;
    const std::string simbolo = simbolo_mais_vivo(mt5);
    if (simbolo.empty()) return std::nullopt;
    const auto f = fuso_do_servidor(mt5, simbolo, relogio, std::nullopt);
    if (!f) return std::nullopt;
    // The clock is read again because the measurement may have waited for a tick. The text from
    // strftime has no zone, so the UTC offset is appended for the later reading of its age.
    const auto depois = static_cast<int64_t>(std::floor(relogio.now()));
    const std::string quando = py::strftime(depois * 1'000'000'000, "%Y-%m-%dT%H:%M:%S") + "+00:00";
    guardar_fuso_do_servidor(conta, *f, quando, root);
    tentativas.erase(srv);
    return f;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quarnet::factory::data::mt5
