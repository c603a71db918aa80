// Where an asset's name meets the asset store, against the real program, as the trader sees it on the
// data screen and in the factory: an import under another spelling of a stored asset (the asset id
// keeps only letters and digits) asks first; removing an asset a factory mines names the factory and
// stops it, its Start then says the asset went and mines no other file, and its strategies' reports
// say where their price file went; a name too long for a folder and a pasted data row are refused at
// their fields; an import that answers while another file is analysed leaves that analysis; a loose
// file is listed with the dates its analysis shows; a joined file names the rows that go back in time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { iniciarPrograma, abrirPagina, pronta, barrasGeradas, assentada, rotaJson, esperarQue, semearBanco, toastCom, toastExato, toastsVistos, esquecerToasts } from './harness.mjs';

// One worker mines, so the factory mined below stays light beside the other tests.
const AJUSTES = { guia_visto: true, language: 'en', number_format: 'ponto_decimal', mining: { workers: 1, population: 60 } };

let prog, cat;
// The loose sample EURUSD_H1.csv lies in the data folder too: a file another broker's factory could
// be handed in place of its own.
before(async () => {
  prog = await iniciarPrograma({ ajustes: AJUSTES, ativo: true });
  cat = await (await fetch(prog.base + '/api/i18n/en')).json();
});
after(async () => { await prog?.fechar(); });

const tx = (k, v = {}) => Object.entries(v).reduce((s, [a, b]) => s.split('{' + a + '}').join(String(b)), cat[k]);
const semTags = (s) => s.replace(/<[^>]+>/g, '');
const mil = (x) => Number(x).toLocaleString('en-US');
const listado = async (simbolo, corretora) => (await rotaJson(prog, '/api/assets')).assets.find((a) => a.symbol === simbolo && a.broker === corretora);

async function abrirCsv(page) {
  await page.goto('/');
  await pronta(page);
  await page.click('.rail [data-screen="dados"]');
  await page.waitForSelector('.dd-pill:not(.lendo)');
  await page.click('[data-aba="csv"]');
}
// Uploads a file through the tab and waits for its report with the import fields.
async function analisar(page, nome, texto) {
  await page.$eval('#dd-relatorio', (e) => { e.textContent = ''; });
  await page.setInputFiles('#dd-arquivo', { name: nome, mimeType: 'text/csv', buffer: Buffer.from(texto) });
  await page.waitForFunction((ok) => document.querySelector('#dd-relatorio').textContent.startsWith(ok)
    && !document.querySelector('#dd-campos').hidden, semTags(cat['dados.imp.ok_html']));
}
async function pedirImportacao(page, simbolo, corretora) {
  await page.fill('#dd-simbolo', simbolo);
  await page.fill('#dd-corretora', corretora);
  await page.click('#dd-importar');
}
const botaoDoDialogo = (page, texto) => page.click(`.modal .mft button:text-is("${texto}")`);
const textoDoDialogo = (page) => page.textContent('.modal .mbd');

