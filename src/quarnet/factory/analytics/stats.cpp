/*
 * Turns a list of trade results into a JSON report with four sections: wins and losses,
 * performance, drawdown, and advanced ratios. The main entry point settles the starting capital,
 * then builds one object that derives the balance curve, totals, mean, deviation and drawdown
 * figures once; each section method only reads those. Times, bar counts and excursions are extra
 * inputs, and figures that lack theirs fall back to zero or null. A separate function works out
 * how far price moved against and in favour of each trade while it was open.
 */
#include "quarnet/factory/analytics/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::analytics {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// An empty span has no mean to take, so the caller chooses the value that stands for "no data".
double mean_or(std::span<const double> x, double fallback) { return x.empty() ? fallback : py::np_mean(x); }

// Bounds-checked lookup: a negative or too large bar index throws instead of reading outside the
// span, and the exception leaves through compute, so a time index must cover the entry and exit
// bars that are looked up.
py::TimeNs tempo_em(std::span<const py::TimeNs> t, int64_t idx) {
  if (idx < 0 || static_cast<std::size_t>(idx) >= t.size()) {
    throw std::out_of_range("index " + std::to_string(idx) + " is out of bounds for the time index of size " +
                            std::to_string(t.size()));
  }
  return t[static_cast<std::size_t>(idx)];
}

// Whole days of the span from a to b (floored, as a time delta's days).
int64_t dias_inteiros(py::TimeNs a, py::TimeNs b) { return py::floordiv(b - a, py::kNsPerDay); }

// Month key "2024-03" and calendar day number of a time.
std::string chave_do_mes(py::TimeNs ts) {
  const py::CivilTime ct = py::civil_from_ns(ts);
  std::string out = std::to_string(ct.year);
  out += '-';
  if (ct.month < 10) out += '0';
  out += std::to_string(ct.month);
  return out;
}

// Totals by key, kept in the order the keys first appear.
struct Totais {
  std::vector<double> valores;
  template <class K, class Map>
  void soma(Map& idx, const K& key, double v) {
    // The slot offered to a new key is the current size, which is where the push below puts its
    // total; a known key keeps its old slot. Keys A, B, A with 5, -2, 1 give totals {6, -2}. This
    // holds only while one index map, empty at the start, serves one Totais.
    auto [it, novo] = idx.try_emplace(key, valores.size());
    if (novo) valores.push_back(0.0);
    valores[it->second] += v;
  }
};

}  // namespace

// Last step for nearly every reported figure: NaN and infinities become 0.0, so a division without
// a meaningful result does not reach the JSON as a non-number.
double _f(double x, int casas) {
  if (!std::isfinite(x)) return 0.0;
  return py::round(x, casas);
}

// Returns the longest run and the average run length, rounded to one decimal. A zero result counts
// on the losing side. For 5, 3, -1, 2 the winning runs are 2 and 1, giving {2, 1.5}.
std::pair<int64_t, double> _streaks(std::span<const double> pnl, bool ganhando) {
  std::vector<double> seqs;
  int64_t cur = 0;
  for (double p : pnl) {
    const bool qualifica = ganhando ? p > 0 : p <= 0;
    if (qualifica) {
      ++cur;
    } else {
      if (cur > 0) seqs.push_back(static_cast<double>(cur));
      cur = 0;
    }
  }
  // A run still going at the last trade has no opposite result to close it, so it is stored here.
  if (cur > 0) seqs.push_back(static_cast<double>(cur));
  if (seqs.empty()) return {0, 0.0};
  const double maior = *std::max_element(seqs.begin(), seqs.end());
  return {static_cast<int64_t>(maior), _f(py::py_sum(seqs) / static_cast<double>(seqs.size()), 1)};
}

