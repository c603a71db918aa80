/*
 * Runs the backtest of a genome, or takes a finished run, and turns its trades into the full
 * report: scores, curves, statistics, calendars, trade rows and a Monte Carlo simulation. One
 * class does the work. Its constructor extracts R and money per trade and the slice cuts, a single
 * pass then works out costs, balances, excursions, slices and time texts, and the remaining steps
 * read those shared vectors, so that pass has to come before them. The output goes through a
 * template parameter, which lets the same steps stream text or build a JSON value. The entry
 * points differ only in where the run comes from and who opens and closes the enclosing object.
 */
#include "quarnet/factory/report/report.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::report {

namespace {

using backtest::BacktestRun;
using backtest::ExecConfig;
using backtest::Trade;
using py::Json;

constexpr const char* kSliceNames[3] = {"is", "oos", "oos2"};
// Members callers add to a report (the report route adds four).
constexpr std::size_t kRoomForCallers = 4;

// The numpy reductions over a subset chosen by a test on each value.
template <class Pred>
std::vector<double> where(std::span<const double> x, Pred keep) {
  // A NaN fails both tests of a complementary pair such as r > 0 and r <= 0, so it lands in
  // neither subset.
  std::vector<double> out;
  out.reserve(x.size());
  for (double v : x)
    if (keep(v)) out.push_back(v);
  return out;
}
// numpy's mean of an empty array is NaN, hence the explicit 0.0.
double mean_or_zero(std::span<const double> x) { return x.empty() ? 0.0 : py::np_mean(x); }
// np.cumsum: one running sum, element after element.
std::vector<double> cumsum(std::span<const double> x) {
  // Plain left-to-right addition, unlike np.sum, which adds pairwise: the last element may differ
  // from np_sum of the same values in the final bits.
  std::vector<double> out(x.size());
  double s = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = s += x[i];
  return out;
}
template <class W>
void number_list(W& w, const std::vector<double>& x) {
  w.reals(x.data(), x.size());
}

// A bar time as a report writes it; a missing time cannot be written (as a pandas NaT).
py::TimeNs checked(py::TimeNs t) {
  // The missing time is an ordinary number used as a marker, so without this test it would be
  // formatted as if it were a date.
  if (t == py::NaT) throw py::ValueError("NaTType does not support strftime");
  return t;
}
std::string minute_text(py::TimeNs t) { return py::format_minute(checked(t)); }
// "YYYY-MM": the year in plain digits (at least four), the month in two.
std::string format_month(int year, int month) {
  std::string y = std::to_string(year);
  // Year 987 becomes "0987", which keeps the keys sortable as text; a negative year is left
  // unpadded.
  if (year >= 0 && y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return y + (month < 10 ? "-0" : "-") + std::to_string(month);
}

// The report's steps over one run, in the order their results feed each other.
class Relatorio {
 public:
  // The run, the bars, the configuration and the options are held by reference and the trades as a
  // view into the run, so all of them must outlive this object.
  Relatorio(const BacktestRun& run, const data::OhlcvView& o, const ExecConfig& cfg, const ReportOptions& opt)
      : run_(run), o_(o), cfg_(cfg), opt_(opt), trades_(run.trades) {
    if (o.has_time()) times_ = *o.time;
    R_.reserve(trades_.size());
    pnl_.reserve(trades_.size());
    for (const Trade& t : trades_) {
      R_.push_back(t.r);
      pnl_.push_back(t.pnl_money);
    }
    n_bars_ = static_cast<int64_t>(o.close.size());
    // With three bars or fewer both cuts stay 0, which puts every trade in the last slice, "oos2".
    if (n_bars_ > 3) std::tie(is_cut_, oos2_cut_) = funnel::cortes(n_bars_, opt.is_frac, opt.oos2_frac);
  }

  // The report's members, by a py::JsonWriter as text or a py::JsonBuilder as a value, into an
  // object the caller opened.
  template <class W>
  void write(W& w) {
    // Meant to run once per object, since trade_loop() appends to the per-trade vectors and a
    // second call would double them.
    Json summary = backtest::score_tier2(run_);
    add_summary_figures(summary);
    // Fills the vectors that money(), curves(), the statistics and rows() read. It also formats
    // the time of every entry and exit, so a missing time or a bar index out of range raises
    // before the first key is written.
    trade_loop();
    w.key("escada");
    w.value(escada());
    w.key("pendente");
    w.value(pendente());
    w.key("summary");
    w.value(std::move(summary));
    w.key("equity");
    number_list(w, cumsum(R_));
    w.key("equity_money");
    number_list(w, cumsum(pnl_));
    w.key("money");
    w.value(money());
    auto [mae_curve, mfe_curve] = curves();
    w.key("mae_curve");
    number_list(w, mae_curve);
    w.key("mfe_curve");
    number_list(w, mfe_curve);
    // Computed once and passed on, because the statistics of the whole run and of the three slices
    // need the same bar length.
    const double bh = bar_hours();
    w.key("stats");
    w.value(analytics::compute(trades_, pnl_, cfg_, inputs(n_bars_, bh)));
    w.key("stats_fatia");
    w.begin_object(3);
    w.key("is");
    w.value(fatia(0, is_cut_, bh));
    w.key("oos");
    w.value(fatia(1, oos2_cut_ - is_cut_, bh));
    w.key("oos2");
    w.value(fatia(2, n_bars_ - oos2_cut_, bh));
    w.end_object();
    auto [monthly, by_hour, by_dow] = calendars();
    w.key("monthly");
    w.value(std::move(monthly));
    w.key("monthly_money");
    w.value(monthly_money());
    w.key("trades");
    rows(w);
    w.key("by_hour");
    w.value(std::move(by_hour));
    w.key("by_dow");
    w.value(std::move(by_dow));
    w.key("buy_sell");
    w.value(buy_sell());
    w.key("r_hist");
    w.value(report::r_hist(R_));
    w.key("montecarlo");
    // A run count of zero or below selects 100 simulations.
    montecarlo(w, {.n_sims = opt_.mc_runs > 0 ? opt_.mc_runs : 100});
    w.key("n_trades");
    w.integer(static_cast<int64_t>(trades_.size()));
  }

 private:
  // The ten figures that follow the run's score in `summary`.
  void add_summary_figures(Json& s) const {
    // A trade of exactly 0 R counts as a loss, here as well as in max_streak() and money().
    const auto wins = where(R_, [](double r) { return r > 0; });
    const auto losses = where(R_, [](double r) { return r <= 0; });
    std::vector<double> bars;
    bars.reserve(trades_.size());
    for (const Trade& t : trades_) bars.push_back(static_cast<double>(t.bars));
    const bool any = !R_.empty();
    s["expectancy"] = any ? py::round(py::np_mean(R_), 4) : 0.0;
    s["avg_win"] = py::round(mean_or_zero(wins), 3);
    s["avg_loss"] = py::round(mean_or_zero(losses), 3);
    s["largest_win"] = any ? py::round(py::np_max(R_), 3) : 0.0;
    s["largest_loss"] = any ? py::round(py::np_min(R_), 3) : 0.0;
    s["max_consec_wins"] = max_streak(R_, true);
    s["max_consec_losses"] = max_streak(R_, false);
    s["avg_bars"] = any ? py::round(py::np_mean(bars), 1) : 0.0;
    s["gross_win"] = wins.empty() ? 0.0 : py::round(py::np_sum(wins), 2);
    // The losses are reported as a positive amount: R of -1 and -0.5 give 1.5. The empty case is
    // separate because negating an empty sum would give -0.0.
    s["gross_loss"] = losses.empty() ? 0.0 : py::round(-py::np_sum(losses), 2);
  }

  // Rows, costs and excursions of every trade, with the running balance.
  void trade_loop() {
    const double start = cfg_.capital;
    const double pv = cfg_.point_value;
    const int casas = data::casas_do_tick(cfg_.tick_size);
    // Highs and lows are optional for the excursions: an empty column is passed as absent, not as
    // a series of length zero.
    std::optional<std::span<const double>> hi, lo;
    if (!o_.high.empty()) hi = o_.high;
    if (!o_.low.empty()) lo = o_.low;
    auto [mae, mfe] = analytics::mae_mfe(trades_, hi, lo, cfg_);
    const backtest::SpreadSeries spreads = backtest::spread_series_for(cfg_, o_.spread);
    const double slip = cfg_.slippage_price();
    mae_.reserve(trades_.size());
    mfe_.reserve(trades_.size());
    slices_.reserve(trades_.size());
    balances_.reserve(trades_.size());
    costs_.reserve(trades_.size());
    casas_ = casas;
    if (times_) {
      // Room for two texts of 16 characters per trade; it is only a capacity, and longer texts
      // would still be stored correctly.
      horas_.reserve(trades_.size() * 2 * 16);
      fim_hora_.reserve(trades_.size() * 2);
    }
    // The balance after each trade as the trades add up: their money in cents, as the rows show it.
    double balance = start;
    cost_total_ = 0.0;
    for (std::size_t i = 0; i < trades_.size(); ++i) {
      const Trade& t = trades_[i];
      // Each trade is rounded before it is added. From 1000, two trades of 1.004 give 1001.00 and
      // 1002.00, matching the 1.00 shown in each row, whereas adding them unrounded would end at
      // 1002.01.
      balance += py::round(t.pnl_money, 2);
      const double spread = backtest::spread_price_at(cfg_, spreads, t.entry_idx);
      // Spread and slippage are price distances, turned into money by point value and lot, while
      // the commission is already money per lot. With a spread of 0.5, slippage 0.1, point value
      // 10, lot 2 and commission 3, the cost is 0.6 * 10 * 2 + 3 * 2 = 18.
      const double cost = (spread + slip) * pv * t.lot + cfg_.commission_per_lot * t.lot;
      cost_total_ += cost;
      // The entry bar alone decides the slice, even if the trade exits in a later one, and a cut
      // belongs to the slice it opens. With cuts at 60 and 80, an entry at bar 59 gives 0, at 60
      // gives 1 and at 80 gives 2.
      const int slice = t.entry_idx < is_cut_ ? 0 : t.entry_idx < oos2_cut_ ? 1 : 2;
      slices_.push_back(slice);
      mae_.push_back(py::round(mae[i], 2));
      mfe_.push_back(py::round(mfe[i], 2));
      balances_.push_back(balance);
      costs_.push_back(cost);
      if (times_) {
        // Two ends are stored per trade, entry first: trade i owns fim_hora_[2i] and fim_hora_[2i
        // + 1]. rows() depends on this order.
        horas_ += minute_text(bar_time(t.entry_idx));
        fim_hora_.push_back(horas_.size());
        horas_ += minute_text(bar_time(t.exit_idx));
        fim_hora_.push_back(horas_.size());
      }
    }
  }

  // The trade rows, members in this order.
  template <class W>
  void rows(W& w) const {
    w.begin_array(trades_.size());
    std::size_t hora = 0;
    for (std::size_t i = 0; i < trades_.size(); ++i) {
      const Trade& t = trades_[i];
      // Fifteen members are written for every trade and two more when the bars have times; the
      // number must cover both.
      w.begin_object(17);
      w.key("side");
      w.text(t.side == 1 ? "long" : "short");
      w.key("entry_price");
      w.real(py::round(t.entry_price, casas_));
      w.key("exit_price");
      w.real(py::round(t.exit_price, casas_));
      w.key("casas");
      w.integer(casas_);
      w.key("pnl");
      w.real(py::round(t.pnl_money, 2));
      w.key("r");
      w.real(py::round(t.r, 3));
      w.key("balance");
      // The running balance is a sum of binary fractions, so it is rounded again to drop the noise
      // gathered along the way.
      w.real(py::round(balances_[i], 2));
      w.key("bars");
      w.integer(t.bars);
      w.key("lot");
      w.real(py::round(t.lot, 4));
      w.key("reason");
      w.text(t.exit_reason);
      w.key("mae");
      w.real(mae_[i]);
      w.key("mfe");
      w.real(mfe_[i]);
      w.key("cost");
      w.real(py::round(costs_[i], 2));
      w.key("cesta_id");
      w.integer(t.cesta_id);
      w.key("slice");
      w.text(kSliceNames[slices_[i]]);
      if (times_) {
        const std::string_view h(horas_);
        // A text starts where the previous one ends. With ends 16, 32, 48 and 64, the second trade
        // has hora = 2: its entry text is characters 32 to 48 and its exit text 48 to 64.
        const std::size_t ini = hora == 0 ? 0 : fim_hora_[hora - 1];
        w.key("entry_time");
        w.text(h.substr(ini, fim_hora_[hora] - ini));
        w.key("exit_time");
        w.text(h.substr(fim_hora_[hora], fim_hora_[hora + 1] - fim_hora_[hora]));
        hora += 2;
      }
      w.end_object();
    }
    w.end_array();
  }

  // Overload resolution on the output type picks between these two: a builder receives the
  // simulation as a finished value, while a writer has it written straight to its text.
  void montecarlo(py::JsonBuilder& b, const portfolio::SimulateOptions& o) const {
    b.value(portfolio::simulate(trades_, o));
  }
  void montecarlo(py::JsonWriter& w, const portfolio::SimulateOptions& o) const {
    portfolio::write_simulation(w, trades_, o);
  }

  // Needs cost_total_ from trade_loop(). The sums are taken over cents, but the averages and
  // extremes use the unrounded money and are rounded once, so an average times its count need not
  // equal the gross figure.
  Json money() const {
    const auto wins = where(pnl_, [](double p) { return p > 0; });
    const auto losses = where(pnl_, [](double p) { return p <= 0; });
    const bool any = !pnl_.empty();
    // The sums in cents as the trades show them (each trade's money rounded to the cent, as the
    // trades file writes it), so that the trades, the long and short sides and the net add up.
    const auto cents_sum = [](const std::vector<double>& v) {
      double sum = 0.0;
      for (const double x : v) sum += py::round(x, 2);
      return py::round(sum, 2);
    };
    const double total = cents_sum(pnl_);
    double buy_hold = 0.0;
    // One position of the configured lot size held from the first close to the last, without
    // costs: closes of 100 and 110 with point value 10 and lot 0.5 give 50. Fewer than two closes
    // leave it at 0.
    if (o_.close.size() >= 2)
      buy_hold = (o_.close.back() - o_.close.front()) * cfg_.point_value * cfg_.lot_size;
    Json m = Json::object();
    m["net"] = any ? total : 0.0;
    m["buy_hold_net"] = py::round(buy_hold, 2);
    m["gross_win"] = wins.empty() ? 0.0 : cents_sum(wins);
    // Positive like the summary's gross loss, while avg_loss and largest_loss keep their sign.
    m["gross_loss"] = losses.empty() ? 0.0 : py::round(-cents_sum(losses), 2);
    m["avg_win"] = py::round(mean_or_zero(wins), 2);
    m["avg_loss"] = py::round(mean_or_zero(losses), 2);
    m["largest_win"] = any ? py::round(py::np_max(pnl_), 2) : 0.0;
    m["largest_loss"] = any ? py::round(py::np_min(pnl_), 2) : 0.0;
    m["cost_total"] = any ? py::round(cost_total_, 2) : 0.0;
    m["start_balance"] = cfg_.capital;
    m["end_balance"] = py::round(cfg_.capital + total, 2);
    return m;
  }

  // The money result before each trade plus the trade's rounded excursion.
  std::pair<std::vector<double>, std::vector<double>> curves() const {
    // For results of 10 and -4 with excursions of -3 and -6, the first curve reads 0 - 3 = -3 and
    // then 10 - 6 = 4. The running sum adds unrounded money, so only the points are rounded, not
    // what is carried forward.
    std::vector<double> mae_curve, mfe_curve;
    mae_curve.reserve(pnl_.size());
    mfe_curve.reserve(pnl_.size());
    double before = 0.0;
    for (std::size_t i = 0; i < pnl_.size(); ++i) {
      mae_curve.push_back(py::round(before + mae_[i], 2));
      mfe_curve.push_back(py::round(before + mfe_[i], 2));
      before += pnl_[i];
    }
    return {std::move(mae_curve), std::move(mfe_curve)};
  }

  // Median of the whole minutes between consecutive bars, in hours; 0.0 without times or with two
  // bars or fewer.
  double bar_hours() const {
    if (!times_ || times_->size() <= 2) return 0.0;
    std::vector<double> minutes;
    minutes.reserve(times_->size() - 1);
    for (std::size_t i = 1; i < times_->size(); ++i) {
      const py::TimeNs a = (*times_)[i - 1], b = (*times_)[i];
      if (a == py::NaT || b == py::NaT) {
        // A gap next to a missing time enters as NaN, since subtracting the marker value would
        // produce a meaningless length.
        minutes.push_back(std::nan(""));
        continue;
      }
      // Floor division drops the seconds: a gap of 90 seconds counts as 1 minute. A median of 15
      // minutes then becomes 0.25 hours. Using the median keeps a few long gaps, such as weekends,
      // from shifting the result.
      minutes.push_back(static_cast<double>(py::floordiv(b - a, py::kNsPerMinute)));
    }
    return py::np_median_reordering(minutes) / 60.0;
  }

  // Starts from the excursions of all trades; a caller working on a subset has to replace them, as
  // fatia() does.
  analytics::StatsInputs inputs(int64_t n_bars, double bh) const {
    analytics::StatsInputs in;
    if (times_) in.tindex = *times_;
    in.n_bars = n_bars;
    in.mae = mae_;
    in.mfe = mfe_;
    in.bar_hours = bh;
    return in;
  }

  // The statistics of the trades that entered in one slice; {} when there is none.
  Json fatia(int slice, int64_t barras, double bh) const {
    // The four vectors are filled together so that position i means the same trade in each of
    // them.
    std::vector<Trade> trades;
    std::vector<double> pnl, mae, mfe;
    for (std::size_t i = 0; i < slices_.size(); ++i) {
      if (slices_[i] != slice) continue;
      trades.push_back(trades_[i]);
      pnl.push_back(pnl_[i]);
      mae.push_back(mae_[i]);
      mfe.push_back(mfe_[i]);
    }
    if (trades.empty()) return Json::object();
    // The bar count is that of the slice, held to at least 1, but the time index remains the whole
    // series, because the copied trades keep their original bar numbers.
    analytics::StatsInputs in = inputs(std::max<int64_t>(1, barras), bh);
    in.mae = mae;
    in.mfe = mfe;
    return analytics::compute(trades, pnl, cfg_, in);
  }

  // Month of a bar time as year * 100 + month: ordered as its "YYYY-MM" key.
  static int mes(const py::CivilTime& c) { return c.year * 100 + c.month; }
  static std::string month_text(int m) { return format_month(m / 100, m % 100); }

  // by hour, weekday and month of the exit bar, summed unrounded and rounded once at the end.
  std::tuple<Json, Json, Json> calendars() const {
    Json monthly = Json::object(), by_hour = Json::object(), by_dow = Json::object();
    if (!times_ || trades_.empty()) return {monthly, by_hour, by_dow};
    // Integer keys keep the output in numeric order: as texts, hour "10" would sort before "9".
    std::map<int, double> meses, horas, dias;
    for (const Trade& t : trades_) {
      const py::TimeNs x = checked(bar_time(t.exit_idx));
      const py::CivilTime c = py::civil_from_ns(x);
      horas[c.hour] += t.r;
      dias[py::weekday(x)] += t.r;
      meses[mes(c)] += t.r;
    }
    for (const auto& [k, v] : meses) monthly[month_text(k)] = py::round(v, 3);
    for (const auto& [k, v] : horas) by_hour[std::to_string(k)] = py::round(v, 3);
    for (const auto& [k, v] : dias) by_dow[std::to_string(k)] = py::round(v, 3);
    return {monthly, by_hour, by_dow};
  }

  // Money by month of the exit bar, the running sum rounded after every trade.
  Json monthly_money() const {
    Json out = Json::object();
    if (!times_) return out;
    std::map<int, double> meses;
    for (const Trade& t : trades_) {
      // Rounding at every step can differ from rounding once: three trades of 0.004 leave the
      // month at 0.00, whereas their sum of 0.012 would round to 0.01. The exit time decides the
      // month, as in calendars().
      double& m = meses[mes(py::civil_from_ns(checked(bar_time(t.exit_idx))))];
      m = py::round(m + t.pnl_money, 2);
    }
    for (const auto& [k, v] : meses) out[month_text(k)] = v;
    return out;
  }

  Json buy_sell() const {
    std::vector<double> longs, shorts;
    for (const Trade& t : trades_) {
      if (t.side == 1) longs.push_back(t.r);
      if (t.side == -1) shorts.push_back(t.r);
    }
    auto lado = [](const std::vector<double>& v) {
      return Json{{"n", static_cast<int64_t>(v.size())}, {"net", py::round(py::np_sum(v), 2)}};
    };
    return Json{{"long", lado(longs)}, {"short", lado(shorts)}};
  }

  Json escada() const {
    // Null stands for a run that set up none; it also keeps `armacoes`, the divisor of both risk
    // averages, above zero.
    if (run_.n_escada_armacoes <= 0) return nullptr;
    std::vector<int64_t> cestas;
    cestas.reserve(trades_.size());
    for (const Trade& t : trades_) cestas.push_back(t.cesta_id);
    std::sort(cestas.begin(), cestas.end());
    // std::unique needs equal ids side by side, hence the sort. Ids 7, 7 and 9 give 2 distinct
    // ones over 3 trades, so "media" is 1.5.
    const auto n_cestas = static_cast<int64_t>(std::unique(cestas.begin(), cestas.end()) - cestas.begin());
    const auto degraus = static_cast<int64_t>(trades_.size());
    const double armacoes = static_cast<double>(run_.n_escada_armacoes);
    Json e = Json::object();
    e["pedidos"] = run_.escada_degraus_pedidos;
    e["cestas"] = n_cestas;
    e["degraus"] = degraus;
    e["media"] =
        n_cestas > 0 ? py::round(static_cast<double>(degraus) / static_cast<double>(n_cestas), 2) : 0.0;
    e["maior"] = run_.n_degraus_max;
    e["encolhidas"] = run_.n_escada_encolhida;
    e["puladas"] = run_.n_risk_skipped;
    e["risco_degrau"] = py::round(run_.escada_risco_degrau_soma / armacoes, 2);
    e["risco_cheia"] = py::round(run_.escada_risco_pedido_soma / armacoes, 2);
    e["teto_risco"] = py::round(cfg_.max_risk_money, 2);
    return e;
  }

  Json pendente() const {
    const int64_t armadas = run_.n_pendente_armada, recusadas = run_.n_pendente_ilegal;
    // With both counts zero the section is null, which also rules out a division by zero below.
    // Counts of 3 and 1 give 100 * 1 / 4 = 25.0.
    if (armadas == 0 && recusadas == 0) return nullptr;
    Json p = Json::object();
    p["armadas"] = armadas;
    p["recusadas"] = recusadas;
    p["pct_recusadas"] =
        py::round(100.0 * static_cast<double>(recusadas) / static_cast<double>(recusadas + armadas), 2);
    return p;
  }

  // The time of bar i; a bar outside the series is an error (as an index past a numpy array's end).
  py::TimeNs bar_time(int64_t i) const {
    // Call only when times_ is set. The sign is tested before the cast, which would turn a
    // negative index into a huge one.
    if (i < 0 || static_cast<std::size_t>(i) >= times_->size())
      throw std::out_of_range("index " + std::to_string(i) + " is out of bounds for the bar times");
    return (*times_)[static_cast<std::size_t>(i)];
  }

  const BacktestRun& run_;
  const data::OhlcvView& o_;
  const ExecConfig& cfg_;
  const ReportOptions& opt_;
  std::span<const Trade> trades_;
  // Empty when the bars carry no times; the rows then have no time members and the calendars stay
  // empty objects.
  std::optional<std::span<const py::TimeNs>> times_;
  std::vector<double> R_, pnl_, mae_, mfe_;
  std::vector<int> slices_;
  // Per trade: the balance after it and its cost, unrounded; its entry and exit times as texts, one
  // after the other in horas_, each ending where fim_hora_ says.
  std::vector<double> balances_, costs_;
  std::string horas_;
  std::vector<std::size_t> fim_hora_;
  int casas_ = 0;
  double cost_total_ = 0.0;
  // Bars in the series, then the first bar of the second slice and the first bar of the third.
  int64_t n_bars_ = 0, is_cut_ = 0, oos2_cut_ = 0;
};

}  // namespace

py::Json r_hist(std::span<const double> r) {
  if (r.empty()) return py::Json::object();
  const double lo_x = py::np_min(r), hi_x = py::np_max(r);
  if (std::isnan(lo_x)) throw py::ValueError("cannot convert float NaN to integer");
  // An infinite bound would leave the loop that builds the edges without an end.
  if (std::isinf(lo_x) || std::isinf(hi_x))
    throw py::OverflowError("cannot convert float infinity to integer");
  // Edges run in steps of 0.5 from the floor of the minimum to half a step past the ceiling of the
  // maximum. For -1.2, 0.3 and 2 that is -2, -1.5, up to 2.5: ten edges and nine bins, with the
  // values in bins 1, 4 and 8. Equal bounds still give two edges, so at least one bin exists.
  const double lo = std::floor(lo_x), hi = std::ceil(hi_x);
  std::vector<double> edges;
  for (int64_t k = 0; lo + 0.5 * static_cast<double>(k) < hi + 1; ++k)
    edges.push_back(lo + 0.5 * static_cast<double>(k));
  std::vector<int64_t> counts(edges.size() - 1, 0);
  for (const double x : r) {
    // The bin starts at the last edge at or below x; the last edge closes the last bin.
    const auto at = std::upper_bound(edges.begin(), edges.end(), x) - edges.begin() - 1;
    ++counts[std::min(static_cast<std::size_t>(at), counts.size() - 1)];
  }
  py::Json e = py::Json::array();
  for (const double x : edges) e.push_back(py::round(x, 2));
  return py::Json{{"edges", std::move(e)}, {"counts", counts}};
}

int64_t max_streak(std::span<const double> r, bool wins) {
  int64_t best = 0, cur = 0;
  for (double v : r) {
    // A zero ends a winning streak and extends a losing one: for 1, 0, -1, 2 the longest winning
    // streak is 1 and the longest losing one is 2. A NaN resets both.
    const bool counts = wins ? v > 0 : v <= 0;
    cur = counts ? cur + 1 : 0;
    best = std::max(best, cur);
  }
  return best;
}

py::Json report_of_run(const backtest::BacktestRun& run, const data::OhlcvView& ohlcv,
                       const backtest::ExecConfig& cfg, const ReportOptions& opt) {
  // write() puts 19 members into this object, so a member added there calls for a larger count
  // here.
  py::JsonBuilder b;
  // Room for every member up front: growing an ordered object copies (not moves) its members.
  b.begin_object(19 + kRoomForCallers);
  Relatorio(run, ohlcv, cfg, opt).write(b);
  b.end_object();
  return b.take();
}

void write_report_of_run(py::JsonWriter& w, const backtest::BacktestRun& run, const data::OhlcvView& ohlcv,
                         const backtest::ExecConfig& cfg, const ReportOptions& opt) {
  // Only the members are written; the caller opens the object beforehand and closes it afterwards,
  // and may add members of its own in between.
  Relatorio(run, ohlcv, cfg, opt).write(w);
}

namespace {

backtest::BacktestRun run_for_report(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                                     const backtest::ExecConfig& cfg, const ReportOptions& opt) {
  // A peer series changes only how the indicators are supplied: the cache is built over both
  // series and lives just for this backtest. Without a peer the backtest works from the bars
  // directly.
  if (opt.peer) {
    indicators::IndicatorCache cache(ohlcv, opt.peer->view());
    return backtest::backtest_tier2(genome, cache, cfg);
  }
  return backtest::backtest_tier2(genome, ohlcv, cfg);
}

}  // namespace

py::Json build_report(const genome::Genome& genome, const data::OhlcvView& ohlcv,
                      const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt) {
  // Without a given configuration the defaults apply. The same copy drives the backtest and the
  // report, so that costs, capital and point value agree between the two.
  const backtest::ExecConfig cfg = exec_cfg.value_or(backtest::ExecConfig());
  return report_of_run(run_for_report(genome, ohlcv, cfg, opt), ohlcv, cfg, opt);
}

void write_report(py::JsonWriter& w, const genome::Genome& genome, const data::OhlcvView& ohlcv,
                  const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt) {
  const backtest::ExecConfig cfg = exec_cfg.value_or(backtest::ExecConfig());
  // The run is a temporary that Relatorio refers to. It lives until the end of this full
  // expression, so construction and write() must stay in one statement unless the run is first
  // stored in a variable.
  Relatorio(run_for_report(genome, ohlcv, cfg, opt), ohlcv, cfg, opt).write(w);
}

void write_report(py::JsonBuilder& b, const genome::Genome& genome, const data::OhlcvView& ohlcv,
                  const std::optional<backtest::ExecConfig>& exec_cfg, const ReportOptions& opt) {
  const backtest::ExecConfig cfg = exec_cfg.value_or(backtest::ExecConfig());
  // Like the writer overload, this leaves the object in the builder open; build_report() is the
  // variant that returns a complete value.
  Relatorio(run_for_report(genome, ohlcv, cfg, opt), ohlcv, cfg, opt).write(b);
}

}  // namespace quarnet::factory::report
