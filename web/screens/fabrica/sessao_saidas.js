// The session hours and the exits' rules over a configuration: the hours a session leaves on, as
// a set, a mask and runs of hours; a typed exit value kept in its range; a dynamic exit switched
// on and off; the break-even's trigger. The wizard's model (configuracao.js) passes them on.
import { cfgAtual } from '/web/screens/fabrica/modelo.js';

export function limitarSaida(tipo, v) {
  if (tipo === 'be_ativ') return Math.max(0.1, v);
  if (tipo === 'friday_hour') return Math.min(23, Math.max(0, Math.round(v)));
  if (tipo === 'max_hold_days') return Math.max(0, Math.round(v));
  return v;
}

export function horasLigadas() {
  const cfg = cfgAtual();
  const h = new Set();
  if (typeof cfg.session_hours === 'string' && cfg.session_hours.length === 24) {
    for (let i = 0; i < 24; i++) if (cfg.session_hours[i] === '1') h.add(i);
    return h;
  }
  const s = cfg.session_start, e = cfg.session_end;
  for (let i = 0; i < 24; i++) if (e > s ? i >= s && i < e : i >= s || i < e) h.add(i);
  return h;
}
export function mascaraDe(horas) { let m = ''; for (let i = 0; i < 24; i++) m += horas.has(i) ? '1' : '0'; return m; }
export function blocosDe(horas) {
  const l = [...horas].sort((a, b) => a - b);
  const out = [];
  for (const h of l) { const u = out[out.length - 1]; if (u && u[1] === h - 1) u[1] = h; else out.push([h, h]); }
  return out;
}

// Exits: a dynamic exit switched off remembers its mode; switched on it takes the remembered one
// (when asked to) or "maybe".
export function alternarSaidaDinamica(obj, membro, memoria, restaurar = true) {
  if (obj[membro] === 'off' || !obj[membro]) obj[membro] = (restaurar && memoria && memoria[membro]) || 'maybe';
  else { if (memoria) memoria[membro] = obj[membro]; obj[membro] = 'off'; }
  return obj[membro];
}

export function trocarGatilhoDoBreakEven(obj, gatilho) {
  if (obj.be_gatilho !== gatilho) obj.be_buf_range = gatilho === 'r' ? [0, 0.3] : [0, 1];
  obj.be_gatilho = gatilho;
  return obj.be_buf_range;
}
