// The data screen: price history from a MetaTrader 5 terminal or from CSV files, the catalogue of
// installed assets beside the symbols the terminal offers, the frequency panel of an open row and
// the terminal chooser. State lives in this module while the window stays open (nothing goes to
// browser storage); there is no timer and no polling: the screen loads again after each action.
import { register, api, esc, t, tn, n, nLote, dinheiro, toast, contarDados, focoSolto, state } from '/web/app.js';
import { json } from '/web/base.js';
import { icone } from '/web/icones.js';
import { confirmar } from '/web/confirmar.js';

// Keys named through tables and helpers below:
// chaves: dados.col.ativo dados.col.corretora dados.col.barras dados.col.periodo dados.col.spread dados.col.spec
// chaves: dados.freq.col.tf dados.freq.col.orcamento dados.freq.col.capturar dados.freq.col.atr dados.freq.col.risco dados.freq.col.piso
// chaves: dados.freq.medir dados.freq.remedir dados.freq.falhou dados.freq.spec.corretora dados.freq.spec.catalogo
// chaves: dados.imp.buracos dados.imp.duplicatas dados.imp.fora_ordem dados.imp.high_low dados.imp.fim_semana
// chaves: dados.imp.spread_ok_html dados.imp.spread_nao_html dados.aba.csv dados.aba.mt5 dados.fluxo.csv dados.fluxo.mt5
// chaves: dados.terminal.ajuda dados.terminal.exp dados.fuso.ajuda dados.fuso.exp dados.contas.ajuda dados.contas.exp
// chaves: dados.ativar.falhou dados.atualizar.falhou dados.historico.falhou dados.fuso.falhou dados.contas.comissao.falhou
// chaves: dados.contas.ligar.falhou dados.terminal.apelido.falhou dados.terminal.apelido.salvo dados.terminal.apelido.limpo
// chaves: dados.sem_mt5_html dados.por.escolhido dados.por.origem dados.conta.demo dados.conta.real dados.mt5_falha.sim dados.mt5_falha.nao
const LIMITE_OFERTAS = 400;
const JANELA_RECENTE = 2600;

// Screen state (kept between visits).
const S = {
  aba: 'mt5',
  busca: '',
  ativos: [],
  status: { available: false },
  simbolos: [],
  watch: 0,
  terminais: [],
  escolhido: '',
  contas: {},
  apelidos: {},
  recusado: false,
  carregado: false,
  chegando: false,
  listaAberta: false,
  editando: null,
  leitura: null,
  aberta: null,
  atualizandoTodos: false,
  raiz: null,
  // A CSV asset to import again, asked by another screen through state.importarCsv ({simbolo,
  // corretora}): the CSV tab opens with the asset named and its symbol and broker filled in.
  pedido: null,
};
const ocupado = {};
const recentes = {};
const freq = {};

const tx = (k, v) => esc(t(k, v));
const textoDoErro = (e, k) => (e && e.detail ? String(e.detail) : t(k));
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// ---- Shared helpers --------------------------------------------------------------------------

export function mesmoCaminho(a, b) {
  if (!a || !b) return false;
  const f = (x) => String(x).replace(/\//g, '\\').toLowerCase();
  return f(a) === f(b);
}
export function nomeDaPasta(p) {
  const partes = String(p || '').split(/[\\/]/);
  return partes.length >= 2 ? partes[partes.length - 2] : String(p || '');
}
function tipoDaConta(c) {
  if (!c || c.demo === undefined || c.demo === null) return '';
  return t(c.demo ? 'dados.conta.demo' : 'dados.conta.real');
}
export function rotuloDaConta(c) {
  if (!c) return '';
  return [c.corretora, tipoDaConta(c), c.login].filter((x) => x !== undefined && x !== null && x !== '').join(' · ');
}
function rotuloNomeado(c, apelido) {
  if (apelido) return [apelido, c && c.login].filter((x) => x !== undefined && x !== null && x !== '').join(' · ');
  return rotuloDaConta(c);
}
function contaDoTerminal(p) {
  if (S.contas[p]) return S.contas[p];
  if (S.status.conta && mesmoCaminho(p, S.status.caminho)) return S.status.conta;
  return null;
}
function apelidoDoTerminal(p) {
  if (S.apelidos[p]) return S.apelidos[p];
  if (S.status.apelido && mesmoCaminho(p, S.status.caminho)) return S.status.apelido;
  return '';
}
export function dinheiroPorPonto(spec) {
  const a = num(spec && spec.point_value), b = num(spec && spec.tick_size);
  return a !== null && b !== null && a > 0 && b > 0 ? a * b : null;
}
export function casasDinheiro(v) {
  const a = Math.abs(v);
  if (!Number.isFinite(a) || a >= 100) return 0;
  return a >= 0.01 ? 2 : 4;
}
export function casasTick(v) {
  if (!Number.isFinite(v) || !(v > 0)) return 5;
  const s = v.toFixed(10).replace(/0+$/, '');
  const i = s.indexOf('.');
  return Math.min(8, i < 0 ? 0 : s.length - i - 1);
}

// Time-zone offsets: whole hours -12..+14 and the four half hours, ascending.
export function opcoesDeFuso() {
  const v = [];
  for (let h = -12; h <= 14; h++) v.push(h * 60);
  v.push(210, 270, 330, 570);
  v.sort((a, b) => a - b);
  return v.map((m) => {
    const s = m < 0 ? '-' : '+';
    const a = Math.abs(m);
    return s + Math.floor(a / 60) + (a % 60 ? ':' + String(a % 60).padStart(2, '0') : '');
  });
}
function rotuloDoFuso(valor) { return 'UTC' + valor.replace('-', '−'); }
function selectDeFuso(atual, id) {
  const ops = [['', t('dados.fuso.nao_sei')], ['ny', t('dados.fuso.ny')], ...opcoesDeFuso().map((v) => [v, rotuloDoFuso(v)])];
  return `<select class="dd-fuso" id="${id}" aria-label="${tx('dados.fuso.rotulo')}">`
    + ops.map(([v, r]) => `<option value="${esc(v)}"${v === (atual || '') ? ' selected' : ''}>${esc(r)}</option>`).join('') + '</select>';
}
function ajuda(k, exp) {
  return `<button type="button" class="dd-ajuda" aria-expanded="false" data-ajuda>${tx(k)}</button>`
    + (exp ? `<div class="dd-exp" hidden>${tx(exp)}</div>` : '');
}

// The explanation and technical line of a terminal failure record.
// chaves: erro.mt5_falha.admin_mt5 erro.mt5_falha.admin_mt5_provavel erro.mt5_falha.admin_factory erro.mt5_falha.ipc
// chaves: erro.mt5_falha.ipc_init erro.mt5_falha.nao_achado erro.mt5_falha.autorizacao erro.mt5_falha.versao
const MOTIVOS = ['admin_mt5', 'admin_mt5_provavel', 'admin_factory', 'ipc', 'ipc_init', 'nao_achado', 'autorizacao', 'versao'];
export function explicacaoDaFalha(f) {
  if (!f) return '';
  if (f.motivo === 'sem_login') return t('dados.terminal.ler.sem_conta');
  if (!MOTIVOS.includes(f.motivo)) return '';
  let s = t('erro.mt5_falha.' + f.motivo);
  if (f.motivo === 'ipc' && f.mais_novo && f.build && f.build_pacote) s += ' ' + t('dados.mt5_falha.versao_talvez', { build: f.build, pacote: f.build_pacote });
  return s;
}
export function linhaTecnica(f) {
  if (!f) return '';
  const partes = [];
  const tem = (v) => v !== undefined && v !== null && v !== '';
  if (tem(f.codigo) || tem(f.mensagem)) {
    partes.push(t('dados.mt5_falha.codigo', { codigo: String(tem(f.codigo) ? f.codigo : '').replace(/^-/, '−'), mensagem: String(tem(f.mensagem) ? f.mensagem : '').replace(/\s+/g, ' ') }));
  }
  if (tem(f.pacote)) partes.push(t('dados.mt5_falha.pacote', { versao: f.pacote }));
  if (tem(f.build)) partes.push(t('dados.mt5_falha.build', { build: f.build }));
  if (f.etapa === 'initialize' && (tem(f.mt5_admin) || tem(f.factory_admin))) {
    const sn = (v) => (tem(v) ? t(v ? 'dados.mt5_falha.sim' : 'dados.mt5_falha.nao') : '?');
    partes.push(t('dados.mt5_falha.admin', { terminal: sn(f.mt5_admin) + (f.mt5_admin_provavel ? '?' : ''), factory: sn(f.factory_admin) }));
  }
  return partes.join(' · ');
}
function falhaHtml(f, reserva) {
  const exp = explicacaoDaFalha(f);
  const tec = linhaTecnica(f);
  return (exp ? `<span class="dd-falha">${esc(exp)}</span>` : (reserva ? t(reserva) : ''))
    + (tec ? `<span class="dd-tec">${esc(tec)}</span>` : '');
}

// ---- Frame and loading -----------------------------------------------------------------------

function fluxo(tipo) {
  const fonte = tipo === 'csv'
    ? [icone('dados', 15), 'dados.aba.csv', 'dados.fluxo.csv'] : [icone('mt5', 15), 'dados.aba.mt5', 'dados.fluxo.mt5'];
  return `<div class="dd-fluxo"><div class="dd-no dd-no1">${fonte[0]}<b>${tx(fonte[1])}</b><small>${tx(fonte[2])}</small></div>`
    + '<div class="dd-elo dd-elo1"><i></i></div>'
    + `<div class="dd-no"><b>M1</b><small>${tx('dados.fluxo.m1')}</small></div>`
    + '<div class="dd-elo dd-elo2"><i></i></div>'
    + `<div class="dd-no">${icone('fabricas', 15)}<b>${tx('dados.fluxo.fabrica')}</b><small>${tx('dados.fluxo.fabrica.sub')}</small></div></div>`;
}

function render(tela) {
  S.raiz = document.createElement('div');
  S.raiz.className = 'dd';
  const cols = ['', 'dados.col.ativo', 'dados.col.corretora', 'dados.col.barras', 'dados.col.periodo', 'dados.col.spread', 'dados.col.spec', ''];
  const classes = ['c-tg', 'c-ativo', 'c-cor', 'c-num', 'c-per', 'c-spread', 'c-spec', 'c-acao'];
  const fantasma = '<tr class="dd-fantasma">' + classes.map((c) => `<td class="${c}"><i></i></td>`).join('') + '</tr>';
  S.raiz.innerHTML = `<header class="dd-cab"><div class="dd-crumb">${tx('dados.crumb')}</div><h1>${tx('dados.titulo')}</h1>`
    + `<p class="dd-lede">${t('dados.lede_html')}</p></header>`
    + '<div class="dd-abas" role="tablist">'
    + `<button type="button" role="tab" class="dd-aba" data-aba="mt5" aria-controls="dd-painel">${icone('mt5', 14)}${tx('dados.aba.mt5')}</button>`
    + `<button type="button" role="tab" class="dd-aba" data-aba="csv" aria-controls="dd-painel">${icone('dados', 14)}${tx('dados.aba.csv')}</button></div>`
    + '<div class="dd-painel" id="dd-painel" role="tabpanel"></div>'
    + `<section class="dd-catalogo"><div class="dd-cat-cab"><h2>${tx('dados.catalogo')}</h2>`
    + `<input type="search" class="dd-busca" id="dd-busca" placeholder="${tx('dados.busca')}" aria-label="${tx('dados.busca')}" value="${esc(S.busca)}">`
    + `<button type="button" class="btn ghost" id="dd-todos" title="${tx('dados.atualizar_todos.dica')}">${tx('dados.atualizar_todos')}</button></div>`
    + '<div class="dd-tabela-caixa"><table class="dd-tabela"><thead><tr>'
    + cols.map((k, i) => `<th class="${classes[i]}">${k ? tx(k) : ''}</th>`).join('') + '</tr></thead>'
    + `<tbody id="dd-corpo">${fantasma.repeat(3)}</tbody></table></div>`
    + `<div class="dd-carregando" role="status" hidden>${tx('dados.carregando')}</div>`
    + '<div class="dd-rodape" id="dd-rodape"></div></section>';
  tela.replaceChildren(S.raiz);
  S.pedido = state.importarCsv || null;
  delete state.importarCsv;
  if (S.pedido) S.aba = 'csv';
  for (const b of S.raiz.querySelectorAll('.dd-aba')) b.addEventListener('click', () => { S.aba = b.dataset.aba; pintarAba(); pintarCatalogo(); });
  S.raiz.querySelector('#dd-busca').addEventListener('input', (e) => { S.busca = e.target.value.trim().toUpperCase(); pintarCatalogo(); });
  S.raiz.querySelector('#dd-todos').addEventListener('click', atualizarTodos);
  S.carregado = false;
  S.chegando = true;
  pintarAba();
  // Opened from a control that is gone now (a door of the home screen): the focus comes here.
  if (semFoco()) S.raiz.querySelector('.dd-aba.on').focus();
  carregar();
}

function semFoco() { return focoSolto(); }

function noAr() { return S.raiz && document.contains(S.raiz); }

function pintarAba() {
  if (!S.raiz) return;
  for (const b of S.raiz.querySelectorAll('.dd-aba')) {
    b.classList.toggle('on', b.dataset.aba === S.aba);
    b.setAttribute('aria-selected', b.dataset.aba === S.aba ? 'true' : 'false');
  }
  const painel = S.raiz.querySelector('#dd-painel');
  if (S.aba === 'csv') { painel.innerHTML = painelCsv(); ligarCsv(painel); return; }
  painel.innerHTML = `<div class="dd-heroi"><div class="dd-heroi-caixa" id="dd-heroi"><div class="dd-heroi-topo">`
    + `<span class="dd-heroi-ic">${icone('mt5', 18)}</span><span class="dd-olho">${tx('dados.heroi.olho')}</span>`
    + '<span class="dd-pill lendo" id="dd-pill" role="status"></span>'
    + `<button type="button" class="btn ghost" id="dd-ler" title="${tx('dados.terminal.ler.dica')}" hidden>${tx('dados.terminal.ler')}</button></div>`
    + `<div class="dd-terminal" id="dd-terminal" hidden><span class="dd-rot">${tx('dados.terminal')}</span><div class="dd-escolha" id="dd-escolha"></div>`
    + `${ajuda('dados.terminal.ajuda', 'dados.terminal.exp')}</div>`
    + '<div class="dd-leitura" id="dd-leitura" role="status" aria-live="polite"></div>'
    + '<div class="dd-fonte" id="dd-fonte"></div>' + fluxo('mt5') + '</div>'
    + `<aside class="dd-ajuda-caixa"><h3>${tx('dados.mt5_ajuda.titulo')}</h3><p>${t('dados.mt5_ajuda.intro_html')}</p>`
    + `<details><summary>${tx('dados.mt5_ajuda.ver')}</summary><ol>`
    + ['p1', 'p2', 'p3', 'p4', 'p5'].map((p) => `<li>${t('dados.mt5_ajuda.' + p + '_html')}</li>`).join('')
    + `</ol><p class="dd-nota">${t('dados.mt5_ajuda.nota_html')}</p></details></aside></div>`;
  ligarAjudas(painel);
  painel.querySelector('#dd-ler').addEventListener('click', lerContas);
  pintarCabecalho();
}
// chaves: dados.mt5_ajuda.p1_html dados.mt5_ajuda.p2_html dados.mt5_ajuda.p3_html dados.mt5_ajuda.p4_html dados.mt5_ajuda.p5_html

function ligarAjudas(el) {
  for (const b of el.querySelectorAll('[data-ajuda]')) {
    b.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const exp = b.nextElementSibling;
      if (!exp || !exp.classList.contains('dd-exp')) return;
      exp.hidden = !exp.hidden;
      b.setAttribute('aria-expanded', exp.hidden ? 'false' : 'true');
    });
  }
}

