// The remote login and pairing pages: what they send, when they send nothing, and what they show.
// The login answers are the page's own (the real route refuses a login made on this computer).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, assentada } from './harness.mjs';

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

// Answers POST /remoto/entrar with the next answer of `respostas` (status, body), after `soltar`
// resolves when given; records every body sent.
function login(respostas, enviados, soltar) {
  return (page) => page.route('**/remoto/entrar', async (r) => {
    if (r.request().method() !== 'POST') return r.continue();
    enviados.push(JSON.parse(r.request().postData()));
    if (soltar) await soltar;
    const [status, corpo] = respostas.shift() || [200, { ok: true }];
    return r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(corpo) });
  });
}

test('login page: Enter sends once, a 429 detail shows and the button returns', async () => {
  const enviados = [];
  let solta;
  const soltar = new Promise((r) => { solta = r; });
  const p = await abrirPagina(prog, { antes: login([[429, { detail: 'Espere um pouco.' }]], enviados, soltar) });
  await p.page.goto('/remoto/entrar');
  assert.equal(await p.page.title(), cat['remoto.entrar.titulo']);
  assert.deepEqual(await p.page.evaluate(() => Object.keys(T).length), 9);
  await p.page.fill('#s', '  abcd-efgh  ');
  await p.page.press('#s', 'Enter');
  await p.page.waitForFunction(() => document.getElementById('b').disabled);
  assert.equal(await p.page.textContent('#b'), cat['remoto.entrar.entrando']);
  await p.page.press('#s', 'Enter');  // an attempt is under way: nothing more is sent
  await p.page.click('#b', { force: true });
  solta();
  await p.page.waitForFunction(() => document.getElementById('e').textContent !== '');
  assert.equal(await p.page.textContent('#e'), 'Espere um pouco.');
  assert.equal(await p.page.isEnabled('#b'), true);
  assert.equal(await p.page.textContent('#b'), cat['remoto.entrar.botao']);
  assert.equal(enviados.length, 1);
  assert.equal(enviados[0].senha, 'abcd-efgh');
  assert.equal(typeof enviados[0].aparelho, 'string');
  await p.fechar();
});

test('login page: both fields send the code only, blanks send nothing, no detail shows the password text', async () => {
  const enviados = [];
  const p = await abrirPagina(prog, { antes: login([[401, 'no json'], [200, { ok: true }]], enviados) });
  await p.page.goto('/remoto/entrar');
  await p.page.fill('#s', '   ');
  await p.page.fill('#c', ' ');
  await p.page.click('#b');
  await assentada(p.page);
  assert.equal(enviados.length, 0);
  assert.equal(await p.page.isEnabled('#b'), true);

  await p.page.fill('#s', 'SENHA');
  await p.page.fill('#c', '012345');
  await p.page.click('#b');
  await p.page.waitForFunction(() => document.getElementById('e').textContent !== '');
  assert.equal(await p.page.textContent('#e'), cat['remoto.erro.senha']);
  assert.deepEqual(Object.keys(enviados[0]).sort(), ['aparelho', 'codigo']);
  assert.equal(enviados[0].codigo, '012345');

  await p.page.press('#c', 'Enter');  // accepted: the page leaves for "/"
  await p.page.waitForURL(prog.base + '/');
  await p.fechar();
});

test('login page: the device kind comes from the user agent', async () => {
  const casos = [
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 0, 'ipad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 5, 'ipad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 0, 'mac'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 0, 'iphone'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 5, 'android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 0, 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 0, 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 0, 'outro'],
  ];
  for (const [ua, toques, esperado] of casos) {
    const ctx = await prog.browser.newContext({ baseURL: prog.base, userAgent: ua });
    await ctx.addInitScript((n) => Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { get: () => n }), toques);
    const page = await ctx.newPage();
    await page.goto('/remoto/entrar');
    assert.equal(await page.evaluate(() => ap), esperado, `${ua} with ${toques} touch points`);
    await ctx.close();
  }
});

test('pairing page: the fragment leaves the address, a 401 shows the failure, hashchange pairs again', async () => {
  const enviados = [];
  const p = await abrirPagina(prog, {
    antes: login([[401, { detail: 'Senha ou código inválido.' }], [429, { detail: 'Espere.' }], [200, { ok: true }]], enviados),
  });
  await p.page.goto('/remoto/par#c=AbC-_123');
  await p.page.waitForFunction(() => document.getElementById('m').textContent !== T['remoto.entrar.par']);
  assert.equal(await p.page.evaluate(() => location.href), prog.base + '/remoto/par');
  assert.equal(await p.page.textContent('#m'), cat['remoto.entrar.par_falhou']);
  assert.equal(enviados[0].qr, 'AbC-_123');

  await p.page.evaluate(() => { location.hash = '#c=XYZ'; });
  await p.page.waitForFunction(() => document.getElementById('m').textContent === 'Espere.');
  assert.equal(enviados[1].qr, 'XYZ');
  assert.equal(await p.page.evaluate(() => location.hash), '');

  await p.page.evaluate(() => { location.hash = '#x=1'; });  // no code: nothing sent
  await assentada(p.page);
  assert.equal(enviados.length, 2);

  await p.page.evaluate(() => { location.hash = '#c=BOM'; });
  await p.page.waitForURL(prog.base + '/');
  assert.equal(enviados[2].qr, 'BOM');
  assert.equal(enviados.length, 3, 'the hash without a code sent nothing in between');
  await p.fechar();
});

test('pairing page: without a code nothing is sent', async () => {
  for (const alvo of ['/remoto/par', '/remoto/par#c=']) {
    const enviados = [];
    const p = await abrirPagina(prog, { antes: login([], enviados) });
    await p.page.goto(alvo);
    await p.page.waitForFunction((t) => document.getElementById('m').textContent === t, cat['remoto.entrar.par_falhou']);
    assert.equal(await p.page.evaluate(() => location.href), prog.base + '/remoto/par');
    assert.equal(enviados.length, 0);
    await p.fechar();
  }
});
