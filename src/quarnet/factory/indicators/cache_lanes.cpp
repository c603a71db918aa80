// IndicatorCache::prepare: the requests of a batch of draws gathered, grouped by lane kernel and
// computed in lanes before the draws read them one by one.
#include <array>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/dispatch.hpp"
#include "quarnet/factory/indicators/kernels/lanes.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"

namespace quarnet::factory::indicators {

namespace {

namespace g = genome;
namespace lanes = kernels::lanes;

void indicator_nodes(const g::NodePtr& node, std::vector<const g::Indicator*>& out) {
  if (!node) return;
  switch (node->kind) {
    case g::Kind::Indicator: out.push_back(node->as<g::Indicator>()); break;
    case g::Kind::ValueFunc:
      for (const auto& o : node->as<g::ValueFunc>()->operands) indicator_nodes(o, out);
      break;
    case g::Kind::Compare:
      indicator_nodes(node->as<g::Compare>()->left, out);
      indicator_nodes(node->as<g::Compare>()->right, out);
      break;
    case g::Kind::Logic:
      for (const auto& o : node->as<g::Logic>()->operands) indicator_nodes(o, out);
      break;
    case g::Kind::Fuzzy:
      for (const auto& o : node->as<g::Fuzzy>()->members) indicator_nodes(o, out);
      break;
    case g::Kind::Context: indicator_nodes(node->as<g::Context>()->cond, out); break;
    default: break;
  }
}

// Which lane kernel computes a block: the ewm chains of depth 1 to 3, MACD's lines, the window
// statistics (a mean, a deviation, or both as the bands' part), or the ATR's differences of one sum.
// The money-flow blocks (CMF, VWAP, MFI) sum two series of the bars over their window: the
// series are taken once for the group and every window's sums in lanes. The stochastics' smoothing
// means go in lanes.
// ULTOSC's three window averages are parts (kUltoscAvg) of one pair of series, every window's sums
// in lanes.
enum class Lane { None, Ewm1, Ewm2, Ewm3, Macd, Ppo, Window, Atr, Cmf, Vwap, Mfi, Stoch, UltoscAvg };
Lane lane_of(std::string_view name, std::string_view output) {
  if (name == "EMA" || name == "SMMA") return Lane::Ewm1;
  if (name == "DEMA") return Lane::Ewm2;
  if (name == "TEMA") return Lane::Ewm3;
  if (name == "MACD" || name == "OSMA") return Lane::Macd;
  if (name == "PPO") return Lane::Ppo;
  if (name == "SMA" || name == "STDDEV" || name == "BB_POS") return Lane::Window;
  // The bands read the mean and deviation part unless only their middle (the mean alone) is asked for.
  if (name == "BB" && output != "middle") return Lane::Window;
  // The ATR block, and the ATR of a period that the channel, trailing-stop and regime rows read from
  // the memo (the channel's middle alone reads none).
  if (name == "ATR" || name == "SUPERTREND" || name == "VOLREGIME") return Lane::Atr;
  if (name == "KELTNER" && output != "middle") return Lane::Atr;
  if (name == "CMF") return Lane::Cmf;
  if (name == "VWAP") return Lane::Vwap;
  if (name == "MFI") return Lane::Mfi;
  if (name == "STOCH" || name == "STOCH_K") return Lane::Stoch;
  return Lane::None;
}

// The part the bands (BB's upper and lower lines, BB_POS) read: a window's mean and deviation.
constexpr std::string_view kMeanSd = "sma_stddev";
// The part ULTOSC reads for each of its windows, over the close.
constexpr std::string_view kUltoscAvg = "ultosc_avg";

constexpr std::array<std::string_view, 3> kMacdKeys{"macd", "signal", "hist"};
constexpr std::array<std::string_view, 3> kPpoKeys{"ppo", "signal", "hist"};

// One request to compute: its key's parts and what the lane kernel needs, read from the parameters
// exactly as the block's row of the dispatch table reads them.
struct Request {
  std::string name;
  std::vector<double> params;
  std::string source;
  std::span<const double> x;
  Lane lane = Lane::None;
  double com = 0;                    // ewm chains
  double fast = 0, slow = 0, sig = 0;  // MACD spans
  bool lines[3] = {false, false, false};
  bool every = false;  // an output the block does not have: every line, as a whole result
  kernels::Period window = 0;  // window statistics: the window, and whether the request is the
  bool part = false;           // bands' part (kMeanSd, both lines) or a block's (SMA, STDDEV)
  double period = 0;           // ATR
};

// The ATR a row reads from the memo, as the ATR block's request: its period read as the row reads
// it, for the periods the memo keeps (others are left to get()).
bool atr_params(Request& r) {
  using dispatch::param_int;
  const std::span<const double> p(r.params);
  if (r.name == "ATR") {
    r.period = static_cast<double>(param_int(p, 0));
    return true;
  }
  int64_t period = 0;
  if (r.name == "KELTNER") {
    const int64_t n = param_int(p, 0, 20);
    period = param_int(p, 2, 10);
    if (n < 1 || n > (int64_t{1} << 40)) return false;
  } else if (r.name == "SUPERTREND") {
    period = param_int(p, 0, 10);
  } else {  // VOLREGIME: its lookback is read before the ATR
    period = param_int(p, 0, 14);
    param_int(p, 1, 100);
  }
  if (period < 1 || period > (int64_t{1} << 40)) return false;
  r.name = "ATR";
  r.params = {static_cast<double>(period)};
  r.source = "close";
  r.period = static_cast<double>(period);
  return true;
}

// The window of a block with the lanes' window statistics, read as its row reads it; the bands'
// rows read their part only for windows the memo keeps (others are left to get()).
bool window_params(Request& r) {
  using dispatch::param_int;
  const std::span<const double> p(r.params);
  if (r.name == "SMA" || r.name == "STDDEV") {
    r.window = param_int(p, 0);
    return true;
  }
  r.window = r.name == "BB" ? param_int(p, 0, 20) : param_int(p, 0);
  if (r.window < 1 || r.window > (int64_t{1} << 40)) return false;
  r.part = true;
  r.name = std::string(kMeanSd);
  r.params = {static_cast<double>(r.window)};
  return true;
}

// Reads the request's parameters; throws as the block's row would (the request is then left to get()).
void read_params(Request& r) {
  using dispatch::param_int;
  const std::span<const double> p(r.params);
  if (r.name == "EMA" || r.name == "DEMA" || r.name == "TEMA") {
    r.com = kernels::span_com(static_cast<double>(param_int(p, 0)));
  } else if (r.name == "SMMA") {
    r.com = kernels::wilder_com(static_cast<double>(param_int(p, 0)));
  } else if (r.name == "MACD") {
    int64_t fast = 12, slow = 26, sig = 9;
    if (p.size() >= 3) {
      fast = param_int(p, 0);
      slow = param_int(p, 1);
      sig = param_int(p, 2);
    }
    r.fast = static_cast<double>(fast);
    r.slow = static_cast<double>(slow);
    r.sig = static_cast<double>(sig);
  } else {  // OSMA and PPO
    r.fast = static_cast<double>(param_int(p, 0, 12));
    r.slow = static_cast<double>(param_int(p, 1, 26));
    r.sig = static_cast<double>(param_int(p, 2, 9));
  }
  if (r.lane == Lane::Macd || r.lane == Lane::Ppo) {
    kernels::span_com(r.fast);
    kernels::span_com(r.slow);
    kernels::span_com(r.sig);
  }
}

// The MACD or PPO lines a request for `output` computes: that line alone, or all three for another
// output.
void want_lines(Request& r, std::string_view output) {
  if (r.name == "OSMA") {
    r.lines[2] = true;
    return;
  }
  const auto& keys = r.lane == Lane::Ppo ? kPpoKeys : kMacdKeys;
  for (std::size_t j = 0; j < 3; ++j)
    if (keys[j] == output) {
      r.lines[j] = true;
      return;
    }
  r.lines[0] = r.lines[1] = r.lines[2] = true;
  r.every = true;
}

}  // namespace

// One batch's lane requests: gathered from its draws, then computed group by group and kept in the
// cache's memo. The groups are computed in a fixed order, since storing in the memo may evict.
class LaneBatch {
 public:
  explicit LaneBatch(IndicatorCache& cache) : cache_(cache), width_(lanes::widest()) {}

