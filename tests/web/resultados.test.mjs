// The results screen against the real program, on banks filled with the bank's own operations
// (tests/web/semear). Routes that are not available yet are answered by the page itself where a test
// needs their content.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, renameSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPronta, pronta, barrasGeradas, rotaJson, toastCom, semearBanco, assentada, esperarQue, renomearPeloMenu, apagarPeloMenu, responderMudado, menuDaBarra, esquecerToasts, toastExato, toastsVistos, fabricaAberta } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt' } }); });
after(async () => { await prog?.fechar(); });

const semear = (plano) => semearBanco(prog, plano);

const metricas = (i, extra = {}) => ({ net_money: 100 + i, pf: 1 + (i % 7) / 4, win: 40 + (i % 20), n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true, ...extra });

// A fresh page on the factory's screen, once that screen is drawn: a tick made before the last
// drawing would be lost with the rows it was made on.
async function abrirFabrica(runId, opcoes = {}) {
  const p = await abrirPronta(prog, opcoes);
  await fabricaAberta(p.page, { id: runId, name: 'f' + runId });
  return p;
}

const contagens = (page) => page.$$eval('.res-tabs [id^="n-"]', (els) => Object.fromEntries(els.map((e) => [e.id, e.textContent])));

test('a factory of 300 strategies shows its tab counts and opens on the approved tab', async () => {
  const estrategias = [];
  for (let i = 0; i < 300; i++) {
    const status = i < 120 ? 'APROVADO' : i < 210 ? 'RESULTADO' : i < 250 ? 'PULADO' : 'REPROVADO';
    estrategias.push({ status, metrics: metricas(i), arquivada: i < 20, skipped: status === 'REPROVADO' ? 'stability: x' : '' });
  }
  const { runs } = semear({ runs: [{ name: 'trezentas', strategies: estrategias }] });
  const p = await abrirFabrica(runs[0]);
  assert.deepEqual(await contagens(p.page), { 'n-results': '90', 'n-robustez': '0', 'n-approved': '100', 'n-pulado': '40', 'n-arquivo': '20', 'n-ports': '0' });
  assert.equal(await p.page.getAttribute('[data-tab="approved"]', 'aria-selected'), 'true');
  assert.equal(await p.page.locator('#bankbody tbody tr.drow').count(), 100);
  // However many rows, the grid is one stop of the Tab order; Down moves along the rows.
  const paradas = () => p.page.$$eval('#bankbody table.grd :is(input, button, tr, span)', (els) => els.filter((e) => e.tabIndex >= 0).length);
  assert.equal(await paradas(), 1);
  await p.page.focus('#bankbody tbody tr.drow[tabindex="0"]');
  await p.page.keyboard.press('ArrowDown');
  assert.equal(await p.page.evaluate(() => [...document.querySelectorAll('#bankbody tbody tr.drow')].indexOf(document.activeElement)), 1);
  assert.equal(await paradas(), 1);
  await p.page.click('[data-tab="pulado"]');
  assert.equal(await p.page.locator('#bankbody tbody tr.drow').count(), 40);
  // A long list draws its first rows and the rest as the box scrolls; ticking all reaches rows not drawn yet.
  const longa = await p.page.evaluate(async () => {
    const G = await import('/web/screens/grade.js');
    const rows = Array.from({ length: 700 }, (_, i) => ({ id: i + 1, status: 'APROVADO', metrics_json: '{}' }));
    const ctx = { sel: new Set(), selp: new Set(), curRun: null };
    const d = document.createElement('div');
    d.style.cssText = 'position:fixed;inset:0;height:300px;overflow:auto';
    document.body.appendChild(d);
    d.innerHTML = G.gradeHTML(rows, ctx, { key: '#', dir: -1 });
    G.wireGrid(d, { ctx, rows });
    const antes = d.querySelectorAll('tr.drow').length;
    d.querySelector('#selall').click();
    const caixa = d.querySelector('.gscroll');
    const conta = () => d.querySelectorAll('tr.drow').length;
    // Scrolls to the end and waits until more rows are drawn (or every row already is); the
    // deadline only guards a grid that never draws them.
    const rolar = () => new Promise((pronto) => {
      const antes0 = conta();
      const feito = () => conta() !== antes0 || conta() >= rows.length;
      const obs = new MutationObserver(() => { if (feito()) fim(); });
      const guarda = setTimeout(() => fim(), 60000);
      function fim() { obs.disconnect(); clearTimeout(guarda); pronto(); }
      obs.observe(d, { childList: true, subtree: true });
      caixa.scrollTop = caixa.scrollHeight;
      d.scrollTop = d.scrollHeight;
      if (feito()) fim();
    });
    await rolar();
    const depois = d.querySelectorAll('tr.drow').length;
    await rolar();
    await rolar();
    await rolar();
    const ultima = d.querySelector('tr.drow:last-child');
    const out = { antes, depois, fim: d.querySelectorAll('tr.drow').length, ultima: ultima.dataset.sid, marcada: ultima.querySelector('.rcb').checked, sel: ctx.sel.size };
    d.remove();
    return out;
  });
  assert.deepEqual(longa, { antes: 150, depois: 450, fim: 700, ultima: '1', marcada: true, sel: 700 });
  await p.fechar();
});

test('sorting by pf puts strategies without pf last in both directions', async () => {
  // A profit factor measured on the old yardstick (not on money) is withheld by the list route.
  const pfs = [1.2, null, 2.5, 0.8, null, 1.9];
  const { runs } = semear({ runs: [{ name: 'ordem', strategies: pfs.map((pf, i) => ({ status: 'APROVADO', metrics: metricas(i, pf === null ? { pf: 3, pf_em_dolar: false } : { pf }) })) }] });
  const p = await abrirFabrica(runs[0]);
  const coluna = async () => {
    const i = await p.page.$$eval('#bankbody thead th', (ths) => ths.findIndex((th) => th.dataset.col === 'pf'));
    return p.page.$$eval(`#bankbody tbody tr.drow td:nth-child(${i + 1})`, (tds) => tds.map((td) => td.textContent.trim()));
  };
  await p.page.click('.sorth[data-sk="pf"]');
  assert.deepEqual(await coluna(), ['2,50', '1,90', '1,20', '0,80', '—', '—'], 'descending');
  await p.page.click('.sorth[data-sk="pf"]');
  assert.deepEqual(await coluna(), ['0,80', '1,20', '1,90', '2,50', '—', '—'], 'ascending');
  await p.fechar();
});

// The pf column widened by 57 px with its handle. The wizard above the grid is still settling while
// the grid is drawn, so the handle may move between a measured position and a real mouse press: the
// drag is sent to the handle itself.
async function alargarPf(page) {
  await page.waitForSelector('th[data-col="pf"] .gres');
  await page.evaluate(() => {
    const alca = document.querySelector('th[data-col="pf"] .gres');
    const x = alca.getBoundingClientRect().left + 3;
    alca.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button: 0, clientX: x, pointerType: 'mouse' }));
    for (const dx of [15, 30, 45, 57]) document.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: x + dx, pointerType: 'mouse' }));
    document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, clientX: x + 57, pointerType: 'mouse' }));
  });
}

test('a resized column is saved under a new style; the column editor adds a measure and saves it as a style', async () => {
  const { runs } = semear({ runs: [{ name: 'colunas', strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const puts = [];
  page.on('request', (r) => { if (r.method() === 'PUT' && r.url().endsWith('/api/settings')) puts.push(JSON.parse(r.postData())); });
  await alargarPf(page);
  await toastCom(page, 'info', /^Criado o estilo “Meu estilo”/);
  assert.equal(puts.length, 1);
  const doc = puts[0].grade_colunas;
  assert.equal(doc.ativo, 'Meu estilo');
  const pf = doc.estilos['Meu estilo'].find((c) => c.id === 'pf');
  assert.ok(pf.w >= 100, 'the dragged width is stored: ' + pf.w);
  assert.equal(doc.estilos['Meu estilo'].length, 24);

  // The editor: add the first catalogue measure and save the edited style.
  await page.click('.gcfg');
  await page.waitForSelector('.gc-ov');
  const id = await page.getAttribute('.gc-disp [data-add^="m:"]', 'data-add');
  await page.click(`.gc-disp [data-add="${id}"]`);
  assert.equal(await page.locator('.gc-lista .gc-linha').count(), 25);
  await page.click('#gc-salvar');
  await page.waitForFunction(() => !document.querySelector('.gc-ov'));
  await page.waitForFunction((n) => document.querySelector(`th[data-col="${n}"]`), id);
  await toastCom(page, 'ok', /^Colunas salvas: /);
  const ultimo = puts[puts.length - 1].grade_colunas;
  assert.equal(ultimo.ativo, 'Meu estilo');
  assert.equal(ultimo.estilos['Meu estilo'].at(-1).id, id);

  // Saving the unchanged default style only makes it active; a changed default asks for a name.
  await page.click('.gcfg');
  await page.click('.gc-chip[data-estilo="vorlith"]');
  await page.click('.gc-disp [data-add^="m:"]');
  await page.click('#gc-salvar');
  await page.waitForSelector('#gc-nome');
  await page.fill('#gc-nome', 'meu ESTILO');
  await page.press('#gc-nome', 'Enter');
  assert.ok((await page.textContent('.gc-erro')).length > 0, 'a taken name is refused');
  await page.fill('#gc-nome', 'Largo');
  await page.press('#gc-nome', 'Enter');
  await page.waitForFunction(() => !document.querySelector('.gc-ov'));
  assert.equal(puts.at(-1).grade_colunas.ativo, 'Largo');
  await p.fechar();
});

// Adds the first measure the column editor offers and saves: the editor closed and the grid showing
// it. Answers the measure's column id.
async function medidaPeloEditor(page) {
  await page.click('.gcfg');
  await page.waitForSelector('.gc-ov');
  const id = await page.getAttribute('.gc-disp [data-add^="m:"]', 'data-add');
  await page.click(`.gc-disp [data-add="${id}"]`);
  await page.click('#gc-salvar');
  await page.waitForFunction((n) => !document.querySelector('.gc-ov') && document.querySelector(`th[data-col="${n}"]`), id);
  return id;
}

// Two saves of the columns close together, the first answered late (a busy disk): the columns the
// program keeps are the last the trader made, not the first save arriving after the second.
test('two column saves close together keep the last columns, whichever is answered first', async () => {
  const { runs } = semear({ runs: [{ name: 'duas gravações', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  let preso = null;
  await page.route('**/api/settings', (r) => {
    if (r.request().method() !== 'PUT' || preso) return r.continue();
    preso = r;
    return undefined;
  });
  await alargarPf(page);
  await esperarQue(() => preso !== null, 'the resize\'s save');
  const id = await medidaPeloEditor(page);
  await preso.continue();
  await assentada(page);
  const { grade_colunas: salvo } = await rotaJson(prog, '/api/settings');
  const cols = salvo.estilos[salvo.ativo];
  assert.equal(cols.at(-1).id, id, 'the measure added last is kept');
  assert.ok(cols.find((c) => c.id === 'pf').w >= 100, 'with the resize before it');
  await p.fechar();
});

// A disk that refuses a save of the columns: the trader is told, the save queued behind it still
// goes with the columns as they are by then, and a change whose save fails stays on the grid
// without the editor's "saved" notice.
test('a failed column save says so, the next save still goes, and the grid keeps the change', async () => {
  const { runs } = semear({ runs: [{ name: 'gravação recusada', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const cat = await rotaJson(prog, '/api/i18n/pt');
  const falhou = cat['grade.col.salvar_falhou'];
  const salvoDiz = new RegExp('^' + cat['grade.col.salvo'].split('{nome}')[0]);
  const larguraPf = (doc) => (doc.estilos[doc.ativo] || []).find((c) => c.id === 'pf')?.w ?? 56;
  const pfAntes = larguraPf((await rotaJson(prog, '/api/settings')).grade_colunas);
  let preso = null;
  let recusar = false;
  await page.route('**/api/settings', (r) => {
    if (r.request().method() !== 'PUT') return r.continue();
    if (recusar) return r.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ detail: 'disco cheio' }) });
    if (!preso) { preso = r; return undefined; }
    return r.continue();
  });
  // The resize's save held, then refused once the editor's change is made behind it.
  await alargarPf(page);
  await esperarQue(() => preso !== null, 'the resize\'s save');
  const id = await medidaPeloEditor(page);
  await preso.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ detail: 'disco cheio' }) });
  await toastExato(page, 'bad', falhou);
  await toastCom(page, 'ok', salvoDiz);
  await assentada(page);
  let salvo = (await rotaJson(prog, '/api/settings')).grade_colunas;
  assert.equal(salvo.estilos[salvo.ativo].at(-1).id, id, 'the save after the refused one is kept');
  assert.ok(larguraPf(salvo) >= pfAntes + 40, `with the resize the refused save carried: ${pfAntes} → ${larguraPf(salvo)}`);

  // The measure taken off again, its save refused: told, no "saved" notice, the grid without it.
  await esquecerToasts(page);
  recusar = true;
  await page.click('.gcfg');
  await page.waitForSelector('.gc-ov');
  await page.click('.gc-lista .gc-linha:last-child [data-rm]');
  await page.click('#gc-salvar');
  await page.waitForFunction((n) => !document.querySelector('.gc-ov') && !document.querySelector(`th[data-col="${n}"]`), id);
  await toastExato(page, 'bad', falhou);
  await assentada(page);
  assert.deepEqual((await toastsVistos(page)).filter(([tipo]) => tipo === 'ok'), [], 'no "saved" notice');
  assert.equal(await page.locator(`th[data-col="${id}"]`).count(), 0, 'the grid keeps the change');
  salvo = (await rotaJson(prog, '/api/settings')).grade_colunas;
  assert.equal(salvo.estilos[salvo.ativo].at(-1).id, id, 'the program keeps the columns it last saved');
  await p.fechar();
});

test('bar menus open and move by keyboard and close on Escape with focus back on their button', async () => {
  const { runs } = semear({ runs: [{ name: 'menus', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  assert.equal(await page.isDisabled('#act-del'), true, 'nothing ticked');
  await page.click('#bankbody .rcb >> nth=0');
  await page.waitForFunction(() => !document.querySelector('#act-del').disabled);
  await page.focus('#actm-apagar');
  await page.keyboard.press('ArrowDown');
  const foco = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  assert.equal(await foco(), 'act-del');
  await page.keyboard.press('ArrowDown');
  assert.equal(await foco(), 'act-wipe');
  await page.keyboard.press('ArrowDown');
  assert.equal(await foco(), 'act-del', 'wraps around');
  await page.keyboard.press('End');
  assert.equal(await foco(), 'act-wipe');
  await page.keyboard.press('Escape');
  assert.equal(await foco(), 'actm-apagar');
  assert.equal(await page.isVisible('.actlist[data-menu="apagar"]'), false);
  // Enter opens with the first item focused; ArrowUp on the button opens on the last enabled one.
  await page.keyboard.press('Enter');
  assert.equal(await foco(), 'act-del');
  await page.keyboard.press('Escape');
  await page.focus('#actm-organizar');
  await page.keyboard.press('ArrowUp');
  assert.equal(await foco(), 'act-master');
  assert.equal(await page.getAttribute('#actm-organizar', 'aria-expanded'), 'true');
  await page.keyboard.press('Tab');
  assert.equal(await page.getAttribute('#actm-organizar', 'aria-expanded'), 'false');
  // The portfolio menu of a factory with one strategy ticked is disabled with its reason.
  assert.equal(await page.isDisabled('#actm-portfolio'), true);
  assert.equal(await page.getAttribute('#actm-portfolio', 'title'), 'Marque duas EAs ou mais.');
  await p.fechar();
});

test('delete goes through the impact dialog; archive and unarchive move rows between tabs', async () => {
  const { runs, strategies } = semear({
    runs: [{ name: 'apagar', strategies: [0, 1, 2, 3].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }],
    collections: [{ name: 'Banco <b>', run: 0, strategies: [[0, 0]] }],
  });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const ids = strategies[0];
  // A strategy held by a bank: the dialog names the bank; cancelling deletes nothing.
  await page.click(`#bankbody .rcb[data-sid="${ids[0]}"]`);
  await menuDaBarra(page, 'apagar');
  await page.click('#act-del');
  await page.waitForSelector('.modal .mcard');
  assert.match(await page.textContent('.modal .mcard'), /Banco <b>/);
  await page.keyboard.press('Escape');
  assert.equal(await page.textContent('#n-approved'), '4');
  await menuDaBarra(page, 'apagar');
  await page.click('#act-del');
  await page.click('.modal .mft .btn:not(.ghost)');
  await page.waitForFunction(() => document.querySelector('#n-approved').textContent === '3');

  // Archive the unused ones of this factory (the bank's strategy is gone, so all three are unused).
  await page.click('[data-tab="arquivo"]');
  await page.waitForSelector('[data-lote="fabrica"]:not([disabled])');
  await page.click('[data-lote="fabrica"]');
  await page.click('.modal .mft .btn:not(.ghost)');
  await page.waitForFunction(() => document.querySelector('#n-arquivo').textContent === '3' && document.querySelector('#n-approved').textContent === '0');
  assert.equal(await page.locator('#bankbody tbody tr.drow').count(), 3);
  await page.click(`#bankbody .rcb[data-sid="${ids[2]}"]`);
  await page.click('#act-desarquivar');
  await page.waitForFunction(() => document.querySelector('#n-arquivo').textContent === '2' && document.querySelector('#n-approved').textContent === '1');
  assert.equal(await page.locator('#bankbody tbody tr.drow').count(), 2);
  await p.fechar();
});

test('Ctrl+C copies the ticked strategies, but in a text box it copies text', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'clip', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const clip = () => page.evaluate(() => sessionStorage.getItem('qn.area_de_transferencia'));
  await page.click(`#bankbody .rcb[data-sid="${strategies[0][1]}"]`);
  await page.evaluate(() => {
    const i = document.createElement('input');
    i.id = 'caixa-texto';
    i.value = 'texto';
    document.querySelector('#bankbody').prepend(i);
    window.__impedido = null;
    document.addEventListener('keydown', (ev) => { if (ev.key === 'c') window.__impedido = ev.defaultPrevented; });
  });
  await page.focus('#caixa-texto');
  await page.keyboard.press('Control+c');
  assert.equal(await clip(), null, 'no strategy copied from a text box');
  assert.equal(await page.evaluate(() => window.__impedido), false, 'the browser copies the text');
  await page.focus('#bankbody');
  await page.keyboard.press('Control+c');
  assert.deepEqual(JSON.parse(await clip()).sids, [strategies[0][1]]);
  assert.match(await page.textContent('#qn-band-clip'), /1 copiada/);
  // Pasting into a factory tab is refused there.
  await page.keyboard.press('Control+v');
  await toastCom(page, 'bad', /banco ou no Master/);
  await page.click('#qn-band-clip .x');
  assert.equal(await clip(), null);
  await p.fechar();
});

// A factory's tabs keep their strategies: a cut asked there, by the key or by the row's menu, says
// why it is refused and takes nothing.
test('cutting in a factory tab is refused in words, by Ctrl+X and by the row menu', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'recorte', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const sid = strategies[0][0];
  const motivo = /Só se recorta de um banco ou do Master; aqui, copie\./;
  const pedidos = [
    ['Ctrl+X', 'bad', async () => { await page.focus('#bankbody'); await page.keyboard.press('Control+x'); }],
    ['the row menu', 'info', async () => {
      // The row's button sits in the grid's sticky first cell: once earlier answers have drawn the
      // grid again, the driver's aim at it can fall on the cell around it (as for the column handle
      // above), so the press is sent to the button itself; the menu is seen open before its entry
      // is pressed.
      await page.locator(`#bankbody tr.drow[data-sid="${sid}"] .rmais`).dispatchEvent('click');
      await page.waitForSelector('.ctxmenu .ctxit >> text=Recortar');
      await page.click('.ctxmenu .ctxit >> text=Recortar');
    }],
  ];
  await page.click(`#bankbody .rcb[data-sid="${sid}"]`);
  // What the tick asks and draws is done before the keys are pressed where the list has the focus.
  await page.waitForSelector(`#bankbody tr.sel .rcb[data-sid="${sid}"]:checked`);
  await assentada(page);
  for (const [como, tipo, pedir] of pedidos) {
    await esquecerToasts(page);
    await pedir();
    await toastCom(page, tipo, motivo).catch((e) => { throw new Error(como + ': ' + e.message); });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('qn.area_de_transferencia')), null, como + ' takes nothing');
    assert.equal(await page.$('#qn-band-clip'), null, como + ' shows no clipboard band');
  }
  await p.fechar();
});

// A report as the report route will answer it, built here.
function relatorio(sid, extra = {}) {
  return {
    strategy: { id: sid, numero: sid, status: 'APROVADO', preset_label: 'Ideia' },
    contexto: { symbol: 'EURUSD', timeframe: 'H1' },
    money: { start_balance: 1000, net: 30, end_balance: 1030, cost_total: 4 },
    stats: { profit_factor: 1.5, win_rate: 50, drawdown: { max_dd_money: 12 } },
    trades: [
      { side: 'long', entry_time: '2024-01-02 10:00:00', exit_time: '2024-01-02 14:00:00', entry_price: 1.1, exit_price: 1.2, lot: 0.1, pnl: 40, balance: 1040, bars: 4, reason: 'tp', casas: 5 },
      { side: 'short', entry_time: '2024-02-05 10:00:00', exit_time: '2024-02-05 12:00:00', entry_price: 1.2, exit_price: 1.21, lot: 0.1, pnl: -10, balance: 1030, bars: 2, reason: 'sl', casas: 5 },
    ],
    ...extra,
  };
}

test('two quick opens show only the second strategy, and a failed report shows its reason', async () => {
  const sumido = { csv_path: join(prog.casa, 'sumido.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '', date_to: '' };
  const { runs, strategies } = semear({ runs: [{ name: 'abrir', strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), ...(i === 2 ? { context: sumido } : {}) })) }] });
  const [a, b, c] = strategies[0];
  // The first strategy's answer is held until the second one's report is drawn.
  let soltarA;
  const aSolta = new Promise((r) => { soltarA = r; });
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/report/, async (r) => {
      const sid = Number(new URL(r.request().url()).pathname.split('/')[3]);
      if (sid === c) return r.continue();  // the real route: its price file is gone
      if (sid === a) await aSolta;
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(relatorio(sid)) });
    }),
  });
  const { page } = p;
  await page.click(`#bankbody tr[data-sid="${a}"] td:nth-child(3)`);
  await page.click(`#bankbody tr[data-sid="${b}"] td:nth-child(3)`);
  await page.waitForFunction((x) => new RegExp('#' + x + '\\b').test(document.querySelector('.rel-id')?.textContent || ''), b);
  soltarA();
  await assentada(page);  // the late answer has arrived and been handled
  assert.match(await page.textContent('.rel-id'), new RegExp('#' + b + '\\b'));
  assert.doesNotMatch(await page.textContent('.rel-id'), new RegExp('#' + a + '\\b'));
  // The report route refuses a strategy whose price file is gone: its reason is shown, and closing
  // brings the wizard back.
  await page.click(`#bankbody tr[data-sid="${c}"] td:nth-child(3)`);
  await page.waitForSelector('.res-falha');
  assert.match(await page.textContent('.res-falha'), /Não foi possível montar o relatório/);
  assert.match(await page.textContent('.res-falha'), /O arquivo de preços em que esta estratégia nasceu não existe mais/);
  await page.click('#rel-fechar');
  await page.waitForSelector('#report .nf-tela');
  await p.fechar();
});

