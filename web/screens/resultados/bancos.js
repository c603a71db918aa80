// The factory's banks on the results screen (their tabs, menu and body), the copy-to-bank menu, and
// the portfolio and Master actions of the action bar. `mandarProMaster`, `mesclarPortfolios` and
// `menuDeCopia` serve the Master screen too.
import { state, t, tn, n, esc, api, toast } from '/web/app.js';
import * as G from '/web/screens/grade.js';
import { abrirDialogo } from '/web/dialogo.js';
import { pedirNome } from '/web/pedir.js';
import { confirmar } from '/web/confirmar.js';
import { acoesDeBanco } from '/web/screens/banco_acoes.js';
import { S, host, vivo, json, erroDe, ganchos } from '/web/screens/resultados/estado.js';

const hoje = () => new Date().toISOString().slice(0, 10);
const runId = () => (state.curRun ? state.curRun.id : null);
const comPortfolio = (p) => Object.assign({}, p, { portfolio: true });

// A bank answer's rows for the grid: strategy rows as they come, portfolio rows marked as such.
export function linhasDoBanco(c) {
  const itens = Array.isArray(c && c.items) ? c.items : [];
  return itens.map((x) => (x && x.portfolio ? comPortfolio(x) : x));
}

// ---- bank tabs and menu ------------------------------------------------------------------------------
export function desenharAbasDeBanco() {
  const h = host();
  const el = h && h.querySelector('#abas-banco');
  if (!el) return;
  const atual = S.aba === 'colecoes' && S.banco ? Number(S.banco.id) : null;
  el.innerHTML = S.bancos.map((b) => `<span class="banco-aba${Number(b.id) === atual ? ' on' : ''}" data-banco="${esc(b.id)}">`
    + `<button type="button" class="rtab${Number(b.id) === atual ? ' on' : ''}" data-banco-abrir="${esc(b.id)}">⊟ ${esc(b.name || '')} <span class="rtn">${esc(n(Number(b.n_items) || 0, 0))}</span></button>`
    + `<button type="button" class="banco-mais" data-banco-menu="${esc(b.id)}" aria-haspopup="menu" title="${esc(t('res.banco.menu.dica'))}" aria-label="${esc(t('res.banco.menu.dica'))}">⋯</button></span>`).join('')
    + `<button type="button" class="rtab banco-novo" id="banco-novo" title="${esc(t('res.banco.novo.dica'))}" aria-label="${esc(t('res.banco.novo.dica'))}">＋</button>`;
  for (const casa of el.querySelectorAll('[data-banco]')) {
    const id = Number(casa.dataset.banco);
    casa.querySelector('[data-banco-abrir]').addEventListener('click', () => abrirBanco(id));
    const mais = casa.querySelector('[data-banco-menu]');
    mais.addEventListener('click', () => menuDoBanco(G.eventoNoBotao(mais), id));
    G.ligarMenu(casa, (ev) => { if (ev.preventDefault) ev.preventDefault(); menuDoBanco(ev, id); });
  }
  el.querySelector('#banco-novo').addEventListener('click', () => criarBanco(host()));
}

function tornarAtual(id) { S.banco = S.bancos.find((b) => Number(b.id) === id) || { id }; }

function menuDoBanco(ev, id) {
  const b = S.bancos.find((x) => Number(x.id) === id) || { id, name: '', n_items: 0 };
  G.menuDeContexto(ev, [
    [t('res.banco.renomear'), () => acoesDoBanco.renomear(b), null, ''],
    [t('res.banco.apagar'), () => acoesDoBanco.apagar(b), 'var(--red)', ''],
  ]);
}

// The factory's texts. A deletion of the bank shown gives way to the first bank left; the bank
// shown stays when another one is renamed or deleted.
// chaves: res.banco.renomear.falhou res.apagar.falhou res.banco.apagado
const acoesDoBanco = acoesDeBanco({
  erroDe, renomearFalhou: 'res.banco.renomear.falhou', apagarFalhou: 'res.apagar.falhou', apagado: 'res.banco.apagado',
  pergunta: (b) => t('res.banco.apagar.confirma', { nome: b.name || '' }) + '\n\n' + tn('res.banco.apagar.aviso', Number(b.n_items) || 0),
  recarregar: async ({ apagado }) => {
    if (apagado !== undefined && S.banco && Number(S.banco.id) === apagado) {
      S.banco = null;
      if (S.aba === 'colecoes') S.sel.clear();
    }
    if (apagado === undefined && S.aba === 'colecoes' && S.banco) { await carregarBanco(); return; }
    await recarregarBancos();
    // The bank shown gone, the first bank left is read before the strip is drawn for good.
    if (S.aba === 'colecoes' && !S.banco && S.bancos.length) { S.banco = S.bancos[0]; S.itensBanco = []; await carregarBanco(); return; }
    if (S.aba === 'colecoes') ganchos.desenharCorpo(); else desenharAbasDeBanco();
  },
  abas: () => { const h = host(); return h && h.querySelector('#abas-banco'); },
});

