// The data screen against the real program with a simulated trading terminal (the sample the
// program writes, with a few terminals changed per case): loading, the connection pill, the CSV
// import, the catalogue's actions, the frequency panel and the terminal chooser. Answers the
// simulated terminal cannot give are made in the page: a symbol of a contract another account
// already feeds (with its separate-asset offer and a slow activation to watch), assets of several
// brokers with linked accounts and a legacy source (update-all, the expanded row), a refusal a
// network client would get, and a reading refused mid-way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { iniciarPrograma, abrirPagina, pronta, barrasGeradas, assentada, animacoesTerminadas, palavrasDoCampo, toastCom, toastExato, rotaJson, esperarQue, toastDeQualquerTipo, toastsVistos, responderMudado } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const PROGRAMA = process.env.VORLITH_BIN || join(aqui, '..', '..', 'build', 'bin', 'vorlith');
const AJUSTES = { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' };

// A simulated terminal folder from the program's own sample; `mudar` edits a terminal's record.
const pastas = [];
function simulador(mudar = {}) {
  const pasta = mkdtempSync(join(tmpdir(), 'vorlith-sim-'));
  pastas.push(pasta);
  const r = spawnSync(PROGRAMA, ['simulador', 'gerar', pasta], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  for (const [nome, fn] of Object.entries(mudar)) {
    const arq = join(pasta, 'Program Files', nome, 'terminal.json');
    writeFileSync(arq, JSON.stringify(fn(JSON.parse(readFileSync(arq, 'utf8')))));
  }
  return pasta;
}

let prog, cat;
const outros = {};
before(async () => {
  prog = await iniciarPrograma({ ajustes: AJUSTES, env: { QUARNET_MT5_SIMULADO: simulador() } });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => {
  await prog?.fechar();
  for (const o of Object.values(outros)) await o.fechar();
  for (const p of pastas) rmSync(p, { recursive: true, force: true });
});
async function outro(nome, opcoes) {
  if (!outros[nome]) outros[nome] = await iniciarPrograma({ ajustes: AJUSTES, ...opcoes });
  return outros[nome];
}

const json = (r, status, b) => r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(b) });
const tx = (k, v = {}) => Object.entries(v).reduce((s, [a, b]) => s.split('{' + a + '}').join(String(b)), cat[k]);
const semTags = (s) => s.replace(/<[^>]+>/g, '');
const ACME = { corretora: 'Acme Markets', empresa: 'Acme Markets Ltd', servidor: 'AcmeMarkets-Demo', login: 5012345, demo: true };

async function abrirDados(p) {
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="dados"]');
  await p.page.waitForSelector('.dd-pill:not(.lendo)');
}
// Imports a CSV file through the tab, under `corretora`.
async function importarCsv(page, nome, corretora, texto) {
  await page.click('[data-aba="csv"]');
  await page.setInputFiles('#dd-arquivo', { name: nome, mimeType: 'text/csv', buffer: Buffer.from(texto) });
  await page.waitForSelector('#dd-campos:not([hidden])');
  await page.fill('#dd-corretora', corretora);
  await page.click('#dd-importar');
}
// The toasts the page has shown, [kind, text] each; and the kind of the one saying `texto`, once shown.
const toasts = toastsVistos;
const esperarToast = async (page, texto) => (await toastDeQualquerTipo(page, texto))[0];
const dialogo = (page, texto) => page.click(`.modal .mft button:text-is("${texto}")`);

// An installed asset record as the asset list gives it.
function ativo(symbol, broker, extra = {}) {
  return { symbol, broker, source: 'mt5', bars: 1000, date_from: '2024-01-02', date_to: '2024-06-28', has_spread: true,
    spread_stats_pts: { p90: 12.34, median: 10 }, spec: { name: symbol, digits: 5, point_value: 100000, tick_size: 0.00001, confidence: 'high' },
    keep_updated: true, contas: {}, ...extra };
}

test('loading runs terminals, status, assets, then symbols; the pill reads the connection', async () => {
  const ordem = [];
  const p = await abrirPagina(prog);
  p.page.on('request', (r) => { const u = new URL(r.url()); if (/^\/api\/(mt5|assets)/.test(u.pathname) && r.method() === 'GET') ordem.push(u.pathname); });
  await abrirDados(p);
  await p.page.waitForFunction(() => document.querySelector('#dd-corpo .dd-grupo, #dd-corpo .dd-vazio'));
  assert.deepEqual(ordem.slice(-4), ['/api/mt5/terminals', '/api/mt5/status', '/api/assets', '/api/mt5/symbols']);
  assert.equal(await p.page.getAttribute('#dd-pill', 'class'), 'dd-pill on');
  assert.equal(await p.page.textContent('#dd-pill'), tx('dados.estado.conectado', { corretora: 'Acme Markets Ltd' }));
  assert.ok(await p.page.$('#dd-heroi.vivo'));
  assert.match(await p.page.textContent('#dd-fonte'), new RegExp(tx('dados.conta.aberta', { tipo: cat['dados.conta.demo'], numero: 5012345, servidor: 'AcmeMarkets-Demo' })));
  assert.equal(await p.page.isVisible('#dd-ler'), true);
  // Symbols outside Market Watch are not listed: the line says the search reaches them.
  const { symbols, watch } = await (await fetch(prog.base + '/api/mt5/symbols?include_all=1')).json();
  const fora = symbols.length - watch;
  assert.ok(watch > 0 && fora > 0, `the simulated terminal has symbols outside Market Watch (${symbols.length}, ${watch})`);
  assert.ok((await p.page.textContent('#dd-fonte')).includes(tx(fora === 1 ? 'dados.conectado.fora.um' : 'dados.conectado.fora.varios', { n: fora })));
  await p.fechar();
});

// The header's motion and colours as they are seen: a connected terminal's box sends a dot along each
// link, the second half a cycle behind the first; the CSV box is always in the live colours, with
// no dot; a disconnected terminal's box is not.
test('the flow picture: the second dot trails the first by half a cycle; the CSV box is coloured live, without dots', async () => {
  // Where each link's dot stands, as a share of its run, with both runs stopped at the same moment.
  const posicoes = (page, ms) => page.$$eval('.dd-fluxo .dd-elo', (elos, t) => elos.map((elo) => {
    const ponto = elo.querySelector('i');
    for (const a of ponto.getAnimations()) { a.pause(); a.currentTime = t; }
    const e = elo.getBoundingClientRect(), d = ponto.getBoundingClientRect();
    return Math.round((d.left - e.left + d.width) / (e.width + d.width) * 100) / 100;
  }), ms);
  // Colours of the box's icon, the flow's first node and its links, against the theme's green.
  const cores = (page) => page.evaluate(() => {
    const sonda = document.createElement('span');
    sonda.style.color = 'var(--green)';
    document.body.append(sonda);
    const verde = getComputedStyle(sonda).color;
    sonda.remove();
    const cor = (s, prop) => getComputedStyle(document.querySelector(s))[prop];
    // The link is a see-through green: its channels are the green's, whatever its opacity.
    const canais = (c) => { const v = c.match(/[\d.]+/g).slice(0, 3).map(Number); return c.startsWith('color(') ? v.map((x) => Math.round(x * 255)) : v; };
    const mesmoTom = (a, b) => canais(a).every((x, i) => Math.abs(x - canais(b)[i]) <= 1);
    return {
      icone: cor('.dd-heroi-ic', 'color') === verde,
      no: cor('.dd-fluxo .dd-no1', 'color') === verde,
      elo: mesmoTom(cor('.dd-fluxo .dd-elo1', 'backgroundColor'), verde),
      pontos: [...document.querySelectorAll('.dd-fluxo .dd-elo i')].filter((i) => i.getAnimations().length || getComputedStyle(i).opacity !== '0').length,
      // Both links are there to see, however narrow the flow's place.
      elosVistos: [...document.querySelectorAll('.dd-fluxo .dd-elo')].every((e) => e.getBoundingClientRect().width >= 10),
    };
  });
  const p = await abrirPagina(prog);
  await abrirDados(p);
  await p.page.waitForSelector('#dd-heroi.vivo');
  // 2.1 s into the 2.8 s cycle: the first dot three quarters along, the second a quarter.
  assert.deepEqual(await posicoes(p.page, 2100), [0.75, 0.25]);
  assert.deepEqual(await cores(p.page), { icone: true, no: true, elo: true, pontos: 2, elosVistos: true });
  await p.page.click('[data-aba="csv"]');
  await p.page.waitForSelector('.dd-heroi-caixa.dd-csv');
  assert.deepEqual(await cores(p.page), { icone: true, no: true, elo: true, pontos: 0, elosVistos: true }, 'the CSV box is live, without dots');
  await p.fechar();
  const q = await abrirPagina(await outro('desligado', {}));
  await abrirDados(q);
  assert.deepEqual(await cores(q.page), { icone: false, no: false, elo: false, pontos: 0, elosVistos: true }, 'no terminal: nothing is live');
  await q.fechar();
});