// The loading sequence: terminals, status, assets, then the terminal's symbols, one after the other.
export async function carregar() {
  try {
    const r = await api('/api/mt5/terminals');
    S.terminais = Array.isArray(r && r.terminals) ? r.terminals : [];
    S.escolhido = (r && r.atual) || '';
    S.contas = (r && r.contas) || {};
    S.apelidos = (r && r.apelidos) || {};
    S.recusado = false;
  } catch (e) {
    S.terminais = []; S.escolhido = ''; S.contas = {}; S.apelidos = {};
    S.recusado = !!(e && e.status === 403);
  }
  try {
    S.status = (await api('/api/mt5/status' + (S.escolhido ? '?terminal_path=' + encodeURIComponent(S.escolhido) : ''))) || { available: false };
  } catch (e) {
    S.status = { available: false };
    if (e && e.status === 403 && e.detail) S.status.recusa = String(e.detail);
  }
  S.carregado = true;
  if (S.status.available && S.status.conta && S.escolhido && S.status.caminho === S.escolhido) S.contas[S.escolhido] = S.status.conta;
  try {
    const r = await api('/api/assets');
    S.ativos = Array.isArray(r && r.assets) ? r.assets : [];
  } catch (e) { S.ativos = []; }
  S.simbolos = []; S.watch = 0;
  if (S.status.available) {
    try {
      const q = '?include_all=1' + (S.escolhido ? '&terminal_path=' + encodeURIComponent(S.escolhido) : '');
      const r = await api('/api/mt5/symbols' + q);
      S.simbolos = Array.isArray(r && r.symbols) ? r.symbols : [];
      S.watch = Number(r && r.watch) || 0;
    } catch (e) { S.simbolos = []; }
  }
  if (!noAr()) return;
  pintarCabecalho();
  pintarCatalogo();
}

function corretoraDoStatus() { return S.status.company || S.status.terminal || 'MT5'; }

function pintarCabecalho() {
  if (!noAr() || S.aba !== 'mt5') return;
  pintarEscolha();
  pintarLeitura();
  const pill = S.raiz.querySelector('#dd-pill');
  let cls, txt;
  if (!S.carregado) { cls = 'lendo'; txt = t('dados.estado.lendo'); }
  else if (S.status.available && !S.status.conta && S.status.falha && S.status.falha.motivo === 'sem_login') { cls = 'cuidado'; txt = t('dados.estado.sem_login'); }
  else if (S.status.available) { cls = 'on'; txt = t('dados.estado.conectado', { corretora: corretoraDoStatus() }); }
  else if (S.status.recusa) { cls = 'cuidado'; txt = t('dados.estado.rede'); }
  else { cls = 'off'; txt = t('dados.estado.desligado'); }
  pill.className = 'dd-pill ' + cls;
  pill.innerHTML = `<i class="dd-ponto"></i>${esc(txt)}`;
  S.raiz.querySelector('#dd-heroi').classList.toggle('vivo', S.carregado && !!S.status.available);
  const fonte = S.raiz.querySelector('#dd-fonte');
  if (!S.carregado) { fonte.innerHTML = '<span class="dd-brilho"></span>'; return; }
  if (S.status.available) {
    let h = t('dados.conectado_html', { corretora: esc(corretoraDoStatus()), simbolos: esc(n(S.simbolos.length, 0)), watch: esc(n(S.watch, 0)) });
    // The list shows Market Watch; the symbols outside it are found by the search.
    const fora = S.simbolos.length - S.watch;
    if (S.watch > 0 && fora > 0) h += ' ' + esc(tn('dados.conectado.fora', fora, { n: n(fora, 0) }));
    const c = S.status.conta;
    if (c) h += ' ' + tx('dados.conta.aberta', { tipo: tipoDaConta(c), numero: c.login ?? '', servidor: c.servidor ?? '' });
    if (!c && S.status.falha && S.status.falha.motivo === 'sem_login') h += ' ' + falhaHtml(S.status.falha);
    fonte.innerHTML = h;
  } else if (S.status.recusa) {
    fonte.innerHTML = `<span class="dd-recusa">${esc(S.status.recusa)}</span>`;
  } else {
    fonte.innerHTML = falhaHtml(S.status.falha, 'dados.sem_mt5_html');
  }
}