// ---- loading -----------------------------------------------------------------------------------------
export async function recarregarBancos() {
  const id = runId();
  if (id === null) return;
  try {
    const b = await api('/api/collections?run_id=' + encodeURIComponent(id));
    S.bancos = Array.isArray(b) ? b : [];
  } catch (e) { /* the banks held stay */ }
}

export async function abrirBanco(id) {
  S.aba = 'colecoes';
  tornarAtual(id);
  S.sel.clear();
  S.selp.clear();
  await carregarBanco();
}

export async function carregarBanco() {
  const h = host();
  if (!S.banco) { S.itensBanco = []; S.recusa.banco = null; ganchos.desenharCorpo(); return; }
  const id = S.banco.id;
  try {
    S.itensBanco = linhasDoBanco(await api('/api/collections/' + id));
    S.recusa.banco = null;
  } catch (e) {
    // Refused: said where the bank's rows stand, with the way to ask again (the shell draws it).
    S.itensBanco = [];
    S.recusa.banco = e;
  }
  await recarregarBancos();
  if (!vivo(h) || host() !== h) return;
  const fresco = S.bancos.find((b) => Number(b.id) === Number(id));
  if (fresco && S.banco && Number(S.banco.id) === Number(id)) S.banco = fresco;
  ganchos.desenharCorpo();
}

// The colecoes tab's body before the grid: the note for no bank at all (true: nothing more to draw).
// A current bank that is gone gives way to the first bank, whose rows are then loaded.
export function corpoSemBanco(corpo) {
  if (!S.bancos.length) {
    S.banco = null;
    corpo.innerHTML = `<div class="res-nota">${t('res.banco.vazio_html')}</div>`
      + `<div class="res-nota"><button type="button" class="btn g" id="banco-criar">＋ ${esc(t('res.banco.criar'))}</button></div>`;
    corpo.querySelector('#banco-criar').addEventListener('click', () => criarBanco(host()));
    return true;
  }
  if (!S.banco || !S.bancos.some((b) => Number(b.id) === Number(S.banco.id))) {
    S.banco = S.bancos[0];
    S.itensBanco = [];
    carregarBanco();
  }
  return false;
}

// ---- creating a bank -----------------------------------------------------------------------------------
export async function criarBanco(h, nome) {
  let nm = nome;
  if (!nm) {
    nm = await pedirNome({ titulo: t('res.banco.novo.titulo'), rotulo: t('res.banco.prompt_nome'), valor: t('res.banco.nome_padrao', { n: S.bancos.length + 1 }), sim: t('comum.criar'), nao: t('comum.cancelar') });
    if (!nm) return null;
  }
  let c;
  try { c = await api('/api/collections', json({ name: nm, run_id: runId() })); } catch (e) { toast(t('res.criar.falhou', { erro: erroDe(e) }), 'bad', 4000); return null; }
  await recarregarBancos();
  tornarAtual(Number(c.id));
  toast(t('res.banco.criado', { nome: nm }), 'ok', 2500);
  if (S.aba === 'colecoes') await carregarBanco(); else desenharAbasDeBanco();
  return Number(c.id);
}

// ---- copy to a bank --------------------------------------------------------------------------------------
// Opens the copy menu under the anchor. `listar` gives the banks offered, `criar` makes a new one
// and answers its id (or null), `depois` runs after a copy that went through.
export async function menuDeCopia(ancora, itens, { listar, criar, depois } = {}) {
  for (const m of document.querySelectorAll('.ctxmenu.copia')) m.remove();
  const bancos = await (listar || (async () => { await recarregarBancos(); return S.bancos; }))().catch(() => []);
  const r = ancora.getBoundingClientRect();
  const entradas = bancos.length
    ? bancos.map((b) => [`${b.name || ''} (${n(Number(b.n_items) || 0, 0)})`, () => copiarPara(b.id, itens, depois), null, ''])
    : [[t('res.copiar.sem_banco'), () => {}, null, t('res.copiar.sem_banco')]];
  entradas.push(['-'], ['＋ ' + t('res.copiar.novo'), async () => {
    const id = await (criar || ((h) => criarBanco(h)))(host());
    if (id !== null && id !== undefined) await copiarPara(id, itens, depois);
  }, null, '']);
  const m = G.menuDeContexto({ clientX: r.left, clientY: r.bottom + 5 }, entradas);
  m.classList.add('copia');
  const tit = document.createElement('div');
  tit.className = 'ctxtit';
  tit.textContent = t('res.copiar.titulo');
  m.prepend(tit);
  return m;
}

