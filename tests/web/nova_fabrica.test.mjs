import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, rotaJson, assentada, toastCom, telaDesenhada, DESENHO_DA_FABRICA } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

// POST /api/runs answered by the page: a name "recusar" is refused with a detail.
async function abrir() {
  const criados = [];
  const p = await abrirPagina(prog, {
    antes: (page) => page.route(/\/api\/runs(\/\d+)?$/, (r) => {
      const req = r.request();
      if (req.method() === 'POST') {
        const corpo = JSON.parse(req.postData());
        criados.push(corpo);
        if (corpo.name === 'recusar') return r.fulfill({ status: 422, contentType: 'application/json', body: '{"detail":"nome recusado"}' });
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ id: 7, name: corpo.name }) });
      }
      if (req.url().endsWith('/api/runs')) return r.fulfill({ status: 200, contentType: 'application/json', body: criados.length ? '[{"id":7,"name":"x"}]' : '[]' });
      return r.fulfill({ status: 200, contentType: 'application/json', body: '{"id":7,"name":"x","n_mined_total":0}' });
    }),
  });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('[data-screen="fabricas"]');
  await p.page.waitForSelector('#nova');
  return { p, page: p.page, criados };
}

test('a blank name sends nothing; a refused one keeps the dialog with the server detail', async () => {
  const { p, page, criados } = await abrir();
  await page.click('#nova');
  const dialogo = page.locator('.mcard[role="dialog"][aria-modal="true"]');
  await dialogo.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nf-name');
  for (const nome of ['', '   ', '\t']) {
    await page.fill('#nf-name', nome);
    await page.click('#nf-go');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'nf-name', JSON.stringify(nome));
  }
  assert.deepEqual(criados, []);
  await page.fill('#nf-name', 'recusar');
  await page.click('#nf-go');
  assert.equal(await toastCom(page, 'bad'), 'nome recusado');
  assert.equal(await dialogo.count(), 1, 'the dialog stays');
  await page.keyboard.press('Escape');
  assert.equal(await dialogo.count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nova', 'focus returns to the button that opened it');
  await p.fechar();
});

test('keyboard only: a name and Enter create the factory and open it at the market station', async () => {
  const { p, page, criados } = await abrir();
  await page.focus('#nova');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#nf-name');
  await page.keyboard.type('  Minha fábrica ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__qnTela === 'resultados');
  assert.deepEqual(criados, [{ name: 'Minha fábrica' }]);
  assert.equal(await page.evaluate(async () => (await import('/web/app.js')).state.curRun.id), 7);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"]');
  assert.equal(await page.locator('.modal').count(), 0);
  await p.fechar();
});

test('a created factory opens the wizard at the market station, guided; a short timeframe marks it', async () => {
  const { p, page } = await abrir();
  await page.click('#nova');
  await page.fill('#nf-name', 'Guiada');
  await page.click('#nf-go');
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"]');
  assert.deepEqual(await page.$$eval('.nf-q.aberta', (els) => els.map((e) => e.dataset.linha)), ['ativo'], 'guided: the first row is open');
  assert.equal(await page.evaluate(async () => (await import('/web/app.js')).state.etapaInicial), undefined, 'the start station is taken once');
  const chave = page.locator('#nf-chave [role="switch"]');
  assert.equal(await chave.getAttribute('aria-checked'), 'false');
  assert.equal(await page.locator('.nf-esteira .nf-st').count(), 6);
  await chave.click();
  assert.equal(await page.locator('#nf-chave [role="switch"]').getAttribute('aria-checked'), 'true');
  assert.equal(await page.locator('.nf-esteira.com-avancado .nf-st').count(), 8);
  assert.equal(await page.evaluate(() => localStorage.getItem('qn.nf.avancado')), '1');
  await page.click('[data-abrir="tf"].nf-ql');
  await page.click('[data-tf="M5"]');
  await page.waitForSelector('.nf-st[data-ir="mercado"] .nf-selo, .nf-st.atual .nf-selo');
  assert.equal(await page.evaluate(async () => (await import('/web/screens/configuracao.js')).cfgAtual().timeframe), 'M5');
  assert.deepEqual(await page.$$eval('.nf-q.aberta', (els) => els.map((e) => e.dataset.linha)), ['conta'], 'answering moves to the next guided row');
  await page.click('[data-proximo]');
  assert.equal(await page.getAttribute('.nf-etapa', 'data-estacao'), 'construcao');
  await p.fechar();
});

// A factory whose configuration was saved is reopened with every station open to it, though it has
// not mined yet; a new one still opens guided, its later stations locked.
test('a reopened factory with a saved configuration keeps every station reachable', async () => {
  const p = await abrirPagina(prog);
  await p.page.goto('/');
  await pronta(p.page);
  const criar = (nome) => p.page.evaluate(async (n) => (await import('/web/app.js')).api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: n }) }), nome);
  const salva = await criar('salva');
  const nova = await criar('nova');
  const r = await fetch(`${prog.base}/api/runs/${salva.id}/config`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ timeframe: 'H1', builder: {} }) });
  assert.equal(r.status, 200, await r.text());
  const bloqueadas = async (run) => {
    await p.page.evaluate(async (x) => (await import('/web/app.js')).openFactory(x), run);
    await p.page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
    return p.page.$$eval('.nf-esteira .nf-st', (els) => els.filter((e) => e.disabled).length);
  };
  assert.equal(await bloqueadas(salva), 0);
  assert.ok(await bloqueadas(nova) > 0);
  await p.fechar();
});

