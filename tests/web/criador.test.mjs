// The portfolio creator inside the Master screen, against the real program: its form over the
// Central's banks, a real creator run followed to its end, a run stopped, a start refused while a
// run goes on, the refusal of filters the creator cannot measure, the funnel and the path figure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPronta, rotaJson, toastCom, semearBanco, esperarQue, contarPedidosDe, correrRelogio, assentada, palavrasDoCampo, ofertasDaRecusa, lerComoATela, pararRelogio } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const CSV = join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv');

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } }); });
after(async () => { await prog?.fechar(); });

// Forty days of made-up daily results of strategy i: members differ, so some pairs correlate and
// some do not.
function diario(i) {
  const d = {};
  for (let k = 0; k < 40; k++) {
    const dia = new Date(Date.UTC(2020, 0, 2 + k)).toISOString().slice(0, 10);
    d[dia] = ((k * 7 + i * 13 + (k * i) % 5) % 11) - 4.5;
  }
  return d;
}

// Central banks (name → number of strategies) holding strategies that trade on the shipped sample.
let rodada = 0;
function bancos(tamanhos) {
  const ctx = { csv_path: CSV, symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-03-31' };
  const total = Object.values(tamanhos).reduce((s, k) => s + k, 0);
  const base = rodada;
  rodada += total;
  const strategies = Array.from({ length: total }, (_, i) => ({ status: 'APROVADO', context: ctx, daily: diario(base + i),
    metrics: { net_money: 100, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 30, pf_em_dolar: true } }));
  let i = 0;
  const collections = Object.entries(tamanhos).map(([name, k]) => ({ name, strategies: Array.from({ length: k }, () => [0, i++]) }));
  const out = semearBanco(prog, { runs: [{ name: 'fonte ' + base, strategies }], collections });
  return Object.fromEntries(Object.keys(tamanhos).map((nome, k) => [nome, out.collections[k]]));
}

// The module states, read through the addresses the screens load them by.
const doCriador = (page) => page.evaluate(async () => {
  const { V } = await import('/web/app.js');
  return (await import('/web/screens/criador.js?v=' + V)).test_criador();
});
const doMaster = (page) => page.evaluate(async () => {
  const { V } = await import('/web/app.js');
  return (await import('/web/screens/master.js?v=' + V)).test_estado();
});

// The Master screen on its creator step. The screen's style sheets arrive after it is drawn; on a
// loaded machine one that lands between the press's aim and the press moves the step from under it,
// so a press that did not make the step current is made once more on the step itself.
async function naEtapaCriador(page) {
  await page.click('.rail [data-screen="master"]');
  await page.click('[data-etapa="criador"]');
  const atual = '[data-etapa="criador"][aria-current="step"]';
  await page.waitForSelector(atual, { timeout: 5000 }).catch(() => page.locator('[data-etapa="criador"]').dispatchEvent('click'));
  await page.waitForSelector(atual);
}

// The Master screen on its creator step, the form drawn; `banco` chosen and `campos` typed. `antes`
// prepares the page before it loads (its routes, its counters).
async function abrirCriador({ banco, campos = {}, antes } = {}) {
  const p = await abrirPronta(prog, { antes });
  await naEtapaCriador(p.page);
  await p.page.waitForSelector('#mst-criador #cri-iniciar, #mst-criador #cri-parar');
  if (banco !== undefined) await escolherBanco(p.page, banco);
  for (const [campo, texto] of Object.entries(campos)) await digitar(p.page, campo, texto);
  return p;
}

// The bank chosen the way a trader does: the chooser opened, its entry pressed.
async function escolherBanco(page, id) {
  await page.click('.cri-fonte .qn-escolha');
  await page.click(`.cri-fonte .qn-lista [data-valor="${id}"]`);
}
async function digitar(page, campo, texto) {
  await page.fill('#cri-' + campo, texto);
}
const nota = (page) => page.textContent('#cri-espaco');

test('the form: small banks cannot be chosen, typed numbers, the search space and its mode, the correlation entry', async () => {
  const b = bancos({ 'Um só': 1, Seis: 6, Doze: 12, Sessenta: 60 });
  const p = await abrirCriador();
  const { page } = p;
  const opcoes = await page.$$eval('#cri-fonte option', (os) => os.map((o) => ({ v: o.value, txt: o.textContent, off: o.disabled })));
  const de = (id) => opcoes.find((o) => o.v === String(id));
  assert.equal(de(b['Um só']).off, true);
  assert.match(de(b['Um só']).txt, /precisa de 2/);
  for (const nome of ['Seis', 'Doze', 'Sessenta']) assert.equal(de(b[nome]).off, false, nome);
  // The inbox is empty: listed first, under the Master's name, and not selectable.
  assert.match(opcoes[0].txt, /No Master/);
  assert.equal(opcoes[0].off, true);

  // A bank of 6 with sizes 5 to 10 keeps 5 to 6.
  await escolherBanco(page, b.Seis);
  assert.equal(await page.inputValue('#cri-kmax'), '6');
  assert.equal(await page.inputValue('#cri-kmin'), '5');
  await digitar(page, 'kmax', '10');
  await escolherBanco(page, b.Doze);
  assert.match(await nota(page), /^3\.289 combinações de 5 a 10 entre 12 estratégias · testa todas$/);
  await escolherBanco(page, b.Sessenta);
  await digitar(page, 'kmin', '2');
  await digitar(page, 'kmax', '5');
  assert.match(await nota(page), /^5\.985\.137 combinações .* sorteia sem repetir$/);
  await digitar(page, 'kmax', '30');
  assert.match(await nota(page), /^≈ 10\^18 combinações de 2 a 30 entre 60/);
  await digitar(page, 'kmax', '21');
  assert.match(await nota(page), /^≈ 10\^16 /, 'C(60, 2..21) is above 9 × 10^15');
  await digitar(page, 'kmax', '20');
  assert.match(await nota(page), /^7\.776\.048\.412\.324\.65\d /, 'C(60, 2..20) is below 9 × 10^15');

  const casos = [
    ['corr', '0,35', 0.35], ['corr', '1,7', 1], ['corr', 'x', 1], ['corr', '-2', 0], ['corr', '0.5', 0], ['corr', '0,5', 0.5],
    // A size is whole: "3,6" is refused, not rounded, and the last size read stays.
    ['kmin', '1', 2], ['kmin', '3,6', 2], ['kmin', '', 2], ['teto', '0', 1], ['teto', '25', 25], ['kmin', '4', 4],
  ];
  for (const [campo, texto, esperado] of casos) {
    await digitar(page, campo, texto);
    assert.equal((await doCriador(page)).form[campo], esperado, `${campo} typed "${texto}"`);
    assert.equal(await page.inputValue('#cri-' + campo), texto, 'the typed text stays as typed');
  }
  assert.match(await page.textContent('#cri-resumo'), /Sessenta .* · 4 a 20 EAs · guarda 25 · corr ≤ 0,50/);
  // The creator step reads the chosen bank.
  assert.match(await page.textContent('[data-etapa="criador"] .mst-st'), /Sessenta · 60 EAs/);

  // The correlation entry of the catalogue sets the field; any other entry adds a filter, twice if asked.
  await page.click('#cri-catalogo [data-add="max_corr_par"]');
  await toastCom(page, 'ok', /campo de cima: 0,70/);
  assert.equal(await page.inputValue('#cri-corr'), '0,7');
  assert.equal((await doCriador(page)).form.corr, 0.7);
  assert.deepEqual((await doCriador(page)).escolhidos, []);
  await page.click('#cri-catalogo [data-add="pf"]');
  await page.click('#cri-catalogo [data-add="pf"]');
  assert.deepEqual((await doCriador(page)).escolhidos.map((f) => [f.key, f.op, f.value]), [['pf', '>=', 1.3], ['pf', '>=', 1.3]]);
  assert.equal(await page.textContent('#cri-conta'), '2 filtros');
  // The operator cycles, the value reads a comma, a bad value keeps the last one, ✕ removes.
  await page.click('#cri-escolhidos [data-op="0"]');
  await page.click('#cri-escolhidos [data-op="0"]');
  await page.fill('#cri-escolhidos [data-valor="0"]', '1,45');
  await page.fill('#cri-escolhidos [data-valor="0"]', 'abc');
  await page.click('#cri-escolhidos [data-tira="1"]');
  assert.deepEqual((await doCriador(page)).escolhidos.map((f) => [f.key, f.op, f.value]), [['pf', '>', 1.45]]);
  // The search narrows the catalogue and survives a redraw.
  await page.fill('#cri-busca', 'zzz');
  assert.match(await page.textContent('#cri-catalogo'), /Nenhuma métrica/);
  // A money metric brings its points twin along.
  await page.fill('#cri-busca', 'net_money');
  assert.deepEqual(await page.$$eval('#cri-catalogo [data-add]', (bs) => bs.map((b) => b.dataset.add)), ['net_money', 'net']);
  await page.click('#cri-catalogo [data-add="net"]');
  assert.equal(await page.inputValue('#cri-busca'), 'net_money');
  assert.match(await page.textContent('#cri-catalogo'), /em uso/);
  await p.fechar();
});

// The source bank is picked from the styled chooser the wizard's cards use: its face shows the bank
// chosen, its list marks the banks too small to combine, which cannot be taken, and it works from
// the keyboard, the focus coming back to the face.
test('the source bank\'s chooser: the chosen bank on its face, small banks listed but not taken, by pointer and by keyboard', async () => {
  const b = bancos({ Pequeno: 1, Cinco: 5, Doze: 12 });
  const p = await abrirCriador();
  const { page } = p;
  const face = '.cri-fonte .qn-escolha';
  const textoDe = (id) => page.$eval(`#cri-fonte option[value="${id}"]`, (o) => o.textContent);
  assert.equal(await page.isVisible('#cri-fonte'), false, 'the plain list gives way to the chooser');
  const primeiro = (await doCriador(page)).form.banco;
  assert.equal(await page.textContent(face), (await textoDe(primeiro)) + ' ▼');
  await page.click(face);
  const itens = await page.$$eval('.cri-fonte .qn-lista .qn-item', (els) => els.map((e) => [e.dataset.valor, e.getAttribute('aria-disabled') === 'true', e.getAttribute('aria-selected')]));
  const de = (id) => itens.find(([v]) => v === String(id));
  assert.deepEqual(de(b.Pequeno), [String(b.Pequeno), true, 'false']);
  assert.deepEqual(de(b.Cinco).slice(1), [false, String(primeiro === b.Cinco)]);
  assert.deepEqual(de(b.Doze).slice(1), [false, String(primeiro === b.Doze)]);
  // A bank of one strategy is not taken: the list stays open, the choice stays.
  // (pressed anyway: the browser driver itself will not press what is marked unavailable)
  await page.click(`.cri-fonte .qn-lista [data-valor="${b.Pequeno}"]`, { force: true });
  assert.equal(await page.isVisible('.cri-fonte .qn-lista'), true);
  assert.equal((await doCriador(page)).form.banco, primeiro);
  // Escape closes the list and hands the focus back to the face.
  await page.focus(`.cri-fonte .qn-lista [data-valor="${b.Cinco}"]`);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.cri-fonte .qn-lista'), null);
  assert.equal(await page.evaluate((s) => document.activeElement.matches(s), face), true);
  // By keyboard: Enter opens, the entry takes Enter, the bank is chosen and read by the form.
  for (const alvo of [b.Cinco, b.Doze]) {
    await page.focus(face);
    await page.keyboard.press('Enter');
    await page.focus(`.cri-fonte .qn-lista [data-valor="${alvo}"]`);
    await page.keyboard.press('Enter');
    assert.equal(await page.$('.cri-fonte .qn-lista'), null);
    assert.equal(await page.evaluate((s) => document.activeElement.matches(s), face), true, 'the focus is back on the face');
    assert.equal((await doCriador(page)).form.banco, alvo);
    assert.equal(await page.textContent(face), (await textoDe(alvo)) + ' ▼');
    assert.ok((await page.textContent('#cri-resumo')).startsWith(await textoDe(alvo)));
  }
  await p.fechar();
});

// The Master mounts the creator as it opens and again when its step is chosen: with the first
// reading's answer late, the two readings cross. The form is asked for and drawn once, and a chooser
// the trader opened on it stays open when the late answers come.
test('a form asked for again while its first reading is on its way is drawn once: a chooser opened on it stays open', async () => {
  const b = bancos({ Cruzada: 4 });
  const p = await abrirPronta(prog, { antes: (page) => contarPedidosDe(page, '__qnFiltros', '/api/filters') });
  const { page } = p;
  const presos = [];
  // Held from here on: the columns' own reading of the catalogue was made before the first screen.
  await assentada(page);
  const antes = await page.evaluate(() => window.__qnFiltros);
  let soltar = false;
  await page.route('**/api/filters', (r) => (soltar ? r.continue() : presos.push(r)));
  await page.evaluate(() => {
    window.__qnFormas = 0;
    new MutationObserver((ms) => {
      for (const m of ms) for (const n of m.addedNodes) if (n.nodeType === 1 && n.querySelector('#cri-fonte')) window.__qnFormas += 1;
    }).observe(document, { childList: true, subtree: true });
  });
  await naEtapaCriador(page);
  // The first reading is let go alone; any other the mounts ask for is held until the chooser is open.
  await esperarQue(() => presos.length > 0, 'the first reading held');
  await presos.shift().continue();
  await page.waitForSelector('#mst-criador #cri-iniciar');
  await page.click('.cri-fonte .qn-escolha');
  await page.waitForSelector(`.cri-fonte .qn-lista [data-valor="${b.Cruzada}"]`);
  soltar = true;
  for (const r of presos.splice(0)) await r.continue();
  await assentada(page);
  assert.equal(await page.isVisible(`.cri-fonte .qn-lista [data-valor="${b.Cruzada}"]`), true, 'the chooser stays open');
  assert.deepEqual(await page.evaluate((a) => [window.__qnFiltros - a, window.__qnFormas], antes), [1, 1], 'one reading, one form');
  await page.click(`.cri-fonte .qn-lista [data-valor="${b.Cruzada}"]`);
  assert.equal((await doCriador(page)).form.banco, b.Cruzada);
  await p.fechar();
});

// The Master mounts the panel again each time its step is chosen. A form already on show stays as
// the trader left it: a card folded, a correlation typed that does not read, the search, a chosen
// filter's value; nothing is drawn again.
test('the creator step chosen again over a form on show leaves the form as the trader left it', async () => {
  const b = bancos({ Volta: 4 });
  const p = await abrirCriador({ banco: b.Volta, campos: { corr: 'x', kmax: '3' } });
  const { page } = p;
  await page.fill('#cri-busca', 'pf');
  await page.click('#cri-catalogo [data-add="pf"]');
  await page.fill('#cri-escolhidos [data-valor="0"]', '1,6');
  await page.click('[data-card="filtros"] .qn-card-hd');
  const corpoDosFiltros = page.locator('[data-card="filtros"] .qn-card-bd');
  assert.equal(await corpoDosFiltros.isVisible(), false);
  const visto = () => page.evaluate(() => ({
    mesmo: window.__qnForma === document.querySelector('#cri-fonte'),
    corr: document.querySelector('#cri-corr').value, kmax: document.querySelector('#cri-kmax').value,
    busca: document.querySelector('#cri-busca').value, filtro: document.querySelector('#cri-escolhidos [data-valor="0"]').value,
  }));
  await page.evaluate(() => { window.__qnForma = document.querySelector('#cri-fonte'); });
  const antes = await visto();
  assert.deepEqual(antes, { mesmo: true, corr: 'x', kmax: '3', busca: 'pf', filtro: '1,6' });
  for (const etapa of ['inicio', 'relatorio']) {
    await page.click(`[data-etapa="${etapa}"]`);
    await page.click('[data-etapa="criador"]');
    await page.waitForSelector('[data-etapa="criador"][aria-current="step"]');
    await assentada(page);
    assert.deepEqual(await visto(), antes, `back from the ${etapa} step`);
    assert.equal(await corpoDosFiltros.isVisible(), false, `back from the ${etapa} step: the folded card stays folded`);
  }
  const { form, escolhidos } = await doCriador(page);
  assert.deepEqual([form.banco, form.kmax, form.corr, escolhidos.map((f) => f.value)], [b.Volta, 3, 0.3, [1.6]]);
  await p.fechar();
});

test('no bank to choose, and a catalogue that does not answer', async () => {
  const falha = (r) => r.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ detail: 'fora do ar' }) });
  const casos = [
    { nome: 'an empty Central and no inbox', vazio: true, antes: async (page) => {
      await page.route('**/api/collections?master=1', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '[]' }));
      await page.route('**/api/master/bank', falha);
    } },
    { nome: 'the catalogue refused', antes: (page) => page.route('**/api/filters', falha) },
    // Only banks too small to combine: the face names the first and why, and nothing is taken.
    { nome: 'only small banks', pequenos: true, antes: async (page) => {
      const corpo = (b) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(b) });
      await page.route('**/api/collections?master=1', (r) => r.fulfill(corpo([{ id: 71, name: 'Solo', n_strategies: 1, n_items: 1 }])));
      await page.route('**/api/master/bank', (r) => r.fulfill(corpo({ id: 70, n_strategies: 0, items: [] })));
    } },
  ];
  for (const caso of casos) {
    const p = await abrirPronta(prog, { antes: caso.antes });
    const { page } = p;
    await naEtapaCriador(page);
    await page.waitForSelector('#mst-criador #cri-iniciar, #mst-criador .lista-recusada');
    if (caso.vazio) {
      assert.equal(await page.isDisabled('#cri-fonte'), true, caso.nome);
      assert.equal(await page.isDisabled('.cri-fonte .qn-escolha'), true, 'the chooser offers nothing either');
      assert.equal(await page.textContent('.cri-fonte .qn-escolha'), 'Nenhum banco na Central ▼');
      assert.deepEqual(await page.$$eval('#cri-fonte option', (os) => os.map((o) => o.textContent)), ['Nenhum banco na Central']);
      assert.equal(await page.textContent('#cri-espaco'), '');
      assert.equal(await page.textContent('[data-etapa="criador"] .mst-st'), 'Escolha um banco de origem');
      await page.click('#cri-iniciar');
      await toastCom(page, 'bad', /Escolha um banco de origem com pelo menos 2/);
    } else if (caso.pequenos) {
      assert.equal(await page.textContent('.cri-fonte .qn-escolha'), 'No Master · 0 EAs (precisa de 2) ▼', caso.nome);
      assert.equal(await page.isDisabled('.cri-fonte .qn-escolha'), false, 'the list still opens to show the banks');
      assert.equal(await page.textContent('#cri-espaco'), '');
      assert.ok(!(await page.textContent('#cri-resumo')).includes('No Master'), 'the summary names no bank');
      assert.equal(await page.textContent('[data-etapa="criador"] .mst-st'), 'Escolha um banco de origem');
      await page.click('#cri-iniciar');
      await toastCom(page, 'bad', /Escolha um banco de origem com pelo menos 2/);
    } else {
      assert.equal(await page.textContent('#mst-criador .lista-recusada span'), 'Não deu para abrir o criador: fora do ar', caso.nome);
      assert.equal(await page.textContent('#mst-criador .lista-recusada [data-tentar-lista]'), 'Tentar de novo', 'with the way to ask again');
      assert.equal(await page.$('#cri-iniciar'), null);
    }
    await p.fechar();
  }
});

