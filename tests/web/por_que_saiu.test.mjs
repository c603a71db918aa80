// A strategy whose report is open goes: the report says why, as the trader would want to know it.
// The funnel removed it while its factory mined (at which stage), its refined daughter replaced it
// (with the way to her report, whose badge tells the rule before the refinement in the screen's
// language), this very window deleted it (the report closes; the delete's own notice said so), or it
// was deleted elsewhere. Only a delete from another tab is said to come from another window. A row
// opened once its strategy went, before its list learned of it, says the same in place of the report,
// as does the report drawn again in a new language just after its strategy went.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, rotaJson, esperarQue, correrRelogio, menuDaBarra, toastsVistos, pararRelogio } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const amostra = { csv_path: join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
const metricas = (i) => ({ net_money: 100 + i, pf: 1.2 + i / 10, win: 45 + i, n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true });
// The mother's rule as mining stored it: Portuguese, whatever the screen's language.
const REGRA_GUARDADA = 'Compra quando o RSI(2) fica abaixo de 10';

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true });
  cat = await (await fetch(prog.base + '/api/i18n/en')).json();
});
after(async () => { await prog?.fechar(); });

// A catalogue text with its values (a key the program lacks reads as the key, so a check shows what
// the screen said instead).
const texto = (chave, v = {}) => (cat[chave] ?? chave).replace(/\{(\w+)\}/g, (_, k) => String(v[k]));
// The texts of the toasts of a kind the page has shown since it loaded: a toast gone by the time the
// test looks is still counted.
const toasts = async (page, tipo) => (await toastsVistos(page)).filter(([k]) => k === tipo).map(([, x]) => x);
const ha = (page, seletor) => page.evaluate((s) => !!document.querySelector(s), seletor);

// A factory of three strategies: a mother, her refined daughter and another.
function fabrica(nome) {
  const s = semearBanco(prog, { runs: [{ name: nome, symbol: 'EURUSD', timeframe: 'H1', mined: 100,
    strategies: [
      { status: 'APROVADO', metrics: metricas(0), context: amostra },
      { status: 'APROVADO', metrics: metricas(1), context: amostra, refino_de: 0, regra_da_mae: REGRA_GUARDADA },
      { status: 'APROVADO', metrics: metricas(2), context: amostra },
    ] }] });
  const [mae, filha, outra] = s.strategies[0];
  return { run: { id: s.runs[0], name: nome }, mae, filha, outra };
}

// A page whose clock the test runs, on the factory's screen with a strategy's report open; its time
// then stops (`pararRelogio`), once what the screen asked for is answered.
async function comRelatorio(f, sid) {
  const p = await abrirPagina(prog, { antes: (page) => page.clock.install() });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, f.run);
  await p.page.waitForFunction(() => document.querySelector('#n-approved') && document.querySelector('#n-approved').textContent !== '·');
  await abrirLinha(p.page, sid);
  await assentada(p.page);
  await pararRelogio(p.page);
  await esperarQue(() => p.page.evaluate(() => window.__qnPedidosAbertos === 0), 'the page\'s requests answered');
  return p;
}
async function abrirLinha(page, sid) {
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await page.waitForFunction((x) => document.querySelector('#report .rel-id') && document.querySelector('#report .rel-id').textContent.includes('#' + x), sid);
}

