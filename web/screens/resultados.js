// The factory page: header with the mining pill, the report area (the configuration wizard or the
// report of one strategy or portfolio) and the bank panel with the list tabs and the grid.
import { register, state, t, tn, n, lang, esc, api, toast, go, trabalhoSumiu, programaFora, lugarDaTela } from '/web/app.js';
import { setasNasAbas, semSobrepor, focoSolto } from '/web/base.js';
import { confirmarApagar } from '/web/apagar.js';
import * as G from '/web/screens/grade.js';
// The report's tabs: each module is imported here only, by its bare path, and shares the state module.
import { S, host, vivo, json, erroDe, numero, agregados, numeroDe, ganchos } from '/web/screens/resultados/estado.js';
import { painelResumo, painelFiguras, fusoDoRelatorio, fusoHTML } from '/web/screens/resultados/resumo.js';
import { abrirDialogo } from '/web/dialogo.js';
import { confirmar } from '/web/confirmar.js';
import { painelTrades } from '/web/screens/resultados/trades.js';
import { painelCapital, painelAnalise } from '/web/screens/resultados/capital.js';
import { painelAmostra, painelMc, painelCenarios, painelLa } from '/web/screens/resultados/amostra.js';
import { painelWf } from '/web/screens/resultados/wf.js';
import { painelReteste } from '/web/screens/resultados/reteste.js';
import { painelEstudio, rotuloEixo } from '/web/screens/resultados/estudio.js';
import { painelConfig, painelCodigo } from '/web/screens/resultados/config.js';
import * as B from '/web/screens/resultados/bancos.js';
import { ABAS_PORT, abrirPortfolio, cabecalhoPortfolio, ligarCabecalhoPortfolio, painelCorr, painelGestao } from '/web/screens/resultados/portfolio.js';

export { gruposDoSeletor, ligarToqueLongo } from '/web/screens/grade.js';
export { agregados } from '/web/screens/resultados/estado.js';
export { painelCapital, painelAnalise, painelAmostra, painelMc, painelCenarios, painelLa };
export { gruposDeCestas, abrirFoto, fotoHTML } from '/web/screens/resultados/trades.js';
export { retesteHTML } from '/web/screens/resultados/reteste.js';
export { abrirPortfolio, ABAS_PORT };
export { mandarProMaster, mesclarPortfolios, menuDeCopia, copiarPara, apagarCadaPortfolio } from '/web/screens/resultados/bancos.js';
export { matrizDoModo, parMaisAlto, porMembro, melhorRegra, gestaoHTML } from '/web/screens/resultados/portfolio.js';
export { ordenarEixo, estudioHTML } from '/web/screens/resultados/estudio.js';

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
  S.voltarA = { runId: state.curRun ? state.curRun.id : null, estacao: S.estacao, aba: S.aba, banco, rel };
  return S.voltarA;
}
lugarDaTela.resultados = guardarLugar;

