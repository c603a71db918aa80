// The market-data routes over loopback, each beside its reference in the same run:
//   - a 200 MB staged upload (POST /api/assets/upload) beside a plain copy of a file of that size,
//     with the peak of the process's resident memory during the upload;
//   - GET /api/assets over 200 installed assets (p95) beside list_assets alone;
//   - the frequency scan of M5, M15, M30 and H1 over an asset of two years of M1 bars, cold (the
//     derived timeframe files rebuilt) and warm, beside resolving and reading the same four series;
//   - GET /api/mt5/symbols?include_all=1 on a simulated terminal of 3,000 symbols (2,000 kept, each
//     with its activation target over 200 installed assets) beside the terminal link's listing
//     alone; both read the simulator's files afresh every time.
// QUARNET_BENCH_UPLOAD_MB changes the upload's size.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cliente_http.hpp"
#include "quarnet/app/server/app.hpp"
#include "platform/terminal/simulador.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "servidor_no_fundo.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/py/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::app::server;
namespace data = quarnet::factory::data;
using Relogio = std::chrono::steady_clock;

double segundos_desde(Relogio::time_point t0) { return std::chrono::duration<double>(Relogio::now() - t0).count(); }

// Takes its own copy, so the caller's samples keep their order. The index is size * 95 / 100 in
// whole numbers, held to the last element: 100 samples give index 95, 20 give 19 and 3 give 2, so
// for the shorter runs the figure is simply the slowest sample. No samples give 0.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
long memoria_kib(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  // The colon belongs to the key, so a field whose name merely begins with `campo` does not match.
  // atol then skips the padding after it and stops at the unit.
  const std::string chave = std::string(campo) + ":";
  while (std::getline(f, linha))
    if (linha.rfind(chave, 0) == 0) return std::atol(linha.c_str() + chave.size());
  // Reached when the file cannot be opened or has no such field; callers cannot tell this from a
  // real zero.
  return 0;
}
// Starts a new peak of the resident memory (VmHWM) from the current size.
void zerar_pico() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

