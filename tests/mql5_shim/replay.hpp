#pragma once
// The replay of one exported advisor over a price file, bar by bar, against the MQL5 stand-in:
// a tick at each bar's open (the advisor's OnTick), the bar settled by the stand-in broker in the
// backtest's order, a tick at the close (where a refused close is retried), and what is still open
// closed at the last close. Indicator handles read the engine's own series for the same bars.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quarnet/factory/indicators/cache.hpp"

namespace quarnet::testing::replay {

// Bid bars oldest first, times in seconds (UTC), with the closes of a peer symbol (its own
// times: some hours have no peer bar; none at all when the strategy reads no peer).
struct Bars {
  std::vector<double> o, h, l, c, v;
  std::vector<int64_t> t;
  std::vector<double> peer_c;
  std::vector<int64_t> peer_t;
};
// The peer's name on the replayed server.
inline constexpr const char* kPeer = "US500";
// H1 bars of a five-digit quote with week-end gaps, from `seed`, prices on a grid of `tick`, each
// bar opening at the last close. With `gaps`, a daily break, closed days and missing hours too, and
// opens away from the last close (after every missing hour, and on a few bars besides).
Bars generated_bars(uint64_t seed, std::size_t n, double tick = 0.00001, bool gaps = false);
// The engine's cache over the same bars and peer.
std::unique_ptr<factory::indicators::IndicatorCache> cache_of(const Bars& b);

// One round trip in the replayed account. reason: "sl", "moved_sl" (a stop the advisor had moved),
// "tp", "close" (closed by the advisor), "eod" (still open at the last bar).
// sl, tp: the stop and target it opened with, last_sl the stop it closed with; ticket: the position's.
struct ShimDeal {
  int side = 1;
  int64_t entry_bar = 0, exit_bar = 0;
  double entry = 0.0, exit = 0.0, lot = 0.0;
  std::string reason;
  double sl = 0.0, tp = 0.0;
  uint64_t ticket = 0;
  int kind = 0;             // the opening order: 0 market, 1 stop, 2 limit
  int64_t placed = 0;       // the bar it was sent on
  double price = 0.0;       // the opening order's price as the broker took it (a market order's: the quote
                            // it was sent at, which a slipped fill leaves)
  bool rest = false;        // it held the rest of a pending order the broker filled in two parts
  double deviation = 0.0;   // a market order's: the slippage its request allowed, in price
  double fill = 0.0;        // the price it opened at (entry, kept where a comparison reads the deal at its quote)
  double last_sl = 0.0;
  std::vector<std::pair<int64_t, double>> moves;  // each stop the advisor gave it after its fill: (bar, stop)
};
// A refused request: operation, return code, bar, and the position or order it named (0 none).
struct Refused {
  std::string op;
  int code = 0;
  int64_t bar = 0;
  uint64_t ticket = 0;
};

// A pending order as it was accepted: the bar it was sent on, side, kind (1 stop, 2 limit), price.
struct Placed {
  int64_t bar = 0;
  int side = 1, kind = 1;
  double price = 0.0;
};

// A second advisor on the same account: its own symbol's bars (on the same times as the chart's),
// its spread, and the symbol it is attached to (the chart's own for a second magic number on one
// symbol).
struct Companion {
  int advisor = -1;  // -1: none
  const Bars* bars = nullptr;
  factory::indicators::IndicatorCache* cache = nullptr;
  std::string symbol;
  double spread = 0.0;
};

// Broker conditions of a replay.
struct Conditions {
  double tick_size = 0.0;           // 0: the mined tick
  long long stops_level = 0, freeze_level = 0;  // points
  int filling_allowed = 3;          // FOK | IOC
  bool hedging = true;
  // A live account whose server clock is UTC, for bars mined on the New York-close clock (UTC+2,
  // UTC+3 in New York's summer): the chart shows every bar two or three hours earlier, and the
  // advisor learns the offset from the server clock.
  bool utc_server = false;
  // The advisor destroyed and made again (the account kept) at the open of every bar on which a
  // pending order of its waits and no position is open: what it must find again by itself.
  bool restart_while_pending = false;
  // The advisor destroyed and made again (the account kept) at the open of every this many bars
  // after the first; 0 never. A terminal made again has the bars calculated: handles read at once.
  std::size_t restart_every = 0;
  // The advisor destroyed and made again at every bar's close tick (half an hour into the bar),
  // where it must not enter in the bar it was attached in.
  bool restart_mid_bar = false;
  // The same, only in a bar in which a position of its opened: what it must not take for a position
  // of the bar before.
  bool restart_after_fill = false;
  // Every other reading of the strategy's own indicators missing (EMPTY_VALUE, as a buffer has
  // where the terminal could not compute it); the first handle (the stops' ATR) stays whole.
  bool holes = false;
  // The symbol's SYMBOL_EXPIRATION_MODE flags (1 good-till-cancelled, 2 day, 4 specified, 8 specified
  // day); the broker removes an order whose specified expiry has come.
  int expiration_mode = 15;
  // The symbol's volume limits: minimum, step, maximum.
  double vol_min = 0.01, vol_step = 0.01, vol_max = 100.0;
  // The share of market orders the server answers with a requote, a changed price or no quote,
  // drawn per request from `requote_seed`.
  double requote_share = 0.0;
  uint64_t requote_seed = 1;
  // The chart symbol's name on the server (a broker's suffix, "EURUSD.m").
  std::string symbol = "TEST";
  // A live server whose clock runs this many seconds ahead of GMT (0: the tester, where both
  // clocks agree), for bars mined on the New York-close clock: the chart shows them on its clock.
  int64_t gmt_behind = 0;
  // A live server on the New York-close clock itself (UTC+2, UTC+3 in New York's summer): the bars
  // as mined, GMT two or three hours behind.
  bool ny_close_server = false;
  // Restarts in the middle of the bar (at its close tick) every this many bars; 0 never.
  std::size_t restart_mid_every = 0;
  // The share of pending orders the broker fills in two parts (the rest on a later bar that reaches
  // its price), drawn per order from `partial_seed`.
  double partial_share = 0.0;
  uint64_t partial_seed = 1;
  // A trade opened by hand on the chart's symbol (magic 0, a buy of 0.05 at the close) every this
  // many bars while the advisor holds no position and no order (with `manual_with_order`, at the
  // first close after that finds no position on the symbol and the advisor's pending order
  // waiting), closed by hand `manual_bars` bars later; 0 never.
  std::size_t manual_every = 0, manual_bars = 30;
  bool manual_with_order = false;
  // The share of pending-order deletions the server refuses (the advisor must send them again),
  // drawn per request from `delete_seed`.
  double delete_refusal_share = 0.0;
  uint64_t delete_seed = 1;
  // The share of market orders filled at a price slipped within the request's deviation, either
  // way, drawn per request from `slip_seed`.
  double slip_share = 0.0;
  uint64_t slip_seed = 1;
  // The symbol's SYMBOL_TRADE_EXEMODE: 0 request, 1 instant, 2 market execution (the server ignores
  // the deviation: a slipped fill lands up to three times it from the quote).
  int exec_mode = 1;
  // Ticks at every price of the bar's adverse leg (from the open to the low for a buy, to the high
  // for a sell, a tick at a time) while the advisor holds a position, before the bar settles: what
  // an advisor that closes at market at a price within the bar is run on. The broker's stop, where
  // the leg reaches it, fills first.
  bool ticks_in_bar = false;
  Companion companion;
};

// Ticks at the open's price that follow a requoted request (the quote comes back): an entry
// requoted on each of them and on the open's own is lost.
inline constexpr int kRequoteTicks = 4;

struct Outcome {
  bool found = false;               // the advisor was generated (the export accepted the case)
  bool init_ok = false;
  int handles = 0;                  // indicator handles the advisor holds after its start
  std::vector<ShimDeal> deals;
  std::vector<std::string> refusals;
  std::vector<std::string> printed;
  int restarts = 0;
  int pending_placed = 0, pending_with_expiry = 0;  // pending orders accepted, those with a server expiry
  std::vector<Refused> refused;     // the refusals, with their bars
  std::vector<Placed> placed;       // the pending orders it placed
  std::vector<std::pair<int64_t, std::string>> journal;  // printed lines with their bars
  // (ticket, bar): a position inside the freeze level at the bar's open tick.
  std::set<std::pair<uint64_t, int64_t>> frozen_at_open;
  int requotes = 0;
  int delete_refusals = 0, slips = 0;  // deletions the server refused, market fills it slipped
  // The advisor's pending orders filled on a netting account into a position it did not open:
  // ticket and bar.
  std::vector<std::pair<uint64_t, int64_t>> into_foreign;
  // Pending orders the broker filled in two parts: the ticket and the first part's volume.
  std::map<uint64_t, double> partly_filled;
  // The trades opened by hand: "manual" where closed by hand, else the closing reason.
  std::vector<ShimDeal> manual_deals;
  // The second advisor's: it started, its round trips, its refusals.
  bool companion_ok = false;
  std::vector<ShimDeal> companion_deals;
  std::vector<Refused> companion_refused;
};

// Replays advisor `k` over `bars` (whose cache is `cache`) with spread `spread` in price. The
// advisor starts on bar `start`, with the bars before it as the chart's history (as a terminal has
// history before an advisor is attached); its handles have no reading on their first `not_ready`
// ticks.
Outcome run(int k, const Bars& bars, factory::indicators::IndicatorCache& cache, double spread,
            const Conditions& cond = {}, std::size_t start = 0, long long not_ready = 2);

}  // namespace quarnet::testing::replay
