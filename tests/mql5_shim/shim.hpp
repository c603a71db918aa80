#pragma once
// A test-only stand-in for the part of the MQL5 language and terminal that the exported helper
// functions use, so that g++ compiles them unchanged but for the rewrites listed in gen.cpp.
// Series are plain arrays indexed by shift (0 = the bar in progress) per timeframe; EMPTY_VALUE
// is DBL_MAX as in the terminal; Print is captured. Our own code: nothing here comes from the
// trading platform.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <algorithm>
#include <type_traits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mql5_shim {

using datetime = long long;
using ushort = unsigned short;
using uchar = unsigned char;
using ulong = unsigned long long;
using string = std::string;

enum ENUM_TIMEFRAMES { PERIOD_CURRENT = 0, PERIOD_M5 = 5, PERIOD_M15 = 15, PERIOD_M30 = 30, PERIOD_H1 = 60,
                       PERIOD_H4 = 240, PERIOD_D1 = 1440, PERIOD_W1 = 10080, PERIOD_MN1 = 43200 };
enum { MODE_HIGH = 1, MODE_LOW = 2 };
enum { SERIES_SYNCHRONIZED = 1 };
enum { MQL_TESTER = 1 };
enum { ACCOUNT_COMPANY = 1, ACCOUNT_SERVER = 2, ACCOUNT_CURRENCY = 3 };
enum { SYMBOL_TIME = 1 };
constexpr double EMPTY_VALUE = DBL_MAX;
constexpr int INVALID_HANDLE = -1;

// The chart's symbol, and below its point and digits: MQL5's predefined variables, under the
// names the advisors' text is given as it becomes C++ (as_cpp.hpp).
inline string mql5_symbol = "TEST";

// ---- Market data -------------------------------------------------------------------------------
struct Bars_ {
  std::vector<datetime> time;  // as series: [0] newest
  std::vector<double> open, high, low, close;
  std::vector<long long> volume;
  std::size_t skip = 0;  // newest bars not formed yet (a replay uncovers them one by one)
};
// Series per symbol and timeframe.
// Every change to the series goes through all_series() or series(), which count it, so that the
// readers' lookup cache (bars_of) never holds a series that was replaced or removed.
inline unsigned long& series_changes() {
  static unsigned long n = 0;
  return n;
}
inline std::map<std::string, std::map<int, Bars_>>& all_series_() {
  static std::map<std::string, std::map<int, Bars_>> s;
  return s;
}
inline std::map<std::string, std::map<int, Bars_>>& all_series() {
  ++series_changes();
  return all_series_();
}
inline std::map<int, std::vector<double>>& buffers() {  // handle -> buffer 0 as series
  static std::map<int, std::vector<double>> b;
  return b;
}
inline std::vector<std::string>& printed() {
  static std::vector<std::string> p;
  return p;
}
// The same lines with the bar each was printed on (the replay sets journal_bar() as it goes).
inline std::vector<std::pair<long long, std::string>>& journal() {
  static std::vector<std::pair<long long, std::string>> j;
  return j;
}
inline long long& journal_bar() {
  static long long b = 0;
  return b;
}
// Terminal state the time-zone helpers read.
struct Terminal {
  bool tester = false, connected = true, synchronized = true;
  long long login = 1;
  std::string company = "broker ltd", server = "Broker-Live", currency = "USD";
  datetime server_now = 0, gmt_now = 0, last_quote = 0;
  bool hedging = true;
  double vol_min = 0.01, vol_step = 0.01, vol_max = 100.0, tick_size = 0.01, tick_value = 1.0;
  double bid = 0.0, ask = 0.0;
  long long stops_level = 0, freeze_level = 0;  // in points
  ENUM_TIMEFRAMES chart_period = PERIOD_H1;     // the timeframe of the chart the advisor is attached to
  int expiration_mode = 15;  // SYMBOL_EXPIRATION_MODE: good-till-cancelled, day, specified, specified day
  int exec_mode = 1;         // SYMBOL_TRADE_EXEMODE: 0 request, 1 instant, 2 market execution
};
inline Terminal& terminal() {
  static Terminal t;
  return t;
}

