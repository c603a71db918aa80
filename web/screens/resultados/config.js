// The report tabs "configuration" and "code".
import { t, esc, api } from '/web/app.js';
import { S, vivo, linhaFig } from '/web/screens/resultados/estado.js';

export function painelConfig(p, r) {
  const d = r._detail || {};
  const s = r.strategy || {};
  const dir = { both: t('res.dir.ambos'), long: t('res.dir.compra'), short: t('res.dir.venda') }[s.direction || d.direction] || (s.direction || d.direction || '—');
  const nao = Array.isArray(d.unsupported) && d.unsupported.length ? d.unsupported.join(', ') : '?';
  p.innerHTML = `<div class="res-nota">${esc(t('res.cfg.intro'))}</div><div class="caixa"><b>${esc(t('res.cfg.regra'))}</b><div class="cfg-regra">${esc(d.rule || s.rule || '—')}</div></div>`
    + `<div class="caixa"><b>${esc(t('res.cfg.saida_risco'))}</b>${linhaFig(t('res.cfg.direcao'), dir)}${linhaFig(t('res.cfg.exportavel'), d.exportable ? t('res.cfg.exportavel.sim') : t('res.cfg.exportavel.nao', { indicadores: nao }))}</div>`;
}

export async function painelCodigo(p, r) {
  p.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.codigo.carregando'))}</div>`;
  const ainda = () => vivo(p) && S.abaRel === 'code';
  let resp;
  try { resp = await fetch('/api/strategies/' + r._sid + '/mq5'); } catch (e) { if (ainda()) p.innerHTML = `<div class="res-nota">${esc(t('res.codigo.indisponivel'))}</div>`; return; }
  if (!ainda()) return;
  if (resp.ok) {
    const txt = await resp.text();
    if (ainda()) p.innerHTML = `<div class="g-faint">MQL5 · MetaTrader 5</div><pre class="codigo">${esc(txt)}</pre><div class="g-faint">${esc(t('res.codigo.transparencia'))}</div>`;
    return;
  }
  if (resp.status === 409) { p.innerHTML = `<div class="caixa-ambar">${t('res.codigo.recusado_html')}</div>`; return; }
  let corpo = null;
  try { corpo = await resp.json(); } catch (e) { corpo = null; }
  if (ainda()) p.innerHTML = `<div class="res-nota">${esc(corpo && typeof corpo.detail === 'string' ? corpo.detail : t('res.codigo.indisponivel'))}</div>`;
}
