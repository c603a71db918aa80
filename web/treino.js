// How mining counts a window's bars: it mines on the window's training part, the first share of its
// bars cut as the engine cuts it (at least one bar, and two left after it), and refuses a training
// part of fewer bars than its minimum. The wizard and the data screen judge a window by this count.

// The training share a new factory starts with, as a fraction of the window's bars.
export const FRACAO_DE_TREINO_PADRAO = 0.6;

// The bars of the training part of a window of `n` bars at the fraction `fracao` (0.6 for 60 %).
export function barrasDeTreino(n, fracao) {
  if (!(n > 0)) return 0;
  return Math.max(1, Math.min(n - 2, Math.trunc(n * fracao)));
}

// The fewest bars a window needs for its training part at `fracao` to hold `minimo` bars.
export function janelaParaTreino(minimo, fracao) {
  if (!(minimo > 0) || !(fracao > 0)) return minimo;
  let n = Math.max(minimo, Math.floor(minimo / fracao));
  while (barrasDeTreino(n, fracao) < minimo) n++;
  return n;
}