export async function copiarPara(cid, itens, depois) {
  const sids = itens.strategy_ids || [], pids = itens.portfolio_ids || [];
  let r;
  try { r = await api('/api/collections/' + cid + '/items', json({ strategy_ids: sids, portfolio_ids: pids })); } catch (e) {
    toast(t('res.copiar.falhou', { erro: erroDe(e) }), 'bad', 4000);
    return null;
  }
  const recusas = G.avisoDeRecusadas(r);
  const recusadas = Array.isArray(r && r.recusadas) ? r.recusadas.length : 0;
  const added = Number(r && r.added) || 0;
  const ja = sids.length + pids.length - added - recusadas;
  let msg = t('res.copiar.feito', { nome: (r && r.name) || '', n: n(added, 0) });
  if (ja > 0) msg += ', ' + tn('res.master.ja_estava', ja);
  msg += '. ' + t('res.copiar.sem_duplicar') + (recusas.length ? ' ' + recusas.join(' · ') : '');
  toast(msg, recusas.length ? 'bad' : 'ok', recusas.length ? 6000 : 3500);
  if (depois) await depois(r); else {
    await recarregarBancos();
    if (S.aba === 'colecoes') await carregarBanco(); else desenharAbasDeBanco();
  }
  return r;
}

// ---- bar actions -------------------------------------------------------------------------------------------
export async function tirarDoBanco() {
  const k = S.sel.size + S.selp.size;
  if (!k || !S.banco) return;
  let r;
  try { r = await api('/api/collections/' + S.banco.id + '/items/remove', json({ strategy_ids: [...S.sel], portfolio_ids: [...S.selp] })); } catch (e) {
    toast(t('res.banco.tirar.falhou', { erro: erroDe(e) }), 'bad', 4000);
    return;
  }
  if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
  S.sel.clear();
  S.selp.clear();
  toast(tn('res.banco.tirados', k), 'ok', 3000);
  await carregarBanco();
}

// The destination of a new portfolio: no bank, or one of the factory's banks; null when cancelled.
function escolherDestino(k) {
  return new Promise((fim) => {
    const d = abrirDialogo({ largura: 460, titulo: t('res.criar_port.titulo', { n: k }), aoFechar: () => fim(null) });
    d.card.classList.add('port-destino');
    d.corpo.innerHTML = `<p class="g-faint">${esc(t('res.criar_port.sub'))}</p><div class="port-opcoes"></div>`;
    const caixa = d.corpo.querySelector('.port-opcoes');
    const opcao = (rotulo, dica, valor) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn ghost port-opcao';
      b.textContent = rotulo;
      b.title = dica;
      b.addEventListener('click', () => { d.fechar(true); fim(valor); });
      caixa.appendChild(b);
      return b;
    };
    const primeiro = opcao(t('res.criar_port.padrao'), t('res.criar_port.padrao.dica'), { banco: null });
    for (const b of S.bancos) opcao(b.name || '', t('res.criar_port.banco.dica'), { banco: b });
    d.botao(t('comum.cancelar'), 'btn ghost').addEventListener('click', () => d.fechar(false));
    primeiro.focus();
  });
}

export async function criarPortfolio() {
  if (S.sel.size < 2) { toast(t('res.criar_port.marque'), 'bad'); return; }
  const ids = [...S.sel];
  await recarregarBancos();
  const escolha = await escolherDestino(ids.length);
  if (!escolha) return;
  const banco = escolha.banco;
  let r;
  try {
    r = await api('/api/runs/' + runId() + '/portfolios', json({ name: '', strategy_ids: ids, collection_id: banco ? Number(banco.id) : null }));
  } catch (e) { toast(t('res.criar.falhou', { erro: erroDe(e) }), 'bad', 4000); return; }
  const aviso = r && r.aviso;
  const fim = !banco || aviso ? '.' : ' — ' + t('res.criar_port.no_banco');
  toast(t('res.criar_port.feito', { nome: (r && r.name) || '', n: n(ids.length, 0) }) + fim, 'ok', 3500);
  if (aviso) toast(String(aviso), 'bad', 6000);
  S.sel.clear();
  S.selp.clear();
  if (banco) {
    S.aba = 'colecoes';
    tornarAtual(Number(banco.id));
    await ganchos.recarregar();
    await carregarBanco();
  } else {
    S.aba = 'portfolios';
    await ganchos.recarregar();
  }
}

