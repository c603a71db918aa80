#pragma once
// In-sample / out-of-sample division of a price series. Every piece is a view on the series it was
// cut from: cutting copies no bar data.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

// Shares in per cent.
inline constexpr int IS_PCT_PADRAO = 60;
inline constexpr int OOS2_PCT_PADRAO = 20;
inline constexpr int OOS_PCT_PADRAO = 100 - IS_PCT_PADRAO - OOS2_PCT_PADRAO;
inline constexpr std::pair<int, int> IS_PCT_FAIXA{10, 90};
inline constexpr std::pair<int, int> OOS2_PCT_FAIXA{0, 40};
inline constexpr int OOS_PCT_MINIMO = 10;

// Relative weights of the three pieces and an optional date window (inclusive instants on the
// series' own clock; empty text = no bound).
struct WindowSpec {
  double is_pct = IS_PCT_PADRAO;
  double oos_pct = OOS_PCT_PADRAO;
  double oos2_pct = OOS2_PCT_PADRAO;
  std::string date_from;
  std::string date_to;

  // (IS, OOS, OOS2) = each weight over their sum; (1, 0, 0) when the sum is 0 or less.
  std::tuple<double, double, double> fractions() const;
  bool operator==(const WindowSpec&) const = default;
};

struct Slices {
  OhlcvView full;                 // the series after the date clip
  OhlcvView is_;                  // [0, cut1)
  OhlcvView oos;                  // [cut1, cut2)
  std::optional<OhlcvView> oos2;  // [cut2, n) when present
  // "is", "oos" and (when present) "oos2", in that order, each with its piece's label.
  std::vector<std::pair<std::string, std::string>> bounds;
};

// A per-cent setting as sent or stored: numbers and numeric texts are read; null, booleans, other
// kinds and unreadable texts give nullopt.
std::optional<double> pct_value(const py::Json& v);

// The factory's IS and OOS2 per-cent settings as the two cut fractions: IS in [0.1, 0.9], OOS2 in
// [0.0, 0.4], OOS2 shrunk so that OOS keeps at least 10 %. Never fails.
std::pair<double, double> fracoes_da_divisao(const py::Json& is_pct, const py::Json& oos2_pct);

// The bars from the first to the last one inside [date_from, date_to] (either bound may be empty).
// Returns `s` unchanged when no bound is given or the series has no time.
// ErroDeTela "erro.janela_sem_barra" when no bar lies inside; py::ValueError for an unreadable bound.
OhlcvView clip_dates(const OhlcvView& s, std::string_view date_from, std::string_view date_to);
OhlcvView clip_dates(Ohlcv&& s, std::string_view date_from, std::string_view date_to) = delete;

// "2021-01-04 → 2023-06-30 (600 barras)", or "barras 0–600 (600)" for a series without time.
std::string window_label(const OhlcvView& s, std::size_t a, std::size_t b);

// Clip to the window's dates, then cut by its weights. py::ValueError "dataset curto demais: N barras"
// when fewer than 10 bars remain.
Slices split(const OhlcvView& s, const WindowSpec& spec = {});
// The pieces are views: cutting a temporary series would leave them dangling.
Slices split(Ohlcv&& s, const WindowSpec& spec = {}) = delete;

using Serie = std::shared_ptr<const Ohlcv>;

// The bars from 00:00 of `dfrom` to 00:00 of the day after `dto` (both ends kept; an empty text
// leaves its side open). Returns `ohlcv` itself when the series has no times or the window is open.
// A date that cannot be read throws py::ValueError.
Serie slice_ohlcv(const Serie& ohlcv, std::string_view dfrom, std::string_view dto);

// Whole days between the first and the last bar over 365.25, two decimals; 0.0 without times.
double approx_years(const OhlcvView& s);

}  // namespace quarnet::factory::data
