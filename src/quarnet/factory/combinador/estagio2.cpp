/*
 * Turns the members' trades into one metrics record and decides whether a combination is approved.
 * ler_trades parses a member's JSON once and keeps a read failure beside the trades;
 * metricas_estagio2 later builds a short-lived Estagio2, which gathers pointers to the chosen
 * members' trades, sorts them by closing text and spreads them into parallel columns. The account
 * replay, the statistics and the R measures read those columns, so colunas() has to run before
 * them. avaliar_combo puts the cheap stage one in front and the result filters behind.
 */
#include "quarnet/factory/combinador/estagio2.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/combinador/estagio1.hpp"
#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/portfolio/metricas.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::combinador {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Length in code points.
std::size_t comprimento(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A date alone, such as 2024-01-31, has 10 characters, so anything shorter is NaT without being
// parsed. A failed parse gives NaT too rather than an error, and a single NaT later takes the time
// axis away from the whole combination.
py::TimeNs ler_tempo(const std::string& texto) {
  if (comprimento(texto) < 10) return py::NaT;
  return py::parse_iso(texto).value_or(py::NaT);
}

double numero(const py::Json& t, const char* k) {
  const py::Json& v = py::member(t, k);
  return py::truthy(v) ? py::float_or_raise(v) : 0.0;
}

// A section's value as a float; absent, null or 0: 0.0.
double valor(const py::Json& m, const char* k) {
  const py::Json& v = py::member(m, k);
  return py::truthy(v) ? py::float_or_raise(v) : 0.0;
}

const py::Json& secao(const py::Json& stats, const char* k) {
  static const py::Json vazio = py::Json::object();
  const py::Json& s = py::member(stats, k);
  return s.is_object() ? s : vazio;
}

// NaN carries through, as numpy's maximum does.
double maior(double a, double b) { return (b > a || b != b) ? b : a; }

// Largest fall of the running sum of `x` (started at 0.0) below its running peak.
double queda(std::span<const double> x) {
  // With 5, -3, 4, -6 the sum runs 5, 2, 6, 0 and the peak 5, 5, 6, 6, so the result is 6. Since
  // the peak starts at 0.0, an opening loss already counts as a fall: -2 alone gives 2.
  double curva = 0.0, pico = 0.0, dd = 0.0;
  for (const double v : x) {
    curva += v;
    pico = maior(pico, curva);
    dd = maior(dd, pico - curva);
  }
  return dd;
}

}  // namespace

bool chave_estagio2(std::string_view chave) {
  // The binary search relies on CHAVES_ESTAGIO2 staying in byte order; a key inserted out of place
  // could be missed, and filtros_sem_voto would then list its filters.
  return std::binary_search(CHAVES_ESTAGIO2.begin(), CHAVES_ESTAGIO2.end(), chave);
}

TradesDoMembro ler_trades(const py::Json& trades) {
  TradesDoMembro m;
  if (!trades.is_array()) return m;
  try {
    m.trades.reserve(trades.size());
    for (const py::Json& t : trades) {
      // An element that is not an object still becomes a trade, with zero numbers and empty times,
      // so it counts in n_trades.
      TradeDoCriador d;
      if (t.is_object()) {
        d.entry_time = backtest::texto_do_tempo(t, "entry_time");
        d.exit_time = backtest::texto_do_tempo(t, "exit_time");
        d.pnl = numero(t, "pnl");
        d.mae = numero(t, "mae");
        d.mfe = numero(t, "mfe");
        d.r = numero(t, "r");
        const py::Json& bars = py::member(t, "bars");
        d.bars = py::truthy(bars) ? py::int_or_raise(bars) : 0;
      }
      d.entry_ns = ler_tempo(d.entry_time);
      d.exit_ns = ler_tempo(d.exit_time);
      m.trades.push_back(std::move(d));
    }
  } catch (const std::exception&) {
    // One unreadable number discards the whole member: the partial list is dropped and the
    // exception kept, so the failure surfaces in juntar() only for combinations that use this
    // member.
    m.trades.clear();
    m.erro = std::current_exception();
  }
  return m;
}

