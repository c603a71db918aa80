#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/factory/codegen/uses.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/indicators/buffers.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace gen = quarnet::factory::generate;
namespace data = quarnet::factory::data;
using quarnet::py::Json;

namespace {

// A random walk with realistic H1 ranges and times.
data::Ohlcv walk(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.0012);
  data::Ohlcv o;
  o.time.emplace();
  double p = 1.1;
  for (std::size_t i = 0; i < n; ++i) {
    const double c = p + step(rng);
    const double wick = std::abs(step(rng)) * 0.6;
    o.open.push_back(p);
    o.close.push_back(c);
    o.high.push_back(std::max(p, c) + wick);
    o.low.push_back(std::min(p, c) - wick);
    o.volume.push_back(1000.0);
    o.time->push_back(1'700'000'000'000'000'000LL + static_cast<int64_t>(i) * 3'600'000'000'000LL);
    p = c;
  }
  return o;
}

const data::Ohlcv& series() {
  static const data::Ohlcv s = walk(4000);
  return s;
}

// The batches of a pooled call run one by one in this thread: their survivors' hashes and draws.
std::pair<std::set<std::string>, int64_t> batches_here(const quarnet::py::Seed& seed, int64_t per_batch, uint32_t batches) {
  std::set<std::string> found;
  int64_t tried = 0;
  for (uint32_t k = 0; k < batches; ++k) {
    gen::BatchJob job;
    job.ohlcv = series();
    job.n = per_batch;
    job.sub_seed = seed.times_plus(static_cast<uint32_t>(gen::SEED_PRIME), k);
    const Json res = gen::mine_batch(job);
    tried += res["tried"].get<int64_t>();
    for (const auto& s : res["survivors"]) found.insert(s["hash"]);
  }
  return {found, tried};
}

std::vector<std::string> hashes(const gen::MineResult& r) {
  std::vector<std::string> out;
  for (const auto& s : r.survivors) out.push_back(s["hash"]);
  return out;
}

// Shared memo files still open or mapped in these processes, beside the one region the pool keeps
// between calls (or with it).
int memo_files_left_in(const std::vector<pid_t>& pids, bool beside_the_pools = true) {
  const uint64_t pools = beside_the_pools ? gen::test_pool_memo_region() : 0;
  int left = 0;
  for (pid_t pid : pids) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec)) {
      const auto target = std::filesystem::read_symlink(fd.path(), ec);
      struct stat st {};
      if (!ec && target.string().find("quarnet-memo") != std::string::npos &&
          !(::stat(fd.path().c_str(), &st) == 0 && pools != 0 && st.st_ino == pools))
        ++left;
    }
    std::ifstream maps(proc + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("quarnet-memo") == std::string::npos) continue;
      std::istringstream fields(line);
      std::string range, perms, offset, device;
      uint64_t inode = 0;
      fields >> range >> perms >> offset >> device >> inode;
      left += pools != 0 && inode == pools ? 0 : 1;
    }
  }
  return left;
}

// In this process or the pool's workers.
int memo_files_left(bool beside_the_pools = true) {
  std::vector<pid_t> pids = gen::pool_live_workers();
  pids.push_back(::getpid());
  return memo_files_left_in(pids, beside_the_pools);
}

// memo_files_left() once it is 0, or when the shared deadline is reached: a call returns after a
// bounded wait for its workers to let go of its memo, and on a loaded machine a worker may let go
// only after that.
int memo_files_gone() {
  int left = 0;
  quarnet::testing::ate_que([&] { return (left = memo_files_left()) == 0; });
  return left;
}

// The fields of /proc/<pid>/stat after the process's name, from its state on; empty when unreadable.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto end = st.rfind(')');  // the name, in parentheses, may hold spaces
  std::vector<std::string> out;
  if (end == std::string::npos) return out;
  std::istringstream in(st.substr(end + 1));
  for (std::string field; in >> field;) out.push_back(field);
  return out;
}
// The state letter of process `pid` ("T" once stopped), '\0' when it cannot be read.
char process_state(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.empty() ? '\0' : f[0][0];
}
// The processor time process `pid` has spent, in clock ticks (0 when it cannot be read).
long cpu_ticks(pid_t pid) {
  const auto f = stat_fields(pid);
  return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : 0;
}

// This process's ends of local sockets holding bytes their other end has not read yet: the channels
// to the pool's workers that carry a job a worker has not taken.
std::set<int> channels_with_unread_bytes() {
  std::set<int> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(e.path().filename().c_str());
    int domain = 0, unread = 0;
    socklen_t n = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) == 0 && domain == AF_UNIX &&
        ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0)
      out.insert(fd);
  }
  return out;
}

// Runs `call` on the pool the calls before it left, with one of its workers killed in the middle
// of its batch; fails the test when none was. The workers are stopped first, so the call cannot end
// before the kill however the machine's load falls; once each holds its job, one goes on, and is
// killed once it has taken its job and computed a little of it (two clock ticks: far less than a
// batch takes, which is certain to come, the others being held). The call then meets the broken
// pool and mines again on a fresh one (which ends the stopped workers).
template <class Call>
gen::MineResult with_a_worker_killed(Call&& call) {
  const std::vector<pid_t> workers = gen::pool_live_workers();
  EXPECT_FALSE(workers.empty()) << "no pool to disturb";
  for (pid_t w : workers) ::kill(w, SIGSTOP);
  EXPECT_TRUE(quarnet::testing::ate_que([&] {
    return std::all_of(workers.begin(), workers.end(), [](pid_t w) { return process_state(w) == 'T'; });
  })) << "the workers did not stop";
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    std::set<int> held;
    const bool each_holds_its_job = !workers.empty() && quarnet::testing::ate_que([&] {
      return (held = channels_with_unread_bytes()).size() >= workers.size();
    });
    if (each_holds_its_job) {
      const long before = cpu_ticks(workers.front());
      ::kill(workers.front(), SIGCONT);
      const bool computing = quarnet::testing::ate_que([&] {
        return channels_with_unread_bytes().size() < held.size() && cpu_ticks(workers.front()) >= before + 2;
      });
      killed = computing && ::kill(workers.front(), SIGKILL) == 0;
    }
    if (!killed)
      for (pid_t w : workers) ::kill(w, SIGCONT);  // the call ends undisturbed, and the test fails
  });
  gen::MineResult result;
  try {
    result = call();
  } catch (...) {
    killer.join();
    throw;
  }
  killer.join();
  EXPECT_TRUE(killed) << "no worker was killed during the call";
  return result;
}

}  // namespace

TEST(ParallelMining, BatchSizesAndSelectivityFloor) {
  EXPECT_EQ(gen::batch_sizes(10, 4), (std::vector<int64_t>{4, 2, 2, 2}));
  EXPECT_EQ(gen::batch_sizes(3, 3), (std::vector<int64_t>{1, 1, 1}));
  EXPECT_EQ(gen::batch_sizes(0, 1), (std::vector<int64_t>{0}));
  EXPECT_EQ(gen::piso_de_selecao(nullptr), 0.0005);
  EXPECT_EQ(gen::piso_de_selecao(Json{{"mare", true}}), 0.00025);
  EXPECT_EQ(gen::piso_de_selecao(Json{{"sel_min", "0.01"}}), 0.01);
  EXPECT_THROW(gen::piso_de_selecao(Json{{"sel_min", nullptr}}), quarnet::py::TypeError);
}

