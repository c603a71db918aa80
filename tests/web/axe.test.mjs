// axe-core (a development dependency of these tests) run on every view a trader can open, in each
// theme: every screen of the rail and the data screen's tabs, the factory list, every station of the
// wizard, a factory's strategy list and each of its tabs, every tab of a strategy's report and of a
// portfolio's report, the Master with rows ticked and on each of its steps (the creator too), every
// tab of the settings (the remote access switched on too), the program's dialogs (the time-zone
// question before an export, the remote access's new password, a trade's snapshot with every colour
// of its level legend) and its toasts. Any serious or critical finding fails,
// named with its rule, the view and the theme, and the first nodes it hit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, rotaJson, menuDaBarra, fabricaAberta } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const amostra = { csv_path: join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
// Refined strategies that went through the walk-forward stage: the report's head wears the
// refinement badge and its walk-forward tab draws every part.
const janelas = [1, 2, 3].map((i) => ({ i, is_de: '2020-01-01', is_ate: '2020-03-31', oos_de: '2020-04-01', oos_ate: '2020-04-30', trades: 3 + i, net: i === 2 ? -4 : 12, dd_pct: 2.5, barras_is: 600, barras_oos: 200 }));
const walkForward = {
  'walk_forward.pct_profitable_runs': 66.7, 'walk_forward.total_oos_net': 20, 'walk_forward.runs': 3, 'walk_forward.mode': 'ancorado', 'walk_forward.max_dd_by_run_pct': 2.5,
  'walk_forward.max_profit_by_run_pct': 50, 'walk_forward.min_trades_in_run': 4, 'walk_forward.best_combo_runs': 3, 'walk_forward.best_combo_oos_pct': 20, 'walk_forward.best_combo_score': 70,
  'walk_forward.matrix': [{ runs: 3, oos_pct: 20, passed: true, score: 70, net: 20, pct_profitable: 66.7, janelas }, { runs: 3, oos_pct: 30, passed: false, score: 20, net: -3, pct_profitable: 33, falhas: ['net'], janelas }],
};
const metricas = (i) => ({ net_money: 100 + i, pf: 1.2 + i / 10, win: 45 + i, n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true,
  origem: 'refino', origem_pai: 1, refino_passos: 1, refino_eixos: 'stop', origem_regra: 'RSI(14) < 30', ...walkForward });

// The broker's time zone changed under the strategy (the red chip): its export asks first.
const FUSO_VERMELHO = { chip: 'UTC+2 → UTC+3', mostrar: true, aviso: 'g1', estado: 'mudou', nota: 'Measured on the bars.',
  linhas: ['The broker time zone changed.', 'The advisor does not trade on this account.'] };
// A trade's snapshot whose levels take every colour of the palette, with triggers, a trailing basket
// and the rule's verdict.
const barrasDaFoto = Array.from({ length: 24 }, (_, k) => ({ t: `2024-01-02 ${String(k).padStart(2, '0')}:00`, o: 1.1, h: 1.12, l: 1.09, c: k % 3 ? 1.11 : 1.095, dentro: k >= 6 && k <= 14 }));
const FOTO = {
  bars: barrasDaFoto, side: 'long', pnl: 40, entry: 1.1, exit: 1.115, sl: 1.085, tp: 1.125, entry_i: 6, exit_i: 14, bars_held: 8, reason: 'trail', casas: 5,
  niveis: Array.from({ length: 8 }, (_, j) => ({ rotulo: `Level ${j + 1}`, valores: barrasDaFoto.map(() => 1.09 + j * 0.004) })),
  gatilhos: [{ rotulo: 'RSI crossed 30', barras: [5, 9] }],
  cesta: { modo: 'rastro', degraus: [{ i: 6, preco: 1.1 }, { i: 9, preco: 1.098 }], pico: 1.118, gatilho: 1.112 },
  veredito: { barra: 5, descricao: 'RSI(14) < 30', logica: 'OR', condicoes: [
    { ok: true, texto: 'RSI(14) < 30', op: 'LT', esquerda: 25.5, direita: 30, caminho: 'entry>OR[0]' },
    { ok: false, texto: 'Close > EMA(50)', op: 'GT', esquerda: 1.1, direita: 1.2, caminho: 'entry>OR[1]' },
    { ok: false, texto: 'Hour ≥ 8', op: 'GE', esquerda: 5, direita: 8, caminho: 'filter' },
  ] },
};
// Remote access switched on, no device signed in yet.
const REMOTO_LIGADO = { ligado: true, escutando: [{ url: 'https://192.168.0.9:8770' }], aparelhos: [], desligado_por_erros: false, desligado_so_na_memoria: false, motivo_sem_porta: '' };
const QR = { svg: '<svg viewBox="0 0 4 4" width="120" height="120" aria-hidden="true"><rect width="2" height="2"/></svg>', vence_s: 300 };
const jsonDe = (r, corpo) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(corpo) });
// A money-management study whose best rule (the best net over drawdown) is worse than no cap in
// both net and drawdown, and a rule that is better: the best row shows the red and the green figures
// and the dimmed count over its highlight.
const regra = (teto, liquido, dd_pct, dd_money) => ({ teto, teto_ativo: teto, liquido, saldo_final: 10000 + liquido, dd_pct, dd_money,
  max_consec_losses: 3, max_simultaneas: 2, vezes_no_teto: 4, n_trades: 40, recusados: 5 });
