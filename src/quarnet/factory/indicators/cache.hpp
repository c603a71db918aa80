#pragma once
// IndicatorCache: the one calculator of indicator values over one price series (and optionally a
// peer series aligned to it by time). Blocks are requested by name, parameters, source, output and
// timeframe; results live in a bounded least-recently-used memo shared by every request on the
// series. A hit hands out the memo's own array (a shared pointer) without copying or allocating.
//
// One cache is used by one thread at a time; the memo limit MAX_ENTRIES is process-wide.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/indicators/buffers.hpp"
#include "quarnet/factory/genome/nodes.hpp"

namespace quarnet::factory::indicators {

class SharedMemo;

using data::Ohlcv;
using data::OhlcvView;
using py::TimeNs;

// One array of doubles, one value per bar, shared with the memo. Receivers never modify it.
using Series = std::shared_ptr<const std::vector<double>>;

// What one block computes: a single series (served as output "value") or named outputs in order.
class Result {
 public:
  Result() = default;
  Result(Series single) : single_(std::move(single)) {}  // NOLINT: a single series is a result
  // The array's storage goes back to the buffer pool when the last holder lets go.
  Result(std::vector<double> single)                     // NOLINT
      : single_(buffers::share(std::move(single))) {}
  // `partial`: only the outputs a request read were computed; the block has others, computed when
  // asked for (each with the same values as when all are computed together).
  static Result mapping(std::vector<std::pair<std::string, Series>> outputs, bool partial = false) {
    Result r;
    r.outputs_ = std::move(outputs);
    r.partial_ = partial;
    return r;
  }
  // Named outputs from plain arrays, in the order given.
  static Result mapping(std::vector<std::pair<std::string, std::vector<double>>> outputs);

  bool is_mapping() const { return !single_; }
  bool is_partial() const { return partial_; }
  const Series& single() const { return single_; }
  const std::vector<std::pair<std::string, Series>>& outputs() const { return outputs_; }
  // The output of that name, or nullptr.
  const Series* find(std::string_view output) const;
  // Whether `output` may be one of the block's outputs that this result left out.
  bool lacks(std::string_view output) const { return partial_ && !find(output); }
  // Adds the outputs of `more` (another partial result of the same block) that this one lacks.
  void merge(const Result& more);

 private:
  Series single_;
  std::vector<std::pair<std::string, Series>> outputs_;
  bool partial_ = false;
};

// A block whose computation is not part of this build yet.
struct NotYetAvailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Names of the seven candle-pattern blocks, tested first by the dispatcher.
inline constexpr std::string_view CANDLES[7] = {"DOJI",       "HAMMER",     "SHOOTINGSTAR", "ENGULFBULL",
                                                "ENGULFBEAR", "DARKCLOUD", "PIERCING"};

class IndicatorCache {
 public:
  // Most entries one memo keeps; read at every insertion. Written by the settings
  // ("memory.cache_entries") for the whole process.
  static inline std::atomic<long> MAX_ENTRIES{400};

  // Puts `memo` (one shared by the workers of a mining call; it must outlive this cache) behind this
  // cache's own memo: a key this memo misses is looked up there, and what this cache computes is
  // published there. Ignored when the memo's series are not as long as this cache's bars.
  void share(SharedMemo* memo);
  // Most bytes of series this cache's memo (and each of its timeframe views') keeps besides
  // MAX_ENTRIES; 0: no bound in bytes. The least recently used entries go first; the entry just
  // stored always stays.
  void set_memo_bytes(std::size_t bytes) { max_bytes_ = bytes; }
  // Most bytes of series this memo and a second memo behind it keep together (a lone worker's, with
  // no memo shared with others): what this memo's limits evict is kept there, up to what this memo
  // leaves of `bytes`, and a key this memo misses is taken back from there instead of computed
  // again, its least recently used series going first; 0: none.
  void set_spare_bytes(std::size_t bytes);

  // Market-structure blocks whose source only names a side ("low" or not).
  static bool estrutura_lado(std::string_view name);