test('the report of a strategy that went says why, within seconds and without a word of another window', async () => {
  const casos = [
    // [what happened, how, the notice, the list's toast (null: none)]
    ['the funnel removed it at the Monte Carlo stage while mining', (f) => semearBanco(prog, { remover: [{ id: f.outra, funil: 'mc_shuffle' }] }),
      () => texto('res.saiu.funil', { etapa: cat['config.etapa.mc_shuffle.nome'] }), null],
    ['the funnel removed it at the second of two stress stages', (f) => semearBanco(prog, { remover: [{ id: f.outra, funil: 'stress#2' }] }),
      () => texto('res.saiu.funil', { etapa: cat['config.etapa.stress.nome'] }), null],
    ['the result filters removed it', (f) => semearBanco(prog, { remover: [{ id: f.outra, funil: 'filtro' }] }),
      () => texto('res.saiu.funil', { etapa: cat['grade.etapa.filtro'] }), null],
    ['deleted through the API', (f) => rotaJson(prog, `/api/runs/${f.run.id}/strategies/delete`, { ids: [f.outra] }),
      () => texto('res.apagada.estrategia_longe'), () => texto('res.apagadas.longe')],
  ];
  for (const [nome, remover, aviso, toast] of casos) {
    const f = fabrica('Saiu: ' + nome);
    const p = await comRelatorio(f, f.outra);
    await remover(f);
    await correrRelogio(p.page, 6000);
    await esperarQue(() => ha(p.page, '#report [role="alert"] #rel-voltar-lista'), nome + ': the notice');
    assert.equal((await p.page.textContent('#report [role="alert"] div')).trim(), aviso(), nome);
    await p.page.clock.resume();
    await p.page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`), f.outra);
    const infos = await toasts(p.page, 'info');
    assert.deepEqual(infos, toast ? [toast()] : [], nome + ': the list\'s toast');
    assert.ok(!infos.some((x) => x === cat['res.apagadas.fora']), nome + ': no other window named');
    assert.equal(await p.page.locator('#res-voltar-fabricas').count(), 0, nome + ': the factory is still there');
    await p.page.click('#rel-voltar-lista');
    await p.page.waitForSelector('#report .nf-tela');
    await p.fechar();
  }
});

// The language changed just after the open report's strategy went, before the page learned of it:
// the report drawn again in the new language has become the notice of why it went, in that
// language, by the time the change is done.
test('a change of language just after the open report\'s strategy went says why in the new language', async () => {
  const pt = await (await fetch(prog.base + '/api/i18n/pt')).json();
  const casos = [
    // [what happened, how, the notice in Portuguese]
    ['the funnel removed it at the Monte Carlo stage', (f) => semearBanco(prog, { remover: [{ id: f.outra, funil: 'mc_shuffle' }] }),
      () => pt['res.saiu.funil'].replace('{etapa}', pt['config.etapa.mc_shuffle.nome'])],
    ['deleted through the API', (f) => rotaJson(prog, `/api/runs/${f.run.id}/strategies/delete`, { ids: [f.outra] }),
      () => pt['res.apagada.estrategia_longe']],
  ];
  for (const [nome, remover, aviso] of casos) {
    const f = fabrica('Idioma: ' + nome);
    const p = await comRelatorio(f, f.outra);
    await remover(f);
    const visto = await p.page.evaluate(async () => {
      await (await import('/web/i18n.js')).definirIdioma('pt');
      const a = document.querySelector('#report [role="alert"] div');
      return { aviso: a ? a.textContent.trim() : null, esperando: document.querySelectorAll('#report .res-espera').length, lang: document.documentElement.lang };
    });
    await p.page.evaluate(() => import('/web/i18n.js').then((m) => m.definirIdioma('en')));
    assert.deepEqual(visto, { aviso: aviso(), esperando: 0, lang: 'pt' }, nome);
    await p.fechar();
  }
});

test('a mother replaced by her refined daughter: the notice leads to the daughter\'s report', async () => {
  const f = fabrica('Refinada');
  const p = await comRelatorio(f, f.mae);
  semearBanco(prog, { remover: [{ id: f.mae, filha: f.filha }] });
  await correrRelogio(p.page, 6000);
  await esperarQue(() => ha(p.page, '#report [role="alert"] #rel-abrir-filha'), 'the notice with the way to the daughter');
  assert.equal((await p.page.textContent('#report [role="alert"] div')).trim(), texto('res.saiu.refino', { n: f.filha }));
  assert.equal((await p.page.textContent('#rel-abrir-filha')).trim(), texto('res.saiu.abrir_filha', { n: f.filha }));
  assert.deepEqual(await toasts(p.page, 'info'), [], 'no delete said');
  await p.page.clock.resume();
  await p.page.click('#rel-abrir-filha');
  await p.page.waitForFunction((x) => document.querySelector('#report .rel-id') && document.querySelector('#report .rel-id').textContent.includes('#' + x), f.filha);
  assert.equal(await p.page.locator('#report [role="alert"]').count(), 0);
  await p.fechar();
});

test('a refined strategy\'s badge tells the rule before the refinement in the screen\'s language', async () => {
  const f = fabrica('Selo');
  const p = await comRelatorio(f, f.filha);
  const dica = await p.page.getAttribute('#report .badge.rf', 'title');
  const antes = dica.split(cat['res.refino.dica'].split('{antes}')[0].split('{eixos}')[1])[1] || '';
  assert.ok(!dica.includes(REGRA_GUARDADA), 'the stored Portuguese rule is not shown: ' + dica);
  assert.match(antes, /RSI/, 'the mother\'s rule, told again: ' + dica);
  const mae = await rotaJson(prog, `/api/strategies/${f.filha}?lang=en`);
  assert.equal(antes, mae.origem_regra, 'the rule as the program tells it in English');
  assert.notEqual(mae.origem_regra, (await rotaJson(prog, `/api/strategies/${f.filha}?lang=pt`)).origem_regra);
  await p.fechar();
});

test('a strategy deleted in this very window: its report closes with the delete\'s own notice, and nothing more is said', async () => {
  const casos = [
    // [how it is deleted, the notice]
    ['ticked and deleted', async (page, f) => {
      await page.click(`#bankbody .rcb[data-sid="${f.outra}"]`);
      await menuDaBarra(page, 'apagar');
      await page.click('#act-del');
    }, () => texto('res.apagar.feito', { apagadas: 1, restam: 2 })],
    ['its whole list wiped', async (page, f) => {
      await page.click(`#bankbody .rcb[data-sid="${f.outra}"]`);
      await menuDaBarra(page, 'apagar');
      await page.click('#act-wipe');
    }, () => cat['res.limpar.feito.varios'].replace('{n}', '3').replace('{alvo}', cat['res.limpar.curto.aprovadas'])],
  ];
  for (const [nome, apagar, aviso] of casos) {
    const f = fabrica('Aqui: ' + nome);
    const p = await comRelatorio(f, f.outra);
    await p.page.clock.resume();
    await apagar(p.page, f);
    await p.page.click('.modal .mft .btn:not(.ghost)');
    await p.page.waitForSelector('#report .nf-tela');
    assert.ok((await toasts(p.page, 'ok')).includes(aviso()), nome + ': ' + JSON.stringify(await toasts(p.page, 'ok')));
    await assentada(p.page);
    await pararRelogio(p.page);
    await correrRelogio(p.page, 6000);
    assert.equal(await ha(p.page, '#report [role="alert"]'), false, nome + ': no notice of a delete elsewhere');
    assert.deepEqual(await toasts(p.page, 'info'), [], nome + ': no toast of a delete elsewhere');
    assert.equal(await p.page.locator('#report .nf-tela').count(), 1, nome + ': the factory\'s panel stays');
    await p.fechar();
  }
});