// On arrival the rows slide in and their badges pop: each starts small and faint as its row comes;
// a later drawing (a search) and reduced motion pop nothing.
test('the catalogue\'s badges pop as their rows arrive, and only then', async () => {
  const lista = [ativo('EURUSD', 'Acme Markets'), ativo('XAUUSD', 'Acme Markets', { has_spread: false, spec: { name: 'Gold', digits: 2, spread_suggestion_pts: 25 } })];
  for (const [caso, reduzir] of [['motion', false], ['reduced motion', true]]) {
    const p = await abrirPagina(prog, { reduzir, antes: async (page) => {
      await page.route('**/api/assets', (r) => json(r, 200, { assets: lista }));
      // What each badge looks like at the start of its animation (taken back to its start, so a
      // slow frame does not show it half grown). The start is the end of its delay: taken back into
      // the delay, it would start again and again and never end.
      await page.addInitScript(() => {
        window.__saltos = [];
        document.addEventListener('animationstart', (e) => {
          if (!e.target.matches('.dd-sp, .dd-tag, .dd-est')) return;
          const a = e.target.getAnimations().find((x) => x.animationName === e.animationName);
          a.pause();
          a.currentTime = a.effect.getTiming().delay;
          const st = getComputedStyle(e.target);
          const m = st.transform.match(/^matrix\(([^,]+)/);
          window.__saltos.push({ linha: e.target.closest('tr').dataset.linha, escala: m ? Number(m[1]) : 1, opacidade: Number(st.opacity) });
          a.play();
        });
      });
    } });
    await abrirDados(p);
    await p.page.waitForSelector('tr.frow[data-linha="XAUUSD|Acme Markets"]');
    if (reduzir) {
      await assentada(p.page);
      assert.deepEqual(await p.page.evaluate(() => window.__saltos), [], caso);
    } else {
      // Every badge in sight pops once, each starting small and faint: both rows' spread badges (the
      // contract column gives way on a narrow window, and a hidden badge plays nothing).
      const emVista = () => [...document.querySelectorAll('#dd-corpo :is(.dd-sp, .dd-tag, .dd-est)')]
        .filter((b) => b.checkVisibility()).length;
      await p.page.waitForFunction(`(${emVista})() >= 2 && window.__saltos.length >= (${emVista})()`);
      const [saltos, vistos] = await p.page.evaluate(`[window.__saltos, (${emVista})()]`);
      assert.equal(saltos.length, vistos, 'each badge in sight pops once');
      assert.deepEqual([...new Set(saltos.map((x) => x.linha))].sort(), ['EURUSD|Acme Markets', 'XAUUSD|Acme Markets'], caso);
      for (const x of saltos) assert.ok(x.escala < 0.8 && x.opacidade < 0.6, JSON.stringify(x));
      await p.page.evaluate(() => { window.__saltos = []; });
      await p.page.fill('#dd-busca', 'XAU');
      await assentada(p.page);
      assert.deepEqual(await p.page.evaluate(() => window.__saltos), [], 'a search draws without popping');
    }
    await p.fechar();
  }
});

test('pill cases: no login, refused for a network client, off, and the "ipc" failure of a newer build', async () => {
  const semLogin = await outro('semLogin', { env: { QUARNET_MT5_SIMULADO: simulador({ 'Acme MT5': (t) => ({ ...t, conta: null }) }) } });
  const ipc = await outro('ipc', { env: { QUARNET_MT5_SIMULADO: simulador({ 'Acme MT5': (t) => ({ ...t, build: 4600, falhas: { initialize: 'falso', last_error: [-10004, 'No   IPC connection'] } }) }) } });
  const desligado = await outro('desligado', {});
  const casos = [
    ['no login', semLogin, null, 'cuidado', cat['dados.estado.sem_login'], [cat['dados.terminal.ler.sem_conta']]],
    ['refused', prog, (page) => page.route('**/api/mt5/status*', (r) => json(r, 403, { detail: 'Só neste computador.' })), 'cuidado', cat['dados.estado.rede'], ['Só neste computador.']],
    ['off', desligado, null, 'off', cat['dados.estado.desligado'], [semTags(cat['dados.sem_mt5_html'])]],
    ['ipc, newer build', ipc, null, 'off', cat['dados.estado.desligado'],
      [cat['erro.mt5_falha.ipc'] + ' ' + tx('dados.mt5_falha.versao_talvez', { build: 4600, pacote: 4424 }), tx('dados.mt5_falha.codigo', { codigo: '−10004', mensagem: 'No IPC connection' })]],
  ];
  for (const [nome, programa, antes, classe, pill, fonte] of casos) {
    const p = await abrirPagina(programa);
    if (antes) await antes(p.page);
    await abrirDados(p);
    assert.equal(await p.page.getAttribute('#dd-pill', 'class'), 'dd-pill ' + classe, nome);
    assert.equal(await p.page.textContent('#dd-pill'), pill, nome);
    const texto = await p.page.textContent('#dd-fonte');
    for (const f of fonte) assert.ok(texto.includes(f), `${nome}: ${texto} has ${f}`);
    if (nome === 'off') assert.equal(await p.page.isVisible('#dd-terminal'), false);
    await p.fechar();
  }
});

test('the symbol guessed from a file name: a known symbol first, never a timeframe or a count', async () => {
  const p = await abrirPagina(prog);
  await abrirDados(p);
  const casos = [
    ['h1_100k.csv', [], ''],
    ['EURUSD_H1.csv', [], 'EURUSD'],
    ['eurusd-m1_2020.csv', [], 'EURUSD'],
    ['/dados/xauusd.H1.txt', [], 'XAUUSD'],
    ['M15 export GBPJPY.csv', ['GBPJPY'], 'GBPJPY'],
    ['dados_ger40_d1.csv', ['GER40'], 'GER40'],
    ['MN1_500.csv', [], ''],
  ];
  const vistos = await p.page.evaluate(async (cs) => {
    const m = await import('/web/screens/dados.js?v=' + (await import('/web/app.js')).V);
    return cs.map(([nome, conhecidos]) => m.simboloDoNome(nome, conhecidos));
  }, casos);
  assert.deepEqual(vistos, casos.map((c) => c[2]));
  // No symbol in the name and prices that fit two catalogue pairs: the field stays empty, offers
  // both, and the note names them as a guess from the prices and asks for the symbol.
  await p.page.click('[data-aba="csv"]');
  await p.page.setInputFiles('#dd-arquivo', { name: 'h1_100k.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(200, 4)) });
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  assert.equal(await p.page.inputValue('#dd-simbolo'), '');
  const nota = await p.page.textContent('#dd-palpite');
  const mediana = /mediana ([\d.]+),/.exec(nota);
  assert.ok(mediana && Math.abs(Number(mediana[1]) - 1.1) < 0.05, nota);
  assert.equal(nota, tx('dados.imp.simbolo_precos_digite', { mediana: mediana[1], casas: 5, simbolos: 'EURUSD, GBPUSD' }));
  assert.deepEqual(await p.page.$$eval('#dd-simbolos option', (os) => os.map((o) => o.value)), ['EURUSD', 'GBPUSD']);
  await p.fechar();
});

test('the symbol guessed from the prices: one fitting symbol fills the field, a known name wins, no fit asks', async () => {
  const p = await abrirPagina(prog);
  await abrirDados(p);
  const casos = [
    // [file name, the route's price level, symbol, note]
    ['h1_100k.csv', { close_median: 28.73, price_digits: 3, symbol_guesses: ['XAGUSD'] }, 'XAGUSD',
      tx('dados.imp.simbolo_palpite_preco', { mediana: '28.730', casas: 3, simbolo: 'XAGUSD' })],
    ['gbpusd_h1.csv', { close_median: 1.27, price_digits: 5, symbol_guesses: ['EURUSD', 'GBPUSD'] }, 'GBPUSD',
      cat['dados.imp.simbolo_palpite']],
    ['us30_m5.csv', { close_median: 38000, price_digits: 1, symbol_guesses: ['US100', 'US30', 'US500', 'GER40'] }, 'US30',
      cat['dados.imp.simbolo_palpite']],
    ['audcad_h1.csv', { close_median: 0.9, price_digits: 5, symbol_guesses: ['EURUSD', 'GBPUSD'] }, 'AUDCAD',
      cat['dados.imp.simbolo_palpite'] + ' ' + tx('dados.imp.simbolo_precos', { mediana: '0.90000', casas: 5, simbolos: 'EURUSD, GBPUSD' })],
    ['dados_h1.csv', { close_median: 7.5, price_digits: 2, symbol_guesses: [] }, 'DADOS', cat['dados.imp.simbolo_palpite']],
    ['h4_500.csv', { close_median: 7.5, price_digits: 2, symbol_guesses: [] }, '', cat['dados.imp.simbolo_sem_palpite']],
  ];
  const vistos = await p.page.evaluate(async (cs) => {
    const m = await import('/web/screens/dados.js?v=' + (await import('/web/app.js')).V);
    return cs.map(([nome, r]) => { const g = m.palpiteDoSimbolo(nome, r, []); return [g.simbolo, g.nota]; });
  }, casos);
  assert.deepEqual(vistos, casos.map((c) => [c[2], c[3]]));
  await p.fechar();
});

test('CSV tab: a last bar dated in the future gets a remark in the report', async () => {
  const p = await abrirPagina(prog);
  // The analysis of a file whose clock runs years ahead, answered as the route answers.
  await p.page.route('**/api/data/analyze', async (r) => {
    const x = await (await r.fetch()).json();
    await r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ...x, date_to: '2999-01-05 10:00:00' }) });
  });
  await abrirDados(p);
  await p.page.click('[data-aba="csv"]');
  await p.page.setInputFiles('#dd-arquivo', { name: 'eurusd-futuro.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(240, 5)) });  // enough bars to mine: no remark of too few
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  const linhas = await p.page.$eval('#dd-relatorio', (e) => e.innerHTML.split('<br>'));
  assert.equal(semTags(linhas[4]), tx('dados.imp.futuro', { ate: '2999-01-05' }));
  assert.equal(linhas.length, 6);
  await p.fechar();
});

test('CSV tab: upload, report, symbol guessed, blank broker refused, import empties the tab and lists the asset', async () => {
  const p = await abrirPagina(prog);
  const importacoes = [];
  p.page.on('request', (r) => { if (r.url().endsWith('/api/assets/import-csv')) importacoes.push(r.postDataJSON()); });
  await abrirDados(p);
  await p.page.click('[data-aba="csv"]');
  assert.equal(await p.page.getAttribute('[data-aba="csv"]', 'aria-selected'), 'true');
  await p.page.setInputFiles('#dd-arquivo', { name: 'eurusd-m1_2020.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(400, 7)) });
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  assert.equal(await p.page.textContent('#dd-arquivo-nome'), 'eurusd-m1_2020.csv');
  const linhas = await p.page.$eval('#dd-relatorio', (e) => e.innerHTML.split('<br>'));
  assert.equal(linhas.length, 5);
  assert.equal(semTags(linhas[0]), semTags(cat['dados.imp.ok_html']));
  assert.match(semTags(linhas[1]), /H1 · 39\d barras · de 2020-01-06 a 2020-01-2\d/);
  assert.equal(semTags(linhas[2]), semTags(cat['dados.imp.spread_ok_html']));
  assert.equal(semTags(linhas[3]), semTags(cat['dados.imp.volume_ticks_html']));
  assert.ok(semTags(linhas[4]).startsWith(cat['dados.imp.integridade']));
  assert.equal(await p.page.inputValue('#dd-simbolo'), 'EURUSD');
  assert.equal(await p.page.textContent('#dd-palpite'), cat['dados.imp.simbolo_palpite'], 'the symbol is said to be a guess');
  // A blank broker sends nothing.
  await p.page.click('#dd-importar');
  assert.equal(await esperarToast(p.page, cat['dados.imp.faltam_campos']), 'bad');
  assert.deepEqual(importacoes, []);
  await p.page.fill('#dd-corretora', '  Corretora X ');
  await p.page.click('#dd-importar');
  await p.page.waitForSelector('tr.frow[data-linha="EURUSD|Corretora X"]');
  assert.equal(importacoes.length, 1);
  assert.equal(importacoes[0].broker, 'Corretora X');
  assert.equal(importacoes[0].fuso, '');
  const barras = /(\d+) barras/.exec(semTags(linhas[1]))[1];
  assert.equal(await esperarToast(p.page, tx('dados.imp.importado', { simbolo: 'EURUSD', corretora: 'Corretora X', barras })), 'ok');
  assert.equal(await p.page.isHidden('#dd-campos'), true);
  await p.page.waitForFunction(() => document.querySelector('#ndad').textContent === '1', null, { timeout: 30000 });
  assert.equal(await p.page.textContent('#dd-arquivo-nome'), cat['dados.csv.arraste']);
  assert.equal(await p.page.textContent('#dd-relatorio'), '');
  // A typed path: its last segment proposes the symbol; an empty path asks for one.
  await p.page.click('#dd-analisar');
  assert.equal(await p.page.textContent('#dd-relatorio'), cat['dados.imp.sem_caminho']);
  const arq = join(prog.casa, 'data', 'xauusd.H1.txt');
  writeFileSync(arq, barrasGeradas(200, 9));
  await p.page.fill('#dd-caminho', '  ' + arq + ' ');
  await p.page.click('#dd-analisar');
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  assert.equal(await p.page.inputValue('#dd-simbolo'), 'XAUUSD');
  // A file without prices names the missing columns and keeps the fields hidden.
  writeFileSync(arq, 'a;b\n1;2\n');
  await p.page.click('#dd-analisar');
  await p.page.waitForFunction(() => document.querySelector('#dd-relatorio').textContent.includes('open'));
  assert.equal(await p.page.isHidden('#dd-campos'), true);
  await p.fechar();
});

test('activation of an offered symbol, and the separate-contract question declined then accepted', async () => {
  const p = await abrirPagina(prog);
  const ativacoes = [];
  let lista = [];
  await p.page.route('**/api/mt5/symbols*', (r) => json(r, 200, { watch: 2, symbols: [
    { name: 'GBPUSD', description: 'Libra', visible: true },
    { name: 'USDJPY', description: 'Iene', visible: true, destino: { tipo: 'outro_contrato', ativo: 'USDJPY · Acme Markets', simbolo_da_conta: 'USDJPY.x' } },
    { name: 'EURUSD.i', description: 'Euro', visible: true, destino: { tipo: 'instalado' } },
    { name: 'AUDCAD', description: 'Dólar australiano', visible: false },
  ] }));
  await p.page.route('**/api/assets', (r) => json(r, 200, { assets: lista }));
  // An activation's answer waits while `segura` holds, so the row can be seen busy meanwhile.
  let segura = null;
  await p.page.route('**/api/assets/activate', async (r) => {
    const b = r.request().postDataJSON();
    ativacoes.push(b);
    if (segura) await segura;
    if (b.mt5_symbol === 'USDJPY') return json(r, 409, { detail: 'Outro contrato.', separado: 'USDJPY.x' });
    lista = [ativo(b.mt5_symbol, 'Acme Markets')];
    return json(r, 200, { symbol: b.mt5_symbol, broker: 'Acme Markets', bars: 1500, ligada: false });
  });
  await abrirDados(p);
  await p.page.waitForSelector('tr.dd-disp');
  // Installed and hidden symbols are not offered; a search finds a hidden one by its description.
  assert.deepEqual(await p.page.$$eval('tr.dd-disp', (t) => t.map((r) => r.dataset.linha)), ['mt5:GBPUSD', 'mt5:USDJPY']);
  assert.match(await p.page.textContent('tr[data-linha="mt5:USDJPY"] .dd-destino'), /USDJPY\.x/);
  await p.page.fill('#dd-busca', 'austra');
  assert.deepEqual(await p.page.$$eval('tr.dd-disp', (t) => t.map((r) => r.dataset.linha)), ['mt5:AUDCAD']);
  await p.page.fill('#dd-busca', '');
  let soltar;
  segura = new Promise((ok) => { soltar = ok; });
  await p.page.click('[data-ativar="GBPUSD"]');
  await p.page.waitForSelector('[data-ativar="GBPUSD"][aria-busy="true"]');
  assert.ok(await p.page.$('tr[data-linha="mt5:GBPUSD"] .dd-est.baixa'));
  segura = null;
  soltar();
  assert.equal(await esperarToast(p.page, tx('dados.baixando', { simbolo: 'GBPUSD' })), 'info');
  assert.equal(await esperarToast(p.page, tx('dados.ativado', { nome: 'GBPUSD_Acme Markets', barras: '1,500' })), 'ok');
  await p.page.waitForSelector('tr.frow[data-linha="GBPUSD|Acme Markets"].dd-recente');
  // The question: declining sends nothing more.
  await p.page.click('[data-ativar="USDJPY"]');
  await p.page.waitForSelector('.modal');
  assert.ok((await p.page.textContent('.modal')).includes(tx('dados.separado.pergunta', { erro: 'Outro contrato.', simbolo: 'USDJPY.x' })));
  await dialogo(p.page, cat['comum.cancelar']);
  await assentada(p.page);
  assert.deepEqual(ativacoes.map((a) => a.mt5_symbol), ['GBPUSD', 'USDJPY']);
  // Accepting activates the separate contract.
  await p.page.click('[data-ativar="USDJPY"]');
  await dialogo(p.page, cat['dados.separado.sim']);
  await esperarToast(p.page, tx('dados.ativado', { nome: 'USDJPY.x_Acme Markets', barras: '1,500' }));
  assert.deepEqual(ativacoes[3], { mt5_symbol: 'USDJPY.x', separado: true });
  assert.equal(ativacoes.length, 4, 'declining sent nothing in between');
  await p.fechar();
});

test('removal through the dialog (declined keeps the switch on) and update-all skipping another broker', async () => {
  const p = await abrirPagina(prog);
  const remocoes = [];
  const atualizados = [];
  p.page.on('request', (r) => { if (r.url().endsWith('/api/assets/remove')) remocoes.push(r.postDataJSON()); });
  await abrirDados(p);
  // A real asset to remove: a CSV import.
  await importarCsv(p.page, 'USDCHF_H1.csv', 'Apagar', barrasGeradas(200, 4));
  const sw = '[data-remover="USDCHF|Apagar"]';
  await p.page.waitForSelector(sw);
  await p.page.click(sw);
  await dialogo(p.page, cat['comum.cancelar']);
  await p.page.waitForSelector(sw + '[aria-checked="true"]');
  assert.deepEqual(remocoes, []);
  await p.page.click(sw);
  await dialogo(p.page, cat['dados.remover.sim']);
  await p.page.waitForSelector(sw, { state: 'detached' });
  assert.deepEqual(remocoes, [{ symbol: 'USDCHF', broker: 'Apagar' }]);
  const [tipo, texto] = (await toasts(p.page)).find(([, t]) => t.startsWith(tx('dados.removido.aviso', { simbolo: 'USDCHF', corretora: 'Apagar', aviso: '' })));
  assert.equal(tipo, 'ok');
  assert.ok(texto.startsWith(tx('dados.removido.aviso', { simbolo: 'USDCHF', corretora: 'Apagar', aviso: '' })), texto);
  const listadas = (await (await fetch(prog.base + '/api/assets')).json()).assets.map((a) => a.symbol + '|' + a.broker);
  assert.ok(!listadas.includes('USDCHF|Apagar'));

  // Update-all: the asset of another broker than the open account's is left out and reported.
  await p.page.route('**/api/assets', (r) => json(r, 200, { assets: [
    ativo('EURUSD', 'Acme Markets Ltd.'), ativo('XAUUSD', 'Outra Corretora S.A.'), ativo('GBPUSD', 'Acme Markets', { keep_updated: false }),
    { ...ativo('USDCAD', 'importado'), source: 'csv' }] }));
  await p.page.route('**/api/assets/update', (r) => { atualizados.push(r.request().postDataJSON()); return json(r, 200, { bars: 10 }); });
  await p.page.click('[data-aba="mt5"]');
  await p.page.click('.rail [data-screen="inicio"]');
  await p.page.click('.rail [data-screen="dados"]');
  await p.page.waitForSelector('[data-atualizar="XAUUSD|Outra Corretora S.A."][aria-disabled="true"]');
  assert.equal(await p.page.getAttribute('[data-atualizar="XAUUSD|Outra Corretora S.A."]', 'title'),
    tx('dados.por.outra', { terminal: 'Acme Markets', ativo: 'Outra Corretora S.A.' }));
  assert.equal(await p.page.getAttribute('[data-atualizar="EURUSD|Acme Markets Ltd."]', 'aria-disabled'), null, 'a company suffix is the same broker');
  // A blocked update says why and sends nothing.
  await p.page.click('[data-atualizar="XAUUSD|Outra Corretora S.A."]', { force: true });
  assert.equal(await esperarToast(p.page, tx('dados.por.outra', { terminal: 'Acme Markets', ativo: 'Outra Corretora S.A.' })), 'info');
  await p.page.click('#dd-todos');
  assert.equal(await esperarToast(p.page, tx('dados.atualizar_todos.travados.um', { n: '1' })), 'info');
  assert.equal(await esperarToast(p.page, cat['dados.atualizar_todos.pronto']), 'ok');
  assert.deepEqual(atualizados, [{ symbol: 'EURUSD', broker: 'Acme Markets Ltd.' }]);
  await p.fechar();
});

test('expanded row: back-fill notice, time zone with its hint, commission, link', async () => {
  const p = await abrirPagina(prog);
  const pedidos = {};
  let ativos = [
    ativo('EURUSD', 'Acme Markets', { conta_ref: 'a', contas: { a: { simbolo: 'EURUSD', servidor: 'AcmeMarkets-Demo', demo: true, comissao_por_lote: 7 },
      b: { simbolo: 'EURUSD.x', servidor: 'Outro-Live', spread_tipico_pts: 14, delta_bid: -0.00002, delta_spread_pts: 3, barras_medidas: 900 } } }),
    { ...ativo('USDJPY', 'Minha'), source: 'csv', fuso_informado: { esquema: 'fixo', valor: '+2' }, fuso: { esquema: 'ny_close' } },
    { ...ativo('XAUUSD', 'Velha'), source: 'legacy' },
  ];
  await p.page.route('**/api/assets', (r) => json(r, 200, { assets: ativos }));
  for (const [rota, resposta] of [['backfill', { novas: 0, aviso: 'Nada mais antigo no terminal.' }], ['ligar', { conta: 'Acme 5012345' }],
    ['fuso', { fuso_informado: { esquema: 'fixo', valor: '+5:30' } }], ['comissao', { contas: {} }]]) {
    await p.page.route('**/api/assets/' + rota, (r) => { (pedidos[rota] ||= []).push(r.request().postDataJSON()); return json(r, 200, resposta); });
  }
  await abrirDados(p);
  await p.page.click('tr.frow[data-linha="EURUSD|Acme Markets"] td.c-cor');
  await p.page.waitForSelector('tr.dd-aberta');
  assert.deepEqual(await p.page.$$eval('.dd-conta', (cs) => cs.map((c) => c.querySelector('span').textContent)), [
    tx('dados.contas.etiqueta', { tipo: cat['dados.conta.demo'], simbolo: 'EURUSD', spread: '10.0', comissao: '$7.00' }) + ' ' + cat['dados.contas.referencia'],
    tx('dados.contas.etiqueta', { tipo: 'Outro-Live', simbolo: 'EURUSD.x', spread: '14.0', comissao: '$0.00' })]);
  assert.equal(await p.page.$$eval('.dd-conta', (cs) => cs[1].title),
    tx('dados.contas.medida.dica', { barras: '900', bid: '−0.00002', spread: '−3.0' }));
  assert.equal(await p.page.$('#dd-fuso-linha'), null, 'no time zone for a terminal asset');
  await p.page.click('#dd-historico');
  assert.equal(await esperarToast(p.page, 'Nada mais antigo no terminal.'), 'info');
  assert.deepEqual(pedidos.backfill, [{ symbol: 'EURUSD', broker: 'Acme Markets' }]);
  await p.page.waitForSelector('#dd-historico:not([disabled])');
  assert.equal(await p.page.$('tr.frow.dd-recente'), null, 'nothing new marks nothing');
  // A commission is read as every typed number is: one it cannot read is refused at the field, in
  // words, and nothing is sent.
  assert.equal(await p.page.inputValue('[data-comissao="a"]'), '7');
  for (const texto of ['$4', '3,5', '']) {
    await p.page.fill('[data-comissao="a"]', texto);
    await p.page.$eval('[data-comissao="a"]', (i) => i.dispatchEvent(new Event('change')));
    await assentada(p.page);
    const dito = await palavrasDoCampo(p.page, '[data-comissao="a"]');
    assert.ok(dito.includes(texto) && dito.length > texto.length, `"${texto}": ${dito}`);
    assert.equal((pedidos.comissao || []).length, 0, `"${texto}": nothing sent`);
  }
  await p.page.$eval('[data-comissao="b"]', (i) => { i.value = '3.5'; i.dispatchEvent(new Event('change')); });
  await esperarToast(p.page, cat['dados.contas.comissao.salva']);
  assert.deepEqual(pedidos.comissao, [{ symbol: 'EURUSD', broker: 'Acme Markets', conta: 'b', comissao: 3.5 }]);
  await p.page.click('#dd-ligar');
  await esperarToast(p.page, tx('dados.contas.ligada', { conta: 'Acme 5012345', ativo: 'EURUSD · Acme Markets' }));
  // The toast comes before the list is read again and drawn; a row clicked before that drawing
  // would be drawn over.
  await assentada(p.page);
  // A CSV asset: the time zone, its contradiction hint, and the saved offset.
  await p.page.click('tr.frow[data-linha="USDJPY|Minha"] td.c-cor');
  await p.page.waitForSelector('#dd-fuso-linha');
  assert.equal(await p.page.inputValue('#dd-fuso-linha'), '+2');
  assert.equal(await p.page.textContent('.dd-contradiz'), cat['dados.fuso.contradiz']);
  assert.equal(await p.page.$('#dd-historico'), null);
  const opcoes = await p.page.$$eval('#dd-fuso-linha option', (os) => os.map((o) => o.value));
  assert.equal(opcoes.length, 33);
  assert.deepEqual(opcoes.slice(0, 4), ['', 'ny', '-12', '-11']);
  assert.ok(opcoes.includes('+0') && opcoes.includes('+3:30') && opcoes.includes('+9:30') && opcoes.at(-1) === '+14');
  await p.page.selectOption('#dd-fuso-linha', '+5:30');
  await esperarToast(p.page, tx('dados.fuso.salvo', { ativo: 'USDJPY · Minha', fuso: 'UTC+5:30' }));
  assert.deepEqual(pedidos.fuso, [{ symbol: 'USDJPY', broker: 'Minha', fuso: '+5:30' }]);
  // A legacy asset: neither history nor time zone, but its accounts and the frequency panel.
  await p.page.click('tr.frow[data-linha="XAUUSD|Velha"] td.c-cor');
  await p.page.waitForSelector('tr.dd-aberta .dd-contas');
  assert.equal(await p.page.$('#dd-historico, #dd-fuso-linha'), null);
  assert.ok(await p.page.$('tr.dd-aberta [data-medir]'));
  await p.fechar();
});

test('frequency panel: colours at the thresholds, year bars scaled against at least 1, a failed re-measure keeps the result', async () => {
  const p = await abrirPagina(prog);
  let falhar = false;
  await p.page.route('**/api/assets', (r) => json(r, 200, { assets: [ativo('EURUSD', 'Acme Markets')] }));
  await p.page.route('**/api/frequency-scan*', (r) => (falhar ? json(r, 500, { detail: 'quebrou' }) : json(r, 200, {
    spec_source: 'corretora', tick_size: 0.00001, point_value: 100000, min_lot: 0.01,
    rows: [8, 20, 7.99, 19.99].map((ratio, i) => ({ timeframe: ['M15', 'M30', 'H1', 'H4'][i], ratio, breakeven_pct: null, atr_dinheiro: 1, atr_pontos: 10, risco_2atr: 2,
      piso_corretora: null, spread_points: 10, spread_cobertura_pct: [60, 90, 59.9, 89.9][i] })),
    unavailable: ['D1'], by_hour: [{ hour: 9, ratio: 21, timeframe: 'M15' }], hours_skipped: [{ hour: 0, bars: 0 }, { hour: 1, bars: 3 }],
    by_year: [{ year: 2022, ratio: 0.5, timeframe: 'H1' }, { year: 2023, ratio: 0.01 }, { year: 2024, ratio: null }],
  })));
  await abrirDados(p);
  await p.page.click('tr.frow td.c-cor');
  await p.page.click('[data-medir]');
  await p.page.waitForSelector('.dd-horas');
  const linhas = await p.page.$$eval('.dd-freq-tab tbody tr:not(.dd-fraco)', (rs) => rs.map((r) => [r.cells[1].firstElementChild.className, r.cells[6].querySelector('small').className]));
  assert.deepEqual(linhas, [['f-ambar', 'f-ambar'], ['f-verde', 'f-verde'], ['f-verm', 'f-verm'], ['f-ambar', 'f-ambar']]);
  assert.match(await p.page.textContent('.dd-freq-tab tr.dd-fraco'), new RegExp('D1' + cat['dados.freq.indisponivel']));
  assert.deepEqual(await p.page.$$eval('.dd-ano-trilho i', (is) => is.map((i) => i.style.width)), ['50%', '2%', '0%']);
  const horas = await p.page.$$eval('.fhc', (cs) => cs.map((c) => [c.className, c.title]));
  assert.equal(horas.length, 24);
  assert.deepEqual(horas[0], ['fhc fhc-closed', tx('dados.freq.hora.fechado.dica', { h: 0 })]);
  assert.deepEqual(horas[1], ['fhc fhc-short', tx('dados.freq.hora.curta.dica', { h: 1, barras: 3 })]);
  assert.deepEqual(horas[2], ['fhc fhc-short', tx('dados.freq.hora.curta.dica', { h: 2, barras: 0 })]);
  assert.deepEqual(horas[9], ['fhc f-verde', tx('dados.freq.hora.dica', { h: 9, r: '21.0' })]);
  assert.match(await p.page.textContent('.dd-freq h5'), / — TF M15$/);
  falhar = true;
  await p.page.click('[data-medir]');
  await p.page.waitForSelector('[data-medir]:not([disabled])');
  assert.ok(await p.page.$('.dd-horas'), 'the old result stays');
  assert.equal(await p.page.$('.dd-freq .dd-erro'), null, 'no error over a kept result');
  await p.fechar();
});

test('a real frequency scan of an imported asset draws its panel', async () => {
  const p = await abrirPagina(prog);
  await abrirDados(p);
  await importarCsv(p.page, 'NZDUSD_H1.csv', 'Freq', barrasGeradas(3000, 8));
  await p.page.click('tr.frow[data-linha="NZDUSD|Freq"] td.c-cor');
  await p.page.click('[data-medir]');
  await p.page.waitForSelector('.dd-freq-tab, .dd-freq .dd-erro', { timeout: 30000 });
  assert.equal(await p.page.$('.dd-freq .dd-erro'), null, await p.page.textContent('.dd-freq'));
  await p.fechar();
});

test('terminal chooser: a choice saved, a long nickname cut to 40, account reading stopped by a 409 on the second of three', async () => {
  const p = await abrirPagina(prog);
  const ajustes = [];
  p.page.on('request', (r) => { if (r.url().endsWith('/api/settings') && r.method() === 'PUT') ajustes.push(r.postDataJSON()); });
  await abrirDados(p);
  const caminhos = await p.page.evaluate(async () => (await (await fetch('/api/mt5/terminals')).json()).terminals.map((t) => t.path));
  assert.equal(caminhos.length, 3);
  await p.page.click('#dd-escolhido');
  await p.page.waitForSelector('.dd-lista[role="listbox"]');
  assert.equal(await p.page.$$eval('.dd-lista [role="option"]', (o) => o.length), 4);
  const status = [];
  p.page.on('request', (r) => { if (r.url().includes('/api/mt5/status')) status.push(new URL(r.url()).searchParams.get('terminal_path')); });
  // The pill stays lit while the screen reloads, so wait for the status of the chosen terminal.
  const doEscolhido = p.page.waitForResponse((r) => r.url().includes('/api/mt5/status') && new URL(r.url()).searchParams.get('terminal_path') === caminhos[1]);
  await p.page.click(`.dd-entrada[data-escolher="${caminhos[1]}"] b`);
  await p.page.waitForFunction((c) => document.querySelector('#dd-escolhido')?.title.startsWith(c), caminhos[1]);
  assert.deepEqual(ajustes[0], { mt5_terminal_path: caminhos[1] });
  await doEscolhido;
  await p.page.waitForFunction(() => document.querySelector('.dd-pill.on'));
  assert.equal(status.at(-1), caminhos[1]);
  assert.equal((await (await fetch(prog.base + '/api/settings')).json()).mt5_terminal_path, caminhos[1]);
  // The nickname: 50 characters with a control character and runs of blanks, sent cleaned and cut.
  await p.page.click('#dd-escolhido');
  await p.page.click(`[data-renomear="${caminhos[0]}"]`);
  assert.equal(await p.page.evaluate(() => document.activeElement.closest('.dd-apelido') !== null), true);
  const bruto = 'Conta   principal\u0007 ' + 'x'.repeat(40);
  await p.page.$eval('.dd-apelido input', (i, v) => { i.removeAttribute('maxlength'); i.value = v; }, bruto);
  await p.page.click('.dd-apelido button[type="submit"]');
  await esperarToast(p.page, cat['dados.terminal.apelido.salvo']);
  const esperado = ('Conta principal ' + 'x'.repeat(40)).slice(0, 40);
  assert.deepEqual(ajustes[1], { mt5_apelidos: { [caminhos[0]]: esperado } });
  // Reading every terminal: the second answers 409; the reading stops with its text.
  let vez = 0;
  await p.page.route('**/api/mt5/ler_contas', async (r) => {
    vez += 1;
    if (vez === 2) return json(r, 409, { detail: 'Outra leitura em curso.' });
    return r.continue();
  });
  await p.page.keyboard.press('Escape');
  await p.page.click('#dd-ler');
  assert.equal(await esperarToast(p.page, 'Outra leitura em curso.'), 'bad');
  await p.page.waitForSelector('#dd-leitura-x');
  assert.equal(vez, 2);
  assert.equal(await p.page.$$eval('.dd-leitura-linha', (l) => l.length), 1);
  assert.equal(await p.page.textContent('.dd-leitura-erro'), 'Outra leitura em curso.');
  assert.match(await p.page.textContent('.dd-leitura-linha'), new RegExp('✓ ' + esperado + ' · 5012345'));
  await p.page.click('#dd-leitura-x');
  assert.equal(await p.page.isHidden('#dd-leitura'), true);
  await p.fechar();
});

// Puts back the terminal chosen and the names given: the file's later tests read what its earlier
// ones left.
async function reporTerminal(antes, caminhos) {
  const limpar = Object.fromEntries(caminhos.map((c) => [c, '']));
  for (const corpo of [{ mt5_terminal_path: antes.mt5_terminal_path ?? '', mt5_apelidos: limpar }, { mt5_apelidos: antes.mt5_apelidos || {} }]) {
    const r = await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });
    assert.equal(r.status, 200, await r.text());
  }
}

// Chooses the terminal `caminho` from the open chooser with the screen's reading of the symbols that
// follows held, and opens the chooser again. Answers what lets the held readings go.
async function escolherComLeituraPresa(page, caminho) {
  const presos = [];
  let segurar = true;
  await page.route(/\/api\/mt5\/symbols/, (r) => (segurar ? presos.push(r) : r.continue()));
  await page.click('#dd-escolhido');
  await page.click(`.dd-entrada[data-escolher="${caminho}"] b`);
  await esperarQue(() => presos.length > 0, 'the symbols read again');
  await page.click('#dd-escolhido');
  return async () => {
    segurar = false;
    for (const r of presos.splice(0)) await r.continue();
  };
}

// The screen reads its lists again after a terminal is chosen, and paints its header as the last of
// them comes: a name being typed in the chooser meanwhile is still there, and is what is saved.
test('a name typed in the terminal chooser while the screen reads its lists again is kept and saved', async () => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await abrirDados(p);
  const caminhos = await page.evaluate(async () => (await (await fetch('/api/mt5/terminals')).json()).terminals.map((t) => t.path));
  // The terminal and names chosen here are put back at the end: the later tests read the terminal
  // the file's earlier tests left chosen.
  const antes = await rotaJson(prog, '/api/settings');
  const soltar = await escolherComLeituraPresa(page, caminhos[2]);
  await page.click(`[data-renomear="${caminhos[0]}"]`);
  await page.fill('.dd-apelido input', 'Conta de ensaio');
  await soltar();
  await assentada(page);
  assert.equal(await page.inputValue('.dd-apelido input'), 'Conta de ensaio', 'the name typed is still there');
  await page.click('.dd-apelido button[type="submit"]');
  await toastCom(page, 'ok', new RegExp('^' + cat['dados.terminal.apelido.salvo'].replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'));
  const { apelidos } = await rotaJson(prog, '/api/mt5/terminals');
  assert.deepEqual(Object.values(apelidos || {}).filter((a) => a === 'Conta de ensaio'), ['Conta de ensaio'], JSON.stringify(apelidos));
  await reporTerminal(antes, [caminhos[0]]);
  await p.fechar();
});

// A press on a terminal of the open list whose mouse-down comes before one of the screen's readings
// and whose mouse-up after it (the header painted again in between) still chooses that terminal.
test('a terminal pressed in the open list as a reading comes is still chosen', async (t) => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await abrirDados(p);
  const caminhos = await page.evaluate(async () => (await (await fetch('/api/mt5/terminals')).json()).terminals.map((t) => t.path));
  const antes = await rotaJson(prog, '/api/settings');
  t.after(() => reporTerminal(antes, []));
  const soltar = await escolherComLeituraPresa(page, caminhos[2]);
  const caixa = await page.locator(`.dd-entrada[data-escolher="${caminhos[0]}"] b`).boundingBox();
  await page.mouse.move(caixa.x + caixa.width / 2, caixa.y + caixa.height / 2);
  await page.mouse.down();
  await soltar();
  await assentada(page);
  // The page may have moved the list meanwhile: the button goes up over the same entry, wherever it is now.
  const agora = await page.locator(`.dd-entrada[data-escolher="${caminhos[0]}"] b`).boundingBox();
  await page.mouse.move(agora.x + agora.width / 2, agora.y + agora.height / 2);
  const salvo = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT');
  await page.mouse.up();
  const r = await salvo;
  assert.deepEqual(r.request().postDataJSON(), { mt5_terminal_path: caminhos[0] });
  await page.waitForFunction((c) => document.querySelector('#dd-escolhido')?.title.startsWith(c), caminhos[0]);
  assert.equal(await page.$('.dd-lista'), null, 'the list closes on the choice');
  await assentada(page);
  await p.fechar();
});

// What the chooser shows from the terminal lists as the program gives them: a network client is
// refused the list and works with the status's terminal (or with none), and a terminal chosen
// earlier that is no longer installed is still shown, named after its folder.
test('chooser cases: a fixed terminal for a refused list, none without a status terminal, a chosen terminal not listed', async () => {
  const status = await rotaJson(prog, '/api/mt5/status');
  assert.ok(status.available && status.caminho, JSON.stringify(status));
  const recusar = (page) => page.route('**/api/mt5/terminals', (r) => json(r, 403, { detail: 'Só neste computador.' }));
  const ANTIGO = 'C:\\Program Files\\MT5 Antigo\\terminal64.exe';
  const casos = [
    ['fixed', recusar, { chooser: true, ler: false, fixo: true, pasta: status.caminho.split(/[\\/]/).at(-2) }],
    ['no status terminal', async (page) => {
      await recusar(page);
      await page.route('**/api/mt5/status*', (r) => responderMudado(page, r, (b) => ({ ...b, caminho: '' })));
    }, { chooser: false, ler: false }],
    ['chosen, not listed', (page) => page.route('**/api/mt5/terminals', (r) => responderMudado(page, r, (b) => ({ ...b, atual: ANTIGO }))),
      { chooser: true, ler: true, fixo: false, sub: 'MT5 Antigo', dica: ANTIGO }],
  ];
  for (const [nome, rotas, esperado] of casos) {
    const p = await abrirPagina(prog);
    await rotas(p.page);
    await abrirDados(p);
    await assentada(p.page);
    const { page } = p;
    assert.equal(await page.isVisible('#dd-terminal'), esperado.chooser, nome + ': chooser');
    assert.equal(await page.isVisible('#dd-ler'), esperado.ler, nome + ': read button');
    if (esperado.fixo) {
      assert.equal(await page.$('#dd-escolhido'), null, nome);
      assert.ok((await page.textContent('.dd-fixo small')).endsWith(esperado.pasta), nome + ': named after its folder');
      assert.equal(await page.isVisible('.dd-fixo [data-renomear]'), true, nome + ': the fixed terminal can be renamed');
    } else if (esperado.chooser) {
      assert.equal(await page.textContent('#dd-escolhido small'), esperado.sub, nome);
      assert.equal(await page.getAttribute('#dd-escolhido', 'title'), esperado.dica, nome);
    }
    await p.fechar();
  }
});

// The nickname form: an empty name takes the nickname away; a save the program refuses is told and
// leaves the form open with what was typed; cancel, Escape and a press outside close it.
test('nicknames: an empty name clears it, a refused save keeps the form, cancel, Escape and a press outside close', async (t) => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await abrirDados(p);
  const caminhos = await page.evaluate(async () => (await (await fetch('/api/mt5/terminals')).json()).terminals.map((t) => t.path));
  const antes = await rotaJson(prog, '/api/settings');
  t.after(() => reporTerminal(antes, caminhos));
  const alvo = caminhos[1];
  const abrirForm = async () => {
    if (!(await page.$('.dd-lista'))) await page.click('#dd-escolhido');
    await page.click(`[data-renomear="${alvo}"]`);
    await page.waitForSelector('.dd-apelido input:focus');
  };
  const linha1 = () => page.textContent(`.dd-entrada[data-escolher="${alvo}"] b`);
  // A name given, then taken away by an empty one.
  await abrirForm();
  await page.fill('.dd-apelido input', 'Conta B');
  await page.click('.dd-apelido button[type="submit"]');
  await toastExato(page, 'ok', cat['dados.terminal.apelido.salvo']);
  assert.match(await linha1(), /^Conta B/);
  await abrirForm();
  assert.equal(await page.inputValue('.dd-apelido input'), 'Conta B', 'the form opens with the nickname');
  await page.fill('.dd-apelido input', '   ');
  await page.click('.dd-apelido button[type="submit"]');
  await toastExato(page, 'ok', cat['dados.terminal.apelido.limpo']);
  assert.equal(await page.$('.dd-apelido'), null);
  assert.doesNotMatch(await linha1(), /Conta B/);
  assert.equal(Object.values((await rotaJson(prog, '/api/mt5/terminals')).apelidos || {}).includes('Conta B'), false);
  // A refused save: told in red, the form and its text stay, the entry keeps its old line.
  await abrirForm();
  await page.route('**/api/settings', (r) => (r.request().method() === 'PUT'
    ? json(r, 500, { detail: 'Não deu para gravar os ajustes.' }) : r.continue()));
  await page.fill('.dd-apelido input', 'Conta C');
  await page.click('.dd-apelido button[type="submit"]');
  await toastExato(page, 'bad', 'Não deu para gravar os ajustes.');
  await assentada(page);
  assert.equal(await page.inputValue('.dd-apelido input'), 'Conta C', 'the form stays open with the name typed');
  await page.unroute('**/api/settings');
  // Cancel, Escape and a press outside each close the form (and the list for the last two).
  const fechar = [
    ['cancel', () => page.click('.dd-apelido [data-cancelar]'), true],
    ['Escape', () => page.press('.dd-apelido input', 'Escape'), false],
    ['a press outside', () => page.click('#dd-pill'), false],
  ];
  for (const [nome, fazer, listaFica] of fechar) {
    if (!(await page.$('.dd-apelido'))) await abrirForm();
    await fazer();
    assert.equal(await page.$('.dd-apelido'), null, nome + ' closes the form');
    assert.equal(!!(await page.$('.dd-lista')), listaFica, nome + ': the list');
  }
  await page.click('#dd-escolhido');
  assert.doesNotMatch(await linha1(), /Conta C/, 'the refused name is not taken');
  assert.equal(Object.values((await rotaJson(prog, '/api/mt5/terminals')).apelidos || {}).includes('Conta C'), false);
  await assentada(page);
  await p.fechar();
});