TEST(ParallelMining, ZeroDrawsStillReadTheCatalogue) {
  const auto r = gen::mine_parallel(series(), 0, {});
  EXPECT_TRUE(r.survivors.empty());
  EXPECT_EQ(r.stats, (Json{{"tried", 0}, {"no_trades", 0}, {"low_pf", 0}, {"low_net", 0}, {"fora_banda", 0}, {"sem_vizinho", 0}}));
  gen::MineOptions bad;
  bad.catalog_path = "/nonexistent/catalog.json";
  EXPECT_ANY_THROW(gen::mine_parallel(series(), 0, bad));
  // A negative seed is refused by the batch, as numpy refuses it, in this thread and in the pool.
  for (int64_t workers : {1, 2}) {
    gen::MineOptions negative;
    negative.seed = -2;
    negative.workers = workers;
    EXPECT_THROW(gen::mine_parallel(series(), 4, negative), quarnet::py::ValueError) << workers;
  }
}

// Any whole number Python accepts is a seed: the batch seeds seed * 100003 + k are computed exactly
// at any size (Python's ints are unbounded) and seed numpy's generator as numpy seeds it.
TEST(ParallelMining, SeedsOfAnySizeMineAsPythonComputesThem) {
  for (const char* text : {"92233720368546", "9223372036854775807", "10000000000000000000000000000000000000000"}) {
    SCOPED_TRACE(text);
    gen::MineOptions opt;
    opt.seed = quarnet::py::Seed::parse(text);
    opt.workers = 2;
    const auto pooled = gen::mine_parallel(series(), 40, opt);
    const auto [expected, tried] = batches_here(opt.seed, 20, 2);
    const auto got = hashes(pooled);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(pooled.stats["tried"].get<int64_t>(), tried);
  }
}

// The pool serves the count a call asks for: a call asking for another count than the pool was built
// for has it rebuilt (fresh processes of that count); one asking for the same keeps its processes.
// While a call maps on the pool, a call asking for another count queues its batches on it as it is
// instead of shutting it under the first: each mines what it mines alone.
TEST(ParallelMining, ThePoolServesTheCountACallAsksFor) {
  gen::reset_pool();
  gen::MineOptions two, three;
  two.workers = 2;
  three.workers = 3;
  two.seed = three.seed = 5;
  const auto alone_two = hashes(gen::mine_parallel(series(), 400, two));
  const auto first = gen::pool_live_workers();
  EXPECT_EQ(first.size(), 2u);
  const auto alone_three = hashes(gen::mine_parallel(series(), 60, three));
  const auto rebuilt = gen::pool_live_workers();
  EXPECT_EQ(rebuilt.size(), 3u);
  for (pid_t p : rebuilt) EXPECT_EQ(std::count(first.begin(), first.end(), p), 0) << p;
  gen::mine_parallel(series(), 60, three);
  EXPECT_EQ(gen::pool_live_workers(), rebuilt);

  // Both at once: the second call comes while the first maps on its pool of three.
  std::vector<std::string> both_two;
  std::atomic<bool> mapping{false};
  std::thread other([&] {
    mapping = true;
    both_two = hashes(gen::mine_parallel(series(), 400, two));
  });
  while (!mapping) std::this_thread::yield();
  const auto both_three = hashes(gen::mine_parallel(series(), 60, three));
  other.join();
  EXPECT_EQ(both_two, alone_two);
  EXPECT_EQ(both_three, alone_three);
  gen::reset_pool();
}

// Worker counts past the cap queue on the processors instead of starting a process each.
TEST(ParallelMining, WorkerCountIsCappedPerLogicalProcessor) {
  const int64_t hc = std::max<int64_t>(std::thread::hardware_concurrency(), 2);
  EXPECT_EQ(gen::max_workers(), gen::kMaxWorkersPerProcessor * hc);
  gen::reset_pool();
  gen::MineOptions opt;
  opt.workers = 1'000'000;
  const int64_t draws = gen::max_workers() + 10;
  const auto r = gen::mine_parallel(series(), draws, opt);
  EXPECT_EQ(r.stats["tried"].get<int64_t>() > 0, true);
  EXPECT_EQ(static_cast<int64_t>(gen::pool_live_workers().size()), gen::max_workers());
  gen::reset_pool();
}

// A worker that cannot allocate ends the call with a plain out-of-memory error naming the batch,
// never std::bad_alloc (the workers' address space is limited under a running pool).
TEST(ParallelMining, WorkerOutOfMemoryIsAClearError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when memory runs out";
#endif
  gen::reset_pool();
  gen::MineOptions opt;
  opt.workers = 2;
  gen::mine_parallel(series(), 4, opt);  // the pool, started
  for (pid_t pid : gen::pool_live_workers()) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    unsigned long vm_kb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoul(line.substr(7));
    }
    ASSERT_GT(vm_kb, 0u);
    const rlimit lim{(vm_kb + 24 * 1024) * 1024, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &lim, nullptr), 0);
  }
  static const data::Ohlcv big = walk(300000, 3);
  try {
    gen::mine_parallel(big, 400, opt);
    ADD_FAILURE() << "no error";
  } catch (const quarnet::py::MemoryError& e) {
    EXPECT_STREQ(e.what(), "out of memory while mining a batch of 200 draws on 300000 bars");
  }
  gen::reset_pool();
}

