// Starts the real program on a temporary bank, settings and data folder, and drives Debian's
// Chromium against it. Any console error or uncaught page error fails the test that caused it.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const aqui = dirname(fileURLToPath(import.meta.url));
const PROGRAMA = process.env.VORLITH_BIN || join(aqui, '..', '..', 'build', 'bin', 'vorlith');
// The test-only copy of the program whose remote access may run in test mode (QUARNET_REMOTO_TESTE=1).
export const PROGRAMA_DE_FONTE = process.env.VORLITH_DE_FONTE || join(aqui, '..', '..', 'build', 'bin', 'vorlith_de_fonte');
const SEMEAR = process.env.VORLITH_SEMEAR || join(aqui, '..', '..', 'build', 'bin', 'semear_banco');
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

// Until the program answers on `base`: this program, whose bank is `banco`, not another that holds
// the port. The deadline only guards a program that never answers (one that ends is seen at once):
// a sanitizer's build on a loaded machine may take many seconds to start.
async function esperarSaude(base, processo, banco) {
  const fim = Date.now() + 60000;
  while (Date.now() < fim) {
    if (processo.exitCode !== null) throw new Error('the program stopped with code ' + processo.exitCode);
    try {
      // Bounded: a port held by something that takes connections and never answers.
      const r = await fetch(base + '/api/health', { signal: AbortSignal.timeout(2000) });
      if (r.ok && (await r.json()).db === banco) return;
    } catch (e) { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the program did not answer /api/health');
}

// A small generated H1 history in the terminal's export layout: a seeded random walk, the same
// bars on every run, enough for a short mining round.
export function barrasGeradas(n = 3000, semente = 11) {
  let s = semente >>> 0;
  const u = () => { s = (s + 0x6d2b79f5) >>> 0; let x = Math.imul(s ^ (s >>> 15), 1 | s); x ^= x + Math.imul(x ^ (x >>> 7), 61 | x); return ((x ^ (x >>> 14)) >>> 0) / 4294967296; };
  const linhas = ['<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>'];
  let t = Date.UTC(2020, 0, 6);
  let fecho = 1.1;
  for (let k = 0; k < n; k++) {
    const d = new Date(t);
    if (d.getUTCDay() === 6) { t += 2 * 86400000; continue; }
    const abre = fecho;
    fecho = Math.max(0.5, abre + (u() - 0.5) * 0.004);
    const alta = Math.max(abre, fecho) + u() * 0.0015;
    const baixa = Math.min(abre, fecho) - u() * 0.0015;
    const p2 = (x) => String(x).padStart(2, '0');
    linhas.push(`${d.getUTCFullYear()}.${p2(d.getUTCMonth() + 1)}.${p2(d.getUTCDate())}\t${p2(d.getUTCHours())}:00:00\t`
      + `${abre.toFixed(5)}\t${alta.toFixed(5)}\t${baixa.toFixed(5)}\t${fecho.toFixed(5)}\t${500 + Math.floor(u() * 1000)}\t0\t8`);
    t += 3600000;
  }
  return linhas.join('\n') + '\n';
}

// How many worker processes a test's program mines with when its settings name no count. The
// program's own default is one per processor, and a dozen files run at once: a sanitizer build's
// workers hold some 400 MB each, and sixteen per mining file ran the machine out of memory.
const TRABALHADORES_DOS_TESTES = 2;
const comTrabalhadores = (a) => (a.mining && a.mining.workers !== undefined ? a
  : { ...a, mining: { ...(a.mining || {}), workers: TRABALHADORES_DOS_TESTES } });

// One program per test file: a fresh home with its own bank, settings and data folder; `ativo`
// writes the generated history as EURUSD_H1.csv there. `ajustes` are its settings, mining with
// TRABALHADORES_DOS_TESTES workers unless they give `mining.workers` (0: the program's default).
// `env`: further environment variables of the program (for example QUARNET_MT5_SIMULADO naming a
// simulated trading terminal written with `vorlith simulador gerar PASTA`); they win over the
// harness's own. `programa`: another executable (PROGRAMA_DE_FONTE).
export async function iniciarPrograma({ ajustes, ativo, env, programa } = {}) {
  const casa = mkdtempSync(join(tmpdir(), 'vorlith-web-'));
  mkdirSync(join(casa, 'data'), { recursive: true });
  if (ajustes) writeFileSync(join(casa, 'settings.json'), JSON.stringify(comTrabalhadores(ajustes)));
  if (ativo) writeFileSync(join(casa, 'data', 'EURUSD_H1.csv'), barrasGeradas());
  // A port found free is free only until someone takes it: between its check and the program's bind,
  // another process on this machine (a test's own connection, whose source port comes from the same
  // range) may hold it. Such a start is tried again on another port.
  let porta = await portaLivre();
  const saida = [];
  // How the program ended when nobody asked it to (a crash, a sanitizer's report, a kill from
  // outside such as the kernel's out-of-memory killer), said at once on the test's error output
  // with the end of what it printed, and again by every later failed request and by `fechar`.
  let queda = null;
  // Ends a program on purpose: its end is then no fault.
  const deixarSair = (p, sinal) => { p.qnDeixado = true; p.kill(sinal); };
  const banco = (env && env.QUARNET_DB) || join(casa, 'databank.sqlite');
  const lancar = () => {
    const p = spawn(programa || PROGRAMA, ['--servidor', '--porta', String(porta)], {
      env: { ...process.env, HOME: casa, QUARNET_DB: banco, QUARNET_SETTINGS: join(casa, 'settings.json'),
        QUARNET_DATA: join(casa, 'data'), QUARNET_WEB_EMBUTIDO: '1', ...(env || {}) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    queda = null;
    p.stdout.on('data', (d) => saida.push(String(d)));
    p.stderr.on('data', (d) => saida.push(String(d)));
    // 'close' comes once the output pipes are drained too, so the tail holds the last lines.
    p.once('close', (codigo, sinal) => {
      p.qnFechado = true;
      // A first start that fails is told by its throw, or tried again on another port.
      if (p.qnDeixado || p.qnArrancando) return;
      queda = `the program (pid ${p.pid}) stopped by itself mid-file: ${fimDoProcesso(codigo, sinal)}\n`
        + `its last output:\n${cauda(saida)}`;
      process.stderr.write(queda + '\n');
    });
    return p;
  };
  let processo;
  for (let tentativa = 1; ; tentativa++) {
    processo = lancar();
    processo.qnArrancando = true;
    try {
      await esperarSaude(`http://127.0.0.1:${porta}`, processo, banco);
      processo.qnArrancando = false;
      break;
    } catch (e) {
      deixarSair(processo, 'SIGKILL');
      await new Promise((r) => { if (processo.qnFechado) r(); else processo.once('close', r); });
      const tomada = saida.join('').includes('Address already in use');
      if (!tomada || tentativa === 5) throw new Error(e.message + '\n' + saida.join(''));
      saida.length = 0;
      porta = await portaLivre();
    }
  }
  const base = `http://127.0.0.1:${porta}`;
  const terminou = (p) => new Promise((r) => { if (p.exitCode !== null || p.signalCode !== null) r(); else p.once('exit', r); });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  prepararContextos(browser);
  return {
    base, casa, browser, porta,
    get pid() { return processo.pid; },
    // What a failure should say of the program: how it ended, when it did by itself, or that it
    // runs; then the end of its output.
    diagnostico() {
      return queda || `the program (pid ${processo.pid}) still runs; its last output:\n${cauda(saida)}`;
    },
    // The same after a refused or cut request: the program's end, when that was the cause, may be
    // told a moment after the request failed, so its end event is awaited for a short while.
    async diagnosticoDaFalha(prazo = 3000) {
      if (!queda && !processo.qnFechado) await new Promise((r) => { const t = setTimeout(r, prazo); processo.once('close', () => { clearTimeout(t); setImmediate(r); }); });
      return this.diagnostico();
    },
    // Kills the program as a crash or a closed window would (no shutdown of its own), and waits
    // until it has gone.
    async parar() {
      deixarSair(processo, 'SIGKILL');
      await terminou(processo);
    },
    // Starts the program again on the same port, home, bank and settings, once it answers.
    async religar() {
      processo = lancar();
      try {
        await esperarSaude(base, processo, banco);
      } catch (e) {
        deixarSair(processo, 'SIGKILL');
        throw new Error(e.message + '\n' + saida.join(''));
      }
    },
    // The keys the program looked up and found no text for (in no catalogue, or not in the language
    // asked), as its error log and its output name them: what a screen then shows is the key's last
    // words, not a text.
    chavesSemTexto() {
      const log = join(casa, 'logs', 'erros.log');
      return chavesSemTexto(saida.join('') + (existsSync(log) ? readFileSync(log, 'utf8') : ''));
    },
    async fechar() {
      const semTexto = this.chavesSemTexto();
      await browser.close();
      // A program that ended by itself fails the file, whichever test saw it go.
      const caiu = queda;
      deixarSair(processo, 'SIGTERM');
      await new Promise((r) => { if (processo.exitCode !== null) r(); else processo.once('exit', r); setTimeout(r, 5000); });
      rmSync(casa, { recursive: true, force: true });
      assert.equal(caiu, null, 'the program ended before the file did');
      assert.deepEqual(semTexto, [], 'keys the program looked up without a text in a catalogue');
    },
  };
}

// Every browser context of a test, however the test opens it, counts its pages' requests in flight
// (`assentada`) and records each toast as it appears (`toastCom`, `toastsVistos`).
// QUARNET_WEB_ATRASO_MS=N: besides, every request a page makes holds back a random 0 to N ms before
// it goes, so each answer of the program reaches the page that much later and in another order than
// it was asked (`make test-web-atraso`). A busy machine answers this way now and then: a test that
// reads a write's effect must wait for its answer, not for its sending, and a screen must stay whole
// when its answers cross. Routes a test sets itself run before this one, which falls back to the
// network.
// QUARNET_WEB_ATRASO_SO_API=1 besides: only the program's answers (its /api/ routes) are late, and the
// page's own files (the shell, its modules, styles and catalogues) come at once (`make
// test-web-atraso-api`). A page is then up and its screen named before the screen's first answers
// come: a test that acts on a page as soon as it loaded, rather than once its screen is drawn, acts
// on a screen still being built.
const ATRASO_MS = Number(process.env.QUARNET_WEB_ATRASO_MS || 0);
const ATRASO_SO_API = process.env.QUARNET_WEB_ATRASO_SO_API === '1';
const atrasado = ATRASO_SO_API ? (url) => url.pathname.startsWith('/api/') : () => true;
function prepararContextos(browser) {
  const novoContexto = browser.newContext.bind(browser);
  browser.newContext = async (...a) => {
    const ctx = await novoContexto(...a);
    await ctx.addInitScript(contarPedidos);
    await ctx.addInitScript(registrarToasts);
    if (ATRASO_MS > 0) {
      await ctx.route(atrasado, async (rota) => {
        await new Promise((r) => setTimeout(r, Math.random() * ATRASO_MS));
        try {
          await rota.fallback();
        } catch (e) {
          // The page or its context closed while the request was held: nothing is left to send.
          if (!/has been (closed|disposed)|Target closed|Route is already handled/i.test(String(e && e.message))) throw e;
        }
      });
    }
    return ctx;
  };
}

// How a child process ended, as its 'exit' or 'close' event gives it.
function fimDoProcesso(codigo, sinal) {
  if (sinal) return `killed by ${sinal}` + (sinal === 'SIGKILL' ? ' (from outside: another process or the kernel, e.g. out of memory)' : '');
  return `exit code ${codigo}`;
}

// The last lines of the program's output, enough for a sanitizer's report or a stack.
function cauda(saida, linhas = 60) {
  const texto = saida.join('');
  const todas = texto.split('\n');
  return todas.length <= linhas ? texto : '...\n' + todas.slice(-linhas).join('\n');
}

// The keys named by the program's log lines for a lookup that found no text.
export function chavesSemTexto(log) {
  const chaves = new Set();
  for (const m of log.matchAll(/i18n: chave inexistente: (\S+)/g)) chaves.add(m[1]);
  for (const m of log.matchAll(/i18n: chave '([^']+)' sem tradução em '([^']+)'/g)) chaves.add(m[1] + ' (' + m[2] + ')');
  return [...chaves];
}

// Runs in every page before its own scripts: counts the requests the page has in flight. A request
// counts from its fetch until its answer's body has been read (or either failed), and the count
// drops before the caller's own continuation runs, so a count of zero seen from a later task means
// every answer asked for so far has been handled.
function contarPedidos() {
  let abertos = 0;
  const fechou = () => { abertos--; };
  const contado = (p) => { abertos++; p.then(fechou, fechou); return p; };
  Object.defineProperty(window, '__qnPedidosAbertos', { get: () => abertos });
  const buscar = window.fetch;
  window.fetch = function (...a) { return contado(buscar.apply(this, a)); };
  for (const m of ['json', 'text', 'blob', 'arrayBuffer', 'formData']) {
    const ler = Response.prototype[m];
    Response.prototype[m] = function (...a) { return contado(ler.apply(this, a)); };
  }
}

// Runs in every page before its own scripts: records each toast the moment it is shown, its kind and
// text, in `window.__qnToasts`. A toast stays a few seconds; a test that looks for it afterwards on a
// busy machine may look once it has gone.
function registrarToasts() {
  const vistos = [];
  Object.defineProperty(window, '__qnToasts', { value: vistos });
  const ver = (el) => {
    if (el.nodeType === 1 && el.classList.contains('qn-toast')) {
      vistos.push({ tipo: [...el.classList].find((c) => c !== 'qn-toast') || '', texto: el.textContent, usado: false });
    }
  };
  new MutationObserver((ms) => { for (const m of ms) for (const n of m.addedNodes) ver(n); })
    .observe(document, { childList: true, subtree: true });
}

// The toasts the page has shown so far (since it loaded, or since `esquecerToasts`), [kind, text]
// each, whether or not they are still on screen.
export const toastsVistos = (page) => page.evaluate(() => window.__qnToasts.map((x) => [x.tipo, x.texto]));

// Starts the page's record of toasts afresh: what a step showed before is neither awaited nor
// counted by what the test reads of the next step, and those still on screen are taken away, so
// none covers what the test presses next. Answers what the record held, [kind, text] each.
export const esquecerToasts = (page) => page.evaluate(() => {
  for (const el of document.querySelectorAll('.qn-toast')) el.remove();
  return window.__qnToasts.splice(0).map((x) => [x.tipo, x.texto]);
});

// Waits until the page has settled: a rendered frame and a task have passed (so the handlers of
// what the test just did have run), and every request the page started has been answered and its
// answer handled. What the page would have sent or drawn in reply has been sent or drawn by then;
// only timers it set for later are not covered.
export async function assentada(page, prazo = 30000) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r))));
  await page.waitForFunction(() => window.__qnPedidosAbertos === 0, null, { timeout: prazo });
}