test('an import under another spelling of a stored asset asks first, naming both, the bars stored and coming and the factory that reads it; No keeps it, Yes replaces it and says so, and the factory\'s Market station tells', async () => {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await abrirCsv(page);
  await analisar(page, 'eurusd_h1.csv', barrasGeradas(3000));
  await pedirImportacao(page, 'EURUSD', 'Brisa-Demo');
  await page.waitForSelector('tr.frow[data-linha="EURUSD|Brisa-Demo"]');
  const antes = await listado('EURUSD', 'Brisa-Demo');
  const run = await rotaJson(prog, '/api/runs', { name: 'Reader' });
  await rotaJson(prog, `/api/runs/${run.id}/config`, { symbol: 'EURUSD', broker: 'Brisa-Demo', timeframe: 'H1' });
  // Times are kept to the second: the replacement below comes in a later one than the factory.
  await esperarQue(() => new Date().toISOString().slice(0, 19) > String(run.created_at).slice(0, 19), 'the next second');

  // Another file as "Brisa Demo": one folder with "Brisa-Demo", so the program asks.
  await analisar(page, 'eurusd_h1.csv', barrasGeradas(400, 5));
  const chegando = /(\d[\d,]*) bars/.exec(semTags(await page.innerHTML('#dd-relatorio')))[1];
  await pedirImportacao(page, 'EURUSD', 'Brisa Demo');
  await page.waitForSelector('.modal');
  assert.equal(await page.textContent('.modal .mhd .t'), tx('dados.imp.substituir.titulo', { ativo: 'EURUSD · Brisa-Demo' }));
  const pergunta = await page.textContent('.modal .mbd');
  for (const parte of ['EURUSD · Brisa Demo', 'EURUSD · Brisa-Demo', `${mil(antes.bars)} bars`, `${chegando} bars`, '"Reader"']) {
    assert.ok(pergunta.includes(parte), `${parte} in: ${pergunta}`);
  }
  await botaoDoDialogo(page, cat['comum.cancelar']);
  await page.waitForFunction((x) => document.querySelector('#dd-relatorio').textContent === x,
    tx('dados.imp.nao_substituiu', { ativo: 'EURUSD · Brisa-Demo', barras: mil(antes.bars) }));
  assert.equal((await listado('EURUSD', 'Brisa-Demo')).bars, antes.bars, 'No keeps the stored bars');
  assert.equal(await listado('EURUSD', 'Brisa Demo'), undefined);

  // Yes: replaced, and the notice says what went.
  await page.click('#dd-importar');
  await page.waitForSelector('.modal');
  await botaoDoDialogo(page, cat['dados.imp.substituir.sim']);
  await page.waitForSelector('tr.frow[data-linha="EURUSD|Brisa Demo"]');
  await toastCom(page, 'ok', new RegExp(tx('dados.imp.aviso_substituiu', { ativo: 'EURUSD · Brisa-Demo', barras: mil(antes.bars), de: antes.date_from, ate: antes.date_to })
    .replace(/[().]/g, '\\$&')));
  assert.equal(await page.locator('tr.frow[data-linha="EURUSD|Brisa-Demo"]').count(), 0);

  // The factory made on "Brisa-Demo" reads the new bars: its Market station says so, naming both.
  await page.evaluate(async (r) => { const app = await import('/web/app.js'); await app.openFactory(r); }, run);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
  await assentada(page);
  const linhas = () => page.$$eval('.nf-etapa > .nf-aviso', (els) => els.map((e) => [e.id, e.dataset.aviso, e.textContent]));
  await esperarQue(async () => (await linhas()).some(([id]) => id === 'nf-nota'), 'the Market station\'s note', 30000)
    .catch(async (e) => { throw new Error(`${e.message}; the station's lines: ${JSON.stringify(await linhas())}`); });
  const nota = await page.$eval('#nf-nota', (e) => [e.dataset.aviso, e.textContent]);
  assert.equal(nota[0], 'ativo_substituido');
  for (const parte of ['EURUSD · Brisa-Demo', 'EURUSD · Brisa Demo', mil(antes.bars), chegando]) assert.ok(nota[1].includes(parte), `${parte} in: ${nota[1]}`);
  // Deleted, and another factory made on the same asset since: made on these bars, it is told nothing.
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  const nova = await rotaJson(prog, '/api/runs', { name: 'Reader again' });
  await rotaJson(prog, `/api/runs/${nova.id}/config`, { symbol: 'EURUSD', broker: 'Brisa Demo', timeframe: 'H1' });
  await page.evaluate(async (r) => { const app = await import('/web/app.js'); await app.openFactory(r); }, nova);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
  await assentada(page);
  assert.equal(await page.locator('#nf-nota').count(), 0);

  // Each other spelling of the broker, and of the symbol, asks again, even with the bars held; the
  // same spelling does not, and still says what it replaced. The very bars held, imported again
  // under their own spelling, replace nothing: the notice says they were imported, and no more.
  await abrirCsv(page);
  let guardada = 'Brisa Demo', simboloGuardado = 'EURUSD';
  const casos = [
    // [symbol, broker, asked first, the file's bars, replaced]
    ['EURUSD', 'Brisa_Demo', true, 400, true], ['EURUSD', 'BrisaDemo', true, 400, true], ['EUR:USD', 'BrisaDemo', true, 400, true],
    ['EUR:USD', 'BrisaDemo', false, 410, true], ['EUR:USD', 'BrisaDemo', false, 410, false],
  ];
  for (const [simbolo, corretora, pergunta, barras, substitui] of casos) {
    const rotulo = `${simbolo} ${corretora} ${barras}`;
    await analisar(page, 'eurusd_h1.csv', barrasGeradas(barras, 5));
    const era = await listado(simboloGuardado, guardada);
    await esquecerToasts(page);
    await pedirImportacao(page, simbolo, corretora);
    if (pergunta) {
      await page.waitForSelector('.modal');
      assert.ok((await textoDoDialogo(page)).includes(`${simboloGuardado} · ${guardada}`), rotulo);
      await botaoDoDialogo(page, cat['dados.imp.substituir.sim']);
    }
    await page.waitForSelector(`tr.frow[data-linha="${simbolo}|${corretora}"]`);
    const substituiu = tx('dados.imp.aviso_substituiu', { ativo: `${simboloGuardado} · ${guardada}`, barras: mil(era.bars), de: era.date_from, ate: era.date_to });
    if (substitui) await toastCom(page, 'ok', new RegExp(substituiu.replace(/[().]/g, '\\$&')));
    else {
      await toastCom(page, 'ok', new RegExp(tx('dados.imp.importado', { simbolo, corretora, barras: mil(era.bars) }).replace(/[().]/g, '\\$&')));
      const ditos = (await toastsVistos(page)).map(([, x]) => x);
      assert.ok(ditos.every((d) => !d.includes(cat['dados.imp.aviso_substituiu'].split('{')[0])), `${rotulo}: nothing said replaced: ${JSON.stringify(ditos)}`);
    }
    assert.equal(await page.locator('.modal').count(), 0, `${rotulo}: no question left open`);
    guardada = corretora;
    simboloGuardado = simbolo;
  }
  // One asset stands for all these spellings.
  const ids = (await rotaJson(prog, '/api/assets')).assets.map((a) => a.asset_id).filter((id) => id === 'EURUSD__BrisaDemo');
  assert.equal(ids.length, 1);
  await p.fechar();
});