TEST(ParallelMining, PoolGivesTheSameResultAsTheBatchesRunHere) {
  gen::MineOptions opt;
  opt.seed = 3;
  opt.workers = 3;
  const auto pooled = gen::mine_parallel(series(), 90, opt);
  const auto again = gen::mine_parallel(series(), 90, opt);
  EXPECT_EQ(hashes(pooled), hashes(again));
  EXPECT_EQ(pooled.stats, again.stats);

  // The same three batches run in this thread, merged by hand.
  std::set<std::string> expected;
  int64_t tried = 0;
  for (int64_t k = 0; k < 3; ++k) {
    gen::BatchJob job;
    job.ohlcv = series();
    job.n = 30;
    job.sub_seed = 3 * gen::SEED_PRIME + k;
    const auto res = gen::mine_batch(job);
    tried += res["tried"].get<int64_t>();
    int64_t counted = 0;
    for (const char* key : {"no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}) counted += res[key].get<int64_t>();
    EXPECT_EQ(res["tried"].get<int64_t>(), counted + static_cast<int64_t>(res["survivors"].size()));
    for (const auto& s : res["survivors"]) expected.insert(s["hash"]);
  }
  EXPECT_EQ(pooled.stats["tried"], tried);
  const auto got = hashes(pooled);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
  for (std::size_t i = 1; i < pooled.survivors.size(); ++i) {
    EXPECT_GE(pooled.survivors[i - 1]["fit"].get<double>(), pooled.survivors[i]["fit"].get<double>());
  }
  ASSERT_FALSE(pooled.survivors.empty());
  const auto& first = pooled.survivors.front();
  EXPECT_EQ(first.begin().key(), "hash");
  EXPECT_EQ(first["score"].size(), 15u);
  EXPECT_GE(first["score"]["pf"].get<double>(), 1.1);
}

TEST(ParallelMining, PreviousPassesMineTheSameResult) {
  // The benchmarks' previous passes (the screen walking the bars as before, the score record made
  // before the cuts) must mine what the current ones mine, in a batch run here and in the pool, or
  // the benchmark compares two different calls.
  for (const int64_t workers : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers");
    gen::MineOptions opt;
    opt.seed = 11;
    opt.workers = workers;
    opt.fitness_kind = "stable_return";
    const auto cur = gen::mine_parallel(series(), 120, opt);
    opt.test_previous_passes = true;
    const auto prev = gen::mine_parallel(series(), 120, opt);
    ASSERT_FALSE(cur.survivors.empty());
    EXPECT_EQ(cur.stats, prev.stats);
    ASSERT_EQ(cur.survivors.size(), prev.survivors.size());
    for (std::size_t i = 0; i < cur.survivors.size(); ++i) EXPECT_EQ(cur.survivors[i].dump(), prev.survivors[i].dump()) << i;
  }
}

TEST(ParallelMining, ErrorsOfABatchReachTheCallerWithTheirKind) {
  gen::MineOptions opt;
  opt.workers = 2;
  opt.only = std::vector<std::string>{"ADX"};  // a filter block alone: no trigger to draw
  try {
    gen::mine_parallel(series(), 10, opt);
    FAIL() << "expected a screen error";
  } catch (const quarnet::i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.paleta_sem_gatilho");
    EXPECT_EQ(e.valores()["blocos"], "ADX");
  }
  gen::MineOptions fit;
  fit.workers = 2;
  fit.fitness_kind = "no_such_kind";
  EXPECT_THROW(gen::mine_parallel(series(), 40, fit), quarnet::py::KeyError);
  // The pool is still usable afterwards.
  gen::MineOptions ok;
  ok.workers = 2;
  EXPECT_NO_THROW(gen::mine_parallel(series(), 10, ok));
}

TEST(ParallelMining, PeerReachesThePoolAsTheCutSeries) {
  // The peer is cut to the series' span (time, close, high, low only) before it travels.
  auto peer = std::make_shared<data::Ohlcv>(walk(4200, 9));
  for (auto& t : *peer->time) t -= 100LL * 3'600'000'000'000LL;
  gen::MineOptions opt;
  opt.seed = 4;
  opt.workers = 2;
  opt.peer = peer;
  opt.only = std::vector<std::string>{"RATIO", "RS", "SMA", "EMA", "RSI"};
  const auto pooled = gen::mine_parallel(series(), 60, opt);
  // The same batches run here on the cut peer.
  const auto cut = quarnet::factory::funnel::vizinho_recortado(peer, series().view().time);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->open.empty());
  std::vector<std::string> expected;
  int64_t tried = 0;
  for (int64_t k = 0; k < 2; ++k) {
    gen::BatchJob job;
    job.ohlcv = series();
    job.n = 30;
    job.sub_seed = 4 * gen::SEED_PRIME + k;
    job.only = opt.only;
    job.peer = cut->view();
    const auto res = gen::mine_batch(job);
    tried += res["tried"].get<int64_t>();
    for (const auto& s : res["survivors"]) expected.push_back(s["hash"]);
  }
  EXPECT_EQ(pooled.stats["tried"], tried);
  const auto relational = std::count_if(pooled.survivors.begin(), pooled.survivors.end(), [](const Json& s) {
    const std::string text = s["genome"].dump();
    return text.find("\"RATIO\"") != std::string::npos || text.find("\"RS\"") != std::string::npos;
  });
  EXPECT_GT(relational, 0);  // survivors that read the peer in the workers
  auto got = hashes(pooled);
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(ParallelMining, RepeatsThresholdsAndFitnessKind) {
  // A palette so narrow that draws repeat: a repeat uses up a draw and counts nowhere.
  gen::BatchJob narrow;
  narrow.ohlcv = series();
  narrow.n = 200;
  narrow.sub_seed = 1;
  narrow.min_pf = 0.0;
  narrow.min_net = -1e9;
  narrow.catalog_path = quarnet::testing::fixture("generate/catalog_small.json").string();
  narrow.only = std::vector<std::string>{"RSI"};
  narrow.constraints = Json{{"condicoes_range", {1, 1}}, {"directions", {"long"}}, {"sl_range", {1.0, 1.0}},
                            {"rr_range", {2.0, 2.0}}, {"bars_range", {10, 10}}};
  const auto res = gen::mine_batch(narrow);
  const int64_t tried = res["tried"].get<int64_t>();
  EXPECT_LT(tried, 200);
  int64_t counted = static_cast<int64_t>(res["survivors"].size());
  for (const char* key : {"no_trades", "low_pf", "low_net", "fora_banda", "sem_vizinho"}) counted += res[key].get<int64_t>();
  EXPECT_EQ(tried, counted);
  ASSERT_FALSE(res["survivors"].empty());

  // A profit factor equal to the minimum passes; a net result equal to the minimum is refused.
  const Json& first = res["survivors"][0];
  const double pf = first["score"]["pf"].get<double>(), net = first["score"]["net"].get<double>();
  const auto survives = [&](gen::BatchJob job) {
    const auto out = gen::mine_batch(job);
    for (const auto& s : out["survivors"]) {
      if (s["hash"] == first["hash"]) return true;
    }
    return false;
  };
  gen::BatchJob at_pf = narrow;
  at_pf.min_pf = pf;
  EXPECT_TRUE(survives(at_pf));
  gen::BatchJob above_pf = narrow;
  above_pf.min_pf = std::nextafter(pf, 1e9);
  EXPECT_FALSE(survives(above_pf));
  gen::BatchJob at_net = narrow;
  at_net.min_net = net;
  EXPECT_FALSE(survives(at_net));

  // An empty fitness kind is the default one.
  gen::BatchJob empty_kind = narrow;
  empty_kind.fit_kind = "";
  EXPECT_EQ(gen::mine_batch(empty_kind), res);
}

TEST(ParallelMining, TwoAssetBlocksAnywhereAreFoundAndRefusedWhenAsked) {
  using namespace quarnet::factory::genome;
  const auto close = make_indicator("PRICE", {}, "close");
  const auto plain = make_compare(close, "GT", make_indicator("SMA", {20}));
  const auto with = [&](auto&& edit) {
    auto g = std::make_shared<Genome>(plain, Value("long"), Value(1.5), Value(2.0), Value(int64_t{10}));
    edit(*g);
    return g;
  };
  EXPECT_FALSE(quarnet::factory::codegen::usa_bloco_relacional(*with([](Genome&) {})));
  EXPECT_TRUE(quarnet::factory::codegen::usa_bloco_relacional(*with([&](Genome& g) {
    g.entry = make_logic("AND", {plain, make_context(make_compare(make_indicator("RATIO", {}), "GT", make_num(1.0)))});
  })));
  EXPECT_TRUE(quarnet::factory::codegen::usa_bloco_relacional(*with([&](Genome& g) { g.entry_anchor = make_indicator("RS", {10}); })));
  EXPECT_TRUE(quarnet::factory::codegen::usa_bloco_relacional(*with([&](Genome& g) {
    g.entry_range = make_value_func("SUB", {make_indicator("RS", {10}), close});
  })));
  EXPECT_TRUE(quarnet::factory::codegen::usa_bloco_relacional(*with([&](Genome& g) {
    g.exit_rule = make_fuzzy({make_compare(make_indicator("RATIO", {}), "GT", make_num(1.0))}, {1.0}, 1.0);
  })));

  // With refusal on, a palette of two-asset blocks refuses every distinct draw before any screen.
  gen::BatchJob job;
  job.ohlcv = series();
  job.n = 20;
  job.only = std::vector<std::string>{"RATIO", "RS"};
  job.recusar_relacional = true;
  const auto res = gen::mine_batch(job);
  EXPECT_EQ(res["sem_vizinho"], res["tried"]);
  EXPECT_TRUE(res["survivors"].empty());
}

TEST(ParallelMining, SelectivityBandRefusesAndCounts) {
  gen::MineOptions opt;
  opt.workers = 1;
  opt.constraints = Json{{"sel_max", 0.001}};
  const auto r = gen::mine_parallel(series(), 60, opt);
  EXPECT_GT(r.stats["fora_banda"].get<int64_t>(), 0);
  gen::MineOptions no_band;
  no_band.workers = 1;
  no_band.constraints = Json{{"sel_min", 0.5}};
  EXPECT_EQ(gen::mine_parallel(series(), 30, no_band).stats["fora_banda"], 0);
}

TEST(ParallelMining, KilledWorkerIsRetriedWithTheSameResult) {
  const auto big = walk(40000, 11);
  gen::MineOptions opt;
  opt.seed = 5;
  opt.workers = 3;
  const auto undisturbed = gen::mine_parallel(big, 240, opt);
  const auto disturbed = with_a_worker_killed([&] { return gen::mine_parallel(big, 240, opt); });
  EXPECT_EQ(hashes(disturbed), hashes(undisturbed));
  EXPECT_EQ(disturbed.stats, undisturbed.stats);
  EXPECT_EQ(memo_files_gone(), 0);
}

// The memo shared by a call's workers changes how fast a call runs, never what it finds: with the
// default budget, one so small that series are turned away all along, or none at all, in one region or
// as data files; one call after another (each with a memo of its own, gone when the call returns).
TEST(ParallelMining, SharedMemoBudgetsFindTheSame) {
  gen::MineOptions off;
  off.test_memory_to_spare = true;  // what the memo does with memory to spare
  off.seed = 21;
  off.workers = 3;
  off.shared_memo_bytes = 0;
  const auto reference = gen::mine_parallel(series(), 300, off);
  struct Case {
    const char* what;
    std::optional<std::size_t> budget;
    bool evicts;
    bool data_files = false;  // the memo's former layout, beside the one region
  };
  const Case cases[] = {{"default budget", std::nullopt, false},
                        {"one series in all", 1, true},
                        {"default budget again", std::nullopt, false},
                        {"as data files", std::nullopt, false, true},
                        {"as data files, one series in all", 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gen::MineOptions opt = off;
    opt.shared_memo_bytes = c.budget;
    opt.test_memo_in_data_files = c.data_files;
    const auto got = gen::mine_parallel(series(), 300, opt);
    EXPECT_EQ(hashes(got), hashes(reference));
    EXPECT_EQ(got.stats, reference.stats);
    const auto counters = gen::test_last_memo_counters();
    EXPECT_GT(counters.lookups, 0u);
    // A budget of one series may evict every series before another worker asks for it.
    if (!c.evicts) EXPECT_GT(counters.hits, 0u);
    // A budget of one series turns series away all along: one is evicted for the next, or, where a
    // series cheaper than its sharing is not published (which the processor time it took decides, as
    // it does which worker takes the one slot), the next finds no room beside the one held.
    EXPECT_EQ(counters.evictions + counters.no_room > 0, c.evicts)
        << "evictions " << counters.evictions << ", no room " << counters.no_room << ", lookups "
        << counters.lookups << ", hits " << counters.hits << ", computed " << counters.computed
        << ", bytes held " << counters.bytes_used;
    EXPECT_EQ(memo_files_gone(), 0);
  }
}

TEST(ParallelMining, TwoCallsMeetingOneBrokenPoolBothFinish) {
  // Both calls see the pool break; the one that comes second must not shut down the fresh pool the
  // first has already made.
  gen::MineOptions opt;
  opt.seed = 6;
  opt.workers = 2;
  const auto expected = gen::mine_parallel(series(), 8, opt);
  for (int round = 0; round < 4; ++round) {
    for (pid_t p : gen::pool_live_workers()) {
      ::kill(p, SIGKILL);
      ASSERT_TRUE(quarnet::testing::terminado(p));
    }
    std::vector<std::string> errors(2);
    std::vector<gen::MineResult> results(2);
    std::vector<std::thread> callers;
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back([&, i] {
        try {
          results[static_cast<std::size_t>(i)] = gen::mine_parallel(series(), 8, opt);
        } catch (const std::exception& e) {
          errors[static_cast<std::size_t>(i)] = e.what();
        }
      });
    }
    for (auto& t : callers) t.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(errors[static_cast<std::size_t>(i)], "") << round;
      EXPECT_EQ(hashes(results[static_cast<std::size_t>(i)]), hashes(expected)) << round;
    }
  }
}

// A memo kept between calls serves the next call on the same series with what earlier calls
// computed, and a call on another series of the same length starts a memo of its own: its results
// are those of a call without any memo. Released, the memo leaves no file in any process.
TEST(ParallelMining, KeptMemoServesTheSameSeriesOnly) {
  const auto other = walk(4000, 99);
  // The same bars held elsewhere, and the same bars but one price.
  const data::Ohlcv copy = series();
  data::Ohlcv moved = series();
  moved.close[moved.size() / 2] += 0.0001;
  gen::MineOptions off;
  off.test_memory_to_spare = true;  // what the memo does with memory to spare
  off.seed = 23;
  off.workers = 3;
  off.shared_memo_bytes = 0;
  const auto on_series = gen::mine_parallel(series(), 300, off);
  const auto on_other = gen::mine_parallel(other, 300, off);
  const auto on_moved = gen::mine_parallel(moved, 300, off);
  struct Call {
    const char* what;
    const data::Ohlcv* bars;
    const gen::MineResult* expected;
    bool finds_kept;
  };
  const Call calls[] = {{"first call", &series(), &on_series, false},
                        {"same series again", &series(), &on_series, true},
                        {"the same bars held elsewhere", &copy, &on_series, true},
                        {"the same bars but one price", &moved, &on_moved, false},
                        {"back to the first series", &series(), &on_series, false},
                        {"another series", &other, &on_other, false},
                        {"back to the first series again", &series(), &on_series, false}};
  gen::MineOptions keep = off;
  keep.shared_memo_bytes.reset();
  keep.keep_memo = true;
  uint64_t computed_first = 0;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const auto got = gen::mine_parallel(*c.bars, 300, keep);
    EXPECT_EQ(hashes(got), hashes(*c.expected));
    EXPECT_EQ(got.stats, c.expected->stats);
    const auto counters = gen::test_last_memo_counters();
    EXPECT_EQ(counters.kept, c.finds_kept);
    // The same draws on a kept memo find their series there (only those whose computation failed,
    // never stored, are computed again); a new memo computes them.
    if (c.finds_kept) {
      EXPECT_LT(counters.computed * 10, computed_first);
      EXPECT_GT(counters.hits * 10, counters.lookups * 9);
    } else {
      EXPECT_GT(counters.computed, 0u);
      if (computed_first == 0) computed_first = counters.computed;
    }
    EXPECT_GT(memo_files_left(/*beside_the_pools=*/false), 0);
  }
  // A call that does not keep its memo still uses the kept one of its series.
  off.shared_memo_bytes.reset();
  EXPECT_EQ(hashes(gen::mine_parallel(series(), 300, off)), hashes(on_series));
  EXPECT_TRUE(gen::test_last_memo_counters().kept);
  gen::release_kept_memo();
  EXPECT_EQ(memo_files_gone(), 0);
}

