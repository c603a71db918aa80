// The report tab "trades" (with baskets) and the trade snapshot.
import { state, t, tn, n, dinheiro, nLote, lang, esc, api } from '/web/app.js';
import * as RC from '/web/screens/resumo_contas.js';
import { tempoDeBarras, tempoTitulo } from '/web/screens/tempo.js';
import { S, numero, duracao, rotuloSaida, casasDe, PALETA } from '/web/screens/resultados/estado.js';
import { ligarLeitura, leituraHTML, limitar } from '/web/screens/resultados/leitura.js';

const COLS_TRADES = ['num', 'tipo', 'abertura', 'preco_entrada', 'fechamento', 'preco_saida', 'lote', 'lucro', 'saldo', 'mae', 'mfe', 'custo', 'tempo', 'saida'];
// chaves: res.trades.col.num res.trades.col.tipo res.trades.col.abertura res.trades.col.preco_entrada res.trades.col.fechamento res.trades.col.preco_saida res.trades.col.lote res.trades.col.lucro res.trades.col.saldo res.trades.col.mae res.trades.col.mfe res.trades.col.custo res.trades.col.tempo res.trades.col.saida
function duracaoDe(tr) { const d = RC.instante(tr.exit_time) - RC.instante(tr.entry_time); return d > 0 ? d : 0; }
const CHAVE_TRADE = {
  num: (tr, i) => i, tipo: (tr) => (tr.side === 'short' ? 1 : 0), abertura: (tr) => RC.instante(tr.entry_time) || 0, fechamento: (tr) => RC.instante(tr.exit_time) || 0,
  preco_entrada: (tr) => numero(tr.entry_price), preco_saida: (tr) => numero(tr.exit_price), lote: (tr) => numero(tr.lot), lucro: (tr) => numero(tr.pnl),
  saldo: (tr) => numero(tr.balance), mae: (tr) => numero(tr.mae), mfe: (tr) => numero(tr.mfe), custo: (tr) => (numero(tr.cost) === null ? null : -Math.abs(tr.cost)),
  tempo: duracaoDe, saida: (tr) => rotuloSaida(tr.reason),
};
const preco = (v, c) => { const x = numero(v); return x === null ? '—' : x.toFixed(c); };