  // Over a series whose columns the caller keeps alive for the cache's lifetime (no copy is made).
  explicit IndicatorCache(const OhlcvView& ohlcv, std::optional<OhlcvView> peer = std::nullopt);
  // Over a series the cache shares ownership of.
  explicit IndicatorCache(std::shared_ptr<const Ohlcv> ohlcv,
                          std::shared_ptr<const Ohlcv> peer = nullptr);
  // Over a series handed over to the cache (a temporary series never leaves the cache dangling).
  explicit IndicatorCache(Ohlcv&& ohlcv)
      : IndicatorCache(std::make_shared<const Ohlcv>(std::move(ohlcv))) {}
  ~IndicatorCache();
  // A scratch layer over `base`: the same bars and peer; lookups that miss its own memo read the
  // base's memo (without touching its order), and everything computed here stays here. Work on
  // variants of a strategy thus reuses the base's series without growing it. `base` must outlive
  // the layer and is not used by another thread meanwhile.
  static std::unique_ptr<IndicatorCache> scratch_over(IndicatorCache& base);
  IndicatorCache(const IndicatorCache&) = delete;
  IndicatorCache& operator=(const IndicatorCache&) = delete;

  // The values of block `name` with `params`, on price column `source`, output `output`, at
  // `timeframe` ("" = the series' own), one value per base bar. Errors: py::KeyError (unknown
  // source, block, output or timeframe), py::ValueError (no times, empty aggregation, bad
  // parameter value), std::out_of_range (a required parameter missing), NotYetAvailable.
  Series get(std::string_view name, std::span<const double> params, std::string_view source = "close",
             std::string_view output = "value", std::string_view timeframe = "");
  Series get(std::string_view name, std::initializer_list<double> params,
             std::string_view source = "close", std::string_view output = "value",
             std::string_view timeframe = "") {
    return get(name, std::span<const double>(params.begin(), params.size()), source, output, timeframe);
  }
  // With the parameters as a strategy node stores them.
  Series get(std::string_view name, std::span<const genome::Number> params,
             std::string_view source = "close", std::string_view output = "value",
             std::string_view timeframe = "");
  // The block of an indicator node (name, params, source, output, timeframe; the shift is the
  // caller's).
  Series get(const genome::Indicator& node);
  // The same values as get(node), read-only, with what keeps them readable: a series another worker
  // published in the shared memo is read where it lies there instead of being copied out (it is not
  // kept in this cache's own memo then). A view must not outlive the shared memo.
  struct View {
    std::span<const double> values;
    std::shared_ptr<const void> keep;
  };
  View view(const genome::Indicator& node);

  // Computes ahead, in lane groups (kernels/lanes.hpp), the series that the indicator nodes of
  // `draws` (strategies a batch is about to read) will ask this memo for and that it lacks, where two
  // or more of them share a lane kernel (EMA, SMMA, DEMA, TEMA, MACD, OSMA, PPO; SMA, STDDEV and the
  // bands' mean and deviation; the ATR, also as KELTNER, SUPERTREND and VOLREGIME read it; CMF, VWAP,
  // MFI; STOCH and STOCH_K; ULTOSC's window averages; on the base bars), and keeps them in the memo
  // with the values get() gives. A request that would fail is left to get().
  // Nothing with a shared memo behind this one, in a scratch layer, or on the previous path.
  void prepare(std::span<const genome::Genome* const> draws);

  // A series that blocks compute on the way (one side's swing levels, a window's mean with its
  // deviation): the memo's, where a block of this series made it already, else what `make()` gives,
  // kept in the memo under `name` (a name no block has). On the previous path always make()'s.
  template <class Make>
  Result part(std::string_view name, std::span<const double> params, std::string_view source, Make&& make) {
    if (previous_path()) return make();
    const KeyView key{KeyKind::Part, name, params, source, {}, {}};
    if (const Result* hit = lookup(key, /*refresh=*/true)) return *hit;
    Result made = make();
    store(key, made, /*limit=*/true);
    return made;
  }