// ---- Terminal chooser and account reading ----------------------------------------------------

function modoFixo() { return !S.terminais.length && S.recusado && S.status.available && !!S.status.caminho; }

function linhasDoTerminal(p, nome) {
  const c = contaDoTerminal(p), a = apelidoDoTerminal(p);
  let l1, l2 = nome;
  if (a && c) { l1 = rotuloNomeado(c, a); l2 = rotuloDaConta(c) + ' · ' + nome; }
  else if (a) l1 = a + ' · ' + t('dados.terminal.nao_lida');
  else if (c) l1 = rotuloDaConta(c);
  else l1 = t('dados.terminal.nao_lida');
  const dica = p + (c && c.servidor ? ' · ' + c.servidor : '');
  return { l1, l2, dica };
}

function pintarEscolha() {
  const caixa = S.raiz.querySelector('#dd-terminal');
  const el = S.raiz.querySelector('#dd-escolha');
  const ler = S.raiz.querySelector('#dd-ler');
  const fixo = modoFixo();
  caixa.hidden = !(S.terminais.length || fixo);
  ler.hidden = !S.terminais.length;
  ler.disabled = !!(S.leitura && S.leitura.rodando);
  if (caixa.hidden) { el.replaceChildren(); return; }
  if (fixo) {
    const p = S.status.caminho;
    el.innerHTML = S.editando === p ? formApelido(p) : entradaHtml(p, nomeDaPasta(p), false, 'dd-fixo');
    ligarEscolha(el);
    return;
  }
  let rot;
  if (S.escolhido) {
    const tt = S.terminais.find((x) => mesmoCaminho(x.path, S.escolhido));
    rot = linhasDoTerminal(S.escolhido, tt ? tt.nome : nomeDaPasta(S.escolhido));
  } else {
    const sub = S.status.available && S.status.conta
      ? t('dados.terminal.auto.agora', { conta: rotuloNomeado(S.status.conta, S.status.apelido) }) : t('dados.terminal.auto.sub');
    rot = { l1: t('dados.terminal.auto'), l2: sub, dica: '' };
  }
  let h = `<button type="button" class="dd-escolhido" id="dd-escolhido" aria-haspopup="listbox" aria-expanded="${S.listaAberta}" title="${esc(rot.dica)}">`
    + `<span><b>${esc(rot.l1)}</b><small>${esc(rot.l2)}</small></span><i aria-hidden="true">▾</i></button>`;
  if (S.listaAberta) {
    h += `<div class="dd-lista" role="listbox" aria-label="${tx('dados.terminal')}">`
      + `<div class="dd-entrada${!S.escolhido ? ' sel' : ''}" role="option" aria-selected="${!S.escolhido}" tabindex="0" data-escolher="">`
      + `<b>${tx('dados.terminal.auto')}</b><small>${tx('dados.terminal.auto.sub')}</small></div>`
      + S.terminais.map((x) => (S.editando === x.path ? formApelido(x.path) : entradaHtml(x.path, x.nome, mesmoCaminho(x.path, S.escolhido)))).join('')
      + '</div>';
  }
  el.innerHTML = h;
  ligarEscolha(el);
}

function entradaHtml(p, nome, sel, extra = '') {
  const l = linhasDoTerminal(p, nome);
  return `<div class="dd-entrada ${extra}${sel ? ' sel' : ''}" role="option" aria-selected="${sel}" tabindex="0" data-escolher="${esc(p)}" title="${esc(l.dica)}">`
    + `<span><b>${esc(l.l1)}</b><small>${esc(l.l2)}</small></span>`
    + `<button type="button" class="dd-renomear" data-renomear="${esc(p)}" aria-label="${tx('dados.terminal.renomear')}" title="${tx('dados.terminal.renomear')}">✎</button></div>`;
}

function formApelido(p) {
  return `<form class="dd-apelido" data-apelido="${esc(p)}"><input type="text" maxlength="40" value="${esc(S.apelidos[p] || apelidoDoTerminal(p))}" `
    + `placeholder="${tx('dados.terminal.apelido.ph')}" aria-label="${tx('dados.terminal.renomear')}">`
    + `<button type="submit" class="btn g">${tx('dados.terminal.apelido.salvar')}</button>`
    + `<button type="button" class="btn ghost" data-cancelar>${tx('dados.terminal.apelido.cancelar')}</button></form>`;
}

function ligarEscolha(el) {
  const b = el.querySelector('#dd-escolhido');
  if (b) b.addEventListener('click', () => { S.listaAberta = !S.listaAberta; S.editando = null; pintarEscolha(); const x = S.raiz.querySelector('#dd-escolhido'); if (x) x.focus(); });
  for (const e of el.querySelectorAll('[data-escolher]')) {
    const escolher = (ev) => { if (ev.target.closest('[data-renomear]') || e.classList.contains('dd-fixo')) return; escolherTerminal(e.dataset.escolher); };
    e.addEventListener('click', escolher);
    e.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); escolher(ev); } });
  }
  for (const r of el.querySelectorAll('[data-renomear]')) {
    r.addEventListener('click', (ev) => {
      ev.stopPropagation();
      S.editando = r.dataset.renomear;
      pintarEscolha();
      const i = S.raiz.querySelector('.dd-apelido input');
      if (i) { i.focus(); i.select(); }
    });
  }
  const f = el.querySelector('.dd-apelido');
  if (f) {
    f.addEventListener('submit', (ev) => { ev.preventDefault(); salvarApelido(f.dataset.apelido, f.querySelector('input').value); });
    f.querySelector('[data-cancelar]').addEventListener('click', () => { S.editando = null; pintarEscolha(); });
  }
  el.onkeydown = (ev) => { if (ev.key === 'Escape' && (S.listaAberta || S.editando)) { S.listaAberta = false; S.editando = null; pintarEscolha(); const x = S.raiz.querySelector('#dd-escolhido'); if (x) x.focus(); } };
}

document.addEventListener('pointerdown', (ev) => {
  if (!noAr() || !(S.listaAberta || S.editando)) return;
  const el = S.raiz.querySelector('#dd-escolha');
  if (el && el.contains(ev.target)) return;
  S.listaAberta = false; S.editando = null;
  pintarEscolha();
});

async function escolherTerminal(p) {
  S.listaAberta = false;
  S.editando = null;
  S.escolhido = p;
  pintarEscolha();
  try { await api('/api/settings', json({ mt5_terminal_path: p }, 'PUT')); } catch (e) { /* the reload shows the real state */ }
  await carregar();
}

export function limparApelido(s) {
  const x = String(s || '').replace(/[\u0000-\u0008\u000A-\u001F\u007F-\u009F]/g, '').replace(/\s+/g, ' ').trim();
  return [...x].slice(0, 40).join('').trim();
}

async function salvarApelido(p, bruto) {
  const nome = limparApelido(bruto);
  try {
    await api('/api/settings', json({ mt5_apelidos: { [p]: nome } }, 'PUT'));
    if (nome) S.apelidos[p] = nome; else delete S.apelidos[p];
    if (mesmoCaminho(p, S.status.caminho)) S.status.apelido = nome;
    S.editando = null;
    toast(t(nome ? 'dados.terminal.apelido.salvo' : 'dados.terminal.apelido.limpo'), 'ok');
  } catch (e) {
    toast(textoDoErro(e, 'dados.terminal.apelido.falhou'), 'bad', 6000);
  }
  if (!noAr()) return;
  pintarEscolha();
  pintarCatalogo();
}

async function lerContas() {
  if (S.leitura && S.leitura.rodando) return;
  const lista = S.terminais.slice();
  if (!lista.length) return;
  S.leitura = { rodando: true, pos: 0, total: lista.length, atual: '', resultados: [], erro: '' };
  for (const term of lista) {
    S.leitura.pos += 1;
    S.leitura.atual = apelidoDoTerminal(term.path) || term.nome;
    if (noAr()) pintarCabecalho();
    try {
      const r = await api('/api/mt5/ler_contas', json({ terminais: [term.path] }));
      const res = (r && Array.isArray(r.resultados) && r.resultados[0]) || {};
      if (r && r.contas) S.contas = r.contas;
      if (r && r.apelidos) S.apelidos = r.apelidos;
      S.leitura.resultados.push({ path: term.path, nome: term.nome, motivo: res.motivo || 'falhou', conta: res.conta || null, falha: res.falha || null });
    } catch (e) {
      if (e && (e.status === 409 || e.status === 403)) { S.leitura.erro = textoDoErro(e, 'dados.terminal.ler.falhou'); break; }
      S.leitura.resultados.push({ path: term.path, nome: term.nome, motivo: 'falhou', conta: null, falha: null });
    }
  }
  S.leitura.rodando = false;
  if (S.leitura.erro) toast(S.leitura.erro, 'bad', 8000);
  else {
    const lidas = S.leitura.resultados.filter((r) => r.motivo === 'ok').length;
    toast(t('dados.terminal.ler.pronto', { lidas, total: lista.length }), lidas ? 'ok' : 'info', 5000);
  }
  if (!noAr()) return;
  pintarCabecalho();
  pintarCatalogo();
}

