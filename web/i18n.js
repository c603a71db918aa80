// Texts by dotted key and the number styles of the whole front-end. Portuguese is the base
// catalogue and the fallback of every lookup.
import { json } from '/web/base.js';

export const FORMATOS = ['auto', 'ponto_decimal', 'virgula_decimal', 'espaco_milhar'];
const VAZIO = '—';
const MENOS = '−';

let idioma = 'pt';
let formatoAtual = 'auto';
let catalogo = {};
let catalogoPt = {};
const callbacks = [];

function ler(k) { try { return localStorage.getItem(k) || ''; } catch (e) { return ''; } }
function gravar(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* storage off: defaults apply */ } }

export function lang() { return idioma; }
export function formato() { return formatoAtual; }
export function langSalvo() { return ler('qn_lang'); }
export function formatoSalvo() { return ler('qn_numfmt'); }

export function idiomaDoNavegador() {
  try { return String(navigator.language || '').toLowerCase().startsWith('pt') ? 'pt' : 'en'; } catch (e) { return 'en'; }
}

export function carregarFormato(f) {
  formatoAtual = FORMATOS.includes(f) ? f : 'auto';
  gravar('qn_numfmt', formatoAtual);
  return formatoAtual;
}

async function buscar(l) {
  const r = await fetch('/api/i18n/' + l);
  if (!r.ok) throw new Error('i18n ' + r.status);
  return r.json();
}

export async function carregarIdioma(nome) {
  const l = nome === 'en' || nome === 'pt' ? nome : idiomaDoNavegador();
  idioma = l;
  try {
    if (!Object.keys(catalogoPt).length) catalogoPt = await buscar('pt');
    catalogo = l === 'pt' ? catalogoPt : await buscar(l);
  } catch (e) {
    catalogo = catalogoPt;
  }
  gravar('qn_lang', l);
  try { document.documentElement.setAttribute('lang', l); } catch (e) { /* no document */ }
  return l;
}

