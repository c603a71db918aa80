// The strategy report's head and tabs as a trader reads them: a refined strategy's badge and what
// its tooltip says, the walk-forward tab's lines under the matrix and its footer, the snapshot's
// legend of a basket, the retest cards on a narrow window, the funnel's stage cards moving, and the
// open report drawn again in a new language.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPronta, semearBanco, assentada, esperarQue, prenderLeitura, fabricaAberta } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const AMOSTRA_H1 = join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv');
const contextoReal = { csv_path: AMOSTRA_H1, symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } }); });
after(async () => { await prog?.fechar(); });

const metricas = (extra = {}) => ({ net_money: 120, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 60, pf_em_dolar: true, ...extra });

async function abrirFabrica(runId, opcoes = {}) {
  const p = await abrirPronta(prog, opcoes);
  await fabricaAberta(p.page, { id: runId, name: 'f' + runId });
  return p;
}

// The reader's language, as the settings screen changes it (kept in the program's settings).
// The screen draws itself again in the new language; the test waits for that before going on.
async function idioma(page, l) {
  await page.evaluate((x) => import('/web/i18n.js').then((m) => m.definirIdioma(x)), l);
  await assentada(page);
}

// A report built here, drawn as if its route had answered, on the tab asked.
const mostrar = (page, rel, metricasDet, aba) => page.evaluate(async ([r, m, a]) => {
  const mod = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
  mod.test_mostrarRelatorio(document.querySelector('#screen'), r, { metrics_json: JSON.stringify(m) }, a);
}, [rel, metricasDet, aba]);

