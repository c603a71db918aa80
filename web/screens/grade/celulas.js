// The grid's rows as HTML text: each cell of a strategy or portfolio row, its status badges, the
// figures read from its record, and the order of a sort.
import { t, tn, tg, n, dinheiro } from '/web/i18n.js';
import { esc } from '/web/base.js';
import { tempoDeBarras, tempoTitulo } from '/web/screens/tempo.js';
import { icone } from '/web/icones.js';
import { NOMES_DAS_ETAPAS } from '/web/funil.js';
import { numeroOuNulo, metricaDaColuna, valorDaMetrica, colunasAtivas } from '/web/screens/grade/colunas.js';
import { MEDIDA_DA_COLUNA, DA_LINHA } from '/web/screens/grade/medidas.js';

export const STAGES = NOMES_DAS_ETAPAS;
// chaves: config.etapa.is_oos.nome config.etapa.oos2.nome config.etapa.look_ahead.nome config.etapa.pendente_legal.nome config.etapa.stability.nome config.etapa.mc_shuffle.nome config.etapa.mc_jitter.nome config.etapa.whatif.nome config.etapa.stress.nome config.etapa.benchmark.nome config.etapa.multi_tf.nome config.etapa.cross_market.nome config.etapa.walk_forward.nome
export const ETAPAS_QUE_SAIRAM = new Set(['deflated']);

export function stageName(k) {
  if (STAGES.includes(k)) return t('config.etapa.' + k + '.nome');
  if (k === 'filtro') return t('grade.etapa.filtro');
  if (k === 'erro') return t('grade.etapa.erro');
  return String(k ?? '');
}

export function semEtapasQueSairam(obj) {
  const out = {};
  for (const [k, v] of Object.entries(obj || {})) if (!ETAPAS_QUE_SAIRAM.has(k.split('#')[0])) out[k] = v;
  return out;
}

const metricasCache = new WeakMap();
export function metricasDe(row) {
  if (!row) return {};
  let m = metricasCache.get(row);
  if (m) return m;
  const mj = row.metrics_json;
  if (mj && typeof mj === 'object') m = mj;
  else {
    try { m = mj ? JSON.parse(mj) : {}; } catch (e) { m = {}; }
    if (!m || typeof m !== 'object' || Array.isArray(m)) m = {};
  }
  metricasCache.set(row, m);
  return m;
}

export function retddEmDinheiro(row, m) {
  const r = numeroOuNulo(m.retdd_money);
  if (r !== null) return r;
  const net = numeroOuNulo(m.net_money), dd = numeroOuNulo(m.max_dd_money);
  return net !== null && dd !== null && dd > 0 ? net / dd : null;
}

export function expectEmDinheiro(row, m) {
  const e = numeroOuNulo(m.expectancy_money);
  if (e !== null) return e;
  if (row && row.portfolio && numeroOuNulo(m.expectancy) !== null) return numeroOuNulo(m.expectancy);
  const net = numeroOuNulo(m.net_money);
  const conta = numeroOuNulo(row && row.n_trades != null ? row.n_trades : (m.n_trades != null ? m.n_trades : m.n));
  return net !== null && conta !== null && conta > 0 ? net / conta : null;
}

const curvas = new Map();
export function curvaEmDinheiro(row, m) {
  if (row.portfolio) return Array.isArray(m.eq_spark) ? m.eq_spark : [];
  if (Array.isArray(m.eq_spark_money) && m.eq_spark_money.length) return m.eq_spark_money;
  const d = row.daily_pnl;
  if (d === null || d === undefined || d === '') return [];
  const chave = row.id + ':' + (typeof d === 'object' ? 'o' : String(d).length);
  if (curvas.has(chave)) return curvas.get(chave);
  let o;
  try { o = typeof d === 'object' ? d : JSON.parse(d); } catch (e) { o = null; }
  let pts = [];
  if (o && typeof o === 'object' && !Array.isArray(o)) {
    const ks = Object.keys(o);
    if (ks.every((k) => /^\d+$/.test(k))) ks.sort((a, b) => Number(a) - Number(b)); else ks.sort();
    let s = 0;
    pts = [0];
    for (const k of ks) { const v = numeroOuNulo(o[k]); s += v === null ? 0 : v; pts.push(s); }
    if (pts.length > 40) { const nn = pts.length; pts = Array.from({ length: 40 }, (_, i) => pts[Math.floor(i * (nn - 1) / 39)]); }
  }
  if (curvas.size > 4000) curvas.clear();
  curvas.set(chave, pts);
  return pts;
}

