// The market and construction stations while the trader works in an open row: a change made there
// (a shortcut, a handle, a chip, a switch, a field) refreshes the row where it stands, so the
// control in hand, its neighbours, a field being typed in and an open explanation stay as they are.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, esperarQue, assentada, montarAssistente, animacoesTerminadas } from './harness.mjs';

const ATIVOS = { assets: [
  { symbol: 'EURUSD', broker: 'x', aba: 'forex', date_from: '2018-01-02', date_to: '2024-06-28', has_spread: true,
    spec: { point_value: 100000, tick_size: 0.00001, min_lot: 0.01, lot_step: 0.01, spread_suggestion_pts: 10, swap_long: -6.5, swap_short: 1.2 } },
  { symbol: 'XAUUSD', broker: 'x', aba: 'metais', date_from: '2018-01-02', date_to: '2024-06-28', has_spread: false,
    spec: { point_value: 100, tick_size: 0.01, min_lot: 0.01, spread_suggestion_pts: 30 } },
] };
// Weekdays from 2018-01-02 to 2024-06-28 with 48 bars each.
const medidasDesde = (ano, mes = 1) => {
  const d0 = Date.UTC(ano, mes - 1, 2), fim = Date.UTC(2024, 5, 28), barras = [];
  for (let d = d0; d <= fim; d += 86400000) barras.push(new Date(d).getUTCDay() % 6 ? 48 : 0);
  const de = new Date(d0).toISOString().slice(0, 10);
  return { ok: true, arquivo_de: de, arquivo_ate: '2024-06-28', d0: de, barras_dia: barras, atr: null };
};
const MEDIDAS = medidasDesde(2018);
let medidas = MEDIDAS;

let prog, p;
let medidasPedidas = 0;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } });
  p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.route(/\/api\/assets$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(ATIVOS) }));
      await page.route(/\/api\/medidas\/periodo\?/, (r) => { medidasPedidas++; return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(medidas) }); });
      await page.route(/\/api\/neighbours\?/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ suggestions: [], available: [] }) }));
      await page.route(/\/api\/runs\/\d+\/config$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"config_json":"{\\"saved\\":{}}"}' }));
    },
  });
  await p.page.addInitScript(() => { localStorage.setItem('qn.nf.avancado', '1'); localStorage.setItem('qn_lang', 'pt'); });
  await p.page.goto('/');
  await pronta(p.page);
});
after(async () => { await p?.fechar(); await prog?.fechar(); });

// The wizard alone in a fresh host, at a station, with one row open (or none) and nothing else pending. A
// new factory is guided; one that has mined before (`minerada`) is not.
async function montar(estacao, linha, { minerada = false } = {}) {
  const r = await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'em lugar ' + estacao }) });
  const run = await r.json();
  const pedidas = medidasPedidas;
  await montarAssistente(p.page, minerada ? { ...run, n_mined_total: 3 } : run, estacao);
  await esperarQue(() => medidasPedidas > pedidas, 'the period measures asked');
  await assentada(p.page);
  // No row asked for: the station as it opens (a factory that has mined opens with none open).
  if (!linha) return;
  if (!(await p.page.locator(`#teste-nf .nf-q.aberta[data-linha="${linha}"]`).count())) await p.page.click(`#teste-nf .nf-q[data-linha="${linha}"] .nf-ql`);
  await p.page.waitForSelector(`#teste-nf .nf-q.aberta[data-linha="${linha}"] .nf-qpad > *`);
  await assentada(p.page);
  // The row opens with a slide: what is measured next (a handle to drag) is read where it rests.
  await animacoesTerminadas(p.page);
}
const cfg = () => p.page.evaluate(async () => JSON.parse(JSON.stringify((await import('/web/screens/configuracao.js')).cfgAtual())));

// Remembers the elements the selectors find now; `mesmos` tells which of them are still those on
// the page (a control drawn again is another element, without the state the trader left in it).
const marcar = (sels) => p.page.evaluate((sels) => {
  window.__marcados = sels.map((s) => { const e = document.querySelector('#teste-nf ' + s); if (!e) throw new Error('nothing at ' + s); return [s, e]; });
}, sels);
const mesmos = () => p.page.evaluate(() => window.__marcados.filter(([s, e]) => document.querySelector('#teste-nf ' + s) === e).map(([s]) => s));
const focado = (sel) => p.page.evaluate((sel) => document.activeElement === document.querySelector('#teste-nf ' + sel), sel);

