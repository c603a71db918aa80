// The filters station (advanced): the base criteria of the in-sample/out-of-sample stage, the
// user's result filters and the result target with its refinement.
import { t, tn, n, esc } from '/web/app.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import { gruposDoSeletor } from '/web/screens/grade/colunas.js';
import { lerCampo, numCampo, viva, reviver, esquecerAoSair, secoesHTML, aoClicarBotao, umaVez } from '/web/screens/fabrica/secoes.js';
// chaves: nf.crit.pf nf.crit.trades nf.cota.plato.ajuda nf.cota.lapidar.ajuda

// chaves: nf.fil.fatia.completo nf.fil.fatia.is nf.fil.fatia.oos nf.crit.fatia.soma
const CRIT = [
  ['min_pf_is', 'nf.crit.pf', 'nf.fil.fatia.is', 'nf.crit.min_pf_is.ajuda'],
  ['min_pf_oos', 'nf.crit.pf', 'nf.fil.fatia.oos', 'nf.crit.min_pf_oos.ajuda'],
  ['min_trades', 'nf.crit.trades', 'nf.crit.fatia.soma', 'nf.crit.min_trades.ajuda'],
  ['min_trades_oos', 'nf.crit.trades', 'nf.fil.fatia.oos', 'nf.crit.min_trades_oos.ajuda'],
];
// chaves: nf.crit.min_pf_is.ajuda nf.crit.min_pf_oos.ajuda nf.crit.min_trades.ajuda nf.crit.min_trades_oos.ajuda
const FATIAS = ['completo', 'is', 'oos'];
const SINAL = { '>=': '≥', '<=': '≤', '>': '>' };
const PROXIMO_OP = { '>=': '<=', '<=': '>', '>': '>=' };
const COTAS = [40, 100, 200];
const ajuda = (k) => `<button type="button" class="nf-qq" data-ajuda="${esc(t(k))}" aria-label="${esc(t(k))}">?</button>`;
const ajudaTexto = (s) => (s ? `<button type="button" class="nf-qq" data-ajuda="${esc(s)}" aria-label="${esc(s)}">?</button>` : '');

// The base criteria as stored, over the asset defaults when the stage lacks one.
function criterios(ctx) {
  const base = (ctx.cfg.checks || []).find((c) => c.key === 'is_oos');
  const padrao = ((ctx.acoes.CHECKS_DEF || [])[0] || {}).params || {};
  return { ...padrao, ...((base && base.params) || {}) };
}
const pf = (v) => (Number.isFinite(Number(v)) && v !== null ? n(Number(v), Number.isInteger(Number(v)) ? 0 : Math.min(4, (String(v).split('.')[1] || '').length)) : '—');
export function critValor(ctx) {
  const p = criterios(ctx);
  return t('nf.crit.valor', { is: pf(p.min_pf_is), oos: pf(p.min_pf_oos), n: n(p.min_trades, 0), no: n(p.min_trades_oos, 0) });
}

function critHTML(ctx) {
  const p = criterios(ctx);
  return `<div class="nf-crit">${CRIT.map(([k, nome, fatia, aj]) => `<div class="nf-crit-l"><span class="nf-crit-n">${esc(t(nome))} <small>${esc(t(fatia))}</small></span>${ajuda(aj)}`
    + `<span class="nf-op">≥</span><input class="inp" inputmode="decimal" data-crit="${k}" value="${esc(numCampo(p[k], 2))}" aria-label="${esc(t(nome) + ' ' + t(fatia))}">`
    + `<span class="nf-trava" role="img" aria-label="${esc(t('nf.crit.trava'))}">🔒</span></div>`).join('')}</div>`;
}

// The vocabulary a filter may use: keyed, not sealed, not of a portfolio-only phase.
function itensDoVocabulario(ctx) {
  const so = ctx.acoes.SO_DO_PORTFOLIO || (() => false);
  return (ctx.filtros || []).filter((f) => f && f.key && !f.selada && !so(f.phase));
}

// The vocabulary grouped as the results grid's column picker groups it, narrowed by the search.
function grupos(itens, busca) {
  return gruposDoSeletor(itens, busca, t('nf.fil.outros')).map(([titulo, membros]) => ({ titulo, itens: membros }));
}

