// Period measures (ATR, bars per day) of the configuration's window, for the wizard's record `nf`:
// asked 300 ms after the last change; a newer request supersedes an older one. `nf.medidas` holds
// the request's sequence, timer and the window the last answer was for.
import { api } from '/web/app.js';
import { atualizar } from '/web/screens/fabrica/desenho.js';

export function pedirMedidas(nf, ja = false) {
  const { ctx, medidas: pedido } = nf;
  const c = nf.modelo.cfgAtual();
  const chave = [c.symbol, c.broker, c.timeframe].join('|');
  if (ctx.medidas && chave === pedido.chave) ctx.medidas = { ...ctx.medidas, atr: null };
  else ctx.medidas = null;
  clearTimeout(pedido.timer);
  const meu = ++pedido.seq;
  const ir = async () => {
    if (!c.symbol) return;
    const q = new URLSearchParams({ symbol: c.symbol, broker: c.broker || '', timeframe: c.timeframe || 'M30', date_from: c.date_from || '', date_to: c.date_to || '' });
    let m = null;
    try { m = await api('/api/medidas/periodo?' + q); } catch (e) { m = null; }
    if (meu !== pedido.seq || nf.destruida) return;
    ctx.medidas = m && m.ok !== false ? m : null;
    pedido.chave = chave;
    atualizar(nf);
  };
  if (ja) return ir();
  pedido.timer = setTimeout(ir, 300);
  return undefined;
}