// Waits until every animation with an end (a row opening, a transition under way) has ended, so
// what the test measures or reads next is where it rests; endless ones (a beating dot) are left.
export async function animacoesTerminadas(page) {
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && Number.isFinite(a.effect.getComputedTiming().endTime)).map((a) => a.finished.catch(() => {}))));
}

// Waits until the test-side check `cond` (sync or async) holds, looking again every few
// milliseconds; the deadline only guards against a state that never comes, and names `oque`.
export async function esperarQue(cond, oque = 'the awaited state', prazo = 30000) {
  const fim = Date.now() + prazo;
  while (!(await cond())) {
    if (Date.now() > fim) throw new Error('timed out waiting for ' + oque);
    await new Promise((r) => setTimeout(r, ESPIADA_MS));
  }
}
const ESPIADA_MS = 20;

// Runs a page's installed clock `ms` on, in steps shorter than the deadline the shell gives its own
// requests (the health watch's is 30 s), each once every request the page has started has been
// answered. A request still on the network while the clock leaps past its deadline is cut by the
// page, which then takes the program for gone and draws its screen again once it answers (in the
// middle of whatever the test reads next). A test that holds answers back says how many it holds
// (`retidas`, asked again at each step): the others are answered between the steps.
export async function correrRelogio(page, ms, passo = 1000, retidas = () => 0) {
  for (let feito = 0; feito < ms; feito += passo) {
    await page.clock.runFor(Math.min(passo, ms - feito));
    await esperarQue(() => page.evaluate((n) => window.__qnPedidosAbertos <= n, retidas()), 'the page\'s requests answered');
  }
}

