// The Master: the Central's inbox and its banks as tabs over one grid of strategies and portfolios,
// the steps (start, creator, report) above it, and the actions that compose, split, send, remove
// and delete. The report step draws through the results screen's module, loaded by the very address
// the router uses so both share one instance.
import { register, t, tn, n, esc, api, toast, V } from '/web/app.js';
import { json } from '/web/base.js';
import { mostrarRecusa, motivoDaRecusa } from '/web/lista_recusada.js';
import { confirmarApagar } from '/web/apagar.js';
import { confirmar, escolher } from '/web/confirmar.js';
import { pedirNome } from '/web/pedir.js';
import * as G from '/web/screens/grade.js';
import { montarCaminho } from '/web/screens/hub_caminho.js';
import { acoesDeBanco } from '/web/screens/banco_acoes.js';
import { montarFunil, dadosDoCriador, rotuloDaEtapaCriar } from '/web/screens/hub_funil.js';

const RECARGA_MS = 2500;
const LINHAS_AJUSTE = 4;
const ALTURA_RELATORIO = 340;
const ETAPAS = ['inicio', 'criador', 'relatorio'];
// chaves: master.etapa.inicio.k master.etapa.criador.k master.etapa.relatorio.k
// chaves: master.etapa.inicio.nm master.etapa.criador.nm master.etapa.relatorio.nm

// Kept for the page's life: leaving the screen and coming back finds them again.
const M = {
  lugar: 'master', sel: new Set(), selp: new Set(), sort: { key: null, dir: -1 }, opcoes: false, nota: null,
  bancos: [], contaMaster: null, linhas: [], erro: null, ouvintes: false,
};
// Reset at every mount.
let tela = null;
let etapa = 'inicio';
let alvo = null;
let ajuste = true;
let recolher = () => {};
let recarga = 0;
let leitura = 0;
let dadosCriador = null;
let fonteCriador = null;
let funil = null;

let modCri = null;
function criador() {
  if (!modCri) {
    modCri = import('/web/screens/criador.js?v=' + V);
    modCri.catch(() => { modCri = null; });
  }
  return modCri;
}
// The creator panel in its area; a run that ends with a bank opens that bank.
function montarPainelCriador() {
  const el = tela;
  criador().then((C) => {
    if (tela !== el || !vivo()) return;
    C.montarCriador(el.querySelector('#mst-criador'), { aoTerminar: (id) => {
      if (id === null || id === undefined || tela !== el || !vivo()) return;
      M.lugar = Number(id); M.sel.clear(); M.selp.clear(); carregar();
    } });
    lerCriador(C.estadoDoCriador());
  }, (e) => toast(erroDe(e), 'bad', 4000));
}
// The creator's state (the panel's, or its event's) read into the funnel and the step bar.
function lerCriador(d) {
  dadosCriador = dadosDoCriador(d);
  fonteCriador = (d && d.fonte) || null;
  if (funil) funil.atualizar(dadosCriador);
  desenharPassos();
}

let modRes = null;
function resultados() {
  if (!modRes) {
    modRes = import('/web/screens/resultados.js?v=' + V);
    modRes.catch(() => { modRes = null; });
  }
  return modRes;
}

const ESTILO_ID = 'qn-estilo-master';
function inserirEstilos() {
  const ligar = (id, href) => {
    if (document.getElementById(id)) return;
    const l = document.createElement('link');
    l.id = id;
    l.rel = 'stylesheet';
    l.href = href;
    document.head.appendChild(l);
  };
  ligar(ESTILO_ID, '/web/styles/master.css?v=' + V);
  ligar('qn-estilo-relatorio', G.FOLHA_DO_PAINEL);
}

const erroDe = (e) => (e && typeof e.detail === 'string' && e.detail) || t('grade.erro');
// The shell reuses one element for every screen: the Master is alive while its own page is in it.
const vivo = () => !!tela && document.contains(tela) && !!tela.querySelector(':scope > .mst');
const naMaster = () => M.lugar === 'master';
const lugarDoClip = () => (naMaster() ? { tipo: 'hub' } : { tipo: 'banco', id: M.lugar });
const ctxDaGrade = () => ({ sel: M.sel, selp: M.selp, curRun: null });
const hoje = () => new Date().toISOString().slice(0, 10);
const unicos = (ids) => [...new Set((ids || []).map(Number))];
const bancoAtual = () => M.bancos.find((b) => Number(b.id) === Number(M.lugar)) || null;
// chaves: master.alvo.portfolio master.alvo.ea master.vazio.master_html master.vazio.banco_html
const rotuloDaLinha = (row) => t(row.portfolio ? 'master.alvo.portfolio' : 'master.alvo.ea', { id: row.numero ?? row.id });

