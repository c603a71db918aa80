// The factory page: header with the mining pill, the report area (the configuration wizard or the
// report of one strategy or portfolio, which resultados/relatorio.js draws) and the bank panel with
// the list tabs and the grid.
import { register, state, t, tn, n, esc, api, toast, go, trabalhoSumiu, programaFora, lugarDaTela } from '/web/app.js';
import { semSobrepor } from '/web/base.js';
import { confirmarApagar } from '/web/apagar.js';
import { avisarApagada, apagadaAqui, naoAchada, daLinha, mesmaLinha, identidade } from '/web/apagadas.js';
import * as G from '/web/screens/grade.js';
// The page's parts: each module is imported here only, by its bare path, and shares the state module.
import { S, host, vivo, json, erroDe, numero, ganchos } from '/web/screens/resultados/estado.js';
import { confirmar } from '/web/confirmar.js';
import { mostrarRecusa } from '/web/lista_recusada.js';
import * as B from '/web/screens/resultados/bancos.js';
import {
  abrirEstrategia, abrirPortfolio, desenharRelatorio, desenharPainelRel, selosHTML, exportarVarias, relatorioSeFoi, estrategiaSumiu,
  relatorioApagadoAqui, anotarSaidas,
} from '/web/screens/resultados/relatorio.js';

export { gruposDoSeletor, ligarToqueLongo } from '/web/screens/grade.js';
export { agregados } from '/web/screens/resultados/estado.js';
export { painelCapital, painelAnalise, painelAmostra, painelMc, painelCenarios, painelLa } from '/web/screens/resultados/relatorio.js';
export { gruposDeCestas, abrirFoto, fotoHTML, retesteHTML, abrirPortfolio, ABAS_PORT } from '/web/screens/resultados/relatorio.js';
export { matrizDoModo, parMaisAlto, porMembro, melhorRegra, gestaoHTML, ordenarEixo, estudioHTML } from '/web/screens/resultados/relatorio.js';
export { abrirEstrategia, exportarVarias, mostrarRelatorioPortfolio, test_mostrarRelatorio, funilHTML } from '/web/screens/resultados/relatorio.js';
export { mandarProMaster, mesclarPortfolios, menuDeCopia, copiarPara, apagarCadaPortfolio } from '/web/screens/resultados/bancos.js';

const POLL_MS = 1200;
const ABAS = ['results', 'robustez', 'approved', 'pulado', 'arquivo', 'portfolios'];
const STATUS_DA_ABA = { results: 'RESULTADO', robustez: 'ROBUSTEZ', approved: 'APROVADO', pulado: 'PULADO' };
// chaves: res.dtab.results res.dtab.robustez res.dtab.approved res.dtab.pulado res.dtab.arquivo res.dtab.portfolios
// chaves: res.vazio.results res.vazio.robustez res.vazio.approved res.vazio.pulado res.vazio.arquivo res.vazio.geral

export const STYLE = `<link rel="stylesheet" href="${G.FOLHA_DO_PAINEL}">`;

function ctxDaGrade() { return { sel: S.sel, selp: S.selp, curRun: state.curRun }; }
function lugarAtual() {
  if (S.aba === 'colecoes' && S.banco) return { tipo: 'banco', id: S.banco.id };
  return { tipo: 'aba', run_id: state.curRun ? state.curRun.id : null, aba: S.aba };
}

function laudoParaPainel() {
  const l = S.laudo;
  return l.runId !== null && (l.texto || l.erro) ? { runId: l.runId, texto: l.texto, erro: l.erro } : null;
}

// Where the trader is (the wizard's station, the list's tab or bank, the open report of a strategy,
// its tab and slice, or of a stored portfolio and its tab), kept for the next drawing of this
// factory's screen, which reopens it.
function guardarLugar() {
  lembrarEstacao();
  const r = S.rel;
  const tem = (x) => x !== null && x !== undefined;
  let rel = null;
  if (r && !r._port && tem(r._sid)) rel = { sid: r._sid, aba: S.abaRel, fatia: S.fatia };
  else if (r && r._port && tem(r._pid)) rel = { pid: r._pid, aba: S.abaRel };
  const banco = S.aba === 'colecoes' && S.banco ? S.banco.id : null;
  const run = state.curRun ? { id: state.curRun.id, created_at: state.curRun.created_at } : null;
  S.voltarA = { run, estacao: S.estacao, aba: S.aba, banco, rel };
  return S.voltarA;
}
lugarDaTela.resultados = guardarLugar;

async function voltarAoLugar(tela, run) {
  const volta = S.voltarA;
  S.voltarA = null;
  if (!volta || !mesmaLinha(volta.run, run) || !vivo(tela)) return;
  const banco = volta.aba === 'colecoes' && S.bancos.some((b) => String(b.id) === String(volta.banco));
  if (banco) await B.abrirBanco(volta.banco);
  else if (ABAS.includes(volta.aba) && volta.aba !== S.aba) trocarAba(volta.aba);
  const rel = volta.rel;
  if (!rel || !vivo(tela)) return;
  if (rel.pid !== undefined) {
    await abrirPortfolio(tela, rel.pid);
    if (!S.rel || !S.rel._port || String(S.rel._pid) !== String(rel.pid)) return;
  } else {
    await abrirEstrategia(tela, rel.sid);
    if (!S.rel || S.rel._port || String(S.rel._sid) !== String(rel.sid)) return;
    S.fatia = rel.fatia;
  }
  S.abaRel = rel.aba;
  desenharRelatorio();
}

function lembrarEstacao() {
  if (S.painel && S.painel.estacao && document.querySelector('#report .nf-tela')) {
    const e = S.painel.estacao();
    if (e) S.estacao = e;
  }
}