test('a refusal of filters the creator cannot measure removes just those filters', async () => {
  const b = bancos({ Recusa: 4 });
  const p = await abrirCriador({ banco: b.Recusa });
  const { page } = p;
  for (const k of ['pf', 'upi', 'equity_angle', 'upi']) await page.click(`#cri-catalogo [data-add="${k}"]`);
  const resposta = page.waitForResponse('**/api/master/criador/start');
  await page.focus('#cri-iniciar');
  await page.keyboard.press('Enter');
  assert.equal((await resposta).status(), 400);
  await toastCom(page, 'bad', /não sabe medir .*: equity_angle, upi/);
  assert.deepEqual((await doCriador(page)).escolhidos.map((f) => f.key), ['pf']);
  assert.deepEqual(await page.$$eval('#cri-escolhidos .cri-esc-f', (els) => els.length), 1);
  assert.equal(await page.isEnabled('#cri-iniciar'), true);
  assert.equal((await doCriador(page)).vivoId, null);
  await p.fechar();
});

test('a run followed to its end: its note, the funnel, the last run, the destination bank opened', async () => {
  const b = bancos({ Curta: 5 });
  const p = await abrirCriador({ banco: b.Curta, campos: { kmin: '2', kmax: '3', corr: '1' } });
  const { page } = p;
  const resposta = page.waitForResponse('**/api/master/criador/start');
  await page.click('#cri-iniciar');
  const corpo = JSON.parse((await resposta).request().postData());
  assert.deepEqual({ ...corpo, seed: 0 }, { collection_id: b.Curta, kmin: 2, kmax: 3, teto_guardados: 100, max_corr: 1, seed: 0, filters: [] });
  assert.ok(Number.isInteger(corpo.seed) && corpo.seed >= 0 && corpo.seed < 1e9);
  // The run ends: its note as a toast, the form again with the last run, the new bank opened.
  await toastCom(page, 'ok', /.+/);
  await page.waitForSelector('#cri-ultima:has-text("Última rodada")');
  assert.match(await page.textContent('#cri-ultima'), /Última rodada: 20 testadas, \d+ guardadas em [\d,]+ s\. Banco: “Criador /);
  const destino = (await rotaJson(prog, '/api/collections?master=1')).find((c) => /^Criador /.test(c.name));
  assert.ok(destino, 'the destination bank exists');
  await page.waitForFunction((id) => document.querySelector(`[data-lugar="${id}"]`)?.classList.contains('on'), destino.id);
  assert.equal((await doMaster(page)).lugar, destino.id);
  // The run filled the bank, and the Master's grid shows its portfolios.
  const guardados = Number((await page.textContent('#cri-ultima')).match(/(\d+) guardadas/)[1]);
  assert.ok(guardados > 0, 'the run kept portfolios');
  assert.equal((await rotaJson(prog, '/api/collections/' + destino.id)).items.filter((it) => it.portfolio).length, guardados);
  await page.click('#mst-recolher');
  await page.waitForFunction((k) => document.querySelectorAll('#mst-corpo tr.drow[data-pid]').length === k, guardados);
  // The funnel shows the finished run, kept in the browser's storage.
  await page.waitForSelector('#mst-funil .fn[data-tipo="ultima"]');
  assert.equal(await page.isVisible('#mst-funil'), true);
  assert.match(await page.textContent('#mst-funil .fn-titulo'), /^20 combinações testadas, \d+ portfólios? guardados?$/);
  assert.match(await page.textContent('#mst-funil .fn-sub'), /^Curta · 5 EAs · tamanhos 2 a 3 · corr ≤ 1,00 · guarda 100$/);
  const guardada = await page.evaluate(() => JSON.parse(localStorage.getItem('qn_criador_ultima')));
  assert.equal(guardada.testadas, 20);
  assert.equal(guardada.fonte.nome, 'Curta');
  assert.match(await page.textContent('[data-etapa="criador"] .mst-st'), /guardados? · Curta/);
  assert.equal(await page.textContent('[data-etapa="criador"] .mst-num'), '2', 'the current step shows its number');
  await page.click('[data-etapa="inicio"]');
  assert.equal(await page.textContent('[data-etapa="criador"] .mst-num'), '✓', 'a finished run marks the step done');
  await p.fechar();

  // A new page finds the last run in storage before any creator event.
  const q = await abrirPronta(prog, { antes: (pg) => pg.addInitScript((d) => localStorage.setItem('qn_criador_ultima', d), JSON.stringify(guardada)) });
  await naEtapaCriador(q.page);
  await q.page.waitForSelector('#mst-funil .fn[data-tipo="ultima"]');
  assert.match(await q.page.textContent('#mst-funil .fn-titulo'), /^20 combinações testadas/);
  await q.fechar();
});

