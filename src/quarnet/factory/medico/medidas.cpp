/*
 * Measures an asset's bars for the pre-flight rules and keeps the results in memory. medir finds
 * the file, settles the contract through _resolver_spec, cuts the requested window out of the
 * parsed series, and hands it to medir_do_ohlcv and amplitude_por_hora. Two caches sit behind one
 * mutex: finished measures by asset, window and file time, and a short list of parsed files, so a
 * new window on a known file skips the parsing. The helpers that touch these caches expect the
 * caller to hold the lock.
 */
#include "quarnet/factory/medico/medidas.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <list>
#include <mutex>
#include <tuple>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/indicators/kernels/primitives.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::medico {

namespace {

constexpr int64_t NS_POR_DIA = 86'400 * py::kNsPerSecond;
constexpr int64_t NS_POR_HORA = 3'600 * py::kNsPerSecond;
constexpr int BINS_MINIMOS = 20;
constexpr int JANELA_ATR = 14;

double mediana(std::vector<double> v) { return py::np_median(v); }

// The label of a timeframe of N minutes in the data layer's names.
int minutos_de(std::string_view label) {
  for (const auto& [tf, min] : MIN_POR_TF) {
    if (tf == label) return min;
  }
  throw py::KeyError("'" + std::string(label) + "'");
}

// Bins of the minute bars holding a close, with a missing spread as 0.
data::Ohlcv bins_com_fecho(const data::OhlcvView& s, std::string_view label) {
  data::Ohlcv r = data::resample_ohlcv(s, label, data::SpreadDoBin::mediana);
  data::Ohlcv out;
  out.spread.emplace();
  out.time.emplace();
  for (std::size_t i = 0; i < r.size(); ++i) {
    // Empty bins are dropped rather than kept as gaps, so the previous bin in `out` has a real
    // close and the true range across a pause in trading can be computed.
    if (std::isnan(r.close[i])) continue;
    out.high.push_back(r.high[i]);
    out.low.push_back(r.low[i]);
    out.close.push_back(r.close[i]);
    const double sp = r.spread ? (*r.spread)[i] : 0.0;
    out.spread->push_back(std::isnan(sp) ? 0.0 : sp);
    out.time->push_back((*r.time)[i]);
  }
  return out;
}

py::Json campos_do_contrato(const data::InstrumentSpec& sp) {
  const auto& f = sp.fields();
  return py::Json{{"symbol", f.symbol},
                  {"name", f.name},
                  {"category", f.category},
                  {"digits", f.digits},
                  {"tick_size", f.tick_size},
                  {"point_value", f.point_value},
                  {"typical_spread_pts", f.typical_spread_pts},
                  {"min_lot", f.min_lot},
                  {"lot_step", f.lot_step},
                  {"min_stop_pts", f.min_stop_pts},
                  {"swap_long", f.swap_long},
                  {"swap_short", f.swap_short},
                  {"swap_mode", f.swap_mode},
                  {"swap_3x_day", f.swap_3x_day}};
}

// Everything below is read and written only under `trava`.
std::mutex trava;
using ChaveMedida = std::tuple<std::string, std::string, std::string, std::string, double>;
// The key holds symbol, broker, both dates and the file's modification time, so a rewritten file
// misses the cache. The requested timeframe is left out because it does not affect the measures.
std::map<ChaveMedida, Medidas> cache_medidas;
struct Parseado {
  std::string symbol, broker;
  double mtime;
  data::Serie serie;
};
std::list<Parseado> cache_m1;  // least recently used first

data::Serie m1_parseado(std::string_view symbol, std::string_view broker, const std::filesystem::path& path,
                        double mtime) {
  for (auto it = cache_m1.begin(); it != cache_m1.end(); ++it) {
    if (it->symbol == symbol && it->broker == broker && it->mtime == mtime) {
      // Moving the node to the end marks it as most recently used without copying the series;
      // back() is then the entry just found.
      cache_m1.splice(cache_m1.end(), cache_m1, it);
      return cache_m1.back().serie;
    }
  }
  // On a miss, an entry for the same asset can only be another version of its file. Dropping it
  // first keeps one entry per asset, and if loading throws, the list is still consistent.
  cache_m1.remove_if([&](const Parseado& p) { return p.symbol == symbol && p.broker == broker; });
  data::Serie serie = data::load_series(path);
  cache_m1.push_back({std::string(symbol), std::string(broker), mtime, serie});
  while (cache_m1.size() > M1_CACHE_MAX) cache_m1.pop_front();
  return serie;
}

double segundos_da_modificacao(const std::filesystem::path& p) {
  const auto t = std::filesystem::last_write_time(p);
  const auto d = std::chrono::duration_cast<std::chrono::duration<double>>(
      std::chrono::file_clock::to_sys(t).time_since_epoch());
  return d.count();
}

// The timeframe of the asset's bars: "M1", or the longer one its manifest names for an imported file.
std::string timeframe_dos_dados(std::string_view symbol, std::string_view broker) {
  const py::Json man = data::read_manifest(data::asset_dir(symbol, broker));
  const py::Json& base = py::member(man, "base_tf");
  if (!base.is_string()) return "M1";
  const auto s = data::timeframe_seconds(base.get<std::string>());
  // A base of one minute or less, or a label the data layer does not know, falls back to "M1".
  return s && *s > 60 ? base.get<std::string>() : "M1";
}

// The measured timeframes that bars of `base` can make (none shorter than the bars themselves).
std::vector<std::string_view> medidos_a_partir_de(std::string_view base) {
  const int64_t minimo = data::timeframe_seconds(base).value_or(60);
  std::vector<std::string_view> out;
  for (const auto& [label, minutos] : MIN_POR_TF) {
    // With 30-minute bars the minimum is 1800 seconds, which leaves M30 and H1. Bars longer than
    // an hour leave the list empty, and no timeframe is measured.
    if (int64_t{minutos} * 60 >= minimo) out.push_back(label);
  }
  return out;
}

}  // namespace

