// The Master screen against the real program: factories seeded through the bank's own operations
// (tests/web/semear), the Central filled through its routes, every action through the screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPronta, rotaJson, toastCom, semearBanco, assentada, esperarQue, renomearPeloMenu, apagarPeloMenu, esperarFoco, menuDaBarra, fabricaAberta } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const CSV = join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv');

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } }); });
after(async () => { await prog?.fechar(); });

const semear = (plano) => semearBanco(prog, plano);

// Strategies of one factory that trade on the shipped sample history, so portfolios of them measure.
function fabrica(nome, k) {
  const ctx = { csv_path: CSV, symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
  const metrics = { net_money: 100, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 30, pf_em_dolar: true };
  const { runs, strategies } = semear({ runs: [{ name: nome, strategies: Array.from({ length: k }, () => ({ status: 'APROVADO', metrics, context: ctx })) }] });
  return { run: runs[0], ids: strategies[0] };
}

const rota = (caminho, corpo) => rotaJson(prog, caminho, corpo);

const inbox = async () => (await rota('/api/master/bank')).items;

// The Master screen with its grid open and, when asked, its action bar.
async function abrirMaster({ barra = false, antes } = {}) {
  const p = await abrirPronta(prog, { antes });
  await p.page.click('.rail [data-screen="master"]');
  await p.page.waitForFunction(() => document.querySelector('#mst-conta') && document.querySelector('#mst-conta').textContent !== '·');
  await p.page.click('#mst-recolher');
  if (barra) await p.page.click('#mst-opcoes');
  return p;
}

const estado = (page) => page.evaluate(async () => {
  const { V } = await import('/web/app.js');
  return (await import('/web/screens/master.js?v=' + V)).test_estado();
});
const linhas = (page) => page.$$eval('#mst-corpo tbody tr.drow', (trs) => trs.map((tr) => (tr.dataset.pid ? 'p' + tr.dataset.pid : 's' + tr.dataset.sid)));

// A page opened with the answers to `padrao` held until `soltar()` is called.
async function abrirSegurando(padrao) {
  let soltar;
  const segura = new Promise((r) => { soltar = r; });
  const p = await abrirPronta(prog, { antes: (page) => page.route(padrao, async (r) => { await segura; await r.continue(); }) });
  return { p, soltar };
}

test('the inbox count waits for the inbox; ＋ makes a Central bank and opens it; a bank deleted elsewhere falls back to the Master tab', async () => {
  const { ids } = fabrica('contagem', 2);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const { p, soltar } = await abrirSegurando('**/api/master/bank');
  const { page } = p;
  await page.click('.rail [data-screen="master"]');
  await page.waitForSelector('#mst-conta');
  assert.equal(await page.textContent('#mst-conta'), '·');
  soltar();
  const n = (await inbox()).length;
  await page.waitForFunction((k) => document.querySelector('#mst-conta').textContent === String(k), n);
  assert.equal(await page.getAttribute('[data-etapa="inicio"]', 'aria-current'), 'step');
  assert.equal(await page.textContent('[data-etapa="relatorio"] .mst-st'), 'Nada aberto');

  // The name is asked in the program's own dialog; an empty name is not taken.
  await page.click('#mst-banco-novo');
  await esperarFoco(page, '.mcard #qn-pedir-nome');
  await page.click('#qn-pedir-ok');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qn-pedir-nome', 'an empty name keeps the dialog open');
  await page.fill('#qn-pedir-nome', '  Central A  ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /Central A/.test(document.querySelector('#mst-tabs .rtab.on')?.textContent || ''));
  const { lugar } = await estado(page);
  const banco = (await rota('/api/collections?master=1')).find((b) => b.name === 'Central A');
  assert.equal(lugar, banco.id);
  assert.match(await page.textContent('#mst-corpo'), /Este banco está vazio/);

  await rota('/api/collections/' + banco.id + '/delete', {});
  await page.click(`[data-lugar="${banco.id}"]`);
  await page.waitForFunction(() => document.querySelector('[data-lugar="master"]').classList.contains('on'));
  assert.equal((await estado(page)).lugar, 'master');
  assert.equal(await page.$(`[data-lugar="${banco.id}"]`), null);
  await p.fechar();
});

test('ticking a row shows the action bar without pressing Options; unticking hides it again', async () => {
  const { ids } = fabrica('marcar', 1);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const p = await abrirMaster();
  const { page } = p;
  await page.waitForSelector('#mst-corpo .rcb[data-sid]');
  assert.equal(await page.$('#mst-barra #actm-portfolio'), null, 'no bar before a selection');
  const sid = await page.getAttribute('#mst-corpo .rcb[data-sid]', 'data-sid');
  await page.click(`#mst-corpo .rcb[data-sid="${sid}"]`);
  await page.waitForSelector('#mst-barra #actm-portfolio');
  await page.click(`#mst-corpo .rcb[data-sid="${sid}"]`);
  await page.waitForFunction(() => !document.querySelector('#mst-barra #actm-portfolio'));
  await p.fechar();
});

test('bringing a bank adds its items once; the row menu on the Master offers no removal from the bank', async () => {
  const { run, ids } = fabrica('trazer', 2);
  const c = await rota('/api/collections', { name: 'Banco trazido', run_id: run });
  await rota('/api/collections/' + c.id + '/items', { strategy_ids: ids });
  const p = await abrirMaster({ barra: true });
  const { page } = p;
  const antes = (await inbox()).length;
  // The bank is chosen in the program's own dialog, one button per bank.
  const trazer = async () => {
    await menuDaBarra(page, 'organizar');
    await page.click('#act-add-banco');
    await page.click('.modal .qn-escolha >> text=Banco trazido');
  };
  await trazer();
  await toastCom(page, 'ok', /2 itens trazidos de “Banco trazido”/);
  await page.waitForFunction((k) => document.querySelector('#mst-conta').textContent === String(k), antes + 2);
  await trazer();
  await toastCom(page, 'ok', /0 itens trazidos de “Banco trazido”/);
  // Cancelled, nothing is brought.
  await menuDaBarra(page, 'organizar');
  await page.click('#act-add-banco');
  await page.click('.modal .mft .btn.ghost');
  assert.equal(await page.locator('.modal').count(), 0);
  assert.equal((await inbox()).length, antes + 2);

  const primeira = (await linhas(page)).find((x) => x.startsWith('s'));
  await page.click(`#mst-corpo tr.drow[data-sid="${primeira.slice(1)}"]`, { button: 'right' });
  const entradas = await page.$$eval('.ctxmenu .ctxit', (bs) => bs.map((b) => b.textContent));
  assert.deepEqual(entradas.filter((x) => /Tirar deste banco/.test(x)), []);
  assert.ok(entradas.includes('Apagar da Central'));
  await page.keyboard.press('Escape');
  await p.fechar();
});

test('a portfolio from the selection: its composition note and report step; a merge with a repeat; one take-out entry per portfolio', async () => {
  const { ids } = fabrica('compor', 3);
  const r = await rota('/api/master/bank/items', { strategy_ids: ids });
  assert.equal(r.added, 3);
  const copias = (await inbox()).filter((x) => !x.portfolio).slice(-3).map((x) => x.id);
  const p = await abrirMaster({ barra: true });
  const { page } = p;
  for (const sid of copias.slice(0, 2)) await page.click(`#mst-corpo .rcb[data-sid="${sid}"]`);
  await menuDaBarra(page, 'portfolio');
  await page.click('#act-port');
  // The name is asked in the program's own dialog, its proposal chosen to be typed over.
  await esperarFoco(page, '.mcard #qn-pedir-nome');
  assert.match(await page.inputValue('#qn-pedir-nome'), /^Master \d{4}-\d{2}-\d{2}$/);
  await page.keyboard.type('Par A');
  await page.keyboard.press('Enter');
  await toastCom(page, 'ok', /Portfólio #\d+ criado com 2 estratégias/);
  await page.waitForFunction(() => document.querySelector('#mst-nota').textContent.length > 0);
  assert.equal(await page.textContent('#mst-nota'), '2 pedidas · 2 únicas · nenhuma repetida');
  assert.equal(await page.getAttribute('[data-etapa="relatorio"]', 'aria-current'), 'step');
  assert.match(await page.textContent('[data-etapa="relatorio"] .mst-st'), /^Portfólio #\d+$/);
  assert.match(await page.textContent('[data-etapa="inicio"] .mst-num'), /✓/);
  // The report draws through the results screen's module, in the report step's area.
  await page.waitForSelector('#report .rel-id, #report .res-falha', { timeout: 60000 });
  assert.match(await page.textContent('#report .rel-id'), /#portfolio\d+ Par A · 2 EAs/);
  assert.deepEqual(await page.$$eval('#report [data-rt]', (bs) => bs.map((b) => b.dataset.rt)), ['resumo', 'trades', 'capital', 'analise', 'mc', 'corr', 'gestao']);
  await page.click('#report [data-rt="corr"]');
  await page.waitForSelector('#rpane .corr-mat');
  await page.click('#report [data-rt="gestao"]');
  await page.waitForSelector('#rpane .gest-tab', { timeout: 60000 });
  assert.match(await page.textContent('#rpane .gest-tab tbody tr'), /^Sem teto/);
  assert.deepEqual((await estado(page)).sel, [], 'the selection is cleared');

  // A second portfolio sharing the middle strategy: its row menu offers one take-out per portfolio.
  for (const sid of copias.slice(1, 3)) await page.click(`#mst-corpo .rcb[data-sid="${sid}"]`);
  // From here the report above the grid may still be drawing and moving the bar down, and the open
  // menu with it: its entries are taken by the keyboard, which does not depend on where they are.
  await menuDaBarra(page, 'portfolio');
  await page.focus('#act-port');
  await page.keyboard.press('Enter');
  await esperarFoco(page, '#qn-pedir-nome');
  await page.fill('#qn-pedir-nome', 'Par B');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#mst-corpo tr.drow[data-pid]').length >= 2);
  // While a portfolio's metrics are being computed the screen keeps reading and redrawing its bar and
  // grid; the merge below is made once both are done, so no redraw falls between its clicks.
  await page.waitForFunction(() => !document.querySelector('#mst-corpo tr.drow[data-pid] .badge.pl'), null, { timeout: 60000 });
  // Nor a reading due or on its way, nor the second portfolio's report still coming: each of them
  // draws the bar again, and a bar drawn between the menu's focus and its Enter loses the press.
  await esperarQue(async () => !(await estado(page)).recargaPendente, 'no reading of the Master due');
  await assentada(page);
  // Merging the two: the shared strategy goes in once and the note says so in amber.
  const pids = await page.$$eval('#mst-corpo tr.drow[data-pid]', (trs) => trs.map((tr) => Number(tr.dataset.pid)));
  for (const pid of pids.slice(-2)) await page.click(`#mst-corpo .pcb[data-pid="${pid}"]`);
  await menuDaBarra(page, 'portfolio');
  await page.focus('#act-merge');
  await page.keyboard.press('Enter');
  await esperarFoco(page, '#qn-pedir-nome');
  await page.fill('#qn-pedir-nome', 'Fusão');
  await page.keyboard.press('Enter');
  await toastCom(page, 'ok', /criado com 3 estratégias — 1 repetidas entre 4 pedidas/);
  await toastCom(page, 'ok', /ao Master.*Nada é duplicado/);
  // The note of the second portfolio already says "nenhuma repetida": wait for the merge's own.
  await page.waitForFunction(() => /^⚠/.test(document.querySelector('#mst-nota').textContent));
  assert.equal(await page.textContent('#mst-nota'), `⚠ 4 pedidas · 3 únicas · 1 repetida: #${copias[1]} ×2 (Par A, Par B)`);
  assert.equal(await page.getAttribute('#mst-nota', 'class'), 'mst-nota mst-nota-rep');
  await page.waitForFunction(() => document.querySelectorAll('#mst-corpo tr.drow[data-pid]').length >= 3);
  // One take-out entry per portfolio of the grid that holds the strategy.
  await page.click(`#mst-corpo tr.drow[data-sid="${copias[1]}"]`, { button: 'right' });
  const saidas = await page.$$eval('.ctxmenu .ctxit', (bs) => bs.map((b) => b.textContent).filter((x) => x.startsWith('Tirar do portfólio')));
  assert.equal(saidas.length, 3);
  await page.click('.ctxmenu .ctxit >> text=' + saidas[0]);
  await toastCom(page, 'ok', /1 estratégia tirada do portfólio/);
  await p.fechar();
});

// A report opened from the keyboard takes the focus once drawn, unless the trader went on meanwhile:
// a dialog opened while the report was still on its way keeps the focus (typing goes into its field).
test('a report opened by Enter on a row takes the focus when drawn, but not from a dialog opened meanwhile', async () => {
  const { ids } = fabrica('foco do relatorio', 2);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  for (const c of [{ dialogo: false, foco: 'resumo' }, { dialogo: true, foco: 'qn-pedir-nome' }]) {
    let soltar;
    const segura = new Promise((r) => { soltar = r; });
    const p = await abrirMaster({ antes: (page) => page.route(/\/api\/strategies\/\d+\/report/, async (r) => { await segura; await r.continue(); }) });
    const { page } = p;
    await page.waitForSelector('#mst-corpo tbody tr.drow[data-sid]');
    await page.focus('#mst-corpo tbody tr.drow[data-sid]');
    // Moved by the arrow keys, as a trader walks the grid: the row shows it holds the keyboard's focus.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#report .res-espera');
    if (c.dialogo) {
      await page.click('#mst-banco-novo');
      await esperarFoco(page, '.mcard #qn-pedir-nome');
    }
    soltar();
    await page.waitForSelector('#report .rel-tabs [aria-selected="true"]', { timeout: 60000 });
    await assentada(page);
    assert.equal(await page.evaluate(() => document.activeElement.id || document.activeElement.dataset.rt), c.foco, JSON.stringify(c));
    if (c.dialogo) await page.keyboard.press('Escape');
    await p.fechar();
  }
});

test('deleting Central copies: a refused backup changes nothing, then the copy goes', async () => {
  const { ids } = fabrica('apagar copias', 1);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const copia = (await inbox()).filter((x) => !x.portfolio).at(-1).id;
  let recusar = true;
  const p = await abrirMaster({
    barra: true,
    antes: (page) => page.route('**/api/hub/apagar', (r) => (recusar
      ? r.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ detail: 'cópia de segurança falhou' }) }) : r.continue())),
  });
  const { page } = p;
  const corpos = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/hub/apagar')) corpos.push(JSON.parse(r.postData())); });
  await page.click(`#mst-corpo .rcb[data-sid="${copia}"]`);
  await menuDaBarra(page, 'apagar');
  await page.click('#act-apagar-hub');
  await page.click('.modal .mft .btn:not(.ghost)');
  await toastCom(page, 'bad', /Não foi possível apagar da Central: cópia de segurança falhou/);
  assert.ok((await inbox()).some((x) => x.id === copia));
  recusar = false;
  // The row menu on a ticked row acts on the selection, each id once.
  await page.click(`#mst-corpo tr.drow[data-sid="${copia}"]`, { button: 'right' });
  await page.click('.ctxmenu .ctxit >> text=Apagar da Central');
  await page.click('.modal .mft .btn:not(.ghost)');
  await toastCom(page, 'ok', /1 cópia apagada da Central/);
  await page.waitForFunction((s) => !document.querySelector(`#mst-corpo tr.drow[data-sid="${s}"]`), copia);
  assert.deepEqual(corpos.map((c) => c.strategy_ids), [[copia], [copia]]);
  await p.fechar();
});

test('a portfolio row still computing keeps the screen reloading until it is done, and only while the screen is shown', async () => {
  const { ids } = fabrica('calculando', 2);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const copias = (await inbox()).filter((x) => !x.portfolio).slice(-2).map((x) => x.id);
  const port = await rota('/api/master', { name: 'Pendente', strategy_ids: copias });
  let leituras = 0;
  let sempre = false;
  const p = await abrirMaster({
    antes: (page) => page.route('**/api/master/bank', async (r) => {
      leituras += 1;
      const resp = await r.fetch();
      const corpo = await resp.json();
      if (leituras <= 2 || sempre) for (const it of corpo.items) if (it.portfolio && it.id === port.id) it.metricas_estado = leituras === 1 ? 'pendente' : 'calculando';
      await r.fulfill({ response: resp, json: corpo });
    }),
  });
  const { page } = p;
  await esperarQue(() => leituras >= 3, 'the third reading');
  // The third answer drawn, no reading is left waiting for its turn.
  await assentada(page);
  assert.equal(leituras, 3, 'read again after "pendente" and after "calculando"');
  assert.equal((await estado(page)).recargaPendente, false);
  assert.equal(leituras, 3, 'no reload once every portfolio is done');
  // Another screen shown: a row still computing no longer keeps the Master reading.
  sempre = true;
  await page.click('[data-lugar="master"]');
  await esperarQue(() => leituras >= 5, 'the fifth reading');
  await page.click('.rail [data-screen="guia"]');
  await page.waitForFunction(() => window.__qnTela === 'guia');
  await assentada(page);
  const fora = leituras;
  // The reading that was due has had its turn (or was called off) and its request, if any, was answered.
  await esperarQue(async () => !(await estado(page)).recargaPendente, 'the due reading to pass');
  await assentada(page);
  assert.equal(leituras, fora);
  await p.fechar();
});

test('cut from a Central bank and paste into the inbox with the keyboard', async () => {
  const { ids } = fabrica('recortar', 1);
  const c = await rota('/api/collections', { name: 'Origem' });
  await rota('/api/collections/' + c.id + '/items', { strategy_ids: ids });
  const copia = (await rota('/api/collections/' + c.id)).items[0].id;
  const p = await abrirMaster();
  const { page } = p;
  await page.click(`[data-lugar="${c.id}"]`);
  await page.waitForSelector(`#mst-corpo .rcb[data-sid="${copia}"]`);
  await page.click(`#mst-corpo .rcb[data-sid="${copia}"]`);
  await page.keyboard.press('Control+x');
  await toastCom(page, 'ok', /recortada/);
  await page.click('[data-lugar="master"]');
  await page.waitForFunction(() => document.querySelector('[data-lugar="master"]').classList.contains('on') && document.querySelector('#mst-corpo table, #mst-corpo .res-nota'));
  await page.focus('#mst-corpo');
  await page.keyboard.press('Control+v');
  await page.waitForFunction((s) => document.querySelector(`#mst-corpo tr.drow[data-sid="${s}"]`), copia);
  assert.deepEqual((await rota('/api/collections/' + c.id)).items, []);
  await p.fechar();
});

test('split into a bank: the first target on the Master tab; each target on a bank tab, a failed one reported and the next going on', async () => {
  const { ids } = fabrica('dividir', 3);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const copias = (await inbox()).filter((x) => !x.portfolio).slice(-3).map((x) => x.id);
  const pa = await rota('/api/master', { name: 'Divide A', strategy_ids: copias.slice(0, 2) });
  const pb = await rota('/api/master', { name: 'Divide B', strategy_ids: copias.slice(1, 3) });
  let falhar = null;
  const p = await abrirMaster({
    antes: (page) => page.route(/\/api\/portfolios\/\d+$/, (r) => (Number(r.request().url().split('/').pop()) === falhar
      ? r.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ detail: 'leitura falhou' }) }) : r.continue())),
  });
  const { page } = p;
  for (const pid of [pb.id, pa.id]) await page.click(`#mst-corpo .pcb[data-pid="${pid}"]`);
  await page.click(`#mst-corpo tr.drow[data-pid="${pa.id}"]`, { button: 'right' });
  const entradas = await page.$$eval('.ctxmenu .ctxit', (bs) => bs.map((b) => b.textContent));
  assert.equal(entradas[0], `Abrir Portfólio #${pa.id} num banco`);
  assert.ok(entradas.includes('Apagar 2 itens'));
  await page.click('.ctxmenu .ctxit >> nth=0');
  await toastCom(page, 'ok', /Portfólio aberto no banco “Divide B”/);
  const banco = (await rota('/api/collections?master=1')).find((b) => b.name === 'Divide B');
  await page.waitForFunction((id) => document.querySelector(`[data-lugar="${id}"]`)?.classList.contains('on'), banco.id);
  const itens = (await rota('/api/collections/' + banco.id)).items;
  assert.deepEqual(itens.map((x) => (x.portfolio ? 'p' : 's') + x.id).sort(), [`p${pb.id}`, `s${copias[1]}`, `s${copias[2]}`].sort());

  // On the bank tab: A's members join it; B's read fails and is reported.
  await rota('/api/collections/' + banco.id + '/items', { portfolio_ids: [pa.id] });
  await page.click(`[data-lugar="${banco.id}"]`);
  await page.waitForSelector(`#mst-corpo .pcb[data-pid="${pa.id}"]`);
  falhar = pb.id;
  for (const pid of [pb.id, pa.id]) await page.click(`#mst-corpo .pcb[data-pid="${pid}"]`);
  await page.click(`#mst-corpo tr.drow[data-pid="${pb.id}"]`, { button: 'right' });
  await page.click('.ctxmenu .ctxit >> nth=0');
  await toastCom(page, 'bad', /Não foi possível dividir: leitura falhou/);
  await toastCom(page, 'ok', /2 estratégias postas no banco/);
  const depois = (await rota('/api/collections/' + banco.id)).items.filter((x) => !x.portfolio).map((x) => x.id).sort();
  assert.deepEqual(depois, [copias[0], copias[1], copias[2]].sort());
  await p.fechar();
});