function vocabularioHTML(ctx, busca) {
  const itens = itensDoVocabulario(ctx);
  if (!itens.length) return `<p class="nf-vazio">${esc(t('nf.fil.sem_metrica'))}</p>`;
  const usados = new Set(ctx.cfg.filters.map((f) => f.key));
  return grupos(itens, busca).map((g) => `<div class="nf-flg"><h5>${esc(g.titulo || '')}</h5>${(g.itens || []).map((f) => {
    const uso = usados.has(f.key);
    return `<div class="nf-fli"><button type="button" class="nf-fladd${uso ? ' uso' : ''}" data-fil-add="${esc(f.key)}">${esc(f.label || f.key)}<span aria-hidden="true">${uso ? '✓' : '+'}</span></button>${ajudaTexto(f.help)}</div>`;
  }).join('')}</div>`).join('');
}

function escolhidosHTML(ctx) {
  const fs = ctx.cfg.filters;
  const vocab = new Map((ctx.filtros || []).map((f) => [f.key, f]));
  const naBase = ctx.acoes.NA_BASE || {};
  const temFatia = ctx.acoes.temFatia || (() => false);
  const linhas = fs.map((f, i) => {
    const e = vocab.get(f.key);
    const nome = (e && e.label) || f.key;
    const fatias = temFatia(f) ? `<span class="nf-seg" role="group">${FATIAS.map((s) => {
      const bloq = s !== 'completo' && (naBase[f.key] || []).includes(s);
      return `<button type="button" class="nf-opc${f.fatia === s ? ' on' : ''}" aria-pressed="${f.fatia === s}" data-fil-fatia="${i}:${s}"${bloq ? ' disabled' : ''}>${esc(t('nf.fil.fatia.' + s))}</button>`;
    }).join('')}</span>` : '';
    return `<div class="nf-flrow${f.legado ? ' legado' : ''}"><span class="nf-fln">${esc(nome)}</span>${fatias}`
      + `<button type="button" class="nf-op" data-fil-op="${i}" aria-label="${esc(t('nf.fil.inverter'))}">${esc(SINAL[f.op] || '≥')}</button>`
      + `<input class="inp" inputmode="decimal" data-fil-valor="${i}" value="${esc(numCampo(f.value, 4))}" aria-label="${esc(t('nf.fil.valor_de', { nome }))}">`
      + `<button type="button" class="nf-x" data-fil-del="${i}" aria-label="${esc(t('nf.fil.remover'))}">✕</button></div>`;
  });
  return `<h5>${esc(t('nf.fil.escolhidos', { n: fs.length }))}</h5>` + (linhas.join('') || `<p class="nf-vazio">${esc(t('nf.fil.vazio'))}</p>`);
}

function cotaHTML(ctx) {
  const c = ctx.cfg;
  const outro = COTAS.includes(c.target_results) ? '' : numCampo(c.target_results, 0);
  return `<div class="nf-ops" role="group">${COTAS.map((v) => `<button type="button" class="nf-chip${c.target_results === v ? ' on' : ''}" aria-pressed="${c.target_results === v}" data-cota="${v}">${esc(n(v, 0))}</button>`).join('')}`
    + `<input class="inp nf-outro${outro ? ' on' : ''}" inputmode="numeric" data-campo="cota" value="${esc(outro)}" placeholder="${esc(t('nf.cota.outro'))}" aria-label="${esc(t('nf.cota.outro'))}"></div>`
    + `<div class="nf-linha-sw"><button type="button" class="nf-sw" role="switch" aria-checked="${!!c.medir_plato}" data-plato aria-label="${esc(t('nf.cota.plato'))}"></button><span>${esc(t('nf.cota.plato'))}</span>${ajuda('nf.cota.plato.ajuda')}</div>`
    + `<label class="nf-campo${c.medir_plato ? '' : ' apagado'}"><span>${esc(t('nf.cota.lapidar'))}</span>${ajuda('nf.cota.lapidar.ajuda')}<input class="inp" inputmode="numeric" data-campo="refinar" value="${esc(numCampo(c.refinar_top, 0))}" aria-label="${esc(t('nf.cota.lapidar'))}"></label>`;
}

const buscas = new WeakMap();
function secoes(l, ctx) {
  if (l === 'crit') return { crit: critHTML(ctx) };
  if (l === 'fil') return { vocab: vocabularioHTML(ctx, buscas.get(ctx.ui) || ''), escolhidos: escolhidosHTML(ctx) };
  if (l === 'cota') return { cota: cotaHTML(ctx) };
  return {};
}

