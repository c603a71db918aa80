// Broken exports on the data screen against the real program: each file is uploaded through the CSV
// tab and the words the trader reads are checked (the row, the column, the cell and the count of the
// others; never a parser's or codec's text); a file the analysis passes imports, keeping the rows
// the reader keeps and counting them in the report and the import's notice; and a history too short
// to mine is said on the data screen and on the Market station, with the minimum.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, montarAssistente, assentada } from './harness.mjs';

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

// `n` hourly bars from Monday 2020-01-06, weekdays only, as rows of `sep`-separated text.
function linhas(n, sep = ',', de = 0) {
  const out = [];
  for (let k = de, t = Date.UTC(2020, 0, 6) + de * 3600000; out.length < n; k++, t += 3600000) {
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
  await p.page.waitForFunction((x) => [...document.querySelectorAll('.qn-toast')].some((e) => e.textContent === x), aviso);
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
  await p.page.waitForFunction((x) => [...document.querySelectorAll('.qn-toast')].some((e) => e.textContent === x), aviso);
  await p.fechar();
});

test('an export written newest first is read and imported in time order; a few rows out of place are warned and kept', async () => {
  const b = linhas(240);
  const pares = (rows, ...is) => { const r = [...rows]; for (const i of is) [r[i], r[i + 1]] = [r[i + 1], r[i]]; return r; };
  const casos = [
    // [what, file name, rows, turned round, rows out of order in time order]
    ['wholly newest first', 'eurchf_h1.csv', [...b].reverse(), true, 0],
    ['newest first, two pairs swapped', 'eurgbp_h1.csv', pares([...b].reverse(), 20, 90), true, 2],
    ['oldest first, two pairs swapped', 'eurjpy_h1.csv', pares(b, 20, 90), false, 2],
  ];
  const de = b[0].split(',')[0].replaceAll('.', '-'), ate = b[b.length - 1].split(',')[0].replaceAll('.', '-');
  const p = await abrirPagina(prog);
  await abrirCsv(p);
  for (const [oque, nome, rows, invertido, fora] of casos) {
    const rel = await analisar(p, nome, arquivo(rows));
    await p.page.waitForSelector('#dd-campos:not([hidden])');
    assert.ok(rel.includes(semTags(tx('dados.imp.resumo_html', { tf: 'H1', barras: 240, de, ate }))), `${oque}: ${rel}`);
    if (fora) assert.match(rel, new RegExp(`${cat['dados.imp.fora_ordem']}: ${fora}(?!\\d)`), oque);
    else assert.doesNotMatch(rel, new RegExp(cat['dados.imp.fora_ordem']), oque);
    assert.equal(await p.page.locator('#dd-relatorio [data-aviso-linhas="invertido"]').count(), invertido ? 1 : 0, oque);
    const simbolo = nome.slice(0, 6).toUpperCase();
    await p.page.fill('#dd-corretora', 'Ordem');
    await p.page.click('#dd-importar');
    const aviso = [tx('dados.imp.importado', { simbolo, corretora: 'Ordem', barras: 240 }), ...(invertido ? [cat['dados.imp.aviso_invertido']] : []), ...notaDeTreino(240)].join(' · ');
    await p.page.waitForFunction((x) => [...document.querySelectorAll('.qn-toast')].some((e) => e.textContent === x), aviso);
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
  await p.page.waitForFunction((x) => [...document.querySelectorAll('.qn-toast')].some((e) => e.textContent === x), aviso);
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
    const classes = await p.page.$$eval('.qn-toast', (ts) => ts.map((e) => [e.className, e.textContent]));
    const toast = classes.find(([, x]) => x.startsWith(tx('dados.imp.importado', { simbolo, corretora, barras })));
    assert.equal(toast[0], 'qn-toast ' + tipo, `${nome}: ${toast[1]}`);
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
  await p.page.waitForFunction((x) => [...document.querySelectorAll('.qn-toast.aviso')].some((e) => e.textContent === x), frase);
  assert.deepEqual(minas, []);
  assert.equal(await p.page.getAttribute('#teste-nf .nf-etapa', 'data-estacao'), 'mercado');

  // Another asset with enough bars lets it go on.
  await escolherAtivo(p, 'CADCHF|Longa2');
  await p.page.waitForFunction(() => !document.querySelector('#teste-nf [data-aviso="poucas_barras"]'));
  await p.page.click('#teste-nf .nf-proximo');
  await p.page.waitForSelector('#teste-nf .nf-etapa[data-estacao="construcao"]');
  await p.fechar();
});
