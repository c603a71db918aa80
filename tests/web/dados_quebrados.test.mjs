// Broken exports on the data screen against the real program: each file is uploaded through the CSV
// tab and the words the trader reads are checked (the row, the column, the cell and the count of the
// others; never a parser's or codec's text); a file the analysis passes imports, keeping the rows
// the reader keeps and counting them in the report and the import's notice; a history too short
// to mine is said on the data screen and on the Market station, with the minimum; rows neither in
// time order nor wholly newest first are named and imported sorted by time, with the dates the
// analysis says; a file with every time repeated is said so; and an import cut by the program's
// stop says so, and that nothing was stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { iniciarPrograma, abrirPagina, pronta, montarAssistente, assentada, toastExato, toastsVistos } from './harness.mjs';

const AJUSTES = { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' };

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: AJUSTES });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

const tx = (k, v = {}) => Object.entries(v).reduce((s, [a, b]) => s.split('{' + a + '}').join(String(b)), cat[k]);
const semTags = (s) => s.replace(/<[^>]+>/g, '');
// The import's note on a history whose training part (60 % for a new factory) falls short of the
// 200 bars mining needs: below 334 bars.
const notaDeTreino = (barras) => (barras >= 200 && barras < 334
  ? [tx('dados.imp.aviso_treino', { pct: 60, treino: Math.trunc(barras * 0.6), minimo: 200, janela: 334 })] : []);

// `n` hourly bars from Monday 2020-01-06 (or the Monday `dia`), weekdays only, as rows of
// `sep`-separated text.
function linhas(n, sep = ',', de = 0, dia = Date.UTC(2020, 0, 6)) {
  const out = [];
  for (let k = de, t = dia + de * 3600000; out.length < n; k++, t += 3600000) {
    const d = new Date(t);
    if (d.getUTCDay() % 6 === 0) continue;
    const p2 = (x) => String(x).padStart(2, '0');
    const px = (1.1 + (k % 7) * 0.0001).toFixed(5);
    out.push([`${d.getUTCFullYear()}.${p2(d.getUTCMonth() + 1)}.${p2(d.getUTCDate())}`, `${p2(d.getUTCHours())}:00`, px, (Number(px) + 0.0005).toFixed(5), (Number(px) - 0.0005).toFixed(5), px, 100].join(sep));
  }
  return out;
}
const CAB = 'Date,Time,Open,High,Low,Close,Volume';
const arquivo = (rows) => [CAB, ...rows].join('\n') + '\n';
// The row with its `i`-th cell replaced.
const trocar = (linha, i, valor) => linha.split(',').map((c, j) => (j === i ? valor : c)).join(',');

async function abrirCsv(p) {
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="dados"]');
  await p.page.waitForSelector('.dd-pill:not(.lendo)');
  await p.page.click('[data-aba="csv"]');
}
// Uploads `bytes` as `nome` and waits for the report: the analysis's words or the import's fields.
async function analisar(p, nome, bytes) {
  await p.page.$eval('#dd-relatorio', (e) => { e.textContent = ''; });
  await p.page.setInputFiles('#dd-arquivo', { name: nome, mimeType: 'text/csv', buffer: Buffer.from(bytes) });
  await p.page.waitForFunction(([a, b]) => {
    const r = document.querySelector('#dd-relatorio').textContent;
    return r && r !== a && !r.startsWith(b);
  }, [cat['dados.imp.analisando'], tx('dados.csv.subindo', { nome }).slice(0, 8)]);
  return p.page.textContent('#dd-relatorio');
}