// chaves: dados.terminal.ler.sem_conta dados.terminal.ler.desconhecido
function pintarLeitura() {
  const el = S.raiz.querySelector('#dd-leitura');
  if (!el) return;
  if (!S.leitura) { el.replaceChildren(); el.hidden = true; return; }
  el.hidden = false;
  const L = S.leitura;
  let h = '<div class="dd-leitura-cab">';
  if (L.rodando) h += `<b>${tx('dados.terminal.ler.lendo', { atual: L.pos, total: L.total, nome: L.atual })}</b></div>`
    + `<div class="dd-progresso"><i style="width:${Math.round(100 * Math.max(0, L.pos - 0.5) / L.total)}%"></i></div>`;
  else h += `<b>${tx('dados.terminal.ler.titulo')}</b><button type="button" class="dd-x" id="dd-leitura-x" aria-label="${tx('dados.terminal.ler.fechar')}">✕</button></div>`;
  if (L.erro) h += `<div class="dd-leitura-erro">${esc(L.erro)}</div>`;
  for (const r of L.resultados) {
    let linha;
    if (r.motivo === 'ok') linha = `<span class="dd-ok">✓</span> ${esc(rotuloNomeado(r.conta, apelidoDoTerminal(r.path)))}`;
    else if (r.motivo === 'falhou') linha = `<span class="dd-alerta">!</span> ${falhaHtml(r.falha, 'dados.terminal.ler.falhou') || tx('dados.terminal.ler.falhou')}`;
    else linha = `<span class="dd-alerta">!</span> ${tx(['sem_conta', 'desconhecido'].includes(r.motivo) ? 'dados.terminal.ler.' + r.motivo : 'dados.terminal.ler.falhou')}`;
    h += `<div class="dd-leitura-linha" title="${esc(r.path)}"><div>${linha}</div><small>${esc(r.nome)}</small></div>`;
  }
  el.innerHTML = h;
  const x = el.querySelector('#dd-leitura-x');
  if (x) x.addEventListener('click', () => { S.leitura = null; pintarLeitura(); });
}

// ---- Catalogue -------------------------------------------------------------------------------

const chaveDoAtivo = (a) => a.symbol + '|' + a.broker;
const chaveDaOferta = (s) => 'mt5:' + s.name;

function filtrar() {
  const inst = S.busca ? S.ativos.filter((a) => String(a.symbol || '').toUpperCase().includes(S.busca) || String(a.broker || '').toUpperCase().includes(S.busca)) : S.ativos;
  const nomes = new Set();
  for (const a of S.ativos) {
    if (a.mt5_symbol) nomes.add(a.mt5_symbol);
    for (const c of Object.values(a.contas || {})) if (c && c.simbolo) nomes.add(c.simbolo);
  }
  const ofertas = S.simbolos.filter((s) => {
    const instalado = s.destino ? s.destino.tipo === 'instalado' : nomes.has(s.name);
    if (instalado) return false;
    if (S.busca) return String(s.name || '').toUpperCase().includes(S.busca) || String(s.description || '').toUpperCase().includes(S.busca);
    return !!s.visible;
  });
  return { inst, ofertas };
}

// Normalised broker name: company suffixes cut, then letters and digits only.
const SUFIXOS = [' ltd.', ' ltd', ' llc', ' inc.', ' inc', ' limited', ' ltda', ' s.a.', ' sa', ' group', ' gmbh', ' corp.', ' corp', ' (pty)'];
export function normalizarCorretora(s) {
  let x = String(s || '').trim();
  for (let mudou = true; mudou;) {
    mudou = false;
    const low = x.toLowerCase();
    for (const suf of SUFIXOS) {
      if (low.endsWith(suf) && x.length > suf.length) { x = x.slice(0, x.length - suf.length).trim(); mudou = true; break; }
    }
  }
  return x.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
}

// Which account an update of this asset would use, and whether another broker's account blocks it.
export function regraDaConta(a) {
  if (a.source !== 'mt5') return null;
  let conta = null, apelido = '', nomeTerm = '', comTerminal = false;
  if (S.recusado) {
    comTerminal = true;
    conta = S.status.available ? S.status.conta || null : null;
    apelido = S.status.apelido || '';
    nomeTerm = t('dados.por.salvo');
  } else {
    const p = S.escolhido || a.terminal_path || '';
    nomeTerm = t(S.escolhido ? 'dados.por.escolhido' : a.terminal_path ? 'dados.por.origem' : 'dados.por.mt5');
    if (p) {
      comTerminal = true;
      const tt = S.terminais.find((x) => mesmoCaminho(x.path, p));
      const k = tt ? tt.path : (Object.keys(S.contas).find((x) => mesmoCaminho(x, p)) || p);
      conta = contaDoTerminal(k);
      apelido = apelidoDoTerminal(k);
    } else if (S.status.available) {
      conta = S.status.conta || null;
      apelido = S.status.apelido || '';
    }
  }
  if (!conta) {
    return comTerminal ? { travado: false, texto: t('dados.por.nao_lida', { terminal: apelido || nomeTerm }) }
      : { travado: false, texto: t('dados.por', { conta: t('dados.por.mt5') }) };
  }
  const x = normalizarCorretora(a.corretora_mt5 || a.broker);
  const y = normalizarCorretora(conta.empresa || conta.corretora);
  if (x && y && x !== 'importado' && x !== y) {
    return { travado: true, texto: t('dados.por.outra', { terminal: conta.corretora || conta.empresa || '', ativo: a.corretora_mt5 || a.broker }) };
  }
  return { travado: false, texto: t('dados.por', { conta: rotuloNomeado(conta, apelido) }) };
}

function escala() {
  let ini = Infinity, fim = -Infinity;
  for (const a of S.ativos) {
    const x = Date.parse(a.date_from), y = Date.parse(a.date_to);
    if (Number.isFinite(x)) ini = Math.min(ini, x);
    if (Number.isFinite(y)) fim = Math.max(fim, y);
  }
  return { ini, span: fim - ini };
}

// chaves: dados.estado.atualizando dados.estado.fila dados.estado.baixando dados.estado.historico
const BADGES = { gira: 'dados.estado.atualizando', fila: 'dados.estado.fila', baixa: 'dados.estado.baixando', hist: 'dados.estado.historico' };
const badge = (k) => `<span class="dd-est ${k}" role="status"><i></i>${tx(BADGES[k])}</span>`;

function linhaAtivo(a, i, esc_) {
  const k = chaveDoAtivo(a);
  const abertaAqui = S.aberta === k;
  const rec = recentes[k] && Date.now() - recentes[k] < JANELA_RECENTE;
  const x = Date.parse(a.date_from), y = Date.parse(a.date_to);
  let barra = '';
  if (Number.isFinite(x) && Number.isFinite(y) && esc_.span > 0) {
    const ini = Math.min(100, Math.max(0, (x - esc_.ini) / esc_.span * 100));
    const larg = Math.max(2, Math.min(100 - ini, (y - x) / esc_.span * 100));
    barra = `<div class="dd-cobre"><i style="left:${ini.toFixed(1)}%;width:${larg.toFixed(1)}%"></i></div>`;
  }
  const sp = a.spread_stats_pts || {}, spec = a.spec || {};
  const spread = a.has_spread
    ? `<span class="dd-sp ok">${tx('dados.spread.medido')}</span><small>~${esc(n(num(sp.p90) ?? num(spec.spread_suggestion_pts), 1))}pt</small>`
    : `<span class="dd-sp cat">${esc(n(num(spec.spread_suggestion_pts), 1))}pt (cat.)</span>`;
  const mpp = dinheiroPorPonto(spec);
  const specTxt = `${esc(spec.name || '')} · ${esc(spec.digits ?? '')}c · ${mpp === null ? '—' : esc(dinheiro(mpp, casasDinheiro(mpp))) + '/pt'}`
    + (spec.confidence === 'high' ? ' <span class="dd-tag mt5">MT5</span>' : ' <span class="dd-tag">cat.</span>');
  let acao;
  if (ocupado[k]) acao = badge(ocupado[k]);
  else if (a.source === 'mt5') {
    const r = regraDaConta(a);
    acao = `<button type="button" class="btn ghost dd-atualizar" data-atualizar="${esc(k)}" title="${esc(r.texto)}"${r.travado ? ' aria-disabled="true"' : ''}>${tx('dados.atualizar')}</button>`;
  } else acao = '<span class="dd-tag">CSV</span>';
  let h = `<tr class="frow${abertaAqui ? ' open' : ''}${rec ? ' dd-recente' : ''}" data-linha="${esc(k)}" style="--i:${Math.min(i, 16)}">`
    + `<td class="c-tg"><span class="dd-switch" role="switch" aria-checked="true" tabindex="0" aria-label="${esc(a.symbol)}" data-remover="${esc(k)}"><i></i></span></td>`
    + `<td class="c-ativo"><b>${esc(a.symbol)}</b> <button type="button" class="dd-expandir" data-expandir="${esc(k)}" aria-expanded="${abertaAqui}" aria-label="${tx('dados.freq.rotulo')}">${abertaAqui ? '▾' : '▸'}<span>${tx('dados.freq.rotulo')}</span></button></td>`
    + `<td class="c-cor">${esc(a.broker)}</td>`
    + `<td class="c-num"><small class="dd-rot-estreito">${tx('dados.col.barras')}</small>${esc(n(a.bars, 0))}</td>`
    + `<td class="c-per">${esc(a.date_from || '?')} → ${esc(a.date_to || '?')}${barra}</td>`
    + `<td class="c-spread">${spread}</td><td class="c-spec">${specTxt}</td><td class="c-acao">${acao}</td></tr>`;
  if (abertaAqui) h += `<tr class="dd-aberta"><td colspan="8">${linhaAberta(a)}</td></tr>`;
  return h;
}