  void gather(std::span<const genome::Genome* const> draws) {
    std::vector<const g::Indicator*> nodes;
    for (const g::Genome* d : draws) {
      if (!d) continue;
      for (const g::NodePtr* root : {&d->entry, &d->exit_rule, &d->entry_anchor, &d->entry_range})
        indicator_nodes(*root, nodes);
    }
    for (const g::Indicator* node : nodes) {
      if (node->name == "ULTOSC")
        ask_ultosc_parts(*node);
      else
        ask(*node);
    }
  }

  void compute() {
    std::vector<Request*> ewm[3], macd, ppo, windows, atrs, flows[4], ultosc;
    for (auto& [key, r] : requests_) {
      if (r.lane == Lane::UltoscAvg) ultosc.push_back(&r);
      else if (r.lane == Lane::Cmf || r.lane == Lane::Vwap || r.lane == Lane::Mfi || r.lane == Lane::Stoch)
        flows[static_cast<int>(r.lane) - static_cast<int>(Lane::Cmf)].push_back(&r);
      else if (r.lane == Lane::Macd) macd.push_back(&r);
      else if (r.lane == Lane::Ppo) ppo.push_back(&r);
      else if (r.lane == Lane::Window) windows.push_back(&r);
      else if (r.lane == Lane::Atr) atrs.push_back(&r);
      else ewm[static_cast<int>(r.lane) - static_cast<int>(Lane::Ewm1)].push_back(&r);
    }
    // A lone request is left to the scalar kernel, which is faster for one series.
    for (int depth = 1; depth <= 3; ++depth) ewm_group(ewm[depth - 1], depth);
    if (windows.size() >= 2) window_group(windows);
    if (atrs.size() >= 2) atr_group(atrs);
    if (ultosc.size() >= 2) ultosc_group(ultosc);
    for (int kind = 0; kind < 4; ++kind) flow_group(flows[kind], kind);
    for (const bool is_ppo : {false, true}) macd_group(is_ppo ? ppo : macd, is_ppo);
  }

