// The shell: boots the page, keeps the state screens share, loads screen modules on demand and
// offers the request helper. Screens import this module from the bare path /web/app.js so that
// every one of them shares this single instance.
import * as i18n from './i18n.js';
import { t } from './i18n.js';
import { icone } from './icones.js';
import { instalarDicaNoToque } from './toque.js';
import { abrirDialogo } from './dialogo.js';
import { esc, api, toast, focoSolto, json, semSobrepor } from '/web/base.js';
import { rodarAntesDaPrimeiraTela } from '/web/arranque.js';
import { identidade, daLinha } from '/web/apagadas.js';

export { t, tn, tg, n, nLote, dinheiro, pct, lang, formato, definirIdioma, definirFormato } from './i18n.js';
export { esc, api, toast, focoSolto };

export const V = String(Date.now());

export const state = {
  screen: 'dados', runs: [], curRun: null, activeMine: null,
  primeiraVez: undefined, etapaInicial: undefined, remoto: undefined, redesenho: undefined,
};

const telas = new Map();
let abriuPrimeira = false;  // set by the first go()

export const $ = (sel, raiz = document) => raiz.querySelector(sel);
export const $$ = (sel, raiz = document) => [...raiz.querySelectorAll(sel)];


function ler(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
function gravar(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* storage off */ } }

export function register(nome, fn) { telas.set(nome, fn); }
// A screen that can come back to where the trader was puts here a function that reads that place
// and keeps it for its next drawing (after the program answered again the screen is drawn anew).
export const lugarDaTela = {};

export function aoAbrirTela(nome) {
  if (nome === 'guia' && state.primeiraVez === true) {
    state.primeiraVez = false;
    api('/api/settings', json({ guia_visto: true }, 'PUT')).catch(() => {});
  }
}

function placeholder(tela, chaveOuHtml, html) {
  const d = document.createElement('div');
  d.style.cssText = 'padding:44px 40px;color:var(' + (html ? '--muted' : '--faint') + ')';
  if (html) d.innerHTML = chaveOuHtml; else d.textContent = chaveOuHtml;
  tela.replaceChildren(d);
}

// Screens of the rail whose modules are not shipped yet: they show the placeholder without asking
// for a file that is not there. A screen that lands takes its name out.
const SEM_MODULO = new Set([]);

// A screen's name as the reader reads it (its entry on the rail; the factory's results as its tab).
// chaves: rail.inicio rail.dados rail.fabricas rail.master rail.vivo rail.guia rail.ajustes rail.aba_resultados
const TITULO_DA_TELA = {
  inicio: 'rail.inicio', dados: 'rail.dados', fabricas: 'rail.fabricas', master: 'rail.master', vivo: 'rail.vivo',
  guia: 'rail.guia', ajustes: 'rail.ajustes', resultados: 'rail.aba_resultados',
};
// chaves: app.em_breve_html app.em_breve
function emBreve(nome) {
  const chave = Object.hasOwn(TITULO_DA_TELA, nome) ? TITULO_DA_TELA[nome] : null;
  return chave ? t('app.em_breve_html', { tela: esc(t(chave)) }) : esc(t('app.em_breve'));
}

// Screen modules being fetched, by name: opening a factory starts its screen's module while the
// factory's detail is still on its way, and go() then waits for that same fetch.
const importando = new Map();
function importarTela(nome) {
  let p = importando.get(nome);
  if (!p) {
    p = import('/web/screens/' + nome + '.js?v=' + V);
    importando.set(nome, p);
    p.catch(() => importando.delete(nome));
  }
  return p;
}

// The drawing of the screen last opened, up to what its first answers hold; a repaint waits for it.
let desenhando = Promise.resolve();

