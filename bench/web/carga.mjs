#!/usr/bin/env node
// Front-end load times and sizes, run by `make bench`.
//
// Starts the program (`vorlith --servidor`) on a bank of 10,000 strategies written by web_banco,
// then measures navigation to interactive in Debian's Chromium:
//   lista   - page load, start-up, the factory list with its rows drawn and clickable;
//   fabrica - the same, then a click on a factory until its station is drawn and clickable;
//   inicio  - page load and start-up until the home screen's doors are drawn and clickable;
//   dados   - page load, start-up, then the data screen with 200 assets and 2,000 terminal
//             symbols until its catalogue switches are drawn and clickable (the asset list, the
//             terminal's status and its symbols are answered by the driver: the symbol route is not
//             served by this build and the bench needs no terminal);
//   summary - on the results screen, warm: a 2,000-trade report's summary tab drawn and laid out;
//   hover   - one hover read-out on a 4,000-point capital chart, per pointer move.
// Each is run 20 times cold (a fresh browser context: empty cache, every file sent whole) and 20
// times warm (one context loaded again; the count of 304 answers per load is printed beside, since
// whether the browser revalidates depends on the cache headers the program sends). Times are
// wall-clock milliseconds from the navigation's start; mean, p50, p95 and max are printed.
// Beside each line a breakdown, from marks the page itself records (Performance API and a mutation
// observer installed before the page's scripts): start-up (navigation to the first screen chosen),
// list (click on the rail to the rows drawn), station (click on a row to the station drawn), the
// gaps the driver spends between its steps, and per load the requests, their bytes, the sum and
// the largest of the server's times (request sent to first byte) and the number of script files.
// Then it prints the raw and compressed (gzip -9) bytes of every file under web/.
//
// Usage: node bench/web/carga.mjs <folder holding vorlith and web_banco>
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { gzipSync, constants } from 'node:zlib';
import net from 'node:net';

const raiz = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { chromium } = createRequire(join(raiz, 'tests', 'web', 'package.json'))('playwright-core');
const bin = process.argv[2] || join(raiz, 'build-bench', 'bin');
const CHROMIUM = process.env.VORLITH_CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
const VEZES = 20;

function portaLivre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

function resumo(ms, casas = 0) {
  const o = [...ms].sort((a, b) => a - b);
  const q = (p) => o[Math.min(o.length - 1, Math.ceil(p * o.length) - 1)];
  const media = o.reduce((a, b) => a + b, 0) / o.length;
  const f = (v) => v.toFixed(casas).padStart(5);
  return `mean ${f(media)}  p50 ${f(q(0.5))}  p95 ${f(q(0.95))}  max ${f(o.at(-1))} ms`;
}

