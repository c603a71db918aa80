// The construction station: what the strategies are built from (a family of blocks, fine-tuned
// block by block) and when they may trade (direction, conditions, order types, hours, regime).
import { t, tn, n, esc, lang } from '/web/app.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import * as modelo from '/web/screens/configuracao.js';
import { desenhoDaPaleta, glifo, tipoDoGlifo, catNome, RECEITAS_PA, openBlockSettings } from '/web/screens/fabrica/ajudas.js';
import { ligarToqueLongo } from '/web/screens/grade/toques.js';
import { emLugar, umaVez, lerCampo } from '/web/screens/fabrica/secoes.js';
import { recusado } from '/web/campo_numero.js';

// Families in catalogue order, with "padrao" and "todos" last.
export function construcaoFamilias(familias) {
  const fim = ['padrao', 'todos'];
  return [...(familias || []).filter((f) => !fim.includes(f.key)), ...fim.map((k) => (familias || []).find((f) => f.key === k)).filter(Boolean)];
}
const nomeDaFamilia = (f) => (lang() === 'en' && f.name_en) || f.name_pt || f.key;
const DESENHADAS = new Set(['padrao', 'todos', 'tendencia', 'reversao', 'momentum', 'rompimento', 'volume', 'estrutura_rompimento', 'estrutura_armadilha',
  'estrutura_range', 'estrutura_figuras', 'velas', 'sessao_liquidez', 'par_ativos']);

// Session chips: the span "start,end" in hours.
const SESSOES = [['toquio', 3, 12], ['londres', 10, 19], ['ny', 16, 23], ['h24', 0, 24]];
// chaves: nf.sess.toquio nf.sess.londres nf.sess.ny nf.sess.h24
function horasDoVao(a, b) {
  const h = [];
  if (b === 24) { for (let i = a; i < 24; i++) h.push(i); return h; }
  for (let i = a; h.length < 24 && i !== b; i = (i + 1) % 24) h.push(i);
  return h;
}
const horasOn = (c) => (c.session_on ? modelo.horasLigadas() : new Set());

// The single window of the session, or null when the hours form several runs.
export function construcaoJanela(ctx) {
  const c = ctx.cfg;
  if (typeof c.session_hours === 'string' && c.session_hours.length === 24) {
    const b = modelo.blocosDe(modelo.horasLigadas());
    return b.length === 1 ? [b[0][0], b[0][1] + 1] : null;
  }
  return [c.session_start, c.session_end];
}

export function construcaoSessao(ctx, a, b) {
  return ctx.mudar((c) => {
    const on = c.session_on ? modelo.horasLigadas() : new Set();
    c.session_on = true;
    if (a === 0 && b === 24) { Object.assign(c, { session_hours: '', session_start: 0, session_end: 24 }); return; }
    const vao = horasDoVao(a, b);
    if (vao.every((h) => on.has(h))) vao.forEach((h) => on.delete(h)); else vao.forEach((h) => on.add(h));
    if (!on.size || on.size === 24) { Object.assign(c, { session_hours: '', session_start: 0, session_end: 24 }); return; }
    c.session_hours = modelo.mascaraDe(on);
    const runs = modelo.blocosDe(on);
    if (runs.length === 1) { c.session_start = runs[0][0]; c.session_end = runs[0][1] + 1; }
  });
}
const hh = (h) => String(h).padStart(2, '0') + ':00';

function tetoDeCondicoes(ctx) {
  const c = ctx.cfg;
  if (c.cond_teto > 0) return c.cond_teto;
  if (ctx.catalogo && ctx.catalogo.max_conditions > 0) return ctx.catalogo.max_conditions;
  return 3;
}

