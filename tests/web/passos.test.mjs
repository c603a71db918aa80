// The risk, target, exits, filters and robustness stations, the range control and the trade sheet,
// on a factory of the real program; the asset list and the period measures are answered by the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, salvarPendente, assentada, esperarQue, palavrasDoCampo, responderMudado, ofertasDaRecusa, lerComoATela, correrRelogio } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

// EURUSD: one ATR is 0.001 in price, a lot moves 100,000 per unit of price (so 1.5 ATR at 0.01 lot
// is $1.50); GBPUSD trades from 0.1 lot.
const ATIVOS = { assets: [
  { symbol: 'EURUSD', broker: 'x', date_from: '2021-01-04', date_to: '2024-06-28', has_spread: false,
    spec: { point_value: 100000, tick_size: 0.00001, min_lot: 0.01, lot_step: 0.01, spread_suggestion_pts: 10 } },
  { symbol: 'GBPUSD', broker: 'x', date_from: '2021-01-04', date_to: '2024-06-28', has_spread: false,
    spec: { point_value: 100000, tick_size: 0.00001, min_lot: 0.1, lot_step: 0.1, spread_suggestion_pts: 10 } },
] };
const FILTROS = { filters: [
  { key: 'pf', label: 'Profit factor', op: '>=', value: 1.3, oos_key: 'pf_oos', is_key: 'pf_is', phase: 'isoos' },
  { key: 'net', label: 'Net profit', help: 'Money won.', op: '>', value: 0, oos_key: 'net_oos', is_key: 'net_is', phase: 'isoos' },
  { key: 'oos2_pf', label: 'Sealed', op: '>=', value: 1, selada: true },
  { key: 'corr', label: 'Portfolio only', op: '<=', value: 0.5, phase: 'conjunto' },
] };
const MEDIDAS = { ok: true, d0: '2024-01-01', barras_dia: [24, 24, 24, 24, 24], atr: { mediana: 0.001, p90: 0.002, price: 1.1 } };

async function novaFabrica(nome) {
  const r = await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: nome }) });
  assert.equal(r.status, 200);
  return r.json();
}

// `relogio`: the page's clock is the test's (it runs on its own until the test moves it).
async function abrir({ avancado = true, reduzir = false, medidas = MEDIDAS, filtros = FILTROS, toque = false, relogio = false, lingua, formato } = {}) {
  const p = await abrirPagina(prog, {
    reduzir, contexto: toque ? { hasTouch: true } : {},
    antes: async (page) => {
      if (relogio) await page.clock.install();
      await page.route(/\/api\/assets$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ATIVOS) }));
      await page.route(/\/api\/filters$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(filtros) }));
      await page.route(/\/api\/medidas\/periodo/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(medidas) }));
      // A factory that has mined before opens at the station asked for (a new one opens at the market).
      await page.route(/\/api\/runs\/\d+$/, async (r) => {
        if (r.request().method() !== 'GET') return r.fallback();
        // A tab closed at once (as some tests close it) may go while its request is answered.
        return responderMudado(page, r, (corpo) => ({ ...corpo, n_mined_total: 1 }));
      });
      await page.addInitScript((av) => localStorage.setItem('qn.nf.avancado', av ? '1' : '0'), avancado);
    },
  });
  await p.page.goto('/');
  await pronta(p.page);
  // The page's own language and number format, once it has taken the program's settings.
  if (lingua || formato) {
    await assentada(p.page);
    await p.page.evaluate(async ([l, f]) => {
      const i18n = await import('/web/i18n.js');
      if (l) await i18n.carregarIdioma(l);
      if (f) i18n.carregarFormato(f);
    }, [lingua, formato]);
  }
  return p;
}

// Opens a factory of the program at a station, with that station's rows all seen.
async function naEstacao(page, run, estacao) {
  await page.evaluate(async ([run, estacao]) => {
    const app = await import('/web/app.js');
    app.state.etapaInicial = estacao;
    await app.openFactory(run);
  }, [run, estacao]);
  await page.waitForSelector(`.nf-etapa[data-estacao="${estacao}"] .nf-q`);
  await page.waitForSelector('.nf-ficha .nf-fcab');
}
const cfg = (page) => page.evaluate(async () => JSON.parse(JSON.stringify((await import('/web/screens/configuracao.js')).cfgAtual())));
async function abrirLinha(page, linha) {
  if (await page.locator(`.nf-q[data-linha="${linha}"].aberta`).count()) return;
  await page.click(`.nf-ql[data-abrir="${linha}"]`);
  await page.waitForSelector(`.nf-q[data-linha="${linha}"].aberta`);
}
async function digitar(page, seletor, texto) {
  await page.fill(seletor, texto);
  await page.press(seletor, 'Enter');
}

test('range control and target arithmetic: edge cases run in the page', async () => {
  const p = await abrir();
  const r = await p.page.evaluate(async () => {
    const f = await import('/web/screens/fabrica/faixa.js');
    const c = await import('/web/screens/fabrica/contas.js');
    const p = await import('/web/screens/fabrica/caminho.js');
    const casos = [
      ['faixaPasso 49.5 up, money', f.faixaPasso(49.5, 'money', 1), 50],
      ['faixaPasso 52 down, money', f.faixaPasso(52, 'money', -1), 50],
      ['faixaPasso 50 down, money', f.faixaPasso(50, 'money', -1), 49],
      ['faixaPasso 50 up, money', f.faixaPasso(50, 'money', 1), 55],
      ['faixaPasso 1.5 up, atr', f.faixaPasso(1.5, 'atr', 1), 1.6],
      ['faixaPasso 1.55 down, atr', f.faixaPasso(1.55, 'atr', -1), 1.5],
      ['faixaPonto low past high', f.faixaPonto([1, 2], 0, 3), [3, 3]],
      ['faixaPonto high below low', f.faixaPonto([1, 2], 1, 0.5), [0.5, 0.5]],
      ['faixaPonto inside', f.faixaPonto([1, 2], 1, 1.5), [1, 1.5]],
      ['faixaPosicoes ends', f.faixaPosicoes([1, 2, 4], [1, 4]), [0, 100]],
      ['faixaPosicoes between marks', f.faixaPosicoes([1, 2, 4], [3, 2]), [75, 50]],
      ['faixaValorNoX past the end', f.faixaValorNoX(c.REGUA_ATR, 'atr', 1.4), 5],
      ['faixaValorNoX half of the money ruler', f.faixaValorNoX(c.REGUA_DOLAR, 'money', 0.5), 20],
      ['fader at 0', c.faixaDoFader(0), [3.6, 4.4]],
      ['fader at 1000', c.faixaDoFader(1000), [0.23, 0.28]],
      ['fader position of centre 1', c.posicaoDoFader(1), 500],
      ['win rate, cost 2, stop 20, centre 2', Math.round(c.taxaMinima(2, 20, 2) * 10000) / 10000, 0.3667],
      ['zone of 0.3667', c.zonaDaTaxa(0.3667), 'neutra'],
      ['win rate, cost 10', c.taxaMinima(10, 20, 2), 0.5],
      ['stop atr -> money', c.converterStopEntre('atr', 'money', [1.5, 3], { atr: 0.001, pv: 100000, lote: 0.01 }), [1.5, 3]],
      ['stop money -> atr', c.converterStopEntre('money', 'atr', [15, 30], { atr: 0.001, pv: 100000, lote: 0.01 }), [15, 30]],
      ['stop atr -> pips', c.converterStopEntre('atr', 'pips', [1.5, 3], { atr: 0.001, tick: 0.00001 }), [150, 300]],
      ['stop atr -> pct', c.converterStopEntre('atr', 'pct', [1.1, 2.2], { atr: 0.001, preco: 1.1 }), [0.1, 0.2]],
      ['stop without ATR', c.converterStopEntre('atr', 'money', [1.5, 3], { pv: 100000, lote: 0.01 }), null],
      ['same unit', c.converterStopEntre('atr', 'atr', [1.5, 3], {}), null],
      ['target rr -> atr', c.converterAlvoEntre('rr', 'atr', [2, 4], { stop: 0.0015, atr: 0.001 }), [3, 6]],
      ['path without a round: cross-market with no markets waits', p.caminhoDaRodada({ checks: [{ key: 'is_oos', on: true }, { key: 'oos2', on: true },
        { key: 'cross_market', on: true }, { key: 'stress', on: false }] }).etapas.map((e) => [e.key, e.estado]), [['oos2', 'informa'], ['cross_market', 'espera']]],
      ['path of a finished round', p.caminhoDaRodada({ rodada: { fase: 'fim', candidatas: 10, etapas: ['stability', 'stress', 'stress#2'], etapa_viva: 'stress#2',
        mortes: { stability: 3, 'stress#2': 2 } } }).etapas.map((e) => [e.key, e.estado, e.entraram, e.passaram, e.morreram]),
        [['stability', 'feita', 10, 7, 3], ['stress', 'feita', 7, 7, 0], ['stress#2', 'feita', 7, 5, 2]]],
      ['path of a running round', p.caminhoDaRodada({ xmSymbols: [], rodada: { fase: 'robustez', candidatas: 4, etapas: ['stability', 'cross_market', 'stress'],
        etapa_viva: 'stress', mortes: {} } }).etapas.map((e) => e.estado), ['feita', 'pula', 'viva']],
      ['duplicated stages without a round read as the funnel labels them', p.caminhoDaRodada({ checks: [{ key: 'stress', on: true, dup: 0 },
        { key: 'stress', on: true, dup: 1 }] }).etapas.map((e) => e.key), ['stress', 'stress#2']],
    ];
    // Trade figures of a configuration over EURUSD's contract and an ATR of 0.001.
    const fi = await import('/web/screens/fabrica/ficha.js');
    const m = await import('/web/screens/configuracao.js');
    const spec = { point_value: 100000, tick_size: 0.00001, min_lot: 0.01 };
    const trade = (mudancas, { medidas = { atr: { mediana: 0.001, price: 1.1 } }, contrato = spec } = {}) => {
      const r = fi.fichaTrade({ cfg: Object.assign(m.defaults(), { spread_points: 10, slippage_points: 0 }, mudancas), ativo: { spec: contrato }, medidas });
      const q = (v) => (Array.isArray(v) ? v.map(q) : typeof v === 'number' ? Math.round(v * 1e6) / 1e6 : v);
      return { lote: q(r.lote), lotes: q(r.lotes), usd: q(r.usd), risco: q(r.risco), custo: r.custo && q(r.custo.total) };
    };
    casos.push(
      ['fixed lot, ATR stop', trade({ lot: 0.02 }), { lote: 0.02, lotes: null, usd: [3, 6], risco: 4.5, custo: 0.2 }],
      ['fixed lot, stop in points', trade({ sl_mode: 'pips', sl_range: [100, 300] }), { lote: 0.01, lotes: null, usd: [1, 3], risco: 2, custo: 0.1 }],
      ['fixed lot, stop in % of price', trade({ sl_mode: 'pct', sl_range: [0.1, 0.2] }), { lote: 0.01, lotes: null, usd: [1.1, 2.2], risco: 1.65, custo: 0.1 }],
      ['money stop is the range itself', trade({ sl_mode: 'money', sl_range: [5, 20] }), { lote: 0.01, lotes: null, usd: [5, 20], risco: 12.5, custo: 0.1 }],
      ['1 % of 10,000 on a 2.25 ATR mean stop', trade({ sizing: 'risk' }), { lote: 0.44, lotes: [0.33, 0.66], usd: [99, 99], risco: 100, custo: 4.4 }],
      ['a lot clamped at the maximum risks the stop money', trade({ sizing: 'risk_money', risk_money: 5000, max_lot: 1 }),
        { lote: 1, lotes: [1, 1], usd: [150, 300], risco: 225, custo: 10 }],
      ['no ATR: no money figures', trade({}, { medidas: null }), { lote: 0.01, lotes: null, usd: null, risco: null, custo: 0.1 }],
      ['no contract: no money figures', trade({}, { contrato: {} }), { lote: 0.01, lotes: null, usd: null, risco: null, custo: null }],
      ['sheet numbers', [fi.fichaN(2), fi.fichaN(1.5), fi.fichaN(1.25), fi.fichaN(null)], ['2', '1.5', '1.25', '—']],
      ['sheet money range takes the decimals of the smaller end', [fi.fichaFaixaDolar(5, 20), fi.fichaFaixaDolar(12, 30), fi.fichaFaixaDolar(3, 3)],
        ['$5.00 to $20.00', '$12 to $30', '$3.00']],
      ['trailing switched back on in basic mode', (() => { const o = { trail_mode: 'always' }, mem = {}; m.alternarSaidaDinamica(o, 'trail_mode', mem, true);
        const off = o.trail_mode; m.alternarSaidaDinamica(o, 'trail_mode', mem, false); return [off, o.trail_mode]; })(), ['off', 'maybe']],
      ['break-even trigger r resets the buffer', (() => { const o = { be_gatilho: 'atr', be_buf_range: [0, 1] }; m.trocarGatilhoDoBreakEven(o, 'r'); return o.be_buf_range; })(), [0, 0.3]],
    );
    return casos.map(([nome, obtido, esperado]) => [nome, JSON.stringify(obtido), JSON.stringify(esperado)]);
  });
  for (const [nome, obtido, esperado] of r) assert.equal(obtido, esperado, nome);
  await p.fechar();
});

