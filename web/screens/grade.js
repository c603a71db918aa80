// The strategies grid shared by the results, master and portfolio screens: column vocabulary and
// saved styles, rows drawn as one HTML text, the table's wiring (sort, resize, open, tick), the
// action bar with its keyboard menus, the filter bar, the panel chrome, the strategy clipboard,
// context menus, long touch and the batch re-measure band.
import { t, tn, tg, n, dinheiro } from '/web/i18n.js';
import { esc, api, toast, focoSolto } from '/web/base.js';
import { tempoDeBarras, tempoTitulo } from '/web/screens/tempo.js';
import { icone } from '/web/icones.js';
import { NOMES_DAS_ETAPAS } from '/web/funil.js';

const json = (corpo) => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(corpo) });

// ---- columns and styles ---------------------------------------------------------------------------

export const BANK_COLS = ['', '#', 'dir', 'ideia', 'ativo', 'tf', 'capital', 'net', 'ret', 'retdd', 'win', 'pf', 'maxdd_pct',
  'maxdd_money', 'maxconsec', 'sharpe', 'cagr', 'expect', 'sqn', 'estab', 'ulcer', 'trades', 'tempo', 'saldo', 'vsbh', 'plato', 'status'];
export const VORLITH = BANK_COLS.filter((c) => c !== '' && c !== '#' && c !== 'status');
// chaves: grade.col.id grade.col.dir grade.col.ideia grade.col.ativo grade.col.tf grade.col.capital grade.col.net grade.col.ret grade.col.retdd grade.col.win grade.col.pf grade.col.maxdd_pct grade.col.maxdd_money grade.col.maxconsec grade.col.sharpe grade.col.cagr grade.col.expect grade.col.sqn grade.col.estab grade.col.ulcer grade.col.trades grade.col.tempo grade.col.saldo grade.col.vsbh grade.col.plato
export const ESTILO_VORLITH = 'vorlith';
export const LARGURA_MIN = 48;
const LARGURAS = { dir: 78, ideia: 128, ativo: 86, tf: 52, capital: 88, net: 76, ret: 70, retdd: 66, win: 60, pf: 56, maxdd_pct: 64,
  maxdd_money: 76, maxconsec: 64, sharpe: 64, cagr: 66, expect: 66, sqn: 54, estab: 76, ulcer: 58, trades: 62, tempo: 104,
  saldo: 76, vsbh: 78, plato: 62 };
const SEM_NA_GRADE = new Set(['net', 'expectancy', 'retdd', 'avg_win', 'avg_loss']);
const MEDIDA_FIXA = { net: 'net_money', ret: 'return_pct', retdd: 'retdd_money', win: 'win', pf: 'pf', maxdd_pct: 'max_dd_pct',
  maxdd_money: 'max_dd_money', maxconsec: 'max_consec_losses', sharpe: 'sharpe', cagr: 'cagr', expect: 'expectancy_money', sqn: 'sqn',
  estab: 'stability', ulcer: 'ulcer', trades: 'n_trades' };
const AJUDA_FIXA = { maxdd_money: 'grade.dd.titulo', maxconsec: 'grade.maxconsec.titulo', expect: 'grade.expect.titulo',
  plato: 'grade.plato.titulo', vsbh: 'grade.bh.titulo', tempo: 'grade.tempo.barras' };
// chaves: grade.dd.titulo grade.maxconsec.titulo grade.expect.titulo grade.plato.titulo grade.bh.titulo grade.tempo.barras grade.fatia.is grade.fatia.oos

let catalogo = new Map();
let estado = { ativo: ESTILO_VORLITH, estilos: {} };

export function definirCatalogoDeColunas(entradas) {
  const m = new Map();
  for (const e of Array.isArray(entradas) ? entradas : []) {
    if (!e || !e.key || e.phase === 'conjunto' || e.par_dinheiro || SEM_NA_GRADE.has(e.key)) continue;
    m.set(e.key, e);
  }
  catalogo = m;
}
export function catalogoDeColunas() { return [...catalogo.values()]; }

export function metricaDaColuna(id) {
  const s = String(id || '');
  if (!s.startsWith('m:')) return null;
  const partes = s.slice(2).split(':');
  const key = partes[0];
  const fatia = partes.length > 1 ? partes[1] : null;
  const cat = catalogo.get(key);
  if (!cat || partes.length > 2) return null;
  if (fatia !== null && !((fatia === 'is' && cat.is_key) || (fatia === 'oos' && cat.oos_key))) return null;
  return { key, fatia, cat };
}
export function colunaExiste(id) { return VORLITH.includes(id) || !!metricaDaColuna(id); }

export function colLabel(id) {
  if (id === '' || id === 'status') return '';
  const m = metricaDaColuna(id);
  if (m) return m.fatia ? m.cat.label + ' · ' + t('grade.fatia.' + m.fatia) : String(m.cat.label || m.key);
  if (String(id).startsWith('m:')) return String(id).slice(2);
  return t('grade.col.' + (id === '#' ? 'id' : id));
}

export function significadoDaColuna(id) {
  const m = metricaDaColuna(id);
  if (m) return m.cat.help || '';
  const chave = MEDIDA_FIXA[id];
  const cat = chave && catalogo.get(chave);
  if (cat && cat.help) return cat.help;
  return AJUDA_FIXA[id] ? t(AJUDA_FIXA[id]) : '';
}

export function definirEstadoColunas(doc) {
  const d = doc && typeof doc === 'object' ? doc : {};
  const estilos = {};
  for (const [nome, cols] of Object.entries(d.estilos && typeof d.estilos === 'object' ? d.estilos : {})) {
    if (!nome || nome === ESTILO_VORLITH || !Array.isArray(cols)) continue;
    estilos[nome] = cols.filter((c) => c && typeof c.id === 'string')
      .map((c) => ({ id: c.id, w: typeof c.w === 'number' && Number.isFinite(c.w) && c.w > 0 ? Math.round(c.w) : null }));
  }
  estado = { ativo: Object.prototype.hasOwnProperty.call(estilos, d.ativo) ? d.ativo : ESTILO_VORLITH, estilos };
}
export function estadoColunas() { return estado; }

export function colunasAtivas() {
  const proprias = estado.ativo !== ESTILO_VORLITH && (estado.estilos[estado.ativo] || []).length ? estado.estilos[estado.ativo] : null;
  let cols = (proprias || VORLITH.map((id) => ({ id, w: null }))).filter((c) => colunaExiste(c.id));
  if (!cols.length && proprias) cols = VORLITH.map((id) => ({ id, w: null }));
  return cols;
}

