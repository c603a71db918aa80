// A list the program refused (busy: 503 or 429; no answer at all) is no empty list: the screen shows
// the refusal in the program's words where the list stands, with a button that asks again. A leaf:
// screens and their parts import it by its bare path.
import { esc, focoSolto } from '/web/base.js';
import { t } from '/web/i18n.js';

// The program's words for a refusal, or ours when no answer came.
// chaves: lista.sem_resposta
export function motivoDaRecusa(e) {
  if (e && typeof e.detail === 'string' && e.detail) return e.detail;
  if (e && e.detail && typeof e.detail.mensagem === 'string') return e.detail.mensagem;
  return t('lista.sem_resposta');
}

// Whether the refusal is the bank file's own (damaged, replaced, not writable): asking again does not
// mend it, and a screen may say so in its own way.
export const recusaDoBanco = (e) => !!(e && e.banco === true);

// Draws the notice in `el`: `texto` (default: the list could not be loaded, with the program's words)
// and the button, whose press runs `tentar` (an async step that draws the list, or the notice
// again). While it runs the button stays where it is, busy; the focus it held goes to the new
// notice's button, else to what `foco()` names in the list drawn.
// chaves: lista.recusada lista.tentar
export function mostrarRecusa(el, e, tentar, { texto = null, foco = null } = {}) {
  if (!el) return;
  el.innerHTML = `<div class="lista-recusada" role="alert"><span>${esc(texto || t('lista.recusada', { motivo: motivoDaRecusa(e) }))}</span>`
    + `<button type="button" class="btn g" data-tentar-lista>${esc(t('lista.tentar'))}</button></div>`;
  const b = el.querySelector('[data-tentar-lista]');
  b.addEventListener('click', async () => {
    if (b.getAttribute('aria-disabled') === 'true') return;
    b.setAttribute('aria-disabled', 'true');
    const tinha = document.activeElement === b;
    try { await tentar(); } finally { b.removeAttribute('aria-disabled'); }
    if (!tinha || !focoSolto()) return;
    // The notice drawn again, in the same place or in a place drawn anew.
    const nova = (el.isConnected ? el : document).querySelector('[data-tentar-lista]');
    const alvo = nova || (foco && foco());
    if (alvo) alvo.focus();
  });
}
