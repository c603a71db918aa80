// The settings screen: nine tabs of the user's choices, the engine's settings, the databank and its
// copies, the local HTTP interface, remote access and the program's version. State lives in the
// module for as long as the page does, so the current tab survives closing and reopening.
import {
  register, api, esc, toast, t, tn, n, lang, dinheiro, state, aplicarMovimento, definirIdioma, definirFormato, formato,
} from '/web/app.js';
import { setasNasAbas, json } from '/web/base.js';
import { lerDigitado, numCampo } from '/web/i18n.js';
import { lerNoCampo } from '/web/campo_numero.js';
import { montarPainel } from '/web/screens/atualizacao.js';
import { pintarRemoto, zerarRemoto, copiarTexto } from '/web/screens/ajustes_remoto.js';

// chaves: ajustes.aba.aparencia ajustes.idioma.titulo ajustes.aba.perf ajustes.aba.memoria ajustes.aba.bancos ajustes.aba.backups ajustes.aba.api ajustes.aba.remoto ajustes.aba.sobre
const TABS = [
  ['aparencia', 'ajustes.aba.aparencia'], ['idioma', 'ajustes.idioma.titulo'], ['perf', 'ajustes.aba.perf'],
  ['memoria', 'ajustes.aba.memoria'], ['bancos', 'ajustes.aba.bancos'], ['backups', 'ajustes.aba.backups'],
  ['api', 'ajustes.aba.api'], ['remoto', 'ajustes.aba.remoto'], ['sobre', 'ajustes.aba.sobre'],
];
// chaves: tema.dark tema.light tema.vorlith
const TEMAS = ['dark', 'light', 'vorlith'];
const IDIOMAS = [['pt', 'PT', 'Português'], ['en', 'EN', 'English']];
const FORMATOS = ['auto', 'ponto_decimal', 'virgula_decimal', 'espaco_milhar'];
export const MEM = { min: 50, max: 5000, padrao: 400 };
// What the program stores as typed of the mining pace (beyond it, it stores the nearer end).
const POPULACAO = { min: 10, max: 5000 };
const PAUSA = { min: 0, max: 10 };
// chaves: ajustes.backups.tipo.diario ajustes.backups.tipo.manual ajustes.backups.tipo.antes ajustes.backups.tipo.protegido
const TIPOS = ['diario', 'manual', 'antes', 'protegido'];
// chaves: ajustes.api.health ajustes.api.runs ajustes.api.mq5 ajustes.api.mine ajustes.copiado ajustes.copiar_falhou
// chaves: ajustes.sobre.erros.copiado ajustes.sobre.erros.falhou
const ROTAS = [
  ['GET', '/api/health', 'ajustes.api.health'], ['GET', '/api/runs', 'ajustes.api.runs'],
  ['GET', '/api/strategies/{id}/mq5', 'ajustes.api.mq5'], ['POST', '/api/runs/{id}/mine', 'ajustes.api.mine'],
];
const ANALYTICS_PADRAO = 'https://analytics.vorlith.com/';

// Screen state.
let copia = null;        // last settings object received
let extras = { db: null, cores: 1 };  // kept from GET: the PUT answer lacks them
let aba = 'perf';
let ultimaPintada = null;
let timerEntra = null;
let observador = null;
let versao = '', casa = '';
let raiz = null;
let abertura = null;     // the opening under way; one overtaken or left drops its late answers

// Line icons on a 16 by 16 grid.
const IC = {
  paleta: '<circle cx="8" cy="8" r="5.8"/><circle cx="5.6" cy="6.4" r=".8"/><circle cx="8.6" cy="5" r=".8"/><circle cx="10.8" cy="7.6" r=".8"/>',
  idioma: '<circle cx="8" cy="8" r="5.8"/><path d="M2.2 8h11.6M8 2.2c1.8 2 1.8 9.6 0 11.6M8 2.2c-1.8 2-1.8 9.6 0 11.6"/>',
  cpu: '<rect x="4" y="4" width="8" height="8" rx="1.2"/><path d="M6 1.8V4M10 1.8V4M6 12v2.2M10 12v2.2M1.8 6H4M1.8 10H4M12 6h2.2M12 10h2.2"/>',
  lote: '<rect x="2.5" y="3" width="11" height="3" rx="1"/><rect x="2.5" y="7" width="11" height="3" rx="1"/><path d="M4 12.8h8"/>',
  pausa: '<path d="M6 4v8M10 4v8"/>',
  memoria: '<rect x="1.8" y="5" width="12.4" height="6" rx="1"/><path d="M4.5 11v2M7 11v2M9.5 11v2M12 11v2M4.5 7.5h1.5M8 7.5h1.5"/>',
  banco: '<ellipse cx="8" cy="4" rx="5" ry="1.8"/><path d="M3 4v8c0 1 2.2 1.8 5 1.8s5-.8 5-1.8V4M3 8c0 1 2.2 1.8 5 1.8s5-.8 5-1.8"/>',
  backup: '<path d="M2.6 8a5.4 5.4 0 1 0 1.6-3.8"/><path d="M2.4 2.6v2.8h2.8"/><path d="M8 5.2V8l2 1.3"/>',
  pasta: '<path d="M2 4.5a1 1 0 0 1 1-1h3l1.4 1.5H13a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z"/>',
  api: '<path d="M5.5 4.5 2 8l3.5 3.5M10.5 4.5 14 8l-3.5 3.5"/>',
  link: '<path d="M6.8 9.2a2.6 2.6 0 0 0 3.7 0l2-2a2.6 2.6 0 0 0-3.7-3.7l-.6.6"/><path d="M9.2 6.8a2.6 2.6 0 0 0-3.7 0l-2 2a2.6 2.6 0 0 0 3.7 3.7l.6-.6"/>',
  atualizar: '<path d="M8 13.5V3M4 7l4-4 4 4"/>',
  docs: '<path d="M4 1.8h5.5L12.5 5v9.2H4z"/><path d="M9.5 1.8V5h3M6 8h4.5M6 10.5h4.5"/>',
  copiar: '<rect x="5.5" y="5.5" width="8" height="8" rx="1.2"/><path d="M3.5 10.5H3a.9.9 0 0 1-.9-.9V3a.9.9 0 0 1 .9-.9h6.6a.9.9 0 0 1 .9.9v.5"/>',
  escudo: '<path d="M8 1.8 13 3.6v4c0 3-2.1 5.3-5 6.6-2.9-1.3-5-3.6-5-6.6v-4z"/>',
  cadeado: '<rect x="3.5" y="7" width="9" height="6.5" rx="1.2"/><path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2"/>',
  ponto: '<circle cx="8" cy="8" r="2.2" fill="currentColor"/>',
  cuidado: '<path d="M8 2 14.5 13.5h-13z"/><path d="M8 6.5v3.2M8 11.6v.1"/>',
  nota: '<circle cx="8" cy="8" r="5.8"/><path d="M8 7.2v4M8 4.8v.1"/>',
  check: '<path d="M3 8.5 6.5 12 13 4.5"/>',
};
export function icone(nome, tam = 16) {
  return `<svg viewBox="0 0 16 16" width="${tam}" height="${tam}" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${IC[nome] || ''}</svg>`;
}