test('a real report opens from the grid and draws its tabs', async () => {
  const csv = join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv');
  const ctx = { csv_path: csv, symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
  const { runs, strategies } = semear({ runs: [{ name: 'real', strategies: [{ status: 'APROVADO', metrics: metricas(0), context: ctx }] }] });
  const sid = strategies[0][0];
  const respostas = [];
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.on('response', (r) => { if (/\/report/.test(r.url())) respostas.push(r); }),
  });
  const { page } = p;
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await page.waitForSelector('.rel-id', { timeout: 60000 });
  assert.match(await page.textContent('.rel-id'), new RegExp('#' + sid + '\\b'));
  assert.match(await page.textContent('.rel-id'), /EURUSD H1/);
  const rel = await respostas[0].json();
  assert.ok(rel.n_trades > 0, 'the strategy trades on its window');
  assert.equal(rel.contexto.date_to, '2020-06-30');
  for (const aba of ['resumo', 'trades', 'capital', 'analise', 'mc']) {
    await page.click(`.rel-tabs [data-rt="${aba}"]`);
    await page.waitForFunction((a) => document.querySelector(`.rel-tabs [data-rt="${a}"]`).getAttribute('aria-selected') === 'true', aba);
    assert.ok((await page.textContent('#rpane')).trim().length > 0, aba + ' draws something');
  }
  await page.click('.rel-tabs [data-rt="trades"]');
  assert.ok(await page.locator('#rpane tbody tr').count() > 0, 'trade rows are listed');
  await p.fechar();
});

test('the trade snapshot closes on Escape and a failed OR branch reads neutral', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'foto', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const sid = strategies[0][0];
  const barras = Array.from({ length: 20 }, (_, k) => ({ t: `2024-01-02 ${String(k).padStart(2, '0')}:00`, o: 1.1, h: 1.12, l: 1.09, c: 1.11, dentro: k >= 5 && k <= 9 }));
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/trade-bars/, (r) => r.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify({
        bars: barras, side: 'long', pnl: 40, entry: 1.1, exit: 1.12, sl: 1.08, tp: 'NaN', entry_i: 5, exit_i: 9, bars_held: 4, reason: 'tp', casas: 5,
        niveis: [{ rotulo: 'RSI <i>', valores: barras.map((b, k) => (k === 3 ? null : 1.1)) }],
        veredito: { barra: 0, descricao: 'RSI', logica: 'OR', condicoes: [
          { ok: true, texto: 'RSI < 30', op: 'LT', esquerda: 25.5, direita: 30, caminho: 'OR[0]' },
          { ok: false, texto: 'RSI > 70', op: 'GT', esquerda: 25.5, direita: 70, caminho: 'entry>OR[1]' },
          { ok: false, texto: 'preço', op: 'GT', esquerda: 1, direita: 2, caminho: 'filtro' },
        ] },
      }),
    })),
  });
  const { page } = p;
  const sel = await page.evaluate(async ([s, r]) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), r, { metrics_json: '{}' }, 'trades');
    return document.querySelectorAll('#rpane tbody tr').length;
  }, [sid, relatorio(sid)]);
  assert.equal(sel, 2);
  await page.click('#rpane tbody tr[data-i="1"]');
  await page.waitForSelector('.foto-svg');
  assert.match(await page.textContent('#foto-tt'), /Trade 2/);
  assert.equal(await page.locator('.vcond.neutro').count(), 1);
  assert.equal(await page.locator('.vcond.falhou').count(), 1);
  assert.equal(await page.locator('.foto-leg').textContent().then((t) => t.includes('Alvo')), false, 'a NaN target draws no target');
  assert.equal(await page.$('.foto-svg i'), null, 'labels are text');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.foto-ov'), null);
  await p.fechar();
});

test('the trade snapshot points at the signal candle and lists its triggers at the bottom left', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'foto-sinal', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const sid = strategies[0][0];
  // Bar 10 holds the highest high; bar 4 sits well below it.
  const barras = Array.from({ length: 20 }, (_, k) => ({ t: `2024-01-02 ${String(k).padStart(2, '0')}:00`, o: 1.1, h: k === 10 ? 1.15 : k === 4 ? 1.105 : 1.12, l: 1.09, c: 1.11, dentro: k >= 5 && k <= 9 }));
  const base = { bars: barras, side: 'long', pnl: 40, entry: 1.1, exit: 1.12, sl: 1.08, entry_i: 5, exit_i: 9, bars_held: 4, reason: 'tp', casas: 5 };
  let resposta = base;
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/trade-bars/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(resposta) })),
  });
  const { page } = p;
  await page.evaluate(async ([s, r]) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), r, { metrics_json: '{}' }, 'trades');
  }, [sid, relatorio(sid)]);
  const casos = [
    { nome: 'signal below the top, two triggers', barra: 4, ponta: 'pavio', gatilhos: [{ rotulo: 'RSI cruza 30', barras: [6, 25, 8] }, { rotulo: 'Média <b>', barras: [7] }], legenda: '▲ RSI cruza 30 · Média <b>', marcas: 3 },
    { nome: 'signal on the highest candle keeps its tip under the label', barra: 10, ponta: 45, gatilhos: [{ rotulo: 'Rompe', barras: [] }], legenda: '▲ Rompe', marcas: 0 },
    { nome: 'no triggers, signal index past the bars', barra: 20, ponta: null, gatilhos: [], legenda: null, marcas: 0 },
    { nome: 'no trigger list, negative signal index', barra: -1, ponta: null, legenda: null, marcas: 0 },
    { nome: 'no trigger list, fractional signal index', barra: 2.5, ponta: null, legenda: null, marcas: 0 },
  ];
  for (const caso of casos) {
    resposta = { ...base, veredito: { barra: caso.barra, condicoes: [] }, ...(caso.gatilhos ? { gatilhos: caso.gatilhos } : {}) };
    await page.click('#rpane tbody tr[data-i="1"]');
    await page.waitForSelector('.foto-svg');
    const visto = await page.evaluate(() => {
      const svg = document.querySelector('.foto-svg');
      const pontos = (el) => el.getAttribute('points').split(' ').map((xy) => xy.split(',').map(Number));
      const seta = svg.querySelector('polygon.fsinal');
      const leg = svg.querySelector('text.fgat-leg');
      const velas = [...svg.querySelectorAll('g[opacity]')].map((g) => { const l = g.querySelector('line'); return { x: Number(l.getAttribute('x1')), topo: Number(l.getAttribute('y1')) }; });
      const filhos = [...svg.children];
      const antes = (el) => (el && el.previousElementSibling ? el.previousElementSibling.outerHTML : null);
      return {
        seta: seta && { pontos: pontos(seta), titulo: seta.querySelector('title').textContent, fill: seta.getAttribute('fill'), stroke: seta.getAttribute('stroke'),
          antes: antes(seta), depois: seta.nextElementSibling && seta.nextElementSibling.tagName, indice: filhos.indexOf(seta) },
        leg: leg && { texto: leg.textContent, x: Number(leg.getAttribute('x')), y: Number(leg.getAttribute('y')), antes: antes(leg), indice: filhos.indexOf(leg) },
        velas, marcas: svg.querySelectorAll('polygon.fgat').length,
        rotuloSinal: [...svg.querySelectorAll('text')].some((el) => el.textContent === 'leu esta vela'),
      };
    });
    const msg = caso.nome;
    assert.equal(visto.marcas, caso.marcas, msg + ': trigger marks inside the chart');
    if (caso.legenda === null) assert.equal(visto.leg, null, msg + ': no trigger legend');
    else {
      assert.ok(visto.leg, msg + ': trigger legend drawn');
      assert.equal(visto.leg.texto, caso.legenda, msg + ': trigger legend text');
      assert.equal(visto.leg.x, 8, msg + ': legend at the left margin');
      assert.ok(visto.leg.y > 380 - 30 + 14, msg + ': legend under the trigger marks and the time axis');
      if (caso.marcas) assert.match(visto.leg.antes, /^<polygon[^>]*class="fgat"/, msg + ': legend drawn right after the trigger marks');
    }
    if (caso.ponta === null) {
      assert.equal(visto.seta, null, msg + ': no signal arrow');
      assert.equal(visto.rotuloSinal, false, msg + ': no signal label');
      await page.keyboard.press('Escape');
      assert.equal(await page.$('.foto-ov'), null);
      continue;
    }
    assert.ok(visto.seta, msg + ': signal arrow drawn');
    const vela = visto.velas[caso.barra];
    const ponta = caso.ponta === 'pavio' ? vela.topo - 5 : caso.ponta;
    if (caso.ponta === 'pavio') assert.ok(vela.topo - 5 > 45, msg + ': the fixture puts this high below the label');
    else assert.ok(vela.topo - 5 < 45, msg + ': the fixture puts this high into the label');
    const esperado = [[0, 0], [4.6, -7], [1.7, -7], [1.7, -14], [-1.7, -14], [-1.7, -7], [-4.6, -7]].map(([a, b]) => [vela.x + a, ponta + b]);
    assert.equal(visto.seta.pontos.length, 7, msg);
    visto.seta.pontos.forEach(([x, y], j) => {
      assert.ok(Math.abs(x - esperado[j][0]) <= 0.15 && Math.abs(y - esperado[j][1]) <= 0.15, `${msg}: arrow point ${j} at ${x},${y}, expected ${esperado[j]}`);
    });
    assert.equal(visto.seta.titulo, `Vela do sinal (barra ${caso.barra})`, msg);
    assert.equal(visto.seta.fill, '#e2b35c', msg + ': amber');
    assert.ok(visto.seta.stroke, msg + ': outlined');
    assert.match(visto.seta.antes, /<title>Saída a /, msg + ': drawn right after the exit arrow');
    assert.ok(caso.legenda === null || visto.leg.indice < visto.seta.indice, msg + ': after the trigger legend');
    assert.equal(visto.rotuloSinal, true, msg);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.foto-ov'), null);
  }
  // Drawn before the basket steps.
  resposta = { ...base, veredito: { barra: 4, condicoes: [] }, cesta: { modo: 'saldo', degraus: [{ i: 5, preco: 1.1 }, { i: 7, preco: 1.105 }] } };
  await page.click('#rpane tbody tr[data-i="1"]');
  await page.waitForSelector('.foto-svg');
  assert.match(await page.$eval('.foto-svg polygon.fsinal', (el) => el.nextElementSibling.outerHTML), /Degrau 1 de 2/);
  await page.keyboard.press('Escape');
  await p.fechar();
});