// Installed before the page's own scripts: records when the first screen is chosen, when each
// click arrives, and when the rows and the station are first in the page.
function marcar() {
  const m = { cliques: [] };
  window.__qnMarcas = m;
  let tela;
  Object.defineProperty(window, '__qnTela', {
    configurable: true,
    get() { return tela; },
    set(v) { if (m.tela === undefined) m.tela = performance.now(); tela = v; },
  });
  document.addEventListener('click', () => m.cliques.push(performance.now()), true);
  new MutationObserver(() => {
    if (m.lista === undefined && document.querySelector('.fcard[data-run]')) m.lista = performance.now();
    if (m.fabrica === undefined && document.querySelector('#report button:not([disabled])')) m.fabrica = performance.now();
    if (m.portas === undefined && document.querySelector('.ini-porta')) m.portas = performance.now();
    if (m.dados === undefined && document.querySelector('#dd-corpo .dd-switch')) m.dados = performance.now();
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
}

// The page's own view of one load: its marks and its requests.
function detalhes() {
  const m = window.__qnMarcas || { cliques: [] };
  const pedidos = performance.getEntriesByType('resource');
  const nav = performance.getEntriesByType('navigation')[0];
  const d = {
    inicio: m.tela,
    lista: m.lista !== undefined && m.cliques.length > 0 ? m.lista - m.cliques[0] : undefined,
    dados: m.dados !== undefined && m.cliques.length > 0 ? m.dados - m.cliques[0] : undefined,
    portas: m.portas !== undefined ? m.portas - m.tela : undefined,
    estacao: m.fabrica !== undefined && m.cliques.length > 1 ? m.fabrica - m.cliques[1] : undefined,
    fim: performance.now(),
    pedidos: pedidos.length + 1,
    bytes: pedidos.reduce((a, e) => a + e.transferSize, nav ? nav.transferSize : 0),
    servidor: pedidos.reduce((a, e) => a + Math.max(0, e.responseStart - e.requestStart), 0),
    maior: pedidos.reduce((a, e) => Math.max(a, e.responseStart - e.requestStart), 0),
    maiorUrl: '',
    scripts: pedidos.filter((e) => e.initiatorType === 'script' || e.initiatorType === 'other' && /\.js(\?|$)/.test(e.name)).length,
  };
  for (const e of pedidos) if (e.responseStart - e.requestStart === d.maior) d.maiorUrl = new URL(e.name).pathname;
  d.motorista = d.fim - d.inicio - (d.lista || 0) - (d.estacao || 0) - (d.dados || 0) - (d.portas || 0);
  return d;
}

function media(lista, k) {
  const v = lista.map((d) => d[k]).filter((x) => typeof x === 'number');
  return v.length ? v.reduce((a, b) => a + b, 0) / v.length : NaN;
}

function resumoDetalhes(lista) {
  const f = (k) => media(lista, k).toFixed(0).padStart(4);
  const maiores = new Map();
  for (const d of lista) maiores.set(d.maiorUrl, (maiores.get(d.maiorUrl) || 0) + 1);
  const pior = [...maiores].sort((a, b) => b[1] - a[1])[0];
  return `           start-up ${f('inicio')}  list ${f('lista')}  station ${f('estacao')}  home ${f('portas')}  data ${f('dados')}  driver ${f('motorista')} ms;`
    + ` ${f('pedidos')} requests, ${(media(lista, 'bytes') / 1024).toFixed(0)} KB, ${f('scripts')} scripts,`
    + ` server ${f('servidor')} ms (largest ${f('maior')} ms, mostly ${pior ? pior[0] : '-'})`;
}

// One navigation to interactive; answers the milliseconds, the count of 304 answers and the page's
// own breakdown.
async function carregar(page, alvo) {
  let revalidados = 0;
  const conta = (r) => { if (r.status() === 304) revalidados += 1; };
  page.on('response', conta);
  const t0 = performance.now();
  await page.goto('/');
  await page.waitForFunction(() => typeof window.__qnTela === 'string');
  if (alvo === 'inicio') {
    await page.waitForSelector('.ini-porta', { state: 'visible' });
  } else if (alvo === 'dados') {
    await page.click('.rail [data-screen="dados"]');
    await page.waitForSelector('#dd-corpo .dd-switch', { state: 'visible' });
  } else {
    await page.click('.rail [data-screen="fabricas"]');
    await page.waitForSelector('.fcard[data-run]', { state: 'visible' });
  }
  if (alvo === 'fabrica') {
    await page.click('.fcard[data-run] .nm');
    await page.waitForSelector('#report button:not([disabled])', { state: 'visible' });
  }
  const ms = performance.now() - t0;
  page.off('response', conta);
  return [ms, revalidados, await page.evaluate(detalhes)];
}

// The data screen's lists, answered by the driver: 200 installed assets, 2,000 terminal symbols of
// which 600 are in Market Watch, and a connected terminal.
async function responderDados(ctx) {
  const j = (r, b) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(b) });
  const ativos = Array.from({ length: 200 }, (_, i) => ({
    symbol: 'SIM' + String(i).padStart(3, '0'), broker: i % 2 ? 'Bench Markets' : 'Outra', source: i % 3 ? 'mt5' : 'csv', bars: 100000 + i,
    date_from: '2015-01-02', date_to: '2024-06-28', has_spread: !!(i % 2), spread_stats_pts: { p90: 12, median: 10 },
    spec: { name: 'Sim ' + i, digits: 5, point_value: 100000, tick_size: 0.00001, confidence: 'high', spread_suggestion_pts: 10 },
    mt5_symbol: 'SIM' + i, keep_updated: true, contas: {},
  }));
  const simbolos = Array.from({ length: 2000 }, (_, i) => ({ name: 'OFR' + i, description: 'Offered ' + i, visible: i % 10 < 3 }));
  await ctx.route('**/api/assets', (r) => j(r, { assets: ativos }));
  await ctx.route('**/api/mt5/status*', (r) => j(r, { available: true, company: 'Bench Markets', caminho: '', conta: null }));
  await ctx.route('**/api/mt5/symbols*', (r) => j(r, { symbols: simbolos, watch: 600 }));
}

