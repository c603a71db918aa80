// The strategy clipboard: copy, cut and paste between places, kept for the session, with its band
// and its keys; the target of a click over a selection.
import { t, tn } from '/web/i18n.js';
import { esc, api, toast, json } from '/web/base.js';
import { icone } from '/web/icones.js';

const CHAVE_CLIP = 'qn.area_de_transferencia';
export function normalizar(ids) {
  const out = [];
  for (const x of Array.isArray(ids) ? ids : []) { const v = Number(x); if (Number.isInteger(v) && v !== 0 && !out.includes(v)) out.push(v); }
  return out;
}
function valido(c) {
  return c && (c.modo === 'copiar' || c.modo === 'recortar') && Array.isArray(c.sids) && Array.isArray(c.pids) && c.sids.length + c.pids.length > 0;
}
let clip;
function lerClip() {
  if (clip !== undefined) return clip;
  try { const c = JSON.parse(sessionStorage.getItem(CHAVE_CLIP)); clip = valido(c) ? c : null; } catch (e) { clip = null; }
  return clip;
}
function gravarClip() {
  try { if (clip) sessionStorage.setItem(CHAVE_CLIP, JSON.stringify(clip)); else sessionStorage.removeItem(CHAVE_CLIP); } catch (e) { /* storage off */ }
}
export function areaDeTransferencia() { return lerClip(); }
export function quantasNoClip() { const c = lerClip(); return c ? c.sids.length + c.pids.length : 0; }
export function podeRecortarDe(l) { return !!l && (l.tipo === 'banco' || l.tipo === 'hub'); }
export const podeColarEm = podeRecortarDe;
export function porQueNaoRecorta(l) { return podeRecortarDe(l) ? '' : t('grade.clip.recortar.na_fabrica'); }
export function porQueNaoCola(l) {
  if (!quantasNoClip()) return t('grade.clip.colar.vazio');
  return podeColarEm(l) ? '' : t('grade.clip.colar.na_fabrica');
}

function tomar(modo, sids, pids, lugar) {
  // The place is copied as it is now: a screen may hand a live view of its current place.
  const c = { modo, sids: normalizar(sids), pids: normalizar(pids), origem: lugar ? { ...lugar } : null };
  if (!valido(c)) return false;
  clip = c;
  gravarClip();
  mostrarClip();
  document.dispatchEvent(new CustomEvent('qn:clip'));
  const nn = c.sids.length + c.pids.length;
  toast(tn(modo === 'copiar' ? 'grade.clip.copiadas' : 'grade.clip.recortadas', nn), 'ok', 2000);
  return true;
}
export function copiar(sids, pids, lugar) { return tomar('copiar', sids, pids, lugar); }
// A cut where the place keeps its strategies (a factory's tabs) is refused in words, whether it
// came from a key or from a menu.
export function recortar(sids, pids, lugar) {
  if (!podeRecortarDe(lugar)) { toast(porQueNaoRecorta(lugar), 'bad', 4000); return false; }
  return tomar('recortar', sids, pids, lugar);
}
export function limparClip() { clip = null; gravarClip(); mostrarClip(); document.dispatchEvent(new CustomEvent('qn:clip')); }

function destino(l) {
  if (l.tipo === 'banco') return { tipo: 'banco', id: l.id };
  if (l.tipo === 'hub') return { tipo: 'hub' };
  return { tipo: 'aba', id: l.run_id ?? null };
}
export function avisoDeRecusadas(r) {
  const k = Array.isArray(r && r.recusadas) ? r.recusadas.length : 0;
  return k ? [tn('grade.clip.so_na_central', k)] : [];
}
export async function colarEm(lugar) {
  const c = lerClip();
  if (!c) { toast(t('grade.clip.colar.vazio'), 'info', 3000); return null; }
  if (!podeColarEm(lugar)) { toast(t('grade.clip.colar.na_fabrica'), 'bad', 5000); return null; }
  let r;
  try {
    r = await api('/api/colar', json({ destino: destino(lugar), strategy_ids: c.sids, portfolio_ids: c.pids, recortar_de: c.modo === 'recortar' && c.origem ? destino(c.origem) : null }));
  } catch (e) {
    toast(t('grade.clip.falhou', { erro: (e && e.detail) || t('grade.erro') }), 'bad', 5000);
    return null;
  }
  if (c.modo === 'recortar' && clip === c) limparClip();
  const onde = lugar.tipo === 'hub' ? t('rail.master') : (r && r.name) || '';
  const sumidas = Array.isArray(r && r.sumidas) ? r.sumidas.length : 0;
  const recusadas = Array.isArray(r && r.recusadas) ? r.recusadas.length : 0;
  const ja = (Number(r && r.pedidas) || 0) - (Number(r && r.added) || 0) - sumidas - recusadas;
  const partes = [tn('grade.clip.coladas', Number(r && r.added) || 0, { onde })];
  if (ja > 0) partes.push(tn('grade.clip.ja_estavam', ja));
  if (sumidas) partes.push(tn('grade.clip.sumidas', sumidas));
  partes.push(...avisoDeRecusadas(r));
  toast(partes.join(' · '), sumidas || recusadas ? 'bad' : 'ok', 4500);
  if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
  return r;
}

