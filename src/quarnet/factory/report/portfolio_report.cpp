// The merge of the members' reports into one portfolio report on a shared account.
#include "quarnet/factory/report/portfolio_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/factory/report/gestao.hpp"
#include "quarnet/factory/report/portfolio_rows.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::report {

namespace {

using namespace std::string_view_literals;

using rows::num;
using rows::text;
using rows::whole;

double mean_or_zero(std::span<const double> x, int casas) { return x.empty() ? 0.0 : py::round(py::np_mean(x), casas); }

// Monday 0 .. Sunday 6 of date.fromisoformat(text); nullopt when the text is no date.
std::optional<int> weekday_of(std::string_view text) {
  const auto d = py::fromisoformat(text);
  if (!d || d->hour || d->minute || d->second || d->microsecond || d->has_offset) return std::nullopt;
  const int64_t days = py::days_from_civil(d->year, d->month, d->day);
  return static_cast<int>(((days + 3) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

// The row members the merge reads, told apart by their length and then their bytes read as one
// number (two for the times): no call to compare texts per member.
enum class Campo : uint8_t { outro, r, pnl, bars, sid, side, cost, mae, mfe, exit_time, entry_time, balance };
constexpr uint64_t palavra(std::string_view t) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < t.size() && i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(t[i])} << (8 * i);
  return v;
}
uint64_t palavra_de(const char* p, std::size_t n) {
  uint64_t v = 0;
  std::memcpy(&v, p, n);  // little-endian, as palavra() builds it
  return v;
}
Campo campo_de(std::string_view k) {
  static_assert(std::endian::native == std::endian::little);
  const char* p = k.data();
  switch (k.size()) {
    case 1: return p[0] == 'r' ? Campo::r : Campo::outro;
    case 3:
      switch (palavra_de(p, 3)) {
        case palavra("pnl"): return Campo::pnl;
        case palavra("sid"): return Campo::sid;
        case palavra("mae"): return Campo::mae;
        case palavra("mfe"): return Campo::mfe;
        default: return Campo::outro;
      }
    case 4:
      switch (palavra_de(p, 4)) {
        case palavra("bars"): return Campo::bars;
        case palavra("side"): return Campo::side;
        case palavra("cost"): return Campo::cost;
        default: return Campo::outro;
      }
    case 7: return palavra_de(p, 7) == palavra("balance") ? Campo::balance : Campo::outro;
    case 9:
      return palavra_de(p, 8) == palavra("exit_tim") && p[8] == 'e' ? Campo::exit_time : Campo::outro;
    case 10:
      return palavra_de(p, 8) == palavra("entry_ti") && palavra_de(p + 8, 2) == palavra("me") ? Campo::entry_time
                                                                                               : Campo::outro;
    default: return Campo::outro;
  }
}

}  // namespace

// The steps of the merge, over the rows in merged order. The rows are read where the members hold
// them; what the merge sets in a row (its member's id, the shared balance) is kept beside it.
struct MergedPortfolio::Merge {
  Merge(std::span<const MemberReport> members, double capital, const py::Json& gestao)
      : members_(members), capital_(capital) {
    pool(gestao);
    read_and_order();
    build();
  }

  // A merged row: the member's row, its member, the shared account's balance after it (rounded) and
  // whether the row holds "sid" and "balance" already (set in place) or not (added last, in that order).
  struct Linha {
    const py::Json* row;
    int64_t sid;
    double balance = 0.0;
    bool tem_sid = false, tem_balance = false;
  };
  // A member's curve: a point per merged row, its running total changing only on its own rows.
  struct Curva {
    int64_t sid;
    double net;
    std::vector<std::size_t> own;    // its rows, in merged order
    std::vector<double> shown;       // its running total after each of them, rounded
  };

