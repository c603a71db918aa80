// The report tabs "capital" and "analysis".
import { state, t, n, dinheiro, esc } from '/web/app.js';
import { tempoDeBarras } from '/web/screens/tempo.js';
import { numero, agregados, dinCompacto, numeroDe, corSinal, PALETA } from '/web/screens/resultados/estado.js';
import { ligarLeitura, leituraHTML, limitar } from '/web/screens/resultados/leitura.js';

// The account's balance from the deposit, trade by trade, on the right-hand scale; the left-hand
// scale reads the same height as profit (balance less the deposit), on which a portfolio's members'
// curves are drawn. The in-sample and out-of-sample parts are marked where their trades meet; dates
// run under both charts, the first and the last kept whole.
// chaves: res.fatia.is res.fatia.oos res.fatia.oos2
const X0 = 64, LARG = 782, DIR = X0 + LARG;
export function painelCapital(p, r) {
  const eq = (Array.isArray(r.equity_money) ? r.equity_money : []).map((v) => numero(v) ?? 0);
  if (eq.length < 2) { p.innerHTML = `<div class="res-nota">${esc(t('res.capital.poucos_trades'))}</div>`; return; }
  const inicio = numero(r.money && r.money.start_balance) || 1000;
  const mesmo = (c) => (Array.isArray(c) && c.length === eq.length ? c.map((v) => numero(v) ?? 0) : null);
  const mae = mesmo(r.mae_curve), mfe = mesmo(r.mfe_curve);
  const membros = (Array.isArray(r.member_curves) ? r.member_curves : []).map((m) => ({ ...m, curve: mesmo(m.curve) })).filter((m) => m.curve);
  // Every curve in profit; drawn at deposit + profit.
  const todos = [...eq, ...(mae || []), ...(mfe || []), ...membros.flatMap((m) => m.curve), 0];
  const lo = Math.min(...todos), hi = Math.max(...todos);
  const span = hi - lo || 1;
  const nn = eq.length;
  const X = (i) => X0 + LARG * i / (nn - 1);
  const Y = (v) => 248 - 236 * (v - lo) / span;
  const f1 = (v) => v.toFixed(1);
  const linha = (c) => c.map((v, i) => (i ? 'L' : 'M') + f1(X(i)) + ',' + f1(Y(v))).join(' ');
  let g = `<text x="${DIR + 7}" y="9" class="flab cap-eixo">${esc(t('res.capital.eixo_saldo'))}</text><text x="${X0 - 6}" y="9" text-anchor="end" class="flab cap-eixo">${esc(t('res.capital.eixo_lucro'))}</text>`;
  for (let j = 0; j <= 5; j++) {
    const v = lo + span * j / 5, y = f1(Y(v)), yl = f1(Math.max(18, Y(v) + 3));
    g += `<line x1="${X0}" x2="${DIR}" y1="${y}" y2="${y}" class="fgrid" stroke-dasharray="2 4"/>`
      + `<text x="${DIR + 7}" y="${yl}" class="flab cap-saldo">${esc(dinCompacto(inicio + v))}</text><text x="${X0 - 6}" y="${yl}" text-anchor="end" class="flab cap-lucro">${esc(dinCompacto(v))}</text>`;
  }
  // The deposit: where the balance started.
  g += `<line x1="${X0}" x2="${DIR}" y1="${f1(Y(0))}" y2="${f1(Y(0))}" class="fgrid cap-deposito"/>`;
  const trades = r.trades || [];
  // Where one part of the run gives way to the next: between the last trade of a slice and the first of the next.
  const fronteiras = [];
  for (let i = 1; i < nn; i++) {
    const a = (trades[i - 1] || {}).slice, b = (trades[i] || {}).slice;
    if (a && b && a !== b && ['is', 'oos', 'oos2'].includes(b)) fronteiras.push({ i, fatia: b, antes: a });
  }
  const xF = (i) => (X(i - 1) + X(i)) / 2;
  if (fronteiras.length) {
    const partes = [{ de: X0, fatia: fronteiras[0].antes }, ...fronteiras.map((f) => ({ de: xF(f.i), fatia: f.fatia }))];
    partes.forEach((pt, k) => {
      const ate = k + 1 < partes.length ? partes[k + 1].de : DIR;
      if (pt.fatia !== 'is') g += `<rect x="${f1(pt.de)}" y="12" width="${f1(ate - pt.de)}" height="236" class="cap-fora" fill="rgba(111,179,255,.05)"/>`;
      if (k > 0) g += `<line x1="${f1(pt.de)}" x2="${f1(pt.de)}" y1="12" y2="248" stroke="var(--muted)" stroke-dasharray="3 3" class="cap-fronteira" data-fronteira="${esc(pt.fatia)}"/>`;
      g += `<text x="${f1(pt.de + 4)}" y="22" class="flab cap-parte" data-parte="${esc(pt.fatia)}">${esc(t('res.fatia.' + pt.fatia))}</text>`;
    });
  }
  if (mae && mfe) g += `<path d="${linha(mfe)} ${mae.map((v, i) => 'L' + f1(X(nn - 1 - i)) + ',' + f1(Y(mae[nn - 1 - i]))).join(' ')} Z" fill="rgba(111,179,255,.08)"/>`;
  g += `<path d="${linha(eq)} L${f1(X(nn - 1))},248 L${X0},248 Z" class="area-g"/>`;
  membros.forEach((m, k) => { g += `<path d="${linha(m.curve)}" fill="none" stroke="${PALETA[k % PALETA.length]}" stroke-width="1.2"/>`; });
  if (mfe) g += `<path d="${linha(mfe)}" fill="none" stroke="var(--blue)" stroke-dasharray="4 3"/>`;
  if (mae) g += `<path d="${linha(mae)}" fill="none" stroke="var(--red)" stroke-dasharray="4 3"/>`;
  g += `<path d="${linha(eq)}" fill="none" stroke="var(--green)" stroke-width="2.2"/>`;
  // Six dates, the first and the last included, anchored so that neither end is cut.
  const datas = (y) => {
    const marcas = [...new Set([0, 1, 2, 3, 4, 5].map((k) => Math.round(k * (nn - 1) / 5)))];
    return marcas.map((i, k) => {
      const tr = trades[i] || {};
      const ancora = k === 0 ? 'start' : k === marcas.length - 1 ? 'end' : 'middle';
      return `<text x="${f1(X(i))}" y="${y}" text-anchor="${ancora}" class="flab cap-data">${esc(String(tr.exit_time || tr.entry_time || '').slice(0, 10))}</text>`;
    }).join('');
  };
  g += datas(266);
  let pico = 0;
  const dd = eq.map((v) => { pico = Math.max(pico, v); return inicio + pico > 0 ? -100 * (pico - v) / (inicio + pico) : 0; });
  const piso = Math.min(...dd, -0.001);
  const faixa = `<svg class="cap-dd" viewBox="0 0 920 98"><line x1="${X0}" x2="${DIR}" y1="13" y2="13" class="fgrid"/><text x="${DIR + 7}" y="16" class="flab">0%</text>`
    + `<text x="${DIR + 7}" y="75" class="flab g-red">${esc(n(piso, 1))}%</text>`
    + fronteiras.map((f) => `<line x1="${f1(xF(f.i))}" x2="${f1(xF(f.i))}" y1="8" y2="72" stroke="var(--muted)" stroke-dasharray="3 3"/>`).join('')
    + `<path d="${dd.map((v, i) => (i ? 'L' : 'M') + f1(X(i)) + ',' + f1(13 + v / piso * 57)).join(' ')}" fill="none" stroke="var(--red)"/>${datas(92)}</svg>`;
  const leg = [`<span class="g-green">■ ${esc(t('res.capital.leg_saldo'))}</span>`];
  if (mae) leg.push(`<span class="g-red">┅ ${esc(t('res.capital.leg_mae'))}</span>`);
  if (mfe) leg.push(`<span class="g-blue">┅ ${esc(t('res.capital.leg_mfe'))}</span>`);
  membros.forEach((m, k) => leg.push(`<span style="color:${PALETA[k % PALETA.length]}">■ EA #${esc(numeroDe(r, m.sid))}</span> <span class="${corSinal(m.net)}">${esc(dinheiro(m.net))}</span> ${esc(n(m.n, 0))}t`));
  if (membros.length) leg.push(`<span class="g-faint">${esc(t('res.capital.leg_membros'))}</span>`);
  leg.push(`<span class="g-faint">${esc(t('res.capital.hover'))}</span>`);
  const sd = (r.stats && r.stats.drawdown) || {};
  const saldos = eq.map((v) => inicio + v);
  let rodape = t('res.capital.rodape', { trades: n(nn, 0), pico: dinheiro(Math.max(inicio, ...saldos)), vale: dinheiro(Math.min(inicio, ...saldos)), dd: dinheiro(-Math.abs(numero(sd.max_dd_money) ?? 0)), dd_pct: n(sd.max_dd_pct, 1) + '%' });
  if (mae) rodape += ' · ' + t('res.capital.mae_pior', { valor: dinheiro(sd.mae_worst) });
  p.innerHTML = `<svg class="foto-svg cap-svg" viewBox="0 0 920 270">${g}</svg><div class="rtt">${esc(t('res.capital.rebaixamento'))}</div>${faixa}`
    + `<div class="foto-leg">${leg.join('')}</div><div class="g-faint">${esc(rodape)}</div>`;
  // The trade under the pointer: its balance, the profit so far, its own result, the members, excursions and drawdown.
  ligarLeitura(p.querySelector('.cap-svg'), (ux) => {
    const i = limitar(Math.round((ux - X0) / LARG * (nn - 1)), 0, nn - 1);
    const tr = trades[i] || {};
    const linhas = [[t('res.capital.hover.saldo'), dinheiro(saldos[i])], [t('res.capital.hover.lucro'), dinheiro(eq[i]), corSinal(eq[i])]];
    if (numero(tr.pnl) !== null) linhas.push([t('res.capital.hover.este_trade'), dinheiro(tr.pnl), corSinal(tr.pnl)]);
    for (const m of membros) linhas.push(['EA #' + numeroDe(r, m.sid), dinheiro(m.curve[i])]);
    if (mae) linhas.push([t('res.capital.hover.mae'), dinheiro(mae[i]), 'g-red']);
    if (mfe) linhas.push([t('res.capital.hover.mfe'), dinheiro(mfe[i]), 'g-blue']);
    linhas.push([t('res.capital.rebaixamento_curto'), n(dd[i], 1) + '%']);
    const pontos = [{ y: Y(eq[i]), cor: 'var(--green)' }];
    if (mae) pontos.push({ y: Y(mae[i]), cor: 'var(--red)' });
    if (mfe) pontos.push({ y: Y(mfe[i]), cor: 'var(--blue)' });
    return {
      x: X(i), cor: 'var(--muted)', pontos, ancora: Y(eq[i]),
      html: leituraHTML(t('res.capital.hover.trade', { i: i + 1, total: nn }) + (tr.exit_time ? ' · ' + String(tr.exit_time).slice(0, 16) : ''), linhas, esc),
    };
  }, { acima: 18 });
}