  // The series of a block of one output (an ATR, an EMA, an RSI) that another block computes on the
  // way: the memo's, where a request for that block made it, else what `make()` gives (the block's
  // own computation), kept in this memo under the block's key. Never published to a shared memo:
  // what a worker publishes stays what its requests asked for.
  template <class Make>
  Series block_series(std::string_view name, std::span<const double> params, std::string_view source, Make&& make) {
    const KeyView key{KeyKind::Base, name, params, source, {}, {}};
    if (const Result* hit = lookup(key, /*refresh=*/true); hit && hit->single()) return hit->single();
    if (shared_) {
      const KeyView one{KeyKind::Output, name, params, source, "value", {}};
      if (const Result* hit = lookup(one, /*refresh=*/true)) return hit->single();
    }
    Result made = make();
    store(key, made, /*limit=*/true);
    return made.single();
  }

  // One calendar field of each bar's time: "hour", "minute", "dow" (Monday 0), "dom", "month"; NaN
  // for a bar without a time. py::ValueError without times, py::KeyError for another field.
  Series time_field(std::string_view field);

  // ---- Columns the dispatcher reads -----------------------------------------------------------
  std::span<const double> o, h, l, c, v;
  std::size_t n = 0;
  std::optional<std::span<const double>> spread;
  std::optional<std::span<const TimeNs>> t;
  std::optional<std::vector<double>> peer_close;

  // The column named `source` ("open", "high", "low", "close", "volume"); py::KeyError otherwise.
  std::span<const double> series(std::string_view source) const;
  // The source a block is computed and memoised under.
  static std::string_view norm_source(std::string_view name, std::string_view source);

  // A timeframe's aggregated bars and the cache over them.
  struct TfView {
    Ohlcv bars;                        // the aggregated bars (no time, no spread)
    std::unique_ptr<IndicatorCache> sub;
    std::vector<int64_t> idx_map;      // last ended higher bar of each base bar, -1 for none
  };

  // ---- Test-only access (tests and benchmarks; the program never calls these) ----------------
  std::size_t test_memo_size() const { return lru_.size(); }
  std::size_t test_memo_bytes() const { return bytes_; }
  std::size_t test_spare_bytes() const { return spare_bytes_; }
  // Entries of the block `name` (besides the series other blocks keep for it, such as an ATR).
  std::size_t test_memo_entries(std::string_view name) const {
    std::size_t k = 0;
    for (const auto& e : lru_) k += e.key.name == name ? 1 : 0;
    return k;
  }
  // The block as a request for `output` computes it, without the memo ("": every output).
  Result test_compute(std::string_view name, std::span<const double> params, std::string_view source,
                      std::string_view output) {
    return compute(name, params, norm_source(name, source), output);
  }
  // The key under which the shared memo holds one output of a block on the base bars.
  static std::string test_shared_key(std::string_view name, std::span<const double> params, std::string_view source,
                                     std::string_view output);
  bool test_memo_has(std::string_view name, std::span<const double> params, std::string_view source,
                     std::string_view output = {}, std::string_view timeframe = {}) const;
  bool test_has_tf_view(std::string_view timeframe) const {
    return tf_cache_.count(std::string(timeframe)) > 0;
  }
  double test_base_minutes() const { return base_minutes(); }
  bool test_is_higher_tf(std::string_view timeframe) const { return is_higher_tf(timeframe); }
  const TfView& test_tf_view(std::string_view timeframe) { return tf_view(timeframe); }
  // While on, this cache (and the caches it makes for higher timeframes and scratch layers) computes
  // as it did before lane groups and before blocks took the series they share from the memo (the
  // benchmarks' reference path).
  void test_previous_path(bool on) { previous_path_ = on; }
  bool previous_path() const { return previous_path_; }
  // While on, this thread adds up the processor time its block computations take (the outermost
  // computation only, lane groups included); test_kernel_seconds() returns the sum and zeroes it.
  static void test_time_kernels(bool on);
  static double test_kernel_seconds();

 private:
  // prepare()'s batch of lane requests (cache_lanes.cpp).
  friend class LaneBatch;

