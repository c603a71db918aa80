/*
 * Computes one indicator block by name. IndicatorCache::compute resolves the source column, finds
 * the block's handler in a table built from the block list, and calls it with the cache and an
 * Args. The handler reads its parameters, runs a kernel over the price columns and returns a
 * Result holding a single series or named lines. When the request reads one line of a multi-line
 * block, many handlers return that line alone and mark the result partial. Several handlers fetch
 * intermediate series from the cache's memo, so blocks with a common period share work; some of
 * these run the whole kernel instead when previous_path() is true.
 */
#include "quarnet/factory/indicators/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "platform/system.hpp"
#include "quarnet/factory/genome/block_list.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/equals.hpp"
#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/factory/indicators/kernels/ranges.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/sessions.hpp"
#include "quarnet/factory/indicators/kernels/structure.hpp"
#include "quarnet/factory/indicators/kernels/swings.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/volatility.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::indicators {

namespace k = kernels;

namespace dispatch {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// For parameters a block must have: a missing one throws instead of taking a default, so SMA or
// RSI without a period fails here, before its kernel runs.
int64_t param_int(std::span<const double> params, std::size_t pos) {
  if (pos >= params.size()) throw std::out_of_range("tuple index out of range");
  return py::int_of(params[pos]);
}

// Each position falls back on its own: OSMA given {5} runs with 5, 26 and 9. A parameter that is
// present is converted but not range-checked, so zero or a negative number goes on to the caller.
int64_t param_int(std::span<const double> params, std::size_t pos, int64_t dflt) {
  return pos < params.size() ? py::int_of(params[pos]) : dflt;
}

double param_double(std::span<const double> params, std::size_t pos, double dflt) {
  return pos < params.size() ? params[pos] : dflt;
}

// Relative change over kk bars: 100 to 105 gives 0.05. The first kk bars have no base and stay
// NaN, so with 5 bars and kk 2 the first value sits at index 2.
std::vector<double> ret(std::span<const double> x, int64_t kk) {
  const std::size_t n = x.size();
  std::vector<double> out(n, kNaN);
  // The kk < 1 test comes first, so a negative kk is never cast to a huge unsigned number.
  if (kk < 1 || static_cast<std::size_t>(kk) >= n) return out;
  const std::size_t k = static_cast<std::size_t>(kk);
  for (std::size_t i = k; i < n; ++i) {
    const double prev = x[i - k];
    // A base within 1e-12 of zero would blow the ratio up, and a NaN base fails this comparison
    // too; both leave NaN in the output.
    if (std::fabs(prev) > 1e-12) out[i] = (x[i] - prev) / prev;
  }
  return out;
}

namespace {

// Holds views and owns nothing, so it serves one compute call. A handler whose result needs the
// source values themselves copies them, as price does.
struct Args {
  std::string_view name;
  std::span<const double> p;  // parameters
  std::span<const double> s;  // source column
  std::string_view source;    // normalised source
  std::string_view output;    // the output the request reads
};
using Handler = Result (*)(IndicatorCache&, const Args&);

Series share(std::vector<double> v) { return buffers::share(std::move(v)); }

// The one line of a block with the outputs `keys` that the request reads; every line when the
// output asked for is none of them (the result then names the outputs the block has).
template <std::size_t N>
k::Want want_of(const std::array<std::string_view, N>& keys, const Args& a) {
  // For MACD, an output of "hist" gives a Want for hist alone, while an unknown name falls through
  // to the empty Want, which accepts each key.
  for (std::string_view key : keys)
    if (key == a.output) return k::Want{a.output};
  return {};
}
template <class Lines>
k::Want want_of(const Args& a) {
  return want_of(Lines::keys, a);
}

// A kernel's named lines as a result, in the kernel's key order (the arrays are moved, not copied);
// with one line wanted, that line alone (a partial result).
template <class Lines>
Result lines(Lines&& x, k::Want want = {}) {
  // Works on rvalues only: for an lvalue, Lines would be a reference type and Lines::keys would
  // not compile. No caller can therefore go on reading a named object whose arrays were moved out
  // here.
  std::vector<std::pair<std::string, Series>> out;
  auto ptrs = x.lines();
  out.reserve(ptrs.size());
  for (std::size_t i = 0; i < ptrs.size(); ++i) {
    // The pointers are to const and a move needs a mutable vector, hence the cast. ptrs[i] and
    // Lines::keys[i] must describe the same line, or values would come out under the wrong name.
    auto& line = *const_cast<std::vector<double>*>(ptrs[i]);
    if (want(Lines::keys[i])) out.emplace_back(std::string(Lines::keys[i]), share(std::move(line)));
    else buffers::give_back(std::move(line));
  }
  return Result::mapping(std::move(out), !want.all());
}
// The lines of a kernel that takes the wanted line as its last argument.
template <class Lines, class Fn>
Result wanted_lines(const Args& a, Fn&& kernel) {
  // One Want serves both the kernel and lines(), so the lines the kernel is told to fill are the
  // same ones that enter the result.
  const k::Want want = want_of<Lines>(a);
  return lines(kernel(want), want);
}

Result all_nan(const IndicatorCache& c) { return Result(std::vector<double>(c.n, kNaN)); }

// Memo keys hold periods as doubles. A double represents integers exactly up to 2^53, so the 2^40
// limit below leaves no two periods sharing a key through rounding.
double dk(int64_t v) { return static_cast<double>(v); }
// Periods whose series the blocks take from the memo: those the block rows read back exactly from
// a parameter (an ATR's period goes through a double and back).
bool memo_period(int64_t p) { return p >= 1 && p <= (int64_t{1} << 40); }

// The ATR of a period, the ATR block's series: from the memo, where that block or another block of
// the series made it (the first tier reads ATR(14) for every strategy). Computed as the ATR row
// computes it.
Series atr_of(IndicatorCache& c, int64_t p) {
  // On this branch the series is made for this call and the memo is left untouched.
  if (c.previous_path() || !memo_period(p)) return share(k::atr(c.h, c.l, c.c, dk(p)));
  // The key is the ATR block's own: its name, the period as the one parameter and "close" as the
  // source, although the kernel reads high, low and close. Another source name here would give a
  // second copy of the same series.
  const double params[] = {dk(p)};
  return c.block_series("ATR", params, "close", [&] { return Result(k::atr(c.h, c.l, c.c, dk(p))); });
}

// A pool buffer with the values of s (a result owns its arrays; the memo's are shared).
std::vector<double> copy_of(const std::vector<double>& s) {
  std::vector<double> out = buffers::take(s.size());  // every element is written below
  std::copy(s.begin(), s.end(), out.begin());
  return out;
}

// sma_stddev(source, n) as "mean" and "sd", kept in the memo: BB's bands and BB_POS of one window
// and source read the same pair.
Result mean_sd(IndicatorCache& c, const Args& a, int64_t n) {
  // The key carries the window and source but no multiplier, so BB of 20 bars at 2.0 and at 2.5
  // need the mean and deviation once.
  const auto make = [&] {
    auto [mean, sd] = k::sma_stddev(a.s, n);
    return Result::mapping({{"mean", buffers::share(std::move(mean))}, {"sd", buffers::share(std::move(sd))}});
  };
  // A window outside the memo's range still gets its pair, made for this call alone.
  if (!memo_period(n)) return make();
  const double params[] = {dk(n)};
  return c.part("sma_stddev", params, a.source, make);
}

// ---- Rows ---------------------------------------------------------------------------------------

Result candle(IndicatorCache& c, const Args& a) { return k::candle(a.name, c.o, c.h, c.l, c.c); }
// The source is a view and a Result owns its arrays, so the values are copied.
Result price(IndicatorCache&, const Args& a) { return std::vector<double>(a.s.begin(), a.s.end()); }
Result ema(IndicatorCache&, const Args& a) { return k::ema(a.s, static_cast<double>(param_int(a.p, 0))); }
Result sma(IndicatorCache&, const Args& a) { return k::sma(a.s, param_int(a.p, 0)); }
// atr_of stores its series under this block's name, so both must call k::atr with the same
// arguments. If they differed, the values read would depend on which of the two ran first.
Result atr(IndicatorCache& c, const Args& a) {
  return k::atr(c.h, c.l, c.c, static_cast<double>(param_int(a.p, 0)));
}

Result macd(IndicatorCache&, const Args& a) {
  int64_t fast = 12, slow = 26, sig = 9;
  // Periods are taken all together or not at all: {5, 10} still runs as 12, 26, 9. OSMA below
  // differs, since it fills in each missing position separately.
  if (a.p.size() >= 3) {
    fast = param_int(a.p, 0);
    slow = param_int(a.p, 1);
    sig = param_int(a.p, 2);
  }
  // ema(fast) - ema(slow) and its ema(sig), the three averages fed bar by bar in one pass.
  k::Ewm ef = k::Ewm::span(static_cast<double>(fast)), es = k::Ewm::span(static_cast<double>(slow));
  // This average is fed the difference of the other two, not the source.
  k::Ewm es_sig = k::Ewm::span(static_cast<double>(sig));
  static constexpr std::array<std::string_view, 3> keys{"macd", "signal", "hist"};
  const k::Want want = want_of(keys, a);
  const std::size_t n = a.s.size();
  // Only the lines wanted are stored (every bar of each is written below).
  std::vector<double> line[3];
  double* out[3];
  for (std::size_t j = 0; j < 3; ++j) {
    // The arrays get their full size here and are not resized later, so the data() pointers stay
    // valid through the loop. A null pointer marks a line nobody asked for.
    if (want(keys[j])) line[j] = buffers::take(n);
    out[j] = want(keys[j]) ? line[j].data() : nullptr;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // A step changes the average's state, so each bar is fed once, in order, to all three
    // averages, even when a single line is stored. With averages of 10.5 and 10.2, m is 0.3; a
    // signal of 0.2 then gives a hist of 0.1.
    const double m = ef.step(a.s[i]) - es.step(a.s[i]);
    const double signal = es_sig.step(m);
    if (out[0]) out[0][i] = m;
    if (out[1]) out[1][i] = signal;
    if (out[2]) out[2][i] = m - signal;
  }
  std::vector<std::pair<std::string, Series>> result;
  for (std::size_t j = 0; j < 3; ++j)
    if (want(keys[j])) result.emplace_back(std::string(keys[j]), share(std::move(line[j])));
  return Result::mapping(std::move(result), !want.all());
}

Result osma(IndicatorCache&, const Args& a) {
  const int64_t fast = param_int(a.p, 0, 12), slow = param_int(a.p, 1, 26), sig = param_int(a.p, 2, 9);
  k::Ewm ef = k::Ewm::span(static_cast<double>(fast)), es = k::Ewm::span(static_cast<double>(slow));
  k::Ewm es_sig = k::Ewm::span(static_cast<double>(sig));
  std::vector<double> out = buffers::take(a.s.size());  // every bar is written below
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double m = ef.step(a.s[i]) - es.step(a.s[i]);
    // The same steps in the same order as MACD's hist line, so equal periods give equal values.
    out[i] = m - es_sig.step(m);
  }
  return out;
}

Result roll_max(IndicatorCache&, const Args& a) { return k::roll_max(a.s, param_int(a.p, 0)); }
Result roll_min(IndicatorCache&, const Args& a) { return k::roll_min(a.s, param_int(a.p, 0)); }
Result mom(IndicatorCache&, const Args& a) { return k::mom(a.s, param_int(a.p, 0)); }
Result wma(IndicatorCache&, const Args& a) { return k::wma(a.s, param_int(a.p, 0)); }
Result smma(IndicatorCache&, const Args& a) { return k::rma(a.s, static_cast<double>(param_int(a.p, 0))); }
Result dema(IndicatorCache&, const Args& a) { return k::dema(a.s, static_cast<double>(param_int(a.p, 0))); }
Result tema(IndicatorCache&, const Args& a) { return k::tema(a.s, static_cast<double>(param_int(a.p, 0))); }
Result hma(IndicatorCache&, const Args& a) { return k::hma(a.s, param_int(a.p, 0)); }
Result sar(IndicatorCache& c, const Args& a) {
  // Both parameters are fractions and are read as doubles; an integer conversion could not hold
  // 0.02 or 0.2.
  return k::sar(c.h, c.l, param_double(a.p, 0, 0.02), param_double(a.p, 1, 0.2));
}
Result kama(IndicatorCache&, const Args& a) {
  return k::kama(a.s, param_int(a.p, 0, 10), param_int(a.p, 1, 2), param_int(a.p, 2, 30));
}
Result vidya(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0, 14), cmo_period = param_int(a.p, 1, 9);
  // n is not tested, because it enters no memo key; the period of the CMO does.
  if (c.previous_path() || !memo_period(cmo_period)) return k::vidya(a.s, n, cmo_period);
  // The CMO from the memo: VIDYA of other lengths over the same window read it.
  const double params[] = {dk(cmo_period)};
  // The local Series shares ownership of the array, which keeps it alive while vidya_of reads it.
  const Series cmo = c.part("vidya_cmo", params, a.source, [&] { return Result(k::vidya_cmo(a.s, cmo_period)); }).single();
  return k::vidya_of(a.s, *cmo, n, cmo_period);
}
Result vortex(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0);
  return wanted_lines<k::VortexLines>(a, [&](k::Want w) { return k::vortex(c.h, c.l, c.c, n, w); });
}
Result aroon(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0);
  return wanted_lines<k::AroonLines>(a, [&](k::Want w) { return k::aroon(c.h, c.l, n, w); });
}
Result ichimoku(IndicatorCache& c, const Args& a) {
  const int64_t t = param_int(a.p, 0, 9), kj = param_int(a.p, 1, 26), sb = param_int(a.p, 2, 52);
  return wanted_lines<k::IchimokuLines>(a, [&](k::Want w) { return k::ichimoku(c.h, c.l, c.c, t, kj, sb, w); });
}
// No Want is passed, so every line is kept and the result counts as full, whichever output was
// asked for. FRACTALS, SWING, SUPERTREND and SESSION do the same.
Result heiken(IndicatorCache& c, const Args&) { return lines(k::heiken(c.o, c.h, c.l, c.c)); }
Result fractals(IndicatorCache& c, const Args&) { return lines(k::fractals(c.h, c.l)); }
Result hurst(IndicatorCache&, const Args& a) { return k::hurst(a.s, param_int(a.p, 0)); }
Result volregime(IndicatorCache& c, const Args& a) {
  const int64_t atr_p = param_int(a.p, 0, 14), look = param_int(a.p, 1, 100);
  // The look-back stays out of this test because the ATR is looked up by its period alone:
  // look-backs of 100 and 200 over ATR(14) read one series.
  if (c.previous_path() || !memo_period(atr_p))
    return k::volregime(c.h, c.l, c.c, static_cast<double>(atr_p), look);
  return k::volregime_of(*atr_of(c, atr_p), look);  // the ATR of its period from the memo
}
Result stddev(IndicatorCache&, const Args& a) { return k::stddev(a.s, param_int(a.p, 0)); }

