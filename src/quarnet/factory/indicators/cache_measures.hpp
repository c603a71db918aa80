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
#include <tuple>
#include <vector>

#include "quarnet/factory/data/measures.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::indicators {

// ATR(14) summary of the window recortar_janela cuts; nullopt when there is no window or no finite
// ATR value.
std::optional<data::AtrResumo> atr_da_janela(const data::OhlcvView& oh, std::string_view date_from,
                                             std::string_view date_to);

// The window's ATR under the names the data screen reads.
struct AtrDoPeriodo {
  double mediana = 0.0, p90 = 0.0;
  int64_t barras = 0;
  double price = 0.0;
};
constexpr auto json_members(const AtrDoPeriodo*) {
  return std::tuple{py::member("mediana", &AtrDoPeriodo::mediana), py::member("p90", &AtrDoPeriodo::p90),
                    py::member("barras", &AtrDoPeriodo::barras), py::member("price", &AtrDoPeriodo::price)};
}
struct PeriodMeasure {
  bool ok = false;  // false: the series has no usable time (every other member empty)
  std::string timeframe;
  std::string arquivo_de, arquivo_ate, d0;
  std::vector<int64_t> barras_dia;
  std::vector<std::string> meses_so_diario;
  std::optional<std::string> inicio_intradiario;
  std::optional<AtrDoPeriodo> atr;

  // {"ok": false} or the full measure with "atr" as {mediana, p90, barras, price} or null.
  py::Json to_json() const;
};
// A measured series' members; a measure that is not ok writes "ok" alone.
constexpr auto json_members(const PeriodMeasure*) {
  constexpr auto medida = [](const PeriodMeasure& m) { return m.ok; };
  return std::tuple{
      py::member("ok", &PeriodMeasure::ok),
      py::member_when("timeframe", &PeriodMeasure::timeframe, medida),
      py::member_when("arquivo_de", &PeriodMeasure::arquivo_de, medida),
      py::member_when("arquivo_ate", &PeriodMeasure::arquivo_ate, medida),
      py::member_when("d0", &PeriodMeasure::d0, medida),
      py::member_when("barras_dia", &PeriodMeasure::barras_dia, medida),
      py::member_when("meses_so_diario", &PeriodMeasure::meses_so_diario, medida),
      py::member_when("inicio_intradiario", &PeriodMeasure::inicio_intradiario, medida),
      py::member_when("atr", &PeriodMeasure::atr, medida)};
}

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
