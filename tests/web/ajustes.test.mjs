// The settings screen against the real settings and backup routes, with a few answers replaced
// where a state is hard to reach (a failing route, a full trash).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta, assentada, toastCom, toastExato, toastsVistos, esquecerToasts, prenderLeitura, esperarQue, ofertasDaRecusa, lerComoATela, telaDesenhada } from './harness.mjs';

let prog;
// The machine's own worker count: the screen shows and saves it.
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt', mining: { workers: 0 } } }); });
after(async () => { await prog?.fechar(); });

async function catalogo(l) { return (await fetch(prog.base + '/api/i18n/' + l)).json(); }

async function abrirAjustes(opcoes) {
  const p = await abrirPagina(prog, opcoes);
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="ajustes"]');
  await p.page.waitForSelector('#spane .aj-hero');
  return p;
}

function pedidosDe(page, re) {
  const lista = [];
  page.on('request', (r) => { if (re.test(new URL(r.url()).pathname) && r.method() !== 'GET') lista.push([r.method(), r.postData()]); });
  return lista;
}

test('the rules of the screen, run in the page', async () => {
  const p = await abrirAjustes();
  const r = await p.page.evaluate(async () => {
    const a = await import('/web/screens/ajustes.js');
    const u = await import('/web/screens/atualizacao.js');
    const fmt = await import('/web/i18n.js');
    fmt.carregarFormato('ponto_decimal');
    return {
      tipos: [{ motivo: 'antes-apagar-fabrica' }, { motivo: '' }, { motivo: 'manual', protegido: true }, { motivo: 'diario' }, { motivo: 'x' }].map(a.tipoDeCopia),
      tamanhos: [999999999, 1e9, -5, undefined, 1234567].map(a.tamanho),
      gauge: [50, 400, 5000, 10, 9000].map((v) => a.posicaoMemoria(v).toFixed(4)),
      usados: [[0, 1], [0, 8], [3, 8]].map(([w, c]) => a.processadoresUsados(w, c)),
      fracoes: [[{ bytes: 52428800, total: 104857600 }, 0], [{ bytes: 5, total: 0 }, 0], [{ bytes: 900, total: 0 }, 600], [{ bytes: 10 }, 0]].map(([d, t]) => u.fracao(d, t)),
      mb: [u.mb(52428800), u.mb(104857600)],
    };
  });
  assert.deepEqual(r.tipos, ['antes', 'outro', 'protegido', 'diario', 'outro']);
  // The trash banner's own rule differs (no decimals below a gigabyte); elsewhere one decimal.
  assert.deepEqual(r.tamanhos, ['1,000.0 MB', '1.00 GB', '0.0 MB', '0.0 MB', '1.2 MB']);
  assert.deepEqual(r.gauge, ['0.0000', '0.4515', '1.0000', '0.0000', '1.0000']);
  assert.deepEqual(r.usados, [1, 7, 3]);
  assert.deepEqual(r.fracoes, [0.5, 0, 1, 0]);
  assert.deepEqual(r.mb, ['52.4 MB', '104.9 MB']);
  await p.fechar();
});

test('the first opening shows "perf"; a chosen tab survives leaving the screen and replays its entrance', async () => {
  const p = await abrirAjustes();
  assert.equal(await p.page.getAttribute('.aj-tab.on', 'data-aba'), 'perf');
  assert.equal(await p.page.getAttribute('#spane', 'data-aba'), 'perf');
  await p.page.click('[data-aba="backups"]');
  await p.page.waitForSelector('.aj-linha-tempo, .aj-lista-bk .aj-card');
  await p.page.click('.rail [data-screen="fabricas"]');
  await p.page.click('.rail [data-screen="ajustes"]');
  await p.page.waitForSelector('#spane[data-aba="backups"]');
  assert.equal(await p.page.getAttribute('.aj-tab.on', 'aria-selected'), 'true');
  assert.ok(await p.page.$eval('#spane', (e) => e.classList.contains('aj-entra')));
  await p.fechar();
});

// Opened, left and opened again while the first opening's settings are still on their way (a busy
// program): the later opening draws the screen; the earlier answer, when it comes, leaves the screen as
// the trader has it, the tab chosen since and the focus on it.
test('the screen opened again before its first answer came is not drawn again by that answer', async () => {
  const p = await abrirPagina(prog);
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await telaDesenhada(page, '.ini');
  const leitura = await prenderLeitura(page, /\/api\/settings$/);
  await page.click('.rail [data-screen="ajustes"]');
  // Left only once the first opening has asked: its module may take a while to come.
  await esperarQue(() => leitura.presa !== null, 'the first opening\'s settings read');
  await page.click('.rail [data-screen="guia"]');
  await page.click('.rail [data-screen="ajustes"]');
  await page.waitForSelector('#spane .aj-hero');
  await page.click('[data-aba="memoria"]');
  await page.waitForSelector('#spane[data-aba="memoria"]');
  await leitura.presa.continue();
  await assentada(page);
  assert.equal(await page.locator('#screen .aj-tabs').count(), 1);
  assert.equal(await page.getAttribute('.aj-tab.on', 'data-aba'), 'memoria');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.aba), 'memoria', 'the focus stays on the tab chosen');
  assert.equal(await page.evaluate(() => window.__qnTela), 'ajustes');
  await p.fechar();
});