// chaves: dados.destino.novo dados.destino.outro_contrato dados.destino.completa dados.destino.completa_mesmo dados.destino.substitui dados.destino.sem_login
function textoDoDestino(d) {
  if (!d) return '';
  switch (d.tipo) {
    case 'novo': return t('dados.destino.novo', { ativo: d.ativo });
    case 'outro_contrato': return t('dados.destino.outro_contrato', { ativo: d.ativo, simbolo: d.simbolo_da_conta || '' });
    case 'completa': return t(d.mesmo_mercado ? 'dados.destino.completa_mesmo' : 'dados.destino.completa', { ativo: d.ativo });
    case 'substitui': return t('dados.destino.substitui', { ativo: d.ativo });
    case 'sem_login': return t('dados.destino.sem_login', { ativo: d.ativo });
    default: return '';
  }
}

function linhaOferta(s, i) {
  const k = chaveDaOferta(s);
  const dest = s.destino ? textoDoDestino(s.destino) : '';
  return `<tr class="dd-disp" data-linha="${esc(k)}" style="--i:${Math.min(i, 16)}">`
    + `<td class="c-tg"><span class="dd-switch" role="switch" aria-checked="false" tabindex="0" aria-label="${esc(s.name)}" data-ativar="${esc(s.name)}"${ocupado[k] ? ' aria-busy="true"' : ''}><i></i></span></td>`
    + `<td class="c-ativo"><b>${esc(s.name)}</b></td>`
    + `<td class="c-cor">${esc(S.status.company || 'MT5')}${s.destino ? `<small class="dd-destino">→ ${esc(dest)}</small>` : ''}</td>`
    + `<td class="c-num">—</td><td class="c-per">${esc(s.description || '')}</td><td class="c-spread">—</td><td class="c-spec">—</td>`
    + `<td class="c-acao">${ocupado[k] ? badge(ocupado[k]) : `<small class="dd-ligue">${tx('dados.ligue')}</small>`}</td></tr>`;
}

export function pintarCatalogo() {
  if (!noAr()) return;
  const corpo = S.raiz.querySelector('#dd-corpo');
  if (!S.carregado) return;
  const { inst, ofertas } = filtrar();
  corpo.classList.toggle('dd-chega', S.chegando);
  S.chegando = false;
  let h = '';
  if (inst.length || ofertas.length) {
    const e = escala();
    let i = 0;
    h += `<tr class="dd-grupo"><td colspan="8">${tx('dados.instalados')} <span>${esc(n(inst.length, 0))}</span></td></tr>`;
    for (const a of inst) h += linhaAtivo(a, i++, e);
    h += `<tr class="dd-grupo"><td colspan="8">${tx('dados.disponiveis')} <span>${esc(n(ofertas.length, 0))}</span>`
      + (ofertas.length > LIMITE_OFERTAS ? ` <small>${tx('dados.disponiveis.limite', { n: LIMITE_OFERTAS })}</small>` : '') + '</td></tr>';
    for (const s of ofertas.slice(0, LIMITE_OFERTAS)) h += linhaOferta(s, i++);
  } else if (S.busca) {
    h = `<tr class="dd-vazio"><td colspan="8">${icone('dados', 22)}<p>${tx('dados.busca.nada', { q: S.busca })}</p></td></tr>`;
  } else {
    h = `<tr class="dd-vazio"><td colspan="8">${icone('dados', 22)}<p><b>${tx('dados.vazio')}</b></p><p>${tx('dados.vazio.sub')}</p>`
      + (S.aba !== 'csv' ? `<button type="button" class="btn g" id="dd-vazio-csv">${tx('dados.vazio.csv')}</button>` : '') + '</td></tr>';
  }
  const foco = document.activeElement && S.raiz.contains(document.activeElement) ? seletorDoFoco(document.activeElement) : null;
  corpo.innerHTML = h;
  S.raiz.querySelector('#dd-rodape').textContent = tn('dados.instalados.conta', inst.length);
  const todos = S.raiz.querySelector('#dd-todos');
  todos.classList.toggle('girando', S.atualizandoTodos);
  if (S.atualizandoTodos) todos.setAttribute('aria-busy', 'true'); else todos.removeAttribute('aria-busy');
  ligarCatalogo(corpo);
  if (foco) {
    const el = S.raiz.querySelector(foco);
    if (el) el.focus();
    else if (semFoco()) S.raiz.querySelector('#dd-busca').focus();  // its row is gone (a removal)
  }
}

function seletorDoFoco(el) {
  for (const a of ['data-remover', 'data-ativar', 'data-atualizar', 'data-expandir']) {
    if (el.hasAttribute(a)) return `[${a}="${CSS.escape(el.getAttribute(a))}"]`;
  }
  return el.id ? '#' + CSS.escape(el.id) : null;
}

function ligarCatalogo(corpo) {
  const vazio = corpo.querySelector('#dd-vazio-csv');
  if (vazio) vazio.addEventListener('click', () => { S.aba = 'csv'; pintarAba(); pintarCatalogo(); });
  for (const sw of corpo.querySelectorAll('.dd-switch')) {
    const agir = () => {
      if (sw.getAttribute('aria-busy') === 'true') return;
      if (sw.dataset.ativar) ativar(sw.dataset.ativar);
      else remover(S.ativos.find((a) => chaveDoAtivo(a) === sw.dataset.remover));
    };
    sw.addEventListener('click', (ev) => { ev.stopPropagation(); agir(); });
    sw.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); ev.stopPropagation(); agir(); } });
  }
  for (const b of corpo.querySelectorAll('[data-atualizar]')) {
    b.addEventListener('click', (ev) => { ev.stopPropagation(); atualizarUm(S.ativos.find((a) => chaveDoAtivo(a) === b.dataset.atualizar), b); });
  }
  for (const tr of corpo.querySelectorAll('tr.frow')) {
    tr.addEventListener('click', (ev) => {
      if (ev.target.closest('.dd-switch, [data-atualizar]')) return;
      S.aberta = S.aberta === tr.dataset.linha ? null : tr.dataset.linha;
      pintarCatalogo();
    });
  }
  const ab = corpo.querySelector('tr.dd-aberta');
  if (ab) ligarLinhaAberta(ab, S.ativos.find((a) => chaveDoAtivo(a) === S.aberta));
}

function marcar(k, v) { if (v) ocupado[k] = v; else delete ocupado[k]; }

// Separate-contract question after a failure carrying `separado`; true when it took the failure.
async function perguntarSeparado(e, terminalPath) {
  if (!e || !e.separado) return false;
  const sim = await confirmar({ titulo: t('dados.separado.titulo'), texto: t('dados.separado.pergunta', { erro: String(e.detail || ''), simbolo: e.separado }),
    sim: t('dados.separado.sim'), nao: t('comum.cancelar') });
  if (!sim) return true;
  const corpo = { mt5_symbol: e.separado, separado: true };
  if (terminalPath) corpo.terminal_path = terminalPath;
  try {
    const r = await api('/api/assets/activate', json(corpo));
    toast(t('dados.ativado', { nome: r.symbol + ' · ' + r.broker, barras: n(r.bars, 0) }), 'ok', 4000);
    contarDados();
  } catch (e2) {
    toast(textoDoErro(e2, 'dados.ativar.falhou'), 'bad', 6000);
  }
  await carregar();
  return true;
}

async function ativar(nome) {
  const k = 'mt5:' + nome;
  if (ocupado[k]) return;
  marcar(k, 'baixa');
  pintarCatalogo();
  toast(t('dados.baixando', { simbolo: nome }), 'info', 5000);
  try {
    const r = await api('/api/assets/activate', json({ mt5_symbol: nome }));
    marcar(k, null);
    recentes[r.symbol + '|' + r.broker] = Date.now();
    contarDados();
    if (r.ligada) toast(t('dados.ligado', { simbolo: nome, nome: r.symbol + ' · ' + r.broker, barras: n(r.bars, 0) }), 'ok', 3500);
    else toast(t('dados.ativado', { nome: r.symbol + ' · ' + r.broker, barras: n(r.bars, 0) }), 'ok', 3500);
    await carregar();
  } catch (e) {
    marcar(k, null);
    pintarCatalogo();
    if (await perguntarSeparado(e, '')) return;
    toast(textoDoErro(e, 'dados.ativar.falhou'), 'bad', 8000);
    await carregar();
  }
}

