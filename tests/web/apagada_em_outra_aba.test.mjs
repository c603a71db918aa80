// What another tab deleted is said where it is shown, at once: the factory being edited gives way to
// a notice with the way back to the factory list (and nothing more is saved into it); strategies
// leave the grid, and their open report gives way to a notice with the way back to the list. A
// factory deleted from another device is said at the first edit the program refuses, and, while the
// page is seen, within seconds without any edit; so is a strategy whose report is open. Each says
// where the delete came from: another tab of this browser, or elsewhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, rotaJson, esperarQue, correrRelogio, menuDaBarra, toastsVistos, telaDesenhada, fabricaAberta, pararRelogio } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const amostra = { csv_path: join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
const metricas = (i) => ({ net_money: 100 + i, pf: 1.2 + i / 10, win: 45 + i, n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true });

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' }, ativo: true });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

// A tab on a factory's screen, the factory list's own way in, once that screen is drawn.
async function naFabrica(page, run) {
  await page.goto('/');
  await pronta(page);
  await fabricaAberta(page, run);
}
// A tab on the factory list, once the list is drawn.
async function naLista(page) {
  await page.goto('/');
  await pronta(page);
  await page.click('.rail [data-screen="fabricas"]');
  await telaDesenhada(page, '#grid > *');
}
// The texts of the toasts of a kind the page has shown since it loaded, gone from the screen or not.
const toasts = async (page, tipo) => (await toastsVistos(page)).filter(([k]) => k === tipo).map(([, x]) => x);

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
  await menuDaBarra(b, 'apagar');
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
  await naLista(b);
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
  await a.page.waitForFunction(() => document.querySelector('#screen #fcount')?.textContent);  // the list is drawn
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
  await a.page.waitForSelector('#res-voltar-fabricas', { timeout: 30000 });
  assert.equal((await a.page.textContent('#screen [role="alert"] div')).trim(), cat['res.apagada.fabrica_longe']);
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
  assert.equal((await a.page.textContent('#report [role="alert"] div')).trim(), cat['res.apagada.estrategia_longe']);
  await a.page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`) && document.querySelector('#n-approved').textContent === '1', sid);
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await a.fechar();
});

// A page whose clock the test runs: the seconds between the screen's looks are the page's time.
const comRelogio = () => abrirPagina(prog, { antes: (page) => page.clock.install() });
// The page's time stops (the harness's `pararRelogio`), once what the screen asked for is answered.
async function pararRelogioAssentada(page) {
  await assentada(page);
  await pararRelogio(page);
  await esperarQue(() => page.evaluate(() => window.__qnPedidosAbertos === 0), 'the page\'s requests answered');
}
const ha = (page, seletor) => page.evaluate((s) => !!document.querySelector(s), seletor);
// The page as the browser has it when its tab is in the background, and again when it is seen.
const esconder = (page, oculta) => page.evaluate((sim) => {
  if (sim) {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  } else {
    delete document.hidden;
    delete document.visibilityState;
  }
  document.dispatchEvent(new Event('visibilitychange'));
}, oculta);

test('a factory deleted through the API while its wizard is open: the notice comes within seconds, without any edit', async () => {
  const criada = await rotaJson(prog, '/api/runs', { name: 'Apagada pela API' });
  const run = { id: criada.id, name: 'Apagada pela API' };
  const a = await comRelogio();
  await naFabrica(a.page, run);
  await a.page.waitForSelector('#report .nf-tela');
  await pararRelogioAssentada(a.page);
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  await correrRelogio(a.page, 6000);
  await esperarQue(() => ha(a.page, '#res-voltar-fabricas'), 'the notice of the deleted factory');
  assert.equal((await a.page.textContent('#screen [role="alert"] div')).trim(), cat['res.apagada.fabrica_longe']);
  assert.equal(await a.page.evaluate(() => document.activeElement.id), 'res-voltar-fabricas');
  assert.equal(await a.page.locator('#screen .nf-tela').count(), 0, 'no wizard left to edit');
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await a.page.clock.resume();
  await a.page.click('#res-voltar-fabricas');
  await a.page.waitForFunction(() => window.__qnTela === 'fabricas');
  await a.page.waitForFunction(() => document.querySelector('#screen #fcount')?.textContent);  // the list is drawn
  await assentada(a.page);
  assert.equal(await a.page.locator(`[data-run="${run.id}"]`).count(), 0);
  await a.fechar();
});

test('a strategy deleted through the API while its report is open: the report gives way to the notice within seconds, and the grid lets it go', async () => {
  const semeado = semearBanco(prog, { runs: [{ name: 'Pela API', symbol: 'EURUSD', timeframe: 'H1', mined: 100,
    strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) }] });
  const run = { id: semeado.runs[0], name: 'Pela API' };
  const [sid, outra] = semeado.strategies[0];
  const a = await comRelogio();
  await naFabrica(a.page, run);
  await a.page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await a.page.waitForSelector('#report .rel-id');
  await pararRelogioAssentada(a.page);
  await rotaJson(prog, `/api/runs/${run.id}/strategies/delete`, { ids: [sid] });
  await correrRelogio(a.page, 6000);
  await esperarQue(() => ha(a.page, '#report [role="alert"] #rel-voltar-lista'), 'the notice of the deleted strategy');
  assert.equal((await a.page.textContent('#report [role="alert"] div')).trim(), cat['res.apagada.estrategia_longe']);
  await a.page.clock.resume();
  await a.page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`) && document.querySelector('#n-approved').textContent === '1', sid);
  assert.equal(await a.page.locator(`#bankbody tr[data-sid="${outra}"]`).count(), 1, 'the other row stays');
  assert.equal(await a.page.locator('#res-voltar-fabricas').count(), 0, 'the factory itself is still there');
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await a.fechar();
});

