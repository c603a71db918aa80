// The robustness station (advanced): the rigour preset and the ordered list of robustness stages
// with their parameters, the walk-forward mode and the markets of the cross-market stage.
import { t, esc } from '/web/app.js';
import { icone } from '/web/icones.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import { critValor } from '/web/screens/fabrica/passo_filtros.js';
import { lerCampo, numCampo, reviver, secoesHTML, aoClicarBotao, umaVez } from '/web/screens/fabrica/secoes.js';
import { recusado } from '/web/campo_numero.js';

// chaves: config.rigor.rapido config.rigor.preferido config.rigor.exigente config.rigor.padrao
const RIGORES = [['basico', 'config.rigor.rapido'], ['recomendado', 'config.rigor.preferido'], ['paranoico', 'config.rigor.exigente']];
const WF = [['quick', 'config.rigor.rapido'], ['standard', 'config.rigor.padrao']];
// chaves: config.etapa.is_oos.nome config.etapa.oos2.nome config.etapa.look_ahead.nome config.etapa.stability.nome config.etapa.mc_shuffle.nome config.etapa.mc_jitter.nome config.etapa.whatif.nome config.etapa.stress.nome config.etapa.multi_tf.nome config.etapa.cross_market.nome config.etapa.walk_forward.nome config.etapa.benchmark.nome
// chaves: config.etapa.is_oos.desc config.etapa.oos2.desc config.etapa.look_ahead.desc config.etapa.stability.desc config.etapa.mc_shuffle.desc config.etapa.mc_jitter.desc config.etapa.whatif.desc config.etapa.stress.desc config.etapa.multi_tf.desc config.etapa.cross_market.desc config.etapa.walk_forward.desc config.etapa.benchmark.desc

// Each check object gets a numeric id on first sight, kept for the life of the page.
const ids = new WeakMap();
let proximoId = 1;
const idDe = (c) => { if (!ids.has(c)) ids.set(c, proximoId++); return ids.get(c); };

const nomeDaEtapa = (ctx, key) => ctx.acoes.etapaNome(key);
// The second copy of a stage reads "#2", as the funnel labels it.
export const rotuloDaEtapa = (ctx, c) => nomeDaEtapa(ctx, c.key) + (c.dup > 0 ? ' #' + (c.dup + 1) : '');
const temAnimacao = (ctx, key) => Array.isArray(ctx.acoes.TEM_ANIMACAO) && ctx.acoes.TEM_ANIMACAO.includes(key) && typeof ctx.acoes.painelDaEtapa === 'function';
const temParams = (c) => c.params && Object.keys(c.params).length > 0;
const aberturas = new WeakMap();
const aberta = (ctx) => aberturas.get(ctx.ui) ?? null;

export function abrirEtapa(ctx, check) { aberturas.set(ctx.ui, check ? idDe(check) : null); }

function baseHTML(ctx) {
  if (!ctx.cfg.checks.some((c) => c.key === 'is_oos')) return '';
  return `<li class="nf-etp base"><span class="nf-etp-n">1</span><span class="nf-trava" role="img" aria-label="${esc(t('config.etapa.base_fixa'))}">🔒</span>`
    + `<span class="nf-etp-t">${esc(nomeDaEtapa(ctx, 'is_oos'))}</span><span class="nf-etp-r">${esc(critValor(ctx))}</span>`
    + `<button type="button" class="btn ghost" data-ir="filtros:crit">${esc(t('nf.etp.abrir_filtros'))}</button></li>`;
}

