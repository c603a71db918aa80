/*
 * Computes the money side of a backtest run from its trades, the starting capital and whichever
 * price columns are present. money_metrics builds the equity curve trade by trade, derives
 * drawdown and growth from it, then appends the values metricas_do_relatorio picks from the trade
 * statistics. extra_metrics works separately on the same trades, in R and in money, and uses
 * eq_spark for both sparklines. Results are JSON objects in which some keys are left out when
 * their inputs are missing.
 */
#include "quarnet/factory/medidas/dinheiro.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::medidas {
namespace {

constexpr int64_t NS_POR_MINUTO = 60'000'000'000LL;

// Median bar length in hours: the median of the differences of consecutive times, each cut to
// whole minutes (floor). Flooring keeps the order, so the middle differences are picked on the raw
// nanoseconds and only they are floored before the median of those one or two values is taken.
double horas_por_barra(std::span<const py::TimeNs> t) {
  // Needs at least two times, since an empty span would wrap the unsigned size; the caller asks
  // for more than two.
  std::vector<int64_t> d(t.size() - 1);
  for (std::size_t i = 1; i < t.size(); ++i) {
    // Checked before subtracting, because the NaT marker would otherwise enter the difference as
    // an ordinary integer.
    if (t[i] == py::NaT || t[i - 1] == py::NaT) return std::nan("");  // numpy's median of a NaN
    d[i - 1] = t[i] - t[i - 1];
  }
  const std::size_t h = d.size() / 2;
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(h), d.end());
  std::vector<double> meio{static_cast<double>(py::floordiv(d[h], NS_POR_MINUTO))};
  // After nth_element everything left of h is no greater than d[h], so the largest of that part is
  // the lower middle value. Differences of 5, 5, 15 and 60 minutes give h = 2, the values 15 and
  // 5, and a median of 10 minutes.
  if (d.size() % 2 == 0) {
    const auto abaixo = *std::max_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(h));
    meio.push_back(static_cast<double>(py::floordiv(abaixo, NS_POR_MINUTO)));
  }
  return py::np_median(meio) / 60.0;
}

py::Json valor(const py::Json& secao, const char* chave) {
  if (!secao.is_object()) return 0.0;
  const auto it = secao.find(chave);
  return it == secao.end() ? py::Json(0.0) : *it;
}

}  // namespace

Barras Barras::de(const factory::data::OhlcvView& v) { return Barras{v.time, v.high, v.low, v.close}; }

py::Json money_metrics(const BacktestRun& run, double capital, const Barras& ohlcv,
                       const std::optional<ExecConfig>& exec_cfg) {
  const auto& tr = run.trades;
  // Written as a negation so that a NaN capital is refused too.
  if (tr.empty() || !(capital > 0.0)) return py::Json::object();
  const std::size_t n = tr.size();
  std::vector<double> pnl(n), dd_abs(n + 1), dd_pct(n + 1), dd_pct2(n + 1);
  for (std::size_t i = 0; i < n; ++i) pnl[i] = tr[i].pnl_money;

  std::vector<double> curve(n + 1);
  double soma = 0.0, peak = capital;
  curve[0] = capital;
  // Step 0 holds the untouched capital, so a loss on the first trade already counts as drawdown
  // and the peak cannot fall below the capital. With capital 1000 and results +100 and -220 the
  // curve is 1000, 1100, 880; the last drawdown is 220, or 20 %, and the ulcer is sqrt(400 / 3),
  // about 11.547.
  for (std::size_t i = 0; i <= n; ++i) {
    if (i > 0) {
      soma += pnl[i - 1];
      curve[i] = capital + soma;
    }
    peak = std::max(peak, curve[i]);
    dd_abs[i] = peak - curve[i];
    dd_pct[i] = peak > 0.0 ? dd_abs[i] / peak * 100.0 : 0.0;
    dd_pct2[i] = dd_pct[i] * dd_pct[i];
  }
  const double net_money = py::np_sum(pnl);
  const double final_eq = capital + net_money;

  double cagr = 0.0;
  // A final equity of 0 or less is kept out because a fractional power of a negative ratio is NaN.
  if (ohlcv.time && ohlcv.time->size() > 1 && final_eq > 0.0) {
    // Whole days of the window, first bar to last (a negative span leaves years at 0).
    const double anos = span_dias(ohlcv.time) / 365.25;
    // The limit is about 18.3 days, so 19 whole days is the shortest window that gets annualised;
    // shorter ones would raise the ratio to a very large exponent.
    if (anos > 0.05) cagr = (std::pow(final_eq / capital, 1.0 / anos) - 1.0) * 100.0;
  }
  const double ulcer = std::sqrt(py::np_mean(dd_pct2));
  const double max_dd_abs = *std::max_element(dd_abs.begin(), dd_abs.end());

  py::Json out = py::Json::object();
  // Without any drawdown the key is left out, whereas retdd_money below is stored as 0.0 in the
  // same situation.
  if (ulcer > 0.0) out["upi"] = py::round(cagr / ulcer, 3);
  if (curve.size() >= 3) {
    std::vector<double> rel(curve.size());
    for (std::size_t i = 0; i < curve.size(); ++i) rel[i] = curve[i] / capital;
    // math.degrees: x / (pi / 180).
    out["equity_angle"] = py::round(std::atan(py::inclinacao(rel)) / (std::numbers::pi / 180.0), 2);
  }
  out["net_money"] = py::round(net_money, 2);
  out["final_equity"] = py::round(final_eq, 2);
  out["return_pct"] = py::round(net_money / capital * 100.0, 2);
  out["max_dd_pct"] = py::round(*std::max_element(dd_pct.begin(), dd_pct.end()), 2);
  out["max_dd_money"] = py::round(max_dd_abs, 2);
  out["retdd_money"] = max_dd_abs > 0.0 ? py::round(net_money / max_dd_abs, 2) : 0.0;
  out["expectancy_money"] = py::round(net_money / static_cast<double>(n), 2);
  out["pf"] = factory::funnel::pf_de_tela(factory::funnel::pf_cru(pnl));
  out[std::string(PF_EM_DOLAR)] = 1;
  out["ulcer"] = py::round(ulcer, 3);
  out["cagr"] = py::round(cagr, 2);
  // Merged last, so these keys close the object. If the statistics fail, the result is empty and
  // the money metrics above stand alone.
  const auto relatorio = metricas_do_relatorio(run, pnl, ohlcv, exec_cfg);
  for (const auto& [k, v] : relatorio.items()) out[k] = v;
  return out;
}