inline std::map<int, Bars_>& series(const std::string& sym = "TEST") { return all_series()[sym]; }
// Builds a series the first time it is asked for (a replay loads higher timeframes only for the
// advisors that read them); may be empty.
inline std::function<void(const std::string&, ENUM_TIMEFRAMES)>& series_loader() {
  static std::function<void(const std::string&, ENUM_TIMEFRAMES)> f;
  return f;
}
// The series of a symbol and timeframe; the last one of each timeframe is remembered until the
// series change (an advisor asks for the same few thousands of times per bar).
inline const Bars_& bars_of(const std::string& sym, ENUM_TIMEFRAMES tf) {
  struct Last {
    unsigned long changes = ~0UL;
    int tf = -1;
    std::string sym;
    const Bars_* bars = nullptr;
  };
  static Last last[5];
  Last& l = last[tf == PERIOD_CURRENT ? 0 : tf == PERIOD_H1 ? 1 : tf == PERIOD_H4 ? 2 : tf == PERIOD_D1 ? 3 : 4];
  auto same = [](const std::string& a, const std::string& b) {  // short names: a loop beats a memcmp call
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  };
  if (l.changes == series_changes() && l.tf == static_cast<int>(tf) && same(l.sym, sym)) return *l.bars;
  auto& by_tf = all_series_()[sym];
  if (by_tf.find(static_cast<int>(tf)) == by_tf.end() && series_loader()) series_loader()(sym, tf);
  l.changes = series_changes();
  l.tf = static_cast<int>(tf);
  l.sym = sym;
  l.bars = &by_tf[static_cast<int>(tf)];
  return *l.bars;
}
inline int Bars(const string& sym, ENUM_TIMEFRAMES tf) {
  const Bars_& b = bars_of(sym, tf);
  return static_cast<int>(b.time.size() - b.skip);
}
// Element `sh` of a series of `b` (0 newest formed bar); `none` outside the formed bars.
template <class T>
inline T at_(const Bars_& b, const std::vector<T>& v, int sh, T none = T{}) {
  const std::size_t i = static_cast<std::size_t>(sh) + b.skip;
  return sh >= 0 && i < v.size() ? v[i] : none;
}
inline double iOpen(const string& sym, ENUM_TIMEFRAMES tf, int sh) { const Bars_& b = bars_of(sym, tf); return at_(b, b.open, sh); }
inline double iHigh(const string& sym, ENUM_TIMEFRAMES tf, int sh) { const Bars_& b = bars_of(sym, tf); return at_(b, b.high, sh); }
inline double iLow(const string& sym, ENUM_TIMEFRAMES tf, int sh) { const Bars_& b = bars_of(sym, tf); return at_(b, b.low, sh); }
inline double iClose(const string& sym, ENUM_TIMEFRAMES tf, int sh) { const Bars_& b = bars_of(sym, tf); return at_(b, b.close, sh); }
inline long long iVolume(const string& sym, ENUM_TIMEFRAMES tf, int sh) { const Bars_& b = bars_of(sym, tf); return at_(b, b.volume, sh); }
inline datetime iTime(const string& sym, ENUM_TIMEFRAMES tf, int sh) { const Bars_& b = bars_of(sym, tf); return at_(b, b.time, sh); }
// The bar containing t (exact=false): the newest bar whose open time is not after t.
inline int iBarShift(const string& sym, ENUM_TIMEFRAMES tf, datetime t, bool = false) {
  const Bars_& b = bars_of(sym, tf);
  for (std::size_t i = b.skip; i < b.time.size(); ++i)
    if (b.time[i] <= t) return static_cast<int>(i - b.skip);
  return -1;
}
// -1 where the range starts outside the bars there are, as the terminal answers.
inline int iHighest(const string& sym, ENUM_TIMEFRAMES tf, int, int count, int start) {
  if (start < 0 || start >= Bars(sym, tf)) return -1;
  int best = start;
  for (int i = start; i < start + count && i < Bars(sym, tf); ++i)
    if (iHigh(sym, tf, i) > iHigh(sym, tf, best)) best = i;
  return best;
}
inline int iLowest(const string& sym, ENUM_TIMEFRAMES tf, int, int count, int start) {
  if (start < 0 || start >= Bars(sym, tf)) return -1;
  int best = start;
  for (int i = start; i < start + count && i < Bars(sym, tf); ++i)
    if (iLow(sym, tf, i) < iLow(sym, tf, best)) best = i;
  return best;
}
// Dynamic arrays: filled oldest first (ArraySetAsSeries false).
template <class T>
struct QnArray {
  std::vector<T> v;
  T& operator[](int i) { return v.at(static_cast<std::size_t>(i)); }
};
// A one-value copy (every Buf call) skips the vector.
template <>
struct QnArray<double> {
  std::vector<double> v;
  double one = 0.0;
  bool single = false;
  double& operator[](int i) { return single && i == 0 ? one : v.at(static_cast<std::size_t>(i)); }
};
template <class T>
inline void ArraySetAsSeries(QnArray<T>&, bool) {}
template <class T, std::size_t N>
inline int ArraySize(const T (&)[N]) {
  return static_cast<int>(N);
}
// Indicator handles of a replay: each buffer a series (newest first) over one timeframe's bars,
// uncovered with them; no reading before `ready_at` ticks, as a terminal still calculating.
struct Handle_ {
  ENUM_TIMEFRAMES tf = PERIOD_CURRENT;
  std::vector<std::vector<double>> bufs;
  long long ready_at = 0;
};
inline std::map<int, Handle_>& handles() {
  static std::map<int, Handle_> h;
  return h;
}
inline long long& ticks_seen() {
  static long long n = 0;
  return n;
}
inline int CopyBuffer(int h, int b, int start, int count, QnArray<double>& out) {
  out.v.clear();
  out.single = false;
  if (auto hd = handles().find(h); hd != handles().end()) {
    if (ticks_seen() < hd->second.ready_at || b < 0 || b >= static_cast<int>(hd->second.bufs.size())) return -1;
    const Bars_& bars = bars_of(mql5_symbol, hd->second.tf);
    const auto& buf = hd->second.bufs[static_cast<std::size_t>(b)];
    const int formed = static_cast<int>(bars.time.size() - bars.skip);
    if (count == 1) {
      if (start < 0 || start >= formed) return 0;
      const double x = at_(bars, buf, start, std::nan(""));
      out.one = std::isnan(x) ? EMPTY_VALUE : x;
      out.single = true;
      return 1;
    }
    for (int i = start + count - 1; i >= start; --i) {
      const double x = at_(bars, buf, i, std::nan(""));
      if (i < formed) out.v.push_back(std::isnan(x) ? EMPTY_VALUE : x);
    }
    return static_cast<int>(out.v.size());
  }
  auto it = buffers().find(h);
  if (it == buffers().end()) return -1;
  for (int i = start + count - 1; i >= start; --i) {
    if (i >= static_cast<int>(it->second.size())) continue;
    out.v.push_back(it->second[static_cast<std::size_t>(i)]);
  }
  return static_cast<int>(out.v.size());
}
inline int CopyTime(const string& sym, ENUM_TIMEFRAMES tf, int start, int count, QnArray<datetime>& out) {
  out.v.clear();
  for (int i = std::min(start + count, Bars(sym, tf)) - 1; i >= start; --i) out.v.push_back(iTime(sym, tf, i));
  return static_cast<int>(out.v.size());
}
// Buf of the template, over the registered buffers.
inline double Buf(int h, int, int sh) {
  auto it = buffers().find(h);
  if (h == INVALID_HANDLE || it == buffers().end() || sh < 0 || sh >= static_cast<int>(it->second.size()))
    return EMPTY_VALUE;
  return it->second[static_cast<std::size_t>(sh)];
}