test('the trade sheet follows the risk station: lot chips, stop unit, table and dragging a handle', async () => {
  const run = await novaFabrica('risco');
  const p = await abrir();
  const { page } = p;
  await naEstacao(page, run, 'risco');
  const arrisca = () => page.textContent('.nf-ficha [data-ir="risco:stop"] .nf-fgv');
  assert.equal(await arrisca(), '$2.25', 'mean of 1.5 and 3 ATR at 0.01 lot');
  await abrirLinha(page, 'lote');
  assert.deepEqual(await page.$$eval('[data-lote]', (b) => b.map((x) => x.textContent)), ['0.01', '0.02', '0.03', '0.05']);
  await page.click('[data-lote="0.05"]');
  await page.waitForFunction(() => document.querySelector('.nf-ficha [data-ir="risco:stop"] .nf-fgv').textContent === '$11');
  assert.match(await page.textContent('.nf-ficha [data-ir="risco:stop"] span'), /0\.05/);
  // The stop in money: the sheet reads the range itself; the variable sizing is refused meanwhile.
  await abrirLinha(page, 'stop');
  assert.equal(await page.locator('.nf-q[data-linha="stop"] [data-atalho]').count(), 3, 'shortcuts in ATR');
  await page.click('[data-sl="money"]');
  await page.waitForFunction(() => document.querySelector('[data-sl="money"]').getAttribute('aria-pressed') === 'true');
  let c = await cfg(page);
  assert.deepEqual([c.sl_mode, c.sl_range], ['money', [7.5, 15]], 'converted at the effective lot');
  assert.equal(await arrisca(), '$11');
  assert.equal(await page.locator('.nf-q[data-linha="teto"]').count(), 0, 'no ceiling with a money stop');
  assert.match(await page.textContent('.nf-q[data-linha="stop"] .nf-tab'), /In ATR of M30/);
  // Dragging the low handle past the high one carries both.
  const trilho = await page.locator('[data-faixa="stop"] [data-fx-trilho]').boundingBox();
  const baixa = await page.locator('[data-faixa="stop"] [data-fx-alca="0"]').boundingBox();
  await page.mouse.move(baixa.x + baixa.width / 2, baixa.y + baixa.height / 2);
  await page.mouse.down();
  await page.mouse.move(trilho.x + trilho.width * 0.98, baixa.y + baixa.height / 2, { steps: 6 });
  await page.mouse.up();
  c = await cfg(page);
  assert.equal(c.sl_range[0], c.sl_range[1], 'both ends together');
  assert.ok(c.sl_range[0] >= 300, `dragged to ${c.sl_range}`);
  // Keyboard on a handle: Home goes to the ruler's first mark.
  await page.focus('[data-faixa="stop"] [data-fx-alca="0"]');
  await page.keyboard.press('Home');
  c = await cfg(page);
  assert.deepEqual(c.sl_range, [1, c.sl_range[1]]);
  await page.click('[data-sl="atr"]');
  await abrirLinha(page, 'lote');
  await page.click('[data-sizing="var"]');
  c = await cfg(page);
  assert.equal(c.sizing, 'risk');
  // A money stop forces a fixed lot and refuses the variable one until the unit changes back.
  await abrirLinha(page, 'stop');
  await page.click('[data-sl="money"]');
  await abrirLinha(page, 'lote');
  assert.equal((await cfg(page)).sizing, 'fixed');
  assert.ok(await page.locator('[data-sizing="var"]').isDisabled());
  await abrirLinha(page, 'stop');
  await page.click('[data-sl="atr"]');
  await abrirLinha(page, 'lote');
  await page.click('[data-sizing="var"]');
  assert.equal((await cfg(page)).sizing, 'risk', 'the remembered variable sizing comes back');
  assert.match(await page.textContent('.nf-ficha [data-ir="risco:lote"]'), /\$100/, '1 % of $10,000');
  await abrirLinha(page, 'stop');
  const tabela = await page.textContent('.nf-q[data-linha="stop"] .nf-tab');
  assert.match(tabela, /Lot/);
  assert.doesNotMatch(tabela, /On a busy day/, 'variable sizing: the lot line and no ATR line');
  // The target fader at its left end: 3.6 to 4.4 times the stop, on the sheet too.
  await page.click('[data-proximo]');
  await abrirLinha(page, 'alvo');
  await page.locator('[data-fader]').fill('0');
  await page.waitForFunction(() => /3\.6 to 4\.4/.test(document.querySelector('.nf-ficha [data-ir="alvo:alvo"].nf-fl').textContent));
  assert.deepEqual((await cfg(page)).rr_range, [3.6, 4.4]);
  assert.ok(await page.locator('.nf-adesenho svg.nf-asvg').count(), 'the trade drawing is shown');
  // A smaller target moves the entry line of the same drawing (so that it can glide).
  const antes = await page.evaluate(() => { window.qnDesenho = document.querySelector('.nf-asvg'); return window.qnDesenho.querySelector('[data-g="entrada"]').getAttribute('y1'); });
  await page.locator('[data-fader]').fill('1000');
  await page.waitForFunction(() => /0\.23 to 0\.28/.test(document.querySelector('.nf-ficha [data-ir="alvo:alvo"].nf-fl').textContent));
  const depois = await page.evaluate(() => [window.qnDesenho.isConnected, window.qnDesenho.querySelector('[data-g="entrada"]').getAttribute('y1')]);
  assert.equal(depois[0], true, 'the same drawing');
  assert.ok(Number(depois[1]) < Number(antes), `the entry line rose from ${antes} to ${depois[1]}`);
  await p.fechar();
});

