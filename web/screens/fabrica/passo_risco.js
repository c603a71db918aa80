// The risk station: capital, lot sizing, stop distance and the risk ceiling, each shown in money
// from the asset's contract, the period's ATR and the costs.
import { t, n, dinheiro, esc } from '/web/app.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import { atalhosDeLote, loteEfetivo, casasDoDolar, REGUA_ATR, REGUA_DOLAR, converterStop, converterStopEntre } from '/web/screens/fabrica/contas.js';
import { faixaHTML, atualizarFaixa, ligarFaixa } from '/web/screens/fabrica/faixa.js';
import { fichaTrade, fichaVariavel, fichaFaixaTxt, fichaFaixaDolar, fichaN, fichaPrecoRef, fichaDolar } from '/web/screens/fabrica/ficha.js';
import { lerCampo, numCampo, viva, reviver, esquecerAoSair, secoesHTML, aoClicarBotao, umaVez } from '/web/screens/fabrica/secoes.js';
// chaves: nf.lote.pct nf.lote.dolar

// chaves: nf.stop.modo.atr nf.stop.modo.money nf.stop.modo.pips nf.stop.modo.pct
// chaves: nf.stop.atalho.apertado nf.stop.atalho.normal nf.stop.atalho.largo
const ATALHOS = [[[0.8, 1.2], 'apertado'], [[1.5, 2.5], 'normal'], [[2.5, 4], 'largo']];
const UN_STOP = { atr: 'ATR', money: '', pips: null, pct: '%' };

export function riscoVariavel(c) { return fichaVariavel(c); }
const minimoDe = (ctx) => {
  const s = (ctx.ativo && ctx.ativo.spec) || {};
  return Number(s.min_lot) > 0 ? Number(s.min_lot) : Number(ctx.cfg.min_lot) > 0 ? Number(ctx.cfg.min_lot) : 0.01;
};
export function riscoLoteEfetivo(ctx) {
  const c = ctx.cfg;
  return loteEfetivo({ lot: c.lot, min_lot: minimoDe(ctx), floor_lot: c.floor_lot, max_lot: c.max_lot });
}
const lote2 = (v) => n(v, Math.abs(v * 100 - Math.round(v * 100)) > 1e-9 ? 3 : 2);
const igual = (a, b) => Math.abs(a - b) < 1e-9;
const spec = (ctx) => (ctx.ativo && ctx.ativo.spec) || {};

function opcoesDaFaixa(ctx) {
  const c = ctx.cfg;
  const modo = c.sl_mode;
  const regua = modo === 'atr' ? REGUA_ATR : modo === 'money' ? REGUA_DOLAR : null;
  return {
    id: 'stop', regua, barra: !!regua, modo, valores: c.sl_range, rotuloDe: t('nf.faixa.de'), rotuloAte: t('nf.faixa.ate'),
    nomeDe: t('nf.stop.min'), nomeAte: t('nf.stop.max'), prefixo: modo === 'money' ? '$' : '',
    sufixo: modo === 'pips' ? t('nf.stop.un.pts') : UN_STOP[modo] || '', modoNumero: ctx.modoNumero,
    formatar: (v) => (modo === 'money' ? dinheiro(v, casasDoDolar(v)) : fichaN(v) + (modo === 'atr' ? ' ATR' : '')),
  };
}

