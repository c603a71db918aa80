// The market station: which asset the factory mines, on which timeframe and account type, over
// which period and split, and at what cost per trade.
import { t, tn, n, esc, dinheiro, semMovimento } from '/web/app.js';
import { barrasDeTreino, janelaParaTreino, FRACAO_DE_TREINO_PADRAO } from '/web/treino.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import { TF_SIMPLES } from '/web/screens/fabrica/campos.js';
import {
  dataMs, dataIso, periodoPadrao, clampDivisao, DIA_MS, medidasOk, recorteDoPeriodo, fatiasDoPeriodo, barrasPorMes,
  mesesSemDado,
} from '/web/screens/fabrica/contas.js';
import { iconeDoAtivo } from '/web/screens/fabrica/icones.js';
import { fichaTrade } from '/web/screens/fabrica/ficha.js';
import * as modelo from '/web/screens/configuracao.js';
import { ativoDaConfiguracao } from '/web/screens/fabrica/modelo.js';
import { emLugar, umaVez, lerCampo } from '/web/screens/fabrica/secoes.js';
import { recusado } from '/web/campo_numero.js';

export const MERCADO_ABAS = ['metais', 'indices', 'forex', 'cripto', 'energia', 'outros'];
// chaves: nf.ativo.aba.metais nf.ativo.aba.indices nf.ativo.aba.forex nf.ativo.aba.cripto nf.ativo.aba.energia nf.ativo.aba.outros
const abaDe = (a) => (MERCADO_ABAS.includes(a && a.aba) ? a.aba : 'outros');
export function abasComAtivos(ativos) { return MERCADO_ABAS.filter((aba) => (ativos || []).some((a) => abaDe(a) === aba)); }

const normal = (s) => String(s ?? '').normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();
export function filtrarAtivos(ativos, texto) {
  const q = normal(texto);
  return (ativos || []).filter((a) => normal(a.symbol).includes(q));
}

const chaveDoAtivo = (a) => a.symbol + '|' + (a.broker || '');
function rotuloDoAtivo(a, ativos) {
  const dup = ativos.some((b) => b.symbol === a.symbol && (b.broker || '') !== (a.broker || ''));
  return dup ? a.symbol + ' · ' + (a.broker || '') : a.symbol;
}
const rotuloDoId = (id, ativos) => {
  const a = ativos.find((x) => x.symbol + '__' + (x.broker || '') === id);
  return a ? rotuloDoAtivo(a, ativos) : String(id).replace(/__/g, ' · ');
};
const ativoDoCfg = (ctx) => ativoDaConfiguracao(ctx.ativos, ctx.cfg.symbol, ctx.cfg.broker);
const nomeDoAtivo = (simbolo, corretora) => (corretora ? simbolo + ' · ' + corretora : simbolo);

// The factory's asset is no longer listed (removed on the data screen, or never imported here): what
// holds its Start, named as the factory names it. An asset list the program did not give (a refused
// request) says nothing of the asset.
// chaves: nf.ativo.removido
function ativoSumido(ctx) {
  const c = ctx.cfg;
  if (ctx.ativosLidos === false || !c.symbol || !c.broker || ativoDoCfg(ctx)) return null;
  return { tipo: 'ativo_removido', texto: t('nf.ativo.removido', { ativo: nomeDoAtivo(c.symbol, c.broker) }) };
}

// The factory's asset had its bars replaced by imports after the factory was made: each time, what
// was there, under which spelling, and what came in its place (what the next replacement found, or
// what is stored now). The asset's record holds its last replacement and those before it, oldest
// first; a factory made since one of them was made on the bars it brought and is told only of the
// later ones.
// chaves: nf.ativo.substituido nf.ativo.substituidas nf.ativo.substituidas.mais nf.ativo.substituicao
// chaves: nf.ativo.substituicao.ultima
const quandoFoi = (em) => String(em).slice(0, 16).replace('T', ' ');
const dia = (d) => String(d || '?').slice(0, 10);
function ativoSubstituido(ctx) {
  const a = ativoDoCfg(ctx);
  const s = a && a.substituicao;
  if (!s || typeof s !== 'object' || !s.em) return null;
  const registros = [...(Array.isArray(s.anteriores) ? s.anteriores : []).filter((r) => r && typeof r === 'object' && r.em), s];
  // What came in each one's place: what the next replacement found there, or the asset as stored.
  const depois = (i) => registros[i + 1] || a;
  // A factory made since (a new one, also under a deleted factory's id) was made on these bars.
  const feita = ctx.run && ctx.run.created_at;
  const desde = (em) => !feita || String(em) > String(feita);
  const passos = registros.map((r, i) => [r, depois(i)]).filter(([r]) => desde(r.em));
  if (!passos.length) return null;
  const valores = ([r, d]) => ({
    quando: quandoFoi(r.em), antigo: nomeDoAtivo(r.symbol, r.broker), antes: n(r.bars, 0), de: dia(r.date_from), ate: dia(r.date_to),
    ativo: nomeDoAtivo(d.symbol, d.broker), barras: n(d.bars, 0), de2: dia(d.date_from), ate2: dia(d.date_to),
  });
  if (passos.length === 1) return { tipo: 'ativo_substituido', texto: t('nf.ativo.substituido', valores(passos[0])) };
  const lista = passos.map((p, i) => t(i === passos.length - 1 ? 'nf.ativo.substituicao.ultima' : 'nf.ativo.substituicao', valores(p))).join('; ');
  // Replacements older than those the record keeps, and made after the factory: said, though not told.
  const mais = s.esquecidas_ate && desde(s.esquecidas_ate);
  return { tipo: 'ativo_substituido', texto: mais ? t('nf.ativo.substituidas.mais', { n: n(passos.length, 0), lista, quando: quandoFoi(s.esquecidas_ate) })
    : t('nf.ativo.substituidas', { n: n(passos.length, 0), lista }) };
}
const iconeDe = (a) => iconeDoAtivo(a.icone || { tipo: 'monograma', letras: a.symbol }, abaDe(a));