test('an approved robustness test names the status in the reader\'s language', async () => {
  const { runs } = semear({ runs: [{ name: 'status', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const p = await abrirFabrica(runs[0]);
  const textos = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const i18n = await import('/web/i18n.js');
    const out = {};
    for (const l of ['en', 'pt']) {
      await i18n.definirIdioma(l);
      const d = document.createElement('div');
      d.innerHTML = m.funilHTML({ approved: true, status: 'APROVADO', stages: [] });
      out[l] = { texto: d.textContent, esperado: '✓ ' + i18n.t('grade.status.aprovada') };
    }
    return out;
  });
  for (const [l, { texto, esperado }] of Object.entries(textos)) {
    assert.ok(!texto.includes('APROVADO'), l + ': ' + texto);
    assert.ok(texto.startsWith(esperado), l + ': ' + texto);
  }
  await p.fechar();
});

test('stored names and reasons placed into message markup are escaped', async () => {
  const { runs } = semear({ runs: [{ name: 'escapar', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const p = await abrirFabrica(runs[0]);
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const d = document.createElement('div');
    d.innerHTML = m.funilHTML({ approved: false, failed_at: 'x<img src=x onerror=alert(1)>', reason: '<b>forte</b>', stages: [] });
    const host = document.querySelector('#screen');
    const matriz = [{ runs: 4, oos_pct: 20, passed: false, score: 10, net: -5, falhas: ['<i>novo</i>'], janelas: [] }];
    m.test_mostrarRelatorio(host, { strategy: { id: 1 }, trades: [] }, {
      metrics_json: JSON.stringify({ 'walk_forward.pct_profitable_runs': 40, 'walk_forward.matrix': matriz, 'walk_forward.total_oos_net': -5 }),
    }, 'wf');
    const wf = { wfI: document.querySelectorAll('.wf-ver i').length, wf: document.querySelector('.wf-ver').textContent };
    // A failed cell without listed failures: the reasons come from its windows; dates read day/month/year.
    const janelas = [{ i: 1, is_de: '2023-05-01', is_ate: '2023-06-01', oos_de: 'x', oos_ate: null, trades: 0, net: 10, dd_pct: 40 }, { i: 2, trades: 3, net: -2, dd_pct: 5 }];
    m.test_mostrarRelatorio(host, { strategy: { id: 1 }, trades: [] }, {
      metrics_json: JSON.stringify({ 'walk_forward.pct_profitable_runs': 40, 'walk_forward.matrix': JSON.stringify([{ runs: 5, oos_pct: 30, passed: false, score: 1, net: 8, janelas }]) }),
    }, 'wf');
    const semEscolha = document.querySelectorAll('.wf-jan').length;  // the chosen cell of the last matrix stays chosen
    document.querySelector('[data-cel="5:30"]').click();
    return { semEscolha, img: d.querySelectorAll('img').length, b: d.querySelectorAll('b b').length, texto: d.textContent, ...wf, porque: document.querySelector('.wf-ver').textContent,
      datas: [...document.querySelectorAll('.wf-jan tbody tr:first-child td')].slice(1, 3).map((td) => td.textContent) };
  });
  assert.equal(r.img, 0);
  assert.equal(r.b, 0);
  assert.match(r.texto, /<b>forte<\/b>/);
  assert.equal(r.wfI, 0);
  assert.match(r.wf, /<i>novo<\/i>/);
  assert.match(r.porque, /Só 1 de 2 janelas lucraram\. 100% do lucro veio de uma janela\. Uma janela teve 0 trades\. Uma janela caiu 40,0%\./);
  assert.deepEqual(r.datas, ['01/05/23 → 01/06/23', 'x → —']);
  assert.equal(r.semEscolha, 0);
  await p.fechar();
});

test('trade-based summaries: constancy, balances, drops, the 95% drawdown and the drawings', async () => {
  const p = await abrirPronta(prog);
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resumo_contas.js');
    const tr = (e, s, pnl) => ({ entry_time: e, exit_time: s, pnl });
    const out = {};
    out.instantes = [m.instante('2024-03-01 10:00:00') === m.instante('2024-03-01T10:00:00'), m.instante('2024-03-01T10:00:00+02:00') === Date.parse('2024-03-01T08:00:00Z'),
      m.instante('2024-03-01') === Date.parse('2024-03-01'), Number.isNaN(m.instante('')), Number.isNaN(m.instante(null))];
    out.nulo = m.constancia([tr('x', 'y', 1), tr(null, '2024-01-01', 1)]);
    const um = m.constancia([tr('2024-01-01 00:00:00', '2024-01-01 12:00:00', 5)]);
    out.um = [um.meses, um.semanas, um.dias, um.pausaDias, um.pausaDe, um.pausaAte];
    const sob = m.constancia([tr('2024-01-01 00:00', '2024-01-05 00:00', 1), tr('2024-01-02 00:00', '2024-01-03 00:00', 1), tr('2024-01-04 00:00', '2024-01-06 00:00', 1)]);
    out.sobrepostos = [sob.pausaDias, sob.pausaDe === sob.pausaAte];
    const mar = m.constancia([tr('2024-01-31 10:00', '2024-01-31 11:00', 1), tr('2024-03-01 10:00', '2024-03-01 11:00', 1)]);
    out.meses = [mar.meses, mar.mesesLista.map((x) => [x.mes, x.n])];
    const tres = m.constancia([0, 1, 2].map((d) => tr(`2024-01-0${d + 1} 10:00`, `2024-01-0${d + 1} 11:00`, 1)));
    out.porSemana = tres.porSemana;
    out.saldos = m.saldosDosTrades([{ pnl: 10 }, { pnl: 'x' }, { pnl: -30 }, {}], 100);
    out.quedas = m.quedaDoTopo([100, 110, 110, 80, 120]);
    out.p95 = [m.p95DoMonteCarlo({ available: true, table: [{ level: '50%', dd: -3 }, { level: '95%', dd: -42.5 }] }),
      m.p95DoMonteCarlo({ available: true, table: [{ level: '90%', dd: 1 }] }), m.p95DoMonteCarlo({ available: true, table: [{ level: '95%', dd: 'x' }] }),
      m.p95DoMonteCarlo({ available: false, table: [] })];
    out.plano = m.desenhoDoLucro([5, 5, 5]).linha;
    out.lucro = m.desenhoDoLucro([0, 10]);
    out.semQueda = m.desenhoDaQueda([0, 0, 0], null).linha;
    out.queda = m.desenhoDaQueda([0, 10, 5], 20);
    out.barras = m.barrasPorMes([{ ano: 2024, mes: 1, n: 4 }, { ano: 2024, mes: 2, n: 0 }]);
    return out;
  });
  assert.deepEqual(r.instantes, [true, true, true, true, true]);
  assert.equal(r.nulo, null);
  assert.deepEqual(r.um, [1, 1, 0.5, null, null, null]);
  assert.deepEqual(r.sobrepostos, [0, true]);
  assert.deepEqual(r.meses, [3, [[1, 1], [2, 0], [3, 1]]]);
  assert.equal(r.porSemana, 3);
  assert.deepEqual(r.saldos, [100, 110, 110, 80, 80]);
  assert.deepEqual(r.quedas, [0, 0, 0, 30, 0]);
  assert.deepEqual(r.p95, [42.5, null, null, null]);
  assert.equal(r.plano, 'M0.0,20.0 L200.0,20.0 L400.0,20.0');
  assert.deepEqual(r.lucro, { linha: 'M0.0,38.0 L400.0,2.0', area: 'M0.0,38.0 L400.0,2.0 L400,40 L0,40 Z', fim: { x: 100, y: 5 } });
  assert.equal(r.semQueda, 'M0.0,2.0 L200.0,2.0 L400.0,2.0');
  assert.equal(r.queda.p95Y.toFixed(3), (2 + 20 * 34 / 21.2).toFixed(3));
  assert.equal(r.queda.fundo.x, 50);
  assert.ok(Math.abs(r.queda.fundo.y - (2 + 10 * 34 / 21.2) / 40 * 100) < 1e-9);
  assert.deepEqual(r.barras, { largura: 20, barras: [{ x: 0, y: 2, h: 38, ano: 2024, mes: 1, n: 4 }, { x: 10, y: 38.5, h: 1.5, ano: 2024, mes: 2, n: 0 }] });
  await p.fechar();
});

test('a batch re-measure shows its band, fresh rows bring their badge, and the end says how many would fail', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'remedir', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const [a, b] = strategies[0];
  let polls = 0;
  let linhaDeA = null;
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/remedidas(\/.*)?(\?.*)?$/, async (r) => {
      const u = new URL(r.request().url());
      const json = (corpo) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(corpo) });
      if (u.pathname === '/api/remedidas/vivo') return json({});
      if (u.pathname === '/api/remedidas') return json({ id: 'L1', total: 2 });
      polls++;
      if (u.searchParams.get('desde') === '0') return json({ id: 'L1', total: 2, n_feitas: 1, desde: 0, fim: false, feitas: [{ ok: true, sid: a, linha: linhaDeA }] });
      return json({ id: 'L1', total: 2, n_feitas: 2, desde: 1, fim: true, feitas: [{ ok: true, sid: b, linha: null }] });
    }),
  });
  const { page } = p;
  linhaDeA = { id: a, status: 'APROVADO', metrics_json: '{}', reprovaria: 'stability' };
  await page.click(`#bankbody .rcb[data-sid="${a}"]`);
  await page.click(`#bankbody .rcb[data-sid="${b}"]`);
  await page.click('#act-remedir');
  await page.waitForSelector('#qn-band-remedida');
  assert.match(await page.textContent('#qn-band-remedida'), /1 de 2/);
  await page.waitForSelector(`#bankbody tr[data-sid="${a}"] .reprovaria`);
  assert.match(await page.textContent(`#bankbody tr[data-sid="${a}"] .reprovaria`), /Estabilidade/);
  await page.waitForFunction(() => !document.querySelector('#qn-band-remedida'));
  await toastCom(page, 'info', /2 estratégias remedidas · 1 reprovaria hoje/);
  assert.equal(polls, 2);
  await p.fechar();
});

test('the mining pill follows the job and its stop button sends one request', async () => {
  const { runs } = semear({ runs: [{ name: 'minerando', strategies: [{ status: 'RESULTADO', metrics: metricas(0) }] }] });
  const paradas = [];
  let fase = 'minerando';
  const p = await abrirFabrica(runs[0], {
    antes: async (page) => {
      await page.route(new RegExp('/api/runs/' + runs[0] + '$'), (r) => responderMudado(page, r, (corpo) => ({ ...corpo, active_job: fase === 'pronto' ? null : { id: 'J9' } })));
      await page.route(/\/api\/jobs\/J9(\/stop)?$/, (r) => {
        if (r.request().method() === 'POST') { paradas.push(1); return r.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":true}' }); }
        const job = fase === 'pronto' ? { status: 'pronto', phase: 'pronto', n_mined: 40, n_approved: 3 } : { status: 'rodando', phase: fase, n_mined: 12, stopping: paradas.length > 0 };
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(job) });
      });
    },
  });
  const { page } = p;
  await page.waitForSelector('#minepill:not([hidden]) #mine-stop');
  assert.match(await page.textContent('#minepill'), /minerando.*12/);
  assert.equal(await page.getAttribute('[data-tab="results"]', 'aria-selected'), 'true', 'the mined results tab while mining');
  const eventos = await page.evaluate(() => new Promise((r) => document.addEventListener('qn:mineracao', (ev) => r(ev.detail.job.n_mined), { once: true })));
  assert.equal(eventos, 12);
  await page.click('#mine-stop');
  await page.click('#mine-stop', { force: true }).catch(() => {});
  await page.waitForFunction(() => /parando/.test(document.querySelector('#minepill').textContent));
  fase = 'pronto';
  await page.waitForSelector('#minepill[hidden]', { state: 'attached' });
  assert.equal(await page.isVisible('#minepill'), false, 'the pill is gone once nothing mines');
  await toastCom(page, 'ok', /3 aprovadas/);
  assert.equal(paradas.length, 1);
  assert.equal(await page.evaluate(async () => (await import('/web/app.js')).state.activeMine), null);
  await p.fechar();
});

// While mining, the poll asks the job and the factory's summary each tick and reloads the lists only
// when the summary's counts move: a strategy archived meanwhile leaves the results tab at the next
// tick, and ticks with nothing new ask no list.
test('the mining poll reloads the lists only when the summary says they changed', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'contada', strategies: [0, 1].map((i) => ({ status: 'RESULTADO', metrics: metricas(i) })) }] });
  const listas = [];
  const resumos = [];
  const p = await abrirFabrica(runs[0], {
    antes: async (page) => {
      await page.route(new RegExp('/api/runs/' + runs[0] + '$'), (r) => responderMudado(page, r, (corpo) => ({ ...corpo, active_job: { id: 'J7' } })));
      await page.route(/\/api\/jobs\/J7$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'rodando', phase: 'minerando', n_mined: 5 }) }));
      page.on('request', (r) => {
        const u = new URL(r.url()).pathname;
        if (/\/strategies$/.test(u) && r.url().includes('status=')) listas.push(u);
        if (u.endsWith('/resumo')) resumos.push(u);
      });
    },
  });
  const { page } = p;
  await page.waitForSelector('#minepill:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#n-results').textContent === '2');
  // A tick starts only once the one before it has ended: by the second summary, the first load is done.
  await esperarQue(() => resumos.length >= 2, 'the second summary');
  const depoisDaCarga = listas.length;
  await esperarQue(() => resumos.length >= 4, 'the fourth summary');
  assert.equal(listas.length, depoisDaCarga, 'no list asked while the counts stay');
  const r = await page.evaluate(async (ids) => (await import('/web/app.js')).api('/api/strategies/arquivar', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ids }) }), [strategies[0][0]]);
  assert.ok(r);
  await page.waitForFunction(() => document.querySelector('#n-results').textContent === '1' && document.querySelector('#n-arquivo').textContent === '1');
  assert.equal(listas.length, depoisDaCarga + 4, 'the four status lists, once');
  await p.fechar();
});