// Stops a page's installed clock, which runs with real time until then, a little ahead of its time:
// far enough that its running time cannot pass the stop before the call lands on a loaded machine,
// and short of the shell's request deadlines (the health watch's 30 s), which a leap past fires on a
// request still on its way: the page then takes the program for gone and draws its screen again
// under the test. From there the test runs the clock itself (`runFor` for a few periods,
// `correrRelogio` for longer).
export async function pararRelogio(page, adiante = PARAR_ADIANTE_MS) {
  await page.clock.pauseAt(await page.evaluate((ms) => Date.now() + ms, adiante));
}
const PARAR_ADIANTE_MS = 10000;

// Waits until the element `seletor` holds the focus; a timeout says where the focus is, whether the
// element is there at all, and whether the screen had turned inert (the program seen gone).
export async function esperarFoco(page, seletor, prazo = 30000) {
  try {
    await page.waitForSelector(seletor + ':focus', { timeout: prazo });
  } catch (e) {
    const onde = await page.evaluate((s) => {
      const a = document.activeElement;
      const nome = (el) => (el ? el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '') : 'nothing');
      return { foco: nome(a), existe: !!document.querySelector(s), dialogos: document.querySelectorAll('.modal').length, inerte: !!document.querySelector('#screen')?.inert };
    }, seletor).catch((err) => ({ erro: err.message }));
    throw new Error(`${seletor} did not take the focus: ${JSON.stringify(onde)}\n${e.message}`);
  }
}

