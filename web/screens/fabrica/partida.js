// Starting and pausing the wizard's factory (`nf`, nova_fabrica.js), and the mining news the page
// announces for it.
import { state, api, toast } from '/web/app.js';
import { PASSOS } from '/web/screens/fabrica/passos.js';
import { estacoesVisiveis } from '/web/screens/fabrica/campos.js';
import { entrar } from '/web/screens/fabrica/estacao.js';
import { atualizar, desenhar, pintarLados } from '/web/screens/fabrica/desenho.js';
import { recusaNoCampo } from '/web/screens/fabrica/recusa_guardada.js';

const ACELERA_MS = 1600;

// The job is asked to stop; the factory counts as mining until the job's poll reports it done.
export async function pausar(nf) {
  if (nf.pausando || !nf.modelo.minerandoAqui()) return;
  nf.pausando = true;
  atualizar(nf);
  if (!(await nf.modelo.pausarParaEditar())) { nf.pausando = false; atualizar(nf); }
}

// Start and pause from the belt: one start in flight at a time, and a press within a second of a
// start does not pause what was just started.
export async function ligarOuPausar(nf) {
  const { ui, ctx, modelo, run } = nf;
  if (nf.partindo) return;
  if (modelo.minerandoAqui()) {
    if (Date.now() - nf.partiuEm < 1000) return;
    await pausar(nf);
    return;
  }
  // A station that holds the factory (a window too short to mine) keeps it from starting: the
  // trader is taken there, where its line says why.
  const retida = estacoesVisiveis(ui.avancado).find((e) => PASSOS[e] && PASSOS[e].retem && PASSOS[e].retem(ctx));
  if (retida) {
    toast(PASSOS[retida].retem(ctx).texto, 'aviso', 6000);
    if (ui.estacao !== retida) { entrar(nf, retida); nf.focarEstacaoDepois = true; }
    desenhar(nf);
    return;
  }
  if (ui.estacao !== 'ligar') entrar(nf, 'ligar');
  nf.partindo = true;
  desenhar(nf);
  // A stored value the program refuses is said at the field that shows it, the trader taken there.
  let recusa = null;
  try {
    const job = await modelo.minerarAgora({ aoRecusarCampo: (...r) => !!(recusa = recusaNoCampo(nf, ...r)) });
    if (job) {
      nf.partiuEm = Date.now();
      ctx.laudo = null;
      // The belt speeds up for a moment as mining starts.
      nf.aceleraAte = nf.partiuEm + ACELERA_MS;
      clearTimeout(nf.aceleraTimer);
      nf.aceleraTimer = setTimeout(() => { if (!nf.destruida) pintarLados(nf); }, ACELERA_MS);
      document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: run.id, jobId: job.id } }));
    }
  } finally {
    nf.partindo = false;
    desenhar(nf);
    if (recusa && !nf.destruida) recusa();
  }
}

// A mining poll's news of this factory: a finished round leaves its report and becomes the
// factory's last one; a running job is followed.
export function aoMinerar(nf, ev) {
  const { ctx, run } = nf;
  const { job, run: r } = ev.detail || {};
  if (!r || String(r.id) !== String(run.id)) return;
  if (job && (job.status === 'pronto' || job.status === 'erro')) {
    ctx.laudo = { runId: run.id, texto: job.note || job.nota_rodada || '', erro: job.status === 'erro' ? job.error || '' : '' };
    ctx.job = null;
    if (state.activeMine && String(state.activeMine.runId) === String(run.id)) state.activeMine = null;
    // The finished round is now the factory's last one.
    api('/api/runs/' + run.id).then((det) => { ctx.run = Object.assign({}, ctx.run, det); atualizar(nf); }).catch(() => {});
  } else if (job) {
    ctx.laudo = null;
    ctx.job = job;
  }
  ctx.run = Object.assign({}, ctx.run, r);
  atualizar(nf);
}