// The automatic entry sends an empty path and the screen reads the status and symbols without one;
// a reading of every terminal that finds no account logged in says so, as information.
test('the automatic entry reads without a terminal; a reading with no account found is told as information', async (t) => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await abrirDados(p);
  const antes = await rotaJson(prog, '/api/settings');
  t.after(() => reporTerminal(antes, []));
  const caminhos = await page.evaluate(async () => (await (await fetch('/api/mt5/terminals')).json()).terminals.map((t) => t.path));
  await page.click('#dd-escolhido');
  const salvo = page.waitForResponse((r) => r.url().endsWith('/api/settings') && r.request().method() === 'PUT');
  const simbolos = page.waitForResponse((r) => r.url().includes('/api/mt5/symbols'));
  const st = page.waitForResponse((r) => r.url().includes('/api/mt5/status'));
  await page.click('.dd-entrada[data-escolher=""] b');
  assert.deepEqual((await salvo).request().postDataJSON(), { mt5_terminal_path: '' });
  for (const r of [await st, await simbolos]) assert.equal(new URL(r.url()).searchParams.get('terminal_path'), null, r.url());
  await assentada(page);
  assert.equal(await page.textContent('#dd-escolhido b'), cat['dados.terminal.auto']);
  assert.equal((await rotaJson(prog, '/api/settings')).mt5_terminal_path, '');
  await page.route('**/api/mt5/ler_contas', (r) => json(r, 200, { resultados: [{ motivo: 'sem_conta', conta: null }] }));
  await page.click('#dd-ler');
  await toastExato(page, 'info', tx('dados.terminal.ler.pronto', { lidas: 0, total: caminhos.length }));
  await page.waitForSelector('#dd-leitura-x');
  const linhas = await page.$$eval('.dd-leitura-linha', (l) => l.map((x) => x.textContent));
  assert.equal(linhas.length, caminhos.length);
  for (const l of linhas) assert.ok(l.startsWith('! ' + cat['dados.terminal.ler.sem_conta']), l);
  await assentada(page);
  await p.fechar();
});

