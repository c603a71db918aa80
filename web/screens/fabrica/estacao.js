// The wizard's place among its stations: the station entered (and the row it opens when the wizard
// guides), and the advanced switch, kept in the browser's storage. `nf` is the wizard's record
// (nova_fabrica.js); these only change its view state, drawing is the caller's, but for the footer's
// steps (`avancarEstacao`, `voltarEstacao`), which draw the station they enter.
import { lembrarLugar } from '/web/app.js';
import { ORDEM_DE_ABRIR, ESTACOES_AVANCADAS, AVANCADAS, estacoesVisiveis, linhasVisiveis, proximaAbrir } from '/web/screens/fabrica/campos.js';
import { desenhar } from '/web/screens/fabrica/desenho.js';
import { moverPeca } from '/web/screens/fabrica/esteira.js';

export function lerAvancado() { try { return localStorage.getItem('qn.nf.avancado') === '1'; } catch (e) { return false; } }
function gravarAvancado(v) { try { localStorage.setItem('qn.nf.avancado', v ? '1' : '0'); } catch (e) { /* storage off */ } }

// Guided, the next row the station has not shown yet opens; otherwise none.
function abrirProxima(ui, e) {
  if (ui.guiar) {
    const prox = proximaAbrir(ORDEM_DE_ABRIR[e].filter((l) => linhasVisiveis(e, ui.avancado).includes(l)), ui.vistas);
    ui.aberta = prox;
    if (prox) ui.vistas.add(prox);
  } else ui.aberta = null;
}

export function entrar(nf, e) {
  const { ui, banco } = nf;
  // Entering the start station brings the strategy list below into sight, but for a first
  // drawing asked to leave it as it was.
  const primeira = nf.montada && !nf.entrou;
  if (e === 'ligar' && (ui.estacao !== 'ligar' || primeira) && banco && banco.recolher && nf.montada && !(primeira && nf.manterBanco)) banco.recolher(false);
  if (nf.montada) nf.entrou = true;
  ui.estacao = e;
  ui.visitadas.add(e);
  if (nf.montada) lembrarLugar(nf.run, e, ui.feitas, ui.visitadas);
  abrirProxima(ui, e);
}

// A row answered: the next one opens when the wizard guides.
export function responder(nf, linha) {
  const { ui } = nf;
  ui.vistas.add(linha);
  abrirProxima(ui, ui.estacao);
}

export function trocarAvancado(nf, on) {
  const { ui } = nf;
  ui.avancado = on;
  gravarAvancado(on);
  if (!on && ui.aberta && AVANCADAS.has(ui.aberta)) ui.aberta = null;
  if (on && ui.visitadas.has('ligar')) { ui.feitas.add('filtros'); ui.feitas.add('robustez'); }
  if (!on && ESTACOES_AVANCADAS.has(ui.estacao)) entrar(nf, 'ligar');
}

// The footer's "next": the station is done, the next one entered, and a piece travels to it along
// the belt. "Back" enters the previous one.
export function avancarEstacao(nf) {
  const { ui } = nf;
  const visiveis = estacoesVisiveis(ui.avancado);
  const i = visiveis.indexOf(ui.estacao);
  if (i < 0 || i >= visiveis.length - 1) return;
  const de = ui.estacao;
  ui.feitas.add(de);
  entrar(nf, visiveis[i + 1]);
  nf.focarEstacaoDepois = true;
  desenhar(nf);
  moverPeca(nf.tela, de, ui.estacao);
}

export function voltarEstacao(nf) {
  const { ui } = nf;
  const visiveis = estacoesVisiveis(ui.avancado);
  const i = visiveis.indexOf(ui.estacao);
  if (i <= 0) return;
  entrar(nf, visiveis[i - 1]);
  nf.focarEstacaoDepois = true;
  desenhar(nf);
}