// ---- mount -----------------------------------------------------------------------------------------
register('master', async (el) => {
  tela = el;
  etapa = 'inicio';
  alvo = null;
  ajuste = true;
  clearTimeout(recarga);
  recarga = 0;
  instalarOuvintes();
  inserirEstilos();
  el.innerHTML = layout();
  recolher = G.wireAltura(el, { alca: '#mst-alca', corpo: '#mst-grade', botao: '#mst-recolher', altura: ALTURA_RELATORIO, onAltura: () => { ajuste = false; } });
  recolher(true);
  for (const b of el.querySelectorAll('[data-etapa]')) b.addEventListener('click', () => mostrarEtapa(b.dataset.etapa));
  el.querySelector('#mst-opcoes').addEventListener('click', () => { M.opcoes = !M.opcoes; desenhar(); });
  const corpo = el.querySelector('#mst-corpo');
  G.ligarMenu(corpo, (ev) => {
    if (ev.target && ev.target.closest && ev.target.closest('tr.drow')) return;
    if (ev.preventDefault) ev.preventDefault();
    G.menuDeContexto(ev, G.itensDoClip(lugarDoClip(), null, aposColar));
  });
  G.ligarTeclasDoClip(corpo, { get tipo() { return lugarDoClip().tipo; }, get id() { return lugarDoClip().id; } },
    () => ({ sids: [...M.sel], pids: [...M.selp] }), aposColar);
  G.religarRemedida();
  G.mostrarClip();
  montarCaminho(el.querySelector('#mst-caminho'), { aoCriar: () => mostrarEtapa('criador') });
  funil = montarFunil(el.querySelector('#mst-funil'));
  dadosCriador = dadosDoCriador(null);
  funil.atualizar(dadosCriador);
  mostrarEtapa('inicio');
  montarPainelCriador();
  desenharAbas();
  // The report's module is fetched now, so a row opened later draws without waiting for it.
  await resultados().catch(() => null);
  if (tela !== el) return;
  await carregar();
});

function layout() {
  const passos = ETAPAS.map((e, i) => `<button type="button" class="mst-passo" data-etapa="${e}"><span class="mst-num">${i + 1}</span>`
    + `<span class="mst-k">${esc(t('master.etapa.' + e + '.k'))}</span><b class="mst-nm">${esc(t('master.etapa.' + e + '.nm'))}</b><span class="mst-st"></span></button>`).join('');
  return '<div class="mst">'
    + `<div class="mst-topo"><div class="crumb">${esc(t('rail.atelie'))}</div><h1>${esc(t('rail.master'))}</h1></div>`
    + `<nav class="mst-passos" aria-label="${esc(t('rail.master'))}">${passos}</nav>`
    + '<div class="mst-area" data-area="inicio"><div id="mst-caminho"></div></div>'
    + `<div class="mst-area" data-area="criador" hidden><div id="mst-criador"><div class="res-nota">${esc(t('master.etapa.criador.sem_fonte'))}</div></div><div id="mst-funil" hidden></div></div>`
    + `<div class="mst-area" data-area="relatorio" hidden><div id="report"><div class="res-nota">${esc(t('master.rel.vazio'))}</div></div></div>`
    + `<div class="mst-doca">${G.alcaHTML('mst-alca')}<div class="res-tabs mst-abas"><span id="mst-tabs"></span><span class="mst-dir">`
    + `<button type="button" class="btn ghost" id="mst-opcoes" aria-pressed="false" title="${esc(t('master.aba.opcoes.dica'))}">${esc(t('master.aba.opcoes'))}</button>`
    + `${G.botaoRecolherHTML('mst-recolher')}</span></div><div id="mst-nota" class="mst-nota"></div>`
    + '<div id="mst-grade" class="mst-grade"><div id="mst-barra"></div><div id="mst-corpo"></div></div></div></div>';
}

function instalarOuvintes() {
  if (M.ouvintes) return;
  M.ouvintes = true;
  document.addEventListener('qn:linhas', (ev) => {
    if (!vivo()) return;
    const linhas = (ev.detail && ev.detail.linhas) || [];
    if (G.trocarLinhas(M.linhas, linhas)) desenhar();
  });
  document.addEventListener('qn:clip', () => { if (vivo()) desenharBarra(); });
  document.addEventListener('qn:criador', (ev) => {
    if (!vivo()) return;
    lerCriador(ev.detail || {});
  });
}

