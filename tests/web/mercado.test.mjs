// The market and construction stations and the helpers they share, driven in the page against the
// real program; the asset list and the save route are answered by the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, esperarQue, salvarPendente, assentada, montarAssistente, palavrasDoCampo, ofertasDaRecusa, lerComoATela } from './harness.mjs';

const ATIVOS = [
  { symbol: 'EURUSD', broker: 'Corretora A', aba: 'forex', icone: { tipo: 'par', base: 'EUR', cotada: 'USD' }, date_from: '2015-01-02', date_to: '2024-06-28',
    has_spread: true, spec: { spread_suggestion_pts: 12, tick_size: 0.00001, point_value: 100000, min_lot: 0.01, swap_long: -6.5, swap_short: 1.2, min_stop_pts: 10 },
    conta_ref: 'ref', contas: {
      ref: { demo: false, simbolo: 'EURUSD', servidor: 'A-Real', comissao_por_lote: 7 },
      b: { demo: true, simbolo: 'EURUSD.b', servidor: 'B-Demo', delta_spread_pts: 5, spread_min_pts: 4, comissao_por_lote: 3.5,
        spec: { tick_size: 0.0001, swap_long: -1, swap_short: 0.5, min_stop_pts: 2 } },
    } },
  { symbol: 'XAUUSD', broker: 'Corretora A', aba: 'metais', icone: { tipo: 'arte', arte: 'ouro' }, date_from: '2023-03-01', date_to: '2024-12-31',
    has_spread: false, spec: { spread_suggestion_pts: 30, tick_size: 0.01, point_value: 100, min_lot: 0.01 } },
  // Imported CSV files: their list entries name the timeframe of their bars.
  { symbol: 'GBPUSD', broker: 'Corretora A', aba: 'forex', source: 'csv', base_tf: 'H1', date_from: '2020-01-02', date_to: '2024-06-28',
    has_spread: false, spec: { spread_suggestion_pts: 15, tick_size: 0.00001, point_value: 100000, min_lot: 0.01 } },
  { symbol: 'USDJPY', broker: 'Corretora A', aba: 'forex', source: 'csv', base_tf: 'M5', date_from: '2020-01-02', date_to: '2024-06-28',
    has_spread: false, spec: { spread_suggestion_pts: 15, tick_size: 0.001, point_value: 1000, min_lot: 0.01 } },
];

// Every day from 2015-01-02 to 2024-06-28 with 48 bars on weekdays; 2016 holds daily bars only.
const pedidasMedidas = [];
const MEDIDAS = (() => {
  const d0 = Date.UTC(2015, 0, 2), fim = Date.UTC(2024, 5, 28);
  const barras = [];
  for (let d = d0; d <= fim; d += 86400000) {
    const dia = new Date(d);
    const util = dia.getUTCDay() % 6 !== 0;
    barras.push(!util ? 0 : dia.getUTCFullYear() === 2016 ? 1 : 48);
  }
  const so = Array.from({ length: 12 }, (_, i) => `2016-${String(i + 1).padStart(2, '0')}`);
  return { ok: true, timeframe: 'M30', arquivo_de: '2015-01-02', arquivo_ate: '2024-06-28', d0: '2015-01-02', barras_dia: barras,
    meses_so_diario: so, inicio_intradiario: '2017-01-02', atr: null };
})();

let prog, p;
const salvos = [];
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } });
  p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.route(/\/api\/assets$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ assets: ATIVOS }) }));
      await page.route(/\/api\/medidas\/periodo\?/, (r) => {
        pedidasMedidas.push(new URL(r.request().url()).searchParams.get('timeframe'));
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(MEDIDAS) });
      });
      await page.route(/\/api\/neighbours\?/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ suggestions: [], available: [] }) }));
      await page.route(/\/api\/runs\/\d+\/config$/, (r) => {
        salvos.push(JSON.parse(r.request().postData()));
        return r.fulfill({ status: 200, contentType: 'application/json', body: '{"config_json":"{\\"saved\\":{}}"}' });
      });
    },
  });
  await p.page.addInitScript(() => { localStorage.setItem('qn.nf.avancado', '1'); localStorage.setItem('qn_lang', 'pt'); });
  await p.page.goto('/');
  await pronta(p.page);
});
after(async () => { await p?.fechar(); await prog?.fechar(); });

async function novaFabrica(nome) {
  const r = await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: nome }) });
  return r.json();
}

// Mounts the wizard alone in a fresh host at the given station.
async function montar(estacao) {
  const run = await novaFabrica('estacao ' + estacao);
  await montarAssistente(p.page, run, estacao, { modoNumero: 'virgula_decimal' });
  return run;
}
const cfg = () => p.page.evaluate(async () => (await import('/web/screens/configuracao.js')).cfgAtual());
const abrirLinha = async (l) => {
  if (!(await p.page.locator(`#teste-nf .nf-q.aberta[data-linha="${l}"]`).count())) await p.page.click(`#teste-nf .nf-q[data-linha="${l}"] .nf-ql`);
  await p.page.waitForSelector(`#teste-nf .nf-q.aberta[data-linha="${l}"]`);
};
const esperarSalvos = (n) => esperarQue(() => salvos.length >= n, n + ' saves');

