// Every class the screens put on the page has a rule in the style sheets: a class without one
// renders as the browser's bare box. The screens are walked as a trader sees them (the home screen,
// the data screen with a terminal, an open row and a CSV report, the factory list
// and its menu, the new-factory dialog, every station of the wizard with every row open, the results
// lists, a strategy opened, the guide and the settings), and every class met is looked up among the
// selectors of every sheet of the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, barrasGeradas, assentada, fabricaAberta } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const SEMEAR = process.env.VORLITH_SEMEAR || join(aqui, '..', '..', 'build', 'bin', 'semear_banco');

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true }); });
after(async () => { await prog?.fechar(); });

// Classes on the page now that no selector of any sheet names, each with where it was first met.
async function colher(page, onde, sem) {
  // What the last action drew, or asked for and then drew, is on the page.
  await assentada(page);
  // A screen adds its sheets as it opens; on a loaded machine one may still be on its way.
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel="stylesheet"]')].every((l) => l.sheet));
  const lista = await page.evaluate(() => {
    const comRegra = new Set();
    const ver = (regras) => {
      for (const r of regras) {
        if (r.selectorText) for (const m of r.selectorText.matchAll(/\.(-?[_a-zA-Z][-_a-zA-Z0-9]*)/g)) comRegra.add(m[1]);
        if (r.cssRules) ver(r.cssRules);
      }
    };
    for (const s of document.styleSheets) { try { ver(s.cssRules); } catch (e) { /* a sheet of another origin */ } }
    const fora = new Set();
    for (const el of document.querySelectorAll('[class]')) {
      for (const c of el.classList) if (!comRegra.has(c)) fora.add(`${c} (<${el.tagName.toLowerCase()}>)`);
    }
    return [...fora];
  });
  for (const c of lista) if (!sem.has(c)) sem.set(c, onde);
}