std::vector<MedidasTF> medir_do_ohlcv(const data::OhlcvView& s, double tick_size, std::span<const std::string_view> tfs) {
  std::vector<MedidasTF> out;
  // Must come before the first and last times are read, which need at least one bar.
  if (s.empty()) return out;
  // Called just for its exception: an unknown label throws before any timeframe is measured.
  for (auto label : tfs) minutos_de(label);
  const auto& t = *s.time;
  const double dias =
      static_cast<double>(std::max<int64_t>(1, py::floordiv(t.back() - t.front(), NS_POR_DIA)));
  for (auto label : tfs) {
    const data::Ohlcv b = bins_com_fecho(s, label);
    const std::size_t n = b.size();
    // Twenty bins give 19 true ranges, hence six full windows of 14, so the median of the means
    // below has values to work on.
    if (n < static_cast<std::size_t>(BINS_MINIMOS)) continue;
    std::vector<double> tr(n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t i = 1; i < n; ++i) {
      const double pc = b.close[i - 1];
      // The previous close counts so that a gap enters the range: after a close of 100, a bar from
      // 108 to 112 has a true range of 12, not 4.
      tr[i] = std::max({b.high[i] - b.low[i], std::abs(b.high[i] - pc), std::abs(b.low[i] - pc)});
    }
    std::vector<double> medias;
    for (double v : indicators::kernels::roll_mean(tr, JANELA_ATR)) {
      if (!std::isnan(v)) medias.push_back(v);
    }
    MedidasTF m;
    m.tf = std::string(label);
    m.barras = static_cast<int64_t>(n);
    // Scales the count to a month of 30.44 days: 6000 bins over 60 days give about 3044 a month.
    m.barras_mes = static_cast<double>(n) / (dias / 30.44);
    // The ATR is in price units and is divided by the tick size to become points; the spread on
    // the next line is used as it comes, already in points.
    m.atr_pts = mediana(std::move(medias)) / tick_size;
    m.spread_pts = mediana(*b.spread);
    out.push_back(std::move(m));
  }
  return out;
}