export function spark(pts) {
  if (!Array.isArray(pts) || pts.length < 2) return '<span class="g-faint">—</span>';
  const min = Math.min(...pts), max = Math.max(...pts);
  const faixa = max - min || 1;
  const nn = pts.length;
  const xy = pts.map((v, i) => (2 + 62 * i / (nn - 1)).toFixed(1) + ',' + (16 - 14 * (v - min) / faixa).toFixed(1)).join(' ');
  const cor = pts[nn - 1] >= 0 ? 'var(--green)' : 'var(--red)';
  let zero = '';
  if (min < 0 && max > 0) { const y = (16 - 14 * (0 - min) / faixa).toFixed(1); zero = `<line x1="2" x2="64" y1="${y}" y2="${y}" stroke="var(--edge)" stroke-width="0.5"/>`; }
  return `<svg class="spark" viewBox="0 0 66 18" width="66" height="18"><title>${esc(t('grade.spark.titulo', { n: nn }))}</title>${zero}<polyline fill="none" stroke="${cor}" stroke-width="1.3" points="${xy}"/></svg>`;
}

export function dinheiroCompacto(v) {
  const x = numeroOuNulo(v);
  if (x === null) return '—';
  if (Math.abs(x) < 1000) return dinheiro(x, 0);
  return (x < 0 ? '−' : '') + '$' + n(Math.abs(x) / 1000, 1) + 'k';
}

// How the grid orders each fixed column: the row's number, direction and idea; figures worked out
// where an older row lacks them; the rest by the column's figure, from the row itself or its metrics.
const PROPRIA = {
  '#': (r) => (r.numero ?? r.id), dir: (r) => r.direction || '', ideia: (r) => r.preset_label || '', retdd: retddEmDinheiro, expect: expectEmDinheiro,
};
export const SORTK = { ...PROPRIA };
for (const [id, k] of Object.entries(MEDIDA_DA_COLUNA)) {
  if (!SORTK[id]) SORTK[id] = DA_LINHA.has(id) ? (r) => r[k] : (row, m) => m[k];
}
export function acessorDeOrdem(id) {
  if (SORTK[id]) return SORTK[id];
  const c = metricaDaColuna(id);
  return c ? (row, m) => valorDaMetrica(c, row, m) : null;
}

const falta = (v) => v === null || v === undefined || v === '' || (typeof v === 'number' && Number.isNaN(v));
export function sortRows(rows, sort) {
  const f = sort && sort.key !== undefined && sort.key !== null ? acessorDeOrdem(sort.key) : null;
  if (!f) return rows;
  const dir = sort.dir || -1;
  const vals = rows.map((r, i) => ({ r, i, v: f(r, metricasDe(r)) }));
  vals.sort((a, b) => {
    const fa = falta(a.v), fb = falta(b.v);
    if (fa || fb) return fa && fb ? a.i - b.i : (fa ? 1 : -1);
    if (a.v < b.v) return -dir;
    if (a.v > b.v) return dir;
    return a.i - b.i;
  });
  return vals.map((x) => x.r);
}

export function dataBR(s) {
  const x = String(s || '');
  if (x.length < 10) return '';
  return t('grade.data.curta', { dia: x.slice(8, 10), mes: x.slice(5, 7) });
}

export function seloReprovaria(row) {
  if (!row || row.portfolio || !row.reprovaria) return '';
  return `<span class="badge rp reprovaria" title="${esc(t('grade.reprovaria.dica'))}">⚠ ${esc(t('grade.reprovaria', { etapa: stageName(row.reprovaria) }))}</span>`;
}

// chaves: grade.status.aprovada grade.status.pulada grade.status.reprovada grade.status.no_funil
export function statusBadge(row) {
  const s = row.status;
  if (s === 'APROVADO') return `<span class="badge ap">${esc(t('grade.status.aprovada'))}</span>`;
  if (s === 'PULADO') return `<span class="badge pl">${esc(t('grade.status.pulada'))}</span>`;
  if (s === 'REPROVADO') {
    const sk = String(row.skipped || '');
    const i = sk.indexOf(': ');
    const etapa = i >= 0 ? sk.slice(0, i) : sk;
    if (ETAPAS_QUE_SAIRAM.has(etapa.split('#')[0])) return `<span class="badge rp">✗ ${esc(t('grade.status.reprovada'))}</span>`;
    const motivo = i >= 0 ? tg(sk.slice(i + 2)) : '';
    const nome = etapa ? stageName(etapa) : '';
    const titulo = motivo ? (nome || etapa) + ': ' + motivo : sk;
    return `<span class="badge rp" title="${esc(titulo)}">✗ ${esc(nome || t('grade.status.reprovada'))}</span>`;
  }
  return `<span class="badge re">${esc(t('grade.status.no_funil'))}</span>`;
}

