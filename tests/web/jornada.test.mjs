// The main road of a trader, walked in one test on a fresh home: a MetaTrader 5 export imported
// through the data screen's CSV tab, a new factory, every station with the keyboard only, a mining round
// up to its first approved strategy, a stop, a sort, a strategy opened on its report, its rule read
// there and its MQL5 file exported. Any console error other than an HTTP error status, any page error, and
// any focus that falls to the page after a step fails the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { iniciarPrograma, abrirPagina, pronta, barrasGeradas, assentada } from './harness.mjs';

// The broker the trader types for the imported export.
const CORRETORA = 'Corretora';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' } }); });
after(async () => { await prog?.fechar(); });

// Where the focus is, in a few words: a failure says where it went.
const ondeEsta = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return a.tagName.toLowerCase() + (a.id ? '#' + a.id : '') + (a.className && typeof a.className === 'string' ? '.' + a.className.trim().split(/\s+/).join('.') : '')
    + [...a.attributes].filter((x) => x.name.startsWith('data-')).map((x) => `[${x.name}="${x.value}"]`).join('');
});
async function focoNaoCaiu(page, passo) {
  // Drawing may still settle after a key: the focus must be somewhere once it has.
  await assentada(page);
  assert.notEqual(await ondeEsta(page), 'body', `the focus fell to the page after: ${passo}`);
}
// Presses Tab (Shift+Tab when the target comes earlier in the page) until the focused element
// matches `seletor`; the focus never rests on the page.
async function tabAte(page, seletor, passo, max = 60) {
  for (let i = 0; i < max; i++) {
    const onde = await page.evaluate((s) => {
      const a = document.activeElement;
      if (a && a.matches(s)) return 'aqui';
      const alvo = [...document.querySelectorAll(s)].find((x) => x.getClientRects().length);
      return alvo && a && (a.compareDocumentPosition(alvo) & Node.DOCUMENT_POSITION_PRECEDING) ? 'antes' : 'depois';
    }, seletor);
    if (onde === 'aqui') return i;
    await page.keyboard.press(onde === 'antes' ? 'Shift+Tab' : 'Tab');
    assert.notEqual(await ondeEsta(page), 'body', `Tab reached the page on the way to ${seletor} (${passo})`);
  }
  throw new Error(`${max} Tab presses did not reach ${seletor} (${passo}); focus on ${await ondeEsta(page)}`);
}
async function tecla(page, k, passo) {
  await page.keyboard.press(k);
  await focoNaoCaiu(page, passo + ' (' + k + ')');
}