// The markets box; a chip is marked while its market is among the factory's chosen ones.
function xmHTML(estado, ctx) {
  if (!estado) return `<p class="nf-vazio">${esc(t('config.xm.carregando'))}</p>`;
  if (estado.estado === 'escolha') return `<p class="nf-vazio">${esc(t('nf.etp.xm.escolha'))}</p>`;
  if (estado.estado === 'falha') return `<p class="nf-vazio">${esc(t('nf.etp.xm.falha'))}</p>`;
  if (estado.estado !== 'ok' || !estado.itens.length) return `<p class="nf-vazio">${esc(t('nf.etp.xm.vazio', { ativo: estado.ativo || '' }))}</p>`;
  return `<div class="nf-seg-t">${esc(t('nf.etp.xm'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.etp.xm.ajuda'))}" aria-label="${esc(t('nf.etp.xm.ajuda'))}">?</button></div>`
    + `<div class="nf-ops">${estado.itens.map((x) => {
      const rot = x.baixado ? x.nome : x.nome + ': ' + (x.instalado ? t('nf.etp.xm.falta') : t('nf.etp.xm.nao_tem', { tf: estado.tf || '' }));
      const on = (ctx.cfg.xm_symbols || []).includes(x.id);
      return `<button type="button" class="nf-chip${on ? ' on' : ''}" aria-pressed="${on}" data-xm="${esc(x.id)}"${x.baixado ? '' : ' disabled'}>${esc(rot)}</button>`;
    }).join('')}</div>`;
}

function resumoDaEtapa(ctx, c) {
  if (c.key === 'cross_market' && c.on && !(ctx.cfg.xm_symbols || []).length) return `<span class="warn">${esc(t('config.xm.sem_mercado'))}</span>`;
  return temParams(c) ? ctx.acoes.checkSummary(c) : '';
}
// A stage setting as its box shows it: a number in the format the box is read in, so that what is
// shown, typed back, is the same number.
const mostrado = (ctx, v) => (typeof v === 'number' ? numCampo(v, 6, ctx.modoNumero) : v ?? '');
const painelHTML = (ctx, c) => `<div class="chk-anim-pnl">${ctx.acoes.painelDaEtapa(c, ctx.cfg)}</div>`;

const mercados = new WeakMap();
function listaHTML(ctx) {
  const checks = ctx.cfg.checks;
  const resto = checks.map((c, i) => [c, i]).filter(([c]) => c.key !== 'is_oos');
  const abertaId = aberta(ctx);
  const itens = resto.map(([c, i], j) => {
    const id = idDe(c);
    const trava = !!c.lock;
    const pode = temAnimacao(ctx, c.key) || temParams(c);
    const aberto = abertaId === id;
    const sum = resumoDaEtapa(ctx, c);
    const btn = (acao, rotulo, extra = '') => `<button type="button" class="nf-etp-b" data-etp="${acao}" data-id="${id}" aria-label="${esc(rotulo)}" title="${esc(rotulo)}"${extra}>`;
    let corpo = '';
    if (aberto) {
      corpo = '<div class="nf-btb">'
        + (temAnimacao(ctx, c.key) ? painelHTML(ctx, c) : '')
        + (c.key === 'walk_forward' ? `<div class="nf-seg-t">${esc(t('nf.etp.wf'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.etp.wf.ajuda'))}" aria-label="${esc(t('nf.etp.wf.ajuda'))}">?</button></div>`
          + `<div class="nf-seg" role="group">${WF.map(([v, k]) => `<button type="button" class="nf-opc${ctx.cfg.wf_mode === v ? ' on' : ''}" aria-pressed="${ctx.cfg.wf_mode === v}" data-wf="${v}">${esc(t(k))}</button>`).join('')}</div>` : '')
        + (c.key === 'cross_market' ? `<div class="nf-xm">${xmHTML(mercados.get(ctx.ui), ctx)}</div>` : '')
        + (temParams(c) ? `<div class="nf-etp-form" data-form="${i}">${ctx.acoes.ajustesDaEtapaHTML(i, { valor: (v) => mostrado(ctx, v) })}</div>` : '') + '</div>';
    }
    return `<li class="nf-etp${c.on ? '' : ' off'}${aberto ? ' open' : ''}" data-id="${id}"><span class="nf-etp-n">${j + 2}</span>`
      + (trava ? `<span class="nf-trava" role="img" aria-label="${esc(t('config.etapa.base_fixa'))}">🔒</span>`
        : `<button type="button" class="nf-sw" role="switch" aria-checked="${!!c.on}" data-etp="on" data-id="${id}" aria-label="${esc(rotuloDaEtapa(ctx, c))}"></button>`)
      + `<button type="button" class="nf-etp-t" data-etp="abrir" data-id="${id}"${pode ? ` aria-expanded="${aberto}"` : ''}>${esc(rotuloDaEtapa(ctx, c))}${pode ? '<span class="nf-caret" aria-hidden="true">▾</span>' : ''}</button>`
      + `<span class="nf-etp-r">${sum}</span>`
      + (temAnimacao(ctx, c.key) ? '' : `<button type="button" class="nf-qq" data-ajuda="${esc(t('config.etapa.' + c.key + '.desc'))}" aria-label="${esc(t('config.etapa.' + c.key + '.desc'))}">?</button>`)
      + '<span class="nf-etp-bs">'
      + (temParams(c) ? btn('config', t('config.etapa.configurar')) + '⚙</button>' : '')
      + btn('subir', t('config.etapa.subir'), j === 0 ? ' disabled' : '') + '↑</button>'
      + btn('descer', t('config.etapa.descer'), j === resto.length - 1 ? ' disabled' : '') + '↓</button>'
      + btn('duplicar', t('config.etapa.duplicar')) + icone('duplicar', 12) + '</button>'
      + btn('remover', trava ? t('config.etapa.base_fixa') : t('config.etapa.remover'), trava ? ' disabled' : '') + '✕</button>'
      + `</span>${corpo}</li>`;
  }).join('');
  const opcoes = (ctx.acoes.CHECKS_DEF || []).filter((c) => c.key !== 'is_oos')
    .map((c) => `<option value="${esc(c.key)}">${esc(nomeDaEtapa(ctx, c.key))}</option>`).join('');
  return `<ol class="nf-etps">${baseHTML(ctx)}${itens}</ol>`
    + `<label class="nf-campo nf-etp-add"><span>${esc(t('nf.etp.adicionar'))}</span>${`<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.etp.adicionar.ajuda'))}" aria-label="${esc(t('nf.etp.adicionar.ajuda'))}">?</button>`}`
    + `<select class="inp" data-etp-add aria-label="${esc(t('nf.etp.adicionar'))}"><option value="">—</option>${opcoes}</select></label>`;
}