// The station this factory's wizard showed when the screen was replaced by a repaint (kept by
// `guardarLugar` while it was still drawn); none when the drawing was another factory's.
const estacaoDesenhada = (run) => (S.desenhada && mesmaLinha(S.desenhada, run) ? S.estacao : null);

const bancoHooks = {
  recolher: (sim) => S.recolher(sim),
  abrirAprovadas: () => { S.abaManual = true; trocarAba('approved'); S.recolher(false); },
  alvo: () => { const h = host(); return h ? h.querySelector('[data-tab="approved"]') : null; },
  // The list's own stop of the Tab order (its focused row or heading), else its chosen tab.
  alvoDaLista: () => {
    const h = host();
    return h && (h.querySelector('#bankbody table.grd [tabindex="0"]') || h.querySelector('.res-tabs .rtab.on'));
  },
  focarLista: () => {
    const alvo = bancoHooks.alvoDaLista();
    if (!alvo) return;
    S.recolher(false);
    alvo.focus();
    alvo.scrollIntoView({ block: 'nearest' });
  },
};

async function montarPainel(estacao, manter) {
  const h = host();
  if (!vivo(h)) return;
  const rep = h.querySelector('#report');
  if (!rep) return;
  if (rep.querySelector('.nf-tela') && S.painel) { if (estacao && S.painel.irPara) S.painel.irPara(estacao); return; }
  const est = estacao || S.estacao;
  // The bare path: the wizard's station modules register with this very module instance.
  const mod = await import('/web/screens/nova_fabrica.js');
  // A drawing of the screen made meanwhile (the program back after a moment away) has its own
  // panel: this one, whose place left the page, neither takes that panel down nor mounts its own.
  if (!rep.isConnected) return;
  if (S.painel) { try { S.painel.destruir(); } catch (e) { /* gone */ } }
  rep.replaceChildren();
  S.painel = mod.montarNovaFabrica(rep, state.curRun, { estacao: est, laudo: laudoParaPainel(), chave: h.querySelector('#nf-chave'), banco: bancoHooks, manterBanco: !!manter });
  S.estacao = est;
}

// ---- render ----------------------------------------------------------------------------------------------
register('resultados', async (tela) => {
  S.hostRel = tela;
  // Drawn again before this drawing got its answers (a repaint over a factory being opened): the
  // later drawing alone goes on, with the station this one was asked for.
  const vez = {};
  S.vez = vez;
  const redesenho = state.redesenho === 'resultados';
  state.redesenho = undefined;
  // A place kept by a repaint over another factory's drawing is not this factory's.
  if (redesenho && !(S.desenhada && mesmaLinha(S.desenhada, state.curRun))) S.voltarA = null;
  instalarOuvintes();
  G.religarRemedida();
  G.mostrarClip();
  S.sel.clear();
  S.selp.clear();
  const run = state.curRun;
  if (!run) { tela.innerHTML = `<div class="res-vazio">${esc(t('res.escolha_fabrica'))}</div>`; return; }
  if (S.laudo.runId !== null && String(S.laudo.runId) !== String(run.id)) S.laudo = { texto: '', runId: null, erro: '' };
  tela.innerHTML = layout(run) + STYLE;
  for (const b of tela.querySelectorAll('.res-tabs [data-tab]')) b.addEventListener('click', () => { S.abaManual = true; trocarAba(b.dataset.tab); });
  S.recolher = G.wireAltura(tela, { alca: '#bank-resize', corpo: '#bankbody', botao: '#bank-collapse', altura: S.alturaBanco, fixa: true, onAltura: (a) => { S.alturaBanco = a; } });
  let seguir = false;
  if (state.activeMine && String(state.activeMine.runId) === String(run.id)) { S.aba = 'results'; seguir = true; } else {
    try {
      const det = await api('/api/runs/' + run.id);
      if (state.curRun !== run && state.curRun && String(state.curRun.id) !== String(run.id)) return;
      state.curRun = Object.assign({}, state.curRun, det);
    } catch (e) { /* the record held is used */ }
    const mb = tela.querySelector('#minebar');
    if (mb) mb.replaceChildren();
    clearInterval(S.timer);
    S.timer = 0;
    const j = state.curRun.active_job;
    if (j) { state.activeMine = { runId: run.id, jobId: typeof j === 'object' ? j.id : j }; seguir = true; } else if (state.activeMine && String(state.activeMine.runId) !== String(run.id)) state.activeMine = null;
  }
  if (!vivo(tela) || S.hostRel !== tela || S.vez !== vez) return;
  const est = state.etapaInicial || (redesenho && estacaoDesenhada(run)) || 'ligar';
  state.etapaInicial = undefined;
  S.estacao = est;
  S.desenhada = { id: run.id, created_at: run.created_at };
  S.rel = null;
  await montarPainel(est, false);
  await carregarListas(state.curRun, false, false, seguir);
  await voltarAoLugar(tela, run);
  if (seguir) seguirMineracao(state.curRun);
  vigiarMineracaoAlheia(tela, run);
  vigiarApagada(tela, run);
});

// The factory's name as the program answered it: a rename made elsewhere shows here and on the rail.
function nomeVisto(rec) {
  const atual = state.curRun;
  if (!rec || !atual || typeof rec.name !== 'string' || rec.name === atual.name || !mesmaLinha(atual, rec)) return;
  document.dispatchEvent(new CustomEvent('qn:renomeada', { detail: { fabrica: atual.id, criada: atual.created_at, nome: rec.name } }));
}

const fimDaTela = (tela, run) => !vivo(tela) || S.hostRel !== tela || state.screen !== 'resultados' || !state.curRun
  || String(state.curRun.id) !== String(run.id);

