// The order of an export's rows on the data screen, against the real program: a file whose rows are
// neither in time order nor wholly newest first (two exports joined, a half-and-half file, a row
// typed with a wrong date) is said so, with the rows against the file's run, and imported sorted by
// time; the dates the analysis says are the ones the asset's record and the data folder's listing
// say of the stored file; a file with every time repeated is said so, with its counts; and an
// import cut by the program's stop says so, and that nothing was stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { iniciarPrograma, abrirPagina, pronta } from './harness.mjs';

const AJUSTES = { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' };

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: AJUSTES });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

const tx = (k, v = {}) => Object.entries(v).reduce((s, [a, b]) => s.split('{' + a + '}').join(String(b)), cat[k]);
const semTags = (s) => s.replace(/<[^>]+>/g, '');

// `n` hourly bars from Monday `dia` (UTC), weekdays only; dates written year.month.day, or as eight
// digits with `oito`. The close of bar k is 1.1 + (k % 7) / 10000.
function linhas(n, { dia = Date.UTC(2020, 0, 6), oito = false } = {}) {
  const out = [];
  for (let k = 0, t = dia; out.length < n; t += 3600000) {
    const d = new Date(t);
    if (d.getUTCDay() % 6 === 0) continue;
    const p2 = (x) => String(x).padStart(2, '0');
    const data = [d.getUTCFullYear(), p2(d.getUTCMonth() + 1), p2(d.getUTCDate())].join(oito ? '' : '.');
    const px = (1.1 + (k++ % 7) * 0.0001).toFixed(5);
    out.push([data, `${p2(d.getUTCHours())}:00`, px, (Number(px) + 0.0005).toFixed(5), (Number(px) - 0.0005).toFixed(5), px, 100].join(','));
  }
  return out;
}
const CAB = 'Date,Time,Open,High,Low,Close,Volume';
const arquivo = (rows) => [CAB, ...rows].join('\n') + '\n';
const dataDe = (linha) => { const d = linha.split(',')[0].replaceAll('.', ''); return `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6, 8)}`; };

async function abrirCsv(p) {
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="dados"]');
  await p.page.waitForSelector('.dd-pill:not(.lendo)');
  await p.page.click('[data-aba="csv"]');
}
// Uploads `bytes` as `nome` and waits for the analysis's report with the import's fields.
async function analisar(p, nome, bytes) {
  await p.page.$eval('#dd-relatorio', (e) => { e.textContent = ''; });
  await p.page.setInputFiles('#dd-arquivo', { name: nome, mimeType: 'text/csv', buffer: Buffer.from(bytes) });
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  return p.page.textContent('#dd-relatorio');
}
// The report's lines on the rows' order and repeats: [kind, words].
const avisosDeOrdem = (p) => p.page.$$eval('#dd-relatorio [data-aviso-linhas]', (els) => els
  .filter((e) => /ordenadas|invertido|repetidas/.test(e.dataset.avisoLinhas)).map((e) => [e.dataset.avisoLinhas, e.textContent]));
// Imports with the broker given and waits for the asset's row; answers the toast's class and text.
async function importar(p, simbolo, corretora) {
  await p.page.fill('#dd-simbolo', simbolo);
  await p.page.fill('#dd-corretora', corretora);
  const antes = await p.page.locator('.qn-toast').count();
  await p.page.click('#dd-importar');
  await p.page.waitForSelector(`tr.frow[data-linha="${simbolo}|${corretora}"]`);
  await p.page.waitForFunction((n) => document.querySelectorAll('.qn-toast').length > n, antes);
  return p.page.$eval('.qn-toast:last-of-type', (e) => [e.className, e.textContent]);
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
  const c40 = linhas(40, { dia: Date.UTC(2015, 0, 5), oito: true });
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
    ['each row twice', 'CADJPY', b.flatMap((l) => [l, l]),
      [['todas_repetidas', tx('dados.imp.todas_repetidas_tf', { n: 240, barras: 480, linhas: '3, 5, 7 …', horas: 240, tf: 'M1', tf_uma: 'H1' })]]],
    // Sorted, the second copy's rows fall beside the first's.
    ['the export saved twice into one file', 'CHFJPY', [...b, ...b],
      [['ordenadas', tx('dados.imp.ordenadas', { n: 239, linhas: '3, 4, 5 …' })],
        ['todas_repetidas', tx('dados.imp.todas_repetidas_tf', { n: 240, barras: 480, linhas: '242, 243, 244 …', horas: 240, tf: 'M1', tf_uma: 'H1' })]]],
  ];
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [oque, simbolo, rows, avisos] of casos) {
    const rel = await analisar(p, simbolo.toLowerCase() + '_h1.csv', arquivo(rows));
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
  await p.page.waitForSelector('#qn-programa.fora', { timeout: 15000 });
  const antes = await p.page.$('#dd-relatorio');

  await p.page.unroute('**/api/assets/import-csv');
  await prog.religar();
  await p.page.waitForSelector('#qn-programa.voltou', { timeout: 30000 });
  // The screen is drawn again, its CSV tab still saying what became of the import.
  await p.page.waitForFunction((el) => !el.isConnected, antes, { timeout: 15000 });
  await p.page.waitForSelector('#dd-relatorio');
  assert.equal(await p.page.textContent('#dd-relatorio'), palavras);
  const { assets } = await (await fetch(prog.base + '/api/assets')).json();
  assert.deepEqual(assets.filter((a) => a.broker === 'Cortada'), []);
  // A new file chosen, the words give way to its analysis; it imports.
  await analisar(p, 'usdsek_h1.csv', arquivo(linhas(240)));
  assert.doesNotMatch(await p.page.textContent('#dd-relatorio'), new RegExp(palavras.slice(0, 20)));
  await importar(p, 'USDSEK', 'Cortada');
  await p.fechar();
});
