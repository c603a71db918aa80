// The trade figures of the current configuration (lot, money at risk, costs) and the wizard's side
// panel that shows them: the trade sheet, and the round tab while a round exists.
import { t, tn, n, dinheiro, esc } from '/web/app.js';
import { loteEfetivo, custoPorTrade, casasDoDolar, taxaMinima, zonaDaTaxa } from '/web/screens/fabrica/contas.js';
import { minaHTML } from '/web/screens/fabrica/caminho.js';
// chaves: nf.ficha.sec.arrisca nf.ficha.sec.paga nf.ficha.sec.opera nf.ficha.sec.saidas

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const pos = (v) => num(v) !== null && v > 0;
const media = (r) => (Array.isArray(r) && r.length === 2 && r.every((x) => num(x) !== null) ? (r[0] + r[1]) / 2 : null);

export function fichaN(v) {
  const x = num(Number(v));
  if (x === null || v === null || v === '') return '—';
  if (Number.isInteger(x)) return n(x, 0);
  return Math.abs(x * 10 - Math.round(x * 10)) < 1e-9 ? n(x, 1) : n(x, 2);
}
export function fichaFaixa(a, b) { return a === b ? a : t('nf.ficha.faixa', { a, b }); }
export function fichaDolar(v, sinal = false) {
  if (num(v) === null) return '—';
  return (sinal && v > 0 ? '+' : '') + dinheiro(v, casasDoDolar(v));
}
function pontasDolar(a, b, sinal) {
  if (num(a) === null || num(b) === null) return null;
  const casas = casasDoDolar(Math.min(Math.abs(a), Math.abs(b)));
  const f = (v) => (sinal && v > 0 ? '+' : '') + dinheiro(v, casas);
  return [f(a), f(b)];
}
export function fichaFaixaDolar(a, b, sinal = false) {
  const p = pontasDolar(a, b, sinal);
  return p ? fichaFaixa(p[0], p[1]) : '—';
}
const rn = (x) => `<span class="nf-rn">${esc(x)}</span>`;
export function fichaFaixaPontasHTML(a, b) { return a === b ? rn(a) : esc(t('nf.ficha.faixa', { a: '\u0001', b: '\u0002' })).replace('\u0001', rn(a)).replace('\u0002', rn(b)); }
export function fichaFaixaDolarHTML(a, b, sinal = false) { const p = pontasDolar(a, b, sinal); return p ? fichaFaixaPontasHTML(p[0], p[1]) : '—'; }

export function fichaVariavel(c) { return c.sizing === 'risk' || c.sizing === 'risk_money'; }
export function fichaPrecoRef(ctx) {
  const p = ctx.medidas && ctx.medidas.atr && ctx.medidas.atr.price;
  if (pos(p)) return p;
  return pos(ctx.cfg.price_ref) ? ctx.cfg.price_ref : null;
}
export function fichaSpreadPts(ctx) {
  const c = ctx.cfg;
  if (c.spread_mode === 'real') {
    const s = ctx.ativo && ctx.ativo.spread_stats_pts;
    return s && num(s.median) !== null ? s.median : null;
  }
  return c.spread_points;
}

// The figures behind the risk, target and exit steps and the sheet.
export function fichaTrade(ctx) {
  const c = ctx.cfg;
  const spec = (ctx.ativo && ctx.ativo.spec) || {};
  const minimo = pos(spec.min_lot) ? spec.min_lot : c.min_lot;
  let lote = loteEfetivo({ lot: c.lot, min_lot: minimo, floor_lot: c.floor_lot, max_lot: c.max_lot });
  const atr = ctx.medidas && ctx.medidas.atr ? ctx.medidas.atr.mediana : null;
  const preco = fichaPrecoRef(ctx);
  const distancia = (v) => {
    if (c.sl_mode === 'atr') return pos(atr) ? v * atr : null;
    if (c.sl_mode === 'pips') return pos(spec.tick_size) ? v * spec.tick_size : null;
    if (c.sl_mode === 'pct') return pos(preco) ? (preco * v) / 100 : null;
    return null;
  };
  const variavel = fichaVariavel(c);
  let risco = c.sizing === 'risk' ? (c.capital * c.risk_pct) / 100 : c.sizing === 'risk_money' ? c.risk_money : null;
  if (!pos(risco)) risco = null;
  const pv = spec.point_value;
  const faixa = Array.isArray(c.sl_range) ? c.sl_range : [];
  let usd = null, lotes = null, travou = false;
  if (c.sl_mode === 'money') usd = faixa.length === 2 ? [...faixa] : null;
  else if (pos(pv) && faixa.length === 2) {
    if (variavel) {
      const dm = distancia(media(faixa));
      if (pos(dm) && risco) {
        const passo = pos(c.lot_step) ? c.lot_step : 0.01;
        const piso = Math.max(pos(minimo) ? minimo : 0.01, pos(c.floor_lot) ? c.floor_lot : 0);
        const teto = pos(c.max_lot) ? c.max_lot : 100;
        const loteDe = (d) => Math.floor(risco / (d * pv) / passo) * passo;
        const bruto = loteDe(dm);
        lote = Math.min(teto, Math.max(piso, bruto));
        travou = lote !== bruto;
        const pontas = faixa.map((v) => {
          const d = distancia(v);
          const l = Math.min(teto, Math.max(piso, Math.round(loteDe(d) * 10000) / 10000));
          return { l, usd: d * pv * l };
        });
        lotes = pontas.map((p) => p.l).sort((a, b) => a - b);
        usd = pontas.map((p) => p.usd).sort((a, b) => a - b);
      }
    } else {
      const d = faixa.map(distancia);
      if (d.every(pos)) usd = d.map((x) => x * pv * lote);
    }
  }
  if (usd && !usd.every((x) => num(x) !== null)) usd = null;
  const meio = usd ? (usd[0] + usd[1]) / 2 : null;
  const custo = pos(pv) && pos(spec.tick_size)
    ? custoPorTrade(fichaSpreadPts(ctx), c.slippage_points, c.commission_per_lot, spec.tick_size, pv, lote) : null;
  return { lote, lotes, usd, meio, custo, alvo: variavel ? risco : null, risco: variavel && risco && !travou ? risco : meio };
}