// What makes the stage list be drawn again whole: the stages' order, the open one, the base line.
const estruturaDaLista = (ctx) => JSON.stringify([ctx.cfg.checks.some((c) => c.key === 'is_oos'), ctx.cfg.checks.filter((c) => c.key !== 'is_oos').map(idDe), aberta(ctx)]);
// Markup as the page would hold it once parsed, so that a part is replaced only when it changed.
function trocarSeMudou(alvo, html) {
  const modelo = document.createElement('template');
  modelo.innerHTML = html;
  if (alvo.innerHTML !== modelo.innerHTML) alvo.innerHTML = html;
}
// Everything else in the list changes where it stands: switches, summaries, the open stage's
// picture and caption, its walk-forward mode, markets box and parameter form.
function listaEmLugar(sec, ctx) {
  const base = sec.querySelector('.nf-etp.base .nf-etp-r');
  if (base) base.textContent = critValor(ctx);
  ctx.cfg.checks.forEach((c, i) => {
    const li = c.key === 'is_oos' ? null : sec.querySelector(`.nf-etp[data-id="${idDe(c)}"]`);
    if (!li) return;
    li.classList.toggle('off', !c.on);
    li.querySelector(':scope > [data-etp="on"]')?.setAttribute('aria-checked', String(!!c.on));
    const r = li.querySelector(':scope > .nf-etp-r');
    if (r) trocarSeMudou(r, resumoDaEtapa(ctx, c));
    const corpo = li.querySelector(':scope > .nf-btb');
    if (!corpo) return;
    const pnl = corpo.querySelector(':scope > .chk-anim-pnl');
    if (pnl && temAnimacao(ctx, c.key)) trocarSeMudou(pnl, ctx.acoes.painelDaEtapa(c, ctx.cfg));
    for (const b of corpo.querySelectorAll('[data-wf]')) { const on = ctx.cfg.wf_mode === b.dataset.wf; b.classList.toggle('on', on); b.setAttribute('aria-pressed', String(on)); }
    const xm = corpo.querySelector(':scope > .nf-xm');
    if (xm) {
      // A pressed market chip keeps the focus across the box's redraw.
      const focado = xm.contains(document.activeElement) ? document.activeElement.dataset.xm : undefined;
      trocarSeMudou(xm, xmHTML(mercados.get(ctx.ui), ctx));
      if (focado !== undefined && !xm.contains(document.activeElement)) xm.querySelector(`[data-xm="${CSS.escape(focado)}"]`)?.focus();
    }
    const p = c.params || {};
    // The box being typed in, and one whose text was refused, keep what was typed.
    for (const inp of corpo.querySelectorAll(`[data-form="${i}"] input[data-param]`)) {
      if (inp !== document.activeElement && !recusado(inp)) inp.value = mostrado(ctx, p[inp.dataset.param]);
    }
    for (const sw of corpo.querySelectorAll(`[data-form="${i}"] [data-param-chave]`)) {
      const on = !!p[sw.dataset.paramChave];
      sw.setAttribute('aria-checked', String(on));
      sw.toggleAttribute('checked', on);
      const g = sw.closest('.nf-aj-chave');
      if (g) { g.classList.toggle('on', on); for (const x of g.querySelectorAll('[data-param]')) x.disabled = !on; }
    }
  });
}

