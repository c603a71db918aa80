#pragma once
// The period measure of a price-series file (bars per day, daily-only months, start of intraday
// data, ATR(14) of a date window), memoised per file version. The ATR is taken through an
// IndicatorCache, which is why this part of the data measures sits beside the cache.
//
// medir_periodo reads a file the data folder or the asset store has resolved; it never takes a
// path from a client. A series already in memory is measured with medir_serie.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/data/measures.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::indicators {

// ATR(14) summary of the window recortar_janela cuts; nullopt when there is no window or no finite
// ATR value.
std::optional<data::AtrResumo> atr_da_janela(const data::OhlcvView& oh, std::string_view date_from,
                                             std::string_view date_to);

struct PeriodMeasure {
  bool ok = false;  // false: the series has no usable time (every other member empty)
  std::string timeframe;
  std::string arquivo_de, arquivo_ate, d0;
  std::vector<int64_t> barras_dia;
  std::vector<std::string> meses_so_diario;
  std::optional<std::string> inicio_intradiario;
  std::optional<data::AtrResumo> atr;

  // {"ok": false} or the full measure with "atr" as {mediana, p90, barras, price} or null.
  py::Json to_json() const;
};

// The measure of a series in memory.
PeriodMeasure medir_serie(const data::OhlcvView& oh, std::string_view timeframe, std::string_view date_from,
                          std::string_view date_to);

// The measure of a resolved price file, memoised (8 entries, least recently used) by path,
// modification time, timeframe and dates. The file's errors pass through; a failed call stores
// nothing. Safe to call from several threads.
std::shared_ptr<const PeriodMeasure> medir_periodo(const std::filesystem::path& resolved_path,
                                                   std::string_view timeframe, std::string_view date_from,
                                                   std::string_view date_to);
std::shared_ptr<const PeriodMeasure> _medir(const std::filesystem::path& path,
                                            std::filesystem::file_time_type mtime, std::string_view timeframe,
                                            std::string_view date_from, std::string_view date_to);
inline constexpr std::size_t MEDIDAS_MEMO_ENTRADAS = 8;

}  // namespace quarnet::factory::indicators
