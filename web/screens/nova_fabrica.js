// The factory wizard: the belt of stations, the rows of the current station, the footer and the
// advanced switch, over the configuration model. Station modules register with registrarPasso.
// The wizard's record `nf` (its frame, run, view state and what its drawings remember) is made
// here and handed to its parts under fabrica/: the station it is at (estacao.js), its drawing
// (desenho.js) and focus (foco.js), its presses (navegar.js) and help tooltips (dica.js), start and
// pause (partida.js), the period measures (medidas.js) and what a station sees of it (contexto.js).
import { lugarLembrado, focoSolto } from '/web/app.js';
import { ESTACOES, ESTACOES_AVANCADAS, estacoesVisiveis } from '/web/screens/fabrica/campos.js';
import { entrar, lerAvancado } from '/web/screens/fabrica/estacao.js';
import { desenhar, atualizar, usarFaixa, sairDoPasso } from '/web/screens/fabrica/desenho.js';
import { focarEstacao } from '/web/screens/fabrica/foco.js';
import { pedirMedidas } from '/web/screens/fabrica/medidas.js';
import { aoMinerar } from '/web/screens/fabrica/partida.js';
import { clique, aoIrPara, aoFimDoTour } from '/web/screens/fabrica/navegar.js';
import { criarContexto } from '/web/screens/fabrica/contexto.js';
import { criarDicas } from '/web/screens/fabrica/dica.js';

export { PASSOS, registrarPasso } from '/web/screens/fabrica/passos.js';
export { estacoesMarcadas } from '/web/screens/fabrica/desenho.js';

// chaves: nf.estacao.mercado nf.estacao.construcao nf.estacao.risco nf.estacao.alvo nf.estacao.saidas nf.estacao.filtros nf.estacao.robustez nf.estacao.ligar

export function montarNovaFabrica(host, run, { estacao = 'mercado', chave = null, laudo = null, banco = null, manterBanco = false } = {}) {
  const nada = { destruir() {}, estacao: () => null, irPara() {} };
  if (!run) return nada;
  const tela = document.createElement('div');
  tela.className = 'nf-tela';
  host.appendChild(tela);
  const ui = {
    estacao: ESTACOES.includes(estacao) ? estacao : 'mercado', aberta: null, vistas: new Set(), visitadas: new Set(), feitas: new Set(),
    avancado: lerAvancado() || ESTACOES_AVANCADAS.has(estacao), guiar: !(Number(run.n_mined_total ?? run.n_mined) > 0), aba: 'ficha',
  };
  const nf = {
    tela, chave, banco, manterBanco, run, ui, ctx: null, modelo: null, dicas: null,
    destruida: false, entrou: false, aceleraAte: 0, aceleraTimer: 0,
    montada: false,  // the stations passed are known: each change of station is remembered
    pausando: false, partindo: false, partiuEm: 0, avancadoAntesDoTour: null,
    medidas: { seq: 0, timer: 0, chave: '' },
    // What the drawings remember: the text each region was drawn from, the belt's, the rows
    // drawn, the step drawn and its element, and whether the next drawing focuses the station.
    desenhado: new WeakMap(), esteiraDesenhada: null, desenhadas: '', passoDesenhado: null, elDesenhado: null, focarEstacaoDepois: false,
  };
  nf.ctx = criarContexto(nf, { laudo, banco });

  nf.dicas = criarDicas(tela);
  const aoClicar = (ev) => clique(nf, ev);
  tela.addEventListener('click', aoClicar);
  if (chave) chave.addEventListener('click', aoClicar);
  const desta = (ev) => ev.detail && String(ev.detail.runId) === String(run.id);
  const ouvintes = {
    'qn:mineracao': (ev) => aoMinerar(nf, ev),
    'qn:minerando': (ev) => { if (desta(ev)) atualizar(nf); },
    // A change the program refused to save was thrown away: the configuration is the stored one.
    'qn:descartada': (ev) => { if (desta(ev) && nf.modelo) { pedirMedidas(nf); desenhar(nf); } },
    'qn:irpara': (ev) => aoIrPara(nf, ev),
    'qn:irparafim': () => aoFimDoTour(nf),
    // A page being closed or hidden sends the change that waits for its pause at once.
    visibilitychange: () => { if (document.visibilityState === 'hidden') aoEsconder(); },
  };
  for (const [nome, fn] of Object.entries(ouvintes)) document.addEventListener(nome, fn);
  // A field typed into and not yet left is the trader's value too: the field is left, which writes
  // it as leaving it by hand does, and the focus goes back to the station if it fell to the page;
  // then it is sent with the rest.
  const aoEsconder = () => {
    if (!nf.modelo) return;
    const campo = document.activeElement;
    if (campo && campo.matches('input, textarea') && (tela.contains(campo) || (chave && chave.contains(campo)))) {
      campo.blur();
      if (focoSolto() && document.contains(tela)) focarEstacao(tela);
    }
    nf.modelo.salvarPendente();
  };
  window.addEventListener('pagehide', aoEsconder);
  let observador = null;

  const handle = {
    destruir() {
      if (nf.destruida) return;
      nf.destruida = true;
      clearTimeout(nf.medidas.timer);
      clearTimeout(nf.aceleraTimer);
      if (observador) observador.disconnect();
      for (const [nome, fn] of Object.entries(ouvintes)) document.removeEventListener(nome, fn);
      window.removeEventListener('pagehide', aoEsconder);
      tela.removeEventListener('click', aoClicar);
      if (chave) { chave.removeEventListener('click', aoClicar); chave.replaceChildren(); }
      sairDoPasso(nf);
      nf.dicas.destruir();
      if (nf.modelo) nf.modelo.salvarPendente();
      tela.remove();
    },
    estacao: () => ui.estacao,
    irPara(e) { if (!nf.destruida) nf.ctx.irPara(e); },
    ctx: nf.ctx,
  };
  // The screen ends when its element leaves the page (its host emptied or replaced).
  observador = new MutationObserver(() => { if (!document.contains(tela)) handle.destruir(); });
  observador.observe(document.body, { childList: true, subtree: true });
  abrir(nf);
  return handle;
}