test('market: a start date typed by keyboard, segment by segment, is taken whole', async () => {
  await montar('mercado', 'per');
  const campo = p.page.locator('#teste-nf [data-data="date_from"]');
  await campo.focus();
  // Month, day and year: the date field's segments follow the browser's own language (English).
  await p.page.keyboard.type('06182022', { delay: 30 });
  await assentada(p.page);
  assert.equal((await cfg()).date_from, '2022-06-18');
  assert.equal(await campo.inputValue(), '2022-06-18');
  assert.equal(await campo.evaluate((e) => e === document.activeElement), true, 'the field keeps the focus');
  // Left, a date typed outside its range shows the stored one.
  await p.page.keyboard.press('Tab');
  await assentada(p.page);
  assert.equal(await campo.inputValue(), '2022-06-18');
});

test('market: a change in the open row leaves its controls where they are', async () => {
  const caixa = '[data-linha-tempo]';
  const casos = [
    // [row, what the trader does, controls that must stay, what shows the change]
    ['per', async () => { await p.page.focus('#teste-nf [data-atalho="tudo"]'); await p.page.keyboard.press('Enter'); },
      ['[data-atalho="tudo"]', '[data-atalho="3"]', '[data-data="date_from"]', '[data-data="date_to"]', caixa, '[data-alca="d1"]'],
      async () => assert.equal(await p.page.getAttribute('#teste-nf [data-atalho="tudo"]', 'aria-pressed'), 'true')],
    ['per', async () => { await p.page.focus('#teste-nf [data-alca="d1"]'); await p.page.keyboard.press('ArrowRight'); },
      ['[data-alca="d1"]', '[data-alca="d2"]', caixa, '[data-divisao="70·20·10"]'],
      async () => assert.equal(await p.page.getAttribute('#teste-nf [data-alca="d1"]', 'aria-valuenow'), '65')],
    ['per', async () => { await p.page.focus('#teste-nf [data-divisao="70·20·10"]'); await p.page.keyboard.press('Space'); },
      ['[data-divisao="70·20·10"]', '[data-divisao="60·20·20"]', caixa, '[data-atalho="3"]'],
      async () => assert.equal(await p.page.getAttribute('#teste-nf [data-divisao="70·20·10"]', 'aria-pressed'), 'true')],
    ['cst', async () => { await p.page.focus('#teste-nf [data-swap]'); await p.page.keyboard.press('Space'); },
      ['[data-swap]', '[data-spread-modo="manual"]', '[data-num="spread_points"]', '[data-num="slippage_points"]'],
      async () => assert.equal(await p.page.locator('#teste-nf [data-num="swap_long_points"]').count(), 0, 'swap fields gone with the swap')],
    ['cst', async () => { await p.page.focus('#teste-nf [data-spread-modo="real"]'); await p.page.keyboard.press('Enter'); },
      ['[data-spread-modo="real"]', '[data-spread-modo="sugerido"]', '[data-num="spread_points"]', '[data-swap]'],
      async () => assert.equal(await p.page.locator('#teste-nf [data-num="spread_points"]').isDisabled(), true, 'a real spread is not typed')],
    ['ativo', async () => { await p.page.click('#teste-nf [data-aba-ativo="metais"]'); },
      ['[data-aba-ativo="metais"]', '[data-aba-ativo="forex"]', '[data-busca]'],
      async () => assert.equal(await p.page.locator('#teste-nf [data-ativo="XAUUSD|x"]').count(), 1)],
    ['ativo', async () => { await p.page.focus('#teste-nf [data-busca]'); await p.page.keyboard.type('xa'); },
      ['[data-busca]', '[data-aba-ativo="forex"]'],
      async () => assert.deepEqual(await p.page.$$eval('#teste-nf [data-ativo]', (b) => b.map((x) => x.dataset.ativo)), ['XAUUSD|x'])],
  ];
  for (const [linha, fazer, ficam, mudou] of casos) {
    await montar('mercado', linha);
    await marcar(ficam);
    const antes = JSON.stringify(await cfg());
    const pedidas = medidasPedidas;
    await fazer();
    await assentada(p.page);
    // A change of the window asks for its measures again (a moment later): their answer is
    // refreshed in place too.
    const janela = (c) => ['symbol', 'broker', 'timeframe', 'date_from', 'date_to'].map((k) => c[k]).join('|');
    if (janela(await cfg()) !== janela(JSON.parse(antes))) {
      await esperarQue(() => medidasPedidas > pedidas, 'the period measures asked again');
      await assentada(p.page);
    }
    await mudou();
    const nome = `${linha}: ${ficam[0]}`;
    if (linha !== 'ativo') assert.notEqual(JSON.stringify(await cfg()), antes, nome + ' changed the configuration');
    assert.deepEqual(await mesmos(), ficam, nome);
    assert.equal(await focado(ficam[0]), true, nome + ': the focus stays on the control pressed');
  }
});