test('grid helpers: column state, catalogue columns, cells, badges and the selector groups', async () => {
  const p = await abrirPronta(prog);
  const r = await p.page.evaluate(async () => {
    const G = await import('/web/screens/grade.js');
    const out = {};
    G.definirCatalogoDeColunas([
      { key: 'win', label: 'Acerto', group: 'G', help: 'h', unit: 'pct', is_key: 'win_is' },
      { key: 'net', label: 'Lucro R', unit: 'num' },
      { key: 'upi', label: 'UPI', unit: 'num', oos_key: 'upi_oos' },
      { key: 'avg_win_money', label: 'x', par_dinheiro: 'avg_win' },
      { key: 'k', label: 'K', phase: 'conjunto' },
    ]);
    out.catalogo = G.catalogoDeColunas().map((e) => e.key);
    out.existe = ['m:win:is', 'm:win:oos', 'm:net', 'm:upi:oos', 'pf', 'status'].map(G.colunaExiste);
    out.upi = G.valorDaMetrica(G.metricaDaColuna('m:upi:oos'), {}, { cagr_oos: 12, ulcer_oos: 4 });
    G.definirEstadoColunas({ ativo: 'sumido', estilos: { vorlith: [{ id: 'pf' }], '': [{ id: 'pf' }], A: [{ id: 'pf', w: 120.6 }, { id: 'win', w: 0 }, { id: 'ret', w: -3 }, { id: 'net', w: 'x' }, { id: 7 }] } });
    out.estado = G.estadoColunas();
    out.livre = [G.nomeLivreDeEstilo('A'), (G.definirEstadoColunas({ ativo: 'A', estilos: { A: [], 'A 2': [] } }), G.nomeLivreDeEstilo('A'))];
    out.ativas = G.colunasAtivas().length;
    out.dinheiro = [G.dinheiroCompacto(-1234.5), G.dinheiroCompacto(999), G.dinheiroCompacto('x')];
    const daily = {};
    for (let d = 1; d <= 100; d++) daily[String(d)] = 1;
    const curva = G.curvaEmDinheiro({ id: 1, daily_pnl: JSON.stringify(daily) }, {});
    out.curva = [curva.length, curva[0], curva.at(-1)];
    out.ordemDias = G.curvaEmDinheiro({ id: 2, daily_pnl: '{"10": 5, "9": 1, "11": 100}' }, {});
    out.deflated = G.statusBadge({ status: 'REPROVADO', skipped: 'deflated: qualquer' });
    out.stage = [G.stageName('stability'), G.stageName('zzz')];
    out.vazio = G.portBadge({ portfolio: true, id: 3, n_members: 0 });
    out.um_lado = G.bankRow({ id: 5, status: 'APROVADO', metrics_json: JSON.stringify({ buy_hold_net: 500, net_money: 100, long_n: 90, short_n: 5 }) },
      { sel: new Set(), selp: new Set(), curRun: null }, [{ id: 'vsbh', w: null }]);
    out.ilegivel = G.bankRow({ id: 9, numero: 9, status: 'APROVADO', ilegivel: true, ilegivel_texto: 'O registro da 9' },
      { sel: new Set(), selp: new Set(), curRun: null }, [{ id: 'ideia', w: null }, { id: 'dir', w: null }, { id: 'pf', w: null }]);
    // A portfolio not measured yet: its figure cells say they are being computed; one measured before
    // keeps showing its figures while it is measured again.
    const celulas = (html) => { const tb = document.createElement('tbody'); tb.innerHTML = html; return [...tb.querySelectorAll('td')].slice(2, -1).map((td) => [td.textContent, td.querySelector('[title]')?.title || '']); };
    const ctxLinha = { sel: new Set(), selp: new Set(), curRun: null };
    out.medindo = [
      celulas(G.bankRow({ portfolio: true, id: 6, n_members: 3, metricas_estado: 'pendente' }, ctxLinha, [{ id: 'net' }, { id: 'dir' }])),
      celulas(G.bankRow({ portfolio: true, id: 7, n_members: 3, metricas_estado: 'calculando', metrics_json: JSON.stringify({ net_money: 100 }) }, ctxLinha, [{ id: 'net' }])),
    ];
    out.ordem = G.sortRows([{ id: 1, pf: null }, { id: 2, pf: 2 }, { id: 3, pf: '' }, { id: 4, pf: 1 }], { key: 'pf', dir: 1 }).map((x) => x.id);
    out.grupos = G.gruposDoSeletor([{ key: 'a', label: 'Lucro', group: 'X' }, { key: 'b', label: 'Outro', par_dinheiro: 'c' }, { key: 'c', label: 'lucro $' }, { label: 'sem chave' }], ' LUCRO ', 'Resto')
      .map(([g, es]) => [g, es.map((e) => e.key)]);
    out.posicao = [G.posicaoDoMenu({ top: 700, bottom: 720, left: 10 }, 200, 300, 1000, 800), G.posicaoDoMenu({ top: 100, bottom: 120, left: 950 }, 200, 900, 1000, 400)];
    out.proximo = [G.proximoItem(0, -1, 'ArrowDown'), G.proximoItem(3, -1, 'ArrowUp'), G.proximoItem(3, 2, 'ArrowDown'), G.proximoItem(3, 0, 'ArrowUp')];
    return out;
  });
  assert.deepEqual(r.catalogo, ['win', 'upi']);
  assert.deepEqual(r.existe, [true, false, false, true, true, false]);
  assert.equal(r.upi, 3);
  assert.deepEqual(r.estado, { ativo: 'vorlith', estilos: { A: [{ id: 'pf', w: 121 }, { id: 'win', w: null }, { id: 'ret', w: null }, { id: 'net', w: null }] } });
  assert.deepEqual(r.livre, ['A 2', 'A 3']);
  assert.equal(r.ativas, 24, 'an active style without columns shows the default ones');
  assert.deepEqual(r.dinheiro, ['−$1,2k', '$999', '—']);
  assert.deepEqual(r.curva, [40, 0, 100]);
  assert.deepEqual(r.ordemDias, [0, 1, 6, 106]);
  assert.match(r.deflated, /✗ reprovada/);
  assert.doesNotMatch(r.deflated, /title/);
  assert.deepEqual(r.stage, ['Estabilidade', 'zzz']);
  assert.match(r.vazio, /vazio/);
  assert.match(r.um_lado, /g-red[^>]*>\$500 β/);
  // An unreadable strategy: its number, the word with the sentence as its title, no figures.
  assert.match(r.ilegivel, /title="O registro da 9"[^>]*>Ilegível</);
  assert.doesNotMatch(r.ilegivel, /▴|Compra/);
  assert.deepEqual(r.medindo, [[['calculando…', 'Medindo o portfólio de 3 estratégias'], ['3 EAs', '']], [['$100', '']]]);
  assert.deepEqual(r.ordem, [4, 2, 1, 3]);
  assert.deepEqual(r.grupos, [['X', ['a']], ['Resto', ['b', 'c']]]);
  assert.deepEqual(r.posicao, [{ left: 10, top: 396, lado: 'cima', maxH: null }, { left: 792, top: 124, lado: 'baixo', maxH: 268 }]);
  assert.deepEqual(r.proximo, [-1, 2, 0, 2]);
  await p.fechar();
});

test('basket trades group by strategy and basket, with lot-weighted prices and hidden steps', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'cestas', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const sid = strategies[0][0];
  const p = await abrirFabrica(runs[0]);
  const passo = (cesta, s, lot, e, x, pnl) => ({ side: 'long', cesta_id: cesta, sid: s, lot, entry_price: e, exit_price: x, pnl, entry_time: '2024-01-02 10:00:00', exit_time: '2024-01-02 12:00:00', casas: 2 });
  const trades = [passo(1, 7, 1, 10, 12, 5), passo(0, 7, 1, 1, 2, -1), passo(1, 7, 3, 14, 12, 7), passo(1, 8, 0, 20, 21, 1), passo(1, 8, 0, 22, 23, 1)];
  const r = await p.page.evaluate(async ([s, tr]) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const g = m.gruposDeCestas(tr).map((x) => [x.passos, x.entry_price, x.pnl, x.lot]);
    m.test_mostrarRelatorio(document.querySelector('#screen'), { strategy: { id: s }, trades: tr, money: { net: 13 }, escada: { pedidos: 3, media: 2.5, encolhidas: 4, cestas: 9 } }, { metrics_json: '{}' }, 'trades');
    return { g, cestas: document.querySelectorAll('#rpane tr.cesta').length, degraus: document.querySelectorAll('#rpane tr.degrau[hidden]').length, aviso: !!document.querySelector('#rpane .caixa-ambar') };
  }, [sid, trades]);
  assert.deepEqual(r.g, [[[0, 2], 13, 12, 4], [[1], 1, -1, 1], [[3, 4], 21, 2, 0]]);
  assert.deepEqual([r.cestas, r.degraus, r.aviso], [3, 5, true]);
  await p.page.click('#rpane tr.cesta[data-g="0"]');
  assert.equal(await p.page.locator('#rpane tr.degrau[data-g="0"]:not([hidden])').count(), 2);
  assert.match(await p.page.textContent('#rpane tr.cesta[data-g="0"]'), /^▾ 1/);
  await p.fechar();
});

test('the retest tab draws the two periods; the studio tab sweeps the neighbourhood', async () => {
  const precos = join(mkdtempSync(join(tmpdir(), 'reteste-')), 'EURUSD_H1.csv');
  writeFileSync(precos, barrasGeradas());
  const context = { csv_path: precos, date_from: '2020-01-06', date_to: '2020-03-01', timeframe: 'H1' };
  const { runs, strategies } = semear({ runs: [{ name: 'abas', strategies: [{ status: 'APROVADO', metrics: metricas(0), context }] }] });
  const sid = strategies[0][0];
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  await page.evaluate(async (s) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), { strategy: { id: s }, trades: [] }, { metrics_json: '{}', rule: 'Compra quando <RSI>', direction: 'long' }, 'resumo');
  }, sid);
  await page.click('[data-rt="reteste"]');
  await page.click('#ret-rodar');
  await page.waitForSelector('#rpane .ret-marca');
  assert.equal(await page.locator('#rpane .ret-card').count(), 2, 'the window and the bars after it');
  assert.match(await page.textContent('#rpane .ret-marca'), /2020-03-01/);
  await page.click('[data-rt="studio"]');
  await page.click('#est-varrer');
  await page.waitForSelector('#rpane .est-plato');
  assert.ok(await page.locator('#rpane .est-eixo').count() > 0, 'one box per swept axis');
  assert.ok(await page.locator('#rpane .est-eixo .est-linha.semente').count() >= await page.locator('#rpane .est-eixo').count(), 'the seed in every axis box');
  assert.equal(await page.locator('#rpane .caixa-vermelha').count(), 0);
  assert.equal(await page.isDisabled('#est-refinar'), false, 'the refinement is offered under the sweep');
  await page.click('[data-rt="config"]');
  assert.equal(await page.textContent('.cfg-regra'), 'Compra quando <RSI>');
  assert.match(await page.textContent('#rpane'), /Só compra/);
  await page.click('[data-rt="resumo"]');
  assert.match(await page.textContent('#rpane'), /Os trades não têm datas de saída/);
  await p.fechar();
});

test('capital and analysis tabs: zero inside the range, the default start, sessions and buckets', async () => {
  const { runs } = semear({ runs: [{ name: 'capital', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const p = await abrirFabrica(runs[0]);
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const d = document.createElement('div');
    const trades = [{ entry_time: '2024-01-01 22:00:00', exit_time: '2024-01-01 23:00:00', pnl: -10, bars: 3 }, { entry_time: '2024-01-02 22:00:00', exit_time: '2024-01-02 23:00:00', pnl: -5, bars: 30 }];
    m.painelCapital(d, { equity_money: [-10, -15], trades, money: {}, stats: { drawdown: {} } });
    const ys = [...d.querySelectorAll('.flab')].map((e) => e.textContent);
    const dd = d.querySelector('.cap-dd').textContent;
    m.painelAnalise(d, { trades, contexto: { timeframe: 'H1' } });
    return { zero: ys.includes('$0'), dd, melhor: d.querySelectorAll('.an-sessoes .badge').length, texto: d.textContent };
  });
  assert.ok(r.zero, 'the range includes 0');
  assert.match(r.dd, /−1,5%/, 'a drop of 15 from a start of 1,000');
  assert.equal(r.melhor, 0, 'trades at 22:00 UTC belong to no session');
  assert.match(r.texto, /ter/);
  await p.fechar();
});

test('sample, Monte Carlo, scenarios and look-ahead tabs read old and new keys', async () => {
  const { runs } = semear({ runs: [{ name: 'amostra', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const p = await abrirFabrica(runs[0]);
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const host = document.querySelector('#screen');
    const ver = (metricas, rel, aba) => {
      m.test_mostrarRelatorio(host, { strategy: { id: 1 }, trades: [], ...rel }, { metrics_json: JSON.stringify(metricas) }, aba);
      return document.querySelector('#rpane');
    };
    const out = {};
    let pane = ver({ pf_is: 1.4, 'is_oos.pf_oos': 0.9, 'oos2.pf_oos2': 1.2, 'oos2.net_oos2': 0 }, {}, 'amostra');
    out.amostra = [...pane.querySelectorAll('.amostra-3 b.g-green, .amostra-3 b.g-red')].map((b) => b.className + ':' + b.textContent);
    out.integridade = [...pane.querySelectorAll('.amostra-2 .caixa:last-child .fig b')].map((b) => b.textContent);
    pane = ver({}, { montecarlo: { available: true, sims: 100, table: [{ level: '50%', net: 5, dd: -2, retdd: 2, exp: 1 }], curves: [[0, 1, 2]], original: { curve: [0, 2, 3] } } }, 'mc');
    out.mc = [!!pane.querySelector('.mc-ruim'), !!pane.querySelector('.mc-95'), pane.querySelectorAll('path').length];
    pane = ver({ 'whatif.still_profitable': true, 'whatif.whatif_net': 10, 'whatif.removed': 3, 'whatif.lote_fixo.passou': false, 'whatif.lote_fixo.net': -4, 'whatif.lote_fixo.lote': 0.1 }, {}, 'cenarios');
    out.cenarios = [...pane.querySelectorAll('.cen')].map((c) => c.className.split(' ').at(-1));
    out.la = [ver({}, {}, 'la').textContent, ver({ 'look_ahead.leaked': false }, {}, 'la').textContent];
    return out;
  });
  assert.deepEqual(r.amostra, ['g-green:1,40', 'g-red:0,90', 'g-green:1,20', 'g-red:$0,00']);
  assert.deepEqual(r.integridade, ['—', 'sim ✓', 'não ✗']);
  assert.deepEqual(r.mc, [false, false, 2]);
  assert.deepEqual(r.cenarios, ['passou', 'cinza', 'cinza', 'cinza', 'reprovou']);
  assert.match(r.la[0], /passa por essa etapa/);
  assert.match(r.la[1], /Limpo/);
  await p.fechar();
});

test('the retest draws both periods, keeps its answer for the strategy and offers to update the data', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'reteste', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const [a, b] = strategies[0];
  let pedidos = 0;
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/reteste$/, (r) => {
      pedidos++;
      const sid = Number(new URL(r.request().url()).pathname.split('/')[3]);
      const janela = { de: '2023-01-01', ate: '2023-12-31', net: 100, pf: 1.5, win_pct: 55, dd_max: -30, trades: 40 };
      const corpo = sid === a
        ? { janela, novo: { de: '2024-01-01', ate: '2024-02-01', net: -5, pf: 0.8, win_pct: 40, dd_max: -9, trades: 3, poucos: true }, curva: [10, 20, 30, 25], corte: 3, fim_janela: '2023-12-31', ultimo_candle: '2024-02-01' }
        : { janela, novo: null, curva: [], corte: 0, fim_janela: '2023-12-31', ultimo_candle: null };
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(corpo) });
    }),
  });
  const { page } = p;
  const mostrar = (sid) => page.evaluate(async (s) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), { strategy: { id: s }, trades: [] }, { metrics_json: '{}' }, 'reteste');
  }, sid);
  await mostrar(a);
  await page.click('#ret-rodar');
  await page.waitForSelector('#rpane .ret-marca');
  assert.equal(await page.getAttribute('#rpane .ret-marca', 'text-anchor'), 'end', 'a window ending near the last bar is labelled on the left');
  assert.equal(await page.locator('#rpane .ret-card').count(), 2);
  assert.match(await page.textContent('#rpane'), /Só 3 trades nos dados novos/);
  await page.click('[data-rt="resumo"]');
  await page.click('[data-rt="reteste"]');
  assert.equal(await page.locator('#rpane .ret-card').count(), 2, 'the kept answer is drawn again');
  assert.equal(pedidos, 1);
  await mostrar(b);
  await page.click('#ret-rodar');
  await page.waitForSelector('#ret-dados');
  assert.match(await page.textContent('#rpane'), /Não há dados depois de 2023-12-31/);
  assert.equal(await page.locator('#rpane .ret-card').count(), 1);
  await p.fechar();
});