test('a lot below the asset minimum shows greyed; chips follow a 0.1 minimum', async () => {
  const run = await novaFabrica('gbp');
  const r = await fetch(`${prog.base}/api/runs/${run.id}/config`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ symbol: 'GBPUSD', broker: 'x', timeframe: 'H1', builder: { lot: 0.05, sizing: 'fixed' } }) });
  assert.equal(r.status, 200, await r.text());
  const p = await abrir();
  await naEstacao(p.page, run, 'risco');
  await abrirLinha(p.page, 'lote');
  assert.deepEqual(await p.page.$$eval('[data-lote]', (b) => b.map((x) => x.textContent)), ['0.10', '0.20', '0.30', '0.50']);
  assert.equal(await p.page.inputValue('input[data-campo="lot"]'), '0.05');
  assert.ok(await p.page.locator('input[data-campo="lot"].cinza').count());
  await p.fechar();
});

test('exits, filters and target: typed values are clamped as the station says', async () => {
  const run = await novaFabrica('saidas');
  const p = await abrir();
  const { page } = p;
  await naEstacao(page, run, 'saidas');
  await page.click('.nf-q[data-linha="fri"] [data-chave="fri"]');
  await abrirLinha(page, 'fri');
  await digitar(page, 'input[data-saida="friday_close_hour"]', '25');
  assert.equal((await cfg(page)).friday_close_hour, 23);
  // An hour counts in whole hours: a decimal is refused at the field, not rounded.
  await digitar(page, 'input[data-saida="friday_close_hour"]', '7.6');
  assert.equal((await cfg(page)).friday_close_hour, 23);
  assert.equal(await page.getAttribute('input[data-saida="friday_close_hour"]', 'aria-invalid'), 'true');
  assert.match(await page.textContent('.nf-ficha'), /Close on Friday/, 'the sheet lists the exit');
  await abrirLinha(page, 'bars');
  await digitar(page, 'input[data-saida="exit_bars"][data-ponta="0"]', '200');
  assert.deepEqual((await cfg(page)).exit_bars, [200, 200]);
  await abrirLinha(page, 'trail');
  await page.click('[data-chave="trail"]');
  await page.click('[data-trail-modo="always"]');
  await digitar(page, 'input[data-saida="trail_range"][data-ponta="0"]', '0');
  assert.deepEqual((await cfg(page)).trail_range, [1, 3], 'a zero distance is ignored');
  await page.click('[data-chave="trail"]');
  await page.click('[data-chave="trail"]');
  assert.equal((await cfg(page)).trail_mode, 'always', 'advanced mode gives the remembered mode back');
  await abrirLinha(page, 'be');
  await page.click('[data-chave="be"]');
  await page.click('[data-gatilho="r"]');
  assert.deepEqual((await cfg(page)).be_buf_range, [0, 0.3]);
  await page.waitForSelector('input[data-saida="be_ativ_range"]');
  await digitar(page, 'input[data-saida="be_buf_range"][data-ponta="0"]', '0');
  assert.deepEqual((await cfg(page)).be_buf_range, [0, 0.3]);

  await page.click('[data-proximo]');
  await page.waitForSelector('.nf-etapa[data-estacao="filtros"]');
  await abrirLinha(page, 'crit');
  await digitar(page, 'input[data-crit="min_pf_oos"]', '0');
  // A trade count is whole: a decimal is refused at the field, never rounded; 0 gives the floor.
  const trades = (await cfg(page)).checks.find((k) => k.key === 'is_oos').params.min_trades_oos;
  await digitar(page, 'input[data-crit="min_trades_oos"]', '2.5');
  let c = await cfg(page);
  let base = c.checks.find((k) => k.key === 'is_oos').params;
  assert.deepEqual([base.min_pf_oos, base.min_trades_oos], [1, trades]);
  assert.equal(await page.getAttribute('input[data-crit="min_trades_oos"]', 'aria-invalid'), 'true');
  await digitar(page, 'input[data-crit="min_trades_oos"]', '0');
  c = await cfg(page);
  base = c.checks.find((k) => k.key === 'is_oos').params;
  assert.equal(base.min_trades_oos, 1);
  // Result filters: sealed and portfolio-only metrics are not offered; one metric may be chosen twice.
  await abrirLinha(page, 'fil');
  assert.deepEqual(await page.$$eval('[data-fil-add]', (b) => b.map((x) => x.dataset.filAdd)), ['pf', 'net']);
  await page.click('[data-fil-add="pf"]');
  await page.click('[data-fil-add="pf"]');
  await page.click('[data-fil-add="net"]');
  assert.ok(await page.locator('[data-fil-add="pf"].uso').count(), 'a chosen metric is ticked');
  assert.ok(await page.locator('[data-fil-fatia="0:oos"]').isDisabled(), 'the base criteria already cover pf out of sample');
  assert.ok(await page.locator('[data-fil-fatia="0:is"]').isDisabled());
  await page.click('[data-fil-fatia="2:oos"]');
  await digitar(page, 'input[data-fil-valor="1"]', '2.5');
  // The typed value redraws the list: the next press waits for it, so it cannot land on a row being replaced.
  await page.waitForFunction(() => import('/web/screens/configuracao.js').then((m) => m.cfgAtual().filters[1]?.value === 2.5));
  // A slow answer to the measures the edit asked for may redraw the row under the press and lose it.
  // The sign goes round its cycle (> then ≥): each press waits for its own change, a lost one is
  // pressed again, and one counted as lost on a slow machine that lands later is gone round again.
  const opDoFiltro = () => page.evaluate(() => import('/web/screens/configuracao.js').then((m) => m.cfgAtual().filters[2]?.op));
  for (let k = 0; k < 6; k++) {
    const antes = await opDoFiltro();
    if (antes === '>=') break;
    await page.click('[data-fil-op="2"]');
    await page.waitForFunction((a) => import('/web/screens/configuracao.js').then((m) => m.cfgAtual().filters[2]?.op !== a), antes, { timeout: 10000 }).catch(() => {});
  }
  const corpo = await page.evaluate(async () => (await import('/web/screens/configuracao.js')).buildBody().builder.filters);
  assert.deepEqual(corpo, [{ metric: 'pf', op: '>=', value: 1.3 }, { metric: 'pf', op: '>=', value: 2.5 }, { metric: 'net_oos', op: '>=', value: 0 }]);
  const ops = [];
  for (let i = 0; i < 3; i++) { await page.click('[data-fil-op="0"]'); ops.push((await cfg(page)).filters[0].op); }
  assert.deepEqual(ops, ['<=', '>', '>=']);
  await page.click('[data-fil-del="0"]');
  assert.deepEqual((await cfg(page)).filters.map((f) => f.value), [2.5, 0]);
  await abrirLinha(page, 'cota');
  await digitar(page, 'input[data-campo="refinar"]', '15');
  assert.equal((await cfg(page)).refinar_top, 10);
  await digitar(page, 'input[data-campo="refinar"]', '−2');
  assert.equal((await cfg(page)).refinar_top, 0);
  await p.fechar();
});

test('robustness stages move, duplicate and delete; the base stays; a reload shows the saved list', async () => {
  const run = await novaFabrica('robustez');
  let p = await abrir();
  let { page } = p;
  await naEstacao(page, run, 'robustez');
  await abrirLinha(page, 'etp');
  const lista = () => page.$$eval('.nf-etps > li', (ls) => ls.map((l) => l.querySelector('.nf-etp-t').textContent.replace('▾', '')));
  const id = (nome) => page.locator('.nf-etp', { hasText: nome }).first().getAttribute('data-id');
  assert.equal((await lista())[0], 'In and out of sample');
  assert.equal(await page.locator('.nf-etps > li.base [data-etp="remover"]').count(), 0, 'the base line has no remove button');
  assert.ok(await page.locator('.nf-etp[data-id] [data-etp="subir"]').first().isDisabled(), 'the first stage cannot go up past the base');
  const oos2 = await id('Second sample');
  await page.click(`[data-etp="descer"][data-id="${oos2}"]`);
  let c = await cfg(page);
  assert.deepEqual(c.checks.slice(0, 3).map((k) => k.key), ['is_oos', 'look_ahead', 'oos2']);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.etp), 'descer', 'focus stays on the moved stage');
  const stress = await id('Cost stress');
  await page.click(`[data-etp="duplicar"][data-id="${stress}"]`);
  c = await cfg(page);
  assert.deepEqual(c.checks.filter((k) => k.key === 'stress').map((k) => k.dup), [0, 1]);
  assert.ok((await lista()).includes('Cost stress #2'), 'the copy reads #2, as the funnel labels it');
  const copia = await page.locator('.nf-etp', { hasText: 'Cost stress #2' }).getAttribute('data-id');
  await page.click(`[data-etp="on"][data-id="${copia}"]`);
  assert.equal((await cfg(page)).checks.filter((k) => k.key === 'stress')[1].on, false);
  await page.click(`[data-etp="remover"][data-id="${copia}"]`);
  c = await cfg(page);
  assert.equal(c.checks.filter((k) => k.key === 'stress').length, 1);
  // The gear opens a stage's settings and focuses its first box; a typed number is stored.
  const estab = await id('Stability');
  await page.click(`[data-etp="config"][data-id="${estab}"]`);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.param), 'stab_guarda_mediana_pct');
  await digitar(page, `.nf-etp[data-id="${estab}"] input[data-param="stab_survival_pct"]`, '65');
  assert.equal((await cfg(page)).checks.find((k) => k.key === 'stability').params.stab_survival_pct, 65);
  const xm = await id('Other markets');
  await page.click(`[data-etp="descer"][data-id="${xm}"]`);
  assert.equal((await cfg(page)).checks.at(-1).key, 'cross_market');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'nf-etp-t', 'moved to the end: the focus goes to its title');
  await page.selectOption('[data-etp-add]', 'whatif');
  c = await cfg(page);
  assert.deepEqual([c.checks.at(-1).key, c.checks.at(-1).dup, c.checks.at(-1).on], ['whatif', 1, true], 'added at the end');
  assert.equal(await page.inputValue('[data-etp-add]'), '', 'the selector resets');
  assert.ok(await page.locator('.nf-etp.open', { hasText: 'What if #2' }).count(), 'the added stage opens');
  await page.click(`[data-etp="remover"][data-id="${await id('What if #2')}"]`);
  const look = await id('Look-ahead check');
  await page.click(`[data-etp="remover"][data-id="${look}"]`);
  // One side: the locked benchmark comes right after stress and cannot be removed.
  await page.evaluate(async () => {
    const m = await import('/web/screens/configuracao.js');
    m.trocarDirecao('long');
    m.trocarDirecao('long');
    m.mexeu();
  });
  await page.click('.nf-ql[data-abrir="etp"]');
  await abrirLinha(page, 'etp');
  c = await cfg(page);
  const chaves = c.checks.map((k) => k.key);
  assert.equal(chaves.filter((k) => k === 'benchmark').length, 1);
  assert.equal(chaves[chaves.indexOf('stress') + 1], 'benchmark');
  assert.ok(await page.locator('.nf-etp', { hasText: 'Against buy and hold' }).locator('[data-etp="remover"]').isDisabled());
  const esperado = c.checks.map((k) => k.key);
  assert.equal(esperado[0], 'is_oos');
  await salvarPendente(page);  // the change lands before the page closes
  await p.fechar();

  const guardado = await (await fetch(`${prog.base}/api/runs/${run.id}`)).json();
  p = await abrir();
  page = p.page;
  await naEstacao(page, guardado, 'robustez');
  await abrirLinha(page, 'etp');
  assert.deepEqual((await cfg(page)).checks.map((k) => k.key), esperado, 'the reload shows the saved list');
  assert.equal((await lista())[0], 'In and out of sample');
  await p.fechar();
});