// Sends the factory configuration's save that waits for its pause, if one does, at once (the
// wizard's own flush), and waits until the page has handled its answer: a change that should not
// be saved shows here as a request, without waiting out the pause.
export async function salvarPendente(page) {
  await page.evaluate(async () => { await (await import('/web/screens/configuracao.js')).salvarPendente(); });
  await assentada(page);
}

// A page in a fresh browser context (empty local storage), with its console watched. A status
// answer of a refused route is the route's business (tests assert on responses), so the browser's
// "Failed to load resource" lines are not counted; every other console error is.
// `contexto`: further options of the browser context (another `baseURL`, `ignoreHTTPSErrors`...).
export async function abrirPagina(prog, { antes, reduzir, locale = 'pt-BR', contexto = {} } = {}) {
  const ctx = await prog.browser.newContext({ baseURL: prog.base, locale, reducedMotion: reduzir ? 'reduce' : 'no-preference', ...contexto });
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

// The words a field is described by where they show (a refusal said under it, a hint): the texts
// of its aria-describedby elements that are not hidden.
export const palavrasDoCampo = (page, sel) => page.$eval(sel, (i) => (i.getAttribute('aria-describedby') || '')
  .split(/\s+/).map((id) => document.getElementById(id)).filter((e) => e && !e.hidden && e.getClientRects().length)
  .map((e) => e.textContent).join(' '));

// The numbers a refusal's words offer the trader to type (its example, the number the text may
// have meant, the two readings of an ambiguous text), as the words write them, with the refusal's
// key and its example apart: the words are read against the refusals' texts of `catalogo` (the
// screen's language). Null when none reads so.
export function ofertasDaRecusa(catalogo, palavras) {
  const OFERTAS = new Set(['exemplo', 'sugestao', 'lido']);
  for (const [chave, texto] of Object.entries(catalogo)) {
    if (!chave.startsWith('numero.recusa.')) continue;
    const nomes = [];
    const partes = String(texto).split(/(\{[a-z0-9_]+\})/).map((parte) => {
      const m = /^\{([a-z0-9_]+)\}$/.exec(parte);
      if (!m) return parte.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      nomes.push(m[1]);
      return '(.+?)';
    });
    const m = new RegExp('^' + partes.join('') + '$', 's').exec(palavras);
    if (!m) continue;
    const valor = (qual) => (nomes.includes(qual) ? m[nomes.indexOf(qual) + 1] : undefined);
    return { chave, exemplo: valor('exemplo'), ofertas: [...new Set(nomes.map((nome, i) => (OFERTAS.has(nome) ? m[i + 1] : null)).filter((x) => x !== null))] };
  }
  return null;
}

// A number as a screen writes it, read with its decimal mark: every other mark groups thousands; a
// leading minus sign (or U+2212) makes it negative.
export function lerComoATela(decimal, s) {
  const x = Number(s.split(decimal).map((p) => p.replace(/\D/g, '')).join('.'));
  return /^\s*[-\u2212]/.test(s) ? -x : x;
}

// Waits until the shell has run its start-up and opened its first screen.
export async function pronta(page) {
  await page.waitForFunction(() => typeof window.__qnTela === 'string', null, { timeout: 30000 });
}

// An element of each rail screen's own drawing, there once its module has come and drawn in the frame.
export const DESENHO_DA_TELA = {
  inicio: '.ini-topo', dados: '.dd-cab', fabricas: '.fab', master: '.mst', vivo: '.vv-hero', guia: '.gu', ajustes: '#spane > *',
};

// Opens the screen `tela` by its rail entry and waits until it has drawn its first answers
// (`telaDesenhada`; `desenho` by default the screen's own element in DESENHO_DA_TELA).
export async function abrirPeloTrilho(page, tela, desenho = DESENHO_DA_TELA[tela]) {
  assert.ok(desenho, `no element of its own drawing is known for the screen ${tela}`);
  await page.click(`.rail [data-screen="${tela}"]`);
  await page.waitForFunction((n) => window.__qnTela === n, tela);
  await telaDesenhada(page, desenho);
}

// A fresh page on the program's front page, once the shell has opened its first screen.
export async function abrirPronta(prog, opcoes) {
  const p = await abrirPagina(prog, opcoes);
  await p.page.goto('/');
  await pronta(p.page);
  return p;
}

// Waits until the screen open is drawn: every one of `desenhos` (selectors under `#screen`, parts of
// that screen's own drawing that come with its first answers) is there, the shell's drawing of the
// screen up to what its first answers hold is done (the shell's `telaDesenhada`), and then every
// answer the page asked for has been handled. The shell names a screen open at once (`pronta`), while
// its module and first answers may still be on their way; and a module the screen fetches for a part
// of itself is no request `assentada` counts, so the part's own drawing is awaited first. A click, a
// key or a read before then acts on a screen still being built: its later parts replace what was
// acted on, or push it (and a menu opened on it) out of the window. A screen that keeps asking, with
// its answers late, never leaves the network quiet: this waits for the screen instead.
export async function telaDesenhada(page, ...desenhos) {
  const prazo = 30000;
  for (const d of desenhos) await page.waitForSelector('#screen ' + d, { state: 'attached', timeout: prazo });
  let guarda;
  const vencido = new Promise((_, nao) => { guarda = setTimeout(() => nao(new Error(`the screen of ${desenhos.join(', ')} not drawn in ${prazo} ms`)), prazo); });
  try {
    await Promise.race([vencido, page.evaluate(async () => { await (await import('/web/app.js')).telaDesenhada(); })]);
  } finally { clearTimeout(guarda); }
  await assentada(page, prazo);
}

// The factory screen's drawing (`telaDesenhada(page, ...DESENHO_DA_FABRICA)`): its lists, and above
// them the station of the factory's wizard, whose modules come after the lists are asked for.
export const DESENHO_DA_FABRICA = ['#bankbody > *', '#report .nf-etapa'];

// Opens factory `run` ({ id, name }) on the page, as its card in the factory list does, and waits until
// its screen is drawn.
export async function fabricaAberta(page, run) {
  await page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, run);
  await telaDesenhada(page, ...DESENHO_DA_FABRICA);
}

