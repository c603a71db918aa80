// The report tabs "summary" (slice bar, four columns, details sheet, monthly grid), the other-timeframe,
// other-market and time-zone views of its slice bar, and the figure views of tabs still drawn from the
// report itself.
import { t, tn, n, dinheiro, esc, api } from '/web/app.js';
import * as RC from '/web/screens/resumo_contas.js';
import { S, numero, agregados, dinCompacto, duracao, linhaFig, corSinal, json, ganchos } from '/web/screens/resultados/estado.js';

const VISTAS = ['tf', 'mercados', 'fuso'];
const CHAVE_DETALHES = 'qn_resumo_detalhes';

// chaves: res.fatia.all res.fatia.is res.fatia.oos res.fatia.oos2 res.fatia.is.longo res.fatia.oos.longo res.fatia.oos2.longo
export function relatorioFatiado(r, fatia) {
  if (fatia === 'all' || VISTAS.includes(fatia)) return r;
  const inicio = numero(r.money && r.money.start_balance) ?? 0;
  let soma = 0, custo = 0;
  const trades = (r.trades || []).filter((x) => x.slice === fatia).map((x) => {
    soma += numero(x.pnl) ?? 0;
    custo += numero(x.cost) ?? 0;
    return Object.assign({}, x, { balance: Math.round((inicio + soma) * 100) / 100 });
  });
  let acum = 0;
  const net = Math.round(soma * 100) / 100;
  return Object.assign({}, r, {
    trades, n_trades: trades.length, stats: (r.stats_fatia && r.stats_fatia[fatia]) || r.stats,
    equity_money: trades.map((x) => (acum += numero(x.pnl) ?? 0)),
    money: Object.assign({}, r.money, { net, cost_total: Math.round(custo * 100) / 100, start_balance: inicio, end_balance: Math.round((inicio + net) * 100) / 100 }),
    _agg: agregados(trades),
  });
}

// ---- the details sheet's stored state: unreadable storage counts as closed -------------------------------
export function detalhesAbertos() {
  try { return localStorage.getItem(CHAVE_DETALHES) === '1'; } catch (e) { return false; }
}
function guardarDetalhes(aberto) {
  try { localStorage.setItem(CHAVE_DETALHES, aberto ? '1' : '0'); } catch (e) { /* storage refused: the sheet still flips */ }
}

// ---- big numbers shrink to their column: widths from average character widths (em) ------------------------
const LARGURAS = { '$': 0.6, '.': 0.3, ',': 0.3, '−': 0.6, '-': 0.6, '%': 0.92, '—': 1, ' ': 0.28, '×': 0.6, 'm': 0.9, 'e': 0.56, 's': 0.5 };
for (const d of '0123456789') LARGURAS[d] = 0.6;
export function larguraEm(texto, outro = 0.62) {
  let w = 0;
  for (const c of String(texto)) w += LARGURAS[c] ?? outro;
  return w;
}
function estiloGrande(numeroTxt, pequeno) {
  const sub = pequeno ? Math.round(15 * larguraEm(pequeno, 0.66) + 10) : 0;
  return `--num-em:${larguraEm(numeroTxt).toFixed(2)};--sub-px:${sub}px`;
}

// ---- rows ----------------------------------------------------------------------------------------------------
// A number with d decimals and its unit; a missing value is "—" without the unit.
const fmt = (v, d, unid = '') => (numero(v) === null ? '—' : n(numero(v), d) + unid);
const din = (v) => (numero(v) === null ? '—' : dinheiro(numero(v)));
const z = (v) => numero(v) ?? 0;
const tem = (v) => numero(v) !== null;
function linha(rot, valor, { cor = '', aviso = false, dica = '' } = {}) {
  return `<div class="fig${aviso ? ' aviso' : ''}"${dica ? ` title="${esc(dica)}"` : ''}><span>${aviso ? '⚠ ' : ''}${esc(rot)}</span><b class="${cor}">${esc(valor)}</b></div>`;
}
// A details-sheet metric: label res.met.<nome>, tooltip res.met.<nome>.dica unless told otherwise.
function met(nome, valor, { cor = '', aviso = false, dica = true } = {}) {
  return linha(t('res.met.' + nome), valor, { cor, aviso, dica: dica === true ? t('res.met.' + nome + '.dica') : dica || '' });
}
const ms = (x) => RC.instante(x);

