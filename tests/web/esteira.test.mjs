// The wizard's frame on a factory of the real program: the help buttons' tooltips, the belt (its
// stations' icons, the piece that travels on "next", the start station's switch), the badges of the
// stations holding settings beyond the basic ones, and the change saved when the page is closed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, assentada, rotaJson, esperarQue, correrRelogio } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true }, ativo: true }); });
after(async () => { await prog?.fechar(); });

async function novaFabrica(nome, config) {
  const run = await rotaJson(prog, '/api/runs', { name: nome });
  if (config) await rotaJson(prog, `/api/runs/${run.id}/config`, config);
  return run;
}

// `relogio`: the page's clock is the test's (it runs on its own until the test moves it).
async function abrir({ avancado = false, reduzir = false, largura = 1400, altura = 900, relogio = false } = {}) {
  const p = await abrirPagina(prog, { reduzir, antes: async (page) => {
    if (relogio) await page.clock.install();
    await page.addInitScript((av) => localStorage.setItem('qn.nf.avancado', av ? '1' : '0'), avancado);
  } });
  await p.page.setViewportSize({ width: largura, height: altura });
  await p.page.goto('/');
  await pronta(p.page);
  return p;
}

async function naFabrica(page, run, estacao = 'mercado') {
  await page.evaluate(async (x) => (await import('/web/app.js')).openFactory(x), run);
  await page.waitForSelector(`.nf-etapa[data-estacao="${estacao}"] .nf-q`);
  await assentada(page);
}

// The tooltip as the user sees it: its text and box, or null while none shows.
const dica = (page) => page.evaluate(() => {
  const el = [...document.querySelectorAll('.nf-tip')].find((x) => x.getClientRects().length);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { texto: el.textContent, papel: el.getAttribute('role'), left: r.left, right: r.right, top: r.top, bottom: r.bottom, largura: innerWidth, altura: innerHeight };
});
const caixa = (loc) => loc.evaluate((el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, meio: r.left + r.width / 2 }; });

test('a help button shows its text on hover and on focus, pinned by a click; Escape, a click elsewhere and a scroll hide it; the row\'s header opens the row', async () => {
  const p = await abrir();
  const { page } = p;
  await naFabrica(page, await novaFabrica('Ajuda'));
  const ajuda = page.locator('.nf-q[data-linha="tf"] .nf-qh .nf-qq');
  const texto = await ajuda.getAttribute('data-ajuda');
  assert.ok(texto && texto.length > 3, 'the row has a help text');
  assert.equal(await dica(page), null, 'no tooltip before');

  // Hover: the text shows 8 px below the button, centred on it; leaving hides it.
  await ajuda.hover();
  const d = await dica(page);
  const b = await caixa(ajuda);
  assert.equal(d?.texto, texto);
  assert.equal(d.papel, 'tooltip');
  assert.ok(Math.abs(d.top - (b.bottom + 8)) <= 1, `8 px below the button: ${JSON.stringify([d, b])}`);
  assert.ok(Math.abs((d.left + d.right) / 2 - b.meio) <= 1, 'centred on the button');
  await page.mouse.move(5, 5);
  assert.equal(await dica(page), null, 'leaving the button hides it');

  // Focus shows it, Escape hides it.
  await ajuda.focus();
  assert.equal((await dica(page))?.texto, texto, 'focus shows it');
  await page.keyboard.press('Escape');
  assert.equal(await dica(page), null, 'Escape hides it');

  // A click pins it: it stays when the pointer leaves; a second click hides it.
  await ajuda.click();
  await page.mouse.move(5, 5);
  assert.equal((await dica(page))?.texto, texto, 'pinned by the click');
  await ajuda.click();
  assert.equal(await dica(page), null, 'a second click hides it');

  // Pinned, then hidden by a click elsewhere, and by a scroll.
  for (const [oque, fazer] of [
    ['a click elsewhere', () => page.click('.nf-ficha')],
    ['a scroll', async () => { await page.mouse.move(700, 500); await page.mouse.wheel(0, 60); }],
  ]) {
    await ajuda.click();
    await page.mouse.move(5, 5);
    assert.ok(await dica(page), 'pinned before ' + oque);
    await fazer();
    await page.waitForFunction(() => ![...document.querySelectorAll('.nf-tip')].some((x) => x.getClientRects().length));
  }

  // The help button does not open its row; a press elsewhere on the row's header does, and leaves
  // the focus on the row's label.
  await ajuda.click();
  assert.equal(await page.locator('.nf-q[data-linha="tf"].aberta').count(), 0, 'the help button does not open its row');
  await page.keyboard.press('Escape');
  await page.click('.nf-q[data-linha="tf"] .nf-qv');
  await page.waitForSelector('.nf-q[data-linha="tf"].aberta');
  assert.equal(await page.evaluate(() => document.activeElement.matches('.nf-q[data-linha="tf"] .nf-ql')), true, 'the focus on the row\'s label');
  await p.fechar();
});

