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

// The chart series of `b` as the terminal shows them (newest first).
sh::Bars_ chart_of(const Bars& b) {
  sh::Bars_ chart;
  for (std::size_t k = b.c.size(); k-- > 0;) {
    chart.time.push_back(b.t[k]);
    chart.open.push_back(b.o[k]);
    chart.high.push_back(b.h[k]);
    chart.low.push_back(b.l[k]);
    chart.close.push_back(b.c[k]);
    chart.volume.push_back(static_cast<long long>(b.v[k]));
  }
  return chart;
}

// The symbols of a replay: the chart's, and the second advisor's when it has one of its own.
struct Feed {
  std::string symbol;
  const Bars* bars;
  IndicatorCache* cache;
};

void reset_stand_in(const Bars& b, IndicatorCache& cache, double spread, const Conditions& cond,
                    const Bars* second = nullptr) {
  sh::all_series().clear();
  sh::handles().clear();
  sh::buffers().clear();
  sh::printed().clear();
  sh::journal().clear();
  sh::journal_bar() = 0;
  sh::ticks_seen() = 0;
  sh::last_error() = 0;
  sh::broker() = sh::Broker_{};
  sh::broker().spread = spread;
  sh::broker().filling_allowed = cond.filling_allowed;
  sh::broker().requote_share = cond.requote_share;
  sh::broker().rng.seed(cond.requote_seed);
  sh::broker().partial_share = cond.partial_share;
  sh::broker().partial_rng.seed(cond.partial_seed);
  sh::broker().delete_refusal_share = cond.delete_refusal_share;
  sh::broker().delete_rng.seed(cond.delete_seed);
  sh::broker().slip_share = cond.slip_share;
  sh::broker().slip_rng.seed(cond.slip_seed);
  auto& term = sh::terminal();
  term = sh::Terminal{};
  term.tester = !cond.utc_server && !cond.ny_close_server && cond.gmt_behind == 0;
  term.hedging = cond.hedging;
  term.tick_size = cond.tick_size > 0.0 ? cond.tick_size : kTick;  // the point stays kTick
  term.tick_value = kPointValue * term.tick_size;
  term.stops_level = cond.stops_level;
  term.freeze_level = cond.freeze_level;
  term.expiration_mode = cond.expiration_mode;
  term.exec_mode = cond.exec_mode;
  term.vol_min = cond.vol_min;
  term.vol_step = cond.vol_step;
  term.vol_max = cond.vol_max;
  sh::mql5_point = kTick;
  sh::mql5_digits = kDigits;
  sh::mql5_symbol = cond.symbol;
  sh::trade = sh::CTrade{};

  std::vector<Feed> feeds{{cond.symbol, &b, &cache}};
  const Companion& co = cond.companion;
  if (co.advisor >= 0 && co.symbol != cond.symbol) feeds.push_back({co.symbol, second, co.cache});
  sh::server_symbols().clear();
  for (const Feed& f : feeds) {
    const sh::Bars_ chart = chart_of(*f.bars);
    sh::series(f.symbol)[sh::PERIOD_CURRENT] = chart;
    sh::series(f.symbol)[sh::PERIOD_H1] = chart;
    sh::server_symbols().push_back(f.symbol);
  }
  // H4 and D1 bars, uncovered up to the bar in progress, when an advisor first reads them.
  sh::series_loader() = [feeds](const std::string& sym, sh::ENUM_TIMEFRAMES tf) {
    if (tf != sh::PERIOD_H4 && tf != sh::PERIOD_D1) return;
    for (const Feed& f : feeds)
      if (f.symbol == sym) {
        sh::Bars_ s = higher_series(*f.bars, *f.cache, tf);
        while (s.skip < s.time.size() && s.time[s.skip] > sh::terminal().server_now) ++s.skip;
        sh::all_series_()[sym][static_cast<int>(tf)] = std::move(s);
      }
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
    sh::server_symbols().push_back(kPeer);
  }

  // Each handle reads the series of the symbol whose advisor creates it.
  sh::indicator_feed() =
      [feeds, holes = cond.holes, created = 0](
          const std::string& fn, sh::ENUM_TIMEFRAMES tf,
          const std::vector<double>& args) mutable -> std::optional<std::vector<std::vector<double>>> {
    const auto block = block_of(fn, args);
    if (!block) return std::nullopt;
    IndicatorCache* own = feeds.front().cache;
    for (const Feed& f : feeds)
      if (f.symbol == sh::mql5_symbol) own = f.cache;
    const bool higher = tf == sh::PERIOD_H4 || tf == sh::PERIOD_D1;
    IndicatorCache& on = higher ? *own->test_tf_view(tf_code(tf)).sub : *own;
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

// The bars as a server on `cond`'s clock shows them: on UTC, or a fixed offset ahead of it.
Bars on_server_clock(const Bars& mined, const Conditions& cond) {
  Bars b = mined;
  if (!cond.utc_server && cond.gmt_behind == 0) return b;
  const int64_t ahead = cond.utc_server ? 0 : cond.gmt_behind;
  for (int64_t& t : b.t) t = utc_of_mined(t) + ahead;
  for (int64_t& t : b.peer_t) t = utc_of_mined(t) + ahead;
  return b;
}

// Uncovers the bars formed by the time chart bar `i` opens, on every symbol and timeframe.
void uncover(const Bars& b, std::size_t i) {
  for (auto& [symbol, by_tf] : sh::all_series())
    for (auto& [tf, s] : by_tf) {
      std::size_t skip = 0;
      while (skip < s.time.size() && s.time[skip] > b.t[i]) ++skip;
      s.skip = skip;
    }
}
// The same, a bar later: each series uncovers what opened by then (the bar lists are the series'
// own, so a lookup cache keeps them).
void uncover_next(const Bars& b, std::size_t i) {
  for (auto& [symbol, by_tf] : sh::all_series_())
    for (auto& [tf, s] : by_tf)
      while (s.skip > 0 && s.time[s.skip - 1] <= b.t[i]) --s.skip;
}

// Whether the server answered a request after the first `from` refusals with a requote (a changed
// price, no quote).
bool requoted_since(std::size_t from) {
  const auto& r = sh::broker().refused;
  for (std::size_t i = from; i < r.size(); ++i)
    if (r[i].code == 10004 || r[i].code == 10020 || r[i].code == 10021) return true;
  return false;
}

// The owner of a trade opened by hand (no advisor's).
constexpr int kManual = 9;

// The GMT instant of server time `t` (bar times as the server shows them).
int64_t gmt_of(int64_t t, const Conditions& cond) {
  if (cond.ny_close_server) return utc_of_mined(t);
  return t - cond.gmt_behind;
}

// The ticks of bar `i`'s adverse leg for the first advisor (Conditions::ticks_in_bar): the bid a
// tick at a time from the open towards the low while it holds a buy, towards the high while it holds
// a sell, each price a tick of the advisor's, up to the broker's stop (which then fills as the bar
// settles) or until the advisor closes. The prices are set back to the open's.
template <class SetPrices>
void adverse_leg(sh::Advisor* advisor, const Bars& b, std::size_t i, const SetPrices& seat) {
  auto& broker = sh::broker();
  const double tick = sh::terminal().tick_size, eps = 1e-3 * tick;
  auto own = [&]() -> const sh::Position_* {
    for (const auto& p : broker.positions)
      if (p.owner == 0 && p.symbol == sh::mql5_symbol) return &p;
    return nullptr;
  };
  const sh::Position_* p = own();
  if (!p) return;
  const int side = p->side;
  const auto steps = static_cast<long long>(std::llround(std::fabs(b.o[i] - (side == 1 ? b.l[i] : b.h[i])) / tick));
  for (long long s = 1; s <= steps && (p = own()) != nullptr && p->side == side; ++s) {
    const double bid = b.o[i] - side * static_cast<double>(s) * tick;
    const double closing = side == 1 ? bid : bid + broker.spread;
    if (p->sl != 0.0 && side * (closing - p->sl) <= eps) break;
    seat(0, bid);
    ++sh::ticks_seen();
    advisor->tick();
  }
  seat(0, b.o[i]);
}

}  // namespace

Outcome run(int k, const Bars& mined, IndicatorCache& cache, double spread, const Conditions& cond, std::size_t start,
            long long not_ready) {
  Outcome out;
  auto it = sh::advisor_registry().find(k);
  if (it == sh::advisor_registry().end()) return out;
  const Companion& co = cond.companion;
  auto second_it = sh::advisor_registry().end();
  if (co.advisor >= 0 && (second_it = sh::advisor_registry().find(co.advisor)) == sh::advisor_registry().end()) return out;
  out.found = true;
  const Bars b = on_server_clock(mined, cond);
  const Bars b2 = co.advisor >= 0 ? on_server_clock(*co.bars, cond) : Bars{};
  reset_stand_in(b, cache, spread, cond, &b2);
  sh::ready_delay() = not_ready;
  const std::size_t n = b.c.size();
  auto& term = sh::terminal();
  auto& broker = sh::broker();
  term.server_now = b.t[start];
  term.gmt_now = gmt_of(b.t[start], cond);
  uncover(b, start);
  // An advisor on the account: its symbol, bars, spread, the object and whether it runs.
  struct Seat {
    std::string symbol;
    const Bars* bars;
    double spread;
    sh::AdvisorFactory make;
    std::unique_ptr<sh::Advisor> advisor;
    bool ok = false;
  };
  std::vector<Seat> seats;
  seats.push_back(Seat{cond.symbol, &b, spread, it->second, nullptr});
  if (co.advisor >= 0) seats.push_back(Seat{co.symbol, &b2, co.spread, second_it->second, nullptr});
  // The terminal as advisor `a` sees it, at price `bid` of its symbol.
  auto seat = [&](std::size_t a, double bid) {
    sh::mql5_symbol = seats[a].symbol;
    broker.acting = static_cast<int>(a);
    broker.spread = seats[a].spread;
    term.bid = bid;
    term.ask = bid + seats[a].spread;
  };
  for (std::size_t a = 0; a < seats.size(); ++a) {
    seat(a, seats[a].bars->o[start]);
    seats[a].advisor = seats[a].make();
    seats[a].ok = seats[a].advisor->init() == sh::INIT_SUCCEEDED;
    if (a == 0) out.handles = static_cast<int>(sh::handles().size());
  }
  out.init_ok = seats[0].ok;
  // The first advisor destroyed and made again, the account kept; false when the new one does not start.
  auto restart = [&] {
    seats[0].advisor->deinit();
    sh::ready_delay() = 0;
    seats[0].advisor = seats[0].make();
    out.init_ok = seats[0].ok = seats[0].advisor->init() == sh::INIT_SUCCEEDED;
    ++out.restarts;
    return out.init_ok;
  };
  std::size_t manual_close = 0;  // the bar whose close ends the trade by hand
  bool manual_due = false;       // one is to open at the next close that finds the advisor's order waiting
  for (std::size_t i = start; out.init_ok && i < n; ++i) {
    if (i > start) uncover_next(b, i);
    broker.bar = static_cast<long long>(i);
    sh::journal_bar() = static_cast<long long>(i);
    term.server_now = term.last_quote = b.t[i];
    term.gmt_now = gmt_of(b.t[i], cond);
    sh::expire_orders();
    seat(0, b.o[i]);
    const bool waiting = cond.restart_while_pending && !broker.orders.empty() && broker.positions.empty();
    if (i > start && (waiting || (cond.restart_every > 0 && (i - start) % cond.restart_every == 0)) && !restart())
      break;
    ++sh::ticks_seen();
    for (std::size_t a = 0; a < seats.size(); ++a) {
      seat(a, seats[a].bars->o[i]);
      sh::note_frozen();
      const std::size_t refused = broker.refused.size();
      if (seats[a].ok) seats[a].advisor->tick();
      // A requote is answered by the next ticks: a few more at the open's price, while the last one
      // drew a requote.
      for (int more = 0; more < kRequoteTicks && seats[a].ok && requoted_since(refused); ++more) {
        const std::size_t before = broker.refused.size();
        ++sh::ticks_seen();
        seats[a].advisor->tick();
        if (!requoted_since(before)) break;
      }
    }
    if (cond.ticks_in_bar && seats[0].ok) adverse_leg(seats[0].advisor.get(), b, i, seat);
    // Every advisor has had its open tick before the bar moves any symbol's prices.
    for (std::size_t a = 0; a < seats.size(); ++a) {
      if (a > 0 && seats[a].symbol == seats[0].symbol) continue;  // one symbol's bar settled once
      seat(a, seats[a].bars->o[i]);
      sh::settle_bar(seats[a].bars->o[i], seats[a].bars->h[i], seats[a].bars->l[i]);
    }
    seat(0, b.c[i]);
    const bool filled = std::any_of(broker.positions.begin(), broker.positions.end(), [&](const sh::Position_& p) {
      return p.owner == 0 && p.entry_bar == static_cast<long long>(i);
    });
    const bool mid = cond.restart_mid_bar || (cond.restart_mid_every > 0 && (i - start) % cond.restart_mid_every == 0);
    if ((mid || (cond.restart_after_fill && filled)) && i > start) {
      term.server_now = b.t[i] + 1800;
      term.gmt_now = gmt_of(b.t[i], cond) + 1800;
      sh::expire_orders();
      if (!restart()) break;
    }
    // A trade by hand at the close: opened while the advisor is flat (or while its order waits),
    // closed a while later.
    if (cond.manual_every > 0) {
      seat(0, b.c[i]);
      for (std::size_t k = broker.positions.size(); k-- > 0;)
        if (broker.positions[k].owner == kManual && i >= manual_close) sh::CTrade::close_position(k, term.bid, "manual");
      const bool no_position = std::none_of(broker.positions.begin(), broker.positions.end(),
                                            [&](const sh::Position_& p) { return p.symbol == cond.symbol; });
      const bool waiting = std::any_of(broker.orders.begin(), broker.orders.end(),
                                       [&](const sh::Order_& o) { return o.symbol == cond.symbol && o.owner == 0; });
      const bool no_order = std::none_of(broker.orders.begin(), broker.orders.end(),
                                         [&](const sh::Order_& o) { return o.symbol == cond.symbol; });
      const bool every = i > start && (i - start) % cond.manual_every == 0;
      manual_due = cond.manual_with_order ? manual_due || every : every;
      if (manual_due && no_position && (cond.manual_with_order ? waiting : no_order)) {
        manual_due = false;
        const sh::ulong tk = broker.next_ticket++;
        broker.positions.push_back(sh::Position_{tk, cond.symbol, 1, 0.05, term.ask, 0.0, 0.0, 0, static_cast<long long>(i),
                                                 false, true, term.server_now});
        broker.positions.back().owner = kManual;
        broker.positions.back().price = term.ask;
        manual_close = i + cond.manual_bars;
      }
    }
    ++sh::ticks_seen();
    for (std::size_t a = 0; a < seats.size(); ++a) {
      seat(a, seats[a].bars->c[i]);
      if (seats[a].ok) seats[a].advisor->tick();
    }
  }
  for (std::size_t a = seats.size(); a-- > 0;) {
    seat(a, seats[a].bars->c[n - 1]);
    for (std::size_t i = broker.positions.size(); i-- > 0;)
      if (broker.positions[i].symbol == seats[a].symbol)
        sh::CTrade::close_position(i, broker.positions[i].side == 1 ? term.bid : term.ask, "eod");
  }
  seat(0, b.c[n - 1]);
  if (out.init_ok) seats[0].advisor->deinit();
  if (seats.size() > 1 && seats[1].ok) seats[1].advisor->deinit();
  out.companion_ok = seats.size() > 1 && seats[1].ok;
  for (const auto& d : broker.deals)
    (d.owner == 0 ? out.deals : d.owner == kManual ? out.manual_deals : out.companion_deals)
        .push_back(ShimDeal{d.side, d.entry_bar, d.exit_bar, d.entry, d.exit, d.lot, d.reason, d.sl, d.tp, d.ticket,
                            d.kind, d.placed, d.price, d.rest, d.deviation, d.entry, d.last_sl,
                            {d.moves.begin(), d.moves.end()}});
  for (const auto& x : broker.into_foreign)
    if (x.owner == 0) out.into_foreign.push_back({static_cast<uint64_t>(x.order), x.bar});
  out.partly_filled = {broker.partly_filled.begin(), broker.partly_filled.end()};
  for (const auto& r : broker.refused) {
    (r.owner == 0 ? out.refused : out.companion_refused).push_back(Refused{r.op, r.code, r.bar, r.ticket});
    if (r.owner == 0) out.refusals.push_back(r.op + " " + std::to_string(r.code));
  }
  for (const auto& o : broker.placed)
    if (o.owner == 0) out.placed.push_back(Placed{o.placed, o.side, o.kind, o.price});
  out.frozen_at_open = {broker.frozen_at_open.begin(), broker.frozen_at_open.end()};
  out.requotes = broker.requotes;
  out.delete_refusals = broker.delete_refusals;
  out.slips = broker.slips;
  out.pending_placed = broker.pending_placed;
  out.pending_with_expiry = broker.pending_with_expiry;
  out.printed = sh::printed();
  out.journal = {sh::journal().begin(), sh::journal().end()};
  sh::indicator_feed() = nullptr;
  sh::series_loader() = nullptr;
  return out;
}

}  // namespace quarnet::testing::replay