test('a run stopped from a second page, which a refused start attached to the running job', async () => {
  const b = bancos({ Longa: 30 });
  const p = await abrirCriador({ banco: b.Longa, campos: { kmin: '2', kmax: '12', corr: '1' } });
  const { page } = p;
  await page.click('#cri-iniciar');
  await page.waitForSelector('#cri-parar');
  await page.waitForFunction(() => /\(sorteio\)/.test(document.querySelector('.cri-stats')?.textContent || ''), null, { timeout: 60000 });
  assert.match(await page.textContent('.cri-cab'), /Criador de portfólios combinando/);
  assert.match(await page.textContent('.cri-stats'), /^Testadas[\d.]+ \/ [\d.]+ \(sorteio\)/);
  // One poll's figures: the cascade's rows and the figures beside them agree.
  const painel = await page.evaluate(() => {
    const linhas = [...document.querySelectorAll('.cri-cascata .stage-card')].map((el) => el.querySelector('b')?.textContent);
    const [testadas, , , guardadas] = [...document.querySelectorAll('.cri-stat b')].map((b) => b.textContent.split(' / ')[0]);
    return { linhas, testadas, guardadas };
  });
  assert.equal(painel.linhas.length, 6);
  assert.equal(painel.linhas[0], painel.testadas);
  assert.equal(painel.linhas[5], painel.guardadas);
  const numero = (txt) => Number(txt.replace(/\./g, ''));
  for (let i = 1; i < 5; i++) assert.ok(numero(painel.linhas[i]) <= numero(painel.linhas[i - 1]), 'each stage keeps at most what came in: ' + painel.linhas);
  await page.waitForSelector('#mst-funil .fn.vivo');
  assert.match(await page.textContent('[data-etapa="criador"] .mst-st'), /^Rodando · [\d.]+ testadas$/);
  const { vivoId } = await doCriador(page);
  assert.ok(vivoId);

  // A second page starts too: refused, it follows the running job.
  const q = await abrirCriador({ banco: b.Longa });
  const resposta = q.page.waitForResponse('**/api/master/criador/start');
  await q.page.click('#cri-iniciar');
  assert.equal((await resposta).status(), 409);
  await toastCom(q.page, 'bad', /já está rodando/);
  await q.page.waitForSelector('#cri-parar');
  assert.equal((await doCriador(q.page)).vivoId, vivoId);
  await q.page.waitForSelector('#mst-funil .fn.vivo');

  // Stopped there: both pages see the end.
  // The press and the button's state are read in the same turn: on a loaded machine the job may end,
  // and the panel give way to the form, before a separate read of the button comes back. Busy, the
  // button keeps the focus and ignores presses.
  await q.page.waitForSelector('#cri-parar:not([aria-disabled="true"])');
  const parando = await q.page.evaluate(() => {
    const b = document.querySelector('#cri-parar');
    b.focus();
    b.click();
    return { texto: b.textContent, ocupado: b.getAttribute('aria-disabled'), foco: document.activeElement === b };
  });
  assert.deepEqual(parando, { texto: 'Parando…', ocupado: 'true', foco: true });
  for (const pg of [q.page, page]) {
    await pg.waitForSelector('#cri-iniciar', { timeout: 30000 });
    assert.equal((await doCriador(pg)).vivoId, null);
    await pg.waitForSelector('#mst-funil .fn[data-tipo="ultima"]');
  }
  const job = await rotaJson(prog, '/api/jobs/' + vivoId);
  assert.equal(job.status, 'pronto');
  assert.equal(job.stopping, true);
  await q.fechar();
  await p.fechar();
});