// Every replacement since a factory was made is told on its Market station, in order, each with
// what was there and what came; a factory made between two replacements is told only of the later.
test('a factory whose asset\'s bars were replaced twice since it was made tells both replacements on its Market station; one made between them tells the later one', async () => {
  const arquivo = join(prog.casa, 'troca.csv');
  const importar = async (barras, semente) => {
    writeFileSync(arquivo, barrasGeradas(barras, semente));
    await rotaJson(prog, '/api/assets/import-csv', { path: arquivo, symbol: 'AUDUSD', broker: 'Troca', fuso: '' });
    return listado('AUDUSD', 'Troca');
  };
  // Times are kept to the second: each step comes in a later one than the one before.
  const depoisDe = (t) => esperarQue(() => new Date().toISOString().slice(0, 19) > String(t).slice(0, 19), 'the next second');
  const fabrica = async (nome) => {
    const run = await rotaJson(prog, '/api/runs', { name: nome });
    await rotaJson(prog, `/api/runs/${run.id}/config`, { symbol: 'AUDUSD', broker: 'Troca', timeframe: 'H1' });
    await depoisDe(run.created_at);
    return run;
  };
  const primeiro = await importar(600, 3);
  const antiga = await fabrica('Made first');
  const segundo = await importar(400, 5);
  await depoisDe(segundo.substituicao.em);
  const entre = await fabrica('Made between');
  const terceiro = await importar(500, 8);
  assert.deepEqual(terceiro.substituicao.anteriores.map((r) => r.bars), [primeiro.bars]);

  // What one replacement says: when, what was there and what came in its place.
  const dia = (d) => String(d).slice(0, 10);
  const valores = (em, era, veio) => ({ quando: String(em).slice(0, 16).replace('T', ' '), antigo: 'AUDUSD · Troca', antes: mil(era.bars),
    de: dia(era.date_from), ate: dia(era.date_to), ativo: 'AUDUSD · Troca', barras: mil(veio.bars), de2: dia(veio.date_from), ate2: dia(veio.date_to) });
  const primeira = valores(terceiro.substituicao.anteriores[0].em, primeiro, segundo);
  const ultima = valores(terceiro.substituicao.em, segundo, terceiro);
  const esperado = {
    [antiga.id]: tx('nf.ativo.substituidas', { n: 2, lista: tx('nf.ativo.substituicao', primeira) + '; ' + tx('nf.ativo.substituicao.ultima', ultima) }),
    [entre.id]: tx('nf.ativo.substituido', ultima),
  };
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  for (const run of [antiga, entre]) {
    await page.evaluate(async (r) => { const app = await import('/web/app.js'); app.state.etapaInicial = 'mercado'; await app.openFactory(r); }, run);
    // The station is drawn from a chain of answers (the factory, its lists, the assets): the page's
    // answers are awaited, however long a busy sanitizer's program takes, before the note is read.
    await assentada(page, 120000);
    await page.waitForFunction((x) => document.querySelector('.nf-etapa[data-estacao="mercado"] #nf-nota[data-aviso="ativo_substituido"]')?.textContent === x,
      esperado[run.id], { timeout: 30000 })
      .catch(async () => {
        // What the page shows instead: its screen, the stations drawn and the one current, the notes there.
        const tela = await page.evaluate(() => ({ tela: window.__qnTela, estacoes: [...document.querySelectorAll('.nf-etapa')].map((e) => e.dataset.estacao + (e.querySelector('.nf-q') ? '+' : '')),
          notas: [...document.querySelectorAll('[data-aviso]')].map((e) => e.dataset.aviso), recusa: document.querySelector('#screen [role="alert"]')?.textContent || '' })).catch((e) => e.message);
        assert.fail(`${run.name}: the note reads "${await page.textContent('#nf-nota').catch(() => null)}", not "${esperado[run.id]}"; the page: ${JSON.stringify(tela)}`);
      });
  }
  for (const run of [antiga, entre]) await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  await p.fechar();
});