// ---- steps -----------------------------------------------------------------------------------------
function mostrarEtapa(e) {
  if (!vivo() || !ETAPAS.includes(e)) return;
  etapa = e;
  for (const a of tela.querySelectorAll('[data-area]')) a.hidden = a.dataset.area !== e;
  desenharPassos();
  if (e === 'criador') montarPainelCriador();
}

function desenharPassos() {
  if (!vivo()) return;
  ETAPAS.forEach((e, i) => {
    const b = tela.querySelector(`[data-etapa="${e}"]`);
    if (!b) return;
    const atual = e === etapa;
    const feito = !atual && (e === 'inicio' || (e === 'criador' && dadosCriador && !dadosCriador.vivo));
    b.classList.toggle('on', atual);
    b.classList.toggle('feito', !!feito);
    if (atual) b.setAttribute('aria-current', 'step'); else b.removeAttribute('aria-current');
    b.querySelector('.mst-num').textContent = feito ? '✓' : String(i + 1);
    let st;
    if (e === 'inicio') st = t('master.etapa.inicio.st');
    else if (e === 'criador') st = rotuloDaEtapaCriar(dadosCriador, fonteCriador);
    else st = alvo ? t(alvo.pid !== undefined ? 'master.alvo.portfolio' : 'master.alvo.ea', { id: alvo.numero }) : t('master.etapa.relatorio.vazio');
    b.querySelector('.mst-st').textContent = st;
  });
}

async function abrirRelatorio(a) {
  if (!vivo()) return;
  alvo = a;
  mostrarEtapa('relatorio');
  const grade = tela.querySelector('#mst-grade');
  if (grade && !grade.hidden && grade.offsetHeight > innerHeight - 330) { grade.style.maxHeight = ALTURA_RELATORIO + 'px'; ajuste = false; }
  const el = tela;
  let R;
  try { R = await resultados(); } catch (e) { toast(erroDe(e), 'bad', 4000); return; }
  if (tela !== el || !vivo()) return;
  if (a.pid !== undefined) R.abrirPortfolio(tela, a.pid); else R.abrirEstrategia(tela, a.sid);
}

function abrirLinha(id, portfolio) {
  const row = M.linhas.find((r) => !!r.portfolio === portfolio && Number(r.id) === Number(id));
  const numero = row ? row.numero ?? row.id : id;
  abrirRelatorio(portfolio ? { pid: Number(id), numero } : { sid: Number(id), numero });
}

// ---- loading ---------------------------------------------------------------------------------------
async function carregar() {
  if (!vivo()) return;
  const minha = ++leitura;
  if (!M.linhas.length) {
    const c = tela.querySelector('#mst-corpo');
    if (c) c.innerHTML = `<div class="res-nota">${esc(t('master.carregando'))}</div>`;
  }
  let linhas;
  try {
    // The banks and the place's rows are asked together; a bank gone meanwhile sends the screen to
    // the Master, whose rows are then read.
    const lugar = M.lugar;
    const ler = (l) => api(l === 'master' ? '/api/master/bank' : '/api/collections/' + encodeURIComponent(l));
    const [bancos, primeira] = await Promise.all([api('/api/collections?master=1'), ler(lugar).then((r) => ({ r }), (e) => ({ e }))]);
    if (minha !== leitura) return;
    M.bancos = (Array.isArray(bancos) ? bancos : []).filter((b) => b && !b.is_master);
    if (!naMaster() && !bancoAtual()) { M.lugar = 'master'; M.sel.clear(); M.selp.clear(); }
    let r;
    if (M.lugar !== lugar) r = await ler(M.lugar);
    else if (primeira.e) throw primeira.e;
    else r = primeira.r;
    linhas = Array.isArray(r && r.items) ? r.items : [];
    if (minha === leitura && naMaster()) M.contaMaster = linhas.length;
  } catch (e) {
    if (minha !== leitura || !vivo()) return;
    M.linhas = [];
    M.erro = e || {};
    desenhar();
    return;
  }
  if (minha !== leitura || !vivo()) return;
  M.erro = null;
  M.linhas = linhas.map((x) => (x && x.portfolio ? Object.assign({}, x, { portfolio: true }) : x));
  const sids = new Set(M.linhas.filter((r) => !r.portfolio).map((r) => Number(r.id)));
  const pids = new Set(M.linhas.filter((r) => r.portfolio).map((r) => Number(r.id)));
  for (const id of [...M.sel]) if (!sids.has(id)) M.sel.delete(id);
  for (const id of [...M.selp]) if (!pids.has(id)) M.selp.delete(id);
  desenhar();
}