export async function salvarEstadoColunas() {
  try {
    await api('/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ grade_colunas: estado }) });
    return true;
  } catch (e) {
    toast(t('grade.col.salvar_falhou'), 'bad', 4000);
    return false;
  }
}

export function nomeLivreDeEstilo(nome) {
  const tem = (x) => Object.keys(estado.estilos).some((k) => k === x);
  if (!tem(nome)) return nome;
  for (let i = 2; ; i++) if (!tem(nome + ' ' + i)) return nome + ' ' + i;
}

export function gravarNoEstiloAtivo(cols) {
  const lista = cols.map((c) => ({ id: c.id, w: c.w ?? null }));
  let criado = '';
  if (estado.ativo === ESTILO_VORLITH) {
    criado = nomeLivreDeEstilo(t('grade.col.meu_estilo'));
    definirEstadoColunas({ ativo: criado, estilos: { ...estado.estilos, [criado]: lista } });
  } else definirEstadoColunas({ ativo: estado.ativo, estilos: { ...estado.estilos, [estado.ativo]: lista } });
  return criado;
}

export function larguraPadrao(id) { return LARGURAS[id] || 92; }

function numeroOuNulo(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean' || typeof v === 'object') return null;
  const x = Number(v);
  return Number.isFinite(x) ? x : null;
}

export function valorDaMetrica(col, row, m) {
  const met = m || {};
  const chave = col.fatia === 'is' ? col.cat.is_key : col.fatia === 'oos' ? col.cat.oos_key : col.cat.key;
  let v = met[chave];
  if ((v === undefined || v === null || v === '') && !col.fatia && row) v = row[chave];
  if ((v === undefined || v === null || v === '') && col.key === 'upi') {
    const suf = col.fatia ? '_' + col.fatia : '';
    const c = numeroOuNulo(met['cagr' + suf]);
    const u = numeroOuNulo(met['ulcer' + suf]);
    if (c !== null && u !== null && u > 0) v = c / u;
  }
  return numeroOuNulo(v);
}

export function gruposDoSeletor(entradas, busca, grupoPadrao) {
  const itens = (Array.isArray(entradas) ? entradas : []).filter((e) => e && e.key);
  const q = String(busca || '').trim().toLowerCase();
  const casa = (e) => !q || [e.label, e.key, e.help].some((x) => String(x || '').toLowerCase().includes(q));
  const porChave = new Map(itens.map((e) => [e.key, e]));
  const par = new Map();
  for (const e of itens) {
    if (e.par_dinheiro && porChave.has(e.par_dinheiro)) { par.set(e.key, e.par_dinheiro); par.set(e.par_dinheiro, e.key); }
  }
  const grupos = new Map();
  for (const e of itens) {
    if (!(casa(e) || (par.has(e.key) && casa(porChave.get(par.get(e.key)))))) continue;
    const g = e.group || grupoPadrao;
    if (!grupos.has(g)) grupos.set(g, []);
    grupos.get(g).push(e);
  }
  return [...grupos.entries()];
}

// ---- rows and cells -------------------------------------------------------------------------------

export const STAGES = NOMES_DAS_ETAPAS;
// chaves: config.etapa.is_oos.nome config.etapa.oos2.nome config.etapa.look_ahead.nome config.etapa.pendente_legal.nome config.etapa.stability.nome config.etapa.mc_shuffle.nome config.etapa.mc_jitter.nome config.etapa.whatif.nome config.etapa.stress.nome config.etapa.benchmark.nome config.etapa.multi_tf.nome config.etapa.cross_market.nome config.etapa.walk_forward.nome
export const ETAPAS_QUE_SAIRAM = new Set(['deflated']);
export const TOQUE_LONGO_MS = 500;
export const TOQUE_LONGO_FOLGA = 8;
export const TOQUE_DUPLO_MS = 350;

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

const met = (k) => (row, m) => m[k];
export const SORTK = {
  '#': (r) => (r.numero ?? r.id), dir: (r) => r.direction || '', ideia: (r) => r.preset_label || '', net: met('net_money'),
  ret: met('return_pct'), retdd: retddEmDinheiro, win: (r) => r.win, pf: (r) => r.pf, maxdd_pct: met('max_dd_pct'),
  maxdd_money: met('max_dd_money'), maxconsec: met('max_consec_losses'), sharpe: met('sharpe'), cagr: met('cagr'), expect: expectEmDinheiro,
  sqn: met('sqn'), estab: met('stability'), ulcer: met('ulcer'), trades: (r) => r.n_trades, tempo: met('avg_bars'),
  saldo: met('final_equity'), vsbh: met('buy_hold_net'), plato: met('plato'),
};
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
    ? `<input type="checkbox" class="pcb" data-pid="${esc(row.id)}" tabindex="-1" title="${esc(t('grade.marcar.portfolio'))}"${marcado ? ' checked' : ''}>`
    : `<input type="checkbox" class="rcb" data-sid="${esc(row.id)}" tabindex="-1"${marcado ? ' checked' : ''}>`;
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

export function larguraDaCaixa() {
  try { return matchMedia('(hover:none)').matches ? 108 : 62; } catch (e) { return 62; }
}
export function larguraFixa(cols) { return cols.some((c) => c.w); }

function colgroup(cols) {
  const ws = [larguraDaCaixa(), 64, ...cols.map((c) => c.w || larguraPadrao(c.id)), 132];
  return { html: '<colgroup>' + ws.map((w) => `<col style="width:${w}px">`).join('') + '</colgroup>', total: ws.reduce((a, b) => a + b, 0) };
}

export function gradeHTML(rows, ctx, sort) {
  const cols = colunasAtivas();
  const fixa = larguraFixa(cols);
  const cg = fixa ? colgroup(cols) : null;
  let h = `<div class="gscroll"><table class="grd${fixa ? ' gfix' : ''}" role="grid" aria-label="${esc(t('grade.rotulo'))}"${fixa ? ` style="width:${cg.total}px"` : ''}>${cg ? cg.html : ''}<thead><tr>`
    + `<th class="gck"><input type="checkbox" id="selall" tabindex="-1" title="${esc(t('grade.selecionar_tudo'))}" aria-label="${esc(t('grade.selecionar_tudo'))}">`
    + `<button type="button" class="gcfg" tabindex="-1" title="${esc(t('grade.col.editar'))}" aria-label="${esc(t('grade.col.editar'))}">⚙</button></th>`
    + `<th>${esc(colLabel('#'))}</th>`;
  for (const c of cols) {
    const rot = colLabel(c.id);
    let lab = esc(rot);
    if (sort && acessorDeOrdem(c.id)) {
      const on = sort.key === c.id;
      lab = `<span class="sorth${on ? ' on' : ''}" data-sk="${esc(c.id)}" role="button" tabindex="-1" title="${esc(t('grade.ordenar', { col: rot }))}"`
        + `${on ? ` aria-sort="${sort.dir === 1 ? 'ascending' : 'descending'}"` : ''}>${esc(rot)}${on ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}</span>`;
    }
    h += `<th data-col="${esc(c.id)}">${lab}<span class="gres" title="${esc(t('grade.col.largura'))}"></span></th>`;
  }
  h += '<th></th></tr></thead><tbody>';
  // Long lists draw their first rows at once and the rest as the box scrolls near its end (see
  // wireGrid): a table of thousands of rows takes seconds of layout, a few hundred do not.
  const ordem = sortRows(rows, sort);
  const primeiras = Math.min(ordem.length, PRIMEIRAS_LINHAS);
  const partes = [];
  for (let i = 0; i < primeiras; i++) partes.push(bankRow(ordem[i], ctx, cols));
  ultimoDesenho = { ordem, ctx, cols, feitas: primeiras };
  return h + partes.join('') + '</tbody></table></div>';
}

export const PRIMEIRAS_LINHAS = 150;
export const LOTE_DE_LINHAS = 300;
let ultimoDesenho = null;

// Appends the next batch of rows of the last drawing; false when every row is drawn.
function desenharMais(host) {
  const d = host.__qnDesenho;
  const tbody = host.querySelector('table.grd tbody');
  if (!d || !tbody || d.feitas >= d.ordem.length) return false;
  const fim = Math.min(d.ordem.length, d.feitas + LOTE_DE_LINHAS);
  const partes = [];
  for (let i = d.feitas; i < fim; i++) partes.push(bankRow(d.ordem[i], d.ctx, d.cols));
  d.feitas = fim;
  tbody.insertAdjacentHTML('beforeend', partes.join(''));
  return true;
}
export function test_linhasDesenhadas(host) { return host.__qnDesenho ? host.__qnDesenho.feitas : 0; }

export function sidsDe(ctx) { return [...ctx.sel]; }
export function pidsDe(ctx) { return [...ctx.selp]; }

export function sincronizarTudo(host, rows, ctx) {
  const sa = host.querySelector('#selall');
  if (!sa) return;
  sa.checked = rows.length > 0 && rows.every((r) => (r.portfolio ? ctx.selp : ctx.sel).has(Number(r.id)));
}

export function wireGrid(host, o) {
  const ctx = o.ctx;
  const rows = o.rows || [];
  const caixa = host.querySelector('.gscroll');
  if (!caixa) return;
  const vista = o.vista || '';
  // The screens hand their selection in a new wrapper at each call: the last drawing is this grid's
  // when it was made over the same selection sets.
  const doMesmo = ultimoDesenho && ultimoDesenho.ctx.sel === ctx.sel && ultimoDesenho.ctx.selp === ctx.selp;
  host.__qnDesenho = doMesmo ? ultimoDesenho : null;
  ultimoDesenho = null;
  // The rows not drawn yet follow when the drawn ones near their end in whatever box scrolls (the
  // grid's own, its host's or the page).
  if (host.__qnObservador) { host.__qnObservador.disconnect(); host.__qnObservador = null; }
  const vigiar = () => {
    const d = host.__qnDesenho;
    if (!d || d.feitas >= d.ordem.length || typeof IntersectionObserver !== 'function') return;
    const obs = new IntersectionObserver((entradas) => {
      if (!entradas.some((e) => e.isIntersecting)) return;
      obs.disconnect();
      if (host.__qnObservador === obs) host.__qnObservador = null;
      if (document.contains(caixa) && desenharMais(host)) vigiar();
    }, { rootMargin: '600px' });
    // A row some way before the end, so the next batch is there before the reader reaches it, and
    // the last row, for a jump to the end.
    const trs = host.querySelector('table.grd tbody');
    if (!trs || !trs.lastElementChild) return;
    host.__qnObservador = obs;
    obs.observe(trs.children[Math.max(0, trs.children.length - 60)]);
    obs.observe(trs.lastElementChild);
  };
  const mem = host.__qnRolagem;
  if (mem && mem.vista === vista) {
    while (caixa.scrollHeight < mem.top + caixa.clientHeight && desenharMais(host)) { /* reach the remembered place */ }
    caixa.scrollTop = mem.top;
    caixa.scrollLeft = mem.left;
  }
  host.__qnRolagem = { vista, top: caixa.scrollTop, left: caixa.scrollLeft };
  caixa.addEventListener('scroll', () => { host.__qnRolagem = { vista, top: caixa.scrollTop, left: caixa.scrollLeft }; });
  vigiar();
  for (const s of host.querySelectorAll('.sorth')) s.addEventListener('click', () => o.onSort && o.onSort(s.dataset.sk));
  const gcfg = host.querySelector('.gcfg');
  if (gcfg) gcfg.addEventListener('click', () => document.dispatchEvent(new CustomEvent('qn:colunas', { detail: { repintar: o.onColunas || null } })));
  ligarRedimensionar(host);
  for (const th of host.querySelectorAll('th[data-col]')) {
    const sig = significadoDaColuna(th.dataset.col);
    if (sig) ligarToqueLongo(th, () => mostrarDicaNoToque(th, colLabel(th.dataset.col) + ': ' + sig));
  }
  const tbody = host.querySelector('tbody');
  const alvoDe = (tr) => (tr.dataset.pid ? { pid: Number(tr.dataset.pid) } : { sid: Number(tr.dataset.sid) });
  tbody.addEventListener('click', (ev) => {
    const tr = ev.target.closest('tr.drow');
    if (!tr) return;
    const mais = ev.target.closest('.rmais');
    if (mais) { if (o.onContext) o.onContext(alvoDe(tr), eventoNoBotao(mais)); return; }
    if (ev.target.closest('.gcaixa, .rcb, .pcb')) return;
    const pc = ev.target.closest('.pcopy');
    if (pc) { if (o.onCopy) o.onCopy({ portfolio_ids: [Number(pc.dataset.pid)] }, pc); return; }
    for (const x of tbody.querySelectorAll('tr.open')) x.classList.remove('open');
    tr.classList.add('open');
    if (tr.dataset.pid) { if (o.onOpenPortfolio) o.onOpenPortfolio(Number(tr.dataset.pid)); } else if (o.onOpenStrategy) o.onOpenStrategy(Number(tr.dataset.sid));
  });
  tbody.addEventListener('change', (ev) => {
    const cb = ev.target.closest('.rcb, .pcb');
    if (!cb) return;
    const set = cb.classList.contains('pcb') ? ctx.selp : ctx.sel;
    const id = Number(cb.dataset.pid || cb.dataset.sid);
    if (cb.checked) set.add(id); else set.delete(id);
    cb.closest('tr').classList.toggle('sel', cb.checked);
    sincronizarTudo(host, rows, ctx);
    if (o.onSel) o.onSel();
  });
  ligarMenu(tbody, (ev) => {
    const tr = ev.target && ev.target.closest ? ev.target.closest('tr.drow') : null;
    if (!tr) return false;
    if (ev.preventDefault) ev.preventDefault();
    if (ev.stopPropagation) ev.stopPropagation();
    if (o.onContext) o.onContext(alvoDe(tr), ev);
    return true;
  });
  ligarTeclado(host, o);
  const sa = host.querySelector('#selall');
  if (sa) {
    sincronizarTudo(host, rows, ctx);
    sa.addEventListener('change', () => {
      for (const r of rows) { const set = r.portfolio ? ctx.selp : ctx.sel; if (sa.checked) set.add(Number(r.id)); else set.delete(Number(r.id)); }
      for (const cb of tbody.querySelectorAll('.rcb, .pcb')) { cb.checked = sa.checked; cb.closest('tr').classList.toggle('sel', sa.checked); }
      sincronizarTudo(host, rows, ctx);
      if (o.onSel) o.onSel();
    });
  }
}

// The grid is one stop of the Tab order: one of its controls at a time holds tabindex 0 (the
// heading controls, then the rows). Inside, Left and Right move along the headings, Up and Down
// along the rows (Up from the first row reaches the headings), Home and End jump to the first and
// last drawn row; Enter or Space sorts by a heading, Enter opens a row, Space ticks it. A grid drawn
// again while its focus was inside gives the focus back to the same heading or row.
const SEL_CABECA = '#selall, .gcfg, .sorth';
function ligarTeclado(host, o) {
  const tabela = host.querySelector('table.grd');
  if (!tabela) return;
  const cabecas = () => [...tabela.querySelectorAll(SEL_CABECA)];
  const linhas = () => [...tabela.querySelectorAll('tbody tr.drow')];
  const chaveDe = (el) => (el.matches('tr.drow') ? (el.dataset.sid ? 'sid:' + el.dataset.sid : 'pid:' + el.dataset.pid)
    : el.dataset.sk ? 'sk:' + el.dataset.sk : el.id ? 'id:' + el.id : el.matches('.gcfg') ? 'gcfg' : '');
  const doChave = (k) => {
    if (!k) return null;
    const [tipo, v] = [k.slice(0, k.indexOf(':')), k.slice(k.indexOf(':') + 1)];
    const q = (sel) => tabela.querySelector(sel);
    if (k === 'gcfg') return q('.gcfg');
    if (tipo === 'sid') return q(`tr.drow[data-sid="${CSS.escape(v)}"]`);
    if (tipo === 'pid') return q(`tr.drow[data-pid="${CSS.escape(v)}"]`);
    if (tipo === 'sk') return q(`.sorth[data-sk="${CSS.escape(v)}"]`);
    if (tipo === 'id') return q('#' + CSS.escape(v));
    return null;
  };
  const rodar = (alvo, focar) => {
    if (!alvo) return;
    for (const x of tabela.querySelectorAll('[tabindex="0"]')) if (x !== alvo) x.tabIndex = -1;
    alvo.tabIndex = 0;
    if (focar) { alvo.focus(); if (alvo.matches('tr.drow')) alvo.scrollIntoView({ block: 'nearest' }); }
  };
  const memoria = host.__qnFocoDaGrade;
  const perdido = focoSolto();
  const volta = memoria ? doChave(memoria) : null;
  rodar(volta || linhas()[0] || cabecas()[0], !!(volta && perdido));
  devolverFocoDaBarra(tabela);
  if (host.__qnTecladoLigado) return;
  host.__qnTecladoLigado = true;
  host.addEventListener('focusin', (ev) => {
    const el = ev.target.closest && ev.target.closest(`table.grd :is(${SEL_CABECA}, tr.drow)`);
    host.__qnFocoDaGrade = el ? chaveDe(el) : null;
    if (el) rodar(el, false);
  });
  host.addEventListener('focusout', (ev) => { if (ev.relatedTarget && !host.contains(ev.relatedTarget)) host.__qnFocoDaGrade = null; });
  host.addEventListener('keydown', (ev) => {
    const t = host.querySelector('table.grd');
    if (!t || ev.altKey || ev.ctrlKey || ev.metaKey || !t.contains(ev.target)) return;
    const cab = ev.target.closest(SEL_CABECA);
    const tr = !cab && ev.target.closest('tr.drow');
    if (!cab && !tr) return;
    const trs = [...t.querySelectorAll('tbody tr.drow')];
    const cabs = [...t.querySelectorAll(SEL_CABECA)];
    const ir = (el) => { if (el) { ev.preventDefault(); rodar(el, true); } };
    if (cab) {
      const i = cabs.indexOf(cab);
      if (ev.key === 'ArrowRight') ir(cabs[i + 1]);
      else if (ev.key === 'ArrowLeft') ir(cabs[i - 1]);
      else if (ev.key === 'ArrowDown') ir(trs[0]);
      else if ((ev.key === 'Enter' || ev.key === ' ') && cab.matches('.sorth')) { ev.preventDefault(); host.__qnFocoDaGrade = chaveDe(cab); cab.click(); }
      return;
    }
    if (ev.target !== tr) return;  // a control inside a row keeps its own keys
    const i = trs.indexOf(tr);
    if (ev.key === 'ArrowDown') ir(trs[i + 1]);
    else if (ev.key === 'ArrowUp') ir(i > 0 ? trs[i - 1] : t.querySelector('.sorth') || cabs[0]);
    else if (ev.key === 'Home') ir(trs[0]);
    else if (ev.key === 'End') ir(trs[trs.length - 1]);
    else if (ev.key === 'Enter') { ev.preventDefault(); tr.click(); }
    else if (ev.key === ' ') { ev.preventDefault(); tr.querySelector('.rcb, .pcb')?.click(); }
  });
}

function ligarRedimensionar(host) {
  const tabela = host.querySelector('table.grd');
  for (const alca of host.querySelectorAll('.gres')) {
    alca.addEventListener('click', (ev) => ev.stopPropagation());
    const th = alca.closest('th');
    const id = th.dataset.col;
    let toqueAnterior = null;
    const repor = async () => {
      const cols = colunasAtivas();
      if (!larguraFixa(cols)) return;
      const novo = cols.map((c) => (c.id === id ? { id: c.id, w: null } : c));
      await gravarESalvar(novo);
      host.dispatchEvent(new CustomEvent('qn:gradelargura'));
    };
    alca.addEventListener('dblclick', (ev) => { ev.stopPropagation(); repor(); });
    alca.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      ev.stopPropagation();
      let cols = colunasAtivas();
      if (!larguraFixa(cols)) {
        const ths = [...host.querySelectorAll('th[data-col]')];
        cols = cols.map((c) => {
          const el = ths.find((x) => x.dataset.col === c.id);
          return { id: c.id, w: Math.max(LARGURA_MIN, Math.ceil(el ? el.getBoundingClientRect().width : larguraPadrao(c.id)) + 1) };
        });
      }
      const i = cols.findIndex((c) => c.id === id);
      const inicio = cols[i].w || larguraPadrao(id);
      const x0 = ev.clientX;
      let mudou = false;
      const aplicar = () => {
        const cg = colgroup(cols);
        let el = tabela.querySelector('colgroup');
        if (el) el.outerHTML = cg.html; else tabela.insertAdjacentHTML('afterbegin', cg.html);
        tabela.classList.add('gfix');
        tabela.style.width = cg.total + 'px';
      };
      document.body.classList.add('gres-ativo');
      const mover = (e) => {
        const w = Math.max(LARGURA_MIN, Math.round(inicio + e.clientX - x0));
        if (w !== cols[i].w) { cols[i] = { id, w }; mudou = mudou || w !== inicio; aplicar(); }
      };
      const soltar = async (e) => {
        document.removeEventListener('pointermove', mover);
        document.removeEventListener('pointerup', soltar);
        document.body.classList.remove('gres-ativo');
        if (mudou) { await gravarESalvar(cols); return; }
        if (e.pointerType === 'touch' || e.pointerType === 'pen') {
          const agora = Date.now();
          if (toqueAnterior && agora - toqueAnterior.t < TOQUE_DUPLO_MS && Math.abs(e.clientX - toqueAnterior.x) < 2 * TOQUE_LONGO_FOLGA) { toqueAnterior = null; repor(); }
          else toqueAnterior = { t: agora, x: e.clientX };
        }
      };
      document.addEventListener('pointermove', mover);
      document.addEventListener('pointerup', soltar);
    });
  }
}

