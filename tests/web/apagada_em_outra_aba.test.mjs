// What another tab deleted is said where it is shown, at once: the factory being edited gives way to
// a notice with the way back to the factory list (and nothing more is saved into it); strategies
// leave the grid, and their open report gives way to a notice with the way back to the list. A
// factory deleted from another device is said at the first edit the program refuses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, rotaJson } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const amostra = { csv_path: join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
const metricas = (i) => ({ net_money: 100 + i, pf: 1.2 + i / 10, win: 45 + i, n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true });

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' }, ativo: true });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

// A tab on a factory's screen: the factory list's own way in.
async function naFabrica(page, run) {
  await page.goto('/');
  await pronta(page);
  await page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, run);
  await page.waitForFunction(() => document.querySelector('#n-approved') && document.querySelector('#n-approved').textContent !== '·');
  await assentada(page);
}
const toasts = (page, tipo) => page.$$eval('.qn-toast.' + tipo, (ts) => ts.map((e) => e.textContent));

test('a strategy deleted in another tab leaves the grid, and its open report says so with the way back to the list', async () => {
  const semeado = semearBanco(prog, { runs: [{ name: 'Duas abas', symbol: 'EURUSD', timeframe: 'H1', mined: 100,
    strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) }] });
  const run = { id: semeado.runs[0], name: 'Duas abas' };
  const [sid, outra] = semeado.strategies[0];
  const a = await abrirPagina(prog);
  await naFabrica(a.page, run);
  await a.page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await a.page.waitForSelector('#report .rel-id');
  // Tab B, in the same browser, deletes it.
  const b = await a.ctx.newPage();
  await naFabrica(b, run);
  await b.click(`#bankbody .rcb[data-sid="${sid}"]`);
  await b.click('#actm-apagar');
  await b.click('#act-del');
  await b.click('.modal .mft .btn:not(.ghost)');
  await b.waitForFunction(() => document.querySelector('#n-approved').textContent === '2');
  // Tab A says it at once, without being touched.
  await a.page.waitForSelector('#report [role="alert"]');
  assert.equal((await a.page.textContent('#report [role="alert"] div')).trim(), cat['res.apagada.estrategia']);
  assert.ok((await toasts(a.page, 'info')).includes(cat['res.apagadas.fora']));
  await a.page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`) && document.querySelector('#n-approved').textContent === '2', sid);
  assert.equal(await a.page.locator(`#bankbody tr[data-sid="${outra}"]`).count(), 1, 'the other rows stay');
  // The way back: the list with the factory's own panel above it.
  await a.page.click('#rel-voltar-lista');
  await a.page.waitForSelector('#report .nf-tela');
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await b.close();
  await a.fechar();
});

test('a factory deleted in another tab: its wizard says so at once and leads back to the factory list, saving nothing more', async () => {
  const criada = await rotaJson(prog, '/api/runs', { name: 'Apagada ao lado' });
  const run = { id: criada.id, name: 'Apagada ao lado' };
  const a = await abrirPagina(prog);
  await naFabrica(a.page, run);
  await a.page.waitForSelector('#report .nf-tela');
  const salvos = [];
  a.page.on('request', (r) => { if (r.url().endsWith(`/api/runs/${run.id}/config`)) salvos.push(r.url()); });
  // Tab B deletes it from the factory list.
  const b = await a.ctx.newPage();
  await b.goto('/');
  await pronta(b);
  await b.click('.rail [data-screen="fabricas"]');
  await b.click(`[data-menu="${run.id}"]`);
  await b.click('.fcard-menu [data-acao="apagar"]');
  await b.click('.modal .mft .btn:not(.ghost)');
  await b.waitForFunction((id) => !document.querySelector(`[data-run="${id}"]`), run.id);
  await a.page.waitForSelector('#res-voltar-fabricas');
  assert.equal((await a.page.textContent('#screen [role="alert"] div')).trim(), cat['res.apagada.fabrica']);
  assert.equal(await a.page.evaluate(() => document.activeElement.id), 'res-voltar-fabricas');
  assert.equal(await a.page.locator('#screen .nf-tela').count(), 0, 'no wizard left to edit');
  await a.page.click('#res-voltar-fabricas');
  await a.page.waitForFunction(() => window.__qnTela === 'fabricas');
  await assentada(a.page);
  assert.equal(await a.page.locator(`[data-run="${run.id}"]`).count(), 0);
  assert.deepEqual(salvos, [], 'nothing sent into the deleted factory');
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await b.close();
  await a.fechar();
});

test('a factory deleted from another device: the first edit the program refuses says so instead of a failed save', async () => {
  const criada = await rotaJson(prog, '/api/runs', { name: 'Apagada longe' });
  const run = { id: criada.id, name: 'Apagada longe' };
  const a = await abrirPagina(prog);
  await naFabrica(a.page, run);
  await a.page.waitForSelector('#report .nf-tela');
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  // An edit: the account type of the Market station.
  if (!(await a.page.locator('#report .nf-q.aberta[data-linha="conta"]').count())) await a.page.click('#report .nf-q[data-linha="conta"] .nf-ql');
  await a.page.click('#report [data-plataforma="mt5_netting"]');
  await a.page.waitForSelector('#res-voltar-fabricas', { timeout: 15000 });
  assert.equal((await a.page.textContent('#screen [role="alert"] div')).trim(), cat['res.apagada.fabrica']);
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await a.fechar();
});

test('a strategy deleted from another device: Export in its open report says so and the grid lets it go', async () => {
  const semeado = semearBanco(prog, { runs: [{ name: 'Longe', symbol: 'EURUSD', timeframe: 'H1', mined: 100,
    strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) }] });
  const run = { id: semeado.runs[0], name: 'Longe' };
  const [sid] = semeado.strategies[0];
  const a = await abrirPagina(prog);
  await naFabrica(a.page, run);
  await a.page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await a.page.waitForSelector('#report .rel-id');
  await rotaJson(prog, `/api/runs/${run.id}/strategies/delete`, { ids: [sid] });
  await a.page.click('#rel-mq5');
  await a.page.waitForSelector('#report [role="alert"] #rel-voltar-lista');
  assert.equal((await a.page.textContent('#report [role="alert"] div')).trim(), cat['res.apagada.estrategia']);
  await a.page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`) && document.querySelector('#n-approved').textContent === '1', sid);
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await a.fechar();
});
