import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { iniciarPrograma, abrirPagina, pronta, assentada, esperarQue, animacoesTerminadas, toastCom, telaDesenhada, pararRelogio } from './harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

const RUNS = [
  { id: 1, name: 'Ágata', symbol: 'EURUSD', timeframe: 'H1', created_at: '2026-01-02 10:00:00', n_approved: 50, arquivada: 0, config_json: '' },
  { id: 2, name: 'beta', symbol: 'GBPUSD', timeframe: 'M5', created_at: '2026-01-03', n_approved: 0, arquivada: 0, active_job: { id: 'j2' }, mining_phase: 'robustez' },
  { id: 3, name: 'Caixa <b>', symbol: 'EURUSD', timeframe: 'M15', n_approved: 7, arquivada: 1, preset_label: 'Rompimento' },
  { id: 4, name: 'delta', symbol: 'XAUUSD', timeframe: 'H4', n_approved: 7, arquivada: 0,
    config_json: JSON.stringify({ saved: { symbol: 'XAUUSD', timeframe: 'H4', so_robustez: true, robustez_ids: [1] } }) },
  { id: 5, name: '__hub__', symbol: '', hub: 0 },
  { id: 6, name: 'Central', symbol: '', hub: 1 },
];

// The factory routes answered by the page itself, over an in-memory list; every request is kept.
async function fabricasFalsas(page, runs) {
  const lista = structuredClone(runs);
  const pedidos = [];
  await page.route(/\/api\/(runs|jobs|strategies\/impacto)(\/.*)?$/, async (r) => {
    const req = r.request();
    const caminho = new URL(req.url()).pathname;
    const corpo = req.postData() ? JSON.parse(req.postData()) : null;
    pedidos.push([req.method(), caminho, corpo]);
    const json = (status, b) => r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(b) });
    if (caminho === '/api/runs' && req.method() === 'GET') return json(200, lista);
    if (caminho === '/api/runs' && req.method() === 'POST') {
      const novo = { id: 100 + lista.length, name: corpo.name, n_mined_total: 0 };
      lista.push(novo);
      return json(200, novo);
    }
    const m = caminho.match(/^\/api\/runs\/(\d+)(?:\/(\w+))?$/);
    const run = m && lista.find((x) => x.id === Number(m[1]));
    if (m && !m[2]) return run ? json(200, run) : json(404, { detail: 'sem fábrica' });
    if (m && m[2] === 'rename') { run.name = corpo.name; return json(200, run); }
    if (m && m[2] === 'duplicate') { lista.push({ ...run, id: 200 + lista.length, name: run.name + ' (2)' }); return json(200, {}); }
    if (m && m[2] === 'arquivar') { run.arquivada = corpo.arquivada ? 1 : 0; return json(200, run); }
    if (m && m[2] === 'delete') { lista.splice(lista.indexOf(run), 1); return json(200, { ok: true }); }
    if (m && m[2] === 'mine') { run.active_job = { id: 'j' + run.id }; return json(200, { job_id: 'j' + run.id }); }
    if (caminho === '/api/strategies/impacto') return json(200, { itens: [] });
    return json(404, { detail: 'rota falsa' });
  });
  return { lista, pedidos };
}

async function abrirLista(opcoes = {}, runs = RUNS) {
  let falsas;
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      falsas = await fabricasFalsas(page, runs);
      if (opcoes.armazenado) await page.addInitScript((a) => { for (const [k, v] of Object.entries(a)) localStorage.setItem(k, v); }, opcoes.armazenado);
    },
  });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('[data-screen="fabricas"]');
  await p.page.waitForSelector(runs.length ? '.fcard, .fvazio' : '.fp');
  return { p, falsas, page: p.page };
}

const nomes = (page) => page.$$eval('.fcard .nm', (els) => els.map((e) => e.textContent));