// The figures of a (sliced) report that the columns and the sheet share.
function figuras(r, rTodo, fatia) {
  const trades = r.trades || [];
  const money = r.money || {};
  const inicio = numero(money.start_balance) ?? 0;
  const riscos = [];
  const ganho = { barras: [], durs: [] }, resto = { barras: [], durs: [] };
  for (const tr of trades) {
    const p = numero(tr.pnl) ?? 0, rr = numero(tr.r);
    if (rr) { const v = Math.abs(p / rr); if (v > 0) riscos.push(v); }
    const lado = p > 0 ? ganho : resto;
    if (tem(tr.bars)) lado.barras.push(numero(tr.bars));
    const d = ms(tr.exit_time) - ms(tr.entry_time);
    if (d > 0) lado.durs.push(d);
  }
  const saldos = RC.saldosDosTrades(trades, inicio);
  const quedas = RC.quedaDoTopo(saldos);
  const cons = RC.constancia(trades);
  const todo = fatia === 'all';
  const mc = rTodo.montecarlo || {};
  const estab = todo && tem(S.metDet.stability) ? S.metDet.stability : (rTodo.summary || {}).stability;
  const net = numero(money.net);
  return {
    trades, money, inicio, saldos, quedas, cons, todo,
    ret: inicio ? 100 * z(money.net) / inicio : null,
    riscoMedio: riscos.length ? riscos.reduce((a, b) => a + b, 0) / riscos.length : 0,
    riscoMax: riscos.length ? Math.max(...riscos) : 0,
    ganho, resto,
    p95: todo ? RC.p95DoMonteCarlo(mc) : null, sims: mc.sims,
    estab,
    lucroMes: cons && net !== null ? net / cons.meses : null,
    lucroDia: cons && net !== null ? net / Math.max(1, cons.dias) : null,
  };
}

function dataUTC(msx, meses) {
  const d = new Date(msx);
  return `${d.getUTCDate()} ${meses[d.getUTCMonth()]} ${d.getUTCFullYear()}`;
}

