import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

test('captions quote the stage parameters, with defaults for missing or broken values', async () => {
  const p = await abrirPronta(prog);
  const casos = [
    // [case, check, configuration, caption key, values]
    ['second out-of-sample share', { key: 'oos2' }, { oos2_pct: 15 }, 'config.bateria.oos2.cap', { pct: '15' }],
    ['no second out-of-sample', { key: 'oos2' }, { oos2_pct: 0 }, 'config.bateria.oos2.cap_zero', {}],
    ['stability defaults for empty and text values', { key: 'stability', params: { stab_vary_pct: '', stab_survival_pct: 'x' } }, {}, 'config.bateria.stability.cap', { n: '24', vary: '15', surv: '50' }],
    ['multi-timeframe on H4 with nothing chosen', { key: 'multi_tf', params: {} }, { timeframe: 'H4' }, 'config.bateria.multi_tf.cap', { lista: 'D1', n: '1' }],
    ['multi-timeframe on D1', { key: 'multi_tf', params: {} }, { timeframe: 'D1' }, 'config.bateria.multi_tf.cap_topo', { tf: 'D1' }],
    ['multi-timeframe chosen', { key: 'multi_tf', params: { mtf_min_profitable: 2 } }, { timeframe: 'm30', mtf_timeframes: ['h1', 'M30', 'h4'] }, 'config.bateria.multi_tf.cap_lista', { lista: ['H1', 'H4'], n: '2' }],
    ['cross-market without markets', { key: 'cross_market', params: { xm_require_profitable: 2 } }, { xm_symbols: [] }, 'config.bateria.cross_market.cap_vazio', {}],
    ['cross-market with a minimum', { key: 'cross_market', params: { xm_require_profitable: 2 } }, { xm_symbols: ['GBPUSD'] }, 'config.bateria.cross_market.cap_min', { n: '2' }],
    ['what-if with nothing on', { key: 'whatif', params: { cen_sem_melhores: false } }, {}, 'config.bateria.whatif.cap_nenhum', {}],
    ['what-if, others only', { key: 'whatif', params: { cen_sem_melhores: false, cen_por_dia: true } }, {}, 'config.bateria.whatif.cap_so_outros', {}],
  ];
  // A list of timeframes reads "A and B" in the page's language.
  const obtidos = await p.page.evaluate(async (cs) => {
    const b = await import('/web/screens/bateria_anim.js');
    const { t } = await import('/web/app.js');
    return cs.map(([, check, cfg, chave, valores]) => {
      const v = Object.fromEntries(Object.entries(valores).map(([k, x]) => [k, Array.isArray(x) ? x.join(' ' + t('config.bateria.e') + ' ') : x]));
      return [b.legendaDaEtapa(check, cfg), t(chave, Object.keys(v).length ? v : undefined)];
    });
  }, casos);
  casos.forEach(([nome], i) => assert.equal(obtidos[i][0], obtidos[i][1], nome));
  const whatif = await p.page.evaluate(async () => (await import('/web/screens/bateria_anim.js')).legendaDaEtapa({ key: 'whatif', params: { cen_sem_melhores: true, whatif_remove_pct: 7 } }, {}));
  assert.ok(whatif.includes('7'), whatif);
  await p.fechar();
});

test('pictures: the multi-timeframe targets, one trade removed at 0 %, unknown stages draw nothing', async () => {
  const p = await abrirPronta(prog);
  const r = await p.page.evaluate(async () => {
    const b = await import('/web/screens/bateria_anim.js');
    const conta = (html, sel) => { const d = document.createElement('div'); d.innerHTML = html; return d.querySelectorAll(sel).length; };
    return {
      h4: b.alvosDoMultiTf({ timeframe: 'H4', mtf_timeframes: [] }), d1: b.alvosDoMultiTf({ timeframe: 'D1' }), vazio: b.alvosDoMultiTf({}),
      escolhidos: b.alvosDoMultiTf({ timeframe: 'h1', mtf_timeframes: ['H1', 'm15'] }),
      anelZero: conta(b.painelDaEtapa({ key: 'whatif', params: { whatif_remove_pct: 0 } }, {}), '.fb-anel'),
      anelDez: conta(b.painelDaEtapa({ key: 'whatif', params: { whatif_remove_pct: 10 } }, {}), '.fb-anel'),
      // H1 with M15 chosen: the lower timeframe only informs; H1 is the base.
      tilesMtf: conta(b.painelDaEtapa({ key: 'multi_tf', params: {} }, { timeframe: 'H1', mtf_timeframes: ['M15'] }), '.fb-chip'),
      desconhecida: b.painelDaEtapa({ key: 'is_oos', params: {} }, {}),
      escapado: b.painelDaEtapa({ key: 'cross_market', params: {} }, { xm_symbols: ['<b>X'] }).includes('<b>X'),
    };
  });
  assert.deepEqual(r.h4, { base: 'H4', alvos: ['D1'], escolhidos: false });
  assert.deepEqual(r.d1, { base: 'D1', alvos: [], escolhidos: false });
  assert.deepEqual(r.vazio, { base: 'M30', alvos: ['H1', 'H4'], escolhidos: false });
  assert.deepEqual(r.escolhidos, { base: 'H1', alvos: ['M15'], escolhidos: true });
  assert.equal(r.anelZero, 1);
  assert.equal(r.anelDez, 4);
  assert.equal(r.tilesMtf, 1);
  assert.equal(r.desconhecida, '');
  assert.equal(r.escapado, false);
  await p.fechar();
});

test('the wizard inserts the battery sheet once; under reduced motion every element is final at once', async () => {
  for (const reduzir of [false, true]) {
    const p = await abrirPagina(prog, { reduzir });
    const { page } = p;
    await page.goto('/');
    await pronta(page);
    await page.evaluate(async () => {
      const app = await import('/web/app.js');
      const run = await app.api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'B' }) });
      app.state.curRun = run;
      await app.go('resultados');
    });
    await page.waitForSelector('.nf-etapa');
    await page.evaluate(async () => (await import('/web/app.js')).go('resultados'));
    await page.waitForSelector('.nf-etapa');
    assert.equal(await page.locator('style#css-bateria').count(), 1);
    const estado = await page.evaluate(async () => {
      const b = await import('/web/screens/bateria_anim.js');
      const c = await import('/web/screens/configuracao.js');
      const host = document.createElement('div');
      host.innerHTML = b.painelDaEtapa(c.CDEF.oos2, c.defaults());
      document.body.appendChild(host);
      const css = (sel) => getComputedStyle(host.querySelector(sel));
      return { linha: css('.fb-linha').animationName, offset: css('.fb-linha').strokeDashoffset, selo: css('.fb-selo').opacity, chip: css('.fb-chip').animationName };
    });
    if (reduzir) assert.deepEqual(estado, { linha: 'none', offset: '0px', selo: '0', chip: 'none' });
    else { assert.equal(estado.linha, 'fb-traca'); assert.equal(estado.chip, 'fb-pula'); }
    await p.fechar();
  }
});