export function painelTrades(p, r) {
  const trades = r.trades || [];
  if (!trades.length) { p.innerHTML = `<div class="res-nota">${esc(t('res.trades.vazio'))}</div>`; return; }
  if (trades.some((x) => Number(x.cesta_id) > 0)) { painelCestas(p, r); return; }
  const money = r.money || {};
  const ganhos = trades.filter((x) => (numero(x.pnl) ?? 0) > 0).length;
  let resumo = t('res.trades.resumo_html', {
    n: esc(n(trades.length, 0)), ganhos: esc(n(ganhos, 0)), perdas: esc(n(trades.length - ganhos, 0)), cor: (numero(money.net) ?? 0) >= 0 ? 'var(--green)' : 'var(--red)',
    liquido: esc(dinheiro(money.net)), custo: esc(dinheiro(-Math.abs(numero(money.cost_total) ?? 0))),
  });
  if (!r._port) resumo += ' · ' + esc(t('res.trades.clique'));
  if (trades.length > 1000) resumo += ` · <span class="g-amber">${esc(t('res.trades.corte'))}</span>`;
  const csv = r._port ? '' : `<a class="lnk" href="/api/strategies/${esc(r._sid)}/trades.csv" download="EA_${esc(r._sid)}_trades.csv" title="${esc(t('res.trades.csv.dica'))}">↓ ${esc(t('res.trades.csv'))}</a>`;
  const idx = trades.map((tr, i) => i);
  const ts = S.tradesSort;
  if (ts.key && CHAVE_TRADE[ts.key]) {
    const f = CHAVE_TRADE[ts.key];
    const v = idx.map((i) => f(trades[i], i));
    const faltaV = (x) => x === null || x === undefined || x === '' || (typeof x === 'number' && !Number.isFinite(x));
    idx.sort((a, b) => {
      const fa = faltaV(v[a]), fb = faltaV(v[b]);
      if (fa || fb) return fa && fb ? 0 : fa ? 1 : -1;
      const c = typeof v[a] === 'string' ? v[a].localeCompare(v[b]) : v[a] - v[b];
      return c * ts.dir;
    });
  }
  const cab = COLS_TRADES.map((k) => { const rot = t('res.trades.col.' + k); const on = ts.key === k; return `<th><button type="button" class="sorth${on ? ' on' : ''}" data-tk="${k}" title="${esc(t('grade.ordenar', { col: rot }))}">${esc(rot)}${on ? (ts.dir === 1 ? ' ▲' : ' ▼') : ''}</button></th>`; }).join('');
  const corpo = idx.slice(0, 1000).map((i) => {
    const tr = trades[i];
    const c = casasDe(tr);
    const pnl = numero(tr.pnl) ?? 0;
    const dur = duracaoDe(tr);
    return `<tr data-i="${i}" title="${esc(t(r._port ? 'res.trades.sem_foto.dica' : 'res.trades.foto.dica'))}"><td>${i + 1}</td>`
      + `<td><span class="tag ${tr.side === 'short' ? 'venda' : 'compra'}">${esc(t(tr.side === 'short' ? 'res.trades.venda' : 'res.trades.compra'))}</span></td>`
      + `<td class="g-faint">${esc(tr.entry_time || '')}</td><td>${esc(preco(tr.entry_price, c))}</td><td class="g-faint">${esc(tr.exit_time || '')}</td><td>${esc(preco(tr.exit_price, c))}</td>`
      + `<td>${esc(nLote(tr.lot))}</td><td class="${pnl >= 0 ? 'g-green' : 'g-red'}">${esc(dinheiro(tr.pnl))}</td><td>${esc(dinheiro(tr.balance))}</td>`
      + `<td class="g-red">${esc(dinheiro(tr.mae))}</td><td class="g-green">${esc(dinheiro(tr.mfe))}</td><td class="g-faint">${esc(numero(tr.cost) === null ? '—' : dinheiro(-Math.abs(tr.cost)))}</td>`
      + `<td>${esc(dur > 0 ? duracao(dur) + ' · ' + (tr.bars ?? '') + 'b' : (tr.bars ?? '') + 'b')}</td><td><span class="tag">${esc(rotuloSaida(tr.reason))}</span></td></tr>`;
  }).join('');
  p.innerHTML = `<div class="trades-hd"><span>${resumo}</span>${csv}</div><div class="gscroll"><table class="grd trades"><thead><tr>${cab}</tr></thead><tbody>${corpo}</tbody></table></div>`;
  for (const b of p.querySelectorAll('[data-tk]')) b.addEventListener('click', () => {
    const k = b.dataset.tk;
    if (S.tradesSort.key === k) S.tradesSort.dir = -S.tradesSort.dir; else S.tradesSort = { key: k, dir: -1 };
    painelTrades(p, r);
  });
  if (!r._port) for (const tr of p.querySelectorAll('tbody tr')) tr.addEventListener('click', () => abrirFoto(r._sid, Number(tr.dataset.i)));
}