// A job's calls on a kept memo, each of the same draws on fresh seeds, with the results of calls
// that share no memo: the memo keeps what earlier calls computed, past what one call computes (48
// series per square root of the draws, 16 per worker), within its budget (the automatic one, a
// quarter of the memory, or the one the settings give).
TEST(ParallelMining, AKeptMemoKeepsWhatEarlierCallsComputedWithinItsBudget) {
  constexpr int64_t kDraws = 200;
  const double one_call = 48.0 * std::sqrt(static_cast<double>(kDraws)) + 16.0 * 3;
  const auto one_call_bytes = static_cast<uint64_t>(one_call) * series().size() * sizeof(double);
  const struct {
    const char* name;
    std::optional<std::size_t> budget;
  } cases[] = {{"automatic", std::nullopt}, {"64 MiB set", std::size_t{64} << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gen::MineOptions keep;
    keep.test_memory_to_spare = true;  // what the memo does with memory to spare
    keep.workers = 3;
    keep.keep_memo = true;
    keep.shared_memo_bytes = c.budget;
    uint64_t most = 0;
    for (int call = 0; call < 12; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      keep.seed = 500 + 7919 * call;
      const auto got = gen::mine_parallel(series(), kDraws, keep);
      const auto counters = gen::test_last_memo_counters();
      EXPECT_EQ(counters.kept, call > 0);
      const std::size_t budget = c.budget.value_or(quarnet::factory::indicators::SharedMemo::default_budget());
      EXPECT_LE(counters.bytes_used, budget);
      most = std::max(most, counters.bytes_used);
      if (call % 4 == 0) {
        gen::MineOptions alone = keep;
        alone.keep_memo = false;
        alone.shared_memo_bytes = 0;
        const auto expected = gen::mine_parallel(series(), kDraws, alone);
        EXPECT_EQ(hashes(got), hashes(expected));
        EXPECT_EQ(got.stats, expected.stats);
      }
    }
    EXPECT_GT(most, one_call_bytes);
    gen::release_kept_memo();
    EXPECT_EQ(memo_files_gone(), 0);
  }
}

// A job's calls keep one memo under the budget the settings give, beside each worker's own memo for
// one batch: the own memos take a few series each, and the kept memo the rest of the budget (here,
// 2 workers of 256 MiB: 224 MiB, where a quarter of the budget for the own memos would leave it
// 192 MiB); what the calls find is what they find without a memo.
TEST(ParallelMining, AJobsKeptMemoHasTheBudgetItsWorkersOwnMemosLeave) {
  static const data::Ohlcv s = walk(40'000, 17);  // 320 KB a series
  constexpr std::size_t kBudget = std::size_t{256} << 20;
  gen::MineOptions keep;
  keep.test_memory_to_spare = true;  // what the memo does with memory to spare
  keep.workers = 2;
  keep.keep_memo = true;
  keep.shared_memo_bytes = kBudget;
  uint64_t most = 0;
  for (int call = 0; call < 24 && most <= (std::size_t{200} << 20); ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    keep.seed = 900 + 104729 * call;
    const auto got = gen::mine_parallel(s, 300, keep);
    most = std::max(most, gen::test_last_memo_counters().bytes_used);
    if (call == 0) {
      gen::MineOptions alone = keep;
      alone.keep_memo = false;
      alone.shared_memo_bytes = 0;
      const auto expected = gen::mine_parallel(s, 300, alone);
      EXPECT_EQ(hashes(got), hashes(expected));
      EXPECT_EQ(got.stats, expected.stats);
    }
  }
  EXPECT_GT(most, std::size_t{200} << 20);
  EXPECT_LE(most, kBudget);
  gen::release_kept_memo();
  EXPECT_EQ(memo_files_gone(), 0);
}

// A worker killed during a call on a kept memo: the call is mapped again on a fresh pool with the
// same result, the keys the dead worker was computing are taken over, and the memo, released,
// leaves nothing behind.
TEST(ParallelMining, KeptMemoOutlivesAKilledWorkerAndGoesWhenReleased) {
  const auto big = walk(40000, 13);
  gen::MineOptions opt;
  opt.seed = 8;
  opt.workers = 3;
  opt.shared_memo_bytes = 0;
  const auto reference = gen::mine_parallel(big, 240, opt);
  opt.shared_memo_bytes.reset();
  opt.keep_memo = true;
  gen::mine_parallel(big, 30, opt);  // the memo is kept, the pool is up
  const auto disturbed = with_a_worker_killed([&] { return gen::mine_parallel(big, 240, opt); });
  EXPECT_EQ(hashes(disturbed), hashes(reference));
  EXPECT_EQ(disturbed.stats, reference.stats);
  EXPECT_TRUE(gen::test_last_memo_counters().kept);
  EXPECT_EQ(hashes(gen::mine_parallel(big, 240, opt)), hashes(reference));
  gen::release_kept_memo();
  EXPECT_EQ(memo_files_gone(), 0);
}

namespace {
// The inodes of the shared memo files the pool's workers have mapped now (between calls).
std::set<std::string> memo_files_mapped_by_workers() {
  std::set<std::string> inodes;
  for (pid_t pid : gen::pool_live_workers()) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("quarnet-memo") == std::string::npos) continue;
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode;
      fields >> range >> perms >> offset >> device >> inode;
      inodes.insert(device + ":" + inode);
    }
  }
  return inodes;
}
}  // namespace

