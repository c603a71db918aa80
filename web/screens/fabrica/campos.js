// The wizard's stations, their rows (questions) and the builder-document fields each row edits,
// with the navigation rules that only read these tables.
export const ESTACOES = ['mercado', 'construcao', 'risco', 'alvo', 'saidas', 'filtros', 'robustez', 'ligar'];
export const LINHAS = {
  mercado: ['ativo', 'ccu', 'tf', 'mtf', 'conta', 'ref', 'per', 'cst'],
  construcao: ['fam', 'blk', 'dir', 'cond', 'ord', 'sess', 'reg'],
  risco: ['cap', 'lote', 'stop', 'teto'],
  alvo: ['alvo'],
  saidas: ['trail', 'be', 'bars', 'hold', 'fri', 'frin'],
  filtros: ['crit', 'fil', 'cota'],
  robustez: ['rig', 'etp'],
  ligar: [],
};
export const ORDEM_DE_ABRIR = {
  mercado: ['ativo', 'tf', 'conta', 'per'], construcao: ['fam', 'dir'], risco: ['cap', 'lote', 'stop'], alvo: ['alvo'],
  saidas: [], filtros: ['fil'], robustez: ['etp'], ligar: [],
};
export const AVANCADAS = new Set(['ccu', 'mtf', 'ref', 'cst', 'blk', 'cond', 'ord', 'sess', 'reg', 'teto', 'crit', 'fil', 'cota', 'rig', 'etp']);
export const ESTACOES_AVANCADAS = new Set(['filtros', 'robustez']);
export const AJUSTA = new Set(['per', 'cst', 'cap', 'stop', 'alvo', 'blk', 'cond', 'ord', 'sess', 'reg', 'teto', 'crit', 'fil', 'cota', 'rig', 'etp']);
export const CHAVE = new Set(['sess', 'reg', 'trail', 'be', 'bars', 'hold', 'fri', 'frin']);
export const TF_SIMPLES = ['M15', 'M30', 'H1', 'H4'];

// Each station's name and line icon (24 x 24 path markup, drawn by `tracoSVG`).
const IC = {
  mercado: '<path d="M6 4v3M6 15v5M12 3v4M12 13v8M18 6v4M18 16v3"/><rect x="4" y="7" width="4" height="8" rx="1"/><rect x="10" y="7" width="4" height="6" rx="1"/><rect x="16" y="10" width="4" height="6" rx="1"/>',
  construcao: '<rect x="3.5" y="13" width="7.5" height="7" rx="1"/><rect x="13" y="13" width="7.5" height="7" rx="1"/><rect x="8.2" y="4" width="7.5" height="7" rx="1"/>',
  risco: '<path d="M12 3l8 3v6c0 4.6-3.4 8-8 9-4.6-1-8-4.4-8-9V6z"/><path d="M12 8v5M12 16.5v.01"/>',
  alvo: '<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="12" r="4.5"/><circle cx="12" cy="12" r=".8"/>',
  saidas: '<path d="M13 4H6a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h7"/><path d="M10 12h11M17.5 8.5L21 12l-3.5 3.5"/>',
  filtros: '<path d="M4 5h16l-6.2 7.6V19l-3.6 2v-8.4z"/>',
  robustez: '<path d="M12 3l9 4.8-9 4.8-9-4.8z"/><path d="M3 12.2l9 4.8 9-4.8M3 16.4l9 4.8 9-4.8"/>',
  ligar: '<path d="M12 3v9"/><path d="M7.2 6.2a7.5 7.5 0 1 0 9.6 0"/>',
};
export const ESTACAO_INFO = Object.fromEntries(ESTACOES.map((e) => [e, { chave: 'nf.estacao.' + e, icone: IC[e] }]));
// The start station while mining (a filled square) and a station passed (a tick).
export const ICONE_PARAR = '<rect x="6.5" y="6.5" width="11" height="11" rx="1.8" fill="currentColor"/>';
export const ICONE_FEITA = '<path d="M5 12.5l4.5 4.5L19 7.5"/>';