  template <class W>
  void write(W& w) const {
    if constexpr (std::is_same_v<W, py::JsonWriter>) {
      // Room for the text up front, about 24 bytes a row member and 10 a curve point: growing it
      // would copy what is written.
      const std::size_t membros = linhas_.empty() ? 0 : linhas_.front().row->size() + 2;
      w.out().reserve(w.out().size() + n_ * (membros * 24 + (curvas_.size() + 6) * 10) + 65536);
    }
    w.key("summary");
    w.value(summary_);
    w.key("equity");
    w.reals(equity_.data(), equity_.size());
    w.key("equity_money");
    w.reals(equity_money_.data(), equity_money_.size());
    w.key("mae_curve");
    w.reals(mae_curve_.data(), mae_curve_.size());
    w.key("mfe_curve");
    w.reals(mfe_curve_.data(), mfe_curve_.size());
    w.key("stats");
    w.value(stats_);
    w.key("member_curves");
    w.begin_array(curvas_.size());
    for (const Curva& c : curvas_) write_curva(w, c);
    w.end_array();
    w.key("conta");
    backtest::write_conta(w, conta_);
    w.key("money");
    w.value(money_);
    w.key("monthly");
    w.value(monthly_);
    w.key("monthly_money");
    w.value(monthly_money_);
    w.key("trades");
    w.begin_array(n_);
    for (const Linha& l : linhas_) write_linha(w, l);
    w.end_array();
    w.key("by_hour");
    w.value(by_hour_);
    w.key("by_dow");
    w.value(by_dow_);
    w.key("buy_sell");
    w.value(buy_sell_);
    w.key("r_hist");
    w.value(r_hist_);
    w.key("montecarlo");
    w.value(montecarlo_);
    w.key("n_trades");
    w.integer(static_cast<int64_t>(n_));
  }

  // A member's curve: a point per merged row.
  template <class W>
  void write_curva(W& w, const Curva& c) const {
    w.begin_object(4);
    w.key("sid");
    w.integer(c.sid);
    w.key("net");
    w.real(c.net);
    w.key("n");
    w.integer(static_cast<int64_t>(c.own.size()));
    w.key("curve");
    w.begin_array(n_);
    // Between two of its rows a curve repeats the rounded value of the first.
    double shown = py::round(0.0, 2);
    std::size_t at = 0;
    for (std::size_t j = 0; j < c.own.size(); ++j) {
      w.real_times(shown, c.own[j] - at);
      shown = c.shown[j];
      w.real(shown);
      at = c.own[j] + 1;
    }
    w.real_times(shown, n_ - at);
    w.end_array();
    w.end_object();
  }

  // A merged row: the member's row with its member and the shared balance set in place, or added last.
  template <class W>
  static void write_linha(W& w, const Linha& l) {
    const auto& membros = l.row->get_ref<const py::Json::object_t&>();
    w.begin_object(membros.size() + !l.tem_sid + !l.tem_balance);
    for (const auto& [chave, v] : membros) {
      w.key(chave);
      const Campo c = campo_de(chave);
      if (c == Campo::sid) w.integer(l.sid);
      else if (c == Campo::balance) w.real(l.balance);
      else w.value(v);
    }
    if (!l.tem_sid) {
      w.key("sid");
      w.integer(l.sid);
    }
    if (!l.tem_balance) {
      w.key("balance");
      w.real(l.balance);
    }
    w.end_object();
  }

  py::Json figures() const {
    py::Json out = py::Json::object();
    out["summary"] = summary_;
    out["stats"] = stats_;
    py::JsonBuilder conta;
    backtest::write_conta(conta, conta_);
    out["conta"] = conta.take();
    out["money"] = money_;
    out["buy_sell"] = buy_sell_;
    out["n_trades"] = static_cast<int64_t>(n_);
    return out;
  }

