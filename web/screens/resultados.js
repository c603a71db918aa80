// The factory page: header with the mining pill, the report area (the configuration wizard or the
// report of one strategy or portfolio) and the bank panel with the list tabs and the grid.
import { register, state, t, tn, tg, n, dinheiro, nLote, lang, esc, api, toast, go } from '/web/app.js';
import { confirmarApagar } from '/web/apagar.js';
import * as G from '/web/screens/grade.js';
import * as RC from '/web/screens/resumo_contas.js';
import { tempoDeBarras, tempoTitulo } from '/web/screens/tempo.js';

export { gruposDoSeletor, ligarToqueLongo } from '/web/screens/grade.js';

const POLL_MS = 1200;
const ABAS = ['results', 'robustez', 'approved', 'pulado', 'arquivo', 'portfolios'];
const STATUS_DA_ABA = { results: 'RESULTADO', robustez: 'ROBUSTEZ', approved: 'APROVADO', pulado: 'PULADO' };
// chaves: res.dtab.results res.dtab.robustez res.dtab.approved res.dtab.pulado res.dtab.arquivo res.dtab.portfolios
// chaves: res.vazio.results res.vazio.robustez res.vazio.approved res.vazio.pulado res.vazio.arquivo res.vazio.geral
const json = (corpo) => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });
const erroDe = (e) => (e && (typeof e.detail === 'string' ? e.detail : e.message)) || t('res.erro');

// ---- screen state (survives leaving and re-entering the screen) -------------------------------------
const S = {
  aba: 'approved', abaManual: false,
  listas: { results: [], robustez: [], approved: [], pulado: [], arquivo: [] },
  portfolios: [], bancos: [], banco: null, itensBanco: [],
  sel: new Set(), selp: new Set(), sort: { key: null, dir: -1 }, filtro: { symbol: '', timeframe: '' },
  alturaBanco: 250, ultimo: { t: 0, assinatura: '' }, naoUsadas: { fabrica: null, tudo: null }, pollPorts: false,
  rel: null, metDet: {}, abaRel: 'resumo', fatia: 'all', janela: 'comum', pedido: 0, hostRel: null,
  painel: null, estacao: 'ligar', laudo: { texto: '', runId: null, erro: '' }, timer: 0, ouvintes: false,
  recolher: () => {}, tradesSort: { key: null, dir: -1 }, exportando: false,
};

export const STYLE = '<link rel="stylesheet" href="/web/styles/resultados.css?v=res-1">';

const host = () => S.hostRel;
const vivo = (h) => !!h && document.contains(h);

function ctxDaGrade() { return { sel: S.sel, selp: S.selp, curRun: state.curRun }; }
function lugarAtual() {
  if (S.aba === 'colecoes' && S.banco) return { tipo: 'banco', id: S.banco.id };
  return { tipo: 'aba', run_id: state.curRun ? state.curRun.id : null, aba: S.aba };
}

function laudoParaPainel() {
  const l = S.laudo;
  return l.runId !== null && (l.texto || l.erro) ? { runId: l.runId, texto: l.texto, erro: l.erro } : null;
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
  if (seguir) seguirMineracao(state.curRun);
});

