// A factory deleted while a page shows it leaves nothing behind in that page: the next factory the
// trader creates there (the bank's newest row deleted, another created) saves what is typed into it,
// opens on its own first station with no station passed, and is not taken for the deleted one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, assentada, esperarQue, rotaJson } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true }); });
after(async () => { await prog?.fechar(); });

// What the program keeps of a factory's configuration.
async function guardado(id) {
  const r = await (await fetch(`${prog.base}/api/runs/${id}`)).json();
  const c = typeof r.config_json === 'string' ? JSON.parse(r.config_json || '{}') : (r.config_json || {});
  return (c.saved && c.saved.builder) || {};
}
const naTela = (page) => page.evaluate(async () => (await import('/web/app.js')).state.curRun);
const passadas = (page) => page.$$eval('.nf-esteira .nf-st.feita', (bs) => bs.map((b) => b.dataset.st));

async function naLista(page) {
  await page.click('.rail [data-screen="fabricas"]');
  await page.waitForSelector('#nova');
  await assentada(page);
}
async function criarPelaLista(page, nome) {
  await page.click('#nova');
  await page.fill('#nf-name', nome);
  await page.click('#nf-go');
  await page.waitForSelector('#report .nf-etapa[data-estacao="mercado"]');
  await assentada(page);
}
async function proxima(page, estacao) {
  await page.click('#report .nf-proximo');
  await page.waitForSelector(`#report .nf-etapa[data-estacao="${estacao}"]`);
}
async function digitarCapital(page, valor) {
  if (!(await page.locator('#report .nf-q[data-linha="cap"].aberta').count())) await page.click('#report .nf-ql[data-abrir="cap"]');
  await page.fill('#report [data-campo="capital"]', valor);
  await page.keyboard.press('Tab');
}

test('a factory deleted in another tab, the trader back to the list creates the next one: it opens fresh and keeps what is typed', async () => {
  const a = await abrirPagina(prog);
  await a.page.goto('/');
  await pronta(a.page);
  await naLista(a.page);
  await criarPelaLista(a.page, 'Apagada');
  const apagada = await naTela(a.page);
  // The trader passes two stations of it before it is deleted.
  await proxima(a.page, 'construcao');
  await proxima(a.page, 'risco');
  const b = await a.ctx.newPage();
  await b.goto('/');
  await pronta(b);
  await naLista(b);
  await b.click(`[data-menu="${apagada.id}"]`);
  await b.click('.fcard-menu [data-acao="apagar"]');
  await b.click('.modal .mft .btn:not(.ghost)');
  await b.waitForFunction((id) => !document.querySelector(`[data-run="${id}"]`), apagada.id);
  await a.page.waitForSelector('#res-voltar-fabricas');
  await a.page.click('#res-voltar-fabricas');
  await a.page.waitForSelector('#nova');
  await criarPelaLista(a.page, 'Reuso');
  const nova = await naTela(a.page);
  assert.equal(nova.name, 'Reuso');
  assert.deepEqual(await passadas(a.page), [], 'no station of the deleted factory shown as passed');
  await proxima(a.page, 'construcao');
  await proxima(a.page, 'risco');
  await digitarCapital(a.page, '34567');
  await esperarQue(async () => (await guardado(nova.id)).capital === 34567, 'the capital kept by the program', 10000);
  assert.equal(await a.page.locator('#res-voltar-fabricas').count(), 0, 'the new factory is not said deleted');
  await b.close();
  await a.fechar();
});

test('the bank gives a deleted factory\'s id to no other: the newest deleted through the API and another created', async () => {
  const velha = await rotaJson(prog, '/api/runs', { name: 'Mais nova' });
  await rotaJson(prog, `/api/runs/${velha.id}/delete`, {});
  const nova = await rotaJson(prog, '/api/runs', { name: 'Depois dela' });
  assert.ok(nova.id > velha.id, `${nova.id} after ${velha.id}`);
  // A page that still shows the deleted one, and its watch, never see the new one in its place.
  const a = await abrirPagina(prog);
  await a.page.goto('/');
  await pronta(a.page);
  assert.equal(await a.page.evaluate(async (id) => {
    try { await (await import('/web/base.js')).api('/api/runs/' + id); return 200; } catch (e) { return e.status; }
  }, velha.id), 404);
  await a.fechar();
});
