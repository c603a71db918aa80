// The home screen: counters, resume card, doors, the conveyor under reduced motion and the
// version chip that opens the update panel in place. The real program answers every route; the page
// answers the update status where a state (or a refusal) is needed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarPrograma, abrirPagina, pronta, assentada, esperarQue, prenderLeitura } from './harness.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const SEMEAR = process.env.VORLITH_SEMEAR || join(aqui, '..', '..', 'build', 'bin', 'semear_banco');

let vazio, cheio, cat;
before(async () => {
  vazio = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' } });
  cheio = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' }, ativo: true });
  const aprovada = { status: 'APROVADO', metrics: { pf: 1.4 } };
  const plano = { runs: [
    { name: 'Ouro M30', symbol: 'XAUUSD', timeframe: 'M30', mined: 250000, strategies: Array.from({ length: 1234 }, () => aprovada) },
    { name: 'Sem ativo', symbol: '', timeframe: '', strategies: [] },
  ] };
  const r = spawnSync(SEMEAR, [join(cheio.casa, 'databank.sqlite')], { input: JSON.stringify(plano), encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  cat = await (await fetch(vazio.base + '/api/i18n/pt')).json();
});
after(async () => { await vazio?.fechar(); await cheio?.fechar(); });

const json = (r, status, b) => r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(b) });
const naTela = (page) => page.waitForSelector('.ini .ini-rodape');
const textos = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

test('a first start with nothing: empty counts, no card, no badges, no mined line, no timer, no chip on a refused status', async () => {
  const p = await abrirPagina(vazio);
  const status = [];
  p.page.on('response', (r) => { if (r.url().endsWith('/api/update/status')) status.push(r.status()); });
  await p.page.route('**/api/update/status', (r) => json(r, 501, { detail: cat['erro.nao_disponivel'] }));
  await p.page.goto('/');
  await pronta(p.page);
  assert.equal(await p.page.evaluate(() => window.__qnTela), 'inicio');
  await naTela(p.page);
  assert.deepEqual(status, [501]);
  assert.equal(await p.page.$('#ini-versao'), null, 'a refused status draws no chip');
  assert.equal(await p.page.$('.ini-retomar'), null);
  assert.equal(await p.page.$('.ini-conta'), null);
  assert.equal(await p.page.$('.inl-sorteadas'), null);
  // A count of nothing is left blank: the footer names the three totals without a figure.
  assert.deepEqual(await p.page.$$eval('.ini-rodape b', (els) => els.map((e) => e.textContent)), ['', '', '']);
  assert.deepEqual(await p.page.$$eval('.ini-rodape > span:not(.ini-offline)', (els) => els.map((e) => e.textContent)),
    ['inicio.rodape.ativos_html', 'inicio.rodape.fabricas_html', 'inicio.rodape.aprovadas_html'].map((k) => cat[k].replace(/<[^>]+>/g, '').replace('{n}', '')));
  assert.equal((await p.page.evaluate(async () => (await import('/web/screens/inicio.js?v=' + (await import('/web/app.js')).V)).test_estado())).timer, false);
  // The conveyor's fixed parts: four stations, three links, three gates of five candidates.
  assert.equal(await p.page.$$eval('.inl-est', (e) => e.length), 4);
  assert.equal(await p.page.$$eval('.inl-elo', (e) => e.length), 3);
  assert.deepEqual(await p.page.$$eval('.inl-portao:not(.inl-resultado)', (rs) => rs.map((r) => [...r.querySelectorAll('.inl-luz')].map((l) => l.classList[1]).join(' '))), [
    'verm verde verde verm verde', 'vazia verde verm vazia verde', 'vazia verm vazia vazia verde']);
  assert.deepEqual(await textos(p.page, '.inl-res'), ['✕', '✕', '✕', '✕', '✓']);
  await p.fechar();
});

