// Tooltips on touch screens: a quick tap on an element with a title shows it in a bubble, and the
// click that follows the tap is swallowed so the tap does not also press the element.
export const TOQUE_CURTO_MS = 450;
export const TOQUE_FOLGA = 10;
export const BOLHA_MS = 6000;
const ENGOLE_MS = 700;

export function textoDaDica(el) { return (el && el.getAttribute && (el.getAttribute('title') || '').trim()) || ''; }

export function botaoDesligadoEm(raiz, x, y) {
  for (const el of raiz.querySelectorAll('button:disabled, input:disabled')) {
    if (!textoDaDica(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0 && x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return el;
  }
  return null;
}

export function alvoDaDica(raiz, el, x, y) {
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    if (e.hasAttribute('data-dica') && textoDaDica(e)) return e;
  }
  return botaoDesligadoEm(raiz, x, y);
}

export function instalarDicaNoToque(doc, win) {
  if (!doc || doc.__qnDica) return;
  doc.__qnDica = true;
  let bolha = null, timer = 0, toque = null, engolirAte = 0;
  const esconder = () => { if (bolha) bolha.remove(); bolha = null; clearTimeout(timer); };
  const mostrar = (el, texto) => {
    esconder();
    if (!el || !texto) return;
    bolha = doc.createElement('div');
    bolha.className = 'dica-bolha';
    bolha.setAttribute('role', 'tooltip');
    bolha.textContent = texto;
    doc.body.appendChild(bolha);
    const r = el.getBoundingClientRect(), b = bolha.getBoundingClientRect();
    const left = Math.min(Math.max(8, r.left + r.width / 2 - b.width / 2), win.innerWidth - b.width - 8);
    let top = r.bottom + 8;
    if (top + b.height > win.innerHeight - 8) top = Math.max(8, r.top - b.height - 8);
    bolha.style.left = Math.round(left) + 'px';
    bolha.style.top = Math.round(top) + 'px';
    timer = setTimeout(esconder, BOLHA_MS);
  };
  doc.addEventListener('qn:dica', (ev) => { const d = ev.detail || {}; mostrar(d.alvo, d.texto); });
  doc.addEventListener('pointerdown', (ev) => {
    if (bolha && !bolha.contains(ev.target)) esconder();
    engolirAte = 0;
    toque = ev.pointerType === 'touch' && ev.isPrimary
      ? { x: ev.clientX, y: ev.clientY, t: Date.now(), id: ev.pointerId, alvo: ev.target } : null;
  }, true);
  doc.addEventListener('pointerup', (ev) => {
    const tq = toque;
    toque = null;
    if (!tq || tq.id !== ev.pointerId || Date.now() - tq.t > TOQUE_CURTO_MS) return;
    if (Math.abs(ev.clientX - tq.x) > TOQUE_FOLGA || Math.abs(ev.clientY - tq.y) > TOQUE_FOLGA) return;
    const alvo = alvoDaDica(doc, tq.alvo, ev.clientX, ev.clientY);
    if (!alvo) return;
    mostrar(alvo, textoDaDica(alvo));
    engolirAte = Date.now() + ENGOLE_MS;
  }, true);
  doc.addEventListener('pointercancel', () => { toque = null; }, true);
  doc.addEventListener('scroll', esconder, true);
  doc.addEventListener('click', (ev) => {
    if (engolirAte && Date.now() <= engolirAte) {
      engolirAte = 0;
      ev.preventDefault();
      ev.stopImmediatePropagation();
    }
  }, true);
}
