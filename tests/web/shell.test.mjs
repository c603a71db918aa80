import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta, assentada, toastsVistos, esperarQue, rotaJson, prenderLeitura, abrirPeloTrilho } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma(); });
after(async () => { await prog?.fechar(); });

test('the page loads and the rail renders its entries with translated labels', async () => {
  const p = await abrirPronta(prog);
  const entradas = await p.page.$$eval('.rail [data-screen]', (els) => els.map((e) => [e.dataset.screen, e.querySelector('.lb').textContent, !!e.querySelector('.ic svg')]));
  assert.deepEqual(entradas.map((e) => e[0]), ['inicio', 'dados', 'fabricas', 'master', 'vivo', 'guia', 'ajustes']);
  for (const [nome, rotulo, icone] of entradas) {
    assert.ok(rotulo && rotulo.length > 1, 'label of ' + nome);
    assert.ok(icone, 'icon of ' + nome);
  }
  await p.page.waitForFunction(() => document.querySelector('#motorstate').dataset.t === 'rail.motor_rodando');
  const fonte = await p.page.evaluate(async () => (await document.fonts.load('600 14px "DM Sans"', 'Fábrica −1')).length);
  assert.equal(fonte, 1, 'the packed font loads');
  await p.fechar();
});

// At start the shell reads the program's health once: "ok" names the engine's state (offline when it
// is not true or the reading fails), a notice of the Central shows as an error toast, and an update
// notice as an information toast, after which the notice is marked as seen.
test('the start-up health reading names the engine state and shows its notices', async () => {
  const casos = [
    // [what, added to the first answer (null: refused), engine label, toasts, notice marked as seen]
    ['ok', {}, 'rail.motor_rodando', [], 0],
    ['not ok', { ok: false }, 'rail.motor_offline', [], 0],
    ['refused', null, 'rail.motor_offline', [], 0],
    ['a Central notice', { central_espera: 'The Central waits.' }, 'rail.motor_rodando', [['bad', 'The Central waits.']], 0],
    ['an update notice', { aviso_atualizacao: 'Version 9 is installed.' }, 'rail.motor_rodando', [['info', 'Version 9 is installed.']], 1],
  ];
  for (const [oque, mais, motor, toasts, vistos] of casos) {
    let primeira = true;
    let marcados = 0;
    const p = await abrirPagina(prog, {
      antes: async (page) => {
        await page.route('**/api/health', async (r) => {
          if (!primeira) return r.fallback();
          primeira = false;
          if (mais === null) return r.fulfill({ status: 500, contentType: 'application/json', body: '{"detail":"down"}' });
          return r.fulfill({ json: { ...(await (await r.fetch()).json()), ...mais } });
        });
        await page.route('**/api/update/aviso', (r) => { marcados += 1; return r.fulfill({ json: { ok: true } }); });
      },
    });
    await p.page.goto('/');
    await pronta(p.page);
    await assentada(p.page);
    assert.equal(await p.page.getAttribute('#motorstate', 'data-t'), motor, oque);
    assert.deepEqual((await toastsVistos(p.page)).filter(([, texto]) => /Central|Version/.test(texto)), toasts, oque);
    assert.equal(marcados, vistos, oque + ': the notice marked as seen');
    await p.fechar();
  }
});

test('the stored theme is applied by the head before any module runs', async () => {
  const casos = [[null, 'vorlith'], ['dark', null], ['light', 'light'], ['vorlith', 'vorlith'], ['estranho', 'estranho']];
  for (const [salvo, esperado] of casos) {
    const p = await abrirPagina(prog, {
      antes: async (page) => {
        // No shell at all: only the head's inline scripts can set the theme.
        await page.route('**/web/app.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
        if (salvo !== null) await page.addInitScript((v) => localStorage.setItem('qn_theme', v), salvo);
      },
    });
    await p.page.goto('/');
    assert.equal(await p.page.evaluate(() => document.documentElement.getAttribute('data-theme')), esperado, `stored ${salvo}`);
    await p.fechar();
  }
});

test('the theme button cycles dark, light, vorlith and stores the choice', async () => {
  const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(() => { if (!sessionStorage.getItem('x')) { localStorage.setItem('qn_theme', 'dark'); sessionStorage.setItem('x', '1'); } }) });
  await p.page.goto('/');
  await pronta(p.page);
  const tema = () => p.page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('qn_theme'), document.querySelector('#theme-toggle').textContent]);
  assert.equal((await tema())[0], null);
  const textos = new Set();
  for (const esperado of ['light', 'vorlith', 'dark']) {
    await p.page.click('#theme-toggle');
    const [attr, salvo, texto] = await tema();
    assert.equal(salvo, esperado);
    assert.equal(attr, esperado === 'dark' ? null : esperado);
    textos.add(texto);
  }
  assert.equal(textos.size, 3, 'each theme has its own label');
  await p.page.reload();
  await pronta(p.page);
  assert.equal((await tema())[0], null, 'dark survives a reload');
  await p.fechar();
});