test('market: switching the asset takes its defaults and saves; M5 marks the station; typed costs follow the number format', async () => {
  await montar('mercado');
  let c = await cfg();
  assert.equal(c.symbol, 'EURUSD');
  await abrirLinha('ativo');
  assert.equal(await p.page.locator('#teste-nf .nf-aba').count(), 2, 'only tabs that hold assets');
  await p.page.click('#teste-nf [data-aba-ativo="metais"]');
  salvos.length = 0;
  await p.page.click('#teste-nf [data-ativo="XAUUSD|Corretora A"]');
  c = await cfg();
  assert.deepEqual([c.symbol, c.timeframe, c.date_from, c.date_to, c.spread_points, c.conta_custos], ['XAUUSD', 'M30', '2023-03-01', '2024-12-31', 30, '']);
  assert.equal(await p.page.locator('#teste-nf .nf-q[data-linha="ativo"] .nf-qi svg.nf-ic').count(), 1, 'the asset\'s icon heads its row');
  await esperarSalvos(1);
  assert.equal(salvos.at(-1).symbol, 'XAUUSD');
  assert.equal(await p.page.locator('#teste-nf .nf-q[data-linha="ccu"]').count(), 0, 'no account row without other accounts');

  // Back to the pair, which has a second account.
  await abrirLinha('ativo');
  await p.page.fill('#teste-nf [data-busca]', 'eur');
  await p.page.click('#teste-nf [data-ativo="EURUSD|Corretora A"]');
  await abrirLinha('tf');
  const mercadoMarcado = () => p.page.locator('#teste-nf .nf-st[data-ir="mercado"] .nf-selo, #teste-nf .nf-st.atual .nf-selo').count();
  assert.equal(await mercadoMarcado(), 0);
  await p.page.click('#teste-nf [data-tf="M5"]');
  assert.equal((await cfg()).timeframe, 'M5');
  assert.equal(await mercadoMarcado(), 1, 'M5 marks the market station');
  // The asset already chosen, pressed again, changes nothing and saves nothing.
  await salvarPendente(p.page);
  const antes = salvos.length;
  await abrirLinha('ativo');
  await p.page.click('#teste-nf [data-ativo="EURUSD|Corretora A"]');
  await salvarPendente(p.page);
  assert.equal((await cfg()).timeframe, 'M5');
  assert.equal(salvos.length, antes);

  await abrirLinha('cst');
  const casos = [
    // [field, typed, expected value]
    ['spread_points', '1.234,5', 1234.5],
    ['slippage_points', '-3', 3],
    ['commission_per_lot', '2,5', 2.5],
    ['min_stop_points', 'abc', 10],
  ];
  for (const [campo, texto, esperado] of casos) {
    await p.page.fill(`#teste-nf [data-num="${campo}"]`, texto);
    await p.page.press(`#teste-nf [data-num="${campo}"]`, 'Enter');
    await assentada(p.page);
    assert.equal((await cfg())[campo], esperado, `${campo} ${texto}`);
  }
  c = await cfg();
  assert.deepEqual([c.spread_mode, c.spread_source], ['manual', 'fixed'], 'a typed spread leaves the suggestion');
  assert.equal(c.swap_on, true, 'the pair has swaps');
  await p.page.fill('#teste-nf [data-num="swap_long_points"]', '\u22123');
  await p.page.press('#teste-nf [data-num="swap_long_points"]', 'Enter');
  await assentada(p.page);
  assert.equal((await cfg()).swap_long_points, -3, 'a swap may be negative (U+2212 read as minus)');
  await p.page.click('#teste-nf [data-spread-modo="sugerido"]');
  assert.equal((await cfg()).spread_points, 12);

  await abrirLinha('ccu');
  assert.deepEqual(await p.page.$$eval('#teste-nf [data-conta-custos]', (b) => b.map((x) => x.textContent)), ['Referência (Real · EURUSD · A-Real)', 'Demo · EURUSD.b · B-Demo']);
  await p.page.click('#teste-nf [data-conta-custos="b"]');
  c = await cfg();
  // Spread: max(12 - 5, 4); swaps and stop in the account's ticks (ten of the asset's each).
  assert.deepEqual([c.conta_custos, c.spread_points, c.swap_long_points, c.swap_short_points, c.min_stop_points, c.commission_per_lot], ['b', 7, -10, 5, 20, 3.5]);
  await abrirLinha('ccu');
  await p.page.click('#teste-nf [data-conta-custos=""]');
  c = await cfg();
  assert.deepEqual([c.conta_custos, c.spread_points, c.commission_per_lot], ['', 12, 7], 'the reference account brings its own commission');
});

test('market: the picked card\'s icon flies onto the row\'s header icon, which then lands', async () => {
  await montar('mercado');
  await abrirLinha('ativo');
  await p.page.click('#teste-nf [data-aba-ativo="metais"]');
  await p.page.click('#teste-nf [data-ativo="XAUUSD|Corretora A"]');
  await p.page.waitForSelector('body > svg.nf-ic.nf-voando', { state: 'attached' });
  const pouso = await p.page.waitForSelector('#teste-nf .nf-q[data-linha="ativo"] .nf-qi > svg.pousou');
  assert.equal(await pouso.evaluate((s) => getComputedStyle(s).animationName), 'nf-mola', 'the header icon plays its landing');
  assert.equal(await p.page.locator('body > svg.nf-voando').count(), 0, 'the flying copy is gone');
});

