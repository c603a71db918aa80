#pragma once
// The portfolio's trades replayed on an account that caps how many may be open at once.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::portfolio {

// Open trades allowed when no cap is given.
inline constexpr int64_t SEM_TETO = 1000000;

// Replays `trades` (mappings with entry_time, exit_time, pnl, mae and the asset under "ativo", else
// "symbol", else "?") refusing an entry that would open more than `teto` trades in total or
// `teto_ativo` on its asset (0: no cap). Returns {teto, teto_ativo, saldo_final, liquido, dd_money,
// dd_pct, max_consec_losses, max_simultaneas, vezes_no_teto, n_trades, recusados}; drawdowns are the
// floating ones of the accepted trades' shared account. A null entry raises py::TypeError.
py::Json simular_gestao(const py::Json& trades, double capital, int64_t teto = 0, int64_t teto_ativo = 0);

// A trade row read once for several replays: its times and money, and its asset.
struct LinhaGestao {
  backtest::TradeRow row;
  std::string ativo;
};
// The rows of `trades` (py::TypeError for an entry that is not a mapping).
std::vector<LinhaGestao> linhas_de_gestao(const py::Json& trades);
py::Json simular_gestao(std::span<const LinhaGestao> linhas, double capital, int64_t teto = 0, int64_t teto_ativo = 0);

}  // namespace quarnet::factory::portfolio