let idGrad = 0;
// chaves: res.resumo.lucro_acumulado res.resumo.queda_do_topo res.resumo.retorno res.resumo.periodo
function colunas(r, F, meses, animar) {
  const { money, inicio, cons } = F;
  const stats = r.stats || {};
  const dd = stats.drawdown || {}, perf = stats.performance || {}, wl = stats.win_loss || {};
  const lucro = RC.desenhoDoLucro(F.saldos);
  const queda = RC.desenhoDaQueda(F.quedas, F.p95);
  const barras = RC.barrasPorMes(cons ? cons.mesesLista : []);
  const anim = animar ? ' anima' : '';
  const g = ++idGrad;
  const ponto = (p, cls) => `<i class="ponto ${cls}" style="left:${p.x.toFixed(1)}%;top:${p.y.toFixed(1)}%"></i>`;

  // 1. profit
  const netTxt = din(money.net);
  const retTxt = F.ret !== null ? n(F.ret, 1) + '%' : '';
  const svgLucro = lucro ? `<div class="mini-caixa" title="${esc(t('res.resumo.lucro_acumulado'))}"><svg class="mini${anim}" viewBox="0 0 400 40" preserveAspectRatio="none">`
    + `<defs><linearGradient id="rg-l${g}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="var(--green)" stop-opacity="0.3"/><stop offset="1" stop-color="var(--green)" stop-opacity="0"/></linearGradient></defs>`
    + `<path d="${lucro.area}" fill="url(#rg-l${g})"/><path d="${lucro.linha}" class="linha-g" pathLength="1"/></svg>${ponto(lucro.fim, 'verde')}</div>` : '<div class="mini-caixa vazia"></div>';
  let h = `<div class="rcol verde"><div class="rtt">${esc(t('res.resumo.lucro_liquido'))}</div>`
    + `<div class="big grande1 ${corSinal(money.net)}" style="${estiloGrande(netTxt, retTxt)}">${esc(netTxt)}${retTxt ? ` <small title="${esc(t('res.resumo.retorno'))}">${esc(retTxt)}</small>` : ''}</div>${svgLucro}`
    + linha(t('res.resumo.capital_inicial'), dinheiro(inicio)) + linha(t('res.resumo.saldo_final'), din(money.end_balance))
    + linha(t('res.resumo.custo_total'), dinheiro(-Math.abs(z(money.cost_total))), { cor: z(money.cost_total) !== 0 ? 'g-red' : '' }) + '</div>';

  // 2. drawdown
  const ddTxt = tem(dd.max_dd_money) ? dinheiro(-Math.abs(numero(dd.max_dd_money))) : '—';
  const ddPct = tem(dd.max_dd_money_pct) ? n(numero(dd.max_dd_money_pct), 1) + '%' : '';
  const svgQueda = queda ? `<div class="mini-caixa" title="${esc(t('res.resumo.queda_do_topo'))}"><svg class="mini${anim}" viewBox="0 0 400 40" preserveAspectRatio="none">`
    + `<defs><linearGradient id="rg-q${g}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="var(--red)" stop-opacity="0.05"/><stop offset="1" stop-color="var(--red)" stop-opacity="0.32"/></linearGradient></defs>`
    + '<line x1="0" x2="400" y1="2" y2="2" class="zero"/>'
    + `<path d="${queda.area}" fill="url(#rg-q${g})"/>`
    + (queda.p95Y !== null ? `<line x1="0" x2="400" y1="${queda.p95Y.toFixed(1)}" y2="${queda.p95Y.toFixed(1)}" class="p95" stroke-dasharray="3 4"/>` : '')
    + `<path d="${queda.linha}" class="linha-r" pathLength="1"/></svg>`
    + (queda.p95Y !== null ? `<span class="p95-rot" style="top:${(queda.p95Y / 40 * 100).toFixed(1)}%">P95</span>` : '') + ponto(queda.fundo, 'vermelho') + '</div>'
    : '<div class="mini-caixa vazia"></div>';
  const relPct = numero(dd.max_dd_pct);
  let p95;
  if (!F.todo) p95 = linha(t('res.resumo.rebaixamento_p95'), '—', { dica: t('res.resumo.rebaixamento_p95.fatia') });
  else if (F.p95 === null) p95 = linha(t('res.resumo.rebaixamento_p95'), '—');
  else p95 = linha(t('res.resumo.rebaixamento_p95'), dinheiro(-F.p95), { cor: 'g-red', dica: t('res.resumo.rebaixamento_p95.dica', { n: n(F.sims, 0) }) });
  const rf = numero(perf.recovery_factor);
  h += `<div class="rcol vermelho"><div class="rtt">${esc(t('res.resumo.rebaixamento_max'))}</div>`
    + `<div class="big${tem(dd.max_dd_money) ? ' g-red' : ''}" style="${estiloGrande(ddTxt, ddPct)}" title="${esc(t('res.met.dd_money.dica'))}">${esc(ddTxt)}${ddPct ? ` <small>${esc(ddPct)}</small>` : ''}</div>${svgQueda}`
    + linha(t('res.resumo.estagnacao'), tem(dd.stagnation_days) ? tn('res.resumo.dias', numero(dd.stagnation_days)) : '—', { aviso: z(dd.stagnation_days) > 180, dica: t('res.met.estagnacao_dias.dica') })
    + linha(t('res.met.recuperacao'), fmt(rf, 2, '×'), { cor: rf === null ? '' : rf >= 1 ? 'g-green' : 'g-red', aviso: rf !== null && rf < 1, dica: t('res.met.recuperacao.dica') })
    + linha(t('res.resumo.rebaixamento_relativo'), fmt(relPct, 1, '%') + (tem(dd.max_dd_pct_money) ? ' (' + dinheiro(-Math.abs(numero(dd.max_dd_pct_money))) + ')' : ''),
      { cor: relPct !== null ? 'g-red' : '', aviso: z(relPct) > 30, dica: t('res.resumo.rebaixamento_relativo.dica') })
    + p95 + '</div>';

  // 3. profit factor
  const pf = numero(perf.profit_factor);
  const pfTxt = fmt(pf, 2);
  const wr = numero(wl.win_rate), lr = numero(wl.loss_rate);
  const exp = numero(perf.expectancy), mp = numero(perf.positive_months_pct);
  h += `<div class="rcol ambar"><div class="rtt">${esc(t('res.met.pf'))}</div>`
    + `<div class="big${pf !== null && pf < 1 ? ' g-red' : ''}" style="${estiloGrande(pfTxt + (pf !== null && pf < 1.2 ? ' ⚠' : ''), '')}" title="${esc(t('res.met.pf.dica'))}">${esc(pfTxt)}${pf !== null && pf < 1.2 ? ' ⚠' : ''}</div>`
    + `<div class="gp-mini" title="${esc(t('res.resumo.ganhos_e_perdas', { ganhos: fmt(wl.wins, 0), perdas: fmt(wl.losses, 0) }))}">`
    + `<div class="gp-leg"><span><b class="g-green">${esc(fmt(wr, 1, '%'))}</b> ${esc(t('res.resumo.acerto_lado'))}</span><span><b class="g-red">${esc(fmt(lr, 1, '%'))}</b> ${esc(t('res.resumo.erro_lado'))}</span></div>`
    + `<div class="gp-barra"><i class="v" style="flex-grow:${wr ?? 0}"></i><i class="r" style="flex-grow:${lr ?? 0}"></i></div></div>`
    + linha(t('res.met.payoff'), fmt(perf.reward_risk, 2, '×'), { dica: t('res.met.payoff.dica') })
    + linha(t('res.met.expectativa'), din(exp), { cor: exp !== null ? corSinal(exp) : '', aviso: exp !== null && exp <= 0, dica: t('res.met.expectativa.dica') })
    + linha(t('res.met.meses_pos'), fmt(mp, 1, '%'), { cor: mp === null ? '' : mp >= 50 ? 'g-green' : 'g-red', aviso: mp !== null && mp < 50, dica: t('res.met.meses_pos.dica', { n: fmt(perf.months, 0) }) })
    + '</div>';

  // 4. trades
  const nTxt = n(r.n_trades ?? F.trades.length, 0);
  const mesesTxt = cons ? tn('res.resumo.meses', cons.meses) : '';
  const svgMeses = `<div class="mini-caixa" title="${esc(t('res.resumo.trades_por_mes'))}"><svg class="mini barras" viewBox="0 0 ${Math.max(10, barras.largura)} 40" preserveAspectRatio="none">`
    + barras.barras.map((b) => `<rect x="${b.x}" y="${b.y.toFixed(1)}" width="7" height="${b.h.toFixed(1)}"><title>${esc(t('res.resumo.barra_mes', { mes: meses[b.mes - 1] || b.mes, ano: b.ano, trades: tn('res.resumo.trades', b.n) }))}</title></rect>`).join('') + '</svg></div>';
  const tracos = ['trades_por_mes', 'trades_por_semana', 'semanas_com_trade', 'maior_pausa'];
  const linhasTrades = cons
    ? linha(t('res.resumo.trades_por_mes'), n(cons.porMes, 1), { dica: t('res.resumo.trades_por_mes.dica', { trades: cons.n, meses: tn('res.resumo.meses', cons.meses) }) })
      + linha(t('res.resumo.trades_por_semana'), n(cons.porSemana, 1), { dica: t('res.resumo.trades_por_semana.dica', { trades: cons.n, semanas: tn('res.resumo.semanas', Math.max(1, Math.round(cons.dias / 7))) }) })
      + linha(t('res.resumo.semanas_com_trade'), n(cons.semanasPct, 0) + '%', { dica: t('res.resumo.semanas_com_trade.dica', { com: cons.semanasCom, total: cons.semanas }) })
      + linha(t('res.resumo.maior_pausa'), cons.pausaDias === null ? '—' : tn('res.resumo.dias', Math.floor(cons.pausaDias)),
        { dica: cons.pausaDias === null ? '' : t('res.resumo.maior_pausa.dica', { de: dataUTC(cons.pausaDe, meses), ate: dataUTC(cons.pausaAte, meses) }) })
    : tracos.map((k) => linha(t('res.resumo.' + k), '—')).join('');
  h += `<div class="rcol azul"><div class="rtt">${esc(t('res.resumo.total_trades'))}</div>`
    + `<div class="big" style="${estiloGrande(nTxt, mesesTxt)}">${esc(nTxt)}${mesesTxt ? ` <small title="${esc(t('res.resumo.periodo'))}">${esc(mesesTxt)}</small>` : ''}</div>${svgMeses}`
    + linhasTrades + '</div>';
  return '<div class="resumo-cols">' + h + '</div>';
}