function rigorHTML(ctx) {
  const r = ctx.cfg.rigor || 'recomendado';
  return `<div class="nf-seg" role="group">${RIGORES.map(([v, k]) => `<button type="button" class="nf-opc${r === v ? ' on' : ''}" aria-pressed="${r === v}" data-rigor="${v}">${esc(t(k))}</button>`).join('')}</div>`;
}

function secoes(l, ctx) {
  if (l === 'rig') return { rig: rigorHTML(ctx) };
  if (l === 'etp') return { etp: listaHTML(ctx) };
  return {};
}

function carregarMercados(el, ctx) {
  if (mercados.has(ctx.ui) || !ctx.acoes.vizinhosDaFabrica) return;
  mercados.set(ctx.ui, null);
  ctx.acoes.vizinhosDaFabrica().then((r) => {
    mercados.set(ctx.ui, { ...r, ativo: ctx.cfg.symbol, tf: ctx.cfg.timeframe });
    if (el.isConnected) PASSO_ROBUSTEZ.atualizar(el, ctx);
  });
}

// Moves, duplicates and removals of the stage list; the base stage keeps its place.
function agir(ctx, acao, id) {
  const checks = ctx.cfg.checks;
  const i = checks.findIndex((c) => idDe(c) === id);
  if (i < 0) return;
  const c = checks[i];
  const A = ctx.acoes;
  if (acao === 'on') { if (!c.lock) ctx.mudar(() => { c.on = !c.on; }); return; }
  if (acao === 'abrir') {
    if (!temAnimacao(ctx, c.key) && !temParams(c)) return undefined;
    abrirEtapa(ctx, aberta(ctx) === id ? null : c);
    return 'repintar';
  }
  if (acao === 'config') { abrirEtapa(ctx, c); return 'focar'; }
  const vizinho = (d) => { let j = i + d; while (j >= 0 && j < checks.length && checks[j].key === 'is_oos') j += d; return j >= 0 && j < checks.length ? j : -1; };
  if (acao === 'subir' || acao === 'descer') {
    const j = vizinho(acao === 'subir' ? -1 : 1);
    if (j < 0) return;
    ctx.mudar((k) => { [k.checks[i], k.checks[j]] = [k.checks[j], k.checks[i]]; A.renumberDups(); });
  } else if (acao === 'duplicar') {
    ctx.mudar((k) => { k.checks.splice(i + 1, 0, { key: c.key, on: true, params: JSON.parse(JSON.stringify(c.params || {})), ...(c.lock ? { lock: true } : {}) }); A.renumberDups(); });
  } else if (acao === 'remover' && !c.lock) {
    if (aberta(ctx) === id) abrirEtapa(ctx, null);
    ctx.mudar((k) => { k.checks.splice(i, 1); A.renumberDups(); });
  }
  return undefined;
}