// Number fields: bounds, whole or not.
const CAMPOS = {
  entry_expiry_range: { min: 1, inteiro: true }, entry_dist_range: { min: 0.05 }, regime_vol_level: { min: 1, max: 5 },
  regime_calm_level: { min: 0.2, max: 1.5 }, regime_range_level: { min: 5, max: 50, inteiro: true }, session_start: { min: 0, max: 23, inteiro: true },
  session_end: { min: 1, max: 24, inteiro: true },
};
// A field's typed number within its bounds, or null (what cannot be read is refused at the field).
function lerDoCampo(chave, campo, ctx) {
  const f = CAMPOS[chave] || {};
  // A whole-number field refuses a decimal at the field.
  let v = lerCampo(campo, ctx, { inteiro: !!f.inteiro, min: f.min, max: f.max });
  if (v === null) return null;
  if (f.min !== undefined) v = Math.max(f.min, v);
  if (f.max !== undefined) v = Math.min(f.max, v);
  return v;
}
// A changed end of a pair replaces that end; ends that cross are swapped.
export function novoPar(par, ponta, v) {
  const r = [...par];
  r[ponta] = v;
  return r[0] > r[1] ? [r[1], r[0]] : r;
}
const mostrar = (v, inteiro) => (v === null || v === undefined || v === '' ? '' : n(v, inteiro ? 0 : (Math.round(v * 100) % 100 ? (Math.round(v * 100) % 10 ? 2 : 1) : 0)));

const opcao = (attr, valor, rotulo, ligado, extra = '') => `<button type="button" class="btn nf-op${ligado ? ' on g' : ''}" ${attr}="${esc(valor)}" aria-pressed="${ligado}"${extra}>${rotulo}</button>`;
const grupo = (html, classe = '') => `<div class="nf-ops ${classe}" role="group">${html}</div>`;
const chaveMini = (attr, valor, ligado, rotulo) => `<button type="button" class="nf-sw" role="switch" ${attr}="${esc(valor)}" aria-checked="${!!ligado}" aria-label="${esc(rotulo)}"></button>`;
const campo = (chave, valor, { ponta, inteiro, rotulo = '', unidade = '', desabilitado = false } = {}) => `<label class="nf-campo">${rotulo ? `<span>${esc(rotulo)}</span>` : ''}`
  + `<input class="inp" inputmode="decimal" data-campo="${chave}"${ponta !== undefined ? ` data-ponta="${ponta}"` : ''} value="${desabilitado ? '' : esc(mostrar(valor, inteiro))}"${desabilitado ? ' disabled' : ''}>`
  + (unidade ? `<i>${esc(unidade)}</i>` : '') + '</label>';