test('performance: the preview follows the fields, save sends the typed numbers and repaints the stored ones', async () => {
  const p = await abrirAjustes();
  const puts = pedidosDe(p.page, /^\/api\/settings$/);
  const cores = await p.page.evaluate(async () => (await (await fetch('/api/settings')).json()).cores);
  await p.page.fill('#aj-nuc', '0');
  assert.equal(await p.page.getAttribute('#aj-auto', 'aria-checked'), 'true');
  assert.equal(await p.page.locator('.aj-cpu i').count(), Math.min(64, cores));
  await p.page.click('#aj-auto');
  assert.equal(await p.page.inputValue('#aj-nuc'), String(Math.max(1, cores - 1)));
  assert.equal(await p.page.evaluate(() => document.activeElement.id), 'aj-nuc');
  await p.page.fill('#aj-pop', '3');
  await p.page.fill('#aj-pausa', '');
  assert.match(await p.page.textContent('.aj-ritmo'), /3/);
  await p.page.click('#aj-perf-salvar');
  // 3 is below the program's least population: what was stored is said, not "Saved."
  await toastCom(p.page, 'aviso');
  await p.page.waitForFunction(() => document.querySelector('#aj-pop') && document.querySelector('#aj-pop').value !== '3');
  const corpo = JSON.parse(puts.at(-1)[1]);
  // Only what changed: the emptied pause reads 0, the pause already stored.
  assert.deepEqual(corpo, { mining: { population: 3, workers: Math.max(1, cores - 1) } });
  const guardado = (await (await fetch(prog.base + '/api/settings')).json()).mining.population;
  assert.equal(await p.page.inputValue('#aj-pop'), String(guardado));
  // The hint still counts this machine's processors after a save (the PUT answer carries no count).
  assert.match(await p.page.textContent('.rem-pill'), new RegExp(String(cores)));
  await p.fechar();
});

