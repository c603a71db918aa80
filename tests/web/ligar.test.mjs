import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta, assentada, semearBanco, palavrasDoCampo, toastExato, salvarPendente, esperarFoco, telaDesenhada, DESENHO_DA_FABRICA } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true }, ativo: true }); });
after(async () => { await prog?.fechar(); });

// Presses the switch again as soon as it shows the start. The press is made in the page, by an
// observer of the page's changes, in the same turn as the drawing that shows the start: even a
// machine too busy to run a timer for a second cannot stretch the gap past the second the page allows.
function premerDeNovoAoPartir(page) {
  return page.evaluate(() => new Promise((pronto) => {
    const tentar = () => {
      const b = document.querySelector('[data-chave-ligar][aria-pressed="true"]');
      if (!b) return false;
      b.click();
      pronto();
      return true;
    };
    if (tentar()) return;
    const obs = new MutationObserver(() => { if (tentar()) obs.disconnect(); });
    obs.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-pressed'] });
  }));
}

test('the belt switch starts mining once; a second press within a second does not pause; a later one does', async () => {
  const pedidos = [];
  let parado = false;
  const p = await abrirPagina(prog, {
    // The page's clock is the test's: the second that makes a press count is moved on, not waited out.
    antes: async (page) => { await page.clock.install(); await page.route(/\/api\/(runs\/7|jobs\/j1)(\/\w+)?$/, (r) => {
      const caminho = new URL(r.request().url()).pathname;
      pedidos.push([r.request().method(), caminho, r.request().postData()]);
      const json = (b) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(b) });
      if (caminho === '/api/runs/7') return json({ id: 7, name: 'Fábrica', n_mined_total: 5, config_json: '' });
      if (caminho === '/api/runs/7/mine') return json({ id: 'j1', avisos: [] });
      if (caminho === '/api/jobs/j1') return json({ id: 'j1', status: parado ? 'pronto' : 'minerando', note: 'fim' });
      if (caminho === '/api/jobs/j1/stop') { parado = true; return json({ stopping: true }); }
      return json({});
    }); },
  });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.evaluate(async () => (await import('/web/app.js')).openFactory({ id: 7, name: 'Fábrica' }));
  await p.page.waitForSelector('.nf-etapa[data-estacao="ligar"]', { state: 'attached' });
  await p.page.evaluate(async () => Object.assign((await import('/web/screens/configuracao.js')).cfgAtual(), { symbol: 'EURUSD', timeframe: 'H1' }));
  const chave = p.page.locator('[data-chave-ligar]');
  await chave.click();
  await premerDeNovoAoPartir(p.page);  // within a second of the start: ignored
  const minas = pedidos.filter(([m, c]) => m === 'POST' && c.endsWith('/mine'));
  assert.equal(minas.length, 1);
  assert.equal(JSON.parse(minas[0][2]).continuous, true);
  assert.equal(pedidos.filter(([, c]) => c.endsWith('/stop')).length, 0);
  await p.page.waitForSelector('.nf-esteira.girando');
  await p.page.clock.fastForward(1000);
  await p.page.locator('[data-chave-ligar]').click();
  await p.page.waitForSelector('[data-chave-ligar][aria-pressed="false"]');
  assert.equal(pedidos.filter(([, c]) => c === '/api/jobs/j1/stop').length, 1);
  await p.fechar();
});

