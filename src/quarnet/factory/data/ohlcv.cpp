/*
 * Moves bar columns between the owning and the viewing form, finds a timeframe's length by name
 * and compares two series entry by entry. A view from view() or slice() borrows the storage of the
 * Ohlcv, so it must not outlive that object or a change that reallocates its columns; to_owned()
 * ends that dependence by copying. The optional spread and time columns stay absent through every
 * conversion.
 */
#include "quarnet/factory/data/ohlcv.hpp"

#include <algorithm>
#include <cmath>

namespace quarnet::factory::data {

OhlcvView OhlcvView::slice(std::size_t a, std::size_t b) const {
  const std::size_t n = size();
  // b is clamped before a, so b - a cannot wrap below zero: with 10 bars, slice(8, 15) gives 2
  // bars and slice(12, 15) gives none.
  b = std::min(b, n);
  a = std::min(a, b);
  const std::size_t len = b - a;
  OhlcvView out;
  out.open = open.subspan(a, len);
  out.high = high.subspan(a, len);
  out.low = low.subspan(a, len);
  out.close = close.subspan(a, len);
  out.volume = volume.subspan(a, len);
  if (spread) out.spread = spread->subspan(a, len);
  if (time) out.time = time->subspan(a, len);
  return out;
}

Ohlcv OhlcvView::to_owned() const {
  Ohlcv o;
  o.open.assign(open.begin(), open.end());
  o.high.assign(high.begin(), high.end());
  o.low.assign(low.begin(), low.end());
  o.close.assign(close.begin(), close.end());
  o.volume.assign(volume.begin(), volume.end());
  if (spread) o.spread.emplace(spread->begin(), spread->end());
  if (time) o.time.emplace(time->begin(), time->end());
  return o;
}

OhlcvView Ohlcv::view() const {
  OhlcvView v;
  v.open = open;
  v.high = high;
  v.low = low;
  v.close = close;
  v.volume = volume;
  if (spread) v.spread = std::span<const double>(*spread);
  if (time) v.time = std::span<const TimeNs>(*time);
  return v;
}

void Ohlcv::reserve(std::size_t n) {
  open.reserve(n);
  high.reserve(n);
  low.reserve(n);
  close.reserve(n);
  volume.reserve(n);
  // An absent column gets no room, so a caller that wants spread or time must create it before
  // calling this.
  if (spread) spread->reserve(n);
  if (time) time->reserve(n);
}

std::optional<int64_t> timeframe_seconds(std::string_view name) {
  for (const auto& tf : kTimeframes)
    if (tf.name == name) return tf.seconds;
  return std::nullopt;
}

namespace {
bool iguais(std::span<const double> a, std::span<const double> b) {
  // The four-iterator form also compares lengths, so columns of different size are unequal rather
  // than read past their end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}
}  // namespace

bool same_bars(const OhlcvView& a, const OhlcvView& b) {
  if (a.has_spread() != b.has_spread() || a.has_time() != b.has_time()) return false;
  if (!iguais(a.open, b.open) || !iguais(a.high, b.high) || !iguais(a.low, b.low) ||
      !iguais(a.close, b.close) || !iguais(a.volume, b.volume))
    return false;
  // The presence check above makes it enough to test a's side before dereferencing both.
  if (a.spread && !iguais(*a.spread, *b.spread)) return false;
  return !a.time || std::equal(a.time->begin(), a.time->end(), b.time->begin(), b.time->end());
}

}  // namespace quarnet::factory::data