function aposColar() { carregar(); }

// ---- drawing ---------------------------------------------------------------------------------------
function desenhar() {
  if (!vivo()) return;
  clearTimeout(recarga);
  recarga = 0;
  desenharAbas();
  desenharNota();
  desenharBarra();
  desenharGrade();
  desenharPassos();
  if (M.linhas.some((r) => r.portfolio && ['calculando', 'pendente'].includes(r.metricas_estado))) recarga = setTimeout(() => { recarga = 0; carregar(); }, RECARGA_MS);
  const grade = tela.querySelector('#mst-grade');
  if (ajuste && grade && !grade.hidden) {
    const corpo = tela.querySelector('#mst-corpo');
    const alt = G.alturaPorLinhas(corpo, LINHAS_AJUSTE);
    if (alt) grade.style.maxHeight = (alt + (tela.querySelector('#mst-barra').offsetHeight || 0)) + 'px';
    if (corpo.querySelectorAll('tbody tr.drow').length >= LINHAS_AJUSTE) ajuste = false;
  }
}

function desenharAbas() {
  const el = tela.querySelector('#mst-tabs');
  const op = tela.querySelector('#mst-opcoes');
  if (op) { op.classList.toggle('on', M.opcoes); op.setAttribute('aria-pressed', String(M.opcoes)); }
  if (!el) return;
  const conta = M.contaMaster === null ? '·' : n(M.contaMaster, 0);
  // The places (the Master's inbox, each bank) are pressed buttons, not tabs: each bank's own menu
  // button sits beside its place, which a tab strip may not hold.
  el.innerHTML = `<button type="button" class="rtab${naMaster() ? ' on' : ''}" aria-pressed="${naMaster()}" data-lugar="master">`
    + `${esc(t('master.aba.no_master'))} <span class="rtn" id="mst-conta">${esc(conta)}</span></button>`
    + M.bancos.map((b) => {
      const on = Number(b.id) === Number(M.lugar);
      return `<span class="banco-aba${on ? ' on' : ''}" data-banco="${esc(b.id)}"><button type="button" class="rtab${on ? ' on' : ''}" aria-pressed="${on}" data-lugar="${esc(b.id)}">`
        + `⊟ ${esc(b.name || '')} <span class="rtn">${esc(n((Number(b.n_strategies) || 0) + (Number(b.n_portfolios) || 0), 0))}</span></button>`
        + `<button type="button" class="banco-mais" data-banco-menu="${esc(b.id)}" aria-haspopup="menu" title="${esc(t('res.banco.menu.dica'))}" aria-label="${esc(t('res.banco.menu.dica'))}">⋯</button></span>`;
    }).join('')
    + `<button type="button" class="rtab banco-novo" id="mst-banco-novo" title="${esc(t('res.banco.novo.dica'))}" aria-label="${esc(t('res.banco.novo.dica'))}">＋</button>`;
  for (const b of el.querySelectorAll('[data-lugar]')) b.addEventListener('click', () => irPara(b.dataset.lugar === 'master' ? 'master' : Number(b.dataset.lugar)));
  for (const casa of el.querySelectorAll('[data-banco]')) {
    const id = Number(casa.dataset.banco);
    const mais = casa.querySelector('[data-banco-menu]');
    mais.addEventListener('click', () => menuDoBanco(G.eventoNoBotao(mais), id));
    G.ligarMenu(casa, (ev) => { if (ev.preventDefault) ev.preventDefault(); menuDoBanco(ev, id); });
  }
  el.querySelector('#mst-banco-novo').addEventListener('click', novoBanco);
}

function irPara(lugar) {
  M.lugar = lugar;
  M.sel.clear();
  M.selp.clear();
  M.linhas = [];
  recolher(false);
  carregar();
}

function desenharNota() {
  const el = tela.querySelector('#mst-nota');
  if (!el) return;
  const c = M.nota;
  if (!c) { el.replaceChildren(); el.className = 'mst-nota'; return; }
  let txt = tn('master.dedup.pedidas', Number(c.n_pedidas) || 0) + ' · ' + tn('master.dedup.unicas', Number(c.n_eas) || 0);
  const rep = Number(c.n_repetidas) || 0;
  if (!rep) txt += ' · ' + t('master.dedup.nenhuma_repetida');
  else {
    const quais = (Array.isArray(c.repetidas) ? c.repetidas : [])
      .map((x) => t('master.dedup.qual', { sid: x.sid, quantos: n(Number(x.n) || 0, 0), em: (Array.isArray(x.em) ? x.em : []).join(', ') })).join(' · ');
    txt = '⚠ ' + txt + ' · ' + tn('master.dedup.repetidas', rep, { quais });
  }
  el.textContent = txt;
  el.className = 'mst-nota ' + (rep ? 'mst-nota-rep' : 'g-faint');
}

