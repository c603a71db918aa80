// Deletions and renames said across the tabs of this browser: a tab that deleted a factory or
// strategies, or renamed a factory, tells the others at once, and every tab hands the news to its
// screens as the document event "qn:apagada", detail { fabrica: id, criada } or { run: id,
// estrategias: [ids] | null } (null: a whole list, by status), or "qn:renomeada", detail { fabrica:
// id, criada, nome }. News from another tab carries `outraAba: true`. A screen that met the
// program's "not found" for what it shows hands it on the same way, within its own tab
// (`apagadaAqui`), with what the program says of why it went (`causa`, below).
//
// A factory or strategy is the row the program gave its id at its creation time (`created_at`): a
// record met under the same id with another time is another row, and what a page remembers of a
// row is keyed by both (`identidade`, `mesmaLinha`).
import { api } from '/web/base.js';

const canal = typeof BroadcastChannel === 'function' ? new BroadcastChannel('qn-apagadas') : null;

export const identidade = (r) => (r && r.id !== null && r.id !== undefined ? String(r.id) + (r.created_at ? '@' + r.created_at : '') : '');
// Whether two records are the same row: the same id, and the same creation time where both know it.
export function mesmaLinha(a, b) {
  if (!a || !b || String(a.id) !== String(b.id)) return false;
  return !a.created_at || !b.created_at || a.created_at === b.created_at;
}
// Whether news naming `id` (created at `criada`, when it says) is of the row `r`.
export const daLinha = (r, id, criada) => mesmaLinha(r, { id, created_at: criada });

export function apagadaAqui(detalhe) {
  document.dispatchEvent(new CustomEvent('qn:apagada', { detail: detalhe }));
}

// True when the program answers "not found" at `url`, or answers another row than `r` under its
// id; an answer of another kind, or none at all (the program gone), says nothing of a delete.
export const naoAchada = (url, r = null) => api(url).then((x) => !!(r && x && !mesmaLinha(r, x)), (e) => !!(e && e.status === 404));

// What the program keeps of why strategy `sid` went: { motivo: "funil" (with `etapa`), "refino"
// (with `filha`, the refined daughter that replaced it) or "apagada" (a trader's delete) }, or null
// when it keeps nothing (then it was deleted elsewhere, by another device or program).
export const porQueSaiu = (sid) => api('/api/strategies/' + encodeURIComponent(sid) + '/remocao').catch(() => null);

// Said to the other tabs; the tab that deleted redraws by itself.
export function avisarApagada(detalhe) {
  if (canal) canal.postMessage(detalhe);
}
export function avisarRenomeada(run, nome) {
  if (canal) canal.postMessage({ renomeada: true, fabrica: run.id, criada: run.created_at || null, nome });
}

if (canal) {
  canal.addEventListener('message', (ev) => {
    const d = ev.data;
    if (!d || typeof d !== 'object') return;
    if (d.renomeada) document.dispatchEvent(new CustomEvent('qn:renomeada', { detail: d }));
    else apagadaAqui(Object.assign({}, d, { outraAba: true }));
  });
}