// Basket trades: the steps of one basket (same strategy and basket number) form one row, placed
// where its first step stands; a click shows its steps.
export function gruposDeCestas(trades) {
  const grupos = [];
  const porChave = new Map();
  trades.forEach((tr, i) => {
    const c = Number(tr.cesta_id) || 0;
    if (c <= 0) { grupos.push({ passos: [i] }); return; }
    const chave = (tr.sid ?? '') + '#' + c;
    if (!porChave.has(chave)) { const g = { passos: [] }; porChave.set(chave, g); grupos.push(g); }
    porChave.get(chave).passos.push(i);
  });
  return grupos.map((g) => {
    const ps = g.passos.map((i) => trades[i]);
    const soma = (f) => ps.reduce((a, x) => a + (numero(x[f]) ?? 0), 0);
    const pesos = ps.map((x) => Math.abs(numero(x.lot) ?? 0));
    const totalPeso = pesos.reduce((a, b) => a + b, 0);
    const media = (f) => {
      const vs = ps.map((x) => numero(x[f]));
      if (vs.some((v) => v === null)) return null;
      return totalPeso > 0 ? vs.reduce((a, v, k) => a + v * pesos[k], 0) / totalPeso : vs.reduce((a, v) => a + v, 0) / vs.length;
    };
    const textos = (f) => ps.map((x) => x[f]).filter((x) => x !== null && x !== undefined && x !== '').map(String).sort();
    const ent = Math.min(...ps.map((x) => RC.instante(x.entry_time)).filter(Number.isFinite));
    const sai = Math.max(...ps.map((x) => RC.instante(x.exit_time)).filter(Number.isFinite));
    const ultimo = ps[ps.length - 1];
    return {
      passos: g.passos, side: ps[0].side, abertura: textos('entry_time')[0] || '', fechamento: textos('exit_time').at(-1) || '', pnl: soma('pnl'), lot: soma('lot'),
      entry_price: media('entry_price'), exit_price: media('exit_price'), balance: ultimo.balance, reason: ultimo.reason, casas: casasDe(ps[0]),
      duracao: sai - ent > 0 ? sai - ent : 0,
    };
  });
}