// ---- Maths ---------------------------------------------------------------------------------------
template <class T>
inline T MathAbs(T x) { return x < 0 ? -x : x; }
template <class A, class B>
inline auto MathMax(A a, B b) { return a > b ? a : b; }
template <class A, class B>
inline auto MathMin(A a, B b) { return a < b ? a : b; }
inline double MathSqrt(double x) { return std::sqrt(x); }
inline double MathLog(double x) { return std::log(x); }
inline double MathFloor(double x) { return std::floor(x); }
inline double MathRound(double x) { return std::round(x); }
inline double MathCeil(double x) { return std::ceil(x); }
inline double NormalizeDouble(double x, int d) {
  const double p = std::pow(10.0, d);
  return std::round(x * p) / p;
}

// ---- Time ----------------------------------------------------------------------------------------
struct MqlDateTime {
  int year, mon, day, hour, min, sec, day_of_week, day_of_year;
};
inline bool TimeToStruct(datetime t, MqlDateTime& d) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  d = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday};
  return true;
}
inline datetime StructToTime(const MqlDateTime& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.mon - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.min;
  tm.tm_sec = d.sec;
  return static_cast<datetime>(timegm(&tm));
}
template <class T>
inline void ZeroMemory(T& x) { x = T{}; }

// ---- Text ----------------------------------------------------------------------------------------
inline int StringLen(const string& s) { return static_cast<int>(s.size()); }
inline ushort StringGetCharacter(const string& s, int i) {
  return i >= 0 && i < static_cast<int>(s.size()) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : 0;
}
inline string ShortToString(ushort c) { return string(1, static_cast<char>(c)); }
inline string StringSubstr(const string& s, int start, int len = -1) {
  if (start < 0 || start >= static_cast<int>(s.size())) return "";
  return len < 0 ? s.substr(static_cast<std::size_t>(start)) : s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(len));
}
inline bool StringToUpper(string& s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return true;
}
inline bool StringToLower(string& s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}
inline int StringTrimLeft(string& s) {
  std::size_t i = s.find_first_not_of(" \t\r\n");
  s = i == string::npos ? "" : s.substr(i);
  return 0;
}
inline int StringTrimRight(string& s) {
  std::size_t i = s.find_last_not_of(" \t\r\n");
  s = i == string::npos ? "" : s.substr(0, i + 1);
  return 0;
}
inline int StringReplace(string& s, const string& from, const string& to) {
  int n = 0;
  for (std::size_t p = 0; !from.empty() && (p = s.find(from, p)) != string::npos; p += to.size(), ++n)
    s.replace(p, from.size(), to);
  return n;
}
inline int StringFind(const string& s, const string& what) {
  std::size_t p = s.find(what);
  return p == string::npos ? -1 : static_cast<int>(p);
}
inline long long StringToInteger(const string& s) { return std::atoll(s.c_str()); }
inline double StringToDouble(const string& s) { return std::atof(s.c_str()); }
inline string IntegerToString(long long v) { return std::to_string(v); }
inline string StringFormat(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}
template <class... A>
inline void Print(const A&... parts) {
  std::string line;
  auto add = [&](const auto& x) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(x)>>) line += std::to_string(x);
    else line += std::string(x);
  };
  (add(parts), ...);
  journal().emplace_back(journal_bar(), line);
  printed().push_back(std::move(line));
}

