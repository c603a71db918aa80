#include "quarnet/factory/indicators/shared_memo.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache_support.hpp"
#include "platform/process_pool.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::indicators {
namespace {

using testdata::at;
using testdata::walk;

using Publication = SharedMemo::Publication;
using Publishing = SharedMemo::Publishing;

// The memo files of a call of `workers` workers over `bars` bars, and each worker's view. A view
// reads the memory available as a machine with room to spare shows it, so that what a test checks
// does not hang on how much the machine has free while it runs (short of it, a memo takes no new
// slots); the tests of a machine short of memory hand in their own readings.
struct Call {
  std::vector<std::unique_ptr<platform::SharedMemoryFile>> files;
  std::vector<int> fds;
  Call(std::size_t bars, std::size_t budget, std::size_t workers, Publication how = Publication::InPlace,
       Publishing which = Publishing::Every) {
    files = SharedMemo::create_files(bars, budget, workers, how, which);
    for (const auto& f : files) fds.push_back(f->fd());
  }
  std::unique_ptr<SharedMemo> worker(std::size_t k) const {
    auto memo = SharedMemo::open(fds, k);
    if (memo) memo->test_read_memory_as(4 * SharedMemo::memory_floor());
    return memo;
  }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Request {
  const char* name;
  std::vector<double> params;
  const char* source;
  const char* output;
  const char* timeframe;
};

const Request kRequests[] = {
    {"EMA", {14}, "close", "value", ""},      {"RSI", {9}, "high", "value", ""},
    {"MACD", {}, "close", "hist", ""},        {"MACD", {}, "close", "signal", ""},
    {"EMA", {20}, "close", "value", "H4"},    {"ATR", {14}, "close", "value", ""},
    {"SUPERTREND", {10, 3}, "close", "value", ""}, {"SUPERTREND", {10, 3}, "close", "dir", ""},
};

// Two workers of one call over 3,000 bars, each with its cache sharing the memo, and a cache alone.
struct TwoWorkers {
  std::shared_ptr<data::Ohlcv> s = walk(3000, at(2024, 1, 1), 60);
  Call call{s->size(), 64u << 20, 2};
  std::unique_ptr<SharedMemo> first = call.worker(0), second = call.worker(1);
  IndicatorCache alone{s}, a{s}, b{s};
  TwoWorkers() {
    a.share(first.get());
    b.share(second.get());
  }
};

// Publishes SMA(p) of the cache's bars in `memo`, as the worker that computed it would have once
// asked for it often enough (the tests reading series in place read cheap ones).
void publish_sma(SharedMemo& memo, IndicatorCache& computed, int p) {
  const std::vector<double> params{double(p)};
  const auto t = memo.acquire(IndicatorCache::test_shared_key("SMA", params, "close", "value"));
  ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
  memo.publish(t, *computed.get("SMA", params));
}

TEST(SharedMemo, SecondWorkerGetsTheFirstWorkersSeriesBitForBit) {
  TwoWorkers w;
  ASSERT_TRUE(w.first && w.second);
  auto &alone = w.alone, &a = w.a, &b = w.b;
  const auto& first = w.first;
  for (const Request& r : kRequests) {
    SCOPED_TRACE(std::string(r.name) + " " + r.output + " " + r.timeframe);
    const auto want = alone.get(r.name, r.params, r.source, r.output, r.timeframe);
    EXPECT_TRUE(same_bits(*a.get(r.name, r.params, r.source, r.output, r.timeframe), *want));
    EXPECT_TRUE(same_bits(*b.get(r.name, r.params, r.source, r.output, r.timeframe), *want));
  }
  const auto st = first->stats();
  // Each key is computed once, by the first worker, and found by the second; MACD computes only
  // the output asked for, so each of its two is computed and published as it is asked for. Except
  // SUPERTREND's second output, which the first worker's own memo held with the first (its two
  // lines come out of one loop; it published only the output asked for), so the second computes it.
  EXPECT_EQ(st.computed, std::size(kRequests));
  EXPECT_EQ(st.hits, std::size(kRequests) - 1);
  EXPECT_EQ(st.no_room, 0u);
}

// Whether `p` lies in a mapping of a shared memo file of this process.
bool in_memo_mapping(const void* p) {
  std::FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return false;
  char line[512];
  bool found = false;
  const auto at_p = reinterpret_cast<uintptr_t>(p);
  while (!found && std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && at_p >= lo && at_p < hi)
      found = std::strstr(line, "quarnet-memo") != nullptr;
  }
  std::fclose(f);
  return found;
}

// The bytes resident in this process of the mapping that holds `p` (its "Rss" in smaps); 0 when
// there is none.
double resident_bytes_of_mapping(const void* p) {
  std::FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return 0;
  char line[512];
  bool in_it = false;
  double rss = 0;
  const auto at_p = reinterpret_cast<uintptr_t>(p);
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char dash = 0;
    if (std::sscanf(line, "%lx%c%lx", &lo, &dash, &hi) == 3 && dash == '-') {
      if (in_it) break;
      in_it = at_p >= lo && at_p < hi;
    } else if (in_it && std::strncmp(line, "Rss:", 4) == 0) {
      rss = 1024.0 * std::strtod(line + 4, nullptr);
    }
  }
  std::fclose(f);
  return rss;
}

// A view of a series another worker published reads it where the shared memo holds it, bit for bit;
// what this worker had to compute itself (SUPERTREND's direction, which the first worker's own memo
// held without publishing) comes from its own memo.
TEST(SharedMemo, ViewReadsAPublishedSeriesInPlace) {
  TwoWorkers w;
  ASSERT_TRUE(w.first && w.second);
  auto &alone = w.alone, &a = w.a, &b = w.b;
  for (const Request& r : kRequests) a.get(r.name, r.params, r.source, r.output, r.timeframe);
  for (const Request& r : kRequests) {
    SCOPED_TRACE(std::string(r.name) + " " + r.output + " " + r.timeframe);
    genome::Numbers params(r.params.begin(), r.params.end());
    const genome::Indicator node(r.name, params, r.source, 0, r.output, r.timeframe);
    const auto v = b.view(node);
    const auto want = alone.get(node);
    ASSERT_EQ(v.values.size(), want->size());
    EXPECT_EQ(std::memcmp(v.values.data(), want->data(), want->size() * sizeof(double)), 0);
    EXPECT_EQ(in_memo_mapping(v.values.data()), std::string(r.output) != "dir");
  }
  // Without a shared memo a view is the cache's own series.
  const genome::Indicator ema("EMA", {14});
  const auto own = alone.view(ema);
  EXPECT_EQ(own.values.data(), alone.get(ema)->data());
}