test('a collapsed rail stays collapsed after a reload', async () => {
  const p = await abrirPronta(prog);
  await p.page.click('#rail-toggle');
  assert.ok(await p.page.evaluate(() => document.querySelector('.app').classList.contains('railmin')));
  assert.equal(await p.page.textContent('#rail-toggle'), '›');
  await p.page.reload();
  await pronta(p.page);
  assert.ok(await p.page.evaluate(() => document.querySelector('.app').classList.contains('railmin')));
  await p.page.click('#rail-toggle');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('qn_railmin')), '');
  await p.fechar();
});

test('the first visit opens the guide and records it; a language change repaints without a reload', async () => {
  const local = await iniciarPrograma();
  try {
    const p = await abrirPagina(local);
    // The record is read back by the reload below: its write must have been answered, not only sent.
    const visto = p.page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT'
      && JSON.parse(r.request().postData() || '{}').guia_visto === true);
    await p.page.goto('/');
    assert.equal((await visto).ok(), true, 'the guide\'s record is saved');
    await pronta(p.page);
    assert.equal(await p.page.evaluate(() => window.__qnTela), 'guia');
    assert.ok(await p.page.evaluate(() => document.querySelector('[data-screen="guia"]').classList.contains('on')));
    await p.page.reload();
    await pronta(p.page);
    assert.equal(await p.page.evaluate(() => window.__qnTela), 'inicio', 'the guide opens only on the first visit; then the home screen');

    // The first language is the settings' own (taken from the system); the change goes to the other.
    const inicial = (await (await fetch(local.base + '/api/settings')).json()).language;
    const outra = inicial === 'en' ? 'pt' : 'en';
    const antes = await (await fetch(local.base + '/api/i18n/' + inicial)).json();
    const depois = await (await fetch(local.base + '/api/i18n/' + outra)).json();
    assert.notEqual(antes['rail.fabricas'], depois['rail.fabricas']);
    assert.equal(await p.page.textContent('[data-screen="fabricas"] .lb'), antes['rail.fabricas']);
    await p.page.evaluate(() => { window.__semRecarga = 1; });
    await p.page.evaluate((l) => import('/web/i18n.js').then((m) => m.definirIdioma(l)), outra);
    assert.equal(await p.page.textContent('[data-screen="fabricas"] .lb'), depois['rail.fabricas']);
    assert.equal(await p.page.getAttribute('[data-screen="master"]', 'title'), depois['rail.master_hint']);
    assert.equal(await p.page.textContent('#theme-toggle'), depois['tema.vorlith']);
    assert.deepEqual(await p.page.evaluate(() => [document.documentElement.lang, window.__semRecarga]), [outra, 1]);
    const salvos = await (await fetch(local.base + '/api/settings')).json();
    assert.equal(salvos.language, outra);
    await p.fechar();
  } finally {
    await local.fechar();
  }
});

// Screens not built yet show their placeholder without asking for a module that is not shipped; a
// returning user starts on the home screen, and no reload asks for a missing file.
test('no screen asks for a module that is not shipped; a returning user starts on the home screen', async () => {
  const local = await iniciarPrograma({ ajustes: { guia_visto: true } });
  try {
    const p = await abrirPagina(local);
    const faltas = [];
    p.page.on('response', (r) => { if (r.status() === 404 && new URL(r.url()).pathname.startsWith('/web/')) faltas.push(new URL(r.url()).pathname); });
    for (let vez = 0; vez < 2; vez++) {
      if (vez) await p.page.reload(); else await p.page.goto('/');
      await pronta(p.page);
      assert.equal(await p.page.evaluate(() => window.__qnTela), 'inicio');
      assert.equal(await p.page.getAttribute('[data-screen="inicio"]', 'aria-current'), 'page');
    }
    // Each screen left only once it has drawn its first answers: one that polls with its answers late
    // never leaves the network quiet.
    for (const nome of await p.page.$$eval('.rail [data-screen]', (els) => els.map((e) => e.dataset.screen))) {
      await abrirPeloTrilho(p.page, nome);
    }
    assert.deepEqual(faltas, []);
    await p.fechar();
  } finally {
    await local.fechar();
  }
});