test('market: dragging a period handle recolours the bars in the same box, under the same handle', async () => {
  await montar('mercado', 'per');
  await marcar(['[data-linha-tempo]', '[data-linha-tempo] svg', '[data-alca="d1"]', '[data-alca="d2"]']);
  const cores = () => p.page.$$eval('#teste-nf [data-linha-tempo] rect', (r) => r.map((x) => x.getAttribute('class')).join(' '));
  const antes = await cores();
  const alca = await p.page.locator('#teste-nf [data-alca="d1"]').boundingBox();
  const linha = await p.page.locator('#teste-nf [data-linha-tempo]').boundingBox();
  await p.page.mouse.move(alca.x + alca.width / 2, alca.y + alca.height / 2);
  await p.page.mouse.down();
  // Right across the box: the in-sample slice grows to its ceiling, step by step.
  for (let i = 1; i <= 6; i++) await p.page.mouse.move(alca.x + ((linha.x + linha.width - alca.x) * i) / 6, alca.y + alca.height / 2);
  await p.page.mouse.up();
  await assentada(p.page);
  assert.deepEqual([(await cfg()).is_pct, (await cfg()).oos2_pct], [85, 5], 'the in-sample share at its ceiling, the sealed one made room');
  assert.equal(await p.page.getAttribute('#teste-nf [data-alca="d1"]', 'aria-valuenow'), '85');
  assert.notEqual(await cores(), antes, 'the bars took the new slices');
  assert.deepEqual(await mesmos(), ['[data-linha-tempo]', '[data-linha-tempo] svg', '[data-alca="d1"]', '[data-alca="d2"]']);
});