// A series being read in place is never evicted under its reader, however full the memo gets; once
// the view is gone its slot is reused.
TEST(SharedMemo, SeriesReadInPlaceStaysWhileItsViewLives) {
  auto s = walk(2000, at(2024, 1, 1), 60);
  const Call call(s->size(), 1, 1);  // the fewest slots
  auto memo = call.worker(0);
  ASSERT_TRUE(memo);
  IndicatorCache alone(s), writer(s);
  writer.share(memo.get());
  const genome::Indicator sma5("SMA", {5});
  writer.get(sma5);
  auto reader = std::make_unique<IndicatorCache>(s);
  reader->share(memo.get());
  auto v = reader->view(sma5);
  ASSERT_TRUE(in_memo_mapping(v.values.data()));
  const auto fill = [&](int from) {
    for (int p = from; p < from + 12; ++p) {
      IndicatorCache other(s);  // nothing in its own memo: every series goes through the shared one
      other.share(memo.get());
      other.get("SMA", {double(p)});
    }
  };
  fill(10);
  const auto want = alone.get(sma5);
  EXPECT_EQ(std::memcmp(v.values.data(), want->data(), want->size() * sizeof(double)), 0);
  const auto pinned = memo->stats();
  EXPECT_GT(pinned.evictions, 0u);
  v = {};
  fill(40);
  // The fewest slots are all taken by the twelve series of a fill: the freed one was reused.
  IndicatorCache again(s);
  again.share(memo.get());
  const auto before = memo->stats().hits;
  again.get(sma5);
  EXPECT_EQ(memo->stats().hits, before);  // SMA 5 was evicted once its view went
}