test('filters and orders put mining factories first and hide the Central', async () => {
  const { p, page } = await abrirLista({ armazenado: { 'qn.fab.ativo': 'USDJPY' } });
  const casos = [
    // [state, order, symbol, expected names]
    [null, null, null, ['beta', 'delta', 'Ágata']],
    [null, 'aprovadas', null, ['beta', 'Ágata', 'delta']],
    [null, 'nome', null, ['beta', 'Ágata', 'delta']],
    ['todas', 'nome', null, ['beta', 'Ágata', 'Caixa <b>', 'delta']],
    ['arquivadas', null, null, ['Caixa <b>']],
    ['todas', 'ativo', null, ['beta', 'Ágata', 'Caixa <b>', 'delta']],
    ['todas', 'recentes', 'EURUSD', ['Caixa <b>', 'Ágata']],
  ];
  assert.equal(await page.evaluate(() => localStorage.getItem('qn.fab.ativo')), '', 'a symbol without factories is cleared');
  for (const [estado, ordem, ativo, esperado] of casos) {
    if (estado) await page.click(`#seg [data-v="${estado}"]`);
    else await page.click('#seg [data-v="ativas"]');
    await page.selectOption('#fordem', ordem || 'recentes');
    await page.selectOption('#fativo', ativo || '');
    // The count alone can match before a new order is drawn (3 cards either way): wait for the
    // names, then compare them for a readable failure.
    await page.waitForFunction((e) => JSON.stringify([...document.querySelectorAll('.fcard .nm')].map((x) => x.textContent)) === e,
      JSON.stringify(esperado), { timeout: 30000 }).catch(() => {});
    assert.deepEqual(await nomes(page), esperado, `${estado} ${ordem} ${ativo}`);
  }
  assert.match(await page.textContent('#fcount'), /2.*4/);
  await page.click('#seg [data-v="todas"]');
  await page.selectOption('#fativo', '');
  await page.waitForSelector('.fcard.mining');
  assert.equal(await page.evaluate(() => localStorage.getItem('qn.fab.ordem')), 'recentes');
  // The mining row shows its phase and a stop button; the name is text, not markup.
  assert.ok(await page.$('.fcard.mining [data-stop="2"] ') && await page.$('.fcard.mining .fbadge'));
  assert.equal(await page.$('.fcard .nm b'), null);
  await p.fechar();
});

test('automatic colours: colliding hashes get distinct colours and a user colour is honoured', async () => {
  const { p, page } = await abrirLista();
  const r = await page.evaluate(async () => {
    const m = await import('/web/screens/fabricas.js');
    // Find two symbols with the same hash.
    const h = m.hashDoAtivo('AAA');
    let outro = null;
    for (let i = 0; i < 2000 && !outro; i++) if (m.hashDoAtivo('S' + i) === h) outro = 'S' + i;
    const runs = [{ id: 5, symbol: outro }, { id: 3, symbol: 'aaa' }];
    return { h, outro, auto: m.coresAutomaticas(runs, {}), escolhido: m.coresAutomaticas(runs, { AAA: h + 10 }), idx: m.indiceDaCor('ZZZ', { ZZZ: 3 }, { ZZZ: 7 }) };
  });
  assert.equal(r.auto.AAA, r.h, 'the older symbol keeps its hash colour');
  assert.equal(r.auto[r.outro], (r.h + 1) % 10);
  assert.equal(r.escolhido.AAA, r.h);
  assert.equal(r.idx, 3);
  await p.fechar();
});

// Ten symbols: their automatic colours take the ten hues of the palette, one each.
const DEZ = ['EURUSD', 'GBPUSD', 'USDJPY', 'XAUUSD', 'US30', 'BTCUSD', 'AUDUSD', 'NZDUSD', 'USDCAD', 'USDCHF']
  .map((symbol, i) => ({ id: i + 1, name: 'F' + i, symbol, timeframe: 'M15', n_approved: 1, arquivada: 0, config_json: '' }));

