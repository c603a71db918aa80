// Work the shell runs once at start-up with the settings, after the factories are listed and before
// the first screen opens. The modules the shell loads at start-up register theirs here; they run
// in the order they were registered. A leaf: it imports nothing.
const comAjustes = [];

export function antesDaPrimeiraTela(fn) { comAjustes.push(fn); }

export async function rodarAntesDaPrimeiraTela(ajustes) {
  for (const fn of comAjustes) await fn(ajustes);
}