// A real round on the generated history: the station's start button, the path list against the
// job's own round record, then a pause that ends the job.
test('the launch station starts one real job, its path list follows the round, and pausing ends the job', async () => {
  const minas = [];
  const paradas = [];
  const p = await abrirPagina(prog, {
    antes: (page) => page.on('request', (r) => {
      const u = new URL(r.url()).pathname;
      if (r.method() === 'POST' && /\/api\/runs\/\d+\/mine$/.test(u)) minas.push(r.postData());
      if (r.method() === 'POST' && /\/api\/jobs\/[^/]+\/stop$/.test(u)) paradas.push(u);
    }),
  });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await page.evaluate(async () => {
    const app = await import('/web/app.js');
    const run = await app.api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Rodada' }) });
    app.state.curRun = run;
    app.state.etapaInicial = 'ligar';
    window.__qnJobs = [];
    document.addEventListener('qn:mineracao', (ev) => window.__qnJobs.push(ev.detail.job));
    await app.go('resultados');
  });
  await page.waitForSelector('.nf-lg-lista');
  await page.evaluate(async () => Object.assign((await import('/web/screens/configuracao.js')).cfgAtual(), { broker: '', timeframe: 'H1', target_results: 4 }));
  // Before the first round every stage waits; the second out-of-sample only informs.
  assert.equal(await page.getAttribute('[data-item="mina"]', 'class'), 'nf-lg-item mina espera ver');
  assert.match(await page.getAttribute('[data-item="oos2"]', 'class'), /informa/);
  const snap = await page.locator('.nf-lg-lista').ariaSnapshot();
  assert.match(snap, /^- list "[^"]+":/);
  assert.match(snap, /button "[^"]+" \[pressed\]/);
  // Viewing a stage, then pressing it again, returns to the default view; the scene follows.
  const rotulo = () => page.getAttribute('.nf-lg-cena', 'aria-label');
  await page.click('[data-item="mina"]');  // the default view already: nothing to mark
  assert.equal(await page.locator('[aria-pressed="true"]').count(), 1);
  const mina = await rotulo();
  await page.click('[data-item="stability"]');
  assert.equal(await page.getAttribute('[data-item="stability"]', 'aria-pressed'), 'true');
  assert.notEqual(await rotulo(), mina);
  await page.click('[data-item="stability"]');
  assert.equal(await page.getAttribute('[data-item="mina"]', 'aria-pressed'), 'true');
  assert.equal(await rotulo(), mina);
  await page.click('[data-item="walk_forward"]');

  await page.click('[data-ligar]');
  // Pressed again within a second of the start: not a pause.
  await premerDeNovoAoPartir(page);
  assert.equal(minas.length, 1);
  assert.equal(JSON.parse(minas[0]).timeframe, 'H1');
  assert.equal(paradas.length, 0);
  assert.equal(await page.isHidden('[data-ligar]'), true);
  assert.equal(await page.getAttribute('[data-item="walk_forward"]', 'aria-pressed'), 'false', 'starting drops the choice');

  // Wait for a poll in the robustness phase with a running stage, then read the list against it.
  // The job and the list are read in the same moment, so a later poll cannot slip in between.
  const { job, lista } = await page.waitForFunction(() => {
    const j = (window.__qnJobs || []).at(-1);
    const r = j && j.rodada;
    if (!r || r.fase !== 'robustez' || !r.etapa_viva || !r.etapas.includes(r.etapa_viva)) return null;
    const b = document.querySelector(`[data-item="${r.etapa_viva}"]`);
    if (!b || b.getAttribute('aria-pressed') !== 'true') return null;
    return { job: j, lista: [...document.querySelectorAll('.nf-lg-item')].map((x) => [x.dataset.item, x.className, x.querySelector('.nf-lg-num').textContent]) };
  }, null, { timeout: 60000, polling: 50 }).then((h) => h.jsonValue());
  const r = job.rodada;
  const de = await page.evaluate(async () => (await import('/web/app.js')).t('nf.caminho.de', { a: 'A', b: 'B' }));
  const deAB = (a, b) => de.replace('A', a).replace('B', b);
  assert.deepEqual(lista.map(([k]) => k), ['mina', ...r.etapas, 'aprovadas']);
  assert.match(lista[0][1], /mina feita/);
  assert.equal(lista[0][2], deAB(r.candidatas, r.meta));
  const iViva = r.etapas.indexOf(r.etapa_viva);
  let entram = r.candidatas;
  r.etapas.forEach((k, i) => {
    const [, classe, numero] = lista[i + 1];
    const mortas = r.mortes[k] || 0;
    if (k === 'oos2') assert.match(classe, /informa/, k);
    else if (k === 'cross_market') assert.match(classe, /pula/, k);  // no markets chosen
    else if (i < iViva) { assert.match(classe, /feita/, k); assert.equal(numero, deAB(entram - mortas, entram), k); }
    else if (i === iViva) { assert.match(classe, /viva ver/, k); assert.equal(numero, deAB('—', entram), k); }
    else assert.match(classe, /espera/, k);
    entram -= mortas;
  });

  // Polls that change nothing leave the belt as it is: a press whose mouse-down and mouse-up fell
  // on either side of a redraw would be lost. The belt's short speed-up at the start ends on its own
  // clock, which a quick round can outlast: the polls are watched once it has ended.
  await page.waitForSelector('.nf-esteira:not(.nf-acelera)');
  const chaveAntes = await page.$('[data-chave-ligar]');
  const polls = await page.evaluate(() => window.__qnJobs.length);
  await page.waitForFunction((n) => window.__qnJobs.length >= n + 2, polls, { timeout: 60000 });
  assert.equal(await chaveAntes.evaluate((b) => b.isConnected), true, 'the belt was redrawn by polls that changed nothing');

  // Pause: one stop request; the job ends, the switch and the start button come back. A failure
  // says what the page and the job were doing.
  const diagnostico = async () => JSON.stringify(await page.evaluate(async (id) => {
    const app = await import('/web/app.js');
    const j = await app.api('/api/jobs/' + id);
    return { ativa: app.state.activeMine, job: [j.status, j.stopping, j.error], polls: (window.__qnJobs || []).slice(-2).map((x) => x.status) };
  }, job.id));
  assert.equal(await page.getAttribute('[data-chave-ligar]', 'aria-pressed'), 'true', await diagnostico());
  await page.click('[data-chave-ligar]');
  // The job winds down its current stage first; on a loaded machine that can take a while.
  await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]', { timeout: 90000 }).catch(async (e) => {
    throw new Error(e.message + '\nstop requests: ' + JSON.stringify(paradas) + '\n' + await diagnostico());
  });
  assert.equal(paradas.length, 1);
  assert.equal(paradas[0], `/api/jobs/${job.id}/stop`);
  const fim = await page.evaluate(async (id) => (await import('/web/app.js')).api('/api/jobs/' + id), job.id);
  assert.ok(['pronto', 'erro'].includes(fim.status), fim.status);
  assert.equal(await page.isVisible('[data-ligar]'), true);
  assert.equal(minas.length, 1);
  await p.fechar();
});