test('the retest of an imported CSV asset says an import replaces its bars and opens that import', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'reteste csv', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const [sid] = strategies[0];
  const ativo = { simbolo: 'EURUSD', corretora: 'Corretora X', fonte: 'csv' };
  const janela = { de: '2020-01-06', ate: '2020-01-20', net: 100, pf: 1.5, win_pct: 55, dd_max: -30, trades: 40 };
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/reteste$/, (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ janela, novo: null, curva: [], corte: 0, fim_janela: '2020-01-20', ultimo_candle: '2020-01-20', ativo }) })),
  });
  const { page } = p;
  const cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
  const tx = (k, v) => Object.entries(v).reduce((s, [a, b]) => s.split('{' + a + '}').join(String(b)), cat[k]);
  await page.evaluate(async (s) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), { strategy: { id: s }, trades: [] }, { metrics_json: '{}' }, 'reteste');
  }, sid);
  await page.click('#ret-rodar');
  await page.waitForSelector('#ret-importar');
  assert.equal(await page.textContent('#rpane .res-nota'),
    tx('res.reteste.sem_novo_csv', { data: '2020-01-20', simbolo: 'EURUSD', corretora: 'Corretora X', de: '2020-01-06' }));
  assert.equal(await page.textContent('#ret-importar'), cat['res.reteste.importar_csv']);
  assert.equal(await page.locator('#ret-dados').count(), 0, 'no terminal update is offered for an imported file');
  // The offer opens the data screen's CSV import with the asset named; a chosen file keeps its symbol and broker.
  await page.click('#ret-importar');
  await page.waitForSelector('[data-aba="csv"][aria-selected="true"]');
  assert.equal(await page.textContent('#dd-pedido'), tx('dados.imp.pedido', ativo));
  await page.setInputFiles('#dd-arquivo', { name: 'h1_100k.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(200, 4)) });
  await page.waitForSelector('#dd-campos:not([hidden])');
  assert.equal(await page.inputValue('#dd-simbolo'), 'EURUSD');
  assert.equal(await page.inputValue('#dd-corretora'), 'Corretora X');
  assert.equal(await page.textContent('#dd-palpite'), tx('dados.imp.substitui', ativo));
  await p.fechar();
});

test('studio: neighbours sort by their new value with the seed in place, or by profit when labels do not read', async () => {
  const p = await abrirPronta(prog);
  const r = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const rot = (g) => g.map(([tit, linhas]) => [tit, linhas.map((x) => (x === null ? '*' : x.rotulo))]);
    const fatores = m.ordenarEixo([{ rotulo: 'período 1,2 × 14 → 16,8', net_money: 1 }, { rotulo: 'período 0,8 × 14 → 11,2', net_money: 2 }, { rotulo: 'período 1,1 × 14 → 15,4', net_money: 3 }], {});
    const trocas = m.ordenarEixo([{ rotulo: 'nível 30 → 35' }, { rotulo: 'nível 30 → 25' }, { rotulo: 'stop 2 → 3' }], {});
    const lucro = m.ordenarEixo([{ rotulo: 'sessão 1', net_money: 5 }, { rotulo: 'sessão 2', net_money: null }, { rotulo: 'sessão 3', net_money: 50 }], { net_money: 10 });
    const html = m.estudioHTML({ plato: { plato: null, motivo: 'sem_vizinho' }, eixos_varridos: ['stop'], pontos: [{ eixo: 'stop', rotulo: 'stop 2 → 3', net_money: 5, trades: 0 }], semente: { net_money: 10, trades: 4, pf: 1.5 } });
    const d = document.createElement('div');
    d.innerHTML = html;
    return { fatores: rot(fatores), trocas: rot(trocas), lucro: rot(lucro), plato: d.querySelector('.est-plato').textContent, semTrades: d.querySelectorAll('.est-linha:not(.semente) svg').length };
  });
  assert.deepEqual(r.fatores, [['período', ['período 0,8 × 14 → 11,2', '*', 'período 1,1 × 14 → 15,4', 'período 1,2 × 14 → 16,8']]]);
  assert.deepEqual(r.trocas, [['nível', ['nível 30 → 25', '*', 'nível 30 → 35']], ['stop', ['*', 'stop 2 → 3']]]);
  assert.deepEqual(r.lucro, [['sessão', ['sessão 3', '*', 'sessão 1', 'sessão 2']]]);
  assert.match(r.plato, /Nenhum vizinho pôde ser medido/);
  assert.equal(r.semTrades, 0, 'a neighbour without trades has no bar');
  await p.fechar();
});

// The studio on a real strategy: a failed sweep, the sweep, then the refinement with its path, its
// out-of-sample verdict in R and the reason it stopped, in Portuguese and, after a language change,
// in English; last a failed refinement.
test('studio: the tab sweeps, refines and shows the reason in both languages', async () => {
  const precos = join(mkdtempSync(join(tmpdir(), 'estudio-')), 'EURUSD_H1.csv');
  writeFileSync(precos, barrasGeradas(3000, 3));  // on these bars the strategy climbs
  const context = { csv_path: precos, date_from: '', date_to: '', timeframe: 'H1', exec: { tick_size: 0.00001 } };
  const { runs, strategies } = semear({ runs: [{ name: 'estudio', strategies: [{ status: 'APROVADO', metrics: metricas(0), context }] }] });
  const sid = strategies[0][0];
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const mostrar = () => page.evaluate(async (s) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), { strategy: { id: s }, trades: [] }, { metrics_json: '{}', rule: 'Compra quando <RSI>', direction: 'long' }, 'studio');
  }, sid);
  try {
    await mostrar();
    // A sweep that fails shows why above its button, which stays available.
    renameSync(precos, precos + '.fora');
    await page.click('#est-varrer');
    await page.waitForSelector('#est-erro .caixa-vermelha');
    const pt = await (await fetch(prog.base + '/api/i18n/pt')).json();
    assert.equal(await page.textContent('#est-erro .caixa-vermelha'), pt['res.estudio.varrer.falhou'].replace('{erro}', pt['erro.dados_originais_estudio']));
    assert.equal(await page.isDisabled('#est-varrer'), false, 'the button returns');
    renameSync(precos + '.fora', precos);
    await page.click('#est-varrer');
    await page.waitForSelector('#rpane .est-plato');
    assert.equal(await page.locator('#rpane .est-caminho').count(), 0, 'no path before a refinement');
    const vistas = [];
    for (const lingua of ['pt', 'en']) {
      await page.evaluate((l) => import('/web/i18n.js').then((m) => m.definirIdioma(l)), lingua);
      const cat = await (await fetch(prog.base + '/api/i18n/' + lingua)).json();
      const esperado = await (await fetch(prog.base + '/api/strategies/' + sid + '/studio?refinar=true&axes=', { method: 'POST' })).json();
      const rf = esperado.refino;
      assert.ok(rf && rf.parou_por && !rf.parou_por.startsWith('{'), JSON.stringify(rf));
      await mostrar();  // the sweep is kept for the strategy
      assert.equal(await page.locator('#rpane .est-plato').count(), 1);
      await page.click('#est-refinar');
      await page.waitForFunction((t) => { const e = document.querySelector('#rpane .est-parou'); return !!e && e.textContent === t; }, rf.parou_por);
      assert.equal(await page.textContent('#rpane .est-caminho b'), cat['res.estudio.caminho']);
      const linhas = page.locator('#rpane .est-caminho > div:not(.est-parou)');
      assert.ok(rf.caminho.length > 0, JSON.stringify(rf));
      assert.equal(await linhas.count(), rf.caminho.length, 'one line per step');
      const passo = rf.caminho[0];
      const eixo = cat['res.estudio.eixo.' + passo.eixo] ?? passo.eixo;
      const plato = cat['res.estudio.passo'].replace('{antes}', Math.round(passo.plato_antes)).replace('{depois}', Math.round(passo.plato_depois));
      assert.equal(await linhas.first().textContent(), '1. ' + eixo + ' — ' + passo.rotulo + ' ' + plato);
      const oos = page.locator('#rpane .est-oos .fig').first();
      assert.equal(await oos.locator('span').textContent(), cat['res.estudio.lucro']);
      assert.match(await oos.locator('b').textContent(), /^[−-]?\d+[.,]\d\d R$/);
      assert.equal(await oos.locator('b').getAttribute('class'), rf.veredito_oos.net_r >= 0 ? 'g-green' : 'g-red');
      assert.equal(await page.textContent('#rpane .est-regra-final'), rf.regra_final || '—');
      assert.equal(await page.isDisabled('#est-refinar'), false, 'the button returns');
      vistas.push(rf.parou_por);
    }
    assert.notEqual(vistas[0], vistas[1], 'the reason reads in each language');
    // A refinement that fails shows why above its button and keeps the last one.
    unlinkSync(precos);
    await page.click('#est-refinar');
    await page.waitForSelector('#est-ref-erro');
    const en = await (await fetch(prog.base + '/api/i18n/en')).json();
    assert.equal(await page.textContent('#est-ref-erro'), en['res.estudio.refinar.falhou'].replace('{erro}', en['erro.dados_originais_estudio']));
    assert.ok(await page.evaluate(() => !!(document.querySelector('#est-ref-erro').compareDocumentPosition(document.querySelector('#est-refinar')) & Node.DOCUMENT_POSITION_FOLLOWING)), 'the error sits above the button');
    assert.equal(await page.isDisabled('#est-refinar'), false);
    assert.equal(await page.locator('#rpane .est-caminho').count(), 1, 'the last refinement stays');
  } finally {
    await page.evaluate(() => import('/web/i18n.js').then((m) => m.definirIdioma('pt')));
    await p.fechar();
  }
});

// The downloads of one strategy: the expert advisor from the grid under the file name the route
// gives, a refused export with the route's own text, the source in the code tab, and the trades CSV
// and package links of the report.
test('exports: the advisor saves as QN_<n>.mq5, a refusal shows its text, the code tab and both links download', async () => {
  const precos = join(prog.casa, 'data', 'precos_exportacao.csv');
  writeFileSync(precos, barrasGeradas(600));
  const { runs, strategies } = semear({ runs: [{ name: 'exportar', strategies: [
    { status: 'APROVADO', metrics: metricas(0), context: { csv_path: precos, date_from: '', date_to: '' } },
    { status: 'APROVADO', metrics: metricas(1), context: { exec: { sl_mode: 'x' } } },
  ] }] });
  const [boa, recusada] = strategies[0];
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const baixar = async (acao) => {
    const [d] = await Promise.all([page.waitForEvent('download'), acao()]);
    return { nome: d.suggestedFilename(), texto: readFileSync(await d.path(), 'utf8') };
  };
  await page.click(`#bankbody .rcb[data-sid="${boa}"]`);
  const ea = await baixar(() => page.click('#act-exp'));
  assert.equal(ea.nome, `QN_${boa}.mq5`);
  assert.match(ea.texto, new RegExp(`QN_${boa}\\b`));
  assert.match(ea.texto, /OnTick/);
  await toastCom(page, 'ok', /1 robô baixado/);
  // A refused export: the toast carries the route's text.
  await page.evaluate(async (sid) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    await m.exportarVarias([sid]);
  }, recusada);
  await toastCom(page, 'bad', /Exportação recusada: .*\bx\b/);

  const mostrar = (aba) => page.evaluate(async ([s, rel, a]) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.test_mostrarRelatorio(document.querySelector('#screen'), rel, { metrics_json: '{}', rule: 'Compra', direction: 'long' }, a);
  }, [boa, relatorio(boa), aba]);
  await mostrar('code');
  await page.waitForSelector('#rpane pre.codigo');
  assert.match(await page.textContent('#rpane pre.codigo'), new RegExp(`QN_${boa}\\b`));
  await mostrar('trades');
  const csv = await baixar(() => page.click('#rpane a[href$="/trades.csv"]'));
  assert.equal(csv.nome, `EA_${boa}_trades.csv`);
  const linhas = csv.texto.split('\n');
  assert.equal(linhas[0], 'entry_time,exit_time,side,entry_price,exit_price,sl_price,tp_price,exit_reason,bars,r,pnl_money,lot,cesta_id');
  assert.equal(linhas.at(-1), '', 'every line ends in a line feed');
  for (const l of linhas.slice(1, -1)) assert.match(l, /^\d{4}-\d\d-\d\d \d\d:00:00\+00:00,[^,]+,(buy|sell),/);
  await mostrar('resumo');
  const pacote = await baixar(() => page.click('#rpane a.rel-pacote, a.rel-pacote'));
  assert.equal(pacote.nome, `EA_${boa}_vorlith.json`);
  const pac = JSON.parse(pacote.texto);
  assert.equal(pac.origem, 'Vorlith Factory');
  assert.equal(pac.ea.id, boa);
  assert.equal(pac.trades.length, pac.coerencia.relatorio_n_trades);
  assert.equal(linhas.length - 2, pac.trades.length, 'the CSV and the package count the same run');
  await p.fechar();
});

// ---- summary tab, its views and the time-zone question before an export -------------------------------------
const AMOSTRA_H1 = join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv');
const contextoReal = { csv_path: AMOSTRA_H1, symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };

// What the summary shows: per column its title, big number and rows (label, value, warning, colour).
const lerResumo = (page) => page.$$eval('#rpane .resumo-cols .rcol', (cols) => cols.map((c) => ({
  titulo: c.querySelector('.rtt').textContent,
  grande: c.querySelector('.big').textContent,
  linhas: [...c.querySelectorAll('.fig')].map((f) => [f.querySelector('span').textContent, f.querySelector('b').textContent, f.classList.contains('aviso'), f.querySelector('b').className.trim()]),
})));
const mostrarRel = (page, rel, metricas = {}, aba = 'resumo') => page.evaluate(async ([r, m, a]) => {
  const mod = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
  mod.test_mostrarRelatorio(document.querySelector('#screen'), r, { metrics_json: JSON.stringify(m) }, a);
}, [rel, metricas, aba]);

