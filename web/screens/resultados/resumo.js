// The report tabs "summary" and the figure views of tabs still drawn from the report itself.
import { t, tn, n, dinheiro, esc } from '/web/app.js';
import * as RC from '/web/screens/resumo_contas.js';
import { S, numero, agregados, dinCompacto, linhaFig, corSinal, ganchos } from '/web/screens/resultados/estado.js';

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


export function painelResumo(p, rTodo) {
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
  for (const b of p.querySelectorAll('[data-fatia]')) b.addEventListener('click', () => { S.fatia = b.dataset.fatia; ganchos.redesenharPainel(); });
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