test('scene recipe: overlays, confirmation and neighbour timeframes, the trading window', async () => {
  const p = await abrirPronta(prog);
  const r = await p.page.evaluate(async () => {
    const c = await import('/web/screens/fabrica/cena_ligar.js');
    const categorias = { momentum: ['RSI'], volume: [{ code: 'OBV' }], candle: ['ENGULF'] };
    const receita = (cfg, paleta) => c.receitaDaFabrica({ cfg, paleta, categorias, mtfDoCatalogo: ['M15', 'H4', 'D1'], curto: { EMA: 'Exp' } });
    return {
      tem: receita({}, ['ema', 'BB', 'RSI', 'OBV']).tem,
      blocos: receita({}, ['ema', 'BB']).blocos,
      nada: receita({}, ['ZZZ']).tem,
      mtf: receita({ mtf: true, timeframe: 'H1' }, []).mtf,
      mtfFora: receita({ mtf: true, timeframe: 'M2' }, []).mtf,
      semMtf: receita({ mtf: false, timeframe: 'H1' }, []).mtf,
      vizinhos: [c.vizinhosDoTf('H1', []), c.vizinhosDoTf('D1', []), c.vizinhosDoTf('H1', ['h1', 'M5']), c.vizinhosDoTf('X', [])],
      janelas: [[8, 21], [0, 24], [22, 2], [5, 5]].map(([a, b]) => receita({ session_on: true, session_start: a, session_end: b }, []).janela),
      desligada: receita({ session_on: false, session_start: 8, session_end: 12 }, []).janela,
      semMelhores: [receita({ checks: [{ key: 'whatif', params: { whatif_remove_pct: 9 } }] }, []).semMelhores,
        receita({ checks: [{ key: 'whatif', params: { cen_sem_melhores: false } }] }, []).semMelhores],
    };
  });
  assert.deepEqual(r.tem, ['media', 'banda', 'osc', 'volume']);
  assert.deepEqual(r.blocos, ['Exp', 'BB'], 'short names where the descriptions have one');
  assert.deepEqual(r.nada, []);
  assert.deepEqual(r.mtf, ['H4', 'D1']);
  assert.deepEqual(r.mtfFora, ['M15', 'H4', 'D1']);
  assert.deepEqual(r.semMtf, []);
  assert.deepEqual(r.vizinhos, [['H4', 'D1'], [], ['M5'], []]);
  assert.deepEqual(r.janelas, [[8, 21], null, [22, 2], null], 'a 24-hour window shades nothing');
  assert.equal(r.desligada, null);
  assert.deepEqual(r.semMelhores, [9, null]);
  await p.fechar();
});