// A stage's parameter form is wired once per drawn form.
function ligarFormularios(el, ctx) {
  const A = ctx.acoes;
  for (const f of el.querySelectorAll('[data-form]')) {
    if (f.qnLigado) continue;
    f.qnLigado = true;
    A.ligarAjustesDaEtapa(f, Number(f.dataset.form), {
      gravar: (fn) => ctx.mudar(fn), ler: (txt, atual, campo, { inteiro }) => lerCampo(campo, ctx, { inteiro }), evento: 'change',
    });
  }
}

export const PASSO_ROBUSTEZ = {
  estacao: 'robustez',
  abrirEtapa,
  valor(l, ctx) {
    const c = ctx.cfg;
    if (l === 'rig') { const k = RIGORES.find(([v]) => v === (c.rigor || 'recomendado')); return k ? esc(t(k[1])) : '—'; }
    if (l === 'etp') return c.checks.length ? esc(t('nf.etp.valor', { on: c.checks.filter((k) => k.on).length, total: c.checks.length })) : '—';
    return '—';
  },
  linha() { return { destaque: '' }; },
  chave() { return null; },
  corpo(l, ctx) { return secoesHTML(secoes(l, ctx)); },
  // The station's presses are bound once per element (a row opened in place calls this again),
  // each stage's form once per drawn form.
  ligar(el, ctx) {
    ligarFormularios(el, ctx);
    if (!umaVez(el, 'robustez')) return;
    const A = ctx.acoes;
    aoClicarBotao(el, (b, d) => {
      if (d.rigor && d.rigor !== (ctx.cfg.rigor || 'recomendado')) {
        const antes = aberta(ctx);
        aberturas.set(ctx.ui, null);
        if (!ctx.mudar(() => A.aplicarEstilo(d.rigor))) aberturas.set(ctx.ui, antes);
      } else if (d.etp) {
        const r = agir(ctx, d.etp, Number(d.id));
        if (r) PASSO_ROBUSTEZ.atualizar(el, ctx);
        // A control that became disabled (a stage moved to an end) hands the focus to the stage's title.
        if (!el.contains(document.activeElement)) el.querySelector(`.nf-etp[data-id="${d.id}"] .nf-etp-t`)?.focus();
        if (r === 'focar') el.querySelector(`.nf-etp[data-id="${d.id}"] .nf-btb input, .nf-etp[data-id="${d.id}"] .nf-btb [data-wf]`)?.focus();
      } else if (d.wf && d.wf !== ctx.cfg.wf_mode) ctx.mudar((c) => { c.wf_mode = d.wf; });
      else if (d.xm) A.alternarVizinho(d.xm, { gravar: (f) => ctx.mudar(f) });
    });
    el.addEventListener('change', (ev) => {
      const s = ev.target.closest('[data-etp-add]');
      if (s && s.value) {
        const def = (A.CHECKS_DEF || []).find((c) => c.key === s.value);
        s.value = '';
        if (!def) return;
        const novo = { key: def.key, on: true, params: JSON.parse(JSON.stringify(def.params || {})) };
        abrirEtapa(ctx, novo);
        ctx.mudar((c) => { c.checks.push(novo); A.renumberDups(); });
      }
    });
    mercados.delete(ctx.ui);  // the markets box is filled once per drawing of the station
  },
  atualizar(el, ctx) {
    if (!ctx.ui.aberta) return;
    const s = secoes(ctx.ui.aberta, ctx);
    const sec = el.querySelector('[data-viva="etp"]');
    if (sec && s.etp !== undefined) {
      const estrutura = estruturaDaLista(ctx);
      if (sec.qnEstrutura === estrutura && sec.qnHtml) { listaEmLugar(sec, ctx); delete s.etp; }
      sec.qnEstrutura = estrutura;
    }
    reviver(el, s);
    if (el.querySelector('.nf-xm')) carregarMercados(el, ctx);
    ligarFormularios(el, ctx);
  },
};
registrarPasso(PASSO_ROBUSTEZ);