test('summary of a real report: the slices, a slice without its own stats, and the details sheet kept across reports and reloads', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'resumo', strategies: [{ status: 'APROVADO', metrics: metricas(0), context: contextoReal }] }] });
  const sid = strategies[0][0];
  let real = null;
  const p = await abrirFabrica(runs[0], {
    // The real answer, without the slices' own stats, so a slice falls back to the whole report's.
    antes: (page) => page.route(/\/api\/strategies\/\d+\/report/, async (r) => {
      const resp = await r.fetch();
      real = await resp.json();
      const corpo = { ...real, stats_fatia: {} };
      return r.fulfill({ response: resp, body: JSON.stringify(corpo) });
    }),
  });
  const { page } = p;
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await page.waitForSelector('#rpane .resumo-cols', { timeout: 60000 });
  assert.ok(real.n_trades > 0 && real.montecarlo && real.montecarlo.available, 'the report trades and has its Monte Carlo');
  const fmt = (expr, args) => page.evaluate(async ([e, a]) => { const app = await import('/web/app.js'); return new Function('app', 'a', 'return ' + e)(app, a); }, [expr, args]);
  const todo = await lerResumo(page);
  assert.deepEqual(todo.map((c) => c.linhas.map((l) => l[0].replace('⚠ ', ''))), [
    ['Capital inicial', 'Saldo final', 'Custo total'],
    ['Maior estagnação', 'Fator de recuperação', 'Queda relativa', 'Queda P95 (Monte Carlo)'],
    ['Payoff', 'Expectativa', 'Meses positivos'],
    ['Trades por mês', 'Trades por semana', 'Semanas com trade', 'Maior pausa'],
  ]);
  const p95 = real.montecarlo.table.find((x) => x.level === '95%');
  assert.equal(todo[1].linhas[3][1], await fmt('app.dinheiro(-Math.abs(a))', p95.dd), 'the P95 row reads the Monte Carlo table');
  assert.equal(await page.locator('#rpane .mini line.p95').count(), 1);
  assert.equal(todo[0].grande.split(' ')[0], await fmt('app.dinheiro(a)', real.money.net));
  // The slice buttons: no oos2 button without such trades.
  const fatias = await page.$$eval('#rpane [data-fatia]', (bs) => bs.map((b) => b.dataset.fatia));
  assert.equal(fatias.includes('oos2'), real.trades.some((x) => x.slice === 'oos2'));
  assert.ok(fatias.includes('is') && fatias.includes('oos'));
  // A slice: its own money and trade count, the whole report's drawdown, no P95 and no dashed line.
  await page.click('#rpane [data-fatia="is"]');
  const is = real.trades.filter((x) => x.slice === 'is');
  const fatia = await lerResumo(page);
  const netIs = Math.round(is.reduce((a, x) => a + x.pnl, 0) * 100) / 100;
  assert.equal(fatia[0].grande.split(' ')[0], await fmt('app.dinheiro(a)', netIs));
  assert.equal(fatia[3].grande.split(' ')[0], String(is.length));
  assert.equal(fatia[1].grande, todo[1].grande, 'the whole report\'s drawdown');
  assert.deepEqual(fatia[1].linhas[3].slice(0, 2), ['Queda P95 (Monte Carlo)', '—']);
  assert.match(await page.getAttribute('#rpane .resumo-cols .rcol:nth-child(2) .fig:last-child', 'title'), /não há P95 de uma fatia/);
  assert.equal(await page.locator('#rpane .mini line.p95').count(), 0);
  assert.match(await page.textContent('#rpane .fatias'), /Mostrando só os trades/);
  // The slice stays across tabs; other tabs see every trade.
  await page.click('.rel-tabs [data-rt="trades"]');
  assert.equal(await page.locator('#rpane tbody tr').count(), real.trades.length);
  await page.click('.rel-tabs [data-rt="resumo"]');
  assert.equal(await page.getAttribute('#rpane [data-fatia="is"]', 'class'), 'rtab on');

  // The details sheet: closed at first, open after a click, still open on another report and after a reload.
  assert.equal(await page.isHidden('#res-folha'), true);
  await page.click('#res-detalhes');
  assert.equal(await page.getAttribute('#res-detalhes', 'aria-expanded'), 'true');
  assert.deepEqual(await page.$$eval('#res-folha .rcol .rtt', (e) => e.map((x) => x.textContent)), ['Rebaixamento', 'Desempenho', 'Estatística']);
  const ganhos = await page.$$eval('#res-folha .gp-contas b', (e) => e.map((x) => x.textContent));
  assert.deepEqual(ganhos, [String(real.stats.win_loss.wins), String(real.stats.win_loss.losses)]);
  await mostrarRel(page, relatorio(sid));
  assert.equal(await page.isVisible('#res-folha'), true, 'another report keeps it open');
  await page.reload();
  await pronta(page);
  await fabricaAberta(page, { id: runs[0], name: 'f' + runs[0] });
  await mostrarRel(page, relatorio(sid));
  assert.equal(await page.isVisible('#res-folha'), true, 'a reload keeps it open');
  await page.click('#res-detalhes');
  assert.equal(await page.evaluate(() => localStorage.getItem('qn_resumo_detalhes')), '0');
  await p.fechar();
});

test('summary rows, warnings and colours on a small report; no trades at all; storage that throws counts as closed', async () => {
  const { runs } = semear({ runs: [{ name: 'linhas', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  await page.evaluate(() => localStorage.setItem('qn_resumo_detalhes', '1'));
  const trades = [
    { entry_time: '2024-01-02 10:00:00', exit_time: '2024-01-02 14:00:00', pnl: 40, r: 2, bars: 4, cost: 1 },
    { entry_time: '2024-03-04 10:00:00', exit_time: '2024-03-04 12:00:00', pnl: -10, r: -1, bars: 2, cost: 1 },
  ];
  const stats = {
    drawdown: { max_dd_money: 10, max_dd_money_pct: 1, max_dd_pct: 35, max_dd_pct_money: 350, stagnation_days: 200 },
    performance: { profit_factor: 1.1, recovery_factor: 0.8, reward_risk: 2, expectancy: 0, months: 3 },
    win_loss: { win_rate: 50, loss_rate: 50, wins: 1, losses: 1, total_trades: 2 },
  };
  await mostrarRel(page, { strategy: { id: 1 }, trades, money: { start_balance: 1000, net: 30, end_balance: 1030, cost_total: 2 }, n_trades: 2, stats });
  assert.deepEqual(await page.$$eval('#rpane [data-fatia]', (bs) => bs.map((b) => b.dataset.fatia)), ['all', 'is', 'oos'], 'no oos2 button without such trades');
  const r = await lerResumo(page);
  assert.deepEqual(r.map((c) => [c.titulo, c.grande]), [
    ['Lucro líquido', '$30,00 3,0%'], ['Rebaixamento máximo', '−$10,00 1,0%'], ['Fator de lucro', '1,10 ⚠'], ['Total de trades', '2 3 meses'],
  ]);
  // [label, value, warning, colour]: the columns warn on present values only, except stagnation and relative drawdown.
  assert.deepEqual(r.flatMap((c) => c.linhas), [
    ['Capital inicial', '$1.000,00', false, ''], ['Saldo final', '$1.030,00', false, ''], ['Custo total', '−$2,00', false, 'g-red'],
    ['⚠ Maior estagnação', '200 dias', true, ''], ['⚠ Fator de recuperação', '0,80×', true, 'g-red'], ['⚠ Queda relativa', '35,0% (−$350,00)', true, 'g-red'], ['Queda P95 (Monte Carlo)', '—', false, ''],
    ['Payoff', '2,00×', false, ''], ['⚠ Expectativa', '$0,00', true, 'g-green'], ['Meses positivos', '—', false, ''],
    ['Trades por mês', '0,7', false, ''], ['Trades por semana', '0,2', false, ''], ['Semanas com trade', '20%', false, ''], ['Maior pausa', '61 dias', false, ''],
  ]);
  assert.match(await page.getAttribute('#rpane .rcol.azul .fig:last-child', 'title'), /^De 2 jan\.? 2024 a 4 mar\.? 2024$/i);
  // The details sheet: risk per trade from pnl ÷ r, warnings of the sheet counting a missing value as 0.
  const folha = await page.$$eval('#res-folha .fig', (fs) => Object.fromEntries(fs.map((f) => [f.querySelector('span').textContent, f.querySelector('b').textContent])));
  assert.equal(folha['Risco médio por trade'], '$15,00');
  assert.equal(folha['Risco máximo'], '$20,00', '2% of the start: no warning');
  assert.equal(folha['Risco máximo do capital'], '2,0%');
  assert.equal(folha['⚠ Sharpe'], '—');
  assert.equal(folha['Exposição'], '—');

  // No trades: dashes, empty drawings, the monthly grid's note.
  await mostrarRel(page, { strategy: { id: 2 }, trades: [], money: {}, stats: {} });
  const vazio = await lerResumo(page);
  assert.deepEqual(vazio[3].linhas.map((l) => l[1]), ['—', '—', '—', '—']);
  assert.equal(vazio[1].grande, '—');
  assert.equal(await page.locator('#rpane .resumo-cols svg path').count(), 0);
  assert.match(await page.textContent('#rpane'), /Os trades não têm datas de saída/);

  // Storage that throws: the sheet reads as closed and still opens on a click.
  await page.evaluate(() => { Object.defineProperty(window, 'localStorage', { get() { throw new Error('bloqueado'); } }); });
  await mostrarRel(page, { strategy: { id: 3 }, trades, money: { start_balance: 1000 }, stats });
  assert.equal(await page.isHidden('#res-folha'), true);
  await page.click('#res-detalhes');
  assert.equal(await page.isVisible('#res-folha'), true);
  await p.fechar();
});

test('timeframe and market views: names, coverage notes, below-base tags, the neighbours asked once, and the time-zone view', async () => {
  const vistas = {
    'multi_tf.tested': 3, 'multi_tf.base_tf': 'H1',
    'multi_tf.net_H4': 50, 'multi_tf.trades_H4': 10, 'multi_tf.pf_H4': 1.8, 'multi_tf.dd_H4': 20,
    'multi_tf.net_M30': -5, 'multi_tf.trades_M30': 40, 'multi_tf.pf_M30': 0.5, 'multi_tf.abaixo_M30': true,
    'multi_tf.net_M15': 3, 'multi_tf.trades_M15': 60, 'multi_tf.pf_M15': 1.1, 'multi_tf.dd_M15': 4, 'multi_tf.abaixo_M15': true,
    'cross_market.tested': 4,
    'cross_market.net_GBPUSD__corretora2': 20, 'cross_market.pf_GBPUSD__corretora2': 1.2, 'cross_market.dd_GBPUSD__corretora2': 5, 'cross_market.spec_GBPUSD__corretora2': 'corretora',
    'cross_market.net_USDJPY': 10, 'cross_market.dd_USDJPY': 3,
    'cross_market.missing': ['AUDUSD', 'NZDUSD'], 'cross_market.falta_NZDUSD': 'cobertura',
    'cross_market.cobertura_NZDUSD': 0.5, 'cross_market.cobertura_GBPUSD__corretora2': 0.996,
    'cross_market.cobertura_USDJPY': 0.9, 'cross_market.inicio_USDJPY': '2020-02-01', 'cross_market.fim_USDJPY': '2020-05-01',
    'cross_market.cobertura_XAUUSD': 0.8, 'cross_market.inicio_XAUUSD': '2020-03-01',
    'cross_market.cobertura_AUDUSD': 0.9, 'cross_market.inicio_AUDUSD': '2019-12-01', 'cross_market.fim_AUDUSD': '2020-05-01',
  };
  const { runs, strategies } = semear({ runs: [{ name: 'vistas', strategies: [{ status: 'APROVADO', metrics: metricas(0, vistas), context: contextoReal }] }] });
  const sid = strategies[0][0];
  let vizinhos = 0;
  const respostas = [];
  const p = await abrirFabrica(runs[0], {
    antes: (page) => {
      page.on('response', (r) => { if (/\/report/.test(r.url())) respostas.push(r); });
      return page.route(/\/api\/strategies\/\d+\/vizinhos$/, (r) => {
        vizinhos++;
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ metricas: { 'multi_tf.dd_M30': 7 }, nao_gravou: [] }) });
      });
    },
  });
  const { page } = p;
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await page.waitForSelector('#rpane .resumo-cols', { timeout: 60000 });
  assert.equal(await page.textContent('#rpane [data-fatia="tf"]'), 'Outros timeframes 3');
  assert.equal(await page.textContent('#rpane [data-fatia="mercados"]'), 'Outros mercados 4');

  await page.click('#rpane [data-fatia="mercados"]');
  const nomes = await page.$$eval('#rpane .viz-card .viz-nome', (e) => e.map((x) => x.firstChild.textContent.trim()));
  assert.deepEqual(nomes, ['EURUSD', 'GBPUSD', 'USDJPY'], 'the base first, a market shown without its suffix');
  const notas = await page.$$eval('#rpane .viz-cob', (e) => e.map((x) => x.textContent));
  assert.deepEqual(notas, [
    'AUDUSD: os dados cobrem 90% do período, até 01/05/2020.',
    'NZDUSD: sem resultado, os dados cobrem só 50% do período.',
    'USDJPY: os dados só existem entre 01/02/2020 e 01/05/2020 (90% do período).',
    'XAUUSD: os dados só começam em 01/03/2020 (80% do período).',
  ]);
  assert.equal(await page.textContent('#rpane .viz-falta'), 'Sem resultado: AUDUSD.');
  assert.match(await page.textContent('#rpane .viz-card:nth-child(2) .viz-spec'), /^Contrato: /);
  assert.equal(vizinhos, 0, 'every market has its drawdown');

  await page.click('#rpane [data-fatia="tf"]');
  assert.deepEqual(await page.$$eval('#rpane .viz-card .viz-nome', (e) => e.map((x) => x.firstChild.textContent.trim())), ['H1', 'H4', 'M15', 'M30']);
  assert.equal(await page.locator('#rpane .viz-abaixo').count(), 2);
  assert.equal(await page.locator('#rpane .viz-aviso').count(), 1, 'the below-base warning once');
  assert.deepEqual(await page.$$eval('#rpane .viz-card.neg:not(.base) .viz-nome', (e) => e.map((x) => x.firstChild.textContent.trim())), ['M30'], 'a card drawn negative when its net is not above 0');
  const pfBase = (await respostas[0].json()).stats.performance.profit_factor;
  assert.deepEqual(await page.$$eval('#rpane .viz-delta', (e) => e.map((x) => x.textContent.slice(0, 1))), [1.8, 1.1, 0.5].map((pf) => (pf >= pfBase ? '▲' : '▼')));
  // The missing M30 drawdown is asked once; the answer fills it in.
  await page.waitForFunction(() => /−\$7,00/.test(document.querySelector('#rpane .viz-card:nth-child(4)').textContent));
  await page.click('#rpane [data-fatia="mercados"]');
  await page.click('#rpane [data-fatia="tf"]');
  await mostrarRel(page, { ...relatorio(sid), strategy: { id: sid } }, { ...vistas, 'multi_tf.dd_M30': undefined });
  await page.click('#rpane [data-fatia="tf"]');
  await assentada(page);
  assert.equal(vizinhos, 1, 'one request per page');

  // The time-zone chip and view; a note with mostrar false shows neither.
  const fuso = { chip: 'UTC+2 → UTC+3', mostrar: true, aviso: 'g2', linhas: ['O fuso da corretora mudou.', 'O robô se ajusta sozinho.'], estado: 'mudou', nota: 'Medido pelas barras.' };
  await mostrarRel(page, relatorio(sid, { fuso }));
  assert.equal(await page.getAttribute('#rpane [data-fatia="fuso"]', 'class'), 'rtab fuso-chip g2');
  await page.click('#rpane [data-fatia="fuso"]');
  assert.deepEqual(await page.$$eval('#rpane .fuso-bloco p', (e) => e.map((x) => [x.className, x.textContent])),
    [['mudou', 'O fuso da corretora mudou.'], ['', 'O robô se ajusta sozinho.'], ['fuso-nota', 'Medido pelas barras.']]);
  await mostrarRel(page, relatorio(sid, { fuso: { ...fuso, mostrar: false } }));
  assert.equal(await page.locator('#rpane [data-fatia="fuso"]').count(), 0);
  assert.equal(await page.locator('#rpane .fuso-bloco').count(), 0);
  await page.evaluate(async (r) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    m.mostrarRelatorioPortfolio(document.querySelector('#screen'), r);
  }, relatorio(sid, { fuso }));
  assert.equal(await page.locator('#rpane .fatias').count(), 0, 'a portfolio has no slice bar and no chip');
  await p.fechar();
});