function lotesHTML(ctx) {
  const c = ctx.cfg;
  const min = minimoDe(ctx);
  const ef = riscoLoteEfetivo(ctx);
  const chips = atalhosDeLote(min) || [];
  const varia = fichaVariavel(c);
  const marcado = (v) => !varia && igual(v, ef);
  let outro = '', classe = '';
  if (!varia) {
    if (Number(c.lot) > 0 && Number(c.lot) < min) { outro = numCampo(c.lot); classe = ' cinza'; }
    else if (!chips.some((v) => igual(v, ef))) { outro = numCampo(ef); classe = ' on'; }
  }
  let html = `<div class="nf-lotes${varia ? ' apagado' : ''}"><div class="nf-ops" role="group">`
    + chips.map((v) => `<button type="button" class="nf-chip${marcado(v) ? ' on' : ''}" aria-pressed="${marcado(v)}" data-lote="${v}">${esc(lote2(v))}</button>`).join('')
    + `<input class="inp nf-outro${classe}" inputmode="decimal" data-campo="lot" value="${esc(outro)}" placeholder="${esc(t('nf.lote.outro'))}" aria-label="${esc(t('nf.lote.outro'))}"></div></div>`;
  if (ctx.ui.avancado) {
    const dinheiroStop = c.sl_mode === 'money';
    html += `<div class="nf-seg-t">${esc(t('nf.lote.tipo'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.lote.tipo.ajuda'))}" aria-label="${esc(t('nf.lote.tipo.ajuda'))}">?</button></div>`
      + `<div class="nf-seg" role="group"><button type="button" class="nf-opc${varia ? '' : ' on'}" aria-pressed="${!varia}" data-sizing="fixed">${esc(t('nf.lote.fixo'))}</button>`
      + `<button type="button" class="nf-opc${varia ? ' on' : ''}" aria-pressed="${varia}" data-sizing="var"${dinheiroStop ? ' disabled' : ''}>${esc(t('nf.lote.variavel'))}</button></div>`;
    if (varia) {
      const emDolar = c.sizing === 'risk_money';
      html += `<div class="nf-var"><label class="nf-campo"><span>${esc(t('nf.lote.arriscando'))}</span>`
        + `<input class="inp" inputmode="decimal" data-campo="risco" value="${esc(numCampo(emDolar ? c.risk_money : c.risk_pct))}" aria-label="${esc(t('nf.lote.arriscando'))}"></label>`
        + `<div class="nf-seg" role="group">${['risk', 'risk_money'].map((k) => `<button type="button" class="nf-opc${c.sizing === k ? ' on' : ''}" aria-pressed="${c.sizing === k}" data-risco-un="${k}">${esc(t(k === 'risk' ? 'nf.lote.pct' : 'nf.lote.dolar'))}</button>`).join('')}</div>`
        + `<label class="nf-campo"><span>${esc(t('nf.lote.minimo'))}</span><input class="inp" inputmode="decimal" data-campo="floor_lot" value="${esc(numCampo(c.floor_lot))}"></label>`
        + `<label class="nf-campo"><span>${esc(t('nf.lote.maximo'))}</span><input class="inp" inputmode="decimal" data-campo="max_lot" value="${esc(numCampo(c.max_lot))}"></label></div>`;
    }
  }
  return html;
}

function unidadesHTML(ctx) {
  const c = ctx.cfg;
  const b = (k) => `<button type="button" class="nf-opc${c.sl_mode === k ? ' on' : ''}" aria-pressed="${c.sl_mode === k}" data-sl="${k}">${esc(t('nf.stop.modo.' + k))}</button>`;
  const extras = ctx.ui.avancado ? ['pips', 'pct'] : ['pips', 'pct'].filter((k) => k === c.sl_mode);
  return `<div class="nf-seg" role="group">${b('atr')}${b('money')}</div>`
    + (extras.length ? `<div class="nf-seg" role="group">${extras.map(b).join('')}<span class="nf-selo">${esc(t('nf.avancado'))}</span></div>` : '');
}

function atalhosHTML(ctx) {
  const c = ctx.cfg;
  if (!ctx.ui.avancado || c.sl_mode !== 'atr') return '';
  return `<div class="nf-ops" role="group">${ATALHOS.map(([f, k]) => {
    const on = igual(c.sl_range[0], f[0]) && igual(c.sl_range[1], f[1]);
    return `<button type="button" class="nf-chip${on ? ' on' : ''}" aria-pressed="${on}" data-atalho="${f.join(',')}">${esc(t('nf.stop.atalho.' + k))}</button>`;
  }).join('')}</div>`;
}

function pctDoCapital(v, cap) {
  if (!(cap > 0) || !Number.isFinite(v)) return '—';
  const p = (v / cap) * 100;
  return n(p, Math.abs(p) < 1 ? 2 : 1) + '%';
}