test('market: an asset is offered only the timeframes its data can make, and its default is M30 when it can be made', async () => {
  await montar('mercado');
  const casos = [
    // [asset, default timeframe, timeframes offered disabled]
    ['EURUSD|Corretora A', 'M30', []],
    ['GBPUSD|Corretora A', 'H1', ['M1', 'M5', 'M15', 'M30']],
    ['USDJPY|Corretora A', 'M30', ['M1']],
  ];
  for (const [ativo, padrao, fora] of casos) {
    await abrirLinha('ativo');
    const trocou = (await cfg()).symbol !== ativo.split('|')[0];
    const pedidas = pedidasMedidas.length;
    await p.page.click(`#teste-nf [data-ativo="${ativo}"]`);
    assert.equal((await cfg()).timeframe, padrao, ativo);
    // A new asset's period measures are asked a moment after the choice, and their answer draws the
    // station again: they are asked, answered and drawn, with the asset's save, before its
    // timeframes are opened, since a drawing that came later would replace the row while it is read
    // and pressed.
    if (trocou) await esperarQue(() => pedidasMedidas.length > pedidas, ativo + ': its period measures asked');
    await assentada(p.page);
    await abrirLinha('tf');
    const desligados = await p.page.$$eval('#teste-nf [data-tf]', (bs) => bs.filter((b) => b.disabled).map((b) => b.dataset.tf));
    assert.deepEqual(desligados.sort(), [...fora].sort(), ativo);
    if (fora.length) {
      const nota = await p.page.textContent('#teste-nf .nf-tf-nota');
      assert.ok(nota && fora.every((tf) => nota.includes(tf)), `${ativo}: ${nota}`);
      // A disabled timeframe cannot be chosen (pressed once the opened row has been drawn).
      await p.page.waitForSelector(`#teste-nf [data-tf="${fora[0]}"]`, { state: 'visible' });
      await p.page.click(`#teste-nf [data-tf="${fora[0]}"]`, { force: true });
      assert.equal((await cfg()).timeframe, padrao, ativo + ' after pressing ' + fora[0]);
    } else assert.equal(await p.page.locator('#teste-nf .nf-tf-nota').count(), 0, ativo);
  }
});

test('market: period shortcuts, clamped dates and split chips', async () => {
  await montar('mercado');
  await abrirLinha('per');
  const estado = () => p.page.$$eval('#teste-nf [data-atalho]', (b) => b.map((x) => x.dataset.atalho + (x.disabled ? '-' : '') + (x.getAttribute('aria-pressed') === 'true' ? '*' : '')));
  assert.deepEqual(await estado(), ['1', '2', '3*', '5', 'tudo', 'custom']);
  await p.page.click('#teste-nf [data-atalho="tudo"]');
  let c = await cfg();
  assert.deepEqual([c.date_from, c.date_to], ['2015-01-02', '2024-06-28']);
  await p.page.fill('#teste-nf [data-data="date_from"]', '2024-06-18');
  await assentada(p.page);
  assert.equal((await cfg()).date_from, '2024-05-30', 'a start 10 days before the end moves back to the end minus 29 days');
  assert.deepEqual(await estado(), ['1', '2', '3', '5', 'tudo', 'custom*']);
  await p.page.click('#teste-nf [data-divisao="85·15·0"]');
  c = await cfg();
  assert.deepEqual([c.is_pct, c.oos2_pct], [85, 0]);
  await p.page.click('#teste-nf [data-divisao="70·15·15"]');
  c = await cfg();
  assert.deepEqual([c.is_pct, c.oos2_pct], [70, 15]);
});