// A delete made from another device, another browser or the API, and a strategy the factory's own
// mining removed, reach no tab's news: while the page is visible, this screen asks every few seconds
// for what it shows (the open strategy's record while its report is shown, else the factory's), and
// a "not found" (or another row under the same id) is handed on as the news is, with the cause the
// program kept. A strategy gone with its whole factory is said as the factory's delete.
const APAGADA_MS = 5000;
function vigiarApagada(tela, run) {
  clearInterval(S.vigiaApagada);
  const olhar = semSobrepor(async () => {
    if (fimDaTela(tela, run)) { clearInterval(meu); if (S.olharApagada === olhar) S.olharApagada = null; return; }
    if (document.hidden || programaFora() || !tela.querySelector('#report')) return;
    const r = S.rel;
    const sid = r && !r._port && r._sid !== null && r._sid !== undefined ? r._sid : null;
    if (sid !== null && !(await naoAchada('/api/strategies/' + sid, { id: sid, created_at: r._detail && r._detail.created_at }))) return;
    let semFabrica = false;
    try {
      const x = await api('/api/runs/' + run.id);
      semFabrica = !mesmaLinha(state.curRun, x);
      if (!semFabrica && !fimDaTela(tela, run)) nomeVisto(x);
    } catch (e) { semFabrica = !!(e && e.status === 404); }
    if (fimDaTela(tela, run)) return;
    if (semFabrica) apagadaAqui({ fabrica: run.id, criada: state.curRun.created_at });
    else if (sid !== null) await estrategiaSumiu(sid);
  });
  const meu = setInterval(olhar, APAGADA_MS);
  S.vigiaApagada = meu;
  S.olharApagada = olhar;
}

// While this screen shows the factory idle, mining may start elsewhere (another tab, the factory
// list of another window): the running jobs are looked at every few seconds, and a job of this
// factory is followed as if started here.
const VIGIA_MS = 3000;
function vigiarMineracaoAlheia(tela, run) {
  clearInterval(S.vigia);
  const fim = () => fimDaTela(tela, run);
  const olhar = semSobrepor(async () => {
    if (fim()) { clearInterval(meu); return; }
    if (S.timer || state.activeMine || programaFora()) return;
    let tr;
    try { tr = await api('/api/trabalhos'); } catch (e) { return; }
    const aqui = ((tr && tr.mineracao) || []).some((j) => String(j.run_id) === String(run.id));
    if (!aqui || fim() || S.timer || state.activeMine) return;
    let det;
    try { det = await api('/api/runs/' + run.id); } catch (e) { return; }
    const j = det && det.active_job;
    if (!j || fim() || S.timer || state.activeMine) return;
    document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: run.id, jobId: typeof j === 'object' ? j.id : j } }));
  });
  const meu = setInterval(olhar, VIGIA_MS);
  S.vigia = meu;
}

function layout(run) {
  const tabs = ABAS.map((a) => `<button type="button" role="tab" class="rtab${a === S.aba ? ' on' : ''}" data-tab="${a}" aria-selected="${a === S.aba}">${esc(t('res.dtab.' + a))} <span class="rtn" id="n-${a === 'portfolios' ? 'ports' : a}">·</span></button>`).join('');
  return `<div class="res-tela"><div class="res-topo"><div><div class="crumb">${esc(t('res.fabrica'))}</div><h1>${esc(run.name || '')}</h1>`
    + `<div class="res-sub">${esc([run.symbol, run.timeframe].filter(Boolean).join(' · '))}</div></div>`
    + '<div class="res-dir"><div id="minepill" class="minepill" hidden></div><div id="nf-chave"></div></div></div>'
    + '<div id="minebar"></div><div id="report"></div>'
    + `<div class="res-banco">${G.alcaHTML('bank-resize')}<div class="res-tabs"><span class="res-abas" role="tablist">${tabs}</span><span id="abas-banco"></span>`
    + `<span class="res-dica">${esc(t('res.clique_linha'))}</span>${G.botaoRecolherHTML('bank-collapse')}</div><div id="bankbody"></div></div></div>`;
}

function instalarOuvintes() {
  if (S.ouvintes) return;
  S.ouvintes = true;
  document.addEventListener('qn:linhas', (ev) => {
    const h = host();
    if (!vivo(h)) return;
    const linhas = (ev.detail && ev.detail.linhas) || [];
    if (!linhas.length) return;
    let k = 0;
    for (const l of Object.values(S.listas)) k += G.trocarLinhas(l, linhas);
    k += G.trocarLinhas(S.itensBanco, linhas);
    if (k && h.querySelector('#bankbody')) desenharCorpo();
    const r = S.rel;
    if (r && r._sid) {
      const nova = linhas.find((x) => Number(x.id) === Number(r._sid));
      if (nova) {
        r.strategy = Object.assign({}, r.strategy, { motor_antigo: !!nova.motor_antigo, reprovaria: nova.reprovaria || '' });
        try { S.metDet = nova.metrics_json ? JSON.parse(nova.metrics_json) : {}; } catch (e) { S.metDet = {}; }
        if (r._detail) r._detail.metrics_json = nova.metrics_json;
        const sel = h.querySelector('#selos-ea');
        if (sel) sel.innerHTML = selosHTML(r);
        if (['resumo', 'amostra', 'wf'].includes(S.abaRel)) desenharPainelRel();
      }
    }
  });
  document.addEventListener('qn:apagada', (ev) => aoApagarFora(ev.detail || {}));
  document.addEventListener('qn:renomeada', (ev) => {
    const d = ev.detail || {};
    const h = host();
    const titulo = vivo(h) && state.curRun && daLinha(state.curRun, d.fabrica, d.criada) ? h.querySelector('.res-topo h1') : null;
    if (titulo) titulo.textContent = d.nome;
  });
  // A page seen again asks at once whether what it shows was deleted while it was hidden.
  document.addEventListener('visibilitychange', () => { if (!document.hidden && S.olharApagada) S.olharApagada(); });
  document.addEventListener('qn:clip', () => { const h = host(); if (vivo(h) && h.querySelector('#bankbody #actbar')) redesenharBarra(); });
  document.addEventListener('qn:minerando', (ev) => {
    const d = ev.detail || {};
    if (state.curRun && String(state.curRun.id) === String(d.runId) && !S.timer) {
      state.activeMine = { runId: d.runId, jobId: d.jobId };
      seguirMineracao(state.curRun);
    }
  });
}

