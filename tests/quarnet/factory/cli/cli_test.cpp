#include "quarnet/factory/cli/cli.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/process_pool.hpp"
#include "platform/system.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/described.hpp"
#include "support/testing.hpp"

namespace cli = quarnet::factory::cli;
using quarnet::py::Json;

namespace {

// Runs the command with its working folder set to `dir`; returns (status, standard output).
std::pair<int, std::string> run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                   const quarnet::platform::WriteFn& write = {}) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::testing::internal::CaptureStdout();
  int rc = -1;
  try {
    rc = cli::main(args, write);
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old);
    throw;
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::filesystem::current_path(old);
  return {rc, out};
}

std::string sample() { return quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv").lexically_normal().string(); }

}  // namespace

TEST(CommandLineMiner, WritesTheFileAndTheSummary) {
  quarnet::testing::TempDir dir;
  const auto [rc, out] = run_in(dir.path(), {sample(), "-n", "40", "-w", "1", "-o", "saída.json"});
  EXPECT_EQ(rc, 0);
  const std::string text = quarnet::testing::read_text(dir / "saída.json");
  EXPECT_NE(text.back(), '\n');
  const Json arr = Json::parse(text);
  ASSERT_TRUE(arr.is_array());
  EXPECT_TRUE(out.rfind("minerou 40 em ", 0) == 0) << out;
  EXPECT_NE(out.find("s -> " + std::to_string(arr.size()) + " sobreviventes | gravado em saída.json\n"), std::string::npos) << out;
  if (!arr.empty()) {
    EXPECT_EQ(text.substr(0, 8), "[\n  {\n  ");
    EXPECT_EQ(arr[0].begin().key(), "hash");
  }
}

TEST(CommandLineMiner, EmptyResultDefaultsAndBadArguments) {
  quarnet::testing::TempDir dir;
  const auto [rc, out] = run_in(dir.path(), {sample(), "-n", "0"});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(quarnet::testing::read_text(dir / "factory_run.json"), "[]");
  EXPECT_NE(out.find("-> 0 sobreviventes | gravado em factory_run.json"), std::string::npos);
  EXPECT_EQ(run_in(dir.path(), {}).first, 2);
  EXPECT_EQ(run_in(dir.path(), {sample(), "-n", "abc"}).first, 2);
  EXPECT_EQ(run_in(dir.path(), {sample(), "--bogus"}).first, 2);
  EXPECT_EQ(run_in(dir.path(), {"-h"}).first, 0);
  EXPECT_ANY_THROW(run_in(dir.path(), {(dir / "missing.csv").string()}));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.json"));
}

TEST(CommandLineMiner, WholeNumbersAreReadAsPythonReadsThem) {
  quarnet::testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;  // the start of the summary, or of the error line
  };
  const std::vector<Case> cases = {
      {{"-n", "010", "-w", "1"}, 0, "minerou 10 em "},  // decimal, not octal
      {{"-n", "1_0", "-w", "1"}, 0, "minerou 10 em "},
      {{"-n", " +4", "-w", "1"}, 0, "minerou 4 em "},
      {{"-n", "4", "-w", "-1"}, 0, "minerou 4 em "},
      {{"-n", "0x10"}, 2, "vorlith minerar: error: argument -n/--n-strategies: invalid int value: '0x10'"},
      {{"-n", "5.0"}, 2, "vorlith minerar: error: argument -n/--n-strategies: invalid int value: '5.0'"},
      {{"-s", "1e3"}, 2, "vorlith minerar: error: argument -s/--seed: invalid int value: '1e3'"},
      {{"-w", "two"}, 2, "vorlith minerar: error: argument -w/--workers: invalid int value: 'two'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {sample()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ::testing::internal::CaptureStderr();
    const auto [rc, out] = run_in(dir.path(), args);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.status) << c.args[1];
    if (c.status == 0) {
      EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
    } else {
      EXPECT_EQ(err, std::string("usage: vorlith minerar [-h] [-n N_STRATEGIES] [-s SEED] [-o OUT] [-w WORKERS] csv\n") +
                         c.output + "\n");
    }
  }
}