async function medir(browser, base) {
  for (const alvo of ['lista', 'fabrica', 'inicio', 'dados']) {
    const frios = [], dFrios = [];
    for (let i = 0; i < VEZES; i++) {
      const ctx = await browser.newContext({ baseURL: base, locale: 'pt-BR' });
      await ctx.addInitScript(marcar);
      if (alvo === 'dados') await responderDados(ctx);
      const page = await ctx.newPage();
      const [ms, , d] = await carregar(page, alvo);
      frios.push(ms);
      dFrios.push(d);
      await ctx.close();
    }
    const ctx = await browser.newContext({ baseURL: base, locale: 'pt-BR' });
    await ctx.addInitScript(marcar);
    if (alvo === 'dados') await responderDados(ctx);
    const page = await ctx.newPage();
    await carregar(page, alvo);  // fills the cache
    const quentes = [], dQuentes = [];
    let r304 = 0;
    for (let i = 0; i < VEZES; i++) {
      const [ms, n, d] = await carregar(page, alvo);
      quentes.push(ms);
      dQuentes.push(d);
      r304 += n;
    }
    await ctx.close();
    console.log(`${alvo.padEnd(8)} cold  ${resumo(frios)}`);
    console.log(resumoDetalhes(dFrios));
    console.log(`${alvo.padEnd(8)} warm  ${resumo(quentes)}  (${(r304 / VEZES).toFixed(0)} answers 304 per load)`);
    console.log(resumoDetalhes(dQuentes));
  }
}

// In the results screen, warm: the summary tab of a 2,000-trade report drawn until it answers a click,
// and one hover read-out on a 4,000-point capital chart. Every run builds its report from its own seed
// so nothing drawn before is reused.
async function medirRelatorio(browser, base) {
  const ctx = await browser.newContext({ baseURL: base, locale: 'pt-BR' });
  await ctx.addInitScript(marcar);
  const page = await ctx.newPage();
  await carregar(page, 'fabrica');
  const r = await page.evaluate(async (vezes) => {
    const m = await import('/web/screens/resultados.js?v=' + (await import('/web/app.js')).V);
    const host = document.querySelector('#screen');
    const relatorio = (semente, n) => {
      let x = semente;
      const rnd = () => { x = (x * 16807) % 2147483647; return x / 2147483647; };
      const trades = [];
      let saldo = 10000, eq = 0;
      const eqs = [];
      for (let i = 0; i < n; i++) {
        const d = new Date(Date.UTC(2020, 0, 1) + i * 3600e3 * (5 + Math.floor(rnd() * 20)));
        const e = d.toISOString().slice(0, 19).replace('T', ' ');
        const s = new Date(d.getTime() + 3600e3 * (1 + Math.floor(rnd() * 8))).toISOString().slice(0, 19).replace('T', ' ');
        const pnl = Math.round((rnd() - 0.45) * 4000) / 100;
        saldo += pnl; eq += pnl; eqs.push(eq);
        trades.push({ entry_time: e, exit_time: s, pnl, r: pnl / 20, bars: 1 + Math.floor(rnd() * 30), cost: 0.5, balance: saldo, side: rnd() < 0.5 ? 'long' : 'short', slice: i < n * 0.6 ? 'is' : 'oos' });
      }
      return { strategy: { id: 1 }, trades, n_trades: n, equity_money: eqs, mae_curve: eqs.map((v) => v - 5), mfe_curve: eqs.map((v) => v + 5),
        money: { start_balance: 10000, net: eq, end_balance: saldo, cost_total: n / 2 }, montecarlo: { available: true, sims: 500, table: [{ level: '95%', dd: -800 }] },
        stats: { drawdown: { max_dd_money: 700 }, performance: { profit_factor: 1.3 }, win_loss: { win_rate: 55, loss_rate: 45, wins: 1100, losses: 900, total_trades: n } } };
    };
    const quadro = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    const resumo = [], leitura = [];
    for (let k = 0; k < vezes; k++) {
      const rel = relatorio(1000 + k, 2000);
      await quadro();
      const t0 = performance.now();
      m.test_mostrarRelatorio(host, rel, { metrics_json: '{}' }, 'resumo');
      document.querySelector('#res-detalhes').getBoundingClientRect();
      await quadro();
      resumo.push(performance.now() - t0);
    }
    for (let k = 0; k < vezes; k++) {
      m.test_mostrarRelatorio(host, relatorio(5000 + k, 4000), { metrics_json: '{}' }, 'capital');
      const svg = document.querySelector('#rpane .cap-svg');
      const caixa = svg.getBoundingClientRect();
      const movimentos = 200;
      const t0 = performance.now();
      for (let j = 0; j < movimentos; j++) {
        svg.dispatchEvent(new PointerEvent('pointermove', { clientX: caixa.left + caixa.width * (j + 0.5) / movimentos, clientY: caixa.top + 40, pointerType: 'mouse', bubbles: true }));
        document.querySelector('.leitura-tip').getBoundingClientRect();
      }
      leitura.push((performance.now() - t0) / movimentos);
    }
    return { resumo, leitura };
  }, VEZES);
  await ctx.close();
  console.log(`summary  warm  ${resumo(r.resumo)}  (2,000-trade report, tab drawn and laid out)`);
  console.log(`hover    warm  ${resumo(r.leitura, 2)}  (per pointer move, 4,000-point capital chart)`);
}

