/*
 * Treats the trades of one ladder basket as a single arming, so that its filled steps count once.
 * One grouping pass turns the trades into lists of positions, and the count, the field sums and
 * the sides are all derived from it. Their results therefore share one order, that of each
 * arming's first trade, and can be matched index by index.
 */
#include "quarnet/factory/backtest/ladder_groups.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/numeric.hpp"

namespace quarnet::factory::backtest {

namespace {

using Campo = double (*)(const Trade&);

Campo campo_numerico(std::string_view campo) {
  if (campo == "pnl_money") return [](const Trade& t) { return t.pnl_money; };
  if (campo == "r") return [](const Trade& t) { return t.r; };
  if (campo == "entry_idx") return [](const Trade& t) { return static_cast<double>(t.entry_idx); };
  if (campo == "exit_idx") return [](const Trade& t) { return static_cast<double>(t.exit_idx); };
  if (campo == "side") return [](const Trade& t) { return static_cast<double>(t.side); };
  if (campo == "entry_price") return [](const Trade& t) { return t.entry_price; };
  if (campo == "exit_price") return [](const Trade& t) { return t.exit_price; };
  if (campo == "sl_price") return [](const Trade& t) { return t.sl_price; };
  if (campo == "tp_price") return [](const Trade& t) { return t.tp_price; };
  if (campo == "risk_price") return [](const Trade& t) { return t.risk_price; };
  if (campo == "bars") return [](const Trade& t) { return static_cast<double>(t.bars); };
  if (campo == "lot") return [](const Trade& t) { return t.lot; };
  if (campo == "mae_r") return [](const Trade& t) { return t.mae_r; };
  if (campo == "mfe_r") return [](const Trade& t) { return t.mfe_r; };
  if (campo == "cesta_id") return [](const Trade& t) { return static_cast<double>(t.cesta_id); };
  throw py::KeyError("'" + std::string(campo) + "'");
}

}  // namespace

std::vector<GrupoDeArmacao> grupos_de_armacao(std::span<const Trade> trades) {
  std::vector<GrupoDeArmacao> ordem;
  std::unordered_map<int64_t, std::size_t> por_id;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    const int64_t cid = trades[i].cesta_id;
    if (cid == 0) {
      // Trades with id 0 are not merged with each other; each is an arming of its own.
      ordem.push_back({i});
      continue;
    }
    // The map keeps an index into ordem, which stays valid as ordem grows. A basket's trades need
    // not be adjacent: ids 7, 0, 7, 3 give the groups {0, 2}, {1} and {3}.
    auto [it, novo] = por_id.try_emplace(cid, ordem.size());
    if (novo) ordem.emplace_back();
    ordem[it->second].push_back(i);
  }
  return ordem;
}

int64_t n_armacoes(std::span<const Trade> trades) {
  return static_cast<int64_t>(grupos_de_armacao(trades).size());
}

std::vector<double> soma_por_armacao(std::span<const Trade> trades, std::string_view campo) {
  // Resolved once, before grouping, so an unknown field throws KeyError even when there are no
  // trades.
  const Campo ler = campo_numerico(campo);
  std::vector<double> out;
  std::vector<double> vals;
  for (const auto& g : grupos_de_armacao(trades)) {
    vals.clear();
    for (std::size_t p : g) vals.push_back(ler(trades[p]));
    out.push_back(py::py_sum(vals));
  }
  return out;
}

std::vector<int64_t> lado_por_armacao(std::span<const Trade> trades) {
  std::vector<int64_t> out;
  // Each group holds at least one position, so front() is valid; the first trade's side stands for
  // the whole group.
  for (const auto& g : grupos_de_armacao(trades)) out.push_back(trades[g.front()].side);
  return out;
}

bool lados_desbalanceados(std::span<const Trade> trades, double fracao_minima) {
  int64_t n_l = 0, n_s = 0;
  for (int64_t lado : lado_por_armacao(trades)) {
    if (lado == 1) ++n_l;
    if (lado == -1) ++n_s;
  }
  const int64_t total = n_l + n_s;
  if (total == 0) return false;
  // The comparison is strict: 3 longs and 1 short with a fraction of 0.25 test 1 < 1 and return
  // false, while 0.3 tests 1 < 1.2 and returns true.
  return static_cast<double>(std::min(n_l, n_s)) < fracao_minima * static_cast<double>(total);
}

}  // namespace quarnet::factory::backtest