TEST(CommandLineMiner, MineDefaultsToOneWorker) {
  const auto series = cli::load_csv(sample());
  quarnet::factory::generate::MineOptions opt;
  opt.seed = 2;
  const auto mined = cli::mine(series, 30, opt);
  opt.workers = 1;
  const auto serial = quarnet::factory::generate::mine_parallel(series, 30, opt);
  EXPECT_EQ(mined.survivors, serial.survivors);
  EXPECT_EQ(mined.stats, serial.stats);
  opt.workers = 3;  // another worker count draws other batches
  EXPECT_NE(quarnet::factory::generate::mine_parallel(series, 30, opt).stats, serial.stats);
}

TEST(CommandLineMiner, NonAsciiIsWrittenUnescaped) {
  EXPECT_EQ(cli::survivors_text({Json{{"hash", "é"}, {"fit", std::nan("")}}}), "[\n  {\n    \"hash\": \"é\",\n    \"fit\": NaN\n  }\n]");
  EXPECT_EQ(cli::survivors_text({}), "[]");
}

// The output may never replace the price file it is mined from: the same path, a symbolic link or
// a hard link to it are refused before anything is read or mined.
TEST(CommandLineMiner, OutputNamingTheInputIsRefused) {
  quarnet::testing::TempDir dir;
  const auto prices = dir / "prices.csv";
  std::filesystem::copy_file(sample(), prices);
  const std::string before = quarnet::testing::read_text(prices);
  std::filesystem::create_symlink(prices, dir / "link.csv");
  std::filesystem::create_hard_link(prices, dir / "hard.csv");
  for (const std::string& out : std::vector<std::string>{"prices.csv", "./prices.csv", "link.csv", "hard.csv", prices.string()}) {
    SCOPED_TRACE(out);
    ::testing::internal::CaptureStderr();
    const int rc = run_in(dir.path(), {"prices.csv", "-n", "5", "-w", "1", "-o", out}).first;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 2);
    EXPECT_NE(err.find("vorlith minerar: error: argument -o/--out: '" + out + "' is the input file"), std::string::npos)
        << err;
    EXPECT_EQ(quarnet::testing::read_text(prices), before);
  }
  EXPECT_EQ(run_in(dir.path(), {"prices.csv", "-n", "5", "-w", "1", "-o", "other.json"}).first, 0);
}

// A full disk keeps the earlier result whole and says why; a seed of any size mines.
TEST(CommandLineMiner, OutputIsReplacedWholeOrNotAtAll) {
  quarnet::testing::TempDir dir;
  quarnet::testing::write_text(dir / "out.json", "[\"earlier\"]");
  for (std::size_t room : {std::size_t{0}, std::size_t{10}}) {
    SCOPED_TRACE(room);
    try {
      const quarnet::testing::FullDisk full(room);
      run_in(dir.path(), {sample(), "-n", "30", "-w", "1", "-o", "out.json"}, full.write());
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
      EXPECT_STREQ(e.what(), "cannot write out.json: No space left on device");
    }
    EXPECT_EQ(quarnet::testing::read_text(dir / "out.json"), "[\"earlier\"]");
  }
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1);
  for (const char* seed : {"92233720368546", "123456789012345678901234567890"}) {
    SCOPED_TRACE(seed);
    const auto [rc, out] = run_in(dir.path(), {sample(), "-n", "8", "-s", seed, "-w", "1", "-o", "out.json"});
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Json::parse(quarnet::testing::read_text(dir / "out.json")).is_array());
  }
}

namespace {

// The program itself, beside this test executable.
std::string program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vorlith").string();
}

// Where the open files of a process lead.
std::vector<std::string> open_files(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    out.push_back(std::filesystem::read_symlink(e.path(), ec2).string());
  }
  return out;
}

}  // namespace