test('a factory deleted through the API while its page is hidden: nothing is asked meanwhile, and the notice comes as soon as the page is seen', async () => {
  const criada = await rotaJson(prog, '/api/runs', { name: 'Apagada fora de vista' });
  const run = { id: criada.id, name: 'Apagada fora de vista' };
  const a = await comRelogio();
  await naFabrica(a.page, run);
  await a.page.waitForSelector('#report .nf-tela');
  await pararRelogioAssentada(a.page);
  const perguntas = [];
  a.page.on('request', (r) => { if (new URL(r.url()).pathname === `/api/runs/${run.id}`) perguntas.push(r.url()); });
  await esconder(a.page, true);
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  await correrRelogio(a.page, 15000);
  assert.deepEqual(perguntas, [], 'no look at the factory while the page is hidden');
  assert.equal(await ha(a.page, '#res-voltar-fabricas'), false);
  assert.equal(await a.page.locator('#report .nf-tela').count(), 1);
  await esconder(a.page, false);
  await esperarQue(() => ha(a.page, '#res-voltar-fabricas'), 'the notice once the page is seen');
  assert.equal((await a.page.textContent('#screen [role="alert"] div')).trim(), cat['res.apagada.fabrica_longe']);
  assert.deepEqual(await toasts(a.page, 'bad'), []);
  await a.fechar();
});

// A factory renamed elsewhere while a tab mines it: the tab shows the new name in its header and on
// the rail, at once for another tab of this browser, at the next look of its mining poll for another
// device.
test('a factory renamed in another tab or through the API shows its new name in the tab that mines it', async () => {
  const casos = [
    // [where it is renamed, how]
    ['another tab', async (a, run, nome) => {
      const b = await a.ctx.newPage();
      await naLista(b);
      await b.click(`[data-menu="${run.id}"]`);
      await b.click('.fcard-menu [data-acao="renomear"]');
      await b.fill('#qn-pedir-nome', nome);
      await b.click('#qn-pedir-ok');
      await b.waitForFunction(([id, n]) => document.querySelector(`[data-run="${id}"] .nm`)?.textContent === n, [run.id, nome]);
      await b.close();
    }],
    ['the API', (a, run, nome) => rotaJson(prog, `/api/runs/${run.id}/rename`, { name: nome })],
  ];
  for (const [onde, renomear] of casos) {
    const criada = await rotaJson(prog, '/api/runs', { name: 'Antes ' + onde });
    const run = { id: criada.id, name: criada.name };
    const a = await abrirPagina(prog, {
      // The tab follows a mining job of this factory as the program reports it.
      antes: (page) => page.route(/\/api\/jobs\/minerando-aqui$/, (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ id: 'minerando-aqui', status: 'rodando', phase: 'minerando', n_mined: 10 }) })),
    });
    await naFabrica(a.page, run);
    await a.page.evaluate((id) => document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: id, jobId: 'minerando-aqui' } })), run.id);
    await a.page.waitForSelector('#minepill:not([hidden])');
    const nome = 'Depois ' + onde;
    await renomear(a, run, nome);
    await a.page.waitForFunction((n) => document.querySelector('.res-topo h1')?.textContent === n, nome, { timeout: 30000 });
    assert.equal((await a.page.textContent('#ctxnav .ctxnome')).trim(), nome, onde + ': the rail');
    assert.equal(await a.page.locator('#minepill:not([hidden])').count(), 1, onde + ': still mining');
    await a.fechar();
  }
});