namespace {

// The metrics of one combination: the members' trades gathered once in closing order, then their
// columns, the account and the sections of the statistics, the R measures and the time span, and
// the record written from them.
class Estagio2 {
 public:
  // The initialisers run in declaration order (cap_, lista_, n_), so n_ can read lista_.size();
  // reordering the fields would break that. lista_ holds pointers into member_trades, which must
  // stay unchanged while the object lives. A negative capital is kept as given.
  Estagio2(std::span<const int32_t> combo, const TradesPorPosicao& member_trades, std::optional<double> capital)
      : cap_(capital && *capital != 0.0 ? *capital : 1000.0), lista_(juntar(combo, member_trades)), n_(lista_.size()) {}

  py::Json metricas() {
    // Leaving here keeps the steps below from meeting an empty list, where *max_element would
    // dereference the end and the win rate would divide by zero.
    if (n_ == 0) {
      return py::Json{{"n_trades", 0},   {"n", 0},        {"net_money", 0.0},    {"final_equity", cap_},
                      {"return_pct", 0.0}, {"pf", 0.0},   {"win", 0.0},          {"max_dd_money", 0.0},
                      {"max_dd_pct", 0.0}, {"retdd", 0.0}, {"retdd_money", 0.0}};
    }
    colunas();
    const backtest::ResumoDaConta conta = backtest::resumo_da_conta(linhas_, cap_);
    const py::Json stats = estatisticas();
    const MedidasR r = medidas_r();
    return escrever(conta, stats, r, curva(), dias());
  }

 private:
  // The trades of the combination's members (positions past the end have none), ordered by their
  // closing, then their opening, text; a member whose trades could not be read raises its fault.
  static std::vector<const TradeDoCriador*> juntar(std::span<const int32_t> combo, const TradesPorPosicao& member_trades) {
    std::vector<const TradeDoCriador*> lista;
    for (const int32_t p : combo) {
      if (p < 0 || static_cast<std::size_t>(p) >= member_trades.size()) continue;
      const TradesDoMembro& m = member_trades[static_cast<std::size_t>(p)];
      if (m.erro) std::rethrow_exception(m.erro);
      for (const TradeDoCriador& t : m.trades) lista.push_back(&t);
    }
    // Texts are compared, not parsed times, so the order is chronological only where the texts
    // share one format; a missing closing time sorts first. Being stable, the sort leaves full
    // ties in combination order and then in the member's own order, which keeps drawdowns and
    // streaks repeatable.
    std::stable_sort(lista.begin(), lista.end(), [](const TradeDoCriador* a, const TradeDoCriador* b) {
      const int c = a->exit_time.compare(b->exit_time);
      return c != 0 ? c < 0 : a->entry_time < b->entry_time;
    });
    return lista;
  }

  void colunas() {
    pnl_.resize(n_);
    mae_.resize(n_);
    mfe_.resize(n_);
    R_.resize(n_);
    linhas_.resize(n_);
    registros_.resize(n_);
    tindex_.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      const TradeDoCriador& t = *lista_[i];
      pnl_[i] = t.pnl;
      mae_[i] = t.mae;
      mfe_[i] = t.mfe;
      R_[i] = t.r;
      linhas_[i] = {t.entry_time, t.exit_time, t.pnl, t.mae};
      backtest::Trade& reg = registros_[i];
      reg.r = t.r;
      reg.pnl_money = t.pnl;
      reg.bars = t.bars;
      reg.entry_idx = reg.exit_idx = static_cast<int64_t>(i);
      tindex_[i] = t.exit_ns;
      // The flags start true and one NaT turns them false for good, so estatisticas() and dias()
      // use times only when no trade lacks one.
      com_saida_ = com_saida_ && t.exit_ns != py::NaT;
      com_entrada_ = com_entrada_ && t.entry_ns != py::NaT;
    }
  }

  // The statistics of the money results, over the closing times when every trade has one.
  py::Json estatisticas() const {
    analytics::StatsInputs in;
    if (com_saida_) in.tindex = std::span<const py::TimeNs>(tindex_);
    in.n_bars = 0;
    in.mae = std::span<const double>(mae_);
    in.mfe = std::span<const double>(mfe_);
    return analytics::compute(registros_, pnl_, cap_, in);
  }

  struct MedidasR {
    std::size_t ganhos = 0;  // trades with R above 0
    std::vector<int8_t> sinais;
    double media_ganho = 0, media_perda = 0, payoff = 0, net_r = 0, retdd_r = 0;
  };

