// The report tab "walk-forward".
import { t, n, dinheiro, esc } from '/web/app.js';
import { S, numero, linhaFig, corSinal } from '/web/screens/resultados/estado.js';

let wfEscolhida = null;
// chaves: res.wf.ver.passou res.wf.ver.atencao res.wf.passou res.wf.falhou res.wf.runs_lucrativas res.wf.dd_por_run res.wf.lucro_oos res.wf.modo res.wf.matriz res.wf.sem_matriz res.wf.legenda
// chaves: res.wf.por.net res.wf.por.lucrativas res.wf.por.concentracao res.wf.por.trades res.wf.por.dd
function porqueDaCelula(cel, S0) {
  let cods;
  const jan = Array.isArray(cel.janelas) ? cel.janelas : [];
  const pos = jan.filter((j) => (numero(j.net) ?? 0) > 0);
  const somaPos = pos.reduce((a, j) => a + numero(j.net), 0);
  const conc = somaPos > 1e-9 ? 100 * Math.max(0, ...jan.map((j) => numero(j.net) ?? 0)) / somaPos : 100;
  const minTr = jan.length ? Math.min(...jan.map((j) => numero(j.trades) ?? 0)) : 0;
  const maxDd = jan.length ? Math.max(...jan.map((j) => numero(j.dd_pct) ?? 0)) : 0;
  if (Array.isArray(cel.falhas) && cel.falhas.length) cods = cel.falhas;
  else if (cel.passed) cods = [];
  else {
    cods = [];
    if ((numero(cel.net) ?? 0) <= 0) cods.push('net');
    if (jan.length && 100 * pos.length / jan.length < S0) cods.push('runs_lucrativas');
    if (conc > 50) cods.push('sem_concentracao');
    if (minTr < 1) cods.push('trades_run');
    if (maxDd > 35) cods.push('dd_run');
  }
  return cods.map((k) => ({
    net: t('res.wf.por.net', { net: dinheiro(cel.net) }), runs_lucrativas: t('res.wf.por.lucrativas', { lucrativas: pos.length, total: jan.length }),
    sem_concentracao: t('res.wf.por.concentracao', { pct: n(conc, 0) }), trades_run: t('res.wf.por.trades', { trades: minTr }), dd_run: t('res.wf.por.dd', { pct: n(maxDd, 1) }),
  }[k] || String(k))).join(' ');
}