 private:
  // ULTOSC's three averages, as its row reads them from the memo: only when every window is one the
  // memo keeps and the memo lacks the block itself; an average the memo has is not asked for.
  void ask_ultosc_parts(const g::Indicator& node) {
    using dispatch::param_int;
    try {
      if (!node.timeframe.empty() && cache_.is_higher_tf(node.timeframe)) return;
      std::vector<double> params;
      for (const auto& v : node.params) params.push_back(v.as_double());
      const std::string_view source = IndicatorCache::norm_source(node.name, node.source);
      if (const Result* hit = lookup({Kind::Base, node.name, params, source, {}, {}}); hit && !hit->lacks(node.output))
        return;
      const int64_t windows[3] = {param_int(params, 0, 7), param_int(params, 1, 14), param_int(params, 2, 28)};
      for (int64_t w : windows)
        if (w < 1 || w > (int64_t{1} << 40)) return;
      for (int64_t w : windows) {
        Request r;
        r.name = std::string(kUltoscAvg);
        r.params = {static_cast<double>(w)};
        r.source = "close";
        r.lane = Lane::UltoscAvg;
        r.window = w;
        if (lookup({Kind::Part, r.name, r.params, r.source, {}, {}})) continue;
        requests_.try_emplace({r.name, r.params, r.source}, std::move(r));
      }
    } catch (const std::exception&) {
      // Left to get(), which raises what the block raises.
    }
  }

  // Gathered by key (name, parameters, source); a key asked for with several outputs computes every
  // line its outputs need.
  void ask(const g::Indicator& node) {
    const Lane lane = lane_of(node.name, node.output);
    if (lane == Lane::None) return;
    try {
      if (!node.timeframe.empty() && cache_.is_higher_tf(node.timeframe)) return;
      Request r;
      r.name = node.name;
      for (const auto& v : node.params) r.params.push_back(v.as_double());
      r.source = std::string(IndicatorCache::norm_source(r.name, node.source));
      r.lane = lane;
      if (lane == Lane::Window && !window_params(r)) return;
      if (lane == Lane::Atr && !atr_params(r)) return;
      if (const Result* hit = lookup({r.part ? Kind::Part : Kind::Base, r.name, r.params, r.source, {}, {}});
          hit && (r.part || !hit->lacks(node.output)))
        return;
      r.x = cache_.series(r.source);
      // The ATR reads the high, low and close columns, which it requires to align.
      if (lane == Lane::Atr && (cache_.h.size() != cache_.c.size() || cache_.l.size() != cache_.c.size())) return;
      if (lane == Lane::Cmf || lane == Lane::Vwap || lane == Lane::Mfi || lane == Lane::Stoch)
        r.window = dispatch::param_int(r.params, 0);
      else if (lane != Lane::Window && lane != Lane::Atr) read_params(r);
      auto [it, fresh] = requests_.try_emplace({r.name, r.params, r.source}, std::move(r));
      if (lane == Lane::Macd || lane == Lane::Ppo) want_lines(it->second, node.output);
    } catch (const std::exception&) {
      // Left to get(), which raises what the block raises.
    }
  }

  void ewm_group(const std::vector<Request*>& group, int depth) {
    if (group.size() < 2) return;
    std::vector<lanes::EwmSeries> in;
    for (const Request* r : group) in.push_back({r->x, r->com});
    auto out = lanes::ewm(in, depth, width_);
    for (std::size_t k = 0; k < group.size(); ++k) keep(*group[k], Result(std::move(out[k])));
  }