test('no class the screens use is left without a style rule', { timeout: 240000 }, async () => {
  const r = spawnSync(SEMEAR, [join(prog.casa, 'databank.sqlite')], {
    encoding: 'utf8',
    input: JSON.stringify({ runs: [{ name: 'Semeada', symbol: 'EURUSD', timeframe: 'H1', strategies: ['APROVADO', 'RESULTADO', 'PULADO', 'REPROVADO'].map((status, i) => (
      { status, metrics: { net_money: 100 + i, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 30, pf_em_dolar: true }, skipped: status === 'REPROVADO' ? 'stability: x' : '' })) }] }),
  });
  assert.equal(r.status, 0, r.stderr);
  const semeada = JSON.parse(r.stdout).runs[0];
  const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(() => localStorage.setItem('qn.nf.avancado', '1')) });
  const { page } = p;
  const sem = new Map();
  await page.goto('/');
  await pronta(page);

  // The home screen, where a returning user starts.
  await page.waitForSelector('.ini-rodape');
  await colher(page, 'home', sem);

  // The data screen: a connected terminal (answered in the page) with its chooser open and an
  // account reading, an asset's open row with its frequency measured, and the CSV tab's report.
  const terminal = { path: 'C:\\Program Files\\Corretora\\terminal64.exe', nome: 'Corretora' };
  const conta = { corretora: 'Corretora', empresa: 'Corretora Ltd', login: 7, servidor: 'Corretora-Demo', demo: true };
  const j = (rota, b) => rota.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(b) });
  await page.route('**/api/mt5/terminals', (rota) => j(rota, { terminals: [terminal], atual: '', contas: {}, apelidos: {} }));
  await page.route('**/api/mt5/status*', (rota) => j(rota, { available: true, conta, caminho: terminal.path, company: 'Corretora Ltd' }));
  await page.route('**/api/mt5/symbols*', (rota) => j(rota, { symbols: [{ name: 'GBPUSD', description: 'Pound', visible: true, destino: { tipo: 'novo', ativo: 'GBPUSD' } }], watch: 1 }));
  await page.route('**/api/mt5/ler_contas', (rota) => j(rota, { resultados: [{ motivo: 'ok', conta }], contas: { [terminal.path]: conta }, apelidos: {} }));
  await page.click('.rail [data-screen="dados"]');
  await page.waitForSelector('.dd-pill.on');
  await page.click('#dd-escolhido');
  await colher(page, 'data: terminal list', sem);
  await page.keyboard.press('Escape');
  await page.click('#dd-ler');
  await page.waitForSelector('#dd-leitura-x');
  await colher(page, 'data: account reading', sem);
  await page.click('tr.frow td.c-cor');
  await page.click('[data-medir]');
  await page.waitForSelector('.dd-horas');
  await colher(page, 'data: open row', sem);
  await page.click('[data-aba="csv"]');
  await page.setInputFiles('#dd-arquivo', { name: 'EURUSD_H1.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(300, 5)) });
  await page.waitForSelector('#dd-campos:not([hidden])');
  await colher(page, 'data: CSV report', sem);
  await page.unrouteAll();

  // The factory list, a factory's menu and the new-factory dialog.
  await page.click('.rail [data-screen="fabricas"]');
  await page.waitForSelector('.fcard');
  await colher(page, 'factory list', sem);
  await page.click('.fcard', { button: 'right' });
  await colher(page, 'factory menu', sem);
  await page.keyboard.press('Escape');
  await page.click('#nova');
  await page.waitForSelector('#nf-name');
  await colher(page, 'new-factory dialog', sem);
  await page.fill('#nf-name', 'Estilos');
  await page.press('#nf-name', 'Enter');

  // Every station of the wizard, every row open in turn.
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
  for (;;) {
    const estacao = await page.getAttribute('.nf-etapa', 'data-estacao');
    await assentada(page);  // the period measures arrive
    for (const l of await page.$$eval('.nf-etapa .nf-q[data-linha]', (els) => els.map((e) => e.dataset.linha))) {
      if (!(await page.locator(`.nf-q.aberta[data-linha="${l}"]`).count())) await page.click(`.nf-q[data-linha="${l}"] .nf-ql`);
      await colher(page, `${estacao}: ${l}`, sem);
    }
    for (const id of await page.$$eval('.nf-etapa .nf-etp-t[aria-expanded]', (els) => els.map((e) => e.dataset.id))) {
      await page.click(`.nf-etp[data-id="${id}"] .nf-etp-t`);
      await colher(page, `${estacao}: stage ${id}`, sem);
    }
    await colher(page, estacao, sem);
    if (estacao === 'robustez') {
      assert.ok(await page.locator('.nf-etp-b[data-etp="duplicar"] svg').count(), 'the duplicate button draws its icon');
      // Three more stages: the launch station's path list outgrows its box.
      for (let i = 0; i < 3; i++) { await page.locator('.nf-etp-b[data-etp="duplicar"]:not([disabled])').last().click(); await assentada(page); }
    }
    if (estacao === 'ligar') {
      // However long the path list grows, its last row (the approved count) stays in sight.
      const [fundoLista, fundoUltima, rola] = await page.$eval('.nf-lg-lista', (ol) => [ol.getBoundingClientRect().bottom, ol.lastElementChild.getBoundingClientRect().bottom, ol.scrollHeight > ol.clientHeight]);
      assert.ok(rola, 'the path list scrolls');
      assert.ok(fundoUltima <= fundoLista + 1, `the last row ends at ${fundoUltima}, the list at ${fundoLista}`);
    }
    if (!(await page.locator('[data-proximo]').count())) break;
    await page.click('[data-proximo]');
  }

  // The results of a filled factory: each list, a row's menu and a strategy opened.
  await fabricaAberta(page, { id: semeada, name: 'Semeada' });
  assert.equal(await page.isVisible('#minepill'), false, 'no mining pill when nothing mines');
  for (const aba of ['approved', 'results', 'pulado']) {
    await page.click(`[data-tab="${aba}"]`);
    await colher(page, 'results: ' + aba, sem);
  }
  await page.click('[data-tab="approved"]');
  await page.click('#bankbody tr.drow .rmais');
  await colher(page, 'strategy menu', sem);
  await page.keyboard.press('Escape');
  await page.click('#bankbody tr.drow td:nth-child(3)');
  await page.waitForSelector('.res-falha, [data-rt]');
  await colher(page, 'strategy opened', sem);

  // Each screen once its own drawing is there: the shell names it open while its module may still be
  // on its way.
  for (const [tela, desenho] of [['guia', '.gu'], ['ajustes', '#spane > *'], ['master', '.mst']]) {
    await page.click(`.rail [data-screen="${tela}"]`);
    await page.waitForFunction((n) => window.__qnTela === n, tela);
    await page.waitForSelector('#screen ' + desenho);
    await colher(page, tela, sem);
  }
  assert.deepEqual([...sem].map(([c, onde]) => `${c} — ${onde}`), []);
  await p.fechar();
});
