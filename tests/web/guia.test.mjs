import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta, assentada } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true }, ativo: true }); });
after(async () => { await prog?.fechar(); });

// A fresh page with the shell started.
async function aberta(opcoes) {
  const p = await abrirPagina(prog, opcoes);
  await p.page.goto('/');
  await pronta(p.page);
  return { p, page: p.page };
}

test('stored install progress is normalised: the step index and the done keys', async () => {
  const p = await abrirPronta(prog);
  const casos = [
    ['step past the last', { atual: 11, feitos: [] }, { atual: 0, feitos: [] }],
    ['fractional step', { atual: 2.5, feitos: ['pasta'] }, { atual: 0, feitos: ['pasta'] }],
    ['step as text', { atual: '3' }, { atual: 0, feitos: [] }],
    ['negative step', { atual: -1 }, { atual: 0, feitos: [] }],
    ['last step', { atual: 10, feitos: [] }, { atual: 10, feitos: [] }],
    ['unknown, repeated and unordered keys', { atual: 4, feitos: ['demo', 'exportar', 'nada', 'demo'] }, { atual: 4, feitos: ['exportar', 'demo'] }],
    ['done list not a list', { atual: 1, feitos: 'exportar' }, { atual: 1, feitos: [] }],
    ['not an object', 7, { atual: 0, feitos: [] }],
    ['null', null, { atual: 0, feitos: [] }],
  ];
  const obtidos = await p.page.evaluate(async (cs) => {
    const { normalizarProgresso } = await import('/web/screens/guia_instalar.js');
    return cs.map(([, v]) => normalizarProgresso(v));
  }, casos);
  casos.forEach(([nome, , esperado], i) => assert.deepEqual(obtidos[i], esperado, nome));
  await p.fechar();
});

test('the install guide reads broken storage as step 1 and keeps its progress in step order', async () => {
  const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(() => { if (!sessionStorage.getItem('x')) { sessionStorage.setItem('x', '1'); localStorage.setItem('qn_guia_instalar', '{"atual": 2.5, "feitos": ["demo", "exportar", "??", "demo"]'); } }) });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
  await page.click('[data-sec="instalar"]');
  await page.waitForSelector('#guia-instalar');
  // Not JSON: the first step, nothing done, no reset button.
  assert.equal(await page.getAttribute('.gi-passo', 'data-passo'), 'exportar');
  assert.equal(await page.locator('.gi-zerar').count(), 0);
  assert.equal(await page.locator('[data-tour]').count(), 0, 'the install section has no tour');
  assert.equal(await page.locator('[data-prox]').count(), 0, 'nor a next section');
  const guardado = () => page.evaluate(() => JSON.parse(localStorage.getItem('qn_guia_instalar')));
  // Marking step 3, then step 1, stores them in step order.
  await page.click('[data-ins="ir"][data-i="2"]');
  await page.check('.gi-feito');
  await page.click('[data-ins="ir"][data-i="0"]');
  await page.check('.gi-feito');
  assert.deepEqual(await guardado(), { atual: 0, feitos: ['exportar', 'copiar'] });
  // Going to index 99 shows step 11; going to the shown step writes nothing.
  const longe = await page.evaluate(async () => {
    const m = await import('/web/screens/guia_instalar.js');
    const d = document.createElement('div');
    d.innerHTML = m.htmlInstalar();
    document.body.appendChild(d);
    const c = m.montarInstalar(d.querySelector('#guia-instalar'));
    c.ir(99);
    const passo = d.querySelector('.gi-passo').dataset.passo;
    d.remove();
    return [passo, c.estado().atual, m.montarInstalar(null)];
  });
  assert.deepEqual(longe, ['demo', 10, null]);
  await page.click('[data-sec="instalar"]');
  assert.equal(await page.getAttribute('.gi-passo', 'data-passo'), 'demo');
  assert.equal(await page.isDisabled('[data-ins="prox"]'), true);
  await page.evaluate(() => localStorage.setItem('qn_guia_instalar', 'sentinela'));
  await page.evaluate(() => document.querySelector('[data-ins="ir"][data-i="10"]').click());
  assert.equal(await page.evaluate(() => localStorage.getItem('qn_guia_instalar')), 'sentinela');
  // Keyboard on the trail: Home goes to the first step and takes the focus.
  await page.focus('.gi-ponto.atual');
  await page.keyboard.press('Home');
  assert.equal(await page.getAttribute('.gi-passo', 'data-passo'), 'exportar');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.i), '0');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute('.gi-passo', 'data-passo'), 'pasta');
  // Every step done: the counter says so; reset keeps the shown step.
  await page.evaluate(async () => {
    const m = await import('/web/screens/guia_instalar.js');
    m.gravarProgresso({ atual: 1, feitos: m.PASSOS_MT5.map((s) => s.k) });
  });
  await page.click('[data-sec="instalar"]');
  assert.match(await page.getAttribute('.gi-conta', 'class'), /\btudo\b/);
  await page.click('.gi-zerar');
  assert.deepEqual(await guardado(), { atual: 1, feitos: [] });
  assert.equal(await page.getAttribute('.gi-passo', 'data-passo'), 'pasta');
  assert.equal(await page.locator('.gi-zerar').count(), 0);
  await p.fechar();
});