// The asset's record keeps its last 21 replacements: a factory made before older ones went is told
// the kept ones and that there were more, with when the newest of those went.
test('a factory made before more replacements than the asset\'s record keeps says there were more, and since when they are no longer told', async () => {
  const arquivo = join(prog.casa, 'muitas.csv');
  const importar = async (barras) => {
    writeFileSync(arquivo, barrasGeradas(barras, 4));
    await rotaJson(prog, '/api/assets/import-csv', { path: arquivo, symbol: 'NZDUSD', broker: 'Muitas', fuso: '' });
  };
  await importar(300);
  const run = await rotaJson(prog, '/api/runs', { name: 'Made before them all' });
  await rotaJson(prog, `/api/runs/${run.id}/config`, { symbol: 'NZDUSD', broker: 'Muitas', timeframe: 'H1' });
  await esperarQue(() => new Date().toISOString().slice(0, 19) > String(run.created_at).slice(0, 19), 'the next second');
  for (let k = 1; k <= 23; k++) await importar(300 + k);
  const s = (await listado('NZDUSD', 'Muitas')).substituicao;
  assert.equal(s.anteriores.length, 20);
  const comeco = tx('nf.ativo.substituidas.mais', { n: 21 }).split('{lista}')[0];
  const fim = tx('nf.ativo.substituidas.mais', { quando: String(s.esquecidas_ate).slice(0, 16).replace('T', ' ') }).split('{lista}')[1];
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await page.evaluate(async (r) => { const app = await import('/web/app.js'); app.state.etapaInicial = 'mercado'; await app.openFactory(r); }, run);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] #nf-nota[data-aviso="ativo_substituido"]');
  const nota = await page.textContent('#nf-nota');
  assert.ok(nota.startsWith(comeco) && nota.endsWith(fim), nota);
  // Each kept one, the oldest first.
  const ditas = nota.slice(comeco.length, nota.length - fim.length).split('; ');
  assert.equal(ditas.length, 21, nota);
  assert.ok(ditas[0].includes(`the ${mil(s.anteriores[0].bars)} bars`) && ditas[20].includes(`the ${mil(s.bars)} bars`), nota);
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  await p.fechar();
});