test('how a followed job ends: an error is reported and leaves the kept run; an empty note reads the kept count', async () => {
  const b = bancos({ Fim: 3 });
  const guardada = { vivo: false, fonte: { nome: 'Antiga', n: 4 }, eas: 4, kmin: 2, kmax: 3, teto: 10, corr: 0.3, espaco: 10, testadas: 10, mortes: {}, guardadas: 2, recusadas_teto: 0 };
  const casos = [
    { fim: { status: 'erro', error: 'sem memória', note: '' }, toast: ['bad', /^O criador parou com erro: sem memória$/], funil: /^10 combinações testadas/ },
    { fim: { status: 'pronto', error: null, note: '' }, toast: ['ok', /^Criador pronto: 3 portfólios guardados\.$/], funil: /^40 combinações testadas, 3 portfólios guardados$/ },
  ];
  for (const caso of casos) {
    const job = (k) => ({ id: 'feito-a-mao', stopping: false, n_mined: 40, n_approved: 3, deaths: { correlacao: 30 + k }, espaco_total: 40,
      diag_vivo: { modo: 'exaustivo' }, dest_collection_id: null, dest_collection_name: '', elapsed_s: 2, avisos: [], ...(k ? caso.fim : { status: 'minerando' }) });
    let polls = 0;
    const p = await abrirPronta(prog, { antes: async (page) => {
      await page.addInitScript((d) => localStorage.setItem('qn_criador_ultima', d), JSON.stringify(guardada));
      await page.route('**/api/master/criador/start', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(job(0)) }));
      await page.route('**/api/jobs/feito-a-mao', (r) => { polls += 1; return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(job(polls > 1 ? 1 : 0)) }); });
    } });
    const { page } = p;
    await naEtapaCriador(page);
    await page.waitForSelector('#cri-iniciar');
    await escolherBanco(page, b.Fim);
    await page.click('#cri-iniciar');
    await toastCom(page, ...caso.toast);
    await page.waitForSelector('#cri-ultima:has-text("Última rodada: 40 testadas, 3 guardadas em 2 s.")');
    assert.match(await page.textContent('#mst-funil .fn-titulo'), caso.funil, caso.fim.status);
    assert.equal((await doCriador(page)).vivoId, null);
    await p.fechar();
  }
});