// The scenes where something moves: where it comes to rest late in the cycle, against the box it
// is going to; and the advisor's name on the chart once it runs there.
test('install scenes: the file lands in the Experts folder, the advisor on the chart, which shows its name', async () => {
  const { p, page } = await aberta();
  await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
  await page.click('[data-sec="instalar"]');
  const casos = [
    // step index, the box the moving part ends inside (an index among the scene's .gi-menu boxes, or the window)
    ['copiar', 2, 1],
    ['arrastar', 5, 'janela'],
  ];
  for (const [passo, i, destino] of casos) {
    await page.click(`[data-ins="ir"][data-i="${i}"]`);
    await page.waitForSelector(`.gi-passo[data-passo="${passo}"]`);
    const onde = await page.evaluate((d) => {
      const cena = document.querySelector('.gi-cena');
      const anda = cena.querySelector('.gi-anda');
      for (const a of anda.getAnimations()) { a.pause(); a.currentTime = 7000; }
      const r = anda.getBoundingClientRect();
      const menus = [...cena.querySelectorAll('.gi-menu')].map((m) => m.getBoundingClientRect());
      const alvo = d === 'janela' ? cena.querySelector('.gi-jan').getBoundingClientRect() : menus[d];
      const dentro = r.left >= alvo.left && r.right <= alvo.right && r.top >= alvo.top && r.bottom <= alvo.bottom;
      // Dragged out of the navigator (the first box) onto the chart beside it.
      const foraDoNavegador = d !== 'janela' || r.left >= menus[0].right;
      return { dentro, foraDoNavegador };
    }, destino);
    assert.deepEqual(onde, { dentro: true, foraDoNavegador: true }, passo);
  }
  // The chart names the advisor running on it while it is dropped there and once it trades.
  for (const [passo, i] of [['arrastar', 5], ['algo', 6]]) {
    await page.click(`[data-ins="ir"][data-i="${i}"]`);
    await page.waitForSelector(`.gi-passo[data-passo="${passo}"]`);
    const textos = await page.$$eval('.gi-cena text', (ts) => ts.map((x) => x.textContent));
    assert.ok(textos.includes('QN_1378 (GOLD,M30)'), `${passo}: ${JSON.stringify(textos)}`);
  }
  await p.fechar();
});

// The trail's arrows join a card to the one beside it; a card that opens a new row has none.
test('the trail of cards draws an arrow only between cards that share a row, also after a resize', async () => {
  const { p, page } = await aberta();
  await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
  await page.click('[data-sec="portfolios"]');
  const setas = () => page.$$eval('.gu-trilha > li', (lis) => lis.slice(1).map((li, i) => ({
    mesmaLinha: Math.abs(li.getBoundingClientRect().top - lis[i].getBoundingClientRect().top) < 1,
    seta: getComputedStyle(li, '::before').content !== 'none',
  })));
  const quebras = [];
  for (const largura of [1300, 1900, 1300]) {
    await page.setViewportSize({ width: largura, height: 900 });
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    const s = await setas();
    for (const x of s) assert.equal(x.seta, x.mesmaLinha, `${largura}px: ${JSON.stringify(s)}`);
    quebras.push(s.some((x) => !x.mesmaLinha));
  }
  assert.deepEqual(quebras, [true, false, true], 'the cards wrap at 1300 px and stand in one row at 1900 px');
  await p.fechar();
});