async function gravarESalvar(cols) {
  const criado = gravarNoEstiloAtivo(cols);
  await salvarEstadoColunas();
  if (criado) toast(t('grade.col.estilo_criado', { nome: criado }), 'info', 5000);
}

// ---- action bar, menus, filter and panel ----------------------------------------------------------

const BANCOS = new Set(['banco', 'banco_hub']);
function lugarDoTipo(tipo) { return BANCOS.has(tipo) ? { tipo: 'banco' } : tipo === 'master' ? { tipo: 'hub' } : { tipo: 'aba' }; }

function itemDeMenu(id, icone, rotulo, ligado, dica, perigo) {
  return { id, icone, rotulo, ligado, dica, perigo };
}

function menuHTML(chave, itens, offDica, perigo) {
  const limpos = [];
  for (const it of itens) {
    if (it === '-' && (!limpos.length || limpos[limpos.length - 1] === '-')) continue;
    limpos.push(it);
  }
  while (limpos.length && limpos[limpos.length - 1] === '-') limpos.pop();
  if (!limpos.length) return '';
  const algum = limpos.some((it) => it !== '-' && it.ligado);
  const botao = `<button type="button" class="btn ghost actm${perigo && algum ? ' perigo' : ''}" id="actm-${chave}" aria-haspopup="menu" aria-expanded="false"`
    + `${algum ? '' : ` disabled title="${esc(offDica)}"`}>${esc(t('grade.menu.' + chave))} ▾</button>`;
  const lista = limpos.map((it) => (it === '-' ? '<div class="actsep" role="separator"></div>'
    : `<button type="button" role="menuitem" class="actit${it.perigo ? ' perigo' : ''}" id="${it.id}" tabindex="-1"${it.ligado ? '' : ' disabled'} title="${esc(it.dica)}"><span class="ic">${it.icone}</span>${esc(it.rotulo)}</button>`)).join('');
  return `<span class="actmenu" data-menu="${chave}">${botao}<div class="actlist" role="menu" tabindex="-1" hidden data-menu="${chave}">${lista}</div></span>`;
}
// chaves: grade.menu.organizar grade.menu.portfolio grade.menu.apagar

