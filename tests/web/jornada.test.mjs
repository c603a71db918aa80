// The main road of a trader, walked in one test on a fresh home with a simulated trading terminal: a
// symbol of the terminal activated and a MetaTrader 5 export imported through the data screen, a new
// factory, every station with the keyboard only, a mining round up to its first approved strategies,
// a stop, a sort, a strategy opened on its report, its rule read there, its MQL5 file and its trades
// exported, its neighbourhood swept in the studio, a portfolio of two strategies, both sent to the
// Master, a portfolio made there, a Central bank filled and run through the creator, the retest and
// its offer of a longer import, and the settings (a theme, the other language, the release check).
// At the end the program is stopped under the factory's screen and started again, and the factory
// mines again from the screen's offer. Any console error other than an HTTP error status, any page
// error, any browser dialog (alert, confirm, prompt), any moment the focus rests on the page once the
// walk has begun, any catalogue key or stored status word (APROVADO...) showing on the screens, any
// serious or critical finding of axe-core on the main screens walked, and any key the program raised
// that no catalogue holds fails the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, barrasGeradas, assentada, toastCom, toastsVistos, rotaJson, animacoesTerminadas } from './harness.mjs';

const catalogo = (l) => JSON.parse(readFileSync(fileURLToPath(new URL(`../../data/i18n/${l}.json`, import.meta.url)), 'utf8'));
const EN = catalogo('en');
const CHAVES = Object.keys(EN);
const PROGRAMA = process.env.VORLITH_BIN || fileURLToPath(new URL('../../build/bin/vorlith', import.meta.url));
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The broker the trader types for the imported export.
const CORRETORA = 'Corretora';

// The terminal the program finds: the program's own sample of a simulated MetaTrader 5.
const TERMINAL = mkdtempSync(join(tmpdir(), 'vorlith-jornada-'));

let prog;
before(async () => {
  const r = spawnSync(PROGRAMA, ['simulador', 'gerar', TERMINAL], { encoding: 'utf8' });
  assert.equal(r.status, 0, `${r.error || ''} ${r.signal || ''} ${r.stderr}`);
  // The release check stays off on this computer: "Check now" says so, and no request leaves it.
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, env: { QUARNET_MT5_SIMULADO: TERMINAL, QUARNET_SEM_CHECAR_VERSAO: '1' } });
});
after(async () => {
  await prog?.fechar();
  rmSync(TERMINAL, { recursive: true, force: true });
});