 private:
  void build() {
    // The Monte Carlo reads only the money results, which no step changes: it runs beside the others.
    std::future<py::Json> montecarlo_ao_lado;
    try {
      montecarlo_ao_lado = std::async(std::launch::async, [this] { return portfolio::simulate(pnl_); });
    } catch (const std::system_error&) {
      // No thread to spare: it runs in its turn below.
    }
    // The shared account reads only the rows' times, results and excursions: beside the others too.
    // A capital of 0 (either sign) is an account without capital.
    const double capital = capital_ != 0.0 ? capital_ : 0.0;
    std::future<backtest::ContaTipada> conta_ao_lado;
    try {
      conta_ao_lado = std::async(std::launch::async, [this, capital] { return backtest::conta_tipada(conta_rows_, capital); });
    } catch (const std::system_error&) {
    }
    summary_ = summary();
    equity_ = running_sums(r_);
    equity_money_ = running_sums(pnl_);
    excursion_curves();
    stats_ = stats();
    member_curves();
    money_ = money();
    auto [monthly, by_hour, by_dow] = calendars();
    monthly_ = std::move(monthly);
    monthly_money_ = monthly_money();
    buy_sell_ = sides();
    r_hist_ = r_hist(r_);
    conta_ = conta_ao_lado.valid() ? conta_ao_lado.get() : backtest::conta_tipada(conta_rows_, capital);
    // The statistics' drawdown completed with the shared account's floating drawdown, simultaneous
    // trades and overlap.
    py::Json& dd = stats_["drawdown"];
    if (dd.is_object() && !dd.empty()) {
      dd["max_dd_flutuante_money"] = conta_.resumo.max_dd_flutuante_money;
      dd["max_dd_flutuante_pct"] = conta_.resumo.max_dd_flutuante_pct;
      dd["max_simultaneas"] = conta_.resumo.max_simultaneas;
      dd["trades_sobrepostos_pct"] = conta_.resumo.trades_sobrepostos_pct;
    }
    montecarlo_ = montecarlo_ao_lado.valid() ? montecarlo_ao_lado.get() : portfolio::simulate(pnl_);
    by_hour_ = std::move(by_hour);
    by_dow_ = std::move(by_dow);
    exits_.clear();
    exits_.shrink_to_fit();
    conta_rows_.clear();
    conta_rows_.shrink_to_fit();
  }

  // Every member's rows with their member, then the rules.
  void pool(const py::Json& gestao) {
    for (const auto& [sid, rep] : members_) {
      if (!rep.is_object()) throw py::TypeError(fmt::format("member {}: the report is not a mapping", sid));
      const py::Json& trades = py::member(rep, "trades");
      if (trades.is_null()) continue;
      if (!trades.is_array()) throw py::TypeError(fmt::format("member {}: trades is not a list", sid));
      for (const py::Json& t : trades) {
        if (!t.is_object()) throw py::TypeError(fmt::format("member {}: a trade row is not a mapping", sid));
        linhas_.push_back({&t, sid});
      }
    }
    if (!py::truthy(gestao)) return;
    if (!gestao.is_object()) throw py::TypeError("gestao is not a mapping");
    const Gestao regras = ler_gestao(gestao);
    if (regras.ativa()) {
      std::vector<const py::Json*> rows(linhas_.size());
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = linhas_[i].row;
      const std::vector<std::size_t> aceitos = aplicar_gestao(std::span<const py::Json* const>(rows), regras);
      std::vector<Linha> kept;
      kept.reserve(aceitos.size());
      for (const std::size_t i : aceitos) kept.push_back(linhas_[i]);
      linhas_ = std::move(kept);
    }
  }

  enum class Lado : uint8_t { outro, compra, venda };
  // What a row's members read as: its numbers, its times (views of the row's texts), its side, and
  // the first number that did not read.
  struct Lido {
    double r = 0.0, pnl = 0.0, bars = 0.0, cost = 0.0, mae = 0.0, mfe = 0.0;
    std::string_view exit, entry;
    int64_t whole_bars = 0;
    Lado lado = Lado::outro;
    std::exception_ptr falha;
  };
  // The merged order's key: the exit text, then the entry text.
  struct Chave {
    backtest::ChaveDeTexto saida, entrada;
    bool operator<(const Chave& o) const {
      const int c = saida.compare(o.saida);
      return c != 0 ? c < 0 : entrada.compare(o.entrada) < 0;
    }
  };

  // Each row's members read in one walk, then the rows put in merged order: stable by (exit text,
  // entry text). A time that is not text fails at once, in pooled order; a number that does not read
  // fails only after every time was read, the first in merged order, as when the times were read
  // for the order and the numbers after it.
  void read_and_order() {
    const std::size_t n = linhas_.size();
    std::vector<Lido> lidos(n);
    std::vector<Chave> keys(n);
    ler_linhas(lidos, keys);
    const std::vector<std::size_t> pos = em_ordem(lidos, keys);
    arranjar(lidos, pos);
  }