Result rsi(IndicatorCache&, const Args& a) { return k::rsi(a.s, param_int(a.p, 0)); }
Result adx(IndicatorCache& c, const Args& a) { return k::adx(c.h, c.l, c.c, param_int(a.p, 0)); }
Result macd_hist(IndicatorCache&, const Args& a) { return k::macd_hist(a.s, param_int(a.p, 0)); }
Result bb_pos(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0);
  // No memo_period test is needed here, since mean_sd makes that choice itself.
  if (c.previous_path()) return k::bb_pos(a.s, n);
  const Result parts = mean_sd(c, a, n);
  // find gives a pointer to a Series and the Series points to the array, hence two dereferences.
  // mean_sd puts both names in its result, so neither lookup comes back empty. parts must outlive
  // this call because it holds the arrays.
  return k::bb_pos_of(a.s, **parts.find("mean"), **parts.find("sd"));
}
Result stoch_k(IndicatorCache& c, const Args& a) { return k::stoch_k(c.h, c.l, c.c, param_int(a.p, 0)); }
Result cci(IndicatorCache& c, const Args& a) { return k::cci(c.h, c.l, c.c, param_int(a.p, 0)); }
Result wpr(IndicatorCache& c, const Args& a) { return k::wpr(c.h, c.l, c.c, param_int(a.p, 0)); }
Result dem(IndicatorCache& c, const Args& a) { return k::demarker(c.h, c.l, param_int(a.p, 0)); }
Result mfi(IndicatorCache& c, const Args& a) { return k::mfi(c.h, c.l, c.c, c.v, param_int(a.p, 0)); }
Result trix(IndicatorCache&, const Args& a) { return k::trix(a.s, param_int(a.p, 0)); }
Result rvi(IndicatorCache& c, const Args& a) { return k::rvi(c.o, c.h, c.l, c.c, param_int(a.p, 0)); }
Result ao(IndicatorCache& c, const Args&) { return k::ao(c.h, c.l); }
Result ac(IndicatorCache& c, const Args&) { return k::ac(c.h, c.l); }
Result bulls(IndicatorCache& c, const Args& a) { return k::bulls(c.h, c.c, param_int(a.p, 0)); }
Result bears(IndicatorCache& c, const Args& a) { return k::bears(c.l, c.c, param_int(a.p, 0)); }
Result roc(IndicatorCache&, const Args& a) { return k::roc(a.s, param_int(a.p, 0)); }
Result stochrsi(IndicatorCache& c, const Args& a) {
  const int64_t rsi_p = param_int(a.p, 0, 14), stoch_p = param_int(a.p, 1, 14), smooth = param_int(a.p, 2, 3);
  // smooth is left out of the test because it enters no key; it is applied after the memo has been
  // read.
  if (c.previous_path() || !memo_period(rsi_p) || !memo_period(stoch_p))
    return k::stochrsi(a.s, rsi_p, stoch_p, smooth);
  // The RSI block of the source and the unsmoothed oscillator from the memo: STOCHRSI of other
  // smoothings read the same.
  const double p1[] = {dk(rsi_p)}, p2[] = {dk(rsi_p), dk(stoch_p)};
  // The key holds both periods, as either one changes the raw values. The RSI is asked for inside
  // the maker, so it is needed only when the raw oscillator has to be made, and it lands under the
  // RSI block's own key.
  const Series raw = c.part("stochrsi_raw", p2, a.source, [&] {
    const Series r = c.block_series("RSI", p1, a.source, [&] { return Result(k::rsi(a.s, rsi_p)); });
    return Result(k::stochrsi_raw(*r, stoch_p));
  }).single();
  return k::roll_mean(*raw, smooth);
}
Result ultosc(IndicatorCache& c, const Args& a) {
  const int64_t p[3] = {param_int(a.p, 0, 7), param_int(a.p, 1, 14), param_int(a.p, 2, 28)};
  if (c.previous_path() || !memo_period(p[0]) || !memo_period(p[1]) || !memo_period(p[2]))
    return k::ultosc(c.h, c.l, c.c, p[0], p[1], p[2]);
  // Each window's average is kept: oscillators of other weights of windows read the same ones.
  Series avg[3];
  for (int j = 0; j < 3; ++j) {
    // One window per key: oscillators over 7, 14, 28 and over 7, 21, 28 share the averages of 7
    // and 28. The source is fixed to "close" because the kernel ignores the requested one.
    const double params[] = {dk(p[j])};
    avg[j] = c.part("ultosc_avg", params, "close", [&] { return Result(k::ultosc_avg(c.h, c.l, c.c, p[j])); }).single();
  }
  // The averages go in parameter order, and swapping them would assign each window to another
  // place in the formula.
  return k::ultosc_of(*avg[0], *avg[1], *avg[2]);
}
Result dpo(IndicatorCache&, const Args& a) { return k::dpo(a.s, param_int(a.p, 0)); }
Result ppo(IndicatorCache&, const Args& a) {
  const int64_t fast = param_int(a.p, 0, 12), slow = param_int(a.p, 1, 26), sig = param_int(a.p, 2, 9);
  return wanted_lines<k::PpoLines>(a, [&](k::Want w) { return k::ppo(a.s, fast, slow, sig, w); });
}
Result crsi(IndicatorCache& c, const Args& a) {
  const int64_t rsi_p = param_int(a.p, 0, 3), streak_p = param_int(a.p, 1, 2), rank_p = param_int(a.p, 2, 100);
  if (c.previous_path() || !memo_period(rsi_p) || !memo_period(streak_p) || !memo_period(rank_p))
    return k::crsi(a.s, rsi_p, streak_p, rank_p);
  // Its three parts from the memo: the RSI block of the source, and the streak's RSI and the rank of
  // the change, which the CRSI of other periods read.
  k::require_bars(a.s.size());
  // r1 uses the RSI block's key, so an RSI(3) request on this source and the default CRSI read one
  // series. The other two go in as parts, under names of their own.
  const double p1[] = {dk(rsi_p)}, p2[] = {dk(streak_p)}, p3[] = {dk(rank_p)};
  const Series r1 = c.block_series("RSI", p1, a.source, [&] { return Result(k::rsi(a.s, rsi_p)); });
  const Series r2 = c.part("crsi_streak", p2, a.source, [&] { return Result(k::crsi_streak(a.s, streak_p)); }).single();
  const Series rank = c.part("crsi_rank", p3, a.source, [&] { return Result(k::crsi_rank(a.s, rank_p)); }).single();
  return k::crsi_of(*r1, *r2, *rank);
}
Result bb(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0, 20);
  const double mult = param_double(a.p, 1, 2.0);
  return wanted_lines<k::BandLines>(a, [&](k::Want w) {
    // With neither band wanted no deviation is needed, so the kernel runs directly. A request for
    // all lines accepts both names and takes the shared pair.
    if (c.previous_path() || (!w("upper") && !w("lower"))) return k::bb(a.s, n, mult, w);
    const Result parts = mean_sd(c, a, n);
    // The mean becomes a line of this result, which owns its arrays, so it is copied out of the
    // memo. The deviation is only read and needs no copy.
    return k::bands_around(copy_of(**parts.find("mean")), **parts.find("sd"), mult, w);
  });
}
Result donchian(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0);
  return wanted_lines<k::DonchianLines>(a, [&](k::Want w) { return k::donchian(c.h, c.l, n, w); });
}
Result pchannel(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0);
  return wanted_lines<k::ChannelLines>(a, [&](k::Want w) { return k::pchannel(c.h, c.l, n, w); });
}
Result keltner(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0, 20);
  const double mult = param_double(a.p, 1, 2.0);
  const int64_t atr_p = param_int(a.p, 2, 10);
  // bands_around receives just the middle and the width, so columns of unequal length go to the
  // whole kernel, which is given all three. The multiplier enters no key: bands at 1.5 and 2.0
  // read the same two series.
  return wanted_lines<k::BandLines>(a, [&](k::Want w) {
    // The middle is the EMA block of the close, the width the ATR block: both from the memo.
    if (c.previous_path() || (!w("upper") && !w("lower")) || !memo_period(n) || !memo_period(atr_p) ||
        c.h.size() != c.c.size() || c.l.size() != c.c.size())
      return k::keltner(c.h, c.l, c.c, n, mult, atr_p, w);
    const double ema_p[] = {dk(n)};
    // Uses the close column and the "close" key whatever source was requested. The two must stay
    // paired, or an EMA of another column would be read as the EMA of the close.
    const Series middle = c.block_series("EMA", ema_p, "close", [&] { return Result(k::ema(c.c, dk(n))); });
    const Series width = atr_of(c, atr_p);
    return k::bands_around(copy_of(*middle), *width, mult, w);
  });
}
Result envelopes(IndicatorCache&, const Args& a) {
  const int64_t n = param_int(a.p, 0, 20);
  const double dev = param_double(a.p, 1, 1.0);
  return wanted_lines<k::BandLines>(a, [&](k::Want w) { return k::envelopes(a.s, n, dev, w); });
}
Result obv(IndicatorCache& c, const Args&) { return k::obv(c.c, c.v); }
Result ad(IndicatorCache& c, const Args&) { return k::ad(c.h, c.l, c.c, c.v); }
Result force(IndicatorCache& c, const Args& a) { return k::force(c.c, c.v, param_int(a.p, 0)); }
Result cmf(IndicatorCache& c, const Args& a) { return k::cmf(c.h, c.l, c.c, c.v, param_int(a.p, 0)); }
Result chaikinosc(IndicatorCache& c, const Args& a) {
  return k::chaikin_osc(c.h, c.l, c.c, c.v, param_int(a.p, 0, 3), param_int(a.p, 1, 10));
}
Result vwap(IndicatorCache& c, const Args& a) { return k::vwap(c.h, c.l, c.c, c.v, param_int(a.p, 0)); }