// Shared building blocks, also used by the remote tab.
export function hero({ ic, olho, titulo, lead, pill = '', acoes = '', arte = '' }) {
  return `<section class="aj-hero"><div class="aj-hero-tx"><div class="aj-olho">${ic ? `<span class="aj-hero-ic">${icone(ic, 20)}</span>` : ''}`
    + `<span>${esc(olho)}</span></div><h2>${esc(titulo)}</h2>${lead ? `<p class="aj-lead">${esc(lead)}</p>` : ''}`
    + `<div class="aj-hero-acoes"><span class="aj-pill-lugar">${pill}</span>${acoes}</div></div>`
    + (arte ? `<div class="aj-arte" aria-hidden="true">${arte}</div>` : '') + '</section>';
}
export function pilula(classe, texto) { return `<span class="rem-pill ${classe}"><i></i>${esc(texto)}</span>`; }
export function banner(tipo, html, ic) {
  const i = ic || (tipo === 'nota' ? 'nota' : 'cuidado');
  return `<div class="rem-faixa ${tipo}">${icone(i, 15)}<div>${html}</div></div>`;
}
export function cartao(ic, rotulo, corpo, pe = '', extra = '') {
  return `<section class="aj-card"${extra}><div class="aj-card-hd">${icone(ic, 14)}<span>${esc(rotulo)}</span></div>`
    + `<div class="aj-card-bd">${corpo}</div>${pe ? `<div class="aj-card-ft">${pe}</div>` : ''}</section>`;
}
function campo({ id, ic, rotulo, dica, valor, unidade, modo = 'numeric', frente = '' }) {
  return `<div class="aj-campo"><span class="aj-campo-ic">${icone(ic, 16)}</span><div class="aj-campo-tx"><label for="${id}">${esc(rotulo)}</label>`
    + `<small>${esc(dica)}</small></div><div class="aj-campo-in">${frente}<input id="${id}" class="inp" inputmode="${modo}" value="${esc(mostrado(valor) ?? '')}" aria-describedby="${id}-erro">`
    + `<span class="aj-unid">${esc(unidade)}</span></div><small class="aj-campo-erro" id="${id}-erro" hidden></small></div>`;
}
export function botaoCopiar(texto) {
  return `<button type="button" class="aj-copiar" data-copiar="${esc(texto)}">${icone('copiar', 13)}<span>${esc(t('ajustes.copiar'))}</span></button>`;
}
export function ligarCopiar(el) {
  for (const b of el.querySelectorAll('[data-copiar]')) {
    b.addEventListener('click', async () => {
      const ok = await copiarTexto(b.dataset.copiar);
      toast(t(ok ? 'ajustes.copiado' : 'ajustes.copiar_falhou'), ok ? 'ok' : 'bad', 2200);
    });
  }
}
// Bytes as "1.2 MB" under 1,000,000,000 bytes and "1.23 GB" from there; missing or negative is 0.
export function tamanho(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  return b >= 1e9 ? n(b / 1e9, 2) + ' GB' : n(b / 1e6, 1) + ' MB';
}

function pelaRede() { return !!(state.remoto && state.remoto.pela_rede); }
function temaAtual() { return window.__qnTheme || (copia && copia.appearance && copia.appearance.theme) || 'vorlith'; }
function jsonPut(corpo) { return api('/api/settings', json(corpo, 'PUT')); }
function receber(s) {
  if (!s || typeof s !== 'object') return;
  if (s.db !== undefined) extras.db = s.db;
  if (s.cores !== undefined) extras.cores = s.cores;
  copia = s;
}
function vivo(pane, nome) { return aba === nome && document.contains(pane); }

// A tab's save. `desenho`: the settings the tab was drawn from; `campos`: [path ("mining.workers"),
// the form's value, the field's selector]. Only the fields the trader changed since the drawing are
// sent, so that what another window saved meanwhile is not written back. The settings are read
// first: when a field of the tab changed elsewhere, the trader is told and the tab redrawn with the
// saved values (the fields the trader changed keep what was typed); a change of the trader's own
// field is then not saved over it until pressed again. Answers the settings saved, null when none.
const valorEm = (obj, caminho) => caminho.split('.').reduce((o, k) => (o && typeof o === 'object' ? o[k] : undefined), obj);
const mesmo = (a, b) => JSON.stringify(a) === JSON.stringify(b);
function remendoDe(pares) {
  const out = {};
  for (const [caminho, v] of pares) {
    const ks = caminho.split('.');
    let o = out;
    for (const k of ks.slice(0, -1)) o = (o[k] = o[k] || {});
    o[ks[ks.length - 1]] = v;
  }
  return out;
}
async function salvarCampos(pane, desenho, campos) {
  let agora = null;
  try { agora = await api('/api/settings'); } catch (e) { /* saved against the drawing */ }
  const fora = agora ? campos.filter(([c]) => !mesmo(valorEm(agora, c), valorEm(desenho, c))).map(([c]) => c) : [];
  const meus = campos.filter(([c, v]) => !mesmo(v, valorEm(desenho, c)));
  const redesenhar = () => {
    if (!document.contains(pane)) return;
    pintarAba();
    const novo = raiz && raiz.querySelector('#spane');
    for (const [, v, sel] of meus) {
      const el = novo && novo.querySelector(sel);
      if (el) { el.value = mostrado(v); el.dispatchEvent(new Event('input', { bubbles: true })); }
    }
  };
  if (fora.length && meus.some(([c]) => fora.includes(c))) {
    receber(agora);
    toast(t('ajustes.mudou_fora'), 'aviso', 8000);
    redesenhar();
    return null;
  }
  // Nothing changed sends an empty change: the save is still the program's to confirm.
  const r = await jsonPut(remendoDe(meus));
  receber(r);
  if (fora.length) { toast(t('ajustes.mudou_fora_salvo'), 'aviso', 8000); redesenhar(); }
  return { salvo: r, avisado: fora.length > 0 };
}