  // One row's members read (absent members stay 0.0 and ""); whether it holds "sid" and "balance".
  static void ler_linha(Linha& l, Lido& x) {
    for (const auto& [chave, v] : l.row->get_ref<const py::Json::object_t&>()) {
      const std::string_view k = chave;
      const Campo c = campo_de(k);
      try {
        switch (c) {
          case Campo::r: x.r = rows::num_of(v); break;
          case Campo::pnl: x.pnl = rows::num_of(v); break;
          case Campo::bars:
            x.bars = rows::num_of(v);
            x.whole_bars = whole(v);
            break;
          case Campo::sid: l.tem_sid = true; break;
          case Campo::side:
            if (v.is_string()) {
              const std::string& t = v.get_ref<const std::string&>();
              x.lado = t == "long" ? Lado::compra : t == "short" ? Lado::venda : Lado::outro;
            }
            break;
          case Campo::cost: x.cost = rows::num_of(v); break;
          case Campo::mae: x.mae = rows::num_of(v); break;
          case Campo::mfe: x.mfe = rows::num_of(v); break;
          case Campo::balance: l.tem_balance = true; break;
          default: break;
        }
      } catch (...) {
        if (!x.falha) x.falha = std::current_exception();
      }
      if (c == Campo::exit_time) x.exit = rows::text_of(v, k);
      else if (c == Campo::entry_time) x.entry = rows::text_of(v, k);
    }
  }

  // Many rows are read in up to four parts side by side. A time that is not text fails as in one
  // walk, the first in pooled order: the parts are waited for in their order.
  void ler_linhas(std::vector<Lido>& lidos, std::vector<Chave>& keys) {
    const std::size_t n = linhas_.size();
    const auto ler = [&](std::size_t de, std::size_t ate) {
      for (std::size_t i = de; i < ate; ++i) {
        ler_linha(linhas_[i], lidos[i]);
        keys[i] = {backtest::ChaveDeTexto(lidos[i].exit), backtest::ChaveDeTexto(lidos[i].entry)};
      }
    };
    const std::size_t partes = std::clamp<std::size_t>(n / 8192, 1, 4);
    const std::size_t passo = (n + partes - 1) / partes;
    std::vector<std::future<void>> ao_lado(partes);
    for (std::size_t p = 1; p < partes; ++p) {
      try {
        ao_lado[p] = std::async(std::launch::async, ler, p * passo, std::min(n, (p + 1) * passo));
      } catch (const std::system_error&) {
        // No thread to spare: read in its turn below.
      }
    }
    ler(0, std::min(n, passo));
    for (std::size_t p = 1; p < partes; ++p) {
      if (ao_lado[p].valid()) ao_lado[p].get();
      else ler(p * passo, std::min(n, (p + 1) * passo));
    }
  }

  // The rows' positions in merged order; the first number that did not read, in that order, fails.
  static std::vector<std::size_t> em_ordem(const std::vector<Lido>& lidos, const std::vector<Chave>& keys) {
    const std::size_t n = lidos.size();
    std::vector<std::size_t> pos(n);
    for (std::size_t i = 0; i < n; ++i) pos[i] = i;
    std::stable_sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (const std::size_t i : pos)
      if (lidos[i].falha) std::rethrow_exception(lidos[i].falha);
    return pos;
  }

  // The arrays every section reads, in merged order, and the shared account's balance after each
  // row. The texts are views of the rows' values.
  void arranjar(const std::vector<Lido>& lidos, const std::vector<std::size_t>& pos) {
    const std::size_t n = lidos.size();
    n_ = n;
    for (auto* v : {&r_, &pnl_, &bars_, &cost_, &mae_, &mfe_}) v->reserve(n);
    exits_.reserve(n);
    conta_rows_.reserve(n);
    whole_bars_.reserve(n);
    sides_.reserve(n);
    std::vector<Linha> sorted;
    sorted.reserve(n);
    double balance = capital_;
    for (const std::size_t i : pos) {
      const Lido& x = lidos[i];
      Linha l = linhas_[i];
      conta_rows_.push_back({x.entry, x.exit, x.pnl, x.mae});
      whole_bars_.push_back(x.whole_bars);
      sides_.push_back(x.lado);
      balance += x.pnl;
      l.balance = py::round(balance, 2);
      sorted.push_back(l);
      r_.push_back(x.r);
      pnl_.push_back(x.pnl);
      bars_.push_back(x.bars);
      cost_.push_back(x.cost);
      mae_.push_back(x.mae);
      mfe_.push_back(x.mfe);
      exits_.push_back(x.exit);
    }
    linhas_ = std::move(sorted);
  }

