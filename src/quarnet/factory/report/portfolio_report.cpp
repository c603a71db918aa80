// The merge of the members' reports into one portfolio report on a shared account.
#include "quarnet/factory/report/portfolio_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "quarnet/factory/analytics/stats.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/portfolio/montecarlo.hpp"
#include "quarnet/factory/report/gestao.hpp"
#include "quarnet/factory/report/portfolio_rows.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/py/errors.hpp"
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

// The row members the merge reads, told apart by their length first: one comparison of text per
// member instead of one per name tried.
enum class Campo : uint8_t { outro, r, pnl, bars, sid, side, cost, mae, mfe, exit_time, entry_time, balance };
Campo campo_de(std::string_view k) {
  switch (k.size()) {
    case 1: return k == "r"sv ? Campo::r : Campo::outro;
    case 3:
      if (k == "pnl"sv) return Campo::pnl;
      if (k == "sid"sv) return Campo::sid;
      if (k == "mae"sv) return Campo::mae;
      if (k == "mfe"sv) return Campo::mfe;
      return Campo::outro;
    case 4:
      if (k == "bars"sv) return Campo::bars;
      if (k == "side"sv) return Campo::side;
      if (k == "cost"sv) return Campo::cost;
      return Campo::outro;
    case 7: return k == "balance"sv ? Campo::balance : Campo::outro;
    case 9: return k == "exit_time"sv ? Campo::exit_time : Campo::outro;
    case 10: return k == "entry_time"sv ? Campo::entry_time : Campo::outro;
    default: return Campo::outro;
  }
}

// The steps of the merge, over the rows in merged order.
class Merge {
 public:
  Merge(std::span<const MemberReport> members, double capital, const py::Json& gestao)
      : members_(members), capital_(capital) {
    pool(gestao);
    order();
    read();
  }

  py::Json build() {
    // The Monte Carlo reads only the money results, which no step changes: it runs beside the others.
    std::future<py::Json> montecarlo_ao_lado;
    try {
      montecarlo_ao_lado = std::async(std::launch::async, [this] { return portfolio::simulate(pnl_); });
    } catch (const std::system_error&) {
      // No thread to spare: it runs in its turn below.
    }
    py::Json out = py::Json::object();
    // Room up front for every member and for the six sections a portfolio's report adds after the
    // merge (rules used, correlation, context, metrics, header, display numbers): growing the member
    // list would copy the members already in, every trade row included.
    out.get_ref<py::Json::object_t&>().reserve(18 + 6);
    out["summary"] = summary();
    out["equity"] = running_sums(r_);
    out["equity_money"] = running_sums(pnl_);
    auto [mae_curve, mfe_curve] = excursion_curves();
    out["mae_curve"] = std::move(mae_curve);
    out["mfe_curve"] = std::move(mfe_curve);
    // A capital of 0 (either sign) is an account without capital.
    py::Json conta = backtest::conta_compartilhada(conta_rows_, capital_ != 0.0 ? capital_ : 0.0);
    out["stats"] = stats(conta);
    out["member_curves"] = member_curves();
    out["conta"] = std::move(conta);
    out["money"] = money();
    auto [monthly, by_hour, by_dow] = calendars();
    out["monthly"] = std::move(monthly);
    out["monthly_money"] = monthly_money();
    const py::Json buy_sell = sides();
    const py::Json hist = r_hist(r_);
    py::Json montecarlo = montecarlo_ao_lado.valid() ? montecarlo_ao_lado.get() : portfolio::simulate(pnl_);
    exits_.clear();  // views into the rows, which move next
    out["trades"] = std::move(trades_);
    out["by_hour"] = std::move(by_hour);
    out["by_dow"] = std::move(by_dow);
    out["buy_sell"] = buy_sell;
    out["r_hist"] = hist;
    out["montecarlo"] = std::move(montecarlo);
    out["n_trades"] = static_cast<int64_t>(n_);
    return out;
  }

