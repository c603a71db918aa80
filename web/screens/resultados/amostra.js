// The report tabs "sample", "Monte Carlo", "scenarios" and "look-ahead".
import { t, tn, tg, n, dinheiro, esc } from '/web/app.js';
import { S, numero } from '/web/screens/resultados/estado.js';

const temChave = (m, k) => m[k] !== undefined && m[k] !== null;
// chaves: res.amostra.is res.amostra.oos res.amostra.oos2 res.amostra.veredito res.amostra.lucro_selada res.amostra.robustez res.amostra.integridade res.amostra.wf_runs res.amostra.mc_shuffle res.amostra.mc_exact res.amostra.mc_exact_trades res.amostra.estabilidade res.amostra.look_ahead res.amostra.vazou res.amostra.limpo res.amostra.pf_oos2 res.amostra.net_oos2
export function painelAmostra(p) {
  const m = S.metDet || {};
  const pfIs = numero(m.pf_is) ?? numero(m['is_oos.pf_is']);
  const pfOos = numero(m.pf_oos) ?? numero(m['is_oos.pf_oos']);
  const pf2 = numero(m['oos2.pf_oos2']);
  const net2 = numero(m['oos2.net_oos2']);
  const pfHTML = (v) => (v === null ? '<b class="g-faint">—</b>' : `<b class="${v >= 1.2 ? 'g-green' : 'g-red'}">${esc(n(v, 2))}</b>`);
  const caixa = (k, sub, v, extra = '') => `<div class="caixa"><b>${esc(t('res.amostra.' + k))}</b> <span class="g-faint">${esc(sub)}</span><div>${esc(t('res.met.pf'))} ${pfHTML(v)}</div>${extra}</div>`;
  const pctOu = (k) => (temChave(m, k) ? n(m[k], 0) + '%' : '—');
  const simNao = (v, ok) => (v === null ? '—' : ok ? `<span class="g-green">${esc(t('res.sim'))} ✓</span>` : `<span class="g-red">${esc(t('res.nao'))} ✗</span>`);
  const la = !temChave(m, 'look_ahead.leaked') ? '—' : m['look_ahead.leaked'] ? `<span class="g-red">${esc(t('res.amostra.vazou'))} ✗</span>` : `<span class="g-green">${esc(t('res.amostra.limpo'))} ✓</span>`;
  const fig = (rot, valorHTML) => `<div class="fig"><span>${esc(rot)}</span><b>${valorHTML}</b></div>`;
  p.innerHTML = `<div class="res-nota">${t('res.amostra.intro_html')}</div><div class="amostra-3">`
    + caixa('is', 'in-sample', pfIs) + caixa('oos', 'out-of-sample', pfOos)
    + caixa('oos2', t('res.amostra.veredito'), pf2, `<div>${esc(t('res.amostra.lucro_selada'))} <b class="${(net2 ?? 0) > 0 ? 'g-green' : 'g-red'}">${esc(net2 === null ? '—' : dinheiro(net2))}</b></div>`) + '</div>'
    + `<div class="amostra-2"><div class="caixa"><b>${esc(t('res.amostra.robustez'))}</b>${fig(t('res.amostra.wf_runs'), esc(pctOu('walk_forward.pct_profitable_runs')))}`
    + fig(t('res.amostra.mc_shuffle'), esc(pctOu('mc_shuffle.profitable_pct')))
    + fig(t(m['mc_jitter.modelo'] === 'historico' ? 'res.amostra.mc_exact' : 'res.amostra.mc_exact_trades'), esc(pctOu('mc_jitter.profitable_pct')))
    + fig(t('res.amostra.estabilidade'), esc(pctOu('stability.param_survival_pct'))) + '</div>'
    + `<div class="caixa"><b>${esc(t('res.amostra.integridade'))}</b>${fig(t('res.amostra.look_ahead'), la)}${fig(t('res.amostra.pf_oos2'), simNao(pf2, pf2 !== null && pf2 >= 1.2))}`
    + fig(t('res.amostra.net_oos2'), simNao(net2, net2 !== null && net2 > 0)) + '</div></div>';
}