// ---- Market structure -----------------------------------------------------------------------
// The source only names the side: "low" the swing lows, anything else the swing highs.
bool up_side(const Args& a) { return a.source != "low"; }
// The side's swing level alone (the other side of the pivot dictionary is not needed), kept in the
// memo: the level blocks of one pivot width read the same levels.
Series anchor(IndicatorCache& c, int64_t kk, bool up) {
  // The side takes the source's place in the key, so highs and lows of width 3 are two entries. A
  // SWEEP and a RETEST with source "close" both read the "high" one.
  const double params[] = {dk(kk)};
  return c.part("swing_level", params, up ? "high" : "low", [&] {
    return Result(k::swing_level(up ? c.h : c.l, dk(kk), up));
  }).single();
}

Result swing(IndicatorCache& c, const Args& a) { return lines(k::swings(c.h, c.l, dk(param_int(a.p, 0, 3)))); }
Result breakclose(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3);
  param_int(a.p, 1, 3);  // converted, not used
  const bool up = up_side(a);
  return k::to_series(k::break_close(c.c, *anchor(c, kk, up), up));
}
Result falsebreak(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3), w = param_int(a.p, 1, 3);
  const bool up = up_side(a);
  return k::to_series(k::false_break(c.c, *anchor(c, kk, up), up, w));
}
Result reclaim(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3), w = param_int(a.p, 1, 3);
  const bool up = up_side(a);
  return k::to_series(k::reclaim(c.c, *anchor(c, kk, up), up, w));
}
Result retest(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3), w = param_int(a.p, 1, 3);
  const bool up = up_side(a);
  // The column is the one facing the level: lows against a level made from highs on the up side,
  // highs against a level made from lows on the other.
  return k::to_series(k::retest(c.c, up ? c.l : c.h, *anchor(c, kk, up), up, w));
}
Result iguais(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3);
  const double tol = param_double(a.p, 1, 0.25);
  // The ATR period is fixed at 14, so the parameters change only the width and the tolerance.
  // RANGE reads the same memo entry.
  return k::to_series(k::iguais(c.h, c.l, *atr_of(c, 14), dk(kk), tol, up_side(a)));
}
Result neckline(IndicatorCache& c, const Args& a) { return k::neckline(c.h, c.l, dk(param_int(a.p, 0, 3)), up_side(a)); }
Result range(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0, 20);
  return k::range_amp(c.h, c.l, *atr_of(c, 14), dk(n));
}
Result insidebar(IndicatorCache& c, const Args& a) { return k::inside_count(c.h, c.l, dk(param_int(a.p, 0, 8))); }
Result absorcao(IndicatorCache& c, const Args& a) {
  const int64_t n_ext = param_int(a.p, 0, 20), janela = param_int(a.p, 1, 8);
  // This flag is true for "low", the opposite sense to up_side.
  return k::absorb_count(c.h, c.l, c.c, dk(n_ext), dk(janela), a.source == "low");
}
Result estado(IndicatorCache& c, const Args& a) { return k::estado(c.h, c.l, dk(param_int(a.p, 0, 3))); }
Result bos(IndicatorCache& c, const Args& a) {
  // Unlike the handlers that call anchor, this one and CHOCH pass the raw highs and lows to the
  // kernel and take no level from the memo.
  return k::to_series(k::bos(c.c, c.h, c.l, dk(param_int(a.p, 0, 3)), up_side(a)));
}
Result choch(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3), mem = param_int(a.p, 1, 8);
  return k::to_series(k::choch(c.c, c.h, c.l, dk(kk), dk(mem), up_side(a)));
}
Result sweep(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3);
  const bool up = up_side(a);
  return k::to_series(k::sweep(c.h, c.l, c.c, *anchor(c, kk, up), up));
}
Result distatr(IndicatorCache& c, const Args& a) {
  const int64_t kk = param_int(a.p, 0, 3), p = param_int(a.p, 1, 14);
  // With the default period of 14 this is the ATR entry that IGUAIS and RANGE read as well.
  return k::dist_atr(c.c, *anchor(c, kk, up_side(a)), *atr_of(c, p));
}

