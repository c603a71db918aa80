// The portfolio creator's panel, mounted by the Master screen in its creator step. Two faces: the
// form (source bank, sizes, cap, correlation limit, result filters, the size of the search space,
// the last run) and, while a creator job is followed, the running panel (the cascade of
// combinations refused stage by stage, live figures, a decorative canvas, the stop button), which
// polls the job. Its state lives for the page's life and is published with the event "qn:criador".
import { t, tn, n, esc, api, toast, semMovimento, V, focoSolto } from '/web/app.js';
import { json, semSobrepor } from '/web/base.js';
import { mostrarRecusa, motivoDaRecusa } from '/web/lista_recusada.js';
import { gruposDoSeletor, caminhoDeCartoes } from '/web/screens/grade.js';
import { numeroGrande, estiloDoCriador, mortesPorMotivo } from '/web/screens/hub_funil.js';
import { listaDeSelects } from '/web/screens/configuracao.js';
import { lerDigitado, numCampo } from '/web/i18n.js';
import { lerNoCampo, calarRecusa } from '/web/campo_numero.js';

const POLL_MS = 1200;
const EXAUSTIVO_MAX = 200000;
const CORES = ['91,214,160', '111,179,255', '226,179,92', '214,140,214', '122,220,220', '255,150,120'];

// Kept for the page's life: unmounting and mounting again finds them.
const C = {
  vivoId: null, job: null, pedido: null,
  // The job this page asked to stop: an answer read before the request must not offer the button again.
  pararPedido: null,
  form: { banco: null, kmin: 5, kmax: 10, teto: 100, corr: 0.3 },
  catalogo: [], bancos: [], escolhidos: [], busca: '', ultima: null, antes: { mortes: 0, guardadas: 0 },
};
let host = null;
let opcoes = {};
let timer = 0;

// The results screen's stage rows, loaded by the address the router and the Master use, so all share one instance.
let R = null;

const naTela = () => !!host && document.contains(host);
const bancoEscolhido = () => C.bancos.find((b) => b.id === C.form.banco) || null;
const contaDe = (v) => { const x = Number(v); return Number.isFinite(x) ? x : 0; };

// The form's numbers are read whole, in the screen's number format, on every input (typed key by
// key or pasted, the text as it stands is what counts); a field whose text cannot be read keeps
// its last number but is marked refused: the card shows "—" for it, and a start says why at every
// such field and sends nothing. A number is shown as the reader reads it.
const INTEIROS = ['kmin', 'kmax', 'teto'];
const mostrar = (v) => numCampo(v, 10);
const recusas = new Set();  // the form's fields whose text cannot be read
// A filter's refusal goes under its row; a form field's under the field, inside its label.
const ondeDizer = (inp) => ({ depois: inp.dataset.valor !== undefined ? inp.closest('.cri-esc-f') : inp });
// The most members the program puts in one portfolio.
const MAIOR_PORTFOLIO = 100;
// What a form field takes, for the numbers its refusal offers: sizes the chosen bank can make, a
// cap of one or more, a correlation between 0 and 1.
function faixaDoCampo(campo) {
  const b = bancoEscolhido();
  if (campo === 'kmin' || campo === 'kmax') return { min: 2, max: Math.max(2, Math.min(MAIOR_PORTFOLIO, b ? b.n : MAIOR_PORTFOLIO)) };
  if (campo === 'teto') return { min: 1 };
  return campo === 'corr' ? { min: 0, max: 1 } : {};
}

// C(total, k) in floating point, by the product over the smaller side; 0 outside 0..total.
function binomial(total, k) {
  if (k < 0 || k > total) return 0;
  const m = Math.min(k, total - k);
  let r = 1;
  for (let i = 1; i <= m; i++) r = r * (total - m + i) / i;
  return r;
}
function tamanhoDoEspaco(total, kmin, kmax) {
  let s = 0;
  for (let k = Math.max(1, kmin); k <= Math.min(kmax, total); k++) s += binomial(total, k);
  return s;
}

