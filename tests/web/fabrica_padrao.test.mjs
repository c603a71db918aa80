// A new factory left as it comes starts without a word about its own defaults: its rigor turns the
// cross-market stage on with no market chosen, which then passes as not asked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, esperarQue, rotaJson, toastsVistos } from './harness.mjs';

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true });
  cat = await (await fetch(prog.base + '/api/i18n/en')).json();
});
after(async () => { await prog?.fechar(); });

test('the default factory starts without warning about its own default', async () => {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await page.evaluate(async () => {
    const app = await import('/web/app.js');
    const run = await app.api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'As it comes' }) });
    app.state.curRun = run;
    app.state.etapaInicial = 'ligar';
    await app.go('resultados');
  });
  await page.waitForSelector('[data-ligar]');
  const resposta = page.waitForResponse((r) => /\/api\/runs\/\d+\/mine$/.test(new URL(r.url()).pathname) && r.request().method() === 'POST');
  await page.click('[data-ligar]');
  const r = await resposta;
  assert.equal(r.status(), 200, await r.text());
  const job = await r.json();
  const aviso = cat['job.etapa_vazia.cross_market'];
  assert.ok(!(job.avisos || []).includes(aviso), JSON.stringify(job.avisos));
  await page.waitForSelector('[data-ligar]', { state: 'hidden' });
  const ditos = (await toastsVistos(page)).map(([, x]) => x);
  assert.ok(!ditos.some((x) => x.includes(aviso)), JSON.stringify(ditos));
  await rotaJson(prog, `/api/jobs/${job.id}/stop`, {});
  await esperarQue(async () => !['rodando', 'parando'].includes((await rotaJson(prog, `/api/jobs/${job.id}`)).status), 'the job stopped', 60000);
  await p.fechar();
});