async function voltarAoLugar(tela, run) {
  const volta = S.voltarA;
  S.voltarA = null;
  if (!volta || String(volta.runId) !== String(run.id) || !vivo(tela)) return;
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

const bancoHooks = {
  recolher: (sim) => S.recolher(sim),
  abrirAprovadas: () => { S.abaManual = true; trocarAba('approved'); S.recolher(false); },
  alvo: () => { const h = host(); return h ? h.querySelector('[data-tab="approved"]') : null; },
  // The list's own stop of the Tab order (its focused row or heading), else its chosen tab.
  focarLista: () => {
    const h = host();
    const alvo = h && (h.querySelector('#bankbody table.grd [tabindex="0"]') || h.querySelector('.res-tabs .rtab.on'));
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
  if (S.painel) { try { S.painel.destruir(); } catch (e) { /* gone */ } }
  rep.replaceChildren();
  S.painel = mod.montarNovaFabrica(rep, state.curRun, { estacao: est, laudo: laudoParaPainel(), chave: h.querySelector('#nf-chave'), banco: bancoHooks, manterBanco: !!manter });
  S.estacao = est;
}

// ---- render ----------------------------------------------------------------------------------------------
register('resultados', async (tela) => {
  S.hostRel = tela;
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
  if (!vivo(tela) || S.hostRel !== tela) return;
  const est = state.etapaInicial || 'ligar';
  state.etapaInicial = undefined;
  S.estacao = est;
  S.rel = null;
  await montarPainel(est, false);
  await carregarListas(state.curRun, false, false, seguir);
  await voltarAoLugar(tela, run);
  if (seguir) seguirMineracao(state.curRun);
  vigiarMineracaoAlheia(tela, run);
});

// While this screen shows the factory idle, mining may start elsewhere (another tab, the factory
// list of another window): the running jobs are looked at every few seconds, and a job of this
// factory is followed as if started here.
const VIGIA_MS = 3000;
function vigiarMineracaoAlheia(tela, run) {
  clearInterval(S.vigia);
  const fim = () => !vivo(tela) || S.hostRel !== tela || state.screen !== 'resultados' || !state.curRun || String(state.curRun.id) !== String(run.id);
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
  document.addEventListener('qn:clip', () => { const h = host(); if (vivo(h) && h.querySelector('#bankbody #actbar')) redesenharBarra(); });
  document.addEventListener('qn:minerando', (ev) => {
    const d = ev.detail || {};
    if (state.curRun && String(state.curRun.id) === String(d.runId) && !S.timer) {
      state.activeMine = { runId: d.runId, jobId: d.jobId };
      seguirMineracao(state.curRun);
    }
  });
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
async function carregarListas(run, manterAba, doPoll, minerando) {
  const h = host();
  if (!run || !vivo(h)) return false;
  const base = '/api/runs/' + run.id;
  const vazio = () => [];
  let semArquivo = false;
  const [r, rb, ap, pl, ar, ports, bancos] = await Promise.all([
    ...['RESULTADO', 'ROBUSTEZ', 'APROVADO', 'PULADO'].map((s) => api(base + '/strategies?status=' + s).then((x) => ({ ok: true, x })).catch(() => ({ ok: false }))),
    api(base + '/arquivadas').catch(() => { semArquivo = true; return []; }), api(base + '/portfolios').catch(vazio), api('/api/collections?run_id=' + run.id).catch(() => null),
  ]);
  if (!vivo(h) || S.hostRel !== h) return false;
  const lista = (x) => (Array.isArray(x) ? x : []);
  const vieram = [r, rb, ap, pl].every((x) => x.ok);
  if (!vieram) {
    S.listas = { results: [], robustez: [], approved: [], pulado: [], arquivo: [] };
    S.portfolios = [];
  } else {
    S.listas = { results: lista(r.x), robustez: lista(rb.x), approved: lista(ap.x), pulado: lista(pl.x), arquivo: lista(ar) };
    S.portfolios = lista(ports).map((p) => Object.assign({}, p, { portfolio: true }));
  }
  if (bancos !== null) S.bancos = lista(bancos);
  mostrarListas(h, manterAba, doPoll, minerando);
  return vieram && !semArquivo;
}

// The tab counts, the tab to show and, when the list in view changed, its body.
function mostrarListas(h, manterAba, doPoll, minerando) {
  const conta = (id, v) => { const el = h.querySelector('#n-' + id); if (el) el.textContent = String(v); };
  for (const a of ['results', 'robustez', 'approved', 'pulado', 'arquivo']) conta(a, S.listas[a].length);
  conta('ports', S.portfolios.length);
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
  const assinatura = S.aba === 'colecoes' ? String(Math.random()) : S.aba + ':' + (l ? l.length : S.portfolios.length) + ':' + (l && l.length ? l[0].id + ':' + l[l.length - 1].id : '');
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
  try {
    const r = await api('/api/runs/' + state.curRun.id + '/strategies/delete', json({ ids }));
    if (r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
    toast(t('res.apagar.feito', { apagadas: n(r.deleted, 0), restam: n(r.remaining, 0) }), 'ok', 3000);
    S.sel.clear();
    await recarregar();
  } catch (e) { toast(t('res.apagar.falhou', { erro: erroDe(e) }), 'bad', 4000); }
}

// chaves: res.limpar.aprovadas res.limpar.robustez res.limpar.results
async function limparAba() {
  const status = S.aba === 'approved' ? 'APROVADO' : S.aba === 'robustez' ? 'ROBUSTEZ' : 'RESULTADO';
  const alvo = t('res.limpar.' + (S.aba === 'approved' ? 'aprovadas' : S.aba === 'robustez' ? 'robustez' : 'results'));
  if (!(await confirmarApagar({ run_id: state.curRun.id, all: true, status }, t('res.limpar.confirma', { alvo })))) return;
  try {
    const r = await api('/api/runs/' + state.curRun.id + '/strategies/delete', json({ status }));
    if (r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
    toast(tn('res.limpar.feito', Number(r.deleted) || 0, { alvo: rotuloLimpar() }), 'ok', 3000);
    S.sel.clear();
    await recarregar();
  } catch (e) { toast(t('res.limpar.falhou', { erro: erroDe(e) }), 'bad', 4000); }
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

// ---- export ---------------------------------------------------------------------------------------------
async function exportarUma(sid) {
  let r;
  try { r = await fetch('/api/strategies/' + sid + '/mq5'); } catch (e) { return { status: 'recusada', erro: t('res.erro') }; }
  if (r.ok) {
    const txt = await r.text();
    const m = /filename="([^"]+)"/.exec(r.headers.get('content-disposition') || '');
    const nome = m ? m[1] : 'QN_' + sid + '.mq5';
    const url = URL.createObjectURL(new Blob([txt], { type: 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = nome;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    return { status: 'ok', arquivo: nome };
  }
  let corpo = null;
  try { corpo = await r.json(); } catch (e) { corpo = null; }
  const erro = corpo && typeof corpo.detail === 'string' ? corpo.detail : r.status === 409 ? t('res.exportar.nao_fiel') : 'HTTP ' + r.status;
  return { status: 'recusada', erro };
}

export async function exportarVarias(ids, { feito = 'res.exportar.baixando' } = {}) {
  if (S.exportando || !ids || !ids.length) return;
  S.exportando = true;
  let ok = 0, erro = '';
  try {
    for (const sid of ids) {
      const r = await exportarUma(sid);
      if (r.status === 'ok') ok++; else if (!erro) erro = r.erro;
    }
  } finally { S.exportando = false; }
  // chaves: res.exportar.baixando.um res.exportar.baixando.varios
  if (ok === ids.length) toast(tn(feito, ok), 'ok', 3000);
  else if (ok) toast(tn('res.exportar.lote_parcial', ok, { ok, total: ids.length, erro }), 'bad', 6000);
  else toast(t('res.exportar.recusado', { erro }), 'bad', 4200);
}

// A red time-zone chip (the advisor would not trade on this account) asks first; anything else
// exports at once.
function confirmarFuso(r) {
  const f = fusoDoRelatorio(r);
  if (!f || f.nivel !== 'g1') return Promise.resolve(true);
  return new Promise((fim) => {
    const d = abrirDialogo({ largura: 560, titulo: t('res.fuso.janela'), aoFechar: () => fim(false) });
    d.card.classList.add('fuso-dialogo');
    d.corpo.innerHTML = `<p><span class="chip fuso-chip g1">${esc(f.chip)}</span></p>${fusoHTML(f)}`;
    d.botao(t('comum.cancelar'), 'btn ghost').addEventListener('click', () => d.fechar(false));
    const ok = d.botao(t('res.fuso.baixar'), 'btn g');
    ok.id = 'fuso-baixar';
    ok.addEventListener('click', () => { d.fechar(true); fim(true); });
    ok.focus();
  });
}

async function exportarDoRelatorio(sid) {
  if (S.exportando) return;
  if (!(await confirmarFuso(S.rel))) return;
  if (S.exportando) return;
  S.exportando = true;
  try {
    const r = await exportarUma(sid);
    if (r.status === 'ok') toast(t('res.exportar.feito', { arquivo: r.arquivo }), 'ok');
    else toast(t('res.exportar.recusado', { erro: r.erro }), 'bad', 4200);
  } finally { S.exportando = false; }
}


// ---- report view ---------------------------------------------------------------------------------------
const ABAS_EA = ['resumo', 'amostra', 'trades', 'capital', 'analise', 'mc', 'wf', 'cenarios', 'la', 'reteste', 'studio', 'config', 'code'];
// chaves: res.aba.resumo res.aba.amostra res.aba.trades res.aba.capital res.aba.analise res.aba.mc res.aba.wf res.aba.cenarios res.aba.la res.aba.reteste res.aba.studio res.aba.config res.aba.code


function areaDeRelatorio(h) { return h ? h.querySelector('#report') : null; }

// Every opening takes a request number (only the latest opening draws) and remembers the wizard's
// station, so closing the report returns to it.
// An opening asked from the keyboard (Enter on a grid row) takes the focus to the report it draws,
// so it is not left on a row out of view.
function comecarAbertura(h) {
  S.hostRel = h;
  const a = document.activeElement;
  S.focarRel = !!(a && a.matches('tr.drow') && a.matches(':focus-visible'));
  const meu = ++S.pedido;
  lembrarEstacao();
  return { meu, area: areaDeRelatorio(h) };
}

export async function abrirEstrategia(h, sid) {
  const { meu, area } = comecarAbertura(h);
  if (!area) return;
  if (S.painel && area.querySelector('.nf-tela')) { try { S.painel.destruir(); } catch (e) { /* gone */ } S.painel = null; }
  area.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.montando'))}</div>`;
  const [rel, det] = await Promise.all([
    api('/api/strategies/' + sid + '/report?lang=' + lang()).then((x) => ({ ok: true, x })).catch((e) => ({ ok: false, e })),
    api('/api/strategies/' + sid + '?lang=' + lang()).catch(() => null),
  ]);
  if (meu !== S.pedido || !vivo(area)) return;
  if (!rel.ok) {
    S.rel = null;
    // Without its report a strategy still shows its rule, from its own record.
    const regra = det && det.rule ? `<div class="caixa"><b>${esc(t('res.cfg.regra'))}</b><div class="cfg-regra">${esc(det.rule)}</div></div>` : '';
    area.innerHTML = `<div class="res-falha"><div>${esc(t('res.sem_relatorio', { erro: erroDe(rel.e) }))}</div><div class="g-faint">${esc(t('res.sem_relatorio.dica'))}</div>${regra}`
      + (h.querySelector('#minebar') ? `<button type="button" class="btn ghost" id="rel-fechar">${esc(t('res.relatorio.fechar'))}</button>` : '') + '</div>';
    const f = area.querySelector('#rel-fechar');
    if (f) f.addEventListener('click', () => montarPainel(S.estacao, true));
    return;
  }
  S.tradesSort = { key: null, dir: -1 };
  instalarRelatorio(rel.x, { sid, detalhe: det, port: false });
  desenharRelatorio();
}

function instalarRelatorio(r, { sid = null, pid = null, detalhe = null, port = false }) {
  S.rel = Object.assign(r || {}, { _sid: sid, _pid: pid, _port: port, _detail: detalhe });
  S.rel._agg = agregados(S.rel.trades);
  let m = {};
  if (!port && detalhe && detalhe.metrics_json) { try { m = typeof detalhe.metrics_json === 'object' ? detalhe.metrics_json : JSON.parse(detalhe.metrics_json); } catch (e) { m = {}; } }
  S.metDet = m && typeof m === 'object' ? m : {};
  S.abaRel = 'resumo';
  S.fatia = 'all';
}

ganchos.comecarAbertura = comecarAbertura;
ganchos.desenharCorpo = () => desenharCorpo();
ganchos.recarregar = () => recarregar();
ganchos.exportarVarias = (ids, o) => exportarVarias(ids, o);
ganchos.abrirEstrategia = (h, sid) => abrirEstrategia(h, sid);
ganchos.mostrarPortfolio = (r, pid) => {
  const area = areaDeRelatorio(host());
  if (S.painel && area && area.querySelector('.nf-tela')) { try { S.painel.destruir(); } catch (e) { /* gone */ } S.painel = null; }
  instalarRelatorio(r, { pid, port: true });
  desenharRelatorio();
};

export function mostrarRelatorioPortfolio(h, r, aba) {
  S.hostRel = h;
  instalarRelatorio(r, { pid: r && r.strategy ? r.strategy.id ?? null : null, port: true });
  S.abaRel = aba || 'resumo';
  desenharRelatorio();
}

// Draws a report built by the caller, as if its route had answered (browser tests of the panes).
export function test_mostrarRelatorio(h, r, detalhe, aba) {
  S.hostRel = h;
  ++S.pedido;
  S.tradesSort = { key: null, dir: -1 };
  instalarRelatorio(r, { sid: r && r.strategy ? r.strategy.id : null, detalhe, port: false });
  if (aba) S.abaRel = aba;
  desenharRelatorio();
}

// A refined strategy's badge says what the refinement changed and the rule it started from, as the
// refinement stored them beside its measures ("—" for what it did not store).
function dicaDoRefino() {
  const m = S.metDet || {};
  const eixos = String(m.refino_eixos ?? '').split(',').map((e) => e.trim()).filter(Boolean).map(rotuloEixo).join(', ');
  const antes = typeof m.origem_regra === 'string' && m.origem_regra.trim() ? m.origem_regra : '';
  return t('res.refino.dica', { eixos: eixos || '—', antes: antes || '—' });
}

// chaves: res.selo.aprovada res.selo.pulada res.selo.result
function selosHTML(r) {
  const s = r.strategy || {};
  const ctx = r.contexto || {};
  let h = '';
  if (s.copia_de) h += `<span class="badge re" title="${esc(t('res.copia.dica'))}">${esc(s.copia_de.apagada ? t('res.copia.apagada') : t('res.copia.de', { fabrica: s.copia_de.fabrica || '' }))}</span>`;
  if (ctx.presumido) h += `<span class="badge pl" title="${esc(t('res.ctx_presumido.dica'))}">${esc(t('res.ctx_presumido'))}</span>`;
  if (s.motor_antigo) h += `<span class="badge pl" title="${esc(t('res.motor_antigo.dica'))}">${esc(t('res.motor_antigo'))}</span>`;
  return h + G.seloReprovaria(s);
}

function desenharRelatorio() {
  const h = host();
  const area = areaDeRelatorio(h);
  const r = S.rel;
  if (!area || !r) return;
  const abas = r._port ? ABAS_PORT : ABAS_EA;
  if (!abas.includes(S.abaRel)) S.abaRel = 'resumo';
  const s = r.strategy || {};
  const ctx = r.contexto || {};
  const run = state.curRun || {};
  let cab = '';
  if (r._port) {
    cab = cabecalhoPortfolio(r);
  } else {
    const st = s.status === 'APROVADO' ? 'aprovada' : s.status === 'PULADO' ? 'pulada' : 'result';
    cab = `<span class="badge ${st === 'aprovada' ? 'ap' : st === 'pulada' ? 'pl' : 're'}">${esc(t('res.selo.' + st))}</span> `
      + (s.origem === 'refino' ? `<span class="badge rf" title="${esc(dicaDoRefino())}">⇗ ${esc(t('res.refino'))}</span> ` : '')
      + `<b>${esc(t('res.head.estrategia', { sid: s.numero ?? s.id ?? r._sid }))}</b>`
      + (s.preset_label ? ` <span class="chip" title="${esc(t('res.chip_ideia.dica') + (s.preset ? ' (' + s.preset + ')' : ''))}">${esc(s.preset_label)}</span>` : '')
      + ` · ${esc([ctx.symbol || run.symbol, ctx.timeframe || run.timeframe].filter(Boolean).join(' '))}`
      + (ctx.conta_custos && ctx.conta_custos.rotulo ? ` · <span title="${esc(t('res.head.custos_conta.dica'))}">${esc(t('res.head.custos_conta', { rotulo: ctx.conta_custos.rotulo }))}</span>` : '')
      + ` · <span class="g-faint">${esc(t('res.head.regra_no_config'))}</span> <span id="selos-ea">${selosHTML(r)}</span>`;
  }
  let bts = '';
  if (r._port) bts = `<button type="button" class="btn ghost" id="rel-exp-membros">${esc(t('res.acao.exportar_membros'))}</button>`;
  else {
    bts = `<button type="button" class="btn g" id="rel-testar">▶ ${esc(t('res.acao.testar'))}</button>`
      + `<button type="button" class="btn ghost" id="rel-mq5">${esc(t('res.acao.exportar_mq5'))}</button>`
      + `<a class="btn ghost rel-pacote" href="/api/strategies/${esc(r._sid)}/pacote.json" download="EA_${esc(s.numero ?? r._sid)}_vorlith.json" title="${esc(t('res.acao.pacote.dica'))}">`
      + `<img src="/web/marca/vorlith-factory.svg" alt="" width="26" height="26"><b>${esc(t('res.acao.pacote'))}</b> <small>${esc(t('res.acao.pacote.sub'))}</small></a>`;
  }
  if (h.querySelector('#minebar')) bts += `<button type="button" class="btn ghost" id="rel-fechar">${esc(t('res.relatorio.fechar'))}</button>`;
  const tabs = abas.map((a) => `<button type="button" role="tab" class="rtab${a === S.abaRel ? ' on' : ''}" data-rt="${a}" aria-selected="${a === S.abaRel}">${esc(t('res.aba.' + a))}</button>`).join('');
  area.innerHTML = `<div class="rel"><div class="rel-hd"><div class="rel-id">${cab}</div><div class="rel-bts">${bts}</div></div>`
    + `<div id="funnel-result"></div><div class="rel-tabs" role="tablist">${tabs}</div><div id="rpane"></div></div>`;
  setasNasAbas(area.querySelector('.rel-tabs'), '[data-rt]');
  for (const b of area.querySelectorAll('[data-rt]')) b.addEventListener('click', () => {
    S.abaRel = b.dataset.rt;
    for (const x of area.querySelectorAll('[data-rt]')) { x.classList.toggle('on', x === b); x.setAttribute('aria-selected', String(x === b)); }
    desenharPainelRel();
  });
  const on = (id, fn) => { const b = area.querySelector('#' + id); if (b) b.addEventListener('click', fn); };
  on('rel-fechar', () => { S.rel = null; montarPainel(S.estacao, true); });
  on('rel-testar', () => testarFunil(r._sid));
  on('rel-mq5', () => exportarDoRelatorio(r._sid));
  on('rel-exp-membros', () => exportarVarias(Array.isArray(s.member_ids) ? s.member_ids : []));
  if (r._port) ligarCabecalhoPortfolio(area, r, h);
  desenharPainelRel();
  // Only while the focus is still on a row or loose: a report that comes once the trader has gone
  // on (a dialog opened meanwhile, another control) leaves the focus where it is.
  const a = document.activeElement;
  if (S.focarRel && (focoSolto() || (a && a.matches('tr.drow')))) {
    const aba = area.querySelector('.rel-tabs [aria-selected="true"]');
    if (aba) { aba.focus({ preventScroll: true }); area.querySelector('.rel').scrollIntoView({ block: 'start' }); }
  }
  S.focarRel = false;
}

async function testarFunil(sid) {
  const h = host();
  const b = h && h.querySelector('#rel-testar');
  const box = h && h.querySelector('#funnel-result');
  if (!b || !box) return;
  b.disabled = true;
  b.textContent = t('res.funil.rodando');
  box.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.funil.rodando.detalhe'))}</div>`;
  let r;
  try { r = await api('/api/strategies/' + sid + '/funnel', { method: 'POST' }); } catch (e) {
    box.innerHTML = `<div class="g-amber">${esc(t('res.funil.falhou', { erro: erroDe(e) }))}</div>`;
    b.disabled = false;
    b.textContent = '▶ ' + t('res.acao.testar');
    return;
  }
  box.innerHTML = funilHTML(r);
  if (r.remedida && r.linha) G.publicarLinhas([r.linha]);
  b.disabled = false;
  b.textContent = '▶ ' + t('res.acao.testar');
}

// The stored statuses in the reader's words; any other text as it came.
// chaves: grade.status.aprovada grade.status.pulada grade.status.reprovada
const ROTULO_DO_STATUS = { APROVADO: 'grade.status.aprovada', PULADO: 'grade.status.pulada', REPROVADO: 'grade.status.reprovada' };
const rotuloDoStatus = (s) => (ROTULO_DO_STATUS[s] ? t(ROTULO_DO_STATUS[s]) : String(s ?? ''));

// The verdict's values come from stored stage names and reasons: they are escaped before they enter
// the message's markup.
export function funilHTML(r) {
  let h = r.approved
    ? `<div><span class="g-green">✓ ${esc(rotuloDoStatus(r.status))}</span> — ${esc(t('res.funil.passou'))}</div>`
    : `<div>${t('res.funil.reprovou_html', { etapa: esc(r.failed_at ? G.stageName(r.failed_at) : ''), motivo: esc(r.reason || '') })}</div>`;
  h += '<div class="funil-chips">';
  for (const st of Array.isArray(r.stages) ? r.stages : []) {
    const np = st.metrics && st.metrics.nao_pedido;
    const marca = !st.passed ? '<span class="g-red">✗</span>' : st.skipped || np ? '<span class="g-amber">◑</span>' : '<span class="g-green">✓</span>';
    const extra = np ? ' · ' + t('res.cascata.pulada') + ': ' + t('res.cascata.sem_mercado') : '';
    h += `<span class="chip" title="${esc(st.reason || '')}">${marca} ${esc(G.stageName(st.name) + extra)}</span>`;
  }
  h += '</div>';
  if (r.remedida) h += `<div class="g-faint">${esc(t('res.funil.remedida'))}</div>`;
  return h;
}

ganchos.redesenharPainel = () => desenharPainelRel();
function desenharPainelRel() {
  const h = host();
  const p = h && h.querySelector('#rpane');
  const r = S.rel;
  if (!p || !r) return;
  const fn = {
    resumo: painelResumo, trades: painelTrades, wf: painelWf, reteste: painelReteste, studio: painelEstudio, config: painelConfig, code: painelCodigo,
    capital: painelCapital, analise: painelAnalise, amostra: painelAmostra, mc: painelMc, cenarios: painelCenarios, la: painelLa,
    corr: painelCorr, gestao: painelGestao,
  }[S.abaRel] || (ABAS_EA.includes(S.abaRel) || ABAS_PORT.includes(S.abaRel) ? painelFiguras : painelResumo);
  fn(p, r);
}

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