// Works on the balance after each trade and its running high. Money and percent maxima are
// searched separately because they can fall on different trades: 100 off a high of 1000 is 10%,
// while 150 off a high of 2000 is 7.5%. That gives max_dd_money 150 with max_dd_money_pct 7.5, and
// max_dd_pct 10 with max_dd_pct_money 100.
py::Json _drawdowns(std::span<const double> eq, double base) {
  py::Json out = py::Json::object();
  const std::size_t n = eq.size();
  if (n == 0) {
    // An empty curve still yields the full set of keys, so readers need no special case, and the
    // code below may read element 0.
    for (const char* k : {"max_dd_money", "max_dd_pct", "max_dd_money_pct", "max_dd_pct_money", "avg_dd_money",
                          "avg_dd_pct"}) {
      out[k] = 0.0;
    }
    out["stagnation_trades"] = 0;
    out["stagnation_pct"] = 0.0;
    return out;
  }
  const std::vector<double> pico = backtest::pico_corrido(eq, base);
  std::vector<double> queda(n), pct(n);
  for (std::size_t i = 0; i < n; ++i) {
    queda[i] = pico[i] - eq[i];
    // A percentage of a high that is zero or negative means nothing; NaN marks the row so that the
    // percent search leaves it out.
    pct[i] = pico[i] > 0 ? queda[i] / pico[i] * 100 : NaN;
  }
  // numpy's max/argmax: NaN wins; nanmax/nanargmax skip it.
  std::size_t i_din = 0;
  double max_dd = queda[0];
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(max_dd)) break;
    // The strict comparison keeps the earliest of equal falls, which decides the row whose
    // percentage is reported beside the money maximum.
    if (std::isnan(queda[i]) || queda[i] > max_dd) {
      max_dd = queda[i];
      i_din = i;
    }
  }
  bool algum_pct = false;
  double max_pct = 0.0;
  // Starts at the row of the largest money fall, so the index stays valid when no row has a usable
  // percentage.
  std::size_t i_pct = i_din;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(pct[i])) continue;
    if (!algum_pct || pct[i] > max_pct) {
      max_pct = pct[i];
      i_pct = i;
      algum_pct = true;
    }
  }
  std::vector<double> episodios;
  double atual = 0.0;
  int64_t submerso = 0, maior_submerso = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The tolerance keeps rounding residue in the balance sums from opening an episode. An episode
    // is a stretch of consecutive trades below the high, and only its deepest fall goes into the
    // average.
    if (queda[i] > 1e-12) {
      atual = std::max(atual, queda[i]);
      ++submerso;
      maior_submerso = std::max(maior_submerso, submerso);
    } else {
      if (atual > 0) episodios.push_back(atual);
      atual = 0.0;
      submerso = 0;
    }
  }
  // A fall not yet recovered at the end of the curve counts as an episode too.
  if (atual > 0) episodios.push_back(atual);
  const double avg_dd = mean_or(episodios, 0.0);

  out["max_dd_money"] = _f(max_dd, 2);
  out["max_dd_pct"] = _f(algum_pct ? max_pct : 0.0, 2);
  out["max_dd_money_pct"] = _f(std::isnan(pct[i_din]) ? 0.0 : pct[i_din], 2);
  out["max_dd_pct_money"] = _f(queda[i_pct], 2);
  out["avg_dd_money"] = _f(avg_dd, 2);
  // Measured against the starting capital, not against the high of each episode, unlike
  // max_dd_pct.
  out["avg_dd_pct"] = _f(base > 0 ? 100 * avg_dd / base : 0.0, 2);
  out["stagnation_trades"] = maior_submerso;
  out["stagnation_pct"] = _f(100 * static_cast<double>(maior_submerso) / static_cast<double>(n), 2);
  return out;
}

// Takes the capital from the execution settings; a capital of 0 there is replaced by the default
// in the overload that takes an optional.
py::Json compute(std::span<const Trade> trades, std::span<const double> pnl, const ExecConfig& cfg,
                 const StatsInputs& in) {
  return compute(trades, pnl, std::optional<double>(cfg.capital), in);
}