// Each row's label, help text and line icon; the first row of a station with its station's name
// shares the station's icon.
const IC_LINHA = {
  ativo: IC.mercado, fam: IC.construcao, cap: IC.risco, alvo: IC.alvo, fil: IC.filtros, etp: IC.robustez,
  ccu: '<rect x="3" y="6" width="18" height="13" rx="2"/><path d="M3 10h18M15.5 14.5h2.5"/>',
  tf: '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>',
  mtf: '<circle cx="9.5" cy="12" r="6.5"/><path d="M9.5 9v3l2 1.5M15.5 5.9a6.5 6.5 0 0 1 0 12.2"/>',
  conta: '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/>',
  ref: '<path d="M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"/><path d="M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1"/>',
  per: '<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 10h17M8 3v4M16 3v4"/>',
  cst: '<circle cx="12" cy="12" r="8.5"/><path d="M14.6 9.4c-.5-.9-1.5-1.4-2.6-1.4-1.5 0-2.6.8-2.6 2s1.1 1.7 2.6 2 2.6.8 2.6 2-1.1 2-2.6 2c-1.1 0-2.1-.5-2.6-1.4M12 6.3V8M12 16v1.7"/>',
  blk: '<rect x="4" y="4" width="7" height="7" rx="1.2"/><rect x="13" y="4" width="7" height="7" rx="1.2"/><rect x="4" y="13" width="7" height="7" rx="1.2"/><rect x="13" y="13" width="7" height="7" rx="1.2"/>',
  dir: '<path d="M8 20V4M4.5 7.5L8 4l3.5 3.5M16 4v16M12.5 16.5L16 20l3.5-3.5"/>',
  cond: '<path d="M9 6h11M9 12h11M9 18h11"/><circle cx="4.8" cy="6" r="1"/><circle cx="4.8" cy="12" r="1"/><circle cx="4.8" cy="18" r="1"/>',
  ord: '<path d="M3 19h18"/><path d="M4 15l4.5-4.5 3.5 3.5L19 7"/><path d="M15 7h4v4"/>',
  sess: '<circle cx="12" cy="12" r="4"/><path d="M12 3v2M12 19v2M3 12h2M19 12h2M5.6 5.6L7 7M17 17l1.4 1.4M5.6 18.4L7 17M17 7l1.4-1.4"/>',
  reg: '<path d="M3 9c3-3 6 3 9 0s6 3 9 0M3 15c3-3 6 3 9 0s6 3 9 0"/>',
  lote: '<ellipse cx="12" cy="6" rx="7" ry="2.5"/><path d="M5 6v6c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5V6M5 12v6c0 1.4 3.1 2.5 7 2.5s7-1.1 7-2.5v-6"/>',
  stop: '<path d="M8.6 3h6.8L21 8.6v6.8L15.4 21H8.6L3 15.4V8.6z"/><path d="M8 12h8"/>',
  teto: '<path d="M4 4.5h16"/><path d="M12 20V9M8 13l4-4 4 4"/>',
  trail: '<path d="M3 17l5-5 4 3 8-8"/><path d="M3 21h2M9 21h2M15 21h2M20 21h1"/>',
  be: '<path d="M12 4v16M8 20h8M5 8h14"/><path d="M5 8l-2.5 6a2.5 2.5 0 0 0 5 0zM19 8l-2.5 6a2.5 2.5 0 0 0 5 0z"/>',
  bars: '<path d="M5 20V11M10 20V5M15 20v-7M20 20V8"/>',
  hold: '<path d="M6 3h12M6 21h12M7 3c0 5 5 6 5 9s-5 4-5 9M17 3c0 5-5 6-5 9s5 4 5 9"/>',
  fri: '<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 10h17M9.5 13l5 5M14.5 13l-5 5"/>',
  frin: '<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 10h17M8.5 15.3h7"/>',
  crit: '<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/><circle cx="9" cy="17" r="2"/>',
  cota: '<path d="M5 21V4M5 4h12l-2.5 4.2L17 12.5H5"/>',
  rig: '<path d="M4 17a8 8 0 1 1 16 0"/><path d="M12 17l4-5"/><path d="M4 20.5h16"/>',
};
export const LINHA_INFO = Object.fromEntries(Object.values(LINHAS).flat().map((l) => [l, { rotulo: 'nf.' + l + '.rotulo', ajuda: 'nf.' + l + '.ajuda', icone: IC_LINHA[l] }]));