// As data files: between jobs a worker keeps the data files mapped while what it read through them is
// within its bound, and unmaps them once it is past it (the memo and its series stay as they were).
// Rows: the series read in place before letting go, the bound in series, whether the files stay
// mapped.
TEST(SharedMemo, DataFilesReadInPlaceAreLetGoPastTheBound) {
  auto s = walk(2000, at(2024, 1, 1), 60);
  struct Row {
    int read;
    int keep_series;
    bool stays_mapped;
  };
  const Row rows[] = {{3, 4, true}, {4, 4, true}, {5, 4, false}, {8, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE("read " + std::to_string(row.read) + ", bound " + std::to_string(row.keep_series));
    const Call call(s->size(), 64u << 20, 2, Publication::DataFiles);
    auto writer_memo = call.worker(0), reader_memo = call.worker(1);
    ASSERT_TRUE(writer_memo && reader_memo);
    const std::size_t slot = writer_memo->stats().slot_bytes;
    IndicatorCache computed(s);
    for (int p = 2; p < 2 + row.read; ++p) publish_sma(*writer_memo, computed, p);
    const double* first = nullptr;
    {
      IndicatorCache reader(s);
      reader.share(reader_memo.get());
      for (int p = 2; p < 2 + row.read; ++p) {
        const auto v = reader.view(genome::Indicator("SMA", {p}));
        ASSERT_TRUE(in_memo_mapping(v.values.data()));
        if (!first) first = v.values.data();
      }
    }
    // Read a second time, a series counts once.
    {
      IndicatorCache reader(s);
      reader.share(reader_memo.get());
      for (int p = 2; p < 2 + row.read; ++p) reader.view(genome::Indicator("SMA", {p}));
    }
    reader_memo->let_go_of_data_files(static_cast<std::size_t>(row.keep_series) * slot);
    if (first) EXPECT_EQ(in_memo_mapping(first), row.stays_mapped);
    // The memo still serves every series, in place again.
    IndicatorCache alone(s), again(s);
    again.share(reader_memo.get());
    for (int p = 2; p < 2 + row.read; ++p) {
      const genome::Indicator node("SMA", {p});
      const auto v = again.view(node);
      const auto want = alone.get(node);
      EXPECT_TRUE(in_memo_mapping(v.values.data()));
      EXPECT_EQ(std::memcmp(v.values.data(), want->data(), want->size() * sizeof(double)), 0);
    }
  }
}

// As data files: past the in-place limit, the series read in place least recently give their pages back before
// another is read, so no more than the limit stays resident; only when every resident series is
// being read is one copied out. Rows: the series read, the limit in series, whether every view is
// kept until the pass ends, how many of a pass's views are in place.
TEST(SharedMemo, PastTheInPlaceLimitTheLeastRecentlyReadGiveTheirPagesBack) {
  auto s = walk(20000, at(2024, 1, 1), 60);  // long series: the pages a slot shares with its neighbours count little
  struct Row {
    int read;
    int limit_series;
    bool hold_views;
    int in_place;
  };
  const Row rows[] = {{3, 4, false, 3}, {4, 4, false, 4}, {8, 4, false, 8}, {6, 4, true, 4}, {3, 0, false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE("read " + std::to_string(row.read) + ", limit " + std::to_string(row.limit_series) +
                 (row.hold_views ? ", views held" : ""));
    const Call call(s->size(), 64u << 20, 2, Publication::DataFiles);
    auto writer_memo = call.worker(0), reader_memo = call.worker(1);
    ASSERT_TRUE(writer_memo && reader_memo);
    const std::size_t slot = writer_memo->stats().slot_bytes;
    IndicatorCache alone(s);
    for (int p = 2; p < 2 + row.read; ++p) publish_sma(*writer_memo, alone, p);
    reader_memo->limit_in_place(static_cast<std::size_t>(row.limit_series) * slot);
    // Twice over: the same counts and the right values however often the pages come and go.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE("pass " + std::to_string(pass));
      IndicatorCache reader(s);
      reader.share(reader_memo.get());
      std::vector<IndicatorCache::View> held;
      const double* mapped = nullptr;
      int in_place = 0;
      for (int p = 2; p < 2 + row.read; ++p) {
        const genome::Indicator node("SMA", {p});
        auto v = reader.view(node);
        const auto want = alone.get(node);
        if (in_memo_mapping(v.values.data())) {
          ++in_place;
          mapped = v.values.data();
        }
        ASSERT_EQ(v.values.size(), want->size());
        EXPECT_EQ(std::memcmp(v.values.data(), want->data(), want->size() * sizeof(double)), 0);
        if (mapped) {
          EXPECT_LE(resident_bytes_of_mapping(mapped), double(row.limit_series + 1) * double(slot));
        }
        if (row.hold_views) held.push_back(std::move(v));
      }
      EXPECT_EQ(in_place, row.in_place);
    }
    // Within the limit, nothing is let go at the job's end.
    const double* kept = nullptr;
    if (row.in_place > 0) {
      IndicatorCache reader(s);
      reader.share(reader_memo.get());
      kept = reader.view(genome::Indicator("SMA", {2})).values.data();
    }
    reader_memo->let_go_of_data_files(static_cast<std::size_t>(row.limit_series) * slot);
    if (kept) {
      EXPECT_TRUE(in_memo_mapping(kept));
    }
  }
}

TEST(SharedMemo, FullBudgetEvictsAndValuesStayRight) {
  auto s = walk(2000, at(2024, 1, 1), 60);
  const Call call(s->size(), 1, 1);  // the fewest slots
  auto memo = call.worker(0);
  ASSERT_TRUE(memo);
  IndicatorCache alone(s);
  for (int round = 0; round < 2; ++round) {
    IndicatorCache shared(s);  // a fresh own memo: every request goes to the shared one
    shared.share(memo.get());
    for (int p = 2; p < 30; ++p) {
      SCOPED_TRACE("SMA " + std::to_string(p) + " round " + std::to_string(round));
      EXPECT_TRUE(same_bits(*shared.get("SMA", {double(p)}), *alone.get("SMA", {double(p)})));
    }
  }
  const auto st = memo->stats();
  EXPECT_GT(st.evictions, 0u);
  EXPECT_LE(st.slots_used, st.slots);
  EXPECT_EQ(st.no_room, 0u);
}

// A full memo makes room with the clock. In a call's own memo (only series worth their pages
// published), a series no worker has read since it was published goes before one that was read,
// however old; in the pool's region, which serves call after call, every new series keeps a round,
// so the hand takes the oldest first.
TEST(SharedMemo, AFullCallsOwnMemoMakesRoomAmongSeriesNoWorkerHasRead) {
  constexpr std::size_t kBars = 1000;
  struct Row {
    const char* what;
    Publication how;
    Publishing which;
    const char* evicted;  // the series the next key takes the place of
  };
  const Row rows[] = {
      {"a call's own region", Publication::InPlace, Publishing::WorthTheirPages, "k1"},
      {"a call's data files", Publication::DataFiles, Publishing::WorthTheirPages, "k1"},
      {"the pool's region", Publication::InPlace, Publishing::Every, "k0"},
  };
  const std::vector<double> values(kBars, 2.5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Call call(kBars, 1, 1, row.how, row.which);  // the fewest slots
    auto memo = call.worker(0);
    ASSERT_TRUE(memo);
    const std::size_t slots = memo->stats().slots;
    ASSERT_GE(slots, 3u);
    for (std::size_t k = 0; k < slots; ++k) {
      const auto t = memo->acquire("k" + std::to_string(k));
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      memo->publish(t, values);
    }
    // The oldest series is read again; the others are not.
    const auto read = memo->acquire("k0");
    ASSERT_EQ(read.outcome, SharedMemo::Outcome::Hit);
    memo->release(read);
    const auto next = memo->acquire("new");
    ASSERT_EQ(next.outcome, SharedMemo::Outcome::Claimed);
    memo->publish(next, values);
    EXPECT_EQ(memo->stats().evictions, 1u);
    // Looked for first where it should still be (a look for a key gone takes a place for it).
    const std::string kept = std::string(row.evicted) == "k0" ? "k1" : "k0";
    for (const std::string& key : {kept, std::string("new"), std::string(row.evicted)}) {
      SCOPED_TRACE(key);
      const auto t = memo->acquire(key);
      EXPECT_EQ(t.outcome == SharedMemo::Outcome::Hit, key != row.evicted);
      if (t.outcome == SharedMemo::Outcome::Hit) memo->release(t);
      else memo->abandon(t);
    }
  }
}

// In a call's own region a read earns a series rounds of the clock: one for a series about as cheap
// to compute as its pages, up to four for a costly one, and a series read twice has two reads'
// worth. So a full region lets go first of the series read least and of those cheapest to compute
// again, and keeps a costly one read once longest. Data files keep one round a read (the test
// above).
TEST(SharedMemo, ACallsOwnRegionKeepsLongestTheSeriesReadMostAndCostliestToComputeAgain) {
  constexpr std::size_t kBars = 1000;
  const std::vector<double> values(kBars, 2.5);
  // The four series of a full memo in the order the clock's hand meets them, and what each cost and
  // how often it was read since: "costly", far more than its pages (1 s), read once; "twice", cost
  // unknown, read twice; "cheap" read once; "unread".
  struct Series {
    const char* key;
    int64_t cpu_ns;
    int reads;
  };
  const Series full[] = {{"costly", 1'000'000'000, 1}, {"twice", 0, 2}, {"cheap", 0, 1}, {"unread", 0, 0}};
  struct Row {
    int new_keys;  // published one after another (each unread), after the reads
    std::vector<std::string> kept;
  };
  const Row rows[] = {
      {1, {"costly", "cheap", "twice"}},
      {2, {"costly", "twice"}},
      {5, {"costly"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.new_keys) + " new keys");
    const Call call(kBars, 1, 1, Publication::InPlace, Publishing::WorthTheirPages);  // the fewest slots
    auto memo = call.worker(0);
    ASSERT_TRUE(memo);
    ASSERT_EQ(memo->stats().slots, std::size(full));
    for (const Series& series : full) {
      const auto t = memo->acquire(series.key);
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      memo->publish(t, values, series.cpu_ns);
    }
    for (const Series& series : full) {
      for (int r = 0; r < series.reads; ++r) {
        const auto t = memo->acquire(series.key);
        ASSERT_EQ(t.outcome, SharedMemo::Outcome::Hit);
        memo->release(t);
      }
    }
    for (int k = 0; k < row.new_keys; ++k) {
      const auto t = memo->acquire("new" + std::to_string(k));
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      memo->publish(t, values);
    }
    EXPECT_EQ(memo->stats().evictions, static_cast<uint64_t>(row.new_keys));
    // The kept series looked for first: a look for a key gone takes a place for it.
    std::vector<std::string> order = row.kept;
    for (const Series& series : full)
      if (std::find(row.kept.begin(), row.kept.end(), series.key) == row.kept.end())
        order.push_back(series.key);
    for (const std::string& key : order) {
      SCOPED_TRACE(key);
      const bool want = std::find(row.kept.begin(), row.kept.end(), key) != row.kept.end();
      const auto t = memo->acquire(key);
      EXPECT_EQ(t.outcome == SharedMemo::Outcome::Hit, want);
      if (t.outcome == SharedMemo::Outcome::Hit)
        memo->release(t);
      else
        memo->abandon(t);
    }
  }
}

// Read again and again, every costly series of a full memo holds the most rounds the clock gives;
// a new key still finds room at once, the series a reader holds pinned stays whatever it had left,
// and what is read is what was published.
TEST(SharedMemo, AFullOwnMemoOfSeriesReadOftenStillMakesRoomAroundAPinnedOne) {
  constexpr std::size_t kBars = 1000;
  for (const Publication how : {Publication::InPlace, Publication::DataFiles}) {
    SCOPED_TRACE(how == Publication::InPlace ? "region" : "data files");
    const Call call(kBars, 1, 1, how, Publishing::WorthTheirPages);  // the fewest slots
    auto memo = call.worker(0);
    ASSERT_TRUE(memo);
    const std::size_t slots = memo->stats().slots;
    const auto values = [](std::size_t k) { return std::vector<double>(kBars, 0.5 + double(k)); };
    for (std::size_t k = 0; k < slots; ++k) {
      const auto t = memo->acquire("k" + std::to_string(k));
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      memo->publish(t, values(k), 1'000'000'000);
    }
    for (int r = 0; r < 20; ++r) {
      for (std::size_t k = 0; k < slots; ++k) {
        const auto t = memo->acquire("k" + std::to_string(k));
        ASSERT_EQ(t.outcome, SharedMemo::Outcome::Hit);
        memo->release(t);
      }
    }
    const auto pinned = memo->acquire("k0");
    ASSERT_EQ(pinned.outcome, SharedMemo::Outcome::Hit);
    for (std::size_t k = 0; k < 2 * slots; ++k) {
      SCOPED_TRACE(k);
      const auto t = memo->acquire("new" + std::to_string(k));
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      memo->publish(t, values(100 + k));
    }
    EXPECT_EQ(memo->stats().evictions, 2 * slots);
    std::vector<double> out(kBars);
    memo->copy_out(pinned, out);
    EXPECT_TRUE(same_bits(out, values(0)));
    memo->release(pinned);
    const auto last = memo->acquire("new" + std::to_string(2 * slots - 1));
    ASSERT_EQ(last.outcome, SharedMemo::Outcome::Hit);
    memo->copy_out(last, out);
    EXPECT_TRUE(same_bits(out, values(100 + 2 * slots - 1)));
    memo->release(last);
  }
}

// A worker process of its own running `body`, which tells this process one byte with `say` (and then
// goes on, or ends itself); answers its pid and the byte, 0 when it ended before saying one.
template <class Body>
std::pair<pid_t, char> fork_worker(Body&& body) {
  int ready[2];
  if (::pipe(ready) != 0) return {-1, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    body([&](char byte) { (void)!::write(ready[1], &byte, 1); });
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  if (pid < 0 || ::read(ready[0], &byte, 1) != 1) byte = 0;
  ::close(ready[0]);
  return {pid, byte};
}

// A key another process claimed: a live owner is waited for (its series is used, nothing is
// computed here); an owner that died mid-computation, reaped or not yet, is taken over.
TEST(SharedMemo, KeyOfAnotherProcessIsWaitedForOrTakenOverWhenItDied) {
  struct Case {
    const char* what;
    bool publishes;  // the owner lives on and publishes after a pause
    bool reap;       // the dead owner is reaped before the request (else it is a zombie)
  };
  const Case cases[] = {{"live owner publishes", true, false},
                        {"owner killed, reaped", false, true},
                        {"owner killed, not reaped", false, false}};
  auto s = walk(1500, at(2024, 1, 1), 60);
  const std::vector<double> params{21};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Call call(s->size(), 16u << 20, 2);
    const auto [child, byte] = fork_worker([&](auto say) {
      auto memo = call.worker(1);
      const auto t = memo->acquire(IndicatorCache::test_shared_key("EMA", params, "close", "value"));
      say(t.outcome == SharedMemo::Outcome::Claimed ? 'c' : 'x');
      if (!c.publishes) ::raise(SIGKILL);
      quarnet::testing::ate_que([&] { return memo->stats().waits > 0; });  // this process waits for it
      IndicatorCache own(s);
      memo->publish(t, *own.get("EMA", params));
    });
    ASSERT_GE(child, 0);
    ASSERT_EQ(byte, 'c');
    if (c.reap) ::waitpid(child, nullptr, 0);
    else if (!c.publishes) ASSERT_TRUE(quarnet::testing::terminado(child));  // dead but unreaped
    auto memo = call.worker(0);
    IndicatorCache alone(s), cache(s);
    cache.share(memo.get());
    EXPECT_TRUE(same_bits(*cache.get("EMA", params), *alone.get("EMA", params)));
    const auto st = memo->stats();
    EXPECT_EQ(st.taken_over, c.publishes ? 0u : 1u);
    EXPECT_EQ(st.waits, c.publishes ? 1u : 0u);
    EXPECT_EQ(st.hits, c.publishes ? 1u : 0u);
    if (!c.reap) ::waitpid(child, nullptr, 0);
  }
}

// In a call's own memo a series no worker has read is the first to make room, even one another
// worker is waiting for: its publisher, its segment full, may let it go before the waiter looks
// again. The waiter then gets it all the same (read, or computed itself), bit for bit, and nothing
// is taken over from a publisher that lives.
TEST(SharedMemo, ASeriesWaitedForIsRightWhenItsPublisherMakesRoomAtOnce) {
  auto s = walk(1000, at(2024, 1, 1), 60);
  const std::vector<double> params{21};
  const std::string key = IndicatorCache::test_shared_key("EMA", params, "close", "value");
  const Call call(s->size(), 1, 2, Publication::InPlace, Publishing::WorthTheirPages);  // four slots a worker
  const auto [child, byte] = fork_worker([&](auto say) {
    auto memo = call.worker(1);
    const std::vector<double> filler(s->size(), 1.0);
    bool right = memo != nullptr;
    // Three series, each read since: the one waited for is the only unread one when room is made.
    for (int k = 0; right && k < 3; ++k) {
      const std::string other = "k" + std::to_string(k);
      const auto t = memo->acquire(other);
      right = t.outcome == SharedMemo::Outcome::Claimed;
      if (right) memo->publish(t, filler);
      const auto again = memo->acquire(other);
      right = right && again.outcome == SharedMemo::Outcome::Hit;
      if (again.outcome == SharedMemo::Outcome::Hit) memo->release(again);
    }
    const auto t = right ? memo->acquire(key) : SharedMemo::Ticket{};
    right = right && t.outcome == SharedMemo::Outcome::Claimed;
    say(right ? 'c' : 'x');
    if (!right) ::_exit(1);
    if (!quarnet::testing::ate_que([&] { return memo->stats().waits > 0; })) ::_exit(4);  // it waits
    IndicatorCache own(s);
    memo->publish(t, *own.get("EMA", params));
    const auto next = memo->acquire("next");  // the segment is full: room is made
    if (next.outcome != SharedMemo::Outcome::Claimed) ::_exit(2);
    memo->publish(next, filler);
    ::_exit(memo->stats().evictions == 1 ? 0 : 3);
  });
  ASSERT_GE(child, 0);
  ASSERT_EQ(byte, 'c');
  auto memo = call.worker(0);
  ASSERT_TRUE(memo);
  IndicatorCache alone(s), cache(s);
  cache.share(memo.get());
  EXPECT_TRUE(same_bits(*cache.get("EMA", params), *alone.get("EMA", params)));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(memo->stats().taken_over, 0u);
}

// A key a worker found before is found again where it lies while its slot holds it; once its owner
// has taken the slot for another key, the worker no longer finds it there (it sees the memo as it
// is), and while the worker reads it the slot is not taken.
TEST(SharedMemo, AKeyFoundBeforeIsFoundAgainOnlyWhileItsSlotHoldsIt) {
  constexpr std::size_t kBars = 700;
  const Call call(kBars, 1, 2);  // the fewest slots: four a worker
  auto owner = call.worker(0), reader = call.worker(1);
  ASSERT_TRUE(owner && reader);
  const auto values = [](double v) { return std::vector<double>(kBars, v); };
  const auto read = [&](const SharedMemo::Ticket& t) {
    std::vector<double> out(kBars);
    reader->copy_out(t, out);
    return out;
  };
  // The owner publishes "k<i>" holding i; answers the slot it took.
  int next = 0;
  const auto publish_next = [&]() -> uint32_t {
    const std::string key = "k" + std::to_string(next);
    const auto t = owner->acquire(key);
    EXPECT_EQ(t.outcome, SharedMemo::Outcome::Claimed) << key;
    owner->publish(t, values(next));
    ++next;
    return t.slot;
  };
  const uint32_t first_slot = publish_next();
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("read " + std::to_string(pass));
    const auto t = reader->acquire("k0");
    ASSERT_EQ(t.outcome, SharedMemo::Outcome::Hit);
    EXPECT_EQ(t.slot, first_slot);
    EXPECT_TRUE(same_bits(read(t), values(0)));
    reader->release(t);
  }
  EXPECT_EQ(reader->stats().hits, 3u);

  {
    SCOPED_TRACE("pinned");
    const auto held = reader->acquire("k0");
    ASSERT_EQ(held.outcome, SharedMemo::Outcome::Hit);
    for (int k = 0; k < 12; ++k) EXPECT_NE(publish_next(), first_slot);
    EXPECT_TRUE(same_bits(read(held), values(0)));
    reader->release(held);
  }
  {
    SCOPED_TRACE("taken for another key");
    uint32_t slot = 0;
    for (int k = 0; k < 12 && (slot = publish_next()) != first_slot; ++k) {
    }
    ASSERT_EQ(slot, first_slot);
    const int now_there = next - 1;
    const auto t = reader->acquire("k0");
    EXPECT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
    if (t.outcome == SharedMemo::Outcome::Claimed) reader->abandon(t);
    if (t.outcome == SharedMemo::Outcome::Hit) reader->release(t);
    const auto there = reader->acquire("k" + std::to_string(now_there));
    ASSERT_EQ(there.outcome, SharedMemo::Outcome::Hit);
    EXPECT_EQ(there.slot, first_slot);
    EXPECT_TRUE(same_bits(read(there), values(now_there)));
    reader->release(there);
  }
}

// This process's mappings of memo files (lines of /proc/self/maps).
int memo_mappings() {
  std::FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return -1;
  char line[512];
  int n = 0;
  while (std::fgets(line, sizeof line, f)) n += std::strstr(line, "quarnet-memo") != nullptr ? 1 : 0;
  std::fclose(f);
  return n;
}

// The bytes of memory a memo file holds now.
std::size_t file_bytes_held(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_blocks) * 512 : 0;
}

// The memo is one region: each worker maps it once when it opens it, reads every series where the
// writer put it and maps nothing more however many it reads; the region holds memory only for what
// has been written, not its whole budget.
TEST(SharedMemo, EveryWorkerMapsTheOneRegionOnce) {
  auto s = walk(3000, at(2024, 1, 1), 60);
  const Call call(s->size(), 64u << 20, 2);
  ASSERT_EQ(call.files.size(), 1u);
  auto writer_memo = call.worker(0), reader_memo = call.worker(1);
  ASSERT_TRUE(writer_memo && reader_memo);
  EXPECT_EQ(reader_memo->publication(), Publication::InPlace);
  const int mapped = memo_mappings();
  IndicatorCache writer(s), alone(s);
  writer.share(writer_memo.get());
  for (int p = 2; p < 30; ++p) writer.get("SMA", {double(p)});
  {
    IndicatorCache reader(s);
    reader.share(reader_memo.get());
    for (int p = 2; p < 30; ++p) {
      SCOPED_TRACE("SMA " + std::to_string(p));
      const genome::Indicator node("SMA", {p});
      const auto v = reader.view(node);
      const auto want = alone.get(node);
      ASSERT_EQ(v.values.size(), want->size());
      EXPECT_EQ(std::memcmp(v.values.data(), want->data(), want->size() * sizeof(double)), 0);
      EXPECT_TRUE(in_memo_mapping(v.values.data()));
    }
  }
  reader_memo->let_go_of_data_files(0);
  EXPECT_EQ(memo_mappings(), mapped);
  const std::size_t slot = writer_memo->stats().slot_bytes;
  EXPECT_LT(file_bytes_held(call.fds[0]), 40 * slot + (4u << 20));
}

// Worker 1 of `call`, in a child process, claims `key` and dies copying a series of `bars` values
// in: their second half lies on pages that cannot be read, so the copy ends with the process.
// Fails when the child cannot be forked or waited for, or exits with a code other than 0 or 1 (3:
// the key was not claimed, 5: no pages for the values, 4: the copy ended without a fault).
::testing::AssertionResult killed_while_publishing(const Call& call, const std::string& key,
                                                   std::size_t bars) {
  const pid_t child = ::fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    auto memo = call.worker(1);
    const auto t = memo->acquire(key);
    if (t.outcome != SharedMemo::Outcome::Claimed) ::_exit(3);
    const std::size_t bytes = bars * sizeof(double);
    void* raw = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) ::_exit(5);
    auto* values = static_cast<double*>(raw);
    std::fill(values, values + bars / 2, 1.0);
    ::mprotect(static_cast<char*>(raw) + bytes / 2, bytes / 2, PROT_NONE);
    try {
      memo->publish(t, std::span<const double>(values, bars));
    } catch (...) {
    }
    ::_exit(4);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)
    return ::testing::AssertionFailure() << "exit " << WEXITSTATUS(status);
  return ::testing::AssertionSuccess();
}

