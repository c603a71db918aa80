// What the wizard's configuration model (configuracao.js) shares with the stations' helpers
// (fabrica/ajudas.js): the configuration being edited, the stages with their defaults, the block
// glossary and the timeframes a price file gives. A leaf: the model writes here and re-exports it,
// the helpers read it, and neither imports the other.
import { ETAPAS, etapaDoAssistente } from '/web/funil.js';
import { glossarioDosBlocos } from '/web/blocos.js';

// The stages the wizard lists, and those it adds when mining takes one side, with their defaults.
export const CHECKS_DEF = ETAPAS.filter((e) => e.oferta === 'lista').map(etapaDoAssistente);
export const UM_LADO = ETAPAS.filter((e) => e.oferta === 'um_lado').map(etapaDoAssistente);
export const CDEF = Object.fromEntries([...CHECKS_DEF, ...UM_LADO].map((c) => [c.key, c]));

// The timeframes a price file can be mined on, finest first.
export const TODOS_TFS = ['M1', 'M5', 'M15', 'M30', 'H1', 'H4', 'D1'];
// The timeframe a price file's name shows ("EURUSD_M15" -> "M15"), or '' when it shows none: the
// first of M30, M15, M5, M1, H4, H1, D1 found after an underscore or at the end of the name.
export function tfDoNome(nome) {
  const up = String(nome || '').toUpperCase();
  for (const tf of ['M30', 'M15', 'M5', 'M1', 'H4', 'H1', 'D1']) {
    for (let at = up.indexOf('_'); at >= 0; at = up.indexOf('_', at + 1)) if (up.startsWith(tf, at + 1)) return tf;
    if (up.endsWith(tf)) return tf;
  }
  return '';
}

// The asset id the program names an asset's folder by: the symbol's letters and digits upper-cased,
// "__", the broker's letters and digits ("x" for a part left empty). Two spellings of a broker
// ("Brisa-Demo", "Brisa Demo") are one asset.
const letrasEAlgarismos = (s) => String(s ?? '').replace(/[^\p{L}\p{N}]/gu, '') || 'x';
export function idDoAtivo(simbolo, corretora) { return letrasEAlgarismos(simbolo).toUpperCase() + '__' + letrasEAlgarismos(corretora); }

// The listed asset a configuration names by its symbol and broker: that very spelling, else another
// spelling of the same asset; a configuration without a broker (an older factory) takes the first of
// its symbol. `ativos` carry `asset_id` as the asset list gives it.
export function ativoDaConfiguracao(ativos, simbolo, corretora) {
  const lista = ativos || [];
  const exato = lista.find((a) => a.symbol === simbolo && (a.broker || '') === (corretora || ''));
  if (exato || !simbolo) return exato || null;
  if (!corretora) return lista.find((a) => a.symbol === simbolo) || null;
  const id = idDoAtivo(simbolo, corretora);
  return lista.find((a) => (a.asset_id || idDoAtivo(a.symbol, a.broker)) === id) || null;
}

let cfg = null;
export function cfgAtual() { return cfg; }
// The model's configuration object becomes the one being edited.
export function trocarCfg(novo) { cfg = novo; return cfg; }

let glossario = {};
let glossarioLingua = 'pt';

// Takes the block glossary (the guide of GET /api/blocos, read once for the page) for the language
// ("en", or else "pt").
export async function lerGlossario(lingua) {
  glossarioLingua = lingua === 'en' ? 'en' : 'pt';
  glossario = glossarioDosBlocos();
}

// The block's glossary entry ({nome, desc, curto}) in the language read at opening, or null.
export function verbete(nome) {
  const e = glossario[nome];
  return (e && e[glossarioLingua]) || null;
}