export function estadoDoCriador() {
  const b = bancoEscolhido();
  return {
    vivo: !!C.vivoId, job: C.job, pedido: C.pedido, fonte: b ? { id: b.id, nome: b.nome, n: b.n } : null,
    kmin: C.form.kmin, kmax: C.form.kmax, teto: C.form.teto, corr: C.form.corr,
  };
}
export function criadorVivo() { return C.vivoId; }
export function bancoDeDestino() {
  if (C.job && C.job.dest_collection_id !== null && C.job.dest_collection_id !== undefined) return C.job.dest_collection_id;
  if (C.ultima && C.ultima.dest_id !== null && C.ultima.dest_id !== undefined) return C.ultima.dest_id;
  return null;
}
// The chosen filters and the form's values, for the tests.
export function test_criador() { return { escolhidos: C.escolhidos.map((f) => ({ ...f })), form: { ...C.form }, vivoId: C.vivoId }; }

function avisar() { document.dispatchEvent(new CustomEvent('qn:criador', { detail: estadoDoCriador() })); }

export async function montarCriador(h, op) {
  if (!h) return;
  estiloDoCriador();
  host = h;
  opcoes = op || {};
  const face = C.vivoId ? 'rodando' : 'form';
  if (h.dataset.face === face && h.firstElementChild) {
    // The form shown reads the banks again: one made or filled since it was drawn is offered.
    if (C.vivoId) iniciarConsulta();
    else await carregarForm();
    return;
  }
  h.dataset.face = face;
  if (C.vivoId) {
    await seguir();
    return;
  }
  await carregarForm();
}

// The panel's content replaced: a focus it held, lost with the control that had it, goes to the
// `alvo` control of the new content (the start button of the form, the stop button of a run).
function trocarConteudo(alvo, html) {
  const tinha = host.contains(document.activeElement);
  host.innerHTML = html;
  if (tinha && focoSolto()) host.querySelector(alvo)?.focus();
}

// ---- the form --------------------------------------------------------------------------------------
// The form's reading in flight and the panel it reads for. The Master mounts the panel as it opens and
// again when its step is chosen: a second reading asked while the first is on its way joins it, so
// that a slow answer does not draw the form twice, the second time under a chooser the trader opened.
let formLendo = null;
function carregarForm() {
  if (formLendo && formLendo.host === host) return formLendo.p;
  const leitura = { host, p: null };
  leitura.p = lerForm(host).finally(() => { if (formLendo === leitura) formLendo = null; });
  formLendo = leitura;
  return leitura.p;
}

async function lerForm(h) {
  h.dataset.face = 'form';
  let cat, lista, master;
  try {
    cat = await api('/api/filters');
    // A Master the program refused to list (busy, or no answer) is no Master left out of the choice.
    const semMaster = (e) => (!e || !e.status || e.status === 429 || e.status === 503 ? Promise.reject(e) : null);
    [lista, master] = await Promise.all([api('/api/collections?master=1'), api('/api/master/bank').catch(semMaster)]);
  } catch (e) {
    if (host !== h) return;
    mostrarRecusa(h, e, carregarForm, { texto: t('cri.erro_abrir', { erro: motivoDaRecusa(e) }) });
    return;
  }
  if (host !== h || C.vivoId) return;
  const catalogo = (cat && Array.isArray(cat.filters)) ? cat.filters : [];
  const bancos = (Array.isArray(lista) ? lista : []).filter((b) => b && !b.is_master)
    .map((b) => ({ id: Number(b.id), nome: b.name ? String(b.name) : '#' + b.id, n: contaDe(b.n_strategies) }));
  if (master && master.id !== undefined) bancos.unshift({ id: Number(master.id), nome: t('master.aba.no_master'), n: contaDe(master.n_strategies) });
  // The form on show (not a run's panel) read again and found as it was drawn: it stays, with what
  // the trader has open or typed in it; only its last run is told again.
  const igual = !!h.querySelector('#cri-fonte') && JSON.stringify([catalogo, bancos]) === JSON.stringify([C.catalogo, C.bancos]);
  C.catalogo = catalogo;
  C.bancos = bancos;
  if (igual) { desenharUltima(); avisar(); return; }
  const usaveis = bancos.filter((b) => b.n >= 2);
  if (!usaveis.some((b) => b.id === C.form.banco)) C.form.banco = usaveis.length ? usaveis[0].id : null;
  desenharForm();
}