namespace {

// The four sections of one record, computed from the values they share. Each section reads the
// shared values only; the order in which they run changes nothing.
class Sections {
 public:
  // Needs at least one result: the means, the rates and the last balance are undefined otherwise,
  // and compute returns early for that case. The balance curve has to be filled before the
  // drawdown figures, which are computed from it.
  Sections(std::span<const Trade> trades, std::span<const double> pnl, double base, const StatsInputs& in)
      : trades_(trades), pnl_(pnl), base_(base), in_(in), n_(pnl.size()), nd_(static_cast<double>(n_)) {
    for (double p : pnl_) {
      if (p > 0) gan_.push_back(p);
      if (p <= 0) per_.push_back(p);
    }
    gross_win_ = py::np_sum(gan_);
    gross_loss_ = per_.empty() ? 0.0 : -py::np_sum(per_);  // reported negated: -0.0 without losses
    net_ = py::np_sum(pnl_);
    eq_.resize(n_);
    double acc = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
      acc += pnl_[i];
      eq_[i] = base_ + acc;
    }
    dd_ = _drawdowns(eq_, base_);
    media_ = py::np_mean(pnl_);
    // Sample deviation (divisor n - 1), hence 0 for a single trade; the ratios that divide by it
    // test for that.
    desvio_ = n_ > 1 ? py::np_std(pnl_, 1) : 0.0;
  }

  py::Json win_loss() const;
  py::Json performance() const;
  py::Json drawdown() const;
  py::Json advanced() const;

 private:
  // Results totalled by calendar month and by day of their exit time, in the order each month and
  // day first appears; empty without times.
  struct Calendario {
    Totais meses, dias;
  };
  Calendario calendario() const;
  // Longest time, in whole days, from a balance high (the first entry, then each exit that sets
  // one) to a later exit still below it; 0 without times or with fewer than two trades.
  int64_t dias_parado() const;
  // Slope of the balance over the trade number divided by its standard error; 0 for 2 trades or less.
  double k_ratio() const;
  // Ulcer index of the balance curve (root mean square of percent falls from the running high).
  double ulcer() const;
  // Compound yearly growth (percent) over the span of the time index; 0 below 0.1 year.
  double cagr() const;

  // The spans and the inputs reference below own nothing, so the caller's data must outlive this
  // object; compute keeps it as a local for that reason.
  std::span<const Trade> trades_;
  std::span<const double> pnl_;
  double base_;
  const StatsInputs& in_;
  // Has to stay declared before nd_, whose initializer reads it: members are initialised in
  // declaration order.
  std::size_t n_;
  double nd_;
  std::vector<double> gan_, per_;  // winning (> 0) and other (<= 0) results
  double gross_win_ = 0.0, gross_loss_ = 0.0, net_ = 0.0, media_ = 0.0, desvio_ = 0.0;
  std::vector<double> eq_;  // balance after each trade
  py::Json dd_;             // the first keys of the drawdown section
};

py::Json Sections::win_loss() const {
  std::vector<double> dur_gan, dur_per;
  // Holding times pair trade i with result i, so they are taken only when both lists have the same
  // length and the bar length is known. Otherwise both averages come out null, which differs from
  // a hold of 0 hours.
  if (in_.bar_hours > 0 && trades_.size() == n_) {
    for (std::size_t i = 0; i < n_; ++i) {
      const double d = static_cast<double>(trades_[i].bars) * in_.bar_hours;
      if (pnl_[i] > 0) dur_gan.push_back(d);
      if (pnl_[i] <= 0) dur_per.push_back(d);
    }
  }
  const auto [max_cw, avg_cw] = _streaks(pnl_, true);
  const auto [max_cl, avg_cl] = _streaks(pnl_, false);

  py::Json wl = py::Json::object();
  wl["wins"] = static_cast<int64_t>(gan_.size());
  wl["losses"] = static_cast<int64_t>(per_.size());
  wl["win_rate"] = _f(static_cast<double>(gan_.size()) * 100.0 / nd_, 1);
  wl["loss_rate"] = _f(static_cast<double>(per_.size()) * 100.0 / nd_, 1);
  wl["gross_win"] = _f(gross_win_, 2);
  wl["gross_loss"] = _f(-gross_loss_, 2);
  wl["avg_win"] = _f(mean_or(gan_, 0.0), 2);
  wl["avg_loss"] = _f(mean_or(per_, 0.0), 2);
  wl["largest_win"] = _f(gan_.empty() ? 0.0 : *std::max_element(gan_.begin(), gan_.end()), 2);
  wl["largest_loss"] = _f(per_.empty() ? 0.0 : *std::min_element(per_.begin(), per_.end()), 2);
  wl["max_consec_wins"] = max_cw;
  wl["max_consec_losses"] = max_cl;
  wl["avg_consec_wins"] = avg_cw;
  wl["avg_consec_losses"] = avg_cl;
  wl["avg_hold_win_h"] = dur_gan.empty() ? py::Json(nullptr) : py::Json(_f(py::np_mean(dur_gan), 1));
  wl["avg_hold_loss_h"] = dur_per.empty() ? py::Json(nullptr) : py::Json(_f(py::np_mean(dur_per), 1));
  wl["total_trades"] = static_cast<int64_t>(n_);
  wl["net"] = _f(net_, 2);
  return wl;
}

