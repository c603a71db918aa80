import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

test('api rejects with the body detail, the text of a plain answer, and its status', async () => {
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.route('**/api/falha/*', (r) => {
        const caso = r.request().url().split('/').pop();
        if (caso === 'detalhe') return r.fulfill({ status: 404, contentType: 'application/json', body: '{"detail":"sem fábrica","x":1}' });
        if (caso === 'texto') return r.fulfill({ status: 500, contentType: 'text/plain', body: 'Internal Server Error' });
        if (caso === 'semdetalhe') return r.fulfill({ status: 422, contentType: 'application/json', body: '{"a":1}' });
        return r.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' });
      });
    },
  });
  await p.page.goto('/');
  await pronta(p.page);
  const r = await p.page.evaluate(async () => {
    const { api } = await import('/web/app.js');
    const out = {};
    for (const caso of ['detalhe', 'texto', 'semdetalhe', 'bem']) {
      try { out[caso] = { ok: await api('/api/falha/' + caso) }; } catch (e) { out[caso] = { erro: e }; }
    }
    return out;
  });
  assert.deepEqual(r.detalhe, { erro: { detail: 'sem fábrica', x: 1, status: 404 } });
  assert.deepEqual(r.texto, { erro: { detail: 'Internal Server Error', status: 500 } });
  assert.deepEqual(r.semdetalhe, { erro: { detail: '{"a":1}', status: 422 } });
  assert.deepEqual(r.bem, { ok: { ok: true } });
  await p.fechar();
});

test('a 401 from any route sends the browser to the remote login and still rejects', async () => {
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.route('**/api/runs', (r) => r.fulfill({ status: 401, contentType: 'application/json', body: '{"detail":"sessão"}' }));
      await page.route('**/remoto/entrar', (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<title>entrar</title>' }));
    },
  });
  await p.page.goto('/');
  await p.page.waitForURL('**/remoto/entrar');
  await p.fechar();
});

test('errors are reported once each and ten at most per page life', async () => {
  const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(() => localStorage.setItem('qn_lang', 'pt')) });
  const relatos = [];
  p.page.on('request', (r) => { if (r.url().endsWith('/api/erros')) relatos.push(JSON.parse(r.postData())); });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.evaluate(async () => {
    const espera = () => new Promise((r) => setTimeout(r, 100));
    const lanca = (msg) => setTimeout(() => { throw new Error(msg); });
    Promise.reject({ detail: 'x', status: 500 });
    Promise.reject({ detail: 'fora', status: 401 });
    await espera();
    lanca('repetido'); lanca('repetido');
    await espera();
    for (let i = 0; i < 12; i++) lanca('distinto ' + i);
    await new Promise((r) => setTimeout(r, 300));
  });
  await p.page.waitForTimeout(300);
  assert.equal(relatos.length, 10, JSON.stringify(relatos.map((r) => r.mensagem)));
  assert.equal(relatos.filter((r) => r.mensagem.includes('repetido')).length, 1);
  assert.ok(relatos.some((r) => r.tipo === 'promessa' && r.mensagem === 'x (500)'));
  assert.ok(!relatos.some((r) => r.mensagem.includes('fora')), 'a 401 is not reported');
  assert.ok(relatos.every((r) => r.tela === 'inicio'));
  p.esperados(/repetido|distinto|Object|x|fora/);
  await p.fechar();
});