test('every robustness stage with a picture opens on its picture and caption, and the caption follows its numbers', async () => {
  const run = await novaFabrica('pinturas');
  const p = await abrir();
  const { page } = p;
  await naEstacao(page, run, 'robustez');
  await abrirLinha(page, 'etp');
  const casos = [
    // [stage as listed, stage key, words of its caption]
    ['Second sample', 'oos2', /last 20% of the data stay sealed/],
    ['Look-ahead check', 'look_ahead', /history cut at every signal/],
    ['Stability', 'stability', /Tests 24 variations of your numbers/],
    ['Monte Carlo: order', 'mc_shuffle', /Shuffles the order of the trades/],
    ['Monte Carlo: history', 'mc_jitter', /Jitters the prices a little/],
    ['What if', 'whatif', /Removes the best 5% of the trades/],
    ['Cost stress', 'stress', /Raises spread, slippage and commission in nine ways/],
    ['Other timeframes', 'multi_tf', /The same rule runs on the timeframes above, H1 and H4/],
    ['Other markets', 'cross_market', /No neighbour market chosen/],
    ['Walk-forward', 'walk_forward', /window after window/],
  ];
  // A stage the factory's list lacks is added through the selector first.
  for (const [nome, key] of casos) {
    if (await page.locator('.nf-etp[data-id]', { hasText: nome }).count()) continue;
    await page.selectOption('[data-etp-add]', key);
    await page.waitForSelector(`.nf-etp.open[data-id] .fbt-stage[data-etapa="${key}"]`);
  }
  for (const [nome, key, legenda] of casos) {
    const li = page.locator('.nf-etp[data-id]', { hasText: nome }).first();
    if (await li.evaluate((e) => e.classList.contains('open'))) await li.locator('.nf-etp-t').click();  // closed first, then opened by its title
    await li.locator('.nf-etp-t').click();
    await page.waitForSelector(`.nf-etp.open[data-id="${await li.getAttribute('data-id')}"]`);
    assert.equal(await li.locator('.nf-etp-t').getAttribute('aria-expanded'), 'true', nome);
    assert.equal(await li.locator(`.chk-anim-pnl .fbt-stage[data-etapa="${key}"] svg`).count(), 1, nome + ': its picture');
    assert.ok(await li.locator('.chk-anim-pnl .fbt-stage svg').isVisible(), nome + ': the picture is seen');
    assert.match(await li.locator('.chk-anim-pnl .fbt-txt').textContent(), legenda, nome + ': its caption');
    assert.equal(await page.locator('.nf-etp.open').count(), 1, 'one stage open at a time');
  }
  // A number typed into the open stage's settings is quoted by its caption at once, and the
  // picture is the same one, not drawn again.
  const estab = page.locator('.nf-etp[data-id]', { hasText: 'Stability' }).first();
  await estab.locator('.nf-etp-t').click();
  await page.waitForSelector('.nf-etp.open .fbt-stage[data-etapa="stability"]');
  await page.evaluate(() => { window.qnQuadro = document.querySelector('.nf-etp.open .chk-anim-pnl'); });
  await digitar(page, '.nf-etp.open input[data-param="stab_survival_pct"]', '65');
  await page.waitForFunction(() => /at least 65% of them/.test(document.querySelector('.nf-etp.open .fbt-txt')?.textContent || ''));
  assert.equal(await page.evaluate(() => window.qnQuadro.isConnected), true, 'the stage was not drawn again');
  assert.equal(await page.inputValue('.nf-etp.open input[data-param="stab_survival_pct"]'), '65');
  await p.fechar();
});

test('the look-ahead picture\'s cut halts on each of its four signals', async () => {
  for (const reduzir of [false, true]) {
    const run = await novaFabrica('corte');
    const p = await abrir({ reduzir });
    const { page } = p;
    await naEstacao(page, run, 'robustez');
    await abrirLinha(page, 'etp');
    const li = page.locator('.nf-etp[data-id]', { hasText: 'Look-ahead check' }).first();
    await li.locator('.nf-etp-t').click();
    await page.waitForSelector('.nf-etp.open .fbt-stage[data-etapa="look_ahead"] .fb-corte', { state: 'attached' });
    const r = await page.evaluate(() => {
      const svg = document.querySelector('.nf-etp.open .fbt-stage svg');
      const corte = svg.querySelector('.fb-corte');
      const sinais = [...svg.querySelectorAll('.fb-sinal .todo')].map((c) => Number(c.getAttribute('cx')));
      const x = () => Number(corte.getAttribute('x1')) + new DOMMatrix(getComputedStyle(corte).transform).e;
      const anim = corte.getAnimations()[0];
      if (!anim) return { sinais, final: x(), paradas: null };
      anim.pause();
      const dur = anim.effect.getComputedTiming().duration;
      // Where the cut stands at 100 moments of its sweep: how long it rests on each signal.
      const paradas = sinais.map(() => 0);
      for (let k = 0; k <= 100; k++) {
        anim.currentTime = (dur * k) / 100;
        const i = sinais.findIndex((s) => Math.abs(x() - s) < 0.5);
        if (i >= 0) paradas[i]++;
      }
      anim.finish();
      return { sinais, final: x(), paradas };
    });
    assert.equal(r.sinais.length, 4);
    assert.ok(Math.abs(r.final - r.sinais[3]) < 0.5, `${reduzir ? 'reduced motion' : 'moving'}: the cut ends on the last signal (${r.final} vs ${r.sinais[3]})`);
    if (reduzir) assert.equal(r.paradas, null, 'no sweep under reduced motion');
    else for (const [i, n] of r.paradas.entries()) assert.ok(n >= 5, `the cut rests on signal ${i + 1} (${n} of 100 moments)`);
    await p.fechar();
  }
});

test('the cost receipt gives the cost as a share of the mean stop, and "—" where the period measures are missing', async () => {
  const casos = [
    // [case, period measures, cost line, share of the stop, bar count]
    // EURUSD at 0.01 lot: 10 points of spread and 3 of slippage cost $0.13; the 1.5 to 3 ATR stop is $2.25 on average.
    ['measured', MEDIDAS, '$0.13 per trade', '5.8%', /^120 M30 bars in the window$/],
    ['no measures', { ok: false }, '$0.13 per trade', '—', /^— M30 bars in the window$/],
  ];
  for (const [nome, medidas, total, parte, barras] of casos) {
    const run = await novaFabrica('recibo ' + nome);
    const r = await fetch(`${prog.base}/api/runs/${run.id}/config`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ symbol: 'EURUSD', broker: 'x', timeframe: 'M30', date_from: '2024-01-01', date_to: '2024-01-05' }) });
    assert.equal(r.status, 200, await r.text());
    const p = await abrir({ medidas });
    const { page } = p;
    await naEstacao(page, run, 'mercado');
    await abrirLinha(page, 'cst');
    const linhas = await page.$$eval('.nf-q[data-linha="cst"] .nf-recibo .nf-rc-l', (ls) => ls.map((l) => [l.querySelector('span').textContent, l.querySelector('b').textContent]));
    assert.equal(await page.textContent('.nf-q[data-linha="cst"] .nf-rc-total'), total, nome);
    assert.deepEqual(linhas.at(-1), ['Cost over the mean stop', parte], nome + ': the last line of the receipt');
    await abrirLinha(page, 'per');
    assert.match(await page.textContent('.nf-q[data-linha="per"] .nf-barras'), barras, nome + ': the bar count');
    // The timeline: month bars and the slices' months when measured; without measures no bars and "—".
    const linha = await page.$eval('.nf-q[data-linha="per"] .nf-linha-tempo', (l) => ({
      barras: l.querySelectorAll('svg rect').length, datas: [...l.querySelectorAll('.nf-leg > span')].map((x) => x.textContent) }));
    assert.equal(linha.datas.length, 3, nome + ': three slices');
    if (parte === '—') assert.deepEqual(linha, { barras: 0, datas: ['—', '—', '—'] }, nome);
    else assert.ok(linha.barras > 0 && linha.datas.every((d) => d !== '—'), nome + ': ' + JSON.stringify(linha));
    await p.fechar();
  }
});