  void window_group(const std::vector<Request*>& windows) {
    std::vector<lanes::WindowSeries> in;
    for (const Request* r : windows)
      in.push_back({r->x, r->window, r->part || r->name == "SMA", r->part || r->name == "STDDEV"});
    auto out = lanes::window(in, width_);
    for (std::size_t k = 0; k < windows.size(); ++k) {
      const Request& r = *windows[k];
      if (!r.part) {
        keep(r, Result(std::move(r.name == "SMA" ? out[k].mean : out[k].sd)));
        continue;
      }
      keep_part(r, Result::mapping({{"mean", buffers::share(std::move(out[k].mean))}, {"sd", buffers::share(std::move(out[k].sd))}}));
    }
  }

  void atr_group(const std::vector<Request*>& atrs) {
    std::vector<double> periods;
    for (const Request* r : atrs) periods.push_back(r->period);
    auto out = kernels::atr_periods(cache_.h, cache_.l, cache_.c, periods);
    for (std::size_t k = 0; k < atrs.size(); ++k) keep(*atrs[k], Result(std::move(out[k])));
  }

  void ultosc_group(const std::vector<Request*>& ultosc) {
    std::vector<kernels::Period> ns;
    for (const Request* r : ultosc) ns.push_back(r->window);
    try {
      auto avgs = kernels::ultosc_avg_periods(cache_.h, cache_.l, cache_.c, ns, width_);
      for (std::size_t k = 0; k < ultosc.size(); ++k) keep_part(*ultosc[k], Result(std::move(avgs[k])));
    } catch (const std::exception&) {
      // Columns that do not align: left to get(), which raises what the block raises.
    }
  }

  // kind: 0 CMF, 1 VWAP, 2 MFI, 3 the stochastics.
  void flow_group(const std::vector<Request*>& group, int kind) {
    if (group.size() < 2) return;
    std::vector<kernels::Period> ns;
    for (const Request* r : group) ns.push_back(r->window);
    try {
      const auto make = kind == 0 ? kernels::cmf_periods : kind == 1 ? kernels::vwap_periods : kernels::mfi_periods;
      auto lines = kind == 3 ? kernels::stoch_k_periods(cache_.h, cache_.l, cache_.c, ns, width_)
                             : make(cache_.h, cache_.l, cache_.c, cache_.v, ns, width_);
      for (std::size_t k = 0; k < group.size(); ++k) keep(*group[k], Result(std::move(lines[k])));
    } catch (const std::exception&) {
      // Columns that do not align: left to get(), which raises what the block raises.
    }
  }

  void macd_group(const std::vector<Request*>& group, bool is_ppo) {
    if (group.size() < 2) return;
    std::vector<lanes::MacdSeries> in;
    for (const Request* r : group) in.push_back({r->x, r->fast, r->slow, r->sig, r->lines[0], r->lines[1], r->lines[2]});
    auto out = is_ppo ? lanes::ppo(in, width_) : lanes::macd(in, width_);
    const auto& keys = is_ppo ? kPpoKeys : kMacdKeys;
    for (std::size_t k = 0; k < group.size(); ++k) {
      const Request& r = *group[k];
      if (r.name == "OSMA") {
        keep(r, Result(std::move(out[k].hist)));
        continue;
      }
      std::vector<double>* line[3] = {&out[k].macd, &out[k].signal, &out[k].hist};
      std::vector<std::pair<std::string, Series>> lines;
      for (std::size_t j = 0; j < 3; ++j)
        if (r.lines[j]) lines.emplace_back(std::string(keys[j]), buffers::share(std::move(*line[j])));
      keep(r, Result::mapping(std::move(lines), !r.every));
    }
  }

  using Kind = IndicatorCache::KeyKind;
  const Result* lookup(const IndicatorCache::KeyView& key) { return cache_.lookup(key, /*refresh=*/false); }
  void keep(const Request& r, Result value) {
    cache_.store({Kind::Base, r.name, r.params, r.source, {}, {}}, std::move(value), /*limit=*/true);
  }
  void keep_part(const Request& r, Result value) {
    cache_.store({Kind::Part, r.name, r.params, r.source, {}, {}}, std::move(value), /*limit=*/true);
  }

  IndicatorCache& cache_;
  const int width_;
  std::map<std::tuple<std::string, std::vector<double>, std::string>, Request> requests_;
};

void IndicatorCache::prepare(std::span<const genome::Genome* const> draws) {
  if (previous_path() || shared_ || base_layer_ || n == 0) return;
  const KernelTimer timer;
  LaneBatch batch(*this);
  batch.gather(draws);
  batch.compute();
}

}  // namespace quarnet::factory::indicators