function legivel(chave) {
  const s = String(chave).split('.').pop().replace(/_/g, ' ');
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export function t(chave, valores) {
  let txt = catalogo[chave];
  if (txt === undefined || txt === null) {
    txt = catalogoPt[chave];
    if (txt !== undefined && txt !== null) console.warn('i18n: chave sem tradução em', idioma, chave);
  }
  if (txt === undefined || txt === null) {
    console.error('i18n: chave inexistente:', chave);
    return legivel(chave);
  }
  txt = String(txt);
  if (!valores) return txt;
  return txt.replace(/\{([a-z_]+)\}/g, (todo, nome) => {
    const v = valores[nome];
    if (v === undefined || v === null) {
      console.warn('i18n: valor ausente para', nome, 'em', chave);
      return todo;
    }
    return String(v);
  });
}

// A number or null: booleans, records and lists are no number; text converts as Number() does.
function numero(v) {
  if (v === undefined || v === null || typeof v === 'boolean' || typeof v === 'object') return null;
  const x = Number(v);
  return Number.isFinite(x) ? x : null;
}

export function formatoEfetivo(l, f) {
  const esc = FORMATOS.includes(f) ? f : formatoAtual;
  if (esc !== 'auto') return esc;
  return (l || idioma) === 'en' ? 'ponto_decimal' : 'virgula_decimal';
}

const ingles = new Map();
function escrever(x, dec, f) {
  let nf = ingles.get(dec);
  if (!nf) {
    // halfExpand: halves round away from zero.
    nf = new Intl.NumberFormat('en-US', { minimumFractionDigits: dec, maximumFractionDigits: dec, roundingMode: 'halfExpand' });
    ingles.set(dec, nf);
  }
  const txt = nf.format(Math.abs(x));
  const sinal = x < 0 && /[1-9]/.test(txt) ? MENOS : '';
  const estilo = formatoEfetivo(idioma, f);
  let s = txt;
  if (estilo === 'espaco_milhar') s = txt.replace(/,/g, ' ').replace(/\./g, ',');
  else if (estilo !== 'ponto_decimal') s = txt.replace(/[,.]/g, (c) => (c === ',' ? '.' : ','));
  return [sinal, s];
}

// A number typed in the user's format, or null. "1.234,5" is 1234.5 in the comma format; a single
// group mark with no decimal part ("1.5") is read as the decimal mark.
export function lerNumero(texto, formato) {
  if (typeof texto === 'number') return Number.isFinite(texto) ? texto : null;
  if (texto === null || texto === undefined) return null;
  const s = String(texto).replace(/[\s\u00a0\u202f]/g, '');
  const dec = formato === 'ponto_decimal' ? '.' : ',';
  const grp = dec === '.' ? ',' : '.';
  const m = s.match(/^(-?)([0-9.,]+)$/);
  if (!m) return null;
  const sinal = m[1] ? -1 : 1;
  const partes = m[2].split(dec);
  if (partes.length > 2) return null;
  const [inteira, fracao] = partes;
  if (fracao !== undefined && !/^[0-9]*$/.test(fracao)) return null;
  const grupos = inteira.split(grp);
  if (!grupos.every((g) => /^[0-9]*$/.test(g))) return null;
  let txt;
  if (grupos.length === 1) txt = inteira + (fracao !== undefined ? '.' + fracao : '');
  else if (grupos[0] !== '0' && /^[0-9]{1,3}$/.test(grupos[0]) && grupos.slice(1).every((g) => /^[0-9]{3}$/.test(g))) {
    txt = grupos.join('') + (fracao !== undefined ? '.' + fracao : '');
  } else if (fracao === undefined && grupos.length === 2) txt = grupos[0] + '.' + grupos[1];
  else return null;
  if (!/[0-9]/.test(txt)) return null;
  const x = Number(txt);
  return Number.isFinite(x) ? sinal * x : null;
}

export function n(v, dec = 0, f) {
  const x = numero(v);
  if (x === null) return VAZIO;
  const [sinal, s] = escrever(x, dec, f);
  return sinal + s;
}

export function nLote(v, f) {
  const x = numero(v);
  if (x === null) return VAZIO;
  let dec = 4;
  for (const d of [2, 3, 4]) {
    const m = x * 10 ** d;
    if (Math.abs(m - Math.round(m)) <= 0.000001) { dec = d; break; }
  }
  return n(x, dec, f);
}

export function dinheiro(v, dec = 2, f) {
  const x = numero(v);
  if (x === null) return VAZIO;
  const [sinal, s] = escrever(x, dec, f);
  return sinal + '$' + s;
}

export function pct(v, dec = 1, vezes100 = true, f) {
  const x = numero(v);
  if (x === null) return VAZIO;
  return n(vezes100 ? x * 100 : x, dec, f) + '%';
}

export function tn(chave, conta, valores) {
  const x = numero(conta);
  const sufixo = x !== null && Math.abs(x) === 1 ? '.um' : '.varios';
  return t(chave + sufixo, Object.assign({ n: n(conta, 0) }, valores || {}));
}

export function tg(frase) {
  const txt = frase === null || frase === undefined ? '' : String(frase);
  if (!txt.trimStart().startsWith('{')) return txt;
  let o;
  try { o = JSON.parse(txt); } catch (e) { return txt; }
  if (!o || typeof o !== 'object' || typeof o.k !== 'string') return txt;
  const vals = {};
  for (const [nome, v] of Object.entries(o.v || {})) {
    if (typeof v === 'number' && Number.isFinite(v)) {
      vals[nome] = nome.endsWith('_d') ? dinheiro(v) : n(v, Number.isInteger(v) ? 0 : 2);
    } else vals[nome] = v;
  }
  return t(o.k, vals);
}

export function aoTrocarIdioma(fn) { callbacks.push(fn); }

async function avisar() {
  for (const fn of callbacks) {
    try { await fn(idioma); } catch (e) { console.error('i18n: falhou ao repintar apos trocar idioma:', e); }
  }
}

async function salvarAjuste(corpo) {
  try {
    await fetch('/api/settings', json(corpo, 'PUT'));
  } catch (e) { /* the change still applies to the page */ }
}

export async function definirIdioma(l) {
  const feito = await carregarIdioma(l);
  await salvarAjuste({ language: feito });
  await avisar();
  return feito;
}

export async function definirFormato(f) {
  const feito = carregarFormato(f);
  await salvarAjuste({ number_format: feito });
  await avisar();
  return feito;
}