export function barraDeAcoes(ns, np, tipo, rotuloLimpar, comRobustez = false) {
  const alguma = ns + np > 0;
  const partes = [];
  let sel = [];
  if (ns) sel.push(tn('grade.marcadas.eas_html', ns));
  if (np) sel.push(tn('grade.marcadas.ports_html', np));
  const selTxt = sel.length ? sel.join(' + ') : t('grade.marcadas.nenhuma_html', { n: 0 });
  partes.push(`<span class="actsel ${alguma ? 'g-green' : 'g-faint'}">${selTxt} · <button type="button" class="lnk" id="act-clr"${alguma ? '' : ' disabled'}>${esc(t('grade.acao.desmarcar'))}</button></span>`);
  const lugar = lugarDoTipo(tipo);
  const clip = [
    itemDeMenu('act-clip-copiar', icone('duplicar', 12), t('grade.clip.copiar'), alguma, t('grade.clip.copiar.dica')),
    itemDeMenu('act-clip-recortar', '✂', t('grade.clip.recortar'), alguma && podeRecortarDe(lugar), porQueNaoRecorta(lugar) || t('grade.clip.recortar.dica')),
    itemDeMenu('act-clip-colar', '⎘', t('grade.clip.colar') + (quantasNoClip() ? ' (' + quantasNoClip() + ')' : ''), !porQueNaoCola(lugar), porQueNaoCola(lugar) || t('grade.clip.colar.dica')),
  ];
  const botao = (id, chave, txt, ligado, cls = '') => `<button type="button" class="btn ghost ${cls}" id="${id}"${ligado ? '' : ' disabled'} title="${esc(t(chave + '.dica'))}">${esc(txt)}</button>`;
  if (tipo === 'arquivo') {
    partes.push(botao('act-desarquivar', 'grade.acao.desarquivar', '↩ ' + t('grade.acao.desarquivar'), ns > 0, 'g-green')
      + botao('act-remedir', 'grade.acao.remedir', '↻ ' + t('grade.acao.remedir'), ns > 0, 'g-blue'));
    partes.push(menuHTML('organizar', clip, t('grade.menu.off.algo')));
    return `<div id="actbar" class="actbar">${partes.join('<span class="actdiv"></span>')}</div>`;
  }
  let bs = '';
  if (comRobustez && !BANCOS.has(tipo) && tipo !== 'master' && tipo !== 'portfolios') bs += botao('act-rob', 'grade.acao.robustez', '▶ ' + t('grade.acao.robustez'), ns > 0, 'g-blue');
  if (tipo !== 'portfolios') bs += botao('act-remedir', 'grade.acao.remedir', '↻ ' + t('grade.acao.remedir'), ns > 0, 'g-blue') + botao('act-exp', 'grade.acao.exportar', '↓ ' + t('grade.acao.exportar'), ns > 0);
  if (bs) partes.push(bs);
  const org = [...clip];
  if (tipo === 'master') org.push(itemDeMenu('act-add-banco', '＋', t('grade.acao.add_banco'), true, t('grade.acao.add_banco.dica')));
  org.push('-', itemDeMenu('act-copy', '⇢', t('grade.acao.copiar'), alguma, t('grade.acao.copiar.dica')));
  if (!['master', 'banco_hub'].includes(tipo)) org.push(itemDeMenu('act-master', '➜', t('grade.acao.master'), alguma, t('grade.acao.master.dica')));
  partes.push(menuHTML('organizar', org, t('grade.menu.off.algo')));
  const port = [];
  if (tipo !== 'portfolios') port.push(itemDeMenu('act-port', '⊞', t('grade.acao.criar_port'), ns >= 2, t('grade.acao.criar_port.dica')));
  port.push(itemDeMenu('act-merge', '⇉', t('grade.acao.mesclar'), np >= 2, t('grade.acao.mesclar.dica')),
    itemDeMenu('act-abrir-banco', '⊟', t('grade.acao.abrir_banco'), np > 0, t('grade.acao.abrir_banco.dica')), '-',
    itemDeMenu('act-del-port', '🗑', t('grade.acao.apagar_port'), np > 0, t('grade.acao.apagar_port.dica'), true));
  const offPort = tipo === 'portfolios' ? 'grade.menu.off.port' : tipo === 'fabrica' ? 'grade.menu.off.duas_eas' : 'grade.menu.off.eas_ou_port';
  partes.push(menuHTML('portfolio', port, t(offPort)));
  if (tipo !== 'portfolios') {
    const del = [];
    if (tipo === 'master') del.push(itemDeMenu('act-apagar-hub', '🗑', t('grade.acao.apagar_hub'), ns > 0, t('grade.acao.apagar_hub.dica'), true));
    else if (BANCOS.has(tipo)) {
      del.push(itemDeMenu('act-unlink', '✕', t('grade.acao.tirar_banco'), alguma, t('grade.acao.tirar_banco.dica')));
      if (tipo === 'banco_hub') del.push(itemDeMenu('act-apagar-hub', '🗑', t('grade.acao.apagar_hub'), ns > 0, t('grade.acao.apagar_hub.dica'), true));
    } else {
      const alvo = rotuloLimpar || t('res.limpar.curto.results');
      del.push(itemDeMenu('act-del', '🗑', t('grade.acao.apagar'), ns > 0, t('grade.acao.apagar.dica'), true), '-',
        itemDeMenu('act-wipe', '🗑', t('grade.acao.limpar_banco', { alvo }), true, t('grade.acao.limpar_banco.dica', { alvo }), true));
    }
    partes.push(menuHTML('apagar', del, t(tipo === 'master' ? 'grade.menu.off.ea' : 'grade.menu.off.algo'), true));
  }
  return `<div id="actbar" class="actbar">${partes.filter(Boolean).join('<span class="actdiv"></span>')}</div>`;
}
// chaves: grade.acao.desarquivar.dica grade.acao.remedir.dica grade.acao.robustez.dica grade.acao.exportar.dica