test('keyboard only: activation and removal; aria snapshots of both tabs', async () => {
  // A program of its own, so the terminal's first Market Watch symbol is not installed yet; the
  // activation and the removal are the real ones.
  const p = await abrirPagina(await outro('teclado', { env: { QUARNET_MT5_SIMULADO: simulador() } }));
  await abrirDados(p);
  await p.page.waitForSelector('[data-ativar="EURUSD"]');
  await p.page.focus('#dd-busca');
  await p.page.keyboard.press('Tab');
  await p.page.keyboard.press('Tab');
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.ativar), 'EURUSD');
  await p.page.keyboard.press('Space');
  await p.page.waitForSelector('[data-remover="EURUSD|Acme Markets"]', { timeout: 60000 });
  await p.page.focus('[data-remover="EURUSD|Acme Markets"]');
  await p.page.keyboard.press('Enter');
  await p.page.waitForSelector('.modal');
  await p.page.keyboard.press('Shift+Tab');
  await p.page.keyboard.press('Enter');
  await p.page.waitForSelector('[data-remover="EURUSD|Acme Markets"]', { state: 'detached' });
  assert.notEqual(await p.page.evaluate(() => document.activeElement === document.body), true, 'the focus stays on the screen');
  const mt5 = await p.page.locator('.dd').ariaSnapshot();
  for (const trecho of [`tab "${cat['dados.aba.mt5']}" [selected]`, `switch "EURUSD"`, `heading "${cat['dados.catalogo']}"`, `searchbox "${cat['dados.busca']}"`]) {
    assert.ok(mt5.includes(trecho), trecho + '\n' + mt5);
  }
  await p.page.click('[data-aba="csv"]');
  const csv = await p.page.locator('.dd').ariaSnapshot();
  for (const trecho of [`tab "${cat['dados.aba.csv']}" [selected]`, `button "${cat['dados.csv.escolher']}"`, `textbox "${cat['dados.imp.caminho']}"`]) {
    assert.ok(csv.includes(trecho), trecho + '\n' + csv);
  }
  await p.fechar();
});

