// The wizard's place among its stations: the station entered (and the row it opens when the wizard
// guides), and the advanced switch, kept in the browser's storage. `nf` is the wizard's record
// (nova_fabrica.js); these only change its view state, drawing is the caller's.
import { lembrarLugar } from '/web/app.js';
import { ORDEM_DE_ABRIR, ESTACOES_AVANCADAS, AVANCADAS, linhasVisiveis, proximaAbrir } from '/web/screens/fabrica/campos.js';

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
  const { ui } = nf;
  ui.estacao = e;
  ui.visitadas.add(e);
  if (nf.montada) lembrarLugar(nf.run.id, e, ui.feitas, ui.visitadas);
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
