// Deletions said across the tabs of this browser: a tab that deleted a factory or strategies tells
// the others at once, and every tab hands the news to its screens as the document event
// "qn:apagada", detail { fabrica: id } or { run: id, estrategias: [ids] | null } (null: a whole
// list, by status). A screen that met the program's "not found" for what it shows hands it on the
// same way, within its own tab (`apagadaAqui`).
import { api } from '/web/base.js';

const canal = typeof BroadcastChannel === 'function' ? new BroadcastChannel('qn-apagadas') : null;

export function apagadaAqui(detalhe) {
  document.dispatchEvent(new CustomEvent('qn:apagada', { detail: detalhe }));
}

// True when the program answers "not found" at `url`; an answer of another kind, or none at all
// (the program gone), says nothing of a delete.
export const naoAchada = (url) => api(url).then(() => false, (e) => !!(e && e.status === 404));

// Said to the other tabs; the tab that deleted redraws by itself.
export function avisarApagada(detalhe) {
  if (canal) canal.postMessage(detalhe);
}

if (canal) canal.addEventListener('message', (ev) => { if (ev.data && typeof ev.data === 'object') apagadaAqui(ev.data); });
