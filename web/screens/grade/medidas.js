// The fixed columns of the grid that show a figure of the strategy's metrics, with that figure's
// key: the columns' titles take the catalogue's explanation of the figure, and the grid orders the
// column by it. A leaf: the column tables (colunas.js) and the cells (celulas.js) both read it.
export const MEDIDA_DA_COLUNA = Object.freeze({
  net: 'net_money', ret: 'return_pct', retdd: 'retdd_money', win: 'win', pf: 'pf', maxdd_pct: 'max_dd_pct',
  maxdd_money: 'max_dd_money', maxconsec: 'max_consec_losses', sharpe: 'sharpe', cagr: 'cagr', expect: 'expectancy_money',
  sqn: 'sqn', estab: 'stability', ulcer: 'ulcer', trades: 'n_trades', tempo: 'avg_bars', saldo: 'final_equity',
  vsbh: 'buy_hold_net', plato: 'plato',
});

// Columns whose title is not the catalogue's text for their figure: the grid's own where it has one.
export const TITULO_PROPRIO = new Set(['tempo', 'saldo', 'vsbh', 'plato']);

// Columns read from the bank row's own field of that name rather than from its metrics.
export const DA_LINHA = new Set(['win', 'pf', 'trades']);