Sections::Calendario Sections::calendario() const {
  Calendario cal;
  if (!in_.tindex) return cal;
  std::unordered_map<std::string, std::size_t> idx_meses;
  std::unordered_map<int64_t, std::size_t> idx_dias;
  // Results and trades are paired by position; a surplus on either side is left out.
  const std::size_t k_max = std::min(trades_.size(), n_);
  for (std::size_t k = 0; k < k_max; ++k) {
    const py::TimeNs ts = tempo_em(*in_.tindex, trades_[k].exit_idx);
    cal.meses.soma(idx_meses, chave_do_mes(ts), pnl_[k]);
    // Floor division puts times before the epoch in the day they belong to, where truncation would
    // merge them with the following day.
    cal.dias.soma(idx_dias, py::floordiv(ts, py::kNsPerDay), pnl_[k]);
  }
  return cal;
}

// Combines the calendar totals, per-trade growth factors and shared totals. Daily and monthly
// averages divide by the days and months that have an exit, so idle periods do not lower them.
py::Json Sections::performance() const {
  const Calendario cal = calendario();
  const Totais& meses = cal.meses;
  const Totais& dias = cal.dias;
  double pos_meses = 0.0;
  if (!meses.valores.empty()) {
    const auto positivos = std::count_if(meses.valores.begin(), meses.valores.end(), [](double v) { return v > 0; });
    pos_meses = 100.0 * static_cast<double>(positivos) / static_cast<double>(meses.valores.size());
  }
  // Holding-period returns: each result over the balance before it (only finite, positive ones).
  std::vector<double> hpr;
  hpr.reserve(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    // With base 1000 and results 100 and -55, the balances before each trade are 1000 and 1100, so
    // the factors are 1.1 and 0.95: arithmetic mean 1.025, geometric mean about 1.0223.
    const double antes = i == 0 ? base_ : eq_[i - 1];
    const double v = 1.0 + pnl_[i] / (antes > 0 ? antes : NaN);
    // A factor of zero or less has no logarithm, and a balance of zero or less before the trade
    // gives NaN; both are dropped from the two means.
    if (std::isfinite(v) && v > 0) hpr.push_back(v);
  }
  double ahpr = 1.0, ghpr = 1.0;
  if (!hpr.empty()) {
    ahpr = py::np_mean(hpr);
    std::vector<double> logs(hpr.size());
    for (std::size_t i = 0; i < hpr.size(); ++i) logs[i] = std::log(hpr[i]);
    ghpr = std::exp(py::np_mean(logs));
  }
  // Per-trade ratio, not annualised. With mean 4, deviation 10 and 25 trades it is 0.4, and sqn,
  // which multiplies it by the square root of the trade count, is 2.0.
  const double sharpe = desvio_ > 1e-12 ? media_ / desvio_ : 0.0;
  // This is the reported value, already rounded to two decimals: a fall of 0.004 reads as 0, and
  // recovery_factor is then 0.
  const double dd_money = dd_["max_dd_money"].get<double>();

  py::Json pf = py::Json::object();
  // 99.0 is a fixed ceiling-like value for runs with practically no loss total to divide by; real
  // ratios are not capped and can exceed it.
  pf["profit_factor"] = gross_loss_ > 1e-9 ? _f(gross_win_ / gross_loss_, 2) : 99.0;
  pf["expectancy"] = _f(media_, 2);
  {
    double rr = 0.0;
    if (!gan_.empty() && !per_.empty()) {
      const double mp = py::np_mean(per_);
      if (std::fabs(mp) > 1e-9) rr = _f(std::fabs(py::np_mean(gan_) / mp), 2);
    }
    pf["reward_risk"] = rr;
  }
  pf["positive_months_pct"] = _f(pos_meses, 1);
  pf["recovery_factor"] = dd_money > 1e-9 ? _f(net_ / dd_money, 2) : 0.0;
  pf["sharpe"] = _f(sharpe, 3);
  pf["sqn"] = desvio_ > 1e-12 ? _f(std::sqrt(nd_) * media_ / desvio_, 2) : 0.0;
  pf["ahpr"] = _f(ahpr, 4);
  pf["ahpr_pct"] = _f((ahpr - 1.0) * 100.0, 3);
  pf["ghpr"] = _f(ghpr, 4);
  pf["ghpr_pct"] = _f((ghpr - 1.0) * 100.0, 3);
  pf["avg_daily"] = dias.valores.empty()
                        ? 0.0
                        : _f(py::py_sum(dias.valores) / static_cast<double>(dias.valores.size()), 2);
  pf["avg_monthly"] = meses.valores.empty()
                          ? 0.0
                          : _f(py::py_sum(meses.valores) / static_cast<double>(meses.valores.size()), 2);
  pf["months"] = static_cast<int64_t>(meses.valores.size());
  return pf;
}