test('a long list: the Master grid and its factory\'s approved tab draw their later rows as they scroll to the end, and a late row ticks', async () => {
  const metrics = { net_money: 100, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 30, pf_em_dolar: true };
  const { runs, strategies } = semear({ runs: [{ name: 'Longa', strategies: Array.from({ length: 400 }, () => ({ status: 'APROVADO', metrics })) }] });
  await rota('/api/master/bank/items', { strategy_ids: strategies[0] });
  const noMaster = (await inbox()).length;
  const p = await abrirMaster();
  const { page } = p;
  const casos = [
    { onde: 'the Master', grade: '#mst-corpo', total: noMaster, abrir: async () => {},
      marcadas: async () => (await estado(page)).sel },
    { onde: 'the approved tab', grade: '#bankbody', total: 400,
      abrir: () => fabricaAberta(page, { id: runs[0], name: 'Longa' }),
      marcadas: () => page.$$eval('#bankbody tr.drow.sel', (trs) => trs.map((tr) => Number(tr.dataset.sid))) },
  ];
  for (const c of casos) {
    await c.abrir();
    await page.waitForSelector(c.grade + ' .rcb');
    // Each batch follows the previous one when its end is brought into view.
    const todas = await page.waitForFunction(([g, n]) => {
      const trs = document.querySelectorAll(g + ' tbody tr.drow');
      trs[trs.length - 1].scrollIntoView();
      return trs.length === n;
    }, [c.grade, c.total], { polling: 100, timeout: 60000 }).then(() => true, () => false);
    const desenhadas = await page.$$eval(c.grade + ' tbody tr.drow', (trs) => trs.length);
    assert.ok(todas, `${c.onde}: ${desenhadas} of ${c.total} rows drawn at the end of the list`);
    const ultima = await page.$$eval(c.grade + ' tbody tr.drow[data-sid]', (trs) => Number(trs[trs.length - 1].dataset.sid));
    await page.click(`${c.grade} .rcb[data-sid="${ultima}"]`);
    assert.deepEqual(await c.marcadas(), [ultima], c.onde);
  }
  await p.fechar();
});

