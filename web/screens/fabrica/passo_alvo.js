// The target station: the profit target as a multiple of the stop (a fader between "win big" and
// "hit often", with the break-even win rate after costs) or in another unit, and the trade drawing.
import { t, n, esc, semMovimento } from '/web/app.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import {
  FADER, posicaoDoFader, faixaDoFader, centroDoFader, taxaMinima, zonaDaTaxa, ganhoNoAlvo, converterAlvoEntre, distanciaNaUnidade,
} from '/web/screens/fabrica/contas.js';
import { faixaHTML, atualizarFaixa, ligarFaixa } from '/web/screens/fabrica/faixa.js';
import { fichaTrade, fichaTaxaMinima, fichaFaixaTxt, fichaFaixaDolar, fichaDolar, fichaN, fichaPrecoRef } from '/web/screens/fabrica/ficha.js';
import { viva, reviver, umaVez } from '/web/screens/fabrica/secoes.js';

// chaves: nf.alvo.modo.rr nf.alvo.modo.atr nf.alvo.modo.pips nf.alvo.modo.pct
const UNIDADES = ['rr', 'atr', 'pips', 'pct'];
const SUFIXO = { rr: '×', atr: 'ATR', pct: '%' };
const media = (r) => (r[0] + r[1]) / 2;
const vezesTxt = (r) => (r[0] === r[1] ? fichaN(r[0]) : t('nf.ficha.faixa', { a: fichaN(r[0]), b: fichaN(r[1]) })) + '×';

// The fader's track: every 50 positions coloured by the zone of the win rate at that centre.
export function trilhoPintado(custo, stop) {
  if (!(Number(custo) >= 0) || !(stop > 0) || custo === null) return '';
  const paradas = [];
  for (let p = 0; p <= FADER.PASSOS; p += 50) {
    const tx = taxaMinima(custo, stop, centroDoFader(p));
    paradas.push(`var(${tx !== null && zonaDaTaxa(tx) === 'ruim' ? '--nf-zona-ruim' : '--nf-zona-neutra'}) ${p / 10}%`);
  }
  return `linear-gradient(to right, ${paradas.join(', ')})`;
}

function figuras(ctx) {
  const c = ctx.cfg;
  const f = fichaTrade(ctx);
  const taxa = fichaTaxaMinima(ctx, f);
  const alvoUsd = c.tp_mode === 'rr' && f.meio > 0 ? f.meio * media(c.rr_range) : null;
  const custo = f.custo ? f.custo.total : null;
  return {
    f, taxa, zona: taxa === null ? null : zonaDaTaxa(taxa), alvoUsd, custo,
    parte: alvoUsd > 0 && custo !== null ? custo / alvoUsd : null,
    ganho: c.tp_mode === 'rr' && f.usd ? ganhoNoAlvo(f.usd, c.rr_range) : null,
  };
}

// The candle path behind the drawing: 18 moves; the last close sits at 0.
const MOVES = [0.10, -0.06, 0.12, 0.05, -0.09, 0.14, 0.08, -0.05, 0.11, -0.12, 0.07, 0.13, -0.04, 0.09, 0.06, -0.08, 0.10, 0.05];
const VELAS = (() => {
  let fecha = 0;
  const v = MOVES.map((m, i) => {
    const abre = fecha;
    fecha = abre + m;
    return { abre, fecha, alta: Math.max(abre, fecha) + 0.04 + (i % 3) * 0.03, baixa: Math.min(abre, fecha) - 0.04 - (i % 2) * 0.04 };
  });
  const ult = fecha;
  return v.map((x) => ({ abre: x.abre - ult, fecha: x.fecha - ult, alta: x.alta - ult, baixa: x.baixa - ult }));
})();

export function desenhoGeometria(w, stopUsd, alvoUsd, custo) {
  const W = w > 0 ? w : 560;
  const fimZona = W - 86;
  const xe = Math.round(14 + 0.5 * (fimZona - 14));
  const g = { W, x0: 14, x1: W - 12, fimZona, xe, ok: stopUsd > 0 && alvoUsd > 0 };
  if (!g.ok) return g;
  const escala = 200 / (alvoUsd + stopUsd);
  let hs = stopUsd * escala, ha = alvoUsd * escala;
  if (hs < 30) { hs = 30; ha = 170; } else if (ha < 30) { ha = 30; hs = 170; }
  g.hs = hs; g.ha = ha;
  g.ye = Math.round(20 + ha);
  g.hc = custo > 0 ? Math.min(24, Math.max(2, (custo * hs) / stopUsd)) : 0;
  const nv = Math.max(7, Math.min(18, Math.floor((xe - 14 - 14) / 11)));
  const esp = (xe - 14) / nv;
  const vis = VELAS.slice(VELAS.length - nv);
  const fundo = Math.min(...vis.map((v) => v.baixa));
  const k = Math.min(1, (228 - g.ye) / (Math.abs(fundo) * 96 || 1));
  const y = (v) => g.ye - v * 96 * k;
  const larg = Math.max(3, Math.min(7, 0.55 * esp));
  g.velas = vis.map((v, i) => {
    const x = xe - (nv - 1 - i) * esp - esp / 2;
    return { x, y0: y(v.alta), y1: y(v.baixa), top: Math.min(y(v.abre), y(v.fecha)), alt: Math.max(1, Math.abs(y(v.abre) - y(v.fecha))), larg, sobe: v.fecha >= v.abre };
  });
  return g;
}