// The factory wizard mounted alone in a fresh host at the top of the page (`#teste-nf`) for a run
// the program answered, on a station; waits for the station's rows.
export async function montarAssistente(page, run, estacao, { modoNumero } = {}) {
  await page.evaluate(async ([run, estacao, modoNumero]) => {
    const app = await import('/web/app.js');
    const nf = await import('/web/screens/nova_fabrica.js');
    if (window.__w) window.__w.destruir();
    document.querySelector('#teste-nf')?.remove();
    const host = document.createElement('div');
    host.id = 'teste-nf';
    document.body.prepend(host);
    app.state.curRun = run;
    window.__w = nf.montarNovaFabrica(host, run, { estacao });
    if (modoNumero) window.__w.ctx.modoNumero = modoNumero;
  }, [run, estacao, modoNumero ?? null]);
  await page.waitForSelector(`#teste-nf .nf-etapa[data-estacao="${estacao}"] .nf-q`);
}

// Holds the `qual`-th GET to `rota` asked from now on until the test lets it go: the answer's `presa`
// is that request once it was asked (`presa.continue()` lets it go); every other request goes on.
export async function prenderLeitura(page, rota, qual = 1) {
  const h = { presa: null };
  let lidas = 0;
  await page.route(rota, (r) => {
    if (r.request().method() === 'GET' && ++lidas === qual) { h.presa = r; return undefined; }
    return r.continue();
  });
  return h;
}

