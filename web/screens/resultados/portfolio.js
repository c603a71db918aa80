// The portfolio mode of the report view: its header with the window line, its tab set, and the two
// tabs only a portfolio has (correlation and money management). The report view itself (tab bar,
// the shared tabs, the request number) lives in relatorio.js and reaches this module through the
// state module's hooks.
import { state, t, tn, n, dinheiro, esc, api } from '/web/app.js';
import { S, host, vivo, erroDe, numero, numeroDe, dinCompacto, corSinal, ganchos } from '/web/screens/resultados/estado.js';

export const ABAS_PORT = ['resumo', 'trades', 'capital', 'analise', 'mc', 'corr', 'gestao'];
// chaves: res.aba.corr res.aba.gestao

const ATRASO_ESPERA_MS = 250;

// Opens a portfolio's report into the host's report area: one request in the page's window choice;
// only the latest opening of any report draws, and a slow answer shows the waiting note meanwhile.
export async function abrirPortfolio(h, pid) {
  const { meu, area } = ganchos.comecarAbertura(h);
  if (!area) return;
  const espera = setTimeout(() => {
    if (meu === S.pedido && vivo(area)) area.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.mesclando'))}</div>`;
  }, ATRASO_ESPERA_MS);
  let r;
  try {
    r = await api('/api/portfolios/' + encodeURIComponent(pid) + '/report' + (S.janela === 'longa' ? '?janela=longa' : ''));
  } catch (e) {
    clearTimeout(espera);
    if (meu === S.pedido && vivo(area)) { S.rel = null; area.innerHTML = `<div class="res-falha">${esc(t('res.sem_portfolio', { erro: erroDe(e) }))}</div>`; }
    return;
  }
  clearTimeout(espera);
  if (meu !== S.pedido || !vivo(area)) return;
  ganchos.mostrarPortfolio(r, pid);
}

const ou = (v) => (v === null || v === undefined || v === '' ? '?' : String(v));

// The one-line header of a portfolio report: badge, number, name, members, market, and the window
// line with its toggle.
export function cabecalhoPortfolio(r) {
  const s = r.strategy || {};
  const ctx = r.contexto || {};
  const run = state.curRun || {};
  const membros = Array.isArray(s.member_ids) ? s.member_ids : [];
  const temId = s.id !== undefined && s.id !== null;
  let cab = `<span class="badge ap">${esc(t('res.selo.portfolio'))}</span> <b>${temId ? '#portfolio' + esc(s.numero ?? s.id) : esc(t('res.conjunto_nao_salvo'))}</b> ${esc(s.name || '')}`
    + ` · ${esc(tn('res.head.eas', membros.length))} (${esc(membros.map((m) => '#' + numeroDe(r, m)).join(', '))})`
    + ` · ${esc([s.symbol || run.symbol, s.timeframe || run.timeframe].filter(Boolean).join(' '))}`;
  if (ctx.date_from || ctx.date_to) {
    const longa = S.janela === 'longa';
    const desc = Number(ctx.dias_descartados) || 0;
    const dica = (Array.isArray(ctx.descartes) ? ctx.descartes : []).filter((d) => d && Number(d.dias_descartados) > 0)
      .map((d) => t('res.janela.descarte', { sid: numeroDe(r, d.sid), dias: n(Number(d.dias_descartados) || 0, 0), de: ou(d.date_from), ate: ou(d.date_to) }));
    cab += `<div class="rel-janela ${desc > 0 ? 'g-amber' : 'g-faint'}" title="${esc(dica.length ? dica.join(' · ') : t('res.janela.mesmo_periodo'))}">`
      + `${esc(t(longa ? 'res.janela.longa' : 'res.janela.comum'))} ${esc(ou(ctx.date_from) + ' → ' + ou(ctx.date_to))}`
      + ` (${esc(tn('res.janela.dias', Number(ctx.dias) || 0))})${!longa && desc > 0 ? ' · ' + esc(tn('res.janela.descartados', desc)) : ''}`
      + ` <button type="button" class="btn ghost" id="rel-janela" title="${esc(t(longa ? 'res.janela.voltar.dica' : 'res.janela.completo.dica'))}">`
      + `${longa ? '↺ ' + esc(t('res.janela.comum')) : '⤢ ' + esc(t('res.janela.completo'))}</button></div>`;
  }
  return cab;
}

// Wires the header's window toggle: the choice flips for the page and the same portfolio opens again.
export function ligarCabecalhoPortfolio(area, r, h) {
  const b = area.querySelector('#rel-janela');
  if (!b) return;
  b.addEventListener('click', () => {
    if (b.disabled) return;
    b.disabled = true;
    b.textContent = t('res.recalculando');
    S.janela = S.janela === 'longa' ? 'comum' : 'longa';
    abrirPortfolio(h, r._pid);
  });
}