// chaves: grade.plato.motivo.sem_trade grade.plato.motivo.sem_lucro grade.plato.motivo.sem_vizinho grade.plato.motivo.erro
function estadoDoPortfolio(row, m) {
  const nm = Number(row.n_members ?? (Array.isArray(m.membros) ? m.membros.length : 0)) || 0;
  return { nm, est: row.metricas_estado || (nm && row.metricas_pendentes ? 'pendente' : nm ? 'ok' : 'vazio') };
}
export function portBadge(row) {
  const m = metricasDe(row);
  const { nm, est } = estadoDoPortfolio(row, m);
  let b;
  if (est === 'vazio') b = `<span class="badge re" title="${esc(t('grade.port.vazio.titulo'))}">${esc(t('grade.port.vazio'))}</span>`;
  else if (est === 'erro') b = `<span class="badge rp" title="${esc(row.metrics_erro || t('grade.port.erro.titulo'))}">${esc(t('grade.port.erro'))} ⓘ</span>`;
  else if (est === 'calculando' || est === 'pendente') b = `<span class="badge pl" title="${esc(t('grade.port.calculando.titulo', { n: nm }))}">${esc(t('grade.port.calculando'))}</span>`;
  else {
    let x = esc(t('grade.port.ok'));
    if (dataBR(row.metrics_at)) x += ' ' + esc(t('grade.port.ok.em', { data: dataBR(row.metrics_at) }));
    if (dataBR(row.dados_at)) x += ' · ' + esc(t('grade.port.ok.dado', { data: dataBR(row.dados_at) }));
    b = `<span class="badge ap" title="${esc(t('grade.port.ok.titulo'))}">${x}</span>`;
  }
  return b + ` <button type="button" class="pcopy" data-pid="${esc(row.id)}" title="${esc(t('grade.port.copiar'))}" aria-label="${esc(t('grade.port.copiar'))}">${icone('duplicar', 12)}</button>`;
}