export function proximoItem(total, atual, tecla) {
  if (!total) return -1;
  if (tecla === 'Home') return 0;
  if (tecla === 'End') return total - 1;
  if (tecla === 'ArrowDown') return atual < 0 ? 0 : (atual + 1) % total;
  if (tecla === 'ArrowUp') return atual < 0 ? total - 1 : (atual - 1 + total) % total;
  return atual;
}

export function posicaoDoMenu(r, w, h, vw, vh, margem = 8, folga = 4) {
  const baixo = vh - r.bottom - folga - margem;
  const cima = r.top - folga - margem;
  const lado = h <= baixo || baixo >= cima ? 'baixo' : 'cima';
  const sala = lado === 'baixo' ? baixo : cima;
  const maxH = h > sala ? Math.max(0, Math.floor(sala)) : null;
  const mostrada = maxH === null ? h : maxH;
  const top = lado === 'baixo' ? r.bottom + folga : r.top - folga - mostrada;
  const left = Math.min(Math.max(margem, r.left), Math.max(margem, vw - w - margem));
  return { left, top, lado, maxH };
}

let menuAberto = null;  // {chave, barra, botao, lista, timer, limpar}

// The id of the bar control that last took the focus, while nothing else has taken it since. A bar
// or grid drawn again while the focus rests nowhere (the selection the control acted on was cleared
// and the bar redrawn) gives the focus back to that control, or to the grid when the control is gone
// or disabled, so it never stays on the page.
let focoDaBarra = null;
document.addEventListener('focusin', (ev) => { focoDaBarra = ev.target.closest && ev.target.closest('#actbar') && ev.target.id ? ev.target.id : null; });
function devolverFocoDaBarra(grade) {
  if (!focoDaBarra || !focoSolto()) return;
  const b = document.getElementById(focoDaBarra);
  const alvo = b && !b.disabled && b.getClientRects().length ? b : grade && (grade.querySelector('[tabindex="0"]') || grade.querySelector('tbody tr.drow'));
  if (alvo) alvo.focus();
}

export function fecharMenuDaBarra(devolverFoco) {
  const m = menuAberto;
  if (!m) return;
  menuAberto = null;
  clearInterval(m.timer);
  m.limpar();
  const focoDentro = m.lista.contains(document.activeElement) || focoSolto();
  m.lista.hidden = true;
  m.lista.style.maxHeight = '';
  const casa = m.barra && document.contains(m.barra) ? m.barra.querySelector(`.actmenu[data-menu="${m.chave}"]`) : null;
  if (casa) casa.appendChild(m.lista); else m.lista.remove();
  m.botao.setAttribute('aria-expanded', 'false');
  if (devolverFoco && focoDentro) {
    const b = document.contains(m.botao) ? m.botao : document.getElementById(m.botao.id);
    if (b) b.focus();
  }
}

function itensLigados(lista) { return [...lista.querySelectorAll('[role=menuitem]')].filter((b) => !b.disabled); }

function abrirMenu(barra, botao, lista, foco) {
  fecharMenuDaBarra(false);
  for (const c of document.querySelectorAll('.ctxmenu')) c.remove();
  const chave = lista.dataset.menu;
  document.body.appendChild(lista);
  lista.hidden = false;
  botao.setAttribute('aria-expanded', 'true');
  const ultimo = { l: null, t: null, h: null };
  const colocar = () => {
    if (!document.contains(botao) || !botao.getBoundingClientRect().width) { fecharMenuDaBarra(false); return; }
    const r = botao.getBoundingClientRect();
    lista.style.maxHeight = '';
    const p = posicaoDoMenu(r, lista.offsetWidth, lista.scrollHeight, innerWidth, innerHeight);
    const mh = p.maxH === null ? '' : p.maxH + 'px';
    if (ultimo.l !== p.left) lista.style.left = p.left + 'px';
    if (ultimo.t !== p.top) lista.style.top = p.top + 'px';
    lista.style.maxHeight = mh;
    lista.dataset.lado = p.lado;
    Object.assign(ultimo, { l: p.left, t: p.top, h: mh });
  };
  lista.style.position = 'fixed';
  colocar();
  const teclas = (ev) => {
    const itens = itensLigados(lista);
    const atual = itens.indexOf(document.activeElement);
    if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); fecharMenuDaBarra(true); return; }
    if (ev.key === 'Tab') { fecharMenuDaBarra(false); return; }
    if ((ev.key === 'Enter' || ev.key === ' ') && ev.target === lista) { ev.preventDefault(); return; }
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(ev.key)) {
      ev.preventDefault();
      const i = proximoItem(itens.length, atual, ev.key);
      if (i >= 0) itens[i].focus();
    }
  };
  const fora = (ev) => { if (!lista.contains(ev.target) && !botao.contains(ev.target)) fecharMenuDaBarra(false); };
  const escGlobal = (ev) => { if (ev.key === 'Escape' && menuAberto) { ev.preventDefault(); fecharMenuDaBarra(true); } };
  const sobre = (ev) => { const b = ev.target.closest('[role=menuitem]'); if (b && !b.disabled) b.focus(); else lista.focus(); };
  // A chosen entry closes its menu before it acts (a capturing listener), so the focus is back on the
  // menu's button when the entry opens a dialog, and the dialog gives it back there.
  const clique = (ev) => { const b = ev.target.closest('[role=menuitem]'); if (b && !b.disabled) fecharMenuDaBarra(true); };
  const ouvintes = [[lista, 'keydown', teclas], [lista, 'pointermove', sobre], [lista, 'click', clique, true], [document, 'pointerdown', fora, true],
    [document, 'keydown', escGlobal], [window, 'scroll', colocar, true], [window, 'resize', colocar]];
  for (const [alvo, ev, fn, captura] of ouvintes) alvo.addEventListener(ev, fn, !!captura);
  menuAberto = {
    chave, barra, botao, lista, timer: setInterval(colocar, 150),
    limpar() { for (const [alvo, ev, fn, captura] of ouvintes) alvo.removeEventListener(ev, fn, !!captura); },
  };
  const itens = itensLigados(lista);
  if (foco === 'primeiro' && itens.length) itens[0].focus();
  else if (foco === 'ultimo' && itens.length) itens[itens.length - 1].focus();
  else lista.focus();
}

export function ligarMenusDaBarra(host) {
  const barra = host.querySelector('#actbar');
  if (!barra) return;
  // A redrawn bar takes over the open menu of the same key, keeping its focused item and scroll.
  if (menuAberto && menuAberto.barra !== barra && !document.contains(menuAberto.barra)) {
    const velho = menuAberto;
    const novoBotao = barra.querySelector('#actm-' + velho.chave);
    const novaLista = barra.querySelector(`.actlist[data-menu="${velho.chave}"]`);
    if (!novoBotao || novoBotao.disabled || !novaLista) fecharMenuDaBarra(false);
    else {
      const focado = velho.lista.contains(document.activeElement) ? document.activeElement.id : null;
      const rol = velho.lista.scrollTop;
      fecharMenuDaBarra(false);
      abrirMenu(barra, novoBotao, novaLista, null);
      const alvo = focado && novaLista.querySelector('#' + focado);
      if (alvo && !alvo.disabled) alvo.focus();
      novaLista.scrollTop = rol;
    }
  }
  for (const casa of barra.querySelectorAll('.actmenu')) {
    const botao = casa.querySelector('.actm');
    const lista = casa.querySelector('.actlist') || document.body.querySelector(`body > .actlist[data-menu="${casa.dataset.menu}"]`);
    if (!botao || !lista) continue;
    let pelaTecla = false;
    botao.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') pelaTecla = true;
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        ev.preventDefault();
        if (!(menuAberto && menuAberto.botao === botao)) abrirMenu(barra, botao, lista, ev.key === 'ArrowDown' ? 'primeiro' : 'ultimo');
      }
    });
    botao.addEventListener('click', () => {
      const porTecla = pelaTecla;
      pelaTecla = false;
      if (menuAberto && menuAberto.botao === botao) { fecharMenuDaBarra(false); return; }
      abrirMenu(barra, botao, lista, porTecla ? 'primeiro' : null);
    });
  }
  devolverFocoDaBarra(host.querySelector('table.grd'));
}