test('the filter vocabulary is listed in its groups, and the search narrows the groups', async () => {
  const filtros = { filters: [
    { key: 'pf', label: 'Profit factor', group: 'Performance', op: '>=', value: 1.3, phase: 'isoos' },
    { key: 'maxdd_pct', label: 'Drawdown', group: 'Risk', help: 'The deepest fall.', op: '<=', value: 30, phase: 'isoos' },
    { key: 'net', label: 'Net profit', group: 'Performance', op: '>', value: 0, phase: 'isoos' },
    { key: 'sqn', label: 'SQN', op: '>=', value: 2, phase: 'isoos' },
    { key: 'corr', label: 'Portfolio only', group: 'Set', op: '<=', value: 0.5, phase: 'conjunto' },
  ] };
  const run = await novaFabrica('vocabulario');
  const p = await abrir({ filtros });
  const { page } = p;
  await naEstacao(page, run, 'filtros');
  await abrirLinha(page, 'fil');
  const grupos = () => page.$$eval('.nf-q[data-linha="fil"] .nf-flg', (gs) => gs.map((g) => [g.querySelector('h5').textContent, [...g.querySelectorAll('[data-fil-add]')].map((b) => b.dataset.filAdd)]));
  const casos = [
    // [search, groups shown with their metrics]
    ['', [['Performance', ['pf', 'net']], ['Risk', ['maxdd_pct']], ['Metrics', ['sqn']]]],
    ['fall', [['Risk', ['maxdd_pct']]]],
    ['PROFIT', [['Performance', ['pf', 'net']]]],
  ];
  for (const [busca, esperado] of casos) {
    await page.fill('[data-fil-busca]', busca);
    await page.waitForFunction((n) => document.querySelectorAll('.nf-q[data-linha="fil"] .nf-flg').length === n, esperado.length);
    assert.deepEqual(await grupos(), esperado, `search "${busca}"`);
  }
  // A metric added from its group is ticked there.
  await page.click('[data-fil-add="pf"]');
  assert.ok(await page.locator('.nf-flg', { hasText: 'Performance' }).locator('[data-fil-add="pf"].uso').count());
  assert.deepEqual((await cfg(page)).filters, [{ key: 'pf', op: '>=', value: 1.3, fatia: 'completo' }]);
  await p.fechar();
});

test('a long press on a block chip explains the block and leaves the palette as it was', async () => {
  const run = await novaFabrica('toque');
  const p = await abrir({ toque: true, relogio: true });
  const { page } = p;
  await naEstacao(page, run, 'construcao');
  await abrirLinha(page, 'blk');
  await page.fill('[data-busca-bloco]', 'RSI');
  const chip = page.locator('[data-bloco="RSI"]').first();
  await chip.waitFor();
  const antes = JSON.stringify((await cfg(page)).blocks);
  // A finger held on the chip, still, for well over the long-press time (the page's own time, which
  // the page counts the press by): the explanation shows while it is held; then it is lifted.
  const caixa = await chip.boundingBox();
  const ponto = { x: caixa.x + caixa.width / 2, y: caixa.y + caixa.height / 2 };
  const cdp = await p.ctx.newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [ponto] });
  await correrRelogio(page, 900);
  // Still held: the explanation the long press asked for shows (a loaded page may draw it late).
  const painel = page.locator('.nf-kexp');
  await painel.waitFor();
  assert.equal(await painel.count(), 1, 'explained while the finger is held');
  assert.match(await painel.textContent(), /Relative Strength Index/);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  assert.equal(await painel.evaluate((e) => !!e.closest('.nf-chips')?.querySelector('[data-bloco="RSI"]')), true, 'at the end of the chip\'s own group');
  await assentada(page);
  assert.equal(JSON.stringify((await cfg(page)).blocks), antes, 'the long press did not switch the block');
  await p.fechar();
});

test('the cross-market stage: a market chip is marked while chosen, and the caption and summary follow it', async () => {
  const run = await novaFabrica('mercados');
  const r = await fetch(`${prog.base}/api/runs/${run.id}/config`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ symbol: 'EURUSD', broker: 'x', timeframe: 'M30' }) });
  assert.equal(r.status, 200, await r.text());
  const p = await abrir();
  const { page } = p;
  await page.route(/\/api\/neighbours\?/, (x) => x.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ suggestions: [
    { symbol: 'GBPUSD', file: 'GBPUSD__x', why: '', downloaded: true, installed: true },
    { symbol: 'USDJPY', file: 'USDJPY__x', why: '', downloaded: false, installed: true },
  ], available: [] }) }));
  await naEstacao(page, run, 'robustez');
  await abrirLinha(page, 'etp');
  const li = page.locator('.nf-etp[data-id]', { hasText: 'Other markets' }).first();
  await li.locator('.nf-etp-t').click();
  const gbp = li.locator('[data-xm="GBPUSD__x"]');
  await gbp.waitFor();
  assert.ok(await li.locator('[data-xm="USDJPY__x"]').isDisabled(), 'a market without its data cannot be chosen');
  const casos = [
    // [after pressing, marked, chosen markets, caption, summary warns]
    ['chosen', 'true', ['GBPUSD__x'], /The same rule runs on the neighbour markets, only to inform/, 0],
    ['dropped', 'false', [], /No neighbour market chosen/, 1],
  ];
  for (const [nome, marcado, escolhidos, legenda, aviso] of casos) {
    await gbp.click();
    await page.waitForFunction(([m]) => document.querySelector('.nf-etp.open [data-xm="GBPUSD__x"]')?.getAttribute('aria-pressed') === m, [marcado]);
    assert.deepEqual((await cfg(page)).xm_symbols, escolhidos, nome);
    assert.match(await li.locator('.fbt-txt').textContent(), legenda, nome);
    assert.equal(await li.locator(':scope > .nf-etp-r .warn').count(), aviso, nome + ': the summary');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.xm), 'GBPUSD__x', nome + ': the chip keeps the focus');
  }
  await p.fechar();
});

// A value typed in a station's field is the trader's as soon as it is typed: a tab closed (or
// hidden) before the field is left, or at once after it was left, still saves it, as the wizard's
// other changes waiting for their pause are saved then.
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
    const run = await novaFabrica('fechar ' + texto);
    const p = await abrir();
    await naEstacao(p.page, run, estacao);
    await abrirLinha(p.page, linha);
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
  const run = await novaFabrica('esconder');
  const p = await abrir();
  await naEstacao(p.page, run, 'risco');
  await abrirLinha(p.page, 'cap');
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

// A number typed in a station's field, as traders of either language type it: read whole in the
// screen's number format (the language's, or the settings' format where one is chosen), stored and
// shown back in that format; what cannot be read is refused at the field, in words, and nothing is
// saved. Each case types over the last one on the same factory.
const NA_ESTACAO = {
  // field: [station, row, selector, what the program keeps of it]
  capital: ['risco', 'cap', '[data-campo="capital"]', (b) => b.capital],
  teto: ['risco', 'teto', '[data-campo="max_risk_money"]', (b) => b.max_risk_money],
  alvo: ['alvo', 'alvo', '[data-faixa="alvo"] [data-fx-caixa="1"]', (b) => (b.rr_range || [])[1]],
};
async function construtor(run) {
  const r = await (await fetch(`${prog.base}/api/runs/${run.id}`)).json();
  const c = typeof r.config_json === 'string' ? JSON.parse(r.config_json || '{}') : (r.config_json || {});
  return (c.saved || {}).builder || {};
}