// Workers keep a kept memo mapped from one call to the next instead of mapping it for every batch;
// when the job moves to another series, the old memo goes first and its region, started over,
// serves the new one, and a released memo leaves nothing mapped anywhere but the pool's region.
TEST(ParallelMining, WorkersKeepAKeptMemoMappedAndLetGoOfAnOldOne) {
  const auto other = walk(4000, 99);
  gen::MineOptions keep;
  keep.seed = 31;
  keep.workers = 3;
  keep.keep_memo = true;
  struct Call {
    const char* what;
    const data::Ohlcv* bars;
    bool kept;  // the memo of the call before
  };
  const Call calls[] = {{"first call", &series(), false}, {"same series again", &series(), true},
                        {"another series", &other, false}};
  std::set<std::string> first;
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    gen::mine_parallel(*c.bars, 300, keep);
    EXPECT_EQ(gen::test_last_memo_counters().kept, c.kept);
    const auto mapped = memo_files_mapped_by_workers();
    EXPECT_EQ(mapped.size(), 1u);
    if (first.empty()) first = mapped;
    EXPECT_EQ(mapped, first);
    EXPECT_EQ(memo_files_gone(), 0);
  }
  gen::release_kept_memo();
  EXPECT_EQ(memo_files_mapped_by_workers(), first);
  EXPECT_EQ(memo_files_gone(), 0);
}

