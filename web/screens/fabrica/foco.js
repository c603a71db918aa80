// Keyboard focus across the wizard's drawings: a control redrawn under the focus takes it back;
// after a change of station (or when nothing else holds it) it goes to the station's first control,
// the open row's when there is one. It never falls to the page. `nf.focarEstacaoDepois` asks the
// next drawing to focus the station rather than the control that held the focus.
import { focoSolto } from '/web/app.js';

const FOCAVEL = 'button:not([disabled]):not([tabindex="-1"]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), [tabindex="0"]';

// A selector that finds the control again after a drawing: its first data attribute, else its id.
export function seletorDoFoco(el) {
  for (const a of el.attributes) if (a.name.startsWith('data-')) return `[${a.name}="${CSS.escape(a.value)}"]`;
  return el.id ? '#' + CSS.escape(el.id) : null;
}

// The open row's first control; else, on a new station its first control, within the same
// station (the last row answered) the Next button.
export function focarEstacao(tela, nova = true) {
  const etapa = tela.querySelector('.nf-etapa');
  if (!etapa) return;
  const visivel = (raiz, sel) => raiz && [...raiz.querySelectorAll(sel)].find((x) => x.getClientRects().length);
  const aberta = etapa.querySelector('.nf-q.aberta');
  const proximo = visivel(tela, '.nf-proximo');
  // A row that opens on tabs (the market's asset categories) gives the focus to the chosen tab.
  const alvo = (aberta && (visivel(aberta, '.nf-qb [role="tab"][aria-selected="true"]') || visivel(aberta, `.nf-qb :is(${FOCAVEL})`) || visivel(aberta, '.nf-ql')))
    || (!nova && proximo) || visivel(etapa, FOCAVEL) || proximo || visivel(tela, '.nf-st.atual');
  if (alvo && !alvo.disabled) { alvo.focus(); return; }
  // Nothing can take it (the switch busy while a stop is under way): a loose focus waits on the
  // screen's frame, which the next drawing gives back to a control, instead of falling to the page.
  if (focoSolto()) { tela.tabIndex = -1; tela.setAttribute('data-foco-espera', ''); tela.focus({ preventScroll: true }); }
}

export function devolverFoco(nf, sel) {
  const { tela, chave } = nf;
  const agora = document.activeElement;
  const estacao = nf.focarEstacaoDepois;
  nf.focarEstacaoDepois = false;
  if (!focoSolto() && document.contains(agora)) return;
  const mesmo = !estacao && sel ? tela.querySelector(sel) || (chave && chave.querySelector(sel)) : null;
  if (mesmo && !mesmo.disabled && mesmo.getClientRects().length) mesmo.focus();
  else focarEstacao(tela, estacao);
}