// Where the frame sits against the element it points at (8 px of margin on every side).
// The tour frame's place as the page set it (its glide's end).
const alvoDoFoco = (page) => page.evaluate(() => { const f = document.querySelector('.tour-foco'); return f ? [f.style.top, f.style.left, f.style.width, f.style.height].join() : ''; });
// Waits until the page has moved the tour frame away from `antes` (a place from alvoDoFoco) and the
// frame has finished gliding there.
async function focoParado(page, antes) {
  await page.waitForFunction((a) => {
    const f = document.querySelector('.tour-foco');
    return f && [f.style.top, f.style.left, f.style.width, f.style.height].join() !== a && f.getAnimations().length === 0;
  }, antes);
}
async function enquadra(page, sel) {
  return page.evaluate((s) => {
    const f = document.querySelector('.tour-foco').getBoundingClientRect();
    const r = document.querySelector(s).getBoundingClientRect();
    const vh = innerHeight;
    const perto = (a, b) => Math.abs(a - b) <= 1;
    return perto(f.left, r.left - 8) && perto(f.top, Math.max(r.top, 0) - 8) && perto(f.right, r.right + 8) && perto(f.bottom, Math.min(r.bottom, vh) + 8);
  }, sel);
}

test('the tour frames wizard rows, opens advanced rows for the step and ends once on Escape', async () => {
  const { p, page } = await aberta();
  await page.evaluate(async () => {
    const app = await import('/web/app.js');
    await app.api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Tour' }) });
    await app.loadRuns();
    window.__fins = 0;
    document.addEventListener('qn:irparafim', () => { window.__fins += 1; });
    await app.go('guia');
  });
  await page.click('[data-sec="criar"]');
  // The "asset" card starts the tour on the factory screen, at the market station's row.
  await page.click('.gu-card[data-passo="2"]');
  await page.waitForFunction(() => window.__qnTela === 'resultados' && document.querySelector('.tour-balao .tour-botoes button'));
  await page.waitForFunction(() => document.querySelector('[data-linha="ativo"]'));
  await page.waitForFunction(() => {
    const f = document.querySelector('.tour-foco');
    return f && f.getBoundingClientRect().width > 20;
  });
  await focoParado(page, '-20px,-20px,0px,0px');  // the frame glides for 0.18 s from its start outside the page
  assert.ok(await enquadra(page, '[data-linha="ativo"]'), 'the asset row is framed');
  const conta = await page.textContent('.tour-conta');
  assert.match(conta, /^1\D+10$/);
  // Next: the timeframe row is opened and framed.
  const naLinhaDoAtivo = await alvoDoFoco(page);
  await page.click('.tour-prox');
  await page.waitForSelector('[data-linha="tf"].aberta');
  await focoParado(page, naLinhaDoAtivo);
  assert.ok(await enquadra(page, '[data-linha="tf"]'), 'the timeframe row is framed');
  // The slices step asks for the advanced view; the wizard switches it on for the tour.
  assert.equal(await page.getAttribute('[data-avancado]', 'aria-checked'), 'false');
  await page.evaluate(async () => {
    const { passear } = await import('/web/screens/tour.js');
    const { passosDoTour } = await import('/web/screens/guia.js');
    passear(passosDoTour('criar', 7));
  });
  await page.waitForSelector('[data-avancado][aria-checked="true"]');
  await page.waitForFunction(() => /^1\D/.test(document.querySelector('.tour-conta')?.textContent || ''));
  assert.equal(await page.evaluate(() => window.__fins), 1, 'the new tour ended the old one');
  // Escape ends it once and restores the view the wizard had before.
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-avancado][aria-checked="false"]');
  assert.equal(await page.locator('.tour-foco, .tour-balao').count(), 0);
  await page.keyboard.press('Escape');
  await page.evaluate(async () => (await import('/web/screens/tour.js')).apagar());
  assert.equal(await page.evaluate(() => window.__fins), 2);
  await p.fechar();
});

test('the tour skips steps it cannot find and gives up on an empty list', async () => {
  const { p, page } = await aberta();
  const vazio = await page.evaluate(async () => {
    const { passear } = await import('/web/screens/tour.js');
    return [await passear([]), await passear([null, null]), document.querySelectorAll('.tour-foco, .tour-balao').length];
  });
  assert.deepEqual(vazio, [false, false, 0]);
  const mostrou = await page.evaluate(async () => {
    const { passear } = await import('/web/screens/tour.js');
    return passear([{ sel: '#nao-existe', texto: 'a' }, { sel: '#theme-toggle', texto: 'b' }, { sel: '#rail-toggle', texto: 'c' }]);
  });
  assert.equal(mostrou, true);
  assert.match(await page.textContent('.tour-conta'), /^2\D+3$/);
  assert.equal(await page.textContent('.tour-texto'), 'b');
  // Previous searches backwards from the first step, finds nothing and ends the tour.
  await page.click('.tour-ant');
  await page.waitForSelector('.tour-balao', { state: 'detached', timeout: 30000 });
  // The last step has no next button and its right-end button goes back.
  await page.evaluate(async () => { (await import('/web/screens/tour.js')).passear([{ sel: '#rail-toggle', texto: 'z' }], () => { window.__saiu = true; }); });
  await page.waitForSelector('.tour-sair');
  assert.equal(await page.locator('.tour-prox').count(), 0);
  await page.click('.tour-sair');
  assert.equal(await page.evaluate(() => window.__saiu), true);
  await p.fechar();
});