test('construction: a change in the open row leaves its controls, and an open explanation, where they are', async () => {
  const casos = [
    // [row, what the trader does, controls that must stay, what shows the change]
    ['blk', async () => { await p.page.focus('#teste-nf [data-bloco="RSI"]'); await p.page.keyboard.press('Space'); },
      ['[data-bloco="RSI"]', '.nf-blk-g:has([data-bloco="RSI"]) .nf-chip:not([data-bloco="RSI"])', '.nf-kexp', '[data-busca-bloco]', '[data-massa="familia"]'],
      async () => {
        assert.equal(await p.page.getAttribute('#teste-nf [data-bloco="RSI"]', 'aria-pressed'), 'false');
        assert.match(await p.page.textContent('#teste-nf .nf-kexp'), /RSI/, 'the explanation stays open');
      }],
    ['blk', async () => { await p.page.focus('#teste-nf [data-massa="limpar"]'); await p.page.keyboard.press('Enter'); },
      ['[data-massa="limpar"]', '[data-massa="todos"]', '[data-bloco="RSI"]', '.nf-blk-total'],
      async () => assert.equal(await p.page.locator('#teste-nf .nf-chip.on').count(), 0)],
    ['ord', async () => { await p.page.focus('#teste-nf [data-ordem="stop"]'); await p.page.keyboard.press('Enter'); },
      ['[data-ordem="stop"]', '[data-ordem="market"]', '[data-ordem="limit"]'],
      async () => assert.equal(await p.page.locator('#teste-nf [data-campo="entry_expiry_range"]').count(), 2, 'the pending-order ranges appear')],
    ['sess', async () => { await p.page.focus('#teste-nf [data-sessao="3,12"]'); await p.page.keyboard.press('Enter'); await p.page.focus('#teste-nf [data-sessao="16,23"]'); await p.page.keyboard.press('Enter'); },
      ['[data-sessao="16,23"]', '[data-sessao="3,12"]', '[data-campo="session_start"]'],
      async () => {
        assert.equal(await p.page.locator('#teste-nf [data-campo="session_start"]').isDisabled(), true, 'two windows: no single start');
        assert.match(await p.page.textContent('#teste-nf .nf-janelas'), /03:00.*12:00.*16:00.*23:00/);
      }],
    ['reg', async () => { await p.page.focus('#teste-nf [data-gate="regime_range"]'); await p.page.keyboard.press('Space'); },
      ['[data-gate="regime_range"]', '[data-gate="mare"]', '[data-campo="regime_range_level"]', '[data-reg-tf="H4"]'],
      async () => assert.equal(await p.page.getAttribute('#teste-nf [data-gate="regime_range"]', 'aria-checked'), 'true')],
    ['cond', async () => { await p.page.focus('#teste-nf [data-cond-max="3"]'); await p.page.keyboard.press('Enter'); },
      ['[data-cond-max="3"]', '[data-cond-min="1"]', '[data-cond-max="2"]'],
      async () => assert.equal(await p.page.getAttribute('#teste-nf [data-cond-max="3"]', 'aria-pressed'), 'true')],
  ];
  for (const [linha, fazer, ficam, mudou] of casos) {
    await montar('construcao', linha);
    if (linha === 'blk') {
      // RSI's group open, and the explanation of the chip shown by focusing it.
      if (!(await p.page.locator('#teste-nf [data-bloco="RSI"]').count())) {
        const g = await p.page.evaluate(() => { const cats = window.__w.ctx.catalogo.categorias; return Object.keys(cats).find((k) => cats[k].some((b) => b.name === 'RSI')); });
        await p.page.click(`#teste-nf [data-abre-grupo="${g}"]`);
      }
      await p.page.focus('#teste-nf [data-bloco="RSI"]');
      await p.page.waitForSelector('#teste-nf .nf-kexp');
    }
    await marcar(ficam);
    const antes = JSON.stringify(await cfg());
    await fazer();
    await assentada(p.page);
    await mudou();
    const nome = `${linha}: ${ficam[0]}`;
    assert.notEqual(JSON.stringify(await cfg()), antes, nome + ' changed the configuration');
    assert.deepEqual(await mesmos(), ficam, nome);
    assert.equal(await focado(ficam[0]), true, nome + ': the focus stays on the control pressed');
  }
});