// Killed or interrupted mid-call, the miner leaves nothing behind: the series reaches the workers
// as an anonymous memory file (never a named file in /dev/shm or /tmp), the workers end with it,
// and the output file is not created half written.
TEST(CommandLineMiner, InterruptedRunLeavesNothingBehind) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
  for (int sig : {SIGKILL, SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    quarnet::testing::TempDir dir;
    const std::string out = (dir / "out.json").string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string prog = program(), csv = sample();
      ::execl(prog.c_str(), prog.c_str(), "minerar", csv.c_str(), "-n", "1000000", "-w", "2", "-o", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the call has handed the series over (the miner holds it open while it runs).
    std::vector<std::string> files;
    bool handed = false;
    for (int i = 0; i < 2400 && !handed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      files = open_files(pid);
      handed = std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.rfind("/memfd:", 0) == 0; });
    }
    EXPECT_TRUE(handed);
    for (const auto& f : files) {
      EXPECT_NE(f.rfind("/dev/shm/", 0), 0u) << f;
      EXPECT_EQ(f.find("quarnet-serie"), std::string::npos) << f;
    }
    std::string children;
    {
      std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
      std::getline(in, children);
    }
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(out));
    // The workers do not outlive their miner.
    std::istringstream ids(children);
    for (pid_t worker; ids >> worker;) {
      bool gone = false;
      for (int i = 0; i < 6000 && !gone; ++i) {
        gone = ::kill(worker, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(gone) << worker;
    }
  }
}

// The option list tells a new user what 0 workers means: the logical processors less the two the
// miner leaves free.
TEST(CommandLineMiner, HelpSaysTheAutomaticWorkerCount) {
  quarnet::testing::TempDir dir;
  const auto [rc, out] = run_in(dir.path(), {"-h"});
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("0 = auto (nucleos-2); 1 = serial; no maximo "), std::string::npos) << out;
  EXPECT_EQ(out.find("nucleos-1"), std::string::npos) << out;
}

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

// The program run as typed in a shell (each argument quoted), cut after 60 s so that a program
// that opens its window instead of answering fails rather than hangs.
Ran run_program(const quarnet::testing::TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = "timeout 60 '" + program() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + (dir / "stdout").string() + "' 2>'" + (dir / "stderr").string() + "' </dev/null";
  const int raw = std::system(cmd.c_str());
  Ran r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = quarnet::testing::read_text(dir / "stdout");
  r.err = quarnet::testing::read_text(dir / "stderr");
  return r;
}

}  // namespace

// A price file that cannot be read is named, with why, in words: never the library's raw text;
// nothing is written and the command ends with status 1.
TEST(CommandLineMiner, UnreadablePriceFileIsSaidInWords) {
  quarnet::testing::TempDir dir;
  quarnet::testing::write_text(dir / "plain.txt", "x");
  std::filesystem::create_directory(dir / "pasta.csv");
  quarnet::i18n::definir_idioma("pt");
  struct Case {
    std::string path, key, words;
  };
  const std::vector<Case> cases = {
      {(dir / "missing.csv").string(), "erro.arquivo", "Arquivo não encontrado: "},
      {(dir / "plain.txt" / "inner.csv").string(), "erro.arquivo", "Arquivo não encontrado: "},
      {(dir / "pasta.csv").string(), "erro.arquivo_pasta", " é uma pasta, não um arquivo de preços."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      run_in(dir.path(), {c.path, "-n", "4", "-w", "1"});
      ADD_FAILURE() << "no error";
    } catch (const quarnet::i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.key);
      EXPECT_NE(e.texto().find(c.path), std::string::npos) << e.texto();
      EXPECT_NE(e.texto().find(c.words), std::string::npos) << e.texto();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "factory_run.json"));
    if (!std::filesystem::exists(program())) continue;
    const Ran r = run_program(dir, {"minerar", c.path, "-n", "4", "-w", "1", "-o", (dir / "out.json").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("filesystem error"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.json"));
  }
}

// `vorlith --help` answers on the terminal with every way to start the program, and opens no window.
TEST(Program, HelpListsItsCommandsAndOptions) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
  quarnet::testing::TempDir dir;
  for (const std::string flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Ran r = run_program(dir, {flag});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"--servidor", "--porta", "minerar", "simulador", "--version", "--help"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
    EXPECT_EQ(r.err, "");
  }
}