// What the trader types is read whole, in the reader's number format, or refused at the field:
// nothing is saved then, and "Saved." is said only for what was stored as typed.
test('a typed setting is read in the reader\'s number format or refused at the field, and "Saved." only for what was stored as typed', async () => {
  const cat = await catalogo('pt');
  const lidos = async () => (await (await fetch(prog.base + '/api/settings')).json());
  const casos = [
    // [number format, tab, field, typed, stored (null: refused, the stored value stays), refusal key, the toast]
    ['ponto_decimal', 'perf', '#aj-pop', '1,000', ['mining.population', 1000], null, 'ok'],
    ['virgula_decimal', 'perf', '#aj-pop', '1.200', ['mining.population', 1200], null, 'ok'],
    ['espaco_milhar', 'perf', '#aj-pop', '1 300', ['mining.population', 1300], null, 'ok'],
    ['ponto_decimal', 'memoria', '#aj-cache', '1,000', ['memory.cache_entries', 1000], null, 'ok'],
    ['virgula_decimal', 'memoria', '#aj-cache', '1.100', ['memory.cache_entries', 1100], null, 'ok'],
    ['ponto_decimal', 'perf', '#aj-nuc', 'four', ['mining.workers', null], 'numero.recusa.letras', null],
    ['virgula_decimal', 'perf', '#aj-nuc', 'quatro', ['mining.workers', null], 'numero.recusa.letras', null],
    ['ponto_decimal', 'perf', '#aj-pop', '1,0,0', ['mining.population', null], 'numero.recusa.ilegivel', null],
    ['virgula_decimal', 'perf', '#aj-pop', '2,5', ['mining.population', null], 'numero.recusa.fracao', null],
    ['ponto_decimal', 'memoria', '#aj-cache', '12abc', ['memory.cache_entries', null], 'numero.recusa.letras', null],
    ['virgula_decimal', 'perf', '#aj-pop', '$300', ['mining.population', null], 'numero.recusa.moeda', null],
    ['virgula_decimal', 'perf', '#aj-pausa', '1,5', ['mining.batch_delay_s', 1.5], null, 'ok'],
    // Beyond the program's limits: saved as the limit, and said so.
    ['ponto_decimal', 'memoria', '#aj-cache', '9,000', ['memory.cache_entries', 5000], null, 'aviso'],
  ];
  const valor = (s, caminho) => caminho.split('.').reduce((o, k) => o[k], s);
  for (const [formato, aba, campo, texto, [caminho, guardado], recusa, aviso] of casos) {
    const rotulo = `${formato} ${campo} "${texto}"`;
    const p = await abrirAjustes();
    await p.page.evaluate(async (f) => (await import('/web/i18n.js')).carregarFormato(f), formato);
    await p.page.click(`[data-aba="${aba}"]`);
    await p.page.waitForSelector(`#spane[data-aba="${aba}"] ${campo}`);
    const puts = pedidosDe(p.page, /^\/api\/settings$/);
    const antes = valor(await lidos(), caminho);
    await p.page.fill(campo, texto);
    await p.page.click(aba === 'perf' ? '#aj-perf-salvar' : '#aj-mem-salvar');
    if (recusa) {
      await p.page.waitForSelector(`${campo}-erro:not([hidden])`);
      const dito = await p.page.textContent(`${campo}-erro`);
      // The example is a number the field saves as typed, written with the format's marks.
      const { cores } = await lidos();
      const [min, max] = { '#aj-pop': [10, 5000], '#aj-nuc': [0, cores], '#aj-cache': [50, 5000] }[campo];
      const [decimal, milhar] = { ponto_decimal: ['.', ','], virgula_decimal: [',', '.'], espaco_milhar: [',', ' '] }[formato];
      const nada = ' ' + cat['ajustes.campo.nada'];
      const lido = dito.endsWith(nada) ? ofertasDaRecusa(cat, dito.slice(0, -nada.length)) : null;
      assert.ok(lido && lido.chave === recusa && dito.startsWith(cat[recusa].split('{texto}')[0] + texto), `${rotulo}: ${dito}`);
      const x = lerComoATela(decimal, lido.exemplo);
      assert.ok(x >= min && x <= max && (x < 1000 || lido.exemplo.includes(milhar)), `${rotulo}: the example ${lido.exemplo}: ${dito}`);
      assert.equal(await p.page.getAttribute(campo, 'aria-invalid'), 'true', rotulo);
      assert.equal(await p.page.evaluate(() => document.activeElement.id), campo.slice(1), rotulo);
      await assentada(p.page);
      assert.equal(puts.length, 0, `${rotulo}: nothing sent`);
      assert.deepEqual((await toastsVistos(p.page)).filter(([k]) => k === 'ok'), [], `${rotulo}: no "Saved."`);
      assert.deepEqual(valor(await lidos(), caminho), antes, rotulo);
      // Typed again, the refusal goes.
      await p.page.fill(campo, '12');
      assert.equal(await p.page.isHidden(`${campo}-erro`), true, rotulo);
    } else {
      await toastCom(p.page, aviso);
      const salvo = aba === 'perf' ? cat['ajustes.perf.salvo'] : cat['ajustes.memoria.salvo'];
      const ditos = (await toastsVistos(p.page)).map(([, x]) => x);
      assert.equal(ditos.includes(salvo), aviso === 'ok', `${rotulo}: ${JSON.stringify(ditos)}`);
      assert.equal(valor(await lidos(), caminho), guardado, rotulo);
    }
    await p.fechar();
  }
});