test('each broken export is refused in words, by the analysis and by the import alike', async () => {
  const bons = linhas(6);
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d]), Buffer.from('IHDR'), Buffer.alloc(64)]);
  const casos = [
    ['a letter O for a zero', 'eurusd_h1.csv', arquivo([bons[0], trocar(bons[1], 2, '1.O11483'), bons[2], trocar(bons[3], 3, 'x'), bons[4]]),
      tx('erro.csv_valor', { linha: 3, coluna: 'Open', valor: '1.O11483', outras: 1 })],
    ['decimal commas in a semicolon file', 'eurusd_virgula.csv',
      ['Date;Time;Open;High;Low;Close;Volume', ...linhas(4, ';').map((l) => l.split(';').map((c, i) => (i >= 2 && i <= 5 ? c.replace('.', ',') : c)).join(';'))].join('\n') + '\n',
      tx('erro.csv_virgula_decimal', { linha: 2, coluna: 'Open', valor: linhas(1)[0].split(',')[2].replace('.', ','), outras: 3 })],
    ['a picture', 'grafico.png', png, cat['erro.csv_nao_texto']],
    ['no header row', 'sem_cabecalho.csv', bons.join('\n') + '\n', tx('erro.csv_sem_cabecalho', { inicio: bons[0].split(',')[0] })],
    ['an impossible date', 'data_errada.csv', arquivo([bons[0], bons[1], bons[2].replace(/^2020\.01/, '2020.13'), bons[3]]),
      tx('erro.csv_data_invalida', { linha: 4, coluna: 'Date + Time', valor: bons[2].replace(/^2020\.01/, '2020.13').split(',').slice(0, 2).join(' '), outras: 0 })],
  ];
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [nome, arq, bytes, palavras] of casos) {
    const texto = await analisar(p, arq, bytes);
    assert.equal(texto, semTags(tx('dados.imp.erro_html', { erro: tx('erro.analisar', { erro: palavras }) })), nome);
    assert.doesNotMatch(texto, /codec|convert|NaT|tokeniz/i, nome);
    assert.equal(await p.page.isHidden('#dd-campos'), true, nome + ': nothing to import');
    // The import applies the same checks to the staged file: the same words, nothing installed.
    const r = await fetch(prog.base + '/api/assets/upload', { method: 'POST', body: (() => { const f = new FormData(); f.append('file', new Blob([bytes]), arq); return f; })() });
    const { path } = await r.json();
    const imp = await fetch(prog.base + '/api/assets/import-csv', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path, symbol: 'EURUSD', broker: 'Quebrada', fuso: '' }) });
    assert.equal(imp.status, 400, nome);
    assert.equal((await imp.json()).detail, palavras, nome);
  }
  const { assets } = await (await fetch(prog.base + '/api/assets')).json();
  assert.deepEqual(assets.filter((a) => a.broker === 'Quebrada'), []);
  await p.fechar();
});

test('a UTF-16 export is read as text and imports; rows with an empty price and repeated rows are kept and counted', async () => {
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  // Windows programs often save text as UTF-16 with a byte-order mark.
  const texto16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(arquivo(linhas(240)), 'utf16le')]);
  const rel = await analisar(p, 'gbpusd_h1.csv', texto16);
  assert.ok(rel.startsWith(semTags(cat['dados.imp.ok_html'])), rel);
  assert.match(rel, /240 barras/);
  await p.page.fill('#dd-corretora', 'Texto16');
  await p.page.click('#dd-importar');
  await p.page.waitForSelector('tr.frow[data-linha="GBPUSD|Texto16"]');

  // Line 4 cut short, line 6 with an empty close, line 8 repeating line 7: every row is kept.
  const b = linhas(300);
  const rows = [b[0], b[1], b[2].split(',').slice(0, 4).join(','), b[3], b[4].replace(/,[\d.]+,100$/, ',,100'), b[5], b[5], ...b.slice(6)];
  await analisar(p, 'usdjpy_h1.csv', arquivo(rows));
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  const avisos = await p.page.$$eval('#dd-relatorio [data-aviso-linhas]', (els) => els.map((e) => [e.dataset.avisoLinhas, e.textContent]));
  assert.deepEqual(avisos, [
    ['sem_preco', tx('dados.imp.sem_preco', { n: 2, linhas: '4, 6' })],
    ['repetidas', tx('dados.imp.repetidas', { n: 1, linhas: '8' })],
  ]);
  await p.page.fill('#dd-simbolo', 'USDJPY');
  await p.page.fill('#dd-corretora', 'Linhas');
  await p.page.click('#dd-importar');
  const aviso = [tx('dados.imp.importado', { simbolo: 'USDJPY', corretora: 'Linhas', barras: rows.length }),
    tx('dados.imp.aviso_sem_preco', { n: 2 }), tx('dados.imp.aviso_repetidas', { n: 1 }), ...notaDeTreino(rows.length)].join(' · ');
  await toastExato(p.page, null, aviso);
  const { assets } = await (await fetch(prog.base + '/api/assets')).json();
  assert.equal(assets.find((a) => a.broker === 'Linhas').bars, rows.length, 'the reader keeps every row');
  await p.fechar();
});