test('asset chips in ten hues and three themes: every symbol and timeframe readable, the timeframe dimmer wherever the hue leaves room', async () => {
  const falhas = [];
  for (const tema of ['vorlith', 'dark', 'light']) {
    const { p, page } = await abrirLista({ armazenado: { qn_theme: tema } }, DEZ);
    await page.waitForFunction((n) => document.querySelectorAll('.fcard').length === n, DEZ.length);
    await animacoesTerminadas(page);
    await assentada(page);
    await page.evaluate(AXE);
    // axe's contrast figure for each chip's symbol and for its timeframe.
    const chips = await page.evaluate(async () => {
      const r = await window.axe.run(document.querySelector('#grid'), { runOnly: ['color-contrast'], elementRef: true });
      const nos = [...r.passes, ...r.violations, ...r.incomplete].flatMap((v) => v.nodes);
      const razao = (el) => { const no = nos.find((x) => x.element === el); return no ? no.any[0]?.data?.contrastRatio ?? 0 : null; };
      return [...document.querySelectorAll('.fchip')].map((c) => ({
        matiz: Number(/hsl\((\d+) /.exec(c.getAttribute('style') || '')?.[1]), simbolo: razao(c), tempo: razao(c.querySelector('small')),
        nome: c.textContent.trim(),
      }));
    });
    assert.deepEqual(chips.map((c) => c.matiz).sort((a, b) => a - b), [27, 45, 96, 158, 187, 211, 240, 265, 320, 350], tema);
    for (const c of chips) {
      const onde = `${tema}, hue ${c.matiz} (${c.nome}): symbol ${c.simbolo}, timeframe ${c.tempo}`;
      if (!(c.simbolo >= 4.5 && c.tempo >= 4.5)) falhas.push(onde + ': below 4.5:1');
      else if (c.tempo > c.simbolo + 0.01) falhas.push(onde + ': the timeframe stands out more than the symbol');
      else if (c.simbolo >= 6 && c.tempo > c.simbolo * 0.9) falhas.push(onde + ': the timeframe is not dimmer though the hue has room');
    }
    await p.fechar();
  }
  assert.deepEqual(falhas, []);
});

test('an archived row reads quieter than a live one yet every text on it keeps its contrast, in each theme', async () => {
  const runs = [
    { id: 1, name: 'Viva', symbol: 'EURUSD', timeframe: 'H1', n_approved: 5, n_arquivadas: 2, arquivada: 0, preset_label: 'Rompimento' },
    { id: 2, name: 'Guardada', symbol: 'EURUSD', timeframe: 'M15', n_approved: 7, n_arquivadas: 1, arquivada: 1, preset_label: 'Rompimento' },
  ];
  const falhas = [];
  for (const tema of ['vorlith', 'dark', 'light']) {
    const { p, page } = await abrirLista({ armazenado: { qn_theme: tema, 'qn.fab.estado': 'todas' } }, runs);
    await page.waitForSelector('.fcard.arq');
    await animacoesTerminadas(page);
    await assentada(page);
    await page.evaluate(AXE);
    const r = await page.evaluate(async () => {
      const res = await window.axe.run(document.querySelector('#grid'), { runOnly: ['color-contrast'], elementRef: true });
      const nos = [...res.passes, ...res.violations, ...res.incomplete].flatMap((v) => v.nodes);
      const razao = (el) => nos.find((x) => x.element === el)?.any[0]?.data?.contrastRatio ?? null;
      const curtas = res.violations.flatMap((v) => v.nodes.map((x) => x.target.join(' ') + ' — ' + (x.any[0]?.message || '')));
      const linha = (id) => {
        const el = document.querySelector(`.fcard[data-run="${id}"]`);
        return { nome: razao(el.querySelector('.nm')), contagem: razao(el.querySelector('.fpe b')) };
      };
      return { curtas, viva: linha(1), guardada: linha(2) };
    });
    falhas.push(...r.curtas.map((x) => `${tema}: ${x}`));
    for (const k of ['nome', 'contagem']) {
      if (!(r.guardada[k] < r.viva[k])) falhas.push(`${tema}: the archived row's ${k} (${r.guardada[k]}) is not quieter than the live row's (${r.viva[k]})`);
    }
    await p.fechar();
  }
  assert.deepEqual(falhas, []);
});

test('row actions: rename, duplicate, archive, start and a colour stored in the settings', async () => {
  const { p, page, falsas } = await abrirLista();
  const menu = async (id, acao) => {
    await page.click(`[data-menu="${id}"]`);
    await page.click(`.fcard-menu [data-acao="${acao}"]`);
  };
  // The new name is asked in the program's own dialog, the old one proposed.
  await menu(1, 'renomear');
  await page.waitForSelector('.mcard #qn-pedir-nome:focus');
  await page.fill('#qn-pedir-nome', '  Novo nome  ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => [...document.querySelectorAll('.fcard .nm')].some((e) => e.textContent === 'Novo nome'));
  await menu(1, 'duplicar');
  await page.waitForFunction(() => [...document.querySelectorAll('.fcard .nm')].some((e) => e.textContent === 'Novo nome (2)'));
  await menu(4, 'arquivar');
  await page.waitForFunction(() => ![...document.querySelectorAll('.fcard .nm')].some((e) => e.textContent === 'delta'));
  const feitos = falsas.pedidos.filter(([m]) => m === 'POST').map(([, c, b]) => [c, b]);
  assert.deepEqual(feitos, [['/api/runs/1/rename', { name: 'Novo nome' }], ['/api/runs/1/duplicate', {}], ['/api/runs/4/arquivar', { arquivada: true }]]);

  // Start: a never-configured factory opens with a notice and sends nothing.
  await page.click('#seg [data-v="todas"]');
  await page.click('[data-play="1"]');
  await page.waitForFunction(() => window.__qnTela === 'resultados');
  assert.ok(!falsas.pedidos.some(([m, c]) => c.endsWith('/mine')));
  await page.click('[data-screen="fabricas"]');
  await page.waitForSelector('[data-play="4"]');
  await page.click('[data-play="4"]');
  await page.waitForSelector('.fcard.mining [data-stop="4"]');
  const mine = falsas.pedidos.find(([, c]) => c === '/api/runs/4/mine');
  assert.deepEqual(mine[2], { symbol: 'XAUUSD', timeframe: 'H4', continuous: true });

  // Colour: a swatch is stored in the real settings and paints the chip.
  await menu(1, 'cor');
  const antes = await page.getAttribute('[data-run="1"] .fchip', 'style');
  await page.click('.fcor-pick .fcor[data-i="7"]');
  await page.waitForSelector('.fcor-pick', { state: 'detached' });
  const ajustes = await (await fetch(prog.base + '/api/settings')).json();
  assert.deepEqual(ajustes.asset_colors, { EURUSD: 7 });
  await page.waitForFunction((a) => document.querySelector('[data-run="1"] .fchip').getAttribute('style') !== a, antes);
  assert.match(await page.getAttribute('[data-run="1"] .fchip', 'style'), /hsl\(158 /);
  await menu(1, 'cor');
  await page.click('.fcor-pick .btn.ghost');
  await page.waitForSelector('.fcor-pick', { state: 'detached' });
  assert.deepEqual((await (await fetch(prog.base + '/api/settings')).json()).asset_colors, { EURUSD: null }, 'the automatic colour replaces the stored choice');
  await page.reload();
  await pronta(page);
  await page.click('[data-screen="fabricas"]');
  await telaDesenhada(page, '[data-run="1"] .fchip');
  assert.equal(await page.getAttribute('[data-run="1"] .fchip', 'style'), antes, 'after a reload the chip has its automatic colour again');
  await p.fechar();
});

test('a mining factory cannot be deleted; an idle one is, after the confirmation', async () => {
  const { p, page, falsas } = await abrirLista();
  await page.click('[data-menu="2"]');
  await page.click('.fcard-menu [data-acao="apagar"]');
  await toastCom(page, 'bad');
  assert.ok(!falsas.pedidos.some(([m, c]) => c.endsWith('/delete') || c.endsWith('/impacto')));
  await page.click('[data-menu="1"]');
  await page.click('.fcard-menu [data-acao="apagar"]');
  // The program's own confirmation, never the browser's.
  await page.click('.modal .mft .btn:not(.ghost)');
  await page.waitForFunction(() => !document.querySelector('[data-run="1"]'));
  assert.ok(falsas.pedidos.some(([m, c]) => m === 'POST' && c === '/api/runs/1/delete'));
  await p.fechar();
});

test('an empty bank shows the start panel, which gives way to the list when a factory appears', async () => {
  const { p, page, falsas } = await abrirLista({}, []);
  const passos = await page.$$eval('.fp-passo', (els) => els.map((e) => [e.dataset.passo, e.className, !!e.querySelector('.fp-st')]));
  assert.deepEqual(passos.map((x) => x[0]), ['dados', 'criar', 'minerar']);
  assert.match(passos[0][1], /viva/);
  assert.doesNotMatch(passos[0][1], /feita/);
  assert.ok(await page.$('.fp-passo[data-passo="criar"] .fp-aviso'));
  assert.ok(await page.evaluate(() => document.querySelector('.fab').classList.contains('vazia')));
  falsas.lista.push({ id: 9, name: 'nova', symbol: 'EURUSD', timeframe: 'H1' });
  await page.waitForSelector('.fcard[data-run="9"]', { timeout: 30000 });  // the next look, every 2.5 s
  await p.fechar();
});

test('a damaged bank (503) shows its reason with the verified copies and how to restore, then the list once it answers', async () => {
  const { p, page, falsas } = await abrirLista({}, RUNS);
  let quebrado = true;
  await page.route('**/api/runs', (r) => (quebrado && r.request().method() === 'GET'
    ? r.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ detail: 'O banco /h/databank.sqlite está danificado (malformed).', banco: true }) })
    : r.fallback()));
  await page.route('**/api/backups', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
    db: '/h/databank.sqlite', arquivos: [
      { nome: 'b2.sqlite', caminho: '/h/backups/b2.sqlite', quando: '02/01/2026 10:00' },
      { nome: 'b1.sqlite', caminho: '/h/backups/b1.sqlite', quando: '01/01/2026 10:00' }] }) }));
  await page.waitForSelector('.fbanco', { timeout: 30000 });
  assert.equal(await page.$('.fcard'), null);
  const texto = await page.textContent('.fbanco');
  assert.match(texto, /danificado \(malformed\)/);
  assert.deepEqual(await page.$$eval('.fbanco-copias code', (els) => els.map((e) => e.textContent)), ['/h/backups/b2.sqlite', '/h/backups/b1.sqlite']);
  assert.ok(texto.includes('databank.sqlite-wal') && texto.includes('databank.sqlite-shm'), texto);
  quebrado = false;
  await page.waitForSelector('.fcard', { timeout: 30000 });
  assert.equal(await page.$('.fbanco'), null);
  assert.ok(falsas.pedidos.length > 0);
  await p.fechar();
});