export function painelWf(p) {
  const m = S.metDet || {};
  if (m['walk_forward.pct_profitable_runs'] === undefined) { p.innerHTML = `<div class="res-nota">${esc(t('res.wf.so_no_funil'))}</div>`; return; }
  let mat = m['walk_forward.matrix'];
  if (typeof mat === 'string') { try { mat = JSON.parse(mat); } catch (e) { mat = []; } }
  if (!Array.isArray(mat)) mat = [];
  const S0 = numero(m['walk_forward.min_profitable_runs_pct']) ?? 55;
  const runs = [...new Set(mat.map((c) => c.runs))].sort((a, b) => a - b);
  const oos = [...new Set(mat.map((c) => c.oos_pct))].sort((a, b) => a - b);
  const passou = mat.filter((c) => c.passed).length;
  const ref = mat.find((c) => c.passed) || mat[0];
  const jan = ref && Array.isArray(ref.janelas) ? ref.janelas : [];
  const lucrativas = jan.filter((j) => (numero(j.net) ?? 0) > 0).length;
  const minimo = Math.ceil(jan.length * S0 / 100);
  const ok = (numero(m['walk_forward.total_oos_net']) ?? 0) > 0 && (numero(m['walk_forward.pct_profitable_runs']) ?? 0) >= S0;
  if (mat.length && wfEscolhida === null) {
    const melhor = [...mat].sort((a, b) => (numero(b.score) ?? -Infinity) - (numero(a.score) ?? -Infinity) || (numero(b.net) ?? 0) - (numero(a.net) ?? 0))[0];
    wfEscolhida = melhor.runs + ':' + melhor.oos_pct;
  }
  const esc0 = mat.find((c) => c.runs + ':' + c.oos_pct === wfEscolhida);
  let h = '';
  if (mat.length) {
    h += `<div class="wf-ver ${ok ? 'ok' : 'atencao'}"><b class="wf-ver-tt">${ok ? '✓ ' + esc(t('res.wf.ver.passou')) : '◑ ' + esc(t('res.wf.ver.atencao'))}</b>`
      + `<p>${t('res.wf.ver.oque_html', { janelas: esc(m['walk_forward.runs'] ?? '—'), combos: esc(mat.length) })}</p>`
      + `<p>${t('res.wf.ver.resultado_html', { feitas: esc(jan.length), lucrativas: esc(lucrativas), minimo: esc(minimo), net: esc(dinheiro(ref && ref.net)), passou: esc(passou), total: esc(mat.length), cor: ok ? 'var(--green)' : 'var(--amber)' })}</p>`;
    if (esc0 && !esc0.passed) h += `<p class="wf-porque">${t('res.wf.ver.celula_html', { runs: esc(esc0.runs), oos: esc(esc0.oos_pct), porque: esc(porqueDaCelula(esc0, S0)) })}</p>`;
    h += '</div>';
  }
  h += '<div class="figs">' + linhaFig(t('res.wf.runs_lucrativas'), n(m['walk_forward.pct_profitable_runs'], 0) + '%', 'g-green')
    + linhaFig(t('res.wf.dd_por_run'), n(m['walk_forward.max_dd_by_run_pct'], 1) + '%') + linhaFig(t('res.wf.lucro_oos'), dinheiro(m['walk_forward.total_oos_net']), corSinal(m['walk_forward.total_oos_net']))
    + linhaFig(t('res.wf.modo'), m['walk_forward.mode'] || '—') + '</div>';
  let esq = `<div class="rtt">${esc(t('res.wf.matriz'))}</div>`;
  if (!mat.length) esq += `<div class="res-nota">${esc(t('res.wf.sem_matriz'))}</div>`;
  else {
    esq += `<table class="wf-mat"><thead><tr><th>OOS\u00a0%\u00a0→</th>${oos.map((o) => `<th>${esc(o)}</th>`).join('')}</tr></thead><tbody>`;
    for (const rr of runs) {
      esq += `<tr><th>${esc(rr)}</th>`;
      for (const o of oos) {
        const cel = mat.find((c) => c.runs === rr && c.oos_pct === o);
        if (!cel) { esq += '<td>—</td>'; continue; }
        let dica = t('res.wf.celula.dica', { net: dinheiro(cel.net), pct: n(cel.pct_profitable, 0) + '%' });
        if (cel.curta) dica += ' · ' + t('res.wf.cel.curta');
        else if (Array.isArray(cel.falhas) && cel.falhas.length) dica += ' · ' + t('res.wf.cel.falhou', { conds: cel.falhas.map((k) => (COND_WF.includes(k) ? t('res.wf.cond.' + k) : String(k))).join(', ') });
        else if (!Array.isArray(cel.falhas) && cel.reason) dica += ' · ' + cel.reason;
        const chave = cel.runs + ':' + cel.oos_pct;
        esq += `<td><button type="button" class="wf-cel ${cel.passed ? 'ok' : 'nok'}${chave === wfEscolhida ? ' on' : ''}" data-cel="${esc(chave)}" title="${esc(dica)}">${esc(t(cel.passed ? 'res.wf.passou' : 'res.wf.falhou'))} ${esc(n(cel.score, 0))}%</button></td>`;
      }
      esq += '</tr>';
    }
    esq += `</tbody></table><div class="g-faint">${esc(t('res.wf.legenda'))}</div>`;
  }
  // How many windows of the reference combination made money against the minimum, and the best
  // combination the stage found.
  const melhor = m['walk_forward.best_combo_runs'] !== undefined && m['walk_forward.best_combo_runs'] !== null
    ? t('res.wf.melhor_combo', { runs: m['walk_forward.best_combo_runs'], oos: n(m['walk_forward.best_combo_oos_pct'], 0), score: n(m['walk_forward.best_combo_score'], 0) })
    : m['walk_forward.best_combo'] ? String(m['walk_forward.best_combo']) : '—';
  esq += `<div class="wf-sob">${t('res.wf.execucoes_html', { feitas: esc(jan.length), lucrativas: esc(lucrativas), minimo: esc(minimo), pct: esc(n(S0, 0)), cor: lucrativas >= minimo ? 'var(--green)' : 'var(--amber)' })}`
    + `<br>${t('res.wf.combos_html', { passou: esc(passou), total: esc(mat.length), melhor: esc(melhor) })}</div>`;
  let dir = '';
  const janelas = esc0 && Array.isArray(esc0.janelas) ? esc0.janelas : [];
  if (janelas.length) {
    const lucr = janelas.filter((j) => (numero(j.net) ?? 0) > 0).length;
    const data = (x) => { const m0 = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(x ?? '')); return x === null || x === undefined || x === '' ? '—' : m0 ? m0[3] + '/' + m0[2] + '/' + m0[1].slice(2) : String(x); };
    dir = `<div class="wf-jan"><b>${esc(t('res.wf.janelas_de', { runs: esc0.runs, oos: esc0.oos_pct }))}</b> <span class="tag ${esc0.passed ? 'g-green' : 'g-amber'}">${esc(t(esc0.passed ? 'res.wf.passou' : 'res.wf.falhou'))}</span>`
      + `<div class="g-faint">${esc(t('res.wf.janelas.sub', { net: dinheiro(esc0.net), pct: n(janelas.length ? 100 * lucr / janelas.length : 0, 0) + '%' }))} · ${esc(t('res.wf.janelas.barras', { is: janelas[0].barras_is ?? '—', oos: janelas[0].barras_oos ?? '—' }))}</div>`
      + `<table class="mensal"><thead><tr>${['num', 'is', 'oos', 'trades', 'net_oos', 'dd'].map((k) => `<th>${esc(t('res.wf.jan.' + k))}</th>`).join('')}</tr></thead><tbody>`
      + janelas.map((j, k) => `<tr><td>${esc(j.i ?? k + 1)}</td><td>${esc(data(j.is_de) + ' → ' + data(j.is_ate))}</td><td>${esc(data(j.oos_de) + ' → ' + data(j.oos_ate))}</td>`
        + `<td>${esc(n(j.trades, 0))}</td><td><b class="${corSinal(j.net)}">${esc(dinheiro(j.net))}</b></td><td class="g-red">${esc(n(j.dd_pct, 1))}%</td></tr>`).join('') + '</tbody></table></div>';
  }
  h += `<div class="wf-cols"><div class="wf-esq">${esq}</div><div class="wf-dir">${dir}</div></div>`;
  // What the stage's figures say: how much of the profit one window made, the thinnest window.
  const pct = (v, d) => (numero(v) === null ? '—' : n(v, d) + '%');
  const minTr = numero(m['walk_forward.min_trades_in_run']);
  h += `<div class="caixa wf-diz"><b>${esc(t('res.wf.o_que_diz'))}</b><div class="figs">`
    + linhaFig(t('res.wf.concentracao'), pct(m['walk_forward.max_profit_by_run_pct'], 1)) + linhaFig(t('res.wf.trades_min'), minTr === null ? '—' : n(minTr, 0))
    + `</div><p class="g-muted">${esc(t('res.wf.explicacao'))}</p></div>`;
  p.innerHTML = h;
  for (const b of p.querySelectorAll('[data-cel]')) b.addEventListener('click', () => { wfEscolhida = b.dataset.cel; painelWf(p); });
}
const COND_WF = ['net', 'runs_lucrativas', 'sem_concentracao', 'trades_run', 'dd_run'];
// chaves: res.wf.jan.num res.wf.jan.is res.wf.jan.oos res.wf.jan.trades res.wf.jan.net_oos res.wf.jan.dd
// chaves: res.wf.cond.net res.wf.cond.runs_lucrativas res.wf.cond.sem_concentracao res.wf.cond.trades_run res.wf.cond.dd_run