// A Central bank renamed and then deleted from its menu by keyboard: the focus goes back to the
// strip (the renamed bank's menu button, after the deletion the place shown), never to the page.
test('a Central bank renamed and deleted from its menu keeps the focus on the tabs', async () => {
  const { ids } = fabrica('foco', 1);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const banco = await rota('/api/collections', { name: 'Foco velho' });
  const p = await abrirMaster();
  const { page } = p;
  const foco = () => page.evaluate(() => { const a = document.activeElement; return a === document.body ? 'body' : (a.dataset.bancoMenu ? 'menu ' + a.dataset.bancoMenu : a.dataset.lugar || a.id); });
  const menu = `#mst-tabs [data-banco-menu="${banco.id}"]`;
  await page.waitForSelector(menu);
  await renomearPeloMenu(page, menu, 'Foco novo');
  await page.waitForFunction((id) => /Foco novo/.test(document.querySelector(`[data-lugar="${id}"]`)?.textContent || ''), banco.id);
  await assentada(page);
  assert.equal(await foco(), 'menu ' + banco.id);
  await apagarPeloMenu(page, null);  // from the focus the rename left
  await page.click('.modal .mft .btn:not(.ghost)');
  await page.waitForFunction((id) => !document.querySelector(`[data-lugar="${id}"]`), banco.id);
  await assentada(page);
  assert.equal(await foco(), 'master');
  await p.fechar();
});

