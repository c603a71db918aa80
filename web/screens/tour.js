// The guided tour: dims the page around a real element of a real screen, with a bubble that
// explains it and moves on. Screens and wizard stations are switched as the steps require; steps
// whose element does not appear are skipped. A step on the factory screen opens the first factory
// when none is open; with no factory at all the tour says so once and stops.
import { t, state, go, toast, openFactory, loadRuns, telaDesenhada } from '/web/app.js';

const ESPERA_PASSO_MS = 1800;
const ESPERA_ASSISTENTE_MS = 6000;
const ESPERA_TELA_MS = 30000;
const MARGEM = 8;

let fimAtual = null;  // the end function of the running tour
let geracao = 0;      // a newer tour makes older pending preparations give up

const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
// The element a step points at: its selector, or the wizard row it names.
const seletor = (passo) => (passo.linha && !passo.sel ? `[data-linha="${passo.linha}"]` : passo.sel);
// A step in the wizard or on the results screen lives in a factory.
const pedeFabrica = (passo) => !!passo.estacao || passo.tela === 'resultados';
// What preparing a step answers when it needs a factory and there is none.
const SEM_FABRICA = Symbol('sem fábrica');

// An element folded into an action menu (a grid's bar: `.actmenu` holding its button `.actm` and
// its list `.actlist`, which hangs on the page's body while it is open) is pointed at through the
// menu's button.
function visivel(el) {
  if (!el) return null;
  if (el.getBoundingClientRect().width > 0) return el;
  const lista = el.closest('.actlist');
  const casa = lista && lista.closest('.actmenu');
  const bt = casa ? casa.querySelector('.actm') : lista && lista.dataset.menu ? document.getElementById('actm-' + lista.dataset.menu) : null;
  return bt && bt.getBoundingClientRect().width > 0 ? bt : null;
}

async function esperarElemento(sel, ms, vivo) {
  const fim = Date.now() + ms;
  for (;;) {
    if (!vivo()) return null;
    let el = null;
    try { el = visivel(document.querySelector(sel)); } catch (e) { return null; }
    if (el) return el;
    if (Date.now() >= fim) return null;
    await dormir(30);
  }
}

export function apagar() {
  if (fimAtual) fimAtual();
}