py::Json metricas_do_relatorio(const BacktestRun& run, std::span<const double> pnl, const Barras& ohlcv,
                               const std::optional<ExecConfig>& exec_cfg) {
  const auto& tr = run.trades;
  if (tr.empty()) return py::Json::object();
  py::Json st;
  // The spans in `in` look at the local vectors mae and mfe, so compute has to run while both are
  // in scope. An exception from any step here drops all the report values together rather than
  // leaving a partial set.
  try {
    const auto [mae, mfe] = factory::analytics::mae_mfe(tr, ohlcv.high, ohlcv.low, exec_cfg);
    factory::analytics::StatsInputs in;
    if (ohlcv.time && ohlcv.time->size() > 2) {
      in.tindex = *ohlcv.time;
      in.bar_hours = horas_por_barra(*ohlcv.time);
    }
    in.n_bars = ohlcv.close ? static_cast<int64_t>(ohlcv.close->size()) : 0;
    in.mae = std::span<const double>(mae);
    in.mfe = std::span<const double>(mfe);
    st = exec_cfg ? factory::analytics::compute(tr, pnl, *exec_cfg, in)
                  : factory::analytics::compute(tr, pnl, std::optional<double>{}, in);
  } catch (const std::exception&) {
    return py::Json::object();
  }
  // A named empty object, because the references below need something that outlives their own
  // statements when a section is missing.
  const py::Json vazio = py::Json::object();
  const auto& adv = st.contains("advanced") ? st["advanced"] : vazio;
  const auto& wl = st.contains("win_loss") ? st["win_loss"] : vazio;
  const auto& dr = st.contains("drawdown") ? st["drawdown"] : vazio;
  py::Json out = py::Json::object();
  out["sortino"] = valor(adv, "sortino");
  out["calmar"] = valor(adv, "calmar");
  out["k_ratio"] = valor(adv, "k_ratio");
  out["capability"] = valor(adv, "capability");
  out["largest_win"] = valor(wl, "largest_win");
  out["largest_loss"] = valor(wl, "largest_loss");
  // The money suffix is added here; the statistics call this value avg_win.
  out["avg_win_money"] = valor(wl, "avg_win");
  out["avg_loss_money"] = valor(wl, "avg_loss");
  out["avg_consec_wins"] = valor(wl, "avg_consec_wins");
  out["avg_consec_losses"] = valor(wl, "avg_consec_losses");
  out["mae_avg"] = valor(dr, "mae_avg");
  out["mae_worst"] = valor(dr, "mae_worst");
  out["exposure_pct"] = valor(dr, "exposure_pct");
  out["stagnation_days"] = valor(dr, "stagnation_days");
  return out;
}