// The pool's region serves call after call: a later call maps nothing new in any worker, finds none
// of an earlier call's series (on other bars of the same length it finds what a call with a region
// of its own finds), and a call meeting the region lent to another call's kept memo makes one of its
// own, gone with it; the region itself goes with the pool.
TEST(ParallelMining, ThePoolsRegionServesCallAfterCallWithNothingOfTheLastOne) {
  const auto first_bars = walk(4000, 41);
  const auto second_bars = walk(4000, 42);
  gen::MineOptions opt;
  opt.test_memory_to_spare = true;  // what the memo does with memory to spare
  opt.seed = 51;
  opt.workers = 3;
  gen::MineOptions own = opt;
  own.test_memo_region_per_call = true;
  const auto expected_first = gen::mine_parallel(first_bars, 300, own);
  const auto expected_second = gen::mine_parallel(second_bars, 300, own);
  EXPECT_FALSE(gen::test_last_memo_counters().reused);
  gen::mine_parallel(first_bars, 300, opt);  // the pool's region for this length and budget
  const auto region = memo_files_mapped_by_workers();
  ASSERT_EQ(region.size(), 1u);
  struct Call {
    const char* what;
    const data::Ohlcv* bars;
    const gen::MineResult* expected;
  };
  const Call calls[] = {{"other bars", &second_bars, &expected_second},
                        {"back to the first bars", &first_bars, &expected_first},
                        {"the same bars again", &first_bars, &expected_first}};
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const auto got = gen::mine_parallel(*c.bars, 300, opt);
    EXPECT_EQ(hashes(got), hashes(*c.expected));
    EXPECT_EQ(got.stats, c.expected->stats);
    const auto counters = gen::test_last_memo_counters();
    EXPECT_TRUE(counters.reused);
    EXPECT_FALSE(counters.kept);
    // Nothing of the call before: every series this call reads it computes once more.
    EXPECT_GT(counters.computed, 0u);
    EXPECT_EQ(memo_files_mapped_by_workers(), region);
    EXPECT_EQ(memo_files_gone(), 0);
  }
  // Lent to a job's kept memo, the region is not another call's: that call has its own, gone after.
  gen::MineOptions keep = opt;
  keep.keep_memo = true;
  gen::mine_parallel(first_bars, 300, keep);
  const auto beside = gen::mine_parallel(second_bars, 300, opt);
  EXPECT_EQ(hashes(beside), hashes(expected_second));
  EXPECT_FALSE(gen::test_last_memo_counters().reused);
  EXPECT_EQ(memo_files_gone(), 0);
  gen::release_kept_memo();
  EXPECT_EQ(memo_files_mapped_by_workers(), region);
  // The region goes with the pool.
  gen::reset_pool();
  EXPECT_EQ(gen::test_pool_memo_region(), 0u);
  EXPECT_EQ(memo_files_left(/*beside_the_pools=*/false), 0);
}

namespace {
// The resident memory, in KiB, of this process now (VmRSS).
long resident_kib() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// What a lone worker's call with a memo budget of `budget_mb` takes beyond what its process held
// before it (its peak resident size less the resident size at its start), in MiB, measured in a
// child process of its own; -1 when the child fails.
double lone_call_growth_mb(const data::Ohlcv& s, int64_t draws, std::size_t budget_mb, bool command_line) {
  // The child has none of this process's threads: a pool an earlier test started would be ended
  // there (a lone call ends it) by joining threads it does not have.
  gen::reset_pool();
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    gen::MineOptions opt;
    opt.seed = 29;
    opt.workers = 1;
    if (budget_mb > 0) opt.shared_memo_bytes = budget_mb << 20;
    opt.memo_for_this_call_only = command_line;
    const long before = resident_kib();
    gen::mine_parallel(s, draws, opt);
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const double grew = static_cast<double>(ru.ru_maxrss - before) / 1024.0;
    const bool sent = ::write(fds[1], &grew, sizeof grew) == static_cast<ssize_t>(sizeof grew);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  double grew = -1;
  if (pid < 0 || ::read(fds[0], &grew, sizeof grew) != static_cast<ssize_t>(sizeof grew)) grew = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return grew;
}
}  // namespace

// A call keeps its memos within the budget it is given: a lone worker's own memo and the second
// memo behind it together (each series of these 150,000 bars is 1.2 MB, and its 600 draws read
// well over a thousand distinct ones), beside the prices and its working arrays, which take a few
// tens of MB. With no budget given, a program's only call keeps a few hundred series at most.
TEST(ParallelMining, ALoneCallsMemoryStaysWithinTheBudgetItIsGiven) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the growth is not the memos'";
#endif
  static const data::Ohlcv long_series = walk(150'000, 11);
  constexpr double kBeside = 64;  // MB: the working arrays and the heap's own
  struct Case {
    std::size_t budget_mb;  // 0: none given
    bool command_line;
    double most_mb;
  };
  const Case cases[] = {{96, false, 96 + kBeside}, {160, true, 160 + kBeside}, {0, true, 640 * 1.2 + kBeside}};
  for (const Case& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget_mb) + " MB" + (c.command_line ? ", the command line" : ""));
    const double grew = lone_call_growth_mb(long_series, 600, c.budget_mb, c.command_line);
    ASSERT_GE(grew, 0) << "the call's process failed";
    EXPECT_LE(grew, c.most_mb);
  }
}

namespace {
// The most resident memory, in MiB, of each of the pool's live workers (VmHWM).
std::vector<double> workers_peak_mib() {
  std::vector<double> out;
  for (const pid_t pid : gen::pool_live_workers()) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("VmHWM:", 0) == 0) out.push_back(std::stod(line.substr(6)) / 1024.0);
  }
  return out;
}
}  // namespace