// A page on the factory's screen, its approved list drawn and no report open; `listas` holds the
// factory's list requests back while the test wants the rows kept on screen (`segurar`, `soltar`).
async function naFabrica(f) {
  let segurando = false;
  const presas = [];
  const p = await abrirPagina(prog, {
    locale: 'en-US',
    antes: async (page) => {
      await page.route(/\/api\/runs\/\d+\/strategies\?status=/, (r) => (segurando ? presas.push(r) : r.fallback()));
    },
  });
  await p.page.goto('/');
  await pronta(p.page);
  await abrirFabrica(p.page, f);
  const listas = { segurar: () => { segurando = true; }, soltar: () => { segurando = false; for (const r of presas.splice(0)) r.fallback(); } };
  return { p, page: p.page, listas };
}
// Opens factory `f` on `page` and waits until its screen's first answers are drawn: the row of
// `f.outra` in the approved list and the factory's panel where a report opens. A row ticked and a menu
// opened before the panel comes are pushed down under the pointer as it is drawn.
async function abrirFabrica(page, f) {
  await page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, f.run);
  await page.waitForSelector(`#bankbody tr[data-sid="${f.outra}"]`);
  await page.waitForSelector('#report .nf-tela');
  await assentada(page);
}
// Ticks strategy `sid` and deletes it through the list's action bar, once the page has the
// program's answer.
async function apagarAqui(page, sid) {
  await page.click(`#bankbody .rcb[data-sid="${sid}"]`);
  await menuDaBarra(page, 'apagar');
  await page.click('#act-del');
  const feito = page.waitForResponse((r) => /\/strategies\/delete$/.test(r.url()) && r.ok());
  await page.click('.modal .mft .btn:not(.ghost)');
  await feito;
}
// Opens the row of `sid` and answers what took the place of the report: the notice's text, or null
// when the factory's panel came back.
async function abrirSaida(page, sid) {
  const relatorio = page.waitForResponse((r) => r.url().includes(`/api/strategies/${sid}/report`));
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await relatorio;
  await page.waitForSelector('#report .res-falha, #report .nf-tela');
  return page.evaluate(() => { const a = document.querySelector('#report .res-falha > div'); return a ? a.textContent.trim() : null; });
}