// A factory never mined, walked to its third station and left, reopens there from the factory list,
// and in another page of the same browser: the stations behind stay open, those ahead stay locked.
test('a factory reopens on the station it was left at, the stations passed still open', async () => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  const run = await page.evaluate(async () => (await import('/web/app.js')).api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Deixada' }) }));
  await page.evaluate(async (x) => (await import('/web/app.js')).openFactory(x), run);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
  for (const proxima of ['construcao', 'risco']) {
    await page.click('[data-proximo]');
    await page.waitForSelector(`.nf-etapa[data-estacao="${proxima}"]`);
  }
  const belt = (pg) => pg.$$eval('.nf-esteira .nf-st', (els) => els.map((e) => (e.disabled ? 'locked' : e.classList.contains('atual') ? 'here' : 'open')));
  const deixada = await belt(page);
  // From the factory list, each screen once drawn: another page of the browser comes up on its own
  // first screen, and its factory list and the factory's screen each come with answers of their own.
  const reabrir = async (pg) => {
    await pg.click('.rail [data-screen="fabricas"]');
    await telaDesenhada(pg, '#grid > *');
    await pg.click(`.fcard[data-run="${run.id}"] [data-abrir-fab]`);
    await pg.waitForSelector('.nf-etapa[data-estacao="risco"]');
    await pg.waitForSelector('.nf-esteira .nf-st.atual');
    await telaDesenhada(pg, ...DESENHO_DA_FABRICA);
    return belt(pg);
  };
  assert.deepEqual(await reabrir(page), deixada);
  assert.equal(await page.locator('.nf-st[data-ir="mercado"]:not([disabled])').count(), 1, 'the market station stays open');
  assert.equal(await page.locator('.nf-st[data-ir="construcao"]:not([disabled])').count(), 1);
  assert.ok(await page.locator('.nf-esteira .nf-st[disabled]').count() > 0, 'the stations ahead stay locked');
  const outra = await p.ctx.newPage();
  await outra.goto('/');
  await pronta(outra);
  assert.deepEqual(await reabrir(outra), deixada);
  await outra.close();
  await p.fechar();
});

test('a factory opened while the program still applies the number format of the settings stays on its station', async () => {
  const ajustar = (corpo) => fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });
  assert.ok((await ajustar({ number_format: 'virgula_decimal' })).ok);
  const run = await rotaJson(prog, '/api/runs', { name: 'Formato' });
  // The page starts in the browser's language and the default format; the settings' format comes
  // with the catalogue asked again, whose answer waits here until the factory is open.
  let soltar;
  const solta = new Promise((r) => { soltar = r; });
  let catalogos = 0;
  const p = await abrirPagina(prog, {
    locale: 'en-US',
    antes: (page) => page.route(/\/api\/i18n\/en$/, async (r) => { if (++catalogos > 1) await solta; return r.continue(); }),
  });
  const { page } = p;
  try {
    await page.goto('/');
    await pronta(page);
    await page.click('.rail [data-screen="fabricas"]');
    await page.click(`.fcard[data-run="${run.id}"] [data-abrir-fab]`);
    await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
    assert.equal(catalogos, 2, 'the settings\' format is still being applied');
    await page.$eval('.nf-tela', (e) => { e.dataset.antes = '1'; });
    soltar();
    await page.waitForSelector('.nf-tela:not([data-antes]) .nf-etapa');
    await assentada(page);
    assert.equal(await page.locator('.nf-etapa[data-estacao="mercado"]').count(), 1, 'drawn again on the market station');
    assert.equal(await page.locator('.nf-etapa[data-estacao="ligar"]').count(), 0);
    await p.fechar();
  } finally {
    soltar();
    await ajustar({ number_format: 'auto' });
    await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  }
});