test('construction: families, directions, conditions, order types, sessions and regime gates', async () => {
  await montar('construcao');
  const clicar = (sel) => p.page.dispatchEvent('#teste-nf ' + sel, 'click');
  await abrirLinha('dir');
  await clicar('[data-direcao="long"]');
  let c = await cfg();
  assert.deepEqual(c.directions, ['long']);
  assert.ok(c.checks.some((k) => k.key === 'benchmark'));

  await abrirLinha('ord');
  await clicar('[data-ordem="market"]');
  assert.deepEqual((await cfg()).order_types, ['market'], 'the last order type stays');
  await clicar('[data-ordem="stop"]');
  await clicar('[data-ordem="market"]');
  assert.deepEqual((await cfg()).order_types, ['stop']);
  await p.page.fill('#teste-nf [data-campo="entry_expiry_range"][data-ponta="0"]', '7');
  await p.page.press('#teste-nf [data-campo="entry_expiry_range"][data-ponta="0"]', 'Enter');
  await p.page.fill('#teste-nf [data-campo="entry_expiry_range"][data-ponta="1"]', '3');
  await p.page.press('#teste-nf [data-campo="entry_expiry_range"][data-ponta="1"]', 'Enter');
  await assentada(p.page);
  assert.deepEqual((await cfg()).entry_expiry_range, [3, 7], 'crossed ends are swapped');

  await abrirLinha('cond');
  await p.page.evaluate(async () => { (await import('/web/screens/configuracao.js')).cfgAtual().cond_teto = 2; });
  await clicar('[data-cond-min="2"]');
  assert.equal(await p.page.locator('#teste-nf [data-cond-min="3"][disabled]').count(), 1);
  assert.equal(await p.page.locator('#teste-nf [data-cond-max="3"][disabled]').count(), 1);
  await clicar('[data-cond-max="1"]');
  assert.deepEqual((await cfg()).cond_range, [1, 1]);

  await abrirLinha('sess');
  await clicar('[data-sessao="10,19"]');
  await clicar('[data-sessao="16,23"]');
  c = await cfg();
  assert.deepEqual([c.session_on, c.session_start, c.session_end, c.session_hours], [true, 10, 23, '0'.repeat(10) + '1'.repeat(13) + '0']);
  await clicar('[data-chave="sess"]');
  assert.equal((await cfg()).session_on, false);
  await clicar('[data-sessao="10,19"]');
  await clicar('[data-sessao="10,19"]');
  c = await cfg();
  assert.deepEqual([c.session_on, c.session_start, c.session_end, c.session_hours], [true, 0, 24, ''], 'London twice: the whole day');
  await clicar('[data-chave="sess"]');
  await clicar('[data-sessao="3,12"]');
  await clicar('[data-sessao="16,23"]');
  assert.equal(await p.page.locator('#teste-nf [data-campo="session_start"][disabled]').count(), 1, 'two windows: no single start');
  assert.equal(await p.page.textContent('#teste-nf .nf-janelas'), '03:00–12:00, 16:00–23:00');

  await abrirLinha('reg');
  assert.equal((await cfg()).regime_on, false);
  await clicar('[data-gate="regime_range"]');
  c = await cfg();
  assert.deepEqual([c.regime_range, c.regime_on], [true, true], 'a gate switches the row on');

  await abrirLinha('blk');
  await clicar('[data-massa="limpar"]');
  assert.deepEqual((await cfg()).blocks, []);
  await clicar('[data-massa="familia"]');
  assert.equal((await cfg()).blocks, null);
  await p.page.fill('#teste-nf [data-busca-bloco]', 'bollinger');
  assert.deepEqual(await p.page.$$eval('#teste-nf [data-bloco]', (b) => b.map((x) => x.dataset.bloco)), ['BB']);
  await p.page.focus('#teste-nf [data-bloco="BB"]');
  assert.match(await p.page.textContent('#teste-nf .nf-kexp'), /Bandas de Bollinger/);
  await p.page.click('#teste-nf .nf-kexp [data-ajustar="BB"]');
  await p.page.waitForSelector('#blkmodal [role="dialog"]');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.locator('#blkmodal').count(), 0, 'Escape closes the dialog');

  // A relational block without a reference asset points to the market's reference row.
  await clicar('[data-massa="limpar"]');
  await p.page.fill('#teste-nf [data-busca-bloco]', 'ratio');
  assert.equal(await p.page.locator('#teste-nf [data-ir="mercado:ref"]').count(), 0, 'no warning while no relational block is on');
  await clicar('[data-bloco="RATIO"]');
  assert.ok(((await cfg()).blocks || []).includes('RATIO'));
  await p.page.click('#teste-nf [data-ir="mercado:ref"]');
  await p.page.waitForSelector('#teste-nf .nf-etapa[data-estacao="mercado"] .nf-q.aberta[data-linha="ref"]');
});

