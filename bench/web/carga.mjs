#!/usr/bin/env node
// Front-end load times and sizes, run by `make bench`.
//
// Starts the program (`vorlith --servidor`) on a bank of 10,000 strategies written by web_banco,
// then measures navigation to interactive in Debian's Chromium:
//   lista   - page load, start-up, the factory list with its rows drawn and clickable;
//   fabrica - the same, then a click on a factory until its station is drawn and clickable.
// Each is run 20 times cold (a fresh browser context: empty cache, every file sent whole) and 20
// times warm (one context loaded again; the count of 304 answers per load is printed beside, since
// whether the browser revalidates depends on the cache headers the program sends). Times are
// wall-clock milliseconds from the navigation's start; mean, p50, p95 and max are printed.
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

function resumo(ms) {
  const o = [...ms].sort((a, b) => a - b);
  const q = (p) => o[Math.min(o.length - 1, Math.ceil(p * o.length) - 1)];
  const media = o.reduce((a, b) => a + b, 0) / o.length;
  return `mean ${media.toFixed(0).padStart(5)}  p50 ${q(0.5).toFixed(0).padStart(5)}  p95 ${q(0.95).toFixed(0).padStart(5)}  max ${o.at(-1).toFixed(0).padStart(5)} ms`;
}

// One navigation to interactive; answers the milliseconds and the count of 304 answers.
async function carregar(page, alvo) {
  let revalidados = 0;
  const conta = (r) => { if (r.status() === 304) revalidados += 1; };
  page.on('response', conta);
  const t0 = performance.now();
  await page.goto('/');
  await page.waitForFunction(() => typeof window.__qnTela === 'string');
  await page.click('.rail [data-screen="fabricas"]');
  await page.waitForSelector('.fcard[data-run]', { state: 'visible' });
  if (alvo === 'fabrica') {
    await page.click('.fcard[data-run] .nm');
    await page.waitForSelector('#report button:not([disabled])', { state: 'visible' });
  }
  const ms = performance.now() - t0;
  page.off('response', conta);
  return [ms, revalidados];
}

async function medir(browser, base) {
  for (const alvo of ['lista', 'fabrica']) {
    const frios = [];
    for (let i = 0; i < VEZES; i++) {
      const ctx = await browser.newContext({ baseURL: base, locale: 'pt-BR' });
      const page = await ctx.newPage();
      frios.push((await carregar(page, alvo))[0]);
      await ctx.close();
    }
    const ctx = await browser.newContext({ baseURL: base, locale: 'pt-BR' });
    const page = await ctx.newPage();
    await carregar(page, alvo);  // fills the cache
    const quentes = [];
    let r304 = 0;
    for (let i = 0; i < VEZES; i++) {
      const [ms, n] = await carregar(page, alvo);
      quentes.push(ms);
      r304 += n;
    }
    await ctx.close();
    console.log(`${alvo.padEnd(8)} cold  ${resumo(frios)}`);
    console.log(`${alvo.padEnd(8)} warm  ${resumo(quentes)}  (${(r304 / VEZES).toFixed(0)} answers 304 per load)`);
  }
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
    tamanhos();
  } finally {
    if (browser) await browser.close();
    if (processo) processo.kill('SIGTERM');
    rmSync(casa, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