// chaves: res.gp.ganhos res.gp.perdas res.gp.vs res.gp.bruto res.gp.media res.gp.maior res.gp.max_seguidos res.gp.media_seguidos res.gp.tempo_medio res.gp.tempo_maximo
// chaves: res.stat.dd.titulo res.stat.perf.titulo res.stat.est.titulo
// chaves: res.met.dd_flutuante res.met.dd_flutuante.dica res.met.simultaneas res.met.simultaneas.dica res.met.estagnacao_pct res.met.estagnacao_pct.dica res.met.exposicao res.met.exposicao.dica
// chaves: res.met.mae res.met.mae.dica res.met.mfe res.met.mfe.dica res.met.risco_medio res.met.risco_medio.dica res.met.risco_max res.met.risco_max.dica res.met.risco_max_pct
// chaves: res.met.sharpe res.met.sharpe.dica res.met.sortino res.met.sortino.dica res.met.sqn res.met.sqn.dica res.met.cagr res.met.lucro_mes
// chaves: res.met.lucro_dia_corrido res.met.lucro_dia_corrido.dica res.met.lucro_dia res.met.lucro_dia.dica res.met.z_score res.met.z_score.dica res.met.z_prob res.met.z_prob.dica
// chaves: res.met.desvio res.met.desvio.dica res.met.calmar res.met.calmar.dica res.met.ulcer res.met.ulcer.dica res.met.k_ratio res.met.k_ratio.dica res.met.capacidade res.met.capacidade.dica
function folhaDetalhes(r, F) {
  const stats = r.stats || {};
  const dd = stats.drawdown || {}, perf = stats.performance || {}, wl = stats.win_loss || {}, adv = stats.advanced || {};
  const total = z(wl.total_trades) || 1;
  const larg = Math.max(0, Math.min(100, 100 * z(wl.wins) / total));
  const media = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null);
  const maior = (xs) => (xs.length ? Math.max(...xs) : null);
  const tempo = (lado, f) => duracao(f(lado.durs)) + ' · ' + (f(lado.barras) === null ? '—' : n(f(lado.barras), 0) + 'b');
  const par = (chave, g, p, cls = '') => `<div class="gp-linha"><b class="g-green ${cls}">${esc(g)}</b><span>${esc(t('res.gp.' + chave))}</span><b class="g-red ${cls}">${esc(p)}</b></div>`;
  const gp = `<div class="gp-bloco"><div class="gp-regua" title="${esc(t('res.gp.acerto', { pct: fmt(wl.win_rate, 1, '%') }) + ' · ' + t('res.gp.erro', { pct: fmt(wl.loss_rate, 1, '%') }))}"><i style="width:${larg.toFixed(1)}%"></i></div>`
    + `<div class="rtt">${esc(t('res.gp.ganhos'))} × ${esc(t('res.gp.perdas'))}</div>`
    + `<div class="gp-contas"><b class="g-green">${esc(fmt(wl.wins, 0))}</b><span>${esc(t('res.gp.vs'))}</span><b class="g-red">${esc(fmt(wl.losses, 0))}</b></div>`
    + par('bruto', din(wl.gross_win), din(wl.gross_loss)) + par('media', din(wl.avg_win), din(wl.avg_loss)) + par('maior', din(wl.largest_win), din(wl.largest_loss))
    + par('max_seguidos', fmt(wl.max_consec_wins, 0), fmt(wl.max_consec_losses, 0)) + par('media_seguidos', fmt(wl.avg_consec_wins, 1), fmt(wl.avg_consec_losses, 1))
    + par('tempo_medio', tempo(F.ganho, media), tempo(F.resto, media)) + par('tempo_maximo', tempo(F.ganho, maior), tempo(F.resto, maior)) + '</div>';

  let cDd = '';
  if (tem(dd.max_dd_flutuante_money)) {
    cDd += met('dd_flutuante', dinheiro(-Math.abs(numero(dd.max_dd_flutuante_money))), { cor: 'g-red', aviso: z(dd.max_dd_flutuante_pct) > 30 })
      + met('simultaneas', fmt(dd.max_simultaneas, 0));
  }
  const riscoPct = F.inicio && F.riscoMax > 0 ? 100 * F.riscoMax / F.inicio : null;
  cDd += met('estagnacao_pct', fmt(dd.stagnation_pct, 1, '%'))
    + (tem(dd.exposure_pct) ? met('exposicao', fmt(dd.exposure_pct, 1, '%')) : met('exposicao', '—', { dica: t('res.met.exposicao.sem_serie') }))
    + met('mae', din(dd.mae_worst), { cor: 'g-red' }) + met('mfe', din(dd.mfe_best), { cor: 'g-green' })
    + met('risco_medio', F.riscoMedio > 0 ? dinheiro(F.riscoMedio) : '—')
    + met('risco_max', F.riscoMax > 0 ? dinheiro(F.riscoMax) : '—', { cor: z(riscoPct) > 3 ? 'g-red' : '', aviso: z(riscoPct) > 3 })
    + met('risco_max_pct', fmt(riscoPct, 1, '%'), { cor: z(riscoPct) > 3 ? 'g-red' : '', aviso: z(riscoPct) > 3, dica: false });
  const sqn = z(perf.sqn), calmar = z(adv.calmar);
  const cPerf = met('sharpe', fmt(perf.sharpe, 3), { cor: corSinal(perf.sharpe), aviso: z(perf.sharpe) < 0.1 })
    + met('sortino', fmt(adv.sortino, 2), { cor: corSinal(adv.sortino), aviso: z(adv.sortino) < 1 })
    + met('sqn', fmt(perf.sqn, 2), { cor: sqn >= 2 ? 'g-green' : 'g-red', aviso: sqn < 2 })
    + met('cagr', fmt(adv.cagr_pct, 1, '%'), { cor: corSinal(adv.cagr_pct), dica: false })
    + linha(t('res.resumo.estabilidade'), fmt(F.estab, 2))
    + met('lucro_mes', F.lucroMes === null ? '—' : dinheiro(F.lucroMes), { cor: F.lucroMes === null ? '' : corSinal(F.lucroMes), dica: false })
    + met('lucro_dia_corrido', F.lucroDia === null ? '—' : dinheiro(F.lucroDia), { cor: F.lucroDia === null ? '' : corSinal(F.lucroDia) })
    + met('lucro_dia', din(perf.avg_daily), { cor: corSinal(perf.avg_daily) });
  const cEst = met('z_score', fmt(adv.z_score, 2), { aviso: Math.abs(z(adv.z_score)) > 2 })
    + met('z_prob', fmt(adv.z_probability, 1, '%')) + met('desvio', din(adv.deviation))
    + met('calmar', fmt(adv.calmar, 2, '×'), { cor: calmar >= 1 ? 'g-green' : 'g-red', aviso: calmar < 1 })
    + met('ulcer', fmt(adv.ulcer, 2), { aviso: z(adv.ulcer) > 15 })
    + met('k_ratio', fmt(adv.k_ratio, 2), { cor: corSinal(adv.k_ratio), aviso: z(adv.k_ratio) < 0 })
    + met('capacidade', fmt(adv.capability, 2), { cor: corSinal(adv.capability) });
  const col = (k, cls, corpo) => `<div class="rcol ${cls}"><div class="rtt">${esc(t('res.stat.' + k + '.titulo'))}</div>${corpo}</div>`;
  return `<div class="detalhes-cols">${gp}${col('dd', 'vermelho', cDd)}${col('perf', 'ambar', cPerf)}${col('est', 'azul', cEst)}</div>`;
}