test('export with a red time-zone chip asks first: cancel and the dimmed page download nothing; an amber chip exports at once', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'fuso', strategies: [{ status: 'APROVADO', metrics: metricas(0), context: contextoReal }] }] });
  const sid = strategies[0][0];
  const fuso = { chip: 'UTC+2 → UTC+3', mostrar: true, aviso: 'g1', linhas: ['O fuso da corretora mudou.', 'O robô não opera nesta conta.'], estado: 'mudou' };
  let real = null;
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/strategies\/\d+\/report/, async (r) => {
      const resp = await r.fetch();
      real = await resp.json();
      return r.fulfill({ response: resp, body: JSON.stringify({ ...real, fuso }) });
    }),
  });
  const { page } = p;
  const baixados = [];
  page.on('download', (d) => baixados.push(d.suggestedFilename()));
  await page.click(`#bankbody tr[data-sid="${sid}"] td:nth-child(3)`);
  await page.waitForSelector('#rpane .resumo-cols', { timeout: 60000 });
  for (const fechar of [() => page.click('.fuso-dialogo .mft .btn.ghost'), () => page.mouse.click(4, 4)]) {
    await page.click('#rel-mq5');
    await page.waitForSelector('.fuso-dialogo');
    assert.equal(await page.textContent('.fuso-dialogo .mhd'), 'O fuso horário da corretora mudou');
    assert.equal(await page.textContent('.fuso-dialogo .fuso-chip.g1'), fuso.chip);
    assert.equal(await page.textContent('.fuso-dialogo .fuso-bloco p.mudou'), 'O fuso da corretora mudou.');
    await fechar();
    await page.waitForSelector('.fuso-dialogo', { state: 'detached' });
  }
  await assentada(page);
  assert.deepEqual(baixados, [], 'cancel and the dimmed page download nothing');
  await page.click('#rel-mq5');
  const [d] = await Promise.all([page.waitForEvent('download'), page.click('#fuso-baixar')]);
  assert.equal(d.suggestedFilename(), `QN_${sid}.mq5`);
  assert.deepEqual(baixados, [`QN_${sid}.mq5`], 'the closed dialogs downloaded nothing before it');
  assert.match(readFileSync(await d.path(), 'utf8'), /OnTick/);
  // The amber chip: the file comes at once.
  await mostrarRel(page, { ...real, fuso: { ...fuso, aviso: 'g2' } });
  const [d2] = await Promise.all([page.waitForEvent('download'), page.click('#rel-mq5')]);
  assert.equal(d2.suggestedFilename(), `QN_${sid}.mq5`);
  assert.equal(await page.locator('.fuso-dialogo').count(), 0);
  await p.fechar();
});

// The read-out under the pointer at both edges of a chart: its title, the box kept inside the chart,
// and a leaving mouse hiding it.
async function lerBordas(page, svgSel) {
  const caixa = await page.locator(svgSel).boundingBox();
  const out = [];
  for (const x of [caixa.x + 1, caixa.x + caixa.width - 1]) {
    await page.mouse.move(x, caixa.y + caixa.height / 2);
    const tip = page.locator('.leitura-tip');
    await tip.waitFor({ state: 'visible' });
    const b = await tip.boundingBox();
    out.push({ titulo: await tip.locator('.lt-tt').textContent(), linhas: await tip.locator('.lt-l').allTextContents(), dentro: b.x >= caixa.x && b.x + b.width <= caixa.x + caixa.width + 0.5 && b.y >= caixa.y });
  }
  await page.mouse.move(caixa.x + caixa.width / 2, caixa.y + caixa.height + 200);
  out.push(await page.locator('.leitura-tip').isHidden() && await page.locator('.leitura-marca').isHidden());
  return out;
}

test('hover read-outs: the snapshot bar, the capital trade and the retest point at the edges, kept inside, hidden on leaving', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'leituras', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const sid = strategies[0][0];
  const barras = Array.from({ length: 20 }, (_, k) => ({ t: `2024-01-02 ${String(k).padStart(2, '0')}:00`, o: 1.1, h: 1.12, l: 1.09, c: k % 2 ? 1.09 : 1.11, dentro: k >= 5 && k <= 19 }));
  const p = await abrirFabrica(runs[0], {
    antes: async (page) => {
      await page.setViewportSize({ width: 1100, height: 900 });
      await page.route(/\/api\/strategies\/\d+\/trade-bars/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ bars: barras, side: 'long', pnl: 4, entry: 1.1, exit: 1.11, entry_i: 5, exit_i: 19, casas: 5 }) }));
      await page.route(/\/api\/strategies\/\d+\/reteste$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
        janela: { de: '2023-01-01', ate: '2023-12-31', net: 30, trades: 3 }, novo: { de: '2024-01-01', ate: '2024-02-01', net: -5, trades: 1 },
        curva: [10, 20, 30, 25], datas: ['2023-02-01', '2023-06-01', '2023-11-01', '2024-01-15'], corte: 3, fim_janela: '2023-12-31', ultimo_candle: '2024-02-01' }) }));
    },
  });
  const { page } = p;
  const trades = Array.from({ length: 4000 }, (_, i) => ({ entry_time: '2024-01-01 10:00:00', exit_time: `2024-01-01 ${String(10 + (i % 10)).padStart(2, '0')}:30:00`, pnl: i % 3 ? 2 : -3 }));
  let acum = 0;
  const capital = { ...relatorio(sid), trades, equity_money: trades.map((x) => (acum += x.pnl)), money: { start_balance: 1000 } };
  const casos = [
    // [chart, how to open it, chart selector, expected [left title, right title], expected first rows]
    ['snapshot', async () => { await mostrarRel(page, relatorio(sid), {}, 'trades'); await page.click('#rpane tbody tr[data-i="0"]'); }, '.foto-ov .foto-svg',
      ['Vela 0 · 2024-01-02 00:00', 'Vela 19 · dentro do trade · 2024-01-02 19:00'], [['Abertura1.10000', 'Máxima1.12000', 'Mínima1.09000', 'Fechamento1.11000'], ['Abertura1.10000', 'Máxima1.12000', 'Mínima1.09000', 'Fechamento1.09000']]],
    ['capital', () => mostrarRel(page, capital, {}, 'capital'), '#rpane .cap-svg',
      ['Trade 1 de 4000 · 2024-01-01 10:30', 'Trade 4000 de 4000 · 2024-01-01 19:30'], [['Saldo$997,00', 'Lucro até aqui−$3,00', 'Este trade−$3,00', 'Queda−0,3%'], ['Saldo$2.330,00', 'Lucro até aqui$1.330,00', 'Este trade−$3,00', 'Queda−0,1%']]],
    ['retest', async () => { await mostrarRel(page, relatorio(sid), {}, 'reteste'); await page.click('#ret-rodar'); await page.waitForSelector('#rpane .ret-svg'); }, '#rpane .ret-svg',
      ['Janela da mineração · 2023-02-01', 'Dados novos · 2024-01-15'], [['Saldo$10,00', 'Este trade$10,00'], ['Saldo$25,00', 'Este trade−$5,00']]],
  ];
  for (const [nome, abrir, svg, titulos, linhas] of casos) {
    await abrir();
    await page.waitForSelector(svg);
    const [esq, dir, escondido] = await lerBordas(page, svg);
    assert.deepEqual([esq.titulo, dir.titulo], titulos, nome);
    assert.deepEqual([esq.linhas, dir.linhas], linhas, nome);
    assert.ok(esq.dentro && dir.dentro, nome + ': the box stays inside the chart');
    assert.ok(escondido, nome + ': a leaving mouse hides it');
    if (nome === 'snapshot') await page.keyboard.press('Escape');
  }
  await p.fechar();
});

// A portfolio report as the route answers it: a Central copy (number 900) of members 1 and 2, kept
// under their source numbers 101 and 102.
function relatorioPortfolio(pid, extra = {}) {
  const base = relatorio(pid);
  return {
    ...base,
    strategy: { id: pid, numero: pid === 9 ? 900 : pid, name: 'Carteira ' + pid, symbol: 'EURUSD', timeframe: 'H1', member_ids: [1, 2] },
    numeros: { 1: 101, 2: 102 },
    contexto: { date_from: '2024-01-02', date_to: '2024-03-01', dias: 60, dias_descartados: 4,
      descartes: [{ sid: 1, dias_descartados: 4, date_from: '2024-01-06', date_to: '2024-03-01' }, { sid: 2, dias_descartados: 0, date_from: '2024-01-02', date_to: '2024-03-01' }] },
    trades: base.trades.map((tr, i) => ({ ...tr, sid: i === 0 ? 1 : 2 })),
    equity_money: [1040, 1030], member_curves: [{ sid: 1, curve: [1040, 1040], net: 40 }, { sid: 2, curve: [1000, 990], net: -10 }],
    montecarlo: { available: false, reason: 'poucos trades' },
    correlation: { ids: [1, 2], matrix_dia_ativos: [[1, 0.81], [0.81, 1]], matrix_dia: [[1, 0.12], [0.12, 1]], matrix: [[1, null], [null, 1]], overlap_pct: [[null, 35], [null, null]], months: 2 },
    ...extra,
  };
}

const gestao = {
  contexto: { date_from: '2024-01-02', date_to: '2024-03-01' }, n_membros: 2, ativos: ['EURUSD'],
  sem_teto: { saldo_final: 1300, liquido: 300, dd_money: 200, dd_pct: 20, max_consec_losses: 3, max_simultaneas: 2, vezes_no_teto: 0, n_trades: 40, recusados: 0 },
  // The cap of 1 earns less but falls far less: it is the best row.
  por_teto: [{ teto: 1, saldo_final: 1200, liquido: 200, dd_money: 40, dd_pct: 4, max_consec_losses: 2, max_simultaneas: 1, vezes_no_teto: 9, n_trades: 31, recusados: 9 }],
  por_ativo: [],
};