async function abrir(el) {
  const meu = {};
  abertura = meu;
  raiz = el;
  zerarRemoto();
  ultimaPintada = null;
  copia = null;
  try { receber(await api('/api/settings')); } catch (e) { copia = null; }
  // Left (or opened again) while the settings were on their way: the screen frame is shared, and
  // what it shows now is another drawing's.
  if (abertura !== meu || state.screen !== 'ajustes' || raiz !== el || !document.contains(el)) return;
  let h = `<div class="crumb">${esc(t('rail.atelie'))}</div><h1>${esc(t('ajustes.titulo'))}</h1><p class="lede">${esc(t('ajustes.lede'))}</p>`;
  if (!copia) { el.innerHTML = h + banner('alerta', esc(t('ajustes.sem_config'))); return; }
  h += '<div class="aj-tabs" role="tablist">' + TABS.map(([id, k]) => `<button type="button" role="tab" class="aj-tab" data-aba="${id}" aria-selected="false">${esc(t(k))}</button>`).join('') + '</div>';
  h += '<div id="spane" class="aj" role="tabpanel"></div>';
  el.innerHTML = h;
  const faixaAbas = el.querySelector('.aj-tabs');
  for (const b of faixaAbas.querySelectorAll('[data-aba]')) {
    b.addEventListener('click', () => {
      if (aba === 'remoto' && b.dataset.aba !== 'remoto') zerarRemoto();
      aba = b.dataset.aba;
      pintarAba();
    });
  }
  setasNasAbas(faixaAbas, '[data-aba]');
  const marcas = () => {
    const sobra = faixaAbas.scrollWidth - faixaAbas.clientWidth > 1;
    faixaAbas.classList.toggle('mais-ini', sobra && faixaAbas.scrollLeft > 1);
    faixaAbas.classList.toggle('mais-fim', sobra && faixaAbas.scrollLeft < faixaAbas.scrollWidth - faixaAbas.clientWidth - 1);
  };
  faixaAbas.addEventListener('scroll', marcas);
  faixaAbas.addEventListener('wheel', (ev) => {
    if (Math.abs(ev.deltaY) <= Math.abs(ev.deltaX)) return;
    const escala = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? faixaAbas.clientWidth : 1;
    const antes = faixaAbas.scrollLeft;
    faixaAbas.scrollLeft += ev.deltaY * escala;
    if (faixaAbas.scrollLeft !== antes) ev.preventDefault();
  }, { passive: false });
  if (observador) observador.disconnect();
  if (window.ResizeObserver) { observador = new ResizeObserver(marcas); observador.observe(faixaAbas); }
  faixaAbas.__marcas = marcas;
  pintarAba();
}

function pintarAba() {
  if (!raiz) return;
  const pane = raiz.querySelector('#spane');
  const faixaAbas = raiz.querySelector('.aj-tabs');
  if (!pane || !faixaAbas) return;
  for (const b of faixaAbas.querySelectorAll('[data-aba]')) {
    const on = b.dataset.aba === aba;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
    b.tabIndex = on ? 0 : -1;
    if (on && faixaAbas.scrollWidth - faixaAbas.clientWidth > 1) {
      faixaAbas.scrollLeft = Math.max(0, b.offsetLeft - (faixaAbas.clientWidth - b.offsetWidth) / 2);
    }
  }
  if (faixaAbas.__marcas) faixaAbas.__marcas();
  if (aba !== ultimaPintada) {
    ultimaPintada = aba;
    pane.classList.add('aj-entra');
    clearTimeout(timerEntra);
    timerEntra = setTimeout(() => pane.classList.remove('aj-entra'), 1600);
  }
  pane.dataset.aba = aba;
  const pintor = PINTORES[aba] || PINTORES.perf;
  pintor(pane);
  if (aba === 'sobre' && !versao) {
    api('/api/health').then((h) => {
      versao = String((h && h.version) || '');
      casa = String((h && h.home) || '');
    }).catch(() => { versao = ''; casa = ''; }).then(() => { if (vivo(pane, 'sobre')) preencherSobre(pane); });
  }
}

// --- aparencia -------------------------------------------------------------------------------
function miniatura(tema) {
  return `<span class="aj-mini" data-theme-mini="${tema}"><span class="m-rail"><i></i><i></i><i></i></span><span class="m-corpo">`
    + '<span class="m-hero"><i class="m-olho"></i><i class="m-tit"></i><i class="m-pill"></i></span>'
    + '<span class="m-cards"><span class="m-card"><i></i><i></i><b></b></span><span class="m-card"><svg viewBox="0 0 40 16"><path d="M1 13 9 9l7 3 9-8 7 4 7-6"/></svg></span></span></span></span>';
}
function pintarAparencia(pane) {
  const atual = temaAtual();
  const reduz = !!(copia.appearance && copia.appearance.reduzir_animacoes);
  const discos = TEMAS.map((tm) => `<span class="aj-disco ${tm}${tm === atual ? ' on' : ''}" data-disco="${tm}"></span>`).join('');
  pane.innerHTML = hero({ ic: 'paleta', olho: t('ajustes.grupo.interface'), titulo: t('ajustes.aparencia.titulo'), lead: t('ajustes.aparencia.lead'),
    pill: pilula('on', t('tema.' + atual)), arte: `<span class="aj-discos">${discos}</span>` })
    + cartao('paleta', t('ajustes.aparencia.tema'), `<p class="aj-hint">${esc(t('ajustes.aparencia.tema.hint'))}</p><div class="aj-temas" role="radiogroup" aria-label="${esc(t('ajustes.aparencia.tema'))}">`
      + TEMAS.map((tm) => `<button type="button" role="radio" class="aj-tema${tm === atual ? ' on' : ''}" data-tema="${tm}" aria-checked="${tm === atual}">${miniatura(tm)}`
        + `<span class="aj-tema-nome">${esc(t('tema.' + tm))}</span><span class="aj-em-uso">${esc(t('ajustes.aparencia.em_uso'))}</span></button>`).join('') + '</div>')
    + cartao('pausa', t('ajustes.movimento.titulo'), `<p class="aj-hint">${esc(t('ajustes.movimento.ajuda'))}</p>`
      + `<button type="button" class="aj-switch" role="switch" id="aj-reduz" aria-checked="${reduz}"><i></i><span>${esc(t('ajustes.movimento.chave'))}</span></button>`);
  for (const b of pane.querySelectorAll('[data-tema]')) {
    b.addEventListener('click', async () => {
      const tm = b.dataset.tema;
      if (window.__qnApplyTheme) window.__qnApplyTheme(tm);
      else if (tm === 'dark') document.documentElement.setAttribute('data-theme', '');
      else document.documentElement.setAttribute('data-theme', tm);
      try { localStorage.setItem('qn_theme', tm); } catch (e) { /* storage off */ }
      for (const o of pane.querySelectorAll('[data-tema]')) { o.classList.toggle('on', o === b); o.setAttribute('aria-checked', String(o === b)); }
      for (const d of pane.querySelectorAll('[data-disco]')) d.classList.toggle('on', d.dataset.disco === tm);
      const lugar = pane.querySelector('.aj-pill-lugar');
      if (lugar) lugar.innerHTML = pilula('on', t('tema.' + tm));
      try { receber(await jsonPut({ appearance: { theme: tm } })); } catch (e) { /* the choice stays on the page */ }
    });
  }
  const sw = pane.querySelector('#aj-reduz');
  sw.addEventListener('click', async () => {
    const novo = sw.getAttribute('aria-checked') !== 'true';
    sw.setAttribute('aria-checked', String(novo));
    aplicarMovimento(novo);
    try { receber(await jsonPut({ appearance: { reduzir_animacoes: novo } })); } catch (e) { /* kept on the page */ }
  });
}