test('a typed capital, risk ceiling or target is read whole in the screen\'s format and shown back so; what cannot be read is refused at the field and nothing is saved', async () => {
  const casos = {
    // [field, typed, kept (null: refused), shown back in the field, the row's value, words of the refusal]
    'en auto': [
      ['capital', '25,000', 25000, '25,000', '$25,000'],
      ['capital', '25.000', null, null, null, ['25', '25,000']],
      ['capital', '25,5', null],
      ['capital', '$25,000', null], ['capital', '1e4', null], ['capital', '10k', null],
      // A capital is above nothing: 0 or less is refused in words, with a capital that would do.
      ['capital', '0', null, null, null, ['above 0', '10,000']], ['capital', '−5,000', null, null, null, ['above 0']],
      ['teto', '1,250.5', 1250.5, '1,250.5'],
      ['alvo', '3.25', 3.25, '3.25'],
      ['alvo', '3,25', null, null, null, ['3.25']],
    ],
    'pt auto': [
      ['capital', '25.000', 25000, '25.000', '$25.000'],
      ['capital', '25,5', null, null, null, ['25,5']],
      ['capital', 'R$ 30.000', null], ['capital', '10k', null],
      ['capital', '0', null, null, null, ['acima de 0', '10.000']], ['capital', '-5.000', null, null, null, ['acima de 0']],
      ['teto', '1.250,5', 1250.5, '1.250,5'],
      ['teto', '12.5', null, null, null, ['12,5']],
      ['alvo', '3,25', 3.25, '3,25'],
    ],
    // The English screen under the comma format chosen in the settings reads that format.
    'en virgula_decimal': [
      ['capital', '26.000', 26000, '26.000', '$26.000'],
      ['capital', '26,000', null, null, null, ['26', '26.000']],
    ],
  };
  for (const [tela, lista] of Object.entries(casos)) {
    const [lingua, formato] = tela.split(' ');
    const run = await novaFabrica('digitados ' + tela);
    const p = await abrir({ lingua, formato });
    const { page } = p;
    const salvos = [];
    page.on('request', (r) => { if (r.method() === 'POST' && /\/api\/runs\/\d+\/config$/.test(new URL(r.url()).pathname)) salvos.push(r.postData()); });
    let estacao = null;
    for (const [campo, texto, guardado, mostrado, valor, palavras = []] of lista) {
      const rotulo = `${tela} ${campo} "${texto}"`;
      const [est, linha, sel, doConstrutor] = NA_ESTACAO[campo];
      if (est !== estacao) { await naEstacao(page, run, est); estacao = est; }
      await abrirLinha(page, linha);
      await salvarPendente(page);
      const antes = doConstrutor(await construtor(run));
      const enviados = salvos.length;
      await digitar(page, sel, texto);
      await salvarPendente(page);
      if (guardado !== null) {
        assert.equal(doConstrutor(await construtor(run)), guardado, `${rotulo}: kept`);
        // The capital answered, its row closes and says what is used.
        if (valor) assert.equal(await page.textContent(`.nf-q[data-linha="${linha}"] .nf-qv`), valor, `${rotulo}: the row's value`);
        await abrirLinha(page, linha);
        await page.locator(sel).blur();
        await page.waitForFunction(([s, v]) => document.querySelector(s)?.value === v, [sel, mostrado], { timeout: 30000 })
          .catch(async () => assert.fail(`${rotulo}: shown back as "${await page.inputValue(sel)}"`));
        assert.equal(await palavrasDoCampo(page, sel), '', `${rotulo}: nothing refused`);
      } else {
        assert.equal(salvos.length, enviados, `${rotulo}: nothing sent`);
        assert.equal(doConstrutor(await construtor(run)), antes, `${rotulo}: the kept value stays`);
        const dito = await palavrasDoCampo(page, sel);
        assert.ok(dito.includes(texto), `${rotulo}: the refusal names what was typed: "${dito}"`);
        for (const w of palavras) assert.ok(dito.includes(w), `${rotulo}: the refusal says ${w}: "${dito}"`);
        assert.equal(await page.getAttribute(sel, 'aria-invalid'), 'true', rotulo);
        // Left, the field keeps what was typed and the words that refuse it.
        await page.locator(sel).blur();
        await assentada(page);
        assert.equal(await page.inputValue(sel), texto, `${rotulo}: left`);
        assert.ok((await palavrasDoCampo(page, sel)).includes(texto), `${rotulo}: still said once left`);
      }
    }
    await p.fechar();
  }
});

// Every kind of field of whole numbers in the wizard, as traders of either language type into it: a
// decimal, in either language's marks, is refused at the field in words (with the whole number it
// may have meant, where there is one) and nothing is stored or saved, never rounded or cut; a count
// written with the language's thousands is taken, and what the field then shows, typed back as it
// stands, is the same number.
const DE_INTEIROS = {
  // field: [station, row, selector (a function of the stage's id for a stage setting), what the wizard holds]
  capital: ['risco', 'cap', '[data-campo="capital"]', (c) => c.capital],
  cota: ['filtros', 'cota', '[data-campo="cota"]', (c) => c.target_results],
  refinar: ['filtros', 'cota', '[data-campo="refinar"]', (c) => c.refinar_top],
  trades: ['filtros', 'crit', '[data-crit="min_trades"]', (c) => c.checks.find((k) => k.key === 'is_oos').params.min_trades],
  simulacoes: ['robustez', 'etp', (id) => `.nf-etp[data-id="${id}"] input[data-param="mc_simulations"]`,
    (c) => c.checks.find((k) => k.key === 'mc_shuffle').params.mc_simulations],
  adx: ['construcao', 'reg', 'input[data-campo="regime_range_level"]', (c) => c.regime_range_level],
  barras: ['saidas', 'bars', 'input[data-saida="exit_bars"][data-ponta="0"]', (c) => (c.exit_bars || [])[0]],
};
// The field on its station, its row open (and for a stage setting the Monte Carlo stage's settings,
// the stage added first when the list lacks it): its selector.
async function campoInteiro(page, run, campo, onde) {
  const [estacao, linha, sel] = DE_INTEIROS[campo];
  if (onde.estacao !== estacao) { await naEstacao(page, run, estacao); onde.estacao = estacao; }
  await abrirLinha(page, linha);
  if (typeof sel === 'string') return sel;
  let k = (await cfg(page)).checks.findIndex((c) => c.key === 'mc_shuffle');
  if (k < 0) {
    await page.selectOption('[data-etp-add]', 'mc_shuffle');
    k = (await cfg(page)).checks.findIndex((c) => c.key === 'mc_shuffle');
  }
  const id = await page.locator('.nf-etp[data-id]').nth(k - 1).getAttribute('data-id');
  if (!(await page.locator(`.nf-etp.open[data-id="${id}"]`).count())) await page.click(`[data-etp="config"][data-id="${id}"]`);
  await page.waitForSelector(sel(id));
  return sel(id);
}

test('every field of whole numbers refuses a decimal in words, in either language\'s marks, and reads back what it shows', async () => {
  const casos = {
    // [field, typed, held (null: refused), shown back in the field, words of the refusal]
    en: [
      ['capital', '2.5', null, null, ['2.5']], ['capital', '10,000.50', null], ['capital', '2.500', null, null, ['2,500']],
      ['capital', '1.000', null, null, ['1,000']], ['capital', '25,5', null], ['capital', '12,500', 12500, '12,500'],
      ['simulacoes', '1.000', null, null, ['1,000']], ['simulacoes', '2.500', null, null, ['2,500']], ['simulacoes', '2.5', null],
      ['simulacoes', '1,500', 1500, '1,500'],
      ['cota', '150.5', null], ['cota', '1,200', 1200, '1,200'],
      ['trades', '2.5', null], ['trades', '1,000', 1000, '1,000'],
      ['refinar', '2.5', null], ['refinar', '4', 4, '4'],
      ['adx', '20.5', null], ['adx', '30', 30, '30'],
      ['barras', '2.5', null], ['barras', '1,200', 1200, '1,200'],
    ],
    pt: [
      ['capital', '25,5', null, null, ['25,5']], ['capital', '10.000,50', null], ['capital', '2,500', null, null, ['2.500']],
      ['capital', '1,000', null, null, ['1.000']], ['capital', '2.5', null], ['capital', '12.500', 12500, '12.500'],
      ['simulacoes', '1,000', null, null, ['1.000']], ['simulacoes', '2.5', null], ['simulacoes', '1.500', 1500, '1.500'],
      ['cota', '150,5', null], ['trades', '2,5', null], ['refinar', '2,5', null], ['adx', '20,5', null],
      ['barras', '2,5', null], ['barras', '1.200', 1200, '1.200'],
    ],
  };
  for (const [lingua, lista] of Object.entries(casos)) {
    const run = await novaFabrica('inteiros ' + lingua);
    const p = await abrir({ lingua });
    const { page } = p;
    const salvos = [];
    page.on('request', (r) => { if (r.method() === 'POST' && /\/api\/runs\/\d+\/config$/.test(new URL(r.url()).pathname)) salvos.push(r.postData()); });
    const onde = {};
    for (const [campo, texto, guardado, mostrado, palavras = []] of lista) {
      const rotulo = `${lingua} ${campo} "${texto}"`;
      const doCampo = DE_INTEIROS[campo][3];
      const sel = await campoInteiro(page, run, campo, onde);
      await salvarPendente(page);
      const antes = doCampo(await cfg(page));
      const enviados = salvos.length;
      await digitar(page, sel, texto);
      await salvarPendente(page);
      if (guardado === null) {
        assert.equal(doCampo(await cfg(page)), antes, `${rotulo}: the held value stays`);
        assert.equal(salvos.length, enviados, `${rotulo}: nothing saved`);
        const dito = await palavrasDoCampo(page, sel);
        assert.ok(dito.includes(texto), `${rotulo}: the refusal names what was typed: "${dito}"`);
        for (const w of palavras) assert.ok(dito.includes(w), `${rotulo}: the refusal says ${w}: "${dito}"`);
        assert.equal(await page.getAttribute(sel, 'aria-invalid'), 'true', rotulo);
        assert.equal(await page.inputValue(sel), texto, `${rotulo}: the text stays as typed`);
        continue;
      }
      assert.equal(doCampo(await cfg(page)), guardado, `${rotulo}: held`);
      // An answered row closes: open again, the field shows the number in the screen's format.
      const aqui = await campoInteiro(page, run, campo, onde);
      await page.locator(aqui).blur();
      await page.waitForFunction(([s, v]) => document.querySelector(s)?.value === v, [aqui, mostrado], { timeout: 30000 })
        .catch(async () => assert.fail(`${rotulo}: shown back as "${await page.inputValue(aqui)}"`));
      assert.equal(await palavrasDoCampo(page, aqui), '', `${rotulo}: nothing refused`);
      // Typed back as it shows, it is the same number.
      await digitar(page, aqui, mostrado);
      assert.equal(doCampo(await cfg(page)), guardado, `${rotulo}: "${mostrado}" typed back`);
      assert.equal(await palavrasDoCampo(page, aqui), '', `${rotulo}: "${mostrado}" typed back, nothing refused`);
    }
    await p.fechar();
  }
});