const GESTAO = { contexto: { date_from: '2020-01-01', date_to: '2020-06-30' }, n_membros: 2, ativos: ['EURUSD'],
  sem_teto: regra(0, 100, 5, 50), por_teto: [regra(1, 80, 6, 10), regra(2, 120, 4, 100)], por_ativo: [regra(1, 130, 3, 10), regra(2, 90, 7, 100)] };

let prog;
let semeado;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true });
  semeado = semearBanco(prog, {
    runs: [{ name: 'Semeada', symbol: 'EURUSD', timeframe: 'H1', mined: 5000, strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) },
      { name: 'Nova' }],
    master: { strategies: [[0, 0], [0, 1]] },
  });
  const [a, b] = semeado.strategies[0];
  semeado.portfolio = (await rotaJson(prog, '/api/runs/' + semeado.runs[0] + '/portfolios', { name: 'AB', strategy_ids: [a, b] })).id;
});
after(async () => { await prog?.fechar(); });

// The serious and critical findings on the page as it stands, as lines of text.
async function achados(page, onde) {
  await assentada(page);
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel="stylesheet"]')].every((l) => l.sheet));
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  const violacoes = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, n: v.nodes.length, nos: v.nodes.slice(0, 5).map((x) => x.target.join(' ') + (x.failureSummary ? ' — ' + x.failureSummary.split('\n').slice(1, 2).join('').trim() : '')) }));
  });
  return violacoes.map((v) => `${onde}: ${v.id} (${v.impact}, ${v.n} nodes): ${v.nos.join(' | ')}`);
}

// Each tab of the strip `faixa` in turn (the tabs the screen shows), `pronto` awaited after a press.
async function cadaAba(page, faixa, onde, todos, pronto) {
  const abas = await page.$$eval(faixa, (els) => els.map((el) => [el.getAttribute('data-rt') ?? el.getAttribute('data-tab') ?? el.getAttribute('data-aba'), el.textContent.trim()]));
  assert.ok(abas.length > 1, faixa + ' shows its tabs');
  for (const [id, nome] of abas) {
    const aba = page.locator(faixa).filter({ hasText: nome }).first();
    await aba.click();
    await page.waitForFunction(([f, k]) => [...document.querySelectorAll(f)].some((el) => (el.getAttribute('data-rt') ?? el.getAttribute('data-tab') ?? el.getAttribute('data-aba')) === k && (el.getAttribute('aria-selected') === 'true' || el.classList.contains('on'))), [faixa, id]);
    if (pronto) await pronto(id);
    todos.push(...await achados(page, `${onde}, ${nome} tab`));
  }
}