test('a text read as a missing price (#N/A, NULL) is named with its rows, apart from empty cells', async () => {
  const b = linhas(240);
  // Line 3 holds #N/A for its close, line 5 an empty close, line 6 NULL for its open.
  const rows = [b[0], trocar(b[1], 5, '#N/A'), b[2], trocar(b[3], 5, ''), trocar(b[4], 2, 'NULL'), ...b.slice(5)];
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  await analisar(p, 'nzdusd_h1.csv', arquivo(rows));
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  const avisos = await p.page.$$eval('#dd-relatorio [data-aviso-linhas]', (els) => els.map((e) => [e.dataset.avisoLinhas, e.textContent]));
  assert.deepEqual(avisos, [
    ['sem_preco', tx('dados.imp.sem_preco', { n: 1, linhas: '5' })],
    ['sem_preco_texto', tx('dados.imp.sem_preco_texto', { n: 2, linhas: '3, 6', textos: '"#N/A", "NULL"' })],
  ]);
  await p.page.fill('#dd-corretora', 'Ausente');
  await p.page.click('#dd-importar');
  const aviso = [tx('dados.imp.importado', { simbolo: 'NZDUSD', corretora: 'Ausente', barras: 240 }),
    tx('dados.imp.aviso_sem_preco', { n: 1 }), tx('dados.imp.aviso_sem_preco_texto', { n: 2, textos: '"#N/A", "NULL"' }), ...notaDeTreino(240)].join(' · ');
  await toastExato(p.page, null, aviso);
  await p.fechar();
});

test('an export written newest first is read and imported in time order; a few rows out of place are named and sorted', async () => {
  const b = linhas(240);
  const pares = (rows, ...is) => { const r = [...rows]; for (const i of is) [r[i], r[i + 1]] = [r[i + 1], r[i]]; return r; };
  const casos = [
    // [what, file name, rows, the order's line (its kind and words) and the notice's part]
    ['wholly newest first', 'eurchf_h1.csv', [...b].reverse(), ['invertido', cat['dados.imp.invertido']], cat['dados.imp.aviso_invertido']],
    // Lines 22-23 and 92-93 swapped: the first of each pair is named.
    ['newest first, two pairs swapped', 'eurgbp_h1.csv', pares([...b].reverse(), 20, 90),
      ['invertido_ordenadas', tx('dados.imp.invertido_ordenadas', { n: 2, linhas: '22, 92' })], tx('dados.imp.aviso_invertido_ordenadas', { n: 2 })],
    ['oldest first, two pairs swapped', 'eurjpy_h1.csv', pares(b, 20, 90),
      ['ordenadas', tx('dados.imp.ordenadas', { n: 2, linhas: '22, 92' })], tx('dados.imp.aviso_ordenadas', { n: 2 })],
  ];
  const de = b[0].split(',')[0].replaceAll('.', '-'), ate = b[b.length - 1].split(',')[0].replaceAll('.', '-');
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [oque, nome, rows, ordem, parte] of casos) {
    const rel = await analisar(p, nome, arquivo(rows));
    await p.page.waitForSelector('#dd-campos:not([hidden])');
    assert.ok(rel.includes(semTags(tx('dados.imp.resumo_html', { tf: 'H1', barras: 240, de, ate }))), `${oque}: ${rel}`);
    // Measured as it is kept: in time order.
    assert.doesNotMatch(rel, new RegExp(cat['dados.imp.fora_ordem']), oque);
    const avisos = await p.page.$$eval('#dd-relatorio [data-aviso-linhas]', (els) => els.map((e) => [e.dataset.avisoLinhas, e.textContent]));
    assert.deepEqual(avisos, [ordem], oque);
    const simbolo = nome.slice(0, 6).toUpperCase();
    await p.page.fill('#dd-corretora', 'Ordem');
    await p.page.click('#dd-importar');
    const aviso = [tx('dados.imp.importado', { simbolo, corretora: 'Ordem', barras: 240 }), parte, ...notaDeTreino(240)].join(' · ');
    await toastExato(p.page, null, aviso);
    await p.page.waitForSelector(`tr.frow[data-linha="${simbolo}|Ordem"]`);
    const { assets } = await (await fetch(prog.base + '/api/assets')).json();
    const a = assets.find((x) => x.symbol === simbolo && x.broker === 'Ordem');
    assert.deepEqual([a.date_from.slice(0, 10), a.date_to.slice(0, 10), a.bars], [de, ate, 240], oque);
    assert.equal(a.base_tf, 'H1', oque);
  }
  await p.fechar();
});