function desenharForm() {
  const f = C.form;
  // With no bank large enough, the chooser's face still names the first bank and why it cannot be
  // taken, rather than standing empty; nothing is chosen.
  const naCara = f.banco === null && C.bancos.length ? C.bancos[0].id : f.banco;
  const opcoesDoBanco = C.bancos.length
    ? C.bancos.map((b) => `<option value="${b.id}"${b.n < 2 ? ' disabled' : ''}${b.id === naCara ? ' selected' : ''}>`
      + `${esc(t(b.n < 2 ? 'cri.fonte.poucas' : 'cri.fonte.opcao', { nome: b.nome, n: n(b.n) }))}</option>`).join('')
    : `<option value="">${esc(t('cri.fonte.vazio'))}</option>`;
  const campo = (k, v) => `<label class="cri-campo"><span>${esc(t('cri.' + k))}</span>`
    + `<input class="inp" id="cri-${k}" data-campo="${k}" inputmode="decimal" autocomplete="off" value="${esc(mostrar(v))}"></label>`;
  const cartao = (k, corpo) => `<section class="qn-card aberto" data-card="${k}"><div class="qn-card-hd"><b>${esc(t('cri.card.' + k))}</b>`
    + `<details class="qn-help"><summary>?</summary><div class="qn-exp">${esc(t('cri.card.' + k + '.ajuda'))}</div></details>`
    + `<span class="qn-card-resumo"${k === 'combina' ? ' id="cri-resumo"' : ''}></span><span class="qn-card-tog" aria-hidden="true">▾</span></div>`
    + `<div class="qn-card-bd">${corpo}</div></section>`;
  // chaves: cri.card.combina cri.card.combina.ajuda cri.card.filtros cri.card.filtros.ajuda cri.kmin cri.kmax cri.teto cri.corr
  trocarConteudo('#cri-iniciar', '<div class="cri">'
    + cartao('combina', '<div class="cri-linha">'
      + `<label class="cri-campo cri-fonte qn2"><span>${esc(t('cri.fonte'))}</span><select class="inp" id="cri-fonte"${C.bancos.length ? '' : ' disabled'}>${opcoesDoBanco}</select></label>`
      + campo('kmin', f.kmin) + campo('kmax', f.kmax) + campo('teto', f.teto) + campo('corr', f.corr)
      + '</div><div class="cri-espaco" id="cri-espaco"></div>')
    + cartao('filtros', '<div class="cri-filtros"><div class="cri-cat">'
      + `<h4>${esc(t('cri.filtros.disponiveis'))}</h4><input class="inp" id="cri-busca" type="search" placeholder="${esc(t('cri.filtros.busca'))}" value="${esc(C.busca)}">`
      + '<div class="cri-catalogo" id="cri-catalogo"></div></div>'
      + `<div class="cri-esc"><h4>${esc(t('cri.filtros.titulo'))} <span class="cri-conta" id="cri-conta"></span></h4><div id="cri-escolhidos"></div></div></div>`)
    + `<div class="cri-ultima" id="cri-ultima"></div><div class="cri-pe"><button type="button" class="btn g" id="cri-iniciar">${esc(t('cri.iniciar'))}</button></div></div>`);
  caminhoDeCartoes(host, { aoAbrir: () => { setTimeout(desenharResumo); return false; } });
  // The bank list is the wizard's styled chooser; the select underneath keeps the value.
  listaDeSelects(host);
  const sel = host.querySelector('#cri-fonte');
  sel.addEventListener('change', () => {
    const id = Number(sel.value);
    const b = C.bancos.find((x) => x.id === id);
    if (!b || b.n < 2) return;
    C.form.banco = id;
    prenderAoBanco();
    desenharEspaco();
    desenharResumo();
    avisar();
  });
  recusas.clear();
  for (const inp of host.querySelectorAll('[data-campo]')) inp.addEventListener('input', () => digitar(inp.dataset.campo, inp.value));
  const busca = host.querySelector('#cri-busca');
  busca.addEventListener('input', () => { C.busca = busca.value; desenharCatalogo(); });
  host.querySelector('#cri-iniciar').addEventListener('click', iniciar);
  prenderAoBanco();
  desenharEspaco();
  desenharResumo();
  desenharCatalogo();
  desenharEscolhidos();
  desenharUltima();
  avisar();
}

function digitar(campo, texto) {
  const l = lerDigitado(texto, { inteiro: INTEIROS.includes(campo) });
  if (l.recusa) recusas.add(campo); else recusas.delete(campo);
  const x = l.recusa ? null : l.valor;
  if (x === null) { desenharResumo(); return; }
  if (campo === 'kmin' || campo === 'kmax') C.form[campo] = Math.max(2, Math.round(x));
  else if (campo === 'teto') C.form.teto = Math.max(1, Math.round(x));
  else if (campo === 'corr') C.form.corr = Math.min(1, Math.max(0, x));
  desenharEspaco();
  desenharResumo();
  avisar();
}