test('a refined strategy opened from the grid wears its badge; the tooltip names the axes it changed and the rule it came from', async () => {
  const refinada = { origem: 'refino', origem_pai: 7, refino_passos: 3, refino_eixos: 'stop,nivel,janela_x', origem_regra: 'Compra quando RSI(14) < 30' };
  const casos = [
    { nome: 'refined, with what the refinement stored', metricas: refinada, selo: true, dica: 'Nasceu do refino de outra estratégia. Mudou: Stop, Nível, janela_x. Regra antes do refino: Compra quando RSI(14) < 30' },
    { nome: 'refined before the axes and the former rule were kept', metricas: { origem: 'refino', origem_pai: 7, refino_passos: 1 }, selo: true, dica: 'Nasceu do refino de outra estratégia. Mudou: —. Regra antes do refino: —' },
    { nome: 'mined, not refined', metricas: {}, selo: false },
  ];
  const { runs, strategies } = semearBanco(prog, { runs: [{ name: 'refino', strategies: casos.map((c) => ({ status: 'APROVADO', metrics: metricas(c.metricas), context: contextoReal })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  for (const [k, caso] of casos.entries()) {
    const sid = strategies[0][k];
    await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
    await page.waitForFunction((s) => new RegExp('#' + s + '\\b').test(document.querySelector('.rel-id')?.textContent || ''), sid, { timeout: 60000 });
    const visto = await page.evaluate(() => {
      const selo = [...document.querySelectorAll('.rel-id .badge')].find((b) => b.textContent.includes('⇗'));
      const status = document.querySelector('.rel-id .badge');
      return selo ? { texto: selo.textContent, dica: selo.title, depoisDoStatus: status.nextElementSibling === selo } : null;
    });
    if (!caso.selo) { assert.equal(visto, null, caso.nome + ': no refinement badge'); continue; }
    assert.ok(visto, caso.nome + ': the badge is shown');
    assert.equal(visto.texto.trim(), '⇗ refinada', caso.nome);
    assert.equal(visto.dica, caso.dica, caso.nome + ': tooltip');
    assert.ok(visto.depoisDoStatus, caso.nome + ': the badge follows the status badge');
  }
  // The same badge in English: a record without the mother's genome has only her Portuguese rule,
  // which an English screen does not show.
  await idioma(page, 'en');
  await mostrar(page, { strategy: { id: strategies[0][0], origem: 'refino', status: 'APROVADO' }, trades: [] }, refinada, 'resumo');
  const en = await page.$eval('.rel-id .badge.rf', (b) => [b.textContent.trim(), b.title]);
  await idioma(page, 'pt');
  assert.deepEqual(en, ['⇗ refined', 'Born from refining another strategy. Changed: Stop, Level, janela_x. Rule before the refinement: —']);
  await p.fechar();
});

test('a refined strategy keeps what its badge says after "Test robustness": the tooltip reads the same when the report is opened again', async () => {
  const refinada = { origem: 'refino', origem_pai: 7, refino_passos: 2, refino_eixos: 'stop,alvo', origem_regra: 'Compra quando RSI(14) < 30', refino_parou_por: 'motivo.refino.sem_ganho' };
  const { runs, strategies } = semearBanco(prog, { runs: [{ name: 'remedida', strategies: [{ status: 'APROVADO', metrics: metricas(refinada), context: contextoReal }, { status: 'APROVADO', metrics: metricas(), context: contextoReal }] }] });
  const [sid, outra] = strategies[0];
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const abrir = async (s) => {
    await page.click(`#bankbody tr[data-sid="${s}"] td:nth-child(3)`);
    await page.waitForFunction((x) => new RegExp('#' + x + '\\b').test(document.querySelector('.rel-id')?.textContent || ''), s, { timeout: 60000 });
    await assentada(page);
  };
  const dica = () => page.$eval('.rel-id .badge.rf', (b) => b.title);
  await abrir(sid);
  const antes = await dica();
  assert.equal(antes, 'Nasceu do refino de outra estratégia. Mudou: Stop, Alvo. Regra antes do refino: Compra quando RSI(14) < 30');
  await page.click('#rel-testar');
  await page.waitForFunction(() => document.querySelector('#funnel-result .funil-chips'), null, { timeout: 120000 });
  await assentada(page);
  await abrir(outra);
  await abrir(sid);
  assert.equal(await dica(), antes, 'the tooltip after the re-measure');
  await p.fechar();
});

test('walk-forward: the lines under the matrix count the windows against the minimum and name the best combination; the footer reads its figures', async () => {
  const { runs } = semearBanco(prog, { runs: [{ name: 'wf', strategies: [{ status: 'APROVADO', metrics: metricas() }] }] });
  const p = await abrirFabrica(runs[0], { contexto: { viewport: { width: 1400, height: 900 } } });
  const { page } = p;
  // Ten windows, six of them profitable: with no stored minimum share, 55% of ten asks for six.
  const janelas = Array.from({ length: 10 }, (_, i) => ({ i: i + 1, is_de: '2021-01-01', is_ate: '2021-06-30', oos_de: '2021-07-01', oos_ate: '2021-08-31', trades: 4 + i, net: i < 6 ? 20 : -5, dd_pct: 3, barras_is: 900, barras_oos: 300 }));
  const matriz = [
    { runs: 10, oos_pct: 20, passed: true, score: 72, net: 95, pct_profitable: 60, janelas },
    { runs: 10, oos_pct: 30, passed: false, score: 40, net: -8, pct_profitable: 30, falhas: ['net'], janelas: janelas.map((j) => ({ ...j, net: -1 })) },
    { runs: 5, oos_pct: 20, passed: false, score: 10, net: -3, pct_profitable: 20, falhas: [], janelas: [] },
  ];
  const base = { 'walk_forward.pct_profitable_runs': 60, 'walk_forward.matrix': matriz, 'walk_forward.total_oos_net': 95, 'walk_forward.runs': 10, 'walk_forward.mode': 'ancorado' };
  const casos = [
    { nome: 'the best combination stored with its numbers, both figures stored', extra: { 'walk_forward.best_combo_runs': 10, 'walk_forward.best_combo_oos_pct': 20, 'walk_forward.best_combo_score': 72.4, 'walk_forward.best_combo': 'ignorado', 'walk_forward.max_profit_by_run_pct': 31.6, 'walk_forward.min_trades_in_run': 4 },
      melhor: '10 janelas × 20% fora, nota 72%', conc: '31,6%', trades: '4' },
    { nome: 'only the best combination\'s text, a stored minimum share of 70%', extra: { 'walk_forward.best_combo': '10×20', 'walk_forward.min_profitable_runs_pct': 70, 'walk_forward.max_profit_by_run_pct': 100, 'walk_forward.min_trades_in_run': 0 },
      melhor: '10×20', conc: '100,0%', trades: '0', minimo: 7, pct: 70, cor: 'amber' },
    { nome: 'neither the best combination nor the footer figures stored', extra: {}, melhor: '—', conc: '—', trades: '—' },
  ];
  for (const caso of casos) {
    await mostrar(page, { strategy: { id: 1 }, trades: [] }, { ...base, ...caso.extra }, 'wf');
    const visto = await page.evaluate(() => {
      const sob = document.querySelector('#rpane .wf-sob');
      const diz = document.querySelector('#rpane .wf-diz');
      const span = sob && sob.querySelector('span[style]');
      return {
        sob: sob && sob.textContent, cor: span && span.getAttribute('style'), linhas: sob ? sob.querySelectorAll('br').length + 1 : 0,
        diz: diz && { titulo: diz.querySelector('b').textContent, figs: [...diz.querySelectorAll('.fig')].map((f) => [f.querySelector('span').textContent, f.querySelector('b').textContent]), texto: diz.textContent },
      };
    });
    const minimo = caso.minimo ?? 6;
    assert.ok(visto.sob, caso.nome + ': lines under the matrix');
    assert.equal(visto.linhas, 2, caso.nome + ': two lines');
    assert.match(visto.sob, new RegExp(`6 de 10 janelas lucrativas na combinação de referência; o mínimo é ${minimo} \\(${caso.pct ?? 55}% das janelas\\)\\.`), caso.nome);
    assert.match(visto.cor, new RegExp(`var\\(--${caso.cor ?? 'green'}\\)`), caso.nome + ': the count is green when it reaches the minimum');
    assert.ok(visto.sob.endsWith(`1 de 3 combinações passaram · melhor: ${caso.melhor}`), caso.nome + ': ' + visto.sob);
    assert.ok(visto.diz, caso.nome + ': the footer box');
    assert.equal(visto.diz.titulo, 'O que isto diz', caso.nome);
    assert.deepEqual(visto.diz.figs, [['Maior parte do lucro numa só janela', caso.conc], ['Menos trades numa janela', caso.trades]], caso.nome);
    assert.match(visto.diz.texto, /corta o histórico em janelas/, caso.nome + ': the explanation');
  }
  // The matrix with its lines and the chosen combination's windows side by side on a wide window,
  // one under the other from 1,100 pixels down.
  const lado = async () => page.evaluate(() => {
    const mat = document.querySelector('#rpane table.wf-mat').getBoundingClientRect();
    const sob = document.querySelector('#rpane .wf-sob').getBoundingClientRect();
    const jan = document.querySelector('#rpane .wf-jan table').getBoundingClientRect();
    const pane = document.querySelector('#rpane').getBoundingClientRect();
    return { mat, sob, jan, pane };
  });
  let g = await lado();
  assert.ok(g.sob.top >= g.mat.bottom, 'the lines stand under the matrix');
  assert.ok(g.jan.left >= g.pane.left + g.pane.width / 2 - 20, 'the windows table stands in the right half');
  assert.ok(g.jan.top < g.sob.bottom, 'beside the matrix, not under it');
  assert.ok(g.jan.width < g.pane.width / 2, 'the windows table keeps to its content');
  // A failed combination chosen: the verdict's paragraphs in two columns, the failure text across both.
  await page.click('#rpane [data-cel="10:30"]');
  const ver = await page.evaluate(() => {
    const caixa = document.querySelector('#rpane .wf-ver').getBoundingClientRect();
    const [oque, resultado] = [...document.querySelectorAll('#rpane .wf-ver p')].map((x) => x.getBoundingClientRect());
    const porque = [...document.querySelectorAll('#rpane .wf-ver p')].find((x) => /não passou/.test(x.textContent)).getBoundingClientRect();
    return { caixa, oque, resultado, porque };
  });
  assert.ok(ver.resultado.left > ver.oque.right && ver.resultado.top < ver.oque.bottom && ver.oque.top < ver.resultado.bottom, 'the first two paragraphs side by side');
  assert.ok(ver.porque.top >= ver.oque.bottom && ver.porque.width > ver.caixa.width * 0.8, 'the failure text across both columns');
  await page.setViewportSize({ width: 1000, height: 900 });
  g = await lado();
  assert.ok(g.jan.top >= g.sob.bottom, 'on a narrow window the windows come under the matrix and its lines');
  await page.setViewportSize({ width: 1400, height: 900 });
  // In English.
  await idioma(page, 'en');
  await mostrar(page, { strategy: { id: 1 }, trades: [] }, { ...base, ...casos[0].extra }, 'wf');
  const sobEn = await page.textContent('#rpane .wf-sob');
  const dizEn = await page.$$eval('#rpane .wf-diz .fig', (fs) => fs.map((f) => f.textContent));
  await idioma(page, 'pt');
  assert.match(sobEn, /6 of 10 windows profitable .* the minimum is 6 \(55% of the windows\)\.1 of 3 combinations passed · best: 10 windows × 20% out, score 72%/);
  assert.equal(dizEn.length, 2);
  assert.match(dizEn[0], /^Largest share of the profit in one window31[.,]6%$/);
  assert.equal(dizEn[1], 'Fewest trades in a window4');
  await p.fechar();
});

// The page may act on the new language as soon as the change is done: by then the open report is
// drawn again in it, even when the program is slow to build the report again.
test('a change of language is done once the open report is drawn again in the new language', async () => {
  const { runs, strategies } = semearBanco(prog, { runs: [{ name: 'lingua', strategies: [{ status: 'APROVADO', metrics: metricas(), context: contextoReal }] }] });
  const sid = strategies[0][0];
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await page.waitForFunction((s) => new RegExp('#' + s + '\\b').test(document.querySelector('.rel-id')?.textContent || ''), sid, { timeout: 60000 });
  await assentada(page);
  // The program slow to build the report again: its answer is held until the change has waited for it.
  const leitura = await prenderLeitura(page, /\/api\/strategies\/\d+\/report/);
  const cat = await (await fetch(prog.base + '/api/i18n/en')).json();
  const mudando = page.evaluate(async () => {
    await (await import('/web/i18n.js')).definirIdioma('en');
    window.__idiomaMudou = true;
    return {
      id: document.querySelector('.rel-id')?.textContent || '',
      esperando: document.querySelectorAll('#screen .res-espera').length,
      abas: [...document.querySelectorAll('#screen .rtab[data-rt]')].map((b) => [b.dataset.rt, b.textContent]),
    };
  });
  await esperarQue(() => leitura.presa !== null, 'the report asked again in the new language');
  assert.equal(await page.evaluate(() => window.__idiomaMudou === true), false, 'not done while the report is on its way');
  await leitura.presa.continue();
  const visto = await mudando;
  await page.unroute(/\/api\/strategies\/\d+\/report/);
  await idioma(page, 'pt');
  assert.match(visto.id, new RegExp('#' + sid + '\\b'), 'the report is open again');
  assert.equal(visto.esperando, 0, 'no report still being built');
  assert.ok(visto.abas.length > 0, 'the report\'s tabs');
  assert.deepEqual(visto.abas.map(([, texto]) => texto), visto.abas.map(([aba]) => cat['res.aba.' + aba]), 'the tabs in English');
  await p.fechar();
});

test('the snapshot of a basket trade lists its basket lines in the legend, by the basket\'s mode', async () => {
  const { runs, strategies } = semearBanco(prog, { runs: [{ name: 'cesta', strategies: [{ status: 'APROVADO', metrics: metricas() }] }] });
  const sid = strategies[0][0];
  const barras = Array.from({ length: 20 }, (_, k) => ({ t: `2024-01-02 ${String(k).padStart(2, '0')}:00`, o: 1.1, h: 1.12, l: 1.09, c: 1.11, dentro: k >= 5 && k <= 9 }));
  let cesta = null;
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/trade-bars/, (r) => r.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ bars: barras, side: 'long', pnl: 40, entry: 1.1, exit: 1.12, sl: 1.08, tp: 1.13, entry_i: 5, exit_i: 9, bars_held: 4, reason: 'tp', casas: 5, cesta }),
    })),
  });
  const { page } = p;
  const trades = [{ side: 'long', pnl: 40, entry_time: '2024-01-02 05:00:00', exit_time: '2024-01-02 09:00:00', cesta_id: 1, sid }, { side: 'long', pnl: 10, entry_time: '2024-01-02 06:00:00', exit_time: '2024-01-02 09:00:00', cesta_id: 1, sid }];
  await mostrar(page, { strategy: { id: sid }, trades, money: { net: 50 } }, {}, 'trades');
  const degraus = [{ i: 5, preco: 1.1 }, { i: 6, preco: 1.105 }];
  const casos = [
    { modo: 'rastro', depois: ['◇ 2 degraus', 'Pico', 'Rastro'] },
    { modo: 'estrutura', depois: ['◇ 2 degraus', 'Gatilho da estrutura'] },
    { modo: 'saldo', depois: ['◇ 2 degraus', 'Cesta por saldo: sem linha de preço'] },
  ];
  await page.click('#rpane tr.cesta');
  for (const caso of casos) {
    cesta = { modo: caso.modo, degraus, pico: 1.125, gatilho: 1.115 };
    await page.click('#rpane tr.degrau[data-i="0"]');
    await page.waitForSelector('.foto-leg');
    const leg = await page.$$eval('.foto-leg span', (ss) => ss.map((s) => s.textContent));
    const alvo = leg.indexOf('Alvo');
    assert.ok(alvo > 0, caso.modo + ': the legend has the target');
    assert.deepEqual(leg.slice(alvo + 1, alvo + 1 + caso.depois.length), caso.depois, caso.modo + ': ' + JSON.stringify(leg));
    assert.equal(leg[leg.length - 1], 'Velas apagadas: antes e depois do trade', caso.modo + ': the context note closes the legend');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.foto-ov', { state: 'detached' });
  }
  await p.fechar();
});