test('too few bars to mine: said by the analysis, the import and the Market station, with the minimum', async () => {
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  await analisar(p, 'audcad_h1.csv', arquivo(linhas(10)));
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  assert.equal(await p.page.textContent('#dd-relatorio [data-aviso-linhas="poucas_barras"]'), tx('dados.imp.poucas_barras', { barras: 10, minimo: 200 }));
  await p.page.fill('#dd-corretora', 'Curta');
  await p.page.click('#dd-importar');
  const aviso = [tx('dados.imp.importado', { simbolo: 'AUDCAD', corretora: 'Curta', barras: 10 }), tx('dados.imp.aviso_poucas', { minimo: 200 })].join(' · ');
  await toastExato(p.page, null, aviso);
  await p.page.waitForSelector('tr.frow[data-linha="AUDCAD|Curta"]');

  // The Market station of a factory on that asset, before any Start.
  const run = await (await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'curta' }) })).json();
  await montarAssistente(p.page, run, 'mercado');
  const abrirLinha = async (l) => {
    if (!(await p.page.locator(`#teste-nf .nf-q.aberta[data-linha="${l}"]`).count())) await p.page.click(`#teste-nf .nf-q[data-linha="${l}"] .nf-ql`);
    await p.page.waitForSelector(`#teste-nf .nf-q.aberta[data-linha="${l}"]`);
  };
  await abrirLinha('ativo');
  await p.page.fill('#teste-nf [data-busca]', 'AUDCAD');
  await p.page.click('#teste-nf [data-ativo="AUDCAD|Curta"]');
  await abrirLinha('per');
  await p.page.waitForSelector('#teste-nf [data-aviso="poucas_barras"]');
  assert.equal(await p.page.textContent('#teste-nf [data-aviso="poucas_barras"]'), tx('nf.per.aviso.poucas_barras', { barras: 10, minimo: 200 }));
  await p.fechar();
});

// A wizard for a new factory mounted on the Market station, in a host of its own at the top of the page.
async function montarMercado(p, nome) {
  const run = await (await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: nome }) })).json();
  await montarAssistente(p.page, run, 'mercado');
  return run;
}
async function escolherAtivo(p, chave) {
  if (!(await p.page.locator('#teste-nf .nf-q.aberta[data-linha="ativo"]').count())) await p.page.click('#teste-nf .nf-q[data-linha="ativo"] .nf-ql');
  await p.page.fill('#teste-nf [data-busca]', chave.split('|')[0]);
  await p.page.click(`#teste-nf [data-ativo="${chave}"]`);
}

