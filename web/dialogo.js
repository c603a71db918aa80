// One modal frame for every dialog: takes focus, keeps Tab inside the card, closes on Escape and on
// a click on the backdrop itself, and gives focus back to the element that had it.
export function abrirDialogo({ largura = 560, titulo = '', fechavel = false, rotuloFechar = '', aoFechar }) {
  const antes = document.activeElement;
  const modal = document.createElement('div');
  modal.className = 'modal';
  const card = document.createElement('div');
  card.className = 'mcard';
  card.style.width = largura + 'px';
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-modal', 'true');
  const hd = document.createElement('div');
  hd.className = 'mhd';
  const tt = document.createElement('div');
  tt.className = 't';
  tt.id = 'qn-dlg-' + Math.random().toString(36).slice(2);
  tt.textContent = titulo;
  card.setAttribute('aria-labelledby', tt.id);
  hd.appendChild(tt);
  let x = null;
  if (fechavel) {
    x = document.createElement('button');
    x.type = 'button';
    x.className = 'x';
    x.textContent = '✕';
    x.setAttribute('aria-label', rotuloFechar);
    hd.appendChild(x);
  }
  const corpo = document.createElement('div');
  corpo.className = 'mbd';
  const pe = document.createElement('div');
  pe.className = 'mft';
  card.append(hd, corpo, pe);
  modal.appendChild(card);
  document.body.appendChild(modal);
  let aberto = true;
  const tecla = (ev) => {
    if (ev.key === 'Escape') { ev.preventDefault(); fechar(false); return; }
    if (ev.key !== 'Tab') return;
    const foco = [...card.querySelectorAll('button, input, select, textarea, [tabindex]:not([tabindex="-1"])')].filter((e) => !e.disabled);
    if (!foco.length) return;
    const primeiro = foco[0], ultimo = foco[foco.length - 1];
    if (ev.shiftKey && document.activeElement === primeiro) { ev.preventDefault(); ultimo.focus(); }
    else if (!ev.shiftKey && document.activeElement === ultimo) { ev.preventDefault(); primeiro.focus(); }
  };
  document.addEventListener('keydown', tecla, true);
  function fechar(resultado) {
    if (!aberto) return;
    aberto = false;
    document.removeEventListener('keydown', tecla, true);
    modal.remove();
    try { if (antes && antes.focus && document.contains(antes)) antes.focus(); } catch (e) { /* gone */ }
    if (resultado === false && aoFechar) aoFechar();
  }
  modal.addEventListener('click', (ev) => { if (ev.target === modal) fechar(false); });
  if (x) x.addEventListener('click', () => fechar(false));
  const botao = (texto, classe) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = classe;
    b.textContent = texto;
    pe.appendChild(b);
    return b;
  };
  return { modal, card, corpo, pe, x, botao, fechar };
}