const CORES_MC = ['#e2685e', '#5bd6a0', '#6fb3ff', '#e2b35c', '#b892d6', '#7bc0a8'];
// chaves: res.mc.cenarios res.mc.col.confianca res.mc.col.lucro res.mc.col.rebaixamento res.mc.col.retdd res.mc.col.media_trade res.mc.cenario_ruim res.mc.prejuizo_max res.mc.curva_real
export function painelMc(p, r) {
  const mc = r.montecarlo;
  if (!mc || !mc.available) { p.innerHTML = `<div class="res-nota">${esc((mc && mc.reason) || t('res.mc.indisponivel'))}</div>`; return; }
  const tabela = Array.isArray(mc.table) ? mc.table : [];
  const p95 = tabela.find((x) => x && x.level === '95%');
  const cor = (v) => ((numero(v) ?? 0) >= 0 ? 'g-green' : 'g-red');
  const corRd = (v) => { const x = numero(v) ?? 0; return x >= 1 ? 'g-green' : x >= 0 ? 'g-amber' : 'g-red'; };
  let h = `<div class="mc-hd">${t('res.mc.sims_html', { n: esc(n(mc.sims, 0)) })} · ${t('res.mc.lucrativas_html', { pct: esc(n(mc.profitable_pct, 0)) })} · `
    + `${t('res.mc.ruina_html', { cor: (numero(mc.ruin_pct) ?? 0) > 5 ? 'var(--red)' : 'var(--text)', pct: esc(n(mc.ruin_pct, 1)) })} · ${esc(t('res.mc.receita', { pct: n(mc.skip_pct, 0) }))}</div>`;
  h += '<div class="mc-cols"><div>';
  h += `<div class="rtt">${esc(t('res.mc.cenarios'))}</div><table class="mensal mc-tab"><thead><tr>${['confianca', 'lucro', 'rebaixamento', 'retdd', 'media_trade'].map((k) => `<th>${esc(t('res.mc.col.' + k))}</th>`).join('')}</tr></thead><tbody>`
    + tabela.map((x) => `<tr${x.level === '95%' ? ' class="mc-95"' : ''}><td>${esc(x.level)}</td><td class="${cor(x.net)}">${esc(dinheiro(x.net))}</td><td class="g-red">${esc(dinheiro(-Math.abs(numero(x.dd) ?? 0)))}</td>`
      + `<td class="${corRd(x.retdd)}">${esc(n(x.retdd, 2))}</td><td class="${cor(x.exp)}">${esc(dinheiro(x.exp))}</td></tr>`).join('') + '</tbody></table>';
  if (p95) {
    h += `<div class="caixa mc-ruim"><b>${esc(t('res.mc.cenario_ruim'))}</b><div class="fig"><span>${esc(t('res.mc.col.lucro'))}</span><b>${esc(dinheiro(p95.net))}</b></div>`
      + `<div class="fig"><span>${esc(t('res.mc.prejuizo_max'))}</span><b class="g-red">${esc(dinheiro(-Math.abs(numero(p95.dd) ?? 0)))}</b></div>`
      + `<div class="g-faint">${esc(t('res.mc.p95_sub', { retdd: n(p95.retdd, 2), media: dinheiro(p95.exp) }))}</div></div>`;
  }
  h += `<div class="res-nota">${t('res.mc.explicacao_html', { pct: esc(n(mc.skip_pct, 0)) })}</div></div>`;
  const curvas = (Array.isArray(mc.curves) ? mc.curves : []).filter(Array.isArray);
  const real = mc.original && Array.isArray(mc.original.curve) ? mc.original.curve : null;
  const vals = [...curvas.flat(), ...(real || []), 0].map((v) => numero(v) ?? 0);
  const lo = Math.min(...vals), hi = Math.max(...vals), span = hi - lo || 1;
  const Y = (v) => 292 - 284 * ((numero(v) ?? 0) - lo) / span;
  const linha = (c) => c.map((v, i) => (i ? 'L' : 'M') + (8 + 604 * i / Math.max(1, c.length - 1)).toFixed(1) + ',' + Y(v).toFixed(1)).join(' ');
  let svg = `<line x1="8" x2="612" y1="${Y(0).toFixed(1)}" y2="${Y(0).toFixed(1)}" class="fgrid"/>`;
  curvas.forEach((c, k) => { svg += `<path d="${linha(c)}" fill="none" stroke="${CORES_MC[k % CORES_MC.length]}" stroke-width="1" opacity="0.45"/>`; });
  if (real) svg += `<path d="${linha(real)}" fill="none" stroke="var(--blue)" stroke-width="2.6"/>`;
  h += `<div><svg class="an-svg" viewBox="0 0 620 300">${svg}</svg><div class="foto-leg"><span class="g-blue">■ ${esc(t('res.mc.curva_real'))}</span><span>${esc(tn('res.mc.reordenacoes', curvas.length))}</span></div></div></div>`;
  p.innerHTML = h;
}

