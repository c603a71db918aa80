// A number field's reading and its refusal, the same on every screen that takes a number: the text
// is read whole by `lerDigitado` in the screen's number format; what cannot be read is said in words
// under the field (which the field is described by, and which marks it invalid) until the field is
// typed in again, and the caller sends nothing for it.
import { t, lerDigitado, marcasDoFormato, numCampo, n } from '/web/i18n.js';

// The words that refuse a reading (`lerDigitado`'s answer) of `texto`. The numbers they offer are
// written as the field would show them, so typing one in is read as that number.
// chaves: numero.recusa.vazio numero.recusa.moeda numero.recusa.letras numero.recusa.marca
// chaves: numero.recusa.ambiguo numero.recusa.fracao numero.recusa.fracao_marca numero.recusa.ilegivel
export function palavrasDaRecusa(leitura, texto, { inteiro = false, formato } = {}) {
  if (!leitura || !leitura.recusa) return '';
  const [decimal] = marcasDoFormato(formato);
  return t('numero.recusa.' + leitura.recusa, {
    texto: String(texto ?? '').trim(), decimal,
    exemplo: inteiro ? n(10000, 0, formato) : n(1234.5, 1, formato),
    sugestao: numCampo(leitura.sugestao, 10, formato), lido: numCampo(leitura.lido, 10, formato),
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
// the number format read (default: the screen's).
export function lerNoCampo(campo, opcoes = {}) {
  const { inteiro = false, formato, vazio, calarVazio = false, onde, depois } = opcoes;
  const texto = String(campo.value ?? '');
  const l = lerDigitado(texto, { inteiro, formato });
  if (l.recusa === 'vazio' && (vazio !== undefined || calarVazio)) {
    calarRecusa(campo);
    return vazio === undefined ? null : vazio;
  }
  if (l.recusa) {
    dizerRecusa(campo, palavrasDaRecusa(l, texto, { inteiro, formato }), { onde, depois });
    return null;
  }
  calarRecusa(campo);
  return l.valor;
}
