// The simulated terminal behind the terminal layer, and the Windows probes that answer from it.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/terminal/simulador.hpp"
#include "platform/terminal/terminal.hpp"

namespace quarnet::platform::terminal {
namespace fs = std::filesystem;

namespace {

// Serves the terminal library and the process probes from JSON and bar files under the folder
// named by an environment variable. carregar() reads simulador.json and returns a Simulado handle;
// its initialize() picks one Terminal, which the account, symbol and rate calls then need.
// Terminals are parsed once per folder into the state behind estado(), shared by handles and
// probes, so a Market Watch change made through one handle shows in another on the same terminal.
// Two mutexes are involved, one for the call log and one for that state, and they are not held
// together.
std::mutex& trava_das_chamadas() {
  static std::mutex m;
  return m;
}
// Take trava_das_chamadas() before touching the returned vector; the function itself does not
// lock.
std::vector<std::string>& registro() {
  static std::vector<std::string> r;
  return r;
}
void anotar(std::string linha) {
  std::lock_guard lock(trava_das_chamadas());
  registro().push_back(std::move(linha));
}

// Reads the environment on each call, so a changed variable takes effect at the next load or
// probe. An unset variable and an empty one both come back as "".
std::string pasta_simulada() {
  const char* v = std::getenv(VARIAVEL_DO_SIMULADOR);
  return v ? std::string(v) : std::string();
}

Json ler_json(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str());
}

std::string minusculo(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// How the simulator tells two spellings of one executable apart: lexically normal, any case.
std::string chave_do_exe(const std::string& p) { return minusculo(fs::path(p).lexically_normal().string()); }

// Lookup that does not throw: a missing member, or an o that is not an object, yields a shared
// null, so calls can be nested without checks. The result is a reference into o, which must
// therefore outlive it; do not pass a temporary and keep the result.
const Json& membro(const Json& o, const char* nome) {
  static const Json nulo;
  if (!o.is_object()) return nulo;
  const auto it = o.find(nome);
  return it == o.end() ? nulo : *it;
}
// Loose truth test for configuration switches: null, false, 0, "", [] and {} are false, anything
// else is true. A switch written as 1 or "x" thus works like true.
bool verdade(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Start of the bucket holding t, rounded down for negative times too. With seg 60, t = 125 gives
// 120, and t = -1 gives -1 - 59 = -60, where a plain t - t % seg would give 0. seg must not be 0.
int64_t balde_de(int64_t t, int64_t seg) { return t - ((t % seg) + seg) % seg; }

// One symbol's M1 history, read once.
struct Historico {
  std::vector<Barra> barras;
};

// A simulated terminal as the process sees it: its configuration and its mutable Market Watch.
struct Terminal {
  fs::path exe;
  Json config;
  // Guarded by estado().m, as are historicos and tick_parado_ms. config, exe and relogio are
  // filled before the terminal joins the list and only read afterwards, so they are read without
  // the lock.
  std::set<std::string> market_watch;
  // Shared and const, so a caller can go on reading the bars after releasing the lock, even if the
  // terminal list is cleared meanwhile.
  std::map<std::string, std::shared_ptr<const Historico>> historicos;
  RelogioDoServidor relogio;
  // 0 means that no tick has been frozen yet.
  int64_t tick_parado_ms = 0;  // the frozen tick time of "ticks_parados"
};

// pasta is the folder that terminais was read from; the two change together under m. m is not
// recursive, so code that holds it must not call a helper that locks it again, such as visivel or
// historico_de.
struct Estado {
  std::mutex m;
  std::string pasta;
  std::vector<std::shared_ptr<Terminal>> terminais;  // by folder name
};
Estado& estado() {
  static Estado e;
  return e;
}

// The simulated computer's clock: the real one, or one that starts at simulador.json's "relogio"
// (UTC seconds) when the library loads and runs at the real pace.
struct Relogio {
  std::optional<int64_t> base_ms;
  // Set when the owning handle is built, so each handle counts from its own start. The steady
  // clock keeps a simulated time from jumping when the computer's clock is adjusted.
  std::chrono::steady_clock::time_point desde = std::chrono::steady_clock::now();
  int64_t agora_ms() const {
    if (base_ms)
      return *base_ms +
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - desde).count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// The installations of the simulated folder, read once per folder (caller holds estado().m).
const std::vector<std::shared_ptr<Terminal>>& terminais_de(const std::string& pasta) {
  Estado& e = estado();
  if (e.pasta == pasta) return e.terminais;
  // Recorded before reading, so a folder with no installations is remembered as an empty list
  // instead of being scanned again at each call.
  e.pasta = pasta;
  e.terminais.clear();
  std::vector<fs::path> exes;
  for (const char* raiz : {"Program Files", "Program Files (x86)"}) {
    // With an error code, a root folder that does not exist gives an empty iteration instead of an
    // exception.
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(fs::path(pasta) / raiz, ec)) {
      if (fs::exists(d.path() / "terminal.json")) exes.push_back(d.path() / "terminal64.exe");
    }
  }
  // Directory order is unspecified; sorting fixes which terminal initialize() without a path finds
  // first and the order in which processes are listed.
  std::sort(exes.begin(), exes.end());
  for (const auto& exe : exes) {
    auto t = std::make_shared<Terminal>();
    t->exe = exe;
    try {
      t->config = ler_json(exe.parent_path() / "terminal.json");
    } catch (const std::exception&) {
      continue;  // an installation without a readable terminal.json is not simulated
    }
    for (const auto& s : membro(t->config, "market_watch"))
      if (s.is_string()) t->market_watch.insert(s.get<std::string>());
    t->relogio = RelogioDoServidor::de(membro(t->config, "relogio_do_servidor"));
    e.terminais.push_back(std::move(t));
  }
  return e.terminais;
}

// The caller holds estado().m, as terminais_de requires. Null when no installation matches the
// path.
std::shared_ptr<Terminal> terminal_do_caminho(const std::string& pasta, const std::string& caminho) {
  const std::string k = chave_do_exe(caminho);
  for (const auto& t : terminais_de(pasta))
    if (chave_do_exe(t->exe.string()) == k) return t;
  return nullptr;
}

// The caller holds estado().m. A symbol without m1.bin gets an empty history, which is cached as
// well, so a file added later is not noticed until esquecer_simulador(). If ler_historico throws,
// nothing is cached and the next call tries again.
std::shared_ptr<const Historico> historico(Terminal& t, const std::string& simbolo) {
  auto it = t.historicos.find(simbolo);
  if (it != t.historicos.end()) return it->second;
  auto h = std::make_shared<Historico>();
  const fs::path arq = t.exe.parent_path() / "simbolos" / simbolo / "m1.bin";
  if (fs::exists(arq)) h->barras = ler_historico(arq);
  t.historicos[simbolo] = h;
  return h;
}

// Bars [a, b) of M1 aggregated into buckets of `seg` seconds (60 copies them).
Taxas agregar(const Barra* a, const Barra* b, int64_t seg) {
  Taxas t;
  t.tick_volume.emplace();
  t.spread.emplace();
  const auto n = static_cast<std::size_t>(b - a);
  if (seg <= 60) {
    t.time.resize(n);
    t.open.resize(n);
    t.high.resize(n);
    t.low.resize(n);
    t.close.resize(n);
    t.tick_volume->resize(n);
    t.spread->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Barra& x = a[i];
      t.time[i] = x.time;
      t.open[i] = x.open;
      t.high[i] = x.high;
      t.low[i] = x.low;
      t.close[i] = x.close;
      (*t.tick_volume)[i] = x.tick_volume;
      (*t.spread)[i] = x.spread;
    }
    return t;
  }
  // Bars come in ascending time, so comparing with the last bucket is enough. With seg 300, bars
  // at 300 and 540 merge into bucket 300 and one at 600 opens the next. Buckets without bars are
  // not produced.
  for (const Barra* p = a; p < b; ++p) {
    const int64_t balde = balde_de(p->time, seg);
    if (t.time.empty() || t.time.back() != balde) {
      t.time.push_back(balde);
      t.open.push_back(p->open);
      t.high.push_back(p->high);
      t.low.push_back(p->low);
      t.close.push_back(p->close);
      t.tick_volume->push_back(p->tick_volume);
      t.spread->push_back(p->spread);
    } else {
      // The open stays that of the first bar. Tick volumes add up and the spread keeps the
      // smallest: volumes 10 and 15 with spreads 12 and 9 give 25 and 9.
      t.high.back() = std::max(t.high.back(), p->high);
      t.low.back() = std::min(t.low.back(), p->low);
      t.close.back() = p->close;
      t.tick_volume->back() += p->tick_volume;
      t.spread->back() = std::min(t.spread->back(), p->spread);
    }
  }
  return t;
}

class Simulado final : public Biblioteca {
 public:
  Simulado(std::string pasta, Json sim) : pasta_(std::move(pasta)), sim_(std::move(sim)) {
    const Json& r = membro(sim_, "relogio");
    // Multiplied as a double before the cast so fractions of a second survive: 1.5 becomes 1500
    // ms.
    if (r.is_number()) relogio_.base_ms = static_cast<int64_t>(r.get<double>() * 1000);
  }

  bool initialize(const std::optional<std::string>& path) override {
    anotar(path ? "initialize(" + *path + ")" : std::string("initialize()"));
    std::shared_ptr<Terminal> t;
    {
      std::lock_guard lock(estado().m);
      if (path) {
        t = terminal_do_caminho(pasta_, *path);
      } else {
        // Without a path, the "padrao" executable, relative to the simulated folder, comes first.
        // If it is absent or matches no installation, the first terminal in sorted order with a
        // numeric pid is taken, that is, one that counts as running.
        const Json& padrao = membro(sim_, "padrao");
        if (padrao.is_string())
          t = terminal_do_caminho(pasta_, (fs::path(pasta_) / padrao.get<std::string>()).string());
        for (const auto& x : terminais_de(pasta_))
          if (!t && membro(x->config, "pid").is_number()) t = x;
      }
    }
    if (!t) {
      ultimo_ = Json::array({-4, "Terminal: Not found"});
      return false;
    }
    // The configured failures come before t_ is assigned, so a failed attempt does not connect the
    // handle to the terminal it found. "erro" throws; "falso" returns false and leaves the reason
    // for last_error().
    const Json& falhas = membro(t->config, "falhas");
    const Json& ini = membro(falhas, "initialize");
    if (ini == "erro") {
      const Json& msg = membro(falhas, "mensagem");
      throw ErroDoTerminal(msg.is_string() ? msg.get<std::string>() : std::string("initialize failed"));
    }
    if (ini == "falso") {
      const Json& le = membro(falhas, "last_error");
      ultimo_ = le.is_null() ? Json::array({-10005, "IPC timeout"}) : le;
      return false;
    }
    t_ = std::move(t);
    ultimo_ = Json::array({1, "Success"});
    return true;
  }

  void shutdown() override {
    anotar("shutdown()");
    // The handle is disconnected before the configured failure is raised, so after a throwing
    // shutdown() the next calls still answer as unconnected. The local copy keeps the terminal
    // alive while its config is read.
    auto t = std::move(t_);
    t_.reset();
    if (t && verdade(membro(membro(t->config, "falhas"), "shutdown"))) throw ErroDoTerminal("shutdown failed");
  }

  Json last_error() override {
    anotar("last_error()");
    return ultimo_;
  }

  Json terminal_info() override {
    anotar("terminal_info()");
    if (!ligado()) return nullptr;
    if (verdade(membro(membro(t_->config, "falhas"), "terminal_info"))) return nullptr;
    Json r = Json::object();
    r["path"] = t_->exe.parent_path().string();
    if (!membro(t_->config, "name").is_null()) r["name"] = membro(t_->config, "name");
    if (!membro(t_->config, "build").is_null()) r["build"] = membro(t_->config, "build");
    return r;
  }

  Json account_info() override {
    anotar("account_info()");
    if (!ligado()) return nullptr;
    // A missing "conta" and one that is not an object both read as no logged-in account.
    const Json& c = membro(t_->config, "conta");
    return c.is_object() ? c : Json(nullptr);
  }

  Json symbols_get() override {
    anotar("symbols_get()");
    if (!ligado()) return nullptr;
    Json r = Json::array();
    for (const auto& nome : simbolos()) {
      Json spec = spec_de(nome);
      Json s = Json::object();
      s["name"] = nome;
      // Takes the state lock once per symbol, so this loop must not run with estado().m already
      // held.
      s["visible"] = visivel(nome);
      if (spec.contains("description")) s["description"] = spec["description"];
      if (spec.contains("path")) s["path"] = spec["path"];
      r.push_back(std::move(s));
    }
    return r;
  }

  bool symbol_select(const std::string& symbol, bool mostrar) override {
    anotar("symbol_select(" + symbol + ", " + (mostrar ? "true" : "false") + ")");
    if (!ligado() || !existe(symbol)) return false;
    // Refused symbols fail for hiding as well as for showing, and the Market Watch stays as it
    // was.
    const Json& recusados = membro(membro(t_->config, "falhas"), "simbolos_recusados");
    if (recusados.is_array() && std::find(recusados.begin(), recusados.end(), Json(symbol)) != recusados.end())
      return false;
    std::lock_guard lock(estado().m);
    if (mostrar) t_->market_watch.insert(symbol);
    else t_->market_watch.erase(symbol);
    return true;
  }

  Json symbol_info(const std::string& symbol) override {
    anotar("symbol_info(" + symbol + ")");
    if (!ligado() || !existe(symbol)) return nullptr;
    Json spec = spec_de(symbol);
    // Values written in spec.json win; name and visible are filled in only when missing. A spec
    // with its own "visible" therefore does not follow symbol_select, whereas symbols_get() does.
    if (!spec.contains("name")) spec["name"] = symbol;
    if (!spec.contains("visible")) spec["visible"] = visivel(symbol);
    return spec;
  }

  Json symbol_info_tick(const std::string& symbol) override {
    anotar("symbol_info_tick(" + symbol + ")");
    if (!ligado() || !existe(symbol)) return nullptr;
    int64_t ms;
    std::shared_ptr<const Historico> h;
    {
      std::lock_guard lock(estado().m);
      const int64_t agora_ms = relogio_.agora_ms();
      const Json& atraso = membro(t_->config, "atraso_ms");
      // The offset is looked up at the UTC instant in seconds, then added in milliseconds. At
      // 1,000,000,000 ms UTC, with an offset of 7200 s and a delay of 1500 ms, the tick is stamped
      // 1,007,198,500.
      ms = agora_ms + t_->relogio.fuso(agora_ms / 1000) * 1000 - (atraso.is_number() ? atraso.get<int64_t>() : 0);
      if (verdade(membro(membro(t_->config, "falhas"), "ticks_parados"))) {
        // The first call freezes the time and later ones repeat it. It lives in the Terminal, so
        // other handles on that terminal see the same frozen tick.
        if (t_->tick_parado_ms == 0) t_->tick_parado_ms = ms - 4200 * 1000;  // 70 minutes old: off the half-hour grid
        ms = t_->tick_parado_ms;
      }
      // Calls historico directly because the lock is already held; historico_de would lock it a
      // second time.
      h = historico(*t_, symbol);
    }
    // Bid and ask are both the close of the newest stored bar, whatever the clock says, or 0
    // without history.
    const double preco = h->barras.empty() ? 0.0 : h->barras.back().close;
    Json r = Json::object();
    r["time"] = ms / 1000;
    r["time_msc"] = ms;
    r["bid"] = preco;
    r["ask"] = preco;
    return r;
  }

  std::optional<Taxas> copy_rates_range(const std::string& symbol, int timeframe, int64_t from_s,
                                        int64_t to_s) override {
    anotar("copy_rates_range(" + symbol + ", " + std::to_string(timeframe) + ", " + std::to_string(from_s) + ", " +
           std::to_string(to_s) + ")");
    const int64_t seg = segundos_do_timeframe(timeframe);
    // ligado() must come first: existe and janela_vazia both dereference t_. An unknown timeframe
    // gives seg 0 and has to stop here, before balde_de divides by it.
    if (!ligado() || !existe(symbol) || seg == 0 || janela_vazia(from_s, to_s)) return std::nullopt;
    const auto h = historico_de(symbol);
    const auto& b = h->barras;
    // The buckets that start inside [from_s, to_s].
    const int64_t de = balde_de(from_s, seg) == from_s ? from_s : balde_de(from_s, seg) + seg;
    // A bucket starting before from_s is left out, while the one holding to_s is taken whole. For
    // H1 with from_s 5400 and to_s 9000, de is 7200 and bars up to 10799 count, giving the single
    // bucket 7200.
    const auto ia = std::lower_bound(b.begin(), b.end(), de, [](const Barra& x, int64_t t) { return x.time < t; });
    auto iz = std::upper_bound(b.begin(), b.end(), balde_de(to_s, seg) + seg - 1,
                               [](int64_t t, const Barra& x) { return t < x.time; });
    // No bars in the window, or from_s after to_s, gives an empty table without the optional
    // columns, as distinct from nullopt. Past this check ia points at a real bar; iz may still be
    // the end, hence the pointer arithmetic below.
    if (ia >= iz) return Taxas{};
    return agregar(&*ia, b.data() + (iz - b.begin()), seg);
  }

  std::optional<Taxas> copy_rates_from_pos(const std::string& symbol, int timeframe, int64_t start,
                                           int64_t count) override {
    anotar("copy_rates_from_pos(" + symbol + ", " + std::to_string(timeframe) + ", " + std::to_string(start) +
           ", " + std::to_string(count) + ")");
    const int64_t seg = segundos_do_timeframe(timeframe);
    // A request by position has no time window, so the widest one is passed: a configured empty
    // window then blanks the call wherever it lies.
    if (!ligado() || !existe(symbol) || seg == 0 || start < 0 || count <= 0 || janela_vazia(INT64_MIN, INT64_MAX))
      return std::nullopt;
    const auto h = historico_de(symbol);
    const auto& b = h->barras;
    // Walk back from the newest bar over start + count buckets.
    std::size_t i = b.size(), fim = b.size();
    int64_t baldes = 0, atual = INT64_MIN;
    // Each new bucket is checked before it is counted. Take bars 0-1 in bucket A, 2-4 in B and 5
    // in C, with start 1 and count 1: C is skipped, reaching B sets fim to 5, reaching A stops
    // with i at 2, and [2, 5) is exactly B. When history runs out first, i ends at 0 and fewer
    // buckets are returned.
    while (i > 0) {
      const int64_t balde = balde_de(b[i - 1].time, seg);
      if (balde != atual) {
        if (baldes == start) fim = i;
        if (baldes == start + count) break;
        ++baldes;
        atual = balde;
      }
      --i;
    }
    // History holds no bucket at position start, so fim was never moved to one.
    if (baldes <= start) return Taxas{};
    return agregar(b.data() + i, b.data() + fim, seg);
  }

  // Depends only on simulador.json, so it works without a connection.
  std::optional<std::string> versao() override {
    const Json& v = membro(sim_, "versao");
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
  }

 private:
  // Besides testing the connection, it records the error that last_error() will report. Callers
  // check it before anything that uses t_.
  bool ligado() {
    if (t_) return true;
    ultimo_ = Json::array({-10004, "No IPC connection"});
    return false;
  }
  bool visivel(const std::string& s) {
    std::lock_guard lock(estado().m);
    return t_->market_watch.count(s) > 0;
  }
  fs::path pasta_dos_simbolos() const { return t_->exe.parent_path() / "simbolos"; }
  std::vector<std::string> simbolos() const {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(pasta_dos_simbolos(), ec))
      if (d.is_directory()) r.push_back(d.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  // The symbol becomes a folder name, so an empty name, one with a slash, "." and ".." are treated
  // as unknown instead of leading to another folder. A symbol is offered when its spec.json
  // exists, readable or not.
  bool existe(const std::string& s) const {
    if (s.empty() || s.find('/') != std::string::npos || s == "." || s == "..") return false;
    std::error_code ec;
    return fs::exists(pasta_dos_simbolos() / s / "spec.json", ec);
  }
  // An unreadable spec, or one that is not an object, counts as an empty record, so one bad file
  // does not stop the whole symbol list. It is read from disk at each call, unlike the history.
  Json spec_de(const std::string& s) const {
    try {
      Json j = ler_json(pasta_dos_simbolos() / s / "spec.json");
      return j.is_object() ? j : Json::object();
    } catch (const std::exception&) {
      return Json::object();
    }
  }
  std::shared_ptr<const Historico> historico_de(const std::string& s) {
    std::lock_guard lock(estado().m);
    return historico(*t_, s);
  }
  // true blanks every request; a list blanks the whole request when it overlaps one of the pairs,
  // not only the shared part. The comparison is strict: with [100, 200], a request for 150 to 300
  // is blanked and one for 200 to 300 is not. Malformed pairs are ignored.
  bool janela_vazia(int64_t de, int64_t ate) const {
    const Json& v = membro(membro(t_->config, "falhas"), "janelas_vazias");
    if (v.is_boolean()) return v.get<bool>();
    if (!v.is_array()) return false;
    for (const auto& par : v) {
      if (par.is_array() && par.size() == 2 && par[0].is_number() && par[1].is_number() &&
          de < par[1].get<int64_t>() && par[0].get<int64_t>() < ate)
        return true;
    }
    return false;
  }

  std::string pasta_;
  Json sim_;
  Relogio relogio_;
  std::shared_ptr<Terminal> t_;
  // Changed only by initialize() and by calls made without a connection; a null answer about an
  // unknown symbol leaves it as it was.
  Json ultimo_ = Json::array({1, "Success"});
};

// simulador.json of the configured folder; null without one.
Json simulador_configurado(std::string* pasta) {
  *pasta = pasta_simulada();
  if (pasta->empty()) return nullptr;
  try {
    Json j = ler_json(fs::path(*pasta) / "simulador.json");
    // A file that parses to something other than an object becomes {}, so null keeps one meaning
    // for the probes: no simulator configured.
    return j.is_object() ? j : Json::object();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<Terminal> terminal_do_pid(uint32_t pid) {
  std::string pasta;
  if (simulador_configurado(&pasta).is_null()) return nullptr;
  std::lock_guard lock(estado().m);
  for (const auto& t : terminais_de(pasta)) {
    const Json& p = membro(t->config, "pid");
    // Compared as 64-bit values so a negative pid in the file cannot wrap around and match: -1
    // stays different from 4294967295.
    if (p.is_number_integer() && p.get<int64_t>() == static_cast<int64_t>(pid)) return t;
  }
  return nullptr;
}

}  // namespace

int64_t segundos_do_timeframe(int codigo) {
  switch (codigo) {
    case TIMEFRAME_M1: return 60;
    case TIMEFRAME_M5: return 300;
    case TIMEFRAME_M15: return 900;
    case TIMEFRAME_M30: return 1800;
    case TIMEFRAME_H1: return 3600;
    case TIMEFRAME_H4: return 14400;
    case TIMEFRAME_D1: return 86400;
    default: return 0;
  }
}

// Reads simulador.json anew for each handle, while terminals come from the shared state. Unlike
// the probes, which answer "nothing" when that file cannot be read, loading throws.
std::shared_ptr<Biblioteca> carregar() {
  const std::string pasta = pasta_simulada();
  if (pasta.empty())
    throw ErroDeCarga(NOME_DA_BIBLIOTECA, std::string("No module named '") + NOME_DA_BIBLIOTECA + "'");
  Json sim;
  try {
    sim = ler_json(fs::path(pasta) / "simulador.json");
  } catch (const std::exception&) {
    throw ErroDeCarga("simulador.json",
                      "simulated terminal unreadable: " + (fs::path(pasta) / "simulador.json").string());
  }
  const Json& falha = membro(sim, "falha_de_carga");
  if (falha.is_string() && !falha.get_ref<const std::string&>().empty())
    throw ErroDeCarga(falha.get<std::string>(), "No module named '" + falha.get<std::string>() + "'");
  return std::make_shared<Simulado>(pasta, sim.is_object() ? sim : Json::object());
}

std::vector<Processo> processos_dos_terminais() {
  std::string pasta;
  if (simulador_configurado(&pasta).is_null()) return {};
  std::vector<Processo> r;
  std::lock_guard lock(estado().m);
  for (const auto& t : terminais_de(pasta)) {
    const Json& pid = membro(t->config, "pid");
    // A null pid marks an installation that is not running, so it is left out.
    if (pid.is_number_integer()) r.push_back({pid.get<uint32_t>(), t->exe.string()});
  }
  return r;
}

std::optional<int> build_do_arquivo(const std::string& caminho) {
  std::string pasta;
  if (caminho.empty() || simulador_configurado(&pasta).is_null()) return std::nullopt;
  std::error_code ec;
  // The executable marker must exist on disk as well; a terminal.json alone does not give a build.
  if (!fs::is_regular_file(caminho, ec)) return std::nullopt;
  std::lock_guard lock(estado().m);
  const auto t = terminal_do_caminho(pasta, caminho);
  if (!t) return std::nullopt;
  const Json& b = membro(t->config, "build");
  if (!b.is_number_integer()) return std::nullopt;
  // Keeps the low 16 bits, so the result fits 1 to 65535: 4424 stays 4424, while 65536 becomes 0
  // and is reported as no build.
  const int64_t v = b.get<int64_t>() & 0xFFFF;
  if (v == 0) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> processo_proprio_elevado() {
  std::string pasta;
  // Held in a named variable because v refers into it.
  const Json sim = simulador_configurado(&pasta);
  const Json& v = membro(membro(sim, "elevacao"), "factory");
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

std::optional<Token> token_do_processo(uint32_t pid) {
  const auto t = terminal_do_pid(pid);
  if (!t) return std::nullopt;
  Token k;
  k.recusado = verdade(membro(t->config, "token_recusado"));
  const Json& e = membro(t->config, "elevado");
  // A refused token leaves the elevation unknown even when terminal.json states one.
  if (!k.recusado && e.is_boolean()) k.elevado = e.get<bool>();
  return k;
}

std::optional<uint32_t> sessao_do_processo(uint32_t pid) {
  // This program's own session comes from simulador.json, those of the terminals from their
  // terminal.json.
  if (pid == pid_proprio()) {
    std::string pasta;
    const Json sim = simulador_configurado(&pasta);
    const Json& s = membro(membro(sim, "elevacao"), "sessao");
    if (s.is_number_integer()) return s.get<uint32_t>();
    return std::nullopt;
  }
  const auto t = terminal_do_pid(pid);
  if (!t) return std::nullopt;
  const Json& s = membro(t->config, "sessao");
  if (s.is_number_integer()) return s.get<uint32_t>();
  return std::nullopt;
}

uint32_t pid_proprio() { return 0xFFFFFFFFu; }  // no simulated terminal carries this id

std::string pasta_do_sistema(const std::string& variavel) {
  // A variable that is set but empty counts as unset and falls through to the simulated folder.
  // The paths built below are not checked for existence.
  if (const char* v = std::getenv(variavel.c_str()); v && *v) return v;
  const std::string pasta = pasta_simulada();
  if (pasta.empty()) return "";
  if (variavel == "APPDATA") return (fs::path(pasta) / "AppData").string();
  if (variavel == "ProgramFiles") return (fs::path(pasta) / "Program Files").string();
  if (variavel == "ProgramFiles(x86)") return (fs::path(pasta) / "Program Files (x86)").string();
  return "";
}

// Returns a copy, so the caller can read it while other threads keep logging.
std::vector<std::string> chamadas() {
  std::lock_guard lock(trava_das_chamadas());
  return registro();
}

void esquecer_chamadas() {
  std::lock_guard lock(trava_das_chamadas());
  registro().clear();
}

// The folder name has to be cleared too: with it kept, terminais_de would take the emptied list as
// already read. Connected handles keep their old Terminal until they initialize again, and the
// call log is not touched.
void esquecer_simulador() {
  std::lock_guard lock(estado().m);
  estado().pasta.clear();
  estado().terminais.clear();
}

}  // namespace quarnet::platform::terminal