// What another tab deleted, or the program no longer finds: the factory shown gives way to a notice
// with the way back to the factory list (the wizard's edits cannot be saved any more); strategies
// of this factory leave its lists, and their open report gives way to a notice. Each says where the
// delete came from: another tab of this browser, or elsewhere; strategies the factory's own mining
// removed are no delete to tell (the report says why it went).
// chaves: res.apagada.fabrica res.apagada.fabrica_longe res.apagada.voltar res.apagadas.fora res.apagadas.longe
function aoApagarFora(d) {
  const h = host();
  if (!vivo(h) || state.screen !== 'resultados' || !state.curRun) return;
  const run = state.curRun;
  if (d.fabrica !== undefined && daLinha(run, d.fabrica, d.criada)) {
    if (h.querySelector('#res-voltar-fabricas')) return;
    clearInterval(S.timer); S.timer = 0;
    clearInterval(S.vigia);
    clearInterval(S.vigiaApagada); S.olharApagada = null;
    if (S.painel) { try { S.painel.destruir(); } catch (e) { /* gone */ } S.painel = null; }
    S.rel = null;
    h.innerHTML = `<div class="res-falha" role="alert"><h1>${esc(run.name || '')}</h1><div>${esc(t(d.outraAba ? 'res.apagada.fabrica' : 'res.apagada.fabrica_longe'))}</div>`
      + `<button type="button" class="btn g" id="res-voltar-fabricas">${esc(t('res.apagada.voltar'))}</button></div>`;
    const b = h.querySelector('#res-voltar-fabricas');
    b.addEventListener('click', () => go('fabricas'));
    b.focus();
    return;
  }
  if (d.run === undefined || !daLinha(run, d.run, d.criada) || !h.querySelector('#bankbody')) return;
  const causa = d.outraAba ? { outraAba: true } : d.causa || null;
  if (d.outraAba && Array.isArray(d.estrategias)) anotarSaidas(d.estrategias, 'outraAba');
  const daMineracao = causa && ['funil', 'refino'].includes(causa.motivo);
  if (!daMineracao) toast(t(d.outraAba ? 'res.apagadas.fora' : 'res.apagadas.longe'), 'info', 6000);
  const r = S.rel;
  if (r && r._sid && !r._port) relatorioSeFoi(h, r._sid, d.estrategias, causa);
  recarregar();
}

// ---- mining follow-up ---------------------------------------------------------------------------------------
function seguirMineracao(run) {
  clearInterval(S.timer);
  S.laudo = { texto: '', runId: null, erro: '' };
  S.abaManual = false;
  const h = host();
  const parado = () => !vivo(h) || state.screen !== 'resultados' || !h.querySelector('#bankbody') || !state.curRun
    || String(state.curRun.id) !== String(run.id) || !state.activeMine || String(state.activeMine.runId) !== String(run.id);
  // A slow answer never lets a second tick start beside it: the interval skips while one is in flight.
  const tick = semSobrepor(() => passo());
  // The counts of the lists last loaded completely: while the summary gives the same, the lists
  // held are still the bank's and only their showing is brought up to date.
  let contadas = null;
  const passo = async () => {
    if (parado()) { clearInterval(meu); if (S.timer === meu) S.timer = 0; return; }
    const jobId = state.activeMine.jobId;
    let job;
    try { job = await api('/api/jobs/' + encodeURIComponent(jobId)); } catch (e) {
      // A job the program no longer knows ended with the program that ran it.
      if (e && e.status === 404 && !parado()) { clearInterval(meu); if (S.timer === meu) S.timer = 0; trabalhoSumiu(state.activeMine); }
      return;
    }
    // The factory's record and the counts of its lists, in one answer.
    const resumo = await api('/api/runs/' + run.id + '/resumo').catch(() => null);
    const rec = resumo && resumo.run ? Object.assign({}, state.curRun, resumo.run) : state.curRun;
    if (parado()) { clearInterval(meu); if (S.timer === meu) S.timer = 0; return; }
    nomeVisto(rec);
    state.curRun = rec;
    const feito = job.status === 'pronto' || job.status === 'erro';
    if (feito) {
      clearInterval(meu);
      if (S.timer === meu) S.timer = 0;
      state.activeMine = null;
      S.laudo = { texto: job.note || job.nota_rodada || '', runId: run.id, erro: job.status === 'erro' ? (job.error || '') : '' };
    }
    document.dispatchEvent(new CustomEvent('qn:mineracao', { detail: { job, run: rec } }));
    pilula(job, feito, jobId);
    const contagem = resumo && resumo.listas ? JSON.stringify(resumo.listas) : null;
    if (feito || contagem === null || contagem !== contadas) {
      contadas = null;
      if (await carregarListas(rec, true, !feito, true)) contadas = contagem;
    } else {
      const h2 = host();
      if (vivo(h2) && S.hostRel === h2) mostrarListas(h2, true, true, true);
    }
    if (feito) {
      if (job.status === 'erro') toast(t('res.erro') + ': ' + (job.error || ''), 'bad', 7000);
      else if (!job.nota_rodada) toast(tn('mine.concluida', Number(job.n_approved) || 0), 'ok', 4000);
    }
  };
  const meu = setInterval(tick, POLL_MS);
  S.timer = meu;
  tick();
}

