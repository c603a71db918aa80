// axe-core (a development dependency of these tests) run on the main screens in each theme: the home
// screen, the data screen, the factory list, every station of the wizard, a factory's strategy
// list, a strategy's report and its walk-forward tab, a portfolio's report, the Master and the settings. Any serious or
// critical finding fails, named with its rule, the screen and the theme, and the first nodes it hit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, rotaJson } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const amostra = { csv_path: join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
// Refined strategies that went through the walk-forward stage: the report's head wears the
// refinement badge and its walk-forward tab draws every part.
const janelas = [1, 2, 3].map((i) => ({ i, is_de: '2020-01-01', is_ate: '2020-03-31', oos_de: '2020-04-01', oos_ate: '2020-04-30', trades: 3 + i, net: i === 2 ? -4 : 12, dd_pct: 2.5, barras_is: 600, barras_oos: 200 }));
const walkForward = {
  'walk_forward.pct_profitable_runs': 66.7, 'walk_forward.total_oos_net': 20, 'walk_forward.runs': 3, 'walk_forward.mode': 'ancorado', 'walk_forward.max_dd_by_run_pct': 2.5,
  'walk_forward.max_profit_by_run_pct': 50, 'walk_forward.min_trades_in_run': 4, 'walk_forward.best_combo_runs': 3, 'walk_forward.best_combo_oos_pct': 20, 'walk_forward.best_combo_score': 70,
  'walk_forward.matrix': [{ runs: 3, oos_pct: 20, passed: true, score: 70, net: 20, pct_profitable: 66.7, janelas }, { runs: 3, oos_pct: 30, passed: false, score: 20, net: -3, pct_profitable: 33, falhas: ['net'], janelas }],
};
const metricas = (i) => ({ net_money: 100 + i, pf: 1.2 + i / 10, win: 45 + i, n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true,
  origem: 'refino', origem_pai: 1, refino_passos: 1, refino_eixos: 'stop', origem_regra: 'RSI(14) < 30', ...walkForward });

let prog;
let semeado;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true });
  semeado = semearBanco(prog, {
    runs: [{ name: 'Semeada', symbol: 'EURUSD', timeframe: 'H1', mined: 5000, strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) },
      { name: 'Nova' }],
    master: { strategies: [[0, 0], [0, 1]] },
  });
  const [a, b] = semeado.strategies[0];
  semeado.portfolio = (await rotaJson(prog, '/api/runs/' + semeado.runs[0] + '/portfolios', { name: 'AB', strategy_ids: [a, b] })).id;
});
after(async () => { await prog?.fechar(); });

// The serious and critical findings on the page as it stands, as lines of text.
async function achados(page, onde) {
  await assentada(page);
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel="stylesheet"]')].every((l) => l.sheet));
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  const violacoes = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, n: v.nodes.length, nos: v.nodes.slice(0, 5).map((x) => x.target.join(' ') + (x.failureSummary ? ' — ' + x.failureSummary.split('\n').slice(1, 2).join('').trim() : '')) }));
  });
  return violacoes.map((v) => `${onde}: ${v.id} (${v.impact}, ${v.n} nodes): ${v.nos.join(' | ')}`);
}

const TEMAS = ['vorlith', 'dark', 'light'];

for (const tema of TEMAS) {
  test(`axe finds nothing serious on the main screens: ${tema} theme`, { timeout: 280000 }, async () => {
    // Reduced motion: no colour is read halfway through a transition.
    const p = await abrirPagina(prog, { reduzir: true, locale: 'en-US', antes: (page) => page.addInitScript((t) => { localStorage.setItem('qn_theme', t); localStorage.setItem('qn.nf.avancado', '1'); }, tema) });
    const { page } = p;
    const todos = [];
    await page.goto('/');
    await pronta(page);
    await page.waitForSelector('.ini-rodape');
    todos.push(...await achados(page, 'home'));
    for (const [tela, pronto] of [['dados', 'tr.frow'], ['fabricas', '.fcard'], ['master', '.hx-card, .hx-quadro'], ['ajustes', '.aj-tabs']]) {
      await page.click(`.rail [data-screen="${tela}"]`);
      await page.waitForFunction((n) => window.__qnTela === n, tela);
      await page.waitForSelector(pronto);
      todos.push(...await achados(page, tela));
    }
    // Every station of a factory never mined.
    await page.evaluate(async (id) => (await import('/web/app.js')).openFactory({ id, name: 'Nova' }), semeado.runs[1]);
    await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
    for (;;) {
      const estacao = await page.getAttribute('.nf-etapa', 'data-estacao');
      todos.push(...await achados(page, 'station ' + estacao));
      if (!(await page.locator('[data-proximo]').count())) break;
      await page.click('[data-proximo]');
      await page.waitForFunction((e) => document.querySelector('.nf-etapa')?.dataset.estacao !== e, estacao);
    }
    // The filled factory: its strategy list, a strategy's report and its walk-forward tab, its portfolio's report.
    await page.evaluate(async (id) => (await import('/web/app.js')).openFactory({ id, name: 'Semeada' }), semeado.runs[0]);
    await page.waitForSelector('#bankbody tr.drow');
    // Sorted by a column: the heading carries the order.
    await page.click('#bankbody .sorth >> nth=0');
    await page.waitForSelector('#bankbody th[aria-sort]');
    todos.push(...await achados(page, 'strategy list'));
    await page.click('#bankbody tr.drow td:nth-child(3)');
    await page.waitForSelector('.rel-tabs [data-rt="resumo"][aria-selected="true"]');
    todos.push(...await achados(page, 'strategy report'));
    await page.click('.rel-tabs [data-rt="wf"]');
    await page.waitForSelector('#rpane .wf-diz');
    todos.push(...await achados(page, 'strategy report, walk-forward tab'));
    await page.click('[data-tab="portfolios"]');
    await page.waitForSelector(`#bankbody tr.drow[data-pid="${semeado.portfolio}"]`);
    await page.click(`#bankbody tr.drow[data-pid="${semeado.portfolio}"] td:nth-child(3)`);
    await page.waitForSelector('.rel-tabs [data-rt="corr"]');
    await page.waitForSelector('.rel-tabs [data-rt="resumo"][aria-selected="true"]');
    todos.push(...await achados(page, 'portfolio report'));
    assert.deepEqual(todos, []);
    await p.fechar();
  });
}