test('approved strategies fly to the bank: three tokens at most, only the arrival under reduced motion', async () => {
  for (const [reduzir, mais, fichas] of [[false, 3, 3], [false, 10, 3], [false, 1, 1], [true, 10, 0]]) {
    const p = await abrirPagina(prog, { reduzir });
    await p.page.goto('/');
    await pronta(p.page);
    // The first screen draws once its answers come: the wizard is put in its place after that, or
    // the first screen's late drawing would take the place back from under it (its module, on its way
    // after the shell names it, is no request the page counts).
    await telaDesenhada(p.page, '.ini');
    const r = await p.page.evaluate(async ([k]) => {
      const app = await import('/web/app.js');
      const { montarNovaFabrica } = await import('/web/screens/nova_fabrica.js');
      const run = await app.api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Voo' }) });
      app.state.curRun = run;
      const alvo = document.createElement('div');
      alvo.style.cssText = 'position:fixed;right:10px;top:10px;width:40px;height:20px';
      document.body.appendChild(alvo);
      const host = document.createElement('div');
      document.querySelector('#screen').replaceChildren(host);
      montarNovaFabrica(host, { ...run, n_approved: 2 }, { estacao: 'ligar', banco: { alvo: () => alvo } });
      // Resolves once `cond` holds, looked at again on every change of the page; false when `ms`
      // pass first (a guard only).
      const quando = (cond, ms) => new Promise((ok) => {
        if (cond()) return ok(true);
        const fim = () => { obs.disconnect(); clearTimeout(guarda); };
        const obs = new MutationObserver(() => { if (cond()) { fim(); ok(true); } });
        obs.observe(document, { childList: true, subtree: true, attributes: true });
        const guarda = setTimeout(() => { fim(); ok(cond()); }, ms);
      });
      if (!(await quando(() => host.querySelector('.nf-lg-lista'), 30000)))
        throw new Error('the station list never showed' + (host.isConnected ? '' : ': its host was taken off the page'));
      const manda = (n) => document.dispatchEvent(new CustomEvent('qn:mineracao', { detail: { run: { ...run, n_approved: n }, job: { status: 'minerando' } } }));
      manda(2);
      manda(2 + k);
      const fichas = document.querySelectorAll('.nf-lg-ficha').length;
      // The flight takes about a second and a half; a busy machine may take longer to draw it.
      await quando(() => alvo.classList.contains('chegou') && !document.querySelector('.nf-lg-ficha'), 15000);
      return [fichas, alvo.classList.contains('chegou'), document.querySelectorAll('.nf-lg-ficha').length];
    }, [mais]);
    assert.deepEqual(r, [fichas, true, 0], `${mais} more, reduced ${reduzir}`);
    await p.fechar();
  }
});