// Period shortcuts: n years back from the last day, the whole history, or a custom window.
const ATALHOS = [1, 2, 3, 5, 'tudo'];
function faixaDaHistoria(medidas, cfg) {
  const de = medidas && String(medidas.arquivo_de || '').slice(0, 10), ate = medidas && String(medidas.arquivo_ate || '').slice(0, 10);
  if (de && ate && !Number.isNaN(dataMs(de)) && !Number.isNaN(dataMs(ate))) return [de, ate];
  if (!Number.isNaN(dataMs(cfg.full_from)) && !Number.isNaN(dataMs(cfg.full_to))) return [cfg.full_from, cfg.full_to];
  return null;
}
export function periodoAtalhos(medidas, cfg) {
  const faixa = faixaDaHistoria(medidas, cfg);
  const anos = faixa ? (dataMs(faixa[1]) - dataMs(faixa[0]) + DIA_MS) / (365.25 * DIA_MS) : 0;
  const perto = (a, b) => Math.abs(dataMs(a) - dataMs(b)) <= 3 * DIA_MS;
  let achou = false;
  const botoes = ATALHOS.map((k) => {
    const habilitado = !!faixa && (k === 'tudo' || k <= anos + 0.05);
    const periodo = faixa ? periodoPadrao(k, faixa[0], faixa[1]) : null;
    const ligado = !achou && habilitado && perto(periodo[0], cfg.date_from) && perto(periodo[1], cfg.date_to);
    if (ligado) achou = true;
    return { chave: String(k), habilitado, ligado, periodo };
  });
  const validas = !Number.isNaN(dataMs(cfg.date_from)) && !Number.isNaN(dataMs(cfg.date_to));
  botoes.push({ chave: 'custom', habilitado: true, ligado: validas && !achou, periodo: null });
  return botoes;
}

// chaves: res.meses
function mesAno(iso) {
  const d = new Date(dataMs(iso));
  if (Number.isNaN(d.getTime())) return '—';
  const meses = t('res.meses').split(',');
  return (meses[d.getUTCMonth()] || '').trim() + ' ' + d.getUTCFullYear();
}
function valorDoPeriodo(cfg) {
  const a = dataMs(cfg.date_from), b = dataMs(cfg.date_to);
  if (Number.isNaN(a) || Number.isNaN(b)) return '—';
  const anos = (b - a + DIA_MS) / (365.25 * DIA_MS);
  const txt = anos < 0.96 ? tn('nf.per.meses', Math.max(1, Math.round(12 * anos)))
    : (Number.isInteger(Math.round(anos * 10) / 10) ? tn('nf.per.anos', Math.round(anos)) : t('nf.per.anos.varios', { n: n(anos, 1) }));
  return esc(t('nf.per.valor', { anos: txt, de: mesAno(cfg.date_from), ate: mesAno(cfg.date_to) }));
}

// Bounds of the date fields: a window of at least 30 days inside the history.
function limitesDasDatas(ctx) {
  const c = ctx.cfg;
  const faixa = faixaDaHistoria(ctx.medidas, c) || [c.full_from, c.full_to];
  const ini = dataMs(faixa[0]), fim = dataMs(faixa[1]);
  return {
    de: [ini, Math.min(fim, dataMs(c.date_to) - 29 * DIA_MS)],
    ate: [Math.max(ini, dataMs(c.date_from) + 29 * DIA_MS), fim],
  };
}

const mostrar = (v) => (v === null || v === undefined || v === '' ? '' : n(Math.round(Number(v) * 1e4) / 1e4, casas(v)));
const casas = (v) => { const s = String(Math.round(Number(v) * 1e4) / 1e4); const i = s.indexOf('.'); return i < 0 ? 0 : s.length - i - 1; };

// The trade figures (lot, costs, mean stop money) of the configuration on the chosen asset.
const figurasDoTrade = (ctx) => fichaTrade({ cfg: ctx.cfg, ativo: ativoDoCfg(ctx), medidas: ctx.medidas });
// chaves: nf.recibo.pct_stop
export function reciboHTML(ctx) {
  const { lote, custo, meio } = figurasDoTrade(ctx);
  const linha = (k, v) => `<div class="nf-rc-l"><span>${esc(t(k))}</span><b>${esc(v)}</b></div>`;
  const parteDoStop = custo && Number.isFinite(custo.total) && Number.isFinite(meio) && meio > 0 ? n((custo.total / meio) * 100, 1) + '%' : '—';
  return `<div class="nf-recibo"><div class="nf-rc-total">${esc(t('nf.recibo.total', { v: custo ? dinheiro(custo.total, 2) : '—' }))}</div>`
    + linha('nf.recibo.lote', n(lote, lote * 100 % 1 ? 3 : 2))
    + linha('nf.recibo.spread', custo ? dinheiro(custo.spread, 2) : '—') + linha('nf.recibo.deslize', custo ? dinheiro(custo.deslize, 2) : '—')
    + linha('nf.recibo.comissao', custo ? dinheiro(custo.comissao, 2) : '—')
    + linha('nf.recibo.swap', t(ctx.cfg.swap_on ? 'nf.recibo.aplicado' : 'nf.recibo.desligado'))
    + linha('nf.recibo.pct_stop', parteDoStop) + '</div>';
}

const opcao = (attr, valor, rotulo, ligado, extra = '') => `<button type="button" class="btn nf-op${ligado ? ' on g' : ''}" ${attr}="${esc(valor)}" aria-pressed="${ligado}"${extra}>${rotulo}</button>`;
// A group of options; a list of buttons is joined without separators.
const grupo = (html, classe = '') => `<div class="nf-ops ${classe}" role="group">${Array.isArray(html) ? html.join('') : html}</div>`;

// Reference options are fetched once per symbol, broker and timeframe.
let refs = { chave: '', lista: [] };
function opcoesDeRef(ctx) {
  const c = ctx.cfg;
  const chave = [c.symbol, c.broker, c.timeframe].join('|');
  if (refs.chave !== chave) {
    refs = { chave, lista: [] };
    modelo.opcoesDeReferencia().then((l) => {
      if (refs.chave !== chave) return;
      refs.lista = l || [];
      const el = document.querySelector('.nf-etapa[data-estacao="mercado"]');
      if (ctx.ui.aberta === 'ref' && el) refazer(el, ctx);
    }).catch(() => {});
  }
  return refs.lista;
}

