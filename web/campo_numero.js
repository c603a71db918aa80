// A number field's reading and its refusal, the same on every screen that takes a number: the text
// is read whole by `lerDigitado` in the screen's number format; what cannot be read is said in words
// under the field (which the field is described by, and which marks it invalid) until the field is
// typed in again, and the caller sends nothing for it.
import { t, lerDigitado, marcasDoFormato, numCampo } from '/web/i18n.js';

// Whether `x` is a number the field takes: within its range (`min`, `max`) and above `acimaDe`.
export const campoToma = (x, { min, max, acimaDe } = {}) => !(x < min) && !(x > max) && !(x <= acimaDe);

// A whole number as a trader would write it for an example: two leading digits, the rest zeros
// (2,500 rather than 2,505).
const redondo = (x) => {
  if (!(Math.abs(x) >= 100)) return Math.round(x);
  const passo = 10 ** (Math.floor(Math.log10(Math.abs(x))) - 1);
  return Math.round(x / passo) * passo;
};

// A number the field takes, for its refusal to offer: the usual one (ten thousand, or 1234.5 in a
// field of decimals) when the field's range holds it, else one inside the range, whole in a field of
// whole numbers ("12" for the hours 0 to 23). `min`, `max`: the range's ends, held; `acimaDe`: a
// number the field's values lie above.
export function exemploDoCampo({ inteiro = false, min, max, acimaDe } = {}) {
  const dentro = (x) => campoToma(x, { min, max, acimaDe });
  const usual = inteiro ? 10000 : 1234.5;
  if (dentro(usual)) return usual;
  const lo = Math.max(min ?? -Infinity, acimaDe ?? -Infinity), hi = max ?? Infinity;
  let x;
  if (Number.isFinite(lo) && Number.isFinite(hi)) x = (lo + hi) / 2;
  else if (Number.isFinite(hi)) x = hi > 0 ? hi / 2 : hi - 1;
  else x = lo > 0 ? lo * 2 : lo + 1;
  if (inteiro) return [redondo(x), Math.round(x), Math.floor(x), Math.ceil(x)].find(dentro) ?? x;
  // A decimal shows the field's decimal mark, where the range has room for one.
  const c = Math.round(x * 10) / 10;
  if (Number.isInteger(c) && dentro(c + 0.5)) return c + 0.5;
  return dentro(c) ? c : x;
}

// The words that refuse a reading (`lerDigitado`'s answer, or "acima" for a number not above the
// field's `acimaDe`) of `texto`. The numbers they offer are written as the field would show them,
// so typing one in is read as that number, and each is one the field takes (`min`, `max`,
// `acimaDe`): the example lies in the range, and a number the text may have meant that the field
// would refuse or bring into its range ("0,00" in English for a capital above 0, "30,0" for an hour)
// is not offered; the words then say what the field takes ("acima", "faixa", "desde").
// chaves: numero.recusa.vazio numero.recusa.moeda numero.recusa.letras numero.recusa.marca
// chaves: numero.recusa.ambiguo numero.recusa.fracao numero.recusa.fracao_marca numero.recusa.ilegivel
// chaves: numero.recusa.acima numero.recusa.faixa numero.recusa.desde
export function palavrasDaRecusa(leitura, texto, { inteiro = false, formato, min, max, acimaDe } = {}) {
  if (!leitura || !leitura.recusa) return '';
  const [decimal] = marcasDoFormato(formato);
  const escrito = (x) => numCampo(x, 10, formato);
  const fora = [leitura.lido, leitura.sugestao].find((x) => x !== undefined && !campoToma(x, { min, max, acimaDe }));
  let recusa = leitura.recusa;
  if (fora !== undefined) {
    if (acimaDe !== undefined && !(fora > acimaDe)) recusa = 'acima';
    else recusa = max === undefined ? 'desde' : 'faixa';
  }
  return t('numero.recusa.' + recusa, {
    texto: String(texto ?? '').trim(), decimal,
    exemplo: numCampo(exemploDoCampo({ inteiro, min, max, acimaDe }), inteiro ? 0 : 3, formato),
    sugestao: escrito(leitura.sugestao), lido: escrito(leitura.lido),
    limite: escrito(acimaDe), min: escrito(min), max: escrito(max),
  });
}

