// The factory page: mounts the wizard in the report area and polls the factory's mining job,
// handing each answer to the wizard as the event qn:mineracao.
import { register, state, t, esc, api } from '/web/app.js';
import { montarNovaFabrica } from '/web/screens/nova_fabrica.js';

const POLL_MS = 1200;
let aberto = null;
let timer = 0;

// The bank panel's selector groups and the long-press helper the wizard's actions carry; the full
// results screen supplies them.
export function gruposDoSeletor() { return []; }
export function ligarToqueLongo() { return () => {}; }

register('resultados', (tela) => {
  if (aberto) aberto.destruir();
  clearInterval(timer);
  const run = state.curRun;
  tela.innerHTML = `<div class="res-topo"><div><div class="crumb">${esc(t('rail.fabrica'))}</div><h1>${esc(run ? run.name : '')}</h1></div>`
    + '<div id="nf-chave"></div></div><div id="report"></div>';
  const estacao = state.etapaInicial || 'ligar';
  state.etapaInicial = undefined;
  aberto = montarNovaFabrica(tela.querySelector('#report'), run, { estacao, chave: tela.querySelector('#nf-chave') });
  const meu = setInterval(async () => {
    if (!document.contains(tela.querySelector('#report'))) { clearInterval(meu); return; }
    const m = state.activeMine;
    if (!m || !run || String(m.runId) !== String(run.id)) return;
    try {
      const job = await api('/api/jobs/' + encodeURIComponent(m.jobId));
      document.dispatchEvent(new CustomEvent('qn:mineracao', { detail: { job, run } }));
    } catch (e) { /* the next tick tries again */ }
  }, POLL_MS);
  timer = meu;
});