test('every scene view draws a frame in every kind, with and without a recipe', async () => {
  const p = await abrirPronta(prog);
  const n = await p.page.evaluate(async () => {
    const c = await import('/web/screens/fabrica/cena_ligar.js');
    const cv = document.createElement('canvas');
    cv.style.cssText = 'width:420px;height:260px';
    document.body.appendChild(cv);
    const cena = c.criarCena(cv, { cor: () => '#888', reduz: () => true });
    let quadros = 0;
    const todas = { familia: 'x', tf: 'M5', mtf: ['H1', 'D1'], blocos: ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'], janela: [22, 3],
      tem: ['media', 'vwap', 'banda', 'osc', 'volume', 'estrutura', 'velas', 'relacional'], vizinhos: [], ativosVizinhos: [], divisao: { is: 60, oos2: 20 }, semMelhores: 5 };
    for (const receita of [null, c.receitaDaFabrica({ cfg: { timeframe: 'D1', xm_symbols: ['A'], oos2_pct: 0 }, paleta: [] }), todas]) {
      if (receita) cena.receita(receita);
      for (const chave of ['oos2', 'look_ahead', 'stability', 'mc_shuffle', 'mc_jitter', 'whatif', 'stress', 'multi_tf', 'cross_market', 'walk_forward', 'outra']) {
        for (const info of [{ tipo: '', razao: 0 }, { tipo: '', razao: 1 }, { tipo: 'info' }, { tipo: 'pula' }, { tipo: 'espera' }, { tipo: '', parado: true }]) {
          cena.por(chave, info);
          cena.quadro(0.016);
          quadros++;
        }
      }
      cena.por('mina', { minerando: true, nivel: 2 });
      cena.achou();
      cena.quadro(1);
      quadros++;
    }
    cv.remove();
    return quadros;
  });
  assert.equal(n, 201);
  await p.fechar();
});

