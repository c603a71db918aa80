// How long a number of bars lasts on a timeframe, as a short ("20h") or long ("20 horas") text.
import { t, tn, n } from '/web/i18n.js';

export const TF_MIN = {
  M1: 1, M2: 2, M3: 3, M4: 4, M5: 5, M6: 6, M10: 10, M12: 12, M15: 15, M20: 20, M30: 30,
  H1: 60, H2: 120, H3: 180, H4: 240, H6: 360, H8: 480, H12: 720, D1: 1440, W1: 10080, MN1: 43200,
};

export function minutosPorBarra(tf) {
  return TF_MIN[String(tf ?? '').trim().toUpperCase()] || 0;
}

// One decimal, shown without it when whole.
const umaCasa = (x) => { const r = Math.round(x * 10) / 10; return n(r, Number.isInteger(r) ? 0 : 1); };

export function tempoDeBarras(barras, tf, { longo = false } = {}) {
  const min = minutosPorBarra(tf);
  const b = Number(barras);
  if (!min || !(b > 0)) return '';
  const m = b * min;
  if (m < 60) return n(Math.round(m)) + (longo ? ' min' : 'min');
  if (m < 1440) {
    const h = Math.floor(m / 60), r = Math.round(m - h * 60);
    if (r !== 0 && h < 6) return `${n(h)}h ${n(r)}min`;
    const horas = Math.round((m / 60) * 10) / 10;
    return longo ? tn('tempo.horas', horas, { n: umaCasa(horas) }) : umaCasa(horas) + 'h';
  }
  const dias = Math.round((m / 1440) * 10) / 10;
  return longo ? tn('tempo.dias', dias, { n: umaCasa(dias) }) : umaCasa(dias) + 'd';
}

export function tempoTitulo(barras, tf) {
  const dur = tempoDeBarras(barras, tf, { longo: true });
  if (!dur) return '';
  return t('tempo.titulo', { n: n(barras, 0), tf: String(tf).trim().toUpperCase(), tempo: dur });
}

export function barrasComTempo(barras, tf, { longo = false, unidade } = {}) {
  const dur = tempoDeBarras(barras, tf, { longo });
  return `${n(barras, 0)} ${unidade || t('tempo.barras')}` + (dur ? ' · ' + dur : '');
}
