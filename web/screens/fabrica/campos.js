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