// Another tab opened on the idle factory before the mining starts: within a few seconds it shows the
// factory mining (the belt turning, the pill) without a press of its own.
test('a second tab open on the idle factory sees it mining once another tab starts it', async () => {
  const abrir = async (run, etapa) => {
    const p = await abrirPagina(prog);
    await p.page.goto('/');
    await pronta(p.page);
    await p.page.evaluate(async ([r, e]) => { const app = await import('/web/app.js'); app.state.curRun = r; app.state.etapaInicial = e; await app.go('resultados'); }, [run, etapa]);
    await telaDesenhada(p.page, ...DESENHO_DA_FABRICA);
    return p;
  };
  const run = await (await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Duas abas' }) })).json();
  const outra = await abrir(run, 'mercado');
  const p = await abrir(run, 'ligar');
  await p.page.waitForSelector('.nf-lg-lista');
  await p.page.evaluate(async () => Object.assign((await import('/web/screens/configuracao.js')).cfgAtual(), { broker: '', timeframe: 'H1' }));
  await p.page.click('[data-ligar]');
  await p.page.waitForSelector('.nf-esteira.girando');
  await outra.page.waitForSelector('.nf-esteira.girando', { timeout: 20000 });
  await outra.page.waitForSelector('#minepill:not([hidden])');
  const jobId = await p.page.evaluate(async () => (await import('/web/app.js')).state.activeMine.jobId);
  assert.equal(await outra.page.evaluate(async () => (await import('/web/app.js')).state.activeMine.jobId), jobId);
  await fetch(prog.base + '/api/jobs/' + encodeURIComponent(jobId) + '/stop', { method: 'POST' });
  await outra.page.waitForSelector('.nf-esteira:not(.girando)', { timeout: 60000 });
  await outra.page.waitForSelector('#minepill[hidden]', { state: 'attached' });
  await outra.fechar();
  await p.fechar();
});

// A factory whose stored configuration holds a decimal in a field of whole numbers (an earlier build
// let it in) is refused at Start: the wizard takes the trader to the field that shows it, on its
// station and row (an advanced one turned on), marks it with the words under it and gives it the
// focus, and says the same in a toast. The words name the field as its station labels it and give
// the value as the field shows it, in the screen's number format, never the configuration's inner
// names. A whole number typed there in the language's own marks is taken, and Start then starts.
test('a stored decimal in a whole-number field is said at its field when Start refuses it, in either language', async () => {
  const monteCarlo = { checks: [{ key: 'mc_shuffle', on: true, params: { mc_simulations: 2.5 } }] };
  const casos = [
    // [language, the builder as stored, the field, the value as its field shows it, a whole number typed to mend it]
    ['en', monteCarlo, '[data-param="mc_simulations"]', '2.5', '1,500'],
    ['pt', monteCarlo, '[data-param="mc_simulations"]', '2,5', '1.500'],
    ['en', { max_hold_days: 10.5 }, '[data-saida="max_hold_days"]', '10.5', '12'],
    ['pt', { checks: [{ key: 'is_oos', on: true, params: { min_trades: 30.5 } }] }, '[data-crit="min_trades"]', '30,5', '1.500'],
  ];
  const internos = /mc_shuffle|mc_simulations|max_hold_days|min_trades|is_oos|builder|Stage |Etapa /;
  for (const [lingua, builder, sel, mostrado, inteiro] of casos) {
    const caso = `${lingua} ${sel}`;
    const saved = { symbol: 'EURUSD', broker: '', timeframe: 'H1', builder };
    const { runs: [id] } = semearBanco(prog, { runs: [{ name: 'Guardada ' + caso, config: { saved } }] });
    const p = await abrirPagina(prog);
    const { page } = p;
    await page.goto('/');
    await pronta(page);
    await assentada(page);
    await page.evaluate(async (l) => (await import('/web/i18n.js')).carregarIdioma(l), lingua);
    const minas = [];
    page.on('response', (r) => { if (/\/api\/runs\/\d+\/mine$/.test(new URL(r.url()).pathname)) minas.push(r.status()); });
    await page.evaluate(async (run) => {
      const app = await import('/web/app.js');
      app.state.curRun = run;
      app.state.etapaInicial = 'ligar';
      await app.go('resultados');
    }, await (await fetch(`${prog.base}/api/runs/${id}`)).json());
    await page.waitForSelector('.nf-lg-lista [data-item="mina"]');
    await assentada(page);
    const recusa = page.waitForResponse((r) => /\/api\/runs\/\d+\/mine$/.test(new URL(r.url()).pathname));
    await page.click('[data-ligar]');
    assert.equal((await recusa).status(), 400, caso);
    const campo = `.nf-etapa ${sel}`;
    await page.waitForSelector(campo + '[aria-invalid="true"]');
    await esperarFoco(page, campo);
    const dito = await palavrasDoCampo(page, campo);
    const rotulo = await page.$eval(campo, (i) => i.getAttribute('aria-label') || i.closest('label').querySelector('span').textContent);
    assert.ok(dito.includes(rotulo) && dito.includes(mostrado), `${caso}: the words name the field and its value: "${dito}"`);
    assert.doesNotMatch(dito, internos, caso);
    assert.equal(await page.inputValue(campo), mostrado, `${caso}: the field shows the stored value`);
    assert.equal(await toastExato(page, 'bad', dito), dito, caso);
    assert.equal(await page.evaluate(async () => (await import('/web/app.js')).state.activeMine), null, `${caso}: nothing mines`);

    // Mended with a whole number in the language's marks, the field is taken and Start starts.
    await page.fill(campo, inteiro);
    await page.press(campo, 'Enter');
    await salvarPendente(page);
    assert.equal(await palavrasDoCampo(page, campo), '', `${caso}: "${inteiro}" taken`);
    assert.equal(await page.getAttribute(campo, 'aria-invalid'), null, caso);
    const partida = page.waitForResponse((r) => /\/api\/runs\/\d+\/mine$/.test(new URL(r.url()).pathname));
    await page.click('[data-chave-ligar]');
    const job = await (await partida).json();
    assert.ok(job.id, `${caso}: started: ${JSON.stringify(job)}`);
    assert.deepEqual(minas, [400, 200], caso);
    await fetch(`${prog.base}/api/jobs/${encodeURIComponent(job.id)}/stop`, { method: 'POST' });
    await page.waitForSelector('.nf-esteira:not(.girando)', { timeout: 60000 });
    await p.fechar();
  }
});

test('the time per drawn strategy never reads 0 ms', async () => {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  await p.page.goto('/');
  await pronta(p.page);
  const casos = [[null, '—'], [0, '—'], [2.5, 's'], [0.05, '50 ms'], [0.0042, '4.2 ms'], [0.00004, '0.04 ms'], [0.000001, '< 0.01 ms']];
  const vistos = await p.page.evaluate(async (cs) => {
    (await import('/web/i18n.js')).carregarFormato('ponto_decimal');
    const m = await import('/web/screens/fabrica/caminho.js');
    return cs.map(([s]) => m.porEstrategia(s));
  }, casos);
  for (const [[s, esperado], visto] of casos.map((c, i) => [c, vistos[i]])) {
    assert.ok(visto.includes(esperado) && !/^0 ms|\b0 ms/.test(visto), `${s}: ${visto}`);
  }
  await p.fechar();
});