test('portfolio report: header and window line, every tab, correlation modes, the long window kept, quick opens, one management request', async () => {
  const { runs } = semear({ runs: [{ name: 'carteira', strategies: [{ status: 'APROVADO', metrics: metricas(0) }] }] });
  const pedidos = [];
  // The first answer for portfolio 7 is held until portfolio 9 is drawn.
  let soltar7, primeira7Solta = false;
  const solta7 = new Promise((r) => { soltar7 = r; });
  const p = await abrirFabrica(runs[0], {
    antes: (page) => page.route(/\/api\/portfolios\/\d+\/(report|gestao)/, async (r) => {
      const u = new URL(r.request().url());
      const pid = Number(u.pathname.split('/')[3]);
      pedidos.push(u.pathname.split('/')[4] + ' ' + pid + u.search);
      if (u.pathname.endsWith('/gestao')) return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(gestao) });
      if (pid === 7 && !primeira7Solta) { primeira7Solta = true; await solta7; }
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(relatorioPortfolio(pid)) });
    }),
  });
  const { page } = p;
  const abrir = (pid) => page.evaluate(async (x) => {
    const { V } = await import('/web/app.js');
    const R = await import('/web/screens/resultados.js?v=' + V);
    R.abrirPortfolio(document.querySelector('#screen'), x);
  }, pid);
  // Two quick opens: the slow first answer arrives last and is not drawn.
  await abrir(7);
  await abrir(9);
  await page.waitForFunction(() => /#portfolio900\b/.test(document.querySelector('.rel-id')?.textContent || ''));
  soltar7();
  await assentada(page);  // the late answer has arrived and been handled
  const cab = await page.textContent('.rel-id');
  assert.match(cab, /#portfolio900 Carteira 9/);
  assert.match(cab, /2 EAs \(#101, #102\)/);
  assert.match(cab, /Período comum 2024-01-02 → 2024-03-01 \(60 dias\) · 4 dias descartados/);
  assert.equal(await page.getAttribute('.rel-janela', 'class'), 'rel-janela g-amber');
  assert.equal(await page.getAttribute('.rel-janela', 'title'), '#101: 4 dias fora (2024-01-06 → 2024-03-01)');
  assert.deepEqual(await page.$$eval('.rel-tabs [data-rt]', (bs) => bs.map((b) => b.dataset.rt)), ['resumo', 'trades', 'capital', 'analise', 'mc', 'corr', 'gestao']);
  assert.equal(await page.$('#rel-testar'), null, 'no strategy tools');
  for (const aba of ['resumo', 'trades', 'capital', 'analise', 'mc', 'corr', 'gestao']) {
    await page.click(`.rel-tabs [data-rt="${aba}"]`);
    await page.waitForFunction(() => document.querySelector('#rpane').textContent.trim() && !document.querySelector('#rpane .res-espera'));
  }
  // Correlation: heads by source number, the verdict by the members' own ids, the overlap mirrored.
  await page.click('.rel-tabs [data-rt="corr"]');
  const casos = [
    ['dia_ativos', /Quase clones: #1 e #2 têm correlação 0,81/, ['1,00', '0,81', '0,81', '1,00']],
    ['dia', /Boa diversificação: o par mais parecido, #1 e #2, tem correlação 0,12/, ['1,00', '0,12', '0,12', '1,00']],
    ['mes', /Não há período em comum suficiente/, ['1,00', '—', '—', '1,00']],
  ];
  for (const [modo, veredito, celulas] of casos) {
    await page.click(`[data-corr="${modo}"]`);
    assert.equal(await page.getAttribute(`[data-corr="${modo}"]`, 'aria-pressed'), 'true', modo);
    assert.match(await page.textContent('.corr-veredito, #rpane .caixa'), veredito, modo);
    const mat = await page.$$eval('#rpane table.corr-mat', (ts) => [...ts[0].querySelectorAll('tbody td')].map((td) => td.textContent));
    assert.deepEqual(mat, celulas, modo);
  }
  assert.deepEqual(await page.$$eval('#rpane table.corr-mat', (ts) => [...ts[0].querySelectorAll('thead th')].map((th) => th.textContent)), ['', '#101', '#102']);
  assert.deepEqual(await page.$$eval('#rpane table.corr-mat', (ts) => [...ts[1].querySelectorAll('tbody td')].map((td) => td.textContent)), ['—', '35,0%', '35,0%', '—']);
  assert.deepEqual(await page.$$eval('.corr-membros tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent))),
    [['#101', '$40', '—', '100,0%', '1'], ['#102', '−$10', '0,00', '0,0%', '1']]);
  // Management: asked once for the portfolio however often the tab is shown; the cap that falls
  // less is the best row; a single asset has no per-asset table.
  await page.click('.rel-tabs [data-rt="gestao"]');
  await page.waitForSelector('.gest-tab');
  await page.click('.rel-tabs [data-rt="resumo"]');
  await page.click('.rel-tabs [data-rt="gestao"]');
  await page.waitForSelector('.gest-tab');
  assert.deepEqual(await page.$$eval('.gest-tab tbody tr', (trs) => trs.map((tr) => [tr.className, tr.children[0].textContent, tr.children[2].textContent, tr.children[5].textContent])),
    [['', 'Sem teto', '+$0,00', '+0,0 p.p.'], ['gest-melhor', 'Até 1 abertas', '−$100,00', '−16,0 p.p.']]);
  assert.match(await page.textContent('#rpane'), /Todas operam o mesmo ativo/);
  assert.equal(pedidos.filter((x) => x.startsWith('gestao')).length, 1);
  // The long window: the toggle asks again in it, and the next portfolio opens in it too.
  await page.click('#rel-janela');
  await page.waitForFunction(() => /Período completo/.test(document.querySelector('.rel-janela')?.textContent || '') && !document.querySelector('#rel-janela').disabled);
  assert.doesNotMatch(await page.textContent('.rel-janela'), /descartados/, 'the long window does not count discarded days');
  await abrir(8);
  await page.waitForFunction(() => /#portfolio8/.test(document.querySelector('.rel-id')?.textContent || ''));
  assert.deepEqual(pedidos.filter((x) => x.startsWith('report')), ['report 7', 'report 9', 'report 9?janela=longa', 'report 8?janela=longa']);
  await p.fechar();
});

test('the per-asset money-management table lists its own caps only; the general table starts with no cap', async () => {
  const p = await abrirPronta(prog);
  const tabelas = await p.page.evaluate(async () => {
    const m = await import('/web/screens/resultados/portfolio.js');
    const run = (x) => ({ saldo_final: 1100, liquido: 100, dd_money: 50, dd_pct: 5, max_consec_losses: 2, max_simultaneas: 2, vezes_no_teto: 0, n_trades: 10, recusados: 0, ...x });
    const el = document.createElement('div');
    el.innerHTML = m.gestaoHTML({ sem_teto: run({}), por_teto: [run({ teto: 2 })], por_ativo: [run({ teto_ativo: 1, liquido: 80 }), run({ teto_ativo: 2 })], ativos: ['EURUSD', 'XAUUSD'], n_membros: 2, contexto: {} });
    return [...el.querySelectorAll('.gest-tab')].map((tb) => [...tb.querySelectorAll('tbody tr')].map((tr) => [tr.children[0].textContent, tr.children[2].textContent]));
  });
  assert.deepEqual(tabelas, [
    [['Sem teto', '+$0,00'], ['Até 2 abertas', '+$0,00']],
    [['Até 1 por ativo', '−$20,00'], ['Até 2 por ativo', '+$0,00']],
  ]);
  await p.fechar();
});

// Strategies that trade on the shipped sample history, so portfolios of them measure.
const amostra = { csv_path: join(aqui, '..', '..', 'data', 'sample', 'EURUSD_H1.csv'), symbol: 'EURUSD', timeframe: 'H1', date_from: '2020-01-01', date_to: '2020-06-30' };
const rota = (caminho, corpo) => rotaJson(prog, caminho, corpo);

test('banks: a portfolio created into a bank opens its tab; the copy menu says what was already there; deleting the bank shown falls back', async () => {
  const { runs, strategies } = semear({
    runs: [{ name: 'bancos', strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) }],
    collections: [{ name: 'Primeiro', run: 0, strategies: [] }, { name: 'Segundo', run: 0, strategies: [[0, 0]] }],
  });
  const ids = strategies[0];
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  await page.waitForSelector('#abas-banco [data-banco-abrir]');
  assert.deepEqual(await page.$$eval('#abas-banco [data-banco-abrir]', (bs) => bs.map((b) => b.textContent)), ['⊟ Primeiro 0', '⊟ Segundo 1']);
  // A portfolio straight into a bank: the dialog offers the bank, the screen switches to its tab.
  await page.click(`#bankbody .rcb[data-sid="${ids[1]}"]`);
  await page.click(`#bankbody .rcb[data-sid="${ids[2]}"]`);
  await menuDaBarra(page, 'portfolio');
  await page.click('#act-port');
  await page.waitForSelector('.port-destino');
  assert.deepEqual(await page.$$eval('.port-opcao', (bs) => bs.map((b) => b.textContent)), ['Só na lista de portfólios', 'Primeiro', 'Segundo']);
  await page.click('.port-opcao >> text=Primeiro');
  await toastCom(page, 'ok', /criado com 2 estratégias — guardado no banco/);
  await page.waitForFunction(() => /Primeiro/.test(document.querySelector('#abas-banco .rtab.on')?.textContent || '') && document.querySelector('#bankbody tr.drow[data-pid]'));
  // Copying a row the bank already holds adds nothing and says so.
  await page.click('[data-tab="approved"]');
  await page.click(`#bankbody .rcb[data-sid="${ids[0]}"]`);
  await menuDaBarra(page, 'organizar');
  await page.click('#act-copy');
  await page.waitForSelector('.ctxmenu.copia');
  assert.equal(await page.textContent('.ctxmenu.copia .ctxtit'), 'Copiar para o banco');
  await page.click('.ctxmenu.copia .ctxit >> text=Segundo');
  await toastCom(page, 'ok', /0 copiadas para “Segundo”, 1 já estava lá\. Nada é duplicado\./);
  // Deleting the bank shown makes the first remaining bank current.
  await page.click('#abas-banco [data-banco-abrir] >> text=Primeiro');
  await page.waitForFunction(() => /Primeiro/.test(document.querySelector('#abas-banco .rtab.on')?.textContent || ''));
  await page.click('#abas-banco [data-banco] >> nth=0 >> [data-banco-menu]');
  await page.click('.ctxmenu .ctxit >> text=Apagar banco');
  await page.click('.modal .mft .btn:not(.ghost)');
  await toastCom(page, 'ok', /Banco apagado/);
  await page.waitForFunction(() => /Segundo/.test(document.querySelector('#abas-banco .rtab.on')?.textContent || '') && document.querySelector(`#bankbody tr.drow`));
  assert.deepEqual(await page.$$eval('#abas-banco [data-banco-abrir]', (bs) => bs.map((b) => b.textContent)), ['⊟ Segundo 1']);
  await p.fechar();
});

// A bank's menu acts on that bank only: renaming or deleting another bank leaves the bank shown
// where it is, and the focus goes back to the strip (the renamed bank's menu button, after a
// deletion the tab shown), never to the page.
test('banks: renaming or deleting another bank keeps the bank shown, and the focus stays on the tabs', async () => {
  const { runs } = semear({
    runs: [{ name: 'outro banco', strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }],
    collections: [{ name: 'Um', run: 0, strategies: [[0, 0]] }, { name: 'Dois', run: 0, strategies: [] }, { name: 'Três', run: 0, strategies: [[0, 1], [0, 2]] }],
  });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const mostrado = () => page.evaluate(() => [document.querySelector('#abas-banco .rtab.on')?.textContent || '', document.querySelectorAll('#bankbody tr.drow').length]);
  const foco = () => page.evaluate(() => { const a = document.activeElement; return a === document.body ? 'body' : (a.dataset.bancoMenu ? 'menu:' + a.closest('[data-banco]').textContent.replace('⋯', '').trim() : a.textContent.trim()); });
  await page.click('#abas-banco [data-banco-abrir] >> text=Três');
  await page.waitForFunction(() => /Três/.test(document.querySelector('#abas-banco .rtab.on')?.textContent || '') && document.querySelectorAll('#bankbody tr.drow').length === 2);
  // "Um" renamed from its menu by keyboard.
  await renomearPeloMenu(page, '#abas-banco [data-banco] >> nth=0 >> [data-banco-menu]', 'Primeiro');
  await page.waitForFunction(() => [...document.querySelectorAll('#abas-banco [data-banco-abrir]')].some((b) => /Primeiro/.test(b.textContent)));
  await assentada(page);
  assert.deepEqual(await mostrado(), ['⊟ Três 2', 2]);
  assert.equal(await foco(), 'menu:⊟ Primeiro 1');
  // "Dois" deleted from its menu by keyboard.
  await apagarPeloMenu(page, '#abas-banco [data-banco] >> nth=1 >> [data-banco-menu]');
  await page.click('.modal .mft .btn:not(.ghost)');
  await toastCom(page, 'ok', /Banco apagado/);
  await assentada(page);
  assert.deepEqual(await page.$$eval('#abas-banco [data-banco-abrir]', (bs) => bs.map((b) => b.textContent)), ['⊟ Primeiro 1', '⊟ Três 2']);
  assert.deepEqual(await mostrado(), ['⊟ Três 2', 2]);
  assert.equal(await foco(), '⊟ Três 2');
  // The bank shown deleted: the first bank left is shown, and its tab takes the focus.
  await apagarPeloMenu(page, '#abas-banco [data-banco] >> nth=1 >> [data-banco-menu]');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#abas-banco [data-banco-abrir]').length === 1);
  await assentada(page);
  assert.deepEqual(await mostrado(), ['⊟ Primeiro 1', 1]);
  assert.equal(await foco(), '⊟ Primeiro 1');
  await p.fechar();
});

test('portfolios: a merge with a repeated strategy says so; three deletions with one failing report two', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'mesclar', strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), context: amostra })) }] });
  const [a, b, c] = strategies[0];
  const run = runs[0];
  const p1 = await rota('/api/runs/' + run + '/portfolios', { name: 'AB', strategy_ids: [a, b] });
  const p2 = await rota('/api/runs/' + run + '/portfolios', { name: 'BC', strategy_ids: [b, c] });
  const p = await abrirFabrica(run);
  const { page } = p;
  const enviados = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/portfolios/merge')) enviados.push(JSON.parse(r.postData())); });
  await page.click('[data-tab="portfolios"]');
  // The rows are ticked once the tab's list is drawn from its answers: a list drawn again after a
  // tick would drop it, and the menu of a bar with nothing ticked stays shut.
  await assentada(page);
  for (const pid of [p1.id, p2.id]) await page.click(`#bankbody .pcb[data-pid="${pid}"]`);
  await esperarQue(() => page.$$eval('#bankbody .pcb:checked', (cs) => cs.length === 2), 'both portfolios ticked');
  await menuDaBarra(page, 'portfolio');
  await page.click('#act-merge');
  // The name is asked in the program's own dialog, its proposal chosen and kept.
  await page.waitForSelector('#qn-pedir-nome:focus');
  assert.equal(await page.evaluate(() => { const c = document.activeElement; return c.selectionEnd - c.selectionStart === c.value.length; }), true);
  await page.keyboard.press('Enter');
  await toastCom(page, 'ok', /Portfólio #\d+ criado com 3 estratégias — 1 repetidas entre 4 pedidas entraram uma vez só\./);
  assert.equal(enviados.length, 1);
  assert.deepEqual(enviados[0].portfolio_ids, [p1.id, p2.id]);
  assert.match(enviados[0].name, /^Mesclado \d{4}-\d{2}-\d{2}$/);

  await p.fechar();

  // Three portfolios ticked (the merged one shows once the lists are read again), one of them
  // deleted behind the screen's back.
  const p3 = await abrirFabrica(run);
  const page3 = p3.page;
  await page3.click('[data-tab="portfolios"]');
  await page3.waitForFunction(() => document.querySelectorAll('#bankbody tr.drow[data-pid]').length === 3);
  const pids = await page3.$$eval('#bankbody tr.drow[data-pid]', (trs) => trs.map((tr) => Number(tr.dataset.pid)));
  for (const pid of pids) await page3.click(`#bankbody .pcb[data-pid="${pid}"]`);
  await rota('/api/portfolios/' + pids[1] + '/delete', {});
  await menuDaBarra(page3, 'portfolio');
  await page3.click('#act-del-port');
  await page3.click('.modal .mft .btn:not(.ghost)');
  await toastCom(page3, 'bad', new RegExp('#' + pids[1] + ': '));
  await toastCom(page3, 'ok', /2 portfólios apagados\./);
  await page3.waitForFunction(() => !document.querySelector('#bankbody tr.drow[data-pid]'));
  await p3.fechar();
});

test('sending to the Master counts what was already there', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'ao master', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  await rota('/api/master/bank/items', { strategy_ids: [strategies[0][0]] });
  for (const sid of strategies[0]) await page.click(`#bankbody .rcb[data-sid="${sid}"]`);
  await menuDaBarra(page, 'organizar');
  await page.click('#act-master');
  await toastCom(page, 'ok', /1 item enviado ao Master, 1 já estava lá\. Nada é duplicado\./);
  await p.fechar();
});

test('keyboard: the bank menu opens from its marker and moves by arrows; the destination dialog cancels on Escape', async () => {
  const { runs, strategies } = semear({
    runs: [{ name: 'teclado', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }],
    collections: [{ name: 'Teclas', run: 0, strategies: [] }],
  });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const foco = () => page.evaluate(() => document.activeElement && document.activeElement.textContent);
  await page.focus('#abas-banco [data-banco-menu]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.ctxmenu');
  assert.equal(await foco(), 'Renomear');
  await page.keyboard.press('ArrowDown');
  assert.equal(await foco(), 'Apagar banco');
  await page.keyboard.press('ArrowDown');
  assert.equal(await foco(), 'Renomear', 'wraps around');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.ctxmenu'), null);
  // The new portfolio's destination: the first option takes the focus; Escape posts nothing.
  const posts = [];
  page.on('request', (r) => { if (r.method() === 'POST' && /\/portfolios$/.test(r.url())) posts.push(r.url()); });
  for (const sid of strategies[0]) await page.click(`#bankbody .rcb[data-sid="${sid}"]`);
  await menuDaBarra(page, 'portfolio');
  await page.click('#act-port');
  await page.waitForSelector('.port-destino');
  assert.equal(await foco(), 'Só na lista de portfólios');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.port-destino'), null);
  await assentada(page);
  assert.deepEqual(posts, []);
  await p.fechar();
});

// Every action the bar offers says on hover what it does, on each kind of list, ticked or not.
test('every action of the bar carries its tooltip on the factory, archive and portfolio tabs', async () => {
  const { runs } = semear({
    runs: [{ name: 'dicas', strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i), arquivada: i === 2 })) }],
    portfolios: [{ name: 'P', run: 0, strategies: [[0, 0], [0, 1]] }],
  });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const semDica = () => page.$$eval('#actbar [id^="act-"]', (bs) => bs.filter((b) => !(b.title || '').trim()).map((b) => b.id));
  for (const [aba, caixa] of [['approved', '.rcb'], ['arquivo', '.rcb'], ['portfolios', '.pcb']]) {
    await page.click(`.res-tabs [data-tab="${aba}"]`);
    await page.waitForSelector(`#bankbody ${caixa}`);
    assert.deepEqual(await semDica(), [], aba + ', nothing ticked');
    await page.click(`#bankbody ${caixa} >> nth=0`);
    await page.waitForFunction(() => !document.querySelector('#act-clr').disabled);
    assert.deepEqual(await semDica(), [], aba + ', a row ticked');
    assert.equal(await page.getAttribute('#act-clr', 'title'), 'Desmarca todas as linhas marcadas desta lista.');
    await page.click('#act-clr');
  }
  await p.fechar();
});

// The Delete menu with nothing ticked offers only the whole list's clearing: it keeps a quiet look,
// and turns red once a ticked row makes its first entry act.
test('the Delete menu looks quiet with nothing ticked and red once a row is ticked', async () => {
  const { runs, strategies } = semear({ runs: [{ name: 'apagar calmo', strategies: [0, 1].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }] });
  const p = await abrirFabrica(runs[0]);
  const { page } = p;
  const classes = () => page.getAttribute('#actm-apagar', 'class');
  assert.match(await classes(), /\bcalmo\b/);
  assert.doesNotMatch(await classes(), /\bperigo\b/);
  await page.click(`#bankbody .rcb[data-sid="${strategies[0][0]}"]`);
  await page.waitForFunction(() => document.querySelector('#actm-apagar').classList.contains('perigo'));
  assert.doesNotMatch(await classes(), /\bcalmo\b/);
  await p.fechar();
});
