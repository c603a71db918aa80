/*
 * Measures a price series and keeps recent results in one shared list guarded by a mutex.
 * medir_periodo takes the file's modification time and hands it to _medir, which searches the list
 * and, on a miss, reads the file and runs medir_serie. That counts bars by day, derives the
 * daily-only months and intraday start from the counts, and adds the ATR from atr_da_janela.
 */
#include "quarnet/factory/indicators/cache_measures.hpp"

#include <list>
#include <mutex>
#include <tuple>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::indicators {

std::optional<data::AtrResumo> atr_da_janela(const data::OhlcvView& oh, std::string_view date_from,
                                             std::string_view date_to) {
  auto sl = data::recortar_janela(oh, date_from, date_to);
  if (!sl) return std::nullopt;
  IndicatorCache cache(sl->view);
  Series atr = cache.get("ATR", {14.0}, "close", "value");
  // back() on an empty column is undefined, so a window with no bars gives 0.0 as its last price.
  const double last = sl->view.close.empty() ? 0.0 : sl->view.close.back();
  return data::resumo_atr(*atr, last);
}

py::Json PeriodMeasure::to_json() const { return py::record_json(*this); }

PeriodMeasure medir_serie(const data::OhlcvView& oh, std::string_view timeframe, std::string_view date_from,
                          std::string_view date_to) {
  PeriodMeasure m;
  if (!oh.time || oh.time->empty()) return m;
  bool any = false;
  // One valid time is enough. A column of nothing but NaT has no first day to count from, so the
  // measure goes back with ok still false.
  for (auto t : *oh.time)
    if (t != py::NaT) {
      any = true;
      break;
    }
  if (!any) return m;
  auto [d0, barras] = data::barras_por_dia(*oh.time);
  auto so = data::meses_so_diario(d0, barras, timeframe);
  auto a = atr_da_janela(oh, date_from, date_to);
  const py::TimeNs first = data::_data_do_texto(d0);
  m.ok = true;
  m.timeframe = std::string(timeframe);
  m.arquivo_de = d0;
  // barras holds one count per calendar day starting at d0, so the last day lies size - 1 days on:
  // 3 entries end two days after d0.
  m.arquivo_ate = py::format_iso_date(first + (static_cast<int64_t>(barras.size()) - 1) * py::kNsPerDay);
  m.d0 = d0;
  m.inicio_intradiario = data::inicio_intradiario(d0, barras, so);
  m.barras_dia = std::move(barras);
  m.meses_so_diario = std::move(so);
  if (a) m.atr = AtrDoPeriodo{.mediana = a->atr, .p90 = a->atr_p90, .barras = a->bars, .price = a->price};
  return m;
}

namespace {

using MemoKey = std::tuple<std::string, std::filesystem::file_time_type, std::string, std::string, std::string>;
struct Memo {
  std::mutex mu;
  std::list<std::pair<MemoKey, std::shared_ptr<const PeriodMeasure>>> lru;  // least recent first
};
Memo& memo() {
  static Memo m;
  return m;
}

}  // namespace

std::shared_ptr<const PeriodMeasure> _medir(const std::filesystem::path& path,
                                            std::filesystem::file_time_type mtime, std::string_view timeframe,
                                            std::string_view date_from, std::string_view date_to) {
  MemoKey key{path.string(), mtime, std::string(timeframe), std::string(date_from), std::string(date_to)};
  Memo& mm = memo();
  {
    std::lock_guard lock(mm.mu);
    for (auto it = mm.lru.begin(); it != mm.lru.end(); ++it)
      if (it->first == key) {
        // Relinks the node without copying it, which makes the hit the newest entry and back() the
        // one to return.
        mm.lru.splice(mm.lru.end(), mm.lru, it);
        return mm.lru.back().second;
      }
  }
  // Measured without the lock: two threads missing on one key may both measure it.
  data::Ohlcv series = data::read_ohlcv(path);
  auto measure = std::make_shared<const PeriodMeasure>(medir_serie(series, timeframe, date_from, date_to));
  std::lock_guard lock(mm.mu);
  // Another thread may have stored this key meanwhile. Its entry is dropped so the key appears
  // once; callers already holding that measure keep it alive.
  for (auto it = mm.lru.begin(); it != mm.lru.end(); ++it)
    if (it->first == key) {
      mm.lru.erase(it);
      break;
    }
  mm.lru.emplace_back(std::move(key), measure);
  while (mm.lru.size() > MEDIDAS_MEMO_ENTRADAS) mm.lru.pop_front();
  return measure;
}

std::shared_ptr<const PeriodMeasure> medir_periodo(const std::filesystem::path& resolved_path,
                                                   std::string_view timeframe, std::string_view date_from,
                                                   std::string_view date_to) {
  // Taken before the contents are read: if the file changes in between, the next call sees a newer
  // time and misses.
  const auto mtime = std::filesystem::last_write_time(resolved_path);  // not found: filesystem_error
  return _medir(resolved_path, mtime, timeframe, date_from, date_to);
}

}  // namespace quarnet::factory::indicators