Result supertrend(IndicatorCache& c, const Args& a) {
  const int64_t n = param_int(a.p, 0, 10);
  const double mult = param_double(a.p, 1, 3.0);
  if (c.previous_path() || !memo_period(n)) return lines(k::supertrend(c.h, c.l, c.c, n, mult));
  // The ATR of its period from the memo.
  k::require_length(c.c.size(), {c.h.size(), c.l.size()});
  // Both checks stand before the ATR is requested, so a series they refuse leaves no ATR in the
  // memo.
  k::require_bars(c.c.size());
  return lines(k::supertrend_of(c.h, c.l, c.c, *atr_of(c, n), mult));
}

Result volhour(IndicatorCache& c, const Args& a) {
  const int64_t win = param_int(a.p, 0, 120);
  // Without a time column no bar has a slot, so the whole block reads NaN.
  if (!c.t) return all_nan(c);
  const auto& ts = *c.t;
  // Slot hhmm of each bar with a time. A bar without a time has no slot: it is left out of every
  // slot's history and reads NaN (rather than failing the whole block).
  std::vector<double> rng, slot;
  // Bar index of each compacted entry. If bar 1 of three has no time, at is {0, 2} and the second
  // value belongs to bar 2.
  std::vector<std::size_t> at;
  rng.reserve(c.n);
  slot.reserve(c.n);
  for (std::size_t i = 0; i < c.n && i < ts.size(); ++i) {
    if (ts[i] == py::NaT) continue;
    // % keeps the sign of its left operand, so a time before the epoch would give a negative part.
    // Adding a day and reducing again corrects that: -1 hour becomes 23 hours.
    const int64_t in_day = ((ts[i] % py::kNsPerDay) + py::kNsPerDay) % py::kNsPerDay;
    rng.push_back(c.h[i] - c.l[i]);
    // 14:35 becomes 1435 and 09:05 becomes 905, so bars at the same minute of different days share
    // a slot.
    slot.push_back(static_cast<double>((in_day / py::kNsPerHour) * 100 + (in_day % py::kNsPerHour) / py::kNsPerMinute));
    at.push_back(i);
  }
  auto values = k::vol_by_hour(rng, slot, win);
  // When no bar was skipped the compacted indexes are the bar indexes, and the values can go back
  // as they are.
  if (at.size() == c.n) return values;
  std::vector<double> out(c.n, kNaN);
  for (std::size_t j = 0; j < at.size(); ++j) out[at[j]] = values[j];
  return out;
}