let busca = '';
let abaAberta = null;
let ativoAberto = false;  // the asset row was open at the last drawing

function corpoAtivo(ctx) {
  const ativos = ctx.ativos || [];
  if (!ativos.length) return `<p class="nf-vazio">${esc(t('nf.ativo.sem_dados'))}</p>`;
  const abas = abasComAtivos(ativos);
  const atual = ativoDoCfg(ctx);
  // Opening the row starts from an empty search on the current asset's tab.
  if (!ativoAberto) { busca = ''; abaAberta = null; }
  ativoAberto = true;
  if (!abas.includes(abaAberta)) abaAberta = atual && abas.includes(abaDe(atual)) ? abaDe(atual) : abas[0];
  const lista = busca ? filtrarAtivos(ativos, busca) : ativos.filter((a) => abaDe(a) === abaAberta);
  const tabs = abas.map((aba) => `<button type="button" role="tab" class="nf-aba${!busca && aba === abaAberta ? ' on' : ''}" style="--c:var(--nf-aba-${aba})" data-aba-ativo="${aba}" aria-selected="${!busca && aba === abaAberta}">${esc(t('nf.ativo.aba.' + aba))}</button>`).join('');
  const cards = lista.map((a) => {
    const on = atual && chaveDoAtivo(a) === chaveDoAtivo(atual);
    return `<button type="button" class="nf-card-ativo${on ? ' on' : ''}" data-ativo="${esc(chaveDoAtivo(a))}" aria-pressed="${!!on}">${iconeDe(a)}<span>${esc(rotuloDoAtivo(a, ativos))}</span></button>`;
  }).join('');
  return `<div class="nf-abas" role="tablist">${tabs}</div><input class="inp nf-busca" type="search" data-busca value="${esc(busca)}" aria-label="${esc(t('nf.ativo.buscar'))}" placeholder="${esc(t('nf.ativo.buscar'))}">`
    + `<div class="nf-cards">${cards || `<p class="nf-vazio">${esc(t('nf.ativo.vazio'))}</p>`}</div>`;
}

function corpoPeriodo(ctx) {
  const c = ctx.cfg;
  const atalhos = periodoAtalhos(ctx.medidas, c).map((b) => {
    const rot = b.chave === 'tudo' ? t('nf.per.tudo') : b.chave === 'custom' ? t('nf.per.custom') : tn('nf.per.anos', Number(b.chave));
    return opcao('data-atalho', b.chave, esc(rot), b.ligado, b.habilitado ? '' : ' disabled');
  }).join('');
  const lim = limitesDasDatas(ctx);
  const iso = (ms) => (Number.isNaN(ms) ? '' : dataIso(ms));
  let html = grupo(atalhos, 'nf-atalhos')
    + `<div class="nf-datas"><label>${esc(t('nf.faixa.de'))} <input type="date" class="inp" data-data="date_from" value="${esc(c.date_from)}" min="${iso(lim.de[0])}" max="${iso(lim.de[1])}"></label>`
    + `<label>${esc(t('nf.faixa.ate'))} <input type="date" class="inp" data-data="date_to" value="${esc(c.date_to)}" min="${iso(lim.ate[0])}" max="${iso(lim.ate[1])}"></label></div>`;
  const comMedidas = medidasOk(ctx.medidas);
  // The axis keeps the ticks the box's width holds (800 px until the box is drawn).
  const caixa = document.querySelector('.nf-etapa[data-estacao="mercado"] [data-linha-tempo]');
  html += linhaDoTempoHTML(ctx.medidas, c, { avancado: ctx.ui.avancado, largura: (caixa && caixa.clientWidth) || 800 });
  // Too few bars is said once, on the station's own line above its rows (PASSO_MERCADO.retem).
  if (comMedidas) html += avisosHTML(avisosDoPeriodo(ctx.medidas, c).filter((a) => a.tipo !== 'poucas_barras'), c);
  // Without measures the bar count reads "—".
  const f = comMedidas ? fatiasDoPeriodo(ctx.medidas, c.date_from, c.date_to, c.is_pct, c.oos2_pct) : null;
  html += `<p class="nf-barras">${esc(t('nf.per.barras', { n: f ? n(f.n, 0) : '—', tf: c.timeframe }))}</p>`;
  if (ctx.ui.avancado) {
    html += grupo(modelo.SPLIT_PRESETS.map((s) => {
      const [a, b, d] = s.split('·').map(Number);
      const [x, y] = clampDivisao(a, d);
      return opcao('data-divisao', s, esc(s.replace(/·/g, ' · ')), x === c.is_pct && y === c.oos2_pct && b === 100 - x - y);
    }).join(''), 'nf-divisoes');
  }
  return html;
}