// chaves: res.trades.col.degraus res.trades.col.preco_medio
function painelCestas(p, r) {
  const trades = r.trades;
  const grupos = gruposDeCestas(trades);
  const money = r.money || {};
  const ganhos = grupos.filter((g) => g.pnl > 0).length;
  let resumo = t('res.trades.cesta.resumo_html', {
    n: esc(n(grupos.length, 0)), degraus: esc(n(trades.length, 0)), ganhos: esc(n(ganhos, 0)), perdas: esc(n(grupos.length - ganhos, 0)),
    cor: (numero(money.net) ?? 0) >= 0 ? 'var(--green)' : 'var(--red)', liquido: esc(dinheiro(money.net)), custo: esc(dinheiro(-Math.abs(numero(money.cost_total) ?? 0))),
  }) + ' · ' + esc(t('res.trades.cesta.clique'));
  if (grupos.length > 1000) resumo += ` · <span class="g-amber">${esc(t('res.trades.cesta.corte'))}</span>`;
  const csv = r._port ? '' : `<a class="lnk" href="/api/strategies/${esc(r._sid)}/trades.csv" download="EA_${esc(r._sid)}_trades.csv" title="${esc(t('res.trades.cesta.csv.dica'))}">↓ ${esc(t('res.trades.csv'))}</a>`;
  let avisos = '';
  const e = r.escada || {};
  if (Number(e.pedidos) > 1 && Number(e.media) < Number(e.pedidos) - 0.05) {
    const v = { pedidos: e.pedidos, media: n(e.media, 2), cheia: dinheiro(e.risco_cheia), degrau: e.risco_degrau, teto: Number(e.teto_risco) > 0 ? dinheiro(e.teto_risco) : '—', armacoes: e.encolhidas, cestas: e.cestas };
    avisos += `<div class="caixa-ambar"><b>${esc(t('res.trades.cesta.encolheu', v))}</b> ${esc(t('res.trades.cesta.encolheu_por_que', v))} ${esc(t('res.trades.cesta.encolheu_saida'))}</div>`;
  }
  const pd = r.pendente || {};
  if (Number(pd.recusadas) > 0) {
    avisos += `<div class="caixa-ambar"><b>${esc(t('res.trades.pendente.recusadas', { pct: n(pd.pct_recusadas, 2), recusadas: pd.recusadas, armacoes: Number(pd.recusadas) + (Number(pd.armadas) || 0) }))}</b> ${esc(t('res.trades.pendente.recusadas_por_que'))}</div>`;
  }
  const cols = ['num', 'tipo', 'abertura', 'degraus', 'lote', 'preco_medio', 'fechamento', 'preco_saida', 'lucro', 'saldo', 'tempo', 'saida'];
  const cor = (v) => ((numero(v) ?? 0) >= 0 ? 'g-green' : 'g-red');
  const linhas = grupos.slice(0, 1000).map((g, k) => {
    const c = g.casas;
    let h = `<tr class="cesta" data-g="${k}" title="${esc(t('res.trades.cesta.dica', { q: g.passos.length }))}"><td><span class="seta">▸ </span>${k + 1}</td>`
      + `<td><span class="tag ${g.side === 'short' ? 'venda' : 'compra'}">${esc(t(g.side === 'short' ? 'res.trades.venda' : 'res.trades.compra'))}</span></td>`
      + `<td class="g-faint">${esc(g.abertura)}</td><td>${g.passos.length}</td><td>${esc(nLote(g.lot))}</td><td>${esc(preco(g.entry_price, c))}</td>`
      + `<td class="g-faint">${esc(g.fechamento)}</td><td>${esc(preco(g.exit_price, c))}</td><td class="${cor(g.pnl)}">${esc(dinheiro(g.pnl))}</td>`
      + `<td>${esc(dinheiro(g.balance))}</td><td>${esc(duracao(g.duracao))}</td><td><span class="tag">${esc(rotuloSaida(g.reason))}</span></td></tr>`;
    g.passos.forEach((i, j) => {
      const tr = trades[i];
      h += `<tr class="degrau" data-g="${k}" data-i="${i}" hidden${r._port ? '' : ` title="${esc(t('res.trades.cesta.foto.dica'))}"`}><td></td><td>${esc(t('res.trades.cesta.degrau', { i: j + 1 }))}</td>`
        + `<td class="g-faint">${esc(tr.entry_time || '')}</td><td></td><td>${esc(nLote(tr.lot))}</td><td>${esc(preco(tr.entry_price, casasDe(tr)))}</td>`
        + `<td class="g-faint">${esc(tr.exit_time || '')}</td><td>${esc(preco(tr.exit_price, casasDe(tr)))}</td><td class="${cor(tr.pnl)}">${esc(dinheiro(tr.pnl))}</td>`
        + `<td>${esc(dinheiro(tr.balance))}</td><td>${esc(duracao(duracaoDe(tr)))}</td><td><span class="tag">${esc(rotuloSaida(tr.reason))}</span></td></tr>`;
    });
    return h;
  }).join('');
  p.innerHTML = `<div class="trades-hd"><span>${resumo}</span>${csv}</div>${avisos}<div class="gscroll"><table class="grd trades"><thead><tr>`
    + cols.map((k) => `<th>${esc(t('res.trades.col.' + k))}</th>`).join('') + `</tr></thead><tbody>${linhas}</tbody></table></div>`;
  for (const tr of p.querySelectorAll('tr.cesta')) tr.addEventListener('click', () => {
    const passos = p.querySelectorAll(`tr.degrau[data-g="${tr.dataset.g}"]`);
    const abrir = passos.length && passos[0].hidden;
    for (const x of passos) x.hidden = !abrir;
    tr.querySelector('.seta').textContent = abrir ? '▾ ' : '▸ ';
  });
  if (!r._port) for (const tr of p.querySelectorAll('tr.degrau')) tr.addEventListener('click', () => abrirFoto(r._sid, Number(tr.dataset.i)));
}

export function abrirFoto(sid, i) {
  const antes = document.activeElement;
  const ov = document.createElement('div');
  ov.className = 'modal foto-ov';
  // The body scrolls on a short window: it takes the keyboard's focus, so the arrows scroll it.
  ov.innerHTML = `<div class="mcard foto-card" role="dialog" aria-modal="true" aria-labelledby="foto-tt"><div class="mhd"><div class="t" id="foto-tt">${esc(t('res.foto.titulo', { i: i + 1 }))}</div>`
    + `<button type="button" class="x" aria-label="${esc(t('comum.fechar'))}">✕</button></div><div class="mbd foto-bd" tabindex="0"><span class="spin"></span> ${esc(t('res.foto.carregando'))}</div></div>`;
  document.body.appendChild(ov);
  let aberto = true;
  const fechar = () => {
    if (!aberto) return;
    aberto = false;
    document.removeEventListener('keydown', tecla, true);
    ov.remove();
    try { if (antes && document.contains(antes)) antes.focus(); } catch (e) { /* gone */ }
  };
  function tecla(ev) { if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); fechar(); } }
  document.addEventListener('keydown', tecla, true);
  ov.addEventListener('click', (ev) => { if (ev.target === ov) fechar(); });
  ov.querySelector('.x').addEventListener('click', fechar);
  ov.querySelector('.x').focus();
  const bd = ov.querySelector('.foto-bd');
  api('/api/strategies/' + sid + '/trade-bars?i=' + i + '&folga=12&lang=' + lang()).then((r) => {
    if (!aberto) return;
    bd.innerHTML = fotoHTML(r);
    ligarLeituraFoto(bd.querySelector('.foto-svg'), r);
  }).catch((e) => {
    if (aberto) bd.innerHTML = `<div>${esc(t('res.foto.falhou'))}</div><div class="g-faint">${esc((e && typeof e.detail === 'string' && e.detail) || t('res.foto.sem_motor'))}</div>`;
  });
  return { fechar, ov };
}

