// A value typed in a wizard field is the trader's as soon as it is typed: a tab closed (or hidden)
// before the field is left, or at once after it was left, still saves it, as the wizard's other
// changes waiting for their pause are saved then.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, esperarQue } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

const ATIVOS = { assets: [
  { symbol: 'EURUSD', broker: 'x', date_from: '2021-01-04', date_to: '2024-06-28', has_spread: false,
    spec: { point_value: 100000, tick_size: 0.00001, min_lot: 0.01, lot_step: 0.01, spread_suggestion_pts: 10 } },
] };
const MEDIDAS = { ok: true, d0: '2024-01-01', barras_dia: [24, 24, 24, 24, 24], atr: { mediana: 0.001, p90: 0.002, price: 1.1 } };

async function abrir() {
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.route(/\/api\/assets$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ATIVOS) }));
      await page.route(/\/api\/medidas\/periodo/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(MEDIDAS) }));
      // A factory that has mined before opens at the station asked for.
      await page.route(/\/api\/runs\/\d+$/, async (r) => {
        if (r.request().method() !== 'GET') return r.fallback();
        const resp = await r.fetch();
        return r.fulfill({ response: resp, json: { ...(await resp.json()), n_mined_total: 1 } });
      });
      await page.addInitScript(() => localStorage.setItem('qn.nf.avancado', '1'));
    },
  });
  await p.page.goto('/');
  await pronta(p.page);
  return p;
}
async function naEstacao(page, run, estacao, linha) {
  await page.evaluate(async ([run, estacao]) => {
    const app = await import('/web/app.js');
    app.state.etapaInicial = estacao;
    await app.openFactory(run);
  }, [run, estacao]);
  await page.waitForSelector(`.nf-etapa[data-estacao="${estacao}"] .nf-q`);
  if (!(await page.locator(`.nf-q[data-linha="${linha}"].aberta`).count())) await page.click(`.nf-ql[data-abrir="${linha}"]`);
  await page.waitForSelector(`.nf-q[data-linha="${linha}"].aberta`);
}
// What the program keeps of the factory's configuration.
async function guardado(run) {
  const r = await (await fetch(`${prog.base}/api/runs/${run.id}`)).json();
  const c = typeof r.config_json === 'string' ? JSON.parse(r.config_json || '{}') : (r.config_json || {});
  const s = c.saved || {};
  const b = s.builder || {};
  return { capital: b.capital, cota: s.target_results, alvo: JSON.stringify(b.rr_range) };
}

test('a typed capital or target is saved when the tab closes, whether or not the field was left', async () => {
  const casos = [
    // [field, station, row, selector, typed, what the program keeps, how the field is left]
    ['capital', 'risco', 'cap', '[data-campo="capital"]', '10003', 10003, null],
    ['capital', 'risco', 'cap', '[data-campo="capital"]', '10004', 10004, 'Tab'],
    ['cota', 'filtros', 'cota', '[data-campo="cota"]', '150', 150, null],
    ['cota', 'filtros', 'cota', '[data-campo="cota"]', '151', 151, 'Tab'],
    // The target's range, its upper end typed in its box.
    ['alvo', 'alvo', 'alvo', '[data-faixa="alvo"] [data-fx-caixa="1"]', '3.5', '[1.8,3.5]', null],
    ['alvo', 'alvo', 'alvo', '[data-faixa="alvo"] [data-fx-caixa="1"]', '3.6', '[1.8,3.6]', 'Tab'],
  ];
  for (const [campo, estacao, linha, seletor, texto, esperado, sair] of casos) {
    const rotulo = `${campo} "${texto}" ${sair ? 'left by ' + sair : 'not left'}`;
    const run = await (await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'fechar ' + texto }) })).json();
    const p = await abrir();
    await naEstacao(p.page, run, estacao, linha);
    await p.page.click(seletor);
    await p.page.fill(seletor, texto);
    if (sair) await p.page.keyboard.press(sair);
    // The tab is closed at once, its unload handlers run as a browser runs them.
    await p.page.close({ runBeforeUnload: true });
    await esperarQue(async () => (await guardado(run))[campo] === esperado, `${rotulo}: kept by the program`, 10000);
    await p.fechar();
  }
});

test('a typed capital is saved when the tab is hidden before the field is left', async () => {
  const run = await (await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'esconder' }) })).json();
  const p = await abrir();
  await naEstacao(p.page, run, 'risco', 'cap');
  await p.page.click('[data-campo="capital"]');
  await p.page.fill('[data-campo="capital"]', '10007');
  // The tab goes to the background: the page is told it is hidden.
  await p.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await esperarQue(async () => (await guardado(run)).capital === 10007, 'the capital kept by the program', 10000);
  await p.fechar();
});
