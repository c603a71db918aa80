// Long touch: a long press on a touch screen does what a right click does, and swallows the click
// it would cause; a button's place as an event for the menu it opens.

export const TOQUE_LONGO_MS = 500;
export const TOQUE_LONGO_FOLGA = 8;
export const TOQUE_DUPLO_MS = 350;

let guardaDeClique = 0;
let guardasInstaladas = false;
const toques = new WeakMap();
export function ligarToqueLongo(el, fn, { ms = TOQUE_LONGO_MS, folga = TOQUE_LONGO_FOLGA } = {}) {
  const velho = toques.get(el);
  if (velho) { velho.fn = fn; return; }
  el.classList.add('toque-longo');
  if (!guardasInstaladas) {
    guardasInstaladas = true;
    document.addEventListener('pointerdown', () => { guardaDeClique = 0; }, true);
    document.addEventListener('click', (ev) => { if (Date.now() < guardaDeClique) { ev.preventDefault(); ev.stopPropagation(); } }, true);
  }
  const s = { fn, timer: 0, id: null, x: 0, y: 0, alvo: null, pressionado: false, disparou: false, soltou: 0 };
  toques.set(el, s);
  el.addEventListener('pointerdown', (ev) => {
    if (ev.pointerType !== 'touch' || !ev.isPrimary) return;
    clearTimeout(s.timer);
    Object.assign(s, { id: ev.pointerId, x: ev.clientX, y: ev.clientY, alvo: ev.target, pressionado: true, disparou: false });
    s.timer = setTimeout(() => {
      s.timer = 0;
      s.disparou = true;
      guardaDeClique = Date.now() + 5000;
      s.fn({ clientX: s.x, clientY: s.y, target: s.alvo, currentTarget: el, pointerType: 'touch', toqueLongo: true, preventDefault() {}, stopPropagation() {} });
    }, ms);
  });
  el.addEventListener('pointermove', (ev) => {
    if (ev.pointerId !== s.id || !s.timer) return;
    if (Math.abs(ev.clientX - s.x) > folga || Math.abs(ev.clientY - s.y) > folga) { clearTimeout(s.timer); s.timer = 0; }
  });
  const fim = (ev) => {
    if (ev.pointerId !== s.id) return;
    clearTimeout(s.timer);
    s.timer = 0;
    s.pressionado = false;
    s.soltou = Date.now();
    if (s.disparou) guardaDeClique = Date.now() + 700;
  };
  el.addEventListener('pointerup', fim);
  el.addEventListener('pointercancel', fim);
}

export function ligarMenu(el, abrir) {
  el.addEventListener('contextmenu', (ev) => {
    const s = toques.get(el);
    if (s && s.disparou && (s.pressionado || Date.now() - s.soltou < 400)) { ev.preventDefault(); return; }
    if (s && s.timer) { clearTimeout(s.timer); s.timer = 0; s.disparou = true; guardaDeClique = Date.now() + 5000; }
    abrir(ev);
  });
  ligarToqueLongo(el, abrir);
}

export function eventoNoBotao(b) {
  const r = b.getBoundingClientRect();
  return { clientX: r.left, clientY: r.bottom + 4, target: b, currentTarget: b, preventDefault() {}, stopPropagation() {} };
}
export function mostrarDicaNoToque(el, texto) { document.dispatchEvent(new CustomEvent('qn:dica', { detail: { alvo: el, texto } })); }
