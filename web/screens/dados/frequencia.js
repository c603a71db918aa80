// The frequency panel of an open catalogue row: the cost-to-range figures by timeframe, hour and year.
import { api, esc, t, n, nLote } from '/web/app.js';
import { freq, tx, textoDoErro, num, chaveDoAtivo, ganchos } from '/web/screens/dados/estado.js';
import { dinheiroPorPonto, casasDinheiro, casasTick } from '/web/screens/dados/comum.js';

const pintarCatalogo = () => ganchos.pintarCatalogo();

export function corDoRatio(r) { return num(r) === null ? 'f-nada' : r >= 20 ? 'f-verde' : r >= 8 ? 'f-ambar' : 'f-verm'; }
export function corDaCobertura(c) { return num(c) === null ? 'f-nada' : c >= 90 ? 'f-verde' : c >= 60 ? 'f-ambar' : 'f-verm'; }
export function larguraDoAno(r, maior) { return num(r) === null ? 0 : Math.max(2, Math.round(100 * r / Math.max(1, maior))); }

export function painelFreq(a) {
  const k = chaveDoAtivo(a);
  const st = freq[k] || (freq[k] = { loading: false, error: null, data: null });
  const botao = (cls, chave) => `<button type="button" class="btn ${cls}" data-medir${st.loading ? ' disabled' : ''}>${tx(st.loading ? 'dados.freq.medindo' : chave)}</button>`;
  if (!st.data) {
    return `<div class="dd-freq">${botao('g', 'dados.freq.medir')}${st.error ? `<p class="dd-erro">${esc(st.error)}</p>` : ''}<p class="dd-dica">${tx('dados.freq.explica')}</p></div>`;
  }
  const d = st.data;
  const mpp = dinheiroPorPonto(d);
  const cab = t('dados.freq.spec_html', {
    cor: d.spec_source === 'corretora' ? 'var(--green)' : 'var(--muted)',
    fonte: esc(t(d.spec_source === 'corretora' ? 'dados.freq.spec.corretora' : 'dados.freq.spec.catalogo')),
    tick: esc(n(num(d.tick_size), casasTick(num(d.tick_size) ?? NaN))),
    valor: esc(mpp === null ? '—' : n(mpp, casasDinheiro(mpp))),
    lote: esc(nLote(d.min_lot)),
  });
  const cols = ['dados.freq.col.tf', 'dados.freq.col.orcamento', 'dados.freq.col.capturar', 'dados.freq.col.atr', 'dados.freq.col.risco', 'dados.freq.col.piso', 'dados.col.spread'];
  let tab = `<table class="dd-freq-tab"><thead><tr>${cols.map((c) => `<th>${tx(c)}</th>`).join('')}</tr></thead><tbody>`;
  for (const r of d.rows || []) {
    tab += `<tr><td><b>${esc(r.timeframe)}</b></td><td><b class="${corDoRatio(r.ratio)}">${esc(n(num(r.ratio), 1))}</b></td>`
      + `<td>${num(r.breakeven_pct) === null ? '—' : esc(n(r.breakeven_pct, 1)) + '%'}</td>`
      + `<td>$${esc(n(num(r.atr_dinheiro), 2))} <small class="dd-fraco">(${esc(n(num(r.atr_pontos), 0))}pt)</small></td>`
      + `<td>$${esc(n(num(r.risco_2atr), 2))}</td>`
      + `<td>${num(r.piso_corretora) === null ? '<span class="dd-fraco">—</span>' : '$' + esc(n(r.piso_corretora, 2))}</td>`
      + `<td>${esc(n(num(r.spread_points), 0))}pt <small class="${corDaCobertura(r.spread_cobertura_pct)}">(${esc(n(num(r.spread_cobertura_pct), 1))}% cob.)</small></td></tr>`;
  }
  for (const u of d.unavailable || []) tab += `<tr class="dd-fraco"><td><b>${esc(u)}</b></td><td colspan="6"><i>${tx('dados.freq.indisponivel')}</i></td></tr>`;
  tab += '</tbody></table>' + (d.cobertura_nota ? `<p class="dd-nota">${esc(d.cobertura_nota)}</p>` : '') + (d.risco_nota ? `<p class="dd-nota">${esc(d.risco_nota)}</p>` : '');
  const porHora = d.by_hour || [], pulos = d.hours_skipped || [];
  let tfHora = '';
  if (porHora.length) tfHora = ' — TF ' + (porHora[0].timeframe ?? '?');
  else if (pulos.length) tfHora = ' — TF ?';
  let mapa = `<h5>${tx('dados.freq.heat.titulo')}${esc(tfHora)}</h5><div class="dd-horas">`;
  for (let hh = 0; hh < 24; hh++) {
    const e = porHora.find((x) => x.hour === hh);
    const p = pulos.find((x) => x.hour === hh);
    if (e) {
      mapa += `<div class="fhc ${corDoRatio(e.ratio)}" title="${tx('dados.freq.hora.dica', { h: hh, r: n(num(e.ratio), 1) })}"><small>${hh}h</small><b>${esc(n(num(e.ratio), 1))}</b></div>`;
    } else if (p && Number(p.bars) === 0) {
      mapa += `<div class="fhc fhc-closed" title="${tx('dados.freq.hora.fechado.dica', { h: hh })}"><small>${hh}h</small><b>${tx('dados.freq.hora.fechado')}</b></div>`;
    } else {
      mapa += `<div class="fhc fhc-short" title="${tx('dados.freq.hora.curta.dica', { h: hh, barras: p ? Number(p.bars) || 0 : 0 })}"><small>${hh}h</small><b>${t('dados.freq.hora.curta_html')}</b></div>`;
    }
  }
  mapa += '</div>' + (d.hours_note ? `<p class="dd-nota">${esc(d.hours_note)}</p>` : '');
  const anos = d.by_year || [];
  let blocoAno = `<h5>${tx('dados.freq.ano.titulo')}${anos.length && anos[0].timeframe ? esc(' — TF ' + anos[0].timeframe) : ''}</h5>`;
  if (!anos.length) blocoAno += `<p class="dd-dica">${tx('dados.freq.ano.vazio')}</p>`;
  else {
    const maior = Math.max(...anos.map((x) => num(x.ratio) ?? -Infinity));
    blocoAno += '<div class="dd-anos">' + anos.map((x) => `<div class="dd-ano"><span>${esc(x.year)}</span>`
      + `<div class="dd-ano-trilho"><i class="${corDoRatio(x.ratio)}" style="width:${larguraDoAno(x.ratio, maior)}%"></i></div><b>${esc(n(num(x.ratio), 1))}</b></div>`).join('')
      + `</div><p class="dd-nota">${t('dados.freq.ano.nota_html')}</p>`;
  }
  return `<div class="dd-freq"><p class="dd-freq-spec">${cab}</p>${tab}${mapa}${blocoAno}${botao('ghost dd-pequeno', 'dados.freq.remedir')}</div>`;
}

export async function medirFreq(a) {
  const k = chaveDoAtivo(a);
  const st = freq[k] || (freq[k] = { loading: false, error: null, data: null });
  if (st.loading) return;
  st.loading = true;
  st.error = null;
  pintarCatalogo();
  try {
    st.data = await api('/api/frequency-scan?symbol=' + encodeURIComponent(a.symbol) + '&broker=' + encodeURIComponent(a.broker));
  } catch (e) {
    st.error = textoDoErro(e, 'dados.freq.falhou');
  }
  st.loading = false;
  pintarCatalogo();
}