// --- idioma ----------------------------------------------------------------------------------
function pintarIdioma(pane) {
  const atual = lang();
  const linha = IDIOMAS.find((l) => l[0] === atual) || IDIOMAS[0];
  const f = formato();
  pane.innerHTML = hero({ ic: 'idioma', olho: t('ajustes.grupo.interface'), titulo: t('ajustes.idioma.titulo'), lead: t('ajustes.idioma.lead'),
    pill: pilula('on', linha[2]), arte: IDIOMAS.map((l) => `<span class="aj-sigla${l[0] === atual ? ' on' : ''}">${l[1]}</span>`).join('') })
    + cartao('idioma', t('ajustes.idioma.label'), `<div class="aj-idiomas" role="radiogroup" aria-label="${esc(t('ajustes.idioma.label'))}">`
      + IDIOMAS.map((l) => `<button type="button" role="radio" class="aj-idioma${l[0] === atual ? ' on' : ''}" data-idioma="${l[0]}" lang="${l[0]}" aria-checked="${l[0] === atual}">`
        + `<b>${l[1]}</b><span>${l[2]}</span>${icone('check', 14)}</button>`).join('') + `</div><p class="aj-hint">${esc(t('ajustes.idioma.hint'))}</p>`)
    + cartao('lote', t('ajustes.numero.label'), `<div class="aj-seg" role="radiogroup" aria-label="${esc(t('ajustes.numero.label'))}">`
      + FORMATOS.map((x) => `<button type="button" role="radio" class="aj-fmt${x === f ? ' on' : ''}" data-fmt="${x}" aria-checked="${x === f}">`
        + `<b>${esc(dinheiro(1234.56, 2, x))}</b>${x === 'auto' ? `<small>${esc(t('ajustes.numero.auto'))}</small>` : ''}</button>`).join('')
      + `</div><p class="aj-hint">${esc(t('ajustes.numero.hint'))}</p>`);
  // A choice other than the one in force: mark it, apply it (which stores it and repaints the
  // page), then read the settings again and confirm.
  const escolha = (atributo, atual, aplicar, chaveSalvo) => {
    for (const b of pane.querySelectorAll(`[data-${atributo}]`)) {
      b.addEventListener('click', async () => {
        const valor = b.getAttribute('data-' + atributo);
        if (valor === atual()) return;
        for (const o of pane.querySelectorAll(`[data-${atributo}]`)) { o.classList.toggle('on', o === b); o.setAttribute('aria-checked', String(o === b)); }
        await aplicar(valor);
        try { receber(await api('/api/settings')); } catch (e) { /* copy kept */ }
        toast(t(chaveSalvo), 'ok');
      });
    }
  };
  // chaves: ajustes.idioma.salvo ajustes.numero.salvo
  escolha('idioma', lang, definirIdioma, 'ajustes.idioma.salvo');
  escolha('fmt', formato, definirFormato, 'ajustes.numero.salvo');
}

// --- typed numbers -----------------------------------------------------------------------------
// A field's number, read whole in the trader's number format by the one reader of typed numbers
// ("1,000" in English, "1.000" in Portuguese); an empty field is 0. A stored number is shown in the
// same format (`numCampo`), so a field saved untouched reads back as the number it shows.
const mostrado = (v) => (typeof v === 'number' ? numCampo(v, 10) : v);
// For the previews: what cannot be read, or a decimal in a field of whole counts, counts 0.
function lerCampo(el, inteiro) {
  const l = lerDigitado(el && el.value, { inteiro });
  return l.recusa ? 0 : l.valor;
}

// The fields of a save, read before anything is sent: a field that cannot be read, or a decimal
// in a field of whole counts, is refused where it stands, in words, and the save goes no further.
// `campos`: [path, field, whole count, the range whose numbers a refusal offers]. Answers
// [[path, number, selector]] or null.
function lerParaSalvar(pane, campos) {
  const lidos = [];
  let primeiro = null;
  for (const [caminho, el, inteiro, { min, max } = {}] of campos) {
    const erro = pane.querySelector('#' + el.id + '-erro');
    const v = lerNoCampo(el, { inteiro, vazio: 0, onde: erro, min, max });
    if (v === null) erro.textContent += ' ' + t('ajustes.campo.nada');
    if (v === null) primeiro = primeiro || el;
    lidos.push([caminho, v, '#' + el.id]);
  }
  if (primeiro) { primeiro.focus(); return null; }
  return lidos;
}
// What the program stored in place of what was typed (its limits): [[label, stored]], empty when
// every field was stored as typed.
function guardadosDeOutroJeito(r, lidos, rotulos) {
  return lidos.filter(([c, v]) => {
    const g = valorEm(r, c);
    return typeof g === 'number' && g !== v;
  }).map(([c]) => [rotulos[c], valorEm(r, c)]);
}
// chaves: ajustes.salvo_ajustado
function avisoDoGuardado(ajustados, chaveSalvo, ms) {
  if (!ajustados.length) { toast(t(chaveSalvo), 'ok', ms); return; }
  const campos = ajustados.map(([rotulo, v]) => `${rotulo} ${n(v, Number.isInteger(v) ? 0 : 1)}`).join(', ');
  toast(t('ajustes.salvo_ajustado', { campos }), 'aviso', 8000);
}

