// Pure arithmetic of the wizard's stations: typed numbers, lots and costs, the target fader, the
// stop rulers and the period cuts, computed exactly as the engine cuts its bars.

export const FADER = { ALTO: 4, BAIXO: 0.25, PASSOS: 1000 };
export const REGUA_ATR = [0.5, 0.6, 0.8, 1, 1.2, 1.5, 1.8, 2, 2.5, 3, 3.5, 4, 5];
export const REGUA_DOLAR = [1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60, 75, 100, 150, 200, 300, 500];
export const DIA_MS = 86400000;

// A number typed in the user's format (the reader lives with the number formats).
export { lerNumero } from '/web/i18n.js';
import { barrasDeTreino } from '/web/treino.js';

export function casasDoDolar(v) { return Math.abs(v) >= 10 ? 0 : 2; }

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function custoPorTrade(pontos, deslize, comissaoLote, tick, valorPonto, lote) {
  if ([pontos, tick, valorPonto, lote].some((v) => num(Number(v)) === null || v === null || v === undefined || v === '')) return null;
  const spread = pontos * tick * valorPonto * lote;
  const desl = (Number(deslize) || 0) * tick * valorPonto * lote;
  const comissao = (Number(comissaoLote) || 0) * lote;
  return { spread, deslize: desl, comissao, total: spread + desl + comissao };
}

export function loteEfetivo({ lot, min_lot, floor_lot, max_lot } = {}) {
  const l = Number(lot) || 0.01, mn = Number(min_lot) || 0.01, piso = Math.max(0, Number(floor_lot) || 0);
  const teto = Number(max_lot) || 100;
  return Math.min(Math.max(l, mn, piso), teto);
}

export function atalhosDeLote(minimo) {
  const m = Number(minimo);
  if (!(m > 0)) return null;
  return [1, 2, 3, 5].map((k) => Math.round(k * m * 100) / 100);
}

export function centroDoFader(pos) { return FADER.ALTO * (FADER.BAIXO / FADER.ALTO) ** (pos / FADER.PASSOS); }
export function posicaoDoFader(centro) {
  if (!(centro > 0)) return null;
  const p = (Math.log(FADER.ALTO / centro) / Math.log(FADER.ALTO / FADER.BAIXO)) * FADER.PASSOS;
  return Math.min(FADER.PASSOS, Math.max(0, p));
}
export function arredondaAlvo(v) { return v >= 1 ? Math.round(v / 0.05) * 0.05 : Math.round(v * 100) / 100; }
export function faixaDoFader(pos) { const c = centroDoFader(pos); return [arredondaAlvo(0.9 * c), arredondaAlvo(1.1 * c)]; }

export function taxaMinima(custo, stop, multiplo) {
  if ([custo, stop, multiplo].some((v) => num(v) === null) || !(stop > 0) || !(multiplo > -1)) return null;
  return (1 + custo / stop) / (multiplo + 1);
}
export function zonaDaTaxa(taxa) { return taxa < 0.3 || taxa > 0.7 ? 'ruim' : 'neutra'; }

export function posicaoNaRegua(regua, v) {
  if (v <= regua[0]) return 0;
  const ult = regua.length - 1;
  if (v >= regua[ult]) return ult;
  for (let i = 0; i < ult; i++) if (regua[i + 1] >= v) return i + (v - regua[i]) / (regua[i + 1] - regua[i]);
  return ult;
}

export function encaixaStop(v, unidade) {
  if (unidade === 'money') return v < 50 ? Math.round(v) : Math.round(v / 5) * 5;
  return Math.round(v * 10) / 10;
}

export function valorNaRegua(regua, pos, unidade) {
  const p = Math.min(regua.length - 1, Math.max(0, pos));
  const i = Math.floor(p);
  const v = i >= regua.length - 1 ? regua[regua.length - 1] : regua[i] + (regua[i + 1] - regua[i]) * (p - i);
  return encaixaStop(v, unidade);
}