function arquivos(pasta) {
  const out = [];
  for (const nome of readdirSync(pasta).sort()) {
    const p = join(pasta, nome);
    if (statSync(p).isDirectory()) out.push(...arquivos(p));
    else out.push(p);
  }
  return out;
}

function tamanhos() {
  let cru = 0, gz = 0;
  console.log('\nfile                                          raw bytes   gzip -9');
  for (const p of arquivos(join(raiz, 'web'))) {
    const b = readFileSync(p);
    const z = gzipSync(b, { level: constants.Z_BEST_COMPRESSION }).length;
    cru += b.length;
    gz += z;
    console.log(`${relative(raiz, p).padEnd(44)} ${String(b.length).padStart(10)} ${String(z).padStart(9)}`);
  }
  console.log(`${'all of web/'.padEnd(44)} ${String(cru).padStart(10)} ${String(gz).padStart(9)}`);
}

async function main() {
  const casa = mkdtempSync(join(tmpdir(), 'vorlith-bench-web-'));
  let processo = null, browser = null;
  try {
    mkdirSync(join(casa, 'data'));
    writeFileSync(join(casa, 'settings.json'), JSON.stringify({ guia_visto: true, language: 'pt' }));
    const banco = join(casa, 'databank.sqlite');
    process.stdout.write(execFileSync(join(bin, 'web_banco'), [banco]));
    const porta = await portaLivre();
    processo = spawn(join(bin, 'vorlith'), ['--servidor', '--porta', String(porta)], {
      env: { ...process.env, HOME: casa, QUARNET_DB: banco, QUARNET_SETTINGS: join(casa, 'settings.json'), QUARNET_DATA: join(casa, 'data'), QUARNET_WEB_EMBUTIDO: '1' },
      stdio: 'ignore',
    });
    const base = `http://127.0.0.1:${porta}`;
    for (let i = 0; ; i++) {
      try { if ((await fetch(base + '/api/health')).ok) break; } catch (e) { /* not yet */ }
      if (i > 200) throw new Error('the program did not answer');
      await new Promise((r) => setTimeout(r, 100));
    }
    browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
    await medir(browser, base);
    await medirRelatorio(browser, base);
    tamanhos();
  } finally {
    if (browser) await browser.close();
    if (processo) processo.kill('SIGTERM');
    rmSync(casa, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
