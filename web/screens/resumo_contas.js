// Figures and small drawings of a report's trades for the summary tab: how steadily the strategy
// trades, its running balance, the drop from the running top and the Monte Carlo 95% drawdown.
// Pure functions: no state, no requests, no page elements; every time is read as UTC.

const DIA = 86400000;

export function instante(v) {
  if (v === null || v === undefined) return NaN;
  let s = String(v).trim();
  if (!s) return NaN;
  s = s.replace(' ', 'T');
  if (s.indexOf('T') > 0 && !/(Z|[+-]\d{2}:?\d{2})$/.test(s)) s += 'Z';
  return Date.parse(s);
}

const chaveMes = (ms) => { const d = new Date(ms); return 12 * d.getUTCFullYear() + d.getUTCMonth(); };
function chaveSemana(ms) {
  const dias = Math.floor(ms / DIA);
  const desdeSegunda = (new Date(ms).getUTCDay() + 6) % 7;
  return (dias - desdeSegunda) / 7;
}

export function constancia(trades) {
  const pares = [];
  for (const tr of Array.isArray(trades) ? trades : []) {
    const e = instante(tr && tr.entry_time), s = instante(tr && tr.exit_time);
    if (Number.isFinite(e) && Number.isFinite(s)) pares.push([e, s]);
  }
  if (!pares.length) return null;
  pares.sort((a, b) => a[0] - b[0]);
  const nn = pares.length;
  const primeiro = pares[0][0];
  const ultimo = Math.max(...pares.map((p) => p[1]));
  const m0 = chaveMes(primeiro);
  const meses = Math.max(1, chaveMes(ultimo) - m0 + 1);
  const dias = Math.max(0, (ultimo - primeiro) / DIA);
  const semanas = Math.max(1, chaveSemana(ultimo) - chaveSemana(primeiro) + 1);
  const semanasCom = new Set(pares.map((p) => chaveSemana(p[0]))).size;
  const conta = new Array(meses).fill(0);
  for (const [e] of pares) { const i = chaveMes(e) - m0; if (i >= 0 && i < meses) conta[i]++; }
  const mesesLista = conta.map((k, i) => ({ ano: Math.floor((m0 + i) / 12), mes: ((m0 + i) % 12) + 1, n: k }));
  let pausaDias = null, pausaDe = null, pausaAte = null;
  if (nn >= 2) {
    let latest = pares[0][1];
    let melhor = -Infinity;
    for (let i = 1; i < nn; i++) {
      const gap = pares[i][0] - latest;
      if (gap > melhor) { melhor = gap; pausaDe = latest; pausaAte = pares[i][0]; }
      if (pares[i][1] > latest) latest = pares[i][1];
    }
    if (melhor < 0) { pausaDias = 0; pausaAte = pausaDe; } else pausaDias = melhor / DIA;
  }
  return {
    n: nn, meses, porMes: nn / meses, dias, porSemana: nn / Math.max(1, dias / 7), semanas, semanasCom,
    semanasPct: 100 * semanasCom / semanas, pausaDias, pausaDe, pausaAte, mesesLista,
  };
}

function numero(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean' || typeof v === 'object') return null;
  const x = Number(v);
  return Number.isFinite(x) ? x : null;
}

export function saldosDosTrades(trades, inicio) {
  const out = [Number(inicio) || 0];
  for (const tr of Array.isArray(trades) ? trades : []) out.push(out[out.length - 1] + (numero(tr && tr.pnl) ?? 0));
  return out;
}

export function quedaDoTopo(saldos) {
  let topo = -Infinity;
  return saldos.map((s) => { if (s > topo) topo = s; return topo - s; });
}

export function p95DoMonteCarlo(mc) {
  if (!mc || mc.available !== true || !Array.isArray(mc.table)) return null;
  const linha = mc.table.find((r) => r && r.level === '95%');
  if (!linha) return null;
  const v = numero(linha.dd);
  return v === null ? null : Math.abs(v);
}

const um = (v) => (Math.round(v * 10) / 10).toFixed(1);
const caminho = (pts) => pts.map(([x, y], i) => (i ? 'L' : 'M') + um(x) + ',' + um(y)).join(' ');

export function desenhoDoLucro(saldos) {
  if (!Array.isArray(saldos) || saldos.length < 2) return null;
  const nn = saldos.length;
  const min = Math.min(...saldos), max = Math.max(...saldos);
  const pts = saldos.map((s, i) => [400 * i / (nn - 1), min === max ? 20 : 38 - (s - min) / (max - min) * 36]);
  const linha = caminho(pts);
  const [x, y] = pts[nn - 1];
  return { linha, area: linha + ' L400,40 L0,40 Z', fim: { x: x / 400 * 100, y: y / 40 * 100 } };
}

export function desenhoDaQueda(quedas, p95) {
  if (!Array.isArray(quedas) || quedas.length < 2) return null;
  const nn = quedas.length;
  const maior = Math.max(...quedas);
  const topo = 1.06 * Math.max(maior, p95 ?? 0);
  const escala = topo > 0 ? 34 / topo : 0;
  const pts = quedas.map((q, i) => [400 * i / (nn - 1), 2 + q * escala]);
  const linha = caminho(pts);
  const k = quedas.indexOf(maior);
  return {
    linha, area: linha + ' L400,2 L0,2 Z', fundo: { x: pts[k][0] / 400 * 100, y: pts[k][1] / 40 * 100 },
    p95Y: p95 === null || p95 === undefined ? null : 2 + p95 * escala,
  };
}

export function barrasPorMes(meses) {
  const l = Array.isArray(meses) ? meses : [];
  const pico = l.reduce((a, m) => Math.max(a, m.n), 0);
  return {
    largura: 10 * l.length,
    barras: l.map((m, k) => { const h = pico > 0 ? Math.max(1.5, m.n / pico * 38) : 1.5; return { x: 10 * k, y: 40 - h, h, ano: m.ano, mes: m.mes, n: m.n }; }),
  };
}