// chaves: mine.pill.minerando mine.pill.robustez mine.pill.concluido
function pilula(job, feito, jobId) {
  const h = host();
  const p = h && h.querySelector('#minepill');
  if (!p) return;
  if (feito) { p.hidden = true; p.replaceChildren(); return; }
  const fase = job.stopping ? t('mine.parando') : ['minerando', 'robustez'].includes(job.phase) ? t('mine.pill.' + job.phase)
    : job.phase === 'pronto' ? t('mine.pill.concluido') : String(job.phase || '');
  p.hidden = false;
  p.innerHTML = `<span class="spin"></span><span>${t('mine.pill.linha_html', { fase: esc(fase), n: esc(n(job.n_mined, 0)) })}</span>`
    + `<button type="button" class="btn ghost" id="mine-ver">${esc(t('mine.pill.ver'))}</button>`
    + `<button type="button" class="btn perigo" id="mine-stop"${job.stopping ? ' disabled' : ''}>${job.stopping ? esc(t('mine.parando')) : '■ ' + esc(t('mine.parar'))}</button>`;
  p.querySelector('#mine-ver').addEventListener('click', () => { S.rel = null; montarPainel('ligar', false); });
  const st = p.querySelector('#mine-stop');
  st.addEventListener('click', () => {
    if (st.disabled) return;
    st.disabled = true;
    st.textContent = t('mine.parando');
    api('/api/jobs/' + encodeURIComponent(jobId) + '/stop', { method: 'POST' }).catch(() => {});
  });
}

// ---- lists and tabs ---------------------------------------------------------------------------------------
export function abaDoBanco(listas, atual) {
  if (listas.approved.length) return 'approved';
  if (listas.results.length) return 'results';
  if (listas.robustez.length) return 'robustez';
  return atual;
}

// Reloads the factory's lists and shows them; true when every strategy list and the archive came.
// A list the program refused is shown as that refusal, with the way to ask again, never as empty;
// a poll's refusal leaves the lists it shows as they are (the next poll asks again).
async function carregarListas(run, manterAba, doPoll, minerando) {
  const h = host();
  if (!run || !vivo(h)) return false;
  const base = '/api/runs/' + run.id;
  const pedir = (url) => api(url).then((x) => ({ ok: true, x }), (e) => ({ ok: false, e }));
  const [r, rb, ap, pl, ar, ports, bancos] = await Promise.all([
    ...['RESULTADO', 'ROBUSTEZ', 'APROVADO', 'PULADO'].map((s) => pedir(base + '/strategies?status=' + s)),
    pedir(base + '/arquivadas'), pedir(base + '/portfolios'), api('/api/collections?run_id=' + run.id).catch(() => null),
  ]);
  if (!vivo(h) || S.hostRel !== h) return false;
  const lista = (x) => (Array.isArray(x) ? x : []);
  const recusada = [r, rb, ap, pl].find((x) => !x.ok);
  if ((recusada || !ar.ok || !ports.ok) && doPoll && S.listasDe === identidade(run)) return false;
  S.recusa.listas = recusada ? recusada.e : null;
  S.recusa.arquivo = ar.ok ? null : ar.e;
  S.recusa.portfolios = ports.ok ? null : ports.e;
  if (recusada) {
    S.listas = { results: [], robustez: [], approved: [], pulado: [], arquivo: [] };
    S.listasDe = null;
  } else {
    S.listas = { results: lista(r.x), robustez: lista(rb.x), approved: lista(ap.x), pulado: lista(pl.x), arquivo: ar.ok ? lista(ar.x) : [] };
    S.listasDe = identidade(run);
  }
  S.portfolios = ports.ok && !recusada ? lista(ports.x).map((p) => Object.assign({}, p, { portfolio: true })) : [];
  if (bancos !== null) S.bancos = lista(bancos);
  mostrarListas(h, manterAba, doPoll, minerando);
  return !recusada && ar.ok;
}

// The tab counts, the tab to show and, when the list in view changed, its body.
function mostrarListas(h, manterAba, doPoll, minerando) {
  const conta = (id, v, recusa) => { const el = h.querySelector('#n-' + id); if (el) el.textContent = recusa ? '·' : String(v); };
  for (const a of ['results', 'robustez', 'approved', 'pulado']) conta(a, S.listas[a].length, S.recusa.listas);
  conta('arquivo', S.listas.arquivo.length, S.recusa.listas || S.recusa.arquivo);
  conta('ports', S.portfolios.length, S.recusa.listas || S.recusa.portfolios);
  const antes = S.aba;
  if (manterAba) {
    if (minerando && !S.abaManual && ['approved', 'results', 'robustez'].includes(S.aba)) S.aba = abaDoBanco(S.listas, S.aba);
  } else {
    if (S.aba === 'colecoes') { S.aba = 'approved'; S.banco = null; S.itensBanco = []; }
    S.abaManual = false;
    S.aba = abaDoBanco(S.listas, S.aba);
  }
  if (S.aba === 'arquivo' && !manterAba) { carregarNaoUsadas(); return; }
  const l = S.listas[S.aba];
  const assinatura = S.aba === 'colecoes' || recusaDaAba() ? String(Math.random()) : S.aba + ':' + (l ? l.length : S.portfolios.length) + ':' + (l && l.length ? l[0].id + ':' + l[l.length - 1].id : '');
  const agora = Date.now();
  if (doPoll && antes === S.aba && (assinatura === S.ultimo.assinatura || agora - S.ultimo.t < 4000)) return;
  S.ultimo = { t: agora, assinatura };
  desenharCorpo();
}

function trocarAba(aba) {
  S.aba = aba;
  S.sel.clear();
  S.selp.clear();
  if (aba === 'arquivo') carregarNaoUsadas(); else desenharCorpo();
}

async function carregarNaoUsadas() {
  S.naoUsadas = { fabrica: null, tudo: null };
  desenharCorpo();
  const run = state.curRun;
  const [f, tudo] = await Promise.all([api('/api/strategies/nao-usadas?run_id=' + run.id).catch(() => null), api('/api/strategies/nao-usadas').catch(() => null)]);
  S.naoUsadas = { fabrica: f, tudo };
  if (S.aba === 'arquivo') desenharCorpo();
}