// Merges portfolios under a name the user gives; answers the merge or null. `fora` is the number of
// marked strategies the merge leaves out; `aoCriar` runs with the answer.
export async function mesclarPortfolios(h, pids, fora, aoCriar) {
  const ids = pids ? [...pids] : [...S.selp];
  const deFora = fora ?? S.sel.size;
  if (ids.length < 2) { toast(t('res.mesclar.marque'), 'bad', 3500); return null; }
  const pergunta = t('res.mesclar.prompt', { n: ids.length }) + (deFora > 0 ? '; ' + tn('res.mesclar.fora', deFora) : '') + ':';
  const nome = await pedirNome({ titulo: t('res.mesclar.titulo'), rotulo: pergunta, valor: t('res.mesclar.nome_padrao') + ' ' + hoje(), sim: t('res.mesclar.ok'), nao: t('comum.cancelar') });
  if (!nome) return null;
  let r;
  try { r = await api('/api/portfolios/merge', json({ name: nome, portfolio_ids: ids.map(Number) })); } catch (e) {
    toast(t('res.mesclar.falhou', { erro: erroDe(e) }), 'bad', 5000);
    return null;
  }
  const c = (r && r.composicao) || {};
  let msg = t('res.mesclar.criado', { pid: r && r.id, n: n(Number(c.n_eas) || 0, 0) });
  if (Number(c.n_repetidas) > 0) msg += ' — ' + t('res.mesclar.repetidas', { pedidas: n(Number(c.n_pedidas) || 0, 0), repetidas: n(Number(c.n_repetidas) || 0, 0) });
  msg += deFora > 0 ? '. ' + tn('res.mesclar.ficaram_fora', deFora) : '.';
  toast(msg, 'ok', 6000);
  if (aoCriar) await aoCriar(r);
  return r;
}

// Deletes the portfolios one request each, showing each backup notice; a failure goes to `aoFalhar`
// and the next one goes on. Answers how many were deleted.
export async function apagarCadaPortfolio(ids, aoFalhar) {
  let ok = 0;
  for (const pid of ids) {
    try {
      const r = await api('/api/portfolios/' + pid + '/delete', { method: 'POST' });
      if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
      ok += 1;
    } catch (e) { aoFalhar(pid, e); }
  }
  return ok;
}

export async function apagarPortfolios() {
  const ids = [...S.selp];
  if (!ids.length) return;
  if (!(await confirmar({ titulo: t('confirmar.apagar_portfolios.titulo'), texto: tn('res.apagar_port.confirma', ids.length) + '\n\n' + t('res.apagar_port.aviso'), sim: t('confirmar.apagar'), nao: t('comum.cancelar') }))) return;
  const ok = await apagarCadaPortfolio(ids, (pid, e) => toast('#' + pid + ': ' + erroDe(e), 'bad', 4000));
  toast(tn('res.apagar_port.feito', ok), ok ? 'ok' : 'bad', 3000);
  S.selp.clear();
  await ganchos.recarregar();
}

// Sends rows to the Master bank; answers the route's answer or null.
export async function mandarProMaster(h, itens) {
  const sids = itens ? [...(itens.strategy_ids || [])] : [...S.sel];
  const pids = itens ? [...(itens.portfolio_ids || [])] : [...S.selp];
  if (!sids.length && !pids.length) { toast(t('res.master.marque'), 'bad'); return null; }
  let r;
  try { r = await api('/api/master/bank/items', json({ strategy_ids: sids.map(Number), portfolio_ids: pids.map(Number) })); } catch (e) {
    toast(t('res.master.falhou', { erro: erroDe(e) }), 'bad', 4000);
    return null;
  }
  const added = Number(r && r.added) || 0;
  const ja = sids.length + pids.length - added;
  toast(tn('res.master.enviado', added) + (ja > 0 ? ', ' + tn('res.master.ja_estava', ja) : '') + '. ' + t('res.master.sem_duplicar'), 'ok', 4500);
  return r;
}
