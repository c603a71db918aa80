#pragma once
// The download routes of one banked strategy: the expert-advisor source (GET .../mq5), the strategy
// package (GET .../pacote.json) and the trades of a fresh run on its birth data (GET .../trades.csv).
// Each holds a bank connection only for its short reads, never while a run or the assembly works.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/codegen/especificacao.hpp"
#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::app::server {

// ---- trades CSV ----------------------------------------------------------------------------------

inline constexpr std::string_view CABECALHO_DO_CSV =
    "entry_time,exit_time,side,entry_price,exit_price,sl_price,tp_price,exit_reason,bars,r,pnl_money,lot,cesta_id";

// The time text of bar i ("2024-01-02 10:00:00+00:00"), or i in digits when there are no times or
// none at i. Negative indexes count from the end, as a list's do.
std::string ts(std::optional<std::span<const py::TimeNs>> t, int64_t i);
// The header, then one line per trade in the run's order; every line ends in one line feed.
std::string csv_dos_trades(const std::vector<factory::backtest::Trade>& trades,
                           std::optional<std::span<const py::TimeNs>> t);

// ---- expert advisor ------------------------------------------------------------------------------

// The 47 named arguments of the assembly of strategy number `numero`: its stored execution settings
// `ex` read as the advisor's inputs (absent: the default; present: converted whatever it holds, a
// py::ValueError or py::TypeError when it cannot be), the mined contract and time zone, the origin
// of the data in `rc` and the base idea. `peer_symbol` is the terminal's name of the peer asset. The
// magic number is formed from the bank's identity `banco` and the number (numero_magico); without an
// identity it is 5000000 plus the number.
factory::codegen::mql5::ExportArgs argumentos_do_mq5(int64_t numero, const py::Json& ex, const py::Json& rc,
                                                     const factory::codegen::EspecMinerada& espec,
                                                     const factory::codegen::FusoMinerado& fm,
                                                     const std::string& ideia_base,
                                                     const std::string& banco = "");

// ---- strategy package ----------------------------------------------------------------------------

// The stored metrics measured in R, left out of the package whatever their ending (besides every
// name ending in "_r").
inline constexpr std::string_view R_NAS_METRICAS[] = {
    "avg_loss",    "avg_win",     "dd",          "eq_spark",    "expectancy",
    "expectancy_r", "gross_loss", "gross_win",   "largest_loss", "largest_win",
    "mae_mediana_ganhadores_r", "max_dd_r", "mfe_mediana_perdedores_r", "net", "pf", "retdd"};

// The stored metrics without the figures in R (a nested object stays whole); null or not an object
// gives an empty object.
py::Json so_dinheiro(const py::Json& metricas);
// A copy of each report trade without its "r".
py::Json trades_sem_r(const py::Json& trades);
// The report's Monte Carlo run again keeping one curve per run; an unavailable one with its reason
// as text in the current language.
py::Json mc_completo(const py::Json& relatorio);
// The note comparing the stored trade count with the report's.
py::Json coerencia_do_pacote(const py::Json& metricas, const py::Json& relatorio, const py::Json& s);
// ISO 8601 UTC time with "+00:00", microseconds only when not zero.
std::string gerado_em(py::TimeNs agora);

}  // namespace quarnet::app::server
