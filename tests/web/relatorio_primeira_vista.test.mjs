// A strategy report's first look against the real program: the Equity chart on the account's
// balance from the deposit with the profit scale beside it, the in-sample and out-of-sample parts
// marked, dates readable at both ends and under the drawdown chart; one name per measure in both
// languages; long and short trades side by side on the Summary.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPronta, semearBanco, fabricaAberta } from './harness.mjs';

let prog, pt, en;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } });
  pt = await (await fetch(prog.base + '/api/i18n/pt')).json();
  en = await (await fetch(prog.base + '/api/i18n/en')).json();
});
after(async () => { await prog?.fechar(); });

async function abrirRelatorio(rel, aba) {
  const { runs } = semearBanco(prog, { runs: [{ name: 'vista', strategies: [{ status: 'APROVADO', metrics: { net_money: 10, pf: 1.2, n_trades: 10 } }] }] });
  const p = await abrirPronta(prog);
  await fabricaAberta(p.page, { id: runs[0], name: 'f' + runs[0] });
  await mostrar(p.page, rel, aba);
  return p;
}
const mostrar = (page, rel, aba) => page.evaluate(async ([r, a]) => {
  const mod = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
  mod.test_mostrarRelatorio(document.querySelector('#screen'), r, { metrics_json: '{}' }, a);
}, [rel, aba]);

// Ten trades from 18 October 2021: six in sample, three out of sample, one in the second
// out-of-sample part; longs win three of four ($210), shorts two of six (−$100).
const LADOS = ['long', 'short', 'long', 'short', 'long', 'short', 'short', 'long', 'short', 'short'];
const PNL = [120, -40, 80, 30, -60, -50, -20, 70, -30, 10];
const FATIAS = ['is', 'is', 'is', 'is', 'is', 'is', 'oos', 'oos', 'oos', 'oos2'];
function relatorio() {
  let acum = 0;
  const trades = PNL.map((pnl, i) => {
    const d = new Date(Date.UTC(2021, 9, 18) + i * 30 * 86400000).toISOString().slice(0, 10);
    return { side: LADOS[i], pnl, r: pnl / 50, slice: FATIAS[i], entry_time: `${d} 09:00:00`, exit_time: `${d} 15:00:00`, bars: 6 };
  });
  const equity_money = PNL.map((x) => (acum += x));
  return { strategy: { id: 1 }, trades, equity_money, n_trades: 10, money: { start_balance: 10000, net: acum, end_balance: 10000 + acum },
    stats: { drawdown: { max_dd_money: 110, max_dd_pct: 1, stagnation_days: 75, stagnation_pct: 40 }, performance: {}, win_loss: {} } };
}

test('equity: balance from the deposit on the right, profit on the left, slices marked, whole dates at both ends of both charts', async () => {
  const rel = relatorio();
  const p = await abrirRelatorio(rel, 'capital');
  const { page } = p;
  await page.waitForSelector('#rpane .cap-svg');
  const r = await page.evaluate(async () => {
    const { dinCompacto } = await import('/web/screens/resultados/estado.js');
    const texto = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    // Every date label lies inside its chart.
    const dentro = (sel) => [...document.querySelectorAll(sel)].every((e) => {
      const b = e.getBBox(), w = e.ownerSVGElement.viewBox.baseVal.width;
      return b.x >= 0 && b.x + b.width <= w;
    });
    return {
      saldo: texto('#rpane .cap-svg .cap-saldo'), lucro: texto('#rpane .cap-svg .cap-lucro'),
      esperado: { saldo: [10000, 10190].map(dinCompacto), lucro: [0, 190].map(dinCompacto) },
      datas: texto('#rpane .cap-svg .cap-data'), datasDd: texto('#rpane .cap-dd .cap-data'),
      dentro: dentro('#rpane .cap-svg .cap-data') && dentro('#rpane .cap-dd .cap-data'),
      fronteiras: [...document.querySelectorAll('#rpane .cap-svg [data-fronteira]')].map((e) => [e.dataset.fronteira, Number(e.getAttribute('x1'))]),
      partes: [...document.querySelectorAll('#rpane .cap-svg [data-parte]')].map((e) => [e.dataset.parte, e.textContent]),
      eixos: texto('#rpane .cap-svg .cap-eixo'),
    };
  });
  // The scale runs from the lowest to the highest point, the deposit included: 10,000 to 10,190.
  assert.equal(r.saldo[0], r.esperado.saldo[0]);
  assert.equal(r.saldo.at(-1), r.esperado.saldo[1]);
  assert.equal(r.lucro[0], r.esperado.lucro[0]);
  assert.equal(r.lucro.at(-1), r.esperado.lucro[1]);
  assert.deepEqual(r.eixos, [pt['res.capital.eixo_saldo'], pt['res.capital.eixo_lucro']]);
  assert.equal(r.datas[0], '2021-10-18');
  assert.equal(r.datas.at(-1), rel.trades[9].exit_time.slice(0, 10));
  assert.deepEqual(r.datasDd, r.datas, 'the drawdown chart has the same dates');
  assert.ok(r.dentro, 'no date label is cut at either end');
  // Boundaries halfway between the last trade of a part and the first of the next (trades 6 and 7, 9 and 10).
  const passo = (x) => (x - 64) / 782 * 9;
  assert.deepEqual(r.fronteiras.map(([f, x]) => [f, Math.round(passo(x) * 10) / 10]), [['oos', 5.5], ['oos2', 8.5]]);
  assert.deepEqual(r.partes, [['is', pt['res.fatia.is']], ['oos', pt['res.fatia.oos']], ['oos2', pt['res.fatia.oos2']]]);
  // The read-out: the balance, and the profit it holds.
  const caixa = await page.$('#rpane .cap-svg');
  const b = await caixa.boundingBox();
  await page.mouse.move(b.x + b.width * 64 / 920 + 1, b.y + b.height / 2);
  await page.waitForSelector('#rpane .leitura-tip:not([hidden])');
  const linhas = await page.$$eval('#rpane .leitura-tip .lt-l', (ls) => ls.map((l) => [l.querySelector('span').textContent, l.querySelector('b').textContent]));
  assert.deepEqual(linhas.slice(0, 2), [[pt['res.capital.hover.saldo'], '$10.120,00'], [pt['res.capital.hover.lucro'], '$120,00']]);
  await p.fechar();
});