test('a followed job whose answer is slow: no second request starts beside it, and the poll goes on once it comes', async () => {
  const b = bancos({ Lenta: 3 });
  const job = { id: 'lento', status: 'minerando', stopping: false, n_mined: 4, n_approved: 0, deaths: {}, espaco_total: 10,
    diag_vivo: { modo: 'exaustivo' }, dest_collection_id: null, dest_collection_name: '', elapsed_s: 1, avisos: [] };
  let soltar, chegou;
  const solta = new Promise((r) => { soltar = r; });
  const primeiro = new Promise((r) => { chegou = r; });
  let vistos = 0;
  const p = await abrirPronta(prog, { antes: async (page) => {
    await page.clock.install();
    await contarPedidosDe(page, '__pedidosDoJob', '/api/jobs/lento');
    await page.route('**/api/master/criador/start', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(job) }));
    await page.route('**/api/jobs/lento', async (r) => {
      vistos += 1;
      if (vistos === 1) { chegou(); await solta; }
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(job) });
    });
  } });
  const { page } = p;
  await naEtapaCriador(page);
  await page.waitForSelector('#cri-iniciar');
  await escolherBanco(page, b.Lenta);
  await page.click('#cri-iniciar');
  await primeiro;
  const pedidos = () => page.evaluate(() => window.__pedidosDoJob);
  // The page's time stops (`pararRelogio`); five poll periods pass while the first answer is held.
  await pararRelogio(page);
  await page.clock.runFor(5 * 1200);
  assert.equal(await pedidos(), 1, 'no request beside the one in flight');
  // The answer comes and is handled: the next period asks again.
  soltar();
  await esperarQue(() => page.evaluate(() => window.__qnPedidosAbertos === 0), 'the held answer handled');
  await page.clock.runFor(1200);
  assert.equal(await pedidos(), 2);
  await p.fechar();
});

// The Master mounts the creator's panel as it opens and each time its step is chosen, and a panel
// mounted over a followed job goes on following it. Each case holds the job's first poll, mounts the
// panel twice more meanwhile, then lets the answer go: whatever the mounts, one request is in flight,
// its answer is drawn in the panel on show, and the poll goes on to the job's end.
test('a panel mounted again while its job\'s poll is held starts no request beside it, and follows the job to its end', async () => {
  const b = bancos({ Remontada: 3 });
  const umaVolta = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
  // The step chosen: its mount has run once the press's handlers and a task have.
  const escolherEtapa = async (page, etapa) => {
    await page.click(`[data-etapa="${etapa}"]`);
    await page.waitForSelector(`[data-etapa="${etapa}"][aria-current="step"]`);
    await umaVolta(page);
  };
  const CASOS = [
    // [how the panel is mounted again, twice]
    ['the creator step chosen again', async (page) => {
      for (let vez = 0; vez < 2; vez++) {
        await escolherEtapa(page, 'inicio');
        await escolherEtapa(page, 'criador');
      }
    }],
    // A Master opened anew mounts the panel in its own frame as it opens, and again on the step.
    ['the Master left and opened again', async (page) => {
      await page.click('.rail [data-screen="guia"]');
      await page.waitForSelector('#screen .gu');
      await page.click('.rail [data-screen="master"]');
      await page.waitForSelector('#screen .mst #mst-criador #cri-parar', { state: 'attached' });
      await umaVolta(page);
      await escolherEtapa(page, 'criador');
    }],
  ];
  const visto = [];
  for (const [caso, montarDeNovo] of CASOS) {
    const id = 'remontada-' + visto.length;
    const job = (mais) => ({ id, status: 'minerando', stopping: false, n_mined: 0, n_approved: 0, deaths: {}, espaco_total: 10,
      diag_vivo: { modo: 'exaustivo' }, dest_collection_id: null, dest_collection_name: '', elapsed_s: 1, note: '', avisos: [], ...mais });
    let soltar, chegou;
    const solta = new Promise((r) => { soltar = r; });
    const presa = new Promise((r) => { chegou = r; });
    let polls = 0;
    let acabar = false;
    const p = await abrirCriador({ banco: b.Remontada, antes: async (page) => {
      await contarPedidosDe(page, '__pedidosDoJob', '/api/jobs/' + id);
      await page.route('**/api/master/criador/start', (r) => r.fulfill({ json: job({}) }));
      await page.route('**/api/jobs/' + id, async (r) => {
        polls += 1;
        if (polls === 1) { chegou(); await solta; }
        return r.fulfill({ json: job(acabar ? { status: 'pronto', n_mined: 10, n_approved: 2 } : { n_mined: 4 }) });
      });
    } });
    const { page } = p;
    await page.click('#cri-iniciar');
    await presa;
    await montarDeNovo(page);
    const aoSegurar = await page.evaluate(() => window.__pedidosDoJob);
    // Let go, the held answer is drawn in the panel on show.
    soltar();
    await page.waitForFunction(() => /^Testadas4 \/ 10/.test(document.querySelector('#screen #mst-criador .cri-stats')?.textContent || ''));
    acabar = true;
    const fim = await toastCom(page, 'ok');
    await page.waitForSelector('#screen #mst-criador #cri-iniciar');
    visto.push([caso, aoSegurar, fim, (await doCriador(page)).vivoId]);
    await p.fechar();
  }
  // [the case, requests for the job while the first was held, the end's toast, the job followed]
  assert.deepEqual(visto, CASOS.map(([caso]) => [caso, 1, 'Criador pronto: 2 portfólios guardados.', null]));
});