// ---- correlation --------------------------------------------------------------------------------
const MODOS = [
  { modo: 'dia_ativos', matriz: 'matrix_dia_ativos' },
  { modo: 'dia', matriz: 'matrix_dia' },
  { modo: 'mes', matriz: 'matrix' },
];
// chaves: res.corr.dia_ativos res.corr.dia res.corr.mes res.corr.dia_ativos.dica res.corr.dia.dica res.corr.mes.dica

function dicaDoModo(c, modo) { return t('res.corr.' + modo + '.dica', modo === 'mes' ? { meses: n(Number(c.months) || 0, 0) } : undefined); }

function celula(m, i, j) {
  const linha = Array.isArray(m) ? m[i] : null;
  return Array.isArray(linha) ? numero(linha[j]) : null;
}

// The matrix of the chosen mode, the monthly one when that mode's is missing.
export function matrizDoModo(c, modo) {
  const alvo = MODOS.find((x) => x.modo === modo) || MODOS[0];
  return Array.isArray(c[alvo.matriz]) ? c[alvo.matriz] : Array.isArray(c.matrix) ? c.matrix : null;
}

// The highest value above the diagonal; the first one met in row order wins a tie.
export function parMaisAlto(m, k) {
  let melhor = null;
  for (let i = 0; i < k; i++) {
    for (let j = i + 1; j < k; j++) {
      const v = celula(m, i, j);
      if (v !== null && (melhor === null || v > melhor.v)) melhor = { i, j, v };
    }
  }
  return melhor;
}

// Per member, in order of first trade: net, profit factor, win rate and trades.
export function porMembro(trades) {
  const por = new Map();
  for (const tr of Array.isArray(trades) ? trades : []) {
    if (!tr || tr.sid === undefined || tr.sid === null) continue;
    let m = por.get(tr.sid);
    if (!m) { m = { sid: tr.sid, net: 0, ganhos: 0, perdas: 0, vencedoras: 0, n: 0 }; por.set(tr.sid, m); }
    const p = numero(tr.pnl) ?? 0;
    m.net += p;
    m.n += 1;
    if (p > 0) { m.ganhos += p; m.vencedoras += 1; } else if (p < 0) m.perdas += -p;
  }
  return [...por.values()];
}

const corDaCorrelacao = (v) => (v === null ? 'g-faint' : v >= 0.7 ? 'g-red' : v >= 0.3 ? 'g-amber' : 'g-green');
const corDaSobreposicao = (v) => (v === null ? 'g-faint' : v >= 50 ? 'g-red' : v >= 20 ? 'g-amber' : 'g-green');