// chaves: guia.foco.nao_achei guia.foco.sem_fabrica guia.foco.conta guia.foco.anterior guia.foco.proximo guia.foco.sair guia.foco.voltar
export async function passear(passos, aoSair) {
  apagar();
  const minha = ++geracao;
  const lista = (Array.isArray(passos) ? passos : []).filter(Boolean);
  if (!lista.length) return false;

  const foco = document.createElement('div');
  foco.className = 'tour-foco';
  foco.style.cssText = 'position:fixed;z-index:9998;border-radius:10px;pointer-events:none;box-shadow:0 0 0 9999px rgba(0,0,0,.62),0 0 0 2px var(--marca);'
    + 'transition:top .18s,left .18s,width .18s,height .18s;top:-20px;left:-20px;width:0;height:0';
  const balao = document.createElement('div');
  balao.className = 'tour-balao';
  balao.setAttribute('role', 'dialog');
  balao.setAttribute('aria-labelledby', 'tour-conta');
  balao.style.cssText = 'position:fixed;z-index:9999;width:340px;max-width:calc(100vw - 24px);background:var(--ink-900);border:1px solid var(--edge-strong);'
    + 'border-radius:10px;padding:13px 15px;box-shadow:0 12px 40px rgba(0,0,0,.45);top:-999px;left:12px';
  balao.innerHTML = '<div class="tour-conta" id="tour-conta" aria-live="polite" style="font-size:9.5px;text-transform:uppercase;letter-spacing:.05em;color:var(--faint)"></div>'
    + '<div class="tour-texto" style="font-size:12.5px;line-height:1.7;color:var(--muted);margin:6px 0 10px"></div>'
    + '<div class="tour-botoes" style="display:flex;gap:7px"></div>';
  document.body.append(foco, balao);

  let atual = -1;
  let alvo = null;
  let ultimoRolar = 0;
  let timer = 0;
  let acabou = false;
  const focoAntes = document.activeElement;
  const vivo = () => !acabou && minha === geracao;

  function seguir() {
    if (atual < 0 || !alvo) return;
    // A screen that draws itself again replaces the element: the step's selector finds its successor.
    if (!alvo.isConnected) {
      let novo = null;
      try { novo = document.querySelector(seletor(lista[atual])); } catch (e) { novo = null; }
      if (novo) alvo = novo;
    }
    const el = visivel(alvo.isConnected ? alvo : null);
    if (!el) return;
    const r = el.getBoundingClientRect();
    const vh = window.innerHeight;
    const vw = window.innerWidth;
    if (r.bottom < 0 || r.top > vh) {
      if (Date.now() - ultimoRolar > 1000) { ultimoRolar = Date.now(); el.scrollIntoView({ block: 'center', behavior: 'instant' }); }
      return;
    }
    if (!r.width || !r.height) return;
    const top = Math.max(r.top, 0);
    const left = Math.max(r.left, 0);
    const bottom = Math.min(r.bottom, vh);
    const right = Math.min(r.right, vw);
    if (bottom <= top || right <= left) return;
    Object.assign(foco.style, { top: top - MARGEM + 'px', left: left - MARGEM + 'px', width: right - left + 2 * MARGEM + 'px', height: bottom - top + 2 * MARGEM + 'px' });
    const bh = balao.offsetHeight || 150;
    const bw = balao.offsetWidth || 340;
    let bt = bottom + bh + 24 < vh ? bottom + 20 : top - 20 - bh;
    bt = Math.max(12, bt);
    const bl = Math.min(Math.max(left - MARGEM, 12), vw - bw - 12);
    Object.assign(balao.style, { top: bt + 'px', left: bl + 'px' });
  }

  // Escape leaves the tour as its leave button does: back where the caller started it.
  function sair() { fim(); if (aoSair) aoSair(); }
  function tecla(ev) { if (ev.key === 'Escape') { ev.stopPropagation(); sair(); } }

  function fim() {
    if (acabou) return;
    acabou = true;
    clearInterval(timer);
    window.removeEventListener('resize', seguir);
    window.removeEventListener('scroll', seguir, true);
    document.removeEventListener('keydown', tecla, true);
    foco.remove();
    balao.remove();
    document.dispatchEvent(new CustomEvent('qn:irparafim'));
    if (fimAtual === fim) fimAtual = null;
    if (focoAntes && focoAntes.isConnected && focoAntes !== document.body) focoAntes.focus();
  }
  fimAtual = fim;

  async function preparar(passo) {
    if (pedeFabrica(passo) && !state.curRun) {
      if (!(state.runs && state.runs.length)) await loadRuns();
      if (!vivo()) return null;
      const runs = state.runs || [];
      // The results screen's own steps point at a factory's strategies: the first factory that has
      // some, else the first.
      const primeira = (!passo.estacao && runs.find((r) => Number(r.n_approved) > 0)) || runs[0];
      if (!primeira) return SEM_FABRICA;
      await openFactory(primeira);
    }
    if (!vivo()) return null;
    if (passo.tela && passo.tela !== state.screen) await go(passo.tela);
    if (!vivo()) return null;
    // The step's element is looked for once the screen has drawn what its first answers hold: a
    // busy program answers late, and the step's short wait would run out on a screen still loading
    // (bounded, so a screen whose answers never come skips the step as an absent element does).
    await Promise.race([Promise.resolve(telaDesenhada()).catch(() => {}), dormir(ESPERA_TELA_MS)]);
    if (!vivo()) return null;
    if (passo.estacao) {
      if (!(await esperarElemento('.nf-esteira-host, .nf-esteira', ESPERA_ASSISTENTE_MS, vivo))) return null;
      document.dispatchEvent(new CustomEvent('qn:irpara', { detail: { estacao: passo.estacao, linha: passo.linha || null, avancado: !!passo.avancado } }));
    }
    const el = await esperarElemento(seletor(passo), ESPERA_PASSO_MS, vivo);
    if (!el || !vivo()) return null;
    el.scrollIntoView({ block: 'center', behavior: 'instant' });
    await dormir(60);
    return vivo() ? el : null;
  }

  function mostrar(i, el) {
    atual = i;
    alvo = el;
    balao.querySelector('.tour-conta').textContent = t('guia.foco.conta', { n: i + 1, de: lista.length });
    balao.querySelector('.tour-texto').textContent = lista[i].texto || '';
    const botoes = balao.querySelector('.tour-botoes');
    botoes.replaceChildren();
    const botao = (chave, classe, fn) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn ' + classe;
      b.textContent = t(chave);
      b.addEventListener('click', fn);
      botoes.appendChild(b);
      return b;
    };
    if (i > 0) botao('guia.foco.anterior', 'ghost tour-ant', () => mover(i - 1));
    if (i < lista.length - 1) botao('guia.foco.proximo', 'g tour-prox', () => mover(i + 1));
    const bSair = botao(i < lista.length - 1 ? 'guia.foco.sair' : 'guia.foco.voltar', 'ghost tour-sair', sair);
    bSair.style.marginLeft = 'auto';
    (botoes.querySelector('.tour-prox') || bSair).focus({ preventScroll: true });
    seguir();
  }

  // No factory to walk through: the tour says so once, stops, and leaves the trader at the button
  // that creates one.
  async function semFabrica() {
    fim();
    toast(t('guia.foco.sem_fabrica'), 'bad', 6000);
    if (state.screen !== 'fabricas') await go('fabricas');
    if (minha !== geracao || state.screen !== 'fabricas') return;
    const nova = document.querySelector('#screen #nova');
    if (nova) nova.focus();
  }

  // Tries step j, then its neighbours in the direction of travel; none left ends the tour.
  async function mover(j) {
    const passo = j >= atual ? 1 : -1;
    for (let k = j; k >= 0 && k < lista.length; k += passo) {
      const el = await preparar(lista[k]);
      if (!vivo()) return false;
      if (el === SEM_FABRICA) { await semFabrica(); return false; }
      if (el) { mostrar(k, el); return true; }
    }
    fim();
    return false;
  }

  timer = setInterval(seguir, 250);
  window.addEventListener('resize', seguir);
  window.addEventListener('scroll', seguir, true);
  document.addEventListener('keydown', tecla, true);

  for (let k = 0; k < lista.length; k++) {
    const el = await preparar(lista[k]);
    if (!vivo()) return false;
    if (el === SEM_FABRICA) { await semFabrica(); return false; }
    if (el) { mostrar(k, el); return true; }
  }
  fim();
  toast(t('guia.foco.nao_achei'), 'bad');
  return false;
}