async function remover(a) {
  if (!a) return;
  const sim = await confirmar({ titulo: t('dados.remover.titulo'), texto: t('dados.remover.confirma', { simbolo: a.symbol, corretora: a.broker }),
    sim: t('dados.remover.sim'), nao: t('comum.cancelar') });
  if (!sim) { pintarCatalogo(); return; }
  try {
    const r = await api('/api/assets/remove', json({ symbol: a.symbol, broker: a.broker }));
    if (r && r.aviso) toast(t('dados.removido.aviso', { simbolo: a.symbol, corretora: a.broker, aviso: r.aviso }), 'ok', 7000);
    else toast(t('dados.removido', { simbolo: a.symbol, corretora: a.broker }), 'ok', 7000);
    contarDados();
    if (S.aberta === chaveDoAtivo(a)) S.aberta = null;
  } catch (e) {
    toast(t('dados.remover.falhou'), 'bad');
  }
  await carregar();
}

function corpoDeAtualizar(a) {
  const c = { symbol: a.symbol, broker: a.broker };
  if (S.escolhido) c.terminal_path = S.escolhido;
  return c;
}

async function atualizarUm(a, botao) {
  if (!a) return;
  if (botao && botao.getAttribute('aria-disabled') === 'true') { toast(botao.title, 'info', 8000); return; }
  const k = chaveDoAtivo(a);
  if (ocupado[k]) return;
  marcar(k, 'gira');
  pintarCatalogo();
  const corpo = corpoDeAtualizar(a);
  try {
    const r = await api('/api/assets/update', json(corpo));
    marcar(k, null);
    recentes[k] = Date.now();
    toast(t('dados.atualizado', { simbolo: a.symbol, barras: n(r && r.bars, 0) }), 'ok');
    await carregar();
  } catch (e) {
    marcar(k, null);
    if (await perguntarSeparado(e, corpo.terminal_path)) return;
    toast(textoDoErro(e, 'dados.atualizar.falhou'), 'bad', 8000);
    pintarCatalogo();
  }
}

async function atualizarTodos() {
  if (S.atualizandoTodos) return;
  const candidatos = S.ativos.filter((a) => a.source === 'mt5' && a.keep_updated === true);
  if (!candidatos.length) { toast(t('dados.atualizar_todos.nenhum'), 'info'); return; }
  const travados = candidatos.filter((a) => regraDaConta(a).travado);
  const rodam = candidatos.filter((a) => !regraDaConta(a).travado);
  if (rodam.length) toast(tn('dados.atualizar_todos.rodando', rodam.length), 'info', 3000);
  S.atualizandoTodos = true;
  for (const a of rodam) marcar(chaveDoAtivo(a), 'fila');
  pintarCatalogo();
  let falhas = 0, primeiro = '';
  try {
    for (const a of rodam) {
      const k = chaveDoAtivo(a);
      marcar(k, 'gira');
      pintarCatalogo();
      try {
        await api('/api/assets/update', json(corpoDeAtualizar(a)));
        recentes[k] = Date.now();
      } catch (e) {
        falhas += 1;
        if (!primeiro) primeiro = textoDoErro(e, 'dados.atualizar.falhou');
      }
      marcar(k, null);
      pintarCatalogo();
    }
  } finally {
    S.atualizandoTodos = false;
    for (const a of rodam) marcar(chaveDoAtivo(a), null);
  }
  if (falhas) toast(tn('dados.atualizar_todos.falhou', falhas, { erro: primeiro }), 'bad', 8000);
  else if (rodam.length) toast(t('dados.atualizar_todos.pronto'), 'ok');
  if (travados.length) toast(tn('dados.atualizar_todos.travados', travados.length), 'info', 8000);
  await carregar();
}

// ---- Expanded row ----------------------------------------------------------------------------

function listaDeContas(a) {
  const cs = Object.entries(a.contas || {}).map(([chave, c]) => ({ ...c, chave, ref: chave === a.conta_ref }));
  cs.sort((x, y) => (x.ref !== y.ref ? (x.ref ? -1 : 1) : x.chave < y.chave ? -1 : x.chave > y.chave ? 1 : 0));
  return cs;
}

function linhaAberta(a) {
  const k = chaveDoAtivo(a);
  let h = '<div class="dd-det">';
  if (a.source === 'mt5') {
    h += `<div class="dd-bloco"><button type="button" class="btn ghost" id="dd-historico" title="${tx('dados.historico.dica')}"${ocupado[k] ? ' disabled' : ''}>${tx('dados.historico')}</button></div>`;
  }
  if (a.source !== 'mt5' && a.source !== 'legacy') {
    const inf = a.fuso_informado || {};
    const contradiz = inf.esquema === 'fixo' && a.fuso && a.fuso.esquema === 'ny_close';
    h += `<div class="dd-bloco"><label for="dd-fuso-linha">${tx('dados.fuso.rotulo')}</label> ${ajuda('dados.fuso.ajuda', 'dados.fuso.exp')}`
      + selectDeFuso(inf.valor || '', 'dd-fuso-linha') + (contradiz ? `<p class="dd-dica dd-contradiz">${tx('dados.fuso.contradiz')}</p>` : '') + '</div>';
  }
  const cs = listaDeContas(a);
  const med = (a.spread_stats_pts || {}).median;
  h += `<div class="dd-bloco dd-contas"><h4>${tx('dados.contas.titulo')} ${ajuda('dados.contas.ajuda', 'dados.contas.exp')}</h4>`;
  if (!cs.length) h += `<p class="dd-dica">${tx('dados.contas.nenhuma')}</p>`;
  for (const c of cs) {
    const sp = c.ref ? med : c.spread_tipico_pts;
    const rot = t('dados.contas.etiqueta', { tipo: tipoDaConta(c) || c.servidor || '', simbolo: c.simbolo || '', spread: num(sp) === null ? '?' : n(sp, 1), comissao: dinheiro(num(c.comissao_por_lote) ?? 0) });
    const tick = num((a.spec || {}).tick_size) ?? num((c.spec || {}).tick_size);
    const bid = num(c.delta_bid);
    const dica = c.ref ? t('dados.contas.referencia.dica') : t('dados.contas.medida.dica', {
      barras: n(c.barras_medidas || 0, 0), bid: bid === null ? '?' : (bid >= 0 ? '+' : '') + n(bid, casasTick(tick ?? NaN)), spread: n(-(num(c.delta_spread_pts) ?? 0), 1) });
    h += `<div class="dd-conta" title="${esc(dica)}"><span>${esc(rot)}${c.ref ? ` <b>${tx('dados.contas.referencia')}</b>` : ''}</span>`
      + `<label>${tx('dados.contas.comissao')} <input type="number" min="0" step="0.01" value="${esc(num(c.comissao_por_lote) ?? 0)}" data-comissao="${esc(c.chave)}"></label></div>`;
  }
  if (a.source === 'mt5') h += `<button type="button" class="btn ghost" id="dd-ligar" title="${tx('dados.contas.ligar.dica')}">${tx('dados.contas.ligar')}</button>`;
  h += '</div>' + painelFreq(a) + '</div>';
  return h;
}

function mesclar(a, r) { if (r && typeof r === 'object') Object.assign(a, r); }

function ligarLinhaAberta(tr, a) {
  if (!a) return;
  ligarAjudas(tr);
  const k = chaveDoAtivo(a);
  const hist = tr.querySelector('#dd-historico');
  if (hist) hist.addEventListener('click', async () => {
    if (ocupado[k]) return;
    marcar(k, 'hist');
    pintarCatalogo();
    try {
      const r = await api('/api/assets/backfill', json(corpoDeAtualizar(a)));
      marcar(k, null);
      if (Number(r && r.novas) > 0) {
        recentes[k] = Date.now();
        const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(r.date_from || ''));
        const data = m ? t('dados.historico.data', { ano: m[1], mes: m[2], dia: m[3] }) : String(r.date_from || '');
        toast(tn('dados.historico.pronto', Number(r.novas), { simbolo: a.symbol, data }), 'ok', 6000);
      } else toast((r && r.aviso) || t('dados.historico.nada'), 'info', 12000);
      await carregar();
    } catch (e) {
      marcar(k, null);
      toast(textoDoErro(e, 'dados.historico.falhou'), 'bad', 10000);
      pintarCatalogo();
    }
  });
  const fuso = tr.querySelector('#dd-fuso-linha');
  if (fuso) fuso.addEventListener('change', async () => {
    const v = fuso.value;
    try {
      const r = await api('/api/assets/fuso', json({ symbol: a.symbol, broker: a.broker, fuso: v }));
      const nome = v === 'ny' ? t('dados.fuso.ny') : v ? rotuloDoFuso(v) : t('dados.fuso.nao_sei');
      toast(t('dados.fuso.salvo', { ativo: a.symbol + ' · ' + a.broker, fuso: nome }), 'ok');
      mesclar(a, r);
    } catch (e) { toast(textoDoErro(e, 'dados.fuso.falhou'), 'bad', 6000); }
    pintarCatalogo();
  });
  for (const i of tr.querySelectorAll('[data-comissao]')) {
    i.addEventListener('change', async () => {
      try {
        const r = await api('/api/assets/comissao', json({ symbol: a.symbol, broker: a.broker, conta: i.dataset.comissao, comissao: Number(i.value) }));
        toast(t('dados.contas.comissao.salva'), 'ok');
        mesclar(a, r);
      } catch (e) { toast(textoDoErro(e, 'dados.contas.comissao.falhou'), 'bad', 6000); }
      pintarCatalogo();
    });
  }
  const ligar = tr.querySelector('#dd-ligar');
  if (ligar) ligar.addEventListener('click', async () => {
    ligar.disabled = true;
    const corpo = corpoDeAtualizar(a);
    try {
      const r = await api('/api/assets/ligar', json(corpo));
      toast(t('dados.contas.ligada', { conta: (r && r.conta) || '', ativo: a.symbol + ' · ' + a.broker }), 'ok', 4000);
      await carregar();
    } catch (e) {
      if (await perguntarSeparado(e, corpo.terminal_path)) return;
      toast(textoDoErro(e, 'dados.contas.ligar.falhou'), 'bad', 8000);
      ligar.disabled = false;
    }
  });
  const medir = tr.querySelector('[data-medir]');
  if (medir) medir.addEventListener('click', () => medirFreq(a));
}

