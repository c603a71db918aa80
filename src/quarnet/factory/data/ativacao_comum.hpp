#pragma once
// What the files of terminal-fed assets (activation, the account session, the backfill) share: the
// reading of a manifest's members and the cutting of a stored series.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data::ativacao_comum {
namespace fs = std::filesystem;
using py::Json;

inline constexpr int64_t kDiaS = 86400;
inline constexpr TimeNs kNsPorS = py::kNsPerSecond;
inline constexpr TimeNs kDiaNs = kDiaS * kNsPorS;

// The text of a value, "" when it is missing or empty.
inline std::string texto(const Json& o, std::string_view k) { return py::str_or_empty(py::member(o, k)); }

inline bool de_terminal(const Json& man) { return man.is_object() && py::member(man, "source") == "mt5"; }

// "<symbol> · <broker>" of a manifest.
inline std::string rotulo_do_ativo(const Json& man) {
  return texto(man, "symbol") + " \u00b7 " + texto(man, "broker");
}

inline double como_float(const Json& v) {
  if (const auto f = py::float_of_value(v)) return *f;
  throw py::ValueError("could not convert to float: " + py::repr_of_value(v));
}
inline double float_ou(const Json& v, double padrao) { return py::truthy(v) ? como_float(v) : padrao; }

// The reference tick of a manifest: its spec's tick_size, 0.01 when missing or zero.
inline double tick_do(const Json& man) {
  return float_ou(py::member(py::member(man, "spec"), "tick_size"), 0.01);
}

inline int64_t digitos_do(const Json& man) {
  const Json& d = py::member(py::member(man, "spec"), "digits");
  if (d.is_null()) return 5;
  const auto v = py::int_of_value(d);
  if (!v) throw py::ValueError("invalid literal for int() with base 10: " + py::repr_of_value(d));
  return *v;
}

inline std::optional<double> opcional(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return como_float(v);
}

inline Json valor_inteiro(double x) { return py::round0(x); }

// The stored minute series of an asset folder, or none without M1.csv.
inline std::optional<Ohlcv> serie_guardada(const fs::path& d) {
  const fs::path p = m1_path(d);
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  return read_ohlcv(p);
}

// The bars of `s` whose time satisfies `manter`, every column.
template <class F>
Ohlcv filtrar(const OhlcvView& s, F manter) {
  Ohlcv out;
  if (s.spread) out.spread.emplace();
  out.time.emplace();
  if (!s.time) return out;
  const auto& t = *s.time;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!manter(t[i])) continue;
    out.open.push_back(s.open[i]);
    out.high.push_back(s.high[i]);
    out.low.push_back(s.low[i]);
    out.close.push_back(s.close[i]);
    out.volume.push_back(s.volume[i]);
    if (s.spread) out.spread->push_back((*s.spread)[i]);
    out.time->push_back(t[i]);
  }
  return out;
}

inline int64_t segundos(TimeNs t) { return py::floordiv(t, kNsPorS); }

inline Json largura_de(const Json& e) {
  const Json& disp = py::member(e, "dispersao");
  if (!py::truthy(disp)) return nullptr;
  return py::member(disp, "largura_pts");
}

}  // namespace quarnet::factory::data::ativacao_comum