async function recarregar() {
  if (!state.curRun || !vivo(host())) return;
  await carregarListas(state.curRun, true, false, false);
  if (S.aba === 'arquivo') await carregarNaoUsadas();
}

function tipoDaLista() { return S.aba === 'colecoes' ? 'banco' : S.aba === 'portfolios' ? 'portfolios' : S.aba === 'arquivo' ? 'arquivo' : 'fabrica'; }
// chaves: res.limpar.curto.aprovadas res.limpar.curto.robustez res.limpar.curto.results
function rotuloLimpar() { return t('res.limpar.curto.' + (S.aba === 'approved' ? 'aprovadas' : S.aba === 'robustez' ? 'robustez' : 'results')); }
function barraHTML() { return G.barraDeAcoes(S.sel.size, S.selp.size, tipoDaLista(), rotuloLimpar(), S.aba === 'results' || S.aba === 'robustez'); }

function redesenharBarra() {
  const h = host();
  const velha = h && h.querySelector('#bankbody #actbar');
  if (!velha) return;
  velha.outerHTML = barraHTML();
  ligarAcoes(h.querySelector('#bankbody'));
}

function desenharCorpo() {
  const h = host();
  const corpo = h && h.querySelector('#bankbody');
  if (!corpo) return;
  for (const b of h.querySelectorAll('.res-tabs [data-tab]')) { const on = b.dataset.tab === S.aba; b.classList.toggle('on', on); b.setAttribute('aria-selected', String(on)); }
  B.desenharAbasDeBanco();
  if (!corpo.__qnLigado) {
    corpo.__qnLigado = true;
    G.ligarMenu(corpo, (ev) => {
      if (ev.target && ev.target.closest && ev.target.closest('tr.drow')) return;
      if (ev.preventDefault) ev.preventDefault();
      G.menuDeContexto(ev, G.itensDoClip(lugarAtual(), null, aposColar));
    });
    G.ligarTeclasDoClip(corpo, { get tipo() { return lugarAtual().tipo; }, get id() { return lugarAtual().id; }, get run_id() { return lugarAtual().run_id; } },
      () => ({ sids: [...S.sel], pids: [...S.selp] }), aposColar);
  }
  const recusa = recusaDaAba();
  if (recusa) {
    mostrarRecusa(corpo, recusa, () => (S.aba === 'colecoes' ? B.carregarBanco() : recarregar()), { foco: bancoHooks.alvoDaLista });
    return;
  }
  if (S.aba === 'portfolios') {
    if (!S.portfolios.length) { corpo.innerHTML = `<div class="res-nota">${esc(t('res.vazio.portfolios'))}</div>`; return; }
    const calc = S.portfolios.filter((p) => ['calculando', 'pendente'].includes(p.metricas_estado)).length;
    const erro = S.portfolios.filter((p) => p.metricas_estado === 'erro').length;
    corpo.innerHTML = `<div class="res-nota">${esc(t('res.ports.dica'))}${calc ? ' · <span class="g-amber">' + esc(t('res.ports.calculando', { n: calc })) + '</span>' : ''}`
      + `${erro ? ' · <span class="g-red">' + esc(t('res.ports.com_erro', { n: erro })) + '</span>' : ''}</div>` + barraHTML() + G.gradeHTML(S.portfolios, ctxDaGrade(), S.sort);
    ligarGrade(corpo, S.portfolios);
    if (calc && !S.pollPorts) pollPortfolios();
    return;
  }
  if (S.aba === 'colecoes' && B.corpoSemBanco(corpo)) return;
  const lista = S.aba === 'colecoes' ? S.itensBanco : (S.listas[S.aba] || []);
  const rows = G.filtrarLinhas(lista, S.filtro);
  const filtro = G.barraDeFiltro(lista, S.filtro);
  let topo = '';
  if (S.aba === 'arquivo') topo = painelArquivo();
  if (!rows.length) {
    const nota = lista.length ? esc(t('grade.filtro.vazio')) : S.aba === 'colecoes' ? t('res.banco.sem_itens_html')
      : esc(t(STATUS_DA_ABA[S.aba] || S.aba === 'arquivo' ? 'res.vazio.' + S.aba : 'res.vazio.geral'));
    corpo.innerHTML = topo + filtro + `<div class="res-nota">${nota}</div>`;
  } else {
    corpo.innerHTML = topo + barraHTML() + filtro + G.gradeHTML(rows, ctxDaGrade(), S.sort);
    ligarGrade(corpo, rows);
  }
  G.wireFiltro(corpo, S.filtro, desenharCorpo);
  if (S.aba === 'arquivo') ligarArquivo(corpo);
}

// What the program refused of the list in view (null: it came).
function recusaDaAba() {
  if (S.aba === 'colecoes') return S.bancos.length ? S.recusa.banco : null;
  if (S.aba === 'portfolios') return S.recusa.listas || S.recusa.portfolios;
  return S.recusa.listas || (S.aba === 'arquivo' ? S.recusa.arquivo : null);
}

async function pollPortfolios() {
  S.pollPorts = true;
  try {
    while (S.aba === 'portfolios' && S.portfolios.some((p) => ['calculando', 'pendente'].includes(p.metricas_estado))) {
      await new Promise((r) => setTimeout(r, 2000));
      if (S.aba !== 'portfolios' || !state.curRun) break;
      try { S.portfolios = (await api('/api/runs/' + state.curRun.id + '/portfolios')).map((p) => Object.assign({}, p, { portfolio: true })); } catch (e) { break; }
      desenharCorpo();
    }
  } finally { S.pollPorts = false; }
}

