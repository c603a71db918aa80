// The report tab "studio".
import { t, tn, n, dinheiro, esc, api, focoSolto } from '/web/app.js';
import { S, vivo, erroDe, numero, corSinal, linhaFig } from '/web/screens/resultados/estado.js';

const estudios = new Map();
const NUM = '-?\\d+(?:[.,]\\d+)?';
const leNum = (x) => Number(String(x).replace(',', '.'));
// One axis's rows in reading order with the seed placed among them (null marks the seed's place).
export function ordenarEixo(pontos, semente) {
  const grupos = new Map();
  for (const pt of pontos) {
    const rot = String(pt.rotulo ?? '');
    const m = /^[^0-9-]*/.exec(rot);
    const chave = (m ? m[0].trim() : '') || rot;
    if (!grupos.has(chave)) grupos.set(chave, []);
    grupos.get(chave).push(pt);
  }
  const fator = new RegExp('(' + NUM + ')\\s*×[^→]*→\\s*(' + NUM + ')');
  const troca = new RegExp('(' + NUM + ')[^→]*→\\s*(' + NUM + ')');
  return [...grupos.entries()].map(([titulo, pts]) => {
    const lidos = pts.map((pt) => {
      const rot = String(pt.rotulo ?? '');
      let m = fator.exec(rot);
      if (m) { const a = leNum(m[1]), b = leNum(m[2]); return a !== 0 ? { pt, chave: b, sem: b / a } : null; }
      if (rot.includes('×')) return null;
      m = troca.exec(rot);
      return m ? { pt, chave: leNum(m[2]), sem: leNum(m[1]) } : null;
    });
    let linhas;
    if (lidos.every(Boolean)) {
      const sems = lidos.map((x) => x.sem).sort((a, b) => a - b);
      const valor = sems[Math.floor(sems.length / 2)];
      lidos.sort((a, b) => a.chave - b.chave);
      linhas = lidos.map((x) => x.pt);
      let i = lidos.findIndex((x) => x.chave >= valor);
      if (i < 0) i = linhas.length;
      linhas.splice(i, 0, null);
    } else {
      const net = (x) => numero(x && x.net_money);
      linhas = [...pts].sort((a, b) => (net(a) === null ? 1 : 0) - (net(b) === null ? 1 : 0) || (net(b) ?? 0) - (net(a) ?? 0));
      const ns = net(semente);
      const acima = linhas.filter((x) => net(x) !== null && (ns === null || net(x) > ns)).length;
      linhas.splice(acima, 0, null);
    }
    return [titulo, linhas];
  });
}

// chaves: res.estudio.eixo.indicador res.estudio.eixo.nivel res.estudio.eixo.stop res.estudio.eixo.alvo res.estudio.eixo.trailing res.estudio.eixo.break_even res.estudio.eixo.tempo
const EIXOS = ['indicador', 'nivel', 'stop', 'alvo', 'trailing', 'break_even', 'tempo'];
export const rotuloEixo = (e) => (EIXOS.includes(e) ? t('res.estudio.eixo.' + e) : String(e ?? ''));

