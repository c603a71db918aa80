// The tooltips of the wizard's help buttons "?" (`nf-qq`, their text in `data-ajuda`): shown while
// the pointer is over a button or it holds the focus, pinned by a click (a second click on the same
// button lets it go); a click elsewhere, Escape and any scroll hide it. One tooltip element on the
// page's body, centred under the button (above it when there is no room below), kept inside the
// window.
const MARGEM = 10;
const AFASTADO = 8;

export function criarDicas(tela) {
  let el = null;
  let botao = null;
  let fixa = false;

  const esconder = () => {
    if (el) el.hidden = true;
    botao = null;
    fixa = false;
  };
  const mostrar = (b) => {
    const texto = b.dataset.ajuda || '';
    if (!texto) { esconder(); return; }
    if (!el) {
      el = document.createElement('div');
      el.className = 'nf-tip';
      el.setAttribute('role', 'tooltip');
      document.body.appendChild(el);
    }
    el.textContent = texto;
    el.hidden = false;
    botao = b;
    const r = b.getBoundingClientRect();
    const w = el.offsetWidth, h = el.offsetHeight;
    const esquerda = Math.min(Math.max(MARGEM, r.left + r.width / 2 - w / 2), Math.max(MARGEM, innerWidth - MARGEM - w));
    let topo = r.bottom + AFASTADO;
    if (topo + h > innerHeight - MARGEM) topo = r.top - AFASTADO - h;
    el.style.left = Math.round(esquerda) + 'px';
    el.style.top = Math.round(topo) + 'px';
  };
  const ajudaDe = (ev) => {
    const b = ev.target && ev.target.closest ? ev.target.closest('.nf-qq') : null;
    return b && tela.contains(b) ? b : null;
  };

  const ouvintes = [
    [tela, 'mouseover', (ev) => { const b = ajudaDe(ev); if (b && !fixa && b !== botao) mostrar(b); }],
    [tela, 'mouseout', (ev) => {
      const b = ajudaDe(ev);
      if (!b || fixa || b !== botao || (ev.relatedTarget && b.contains(ev.relatedTarget)) || b === document.activeElement) return;
      esconder();
    }],
    [tela, 'focusin', (ev) => { const b = ajudaDe(ev); if (b && !fixa) mostrar(b); }],
    [tela, 'focusout', (ev) => { const b = ajudaDe(ev); if (b && !fixa && b === botao && !b.matches(':hover')) esconder(); }],
    [document, 'click', (ev) => { if (botao && !ajudaDe(ev)) esconder(); }],
    [document, 'keydown', (ev) => { if (ev.key === 'Escape' && botao) esconder(); }],
    [document, 'scroll', () => { if (botao) esconder(); }, true],
  ];
  for (const [alvo, nome, fn, captura] of ouvintes) alvo.addEventListener(nome, fn, !!captura);

  return {
    // A click on a help button pins its tooltip; a second click on the same one hides it.
    alternar(b) {
      if (fixa && botao === b) { esconder(); return; }
      mostrar(b);
      fixa = true;
    },
    esconder,
    destruir() {
      for (const [alvo, nome, fn, captura] of ouvintes) alvo.removeEventListener(nome, fn, !!captura);
      if (el) el.remove();
      el = null;
      botao = null;
    },
  };
}