// A step's element out of sight (the home screen's footer, below a short window) is brought into
// view before it is framed; a tour of one step offers neither previous nor next, only the way back.
test('a step below the window is scrolled into view and framed; a lone step offers only the way back', async () => {
  const { p, page } = await aberta({ contexto: { viewport: { width: 1280, height: 560 } } });
  await page.evaluate(async () => (await import('/web/app.js')).go('inicio'));
  await page.waitForSelector('.ini .ini-rodape');
  await assentada(page);
  const foraDaJanela = () => page.$eval('.ini-rodape', (el) => el.getBoundingClientRect().top >= innerHeight);
  assert.equal(await foraDaJanela(), true, 'the footer starts below the window');
  await page.evaluate(async () => { (await import('/web/screens/tour.js')).passear([{ tela: 'inicio', sel: '.ini-rodape', texto: 'rodapé' }]); });
  await page.waitForSelector('.tour-balao .tour-sair');
  await focoParado(page, '-20px,-20px,0px,0px');  // the frame glides from its start outside the page
  assert.equal(await foraDaJanela(), false, 'the footer was brought into view');
  assert.ok(await enquadra(page, '.ini-rodape'), 'the footer is framed');
  const voltar = await page.evaluate(async () => (await import('/web/app.js')).t('guia.foco.voltar'));
  assert.deepEqual(await page.$$eval('.tour-botoes button', (bs) => bs.map((b) => b.textContent)), [voltar]);
  await page.keyboard.press('Escape');
  await p.fechar();
});

test('aria: the install guide and the tour bubble', async () => {
  const { p, page } = await aberta();
  await page.evaluate(async () => (await import('/web/app.js')).go('guia'));
  // The first section shows the map of four boxes, a tour-less section has no tour button.
  assert.equal(await page.locator('.gu-mapa .gu-caixa').count(), 4);
  assert.equal(await page.locator('[data-tour]').count(), 0);
  assert.equal(await page.locator('[data-prox]').count(), 1);
  await page.click('[data-sec="instalar"]');
  await page.waitForSelector('#guia-instalar');
  const cat = await page.evaluate(async () => {
    const { t } = await import('/web/app.js');
    return { titulo: t('guia.instalar.titulo'), ir: t('guia.instalar.ir', { n: 1, titulo: t('guia.instalar.exportar.t') }), feito: t('guia.instalar.feito'), lab: t('guia.instalar.ajuda.pasta.lab') };
  });
  const snap = await page.locator('#guia-instalar').ariaSnapshot();
  assert.ok(snap.startsWith(`- region "${cat.titulo}"`), snap);
  assert.ok(snap.includes(`button "${cat.ir}"`), snap);
  assert.ok(snap.includes(`checkbox "${cat.feito}"`), snap);
  assert.ok(snap.includes('- status'), snap);
  // Only the current point of the trail is reachable with Tab.
  assert.deepEqual(await page.$$eval('.gi-ponto', (bs) => bs.map((b) => b.tabIndex).filter((x) => x === 0).length), 1);
  await page.click('[data-ins="ir"][data-i="1"]');
  await page.click('.gi-q');
  assert.equal(await page.getAttribute('.gi-q', 'aria-expanded'), 'true');
  assert.equal(await page.isVisible('.gi-pop'), true);
  // The bubble is a named dialog whose button takes the focus; Escape gives the focus back.
  await page.focus('[data-sec="inicio"]');
  await page.evaluate(async () => { (await import('/web/screens/tour.js')).passear([{ sel: '#theme-toggle', texto: 'a' }, { sel: '#rail-toggle', texto: 'b' }]); });
  await page.waitForSelector('.tour-prox');
  const bolha = await page.locator('.tour-balao').ariaSnapshot();
  assert.match(bolha, /^- dialog "1\D+2"/);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'btn g tour-prox');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.sec), 'inicio');
  await p.fechar();
});