// A slot is published only once its series is whole: a writer killed halfway through copying it in
// leaves the key unpublished, and the next worker to ask takes it over and publishes it whole.
TEST(SharedMemo, AWriterKilledWhileCopyingLeavesItsKeyUnpublished) {
  constexpr std::size_t kBars = 4096;  // eight pages
  auto s = walk(kBars, at(2024, 1, 1), 60);
  const Call call(kBars, 16u << 20, 2);
  const std::vector<double> params{21};
  const std::string key = IndicatorCache::test_shared_key("EMA", params, "close", "value");
  ASSERT_TRUE(killed_while_publishing(call, key, kBars));
  auto memo = call.worker(0);
  IndicatorCache alone(s), cache(s);
  cache.share(memo.get());
  EXPECT_TRUE(same_bits(*cache.get("EMA", params), *alone.get("EMA", params)));
  auto st = memo->stats();
  EXPECT_EQ(st.hits, 0u);
  EXPECT_EQ(st.taken_over, 1u);
  // Now published whole.
  auto again_memo = call.worker(1);
  IndicatorCache again(s);
  again.share(again_memo.get());
  EXPECT_TRUE(same_bits(*again.get("EMA", params), *alone.get("EMA", params)));
  EXPECT_EQ(again_memo->stats().hits, 1u);
}