test('an answered row closes, the next one the guide holds opens, and the rest of the station stays', async () => {
  const linha = (l) => `.nf-q[data-linha="${l}"]`;
  // The belt too, but where the answer marks the station as holding an advanced choice (the
  // belt is drawn again with its badge).
  const LADOS = ['.nf-ficha', '.nf-proximo', '.nf-volta'];
  const ESTEIRA = ['.nf-esteira', ...LADOS];
  const apertar = (sel) => async () => {
    await p.page.focus('#teste-nf ' + sel);
    await p.page.keyboard.press('Enter');
  };
  const valor = async (l) => (await p.page.textContent(`#teste-nf ${linha(l)} .nf-qv`)).trim();
  const ativo = async () => {
    await p.page.click('#teste-nf [data-aba-ativo="metais"]');
    await p.page.click('#teste-nf [data-ativo="XAUUSD|x"]');
  };
  // Typed and left with Enter, or with Tab onto the next row's label, which the answer opens.
  const capital = (tecla) => async () => {
    await p.page.fill('#teste-nf [data-campo="capital"]', '25000');
    await p.page.keyboard.press(tecla);
  };
  const casos = [
    // [station, row answered, guided, what the trader does, what must stay, the row open after,
    //  where the focus goes, what shows the answer]
    ['mercado', 'ativo', true, ativo, [linha('conta'), linha('per'), linha('cst'), ...LADOS],
      'tf', '[data-tf="M15"]', async () => assert.equal(await valor('ativo'), 'XAUUSD')],
    ['mercado', 'tf', true, apertar('[data-tf="H1"]'),
      [linha('ativo'), linha('per'), linha('cst'), linha('mtf'), ...ESTEIRA],
      'conta', '[data-plataforma="mt5_hedge"]', async () => assert.equal(await valor('tf'), 'H1')],
    ['mercado', 'conta', true, apertar('[data-plataforma="mt5_netting"]'),
      [linha('ativo'), linha('per'), linha('ref'), ...ESTEIRA],
      'tf', '[data-tf="M15"]', async () => assert.equal((await cfg()).platform, 'mt5_netting')],
    ['mercado', 'mtf', true, apertar('[data-mtf="1"]'), [linha('ativo'), linha('conta'), linha('per'), ...LADOS],
      'tf', '[data-tf="M15"]', async () => assert.equal((await cfg()).mtf, true)],
    ['mercado', 'tf', false, apertar('[data-tf="H4"]'), [linha('ativo'), linha('conta'), linha('per'), ...ESTEIRA],
      null, '.nf-proximo', async () => assert.equal(await valor('tf'), 'H4')],
    ['construcao', 'fam', true, apertar('[data-familia]:not(.on)'),
      [linha('blk'), linha('cond'), linha('reg'), ...ESTEIRA],
      'dir', '[data-direcao="both"]', async () => assert.notEqual((await cfg()).preset, 'padrao')],
    ['construcao', 'dir', true, apertar('[data-direcao="long"]'),
      [linha('fam'), linha('blk'), linha('sess'), ...ESTEIRA],
      null, '.nf-proximo', async () => assert.deepEqual((await cfg()).directions, ['long'])],
    ['risco', 'lote', true, apertar('[data-lote="0.02"]'), [linha('cap'), linha('teto'), ...ESTEIRA],
      'stop', '[data-sl="atr"]', async () => {
        assert.equal(await valor('lote'), '0,02');
        // The stop row it opened takes its range control's keys.
        const antes = (await cfg()).sl_range;
        await p.page.focus('#teste-nf [data-faixa="stop"] [data-fx-alca="1"]');
        await p.page.keyboard.press('ArrowRight');
        await assentada(p.page);
        assert.notDeepEqual((await cfg()).sl_range, antes, 'the stop range moved by its handle');
      }],
    ['risco', 'cap', false, capital('Enter'), [linha('lote'), linha('stop'), linha('teto'), ...ESTEIRA],
      null, '.nf-proximo', async () => assert.equal((await cfg()).capital, 25000)],
    ['risco', 'cap', true, capital('Tab'), [linha('stop'), linha('teto'), ...ESTEIRA],
      'lote', '[data-lote="0.01"]', async () => assert.equal((await cfg()).capital, 25000)],
    ['filtros', 'cota', true, apertar('[data-cota="200"]'), [linha('crit'), linha('fil'), ...LADOS],
      null, '.nf-proximo', async () => assert.equal((await cfg()).target_results, 200)],
  ];
  for (const [estacao, l, guiada, fazer, ficam, abre, foco, mostra] of casos) {
    const nome = `${estacao}/${l}${guiada ? ' guided' : ''}`;
    await montar(estacao, l, { minerada: !guiada });
    await marcar(ficam);
    const antes = JSON.stringify(await cfg());
    const pedidas = medidasPedidas;
    await fazer();
    await assentada(p.page);
    // Another asset asks for its period measures again: their answer lands in place too.
    if ((await cfg()).symbol !== JSON.parse(antes).symbol) {
      await esperarQue(() => medidasPedidas > pedidas, 'the period measures asked again');
      await assentada(p.page);
    }
    await animacoesTerminadas(p.page);
    assert.notEqual(JSON.stringify(await cfg()), antes, nome + ' changed the configuration');
    const abertas = await p.page.$$eval('#teste-nf .nf-q.aberta', (q) => q.map((x) => x.dataset.linha));
    assert.deepEqual(abertas, abre ? [abre] : [], nome + ': the row open after');
    assert.deepEqual(await mesmos(), ficam, nome);
    const onde = await p.page.evaluate(() => document.activeElement.outerHTML.slice(0, 120));
    assert.equal(await focado(foco), true, `${nome}: the focus on ${foco}, not ${onde}`);
    await mostra();
  }
});

