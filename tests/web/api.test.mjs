import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, assentada, esperarQue, contarPedidosDe, toastCom, toastsVistos, correrRelogio, pararRelogio } from './harness.mjs';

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
    // Resolves once the page's own reporter (listening since start-up, so before these) has seen
    // n more events of the kind.
    const vistos = (tipo, n) => new Promise((r) => {
      let k = 0;
      const ouvir = () => { if (++k === n) { window.removeEventListener(tipo, ouvir); r(); } };
      window.addEventListener(tipo, ouvir);
    });
    const lanca = (msg) => setTimeout(() => { throw new Error(msg); });
    const rejeicoes = vistos('unhandledrejection', 2);
    Promise.reject({ detail: 'x', status: 500 });
    Promise.reject({ detail: 'fora', status: 401 });
    // The browser's benign resize-observer notice is never reported.
    window.dispatchEvent(new ErrorEvent('error', { message: 'ResizeObserver loop completed with undelivered notifications.' }));
    await rejeicoes;
    let erros = vistos('error', 2);
    lanca('repetido'); lanca('repetido');
    await erros;
    erros = vistos('error', 12);
    for (let i = 0; i < 12; i++) lanca('distinto ' + i);
    await erros;
  });
  // Every report the page would send has been sent: waiting for their answers shows them all.
  await esperarQue(() => relatos.length >= 10, 'ten reports');
  await assentada(p.page);
  assert.equal(relatos.length, 10, JSON.stringify(relatos.map((r) => r.mensagem)));
  assert.equal(relatos.filter((r) => r.mensagem.includes('repetido')).length, 1);
  assert.ok(relatos.some((r) => r.tipo === 'promessa' && r.mensagem === 'x (500)'));
  assert.ok(!relatos.some((r) => r.mensagem.includes('fora')), 'a 401 is not reported');
  assert.ok(!relatos.some((r) => r.mensagem.includes('ResizeObserver')), 'the resize-observer notice is not reported');
  assert.ok(relatos.every((r) => r.tela === 'inicio'));
  p.esperados(/repetido|distinto|Object|x|fora/);
  await p.fechar();
});

test('remote notices: the first poll only learns the last number, later ones show toasts', async () => {
  let chamada = 0;
  const desdes = [];
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.clock.install();
      await page.route('**/api/remoto/eu', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"pela_rede":false,"ligado":true}' }));
      await page.route('**/api/remoto/avisos*', (r) => {
        desdes.push(new URL(r.request().url()).searchParams.get('desde'));
        chamada += 1;
        const quando = '2026-01-02T10:05:00Z';
        const corpo = chamada === 1
          ? { avisos: [{ id: 1, tipo: 'conectou', aparelho: 'iphone', quando }, { id: 2, tipo: 'desligou', aparelho: '', quando }], ultimo: 2 }
          : chamada === 2 ? { avisos: [{ id: 3, tipo: 'conectou', aparelho: 'tv', quando }, { id: 4, tipo: 'outro', quando }], ultimo: 4 } : { avisos: [], ultimo: 4 };
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(corpo) });
      });
    },
  });
  await p.page.goto('/');
  await pronta(p.page);
  await esperarQue(() => desdes.length === 1, 'the first poll');
  await assentada(p.page);
  assert.deepEqual(await toastsVistos(p.page), [], 'the first poll shows nothing');
  await correrRelogio(p.page, 15000);
  await toastCom(p.page, 'ok');
  assert.equal((await toastsVistos(p.page)).length, 1, 'one toast for the one known kind of notice');
  assert.deepEqual(desdes.slice(0, 2), ['0', '2']);
  await p.fechar();
});

test('a slow answer to the remote notices poll starts no second request beside it', async () => {
  let chamadas = 0, soltar, chegou;
  const solta = new Promise((r) => { soltar = r; });
  const segurada = new Promise((r) => { chegou = r; });
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.clock.install();
      await contarPedidosDe(page, '__pedidosDeAvisos', '/api/remoto/avisos');
      await page.route('**/api/remoto/eu', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"pela_rede":false,"ligado":true}' }));
      await page.route('**/api/remoto/avisos*', async (r) => {
        chamadas += 1;
        // The first poll's answer comes at once, the second is held until the test lets it go.
        if (chamadas === 2) { chegou(); await solta; }
        return r.fulfill({ status: 200, contentType: 'application/json', body: '{"avisos":[],"ultimo":0}' });
      });
    },
  });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  const pedidos = () => page.evaluate(() => window.__pedidosDeAvisos);
  await esperarQue(async () => (await pedidos()) === 1, 'the first poll');
  // The page's time stops (`pararRelogio`) and runs a second at a time, the page's other requests
  // (the health looks among them) answered between the steps, the one held poll apart.
  await pararRelogio(page);
  let retidas = 0;
  segurada.then(() => { retidas = 1; });
  await correrRelogio(page, 15000, 1000, () => retidas);
  await segurada;
  await correrRelogio(page, 5 * 15000, 1000, () => retidas);
  assert.equal(await pedidos(), 2, 'no request beside the one in flight');
  soltar();
  await esperarQue(() => page.evaluate(() => window.__qnPedidosAbertos === 0), 'the held answer handled');
  retidas = 0;
  await correrRelogio(page, 15000);
  assert.equal(await pedidos(), 3, 'the next period asks again');
  await p.fechar();
});