// Long and short trades side by side: how many, how many won, what each side made. The first thing
// a trader looks for in a strategy that trades both ways.
// chaves: res.resumo.lado.long res.resumo.lado.short
export function ladosDosTrades(trades) {
  const lado = () => ({ n: 0, ganhos: 0, lucro: 0 });
  const out = { long: lado(), short: lado() };
  for (const tr of trades || []) {
    const l = out[tr.side];
    if (!l) continue;
    const p = numero(tr.pnl) ?? 0;
    l.n += 1;
    l.ganhos += p > 0 ? 1 : 0;
    l.lucro += p;
  }
  for (const l of Object.values(out)) l.lucro = Math.round(l.lucro * 100) / 100;
  return out;
}
function ladosHTML(trades) {
  const ls = ladosDosTrades(trades);
  const caixa = (k) => {
    const l = ls[k];
    return `<div class="caixa" data-lado="${k}"><b>${esc(t('res.resumo.lado.' + k))}</b>`
      + linha(t('res.resumo.lado.trades'), n(l.n, 0))
      + linha(t('res.resumo.lado.acerto'), l.n ? n(100 * l.ganhos / l.n, 1) + '%' : '—')
      + linha(t('res.resumo.lado.lucro'), l.n ? dinheiro(l.lucro) : '—', { cor: l.n ? corSinal(l.lucro) : '' }) + '</div>';
  };
  return `<div class="rtt">${esc(t('res.resumo.lados'))}</div><div class="an-sessoes res-lados">${caixa('long')}${caixa('short')}</div>`;
}