// The other rows, the belt, the footer and the side panel stay the elements they were.
test('a row opened or closed by its header is drawn again alone, the rest of the station stays', async () => {
  const linha = (l) => `.nf-q[data-linha="${l}"]`;
  const LADOS = ['.nf-esteira', '.nf-ficha', '.nf-proximo', '.nf-volta'];
  // The header pressed as a trader does: a click on the row's label or on its action word, or
  // Enter on the label reached by keyboard.
  const premer = {
    rotulo: (l) => p.page.click(`#teste-nf ${linha(l)} .nf-ql`),
    palavra: (l) => p.page.click(`#teste-nf ${linha(l)} .nf-qa`),
    enter: async (l) => {
      await p.page.focus(`#teste-nf ${linha(l)} .nf-ql`);
      await p.page.keyboard.press('Enter');
    },
  };
  const tecla = (sel, k) => async () => {
    await p.page.focus('#teste-nf ' + sel);
    await p.page.keyboard.press(k);
  };
  const digitar = (sel, texto) => async () => {
    await p.page.fill('#teste-nf ' + sel, texto);
    await p.page.keyboard.press('Enter');
  };
  const casos = [
    // [station, row open before, how the header is pressed, the row whose header it is, rows that
    //  must stay, a control of the row opened and what pressing it once must do]
    ['mercado', 'tf', 'rotulo', 'conta', ['ativo', 'per', 'cst'],
      tecla('[data-plataforma="mt5_netting"]', 'Enter'),
      (a, d) => assert.deepEqual([a.platform, d.platform], ['mt5_hedge', 'mt5_netting'])],
    ['mercado', 'per', 'palavra', 'cst', ['ativo', 'tf', 'conta'], tecla('[data-swap]', 'Space'),
      (a, d) => assert.equal(d.swap_on, !a.swap_on, 'the swap switched once')],
    ['mercado', 'conta', 'rotulo', 'conta', ['ativo', 'tf', 'per', 'cst'], null, null],
    ['construcao', 'fam', 'enter', 'dir', ['blk', 'cond', 'reg'], tecla('[data-direcao="long"]', 'Enter'),
      (a, d) => assert.deepEqual(d.directions, ['long'])],
    ['risco', 'cap', 'rotulo', 'stop', ['lote', 'teto'],
      tecla('[data-faixa="stop"] [data-fx-alca="1"]', 'ArrowRight'),
      (a, d) => assert.ok(d.sl_range[1] > a.sl_range[1], 'the stop range grew by its handle')],
    ['alvo', null, 'enter', 'alvo', [], digitar('[data-faixa="alvo"] [data-fx-caixa="1"]', '9'),
      (a, d) => assert.ok(d.rr_range[1] > a.rr_range[1], 'the target range grew by its box')],
    ['saidas', null, 'rotulo', 'bars', ['trail', 'be', 'hold', 'fri', 'frin'],
      tecla('[data-chave="bars"]', 'Space'),
      (a, d) => assert.equal(d.exit_bars_on, !a.exit_bars_on, 'the exit after bars switched once')],
    ['filtros', 'crit', 'palavra', 'fil', ['cota'], tecla('[data-fil-add]:not(.uso)', 'Enter'),
      (a, d) => assert.equal(d.filters.length, a.filters.length + 1, 'one filter added')],
    ['robustez', 'rig', 'enter', 'etp', [], tecla('[data-etp="duplicar"]', 'Enter'),
      (a, d) => assert.equal(d.checks.length, a.checks.length + 1, 'one stage added')],
  ];
  for (const [estacao, antes, como, l, ficam, apertar, mostra] of casos) {
    const nome = `${estacao}: ${antes || 'none'} open, ${como} of ${l}`;
    await montar(estacao, antes, { minerada: true });
    const marcas = [...ficam.map(linha), ...LADOS];
    await marcar(marcas);
    await premer[como](l);
    await assentada(p.page);
    await animacoesTerminadas(p.page);
    const abertas = await p.page.$$eval('#teste-nf .nf-q.aberta', (q) => q.map((x) => x.dataset.linha));
    const abre = l === antes ? null : l;
    assert.deepEqual(abertas, abre ? [abre] : [], nome + ': the row open after');
    const expandido = await p.page.getAttribute(`#teste-nf ${linha(l)} .nf-ql`, 'aria-expanded');
    assert.equal(expandido, abre ? 'true' : 'false', nome + ': the label says whether its row is open');
    assert.deepEqual(await mesmos(), marcas, nome);
    const onde = await p.page.evaluate(() => document.activeElement.outerHTML.slice(0, 120));
    assert.equal(await focado(`${linha(l)} .nf-ql`), true, `${nome}: the focus on its label, not ${onde}`);
    if (!apertar) continue;
    const a = await cfg();
    await apertar();
    await assentada(p.page);
    mostra(a, await cfg());
  }
});