function tabelaHTML(ctx) {
  const c = ctx.cfg;
  const f = fichaTrade(ctx);
  const s = spec(ctx);
  const atr = ctx.medidas && ctx.medidas.atr;
  const linhas = [];
  const l = (k, v, classe = '') => linhas.push(`<tr${classe ? ` class="${classe}"` : ''}><th>${esc(k)}</th><td>${v}</td></tr>`);
  l(t('nf.stop.perda'), f.usd ? esc(fichaFaixaDolar(-f.usd[0], -f.usd[1])) : '—', 'nf-perda');
  if (f.usd) {
    const a = pctDoCapital(f.usd[0], c.capital), b = pctDoCapital(f.usd[1], c.capital);
    l(t('nf.stop.t.capital'), esc(a === b ? a : t('nf.ficha.faixa', { a, b })));
  } else l(t('nf.stop.t.capital'), '—');
  const varia = fichaVariavel(c);
  if (c.sl_mode !== 'atr' && !varia) {
    const r = f.usd && atr ? converterStop('atr', f.usd, atr.mediana, s.point_value, f.lote) : null;
    l(t('nf.stop.t.em_atr', { tf: c.timeframe || '—' }), r ? esc(fichaFaixaTxt('atr', r)) : '—');
  }
  if (c.sl_mode === 'atr' && !varia) {
    const v = atr && Number(atr.p90) > 0 && Number(s.point_value) > 0 ? c.sl_range[1] * atr.p90 * s.point_value * f.lote : null;
    l(t('nf.stop.t.agitado'), v === null ? '—' : esc(t('nf.stop.t.ate', { v: fichaDolar(v) })));
  }
  if (varia) l(t('nf.stop.t.lote'), f.lotes ? esc(f.lotes[0] === f.lotes[1] ? lote2(f.lotes[0]) : t('nf.ficha.faixa', { a: lote2(f.lotes[0]), b: lote2(f.lotes[1]) })) : '—');
  l(t('nf.stop.t.custo'), f.custo && f.meio > 0 ? esc(t('nf.stop.t.custo_v', { custo: dinheiro(f.custo.total, 2), pct: n((f.custo.total / f.meio) * 100, 1) })) : '—');
  return `<div class="nf-seg-t">${esc(t('nf.stop.tabela'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.stop.tabela.ajuda'))}" aria-label="${esc(t('nf.stop.tabela.ajuda'))}">?</button></div>`
    + `<table class="nf-tab">${linhas.join('')}</table>`;
}

function secoes(linha, ctx) {
  const c = ctx.cfg;
  if (linha === 'cap') return { cap: `<label class="nf-campo"><span class="nf-fxp">$</span><input class="inp" inputmode="numeric" data-campo="capital" value="${esc(c.capital > 0 ? n(c.capital, 0) : '')}" aria-label="${esc(t('nf.cap.rotulo'))}"></label>` };
  if (linha === 'lote') return { lote: lotesHTML(ctx) };
  if (linha === 'stop') return { un: unidadesHTML(ctx), atalhos: atalhosHTML(ctx), tabela: tabelaHTML(ctx) };
  if (linha === 'teto') {
    return { teto: `<label class="nf-campo"><span>${esc(t('nf.faixa.ate'))}</span><span class="nf-fxp">$</span><input class="inp" inputmode="decimal" data-campo="max_risk_money" value="${esc(c.max_risk_money > 0 ? numCampo(c.max_risk_money, 2) : '')}" placeholder="${esc(t('nf.desligado'))}" aria-label="${esc(t('nf.teto.rotulo'))}"><span>${esc(t('nf.teto.por_trade'))}</span></label>` };
  }
  return {};
}

function trocarUnidade(ctx, para) {
  const c = ctx.cfg;
  if (c.sl_mode === para) return;
  const s = spec(ctx);
  const atr = ctx.medidas && ctx.medidas.atr;
  const conv = converterStopEntre(c.sl_mode, para, c.sl_range, {
    atr: atr ? atr.mediana : null, pv: s.point_value, tick: s.tick_size, lote: riscoLoteEfetivo(ctx), preco: fichaPrecoRef(ctx),
  });
  ctx.mudar(() => ctx.acoes.trocarUnidadeDoStop(para, conv));
}

// What a typed field takes: the capital, lot, risk and largest lot lie above 0, the smallest lot
// and the risk ceiling at 0 or more. Only the capital is refused in words at or below its 0; the
// others let such a number go, and their refusals never offer one.
const TOMA = {
  capital: { inteiro: true, acimaDe: 0 }, lot: { ofertasAcimaDe: 0 }, risco: { ofertasAcimaDe: 0 },
  max_lot: { ofertasAcimaDe: 0 }, floor_lot: { min: 0 }, max_risk_money: { min: 0 },
};
// A typed field: the value is stored when valid; a text that cannot be read, or a capital not above
// 0, is refused at the field; an empty field, or another value out of range, shows the stored one
// again.
function escrever(ctx, campo, entrada) {
  const v = lerCampo(entrada, ctx, TOMA[campo]);
  if (v === null) return;
  const c = ctx.cfg;
  // The capital counts in whole dollars: a decimal is refused at the field, never rounded.
  if (campo === 'capital' && v > 0) { ctx.mudar((k) => { k.capital = v; }); ctx.responder('cap'); }
  if (campo === 'lot' && v > 0) {
    const passo = Number(spec(ctx).lot_step) > 0 ? Number(spec(ctx).lot_step) : 0.01;
    ctx.mudar((k) => { k.sizing = 'fixed'; k.lot = Math.max(Math.round(v * 1000) / 1000, Math.min(passo, 0.01)); });
    ctx.responder('lote');
  }
  if (campo === 'risco' && v > 0) ctx.mudar((k) => { if (c.sizing === 'risk_money') k.risk_money = v; else k.risk_pct = v; });
  if (campo === 'floor_lot' && v >= 0) ctx.mudar((k) => { k.floor_lot = v; });
  if (campo === 'max_lot' && v > 0) ctx.mudar((k) => { k.max_lot = v; });
  if (campo === 'max_risk_money' && v >= 0) ctx.mudar((k) => { k.max_risk_money = v; k.max_risk_money_auto = false; });
}