const campo = (estacao, linha, chaves) => chaves.map((k) => [k, { estacao, linha }]);
export const CAMPOS = Object.fromEntries([
  ...campo('mercado', 'ativo', ['symbol', 'broker']), ...campo('mercado', 'ccu', ['conta_custos']), ...campo('mercado', 'tf', ['timeframe']),
  ...campo('mercado', 'mtf', ['mtf']), ...campo('mercado', 'conta', ['platform']), ...campo('mercado', 'ref', ['peer_symbol']),
  ...campo('mercado', 'per', ['date_from', 'date_to', 'is_pct', 'oos2_pct']),
  ...campo('mercado', 'cst', ['spread_points', 'spread_mode', 'slippage_points', 'commission_per_lot', 'min_stop_points', 'swap_on', 'swap_mode', 'swap_long_points', 'swap_short_points', 'swap_3x_day']),
  ...campo('construcao', 'fam', ['preset']), ...campo('construcao', 'blk', ['blocks', 'block_params']), ...campo('construcao', 'dir', ['directions']),
  ...campo('construcao', 'cond', ['condicoes_range']), ...campo('construcao', 'ord', ['order_types', 'entry_dist_range', 'entry_expiry_range']),
  ...campo('construcao', 'sess', ['session_start', 'session_end', 'session_hours']), ...campo('construcao', 'reg', ['regime', 'mare']),
  ...campo('risco', 'cap', ['capital']), ...campo('risco', 'lote', ['sizing', 'lot', 'risk_pct', 'risk_money', 'floor_lot', 'max_lot']),
  ...campo('risco', 'stop', ['sl_mode', 'sl_range']), ...campo('risco', 'teto', ['max_risk_money']), ...campo('alvo', 'alvo', ['tp_mode', 'rr_range']),
  ...campo('saidas', 'trail', ['trail_mode', 'trail_range']), ...campo('saidas', 'be', ['be_mode', 'be_buf_range', 'be_gatilho', 'be_ativ_range', 'be_degrau']),
  ...campo('saidas', 'bars', ['bars_range', 'exit_bars_on']), ...campo('saidas', 'hold', ['max_hold_days']),
  ...campo('saidas', 'fri', ['friday_close', 'friday_close_hour']), ...campo('saidas', 'frin', ['friday_no_entry']),
  ...campo('filtros', 'fil', ['filters']), ...campo('filtros', 'cota', ['target_results', 'medir_plato', 'refinar_top']),
  ...campo('robustez', 'rig', ['rigor']), ...campo('robustez', 'etp', ['checks', 'wf_mode', 'xm_symbols']),
]);
export const SEM_CONTROLE = ['seed', 'continuous', 'min_lot', 'lot_step', 'spread_source', 'etapas_do_catalogo', 'sel_min', 'sel_max', 'mtf_timeframes'];

export function estacoesVisiveis(avancado) { return ESTACOES.filter((e) => avancado || !ESTACOES_AVANCADAS.has(e)); }

export function estacaoAlcancavel(visiveis, visitadas, feitas, estacao) {
  const i = visiveis.indexOf(estacao);
  if (i < 0) return false;
  return visitadas.has(estacao) || visiveis.slice(0, i).every((e) => feitas.has(e));
}

export function linhasVisiveis(estacao, avancado) { return (LINHAS[estacao] || []).filter((l) => avancado || !AVANCADAS.has(l)); }

export function proximaAbrir(ordem, vistas) { return (ordem || []).find((l) => !vistas.has(l)) || null; }