Result ratio(IndicatorCache& c, const Args&) {
  if (!c.peer_close) return all_nan(c);
  std::vector<double> out(c.n, kNaN);
  // Read by this series' bar index, so the peer must be aligned with it and hold at least n bars.
  const auto& pc = *c.peer_close;
  // A peer price near zero or NaN fails the test, and the bar keeps its NaN.
  for (std::size_t i = 0; i < c.n; ++i)
    if (std::fabs(pc[i]) > 1e-12) out[i] = c.c[i] / pc[i];
  return out;
}

Result rs(IndicatorCache& c, const Args& a) {
  if (!c.peer_close) return all_nan(c);
  const int64_t kk = param_int(a.p, 0, 20);
  if (kk < 1 || static_cast<std::size_t>(kk) >= c.n) return all_nan(c);
  auto rb = ret(c.c, kk), rp = ret(*c.peer_close, kk);
  std::vector<double> out(c.n);
  // Difference of the two returns in percentage points: 5% against 2% gives 3.0. NaN in either
  // return carries through, so the first kk bars read NaN.
  for (std::size_t i = 0; i < c.n; ++i) out[i] = 100.0 * (rb[i] - rp[i]);
  return out;
}

Result sessao(IndicatorCache& c, const Args& a);
Result session(IndicatorCache& c, const Args&) { return lines(k::session_ohlc(c.o, c.h, c.l, c.c, c.t)); }