// The analysis' report as a trader reads it: the integrity line lists its findings after its label
// with no separator before the first, and the symbol's note, however long, keeps the symbol and
// broker fields on one line.
test('the CSV report: integrity findings joined without a leading dot; the symbol note leaves the fields in line', async () => {
  const achados = [
    [{ gaps: 3 }, `${tx('dados.imp.integridade')} ${tx('dados.imp.buracos')}: 3`],
    [{ gaps: 3, dup_timestamps: 2 }, `${tx('dados.imp.integridade')} ${tx('dados.imp.buracos')}: 3 · ${tx('dados.imp.duplicatas')}: 2`],
  ];
  for (const [mudado, esperado] of achados) {
    const p = await abrirPagina(prog, {
      antes: (page) => page.route('**/api/data/analyze', async (r) => {
        const resposta = await r.fetch();
        const corpo = await resposta.json();
        r.fulfill({ response: resposta, json: { ...corpo, gaps: 0, dup_timestamps: 0, out_of_order: 0, bad_high_low: 0, weekend_bars: 0, ...mudado } });
      }),
    });
    await abrirDados(p);
    await p.page.click('[data-aba="csv"]');
    await p.page.setInputFiles('#dd-arquivo', { name: 'h1_100k.csv', mimeType: 'text/csv', buffer: Buffer.from(barrasGeradas(200, 4)) });
    await p.page.waitForSelector('#dd-campos:not([hidden])');
    const linha = await p.page.$$eval('#dd-relatorio small', (els, rotulo) => els.map((e) => e.textContent).find((x) => x.startsWith(rotulo)), tx('dados.imp.integridade'));
    assert.equal(linha, esperado, JSON.stringify(mudado));
    assert.ok((await p.page.textContent('#dd-palpite')).length > 40, 'a long note is shown');
    const [simbolo, corretora] = await p.page.$$eval('#dd-simbolo, #dd-corretora', (els) => els.map((e) => e.getBoundingClientRect().top));
    assert.equal(simbolo, corretora, 'the symbol and broker fields are in line');
    await p.fechar();
  }
});