// Period warnings, in order: short history or short window, months without data, daily-only start.
export function avisosDoPeriodo(m, cfg) {
  if (!medidasOk(m)) return [];
  const out = [];
  const faixa = faixaDaHistoria(m, cfg);
  const anosHist = faixa ? (dataMs(faixa[1]) - dataMs(faixa[0]) + DIA_MS) / (365.25 * DIA_MS) : 0;
  const anosJan = (dataMs(cfg.date_to) - dataMs(cfg.date_from) + DIA_MS) / (365.25 * DIA_MS);
  if (anosHist < 0.96) out.push({ tipo: 'pouco_arquivo', anos: anosHist });
  else if (anosJan < 0.96) out.push({ tipo: 'janela_curta', anos: anosJan });
  const vazios = mesesSemDado(m, cfg.date_from, cfg.date_to);
  if (vazios.length) out.push({ tipo: 'meses_sem_dado', meses: vazios });
  if (m.inicio_intradiario && cfg.date_from < String(m.inicio_intradiario).slice(0, 10)) out.push({ tipo: 'so_diario', inicio: String(m.inicio_intradiario).slice(0, 10) });
  // Too few bars to mine: said here, with the minimum, before Start would refuse the window. Mining
  // counts the window's bars and then its training part's: both are judged as it judges them.
  const minimo = Number(m.min_barras) || 0;
  if (minimo) {
    const [i0, i1] = recorteDoPeriodo(m, cfg.date_from, cfg.date_to);
    const barras = m.barras_dia.slice(i0, i1 + 1).reduce((a, x) => a + (Number(x) || 0), 0);
    const fracao = Number(cfg.is_pct) > 0 ? Number(cfg.is_pct) / 100 : FRACAO_DE_TREINO_PADRAO;
    const treino = barrasDeTreino(barras, fracao);
    if (barras < minimo) out.push({ tipo: 'poucas_barras', barras, minimo });
    else if (treino < minimo) {
      out.push({ tipo: 'poucas_barras', treino, barras, minimo, pct: Math.round(fracao * 100), janela: janelaParaTreino(minimo, fracao) });
    }
  }
  return out;
}
// chaves: nf.per.aviso.poucas_barras nf.per.aviso.poucas_barras_treino
function textoDePoucasBarras(a) {
  if (a.treino === undefined) return t('nf.per.aviso.poucas_barras', { barras: n(a.barras, 0), minimo: n(a.minimo, 0) });
  return t('nf.per.aviso.poucas_barras_treino', { pct: n(a.pct, 0), treino: n(a.treino, 0), barras: n(a.barras, 0), minimo: n(a.minimo, 0), janela: n(a.janela, 0) });
}
// chaves: nf.per.aviso.pouco_arquivo nf.per.aviso.janela_curta
export function avisosHTML(avisos, cfg) {
  const mesIso = (k) => mesAno(k + '-01');
  return avisos.map((a) => {
    let txt, extra = '';
    if (a.tipo === 'meses_sem_dado') {
      txt = t('nf.per.aviso.sem_dado', { meses: a.meses.slice(0, 6).map(mesIso).join(', ') + (a.meses.length > 6 ? ' +' + (a.meses.length - 6) : '') });
    } else if (a.tipo === 'so_diario') {
      txt = t('nf.per.aviso.so_diario', { mes: mesAno(a.inicio), ativo: cfg.symbol });
      extra = ` <button type="button" class="btn ghost" data-comecar="${esc(a.inicio)}">${esc(t('nf.per.comecar'))}</button>`;
    } else if (a.tipo === 'poucas_barras') {
      txt = textoDePoucasBarras(a);
    } else txt = t('nf.per.aviso.' + a.tipo, { anos: n(a.anos, 1), ativo: cfg.symbol });
    return `<div class="nf-aviso" data-aviso="${a.tipo}">${esc(txt)}${extra}</div>`;
  }).join('');
}

// Moves the start to the first intraday day when that leaves at least 30 days.
export function periodoComecarEm(ctx) {
  const m = ctx.medidas, c = ctx.cfg;
  const ini = m && String(m.inicio_intradiario || '').slice(0, 10);
  if (!ini || !(ini > c.date_from) || dataMs(ini) > dataMs(c.date_to) - 29 * DIA_MS) return false;
  return ctx.mudar((x) => { x.date_from = ini; });
}

// The span of the timeline: from the window's (or intraday history's) start to the last measured day.
function vaoDaLinha(m, cfg) {
  const d0 = dataMs(m.d0);
  const intra = m.inicio_intradiario ? dataMs(m.inicio_intradiario) : d0;
  const de = dataMs(cfg.date_from);
  const ini = Math.max(d0, Math.min(intra, Number.isNaN(de) ? intra : de));
  return [ini, d0 + m.barras_dia.length * DIA_MS];
}

// The split that puts a handle at a point in time: bars before it over all the window's bars.
export function divisaoPorTempo(m, cfg, alca, tempo) {
  if (!medidasOk(m)) return null;
  const [i0, i1] = recorteDoPeriodo(m, cfg.date_from, cfg.date_to);
  const d0 = dataMs(m.d0);
  let antes = 0, todas = 0;
  for (let i = i0; i <= i1; i++) {
    const b = Number(m.barras_dia[i]) || 0, ini = d0 + i * DIA_MS;
    todas += b;
    if (ini + DIA_MS <= tempo) antes += b;
    else if (ini < tempo) antes += b * (tempo - ini) / DIA_MS;
  }
  if (todas < 3) return null;
  const p = (antes / todas) * 100;
  return alca === 'd1' ? clampDivisao(p, cfg.oos2_pct) : clampDivisao(cfg.is_pct, 100 - p);
}

// chaves: nf.per.fatia.is.nome nf.per.fatia.oos.nome nf.per.fatia.oos2.nome nf.per.fatia.is.codigo nf.per.fatia.oos.codigo nf.per.fatia.oos2.codigo nf.per.fatia.is.ajuda nf.per.fatia.oos.ajuda nf.per.fatia.oos2.ajuda
// The legend: one box per slice, sized by its share, with its months (or "—") and, in advanced
// mode, its share and bars.
function legendaDasFatias(cfg, fatias, avancado, medido = true) {
  const oos = 100 - cfg.is_pct - cfg.oos2_pct;
  return [['is', cfg.is_pct], ['oos', oos], ['oos2', cfg.oos2_pct]].filter(([f, pct]) => f !== 'oos2' || pct > 0 || (fatias && fatias.oos2))
    .map(([f, pct]) => {
      const fa = fatias && fatias[f];
      return `<div class="nf-leg ${f}" style="flex:${pct || 1}"><b>${esc(t('nf.per.fatia.' + f + '.nome'))}</b> <code>${esc(t('nf.per.fatia.' + f + '.codigo'))}</code>`
        + `<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.per.fatia.' + f + '.ajuda'))}" aria-label="${esc(t('nf.per.fatia.' + f + '.ajuda'))}">?</button>`
        + `<span>${fa ? esc(t('nf.per.fatia.de_a', { de: mesAno(fa.de), ate: mesAno(fa.ate) })) : '—'}</span>`
        + (avancado ? `<small>${esc(t('nf.per.fatia.detalhe', { pct, barras: fa ? n(fa.barras, 0) : medido ? n(0, 0) : '—' }))}</small>` : '') + '</div>';
    }).join('');
}