// --- perf ------------------------------------------------------------------------------------
export function processadoresUsados(workers, cores) { return workers > 0 ? workers : Math.max(1, cores - 1); }
function pintarPerf(pane) {
  const cores = Number(extras.cores) || 1;
  const desenho = copia;
  const m = copia.mining || {};
  pane.innerHTML = hero({ ic: 'cpu', olho: t('ajustes.grupo.motor'), titulo: t('ajustes.perf.titulo'), lead: t('ajustes.perf.lead'),
    arte: '<span class="aj-cpu"></span>' })
    + cartao('lote', t('ajustes.perf.ritmo'),
      campo({ id: 'aj-pop', ic: 'lote', rotulo: t('ajustes.perf.pop'), dica: t('ajustes.perf.pop.hint'), valor: m.population, unidade: t('ajustes.perf.pop.unidade') })
      + campo({ id: 'aj-nuc', ic: 'cpu', rotulo: t('ajustes.perf.nucleos'), dica: t('ajustes.perf.nucleos.hint', { usa: cores - 1, total: cores }), valor: m.workers,
        unidade: t('ajustes.perf.nucleos.unidade'),
        frente: `<button type="button" class="aj-switch mini" role="switch" id="aj-auto" aria-checked="false"><i></i><span>${esc(t('ajustes.perf.nucleos.auto'))}</span></button>` })
      + campo({ id: 'aj-pausa', ic: 'pausa', rotulo: t('ajustes.perf.pausa'), dica: t('ajustes.perf.pausa.hint'), valor: m.batch_delay_s, unidade: t('ajustes.perf.pausa.unidade'), modo: 'decimal' })
      + '<div class="aj-ritmo" aria-hidden="true"></div>',
      `<button type="button" class="btn g" id="aj-perf-salvar">${esc(t('ajustes.perf.salvar'))}</button>`)
    + banner('nota', t('ajustes.perf.nota_html'));
  const [pop, nuc, pausa] = ['#aj-pop', '#aj-nuc', '#aj-pausa'].map((s) => pane.querySelector(s));
  const auto = pane.querySelector('#aj-auto');
  const previa = () => {
    const p = Math.max(0, Math.round(lerCampo(pop, true)));
    const w = Math.max(0, Math.round(lerCampo(nuc, true)));
    const z = Math.max(0, lerCampo(pausa));
    const usa = processadoresUsados(w, cores);
    auto.setAttribute('aria-checked', String(w === 0));
    pane.querySelector('.aj-pill-lugar').innerHTML = pilula('on', t('ajustes.perf.nucleos.viz', { usa, total: cores }));
    const celulas = Math.min(64, Math.max(1, cores));
    const [cols, px] = celulas <= 4 ? [2, 18] : celulas <= 16 ? [4, 14] : [8, 11];
    const cpu = pane.querySelector('.aj-cpu');
    cpu.style.gridTemplateColumns = `repeat(${cols}, ${px}px)`;
    cpu.innerHTML = Array.from({ length: celulas }, (_, i) => `<i class="${i < usa ? 'on' : ''}" style="--i:${i};width:${px}px;height:${px}px"></i>`).join('');
    const lote = `<span class="aj-chip lote">${esc(t('ajustes.perf.lote'))} <b>${esc(n(p))}</b> ${esc(t('ajustes.perf.pop.unidade'))}</span>`;
    const txtPausa = z === 0 ? esc(t('ajustes.perf.continuo'))
      : `<b>${esc(n(z, Number.isInteger(z) ? 0 : 1))}</b> ${esc(t('ajustes.perf.pausa.unidade'))}`;
    // A token crosses each pause chip, the second half a cycle after the first.
    const chipPausa = (k) => `<span class="aj-chip pausa${z === 0 ? ' zero' : ''}" style="max-width:${74 + 13 * Math.min(10, z)}px">${txtPausa}<i class="aj-ficha${k ? ' depois' : ''}"></i></span>`;
    pane.querySelector('.aj-ritmo').innerHTML = lote + chipPausa(0) + lote + chipPausa(1) + lote;
  };
  for (const c of [pop, nuc, pausa]) c.addEventListener('input', previa);
  auto.addEventListener('click', () => {
    if (Math.round(lerCampo(nuc, true)) === 0) { nuc.value = mostrado(Math.max(1, cores - 1)); nuc.focus(); } else nuc.value = mostrado(0);
    previa();
  });
  previa();
  pane.querySelector('#aj-perf-salvar').addEventListener('click', async () => {
    // A refusal offers a count of workers this machine's processors can run.
    const lidos = lerParaSalvar(pane, [['mining.population', pop, true, POPULACAO], ['mining.workers', nuc, true, { min: 0, max: cores }],
      ['mining.batch_delay_s', pausa, false, PAUSA]]);
    if (!lidos) return;
    try {
      const r = await salvarCampos(pane, desenho, lidos);
      if (!r || r.avisado) return;
      avisoDoGuardado(guardadosDeOutroJeito(r.salvo, lidos, {
        'mining.population': t('ajustes.perf.pop'), 'mining.workers': t('ajustes.perf.nucleos'), 'mining.batch_delay_s': t('ajustes.perf.pausa'),
      }), 'ajustes.perf.salvo', 3000);
      if (vivo(pane, 'perf')) pintarAba();
    } catch (e) { toast(t('ajustes.perf.falhou'), 'bad'); }
  });
}