// ---- slice bar ------------------------------------------------------------------------------------------------
export function fusoDoRelatorio(r) {
  const f = r && !r._port ? r.fuso : null;
  if (!f || typeof f !== 'object' || !f.chip || f.mostrar === false) return null;
  return { ...f, nivel: f.aviso === 'g1' || f.aviso === 'g2' ? f.aviso : 'neutro' };
}
// chaves: res.viz.aba.tf res.viz.aba.mercados
function barraDeFatias(rTodo) {
  const todos = rTodo.trades || [];
  const contar = (f) => (f === 'all' ? todos.length : todos.filter((x) => x.slice === f).length);
  const botao = (f, rot, extra = '', dica = '') => `<button type="button" class="rtab${S.fatia === f ? ' on' : ''}${extra}" data-fatia="${f}"${dica ? ` title="${esc(dica)}"` : ''}>${rot}</button>`;
  let h = ['all', 'is', 'oos', 'oos2'].filter((f) => f !== 'oos2' || contar(f) > 0)
    .map((f) => botao(f, esc(t('res.fatia.' + f)) + ' ' + esc(n(contar(f), 0)))).join('');
  const m = S.metDet || {};
  const ks = Object.keys(m);
  const testados = (k) => numero(m[k + '.tested']) ?? 0;
  if (testados('multi_tf') > 0 && ks.some((k) => k.startsWith('multi_tf.net_'))) h += botao('tf', esc(t('res.viz.aba.tf')) + ' ' + esc(n(testados('multi_tf'), 0)));
  if (ks.some((k) => k.startsWith('cross_market.'))) h += botao('mercados', esc(t('res.viz.aba.mercados')) + ' ' + esc(n(testados('cross_market'), 0)));
  const fuso = fusoDoRelatorio(rTodo);
  if (fuso) h += botao('fuso', esc(fuso.chip), ' fuso-chip ' + fuso.nivel, t('res.fuso.dica'));
  if (['is', 'oos', 'oos2'].includes(S.fatia)) h += `<span class="g-faint">${esc(t('res.fatia.aviso', { fatia: t('res.fatia.' + S.fatia + '.longo') }))}</span>`;
  return '<div class="fatias">' + h + '</div>';
}

// The lines draw themselves once per opened report, not on every redraw of the tab.
let animado = null;

export function painelResumo(p, rTodo) {
  const port = !!rTodo._port;
  // A portfolio has no slice bar; a view the report cannot show falls back to every trade.
  if (port || (S.fatia === 'fuso' && !fusoDoRelatorio(rTodo))) S.fatia = 'all';
  let h = port ? '' : barraDeFatias(rTodo);
  if (!port && VISTAS.includes(S.fatia)) {
    p.innerHTML = h + '<div class="viz-corpo"></div>';
    ligarFatias(p);
    desenharVista(p.querySelector('.viz-corpo'), rTodo, S.fatia);
    return;
  }
  const r = port ? rTodo : relatorioFatiado(rTodo, S.fatia);
  const F = figuras(r, rTodo, port ? 'all' : S.fatia);
  const meses = t('res.meses').split(',');
  const animar = animado !== rTodo;
  animado = rTodo;
  const aberto = detalhesAbertos();
  h += '<div class="resumo-corpo">' + colunas(r, F, meses, animar) + ladosHTML(F.trades)
    + `<button type="button" class="btn ghost res-detalhes" id="res-detalhes" aria-expanded="${aberto}" aria-controls="res-folha">${esc(t('res.resumo.detalhes'))} <span class="chev">▾</span></button>`
    + `<div id="res-folha" class="res-folha"${aberto ? '' : ' hidden'}>${folhaDetalhes(r, F)}</div>`
    + `<div class="rtt">${esc(t('res.resumo.lucro_por_mes'))}</div>` + gradeMensal(r._agg.monthly, meses) + '</div>';
  p.innerHTML = h;
  ligarFatias(p);
  const bt = p.querySelector('#res-detalhes'), folha = p.querySelector('#res-folha');
  bt.addEventListener('click', () => {
    const abrir = bt.getAttribute('aria-expanded') !== 'true';
    bt.setAttribute('aria-expanded', String(abrir));
    folha.hidden = !abrir;
    guardarDetalhes(abrir);
  });
}