const faint = '<span class="g-faint">—</span>';
function celula(id, row, m, ctx) {
  const port = !!row.portfolio;
  // A strategy whose stored record cannot be read: its number, and the sentence in the idea's place.
  if (row.ilegivel) return id === 'ideia' ? `<span class="g-red" title="${esc(row.ilegivel_texto || '')}">${esc(t('grade.ilegivel'))}</span>` : faint;
  switch (id) {
    case 'dir':
      if (port) return esc(tn('grade.eas', row.n_members || 0));
      if (row.direction === 'short') return '▾ ' + esc(t('grade.dir.venda'));
      if (row.direction === 'both') return '⇅';
      return '▴ ' + esc(t('grade.dir.compra'));
    case 'ideia':
      return !port && row.preset_label ? `<span class="g-cut" style="max-width:118px" title="${esc(t('grade.ideia.titulo', { ideia: row.preset_label }))}">${esc(row.preset_label)}</span>` : '—';
    case 'ativo': return esc(row.symbol || (!port && ctx.curRun && ctx.curRun.symbol) || '—');
    case 'tf': {
      const tf = row.timeframe || (!port && ctx.curRun && ctx.curRun.timeframe) || '—';
      return row.contexto_presumido ? `<span class="g-amber" title="${esc(t('grade.tf.presumido'))}">${esc(tf)} ?</span>` : esc(tf);
    }
    case 'capital': return spark(curvaEmDinheiro(row, m));
    case 'net': { const v = numeroOuNulo(m.net_money); return `<b class="${(v ?? 0) >= 0 ? 'g-green' : 'g-red'}">${esc(dinheiroCompacto(m.net_money))}</b>`; }
    case 'ret': return numeroOuNulo(m.return_pct) === null ? '—' : esc(n(m.return_pct, 1) + '%');
    case 'retdd': { const v = retddEmDinheiro(row, m); return v === null ? faint : esc(n(v, 2)); }
    case 'win': return esc(n(row.win, 1));
    case 'pf': {
      const v = numeroOuNulo(row.pf);
      const tit = row.pf_regua_antiga ? ` title="${esc(t('grade.pf_antigo'))}"` : '';
      return `<b class="${v === null ? 'g-faint' : v >= 1.5 ? 'g-green' : ''}"${tit}>${esc(n(row.pf, 2))}</b>`;
    }
    case 'maxdd_pct': return numeroOuNulo(m.max_dd_pct) === null ? faint : `<span class="g-red">${esc(n(m.max_dd_pct, 1))}</span>`;
    case 'maxdd_money': {
      const v = numeroOuNulo(m.max_dd_money);
      if (v === null) return faint;
      const fl = port ? numeroOuNulo(m.max_dd_flutuante_money) : null;
      const tit = fl !== null ? t('grade.dd.portfolio', { n: m.max_simultaneas || 1, valor: dinheiro(Math.abs(fl), 0) }) : t('grade.dd.titulo');
      return `<span class="g-red" title="${esc(tit)}">${esc(dinheiroCompacto(-Math.abs(v)))}</span>${fl !== null ? '<span class="g-amber">↯</span>' : ''}`;
    }
    case 'maxconsec': {
      const v = numeroOuNulo(m.max_consec_losses);
      return `<b class="${v !== null && v > 6 ? 'g-red' : 'g-muted'}" title="${esc(t('grade.maxconsec.titulo'))}">${esc(n(v, 0))}</b>`;
    }
    case 'sharpe': return esc(n(m.sharpe, 2));
    case 'cagr': return numeroOuNulo(m.cagr) === null ? '—' : esc(n(m.cagr, 1) + '%');
    case 'expect': {
      const v = expectEmDinheiro(row, m);
      const tit = esc(t(port ? 'grade.expect.portfolio' : 'grade.expect.titulo'));
      if (v === null) return `<span class="g-faint" title="${tit}">—</span>`;
      return `<span class="${v > 0 ? 'g-green' : v < 0 ? 'g-red' : ''}" title="${tit}">${esc(dinheiro(v, Math.abs(v) >= 100 ? 0 : 2))}</span>`;
    }
    case 'sqn': return esc(n(m.sqn, 1));
    case 'estab': return esc(n(m.stability, 2));
    case 'ulcer': return esc(n(m.ulcer, 1));
    case 'trades': return esc(n(row.n_trades, 0));
    case 'tempo': {
      const b = numeroOuNulo(m.avg_bars);
      if (b === null) return '—';
      const tf = row.timeframe || (ctx.curRun && ctx.curRun.timeframe) || '';
      const dur = tf ? tempoDeBarras(b, tf) : '';
      const tit = t('grade.tempo.medio') + ' · ' + (tf ? tempoTitulo(b, tf) : t('grade.tempo.barras'));
      return `<span title="${esc(tit)}">${esc(n(Math.round(b), 0))} b${dur ? ` <span class="g-faint">· ${esc(dur)}</span>` : ''}</span>`;
    }
    case 'saldo': return esc(dinheiroCompacto(m.final_equity));
    case 'vsbh': {
      const bh = numeroOuNulo(m.buy_hold_net);
      if (bh === null) return '—';
      const l = Number(m.long_n) || 0, s = Number(m.short_n) || 0;
      const umLado = l + s > 0 && Math.max(l, s) >= 0.85 * (l + s);
      const bate = (numeroOuNulo(m.net_money) ?? 0) >= bh;
      const cls = umLado && !bate ? 'g-red' : bate ? 'g-green' : 'g-amber';
      const tit = t('grade.bh.titulo') + (umLado ? ' · ' + t('grade.bh.um_lado') : '');
      return `<span class="${cls}" title="${esc(tit)}">${esc(dinheiroCompacto(bh))}${umLado && !bate ? ' β' : ''}</span>`;
    }
    case 'plato': {
      const p = numeroOuNulo(m.plato);
      if (p !== null) return `<b class="${p >= 70 ? 'g-green' : p >= 40 ? 'g-amber' : 'g-red'}" title="${esc(t('grade.plato.titulo'))}">${esc(n(Math.round(p), 0))}</b>`;
      const mo = m.plato_motivo;
      const tit = ['sem_trade', 'sem_lucro', 'sem_vizinho', 'erro'].includes(mo) ? t('grade.plato.motivo.' + mo, { erro: m.plato_erro || '' })
        : mo ? String(mo) : t('grade.plato.nao_medido');
      return `<span class="g-faint" title="${esc(tit)}">—</span>`;
    }
    default: {
      const c = metricaDaColuna(id);
      if (!c) return '';
      const v = valorDaMetrica(c, row, m);
      if (v === null) return faint;
      switch (c.cat.unit) {
        case 'money': return `<span class="${v > 0 ? 'g-green' : v < 0 ? 'g-red' : ''}">${esc(dinheiroCompacto(v))}</span>`;
        case 'dd_money': return `<span class="g-red">${esc(dinheiroCompacto(-Math.abs(v)))}</span>`;
        case 'pct': return esc(n(v, 1) + '%');
        case 'int': return esc(n(v, 0));
        case 'deg': return esc(n(v, 1) + '°');
        default: return esc(n(v, 2));
      }
    }
  }
}