export function itensDoClip(lugar, alvo, depois) {
  const itens = [];
  const nn = alvo ? normalizar(alvo.sids).length + normalizar(alvo.pids).length : 0;
  if (nn) {
    const conta = nn > 1 ? ' (' + nn + ')' : '';
    itens.push([t('grade.clip.copiar') + conta, () => copiar(alvo.sids, alvo.pids, lugar), null, '']);
    itens.push([t('grade.clip.recortar') + conta, () => recortar(alvo.sids, alvo.pids, lugar), null, porQueNaoRecorta(lugar)]);
  }
  const q = quantasNoClip();
  itens.push([t('grade.clip.colar') + (q ? ' (' + q + ')' : ''), async () => { const r = await colarEm(lugar); if (r && depois) depois(r); }, null, porQueNaoCola(lugar)]);
  return itens;
}

const TIPOS_SEM_TEXTO = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);
function focoEmTexto(el) {
  if (!el) return false;
  const tag = (el.tagName || '').toLowerCase();
  if (tag === 'textarea' || tag === 'select' || el.isContentEditable) return true;
  return tag === 'input' && !TIPOS_SEM_TEXTO.has((el.type || 'text').toLowerCase());
}
export function teclaDoClip(ev, lugar, alvoFn, depois) {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.shiftKey) return false;
  if (focoEmTexto(document.activeElement) || focoEmTexto(ev.target)) return false;
  const k = String(ev.key || '').toLowerCase();
  if (k === 'c' || k === 'x') {
    const a = alvoFn() || {};
    if (!(normalizar(a.sids).length + normalizar(a.pids).length)) return false;
    ev.preventDefault();
    if (k === 'c') copiar(a.sids, a.pids, lugar); else recortar(a.sids, a.pids, lugar);
    return true;
  }
  if (k === 'v') {
    ev.preventDefault();
    colarEm(lugar).then((r) => { if (r && depois) depois(r); });
    return true;
  }
  return false;
}
export function ligarTeclasDoClip(el, lugar, alvoFn, depois) {
  if (!el.hasAttribute('tabindex')) { el.tabIndex = -1; el.style.outline = 'none'; }
  el.addEventListener('keydown', (ev) => teclaDoClip(ev, lugar, alvoFn, depois));
}

function bandeja() {
  let b = document.getElementById('qn-bandeja');
  if (!b) { b = document.createElement('div'); b.id = 'qn-bandeja'; document.body.appendChild(b); }
  return b;
}
export function banda(id) {
  let el = document.getElementById(id);
  if (!el) { el = document.createElement('div'); el.id = id; el.className = 'qn-band'; bandeja().appendChild(el); }
  return el;
}
export function mostrarClip() {
  const c = lerClip();
  if (!c) { const el = document.getElementById('qn-band-clip'); if (el) el.remove(); return; }
  const el = banda('qn-band-clip');
  const nn = c.sids.length + c.pids.length;
  el.title = [...c.sids.map((x) => '#' + x), ...c.pids.map((x) => '#portfolio' + x)].join(', ');
  el.innerHTML = `<span>${c.modo === 'recortar' ? '✂ ' + esc(tn('grade.clip.recortadas', nn)) : icone('duplicar', 12) + ' ' + esc(tn('grade.clip.copiadas', nn))}</span>`
    + `<button type="button" class="x" title="${esc(t('grade.clip.limpar.dica'))}" aria-label="${esc(t('grade.clip.limpar.dica'))}">✕</button>`;
  el.querySelector('button').addEventListener('click', limparClip);
}

export function alvoDoClique(alvo, ctx) {
  if (alvo.sid !== undefined && ctx.sel.has(alvo.sid)) return { sids: [...ctx.sel], pids: [...ctx.selp] };
  if (alvo.pid !== undefined && ctx.selp.has(alvo.pid)) return { sids: [...ctx.sel], pids: [...ctx.selp] };
  return alvo.sid !== undefined ? { sids: [alvo.sid], pids: [] } : { sids: [], pids: [alvo.pid] };
}