test('start panel states for 0, 3 and an unknown number of assets', async () => {
  const { p, page } = await abrirLista({}, []);
  const r = await page.evaluate(async () => {
    const m = await import('/web/screens/fabricas_porta.js');
    const el = document.createElement('div');
    const ler = (n) => { m.montarPorta(el, { nAtivos: n }); return [...el.querySelectorAll('.fp-passo')].map((li) => [li.className, li.querySelector('.fp-st')?.textContent ?? null, !!li.querySelector('.fp-aviso')]); };
    return { zero: ler(0), tres: ler(3), nulo: ler(null), cliente: m.fabricasDoCliente([{ id: 1, hub: 1 }, { id: 2, name: '__hub__', hub: 0 }, { id: 3, name: 'x', hub: '0' }, null]).map((x) => x.id), nada: m.montarPorta(null, {}) };
  });
  assert.deepEqual(r.zero.map((x) => x[0]), ['fp-passo viva', 'fp-passo', 'fp-passo']);
  assert.ok(r.zero[0][1] && r.zero[1][2]);
  assert.deepEqual(r.tres.map((x) => x[0]), ['fp-passo feita', 'fp-passo viva', 'fp-passo']);
  assert.match(r.tres[0][1], /3/);
  assert.ok(!r.tres[1][2], 'no note once there is an asset');
  assert.equal(r.nulo[0][1], null);
  assert.deepEqual(r.cliente, [3]);
  assert.equal(r.nada, null);
  await p.fechar();
});

