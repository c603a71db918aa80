// Small helpers the step bodies share: typed numbers in the user's format, numbers shown in
// fields, and the sections of an open row that are refreshed in place.
import { n } from '/web/app.js';
import { lerNumero } from '/web/screens/fabrica/contas.js';

// A typed number (U+2212 accepted as a minus sign) or null.
export function lerCampo(texto, ctx) { return lerNumero(String(texto ?? '').replace(/\u2212/g, '-'), ctx.modoNumero); }

// A number in a field: up to `max` decimals, as few as needed, in the user's format.
export function numCampo(v, max = 3) {
  const x = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(x)) return '';
  let d = 0;
  while (d < max && Math.abs(Math.round(x * 10 ** d) - x * 10 ** d) > 1e-7) d++;
  return n(x, d);
}

export const viva = (nome, html) => `<div class="nf-viva" data-viva="${nome}">${html}</div>`;

// Replaces the sections whose markup changed. A section holding the field being typed in is left
// alone; a focused button is focused again after the replacement (found by its data attributes).
export function reviver(el, secoes) {
  for (const [nome, html] of Object.entries(secoes)) {
    const alvo = el.querySelector(`[data-viva="${nome}"]`);
    if (!alvo || alvo.qnHtml === html) continue;
    const ativo = document.activeElement;
    const dentro = ativo && alvo.contains(ativo);
    if (dentro && ativo.matches('input:not([type="range"]), textarea')) continue;
    let seletor = null;
    if (dentro) {
      const attrs = [...ativo.attributes].filter((a) => a.name.startsWith('data-')).map((a) => `[${a.name}="${CSS.escape(a.value)}"]`).join('');
      seletor = attrs ? ativo.tagName.toLowerCase() + attrs : null;
    }
    alvo.innerHTML = html;
    alvo.qnHtml = html;
    if (seletor) {
      const de = alvo.querySelector(seletor);
      if (de && !de.disabled) de.focus();
    }
  }
}

// A field that lost the focus shows the stored value again at the next refresh.
export function esquecerAoSair(el, depois) {
  el.addEventListener('focusout', (ev) => {
    const sec = ev.target.closest && ev.target.closest('[data-viva]');
    if (sec && ev.target.matches('input')) { sec.qnHtml = null; setTimeout(depois, 0); }
  });
}

export const secoesHTML = (s) => Object.entries(s).map(([k, h]) => viva(k, h)).join('');

// One delegated click handler for the enabled buttons of a step body.
export function aoClicarBotao(el, fn) {
  el.addEventListener('click', (ev) => {
    const b = ev.target.closest('button');
    if (b && !b.disabled && el.contains(b)) fn(b, b.dataset, ev);
  });
}