// chaves: res.analise.toquio res.analise.londres res.analise.nova_york res.analise.por_hora res.analise.por_dia res.analise.compra_venda res.analise.duracao res.analise.distribuicao
export function painelAnalise(p, r) {
  const a = r._agg || agregados(r.trades);
  const trades = r.trades || [];
  if (!Object.keys(a.byh).length && !trades.length) { p.innerHTML = `<div class="res-nota">${esc(t('res.analise.vazio'))}</div>`; return; }
  const somaHoras = (de, ate) => { let x = 0; for (let h = de; h <= ate; h++) x += a.byh[h] || 0; return x; };
  const sessoes = [['toquio', '00–08 UTC', somaHoras(0, 7)], ['londres', '08–13 UTC', somaHoras(8, 12)], ['nova_york', '13–21 UTC', somaHoras(13, 20)]];
  const melhor = sessoes.reduce((m, x) => (x[2] > m[2] ? x : m), sessoes[0]);
  let h = '<div class="an-sessoes">' + sessoes.map(([k, faixa, v]) => `<div class="caixa"><b>${esc(t('res.analise.' + k))}</b> <span class="g-faint">${faixa}</span>`
    + `<div class="${corSinal(v)}">${esc(dinCompacto(v))}</div>${melhor[0] === k && v !== 0 ? `<span class="badge ap">${esc(t('res.analise.melhor'))}</span>` : ''}</div>`).join('') + '</div>';
  const escH = Math.max(0.01, ...Object.values(a.byh).map(Math.abs));
  let bh = '';
  for (let hh = 0; hh < 24; hh++) {
    const v = a.byh[hh] || 0;
    const alt = Math.abs(v) / escH * 48;
    bh += `<rect x="${(hh * 620 / 24 + 3).toFixed(1)}" y="${(v >= 0 ? 95 - alt : 95).toFixed(1)}" width="${(620 / 24 - 6).toFixed(1)}" height="${alt.toFixed(1)}" fill="${v >= 0 ? 'var(--green)' : 'var(--red)'}"/>`;
  }
  bh += '<text x="0" y="112" class="flab">0h</text><text x="300" y="112" class="flab">12h</text><text x="596" y="112" class="flab">23h</text>';
  h += `<div class="rtt">${esc(t('res.analise.por_hora'))}</div><svg class="an-svg" viewBox="0 0 620 118">${bh}</svg>`;
  const dias = t('res.dias_semana').split(',');
  const comDia = [0, 1, 2, 3, 4, 5, 6].filter((d) => a.byd[d] !== undefined);
  h += `<div class="rtt">${esc(t('res.analise.por_dia'))}</div>`;
  if (!comDia.length) h += `<div class="res-nota">${esc(t('res.analise.sem_timestamp'))}</div>`;
  else {
    const escD = Math.max(0.01, ...comDia.map((d) => Math.abs(a.byd[d])));
    const larg = 620 / comDia.length;
    h += `<svg class="an-svg" viewBox="0 0 620 130">${comDia.map((d, k) => {
      const v = a.byd[d], alt = Math.abs(v) / escD * 70, x = k * larg;
      return `<rect x="${(x + larg * 0.2).toFixed(1)}" y="${(v >= 0 ? 100 - alt : 100).toFixed(1)}" width="${(larg * 0.6).toFixed(1)}" height="${alt.toFixed(1)}" fill="${v >= 0 ? 'var(--green)' : 'var(--red)'}"/>`
        + `<text x="${(x + larg / 2).toFixed(1)}" y="${(v >= 0 ? 96 - alt : 96).toFixed(1)}" text-anchor="middle" class="flab">${esc(dinCompacto(v))}</text><text x="${(x + larg / 2).toFixed(1)}" y="124" text-anchor="middle" class="flab">${esc(dias[d] || '')}</text>`;
    }).join('')}</svg>`;
  }
  h += `<div class="rtt">${esc(t('res.analise.compra_venda'))}</div><div class="an-sessoes"><div class="caixa"><b>${esc(t('res.analise.compra_n', { n: a.bs.long.n }))}</b><div class="g-green">${esc(dinCompacto(a.bs.long.net))}</div></div>`
    + `<div class="caixa"><b>${esc(t('res.analise.venda_n', { n: a.bs.short.n }))}</b><div class="g-blue">${esc(dinCompacto(a.bs.short.net))}</div></div></div>`;
  const baldes = [0, 0, 0, 0];
  for (const tr of trades) { const b = numero(tr.bars) ?? 0; baldes[b < 8 ? 0 : b < 24 ? 1 : b < 96 ? 2 : 3]++; }
  const maxB = Math.max(1, ...baldes);
  const rot = ['< 8b', '8–24b', '24–96b', '> 96b'];
  const tf = (r.contexto && r.contexto.timeframe) || (state.curRun && state.curRun.timeframe) || '';
  const tb = (k) => (tf ? tempoDeBarras(k, tf) : '');
  const rotT = tb(8) && tb(24) && tb(96) ? ['< ' + tb(8), tb(8) + '–' + tb(24), tb(24) + '–' + tb(96), '> ' + tb(96)] : null;
  h += `<div class="rtt">${esc(t('res.analise.duracao'))}</div><svg class="an-svg" viewBox="0 0 620 130">${baldes.map((c, k) => {
    const alt = c / maxB * 78, x = k * 155;
    return `<rect x="${x + 30}" y="${(96 - alt).toFixed(1)}" width="95" height="${alt.toFixed(1)}" fill="var(--blue)"/><text x="${x + 77}" y="${(92 - alt).toFixed(1)}" text-anchor="middle" class="flab">${c}</text>`
      + `<text x="${x + 77}" y="110" text-anchor="middle" class="flab">${rot[k]}</text>${rotT ? `<text x="${x + 77}" y="124" text-anchor="middle" class="flab">${esc(rotT[k])}</text>` : ''}`;
  }).join('')}</svg>`;
  const res = [...a.wins, ...a.losses];
  h += `<div class="rtt">${esc(t('res.analise.distribuicao'))}</div>`;
  if (!res.length) h += `<div class="res-nota">${esc(t('res.analise.sem_trades'))}</div>`;
  else {
    const mn = Math.min(...res), mx = Math.max(...res), sp = mx - mn || 1;
    const bins = new Array(30).fill(0);
    for (const v of res) bins[Math.min(29, Math.max(0, Math.floor((v - mn) / sp * 30)))]++;
    const maxC = Math.max(...bins);
    h += `<svg class="an-svg" viewBox="0 0 900 104">${bins.map((c, k) => { const alt = c / maxC * 80; return `<rect x="${k * 30 + 2}" y="${(90 - alt).toFixed(1)}" width="26" height="${alt.toFixed(1)}" fill="${mn + sp * k / 30 < 0 ? 'var(--red)' : 'var(--green)'}"/>`; }).join('')}</svg>`
      + `<div class="an-lim"><span>← ${esc(dinCompacto(mn))}</span><span>${esc(dinCompacto(mx))} →</span></div>`;
  }
  p.innerHTML = h;
}