test('a line of the sheet naming a row of the station shown opens that row alone, the focus in it', async () => {
  const linha = (l) => `.nf-q[data-linha="${l}"]`;
  const LADOS = ['.nf-esteira', '.nf-ficha', '.nf-proximo', '.nf-volta'];
  const casos = [
    // [station, row open before, the sheet's line pressed, rows that must stay]
    ['mercado', 'per', 'mercado:cst', ['ativo', 'tf', 'conta']],
    ['construcao', 'fam', 'construcao:dir', ['blk', 'cond']],
    ['construcao', null, 'construcao:sess', ['dir', 'cond']],
  ];
  for (const [estacao, antes, ir, ficam] of casos) {
    const nome = `${estacao}: ${antes || 'none'} open, the sheet's ${ir}`;
    const l = ir.split(':')[1];
    await montar(estacao, antes, { minerada: true });
    const marcas = [...ficam.map(linha), ...LADOS];
    await marcar(marcas);
    await p.page.click(`#teste-nf .nf-ficha [data-ir="${ir}"]`);
    await assentada(p.page);
    await animacoesTerminadas(p.page);
    assert.deepEqual(await p.page.$$eval('#teste-nf .nf-q.aberta', (q) => q.map((x) => x.dataset.linha)), [l], nome + ': the row open after');
    assert.deepEqual(await mesmos(), marcas, nome);
    const onde = await p.page.evaluate(() => document.activeElement.outerHTML.slice(0, 120));
    assert.equal(await p.page.evaluate((sel) => !!document.activeElement.closest(sel), `#teste-nf ${linha(l)}`), true, `${nome}: the focus in the row opened, not ${onde}`);
  }
});

test('market: on a narrow screen the timeline\'s axis keeps only the months its box has room for', async () => {
  // Just under two years of history: one tick per month start.
  medidas = medidasDesde(2022, 7);
  const tamanho = p.page.viewportSize();
  try {
    await p.page.setViewportSize({ width: 420, height: 800 });
    await montar('mercado', 'per');
    const rotulos = await p.page.$$eval('#teste-nf .nf-lt-eixo span', (s) => s.map((x) => { const r = x.getBoundingClientRect(); return [x.textContent, r.left, r.right]; }));
    const largura = await p.page.$eval('#teste-nf [data-linha-tempo]', (c) => c.clientWidth);
    assert.ok(rotulos.length > 1, JSON.stringify(rotulos));
    for (let i = 1; i < rotulos.length; i++) assert.ok(rotulos[i][1] > rotulos[i - 1][2], `${rotulos[i - 1][0]} and ${rotulos[i][0]} overlap in a box of ${largura} px: ${JSON.stringify(rotulos)}`);
  } finally {
    medidas = MEDIDAS;
    await p.page.setViewportSize(tamanho);
  }
});