// Walks the exits in trade order with the time of the latest high. An exit that merely equals the
// high restarts the clock. A high at noon on day 3 and a lower exit at 06:00 on day 10 count as 6,
// since part days are floored.
int64_t Sections::dias_parado() const {
  if (!in_.tindex || trades_.size() <= 1) return 0;
  const auto& t = *in_.tindex;
  int64_t maior = 0;
  double topo = base_;
  py::TimeNs t_topo = tempo_em(t, trades_[0].entry_idx);
  const std::size_t k_max = std::min(eq_.size(), trades_.size());
  for (std::size_t i = 0; i < k_max; ++i) {
    const double v = eq_[i];
    const py::TimeNs saida = tempo_em(t, trades_[i].exit_idx);
    if (v >= topo) {
      topo = v;
      t_topo = saida;
    } else {
      maior = std::max(maior, dias_inteiros(t_topo, saida));
    }
  }
  return maior;
}

py::Json Sections::drawdown() const {
  int64_t barras_expostas = 0;
  if (in_.n_bars != 0) {
    // Entry and exit bars both count: entry 10 and exit 14 make 5 bars. Trades open at the same
    // time are added up separately, so the percentage can pass 100.
    for (const auto& t : trades_) barras_expostas += t.exit_idx - t.entry_idx + 1;
  }
  // A copy, because the shared drawdown figures must stay as they are for the other sections.
  py::Json dr = dd_;
  dr["stagnation_days"] = dias_parado();
  dr["exposure_pct"] =
      in_.n_bars != 0
          ? py::Json(_f(100.0 * static_cast<double>(barras_expostas) / static_cast<double>(in_.n_bars), 1))
          : py::Json(nullptr);
  const bool tem_mae = in_.mae && !in_.mae->empty();
  const bool tem_mfe = in_.mfe && !in_.mfe->empty();
  dr["mae_avg"] = tem_mae ? _f(py::np_mean(*in_.mae), 2) : 0.0;
  dr["mae_worst"] = tem_mae ? _f(*std::min_element(in_.mae->begin(), in_.mae->end()), 2) : 0.0;
  dr["mfe_avg"] = tem_mfe ? _f(py::np_mean(*in_.mfe), 2) : 0.0;
  dr["mfe_best"] = tem_mfe ? _f(*std::max_element(in_.mfe->begin(), in_.mfe->end()), 2) : 0.0;
  double devolvido = 0.0;
  if (tem_mfe) {
    const double s = py::np_sum(*in_.mfe);
    // Share of the best open profit that was not kept: with favourable excursions totalling 500
    // and a net of 200 it is 60. A net loss takes it above 100.
    if (s > 1e-9) devolvido = _f(100 * (1 - net_ / s), 1);
  }
  dr["mfe_devolvido_pct"] = devolvido;
  return dr;
}