function ligarFatias(p) {
  for (const b of p.querySelectorAll('[data-fatia]')) b.addEventListener('click', () => { S.fatia = b.dataset.fatia; ganchos.redesenharPainel(); });
}

// ---- other-timeframe, other-market and time-zone views -----------------------------------------------------
// Strategies whose missing drawdowns were already asked of the neighbours route, for the page's life.
const vizinhosPedidos = new Set();

export function resultadosDe(K, m) {
  const pre = K + '.net_';
  return Object.keys(m).filter((k) => k.startsWith(pre)).map((k) => k.slice(pre.length)).sort().map((N) => ({
    nome: N, net: numero(m[pre + N]), trades: numero(m[K + '.trades_' + N]), pf: numero(m[K + '.pf_' + N]),
    dd: numero(m[K + '.dd_' + N]), abaixo: m[K + '.abaixo_' + N] === true, spec: m[K + '.spec_' + N],
  }));
}
const nomeVisto = (K, N) => (K === 'cross_market' ? String(N).split('__')[0] : String(N));

function dataViz(txt) {
  const s = String(txt || '');
  return s.length < 10 ? '' : t('res.viz.data', { ano: s.slice(0, 4), mes: s.slice(5, 7), dia: s.slice(8, 10) });
}

// The names without a result, less those missing for lack of data coverage.
function faltandoDe(K, m) {
  const lista = Array.isArray(m[K + '.faltando']) ? m[K + '.faltando'] : Array.isArray(m[K + '.missing']) ? m[K + '.missing'] : [];
  return lista.filter((N) => m[K + '.falta_' + N] !== 'cobertura');
}

// chaves: res.viz.cobertura.entre res.viz.cobertura.desde res.viz.cobertura.ate
export function notasDeCobertura(m, rel) {
  const K = 'cross_market';
  const pre = K + '.cobertura_';
  const faltam = new Set([...(Array.isArray(m[K + '.faltando']) ? m[K + '.faltando'] : []), ...(Array.isArray(m[K + '.missing']) ? m[K + '.missing'] : [])]);
  const primeiro = String(((rel && rel.contexto) || {}).date_from || '').slice(0, 10);
  const notas = [];
  for (const k of Object.keys(m).filter((x) => x.startsWith(pre)).sort()) {
    const N = k.slice(pre.length);
    const cob = numero(m[k]);
    const pct = cob === null ? '—' : n(100 * cob, 0) + '%';
    const ativo = nomeVisto(K, N);
    if (faltam.has(N) && m[K + '.falta_' + N] === 'cobertura') { notas.push(t('res.viz.falta_cobertura', { ativo, pct })); continue; }
    if (cob === null || cob >= 0.995) continue;
    const ini = m[K + '.inicio_' + N], fim = m[K + '.fim_' + N];
    const vals = { ativo, inicio: dataViz(ini), fim: dataViz(fim), pct };
    if (ini && primeiro && String(ini) > primeiro) notas.push(t(fim ? 'res.viz.cobertura.entre' : 'res.viz.cobertura.desde', vals));
    else notas.push(t('res.viz.cobertura.ate', vals));
  }
  return notas;
}

