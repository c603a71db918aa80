// The results screen's shared state and the small formatters its report tabs use. Every tab module
// imports this one by its bare path, so they all see the one state the shell keeps.
import { state, t, n, esc } from '/web/app.js';
import * as G from '/web/screens/grade.js';

// ---- screen state (survives leaving and re-entering the screen) -------------------------------------
export const S = {
  aba: 'approved', abaManual: false,
  listas: { results: [], robustez: [], approved: [], pulado: [], arquivo: [] },
  portfolios: [], bancos: [], banco: null, itensBanco: [],
  sel: new Set(), selp: new Set(), sort: { key: null, dir: -1 }, filtro: { symbol: '', timeframe: '' },
  alturaBanco: 250, ultimo: { t: 0, assinatura: '' }, naoUsadas: { fabrica: null, tudo: null }, pollPorts: false,
  rel: null, focarRel: false, metDet: {}, abaRel: 'resumo', fatia: 'all', janela: 'comum', pedido: 0, hostRel: null,
  painel: null, estacao: 'ligar', desenhada: null, vez: null, laudo: { texto: '', runId: null, erro: '' }, timer: 0, ouvintes: false,
  recolher: () => {}, tradesSort: { key: null, dir: -1 }, exportando: false,
  corrModo: 'dia_ativos', gestao: null,
  // Strategies whose going this window already knows of, by id: deleted here ('aqui': no news to
  // tell, the delete's own toast said it) or by another tab of this browser ('outraAba'), with the
  // row's creation time where it was known (a later row under the same id is another row).
  saidas: new Map(),
  // What the program refused of the lists last asked for (null: they came), and whose lists are held.
  recusa: { listas: null, arquivo: null, portfolios: null, banco: null }, listasDe: null,
};

export const host = () => S.hostRel;
export const vivo = (h) => !!h && document.contains(h);
export { json } from '/web/base.js';
export const erroDe = (e) => (e && (typeof e.detail === 'string' ? e.detail : e.message)) || t('res.erro');

// Hooks the shell fills in: a tab that changes what it shows asks the shell to redraw the pane.
export const ganchos = {
  redesenharPainel: () => {}, comecarAbertura: () => ({ meu: 0, area: null }), mostrarPortfolio: () => {}, abrirEstrategia: () => {},
  desenharCorpo: () => {}, recarregar: async () => {}, exportarVarias: async () => {},
  montarPainel: async () => {}, lembrarEstacao: () => {},
};

export function numero(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean' || typeof v === 'object') return null;
  const x = Number(v);
  return Number.isFinite(x) ? x : null;
}

export function agregados(trades) {
  const monthly = {}, byh = {}, byd = {}, bs = { long: { n: 0, net: 0 }, short: { n: 0, net: 0 } }, wins = [], losses = [];
  for (const tr of trades || []) {
    const p = numero(tr.pnl) ?? 0;
    if (tr.exit_time) { const k = String(tr.exit_time).slice(0, 7); monthly[k] = (monthly[k] || 0) + p; }
    const hh = parseInt(String(tr.entry_time || '').slice(11, 13), 10);
    if (Number.isInteger(hh)) byh[hh] = (byh[hh] || 0) + p;
    const ms = Date.parse(String(tr.entry_time || '').replace(' ', 'T') + 'Z');
    if (Number.isFinite(ms)) { const d = (new Date(ms).getUTCDay() + 6) % 7; byd[d] = (byd[d] || 0) + p; }
    const lado = tr.side === 'short' ? 'short' : 'long';
    bs[lado].n++;
    bs[lado].net += p;
    (p >= 0 ? wins : losses).push(p);
  }
  return { monthly, byh, byd, bs, wins, losses };
}

export function dinCompacto(v) { return typeof v === 'object' && v !== null ? '—' : G.dinheiroCompacto(v); }
export function duracao(ms) {
  if (!(ms > 0)) return '—';
  const min = Math.round(ms / 60000);
  if (min < 60) return n(min, 0) + t('res.dur.min');
  if (min < 1440) { const h = Math.floor(min / 60), m = min % 60; return n(h, 0) + t('res.dur.h') + (m ? ' ' + n(m, 0) + t('res.dur.min') : ''); }
  const d = Math.floor(min / 1440), h = Math.floor((min % 1440) / 60);
  return n(d, 0) + t('res.dur.d') + (h ? ' ' + n(h, 0) + t('res.dur.h') : '');
}
// chaves: res.saida.sl res.saida.tp res.saida.trail res.saida.be res.saida.time res.saida.friday res.saida.eod
export function rotuloSaida(c) {
  if (c === null || c === undefined || c === '') return '—';
  return ['sl', 'tp', 'trail', 'be', 'time', 'friday', 'eod'].includes(c) ? t('res.saida.' + c) : String(c);
}
export const casasDe = (x) => (Number.isInteger(x && x.casas) ? x.casas : 2);
export const numeroDe = (r, id) => { const m = r && r.numeros; return m && m[id] !== undefined ? m[id] : id; };

export function linhaFig(rot, valor, cor) { return `<div class="fig"><span>${esc(rot)}</span><b class="${cor || ''}">${esc(valor)}</b></div>`; }
export const corSinal = (v) => ((numero(v) ?? 0) >= 0 ? 'g-green' : 'g-red');
export const PALETA = ['#6fb3ff', '#e2b35c', '#b892d6', '#7bc0a8', '#e2685e', '#8fd0e8', '#d69a6a', '#9ab8f0'];