// --- memoria ---------------------------------------------------------------------------------
// Position on the memory gauge: logarithmic over 50..5000, from 0 to 1.
export function posicaoMemoria(v) {
  const x = Math.min(MEM.max, Math.max(MEM.min, Number(v) || 0));
  return Math.log(x / MEM.min) / Math.log(MEM.max / MEM.min);
}
function pintarMemoria(pane) {
  const desenho = copia;
  const mem = copia.memory || {};
  pane.innerHTML = hero({ ic: 'memoria', olho: t('ajustes.grupo.motor'), titulo: t('ajustes.memoria.titulo'), lead: t('ajustes.memoria.lead'),
    arte: '<span class="aj-modulo"></span>' })
    + cartao('memoria', t('ajustes.memoria.cartao'),
      campo({ id: 'aj-cache', ic: 'memoria', rotulo: t('ajustes.memoria.cache'), dica: t('ajustes.memoria.cache.hint'), valor: mem.cache_entries, unidade: t('ajustes.memoria.cache.unidade') })
      + `<div class="aj-gauge"><div class="aj-gauge-bar"><i class="enche"></i><i class="padrao" style="left:${(posicaoMemoria(MEM.padrao) * 100).toFixed(4)}%"></i></div>`
      + `<div class="aj-escala"><span>${esc(n(MEM.min))}</span><span class="pad" style="left:${(posicaoMemoria(MEM.padrao) * 100).toFixed(4)}%">${esc(t('ajustes.memoria.padrao', { n: n(MEM.padrao) }))}</span><span>${esc(n(MEM.max))}</span></div>`
      + `<div class="aj-lados"><span>${esc(t('ajustes.memoria.lado_min'))}</span><span>${esc(t('ajustes.memoria.lado_max'))}</span></div></div>`,
      `<button type="button" class="btn g" id="aj-mem-salvar">${esc(t('ajustes.memoria.salvar'))}</button>`);
  const cache = pane.querySelector('#aj-cache');
  const previa = () => {
    const v = Math.max(0, Math.round(lerCampo(cache, true)));
    const p = posicaoMemoria(v);
    pane.querySelector('.aj-pill-lugar').innerHTML = pilula('on', t('ajustes.memoria.pilula', { n: n(v) }));
    const acesos = Math.max(1, Math.round(8 * p));
    pane.querySelector('.aj-modulo').innerHTML = Array.from({ length: 8 }, (_, i) => `<i class="${i < acesos ? 'on' : ''}"></i>`).join('');
    pane.querySelector('.aj-gauge .enche').style.width = (p * 100).toFixed(4) + '%';
    pane.querySelector('.aj-gauge').dataset.pos = p.toFixed(4);
  };
  cache.addEventListener('input', previa);
  previa();
  pane.querySelector('#aj-mem-salvar').addEventListener('click', async () => {
    const lidos = lerParaSalvar(pane, [['memory.cache_entries', cache, true, MEM]]);
    if (!lidos) return;
    try {
      const feito = await salvarCampos(pane, desenho, lidos);
      if (!feito || feito.avisado) return;
      const r = feito.salvo;
      avisoDoGuardado(guardadosDeOutroJeito(r, lidos, { 'memory.cache_entries': t('ajustes.memoria.cache') }), 'ajustes.memoria.salvo');
      if (r && r.memory && r.memory.cache_entries !== undefined && document.contains(cache)) { cache.value = mostrado(r.memory.cache_entries); previa(); }
    } catch (e) { toast(t('ajustes.memoria.falhou'), 'bad'); }
  });
}

// --- bancos ----------------------------------------------------------------------------------
async function pintarBancos(pane) {
  const db = extras.db || {};
  const mbTxt = db.size_mb !== undefined && db.size_mb !== null ? n(db.size_mb, 1) : '—';
  pane.innerHTML = hero({ ic: 'banco', olho: t('ajustes.grupo.dados'), titulo: t('ajustes.bancos.titulo'), lead: t('ajustes.bancos.lead'),
    pill: pilula('on', t('ajustes.bancos.local')),
    arte: `<span class="aj-cilindro"><b>${esc(mbTxt)}</b><small>${esc(t('ajustes.bancos.tamanho'))} · MB</small></span>` })
    + cartao('banco', t('ajustes.bancos.arquivo'), `<code class="aj-cod">${esc(db.path || '—')}</code>${db.path ? botaoCopiar(db.path) : ''}`)
    + cartao('pasta', t('ajustes.bancos.espaco'), `<div class="aj-espaco">${esc(t('ajustes.backups.carregando'))}</div>`)
    + banner('nota', t('ajustes.bancos.nota_html'));
  ligarCopiar(pane);
  let r = null;
  try { r = await api('/api/backups'); } catch (e) { r = null; }
  if (!vivo(pane, 'bancos')) return;
  const segs = [['s-banco', t('ajustes.aba.bancos'), (Number(db.size_mb) || 0) * 1e6]];
  if (r) {
    segs.push(['s-backups', t('ajustes.aba.backups'), ((r.arquivos) || []).reduce((a, c) => a + (Number(c.bytes) || 0), 0)]);
    segs.push(['s-lixeira', t('ajustes.bancos.lixeira'), Number(r.lixeira && r.lixeira.bytes) || 0]);
  }
  const total = segs.reduce((a, s) => a + s[2], 0);
  let h = '<div class="aj-barra">' + segs.filter((s) => s[2] > 0).map((s) => `<i class="${s[0]}" style="width:${(s[2] / total * 100).toFixed(2)}%"></i>`).join('') + '</div>';
  h += segs.map((s) => `<div class="aj-legenda ${s[0]}"><i></i><span>${esc(s[1])}</span><b>${esc(tamanho(s[2]))}</b><span>${total > 0 ? esc(n(s[2] / total * 100, 0)) + '%' : ''}</span></div>`).join('');
  h += r ? `<p class="aj-hint">${esc(t('ajustes.bancos.total', { tamanho: tamanho(total) }))}</p>` : banner('alerta', esc(t('ajustes.backups.erro_ler')));
  pane.querySelector('.aj-espaco').innerHTML = h;
}