// A setting is shown back in the number format its field reads: saved, painted again and saved
// once more untouched, it is still the number typed ("1,125" seconds in the comma format painted as
// "1.125" was read back as 1125 and stored as the limit).
test('a saved setting is shown in the format its field reads, and saved again untouched it stays the same number', async () => {
  const lidos = async () => (await (await fetch(prog.base + '/api/settings')).json()).mining;
  const casos = [
    // [number format, field, typed, stored, shown back]
    ['virgula_decimal', '#aj-pausa', '1,125', ['batch_delay_s', 1.125], '1,125'],
    ['ponto_decimal', '#aj-pausa', '1.125', ['batch_delay_s', 1.125], '1.125'],
    ['espaco_milhar', '#aj-pausa', '2,5', ['batch_delay_s', 2.5], '2,5'],
    ['auto', '#aj-pausa', '0,75', ['batch_delay_s', 0.75], '0,75'],
    ['virgula_decimal', '#aj-pop', '1.500', ['population', 1500], '1.500'],
    ['ponto_decimal', '#aj-pop', '1,600', ['population', 1600], '1,600'],
    ['espaco_milhar', '#aj-pop', '1 700', ['population', 1700], '1 700'],
  ];
  for (const [formato, campo, texto, [chave, guardado], mostrado] of casos) {
    const rotulo = `${formato} ${campo} "${texto}"`;
    const p = await abrirAjustes();
    await p.page.evaluate(async (f) => (await import('/web/i18n.js')).carregarFormato(f), formato);
    await p.page.click('[data-aba="perf"]');
    await p.page.waitForSelector(`#spane[data-aba="perf"] ${campo}`);
    await p.page.fill(campo, texto);
    await p.page.click('#aj-perf-salvar');
    await toastCom(p.page, null);
    assert.deepEqual((await toastsVistos(p.page)).map(([k, txt]) => (k === 'ok' ? 'ok' : txt)), ['ok'], rotulo);
    assert.equal((await lidos())[chave], guardado, rotulo);
    await p.page.waitForFunction(([s, v]) => document.querySelector(s)?.value === v, [campo, mostrado], { timeout: 30000 })
      .catch(async () => assert.fail(`${rotulo}: shown back as "${await p.page.inputValue(campo)}"`));
    // Saved once more as shown: nothing changed, nothing refused.
    await esquecerToasts(p.page);
    const puts = pedidosDe(p.page, /^\/api\/settings$/);
    await p.page.click('#aj-perf-salvar');
    await assentada(p.page);
    assert.equal(await p.page.isHidden(`${campo}-erro`), true, `${rotulo}: read back`);
    assert.deepEqual(puts.map(([, corpo]) => JSON.parse(corpo)), [{}], `${rotulo}: nothing changed is sent`);
    assert.equal((await lidos())[chave], guardado, `${rotulo}: stored again`);
    assert.equal(await p.page.inputValue(campo), mostrado, rotulo);
    await p.fechar();
  }
});

// Two windows on Settings: what one saved is neither undone by the other's save of another field
// nor written over unawares; the stale window is told and shows the saved values first.
test('two windows: a save sends only the changed fields; a tab whose settings changed elsewhere is told and redrawn first', async () => {
  const cat = await catalogo('pt');
  const lidos = async () => (await (await fetch(prog.base + '/api/settings')).json()).mining;
  const inicio = await lidos();
  const a = await abrirAjustes(), b = await abrirAjustes();
  const putsB = pedidosDe(b.page, /^\/api\/settings$/);
  const avisos = toastsVistos;
  const semAvisos = esquecerToasts;
  const salvarEm = async (p, campos) => {
    for (const [sel, v] of campos) await p.page.fill(sel, v);
    await p.page.click('#aj-perf-salvar');
  };
  // Window A saves 3 workers.
  await salvarEm(a, [['#aj-nuc', '3']]);
  await toastCom(a.page, 'ok');
  assert.equal((await lidos()).workers, 3);

  // Window B, drawn before, changes the population only: A's workers stay, B is told and shows them.
  await salvarEm(b, [['#aj-pop', String(inicio.population + 7)]]);
  await toastExato(b.page, null, cat['ajustes.mudou_fora_salvo']);
  assert.deepEqual(JSON.parse(putsB.at(-1)[1]), { mining: { population: inicio.population + 7 } });
  assert.deepEqual([(await lidos()).workers, (await lidos()).population], [3, inicio.population + 7]);
  assert.equal(await b.page.inputValue('#aj-nuc'), '3');
  assert.ok((await avisos(b.page)).some(([c, x]) => c === 'aviso' && x === cat['ajustes.mudou_fora_salvo']));
  await semAvisos(b.page);

  // Window A, now stale, changes the workers B's save left alone but also the population B changed:
  // nothing is written over B's population; A is told, shows it, and keeps what was typed.
  const putsA = pedidosDe(a.page, /^\/api\/settings$/);
  await salvarEm(a, [['#aj-nuc', '5'], ['#aj-pop', String(inicio.population + 1)]]);
  await toastExato(a.page, null, cat['ajustes.mudou_fora']);
  assert.equal(putsA.length, 0, 'nothing saved over the other window');
  assert.deepEqual([(await lidos()).workers, (await lidos()).population], [3, inicio.population + 7]);
  assert.deepEqual([await a.page.inputValue('#aj-nuc'), await a.page.inputValue('#aj-pop')], ['5', (inicio.population + 1).toLocaleString('pt-BR')]);
  // Pressed again, knowingly, it saves.
  await semAvisos(a.page);
  await a.page.click('#aj-perf-salvar');
  await toastExato(a.page, 'ok', cat['ajustes.perf.salvo']);
  assert.deepEqual([(await lidos()).workers, (await lidos()).population], [5, inicio.population + 1]);
  await a.fechar();
  await b.fechar();
});