// The snapshot chart's box: width, height and the left, right, top and bottom margins.
const FOTO = { W: 880, H: 380, L: 8, R: 92, T: 30, B: 30 };

// The bar under the pointer: its cursor line and its prices.
// chaves: res.ohlc.abertura res.ohlc.maxima res.ohlc.minima res.ohlc.fechamento
export function ligarLeituraFoto(svg, r) {
  const bars = Array.isArray(r && r.bars) ? r.bars : [];
  if (!svg || !bars.length) return;
  const { W, L, R } = FOTO;
  const q = (W - L - R) / bars.length;
  const c = casasDe(r);
  ligarLeitura(svg, (ux) => {
    const k = limitar(Math.floor((ux - L) / q), 0, bars.length - 1);
    const b = bars[k];
    const sobe = (numero(b.c) ?? 0) >= (numero(b.o) ?? 0);
    const tt = t('res.foto.hover.vela', { k }) + (b.dentro ? ' · ' + t('res.foto.hover.dentro') : '') + (b.t ? ' · ' + b.t : '');
    const linhas = ['abertura', 'maxima', 'minima', 'fechamento'].map((nome, j) => [t('res.ohlc.' + nome), preco([b.o, b.h, b.l, b.c][j], c), j === 3 ? (sobe ? 'g-green' : 'g-red') : '']);
    return { x: L + q * (k + 0.5), cor: 'var(--muted)', pontos: [], ancora: null, html: leituraHTML(tt, linhas, esc) };
  }, { acima: 30 });
}

