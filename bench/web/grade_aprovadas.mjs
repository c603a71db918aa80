#!/usr/bin/env node
// How long the approved tab of a factory with 2,000 approved strategies takes to become
// interactive in Chromium: from the click on the tab to the first frame after the grid is drawn
// and wired (rows present, a row answers a tick). Each round uses a factory of its own with other
// numbers, so no round reuses the page's curve cache or a previous drawing.
// Usage: node bench/web/grade_aprovadas.mjs [rounds]   (needs build/bin/vorlith and semear_banco; VORLITH_BIN and VORLITH_SEMEAR name others)
import { iniciarPrograma, abrirPagina, pronta, semearBanco } from '../../tests/web/harness.mjs';

const RODADAS = Number(process.argv[2]) || 5;
const N = Number(process.env.BENCH_N) || 2000;

// Realistic rows: the grid's metrics and a year of daily profits per strategy.
function estrategia(semente, i) {
  let x = (semente * 7919 + i * 104729) % 2147483647;
  const r = () => { x = (x * 48271) % 2147483647; return x / 2147483647; };
  const daily = {};
  for (let d = 0; d < 250; d++) daily[String(19000 + d)] = Math.round((r() - 0.45) * 4000) / 100;
  return {
    status: 'APROVADO', direction: r() < 0.5 ? 'long' : 'short', daily,
    metrics: {
      net_money: r() * 5000 - 500, return_pct: r() * 50, retdd_money: r() * 6, max_dd_money: r() * 900, max_dd_pct: r() * 20, pf: 1 + r(), win: 35 + r() * 30,
      n_trades: 40 + Math.floor(r() * 400), max_consec_losses: Math.floor(r() * 10), sharpe: r() * 3, cagr: r() * 30, expectancy_money: r() * 40, sqn: r() * 4,
      stability: r(), ulcer: r() * 10, avg_bars: r() * 40, final_equity: 10000 + r() * 5000, buy_hold_net: r() * 3000, long_n: 50, short_n: 40, plato: r() * 100,
      pf_em_dolar: true, motor_versao: 2,
    },
  };
}

const prog = await iniciarPrograma({ ajustes: { guia_visto: true } });
const tempos = [];
try {
  for (let k = 0; k < RODADAS; k++) {
    const plano = { runs: [{ name: 'bench' + k, strategies: Array.from({ length: N }, (_, i) => estrategia(k + 1, i)) }] };
    const run = semearBanco(prog, plano).runs[0];
    const p = await abrirPagina(prog);
    await p.page.goto('/');
    await pronta(p.page);
    await p.page.evaluate((id) => import('/web/app.js').then((m) => m.openFactory({ id, name: 'b' })), run);
    await p.page.waitForFunction((n) => document.querySelector('#n-approved') && document.querySelector('#n-approved').textContent === String(n), N, { timeout: 60000 }).catch(async (e) => { console.error(await p.page.textContent('#screen'), p.erros); throw e; });
    await p.page.click('[data-tab="pulado"]');
    const ms = await p.page.evaluate(() => new Promise((res) => {
      const t0 = performance.now();
      document.querySelector('[data-tab="approved"]').click();
      const cb = document.querySelector('#bankbody .rcb');
      cb.click();
      requestAnimationFrame(() => setTimeout(() => res(performance.now() - t0), 0));
    }));
    tempos.push(ms);
    await p.fechar();
  }
} finally {
  await prog.fechar();
}
tempos.sort((a, b) => a - b);
const med = tempos[Math.floor(tempos.length / 2)];
console.log(JSON.stringify({ linhas: N, rodadas: tempos.length, ms: tempos.map((x) => Math.round(x)), mediana_ms: Math.round(med), max_ms: Math.round(tempos.at(-1)) }));