// The model and the stations are loaded, the configuration opened and its measures asked; then
// the stations already passed are marked and the first drawing made.
async function abrir(nf) {
  const { tela, ui, ctx, run } = nf;
  const modelo = await import('/web/screens/configuracao.js');
  nf.modelo = modelo;
  if (modelo.CSS_BATERIA && !document.getElementById('css-bateria')) document.head.insertAdjacentHTML('beforeend', modelo.CSS_BATERIA);
  usarFaixa((await import('/web/screens/fabrica/passo_ligar.js')).lgrFaixaHTML);
  await import('/web/screens/fabrica/passo_mercado.js');
  await import('/web/screens/fabrica/passo_construcao.js');
  await Promise.all(['passo_risco', 'passo_alvo', 'passo_saidas', 'passo_filtros', 'passo_robustez'].map((m) => import(`/web/screens/fabrica/${m}.js`)));
  const dados = await modelo.abrirConfiguracao(run);
  Object.assign(ctx, { ativos: dados.ativos, ativosLidos: dados.ativosLidos !== false, familias: dados.familias, catalogo: dados.catalogo, filtros: dados.filtros });
  await pedirMedidas(nf, true);
  if (nf.destruida || !document.contains(tela)) return;
  const visiveis = estacoesVisiveis(ui.avancado);
  // A factory reopened with a saved configuration keeps every station it was given open.
  const gravada = modelo.configuracaoGravada();
  const ate = gravada ? visiveis.length - 1 : visiveis.indexOf(ui.estacao);
  for (const e of visiveis.slice(0, Math.max(ate, visiveis.indexOf(ui.estacao)))) { ui.visitadas.add(e); ui.feitas.add(e); }
  if (gravada) ui.visitadas.add(visiveis[visiveis.length - 1]);
  // The stations passed when this factory was last open here stay open.
  const lugar = lugarLembrado(run);
  if (lugar) {
    for (const e of lugar.feitas) if (ESTACOES.includes(e)) ui.feitas.add(e);
    for (const e of lugar.visitadas) if (ESTACOES.includes(e)) ui.visitadas.add(e);
  }
  nf.montada = true;
  entrar(nf, ui.estacao);
  // A wizard opened with the focus nowhere (a new factory, a factory opened from the list) takes it.
  const semFoco = focoSolto();
  desenhar(nf);
  if (semFoco && focoSolto()) focarEstacao(tela);
}