// Tables of the helpers' edge cases, run in the page.
test('helpers: glossary, icons, labels, slices, base criteria, the block dialog and stage summaries', async () => {
  await montar('mercado');
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/configuracao.js');
    const aj = await import('/web/screens/fabrica/ajudas.js');
    const ic = await import('/web/screens/fabrica/icones.js');
    const out = {};
    const blocos = (await import('/web/blocos.js')).glossarioDosBlocos();
    out.blocos = [Object.keys(blocos).length, Object.values(blocos).every((b) => ['pt', 'en'].every((l) => b[l] && b[l].nome && b[l].desc && b[l].curto))];
    out.verbete = m.verbete('HMA').curto;
    out.semVerbete = m.verbete('NAO_EXISTE');
    const largura = (h) => { const d = document.createElement('div'); d.innerHTML = h; const r = d.querySelector('.nf-ic-num'); return r ? Number(r.getAttribute('width')) : null; };
    const texto = (h) => { const d = document.createElement('div'); d.innerHTML = h; return d.querySelector('text') ? d.querySelector('text').textContent : null; };
    out.icones = [
      texto(ic.iconeDoAtivo({ tipo: 'par', base: 'USD', cotada: 'TRY' }, 'forex')),
      largura(ic.iconeDoAtivo({ tipo: 'indice', pais: 'us', numero: 100 }, 'indices')),
      largura(ic.iconeDoAtivo({ tipo: 'indice', pais: 'us', numero: '30' }, 'indices')),
      texto(ic.iconeDoAtivo({ tipo: 'arte', arte: 'nada' }, 'metais')),
      texto(ic.iconeDoAtivo({ tipo: 'monograma', letras: 'ABCD' }, 'x')),
      (ic.iconeDoAtivo({ tipo: 'par', base: 'EUR', cotada: 'USD' }).match(/clipPath id="([^"]+)"/g) || []).length,
    ];
    out.params = [aj.rotuloDoParam('NOVO', 0, 1), aj.rotuloDoParam('NOVO', 2, 3), aj.rotuloDoParam('MACD', 1, 3)];
    out.swapUn = ['desativado', '$ margem', '% a.a.', 'outra'].map(m.swapUn);
    out.glifos = [aj.tipoDoGlifo('SAR', 'tendencia'), aj.tipoDoGlifo('RSI', 'osciladores'), aj.tipoDoGlifo('RATIO', 'par'), aj.tipoDoGlifo('X', 'nenhuma')];
    out.pisos = [[m.BASE_CRIT[0], 0.5], [m.BASE_CRIT[2], 12.6], [m.BASE_CRIT[3], 'x'], [m.BASE_CRIT[1], Infinity]].map(([c, v]) => m.pisoBase(c, v));
    // Stored filters: a covered ">=" folds into the base criteria, "<=" stays a filter.
    const saved = { builder: { filters: [{ metric: 'pf_oos', op: '>=', value: 1.5 }, { metric: 'pf_oos', op: '<=', value: 3 }, { metric: 'inventada', value: 2 }],
      checks: [{ key: 'is_oos', on: true, params: { min_pf_oos: 1.1 } }] } };
    const voc = await (await fetch('/api/filters')).json();
    out.temPfOos = voc.filters.some((f) => f.key === 'pf' && f.oos_key === 'pf_oos');
    await m.abrirConfiguracao({ id: 999998, config_json: JSON.stringify({ saved }) });
    const c = m.cfgAtual();
    out.filtros = c.filters.map((f) => [f.key, f.op, f.fatia, !!f.legado]);
    out.minPfOos = c.checks.find((k) => k.key === 'is_oos').params.min_pf_oos;
    out.fatia = m.metricaDaFatia({ key: 'pf', fatia: 'oos' });
    // Switching to an asset with another base clears the neighbours.
    c.xm_symbols = ['GBPUSD__x'];
    const ditosAntes = window.__qnToasts.length;
    out.troca = [m.trocarAtivo('XAUUSD|Corretora A').zerouVizinhos, c.xm_symbols.length];
    // The switch's toast is in the record once the observers of the page's changes have run.
    await null;
    out.troca.push(window.__qnToasts.slice(ditosAntes).some((x) => x.tipo === 'info'));
    out.padrao = (() => { c.capital = 123; const d = m.padraoDoAtivo(); return [d.capital, d.symbol, c.capital]; })();
    // The block dialog: equal or crossed ends are dropped; nothing left removes the entry.
    c.block_params = { BB: [[12, 20], null] };
    const cats = (await (await fetch('/api/catalog')).json()).categories;
    const dialogo = async (de0, ate0, de1, ate1) => {
      aj.openBlockSettings(document.body, 'BB', () => {}, cats);
      const ins = document.querySelectorAll('#blkmodal input');
      [de0, ate0, de1, ate1].forEach((v, i) => { ins[i].value = v; });
      document.querySelector('#blkmodal .btn.g[data-fechar]').click();
      return JSON.stringify(c.block_params.BB ?? null);
    };
    out.dialogo = [await dialogo('10', '10', '2', '2,5'), await dialogo('20', '10', '1,5', '3'), await dialogo('12', '30', '1,5', '3')];
    // What the dialog shows is read back as the same numbers; a box it cannot read is refused
    // where it stands, the dialog stays open and nothing of it is applied.
    aj.openBlockSettings(document.body, 'BB', () => {}, cats);
    const caixas = [...document.querySelectorAll('#blkmodal input')];
    out.mostrados = caixas.map((i) => i.value);
    document.querySelector('#blkmodal .btn.g[data-fechar]').click();
    out.relidos = [!!document.querySelector('#blkmodal'), JSON.stringify(c.block_params.BB ?? null)];
    aj.openBlockSettings(document.body, 'BB', () => {}, cats);
    const [, , d1, a1] = document.querySelectorAll('#blkmodal input');
    d1.value = '1.8';
    a1.value = '2,5';
    document.querySelector('#blkmodal .btn.g[data-fechar]').click();
    out.recusado = [!!document.querySelector('#blkmodal'), d1.getAttribute('aria-invalid'), document.activeElement === d1,
      document.getElementById(d1.getAttribute('aria-describedby'))?.textContent.includes('1,8'), JSON.stringify(c.block_params.BB ?? null)];
    d1.value = '1,8';
    document.querySelector('#blkmodal .btn.g[data-fechar]').click();
    out.recusado.push(!!document.querySelector('#blkmodal'), JSON.stringify(c.block_params.BB ?? null));
    // A period counts in whole bars: "12,5" is refused in its box, never rounded, and nothing applied.
    aj.openBlockSettings(document.body, 'BB', () => {}, cats);
    const [p0] = document.querySelectorAll('#blkmodal input');
    const semPeriodo = JSON.stringify(c.block_params.BB ?? null);
    p0.value = '12,5';
    document.querySelector('#blkmodal .btn.g[data-fechar]').click();
    out.periodo = [!!document.querySelector('#blkmodal'), p0.getAttribute('aria-invalid'), JSON.stringify(c.block_params.BB ?? null) === semPeriodo];
    p0.value = '13';
    document.querySelector('#blkmodal .btn.g[data-fechar]').click();
    out.periodo.push(!!document.querySelector('#blkmodal'), JSON.stringify((c.block_params.BB ?? [])[0]));
    const whatif = m.CDEF.whatif;
    const resumo = (params) => { const d = document.createElement('div'); d.innerHTML = aj.checkSummary({ key: 'whatif', params: Object.assign({}, whatif.params, params) }); return d.textContent; };
    out.resumo = [resumo({ cen_sem_melhores: false }).includes('remove'), aj.checkSummary({ key: 'desconhecida', params: {} }),
      (() => { const d = document.createElement('div'); d.innerHTML = aj.checkSummary({ key: 'stress', params: { stress_spread2_guarda_pct: 0 } }); return d.textContent; })()];
    return out;
  });
  assert.deepEqual(r.blocos, [80, true]);
  assert.equal(r.verbete, 'Hull');
  assert.equal(r.semVerbete, null);
  assert.deepEqual(r.icones, ['USD', 24, 18, 'NAD', 'ABC', 2]);
  assert.deepEqual(r.params, ['Período', 'Parâmetro 3', 'Lento']);
  assert.deepEqual(r.swapUn, ['desativado', '$ na moeda de margem', '% ao ano', 'outra']);
  assert.deepEqual(r.glifos, ['ponto', 'osc', 'razao', 'media']);
  assert.deepEqual(r.pisos, [1, 13, null, null]);
  if (r.temPfOos) {
    assert.deepEqual(r.filtros, [['pf', '<=', 'oos', false], ['inventada', '>=', 'completo', true]]);
    assert.equal(r.minPfOos, 1.5);
    assert.equal(r.fatia, 'pf_oos');
  }
  assert.deepEqual(r.troca, [true, 0, true]);
  assert.deepEqual(r.padrao, [10000, 'XAUUSD', 123]);
  assert.deepEqual(r.dialogo, ['[null,[2,2.5]]', 'null', '[[12,30],null]']);
  assert.deepEqual(r.mostrados, ['12', '30', '1,5', '3']);
  assert.deepEqual(r.relidos, [false, '[[12,30],null]']);
  assert.deepEqual(r.recusado, [true, 'true', true, true, '[[12,30],null]', false, '[[12,30],[1.8,2.5]]']);
  assert.deepEqual(r.periodo, [true, 'true', true, false, '[13,30]'], 'a period typed with a decimal is refused, then a whole one taken');
  assert.equal(r.resumo[0], false, 'a switched-off scenario hides its parameters');
  assert.equal(r.resumo[1], '');
  assert.equal(r.resumo[2], 'nenhum ajuste', 'only guards at 0: nothing to show');
});