export async function go(nome) {
  abriuPrimeira = true;
  state.screen = nome;
  window.__qnTela = nome;
  aoAbrirTela(nome);
  for (const el of $$('.rail [data-screen]')) {
    el.classList.toggle('on', el.dataset.screen === nome);
    if (el.dataset.screen === nome) el.setAttribute('aria-current', 'page'); else el.removeAttribute('aria-current');
  }
  pintarCtx();
  const tela = $('#screen');
  // The control that opened this screen may sit in the screen being replaced: until the new screen
  // places it, the focus waits on the screen's frame instead of falling to the page.
  const a = document.activeElement;
  const focoNaTela = !a || a === document.body || tela.contains(a);
  placeholder(tela, t('app.carregando'));
  if (focoNaTela) {
    tela.tabIndex = -1;
    tela.setAttribute('data-foco-espera', '');
    tela.focus({ preventScroll: true });
  }
  // A module that could not be fetched because the program does not answer is no screen to come:
  // the screen says what the program's absence says, and is drawn once the program answers again.
  let semPrograma = false;
  if (!telas.has(nome) && !SEM_MODULO.has(nome)) {
    try {
      await importarTela(nome);
    } catch (e) {
      try { await api('/api/remoto/eu'); } catch (err) {
        if (err && err.status === 401) return;
        semPrograma = !(err && err.status);
      }
    }
  }
  if (state.screen !== nome) return;  // a later change already painted
  tela.replaceChildren();
  const fn = telas.get(nome);
  if (fn) desenhando = Promise.resolve(fn(tela));
  else if (semPrograma) placeholder(tela, t('app.programa.fora'));
  else placeholder(tela, emBreve(nome), true);
}

function pintarCtx() {
  const ctx = $('#ctxnav');
  if (!ctx) return;
  if (!state.curRun || state.screen !== 'resultados') { ctx.replaceChildren(); return; }
  ctx.innerHTML = `<div class="navlab" style="margin-top:16px">${esc(t('rail.fabrica'))}</div>`
    + `<div class="ctxnome">${esc(state.curRun.name)}</div>`
    + `<button type="button" class="prj on" data-tab="resultados"><span class="lb">${esc(t('rail.aba_resultados'))}</span></button>`
    + `<button type="button" class="prj volta" data-tab="__back"><span class="lb">${esc(t('rail.voltar'))}</span></button>`;
  for (const b of $$('[data-tab]', ctx)) b.addEventListener('click', () => go(b.dataset.tab === '__back' ? 'fabricas' : b.dataset.tab));
}

// A factory renamed in another tab, or found renamed by the screen that follows it: its name on the
// rail and in the list kept here.
document.addEventListener('qn:renomeada', (ev) => {
  const d = ev.detail || {};
  if (typeof d.nome !== 'string') return;
  for (const r of state.runs || []) if (daLinha(r, d.fabrica, d.criada)) r.name = d.nome;
  if (state.curRun && daLinha(state.curRun, d.fabrica, d.criada)) { state.curRun.name = d.nome; pintarCtx(); }
});

export async function loadRuns() {
  let runs = [];
  try { runs = await api('/api/runs'); } catch (e) { runs = []; }
  if (!Array.isArray(runs)) runs = [];
  state.runs = runs;
  const c = $('#nfab');
  if (c) c.textContent = runs.length ? String(runs.length) : '';
  return runs;
}

export async function contarDados() {
  const c = $('#ndad');
  try {
    const r = await api('/api/assets');
    const k = Array.isArray(r && r.assets) ? r.assets.length : 0;
    if (c) c.textContent = k ? String(k) : '';
  } catch (e) { if (c) c.textContent = ''; }
}

function numeroOuZero(v) { const x = Number(v); return Number.isFinite(x) ? x : 0; }

// Where the wizard of each factory was left, in this browser: the station shown and the stations
// already passed, so that a factory reopens there with the road behind it open. Kept by the
// factory's id and creation time: another bank's factory, or a later one under a freed id, is not
// the one that was left.
const LUGARES = 'qn.nf.lugar';
const MAX_LUGARES = 200;
function lerLugares() {
  try { const x = JSON.parse(ler(LUGARES) || '{}'); return x && typeof x === 'object' && !Array.isArray(x) ? x : {}; } catch (e) { return {}; }
}
export function lugarLembrado(run) {
  const l = lerLugares()[identidade(run)];
  if (!l || typeof l.e !== 'string') return null;
  return { estacao: l.e, feitas: Array.isArray(l.f) ? l.f.map(String) : [], visitadas: Array.isArray(l.v) ? l.v.map(String) : [] };
}
export function lembrarLugar(run, estacao, feitas, visitadas) {
  const chave = identidade(run);
  if (!chave) return;
  const todos = lerLugares();
  delete todos[chave];
  todos[chave] = { e: estacao, f: [...feitas], v: [...visitadas] };
  const chaves = Object.keys(todos);
  for (const k of chaves.slice(0, Math.max(0, chaves.length - MAX_LUGARES))) delete todos[k];
  gravar(LUGARES, JSON.stringify(todos));
}