export function desenhoDoTradeSVG(g, { stopUsd, alvoUsd, custo } = {}) {
  const rot = esc(t('nf.alvo.desenho'));
  if (!g.ok) return `<div class="nf-asvg vazio" role="img" aria-label="${rot}"><p class="nf-vazio">${esc(t('nf.alvo.sem_desenho'))}</p></div>`;
  const grade = [];
  for (let y = 20; y <= 220; y += 25) grade.push(`<line class="nf-ag" x1="${g.x0}" x2="${g.x1}" y1="${y}" y2="${y}"/>`);
  const velas = g.velas.map((v, i) => `<g class="nf-ak${v.sobe ? ' sobe' : ''}" data-g="vela${i}" style="--k:${i}"><line x1="${v.x.toFixed(1)}" x2="${v.x.toFixed(1)}" y1="${v.y0.toFixed(1)}" y2="${v.y1.toFixed(1)}"/>`
    + `<rect x="${(v.x - v.larg / 2).toFixed(1)}" width="${v.larg.toFixed(1)}" y="${v.top.toFixed(1)}" height="${v.alt.toFixed(1)}"/></g>`).join('');
  const etiqueta = (nome, y, txt, classe) => `<g class="nf-aet ${classe}" data-g="${nome}" transform="translate(${g.W - 78},${(y - 11).toFixed(1)})"><rect width="66" height="22" rx="5"/><text x="33" y="15" text-anchor="middle">${esc(txt)}</text></g>`;
  const zonaX = g.xe, zonaW = g.fimZona - g.xe;
  return `<svg class="nf-asvg" viewBox="0 0 ${g.W} 240" width="100%" height="240" role="img" aria-label="${rot}">`
    + '<defs><linearGradient id="nf-ga" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="var(--green)" stop-opacity=".45"/><stop offset="1" stop-color="var(--green)" stop-opacity=".08"/></linearGradient>'
    + '<linearGradient id="nf-gs" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="var(--red)" stop-opacity=".08"/><stop offset="1" stop-color="var(--red)" stop-opacity=".45"/></linearGradient>'
    + '<pattern id="nf-gc" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><line x1="0" y1="0" x2="0" y2="6" stroke="var(--muted)" stroke-width="2"/></pattern></defs>'
    + grade.join('') + velas
    + `<rect data-g="alvo" class="nf-az alvo" x="${zonaX}" width="${zonaW}" y="${(g.ye - g.ha).toFixed(1)}" height="${g.ha.toFixed(1)}" fill="url(#nf-ga)"/>`
    + `<rect data-g="stop" class="nf-az stop" x="${zonaX}" width="${zonaW}" y="${g.ye}" height="${g.hs.toFixed(1)}" fill="url(#nf-gs)"/>`
    + (g.hc ? `<rect data-g="custo" class="nf-az custo" x="${zonaX}" width="${zonaW}" y="${(g.ye - g.hc).toFixed(1)}" height="${g.hc.toFixed(1)}" fill="url(#nf-gc)"/>`
      + `<text class="nf-act" data-g="custo-rot" x="${zonaX + 4}" y="${(g.ye - g.hc - 3).toFixed(1)}">${esc(t('nf.alvo.custo_rot', { v: fichaDolar(custo) }))}</text>` : '')
    + `<line data-g="entrada" class="nf-ae" x1="${g.x0}" x2="${g.fimZona}" y1="${g.ye}" y2="${g.ye}"/>`
    + etiqueta('e-alvo', g.ye - g.ha / 2, fichaDolar(alvoUsd, true), 'alvo') + etiqueta('e-entrada', g.ye, t('nf.alvo.entrada'), 'entrada')
    + etiqueta('e-stop', g.ye + g.hs / 2, fichaDolar(-stopUsd), 'stop') + '</svg>';
}