// ---- Frequency panel -------------------------------------------------------------------------

export function corDoRatio(r) { return num(r) === null ? 'f-nada' : r >= 20 ? 'f-verde' : r >= 8 ? 'f-ambar' : 'f-verm'; }
export function corDaCobertura(c) { return num(c) === null ? 'f-nada' : c >= 90 ? 'f-verde' : c >= 60 ? 'f-ambar' : 'f-verm'; }
export function larguraDoAno(r, maior) { return num(r) === null ? 0 : Math.max(2, Math.round(100 * r / Math.max(1, maior))); }

function painelFreq(a) {
  const k = chaveDoAtivo(a);
  const st = freq[k] || (freq[k] = { loading: false, error: null, data: null });
  const botao = (cls, chave) => `<button type="button" class="btn ${cls}" data-medir${st.loading ? ' disabled' : ''}>${tx(st.loading ? 'dados.freq.medindo' : chave)}</button>`;
  if (!st.data) {
    return `<div class="dd-freq">${botao('g', 'dados.freq.medir')}${st.error ? `<p class="dd-erro">${esc(st.error)}</p>` : ''}<p class="dd-dica">${tx('dados.freq.explica')}</p></div>`;
  }
  const d = st.data;
  const mpp = dinheiroPorPonto(d);
  const cab = t('dados.freq.spec_html', {
    cor: d.spec_source === 'corretora' ? 'var(--green)' : 'var(--muted)',
    fonte: esc(t(d.spec_source === 'corretora' ? 'dados.freq.spec.corretora' : 'dados.freq.spec.catalogo')),
    tick: esc(n(num(d.tick_size), casasTick(num(d.tick_size) ?? NaN))),
    valor: esc(mpp === null ? '—' : n(mpp, casasDinheiro(mpp))),
    lote: esc(nLote(d.min_lot)),
  });
  const cols = ['dados.freq.col.tf', 'dados.freq.col.orcamento', 'dados.freq.col.capturar', 'dados.freq.col.atr', 'dados.freq.col.risco', 'dados.freq.col.piso', 'dados.col.spread'];
  let tab = `<table class="dd-freq-tab"><thead><tr>${cols.map((c) => `<th>${tx(c)}</th>`).join('')}</tr></thead><tbody>`;
  for (const r of d.rows || []) {
    tab += `<tr><td><b>${esc(r.timeframe)}</b></td><td><b class="${corDoRatio(r.ratio)}">${esc(n(num(r.ratio), 1))}</b></td>`
      + `<td>${num(r.breakeven_pct) === null ? '—' : esc(n(r.breakeven_pct, 1)) + '%'}</td>`
      + `<td>$${esc(n(num(r.atr_dinheiro), 2))} <small class="dd-fraco">(${esc(n(num(r.atr_pontos), 0))}pt)</small></td>`
      + `<td>$${esc(n(num(r.risco_2atr), 2))}</td>`
      + `<td>${num(r.piso_corretora) === null ? '<span class="dd-fraco">—</span>' : '$' + esc(n(r.piso_corretora, 2))}</td>`
      + `<td>${esc(n(num(r.spread_points), 0))}pt <small class="${corDaCobertura(r.spread_cobertura_pct)}">(${esc(n(num(r.spread_cobertura_pct), 1))}% cob.)</small></td></tr>`;
  }
  for (const u of d.unavailable || []) tab += `<tr class="dd-fraco"><td><b>${esc(u)}</b></td><td colspan="6"><i>${tx('dados.freq.indisponivel')}</i></td></tr>`;
  tab += '</tbody></table>' + (d.cobertura_nota ? `<p class="dd-nota">${esc(d.cobertura_nota)}</p>` : '') + (d.risco_nota ? `<p class="dd-nota">${esc(d.risco_nota)}</p>` : '');
  const porHora = d.by_hour || [], pulos = d.hours_skipped || [];
  let tfHora = '';
  if (porHora.length) tfHora = ' — TF ' + (porHora[0].timeframe ?? '?');
  else if (pulos.length) tfHora = ' — TF ?';
  let mapa = `<h5>${tx('dados.freq.heat.titulo')}${esc(tfHora)}</h5><div class="dd-horas">`;
  for (let hh = 0; hh < 24; hh++) {
    const e = porHora.find((x) => x.hour === hh);
    const p = pulos.find((x) => x.hour === hh);
    if (e) {
      mapa += `<div class="fhc ${corDoRatio(e.ratio)}" title="${tx('dados.freq.hora.dica', { h: hh, r: n(num(e.ratio), 1) })}"><small>${hh}h</small><b>${esc(n(num(e.ratio), 1))}</b></div>`;
    } else if (p && Number(p.bars) === 0) {
      mapa += `<div class="fhc fhc-closed" title="${tx('dados.freq.hora.fechado.dica', { h: hh })}"><small>${hh}h</small><b>${tx('dados.freq.hora.fechado')}</b></div>`;
    } else {
      mapa += `<div class="fhc fhc-short" title="${tx('dados.freq.hora.curta.dica', { h: hh, barras: p ? Number(p.bars) || 0 : 0 })}"><small>${hh}h</small><b>${t('dados.freq.hora.curta_html')}</b></div>`;
    }
  }
  mapa += '</div>' + (d.hours_note ? `<p class="dd-nota">${esc(d.hours_note)}</p>` : '');
  const anos = d.by_year || [];
  let blocoAno = `<h5>${tx('dados.freq.ano.titulo')}${anos.length && anos[0].timeframe ? esc(' — TF ' + anos[0].timeframe) : ''}</h5>`;
  if (!anos.length) blocoAno += `<p class="dd-dica">${tx('dados.freq.ano.vazio')}</p>`;
  else {
    const maior = Math.max(...anos.map((x) => num(x.ratio) ?? -Infinity));
    blocoAno += '<div class="dd-anos">' + anos.map((x) => `<div class="dd-ano"><span>${esc(x.year)}</span>`
      + `<div class="dd-ano-trilho"><i class="${corDoRatio(x.ratio)}" style="width:${larguraDoAno(x.ratio, maior)}%"></i></div><b>${esc(n(num(x.ratio), 1))}</b></div>`).join('')
      + `</div><p class="dd-nota">${t('dados.freq.ano.nota_html')}</p>`;
  }
  return `<div class="dd-freq"><p class="dd-freq-spec">${cab}</p>${tab}${mapa}${blocoAno}${botao('ghost dd-pequeno', 'dados.freq.remedir')}</div>`;
}

async function medirFreq(a) {
  const k = chaveDoAtivo(a);
  const st = freq[k] || (freq[k] = { loading: false, error: null, data: null });
  if (st.loading) return;
  st.loading = true;
  st.error = null;
  pintarCatalogo();
  try {
    st.data = await api('/api/frequency-scan?symbol=' + encodeURIComponent(a.symbol) + '&broker=' + encodeURIComponent(a.broker));
  } catch (e) {
    st.error = textoDoErro(e, 'dados.freq.falhou');
  }
  st.loading = false;
  pintarCatalogo();
}

// ---- CSV tab ---------------------------------------------------------------------------------

function painelCsv() {
  return `<div class="dd-heroi"><div class="dd-heroi-caixa dd-csv vivo"><div class="dd-heroi-topo"><span class="dd-heroi-ic">${icone('dados', 18)}</span>`
    + `<b>${tx('dados.imp.titulo')}</b></div><p>${t('dados.csv.explica_html')}</p>`
    + (S.pedido ? `<p class="dd-ambar" id="dd-pedido">${tx('dados.imp.pedido', { simbolo: S.pedido.simbolo, corretora: S.pedido.corretora })}</p>` : '')
    + '<div class="dd-soltar" id="dd-soltar"><input type="file" id="dd-arquivo" accept=".csv,.txt" hidden>'
    + `<button type="button" class="btn g" id="dd-escolher">${tx('dados.csv.escolher')}</button>`
    + `<span class="dd-arquivo-nome" id="dd-arquivo-nome">${tx('dados.csv.arraste')}</span></div>`
    + `<div class="dd-caminho"><label for="dd-caminho">${tx('dados.imp.caminho')}</label>`
    + `<input type="text" id="dd-caminho" placeholder="${tx('dados.imp.caminho.ph')}">`
    + `<button type="button" class="btn ghost" id="dd-analisar">${tx('dados.imp.analisar')}</button></div>`
    + '<div class="dd-relatorio" id="dd-relatorio" role="status" aria-live="polite"></div>'
    + '<div class="dd-campos" id="dd-campos" hidden>'
    + `<label>${tx('dados.imp.simbolo')} <input type="text" id="dd-simbolo" list="dd-simbolos" aria-describedby="dd-palpite"><datalist id="dd-simbolos"></datalist><small class="dd-palpite" id="dd-palpite"></small></label>`
    + `<label>${tx('dados.col.corretora')} <input type="text" id="dd-corretora" placeholder="${tx('dados.imp.corretora.ph')}"></label>`
    + `<div class="dd-campo-fuso"><label for="dd-fuso">${tx('dados.fuso.rotulo')}</label> ${ajuda('dados.fuso.ajuda', 'dados.fuso.exp')}${selectDeFuso('', 'dd-fuso')}</div>`
    + `<button type="button" class="btn g" id="dd-importar">${tx('dados.imp.importar')}</button></div></div>`
    + fluxo('csv') + '</div>';
}