function aposColar() {
  if (S.aba === 'colecoes' && S.banco) B.carregarBanco();
  else B.recarregarBancos().then(B.desenharAbasDeBanco);
}

function ligarGrade(corpo, rows) {
  G.wireGrid(corpo, {
    ctx: ctxDaGrade(), rows, vista: S.aba === 'colecoes' && S.banco ? 'banco:' + S.banco.id : S.aba,
    onSort: (k) => {
      if (S.sort.key === k) S.sort.dir = -S.sort.dir; else S.sort = { key: k, dir: k === '#' ? 1 : -1 };
      desenharCorpo();
    },
    onOpenStrategy: (sid) => abrirEstrategia(host(), sid),
    onOpenPortfolio: (pid) => abrirPortfolio(host(), pid),
    onCopy: (itens, botao) => B.menuDeCopia(botao, itens),
    onSel: redesenharBarra,
    onContext: (alvo, ev) => {
      const a = G.alvoDoClique(alvo, ctxDaGrade());
      const itens = G.itensDoClip(lugarAtual(), a, aposColar);
      if (a.sids.length) itens.push(['-'], ['↻ ' + t('grade.acao.remedir'), () => G.testarNaRobustez(a.sids), null, '']);
      G.menuDeContexto(ev, itens);
    },
    onColunas: desenharCorpo,
  });
  corpo.addEventListener('qn:gradelargura', desenharCorpo, { once: true });
  ligarAcoes(corpo);
}

// chaves: res.arquivo.escopo.fabrica res.arquivo.escopo.tudo
function painelArquivo() {
  const nf = S.naoUsadas.fabrica, nt = S.naoUsadas.tudo;
  const q = (x) => (x && x.n_arquivaveis !== undefined ? n(x.n_arquivaveis, 0) : '—');
  const bt = (esc0, x, chave) => `<button type="button" class="btn ghost" data-lote="${esc0}" title="${esc(t(chave + '.dica'))}"${x && Number(x.n_arquivaveis) > 0 ? '' : ' disabled'}>${esc(t(chave, { n: q(x) }))}</button>`;
  return `<div class="arq-lote"><b>${esc(t('res.arquivo.lote.titulo'))}</b><div class="g-faint">${esc(t('res.arquivo.lote.garantia'))}</div>`
    + `<div class="arq-bts">${bt('fabrica', nf, 'res.arquivo.lote.fabrica')}${bt('tudo', nt, 'res.arquivo.lote.tudo')}</div>`
    + `<div class="g-faint">${esc(t('res.arquivo.lote.em_uso', { n: nf && nf.n_em_uso !== undefined ? n(nf.n_em_uso, 0) : '—' }))}</div></div>`;
}

function ligarArquivo(corpo) {
  for (const b of corpo.querySelectorAll('[data-lote]')) b.addEventListener('click', () => arquivarNaoUsadas(b.dataset.lote));
}

async function arquivarNaoUsadas(escopo) {
  const x = S.naoUsadas[escopo];
  const k = x ? Number(x.n_arquivaveis) || 0 : 0;
  if (!k) { toast(t('res.arquivo.lote.nada'), 'info'); return; }
  if (!(await confirmar({ titulo: t('res.arquivo.lote.titulo'), texto: tn('res.arquivo.lote.confirma', k, { onde: t('res.arquivo.escopo.' + escopo) }) + '\n\n' + t('res.arquivo.lote.garantia'), sim: t('confirmar.arquivar'), nao: t('comum.cancelar') }))) return;
  try {
    const r = await api('/api/strategies/arquivar-nao-usadas', json(escopo === 'fabrica' ? { run_id: state.curRun.id } : {}));
    toast(tn('res.arquivo.lote.feito', Number(r.arquivadas) || 0), 'ok', 3000);
    S.sel.clear();
    await recarregar();
  } catch (e) { toast(t('res.arquivo.lote.falhou', { erro: erroDe(e) }), 'bad', 4000); }
}

// ---- list actions ---------------------------------------------------------------------------------------
function ligarAcoes(corpo) {
  const on = (id, fn) => { const b = corpo.querySelector('#' + id) || document.getElementById(id); if (b) b.addEventListener('click', fn); };
  G.ligarMenusDaBarra(corpo);
  on('act-clr', () => { S.sel.clear(); S.selp.clear(); desenharCorpo(); });
  on('act-del', apagarMarcadas);
  on('act-wipe', limparAba);
  on('act-desarquivar', desarquivar);
  on('act-rob', mandarParaRobustez);
  on('act-remedir', () => G.testarNaRobustez([...S.sel]));
  on('act-exp', () => { if (!S.sel.size) toast(t('res.exportar.marque'), 'bad'); else exportarVarias([...S.sel]); });
  on('act-clip-copiar', () => G.copiar([...S.sel], [...S.selp], lugarAtual()));
  on('act-clip-recortar', () => G.recortar([...S.sel], [...S.selp], lugarAtual()));
  on('act-clip-colar', async () => { const r = await G.colarEm(lugarAtual()); if (r) aposColar(); });
  on('act-port', B.criarPortfolio);
  on('act-merge', () => B.mesclarPortfolios(host()));
  on('act-del-port', B.apagarPortfolios);
  on('act-abrir-banco', () => G.abrirNumBanco([...S.selp], state.curRun ? state.curRun.id : null));
  on('act-unlink', B.tirarDoBanco);
  on('act-copy', (ev) => B.menuDeCopia(G.ancoraDoMenu(ev.currentTarget), { strategy_ids: [...S.sel], portfolio_ids: [...S.selp] }));
  on('act-master', () => B.mandarProMaster(host()));
}