  MedidasR medidas_r() const {
    MedidasR r;
    std::vector<double> ganhos, perdas;
    r.sinais.resize(n_);
    // A result of exactly 0 R goes to the losses: it pulls media_perda toward 0 and gets the sign
    // 0, the value max_consec_losses is asked for.
    for (std::size_t i = 0; i < n_; ++i) {
      (R_[i] > 0 ? ganhos : perdas).push_back(R_[i]);
      r.sinais[i] = R_[i] > 0 ? 1 : 0;
    }
    r.ganhos = ganhos.size();
    r.media_ganho = ganhos.empty() ? 0.0 : py::np_mean(ganhos);
    r.media_perda = perdas.empty() ? 0.0 : py::np_mean(perdas);
    // An average win of 2.0 and an average loss of -0.5 give 4.0. Without a real average loss
    // there is no divisor, so 99.0 stands for wins only and 0.0 for no wins either.
    r.payoff = r.media_perda < -1e-9 ? r.media_ganho / std::fabs(r.media_perda) : (r.media_ganho > 0 ? 99.0 : 0.0);
    r.net_r = py::np_sum(R_);
    const double queda_r = queda(R_);
    // A net of 6 R over a fall of 4 R gives 1.5. With no fall the net itself is returned, unlike
    // retdd_money in escrever(), which becomes 0.0 in that case.
    r.retdd_r = queda_r > 1e-9 ? r.net_r / queda_r : r.net_r;
    return r;
  }

  // Money curve from 0.0 (its stability is a metric).
  std::vector<double> curva() const {
    std::vector<double> c(n_ + 1, 0.0);
    for (std::size_t i = 0; i < n_; ++i) c[i + 1] = c[i] + pnl_[i];
    return c;
  }

  // Span of days between the earliest opening and the latest closing; 0 when a time is missing.
  double dias() const {
    if (!(com_saida_ && com_entrada_)) return 0.0;
    // The list is ordered by closing, so the earliest opening can sit anywhere and needs its own
    // scan. The fraction of a day is kept: 36 hours give 1.5.
    const py::TimeNs fim = *std::max_element(tindex_.begin(), tindex_.end());
    py::TimeNs inicio = lista_[0]->entry_ns;
    for (const TradeDoCriador* t : lista_) inicio = std::min(inicio, t->entry_ns);
    return static_cast<double>(fim - inicio) / 1e9 / 86400.0;
  }