// Between two cards of the start panel a chevron leads from one step to the next: something of the
// later card shows in the gap (beside it, or above it once the cards stack), green after a done step.
test('start panel: a chevron joins each card to the next, green after a done step, side by side and stacked', async () => {
  const { p, page } = await abrirLista({}, []);
  const casos = [
    ['side by side, nothing done', 1300, 0, ['faint', 'faint']],
    ['side by side, data done', 1300, 3, ['green', 'faint']],
    ['stacked, data done', 700, 3, ['green', 'faint']],
  ];
  for (const [caso, largura, nAtivos, cores] of casos) {
    await page.setViewportSize({ width: largura, height: 1000 });
    const r = await page.evaluate(async (n) => {
      const m = await import('/web/screens/fabricas_porta.js');
      const grade = document.querySelector('#grid');
      m.montarPorta(grade, { nAtivos: n });
      await new Promise((ok) => requestAnimationFrame(() => setTimeout(ok)));
      const cor = (v) => { const el = document.createElement('i'); el.style.color = `var(--${v})`; document.body.append(el); const c = getComputedStyle(el).color; el.remove(); return c; };
      const tons = { [cor('green')]: 'green', [cor('faint')]: 'faint' };
      const cartoes = [...grade.querySelectorAll('.fp-passo')];
      return cartoes.slice(1).map((li) => {
        const a = li.previousElementSibling.getBoundingClientRect(), b = li.getBoundingClientRect();
        const empilhadas = b.top >= a.bottom;
        // Every point of the gap between the two cards: does the later card draw anything there?
        let visto = false;
        const [x0, x1, y0, y1] = empilhadas ? [b.left, b.right, a.bottom, b.top] : [a.right, b.left, b.top, b.bottom];
        for (let x = Math.ceil(x0); x < x1 && !visto; x++) for (let y = Math.ceil(y0); y < y1 && !visto; y++) visto = document.elementFromPoint(x, y) === li;
        return { empilhadas, visto, cor: tons[getComputedStyle(li, '::before').color] || getComputedStyle(li, '::before').color };
      });
    }, nAtivos);
    const empilhadas = largura < 1000;
    assert.deepEqual(r, cores.map((cor) => ({ empilhadas, visto: true, cor })), caso);
  }
  await p.fechar();
});