// Where the focus is, in a few words: a failure says where it went.
const ondeEsta = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return a.tagName.toLowerCase() + (a.id ? '#' + a.id : '') + (a.className && typeof a.className === 'string' ? '.' + a.className.trim().split(/\s+/).join('.') : '')
    + [...a.attributes].filter((x) => x.name.startsWith('data-')).map((x) => `[${x.name}="${x.value}"]`).join('');
});
// Runs in the page before its scripts: once armed, every frame in which the focus rests on the page
// is noted with the screen shown, so a focus that passes through the page between two drawings is seen
// even when it has moved on by the time the test looks.
function vigiarFoco() {
  window.__qnFocoNaPagina = [];
  const olhar = () => {
    if (window.__qnVigiarFoco && document.visibilityState === 'visible' && (!document.activeElement || document.activeElement === document.body)) {
      if (window.__qnFocoNaPagina.length < 20) window.__qnFocoNaPagina.push(String(window.__qnTela));
    }
    requestAnimationFrame(olhar);
  };
  requestAnimationFrame(olhar);
}
// The screen in the reader's words: no catalogue key and no stored status word in what is shown
// (text, tooltips, labels), code excepted.
async function semChavesNemStatus(page, passo) {
  const achados = await page.evaluate((chaves) => {
    const conhecidas = new Set(chaves);
    let mostrado = document.body.innerText;
    for (const c of document.querySelectorAll('pre, code')) if (c.innerText) mostrado = mostrado.replace(c.innerText, '');
    const partes = [mostrado];
    const visiveis = [...document.querySelectorAll('[title], [aria-label], [placeholder]')].filter((e) => e.getClientRects().length && !e.closest('pre, code'));
    for (const e of visiveis) partes.push(e.getAttribute('title') || '', e.getAttribute('aria-label') || '', e.getAttribute('placeholder') || '');
    const texto = partes.join('\n');
    const chave = (texto.match(/(?<![\w./-])[a-z][a-z0-9_]*(?:\.[a-z0-9_]+)+(?![\w/])/g) || [])
      .filter((k) => conhecidas.has(k) || (k.split('.').length > 2 && k.split('.').every((s) => /^[a-z_][a-z0-9_]*$/.test(s))));
    const status = texto.match(/\b(?:APROVADO|REPROVADO|PULADO)\b/g) || [];
    return [...new Set([...chave, ...status])];
  }, CHAVES);
  assert.deepEqual(achados, [], `keys or raw status words on the English screen after: ${passo}`);
}
async function focoNaoCaiu(page, passo) {
  // Drawing may still settle after a key: the focus must be somewhere once it has.
  await assentada(page);
  assert.notEqual(await ondeEsta(page), 'body', `the focus fell to the page after: ${passo}`);
  assert.deepEqual(await page.evaluate(() => window.__qnFocoNaPagina.splice(0)), [], `the focus passed through the page during: ${passo}`);
  await semChavesNemStatus(page, passo);
}
// axe-core on the screen as it stands: no serious or critical finding.
async function semAchadosDoAxe(page, onde) {
  await assentada(page);
  // Colours are read at rest: the transitions under way (a theme just changed) end first.
  await animacoesTerminadas(page);
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  const achados = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((x) => x.target.join(' ')).join(' | ')}`));
  assert.deepEqual(achados, [], 'axe-core on ' + onde);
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
const focado = (page, seletor) => page.evaluate((s) => !!document.activeElement?.matches(s), seletor);
// Opens the menu of a bar button from the keyboard and takes its entry `item` with the arrows.
async function peloMenu(page, botao, item, passo) {
  await tabAte(page, botao, passo);
  await tecla(page, 'Enter', 'opening the menu of ' + passo);
  await page.waitForSelector(item);
  for (let i = 0; i < 20 && !(await focado(page, item)); i++) await page.keyboard.press('ArrowDown');
  assert.ok(await focado(page, item), `${item} holds the focus (${passo}): ${await ondeEsta(page)}`);
  await page.keyboard.press('Enter');
}
// Ticks the first `k` rows of a grid from the keyboard: the grid's stop, Home, then Space and the arrow.
async function marcarLinhas(page, grade, k, passo) {
  await tabAte(page, grade + ' tbody tr.drow', passo);
  await tecla(page, 'Home', passo);
  for (let i = 0; i < k; i++) {
    if (i) await tecla(page, 'ArrowDown', passo);
    await tecla(page, ' ', passo);
  }
  const marcadas = await page.$$eval(grade + ' tbody tr.drow .rcb', (cbs) => cbs.filter((c) => c.checked).length);
  assert.equal(marcadas, k, 'rows ticked: ' + passo);
}
// Opens a tab of a strip that is one stop of the Tab order: the chosen tab, then the arrows.
async function abaDaFaixa(page, faixa, aba, passo) {
  await tabAte(page, `${faixa} [aria-selected="true"]`, passo);
  for (let i = 0; i < 15 && !(await focado(page, aba)); i++) await page.keyboard.press('ArrowRight');
  assert.ok(await focado(page, aba), `${aba} holds the focus (${passo}): ${await ondeEsta(page)}`);
  await tecla(page, 'Enter', passo);
}
// Waits for an ok toast matching `re` over a long job's time.
// Answers every toast shown so far, "kind: text" each.
async function toastDoFim(page, re, prazo = 180000) {
  await page.waitForFunction(([fonte, flags]) => window.__qnToasts.some((x) => (x.tipo === 'ok' || x.tipo === 'bad') && new RegExp(fonte, flags).test(x.texto)), [re.source, re.flags], { timeout: prazo, polling: 250 });
  return (await toastsVistos(page)).map(([k, x]) => k + ': ' + x);
}

test('a trader walks the whole product by keyboard: data, a factory, mining, the report, portfolios, the Master, the creator and the settings', { timeout: 900000 }, async (t) => {
  const p = await abrirPagina(prog, { antes: async (page) => { await page.addInitScript(() => localStorage.setItem('qn.nf.avancado', '0')); await page.addInitScript(vigiarFoco); } });
  const { page } = p;
  // Every question goes through the program's own dialogs: a browser dialog fails the walk.
  page.on('dialog', (d) => { p.erros.push(`browser ${d.type()}: ${d.message()}`); d.dismiss().catch(() => {}); });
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
    await assentada(page);
    await page.evaluate(() => { window.__qnVigiarFoco = true; });
    await tabAte(page, '[data-porta="dados"]', 'the data door');
    await tecla(page, 'Enter', 'opening the data screen');
    await page.waitForSelector('.dd-pill:not(.lendo)');
    // A symbol of the terminal's Market Watch is switched on: its bars are read from the terminal.
    await page.waitForSelector('[data-ativar="XAUUSD"]', { timeout: 30000 });
    await tabAte(page, '[data-ativar="XAUUSD"]', 'the XAUUSD switch');
    await tecla(page, ' ', 'activating XAUUSD');
    await page.waitForSelector('[data-remover="XAUUSD|Acme Markets"]', { timeout: 60000 });
    await toastCom(page, 'ok', /^XAUUSD_Acme Markets activated: [\d,]+ bars$/);
    await focoNaoCaiu(page, 'the activation');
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

  await passo('the data screen passes axe-core', {}, async () => {
    await semAchadosDoAxe(page, 'the data screen');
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
    // The asset row opens on the chosen asset's category, and the focus is on that tab.
    assert.ok(await page.evaluate(() => document.activeElement.matches('[data-aba-ativo][aria-selected="true"]')), 'the focus is on the chosen category: ' + await ondeEsta(page));
    const escolhido = await page.evaluate(async () => { const x = (await import('/web/screens/configuracao.js')).cfgAtual(); return x.symbol ? x.symbol + '|' + x.broker : ''; });
    if (escolhido) assert.ok(await page.evaluate((a) => !!document.querySelector(`[data-ativo="${a}"]`)?.getClientRects().length, escolhido), 'the chosen asset is in sight: ' + escolhido);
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
    // The doctor's pre-flight measures the hourly export from its own bars (it has no minute bars).
    const pv = await fetch(prog.base + '/api/medico/prevoo', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ symbol: 'EURUSD', broker: CORRETORA, timeframe: 'H1', date_from: de, date_to: ate }) });
    assert.equal(pv.status, 200, await pv.clone().text());
    assert.ok(Array.isArray((await pv.json()).diags));
  });

  await passo('walk every station to the launch station with Next', {}, async () => {
    const estacoes = await page.$$eval('.nf-esteira .nf-st', (els) => els.length);
    for (let k = 1; k < estacoes; k++) {
      const antes = await page.getAttribute('.nf-etapa', 'data-estacao');
      // The station's skip button sits just before its rows: on a station just entered, Next is a few
      // keys away however long the station (the market station was worked down its rows).
      const teclas = await tabAte(page, '[data-saltar-proximo]', 'the skip to Next on ' + antes);
      if (k > 1) assert.ok(teclas <= 3, `${teclas} presses to the skip button on ${antes}`);
      await tecla(page, 'Enter', 'skipping to Next on ' + antes);
      assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-proximo')), true, 'Next holds the focus: ' + await ondeEsta(page));
      await tecla(page, 'Enter', 'Next from ' + antes);
      const agora = await page.getAttribute('.nf-etapa', 'data-estacao');
      assert.notEqual(agora, antes);
      assert.ok(await page.evaluate(() => !!document.activeElement.closest('.nf-etapa, .nf-pe')), `the focus is in the station ${agora}: ${await ondeEsta(page)}`);
    }
    assert.equal(await page.getAttribute('.nf-etapa', 'data-estacao'), 'ligar');
    await semAchadosDoAxe(page, 'the launch station');
  });

  await passo('start mining and wait for the first two approved strategies', {}, async () => {
    await tabAte(page, '.nf-etapa [data-ligar]', 'the start button');
    await page.keyboard.press('Enter');
    await focoNaoCaiu(page, 'Start');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="true"]');
    partiu = await page.evaluate(() => Date.now());
    assert.equal(respostas.length, 1);
    assert.equal(respostas[0].status(), 200, await respostas[0].text());
    await focoNaoCaiu(page, 'Start');
    await page.waitForFunction(() => Number(document.querySelector('#n-approved')?.textContent) >= 2, null, { timeout: 300000, polling: 250 });
  });

  await passo('stop mining', {}, async () => {
    // A press within a second of the start does not pause: the page's clock is past that second.
    await page.waitForFunction((t0) => Date.now() - t0 > 1000, partiu);
    await tabAte(page, '[data-chave-ligar][aria-pressed="true"]', 'the stop switch');
    await tecla(page, 'Enter', 'Stop');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]', { timeout: 90000 });
    await focoNaoCaiu(page, 'the end of the round');
    // From the switch, the skip button after the belt leads to the list below the wizard.
    const teclas = await tabAte(page, '[data-saltar-lista]', 'the skip to the list');
    assert.ok(teclas <= 2, `${teclas} presses from the switch to the skip button`);
    await tecla(page, 'Enter', 'skipping to the list');
    assert.ok(await page.evaluate(() => !!document.activeElement.closest('#bankbody table.grd, .res-tabs')), 'the list holds the focus: ' + await ondeEsta(page));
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
    await page.waitForFunction((k) => document.activeElement?.dataset.sk === k && document.activeElement.closest('th').getAttribute('aria-sort'), sk);
    const ordem = await page.$eval(`.sorth[data-sk="${sk}"]`, (s) => s.closest('th').getAttribute('aria-sort'));
    await tecla(page, ' ', 'sorting the other way');
    await page.waitForFunction(([k, o]) => document.activeElement?.dataset.sk === k && document.activeElement.closest('th').getAttribute('aria-sort') !== o, [sk, ordem]);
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
    // Long and short trades side by side on the summary, their counts making up the whole.
    const lados = await page.$$eval('#rpane .res-lados [data-lado] .fig:first-of-type b', (bs) => bs.map((b) => Number(b.textContent.replace(/\D/g, ''))));
    const total = Number((await page.textContent('#rpane .rcol.azul .big')).trim().split(' ')[0].replace(/\D/g, ''));
    assert.equal(lados.length, 2);
    assert.equal(lados[0] + lados[1], total, 'long and short trades make up every trade');
    await focoNaoCaiu(page, 'the report');
    // Opened from the keyboard, the report takes the focus on its chosen tab.
    assert.equal(await ondeEsta(page), 'button.rtab.on[data-rt="resumo"]');
    await semAchadosDoAxe(page, 'the strategy report and its list');
  });

  await passo('read its rule in plain language from the report', {}, async () => {
    // The report's tabs move with the arrow keys, round the ends, and Home and End.
    const aba = () => page.evaluate(() => document.activeElement.dataset.rt);
    await tecla(page, 'End', 'the last tab');
    assert.equal(await aba(), 'code');
    await tecla(page, 'Home', 'the first tab');
    assert.equal(await aba(), 'resumo');
    await tecla(page, 'ArrowLeft', 'round to the last tab');
    assert.equal(await aba(), 'code');
    await tecla(page, 'ArrowLeft', 'the configuration tab');
    assert.equal(await aba(), 'config');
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
    await toastCom(page, 'ok', new RegExp(`^Downloaded: QN_${sid}\\b`));
    // The code tab shows the same source.
    await tabAte(page, '.rel-tabs [data-rt="code"]', 'the code tab');
    await tecla(page, 'Enter', 'the code tab');
    const codigo = await page.textContent('#rpane pre.codigo', { timeout: 60000 });
    assert.match(codigo, /OnTick/);
    assert.match(codigo, new RegExp(`QN_${sid}\\b`));
  });

  await passo('export its trades', {}, async () => {
    await tabAte(page, '.rel-tabs [data-rt="trades"]', 'the trades tab');
    await tecla(page, 'Enter', 'the trades tab');
    const link = '#rpane a[href$="/trades.csv"]';
    await page.waitForSelector(link, { timeout: 60000 });
    await tabAte(page, link, 'the trades download');
    const [baixado] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.keyboard.press('Enter')]);
    await focoNaoCaiu(page, 'the trades export');
    assert.equal(baixado.suggestedFilename(), `EA_${sid}_trades.csv`);
    const linhas = readFileSync(await baixado.path(), 'utf8').split('\n');
    assert.match(linhas[0], /^entry_time,exit_time,side,entry_price,exit_price,/);
    assert.ok(linhas.length > 3, 'the approved strategy traded');
  });

  await passo('sweep its neighbourhood in the studio', {}, async () => {
    await tabAte(page, '.rel-tabs [data-rt="studio"]', 'the studio tab');
    await tecla(page, 'Enter', 'the studio tab');
    await page.waitForSelector('#est-varrer', { timeout: 60000 });
    await tabAte(page, '#est-varrer', 'the sweep button');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#rpane .est-plato', { timeout: 180000 });
    await focoNaoCaiu(page, 'the sweep');
    assert.ok(await page.locator('#rpane .est-eixo').count() > 0, 'one box per swept axis');
  });

  await passo('make a portfolio of the two approved strategies', {}, async () => {
    await marcarLinhas(page, '#bankbody table.grd', 2, 'ticking two strategies');
    await peloMenu(page, '#actm-portfolio', '#act-port', 'the portfolio menu');
    // Where the portfolio goes is asked in the program's own dialog, its first choice in focus.
    await page.waitForSelector('.port-destino');
    await focoNaoCaiu(page, 'the destination dialog');
    await tecla(page, 'Enter', 'only in the portfolio list');
    await toastCom(page, 'ok', /created with 2 strategies/);
    await focoNaoCaiu(page, 'the new portfolio');
  });

  await passo('send both strategies to the Master', {}, async () => {
    // The new portfolio is shown on the portfolios tab: the strategies are on the approved one.
    if (!/\bon\b/.test(await page.getAttribute('[data-tab="approved"]', 'class'))) {
      await tabAte(page, '[data-tab="approved"]', 'the approved tab');
      await tecla(page, 'Enter', 'the approved tab');
      await page.waitForSelector('#bankbody table.grd tbody tr.drow .rcb');
    }
    await marcarLinhas(page, '#bankbody table.grd', 2, 'ticking the two strategies again');
    await peloMenu(page, '#actm-organizar', '#act-master', 'the organise menu');
    await toastCom(page, 'ok', /^2 items sent to the Master\. Nothing is duplicated\.$/);
    await focoNaoCaiu(page, 'sending to the Master');
  });

  await passo('retest the strategy and follow its offer of a longer import', {}, async () => {
    await tabAte(page, '#bankbody table.grd tbody tr.drow', 'the grid');
    await tecla(page, 'Home', 'the first row');
    await tecla(page, 'Enter', 'opening the strategy again');
    await page.waitForSelector('.rel-tabs [data-rt="reteste"]', { timeout: 60000 });
    await tabAte(page, '.rel-tabs [data-rt="reteste"]', 'the retest tab');
    await tecla(page, 'Enter', 'the retest tab');
    await tabAte(page, '#ret-rodar', 'the retest button');
    await page.keyboard.press('Enter');
    // The strategy was mined on the whole export: there are no later bars, and an imported file gets
    // none from a terminal, so the offer is a longer import, not an update.
    await page.waitForSelector('#ret-importar, #rpane .ret-marca', { timeout: 120000 });
    await focoNaoCaiu(page, 'the retest');
    assert.equal(await page.locator('#ret-dados').count(), 0, 'no terminal update for an imported file');
    assert.match(await page.textContent('#rpane .res-nota'), /came from a CSV file/);
    await tabAte(page, '#ret-importar', 'the import offer');
    await tecla(page, 'Enter', 'the import offer');
    await page.waitForSelector('[data-aba="csv"][aria-selected="true"]');
    assert.match(await page.textContent('#dd-pedido'), new RegExp(`^Choose the longer export of EURUSD: importing it as EURUSD · ${CORRETORA}`));
    await focoNaoCaiu(page, 'the data screen');
  });

  let pid = null;
  await passo('make a portfolio on the Master', {}, async () => {
    await tabAte(page, '.rail [data-screen="master"]', 'the Master button of the rail');
    await tecla(page, 'Enter', 'opening the Master');
    await page.waitForFunction(() => document.querySelector('#mst-conta') && document.querySelector('#mst-conta').textContent === '2');
    await page.waitForSelector('#mst-corpo tr.drow[data-sid]', { state: 'attached' });
    // The grid opens under the steps folded away: its button unfolds it.
    if (!(await page.isVisible('#mst-corpo tr.drow[data-sid]'))) {
      await tabAte(page, '#mst-recolher', 'the grid button');
      await tecla(page, 'Enter', 'showing the grid');
      await page.waitForSelector('#mst-corpo tr.drow[data-sid]');
    }
    // Ticking shows the action bar at once.
    await marcarLinhas(page, '#mst-corpo table.grd', 1, 'ticking a Master row');
    await page.waitForSelector('#mst-barra #actm-portfolio');
    await tecla(page, 'ArrowDown', 'the second Master row');
    await tecla(page, ' ', 'ticking the second Master row');
    await peloMenu(page, '#actm-portfolio', '#act-port', 'the Master portfolio menu');
    await page.waitForSelector('#qn-pedir-nome:focus');
    await page.keyboard.type('Journey pair');
    await tecla(page, 'Enter', 'naming the portfolio');
    const criado = await toastCom(page, 'ok', /^Portfolio #\d+ created with 2 strategies\.$/);
    pid = Number(criado.match(/^Portfolio #(\d+) created/)[1]);
    await page.waitForSelector('#report .rel-id, #report .res-falha', { timeout: 60000 });
    assert.match(await page.textContent('#report .rel-id'), /Journey pair · 2 EAs/);
    await focoNaoCaiu(page, 'the portfolio report');
    await semAchadosDoAxe(page, 'the Master with its portfolio report');
  });

  await passo('fill a Central bank and run the creator on it', {}, async () => {
    // The two strategies are the grid's rows with a strategy id; the portfolio is a row of its own.
    const sids = await page.$$eval('#mst-corpo tr.drow[data-sid]', (trs) => trs.map((tr) => tr.dataset.sid));
    assert.equal(sids.length, 2);
    // The grid is one stop of the Tab order: its rows are walked with the arrows.
    await tabAte(page, '#mst-corpo table.grd tbody tr.drow', 'the Master grid');
    await tecla(page, 'Home', 'the first Master row');
    for (let i = 0; i < 10 && (await page.$$eval('#mst-corpo tr.drow[data-sid] .rcb', (cbs) => cbs.filter((c) => c.checked).length)) < sids.length; i++) {
      if (await focado(page, 'tr.drow[data-sid]')) await tecla(page, ' ', 'ticking a strategy');
      await tecla(page, 'ArrowDown', 'the next Master row');
    }
    await peloMenu(page, '#actm-organizar', '#act-copy', 'the Master organise menu');
    await page.waitForSelector('.ctxmenu.copia');
    for (let i = 0; i < 20 && !(await page.evaluate(() => /^＋/.test(document.activeElement?.textContent || ''))); i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#qn-pedir-nome:focus');
    await page.keyboard.type('Journey bank');
    await tecla(page, 'Enter', 'naming the bank');
    await toastCom(page, 'ok', /Journey bank/);
    const banco = (await rotaJson(prog, '/api/collections?master=1')).find((b) => b.name === 'Journey bank');
    assert.ok(banco, 'the Central bank is made');

    await tabAte(page, '[data-etapa="criador"]', 'the creator step');
    await tecla(page, 'Enter', 'the creator step');
    await page.waitForSelector('#mst-criador #cri-iniciar');
    await tabAte(page, '.cri-fonte .qn-escolha', 'the source bank');
    await tecla(page, 'Enter', 'opening the source banks');
    await tabAte(page, `.cri-fonte .qn-lista [data-valor="${banco.id}"]`, 'the source bank\'s entry');
    await tecla(page, 'Enter', 'choosing the source bank');
    assert.equal(await page.inputValue('#cri-fonte'), String(banco.id));
    for (const [campo, valor] of [['kmin', '2'], ['kmax', '2'], ['corr', '1']]) {
      await tabAte(page, '#cri-' + campo, 'the field ' + campo);
      await page.keyboard.press('Control+A');
      await page.keyboard.type(valor);
    }
    await tabAte(page, '#cri-iniciar', 'the creator start');
    const inicio = page.waitForResponse('**/api/master/criador/start');
    await page.keyboard.press('Enter');
    assert.equal((await inicio).status(), 200);
    const vistos = await toastDoFim(page, /^(1 of 1 combinations tested|Creator done)/);
    assert.ok(!vistos.some((x) => /\(all of them\)/.test(x) && !/1 of 1 /.test(x)), JSON.stringify(vistos));
    await assentada(page);
    await focoNaoCaiu(page, 'the creator run');
    // No Central bank is left empty by a run, and no two share a name.
    const centrais = await rotaJson(prog, '/api/collections?master=1');
    const nomes = centrais.map((b) => b.name);
    assert.deepEqual(nomes, [...new Set(nomes)], 'Central bank names are unique');
    for (const b of centrais.filter((x) => /^Creator /.test(x.name))) assert.ok(Number(b.n_items) > 0, 'a creator bank holds its portfolios: ' + JSON.stringify(b));
  });

  await passo('settings: a theme, the release check, the other language and back', {}, async () => {
    await tabAte(page, '.rail [data-screen="ajustes"]', 'the settings button of the rail');
    await tecla(page, 'Enter', 'opening the settings');
    await page.waitForSelector('.aj-tab');
    await abaDaFaixa(page, '.aj-tabs', '.aj-tab[data-aba="aparencia"]', 'the appearance tab');
    await tabAte(page, '[data-tema="light"]', 'the light theme');
    await tecla(page, 'Enter', 'the light theme');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await semAchadosDoAxe(page, 'the settings in the light theme');
    // The release check is off on this computer: "Check now" says so and why.
    await abaDaFaixa(page, '.aj-tabs', '.aj-tab[data-aba="sobre"]', 'the about tab');
    await page.waitForSelector('[data-acao="verificar"]');
    await tabAte(page, '[data-acao="verificar"]', 'check now');
    await tecla(page, 'Enter', 'check now');
    await toastCom(page, 'bad', new RegExp('^' + EN['atualizar.verificar.desligada.variavel'].replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'));
    // Portuguese, then English again: neither shows a key.
    const PT = catalogo('pt');
    await abaDaFaixa(page, '.aj-tabs', '.aj-tab[data-aba="idioma"]', 'the language tab');
    await tabAte(page, '[data-idioma="pt"]', 'Portuguese');
    await tecla(page, 'Enter', 'Portuguese');
    await toastCom(page, 'ok', new RegExp('^' + PT['ajustes.idioma.salvo'] + '$'));
    assert.equal(await page.getAttribute('html', 'lang'), 'pt');
    await tabAte(page, '[data-idioma="en"]', 'English');
    await tecla(page, 'Enter', 'English');
    await toastCom(page, 'ok', new RegExp('^' + EN['ajustes.idioma.salvo'] + '$'));
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
  });

  await passo('the program stops under the mining factory and comes back; the factory mines again from the offer', {}, async () => {
    await tabAte(page, '.rail [data-screen="fabricas"]', 'the factory list button of the rail');
    await tecla(page, 'Enter', 'opening the factory list');
    await page.waitForSelector('.fcard [data-abrir-fab]');
    await tabAte(page, '.fcard [data-abrir-fab]', 'the factory');
    await tecla(page, 'Enter', 'opening the factory');
    // Left at its launch station, it reopens there.
    await page.waitForSelector('.nf-etapa[data-estacao="ligar"]');
    await tabAte(page, '[data-chave-ligar][aria-pressed="false"]', 'the start switch');
    await tecla(page, 'Enter', 'starting again');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="true"]');
    await prog.parar();
    await page.waitForSelector('#qn-programa.fora', { timeout: 20000 });
    assert.equal(await page.evaluate(() => document.querySelector('#screen').inert), true);
    await focoNaoCaiu(page, 'the program gone');
    await prog.religar();
    await page.waitForSelector('#qn-programa.voltou #qn-programa-ligar', { timeout: 30000 });
    await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]');
    await focoNaoCaiu(page, 'the program back');
    await tabAte(page, '#qn-programa-ligar', 'the start offered');
    await tecla(page, 'Enter', 'starting from the offer');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="true"]');
    await tabAte(page, '[data-chave-ligar][aria-pressed="true"]', 'the stop switch');
    await tecla(page, 'Enter', 'stopping');
    await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]', { timeout: 90000 });
    await focoNaoCaiu(page, 'the end of the round');
  });

  await p.fechar();
  assert.deepEqual(prog.chavesSemTexto(), [], 'keys the program looked up without a text');
});