// Redraws the drawing in its box; the shapes of an existing drawing are moved, so that they glide.
export function desenhoAtualizar(caixa, fig) {
  if (!caixa) return;
  const w = caixa.clientWidth || 560;
  const dados = { stopUsd: fig.f.meio, alvoUsd: fig.alvoUsd, custo: fig.custo };
  const g = desenhoGeometria(w, dados.stopUsd, dados.alvoUsd, dados.custo);
  const html = desenhoDoTradeSVG(g, dados);
  const svg = caixa.querySelector('svg.nf-asvg');
  const chave = [g.ok, g.W, !!g.hc, g.velas ? g.velas.length : 0].join('|');
  if (svg && caixa.qnChave === chave && g.ok) {
    const novo = new DOMParser().parseFromString(html, 'image/svg+xml').documentElement;
    const copiar = (de, para) => {
      for (const a of de.attributes) if (para.getAttribute(a.name) !== a.value) para.setAttribute(a.name, a.value);
      if (!de.children.length && para.textContent !== de.textContent) para.textContent = de.textContent;
      [...de.children].forEach((filho, i) => { if (para.children[i]) copiar(filho, para.children[i]); });
    };
    for (const el of novo.querySelectorAll('[data-g]')) {
      const velho = svg.querySelector(`[data-g="${el.getAttribute('data-g')}"]`);
      if (velho) copiar(el, velho);
    }
    return;
  }
  caixa.innerHTML = html;
  caixa.qnChave = chave;
  const novo = caixa.querySelector('svg.nf-asvg');
  if (novo) setTimeout(() => novo.classList.add('pronto'), semMovimento() ? 0 : 60);
}

function opcoesDaFaixa(ctx) {
  const m = ctx.cfg.tp_mode;
  return {
    id: 'alvo', regua: null, barra: false, modo: m, valores: ctx.cfg.rr_range, rotuloDe: t('nf.faixa.de'), rotuloAte: t('nf.faixa.ate'),
    nomeDe: t('nf.alvo.min'), nomeAte: t('nf.alvo.max'), sufixo: m === 'pips' ? t('nf.stop.un.pts') : SUFIXO[m] || '', modoNumero: ctx.modoNumero,
  };
}

function secoes(ctx) {
  const c = ctx.cfg;
  const fig = figuras(ctx);
  const rr = c.tp_mode === 'rr';
  const pos = posicaoDoFader(media(c.rr_range));
  const taxa = `<div class="nf-taxa"><b class="nf-taxa-v${fig.zona === 'ruim' ? ' nf-ruim' : ''}">${fig.taxa === null ? '—' : esc(n(fig.taxa * 100, 1) + '%')}</b>`
    + `<span>${esc(t('nf.alvo.taxa'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.alvo.taxa.ajuda'))}" aria-label="${esc(t('nf.alvo.taxa.ajuda'))}">?</button></span></div>`;
  const ver = ctx.ui.avancado || !rr;
  const uns = ctx.ui.avancado ? UNIDADES : ['rr', c.tp_mode].filter((x, i, a) => a.indexOf(x) === i);
  const unidades = ver ? `<div class="nf-seg-t">${esc(t('nf.alvo.em'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.alvo.em.ajuda'))}" aria-label="${esc(t('nf.alvo.em.ajuda'))}">?</button><span class="nf-selo">${esc(t('nf.avancado'))}</span></div>`
    + `<div class="nf-seg" role="group">${uns.map((k) => `<button type="button" class="nf-opc${c.tp_mode === k ? ' on' : ''}" aria-pressed="${c.tp_mode === k}" data-tp="${k}">${esc(t('nf.alvo.modo.' + k))}</button>`).join('')}</div>` : '';
  const tabela = `<table class="nf-tab"><tr><th>${esc(t('nf.alvo.ganho'))}</th><td>${fig.ganho ? esc(fichaFaixaDolar(fig.ganho[0], fig.ganho[1])) : '—'}</td></tr>`
    + (rr ? `<tr><th>${esc(t('nf.alvo.vezes'))}</th><td>${esc(vezesTxt(c.rr_range))}</td></tr>`
      : `<tr><th>${esc(t('nf.ficha.alvo'))}</th><td>${esc(fichaFaixaTxt(c.tp_mode, c.rr_range))}</td></tr>`)
    + `<tr><th>${esc(t('nf.alvo.custo_come'))}</th><td>${fig.parte === null ? '—' : esc(n(fig.parte * 100, 1) + '%')}</td></tr></table>`;
  return { fig, pos: pos === null ? 500 : Math.round(pos), rr, taxa, unidades, tabela };
}

