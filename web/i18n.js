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
  // A placeholder's name: lower-case letters, digits and underscores ("{de2}").
  return txt.replace(/\{([a-z0-9_]+)\}/g, (todo, nome) => {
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

// --- typed numbers -----------------------------------------------------------------------------
// One reader for every field that takes a number. The screen's number format decides: its decimal
// mark is the only decimal mark ("." in "ponto_decimal", "," otherwise); the other mark and blanks
// group thousands, in groups of exactly three digits after a first group of one to three. Nothing
// is guessed: the other language's decimal mark ("25,5" in English, "0.5" in Portuguese) is refused
// with the number it would be here, and so are currency signs, letters ("1e4", "10k") and any
// other text, each for its own reason.

// The text read with `dec` as the decimal mark and `grp` (and blanks) as the grouping mark: the
// number, or null.
function lerComMarcas(s, dec, grp) {
  const m = /^(-?)([0-9., ]+)$/.exec(s);
  if (!m) return null;
  const partes = m[2].split(dec);
  if (partes.length > 2) return null;
  const [inteira, fracao = ''] = partes;
  if (!/^[0-9]*$/.test(fracao)) return null;
  const grupos = inteira.split(grp === '.' ? /[ .]/ : /[ ,]/);
  const enTres = /^[1-9][0-9]{0,2}$/.test(grupos[0]) && grupos.slice(1).every((g) => /^[0-9]{3}$/.test(g));
  if (grupos.length > 1 && !enTres) return null;
  const digitos = grupos.join('');
  if (!/^[0-9]*$/.test(digitos) || !(digitos + fracao)) return null;
  const x = Number((digitos || '0') + '.' + (fracao || '0'));
  if (!Number.isFinite(x)) return null;
  return m[1] && x !== 0 ? -x : x;
}

// The decimal mark and the grouping mark of a number format (`formatoEfetivo` of it).
export function marcasDoFormato(f) {
  return formatoEfetivo(idioma, f) === 'ponto_decimal' ? ['.', ','] : [',', '.'];
}

// What a typed text is, read in a format (default: the screen's): { valor } or { recusa } with
// the reason ("vazio", "moeda", "letras", "marca", "ambiguo", "fracao", "fracao_marca",
// "ilegivel"); "marca", "ambiguo" and "fracao_marca" carry `sugestao`, the number the text is in the
// other format, and "ambiguo" `lido`, the number it is here. `inteiro`: the field takes whole
// numbers. There a number with decimals is refused ("fracao": "2.5", "10,000.50" in English), never
// rounded or cut; one that is whole only in the other format ("2.500" in English) is refused with
// that reading ("fracao_marca"); and "10.000" in English (one decimal mark and three digits after
// it) is as likely ten thousand written the other way as ten: it is refused with both readings
// rather than taken as either.
export function lerDigitado(texto, { formato: f, inteiro = false } = {}) {
  if (typeof texto === 'number') {
    if (!Number.isFinite(texto)) return { recusa: 'ilegivel' };
    return inteiro && !Number.isInteger(texto) ? { recusa: 'fracao' } : { valor: texto };
  }
  const s = String(texto ?? '').replace(/[\s\u00a0\u202f]+/g, ' ').trim()
    .replace(/\u2212/g, '-').replace(/^- /, '-');
  if (!s) return { recusa: 'vazio' };
  if (/\p{Sc}/u.test(s)) return { recusa: 'moeda' };
  const [dec, grp] = marcasDoFormato(f);
  const valor = lerComMarcas(s, dec, grp);
  const outro = lerComMarcas(s, grp, dec);
  if (valor !== null) {
    const soODecimal = s.includes(dec) && !s.includes(grp) && !s.includes(' ');
    const outroInteiro = outro !== null && soODecimal && Number.isInteger(outro);
    if (inteiro && !Number.isInteger(valor)) return outroInteiro ? { recusa: 'fracao_marca', sugestao: outro } : { recusa: 'fracao' };
    if (inteiro && outroInteiro) return { recusa: 'ambiguo', lido: valor, sugestao: outro };
    return { valor };
  }
  if (/\p{L}/u.test(s)) return { recusa: 'letras' };
  if (outro !== null) return inteiro && !Number.isInteger(outro) ? { recusa: 'fracao' } : { recusa: 'marca', sugestao: outro };
  return { recusa: 'ilegivel' };
}

// A number typed in a format (default: the screen's), or null for what cannot be read so.
export function lerNumero(texto, formato) {
  if (texto === null || texto === undefined) return null;
  const l = lerDigitado(texto, { formato });
  return l.recusa ? null : l.valor;
}

// A number as a field shows it: as few decimals as it needs, up to `max`, in the format the field's
// reader reads (`f`, default the screen's), so that what is shown reads back as the same number.
// Empty for no number.
export function numCampo(v, max = 3, f) {
  const x = Number(v);
  if (v === null || v === undefined || v === '' || typeof v === 'boolean' || !Number.isFinite(x)) return '';
  let d = 0;
  while (d < max && Math.abs(Math.round(x * 10 ** d) - x * 10 ** d) > 1e-7) d++;
  return n(x, d, f);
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
