#pragma once
// The trading side of the MQL5 stand-in: indicator handles created through a hook the test sets,
// positions and pending orders of one account (any number of symbols and magic numbers), and a
// trade class that checks each request as a broker does (volume within the symbol's minimum,
// maximum and step, price on the tick grid, stops and freeze levels measured from the closing
// side, filling mode, pending price beyond the market, the expiry types the symbol allows, and on
// a seeded share of market orders a requote, a price change or no quote at all; a new or moved stop
// or target inside the freeze level; on a seeded share of deletions a refusal the advisor must send
// again) and records every fill (on a seeded share of market orders at a price slipped within the
// request's deviation, or beyond it on a symbol of market execution, whose server ignores it), and
// every stop a position is given after its fill; orders that left the book stay in the history as placed, and an order whose expiry has
// come is removed by expire_orders(). A seeded share of pending orders fills in two parts: the
// first at the trigger, the rest left in the book with the same ticket, filled when a later bar
// reaches its price (a second position on a hedging account, added to the symbol's position on a
// netting one). On a netting account every fill joins the symbol's position, or reduces, closes or
// reverses one of the other side, whoever opened it (the broker notes a fill into another's). Quotes, levels and volumes are the terminal's: a test that
// runs advisors on two symbols sets the terminal to a symbol's before each of its ticks. Bars are
// settled by
// settle_bar() after the tick at the open, in the backtest's order: stop before target, a pending
// order filled and then stopped in its own bar. Our own code, written from the documented
// signatures; nothing here comes from the platform.
#include <functional>
#include <optional>
#include <random>
#include <set>