// The sizes never exceed the chosen bank; typing does not clamp, so the server may still refuse.
function prenderAoBanco() {
  const b = bancoEscolhido();
  if (!b || !naTela()) return;
  const f = C.form;
  f.kmax = Math.min(f.kmax, b.n);
  f.kmin = Math.min(f.kmin, b.n);
  if (f.kmax < f.kmin) f.kmax = f.kmin;
  for (const k of ['kmin', 'kmax']) {
    const inp = host.querySelector('#cri-' + k);
    inp.value = mostrar(f[k]);
    recusas.delete(k);
    calarRecusa(inp);
  }
}

function desenharEspaco() {
  const el = naTela() && host.querySelector('#cri-espaco');
  if (!el) return;
  const b = bancoEscolhido();
  if (!b) { el.textContent = ''; return; }
  const f = C.form;
  const tam = tamanhoDoEspaco(b.n, f.kmin, f.kmax);
  el.textContent = tn('cri.espaco', tam, {
    espaco: numeroGrande(tam), kmin: n(f.kmin), kmax: n(f.kmax), total: n(b.n),
    modo: t(tam <= EXAUSTIVO_MAX ? 'cri.modo.exaustivo' : 'cri.modo.sorteio'),
  });
}

function desenharResumo() {
  const el = naTela() && host.querySelector('#cri-resumo');
  if (!el) return;
  const sel = host.querySelector('#cri-fonte');
  const o = sel && sel.selectedIndex >= 0 ? sel.options[sel.selectedIndex] : null;
  const f = C.form;
  const ou = (k, txt) => (recusas.has(k) ? '—' : txt);
  el.textContent = [o && bancoEscolhido() ? o.text : '', t('cri.resumo.tamanho', {
    kmin: ou('kmin', n(f.kmin)), kmax: ou('kmax', n(f.kmax)), teto: ou('teto', n(f.teto)),
    corr: ou('corr', n(f.corr, 2)),
  })]
    .filter(Boolean).join(' · ');
}

function desenharCatalogo() {
  const el = naTela() && host.querySelector('#cri-catalogo');
  if (!el) return;
  const grupos = gruposDoSeletor(C.catalogo, C.busca, t('cri.filtros.outros'));
  if (!grupos.length) { el.innerHTML = `<div class="cri-nada">${esc(t('cri.filtros.sem_metrica'))}</div>`; return; }
  const usadas = new Set(C.escolhidos.map((f) => f.key));
  el.innerHTML = grupos.map(([g, itens]) => `<div class="cri-grupo"><h5>${esc(g)}</h5>` + itens.map((e) => `<div class="cri-met">`
    + `<div class="cri-met-t"><b>${esc(e.label || e.key)}</b>${usadas.has(e.key) ? ` <span class="cri-badge">${esc(t('cri.filtros.em_uso'))}</span>` : ''}`
    + `${e.key === 'max_corr_par' ? ` <span class="cri-badge ac">${esc(t('cri.filtros.campo_acima'))}</span>` : ''}`
    + `<small>${esc(e.help || '')}</small></div>`
    + `<button type="button" class="btn ghost cri-mais" data-add="${esc(e.key)}" title="${esc(t('config.filtros.add_title'))}" aria-label="${esc(t('config.filtros.add_title'))}: ${esc(e.label || e.key)}">+</button></div>`).join('') + '</div>').join('');
  for (const b of el.querySelectorAll('[data-add]')) b.addEventListener('click', () => adicionar(b.dataset.add));
}

function adicionar(chave) {
  const e = C.catalogo.find((x) => x.key === chave);
  if (!e) return;
  if (chave === 'max_corr_par') {
    const v = lerDigitado(e.value);
    if (!v.recusa) C.form.corr = Math.min(1, Math.max(0, v.valor));
    const campo = host.querySelector('#cri-corr');
    if (campo) {
      campo.value = mostrar(C.form.corr);
      recusas.delete('corr');
      calarRecusa(campo);
      campo.classList.add('cri-realce');
      setTimeout(() => campo.classList.remove('cri-realce'), 900);
    }
    toast(t('cri.corr.movido', { valor: n(C.form.corr, 2) }), 'ok', 3500);
    desenharEspaco();
    desenharResumo();
    return;
  }
  C.escolhidos.push({ key: e.key, op: e.op || '>=', value: e.value });
  desenharFiltros();
}