// A series of `n` minute bars from 2022-01-03, weekends left out.
data::Ohlcv minutos(std::size_t n, unsigned semente) {
  data::Ohlcv s;
  s.time.emplace();
  s.reserve(n);
  int64_t t = 1641168000;  // 2022-01-03 00:00, a Monday
  double preco = 1800.0 + semente;
  for (std::size_t i = 0; i < n; ++i) {
    while (((t / 86400) + 4) % 7 >= 5) t += 86400;  // Saturday, Sunday
    // A sine step of at most 0.4 either way. The seed shifts the phase and the starting price, so
    // assets differ from each other while every run of the benchmark gets the same bars.
    const double passo = std::sin(static_cast<double>(i) * 0.013 + semente) * 0.4;
    const double abre = preco;
    preco += passo;
    s.open.push_back(abre);
    // The 0.2 margin keeps open and close inside the bar's range, even when the step is close to
    // zero.
    s.high.push_back(std::max(abre, preco) + 0.2);
    s.low.push_back(std::min(abre, preco) - 0.2);
    s.close.push_back(preco);
    s.volume.push_back(10.0 + i % 13);
    // Bars carry nanoseconds, while `t` counts seconds.
    s.time->push_back(t * 1'000'000'000);
    t += 60;
  }
  return s;
}

// The temporary folder and the background server shared by the benchmarks. The server runs inside
// this process, so the environment variables set here hold both for its routes and for the direct
// data:: calls used as references, and both see the same assets.
struct Ambiente {
  fs::path dir;
  std::unique_ptr<bench_http::ServidorNoFundo> servidor;
  int porta = 0;
  Ambiente() {
    // A writable array, because mkdtemp puts the final name over the X's in place.
    char modelo[] = "/tmp/qn-bench-dados-XXXXXX";
    dir = ::mkdtemp(modelo);
    ::setenv("QUARNET_DATA", (dir / "dados").c_str(), 1);
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").c_str(), 1);
    Opcoes o;
    o.database = (dir / "banco.sqlite").string();
    // Started only after the variables above are set, so that the server never works on the user's
    // own data or settings.
    servidor = std::make_unique<bench_http::ServidorNoFundo>(std::move(o));
    porta = servidor->porta();
  }
  ~Ambiente() {
    // The server goes first: the folder must not be deleted under a server that is still running.
    // Errors in the removal are ignored, since a destructor must not throw.
    servidor.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string get(const std::string& alvo) const {
    return "GET " + alvo + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(porta) + "\r\n\r\n";
  }
};

// Built on first use and kept until the process exits. Assets installed by one benchmark therefore
// remain for those that run after it, and the order of registration decides how many the listing
// sees.
Ambiente& ambiente() {
  static Ambiente a;
  return a;
}

// send may take only part of the buffer, so the loop advances by what was accepted. MSG_NOSIGNAL
// turns a connection closed by the server into a false return instead of a SIGPIPE that would end
// the process.
bool enviar_tudo(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void BM_EnvioDeArquivo(benchmark::State& state) {
  Ambiente& a = ambiente();
  const char* env = std::getenv("QUARNET_BENCH_UPLOAD_MB");
  const std::size_t mb = env ? std::strtoul(env, nullptr, 10) : 200;
  const std::size_t tam = mb << 20;
  // One block of 1 MiB is sent `mb` times. Client and server share the process whose memory is
  // measured, so a body held whole here would be counted in the upload's peak.
  std::vector<char> bloco(std::size_t(1) << 20);
  for (std::size_t i = 0; i < bloco.size(); ++i) bloco[i] = static_cast<char>('0' + i % 10);
  const fs::path origem = a.dir / "origem.bin";
  {
    // The inner scope closes the file, so its last bytes are written before any copy is timed.
    std::ofstream f(origem, std::ios::binary);
    for (std::size_t i = 0; i < mb; ++i) f.write(bloco.data(), static_cast<std::streamsize>(bloco.size()));
  }
  const std::string limite = "LimiteBench";
  double envio_s = 0, copia_s = 0;
  long pico = 0, antes = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string cabeca = "--" + limite +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"grande" +
                               std::to_string(n) + ".csv\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string pe = "\r\n--" + limite + "--\r\n";
    // Content-Length has to cover the part's header, the data and the closing boundary exactly;
    // the server relies on it to know where the body ends. A change to `cabeca` or `pe` is picked
    // up through their sizes.
    const std::string topo = "POST /api/assets/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(a.porta) +
                             "\r\nContent-Type: multipart/form-data; boundary=" + limite +
                             "\r\nContent-Length: " + std::to_string(cabeca.size() + tam + pe.size()) + "\r\n\r\n";
    const int fd = bench_http::conectar(a.porta);
    // Read just before the peak is reset, so that VmHWM minus this value is the growth during the
    // upload alone.
    antes = memoria_kib("VmRSS");
    zerar_pico();
    const auto t0 = Relogio::now();
    bool ok = enviar_tudo(fd, topo.data(), topo.size()) && enviar_tudo(fd, cabeca.data(), cabeca.size());
    for (std::size_t i = 0; ok && i < mb; ++i) ok = enviar_tudo(fd, bloco.data(), bloco.size());
    ok = ok && enviar_tudo(fd, pe.data(), pe.size());
    // The request has already been sent piece by piece, so nothing is added here and only the
    // answer's status is wanted. The wait for it counts as upload time.
    const int status = bench_http::pedir(fd, "");
    envio_s += segundos_desde(t0);
    pico = std::max(pico, memoria_kib("VmHWM") - antes);
    ::close(fd);
    if (!ok || status != 200) state.SkipWithError("upload failed");
    // The reference: a plain copy of a file of the same size, in the same run.
    const fs::path copia = a.dir / ("copia" + std::to_string(n));
    const auto t1 = Relogio::now();
    fs::copy_file(origem, copia);
    copia_s += segundos_desde(t1);
    fs::remove(copia);
    // The staged file is removed so that disk use does not grow with the iterations. The name must
    // follow the filename given in `cabeca`.
    fs::remove(a.dir / "dados" / "_entrada" / ("grande" + std::to_string(n) + ".csv"));
    ++n;
  }
  // The benchmark's own time covers upload and copy together; these counters separate them. The
  // unit is 2^20 bytes: three uploads of 200 in 6 s give 100.
  state.counters["envio_MBps"] = static_cast<double>(mb * n) / envio_s;
  state.counters["copia_MBps"] = static_cast<double>(mb * n) / copia_s;
  state.counters["pico_extra_MiB"] = static_cast<double>(pico) / 1024.0;
}
BENCHMARK(BM_EnvioDeArquivo)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ListaDeAtivos(benchmark::State& state) {
  Ambiente& a = ambiente();
  static bool feito = false;
  if (!feito) {
    const char* simbolos[] = {"EURUSD", "XAUUSD", "US30", "BTCUSD", "GBPJPY"};
    // i % 5 picks the symbol and i / 5 the broker, so the 200 pairs are distinct: i = 7 is XAUUSD
    // at Corretora1.
    for (int i = 0; i < 200; ++i)
      data::install(simbolos[i % 5], "Corretora" + std::to_string(i / 5),
                    minutos(500, static_cast<unsigned>(i)), quarnet::platform::system_clock());
    feito = true;
  }
  // One connection serves all iterations, which leaves the cost of connecting out of the samples.
  const int fd = bench_http::conectar(a.porta);
  const std::string pedido = a.get("/api/assets");
  std::vector<double> rota, servico;
  for (auto _ : state) {
    auto t0 = Relogio::now();
    if (bench_http::pedir(fd, pedido) != 200) state.SkipWithError("list failed");
    rota.push_back(segundos_desde(t0) * 1e3);
    t0 = Relogio::now();
    benchmark::DoNotOptimize(data::list_assets());
    servico.push_back(segundos_desde(t0) * 1e3);
  }
  ::close(fd);
  state.counters["rota_p95_ms"] = p95(rota);
  state.counters["list_assets_p95_ms"] = p95(servico);
}
BENCHMARK(BM_ListaDeAtivos)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_VarreduraDeFrequencia(benchmark::State& state) {
  Ambiente& a = ambiente();
  // The function runs once for each Arg, and the large asset is installed only the first time.
  static bool feito = false;
  if (!feito) {
    data::install("XAUUSD", "Varredura", minutos(2 * 260 * 1440, 7), quarnet::platform::system_clock());
    feito = true;
  }
  const bool frio = state.range(0) == 1;
  const int fd = bench_http::conectar(a.porta);
  const std::string pedido = a.get("/api/frequency-scan?symbol=XAUUSD&broker=Varredura&timeframes=M5,M15,M30,H1");
  std::vector<double> rota, resolucao;
  // The file names removed below must match those the data layer writes. A mismatch would raise no
  // error, and the cold case would quietly measure warm files.
  const fs::path cache = a.dir / "dados" / "_cache";
  for (auto _ : state) {
    if (frio) {
      std::error_code ec;
      for (const char* tf : {"M5", "M15", "M30", "H1"}) fs::remove(cache / ("XAUUSD__Varredura_" + std::string(tf) + ".csv"), ec);
    }
    auto t0 = Relogio::now();
    if (bench_http::pedir(fd, pedido) != 200) state.SkipWithError("scan failed");
    rota.push_back(segundos_desde(t0) * 1e3);
    // The route has just rebuilt the files; without this second removal the reference would read
    // them ready-made and the comparison would be uneven.
    if (frio) {
      std::error_code ec;
      for (const char* tf : {"M5", "M15", "M30", "H1"}) fs::remove(cache / ("XAUUSD__Varredura_" + std::string(tf) + ".csv"), ec);
    }
    t0 = Relogio::now();
    for (const char* tf : {"M5", "M15", "M30", "H1"})
      benchmark::DoNotOptimize(data::read_ohlcv(data::resolve("XAUUSD", "Varredura", tf)));
    resolucao.push_back(segundos_desde(t0) * 1e3);
  }
  ::close(fd);
  state.counters["rota_p95_ms"] = p95(rota);
  state.counters["resolucao_p95_ms"] = p95(resolucao);
}
// Cold runs first, and its last reference read leaves the derived files in place for the warm
// case.
BENCHMARK(BM_VarreduraDeFrequencia)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SimbolosDoTerminal(benchmark::State& state) {
  namespace term = quarnet::platform::terminal;
  Ambiente& a = ambiente();
  // Also the mark that the setup is done: it stays empty until the terminal has been written.
  static std::string exe;
  if (exe.empty()) {
    const fs::path pasta = a.dir / "simulador";
    ::setenv(term::VARIAVEL_DO_SIMULADOR, pasta.c_str(), 1);
    term::escrever_simulador(pasta, term::Json::object());
    term::Json watch = term::Json::array();
    std::vector<std::string> nomes;
    for (int i = 0; i < 3000; ++i) {
      char nome[16];
      std::snprintf(nome, sizeof nome, "SYM%04d", i);
      nomes.emplace_back(nome);
      // Two of every three symbols go into the market watch: 0, 1, 3, 4 and so on, 2,000 of the
      // 3,000.
      if (i % 3 != 2) watch.push_back(nomes.back());
    }
    term::Json cfg{{"name", "Bench"}, {"build", 4424}, {"pid", 4242},
                   {"conta", term::Json{{"company", "Acme Markets Ltd"}, {"server", "AcmeMarkets-Demo"},
                                        {"trade_mode", 0}, {"login", 5012345}, {"currency", "USD"}}},
                   {"relogio_do_servidor", 7200}, {"market_watch", watch}, {"atraso_ms", 0},
                   {"falhas", term::Json::object()}};
    exe = term::escrever_terminal(pasta, "Bench", cfg).string();
    const int64_t fim = 1718323200;
    // Generated once and written for every symbol, with the same clock offset of 7200 as in the
    // configuration above.
    const auto barras = term::passeio(term::Passeio{}, fim - 600, fim, term::RelogioDoServidor::de(term::Json(7200)));
    for (const std::string& n : nomes)
      term::escrever_simbolo(exe, n, term::Json{{"name", n}, {"digits", 5}, {"point", 1e-5}, {"trade_tick_size", 1e-5},
                                                {"trade_tick_value", 1.0}, {"description", n + " bench"},
                                                {"path", "Bench\\" + n}, {"currency_profit", "USD"}},
                             barras);
    // Installed assets the targets are looked up in: some of this broker's symbols, the rest
    // elsewhere.
    for (int i = 0; i < 200; ++i)
      data::install(nomes[static_cast<std::size_t>(i * 7)],
                    i % 2 ? "Acme Markets" : "Outra" + std::to_string(i),
                    minutos(300, static_cast<unsigned>(i)), quarnet::platform::system_clock());
  }
  const int fd = bench_http::conectar(a.porta);
  std::string alvo = "/api/mt5/symbols?include_all=1&terminal_path=";
  // Percent-encodes the path for the query, so "/" becomes %2F. The unsigned type matters: a
  // negative char is not valid for isalnum and would print more than two hex digits.
  for (unsigned char c : exe) {
    char h[4];
    std::snprintf(h, sizeof h, "%%%02X", c);
    alvo += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(h);
  }
  const std::string pedido = a.get(alvo);
  std::vector<double> rota, simulador, alem;
  for (auto _ : state) {
    // Called before each of the two timed parts, so that neither profits from what the other has
    // read.
    term::esquecer_simulador();
    auto t0 = Relogio::now();
    if (bench_http::pedir(fd, pedido) != 200) state.SkipWithError("symbols failed");
    rota.push_back(segundos_desde(t0) * 1e3);
    term::esquecer_simulador();
    t0 = Relogio::now();
    const auto lidos = data::mt5::list_symbols(false, 2000, exe);
    simulador.push_back(segundos_desde(t0) * 1e3);
    // Guards the comparison: a listing of another length would not be the work the counters claim
    // to measure.
    if (lidos.linhas.size() != 2000) state.SkipWithError("not 2000 rows");
    // The difference is taken within each iteration. Its p95 is therefore not the difference of
    // the other two p95 figures, and a single sample can be negative.
    alem.push_back(rota.back() - simulador.back());
  }
  ::close(fd);
  state.counters["rota_p95_ms"] = p95(rota);
  state.counters["simulador_p95_ms"] = p95(simulador);
  state.counters["alem_p95_ms"] = p95(alem);
}
BENCHMARK(BM_SimbolosDoTerminal)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