export function ancoraDoMenu(el) {
  const lista = el && el.closest && el.closest('.actlist');
  if (!lista) return el;
  const id = 'actm-' + lista.dataset.menu;
  return { getBoundingClientRect: () => { const b = document.getElementById(id); return b ? b.getBoundingClientRect() : new DOMRect(); } };
}

export function filtrarLinhas(rows, f) {
  if (!f || (!f.symbol && !f.timeframe)) return rows;
  return rows.filter((r) => (!f.symbol || r.symbol === f.symbol) && (!f.timeframe || r.timeframe === f.timeframe));
}

export function barraDeFiltro(rows, f) {
  const uniq = (k) => { const s = [...new Set(rows.map((r) => r[k]).filter(Boolean))].sort(); if (f[k] && !s.includes(f[k])) s.push(f[k]); return s; };
  const syms = uniq('symbol'), tfs = uniq('timeframe');
  if (syms.length < 2 && tfs.length < 2) return '';
  const sel = (id, rot, lista, v) => `<label class="fltl">${esc(rot)} <select id="${id}" class="inp"><option value="">${esc(t('grade.filtro.todos'))}</option>`
    + lista.map((x) => `<option value="${esc(x)}"${x === v ? ' selected' : ''}>${esc(x)}</option>`).join('') + '</select></label>';
  return `<div id="fltbar" class="fltbar">${syms.length >= 2 ? sel('flt-sym', t('grade.filtro.ativo'), syms, f.symbol) : ''}${tfs.length >= 2 ? sel('flt-tf', t('grade.filtro.tf'), tfs, f.timeframe) : ''}</div>`;
}

export function wireFiltro(host, f, redesenhar) {
  const s = host.querySelector('#flt-sym'), tf = host.querySelector('#flt-tf');
  if (s) s.addEventListener('change', () => { f.symbol = s.value; redesenhar(); });
  if (tf) tf.addEventListener('change', () => { f.timeframe = tf.value; redesenhar(); });
}

export function alcaHTML(id = 'grade-resize') { return `<div class="alca" id="${id}" title="${esc(t('grade.alca.titulo'))}"><span></span></div>`; }
export function botaoRecolherHTML(id = 'grade-collapse') {
  return `<button type="button" class="btn ghost gcol" id="${id}" title="${esc(t('grade.recolher.dica'))}">▾ ${esc(t('grade.recolher'))}</button>`;
}

export function wireAltura(host, { alca = '#grade-resize', corpo = '#grade', botao = '#grade-collapse', altura = 340, fixa = false, onAltura } = {}) {
  const c = host.querySelector(corpo);
  if (!c) return () => {};
  const a = host.querySelector(alca);
  const b = botao ? host.querySelector(botao) : null;
  let h = altura;
  const aplicar = () => { if (fixa) c.style.height = h + 'px'; else { c.style.maxHeight = h + 'px'; c.style.height = 'auto'; } };
  aplicar();
  if (a) {
    a.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      const y0 = ev.clientY, h0 = h;
      document.body.classList.add('alca-ativa');
      const mover = (e) => { h = Math.min(Math.max(120, h0 + (y0 - e.clientY)), Math.max(120, innerHeight - 200)); aplicar(); if (onAltura) onAltura(h); };
      const soltar = () => { document.body.classList.remove('alca-ativa'); document.removeEventListener('pointermove', mover); document.removeEventListener('pointerup', soltar); };
      document.addEventListener('pointermove', mover);
      document.addEventListener('pointerup', soltar);
    });
  }
  const recolher = (sim) => {
    c.hidden = !!sim;
    if (a) a.hidden = !!sim;
    if (b) {
      b.textContent = sim ? '▸ ' + t('grade.mostrar') : '▾ ' + t('grade.recolher');
      b.title = t(sim ? 'grade.mostrar.dica' : 'grade.recolher.dica');
    }
  };
  if (b) b.addEventListener('click', () => recolher(!c.hidden));
  return recolher;
}

export function alturaPorLinhas(host, linhas = 4) {
  const trs = host.querySelectorAll('tbody tr');
  if (!trs.length) return null;
  const tr = trs[Math.min(linhas, trs.length) - 1];
  const caixa = host.querySelector('.gscroll');
  const barra = caixa ? caixa.offsetHeight - caixa.clientHeight : 0;
  const pad = parseFloat(getComputedStyle(host).paddingBottom) || 0;
  return Math.ceil(tr.getBoundingClientRect().bottom - host.getBoundingClientRect().top + barra + pad);
}

export function caminhoDeCartoes(host, { aoAbrir, depois } = {}) {
  const cards = [...host.querySelectorAll('.qn-card')];
  cards.forEach((c, i) => {
    if (i > 0 && !(c.previousElementSibling && c.previousElementSibling.classList.contains('qn-seta'))) {
      const s = document.createElement('div');
      s.className = 'qn-seta';
      s.textContent = '▼';
      c.before(s);
    }
    const hd = c.querySelector('.qn-card-hd');
    if (!hd) return;
    const marcar = () => {
      const ab = c.classList.contains('aberto');
      hd.setAttribute('aria-expanded', String(ab));
      hd.setAttribute('aria-label', t(ab ? 'config.card.fechar' : 'config.card.abrir'));
    };
    hd.tabIndex = 0;
    marcar();
    const alternar = (ev) => {
      if (ev.target.closest('.qn-help')) return;
      if (aoAbrir && aoAbrir(c, hd) === true) return;
      c.classList.toggle('aberto');
      marcar();
    };
    hd.addEventListener('click', alternar);
    hd.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); alternar(ev); } });
  });
  if (depois) depois();
}

// ---- clipboard, bands, context menus and long touch -------------------------------------------------

const CHAVE_CLIP = 'qn.area_de_transferencia';
function normalizar(ids) {
  const out = [];
  for (const x of Array.isArray(ids) ? ids : []) { const v = Number(x); if (Number.isInteger(v) && v !== 0 && !out.includes(v)) out.push(v); }
  return out;
}
function valido(c) {
  return c && (c.modo === 'copiar' || c.modo === 'recortar') && Array.isArray(c.sids) && Array.isArray(c.pids) && c.sids.length + c.pids.length > 0;
}
let clip;
function lerClip() {
  if (clip !== undefined) return clip;
  try { const c = JSON.parse(sessionStorage.getItem(CHAVE_CLIP)); clip = valido(c) ? c : null; } catch (e) { clip = null; }
  return clip;
}
function gravarClip() {
  try { if (clip) sessionStorage.setItem(CHAVE_CLIP, JSON.stringify(clip)); else sessionStorage.removeItem(CHAVE_CLIP); } catch (e) { /* storage off */ }
}
export function areaDeTransferencia() { return lerClip(); }
export function quantasNoClip() { const c = lerClip(); return c ? c.sids.length + c.pids.length : 0; }
export function podeRecortarDe(l) { return !!l && (l.tipo === 'banco' || l.tipo === 'hub'); }
export const podeColarEm = podeRecortarDe;
export function porQueNaoRecorta(l) { return podeRecortarDe(l) ? '' : t('grade.clip.recortar.na_fabrica'); }
export function porQueNaoCola(l) {
  if (!quantasNoClip()) return t('grade.clip.colar.vazio');
  return podeColarEm(l) ? '' : t('grade.clip.colar.na_fabrica');
}

function tomar(modo, sids, pids, lugar) {
  // The place is copied as it is now: a screen may hand a live view of its current place.
  const c = { modo, sids: normalizar(sids), pids: normalizar(pids), origem: lugar ? { ...lugar } : null };
  if (!valido(c)) return false;
  clip = c;
  gravarClip();
  mostrarClip();
  document.dispatchEvent(new CustomEvent('qn:clip'));
  const nn = c.sids.length + c.pids.length;
  toast(tn(modo === 'copiar' ? 'grade.clip.copiadas' : 'grade.clip.recortadas', nn), 'ok', 2000);
  return true;
}
export function copiar(sids, pids, lugar) { return tomar('copiar', sids, pids, lugar); }
export function recortar(sids, pids, lugar) { return podeRecortarDe(lugar) ? tomar('recortar', sids, pids, lugar) : false; }
export function limparClip() { clip = null; gravarClip(); mostrarClip(); document.dispatchEvent(new CustomEvent('qn:clip')); }