// A JSON request to the program from the test itself (a body makes it a POST); fails the test on
// an answer that is not a success, naming the route, its status and its body.
export async function rotaJson(prog, caminho, corpo) {
  let r;
  try {
    r = await fetch(prog.base + caminho, corpo === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });
  } catch (e) {
    // Refused or cut: say what became of the program.
    throw new Error(`${caminho}: ${e.message}${e.cause ? ' (' + (e.cause.code || e.cause.message) + ')' : ''}\n${await prog.diagnosticoDaFalha()}`);
  }
  const x = await r.json();
  assert.ok(r.ok, caminho + ' ' + r.status + ' ' + JSON.stringify(x));
  return x;
}

// Waits for a toast of the kind ("ok", "bad", "info", "aviso"; null: any kind) whose text matches
// `re` (none: any text), shown since the page loaded (or since `esquecerToasts`) and not yet taken by
// an earlier call: one that came and went before the test looked counts, and one toast answers one
// call. Answers its text. A timeout names the toasts that were shown.
export const toastCom = async (page, tipo, re = /^/) => (await esperarToast(page, tipo, re))[1];

// The same for a toast whose text is exactly `texto`.
export const toastExato = async (page, tipo, texto) => (await esperarToast(page, tipo, texto))[1];

// The same for a toast of any kind whose text matches `re` (a RegExp) or is `re` (a string);
// answers its kind and text, for a test that asserts what kind it was.
export const toastDeQualquerTipo = (page, re) => esperarToast(page, null, re);