// What a station's field shows, typed back as it stands, is the same number in every language and
// number format: the target's boxes, the risk ceiling and a robustness stage's settings.
test('what a station\'s field shows is read back as the same number, in each language and format', async () => {
  const telas = [['pt', undefined], ['en', undefined], ['en', 'espaco_milhar']];
  for (const [lingua, formato] of telas) {
    const tela = `${lingua} ${formato || 'auto'}`;
    const run = await novaFabrica('de volta ' + tela);
    const r = await fetch(`${prog.base}/api/runs/${run.id}/config`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ builder: { rr_range: [1.25, 2.75], max_risk_money: 1250.5, max_risk_money_auto: false } }) });
    assert.equal(r.status, 200, await r.text());
    const p = await abrir({ lingua, formato });
    const { page } = p;
    const devolver = async (sel) => {
      const campo = page.locator(sel);
      const mostrado = await campo.inputValue();
      await campo.fill(mostrado);
      await campo.press('Enter');
      return mostrado;
    };
    await naEstacao(page, run, 'alvo');
    await abrirLinha(page, 'alvo');
    const antes = await cfg(page);
    const vistos = [];
    for (const i of [0, 1]) vistos.push(await devolver(`[data-faixa="alvo"] [data-fx-caixa="${i}"]`));
    await naEstacao(page, run, 'risco');
    await abrirLinha(page, 'teto');
    vistos.push(await devolver('[data-campo="max_risk_money"]'));
    // A stage's first number setting given a fraction.
    const etapa = await page.evaluate(async () => {
      const m = await import('/web/screens/configuracao.js');
      const c = m.cfgAtual();
      const k = c.checks.findIndex((e, i) => i > 0 && Object.values(e.params || {}).some((v) => typeof v === 'number'));
      const nome = Object.keys(c.checks[k].params).find((x) => typeof c.checks[k].params[x] === 'number');
      c.checks[k].params[nome] = 12.25;
      m.mexeu();
      return k;
    });
    await salvarPendente(page);
    await naEstacao(page, run, 'robustez');
    antes.checks = (await cfg(page)).checks;
    await abrirLinha(page, 'etp');
    const id = await page.locator('.nf-etp[data-id]').nth(etapa - 1).getAttribute('data-id');
    await page.click(`[data-etp="config"][data-id="${id}"]`);
    const caixas = `.nf-etp[data-id="${id}"] input[data-param]:not([disabled])`;
    await page.waitForSelector(caixas);
    for (let i = 0; i < await page.locator(caixas).count(); i++) vistos.push(await devolver(`${caixas} >> nth=${i}`));
    await salvarPendente(page);
    const decimal = lingua === 'en' && !formato ? '.' : ',';
    for (const v of ['1.25', '2.75', '12.25']) assert.ok(vistos.includes(v.replace('.', decimal)), `${tela}: ${v} shown in ${JSON.stringify(vistos)}`);
    assert.equal(await page.locator('[aria-invalid="true"]').count(), 0, `${tela}: nothing refused of ${JSON.stringify(vistos)}`);
    const depois = await cfg(page);
    assert.deepEqual([depois.rr_range, depois.max_risk_money, depois.checks], [antes.rr_range, antes.max_risk_money, antes.checks], `${tela}: ${JSON.stringify(vistos)}`);
    await p.fechar();
  }
});

// A robustness stage's settings typed in the trader's number format: once another setting of the
// stage refreshes the list, the box shows the number in that format still, and what it shows,
// typed back as it stands, is the same number. A box whose text was refused keeps that text and
// its words through the refresh.
test('a robustness stage\'s setting shows back in the trader\'s number format once the list is refreshed, and reads back as the same number', async () => {
  const casos = {
    // [typed, held (null: refused, the number held before stays), shown back]
    'pt auto': [['1,5', 1.5, '1,5'], ['dois', null, 'dois'], ['1.234,5', 1234.5, '1.234,5'], ['0,25', 0.25, '0,25']],
    'en auto': [['1.5', 1.5, '1.5'], ['$2', null, '$2'], ['1,234.5', 1234.5, '1,234.5']],
    'en espaco_milhar': [['1 234,5', 1234.5, '1 234,5']],
  };
  for (const [tela, lista] of Object.entries(casos)) {
    const [lingua, formato] = tela.split(' ');
    const run = await novaFabrica('etapa de volta ' + tela);
    const p = await abrir({ lingua, formato: formato === 'auto' ? undefined : formato });
    const { page } = p;
    await naEstacao(page, run, 'robustez');
    await abrirLinha(page, 'etp');
    // The first stage with two settings in decimals that can be typed in.
    const { k, nomes } = await page.evaluate(async () => {
      const m = await import('/web/screens/configuracao.js');
      const { LIMIARES_INTEIROS } = await import('/web/funil.js');
      const { DA_CHAVE, CHAVES_DE_ETAPA } = await import('/web/screens/fabrica/ajudas.js');
      const checks = m.cfgAtual().checks;
      for (let i = 1; i < checks.length; i++) {
        const ps = checks[i].params || {};
        const nomes = Object.keys(ps).filter((x) => typeof ps[x] === 'number' && !LIMIARES_INTEIROS.has(x)
          && !CHAVES_DE_ETAPA.includes(x) && !DA_CHAVE[x]);
        if (checks[i].key !== 'is_oos' && nomes.length >= 2) return { k: i, nomes: nomes.slice(0, 2) };
      }
      return { k: -1, nomes: [] };
    });
    assert.ok(k > 0, `${tela}: a stage with two decimal settings`);
    const id = await page.locator('.nf-etp[data-id]').nth(k - 1).getAttribute('data-id');
    await page.click(`[data-etp="config"][data-id="${id}"]`);
    const [a, b] = nomes.map((x) => `.nf-etp[data-id="${id}"] input[data-param="${x}"]`);
    await page.waitForSelector(a);
    const held = async (nome) => (await cfg(page)).checks[k].params[nome];
    let outro = 2;
    for (const [texto, guardado, mostrado] of lista) {
      const rotulo = `${tela} "${texto}"`;
      const antes = await held(nomes[0]);
      await digitar(page, a, texto);
      assert.equal(await held(nomes[0]), guardado ?? antes, `${rotulo}: held`);
      if (guardado === null) assert.equal(await page.getAttribute(a, 'aria-invalid'), 'true', `${rotulo}: refused`);
      // Another setting of the stage typed: the list is refreshed while the first box is left.
      outro = outro === 2 ? 3 : 2;
      await digitar(page, b, String(outro));
      await page.waitForFunction(async ([kk, nome, v]) => (await import('/web/screens/configuracao.js')).cfgAtual().checks[kk].params[nome] === v,
        [k, nomes[1], outro], { timeout: 30000 });
      await page.waitForFunction(([s, v]) => document.querySelector(s)?.value === v, [a, mostrado], { timeout: 30000 })
        .catch(async () => assert.fail(`${rotulo}: shown back as "${await page.inputValue(a)}"`));
      if (guardado === null) {
        assert.equal(await page.getAttribute(a, 'aria-invalid'), 'true', `${rotulo}: still refused once the list is refreshed`);
        assert.ok((await palavrasDoCampo(page, a)).includes(texto), `${rotulo}: still said once the list is refreshed`);
        assert.equal(await held(nomes[0]), antes, `${rotulo}: the number held before stays`);
        continue;
      }
      // Typed back as it shows, it is the same number and nothing is refused.
      await digitar(page, a, mostrado);
      assert.equal(await page.getAttribute(a, 'aria-invalid'), null, `${rotulo}: "${mostrado}" typed back, nothing refused`);
      assert.equal(await palavrasDoCampo(page, a), '', `${rotulo}: "${mostrado}" typed back, no words`);
      assert.equal(await held(nomes[0]), guardado, `${rotulo}: "${mostrado}" typed back`);
    }
    await p.fechar();
  }
});