export function painelCorr(p, r) {
  const c = r.correlation || {};
  const ids = Array.isArray(c.ids) ? c.ids : [];
  if (ids.length < 2) { p.innerHTML = `<div class="res-nota">${esc(t('res.corr.precisa_duas'))}</div>`; return; }
  const modo = MODOS.some((x) => x.modo === S.corrModo) ? S.corrModo : 'dia_ativos';
  const m = matrizDoModo(c, modo);
  const k = ids.length;
  const cab = ids.map((id) => `<th>#${esc(numeroDe(r, id))}</th>`).join('');
  let corr = `<table class="corr-mat"><thead><tr><th></th>${cab}</tr></thead><tbody>`;
  for (let i = 0; i < k; i++) {
    corr += `<tr><th>#${esc(numeroDe(r, ids[i]))}</th>`;
    for (let j = 0; j < k; j++) {
      if (i === j) { corr += `<td class="g-faint">${esc(n(1, 2))}</td>`; continue; }
      const v = celula(m, i, j);
      corr += `<td class="${corDaCorrelacao(v)}">${v === null ? '—' : esc(n(v, 2))}</td>`;
    }
    corr += '</tr>';
  }
  corr += '</tbody></table>';
  const ov = c.overlap_pct;
  let sob = `<table class="corr-mat"><thead><tr><th></th>${cab}</tr></thead><tbody>`;
  for (let i = 0; i < k; i++) {
    sob += `<tr><th>#${esc(numeroDe(r, ids[i]))}</th>`;
    for (let j = 0; j < k; j++) {
      if (i === j) { sob += '<td class="g-faint">—</td>'; continue; }
      const v = celula(ov, i, j) ?? celula(ov, j, i);
      sob += `<td class="${corDaSobreposicao(v)}">${v === null ? '—' : esc(n(v, 1)) + '%'}</td>`;
    }
    sob += '</tr>';
  }
  sob += '</tbody></table>';
  const chips = MODOS.map((x) => `<button type="button" class="chip corr-chip${x.modo === modo ? ' on' : ''}" data-corr="${x.modo}" aria-pressed="${x.modo === modo}"`
    + ` title="${esc(dicaDoModo(c, x.modo))}">${esc(t('res.corr.' + x.modo))}</button>`).join('');
  const par = parMaisAlto(m, k);
  let veredito;
  if (!par) veredito = `<div class="caixa">${esc(t('res.corr.sem_meses'))}</div>`;
  else {
    // chaves: res.corr.clone_html res.corr.parcial_html res.corr.boa_html
    const chave = par.v >= 0.7 ? 'res.corr.clone_html' : par.v >= 0.3 ? 'res.corr.parcial_html' : 'res.corr.boa_html';
    veredito = `<div class="caixa corr-veredito">${t(chave, { a: esc(ids[par.i]), b: esc(ids[par.j]), v: esc(n(par.v, 2)) })}</div>`;
  }
  let membros = '';
  const pm = porMembro(r.trades);
  if (pm.length) {
    membros = `<div class="corr-bloco"><b>${esc(t('res.membro.titulo'))}</b><table class="corr-membros"><thead><tr>`
      + ['ea', 'net', 'pf', 'win', 'trades'].map((x) => `<th>${esc(t('res.membro.' + x))}</th>`).join('') + '</tr></thead><tbody>'
      + pm.map((x) => `<tr data-sid="${esc(x.sid)}" tabindex="0"><td>#${esc(numeroDe(r, x.sid))}</td><td class="${corSinal(x.net)}">${esc(dinCompacto(x.net))}</td>`
        + `<td>${x.perdas > 0 ? esc(n(x.ganhos / x.perdas, 2)) : '—'}</td><td>${esc(n(100 * x.vencedoras / x.n, 1))}%</td><td>${esc(n(x.n, 0))}</td></tr>`).join('')
      + `</tbody></table><div class="g-faint">${esc(t('res.membro.clique'))}</div></div>`;
  }
  // chaves: res.membro.ea res.membro.net res.membro.pf res.membro.win res.membro.trades
  p.innerHTML = `<div class="corr-cols"><div class="corr-bloco"><b>${esc(t('res.corr.titulo'))}</b><div class="corr-chips">${chips}</div>`
    + `<div class="g-faint">${t('res.corr.escala_html')} · ${esc(dicaDoModo(c, modo))}</div>${corr}</div>`
    + `<div class="corr-bloco"><b>${esc(t('res.corr.sobreposicao'))}</b><div class="g-faint">${esc(t('res.corr.sobreposicao.dica'))}</div>${sob}</div></div>`
    + veredito + membros;
  for (const b of p.querySelectorAll('[data-corr]')) b.addEventListener('click', () => { S.corrModo = b.dataset.corr; painelCorr(p, r); });
  const h = host();
  for (const tr of p.querySelectorAll('.corr-membros tbody tr')) {
    const abrir = () => ganchos.abrirEstrategia(h, Number(tr.dataset.sid));
    tr.addEventListener('click', abrir);
    tr.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); abrir(); } });
  }
}

// ---- money management -----------------------------------------------------------------------------
// The run with the best net over drawdown; the first one wins a tie.
export function melhorRegra(runs) {
  let melhor = -1, valor = -Infinity;
  runs.forEach((x, i) => {
    const v = (numero(x && x.liquido) ?? 0) / Math.max(numero(x && x.dd_money) ?? 0, 1);
    if (v > valor) { valor = v; melhor = i; }
  });
  return melhor;
}

function sinal(v, texto) { return (v >= 0 ? '+' : '') + texto; }

function linhaGestao(rotulo, x, base, melhor) {
  const dLiq = (numero(x.liquido) ?? 0) - (numero(base.liquido) ?? 0);
  const dDd = (numero(x.dd_pct) ?? 0) - (numero(base.dd_pct) ?? 0);
  const corLiq = dLiq > 0 ? 'g-green' : dLiq < 0 ? 'g-red' : 'g-faint';
  const corDd = dDd > 0 ? 'g-red' : dDd < 0 ? 'g-green' : 'g-faint';
  return `<tr${melhor ? ' class="gest-melhor"' : ''}><td>${esc(rotulo)}</td><td>${esc(dinheiro(numero(x.saldo_final) ?? 0))}</td>`
    + `<td class="${corLiq}">${esc(sinal(dLiq, dinheiro(dLiq)))}</td><td>${esc(dinheiro(-Math.abs(numero(x.dd_money) ?? 0)))}</td>`
    + `<td>${esc(n(numero(x.dd_pct) ?? 0, 1))}%</td><td class="${corDd}">${esc(sinal(dDd, n(dDd, 1)))} ${esc(t('res.gestao.pp'))}</td>`
    + `<td>${esc(n(numero(x.max_consec_losses) ?? 0, 0))}</td><td>${esc(n(numero(x.max_simultaneas) ?? 0, 0))}</td><td>${esc(n(numero(x.vezes_no_teto) ?? 0, 0))}</td>`
    + `<td>${esc(n(numero(x.n_trades) ?? 0, 0))}</td><td class="g-faint">${esc(n(numero(x.recusados) ?? 0, 0))}</td></tr>`;
}