// chaves: res.viz.explica.tf res.viz.explica.mercado
function desenharVista(caixa, r, vista) {
  if (vista === 'fuso') { caixa.innerHTML = fusoHTML(fusoDoRelatorio(r)); return; }
  const K = vista === 'tf' ? 'multi_tf' : 'cross_market';
  const m = S.metDet || {};
  const res = resultadosDe(K, m);
  const explica = `<p class="g-faint viz-explica">${esc(t('res.viz.explica.' + (vista === 'tf' ? 'tf' : 'mercado')))}</p>`;
  const notas = (K === 'cross_market' ? notasDeCobertura(m, r) : []).map((x) => `<p class="viz-cob">${esc(x)}</p>`).join('');
  const faltam = faltandoDe(K, m);
  const falta = faltam.length ? `<p class="viz-falta">${esc(t('res.viz.faltando', { quais: faltam.map((N) => nomeVisto(K, N)).join(', ') }))}</p>` : '';
  if (!res.length) {
    caixa.innerHTML = (m[K + '.nao_pedido'] ? `<p>${esc(t('res.viz.nao_pedido'))}</p>` : '') + notas + falta + explica;
    return;
  }
  const stats = r.stats || {};
  const base = {
    nome: K === 'multi_tf' ? (m['multi_tf.base_tf'] || r.timeframe || (r.contexto || {}).timeframe || '—') : (r.symbol || (r.contexto || {}).symbol || '—'),
    net: numero((r.money || {}).net), trades: numero(r.n_trades), pf: numero((stats.performance || {}).profit_factor), dd: numero((stats.drawdown || {}).max_dd_money),
  };
  const lucrativos = res.filter((x) => (x.net ?? 0) > 0).length;
  const cartao = (x, ehBase) => {
    let tag = ehBase ? ` <span class="badge viz-base">${esc(t('res.viz.base'))}</span>` : '';
    if (!ehBase && x.abaixo) tag += ` <span class="badge pl viz-abaixo" title="${esc(t('res.viz.abaixo.dica'))}">${esc(t('res.viz.abaixo'))}</span>`;
    let delta = '';
    if (!ehBase && x.pf !== null && base.pf !== null) {
      const d = x.pf - base.pf;
      delta = `<div class="viz-delta ${d >= 0 ? 'g-green' : 'g-amber'}">${d >= 0 ? '▲' : '▼'} ${esc(n(Math.abs(d), 2))} ${esc(t('res.viz.vs_base'))}</div>`;
    }
    // chaves: res.viz.spec res.viz.spec.antiga
    const spec = !ehBase && K === 'cross_market'
      ? `<div class="g-faint viz-spec">${esc(x.spec === 'corretora' || x.spec === 'catalogo' ? t('res.viz.spec', { fonte: t('dados.freq.spec.' + x.spec) }) : t('res.viz.spec.antiga'))}</div>` : '';
    return `<div class="viz-card${(x.net ?? 0) > 0 ? '' : ' neg'}${ehBase ? ' base' : ''}"><div class="viz-nome">${esc(ehBase ? x.nome : nomeVisto(K, x.nome))}${tag}</div>`
      + `<div class="g-faint">${esc(t('res.viz.col.net'))}</div><div class="viz-net">${esc(din(x.net))}</div>`
      + linhaFig(t('res.viz.col.dd'), x.dd === null ? '—' : dinheiro(-Math.abs(x.dd))) + linhaFig(t('res.viz.col.trades'), n(x.trades ?? 0, 0))
      + linhaFig(t('res.viz.col.pf'), fmt(x.pf, 2)) + delta + spec + '</div>';
  };
  const cor = lucrativos === res.length ? 'g-green' : 'g-amber';
  caixa.innerHTML = `<p class="viz-resumo">${t('res.viz.resumo_html', { lucrativos: esc(n(lucrativos, 0)), total: esc(n(res.length, 0)), cor })}</p>`
    + `<div class="viz-cards">${cartao(base, true)}${res.map((x) => cartao(x, false)).join('')}</div>`
    + notas + falta + (res.some((x) => x.abaixo) ? `<p class="g-amber viz-aviso">${esc(t('res.viz.abaixo.aviso'))}</p>` : '') + explica;
  pedirVizinhos(r, vista, res);
}

function pedirVizinhos(r, vista, res) {
  const sid = r._sid;
  if (sid === null || sid === undefined || !res.some((x) => x.dd === null) || vizinhosPedidos.has(sid)) return;
  vizinhosPedidos.add(sid);
  const mostrada = () => S.rel === r && S.abaRel === 'resumo' && S.fatia === vista;
  api('/api/strategies/' + sid + '/vizinhos', json({})).then((ans) => {
    if (!ans || typeof ans !== 'object') return;
    if (ans.metricas && typeof ans.metricas === 'object' && Object.keys(ans.metricas).length) {
      if (S.rel === r) Object.assign(S.metDet, ans.metricas);
      if (mostrada()) ganchos.redesenharPainel();
    }
    const ng = ans.nao_gravou;
    if (ng && (Array.isArray(ng) ? ng.length : Object.keys(ng).length) && mostrada()) {
      const c = document.querySelector('.viz-corpo');
      if (c) c.insertAdjacentHTML('beforeend', `<p class="g-amber viz-nao-gravou">${esc(t('res.viz.nao_gravou'))}</p>`);
    }
  }).catch(() => { /* the view keeps its dashes */ });
}

// The time-zone explanation, also shown by the export dialog.
export function fusoHTML(f) {
  if (!f) return '';
  const linhas = Array.isArray(f.linhas) ? f.linhas : [];
  return `<div class="fuso-bloco ${esc(f.nivel)}">` + linhas.map((x, i) => (i === 0 ? `<p class="${esc(f.estado || '')}"><b>${esc(x)}</b></p>` : `<p>${esc(x)}</p>`)).join('')
    + (f.nota ? `<p class="fuso-nota">${esc(f.nota)}</p>` : '') + '</div>';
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
export function painelFiguras(p, r) {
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