test('the funnel of a made-up run drawn in the page: its figures, rows, slots and badge', async () => {
  const p = await abrirPronta(prog);
  const { page } = p;
  const r = await page.evaluate(async () => {
    const F = await import('/web/screens/hub_funil.js');
    const base = { vivo: false, fonte: { nome: 'B', n: 9 }, eas: 9, kmin: 2, kmax: 5, teto: 100, corr: 0.3, espaco: 5000 };
    const exemplo = { ...base, testadas: 1000, guardadas: 100, recusadas_teto: 10,
      mortes: { correlacao: 600, net_diario: 100, dd_diario: 50, sem_trades: 20, pf: 80, retdd: 30 } };
    const x = F.numerosDoFunil(exemplo);
    const host = document.createElement('div');
    document.body.appendChild(host);
    const f = F.montarFunil(host);
    const ver = (d) => {
      f.atualizar(d);
      return {
        escondido: host.hidden, acesas: host.querySelectorAll('.fn-vaga.on').length, cheio: !host.querySelector('.fn-cheio')?.hasAttribute('visibility'),
        razao: host.querySelector('.fn-razao')?.textContent, mortes: host.querySelector('.fn-mortes')?.textContent,
        linhas: [...host.querySelectorAll('.fn-lista li')].map((li) => li.dataset.m + ' ' + li.querySelector('b').textContent),
        vivo: !!host.querySelector('.fn.vivo'), forma: host.querySelector('.fn-forma')?.getAttribute('d'),
      };
    };
    const casos = {
      exemplo: ver(exemplo),
      nada: ver({ ...base, testadas: 0, guardadas: 0, mortes: {} }),
      demais: F.numerosDoFunil({ ...base, testadas: 10, guardadas: 0, mortes: { correlacao: 8, pf: 7 } }),
      um: ver({ ...base, testadas: 50, guardadas: 1, mortes: { correlacao: 49 } }),
      cheio: ver({ ...base, testadas: 500, guardadas: 100, mortes: {} }),
      vivo: ver({ ...base, vivo: true, testadas: 500, guardadas: 3, mortes: {} }),
      sem: ver(null),
    };
    host.remove();
    return { x, casos, grande: [F.numeroGrande(1e18), F.numeroGrande(9e15), F.numeroGrande(Infinity)] };
  });
  const { x, casos } = r;
  assert.deepEqual([x.passouCorr, x.passouDiario, x.aprovadas, x.trocadas, x.reprovadas, x.razao], [400, 230, 120, 10, 900, 10]);
  assert.deepEqual(casos.exemplo.linhas, ['correlacao 600', 'diario 150', 'sem_trades 20', 'pf 80', 'retdd 30', 'teto 10', 'trocadas 10']);
  assert.equal(casos.exemplo.razao, 'Uma guardada a cada 10 testadas.');
  assert.equal(casos.exemplo.acesas, 40);
  assert.equal(casos.exemplo.cheio, true);
  assert.equal(casos.nada.razao, 'Começando…');
  assert.equal(casos.nada.mortes, 'Nenhuma combinação recusada até agora.');
  assert.equal(casos.nada.acesas, 0);
  assert.equal(casos.nada.forma, 'M20,96.0 L130,96.0 L200,96.0 L300,96.0 L330,96.0 L430,96.0 L460,96.0 L560,96.0 L560,108.0 L460,108.0 L430,108.0 L330,108.0 L300,108.0 L200,108.0 L130,108.0 L20,108.0 Z');
  assert.deepEqual([casos.demais.aprovadas, casos.demais.trocadas, casos.demais.passouDiario], [0, 0, 2]);
  assert.deepEqual([casos.um.acesas, casos.um.cheio, casos.um.razao], [1, false, 'Uma guardada a cada 50 testadas.']);
  assert.deepEqual([casos.cheio.acesas, casos.cheio.cheio], [40, true]);
  assert.equal(casos.vivo.vivo, true);
  assert.equal(casos.sem.escondido, true);
  assert.deepEqual(r.grande, ['≈ 10^18', '9.000.000.000.000.000', '—']);
  await p.fechar();
});

test('the creator data: live, just finished and kept, an error leaving the kept run, the step label', async () => {
  const p = await abrirPronta(prog);
  const r = await p.page.evaluate(async () => {
    const F = await import('/web/screens/hub_funil.js');
    localStorage.removeItem(F.CHAVE_ULTIMA);
    const job = (status, n_mined) => ({ status, n_mined, espaco_total: 5000, n_approved: 7, deaths: { correlacao: 3, pf: -2 }, diag_vivo: { recusados_pelo_teto: 2 } });
    const pedido = { fonte: { id: 4, nome: 'B', n: '9' }, kmin: 2, kmax: 5, teto: 50, corr: 0.4 };
    const passo = (estado) => { const d = F.dadosDoCriador(estado); return { d, rotulo: F.rotuloDaEtapaCriar(d, estado && estado.fonte), guardada: localStorage.getItem(F.CHAVE_ULTIMA) }; };
    const out = {};
    out.nada = passo(null);
    out.fonte = passo({ vivo: false, job: null, pedido: null, fonte: { id: 4, nome: 'B', n: 1 } });
    out.vivo = passo({ vivo: true, job: job('minerando', 1234), pedido });
    out.pronto = passo({ vivo: false, job: job('pronto', 1500), pedido });
    out.erro = passo({ vivo: false, job: job('erro', 99), pedido });
    out.semPedido = passo({ vivo: true, job: job('minerando', 10), pedido: null, fonte: { nome: 'C', n: 3 }, kmin: 3, kmax: 4, teto: 9, corr: 0.2 });
    localStorage.setItem(F.CHAVE_ULTIMA, '{quebrado');
    out.ilegivel = passo({ vivo: false, job: null });
    return out;
  });
  assert.equal(r.nada.d, null);
  assert.equal(r.nada.rotulo, 'Escolha um banco de origem');
  assert.equal(r.fonte.rotulo, 'B · 1 EA');
  assert.deepEqual(r.vivo.d, { vivo: true, fonte: { nome: 'B', n: 9 }, eas: 9, kmin: 2, kmax: 5, teto: 50, corr: 0.4, espaco: 5000, testadas: 1234,
    mortes: { correlacao: 3, pf: -2 }, guardadas: 7, recusadas_teto: 2 });
  assert.equal(r.vivo.rotulo, 'Rodando · 1.234 testadas');
  assert.equal(r.vivo.guardada, null, 'a live run is not kept');
  assert.equal(r.pronto.d.vivo, false);
  assert.equal(JSON.parse(r.pronto.guardada).testadas, 1500);
  assert.equal(r.pronto.rotulo, '7 guardados · B');
  assert.equal(r.erro.d.testadas, 1500, 'a run that ended in error leaves the kept one');
  assert.equal(r.erro.guardada, r.pronto.guardada);
  assert.deepEqual([r.semPedido.d.fonte, r.semPedido.d.kmin, r.semPedido.d.teto, r.semPedido.d.corr], [{ nome: 'C', n: 3 }, 3, 9, 0.2]);
  assert.equal(r.ilegivel.d, null);
  await p.fechar();
});