test('too few bars holds the factory: a warning toast, the Market station says so with its rows closed, Next and Start wait for another asset', async () => {
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [nome, barras, corretora, tipo] of [['cadjpy_h1.csv', 10, 'Curta2', 'aviso'], ['cadchf_h1.csv', 400, 'Longa2', 'ok']]) {
    await analisar(p, nome, arquivo(linhas(barras)));
    await p.page.waitForSelector('#dd-campos:not([hidden])');
    await p.page.fill('#dd-corretora', corretora);
    await p.page.click('#dd-importar');
    const simbolo = nome.slice(0, 6).toUpperCase();
    await p.page.waitForSelector(`tr.frow[data-linha="${simbolo}|${corretora}"]`);
    const vistos = await toastsVistos(p.page);
    const toast = vistos.find(([, x]) => x.startsWith(tx('dados.imp.importado', { simbolo, corretora, barras })));
    assert.equal(toast[0], tipo, `${nome}: ${toast[1]}`);
  }

  const minas = [];
  p.page.on('request', (r) => { if (/\/api\/runs\/\d+\/mine$/.test(r.url())) minas.push(r.url()); });
  await montarMercado(p, 'curta2');
  await escolherAtivo(p, 'CADJPY|Curta2');
  // Every row closed: the station's own line says it.
  await p.page.evaluate(() => document.querySelectorAll('#teste-nf .nf-q.aberta .nf-ql').forEach((b) => b.click()));
  await p.page.waitForFunction(() => !document.querySelector('#teste-nf .nf-q.aberta'));
  const frase = tx('nf.per.aviso.poucas_barras', { barras: 10, minimo: 200 });
  const linha = p.page.locator('#teste-nf .nf-etapa [data-aviso="poucas_barras"]');
  assert.equal(await linha.textContent(), frase);
  assert.equal(await linha.isVisible(), true);
  // Next stays on the station, and says why (pressed from the keyboard: it is marked unavailable).
  await p.page.focus('#teste-nf .nf-proximo');
  await p.page.evaluate(() => document.querySelector('#teste-nf #nf-retido').classList.remove('realce'));
  await p.page.keyboard.press('Enter');
  // The press is answered by the station's line playing again, once it has been handled.
  await p.page.waitForSelector('#teste-nf #nf-retido.realce');
  await assentada(p.page);
  assert.equal(await p.page.getAttribute('#teste-nf .nf-etapa', 'data-estacao'), 'mercado');
  assert.equal(await p.page.getAttribute('#teste-nf .nf-proximo', 'aria-describedby'), 'nf-retido');
  // Start neither: nothing is sent, the sentence is said, and the station stays in sight.
  await p.page.evaluate(() => window.__w.ctx.ligarMineracao());
  await toastExato(p.page, 'aviso', frase);
  assert.deepEqual(minas, []);
  assert.equal(await p.page.getAttribute('#teste-nf .nf-etapa', 'data-estacao'), 'mercado');

  // Another asset with enough bars lets it go on.
  await escolherAtivo(p, 'CADCHF|Longa2');
  await p.page.waitForFunction(() => !document.querySelector('#teste-nf [data-aviso="poucas_barras"]'));
  await p.page.click('#teste-nf .nf-proximo');
  await p.page.waitForSelector('#teste-nf .nf-etapa[data-estacao="construcao"]');
  await p.fechar();
});

// `n` hourly bars from Monday 2015-01-05, weekdays only, dates written as eight digits.
function linhas2015(n) {
  return linhas(n, ',', 0, Date.UTC(2015, 0, 5)).map((l) => l.replace(/^(\d{4})\.(\d{2})\.(\d{2})/, '$1$2$3'));
}
// The date of a row, year-month-day with hyphens.
const dataDe = (linha) => { const d = linha.split(',')[0].replaceAll('.', ''); return `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6, 8)}`; };

// The report's lines on the rows' order and repeats: [kind, words].
const avisosDeOrdem = (p) => p.page.$$eval('#dd-relatorio [data-aviso-linhas]', (els) => els
  .filter((e) => /ordenadas|invertido|repetidas/.test(e.dataset.avisoLinhas)).map((e) => [e.dataset.avisoLinhas, e.textContent]));
