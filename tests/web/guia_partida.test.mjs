// The guide's tours from whatever start a trader has: a bare first start with no factory at all, a
// fresh page with factories that none of its screens opened yet; and where the keyboard's focus
// goes when a section is chosen and when a tour is left with Escape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, semearBanco, assentada, esperarFoco, esperarQue, correrRelogio, toastsVistos } from './harness.mjs';

// A first start: no settings file, so the guide is the first screen; the bank starts empty.
let prog;
before(async () => { prog = await iniciarPrograma(); });
after(async () => { await prog?.fechar(); });

// A fresh page on the front page (its toasts are recorded as they show, however briefly).
async function paginaNova(contexto = {}) {
  const p = await abrirPagina(prog, { contexto });
  await p.page.goto('/');
  await pronta(p.page);
  return p;
}
const texto = (page, chave) => page.evaluate(async (k) => (await import('/web/app.js')).t(k), chave);

// Waits for the tour's bubble to show a step (its counter) or for the tour to be gone.
const passoOuFim = (page) => page.waitForFunction(() => {
  if (document.querySelector('.tour-balao .tour-sair')) return { conta: document.querySelector('.tour-conta').textContent, ultimo: !document.querySelector('.tour-prox') };
  return document.querySelector('.tour-balao, .tour-foco') ? null : { fim: true };
}, null, { timeout: 20000 }).then((h) => h.jsonValue());

// Walks a started tour by its Next button until it ends or shows its last step; answers the
// numbers of the steps shown, each once its frame sits on something the trader can see.
async function andar(page) {
  const vistos = [];
  for (;;) {
    const e = await passoOuFim(page);
    if (e.fim) return vistos;
    vistos.push(Number(e.conta.match(/\d+/)[0]));
    await page.waitForFunction(() => document.querySelector('.tour-foco')?.getBoundingClientRect().width > 16);
    if (e.ultimo) return vistos;
    await page.click('.tour-prox');
    await page.waitForFunction((a) => !document.querySelector('.tour-balao') || document.querySelector('.tour-conta')?.textContent !== a, e.conta);
  }
}

test('a bare first start: a tour through a factory says once that it walks through one, leaves the trader at the button that creates one, and stops', async () => {
  // section, the card the tour starts from, the steps it shows before it needs a factory
  const casos = [
    ['minerar', null, []],
    ['portfolios', null, []],
    ['exportar', null, []],
    ['risco', '3', []],
    ['criar', null, [1, 2]],
  ];
  for (const [secao, card, antes] of casos) {
    const p = await paginaNova();
    const { page } = p;
    const semFabrica = await texto(page, 'guia.foco.sem_fabrica');
    const naoAchei = await texto(page, 'guia.foco.nao_achei');
    if (secao === casos[0][0]) assert.equal(await page.evaluate(() => window.__qnTela), 'guia', 'a first start opens the guide');
    else await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
    await page.click(`[data-sec="${secao}"]`);
    await page.click(card === null ? '[data-tour]' : `.gu-card[data-passo="${card}"]`);
    const vistos = await andar(page);
    await esperarFoco(page, '#nova');
    await assentada(page);
    assert.deepEqual(vistos, antes, `${secao}: the steps that need no factory`);
    assert.equal(await page.evaluate(() => window.__qnTela), 'fabricas', `${secao}: the factories screen`);
    const toasts = await toastsVistos(page);
    assert.deepEqual(toasts, [['bad', semFabrica]], `${secao}: one toast, not "${naoAchei}" nor one per step`);
    await p.fechar();
  }
});