export function dataMs(texto) {
  const m = String(texto ?? '').match(/^(\d{4})-(\d{2})-(\d{2})/);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : NaN;
}
export function dataIso(ms) { return new Date(ms).toISOString().slice(0, 10); }

// The engine's cut points: in-sample is bars [0, a), out-of-sample [a, b), second out-of-sample [b, n).
export function cortesDoMotor(n, is, oos2) {
  const a = barrasDeTreino(n, is);
  if (!oos2) return [a, n];
  return [a, Math.max(a + 1, Math.min(n - 1, Math.trunc(n * (1 - oos2))))];
}

export function clampDivisao(is, oos2) {
  const a = Math.min(85, Math.max(50, Math.round(Number(is) / 5) * 5));
  let b = Math.min(30, Math.max(0, Math.round(Number(oos2) / 5) * 5));
  if (a + b > 90) b = 90 - a;
  return [a, b];
}

export function periodoPadrao(anos, primeiro, ultimo) {
  if (anos === 'tudo') return [primeiro, ultimo];
  const d = new Date(dataMs(ultimo));
  d.setUTCFullYear(d.getUTCFullYear() - Number(anos));
  const de = Math.max(dataMs(primeiro), d.getTime());
  return [dataIso(de), ultimo];
}

// Stop and target conversions. A range is [low, high]; null means "cannot be converted" and the
// caller falls back to the unit's default range.
const positivo = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
const meioDolar = (v) => (v < 10 ? Math.round(v * 2) / 2 : Math.round(v));

export function stopEmDolar(faixa, precoAtr, valorPonto, lote) { return faixa.map((x) => x * precoAtr * valorPonto * lote); }

export function converterStop(para, faixa, precoAtr, valorPonto, lote) {
  if (!Array.isArray(faixa) || faixa.length !== 2 || ![precoAtr, valorPonto, lote, ...faixa].every(positivo)) return null;
  if (para === 'money') return stopEmDolar(faixa, precoAtr, valorPonto, lote).map(meioDolar);
  if (para === 'atr') return faixa.map((x) => Math.max(0.1, Math.round((x / (precoAtr * valorPonto * lote)) * 10) / 10));
  return null;
}

// The price distance of a value in a unit; ctx holds atr (price of one ATR), pv (point value),
// lote, tick, preco (reference price) and stop (the stop's price distance, for "rr").
export function distanciaNaUnidade(unidade, v, ctx) {
  const c = ctx || {};
  if (!positivo(v)) return null;
  const d = {
    atr: positivo(c.atr) ? v * c.atr : null,
    money: positivo(c.pv) && positivo(c.lote) ? v / (c.pv * c.lote) : null,
    pips: positivo(c.tick) ? v * c.tick : null,
    pct: positivo(c.preco) ? (c.preco * v) / 100 : null,
    rr: positivo(c.stop) ? v * c.stop : null,
  }[unidade];
  return d ?? null;
}

function deDistancia(unidade, d, c) {
  if (!positivo(d)) return null;
  if (unidade === 'rr') return positivo(c.stop) ? Math.max(0.01, Math.round((d / c.stop) * 100) / 100) : null;
  if (unidade === 'pips') return positivo(c.tick) ? Math.max(1, Math.round(d / c.tick)) : null;
  if (unidade === 'pct') return positivo(c.preco) ? Math.max(0.01, Math.round((d / c.preco) * 10000) / 100) : null;
  if (unidade === 'atr') return positivo(c.atr) ? Math.max(0.1, Math.round((d / c.atr) * 10) / 10) : null;
  if (unidade === 'money') return positivo(c.pv) && positivo(c.lote) ? meioDolar(d * c.pv * c.lote) : null;
  return null;
}

function porDistancia(de, para, faixa, c) {
  const r = faixa.map((x) => deDistancia(para, distanciaNaUnidade(de, x, c), c));
  return r.every((x) => x !== null) ? r : null;
}

