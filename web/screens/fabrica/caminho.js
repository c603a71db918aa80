// The path of a mining round through the robustness stages: candidates, each stage with the
// strategies that entered, passed and died there, and the approved ones; and the round tab.
import { t, n, esc } from '/web/app.js';
import { NOMES_DAS_ETAPAS } from '/web/funil.js';
// chaves: nf.mina.sorteadas nf.mina.candidatas nf.mina.tempo nf.mina.por_estrategia nf.mina.por_hora

export const CAMINHO_CORTES = ['no_trades', 'low_pf', 'low_net', 'fora_banda', 'sem_vizinho', 'filtro', 'isoos', 'pendente_recusada'];
// chaves: nf.mina.corte.no_trades nf.mina.corte.low_pf nf.mina.corte.low_net nf.mina.corte.fora_banda nf.mina.corte.sem_vizinho nf.mina.corte.filtro nf.mina.corte.isoos nf.mina.corte.pendente_recusada
// chaves: nf.mina.fase.candidatas nf.mina.fase.robustez nf.mina.fase.fim

const baseDaEtapa = (k) => String(k).split('#')[0];
// chaves: config.etapa.pendente_legal.nome
const COM_NOME = new Set(NOMES_DAS_ETAPAS);
// A stage key's label: its name (the key itself for a stage this screen does not know), plus " #n".
// The time one drawn strategy took: a mining round draws thousands a second, so below a millisecond
// it keeps two decimals (a hundredth at least), never "0 ms"; nothing drawn or no time yet reads "—".
export function porEstrategia(seg) {
  if (seg === null || !(seg > 0)) return '—';
  if (seg >= 1) return t('nf.mina.s', { v: n(seg, 1) });
  const ms = seg * 1000;
  if (ms >= 10) return t('nf.mina.ms', { v: n(ms, 0) });
  if (ms < 0.01) return t('nf.mina.ms', { v: '< ' + n(0.01, 2) });
  return t('nf.mina.ms', { v: n(ms, ms >= 1 ? 1 : 2) });
}

export function rotuloDaEtapa(k, tt = t) {
  const [base, dup] = String(k).split('#');
  return (COM_NOME.has(base) ? tt('config.etapa.' + base + '.nome') : base) + (dup ? ' #' + dup : '');
}

// Without a round, a repeated stage is written as the funnel labels it: the second copy "#2".
export function caminhoDaRodada({ rodada = null, checks = [], xmSymbols = [], aprovadasDaFabrica = 0, meta = 0, t: tt = t } = {}) {
  const r = rodada && typeof rodada === 'object' && rodada.fase ? rodada : null;
  const chaves = r && Array.isArray(r.etapas)
    ? r.etapas.map(String)
    : (checks || []).filter((c) => c && c.on !== false && c.key !== 'is_oos').map((c) => (c.dup > 0 ? `${c.key}#${c.dup + 1}` : c.key));
  const candidatas = r ? Number(r.candidatas) || 0 : 0;
  const alvo = r && Number(r.meta) > 0 ? Number(r.meta) : Number(meta) || 0;
  const mortes = (r && r.mortes) || {};
  const viva = r ? chaves.indexOf(r.etapa_viva) : -1;
  let mortosAntes = 0;
  const etapas = chaves.map((k, i) => {
    const base = baseDaEtapa(k);
    let estado;
    if (base === 'oos2') estado = 'informa';
    else if (!r) estado = 'espera';
    else if (base === 'cross_market' && !(xmSymbols || []).length) estado = 'pula';
    else if (r.fase === 'fim') estado = 'feita';
    else if (viva < 0) estado = 'espera';
    else estado = i < viva ? 'feita' : i === viva ? 'viva' : 'espera';
    const morreram = r ? Number(mortes[k]) || 0 : 0;
    const entraram = r ? Math.max(0, candidatas - mortosAntes) : 0;
    mortosAntes += morreram;
    return { key: k, rotulo: rotuloDaEtapa(k, tt), estado, entraram, passaram: estado === 'feita' ? Math.max(0, entraram - morreram) : null, morreram };
  });
  return {
    logo: { candidatas, meta: alvo, cheio: alvo > 0 ? Math.min(1, candidatas / alvo) : 0 },
    etapas, aprovadas: Number(aprovadasDaFabrica) || 0, temRodada: !!r, fase: r ? r.fase || null : null,
  };
}

