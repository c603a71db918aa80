import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, semearBanco, toastsVistos, esquecerToasts } from './harness.mjs';

// A first start: no settings file, so the guide is the first screen and the wizard is in its
// simple view. The bank holds a new factory and one that has mined a few approved strategies
// (the actions on strategies, which the last two sections point at, show over a list of them).
let prog;
let runs;
before(async () => {
  prog = await iniciarPrograma();
  const amostra = { csv_path: join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
  const metricas = { net_money: 210, pf: 1.3, win: 48, n_trades: 35, max_dd_money: 40, pf_em_dolar: true };
  ({ runs } = semearBanco(prog, { runs: [
    { name: 'Minerada', symbol: 'EURUSD', timeframe: 'H1', mined: 4000, strategies: [0, 1, 2].map(() => ({ status: 'APROVADO', metrics: metricas, context: amostra })) },
    { name: 'Nova' },
  ] }));
});
after(async () => { await prog?.fechar(); });

// Every section with a tour: the number of its steps and the factory open when it starts.
const SECOES = [
  ['dados', 6, 'Nova'], ['criar', 12, 'Nova'], ['oque', 3, 'Nova'], ['blocos', 7, 'Nova'], ['trades', 6, 'Nova'], ['risco', 8, 'Nova'],
  ['classificacao', 6, 'Nova'], ['cruzadas', 4, 'Nova'], ['minerar', 5, 'Nova'], ['vizinho', 2, 'Nova'],
  ['portfolios', 3, 'Minerada'], ['exportar', 2, 'Minerada'],
];

test('every section\'s tour shows each of its steps in turn and ends on its last one', async () => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  assert.equal(await page.evaluate(() => window.__qnTela), 'guia', 'a first start opens the guide');
  const naoAchei = await page.evaluate(async () => (await import('/web/app.js')).t('guia.foco.nao_achei'));
  const falhas = [];
  const ids = { Minerada: runs[0], Nova: runs[1] };
  for (const [secao, total, fabrica] of SECOES) {
    await page.click('.prj[data-screen="fabricas"]');
    await page.click(`.fcard[data-run="${ids[fabrica]}"] .nm`);
    await page.waitForFunction(() => window.__qnTela === 'resultados');
    await page.click('.prj[data-screen="guia"]');
    await page.click(`[data-sec="${secao}"]`);
    await page.click('[data-tour]');
    const vistos = [];
    for (;;) {
      // The bubble shows a step once its buttons are there; the tour may also give up.
      const estado = await page.waitForFunction(() => {
        const b = document.querySelector('.tour-balao .tour-sair');
        if (b) return { conta: document.querySelector('.tour-conta').textContent, ultimo: !document.querySelector('.tour-prox') };
        return document.querySelector('.tour-balao') ? null : { fim: true };
      }, null, { timeout: 20000 }).then((h) => h.jsonValue());
      if (estado.fim) break;
      const [k, de] = estado.conta.match(/\d+/g).map(Number);
      vistos.push(k);
      // The frame sits on something the user can see.
      await page.waitForFunction(() => document.querySelector('.tour-foco')?.getBoundingClientRect().width > 16, null, { timeout: 30000 })
        .catch(() => falhas.push(`${secao}: step ${k} framed nothing`));
      if (estado.ultimo || de !== total) break;
      const antes = estado.conta;
      // The bubble follows its step's element, which a screen drawing itself again (an answer that
      // came late) moves: a click aimed at where the button was may land beside it. The buttons
      // are pressed as a keyboard does, where they are.
      await page.press('.tour-prox', 'Enter');
      await page.waitForFunction((a) => {
        const c = document.querySelector('.tour-balao .tour-sair') && document.querySelector('.tour-conta');
        return !document.querySelector('.tour-balao') || (c && c.textContent !== a);
      }, antes, { timeout: 20000 });
    }
    const toasts = (await toastsVistos(page)).filter(([k]) => k === 'bad').map(([, x]) => x);
    const esperado = Array.from({ length: total }, (_, i) => i + 1);
    if (JSON.stringify(vistos) !== JSON.stringify(esperado)) falhas.push(`${secao}: steps shown ${JSON.stringify(vistos)} of ${total}`);
    if (toasts.includes(naoAchei)) falhas.push(`${secao}: "${naoAchei}"`);
    // The last step goes back to the guide.
    if (await page.locator('.tour-sair').count()) {
      await page.press('.tour-sair', 'Enter');
      await page.waitForFunction(() => window.__qnTela === 'guia');
    }
    await esquecerToasts(page);
  }
  assert.deepEqual(falhas, []);
  await p.fechar();
});