  // Output: one output of a block on the base bars, as the shared memo hands it over.
  // Part: a series blocks compute on the way (part()), never a block's own key.
  enum class KeyKind : uint8_t { Base, Higher, Time, Output, Part };
  struct KeyView {
    KeyKind kind;
    std::string_view name;
    std::span<const double> params;
    std::string_view source, output, timeframe;
  };
  struct Key {
    KeyKind kind;
    std::string name;
    std::vector<double> params;
    std::string source, output, timeframe;
    KeyView view() const { return {kind, name, params, source, output, timeframe}; }
  };
  struct KeyHash {
    std::size_t operator()(const KeyView& k) const noexcept;
  };
  struct KeyEq {
    bool operator()(const KeyView& a, const KeyView& b) const noexcept;
  };
  struct Entry {
    Key key;
    Result value;
    std::size_t bytes = 0;
  };
  using Lru = std::list<Entry>;

  void init(const OhlcvView& ohlcv, const std::optional<OhlcvView>& peer);
  // Computes one block on the base bars (the dispatch table). A block of several outputs may compute
  // only `output` (and give a partial result); with an output it does not have, it computes them all.
  Result compute(std::string_view name, std::span<const double> params, std::string_view source,
                 std::string_view output);

  // ---- Higher-timeframe views -----------------------------------------------------------------
  // Base bar length in minutes (median positive step); 0.0 when it cannot be measured.
  double base_minutes() const;
  bool is_higher_tf(std::string_view timeframe) const;
  // The view of a timeframe, built on first use and kept for the cache's life.
  const TfView& tf_view(std::string_view timeframe);
  // `values` of another bar grid spread onto the base bars through idx_map (NaN where -1).
  std::vector<double> project(std::span<const double> values, std::span<const int64_t> idx_map) const;

  const Result* lookup(const KeyView& k, bool refresh);
  const Result& store(const KeyView& k, Result value, bool apply_limit);
  void apply_limit();
  Series pick_output(const Result& r, std::string_view name, std::string_view output) const;
  // A key missed by this cache's memo, through the shared memo: `compute_one` computes the result
  // when no worker has published it; the series asked for is `output` of it.
  // With `in_place`, a hit in the shared memo fills it and returns nullptr.
  template <class ComputeFn>
  Series through_shared(const KeyView& local_key, const KeyView& shared_key, std::string_view output,
                        ComputeFn&& compute_one, View* in_place);
  // get() (in_place null) and view(): a series another worker published fills `in_place` (and
  // nullptr is returned) instead of being copied.
  Series get_or_view(std::string_view name, std::span<const double> params, std::string_view source,
                     std::string_view output, std::string_view timeframe, View* in_place);

  IndicatorCache() = default;

  bool previous_path_ = false;

  std::shared_ptr<const void> owner_, peer_owner_;
  IndicatorCache* base_layer_ = nullptr;  // read-only memo below this one (scratch layers)
  SharedMemo* shared_ = nullptr;
  std::size_t max_bytes_ = 0;
  std::size_t bytes_ = 0;  // series bytes held by lru_
  Lru lru_;  // least recently used first
  std::unordered_map<KeyView, Lru::iterator, KeyHash, KeyEq> index_;
  // What the limits evicted from lru_, least recently used first (see set_spare_bytes).
  std::size_t spare_max_ = 0;
  std::size_t spare_bytes_ = 0;
  Lru spare_;
  std::unordered_map<KeyView, Lru::iterator, KeyHash, KeyEq> spare_index_;
  // The entry of `k` in the second memo moved back to the most recent end of lru_; false when it
  // holds none.
  bool take_back_spare(const KeyView& k);
  void trim_spare();
  std::map<std::string, TfView, std::less<>> tf_cache_;
  // The series never changes, so the bar length and each timeframe's answer are worked out once.
  mutable std::optional<double> base_minutes_;
  mutable std::map<std::string, bool, std::less<>> higher_tf_;
};

}  // namespace quarnet::factory::indicators