  py::Json escrever(const backtest::ResumoDaConta& conta, const py::Json& stats, const MedidasR& r,
                    const std::vector<double>& curva, double dias) const {
    const py::Json& wl = secao(stats, "win_loss");
    const py::Json& perf = secao(stats, "performance");
    const py::Json& dd_sec = secao(stats, "drawdown");
    const py::Json& adv = secao(stats, "advanced");
    const double net = py::np_sum(pnl_);
    const double dd = conta.max_dd_money;
    const double nd = static_cast<double>(n_);
    py::Json m = py::Json::object();
    m["n_trades"] = static_cast<int64_t>(n_);
    m["n"] = static_cast<int64_t>(n_);
    m["net_money"] = py::round(net, 2);
    m["final_equity"] = py::round(cap_ + net, 2);
    m["return_pct"] = cap_ > 0 ? py::round(100.0 * net / cap_, 2) : 0.0;
    m["net"] = py::round(r.net_r, 3);
    m["pf"] = py::round(funnel::pf_de_tela(funnel::pf_cru(pnl_)), 3);
    // Wins are counted by R, as in payoff, expectancy, avg_win and avg_loss, while pf, largest_win
    // and largest_loss come from pnl_. 7 wins in 12 trades give 58.3.
    m["win"] = py::round(100.0 * static_cast<double>(r.ganhos) / nd, 1);
    m["payoff"] = py::round(r.payoff, 3);
    m["expectancy"] = py::round(py::np_mean(R_), 4);
    m["avg_win"] = py::round(r.media_ganho, 3);
    m["avg_loss"] = py::round(r.media_perda, 3);
    m["largest_win"] = py::round(*std::max_element(pnl_.begin(), pnl_.end()), 2);
    m["largest_loss"] = py::round(*std::min_element(pnl_.begin(), pnl_.end()), 2);
    m["max_consec_wins"] = backtest::_max_streak(r.sinais, 1);
    m["max_consec_losses"] = backtest::_max_streak(r.sinais, 0);
    m["pf_money"] = valor(perf, "profit_factor");
    m["expectancy_money"] = valor(perf, "expectancy");
    m["avg_win_money"] = valor(wl, "avg_win");
    m["avg_loss_money"] = valor(wl, "avg_loss");
    m["largest_win_money"] = valor(wl, "largest_win");
    m["largest_loss_money"] = valor(wl, "largest_loss");
    m["max_dd_money"] = dd;
    m["max_dd_pct"] = conta.max_dd_pct;
    m["retdd_money"] = dd > 1e-9 ? py::round(net / dd, 2) : 0.0;
    m["retdd"] = py::round(r.retdd_r, 3);
    m["sharpe"] = valor(perf, "sharpe");
    m["sqn"] = valor(perf, "sqn");
    m["stability"] = py::round(portfolio::estabilidade(curva), 3);
    m["sortino"] = valor(adv, "sortino");
    m["calmar"] = valor(adv, "calmar");
    m["k_ratio"] = valor(adv, "k_ratio");
    m["capability"] = valor(adv, "capability");
    m["ulcer"] = valor(adv, "ulcer");
    m["cagr"] = valor(adv, "cagr_pct");
    m["stagnation_days"] = valor(dd_sec, "stagnation_days");
    // Null makes passa_filtros skip a filter on this key, whereas 0.0 would be compared with the
    // threshold.
    m["exposure_pct"] = nullptr;
    m["mae_avg"] = valor(dd_sec, "mae_avg");
    m["mae_worst"] = valor(dd_sec, "mae_worst");
    m["max_dd_flutuante_money"] = conta.max_dd_flutuante_money;
    m["max_dd_flutuante_pct"] = conta.max_dd_flutuante_pct;
    m["max_simultaneas"] = conta.max_simultaneas;
    m["trades_sobrepostos_pct"] = conta.trades_sobrepostos_pct;
    // 60 trades over 121.76 days give 0.49 a day and 15.0 a month of 30.44 days. With no span both
    // keys stay absent, so filters on them are skipped instead of failing.
    if (dias > 0) {
      m["trades_per_day"] = py::round(nd / dias, 2);
      m["trades_per_month"] = py::round(nd / (dias / 30.44), 1);
    }
    return m;
  }

  const double cap_;
  const std::vector<const TradeDoCriador*> lista_;
  const std::size_t n_;

  std::vector<double> pnl_, mae_, mfe_, R_;
  std::vector<backtest::TradeRow> linhas_;
  std::vector<backtest::Trade> registros_;
  std::vector<py::TimeNs> tindex_;
  bool com_saida_ = true, com_entrada_ = true;
};

}  // namespace

py::Json metricas_estagio2(std::span<const int32_t> combo, const TradesPorPosicao& member_trades,
                           std::optional<double> capital) {
  return Estagio2(combo, member_trades, capital).metricas();
}

py::Json avaliar_combo(std::span<const int32_t> combo, const MembrosPreparados& prep,
                       const TradesPorPosicao& member_trades, std::optional<double> capital, const py::Json& filtros,
                       std::optional<double> max_corr) {
  // Only the daily filters go to stage one; the full list is judged at the end, so a daily filter
  // must also hold on the real trades.
  const auto [diarios, outros] = separar_filtros(filtros);
  (void)outros;
  const ResultadoEstagio1 g = gate_estagio1(combo, prep, max_corr, diarios);
  if (!g.passou) return py::Json{{"aprovado", false}, {"etapa", g.motivo}, {"metricas", nullptr}};
  py::Json m = metricas_estagio2(combo, member_trades, capital);
  if (!py::truthy(py::member(m, "n_trades")))
    return py::Json{{"aprovado", false}, {"etapa", "sem_trades"}, {"metricas", std::move(m)}};
  const auto [passou, motivo] = passa_filtros(m, filtros);
  return py::Json{{"aprovado", passou}, {"etapa", passou ? "" : motivo}, {"metricas", std::move(m)}};
}

}  // namespace quarnet::factory::combinador