// Bytes of the region's file the system holds pages for.
std::size_t allocated_bytes(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_blocks) * 512 : 0;
}

// A region started over between two calls, its workers' views kept: the second call finds none of
// the first call's series (not even through the slots a worker remembers, nor a key whose computer
// died), writes its own into the pages the first one left, and reads them back bit for bit; started
// over with the pages given back, the same with fresh pages.
TEST(SharedMemo, AStartedOverRegionHoldsNothingOfTheLastCall) {
  constexpr std::size_t kBars = 2048;  // four pages a slot
  for (const bool give_pages_back : {false, true}) {
    SCOPED_TRACE(give_pages_back ? "pages given back" : "pages kept");
    const Call call(kBars, 16u << 20, 2);
    auto caller = call.worker(0), a = call.worker(0), b = call.worker(1);
    ASSERT_TRUE(caller && a && b);
    const auto values = [](double v) { return std::vector<double>(kBars, v); };
    const auto read = [&](SharedMemo& m, const SharedMemo::Ticket& t) {
      std::vector<double> out(kBars);
      m.copy_out(t, out);
      return out;
    };
    // First call: "k0".."k7" published by a, each read (and so remembered) by b; "dying" claimed by a
    // process that ends before it publishes.
    for (int k = 0; k < 8; ++k) {
      const auto t = a->acquire("k" + std::to_string(k));
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      a->publish(t, values(k));
      const auto r = b->acquire("k" + std::to_string(k));
      ASSERT_EQ(r.outcome, SharedMemo::Outcome::Hit);
      b->release(r);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto memo = call.worker(1);
      ::_exit(memo && memo->acquire("dying").outcome == SharedMemo::Outcome::Claimed ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::size_t held = allocated_bytes(call.fds[0]);

    caller->start_over(give_pages_back);
    if (give_pages_back) EXPECT_LT(allocated_bytes(call.fds[0]) + 8 * kBars * sizeof(double), held + 1);
    else EXPECT_EQ(allocated_bytes(call.fds[0]), held);
    ASSERT_TRUE(a->use_segment(0) && b->use_segment(1));
    // Second call: every key is new, published again (in the same slots' pages) with other values.
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(k);
      const std::string key = "k" + std::to_string(k);
      const auto r = b->acquire(key);
      ASSERT_EQ(r.outcome, SharedMemo::Outcome::Claimed);
      b->abandon(r);
      const auto t = a->acquire(key);
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
      a->publish(t, values(100 + k));
      const auto again = b->acquire(key);
      ASSERT_EQ(again.outcome, SharedMemo::Outcome::Hit);
      EXPECT_TRUE(same_bits(read(*b, again), values(100 + k)));
      b->release(again);
    }
    const auto d = b->acquire("dying");
    EXPECT_EQ(d.outcome, SharedMemo::Outcome::Claimed);
    EXPECT_EQ(b->stats().taken_over, 0u);
    if (!give_pages_back) EXPECT_EQ(allocated_bytes(call.fds[0]), held);
  }
}

// In place, a worker writes into the segment it wrote into before, whatever segment its job names,
// while no other process has taken that segment in this round; once another has, into the one its
// job names, or another free one.
TEST(SharedMemo, AWorkerKeepsItsSegmentFromRoundToRoundWhileNoOtherTakesIt) {
  constexpr std::size_t kBars = 512;
  const Call call(kBars, 1, 3);  // four slots a segment
  auto caller = call.worker(0), memo = call.worker(0);
  ASSERT_TRUE(caller && memo);
  const auto segment_of = [&](const std::string& key) {
    const auto t = memo->acquire(key);
    EXPECT_EQ(t.outcome, SharedMemo::Outcome::Claimed) << key;
    memo->abandon(t);
    return t.slot / 4;
  };
  ASSERT_TRUE(memo->use_segment(2));
  EXPECT_EQ(segment_of("a"), 2u);
  ASSERT_TRUE(memo->use_segment(0));  // the same round: it stays where it settled
  EXPECT_EQ(segment_of("b"), 2u);
  caller->start_over(false);
  ASSERT_TRUE(memo->use_segment(1));  // a new round: its own segment again
  EXPECT_EQ(segment_of("c"), 2u);
  caller->start_over(false);
  // Another process takes segment 2 first in this round.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto other = call.worker(2);
    ::_exit(other && other->use_segment(2) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(memo->use_segment(1));
  EXPECT_EQ(segment_of("d"), 1u);
}

// A worker killed while copying a series into a started-over region, onto pages the last call left
// there: its key stays unpublished, the next asker takes it over and the values it reads are its own.
TEST(SharedMemo, AWriterKilledInAStartedOverRegionLeavesItsKeyUnpublished) {
  constexpr std::size_t kBars = 4096;
  const Call call(kBars, 16u << 20, 2);
  auto caller = call.worker(0), reader = call.worker(0);
  ASSERT_TRUE(caller && reader);
  const std::vector<double> old_values(kBars, 7.0), new_values(kBars, 3.0);
  const auto first = reader->acquire("key");
  ASSERT_EQ(first.outcome, SharedMemo::Outcome::Claimed);
  reader->publish(first, old_values);
  caller->start_over(false);
  ASSERT_TRUE(reader->use_segment(0));
  ASSERT_TRUE(killed_while_publishing(call, "key", kBars));
  const auto t = reader->acquire("key");
  ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
  EXPECT_EQ(reader->stats().taken_over, 1u);
  reader->publish(t, new_values);
  const auto hit = reader->acquire("key");
  ASSERT_EQ(hit.outcome, SharedMemo::Outcome::Hit);
  std::vector<double> out(kBars);
  reader->copy_out(hit, out);
  EXPECT_TRUE(same_bits(out, new_values));
  reader->release(hit);
}

// A key given back twice (as when a failed publication gives it back and its caller does too) frees
// its slot once: two keys claimed after it never share a slot.
TEST(SharedMemo, AKeyGivenBackTwiceFreesItsSlotOnce) {
  for (const Publication how : {Publication::InPlace, Publication::DataFiles}) {
    SCOPED_TRACE(how == Publication::InPlace ? "in place" : "data files");
    const Call call(500, 16u << 20, 1, how);
    auto memo = call.worker(0);
    ASSERT_TRUE(memo);
    const auto t = memo->acquire("given back");
    ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
    memo->abandon(t);
    memo->abandon(t);
    const auto a = memo->acquire("a"), b = memo->acquire("b");
    ASSERT_EQ(a.outcome, SharedMemo::Outcome::Claimed);
    ASSERT_EQ(b.outcome, SharedMemo::Outcome::Claimed);
    EXPECT_NE(a.slot, b.slot);
  }
}

// As data files, and in a region of a call's own (where its pages cost about half as much), a series
// costs the system its pages: one cheaper to compute than they cost is given back for the next
// asker to compute again, until the time its askers (either worker) have spent on it reaches that
// cost; then it is published and read from then on. As data files, a bar of a series longer than a
// core's cache holds costs more: 40 ns from 4 MiB on, 25 up to 1 MiB, in proportion between. In the
// pool's region, whose pages serve call after call, every series is published at once, however long.
// Rows: the processor time of each claim, the claim that publishes, the series' bars.
TEST(SharedMemo, ACheapSeriesIsPublishedOnceItsAskersHaveSpentWhatItsPagesCost) {
  constexpr std::size_t kBars = 1000;
  constexpr int64_t kCost = 25 * int64_t{kBars};  // what the pages of a 1,000-bar series cost
  // In a call's own region, where a series is written once in place and read where it lies.
  constexpr int64_t kCostInPlace = 12 * int64_t{kBars};
  constexpr std::size_t kLong = std::size_t{4} << 17;     // 4 MiB of values
  constexpr std::size_t kBetween = std::size_t{5} << 16;  // 2.5 MiB: 32 ns a bar
  constexpr std::size_t kShort = std::size_t{1} << 17;    // 1 MiB: 25 ns a bar
  constexpr auto ns = [](int64_t per_bar, std::size_t bars) { return per_bar * static_cast<int64_t>(bars); };
  struct Row {
    const char* what;
    Publication how;
    Publishing which;
    int64_t cpu_ns;
    int published_at;
    std::size_t bars = kBars;
  };
  const Row rows[] = {
      {"dear", Publication::DataFiles, Publishing::WorthTheirPages, kCost, 1},
      {"dearer", Publication::DataFiles, Publishing::WorthTheirPages, 3 * kCost, 1},
      {"half the cost", Publication::DataFiles, Publishing::WorthTheirPages, kCost / 2, 2},
      {"a fifth", Publication::DataFiles, Publishing::WorthTheirPages, kCost / 5, 5},
      {"next to nothing", Publication::DataFiles, Publishing::WorthTheirPages, 1, 64},
      {"a call's own region, half the cost", Publication::InPlace, Publishing::WorthTheirPages,
       kCostInPlace / 2, 2},
      {"a call's own region, a fifth", Publication::InPlace, Publishing::WorthTheirPages,
       kCostInPlace / 5, 5},
      {"a call's own region, dear", Publication::InPlace, Publishing::WorthTheirPages, kCostInPlace, 1},
      {"a call's own region, half what a data file's pages cost", Publication::InPlace,
       Publishing::WorthTheirPages, kCost / 2, 1},
      {"the pool's region", Publication::InPlace, Publishing::Every, 1, 1},
      {"as data files, a long series at what a short one's pages cost", Publication::DataFiles,
       Publishing::WorthTheirPages, ns(25, kLong), 2, kLong},
      {"as data files, a long series at its own pages' cost", Publication::DataFiles,
       Publishing::WorthTheirPages, ns(40, kLong), 1, kLong},
      {"as data files, between, just short of its pages' cost", Publication::DataFiles,
       Publishing::WorthTheirPages, ns(31, kBetween), 2, kBetween},
      {"as data files, between, at its pages' cost", Publication::DataFiles, Publishing::WorthTheirPages,
       ns(32, kBetween), 1, kBetween},
      {"as data files, 1 MiB, at what a short one's pages cost", Publication::DataFiles,
       Publishing::WorthTheirPages, ns(25, kShort), 1, kShort},
      {"a call's own region, a long series", Publication::InPlace, Publishing::WorthTheirPages,
       ns(12, kLong), 1, kLong},
      {"the pool's region, a long series", Publication::InPlace, Publishing::Every, 1, 1, kLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<double> values(row.bars, 1.5);
    const Call call(row.bars, 16u << 20, 2, row.how, row.which);
    std::unique_ptr<SharedMemo> workers[] = {call.worker(0), call.worker(1)};
    ASSERT_TRUE(workers[0] && workers[1]);
    int claims = 0;
    for (bool published = false; !published && claims < 100;) {
      SharedMemo& memo = *workers[claims % 2];  // the workers take turns
      const auto other = memo.acquire("other");  // another key, claimed as often, counts apart
      ASSERT_EQ(other.outcome, SharedMemo::Outcome::Claimed);
      const auto t = memo.acquire("key");
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed) << "claim " << claims + 1;
      ++claims;
      published = memo.worth_publishing(t, row.cpu_ns);
      if (published) memo.publish(t, values);
      else memo.abandon(t);
      if (claims == 1 && row.published_at > 1) {
        EXPECT_FALSE(memo.worth_publishing(other, row.cpu_ns / 2));
      }
      memo.abandon(other);
    }
    EXPECT_EQ(claims, row.published_at);
    // Published: both workers read it.
    for (auto& memo : workers) {
      const auto hit = memo->acquire("key");
      ASSERT_EQ(hit.outcome, SharedMemo::Outcome::Hit);
      std::vector<double> out(row.bars);
      memo->copy_out(hit, out);
      memo->release(hit);
      EXPECT_TRUE(same_bits(out, values));
    }
  }
}

// A worker's cache times what it computes: a short average over long bars costs far less than its
// pages, so it is given back and the other worker computes it as well; same values either way.
TEST(SharedMemo, ACheapSeriesAWorkerComputesIsLeftForTheOtherToComputeAgain) {
  auto s = walk(100000, at(2020, 1, 1), 60);
  const Call call(s->size(), 64u << 20, 2, Publication::DataFiles);
  auto first = call.worker(0), second = call.worker(1);
  ASSERT_TRUE(first && second);
  IndicatorCache alone(s), a(s), b(s);
  a.share(first.get());
  b.share(second.get());
  const auto from_a = a.get("SMA", {3});
  const auto from_b = b.get("SMA", {3});
  EXPECT_EQ(first->stats().computed, 2u);
  EXPECT_EQ(first->stats().hits, 0u);
  const auto want = alone.get("SMA", {3});
  EXPECT_TRUE(same_bits(*from_a, *want));
  EXPECT_TRUE(same_bits(*from_b, *want));
}

// Short of memory the memo takes no slot it has not used yet and makes room among its own series;
// very short, it gives the pages of the series it evicts back to the system and answers no room, so
// that it shrinks before the workers run out; with memory again it takes those slots first.
TEST(SharedMemo, ShortOfMemoryTheMemoStopsGrowingThenShrinks) {
  constexpr std::size_t kBars = 4096;
  const Call call(kBars, 8 * kBars * sizeof(double), 1);  // eight slots: four of them left unused
  auto memo = call.worker(0);
  ASSERT_TRUE(memo);
  ASSERT_EQ(memo->stats().slots, 8u);
  const std::size_t floor = SharedMemo::memory_floor();
  const std::size_t slot = memo->stats().slot_bytes;
  int next = 0;
  // Asks for `n` new keys, publishing those claimed; answers how many found no room.
  const auto ask = [&](int n) {
    int no_room = 0;
    for (int k = 0; k < n; ++k, ++next) {
      const auto t = memo->acquire("k" + std::to_string(next));
      if (t.outcome == SharedMemo::Outcome::NoRoom) ++no_room;
      else if (t.outcome == SharedMemo::Outcome::Claimed) memo->publish(t, std::vector<double>(kBars, double(next)));
      else ADD_FAILURE() << "k" << next << " found";
    }
    return no_room;
  };
  struct Step {
    const char* what;
    std::size_t available;
    int keys, no_room;
    uint64_t slots_used, evictions;
    long held_change;  // slots' worth of memory the file holds more (or less) after the step
  };
  const Step steps[] = {
      {"plenty", 4 * floor, 4, 0, 4, 0, 4},
      {"short", floor * 3 / 4, 6, 0, 4, 6, 0},
      {"very short", floor / 4, 3, 3, 4, 9, -3},
      {"plenty again", 4 * floor, 3, 0, 4, 9, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    memo->test_read_memory_as(step.available);
    const long before = static_cast<long>(file_bytes_held(call.fds[0]));
    EXPECT_EQ(ask(step.keys), step.no_room);
    const auto st = memo->stats();
    EXPECT_EQ(st.slots_used, step.slots_used);
    EXPECT_EQ(st.evictions, step.evictions);
    const long change = static_cast<long>(file_bytes_held(call.fds[0])) - before;
    // The table's pages come with the first keys: within a page of the slots' memory.
    EXPECT_NEAR(double(change), double(step.held_change) * double(slot), step.held_change > 0 ? 3 * 4096.0 : 0.0);
  }
}

// Very short of memory, a call's own region shrinks even when every series it holds has earned the
// most rounds of the clock by being read again and again: each new key finds no room and an evicted
// series' pages go back to the system; the series left read as they were published.
TEST(SharedMemo, AnOwnRegionOfSeriesReadOftenStillShrinksWhenMemoryIsVeryShort) {
  constexpr std::size_t kBars = 4096;
  const Call call(kBars, 8 * kBars * sizeof(double), 1, Publication::InPlace, Publishing::WorthTheirPages);
  auto memo = call.worker(0);
  ASSERT_TRUE(memo);
  const std::size_t floor = SharedMemo::memory_floor();
  const std::size_t slot = memo->stats().slot_bytes;
  const auto values = [](int k) { return std::vector<double>(kBars, 0.25 + double(k)); };
  memo->test_read_memory_as(4 * floor);
  for (int k = 0; k < 4; ++k) {
    const auto t = memo->acquire("k" + std::to_string(k));
    ASSERT_EQ(t.outcome, SharedMemo::Outcome::Claimed);
    memo->publish(t, values(k), 1'000'000'000);
  }
  for (int r = 0; r < 20; ++r) {
    for (int k = 0; k < 4; ++k) {
      const auto t = memo->acquire("k" + std::to_string(k));
      ASSERT_EQ(t.outcome, SharedMemo::Outcome::Hit);
      memo->release(t);
    }
  }
  memo->test_read_memory_as(floor / 4);
  const long before = static_cast<long>(file_bytes_held(call.fds[0]));
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(memo->acquire("new" + std::to_string(k)).outcome, SharedMemo::Outcome::NoRoom);
  }
  EXPECT_EQ(memo->stats().evictions, 3u);
  EXPECT_EQ(static_cast<long>(file_bytes_held(call.fds[0])) - before, -3 * static_cast<long>(slot));
  // Looked for with memory again, so that a look for a key gone takes an empty place, not the last.
  memo->test_read_memory_as(4 * floor);
  int left = 0;
  for (int k = 0; k < 4; ++k) {
    const auto t = memo->acquire("k" + std::to_string(k));
    if (t.outcome != SharedMemo::Outcome::Hit) {
      memo->abandon(t);
      continue;
    }
    ++left;
    std::vector<double> out(kBars);
    memo->copy_out(t, out);
    EXPECT_TRUE(same_bits(out, values(k)));
    memo->release(t);
  }
  EXPECT_EQ(left, 1);
}

TEST(SharedMemo, NoMappingLeavesTheCacheComputingAlone) {
  auto s = walk(800, at(2024, 1, 1), 60);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const Call other(500, 16u << 20, 1);  // a memo for series of another length
  const auto short_file = platform::SharedMemoryFile(std::string(16, 'x'));
  struct Case {
    const char* what;
    std::vector<int> fds;
    std::size_t own;
  };
  const Call good(s->size(), 16u << 20, 2, Publication::DataFiles);
  const Call region(s->size(), 16u << 20, 2);
  ASSERT_EQ(region.fds.size(), 1u);
  const Case cases[] = {{"no files", {}, 0},
                        {"a pipe", {p[0], p[0], p[0]}, 0},
                        {"a file too short", {short_file.fd(), short_file.fd()}, 0},
                        {"a segment out of range", good.fds, 2},
                        {"segments missing", {good.fds[0]}, 0},
                        {"a region's segment out of range", region.fds, 2},
                        {"a region with data files", {region.fds[0], good.fds[1], good.fds[2]}, 0},
                        {"a table without its region", {good.fds[1]}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SharedMemo::open(c.fds, c.own), nullptr);
  }
  // A memo of another series length is not used; the values are the same either way.
  auto mismatched = other.worker(0);
  ASSERT_TRUE(mismatched);
  IndicatorCache alone(s), cache(s);
  cache.share(mismatched.get());
  cache.share(nullptr);
  EXPECT_TRUE(same_bits(*cache.get("EMA", {14}), *alone.get("EMA", {14})));
  cache.share(mismatched.get());
  EXPECT_TRUE(same_bits(*cache.get("SMA", {14}), *alone.get("SMA", {14})));
  EXPECT_EQ(mismatched->stats().lookups, 0u);
  ::close(p[0]);
  ::close(p[1]);
}

TEST(SharedMemo, FailedComputationGivesTheKeyBack) {
  auto s = walk(600, at(2024, 1, 1), 60);
  const Call call(s->size(), 16u << 20, 1);
  auto memo = call.worker(0);
  IndicatorCache cache(s);
  cache.share(memo.get());
  EXPECT_ANY_THROW(cache.get("MACD", {}, "close", "value"));  // no such output
  EXPECT_ANY_THROW(cache.get("MACD", {}, "close", "value"));  // asked again: not left "being computed"
  EXPECT_EQ(memo->stats().computed, 2u);
}

TEST(IndicatorCacheBytes, OwnMemoStaysWithinItsBytes) {
  auto s = walk(1000, at(2024, 1, 1), 60);
  const std::size_t series_bytes = 1000 * sizeof(double);
  IndicatorCache cache(s);
  cache.set_memo_bytes(3 * series_bytes);
  for (int p = 2; p < 12; ++p) cache.get("SMA", {double(p)});
  EXPECT_EQ(cache.test_memo_size(), 3u);
  EXPECT_EQ(cache.test_memo_bytes(), 3 * series_bytes);
  // MACD's outputs one after another: its one entry grows by a series each time and pushes out the
  // oldest others; with all three it fills the bound and is kept alone.
  cache.get("MACD", {}, "close", "hist");
  EXPECT_EQ(cache.test_memo_size(), 3u);
  EXPECT_EQ(cache.test_memo_bytes(), 3 * series_bytes);
  cache.get("MACD", {}, "close", "signal");
  EXPECT_EQ(cache.test_memo_size(), 2u);
  EXPECT_EQ(cache.test_memo_bytes(), 3 * series_bytes);
  cache.get("MACD", {}, "close", "macd");
  EXPECT_EQ(cache.test_memo_size(), 1u);
  EXPECT_EQ(cache.test_memo_bytes(), 3 * series_bytes);
  cache.get("HEIKEN", {}, "close", "ha_open");  // four series at once: kept alone, though it passes the bound
  EXPECT_EQ(cache.test_memo_size(), 1u);
  EXPECT_EQ(cache.test_memo_bytes(), 4 * series_bytes);
  cache.set_memo_bytes(2 * series_bytes);
  cache.get("SMA", {50});
  EXPECT_EQ(cache.test_memo_size(), 1u);  // a lower bound: the older entries go
  EXPECT_EQ(cache.test_memo_bytes(), series_bytes);
}

}  // namespace
}  // namespace quarnet::factory::indicators