test('the retest\'s two period cards stand side by side, and one under the other on a window of 980 pixels', async () => {
  const { runs, strategies } = semearBanco(prog, { runs: [{ name: 'reteste', strategies: [{ status: 'APROVADO', metrics: metricas() }] }] });
  const sid = strategies[0][0];
  const p = await abrirFabrica(runs[0], {
    contexto: { viewport: { width: 1280, height: 900 } },
    antes: (page) => page.route(/\/api\/strategies\/\d+\/reteste$/, (r) => r.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ janela: { de: '2023-01-01', ate: '2023-12-31', net: 100, pf: 1.5, win_pct: 55, dd_max: -30, trades: 40 },
        novo: { de: '2024-01-01', ate: '2024-03-01', net: 20, pf: 1.2, win_pct: 50, dd_max: -9, trades: 12 }, curva: [10, 20, 30, 25, 40], corte: 3, datas: ['a', 'b', 'c', 'd', 'e'], fim_janela: '2023-12-31', ultimo_candle: '2024-03-01' }),
    })),
  });
  const { page } = p;
  await mostrar(page, { strategy: { id: sid }, trades: [] }, {}, 'reteste');
  await page.click('#ret-rodar');
  await page.waitForSelector('#rpane .ret-card:nth-child(2)');
  const cartoes = () => page.$$eval('#rpane .ret-card', (cs) => cs.map((c) => { const b = c.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right }; }));
  for (const [largura, juntos] of [[1280, true], [981, true], [980, false], [700, false]]) {
    await page.setViewportSize({ width: largura, height: 900 });
    const [a, b] = await cartoes();
    if (juntos) assert.ok(Math.abs(a.top - b.top) < 1 && b.left >= a.right, `${largura} px: side by side`);
    else assert.ok(b.top >= a.bottom && Math.abs(a.left - b.left) < 1, `${largura} px: one under the other`);
  }
  await p.fechar();
});

