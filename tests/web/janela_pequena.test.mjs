// The road in a small window: a 1440x900 window at 200 % zoom (720x450 CSS pixels at device scale 2)
// and a 1280x720 screen. On every screen walked no page scrolls sideways, the rail's footer covers
// none of its entries, and the factory rows keep their contents inside their box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, fabricaAberta } from './harness.mjs';

let prog;
let runs;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' }, ativo: true });
  const metricas = { net_money: 1234.5, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 30, pf_em_dolar: true };
  const amostra = { csv_path: join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
  ({ runs } = semearBanco(prog, { runs: [
    { name: 'Uma fábrica de nome comprido, para ver a linha quebrar', symbol: 'EURUSD', timeframe: 'H1', mined: 123456,
      strategies: Array.from({ length: 22 }, () => ({ status: 'APROVADO', metrics: metricas, context: amostra })) },
    { name: 'Curta', symbol: 'EURUSD', timeframe: 'H1' },
  ] }));
});
after(async () => { await prog?.fechar(); });

// What does not fit, on the screen as it stands: the page's sideways scroll, the rail's entries
// under its footer, and what sticks out of a factory row.
async function foraDoLugar(page, onde) {
  await assentada(page);
  const r = await page.evaluate(() => {
    const achados = [];
    const de = document.documentElement;
    if (de.scrollWidth > de.clientWidth + 1) achados.push(`the page scrolls sideways (${de.scrollWidth} > ${de.clientWidth})`);
    const pe = document.querySelector('.railfoot').getBoundingClientRect();
    for (const b of document.querySelectorAll('.rail [data-screen]')) {
      const e = b.getBoundingClientRect();
      if (e.height && e.bottom > pe.top + 1 && e.top < pe.bottom - 1) achados.push(`the rail's footer covers ${b.dataset.screen}`);
    }
    for (const c of document.querySelectorAll('.fcard')) {
      const caixa = c.getBoundingClientRect();
      for (const f of c.children) {
        const e = f.getBoundingClientRect();
        if (e.width && (e.left < caixa.left - 1 || e.right > caixa.right + 1)) achados.push(`${f.className} sticks out of its factory row`);
        if (f.scrollWidth > f.clientWidth + 1 && f.classList.contains('nm') && f.clientWidth < 60) achados.push('a factory name squeezed to ' + f.clientWidth + ' px');
      }
    }
    return achados;
  });
  return r.map((x) => `${onde}: ${x}`);
}

const JANELAS = [
  ['200 % zoom', { viewport: { width: 720, height: 450 }, deviceScaleFactor: 2 }],
  ['1280x720', { viewport: { width: 1280, height: 720 } }],
];

for (const [nome, contexto] of JANELAS) {
  test(`the road fits a small window: ${nome}`, { timeout: 240000 }, async () => {
    const p = await abrirPagina(prog, { contexto, antes: (page) => page.addInitScript(() => localStorage.setItem('qn.nf.avancado', '1')) });
    const { page } = p;
    const achados = [];
    await page.goto('/');
    await pronta(page);
    await page.waitForSelector('.ini-rodape');
    achados.push(...await foraDoLugar(page, 'home'));
    // Each screen is measured once it is drawn: the shell names it at once, and its module and first
    // answers may come well after on a busy machine.
    for (const [tela, desenho] of [['dados', '.dd'], ['fabricas', '.fcard'], ['master', '.mst'], ['guia', '.gu'], ['ajustes', '#spane > *']]) {
      await page.click(`.rail [data-screen="${tela}"]`);
      await page.waitForFunction((n) => window.__qnTela === n, tela);
      await page.waitForSelector('#screen ' + desenho);
      achados.push(...await foraDoLugar(page, tela));
      if (tela === 'fabricas') {
        await page.click('#nova');
        await page.waitForSelector('#nf-name');
        achados.push(...await foraDoLugar(page, 'new-factory dialog'));
        const [cartao, janela] = await page.evaluate(() => [document.querySelector('.mcard').getBoundingClientRect().toJSON(), [innerWidth, innerHeight]]);
        assert.ok(cartao.left >= 0 && cartao.right <= janela[0], `${nome}: the dialog is inside the window`);
        await page.keyboard.press('Escape');
      }
    }
    // Every station of the wizard of a factory never mined, then a filled factory's lists.
    await page.evaluate(async (id) => (await import('/web/app.js')).openFactory({ id, name: 'Curta' }), runs[1]);
    await page.waitForSelector('.nf-etapa[data-estacao="mercado"]');
    for (;;) {
      const estacao = await page.getAttribute('.nf-etapa', 'data-estacao');
      achados.push(...await foraDoLugar(page, 'station ' + estacao));
      if (!(await page.locator('[data-proximo]').count())) break;
      await page.click('[data-proximo]');
      await page.waitForFunction((e) => document.querySelector('.nf-etapa')?.dataset.estacao !== e, estacao);
    }
    await fabricaAberta(page, { id: runs[0], name: 'Longa' });
    achados.push(...await foraDoLugar(page, 'factory results'));
    // A strategy's report, each of its tabs.
    await page.click('#bankbody tr.drow td:nth-child(3)');
    await page.waitForSelector('.rel-tabs [data-rt="resumo"][aria-selected="true"]');
    for (const aba of await page.$$eval('.rel-tabs [data-rt]', (bs) => bs.map((b) => b.dataset.rt))) {
      await page.click(`.rel-tabs [data-rt="${aba}"]`);
      await page.waitForSelector(`.rel-tabs [data-rt="${aba}"][aria-selected="true"]`);
      achados.push(...await foraDoLugar(page, 'report tab ' + aba));
    }
    assert.deepEqual(achados, []);
    await p.fechar();
  });
}

test('a narrow window starts with the rail folded; a choice made before wins', async () => {
  const casos = [
    ['narrow, nothing chosen', { width: 720, height: 450 }, null, true],
    ['narrow, unfolded before', { width: 720, height: 450 }, '', false],
    ['wide, nothing chosen', { width: 1280, height: 720 }, null, false],
    ['wide, folded before', { width: 1280, height: 720 }, '1', true],
  ];
  for (const [nome, viewport, gravado, recolhido] of casos) {
    const p = await abrirPagina(prog, { contexto: { viewport }, antes: (page) => (gravado === null ? null : page.addInitScript((g) => localStorage.setItem('qn_railmin', g), gravado)) });
    await p.page.goto('/');
    await pronta(p.page);
    assert.equal(await p.page.evaluate(() => document.querySelector('.app').classList.contains('railmin')), recolhido, nome);
    await p.fechar();
  }
});