export function linhaDoTempoPartes(m, cfg, { avancado = false, largura = 800 } = {}) {
  // Without measures the timeline has no bars, axis or handles; the legend's figures read "—".
  if (!medidasOk(m)) return { barras: '', eixo: '', nota: '', alcas: '', legenda: legendaDasFatias(cfg, null, avancado, false), fatias: null };
  const [ini, fim] = vaoDaLinha(m, cfg);
  const vao = Math.max(DIA_MS, fim - ini);
  const x = (ms) => ((ms - ini) / vao) * 1000;
  const fatias = fatiasDoPeriodo(m, cfg.date_from, cfg.date_to, cfg.is_pct, cfg.oos2_pct);
  const meses = barrasPorMes(m);
  const maior = Math.max(1, ...meses.values());
  const soDiario = new Set(m.meses_so_diario || []);
  const de = dataMs(cfg.date_from), ate = dataMs(cfg.date_to) + DIA_MS;
  const corte = (f) => (f ? dataMs(f.ate) + DIA_MS : null);
  const d0 = dataMs(m.d0);
  const barras = [];
  for (const [mes, total] of meses) {
    const [y, mo] = mes.split('-').map(Number);
    const a = Math.max(Date.UTC(y, mo - 1, 1), d0), b = Math.min(Date.UTC(y, mo, 1), d0 + m.barras_dia.length * DIA_MS);
    if (b <= ini || !total) continue;
    const meio = (a + b) / 2;
    let classe = 'o';
    if (meio >= de && meio < ate && fatias) {
      classe = fatias.is && meio < corte(fatias.is) ? 'is' : fatias.oos && meio < corte(fatias.oos) ? 'oos' : 'o2';
    }
    if (soDiario.has(mes)) classe += ' dia';
    const h = Math.max(2.5, (60 * total) / maior);
    const xa = x(Math.max(a, ini));
    barras.push(`<rect class="${classe}" x="${xa.toFixed(1)}" y="${(64 - h).toFixed(1)}" width="${Math.max(0.8, x(b) - xa - 1).toFixed(1)}" height="${h.toFixed(1)}"/>`);
  }
  // Axis: month starts under two years, else each 1 January; every k-th tick kept.
  const ticks = [];
  const dIni = new Date(ini);
  if (vao < 730.5 * DIA_MS) {
    for (let y = dIni.getUTCFullYear(), mo = dIni.getUTCMonth() + 1; ; mo++) {
      if (mo > 11) { mo = 0; y++; }
      const ms = Date.UTC(y, mo, 1);
      if (ms >= fim) break;
      ticks.push([ms, mesAno(dataIso(ms))]);
    }
  } else for (let y = dIni.getUTCFullYear() + 1; Date.UTC(y, 0, 1) < fim; y++) ticks.push([Date.UTC(y, 0, 1), String(y)]);
  const k = Math.max(1, Math.ceil((ticks.length * (vao < 730.5 * DIA_MS ? 78 : 46)) / (largura || 800)));
  const eixo = ticks.filter((_, i) => i % k === 0).map(([ms, r]) => `<span style="left:${(x(ms) / 10).toFixed(2)}%">${esc(r)}</span>`).join('');
  let nota = '';
  if (ini - d0 > 20 * DIA_MS) {
    nota = `<p class="nf-nota">${esc(t('nf.per.fatia.de_a', { de: mesAno(m.d0), ate: mesAno(dataIso(ini - DIA_MS)) }))} — ${esc(t('nf.per.so_diario'))}`
      + ` <button type="button" class="nf-qq" data-ajuda="${esc(t('nf.per.so_diario.ajuda'))}" aria-label="${esc(t('nf.per.so_diario.ajuda'))}">?</button></p>`;
  }
  const alcas = [];
  if (avancado && fatias && fatias.is) {
    const p1 = x(corte(fatias.is)) / 10;
    const p2 = x(cfg.oos2_pct && fatias.oos ? corte(fatias.oos) : ate) / 10;
    alcas.push(`<div class="nf-alca" data-alca="d1" role="slider" tabindex="0" aria-label="${esc(t('nf.per.alca.is'))}" aria-valuemin="50" aria-valuemax="85" aria-valuenow="${cfg.is_pct}" aria-valuetext="${esc(t('nf.per.alca.texto_is', { pct: cfg.is_pct }))}" style="left:${p1.toFixed(2)}%"></div>`);
    alcas.push(`<div class="nf-alca" data-alca="d2" role="slider" tabindex="0" aria-label="${esc(t('nf.per.alca.oos2'))}" aria-valuemin="0" aria-valuemax="30" aria-valuenow="${cfg.oos2_pct}" aria-valuetext="${esc(t('nf.per.alca.texto_oos2', { pct: cfg.oos2_pct }))}" style="left:${p2.toFixed(2)}%"></div>`);
  }
  const legenda = legendaDasFatias(cfg, fatias, avancado);
  return { barras: barras.join(''), eixo, nota, alcas: alcas.join(''), legenda, fatias };
}
export function linhaDoTempoHTML(m, cfg, opcoes) {
  const p = linhaDoTempoPartes(m, cfg, opcoes);
  // The box's shape (measures present, handles shown) is part of its identity: a refresh in place
  // draws it whole only when that changes.
  const forma = (medidasOk(m) ? 'm' : '-') + (p.alcas ? 'a' : '-');
  return `<div class="nf-linha-tempo"><div class="nf-lt-caixa" data-linha-tempo="${forma}"><svg viewBox="0 0 1000 64" preserveAspectRatio="none" aria-hidden="true">${p.barras}</svg>${p.alcas}</div>`
    + `<div class="nf-lt-eixo">${p.eixo}</div>${p.nota}<div class="nf-lt-legenda">${p.legenda}</div></div>`;
}