const COLUNAS_GESTAO = ['regra', 'saldo', 'vs_sem_teto', 'dd_money', 'dd_pct', 'vs_sem_teto', 'perdas_seg', 'pico', 'vezes', 'trades', 'recusados'];
// chaves: res.gestao.col.regra res.gestao.col.saldo res.gestao.col.vs_sem_teto res.gestao.col.dd_money res.gestao.col.dd_pct res.gestao.col.perdas_seg
// chaves: res.gestao.col.pico res.gestao.col.vezes res.gestao.col.trades res.gestao.col.recusados res.gestao.col.pico.dica res.gestao.col.vezes.dica

function tabelaGestao(base, runs, rotulo, comBase) {
  const cab = COLUNAS_GESTAO.map((c) => `<th${c === 'pico' || c === 'vezes' ? ` title="${esc(t('res.gestao.col.' + c + '.dica'))}"` : ''}>${esc(t('res.gestao.col.' + c))}</th>`).join('');
  const melhor = melhorRegra(runs);
  return `<table class="gest-tab"><thead><tr>${cab}</tr></thead><tbody>`
    + (comBase ? linhaGestao(t('res.gestao.sem_teto'), base, base, false) : '')
    + runs.map((x, i) => linhaGestao(rotulo(x), x, base, i === melhor)).join('') + '</tbody></table>';
}

export function gestaoHTML(g) {
  const ctx = g.contexto || {};
  const base = g.sem_teto || {};
  const porTeto = Array.isArray(g.por_teto) ? g.por_teto : [];
  const porAtivo = Array.isArray(g.por_ativo) ? g.por_ativo : [];
  const intro = t('res.gestao.intro_html', {
    de: esc(ou(ctx.date_from)), ate: esc(ou(ctx.date_to)),
    membros: esc(tn('res.gestao.membros', Number(g.n_membros) || 0)), ativos: esc((Array.isArray(g.ativos) ? g.ativos : []).join(', ')),
  });
  let h = `<div class="caixa"><b>${esc(t('res.aba.gestao'))}</b><div>${intro}</div></div>`
    + `<div class="gest-sec"><b>${esc(t('res.gestao.teto_geral'))}</b>${tabelaGestao(base, porTeto, (x) => t('res.gestao.teto', { teto: x.teto }), true)}</div>`;
  if (porAtivo.length) {
    h += `<div class="gest-sec"><b>${esc(t('res.gestao.por_ativo'))}</b> — <span class="g-faint">${esc(t('res.gestao.por_ativo.sub'))}</span>`
      + `${tabelaGestao(base, porAtivo, (x) => t('res.gestao.teto_ativo', { teto: x.teto_ativo }), false)}</div>`;
  } else h += `<div class="g-faint">${esc(t('res.gestao.sem_por_ativo'))}</div>`;
  return h + `<div class="g-faint gest-rodape">${t('res.gestao.rodape_html')}</div>`;
}

// The study is asked once per portfolio and kept for the page's life; an answer that arrives after
// another report or tab took the pane is kept and not drawn.
export function painelGestao(p, r) {
  const pid = r._pid;
  if (pid === null || pid === undefined) { p.innerHTML = `<div class="res-nota">${esc(t('res.gestao.so_portfolio'))}</div>`; return; }
  const g = S.gestao;
  if (g && String(g.pid) === String(pid) && g.dados) { p.innerHTML = gestaoHTML(g.dados); return; }
  p.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.gestao.medindo'))}</div>`;
  if (!(g && String(g.pid) === String(pid) && g.pedido)) {
    const pedido = api('/api/portfolios/' + encodeURIComponent(pid) + '/gestao');
    S.gestao = { pid, dados: null, pedido };
  }
  const meu = S.gestao;
  meu.pedido.then((dados) => {
    if (S.gestao === meu) { meu.dados = dados; meu.pedido = null; }
    if (vivo(p) && S.rel === r && S.abaRel === 'gestao') p.innerHTML = gestaoHTML(dados);
  }, (e) => {
    if (S.gestao === meu) S.gestao = null;
    if (vivo(p) && S.rel === r && S.abaRel === 'gestao') p.innerHTML = `<div class="res-nota g-amber">${esc(t('res.gestao.falhou', { erro: erroDe(e) }))}</div>`;
  });
}