test('market: the timeline cuts the window as the engine does; handles move the split; warnings follow the window', async () => {
  await montar('mercado');
  pedidasMedidas.length = 0;
  await abrirLinha('per');
  await p.page.waitForSelector('#teste-nf [data-linha-tempo] rect');
  assert.ok(pedidasMedidas.length <= 1, 'measures asked once on opening');
  assert.equal(await p.page.locator('#teste-nf .nf-alca').count(), 2, 'two handles in advanced mode');
  assert.match(await p.page.textContent('#teste-nf .nf-barras'), /barras de M30/);

  // Keyboard: right raises the in-sample share by 5, up to 85.
  await p.page.focus('#teste-nf [data-alca="d1"]');
  for (let i = 0; i < 6; i++) { await p.page.keyboard.press('ArrowRight'); await assentada(p.page); }
  let c = await cfg();
  assert.deepEqual([c.is_pct, c.oos2_pct], [85, 5], 'capped at 85, the second out-of-sample share shrinks to keep the sum at 90');
  await p.page.focus('#teste-nf [data-alca="d2"]');
  await p.page.keyboard.press('ArrowRight');
  c = await cfg();
  assert.deepEqual([c.is_pct, c.oos2_pct], [85, 0]);

  // "Start there" moves a start inside the daily-only years to the first intraday day.
  await p.page.evaluate(async () => { const m = await import('/web/screens/configuracao.js'); Object.assign(m.cfgAtual(), { date_from: '2015-06-01' }); window.__w.ctx.repintar(); });
  assert.equal(await p.page.locator('#teste-nf [data-aviso="so_diario"]').count(), 1);
  await p.page.click('#teste-nf [data-comecar]');
  assert.equal((await cfg()).date_from, '2017-01-02');
  assert.equal(await p.page.locator('#teste-nf [data-aviso="so_diario"]').count(), 0);

  const r = await p.page.evaluate(async (MEDIDAS) => {
    const pm = await import('/web/screens/fabrica/passo_mercado.js');
    const ct = await import('/web/screens/fabrica/contas.js');
    const base = { date_from: '2021-06-28', date_to: '2024-06-28', is_pct: 60, oos2_pct: 20, full_from: '', full_to: '', symbol: 'X' };
    // 2.97 years of history enables the 3-year shortcut (2.97 + 0.05 >= 3) but not the 5-year one.
    const curta = { ...MEDIDAS, arquivo_de: '2021-06-20', arquivo_ate: '2024-06-08' };
    const atalhos = pm.periodoAtalhos(curta, base).filter((b) => !b.habilitado).map((b) => b.chave);
    // Dragging the in-sample handle to 93 % of the bars gives 85.
    const f = ct.fatiasDoPeriodo(MEDIDAS, base.date_from, base.date_to, 60, 20);
    const [i0, i1] = ct.recorteDoPeriodo(MEDIDAS, base.date_from, base.date_to);
    const tempoEm = (frac) => {
      let s = 0;
      for (let i = i0; i <= i1; i++) { s += MEDIDAS.barras_dia[i]; if (s >= frac * f.n) return ct.dataMs(MEDIDAS.d0) + (i + 1) * 86400000; }
      return null;
    };
    const d1 = pm.divisaoPorTempo(MEDIDAS, base, 'd1', tempoEm(0.93));
    const d2 = pm.divisaoPorTempo(MEDIDAS, { ...base, oos2_pct: 30 }, 'd1', tempoEm(0.7));
    // A window of two bars: no slices, no handles, no drag effect.
    const duas = { ...MEDIDAS, d0: '2020-01-01', barras_dia: [1, 1], meses_so_diario: [], inicio_intradiario: null };
    const cfgDuas = { ...base, date_from: '2020-01-01', date_to: '2020-01-02' };
    const duasBarras = [ct.fatiasDoPeriodo(duas, cfgDuas.date_from, cfgDuas.date_to, 60, 20), pm.linhaDoTempoPartes(duas, cfgDuas, { avancado: true }).alcas,
      pm.divisaoPorTempo(duas, cfgDuas, 'd1', ct.dataMs('2020-01-02'))];
    // Twelve months without data: six listed and "+6".
    const vazio = { ...MEDIDAS, d0: '2019-01-01', barras_dia: Array.from({ length: 731 }, (_, i) => (i < 365 ? 0 : 10)), meses_so_diario: [], inicio_intradiario: null };
    const avisos = pm.avisosDoPeriodo(vazio, { ...base, date_from: '2019-01-01', date_to: '2020-12-31' });
    const d = document.createElement('div');
    d.innerHTML = pm.avisosHTML(avisos, base);
    // Slices cut at the engine's points: in-sample [0, a), out-of-sample [a, b), second out-of-sample [b, n).
    const [a, b] = ct.cortesDoMotor(f.n, 0.6, 0.2);
    return { atalhos, d1, d2, duasBarras, aviso: d.querySelector('[data-aviso="meses_sem_dado"]').textContent,
      fatias: [f.is.barras, f.oos.barras, f.oos2.barras, a, b - a, f.n - b] };
  }, MEDIDAS);
  assert.deepEqual(r.atalhos, ['5']);
  assert.deepEqual(r.d1, [85, 5]);
  assert.deepEqual(r.d2, [70, 20], 'in-sample 70 with 30 asked gives 20');
  assert.deepEqual(r.duasBarras, [null, '', null]);
  assert.match(r.aviso, /jan 2019, fev 2019, mar 2019, abr 2019, mai 2019, jun 2019 \+6$/);
  assert.deepEqual(r.fatias.slice(0, 3), r.fatias.slice(3));
});