 private:
  // Every member's rows copied with "sid" set (in place when present), then the rules.
  void pool(const py::Json& gestao) {
    for (const auto& [sid, rep] : members_) {
      if (!rep.is_object()) throw py::TypeError(fmt::format("member {}: the report is not a mapping", sid));
      const py::Json& trades = py::member(rep, "trades");
      if (trades.is_null()) continue;
      if (!trades.is_array()) throw py::TypeError(fmt::format("member {}: trades is not a list", sid));
      for (const py::Json& t : trades) {
        if (!t.is_object()) throw py::TypeError(fmt::format("member {}: a trade row is not a mapping", sid));
        py::Json row = rows::copy_with_room(t, 2);  // sid and balance
        row["sid"] = sid;
        pooled_.push_back(std::move(row));
      }
    }
    if (!py::truthy(gestao)) return;
    if (!gestao.is_object()) throw py::TypeError("gestao is not a mapping");
    const Gestao regras = ler_gestao(gestao);
    if (regras.ativa()) {
      const std::vector<std::size_t> aceitos = aplicar_gestao(pooled_, regras);
      std::vector<py::Json> kept;
      kept.reserve(aceitos.size());
      for (const std::size_t i : aceitos) kept.push_back(std::move(pooled_[i]));
      pooled_ = std::move(kept);
    }
  }