// The colour the page shows at one point (a 1-pixel screenshot, its PNG read here: one row of one
// pixel comes out the same under every PNG filter).
async function corNoPonto(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  let i = 8;
  const dados = [];
  let tipo = 0;
  while (i < png.length) {
    const n = png.readUInt32BE(i);
    const nome = png.toString('ascii', i + 4, i + 8);
    if (nome === 'IHDR') tipo = png[i + 8 + 9];
    if (nome === 'IDAT') dados.push(png.subarray(i + 8, i + 8 + n));
    i += 12 + n;
  }
  assert.ok(tipo === 2 || tipo === 6, 'an RGB or RGBA picture');
  return [...inflateSync(Buffer.concat(dados)).subarray(1, 4)];
}

// Where the table scrolls sideways, its action column stays in view over what passes under it;
// that cell wears its row's look like the rest of the row: open, and under the pointer.
test('the stuck action cell wears its row\'s highlight, open and under the pointer, in every theme', async () => {
  const p = await abrirPagina(prog);
  await p.page.setViewportSize({ width: 1180, height: 1400 });
  const ativos = [ativo('EURUSD', 'Acme Markets'), ativo('GBPUSD', 'Acme Markets')];
  await p.page.route('**/api/assets', (r) => json(r, 200, { assets: ativos }));
  await abrirDados(p);
  const linha = (k) => `tr.frow[data-linha="${k}"]`;
  assert.equal(await p.page.$eval('.c-acao', (c) => getComputedStyle(c).position), 'sticky',
    'the table scrolls at this width');
  // The top padding of the broker cell and of the action cell: no text there, only the row's ground.
  const pontos = (k) => p.page.$eval(linha(k), (tr) => {
    tr.scrollIntoView({ block: 'center' });
    return ['.c-cor', '.c-acao'].map((s) => {
      const r = tr.querySelector(s).getBoundingClientRect();
      return [Math.round(r.left + 3), Math.round(r.top + 2)];
    });
  });
  const perto = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);
  for (const tema of ['dark', 'light', 'vorlith']) {
    await p.page.evaluate((t) => window.__qnApplyTheme(t), tema);
    await p.page.mouse.move(2, 2);
    const aberta = linha('EURUSD|Acme Markets');
    if (!(await p.page.$(aberta + '.open'))) await p.page.click(aberta + ' td.c-cor');
    await p.page.waitForSelector(aberta + '.open');
    await p.page.mouse.move(2, 2);
    await animacoesTerminadas(p.page);
    const casos = [['open', 'EURUSD|Acme Markets', false], ['under the pointer', 'GBPUSD|Acme Markets', true],
      ['at rest', 'GBPUSD|Acme Markets', false]];
    for (const [caso, k, sobre] of casos) {
      const [cor, acao] = await pontos(k);
      if (sobre) await p.page.mouse.move(cor[0] + 40, cor[1] + 10); else await p.page.mouse.move(2, 2);
      await animacoesTerminadas(p.page);
      const [a, b] = [await corNoPonto(p.page, ...cor), await corNoPonto(p.page, ...acao)];
      assert.ok(perto(a, b), `${tema}, ${caso}: the row reads ${a}, its action cell ${b}`);
    }
    if (tema === 'dark') {
      const a = await corNoPonto(p.page, ...(await pontos('EURUSD|Acme Markets'))[0]);
      const b = await corNoPonto(p.page, ...(await pontos('GBPUSD|Acme Markets'))[0]);
      assert.ok(!perto(a, b), 'the open row does stand out: ' + a + ' against ' + b);
    }
  }
  await p.fechar();
});