test('a trader mines a MetaTrader 5 export from a new factory to an opened strategy, keyboard first', { timeout: 280000 }, async (t) => {
  const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(() => localStorage.setItem('qn.nf.avancado', '0')) });
  const { page } = p;
  const respostas = [];
  page.on('response', (r) => { if (/\/api\/runs\/\d+\/mine$/.test(new URL(r.url()).pathname)) respostas.push(r); });
  let sid = null;
  let partiu = 0;  // the page's time when the switch showed the start
  // Each step needs the ones before it: after a failure the rest are skipped.
  let quebrou = null;
  const passo = (nome, opcoes, fn) => t.test(nome, { ...opcoes, skip: opcoes.skip || (quebrou ? 'an earlier step failed: ' + quebrou : false) }, async () => {
    try { await fn(); } catch (e) { quebrou = nome; throw e; }
  });

  await passo('bring the export in through the data screen', {}, async () => {
    await page.goto('/');
    await pronta(page);
    assert.equal(await page.evaluate(() => window.__qnTela), 'inicio');
    await page.waitForSelector('[data-porta="dados"]');
    await tabAte(page, '[data-porta="dados"]', 'the data door');
    await tecla(page, 'Enter', 'opening the data screen');
    await page.waitForSelector('.dd-pill:not(.lendo)');
    await tabAte(page, '.dd-aba[data-aba="csv"]', 'the CSV tab');
    await tecla(page, 'Enter', 'opening the CSV tab');
    await tabAte(page, '#dd-escolher', 'the choose-file button');
    // The system's file dialog is outside the page: the file goes to the chooser the button opens.
    await page.setInputFiles('#dd-arquivo', { name: 'EURUSD_H1.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(6000, 23)) });
    await page.waitForSelector('#dd-campos:not([hidden])', { timeout: 30000 });
    assert.match(await page.textContent('#dd-relatorio'), /H1/);
    assert.equal(await page.inputValue('#dd-simbolo'), 'EURUSD', 'the symbol is guessed from the file name');
    await tabAte(page, '#dd-corretora', 'the broker field');
    await page.keyboard.type(CORRETORA);
    await tabAte(page, '#dd-importar', 'the import button');
    await tecla(page, 'Enter', 'importing');
    await page.waitForSelector(`tr.frow[data-linha="EURUSD|${CORRETORA}"]`, { timeout: 30000 });
    assert.equal(await page.isHidden('#dd-campos'), true, 'the tab is empty again');
    await focoNaoCaiu(page, 'the import');
  });

  await passo('create a factory from the factory list', {}, async () => {
    await tabAte(page, '.rail [data-screen="fabricas"]', 'the factories button of the rail');
    await tecla(page, 'Enter', 'opening the factory list');
    await page.waitForSelector('#nova');
    await tabAte(page, '#nova', 'the new-factory button');
    await tecla(page, 'Enter', 'opening the new-factory dialog');
    await page.waitForSelector('#nf-name:focus');
    await page.keyboard.type('EURUSD H1');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
    await page.waitForFunction(() => document.activeElement && document.activeElement.closest('.nf-tela'));
    await focoNaoCaiu(page, 'creating the factory');
  });

  await passo('choose the asset and its timeframe on the market station', {}, async () => {
    const card = `[data-ativo="EURUSD|${CORRETORA}"]`;
    await page.waitForSelector(card);
    await tabAte(page, card, 'the asset card');
    await tecla(page, 'Enter', 'choosing the asset');
    await page.waitForSelector('.nf-q.aberta[data-linha="tf"]');
    assert.doesNotMatch(await page.textContent('.nf-q[data-linha="tf"] .nf-ops'), /,/, 'no separators between the options');
    // The export holds hours: shorter timeframes cannot be made from it, and its own is the default.
    assert.equal(await page.evaluate(async () => (await import('/web/screens/configuracao.js')).cfgAtual().timeframe), 'H1');
    assert.deepEqual(await page.$$eval('.nf-q[data-linha="tf"] [data-tf]:disabled', (bs) => bs.map((b) => b.dataset.tf)), ['M15', 'M30']);
    assert.match(await page.textContent('.nf-q[data-linha="tf"] .nf-tf-nota'), /M15, M30/);
    await tabAte(page, '[data-tf="H1"]', 'the H1 timeframe');
    await tecla(page, 'Enter', 'choosing H1');
    const c = await page.evaluate(async () => { const m = await import('/web/screens/configuracao.js'); const x = m.cfgAtual(); return [x.symbol, x.broker, x.timeframe]; });
    assert.deepEqual(c, ['EURUSD', CORRETORA, 'H1']);
    // The period and the risk figures read the same file.
    const [de, ate] = await page.evaluate(async () => { const x = (await import('/web/screens/configuracao.js')).cfgAtual(); return [x.date_from, x.date_to]; });
    const m = await (await fetch(`${prog.base}/api/medidas/periodo?symbol=EURUSD&broker=${encodeURIComponent(CORRETORA)}&timeframe=H1&date_from=${de}&date_to=${ate}`)).json();
    assert.equal(m.ok, true);
    assert.ok(m.atr && m.atr.mediana > 0, JSON.stringify(m.atr));
  });

  await passo('walk every station to the launch station with Next', {}, async () => {
    const estacoes = await page.$$eval('.nf-esteira .nf-st', (els) => els.length);
    for (let k = 1; k < estacoes; k++) {
      const antes = await page.getAttribute('.nf-etapa', 'data-estacao');
      await tabAte(page, '[data-proximo]', 'Next on ' + antes);
      await tecla(page, 'Enter', 'Next from ' + antes);
      const agora = await page.getAttribute('.nf-etapa', 'data-estacao');
      assert.notEqual(agora, antes);
      assert.ok(await page.evaluate(() => !!document.activeElement.closest('.nf-etapa, .nf-pe')), `the focus is in the station ${agora}: ${await ondeEsta(page)}`);
    }
    assert.equal(await page.getAttribute('.nf-etapa', 'data-estacao'), 'ligar');
  });

  await passo('start mining and wait for the first approved strategy', {}, async () => {
    await tabAte(page, '.nf-etapa [data-ligar]', 'the start button');
    await page.keyboard.press('Enter');
    await focoNaoCaiu(page, 'Start');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="true"]');
    partiu = await page.evaluate(() => Date.now());
    assert.equal(respostas.length, 1);
    assert.equal(respostas[0].status(), 200, await respostas[0].text());
    await focoNaoCaiu(page, 'Start');
    await page.waitForFunction(() => Number(document.querySelector('#n-approved')?.textContent) > 0, null, { timeout: 200000, polling: 250 });
  });

  await passo('stop mining', {}, async () => {
    // A press within a second of the start does not pause: the page's clock is past that second.
    await page.waitForFunction((t0) => Date.now() - t0 > 1000, partiu);
    await tabAte(page, '[data-chave-ligar][aria-pressed="true"]', 'the stop switch');
    await tecla(page, 'Enter', 'Stop');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]', { timeout: 90000 });
    await focoNaoCaiu(page, 'the end of the round');
  });

  await passo('sort the approved list from the keyboard', {}, async () => {
    if (await page.getAttribute('[data-tab="approved"]', 'class').then((c) => !/\bon\b/.test(c))) {
      await tabAte(page, '[data-tab="approved"]', 'the approved tab');
      await tecla(page, 'Enter', 'the approved tab');
    }
    await page.waitForSelector('#bankbody table.grd tbody tr.drow');
    // The grid is one stop of the Tab order: its first row.
    await tabAte(page, '#bankbody table.grd tbody tr.drow', 'the grid');
    assert.equal(await page.$$eval('#bankbody table.grd [tabindex="0"]', (els) => els.length), 1);
    await tecla(page, 'ArrowUp', 'from the first row to the headings');
    const sk = await page.evaluate(() => document.activeElement.dataset.sk);
    assert.ok(sk, 'a sortable heading holds the focus');
    await tecla(page, 'Enter', 'sorting');
    await page.waitForFunction((k) => document.activeElement?.dataset.sk === k && document.activeElement.getAttribute('aria-sort'), sk);
    const ordem = await page.getAttribute(`.sorth[data-sk="${sk}"]`, 'aria-sort');
    await tecla(page, ' ', 'sorting the other way');
    await page.waitForFunction(([k, o]) => document.activeElement?.dataset.sk === k && document.activeElement.getAttribute('aria-sort') !== o, [sk, ordem]);
  });

  await passo('open a strategy and see its report drawn', {}, async () => {
    await tecla(page, 'ArrowDown', 'to the first row');
    sid = await page.evaluate(() => document.activeElement.dataset.sid);
    assert.ok(sid, 'a row holds the focus');
    await tecla(page, 'Enter', 'opening the strategy');
    await page.waitForSelector('.res-falha, .rel-tabs [data-rt]', { timeout: 60000 });
    assert.equal(await page.$eval('.res-falha, .rel', (e) => (e.classList.contains('rel') ? '' : e.textContent)), '', 'the report is built');
    const abas = await page.$$eval('.rel-tabs [role="tab"]', (bs) => bs.map((b) => [b.dataset.rt, b.getAttribute('aria-selected'), b.textContent.trim()]));
    assert.ok(abas.length > 5, JSON.stringify(abas));
    assert.deepEqual(abas.filter((a) => a[1] === 'true').map((a) => a[0]), ['resumo'], 'the summary tab is chosen');
    assert.ok(abas.every((a) => a[2] && !/^res\./.test(a[2])), 'every tab has its name: ' + JSON.stringify(abas));
    assert.ok(abas.some((a) => a[0] === 'config') && abas.some((a) => a[0] === 'code'));
    await page.waitForFunction(() => (document.querySelector('#rpane')?.textContent || '').trim().length > 20);
    assert.match(await page.textContent('.rel-id'), /EURUSD H1/, 'the report names the asset and its timeframe');
    await focoNaoCaiu(page, 'the report');
  });

  await passo('read its rule in plain language from the report', {}, async () => {
    await tabAte(page, '.rel-tabs [data-rt="config"]', 'the configuration tab');
    await tecla(page, 'Enter', 'the configuration tab');
    await page.waitForSelector('.rel-tabs [data-rt="config"][aria-selected="true"]');
    const regra = (await page.textContent('#rpane .cfg-regra', { timeout: 30000 })).trim();
    assert.ok(regra.length > 10 && regra !== '—', regra);
    assert.doesNotMatch(regra, /[{}[\]]|__/, 'words, not the genome');
  });

  await passo('export its MQL5 file', {}, async () => {
    await tabAte(page, '#rel-mq5', 'the MQL5 export button');
    const [baixado] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.keyboard.press('Enter')]);
    await focoNaoCaiu(page, 'the export');
    assert.equal(baixado.suggestedFilename(), `QN_${sid}.mq5`);
    const fonte = readFileSync(await baixado.path(), 'utf8');
    assert.match(fonte, /OnTick/);
    assert.match(fonte, new RegExp(`QN_${sid}\\b`));
    await page.waitForSelector('.qn-toast.ok');
    // The code tab shows the same source.
    await tabAte(page, '.rel-tabs [data-rt="code"]', 'the code tab');
    await tecla(page, 'Enter', 'the code tab');
    const codigo = await page.textContent('#rpane pre.codigo', { timeout: 60000 });
    assert.match(codigo, /OnTick/);
    assert.match(codigo, new RegExp(`QN_${sid}\\b`));
  });

  await p.fechar();
});