const todosOsBlocos = (ctx) => Object.values((ctx.catalogo && ctx.catalogo.categorias) || {}).flat().map((b) => b.name);
const normal = (s) => String(s ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();

let busca = '';
const abertos = new Set();

function corpoBlocos(ctx) {
  const c = ctx.cfg;
  const em = new Set(modelo.paletteEmVigor());
  const cats = (ctx.catalogo && ctx.catalogo.categorias) || {};
  const todos = todosOsBlocos(ctx);
  const q = normal(busca);
  const grupos = [];
  const receitas = RECEITAS_PA.map((g) => ({ g, itens: g.itens.filter((r) => !q || normal(t('config.rec.' + r.id + '.nome')).includes(q) || normal(t('config.rec.' + r.id + '.dica')).includes(q)) }))
    .filter((x) => x.itens.length);
  if (receitas.length) {
    const todas = receitas.flatMap((x) => x.itens);
    const on = todas.filter((r) => r.blocos.every((b) => em.has(b))).length;
    grupos.push({ id: 'pa', nome: t('nf.blk.pa'), on, total: todas.length, membros: [...new Set(todas.flatMap((r) => r.blocos))],
      html: receitas.map((x) => `<div class="nf-recg">${esc(t('config.recg.' + x.g.grupo))}</div>` + x.itens.map((r) => {
        const ligado = r.blocos.every((b) => em.has(b));
        return `<button type="button" class="nf-chip${ligado ? ' on' : ''}" data-receita="${esc(r.id)}" aria-pressed="${ligado}" title="${esc(t('config.rec.' + r.id + '.dica'))}">${glifo('quebra')}${esc(t('config.rec.' + r.id + '.nome'))}</button>`;
      }).join('')).join('') });
  }
  for (const cat of Object.keys(cats).sort()) {
    const blocos = cats[cat].filter((b) => {
      if (!q) return true;
      const v = modelo.verbete(b.name) || {};
      return [v.nome, b.name, v.desc].some((x) => normal(x).includes(q));
    });
    if (!blocos.length) continue;
    const on = blocos.filter((b) => em.has(b.name)).length;
    let aviso = '';
    if ((cat === 'relacional' || cat === 'par') && blocos.some((b) => em.has(b.name)) && !c.peer_symbol) {
      aviso = `<div class="nf-aviso">${esc(t('nf.blk.aviso_ref'))} <button type="button" class="btn ghost" data-ir="mercado:ref">${esc(t('nf.blk.escolher_ref'))}</button></div>`;
    }
    grupos.push({ id: cat, nome: catNome(cat), on, total: blocos.length, membros: blocos.map((b) => b.name),
      html: aviso + blocos.map((b) => {
        const v = modelo.verbete(b.name);
        const ajustada = Array.isArray((c.block_params || {})[b.name]) && c.block_params[b.name].some((x) => x);
        const ligado = em.has(b.name);
        return `<button type="button" class="nf-chip${ligado ? ' on' : ''}" data-bloco="${esc(b.name)}" aria-pressed="${ligado}" title="${esc(v ? v.desc : b.name)}">${glifo(tipoDoGlifo(b.name, cat))}${esc(v ? v.curto || v.nome : b.name)}`
          + (ajustada ? `<span class="nf-ponto" title="${esc(t('nf.blk.ajustada'))}"></span>` : '') + '</button>';
      }).join('') });
  }
  const marcado = (x) => (x ? ' on g' : '');
  const todosLigados = c.blocks !== null && todos.every((b) => em.has(b));
  let html = `<div class="nf-blk-topo"><input class="inp" type="search" data-busca-bloco value="${esc(busca)}" placeholder="${esc(t('nf.blk.buscar'))}" aria-label="${esc(t('nf.blk.buscar'))}">`
    + `<button type="button" class="btn${marcado(c.blocks === null)}" data-massa="familia">${esc(t('nf.blk.usar_familia'))}</button>`
    + `<button type="button" class="btn${marcado(todosLigados)}" data-massa="todos">${esc(t('nf.blk.todos'))}</button>`
    + `<button type="button" class="btn" data-massa="limpar">${esc(t('nf.blk.limpar'))}</button>`
    + `<span class="nf-blk-total">${esc(t('nf.blk.ligados', { on: todos.filter((b) => em.has(b)).length, total: todos.length }))}</span></div>`;
  if (!grupos.length) return html + `<p class="nf-vazio">${esc(t('nf.blk.vazio'))}</p>`;
  html += grupos.map((g) => {
    const aberto = q || abertos.has(g.id);
    // The search is part of a group's identity: a new search draws the groups again.
    return `<div class="nf-blk-g${aberto ? ' aberto' : ''}" data-grupo="${esc(g.id)}" data-procura="${esc(q)}"><div class="nf-blk-gh">`
      + `<button type="button" class="nf-blk-abre" data-abre-grupo="${esc(g.id)}" aria-expanded="${!!aberto}">▸ ${esc(g.nome)}</button>`
      + `<span class="nf-blk-cnt">${esc(t('nf.blk.cnt', { on: g.on, total: g.total }))}</span>`
      + `<button type="button" class="nf-sw${g.on ? ' meio' : ''}" role="switch" data-chave-grupo="${esc(g.id)}" aria-checked="${g.on === g.total}" aria-label="${esc(t('nf.blk.chave_grupo', { nome: g.nome }))}"></button></div>`
      + (aberto ? `<div class="nf-chips">${g.html}</div>` : '') + '</div>';
  }).join('');
  return html;
}

function corpoSessao(ctx) {
  const c = ctx.cfg;
  const on = horasOn(ctx.cfg);
  const chips = SESSOES.map(([k, a, b]) => {
    const ligado = c.session_on && horasDoVao(a, b).every((h) => on.has(h));
    return opcao('data-sessao', `${a},${b}`, esc(t('nf.sess.' + k)), ligado);
  }).join('');
  const jan = construcaoJanela(ctx);
  let html = grupo(chips, 'nf-sessoes') + '<div class="nf-campos">'
    + campo('session_start', jan ? jan[0] : null, { inteiro: true, rotulo: t('nf.sess.das'), unidade: t('nf.sess.un.h'), desabilitado: !jan })
    + campo('session_end', jan ? jan[1] : null, { inteiro: true, rotulo: t('nf.faixa.ate'), unidade: t('nf.sess.un.h'), desabilitado: !jan }) + '</div>';
  if (c.session_on && !jan) {
    html += `<p class="nf-janelas">${esc(modelo.blocosDe(on).map(([x, y]) => t('nf.sess.de_a', { de: hh(x), ate: hh(y + 1) })).join(', '))}</p>`;
  }
  return html;
}

// chaves: nf.reg.vol.ajuda nf.reg.calmo.ajuda nf.reg.mare.ajuda nf.reg.range.ajuda nf.reg.vol nf.reg.calmo nf.reg.mare nf.reg.range nf.ord.expira nf.ord.expira.ajuda nf.ord.dist nf.ord.dist.ajuda nf.ord.un.barras nf.ord.un.atr
const GATES = [['regime_vol', 'vol', 'regime_vol_level'], ['regime_calm', 'calmo', 'regime_calm_level'], ['mare', 'mare', null], ['regime_range', 'range', 'regime_range_level']];
function corpoRegime(ctx) {
  const c = ctx.cfg;
  const gate = ([k, nome, nivel]) => {
    let extra = '';
    if (nivel === 'regime_range_level') {
      extra = `<span>ADX &lt;</span>${campo(nivel, c[nivel], { inteiro: true })}<span>${esc(t('nf.reg.no_tf'))}</span>`
        + grupo([['', t('nf.reg.tf_fabrica')], ['H1', 'H1'], ['H4', 'H4'], ['D1', 'D1']].map(([v, r]) => opcao('data-reg-tf', v, esc(r), (c.regime_range_tf || '') === v)).join(''));
    } else if (nivel) extra = campo(nivel, c[nivel], { unidade: t('nf.reg.x_normal') });
    return `<div class="nf-gate">${chaveMini('data-gate', k, c[k], t('nf.reg.' + nome))}<b>${esc(t('nf.reg.' + nome))}</b>`
      + `<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.reg.' + nome + '.ajuda'))}" aria-label="${esc(t('nf.reg.' + nome + '.ajuda'))}">?</button>${extra}</div>`;
  };
  return `<div class="nf-eixo"><h4>${esc(t('nf.reg.eixo.vol'))}</h4><p>${esc(t('nf.reg.eixo.vol.ajuda'))}</p>${gate(GATES[0])}${gate(GATES[1])}</div>`
    + `<div class="nf-eixo"><h4>${esc(t('nf.reg.eixo.dir'))}</h4><p>${esc(t('nf.reg.eixo.dir.ajuda'))}</p>${gate(GATES[2])}${gate(GATES[3])}</div>`;
}

// chaves: nf.dir.ambos nf.dir.compra nf.dir.venda nf.ord.market nf.ord.stop nf.ord.limit
const DIRS = [['both', 'ambos'], ['long', 'compra'], ['short', 'venda']];
const ORDENS = ['market', 'stop', 'limit'];

export const PASSO_CONSTRUCAO = {
  estacao: 'construcao',
  linha(linha, ctx) {
    if (linha === 'fam' && DESENHADAS.has(ctx.cfg.preset)) return { destaque: '', icone: desenhoDaPaleta(ctx.cfg.preset) };
    return { destaque: '' };
  },
  chave(linha, ctx) {
    if (linha === 'sess') return { ligada: !!ctx.cfg.session_on };
    if (linha === 'reg') return { ligada: !!ctx.cfg.regime_on };
    return null;
  },
  valor(linha, ctx) {
    const c = ctx.cfg;
    switch (linha) {
      case 'fam': { const f = (ctx.familias || []).find((x) => x.key === c.preset); return esc(f ? nomeDaFamilia(f) : c.preset || '—'); }
      case 'blk': { const todos = todosOsBlocos(ctx); if (!todos.length) return ''; const em = new Set(modelo.paletteEmVigor()); return esc(t('nf.blk.ligados', { on: todos.filter((b) => em.has(b)).length, total: todos.length })); }
      case 'dir': { const d = DIRS.find(([k]) => k === (c.directions || ['both'])[0]) || DIRS[0]; return esc(t('nf.dir.' + d[1])); }
      case 'cond': { const [a, b] = c.cond_range; return esc(a === b ? tn('nf.cond.fixo', a) : t('nf.cond.faixa', { a, b })); }
      case 'ord': return esc(ORDENS.filter((o) => c.order_types.includes(o)).map((o) => t('nf.ord.' + o)).join(' + '));
      case 'sess': {
        if (!c.session_on) return esc(t('nf.sess.desligada'));
        const on = modelo.horasLigadas();
        if (on.size === 24) return esc(t('nf.sess.h24'));
        return esc(modelo.blocosDe(on).map(([x, y]) => t('nf.sess.de_a', { de: hh(x), ate: hh(y + 1) })).join(', '));
      }
      case 'reg': {
        if (!c.regime_on) return esc(t('nf.desligado'));
        // chaves: nf.ficha.reg.vol nf.ficha.reg.calmo nf.ficha.reg.mare nf.ficha.reg.range
        const l = [['regime_vol', 'vol'], ['regime_calm', 'calmo'], ['mare', 'mare'], ['regime_range', 'range']].filter(([k]) => c[k]).map(([, r]) => t('nf.ficha.reg.' + r));
        return esc(l.length ? l.join(', ') : t('nf.ficha.nenhum'));
      }
      default: return '—';
    }
  },
  corpo(linha, ctx) {
    const c = ctx.cfg;
    switch (linha) {
      case 'fam': return `<div class="nf-fams">${construcaoFamilias(ctx.familias).map((f) => {
        const cor = /^[a-z0-9_]+$/.test(f.key) ? f.key : 'padrao';
        const on = f.key === c.preset;
        return `<button type="button" class="nf-fam${on ? ' on' : ''}" data-familia="${esc(f.key)}" aria-pressed="${on}" style="--c:var(--nf-fam-${cor}, var(--nf-fam-padrao))">${desenhoDaPaleta(f.key)}<span>${esc(nomeDaFamilia(f))}</span></button>`;
      }).join('')}</div>`;
      case 'blk': return corpoBlocos(ctx);
      case 'dir': return grupo(DIRS.map(([k, r]) => opcao('data-direcao', k, esc(t('nf.dir.' + r)), (c.directions || ['both'])[0] === k)).join(''));
      case 'cond': {
        const teto = tetoDeCondicoes(ctx);
        const g = (qual, atual) => grupo([1, 2, 3].map((v) => opcao('data-cond-' + qual, v, String(v), v === atual, v > teto ? ' disabled' : '')).join(''), 'nf-mini');
        return `<div class="nf-cond"><span>${esc(t('nf.cond.min'))}</span>${g('min', c.cond_range[0])}<span>${esc(t('nf.cond.max'))}</span>${g('max', c.cond_range[1])}</div>`;
      }
      case 'ord': {
        const so = c.order_types.length === 1;
        let html = grupo(ORDENS.map((o) => {
          const on = c.order_types.includes(o);
          return opcao('data-ordem', o, esc(t('nf.ord.' + o)), on, on && so ? ' aria-disabled="true"' : '');
        }).join(''));
        if (c.order_types.some((o) => o !== 'market')) {
          const par = (k, rot, ajuda, un, inteiro) => `<div class="nf-par"><b>${esc(t(rot))}</b><button type="button" class="nf-qq" data-ajuda="${esc(t(ajuda))}" aria-label="${esc(t(ajuda))}">?</button>`
            + campo(k, c[k][0], { ponta: 0, inteiro, rotulo: t('nf.faixa.de') }) + campo(k, c[k][1], { ponta: 1, inteiro, rotulo: t('nf.faixa.ate'), unidade: t(un) }) + '</div>';
          html += par('entry_expiry_range', 'nf.ord.expira', 'nf.ord.expira.ajuda', 'nf.ord.un.barras', true) + par('entry_dist_range', 'nf.ord.dist', 'nf.ord.dist.ajuda', 'nf.ord.un.atr', false);
        }
        return html;
      }
      case 'sess': return corpoSessao(ctx);
      case 'reg': return corpoRegime(ctx);
      default: return '';
    }
  },
  // Called again after each refresh in place: it binds what the refresh added, once.
  ligar(el, ctx) {
    const novos = (sel, tipo = 'click') => [...el.querySelectorAll(sel)].filter((b) => umaVez(b, tipo));
    const pegar = (sel, fn) => { for (const b of novos(sel)) b.addEventListener('click', (e) => fn(b, e)); };
    // A field left shows the stored value again.
    if (umaVez(el, 'construcao')) el.addEventListener('focusout', (ev) => { if (ev.target.matches('input[data-campo]')) setTimeout(() => refazer(el, ctx), 0); });
    pegar('[data-familia]', (b) => { if (b.dataset.familia === ctx.cfg.preset || ctx.mudar(() => modelo.trocarFamilia(b.dataset.familia))) ctx.responder('fam'); });
    pegar('[data-direcao]', (b) => {
      const d = b.dataset.direcao;
      if ((ctx.cfg.directions || [])[0] === d || ctx.mudar(() => modelo.trocarDirecao(d))) ctx.responder('dir');
    });
    pegar('[data-cond-min]', (b) => { const v = Number(b.dataset.condMin); ctx.mudar((c) => { c.cond_range = [v, Math.max(v, c.cond_range[1])]; modelo.derivarCondOn(); }); });
    pegar('[data-cond-max]', (b) => { const v = Number(b.dataset.condMax); ctx.mudar((c) => { c.cond_range = [Math.min(v, c.cond_range[0]), v]; modelo.derivarCondOn(); }); });
    pegar('[data-ordem]', (b) => {
      const o = b.dataset.ordem;
      const c = ctx.cfg;
      if (c.order_types.includes(o) && c.order_types.length === 1) return;
      ctx.mudar((x) => { x.order_types = x.order_types.includes(o) ? x.order_types.filter((y) => y !== o) : ORDENS.filter((y) => y === o || x.order_types.includes(y)); });
    });
    for (const i of novos('[data-campo]', 'change')) {
      i.addEventListener('change', () => {
        const k = i.dataset.campo;
        const v = lerDoCampo(k, i, ctx);
        if (v === null) { if (!recusado(i)) refazer(el, ctx, i); return; }
        if (i.dataset.ponta !== undefined) {
          const par = novoPar(ctx.cfg[k], Number(i.dataset.ponta), v);
          if (JSON.stringify(par) !== JSON.stringify(ctx.cfg[k])) ctx.mudar((c) => { c[k] = par; }); else refazer(el, ctx, i);
          return;
        }
        if (k === 'session_start' || k === 'session_end') {
          const jan = construcaoJanela(ctx) || [0, 24];
          const novo = k === 'session_start' ? [v, jan[1]] : [jan[0], v];
          ctx.mudar((c) => { Object.assign(c, { session_on: true, session_start: novo[0], session_end: novo[1], session_hours: '' }); });
          return;
        }
        if (v !== ctx.cfg[k]) ctx.mudar((c) => { c[k] = v; }); else refazer(el, ctx, i);
      });
    }
    pegar('[data-chave="sess"]', () => ctx.mudar((c) => { c.session_on = !c.session_on; }));
    pegar('[data-chave="reg"]', () => ctx.mudar((c) => { c.regime_on = !c.regime_on; }));
    pegar('[data-sessao]', (b) => { const [a, z] = b.dataset.sessao.split(',').map(Number); construcaoSessao(ctx, a, z); });
    pegar('[data-gate]', (b) => { const k = b.dataset.gate; ctx.mudar((c) => { c[k] = !c[k]; if (c[k]) c.regime_on = true; }); });
    pegar('[data-reg-tf]', (b) => { if (b.dataset.regTf !== (ctx.cfg.regime_range_tf || '')) ctx.mudar((c) => { c.regime_range_tf = b.dataset.regTf; }); });
    // Block palette.
    const guardar = (lista) => ctx.mudar((c) => { c.blocks = lista; });
    pegar('[data-bloco]', (b) => {
      const nome = b.dataset.bloco;
      const em = modelo.paletteEmVigor();
      guardar(em.includes(nome) ? em.filter((x) => x !== nome) : [...em, nome]);
    });
    // Explanation panel: resting on a chip for 150 ms, focusing it or a long press on a touch screen
    // explains it at the end of its group (the long press does not toggle the chip).
    let espera = 0;
    const explicar = (chip) => {
      const grupoEl = chip.closest('.nf-chips');
      if (!grupoEl) return;
      grupoEl.querySelector('.nf-kexp')?.remove();
      const painel = document.createElement('div');
      painel.className = 'nf-kexp';
      painel.qnSolto = true;  // a refresh in place leaves it open
      painel.setAttribute('role', 'note');
      if (chip.dataset.receita) {
        const id = chip.dataset.receita;
        painel.innerHTML = `${glifo('quebra')}<b>${esc(t('config.rec.' + id + '.nome'))}</b><p>${esc(t('config.rec.' + id + '.dica'))}</p>`;
      } else {
        const nome = chip.dataset.bloco;
        const v = modelo.verbete(nome);
        const cat = chip.closest('[data-grupo]').dataset.grupo;
        const bloco = (((ctx.catalogo && ctx.catalogo.categorias) || {})[cat] || []).find((x) => x.name === nome);
        painel.innerHTML = `${glifo(tipoDoGlifo(nome, cat))}<b>${esc(v ? v.nome : nome)}</b>${v ? `<p>${esc(v.desc)}</p>` : ''}`
          + (bloco && bloco.params && bloco.params.length ? `<button type="button" class="btn ghost" data-ajustar="${esc(nome)}">${esc(t('nf.blk.ajustar_faixas'))}</button>` : '');
        const aj = painel.querySelector('[data-ajustar]');
        if (aj) aj.addEventListener('click', () => {
          if (modelo.minerandoAqui()) return;
          openBlockSettings(document.body, nome, () => { ctx.mudar(() => {}); }, ctx.catalogo && ctx.catalogo.categorias);
        });
      }
      grupoEl.appendChild(painel);
    };
    for (const chip of novos('[data-bloco], [data-receita]', 'explicar')) {
      chip.addEventListener('pointerenter', () => { clearTimeout(espera); espera = setTimeout(() => explicar(chip), 150); });
      chip.addEventListener('pointerleave', () => clearTimeout(espera));
      chip.addEventListener('focus', () => explicar(chip));
      ligarToqueLongo(chip, () => explicar(chip));
    }
    pegar('[data-receita]', (b) => {
      const r = RECEITAS_PA.flatMap((g) => g.itens).find((x) => x.id === b.dataset.receita);
      const em = modelo.paletteEmVigor();
      guardar(r.blocos.every((x) => em.includes(x)) ? em.filter((x) => !r.blocos.includes(x)) : [...em, ...r.blocos.filter((x) => !em.includes(x))]);
    });
    pegar('[data-abre-grupo]', (b) => { const g = b.dataset.abreGrupo; if (abertos.has(g)) abertos.delete(g); else abertos.add(g); refazer(el, ctx); });
    pegar('[data-chave-grupo]', (b) => {
      const g = b.dataset.chaveGrupo;
      const cats = (ctx.catalogo && ctx.catalogo.categorias) || {};
      const membros = g === 'pa' ? [...new Set(RECEITAS_PA.flatMap((x) => x.itens.flatMap((r) => r.blocos)))] : (cats[g] || []).map((x) => x.name);
      const em = modelo.paletteEmVigor();
      guardar(membros.some((x) => !em.includes(x)) ? [...em, ...membros.filter((x) => !em.includes(x))] : em.filter((x) => !membros.includes(x)));
    });
    pegar('[data-massa]', (b) => {
      const m = b.dataset.massa;
      guardar(m === 'familia' ? null : m === 'todos' ? todosOsBlocos(ctx) : []);
    });
    for (const caixa of novos('[data-busca-bloco]', 'input')) caixa.addEventListener('input', () => { busca = caixa.value; refazer(el, ctx); });
  },
  atualizar(el, ctx) { refazer(el, ctx); },
};
registrarPasso(PASSO_CONSTRUCAO);

// The open row's body brought to the configuration in place: chips, counts, switches, dots, mass
// buttons, the warning, the pending-order fields, gates and windows keep their elements, so the
// focus, the scroll and an open explanation stay; the block groups are drawn again only where the
// search changed what they list. `forcar` is a field that shows the stored value again although it
// has the focus.
function refazer(el, ctx, forcar = null) {
  const l = ctx.ui.aberta;
  const pad = l && el.isConnected && el.querySelector(`.nf-q.aberta[data-linha="${l}"] .nf-qpad`);
  if (!pad) return;
  emLugar(pad, PASSO_CONSTRUCAO.corpo(l, ctx), forcar);
  PASSO_CONSTRUCAO.ligar(el, ctx);
}