namespace {

// A limit the call (and every worker it starts) runs under: RLIMIT_AS, the most bytes of address
// space; RLIMIT_FSIZE, the largest file it may write.
struct Limit {
  int resource;
  rlim_t bytes;
};

// The program started in a process group of its own (so that every worker it starts can be told
// from other processes), its working folder `dir`.
pid_t start_in_own_group(const quarnet::testing::TempDir& dir, const std::vector<std::string>& args,
                         std::optional<Limit> limit = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (limit) {
      const rlimit lim{limit->bytes, limit->bytes};
      if (::setrlimit(limit->resource, &lim) != 0) ::_exit(125);
    }
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    const std::string prog = program();
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);
  return pid;
}

// The processes of the group but its leader.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = std::stoi(name);
    if (pid != group && ::getpgid(pid) == group) out.push_back(pid);
  }
  return out;
}

// The processor time process `pid` has spent, in clock ticks (0 when it cannot be read).
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  const std::string st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto fim = st.rfind(')');  // the name, in parentheses, may hold spaces
  if (fim == std::string::npos) return 0;
  std::istringstream in(st.substr(fim + 1));
  std::string campo;
  for (int i = 3; i <= 13; ++i) in >> campo;  // the state to the major faults of the children
  long user = 0, system = 0;
  in >> user >> system;
  return user + system;
}

// Whether some process of the group still holds an anonymous memory file (a memo or a series).
bool group_holds_memory_files(pid_t group) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = std::stoi(name);
    if (::getpgid(pid) != group) continue;
    std::error_code ec2;
    for (const auto& f : std::filesystem::directory_iterator(e.path() / "fd", ec2)) {
      std::error_code ec3;
      if (std::filesystem::read_symlink(f.path(), ec3).string().rfind("/memfd:", 0) == 0) return true;
    }
    std::ifstream maps(e.path() / "maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("/memfd:") != std::string::npos) return true;
  }
  return false;
}

// Waits (up to a minute) until no process of the group is left; false when one still is.
bool group_ends(pid_t group) {
  for (int i = 0; i < 6000; ++i) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The named shared-memory objects and semaphores in /dev/shm (each a plain file there), sorted. Folders
// are left out: other tests copy banks into one while this test runs.
std::vector<std::string> shm_objects() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    std::error_code ec2;
    if (e.is_regular_file(ec2)) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// A call ends with its survivors written whole and leaves no memory behind: after a normal exit and
// after one of its workers was killed mid-call (the batches run again on a fresh worker, with the
// same result), every process it started ends, none of them holding a memory file, and nothing is
// left in /dev/shm; so with a memo of data files (2,000 draws a worker) and with a region of its
// own (3,000).
TEST(CommandLineMiner, CallLeavesNoMemoryBehind) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
  quarnet::testing::TempDir dir;
  const auto shm_before = shm_objects();
  for (const std::string draws : {"6000", "9000"}) {
    std::string first;
    for (const bool kill_a_worker : {false, true}) {
      SCOPED_TRACE(draws + " draws on 3 workers, " + (kill_a_worker ? "a worker killed" : "undisturbed"));
      const std::string out = (dir / (draws + (kill_a_worker ? "-killed.json" : "-plain.json"))).string();
      const pid_t pid =
          start_in_own_group(dir, {"minerar", sample(), "-n", draws, "-w", "3", "-s", "5", "-o", out});
      ASSERT_GT(pid, 0);
      if (kill_a_worker) {
        // Once a worker is mining (it has spent a fifth of a second on the processor), it is killed.
        const bool killed = quarnet::testing::ate_que([&] {
          const auto workers = group_members(pid);
          return !workers.empty() &&
                 cpu_ticks(workers.front()) >= quarnet::platform::clock_ticks_per_second() / 5 &&
                 ::kill(workers.front(), SIGKILL) == 0;
        });
        ASSERT_TRUE(killed) << "no worker to kill";
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // Whole at the program's exit, whatever its workers still do.
      const std::string text = quarnet::testing::read_text(out);
      EXPECT_TRUE(Json::parse(text).is_array());
      if (first.empty())
        first = text;
      else
        EXPECT_EQ(text, first) << "the killed worker's batch changed the result";
      EXPECT_TRUE(group_ends(pid)) << "a process of the call outlived it";
      EXPECT_FALSE(group_holds_memory_files(pid));
    }
  }
  // What the calls added; what was there before may go meanwhile.
  std::vector<std::string> left;
  const auto shm_after = shm_objects();
  std::set_difference(shm_after.begin(), shm_after.end(), shm_before.begin(), shm_before.end(),
                      std::back_inserter(left));
  EXPECT_EQ(left, std::vector<std::string>{});
}

namespace {
// The environment process `pid` was started with, one "NAME=value" a line, each line ended ("\n"
// when it cannot be read).
std::string environment_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string text = "\n" + std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}
}  // namespace

