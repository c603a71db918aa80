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

double mean_or(std::span<const double> x, double fallback) { return x.empty() ? fallback : py::np_mean(x); }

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
    auto [it, novo] = idx.try_emplace(key, valores.size());
    if (novo) valores.push_back(0.0);
    valores[it->second] += v;
  }
};

}  // namespace

double _f(double x, int casas) {
  if (!std::isfinite(x)) return 0.0;
  return py::round(x, casas);
}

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
  if (cur > 0) seqs.push_back(static_cast<double>(cur));
  if (seqs.empty()) return {0, 0.0};
  const double maior = *std::max_element(seqs.begin(), seqs.end());
  return {static_cast<int64_t>(maior), _f(py::py_sum(seqs) / static_cast<double>(seqs.size()), 1)};
}

py::Json _drawdowns(std::span<const double> eq, double base) {
  py::Json out = py::Json::object();
  const std::size_t n = eq.size();
  if (n == 0) {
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
    pct[i] = pico[i] > 0 ? queda[i] / pico[i] * 100 : NaN;
  }
  // numpy's max/argmax: NaN wins; nanmax/nanargmax skip it.
  std::size_t i_din = 0;
  double max_dd = queda[0];
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(max_dd)) break;
    if (std::isnan(queda[i]) || queda[i] > max_dd) {
      max_dd = queda[i];
      i_din = i;
    }
  }
  bool algum_pct = false;
  double max_pct = 0.0;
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
  if (atual > 0) episodios.push_back(atual);
  const double avg_dd = mean_or(episodios, 0.0);

  out["max_dd_money"] = _f(max_dd, 2);
  out["max_dd_pct"] = _f(algum_pct ? max_pct : 0.0, 2);
  out["max_dd_money_pct"] = _f(std::isnan(pct[i_din]) ? 0.0 : pct[i_din], 2);
  out["max_dd_pct_money"] = _f(queda[i_pct], 2);
  out["avg_dd_money"] = _f(avg_dd, 2);
  out["avg_dd_pct"] = _f(base > 0 ? 100 * avg_dd / base : 0.0, 2);
  out["stagnation_trades"] = maior_submerso;
  out["stagnation_pct"] = _f(100 * static_cast<double>(maior_submerso) / static_cast<double>(n), 2);
  return out;
}

py::Json compute(std::span<const Trade> trades, std::span<const double> pnl, const ExecConfig& cfg,
                 const StatsInputs& in) {
  return compute(trades, pnl, std::optional<double>(cfg.capital), in);
}