export const PASSO_FILTROS = {
  estacao: 'filtros',
  valor(l, ctx) {
    const c = ctx.cfg;
    if (l === 'crit') return esc(critValor(ctx));
    if (l === 'fil') return esc(c.filters.length ? tn('nf.fil.valor', c.filters.length) : t('nf.fil.nenhum'));
    if (l === 'cota') return c.target_results ? esc(tn('nf.cota.valor', c.target_results)) : '—';
    return '—';
  },
  linha() { return { destaque: '' }; },
  chave() { return null; },
  corpo(l, ctx) {
    const s = secoes(l, ctx);
    if (l === 'fil') {
      return `<div class="nf-fil"><div class="nf-fil-voc"><input class="inp" type="search" data-fil-busca value="${esc(buscas.get(ctx.ui) || '')}" placeholder="${esc(t('nf.fil.buscar'))}" aria-label="${esc(t('nf.fil.buscar'))}">`
        + `${viva('vocab', s.vocab)}</div><div class="nf-fil-esc">${viva('escolhidos', s.escolhidos)}</div></div>`;
    }
    return secoesHTML(s);
  },
  // Every press is taken on the station's element, bound once: an answered row that brings the
  // next one calls this again.
  ligar(el, ctx) {
    if (!umaVez(el, 'filtros')) return;
    const A = ctx.acoes;
    aoClicarBotao(el, (b, d) => {
      if (d.filAdd) {
        const e = (ctx.filtros || []).find((f) => f.key === d.filAdd);
        if (e) ctx.mudar((c) => { c.filters = [...c.filters, { key: e.key, op: e.op || '>=', value: e.value, fatia: 'completo' }]; });
      } else if (d.filFatia) {
        const [i, s] = d.filFatia.split(':');
        const f = ctx.cfg.filters[Number(i)];
        if (f && f.fatia !== s) ctx.mudar((c) => { c.filters[Number(i)].fatia = s; });
      } else if (d.filOp) {
        ctx.mudar((c) => { const f = c.filters[Number(d.filOp)]; f.op = PROXIMO_OP[f.op] || '>='; });
      } else if (d.filDel) {
        ctx.mudar((c) => { c.filters = c.filters.filter((_, i) => i !== Number(d.filDel)); });
      } else if (d.cota) {
        ctx.mudar((c) => { c.target_results = Number(d.cota); });
        ctx.responder('cota');
      } else if (b.hasAttribute('data-plato')) ctx.mudar((c) => { c.medir_plato = !c.medir_plato; });
    });
    el.addEventListener('input', (ev) => {
      if (!ev.target.matches('[data-fil-busca]')) return;
      buscas.set(ctx.ui, ev.target.value);
      reviver(el, { vocab: vocabularioHTML(ctx, ev.target.value) });
    });
    el.addEventListener('change', (ev) => {
      const i = ev.target;
      if (!i.matches('[data-crit], [data-fil-valor], [data-campo="cota"], [data-campo="refinar"]')) return;
      // The target, the refined count and the trade-count floors count in whole numbers: a decimal
      // is refused at the field.
      const crit = i.dataset.crit && (A.BASE_CRIT || []).find((b) => b.p === i.dataset.crit);
      const v = lerCampo(i, ctx, {
        inteiro: i.matches('[data-campo]') || !!(crit && crit.inteiro),
        ...(i.dataset.campo === 'refinar' ? { min: 0, max: 10 } : i.dataset.campo === 'cota' ? { min: 1 } : crit ? { min: crit.piso } : {}),
      });
      if (v === null) return;
      if (i.dataset.crit) {
        const x = crit ? A.pisoBase(crit, v) : null;
        if (x !== null) ctx.mudar(() => { A.baseParams()[crit.p] = x; });
      } else if (i.dataset.filValor !== undefined) ctx.mudar((c) => { c.filters[Number(i.dataset.filValor)].value = v; });
      else if (i.dataset.campo === 'cota' && v >= 1) { ctx.mudar((c) => { c.target_results = v; }); ctx.responder('cota'); }
      else if (i.dataset.campo === 'refinar') ctx.mudar((c) => { c.refinar_top = Math.min(10, Math.max(0, v)); });
    });
    esquecerAoSair(el, () => this.atualizar(el, ctx));
  },
  atualizar(el, ctx) { if (ctx.ui.aberta) reviver(el, secoes(ctx.ui.aberta, ctx)); },
};
registrarPasso(PASSO_FILTROS);