test('the path figure: its clock, and under reduced motion a still picture whose counter reads 3', async () => {
  const tempo = (page) => page.evaluate(async () => {
    const C = await import('/web/screens/hub_caminho.js');
    const l = C.linhaDoTempo();
    return { entra: l.passos.map((p) => p.entra), linha: l.passos.filter((p) => p.tipo === 'reprova').map((p) => [p.linha, p.cai]), ok: l.ok, fim: l.fim,
      contas: C.contasDoFiltro(), curva: C.caminhoDaCurva([0.1, 0.5]), estado: C.test_caminho() };
  });
  // While the figure's time is run through, the program's health answers come as late as on a
  // loaded machine: the page must not take it for gone meanwhile.
  let saudeLenta = false;
  const relogioDoTeste = async (page) => {
    await page.clock.install();
    await page.route('**/api/health', async (r) => {
      if (saudeLenta) await new Promise((ok) => setTimeout(ok, 500));
      await r.continue();
    });
  };
  for (const reduzir of [false, true]) {
    // Under reduced motion the page's clock is the test's, so the whole figure's time can be run through.
    const p = await abrirPronta(prog, { reduzir, antes: reduzir ? relogioDoTeste : undefined });
    const { page } = p;
    await page.click('.rail [data-screen="master"]');
    await page.waitForSelector('#mst-caminho .hx-card');
    const r = await tempo(page);
    assert.deepEqual(r.entra, [0, 0.1, 0.75, 1.4, 3.15, 3.8, 5.55, 6.2, 7.95]);
    assert.deepEqual(r.linha, [[1.8, 2.5], [4.2, 4.9], [6.6, 7.3]]);
    assert.deepEqual([r.ok, r.fim], [8.55, 9.35]);
    assert.deepEqual(r.contas, { central: 9, reprovadas: 3, portfolio: 6, maxPassou: 0.14 });
    assert.equal(r.curva, 'M838,203.6 L849,170');
    // The funnel's moving dots are drawn only with motion.
    const pontos = await page.evaluate(async () => {
      const F = await import('/web/screens/hub_funil.js');
      const host = document.createElement('div');
      document.body.appendChild(host);
      F.montarFunil(host).atualizar({ vivo: true, testadas: 100, guardadas: 2, teto: 10, mortes: { correlacao: 50, pf: 10 } });
      const k = host.querySelectorAll('.fn-ponto').length;
      host.remove();
      return k;
    });
    if (reduzir) assert.equal(pontos, 0); else assert.ok(pontos > 0);
    if (reduzir) {
      // The figure's style sheet is inserted when the Master mounts and loads on its own: what the
      // figure hides without motion is read only once the sheet applies.
      await page.$eval('#qn-estilo-criador', (l) => l.sheet || new Promise((ok) => l.addEventListener('load', ok, { once: true })));
      saudeLenta = true;
      await correrRelogio(page, Math.ceil(r.fim * 1000) + 1000);  // past the figure's last step
      saudeLenta = false;
      assert.equal(await page.locator('#qn-programa').count(), 0, 'the page never took the program for gone');
      assert.deepEqual((await tempo(page)).estado, { fase: null, relogio: false }, 'no clock runs');
      const card = await page.getAttribute('#mst-caminho .hx-card', 'class');
      assert.doesNotMatch(card, /\b(anim|p\d|a\d)\b/);
      assert.equal(await page.innerText('#mst-caminho .hx-contador'), '3');
      const maus = await page.$$eval('#mst-caminho .hx-cmp.mau', (els) => ({
        vistos: els.filter((el) => getComputedStyle(el).display !== 'none').length,
        // What the figure's style stood on, should one show.
        como: JSON.stringify({ raiz: document.documentElement.className, classes: els.map((el) => el.getAttribute('class')),
          folhas: [...document.styleSheets].map((f) => (f.href || 'inline').replace(/^.*\/web\//, '') + (f.disabled ? ' (off)' : '')),
          link: [...document.querySelectorAll('#qn-estilo-criador')].map((l) => ({ folha: !!l.sheet, regras: l.sheet ? l.sheet.cssRules.length : -1 })),
          cartoes: [...document.querySelectorAll('.hx-card')].map((c) => c.className), contador: document.querySelector('#mst-caminho .hx-contador')?.innerText,
          tela: window.__qnTela, inerte: !!document.querySelector('#screen')?.inert,
          display: els.map((el) => getComputedStyle(el).display),
          // A comparison made now, beside them, and the counter's hidden steps, under the same rule.
          nova: (() => { const g = els[0].cloneNode(true); els[0].parentNode.appendChild(g); const d = getComputedStyle(g).display; g.remove(); return d; })(),
          passos: [...document.querySelectorAll('#mst-caminho .hx-v.hx-so-mov')].map((el) => getComputedStyle(el).display),
          // The figure's drawing and what holds it: an empty value is a style the browser has not made.
          acima: (() => { const r = []; for (let e = els[0].parentElement; e && r.length < 8; e = e.parentElement) r.push((e.id || e.getAttribute('class') || e.tagName) + ':' + getComputedStyle(e).display + (e.hidden ? ' hidden' : '')); return r; })(),
          caixas: els.map((el) => el.getClientRects().length) }),
      }));
      assert.equal(maus.vistos, 0, maus.como);
      assert.equal(await page.$eval('#mst-caminho .hx-quadro', (el) => el.scrollLeft), 0);
    } else {
      assert.equal(r.estado.relogio, true);
      await page.waitForFunction(() => document.querySelector('#mst-caminho .hx-card').classList.contains('a2'), null, { timeout: 30000 });
      assert.match(await page.getAttribute('#mst-caminho .hx-card', 'class'), /\bp1\b.*\bp2\b/);
    }
    // The call to action opens the creator.
    await page.click('#mst-caminho .hx-cta');
    assert.equal(await page.getAttribute('[data-etapa="criador"]', 'aria-current'), 'step');
    await page.waitForSelector('#mst-criador #cri-iniciar');
    await p.fechar();
  }
});

// The creator's numbers as a trader types them: read whole in the screen's number format, the same
// typed key by key as pasted; the card says what will be used; what cannot be read is refused at the
// field, in words, and nothing starts. The start is answered by the page (and refused), so each
// case only shows what was sent.
const NO_CAMPO = { filtro: '#cri-escolhidos [data-valor="0"]', teto: '#cri-teto', corr: '#cri-corr' };
const NO_CORPO = { filtro: (c) => c.filters[0].value, teto: (c) => c.teto_guardados, corr: (c) => c.max_corr };

async function criadorNaLingua(lingua, banco) {
  const p = await abrirPronta(prog);
  // The page's own language, once it has taken the program's settings.
  await assentada(p.page);
  await p.page.evaluate(async (l) => (await import('/web/i18n.js')).carregarIdioma(l), lingua);
  await naEtapaCriador(p.page);
  await p.page.waitForSelector('#mst-criador #cri-iniciar');
  await escolherBanco(p.page, banco);
  const partidas = [];
  await p.page.route('**/api/master/criador/start', (r) => {
    partidas.push(r.request().postDataJSON());
    return r.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ detail: 'recusada pelo teste' }) });
  });
  return { ...p, partidas };
}