double Sections::ulcer() const {
  const std::vector<double> pico = backtest::pico_corrido(eq_, base_);
  std::vector<double> quadrados;
  quadrados.reserve(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    // Rows whose high is not positive become NaN and are skipped by the mean. Falls of 0, 3 and 4
    // percent give the root of 25/3, about 2.89. If no row is usable, the caller's finiteness test
    // reports 0.
    const double v = pico[i] > 0 ? 100 * (pico[i] - eq_[i]) / pico[i] : NaN;
    quadrados.push_back(v * v);
  }
  return std::sqrt(py::np_nanmean(quadrados));
}

double Sections::k_ratio() const {
  // The residual variance below divides by n - 2, so three points are the least that work.
  if (n_ <= 2) return 0.0;
  // Least-squares line eq = a * i + b; the standard error of a from the residuals.
  std::vector<double> x(n_);
  for (std::size_t i = 0; i < n_; ++i) x[i] = static_cast<double>(i);
  const double mx = py::np_mean(x), my = py::np_mean(eq_);
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    sxy += (x[i] - mx) * (eq_[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
  }
  const double a = sxy / sxx;
  const double b = my - a * mx;
  double ss = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    const double r = eq_[i] - (a * x[i] + b);
    ss += r * r;
  }
  const double se = std::sqrt(ss / (nd_ - 2)) / std::sqrt(sxx);
  // Points lying exactly on a line leave practically no error to divide by, and the result is 0
  // rather than a huge number. Balances 1, 2, 4 give slope 1.5, error about 0.289 and ratio about
  // 5.2.
  return se > 1e-12 ? a / se : 0.0;
}

double Sections::cagr() const {
  double anos = 0.0;
  if (in_.tindex && in_.tindex->size() > 1) {
    // The span covers the whole time index, not first to last trade. Whole days are used, so 37
    // days is the shortest span that passes the 0.1-year test below.
    anos = static_cast<double>(dias_inteiros(in_.tindex->front(), in_.tindex->back())) / 365.25;
  }
  // A final balance of zero or less has no real fractional power, so growth is reported as 0. From
  // 1000 to 1210 over 2 years the result is 10.
  return anos > 0.1 && eq_.back() > 0 ? (std::pow(eq_.back() / base_, 1.0 / anos) - 1) * 100 : 0.0;
}

py::Json Sections::advanced() const {
  // Runs test of wins and losses: z of the number of runs against its expectation.
  double z = 0.0, zprob = 0.0;
  // Both kinds of result must occur, or the variance of the number of runs is not positive.
  if (n_ > 2 && !gan_.empty() && !per_.empty()) {
    const double W = static_cast<double>(gan_.size()), L = static_cast<double>(per_.size());
    int64_t runs = 1;
    // Every switch between winning and not winning starts a new run. Three wins alternating with
    // three losses give 6 runs against 4 expected, variance 1.2 and z about 1.83; positive z means
    // more switching than chance, negative means streaks.
    for (std::size_t i = 1; i < n_; ++i) runs += (pnl_[i] > 0) != (pnl_[i - 1] > 0);
    const double esperado = 2 * W * L / nd_ + 1;
    const double var = (2 * W * L) * (2 * W * L - nd_) / ((nd_ - 1) * nd_ * nd_);
    if (var > 1e-12) {
      z = (static_cast<double>(runs) - esperado) / std::sqrt(var);
      // Two-sided normal probability in percent, with the sign of z dropped; z of 1.83 gives about
      // 93.
      zprob = 100 * std::erf(std::fabs(z) / std::sqrt(2.0));
    }
  }
  std::vector<double> downside;
  for (double p : pnl_) {
    if (p < 0) downside.push_back(p);
  }
  // Spread of the strictly negative results around their own mean; zeros are left out, and a
  // single loss has no spread, which makes sortino 0.
  const double dstd = downside.size() > 1 ? py::np_std(downside, 1) : 0.0;
  const double sortino = dstd > 1e-12 ? media_ / dstd : 0.0;
  const double dd_pct = dd_["max_dd_pct"].get<double>();
  const double ulcer_index = ulcer();
  const double growth = cagr();

  py::Json adv = py::Json::object();
  adv["z_score"] = _f(z, 2);
  adv["z_probability"] = _f(zprob, 1);
  adv["deviation"] = _f(desvio_, 2);
  adv["sortino"] = _f(sortino, 2);
  adv["calmar"] = dd_pct > 1e-9 ? _f(growth / dd_pct, 2) : 0.0;
  adv["ulcer"] = std::isfinite(ulcer_index) ? _f(ulcer_index, 2) : 0.0;
  adv["k_ratio"] = _f(k_ratio(), 2);
  adv["capability"] = desvio_ > 1e-12 ? _f(media_ / desvio_, 2) : 0.0;
  adv["cagr_pct"] = _f(growth, 1);
  adv["return_pct"] = _f(100 * net_ / base_, 1);
  return adv;
}

}  // namespace

