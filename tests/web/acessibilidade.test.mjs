import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

test('the rail exposes named buttons, the current screen and the root language', async () => {
  const p = await abrirPronta(prog);
  const cat = await (await fetch(prog.base + '/api/i18n/' + (await p.page.evaluate(() => document.documentElement.lang)))).json();
  const snap = await p.page.locator('.rail').ariaSnapshot();
  for (const k of ['rail.inicio', 'rail.dados', 'rail.fabricas', 'rail.guia', 'rail.ajustes', 'rail.recolher']) {
    assert.ok(snap.includes(cat[k]), `${k} in\n${snap}`);
  }
  assert.ok(snap.includes('img "Vorlith Factory"'));
  assert.equal(await p.page.getAttribute('[data-screen="inicio"]', 'aria-current'), 'page');
  await p.fechar();
});

test('the creator\'s folding cards: the toggle is a button that tells whether its card is open, and Enter and Space fold it', async () => {
  const p = await abrirPronta(prog);
  const { page } = p;
  await page.click('.rail [data-screen="master"]');
  await page.click('[data-etapa="criador"]');
  await page.waitForSelector('#mst-criador #cri-iniciar');
  const cat = await (await fetch(prog.base + '/api/i18n/' + (await page.evaluate(() => document.documentElement.lang)))).json();
  const [fechar, abrir] = [cat['config.card.fechar'], cat['config.card.abrir']];
  const cartao = page.locator('#mst-criador [data-card="combina"]');
  const estado = async () => [await cartao.ariaSnapshot(), await cartao.locator('.qn-card-bd').isVisible()];
  let [snap, visivel] = await estado();
  assert.ok(snap.includes(`button "${fechar}" [expanded]`), snap);
  assert.equal(visivel, true);
  // Reached by the keyboard, and the header's help is a control apart.
  await page.focus('#mst-criador [data-card="combina"] .qn-help summary');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), fechar);
  for (const [tecla, aberto] of [['Enter', false], [' ', true]]) {
    await page.keyboard.press(tecla);
    [snap, visivel] = await estado();
    assert.ok(snap.includes(aberto ? `button "${fechar}" [expanded]` : `button "${abrir}":`), `${tecla}: ${snap}`);
    assert.equal(visivel, aberto, tecla);
  }
  await p.fechar();
});

test('the yes/no dialog takes focus, answers false on Escape and gives focus back', async () => {
  const p = await abrirPronta(prog);
  await p.page.focus('#theme-toggle');
  const resposta = p.page.evaluate(async () => {
    const { confirmar } = await import('/web/confirmar.js');
    return confirmar({ titulo: 'T <b>', texto: 'x', sim: 'Sim', nao: 'Não' });
  });
  await p.page.waitForSelector('.mcard[role="dialog"][aria-modal="true"]');
  assert.equal(await p.page.evaluate(() => document.activeElement.textContent), 'Não');
  assert.equal(await p.page.textContent('.mhd .t'), 'T <b>', 'texts are plain text');
  await p.page.keyboard.press('Escape');
  assert.equal(await resposta, false);
  assert.equal(await p.page.locator('.modal').count(), 0);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'theme-toggle');
  await p.page.keyboard.press('Escape');  // the listener is gone: nothing happens
  await p.fechar();
});

test('nothing moves when reduced motion is asked by the system, the stored choice or the settings', async () => {
  const semShell = (page) => page.route('**/web/app.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  const casos = [
    ['system', { reduzir: true }, true, true],
    // The stored choice holds from the first paint (the head applies it) until the settings answer.
    ['stored, head only', { antes: async (page) => { await semShell(page); await page.addInitScript(() => localStorage.setItem('qn_reduz', '1')); } }, true, false],
    ['nothing asked', {}, false, true],
  ];
  for (const [nome, opcoes, reduz, comShell] of casos) {
    const p = await abrirPagina(prog, opcoes);
    await p.page.goto('/');
    if (comShell) await pronta(p.page);
    const r = await p.page.evaluate(() => [document.documentElement.classList.contains('reduz'), getComputedStyle(document.querySelector('#motorstate'), '::before').animationName]);
    assert.deepEqual(r, reduz ? [true, 'none'] : [false, 'qnpulso'], nome);
    await p.fechar();
  }
  // The settings' choice wins once they arrive.
  await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ appearance: { reduzir_animacoes: true } }) });
  try {
    const p = await abrirPagina(prog);
    await p.page.goto('/');
    await pronta(p.page);
    await p.page.waitForFunction(() => document.documentElement.classList.contains('reduz'));
    assert.equal(await p.page.evaluate(() => localStorage.getItem('qn_reduz')), '1');
    await p.fechar();
  } finally {
    await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ appearance: { reduzir_animacoes: false } }) });
  }
});

test('a desktop bridge receives the theme, also when it announces itself late', async () => {
  const casos = [
    ['present', () => { window.__titulos = []; window.pywebview = { api: { definirTitulo: (t) => { window.__titulos.push(t); return Promise.resolve(); } } }; }],
    ['late', () => {
      window.__titulos = [];
      setTimeout(() => {
        window.pywebview = { api: { definirTitulo: (t) => { window.__titulos.push(t); return Promise.reject(new Error('ignored')); } } };
        window.dispatchEvent(new Event('pywebviewready'));
      }, 300);
    }],
  ];
  for (const [nome, ponte] of casos) {
    const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(ponte) });
    await p.page.goto('/');
    await pronta(p.page);
    await p.page.waitForFunction(() => window.__titulos.length >= 1);
    await p.page.click('#theme-toggle');
    await p.page.waitForFunction(() => window.__titulos.includes('dark'));
    const titulos = await p.page.evaluate(() => window.__titulos);
    assert.equal(titulos[titulos.length - 1], 'dark', nome);
    assert.ok(titulos.includes('vorlith'), nome);
    await p.fechar();
  }
});
