// The report tab "retest".
import { state, t, tn, n, dinheiro, esc, api, go, focoSolto } from '/web/app.js';
import { S, vivo, erroDe, numero, dinCompacto, linhaFig, corSinal } from '/web/screens/resultados/estado.js';
import { ligarLeitura, leituraHTML, limitar } from '/web/screens/resultados/leitura.js';

const cacheReteste = { sid: null, r: null };
function mostrarReteste(p, r, x) {
  // The pressed button is replaced: the focus it held goes to the answer's first action.
  const tinhaFoco = p.contains(document.activeElement);
  p.innerHTML = retesteHTML(x);
  if (tinhaFoco && focoSolto()) p.querySelector('#ret-importar, #ret-dados, #ret-de-novo')?.focus();
  if (x.novo) ligarLeituraReteste(p.querySelector('.ret-svg'), x);
  const dados = p.querySelector('#ret-dados');
  if (dados) dados.addEventListener('click', () => go('dados'));
  const importar = p.querySelector('#ret-importar');
  if (importar) importar.addEventListener('click', () => { state.importarCsv = { simbolo: x.ativo.simbolo, corretora: x.ativo.corretora }; go('dados'); });
  p.querySelector('#ret-de-novo').addEventListener('click', () => { cacheReteste.sid = null; cacheReteste.r = null; painelReteste(p, r); p.querySelector('#ret-rodar').click(); });
}

export function painelReteste(p, r) {
  if (cacheReteste.sid === r._sid && cacheReteste.r) { mostrarReteste(p, r, cacheReteste.r); return; }
  p.innerHTML = `<div class="res-nota">${esc(t('res.reteste.intro'))}</div><button type="button" class="btn g" id="ret-rodar">▶ ${esc(t('res.reteste.rodar'))}</button><div id="ret-out"></div>`;
  const b = p.querySelector('#ret-rodar');
  b.addEventListener('click', async () => {
    // Busy, the button keeps the focus (aria-disabled, not disabled) and ignores presses.
    if (b.getAttribute('aria-disabled') === 'true') return;
    b.setAttribute('aria-disabled', 'true');
    b.textContent = t('res.reteste.rodando');
    const sid = r._sid;
    try {
      const x = await api('/api/strategies/' + sid + '/reteste');
      cacheReteste.sid = sid;
      cacheReteste.r = x;
      if (vivo(p) && S.abaRel === 'reteste' && S.rel && S.rel._sid === sid) mostrarReteste(p, r, x);
    } catch (e) {
      if (vivo(p)) { p.querySelector('#ret-out').innerHTML = `<div class="caixa-ambar">${esc(t('res.reteste.falhou', { erro: erroDe(e) }))}</div>`; b.removeAttribute('aria-disabled'); b.textContent = '▶ ' + t('res.reteste.rodar'); }
    }
  });
}
// chaves: res.reteste.janela res.reteste.novo res.reteste.m.net res.reteste.m.pf res.reteste.m.win res.reteste.m.dd res.reteste.m.trades
function cartaoReteste(k, d) {
  if (!d) return '';
  const dd = numero(d.dd_max) ?? 0;
  return `<div class="ret-card"><div class="ret-hd"${k === 'novo' ? ` title="${esc(t('res.reteste.novo.dica'))}"` : ''}><b>● ${esc(t('res.reteste.' + k))}</b> <span class="g-faint">${esc((d.de || '') + ' → ' + (d.ate || ''))}</span></div>`
    + linhaFig(t('res.reteste.m.net'), dinheiro(d.net), (numero(d.net) ?? 0) > 0 ? 'g-green' : (numero(d.net) ?? 0) < 0 ? 'g-red' : '')
    + linhaFig(t('res.reteste.m.pf'), numero(d.pf) === null ? '—' : n(d.pf, 2))
    + linhaFig(t('res.reteste.m.win'), numero(d.win_pct) === null ? '—' : n(d.win_pct, 1) + '%')
    + linhaFig(t('res.reteste.m.dd'), dinheiro(-Math.abs(dd)), dd ? 'g-red' : '') + linhaFig(t('res.reteste.m.trades'), n(d.trades, 0)) + '</div>';
}

// The retest chart's curve (a leading 0, then the answer's balances) and its scales.
function geometriaReteste(x) {
  const eq = [0, ...(Array.isArray(x.curva) ? x.curva : []).map((v) => numero(v) ?? 0)];
  const lo = Math.min(...eq), hi = Math.max(...eq), span = hi - lo || 1;
  const W = 920, H = 240, L = 10, R = 74, T = 22, B = 22;
  const X = (i) => (eq.length > 1 ? L + (W - L - R) * i / (eq.length - 1) : 0);
  const Y = (v) => H - B - (H - B - T) * (v - lo) / span;
  const corte = Math.max(0, Math.min(eq.length - 1, Number(x.corte) || 0));
  return { eq, lo, hi, W, H, L, R, T, B, X, Y, corte };
}