function desenharBarra() {
  if (!vivo()) return;
  const el = tela.querySelector('#mst-barra');
  if (!el) return;
  // Shown by "Options", and whenever rows are ticked: a selection is made to act on.
  if (!M.opcoes && !M.sel.size && !M.selp.size) { el.replaceChildren(); return; }
  el.innerHTML = G.barraDeAcoes(M.sel.size, M.selp.size, naMaster() ? 'master' : 'banco_hub');
  ligarBarra(el);
}

function desenharGrade() {
  const corpo = tela.querySelector('#mst-corpo');
  if (!corpo) return;
  // A refusal is said where the rows stand, with the way to ask again; never as an empty inbox.
  if (M.erro) {
    mostrarRecusa(corpo, M.erro, carregar, { texto: t('master.erro_abrir', { erro: motivoDaRecusa(M.erro) }), foco: () => tela.querySelector('#mst-tabs .rtab.on') });
    return;
  }
  if (!M.linhas.length) {
    if (leitura === 0) return;
    corpo.innerHTML = `<div class="res-nota">${t(naMaster() ? 'master.vazio.master_html' : 'master.vazio.banco_html')}</div>`;
    return;
  }
  corpo.innerHTML = G.gradeHTML(M.linhas, ctxDaGrade(), M.sort);
  G.wireGrid(corpo, {
    ctx: ctxDaGrade(), rows: M.linhas, vista: String(M.lugar),
    onSort: (k) => {
      if (M.sort.key === k) M.sort.dir = -M.sort.dir; else M.sort = { key: k, dir: k === '#' ? 1 : -1 };
      desenharGrade();
    },
    onOpenStrategy: (sid) => abrirLinha(sid, false),
    onOpenPortfolio: (pid) => abrirLinha(pid, true),
    onCopy: (itens, botao) => menuDeCopia(botao, itens),
    onSel: desenharBarra,
    onContext: (a, ev) => menuDaLinha(a, ev),
    onColunas: desenharGrade,
  });
  corpo.addEventListener('qn:gradelargura', desenharGrade, { once: true });
}

// ---- bank tabs -------------------------------------------------------------------------------------
async function novoBanco() {
  const nome = await pedirNome({ titulo: t('master.banco.novo.titulo'), rotulo: t('master.banco.novo.prompt'), sim: t('comum.criar'), nao: t('comum.cancelar') });
  if (!nome) return;
  let c;
  try { c = await api('/api/collections', json({ name: nome })); } catch (e) { toast(t('master.banco.criar.falhou', { erro: erroDe(e) }), 'bad', 4000); return; }
  irPara(Number(c.id));
}

function menuDoBanco(ev, id) {
  const b = M.bancos.find((x) => Number(x.id) === id) || { id, name: '' };
  G.menuDeContexto(ev, [
    [t('master.menu.renomear_banco'), () => acoesDoBanco.renomear(b), null, ''],
    [t('master.menu.apagar_banco'), () => acoesDoBanco.apagar(b), 'var(--red)', ''],
  ]);
}

// The Central's texts; a bank deleted while it is the place shown sends the screen to the Master.
// chaves: master.renomear.falhou master.banco.apagar.falhou
const acoesDoBanco = acoesDeBanco({
  erroDe, renomearFalhou: 'master.renomear.falhou', apagarFalhou: 'master.banco.apagar.falhou',
  pergunta: (b) => t('master.banco.apagar.confirma', { nome: b.name || '' }),
  recarregar: ({ apagado }) => {
    if (apagado !== undefined && Number(M.lugar) === apagado) { M.lugar = 'master'; M.sel.clear(); M.selp.clear(); M.linhas = []; }
    return carregar();
  },
  abas: () => tela && tela.querySelector('#mst-tabs'),
});

// ---- row menu --------------------------------------------------------------------------------------
// The targets of a right click: the selection of the row's kind when the row is in it, else the row.
function alvosDe(a) {
  if (a.pid !== undefined) return { sids: [], pids: M.selp.has(a.pid) ? [...M.selp] : [a.pid] };
  return { sids: M.sel.has(a.sid) ? [...M.sel] : [a.sid], pids: [] };
}