// The rhythm strip: batch, pause, batch, pause, batch; a token crosses each pause chip in 2.6 s,
// the second half a cycle after the first, and stays still when motion is reduced.
// A tab's bars grow into place as the tab comes in, as its other parts rise; under reduced motion
// they stand still. Read while the entrance lasts: on a slow page, the tab is left and opened
// again until a reading falls inside it.
test('the memory gauge and the copies\' quota bar grow in with their tab, and stand still under reduced motion', async () => {
  // One copy of 300 MB under a cap of 1,000 MB: the quota bar has some length to grow to.
  const copias = { arquivos: [{ nome: 'a.sqlite', quando: '2026-01-02 10:00', motivo: 'manual', mb: 300, bytes: 3e8 }],
    manter_diarios: 7, manter_outros: 12, teto_mb: 1000, lixeira: { bytes: 0, pastas: 0 } };
  const antes = (page) => page.route('**/api/backups', (r) => (r.request().method() === 'GET'
    ? r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(copias) }) : r.continue()));
  for (const [caso, reduzir, esperado] of [['motion', false, ['qnBarra', '0.9s', '0.25s']], ['reduced motion', true, ['none']]]) {
    const p = await abrirAjustes({ reduzir, antes });
    for (const [aba, barra] of [['memoria', '.aj-gauge-bar .enche'], ['backups', '.aj-enche i']]) {
      let lido = null;
      for (let vez = 0; vez < 5 && !lido; vez++) {
        await p.page.click('[data-aba="perf"]');
        await p.page.click(`[data-aba="${aba}"]`);
        await p.page.waitForSelector('#spane ' + barra);
        lido = await p.page.$eval('#spane', (pane, sel) => {
          if (!pane.classList.contains('aj-entra')) return null;
          const c = getComputedStyle(pane.querySelector(sel));
          return c.animationName === 'none' ? ['none'] : [c.animationName, c.animationDuration, c.animationDelay];
        }, barra);
      }
      assert.deepEqual(lido, esperado, `${caso}, ${aba}`);
    }
    await p.fechar();
  }
});

test('performance: a token travels across each pause chip of the rhythm strip, still under reduced motion', async () => {
  for (const [caso, reduzir, esperado] of [
    ['motion', false, [[2600, 0, 'infinite'], [2600, 1300, 'infinite']]],
    ['reduced motion', true, [[], []]],
  ]) {
    const p = await abrirAjustes({ reduzir });
    await p.page.fill('#aj-pausa', '2');
    const chips = await p.page.$$eval('.aj-ritmo .aj-chip', (cs) => cs.map((c) => c.classList.contains('pausa')));
    assert.deepEqual(chips, [false, true, false, true, false], caso);
    const fichas = await p.page.$$eval('.aj-ritmo .aj-chip.pausa', (cs) => cs.map((c) => {
      const f = c.querySelector('i');
      if (!f) return null;
      const caixa = c.getBoundingClientRect(), r = f.getBoundingClientRect();
      const dentro = r.width > 0 && r.left >= caixa.left && r.right <= caixa.right && r.top >= caixa.top && r.bottom <= caixa.bottom;
      const anima = f.getAnimations().map((a) => a.effect.getTiming()).map((x) => [x.duration, x.delay, x.iterations === Infinity ? 'infinite' : x.iterations]);
      return [dentro, anima.length ? anima[0] : []];
    }));
    assert.deepEqual(fichas, esperado.map((a) => [true, a]), caso);
    await p.fechar();
  }
});

test('saves that fail or are refused: the screen says so and sends nothing when the address is no web address', async () => {
  const p = await abrirAjustes();
  const cat = await catalogo('pt');
  await p.page.click('[data-aba="api"]');
  // The note's link to the documentation is one whole button inside the note.
  const docs = await p.page.$eval('a[href="/api/docs"]', (a) => {
    const f = a.closest('.rem-faixa').getBoundingClientRect(), r = a.getBoundingClientRect();
    return { pedacos: a.getClientRects().length, dentro: r.left >= f.left && r.right <= f.right && r.top >= f.top && r.bottom <= f.bottom };
  });
  assert.deepEqual(docs, { pedacos: 1, dentro: true });
  const puts = pedidosDe(p.page, /^\/api\/settings$/);
  const casos = [
    ['ftp://x.example', cat['ajustes.vivo.invalido'], 0],
    ['not an address', cat['ajustes.vivo.invalido'], 0],
    ['https://painel.example/', cat['ajustes.perf.salvo'], 1],
  ];
  for (const [txt, aviso, envios] of casos) {
    const antes = puts.length;
    await p.page.fill('#aj-analytics', txt);
    await p.page.click('#aj-vivo-salvar');
    await toastExato(p.page, null, aviso);
    assert.equal(puts.length - antes, envios, txt);
    await esquecerToasts(p.page);
  }
  assert.equal((await (await fetch(prog.base + '/api/settings')).json()).analytics_url, 'https://painel.example/');
  // A refused memory save and a failing performance save.
  await p.page.route('**/api/settings', (r) => (r.request().method() === 'PUT' ? r.fulfill({ status: 500, contentType: 'text/plain', body: 'x' }) : r.continue()));
  for (const [aba, botao, chave] of [['memoria', '#aj-mem-salvar', 'ajustes.memoria.falhou'], ['perf', '#aj-perf-salvar', 'ajustes.perf.falhou']]) {
    await p.page.click(`[data-aba="${aba}"]`);
    await p.page.click(botao);
    await toastExato(p.page, 'bad', cat[chave]);
  }
  await p.fechar();
});