export async function openFactory(run) {
  state.curRun = run;
  if (!telas.has('resultados')) importarTela('resultados').catch(() => {});  // go() reports a failure
  try {
    const det = await api('/api/runs/' + run.id);
    state.curRun = Object.assign({}, run, det);
    if (det && det.active_job) {
      const j = det.active_job;
      state.activeMine = { runId: run.id, jobId: typeof j === 'object' ? j.id : j };
    } else {
      if (state.activeMine && state.activeMine.runId !== run.id) state.activeMine = null;
      const feito = det && det.n_mined_total !== undefined && det.n_mined_total !== null ? det.n_mined_total : det && det.n_mined;
      const lugar = lugarLembrado(Object.assign({}, run, det));
      if (state.etapaInicial === undefined && lugar) state.etapaInicial = lugar.estacao;
      else if (!(numeroOuZero(feito) > 0)) state.etapaInicial = 'mercado';
    }
  } catch (e) { /* the screen shows what it can */ }
  return go('resultados');
}

export function corpoDeMinerar(salvo) {
  const c = Object.assign({}, salvo || {});
  delete c.so_robustez;
  delete c.robustez_ids;
  c.continuous = true;
  return c;
}

export function newFactory() {
  const d = abrirDialogo({ largura: 440, titulo: t('nova.titulo'), fechavel: true, rotuloFechar: t('comum.fechar') });
  d.x.id = 'nf-x';
  d.corpo.innerHTML = `<div class="fld"><label for="nf-name">${esc(t('nova.nome'))}</label>`
    + `<input id="nf-name" class="inp" style="width:100%" autocomplete="off" placeholder="${esc(t('nova.nome_ph'))}"></div>`
    + `<div style="font-size:11.5px;color:var(--faint)">${esc(t('nova.dica'))}</div>`;
  const cancelar = d.botao(t('comum.cancelar'), 'btn ghost');
  cancelar.id = 'nf-cancel';
  const criar = d.botao(t('nova.criar'), 'btn g');
  criar.id = 'nf-go';
  const campo = $('#nf-name', d.card);
  cancelar.addEventListener('click', () => d.fechar(false));
  let enviando = false;
  const ir = async () => {
    const nome = campo.value.trim();
    if (!nome) { campo.focus(); return; }
    if (enviando) return;
    enviando = true;
    criar.disabled = true;
    try {
      const run = await api('/api/runs', json({ name: nome }));
      d.fechar(true);
      await loadRuns();
      state.curRun = run;
      state.etapaInicial = 'mercado';
      go('resultados');
    } catch (e) {
      toast((e && e.detail) || t('nova.falha'), 'bad');
    } finally {
      enviando = false;
      criar.disabled = false;
    }
  };
  criar.addEventListener('click', ir);
  campo.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); ir(); } });
  campo.focus();
  return d;
}