  py::Json summary() const {
    std::vector<double> wins, losses;
    for (const double x : r_) {
      if (x > 0) wins.push_back(x);
      else if (x <= 0) losses.push_back(x);
    }
    const double g = wins.empty() ? 0.0 : py::np_sum(wins);
    const double l = losses.empty() ? 0.0 : -py::np_sum(losses);
    // Not capped: +infinity when nothing lost and something won.
    const double pf = l > 0 ? g / l : (g > 0 ? std::numeric_limits<double>::infinity() : 0.0);
    const bool any = n_ > 0;
    py::Json s;
    s["n"] = static_cast<int64_t>(n_);
    s["pf"] = py::round(pf, 3);
    s["win"] = any ? py::round(100.0 * static_cast<double>(wins.size()) / static_cast<double>(n_), 1) : 0.0;
    s["net"] = any ? py::round(py::np_sum(r_), 2) : 0.0;
    s["expectancy"] = mean_or_zero(r_, 4);
    s["avg_win"] = mean_or_zero(wins, 3);
    s["avg_loss"] = mean_or_zero(losses, 3);
    s["largest_win"] = any ? py::round(py::np_max(r_), 3) : 0.0;
    s["largest_loss"] = any ? py::round(py::np_min(r_), 3) : 0.0;
    s["max_consec_wins"] = max_streak(r_, true);
    s["max_consec_losses"] = max_streak(r_, false);
    s["avg_bars"] = mean_or_zero(bars_, 1);
    s["gross_win"] = py::round(g, 2);
    s["gross_loss"] = py::round(l, 2);
    return s;
  }

  py::Json money() const {
    std::vector<double> wins, losses;
    for (const double x : pnl_) {
      if (x > 0) wins.push_back(x);
      else if (x <= 0) losses.push_back(x);
    }
    const bool any = n_ > 0;
    py::Json m;
    m["pf"] = funnel::pf_de_tela(funnel::pf_cru(pnl_));
    m["net"] = py::round(py::np_sum(pnl_), 2);
    m["gross_win"] = wins.empty() ? 0.0 : py::round(py::np_sum(wins), 2);
    m["gross_loss"] = losses.empty() ? 0.0 : py::round(-py::np_sum(losses), 2);
    m["avg_win"] = mean_or_zero(wins, 2);
    m["avg_loss"] = mean_or_zero(losses, 2);
    m["largest_win"] = any ? py::round(py::np_max(pnl_), 2) : 0.0;
    m["largest_loss"] = any ? py::round(py::np_min(pnl_), 2) : 0.0;
    // A plain sum() of the stored costs: the integer 0 without rows.
    if (any) m["cost_total"] = py::round(py::py_sum(cost_), 2);
    else m["cost_total"] = 0;
    m["start_balance"] = capital_;
    m["end_balance"] = py::round(capital_ + py::np_sum(pnl_), 2);
    py::Json bh = 0.0;
    if (!members_.empty()) {
      const py::Json& first = py::member(members_.front().second, "money");
      if (first.is_object() && first.contains("buy_hold_net")) bh = first["buy_hold_net"];
    }
    m["buy_hold_net"] = std::move(bh);
    return m;
  }

  static std::vector<double> running_sums(std::span<const double> x) {
    std::vector<double> out;
    out.reserve(x.size());
    double acc = 0.0;
    for (const double v : x) out.push_back(acc += v);
    return out;
  }