Result sessao(IndicatorCache& c, const Args& a) {
  // Without times both lines go back as a full result of NaN, whatever output was asked for.
  if (!c.t)
    return Result::mapping(std::vector<std::pair<std::string, std::vector<double>>>{
        {"high", std::vector<double>(c.n, kNaN)}, {"low", std::vector<double>(c.n, kNaN)}});
  // Whole hours from 0 to 23, held as doubles so that NaN can mark a bar with no time. Bars beyond
  // the end of the time column keep NaN too.
  std::vector<double> hour(c.n, kNaN);
  const auto& ts = *c.t;
  for (std::size_t i = 0; i < c.n && i < ts.size(); ++i)
    if (ts[i] != py::NaT)
      hour[i] = static_cast<double>((((ts[i] % py::kNsPerDay) + py::kNsPerDay) % py::kNsPerDay) / py::kNsPerHour);
  // Converted to double to compare with the hour column; by default the bounds are 2 and 10.
  const double hi = dk(param_int(a.p, 0, 2)), hf = dk(param_int(a.p, 1, 10));
  static constexpr std::array<std::string_view, 2> keys{"high", "low"};
  const k::Want want = want_of(keys, a);
  std::vector<std::pair<std::string, Series>> out;
  // Each wanted line is a kernel call of its own, so asking for one saves the other. j == 0
  // selects the high and must follow the order of keys.
  for (std::size_t j = 0; j < 2; ++j)
    if (want(keys[j])) out.emplace_back(std::string(keys[j]), share(k::sessao_extremo(c.h, c.l, hour, hi, hf, j == 0)));
  return Result::mapping(std::move(out), !want.all());
}