function destino(l) {
  if (l.tipo === 'banco') return { tipo: 'banco', id: l.id };
  if (l.tipo === 'hub') return { tipo: 'hub' };
  return { tipo: 'aba', id: l.run_id ?? null };
}
export function avisoDeRecusadas(r) {
  const k = Array.isArray(r && r.recusadas) ? r.recusadas.length : 0;
  return k ? [tn('grade.clip.so_na_central', k)] : [];
}
export async function colarEm(lugar) {
  const c = lerClip();
  if (!c) { toast(t('grade.clip.colar.vazio'), 'info', 3000); return null; }
  if (!podeColarEm(lugar)) { toast(t('grade.clip.colar.na_fabrica'), 'bad', 5000); return null; }
  let r;
  try {
    r = await api('/api/colar', json({ destino: destino(lugar), strategy_ids: c.sids, portfolio_ids: c.pids, recortar_de: c.modo === 'recortar' && c.origem ? destino(c.origem) : null }));
  } catch (e) {
    toast(t('grade.clip.falhou', { erro: (e && e.detail) || t('grade.erro') }), 'bad', 5000);
    return null;
  }
  if (c.modo === 'recortar' && clip === c) limparClip();
  const onde = lugar.tipo === 'hub' ? t('rail.master') : (r && r.name) || '';
  const sumidas = Array.isArray(r && r.sumidas) ? r.sumidas.length : 0;
  const recusadas = Array.isArray(r && r.recusadas) ? r.recusadas.length : 0;
  const ja = (Number(r && r.pedidas) || 0) - (Number(r && r.added) || 0) - sumidas - recusadas;
  const partes = [tn('grade.clip.coladas', Number(r && r.added) || 0, { onde })];
  if (ja > 0) partes.push(tn('grade.clip.ja_estavam', ja));
  if (sumidas) partes.push(tn('grade.clip.sumidas', sumidas));
  partes.push(...avisoDeRecusadas(r));
  toast(partes.join(' · '), sumidas || recusadas ? 'bad' : 'ok', 4500);
  if (r && r.aviso_backup) toast(String(r.aviso_backup), 'bad', 7000);
  return r;
}

export function itensDoClip(lugar, alvo, depois) {
  const itens = [];
  const nn = alvo ? normalizar(alvo.sids).length + normalizar(alvo.pids).length : 0;
  if (nn) {
    const conta = nn > 1 ? ' (' + nn + ')' : '';
    itens.push([t('grade.clip.copiar') + conta, () => copiar(alvo.sids, alvo.pids, lugar), null, '']);
    itens.push([t('grade.clip.recortar') + conta, () => recortar(alvo.sids, alvo.pids, lugar), null, porQueNaoRecorta(lugar)]);
  }
  const q = quantasNoClip();
  itens.push([t('grade.clip.colar') + (q ? ' (' + q + ')' : ''), async () => { const r = await colarEm(lugar); if (r && depois) depois(r); }, null, porQueNaoCola(lugar)]);
  return itens;
}

const TIPOS_SEM_TEXTO = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);
function focoEmTexto(el) {
  if (!el) return false;
  const tag = (el.tagName || '').toLowerCase();
  if (tag === 'textarea' || tag === 'select' || el.isContentEditable) return true;
  return tag === 'input' && !TIPOS_SEM_TEXTO.has((el.type || 'text').toLowerCase());
}
export function teclaDoClip(ev, lugar, alvoFn, depois) {
  if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.shiftKey) return false;
  if (focoEmTexto(document.activeElement) || focoEmTexto(ev.target)) return false;
  const k = String(ev.key || '').toLowerCase();
  if (k === 'c' || k === 'x') {
    const a = alvoFn() || {};
    if (!(normalizar(a.sids).length + normalizar(a.pids).length)) return false;
    ev.preventDefault();
    if (k === 'c') copiar(a.sids, a.pids, lugar); else recortar(a.sids, a.pids, lugar);
    return true;
  }
  if (k === 'v') {
    ev.preventDefault();
    colarEm(lugar).then((r) => { if (r && depois) depois(r); });
    return true;
  }
  return false;
}
export function ligarTeclasDoClip(el, lugar, alvoFn, depois) {
  if (!el.hasAttribute('tabindex')) { el.tabIndex = -1; el.style.outline = 'none'; }
  el.addEventListener('keydown', (ev) => teclaDoClip(ev, lugar, alvoFn, depois));
}

function bandeja() {
  let b = document.getElementById('qn-bandeja');
  if (!b) { b = document.createElement('div'); b.id = 'qn-bandeja'; document.body.appendChild(b); }
  return b;
}
function banda(id) {
  let el = document.getElementById(id);
  if (!el) { el = document.createElement('div'); el.id = id; el.className = 'qn-band'; bandeja().appendChild(el); }
  return el;
}
export function mostrarClip() {
  const c = lerClip();
  if (!c) { const el = document.getElementById('qn-band-clip'); if (el) el.remove(); return; }
  const el = banda('qn-band-clip');
  const nn = c.sids.length + c.pids.length;
  el.title = [...c.sids.map((x) => '#' + x), ...c.pids.map((x) => '#portfolio' + x)].join(', ');
  el.innerHTML = `<span>${c.modo === 'recortar' ? '✂ ' + esc(tn('grade.clip.recortadas', nn)) : icone('duplicar', 12) + ' ' + esc(tn('grade.clip.copiadas', nn))}</span>`
    + `<button type="button" class="x" title="${esc(t('grade.clip.limpar.dica'))}" aria-label="${esc(t('grade.clip.limpar.dica'))}">✕</button>`;
  el.querySelector('button').addEventListener('click', limparClip);
}

export function menuDeContexto(ev, itens) {
  for (const c of document.querySelectorAll('.ctxmenu')) c.remove();
  fecharMenuDaBarra(false);
  const m = document.createElement('div');
  m.className = 'ctxmenu';
  m.setAttribute('role', 'menu');
  m.tabIndex = -1;
  for (const it of itens) {
    if (it[0] === '-') { const s = document.createElement('div'); s.className = 'actsep'; m.appendChild(s); continue; }
    const [rot, acao, cor, motivo] = it;
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.className = 'ctxit' + (motivo ? ' off' : '');
    b.textContent = rot;
    if (motivo) b.title = motivo;
    else if (cor) b.style.color = cor;
    b.addEventListener('click', () => {
      fechar();
      if (motivo) toast(motivo, 'info', 4000); else acao();
    });
    m.appendChild(b);
  }
  document.body.appendChild(m);
  const r = m.getBoundingClientRect();
  m.style.left = Math.max(8, Math.min(ev.clientX, innerWidth - r.width - 8)) + 'px';
  m.style.top = Math.max(8, Math.min(ev.clientY, innerHeight - r.height - 8)) + 'px';
  const fora = (e) => { if (!m.contains(e.target)) fechar(); };
  const teclas = (e) => {
    const bs = [...m.querySelectorAll('.ctxit')];
    if (e.key === 'Escape') { e.preventDefault(); fechar(); return; }
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) {
      e.preventDefault();
      const i = proximoItem(bs.length, bs.indexOf(document.activeElement), e.key);
      if (i >= 0) bs[i].focus();
    }
  };
  // Closed with the focus inside (an entry chosen, Escape), the menu gives the focus back to the
  // control that opened it, before the entry acts.
  const antes = document.activeElement;
  function fechar() {
    const dentro = m.contains(document.activeElement);
    document.removeEventListener('pointerdown', fora, true);
    m.remove();
    if (dentro && antes && antes !== document.body && document.contains(antes)) antes.focus();
  }
  m.addEventListener('keydown', teclas);
  setTimeout(() => document.addEventListener('pointerdown', fora, true), 0);
  const primeiro = m.querySelector('.ctxit');
  if (primeiro) primeiro.focus(); else m.focus();
  return m;
}

export function alvoDoClique(alvo, ctx) {
  if (alvo.sid !== undefined && ctx.sel.has(alvo.sid)) return { sids: [...ctx.sel], pids: [...ctx.selp] };
  if (alvo.pid !== undefined && ctx.selp.has(alvo.pid)) return { sids: [...ctx.sel], pids: [...ctx.selp] };
  return alvo.sid !== undefined ? { sids: [alvo.sid], pids: [] } : { sids: [], pids: [alvo.pid] };
}