test('removing an asset a factory mines names the factory and stops its mining; Start then says the asset went and mines no other file, and its report says where the price file went', async () => {
  const arquivo = join(prog.casa, 'mina.csv');
  writeFileSync(arquivo, barrasGeradas(3000));
  await rotaJson(prog, '/api/assets/import-csv', { path: arquivo, symbol: 'EURUSD', broker: 'Mina-Demo', fuso: '' });
  const csv = join(prog.casa, 'data', '_cache', 'EURUSD__MinaDemo_H1.csv');
  const contexto = { csv_path: csv, symbol: 'EURUSD', broker: 'Mina-Demo', timeframe: 'H1', date_from: '2020-01-06', date_to: '2020-06-30' };
  const { runs, strategies } = semearBanco(prog, { runs: [{ name: 'Miner', strategies: [{ status: 'APROVADO', context: contexto,
    metrics: { net_money: 120, pf: 1.4, win: 50, n_trades: 40, max_dd_money: 60 } }] }] });
  const run = { id: runs[0], name: 'Miner' };
  const corpo = { symbol: 'EURUSD', broker: 'Mina-Demo', timeframe: 'H1' };
  await rotaJson(prog, `/api/runs/${run.id}/config`, corpo);
  const job = await rotaJson(prog, `/api/runs/${run.id}/mine`, { ...corpo, continuous: true });

  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  const minas = [];
  page.on('request', (r) => { if (/\/api\/runs\/\d+\/mine$/.test(new URL(r.url()).pathname)) minas.push(r.url()); });
  await page.goto('/');
  await pronta(page);
  await page.click('.rail [data-screen="dados"]');
  await page.waitForSelector('.dd-pill:not(.lendo)');
  await page.click('[data-remover="EURUSD|Mina-Demo"]');
  await page.waitForSelector('.modal');
  const pergunta = await textoDoDialogo(page);
  assert.ok(pergunta.includes(tx('dados.remover.minerando', { fabricas: '"Miner"' })), pergunta);
  assert.ok(pergunta.includes(tx('dados.remover.fabricas', { fabricas: '"Miner"' })), pergunta);
  await botaoDoDialogo(page, cat['dados.remover.sim']);
  await toastCom(page, 'ok', new RegExp(tx('dados.removido.paradas', { fabricas: '"Miner"' }).replace(/[().]/g, '\\$&')));
  await esperarQue(async () => !['pendente', 'minerando', 'parando'].includes((await rotaJson(prog, `/api/jobs/${job.id}`)).status), 'the mining stopped', 60000);

  // Start on the factory: it names its asset as gone, on its Market station, and sends nothing.
  await page.evaluate(async (r) => { const app = await import('/web/app.js'); app.state.etapaInicial = 'ligar'; await app.openFactory(r); }, run);
  await page.waitForSelector('[data-ligar]');
  const antes = minas.length;
  await page.click('[data-ligar]');
  const frase = tx('nf.ativo.removido', { ativo: 'EURUSD · Mina-Demo' });
  await toastExato(page, null, frase);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] #nf-retido[data-aviso="ativo_removido"]');
  assert.equal(await page.textContent('#nf-retido'), frase);
  await assentada(page);
  assert.equal(minas.length, antes, 'nothing mined from another file');
  const salvo = JSON.parse((await rotaJson(prog, `/api/runs/${run.id}`)).config_json).saved;
  assert.deepEqual([salvo.symbol, salvo.broker], ['EURUSD', 'Mina-Demo'], 'the factory keeps its own asset');

  // Its approved strategy's report says where the price file went.
  await page.click(`#bankbody tr[data-sid="${strategies[0][0]}"] td:nth-child(3)`);
  await page.waitForSelector('.res-falha');
  const falha = await page.textContent('.res-falha');
  const [inicio] = cat['erro.ativo_na_lixeira'].split('{quando}');
  assert.ok(falha.includes(inicio.replaceAll('{ativo}', 'EURUSD · Mina-Demo')), falha);
  assert.match(falha, /EURUSD__MinaDemo\.lixeira-\d{8}-\d{6}/);

  // Another file takes the asset's id under another spelling: the factory no longer waits, and its
  // Market station says whose bars gave way to whose.
  writeFileSync(arquivo, barrasGeradas(500, 8));
  await rotaJson(prog, '/api/assets/import-csv', { path: arquivo, symbol: 'EURUSD', broker: 'Mina Demo', fuso: '' });
  await page.evaluate(async (r) => { const app = await import('/web/app.js'); app.state.etapaInicial = 'mercado'; await app.openFactory(r); }, run);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"] #nf-nota[data-aviso="ativo_substituido"]');
  const nota = await page.textContent('#nf-nota');
  for (const parte of ['EURUSD · Mina-Demo', 'EURUSD · Mina Demo']) assert.ok(nota.includes(parte), `${parte} in: ${nota}`);
  assert.equal(await page.locator('#nf-retido[data-aviso="ativo_removido"]').count(), 0);
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
  await p.fechar();
});