std::map<int, double> amplitude_por_hora(const data::OhlcvView& s) {
  std::map<int, std::vector<double>> por_hora;
  if (!s.empty()) {
    data::OhlcvView sem_spread = s;
    // Clears the spread on the local view only; the caller's view keeps its own, and the range
    // needs no spread.
    sem_spread.spread.reset();
    const data::Ohlcv b = data::resample_ohlcv(sem_spread, "M15");
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (std::isnan(b.high[i]) || std::isnan(b.low[i]) || std::isnan(b.close[i])) continue;
      // The remainder within the day divided by an hour gives the hour: 13:45 is 49,500 seconds
      // into the day, hence 13.
      const int hora = static_cast<int>(py::floordiv(py::mod((*b.time)[i], NS_POR_DIA), NS_POR_HORA));
      // Taken as a percentage of the close so that bins at different price levels compare: a range
      // of 1 on a close of 100 gives 1.0.
      por_hora[hora].push_back((b.high[i] - b.low[i]) / b.close[i] * 100);
    }
  }
  std::map<int, double> out;
  for (auto& [h, v] : por_hora) out[h] = mediana(std::move(v));
  return out;
}

std::pair<double, py::Json> _resolver_spec(std::string_view symbol, std::string_view broker, const py::Json& man_spec) {
  std::optional<data::InstrumentSpec> sp = data::installed_spec(symbol, broker);
  if (!sp) {
    try {
      // A symbol that cannot be detected is not an error yet: the manifest may still supply a tick
      // size further down.
      sp = data::auto_detect(symbol);
    } catch (const std::exception&) {
      sp.reset();
    }
  }
  if (sp && sp->tick_size() != 0) {
    py::Json spec = man_spec.is_object() ? man_spec : py::Json::object();
    const py::Json campos = campos_do_contrato(*sp);
    // Contract values overwrite the manifest's fields of the same name, while fields found only in
    // the manifest survive.
    for (const auto& [k, v] : campos.items()) spec[k] = v;
    return {sp->tick_size(), std::move(spec)};
  }
  const py::Json& tick = py::member(man_spec, "tick_size");
  if (py::truthy(tick)) return {py::float_or_raise(tick), man_spec};
  throw i18n::ErroDeTela("erro.sem_spec", {{"ativo", std::string(symbol)}});
}

Medidas medir(std::string_view symbol, std::string_view broker, std::string_view tf, std::string_view date_from,
              std::string_view date_to) {
  // Held until the return, file reading included. The mutex is not recursive, so nothing called
  // from here may lock it again, _m1_em_memoria included.
  std::lock_guard guarda(trava);
  // An imported file keeps its own timeframe: without minute bars, the bars as they came are measured,
  // on the timeframes they can make.
  const std::string base = timeframe_dos_dados(symbol, broker);
  const auto path = data::resolve(symbol, broker, base);
  const double mtime = segundos_da_modificacao(path);
  const ChaveMedida chave{std::string(symbol), std::string(broker), std::string(date_from), std::string(date_to), mtime};
  auto it = cache_medidas.find(chave);
  if (it == cache_medidas.end()) {
    py::Json man = data::read_manifest(data::asset_dir(symbol, broker));
    const py::Json& man_spec = py::member(man, "spec");
    // Resolved before the series is loaded, so an asset without a usable contract fails without
    // the cost of parsing its file.
    auto [tick, spec] = _resolver_spec(symbol, broker, py::truthy(man_spec) ? man_spec : py::Json::object());
    // The parsed cache holds the whole file and the window is cut afterwards, which lets other
    // windows share one parse.
    const data::Serie serie =
        data::slice_ohlcv(m1_parseado(symbol, broker, path, mtime), date_from, date_to);
    Medidas r;
    r.symbol = std::string(symbol);
    r.tfs = medir_do_ohlcv(*serie, tick, medidos_a_partir_de(base));
    r.amp_por_hora = amplitude_por_hora(*serie);
    r.spec = std::move(spec);
    // Reached only when every measure succeeded; after an exception nothing is stored and the next
    // call tries again.
    it = cache_medidas.emplace(chave, std::move(r)).first;
  }
  // A copy, so recording this caller's timeframe does not change the cached entry that other
  // timeframes share.
  Medidas out = it->second;
  out.tf = std::string(tf);
  return out;
}

std::vector<std::pair<std::string, std::string>> _m1_em_memoria() {
  std::lock_guard guarda(trava);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : cache_m1) out.emplace_back(p.symbol, p.broker);
  return out;
}

}  // namespace quarnet::factory::medico
