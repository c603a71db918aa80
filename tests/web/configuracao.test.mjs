import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, esperarQue, salvarPendente, pararRelogio } from './harness.mjs';

let prog, p;
const salvos = [];
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true } });
  // The save route answers here; the factory itself comes from the program.
  p = await abrirPagina(prog, {
    antes: (page) => page.route(/\/api\/runs\/\d+\/config$/, (r) => {
      salvos.push(JSON.parse(r.request().postData()));
      return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ config_json: '{"saved":{}}' }) });
    }),
  });
  await p.page.goto('/');
  await pronta(p.page);
});
after(async () => { await p?.fechar(); await prog?.fechar(); });

const modelo = (fn, arg) => p.page.evaluate(async ([fonte, arg]) => {
  const m = await import('/web/screens/configuracao.js');
  const app = await import('/web/app.js');
  return new Function('m', 'app', 'arg', 'return (async () => {' + fonte + '})()')(m, app, arg);
}, [fn, arg]);

// Waits for n saves (a busy machine may be slow), then sends any save still waiting for its pause,
// so that an extra one shows.
async function esperarSalvos(n) {
  await esperarQue(() => salvos.length >= n, n + ' saves');
  await salvarPendente(p.page);
}

async function novaFabrica(nome) {
  const r = await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: nome }) });
  assert.equal(r.status, 200);
  return r.json();
}

test('a new factory opens on the defaults and saves its whole body once, 700 ms after the last change', async () => {
  const run = await novaFabrica('modelo');
  // A page of its own whose clock the test drives: the pause between the changes and the wait for
  // the save are the page's time, not the machine's, which a busy machine stretches.
  const meus = [];
  const q = await abrirPagina(prog, {
    antes: async (page) => {
      await page.clock.install();
      await page.route(/\/api\/runs\/\d+\/config$/, (r) => {
        meus.push(JSON.parse(r.request().postData()));
        return r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ config_json: '{"saved":{}}' }) });
      });
    },
  });
  try {
    await q.page.goto('/');
    await pronta(q.page);
    await pararRelogio(q.page);
    const noModelo = (fn) => q.page.evaluate(async ([fonte, arg]) => {
      const m = await import('/web/screens/configuracao.js');
      const app = await import('/web/app.js');
      return new Function('m', 'app', 'arg', 'return (async () => {' + fonte + '})()')(m, app, arg);
    }, [fn, run]);
    const r = await noModelo(`
      app.state.curRun = arg;
      const o = await m.abrirConfiguracao(arg);
      const c = m.cfgAtual();
      c.capital = 5000; m.mexeu();
      return { checks: c.checks.map((k) => k.key), is: [c.is_pct, c.oos2_pct], ativos: o.ativos.length };`);
    assert.deepEqual(r.checks, ['is_oos', 'oos2', 'look_ahead', 'stability', 'mc_shuffle', 'mc_jitter', 'whatif', 'stress', 'multi_tf', 'cross_market', 'walk_forward']);
    assert.deepEqual(r.is, [60, 20]);
    await q.page.clock.runFor(300);
    await noModelo(`const c = m.cfgAtual(); c.capital = 6000; m.mexeu();`);
    await q.page.clock.runFor(699);
    // A save sent by then would be in flight or answered: wait until no request is in flight.
    await esperarQue(() => q.page.evaluate(() => window.__qnPedidosAbertos === 0), 'no request in flight');
    assert.deepEqual(meus, [], 'nothing saved before 700 ms have passed since the last change');
    await q.page.clock.runFor(1);
    await esperarQue(() => meus.length >= 1, 'the save');
    // Anything still waiting for its pause is sent now, so an extra save shows.
    await q.page.evaluate(async () => { await (await import('/web/screens/configuracao.js')).salvarPendente(); });
    assert.equal(meus.length, 1, 'one save for two changes');
    assert.equal(meus[0].builder.capital, 6000);
    assert.deepEqual(Object.keys(meus[0]).slice(0, 4), ['symbol', 'broker', 'timeframe', 'seed']);
  } finally {
    await q.fechar();
  }
});