// A home screen left before its lists came (a busy program) asks for none of the rest: the screen
// the trader went to is not crossed by the readings of one no longer shown. It reads the factories
// (again, over an empty bank: the shell read them before the first screen), then the asset list
// (the shell's rail asked for it once before), then the update status: the factories, and then the
// asset list, are held until the trader has gone to the guide.
test('the home screen left while its lists are on their way asks for no more of them', async () => {
  const casos = [
    ['the factories', /\/api\/runs$/, 2, ['/api/assets', '/api/update/status']],
    ['the asset list', /\/api\/assets$/, 2, ['/api/update/status']],
  ];
  for (const [nome, rota, qual, depois] of casos) {
    const p = await abrirPagina(vazio);
    const { page } = p;
    const leitura = await prenderLeitura(page, rota, qual);
    const pedidos = Object.fromEntries(depois.map((c) => [c, 0]));
    page.on('request', (r) => { const c = new URL(r.url()).pathname; if (c in pedidos) pedidos[c] += 1; });
    await page.goto('/');
    await pronta(page);
    assert.equal(await page.evaluate(() => window.__qnTela), 'inicio', nome);
    await esperarQue(() => leitura.presa !== null, `the home screen's reading of ${nome}`);
    await page.click('.rail [data-screen="guia"]');
    await page.waitForFunction(() => window.__qnTela === 'guia');
    const antes = { ...pedidos };
    await leitura.presa.continue();
    await assentada(page);
    for (const c of depois) assert.equal(pedidos[c] - antes[c], 0, `${nome}: no ${c} asked for by the screen left`);
    assert.equal(await page.evaluate(() => window.__qnTela), 'guia', nome);
    assert.equal(await page.$('#screen .ini'), null, `${nome}: the home screen is not drawn over the guide`);
    await p.fechar();
  }
});

test('counters, the resume card and the doors of a bank with factories and an asset', async () => {
  const p = await abrirPagina(cheio);
  await p.page.goto('/');
  await pronta(p.page);
  await naTela(p.page);
  assert.deepEqual(await p.page.$$eval('.ini-rodape b', (els) => els.map((e) => e.textContent)), ['1', '2', '1,234']);
  assert.deepEqual(await p.page.$$eval('.ini-porta', (els) => els.map((e) => [e.dataset.porta, e.querySelector('.ini-conta')?.textContent || ''])), [
    ['dados', '1'], ['fabricas', '2'], ['master', ''], ['vivo', ''], ['guia', ''], ['ajustes', '']]);
  // No factory is open: the first of the list is offered.
  const primeira = await p.page.evaluate(async () => (await import('/web/app.js')).state.runs[0].name);
  assert.equal(await p.page.textContent('.ini-retomar h2'), primeira);
  const metas = { 'Ouro M30': 'XAUUSD M30 · ' + cat['inicio.aberta.aprovadas'].replace('{n}', '1,234'), 'Sem ativo': cat['inicio.aberta.aprovadas'].replace('{n}', '0') };
  assert.equal(await p.page.textContent('.ini-meta'), metas[primeira]);
  // The factory open in the shell wins over the list's first.
  const outra = primeira === 'Ouro M30' ? 'Sem ativo' : 'Ouro M30';
  await p.page.evaluate(async (nome) => { const m = await import('/web/app.js'); m.state.curRun = m.state.runs.find((r) => r.name === nome); m.go('inicio'); }, outra);
  await p.page.waitForFunction((nome) => document.querySelector('.ini-retomar h2')?.textContent === nome, outra);
  assert.equal(await p.page.textContent('.ini-meta'), metas[outra]);
  // The mined line counts the drawn strategies.
  assert.ok(await p.page.$('.inl-sorteadas'));
  // Every door opens its screen; the new-factory button the factory list; the card the factory.
  for (const porta of ['dados', 'fabricas', 'master', 'vivo', 'guia', 'ajustes']) {
    await p.page.click('.rail [data-screen="inicio"]');
    await naTela(p.page);
    await p.page.click(`[data-porta="${porta}"]`);
    await p.page.waitForFunction((x) => window.__qnTela === x, porta);
  }
  await p.page.click('.rail [data-screen="inicio"]');
  await naTela(p.page);
  await p.page.click('#ini-nova');
  await p.page.waitForFunction(() => window.__qnTela === 'fabricas');
  await p.page.click('.rail [data-screen="inicio"]');
  await naTela(p.page);
  await p.page.click('#ini-abrir');
  await p.page.waitForFunction(() => window.__qnTela === 'resultados');
  assert.equal(await p.page.evaluate(async () => (await import('/web/app.js')).state.curRun.name), outra);
  await p.fechar();
});