py::Json eq_spark(std::span<const double> valores, int points) {
  py::Json out = py::Json::array();
  if (valores.empty()) return out;
  std::vector<double> curva(valores.size() + 1);
  curva[0] = 0.0;
  for (std::size_t i = 0; i < valores.size(); ++i) curva[i + 1] = curva[i] + valores[i];
  const std::size_t m = curva.size();
  if (m > static_cast<std::size_t>(points)) {
    // For 100 values the curve has 101 points and, at 40 points, s is 100 / 39, about 2.564, so
    // the positions run 0, 2, 5 and so on. The last position is set directly, since truncating the
    // product could land one short of the end.
    const double s = static_cast<double>(m - 1) / static_cast<double>(points - 1);
    for (int i = 0; i < points; ++i) {
      const std::size_t pos = i + 1 == points ? m - 1 : static_cast<std::size_t>(static_cast<double>(i) * s);
      out.push_back(py::round(curva[pos], 4));
    }
  } else {
    for (double x : curva) out.push_back(py::round(x, 4));
  }
  return out;
}

py::Json extra_metrics(const BacktestRun& run, const ExecConfig& cfg, const Barras& ohlcv) {
  const auto& tr = run.trades;
  py::Json out = py::Json::object();
  std::vector<double> pnl;
  pnl.reserve(tr.size());
  for (const auto& t : tr) pnl.push_back(t.pnl_money);
  if (!tr.empty()) {
    const double n = static_cast<double>(tr.size());
    int64_t barras = 0, longs = 0, shorts = 0;
    for (const auto& t : tr) {
      barras += t.bars;
      longs += t.side == 1;
      shorts += t.side == -1;
    }
    out["avg_bars"] = py::round(static_cast<double>(barras) / n, 1);
    out["long_n"] = longs;
    out["short_n"] = shorts;

    const auto R = run.r_array();
    // The peak starts at 0, so an opening loss counts: R values -1, +3, -2 give sums -1, 2, 0 and
    // a maximum drawdown of 2.
    double eq = 0.0, pico = 0.0, ddR = 0.0;
    for (double r : R) {
      eq += r;
      pico = std::max(pico, eq);
      ddR = std::max(ddR, pico - eq);
    }
    const double soma_r = py::np_sum(R);
    out["net_r"] = py::round(soma_r, 2);
    out["expectancy_r"] = py::round(py::np_mean(R), 3);
    out["max_dd_r"] = py::round(ddR, 2);
    out["retdd_r"] = ddR != 0.0 ? py::round(soma_r / ddR, 2) : 0.0;

    std::vector<double> mae_gan, mfe_per;
    int64_t raspando = 0;
    double perda = 0.0;
    for (const auto& t : tr) {
      // Winners that went at least 0.8 R against the position are counted as narrow escapes.
      // `perda` gathers what the net would lose had they been losses: the gain disappears and the
      // trade's own risk in money is paid. A win of 150 with 100 at risk adds 250.
      if (t.pnl_money > 0.0) {
        mae_gan.push_back(t.mae_r);
        if (t.mae_r >= 0.8) {
          ++raspando;
          perda += t.pnl_money + t.risk_price * cfg.point_value * t.lot;
        }
      } else if (t.pnl_money <= 0.0) {
        // Break-even trades are grouped with the losers here.
        mfe_per.push_back(t.mfe_r);
      }
    }
    // Also protects the percentage from a division by zero when there are no winners.
    if (!mae_gan.empty()) {
      out["mae_mediana_ganhadores_r"] = py::round(py::np_median(mae_gan), 3);
      out["ganhadores_raspando"] = raspando;
      out["ganhadores_raspando_pct"] =
          py::round(static_cast<double>(raspando) / static_cast<double>(mae_gan.size()) * 100.0, 1);
      out["net_se_raspados_perdessem"] = py::round(py::np_sum(pnl) - perda, 2);
    }
    if (!mfe_per.empty()) out["mfe_mediana_perdedores_r"] = py::round(py::np_median(mfe_per), 3);
  }
  // Stands outside the trade check, so a run without trades still gets this figure. It uses the
  // configured lot, not the trades' lots: a close going from 100 to 110 with point value 10 and
  // lot 0.5 gives 50.
  if (ohlcv.close && ohlcv.close->size() > 1) {
    const double pv = cfg.point_value * cfg.lot_size;
    out["buy_hold_net"] = py::round((ohlcv.close->back() - ohlcv.close->front()) * pv, 2);
  }
  // Both keys are present even without trades, as empty arrays.
  out["eq_spark"] = eq_spark(run.r_array());
  out["eq_spark_money"] = eq_spark(pnl);
  return out;
}

}  // namespace quarnet::factory::medidas