// Imports with the broker given and waits for the asset's row; answers the kind and text of the
// toast the import showed.
async function importar(p, simbolo, corretora) {
  await p.page.fill('#dd-simbolo', simbolo);
  await p.page.fill('#dd-corretora', corretora);
  const antes = await p.page.evaluate(() => window.__qnToasts.length);
  await p.page.click('#dd-importar');
  await p.page.waitForSelector(`tr.frow[data-linha="${simbolo}|${corretora}"]`);
  await p.page.waitForFunction((n) => window.__qnToasts.length > n, antes);
  return (await toastsVistos(p.page))[antes];
}
// The stored asset as the catalogue lists it, and its minute file as the data folder lists it.
async function guardado(simbolo, corretora) {
  const { assets } = await (await fetch(prog.base + '/api/assets')).json();
  const a = assets.find((x) => x.symbol === simbolo && x.broker === corretora);
  const { sources } = await (await fetch(prog.base + '/api/data/sources')).json();
  const f = sources.find((s) => s.path.replaceAll('\\', '/').endsWith('/' + a.asset_id + '/M1.csv'));
  return { a, f };
}
// The times of a stored file's rows, in its order (year.month.day,hh:mm:ss).
const tempos = (caminho) => readFileSync(caminho, 'utf8').split(/\r?\n/).slice(1).filter(Boolean).map((l) => l.split(',').slice(0, 2).join(' '));

test('rows neither in time order nor wholly newest first are named, sorted by time, and stored so; the dates agree everywhere', async () => {
  const b = linhas(240);
  const c40 = linhas2015(40);
  // The 40-row H1 file with its 20th row typed 20150131.
  const digitada = [...c40];
  digitada[19] = '20150131' + digitada[19].slice(8);
  const casos = [
    // [what, symbol, rows, the report's line, the notice's part, first date, last date]
    ['two exports joined: 96 rows in time order, the 144 later ones newest first', 'EURAUD',
      [...b.slice(0, 96), ...b.slice(96).reverse()],
      ['invertido_ordenadas', tx('dados.imp.invertido_ordenadas', { n: 96, linhas: '2, 3, 4 …' })], tx('dados.imp.aviso_invertido_ordenadas', { n: 96 }),
      dataDe(b[0]), dataDe(b[239])],
    ['half in time order, half newest first', 'EURCAD', [...b.slice(0, 120), ...b.slice(120).reverse()],
      ['ordenadas', tx('dados.imp.ordenadas', { n: 119, linhas: '122, 123, 124 …' })], tx('dados.imp.aviso_ordenadas', { n: 119 }),
      dataDe(b[0]), dataDe(b[239])],
    // The typed row is the one named (line 21), not the one after it; kept, it is the last bar.
    ['a row typed with a date weeks later', 'EURNZD', digitada,
      ['ordenadas', tx('dados.imp.ordenadas', { n: 1, linhas: '21' })], tx('dados.imp.aviso_ordenadas', { n: 1 }),
      '2015-01-05', '2015-01-31'],
  ];
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [oque, simbolo, rows, linha, parte, de, ate] of casos) {
    const rel = await analisar(p, simbolo.toLowerCase() + '_h1.csv', arquivo(rows));
    await p.page.waitForSelector('#dd-campos:not([hidden])');
    assert.ok(rel.includes(semTags(tx('dados.imp.resumo_html', { tf: 'H1', barras: rows.length, de, ate }))), `${oque}: ${rel}`);
    assert.deepEqual(await avisosDeOrdem(p), [linha], oque);
    // Measured as stored: nothing out of order is left.
    assert.doesNotMatch(rel, new RegExp(cat['dados.imp.fora_ordem']), oque);
    const [, aviso] = await importar(p, simbolo, 'Juntos');
    assert.ok(aviso.startsWith(tx('dados.imp.importado', { simbolo, corretora: 'Juntos', barras: rows.length })), `${oque}: ${aviso}`);
    assert.ok(aviso.split(' · ').includes(parte), `${oque}: ${aviso}`);
    // The catalogue and the data folder's listing say the analysis's dates of the stored file,
    // whose rows rise in time from the first to the last.
    const { a, f } = await guardado(simbolo, 'Juntos');
    assert.deepEqual([a.date_from.slice(0, 10), a.date_to.slice(0, 10), a.bars], [de, ate, rows.length], oque);
    assert.deepEqual([f.date_from, f.date_to, f.bars], [de, ate, rows.length], oque);
    const t = tempos(f.path);
    assert.equal(t.length, rows.length, oque);
    for (let i = 1; i < t.length; i++) assert.ok(t[i] > t[i - 1], `${oque}: row ${i + 2} of the stored file, ${t[i]} after ${t[i - 1]}`);
  }
  await p.fechar();
});