// A program's only call with few draws per worker: each worker's own memo and free buffers are
// pages it faults in for this call alone, and it keeps a few series per draw rather than the bounds
// a long call or a job's calls keep; what the call finds is what a job's call finds.
TEST(ParallelMining, AShortProgramsOnlyCallKeepsItsWorkersSmall) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: the peaks are not the memos'";
#endif
  static const data::Ohlcv long_series = walk(150'000, 13);  // 1.2 MB a series
  gen::reset_pool();
  gen::MineOptions opt;
  opt.seed = 83;
  opt.workers = 2;
  const auto job_like = gen::mine_parallel(long_series, 240, opt);
  gen::reset_pool();
  opt.memo_for_this_call_only = true;
  const auto program_only = gen::mine_parallel(long_series, 240, opt);
  const auto peaks = workers_peak_mib();
  gen::reset_pool();
  EXPECT_EQ(hashes(program_only), hashes(job_like));
  EXPECT_EQ(program_only.stats, job_like.stats);
  // 120 draws each: 15 series of own memo and half as much in free buffers (27 MB) beside the
  // program, the prices and the series read where the other worker published them (about 60 MB in
  // all); with 64 MiB and 32 MiB, which a worker fills well within its draws, about 127 MB.
  ASSERT_EQ(peaks.size(), 2u);
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    SCOPED_TRACE("worker " + std::to_string(k));
    EXPECT_LT(peaks[k], 95);
  }
}

// A worker serves batch after batch on one thread: a batch's bound on the thread's free buffers holds
// while it runs and the bound the thread had before holds again after it, whatever that was; a batch
// without a bound leaves it as it is. What the batch finds does not depend on the bound.
TEST(ParallelMining, ABatchsBoundOnFreeBuffersEndsWithTheBatch) {
  namespace buffers = quarnet::factory::indicators::buffers;
  const auto batch = [](std::size_t bound) {
    gen::BatchJob job;
    job.ohlcv = series();
    job.n = 40;
    job.sub_seed = 12;
    job.buffer_pool_bytes = bound;
    return gen::mine_batch(job);
  };
  const Json unbounded = batch(0);
  const std::size_t bound = std::size_t{1} << 20;
  for (const std::size_t thread_had : {buffers::kMaxBytes, std::size_t{3} << 20}) {
    SCOPED_TRACE("the thread's bound " + std::to_string(thread_had));
    buffers::set_max_bytes(thread_had);
    EXPECT_EQ(batch(bound), unbounded);
    EXPECT_EQ(buffers::set_max_bytes(thread_had), thread_had);
    EXPECT_LE(buffers::stats().free_bytes, thread_had);
    EXPECT_EQ(batch(0), unbounded);
    EXPECT_EQ(buffers::set_max_bytes(thread_had), thread_had);
  }
  buffers::set_max_bytes(buffers::kMaxBytes);
}

// A program's only call (the command line) finds what a call with a region of its own finds, but
// leaves the pool no region to hold: when it returns, no process maps or holds anything of its memo;
// so for a short call, whose memo is a data file per worker, and a long one, whose memo is one
// region of its own, held to about 20 series per square root of its draws (16 per worker besides).
TEST(ParallelMining, AProgramsOnlyCallLeavesThePoolNoMemo) {
  for (const int64_t draws : {300, 9000}) {
    SCOPED_TRACE(std::to_string(draws) + " draws");
    gen::reset_pool();
    gen::MineOptions own;
    own.test_memory_to_spare = true;  // what the memo does with memory to spare
    own.seed = 71;
    own.workers = 3;
    own.test_memo_region_per_call = true;
    const auto expected = gen::mine_parallel(series(), draws, own);
    // Released when the call returns, or after it, while the caller goes on: gone once waited for.
    for (const bool after_return : {false, true}) {
      SCOPED_TRACE(after_return ? "released after the call returns" : "released as the call returns");
      gen::MineOptions only = own;
      only.test_memo_region_per_call = false;
      only.memo_for_this_call_only = true;
      only.release_memo_after_return = after_return;
      const auto got = gen::mine_parallel(series(), draws, only);
      EXPECT_EQ(hashes(got), hashes(expected));
      EXPECT_EQ(got.stats, expected.stats);
      const auto counters = gen::test_last_memo_counters();
      EXPECT_GT(counters.hits, 0u);
      EXPECT_FALSE(counters.reused);
      if (draws >= 3000 * *own.workers) {
        const double held =
            20.0 * std::sqrt(static_cast<double>(draws)) + 16.0 * static_cast<double>(*own.workers);
        // Held to its budget. Whether the draws publish more than that, so that the region, full,
        // makes room, the processor time their series took decides (a series is published once its
        // askers have spent on it what its pages cost: a loaded machine's workers publish fewer and
        // may fill no part of the region); the making of room is SharedMemoBudgetsFindTheSame's.
        EXPECT_LE(counters.bytes_used, static_cast<uint64_t>(held) * series().size() * sizeof(double));
      }
      EXPECT_EQ(gen::test_pool_memo_region(), 0u);
      if (after_return) {
        gen::wait_for_memo_release();
        EXPECT_EQ(memo_files_left_in({::getpid()}), 0);
      }
      EXPECT_EQ(memo_files_gone(), 0);
    }
    gen::reset_pool();
  }
}

// On a long file (every series past a core's cache: 600,000 bars, 4.8 MB a series), a program's
// only call shares a series only once its askers have spent what a long series' pages cost, dearer
// a bar than on a short file; a job's call on the pool's region shares every one. Both find what a
// call without a shared memo finds, and the job's call reads what another worker published.
TEST(ParallelMining, ALongFilesCallsFindTheSameWhicheverSeriesTheyShare) {
  static const data::Ohlcv longer = walk(600000, 11);
  constexpr int64_t kDraws = 40;
  gen::reset_pool();
  gen::MineOptions alone;
  alone.test_memory_to_spare = true;  // what the memo does with memory to spare
  alone.seed = 83;
  alone.workers = 2;
  alone.shared_memo_bytes = 0;
  const auto expected = gen::mine_parallel(longer, kDraws, alone);
  struct Way {
    const char* what;
    bool programs_only;
  };
  uint64_t shared_bytes[2] = {};  // the most bytes of series each call's memo held
  for (const Way way : {Way{"the command line's call", true}, Way{"a job's call", false}}) {
    SCOPED_TRACE(way.what);
    gen::MineOptions opt = alone;
    opt.shared_memo_bytes.reset();
    opt.memo_for_this_call_only = way.programs_only;
    const auto got = gen::mine_parallel(longer, kDraws, opt);
    EXPECT_EQ(hashes(got), hashes(expected));
    EXPECT_EQ(got.stats, expected.stats);
    const auto counters = gen::test_last_memo_counters();
    EXPECT_GT(counters.lookups, 0u);
    if (!way.programs_only) EXPECT_GT(counters.hits, 0u);
    shared_bytes[way.programs_only ? 0 : 1] = counters.bytes_used;
    gen::reset_pool();
  }
  EXPECT_LT(shared_bytes[0], shared_bytes[1]);  // the command line's call shares fewer
  EXPECT_EQ(memo_files_gone(), 0);
}

