// The two-handle range control of stops and targets: two number boxes and, with a ruler, a track
// with ticks, a filled span and two handles that follow the pointer and the keyboard.
import { esc } from '/web/app.js';
import { numCampo } from '/web/i18n.js';
import { lerNoCampo, recusado } from '/web/campo_numero.js';
import { posicaoNaRegua, valorNaRegua } from '/web/screens/fabrica/contas.js';

// One keyboard step: in money, whole numbers below 50 and multiples of 5 from there; in other
// units, tenths.
export function faixaPasso(v, unidade, direcao) {
  if (unidade === 'money') {
    if (direcao > 0) return v < 50 ? Math.floor(v) + 1 : Math.floor(v / 5) * 5 + 5;
    return v > 50 ? Math.ceil(v / 5) * 5 - 5 : Math.ceil(v) - 1;
  }
  const decimos = direcao > 0 ? Math.floor(v * 10 + 1e-9) + 1 : Math.ceil(v * 10 - 1e-9) - 1;
  return Math.round(decimos) / 10;
}

// The value under a fraction of the track's width.
export function faixaValorNoX(regua, unidade, fracao) {
  const f = Math.min(1, Math.max(0, fracao));
  return valorNaRegua(regua, f * (regua.length - 1), unidade);
}

// Sets one end; a low end past the high end (or the reverse) carries the other end with it.
export function faixaPonto(valores, i, v) {
  const r = [...valores];
  r[i] = v;
  if (r[0] > r[1]) r[1 - i] = v;
  return r;
}

export function faixaPosicoes(regua, valores) {
  const n = regua.length - 1;
  return valores.map((v) => (n > 0 ? (posicaoNaRegua(regua, v) / n) * 100 : 0));
}

const pega = (x) => (typeof x === 'function' ? x() : x);
// A box's number: two decimals at most, in the number format its reader reads.
const caixa = (v, o) => (Number.isFinite(v)
  ? numCampo(Math.round(v * 100) / 100, 2, pega(o.modoNumero)) : '');
const temRegua = (o) => o.barra !== false && Array.isArray(o.regua) && o.regua.length >= 2;
const fmt = (o, v) => (o.formatar ? o.formatar(v) : caixa(v, o));

function trilhoHTML(o) {
  const r = o.regua, n = r.length - 1;
  const marcas = r.map((_, i) => `<i class="nf-fxm" style="left:${(i / n) * 100}%"></i>`).join('');
  const alca = (i, nome) => `<span class="nf-fxk" role="slider" tabindex="0" data-fx-alca="${i}" aria-label="${esc(nome || '')}"`
    + ` aria-valuemin="${r[0]}" aria-valuemax="${r[n]}"></span>`;
  return `<div class="nf-fxt" data-fx-trilho><div class="nf-fxr">${marcas}</div><div class="nf-fxs"></div>`
    + `${alca(0, o.nomeDe)}${alca(1, o.nomeAte)}</div>`
    + `<div class="nf-fxe"><span>${esc(fmt(o, r[0]))}</span><span>${esc(fmt(o, r[n]))}</span></div>`;
}

export function faixaHTML(o) {
  const v = o.valores || [];
  const box = (i, rot) => `<label class="nf-fxb"><span class="nf-fxl">${esc(rot || '')}</span>`
    + `<span class="nf-fxp">${esc(o.prefixo || '')}</span><input class="inp" inputmode="decimal" data-fx-caixa="${i}" value="${esc(caixa(v[i], o))}" aria-label="${esc(rot || '')}">`
    + `<span class="nf-fxu">${esc(o.sufixo || '')}</span></label>`;
  const el = `<div class="nf-fx" data-faixa="${esc(o.id || '')}" data-regua="${esc(JSON.stringify(temRegua(o) ? o.regua : []))}">`
    + `<div class="nf-fxbs">${box(0, o.rotuloDe)}${box(1, o.rotuloAte)}</div>${temRegua(o) ? trilhoHTML(o) : ''}</div>`;
  return el;
}