test('the mined counter rolls while the conveyor moves and stops once its element leaves the page', async () => {
  const p = await abrirPagina(cheio);
  await p.page.goto('/');
  await pronta(p.page);
  await naTela(p.page);
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.querySelector('.inl-esteira')).getPropertyValue('--inl-anda').trim()), '1');
  assert.equal((await p.page.evaluate(async () => (await import('/web/screens/inicio.js?v=' + (await import('/web/app.js')).V)).test_estado())).timer, true);
  await p.page.click('.rail [data-screen="guia"]');
  await p.page.waitForFunction(async () => !(await import('/web/screens/inicio.js?v=' + (await import('/web/app.js')).V)).test_estado().timer);
  await p.fechar();
});

test('reduced motion: nothing moves, reels rest on their values, the mined number is whole, no timer', async () => {
  const p = await abrirPagina(cheio, { reduzir: true });
  await p.page.goto('/');
  await pronta(p.page);
  await naTela(p.page);
  const r = await p.page.evaluate(async () => {
    const est = (await import('/web/screens/inicio.js?v=' + (await import('/web/app.js')).V)).test_estado();
    const fitas = [...document.querySelectorAll('.inl-fita')].map((f) => [getComputedStyle(f).transform, getComputedStyle(f).animationName]);
    const janela = [...document.querySelectorAll('.inl-janela')].map((j) => {
      const jr = j.getBoundingClientRect();
      return [...j.querySelectorAll('span')].filter((s) => { const sr = s.getBoundingClientRect(); return sr.top >= jr.top - 1 && sr.bottom <= jr.bottom + 1; }).map((s) => s.textContent);
    });
    const animados = [...document.querySelectorAll('.ini *')].filter((e) => getComputedStyle(e).animationName !== 'none').length;
    return { timer: est.timer, sorteadas: est.sorteadas, fitas, janela, animados, num: document.querySelector('.inl-num').textContent };
  });
  assert.equal(r.timer, false);
  assert.equal(r.animados, 0, 'no animation runs');
  assert.equal(r.num, '250,000');
  assert.deepEqual(r.janela, [[cat['inicio.l.entrada_2']], [cat['inicio.l.confirma_2']], [cat['inicio.l.stop_1']]]);
  await p.fechar();
});

const BASE = { current: '1.0.0', latest: '1.1.0', available: false, conferido_recente: false, conferido_dias: 0, aqui: true, download: { estado: 'parado' } };

test('the version chip, state by state', async () => {
  const casos = [
    ['a new version', { available: true, conferido_recente: true }, 'nova', cat['inicio.versao.nova'].replace('{v}', '1.1.0'), cat['inicio.atualizar.dica']],
    ['up to date', { conferido_recente: true }, 'ok', cat['inicio.versao.ok'].replace('{v}', '1.0.0'), cat['inicio.versao.dica']],
    ['checked a day ago', { conferido_dias: 1 }, 'neutro', cat['inicio.versao.conferida.um'].replace('{v}', '1.0.0').replace('{n}', '1'), cat['inicio.versao.sem_conferir.dica']],
    ['checked 3 days ago', { conferido_dias: 3 }, 'neutro', cat['inicio.versao.conferida.varios'].replace('{v}', '1.0.0').replace('{n}', '3'), cat['inicio.versao.sem_conferir.dica']],
    ['never checked', { conferido_dias: undefined }, 'neutro', cat['inicio.versao.nao_conferida'].replace('{v}', '1.0.0'), cat['inicio.versao.sem_conferir.dica']],
  ];
  const p = await abrirPagina(vazio);
  let atual = BASE;
  await p.page.route('**/api/update/status', (r) => json(r, 200, atual));
  await p.page.goto('/');
  await pronta(p.page);
  for (const [nome, extra, classe, texto, dica] of casos) {
    atual = { ...BASE, ...extra };
    await p.page.click('.rail [data-screen="guia"]');
    await p.page.click('.rail [data-screen="inicio"]');
    await p.page.waitForSelector('#ini-versao');
    const [c, tx, ti] = await p.page.$eval('#ini-versao', (b) => [b.className, b.textContent, b.title]);
    assert.equal(c, 'ini-versao ' + classe, nome);
    assert.equal(tx, texto, nome);
    assert.equal(ti, dica, nome);
  }
  await p.fechar();
});