// The bytes of series the pool's region holds in this process's descriptor of it (0: no region).
std::size_t pool_region_bytes_held() {
  const uint64_t region = gen::test_pool_memo_region();
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    struct stat st {};
    if (region != 0 && ::stat(fd.path().c_str(), &st) == 0 && st.st_ino == region)
      return static_cast<std::size_t>(st.st_blocks) * 512;
  }
  return 0;
}

// Once the job that kept the memo ends, the pool keeps its region for the next call but not the
// job's series: an idle program holds no more than the region's table.
TEST(ParallelMining, TheEndOfAKeptMemoGivesTheRegionsPagesBack) {
  gen::MineOptions keep;
  keep.test_memory_to_spare = true;  // what the memo does with memory to spare
  keep.seed = 61;
  keep.workers = 3;
  keep.keep_memo = true;
  keep.shared_memo_bytes = std::size_t{64} << 20;
  gen::mine_parallel(series(), 300, keep);
  const std::size_t used = gen::test_last_memo_counters().bytes_used;
  ASSERT_GT(used, 0u);
  gen::release_kept_memo();
  ASSERT_NE(gen::test_pool_memo_region(), 0u);
  EXPECT_GE(used, std::size_t{1} << 20);
  EXPECT_LT(pool_region_bytes_held(), std::size_t{1} << 20);
  gen::reset_pool();
}

// A kept memo never takes the whole budget up front: one region takes memory a few series ahead of
// what the workers have written (made ready in the background), data files only what was written.
TEST(ParallelMining, KeptMemoTakesMemoryOnlyAsItIsWritten) {
  for (const bool data_files : {true, false}) {
    SCOPED_TRACE(data_files ? "data files" : "one region");
    gen::MineOptions keep;
    keep.test_memory_to_spare = true;  // what the memo does with memory to spare
    keep.seed = 37;
    keep.workers = 3;
    keep.keep_memo = true;
    keep.shared_memo_bytes = std::size_t{256} << 20;
    keep.test_memo_in_data_files = data_files;
    gen::mine_parallel(series(), 300, keep);
    const uint64_t used = gen::test_last_memo_counters().bytes_used;
    ASSERT_GT(used, 0u);
    // This process's memo files by size: the three data files share one; the region is alone.
    const auto memo_files = [&] {
      std::map<std::size_t, std::vector<std::size_t>> allocated;
      std::error_code ec;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        struct stat st {};
        if (ec || target.string().find("quarnet-memo") == std::string::npos || ::stat(fd.path().c_str(), &st) != 0)
          continue;
        allocated[static_cast<std::size_t>(st.st_size)].push_back(static_cast<std::size_t>(st.st_blocks) * 512);
      }
      for (auto& [size, blocks] : allocated)
        if (blocks.size() == (data_files ? 3u : 1u) && size >= (data_files ? 0 : keep.shared_memo_bytes.value() / 2))
          return std::make_pair(size, blocks);
      return std::make_pair(std::size_t{0}, std::vector<std::size_t>{});
    };
    std::size_t total = 0;
    std::size_t file_size = 0;
    const auto measure = [&] {
      const auto [size, blocks] = memo_files();
      file_size = size;
      total = 0;
      for (std::size_t b : blocks) total += b;
    };
    // In place, slots are whole pages, from four to eight slots ahead (topped up by four at a time),
    // and the region holds the table's pages that were touched. As data files, the slots written
    // (each worker's one after another in its file) and nothing ahead: the last page of each file
    // is only partly written.
    const std::size_t slot = data_files ? (4000 * sizeof(double) + 63) / 64 * 64 : (4000 * sizeof(double) + 4095) / 4096 * 4096;
    const std::size_t least = data_files ? 0 : 3 * 4 * slot;
    const std::size_t most = data_files ? 3 * 4096 : 3 * 8 * slot + 3 * 2 * 4096 + (512u << 10);
    if (data_files) {
      measure();  // nothing runs on once the call has returned
    } else {
      // The background allocation runs on its own: waited for with a deadline a loaded machine meets.
      quarnet::testing::ate_que([&] {
        measure();
        return total >= used + least;
      });
      EXPECT_GE(total, used + least);  // made ready ahead of the writers
    }
    ASSERT_GT(file_size, 0u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(total, used + most);  // and no further (pages round the slots up)
    EXPECT_LT(total * 10, 3 * file_size);
    gen::release_kept_memo();
    EXPECT_EQ(memo_files_gone(), 0);
  }
}

namespace {
// A figure of /proc/<pid>/<file> in bytes ("RssAnon" of "status", "Pss" of "smaps_rollup"); 0 when
// unreadable.
double proc_bytes(pid_t pid, const std::string& file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return 1024.0 * std::strtod(line.c_str() + field.size() + 1, nullptr);
  return 0.0;
}
}  // namespace

// A job's many calls on one series with a kept memo: what the workers hold between calls stays as
// it was after the first ones. Their private memory does not grow from call to call, and all of them
// together (a shared page counted once) stay within the memo's budget, the series and a fixed amount
// per worker (its own memo beside the shared one, its working series and the program itself).
TEST(ParallelMining, WorkersHoldABoundedAmountOverAJobsCalls) {
  const auto bars = walk(20000, 5);
  constexpr std::size_t kBudget = std::size_t{16} << 20;
  constexpr int kWorkers = 3;
  const double series_bytes = 20000.0 * sizeof(double);
  const double per_worker = (64 << 20) + 10 * series_bytes + (32 << 20);
  const double bound = kBudget + 6 * series_bytes + kWorkers * per_worker;
  gen::MineOptions keep;
  keep.workers = kWorkers;
  keep.keep_memo = true;
  keep.shared_memo_bytes = kBudget;
  double private_after_second = 0;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory and its quarantine of freed blocks are resident in every worker:
  // the sizes there are not the program's.
  constexpr bool kSizesAreThePrograms = false;
#else
  constexpr bool kSizesAreThePrograms = true;
#endif
  for (int call = 1; call <= 10; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    keep.seed = 100 + call;
    gen::mine_parallel(bars, 400, keep);
    const auto pids = gen::pool_live_workers();
    ASSERT_EQ(pids.size(), static_cast<std::size_t>(kWorkers));
    double privately = 0, together = 0;
    for (pid_t pid : pids) {
      privately += proc_bytes(pid, "status", "RssAnon");
      together += proc_bytes(pid, "smaps_rollup", "Pss");
    }
    ASSERT_GT(together, 0.0);
    if (!kSizesAreThePrograms) continue;
    EXPECT_LE(together, bound);
    if (call == 2) private_after_second = privately;
    if (call > 2) {
      EXPECT_LE(privately, private_after_second + kWorkers * double{4 << 20});
    }
  }
  EXPECT_LE(gen::test_last_memo_counters().bytes_used, kBudget);
  gen::release_kept_memo();
  EXPECT_EQ(memo_files_gone(), 0);
}