test('a saved factory sends only the differences; an inverted range is not sent', async () => {
  const run = await novaFabrica('salva');
  const saved = { symbol: '', timeframe: 'M30', is_pct: 70, oos2_pct: 10, builder: { capital: 100, peer_symbol: 'EURUSD__x', directions: ['both'] } };
  run.config_json = JSON.stringify({ saved });
  salvos.length = 0;
  await modelo(`app.state.curRun = arg; await m.abrirConfiguracao(arg); const c = m.cfgAtual(); c.capital = 250; c.peer_symbol = ''; m.mexeu();`, run);
  await esperarSalvos(1);
  assert.deepEqual(salvos, [{ mudou: { builder: { capital: 250 } }, tirou: { builder: ['peer_symbol'] } }]);
  salvos.length = 0;
  await modelo(`const c = m.cfgAtual(); c.sl_range = [3, 1]; m.mexeu();`);
  await salvarPendente(p.page);
  assert.deepEqual(salvos, [], 'a range [3, 1] is not saved');
  await modelo(`const c = m.cfgAtual(); c.sl_range = [1, 3]; m.mexeu();`);
  await esperarSalvos(1);
  assert.deepEqual(salvos, [{ mudou: { builder: { sl_range: [1, 3] } } }], 'measured against the body saved last');
});

test('one side adds a locked benchmark after stress; both sides remove it; rigor presets keep is_oos', async () => {
  const r = await modelo(`
    const c = m.cfgAtual();
    const chaves = () => c.checks.map((k) => k.key).join(',');
    const out = {};
    m.trocarDirecao('long'); out.long = chaves(); out.lock = c.checks.find((k) => k.key === 'benchmark').lock;
    m.trocarDirecao('short'); out.short = chaves();
    m.trocarDirecao('both'); out.both = chaves();
    c.checks[0].params.min_pf_oos = 1.7;
    m.applyRigor('basico'); out.basico = c.checks.filter((k) => k.on).map((k) => k.key).join(',');
    out.pf = c.checks[0].params.min_pf_oos;
    m.applyRigor('paranoico'); out.par = [c.checks.every((k) => k.on), c.checks.find((k) => k.key === 'stress').params.stress_spread2_guarda_pct, c.rigor];
    m.trocarDirecao('long'); m.applyRigor('recomendado'); out.rec = c.checks.map((k) => k.key).indexOf('benchmark');
    return out;`);
  assert.equal(r.long, 'is_oos,oos2,look_ahead,stability,mc_shuffle,mc_jitter,whatif,stress,benchmark,multi_tf,cross_market,walk_forward');
  assert.equal(r.lock, true);
  assert.equal(r.short, r.long, 'no second benchmark');
  assert.ok(!r.both.includes('benchmark'));
  assert.equal(r.basico, 'is_oos,oos2,look_ahead,mc_shuffle');
  assert.equal(r.pf, 1.7);
  assert.deepEqual(r.par, [true, 75, 'paranoico']);
  assert.equal(r.rec, 8);
});

test('a stored configuration merges over the defaults', async () => {
  const casos = [
    // [saved, member, expected]
    [{ is_pct: 95, oos2_pct: 5 }, 'is', [60, 20]],
    [{ is_pct: 80, oos2_pct: 30 }, 'is', [80, 10]],
    [{ builder: { checks: [{ key: 'is_oos', on: true }, { key: 'stress', on: true }], etapas_do_catalogo: ['is_oos', 'oos2', 'look_ahead', 'stability', 'mc_shuffle', 'mc_jitter', 'whatif', 'stress', 'multi_tf', 'cross_market', 'walk_forward'] } }, 'checks', 'is_oos,stress'],
    [{ builder: { checks: [{ key: 'stress', on: true }, { key: 'pendente_legal', on: true }] } }, 'checks', 'is_oos,oos2,look_ahead,stability,mc_shuffle,mc_jitter,whatif,stress,multi_tf,cross_market,walk_forward'],
    [{ builder: { directions: ['short'] } }, 'checks', 'is_oos,oos2,look_ahead,stability,mc_shuffle,mc_jitter,whatif,stress,benchmark,multi_tf,cross_market,walk_forward'],
    [{ builder: { risk_pct: 2 } }, 'sizing', 'risk'],
    [{ builder: { trailing: true, break_even: false } }, 'saidas', ['always', 'off']],
    [{ builder: { max_hold_days: 0 } }, 'hold', [false, 10]],
    [{ builder: { condicoes_range: [2, 3] } }, 'cond', [true, [2, 3]]],
    [{ builder: {} }, 'cond', 'todo o teto'],  // off: the whole range up to the catalogue's ceiling
    [{ builder: { regime: { quiet: true, quiet_level: 12, quiet_tf: 'D1' } } }, 'regime', [true, true, 12, 'D1']],
    // A stage list stored without its rigor is read by its stages.
    [{ builder: { checks: [{ key: 'is_oos', on: true }, { key: 'mc_shuffle', on: true, params: { mc_profitable_pct: 80, mc_ruin_pct: 5 } }] } }, 'rigor', 'paranoico'],
    [{ builder: { checks: [{ key: 'is_oos', on: true }, { key: 'stability', on: true, params: { stab_guarda_p25_pct: 20 } }] } }, 'rigor', 'paranoico'],
    [{ builder: { checks: [{ key: 'is_oos', on: true }, { key: 'oos2', on: true }, { key: 'stress', on: false }] } }, 'rigor', 'basico'],
    [{ builder: { checks: [{ key: 'is_oos', on: true }, { key: 'stress', on: true }] } }, 'rigor', 'recomendado'],
    [{ builder: { checks: [{ key: 'is_oos', on: true }, { key: 'stress', on: true }], rigor: 'basico' } }, 'rigor', 'basico'],
  ];
  for (const [saved, membro, esperado] of casos) {
    const r = await modelo(`
      await m.abrirConfiguracao({ id: 999999, config_json: JSON.stringify({ saved: arg }) });
      const c = m.cfgAtual();
      return { is: [c.is_pct, c.oos2_pct], checks: c.checks.map((k) => k.key).join(','), sizing: c.sizing, saidas: [c.trail_mode, c.be_mode],
        hold: [c.max_hold_on, c.max_hold_days], cond: [c.cond_on, c.cond_range], teto: c.cond_teto, regime: [c.regime_on, c.regime_range, c.regime_range_level, c.regime_range_tf],
        rigor: c.rigor };`, saved);
    if (esperado === 'todo o teto') assert.deepEqual(r.cond, [false, [1, r.teto]], JSON.stringify(saved));
    else assert.deepEqual(r[membro], esperado, JSON.stringify(saved));
  }
});