async function esperarToast(page, tipo, re) {
  const exato = typeof re === 'string';
  try {
    const h = await page.waitForFunction(([k, fonte, flags]) => {
      const diz = flags === null ? (t) => t === fonte : (t) => new RegExp(fonte, flags).test(t);
      const x = window.__qnToasts.find((v) => !v.usado && (k === null || v.tipo === k) && diz(v.texto));
      if (!x) return null;
      x.usado = true;
      return [x.tipo, x.texto];
    }, [tipo, exato ? re : re.source, exato ? null : re.flags], { timeout: 30000 });
    return await h.jsonValue();
  } catch (e) {
    const vistos = await toastsVistos(page).catch(() => 'the page is gone');
    throw new Error(`no ${tipo ?? 'any'} toast ${exato ? 'saying ' + JSON.stringify(re) : 'matching ' + re}; shown: ${JSON.stringify(vistos)}\n${e.message}`);
  }
}

// Answers a routed request with the program's own answer, its JSON body changed by `mudar` (the body
// in, the body to send out). A page closed while that answer comes (a test ends under a poll, or its
// context is closing before the page says it is closed, or has disposed of the answer being read)
// leaves nothing to answer: that error is let go, any other is not.
export async function responderMudado(page, rota, mudar) {
  try {
    const resp = await rota.fetch();
    return await rota.fulfill({ response: resp, json: await mudar(await resp.json()) });
  } catch (e) {
    if (page.isClosed() || /has been (closed|disposed)/.test(String(e && e.message))) return undefined;
    throw e;
  }
}