export function estudioHTML(d) {
  const pl = d.plato || {};
  const v = numero(pl.plato);
  const cor = v === null ? 'g-amber' : v >= 70 ? 'g-green' : v >= 40 ? 'g-amber' : 'g-red';
  let leitura;
  if (v === null) leitura = ['sem_trade', 'sem_lucro', 'sem_vizinho', 'erro'].includes(pl.motivo) ? t('grade.plato.motivo.' + pl.motivo, { erro: pl.erro || '' }) : pl.motivo || t('res.estudio.plato.sem_medida');
  else leitura = t('res.estudio.plato.leitura', { pct: n(pl.pct_viz_lucrativos, 0) + '%', razao: n(pl.razao_mediana, 1) });
  let h = `<div class="caixa est-plato"><div><div class="g-faint">${esc(t('res.estudio.plato'))}</div><div class="big ${cor}">${v === null ? '—' : esc(n(Math.round(v), 0))}</div></div>`
    + `<div><div>${esc(leitura)}</div><div class="g-faint">${esc(tn('res.estudio.plato.vizinhos', Number(pl.vizinhos_medidos) || 0))}`
    + `${Number(pl.vizinhos_sem_trade) > 0 ? ' · ' + esc(t('res.estudio.plato.sem_trade', { n: pl.vizinhos_sem_trade })) : ''}</div><div class="g-faint">${t('res.estudio.plato.explicacao_html')}</div></div></div>`;
  h += `<div class="rtt">${esc(t('res.estudio.superficie'))}</div><div class="g-faint">${t('res.estudio.superficie.dica_html')}</div>`;
  const eixos = Array.isArray(d.eixos_varridos) ? d.eixos_varridos : [];
  if (!eixos.length) return h + `<div class="res-nota">${esc(t('res.estudio.sem_eixo'))}</div>`;
  const sem = d.semente || {};
  for (const e of eixos) {
    const pts = (Array.isArray(d.pontos) ? d.pontos : []).filter((x) => x.eixo === e);
    const escala = Math.max(0.01, Math.abs(numero(sem.net_money) ?? 0), ...pts.map((x) => Math.abs(numero(x.net_money) ?? 0)));
    const grupos = ordenarEixo(pts, sem);
    h += `<div class="caixa est-eixo"><b>${esc(rotuloEixo(e))}</b><div class="est-linha est-cab"><span></span><span></span><span>${esc(t('res.estudio.col.lucro'))}</span><span>${esc(t('res.estudio.col.trades'))}</span><span title="${esc(t('res.estudio.col.pf.dica'))}">${esc(t('res.estudio.col.pf'))}</span></div>`;
    for (const [titulo, linhas] of grupos) {
      if (grupos.length > 1) h += `<div class="g-faint">${esc(titulo)}</div>`;
      for (const x of linhas) {
        const semente = x === null;
        const pt = semente ? sem : x;
        const net = numero(pt.net_money) ?? 0;
        const semTrades = !semente && Number(pt.trades) === 0;
        const larg = Math.min(72, Math.abs(net) * 72 / escala);
        const barra = semTrades ? `<span class="g-faint">${esc(t('res.estudio.sem_trades'))}</span>`
          : `<svg width="150" height="14"><line x1="75" x2="75" y1="0" y2="14" class="fgrid"/><rect x="${(net >= 0 ? 75 : 75 - larg).toFixed(1)}" y="3" width="${larg.toFixed(1)}" height="8" fill="${net >= 0 ? 'var(--green)' : 'var(--red)'}"/></svg>`;
        const rot = semente ? '★ ' + t('res.estudio.semente') + ' — ' + (sem.rotulo || '') : String(pt.rotulo ?? '');
        h += `<div class="est-linha${semente ? ' semente' : ''}"><span>${esc(rot)}</span>${barra}<span class="${semTrades ? 'g-faint' : corSinal(net)}">${esc(semTrades ? '—' : dinheiro(pt.net_money))}</span>`
          + `<span>${esc(semTrades ? '—' : n(pt.trades, 0))}</span><span>${esc(semTrades ? '—' : n(pt.pf, 2))}</span></div>`;
      }
    }
    h += '</div>';
  }
  return h;
}