// chaves: res.foto.venda res.foto.compra res.foto.entrou res.foto.preco res.foto.saiu res.foto.motivo res.foto.durou res.foto.resultado
export function fotoHTML(r) {
  const bars = Array.isArray(r && r.bars) ? r.bars : [];
  const c = casasDe(r);
  const venda = r.side === 'short';
  const pnl = numero(r.pnl) ?? 0;
  const tf = (state.curRun && state.curRun.timeframe) || '';
  const barraT = (k) => (bars[k] ? bars[k].t : '');
  let h = `<div class="foto-hd"><span class="tag ${venda ? 'venda' : 'compra'}">${esc(t('res.foto.' + (venda ? 'venda' : 'compra')))}</span>`
    + ` ${esc(t('res.foto.entrou'))} ${esc(barraT(r.entry_i))} · ${esc(t('res.foto.preco'))} ${esc(preco(r.entry, c))} · ${esc(t('res.foto.saiu'))} ${esc(preco(r.exit, c))}`
    + ` · ${esc(t('res.foto.motivo'))} ${esc(rotuloSaida(r.reason))} · ${esc(t('res.foto.durou'))} ${esc(tn('res.foto.barras', Number(r.bars_held) || 0))}`
    + (tf && r.bars_held ? ` · <span title="${esc(tempoTitulo(r.bars_held, tf))}">${esc(tempoDeBarras(r.bars_held, tf, { longo: true }))}</span>` : '')
    + ` · ${esc(t('res.foto.resultado'))} <b class="${pnl >= 0 ? 'g-green' : 'g-red'}">${esc(dinheiro(r.pnl))}</b></div>`;
  if (!bars.length) return h + `<div class="res-nota">${esc(t('res.foto.sem_velas'))}</div>`;
  const { W, H, L, R, T, B } = FOTO;
  const vals = [];
  for (const b of bars) vals.push(numero(b.l), numero(b.h));
  for (const nv of r.niveis || []) for (const v of nv.valores || []) vals.push(numero(v));
  const cesta = r.cesta || null;
  vals.push(numero(r.sl), numero(r.tp), numero(r.entry), numero(r.exit), cesta ? numero(cesta.pico) : null, cesta ? numero(cesta.gatilho) : null);
  const ok = vals.filter((v) => v !== null);
  let lo = Math.min(...ok), hi = Math.max(...ok);
  const span = hi - lo || 1;
  lo -= 0.06 * span;
  hi += 0.06 * span;
  const faixa = hi - lo;
  const q = (W - L - R) / bars.length;
  const X = (k) => L + q * (k + 0.5);
  const Y = (v) => H - B - (H - B - T) * (v - lo) / faixa;
  const f1 = (v) => v.toFixed(1);
  const dentroDe = (k) => Number.isInteger(k) && k >= 0 && k < bars.length;
  let s = '';
  for (let j = 0; j <= 5; j++) { const v = lo + faixa * j / 5; s += `<line x1="${L}" x2="${W - R}" y1="${f1(Y(v))}" y2="${f1(Y(v))}" class="fgrid" stroke-dasharray="2 4"/><text x="${W - R + 6}" y="${f1(Y(v) + 3)}" class="flab">${esc(v.toFixed(c))}</text>`; }
  const ver = r.veredito || {};
  // Where the arrow over the signal candle has its tip: just above the candle's high, never into the label.
  const topoSinal = dentroDe(ver.barra) ? Math.max(Y(numero(bars[ver.barra].h) ?? hi) - 5, T + 15) : null;
  if (topoSinal !== null) {
    const cx = Math.min(Math.max(X(ver.barra), L + 78), W - R - 78);
    s += `<text x="${f1(cx)}" y="10" text-anchor="middle" class="flab g-amber">${esc(t('res.foto.leu_vela'))}</text><text x="${f1(cx)}" y="21" text-anchor="middle" class="flab">${esc(barraT(ver.barra))}</text>`
      + `<line x1="${f1(X(ver.barra))}" x2="${f1(X(ver.barra))}" y1="24" y2="${f1(topoSinal - 14)}" stroke="#e2b35c" stroke-dasharray="2 3"/>`;
  }
  const linhaPreco = (v, cor, rot) => { const x = numero(v); if (x === null) return ''; const y = f1(Y(x)); return `<line x1="${L}" x2="${W - R}" y1="${y}" y2="${y}" stroke="${cor}" stroke-dasharray="5 4"/><text x="${W - R + 6}" y="${f1(Y(x) - 4)}" fill="${cor}" class="flab">${esc(rot)} ${esc(x.toFixed(c))}</text>`; };
  s += linhaPreco(r.sl, 'var(--red)', t('res.foto.stop')) + linhaPreco(r.tp, 'var(--green)', t('res.foto.alvo'));
  if (cesta && cesta.modo === 'rastro') s += linhaPreco(cesta.pico, 'var(--green)', t('res.foto.cesta.pico')) + linhaPreco(cesta.gatilho, '#e2b35c', t('res.foto.cesta.rastro'));
  if (cesta && cesta.modo === 'estrutura') s += linhaPreco(cesta.gatilho, '#e2b35c', t('res.foto.cesta.estrutura'));
  (r.niveis || []).forEach((nv, j) => {
    const cor = PALETA[j % PALETA.length];
    let ultimo = null;
    (nv.valores || []).forEach((v, k) => { const x = numero(v); if (x === null) return; ultimo = x; s += `<line x1="${f1(L + q * k)}" x2="${f1(L + q * (k + 1))}" y1="${f1(Y(x))}" y2="${f1(Y(x))}" stroke="${cor}" stroke-width="1.4"/>`; });
    if (ultimo !== null) s += `<text x="${W - R + 6}" y="${f1(Y(ultimo) - 5)}" fill="${cor}" class="flab">${esc(nv.rotulo || '')}</text>`;
  });
  const bw = Math.max(1.6, Math.min(11, 0.62 * q));
  bars.forEach((b, k) => {
    const o = numero(b.o), hh = numero(b.h), l = numero(b.l), cc = numero(b.c);
    if ([o, hh, l, cc].includes(null)) return;
    const cor = cc >= o ? 'var(--green)' : 'var(--red)';
    const yt = Math.min(Y(o), Y(cc)), alt = Math.max(1, Math.abs(Y(o) - Y(cc)));
    s += `<g opacity="${b.dentro ? 1 : 0.45}"><line x1="${f1(X(k))}" x2="${f1(X(k))}" y1="${f1(Y(hh))}" y2="${f1(Y(l))}" stroke="${cor}"/><rect x="${f1(X(k) - bw / 2)}" y="${f1(yt)}" width="${f1(bw)}" height="${f1(alt)}" fill="${cor}"/></g>`;
  });
  for (const g of r.gatilhos || []) for (const k of g.barras || []) {
    if (!dentroDe(k)) continue;
    const y0 = H - B + 8;
    s += `<polygon points="${f1(X(k))},${y0} ${f1(X(k) - 4)},${y0 + 6} ${f1(X(k) + 4)},${y0 + 6}" class="fgat"><title>${esc((g.rotulo || '') + ' — ' + t('res.foto.barra_k', { k }))}</title></polygon>`;
  }
  if ((r.gatilhos || []).length) s += `<text x="${L}" y="${H - 4}" class="flab fgat-leg">${esc('▲ ' + r.gatilhos.map((g) => g.rotulo || '').join(' · '))}</text>`;
  if (dentroDe(r.entry_i) && dentroDe(r.exit_i) && numero(r.entry) !== null && numero(r.exit) !== null) {
    s += `<line x1="${f1(X(r.entry_i))}" y1="${f1(Y(r.entry))}" x2="${f1(X(r.exit_i))}" y2="${f1(Y(r.exit))}" stroke="${pnl >= 0 ? 'var(--green)' : 'var(--red)'}" stroke-dasharray="4 3"/>`;
  }
  // An arrow whose tip touches (x, y): head 7 long and 9.2 wide, shaft 3.4 wide, 14 in all.
  const setaEm = (x, y, paraCima, cor, tit, classe = '') => {
    const d = paraCima ? 1 : -1;
    const pts = [[0, 0], [4.6, 7], [1.7, 7], [1.7, 14], [-1.7, 14], [-1.7, 7], [-4.6, 7]].map(([a, b]) => f1(x + a) + ',' + f1(y + d * b)).join(' ');
    return `<polygon${classe ? ` class="${classe}"` : ''} points="${pts}" fill="${cor}" stroke="#111" stroke-width="0.8"><title>${esc(tit)}</title></polygon>`;
  };
  const seta = (k, v, paraCima, cor, tit) => (dentroDe(k) && numero(v) !== null ? setaEm(X(k), Y(v), paraCima, cor, tit) : '');
  s += seta(r.entry_i, r.entry, !venda, 'var(--text)', t(venda ? 'res.foto.seta_venda' : 'res.foto.seta_compra', { preco: preco(r.entry, c) }));
  s += seta(r.exit_i, r.exit, venda, 'var(--muted)', t('res.foto.seta_saida', { preco: preco(r.exit, c), motivo: rotuloSaida(r.reason) }));
  if (topoSinal !== null) s += setaEm(X(ver.barra), topoSinal, false, '#e2b35c', t('res.foto.seta_sinal', { i: ver.barra }), 'fsinal');
  if (cesta) {
    const degs = cesta.degraus || [];
    degs.forEach((d, k) => {
      if (!dentroDe(d.i) || numero(d.preco) === null) return;
      const x = X(d.i), y = Y(d.preco);
      s += `<polygon points="${f1(x)},${f1(y - 4)} ${f1(x + 4)},${f1(y)} ${f1(x)},${f1(y + 4)} ${f1(x - 4)},${f1(y)}" fill="none" stroke="var(--text)"><title>${esc(t('res.foto.cesta.degrau', { k: k + 1, total: degs.length, preco: preco(d.preco, c) }))}</title></polygon>`;
    });
  }
  const passo = Math.max(1, Math.floor(bars.length / 6));
  for (let k = 0; k < bars.length; k += passo) s += `<text x="${f1(X(k))}" y="${H - B + 14}" text-anchor="middle" class="flab">${esc(String(bars[k].t || '').slice(5, 16))}</text>`;
  h += `<svg class="foto-svg" viewBox="0 0 ${W} ${H}">${s}</svg>`;
  const leg = [t('res.foto.leg_sinal', { i: dentroDe(ver.barra) ? '#' + ver.barra : '—' }), t(venda ? 'res.foto.leg_entrada_venda' : 'res.foto.leg_entrada_compra', { i: r.entry_i }),
    t('res.foto.leg_saida', { seta: venda ? '▲' : '▼' }), t(pnl >= 0 ? 'res.foto.leg_ganhou' : 'res.foto.leg_perdeu'), t('res.foto.stop')];
  if (numero(r.tp) !== null) leg.push(t('res.foto.alvo'));
  if (cesta && (cesta.degraus || []).length > 1) leg.push(t('res.foto.leg_degraus', { q: cesta.degraus.length }));
  if (cesta && cesta.modo === 'rastro') leg.push(t('res.foto.cesta.pico'), t('res.foto.cesta.rastro'));
  if (cesta && cesta.modo === 'estrutura') leg.push(t('res.foto.cesta.estrutura'));
  if (cesta && cesta.modo === 'saldo') leg.push(t('res.foto.cesta.saldo_sem_linha'));
  (r.niveis || []).forEach((nv, j) => leg.push(`\u0000${j}`));
  // A level's entry: its colour on a swatch, its label in the text colour (the palette's lighter
  // colours would not be read as text on the light theme).
  const nivelHTML = (j) => `<span><i class="leg-cor" style="background:${PALETA[j % PALETA.length]}"></i>`
    + `${esc(r.niveis[j].rotulo || '')}</span>`;
  h += '<div class="foto-leg">'
    + leg.map((x) => (x.startsWith('\u0000') ? nivelHTML(Number(x.slice(1))) : `<span>${esc(x)}</span>`)).join('')
    + `<span class="g-faint">${esc(t('res.foto.leg_contexto'))}</span></div>`;
  const conds = Array.isArray(ver.condicoes) ? ver.condicoes : [];
  if (conds.length) {
    const base = Math.max(2, casasDe(r));
    const val = (v) => { const x = numero(v); if (x === null) return '—'; const s0 = x.toFixed(base).replace(/0+$/, ''); const d = Math.max(2, Math.min(base, (s0.split('.')[1] || '').length)); return x.toFixed(d); };
    const OPS = { GT: '>', LT: '<', GE: '≥', LE: '≤', CROSS_UP: t('res.op.cross_up'), CROSS_DOWN: t('res.op.cross_down') };
    h += `<div class="veredito"><b>${esc(t('res.veredito.titulo', { i: dentroDe(ver.barra) ? ver.barra : '—' }))}</b> ${esc(ver.descricao || '')}`;
    for (const cd of conds) {
      const neutro = !cd.ok && String(cd.caminho || '').includes('>OR[');
      const marca = cd.ok ? '<span class="g-green">✓</span>' : neutro ? `<span class="v-neutro" title="${esc(t('res.veredito.or.dica'))}">✗</span>` : '<span class="g-red">✗</span>';
      h += `<div class="vcond${cd.ok ? ' ok' : neutro ? ' neutro' : ' falhou'}">${marca} ${esc(cd.texto || '')} <code>${esc(val(cd.esquerda))} ${esc(OPS[cd.op] || cd.op || '')} ${esc(val(cd.direita))}</code> <span class="g-faint">${esc(cd.caminho || '')}</span></div>`;
    }
    h += `<div class="g-faint">${t('res.veredito.rodape_html', { logica: esc(ver.logica || 'AND') })}</div></div>`;
  }
  return h;
}