test('stage cards: the running stage\'s dot beats before its note and the red dot leaves the stream sideways; with reduced motion nothing moves', async () => {
  const { runs } = semearBanco(prog, { runs: [{ name: 'cartoes', strategies: [] }] });
  for (const reduzir of [false, true]) {
    const p = await abrirFabrica(runs[0], { reduzir });
    const { page } = p;
    await page.evaluate(async () => {
      const mod = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
      const d = document.createElement('div');
      d.id = 'cartoes';
      d.style.width = '360px';
      d.innerHTML = mod.stageCard('Fora da amostra', 40, 12, 'PF baixo', '', true, 100) + mod.flowConnector(true) + mod.stageCard('Monte Carlo', 28, 0, '', '', false, 100) + mod.flowConnector(false);
      document.querySelector('#report').prepend(d);
    });
    // Samples at every 100 ms of one cycle of 1.1 s, the animations of both dots held at each moment
    // in turn (what a frame drawn then shows, however late the machine draws it): the running dot's
    // look, the red dot's place.
    const amostras = await page.evaluate(async () => {
      const out = [];
      const cartao = document.querySelector('#cartoes .stage-card');
      const nota = [...cartao.querySelectorAll('i')].find((i) => i.textContent === 'rodando');
      const antes = nota && nota.previousElementSibling;
      if (!antes) return null;
      const vermelho = document.querySelector('#cartoes .flow i.r');
      const animacoes = [...antes.getAnimations(), ...vermelho.getAnimations()];
      for (const a of animacoes) a.pause();
      for (let k = 0; k < 12; k++) {
        for (const a of animacoes) a.currentTime = k * 100;
        const b = vermelho.getBoundingClientRect();
        const cs = getComputedStyle(antes);
        out.push({ x: b.left, y: b.top, visivel: b.width > 0 && getComputedStyle(vermelho).display !== 'none', pulso: cs.opacity + '|' + cs.transform });
      }
      const ponto = antes && getComputedStyle(antes);
      return { out, ponto: ponto && { larg: antes.getBoundingClientRect().width, fundo: ponto.backgroundColor, raio: ponto.borderRadius }, vermelhosNoSegundo: document.querySelectorAll('#cartoes .flow')[1].querySelectorAll('i.r').length };
    });
    assert.ok(amostras, reduzir + ': something stands before the running note');
    assert.ok(amostras.ponto && amostras.ponto.larg > 0 && amostras.ponto.raio === '50%', reduzir + ': a round dot stands before the running note');
    assert.equal(amostras.vermelhosNoSegundo, 0, 'a connector without rejections has no red dot');
    const pulsos = new Set(amostras.out.map((a) => a.pulso));
    const xs = amostras.out.map((a) => a.x), ys = amostras.out.map((a) => a.y);
    if (!reduzir) {
      assert.ok(pulsos.size > 2, 'the running dot beats: ' + [...pulsos].join(', '));
      assert.ok(Math.max(...xs) - Math.min(...xs) > 6, 'the red dot travels sideways: ' + xs.join(', '));
      assert.ok(Math.max(...ys) - Math.min(...ys) < 1, 'and only sideways: ' + ys.join(', '));
    } else {
      assert.equal(pulsos.size, 1, 'with reduced motion the running dot stands still');
      assert.ok(amostras.out.every((a) => !a.visivel), 'with reduced motion the red dot is hidden');
    }
    await p.fechar();
  }
});