function campoNumero(chave, valor, rotulo, { antes = '', unidade = '', desabilitado = false, texto } = {}) {
  return `<label class="nf-campo"><span>${esc(rotulo)}</span>${antes ? `<i>${esc(antes)}</i>` : ''}`
    + `<input class="inp" inputmode="decimal" data-num="${chave}" value="${esc(texto !== undefined ? texto : mostrar(valor))}"${desabilitado ? ' disabled' : ''}>`
    + (unidade ? `<i>${esc(unidade)}</i>` : '') + '</label>';
}

function corpoCustos(ctx) {
  const c = ctx.cfg;
  const modos = ['sugerido', ...(c.has_spread || c.spread_mode === 'real' ? ['real'] : []), 'manual'];
  // chaves: nf.cst.modo.sugerido nf.cst.modo.real nf.cst.modo.manual nf.cst.un.dia_pts nf.cst.un.dia_usd nf.recibo.lote nf.recibo.spread nf.recibo.deslize nf.recibo.comissao nf.recibo.swap nf.recibo.aplicado nf.recibo.desligado
  let html = grupo(modos.map((m) => opcao('data-spread-modo', m, esc(t('nf.cst.modo.' + m)), c.spread_mode === m)), 'nf-modos');
  const real = c.spread_mode === 'real';
  html += '<div class="nf-campos">' + campoNumero('spread_points', c.spread_points, t('nf.cst.spread'), { unidade: t('nf.cst.un.pts'), desabilitado: real, texto: real ? t('nf.cst.por_minuto') : undefined })
    + campoNumero('slippage_points', c.slippage_points, t('nf.cst.deslize'), { unidade: t('nf.cst.un.pts') })
    + campoNumero('commission_per_lot', c.commission_per_lot, t('nf.cst.comissao'), { antes: '$', unidade: t('nf.cst.un.lote') })
    + campoNumero('min_stop_points', c.min_stop_points, t('nf.cst.stop_min'), { unidade: t('nf.cst.un.pts') }) + '</div>';
  html += `<div class="nf-swap"><button type="button" class="nf-sw" role="switch" data-swap aria-checked="${!!c.swap_on}" aria-label="${esc(t('nf.cst.swap'))}"></button> ${esc(t('nf.cst.swap'))}`;
  if (c.swap_on) {
    const modosSwap = ['pontos', '$ conta'];
    const modoAtual = modosSwap.includes(c.swap_mode) ? '' : opcao('data-swap-modo', c.swap_mode, esc(modelo.swapUn(c.swap_mode)), true);
    html += grupo(opcao('data-swap-modo', 'pontos', esc(t('nf.cst.swap.pontos')), c.swap_mode === 'pontos')
      + opcao('data-swap-modo', '$ conta', esc(t('nf.cst.swap.conta')), c.swap_mode === '$ conta') + modoAtual, 'nf-swap-modos');
    const un = t(c.swap_mode === '$ conta' ? 'nf.cst.un.dia_usd' : 'nf.cst.un.dia_pts');
    html += '<div class="nf-campos">' + campoNumero('swap_long_points', c.swap_long_points, t('nf.cst.swap.compra'), { unidade: un })
      + campoNumero('swap_short_points', c.swap_short_points, t('nf.cst.swap.venda'), { unidade: un }) + '</div>';
    // chaves: config.dia.1 config.dia.2 config.dia.3 config.dia.4 config.dia.5
    const dia = [1, 2, 3, 4, 5].includes(Number(c.swap_3x_day)) ? Number(c.swap_3x_day) : 3;
    html += `<label class="nf-campo"><span>${esc(t('nf.cst.swap.triplo'))}</span><select class="inp" data-dia-triplo>${[1, 2, 3, 4, 5].map((d) => `<option value="${d}"${d === dia ? ' selected' : ''}>${esc(t('config.dia.' + d))}</option>`).join('')}</select></label>`;
  }
  return html + '</div>' + reciboHTML(ctx);
}

// The picked card's icon flies onto the row's header icon, which then lands.
function voarIcone(origem, de) {
  const alvo = document.querySelector('.nf-q[data-linha="ativo"] .nf-qi');
  if (!alvo || semMovimento()) return;
  const para = alvo.getBoundingClientRect();
  const copia = origem.cloneNode(true);
  copia.classList.add('nf-voando');
  Object.assign(copia.style, { position: 'fixed', left: de.left + 'px', top: de.top + 'px', width: de.width + 'px', height: de.height + 'px',
    zIndex: 50, pointerEvents: 'none' });
  document.body.appendChild(copia);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const escala = para.width / (de.width || 1);
    copia.style.transformOrigin = '0 0';
    copia.style.transform = `translate(${para.left - de.left}px, ${para.top - de.top}px) scale(${escala})`;
  }));
  setTimeout(() => {
    copia.remove();
    // The header's own icon (drawn again since the pick) lands.
    const atual = document.querySelector('.nf-q[data-linha="ativo"] .nf-qi > svg');
    if (atual) { atual.classList.remove('pousou'); void atual.getBoundingClientRect(); atual.classList.add('pousou'); }
  }, 580);
}