function desenharFiltros() { desenharCatalogo(); desenharEscolhidos(); }

const PROXIMO_OP = { '>=': '<=', '<=': '>', '>': '>=' };
function desenharEscolhidos() {
  const el = naTela() && host.querySelector('#cri-escolhidos');
  if (!el) return;
  const conta = host.querySelector('#cri-conta');
  conta.textContent = C.escolhidos.length ? tn('config.filtros.conta', C.escolhidos.length) : t('cri.filtros.nenhum');
  if (!C.escolhidos.length) { el.innerHTML = `<div class="cri-nada">${t('cri.filtros.vazio_html')}</div>`; return; }
  el.innerHTML = C.escolhidos.map((f, i) => {
    const e = C.catalogo.find((x) => x.key === f.key);
    return `<div class="cri-esc-f" data-i="${i}"><div class="cri-met-t"><b>${esc(e ? e.label : f.key)}</b><small>${esc(e ? e.help || '' : '')}</small></div>`
      + `<button type="button" class="btn ghost cri-op" data-op="${i}" title="${esc(t('cri.filtros.inverter'))}">${esc(f.op)}</button>`
      + `<input class="inp cri-valor" data-valor="${i}" inputmode="decimal" autocomplete="off" aria-label="${esc(e ? e.label : f.key)}" value="${esc(f.texto !== undefined ? f.texto : mostrar(f.value))}">`
      + `<button type="button" class="btn ghost cri-tira" data-tira="${i}" title="${esc(t('cri.filtros.remover'))}" aria-label="${esc(t('cri.filtros.remover'))}">✕</button></div>`;
  }).join('');
  for (const b of el.querySelectorAll('[data-op]')) {
    b.addEventListener('click', () => {
      const f = C.escolhidos[Number(b.dataset.op)];
      f.op = PROXIMO_OP[f.op] || '>=';
      b.textContent = f.op;
    });
  }
  // A filter's text that cannot be read is kept with it (drawn again as typed) until it reads.
  for (const inp of el.querySelectorAll('[data-valor]')) {
    const f = C.escolhidos[Number(inp.dataset.valor)];
    inp.addEventListener('input', () => {
      const l = lerDigitado(inp.value);
      if (l.recusa) f.texto = inp.value; else { f.value = l.valor; delete f.texto; delete f.dito; }
    });
    if (f.texto !== undefined && f.dito) lerNoCampo(inp, ondeDizer(inp));
  }
  for (const b of el.querySelectorAll('[data-tira]')) b.addEventListener('click', () => { C.escolhidos.splice(Number(b.dataset.tira), 1); desenharFiltros(); });
}

function desenharUltima() {
  const el = naTela() && host.querySelector('#cri-ultima');
  if (!el) return;
  const u = C.ultima;
  if (!u) { el.innerHTML = ''; return; }
  let txt = t('cri.ultima', { testadas: n(u.testados), guardadas: n(u.guardados), seg: n(u.tempo) });
  if (u.dest_nome) txt += ' ' + t('cri.ultima.banco', { nome: u.dest_nome });
  const linha = String(u.note || '').split('\n')[0];
  el.innerHTML = `<div>${esc(txt)}</div>${linha ? `<div class="cri-nota">◆ ${esc(linha)}</div>` : ''}`;
}