test('the chip opens the update panel in place: toggled twice, mounted once, closed from inside with the focus back', async () => {
  const p = await abrirPagina(vazio);
  await p.page.route('**/api/update/status', (r) => json(r, 200, { ...BASE, conferido_recente: true }));
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.waitForSelector('#ini-versao');
  const estado = () => p.page.evaluate(() => {
    const b = document.querySelector('#ini-versao');
    const painel = document.querySelector('#ini-painel');
    return [b.getAttribute('aria-expanded'), painel.hidden, painel.querySelectorAll('.atz-topo').length];
  });
  assert.equal(await p.page.getAttribute('#ini-versao', 'aria-controls'), 'ini-painel');
  assert.deepEqual(await estado(), ['false', true, 0]);
  const antes = await p.page.evaluate(async () => (await import('/web/screens/atualizacao.js')).test_estado().pintores);
  await p.page.click('#ini-versao');
  await p.page.waitForSelector('#ini-painel .atz-topo');
  assert.deepEqual(await estado(), ['true', false, 1]);
  await p.page.click('#ini-versao');
  assert.deepEqual(await estado(), ['false', true, 1]);
  await p.page.click('#ini-versao');
  assert.deepEqual(await estado(), ['true', false, 1]);
  const depois = await p.page.evaluate(async () => (await import('/web/screens/atualizacao.js')).test_estado().pintores);
  assert.equal(depois, antes + 1, 'the panel is drawn once');
  await p.page.click('#ini-painel [data-acao="fechar"]');
  assert.deepEqual(await estado(), ['false', true, 1]);
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'ini-versao');
  // The keyboard reaches the chip and opens it.
  await p.page.keyboard.press('Enter');
  assert.deepEqual(await estado(), ['true', false, 1]);
  await p.fechar();
});

test('aria snapshot of the home screen', async () => {
  const p = await abrirPagina(cheio);
  await p.page.route('**/api/update/status', (r) => json(r, 200, { ...BASE, conferido_recente: true }));
  await p.page.goto('/');
  await pronta(p.page);
  await naTela(p.page);
  const snap = await p.page.locator('.ini').ariaSnapshot();
  for (const trecho of [`button "${cat['inicio.versao.ok'].replace('{v}', '1.0.0')}"`, `button "${cat['inicio.nova']}"`,
    `heading "${cat['inicio.onde']}"`, `button "${cat['inicio.abrir']}"`, 'navigation']) {
    assert.ok(snap.includes(trecho), trecho + '\n' + snap);
  }
  await p.fechar();
});

test('the conveyor lays itself out by its own width: four stations with links, two, then one', async () => {
  const p = await abrirPagina(vazio);
  await p.page.goto('/');
  await pronta(p.page);
  await naTela(p.page);
  for (const [largura, colunas, elos] of [[1100, 7, 'block'], [1000, 2, 'none'], [500, 1, 'none']]) {
    await p.page.$eval('.inl-caixa', (e, w) => { e.style.width = w + 'px'; }, largura);
    const [c, e] = await p.page.$eval('.inl-esteira', (x) => [getComputedStyle(x).gridTemplateColumns.split(' ').length, getComputedStyle(x.querySelector('.inl-elo')).display]);
    assert.deepEqual([c, e], [colunas, elos], `${largura} px`);
  }
  await p.fechar();
});