namespace mql5_shim {

enum { MODE_SMA = 0, MODE_EMA = 1, MODE_SMMA = 2, MODE_LWMA = 3 };
enum { PRICE_CLOSE = 1, PRICE_OPEN = 2, PRICE_HIGH = 3, PRICE_LOW = 4, PRICE_MEDIAN = 5, PRICE_TYPICAL = 6,
       PRICE_WEIGHTED = 7 };
enum { VOLUME_TICK = 0, VOLUME_REAL = 1 };
enum { INIT_SUCCEEDED = 0, INIT_FAILED = 1, INIT_PARAMETERS_INCORRECT = 2 };
enum ENUM_POSITION_TYPE { POSITION_TYPE_BUY = 0, POSITION_TYPE_SELL = 1 };
enum { POSITION_TICKET = 40, POSITION_MAGIC = 41, POSITION_TYPE = 42, POSITION_TIME = 43, POSITION_IDENTIFIER = 44 };
enum { POSITION_PRICE_OPEN = 50, POSITION_SL = 51, POSITION_TP = 52, POSITION_VOLUME = 53 };
enum { SYMBOL_FILLING_FOK = 1, SYMBOL_FILLING_IOC = 2 };
enum { ORDER_MAGIC = 60, ORDER_TIME_SETUP = 61, ORDER_TICKET = 62, ORDER_SYMBOL = 63, ORDER_TIME_EXPIRATION = 64,
       ORDER_TYPE_TIME = 65 };
enum { ORDER_SL = 70, ORDER_TP = 71, ORDER_PRICE_OPEN = 72, ORDER_VOLUME_CURRENT = 73, ORDER_VOLUME_INITIAL = 74 };
enum ENUM_ORDER_TYPE_TIME { ORDER_TIME_GTC = 0, ORDER_TIME_DAY = 1, ORDER_TIME_SPECIFIED = 2, ORDER_TIME_SPECIFIED_DAY = 3 };
enum ENUM_ORDER_TYPE_FILLING { ORDER_FILLING_FOK = 0, ORDER_FILLING_IOC = 1, ORDER_FILLING_RETURN = 2 };

// ---- Indicator handles ---------------------------------------------------------------------------
// The test answers each creation call (function name, timeframe, numeric arguments) with the
// buffers it computes, or nothing for an indicator it cannot feed (INVALID_HANDLE).
using IndicatorFeed =
    std::function<std::optional<std::vector<std::vector<double>>>(const std::string&, ENUM_TIMEFRAMES, const std::vector<double>&)>;
inline IndicatorFeed& indicator_feed() {
  static IndicatorFeed f;
  return f;
}
inline int& last_error() {
  static int e = 0;
  return e;
}
inline long long& ready_delay() {  // ticks a new handle needs before its first reading
  static long long d = 0;
  return d;
}
inline int make_handle_(const char* fn, ENUM_TIMEFRAMES tf, std::vector<double> args) {
  auto& feed = indicator_feed();
  auto bufs = feed ? feed(fn, tf, args) : std::nullopt;
  if (!bufs) {
    last_error() = 4802;  // the indicator cannot be created
    return INVALID_HANDLE;
  }
  // Ids never reused while the account lives: one advisor's released handles leave gaps that
  // another's must not take.
  const int h = handles().empty() ? 100 : handles().rbegin()->first + 1;
  handles()[h] = Handle_{tf, std::move(*bufs), ticks_seen() + ready_delay()};
  return h;
}
inline int GetLastError() { return last_error(); }
inline bool IndicatorRelease(int h) { return handles().erase(h) > 0; }

#define QN_SHIM_IND(NAME)                                                         \
  template <class... A>                                                           \
  inline int NAME(const string&, ENUM_TIMEFRAMES tf, A... a) {                    \
    return make_handle_(#NAME, tf, std::vector<double>{static_cast<double>(a)...}); \
  }
QN_SHIM_IND(iMA) QN_SHIM_IND(iDEMA) QN_SHIM_IND(iTEMA) QN_SHIM_IND(iAMA) QN_SHIM_IND(iVIDyA) QN_SHIM_IND(iSAR)
QN_SHIM_IND(iRSI) QN_SHIM_IND(iADXWilder) QN_SHIM_IND(iCCI) QN_SHIM_IND(iATR) QN_SHIM_IND(iStdDev) QN_SHIM_IND(iWPR)
QN_SHIM_IND(iDeMarker) QN_SHIM_IND(iMFI) QN_SHIM_IND(iTriX) QN_SHIM_IND(iAO) QN_SHIM_IND(iAC) QN_SHIM_IND(iBullsPower)
QN_SHIM_IND(iBearsPower) QN_SHIM_IND(iOBV) QN_SHIM_IND(iAD) QN_SHIM_IND(iChaikin) QN_SHIM_IND(iMACD) QN_SHIM_IND(iBands)
QN_SHIM_IND(iEnvelopes) QN_SHIM_IND(iIchimoku) QN_SHIM_IND(iStochastic)
#undef QN_SHIM_IND

// ---- Positions, orders and fills -----------------------------------------------------------------
struct Position_ {
  ulong ticket = 0;
  std::string symbol;
  int side = 1;
  double lot = 0.0, open = 0.0, sl = 0.0, tp = 0.0;
  long long magic = 0, entry_bar = 0;
  bool moved = false;          // the stop was modified after the fill
  bool at_open = false;        // filled at the open tick (a market order)
  datetime time = 0;           // server time of the fill
  int owner = 0;               // which of the replay's advisors opened it (Broker_::acting)
  int kind = 0;                // the opening order's: 0 market, 1 stop, 2 limit
  long long placed = 0;        // the bar the opening order was sent on
  double price = 0.0;          // the opening order's price (a market order's: the quote it was sent at)
  bool rest = false;           // holds the rest of a pending order filled in two parts
  double deviation = 0.0;      // a market order's: the slippage its request allowed, in price
  std::vector<std::pair<long long, double>> moves;  // each stop it was given after its fill: (bar, stop)
};
struct Order_ {
  ulong ticket = 0;
  std::string symbol;
  int side = 1, kind = 1;      // kind 1 stop, 2 limit
  double lot = 0.0, price = 0.0, sl = 0.0, tp = 0.0;
  long long magic = 0;
  datetime setup = 0;          // server time the order was placed
  datetime expiration = 0;     // server time the broker removes it (0: good till cancelled)
  int owner = 0;
  long long placed = 0;        // the bar it was sent on
  double filled = 0.0;         // volume filled already (the first part of a partial fill)
};
// One round trip as the account history shows it. reason: "sl", "moved_sl" (a stop the advisor
// had moved), "tp", "close" (closed by the advisor), "eod" (still open when the data ended).
// sl and tp: the stop and target the position opened with; last_sl the stop it had when it closed.
struct Deal_ {
  int side = 1;
  long long entry_bar = 0, exit_bar = 0;
  double entry = 0.0, exit = 0.0, lot = 0.0;
  std::string reason;
  std::string symbol;
  ulong ticket = 0;
  long long magic = 0;
  double sl = 0.0, tp = 0.0;
  int owner = 0;
  int kind = 0;             // the opening order's: 0 market, 1 stop, 2 limit
  long long placed = 0;     // the bar it was sent on
  double price = 0.0;       // the opening order's price (a market order's: the quote it was sent at)
  bool rest = false;        // the position held the rest of a pending order filled in two parts
  double deviation = 0.0;   // a market order's: the slippage its request allowed, in price
  double last_sl = 0.0;
  std::vector<std::pair<long long, double>> moves;  // each stop it was given after its fill: (bar, stop)
};
// A pending order filled, on a netting account, into a position another opened (an advisor's own
// into a trade by hand, or the other way round).
struct IntoForeign_ {
  ulong order = 0;
  long long bar = 0;
  int owner = 0, position_owner = 0;
};
// A refused request: the operation, its return code, the bar and the position or order it named
// (0 for a new one).
struct Refusal_ {
  std::string op;
  int code = 0;
  long long bar = 0;
  ulong ticket = 0;
  int owner = 0;
};
struct Broker_ {
  std::vector<Position_> positions;
  std::vector<Order_> orders;
  std::vector<Deal_> deals;
  std::vector<std::string> refusals;  // "<operation> <retcode>"
  std::vector<Refusal_> refused;      // the same, with the bar and ticket
  std::vector<Order_> placed;         // every pending order accepted, as placed
  // Positions whose stop or target lay inside the freeze level at a bar's open tick: (ticket, bar).
  std::set<std::pair<ulong, long long>> frozen_at_open;
  // The share of market orders the server answers with a requote, a changed price or no quote
  // (each request drawn from `rng`), and how many it did.
  double requote_share = 0.0;
  std::mt19937_64 rng{1};
  int requotes = 0;
  // The share of pending orders filled in two parts (each order drawn once, from `partial_rng`
  // when it first triggers), and the first part's volume of each order so filled, by ticket.
  double partial_share = 0.0;
  std::mt19937_64 partial_rng{1};
  std::map<ulong, double> partly_filled;
  // The share of deletions the server refuses (too many requests; each drawn from `delete_rng`),
  // and how many it did.
  double delete_refusal_share = 0.0;
  std::mt19937_64 delete_rng{1};
  int delete_refusals = 0;
  // The share of market orders filled at a price slipped by up to the request's deviation, either
  // way (each drawn from `slip_rng`; a request that allows none is requoted instead), and how many.
  // On a symbol of market execution the server ignores the deviation: a slip of up to three times
  // it (three ticks at least), and no requote.
  double slip_share = 0.0;
  std::mt19937_64 slip_rng{1};
  int slips = 0;
  std::vector<IntoForeign_> into_foreign;
  int acting = 0;  // the advisor whose tick runs (a replay with two advisors on the account)
  // Orders that left the book (filled, deleted, expired; a market order when filled), as placed.
  std::vector<Order_> history;
  long long history_position = -1;    // the position HistorySelectByPosition chose (-1 none)
  int pending_placed = 0, pending_with_expiry = 0;
  ulong next_ticket = 1;
  long long bar = 0;                  // index of the bar in progress, oldest first
  double spread = 0.0;
  int filling_allowed = SYMBOL_FILLING_FOK | SYMBOL_FILLING_IOC;
  int selected = -1;                  // position index PositionGetSymbol/PositionSelectByTicket chose
  int selected_order = -1;            // order index OrderGetTicket/OrderSelect chose
};
inline Broker_& broker() {
  static Broker_ b;
  return b;
}
inline double bid_now() { return terminal().bid; }
inline double ask_now() { return terminal().ask; }

inline int PositionsTotal() { return static_cast<int>(broker().positions.size()); }
inline string PositionGetSymbol(int i) {
  auto& b = broker();
  if (i < 0 || i >= PositionsTotal()) return "";
  b.selected = i;
  return b.positions[static_cast<std::size_t>(i)].symbol;
}
inline bool PositionSelectByTicket(ulong tk) {
  auto& b = broker();
  for (std::size_t i = 0; i < b.positions.size(); ++i)
    if (b.positions[i].ticket == tk) {
      b.selected = static_cast<int>(i);
      return true;
    }
  return false;
}
inline const Position_* selected_() {
  auto& b = broker();
  return b.selected >= 0 && b.selected < PositionsTotal() ? &b.positions[static_cast<std::size_t>(b.selected)] : nullptr;
}
inline long long PositionGetInteger(int what) {
  const Position_* p = selected_();
  if (!p) return 0;
  if (what == POSITION_TICKET) return static_cast<long long>(p->ticket);
  if (what == POSITION_MAGIC) return p->magic;
  if (what == POSITION_TIME) return p->time;
  if (what == POSITION_IDENTIFIER) return static_cast<long long>(p->ticket);  // the opening order's ticket
  return p->side == 1 ? POSITION_TYPE_BUY : POSITION_TYPE_SELL;
}
inline double PositionGetDouble(int what) {
  const Position_* p = selected_();
  if (!p) return 0.0;
  if (what == POSITION_PRICE_OPEN) return p->open;
  if (what == POSITION_SL) return p->sl;
  if (what == POSITION_TP) return p->tp;
  return p->lot;
}
inline bool OrderSelect(ulong tk) {
  auto& b = broker();
  for (std::size_t i = 0; i < b.orders.size(); ++i)
    if (b.orders[i].ticket == tk) {
      b.selected_order = static_cast<int>(i);
      return true;
    }
  return false;
}
inline int OrdersTotal() { return static_cast<int>(broker().orders.size()); }
inline ulong OrderGetTicket(int i) {
  auto& b = broker();
  if (i < 0 || i >= OrdersTotal()) return 0;
  b.selected_order = i;
  return b.orders[static_cast<std::size_t>(i)].ticket;
}
inline long long OrderGetInteger(int what) {
  auto& b = broker();
  if (b.selected_order < 0 || b.selected_order >= OrdersTotal()) return 0;
  const Order_& o = b.orders[static_cast<std::size_t>(b.selected_order)];
  if (what == ORDER_MAGIC) return o.magic;
  if (what == ORDER_TIME_SETUP) return o.setup;
  if (what == ORDER_TIME_EXPIRATION) return o.expiration;
  if (what == ORDER_TYPE_TIME) return o.expiration != 0 ? ORDER_TIME_SPECIFIED : ORDER_TIME_GTC;
  return static_cast<long long>(o.ticket);
}
inline double OrderGetDouble(int what) {
  auto& b = broker();
  if (b.selected_order < 0 || b.selected_order >= OrdersTotal()) return 0.0;
  const Order_& o = b.orders[static_cast<std::size_t>(b.selected_order)];
  if (what == ORDER_VOLUME_CURRENT) return o.lot;
  if (what == ORDER_VOLUME_INITIAL) return o.lot + o.filled;
  return what == ORDER_SL ? o.sl : what == ORDER_TP ? o.tp : o.price;
}
inline string OrderGetString(int) {
  auto& b = broker();
  if (b.selected_order < 0 || b.selected_order >= OrdersTotal()) return "";
  return b.orders[static_cast<std::size_t>(b.selected_order)].symbol;
}
// The history of one position: its orders (here the opening one, whose ticket is the position's).
inline bool HistorySelectByPosition(long long id) {
  auto& b = broker();
  b.history_position = -1;
  for (const auto& o : b.history)
    if (static_cast<long long>(o.ticket) == id) b.history_position = id;
  return b.history_position >= 0;
}
// A property of an order of the selected history, as it was placed; 0 for one not selected.
inline double HistoryOrderGetDouble(ulong tk, int what) {
  const auto& b = broker();
  if (b.history_position < 0 || static_cast<long long>(tk) != b.history_position) return 0.0;
  for (const auto& o : b.history)
    if (o.ticket == tk) return what == ORDER_SL ? o.sl : what == ORDER_TP ? o.tp : o.price;
  return 0.0;
}
// The broker removes every pending order whose expiry has come.
inline void expire_orders() {
  auto& b = broker();
  for (std::size_t i = 0; i < b.orders.size(); ++i)
    if (b.orders[i].expiration != 0 && b.orders[i].expiration <= terminal().server_now) {
      b.history.push_back(b.orders[i]);
      b.orders.erase(b.orders.begin() + static_cast<std::ptrdiff_t>(i--));
    }
}

// Request checks as the trade server makes them.
inline bool on_grid_(double p) {
  const double ts = terminal().tick_size;
  if (p == 0.0 || ts <= 0.0) return true;
  const double k = p / ts;
  return std::fabs(k - std::round(k)) < 1e-6;
}
inline double min_distance_() { return static_cast<double>(terminal().stops_level) * mql5_point; }
// A new or moved stop or target: beyond the stops level and the freeze level both.
inline double new_level_distance_() {
  return static_cast<double>(std::max(terminal().stops_level, terminal().freeze_level)) * mql5_point;
}
// A volume the symbol accepts: within its minimum and maximum, a whole number of steps.
inline bool volume_ok_(double lot) {
  const auto& t = terminal();
  if (lot <= 0.0 || lot < t.vol_min - 1e-9 || (t.vol_max > 0.0 && lot > t.vol_max + 1e-9)) return false;
  if (t.vol_step <= 0.0) return true;
  const double k = lot / t.vol_step;
  return std::fabs(k - std::round(k)) < 1e-7;
}
// Whether a position's stop or target lies inside the freeze level of the price that closes it.
inline bool frozen_(int side, double sl, double tp) {
  const double fz = static_cast<double>(terminal().freeze_level) * mql5_point;
  if (fz <= 0.0) return false;
  const double px = side == 1 ? bid_now() : ask_now();
  return (sl != 0.0 && side * (px - sl) <= fz) || (tp != 0.0 && side * (tp - px) <= fz);
}
// Notes every position of the chart symbol frozen at this tick (the replay calls it at each open).
inline void note_frozen() {
  auto& b = broker();
  for (const auto& p : b.positions)
    if (p.symbol == mql5_symbol && frozen_(p.side, p.sl, p.tp)) b.frozen_at_open.insert({p.ticket, b.bar});
}

class CTrade {
 public:
  void SetExpertMagicNumber(long long m) { magic_ = m; }
  void SetDeviationInPoints(ulong points) { deviation_ = points; }
  ulong RequestDeviation() const { return deviation_; }
  bool SetTypeFillingBySymbol(const string&) {
    const int allowed = broker().filling_allowed;
    filling_ = (allowed & SYMBOL_FILLING_FOK) ? ORDER_FILLING_FOK
               : (allowed & SYMBOL_FILLING_IOC) ? ORDER_FILLING_IOC
                                                : ORDER_FILLING_RETURN;
    return true;
  }
  int ResultRetcode() const { return retcode_; }
  string ResultRetcodeDescription() const { return retcode_ == 10009 ? "done" : "refused"; }
  ulong ResultOrder() const { return order_; }

  bool Buy(double lot, const string& sym, double, double sl, double tp) { return market_(1, lot, sym, sl, tp); }
  bool Sell(double lot, const string& sym, double, double sl, double tp) { return market_(-1, lot, sym, sl, tp); }
  bool BuyStop(double lot, double p, const string& sym, double sl, double tp,
               ENUM_ORDER_TYPE_TIME tt = ORDER_TIME_GTC, datetime exp = 0) {
    return pending_(1, 1, lot, p, sym, sl, tp, tt, exp);
  }
  bool SellStop(double lot, double p, const string& sym, double sl, double tp,
                ENUM_ORDER_TYPE_TIME tt = ORDER_TIME_GTC, datetime exp = 0) {
    return pending_(-1, 1, lot, p, sym, sl, tp, tt, exp);
  }
  bool BuyLimit(double lot, double p, const string& sym, double sl, double tp,
                ENUM_ORDER_TYPE_TIME tt = ORDER_TIME_GTC, datetime exp = 0) {
    return pending_(1, 2, lot, p, sym, sl, tp, tt, exp);
  }
  bool SellLimit(double lot, double p, const string& sym, double sl, double tp,
                 ENUM_ORDER_TYPE_TIME tt = ORDER_TIME_GTC, datetime exp = 0) {
    return pending_(-1, 2, lot, p, sym, sl, tp, tt, exp);
  }

  bool PositionClose(ulong tk) {
    auto& b = broker();
    for (std::size_t i = 0; i < b.positions.size(); ++i)
      if (b.positions[i].ticket == tk) {
        const Position_& p = b.positions[i];
        if (frozen_(p.side, p.sl, p.tp)) return refuse_("PositionClose", 10029, tk);
        close_position(i, p.side == 1 ? bid_now() : ask_now(), "close");
        return done_(tk);
      }
    return refuse_("PositionClose", 10036, tk);
  }
  bool PositionModify(ulong tk, double sl, double tp) {
    for (auto& p : broker().positions)
      if (p.ticket == tk) {
        if (!on_grid_(sl) || !on_grid_(tp)) return refuse_("PositionModify", 10015, tk);
        const double px = p.side == 1 ? bid_now() : ask_now();
        // A stop or target it moves goes beyond the freeze level too.
        const double sl_min = sl != p.sl ? new_level_distance_() : min_distance_();
        const double tp_min = tp != p.tp ? new_level_distance_() : min_distance_();
        if (sl != 0.0 && p.side * (px - sl) < sl_min - 1e-12) return refuse_("PositionModify", 10016, tk);
        // A target the price already passed is the bar's to fill (settle_bar), as a server fills it
        // on the tick that crosses it; one short of it must keep the stops level.
        if (tp != 0.0 && p.side * (tp - px) >= 0.0 && p.side * (tp - px) < tp_min - 1e-12)
          return refuse_("PositionModify", 10016, tk);
        if (frozen_(p.side, p.sl, p.tp)) return refuse_("PositionModify", 10029, tk);
        if (sl != p.sl) {
          p.moved = true;
          p.moves.push_back({broker().bar, sl});
        }
        p.sl = sl;
        p.tp = tp;
        return done_(tk);
      }
    return refuse_("PositionModify", 10036, tk);
  }
  bool OrderDelete(ulong tk) {
    auto& o = broker().orders;
    for (std::size_t i = 0; i < o.size(); ++i)
      if (o[i].ticket == tk) {
        auto& b = broker();
        if (b.delete_refusal_share > 0.0 &&
            std::uniform_real_distribution<double>(0.0, 1.0)(b.delete_rng) < b.delete_refusal_share) {
          ++b.delete_refusals;
          return refuse_("OrderDelete", 10024, tk);
        }
        broker().history.push_back(o[i]);
        o.erase(o.begin() + static_cast<std::ptrdiff_t>(i));
        return done_(tk);
      }
    return refuse_("OrderDelete", 10013, tk);
  }

  // Closes position i at `price`, recording the round trip.
  static void close_position(std::size_t i, double price, const char* reason) {
    auto& b = broker();
    const Position_ p = b.positions[i];
    b.positions.erase(b.positions.begin() + static_cast<std::ptrdiff_t>(i));
    std::string r = reason;
    if (r == "sl" && p.moved) r = "moved_sl";
    double sl0 = p.sl, tp0 = p.tp;  // as opened: the order's, from the history
    for (const auto& o : b.history)
      if (o.ticket == p.ticket) {
        sl0 = o.sl;
        tp0 = o.tp;
      }
    b.deals.push_back(
        Deal_{p.side, p.entry_bar, b.bar, p.open, price, p.lot, r, p.symbol, p.ticket, p.magic, sl0, tp0, p.owner,
              p.kind, p.placed, p.price, p.rest, p.deviation, p.sl, p.moves});
  }

 private:
  bool stops_ok_(int side, double p, double sl, double tp) const {
    const double m = new_level_distance_();
    return (sl == 0.0 || side * (p - sl) >= m - 1e-12) && (tp == 0.0 || side * (tp - p) >= m - 1e-12);
  }
  bool market_(int side, double lot, const string& sym, double sl, double tp) {
    const char* op = side == 1 ? "Buy" : "Sell";
    if (filling_ == ORDER_FILLING_RETURN || !(broker().filling_allowed & (1 << filling_))) return refuse_(op, 10030);
    if (!volume_ok_(lot)) return refuse_(op, 10014);
    if (!on_grid_(sl) || !on_grid_(tp)) return refuse_(op, 10015);
    const double px = side == 1 ? ask_now() : bid_now();
    // A position's stop and target are measured from the price that closes it: a buy's from the
    // bid, a sell's from the ask.
    if (!stops_ok_(side, side == 1 ? bid_now() : ask_now(), sl, tp)) return refuse_(op, 10016);
    auto& b = broker();
    // A requote, a price that changed, or no quote: the request is refused as a whole and may be
    // sent again.
    if (b.requote_share > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(b.rng) < b.requote_share) {
      static const int codes[] = {10004, 10020, 10021};
      ++b.requotes;
      return refuse_(op, codes[std::uniform_int_distribution<int>(0, 2)(b.rng)]);
    }
    // A fill away from the quote, within what the request allows (none allowed: the price changed).
    double fill = px;
    if (b.slip_share > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(b.slip_rng) < b.slip_share) {
      const double ts = terminal().tick_size > 0.0 ? terminal().tick_size : mql5_point;
      const int most = static_cast<int>(std::floor(static_cast<double>(deviation_) * mql5_point / ts + 1e-9));
      const bool market = terminal().exec_mode == SYMBOL_TRADE_EXECUTION_MARKET;
      if (most <= 0 && !market) {
        ++b.requotes;
        return refuse_(op, 10004);
      }
      const int range = market ? std::max(3 * most, 3) : most;
      int k = 0;
      while (k == 0) k = std::uniform_int_distribution<int>(-range, range)(b.slip_rng);
      fill = px + k * ts;
      ++b.slips;
    }
    if (!terminal().hedging)  // netting: an opposite position of the symbol is reduced first (one at most)
      for (std::size_t i = 0; i < b.positions.size(); ++i)
        if (b.positions[i].symbol == sym && b.positions[i].side != side) close_position(i--, fill, "close");
    const ulong tk = b.next_ticket++;
    b.positions.push_back(Position_{tk, sym, side, lot, fill, sl, tp, magic_, b.bar, false, true, terminal().server_now});
    b.history.push_back(Order_{tk, sym, side, 0, lot, px, sl, tp, magic_, terminal().server_now});
    b.positions.back().owner = b.history.back().owner = b.acting;
    b.positions.back().placed = b.history.back().placed = b.bar;
    b.positions.back().price = px;
    b.positions.back().deviation = static_cast<double>(deviation_) * mql5_point;
    return done_(tk);
  }
  bool pending_(int side, int kind, double lot, double p, const string& sym, double sl, double tp,
                ENUM_ORDER_TYPE_TIME tt, datetime exp) {
    const char* op = kind == 1 ? (side == 1 ? "BuyStop" : "SellStop") : (side == 1 ? "BuyLimit" : "SellLimit");
    if (!volume_ok_(lot)) return refuse_(op, 10014);
    if (!on_grid_(p) || !on_grid_(sl) || !on_grid_(tp)) return refuse_(op, 10015);
    const double market = side == 1 ? ask_now() : bid_now();
    const int dir = kind == 1 ? side : -side;  // where the trigger lies from the market
    if (dir * (p - market) <= 0.0 || dir * (p - market) < min_distance_() - 1e-12) return refuse_(op, 10015);
    if (!stops_ok_(side, p, sl, tp)) return refuse_(op, 10016);
    // The expiry types the symbol allows (good-till-cancelled ignores the time); a specified expiry
    // must lie ahead.
    const int modes = terminal().expiration_mode;
    if (tt == ORDER_TIME_GTC) exp = 0;
    if (tt == ORDER_TIME_GTC ? !(modes & SYMBOL_EXPIRATION_GTC)
        : tt == ORDER_TIME_SPECIFIED ? !(modes & SYMBOL_EXPIRATION_SPECIFIED) || exp <= terminal().server_now
                                     : true)
      return refuse_(op, 10022);
    auto& b = broker();
    const ulong tk = b.next_ticket++;
    b.orders.push_back(Order_{tk, sym, side, kind, lot, p, sl, tp, magic_, terminal().server_now, exp});
    b.orders.back().owner = b.acting;
    b.orders.back().placed = b.bar;
    b.placed.push_back(b.orders.back());
    ++b.pending_placed;
    if (exp != 0) ++b.pending_with_expiry;
    return done_(tk);
  }
  bool done_(ulong tk) {
    retcode_ = 10009;
    order_ = tk;
    return true;
  }
  bool refuse_(const char* op, int code, ulong tk = 0) {
    retcode_ = code;
    order_ = 0;
    broker().refusals.push_back(std::string(op) + " " + std::to_string(code));
    broker().refused.push_back(Refusal_{op, code, broker().bar, tk, broker().acting});
    return false;
  }
  long long magic_ = 0;
  ulong deviation_ = 0;
  int filling_ = ORDER_FILLING_FOK;  // a trade class's default until told the symbol's mode
  int retcode_ = 0;
  ulong order_ = 0;
};
inline CTrade trade;

// Settles bar `b.bar` of the chart symbol after its open tick: open positions against the bar's range (stop first,
// gaps at the open), then pending orders (a fill at the trigger, or at the open past it), then the
// same-bar stop of what opened in this bar (and its target, for a fill at the open). Prices are
// bids; the ask is the bid plus the fixed spread.
inline void settle_bar(double o, double h, double l) {
  auto& b = broker();
  const double sp = b.spread;
  // A price equal to a level touches it: prices and levels lie on the tick grid, and a bid plus
  // the spread may land a rounding error off it.
  const double eps = 1e-3 * terminal().tick_size;
  for (std::size_t i = 0; i < b.positions.size(); ++i) {
    const Position_ p = b.positions[i];
    if (p.entry_bar == b.bar || p.symbol != mql5_symbol) continue;
    const double po = p.side == 1 ? o : o + sp, ph = p.side == 1 ? h : h + sp, pl = p.side == 1 ? l : l + sp;
    const double adverse = p.side == 1 ? pl : ph, favour = p.side == 1 ? ph : pl;
    if (p.sl != 0.0 && p.side * (adverse - p.sl) <= eps) {
      CTrade::close_position(i--, p.side * (po - p.sl) < -eps ? po : p.sl, "sl");
    } else if (p.tp != 0.0 && p.side * (favour - p.tp) >= -eps) {
      CTrade::close_position(i--, p.side * (po - p.tp) > eps ? po : p.tp, "tp");
    }
  }
  for (std::size_t i = 0; i < b.orders.size(); ++i) {
    const Order_ od = b.orders[i];
    if (od.symbol != mql5_symbol) continue;
    const double qo = od.side == 1 ? o + sp : o, qh = od.side == 1 ? h + sp : h, ql = od.side == 1 ? l + sp : l;
    const int dir = od.kind == 1 ? od.side : -od.side;
    const double reach = dir == 1 ? qh : ql;
    if (dir * (reach - od.price) < -eps) continue;
    double fill = od.price;
    if (od.kind == 1 && dir * (qo - od.price) > eps) fill = qo;  // a stop order gapped through
    double lot = od.lot;
    bool rest = false;  // the order stays in the book with what is left of it
    if (od.filled == 0.0 && b.partial_share > 0.0 &&
        std::uniform_real_distribution<double>(0.0, 1.0)(b.partial_rng) < b.partial_share) {
      // The first part on the volume step, each part at least the minimum.
      const auto& t = terminal();
      const double step = t.vol_step > 0.0 ? t.vol_step : 0.01;
      const double first = std::floor(od.lot / 2.0 / step + 1e-9) * step;
      if (first >= t.vol_min - 1e-9 && od.lot - first >= t.vol_min - 1e-9) {
        lot = first;
        rest = true;
      }
    }
    ulong ticket = od.ticket;
    if (od.filled > 0.0 && terminal().hedging) ticket = b.next_ticket++;  // the rest: a position of its own
    if (rest) {
      b.partly_filled[od.ticket] = lot;
      b.history.push_back(od);  // the position's opening order, as placed
      b.orders[i].lot = od.lot - lot;
      b.orders[i].filled = lot;
    } else {
      b.history.push_back(od);
      b.orders.erase(b.orders.begin() + static_cast<std::ptrdiff_t>(i--));
    }
    if (!terminal().hedging) {
      // Netting: the fill joins the symbol's position on its side, or reduces, closes or reverses one
      // on the other, whoever opened it.
      for (std::size_t k = 0; k < b.positions.size(); ++k) {
        Position_& p = b.positions[k];
        if (p.symbol != od.symbol) continue;
        if (p.owner != od.owner) b.into_foreign.push_back(IntoForeign_{od.ticket, b.bar, od.owner, p.owner});
        if (p.side == od.side) {
          p.open = (p.open * p.lot + fill * lot) / (p.lot + lot);
          p.lot += lot;
          p.rest = p.rest || od.filled > 0.0;
          lot = 0.0;
        } else if (lot < p.lot - 1e-9) {
          Position_ part = p;
          part.lot = lot;
          p.lot -= lot;
          b.positions.push_back(part);
          CTrade::close_position(b.positions.size() - 1, fill, "close");
          lot = 0.0;
        } else {
          lot -= p.lot;
          CTrade::close_position(k, fill, "close");
          if (lot <= 1e-9) lot = 0.0;
        }
        break;
      }
      if (lot == 0.0) continue;  // all of it went into the symbol's position
    }
    b.positions.push_back(
        Position_{ticket, od.symbol, od.side, lot, fill, od.sl, od.tp, od.magic, b.bar, false, false, terminal().server_now});
    b.positions.back().owner = od.owner;
    b.positions.back().kind = od.kind;
    b.positions.back().placed = od.placed;
    b.positions.back().price = od.price;
    b.positions.back().rest = od.filled > 0.0;
  }
  for (std::size_t i = 0; i < b.positions.size(); ++i) {
    const Position_ p = b.positions[i];
    if (p.entry_bar != b.bar || p.symbol != mql5_symbol) continue;
    const double ph = p.side == 1 ? h : h + sp, pl = p.side == 1 ? l : l + sp;
    const double adverse = p.side == 1 ? pl : ph, favour = p.side == 1 ? ph : pl;
    if (p.sl != 0.0 && p.side * (adverse - p.sl) <= eps) CTrade::close_position(i--, p.sl, "sl");
    else if (p.at_open && p.tp != 0.0 && p.side * (favour - p.tp) >= -eps) CTrade::close_position(i--, p.tp, "tp");
  }
}

}  // namespace mql5_shim