// A dialog opened through the program's own modules, checked, then closed by Escape.
const DIALOGOS = [
  ['yes/no dialog', () => import('/web/confirmar.js').then((m) => { m.confirmar({ titulo: 'Delete?', texto: 'It cannot be undone.', sim: 'Delete', nao: 'Keep' }); })],
  ['choice dialog', () => import('/web/confirmar.js').then((m) => { m.escolher({ titulo: 'Which?', texto: 'Pick one.', opcoes: [{ valor: 'a', rotulo: 'First' }, { valor: 'b', rotulo: 'Second' }], nao: 'Cancel' }); })],
  ['name dialog', () => import('/web/pedir.js').then((m) => { m.pedirNome({ titulo: 'Rename', rotulo: 'Name', valor: 'Bank', sim: 'Save', nao: 'Cancel' }); })],
  ['new factory dialog', () => import('/web/app.js').then((m) => { m.newFactory(); })],
];

const TEMAS = ['vorlith', 'dark', 'light'];

for (const tema of TEMAS) {
  test(`axe finds nothing serious on any view: ${tema} theme`, { timeout: 280000 }, async () => {
    // Reduced motion: no colour is read halfway through a transition.
    const p = await abrirPagina(prog, { reduzir: true, locale: 'en-US', antes: async (page) => {
      await page.addInitScript((t) => { localStorage.setItem('qn_theme', t); localStorage.setItem('qn.nf.avancado', '1'); }, tema);
      await page.route(/\/api\/portfolios\/\d+\/gestao$/, (r) => jsonDe(r, GESTAO));
    } });
    const { page } = p;
    const todos = [];
    await page.goto('/');
    await pronta(page);
    await page.waitForSelector('.ini-rodape');
    todos.push(...await achados(page, 'home'));
    for (const [tela, pronto] of [['dados', 'tr.frow'], ['fabricas', '.fcard'], ['master', '.hx-card, .hx-quadro'], ['vivo', '.vv-legenda'], ['guia', '#screen h1, #screen h2'], ['ajustes', '.aj-tabs']]) {
      await page.click(`.rail [data-screen="${tela}"]`);
      await page.waitForFunction((n) => window.__qnTela === n, tela);
      await page.waitForSelector(pronto);
      todos.push(...await achados(page, tela));
      if (tela === 'dados') await cadaAba(page, '.dd-aba', 'data', todos);
      if (tela === 'ajustes') await cadaAba(page, '.aj-tabs [role="tab"]', 'settings', todos);
    }
    // Remote access switched on, and the question its new password asks first.
    const remoto = /\/api\/remoto(\/qr)?$/;
    await page.route(remoto, (r) => jsonDe(r, new URL(r.request().url()).pathname.endsWith('/qr') ? QR : REMOTO_LIGADO));
    await page.click('.aj-tabs [data-aba="remoto"]');
    await page.waitForSelector('.rem.no-ar .rem-qr svg');
    await page.waitForFunction(() => !document.querySelector('[data-rem]:disabled'));
    todos.push(...await achados(page, 'settings, remote access on'));
    await page.click('[data-rem="senha"]');
    await page.waitForSelector('.modal .mcard[role="dialog"]');
    todos.push(...await achados(page, 'remote access, new password dialog'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal'));
    await page.unroute(remoto);
    // The Master: a row ticked (its action bar shown), then each of its steps.
    await page.click('.rail [data-screen="master"]');
    await page.click('#mst-recolher');
    await page.waitForSelector('#mst-corpo .rcb[data-sid]');
    await page.click('#mst-corpo .rcb[data-sid] >> nth=0');
    await page.waitForSelector('#mst-barra #actm-portfolio');
    todos.push(...await achados(page, 'master, a row ticked'));
    await page.click('[data-etapa="criador"]');
    await page.waitForSelector('#mst-criador #cri-iniciar, #mst-criador #cri-parar');
    todos.push(...await achados(page, 'master, creator'));
    await page.click('#mst-criador .qn-card-hd >> nth=0');
    todos.push(...await achados(page, 'master, creator, a card opened'));
    await page.click('[data-etapa="relatorio"]');
    await page.waitForSelector('[data-etapa="relatorio"][aria-current="step"]');
    todos.push(...await achados(page, 'master, report step'));
    // Every station of a factory never mined.
    await page.evaluate(async (id) => (await import('/web/app.js')).openFactory({ id, name: 'Nova' }), semeado.runs[1]);
    await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
    for (;;) {
      const estacao = await page.getAttribute('.nf-etapa', 'data-estacao');
      todos.push(...await achados(page, 'station ' + estacao));
      if (!(await page.locator('[data-proximo]').count())) break;
      await page.click('[data-proximo]');
      await page.waitForFunction((e) => document.querySelector('.nf-etapa')?.dataset.estacao !== e, estacao);
    }
    // The filled factory: its strategy list and each of its tabs, every tab of a strategy's report
    // and of its portfolio's report.
    await page.route(/\/api\/strategies\/\d+\/report/, async (r) => {
      const resp = await r.fetch();
      return r.fulfill({ response: resp, body: JSON.stringify({ ...(await resp.json()), fuso: FUSO_VERMELHO }) });
    });
    await page.route(/\/api\/strategies\/\d+\/trade-bars/, (r) => jsonDe(r, FOTO));
    await fabricaAberta(page, { id: semeado.runs[0], name: 'Semeada' });
    // Sorted by a column: the heading carries the order.
    await page.click('#bankbody .sorth >> nth=0');
    await page.waitForSelector('#bankbody th[aria-sort]');
    todos.push(...await achados(page, 'strategy list'));
    await cadaAba(page, '.res-abas [data-tab]', 'strategy list', todos);
    await page.click('.res-abas [data-tab="approved"]');
    await page.waitForSelector('#bankbody tr.drow');
    // Two rows ticked and a portfolio asked of them: the dialog that asks where it goes.
    for (const k of [0, 1]) await page.click(`#bankbody .rcb[data-sid] >> nth=${k}`);
    await menuDaBarra(page, 'portfolio');
    todos.push(...await achados(page, 'strategy list, two rows ticked, the portfolio menu'));
    await page.click('#act-port');
    await page.waitForSelector('.modal .port-destino');
    todos.push(...await achados(page, 'portfolio destination dialog'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal'));
    for (const k of [0, 1]) await page.click(`#bankbody .rcb[data-sid] >> nth=${k}`);
    await page.click('#bankbody tr.drow td:nth-child(3)');
    await page.waitForSelector('.rel-tabs [data-rt="resumo"][aria-selected="true"]');
    todos.push(...await achados(page, 'strategy report'));
    await cadaAba(page, '.rel-tabs [data-rt]', 'strategy report', todos, (id) => id === 'wf' && page.waitForSelector('#rpane .wf-diz'));
    // A trade's snapshot, from the Trades tab.
    await page.click('.rel-tabs [data-rt="trades"]');
    await page.click('#rpane tbody tr[data-i="0"]');
    await page.waitForSelector('.foto-ov .foto-leg');
    todos.push(...await achados(page, 'trade snapshot'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal'));
    // The export under the red time-zone chip asks first.
    await page.click('#rel-mq5');
    await page.waitForSelector('.modal .fuso-dialogo');
    todos.push(...await achados(page, 'time-zone dialog'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal'));
    await page.click('[data-tab="portfolios"]');
    await page.waitForSelector(`#bankbody tr.drow[data-pid="${semeado.portfolio}"]`);
    await page.click(`#bankbody tr.drow[data-pid="${semeado.portfolio}"] td:nth-child(3)`);
    await page.waitForSelector('.rel-tabs [data-rt="corr"]');
    await page.waitForSelector('.rel-tabs [data-rt="resumo"][aria-selected="true"]');
    todos.push(...await achados(page, 'portfolio report'));
    await cadaAba(page, '.rel-tabs [data-rt]', 'portfolio report', todos);
    // The dialogs, over the report.
    for (const [nome, abrir] of DIALOGOS) {
      await page.evaluate(abrir);
      await page.waitForSelector('.modal .mcard[role="dialog"]');
      todos.push(...await achados(page, nome));
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.modal'));
    }
    // A toast of each kind, one at a time (they show in the same place).
    for (const tipo of ['ok', 'bad', 'info']) {
      await page.evaluate(async (k) => { const { toast } = await import('/web/app.js'); toast('The file was read: 4,000 bars.', k, 60000); }, tipo);
      await page.waitForSelector('.qn-toast.' + tipo);
      todos.push(...await achados(page, tipo + ' toast'));
      await page.evaluate(() => document.querySelector('.qn-toast').remove());
    }
    assert.deepEqual(todos, []);
    await p.fechar();
  });
}