export function converterStopEntre(de, para, faixa, ctx) {
  if (de === para || !Array.isArray(faixa) || faixa.length !== 2) return null;
  const c = ctx || {};
  if ((de === 'atr' && para === 'money') || (de === 'money' && para === 'atr')) {
    return faixa.every(positivo) ? converterStop(para, faixa, c.atr, c.pv, c.lote) : null;
  }
  return porDistancia(de, para, faixa, c);
}

export function converterAlvoEntre(de, para, faixa, ctx) {
  if (de === para || !Array.isArray(faixa) || faixa.length !== 2) return null;
  return porDistancia(de, para, faixa, ctx || {});
}

export function ganhoNoAlvo(stopDolar, multiplos) {
  if (!Array.isArray(stopDolar) || !Array.isArray(multiplos) || stopDolar.length !== 2 || multiplos.length !== 2) return null;
  const r = [stopDolar[0] * multiplos[0], stopDolar[1] * multiplos[1]];
  return r.every(Number.isFinite) ? r : null;
}

// Period measures: bar counts per calendar day from d0. Valid when there are counts and d0 is a date.
export function medidasOk(m) { return !!(m && Array.isArray(m.barras_dia) && m.barras_dia.length && !Number.isNaN(dataMs(m.d0))); }

// Day indices of the window's ends, clamped to the measured days.
export function recorteDoPeriodo(m, de, ate) {
  const d0 = dataMs(m.d0), ult = m.barras_dia.length - 1;
  const dia = (s, padrao) => { const x = dataMs(s); return Number.isNaN(x) ? padrao : Math.round((x - d0) / DIA_MS); };
  const clamp = (i) => Math.min(ult, Math.max(0, i));
  return [clamp(dia(de, 0)), clamp(dia(ate, ult))];
}

// The window cut by bar count exactly as the engine cuts it; null below three bars.
export function fatiasDoPeriodo(m, de, ate, isPct, oos2Pct) {
  if (!medidasOk(m)) return null;
  const [i0, i1] = recorteDoPeriodo(m, de, ate);
  const cont = m.barras_dia.slice(i0, i1 + 1).map((x) => Number(x) || 0);
  const total = cont.reduce((a, b) => a + b, 0);
  if (total < 3) return null;
  const [a, b] = cortesDoMotor(total, isPct / 100, oos2Pct / 100);
  const d0 = dataMs(m.d0);
  // The day of bar k: the first day whose running total exceeds k.
  const diaDaBarra = (k) => {
    let s = 0;
    for (let i = 0; i < cont.length; i++) { s += cont[i]; if (s > k) return dataIso(d0 + (i0 + i) * DIA_MS); }
    return dataIso(d0 + i1 * DIA_MS);
  };
  const fatia = (x, y) => (y > x ? { de: diaDaBarra(x), ate: diaDaBarra(y - 1), barras: y - x } : null);
  return { n: total, is: fatia(0, a), oos: fatia(a, b), oos2: fatia(b, total) };
}

// Summed bars per calendar month ("YYYY-MM"), in order.
export function barrasPorMes(m) {
  const out = new Map();
  if (!medidasOk(m)) return out;
  const d0 = dataMs(m.d0);
  m.barras_dia.forEach((x, i) => { const k = dataIso(d0 + i * DIA_MS).slice(0, 7); out.set(k, (out.get(k) || 0) + (Number(x) || 0)); });
  return out;
}

// Months touched by the window that hold no bar at all.
export function mesesSemDado(m, de, ate) {
  const meses = barrasPorMes(m);
  const a = String(de).slice(0, 7), b = String(ate).slice(0, 7);
  const out = [];
  let [y, mo] = a.split('-').map(Number);
  for (let k = 0; k < 1200; k++) {
    const chave = `${y}-${String(mo).padStart(2, '0')}`;
    if (chave > b) break;
    if (!meses.get(chave)) out.push(chave);
    mo += 1; if (mo > 12) { mo = 1; y += 1; }
  }
  return out;
}