export function pintarEsqueleto() {
  for (const el of $$('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of $$('[data-t-title]')) el.title = t(el.dataset.tTitle);
  for (const el of $$('[data-t-aria]')) el.setAttribute('aria-label', t(el.dataset.tAria));
  if ($('#theme-toggle') && window.__qnApplyTheme) window.__qnApplyTheme(window.__qnTheme || 'vorlith');
}

export async function carregarRemoto() {
  try {
    state.remoto = await api('/api/remoto/eu');
  } catch (e) {
    if (state.remoto === undefined) {
      const local = ['localhost', '127.0.0.1', '[::1]'].includes(location.hostname);
      state.remoto = { pela_rede: !local, ligado: false };
    }
  }
  return state.remoto;
}

export function alternarMenu() {
  const min = !$('.app').classList.contains('railmin');
  gravar('qn_railmin', min ? '1' : '');
  recolherMenu(min);
}

// A narrow window (a small screen, a large zoom) starts with the rail folded, unless the trader
// chose otherwise before.
const JANELA_ESTREITA = '(max-width: 900px)';

function recolherMenu(min) {
  const app = $('.app');
  app.classList.toggle('railmin', min);
  const b = $('#rail-toggle');
  if (b) b.textContent = min ? '›' : '‹';
}

export function semMovimento() {
  try { return document.documentElement.classList.contains('reduz'); } catch (e) { return false; }
}

let ultimoMovimento = false;
let assinouSistema = false;
export function aplicarMovimento(flag) {
  ultimoMovimento = !!flag;
  gravar('qn_reduz', flag ? '1' : '0');
  let sistema = null;
  try { sistema = matchMedia('(prefers-reduced-motion:reduce)'); } catch (e) { sistema = null; }
  const avaliar = () => document.documentElement.classList.toggle('reduz', ultimoMovimento || !!(sistema && sistema.matches));
  avaliar();
  if (!assinouSistema && sistema) {
    assinouSistema = true;
    try { sistema.addEventListener('change', avaliar); } catch (e) { /* old engine */ }
  }
}

// Title-bar theme of the desktop window; a plain browser has no bridge and does nothing.
let temaPendente = null;
let esperandoPonte = false;
function avisarTitulo(tema) {
  temaPendente = tema;
  const ponte = window.pywebview && window.pywebview.api;
  if (ponte && typeof ponte.definirTitulo === 'function') {
    try { Promise.resolve(ponte.definirTitulo(tema)).catch(() => {}); } catch (e) { /* ignored */ }
    return;
  }
  if (esperandoPonte) return;
  esperandoPonte = true;
  window.addEventListener('pywebviewready', () => {
    esperandoPonte = false;
    const p = window.pywebview && window.pywebview.api;
    if (p && typeof p.definirTitulo === 'function') {
      try { Promise.resolve(p.definirTitulo(temaPendente)).catch(() => {}); } catch (e) { /* ignored */ }
    }
  }, { once: true });
}

// chaves: tema.dark tema.light tema.vorlith
const TEMAS = ['dark', 'light', 'vorlith'];
function aplicarTema(tema) {
  if (tema === 'light' || tema === 'vorlith') document.documentElement.setAttribute('data-theme', tema);
  else document.documentElement.removeAttribute('data-theme');
  window.__qnTheme = tema;
  const b = $('#theme-toggle');
  if (b) b.textContent = t('tema.' + (TEMAS.includes(tema) ? tema : 'dark'));
  avisarTitulo(tema);
}
window.__qnApplyTheme = aplicarTema;

function proximoTema(tema) {
  const i = TEMAS.indexOf(tema);
  return i < 0 ? 'light' : TEMAS[(i + 1) % TEMAS.length];
}

function horaCurta(quando) {
  try {
    const d = new Date(quando);
    if (Number.isNaN(d.getTime())) return '';
    return d.toLocaleTimeString(i18n.lang() === 'en' ? 'en-US' : 'pt-BR', { hour: '2-digit', minute: '2-digit' });
  } catch (e) { return ''; }
}

// Device kinds the server reports; any other (and the empty kind of a disconnection) reads "outro".
// chaves: remoto.aparelho.ipad remoto.aparelho.iphone remoto.aparelho.android remoto.aparelho.windows remoto.aparelho.mac remoto.aparelho.linux remoto.aparelho.outro
const APARELHOS = ['ipad', 'iphone', 'android', 'windows', 'mac', 'linux', 'outro'];

let ultimoAviso = -1;
async function lerAvisos() {
  try {
    const r = await api('/api/remoto/avisos?desde=' + Math.max(ultimoAviso, 0));
    if (ultimoAviso >= 0) {
      for (const a of (r && r.avisos) || []) {
        const valores = { aparelho: t('remoto.aparelho.' + (APARELHOS.includes(a.aparelho) ? a.aparelho : 'outro')), hora: horaCurta(a.quando) };
        if (a.tipo === 'conectou') toast(t('remoto.aviso.conectou', valores), 'ok', 6000);
        else if (a.tipo === 'desligou') toast(t('remoto.aviso.desligou', valores), 'bad', 9000);
      }
    }
    if (r && typeof r.ultimo === 'number') ultimoAviso = r.ultimo;
  } catch (e) { /* a failed poll changes nothing */ }
}

// ---- the program gone and back -------------------------------------------------------------------------
// The page outlives the program (closed by mistake, the computer asleep): the health route is asked
// every few seconds, and at once when a request fails without an answer. While it does not answer one
// banner says so and the screen takes no input; once it answers the screen is drawn again from the
// program's state, and a job this page was following is looked up to say whether it was cut.
// A program that is gone refuses the connection, which is seen at once; the deadline is only for one
// that takes it and never answers. A busy program (a mining job, a loaded machine) may answer many
// seconds late, and taking it for gone would draw the trader's screen again under their hands.
const SAUDE_MS = 2500;
const SAUDE_PRAZO_MS = 30000;
let fora = false;
let mineQuandoCaiu = null;
let checandoSaude = null;

async function programaResponde() {
  const parar = new AbortController();
  const prazo = setTimeout(() => parar.abort(), SAUDE_PRAZO_MS);
  try {
    const r = await fetch('/api/health', { cache: 'no-store', signal: parar.signal });
    if (r.status === 401) return true;  // a remote session that ended: api() takes the page to the login
    if (!r.ok) return false;
    const h = await r.json();
    return !!(h && h.ok === true);
  } catch (e) {
    return false;
  } finally {
    clearTimeout(prazo);
  }
}

export function programaFora() { return fora; }

export function checarPrograma() {
  if (!checandoSaude) {
    checandoSaude = programaResponde().then((ok) => {
      checandoSaude = null;
      if (!ok && !fora) programaCaiu();
      else if (ok && fora) programaVoltou();
      return ok;
    });
  }
  return checandoSaude;
}

function pintarMotor(chave) {
  const motor = $('#motorstate');
  if (!motor) return;
  motor.dataset.t = chave;
  motor.textContent = t(chave);
  motor.classList.toggle('g', chave === 'rail.motor_rodando');
  motor.classList.toggle('r', chave !== 'rail.motor_rodando');
}

function faixaDoPrograma() {
  let f = $('#qn-programa');
  if (!f) {
    f = document.createElement('div');
    f.id = 'qn-programa';
    f.className = 'qn-programa';
    f.setAttribute('role', 'alert');
    f.tabIndex = -1;
    document.body.appendChild(f);
  }
  return f;
}

function nomeDaFabrica(runId) {
  const r = (state.curRun && String(state.curRun.id) === String(runId) ? state.curRun : null) || state.runs.find((x) => String(x.id) === String(runId));
  return r && r.name ? String(r.name) : '#' + runId;
}

function programaCaiu() {
  fora = true;
  mineQuandoCaiu = state.activeMine ? { ...state.activeMine, nome: nomeDaFabrica(state.activeMine.runId) } : mineQuandoCaiu;
  pintarMotor('rail.motor_offline');
  const f = faixaDoPrograma();
  f.className = 'qn-programa fora';
  f.setAttribute('role', 'alert');
  f.innerHTML = `<b>${esc(t('app.programa.fora'))}</b> <span>${esc(t('app.programa.fora_texto'))}</span>`;
  const tela = $('#screen');
  // The screen takes no input: a focus held in it moves to the banner instead of falling to the page.
  const a = document.activeElement;
  const soltar = !a || a === document.body || tela.contains(a);
  tela.inert = true;
  tela.classList.add('sem-programa');
  if (soltar) f.focus({ preventScroll: true });
}

// The job this page followed is unknown to the program (it was started again between two looks):
// the screen recovers as after a stop seen.
export function trabalhoSumiu(mine) {
  if (fora || recuperando) return;
  mineQuandoCaiu = { ...mine, nome: nomeDaFabrica(mine.runId) };
  programaVoltou();
}

let recuperando = false;
async function programaVoltou() {
  if (recuperando) return;
  recuperando = true;
  try { await recuperar(); } finally { recuperando = false; }
}

async function recuperar() {
  fora = false;
  pintarMotor('rail.motor_rodando');
  const tela = $('#screen');
  tela.inert = false;
  tela.classList.remove('sem-programa');
  const seguida = mineQuandoCaiu;
  mineQuandoCaiu = null;
  // The job this page followed is asked for again: a program started afresh knows none of the old
  // one's jobs (a computer that only slept finds its job still there).
  let cortada = false;
  if (seguida) {
    try {
      cortada = !(await api('/api/jobs/' + encodeURIComponent(seguida.jobId)));
    } catch (e) { cortada = !!(e && e.status === 404); }
  }
  if (fora) return;
  if (state.activeMine && (!seguida || cortada)) state.activeMine = null;
  const f = faixaDoPrograma();
  f.className = 'qn-programa voltou';
  f.setAttribute('role', 'status');
  const texto = cortada ? t('app.programa.cortada', { nome: seguida.nome || '' }) : t('app.programa.voltou');
  f.innerHTML = `<span>${esc(texto)}</span>`
    + (cortada ? `<button type="button" class="btn g" id="qn-programa-ligar">${esc(t('app.programa.iniciar'))}</button>` : '')
    + `<button type="button" class="btn ghost" id="qn-programa-ok">${esc(t('comum.fechar'))}</button>`;
  const fechar = () => {
    const tinha = f.contains(document.activeElement);
    f.remove();
    // The focus the banner held waits on the screen's frame, which the screen's own drawing takes.
    if (tinha) { tela.tabIndex = -1; tela.setAttribute('data-foco-espera', ''); tela.focus({ preventScroll: true }); }
  };
  $('#qn-programa-ok', f).addEventListener('click', fechar);
  const ligar = $('#qn-programa-ligar', f);
  if (ligar) ligar.addEventListener('click', () => { fechar(); iniciarDeNovo(seguida.runId); });
  await loadRuns();
  contarDados();
  if (state.screen === 'resultados' && state.curRun) {
    const run = state.runs.find((r) => String(r.id) === String(state.curRun.id)) || state.curRun;
    // Back where the trader was: the station, the list and the open report; a cut job on Start.
    const lugar = lugarDaTela.resultados ? lugarDaTela.resultados() : null;
    state.etapaInicial = cortada || !lugar || !lugar.estacao ? 'ligar' : lugar.estacao;
    await openFactory(run);
  } else go(state.screen);
}

// Starts the factory again on its saved configuration, as the factory list's Start does; the factory
// screen, when open on it, follows the new job.
async function iniciarDeNovo(runId) {
  let r = null;
  try { r = await api('/api/runs/' + encodeURIComponent(runId)); } catch (e) { r = null; }
  let salvo = null;
  try { const c = JSON.parse((r && r.config_json) || ''); salvo = c && c.saved ? c.saved : null; } catch (e) { salvo = null; }
  if (!r || !salvo || !salvo.symbol) { if (r) openFactory(r); return; }
  try {
    const job = await api('/api/runs/' + encodeURIComponent(runId) + '/mine', json(corpoDeMinerar(salvo)));
    toast(t('fabricas.minerar.iniciada', { nome: r.name }), 'ok');
    if (job && job.id !== undefined) document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: r.id, jobId: job.id } }));
    if (state.screen !== 'resultados') go(state.screen);
  } catch (e) {
    if (e && e.status === 409) toast(t('fabricas.minerar.ja_roda'), 'info');
    else toast(t('fabricas.minerar.falha', { erro: (e && e.detail) || t('fabricas.minerar.erro') }), 'bad', 4000);
  }
}