test('a row opened once its strategy went, before its list knew, says why in place of the report', async () => {
  const casos = [
    // [what happened, how (the rows still on screen), the notice (null: the factory's panel stays), the info toasts]
    ['the funnel removed it at the Monte Carlo stage while mining', async (f) => semearBanco(prog, { remover: [{ id: f.outra, funil: 'mc_shuffle' }] }),
      () => texto('res.saiu.funil', { etapa: cat['config.etapa.mc_shuffle.nome'] }), () => []],
    ['deleted through the API', (f) => rotaJson(prog, `/api/runs/${f.run.id}/strategies/delete`, { ids: [f.outra] }),
      () => texto('res.apagada.estrategia_longe'), () => [texto('res.apagadas.longe')]],
    ['deleted in another tab of this browser', async (f, { p, page, listas }) => {
      listas.segurar();
      const aba = await p.ctx.newPage();
      await aba.goto('/');
      await pronta(aba);
      await abrirFabrica(aba, f);
      await apagarAqui(aba, f.outra);
      await aba.close();
      await esperarQue(async () => (await toasts(page, 'info')).includes(texto('res.apagadas.fora')), 'the other tab\'s news');
    }, () => texto('res.apagada.estrategia'), () => [texto('res.apagadas.fora')]],
    ['deleted by this very window a moment ago', async (f, { page, listas }) => {
      listas.segurar();
      await apagarAqui(page, f.outra);
    }, null, () => []],
  ];
  for (const [nome, remover, aviso, infos] of casos) {
    const f = fabrica('Antes: ' + nome);
    const na = await naFabrica(f);
    const { page, listas } = na;
    await remover(f, na);
    const dito = await abrirSaida(page, f.outra);
    assert.equal(dito, aviso && aviso(), nome);
    if (aviso) {
      assert.equal(await page.locator('#report [role="alert"] #rel-voltar-lista').count(), 1, nome + ': the way back to the list');
    } else assert.equal(await page.locator('#report [role="alert"]').count(), 0, nome + ': nothing said over the delete\'s own toast');
    listas.soltar();
    await page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`), f.outra);
    await assentada(page);
    assert.deepEqual(await toasts(page, 'info'), infos(), nome + ': the info toasts');
    if (aviso) assert.equal(await page.evaluate(() => document.activeElement.id), 'rel-voltar-lista', nome + ': the focus the opened row held');
    assert.equal(await page.locator('#res-voltar-fabricas').count(), 0, nome + ': the factory is still there');
    await na.p.fechar();
  }
});

test('a row opened once its refined daughter replaced it leads to the daughter\'s report', async () => {
  const f = fabrica('Antes: refinada');
  const { p, page } = await naFabrica(f);
  semearBanco(prog, { remover: [{ id: f.mae, filha: f.filha }] });
  assert.equal(await abrirSaida(page, f.mae), texto('res.saiu.refino', { n: f.filha }));
  assert.equal((await page.textContent('#rel-abrir-filha')).trim(), texto('res.saiu.abrir_filha', { n: f.filha }));
  await page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`), f.mae);
  assert.deepEqual(await toasts(page, 'info'), [], 'no delete said');
  await page.click('#rel-abrir-filha');
  await page.waitForFunction((x) => document.querySelector('#report .rel-id') && document.querySelector('#report .rel-id').textContent.includes('#' + x), f.filha);
  assert.equal(await page.locator('#report [role="alert"]').count(), 0);
  await p.fechar();
});

// This window's own delete is known by the row it deleted: the strategy made next, in the place a
// freed id would be given again, is said as deleted elsewhere when it goes elsewhere.
test('after this window deleted the newest strategy, the next one made and deleted elsewhere is said so', async () => {
  const f = fabrica('Antes: a mais nova');
  const { p, page } = await naFabrica(f);
  await apagarAqui(page, f.outra);
  await page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`), f.outra);
  const g = fabrica('Antes: a seguinte');
  await page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, g.run);
  await page.waitForSelector(`#bankbody tr[data-sid="${g.mae}"]`);
  await assentada(page);
  await rotaJson(prog, `/api/runs/${g.run.id}/strategies/delete`, { ids: [g.mae] });
  assert.equal(await abrirSaida(page, g.mae), texto('res.apagada.estrategia_longe'));
  await page.waitForFunction((x) => !document.querySelector(`#bankbody tr[data-sid="${x}"]`), g.mae);
  assert.deepEqual(await toasts(page, 'info'), [texto('res.apagadas.longe')]);
  await p.fechar();
});