// ---- Account and terminal --------------------------------------------------------------------------
inline long long MQLInfoInteger(int) { return terminal().tester ? 1 : 0; }
inline string AccountInfoString(int what) {
  if (what == ACCOUNT_COMPANY) return terminal().company;
  if (what == ACCOUNT_SERVER) return terminal().server;
  return terminal().currency;
}
inline long long SeriesInfoInteger(const string&, ENUM_TIMEFRAMES, int) { return terminal().synchronized ? 1 : 0; }
inline datetime TimeTradeServer() { return terminal().server_now; }
inline datetime TimeGMT() { return terminal().gmt_now; }
enum { SYMBOL_TRADE_STOPS_LEVEL = 30, SYMBOL_TRADE_FREEZE_LEVEL = 31, SYMBOL_BID = 32, SYMBOL_ASK = 33,
       SYMBOL_EXPIRATION_MODE = 34, SYMBOL_TRADE_EXEMODE = 35 };
enum { SYMBOL_TRADE_EXECUTION_REQUEST = 0, SYMBOL_TRADE_EXECUTION_INSTANT = 1, SYMBOL_TRADE_EXECUTION_MARKET = 2 };
enum { SYMBOL_EXPIRATION_GTC = 1, SYMBOL_EXPIRATION_DAY = 2, SYMBOL_EXPIRATION_SPECIFIED = 4,
       SYMBOL_EXPIRATION_SPECIFIED_DAY = 8 };