// The open screen's drawing, up to what its first answers hold: resolves once it is on show.
export function telaDesenhada() { return desenhando; }

// The open screen drawn again where it stands, in a language or number format that changed: a
// screen that can come back to its place keeps it before it is replaced, and its drawing is told it
// is a repaint (a repaint landing while a factory opens would otherwise open it on Start).
async function redesenhar() {
  const guardar = lugarDaTela[state.screen];
  if (guardar) guardar();
  state.redesenho = state.screen;
  desenhando = Promise.resolve();
  await go(state.screen);
  await desenhando;
}

function vigiarPrograma() {
  setInterval(checarPrograma, SAUDE_MS);
  // A request that got no answer at all (base.js announces it) is a reason to ask at once.
  window.addEventListener('qn:sem-resposta', () => { if (!fora) checarPrograma(); });
}

async function iniciar() {
  instalarDicaNoToque(document, window);
  const ajustes = api('/api/settings').catch(() => null);
  // Modules that hook into start-up (the grid's columns: web/arranque.js), fetched alongside the
  // language; the start-up waits for them further down, before it registers its own repaint.
  const pedidoArranque = import('/web/screens/colunas.js');
  pedidoArranque.catch(() => {});
  const salvo = i18n.langSalvo();
  await i18n.carregarIdioma(salvo || ((await ajustes) || {}).language);
  i18n.carregarFormato(i18n.formatoSalvo() || 'auto');
  aplicarMovimento(ler('qn_reduz') === '1');
  ajustes.then(async (s) => {
    if (!s) return;
    aplicarMovimento(!!(s.appearance && s.appearance.reduzir_animacoes));
    const l = s.language || i18n.lang();
    const f = s.number_format || 'auto';
    if (l !== i18n.lang() || f !== i18n.formato()) {
      i18n.carregarFormato(f);
      await i18n.carregarIdioma(l);
      pintarEsqueleto();
      // Before any screen is open there is nothing to repaint: start-up's first screen comes in
      // the new language anyway.
      if (abriuPrimeira) redesenhar();
    }
  });
  for (const el of $$('[data-ic]')) el.innerHTML = icone(el.dataset.ic);
  const mk = $('.brand .mk');
  if (mk) mk.innerHTML = '<img src="/web/marca/vorlith-factory.svg" alt="" width="25" height="25">';
  pintarEsqueleto();
  api('/api/health').then((h) => {
    pintarMotor(h && h.ok === true ? 'rail.motor_rodando' : 'rail.motor_offline');
    if (h && h.central_espera) toast(String(h.central_espera), 'bad', 15000);
    if (h && h.wal_alheio) toast(String(h.wal_alheio), 'bad', 15000);
    if (h && h.banco_com_links) toast(String(h.banco_com_links), 'bad', 15000);
    if (h && h.marca_sem_lugar) toast(String(h.marca_sem_lugar), 'bad', 15000);
    if (h && h.aviso_atualizacao) {
      toast(String(h.aviso_atualizacao), 'info', 9000);
      api('/api/update/aviso', { method: 'POST' }).catch(() => {});
    }
  }).catch(() => pintarMotor('rail.motor_offline'));
  vigiarPrograma();
  try { await pedidoArranque; } catch (e) { /* start without them */ }
  // A change of language or number format is done once the screen is drawn again in it.
  i18n.aoTrocarIdioma(async () => {
    pintarEsqueleto();
    await redesenhar();
  });
  for (const b of $$('.rail [data-screen]')) b.addEventListener('click', () => go(b.dataset.screen));
  $('#rail-toggle').addEventListener('click', alternarMenu);
  const menuGravado = ler('qn_railmin');
  let estreita = null;
  try { estreita = matchMedia(JANELA_ESTREITA); } catch (e) { estreita = null; }
  if (menuGravado === '1' || (menuGravado === null && estreita && estreita.matches)) recolherMenu(true);
  if (estreita) estreita.addEventListener('change', () => { if (ler('qn_railmin') === null) recolherMenu(estreita.matches); });
  aplicarTema(ler('qn_theme') || 'vorlith');
  $('#theme-toggle').addEventListener('click', () => {
    const novo = proximoTema(window.__qnTheme);
    gravar('qn_theme', novo);
    aplicarTema(novo);
  });
  await loadRuns();
  contarDados();
  try {
    const s = await api('/api/settings');
    await rodarAntesDaPrimeiraTela(s);
    state.primeiraVez = !(s && s.guia_visto);
  } catch (e) { state.primeiraVez = false; }
  await carregarRemoto();
  if (!(state.remoto && state.remoto.pela_rede)) {
    // A slow answer never lets a second request start beside it.
    const avisos = semSobrepor(lerAvisos);
    avisos();
    setInterval(avisos, 15000);
  }
  go(state.primeiraVez ? 'guia' : 'inicio');
}

iniciar();