function trocarUnidade(ctx, para) {
  const c = ctx.cfg;
  if (c.tp_mode === para) return;
  const s = (ctx.ativo && ctx.ativo.spec) || {};
  const f = fichaTrade(ctx);
  const atr = ctx.medidas && ctx.medidas.atr ? ctx.medidas.atr.mediana : null;
  const base = { atr, pv: s.point_value, lote: f.lote, tick: s.tick_size, preco: fichaPrecoRef(ctx) };
  const stop = distanciaNaUnidade(c.sl_mode, media(c.sl_range), base);
  const conv = converterAlvoEntre(c.tp_mode, para, c.rr_range, { ...base, stop });
  ctx.mudar(() => ctx.acoes.trocarUnidadeDoAlvo(para, conv));
}

const desligadores = new WeakMap();

export const PASSO_ALVO = {
  estacao: 'alvo',
  valor(linha, ctx) { return esc(fichaFaixaTxt(ctx.cfg.tp_mode, ctx.cfg.rr_range)); },
  linha() { return {}; },
  chave() { return null; },
  corpo(linha, ctx) {
    const s = secoes(ctx);
    return `<div class="nf-fader${s.rr ? '' : ' apagado'}"><span class="nf-fdr-l">${esc(t('nf.alvo.ganhar'))}</span>`
      + `<input type="range" min="0" max="1000" step="1" value="${s.pos}" data-fader aria-label="${esc(t('nf.alvo.fader'))}"${s.rr ? '' : ' disabled'}>`
      + `<span class="nf-fdr-l">${esc(t('nf.alvo.acertar'))}</span>${viva('taxa', s.taxa)}</div>`
      + viva('unidades', s.unidades) + faixaHTML(opcoesDaFaixa(ctx)) + viva('tabela', s.tabela)
      + `<div class="nf-adesenho"${s.rr ? '' : ' hidden'}></div>`;
  },
  // Called again when the row opens or closes in place: the station's own presses are bound once,
  // the range control and the drawing's size watch each time the open row brings new ones.
  ligar(el, ctx) {
    if (umaVez(el, 'alvo')) {
      el.addEventListener('click', (ev) => {
        const b = ev.target.closest('button[data-tp]');
        if (b && !b.disabled) trocarUnidade(ctx, b.dataset.tp);
      });
      el.addEventListener('input', (ev) => {
        if (!ev.target.matches('[data-fader]')) return;
        const r = faixaDoFader(Number(ev.target.value));
        const c = ctx.cfg;
        const mudou = r[0] !== c.rr_range[0] || r[1] !== c.rr_range[1];
        if (c.tp_mode === 'rr' && mudou) ctx.mudar((k) => { k.rr_range = r; });
      });
    }
    const fx = el.querySelector('[data-faixa="alvo"]');
    if (fx && umaVez(fx, 'faixa')) {
      this.sair(el);
      const parar = ligarFaixa(fx, { regua: [], modo: () => ctx.cfg.tp_mode, valores: () => ctx.cfg.rr_range, modoNumero: () => ctx.modoNumero, aoMudar: (r) => ctx.mudar((k) => { k.rr_range = r; }) });
      const caixa = el.querySelector('.nf-adesenho');
      const obs = caixa && typeof ResizeObserver === 'function' ? new ResizeObserver(() => desenhoAtualizar(caixa, figuras(ctx))) : null;
      if (obs) obs.observe(caixa);
      desligadores.set(el, () => { parar(); if (obs) obs.disconnect(); });
    } else if (!fx) this.sair(el);  // the row closed: its drawing is no longer watched
  },
  atualizar(el, ctx) {
    if (ctx.ui.aberta !== 'alvo') return;
    const s = secoes(ctx);
    reviver(el, { taxa: s.taxa, unidades: s.unidades, tabela: s.tabela });
    const fader = el.querySelector('[data-fader]');
    if (fader) {
      if (document.activeElement !== fader) fader.value = String(s.pos);
      fader.disabled = !s.rr;
      fader.closest('.nf-fader').classList.toggle('apagado', !s.rr);
      fader.setAttribute('aria-valuetext', vezesTxt(ctx.cfg.rr_range));
      fader.style.background = s.rr && s.fig.custo !== null ? trilhoPintado(s.fig.custo, s.fig.f.meio) : '';
    }
    const fx = el.querySelector('[data-faixa="alvo"]');
    if (fx) atualizarFaixa(fx, opcoesDaFaixa(ctx));
    const caixa = el.querySelector('.nf-adesenho');
    if (caixa) { caixa.hidden = !s.rr; if (s.rr) desenhoAtualizar(caixa, s.fig); }
  },
  sair(el) { const d = desligadores.get(el); if (d) d(); },
};
registrarPasso(PASSO_ALVO);