test('a stored family with its own order types gives them when the document chose none', async () => {
  const familia = { key: 'so_stop', indicators: ['RSI'], order_types: ['stop'] };
  await p.page.route(/\/api\/presets$/, (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ methods: [familia, { key: 'sem_ordens', indicators: ['RSI'] }] }) }));
  try {
    for (const [saved, esperado] of [
      [{ preset: 'so_stop', builder: {} }, ['stop']],
      [{ preset: 'so_stop', builder: { order_types: ['market', 'limit'] } }, ['market', 'limit']],
      [{ preset: 'sem_ordens', builder: {} }, ['market']],
    ]) {
      const r = await modelo(`await m.abrirConfiguracao({ id: 999998, config_json: JSON.stringify({ saved: arg }) }); return m.cfgAtual().order_types;`, saved);
      assert.deepEqual(r, esperado, JSON.stringify(saved));
    }
  } finally {
    await p.page.unroute(/\/api\/presets$/);
  }
});

test('session hours, stop units and exit limits', async () => {
  const r = await modelo(`
    const c = m.cfgAtual();
    const horas = (s, e) => { c.session_hours = ''; c.session_start = s; c.session_end = e; return [...m.horasLigadas()].sort((a, b) => a - b); };
    const out = { noite: horas(22, 2), dia: horas(8, 8).length, blocos: m.blocosDe(new Set([3, 1, 2, 7, 23])), mascara: m.mascaraDe(new Set([0, 23])) };
    c.sizing = 'risk'; out.stop = m.trocarUnidadeDoStop('money'); out.sizing = c.sizing; out.ultimo = m.ultimoLoteVariavel('x');
    out.stopRuim = m.trocarUnidadeDoStop('pips', [0, 3]);
    out.alvo = m.trocarUnidadeDoAlvo('atr', [2.5, 4]);
    out.limites = [m.limitarSaida('be_ativ', 0), m.limitarSaida('friday_hour', 25.4), m.limitarSaida('max_hold_days', -2.6), m.limitarSaida('outro', 7)];
    return out;`);
  assert.deepEqual(r.noite, [0, 1, 22, 23]);
  assert.equal(r.dia, 24);
  assert.deepEqual(r.blocos, [[1, 3], [7, 7], [23, 23]]);
  assert.equal(r.mascara, '1' + '0'.repeat(22) + '1');
  assert.deepEqual([r.stop, r.sizing, r.ultimo], [[5, 20], 'fixed', 'risk']);
  assert.deepEqual(r.stopRuim, [500, 1500]);
  assert.deepEqual(r.alvo, [2.5, 4]);
  assert.deepEqual(r.limites, [0.1, 23, 0, 7]);
});