function menuDaLinha(a, ev) {
  const port = a.pid !== undefined;
  const id = port ? a.pid : a.sid;
  const row = M.linhas.find((r) => !!r.portfolio === port && Number(r.id) === Number(id)) || { id, portfolio: port };
  const alvos = alvosDe(a);
  const k = alvos.sids.length + alvos.pids.length;
  const rotulo = rotuloDaLinha(row);
  const rotuloAlvos = k > 1 ? tn('master.alvo.itens', k) : rotulo;
  const vermelho = 'var(--red)';
  const itens = [];
  if (port) itens.push([t('master.menu.dividir', { alvo: rotulo }), () => dividir(alvos.pids), null, '']);
  itens.push(...G.itensDoClip(lugarDoClip(), alvos, aposColar));
  itens.push(['-']);
  if (port) itens.push([t('master.menu.renomear_port', { alvo: rotulo }), () => renomearPortfolio(row), null, '']);
  itens.push([t('master.menu.enviar_master'), () => enviarAoMaster(alvos), null, '']);
  if (!port) itens.push(['↻ ' + t('grade.acao.remedir'), () => G.testarNaRobustez(alvos.sids), null, '']);
  itens.push(['-']);
  if (!naMaster()) itens.push([t('master.menu.tirar_banco'), () => tirarDoBanco(alvos, false), vermelho, '']);
  if (!port) {
    for (const p of M.linhas.filter((r) => r.portfolio && Array.isArray(r.member_ids) && r.member_ids.map(Number).includes(Number(id)))) {
      itens.push([t('master.menu.tirar_do_port', { n: p.numero ?? p.id }), () => tirarDoPortfolio(p.id, alvos.sids), vermelho, '']);
    }
    itens.push([t('master.menu.apagar_hub'), () => apagarCopias(alvos.sids), vermelho, '']);
  } else itens.push([t('master.menu.apagar', { alvo: rotuloAlvos }), () => apagarPortfoliosDoMenu(alvos.pids), vermelho, '']);
  G.menuDeContexto(ev, itens);
}

async function enviarAoMaster(alvos) {
  try {
    await api('/api/master/bank/items', json({ strategy_ids: alvos.sids, portfolio_ids: alvos.pids }));
    toast(t('master.enviado'), 'ok', 2500);
  } catch (e) { toast(t('master.enviar.falhou', { erro: erroDe(e) }), 'bad'); }
  carregar();
}

async function renomearPortfolio(row) {
  const nome = await pedirNome({ titulo: t('master.renomear.titulo'), rotulo: t('master.renomear.prompt'), valor: row.name || '', sim: t('res.banco.renomear'), nao: t('comum.cancelar') });
  if (!nome) return;
  try { await api('/api/portfolios/' + row.id + '/rename', json({ name: nome })); } catch (e) { toast(t('master.renomear.falhou', { erro: erroDe(e) }), 'bad', 4000); }
  carregar();
}

// Split into a bank. On the Master tab the first target becomes a Central bank of its own holding
// its members and itself (a failed step is reported; the steps done stay done); on a bank tab each
// target's members join the current bank.
async function dividir(pids) {
  if (!pids.length) return;
  if (naMaster()) {
    const pid = pids[0];
    try {
      const p = await api('/api/portfolios/' + pid);
      const nome = (p && p.name) || t('grade.banco.nome_padrao', { pid });
      const membros = (Array.isArray(p && p.members) ? p.members : []).map((m) => m && m.id).filter((x) => x !== undefined && x !== null);
      const c = await api('/api/collections', json({ name: nome }));
      await api('/api/collections/' + c.id + '/items', json({ strategy_ids: membros, portfolio_ids: [pid] }));
      M.lugar = Number(c.id);
      M.sel.clear();
      M.selp.clear();
      toast(t('master.dividir.no_banco', { nome }), 'ok', 4500);
    } catch (e) { toast(t('master.dividir.falhou', { erro: erroDe(e) }), 'bad', 4000); }
    carregar();
    return;
  }
  const cid = M.lugar;
  let enviados = 0;
  for (const pid of pids) {
    try {
      const p = await api('/api/portfolios/' + pid);
      const membros = (Array.isArray(p && p.members) ? p.members : []).map((m) => m && m.id).filter((x) => x !== undefined && x !== null);
      if (!membros.length) continue;
      await api('/api/collections/' + cid + '/items', json({ strategy_ids: membros }));
      enviados += membros.length;
    } catch (e) { toast(t('master.dividir.falhou', { erro: erroDe(e) }), 'bad', 4000); }
  }
  if (enviados) toast(tn('master.dividir.feito', enviados), 'ok', 5000);
  carregar();
}