export function fichaTaxaMinima(ctx, f) {
  const c = ctx.cfg;
  if (c.tp_mode !== 'rr' || !f || !f.custo || !pos(f.meio)) return null;
  return taxaMinima(f.custo.total, f.meio, media(c.rr_range));
}

export function fichaFaixaTxt(unidade, r) {
  if (!Array.isArray(r) || r.length !== 2) return '—';
  const faixa = fichaFaixa(fichaN(r[0]), fichaN(r[1]));
  if (unidade === 'rr') return t('nf.ficha.un.rr', { faixa });
  if (unidade === 'atr') return faixa + ' ATR';
  if (unidade === 'pips') return t('nf.ficha.un.pontos', { faixa });
  if (unidade === 'pct') return faixa + '%';
  if (unidade === 'money') return fichaFaixaDolar(r[0], r[1]);
  return '—';
}

export function fichaFala(ctx) {
  const c = ctx.cfg;
  return Array.isArray(c.blocks) && c.blocks.length === 0 ? `<p class="nf-fala warn">${esc(t('nf.ficha.sem_setup'))}</p>` : '';
}

export function fichaRodada(ctx) {
  const r = ctx.job && ctx.job.rodada;
  if (r && typeof r === 'object' && r.fase) return r;
  let cj = ctx.run && ctx.run.config_json;
  if (typeof cj === 'string') { try { cj = JSON.parse(cj); } catch (e) { cj = null; } }
  let u = cj && typeof cj === 'object' ? cj.ultima_rodada : null;
  if (typeof u === 'string') { try { u = JSON.parse(u); } catch (e) { u = null; } }
  return u && typeof u === 'object' ? u : null;
}

const loteTxt = (v) => (num(v) === null ? '—' : n(v, Math.abs(v * 100 - Math.round(v * 100)) > 1e-9 ? 3 : 2));
const hora = (h) => String(h).padStart(2, '0') + ':00';
const linha = (ir, rotulo, valor, classe = '') => `<button type="button" class="nf-fl${classe}" data-ir="${ir}"><span>${esc(rotulo)}</span><b>${valor}</b></button>`;

function horasTxt(c) {
  if (!c.session_on) return '24h';
  const mask = typeof c.session_hours === 'string' && c.session_hours.length === 24 ? c.session_hours : '';
  const ligadas = mask ? [...mask].filter((x) => x === '1').length : null;
  if (ligadas === 24 || (!mask && Number(c.session_start) === 0 && Number(c.session_end) === 24)) return t('nf.sess.h24');
  if (ligadas) return tn('nf.ficha.horas_dia', ligadas);
  return t('nf.ficha.horas_de_a', { de: hora(c.session_start), ate: hora(c.session_end) });
}

const SAIDAS = [
  ['trail', (c) => c.trail_mode && c.trail_mode !== 'off'], ['be', (c) => c.be_mode && c.be_mode !== 'off'], ['bars', (c) => c.exit_bars_on],
  ['hold', (c) => c.max_hold_on && c.max_hold_days > 0], ['fri', (c) => c.friday_close], ['frin', (c) => c.friday_noentry_on],
];
// chaves: nf.trail.rotulo nf.be.rotulo nf.bars.rotulo nf.hold.rotulo nf.fri.rotulo nf.frin.rotulo