test('a file with every time repeated is said so, with its rows and its times, and its notice is a warning', async () => {
  const b = linhas(240);
  const casos = [
    // [what, symbol, rows, the report's lines]
    ['each row twice', 'GBPCHF', b.flatMap((l) => [l, l]),
      [['todas_repetidas', tx('dados.imp.todas_repetidas_tf', { n: 240, barras: 480, linhas: '3, 5, 7 …', horas: 240, tf: 'M1', tf_uma: 'H1' })]]],
    // Sorted, the second copy's rows fall beside the first's.
    ['the export saved twice into one file', 'AUDNZD', [...b, ...b],
      [['ordenadas', tx('dados.imp.ordenadas', { n: 239, linhas: '3, 4, 5 …' })],
        ['todas_repetidas', tx('dados.imp.todas_repetidas_tf', { n: 240, barras: 480, linhas: '242, 243, 244 …', horas: 240, tf: 'M1', tf_uma: 'H1' })]]],
  ];
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [oque, simbolo, rows, avisos] of casos) {
    const rel = await analisar(p, simbolo.toLowerCase() + '_h1.csv', arquivo(rows));
    await p.page.waitForSelector('#dd-campos:not([hidden])');
    assert.ok(rel.includes(semTags(tx('dados.imp.resumo_html', { tf: 'M1', barras: 480, de: dataDe(b[0]), ate: dataDe(b[239]) }))), `${oque}: ${rel}`);
    assert.deepEqual(await avisosDeOrdem(p), avisos, oque);
    const [classe, aviso] = await importar(p, simbolo, 'Dobrado');
    assert.match(classe, /\baviso\b/, oque);
    assert.ok(aviso.split(' · ').includes(tx('dados.imp.aviso_todas_repetidas', { n: 240 })), `${oque}: ${aviso}`);
    // The reader's rule for repeats stands: every row is kept.
    assert.equal((await guardado(simbolo, 'Dobrado')).a.bars, 480, oque);
  }
  await p.fechar();
});

test('an import cut by the program\'s stop says the program stopped and nothing was stored, also once it is back', async () => {
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  await analisar(p, 'usdsek_h1.csv', arquivo(linhas(240)));
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  await p.page.fill('#dd-corretora', 'Cortada');
  // The program is killed as the import goes out: it never answers.
  await p.page.route('**/api/assets/import-csv', async (rota) => {
    await prog.parar();
    await rota.continue().catch(() => {});
  });
  await p.page.click('#dd-importar');
  // The import has ended, without an answer, once its button is given back.
  await p.page.waitForSelector('#dd-importar:not([aria-disabled])');
  const palavras = semTags(cat['dados.imp.cortado_html']);
  assert.equal(await p.page.textContent('#dd-relatorio'), palavras);
  await p.page.waitForSelector('#qn-programa.fora', { timeout: 30000 });
  const antes = await p.page.$('#dd-relatorio');

  await p.page.unroute('**/api/assets/import-csv');
  await prog.religar();
  await p.page.waitForSelector('#qn-programa.voltou', { timeout: 30000 });
  // The screen is drawn again, its CSV tab still saying what became of the import.
  await p.page.waitForFunction((el) => !el.isConnected, antes, { timeout: 30000 });
  await p.page.waitForSelector('#dd-relatorio');
  assert.equal(await p.page.textContent('#dd-relatorio'), palavras);
  const { assets } = await (await fetch(prog.base + '/api/assets')).json();
  assert.deepEqual(assets.filter((a) => a.broker === 'Cortada'), []);
  // A new file chosen, the words give way to its analysis; it imports.
  await analisar(p, 'usdsek_h1.csv', arquivo(linhas(240)));
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  assert.doesNotMatch(await p.page.textContent('#dd-relatorio'), new RegExp(palavras.slice(0, 20)));
  await importar(p, 'USDSEK', 'Cortada');
  await p.fechar();
});