// ---- start -----------------------------------------------------------------------------------------
// Every number of the form reads: else each that does not is refused at its field, the first takes
// the focus, and nothing is sent.
function numerosLidos() {
  const ruins = [];
  for (const k of recusas) {
    const inp = host.querySelector('#cri-' + k);
    if (inp) { lerNoCampo(inp, { inteiro: INTEIROS.includes(k), ...faixaDoCampo(k), ...ondeDizer(inp) }); ruins.push(inp); }
  }
  C.escolhidos.forEach((f, i) => {
    const inp = f.texto !== undefined && host.querySelector(`#cri-escolhidos [data-valor="${i}"]`);
    if (inp) { f.dito = true; lerNoCampo(inp, ondeDizer(inp)); ruins.push(inp); }
  });
  if (ruins.length) ruins[0].focus();
  return !ruins.length;
}
async function iniciar() {
  const b = bancoEscolhido();
  if (!b) { toast(t('cri.sem_fonte'), 'bad'); return; }
  const botao = host.querySelector('#cri-iniciar');
  if (!numerosLidos()) return;
  // Busy, the button keeps the focus (aria-disabled, not disabled) and ignores presses.
  if (botao.getAttribute('aria-disabled') === 'true') return;
  botao.setAttribute('aria-disabled', 'true');
  const f = C.form;
  const corpo = {
    collection_id: b.id, kmin: f.kmin, kmax: f.kmax, teto_guardados: f.teto, max_corr: f.corr,
    seed: Math.floor(1e9 * Math.random()), filters: C.escolhidos.map((x) => ({ metric: x.key, op: x.op, value: x.value })),
  };
  let r;
  try {
    r = await api('/api/master/criador/start', json(corpo));
  } catch (e) {
    botao.removeAttribute('aria-disabled');
    recusado(e);
    return;
  }
  C.vivoId = r.id;
  C.job = r;
  C.pedido = { fonte: { id: b.id, nome: b.nome, n: b.n }, kmin: f.kmin, kmax: f.kmax, teto: f.teto, corr: f.corr };
  C.antes = { mortes: 0, guardadas: 0 };
  avisar();
  if (Array.isArray(r.avisos) && r.avisos.length) toast(r.avisos.join(' · '), 'bad', 6000);
  await seguir();
}

function recusado(e) {
  const d = e && e.detail;
  if (d && typeof d === 'object' && d.codigo === 'criador_ja_vivo') {
    toast(t('cri.ja_vivo'), 'bad', 5000);
    if (d.job_id !== undefined && d.job_id !== null) {
      C.vivoId = d.job_id;
      C.pedido = null;
      C.antes = { mortes: 0, guardadas: 0 };
      seguir();
    }
    return;
  }
  if (d && typeof d === 'object' && d.codigo === 'filtros_sem_voto') {
    const nomes = (Array.isArray(d.filtros) ? d.filtros : []).map(String);
    C.escolhidos = C.escolhidos.filter((f) => !nomes.includes(f.key));
    toast(t('cri.sem_voto', { filtros: nomes.join(', ') }), 'bad', 7000);
    desenharFiltros();
    return;
  }
  const erro = (typeof d === 'string' && d) || (d && d.mensagem) || t('grade.erro');
  toast(t('cri.iniciar.falhou', { erro }), 'bad', 5000);
}

// ---- following a job -------------------------------------------------------------------------------
async function seguir() {
  const h = host;
  try { R = await import('/web/screens/resultados.js?v=' + V); } catch (e) { R = null; }
  if (host !== h || !C.vivoId) return;
  h.dataset.face = 'rodando';
  desenharPainel(C.job && C.job.id === C.vivoId ? C.job : { id: C.vivoId, status: 'minerando' });
  iniciarConsulta();
}

// One poll for the page's life, however often the panel is mounted: a slow answer never lets a
// second request start beside it, neither from the interval nor from a mount over the followed job
// (the Master mounts the panel as it opens and again when its step is chosen), which then follows
// the reading in flight and is drawn by its answer.
const consultarSemSobrepor = semSobrepor(consultar);
function iniciarConsulta() {
  clearInterval(timer);
  Anim.iniciar();
  consultarSemSobrepor();
  timer = setInterval(consultarSemSobrepor, POLL_MS);
}

async function consultar() {
  const id = C.vivoId;
  if (id === null || id === undefined) { clearInterval(timer); timer = 0; return; }
  let job;
  try { job = await api('/api/jobs/' + encodeURIComponent(id)); } catch (e) { return; }
  if (C.vivoId !== id) return;
  C.job = job;
  const fim = job.status === 'pronto' || job.status === 'erro';
  const mortes = Object.values(job.deaths || {}).reduce((s, v) => s + contaDe(v), 0);
  const guardadas = contaDe(job.n_approved);
  Anim.novas(Math.min(12, Math.max(0, mortes - C.antes.mortes)), Math.min(8, Math.max(0, guardadas - C.antes.guardadas)));
  C.antes = { mortes, guardadas };
  if (!fim) {
    if (naTela() && host.dataset.face === 'rodando') desenharPainel(job);
    avisar();
    return;
  }
  clearInterval(timer);
  timer = 0;
  Anim.parar();
  C.ultima = {
    testados: contaDe(job.n_mined), guardados: guardadas, tempo: contaDe(job.elapsed_s),
    dest_id: job.dest_collection_id ?? null, dest_nome: job.dest_collection_name || '', note: job.note || '',
  };
  C.vivoId = null;
  avisar();
  if (job.status === 'erro') toast(t('cri.fim.erro', { erro: job.error || t('grade.erro') }), 'bad', 8000);
  else toast(String(job.note || '').split('\n')[0] || tn('cri.fim.guardadas', guardadas), 'ok', 8000);
  // A run that kept nothing has no bank (id 0) to open.
  if (opcoes.aoTerminar) opcoes.aoTerminar(job.dest_collection_id || null);
  if (naTela() && host.dataset.face === 'rodando') await carregarForm();
}