function layout(run) {
  const tabs = ABAS.map((a) => `<button type="button" class="rtab${a === S.aba ? ' on' : ''}" data-tab="${a}">${esc(t('res.dtab.' + a))} <span class="rtn" id="n-${a === 'portfolios' ? 'ports' : a}">·</span></button>`).join('');
  return `<div class="res-tela"><div class="res-topo"><div><div class="crumb">${esc(t('res.fabrica'))}</div><h1>${esc(run.name || '')}</h1>`
    + `<div class="res-sub">${esc([run.symbol, run.timeframe].filter(Boolean).join(' · '))}</div></div>`
    + '<div class="res-dir"><div id="minepill" class="minepill" hidden></div><div id="nf-chave"></div></div></div>'
    + '<div id="minebar"></div><div id="report"></div>'
    + `<div class="res-banco">${G.alcaHTML('bank-resize')}<div class="res-tabs" role="tablist">${tabs}<span id="abas-banco"></span>`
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
  const tick = async () => {
    if (parado()) { clearInterval(meu); if (S.timer === meu) S.timer = 0; return; }
    const jobId = state.activeMine.jobId;
    let job;
    try { job = await api('/api/jobs/' + encodeURIComponent(jobId)); } catch (e) { return; }
    let rec = state.curRun;
    try { rec = Object.assign({}, state.curRun, await api('/api/runs/' + run.id)); } catch (e) { /* keep */ }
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
    await carregarListas(rec, true, !feito, true);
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

async function carregarListas(run, manterAba, doPoll, minerando) {
  const h = host();
  if (!run || !vivo(h)) return;
  const base = '/api/runs/' + run.id;
  const vazio = () => [];
  const [r, rb, ap, pl, ar, ports, bancos] = await Promise.all([
    ...['RESULTADO', 'ROBUSTEZ', 'APROVADO', 'PULADO'].map((s) => api(base + '/strategies?status=' + s).then((x) => ({ ok: true, x })).catch(() => ({ ok: false }))),
    api(base + '/arquivadas').catch(vazio), api(base + '/portfolios').catch(vazio), api('/api/collections?run_id=' + run.id).catch(() => null),
  ]);
  if (!vivo(h) || S.hostRel !== h) return;
  const lista = (x) => (Array.isArray(x) ? x : []);
  if (![r, rb, ap, pl].every((x) => x.ok)) {
    S.listas = { results: [], robustez: [], approved: [], pulado: [], arquivo: [] };
    S.portfolios = [];
  } else {
    S.listas = { results: lista(r.x), robustez: lista(rb.x), approved: lista(ap.x), pulado: lista(pl.x), arquivo: lista(ar) };
    S.portfolios = lista(ports).map((p) => Object.assign({}, p, { portfolio: true }));
  }
  if (bancos !== null) S.bancos = lista(bancos);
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
  desenharAbasDeBanco();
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
  const lista = S.aba === 'colecoes' ? S.itensBanco : (S.listas[S.aba] || []);
  const rows = G.filtrarLinhas(lista, S.filtro);
  const filtro = G.barraDeFiltro(lista, S.filtro);
  let topo = '';
  if (S.aba === 'arquivo') topo = painelArquivo();
  if (!rows.length) {
    const nota = lista.length ? t('grade.filtro.vazio') : t(STATUS_DA_ABA[S.aba] || S.aba === 'arquivo' ? 'res.vazio.' + S.aba : 'res.vazio.geral');
    corpo.innerHTML = topo + filtro + `<div class="res-nota">${esc(nota)}</div>`;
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

function desenharAbasDeBanco() {
  const h = host();
  const el = h && h.querySelector('#abas-banco');
  if (!el) return;
  el.innerHTML = S.bancos.map((b) => `<button type="button" class="rtab${S.aba === 'colecoes' && S.banco && S.banco.id === b.id ? ' on' : ''}" data-banco="${esc(b.id)}">⊟ ${esc(b.name || '')}</button>`).join('');
  for (const b of el.querySelectorAll('[data-banco]')) b.addEventListener('click', () => abrirBanco(Number(b.dataset.banco)));
}

async function abrirBanco(id) {
  S.aba = 'colecoes';
  S.banco = S.bancos.find((b) => Number(b.id) === id) || { id };
  S.sel.clear();
  S.selp.clear();
  try {
    const c = await api('/api/collections/' + id);
    S.itensBanco = [...(c.strategies || []), ...(c.portfolios || []).map((p) => Object.assign({}, p, { portfolio: true }))];
  } catch (e) {
    S.itensBanco = [];
    toast(erroDe(e), 'bad', 4000);
  }
  desenharCorpo();
}

function aposColar() {
  if (S.aba === 'colecoes' && S.banco) abrirBanco(S.banco.id);
  else api('/api/collections?run_id=' + (state.curRun && state.curRun.id)).then((b) => { S.bancos = Array.isArray(b) ? b : []; desenharAbasDeBanco(); }).catch(() => {});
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
    onCopy: (itens, botao) => toast(t('res.banco.indisponivel'), 'info'),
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
  if (!window.confirm(tn('res.arquivo.lote.confirma', k, { onde: t('res.arquivo.escopo.' + escopo) }) + '\n\n' + t('res.arquivo.lote.garantia'))) return;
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
  for (const id of ['act-port', 'act-merge', 'act-del-port', 'act-abrir-banco', 'act-unlink', 'act-copy', 'act-master']) on(id, () => acaoDeBanco(id));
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

// Banks, portfolios and the master bank live behind routes that answer "not available" for now:
// the action asks and shows the route's refusal.
async function acaoDeBanco(id, sids = [...S.sel], pids = [...S.selp]) {
  const corpo = {
    'act-port': ['/api/runs/' + (state.curRun && state.curRun.id) + '/portfolios', { strategy_ids: sids }],
    'act-merge': ['/api/portfolios/merge', { ids: pids }],
    'act-master': ['/api/colar', { destino: { tipo: 'hub' }, strategy_ids: sids, portfolio_ids: pids, recortar_de: null }],
  }[id];
  if (id === 'act-abrir-banco') { await G.abrirNumBanco(pids, state.curRun ? state.curRun.id : null); return; }
  if (!corpo) { toast(t('res.banco.indisponivel'), 'info'); return; }
  try {
    await api(corpo[0], json(corpo[1]));
    S.sel.clear();
    S.selp.clear();
    await recarregar();
  } catch (e) { toast(t('res.banco.falhou', { erro: erroDe(e) }), 'bad', 5000); }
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

async function exportarDoRelatorio(sid) {
  if (S.exportando) return;
  S.exportando = true;
  try {
    const r = await exportarUma(sid);
    if (r.status === 'ok') toast(t('res.exportar.feito', { arquivo: r.arquivo }), 'ok');
    else toast(t('res.exportar.recusado', { erro: r.erro }), 'bad', 4200);
  } finally { S.exportando = false; }
}

export async function mandarProMaster(sids, pids) { await acaoDeBanco('act-master', sids, pids); }
export async function mesclarPortfolios(pids) { await acaoDeBanco('act-merge', [], pids); }

// ---- report view ---------------------------------------------------------------------------------------
const ABAS_EA = ['resumo', 'amostra', 'trades', 'capital', 'analise', 'mc', 'wf', 'cenarios', 'la', 'reteste', 'studio', 'config', 'code'];
const ABAS_PORT = ['resumo', 'trades', 'capital', 'analise', 'mc', 'corr', 'gestao'];
// chaves: res.aba.resumo res.aba.amostra res.aba.trades res.aba.capital res.aba.analise res.aba.mc res.aba.wf res.aba.cenarios res.aba.la res.aba.reteste res.aba.studio res.aba.config res.aba.code res.aba.corr res.aba.gestao

function numero(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean' || typeof v === 'object') return null;
  const x = Number(v);
  return Number.isFinite(x) ? x : null;
}

export function agregados(trades) {
  const monthly = {}, byh = {}, byd = {}, bs = { long: { n: 0, net: 0 }, short: { n: 0, net: 0 } }, wins = [], losses = [];
  for (const tr of trades || []) {
    const p = numero(tr.pnl) ?? 0;
    if (tr.exit_time) { const k = String(tr.exit_time).slice(0, 7); monthly[k] = (monthly[k] || 0) + p; }
    const hh = parseInt(String(tr.entry_time || '').slice(11, 13), 10);
    if (Number.isInteger(hh)) byh[hh] = (byh[hh] || 0) + p;
    const ms = Date.parse(String(tr.entry_time || '').replace(' ', 'T') + 'Z');
    if (Number.isFinite(ms)) { const d = (new Date(ms).getUTCDay() + 6) % 7; byd[d] = (byd[d] || 0) + p; }
    const lado = tr.side === 'short' ? 'short' : 'long';
    bs[lado].n++;
    bs[lado].net += p;
    (p >= 0 ? wins : losses).push(p);
  }
  return { monthly, byh, byd, bs, wins, losses };
}

function dinCompacto(v) { return typeof v === 'object' && v !== null ? '—' : G.dinheiroCompacto(v); }
function duracao(ms) {
  if (!(ms > 0)) return '—';
  const min = Math.round(ms / 60000);
  if (min < 60) return n(min, 0) + t('res.dur.min');
  if (min < 1440) { const h = Math.floor(min / 60), m = min % 60; return n(h, 0) + t('res.dur.h') + (m ? ' ' + n(m, 0) + t('res.dur.min') : ''); }
  const d = Math.floor(min / 1440), h = Math.floor((min % 1440) / 60);
  return n(d, 0) + t('res.dur.d') + (h ? ' ' + n(h, 0) + t('res.dur.h') : '');
}
// chaves: res.saida.sl res.saida.tp res.saida.trail res.saida.be res.saida.time res.saida.friday res.saida.eod
function rotuloSaida(c) {
  if (c === null || c === undefined || c === '') return '—';
  return ['sl', 'tp', 'trail', 'be', 'time', 'friday', 'eod'].includes(c) ? t('res.saida.' + c) : String(c);
}
const casasDe = (x) => (Number.isInteger(x && x.casas) ? x.casas : 2);
const numeroDe = (r, id) => { const m = r && r.numeros; return m && m[id] !== undefined ? m[id] : id; };

function areaDeRelatorio(h) { return h ? h.querySelector('#report') : null; }

// Every opening takes a request number (only the latest opening draws) and remembers the wizard's
// station, so closing the report returns to it.
function comecarAbertura(h) {
  S.hostRel = h;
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

export async function abrirPortfolio(h, pid) {
  const { meu, area } = comecarAbertura(h);
  if (!area) return;
  const espera = setTimeout(() => { if (meu === S.pedido) area.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.mesclando'))}</div>`; }, 250);
  let r;
  try { r = await api('/api/portfolios/' + pid + '/report' + (S.janela === 'longa' ? '?janela=longa' : '')); } catch (e) {
    clearTimeout(espera);
    if (meu === S.pedido && vivo(area)) { S.rel = null; area.innerHTML = `<div class="res-falha">${esc(t('res.sem_portfolio', { erro: erroDe(e) }))}</div>`; }
    return;
  }
  clearTimeout(espera);
  if (meu !== S.pedido || !vivo(area)) return;
  if (S.painel && area.querySelector('.nf-tela')) { try { S.painel.destruir(); } catch (e) { /* gone */ } S.painel = null; }
  instalarRelatorio(r, { pid, port: true });
  desenharRelatorio();
}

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
    const membros = Array.isArray(s.member_ids) ? s.member_ids : [];
    cab = `<span class="badge ap">${esc(t('res.selo.portfolio'))}</span> <b>${s.id !== undefined && s.id !== null ? '#portfolio' + esc(s.numero ?? s.id) : esc(t('res.conjunto_nao_salvo'))}</b> ${esc(s.name || '')}`
      + ` · ${esc(tn('res.head.eas', membros.length))} (${esc(membros.map((m) => '#' + numeroDe(r, m)).join(', '))})`
      + ` · ${esc([s.symbol || run.symbol, s.timeframe || run.timeframe].filter(Boolean).join(' '))}`;
    if (ctx.date_from || ctx.date_to) {
      const longa = S.janela === 'longa';
      const desc = Number(ctx.dias_descartados) || 0;
      cab += `<div class="rel-janela${desc ? ' g-amber' : ''}">${esc(t(longa ? 'res.janela.longa' : 'res.janela.comum'))} ${esc((ctx.date_from || '?') + ' → ' + (ctx.date_to || '?'))}`
        + ` (${esc(tn('res.janela.dias', Number(ctx.dias) || 0))})${!longa && desc ? ' · ' + esc(tn('res.janela.descartados', desc)) : ''}`
        + ` <button type="button" class="btn ghost" id="rel-janela" title="${esc(t(longa ? 'res.janela.voltar.dica' : 'res.janela.completo.dica'))}">${longa ? '↺ ' + esc(t('res.janela.comum')) : '⤢ ' + esc(t('res.janela.completo'))}</button></div>`;
    }
  } else {
    const st = s.status === 'APROVADO' ? 'aprovada' : s.status === 'PULADO' ? 'pulada' : 'result';
    cab = `<span class="badge ${st === 'aprovada' ? 'ap' : st === 'pulada' ? 'pl' : 're'}">${esc(t('res.selo.' + st))}</span> `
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
  on('rel-janela', (ev) => { ev.currentTarget.disabled = true; ev.currentTarget.textContent = t('res.recalculando'); S.janela = S.janela === 'longa' ? 'comum' : 'longa'; abrirPortfolio(h, r._pid); });
  desenharPainelRel();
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

// The verdict's values come from stored stage names and reasons: they are escaped before they enter
// the message's markup.
export function funilHTML(r) {
  let h = r.approved
    ? `<div><span class="g-green">✓ ${esc(r.status)}</span> — ${esc(t('res.funil.passou'))}</div>`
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

function desenharPainelRel() {
  const h = host();
  const p = h && h.querySelector('#rpane');
  const r = S.rel;
  if (!p || !r) return;
  const fn = {
    resumo: painelResumo, trades: painelTrades, wf: painelWf, reteste: painelReteste, studio: painelEstudio, config: painelConfig, code: painelCodigo,
    capital: painelCapital, analise: painelAnalise, amostra: painelAmostra, mc: painelMc, cenarios: painelCenarios, la: painelLa,
  }[S.abaRel] || (ABAS_EA.includes(S.abaRel) || ABAS_PORT.includes(S.abaRel) ? painelFiguras : painelResumo);
  fn(p, r);
}

// ---- summary ---------------------------------------------------------------------------------------------
// chaves: res.fatia.all res.fatia.is res.fatia.oos res.fatia.oos2 res.fatia.is.longo res.fatia.oos.longo res.fatia.oos2.longo
function relatorioFatiado(r, fatia) {
  if (fatia === 'all') return r;
  const inicio = numero(r.money && r.money.start_balance) ?? 0;
  let soma = 0, custo = 0;
  const trades = (r.trades || []).filter((x) => x.slice === fatia).map((x) => {
    soma += numero(x.pnl) ?? 0;
    custo += numero(x.cost) ?? 0;
    return Object.assign({}, x, { balance: Math.round((inicio + soma) * 100) / 100 });
  });
  const net = Math.round(soma * 100) / 100;
  return Object.assign({}, r, {
    trades, n_trades: trades.length, stats: (r.stats_fatia && r.stats_fatia[fatia]) || r.stats,
    money: Object.assign({}, r.money, { net, cost_total: Math.round(custo * 100) / 100, start_balance: inicio, end_balance: Math.round((inicio + net) * 100) / 100 }),
    _agg: agregados(trades),
  });
}

function linhaFig(rot, valor, cor) { return `<div class="fig"><span>${esc(rot)}</span><b class="${cor || ''}">${esc(valor)}</b></div>`; }
const corSinal = (v) => ((numero(v) ?? 0) >= 0 ? 'g-green' : 'g-red');

function painelResumo(p, rTodo) {
  const r = rTodo._port ? rTodo : relatorioFatiado(rTodo, S.fatia);
  const trades = r.trades || [];
  let barra = '';
  if (!rTodo._port) {
    const contar = (f) => (f === 'all' ? (rTodo.trades || []).length : (rTodo.trades || []).filter((x) => x.slice === f).length);
    barra = '<div class="fatias">' + ['all', 'is', 'oos', 'oos2'].filter((f) => f !== 'oos2' || contar(f) > 0)
      .map((f) => `<button type="button" class="rtab${S.fatia === f ? ' on' : ''}" data-fatia="${f}">${esc(t('res.fatia.' + f))} ${esc(n(contar(f), 0))}</button>`).join('')
      + (S.fatia !== 'all' ? `<span class="g-faint">${esc(t('res.fatia.aviso', { fatia: t('res.fatia.' + S.fatia + '.longo') }))}</span>` : '') + '</div>';
  }
  const money = r.money || {};
  const stats = r.stats || {};
  const dd = stats.drawdown || {};
  const inicio = numero(money.start_balance) ?? 0;
  const saldos = RC.saldosDosTrades(trades, inicio);
  const quedas = RC.quedaDoTopo(saldos);
  const cons = RC.constancia(trades);
  const p95 = S.fatia === 'all' || rTodo._port ? RC.p95DoMonteCarlo(r.montecarlo) : null;
  const lucro = RC.desenhoDoLucro(saldos);
  const queda = RC.desenhoDaQueda(quedas, p95);
  const barras = RC.barrasPorMes(cons ? cons.mesesLista : []);
  const meses = t('res.meses').split(',');
  const ret = inicio ? 100 * (numero(money.net) ?? 0) / inicio : null;
  const svgLucro = lucro ? `<svg class="mini" viewBox="0 0 400 40" preserveAspectRatio="none"><path d="${lucro.area}" class="area-g"/><path d="${lucro.linha}" class="linha-g"/></svg>` : '';
  const svgQueda = queda ? `<svg class="mini" viewBox="0 0 400 40" preserveAspectRatio="none"><path d="${queda.area}" class="area-r"/><path d="${queda.linha}" class="linha-r"/>`
    + (queda.p95Y !== null ? `<line x1="0" x2="400" y1="${queda.p95Y.toFixed(1)}" y2="${queda.p95Y.toFixed(1)}" class="p95" stroke-dasharray="3 4"/>` : '') + '</svg>' : '';
  const svgMeses = `<svg class="mini" viewBox="0 0 ${Math.max(10, barras.largura)} 40" preserveAspectRatio="none">${barras.barras.map((b) => `<rect x="${b.x}" y="${b.y.toFixed(1)}" width="7" height="${b.h.toFixed(1)}"><title>${esc(t('res.resumo.barra_mes', { mes: meses[b.mes - 1] || b.mes, ano: b.ano, trades: tn('res.resumo.trades', b.n) }))}</title></rect>`).join('')}</svg>`;
  const pf = numero(stats.profit_factor);
  let h = barra + '<div class="resumo-cols">'
    + `<div class="rcol verde"><div class="rtt">${esc(t('res.resumo.lucro_liquido'))}</div><div class="big ${corSinal(money.net)}">${esc(dinheiro(money.net))}${ret !== null ? ` <small title="${esc(t('res.resumo.retorno'))}">${esc(n(ret, 1))}%</small>` : ''}</div>${svgLucro}`
    + linhaFig(t('res.resumo.capital_inicial'), dinheiro(inicio)) + linhaFig(t('res.resumo.saldo_final'), dinheiro(money.end_balance)) + linhaFig(t('res.resumo.custo_total'), dinheiro(-Math.abs(numero(money.cost_total) ?? 0))) + '</div>'
    + `<div class="rcol vermelho"><div class="rtt">${esc(t('res.resumo.rebaixamento_max'))}</div><div class="big g-red">${numero(dd.max_dd_money) === null ? '—' : esc(dinheiro(-Math.abs(dd.max_dd_money)))}</div>${svgQueda}`
    + linhaFig(t('res.resumo.dd95'), p95 === null ? '—' : dinheiro(-p95)) + '</div>'
    + `<div class="rcol ambar"><div class="rtt">${esc(t('res.met.pf'))}</div><div class="big${pf !== null && pf < 1 ? ' g-red' : ''}">${esc(n(pf, 2))}${pf !== null && pf < 1.2 ? ' ⚠' : ''}</div>`
    + linhaFig(t('res.resumo.acerto_lado'), numero(stats.win_rate) === null ? '—' : n(stats.win_rate, 1) + '%', 'g-green') + '</div>'
    + `<div class="rcol azul"><div class="rtt">${esc(t('res.resumo.total_trades'))}</div><div class="big">${esc(n(r.n_trades ?? trades.length, 0))}${cons ? ` <small>${esc(tn('res.resumo.meses', cons.meses))}</small>` : ''}</div>${svgMeses}`
    + (cons ? linhaFig(t('res.resumo.trades_por_mes'), n(cons.porMes, 1)) + linhaFig(t('res.resumo.trades_por_semana'), n(cons.porSemana, 1))
      + linhaFig(t('res.resumo.semanas_com'), n(cons.semanasPct, 0) + '%') + linhaFig(t('res.resumo.maior_pausa'), cons.pausaDias === null ? '—' : tn('res.resumo.dias', Math.round(cons.pausaDias))) : '')
    + '</div></div>';
  h += `<div class="rtt">${esc(t('res.resumo.lucro_por_mes'))}</div>` + gradeMensal(r._agg.monthly, meses);
  p.innerHTML = h;
  for (const b of p.querySelectorAll('[data-fatia]')) b.addEventListener('click', () => { S.fatia = b.dataset.fatia; desenharPainelRel(); });
}

function gradeMensal(mensal, meses) {
  const chaves = Object.keys(mensal || {});
  if (!chaves.length) return `<div class="res-nota">${esc(t('res.mensal.sem_timestamp'))}</div>`;
  const anos = [...new Set(chaves.map((k) => k.slice(0, 4)))].sort().reverse();
  let h = `<table class="mensal"><thead><tr><th></th>${meses.map((m) => `<th>${esc(m)}</th>`).join('')}<th>${esc(t('res.mensal.ano'))}</th></tr></thead><tbody>`;
  for (const a of anos) {
    let tot = 0;
    h += `<tr><th>${esc(a)}</th>`;
    for (let m = 1; m <= 12; m++) {
      const v = mensal[a + '-' + String(m).padStart(2, '0')];
      if (v === undefined) { h += '<td>·</td>'; continue; }
      tot += v;
      h += `<td class="${v >= 0 ? 'm-pos' : 'm-neg'}" title="${esc(dinheiro(v))}">${esc(dinCompacto(v))}</td>`;
    }
    h += `<td class="${tot >= 0 ? 'g-green' : 'g-red'}">${esc(dinCompacto(tot))}</td></tr>`;
  }
  return h + '</tbody></table>';
}

// Tabs whose full drawings belong to later work show the report's own figures for now.
function painelFiguras(p, r) {
  const fontes = { capital: r.stats, analise: r.stats, amostra: r.amostra, mc: r.montecarlo, cenarios: r.cenarios, la: r.look_ahead, corr: r.correlacao, gestao: r.gestao };
  const o = fontes[S.abaRel];
  if (!o || typeof o !== 'object') { p.innerHTML = `<div class="res-nota">${esc(t('res.aba.sem_dados'))}</div>`; return; }
  const linhas = [];
  const andar = (obj, pre) => {
    for (const [k, v] of Object.entries(obj)) {
      if (v && typeof v === 'object' && !Array.isArray(v)) andar(v, pre + k + '.');
      else if (typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean') linhas.push([pre + k, typeof v === 'number' ? n(v, Number.isInteger(v) ? 0 : 2) : String(v)]);
    }
  };
  andar(o, '');
  p.innerHTML = `<div class="figs">${linhas.slice(0, 200).map(([k, v]) => linhaFig(k, v)).join('')}</div>`;
}

// ---- capital and analysis ---------------------------------------------------------------------------------
export function painelCapital(p, r) {
  const eq = (Array.isArray(r.equity_money) ? r.equity_money : []).map((v) => numero(v) ?? 0);
  if (eq.length < 2) { p.innerHTML = `<div class="res-nota">${esc(t('res.capital.poucos_trades'))}</div>`; return; }
  const mesmo = (c) => (Array.isArray(c) && c.length === eq.length ? c.map((v) => numero(v) ?? 0) : null);
  const mae = mesmo(r.mae_curve), mfe = mesmo(r.mfe_curve);
  const membros = (Array.isArray(r.member_curves) ? r.member_curves : []).map((m) => ({ ...m, curve: mesmo(m.curve) })).filter((m) => m.curve);
  const todos = [...eq, ...(mae || []), ...(mfe || []), ...membros.flatMap((m) => m.curve), 0];
  const lo = Math.min(...todos), hi = Math.max(...todos);
  const span = hi - lo || 1;
  const nn = eq.length;
  const X = (i) => 10 + 836 * i / (nn - 1);
  const Y = (v) => 248 - 236 * (v - lo) / span;
  const f1 = (v) => v.toFixed(1);
  const linha = (c) => c.map((v, i) => (i ? 'L' : 'M') + f1(X(i)) + ',' + f1(Y(v))).join(' ');
  let g = '';
  for (let j = 0; j <= 5; j++) { const v = lo + span * j / 5; g += `<line x1="10" x2="846" y1="${f1(Y(v))}" y2="${f1(Y(v))}" class="fgrid" stroke-dasharray="2 4"/><text x="853" y="${f1(Y(v) + 3)}" class="flab">${esc(dinCompacto(v))}</text>`; }
  if (mae && mfe) g += `<path d="${linha(mfe)} ${mae.map((v, i) => 'L' + f1(X(nn - 1 - i)) + ',' + f1(Y(mae[nn - 1 - i]))).join(' ')} Z" fill="rgba(111,179,255,.08)"/>`;
  g += `<path d="${linha(eq)} L${f1(X(nn - 1))},248 L10,248 Z" class="area-g"/>`;
  membros.forEach((m, k) => { g += `<path d="${linha(m.curve)}" fill="none" stroke="${PALETA[k % PALETA.length]}" stroke-width="1.2"/>`; });
  if (mfe) g += `<path d="${linha(mfe)}" fill="none" stroke="var(--blue)" stroke-dasharray="4 3"/>`;
  if (mae) g += `<path d="${linha(mae)}" fill="none" stroke="var(--red)" stroke-dasharray="4 3"/>`;
  g += `<path d="${linha(eq)}" fill="none" stroke="var(--green)" stroke-width="2.2"/>`;
  const trades = r.trades || [];
  const passo = Math.max(1, Math.floor(nn / 6));
  for (let i = 0; i < nn; i += passo) {
    const tr = trades[i] || {};
    g += `<text x="${f1(X(i))}" y="266" text-anchor="middle" class="flab">${esc(String(tr.exit_time || tr.entry_time || '').slice(0, 10))}</text>`;
  }
  const inicio = numero(r.money && r.money.start_balance) || 1000;
  let pico = 0;
  const dd = eq.map((v) => { pico = Math.max(pico, v); return inicio + pico > 0 ? -100 * (pico - v) / (inicio + pico) : 0; });
  const piso = Math.min(...dd, -0.001);
  const faixa = `<svg class="cap-dd" viewBox="0 0 920 84"><line x1="10" x2="846" y1="13" y2="13" class="fgrid"/><text x="853" y="16" class="flab">0%</text>`
    + `<text x="853" y="75" class="flab g-red">${esc(n(piso, 1))}%</text><path d="${dd.map((v, i) => (i ? 'L' : 'M') + f1(X(i)) + ',' + f1(13 + v / piso * 57)).join(' ')}" fill="none" stroke="var(--red)"/></svg>`;
  const leg = [`<span class="g-green">■ ${esc(t('res.capital.leg_saldo'))}</span>`];
  if (mae) leg.push(`<span class="g-red">┅ ${esc(t('res.capital.leg_mae'))}</span>`);
  if (mfe) leg.push(`<span class="g-blue">┅ ${esc(t('res.capital.leg_mfe'))}</span>`);
  membros.forEach((m, k) => leg.push(`<span style="color:${PALETA[k % PALETA.length]}">■ EA #${esc(numeroDe(r, m.sid))}</span> <span class="${corSinal(m.net)}">${esc(dinheiro(m.net))}</span> ${esc(n(m.n, 0))}t`));
  const sd = (r.stats && r.stats.drawdown) || {};
  let rodape = t('res.capital.rodape', { trades: n(nn, 0), pico: dinheiro(hi), vale: dinheiro(lo), dd: dinheiro(-Math.abs(numero(sd.max_dd_money) ?? 0)), dd_pct: n(sd.max_dd_pct, 1) + '%' });
  if (mae) rodape += ' · ' + t('res.capital.mae_pior', { valor: dinheiro(sd.mae_worst) });
  p.innerHTML = `<svg class="foto-svg" viewBox="0 0 920 270">${g}</svg><div class="rtt">${esc(t('res.capital.rebaixamento'))}</div>${faixa}`
    + `<div class="foto-leg">${leg.join('')}</div><div class="g-faint">${esc(rodape)}</div>`;
}

// chaves: res.analise.toquio res.analise.londres res.analise.nova_york res.analise.por_hora res.analise.por_dia res.analise.compra_venda res.analise.duracao res.analise.distribuicao
export function painelAnalise(p, r) {
  const a = r._agg || agregados(r.trades);
  const trades = r.trades || [];
  if (!Object.keys(a.byh).length && !trades.length) { p.innerHTML = `<div class="res-nota">${esc(t('res.analise.vazio'))}</div>`; return; }
  const somaHoras = (de, ate) => { let x = 0; for (let h = de; h <= ate; h++) x += a.byh[h] || 0; return x; };
  const sessoes = [['toquio', '00–08 UTC', somaHoras(0, 7)], ['londres', '08–13 UTC', somaHoras(8, 12)], ['nova_york', '13–21 UTC', somaHoras(13, 20)]];
  const melhor = sessoes.reduce((m, x) => (x[2] > m[2] ? x : m), sessoes[0]);
  let h = '<div class="an-sessoes">' + sessoes.map(([k, faixa, v]) => `<div class="caixa"><b>${esc(t('res.analise.' + k))}</b> <span class="g-faint">${faixa}</span>`
    + `<div class="${corSinal(v)}">${esc(dinCompacto(v))}</div>${melhor[0] === k && v !== 0 ? `<span class="badge ap">${esc(t('res.analise.melhor'))}</span>` : ''}</div>`).join('') + '</div>';
  const escH = Math.max(0.01, ...Object.values(a.byh).map(Math.abs));
  let bh = '';
  for (let hh = 0; hh < 24; hh++) {
    const v = a.byh[hh] || 0;
    const alt = Math.abs(v) / escH * 48;
    bh += `<rect x="${(hh * 620 / 24 + 3).toFixed(1)}" y="${(v >= 0 ? 95 - alt : 95).toFixed(1)}" width="${(620 / 24 - 6).toFixed(1)}" height="${alt.toFixed(1)}" fill="${v >= 0 ? 'var(--green)' : 'var(--red)'}"/>`;
  }
  bh += '<text x="0" y="112" class="flab">0h</text><text x="300" y="112" class="flab">12h</text><text x="596" y="112" class="flab">23h</text>';
  h += `<div class="rtt">${esc(t('res.analise.por_hora'))}</div><svg class="an-svg" viewBox="0 0 620 118">${bh}</svg>`;
  const dias = t('res.dias_semana').split(',');
  const comDia = [0, 1, 2, 3, 4, 5, 6].filter((d) => a.byd[d] !== undefined);
  h += `<div class="rtt">${esc(t('res.analise.por_dia'))}</div>`;
  if (!comDia.length) h += `<div class="res-nota">${esc(t('res.analise.sem_timestamp'))}</div>`;
  else {
    const escD = Math.max(0.01, ...comDia.map((d) => Math.abs(a.byd[d])));
    const larg = 620 / comDia.length;
    h += `<svg class="an-svg" viewBox="0 0 620 130">${comDia.map((d, k) => {
      const v = a.byd[d], alt = Math.abs(v) / escD * 70, x = k * larg;
      return `<rect x="${(x + larg * 0.2).toFixed(1)}" y="${(v >= 0 ? 100 - alt : 100).toFixed(1)}" width="${(larg * 0.6).toFixed(1)}" height="${alt.toFixed(1)}" fill="${v >= 0 ? 'var(--green)' : 'var(--red)'}"/>`
        + `<text x="${(x + larg / 2).toFixed(1)}" y="${(v >= 0 ? 96 - alt : 96).toFixed(1)}" text-anchor="middle" class="flab">${esc(dinCompacto(v))}</text><text x="${(x + larg / 2).toFixed(1)}" y="124" text-anchor="middle" class="flab">${esc(dias[d] || '')}</text>`;
    }).join('')}</svg>`;
  }
  h += `<div class="rtt">${esc(t('res.analise.compra_venda'))}</div><div class="an-sessoes"><div class="caixa"><b>${esc(t('res.analise.compra_n', { n: a.bs.long.n }))}</b><div class="g-green">${esc(dinCompacto(a.bs.long.net))}</div></div>`
    + `<div class="caixa"><b>${esc(t('res.analise.venda_n', { n: a.bs.short.n }))}</b><div class="g-blue">${esc(dinCompacto(a.bs.short.net))}</div></div></div>`;
  const baldes = [0, 0, 0, 0];
  for (const tr of trades) { const b = numero(tr.bars) ?? 0; baldes[b < 8 ? 0 : b < 24 ? 1 : b < 96 ? 2 : 3]++; }
  const maxB = Math.max(1, ...baldes);
  const rot = ['< 8b', '8–24b', '24–96b', '> 96b'];
  const tf = (r.contexto && r.contexto.timeframe) || (state.curRun && state.curRun.timeframe) || '';
  const tb = (k) => (tf ? tempoDeBarras(k, tf) : '');
  const rotT = tb(8) && tb(24) && tb(96) ? ['< ' + tb(8), tb(8) + '–' + tb(24), tb(24) + '–' + tb(96), '> ' + tb(96)] : null;
  h += `<div class="rtt">${esc(t('res.analise.duracao'))}</div><svg class="an-svg" viewBox="0 0 620 130">${baldes.map((c, k) => {
    const alt = c / maxB * 78, x = k * 155;
    return `<rect x="${x + 30}" y="${(96 - alt).toFixed(1)}" width="95" height="${alt.toFixed(1)}" fill="var(--blue)"/><text x="${x + 77}" y="${(92 - alt).toFixed(1)}" text-anchor="middle" class="flab">${c}</text>`
      + `<text x="${x + 77}" y="110" text-anchor="middle" class="flab">${rot[k]}</text>${rotT ? `<text x="${x + 77}" y="124" text-anchor="middle" class="flab">${esc(rotT[k])}</text>` : ''}`;
  }).join('')}</svg>`;
  const res = [...a.wins, ...a.losses];
  h += `<div class="rtt">${esc(t('res.analise.distribuicao'))}</div>`;
  if (!res.length) h += `<div class="res-nota">${esc(t('res.analise.sem_trades'))}</div>`;
  else {
    const mn = Math.min(...res), mx = Math.max(...res), sp = mx - mn || 1;
    const bins = new Array(30).fill(0);
    for (const v of res) bins[Math.min(29, Math.max(0, Math.floor((v - mn) / sp * 30)))]++;
    const maxC = Math.max(...bins);
    h += `<svg class="an-svg" viewBox="0 0 900 104">${bins.map((c, k) => { const alt = c / maxC * 80; return `<rect x="${k * 30 + 2}" y="${(90 - alt).toFixed(1)}" width="26" height="${alt.toFixed(1)}" fill="${mn + sp * k / 30 < 0 ? 'var(--red)' : 'var(--green)'}"/>`; }).join('')}</svg>`
      + `<div class="an-lim"><span>← ${esc(dinCompacto(mn))}</span><span>${esc(dinCompacto(mx))} →</span></div>`;
  }
  p.innerHTML = h;
}

// ---- sample, Monte Carlo, scenarios and look-ahead -----------------------------------------------------
const temChave = (m, k) => m[k] !== undefined && m[k] !== null;
// chaves: res.amostra.is res.amostra.oos res.amostra.oos2 res.amostra.veredito res.amostra.lucro_selada res.amostra.robustez res.amostra.integridade res.amostra.wf_runs res.amostra.mc_shuffle res.amostra.mc_exact res.amostra.mc_exact_trades res.amostra.estabilidade res.amostra.look_ahead res.amostra.vazou res.amostra.limpo res.amostra.pf_oos2 res.amostra.net_oos2
export function painelAmostra(p) {
  const m = S.metDet || {};
  const pfIs = numero(m.pf_is) ?? numero(m['is_oos.pf_is']);
  const pfOos = numero(m.pf_oos) ?? numero(m['is_oos.pf_oos']);
  const pf2 = numero(m['oos2.pf_oos2']);
  const net2 = numero(m['oos2.net_oos2']);
  const pfHTML = (v) => (v === null ? '<b class="g-faint">—</b>' : `<b class="${v >= 1.2 ? 'g-green' : 'g-red'}">${esc(n(v, 2))}</b>`);
  const caixa = (k, sub, v, extra = '') => `<div class="caixa"><b>${esc(t('res.amostra.' + k))}</b> <span class="g-faint">${esc(sub)}</span><div>${esc(t('res.met.pf'))} ${pfHTML(v)}</div>${extra}</div>`;
  const pctOu = (k) => (temChave(m, k) ? n(m[k], 0) + '%' : '—');
  const simNao = (v, ok) => (v === null ? '—' : ok ? `<span class="g-green">${esc(t('res.sim'))} ✓</span>` : `<span class="g-red">${esc(t('res.nao'))} ✗</span>`);
  const la = !temChave(m, 'look_ahead.leaked') ? '—' : m['look_ahead.leaked'] ? `<span class="g-red">${esc(t('res.amostra.vazou'))} ✗</span>` : `<span class="g-green">${esc(t('res.amostra.limpo'))} ✓</span>`;
  const fig = (rot, valorHTML) => `<div class="fig"><span>${esc(rot)}</span><b>${valorHTML}</b></div>`;
  p.innerHTML = `<div class="res-nota">${t('res.amostra.intro_html')}</div><div class="amostra-3">`
    + caixa('is', 'in-sample', pfIs) + caixa('oos', 'out-of-sample', pfOos)
    + caixa('oos2', t('res.amostra.veredito'), pf2, `<div>${esc(t('res.amostra.lucro_selada'))} <b class="${(net2 ?? 0) > 0 ? 'g-green' : 'g-red'}">${esc(net2 === null ? '—' : dinheiro(net2))}</b></div>`) + '</div>'
    + `<div class="amostra-2"><div class="caixa"><b>${esc(t('res.amostra.robustez'))}</b>${fig(t('res.amostra.wf_runs'), esc(pctOu('walk_forward.pct_profitable_runs')))}`
    + fig(t('res.amostra.mc_shuffle'), esc(pctOu('mc_shuffle.profitable_pct')))
    + fig(t(m['mc_jitter.modelo'] === 'historico' ? 'res.amostra.mc_exact' : 'res.amostra.mc_exact_trades'), esc(pctOu('mc_jitter.profitable_pct')))
    + fig(t('res.amostra.estabilidade'), esc(pctOu('stability.param_survival_pct'))) + '</div>'
    + `<div class="caixa"><b>${esc(t('res.amostra.integridade'))}</b>${fig(t('res.amostra.look_ahead'), la)}${fig(t('res.amostra.pf_oos2'), simNao(pf2, pf2 !== null && pf2 >= 1.2))}`
    + fig(t('res.amostra.net_oos2'), simNao(net2, net2 !== null && net2 > 0)) + '</div></div>';
}

const CORES_MC = ['#e2685e', '#5bd6a0', '#6fb3ff', '#e2b35c', '#b892d6', '#7bc0a8'];
// chaves: res.mc.cenarios res.mc.col.confianca res.mc.col.lucro res.mc.col.rebaixamento res.mc.col.retdd res.mc.col.media_trade res.mc.cenario_ruim res.mc.prejuizo_max res.mc.curva_real
export function painelMc(p, r) {
  const mc = r.montecarlo;
  if (!mc || !mc.available) { p.innerHTML = `<div class="res-nota">${esc((mc && mc.reason) || t('res.mc.indisponivel'))}</div>`; return; }
  const tabela = Array.isArray(mc.table) ? mc.table : [];
  const p95 = tabela.find((x) => x && x.level === '95%');
  const cor = (v) => ((numero(v) ?? 0) >= 0 ? 'g-green' : 'g-red');
  const corRd = (v) => { const x = numero(v) ?? 0; return x >= 1 ? 'g-green' : x >= 0 ? 'g-amber' : 'g-red'; };
  let h = `<div class="mc-hd">${t('res.mc.sims_html', { n: esc(n(mc.sims, 0)) })} · ${t('res.mc.lucrativas_html', { pct: esc(n(mc.profitable_pct, 0)) })} · `
    + `${t('res.mc.ruina_html', { cor: (numero(mc.ruin_pct) ?? 0) > 5 ? 'var(--red)' : 'var(--text)', pct: esc(n(mc.ruin_pct, 1)) })} · ${esc(t('res.mc.receita', { pct: n(mc.skip_pct, 0) }))}</div>`;
  h += '<div class="mc-cols"><div>';
  h += `<div class="rtt">${esc(t('res.mc.cenarios'))}</div><table class="mensal mc-tab"><thead><tr>${['confianca', 'lucro', 'rebaixamento', 'retdd', 'media_trade'].map((k) => `<th>${esc(t('res.mc.col.' + k))}</th>`).join('')}</tr></thead><tbody>`
    + tabela.map((x) => `<tr${x.level === '95%' ? ' class="mc-95"' : ''}><td>${esc(x.level)}</td><td class="${cor(x.net)}">${esc(dinheiro(x.net))}</td><td class="g-red">${esc(dinheiro(-Math.abs(numero(x.dd) ?? 0)))}</td>`
      + `<td class="${corRd(x.retdd)}">${esc(n(x.retdd, 2))}</td><td class="${cor(x.exp)}">${esc(dinheiro(x.exp))}</td></tr>`).join('') + '</tbody></table>';
  if (p95) {
    h += `<div class="caixa mc-ruim"><b>${esc(t('res.mc.cenario_ruim'))}</b><div class="fig"><span>${esc(t('res.mc.col.lucro'))}</span><b>${esc(dinheiro(p95.net))}</b></div>`
      + `<div class="fig"><span>${esc(t('res.mc.prejuizo_max'))}</span><b class="g-red">${esc(dinheiro(-Math.abs(numero(p95.dd) ?? 0)))}</b></div>`
      + `<div class="g-faint">${esc(t('res.mc.p95_sub', { retdd: n(p95.retdd, 2), media: dinheiro(p95.exp) }))}</div></div>`;
  }
  h += `<div class="res-nota">${t('res.mc.explicacao_html', { pct: esc(n(mc.skip_pct, 0)) })}</div></div>`;
  const curvas = (Array.isArray(mc.curves) ? mc.curves : []).filter(Array.isArray);
  const real = mc.original && Array.isArray(mc.original.curve) ? mc.original.curve : null;
  const vals = [...curvas.flat(), ...(real || []), 0].map((v) => numero(v) ?? 0);
  const lo = Math.min(...vals), hi = Math.max(...vals), span = hi - lo || 1;
  const Y = (v) => 292 - 284 * ((numero(v) ?? 0) - lo) / span;
  const linha = (c) => c.map((v, i) => (i ? 'L' : 'M') + (8 + 604 * i / Math.max(1, c.length - 1)).toFixed(1) + ',' + Y(v).toFixed(1)).join(' ');
  let svg = `<line x1="8" x2="612" y1="${Y(0).toFixed(1)}" y2="${Y(0).toFixed(1)}" class="fgrid"/>`;
  curvas.forEach((c, k) => { svg += `<path d="${linha(c)}" fill="none" stroke="${CORES_MC[k % CORES_MC.length]}" stroke-width="1" opacity="0.45"/>`; });
  if (real) svg += `<path d="${linha(real)}" fill="none" stroke="var(--blue)" stroke-width="2.6"/>`;
  h += `<div><svg class="an-svg" viewBox="0 0 620 300">${svg}</svg><div class="foto-leg"><span class="g-blue">■ ${esc(t('res.mc.curva_real'))}</span><span>${esc(tn('res.mc.reordenacoes', curvas.length))}</span></div></div></div>`;
  p.innerHTML = h;
}

const CENARIOS = ['sem_melhores', 'um_lado', 'por_dia', 'alternados', 'lote_fixo'];
// chaves: cen.sem_melhores.nome cen.um_lado.nome cen.por_dia.nome cen.alternados.nome cen.lote_fixo.nome cen.sem_melhores.ajuda cen.um_lado.ajuda cen.por_dia.ajuda cen.alternados.ajuda cen.lote_fixo.ajuda
export function painelCenarios(p) {
  const m = S.metDet || {};
  const cards = CENARIOS.map((c) => {
    const k = (x) => m['whatif.' + c + '.' + x];
    let passou = k('passou');
    let antigo = false;
    if (c === 'sem_melhores' && passou === undefined && temChave(m, 'whatif.still_profitable')) { antigo = true; passou = m['whatif.still_profitable'] === true; }
    const cab = `<b>${esc(t('cen.' + c + '.nome'))}</b>`;
    const pe = `<div class="g-faint">${esc(t('cen.' + c + '.ajuda'))}</div>`;
    if (passou === undefined || passou === null) return `<div class="caixa cen cinza">${cab} <span class="tag">${esc(t('cen.nao_medido'))}</span>${pe}</div>`;
    const pulado = !antigo && k('pulado') === true;
    const estado = pulado ? 'pulado' : passou ? 'passou' : 'reprovou';
    const motivo = k('motivo') ? `<div>${esc(tg(k('motivo')))}</div>` : '';
    let corpo;
    if (antigo) corpo = `<div>${esc(dinheiro(m['whatif.whatif_net']))} · ${esc(t('cen.removidos', { n: m['whatif.removed'] ?? 0 }))}</div>`;
    else if (pulado) corpo = motivo;
    else if (c === 'um_lado' && temChave(m, 'whatif.um_lado.net_comprado')) corpo = `<div>${esc(t('res.trades.compra'))} ${esc(dinheiro(k('net_comprado')))} · ${esc(t('res.trades.venda'))} ${esc(dinheiro(k('net_vendido')))}</div>${motivo}`;
    else if (c === 'lote_fixo') corpo = `<div>${esc(dinheiro(k('net')))} · ${esc(t('cen.lote_usado', { lote: n(k('lote'), 2) }))}${Number(k('sem_lote')) > 0 ? ' · ' + esc(t('cen.sem_lote', { n: k('sem_lote') })) : ''}</div>${motivo}`;
    else corpo = `<div>${esc(dinheiro(k('net_original')))} → ${esc(dinheiro(k('net')))} · ${esc(t('cen.removidos', { n: k('removidos') ?? 0 }))}</div>${motivo}`;
    return `<div class="caixa cen ${estado}">${cab} <span class="tag">${esc(t('cen.' + estado))}</span>${corpo}${pe}</div>`;
  });
  p.innerHTML = `<div class="amostra-3">${cards.join('')}</div>`;
}
// chaves: cen.pulado cen.passou cen.reprovou

export function painelLa(p) {
  const m = S.metDet || {};
  if (!temChave(m, 'look_ahead.leaked')) { p.innerHTML = `<div class="res-nota">${esc(t('res.la.so_no_funil'))}</div>`; return; }
  p.innerHTML = m['look_ahead.leaked']
    ? `<div class="caixa"><b class="g-red">✗ ${esc(t('res.la.vazou'))}</b><div>${esc(t('res.la.vazou.texto'))}</div></div>`
    : `<div class="caixa"><b class="g-green">✓ ${esc(t('res.la.limpo'))}</b><div>${esc(t('res.la.limpo.texto'))}</div></div>`;
}

// ---- trades and the trade snapshot ------------------------------------------------------------------------
const COLS_TRADES = ['num', 'tipo', 'abertura', 'preco_entrada', 'fechamento', 'preco_saida', 'lote', 'lucro', 'saldo', 'mae', 'mfe', 'custo', 'tempo', 'saida'];
// chaves: res.trades.col.num res.trades.col.tipo res.trades.col.abertura res.trades.col.preco_entrada res.trades.col.fechamento res.trades.col.preco_saida res.trades.col.lote res.trades.col.lucro res.trades.col.saldo res.trades.col.mae res.trades.col.mfe res.trades.col.custo res.trades.col.tempo res.trades.col.saida
function duracaoDe(tr) { const d = RC.instante(tr.exit_time) - RC.instante(tr.entry_time); return d > 0 ? d : 0; }
const CHAVE_TRADE = {
  num: (tr, i) => i, tipo: (tr) => (tr.side === 'short' ? 1 : 0), abertura: (tr) => RC.instante(tr.entry_time) || 0, fechamento: (tr) => RC.instante(tr.exit_time) || 0,
  preco_entrada: (tr) => numero(tr.entry_price), preco_saida: (tr) => numero(tr.exit_price), lote: (tr) => numero(tr.lot), lucro: (tr) => numero(tr.pnl),
  saldo: (tr) => numero(tr.balance), mae: (tr) => numero(tr.mae), mfe: (tr) => numero(tr.mfe), custo: (tr) => (numero(tr.cost) === null ? null : -Math.abs(tr.cost)),
  tempo: duracaoDe, saida: (tr) => rotuloSaida(tr.reason),
};
const preco = (v, c) => { const x = numero(v); return x === null ? '—' : x.toFixed(c); };

function painelTrades(p, r) {
  const trades = r.trades || [];
  if (!trades.length) { p.innerHTML = `<div class="res-nota">${esc(t('res.trades.vazio'))}</div>`; return; }
  if (trades.some((x) => Number(x.cesta_id) > 0)) { painelCestas(p, r); return; }
  const money = r.money || {};
  const ganhos = trades.filter((x) => (numero(x.pnl) ?? 0) > 0).length;
  let resumo = t('res.trades.resumo_html', {
    n: esc(n(trades.length, 0)), ganhos: esc(n(ganhos, 0)), perdas: esc(n(trades.length - ganhos, 0)), cor: (numero(money.net) ?? 0) >= 0 ? 'var(--green)' : 'var(--red)',
    liquido: esc(dinheiro(money.net)), custo: esc(dinheiro(-Math.abs(numero(money.cost_total) ?? 0))),
  });
  if (!r._port) resumo += ' · ' + esc(t('res.trades.clique'));
  if (trades.length > 1000) resumo += ` · <span class="g-amber">${esc(t('res.trades.corte'))}</span>`;
  const csv = r._port ? '' : `<a class="lnk" href="/api/strategies/${esc(r._sid)}/trades.csv" download="EA_${esc(r._sid)}_trades.csv" title="${esc(t('res.trades.csv.dica'))}">↓ ${esc(t('res.trades.csv'))}</a>`;
  const idx = trades.map((tr, i) => i);
  const ts = S.tradesSort;
  if (ts.key && CHAVE_TRADE[ts.key]) {
    const f = CHAVE_TRADE[ts.key];
    const v = idx.map((i) => f(trades[i], i));
    const faltaV = (x) => x === null || x === undefined || x === '' || (typeof x === 'number' && !Number.isFinite(x));
    idx.sort((a, b) => {
      const fa = faltaV(v[a]), fb = faltaV(v[b]);
      if (fa || fb) return fa && fb ? 0 : fa ? 1 : -1;
      const c = typeof v[a] === 'string' ? v[a].localeCompare(v[b]) : v[a] - v[b];
      return c * ts.dir;
    });
  }
  const cab = COLS_TRADES.map((k) => { const rot = t('res.trades.col.' + k); const on = ts.key === k; return `<th><button type="button" class="sorth${on ? ' on' : ''}" data-tk="${k}" title="${esc(t('grade.ordenar', { col: rot }))}">${esc(rot)}${on ? (ts.dir === 1 ? ' ▲' : ' ▼') : ''}</button></th>`; }).join('');
  const corpo = idx.slice(0, 1000).map((i) => {
    const tr = trades[i];
    const c = casasDe(tr);
    const pnl = numero(tr.pnl) ?? 0;
    const dur = duracaoDe(tr);
    return `<tr data-i="${i}" title="${esc(t(r._port ? 'res.trades.sem_foto.dica' : 'res.trades.foto.dica'))}"><td>${i + 1}</td>`
      + `<td><span class="tag ${tr.side === 'short' ? 'venda' : 'compra'}">${esc(t(tr.side === 'short' ? 'res.trades.venda' : 'res.trades.compra'))}</span></td>`
      + `<td class="g-faint">${esc(tr.entry_time || '')}</td><td>${esc(preco(tr.entry_price, c))}</td><td class="g-faint">${esc(tr.exit_time || '')}</td><td>${esc(preco(tr.exit_price, c))}</td>`
      + `<td>${esc(nLote(tr.lot))}</td><td class="${pnl >= 0 ? 'g-green' : 'g-red'}">${esc(dinheiro(tr.pnl))}</td><td>${esc(dinheiro(tr.balance))}</td>`
      + `<td class="g-red">${esc(dinheiro(tr.mae))}</td><td class="g-green">${esc(dinheiro(tr.mfe))}</td><td class="g-faint">${esc(numero(tr.cost) === null ? '—' : dinheiro(-Math.abs(tr.cost)))}</td>`
      + `<td>${esc(dur > 0 ? duracao(dur) + ' · ' + (tr.bars ?? '') + 'b' : (tr.bars ?? '') + 'b')}</td><td><span class="tag">${esc(rotuloSaida(tr.reason))}</span></td></tr>`;
  }).join('');
  p.innerHTML = `<div class="trades-hd"><span>${resumo}</span>${csv}</div><div class="gscroll"><table class="grd trades"><thead><tr>${cab}</tr></thead><tbody>${corpo}</tbody></table></div>`;
  for (const b of p.querySelectorAll('[data-tk]')) b.addEventListener('click', () => {
    const k = b.dataset.tk;
    if (S.tradesSort.key === k) S.tradesSort.dir = -S.tradesSort.dir; else S.tradesSort = { key: k, dir: -1 };
    painelTrades(p, r);
  });
  if (!r._port) for (const tr of p.querySelectorAll('tbody tr')) tr.addEventListener('click', () => abrirFoto(r._sid, Number(tr.dataset.i)));
}

// Basket trades: the steps of one basket (same strategy and basket number) form one row, placed
// where its first step stands; a click shows its steps.
export function gruposDeCestas(trades) {
  const grupos = [];
  const porChave = new Map();
  trades.forEach((tr, i) => {
    const c = Number(tr.cesta_id) || 0;
    if (c <= 0) { grupos.push({ passos: [i] }); return; }
    const chave = (tr.sid ?? '') + '#' + c;
    if (!porChave.has(chave)) { const g = { passos: [] }; porChave.set(chave, g); grupos.push(g); }
    porChave.get(chave).passos.push(i);
  });
  return grupos.map((g) => {
    const ps = g.passos.map((i) => trades[i]);
    const soma = (f) => ps.reduce((a, x) => a + (numero(x[f]) ?? 0), 0);
    const pesos = ps.map((x) => Math.abs(numero(x.lot) ?? 0));
    const totalPeso = pesos.reduce((a, b) => a + b, 0);
    const media = (f) => {
      const vs = ps.map((x) => numero(x[f]));
      if (vs.some((v) => v === null)) return null;
      return totalPeso > 0 ? vs.reduce((a, v, k) => a + v * pesos[k], 0) / totalPeso : vs.reduce((a, v) => a + v, 0) / vs.length;
    };
    const textos = (f) => ps.map((x) => x[f]).filter((x) => x !== null && x !== undefined && x !== '').map(String).sort();
    const ent = Math.min(...ps.map((x) => RC.instante(x.entry_time)).filter(Number.isFinite));
    const sai = Math.max(...ps.map((x) => RC.instante(x.exit_time)).filter(Number.isFinite));
    const ultimo = ps[ps.length - 1];
    return {
      passos: g.passos, side: ps[0].side, abertura: textos('entry_time')[0] || '', fechamento: textos('exit_time').at(-1) || '', pnl: soma('pnl'), lot: soma('lot'),
      entry_price: media('entry_price'), exit_price: media('exit_price'), balance: ultimo.balance, reason: ultimo.reason, casas: casasDe(ps[0]),
      duracao: sai - ent > 0 ? sai - ent : 0,
    };
  });
}

// chaves: res.trades.col.degraus res.trades.col.preco_medio
function painelCestas(p, r) {
  const trades = r.trades;
  const grupos = gruposDeCestas(trades);
  const money = r.money || {};
  const ganhos = grupos.filter((g) => g.pnl > 0).length;
  let resumo = t('res.trades.cesta.resumo_html', {
    n: esc(n(grupos.length, 0)), degraus: esc(n(trades.length, 0)), ganhos: esc(n(ganhos, 0)), perdas: esc(n(grupos.length - ganhos, 0)),
    cor: (numero(money.net) ?? 0) >= 0 ? 'var(--green)' : 'var(--red)', liquido: esc(dinheiro(money.net)), custo: esc(dinheiro(-Math.abs(numero(money.cost_total) ?? 0))),
  }) + ' · ' + esc(t('res.trades.cesta.clique'));
  if (grupos.length > 1000) resumo += ` · <span class="g-amber">${esc(t('res.trades.cesta.corte'))}</span>`;
  const csv = r._port ? '' : `<a class="lnk" href="/api/strategies/${esc(r._sid)}/trades.csv" download="EA_${esc(r._sid)}_trades.csv" title="${esc(t('res.trades.cesta.csv.dica'))}">↓ ${esc(t('res.trades.csv'))}</a>`;
  let avisos = '';
  const e = r.escada || {};
  if (Number(e.pedidos) > 1 && Number(e.media) < Number(e.pedidos) - 0.05) {
    const v = { pedidos: e.pedidos, media: n(e.media, 2), cheia: dinheiro(e.risco_cheia), degrau: e.risco_degrau, teto: Number(e.teto_risco) > 0 ? dinheiro(e.teto_risco) : '—', armacoes: e.encolhidas, cestas: e.cestas };
    avisos += `<div class="caixa-ambar"><b>${esc(t('res.trades.cesta.encolheu', v))}</b> ${esc(t('res.trades.cesta.encolheu_por_que', v))} ${esc(t('res.trades.cesta.encolheu_saida'))}</div>`;
  }
  const pd = r.pendente || {};
  if (Number(pd.recusadas) > 0) {
    avisos += `<div class="caixa-ambar"><b>${esc(t('res.trades.pendente.recusadas', { pct: n(pd.pct_recusadas, 2), recusadas: pd.recusadas, armacoes: Number(pd.recusadas) + (Number(pd.armadas) || 0) }))}</b> ${esc(t('res.trades.pendente.recusadas_por_que'))}</div>`;
  }
  const cols = ['num', 'tipo', 'abertura', 'degraus', 'lote', 'preco_medio', 'fechamento', 'preco_saida', 'lucro', 'saldo', 'tempo', 'saida'];
  const cor = (v) => ((numero(v) ?? 0) >= 0 ? 'g-green' : 'g-red');
  const linhas = grupos.slice(0, 1000).map((g, k) => {
    const c = g.casas;
    let h = `<tr class="cesta" data-g="${k}" title="${esc(t('res.trades.cesta.dica', { q: g.passos.length }))}"><td><span class="seta">▸ </span>${k + 1}</td>`
      + `<td><span class="tag ${g.side === 'short' ? 'venda' : 'compra'}">${esc(t(g.side === 'short' ? 'res.trades.venda' : 'res.trades.compra'))}</span></td>`
      + `<td class="g-faint">${esc(g.abertura)}</td><td>${g.passos.length}</td><td>${esc(nLote(g.lot))}</td><td>${esc(preco(g.entry_price, c))}</td>`
      + `<td class="g-faint">${esc(g.fechamento)}</td><td>${esc(preco(g.exit_price, c))}</td><td class="${cor(g.pnl)}">${esc(dinheiro(g.pnl))}</td>`
      + `<td>${esc(dinheiro(g.balance))}</td><td>${esc(duracao(g.duracao))}</td><td><span class="tag">${esc(rotuloSaida(g.reason))}</span></td></tr>`;
    g.passos.forEach((i, j) => {
      const tr = trades[i];
      h += `<tr class="degrau" data-g="${k}" data-i="${i}" hidden${r._port ? '' : ` title="${esc(t('res.trades.cesta.foto.dica'))}"`}><td></td><td>${esc(t('res.trades.cesta.degrau', { i: j + 1 }))}</td>`
        + `<td class="g-faint">${esc(tr.entry_time || '')}</td><td></td><td>${esc(nLote(tr.lot))}</td><td>${esc(preco(tr.entry_price, casasDe(tr)))}</td>`
        + `<td class="g-faint">${esc(tr.exit_time || '')}</td><td>${esc(preco(tr.exit_price, casasDe(tr)))}</td><td class="${cor(tr.pnl)}">${esc(dinheiro(tr.pnl))}</td>`
        + `<td>${esc(dinheiro(tr.balance))}</td><td>${esc(duracao(duracaoDe(tr)))}</td><td><span class="tag">${esc(rotuloSaida(tr.reason))}</span></td></tr>`;
    });
    return h;
  }).join('');
  p.innerHTML = `<div class="trades-hd"><span>${resumo}</span>${csv}</div>${avisos}<div class="gscroll"><table class="grd trades"><thead><tr>`
    + cols.map((k) => `<th>${esc(t('res.trades.col.' + k))}</th>`).join('') + `</tr></thead><tbody>${linhas}</tbody></table></div>`;
  for (const tr of p.querySelectorAll('tr.cesta')) tr.addEventListener('click', () => {
    const passos = p.querySelectorAll(`tr.degrau[data-g="${tr.dataset.g}"]`);
    const abrir = passos.length && passos[0].hidden;
    for (const x of passos) x.hidden = !abrir;
    tr.querySelector('.seta').textContent = abrir ? '▾ ' : '▸ ';
  });
  if (!r._port) for (const tr of p.querySelectorAll('tr.degrau')) tr.addEventListener('click', () => abrirFoto(r._sid, Number(tr.dataset.i)));
}

export function abrirFoto(sid, i) {
  const antes = document.activeElement;
  const ov = document.createElement('div');
  ov.className = 'modal foto-ov';
  ov.innerHTML = `<div class="mcard foto-card" role="dialog" aria-modal="true" aria-labelledby="foto-tt"><div class="mhd"><div class="t" id="foto-tt">${esc(t('res.foto.titulo', { i: i + 1 }))}</div>`
    + `<button type="button" class="x" aria-label="${esc(t('comum.fechar'))}">✕</button></div><div class="mbd foto-bd"><span class="spin"></span> ${esc(t('res.foto.carregando'))}</div></div>`;
  document.body.appendChild(ov);
  let aberto = true;
  const fechar = () => {
    if (!aberto) return;
    aberto = false;
    document.removeEventListener('keydown', tecla, true);
    ov.remove();
    try { if (antes && document.contains(antes)) antes.focus(); } catch (e) { /* gone */ }
  };
  function tecla(ev) { if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); fechar(); } }
  document.addEventListener('keydown', tecla, true);
  ov.addEventListener('click', (ev) => { if (ev.target === ov) fechar(); });
  ov.querySelector('.x').addEventListener('click', fechar);
  ov.querySelector('.x').focus();
  const bd = ov.querySelector('.foto-bd');
  api('/api/strategies/' + sid + '/trade-bars?i=' + i + '&folga=12&lang=' + lang()).then((r) => {
    if (aberto) bd.innerHTML = fotoHTML(r);
  }).catch((e) => {
    if (aberto) bd.innerHTML = `<div>${esc(t('res.foto.falhou'))}</div><div class="g-faint">${esc((e && typeof e.detail === 'string' && e.detail) || t('res.foto.sem_motor'))}</div>`;
  });
  return { fechar, ov };
}

const PALETA = ['#6fb3ff', '#e2b35c', '#b892d6', '#7bc0a8', '#e2685e', '#8fd0e8', '#d69a6a', '#9ab8f0'];
// chaves: res.foto.venda res.foto.compra res.foto.entrou res.foto.preco res.foto.saiu res.foto.motivo res.foto.durou res.foto.resultado
export function fotoHTML(r) {
  const bars = Array.isArray(r && r.bars) ? r.bars : [];
  const c = casasDe(r);
  const venda = r.side === 'short';
  const pnl = numero(r.pnl) ?? 0;
  const tf = (state.curRun && state.curRun.timeframe) || '';
  const barraT = (k) => (bars[k] ? bars[k].t : '');
  let h = `<div class="foto-hd"><span class="tag ${venda ? 'venda' : 'compra'}">${esc(t('res.foto.' + (venda ? 'venda' : 'compra')))}</span>`
    + ` ${esc(t('res.foto.entrou'))} ${esc(barraT(r.entry_i))} · ${esc(t('res.foto.preco'))} ${esc(preco(r.entry, c))} · ${esc(t('res.foto.saiu'))} ${esc(preco(r.exit, c))}`
    + ` · ${esc(t('res.foto.motivo'))} ${esc(rotuloSaida(r.reason))} · ${esc(t('res.foto.durou'))} ${esc(tn('res.foto.barras', Number(r.bars_held) || 0))}`
    + (tf && r.bars_held ? ` · <span title="${esc(tempoTitulo(r.bars_held, tf))}">${esc(tempoDeBarras(r.bars_held, tf, { longo: true }))}</span>` : '')
    + ` · ${esc(t('res.foto.resultado'))} <b class="${pnl >= 0 ? 'g-green' : 'g-red'}">${esc(dinheiro(r.pnl))}</b></div>`;
  if (!bars.length) return h + `<div class="res-nota">${esc(t('res.foto.sem_velas'))}</div>`;
  const W = 880, H = 380, L = 8, R = 92, T = 30, B = 30;
  const vals = [];
  for (const b of bars) vals.push(numero(b.l), numero(b.h));
  for (const nv of r.niveis || []) for (const v of nv.valores || []) vals.push(numero(v));
  const cesta = r.cesta || null;
  vals.push(numero(r.sl), numero(r.tp), numero(r.entry), numero(r.exit), cesta ? numero(cesta.pico) : null, cesta ? numero(cesta.gatilho) : null);
  const ok = vals.filter((v) => v !== null);
  let lo = Math.min(...ok), hi = Math.max(...ok);
  const span = hi - lo || 1;
  lo -= 0.06 * span;
  hi += 0.06 * span;
  const faixa = hi - lo;
  const q = (W - L - R) / bars.length;
  const X = (k) => L + q * (k + 0.5);
  const Y = (v) => H - B - (H - B - T) * (v - lo) / faixa;
  const f1 = (v) => v.toFixed(1);
  const dentroDe = (k) => Number.isInteger(k) && k >= 0 && k < bars.length;
  let s = '';
  for (let j = 0; j <= 5; j++) { const v = lo + faixa * j / 5; s += `<line x1="${L}" x2="${W - R}" y1="${f1(Y(v))}" y2="${f1(Y(v))}" class="fgrid" stroke-dasharray="2 4"/><text x="${W - R + 6}" y="${f1(Y(v) + 3)}" class="flab">${esc(v.toFixed(c))}</text>`; }
  const ver = r.veredito || {};
  if (dentroDe(ver.barra)) {
    const cx = Math.min(Math.max(X(ver.barra), L + 78), W - R - 78);
    const topo = Math.max(Y(numero(bars[ver.barra].h) ?? hi) - 5, T + 15);
    s += `<text x="${f1(cx)}" y="10" text-anchor="middle" class="flab g-amber">${esc(t('res.foto.leu_vela'))}</text><text x="${f1(cx)}" y="21" text-anchor="middle" class="flab">${esc(barraT(ver.barra))}</text>`
      + `<line x1="${f1(X(ver.barra))}" x2="${f1(X(ver.barra))}" y1="24" y2="${f1(topo - 14)}" stroke="#e2b35c" stroke-dasharray="2 3"/>`;
  }
  const linhaPreco = (v, cor, rot) => { const x = numero(v); if (x === null) return ''; const y = f1(Y(x)); return `<line x1="${L}" x2="${W - R}" y1="${y}" y2="${y}" stroke="${cor}" stroke-dasharray="5 4"/><text x="${W - R + 6}" y="${f1(Y(x) - 4)}" fill="${cor}" class="flab">${esc(rot)} ${esc(x.toFixed(c))}</text>`; };
  s += linhaPreco(r.sl, 'var(--red)', t('res.foto.stop')) + linhaPreco(r.tp, 'var(--green)', t('res.foto.alvo'));
  if (cesta && cesta.modo === 'rastro') s += linhaPreco(cesta.pico, 'var(--green)', t('res.foto.cesta.pico')) + linhaPreco(cesta.gatilho, '#e2b35c', t('res.foto.cesta.rastro'));
  if (cesta && cesta.modo === 'estrutura') s += linhaPreco(cesta.gatilho, '#e2b35c', t('res.foto.cesta.estrutura'));
  (r.niveis || []).forEach((nv, j) => {
    const cor = PALETA[j % PALETA.length];
    let ultimo = null;
    (nv.valores || []).forEach((v, k) => { const x = numero(v); if (x === null) return; ultimo = x; s += `<line x1="${f1(L + q * k)}" x2="${f1(L + q * (k + 1))}" y1="${f1(Y(x))}" y2="${f1(Y(x))}" stroke="${cor}" stroke-width="1.4"/>`; });
    if (ultimo !== null) s += `<text x="${W - R + 6}" y="${f1(Y(ultimo) - 5)}" fill="${cor}" class="flab">${esc(nv.rotulo || '')}</text>`;
  });
  const bw = Math.max(1.6, Math.min(11, 0.62 * q));
  bars.forEach((b, k) => {
    const o = numero(b.o), hh = numero(b.h), l = numero(b.l), cc = numero(b.c);
    if ([o, hh, l, cc].includes(null)) return;
    const cor = cc >= o ? 'var(--green)' : 'var(--red)';
    const yt = Math.min(Y(o), Y(cc)), alt = Math.max(1, Math.abs(Y(o) - Y(cc)));
    s += `<g opacity="${b.dentro ? 1 : 0.45}"><line x1="${f1(X(k))}" x2="${f1(X(k))}" y1="${f1(Y(hh))}" y2="${f1(Y(l))}" stroke="${cor}"/><rect x="${f1(X(k) - bw / 2)}" y="${f1(yt)}" width="${f1(bw)}" height="${f1(alt)}" fill="${cor}"/></g>`;
  });
  for (const g of r.gatilhos || []) for (const k of g.barras || []) {
    if (!dentroDe(k)) continue;
    const y0 = H - B + 8;
    s += `<polygon points="${f1(X(k))},${y0} ${f1(X(k) - 4)},${y0 + 6} ${f1(X(k) + 4)},${y0 + 6}" class="fgat"><title>${esc((g.rotulo || '') + ' — ' + t('res.foto.barra_k', { k }))}</title></polygon>`;
  }
  if (dentroDe(r.entry_i) && dentroDe(r.exit_i) && numero(r.entry) !== null && numero(r.exit) !== null) {
    s += `<line x1="${f1(X(r.entry_i))}" y1="${f1(Y(r.entry))}" x2="${f1(X(r.exit_i))}" y2="${f1(Y(r.exit))}" stroke="${pnl >= 0 ? 'var(--green)' : 'var(--red)'}" stroke-dasharray="4 3"/>`;
  }
  const seta = (k, v, paraCima, cor, tit) => {
    if (!dentroDe(k) || numero(v) === null) return '';
    const x = X(k), y = Y(v), d = paraCima ? 1 : -1;
    const pts = [[0, 0], [4.6, 7], [1.7, 7], [1.7, 14], [-1.7, 14], [-1.7, 7], [-4.6, 7]].map(([a, b]) => f1(x + a) + ',' + f1(y + d * b)).join(' ');
    return `<polygon points="${pts}" fill="${cor}" stroke="#111" stroke-width="0.8"><title>${esc(tit)}</title></polygon>`;
  };
  s += seta(r.entry_i, r.entry, !venda, 'var(--text)', t(venda ? 'res.foto.seta_venda' : 'res.foto.seta_compra', { preco: preco(r.entry, c) }));
  s += seta(r.exit_i, r.exit, venda, 'var(--muted)', t('res.foto.seta_saida', { preco: preco(r.exit, c), motivo: rotuloSaida(r.reason) }));
  if (cesta) {
    const degs = cesta.degraus || [];
    degs.forEach((d, k) => {
      if (!dentroDe(d.i) || numero(d.preco) === null) return;
      const x = X(d.i), y = Y(d.preco);
      s += `<polygon points="${f1(x)},${f1(y - 4)} ${f1(x + 4)},${f1(y)} ${f1(x)},${f1(y + 4)} ${f1(x - 4)},${f1(y)}" fill="none" stroke="var(--text)"><title>${esc(t('res.foto.cesta.degrau', { k: k + 1, total: degs.length, preco: preco(d.preco, c) }))}</title></polygon>`;
    });
  }
  const passo = Math.max(1, Math.floor(bars.length / 6));
  for (let k = 0; k < bars.length; k += passo) s += `<text x="${f1(X(k))}" y="${H - B + 14}" text-anchor="middle" class="flab">${esc(String(bars[k].t || '').slice(5, 16))}</text>`;
  h += `<svg class="foto-svg" viewBox="0 0 ${W} ${H}">${s}</svg>`;
  const leg = [t('res.foto.leg_sinal', { i: dentroDe(ver.barra) ? '#' + ver.barra : '—' }), t(venda ? 'res.foto.leg_entrada_venda' : 'res.foto.leg_entrada_compra', { i: r.entry_i }),
    t('res.foto.leg_saida', { seta: venda ? '▲' : '▼' }), t(pnl >= 0 ? 'res.foto.leg_ganhou' : 'res.foto.leg_perdeu'), t('res.foto.stop')];
  if (numero(r.tp) !== null) leg.push(t('res.foto.alvo'));
  if (cesta && (cesta.degraus || []).length > 1) leg.push(t('res.foto.leg_degraus', { q: cesta.degraus.length }));
  if (cesta && cesta.modo === 'saldo') leg.push(t('res.foto.cesta.saldo_sem_linha'));
  (r.niveis || []).forEach((nv, j) => leg.push(`\u0000${j}`));
  h += '<div class="foto-leg">' + leg.map((x) => (x.startsWith('\u0000') ? `<span style="color:${PALETA[Number(x.slice(1)) % PALETA.length]}">■ ${esc(r.niveis[Number(x.slice(1))].rotulo || '')}</span>` : `<span>${esc(x)}</span>`)).join('')
    + `<span class="g-faint">${esc(t('res.foto.leg_contexto'))}</span></div>`;
  const conds = Array.isArray(ver.condicoes) ? ver.condicoes : [];
  if (conds.length) {
    const base = Math.max(2, casasDe(r));
    const val = (v) => { const x = numero(v); if (x === null) return '—'; const s0 = x.toFixed(base).replace(/0+$/, ''); const d = Math.max(2, Math.min(base, (s0.split('.')[1] || '').length)); return x.toFixed(d); };
    const OPS = { GT: '>', LT: '<', GE: '≥', LE: '≤', CROSS_UP: t('res.op.cross_up'), CROSS_DOWN: t('res.op.cross_down') };
    h += `<div class="veredito"><b>${esc(t('res.veredito.titulo', { i: dentroDe(ver.barra) ? ver.barra : '—' }))}</b> ${esc(ver.descricao || '')}`;
    for (const cd of conds) {
      const neutro = !cd.ok && String(cd.caminho || '').includes('>OR[');
      const marca = cd.ok ? '<span class="g-green">✓</span>' : neutro ? `<span class="v-neutro" title="${esc(t('res.veredito.or.dica'))}">✗</span>` : '<span class="g-red">✗</span>';
      h += `<div class="vcond${cd.ok ? ' ok' : neutro ? ' neutro' : ' falhou'}">${marca} ${esc(cd.texto || '')} <code>${esc(val(cd.esquerda))} ${esc(OPS[cd.op] || cd.op || '')} ${esc(val(cd.direita))}</code> <span class="g-faint">${esc(cd.caminho || '')}</span></div>`;
    }
    h += `<div class="g-faint">${t('res.veredito.rodape_html', { logica: esc(ver.logica || 'AND') })}</div></div>`;
  }
  return h;
}

// ---- walk-forward ---------------------------------------------------------------------------------------
let wfEscolhida = null;
// chaves: res.wf.ver.passou res.wf.ver.atencao res.wf.passou res.wf.falhou res.wf.runs_lucrativas res.wf.dd_por_run res.wf.lucro_oos res.wf.modo res.wf.matriz res.wf.sem_matriz res.wf.legenda
// chaves: res.wf.por.net res.wf.por.lucrativas res.wf.por.concentracao res.wf.por.trades res.wf.por.dd
function porqueDaCelula(cel, S0) {
  let cods;
  const jan = Array.isArray(cel.janelas) ? cel.janelas : [];
  const pos = jan.filter((j) => (numero(j.net) ?? 0) > 0);
  const somaPos = pos.reduce((a, j) => a + numero(j.net), 0);
  const conc = somaPos > 1e-9 ? 100 * Math.max(0, ...jan.map((j) => numero(j.net) ?? 0)) / somaPos : 100;
  const minTr = jan.length ? Math.min(...jan.map((j) => numero(j.trades) ?? 0)) : 0;
  const maxDd = jan.length ? Math.max(...jan.map((j) => numero(j.dd_pct) ?? 0)) : 0;
  if (Array.isArray(cel.falhas) && cel.falhas.length) cods = cel.falhas;
  else if (cel.passed) cods = [];
  else {
    cods = [];
    if ((numero(cel.net) ?? 0) <= 0) cods.push('net');
    if (jan.length && 100 * pos.length / jan.length < S0) cods.push('runs_lucrativas');
    if (conc > 50) cods.push('sem_concentracao');
    if (minTr < 1) cods.push('trades_run');
    if (maxDd > 35) cods.push('dd_run');
  }
  return cods.map((k) => ({
    net: t('res.wf.por.net', { net: dinheiro(cel.net) }), runs_lucrativas: t('res.wf.por.lucrativas', { lucrativas: pos.length, total: jan.length }),
    sem_concentracao: t('res.wf.por.concentracao', { pct: n(conc, 0) }), trades_run: t('res.wf.por.trades', { trades: minTr }), dd_run: t('res.wf.por.dd', { pct: n(maxDd, 1) }),
  }[k] || String(k))).join(' ');
}

function painelWf(p) {
  const m = S.metDet || {};
  if (m['walk_forward.pct_profitable_runs'] === undefined) { p.innerHTML = `<div class="res-nota">${esc(t('res.wf.so_no_funil'))}</div>`; return; }
  let mat = m['walk_forward.matrix'];
  if (typeof mat === 'string') { try { mat = JSON.parse(mat); } catch (e) { mat = []; } }
  if (!Array.isArray(mat)) mat = [];
  const S0 = numero(m['walk_forward.min_profitable_runs_pct']) ?? 55;
  const runs = [...new Set(mat.map((c) => c.runs))].sort((a, b) => a - b);
  const oos = [...new Set(mat.map((c) => c.oos_pct))].sort((a, b) => a - b);
  const passou = mat.filter((c) => c.passed).length;
  const ref = mat.find((c) => c.passed) || mat[0];
  const jan = ref && Array.isArray(ref.janelas) ? ref.janelas : [];
  const lucrativas = jan.filter((j) => (numero(j.net) ?? 0) > 0).length;
  const minimo = Math.ceil(jan.length * S0 / 100);
  const ok = (numero(m['walk_forward.total_oos_net']) ?? 0) > 0 && (numero(m['walk_forward.pct_profitable_runs']) ?? 0) >= S0;
  if (mat.length && wfEscolhida === null) {
    const melhor = [...mat].sort((a, b) => (numero(b.score) ?? -Infinity) - (numero(a.score) ?? -Infinity) || (numero(b.net) ?? 0) - (numero(a.net) ?? 0))[0];
    wfEscolhida = melhor.runs + ':' + melhor.oos_pct;
  }
  const esc0 = mat.find((c) => c.runs + ':' + c.oos_pct === wfEscolhida);
  let h = '';
  if (mat.length) {
    h += `<div class="wf-ver ${ok ? 'ok' : 'atencao'}"><b>${ok ? '✓ ' + esc(t('res.wf.ver.passou')) : '◑ ' + esc(t('res.wf.ver.atencao'))}</b>`
      + `<p>${t('res.wf.ver.oque_html', { janelas: esc(m['walk_forward.runs'] ?? '—'), combos: esc(mat.length) })}</p>`
      + `<p>${t('res.wf.ver.resultado_html', { feitas: esc(jan.length), lucrativas: esc(lucrativas), minimo: esc(minimo), net: esc(dinheiro(ref && ref.net)), passou: esc(passou), total: esc(mat.length), cor: ok ? 'var(--green)' : 'var(--amber)' })}</p>`;
    if (esc0 && !esc0.passed) h += `<p>${t('res.wf.ver.celula_html', { runs: esc(esc0.runs), oos: esc(esc0.oos_pct), porque: esc(porqueDaCelula(esc0, S0)) })}</p>`;
    h += '</div>';
  }
  h += '<div class="figs">' + linhaFig(t('res.wf.runs_lucrativas'), n(m['walk_forward.pct_profitable_runs'], 0) + '%', 'g-green')
    + linhaFig(t('res.wf.dd_por_run'), n(m['walk_forward.max_dd_by_run_pct'], 1) + '%') + linhaFig(t('res.wf.lucro_oos'), dinheiro(m['walk_forward.total_oos_net']), corSinal(m['walk_forward.total_oos_net']))
    + linhaFig(t('res.wf.modo'), m['walk_forward.mode'] || '—') + '</div>';
  h += `<div class="rtt">${esc(t('res.wf.matriz'))}</div>`;
  if (!mat.length) h += `<div class="res-nota">${esc(t('res.wf.sem_matriz'))}</div>`;
  else {
    h += `<table class="wf-mat"><thead><tr><th>OOS\u00a0%\u00a0→</th>${oos.map((o) => `<th>${esc(o)}</th>`).join('')}</tr></thead><tbody>`;
    for (const rr of runs) {
      h += `<tr><th>${esc(rr)}</th>`;
      for (const o of oos) {
        const cel = mat.find((c) => c.runs === rr && c.oos_pct === o);
        if (!cel) { h += '<td>—</td>'; continue; }
        let dica = t('res.wf.celula.dica', { net: dinheiro(cel.net), pct: n(cel.pct_profitable, 0) + '%' });
        if (cel.curta) dica += ' · ' + t('res.wf.cel.curta');
        else if (Array.isArray(cel.falhas) && cel.falhas.length) dica += ' · ' + t('res.wf.cel.falhou', { conds: cel.falhas.map((k) => (COND_WF.includes(k) ? t('res.wf.cond.' + k) : String(k))).join(', ') });
        else if (!Array.isArray(cel.falhas) && cel.reason) dica += ' · ' + cel.reason;
        const chave = cel.runs + ':' + cel.oos_pct;
        h += `<td><button type="button" class="wf-cel ${cel.passed ? 'ok' : 'nok'}${chave === wfEscolhida ? ' on' : ''}" data-cel="${esc(chave)}" title="${esc(dica)}">${esc(t(cel.passed ? 'res.wf.passou' : 'res.wf.falhou'))} ${esc(n(cel.score, 0))}%</button></td>`;
      }
      h += '</tr>';
    }
    h += `</tbody></table><div class="g-faint">${esc(t('res.wf.legenda'))}</div>`;
  }
  const janelas = esc0 && Array.isArray(esc0.janelas) ? esc0.janelas : [];
  if (janelas.length) {
    const lucr = janelas.filter((j) => (numero(j.net) ?? 0) > 0).length;
    const data = (x) => { const m0 = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(x ?? '')); return x === null || x === undefined || x === '' ? '—' : m0 ? m0[3] + '/' + m0[2] + '/' + m0[1].slice(2) : String(x); };
    h += `<div class="wf-jan"><b>${esc(t('res.wf.janelas_de', { runs: esc0.runs, oos: esc0.oos_pct }))}</b> <span class="tag ${esc0.passed ? 'g-green' : 'g-amber'}">${esc(t(esc0.passed ? 'res.wf.passou' : 'res.wf.falhou'))}</span>`
      + `<div class="g-faint">${esc(t('res.wf.janelas.sub', { net: dinheiro(esc0.net), pct: n(janelas.length ? 100 * lucr / janelas.length : 0, 0) + '%' }))} · ${esc(t('res.wf.janelas.barras', { is: janelas[0].barras_is ?? '—', oos: janelas[0].barras_oos ?? '—' }))}</div>`
      + `<table class="mensal"><thead><tr>${['num', 'is', 'oos', 'trades', 'net_oos', 'dd'].map((k) => `<th>${esc(t('res.wf.jan.' + k))}</th>`).join('')}</tr></thead><tbody>`
      + janelas.map((j, k) => `<tr><td>${esc(j.i ?? k + 1)}</td><td>${esc(data(j.is_de) + ' → ' + data(j.is_ate))}</td><td>${esc(data(j.oos_de) + ' → ' + data(j.oos_ate))}</td>`
        + `<td>${esc(n(j.trades, 0))}</td><td><b class="${corSinal(j.net)}">${esc(dinheiro(j.net))}</b></td><td class="g-red">${esc(n(j.dd_pct, 1))}%</td></tr>`).join('') + '</tbody></table></div>';
  }
  p.innerHTML = h;
  for (const b of p.querySelectorAll('[data-cel]')) b.addEventListener('click', () => { wfEscolhida = b.dataset.cel; painelWf(p); });
}
const COND_WF = ['net', 'runs_lucrativas', 'sem_concentracao', 'trades_run', 'dd_run'];
// chaves: res.wf.jan.num res.wf.jan.is res.wf.jan.oos res.wf.jan.trades res.wf.jan.net_oos res.wf.jan.dd
// chaves: res.wf.cond.net res.wf.cond.runs_lucrativas res.wf.cond.sem_concentracao res.wf.cond.trades_run res.wf.cond.dd_run

// ---- retest, studio, configuration and code ---------------------------------------------------------------
const cacheReteste = { sid: null, r: null };
function mostrarReteste(p, r, x) {
  p.innerHTML = retesteHTML(x);
  const dados = p.querySelector('#ret-dados');
  if (dados) dados.addEventListener('click', () => go('dados'));
  p.querySelector('#ret-de-novo').addEventListener('click', () => { cacheReteste.sid = null; cacheReteste.r = null; painelReteste(p, r); p.querySelector('#ret-rodar').click(); });
}

function painelReteste(p, r) {
  if (cacheReteste.sid === r._sid && cacheReteste.r) { mostrarReteste(p, r, cacheReteste.r); return; }
  p.innerHTML = `<div class="res-nota">${esc(t('res.reteste.intro'))}</div><button type="button" class="btn g" id="ret-rodar">▶ ${esc(t('res.reteste.rodar'))}</button><div id="ret-out"></div>`;
  const b = p.querySelector('#ret-rodar');
  b.addEventListener('click', async () => {
    b.disabled = true;
    b.textContent = t('res.reteste.rodando');
    const sid = r._sid;
    try {
      const x = await api('/api/strategies/' + sid + '/reteste');
      cacheReteste.sid = sid;
      cacheReteste.r = x;
      if (vivo(p) && S.abaRel === 'reteste' && S.rel && S.rel._sid === sid) mostrarReteste(p, r, x);
    } catch (e) {
      if (vivo(p)) { p.querySelector('#ret-out').innerHTML = `<div class="caixa-ambar">${esc(t('res.reteste.falhou', { erro: erroDe(e) }))}</div>`; b.disabled = false; b.textContent = '▶ ' + t('res.reteste.rodar'); }
    }
  });
}
// chaves: res.reteste.janela res.reteste.novo res.reteste.m.net res.reteste.m.pf res.reteste.m.win res.reteste.m.dd res.reteste.m.trades
function cartaoReteste(k, d) {
  if (!d) return '';
  const dd = numero(d.dd_max) ?? 0;
  return `<div class="ret-card"><div class="ret-hd"${k === 'novo' ? ` title="${esc(t('res.reteste.novo.dica'))}"` : ''}><b>● ${esc(t('res.reteste.' + k))}</b> <span class="g-faint">${esc((d.de || '') + ' → ' + (d.ate || ''))}</span></div>`
    + linhaFig(t('res.reteste.m.net'), dinheiro(d.net), (numero(d.net) ?? 0) > 0 ? 'g-green' : (numero(d.net) ?? 0) < 0 ? 'g-red' : '')
    + linhaFig(t('res.reteste.m.pf'), numero(d.pf) === null ? '—' : n(d.pf, 2))
    + linhaFig(t('res.reteste.m.win'), numero(d.win_pct) === null ? '—' : n(d.win_pct, 1) + '%')
    + linhaFig(t('res.reteste.m.dd'), dinheiro(-Math.abs(dd)), dd ? 'g-red' : '') + linhaFig(t('res.reteste.m.trades'), n(d.trades, 0)) + '</div>';
}

export function retesteHTML(x) {
  const de_novo = `<button type="button" class="btn ghost" id="ret-de-novo">↻ ${esc(t('res.reteste.rodar_de_novo'))}</button>`;
  if (!x.novo) {
    return `<div class="res-nota">${esc(t('res.reteste.sem_novo', { data: x.ultimo_candle || x.fim_janela || '—' }))}</div>`
      + `<button type="button" class="btn g" id="ret-dados">${esc(t('res.reteste.ir_dados'))}</button> ${de_novo}<div class="ret-cards">${cartaoReteste('janela', x.janela)}</div>`;
  }
  const eq = [0, ...(Array.isArray(x.curva) ? x.curva : []).map((v) => numero(v) ?? 0)];
  const lo = Math.min(...eq), hi = Math.max(...eq), span = hi - lo || 1;
  const W = 920, H = 240, L = 10, R = 74, T = 22, B = 22;
  const X = (i) => (eq.length > 1 ? L + (W - L - R) * i / (eq.length - 1) : 0);
  const Y = (v) => H - B - (H - B - T) * (v - lo) / span;
  const f1 = (v) => v.toFixed(1);
  const corte = Math.max(0, Math.min(eq.length - 1, Number(x.corte) || 0));
  const linha = (a, b) => eq.slice(a, b + 1).map((v, k) => (k ? 'L' : 'M') + f1(X(a + k)) + ',' + f1(Y(v))).join(' ');
  let g = `<rect x="${f1(X(corte))}" y="${T - 14}" width="${f1(W - R - X(corte))}" height="${H - B - T + 14}" fill="var(--marca)" opacity="0.07"/>`;
  if (lo < 0 && hi > 0) g += `<line x1="${L}" x2="${W - R}" y1="${f1(Y(0))}" y2="${f1(Y(0))}" class="fgrid"/>`;
  for (const v of [lo, (lo + hi) / 2, hi]) g += `<text x="${W - R + 7}" y="${f1(Y(v) + 3)}" class="flab">${esc(dinCompacto(v))}</text>`;
  g += `<path d="${linha(0, corte)}" fill="none" stroke="var(--muted)" stroke-width="2"/>`;
  if (corte < eq.length - 1) g += `<path d="${linha(corte, eq.length - 1)}" fill="none" stroke="var(--marca)" stroke-width="2.4"/>`;
  const xc = X(corte);
  const esquerda = xc > 0.6 * (W - R);
  g += `<line x1="${f1(xc)}" x2="${f1(xc)}" y1="${T - 14}" y2="${H - B}" stroke="var(--marca)"/>`
    + `<text class="flab ret-marca" x="${f1(esquerda ? xc - 4 : xc + 4)}" y="${T - 4}" text-anchor="${esquerda ? 'end' : 'start'}">${esc(t('res.reteste.marca', { data: x.fim_janela || '—' }))}</text>`
    + `<text x="${L}" y="${H - 6}" class="flab">${esc((x.janela && x.janela.de) || '')}</text><text x="${W - R}" y="${H - 6}" text-anchor="end" class="flab">${esc(x.ultimo_candle || '')}</text>`;
  return `<svg class="foto-svg" viewBox="0 0 ${W} ${H}">${g}</svg><div class="ret-cards">${cartaoReteste('janela', x.janela)}${cartaoReteste('novo', x.novo)}</div>`
    + (x.novo.poucos ? `<div class="g-amber">${esc(tn('res.reteste.poucos', Number(x.novo.trades) || 0))}</div>` : '') + de_novo;
}

// Studio state per strategy, for the page's life: the last sweep answer and its error.
const estudios = new Map();
const NUM = '-?\\d+(?:[.,]\\d+)?';
const leNum = (x) => Number(String(x).replace(',', '.'));
// One axis's rows in reading order with the seed placed among them (null marks the seed's place).
export function ordenarEixo(pontos, semente) {
  const grupos = new Map();
  for (const pt of pontos) {
    const rot = String(pt.rotulo ?? '');
    const m = /^[^0-9-]*/.exec(rot);
    const chave = (m ? m[0].trim() : '') || rot;
    if (!grupos.has(chave)) grupos.set(chave, []);
    grupos.get(chave).push(pt);
  }
  const fator = new RegExp('(' + NUM + ')\\s*×[^→]*→\\s*(' + NUM + ')');
  const troca = new RegExp('(' + NUM + ')[^→]*→\\s*(' + NUM + ')');
  return [...grupos.entries()].map(([titulo, pts]) => {
    const lidos = pts.map((pt) => {
      const rot = String(pt.rotulo ?? '');
      let m = fator.exec(rot);
      if (m) { const a = leNum(m[1]), b = leNum(m[2]); return a !== 0 ? { pt, chave: b, sem: b / a } : null; }
      if (rot.includes('×')) return null;
      m = troca.exec(rot);
      return m ? { pt, chave: leNum(m[2]), sem: leNum(m[1]) } : null;
    });
    let linhas;
    if (lidos.every(Boolean)) {
      const sems = lidos.map((x) => x.sem).sort((a, b) => a - b);
      const valor = sems[Math.floor(sems.length / 2)];
      lidos.sort((a, b) => a.chave - b.chave);
      linhas = lidos.map((x) => x.pt);
      let i = lidos.findIndex((x) => x.chave >= valor);
      if (i < 0) i = linhas.length;
      linhas.splice(i, 0, null);
    } else {
      const net = (x) => numero(x && x.net_money);
      linhas = [...pts].sort((a, b) => (net(a) === null ? 1 : 0) - (net(b) === null ? 1 : 0) || (net(b) ?? 0) - (net(a) ?? 0));
      const ns = net(semente);
      const acima = linhas.filter((x) => net(x) !== null && (ns === null || net(x) > ns)).length;
      linhas.splice(acima, 0, null);
    }
    return [titulo, linhas];
  });
}

// chaves: res.estudio.eixo.indicador res.estudio.eixo.nivel res.estudio.eixo.stop res.estudio.eixo.alvo res.estudio.eixo.trailing res.estudio.eixo.break_even res.estudio.eixo.tempo
const EIXOS = ['indicador', 'nivel', 'stop', 'alvo', 'trailing', 'break_even', 'tempo'];
const rotuloEixo = (e) => (EIXOS.includes(e) ? t('res.estudio.eixo.' + e) : String(e ?? ''));

export function estudioHTML(d) {
  const pl = d.plato || {};
  const v = numero(pl.plato);
  const cor = v === null ? 'g-amber' : v >= 70 ? 'g-green' : v >= 40 ? 'g-amber' : 'g-red';
  let leitura;
  if (v === null) leitura = ['sem_trade', 'sem_lucro', 'sem_vizinho', 'erro'].includes(pl.motivo) ? t('grade.plato.motivo.' + pl.motivo, { erro: pl.erro || '' }) : pl.motivo || t('res.estudio.plato.sem_medida');
  else leitura = t('res.estudio.plato.leitura', { pct: n(pl.pct_viz_lucrativos, 0) + '%', razao: n(pl.razao_mediana, 1) });
  let h = `<div class="caixa est-plato"><div><div class="g-faint">${esc(t('res.estudio.plato'))}</div><div class="big ${cor}">${v === null ? '—' : esc(n(Math.round(v), 0))}</div></div>`
    + `<div><div>${esc(leitura)}</div><div class="g-faint">${esc(tn('res.estudio.plato.vizinhos', Number(pl.vizinhos_medidos) || 0))}`
    + `${Number(pl.vizinhos_sem_trade) > 0 ? ' · ' + esc(t('res.estudio.plato.sem_trade', { n: pl.vizinhos_sem_trade })) : ''}</div><div class="g-faint">${t('res.estudio.plato.explicacao_html')}</div></div></div>`;
  h += `<div class="rtt">${esc(t('res.estudio.superficie'))}</div><div class="g-faint">${t('res.estudio.superficie.dica_html')}</div>`;
  const eixos = Array.isArray(d.eixos_varridos) ? d.eixos_varridos : [];
  if (!eixos.length) return h + `<div class="res-nota">${esc(t('res.estudio.sem_eixo'))}</div>`;
  const sem = d.semente || {};
  for (const e of eixos) {
    const pts = (Array.isArray(d.pontos) ? d.pontos : []).filter((x) => x.eixo === e);
    const escala = Math.max(0.01, Math.abs(numero(sem.net_money) ?? 0), ...pts.map((x) => Math.abs(numero(x.net_money) ?? 0)));
    const grupos = ordenarEixo(pts, sem);
    h += `<div class="caixa est-eixo"><b>${esc(rotuloEixo(e))}</b><div class="est-linha est-cab"><span></span><span></span><span>${esc(t('res.estudio.col.lucro'))}</span><span>${esc(t('res.estudio.col.trades'))}</span><span title="${esc(t('res.estudio.col.pf.dica'))}">${esc(t('res.estudio.col.pf'))}</span></div>`;
    for (const [titulo, linhas] of grupos) {
      if (grupos.length > 1) h += `<div class="g-faint">${esc(titulo)}</div>`;
      for (const x of linhas) {
        const semente = x === null;
        const pt = semente ? sem : x;
        const net = numero(pt.net_money) ?? 0;
        const semTrades = !semente && Number(pt.trades) === 0;
        const larg = Math.min(72, Math.abs(net) * 72 / escala);
        const barra = semTrades ? `<span class="g-faint">${esc(t('res.estudio.sem_trades'))}</span>`
          : `<svg width="150" height="14"><line x1="75" x2="75" y1="0" y2="14" class="fgrid"/><rect x="${(net >= 0 ? 75 : 75 - larg).toFixed(1)}" y="3" width="${larg.toFixed(1)}" height="8" fill="${net >= 0 ? 'var(--green)' : 'var(--red)'}"/></svg>`;
        const rot = semente ? '★ ' + t('res.estudio.semente') + ' — ' + (sem.rotulo || '') : String(pt.rotulo ?? '');
        h += `<div class="est-linha${semente ? ' semente' : ''}"><span>${esc(rot)}</span>${barra}<span class="${semTrades ? 'g-faint' : corSinal(net)}">${esc(semTrades ? '—' : dinheiro(pt.net_money))}</span>`
          + `<span>${esc(semTrades ? '—' : n(pt.trades, 0))}</span><span>${esc(semTrades ? '—' : n(pt.pf, 2))}</span></div>`;
      }
    }
    h += '</div>';
  }
  return h;
}

function painelEstudio(p, r) {
  if (r._port || !r._sid) { p.innerHTML = `<div class="res-nota">${esc(t('res.estudio.so_ea'))}</div>`; return; }
  const sid = r._sid;
  const st = estudios.get(sid) || { data: null, loading: false, error: '' };
  estudios.set(sid, st);
  const redesenhar = () => { if (vivo(p) && S.abaRel === 'studio' && S.rel && S.rel._sid === sid) painelEstudio(p, r); };
  if (st.data) { p.innerHTML = estudioHTML(st.data); return; }
  p.innerHTML = `<div class="res-nota">${t('res.estudio.intro_html')}</div><div id="est-erro">${st.error ? `<div class="caixa-vermelha">${esc(st.error)}</div>` : ''}</div>`
    + `<button type="button" class="btn g" id="est-varrer"${st.loading ? ' disabled' : ''}>${st.loading ? '● ' + esc(t('res.estudio.varrendo')) : '▶ ' + esc(t('res.estudio.varrer'))}</button>`
    + `<div class="g-faint" id="est-dica">${esc(t(st.loading ? 'res.estudio.varrendo.dica' : 'res.estudio.varrer.dica'))}</div>`;
  p.querySelector('#est-varrer').addEventListener('click', async () => {
    st.loading = true;
    st.error = '';
    redesenhar();
    try { st.data = await api('/api/strategies/' + sid + '/studio?refinar=false&axes=', { method: 'POST' }); } catch (e) { st.error = t('res.estudio.varrer.falhou', { erro: erroDe(e) }); }
    st.loading = false;
    redesenhar();
  });
}

// chaves: res.dir.ambos res.dir.compra res.dir.venda
function painelConfig(p, r) {
  const d = r._detail || {};
  const s = r.strategy || {};
  const dir = { both: t('res.dir.ambos'), long: t('res.dir.compra'), short: t('res.dir.venda') }[s.direction || d.direction] || (s.direction || d.direction || '—');
  const nao = Array.isArray(d.unsupported) && d.unsupported.length ? d.unsupported.join(', ') : '?';
  p.innerHTML = `<div class="res-nota">${esc(t('res.cfg.intro'))}</div><div class="caixa"><b>${esc(t('res.cfg.regra'))}</b><div class="cfg-regra">${esc(d.rule || s.rule || '—')}</div></div>`
    + `<div class="caixa"><b>${esc(t('res.cfg.saida_risco'))}</b>${linhaFig(t('res.cfg.direcao'), dir)}${linhaFig(t('res.cfg.exportavel'), d.exportable ? t('res.cfg.exportavel.sim') : t('res.cfg.exportavel.nao', { indicadores: nao }))}</div>`;
}

async function painelCodigo(p, r) {
  p.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.codigo.carregando'))}</div>`;
  const ainda = () => vivo(p) && S.abaRel === 'code';
  let resp;
  try { resp = await fetch('/api/strategies/' + r._sid + '/mq5'); } catch (e) { if (ainda()) p.innerHTML = `<div class="res-nota">${esc(t('res.codigo.indisponivel'))}</div>`; return; }
  if (!ainda()) return;
  if (resp.ok) {
    const txt = await resp.text();
    if (ainda()) p.innerHTML = `<div class="g-faint">MQL5 · MetaTrader 5</div><pre class="codigo">${esc(txt)}</pre><div class="g-faint">${esc(t('res.codigo.transparencia'))}</div>`;
    return;
  }
  if (resp.status === 409) { p.innerHTML = `<div class="caixa-ambar">${t('res.codigo.recusado_html')}</div>`; return; }
  let corpo = null;
  try { corpo = await resp.json(); } catch (e) { corpo = null; }
  if (ainda()) p.innerHTML = `<div class="res-nota">${esc(corpo && typeof corpo.detail === 'string' ? corpo.detail : t('res.codigo.indisponivel'))}</div>`;
}

// ---- small builders shared with the portfolio creator ------------------------------------------------------
export function stageCard(nome, conta, mortos, motivo, estado, rodando, total) {
  const c = numero(conta);
  const larg = c !== null && total > 0 ? Math.min(100, Math.max(0, 100 * c / total)) : 0;
  const tit = (mortos || estado === 'pulada') && motivo ? ` title="${esc(motivo)}"` : '';
  return `<div class="stage-card ${esc(estado || '')}${rodando ? ' rodando' : ''}"${tit}><span class="sbar" style="width:${larg}%"></span>`
    + `<span class="snm">${esc(nome)}${rodando ? ` <i>${esc(t('res.cascata.rodando'))}</i>` : ''}${estado === 'pulada' ? ` <i>${esc(t('res.cascata.pulada'))}</i>` : ''}</span>`
    + (c === null ? `<span title="${esc(t('res.cascata.aguardando'))}">·</span>` : `<b>${esc(n(c, 0))}</b>`)
    + (mortos ? ` <span class="g-red">−${esc(n(mortos, 0))}</span>` : '') + ((mortos || estado === 'pulada') && motivo ? ` <span class="g-faint">${esc(motivo)}</span>` : '') + '</div>';
}
export function flowConnector(vermelho) { return `<div class="flow"><i></i><i></i><i></i>${vermelho ? '<i class="r"></i>' : ''}</div>`; }
// chaves: res.foto.leg_entrada_compra res.foto.leg_entrada_venda res.foto.seta_compra res.foto.seta_venda res.foto.leg_ganhou res.foto.leg_perdeu res.janela.completo.dica res.janela.comum res.janela.longa res.janela.voltar.dica
// chaves: res.trades.foto.dica res.trades.sem_foto.dica res.trades.compra res.trades.venda res.wf.falhou res.wf.passou res.fatia.aviso
// chaves: res.arquivo.lote.fabrica res.arquivo.lote.fabrica.dica res.arquivo.lote.tudo res.arquivo.lote.tudo.dica
