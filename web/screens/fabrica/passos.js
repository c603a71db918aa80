// The wizard's station registry: each station module registers itself here on import, and the
// wizard reads the stations from here. A leaf, so stations never import the wizard back.
export const PASSOS = {};

export function registrarPasso(m) { PASSOS[m.estacao] = m; }