function desenharPainel(job) {
  if (!naTela()) return;
  const parando = !!job.stopping || C.pararPedido === job.id;
  const testadas = contaDe(job.n_mined);
  const m = mortesPorMotivo(job.deaths);
  const r1 = Math.max(0, testadas - m.correlacao), r2 = Math.max(0, r1 - m.diario), r3 = Math.max(0, r2 - m.semTrades), r4 = Math.max(0, r3 - m.filtros);
  const motivo = m.metricas.map((x) => x.chave + ' ' + n(x.n)).join(' · ');
  const card = R ? R.stageCard : (nome, c) => `<div class="cri-et"><span>${esc(nome)}</span> <b>${esc(n(c))}</b></div>`;
  const ligar = R ? R.flowConnector : () => '';
  const cascata = card(t('cri.et.testadas'), testadas, 0, '', 'first', false, testadas)
    + ligar(m.correlacao) + card(t('cri.et.correlacao'), r1, m.correlacao, '', '', false, testadas)
    + ligar(m.diario) + card(t('cri.et.diario'), r2, m.diario, '', '', false, testadas)
    + ligar(m.semTrades) + card(t('cri.et.mescla'), r3, m.semTrades, '', '', false, testadas)
    + ligar(m.filtros) + card(t('cri.et.filtros'), r4, m.filtros, motivo, '', false, testadas)
    + ligar(0) + card(t('cri.et.guardadas'), contaDe(job.n_approved), 0, '', 'done', false, testadas);
  const diag = job.diag_vivo || {};
  const teto = C.pedido ? C.pedido.teto : C.form.teto;
  const fig = (k, v, cls = '') => `<div class="cri-stat ${cls}"><span>${esc(t('cri.stat.' + k))}</span><b>${v}</b></div>`;
  // chaves: cri.stat.testadas cri.stat.corte1 cri.stat.ms cri.stat.guardadas cri.stat.teto_recusadas
  const stats = fig('testadas', esc(n(testadas) + ' / ' + numeroGrande(job.espaco_total)) + (diag.modo === 'sorteio' ? ' ' + esc(t('cri.sorteio')) : ''))
    + fig('corte1', esc(n(diag.corte_estagio1_pct, 1) + '%'), 'amb')
    + fig('ms', esc(n(diag.ms_por_combo, 1)))
    + fig('guardadas', esc(n(job.n_approved) + ' / ' + n(teto)), 'verde')
    + fig('teto_recusadas', esc(n(contaDe(diag.recusados_pelo_teto))), 'verm');
  const cv = host.querySelector('#cri-mix');
  trocarConteudo('#cri-parar', '<div class="cri cri-rodando"><div class="cri-cab"><span class="cri-giro" aria-hidden="true"></span>'
    + `<b>${esc(t('cri.rodando', { estado: t(parando ? 'cri.estado.parando' : 'cri.estado.combinando') }))}</b>`
    + (job.dest_collection_name ? `<span class="cri-destino">${esc(t('cri.destino', { nome: job.dest_collection_name }))}</span>` : '')
    + `<button type="button" class="btn ghost cri-parar" id="cri-parar"${parando ? ' aria-disabled="true"' : ''}>${esc(t(parando ? 'cri.parando' : 'cri.parar'))}</button></div>`
    + `<div class="cri-corpo"><div class="cri-cascata">${cascata}</div><div class="cri-vis"><canvas id="cri-mix" height="230"></canvas>`
    + `<div class="cri-legenda">${esc(t('cri.mix'))}</div><div class="cri-stats">${stats}</div></div></div></div>`);
  if (cv) host.querySelector('#cri-mix').replaceWith(cv);
  const parar = host.querySelector('#cri-parar');
  parar.addEventListener('click', () => {
    if (parar.getAttribute('aria-disabled') === 'true') return;
    C.pararPedido = job.id;
    parar.setAttribute('aria-disabled', 'true');
    parar.textContent = t('cri.parando');
    // A refused request gives the button back at the next poll.
    api('/api/jobs/' + encodeURIComponent(job.id) + '/stop', json({})).catch(() => { if (C.pararPedido === job.id) C.pararPedido = null; });
  });
}