// Has the page count its own requests whose address contains `trecho` in `window[nome]`, as it
// makes them (a route the test holds answers none of them, so they are counted when sent).
export async function contarPedidosDe(page, nome, trecho) {
  await page.addInitScript(([n, t]) => {
    window[n] = 0;
    const buscar = window.fetch;
    window.fetch = function (url, ...resto) {
      if (String(url).includes(t)) window[n] += 1;
      return buscar.call(this, url, ...resto);
    };
  }, [nome, trecho]);
}

// Opens the action bar's menu `chave` (its button `#actm-<chave>`) with a click and waits until it
// is open: an entry is pressed only on a menu seen open.
export async function menuDaBarra(page, chave) {
  await page.click('#actm-' + chave);
  await page.waitForSelector(`#actm-${chave}[aria-expanded="true"]`);
}

// A bank's menu worked by keyboard, as the bank strips of the Master and of the results screen
// offer it: Enter on the menu's button (`menu`, focused first; none: the button that has the focus)
// opens it, and its first entry renames the bank to `nome` through the name dialog.
export async function renomearPeloMenu(page, menu, nome) {
  if (menu) await page.focus(menu);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.ctxmenu');
  await page.keyboard.press('Enter');
  await esperarFoco(page, '#qn-pedir-nome');
  await page.fill('#qn-pedir-nome', nome);
  await page.keyboard.press('Enter');
}

// The same menu's second entry, deleting the bank: returns once the confirmation's button shows,
// left for the test to press (by mouse or by keyboard).
export async function apagarPeloMenu(page, menu) {
  if (menu) await page.focus(menu);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.ctxmenu');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal .mft .btn:not(.ghost)');
}

// Fills the program's bank through the bank's own operations (tests/web/semear); answers what the
// seeder prints.
export function semearBanco(prog, plano) {
  const r = spawnSync(SEMEAR, [join(prog.casa, 'databank.sqlite')], { input: JSON.stringify(plano), encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}