test('without settings the screen shows only the heading and the alert; a failing backups list shows its alert', async () => {
  const cat = await catalogo('pt');
  const p = await abrirPronta(prog);
  await p.page.route('**/api/settings', (r) => r.fulfill({ status: 500, contentType: 'application/json', body: '{"detail":"x"}' }));
  await p.page.click('.rail [data-screen="ajustes"]');
  await p.page.waitForSelector('.rem-faixa.alerta');
  assert.equal((await p.page.textContent('.rem-faixa.alerta')).trim(), cat['ajustes.sem_config']);
  assert.equal(await p.page.locator('.aj-tabs').count(), 0);
  await p.page.unroute('**/api/settings');
  await p.page.route('**/api/backups', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'x' }));
  await p.page.click('.rail [data-screen="fabricas"]');
  await p.page.click('.rail [data-screen="ajustes"]');
  for (const aba of ['backups', 'bancos']) {
    await p.page.click(`[data-aba="${aba}"]`);
    await p.page.waitForSelector('#spane .rem-faixa.alerta');
    assert.match(await p.page.textContent('#spane .rem-faixa.alerta'), new RegExp(cat['ajustes.backups.erro_ler']), aba);
  }
  await p.fechar();
});

test('backups: copy now adds a highlighted copy; days group copies; trash and protected copies get their banners', async () => {
  const cat = await catalogo('pt');
  const p = await abrirAjustes();
  await p.page.click('[data-aba="backups"]');
  await p.page.waitForSelector('.aj-lista-bk .aj-card');
  // The restore hint names the bank's two companion files, to be removed with it.
  const dica = (await p.page.$$eval('.aj-lista-bk .rem-faixa', (d) => d.map((e) => e.textContent))).join('|');
  const banco = (await p.page.evaluate(async () => (await (await fetch('/api/backups')).json()).db)).split('/').pop();
  assert.ok(dica.includes(`${banco}-wal`) && dica.includes(`${banco}-shm`), dica);
  await p.page.click('#aj-copiar-agora');
  await p.page.waitForSelector('.aj-copia.novo');
  assert.equal(await p.page.locator('.aj-copia.t-manual').count(), 1);
  // The daily copy, started with the program, may or may not have found the new bank yet: the count
  // is that of the copies listed, whichever they are.
  assert.equal(await p.page.textContent('.aj-conta'), String(await p.page.locator('.aj-copia').count()));
  assert.equal(await p.page.isDisabled('#aj-copiar-agora'), false);
  // A made-up list: two copies of one day, one without a time, a protected one and a full trash.
  await p.page.route('**/api/backups', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({
    pasta: '/tmp/b', central_espera: '', manter_diarios: 7, manter_outros: 20, teto_mb: 0,
    lixeira: { pastas: 2, bytes: 999999999 },
    arquivos: [
      { nome: 'a.sqlite', quando: '2026-01-02 10:00', motivo: 'antes-apagar-fabrica', mb: 1, bytes: 1e6 },
      { nome: 'b.sqlite', quando: '2026-01-02 09:00', motivo: 'diario', mb: 1, bytes: 1e6, protegido: true },
      { nome: 'c.sqlite', quando: 'ontem', motivo: '', mb: 1, bytes: 1e6 },
    ] }) }));
  await p.page.click('[data-aba="api"]');
  await p.page.click('[data-aba="backups"]');
  await p.page.waitForSelector('.aj-copia.t-antes');
  assert.deepEqual(await p.page.$$eval('.aj-dia', (d) => d.map((e) => e.textContent)), ['2026-01-02', 'ontem']);
  assert.deepEqual(await p.page.$$eval('.aj-copia', (d) => d.map((e) => e.className.split(' ')[1])), ['t-antes', 't-protegido', 't-outro']);
  assert.match(await p.page.textContent('.aj-copia.t-outro small'), /^ontem/);
  const faixas = await p.page.$$eval('.aj-lista-bk .rem-faixa', (d) => d.map((e) => e.textContent));
  assert.ok(faixas.includes(cat['ajustes.backups.protegido.dica']));
  assert.ok(faixas.some((f) => f.includes('1.000 MB') && f.includes('2')), faixas.join('|'));
  assert.equal(await p.page.$eval('.aj-enche i', (e) => e.style.width), '0%');
  // The body's sections (timeline, protected hint, quota, trash, restore note) stand 14 px apart.
  const vaos = await p.page.$$eval('.aj-lista-bk > *', (els) => els.slice(1).map((e, i) => Math.round(e.getBoundingClientRect().top - els[i].getBoundingClientRect().bottom)));
  assert.deepEqual(vaos, [14, 14, 14, 14]);
  await p.fechar();
});

