#include "quarnet/factory/indicators/kernels/structure.hpp"

#include <cmath>
#include <stdexcept>

#include "quarnet/factory/indicators/kernels/levels.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::indicators::kernels {

Series estado_de(const SwingLevels& piv, std::size_t n) {
  Series st(n);
  const double* H = piv.high.data();
  const double* Lw = piv.low.data();
  const double* PH = piv.prev_high.data();
  const double* PL = piv.prev_low.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double ph = PH[i], pl = PL[i], h = H[i], l = Lw[i];
    const bool ok = std::isfinite(ph) & std::isfinite(pl);
    const double up = ((h > ph) & (l > pl)) ? 1.0 : 0.0;
    const double down = ((h < ph) & (l < pl)) ? 1.0 : 0.0;
    st[i] = ok ? up - down : kNaN;
  }
  return st;
}

Series estado(std::span<const double> high, std::span<const double> low, double k) {
  return estado_de(swings(high, low, k), high.size());
}

Mask bos(std::span<const double> close, std::span<const double> high, std::span<const double> low, double k,
         bool cima) {
  const SwingLevels piv = swings(high, low, k);
  const Series& anc = cima ? piv.high : piv.low;
  const std::size_t n = close.size();
  if (n == 0) throw std::out_of_range("index 0 is out of bounds for axis 0 with size 0");
  require_length(n, {high.size()});
  const Series st = estado_de(piv, n);
  const double favor = cima ? 1.0 : -1.0;
  Mask out = break_close(close, anc, cima);
  for (std::size_t i = 0; i < n; ++i) out[i] = out[i] && st[i] == favor ? 1 : 0;
  return out;
}

Mask choch(std::span<const double> close, std::span<const double> high, std::span<const double> low, double k,
           double mem, bool cima) {
  const double M = static_cast<double>(std::max<Period>(1, to_int(mem)));
  const SwingLevels piv = swings(high, low, k);
  const Series& anc = cima ? piv.high : piv.low;
  const std::size_t n = close.size();
  if (n == 0) throw std::out_of_range("index 0 is out of bounds for axis 0 with size 0");
  require_length(n, {high.size()});
  const Mask rompeu = break_close(close, anc, cima);
  const Series st = estado_de(piv, n);
  const double contra = cima ? -1.0 : 1.0;
  Mask out(n, 0);
  double last_break = -1e300;  // bar of the latest break before i
  for (std::size_t i = 0; i < n; ++i) {
    const double di = static_cast<double>(i);
    const bool antes = di - last_break <= M;
    if (rompeu[i] && st[i] == contra && !antes) out[i] = 1;
    if (rompeu[i]) last_break = di;
  }
  return out;
}

}  // namespace quarnet::factory::indicators::kernels