export const PASSO_MERCADO = {
  estacao: 'mercado',
  visivel(linha, ctx) {
    if (linha === 'ccu') return modelo.opcoesDeConta().length > 0;
    return true;
  },
  linha(linha, ctx) {
    const a = linha === 'ativo' && ativoDoCfg(ctx);
    return { destaque: '', ...(a ? { icone: iconeDe(a) } : {}) };
  },
  chave() { return null; },
  // What holds the factory here: a window too short to mine. Said on the station's own line, open
  // row or not; Next and Start wait until another period or asset gives enough bars.
  retem(ctx) {
    const sumido = ativoSumido(ctx);
    if (sumido) return sumido;
    const a = avisosDoPeriodo(ctx.medidas, ctx.cfg).find((x) => x.tipo === 'poucas_barras');
    return a ? { tipo: a.tipo, texto: textoDePoucasBarras(a) } : null;
  },
  // What changed under the factory without holding it: its asset's bars replaced by an import.
  nota(ctx) { return ativoSubstituido(ctx); },
  valor(linha, ctx) {
    const c = ctx.cfg;
    const ativos = ctx.ativos || [];
    switch (linha) {
      case 'ativo': { if (ctx.ui.aberta !== 'ativo') ativoAberto = false; const a = ativoDoCfg(ctx); return a ? esc(rotuloDoAtivo(a, ativos)) : (c.symbol ? esc(c.symbol) : '—'); }
      case 'ccu': { const o = modelo.opcoesDeConta().find((x) => x.valor === (c.conta_custos || '')); return o ? esc(o.rotulo) : '—'; }
      case 'tf': return c.timeframe ? esc(c.timeframe) : '—';
      case 'mtf': {
        const tfs = (c.mtf_timeframes.length ? c.mtf_timeframes : (ctx.catalogo && ctx.catalogo.mtf_timeframes) || []).join(', ');
        return esc(c.mtf ? t('nf.mtf.valor', { tf: tfs || '—' }) : t('nf.desligado'));
      }
      case 'conta': return esc(t('nf.conta.' + (c.platform === 'mt5_netting' ? 'netting' : 'hedge')));
      case 'ref': return esc(c.peer_symbol ? rotuloDoId(c.peer_symbol, ativos) : t('nf.ref.nenhum'));
      case 'per': return valorDoPeriodo(c);
      case 'cst': { const { custo } = figurasDoTrade(ctx); return esc(t('nf.recibo.total', { v: custo ? dinheiro(custo.total, 2) : '—' })); }
      default: return '—';
    }
  },
  corpo(linha, ctx) {
    const c = ctx.cfg;
    switch (linha) {
      case 'ativo': return corpoAtivo(ctx);
      case 'ccu': return grupo(modelo.opcoesDeConta().map((o) => opcao('data-conta-custos', o.valor, esc(o.rotulo), o.valor === (c.conta_custos || ''))));
      case 'tf': {
        // Timeframes shorter than the data's own cannot be made from it: offered disabled, with why.
        const pode = (tf) => !(c.timeframes || []).length || c.timeframes.includes(tf);
        const base = (c.timeframes || [])[0] || '';
        const botao = (tf) => opcao('data-tf', tf, esc(tf), tf === c.timeframe, pode(tf) ? '' : ` disabled title="${esc(t('nf.tf.sem_base', { tfs: tf, base }))}"`);
        let html = grupo(TF_SIMPLES.map(botao));
        const extra = ['M1', 'M5', 'D1'].filter((tf) => ctx.ui.avancado || tf === c.timeframe);
        if (extra.length) html += `<div class="nf-tf-av"><span class="nf-selo">${esc(t('nf.avancado'))}</span>${grupo(extra.map(botao))}</div>`;
        const fora = [...TF_SIMPLES, ...extra].filter((tf) => !pode(tf));
        if (fora.length) html += `<p class="nf-tf-nota">${esc(t('nf.tf.sem_base', { tfs: fora.join(', '), base }))}</p>`;
        return html;
      }
      case 'mtf': return grupo(opcao('data-mtf', '0', esc(t('nf.desligado')), !c.mtf) + opcao('data-mtf', '1', esc(t('nf.ligado')), !!c.mtf));
      case 'conta': return grupo(opcao('data-plataforma', 'mt5_hedge', esc(t('nf.conta.hedge')), c.platform !== 'mt5_netting')
        + opcao('data-plataforma', 'mt5_netting', esc(t('nf.conta.netting')), c.platform === 'mt5_netting'));
      case 'ref': {
        const lista = opcoesDeRef(ctx);
        const atual = c.peer_symbol && !lista.some((o) => o.id === c.peer_symbol) ? [{ id: c.peer_symbol, nome: rotuloDoId(c.peer_symbol, ctx.ativos || []) }] : [];
        return grupo(opcao('data-ref', '', esc(t('nf.ref.nenhum')), !c.peer_symbol)
          + [...atual, ...lista].map((o) => opcao('data-ref', o.id, esc(o.nome), o.id === c.peer_symbol, o.porque ? ` title="${esc(o.porque)}"` : '')).join(''));
      }
      case 'per': return corpoPeriodo(ctx);
      case 'cst': return corpoCustos(ctx);
      default: return '';
    }
  },
  // Called again after each refresh in place: it binds what the refresh added, once.
  ligar(el, ctx) {
    const novos = (sel, tipo = 'click') => [...el.querySelectorAll(sel)].filter((b) => umaVez(b, tipo));
    const pegar = (sel, fn) => { for (const b of novos(sel)) b.addEventListener('click', () => fn(b)); };
    // A field left shows the stored value again.
    if (umaVez(el, 'mercado')) el.addEventListener('focusout', (ev) => { if (ev.target.matches('input[data-num], input[data-data]')) setTimeout(() => refazer(el, ctx), 0); });
    pegar('[data-aba-ativo]', (b) => { abaAberta = b.dataset.abaAtivo; busca = ''; refazer(el, ctx); });
    for (const caixa of novos('[data-busca]', 'input')) caixa.addEventListener('input', () => { busca = caixa.value; refazer(el, ctx); });
    pegar('[data-ativo]', (b) => {
      const chave = b.dataset.ativo;
      // The asset already chosen changes nothing: its timeframe and the rest stay as they are.
      if (ctx.ativo && chave === chaveDoAtivo(ctx.ativo)) { ctx.responder('ativo'); return; }
      const origem = b.querySelector('.nf-ic');
      const de = origem && origem.getBoundingClientRect();
      if (!ctx.mudar(() => { modelo.trocarAtivo(chave); })) return;
      ctx.responder('ativo');
      if (de) voarIcone(origem, de);
    });
    pegar('[data-conta-custos]', (b) => { if (ctx.mudar(() => modelo.aplicarContaDeCustos(b.dataset.contaCustos))) ctx.responder('ccu'); });
    pegar('[data-tf]', (b) => { if (b.dataset.tf !== ctx.cfg.timeframe) ctx.mudar((c) => { c.timeframe = b.dataset.tf; }); ctx.responder('tf'); });
    pegar('[data-mtf]', (b) => { const v = b.dataset.mtf === '1'; if (v !== !!ctx.cfg.mtf) ctx.mudar((c) => { c.mtf = v; }); ctx.responder('mtf'); });
    pegar('[data-plataforma]', (b) => { if (b.dataset.plataforma !== ctx.cfg.platform) ctx.mudar((c) => { c.platform = b.dataset.plataforma; }); ctx.responder('conta'); });
    pegar('[data-ref]', (b) => { if (b.dataset.ref !== (ctx.cfg.peer_symbol || '')) ctx.mudar((c) => { c.peer_symbol = b.dataset.ref; }); ctx.responder('ref'); });
    pegar('[data-atalho]', (b) => {
      if (b.dataset.atalho === 'custom') { const d = el.querySelector('[data-data="date_from"]'); if (d) { d.focus(); try { d.showPicker(); } catch (e) { /* not offered */ } } return; }
      const at = periodoAtalhos(ctx.medidas, ctx.cfg).find((x) => x.chave === b.dataset.atalho);
      if (at && at.periodo) ctx.mudar((c) => { [c.date_from, c.date_to] = at.periodo; });
    });
    for (const d of novos('[data-data]', 'change')) {
      d.closest('label').addEventListener('click', () => { try { d.showPicker(); } catch (e) { /* not offered */ } });
      d.addEventListener('change', () => {
        const campo = d.dataset.data;
        const ms = /^\d{4}-\d{2}-\d{2}$/.test(d.value) ? dataMs(d.value) : NaN;
        if (Number.isNaN(ms) || dataIso(ms) !== d.value) return;
        const [lo, hi] = limitesDasDatas(ctx)[campo === 'date_from' ? 'de' : 'ate'];
        const v = dataIso(Math.min(Math.max(ms, lo), hi));
        if (v !== ctx.cfg[campo]) ctx.mudar((c) => { c[campo] = v; });
      });
    }
    pegar('[data-divisao]', (b) => {
      const [a, , d] = b.dataset.divisao.split('·').map(Number);
      const [x, y] = clampDivisao(a, d);
      if (x !== ctx.cfg.is_pct || y !== ctx.cfg.oos2_pct) ctx.mudar((c) => { c.is_pct = x; c.oos2_pct = y; });
    });
    pegar('[data-comecar]', () => periodoComecarEm(ctx));
    const escrever = (par) => { if (par && (par[0] !== ctx.cfg.is_pct || par[1] !== ctx.cfg.oos2_pct)) ctx.mudar((c) => { [c.is_pct, c.oos2_pct] = par; }); };
    for (const h of novos('[data-alca]', 'alca')) {
      const alca = h.dataset.alca;
      h.addEventListener('keydown', (e) => {
        const sobe = e.key === 'ArrowRight' || e.key === 'ArrowUp' ? 1 : e.key === 'ArrowLeft' || e.key === 'ArrowDown' ? -1 : 0;
        if (!sobe) return;
        e.preventDefault();
        const c = ctx.cfg;
        escrever(alca === 'd1' ? clampDivisao(c.is_pct + 5 * sobe, c.oos2_pct) : clampDivisao(c.is_pct, c.oos2_pct - 5 * sobe));
        const novo = document.querySelector(`[data-alca="${alca}"]`);
        if (novo) novo.focus();
      });
      h.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        const mover = (ev) => {
          const caixa = document.querySelector('[data-linha-tempo]');
          if (!caixa || !medidasOk(ctx.medidas)) return;
          const r = caixa.getBoundingClientRect();
          const f = Math.min(1, Math.max(0, (ev.clientX - r.left) / (r.width || 1)));
          const [ini, fim] = vaoDaLinha(ctx.medidas, ctx.cfg);
          escrever(divisaoPorTempo(ctx.medidas, ctx.cfg, alca, ini + f * (fim - ini)));
        };
        const soltar = () => { window.removeEventListener('pointermove', mover); window.removeEventListener('pointerup', soltar); };
        window.addEventListener('pointermove', mover);
        window.addEventListener('pointerup', soltar);
      });
    }
    pegar('[data-spread-modo]', (b) => { if (b.dataset.spreadModo !== ctx.cfg.spread_mode) ctx.mudar(() => modelo.escolherModoDeSpread(b.dataset.spreadModo)); });
    for (const i of novos('[data-num]', 'change')) {
      i.addEventListener('change', () => {
        const campo = i.dataset.num;
        const podeNegativo = campo === 'swap_long_points' || campo === 'swap_short_points';
        // A cost other than a swap is 0 or more: a refusal offers no number below it.
        const v = lerCampo(i, ctx, podeNegativo ? {} : { min: 0 });
        if (v === null && recusado(i)) return;
        if (v === null || (!podeNegativo && v < 0) || v === ctx.cfg[campo]) { refazer(el, ctx, i); return; }
        ctx.mudar((c) => { if (campo === 'spread_points') modelo.digitarSpread(v); else c[campo] = v; });
      });
    }
    pegar('[data-swap]', () => ctx.mudar((c) => { c.swap_on = !c.swap_on; }));
    pegar('[data-swap-modo]', (b) => { if (b.dataset.swapModo !== ctx.cfg.swap_mode) ctx.mudar((c) => { c.swap_mode = b.dataset.swapModo; }); });
    for (const dia of novos('[data-dia-triplo]', 'change')) dia.addEventListener('change', () => { const v = Number(dia.value); if ([1, 2, 3, 4, 5].includes(v) && v !== ctx.cfg.swap_3x_day) ctx.mudar((c) => { c.swap_3x_day = v; }); });
  },
  atualizar(el, ctx) { refazer(el, ctx); },
};
registrarPasso(PASSO_MERCADO);

// The open row's body brought to the configuration in place (focus, scroll and pickers kept);
// `forcar` is a field that shows the stored value again although it has the focus.
function refazer(el, ctx, forcar = null) {
  const l = ctx.ui.aberta;
  const pad = l && el.isConnected && el.querySelector(`.nf-q.aberta[data-linha="${l}"] .nf-qpad`);
  if (!pad) return;
  emLugar(pad, PASSO_MERCADO.corpo(l, ctx), forcar);
  PASSO_MERCADO.ligar(el, ctx);
}