let contador = 0;
const ouvidos = new WeakSet();

// Says `palavras` at the field: in `onde` when given (an element the screen keeps for it), else in
// an element placed after `depois` (default: the field's label, or the field).
export function dizerRecusa(campo, palavras, { onde, depois } = {}) {
  let el = onde || campo.qnRecusa;
  if (!el) {
    el = document.createElement('small');
    el.className = 'qn-recusa';
    el.id = 'qn-recusa-' + (++contador);
    el.setAttribute('role', 'alert');
    // A station drawn again in place leaves it where it is (see `emLugar`).
    el.qnSolto = true;
    (depois || campo.closest('label') || campo).after(el);
  }
  campo.qnRecusa = el;
  el.textContent = palavras;
  el.hidden = false;
  const ids = (campo.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
  if (!ids.includes(el.id)) campo.setAttribute('aria-describedby', [...ids, el.id].join(' '));
  campo.setAttribute('aria-invalid', 'true');
  // Typed again, the refusal goes.
  if (!ouvidos.has(campo)) {
    ouvidos.add(campo);
    campo.addEventListener('input', () => calarRecusa(campo));
  }
}

// Takes a refusal said at the field away.
export function calarRecusa(campo) {
  const el = campo.qnRecusa;
  campo.removeAttribute('aria-invalid');
  if (!el) return;
  campo.qnRecusa = null;
  if (el.classList.contains('qn-recusa')) {
    el.remove();
    const ids = (campo.getAttribute('aria-describedby') || '').split(/\s+/)
      .filter((id) => id && id !== el.id);
    if (ids.length) campo.setAttribute('aria-describedby', ids.join(' '));
    else campo.removeAttribute('aria-describedby');
  } else el.hidden = true;
}

// Whether a refusal is said at the field.
export const recusado = (campo) => !!campo && campo.getAttribute('aria-invalid') === 'true';

// The number typed in a field, or null. What cannot be read is refused at the field in words; an
// empty field answers `vazio` when given (no refusal), else it is refused too unless `calarVazio`
// (the caller then shows the stored value again). `inteiro`: a field of whole numbers; `formato`:
// the number format read (default: the screen's); `min`, `max`: the field's range, which the numbers
// a refusal offers lie in (a number typed outside it is the caller's to bring in; a `max` comes with
// a `min`); `acimaDe`: a number the field's values must lie above, a number at or below it refused
// in words; `ofertasAcimaDe`: the same bound for the numbers a refusal offers alone, where a number
// typed at or below it is the caller's to let go (a lot of 0 shows the stored lot again).
export function lerNoCampo(campo, opcoes = {}) {
  const { inteiro = false, formato, vazio, calarVazio = false, onde, depois, min, max, acimaDe, ofertasAcimaDe } = opcoes;
  const texto = String(campo.value ?? '');
  let l = lerDigitado(texto, { inteiro, formato });
  if (l.recusa === 'vazio' && (vazio !== undefined || calarVazio)) {
    calarRecusa(campo);
    return vazio === undefined ? null : vazio;
  }
  if (!l.recusa && acimaDe !== undefined && !(l.valor > acimaDe)) l = { recusa: 'acima' };
  if (l.recusa) {
    const abaixo = acimaDe ?? ofertasAcimaDe;
    dizerRecusa(campo, palavrasDaRecusa(l, texto, { inteiro, formato, min, max, acimaDe: abaixo }), { onde, depois });
    return null;
  }
  calarRecusa(campo);
  return l.valor;
}