test('appearance and language: a theme applies at once and is stored; a language change repaints in place', async () => {
  const p = await abrirAjustes();
  await p.page.click('[data-aba="aparencia"]');
  await p.page.click('[data-tema="light"]');
  assert.equal(await p.page.getAttribute('html', 'data-theme'), 'light');
  assert.equal(await p.page.evaluate(() => localStorage.getItem('qn_theme')), 'light');
  await p.page.waitForFunction(async () => (await (await fetch('/api/settings')).json()).appearance.theme === 'light');
  await p.page.click('#aj-reduz');
  assert.ok(await p.page.evaluate(() => document.documentElement.classList.contains('reduz')));
  await p.page.click('#aj-reduz');
  const en = await catalogo('en');
  await p.page.click('[data-aba="idioma"]');
  const puts = pedidosDe(p.page, /^\/api\/settings$/);
  await p.page.click('[data-idioma="pt"]');  // the language in force: nothing happens
  assert.equal(puts.length, 0);
  await p.page.click('[data-idioma="en"]');
  await toastExato(p.page, null, en['ajustes.idioma.salvo']);
  assert.equal(await p.page.getAttribute('html', 'lang'), 'en');
  assert.equal(await p.page.textContent('h1'), en['ajustes.titulo']);
  assert.equal(await p.page.getAttribute('.aj-tab.on', 'data-aba'), 'idioma');
  await p.page.click('[data-fmt="virgula_decimal"]');
  await toastExato(p.page, null, en['ajustes.numero.salvo']);
  const s = await (await fetch(prog.base + '/api/settings')).json();
  assert.deepEqual([s.language, s.number_format], ['en', 'virgula_decimal']);
  await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ language: 'pt', number_format: 'auto', appearance: { theme: 'vorlith' } }) });
  await p.fechar();
});

test('keyboard: the tab strip and every control of a tab are reachable, arrows move along the strip', async () => {
  const p = await abrirAjustes();
  await p.page.focus('.aj-tab.on');
  await p.page.keyboard.press('ArrowRight');
  assert.equal(await p.page.evaluate(() => document.activeElement.dataset.aba), 'memoria');
  await p.page.keyboard.press('Enter');
  await p.page.waitForSelector('#spane[data-aba="memoria"]');
  const alcancados = new Set();
  for (let i = 0; i < 12; i++) {
    await p.page.keyboard.press('Tab');
    alcancados.add(await p.page.evaluate(() => document.activeElement.id || document.activeElement.className));
  }
  assert.ok(alcancados.has('aj-cache') && alcancados.has('aj-mem-salvar'), [...alcancados].join(','));
  const contorno = await p.page.evaluate(() => { document.querySelector('#aj-mem-salvar').focus(); return getComputedStyle(document.activeElement).outlineStyle; });
  assert.notEqual(contorno, 'none');
  await p.fechar();
});

test('a network client sees no open-folder button, analytics card or error-report card', async () => {
  const p = await abrirPagina(prog, { antes: (page) => page.route('**/api/remoto/eu', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: '{"pela_rede":true,"ligado":true}' })) });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="ajustes"]');
  for (const [aba, sel] of [['backups', '#aj-abrir-pasta'], ['api', '#aj-analytics'], ['sobre', '#aj-erros']]) {
    await p.page.click(`[data-aba="${aba}"]`);
    await p.page.waitForSelector('#spane .aj-hero');
    assert.equal(await p.page.locator(sel).count(), 0, aba);
  }
  await p.fechar();
});