test('a broker too long for a folder and a data row pasted into Symbol or Broker are refused at that field, in words, and nothing is imported', async () => {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  const importacoes = [];
  page.on('response', (r) => { if (r.url().endsWith('/api/assets/import-csv')) importacoes.push(r.status()); });
  await abrirCsv(page);
  await analisar(page, 'usdcad_h1.csv', barrasGeradas(300, 3));
  const linha = '2020.01.06\t00:00:00\t1.10000\t1.10084\t1.09909\t1.10005\t1090\t0\t8';
  const casos = [
    ['USDCAD', 'B'.repeat(300), '#dd-corretora', tx('erro.corretora_longa', { letras: 300, cabem: 219 })],
    [linha, 'Brisa', '#dd-simbolo', cat['erro.simbolo_linha_de_dados']],
    ['USDCAD', linha, '#dd-corretora', cat['erro.corretora_linha_de_dados']],
  ];
  const antes = (await rotaJson(prog, '/api/assets')).assets.length;
  for (const [simbolo, corretora, campo, texto] of casos) {
    await pedirImportacao(page, simbolo, corretora);
    await page.waitForFunction((x) => document.querySelector('#dd-recusa').textContent === x, texto);
    assert.equal(await page.getAttribute(campo, 'aria-invalid'), 'true', campo);
    assert.equal(await page.evaluate(() => document.activeElement.id), campo.slice(1));
    assert.equal(await page.getAttribute(campo === '#dd-simbolo' ? '#dd-corretora' : '#dd-simbolo', 'aria-invalid'), null);
    assert.doesNotMatch(await page.textContent('#dd-relatorio'), /Internal Server Error/);
    assert.equal(await page.textContent('#dd-importar'), cat['dados.imp.importar']);
    // Typing in the field takes the refusal away.
    await page.type(campo, 'x');
    assert.equal(await page.getAttribute(campo, 'aria-invalid'), null);
    assert.equal(await page.textContent('#dd-recusa'), '');
  }
  assert.deepEqual(importacoes, [400, 400, 400]);
  assert.equal((await rotaJson(prog, '/api/assets')).assets.length, antes, 'nothing imported');
  await p.fechar();
});

test('a second file analysed while an import runs keeps its analysis when the import answers', async () => {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  let soltar;
  const solta = new Promise((r) => { soltar = r; });
  await page.route('**/api/assets/import-csv', async (r) => { await solta; await r.continue(); });
  await abrirCsv(page);
  await analisar(page, 'audusd_h1.csv', barrasGeradas(500, 4));
  await pedirImportacao(page, 'AUDUSD', 'Lenta');
  await page.waitForFunction((x) => document.querySelector('#dd-importar').textContent === x, cat['dados.imp.importando']);
  await analisar(page, 'gbpusd_h1.csv', barrasGeradas(300, 6));
  const relatorio = await page.innerHTML('#dd-relatorio');
  soltar();
  await page.waitForSelector('tr.frow[data-linha="AUDUSD|Lenta"]');
  await toastCom(page, 'ok', new RegExp(tx('dados.imp.importado', { simbolo: 'AUDUSD', corretora: 'Lenta', barras: '\\d+' })));
  await assentada(page);
  assert.equal(await page.innerHTML('#dd-relatorio'), relatorio, 'the second file\'s report stays');
  assert.equal(await page.isHidden('#dd-campos'), false);
  assert.equal(await page.inputValue('#dd-simbolo'), 'GBPUSD');
  assert.equal(await page.textContent('#dd-importar'), cat['dados.imp.importar']);
  assert.equal(await page.getAttribute('#dd-importar', 'aria-disabled'), null);
  // And it imports as itself.
  await page.fill('#dd-corretora', 'Segunda');
  await page.click('#dd-importar');
  await page.waitForSelector('tr.frow[data-linha="GBPUSD|Segunda"]');
  await page.unroute('**/api/assets/import-csv');
  await p.fechar();
});