  // Stable sort by (exit text, entry text), then the shared account's balance on every row.
  void order() {
    // The exit text's first 16 bytes (zeros past its end) as two numbers in byte order: where they
    // differ they order the rows as the texts do, and only rows that share them compare texts.
    struct Chave {
      uint64_t alto, baixo;
      std::pair<std::string_view, std::string_view> textos;
      bool operator<(const Chave& o) const {
        if (alto != o.alto) return alto < o.alto;
        if (baixo != o.baixo) return baixo < o.baixo;
        return textos < o.textos;
      }
    };
    const auto bytes = [](std::string_view t, std::size_t de) {
      uint64_t v = 0;
      for (std::size_t i = de; i < de + 8; ++i) v = v << 8 | (i < t.size() ? static_cast<unsigned char>(t[i]) : 0u);
      return v;
    };
    std::vector<Chave> keys;
    keys.reserve(pooled_.size());
    for (const py::Json& row : pooled_) {
      std::string_view saida, entrada;
      for (const auto& [chave, v] : row.get_ref<const py::Json::object_t&>()) {
        const std::string_view k = chave;
        const Campo c = campo_de(k);
        if (c == Campo::exit_time) saida = rows::text_of(v, k);
        else if (c == Campo::entry_time) entrada = rows::text_of(v, k);
      }
      keys.push_back({bytes(saida, 0), bytes(saida, 8), {saida, entrada}});
    }
    std::vector<std::size_t> pos(pooled_.size());
    for (std::size_t i = 0; i < pos.size(); ++i) pos[i] = i;
    std::stable_sort(pos.begin(), pos.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    trades_ = py::Json::array();
    trades_.get_ref<py::Json::array_t&>().reserve(pos.size());
    for (const std::size_t i : pos) trades_.push_back(std::move(pooled_[i]));
    pooled_.clear();
    n_ = trades_.size();
  }

  // The arrays every section reads, in merged order, and the shared account's balance after each
  // row set in the row (in place, or added last). The exit texts are views of the rows' values,
  // which stay where they are when a row's member list grows.
  void read() {
    for (auto* v : {&r_, &pnl_, &bars_, &cost_, &mae_, &mfe_}) v->reserve(n_);
    exits_.reserve(n_);
    conta_rows_.reserve(n_);
    whole_bars_.reserve(n_);
    sids_.reserve(n_);
    sides_.reserve(n_);
    double balance = capital_;
    // One walk over each row's members (absent ones stay 0.0 and "").
    for (py::Json& row : trades_) {
      double r = 0.0, pnl = 0.0, bars = 0.0, cost = 0.0, mae = 0.0, mfe = 0.0;
      std::string_view exit;
      py::Json* saldo = nullptr;
      int64_t whole_bars = 0, sid = 0;
      Lado lado = Lado::outro;
      // The row as the shared account reads it: the times were read as texts when ordering.
      backtest::TradeRow conta;
      for (auto& [chave, v] : row.get_ref<py::Json::object_t&>()) {
        const std::string_view k = chave;
        switch (campo_de(k)) {
          case Campo::r: r = rows::num_of(v); break;
          case Campo::pnl: pnl = rows::num_of(v); break;
          case Campo::bars:
            bars = rows::num_of(v);
            whole_bars = whole(v);
            break;
          case Campo::sid: sid = v.get<int64_t>(); break;
          case Campo::side:
            if (v.is_string()) {
              const std::string& t = v.get_ref<const std::string&>();
              lado = t == "long" ? Lado::compra : t == "short" ? Lado::venda : Lado::outro;
            }
            break;
          case Campo::cost: cost = rows::num_of(v); break;
          case Campo::mae: mae = rows::num_of(v); break;
          case Campo::mfe: mfe = rows::num_of(v); break;
          case Campo::exit_time: exit = rows::text_of(v, k); break;
          case Campo::entry_time: conta.entry_time = rows::text_of(v, k); break;
          case Campo::balance: saldo = &v; break;
          case Campo::outro: break;
        }
      }
      conta.exit_time = exit;
      conta.pnl = pnl;
      conta.mae = mae;
      conta_rows_.push_back(std::move(conta));
      whole_bars_.push_back(whole_bars);
      sids_.push_back(sid);
      sides_.push_back(lado);
      balance += pnl;
      if (saldo) *saldo = py::round(balance, 2);
      else row["balance"] = py::round(balance, 2);
      r_.push_back(r);
      pnl_.push_back(pnl);
      bars_.push_back(bars);
      cost_.push_back(cost);
      mae_.push_back(mae);
      mfe_.push_back(mfe);
      exits_.push_back(exit);
    }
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

  static py::Json running_sums(std::span<const double> x) {
    py::Json out = py::Json::array();
    out.get_ref<py::Json::array_t&>().reserve(x.size());
    double acc = 0.0;
    for (const double v : x) out.push_back(acc += v);
    return out;
  }

  // Money result before each row plus the row's stored excursion, 2 decimals.
  std::pair<py::Json, py::Json> excursion_curves() const {
    py::Json mae = py::Json::array(), mfe = py::Json::array();
    double before = 0.0;
    for (std::size_t k = 0; k < n_; ++k) {
      mae.push_back(py::round(before + mae_[k], 2));
      mfe.push_back(py::round(before + mfe_[k], 2));
      before += pnl_[k];
    }
    return {std::move(mae), std::move(mfe)};
  }

  // The statistics over records placed at their own exit, completed with the shared account's
  // floating drawdown, simultaneous trades and overlap.
  py::Json stats(const py::Json& conta) const {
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
    for (std::size_t k = 0; k < n_ && timed; ++k) {
      const auto t = exits_[k].empty() ? std::nullopt : py::parse_iso(exits_[k]);
      if (t) tindex.push_back(*t);
      else timed = false;
    }
    analytics::StatsInputs in;
    if (timed) in.tindex = std::span<const py::TimeNs>(tindex);
    in.mae = std::span<const double>(mae_);
    in.mfe = std::span<const double>(mfe_);
    py::Json s = analytics::compute(records, pnl_, capital_, in);
    py::Json& dd = s["drawdown"];
    if (dd.is_object() && !dd.empty()) {
      for (const char* k : {"max_dd_flutuante_money", "max_dd_flutuante_pct", "max_simultaneas", "trades_sobrepostos_pct"}) {
        dd[k] = conta[k];
      }
    }
    return s;
  }

  // One curve per member with accepted rows, each a point per merged row, highest net first.
  py::Json member_curves() const {
    std::vector<int64_t> sids;
    std::vector<std::size_t> of_row(n_);
    std::unordered_map<int64_t, std::size_t> index;
    for (std::size_t k = 0; k < n_; ++k) {
      const int64_t sid = sids_[k];
      auto [it, novo] = index.try_emplace(sid, sids.size());
      if (novo) sids.push_back(sid);
      of_row[k] = it->second;
    }
    // A member's running total changes only on its own rows: between two of them its curve repeats
    // the rounded value of the first.
    std::vector<std::vector<std::size_t>> own(sids.size());
    for (std::size_t k = 0; k < n_; ++k) own[of_row[k]].push_back(k);
    struct Curva {
      double net;
      py::Json json;
    };
    std::vector<Curva> curvas;
    curvas.reserve(sids.size());
    for (std::size_t m = 0; m < sids.size(); ++m) {
      py::Json curve = py::Json::array();
      auto& points = curve.get_ref<py::Json::array_t&>();
      points.reserve(n_);
      double acc = 0.0;
      double shown = py::round(acc, 2);
      for (const std::size_t k : own[m]) {
        points.insert(points.end(), k - points.size(), py::Json(shown));
        acc += pnl_[k];
        shown = py::round(acc, 2);
        points.emplace_back(shown);
      }
      points.insert(points.end(), n_ - points.size(), py::Json(shown));
      const auto count = static_cast<int64_t>(own[m].size());
      curvas.push_back({shown, py::Json{{"sid", sids[m]}, {"net", shown}, {"n", count}, {"curve", std::move(curve)}}});
    }
    std::stable_sort(curvas.begin(), curvas.end(), [](const Curva& a, const Curva& b) { return a.net > b.net; });
    py::Json out = py::Json::array();
    for (auto& c : curvas) out.push_back(std::move(c.json));
    return out;
  }

  // Sums of R by exit month (first met first), hour and weekday (ascending), rounded after each
  // addition. A row whose exit text is shorter than "YYYY-MM-DD HH" counts in none; an unreadable
  // hour or date drops it from that calendar only.
  std::tuple<py::Json, py::Json, py::Json> calendars() const {
    std::map<int64_t, double> by_hour;
    std::map<int, double> by_dow;
    std::vector<std::pair<std::string_view, double>> monthly;
    std::unordered_map<std::string_view, std::size_t> month_at;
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
      auto [mt, novo] = month_at.try_emplace(t.substr(0, 7), monthly.size());
      if (novo) monthly.emplace_back(t.substr(0, 7), 0.0);
      monthly[mt->second].second = py::round(monthly[mt->second].second + r_[k], 3);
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

  // Money by exit month, keys ascending, rounded after each addition.
  py::Json monthly_money() const {
    std::map<std::string_view, double> by_month;
    for (std::size_t k = 0; k < n_; ++k) {
      const std::string_view t = exits_[k];
      if (t.size() < 7) continue;
      auto [it, novo] = by_month.try_emplace(t.substr(0, 7), 0.0);
      it->second = py::round(it->second + pnl_[k], 2);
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
  std::vector<py::Json> pooled_;
  py::Json trades_;
  std::size_t n_ = 0;
  std::vector<double> r_, pnl_, bars_, cost_, mae_, mfe_;
  std::vector<std::string_view> exits_;
  std::vector<backtest::TradeRow> conta_rows_;
  // Read in the same walk: int() of each row's bars, its member and its side.
  enum class Lado : uint8_t { outro, compra, venda };
  std::vector<int64_t> whole_bars_, sids_;
  std::vector<Lado> sides_;
};

}  // namespace

py::Json merge_portfolio_report(std::span<const MemberReport> member_reps, double capital, const py::Json& gestao) {
  return Merge(member_reps, capital, gestao).build();
}

}  // namespace quarnet::factory::report
