#!/usr/bin/env node
// How long the Master's inbox of 2,000 strategies takes to become interactive in Chromium, warm:
// from the click on the Master tab (leaving an empty Central bank's tab) to the first frame after
// the inbox is read, the grid drawn and wired (rows present, a row answers a tick). Beside it, in
// the same program and page, the reference: the approved tab of the factory the same 2,000
// strategies came from (its rows already held by the page). Each round seeds a factory of its own
// with other numbers and empties the inbox afterwards, so no round reuses a previous drawing.
// Usage: node bench/web/grade_master.mjs [rounds]   (needs build/bin/vorlith and semear_banco; VORLITH_BIN and VORLITH_SEMEAR name others)
import { iniciarPrograma, abrirPagina, pronta, semearBanco } from '../../tests/web/harness.mjs';

const RODADAS = Number(process.argv[2]) || 5;
const N = Number(process.env.BENCH_N) || 2000;

function estrategia(semente, i) {
  let x = (semente * 7919 + i * 104729) % 2147483647;
  const r = () => { x = (x * 48271) % 2147483647; return x / 2147483647; };
  return {
    status: 'APROVADO', direction: r() < 0.5 ? 'long' : 'short',
    metrics: {
      net_money: r() * 5000 - 500, return_pct: r() * 50, retdd_money: r() * 6, max_dd_money: r() * 900, max_dd_pct: r() * 20, pf: 1 + r(), win: 35 + r() * 30,
      n_trades: 40 + Math.floor(r() * 400), max_consec_losses: Math.floor(r() * 10), sharpe: r() * 3, expectancy_money: r() * 40, pf_em_dolar: true, motor_versao: 2,
    },
  };
}

const prog = await iniciarPrograma({ ajustes: { guia_visto: true } });
const post = async (caminho, corpo) => {
  const r = await fetch(prog.base + caminho, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });
  if (!r.ok) throw new Error(caminho + ' ' + r.status + ' ' + await r.text());
  return r.json();
};

// From a click to the first frame after a tick answered on the grid drawn in `grade`.
function interativo(page, clicar, grade) {
  return page.evaluate(([c, g]) => new Promise((res) => {
    const t0 = performance.now();
    const pronto = () => {
      const cb = document.querySelector(g + ' .rcb');
      if (!cb) return false;
      cb.click();
      requestAnimationFrame(() => setTimeout(() => res(performance.now() - t0), 0));
      return true;
    };
    const obs = new MutationObserver(() => { if (pronto()) obs.disconnect(); });
    obs.observe(document.body, { subtree: true, childList: true });
    document.querySelector(c).click();
  }), [clicar, grade]);
}

const master = [];
const referencia = [];
try {
  const vazio = await post('/api/collections', { name: 'vazio' });
  for (let k = 0; k < RODADAS; k++) {
    const plano = { runs: [{ name: 'bench' + k, strategies: Array.from({ length: N }, (_, i) => estrategia(k + 1, i)) }] };
    const saida = semearBanco(prog, plano);
    const run = saida.runs[0];
    await post('/api/master/bank/items', { strategy_ids: saida.strategies[0] });
    const p = await abrirPagina(prog);
    const { page } = p;
    await page.goto('/');
    await pronta(page);
    // Reference: the factory's approved tab, its rows already in the page.
    await page.evaluate((id) => import('/web/app.js').then((m) => m.openFactory({ id, name: 'b' })), run);
    await page.waitForFunction((n) => document.querySelector('#n-approved') && document.querySelector('#n-approved').textContent === String(n), N, { timeout: 60000 });
    await page.click('[data-tab="pulado"]');
    referencia.push(await interativo(page, '[data-tab="approved"]', '#bankbody'));
    // The Master: opened once (module, styles and the inbox warm), then measured from the empty bank.
    await page.click('.rail [data-screen="master"]');
    await page.waitForFunction((n) => document.querySelector('#mst-conta')?.textContent.replace(/\D/g, '') === String(n), N, { timeout: 60000 });
    await page.click('#mst-recolher');
    await page.waitForSelector('#mst-corpo .rcb');
    await page.click(`[data-lugar="${vazio.id}"]`);
    await page.waitForFunction(() => !document.querySelector('#mst-corpo .rcb'));
    master.push(await interativo(page, '[data-lugar="master"]', '#mst-corpo'));
    if (process.env.BENCH_DETALHE) console.error(await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => /master\/bank|collections/.test(e.name)).map((e) => [e.name.split('/api/')[1], Math.round(e.responseStart - e.requestStart), Math.round(e.responseEnd - e.startTime), e.transferSize])));
    // The copies go for good (an inbox-only copy taken out of the inbox would come back to it).
    const itens = (await (await fetch(prog.base + '/api/master/bank')).json()).items;
    await post('/api/hub/apagar', { strategy_ids: itens.filter((x) => !x.portfolio).map((x) => x.id) });
    await p.fechar();
  }
} finally {
  await prog.fechar();
}
const resumo = (xs) => {
  const o = [...xs].sort((a, b) => a - b);
  return { ms: xs.map((x) => Math.round(x)), mediana_ms: Math.round(o[Math.floor(o.length / 2)]), max_ms: Math.round(o.at(-1)) };
};
console.log(JSON.stringify({ linhas: N, rodadas: master.length, master: resumo(master), referencia_aba_aprovadas: resumo(referencia) }));