test('helpers: stage settings rows follow their switches; the styled chooser replaces a list once', async () => {
  await montar('mercado');
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/configuracao.js');
    const c = m.cfgAtual();
    const i = c.checks.findIndex((k) => k.key === 'whatif');
    c.checks[i].params.cen_sem_melhores = false;
    const host = document.createElement('div');
    document.body.appendChild(host);
    host.innerHTML = m.ajustesDaEtapaHTML(i);
    let recusar = false;
    m.ligarAjustesDaEtapa(host, i, { gravar: (fn) => { if (recusar) return false; fn(c); return true; } });
    const desabilitadas = () => ['whatif_remove_pct', 'whatif_guarda_pct'].map((k) => host.querySelector(`[data-param="${k}"]`).disabled);
    const out = { antes: desabilitadas(), semParamDaChave: host.querySelector('[data-param="whatif_remove_pct"]').closest('.nf-aj-g').dataset.grupoChave === 'cen_sem_melhores' };
    const sw = host.querySelector('[data-param-chave="cen_sem_melhores"]');
    sw.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    out.depois = [c.checks[i].params.cen_sem_melhores, ...desabilitadas(), sw.getAttribute('aria-checked')];
    recusar = true;
    sw.click();
    out.recusado = [c.checks[i].params.cen_sem_melhores, sw.getAttribute('aria-checked')];
    recusar = false;
    const caixa = host.querySelector('[data-param="whatif_remove_pct"]');
    caixa.value = '7,5';
    caixa.dispatchEvent(new Event('input'));
    caixa.value = 'abc';
    caixa.dispatchEvent(new Event('input'));
    out.valor = c.checks[i].params.whatif_remove_pct;
    host.remove();

    const card = document.createElement('div');
    card.innerHTML = '<div class="qn-card"><div class="qn2"><select class="inp"><option value="a">Alfa</option><option value="b" selected data-obs="nota">Beta</option></select></div></div>';
    document.body.appendChild(card);
    m.listaDeSelects(card);
    m.listaDeSelects(card);
    out.botoes = card.querySelectorAll('.qn-escolha').length;
    out.cara = card.querySelector('.qn-escolha').textContent;
    card.querySelector('.qn-escolha').click();
    out.itens = [...document.querySelectorAll('.qn-lista .qn-item')].map((x) => x.textContent);
    let mudou = 0;
    card.addEventListener('change', () => { mudou += 1; });
    document.querySelector('.qn-lista [data-valor="a"]').click();
    out.escolhido = [card.querySelector('select').value, mudou, card.querySelector('.qn-escolha').textContent, document.querySelectorAll('.qn-lista').length];
    card.remove();
    return out;
  });
  assert.deepEqual(r.antes, [true, true], 'switched off: its parameters are disabled');
  assert.equal(r.semParamDaChave, true, 'a governed parameter sits in its switch\'s group');
  assert.deepEqual(r.depois, [true, false, false, 'true'], 'Space flips the switch');
  assert.deepEqual(r.recusado, [true, 'true'], 'a refused change leaves the switch');
  assert.equal(r.valor, 7.5);
  assert.equal(r.botoes, 1, 'a list already replaced is left alone');
  assert.equal(r.cara, 'Beta ▼');
  assert.deepEqual(r.itens, ['Alfa', '✓Betanota']);
  assert.deepEqual(r.escolhido, ['a', 1, 'Alfa ▼', 0]);
});