// --- backups ---------------------------------------------------------------------------------
export function tipoDeCopia(c) {
  if (c.protegido) return 'protegido';
  const m = String(c.motivo || '');
  if (m === 'diario' || m === 'manual') return m;
  if (m.startsWith('antes-')) return 'antes';
  return 'outro';
}
const MARCA = { protegido: 'cadeado', antes: 'escudo' };
let novaCopia = '';
function pintarBackups(pane) {
  const acoes = (pelaRede() ? '' : `<button type="button" class="btn ghost" id="aj-abrir-pasta">${icone('pasta', 14)} ${esc(t('ajustes.backups.abrir_pasta'))}</button>`)
    + `<button type="button" class="btn g" id="aj-copiar-agora">${icone('backup', 14)} <span>${esc(t('ajustes.backups.agora'))}</span></button>`;
  pane.innerHTML = hero({ ic: 'backup', olho: t('ajustes.grupo.dados'), titulo: t('ajustes.backups.titulo'), lead: t('ajustes.backups.lead'), acoes,
    arte: '<span class="aj-pilha"><i></i><i></i><i><b class="aj-conta">0</b></i></span>' })
    + `<div class="aj-lista-bk">${esc(t('ajustes.backups.carregando'))}</div>`;
  const abrirPasta = pane.querySelector('#aj-abrir-pasta');
  if (abrirPasta) {
    abrirPasta.addEventListener('click', async () => {
      try { await api('/api/backups/open', { method: 'POST' }); } catch (e) { toast(t('ajustes.backups.abrir_falhou'), 'bad'); }
    });
  }
  const agora = pane.querySelector('#aj-copiar-agora');
  agora.addEventListener('click', async () => {
    agora.disabled = true;
    agora.querySelector('span').textContent = t('ajustes.backups.copiando');
    try {
      const r = await api('/api/backups', { method: 'POST' });
      toast(t('ajustes.backups.feito', { mb: n(r.mb, 1), seg: n(r.segundos, 1) }), 'ok', 3500);
      novaCopia = String(r.nome || '');
    } catch (e) { toast(t('ajustes.backups.falhou'), 'bad'); }
    agora.disabled = false;
    agora.querySelector('span').textContent = t('ajustes.backups.agora');
    await listaDeCopias(pane);
  });
  listaDeCopias(pane);
}
async function listaDeCopias(pane) {
  let r;
  try { r = await api('/api/backups'); } catch (e) {
    if (vivo(pane, 'backups')) pane.querySelector('.aj-lista-bk').innerHTML = banner('alerta', esc(t('ajustes.backups.erro_ler')));
    return;
  }
  if (!vivo(pane, 'backups')) return;
  const copias = Array.isArray(r.arquivos) ? r.arquivos : [];
  pane.querySelector('.aj-pill-lugar').innerHTML = copias.length
    ? pilula('on', t('ajustes.backups.ultimo', { quando: copias[0].quando || '' })) : pilula('cuidado', t('ajustes.backups.nenhum'));
  pane.querySelector('.aj-conta').textContent = String(copias.length);
  let h = '';
  if (r.central_espera) h += `<div class="rem-faixa alerta aviso-central">${icone('cuidado', 15)}<div>${esc(r.central_espera)}</div></div>`;
  let linha = `<div class="aj-tipos">${TIPOS.map((k) => `<span class="t-${k}">${icone(MARCA[k] || 'ponto', 12)}${esc(t('ajustes.backups.tipo.' + k))}</span>`).join('')}</div>`;
  if (!copias.length) linha += `<p class="aj-hint">${esc(t('ajustes.backups.vazio'))}</p>`;
  else {
    linha += '<ol class="aj-linha-tempo">';
    let dia = null;
    for (const c of copias) {
      const q = String(c.quando || '');
      const i = q.indexOf(' ');
      const d = i < 0 ? q : q.slice(0, i);
      const hora = i < 0 ? '' : q.slice(i + 1);
      if (d !== dia) { dia = d; linha += `<li class="aj-dia">${esc(d)}</li>`; }
      const tipo = tipoDeCopia(c);
      linha += `<li class="aj-copia t-${tipo}${c.nome && c.nome === novaCopia ? ' novo' : ''}"><span class="mk">${icone(MARCA[tipo] || 'ponto', 12)}</span>`
        + `<div><b>${esc(c.motivo_txt || c.motivo || '')}</b>${tipo === 'protegido' ? `<span class="aj-tag">${icone('cadeado', 11)}${esc(t('ajustes.backups.tipo.protegido'))}</span>` : ''}`
        + `<small>${esc(hora || d)} · ${esc(c.nome || '')}</small></div><span class="aj-mb">${esc(n(c.mb, 1))} MB</span></li>`;
    }
    linha += '</ol>';
  }
  h += cartao('backup', t('ajustes.backups.linha'), linha);
  if (copias.some((c) => c.protegido)) h += banner('cuidado', esc(t('ajustes.backups.protegido.dica')));
  const usado = copias.reduce((a, c) => a + (Number(c.bytes) || 0), 0);
  const teto = Number(r.teto_mb) || 0;
  const fr = teto > 0 ? Math.min(1, usado / (teto * 1e6)) : 0;
  h += cartao('docs', t('ajustes.backups.cota.titulo'), '<div class="aj-cotas">'
    + `<div class="aj-cota"><b>${esc(n(r.manter_diarios))}</b><span>${esc(t('ajustes.backups.cota.diarios'))}</span></div>`
    + `<div class="aj-cota"><b>${esc(n(r.manter_outros))}</b><span>${esc(t('ajustes.backups.cota.outros'))}</span></div>`
    + `<div class="aj-cota"><b>${esc(n(teto))} MB</b><span>${esc(t('ajustes.backups.cota.teto'))}</span><div class="aj-enche"><i style="width:${(fr * 100).toFixed(2)}%"></i></div>`
    + `<small>${esc(t('ajustes.backups.cota.usado', { usado: tamanho(usado) }))}</small></div></div>`
    + `<p class="aj-hint">${esc(t('ajustes.backups.politica', { diarios: n(r.manter_diarios), outros: n(r.manter_outros), teto: n(teto) }))}</p>`
    + (r.pasta ? `<code class="aj-cod">${esc(r.pasta)}</code>${botaoCopiar(r.pasta)}` : ''));
  const lix = r.lixeira || {};
  if (Number(lix.bytes) > 0) {
    const b = Number(lix.bytes);
    const tam = b >= 1e9 ? n(b / 1e9, 2) + ' GB' : n(b / 1e6, 0) + ' MB';
    h += banner('cuidado', esc(tn('ajustes.backups.lixeira', lix.pastas, { tamanho: tam })));
  }
  const banco = String(r.db || 'databank.sqlite').split(/[\\/]/).pop();
  h += banner('nota', `<b>${esc(t('ajustes.backups.restaurar.titulo'))}</b> ${esc(t('ajustes.backups.restaurar', { banco }))}`);
  const lista = pane.querySelector('.aj-lista-bk');
  lista.innerHTML = h;
  ligarCopiar(lista);
}

