#pragma once
// The market facts the pre-flight rules weigh: per timeframe the bars of the window, bars a month,
// the typical ATR and spread in points; per hour of the server clock the typical 15-minute range;
// the instrument's contract. Measured from the asset's minute file.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/medico/prevoo.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::medico {

// The measured timeframes, shortest first, and their minutes.
inline constexpr std::array<std::pair<std::string_view, int>, 4> MIN_POR_TF{
    {{"M5", 5}, {"M15", 15}, {"M30", 30}, {"H1", 60}}};
inline constexpr std::array<std::string_view, 4> TFS_MEDIDOS{"M5", "M15", "M30", "H1"};
// Parsed minute files kept in memory (at most one per asset).
inline constexpr std::size_t M1_CACHE_MAX = 2;

// The measures of the asset's minute file (an imported file of longer bars: those bars, on the measured
// timeframes no shorter than them) over [date_from, date_to] (an empty text leaves its side
// open); `tf` is only recorded. Measurements run one at a time under one process-wide lock; a
// repeated asset, window and file version is answered from memory. Throws ErroDeTela
// "erro.ativo_sem_dados" (no minute file) or "erro.sem_spec" {ativo} (no contract with a tick size,
// before the file is read), and what reading the file throws.
Medidas medir(std::string_view symbol, std::string_view broker, std::string_view tf = "M15",
              std::string_view date_from = {}, std::string_view date_to = {});

// Per timeframe label (each one of MIN_POR_TF) with at least 20 bins holding a close: N-minute bins
// from midnight (highest high, lowest low, last close, median spread), the first true range
// missing, the median of the 14-bin mean true range over `tick_size`, the median spread (0 without
// spreads). Days are the whole days between the first and the last bar, at least 1.
std::vector<MedidasTF> medir_do_ohlcv(const data::OhlcvView& s, double tick_size,
                                      std::span<const std::string_view> tfs = TFS_MEDIDOS);
// Hour of the bar clock -> median of (high - low) / close * 100 over its 15-minute bins.
std::map<int, double> amplitude_por_hora(const data::OhlcvView& s);

// (tick size, contract fields): the installed contract (else the symbol's detected one) merged over
// the manifest's `spec` when its tick size is not zero; else the manifest's own `spec` when it holds
// a tick size; else ErroDeTela "erro.sem_spec" {ativo}.
std::pair<double, py::Json> _resolver_spec(std::string_view symbol, std::string_view broker, const py::Json& man_spec);

}  // namespace quarnet::factory::medico

namespace quarnet::factory::medico {
// The (symbol, broker) of the parsed minute files held, least recently used first. Tests only.
std::vector<std::pair<std::string, std::string>> _m1_em_memoria();
}  // namespace quarnet::factory::medico
