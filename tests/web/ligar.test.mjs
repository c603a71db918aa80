import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

test('the belt switch starts mining once; a second press within a second does not pause; a later one does', async () => {
  const pedidos = [];
  const p = await abrirPagina(prog, {
    antes: (page) => page.route(/\/api\/(runs\/7|jobs\/j1)(\/\w+)?$/, (r) => {
      const caminho = new URL(r.request().url()).pathname;
      pedidos.push([r.request().method(), caminho, r.request().postData()]);
      const json = (b) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(b) });
      if (caminho === '/api/runs/7') return json({ id: 7, name: 'Fábrica', n_mined_total: 5, config_json: '' });
      if (caminho === '/api/runs/7/mine') return json({ id: 'j1', avisos: [] });
      if (caminho === '/api/jobs/j1') return json({ id: 'j1', status: 'running' });
      if (caminho === '/api/jobs/j1/stop') return json({ ok: true });
      return json({});
    }),
  });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.evaluate(async () => (await import('/web/app.js')).openFactory({ id: 7, name: 'Fábrica' }));
  await p.page.waitForSelector('.nf-etapa[data-estacao="ligar"]', { state: 'attached' });
  await p.page.evaluate(async () => Object.assign((await import('/web/screens/configuracao.js')).cfgAtual(), { symbol: 'EURUSD', timeframe: 'H1' }));
  const chave = p.page.locator('[data-chave-ligar]');
  await chave.click();
  await p.page.waitForSelector('[data-chave-ligar][aria-pressed="true"]');
  await chave.click();  // within a second of the start: ignored
  const minas = pedidos.filter(([m, c]) => m === 'POST' && c.endsWith('/mine'));
  assert.equal(minas.length, 1);
  assert.equal(JSON.parse(minas[0][2]).continuous, true);
  assert.equal(pedidos.filter(([, c]) => c.endsWith('/stop')).length, 0);
  await p.page.waitForSelector('.nf-esteira.girando');
  await p.page.waitForTimeout(1100);
  await p.page.locator('[data-chave-ligar]').click();
  await p.page.waitForSelector('[data-chave-ligar][aria-pressed="false"]');
  assert.equal(pedidos.filter(([, c]) => c === '/api/jobs/j1/stop').length, 1);
  await p.fechar();
});