// --- api -------------------------------------------------------------------------------------
function enderecoWeb(txt) {
  try { const u = new URL(txt); return u.protocol === 'http:' || u.protocol === 'https:'; } catch (e) { return false; }
}
function pintarApi(pane) {
  const desenho = copia;
  const base = location.origin;
  let h = hero({ ic: 'api', olho: t('ajustes.grupo.integracao'), titulo: t('ajustes.api.titulo'), lead: t('ajustes.api.lead'),
    pill: pilula('on', t('ajustes.api.no_ar')),
    arte: '<span class="aj-term"><span>$ GET /api/health</span><span class="ok">200 {"ok": true}</span><i class="cursor"></i></span>' })
    + cartao('api', t('ajustes.api.base'), `<code class="aj-cod">${esc(base)}</code>${botaoCopiar(base)}`);
  for (const [metodo, caminho, k] of ROTAS) {
    h += `<section class="aj-card aj-rota"><div class="aj-rota-hd"><span class="aj-metodo ${metodo === 'GET' ? 'get' : 'post'}">${metodo}</span>`
      + `<code class="aj-cod">${esc(caminho)}</code>${botaoCopiar(base + caminho)}</div><p class="aj-hint">${esc(t(k))}</p></section>`;
  }
  h += banner('nota', t('ajustes.api.nota_html', { base: esc(base) }) + `<div class="aj-docs"><a class="btn ghost" href="/api/docs" target="_blank" rel="noopener noreferrer">${esc(t('ajustes.api.docs'))}</a></div>`);
  if (!pelaRede()) {
    h += cartao('link', t('ajustes.vivo.titulo'), `<p class="aj-hint">${esc(t('ajustes.vivo.hint'))}</p>`
      + `<input id="aj-analytics" class="inp aj-url" type="text" inputmode="url" spellcheck="false" autocomplete="off" aria-label="${esc(t('ajustes.vivo.titulo'))}" placeholder="${esc(ANALYTICS_PADRAO)}" value="${esc(copia.analytics_url || '')}">`,
    `<button type="button" class="btn g" id="aj-vivo-salvar">${esc(t('ajustes.vivo.salvar'))}</button>`);
  }
  pane.innerHTML = h;
  ligarCopiar(pane);
  const salvar = pane.querySelector('#aj-vivo-salvar');
  if (!salvar) return;
  salvar.addEventListener('click', async () => {
    const txt = pane.querySelector('#aj-analytics').value.trim();
    if (!enderecoWeb(txt)) { toast(t('ajustes.vivo.invalido'), 'bad'); return; }
    try {
      const feito = await salvarCampos(pane, desenho, [['analytics_url', txt, '#aj-analytics']]);
      if (!feito || feito.avisado) return;
      toast(t('ajustes.perf.salvo'), 'ok', 3000);
    } catch (e) { toast((e && e.detail) || t('ajustes.perf.falhou'), 'bad'); }
  });
}

// --- sobre -----------------------------------------------------------------------------------
function pintarSobre(pane) {
  let h = `<section class="aj-hero sobre"><img class="aj-marca" src="/web/marca/vorlith-factory.svg" role="img" alt="Vorlith Factory" width="64" height="64">`
    + `<div class="aj-hero-tx"><div class="aj-olho"><span>${esc(t('ajustes.sobre.titulo'))}</span></div><h2>${t('ajustes.sobre.nome_html')}</h2>`
    + `<div class="aj-hero-acoes"><span class="aj-pill-lugar aj-versao"></span></div><p class="aj-lead">${esc(t('ajustes.sobre.motor'))}</p></div></section>`;
  h += cartao('atualizar', t('ajustes.sobre.atualizar.titulo'), '<div class="aj-painel-atz"></div>'
    + `<div class="aj-explica"><div><span class="gira">${icone('atualizar', 16)}</span><b>${esc(t('ajustes.sobre.programa'))}</b><p>${esc(t('ajustes.sobre.programa.d'))}</p></div>`
    + `<i class="div"></i><div>${icone('banco', 16)}<b>${esc(t('ajustes.sobre.seus_dados'))}</b><p>${esc(t('ajustes.sobre.seus_dados.d'))}</p></div></div>`
    + `<p class="aj-hint">${esc(t('ajustes.sobre.atualizar.corpo'))}</p><div class="aj-casa" hidden></div>`);
  if (!pelaRede()) {
    h += cartao('docs', t('ajustes.sobre.erros.titulo'), `<p class="aj-hint">${esc(t('ajustes.sobre.erros.dica'))}</p>`,
      `<button type="button" class="btn ghost" id="aj-erros">${esc(t('ajustes.sobre.erros.copiar'))}</button>`);
  }
  h += banner('nota', esc(t('ajustes.sobre.nota')), 'escudo');
  pane.innerHTML = h;
  montarPainel(pane.querySelector('.aj-painel-atz'), { embutido: true, reler: true });
  preencherSobre(pane);
  const b = pane.querySelector('#aj-erros');
  if (b) {
    b.addEventListener('click', async () => {
      b.disabled = true;
      try {
        const r = await api('/api/erros/relatorio');
        if (!r || r.vazio) toast(t('ajustes.sobre.erros.vazio'), 'ok', 3500);
        else {
          const ok = await copiarTexto(String(r.texto || ''));
          toast(t(ok ? 'ajustes.sobre.erros.copiado' : 'ajustes.sobre.erros.falhou'), ok ? 'ok' : 'bad', 3500);
        }
      } catch (e) { toast(t('ajustes.sobre.erros.falhou'), 'bad', 3500); }
      b.disabled = false;
    });
  }
}
function preencherSobre(pane) {
  const v = pane.querySelector('.aj-versao');
  if (v) v.innerHTML = pilula('on', t('ajustes.sobre.versao', { v: versao || '—' }));
  const c = pane.querySelector('.aj-casa');
  if (!c) return;
  c.hidden = !casa;
  c.innerHTML = casa ? `<code class="aj-cod">${esc(casa)}</code>${botaoCopiar(casa)}` : '';
  ligarCopiar(c);
}

const PINTORES = {
  aparencia: pintarAparencia, idioma: pintarIdioma, perf: pintarPerf, memoria: pintarMemoria, bancos: pintarBancos,
  backups: pintarBackups, api: pintarApi, sobre: pintarSobre,
  remoto: (pane) => pintarRemoto(pane, () => vivo(pane, 'remoto')),
};

register('ajustes', abrir);