// A screen whose module is not there (the program answers, the file does not) is named as the
// reader reads it, in the screen's language, never by its inner name.
test('a screen not shipped is said coming soon under its own name, in the reader\'s language', async () => {
  const local = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' } });
  try {
    const p = await abrirPagina(local, { antes: (page) => page.route(/\/web\/screens\/(vivo|resultados)\.js/, (r) => r.fulfill({ status: 404, body: '' })) });
    const { page } = p;
    await page.goto('/');
    await pronta(page);
    const CASOS = [
      // [language, how the screen is opened, its name's key]
      ['en', () => page.click('.rail [data-screen="vivo"]'), 'rail.vivo'],
      ['en', () => page.evaluate(async () => { await (await import('/web/app.js')).openFactory({ id: 1, name: 'x' }); }), 'rail.aba_resultados'],
      ['pt', () => page.click('.rail [data-screen="vivo"]'), 'rail.vivo'],
    ];
    for (const [lingua, abrir, chave] of CASOS) {
      const cat = await (await fetch(local.base + '/api/i18n/' + lingua)).json();
      await page.evaluate((l) => import('/web/i18n.js').then((m) => m.definirIdioma(l)), lingua);
      await page.click('.rail [data-screen="inicio"]');
      await page.waitForFunction(() => window.__qnTela === 'inicio');
      await abrir();
      await page.waitForFunction((c) => !['', c].includes(document.querySelector('#screen').textContent), cat['app.carregando']);
      const esperado = cat['app.em_breve_html'].replace('{tela}', cat[chave]).replace(/<[^>]+>/g, '');
      assert.equal(await page.textContent('#screen'), esperado, `${lingua}, ${chave}`);
      assert.equal(await page.textContent('#screen b'), cat[chave], `${lingua}, ${chave}: the name stands out`);
    }
    await p.fechar();
  } finally {
    await local.fechar();
  }
});

// Every screen draws in the one frame the shell hands it. One left before its first answer came (a
// busy program: the trader went on to another screen meanwhile) leaves the frame to the screen gone
// to: the rail and the frame go on agreeing. Each case holds the screen's first answer, goes to the
// guide, and lets the answer go.
test('a screen left while its first answer is on its way is not drawn over the screen gone to', async () => {
  const local = await iniciarPrograma({ ajustes: { guia_visto: true } });
  try {
    const { id } = await rotaJson(local, '/api/runs', { name: 'Aberta e deixada' });
    const CASOS = [
      // [the screen, how it is opened, the answer held (the nth asked once it is opened), what it draws]
      ['ajustes', (page) => page.click('.rail [data-screen="ajustes"]'), /\/api\/settings$/, 1, '.aj-tabs'],
      ['vivo', (page) => page.click('.rail [data-screen="vivo"]'), /\/api\/settings$/, 1, '.vv-hero'],
      // The factory is read as it is opened and again by its screen: the screen's reading is held.
      ['resultados', (page) => page.evaluate(async (f) => { await (await import('/web/app.js')).openFactory({ id: f, name: 'Aberta e deixada' }); }, id),
        new RegExp(`/api/runs/${id}$`), 2, '.res-tabs'],
    ];
    const visto = [];
    for (const [tela, abrir, rota, qual, desenho] of CASOS) {
      const p = await abrirPronta(local);
      const { page } = p;
      await assentada(page);
      const leitura = await prenderLeitura(page, rota, qual);
      await abrir(page);
      await esperarQue(() => leitura.presa !== null, `the ${tela} screen's first answer`);
      await page.click('.rail [data-screen="guia"]');
      await page.waitForSelector('#screen .gu');
      await leitura.presa.continue();
      await assentada(page);
      visto.push([tela, await page.evaluate(() => window.__qnTela), await page.getAttribute('.rail [data-screen="guia"]', 'aria-current'),
        await page.locator(`#screen ${desenho}`).count(), await page.locator('#screen .gu').count()]);
      await p.fechar();
    }
    // [the screen left, the screen the shell says is open, the guide's rail entry, the left screen's
    // drawing in the frame, the guide's]
    assert.deepEqual(visto, CASOS.map(([tela]) => [tela, 'guia', 'page', 0, 1]));
  } finally {
    await local.fechar();
  }
});