test('leaving the list while its settings are on their way leaves no error behind', async () => {
  const { p, page } = await abrirLista();
  let soltar;
  const preso = new Promise((r) => { soltar = r; });
  await page.route('**/api/settings', async (r) => { await preso; await r.continue(); });
  await page.click('[data-screen="ajustes"]');
  await page.click('[data-screen="fabricas"]');
  await page.click('[data-screen="ajustes"]');
  await page.waitForFunction(() => window.__qnTela === 'ajustes');
  soltar();
  await assentada(page);  // the late answers have been handled
  await p.fechar();
});

test('a slow answer to the list poll starts no second request beside it, and the poll goes on once it comes', async () => {
  let segurar = false, soltar, chegou;
  const solta = new Promise((r) => { soltar = r; });
  const segurado = new Promise((r) => { chegou = r; });
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.clock.install();
      // The page counts the list's own requests as it makes them. The shell's health check keeps
      // no deadline here: the page's clock runs ahead of the answers, and a check it cut short
      // would have the shell draw the screen again as the program "came back".
      await page.addInitScript(() => {
        window.__pedidosDaLista = 0;
        const buscar = window.fetch;
        window.fetch = function (url, ...resto) {
          if (String(url).includes('/api/health') && resto[0]) resto[0] = { ...resto[0], signal: undefined };
          if (/\/api\/runs$/.test(String(url)) && /fabricas\.js/.test(new Error().stack)) {
            window.__pedidosDaLista += 1;
            const o = resto[0] || {};
            resto[0] = { ...o, headers: { ...(o.headers || {}), 'x-da-lista': '1' } };
          }
          return buscar.call(this, url, ...resto);
        };
      });
      await page.route(/\/api\/runs$/, async (r) => {
        // Once the list is drawn, the next answer to the list is held until the test lets it go.
        if (segurar && r.request().headers()['x-da-lista']) { segurar = false; chegou(); await solta; }
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(RUNS) });
      });
    },
  });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await page.click('[data-screen="fabricas"]');
  await page.waitForSelector('.fcard');
  await assentada(page);
  const pedidos = () => page.evaluate(() => window.__pedidosDaLista);
  // The page's time stops (`pararRelogio`); the next poll's request is held while five periods pass.
  await pararRelogio(page);
  await esperarQue(() => page.evaluate(() => window.__qnPedidosAbertos === 0), 'the readings so far answered');
  const antes = await pedidos();
  segurar = true;
  await page.clock.runFor(2500);
  await segurado;
  assert.equal(await pedidos(), antes + 1);
  await page.clock.runFor(5 * 2500);
  assert.equal(await pedidos(), antes + 1, 'no request beside the one in flight');
  soltar();
  await esperarQue(() => page.evaluate(() => window.__qnPedidosAbertos === 0), 'the held answer handled');
  await page.clock.runFor(2500);
  assert.equal(await pedidos(), antes + 2, 'the next period asks again');
  await p.fechar();
});
