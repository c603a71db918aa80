// The wizard's presses (the help buttons, the belt, the footer, the advanced switch, the skip
// buttons) and the guided tour's visits, over its record `nf` (nova_fabrica.js).
import { ESTACOES, LINHAS, ESTACOES_AVANCADAS, AVANCADAS, estacoesVisiveis, estacaoAlcancavel, linhasVisiveis } from '/web/screens/fabrica/campos.js';
import { entrar, trocarAvancado, avancarEstacao, voltarEstacao } from '/web/screens/fabrica/estacao.js';
import { desenhar, desenharLinhas, pintarLados } from '/web/screens/fabrica/desenho.js';
import { focarEstacao } from '/web/screens/fabrica/foco.js';
import { ligarOuPausar, pausar } from '/web/screens/fabrica/partida.js';
import { focoSolto } from '/web/app.js';
import { realcarClasse } from '/web/screens/fabrica/esteira.js';

export function clique(nf, ev) {
  const { tela, ui, ctx, banco } = nf;
  const ajuda = ev.target.closest('.nf-qq');
  if (ajuda && nf.dicas) { nf.dicas.alternar(ajuda); return; }
  const el = ev.target.closest('[data-chave-ligar],[data-chave],[data-abrir],[data-aba],[data-ir],[data-avancado],[data-proximo],[data-voltar],[data-pausar],[data-saltar-proximo],[data-saltar-lista]');
  if (!el || el.disabled) return;
  if (el.hasAttribute('data-saltar-proximo')) { tela.querySelector('.nf-proximo')?.focus(); return; }
  if (el.hasAttribute('data-saltar-lista')) { banco.focarLista(); return; }
  if (el.hasAttribute('data-chave')) return;
  if (el.hasAttribute('data-chave-ligar')) { ligarOuPausar(nf); return; }
  if (el.hasAttribute('data-pausar')) { pausar(nf); return; }
  if (el.dataset.abrir) {
    ctx.abrir(el.dataset.abrir);
    // A press on the row's header leaves the focus on the row's label: the label pressed, drawn
    // again with its row, or the label of the row whose header was pressed off its buttons.
    const rotulo = tela.querySelector(`.nf-ql[data-abrir="${CSS.escape(el.dataset.abrir)}"]`);
    if (rotulo && (focoSolto() || !el.isConnected)) rotulo.focus({ preventScroll: true });
    return;
  }
  if (el.dataset.aba) { ui.aba = el.dataset.aba === 'mina' ? 'mina' : 'ficha'; pintarLados(nf); return; }
  if (el.dataset.ir) {
    // "station" or "station:row": a row elsewhere opens there and is scrolled into view.
    const [e, l] = el.dataset.ir.split(':');
    const aqui = e === ui.estacao, avancado = ui.avancado;
    if (ESTACOES_AVANCADAS.has(e) && !ui.avancado && l) trocarAvancado(nf, true);
    const vis = estacoesVisiveis(ui.avancado);
    if (!estacaoAlcancavel(vis, ui.visitadas, ui.feitas, e) && !(l && ui.visitadas.has(e))) return;
    if (e !== ui.estacao) { entrar(nf, e); nf.focarEstacaoDepois = true; }
    if (l && aqui && !(AVANCADAS.has(l) && !ui.avancado) && ui.avancado === avancado) {
      // A row of the station drawn: only it and the row that closed are drawn again, and the
      // focus goes into the row opened, as a station entered gives it.
      if (ui.aberta !== l) { ui.aberta = l; ui.vistas.add(l); desenharLinhas(nf); }
      focarEstacao(tela);
      tela.querySelector(`.nf-q[data-linha="${l}"]`)?.scrollIntoView({ block: 'nearest' });
      return;
    }
    if (l) {
      nf.focarEstacaoDepois = true;
      if (AVANCADAS.has(l) && !ui.avancado) trocarAvancado(nf, true);
      ui.aberta = l;
      ui.vistas.add(l);
    }
    desenhar(nf);
    if (l) tela.querySelector(`.nf-q[data-linha="${l}"]`)?.scrollIntoView({ block: 'nearest' });
    return;
  }
  if (el.hasAttribute('data-avancado')) { trocarAvancado(nf, !ui.avancado); desenhar(nf); return; }
  if (el.hasAttribute('data-proximo')) { if (el.getAttribute('aria-disabled') !== 'true') avancarEstacao(nf); else realcarRetido(tela); }
  else if (el.hasAttribute('data-voltar')) voltarEstacao(nf);
}

// A refused Next plays the station's line again, the reason it waits.
function realcarRetido(tela) { realcarClasse(tela.querySelector('#nf-retido'), 'realce'); }

// The guided tour opens the station and row it points at, and the wizard restores its view after.
export function aoIrPara(nf, ev) {
  const { ui } = nf;
  const d = ev.detail || {};
  if (nf.avancadoAntesDoTour === null) nf.avancadoAntesDoTour = ui.avancado;
  if (d.avancado && !ui.avancado) trocarAvancado(nf, true);
  if (d.linha) {
    const dono = Object.keys(LINHAS).find((e) => LINHAS[e].includes(d.linha));
    if (dono && dono !== ui.estacao && ESTACOES.includes(dono)) entrar(nf, dono);
    if (linhasVisiveis(ui.estacao, ui.avancado).includes(d.linha)) { ui.aberta = d.linha; ui.vistas.add(d.linha); }
  } else if (d.estacao && ESTACOES.includes(d.estacao)) entrar(nf, d.estacao);
  desenhar(nf);
}

export function aoFimDoTour(nf) {
  if (nf.avancadoAntesDoTour === false && nf.ui.avancado) trocarAvancado(nf, false);
  nf.avancadoAntesDoTour = null;
  desenhar(nf);
}