// The point under the pointer, from 1 on: the leading 0 is where the curve starts, not a trade.
function ligarLeituraReteste(svg, x) {
  const { eq, W, L, R, X, Y, corte } = geometriaReteste(x);
  if (eq.length < 2) return;
  const datas = Array.isArray(x.datas) ? x.datas : [];
  ligarLeitura(svg, (ux) => {
    const i = limitar(Math.round((ux - L) / (W - L - R) * (eq.length - 1)), 1, eq.length - 1);
    const novo = i > corte;
    const cor = novo ? 'var(--marca)' : 'var(--muted)';
    const este = eq[i] - eq[i - 1];
    return {
      x: X(i), cor, pontos: [{ y: Y(eq[i]), cor }], ancora: Y(eq[i]),
      html: leituraHTML(t(novo ? 'res.reteste.novo' : 'res.reteste.janela') + (datas[i - 1] ? ' · ' + datas[i - 1] : ''),
        [[t('res.capital.hover.saldo'), dinheiro(eq[i]), corSinal(eq[i])], [t('res.capital.hover.este_trade'), dinheiro(este), corSinal(este)]], esc),
    };
  }, { acima: 18 });
}

export function retesteHTML(x) {
  const de_novo = `<button type="button" class="btn ghost" id="ret-de-novo">↻ ${esc(t('res.reteste.rodar_de_novo'))}</button>`;
  if (!x.novo) {
    // An imported CSV asset gets no newer bars from the terminal: only a new import of a longer
    // export does, and an import replaces the asset's bars with the file's.
    const data = x.ultimo_candle || x.fim_janela || '—';
    const csv = x.ativo && x.ativo.fonte === 'csv';
    const nota = csv
      ? t('res.reteste.sem_novo_csv', { data, simbolo: x.ativo.simbolo, corretora: x.ativo.corretora, de: (x.janela && x.janela.de) || '—' })
      : t('res.reteste.sem_novo', { data });
    const botao = csv ? `<button type="button" class="btn g" id="ret-importar">${esc(t('res.reteste.importar_csv'))}</button>`
      : `<button type="button" class="btn g" id="ret-dados">${esc(t('res.reteste.ir_dados'))}</button>`;
    return `<div class="res-nota">${esc(nota)}</div>${botao} ${de_novo}<div class="ret-cards">${cartaoReteste('janela', x.janela)}</div>`;
  }
  const { eq, lo, hi, W, H, L, R, T, B, X, Y, corte } = geometriaReteste(x);
  const f1 = (v) => v.toFixed(1);
  const linha = (a, b) => eq.slice(a, b + 1).map((v, k) => (k ? 'L' : 'M') + f1(X(a + k)) + ',' + f1(Y(v))).join(' ');
  let g = `<rect x="${f1(X(corte))}" y="${T - 14}" width="${f1(W - R - X(corte))}" height="${H - B - T + 14}" fill="var(--marca)" opacity="0.07"/>`;
  if (lo < 0 && hi > 0) g += `<line x1="${L}" x2="${W - R}" y1="${f1(Y(0))}" y2="${f1(Y(0))}" class="fgrid"/>`;
  for (const v of [lo, (lo + hi) / 2, hi]) g += `<text x="${W - R + 7}" y="${f1(Y(v) + 3)}" class="flab">${esc(dinCompacto(v))}</text>`;
  g += `<path d="${linha(0, corte)}" fill="none" stroke="var(--muted)" stroke-width="2"/>`;
  if (corte < eq.length - 1) g += `<path d="${linha(corte, eq.length - 1)}" fill="none" stroke="var(--marca)" stroke-width="2.4"/>`;
  const xc = X(corte);
  const esquerda = xc > 0.6 * (W - R);
  g += `<line x1="${f1(xc)}" x2="${f1(xc)}" y1="${T - 14}" y2="${H - B}" stroke="var(--marca)"/>`
    + `<text class="flab ret-marca" x="${f1(esquerda ? xc - 4 : xc + 4)}" y="${T - 4}" text-anchor="${esquerda ? 'end' : 'start'}">${esc(t('res.reteste.marca', { data: x.fim_janela || '—' }))}</text>`
    + `<text x="${L}" y="${H - 6}" class="flab">${esc((x.janela && x.janela.de) || '')}</text><text x="${W - R}" y="${H - 6}" text-anchor="end" class="flab">${esc(x.ultimo_candle || '')}</text>`;
  return `<svg class="foto-svg ret-svg" viewBox="0 0 ${W} ${H}">${g}</svg><div class="ret-cards">${cartaoReteste('janela', x.janela)}${cartaoReteste('novo', x.novo)}</div>`
    + (x.novo.poucos ? `<div class="g-amber">${esc(tn('res.reteste.poucos', Number(x.novo.trades) || 0))}</div>` : '') + de_novo;
}

// Studio state per strategy, for the page's life: the last sweep answer and its error.