inline long long SymbolInfoInteger(const string&, int what) {
  if (what == SYMBOL_TRADE_STOPS_LEVEL) return terminal().stops_level;
  if (what == SYMBOL_TRADE_FREEZE_LEVEL) return terminal().freeze_level;
  if (what == SYMBOL_EXPIRATION_MODE) return terminal().expiration_mode;
  if (what == SYMBOL_TRADE_EXEMODE) return terminal().exec_mode;
  return terminal().last_quote;
}
inline double mql5_point = 0.01;
inline int mql5_digits = 2;
inline string DoubleToString(double v, int digits) { return std::to_string(std::round(v * std::pow(10.0, digits)) / std::pow(10.0, digits)); }
enum { ACCOUNT_LOGIN = 10, ACCOUNT_MARGIN_MODE = 11, TERMINAL_CONNECTED = 12 };
enum ENUM_ACCOUNT_MARGIN_MODE { ACCOUNT_MARGIN_MODE_RETAIL_NETTING = 0, ACCOUNT_MARGIN_MODE_EXCHANGE = 1,
                                ACCOUNT_MARGIN_MODE_RETAIL_HEDGING = 2 };
enum { SYMBOL_VOLUME_MIN = 20, SYMBOL_VOLUME_STEP = 21, SYMBOL_VOLUME_MAX = 22, SYMBOL_TRADE_TICK_SIZE = 23,
       SYMBOL_TRADE_TICK_VALUE = 24 };
inline long long AccountInfoInteger(int what) {
  if (what == ACCOUNT_LOGIN) return terminal().login;
  return terminal().hedging ? ACCOUNT_MARGIN_MODE_RETAIL_HEDGING : ACCOUNT_MARGIN_MODE_RETAIL_NETTING;
}
inline long long TerminalInfoInteger(int) { return terminal().connected ? 1 : 0; }
inline double SymbolInfoDouble(const string&, int what) {
  auto& t = terminal();
  switch (what) {
    case SYMBOL_VOLUME_MIN: return t.vol_min;
    case SYMBOL_VOLUME_STEP: return t.vol_step;
    case SYMBOL_VOLUME_MAX: return t.vol_max;
    case SYMBOL_TRADE_TICK_SIZE: return t.tick_size;
    case SYMBOL_BID: return t.bid;
    case SYMBOL_ASK: return t.ask;
    default: return t.tick_value;
  }
}
// Symbols the server offers (the chart symbol among them).
inline std::vector<std::string>& server_symbols() {
  static std::vector<std::string> s;
  return s;
}
inline bool SymbolExist(const string& name, bool& custom) {
  custom = false;
  for (const auto& s : server_symbols())
    if (s == name) return true;
  return false;
}
inline int SymbolsTotal(bool) { return static_cast<int>(server_symbols().size()); }
inline string SymbolName(int i, bool) { return server_symbols().at(static_cast<std::size_t>(i)); }
inline bool SymbolSelect(const string&, bool) { return true; }
inline datetime TimeCurrent() { return terminal().server_now; }
inline ENUM_TIMEFRAMES Period() { return terminal().chart_period; }
inline int PeriodSeconds(ENUM_TIMEFRAMES tf = PERIOD_CURRENT) {
  return 60 * static_cast<int>(tf == PERIOD_CURRENT ? terminal().chart_period : tf);
}

}  // namespace mql5_shim

#include "mql5_shim/broker.hpp"