export function fichaHTML(ctx) {
  const c = ctx.cfg;
  const f = fichaTrade(ctx);
  const conta = c.platform === 'mt5_netting' ? 'Netting' : c.platform === 'mt5_hedge' ? 'Hedge' : '—';
  const cab = [t('nf.ficha.titulo'), c.symbol || '—', c.timeframe || '—', conta].join(' · ');
  let arrisca;
  if (fichaVariavel(c)) {
    const p = c.sizing === 'risk' ? c.risk_pct / 100 : pos(c.capital) ? c.risk_money / c.capital : null;
    arrisca = `<button type="button" class="nf-fg" data-ir="risco:lote"><b class="nf-fgv">${esc(fichaDolar(f.risco))}</b>`
      + `<span>${esc(t('nf.ficha.variavel', { pct: p === null ? '—' : fichaN(p * 100) + '%', capital: dinheiro(c.capital, 0) }))}</span></button>`;
  } else {
    arrisca = `<button type="button" class="nf-fg" data-ir="risco:stop"><b class="nf-fgv">${esc(fichaDolar(f.meio))}</b>`
      + `<span>${esc(t('nf.ficha.lote_stop', { lote: loteTxt(f.lote), stop: fichaFaixaTxt(c.sl_mode, c.sl_range) }))}</span></button>`;
  }
  const taxa = fichaTaxaMinima(ctx, f);
  const paga = (c.tp_mode === 'rr'
    ? `<button type="button" class="nf-fg" data-ir="alvo:alvo"><b class="nf-fgv${taxa !== null && zonaDaTaxa(taxa) === 'ruim' ? ' nf-ruim' : ''}">${taxa === null ? '—' : esc(n(taxa * 100, 1) + '%')}</b>`
      + `<span>${esc(t('nf.ficha.taxa'))}</span></button>` : '')
    + linha('alvo:alvo', t('nf.ficha.alvo'), esc(fichaFaixaTxt(c.tp_mode, c.rr_range)))
    + linha('mercado:cst', t('nf.ficha.custo'), f.custo ? esc(dinheiro(f.custo.total, 2)) : '—')
    + linha('mercado:cst', t('nf.ficha.custo_stop'), f.custo && pos(f.meio) ? esc(n((f.custo.total / f.meio) * 100, 1) + '%') : '—');
  const d = (c.directions || [])[0];
  const dir = d === 'long' ? 'nf.ficha.dir.compra' : d === 'short' ? 'nf.ficha.dir.venda' : 'nf.ficha.dir.ambos';
  const regs = c.regime_on ? [['regime_vol', 'vol'], ['regime_calm', 'calmo'], ['regime_range', 'range'], ['mare', 'mare']].filter(([k]) => c[k]).map(([, r]) => t('nf.ficha.reg.' + r)) : [];
  // chaves: nf.ficha.reg.vol nf.ficha.reg.calmo nf.ficha.reg.range nf.ficha.reg.mare
  const opera = linha('construcao:dir', t('nf.ficha.direcao'), esc(t(dir)))
    + linha('construcao:sess', t('nf.ficha.horas'), esc(horasTxt(c)))
    + linha('construcao:reg', t('nf.ficha.regime'), esc(regs.length ? regs.join(', ') : t('nf.ficha.nenhum')));
  // chaves: nf.ficha.dir.compra nf.ficha.dir.venda nf.ficha.dir.ambos
  const saidas = SAIDAS.filter(([, on]) => on(c))
    .map(([l]) => linha('saidas:' + l, t('nf.' + l + '.rotulo'), ctx.valorDaLinha ? ctx.valorDaLinha('saidas', l) : '—')).join('')
    || `<p class="nf-vazio">${esc(t('nf.ficha.nenhuma'))}</p>`;
  const sec = (k, corpo) => `<section class="nf-fs"><h4>${esc(t(k))}</h4>${corpo}</section>`;
  return `<div class="nf-fcab">${esc(cab)}</div>${fichaFala(ctx)}`
    + sec('nf.ficha.sec.arrisca', arrisca) + sec('nf.ficha.sec.paga', paga) + sec('nf.ficha.sec.opera', opera) + sec('nf.ficha.sec.saidas', saidas);
}

export function fichaAbasHTML(ctx) {
  const aba = ctx.ui && ctx.ui.aba === 'mina' ? 'mina' : 'ficha';
  const b = (k) => `<button type="button" role="tab" class="nf-aba${aba === k ? ' on' : ''}" aria-selected="${aba === k}" data-aba="${k}">${esc(t('nf.ficha.aba.' + k))}</button>`;
  return `<div class="nf-abas" role="tablist">${b('ficha')}${b('mina')}</div>`;
}
// chaves: nf.ficha.aba.ficha nf.ficha.aba.mina

export function fichaCompletaHTML(ctx) {
  const r = fichaRodada(ctx);
  if (!r) return fichaHTML(ctx);
  return fichaAbasHTML(ctx) + (ctx.ui && ctx.ui.aba === 'mina' ? minaHTML(r) : fichaHTML(ctx));
}