py::Json compute(std::span<const Trade> trades, std::span<const double> pnl, std::optional<double> capital,
                 const StatsInputs& in) {
  const std::size_t n = pnl.size();
  const double base = capital && *capital != 0.0 ? *capital : 1000.0;
  py::Json out = py::Json::object();
  if (n == 0) {
    for (const char* k : {"win_loss", "performance", "drawdown", "advanced"}) out[k] = py::Json::object();
    return out;
  }
  const double nd = static_cast<double>(n);

  // ---- Shared values
  std::vector<double> gan, per;
  for (double p : pnl) {
    if (p > 0) gan.push_back(p);
    if (p <= 0) per.push_back(p);
  }
  const double gross_win = py::np_sum(gan);
  const double gross_loss = per.empty() ? 0.0 : -py::np_sum(per);  // reported negated: -0.0 without losses
  const double net = py::np_sum(pnl);
  std::vector<double> eq(n);
  {
    double acc = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      acc += pnl[i];
      eq[i] = base + acc;
    }
  }
  const py::Json dd = _drawdowns(eq, base);
  std::vector<double> dur_gan, dur_per;
  if (in.bar_hours > 0 && trades.size() == n) {
    for (std::size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(trades[i].bars) * in.bar_hours;
      if (pnl[i] > 0) dur_gan.push_back(d);
      if (pnl[i] <= 0) dur_per.push_back(d);
    }
  }
  const auto [max_cw, avg_cw] = _streaks(pnl, true);
  const auto [max_cl, avg_cl] = _streaks(pnl, false);
  const double media = py::np_mean(pnl);

  // ---- win_loss
  py::Json wl = py::Json::object();
  wl["wins"] = static_cast<int64_t>(gan.size());
  wl["losses"] = static_cast<int64_t>(per.size());
  wl["win_rate"] = _f(static_cast<double>(gan.size()) * 100.0 / nd, 1);
  wl["loss_rate"] = _f(static_cast<double>(per.size()) * 100.0 / nd, 1);
  wl["gross_win"] = _f(gross_win, 2);
  wl["gross_loss"] = _f(-gross_loss, 2);
  wl["avg_win"] = _f(mean_or(gan, 0.0), 2);
  wl["avg_loss"] = _f(mean_or(per, 0.0), 2);
  wl["largest_win"] = _f(gan.empty() ? 0.0 : *std::max_element(gan.begin(), gan.end()), 2);
  wl["largest_loss"] = _f(per.empty() ? 0.0 : *std::min_element(per.begin(), per.end()), 2);
  wl["max_consec_wins"] = max_cw;
  wl["max_consec_losses"] = max_cl;
  wl["avg_consec_wins"] = avg_cw;
  wl["avg_consec_losses"] = avg_cl;
  wl["avg_hold_win_h"] = dur_gan.empty() ? py::Json(nullptr) : py::Json(_f(py::np_mean(dur_gan), 1));
  wl["avg_hold_loss_h"] = dur_per.empty() ? py::Json(nullptr) : py::Json(_f(py::np_mean(dur_per), 1));
  wl["total_trades"] = static_cast<int64_t>(n);
  wl["net"] = _f(net, 2);

  // ---- performance
  Totais meses, dias;
  std::unordered_map<std::string, std::size_t> idx_meses;
  std::unordered_map<int64_t, std::size_t> idx_dias;
  if (in.tindex) {
    const std::size_t k_max = std::min(trades.size(), n);
    for (std::size_t k = 0; k < k_max; ++k) {
      const py::TimeNs ts = tempo_em(*in.tindex, trades[k].exit_idx);
      meses.soma(idx_meses, chave_do_mes(ts), pnl[k]);
      dias.soma(idx_dias, py::floordiv(ts, py::kNsPerDay), pnl[k]);
    }
  }
  double pos_meses = 0.0;
  if (!meses.valores.empty()) {
    const auto positivos = std::count_if(meses.valores.begin(), meses.valores.end(), [](double v) { return v > 0; });
    pos_meses = 100.0 * static_cast<double>(positivos) / static_cast<double>(meses.valores.size());
  }
  std::vector<double> hpr;
  hpr.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double antes = i == 0 ? base : eq[i - 1];
    const double v = 1.0 + pnl[i] / (antes > 0 ? antes : NaN);
    if (std::isfinite(v) && v > 0) hpr.push_back(v);
  }
  double ahpr = 1.0, ghpr = 1.0;
  if (!hpr.empty()) {
    ahpr = py::np_mean(hpr);
    std::vector<double> logs(hpr.size());
    for (std::size_t i = 0; i < hpr.size(); ++i) logs[i] = std::log(hpr[i]);
    ghpr = std::exp(py::np_mean(logs));
  }
  const double desvio = n > 1 ? py::np_std(pnl, 1) : 0.0;
  const double sharpe = desvio > 1e-12 ? media / desvio : 0.0;
  std::vector<double> downside;
  for (double p : pnl) {
    if (p < 0) downside.push_back(p);
  }
  const double dstd = downside.size() > 1 ? py::np_std(downside, 1) : 0.0;
  const double sortino = dstd > 1e-12 ? media / dstd : 0.0;
  const double dd_money = dd["max_dd_money"].get<double>();
  const double dd_pct = dd["max_dd_pct"].get<double>();

  py::Json pf = py::Json::object();
  pf["profit_factor"] = gross_loss > 1e-9 ? _f(gross_win / gross_loss, 2) : 99.0;
  pf["expectancy"] = _f(media, 2);
  {
    double rr = 0.0;
    if (!gan.empty() && !per.empty()) {
      const double mp = py::np_mean(per);
      if (std::fabs(mp) > 1e-9) rr = _f(std::fabs(py::np_mean(gan) / mp), 2);
    }
    pf["reward_risk"] = rr;
  }
  pf["positive_months_pct"] = _f(pos_meses, 1);
  pf["recovery_factor"] = dd_money > 1e-9 ? _f(net / dd_money, 2) : 0.0;
  pf["sharpe"] = _f(sharpe, 3);
  pf["sqn"] = desvio > 1e-12 ? _f(std::sqrt(nd) * media / desvio, 2) : 0.0;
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

  // ---- drawdown
  int64_t barras_expostas = 0;
  if (in.n_bars != 0) {
    for (const auto& t : trades) barras_expostas += t.exit_idx - t.entry_idx + 1;
  }
  int64_t dias_parado = 0;
  if (in.tindex && trades.size() > 1) {
    const auto& t = *in.tindex;
    int64_t maior = 0;
    double topo = base;
    py::TimeNs t_topo = tempo_em(t, trades[0].entry_idx);
    const std::size_t k_max = std::min(eq.size(), trades.size());
    for (std::size_t i = 0; i < k_max; ++i) {
      const double v = eq[i];
      const py::TimeNs saida = tempo_em(t, trades[i].exit_idx);
      if (v >= topo) {
        topo = v;
        t_topo = saida;
      } else {
        maior = std::max(maior, dias_inteiros(t_topo, saida));
      }
    }
    dias_parado = maior;
  }
  py::Json dr = dd;
  dr["stagnation_days"] = dias_parado;
  dr["exposure_pct"] = in.n_bars != 0
                           ? py::Json(_f(100.0 * static_cast<double>(barras_expostas) / static_cast<double>(in.n_bars), 1))
                           : py::Json(nullptr);
  const bool tem_mae = in.mae && !in.mae->empty();
  const bool tem_mfe = in.mfe && !in.mfe->empty();
  dr["mae_avg"] = tem_mae ? _f(py::np_mean(*in.mae), 2) : 0.0;
  dr["mae_worst"] = tem_mae ? _f(*std::min_element(in.mae->begin(), in.mae->end()), 2) : 0.0;
  dr["mfe_avg"] = tem_mfe ? _f(py::np_mean(*in.mfe), 2) : 0.0;
  dr["mfe_best"] = tem_mfe ? _f(*std::max_element(in.mfe->begin(), in.mfe->end()), 2) : 0.0;
  {
    double devolvido = 0.0;
    if (tem_mfe) {
      const double s = py::np_sum(*in.mfe);
      if (s > 1e-9) devolvido = _f(100 * (1 - net / s), 1);
    }
    dr["mfe_devolvido_pct"] = devolvido;
  }

  // ---- advanced
  double z = 0.0, zprob = 0.0;
  if (n > 2 && !gan.empty() && !per.empty()) {
    const double W = static_cast<double>(gan.size()), L = static_cast<double>(per.size());
    int64_t runs = 1;
    for (std::size_t i = 1; i < n; ++i) runs += (pnl[i] > 0) != (pnl[i - 1] > 0);
    const double esperado = 2 * W * L / nd + 1;
    const double var = (2 * W * L) * (2 * W * L - nd) / ((nd - 1) * nd * nd);
    if (var > 1e-12) {
      z = (static_cast<double>(runs) - esperado) / std::sqrt(var);
      zprob = 100 * std::erf(std::fabs(z) / std::sqrt(2.0));
    }
  }
  double ulcer;
  {
    const std::vector<double> pico = backtest::pico_corrido(eq, base);
    std::vector<double> quadrados;
    quadrados.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = pico[i] > 0 ? 100 * (pico[i] - eq[i]) / pico[i] : NaN;
      quadrados.push_back(v * v);
    }
    ulcer = std::sqrt(py::np_nanmean(quadrados));
  }
  double kratio = 0.0;
  if (n > 2) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(i);
    const double mx = py::np_mean(x), my = py::np_mean(eq);
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sxy += (x[i] - mx) * (eq[i] - my);
      sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double a = sxy / sxx;
    const double b = my - a * mx;
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = eq[i] - (a * x[i] + b);
      ss += r * r;
    }
    const double se = std::sqrt(ss / (nd - 2)) / std::sqrt(sxx);
    kratio = se > 1e-12 ? a / se : 0.0;
  }
  double anos = 0.0;
  if (in.tindex && in.tindex->size() > 1) {
    anos = static_cast<double>(dias_inteiros(in.tindex->front(), in.tindex->back())) / 365.25;
  }
  const double cagr = anos > 0.1 && eq.back() > 0 ? (std::pow(eq.back() / base, 1.0 / anos) - 1) * 100 : 0.0;

  py::Json adv = py::Json::object();
  adv["z_score"] = _f(z, 2);
  adv["z_probability"] = _f(zprob, 1);
  adv["deviation"] = _f(desvio, 2);
  adv["sortino"] = _f(sortino, 2);
  adv["calmar"] = dd_pct > 1e-9 ? _f(cagr / dd_pct, 2) : 0.0;
  adv["ulcer"] = std::isfinite(ulcer) ? _f(ulcer, 2) : 0.0;
  adv["k_ratio"] = _f(kratio, 2);
  adv["capability"] = desvio > 1e-12 ? _f(media / desvio, 2) : 0.0;
  adv["cagr_pct"] = _f(cagr, 1);
  adv["return_pct"] = _f(100 * net / base, 1);

  out["win_loss"] = std::move(wl);
  out["performance"] = std::move(pf);
  out["drawdown"] = std::move(dr);
  out["advanced"] = std::move(adv);
  return out;
}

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
    if (t.exit_idx <= t.entry_idx) continue;
    if (t.entry_idx < 0 || static_cast<std::size_t>(t.entry_idx) >= len) {
      throw std::out_of_range("zero-size array to reduction operation minimum which has no identity");
    }
    const std::size_t a = static_cast<std::size_t>(t.entry_idx);
    const std::size_t b = std::min(static_cast<std::size_t>(t.exit_idx) + 1, len);
    double mais_baixo = (*lo)[a], mais_alto = (*hi)[a];
    for (std::size_t j = a; j < b; ++j) {
      const double lj = (*lo)[j], hj = (*hi)[j];
      if (!std::isnan(mais_baixo) && (std::isnan(lj) || lj < mais_baixo)) mais_baixo = lj;
      if (!std::isnan(mais_alto) && (std::isnan(hj) || hj > mais_alto)) mais_alto = hj;
    }
    const double lot = t.lot;
    auto clamp0 = [](double d) { return d > 0.0 ? d : 0.0; };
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