export function atualizarFaixa(el, o) {
  if (!el) return;
  const v = o.valores || [];
  const reguaTxt = JSON.stringify(temRegua(o) ? o.regua : []);
  if (el.dataset.regua !== reguaTxt) {
    el.dataset.regua = reguaTxt;
    const velho = el.querySelector('[data-fx-trilho]');
    if (velho) { velho.nextElementSibling?.remove(); velho.remove(); }
    if (temRegua(o)) el.insertAdjacentHTML('beforeend', trilhoHTML(o));
  }
  if (temRegua(o) && v.length === 2) {
    const [a, b] = faixaPosicoes(o.regua, v);
    const alcas = el.querySelectorAll('[data-fx-alca]');
    alcas[0].style.left = a + '%';
    alcas[1].style.left = b + '%';
    const span = el.querySelector('.nf-fxs');
    span.style.left = a + '%';
    span.style.width = Math.max(0, b - a) + '%';
    alcas.forEach((h, i) => { h.setAttribute('aria-valuenow', String(v[i])); h.setAttribute('aria-valuetext', fmt(o, v[i])); });
  }
  el.querySelectorAll('[data-fx-caixa]').forEach((inp) => {
    // The box being typed in, or one whose text was refused, keeps its text.
    if (inp !== document.activeElement && !recusado(inp)) inp.value = caixa(v[Number(inp.dataset.fxCaixa)], o);
  });
  el.querySelectorAll('.nf-fxp').forEach((s) => { s.textContent = o.prefixo || ''; });
  el.querySelectorAll('.nf-fxu').forEach((s) => { s.textContent = o.sufixo || ''; });
}

// Wires the control; every option may be a value or a function read at each use. Returns the
// function that unwires it.
export function ligarFaixa(el, o) {
  if (!el) return () => {};
  const regua = () => pega(o.regua) || [];
  const modo = () => pega(o.modo);
  const valores = () => pega(o.valores) || [];
  const por = (i, v) => {
    const atual = valores();
    const novo = faixaPonto(atual, i, v);
    if (novo[0] === atual[0] && novo[1] === atual[1]) return;
    o.aoMudar(novo);
  };
  let arrastando = -1;
  const noX = (ev) => {
    const t = el.querySelector('[data-fx-trilho]').getBoundingClientRect();
    return faixaValorNoX(regua(), modo(), t.width > 0 ? (ev.clientX - t.left) / t.width : 0);
  };
  const soltar = () => { arrastando = -1; el.classList.remove('arrasta'); };
  const down = (ev) => {
    const trilho = ev.target.closest('[data-fx-trilho]');
    if (!trilho || ev.button !== 0 || regua().length < 2) return;
    ev.preventDefault();
    const alca = ev.target.closest('[data-fx-alca]');
    let i;
    if (alca) i = Number(alca.dataset.fxAlca);
    else {
      const v = noX(ev);
      const [pa, pb] = valores().map((x) => posicaoNaRegua(regua(), x));
      const pv = posicaoNaRegua(regua(), v);
      i = Math.abs(pv - pb) < Math.abs(pv - pa) ? 1 : 0;
      por(i, v);
    }
    arrastando = i;
    el.classList.add('arrasta');
    try { trilho.setPointerCapture(ev.pointerId); } catch (e) { /* synthetic pointer */ }
    el.querySelectorAll('[data-fx-alca]')[i]?.focus();
  };
  const move = (ev) => {
    if (arrastando < 0) return;
    if (!ev.buttons) { soltar(); return; }
    por(arrastando, noX(ev));
  };
  const tecla = (ev) => {
    const alca = ev.target.closest('[data-fx-alca]');
    if (!alca) return;
    const i = Number(alca.dataset.fxAlca), r = regua(), v = valores()[i];
    let novo = null;
    if (ev.key === 'ArrowRight' || ev.key === 'ArrowUp') novo = faixaPasso(v, modo(), 1);
    else if (ev.key === 'ArrowLeft' || ev.key === 'ArrowDown') novo = faixaPasso(v, modo(), -1);
    else if (ev.key === 'Home') novo = r[0];
    else if (ev.key === 'End') novo = r[r.length - 1];
    if (novo === null) return;
    ev.preventDefault();
    por(i, Math.min(r[r.length - 1], Math.max(r[0], novo)));
  };
  const digitou = (ev) => {
    const inp = ev.target.closest('[data-fx-caixa]');
    if (!inp) return;
    // An end lies above 0: a number at or below it is let go, and a refusal never offers one.
    const v = lerNoCampo(inp, { formato: pega(o.modoNumero), calarVazio: true, ofertasAcimaDe: 0 });
    if (v !== null && v > 0) por(Number(inp.dataset.fxCaixa), Math.round(v * 100) / 100);
  };
  const perdeu = (ev) => { if (ev.target.closest('[data-fx-caixa]')) atualizarFaixa(el, { ...o, regua: regua(), valores: valores() }); };
  const escutas = [['pointerdown', down], ['pointermove', move], ['pointerup', soltar], ['pointercancel', soltar],
    ['lostpointercapture', soltar], ['keydown', tecla], ['change', digitou], ['focusout', perdeu]];
  for (const [ev, fn] of escutas) el.addEventListener(ev, fn);
  return () => { for (const [ev, fn] of escutas) el.removeEventListener(ev, fn); };
}
