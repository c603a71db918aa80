// The grid's column vocabulary and saved styles: the fixed columns, the measured figures the
// catalogue offers as columns, the styles kept in the settings and the active style's columns.
import { t } from '/web/i18n.js';
import { api, toast, json } from '/web/base.js';
import { MEDIDA_DA_COLUNA, TITULO_PROPRIO } from '/web/screens/grade/medidas.js';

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
  const chave = TITULO_PROPRIO.has(id) ? null : MEDIDA_DA_COLUNA[id];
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

// Saves go one after another, each with the columns as they are when it goes: two saves in flight
// together may reach the program in either order, and the older one would be the one kept.
let salvando = Promise.resolve(true);
export function salvarEstadoColunas() {
  const vez = salvando.then(async () => {
    try {
      await api('/api/settings', json({ grade_colunas: estado }, 'PUT'));
      return true;
    } catch (e) {
      toast(t('grade.col.salvar_falhou'), 'bad', 4000);
      return false;
    }
  });
  salvando = vez;
  return vez;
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

export function numeroOuNulo(v) {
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