test('a typed spread reaches the stored configuration and survives a reload', async () => {
  const run = await novaFabrica('recarga');
  // A page of its own, with the real save route.
  const q = await abrirPagina(prog, {
    antes: (page) => page.route(/\/api\/assets$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ assets: ATIVOS }) })),
  });
  await q.page.addInitScript(() => { localStorage.setItem('qn.nf.avancado', '1'); localStorage.setItem('qn_lang', 'pt'); });
  const montarAqui = async () => {
    await q.page.goto('/');
    await pronta(q.page);
    await q.page.evaluate(async (id) => {
      const app = await import('/web/app.js');
      const nf = await import('/web/screens/nova_fabrica.js');
      const run = await app.api('/api/runs/' + id);
      const host = document.createElement('div');
      host.id = 'teste-nf';
      document.body.prepend(host);
      app.state.curRun = run;
      window.__w = nf.montarNovaFabrica(host, run, { estacao: 'mercado' });
      window.__w.ctx.modoNumero = 'virgula_decimal';
    }, run.id);
    await q.page.waitForSelector('#teste-nf .nf-q[data-linha="cst"]');
    await q.page.click('#teste-nf .nf-q[data-linha="cst"] .nf-ql');
    await q.page.waitForSelector('#teste-nf [data-num="spread_points"]');
  };
  await montarAqui();
  const salvou = q.page.waitForResponse((r) => r.url().endsWith(`/api/runs/${run.id}/config`) && r.request().method() === 'POST');
  await q.page.fill('#teste-nf [data-num="spread_points"]', '1.234,5');
  await q.page.press('#teste-nf [data-num="spread_points"]', 'Enter');
  assert.equal((await salvou).status(), 200);
  await montarAqui();
  assert.equal(await q.page.inputValue('#teste-nf [data-num="spread_points"]'), '1.234,5');
  const c = await q.page.evaluate(async () => (await import('/web/screens/configuracao.js')).cfgAtual());
  assert.deepEqual([c.spread_points, c.spread_mode], [1234.5, 'manual']);
  await q.fechar();
});

// A cost typed in the other language's marks is refused with the number it may have meant only
// where the station keeps that number: a spread, slippage, commission or stop distance is 0 or more
// (below 0 the station shows the cost it had), so for one of them "-1.5" in the comma format is
// told what a cost takes; a swap may be below 0, and its number meant is offered. Each number
// offered, typed in, is kept as it stands.
test('market: a typed cost\'s refusal offers only costs the station keeps as typed', async () => {
  await montar('mercado');
  await abrirLinha('cst');
  const cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
  const casos = [
    // [field, typed, the costs it keeps]
    ['spread_points', '-1.5', [0, Infinity]], ['slippage_points', '\u22122.5', [0, Infinity]],
    ['commission_per_lot', '-3.0', [0, Infinity]], ['min_stop_points', '-0.5', [0, Infinity]],
    ['swap_long_points', '-1.5', [-Infinity, Infinity]],
  ];
  for (const [campo, texto, [min, max]] of casos) {
    const rotulo = `${campo} "${texto}"`;
    const sel = `#teste-nf [data-num="${campo}"]`;
    await p.page.fill(sel, texto);
    await p.page.press(sel, 'Enter');
    await p.page.waitForSelector(`${sel}[aria-invalid="true"]`);
    const dito = await palavrasDoCampo(p.page, sel);
    const lido = ofertasDaRecusa(cat, dito);
    assert.ok(lido && lido.ofertas.length, `${rotulo}: the refusal offers a number: "${dito}"`);
    for (const oferta of lido.ofertas) {
      const x = lerComoATela(',', oferta);
      assert.ok(x >= min && x <= max, `${rotulo}: ${oferta} lies in ${min} to ${max}: "${dito}"`);
      await p.page.fill(sel, oferta);
      await p.page.press(sel, 'Enter');
      await esperarQue(async () => (await cfg())[campo] === x, `${rotulo}: ${oferta} kept as ${x}`, 10000)
        .catch(async () => assert.fail(`${rotulo}: ${oferta} typed, kept as ${(await cfg())[campo]}: "${dito}"`));
    }
  }
});