async function apagarMarcadas() {
  if (!S.sel.size) { toast(t('res.apagar.marque'), 'bad'); return; }
  const ids = [...S.sel];
  if (!(await confirmarApagar({ ids }, tn('res.apagar.confirma', ids.length)))) return;
  // Known as this window's delete from the moment it is asked: a row opened meanwhile says no more.
  anotarSaidas(ids, 'aqui');
  try {
    const r = await api('/api/runs/' + state.curRun.id + '/strategies/delete', json({ ids }));
    avisarApagada({ run: state.curRun.id, criada: state.curRun.created_at, estrategias: ids });
    relatorioApagadoAqui(ids);
    if (r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
    toast(t('res.apagar.feito', { apagadas: n(r.deleted, 0), restam: n(r.remaining, 0) }), 'ok', 3000);
    S.sel.clear();
    await recarregar();
  } catch (e) {
    anotarSaidas(ids, null);
    toast(t('res.apagar.falhou', { erro: erroDe(e) }), 'bad', 4000);
  }
}

// chaves: res.limpar.aprovadas res.limpar.robustez res.limpar.results
async function limparAba() {
  const status = S.aba === 'approved' ? 'APROVADO' : S.aba === 'robustez' ? 'ROBUSTEZ' : 'RESULTADO';
  const alvo = t('res.limpar.' + (S.aba === 'approved' ? 'aprovadas' : S.aba === 'robustez' ? 'robustez' : 'results'));
  const linhas = [...(S.listas[S.aba] || [])];
  if (!(await confirmarApagar({ run_id: state.curRun.id, all: true, status }, t('res.limpar.confirma', { alvo })))) return;
  // The rows this list holds are this window's delete from the moment it is asked.
  anotarSaidas(linhas, 'aqui');
  try {
    const r = await api('/api/runs/' + state.curRun.id + '/strategies/delete', json({ status }));
    avisarApagada({ run: state.curRun.id, criada: state.curRun.created_at, estrategias: null });
    relatorioApagadoAqui(null);
    if (r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
    toast(tn('res.limpar.feito', Number(r.deleted) || 0, { alvo: rotuloLimpar() }), 'ok', 3000);
    S.sel.clear();
    await recarregar();
  } catch (e) {
    anotarSaidas(linhas, null);
    toast(t('res.limpar.falhou', { erro: erroDe(e) }), 'bad', 4000);
  }
}

async function desarquivar() {
  if (!S.sel.size) return;
  try {
    const r = await api('/api/strategies/desarquivar', json({ ids: [...S.sel] }));
    toast(tn('res.arquivo.desarquivar.feito', Number(r.desarquivadas) || 0), 'ok', 3000);
    S.sel.clear();
    await recarregar();
  } catch (e) { toast(t('res.arquivo.desarquivar.falhou', { erro: erroDe(e) }), 'bad', 4000); }
}

async function mandarParaRobustez() {
  if (!S.sel.size || !state.curRun) return;
  const ids = [...S.sel];
  try {
    const run = await api('/api/runs/' + state.curRun.id);
    let cfg = run.config_json;
    if (typeof cfg === 'string') { try { cfg = JSON.parse(cfg); } catch (e) { cfg = {}; } }
    const salvo = cfg && cfg.saved;
    if (!salvo) { toast(t('res.robustez.sem_config'), 'err'); return; }
    const r = await api('/api/runs/' + state.curRun.id + '/mine', json(Object.assign({}, salvo, { continuous: false, so_robustez: true, robustez_ids: ids })));
    S.sel.clear();
    toast(tn('res.robustez.enviadas', r && r.n_elegiveis !== undefined ? r.n_elegiveis : ids.length), 'ok');
    go('resultados');
  } catch (e) { toast(erroDe(e), 'err', 9000); }
}

ganchos.desenharCorpo = () => desenharCorpo();
ganchos.recarregar = () => recarregar();
ganchos.montarPainel = (estacao, manter) => montarPainel(estacao, manter);
ganchos.lembrarEstacao = () => lembrarEstacao();

// ---- small builders shared with the portfolio creator ------------------------------------------------------
export function stageCard(nome, conta, mortos, motivo, estado, rodando, total) {
  const c = numero(conta);
  const larg = c !== null && total > 0 ? Math.min(100, Math.max(0, 100 * c / total)) : 0;
  const tit = (mortos || estado === 'pulada') && motivo ? ` title="${esc(motivo)}"` : '';
  return `<div class="stage-card ${esc(estado || '')}${rodando ? ' rodando' : ''}"${tit}><span class="sbar" style="width:${larg}%"></span>`
    + `<span class="snm">${esc(nome)}${rodando ? ` <span class="spulso" aria-hidden="true"></span><i>${esc(t('res.cascata.rodando'))}</i>` : ''}${estado === 'pulada' ? ` <i>${esc(t('res.cascata.pulada'))}</i>` : ''}</span>`
    + (c === null ? `<span title="${esc(t('res.cascata.aguardando'))}">·</span>` : `<b>${esc(n(c, 0))}</b>`)
    + (mortos ? ` <span class="g-red">−${esc(n(mortos, 0))}</span>` : '') + ((mortos || estado === 'pulada') && motivo ? ` <span class="g-faint">${esc(motivo)}</span>` : '') + '</div>';
}
export function flowConnector(vermelho) { return `<div class="flow"><i></i><i></i><i></i>${vermelho ? '<i class="r"></i>' : ''}</div>`; }
// chaves: res.foto.leg_entrada_compra res.foto.leg_entrada_venda res.foto.seta_compra res.foto.seta_venda res.foto.leg_ganhou res.foto.leg_perdeu res.janela.completo.dica res.janela.comum res.janela.longa res.janela.voltar.dica
// chaves: res.trades.foto.dica res.trades.sem_foto.dica res.trades.compra res.trades.venda res.wf.falhou res.wf.passou res.fatia.aviso
// chaves: res.arquivo.lote.fabrica res.arquivo.lote.fabrica.dica res.arquivo.lote.tudo res.arquivo.lote.tudo.dica