test('a tooltip near the window\'s bottom shows above its button, and every tooltip stays 10 px inside the window', async () => {
  const p = await abrir({ largura: 900, altura: 640 });
  const { page } = p;
  await naFabrica(page, await novaFabrica('Ajuda embaixo'));
  const botoes = page.locator('.nf-qh .nf-qq');
  const n = await botoes.count();
  assert.ok(n >= 4, 'the station\'s rows have help buttons');
  let acima = 0;
  for (let i = 0; i < n; i++) {
    const botao = botoes.nth(i);
    // The button is brought to the window's bottom edge (as far as the page scrolls), then hovered.
    await botao.evaluate((el) => el.scrollIntoView({ block: 'end' }));
    await page.mouse.move(5, 5);
    await botao.hover();
    const d = await dica(page);
    const b = await caixa(botao);
    assert.ok(d, 'the tooltip of help button ' + i);
    assert.ok(d.left >= 10 - 0.5 && d.right <= d.largura - 10 + 0.5, `10 px inside the window: ${JSON.stringify(d)}`);
    if (b.bottom + 8 + (d.bottom - d.top) > d.altura - 10) {
      acima++;
      assert.ok(Math.abs(d.bottom - (b.top - 8)) <= 1, `8 px above the button: ${JSON.stringify([d, b])}`);
    } else assert.ok(Math.abs(d.top - (b.bottom + 8)) <= 1);
  }
  assert.ok(acima > 0, 'some tooltip had no room below');
  await p.fechar();
});