// The newest factory, first in the list, is new: the steps on strategies open the one that has some.
test('a fresh page with factories present: the Portfolios and Export tours open the first factory with strategies and walk every step', async () => {
  const amostra = { csv_path: join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
  const metricas = { net_money: 210, pf: 1.3, win: 48, n_trades: 35, max_dd_money: 40, pf_em_dolar: true };
  semearBanco(prog, { runs: [{ name: 'Minerada', symbol: 'EURUSD', timeframe: 'H1', mined: 4000, strategies: [0, 1, 2].map(() => ({ status: 'APROVADO', metrics: metricas, context: amostra })) }, { name: 'Nova' }] });
  // Last, the factory's lists answered late, as a busy program answers: the tour's first step waits
  // until the screen has drawn them, not the short while it gives a step's element once it is there.
  // The lists are held while the page's clock runs well past that while, then let go.
  for (const [secao, total, lentas] of [['portfolios', 3, false], ['exportar', 2, false], ['exportar', 2, true]]) {
    const p = await paginaNova();
    const { page } = p;
    const presas = [];
    if (lentas) {
      await page.clock.install();
      await page.route(/\/strategies\?status=/, (r) => presas.push(r));
    }
    await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
    await page.click(`[data-sec="${secao}"]`);
    await page.click('[data-tour]');
    if (lentas) {
      await esperarQue(() => presas.length > 0, 'the results screen asked for its lists');
      await correrRelogio(page, 5000, 1000, () => presas.length);
      await page.unroute(/\/strategies\?status=/);
      for (const r of presas.splice(0)) await r.continue().catch(() => {});
    }
    const vistos = await andar(page);
    assert.deepEqual(vistos, Array.from({ length: total }, (_, i) => i + 1), `${secao}${lentas ? ', its lists late' : ''}: every step`);
    assert.deepEqual(await page.evaluate(() => [window.__qnTela, document.querySelector('.ctxnome')?.textContent]), ['resultados', 'Minerada'], secao);
    assert.deepEqual(await toastsVistos(page), [], `${secao}: no toast`);
    await p.fechar();
  }
});

test('choosing a section by keyboard hands the focus to its first control', async () => {
  const p = await paginaNova();
  const { page } = p;
  await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
  // section, the control that takes the focus
  const casos = [
    ['dados', '.gu-card[data-passo="0"]'],
    ['portfolios', '.gu-card[data-passo="0"]'],
    ['relatorio', '[data-prox]'],
    ['instalar', '.gi-ponto[tabindex="0"]'],
    ['inicio', '[data-prox]'],
  ];
  for (const [secao, alvo] of casos) {
    await page.focus(`[data-sec="${secao}"]`);
    await page.keyboard.press('Enter');
    await esperarFoco(page, `.gu-pane ${alvo}`);
    assert.equal(await page.getAttribute('.gu-sec.on', 'data-sec'), secao);
  }
  // The next-section button chooses the next section too.
  await page.keyboard.press('Enter');
  await esperarFoco(page, '.gu-pane .gu-card[data-passo="0"]');
  assert.equal(await page.getAttribute('.gu-sec.on', 'data-sec'), 'dados');
  await p.fechar();
});

// The focused control sits where the trader can see it: inside the window and not covered.
const focoEmVista = (page) => page.evaluate(() => {
  const a = document.activeElement;
  const r = a.getBoundingClientRect();
  if (!r.width || !r.height || r.bottom <= 0 || r.top >= innerHeight || r.right <= 0 || r.left >= innerWidth) return false;
  const e = document.elementFromPoint(Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1), Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1));
  return !!e && (e === a || a.contains(e));
});

test('Escape in a tour goes back to the guide\'s section, with the focus on the control that started it, in view', async () => {
  // A window at 200 % zoom shows half as many CSS pixels each way.
  const ZOOM_200 = { viewport: { width: 640, height: 360 }, deviceScaleFactor: 2 };
  // section, the control that starts the tour, the screen the tour shows, the window
  const casos = [
    ['dados', '.gu-card[data-passo="1"]', 'dados', {}],
    ['criar', '.gu-card[data-passo="2"]', 'resultados', {}],
    ['exportar', '[data-tour]', 'resultados', {}],
    ['dados', '.gu-card[data-passo="3"]', 'dados', ZOOM_200],
    ['exportar', '[data-tour]', 'resultados', ZOOM_200],
  ];
  for (const [secao, controle, tela, janela] of casos) {
    const rotulo = secao + (janela.viewport ? ' at 200 %' : '');
    const p = await paginaNova(janela);
    const { page } = p;
    await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
    await page.focus(`[data-sec="${secao}"]`);
    await page.keyboard.press('Enter');
    await page.focus(`.gu-pane ${controle}`);
    await page.keyboard.press('Enter');
    await esperarFoco(page, '.tour-balao button');
    assert.equal(await page.evaluate(() => window.__qnTela), tela, rotulo);
    await page.keyboard.press('Escape');
    await esperarFoco(page, `#screen .gu-pane ${controle}`);
    assert.equal(await page.evaluate(() => window.__qnTela), 'guia', rotulo);
    assert.equal(await page.getAttribute('.gu-sec.on', 'data-sec'), secao);
    assert.equal(await page.locator('.tour-foco, .tour-balao').count(), 0, rotulo);
    await assentada(page);
    assert.equal(await focoEmVista(page), true, `${rotulo}: the focused control is in view`);
    await p.fechar();
  }
});