async function tirarDoBanco(alvos, daBarra) {
  const k = alvos.sids.length + alvos.pids.length;
  if (!k || naMaster()) return;
  try { await api('/api/collections/' + M.lugar + '/items/remove', json({ strategy_ids: alvos.sids, portfolio_ids: alvos.pids })); } catch (e) {
    toast(daBarra ? t('master.tirar.erro', { erro: erroDe(e) }) : t('master.tirar.falhou', { erro: erroDe(e) }), 'bad', 4000);
    return;
  }
  M.sel.clear();
  M.selp.clear();
  if (daBarra) toast(tn('master.tirar.banco', k), 'ok', 3000);
  carregar();
}

async function tirarDoPortfolio(pid, sids) {
  let r;
  try { r = await api('/api/portfolios/' + pid + '/membros/remove', json({ strategy_ids: sids })); } catch (e) {
    toast(t('master.tirar_port.falhou', { erro: erroDe(e) }), 'bad', 4000);
    return;
  }
  toast(tn('master.tirar_port.feito', Number(r && r.removed) || 0), 'ok', 3000);
  M.sel.clear();
  carregar();
}

async function apagarCopias(sids) {
  const ids = unicos(sids);
  if (!ids.length) return;
  if (!(await confirmarApagar({ ids }, tn('master.apagar_hub.confirma', ids.length)))) return;
  let r;
  try { r = await api('/api/hub/apagar', json({ strategy_ids: ids })); } catch (e) { toast(t('master.apagar_hub.falhou', { erro: erroDe(e) }), 'bad', 4000); return; }
  if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
  toast(tn('master.apagar_hub.feito', Number(r && r.deleted) || 0), 'ok', 3000);
  M.sel.clear();
  M.selp.clear();
  carregar();
}

async function apagarPortfoliosDoMenu(pids) {
  const ids = unicos(pids);
  if (!ids.length) return;
  const pergunta = ids.length > 1 ? t('master.apagar.confirma_varios', { n: ids.length }) : t('master.apagar.confirma_um', { id: ids[0] });
  if (!(await confirmar({ titulo: t('confirmar.apagar_portfolios.titulo'), texto: pergunta, sim: t('confirmar.apagar'), nao: t('comum.cancelar') }))) return;
  for (const pid of ids) {
    try {
      const r = await api('/api/portfolios/' + pid + '/delete', { method: 'POST' });
      if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
    } catch (e) { toast(t('master.apagar.falhou', { erro: erroDe(e) }), 'bad', 4000); break; }
  }
  M.sel.clear();
  M.selp.clear();
  carregar();
}

// ---- action bar ------------------------------------------------------------------------------------
function ligarBarra(el) {
  const on = (id, fn) => { const b = el.querySelector('#' + id) || document.getElementById(id); if (b) b.addEventListener('click', fn); };
  G.ligarMenusDaBarra(el);
  on('act-clr', () => { M.sel.clear(); M.selp.clear(); desenhar(); });
  on('act-port', criarPortfolio);
  on('act-merge', mesclar);
  on('act-exp', exportar);
  on('act-unlink', () => tirarDoBanco({ sids: [...M.sel], pids: [...M.selp] }, true));
  on('act-apagar-hub', () => apagarCopias([...M.sel]));
  on('act-del-port', apagarPortfoliosDaBarra);
  on('act-add-banco', trazerBanco);
  on('act-abrir-banco', () => G.abrirNumBanco([...M.selp], null));
  on('act-remedir', () => G.testarNaRobustez([...M.sel]));
  on('act-clip-copiar', () => G.copiar([...M.sel], [...M.selp], lugarDoClip()));
  on('act-clip-recortar', () => G.recortar([...M.sel], [...M.selp], lugarDoClip()));
  on('act-clip-colar', async () => { const r = await G.colarEm(lugarDoClip()); if (r) carregar(); });
  on('act-copy', (ev) => menuDeCopia(G.ancoraDoMenu(ev.currentTarget), { strategy_ids: [...M.sel], portfolio_ids: [...M.selp] }));
}

async function criarPortfolio() {
  const ids = [...M.sel];
  if (ids.length < 2) { toast(t('master.criar.min'), 'bad'); return; }
  const nome = await pedirNome({ titulo: t('master.criar.titulo'), rotulo: t('master.criar.prompt', { n: ids.length }), valor: t('master.criar.nome_padrao', { data: hoje() }), sim: t('comum.criar'), nao: t('comum.cancelar') });
  if (!nome) return;
  let r;
  try { r = await api('/api/master', json({ name: nome, strategy_ids: ids })); } catch (e) { toast(t('master.banco.criar.falhou', { erro: erroDe(e) }), 'bad', 5000); return; }
  M.nota = (r && r.composicao) || null;
  toast(tn('master.criado', Number(r && r.n_members) || 0, { id: r && r.id }), 'ok', 4000);
  M.sel.clear();
  M.selp.clear();
  await carregar();
  abrirLinha(r.id, true);
}