// What the belt showed while "next" moved on: the piece's boxes from its insertion to its removal,
// its transition, and when the arriving station played its arrival.
function gravarViagem(page) {
  return page.evaluate(() => {
    const reg = { pecas: [], chegou: [], t0: performance.now() };
    window.__viagem = reg;
    const centro = (el) => { const r = el.getBoundingClientRect(); return r.left + r.width / 2; };
    new MutationObserver((ms) => {
      // A class taken off and put back in one turn shows as two records of the same element.
      const vistos = new Set();
      for (const m of ms) {
        for (const el of m.addedNodes) {
          if (!(el instanceof Element) || !el.classList.contains('nf-peca')) continue;
          const p = { entrou: performance.now() - reg.t0, inicio: centro(el), fim: null, saiu: null, transicao: '' };
          reg.pecas.push(p);
          const olhar = () => { if (!el.isConnected) return; p.fim = centro(el); p.transicao = el.style.transition || getComputedStyle(el).transition; requestAnimationFrame(olhar); };
          requestAnimationFrame(olhar);
        }
        for (const el of m.removedNodes) {
          const p = reg.pecas.find((x) => x.saiu === null);
          if (el instanceof Element && el.classList.contains('nf-peca') && p) p.saiu = performance.now() - reg.t0;
        }
        if (m.type === 'attributes' && !vistos.has(m.target) && m.target.classList.contains('chegou') && !(m.oldValue || '').split(' ').includes('chegou')) {
          vistos.add(m.target);
          reg.chegou.push({ estacao: m.target.dataset.st, quando: performance.now() - reg.t0 });
        }
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'], attributeOldValue: true });
  });
}

test('"next" sends a piece along the belt from the old station to the new one, which then plays its arrival; under reduced motion only the arrival', async () => {
  for (const reduzir of [false, true]) {
    const p = await abrir({ reduzir, relogio: true });
    const { page } = p;
    await naFabrica(page, await novaFabrica('Esteira ' + reduzir));
    const centroDe = async (e) => (await caixa(page.locator(`.nf-esteira .nf-st[data-st="${e}"] .nf-caixa`))).meio;
    const [de, para] = [await centroDe('mercado'), await centroDe('construcao')];
    await gravarViagem(page);
    await page.click('[data-proximo]');
    await page.waitForSelector('.nf-etapa[data-estacao="construcao"]');
    await page.waitForFunction(() => window.__viagem.chegou.length > 0);
    // A second arrival, were one to come, would come by the piece's own timer, which lands it should
    // its slide never end (twice the 0.8 s slide from the piece's start): the page's time is run past it.
    await correrRelogio(page, 2000);
    const v = await page.evaluate(() => window.__viagem);
    assert.deepEqual(v.chegou.map((c) => c.estacao), ['construcao'], 'the arriving station plays its arrival once');
    if (reduzir) {
      assert.deepEqual(v.pecas, [], 'no piece travels under reduced motion');
      await p.fechar();
      continue;
    }
    assert.equal(v.pecas.length, 1, 'one piece travels');
    const [peca] = v.pecas;
    assert.ok(Math.abs(peca.inicio - de) <= 2, `it starts on the old station: ${peca.inicio} vs ${de}`);
    assert.ok(Math.abs(peca.fim - para) <= 2, `it ends on the new station: ${peca.fim} vs ${para}`);
    assert.match(peca.transicao, /transform 0\.8s cubic-bezier\(0\.5, 0, 0\.3, 1\)/);
    assert.ok(peca.saiu !== null && peca.saiu - peca.entrou >= 800, 'it is taken away once it has travelled');
    assert.ok(v.chegou[0].quando >= peca.saiu - 1, 'the arrival plays after the piece has landed');
    await p.fechar();
  }
});

// A station is drawn with its own icon, a tick once passed with "next" (but the last one), and the
// start station as the start switch: a power icon, then while mining a filled square named "Stop".
test('the belt\'s stations show their icons, a tick once passed, and the start switch\'s power and stop icons; the belt speeds up as mining starts', async () => {
  let minerando = false;
  const p = await abrirPagina(prog, {
    antes: (page) => page.route(/\/api\/(runs\/\d+\/mine|jobs\/j9)(\/\w+)?$/, (r) => {
      const caminho = new URL(r.request().url()).pathname;
      const json = (b) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(b) });
      if (caminho.endsWith('/mine')) { minerando = true; return json({ id: 'j9', avisos: [] }); }
      if (caminho === '/api/jobs/j9/stop') { minerando = false; return json({ stopping: true }); }
      return json({ id: 'j9', status: minerando ? 'minerando' : 'pronto', note: '' });
    }),
  });
  const { page } = p;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto('/');
  await pronta(page);
  await naFabrica(page, await novaFabrica('Ícones'));
  const estacao = (e) => page.locator(`.nf-esteira .nf-st[data-st="${e}"]`);
  const icone = (e) => estacao(e).evaluate((b) => { const s = b.querySelector('.nf-caixa > svg:not(.nf-eng)'); return s ? { classe: s.getAttribute('class'), desenho: s.innerHTML } : null; });
  const desenhos = await Promise.all(['mercado', 'construcao', 'risco', 'alvo', 'saidas', 'ligar'].map(async (e) => (await icone(e))?.desenho));
  assert.ok(desenhos.every(Boolean), 'every station has an icon');
  assert.equal(new Set(desenhos).size, desenhos.length, 'each its own');
  const antes = await icone('mercado');
  for (const e of ['construcao', 'risco', 'alvo', 'saidas', 'ligar']) {
    await page.click('[data-proximo]');
    await page.waitForSelector(`.nf-etapa[data-estacao="${e}"]`, { state: 'attached' });
  }
  const depois = await icone('mercado');
  assert.match(depois.classe, /nf-ck/, 'a passed station shows a tick');
  assert.notEqual(depois.desenho, antes.desenho);
  assert.equal(await estacao('mercado').evaluate((b) => b.classList.contains('feita')), true);

  // The start switch while idle, then while mining.
  const ligar = estacao('ligar');
  assert.equal(await ligar.getAttribute('aria-pressed'), 'false');
  assert.equal((await icone('ligar')).desenho, desenhos[5], 'the power icon while idle');
  // The belts drawn from here on and each change of a belt's classes, with the time of each, and
  // whether it was the belt drawn before.
  await page.evaluate(() => {
    const t0 = performance.now();
    window.__esteiras = [];
    let ultima = null;
    const anotar = (el) => { window.__esteiras.push({ classes: el.className, quando: performance.now() - t0, mesma: el === ultima }); ultima = el; };
    new MutationObserver((ms) => {
      for (const m of ms) {
        if (m.type === 'attributes' && m.target.classList.contains('nf-esteira')) anotar(m.target);
        for (const el of m.addedNodes) if (el instanceof Element && el.classList.contains('nf-esteira')) anotar(el);
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
  await ligar.click();
  await page.waitForSelector('.nf-esteira.girando [data-st="ligar"][aria-pressed="true"]');
  // The belt speeds up for a moment as mining starts, then turns at its mining pace.
  await page.waitForFunction(() => window.__esteiras.some((e) => /girando/.test(e.classes) && !/nf-acelera/.test(e.classes)), null, { timeout: 30000 });
  const esteiras = await page.evaluate(() => window.__esteiras);
  const rapida = esteiras.find((e) => /girando/.test(e.classes) && /nf-acelera/.test(e.classes));
  const mineira = esteiras.find((e) => /girando/.test(e.classes) && !/nf-acelera/.test(e.classes));
  assert.ok(rapida, 'the belt speeds up as mining starts: ' + JSON.stringify(esteiras));
  assert.ok(mineira.quando - rapida.quando >= 1500, `for about 1.6 s: ${JSON.stringify(esteiras)}`);
  // A press under way on a station as the speed-up ends is not lost to a belt drawn anew.
  assert.equal(mineira.mesma, true, 'the speed-up ends on the same belt: ' + JSON.stringify(esteiras));
  const parado = await icone('ligar');
  assert.notEqual(parado.desenho, desenhos[5], 'another icon while mining');
  assert.match(parado.desenho, /<rect[^>]*fill="currentColor"/, 'a filled square');
  const stop = await page.evaluate(async () => ({ nome: (await import('/web/app.js')).t('nf.estacao.parar'), rotulo: (await import('/web/app.js')).t('nf.ligar.parar') }));
  assert.equal((await ligar.locator('.nf-stn').textContent()).trim(), stop.nome);
  assert.equal(await ligar.getAttribute('aria-label'), stop.rotulo);
  await p.fechar();
});

// The badge "advanced" on a station whose stored settings go beyond the basic ones: each advanced
// row's settings compared with the asset's defaults, the exits' ranges with theirs. With advanced
// mode off, what the filters and robustness stations hold marks the start station.
test('the belt marks the stations whose stored settings differ from the asset\'s defaults', async () => {
  // What the wizard itself saves of a factory left as it opened, beside each case's own settings.
  const base = { condicoes_range: [1, 2] };
  const familia = (await rotaJson(prog, '/api/presets')).methods.find((f) => f.key !== 'todos' && Array.isArray(f.indicators) && f.indicators.length);
  assert.ok(familia, 'a family with its own blocks');
  const casos = [
    ['nothing changed', {}, [], []],
    // Basic choices whose consequences the wizard draws itself are not advanced settings.
    ['a family chosen', { topo: { preset: familia.key }, blocks: familia.indicators, ...(familia.order_types ? { order_types: familia.order_types } : {}) }, [], []],
    ['one side only', { directions: ['long'] }, [], []],
    ['trading hours on', { session_start: 9, session_end: 17 }, ['construcao'], ['construcao']],
    ['a chosen block list', { blocks: ['RSI'] }, ['construcao'], ['construcao']],
    ['pending orders too', { order_types: ['market', 'limit'] }, ['construcao'], ['construcao']],
    ['a commission', { commission_per_lot: 7 }, ['mercado'], ['mercado']],
    ['a risk ceiling', { max_risk_money: 50 }, ['risco'], ['risco']],
    ['a result filter', { filters: [{ metric: 'pf', op: '>=', value: 1.6 }] }, ['filtros'], ['ligar']],
    ['another quota', { topo: { target_results: 40 } }, ['filtros'], ['ligar']],
    ['a stage off', { checks: [{ key: 'is_oos', on: true, params: {} }, { key: 'mc_shuffle', on: false, params: {} }] }, ['robustez'], ['ligar']],
    ['another trailing range', { trail_range: [1, 4] }, ['saidas'], ['saidas']],
    ['another time exit', { bars_range: [10, 30] }, ['saidas'], ['saidas']],
    ['another Friday hour', { friday_close_hour: 17 }, ['saidas'], ['saidas']],
  ];
  for (const avancado of [true, false]) {
    const p = await abrir({ avancado });
    for (const [nome, { topo = {}, ...builder }, comAvancado, semAvancado] of casos) {
      const run = await novaFabrica(`Selo ${nome} ${avancado}`, { timeframe: 'H1', ...topo, builder: { ...base, ...builder } });
      await naFabrica(p.page, run);
      const marcadas = await p.page.$$eval('.nf-esteira .nf-st', (els) => els.filter((e) => e.querySelector('.nf-selo')).map((e) => e.dataset.st));
      assert.deepEqual(marcadas, avancado ? comAvancado : semAvancado, `${nome}, advanced ${avancado}`);
    }
    await p.fechar();
  }
});

test('a change made just before the page is closed is saved', async () => {
  const run = await novaFabrica('Fechada', { timeframe: 'H1', builder: {} });
  const p = await abrir();
  await naFabrica(p.page, run);
  await p.page.click('.nf-ql[data-abrir="tf"]');
  await p.page.click('.nf-q[data-linha="tf"] [data-tf="H4"]');
  await p.page.close();
  let salvo = null;
  await esperarQue(async () => {
    const det = await rotaJson(prog, '/api/runs/' + run.id);
    const c = typeof det.config_json === 'string' ? JSON.parse(det.config_json || '{}') : det.config_json || {};
    salvo = c.saved && c.saved.timeframe;
    return salvo === 'H4';
  }, 'the timeframe saved').catch(() => {});
  assert.equal(salvo, 'H4', 'the timeframe chosen a moment before closing');
  await p.fechar();
});

test('walking to the start station brings the folded strategy list below back into sight', async () => {
  const p = await abrir();
  const { page } = p;
  await naFabrica(page, await novaFabrica('Lista'));
  await page.click('#bank-collapse');
  assert.equal(await page.locator('#bankbody').isVisible(), false, 'the list folded');
  for (const e of ['construcao', 'risco', 'alvo', 'saidas']) {
    await page.click('[data-proximo]');
    await page.waitForSelector(`.nf-etapa[data-estacao="${e}"]`);
  }
  assert.equal(await page.locator('#bankbody').isVisible(), false, 'still folded on the way');
  await page.click('[data-proximo]');
  await page.waitForSelector('.nf-etapa[data-estacao="ligar"]', { state: 'attached' });
  assert.equal(await page.locator('#bankbody').isVisible(), true, 'shown on the start station');
  await p.fechar();
});