// A refusal offers only numbers the field takes: a field of hours, a period or a count of a few
// offers one in its range, a narrow field of decimals a decimal in its range, a field above 0 one
// above it, written in the trader's format; a number the text may have meant is offered only where
// the field takes it as it stands (else the words say what the field takes), and every number
// offered, typed in, is taken as it stands.
const COM_FAIXA = {
  // field: [station, row, selector, range (null: the catalogue's), what the wizard holds, { decimal }]
  sexta: ['saidas', 'fri', 'input[data-saida="friday_close_hour"]', [0, 23], (c) => c.friday_close_hour],
  inicio: ['construcao', 'sess', 'input[data-campo="session_start"]', [0, 23], (c) => c.session_start],
  fim: ['construcao', 'sess', 'input[data-campo="session_end"]', [1, 24], (c) => c.session_end],
  adx: ['construcao', 'reg', 'input[data-campo="regime_range_level"]', [5, 50], (c) => c.regime_range_level],
  refinar: ['filtros', 'cota', 'input[data-campo="refinar"]', [0, 10], (c) => c.refinar_top],
  // The first period of the Bollinger bands, in the block's dialog, in the catalogue's range.
  periodo: ['construcao', 'blk', '#blkmodal .nf-bp[data-i="0"] input[data-p="de"]', null, (c) => ((c.block_params || {}).BB || [])[0]?.[0]],
  // Fields of decimals whose range is narrow: the example is a decimal in the range, written with
  // the screen's decimal mark.
  vol: ['construcao', 'reg', 'input[data-campo="regime_vol_level"]', [1, 5], (c) => c.regime_vol_level, { decimal: true }],
  calmo: ['construcao', 'reg', 'input[data-campo="regime_calm_level"]', [0.2, 1.5], (c) => c.regime_calm_level, { decimal: true }],
  // The bands' deviations, in the block's dialog.
  desvios: ['construcao', 'blk', '#blkmodal .nf-bp[data-i="1"] input[data-p="de"]', null, (c) => ((c.block_params || {}).BB || [])[1]?.[0], { decimal: true }],
  // Fields above 0 (the capital, in whole dollars; the lot; the target's far end) and one of 0 or
  // more (the risk ceiling).
  capital: ['risco', 'cap', '[data-campo="capital"]', [1, Infinity], (c) => c.capital],
  lote: ['risco', 'lote', 'input[data-campo="lot"]', [Number.MIN_VALUE, Infinity], (c) => c.lot, { decimal: true }],
  alvo: ['alvo', 'alvo', '[data-faixa="alvo"] [data-fx-caixa="1"]', [Number.MIN_VALUE, Infinity], (c) => (c.rr_range || [])[1], { decimal: true }],
  teto: ['risco', 'teto', '[data-campo="max_risk_money"]', [0, Infinity], (c) => c.max_risk_money, { decimal: true }],
};
test('a refusal offers only numbers its field takes, in the trader\'s format, each taken when typed', async () => {
  const catalogo = await (await fetch(prog.base + '/api/catalog')).json();
  const bb = Object.values(catalogo.categories).flat().find((x) => x.name === 'BB');
  const faixaDoBloco = { periodo: [bb.params[0].lo, bb.params[0].hi], desvios: [bb.params[1].lo, bb.params[1].hi] };
  const textos = { pt: await (await fetch(prog.base + '/api/i18n/pt')).json(), en: await (await fetch(prog.base + '/api/i18n/en')).json() };
  const casos = {
    // [field, typed]
    pt: [['sexta', '7,5'], ['inicio', '3,5'], ['fim', '20,5'], ['adx', '20,5'], ['refinar', '2,5'], ['refinar', 'dez'], ['periodo', '12,5'],
      ['vol', 'dois'], ['calmo', 'R$ 1'], ['desvios', 'dois'],
      // What the text may have meant is no number the field takes: zero for a field above 0, a
      // level below the range (1 or 1,000), a ceiling below 0.
      ['capital', '0.00'], ['alvo', '0.00'], ['adx', '1,000'], ['teto', '-5.0'],
      // ... and where it is one, it is offered: 3 or 3,000 for a capital.
      ['capital', '3,000']],
    en: [['sexta', '7.5'], ['inicio', 'nine'], ['adx', '20.5'], ['refinar', '2.5'], ['periodo', '12.5'], ['vol', '1,2,3'], ['calmo', 'one'],
      ['capital', '0,00'], ['lote', '0,00'], ['sexta', '30,0'], ['adx', '10.000'], ['teto', '−5,0'], ['vol', '2,5']],
    // The English screen under the format chosen in the settings offers its numbers in that format.
    'en espaco_milhar': [['vol', 'three'], ['calmo', '$1'], ['inicio', 'nine'], ['desvios', 'two'], ['capital', '0.00']],
  };
  for (const [tela, lista] of Object.entries(casos)) {
    const [lingua, formato] = tela.split(' ');
    const decimal = lingua === 'en' && !formato ? '.' : ',';
    const run = await novaFabrica('exemplos ' + tela);
    const p = await abrir({ lingua, formato });
    const { page } = p;
    let estacao = null;
    const abrirCampo = async (campo) => {
      const [est, linha, sel] = COM_FAIXA[campo];
      if (est !== estacao) { await naEstacao(page, run, est); estacao = est; }
      if (campo === 'sexta' && !(await cfg(page)).friday_close) await page.click('.nf-q[data-linha="fri"] [data-chave="fri"]');
      await abrirLinha(page, linha);
      if (COM_FAIXA[campo][1] === 'blk' && !(await page.locator('#blkmodal').count())) {
        await page.fill('[data-busca-bloco]', 'bollinger');
        await page.focus('[data-bloco="BB"]');
        await page.click('.nf-kexp [data-ajustar="BB"]');
      }
      await page.waitForSelector(sel);
      return sel;
    };
    // Typed in the block's dialog, a setting is applied when the dialog is done with.
    const confirmar = async (campo, sel, texto) => {
      if (COM_FAIXA[campo][1] !== 'blk') return digitar(page, sel, texto);
      await page.fill(sel, texto);
      await page.click('#blkmodal .btn.g[data-fechar]');
    };
    for (const [campo, texto] of lista) {
      const rotulo = `${tela} ${campo} "${texto}"`;
      const [, , , faixa, doCampo, { decimal: deDecimais = false } = {}] = COM_FAIXA[campo];
      const [min, max] = faixa || faixaDoBloco[campo];
      const sel = await abrirCampo(campo);
      await confirmar(campo, sel, texto);
      assert.equal(await page.getAttribute(sel, 'aria-invalid'), 'true', `${rotulo}: refused`);
      const dito = await palavrasDoCampo(page, sel);
      const lido = ofertasDaRecusa(textos[lingua], dito);
      assert.ok(lido && lido.ofertas.length, `${rotulo}: the refusal offers a number: "${dito}"`);
      if (deDecimais && lido.exemplo) {
        const x = lerComoATela(decimal, lido.exemplo);
        assert.ok(lido.exemplo.includes(decimal) && !Number.isInteger(x), `${rotulo}: the example ${lido.exemplo} is a decimal written with "${decimal}"`);
      }
      for (const oferta of lido.ofertas) {
        const x = lerComoATela(decimal, oferta);
        assert.ok((deDecimais || Number.isInteger(x)) && x >= min && x <= max,
          `${rotulo}: ${oferta} lies in ${min} to ${max}: "${dito}"`);
        // The number offered, typed as it stands, is taken as it stands.
        const aqui = await abrirCampo(campo);
        await confirmar(campo, aqui, oferta);
        await esperarQue(async () => doCampo(await cfg(page)) === x, `${rotulo}: ${oferta} typed is held as ${x}`, 10000)
          .catch(async () => assert.fail(`${rotulo}: ${oferta} typed, held as ${doCampo(await cfg(page))}: "${dito}"`));
        if (COM_FAIXA[campo][1] === 'blk') await page.waitForSelector('#blkmodal', { state: 'detached' });
        // A field whose row answered and closed is refused no longer; one still shown says nothing.
        else if (await page.locator(aqui).count()) assert.equal(await page.getAttribute(aqui, 'aria-invalid'), null, `${rotulo}: ${oferta} typed, nothing refused`);
      }
    }
    await p.fechar();
  }
});

// The construction station's number fields take what is typed within their bounds: a number past an
// end is stored as that end; an hour typed switches the trading hours on, from a single window.
test('construction: a number typed past a field\'s bound is stored at the bound', async () => {
  const casos = [
    // [row, selector, typed, what the wizard then holds, held]
    ['reg', 'input[data-campo="regime_vol_level"]', '7', (c) => c.regime_vol_level, 5],
    ['reg', 'input[data-campo="regime_vol_level"]', '0.5', (c) => c.regime_vol_level, 1],
    ['reg', 'input[data-campo="regime_calm_level"]', '0.1', (c) => c.regime_calm_level, 0.2],
    ['reg', 'input[data-campo="regime_calm_level"]', '3', (c) => c.regime_calm_level, 1.5],
    ['reg', 'input[data-campo="regime_range_level"]', '60', (c) => c.regime_range_level, 50],
    ['reg', 'input[data-campo="regime_range_level"]', '2', (c) => c.regime_range_level, 5],
    ['ord', 'input[data-campo="entry_dist_range"][data-ponta="0"]', '0.01', (c) => c.entry_dist_range, [0.05, 1.5]],
    ['ord', 'input[data-campo="entry_expiry_range"][data-ponta="0"]', '0', (c) => c.entry_expiry_range, [1, 10]],
    ['sess', 'input[data-campo="session_start"]', '30', (c) => [c.session_on, c.session_start, c.session_end, c.session_hours], [true, 23, 21, '']],
    ['sess', 'input[data-campo="session_end"]', '0', (c) => [c.session_on, c.session_start, c.session_end], [true, 23, 1]],
  ];
  const run = await novaFabrica('limites da construcao');
  const p = await abrir();
  const { page } = p;
  await naEstacao(page, run, 'construcao');
  assert.equal((await cfg(page)).session_on, false, 'the trading hours start off');
  for (const [linha, sel, texto, doCampo, guardado] of casos) {
    const rotulo = `${sel} "${texto}"`;
    await abrirLinha(page, linha);
    if (linha === 'ord' && !(await page.locator(sel).count())) await page.click('[data-ordem="stop"]');
    await page.waitForSelector(sel);
    await digitar(page, sel, texto);
    assert.deepEqual(doCampo(await cfg(page)), guardado, `${rotulo}: held`);
    assert.equal(await page.getAttribute(sel, 'aria-invalid'), null, `${rotulo}: nothing refused`);
  }
  await p.fechar();
});