// A call's heap takes huge pages where its work pays for them: a lone worker's draws over its bars
// against the heap its memos fill (a pool's workers read their series mostly from the shared memo,
// which the heap's pages do not touch). Files of 100,000 H1 and 2,000,000 M1 bars as the terminal
// exports them (62 bytes a bar).
TEST(CommandLineMiner, HugePagesWhereTheWorkPaysForThem) {
  constexpr std::uintmax_t kH1 = 6'200'000, kM1 = 125'000'000;
  const struct {
    std::uintmax_t file_bytes;
    int64_t draws, workers;
    bool pays;
  } cases[] = {
      {kH1, 2'000, 1, false},   {kH1, 20'000, 1, true},   {kH1, 2'000, 14, false}, {kH1, 20'000, 14, false},
      {kH1, 200'000, 14, false}, {kM1, 500, 1, false},    {kM1, 5'000, 1, true},   {kM1, 500, 14, false},
      {0, 1'000'000, 1, false},
      {kH1, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_bytes) + " bytes, " + std::to_string(c.draws) + " draws on " +
                 std::to_string(c.workers));
    EXPECT_EQ(cli::huge_heap_pays(c.draws, c.workers, c.file_bytes), c.pays);
  }
}

// Where the system gives huge pages to a process that asks (as on Debian), a lone worker whose work
// pays for them has the allocator ask for them for its heap: the command starts again with the
// tunable. A pool's workers are started with it, their caller keeping its own heap as it is. A short
// lone call, a call with nothing to do, one main() refuses, and a user's own choice keep their pages
// as they are; the user's other tunables are kept beside it.
TEST(CommandLineMiner, HeapOnHugePagesWhereTheCallPaysForThem) {
  constexpr const char* kOnRequest = "always [madvise] never\n";
  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-prices.csv").string();
  const struct {
    const char* name;
    const char* user_tunables;  // nullptr: none set
    const char* system;         // the system's huge-page setting
    std::vector<std::string> args;
    cli::HugeHeap where;
    std::string tunables;
  } cases[] = {
      {"one worker, many draws", nullptr, kOnRequest, {sample(), "-n", "100000", "-w", "1"}, cli::HugeHeap::Caller,
       "glibc.malloc.hugetlb=1"},
      {"one worker, a short call", nullptr, kOnRequest, {sample(), "-n", "40", "-w", "1"}, cli::HugeHeap::Kept, ""},
      {"two workers, many draws", nullptr, kOnRequest, {sample(), "-n", "100000", "-w", "2"},
       cli::HugeHeap::Workers, "glibc.malloc.hugetlb=1"},
      {"two workers, a short call", nullptr, kOnRequest, {sample(), "-n", "40", "-w", "2"}, cli::HugeHeap::Workers,
       "glibc.malloc.hugetlb=1"},
      {"two workers, nothing to do", nullptr, kOnRequest, {sample(), "-n", "0", "-w", "2"}, cli::HugeHeap::Kept, ""},
      {"the user's choice", "glibc.malloc.hugetlb=0", kOnRequest, {sample(), "-n", "100000", "-w", "1"},
       cli::HugeHeap::Kept, ""},
      {"the user's choice, two workers", "glibc.malloc.hugetlb=0", kOnRequest,
       {sample(), "-n", "100000", "-w", "2"}, cli::HugeHeap::Kept, ""},
      {"the user's other tunables", "glibc.malloc.arena_max=2", kOnRequest, {sample(), "-n", "100000", "-w", "1"},
       cli::HugeHeap::Caller, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"huge pages given unasked", nullptr, "[always] madvise never\n", {sample(), "-n", "100000", "-w", "1"},
       cli::HugeHeap::Kept, ""},
      {"a price file that is not there", nullptr, kOnRequest, {missing, "-n", "100000", "-w", "1"},
       cli::HugeHeap::Kept, ""},
      {"a command line main() refuses", nullptr, kOnRequest, {sample(), "-n", "many", "-w", "1"},
       cli::HugeHeap::Kept, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tunables = quarnet::platform::tunables_for_huge_heap_pages(c.user_tunables, c.system);
    const cli::HeapChoice choice = cli::heap_choice(c.args, tunables);
    EXPECT_EQ(quarnet::py::enum_text(cli::HUGE_HEAP_TEXTS, choice.where),
              quarnet::py::enum_text(cli::HUGE_HEAP_TEXTS, c.where));
    EXPECT_EQ(choice.tunables, c.tunables);
  }
}

namespace {
// The command line process `pid` runs, its arguments separated by blanks ("" once it has ended).
std::string command_line_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>{});
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}
}  // namespace