// A null handler keeps the name known to the table while compute refuses to run it.
struct Row {
  std::string_view name;
  Handler fn;  // nullptr: not part of this build yet
};

// The chain in order, made from the block list (genome/block_list.hpp). Names are distinct, so
// the order only documents the chain.
const std::vector<Row>& rows() {
// #name turns the block's name into a string and kernel names a handler above. The trailing ...
// absorbs the remaining columns of the block list, which this table does not use.
#define QUARNET_KERNEL_ROW(name, kernel, ...) Row{#name, kernel},
  static const std::vector<Row> r = {QUARNET_BLOCKS(QUARNET_KERNEL_ROW)};
#undef QUARNET_KERNEL_ROW
  return r;
}

// Built on first use, and C++ makes the initialisation of a local static safe across threads. The
// string_view keys point into string literals, which last for the whole run. emplace would keep
// the first of two rows with one name.
const std::unordered_map<std::string_view, Handler>& table() {
  static const std::unordered_map<std::string_view, Handler> t = [] {
    std::unordered_map<std::string_view, Handler> m;
    for (const auto& row : rows()) m.emplace(row.name, row.fn);
    return m;
  }();
  return t;
}

}  // namespace

// Lists names in chain order, including those whose handler is null; available() tells the two
// kinds apart.
const std::vector<std::string_view>& block_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& row : rows()) v.push_back(row.name);
    return v;
  }();
  return names;
}

