// Starts the real program on a temporary bank, settings and data folder, and drives Debian's
// Chromium against it. Any console error or uncaught page error fails the test that caused it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const aqui = dirname(fileURLToPath(import.meta.url));
const PROGRAMA = process.env.VORLITH_BIN || join(aqui, '..', '..', 'build', 'bin', 'vorlith');
const CHROMIUM = process.env.VORLITH_CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

function portaLivre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

async function esperarSaude(base, processo) {
  const fim = Date.now() + 20000;
  while (Date.now() < fim) {
    if (processo.exitCode !== null) throw new Error('the program stopped with code ' + processo.exitCode);
    try {
      const r = await fetch(base + '/api/health');
      if (r.ok) return;
    } catch (e) { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the program did not answer /api/health');
}

// One program per test file: a fresh home with its own bank, settings and data folder.
export async function iniciarPrograma({ ajustes } = {}) {
  const casa = mkdtempSync(join(tmpdir(), 'vorlith-web-'));
  mkdirSync(join(casa, 'data'), { recursive: true });
  if (ajustes) writeFileSync(join(casa, 'settings.json'), JSON.stringify(ajustes));
  const porta = await portaLivre();
  const saida = [];
  const processo = spawn(PROGRAMA, ['--servidor', '--porta', String(porta)], {
    env: { ...process.env, HOME: casa, QUARNET_DB: join(casa, 'databank.sqlite'), QUARNET_SETTINGS: join(casa, 'settings.json'),
      QUARNET_DATA: join(casa, 'data'), QUARNET_WEB_EMBUTIDO: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  processo.stdout.on('data', (d) => saida.push(String(d)));
  processo.stderr.on('data', (d) => saida.push(String(d)));
  const base = `http://127.0.0.1:${porta}`;
  try {
    await esperarSaude(base, processo);
  } catch (e) {
    processo.kill('SIGKILL');
    throw new Error(e.message + '\n' + saida.join(''));
  }
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  return {
    base, casa, browser,
    async fechar() {
      await browser.close();
      processo.kill('SIGTERM');
      await new Promise((r) => { if (processo.exitCode !== null) r(); else processo.once('exit', r); setTimeout(r, 5000); });
      rmSync(casa, { recursive: true, force: true });
    },
  };
}

// A page in a fresh browser context (empty local storage), with its console watched. A status
// answer of a refused route is the route's business (tests assert on responses), so the browser's
// "Failed to load resource" lines are not counted; every other console error is.
export async function abrirPagina(prog, { antes, reduzir, locale = 'pt-BR' } = {}) {
  const ctx = await prog.browser.newContext({ baseURL: prog.base, locale, reducedMotion: reduzir ? 'reduce' : 'no-preference' });
  const page = await ctx.newPage();
  const erros = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) erros.push('console: ' + m.text());
  });
  // The first frames of the stack say where a page error came from.
  page.on('pageerror', (e) => erros.push('page: ' + e.message + (e.stack ? '\n' + e.stack.split('\n').slice(1, 3).join('\n') : '')));
  if (antes) await antes(page, ctx);
  return {
    page, ctx, erros,
    // Takes the errors a test provoked on purpose; every one must match.
    esperados(re) {
      const tomados = erros.splice(0, erros.length);
      for (const e of tomados) assert.match(e, re);
      return tomados;
    },
    async fechar() {
      await ctx.close();
      assert.deepEqual(erros, [], 'console errors on the page');
    },
  };
}

// Waits until the shell has run its start-up and opened its first screen.
export async function pronta(page) {
  await page.waitForFunction(() => typeof window.__qnTela === 'string', null, { timeout: 15000 });
}