// The bank panel's tabs and notes are styled by the report's sheet: the Master links it as it
// opens, not once the report's module it would take it from has arrived.
test('the Master draws its tabs styled while the report\'s module is still on its way', async () => {
  const { p, soltar } = await abrirSegurando('**/web/screens/resultados.js*');
  const { page } = p;
  await page.click('.rail [data-screen="master"]');
  await page.waitForSelector('.mst .res-tabs');
  await page.waitForFunction(() => [...document.querySelectorAll('link[rel="stylesheet"]')].every((l) => l.sheet));
  assert.equal(await page.$eval('.mst .res-tabs', (el) => getComputedStyle(el).display), 'flex');
  soltar();
  await page.waitForFunction(() => document.querySelector('#mst-conta') && document.querySelector('#mst-conta').textContent !== '·');
  await p.fechar();
});

// The composition note of a portfolio made with repeated strategies is coloured as a warning, and
// that colour reads against the screen's ground in every theme (axe's contrast rule on the note).
test('the composition note\'s warning of repeated strategies reads in every theme', async () => {
  const { ids } = fabrica('nota', 2);
  await rota('/api/master/bank/items', { strategy_ids: ids });
  const copias = (await inbox()).filter((x) => !x.portfolio).slice(-2).map((x) => x.id);
  // The real portfolio, its answer telling of a repeat its members did not have.
  const antes = (page) => page.route('**/api/master', async (r) => {
    if (r.request().method() !== 'POST') return r.continue();
    const resposta = await r.fetch();
    const corpo = await resposta.json();
    corpo.composicao = { n_pedidas: 3, n_eas: 2, n_repetidas: 1, repetidas: [{ sid: copias[0], n: 2, em: ['A', 'B'] }] };
    return r.fulfill({ response: resposta, json: corpo });
  });
  const p = await abrirMaster({ barra: true, antes });
  const { page } = p;
  // A long inbox draws its later rows as its end comes into view: scrolled until both are drawn.
  await page.waitForFunction((ids) => {
    const trs = document.querySelectorAll('#mst-corpo tbody tr.drow');
    if (trs.length) trs[trs.length - 1].scrollIntoView();
    return ids.every((id) => document.querySelector(`#mst-corpo .rcb[data-sid="${id}"]`));
  }, copias, { polling: 100 });
  for (const sid of copias) await page.click(`#mst-corpo .rcb[data-sid="${sid}"]`);
  await menuDaBarra(page, 'portfolio');
  await page.click('#act-port');
  await esperarFoco(page, '.mcard #qn-pedir-nome');
  await page.keyboard.type('Repetida');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /^⚠/.test(document.querySelector('#mst-nota').textContent));
  await assentada(page);
  await page.evaluate(readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8'));
  const leituras = {};
  for (const tema of ['dark', 'light', 'vorlith']) {
    await page.evaluate((t) => window.__qnApplyTheme(t), tema);
    leituras[tema] = await page.evaluate(async () => {
      const r = await window.axe.run('#mst-nota', { runOnly: ['color-contrast'], resultTypes: ['violations'] });
      return r.violations.flatMap((v) => v.nodes.map((x) => x.failureSummary.split('\n').slice(1, 2).join('').trim()));
    });
  }
  assert.deepEqual(leituras, { dark: [], light: [], vorlith: [] });
  await p.fechar();
});