const desligadores = new WeakMap();

export const PASSO_RISCO = {
  estacao: 'risco',
  visivel(linha, ctx) { return !(linha === 'teto' && ctx.cfg.sl_mode === 'money'); },
  valor(linha, ctx) {
    const c = ctx.cfg;
    if (linha === 'cap') return c.capital > 0 ? esc(dinheiro(c.capital, 0)) : '—';
    if (linha === 'lote') {
      if (!fichaVariavel(c)) return esc(lote2(riscoLoteEfetivo(ctx)));
      const risco = c.sizing === 'risk_money' ? t('nf.lote.risco.dolar', { v: fichaDolar(c.risk_money) }) : t('nf.lote.risco.pct', { v: numCampo(c.risk_pct, 2) + '%' });
      return esc(t('nf.lote.valor_var', { risco }));
    }
    if (linha === 'stop') {
      const f = fichaTrade(ctx);
      const txt = fichaFaixaTxt(c.sl_mode, c.sl_range);
      return esc(c.sl_mode === 'money' ? txt : txt + ' · ' + (f.usd ? fichaFaixaDolar(f.usd[0], f.usd[1]) : '—'));
    }
    if (linha === 'teto') return esc(c.max_risk_money > 0 ? fichaDolar(c.max_risk_money) : t('nf.desligado'));
    return '—';
  },
  linha() { return {}; },
  chave() { return null; },
  corpo(linha, ctx) {
    const s = secoes(linha, ctx);
    if (linha === 'stop') return viva('un', s.un) + faixaHTML(opcoesDaFaixa(ctx)) + viva('atalhos', s.atalhos) + viva('tabela', s.tabela);
    return secoesHTML(s);
  },
  // Called again when an answered row brings the next one: the station's own presses are bound
  // once, the stop's range control each time a row brings a new one.
  ligar(el, ctx) {
    if (umaVez(el, 'risco')) {
      aoClicarBotao(el, (b) => {
        const c = ctx.cfg;
        if (b.dataset.lote) { ctx.mudar((k) => { k.sizing = 'fixed'; k.lot = Number(b.dataset.lote); }); ctx.responder('lote'); }
        else if (b.dataset.sizing === 'var' && !fichaVariavel(c) && c.sl_mode !== 'money') ctx.mudar((k) => { k.sizing = ctx.acoes.ultimoLoteVariavel(); });
        else if (b.dataset.sizing === 'fixed' && fichaVariavel(c)) ctx.mudar((k) => { ctx.acoes.ultimoLoteVariavel(k.sizing); k.sizing = 'fixed'; });
        else if (b.dataset.riscoUn && b.dataset.riscoUn !== c.sizing) ctx.mudar((k) => { k.sizing = b.dataset.riscoUn; ctx.acoes.ultimoLoteVariavel(k.sizing); });
        else if (b.dataset.sl) trocarUnidade(ctx, b.dataset.sl);
        else if (b.dataset.atalho) ctx.mudar((k) => { k.sl_range = b.dataset.atalho.split(',').map(Number); });
      });
      el.addEventListener('change', (ev) => {
        const i = ev.target.closest('input[data-campo]');
        if (i) escrever(ctx, i.dataset.campo, i);
      });
      esquecerAoSair(el, () => this.atualizar(el, ctx));
    }
    const fx = el.querySelector('[data-faixa="stop"]');
    if (fx && umaVez(fx, 'faixa')) {
      this.sair(el);
      desligadores.set(el, ligarFaixa(fx, {
        regua: () => opcoesDaFaixa(ctx).regua || [], modo: () => ctx.cfg.sl_mode, valores: () => ctx.cfg.sl_range, modoNumero: () => ctx.modoNumero,
        aoMudar: (r) => ctx.mudar((k) => { k.sl_range = r; }),
      }));
    }
  },
  atualizar(el, ctx) {
    const aberta = ctx.ui.aberta;
    if (!aberta) return;
    reviver(el, secoes(aberta, ctx));
    const fx = el.querySelector('[data-faixa="stop"]');
    if (fx) atualizarFaixa(fx, opcoesDaFaixa(ctx));
  },
  sair(el) { const d = desligadores.get(el); if (d) d(); },
};
registrarPasso(PASSO_RISCO);