test('the creator reads a number whole in the screen\'s format, key by key as pasted, and refuses at the field what it cannot read', async () => {
  const b = bancos({ Vinte: 20 });
  const casos = [
    // [language, field, typed, sent (null: refused, nothing starts), what the card says, words the refusal holds]
    ['en', 'filtro', '1,000', 1000], ['pt', 'filtro', '1.000', 1000],
    ['en', 'filtro', '1,000.5', 1000.5], ['pt', 'filtro', '1.000,5', 1000.5],
    ['en', 'teto', '1,000', 1000, /keeps 1,000/], ['pt', 'teto', '1.000', 1000, /guarda 1\.000/],
    ['en', 'corr', '0.35', 0.35, /corr ≤ 0\.35/], ['pt', 'corr', '0,35', 0.35, /corr ≤ 0,35/],
    ['en', 'filtro', '$1,000', null], ['pt', 'filtro', 'R$ 1.000', null],
    ['en', 'filtro', '1e4', null], ['pt', 'teto', '10k', null],
    // A whole count whose only mark is the decimal one, three digits after it: one thousand or one?
    ['en', 'teto', '1.000', null, null, ['1,000']],
    // A decimal in a whole count, in either language's marks: refused, never rounded.
    ['en', 'teto', '2.5', null], ['en', 'teto', '2.500', null, null, ['2,500']], ['pt', 'teto', '25,5', null],
    ['pt', 'teto', '1.000,5', null], ['pt', 'teto', '2.5', null],
    // The other language's decimal mark: said, with the number it would be here.
    ['en', 'corr', '0,5', null, null, ['0.5']], ['pt', 'corr', '0.5', null, null, ['0,5']],
    ['en', 'filtro', '12,34', null, null, ['12.34']],
  ];
  for (const lingua of ['en', 'pt']) {
    const p = await criadorNaLingua(lingua, b.Vinte);
    const { page, partidas } = p;
    await page.click('#cri-catalogo [data-add="net_money"]');
    const bons = { filtro: await page.inputValue(NO_CAMPO.filtro), teto: await page.inputValue(NO_CAMPO.teto), corr: await page.inputValue(NO_CAMPO.corr) };
    for (const [l, campo, texto, enviado, cartao, palavras = []] of casos) {
      if (l !== lingua) continue;
      for (const como of ['colado', 'teclado']) {
        const rotulo = `${lingua} ${campo} "${texto}" ${como}`;
        const sel = NO_CAMPO[campo];
        if (como === 'colado') await page.fill(sel, texto);
        else { await page.fill(sel, ''); await page.locator(sel).pressSequentially(texto); }
        const antes = partidas.length;
        await page.click('#cri-iniciar');
        await assentada(page);
        if (enviado !== null) {
          assert.equal(partidas.length, antes + 1, `${rotulo}: started`);
          assert.equal(NO_CORPO[campo](partidas.at(-1)), enviado, rotulo);
          if (cartao) assert.match(await page.textContent('#cri-resumo'), cartao, rotulo);
          assert.equal(await page.inputValue(sel), texto, `${rotulo}: the text stays as typed`);
          assert.equal(await palavrasDoCampo(page, sel), '', `${rotulo}: nothing refused`);
        } else {
          assert.equal(partidas.length, antes, `${rotulo}: nothing sent`);
          const dito = await palavrasDoCampo(page, sel);
          assert.ok(dito.includes(texto), `${rotulo}: the refusal names what was typed: "${dito}"`);
          for (const w of palavras) assert.ok(dito.includes(w), `${rotulo}: the refusal says ${w}: "${dito}"`);
          assert.equal(await page.getAttribute(sel, 'aria-invalid'), 'true', rotulo);
          assert.equal(await page.evaluate((s) => document.activeElement.matches(s) || document.activeElement.outerHTML.slice(0, 120), sel), true, `${rotulo}: the field has the focus`);
          // Typed again, the refusal goes.
          await page.fill(sel, bons[campo]);
          assert.equal(await palavrasDoCampo(page, sel), '', `${rotulo}: typed again`);
          assert.notEqual(await page.getAttribute(sel, 'aria-invalid'), 'true', rotulo);
        }
      }
    }
    await p.fechar();
  }
});

// What a creator's field shows (its defaults, a value the catalogue put there, a stored filter's
// value) is in the screen's number format, and started untouched or typed back as shown it is the
// same number.
test('what the creator\'s fields show is read back as the same number, in each language', async () => {
  const b = bancos({ Volta: 8 });
  const casos = [
    // [language, the correlation shown, after the catalogue's correlation entry, the profit factor filter shown]
    ['pt', '0,3', '0,7', '1,3'],
    ['en', '0.3', '0.7', '1.3'],
  ];
  for (const [lingua, corr, corrDoCatalogo, pf] of casos) {
    const p = await criadorNaLingua(lingua, b.Volta);
    const { page, partidas } = p;
    await page.click('#cri-catalogo [data-add="pf"]');
    assert.equal(await page.inputValue('#cri-corr'), corr, lingua);
    assert.equal(await page.inputValue(NO_CAMPO.filtro), pf, lingua);
    await page.click('#cri-iniciar');
    await assentada(page);
    assert.deepEqual([partidas.at(-1).max_corr, partidas.at(-1).filters[0].value], [0.3, 1.3], lingua);
    await page.click('#cri-catalogo [data-add="max_corr_par"]');
    assert.equal(await page.inputValue('#cri-corr'), corrDoCatalogo, lingua);
    // Typed back as shown: the same numbers, nothing refused.
    for (const sel of ['#cri-corr', NO_CAMPO.filtro, '#cri-kmin', '#cri-kmax', '#cri-teto']) await page.fill(sel, await page.inputValue(sel));
    await page.click('#cri-iniciar');
    await assentada(page);
    assert.equal(partidas.length, 2, lingua);
    const [antes, depois] = partidas.map((c) => ({ ...c, seed: 0 }));
    assert.deepEqual(depois, { ...antes, max_corr: 0.7 }, lingua);
    await p.fechar();
  }
});

// A refused number of the creator's form offers only numbers the form takes: sizes the chosen bank
// can make (2 to its strategies), a cap of one or more, a correlation of 0 to 1, written in the
// screen's format; a number the text may have meant is offered only where the form takes it, and
// each number offered, typed in, is what the start sends.
test('a refused number of the creator\'s form offers only numbers it takes, each sent as typed', async () => {
  const b = bancos({ Oito: 8 });
  const CAMPOS = {
    // field: [what the start sends it as, what the form takes]
    kmin: ['kmin', [2, 8]], kmax: ['kmax', [2, 8]], teto: ['teto_guardados', [1, Infinity]], corr: ['max_corr', [0, 1]],
  };
  const casos = {
    // language: [[field, typed]]
    pt: [['kmin', 'dois'], ['kmax', '3,5'], ['kmax', '1,000'], ['corr', '1.5'], ['corr', 'meio']],
    en: [['kmin', 'two'], ['kmax', '4.000'], ['teto', '0,000'], ['corr', 'half'], ['corr', '0,5']],
  };
  for (const [lingua, lista] of Object.entries(casos)) {
    const cat = await (await fetch(prog.base + '/api/i18n/' + lingua)).json();
    const decimal = lingua === 'en' ? '.' : ',';
    const p = await criadorNaLingua(lingua, b.Oito);
    const { page, partidas } = p;
    // A start is pressed once the one before was answered.
    const partir = async () => {
      await page.waitForSelector('#cri-iniciar:not([aria-disabled="true"])');
      await page.click('#cri-iniciar');
    };
    for (const [campo, texto] of lista) {
      const rotulo = `${lingua} ${campo} "${texto}"`;
      const [enviado, [min, max]] = CAMPOS[campo];
      const sel = '#cri-' + campo;
      const antes = partidas.length;
      await digitar(page, campo, texto);
      await partir();
      await page.waitForSelector(`${sel}[aria-invalid="true"]`);
      const dito = await palavrasDoCampo(page, sel);
      const lido = ofertasDaRecusa(cat, dito);
      assert.ok(lido && lido.ofertas.length, `${rotulo}: the refusal offers a number: "${dito}"`);
      assert.equal(partidas.length, antes, `${rotulo}: nothing started`);
      for (const oferta of lido.ofertas) {
        const x = lerComoATela(decimal, oferta);
        assert.ok(x >= min && x <= max, `${rotulo}: ${oferta} lies in ${min} to ${max}: "${dito}"`);
        // Typed as offered, it is what the start sends.
        const ja = partidas.length;
        await digitar(page, campo, oferta);
        await partir();
        await esperarQue(() => partidas.length > ja, `${rotulo}: a start with ${oferta}`);
        assert.equal(partidas.at(-1)[enviado], x, `${rotulo}: ${oferta} sent`);
        assert.equal(await page.getAttribute(sel, 'aria-invalid'), null, `${rotulo}: ${oferta} typed, nothing refused`);
      }
    }
    await p.fechar();
  }
});
