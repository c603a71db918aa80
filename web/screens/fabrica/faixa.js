// The two-handle range control of stops and targets: its stepping rule.

// One keyboard step: in money, whole numbers below 50 and multiples of 5 from there; in other
// units, tenths.
export function faixaPasso(v, unidade, direcao) {
  if (unidade === 'money') {
    if (direcao > 0) return v < 50 ? Math.floor(v) + 1 : Math.floor(v / 5) * 5 + 5;
    return v > 50 ? Math.ceil(v / 5) * 5 - 5 : Math.ceil(v) - 1;
  }
  const decimos = direcao > 0 ? Math.floor(v * 10 + 1e-9) + 1 : Math.ceil(v * 10 - 1e-9) - 1;
  return Math.round(decimos) / 10;
}