  // Money result before each row plus the row's stored excursion, 2 decimals.
  void excursion_curves() {
    mae_curve_.reserve(n_);
    mfe_curve_.reserve(n_);
    double before = 0.0;
    for (std::size_t k = 0; k < n_; ++k) {
      mae_curve_.push_back(py::round(before + mae_[k], 2));
      mfe_curve_.push_back(py::round(before + mfe_[k], 2));
      before += pnl_[k];
    }
  }

  // The statistics over records placed at their own exit.
  py::Json stats() const {
    std::vector<backtest::Trade> records(n_);
    for (std::size_t k = 0; k < n_; ++k) {
      records[k].r = r_[k];
      records[k].pnl_money = pnl_[k];
      records[k].bars = whole_bars_[k];
      records[k].entry_idx = records[k].exit_idx = static_cast<int64_t>(k);
    }
    // Exit-time index: every row with an exit text that reads as a time (labelled UTC, not shifted).
    std::vector<py::TimeNs> tindex;
    bool timed = n_ > 0;
    tindex.reserve(n_);
    for (std::size_t k = 0; k < n_ && timed; ++k) {
      if (k > 0 && exits_[k] == exits_[k - 1]) {  // rows in exit order share their times
        tindex.push_back(tindex.back());
        continue;
      }
      const auto t = exits_[k].empty() ? std::nullopt : py::parse_iso(exits_[k]);
      if (t) tindex.push_back(*t);
      else timed = false;
    }
    analytics::StatsInputs in;
    if (timed) in.tindex = std::span<const py::TimeNs>(tindex);
    in.mae = std::span<const double>(mae_);
    in.mfe = std::span<const double>(mfe_);
    return analytics::compute(records, pnl_, capital_, in);
  }

  // One curve per member with accepted rows, highest net first.
  void member_curves() {
    std::unordered_map<int64_t, std::size_t> index;
    for (std::size_t k = 0; k < n_; ++k) {
      const int64_t sid = linhas_[k].sid;
      auto [it, novo] = index.try_emplace(sid, curvas_.size());
      if (novo) curvas_.push_back({sid, 0.0, {}, {}});
      curvas_[it->second].own.push_back(k);
    }
    for (Curva& c : curvas_) {
      c.shown.reserve(c.own.size());
      double acc = 0.0;
      double shown = py::round(acc, 2);
      for (const std::size_t k : c.own) {
        acc += pnl_[k];
        shown = py::round(acc, 2);
        c.shown.push_back(shown);
      }
      c.net = shown;
    }
    std::stable_sort(curvas_.begin(), curvas_.end(), [](const Curva& a, const Curva& b) { return a.net > b.net; });
  }

  // Sums of R by exit month (first met first), hour and weekday (ascending), rounded after each
  // addition. A row whose exit text is shorter than "YYYY-MM-DD HH" counts in none; an unreadable
  // hour or date drops it from that calendar only.
  std::tuple<py::Json, py::Json, py::Json> calendars() const {
    std::map<int64_t, double> by_hour;
    std::map<int, double> by_dow;
    // Rows in exit order meet their months in ascending order, each month's rows one after another.
    std::vector<std::pair<std::string_view, double>> monthly;
    std::string_view dia;
    std::optional<int> dow;
    for (std::size_t k = 0; k < n_; ++k) {
      const std::string_view t = exits_[k];
      if (t.size() < 13) continue;
      std::optional<int64_t> hour;
      const auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (digit(t[11]) && digit(t[12])) {
        hour = (t[11] - '0') * 10 + (t[12] - '0');  // the usual two digits
      } else {
        try {
          hour = py::int_of(t.substr(11, 2));  // blanks, signs, other scripts' digits...
        } catch (const py::ValueError&) {
        }
      }
      if (hour) {
        auto [it, novo] = by_hour.try_emplace(*hour, 0.0);
        it->second = py::round(it->second + r_[k], 3);
      }
      if (monthly.empty() || monthly.back().first != t.substr(0, 7)) monthly.emplace_back(t.substr(0, 7), 0.0);
      monthly.back().second = py::round(monthly.back().second + r_[k], 3);
      if (t.substr(0, 10) != dia) {  // rows in exit order share their dates
        dia = t.substr(0, 10);
        dow = weekday_of(dia);
      }
      if (dow) {
        auto [it, novo2] = by_dow.try_emplace(*dow, 0.0);
        it->second = py::round(it->second + r_[k], 3);
      }
    }
    py::Json h = py::Json::object(), m = py::Json::object(), w = py::Json::object();
    for (const auto& [k, v] : monthly) m[std::string(k)] = v;
    for (const auto& [k, v] : by_hour) h[std::to_string(k)] = v;
    for (const auto& [k, v] : by_dow) w[std::to_string(k)] = v;
    return {std::move(m), std::move(h), std::move(w)};
  }