// Columns a portfolio fills from its own record, not from its measured figures.
const COLUNAS_SEM_MEDIDA = new Set(['dir', 'ideia', 'ativo', 'tf']);
export function bankRow(row, ctx, cols = colunasAtivas()) {
  const m = metricasDe(row);
  const port = !!row.portfolio;
  const marcado = port ? ctx.selp.has(Number(row.id)) : ctx.sel.has(Number(row.id));
  const caixa = port
    ? `<input type="checkbox" class="pcb" data-pid="${esc(row.id)}" tabindex="-1" title="${esc(t('grade.marcar.portfolio'))}" aria-label="${esc(t('grade.marcar.portfolio_n', { n: row.numero ?? row.id }))}"${marcado ? ' checked' : ''}>`
    : `<input type="checkbox" class="rcb" data-sid="${esc(row.id)}" tabindex="-1" aria-label="${esc(t('grade.marcar.estrategia_n', { n: row.numero ?? row.id }))}"${marcado ? ' checked' : ''}>`;
  let h = `<tr class="drow${marcado ? ' sel' : ''}" ${port ? 'data-pid' : 'data-sid'}="${esc(row.id)}" tabindex="-1" aria-selected="${marcado}">`
    + `<td class="gck"><label class="gcaixa">${caixa}</label><button type="button" class="rmais" tabindex="-1" aria-label="${esc(t('grade.mais'))}">⋯</button></td><td>`;
  if (port) {
    const nm = row.n_members ?? (Array.isArray(m.membros) ? m.membros.length : 0);
    h += `<span title="${esc((row.name || '') + ' · ' + tn('grade.eas', nm))}">#portfolio${esc(row.numero ?? row.id)}</span>`;
  } else {
    const num = row.numero ?? row.id;
    let tit = '';
    if (row.origem_sid && row.origem_apagada) tit = t('grade.copia.apagada', { n: num });
    else if (row.origem_sid) tit = t('grade.copia.titulo', { n: num, fabrica: row.origem_fabrica || '' });
    h += `<span${tit ? ` title="${esc(tit)}"` : ''}>${esc(num)}</span>`;
    if (m.origem === 'refino') h += ` <span title="${esc(t('grade.refino.titulo'))}">⇗</span>`;
    if (row.motor_antigo) h += ` <span style="color:#ffbe5a" title="${esc(t('grade.motor_antigo'))}">◷</span>`;
  }
  if (row.outra_fabrica) h += ` <span class="g-cut g-faint" style="max-width:110px" title="${esc(t('grade.outra_fabrica', { fabrica: row.outra_fabrica }))}">↗ ${esc(row.outra_fabrica)}</span>`;
  h += '</td>';
  // A portfolio measured for the first time has no figures yet: its cells say they are being computed.
  const { nm, est } = port ? estadoDoPortfolio(row, m) : { nm: 0, est: '' };
  const medindo = port && (est === 'pendente' || est === 'calculando') && !Object.keys(m).length;
  const aMedir = medindo ? `<span class="g-faint" title="${esc(t('grade.port.calculando.titulo', { n: nm }))}">${esc(t('grade.port.calculando'))}…</span>` : '';
  for (const c of cols) h += '<td>' + (medindo && !COLUNAS_SEM_MEDIDA.has(c.id) ? aMedir : celula(c.id, row, m, ctx)) + '</td>';
  h += '<td>' + (port ? portBadge(row) : statusBadge(row) + seloReprovaria(row)) + '</td></tr>';
  return h;
}

// chaves: grade.expect.portfolio