const CENARIOS = ['sem_melhores', 'um_lado', 'por_dia', 'alternados', 'lote_fixo'];
// chaves: cen.sem_melhores.nome cen.um_lado.nome cen.por_dia.nome cen.alternados.nome cen.lote_fixo.nome cen.sem_melhores.ajuda cen.um_lado.ajuda cen.por_dia.ajuda cen.alternados.ajuda cen.lote_fixo.ajuda
export function painelCenarios(p) {
  const m = S.metDet || {};
  const cards = CENARIOS.map((c) => {
    const k = (x) => m['whatif.' + c + '.' + x];
    let passou = k('passou');
    let antigo = false;
    if (c === 'sem_melhores' && passou === undefined && temChave(m, 'whatif.still_profitable')) { antigo = true; passou = m['whatif.still_profitable'] === true; }
    const cab = `<b>${esc(t('cen.' + c + '.nome'))}</b>`;
    const pe = `<div class="g-faint">${esc(t('cen.' + c + '.ajuda'))}</div>`;
    if (passou === undefined || passou === null) return `<div class="caixa cen cinza">${cab} <span class="tag">${esc(t('cen.nao_medido'))}</span>${pe}</div>`;
    const pulado = !antigo && k('pulado') === true;
    const estado = pulado ? 'pulado' : passou ? 'passou' : 'reprovou';
    const motivo = k('motivo') ? `<div>${esc(tg(k('motivo')))}</div>` : '';
    let corpo;
    if (antigo) corpo = `<div>${esc(dinheiro(m['whatif.whatif_net']))} · ${esc(t('cen.removidos', { n: m['whatif.removed'] ?? 0 }))}</div>`;
    else if (pulado) corpo = motivo;
    else if (c === 'um_lado' && temChave(m, 'whatif.um_lado.net_comprado')) corpo = `<div>${esc(t('res.trades.compra'))} ${esc(dinheiro(k('net_comprado')))} · ${esc(t('res.trades.venda'))} ${esc(dinheiro(k('net_vendido')))}</div>${motivo}`;
    else if (c === 'lote_fixo') corpo = `<div>${esc(dinheiro(k('net')))} · ${esc(t('cen.lote_usado', { lote: n(k('lote'), 2) }))}${Number(k('sem_lote')) > 0 ? ' · ' + esc(t('cen.sem_lote', { n: k('sem_lote') })) : ''}</div>${motivo}`;
    else corpo = `<div>${esc(dinheiro(k('net_original')))} → ${esc(dinheiro(k('net')))} · ${esc(t('cen.removidos', { n: k('removidos') ?? 0 }))}</div>${motivo}`;
    return `<div class="caixa cen ${estado}">${cab} <span class="tag">${esc(t('cen.' + estado))}</span>${corpo}${pe}</div>`;
  });
  p.innerHTML = `<div class="amostra-3">${cards.join('')}</div>`;
}
// chaves: cen.pulado cen.passou cen.reprovou

export function painelLa(p) {
  const m = S.metDet || {};
  if (!temChave(m, 'look_ahead.leaked')) { p.innerHTML = `<div class="res-nota">${esc(t('res.la.so_no_funil'))}</div>`; return; }
  p.innerHTML = m['look_ahead.leaked']
    ? `<div class="caixa"><b class="g-red">✗ ${esc(t('res.la.vazou'))}</b><div>${esc(t('res.la.vazou.texto'))}</div></div>`
    : `<div class="caixa"><b class="g-green">✓ ${esc(t('res.la.limpo'))}</b><div>${esc(t('res.la.limpo.texto'))}</div></div>`;
}
