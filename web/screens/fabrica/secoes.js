// Small helpers the step bodies share: typed numbers in the user's format, numbers shown in
// fields, and the sections of an open row that are refreshed in place.
import { lerNoCampo, recusado } from '/web/campo_numero.js';
import { seletorDoFoco } from '/web/screens/fabrica/foco.js';
// A number in a field: up to `max` decimals, as few as needed, in the user's format.
export { numCampo } from '/web/i18n.js';

// The number typed in a station's field (read whole in the user's format), or null: what cannot
// be read is refused at the field in words, and keeps its text there until typed again; an empty
// field shows the stored value again once left. `inteiro`: a field of whole numbers; `min`, `max`,
// `acimaDe`: the field's range, as `lerNoCampo` takes it.
export function lerCampo(campo, ctx, { inteiro = false, min, max, acimaDe, ofertasAcimaDe } = {}) {
  return lerNoCampo(campo, { inteiro, formato: ctx.modoNumero, calarVazio: true, min, max, acimaDe, ofertasAcimaDe });
}

export const viva = (nome, html) => `<div class="nf-viva" data-viva="${nome}">${html}</div>`;

// Replaces the sections whose markup changed. A section holding the field being typed in, or a
// field whose text was refused, is left alone; a focused button is focused again after the
// replacement (found by its data attributes).
export function reviver(el, secoes) {
  for (const [nome, html] of Object.entries(secoes)) {
    const alvo = el.querySelector(`[data-viva="${nome}"]`);
    if (!alvo || alvo.qnHtml === html) continue;
    const ativo = document.activeElement;
    const dentro = ativo && alvo.contains(ativo);
    if (dentro && ativo.matches('input:not([type="range"]), textarea')) continue;
    if (alvo.querySelector('input[aria-invalid="true"]')) continue;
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
    if (sec && ev.target.matches('input') && !recusado(ev.target)) { sec.qnHtml = null; setTimeout(depois, 0); }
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

// Once per element and purpose: a body refreshed in place binds its handlers on what it added,
// and leaves alone what it kept.
export function umaVez(el, chave) {
  const feitas = el.qnLigacoes || (el.qnLigacoes = new Set());
  if (feitas.has(chave)) return false;
  feitas.add(chave);
  return true;
}

// A node's identity across refreshes: its tag and its data attributes (or, without any, its class).
function identidade(x) {
  if (x.nodeType !== 1) return '#' + x.nodeType;
  const d = [...x.attributes].filter((a) => a.name.startsWith('data-') || a.name === 'role' || a.name === 'type').map((a) => a.name + '=' + a.value);
  return x.tagName + ' ' + (d.length ? d.join(' ') : x.getAttribute('class') || '');
}

// Brings a drawn element to new markup in place: nodes that keep their identity are kept (with
// their focus, listeners and open pickers) and get the new attributes and text; where a run of
// children differs, only that run is replaced. The field that has the focus keeps what is typed
// in it (unless it is `forcar`), and nodes marked `qnSolto` (a panel the user opened) stay. A
// focused control that had to be replaced hands the focus to the one that replaces it.
export function emLugar(alvo, html, forcar = null) {
  const ativo = document.activeElement;
  const sel = ativo && ativo !== alvo && alvo.contains(ativo) ? seletorDoFoco(ativo) : null;
  const molde = document.createElement('template');
  molde.innerHTML = html;
  acertarFilhos(alvo, molde.content, forcar);
  if (sel && !ativo.isConnected) {
    const novo = alvo.querySelector(sel);
    if (novo && !novo.disabled) novo.focus();
  }
}
function acertarFilhos(velho, novo, forcar) {
  const v = [...velho.childNodes].filter((x) => !x.qnSolto);
  const w = [...novo.childNodes];
  let a = 0;
  while (a < v.length && a < w.length && identidade(v[a]) === identidade(w[a])) a++;
  let z = 0;
  while (z < v.length - a && z < w.length - a && identidade(v[v.length - 1 - z]) === identidade(w[w.length - 1 - z])) z++;
  for (let i = 0; i < a; i++) acertar(v[i], w[i], forcar);
  for (let i = 1; i <= z; i++) acertar(v[v.length - i], w[w.length - i], forcar);
  const antesDe = z ? v[v.length - z] : (v.length ? v[v.length - 1].nextSibling : velho.firstChild);
  for (const x of w.slice(a, w.length - z)) velho.insertBefore(x, antesDe);
  for (const x of v.slice(a, v.length - z)) x.remove();
}
function acertar(velho, novo, forcar) {
  if (velho.nodeType !== 1) { if (velho.nodeValue !== novo.nodeValue) velho.nodeValue = novo.nodeValue; return; }
  const campo = velho.matches('input, select, textarea');
  // A refused field keeps what was typed and what says why, as the field being typed in does.
  const refugo = campo && recusado(velho);
  const guardar = campo && (velho === document.activeElement || refugo) && velho !== forcar;
  const mexer = (nome) => !(guardar && (nome === 'value' || (refugo && nome.startsWith('aria-'))));
  for (const at of [...velho.attributes]) if (!novo.hasAttribute(at.name) && mexer(at.name)) velho.removeAttribute(at.name);
  for (const at of [...novo.attributes]) if (velho.getAttribute(at.name) !== at.value && mexer(at.name)) velho.setAttribute(at.name, at.value);
  acertarFilhos(velho, novo, forcar);
  if (!campo || guardar) return;
  if (velho.tagName === 'SELECT') {
    const o = novo.querySelector('option[selected]') || novo.querySelector('option');
    if (o && velho.value !== o.getAttribute('value')) velho.value = o.getAttribute('value');
  } else if (velho.value !== (novo.getAttribute('value') ?? '')) velho.value = novo.getAttribute('value') ?? '';
}