  // Money by exit month, keys ascending (the rows' order), rounded after each addition.
  py::Json monthly_money() const {
    std::vector<std::pair<std::string_view, double>> by_month;
    for (std::size_t k = 0; k < n_; ++k) {
      const std::string_view t = exits_[k];
      if (t.size() < 7) continue;
      if (by_month.empty() || by_month.back().first != t.substr(0, 7)) by_month.emplace_back(t.substr(0, 7), 0.0);
      by_month.back().second = py::round(by_month.back().second + pnl_[k], 2);
    }
    py::Json out = py::Json::object();
    for (const auto& [k, v] : by_month) out[std::string(k)] = v;
    return out;
  }

  // Count and plain sum() of R of the rows whose side is exactly "long" or "short".
  py::Json sides() const {
    py::Json out;
    for (const auto& [lado, nome] : {std::pair{Lado::compra, "long"}, std::pair{Lado::venda, "short"}}) {
      std::vector<double> rs;
      for (std::size_t k = 0; k < n_; ++k) {
        if (sides_[k] == lado) rs.push_back(r_[k]);
      }
      py::Json net = 0;  // sum() of nothing is the integer 0
      if (!rs.empty()) net = py::round(py::py_sum(rs), 2);
      out[nome] = py::Json{{"n", static_cast<int64_t>(rs.size())}, {"net", std::move(net)}};
    }
    return out;
  }

  std::span<const MemberReport> members_;
  double capital_;
  std::vector<Linha> linhas_;
  std::size_t n_ = 0;
  std::vector<double> r_, pnl_, bars_, cost_, mae_, mfe_;
  std::vector<std::string_view> exits_;
  std::vector<backtest::TradeRowView> conta_rows_;
  // Read in the same walk: int() of each row's bars and its side.
  std::vector<int64_t> whole_bars_;
  std::vector<Lado> sides_;
  // The sections.
  backtest::ContaTipada conta_;
  py::Json summary_, stats_, money_, monthly_, monthly_money_, by_hour_, by_dow_, buy_sell_, r_hist_, montecarlo_;
  std::vector<double> equity_, equity_money_, mae_curve_, mfe_curve_;
  std::vector<Curva> curvas_;
};

MergedPortfolio::MergedPortfolio(std::span<const MemberReport> member_reps, double capital, const py::Json& gestao)
    : m_(std::make_unique<Merge>(member_reps, capital, gestao)) {}
MergedPortfolio::~MergedPortfolio() = default;
MergedPortfolio::MergedPortfolio(MergedPortfolio&&) noexcept = default;
MergedPortfolio& MergedPortfolio::operator=(MergedPortfolio&&) noexcept = default;
void MergedPortfolio::write_members(py::JsonWriter& w) const { m_->write(w); }
void MergedPortfolio::write_members(py::JsonBuilder& w) const { m_->write(w); }
py::Json MergedPortfolio::figures() const { return m_->figures(); }

py::Json merge_portfolio_report(std::span<const MemberReport> member_reps, double capital, const py::Json& gestao) {
  const MergedPortfolio merged(member_reps, capital, gestao);
  py::JsonBuilder b;
  // Room up front for every member and for the six sections a portfolio's report adds after the
  // merge (rules used, correlation, context, metrics, header, display numbers): growing the member
  // list would copy the members already in, every trade row included.
  b.begin_object(18 + 6);
  merged.write_members(b);
  b.end_object();
  return b.take();
}

}  // namespace quarnet::factory::report