// ---- the decorative canvas -------------------------------------------------------------------------
const Anim = {
  trilha: [], gotas: [], faiscas: [], quadro: 0, faltou: 0, raf: 0,
  iniciar() {
    this.parar();
    this.gotas = [];
    this.faiscas = [];
    this.quadro = 0;
    this.faltou = 0;
    if (!this.trilha.length) { let y = 0.5; for (let i = 0; i < 90; i++) { y = this.passo(y); this.trilha.push(y); } }
    if (semMovimento()) { this.desenhar(); return; }
    const laco = () => {
      const cv = naTela() && host.querySelector('#cri-mix');
      if (!cv) { this.faltou += 1; if (this.faltou > 90) { this.raf = 0; return; } } else { this.faltou = 0; this.avancar(); this.desenhar(); }
      this.raf = requestAnimationFrame(laco);
    };
    this.raf = requestAnimationFrame(laco);
  },
  parar() { if (this.raf) cancelAnimationFrame(this.raf); this.raf = 0; },
  passo(y) {
    const grande = Math.random() < 0.25;
    const d = (Math.random() * 2 - 1) * (grande ? 0.08 : 0.02);
    return Math.min(0.85, Math.max(0.15, y + d));
  },
  novas(gotas, faiscas) {
    if (semMovimento()) return;
    for (let i = 0; i < gotas; i++) this.gotas.push({ x: 0.52 + 0.46 * Math.random(), y: 0.1 + 0.5 * Math.random(), v: 0, a: 1 });
    for (let i = 0; i < faiscas; i++) this.faiscas.push({ x: 0.9 + 0.08 * Math.random(), y: 0.9, a: 1 });
  },
  avancar() {
    this.quadro += 1;
    if (this.quadro % 6 === 0) { this.trilha.shift(); this.trilha.push(this.passo(this.trilha[this.trilha.length - 1])); }
    for (const g of this.gotas) { g.v += 0.0008; g.y += g.v; g.a -= 0.015; }
    for (const f of this.faiscas) { f.y -= 0.006; f.a -= 0.02; }
    this.gotas = this.gotas.filter((g) => g.a > 0 && g.y < 1);
    this.faiscas = this.faiscas.filter((f) => f.a > 0);
  },
  desenhar() {
    const cv = naTela() && host.querySelector('#cri-mix');
    if (!cv) return;
    const W = cv.clientWidth || 600, H = 230;
    if (cv.width !== W) cv.width = W;
    const g = cv.getContext('2d');
    if (!g) return;
    g.clearRect(0, 0, W, H);
    const x0 = 0.52 * W, y0 = this.trilha[0] * H;
    CORES.forEach((cor, i) => {
      const y = H * (i + 1) / (CORES.length + 1);
      g.strokeStyle = `rgba(${cor},.85)`;
      g.lineWidth = 2;
      g.beginPath();
      g.moveTo(0, y);
      g.bezierCurveTo(x0 * 0.55, y, x0 * 0.6, y0, x0, y0);
      g.stroke();
    });
    g.strokeStyle = 'rgb(91,214,160)';
    g.lineWidth = 3;
    g.beginPath();
    this.trilha.forEach((v, i) => { const x = x0 + (W - x0) * i / (this.trilha.length - 1); if (i) g.lineTo(x, v * H); else g.moveTo(x, v * H); });
    g.stroke();
    for (const d of this.gotas) { g.fillStyle = `rgba(226,104,94,${d.a.toFixed(2)})`; g.beginPath(); g.arc(d.x * W, d.y * H, 3, 0, 2 * Math.PI); g.fill(); }
    for (const f of this.faiscas) { g.fillStyle = `rgba(91,214,160,${f.a.toFixed(2)})`; g.beginPath(); g.arc(f.x * W, f.y * H, 4, 0, 2 * Math.PI); g.fill(); }
  },
};