// The symbol a file name or path proposes: its last segment up to the first dot, first piece.
// The symbol a file's name suggests: its first word that is a symbol the program knows (`conhecidos`:
// the assets', the terminal's), else its first word that reads as one (three letters in a row, not a
// timeframe such as "H1" nor a count such as "100k"); '' when no word does.
const TF_OU_CONTA = /^(?:[MHDW]\d{1,2}|MN1?|\d+[KM]?)$/;
export function simboloDoNome(nome, conhecidos = []) {
  const seg = String(nome || '').split(/[\\/]/).pop().replace(/\.(?:csv|txt)$/i, '');
  const palavras = seg.split(/[_\-. ]+/).filter(Boolean).map((w) => w.toUpperCase());
  const sabidos = new Set(conhecidos.map((s) => String(s).toUpperCase()));
  return palavras.find((w) => sabidos.has(w)) || palavras.find((w) => !TF_OU_CONTA.test(w) && /[A-Z]{3}/.test(w)) || '';
}

// The symbol field's guess for an analysed file and the note saying what it rests on: a word of the
// file's name that is a known symbol (`conhecidos`, or a catalogue symbol the prices fit), else the
// one catalogue symbol the prices fit, else a word that reads as a symbol. The catalogue holds no
// price ranges, so prices that fit several symbols choose none: the note names them and the field
// offers them. `opcoes`: the symbols the prices fit.
export function palpiteDoSimbolo(nome, r, conhecidos = []) {
  const opcoes = Array.isArray(r && r.symbol_guesses) ? r.symbol_guesses.map(String) : [];
  const sabidos = [...conhecidos, ...opcoes].map((s) => String(s).toUpperCase());
  const doNome = simboloDoNome(nome, sabidos);
  const precos = { mediana: n(r && r.close_median, Number(r && r.price_digits) || 0), casas: Number(r && r.price_digits) || 0, simbolos: opcoes.join(', ') };
  if (doNome && sabidos.includes(doNome)) return { simbolo: doNome, nota: t('dados.imp.simbolo_palpite'), opcoes };
  if (opcoes.length === 1) return { simbolo: opcoes[0], nota: t('dados.imp.simbolo_palpite_preco', { ...precos, simbolo: opcoes[0] }), opcoes };
  if (doNome) return { simbolo: doNome, nota: t('dados.imp.simbolo_palpite') + (opcoes.length ? ' ' + t('dados.imp.simbolo_precos', precos) : ''), opcoes };
  return { simbolo: '', nota: t(opcoes.length ? 'dados.imp.simbolo_precos_digite' : 'dados.imp.simbolo_sem_palpite', precos), opcoes };
}

// chaves: dados.imp.volume_ticks_html dados.imp.volume_real_html dados.imp.volume_ausente_html
function relatorio(r) {
  const chaveDoVolume = ['dados.imp.volume', ['ticks', 'real', 'ausente'].includes(r.volume_kind) ? r.volume_kind : 'ausente'].join('_') + '_html';
  const linhas = [t('dados.imp.ok_html'),
    t('dados.imp.resumo_html', { tf: esc(r.timeframe || '?'), barras: esc(n(r.bars, 0)), de: esc(r.date_from || '?'), ate: esc(r.date_to || '?') }),
    t(r.has_spread ? 'dados.imp.spread_ok_html' : 'dados.imp.spread_nao_html'),
    t(chaveDoVolume)];
  // A last bar after tomorrow (a server clock ahead of UTC may date today's bars tomorrow) is not
  // history: the export's clock or time zone is off.
  const amanha = new Date(Date.now() + 86400000).toISOString().slice(0, 10);
  if (typeof r.date_to === 'string' && r.date_to.slice(0, 10) > amanha) linhas.push(`<span class="dd-ambar">${tx('dados.imp.futuro', { ate: r.date_to.slice(0, 10) })}</span>`);
  const z = (v) => !v;
  let integ = `<small>${tx('dados.imp.integridade')} `;
  if (z(r.gaps) && z(r.dup_timestamps) && z(r.out_of_order) && z(r.bad_high_low)) integ += t('dados.imp.limpo_html');
  for (const [campo, k] of [['gaps', 'dados.imp.buracos'], ['dup_timestamps', 'dados.imp.duplicatas'], ['out_of_order', 'dados.imp.fora_ordem'], ['bad_high_low', 'dados.imp.high_low'], ['weekend_bars', 'dados.imp.fim_semana']]) {
    if (r[campo]) integ += ` · <span class="dd-ambar">${tx(k)}: ${esc(n(r[campo], 0))}</span>`;
  }
  linhas.push(integ + '</small>');
  return linhas.join('<br>');
}

function ligarCsv(p) {
  ligarAjudas(p);
  const arquivo = p.querySelector('#dd-arquivo');
  const zona = p.querySelector('#dd-soltar');
  const rel = p.querySelector('#dd-relatorio');
  const campos = p.querySelector('#dd-campos');
  const importar = p.querySelector('#dd-importar');
  let caminhoLembrado = '';

  async function analisar(caminho, nomeArquivo) {
    if (!caminho) { rel.textContent = t('dados.imp.sem_caminho'); return; }
    campos.hidden = true;
    rel.textContent = t('dados.imp.analisando');
    let r;
    try {
      r = await api('/api/data/analyze', json({ path: caminho }));
    } catch (e) {
      rel.innerHTML = t('dados.imp.erro_html', { erro: esc(e && e.detail ? e.detail : t('dados.imp.nao_analisou')) });
      return;
    }
    if (!r || !r.ok) {
      rel.innerHTML = t('dados.imp.faltam_html', { colunas: esc(((r && r.missing) || []).join(', ')) });
      return;
    }
    rel.innerHTML = relatorio(r);
    const { simbolo, nota, opcoes } = palpiteDoSimbolo(nomeArquivo || caminho, r, [...S.ativos.map((a) => a.symbol), ...S.simbolos.map((s) => s.name)].filter(Boolean));
    p.querySelector('#dd-simbolo').value = simbolo;
    p.querySelector('#dd-palpite').textContent = nota;
    p.querySelector('#dd-simbolos').innerHTML = opcoes.map((o) => `<option value="${esc(o)}">`).join('');
    if (S.pedido) {
      p.querySelector('#dd-simbolo').value = S.pedido.simbolo;
      p.querySelector('#dd-corretora').value = S.pedido.corretora;
      p.querySelector('#dd-palpite').textContent = t('dados.imp.substitui', { simbolo: S.pedido.simbolo, corretora: S.pedido.corretora });
    }
    campos.hidden = false;
    caminhoLembrado = caminho;
  }

  async function subir(f) {
    if (!f) return;
    p.querySelector('#dd-arquivo-nome').textContent = f.name;
    rel.textContent = t('dados.csv.subindo', { nome: f.name });
    const form = new FormData();
    form.append('file', f, f.name);
    let r;
    try {
      r = await api('/api/assets/upload', { method: 'POST', body: form });
    } catch (e) {
      rel.innerHTML = t('dados.imp.falhou_html', { erro: esc(e && e.detail ? e.detail : t('grade.erro')) });
      return;
    }
    await analisar(r && r.path, f.name);
  }

  p.querySelector('#dd-escolher').addEventListener('click', () => arquivo.click());
  arquivo.addEventListener('change', () => subir(arquivo.files && arquivo.files[0]));
  zona.addEventListener('dragover', (e) => { e.preventDefault(); zona.classList.add('on'); });
  zona.addEventListener('dragleave', () => zona.classList.remove('on'));
  zona.addEventListener('drop', (e) => {
    e.preventDefault();
    zona.classList.remove('on');
    const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    subir(f);
  });
  p.querySelector('#dd-analisar').addEventListener('click', () => analisar(p.querySelector('#dd-caminho').value.trim(), ''));
  importar.addEventListener('click', async () => {
    const simbolo = p.querySelector('#dd-simbolo').value.trim();
    const corretora = p.querySelector('#dd-corretora').value.trim();
    if (importar.getAttribute('aria-disabled') === 'true') return;  // already importing
    if (!simbolo || !corretora) { toast(t('dados.imp.faltam_campos'), 'bad'); return; }
    // Marked busy rather than disabled: a disabled button drops the keyboard focus to the page.
    importar.setAttribute('aria-disabled', 'true');
    importar.textContent = t('dados.imp.importando');
    try {
      const r = await api('/api/assets/import-csv', json({ path: caminhoLembrado, symbol: simbolo, broker: corretora, fuso: p.querySelector('#dd-fuso').value }));
      toast(t('dados.imp.importado', { simbolo: r.symbol, corretora: r.broker, barras: n(r.bars, 0) }), 'ok');
      S.pedido = null;
      contarDados();  // the rail's asset count
      pintarAba();
      if (semFoco() && noAr()) S.raiz.querySelector('#dd-escolher').focus();
      await carregar();
    } catch (e) {
      rel.innerHTML = t('dados.imp.falhou_html', { erro: esc(e && e.detail ? e.detail : t('grade.erro')) });
      importar.removeAttribute('aria-disabled');
      importar.textContent = t('dados.imp.importar');
    }
  });
}

// Test access: the module's state.
export function test_estado() { return { aba: S.aba, busca: S.busca, carregado: S.carregado, aberta: S.aberta, ocupado: { ...ocupado }, escolhido: S.escolhido, leitura: S.leitura, atualizandoTodos: S.atualizandoTodos }; }

register('dados', render);