// Under the width where every row becomes a card, a row of one spanning cell (a group's title, the
// open row's panel) still takes the card's whole width, not its first narrow column.
test('in a narrow screen the open row\'s panel and the group titles span the whole card; the measures\' table keeps its columns', async () => {
  const p = await abrirPagina(prog);
  await p.page.setViewportSize({ width: 1000, height: 900 });
  const ativos = [ativo('EURUSD', 'Acme Markets')];
  await p.page.route('**/api/assets', (r) => json(r, 200, { assets: ativos }));
  await abrirDados(p);
  assert.equal(await p.page.$eval('.dd-tabela thead', (e) => getComputedStyle(e).display), 'none', 'rows are cards here');
  await p.page.click('tr.frow[data-linha="EURUSD|Acme Markets"] td.c-cor');
  await p.page.waitForSelector('tr.dd-aberta .dd-freq');
  await animacoesTerminadas(p.page);
  const larguras = await p.page.evaluate(() => {
    const caixa = document.querySelector('.dd-tabela-caixa').clientWidth;
    const w = (s) => Math.round(document.querySelector(s).getBoundingClientRect().width / caixa * 100);
    return { grupo: w('tr.dd-grupo > td'), aberta: w('tr.dd-aberta > td'), painel: w('tr.dd-aberta .dd-freq'), linha: w('tr.frow') };
  });
  assert.equal(larguras.linha, 100, 'the card fills the table');
  // A card: the switch beside the row's other cells, which stand one under the other in the wide
  // column, none over another.
  const cartoes = await p.page.$$eval('tr.frow, tr.dd-disp', (trs) => trs.map((tr) => {
    const cs = [...tr.children].filter((td) => !td.classList.contains('c-tg') && td.getBoundingClientRect().width > 0)
      .map((td) => td.getBoundingClientRect());
    const esquerda = new Set(cs.map((r) => Math.round(r.left)));
    const sobrepostas = cs.slice(1).filter((r, i) => r.top < cs[i].bottom - 1).length;
    return [tr.dataset.linha, esquerda.size, sobrepostas];
  }));
  assert.ok(cartoes.length >= 2, 'an installed and an offered card');
  for (const [k, colunas, sobrepostas] of cartoes) assert.deepEqual([k, colunas, sobrepostas], [k, 1, 0]);
  for (const k of ['grupo', 'aberta']) assert.ok(larguras[k] >= 98, `${k}: ${larguras[k]}% of the card`);
  assert.ok(larguras.painel >= 90, `the frequency panel: ${larguras.painel}% of the card`);
  // The measures' own table keeps its headings and its columns there.
  const medida = { spec_source: 'catalogo', tick_size: 0.00001, point_value: 100000, min_lot: 0.01, unavailable: [],
    rows: [{ timeframe: 'H1', ratio: 21, breakeven_pct: 4.8, atr_dinheiro: 12, atr_pontos: 120, risco_2atr: 24, spread_points: 10,
      spread_cobertura_pct: 95 }], by_hour: [], hours_skipped: [], by_year: [] };
  await p.page.route('**/api/frequency-scan*', (r) => json(r, 200, medida));
  await p.page.click('tr.dd-aberta [data-medir]');
  await p.page.waitForSelector('.dd-freq-tab');
  const tabela = await p.page.$eval('.dd-freq-tab', (t) => ({
    titulos: [...t.querySelectorAll('th')].filter((th) => th.getBoundingClientRect().width > 0).length,
    linha: getComputedStyle(t.querySelector('tbody tr')).display,
  }));
  assert.deepEqual(tabela, { titulos: 7, linha: 'table-row' });
  await p.fechar();
});