// The choice reaches the processes it was made for, in the program itself: the caller started again
// with the tunable, or its pool's workers started with it (the caller's own environment as it was),
// or, the user's choice, the workers with the user's tunables as they were. Each call is long (many
// draws), and is watched until what it shows is settled: the caller's environment once it shows the
// tunable, a worker's once it runs as a worker (its environment is its own from then on). It is
// then ended.
TEST(CommandLineMiner, HugePageHeapReachesTheProcessesItWasChosenFor) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
  const std::string setting = quarnet::testing::read_text("/sys/kernel/mm/transparent_hugepage/enabled");
  if (setting.find("[madvise]") == std::string::npos) GTEST_SKIP() << "huge pages not given on request here";
  if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "the allocator's tunables are set here already";
  quarnet::testing::TempDir dir;
  const struct {
    const char* name;
    const char* user_tunables;  // nullptr: none set
    const char* workers;        // "-w"
    const char* in_caller;      // the GLIBC_TUNABLES line the caller shows ("": none)
    const char* in_workers;     // the one its workers show ("": no worker)
  } cases[] = {
      {"one worker", nullptr, "1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1", ""},
      {"two workers", nullptr, "2", "", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
      {"the user's choice, two workers", "glibc.malloc.hugetlb=0", "2", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0",
       "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
  };
  // The GLIBC_TUNABLES line of an environment ("" when it has none).
  const auto tunables_line = [](const std::string& env) -> std::string {
    const auto at = env.find("\nGLIBC_TUNABLES=");
    if (at == std::string::npos) return "";
    return env.substr(at + 1, env.find('\n', at + 1) - at - 1);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<quarnet::testing::VariavelTemporaria> user;
    if (c.user_tunables) user.emplace("GLIBC_TUNABLES", c.user_tunables);
    const pid_t pid = start_in_own_group(
        dir, {"minerar", sample(), "-n", "100000", "-w", c.workers, "-o", (dir / "out.json").string()});
    user.reset();
    ASSERT_GT(pid, 0);
    std::string caller, worker;
    int status = 0;
    bool ended = false;
    const bool settled = quarnet::testing::ate_que(
        [&] {
          caller = tunables_line(environment_of(pid));
          for (pid_t w : group_members(pid)) {
            if (!worker.empty()) break;
            if (command_line_of(w).find(quarnet::platform::kWorkerFlag) == std::string::npos) continue;
            const std::string env = environment_of(w);
            if (command_line_of(w).find(quarnet::platform::kWorkerFlag) == std::string::npos) continue;
            worker = tunables_line(env);
            if (worker.empty()) worker = "(none)";
          }
          ended = ::waitpid(pid, &status, WNOHANG) == pid;
          const bool caller_settled = *c.in_caller == '\0' || caller == c.in_caller;
          const bool workers_settled = *c.in_workers == '\0' || !worker.empty();
          return ended || (caller_settled && workers_settled);
        },
        120.0);
    if (!ended) {
      ::kill(-pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(group_ends(pid));
    EXPECT_TRUE(settled) << "nothing settled in two minutes";
    EXPECT_FALSE(ended) << "a call of 100,000 draws ended before it was read, status " << status;
    EXPECT_EQ(caller, c.in_caller);
    EXPECT_EQ(worker, c.in_workers);
  }
}

// A pool's workers started with their heaps on huge pages still mine under a user's limit on the
// address space (ulimit -v), as they did on small pages: the same survivors, byte for byte, as the
// call without a limit, down to a limit a few times the program's own size.
TEST(CommandLineMiner, WorkersMineUnderAnAddressSpaceLimit) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than any such limit";
#endif
  quarnet::testing::TempDir dir;
  const auto mine = [&](const std::string& name, std::optional<Limit> limit) {
    const std::string out = (dir / name).string();
    const pid_t pid = start_in_own_group(dir, {"minerar", sample(), "-n", "600", "-w", "2", "-s", "9", "-o", out}, limit);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(group_ends(pid));
    return quarnet::testing::read_text(out);
  };
  const std::string free_call = mine("free.json", std::nullopt);
  ASSERT_NE(free_call, "[]");
  for (const rlim_t mib : {2048, 1024, 512}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB of address space");
    EXPECT_EQ(mine(std::to_string(mib) + ".json", Limit{RLIMIT_AS, static_cast<rlim_t>(mib) << 20}), free_call);
  }
}

// Under a file-size limit (ulimit -f) the call's memory files count as files: a limit below its
// memo's (about 215 MB a worker here) leaves the workers computing alone, with the same survivors;
// one below the prices handed to the workers (1.7 MB) is said as an error. The signal such a write
// raises never ends the program.
TEST(CommandLineMiner, AFileSizeLimitIsMetWithoutTheSignal) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
  quarnet::testing::TempDir dir;
  const auto mine = [&](const std::string& name, std::optional<rlim_t> most) {
    const std::string out = (dir / name).string();
    std::optional<Limit> limit;
    if (most) limit = Limit{RLIMIT_FSIZE, *most};
    const pid_t pid = start_in_own_group(dir, {"minerar", sample(), "-n", "600", "-w", "2", "-s", "9", "-o", out}, limit);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(group_ends(pid));
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return std::make_pair(code, std::filesystem::exists(out) ? quarnet::testing::read_text(out) : "");
  };
  const auto [free_status, free_call] = mine("free.json", std::nullopt);
  ASSERT_EQ(free_status, 0);
  ASSERT_NE(free_call, "[]");
  for (const rlim_t mib : {100, 2}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB at most a file");
    const auto [status, survivors] = mine(std::to_string(mib) + ".json", mib << 20);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(survivors == free_call) << "other survivors than the call without a limit";
  }
  SCOPED_TRACE("1 MiB at most a file");
  EXPECT_EQ(mine("1.json", rlim_t{1} << 20), std::make_pair(1, std::string()));
}

// The call's whole work is the command's own: once it returns, every worker it started has ended
// and been reaped (none is left ending, not even as a process not yet reaped), so that a shell's
// `time` and `wait`, or a supervisor, see all of its processor time and memory.
TEST(CommandLineMiner, WorkersAreGoneWhenTheCallReturns) {
  if (!std::filesystem::exists(program())) GTEST_SKIP() << "the program is not built";
  quarnet::testing::TempDir dir;
  struct Case {
    const char* workers;
    const char* draws;
  };
  const Case cases[] = {{"3", "6000"}, {"2", "2000"}, {"6", "3000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("-w ") + c.workers + " -n " + c.draws);
    const std::string out = (dir / (std::string("w") + c.workers + ".json")).string();
    const pid_t pid = start_in_own_group(dir, {"minerar", sample(), "-n", c.draws, "-w", c.workers, "-s", "7", "-o", out});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool none_left = ::kill(-pid, 0) != 0 && errno == ESRCH;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(none_left) << "a worker was still there when the call returned";
    EXPECT_TRUE(group_ends(pid));
  }
}
