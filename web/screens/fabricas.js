// The factory list: one row per factory with its asset chip, base idea, phase, approved count and
// actions. Polls the list every 2.5 s while shown; filters and sorting run here over the full list.
import {
  register, go, state, toast, esc, api, openFactory, newFactory, corpoDeMinerar, t, tn, n, lang,
} from '/web/app.js';
import { json, semSobrepor } from '/web/base.js';
import { avisarApagada, avisarRenomeada } from '/web/apagadas.js';
import { mostrarRecusa, recusaDoBanco } from '/web/lista_recusada.js';
import { confirmarApagar } from '/web/apagar.js';
import { pedirNome } from '/web/pedir.js';
import { montarPorta, fabricasDoCliente } from '/web/screens/fabricas_porta.js';

export const MATIZES = [211, 265, 320, 350, 27, 45, 96, 158, 187, 240];
const POLL_MS = 2500;
const ESTADOS = ['ativas', 'arquivadas', 'todas'];
const ORDENS = ['recentes', 'nome', 'aprovadas', 'ativo'];

function ler(k, padrao) { try { return localStorage.getItem(k) ?? padrao; } catch (e) { return padrao; } }
function gravar(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* storage off */ } }
const estado = () => { const v = ler('qn.fab.estado', 'ativas'); return ESTADOS.includes(v) ? v : 'ativas'; };
const ordem = () => { const v = ler('qn.fab.ordem', 'recentes'); return ORDENS.includes(v) ? v : 'recentes'; };

export function hashDoAtivo(simbolo) {
  let h = 0;
  for (const c of String(simbolo).toUpperCase()) h = (Math.imul(31, h) + c.charCodeAt(0)) >>> 0;
  return h % 10;
}

// Distinct automatic colours for the oldest symbols without a user choice; later ones share.
export function coresAutomaticas(runs, escolhas) {
  const primeiro = new Map();
  for (const r of runs) {
    const s = String(r.symbol || '').toUpperCase();
    if (!s) continue;
    const id = Number(r.id);
    if (!primeiro.has(s) || id < primeiro.get(s)) primeiro.set(s, id);
  }
  const simbolos = [...primeiro.keys()].sort((a, b) => primeiro.get(a) - primeiro.get(b));
  const tomados = new Set();
  for (const s of simbolos) if (escolhas[s] !== undefined && escolhas[s] !== null) tomados.add(((Number(escolhas[s]) % 10) + 10) % 10);
  const auto = {};
  for (const s of simbolos) {
    if (escolhas[s] !== undefined && escolhas[s] !== null) { auto[s] = ((Number(escolhas[s]) % 10) + 10) % 10; continue; }
    let i = hashDoAtivo(s);
    for (let passos = 0; passos < 10 && tomados.has(i); passos++) i = (i + 1) % 10;
    auto[s] = i;
    tomados.add(i);
  }
  return auto;
}

export function indiceDaCor(simbolo, escolhas, auto) {
  const s = String(simbolo || '').toUpperCase();
  if (escolhas[s] !== undefined && escolhas[s] !== null) return ((Number(escolhas[s]) % 10) + 10) % 10;
  if (auto[s] !== undefined) return auto[s];
  return hashDoAtivo(s);
}

