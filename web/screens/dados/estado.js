// The data screen's state, kept while the window stays open, and the small helpers its parts share.
// Every part imports this module by its bare path, so they all see the one state; the screen hands
// its own steps over in `ganchos`, so a part asks for them without importing the screen.
import { esc, t, focoSolto } from '/web/app.js';

// Screen state (kept between visits).
export const S = {
  aba: 'mt5',
  busca: '',
  ativos: [],
  // The program's refusal of the asset list (null: it came), said where the list stands.
  recusaAtivos: null,
  status: { available: false },
  simbolos: [],
  watch: 0,
  terminais: [],
  escolhido: '',
  contas: {},
  apelidos: {},
  recusado: false,
  carregado: false,
  chegando: false,
  listaAberta: false,
  editando: null,
  leitura: null,
  aberta: null,
  atualizandoTodos: false,
  raiz: null,
  // A CSV asset to import again, asked by another screen through state.importarCsv ({simbolo,
  // corretora}): the CSV tab opens with the asset named and its symbol and broker filled in.
  pedido: null,
  // The last import got no answer: the program stopped while it ran (the CSV tab says so until
  // another file is chosen).
  cortada: false,
};
export const ocupado = {};
export const recentes = {};
export const freq = {};

export const tx = (k, v) => esc(t(k, v));
export const textoDoErro = (e, k) => (e && e.detail ? String(e.detail) : t(k));
export const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function semFoco() { return focoSolto(); }

export function noAr() { return S.raiz && document.contains(S.raiz); }

// The screen's own steps, filled in by the screen: load everything again, repaint the catalogue,
// repaint the tab.
export const ganchos = { carregar: async () => {}, pintarCatalogo: () => {}, pintarAba: () => {} };

export const chaveDoAtivo = (a) => a.symbol + '|' + a.broker;

export function marcar(k, v) { if (v) ocupado[k] = v; else delete ocupado[k]; }
