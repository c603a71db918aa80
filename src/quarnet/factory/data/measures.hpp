#pragma once
// Period measures of a price series over calendar time: bars per calendar day, the months that hold
// only daily bars and the first intraday month after them, the date window of the ATR summary, and
// the summary statistics of a window's ATR values. The ATR itself and the memoised measure of a
// file live with the indicator cache (indicators/cache_measures.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr double LIMITE_SO_DIARIO = 1.5;
inline constexpr std::size_t MIN_BARRAS_ATR = 50;
inline constexpr std::size_t JANELA_RECENTE_BARRAS = 800;

// (d0 as YYYY-MM-DD, bars of each day from d0 to the last day). Bars without a time are skipped;
// py::ValueError when no time is valid.
std::pair<std::string, std::vector<int64_t>> barras_por_dia(std::span<const TimeNs> tempos);

struct MesesDoArquivo {
  std::vector<std::string> meses;  // YYYY-MM, ascending, every month of the span
  std::vector<double> soma;        // bars of the month
  std::vector<double> com_barra;   // days of the month with at least one bar
};
MesesDoArquivo _meses_do_arquivo(std::string_view d0, std::span<const int64_t> barras_dia);

// Months whose bars are at most 1.5 times their days with bars; none for timeframe "D1" exactly.
std::vector<std::string> meses_so_diario(std::string_view d0, std::span<const int64_t> barras_dia,
                                         std::string_view timeframe);
// YYYY-MM-01 of the first month with bars that is not daily-only and follows the first daily-only
// month; nullopt when there is none.
std::optional<std::string> inicio_intradiario(std::string_view d0, std::span<const int64_t> barras_dia,
                                              std::span<const std::string> so_diario);

// A date window of a series: a view on the series it was cut from (contiguous windows, the whole
// series, the recent bars) or on its own copy of the kept bars.
struct Janela {
  std::shared_ptr<const Ohlcv> owned;  // set when the kept bars were copied
  OhlcvView view;
};
// The bars of [date_from 00:00, date_to + 1 day) when that keeps at least 50; the whole series when
// a date was given but fewer are kept (or the series cannot be cut by time); the last 800 bars when
// no date is given; nullopt for a series of fewer than 50 bars. Dates: YYYY-MM-DD (only the first ten
// characters are read), YYYY-MM or YYYY; py::ValueError for another text.
std::optional<Janela> recortar_janela(const OhlcvView& oh, std::string_view date_from,
                                      std::string_view date_to);

struct AtrResumo {
  double atr = 0.0;       // median, 5 decimals
  double atr_p90 = 0.0;   // 90th percentile (linear), 5 decimals
  double atr_worst = 0.0; // maximum, 5 decimals
  int64_t bars = 0;       // finite values
  double price = 0.0;     // the window's last close, 5 decimals
  py::Json to_json() const;
};
constexpr auto json_members(const AtrResumo*) {
  return std::tuple{py::member("atr", &AtrResumo::atr), py::member("atr_p90", &AtrResumo::atr_p90),
                    py::member("atr_worst", &AtrResumo::atr_worst), py::member("bars", &AtrResumo::bars),
                    py::member("price", &AtrResumo::price)};
}
// The summary of a window's ATR values (non-finite values dropped) and last close; nullopt when no
// value is finite.
std::optional<AtrResumo> resumo_atr(std::span<const double> atr, double last_close);

// Reads a date bound; py::ValueError for a text that is not YYYY-MM-DD, YYYY-MM or YYYY.
TimeNs _data_do_texto(std::string_view text);

}  // namespace quarnet::factory::data