const semAcento = (s) => String(s || '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
const minerando = (r) => !!r.active_job;
const arquivada = (r) => !!Number(r.arquivada);

export function filtrarEOrdenar(runs, { filtroEstado, ativo, ordemEscolhida, locale }) {
  let lista = runs.filter((r) => (filtroEstado === 'ativas' ? !arquivada(r) : filtroEstado === 'arquivadas' ? arquivada(r) : true));
  if (ativo) lista = lista.filter((r) => r.symbol === ativo);
  const porNome = (a, b) => semAcento(a.name).localeCompare(semAcento(b.name));
  const txt = (a, b) => String(a || '').localeCompare(String(b || ''), locale);
  if (ordemEscolhida === 'nome') lista.sort(porNome);
  else if (ordemEscolhida === 'aprovadas') lista.sort((a, b) => (Number(b.n_approved) || 0) - (Number(a.n_approved) || 0) || porNome(a, b));
  else if (ordemEscolhida === 'ativo') lista.sort((a, b) => txt(a.symbol, b.symbol) || txt(a.timeframe, b.timeframe) || porNome(a, b));
  else lista.sort((a, b) => Number(b.id) - Number(a.id));
  return [...lista.filter(minerando), ...lista.filter((r) => !minerando(r))];
}

let timer = 0;
let escolhas = {};
let auto = {};

// The chip's paint and its palette index (the style sheet dims the timeframe by the index); an
// archived row's chip is neutral grey.
function corDoChip(r) {
  if (arquivada(r)) return '';
  const i = indiceDaCor(r.symbol, escolhas, auto);
  const h = MATIZES[i];
  return ` data-cor="${i}" style="background:hsl(${h} 72% 58% / .13);border-color:hsl(${h} 72% 58% / .34);color:hsl(${h} 78% 70%)"`;
}

function linhaHTML(r) {
  const arq = arquivada(r), min = minerando(r);
  const data = String(r.created_at || '').slice(0, 10);
  const titulo = esc(r.name) + (data ? ' ' + esc(t('fabricas.criada_em', { data })) : '');
  const aprov = Number(r.n_approved) || 0;
  const narq = Number(r.n_arquivadas) || 0;
  // The row opens on a click anywhere; its name is the button that opens it from the keyboard (a
  // clickable box around the other buttons would hide them from a screen reader).
  return `<div class="fcard${min ? ' mining' : ''}${arq ? ' arq' : ''}" data-run="${esc(r.id)}" title="${titulo}">`
    + `<span class="fchip"${corDoChip(r)}>${esc(r.symbol || '—')} <small>${esc(r.timeframe || '')}</small></span>`
    + (r.preset_label ? `<span class="fideia" title="${esc(t('fabricas.ideia_title', { nome: r.preset_label }))}">${esc(r.preset_label)}</span>` : '')
    + (arq ? `<span class="arqselo">${esc(t('fabricas.selo.arquivada'))}</span>` : '')
    + `<button type="button" class="nm" data-abrir-fab>${esc(r.name)}</button>`
    + `<span class="fase">${min ? `<span class="fbadge"><i class="fspin"></i>${esc(t(r.mining_phase === 'robustez' ? 'fabricas.fase_robustez' : 'fabricas.fase_minerando'))}</span>` : ''}</span>`
    + `<span class="fpe"><b class="${aprov ? 'ok' : 'zero'}">${esc(n(aprov))}</b> ${esc(tn('fabricas.aprovadas', aprov))}`
    + (narq ? ` <span class="farq" title="${esc(t('fabricas.arquivadas.dica'))}">· ${esc(tn('fabricas.arquivadas', narq))}</span>` : '') + '</span>'
    + (min
      ? `<button type="button" class="runbtn stop" data-stop="${esc(r.id)}" title="${esc(t('fabricas.btn_parar'))}" aria-label="${esc(t('fabricas.btn_parar'))}">■</button>`
      : `<button type="button" class="runbtn play" data-play="${esc(r.id)}" title="${esc(t('fabricas.btn_minerar'))}" aria-label="${esc(t('fabricas.btn_minerar'))}">▶</button>`)
    + `<button type="button" class="runbtn" data-menu="${esc(r.id)}" title="${esc(t('fabricas.btn_opcoes'))}" aria-label="${esc(t('fabricas.btn_opcoes'))}" aria-haspopup="menu">⋯</button></div>`;
}


// A damaged or unwritable bank (503, marked as the bank's): its reason in place of the list, with
// the verified copies to restore from and how. Drawn once while it lasts; the next good answer
// brings the list back.
async function avisoDoBanco(raiz, detalhe) {
  const grade = raiz.querySelector('.fab #grid');
  if (!grade || grade.hasAttribute('data-banco')) return;
  grade.setAttribute('data-banco', '1');
  let copias = null, db = '';
  try { const b = await api('/api/backups'); copias = Array.isArray(b && b.arquivos) ? b.arquivos : []; db = (b && b.db) || ''; } catch (e) { copias = null; }
  if (!grade.isConnected || !grade.hasAttribute('data-banco')) return;
  const banco = String(db || 'databank.sqlite').split(/[\\/]/).pop();
  const lista = copias && copias.length
    ? `<p>${esc(t('fabricas.banco.copias'))}</p><ol class="fbanco-copias">`
      + copias.map((c) => `<li><code>${esc(c.caminho || c.nome)}</code> <small>${esc(c.quando || '')}</small></li>`).join('') + '</ol>'
    : `<p>${esc(t(copias ? 'fabricas.banco.sem_copias' : 'ajustes.backups.erro_ler'))}</p>`;
  grade.removeAttribute('data-porta');
  raiz.querySelector('.fab').classList.remove('vazia');
  raiz.querySelector('#fcount').textContent = '';
  grade.innerHTML = `<div class="fbanco" role="alert"><b>${esc(t('fabricas.banco.titulo'))}</b><p>${esc(detalhe)}</p>${lista}`
    + `<p class="fbanco-dica">${esc(t('ajustes.backups.restaurar', { banco }))}</p></div>`;
}

// The list the program refused (busy, or no answer) said in place of a list never shown, with the
// way to ask again; a list already shown stays, and the next poll asks again.
function listaRecusada(raiz, e) {
  const grade = raiz.querySelector('.fab #grid');
  if (!grade || grade.querySelector('.fcard')) return;
  grade.removeAttribute('data-porta');
  grade.removeAttribute('data-banco');
  raiz.querySelector('.fab').classList.remove('vazia');
  raiz.querySelector('#fcount').textContent = '';
  mostrarRecusa(grade, e, () => atualizar(raiz), { foco: () => raiz.querySelector('#nova') });
}

async function atualizar(raiz) {
  let runs;
  try { runs = await api('/api/runs'); } catch (e) {
    if (recusaDoBanco(e)) await avisoDoBanco(raiz, e.detail);
    else listaRecusada(raiz, e);
    return;
  }
  runs = fabricasDoCliente(Array.isArray(runs) ? runs : []);
  state.runs = runs;
  const grade = raiz.querySelector('.fab #grid');
  if (!grade) return;
  grade.removeAttribute('data-banco');
  auto = coresAutomaticas(runs, escolhas);
  const sel = raiz.querySelector('#fativo');
  const simbolos = [...new Set(runs.map((r) => r.symbol).filter(Boolean))].sort();
  let ativo = ler('qn.fab.ativo', '') || '';
  if (ativo && !simbolos.includes(ativo)) { ativo = ''; gravar('qn.fab.ativo', ''); }
  sel.innerHTML = `<option value="">${esc(t('fabricas.filtro.ativo_todos'))}</option>` + simbolos.map((s) => `<option value="${esc(s)}">${esc(s)}</option>`).join('');
  sel.value = ativo;
  const lista = filtrarEOrdenar(runs, { filtroEstado: estado(), ativo, ordemEscolhida: ordem(), locale: lang() === 'en' ? 'en' : 'pt' });
  raiz.querySelector('#fcount').textContent = t('fabricas.contagem', { mostrando: n(lista.length), total: n(runs.length) });
  const quadro = raiz.querySelector('.fab');
  quadro.classList.toggle('vazia', runs.length === 0);
  raiz.querySelector('#nova').className = runs.length ? 'btn g' : 'btn';
  if (runs.length) grade.removeAttribute('data-porta');
  else {
    if (grade.hasAttribute('data-porta')) return;
    grade.setAttribute('data-porta', '1');
    let nAtivos = null;
    try { const a = await api('/api/assets'); nAtivos = Array.isArray(a && a.assets) ? a.assets.length : null; } catch (e) { nAtivos = null; }
    if (!grade.hasAttribute('data-porta')) return;
    montarPorta(grade, { nAtivos, aoDados: () => go('dados'), aoNova: () => newFactory(), aoGuia: () => go('guia') });
    return;
  }
  if (!lista.length) { grade.innerHTML = `<div class="fvazio">${esc(t('fabricas.vazio_filtro'))}</div>`; return; }
  grade.innerHTML = lista.map(linhaHTML).join('');
  const porId = new Map(lista.map((r) => [String(r.id), r]));
  for (const row of grade.querySelectorAll('.fcard')) {
    const r = porId.get(row.dataset.run);
    row.addEventListener('click', (ev) => { const b = ev.target.closest('button'); if (!b || b.hasAttribute('data-abrir-fab')) openFactory(r); });
    const play = row.querySelector('[data-play]');
    if (play) play.addEventListener('click', () => iniciar(raiz, r));
    const stop = row.querySelector('[data-stop]');
    if (stop) stop.addEventListener('click', () => parar(raiz, r, stop));
    const menu = row.querySelector('[data-menu]');
    menu.addEventListener('click', (ev) => { ev.stopPropagation(); abrirMenu(raiz, r, menu); });
  }
}

function salvoDe(r) {
  try { const c = JSON.parse(r.config_json || ''); return c && c.saved ? c.saved : null; } catch (e) { return null; }
}

async function iniciar(raiz, r) {
  const salvo = salvoDe(r);
  if (!salvo || !salvo.symbol) { toast(t('fabricas.minerar.configure'), 'info'); openFactory(r); return; }
  try {
    await api(`/api/runs/${r.id}/mine`, json(corpoDeMinerar(salvo)));
    toast(t('fabricas.minerar.iniciada', { nome: r.name }), 'ok');
    atualizar(raiz);
  } catch (e) {
    if (e && e.status === 409) toast(t('fabricas.minerar.ja_roda'), 'info');
    else toast(t('fabricas.minerar.falha', { erro: (e && e.detail) || t('fabricas.minerar.erro') }), 'bad', 4000);
  }
}

async function parar(raiz, r, botao) {
  const j = r.active_job;
  if (!j) return;
  botao.disabled = true;
  try {
    await api(`/api/jobs/${typeof j === 'object' ? j.id : j}/stop`, { method: 'POST' });
    toast(t('fabricas.parando', { nome: r.name }), 'info');
  } catch (e) { /* a failed stop is silent */ }
  atualizar(raiz);
}

function fecharMenus() { for (const m of document.querySelectorAll('.fcard-menu')) m.remove(); }

function abrirMenu(raiz, r, botao) {
  fecharMenus();
  const caixa = botao.getBoundingClientRect();
  const m = document.createElement('div');
  m.className = 'fcard-menu';
  m.setAttribute('role', 'menu');
  m.style.cssText = `position:fixed;top:${Math.round(caixa.bottom + 4)}px;left:${Math.round(Math.max(8, caixa.right - 150))}px;min-width:150px;z-index:300`;
  const itens = [
    ['renomear', 'fabricas.menu.renomear'], ['duplicar', 'fabricas.menu.duplicar'], ['ideia', 'fabricas.menu.ideia'], ['cor', 'fabricas.menu.cor'],
    ['arquivar', arquivada(r) ? 'fabricas.menu.desarquivar' : 'fabricas.menu.arquivar'], null, ['apagar', 'fabricas.menu.apagar'],
  ];
  m.innerHTML = itens.map((i) => (i ? `<button type="button" role="menuitem" data-acao="${i[0]}"${i[0] === 'apagar' ? ' class="perigo"' : ''}>${esc(t(i[1]))}</button>` : '<hr>')).join('');
  document.body.appendChild(m);
  const acoes = { renomear, duplicar, ideia: escolherIdeia, cor: escolherCor, arquivar: alternarArquivo, apagar };
  for (const b of m.querySelectorAll('[data-acao]')) {
    b.addEventListener('click', (ev) => { ev.stopPropagation(); fecharMenus(); acoes[b.dataset.acao](raiz, r); });
  }
  m.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') { fecharMenus(); botao.focus(); } });
  m.querySelector('button').focus();
  setTimeout(() => document.addEventListener('click', fecharMenus, { once: true }), 0);
}

async function renomear(raiz, r) {
  const nome = await pedirNome({ titulo: t('fabricas.menu.renomear'), rotulo: t('fabricas.renomear.prompt'), valor: r.name || '', sim: t('fabricas.menu.renomear'), nao: t('comum.cancelar') });
  if (!nome || nome === r.name) return;
  try {
    const feito = await api(`/api/runs/${r.id}/rename`, json({ name: nome }));
    avisarRenomeada(r, (feito && feito.name) || nome);
    toast(t('fabricas.renomear.ok', { nome }), 'ok');
    atualizar(raiz);
  } catch (e) { toast((e && e.detail) || t('fabricas.renomear.falha'), 'bad'); }
}

async function duplicar(raiz, r) {
  try {
    await api(`/api/runs/${r.id}/duplicate`, json({}));
    toast(t('fabricas.duplicar.ok'), 'ok');
    atualizar(raiz);
  } catch (e) { toast((e && e.detail) || t('fabricas.duplicar.falha'), 'bad'); }
}

async function alternarArquivo(raiz, r) {
  const nova = !arquivada(r);
  try {
    await api(`/api/runs/${r.id}/arquivar`, json({ arquivada: nova }));
    toast(t(nova ? 'fabricas.arquivar.ok' : 'fabricas.desarquivar.ok', { nome: r.name }), 'ok');
    atualizar(raiz);
  } catch (e) { toast((e && e.detail) || t('fabricas.arquivar.falha'), 'bad'); }
}

async function apagar(raiz, r) {
  if (minerando(r)) { toast(t('fabricas.apagar.minerando'), 'bad'); return; }
  const ok = await confirmarApagar({ run_id: r.id, all: true }, t('fabricas.apagar.confirmar', { nome: r.name }));
  if (!ok) return;
  try {
    await api(`/api/runs/${r.id}/delete`, { method: 'POST' });
    avisarApagada({ fabrica: r.id, criada: r.created_at });
    toast(t('fabricas.apagar.ok'), 'ok');
    atualizar(raiz);
  } catch (e) { toast((e && e.detail) || t('fabricas.apagar.falha'), 'bad'); }
}

// A modal picker over a dimmed page; Escape and the backdrop close it, focus comes back.
function seletor(classe, tituloHtml, corpoHtml) {
  for (const p of document.querySelectorAll('.' + classe)) p.remove();
  const antes = document.activeElement;
  const fundo = document.createElement('div');
  fundo.className = 'modal ' + classe;
  fundo.style.zIndex = '310';
  fundo.innerHTML = `<div class="mcard" role="dialog" aria-modal="true" aria-labelledby="${classe}-t" style="width:420px">`
    + `<div class="mhd"><div class="t" id="${classe}-t">${tituloHtml}</div></div><div class="mbd">${corpoHtml}</div><div class="mft"></div></div>`;
  document.body.appendChild(fundo);
  const tecla = (ev) => { if (ev.key === 'Escape') fechar(); };
  function fechar() { fundo.remove(); document.removeEventListener('keydown', tecla, true); try { antes && antes.focus(); } catch (e) { /* gone */ } }
  document.addEventListener('keydown', tecla, true);
  fundo.addEventListener('click', (ev) => { if (ev.target === fundo) fechar(); });
  return { fundo, pe: fundo.querySelector('.mft'), fechar };
}

async function escolherIdeia(raiz, r) {
  let presets;
  try { presets = await api('/api/presets'); } catch (e) { toast(t('fabricas.ideia.falha_carregar'), 'bad'); return; }
  const metodos = (presets && presets.methods) || [];
  const atual = r.ideia_override ? (r.preset || '') : '';
  const nomeDe = (p) => (lang() === 'en' && p.name_en ? p.name_en : p.name_pt);
  let opcoes = `<option value="">${esc(t('fabricas.ideia.auto'))}</option>` + metodos.map((p) => `<option value="${esc(p.key)}">${esc(nomeDe(p))}</option>`).join('');
  if (atual && !metodos.some((p) => p.key === atual)) opcoes += `<option value="${esc(atual)}">${esc(r.preset_label || atual)}</option>`;
  const s = seletor('fideia-pick', esc(t('fabricas.ideia.titulo', { fabrica: r.name || '#' + r.id })),
    `<p style="margin-top:0;color:var(--muted)">${esc(t('fabricas.ideia.sub'))}</p><select class="inp" style="width:100%" aria-label="${esc(t('fabricas.menu.ideia'))}">${opcoes}</select>`);
  const sel = s.fundo.querySelector('select');
  sel.value = atual;
  const cancelar = document.createElement('button');
  cancelar.type = 'button'; cancelar.className = 'btn ghost'; cancelar.textContent = t('comum.cancelar');
  const ok = document.createElement('button');
  ok.type = 'button'; ok.className = 'btn g'; ok.textContent = t('fabricas.ideia.ok');
  s.pe.append(cancelar, ok);
  cancelar.addEventListener('click', s.fechar);
  ok.addEventListener('click', async () => {
    ok.disabled = true;
    const valor = sel.value;
    try {
      const resp = await api(`/api/runs/${r.id}/ideia_base`, json({ ideia_base: valor }));
      toast(valor ? t('fabricas.ideia.corrigida', { nome: (resp && resp.preset_label) || valor }) : t('fabricas.ideia.limpa'), 'ok');
      s.fechar();
      atualizar(raiz);
    } catch (e) {
      ok.disabled = false;
      toast((e && e.detail) || t('fabricas.ideia.falha'), 'bad');
    }
  });
  sel.focus();
}

function escolherCor(raiz, r) {
  if (!r.symbol) { toast(t('fabricas.cor.sem_ativo'), 'info'); return; }
  const s0 = String(r.symbol).toUpperCase();
  const temEscolha = escolhas[s0] !== undefined && escolhas[s0] !== null;
  const atual = indiceDaCor(s0, escolhas, auto);
  const amostras = MATIZES.map((h, i) => `<button type="button" class="fcor${temEscolha && i === atual ? ' on' : ''}" data-i="${i}" aria-label="${esc(t('fabricas.cor.opcao', { n: i + 1 }))}" style="background:hsl(${h} 72% 58% / .22);border-color:hsl(${h} 72% 58% / .5)"></button>`).join('');
  const s = seletor('fcor-pick', esc(t('fabricas.cor.titulo', { ativo: s0 })),
    `<p style="margin-top:0;color:var(--muted)">${esc(t('fabricas.cor.sub'))}</p><div class="fcores">${amostras}</div>`);
  const autoB = document.createElement('button');
  autoB.type = 'button'; autoB.className = 'btn ghost'; autoB.style.marginRight = 'auto'; autoB.textContent = t('fabricas.cor.auto');
  const cancelar = document.createElement('button');
  cancelar.type = 'button'; cancelar.className = 'btn ghost'; cancelar.textContent = t('comum.cancelar');
  s.pe.append(autoB, cancelar);
  cancelar.addEventListener('click', s.fechar);
  const salvar = async (indice) => {
    const antes = escolhas[s0];
    if (indice === null) delete escolhas[s0]; else escolhas[s0] = indice;
    try {
      // The settings save merges maps member by member: a removed choice is sent as null so that
      // it is replaced, not kept.
      const mapa = indice === null ? Object.assign({}, escolhas, { [s0]: null }) : escolhas;
      await api('/api/settings', json({ asset_colors: mapa }, 'PUT'));
      s.fechar();
      atualizar(raiz);
    } catch (e) {
      if (antes === undefined) delete escolhas[s0]; else escolhas[s0] = antes;
      toast((e && e.detail) || t('fabricas.cor.falha'), 'bad');
    }
  };
  for (const b of s.fundo.querySelectorAll('.fcor')) b.addEventListener('click', () => salvar(Number(b.dataset.i)));
  autoB.addEventListener('click', () => salvar(null));
  (s.fundo.querySelector('.fcor.on') || s.fundo.querySelector('.fcor')).focus();
}

async function desenhar(raiz) {
  raiz.innerHTML = `<div class="fab"><div class="crumb">${esc(t('rail.atelie'))}</div>`
    + `<div class="fab-topo"><h1>${esc(t('fabricas.titulo'))}</h1><button type="button" id="nova" class="btn g">${esc(t('fabricas.nova'))}</button></div>`
    + `<p class="lede">${t('fabricas.lede_html')}</p>`
    + `<div class="fab-barra"><div id="seg" class="fseg" role="group">`
    + ESTADOS.map((e) => `<button type="button" data-v="${e}" aria-pressed="false">${esc(t('fabricas.filtro.' + e))}</button>`).join('')
    + `</div><select id="fativo" class="inp" aria-label="${esc(t('fabricas.filtro.ativo'))}"></select><span style="flex:1"></span>`
    + `<label for="fordem" class="frot">${esc(t('fabricas.ordenar.rotulo'))}</label><select id="fordem" class="inp">`
    + ORDENS.map((o) => `<option value="${o}">${esc(t('fabricas.ordenar.' + o))}</option>`).join('')
    + `</select><span id="fcount" class="fcount"></span></div><div id="grid" class="fgrid"></div></div>`;
  // chaves: fabricas.filtro.ativas fabricas.filtro.arquivadas fabricas.filtro.todas fabricas.ordenar.recentes fabricas.ordenar.nome fabricas.ordenar.aprovadas fabricas.ordenar.ativo
  raiz.querySelector('#nova').addEventListener('click', () => newFactory());
  const meuQuadro = raiz.querySelector('.fab');
  try { const s = await api('/api/settings'); escolhas = Object.assign({}, (s && s.asset_colors) || {}); } catch (e) { escolhas = {}; }
  // The user may have left for another screen while the settings were on their way.
  if (!meuQuadro.isConnected) return;
  const marcar = () => { for (const b of raiz.querySelectorAll('#seg button')) { const on = b.dataset.v === estado(); b.classList.toggle('on', on); b.setAttribute('aria-pressed', String(on)); } };
  marcar();
  for (const b of raiz.querySelectorAll('#seg button')) b.addEventListener('click', () => { gravar('qn.fab.estado', b.dataset.v); marcar(); atualizar(raiz); });
  const fordem = raiz.querySelector('#fordem');
  fordem.value = ordem();
  fordem.addEventListener('change', () => { gravar('qn.fab.ordem', fordem.value); atualizar(raiz); });
  raiz.querySelector('#fativo').addEventListener('change', (ev) => { gravar('qn.fab.ativo', ev.target.value); atualizar(raiz); });
  await atualizar(raiz);
  clearInterval(timer);
  // A slow answer never lets a second request start beside it: a period that comes while the last
  // reading waits for its answer does nothing.
  const meu = setInterval(semSobrepor(async () => {
    if (!document.contains(raiz) || !raiz.querySelector('.fab')) { clearInterval(meu); return; }
    await atualizar(raiz);
  }), POLL_MS);
  timer = meu;
}

register('fabricas', desenhar);