function duracao(s) {
  const x = Math.max(0, Math.floor(Number(s) || 0));
  if (x >= 3600) return t('nf.mina.dur.h', { h: Math.floor(x / 3600), m: Math.floor((x % 3600) / 60) });
  if (x >= 60) return t('nf.mina.dur.min', { m: Math.floor(x / 60), s: x % 60 });
  return t('nf.mina.dur.s', { s: x });
}

const barra = (rotulo, conta, total) => `<div class="nf-mbar"><span class="nf-mbl">${esc(rotulo)}</span>`
  + `<span class="nf-mbt"><i style="width:${total > 0 ? Math.min(100, (conta / total) * 100).toFixed(1) : 0}%"></i></span><b>${esc(n(conta, 0))}</b></div>`;

export function minaHTML(r) {
  if (!r || typeof r !== 'object') return '';
  const fase = ['candidatas', 'robustez', 'fim'].includes(r.fase) ? t('nf.mina.fase.' + r.fase) : '—';
  const etapas = Array.isArray(r.etapas) ? r.etapas.map(String) : [];
  const cand = Number(r.candidatas) || 0, meta = Number(r.meta) || 0, sorteadas = Number(r.sorteadas) || 0;
  let prog = 0;
  if (r.fase === 'fim') prog = 1;
  else if (r.fase === 'candidatas') prog = meta > 0 ? Math.min(1, cand / meta) / 2 : 0;
  else if (r.fase === 'robustez') prog = 0.5 + Math.max(0, etapas.indexOf(r.etapa_viva)) / Math.max(1, etapas.length) / 2;
  const seg = Number(r.segundos) || 0;
  const porEst = sorteadas > 0 ? seg / sorteadas : null;
  const cortes = r.cortes || {};
  const mortes = r.mortes || {};
  const linhasCortes = CAMINHO_CORTES.filter((k) => Number(cortes[k]) > 0).map((k) => barra(t('nf.mina.corte.' + k), Number(cortes[k]), sorteadas));
  const linhasRob = etapas.filter((k) => Number(mortes[k]) > 0).map((k) => barra(rotuloDaEtapa(k), Number(mortes[k]), cand));
  if (Number(mortes.erro) > 0) linhasRob.push(barra(t('nf.mina.morte.erro'), Number(mortes.erro), cand));
  if (Number(mortes.filtro) > 0 && !etapas.includes('filtro')) linhasRob.push(barra(t('nf.mina.corte.filtro'), Number(mortes.filtro), cand));
  const fig = (k, v) => `<div class="nf-mfig"><span>${esc(t(k))}</span><b>${esc(v)}</b></div>`;
  return `<div class="nf-mina"><h4>${esc(fase)}</h4><div class="nf-mprog" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${Math.round(prog * 100)}"><i style="width:${(prog * 100).toFixed(1)}%"></i></div>`
    + fig('nf.mina.sorteadas', n(sorteadas, 0)) + fig('nf.mina.candidatas', t('nf.caminho.de', { a: n(cand, 0), b: n(meta, 0) }))
    + fig('nf.mina.tempo', duracao(seg))
    + fig('nf.mina.por_estrategia', porEstrategia(porEst))
    + fig('nf.mina.por_hora', seg > 0 ? n(Math.round((sorteadas / seg) * 3600), 0) : '—')
    + `<h5>${esc(t('nf.mina.cortes'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.mina.cortes.ajuda'))}" aria-label="${esc(t('nf.mina.cortes.ajuda'))}">?</button></h5>`
    + (linhasCortes.join('') || `<p class="nf-vazio">${esc(t('nf.mina.cortes.vazio'))}</p>`)
    + `<h5>${esc(t('nf.mina.rob'))}</h5>` + (linhasRob.join('') || `<p class="nf-vazio">${esc(t('nf.mina.rob.vazio'))}</p>`) + '</div>';
}