// The refinement block under the surface: its error, its button and note, and, once refined, the
// path, the out-of-sample verdict (its net in R: the answer carries no money figure) and the final rule.
export function refinoHTML(st) {
  let h = `<div class="rtt">${esc(t('res.estudio.refinar'))}</div>`;
  if (st.refError) h += `<div class="caixa-vermelha" id="est-ref-erro">${esc(st.refError)}</div>`;
  h += `<button type="button" class="btn g" id="est-refinar"${st.refining ? ' aria-disabled="true"' : ''}>${st.refining ? '● ' + esc(t('res.estudio.refinando')) : '⇗ ' + esc(t('res.estudio.refinar'))}</button>`
    + `<div class="g-faint">${t('res.estudio.refinar.explicacao_html')}</div>`;
  const rf = st.data && st.data.refino;
  if (!rf) return h;
  const passos = Array.isArray(rf.caminho) ? rf.caminho : [];
  h += `<div class="caixa est-caminho"><b>${esc(t('res.estudio.caminho'))}</b>`;
  if (!passos.length) h += `<div class="g-faint">${esc(t('res.estudio.sem_passo'))}</div>`;
  passos.forEach((ps, i) => {
    h += `<div>${esc(i + 1 + '. ' + rotuloEixo(ps.eixo) + ' — ' + String(ps.rotulo ?? '') + ' ')}`
      + `<span class="g-faint">${esc(t('res.estudio.passo', { antes: n(ps.plato_antes, 0), depois: n(ps.plato_depois, 0) }))}</span></div>`;
  });
  h += `<div class="est-parou">${esc(rf.parou_por || '')}</div></div>`;
  const v = rf.veredito_oos || {};
  const net = numero(v.net_r);
  h += `<div class="caixa est-oos"><b>${esc(t('res.estudio.veredito_oos'))}</b>`
    + linhaFig(t('res.estudio.lucro'), net === null ? '—' : n(net, 2) + ' R', net === null ? 'g-faint' : net >= 0 ? 'g-green' : 'g-red')
    + linhaFig(t('res.membro.trades'), numero(v.trades) === null ? '—' : n(v.trades, 0))
    + linhaFig(t('res.met.pf'), numero(v.pf) === null ? '—' : n(v.pf, 2)) + '</div>';
  return h + `<div class="caixa"><b>${esc(t('res.estudio.regra_final'))}</b><pre class="cfg-regra est-regra-final">${esc(rf.regra_final || '—')}</pre></div>`;
}

export function painelEstudio(p, r) {
  if (r._port || !r._sid) { p.innerHTML = `<div class="res-nota">${esc(t('res.estudio.so_ea'))}</div>`; return; }
  const sid = r._sid;
  const st = estudios.get(sid) || { data: null, loading: false, error: '', refining: false, refError: '' };
  estudios.set(sid, st);
  const redesenhar = () => { if (vivo(p) && S.abaRel === 'studio' && S.rel && S.rel._sid === sid) painelEstudio(p, r); };
  // One request of the studio: the sweep alone, or the sweep with the refinement; each has its own
  // busy flag and error.
  // chaves: res.estudio.varrer.falhou res.estudio.refinar.falhou
  const pedir = async (refinar) => {
    const [ocupado, erro, falhou] = refinar ? ['refining', 'refError', 'refinar'] : ['loading', 'error', 'varrer'];
    if (st[ocupado]) return;
    st[ocupado] = true;
    st[erro] = '';
    redesenhar();
    try { st.data = await api('/api/strategies/' + sid + '/studio?refinar=' + refinar + '&axes=', { method: 'POST' }); } catch (e) { st[erro] = t('res.estudio.' + falhou + '.falhou', { erro: erroDe(e) }); }
    st[ocupado] = false;
    redesenhar();
  };
  // A redrawing replaces the pressed button: the focus it held goes to the pane's button (busy ones
  // stay focusable, marked aria-disabled), never to the page.
  const tinhaFoco = p.contains(document.activeElement);
  const botao = (id) => {
    const b = p.querySelector(id);
    if (tinhaFoco && focoSolto()) b.focus();
    return b;
  };
  if (st.data) {
    p.innerHTML = estudioHTML(st.data) + refinoHTML(st);
    botao('#est-refinar').addEventListener('click', () => pedir(true));
    return;
  }
  p.innerHTML = `<div class="res-nota">${t('res.estudio.intro_html')}</div><div id="est-erro">${st.error ? `<div class="caixa-vermelha">${esc(st.error)}</div>` : ''}</div>`
    + `<button type="button" class="btn g" id="est-varrer"${st.loading ? ' aria-disabled="true"' : ''}>${st.loading ? '● ' + esc(t('res.estudio.varrendo')) : '▶ ' + esc(t('res.estudio.varrer'))}</button>`
    + `<div class="g-faint" id="est-dica">${esc(t(st.loading ? 'res.estudio.varrendo.dica' : 'res.estudio.varrer.dica'))}</div>`;
  botao('#est-varrer').addEventListener('click', () => pedir(false));
}

// chaves: res.dir.ambos res.dir.compra res.dir.venda