// False both for an unknown name and for a known one with no handler, which compute reports as two
// different errors.
bool available(std::string_view name) {
  auto it = table().find(name);
  return it != table().end() && it->second != nullptr;
}

}  // namespace dispatch

namespace {
// The benchmarks' phase timer: processor time of this thread spent in block computations.
thread_local bool t_timing = false;
// Number of timers alive on this thread. A block can compute another inside itself, and only the
// outermost timer may add its time: 5 ms with 2 ms nested counts as 5, not 7.
thread_local int t_depth = 0;
thread_local double t_kernel_s = 0;
double thread_cpu_s() { return 1e-9 * static_cast<double>(platform::thread_cpu_ns()); }
}  // namespace

// Acts on the calling thread only. It belongs between computations, because depth is counted only
// while timing is on and a timer living across the switch would leave the count uneven.
void IndicatorCache::test_time_kernels(bool on) {
  t_timing = on;
  t_kernel_s = 0;
}
// Reading clears the total, so successive calls report separate stretches of work.
double IndicatorCache::test_kernel_seconds() {
  const double s = t_kernel_s;
  t_kernel_s = 0;
  return s;
}

KernelTimer::KernelTimer() {
  // With timing off the && stops before the increment, so neither the depth nor the clock is
  // touched.
  if (t_timing && t_depth++ == 0) start_ = thread_cpu_s();
}
KernelTimer::~KernelTimer() {
  // Mirrors the constructor: the depth returns to zero when the outermost timer ends, and its
  // whole span is added once.
  if (t_timing && --t_depth == 0) t_kernel_s += thread_cpu_s() - start_;
}

Result IndicatorCache::compute(std::string_view name, std::span<const double> params,
                                std::string_view source, std::string_view output) {
  // Declared first so that resolving the source counts as block time; the destructor also closes
  // the measurement when a handler throws.
  const KernelTimer timer;
  const std::span<const double> s = series(source);
  const auto& t = dispatch::table();
  auto it = t.find(name);
  // An unknown name and a known one with no handler raise different errors, so a caller can tell a
  // typo from a block that is merely absent from this build.
  if (it == t.end()) throw py::KeyError("indicador desconhecido: " + std::string(name));
  if (!it->second) throw NotYetAvailable("indicator not yet available: " + std::string(name));
  // The source goes on unchanged. Handlers compare it with "low" and use it in memo keys, so it
  // must arrive normalised, or one column could end up under two keys.
  return it->second(*this, dispatch::Args{name, params, s, source, output});
}

}  // namespace quarnet::factory::indicators