// The hour map's words ("closed", "few") stay inside their cells however wide the screen: smaller
// as it narrows, and the day in two rows of twelve where one row would leave too little room.
test('the hour map\'s cells hold their words at every width, in one row of 24 or two of 12', async () => {
  const horas = { spec_source: 'catalogo', tick_size: 0.00001, point_value: 100000, min_lot: 0.01, rows: [], unavailable: [],
    by_hour: [{ hour: 9, ratio: 21.5, timeframe: 'M15' }], by_year: [],
    hours_skipped: [{ hour: 0, bars: 0 }, ...Array.from({ length: 22 }, (_, i) => ({ hour: i + 1 < 9 ? i + 1 : i + 2, bars: 3 }))] };
  for (const [largura, colunas] of [[1600, 24], [1280, 24], [1250, 12], [1000, 12]]) {
    const p = await abrirPagina(prog);
    await p.page.setViewportSize({ width: largura, height: 900 });
    const ativos = [ativo('EURUSD', 'Acme Markets')];
    await p.page.route('**/api/assets', (r) => json(r, 200, { assets: ativos }));
    await p.page.route('**/api/frequency-scan*', (r) => json(r, 200, horas));
    await abrirDados(p);
    await p.page.click('tr.frow td.c-cor');
    await p.page.click('[data-medir]');
    await p.page.waitForSelector('.dd-horas .fhc');
    await animacoesTerminadas(p.page);
    const r = await p.page.$$eval('.dd-horas .fhc', (cs) => ({
      colunas: new Set(cs.map((c) => Math.round(c.getBoundingClientRect().left))).size,
      fora: cs.filter((c) => {
        const b = c.querySelector('b'), caixa = c.getBoundingClientRect(), txt = b.getBoundingClientRect();
        return b.scrollWidth > b.clientWidth || txt.left < caixa.left || txt.right > caixa.right;
      }).map((c) => c.querySelector('small').textContent + ' ' + c.querySelector('b').textContent),
    }));
    assert.deepEqual(r, { colunas, fora: [] }, `a window ${largura} px wide`);
    await p.fechar();
  }
});