test('the tabs move with the arrow keys, round the ends, and with Home and End; the About icons keep a space from their titles', async () => {
  const p = await abrirAjustes();
  const { page } = p;
  const abas = await page.$$eval('.aj-tabs [data-aba]', (bs) => bs.map((b) => b.dataset.aba));
  await page.focus(`.aj-tabs [data-aba="${abas[0]}"]`);
  const aqui = () => page.evaluate(() => document.activeElement.dataset.aba);
  for (const [tecla, esperada] of [['ArrowLeft', abas.at(-1)], ['ArrowRight', abas[0]], ['ArrowRight', abas[1]], ['End', abas.at(-1)], ['Home', abas[0]]]) {
    await page.keyboard.press(tecla);
    assert.equal(await aqui(), esperada, tecla);
  }
  await page.click('[data-aba="sobre"]');
  await page.waitForSelector('#spane .aj-explica');
  const folgas = await page.$$eval('#spane .aj-explica > div', (ds) => ds.map((d) => {
    // The turning icon is measured at rest: mid-turn its drawn box is wider than its place.
    for (const g of d.querySelectorAll('.gira')) g.style.animation = 'none';
    const ic = d.querySelector('svg');
    return d.querySelector('b').getBoundingClientRect().left - ic.getBoundingClientRect().right;
  }));
  assert.equal(folgas.length, 2);
  for (const f of folgas) assert.ok(f >= 4, `an icon ${f}px from its title`);
  await p.fechar();
});

// A refused setting offers only numbers its field saves as they stand: the example, and the number
// the text may have meant, lie within what the program stores as typed (the cores within this
// machine's processors), written in the screen's number format; typed as offered, each is saved as
// it stands, with "Saved." and not the notice of a number stored otherwise.
test('a refused setting offers only numbers its field saves as typed, in either language\'s format', async () => {
  const { cores } = await (await fetch(prog.base + '/api/settings')).json();
  const CAMPOS = {
    // field: [tab, its save button, where the program keeps it, what it stores as typed]
    '#aj-pop': ['perf', '#aj-perf-salvar', ['mining', 'population'], [10, 5000]],
    '#aj-nuc': ['perf', '#aj-perf-salvar', ['mining', 'workers'], [0, cores]],
    '#aj-pausa': ['perf', '#aj-perf-salvar', ['mining', 'batch_delay_s'], [0, 10]],
    '#aj-cache': ['memoria', '#aj-mem-salvar', ['memory', 'cache_entries'], [50, 5000]],
  };
  const casos = {
    // language: [[field, typed]]
    en: [['#aj-nuc', 'four'], ['#aj-nuc', '10.000'], ['#aj-pop', '9.000'], ['#aj-pausa', 'five'], ['#aj-pausa', '2,5'], ['#aj-cache', '60.000']],
    pt: [['#aj-nuc', 'quatro'], ['#aj-pop', '2,5'], ['#aj-pausa', '12.5'], ['#aj-cache', '2,500'], ['#aj-cache', 'R$ 300']],
  };
  const guardado = async ([secao, chave]) => (await (await fetch(prog.base + '/api/settings')).json())[secao][chave];
  for (const [lingua, lista] of Object.entries(casos)) {
    const cat = await catalogo(lingua);
    const decimal = lingua === 'en' ? '.' : ',';
    const p = await abrirAjustes();
    const { page } = p;
    await page.evaluate(async (l) => { const i18n = await import('/web/i18n.js'); await i18n.carregarIdioma(l); i18n.carregarFormato('auto'); }, lingua);
    for (const [campo, texto] of lista) {
      const rotulo = `${lingua} ${campo} "${texto}"`;
      const [aba, salvar, onde, [min, max]] = CAMPOS[campo];
      const naAba = async () => {
        await page.click(`[data-aba="${aba}"]`);
        await page.waitForSelector(`#spane[data-aba="${aba}"] ${campo}`);
      };
      await naAba();
      await page.fill(campo, texto);
      await page.click(salvar);
      await page.waitForSelector(`${campo}-erro:not([hidden])`);
      const dito = await page.textContent(`${campo}-erro`);
      const nada = ' ' + cat['ajustes.campo.nada'];
      assert.ok(dito.endsWith(nada), `${rotulo}: "${dito}"`);
      const lido = ofertasDaRecusa(cat, dito.slice(0, -nada.length));
      assert.ok(lido && lido.ofertas.length, `${rotulo}: the refusal offers a number: "${dito}"`);
      for (const oferta of lido.ofertas) {
        const x = lerComoATela(decimal, oferta);
        assert.ok(x >= min && x <= max, `${rotulo}: ${oferta} lies in ${min} to ${max}: "${dito}"`);
        // Typed as offered, it is saved as it stands.
        await esquecerToasts(page);
        await naAba();
        await page.fill(campo, oferta);
        await page.click(salvar);
        await toastCom(page, null);
        assert.deepEqual((await toastsVistos(page)).map(([k]) => k), ['ok'], `${rotulo}: ${oferta} saved as typed`);
        assert.equal(await guardado(onde), x, `${rotulo}: ${oferta} saved`);
      }
    }
    await p.fechar();
  }
  // The settings the rest of the file found.
  await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ mining: { population: 200, workers: 0, batch_delay_s: 0 }, memory: { cache_entries: 400 } }) });
});