test('summary: long and short side by side; the two stagnation measures have their own names in both languages', async () => {
  const p = await abrirRelatorio(relatorio(), 'resumo');
  const { page } = p;
  await page.waitForSelector('#rpane .res-lados');
  const lados = await page.$$eval('#rpane .res-lados [data-lado]', (cs) => cs.map((c) => [c.dataset.lado, c.querySelector('b').textContent,
    ...[...c.querySelectorAll('.fig')].map((f) => f.querySelector('span').textContent + ' ' + f.querySelector('b').textContent)]));
  assert.deepEqual(lados, [
    ['long', pt['res.resumo.lado.long'], `${pt['res.resumo.lado.trades']} 4`, `${pt['res.resumo.lado.acerto']} 75,0%`, `${pt['res.resumo.lado.lucro']} $210,00`],
    ['short', pt['res.resumo.lado.short'], `${pt['res.resumo.lado.trades']} 6`, `${pt['res.resumo.lado.acerto']} 33,3%`, `${pt['res.resumo.lado.lucro']} −$100,00`],
  ]);
  assert.equal(await page.getAttribute('#rpane .res-lados [data-lado="short"] .fig:last-child b', 'class'), 'g-red');
  // The card's day count and the sheet's per cent are told apart, each with its own explanation.
  if ((await page.getAttribute('#res-detalhes', 'aria-expanded')) !== 'true') await page.click('#res-detalhes');
  await page.waitForSelector('#res-folha:not([hidden])');
  const rotulos = await page.$$eval('#rpane .fig', (fs) => fs.map((f) => [f.querySelector('span').textContent.replace('⚠ ', ''), f.querySelector('b').textContent, f.title]));
  const dias = rotulos.find(([r]) => r === pt['res.resumo.estagnacao']);
  const pct = rotulos.find(([r]) => r === pt['res.met.estagnacao_pct']);
  assert.equal(dias[1], '75 dias');
  assert.equal(pct[1], '40,0%');
  assert.equal(pct[2], pt['res.met.estagnacao_pct.dica']);
  for (const cat of [pt, en]) assert.notEqual(cat['res.resumo.estagnacao'], cat['res.met.estagnacao_pct']);
  await p.fechar();
});

// The real program's report of a strategy that trades both ways on the generated history: the
// long and the short side's profits add up, cent for cent, to the net profit shown above them.
test('summary: on a report the program made, the long and short profits add up to the net profit', async () => {
  const prog2 = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' }, ativo: true });
  try {
    const contexto = { csv_path: prog2.casa + '/data/EURUSD_H1.csv', symbol: 'EURUSD', timeframe: 'H1' };
    const { runs, strategies } = semearBanco(prog2, { runs: [{ name: 'somas', strategies: [{ status: 'APROVADO', direction: 'both', metrics: { n_trades: 10 }, context: contexto }] }] });
    const p = await abrirPronta(prog2);
    const { page } = p;
    await fabricaAberta(page, { id: runs[0], name: 'f' + runs[0] });
    const rel = await (await fetch(prog2.base + `/api/strategies/${strategies[0][0]}/report`)).json();
    assert.ok(rel.trades.filter((t) => t.side === 'long').length > 50 && rel.trades.filter((t) => t.side === 'short').length > 50, 'many trades each way');
    await mostrar(page, rel, 'resumo');
    await page.waitForSelector('#rpane .res-lados');
    const centavos = (s) => Math.round(Number(s.replace(/[$\s.]/g, '').replace(',', '.').replace('−', '-')) * 100);
    const netTxt = await page.$eval('#rpane .grande1', (e) => e.firstChild.textContent);
    const net = centavos(netTxt);
    const lados = await page.$$eval('#rpane .res-lados [data-lado] .fig:last-child b', (bs) => bs.map((b) => b.textContent));
    assert.equal(lados.length, 2);
    assert.equal(centavos(lados[0]) + centavos(lados[1]), net, `${lados.join(' + ')} against ${netTxt}`);
    // The final balance is the deposit and that net.
    assert.equal(Math.round(rel.money.end_balance * 100), Math.round(rel.money.start_balance * 100) + net);
    await p.fechar();
  } finally { await prog2.fechar(); }
});