// Missing and zero capital both become 1000, because the base is a divisor in the growth and
// return figures.
py::Json compute(std::span<const Trade> trades, std::span<const double> pnl, std::optional<double> capital,
                 const StatsInputs& in) {
  const double base = capital && *capital != 0.0 ? *capital : 1000.0;
  py::Json out = py::Json::object();
  if (pnl.empty()) {
    // With no results the four sections exist but are empty, so their keys cannot be assumed
    // present.
    for (const char* k : {"win_loss", "performance", "drawdown", "advanced"}) out[k] = py::Json::object();
    return out;
  }
  const Sections s(trades, pnl, base, in);
  out["win_loss"] = s.win_loss();
  out["performance"] = s.performance();
  out["drawdown"] = s.drawdown();
  out["advanced"] = s.advanced();
  return out;
}

// Returns one adverse value (zero or below) and one favourable value (zero or above) per trade, in
// trade order, for a positive point value and lot. Without both price series the two lists are all
// zeros but keep their length.
std::pair<std::vector<double>, std::vector<double>> mae_mfe(std::span<const Trade> trades,
                                                            std::optional<std::span<const double>> hi,
                                                            std::optional<std::span<const double>> lo,
                                                            const std::optional<ExecConfig>& cfg) {
  const std::size_t n = trades.size();
  std::vector<double> mae(n, 0.0), mfe(n, 0.0);
  if (!hi || !lo || n == 0) return {mae, mfe};
  const double pv = cfg ? cfg->point_value : 1.0;
  const std::size_t len = std::min(hi->size(), lo->size());
  for (std::size_t k = 0; k < n; ++k) {
    const Trade& t = trades[k];
    // A trade that closes on its entry bar, or has no later exit, keeps 0 in both lists; this test
    // runs before the range check, so such a trade does not throw.
    if (t.exit_idx <= t.entry_idx) continue;
    if (t.entry_idx < 0 || static_cast<std::size_t>(t.entry_idx) >= len) {
      throw std::out_of_range("zero-size array to reduction operation minimum which has no identity");
    }
    const std::size_t a = static_cast<std::size_t>(t.entry_idx);
    // The exit bar is included, and the end is cut to the shorter price series when the exit lies
    // beyond it.
    const std::size_t b = std::min(static_cast<std::size_t>(t.exit_idx) + 1, len);
    double mais_baixo = (*lo)[a], mais_alto = (*hi)[a];
    for (std::size_t j = a; j < b; ++j) {
      const double lj = (*lo)[j], hj = (*hi)[j];
      // A NaN price takes over the extreme and stays, as in numpy's min and max; the clamp below
      // then turns that excursion into 0.
      if (!std::isnan(mais_baixo) && (std::isnan(lj) || lj < mais_baixo)) mais_baixo = lj;
      if (!std::isnan(mais_alto) && (std::isnan(hj) || hj > mais_alto)) mais_alto = hj;
    }
    const double lot = t.lot;
    auto clamp0 = [](double d) { return d > 0.0 ? d : 0.0; };
    // Side 1 gains when price rises; any other side is treated as the reverse. Entry 100, low 97,
    // high 105, point value 10 and lot 2 give -60 and 100 for side 1, and -100 and 60 otherwise.
    if (t.side == 1) {
      mae[k] = -clamp0(t.entry_price - mais_baixo) * pv * lot;
      mfe[k] = clamp0(mais_alto - t.entry_price) * pv * lot;
    } else {
      mae[k] = -clamp0(mais_alto - t.entry_price) * pv * lot;
      mfe[k] = clamp0(t.entry_price - mais_baixo) * pv * lot;
    }
  }
  return {mae, mfe};
}

}  // namespace quarnet::factory::analytics
