#include "mql5_shim/replay.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "mql5_shim/replay_cases.hpp"
#include "mql5_shim/replay_runtime.hpp"
#include "quarnet/factory/data/fuso.hpp"

namespace mql5_shim {

std::map<int, AdvisorFactory>& advisor_registry() {
  static std::map<int, AdvisorFactory> r;
  return r;
}
bool register_advisor(int k, AdvisorFactory make) {
  advisor_registry()[k] = std::move(make);
  return true;
}

}  // namespace mql5_shim

namespace quarnet::testing::replay {

namespace sh = mql5_shim;
using factory::indicators::IndicatorCache;

namespace {

const char* tf_code(sh::ENUM_TIMEFRAMES tf) {
  switch (tf) {
    case sh::PERIOD_H4: return "H4";
    case sh::PERIOD_D1: return "D1";
    default: return "";
  }
}

// The block, parameters and outputs (by buffer) the engine computes for one handle creation, and
// the factor from the engine's value to the buffer's (TRIX: the terminal's is not in percent).
struct Block {
  std::string name;
  std::vector<double> params;
  std::vector<std::string> outputs;
  double scale = 1.0;
};

std::optional<Block> block_of(const std::string& fn, const std::vector<double>& a) {
  auto p = [&](std::size_t i) { return a.at(i); };
  if (fn == "iMA") {
    static const char* methods[] = {"SMA", "EMA", "SMMA", "WMA"};
    return Block{methods[static_cast<int>(p(2))], {p(0)}, {"value"}};
  }
  if (fn == "iDEMA") return Block{"DEMA", {p(0)}, {"value"}};
  if (fn == "iTEMA") return Block{"TEMA", {p(0)}, {"value"}};
  if (fn == "iAMA") return Block{"KAMA", {p(0), p(1), p(2)}, {"value"}};
  if (fn == "iVIDyA") return Block{"VIDYA", {p(1), p(0)}, {"value"}};
  if (fn == "iSAR") return Block{"SAR", {p(0), p(1)}, {"value"}};
  if (fn == "iRSI") return Block{"RSI", {p(0)}, {"value"}};
  if (fn == "iADXWilder") return Block{"ADX", {p(0)}, {"value"}};
  if (fn == "iCCI") return Block{"CCI", {p(0)}, {"value"}};
  if (fn == "iATR") return Block{"ATR", {p(0)}, {"value"}};
  if (fn == "iStdDev") return Block{"STDDEV", {p(0)}, {"value"}};
  if (fn == "iWPR") return Block{"WPR", {p(0)}, {"value"}};
  if (fn == "iDeMarker") return Block{"DEM", {p(0)}, {"value"}};
  if (fn == "iMFI") return Block{"MFI", {p(0)}, {"value"}};
  if (fn == "iTriX") return Block{"TRIX", {p(0)}, {"value"}, 0.01};
  if (fn == "iAO") return Block{"AO", {}, {"value"}};
  if (fn == "iAC") return Block{"AC", {}, {"value"}};
  if (fn == "iBullsPower") return Block{"BULLS", {p(0)}, {"value"}};
  if (fn == "iBearsPower") return Block{"BEARS", {p(0)}, {"value"}};
  if (fn == "iOBV") return Block{"OBV", {}, {"value"}};
  if (fn == "iAD") return Block{"AD", {}, {"value"}};
  if (fn == "iChaikin") return Block{"CHAIKINOSC", {p(0), p(1)}, {"value"}};
  if (fn == "iMACD") return Block{"MACD", {p(0), p(1), p(2)}, {"macd", "signal"}};
  if (fn == "iBands") return Block{"BB", {p(0), p(2)}, {"middle", "upper", "lower"}};
  if (fn == "iEnvelopes") return Block{"ENVELOPES", {p(0), p(4)}, {"upper", "lower"}};
  if (fn == "iIchimoku") return Block{"ICHIMOKU", {p(0), p(1), p(2)}, {"tenkan", "kijun", "senkou_a", "senkou_b"}};
  return std::nullopt;
}

// A higher timeframe's bars as the terminal shows them (newest first), from the engine's own
// aggregation, each stamped with the opening time of its bin.
sh::Bars_ higher_series(const Bars& b, IndicatorCache& cache, sh::ENUM_TIMEFRAMES tf) {
  const auto& view = cache.test_tf_view(tf_code(tf));
  const int64_t period = static_cast<int64_t>(tf) * 60;
  std::vector<int64_t> bins;
  for (int64_t t : b.t)
    if (bins.empty() || bins.back() != t - t % period) bins.push_back(t - t % period);
  sh::Bars_ out;
  const std::size_t n = std::min(bins.size(), view.bars.close.size());
  for (std::size_t k = n; k-- > 0;) {
    out.time.push_back(bins[k]);
    out.open.push_back(view.bars.open[k]);
    out.high.push_back(view.bars.high[k]);
    out.low.push_back(view.bars.low[k]);
    out.close.push_back(view.bars.close[k]);
    out.volume.push_back(static_cast<long long>(view.bars.volume[k]));
  }
  return out;
}

void reset_stand_in(const Bars& b, IndicatorCache& cache, double spread, const Conditions& cond) {
  sh::all_series().clear();
  sh::handles().clear();
  sh::buffers().clear();
  sh::printed().clear();
  sh::ticks_seen() = 0;
  sh::last_error() = 0;
  sh::broker() = sh::Broker_{};
  sh::broker().spread = spread;
  sh::broker().filling_allowed = cond.filling_allowed;
  auto& term = sh::terminal();
  term = sh::Terminal{};
  term.tester = !cond.utc_server;
  term.hedging = cond.hedging;
  term.tick_size = cond.tick_size > 0.0 ? cond.tick_size : kTick;  // the point stays kTick
  term.tick_value = kPointValue * term.tick_size;
  term.stops_level = cond.stops_level;
  term.freeze_level = cond.freeze_level;
  term.expiration_mode = cond.expiration_mode;
  term.vol_min = 0.01;
  term.vol_step = 0.01;
  term.vol_max = 100.0;
  sh::_Point = kTick;
  sh::_Digits = kDigits;
  sh::_Symbol = "TEST";
  sh::trade = sh::CTrade{};

  sh::Bars_ chart;
  const std::size_t n = b.c.size();
  for (std::size_t k = n; k-- > 0;) {
    chart.time.push_back(b.t[k]);
    chart.open.push_back(b.o[k]);
    chart.high.push_back(b.h[k]);
    chart.low.push_back(b.l[k]);
    chart.close.push_back(b.c[k]);
    chart.volume.push_back(static_cast<long long>(b.v[k]));
  }
  sh::series()[sh::PERIOD_CURRENT] = chart;
  sh::series()[sh::PERIOD_H1] = chart;
  sh::server_symbols() = {"TEST"};
  // H4 and D1 bars, uncovered up to the bar in progress, when the advisor first reads them.
  sh::series_loader() = [&b, &cache](const std::string& sym, sh::ENUM_TIMEFRAMES tf) {
    if (sym != sh::_Symbol || (tf != sh::PERIOD_H4 && tf != sh::PERIOD_D1)) return;
    sh::Bars_ s = higher_series(b, cache, tf);
    while (s.skip < s.time.size() && s.time[s.skip] > sh::terminal().server_now) ++s.skip;
    sh::all_series_()[sym][static_cast<int>(tf)] = std::move(s);
  };
  sh::Bars_ peer;
  for (std::size_t k = b.peer_c.size(); k-- > 0;) {
    peer.time.push_back(b.peer_t[k]);
    peer.open.push_back(b.peer_c[k]);
    peer.volume.push_back(1);
  }
  peer.high = peer.low = peer.close = peer.open;
  if (!b.peer_c.empty()) {
    sh::series(kPeer)[sh::PERIOD_CURRENT] = peer;
    sh::server_symbols() = {"TEST", kPeer};
  }

  sh::indicator_feed() =
      [&cache, holes = cond.holes, created = 0](
          const std::string& fn, sh::ENUM_TIMEFRAMES tf,
          const std::vector<double>& args) mutable -> std::optional<std::vector<std::vector<double>>> {
    const auto block = block_of(fn, args);
    if (!block) return std::nullopt;
    const bool higher = tf == sh::PERIOD_H4 || tf == sh::PERIOD_D1;
    IndicatorCache& on = higher ? *cache.test_tf_view(tf_code(tf)).sub : cache;
    std::vector<std::vector<double>> bufs;
    try {
      for (const auto& out : block->outputs) {
        const auto s = on.get(block->name, std::span<const double>(block->params), "close", out);
        std::vector<double> series(s->rbegin(), s->rend());
        for (double& x : series) x *= block->scale;
        if (holes && created > 0)  // newest first: bar n-1-j; the even bars have no reading
          for (std::size_t j = 0; j < series.size(); ++j)
            if ((series.size() - 1 - j) % 2 == 0) series[j] = sh::EMPTY_VALUE;
        bufs.push_back(std::move(series));
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    ++created;
    return bufs;
  };
}

// The UTC instant of a time on the New York-close clock (UTC+3 while New York keeps summer time,
// else UTC+2).
int64_t utc_of_mined(int64_t mined) {
  const int64_t summer = mined - 3 * 3600;
  return factory::data::fuso_ny(summer) + factory::data::NY_MAIS == 3 * 3600 ? summer : mined - 2 * 3600;
}

// The bars as a server on `cond`'s clock shows them.
Bars on_server_clock(const Bars& mined, const Conditions& cond) {
  Bars b = mined;
  if (!cond.utc_server) return b;
  for (int64_t& t : b.t) t = utc_of_mined(t);
  for (int64_t& t : b.peer_t) t = utc_of_mined(t);
  return b;
}

// Uncovers the bars formed by the time chart bar `i` opens, on every timeframe.
void uncover(const Bars& b, std::size_t i) {
  for (auto& [symbol, by_tf] : sh::all_series())
    for (auto& [tf, s] : by_tf) {
      std::size_t skip = 0;
      while (skip < s.time.size() && s.time[skip] > b.t[i]) ++skip;
      s.skip = skip;
    }
}

}  // namespace

Outcome run(int k, const Bars& mined, IndicatorCache& cache, double spread, const Conditions& cond, std::size_t start,
            long long not_ready) {
  Outcome out;
  auto it = sh::advisor_registry().find(k);
  if (it == sh::advisor_registry().end()) return out;
  out.found = true;
  const Bars b = on_server_clock(mined, cond);
  reset_stand_in(b, cache, spread, cond);
  sh::ready_delay() = not_ready;
  const std::size_t n = b.c.size();
  sh::terminal().server_now = b.t[start];
  uncover(b, start);
  auto advisor = it->second();
  out.init_ok = advisor->init() == sh::INIT_SUCCEEDED;
  out.handles = static_cast<int>(sh::handles().size());
  auto& term = sh::terminal();
  auto& broker = sh::broker();
  auto& chart = sh::series()[sh::PERIOD_CURRENT];
  auto& h1 = sh::series()[sh::PERIOD_H1];
  auto& by_tf = sh::all_series_()[sh::_Symbol];
  sh::Bars_* peer = b.peer_c.empty() ? nullptr : &sh::series(kPeer)[sh::PERIOD_CURRENT];
  // The advisor destroyed and made again, the account kept; false when the new one does not start.
  auto restart = [&] {
    advisor->deinit();
    sh::ready_delay() = 0;
    advisor = it->second();
    out.init_ok = advisor->init() == sh::INIT_SUCCEEDED;
    ++out.restarts;
    return out.init_ok;
  };
  for (std::size_t i = start; out.init_ok && i < n; ++i) {
    if (i > start) {  // the chart's skip falls by one; higher series and the peer's only where a bar opened
      chart.skip = h1.skip = n - 1 - i;
      sh::Bars_* higher[] = {peer, nullptr, nullptr};
      if (auto it = by_tf.find(sh::PERIOD_H4); it != by_tf.end()) higher[1] = &it->second;
      if (auto it = by_tf.find(sh::PERIOD_D1); it != by_tf.end()) higher[2] = &it->second;
      for (sh::Bars_* s : higher)
        while (s && s->skip > 0 && s->time[s->skip - 1] <= b.t[i]) --s->skip;
    }
    broker.bar = static_cast<long long>(i);
    term.server_now = term.gmt_now = term.last_quote = b.t[i];
    term.bid = b.o[i];
    term.ask = b.o[i] + spread;
    sh::expire_orders();
    const bool waiting = cond.restart_while_pending && !broker.orders.empty() && broker.positions.empty();
    if (i > start && (waiting || (cond.restart_every > 0 && (i - start) % cond.restart_every == 0)) && !restart())
      break;
    ++sh::ticks_seen();
    advisor->tick();
    sh::settle_bar(b.o[i], b.h[i], b.l[i]);
    term.bid = b.c[i];
    term.ask = b.c[i] + spread;
    const bool filled = std::any_of(broker.positions.begin(), broker.positions.end(),
                                    [&](const sh::Position_& p) { return p.entry_bar == static_cast<long long>(i); });
    if ((cond.restart_mid_bar || (cond.restart_after_fill && filled)) && i > start) {
      term.server_now = b.t[i] + 1800;
      sh::expire_orders();
      if (!restart()) break;
    }
    ++sh::ticks_seen();
    advisor->tick();
  }
  while (!broker.positions.empty()) {
    const auto& p = broker.positions.back();
    sh::CTrade::close_position(broker.positions.size() - 1, p.side == 1 ? b.c[n - 1] : b.c[n - 1] + spread, "eod");
  }
  if (out.init_ok) advisor->deinit();
  for (const auto& d : broker.deals)
    out.deals.push_back(ShimDeal{d.side, d.entry_bar, d.exit_bar, d.entry, d.exit, d.lot, d.reason});
  out.refusals = broker.refusals;
  out.pending_placed = broker.pending_placed;
  out.pending_with_expiry = broker.pending_with_expiry;
  out.printed = sh::printed();
  sh::indicator_feed() = nullptr;
  sh::series_loader() = nullptr;
  return out;
}

}  // namespace quarnet::testing::replay
