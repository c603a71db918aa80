// A strategy whose report is open goes: the report says why, as the trader would want to know it.
// The funnel removed it while its factory mined (at which stage), its refined daughter replaced it
// (with the way to her report, whose badge tells the rule before the refinement in the screen's
// language), this very window deleted it (the report closes; the delete's own notice said so), or it
// was deleted elsewhere. Only a delete from another tab is said to come from another window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, rotaJson, esperarQue, correrRelogio } from './harness.mjs';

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
const toasts = (page, tipo) => page.$$eval('.qn-toast.' + tipo, (ts) => ts.map((e) => e.textContent));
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
// then stops a minute on, once what the screen asked for is answered.
async function comRelatorio(f, sid) {
  const p = await abrirPagina(prog, { antes: (page) => page.clock.install() });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, f.run);
  await p.page.waitForFunction(() => document.querySelector('#n-approved') && document.querySelector('#n-approved').textContent !== '·');
  await abrirLinha(p.page, sid);
  await assentada(p.page);
  await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 60000));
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
      await page.click('#actm-apagar');
      await page.click('#act-del');
    }, () => texto('res.apagar.feito', { apagadas: 1, restam: 2 })],
    ['its whole list wiped', async (page, f) => {
      await page.click(`#bankbody .rcb[data-sid="${f.outra}"]`);
      await page.click('#actm-apagar');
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
    await p.page.clock.pauseAt(await p.page.evaluate(() => Date.now() + 60000));
    await correrRelogio(p.page, 6000);
    assert.equal(await ha(p.page, '#report [role="alert"]'), false, nome + ': no notice of a delete elsewhere');
    assert.deepEqual(await toasts(p.page, 'info'), [], nome + ': no toast of a delete elsewhere');
    assert.equal(await p.page.locator('#report .nf-tela').count(), 1, nome + ': the factory\'s panel stays');
    await p.fechar();
  }
});