// The generated history's rows, in time order, and its header.
const [CABECALHO, ...LINHAS] = barrasGeradas(240, 9).trim().split('\n');

test('a loose file is listed with the dates its analysis shows, and a joined file names the rows that go back in time', async () => {
  // Written newest first: the listing and the analysis give its earliest and its latest day.
  const linhas = LINHAS;
  writeFileSync(join(prog.casa, 'data', 'USDJPY_H1.csv'), [CABECALHO, ...[...linhas].reverse()].join('\n') + '\n');
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await abrirCsv(page);
  await page.waitForSelector('tr.frow[data-linha="USDJPY|importado"]');
  const listadas = (await page.textContent('tr.frow[data-linha="USDJPY|importado"] .c-per')).split(' → ').map((x) => x.trim().slice(0, 10));
  await page.fill('#dd-caminho', join(prog.casa, 'data', 'USDJPY_H1.csv'));
  await page.click('#dd-analisar');
  await page.waitForSelector('#dd-campos:not([hidden])');
  const [, de, ate] = /from (\d{4}-\d{2}-\d{2}) to (\d{4}-\d{2}-\d{2})/.exec(semTags(await page.innerHTML('#dd-relatorio')));
  assert.deepEqual(listadas, [de, ate]);
  assert.ok(de < ate, `${de} before ${ate}`);

  // Two exports joined the later first (its last 40 rows, then the ones before them): the rows named
  // are the ones where the file goes back, from line 42 on, not its first rows, which are in order.
  const corte = linhas.length - 40;
  await analisar(page, 'nzdusd_h1.csv', [CABECALHO, ...linhas.slice(corte), ...linhas.slice(0, corte)].join('\n') + '\n');
  const ordem = await page.$$eval('#dd-relatorio [data-aviso-linhas="ordenadas"]', (els) => els.map((e) => e.textContent));
  assert.deepEqual(ordem, [tx('dados.imp.ordenadas', { n: corte, linhas: '42, 43, 44 …' })]);
  await p.fechar();
});

test('the Market station says a factory\'s asset is not among the assets only when the program gave the asset list', async () => {
  const run = await rotaJson(prog, '/api/runs', { name: 'Nowhere' });
  await rotaJson(prog, `/api/runs/${run.id}/config`, { symbol: 'EURUSD', broker: 'Nowhere-Demo', timeframe: 'H1' });
  const linha = '.nf-etapa[data-estacao="mercado"] #nf-retido[data-aviso="ativo_removido"]';
  for (const recusada of [false, true]) {
    const p = await abrirPagina(prog, { locale: 'en-US', antes: recusada
      ? (page) => page.route(/\/api\/assets$/, (r) => r.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ detail: 'Busy' }) }))
      : undefined });
    const { page } = p;
    await page.goto('/');
    await pronta(page);
    await page.evaluate(async (r) => { const app = await import('/web/app.js'); await app.openFactory(r); }, run);
    await assentada(page, 120000);  // as above: the station's chain of answers first
    await page.waitForSelector('.nf-etapa[data-estacao="mercado"] .nf-q');
    await assentada(page);
    assert.equal(await page.locator(linha).count(), recusada ? 0 : 1, recusada ? 'a refused list' : 'a list without the asset');
    if (!recusada) assert.equal(await page.textContent(linha), tx('nf.ativo.removido', { ativo: 'EURUSD · Nowhere-Demo' }));
    await p.fechar();
  }
  await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
});
