#include "quarnet/factory/cli/cli.hpp"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/random.hpp"

namespace quarnet::factory::cli {

data::Ohlcv load_csv(const std::string& path) { return data::read_ohlcv(path); }

generate::MineResult mine(const data::OhlcvView& ohlcv, int64_t n_strategies, generate::MineOptions opt,
                          std::optional<int64_t> workers) {
  opt.workers = workers;
  return generate::mine_parallel(ohlcv, n_strategies, opt);
}

std::string survivors_text(std::vector<py::Json> survivors) {
  // Moved, not copied, into the one array written: a large call's survivors are thousands of trees.
  py::Json arr(py::Json::value_t::array);
  arr.get_ref<py::Json::array_t&>() = std::move(survivors);
  return py::dumps(arr, py::DumpOptions{.ensure_ascii = false, .indent = 2});
}

namespace {

constexpr const char* kUsage = "usage: vorlith minerar [-h] [-n N_STRATEGIES] [-s SEED] [-o OUT] [-w WORKERS] csv";

// An option's whole number read as Python's int() reads text ("010" is ten, "1_000" a thousand,
// "0x10" and "5.0" are refused).
struct BadValue {
  std::string message;
};
int64_t whole(const std::string& text, const char* option) {
  try {
    return py::int_of(text);
  } catch (const std::exception&) {
    throw BadValue{std::string("argument ") + option + ": invalid int value: '" + text + "'"};
  }
}

// A seed: any whole number Python's int() reads, however large.
py::Seed any_whole(const std::string& text, const char* option) {
  try {
    return py::Seed::parse(text);
  } catch (const std::exception&) {
    throw BadValue{std::string("argument ") + option + ": invalid int value: '" + text + "'"};
  }
}

// Whether two paths name one file (links followed); false when either does not exist.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The price file as the user named it, or a screen error that says in words why it cannot be read.
data::Ohlcv load_prices(const std::string& path) {
  try {
    return load_csv(path);
  } catch (const std::filesystem::filesystem_error& e) {
    const int code = e.code().value();
    if (code == ENOENT || code == ENOTDIR)
      throw i18n::ErroDeTela("erro.arquivo", py::Json{{"caminho", path}});
    if (code == EISDIR) throw i18n::ErroDeTela("erro.arquivo_pasta", py::Json{{"caminho", path}});
    if (code == EACCES || code == EPERM)
      throw i18n::ErroDeTela("erro.arquivo_sem_permissao", py::Json{{"caminho", path}});
    throw i18n::ErroDeTela("erro.arquivo_ilegivel",
                           py::Json{{"caminho", path}, {"motivo", e.code().message()}});
  }
}

// A price file's bars, about, from its size: a terminal export's row takes about 62 bytes.
constexpr double kBytesPerBar = 62.0;
// What huge pages save a lone worker, whose heap holds the series it reads, in nanoseconds per draw
// and bar (measured at 100,000 H1 bars: 20,000 draws 0.91 of the processor time with them, the heap
// taken anew included), and what they cost it more than small pages, in nanoseconds per byte of
// heap, where a process started after a pause takes them anew (on a virtual machine that hands freed
// memory back to its host: 4 s a gigabyte against 0.6 s). 2,000 draws lose by them (1.05).
constexpr double kSavedNsPerDrawBar = 2.2;
constexpr double kExtraNsPerHeapByte = 3.4;

}  // namespace

bool huge_heap_pays(int64_t draws, int64_t workers, std::uintmax_t file_bytes) {
  if (workers != 1 || draws <= 0) return false;
  const double bars = static_cast<double>(file_bytes) / kBytesPerBar;
  const double heap = static_cast<double>(generate::lone_call_heap_bytes(static_cast<std::size_t>(bars)));
  return static_cast<double>(draws) * bars * kSavedNsPerDrawBar >= heap * kExtraNsPerHeapByte;
}

// A pool's worker fills its heap once, with the prices, its own small memo and the arrays of the
// strategy it tests, and reads the rest where the shared memo holds it: on small pages each page of
// that heap costs a fault and its freeing about three times what its share of a huge page costs
// (1.6 against 0.5 microseconds a 4 KiB page here). Measured at 100,000 H1 bars against the same
// build on small pages, the whole call's processor time: 2,000 draws 0.94-1.00 on 2, 4 and 14
// workers, 20,000 draws 0.95-0.97 on 14, 200,000 0.94 on 14; 500 draws on 2,000,000 M1 bars 0.97; the
// system's share 2-4 points lower, the memory the same.
bool workers_heap_pays(int64_t draws, int64_t workers, std::uintmax_t file_bytes) {
  return workers > 1 && draws > 0 && file_bytes > 0;
}

namespace {

struct Options {
  std::string csv, out = "factory_run.json";
  int64_t n = 0, workers = 0;
  py::Seed seed = 0;
};

// The command line read into `o`; throws CLI::CallForHelp, CLI::ParseError or BadValue.
void parse(CLI::App& app, const std::vector<std::string>& args, Options& o) {
  std::string n_text = "2000", seed_text = "0", workers_text = "0";
  app.add_option("csv", o.csv)->required()->type_name("");
  app.add_option("-n,--n-strategies", n_text)->type_name("N_STRATEGIES");
  app.add_option("-s,--seed", seed_text)->type_name("SEED");
  app.add_option("-o,--out", o.out)->type_name("OUT");
  const std::string workers_help = "0 = auto (nucleos-2); 1 = serial; no maximo " +
                                   std::to_string(generate::kMaxWorkersPerProcessor) + " por nucleo logico (" +
                                   std::to_string(generate::max_workers()) + " aqui)";
  app.add_option("-w,--workers", workers_text, workers_help)->type_name("WORKERS");
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  app.parse(reversed);
  o.n = whole(n_text, "-n/--n-strategies");
  o.seed = any_whole(seed_text, "-s/--seed");
  o.workers = whole(workers_text, "-w/--workers");
  // The output must never replace the prices it is mined from (the same file, or a link to it).
  if (same_file(o.out, o.csv)) throw BadValue{"argument -o/--out: '" + o.out + "' is the input file"};
}

std::optional<int64_t> workers_asked(const Options& o) {
  if (o.workers == 0) return std::nullopt;
  return o.workers;
}

}  // namespace

HeapChoice heap_choice(const std::vector<std::string>& args, const std::optional<std::string>& tunables) {
  if (!tunables) return {};
  Options o;
  try {
    CLI::App app{"", "vorlith minerar"};
    parse(app, args, o);
  } catch (...) {
    return {};  // the call itself says what is wrong
  }
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(o.csv, ec);
  if (ec) return {};
  const int64_t w = generate::call_workers(o.n, workers_asked(o));
  if (workers_heap_pays(o.n, w, bytes)) return {HugeHeap::Workers, *tunables};
  if (huge_heap_pays(o.n, w, bytes)) return {HugeHeap::Caller, *tunables};
  return {};
}

void heap_pages_for(const std::vector<std::string>& args) {
  const HeapChoice choice = heap_choice(args, platform::huge_heap_tunables());
  switch (choice.where) {
    case HugeHeap::Kept:
      return;
    case HugeHeap::Workers:
      // The allocator reads its tunables once, at start: set here, before any worker is started,
      // they reach the workers alone (they inherit this environment), and this process keeps its
      // heap.
      (void)::setenv("GLIBC_TUNABLES", choice.tunables.c_str(), 1);
      return;
    case HugeHeap::Caller: {
      std::vector<std::string> again{"/proc/self/exe", "minerar"};
      again.insert(again.end(), args.begin(), args.end());
      platform::restart_with_tunables(choice.tunables, again);
      return;
    }
  }
}

int main(const std::vector<std::string>& args, const platform::WriteFn& write) {
  CLI::App app{"Quarnet — minerador (núcleo)", "vorlith minerar"};
  Options o;
  try {
    parse(app, args, o);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << kUsage << "\nvorlith minerar: error: " << e.what() << "\n";
    return 2;
  } catch (const BadValue& e) {
    std::cerr << kUsage << "\nvorlith minerar: error: " << e.message << "\n";
    return 2;
  }
  const std::string& csv = o.csv;
  const std::string& out = o.out;
  const int64_t n = o.n;

  generate::MineOptions opt;
  opt.seed = o.seed;
  opt.workers = workers_asked(o);
  const data::Ohlcv ohlcv = load_prices(csv);
  opt.recusar_relacional = true;
  opt.memo_for_this_call_only = true;
  opt.release_memo_after_return = true;  // waited for at the program's end, after the survivors are written
  const auto t0 = std::chrono::steady_clock::now();
  auto res = generate::mine_parallel(ohlcv, n, opt);
  const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // This program mines nothing more: its workers end while the survivors are written.
  generate::end_workers_in_background();

  // Whole or not at all: a second miner writing the same file, or a full disk, never leaves a
  // mix of two results or half of one.
  const std::size_t survivors = res.survivors.size();
  platform::write_file_atomically(out, survivors_text(std::move(res.survivors)),
                                  platform::AtomicFile::Options{.write = write});
  std::printf("minerou %lld em %.2fs -> %zu sobreviventes | gravado em %s\n", static_cast<long long>(n), dt,
              survivors, out.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace quarnet::factory::cli