async function mesclar() {
  const R = await resultados();
  const r = await R.mesclarPortfolios(tela, [...M.selp], M.sel.size, async (x) => {
    M.nota = (x && x.composicao) || null;
    await R.mandarProMaster(tela, { strategy_ids: [], portfolio_ids: [x.id] });
  });
  if (!r) return;
  M.sel.clear();
  M.selp.clear();
  await carregar();
  abrirLinha(r.id, true);
}

async function exportar() {
  const ids = [...M.sel];
  if (!ids.length) { toast(t('master.baixar.min'), 'bad'); return; }
  const R = await resultados();
  // chaves: master.baixar.feito.um master.baixar.feito.varios
  await R.exportarVarias(ids, { feito: 'master.baixar.feito' });
}

async function trazerBanco() {
  let todos;
  try { todos = await api('/api/collections'); } catch (e) { toast(t('master.trazer.erro_listar', { erro: erroDe(e) }), 'bad', 4000); return; }
  const bancos = (Array.isArray(todos) ? todos : []).filter((b) => b && !b.is_master);
  if (!bancos.length) { toast(t('master.trazer.sem_banco'), 'bad', 4000); return; }
  const opcoes = bancos.map((b, i) => ({ valor: b, rotulo: t('master.trazer.item', { i: i + 1, nome: b.name || '', quantos: b.n_items === undefined || b.n_items === null ? '?' : n(Number(b.n_items) || 0, 0) }) }));
  const b = await escolher({ titulo: t('master.trazer.titulo'), texto: t('master.trazer.pergunta'), opcoes, nao: t('comum.cancelar') });
  if (!b) return;
  try {
    const c = await api('/api/collections/' + b.id);
    const itens = Array.isArray(c && c.items) ? c.items : [];
    const r = await api('/api/master/bank/items', json({
      strategy_ids: itens.filter((x) => !x.portfolio).map((x) => Number(x.id)), portfolio_ids: itens.filter((x) => x.portfolio).map((x) => Number(x.id)),
    }));
    toast(tn('master.trazer.feito', Number(r && r.added) || 0, { nome: b.name || '' }), 'ok', 4000);
  } catch (e) { toast(t('master.trazer.falhou', { erro: erroDe(e) }), 'bad', 5000); return; }
  carregar();
}

async function apagarPortfoliosDaBarra() {
  const ids = [...M.selp];
  if (!ids.length) return;
  if (!(await confirmar({ titulo: t('confirmar.apagar_portfolios.titulo'), texto: tn('master.apagar_ports.confirma', ids.length), sim: t('confirmar.apagar'), nao: t('comum.cancelar') }))) return;
  const R = await resultados();
  const ok = await R.apagarCadaPortfolio(ids, (pid, e) => toast(t('master.apagar_ports.item_falhou', { pid, erro: erroDe(e) }), 'bad', 4000));
  toast(tn('master.apagar_ports.feito', ok), ok ? 'ok' : 'bad');
  M.sel.clear();
  M.selp.clear();
  carregar();
}

// The copy menu lists the Central's banks; a new bank made from it belongs to no factory.
async function menuDeCopia(ancora, itens) {
  const R = await resultados();
  const listar = async () => {
    const b = await api('/api/collections?master=1');
    return (Array.isArray(b) ? b : []).filter((x) => x && !x.is_master);
  };
  const criar = async () => {
    const nome = await pedirNome({ titulo: t('master.banco.novo.titulo'), rotulo: t('res.banco.prompt_nome'), valor: t('res.banco.nome_padrao', { n: M.bancos.length + 1 }), sim: t('comum.criar'), nao: t('comum.cancelar') });
    if (!nome) return null;
    try { return Number((await api('/api/collections', json({ name: nome }))).id); } catch (e) {
      toast(t('master.banco.criar.falhou', { erro: erroDe(e) }), 'bad', 4000);
      return null;
    }
  };
  await R.menuDeCopia(ancora, itens, { listar, criar, depois: () => carregar() });
}

// For the browser tests: the screen's kept state.
export function test_estado() {
  return { lugar: M.lugar, sel: [...M.sel], selp: [...M.selp], etapa, alvo, nota: M.nota, contaMaster: M.contaMaster, recargaPendente: !!recarga };
}