let guardaDeClique = 0;
let guardasInstaladas = false;
const toques = new WeakMap();
export function ligarToqueLongo(el, fn, { ms = TOQUE_LONGO_MS, folga = TOQUE_LONGO_FOLGA } = {}) {
  const velho = toques.get(el);
  if (velho) { velho.fn = fn; return; }
  el.classList.add('toque-longo');
  if (!guardasInstaladas) {
    guardasInstaladas = true;
    document.addEventListener('pointerdown', () => { guardaDeClique = 0; }, true);
    document.addEventListener('click', (ev) => { if (Date.now() < guardaDeClique) { ev.preventDefault(); ev.stopPropagation(); } }, true);
  }
  const s = { fn, timer: 0, id: null, x: 0, y: 0, alvo: null, pressionado: false, disparou: false, soltou: 0 };
  toques.set(el, s);
  el.addEventListener('pointerdown', (ev) => {
    if (ev.pointerType !== 'touch' || !ev.isPrimary) return;
    clearTimeout(s.timer);
    Object.assign(s, { id: ev.pointerId, x: ev.clientX, y: ev.clientY, alvo: ev.target, pressionado: true, disparou: false });
    s.timer = setTimeout(() => {
      s.timer = 0;
      s.disparou = true;
      guardaDeClique = Date.now() + 5000;
      s.fn({ clientX: s.x, clientY: s.y, target: s.alvo, currentTarget: el, pointerType: 'touch', toqueLongo: true, preventDefault() {}, stopPropagation() {} });
    }, ms);
  });
  el.addEventListener('pointermove', (ev) => {
    if (ev.pointerId !== s.id || !s.timer) return;
    if (Math.abs(ev.clientX - s.x) > folga || Math.abs(ev.clientY - s.y) > folga) { clearTimeout(s.timer); s.timer = 0; }
  });
  const fim = (ev) => {
    if (ev.pointerId !== s.id) return;
    clearTimeout(s.timer);
    s.timer = 0;
    s.pressionado = false;
    s.soltou = Date.now();
    if (s.disparou) guardaDeClique = Date.now() + 700;
  };
  el.addEventListener('pointerup', fim);
  el.addEventListener('pointercancel', fim);
}

export function ligarMenu(el, abrir) {
  el.addEventListener('contextmenu', (ev) => {
    const s = toques.get(el);
    if (s && s.disparou && (s.pressionado || Date.now() - s.soltou < 400)) { ev.preventDefault(); return; }
    if (s && s.timer) { clearTimeout(s.timer); s.timer = 0; s.disparou = true; guardaDeClique = Date.now() + 5000; }
    abrir(ev);
  });
  ligarToqueLongo(el, abrir);
}

export function eventoNoBotao(b) {
  const r = b.getBoundingClientRect();
  return { clientX: r.left, clientY: r.bottom + 4, target: b, currentTarget: b, preventDefault() {}, stopPropagation() {} };
}
export function mostrarDicaNoToque(el, texto) { document.dispatchEvent(new CustomEvent('qn:dica', { detail: { alvo: el, texto } })); }

// ---- batch re-measure and fresh rows ----------------------------------------------------------------

let lote = null;
export function publicarLinhas(linhas) {
  const l = (Array.isArray(linhas) ? linhas : []).filter((x) => x && x.id !== undefined && x.id !== null);
  if (l.length) document.dispatchEvent(new CustomEvent('qn:linhas', { detail: { linhas: l } }));
}
export function trocarLinhas(lista, novas) {
  if (!Array.isArray(lista) || !lista.length) return 0;
  const por = new Map((novas || []).map((x) => [Number(x.id), x]));
  let k = 0;
  for (let i = 0; i < lista.length; i++) {
    const r = lista[i];
    if (r.portfolio) continue;
    const nv = por.get(Number(r.id));
    if (nv) { lista[i] = Object.assign({}, r, nv); k++; }
  }
  return k;
}

export async function testarNaRobustez(ids) {
  const lista = normalizar(ids);
  if (!lista.length) return;
  try {
    const r = await api('/api/remedidas', json({ ids: lista }));
    seguir(r.id, r.total);
  } catch (e) {
    const d = e && e.detail;
    if (e && e.status === 409 && d && typeof d === 'object' && d.lote_id) { toast(String(d.mensagem || ''), 'info', 4000); seguir(d.lote_id, 0); return; }
    const msg = (d && typeof d === 'object' ? d.mensagem : d) || t('grade.erro');
    toast(t('grade.remedida.falhou', { erro: msg }), 'bad', 6000);
  }
}

export async function religarRemedida() {
  if (lote) return;
  try {
    const r = await api('/api/remedidas/vivo');
    if (r && r.id) seguir(r.id, r.total);
  } catch (e) { /* nothing running */ }
}

function desenharBanda() {
  if (!lote) { const el = document.getElementById('qn-band-remedida'); if (el) el.remove(); return; }
  const el = banda('qn-band-remedida');
  const pc = lote.total > 0 ? Math.round(100 * lote.n_feitas / lote.total) : 0;
  el.innerHTML = `<span>↻ ${esc(t('grade.remedida.andando', { feitas: n(lote.n_feitas, 0), total: n(lote.total, 0) }))}</span>`
    + `<span class="qn-prog"><span style="width:${pc}%"></span></span>`
    + (lote.parando ? `<span class="g-faint">${esc(t('grade.remedida.parando'))}</span>` : `<button type="button" class="btn ghost">${esc(t('grade.remedida.parar'))}</button>`);
  const b = el.querySelector('button');
  if (b) b.addEventListener('click', () => {
    const l = lote;
    if (!l) return;
    l.parando = true;
    desenharBanda();
    api('/api/remedidas/' + encodeURIComponent(l.id) + '/parar', { method: 'POST' }).catch(() => {});
  });
}

function seguir(id, total) {
  if (lote && String(lote.id) === String(id)) return;
  lote = { id, total: Number(total) || 0, n_feitas: 0, desde: 0, parando: false, medidas: 0, reprovariam: 0, sem_medir: 0, erro: '', parou: '' };
  desenharBanda();
  const meu = lote;
  const volta = async () => {
    if (lote !== meu) return;
    let r;
    try { r = await api('/api/remedidas/' + encodeURIComponent(meu.id) + '?desde=' + meu.desde); } catch (e) { if (lote === meu) { lote = null; desenharBanda(); } return; }
    if (lote !== meu) return;
    meu.total = Number(r.total) || meu.total;
    meu.n_feitas = Number(r.n_feitas) || 0;
    const feitas = Array.isArray(r.feitas) ? r.feitas : [];
    meu.desde = (Number(r.desde) || 0) + feitas.length;
    const linhas = [];
    for (const it of feitas) {
      if (it.ok) {
        meu.medidas++;
        if (it.linha) { linhas.push(it.linha); if (it.linha.reprovaria) meu.reprovariam++; }
      } else {
        meu.sem_medir++;
        if (!meu.erro) meu.erro = '#' + it.sid + ' ' + (it.erro || '');
      }
    }
    publicarLinhas(linhas);
    if (r.erro) meu.parou = String(r.erro);
    if (r.fim) {
      lote = null;
      desenharBanda();
      const partes = [tn('grade.remedida.fim', meu.medidas)];
      if (meu.reprovariam) partes.push(tn('grade.remedida.reprovariam', meu.reprovariam));
      if (meu.sem_medir) partes.push(tn('grade.remedida.sem_medir', meu.sem_medir, { erro: meu.erro }));
      if (meu.parou) partes.push(meu.parou);
      toast(partes.join(' · '), meu.sem_medir || meu.parou ? 'bad' : meu.reprovariam ? 'info' : 'ok', 8000);
      return;
    }
    desenharBanda();
    setTimeout(volta, 1200);
  };
  volta();
}

export async function abrirNumBanco(pids, runId) {
  const ids = normalizar(pids);
  if (!ids.length) return;
  const criados = [];
  for (const pid of ids) {
    let p;
    try { p = await api('/api/portfolios/' + pid); } catch (e) { toast(t('grade.banco.erro_ler', { pid }), 'bad'); continue; }
    const membros = (Array.isArray(p && p.members) ? p.members : []).map((m) => m && m.id).filter(Boolean);
    if (!membros.length) { toast(t('grade.banco.sem_membros', { pid }), 'bad'); continue; }
    const nome = (p && p.name) || t('grade.banco.nome_padrao', { pid });
    try {
      const c = await api('/api/collections', json({ name: nome, run_id: runId ?? null }));
      await api('/api/collections/' + c.id + '/items', json({ strategy_ids: membros, portfolio_ids: [] }));
      criados.push(nome);
    } catch (e) { toast(t('grade.banco.erro_criar', { erro: (e && e.detail) || t('grade.erro') }), 'bad', 5000); }
  }
  if (!criados.length) return;
  const onde = t(runId === null || runId === undefined ? 'grade.banco.onde_master' : 'grade.banco.onde_fabrica');
  toast(criados.length === 1 ? t('grade.banco.criado_um', { nome: criados[0], onde }) : t('grade.banco.criado_varios', { n: criados.length, onde }), 'ok', 5000);
}
// chaves: grade.menu.off.algo grade.menu.off.port grade.menu.off.duas_eas grade.menu.off.eas_ou_port grade.menu.off.ea config.card.abrir config.card.fechar grade.expect.portfolio grade.mostrar.dica grade.recolher.dica
