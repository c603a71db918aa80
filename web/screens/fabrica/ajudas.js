// Pieces the wizard's stations share to show and edit the configuration: category and block names,
// block glyphs and family drawings, the price-action recipes, the block-parameter dialog and the
// one-line summary of a robustness stage. They write into the configuration and never save: the
// station that calls them reports the change.
import { t, n, esc } from '/web/app.js';
import { numCampo } from '/web/i18n.js';
import { lerNoCampo } from '/web/campo_numero.js';
import { cfgAtual, verbete, CDEF } from '/web/screens/fabrica/modelo.js';
import { LIMIARES_INTEIROS } from '/web/funil.js';
import { glifosDosBlocos } from '/web/blocos.js';

// chaves: config.cat.trend config.cat.momentum config.cat.oscillator config.cat.volatility config.cat.volume config.cat.channel config.cat.price config.cat.regime config.cat.other config.cat.candle config.cat.estrutura config.cat.relacional
// chaves: config.cat.tendencia config.cat.osciladores config.cat.volatilidade config.cat.canais config.cat.velas config.cat.sessao config.cat.preco config.cat.par
// The block catalogue files its blocks under Portuguese category names; both sets are labelled.
const CATEGORIAS = new Set(['trend', 'momentum', 'oscillator', 'volatility', 'volume', 'channel', 'price', 'regime', 'other', 'candle', 'estrutura',
  'relacional', 'tendencia', 'osciladores', 'volatilidade', 'canais', 'velas', 'sessao', 'preco', 'par']);
export function catNome(cat) { return CATEGORIAS.has(cat) ? t('config.cat.' + cat) : String(cat); }

// Series that are not glossary blocks carry their own titles (config.serie.<name>).
const SERIES = new Set(['PRICE', 'ATREXT', 'SESSION']);

export function etapaNome(chave) { return t('config.etapa.' + chave + '.nome'); }

// chaves: config.param.rapido config.param.lento config.param.sinal config.param.p_rsi config.param.p_stoch config.param.suavizacao config.param.curto config.param.medio config.param.longo config.param.streak config.param.rank config.param.periodo config.param.ema_rapida config.param.ema_lenta config.param.p_cmo config.param.p_ema config.param.passo config.param.maximo config.param.tenkan config.param.kijun config.param.senkou_b config.param.desvios config.param.p_atr config.param.mult_atr config.param.desvio_pct config.param.janela config.param.extremo config.param.hora_ini config.param.hora_fim config.param.enesimo
const PARAMS = {
  MACD: ['rapido', 'lento', 'sinal'], OSMA: ['rapido', 'lento', 'sinal'], PPO: ['rapido', 'lento', 'sinal'], STOCHRSI: ['p_rsi', 'p_stoch', 'suavizacao'],
  ULTOSC: ['curto', 'medio', 'longo'], CRSI: ['p_rsi', 'streak', 'rank'], KAMA: ['periodo', 'ema_rapida', 'ema_lenta'], VIDYA: ['p_cmo', 'p_ema'],
  SAR: ['passo', 'maximo'], ICHIMOKU: ['tenkan', 'kijun', 'senkou_b'], BB: ['periodo', 'desvios'], KELTNER: ['p_ema', 'p_atr', 'mult_atr'],
  ENVELOPES: ['periodo', 'desvio_pct'], SUPERTREND: ['p_atr', 'mult_atr'], CHAIKINOSC: ['ema_rapida', 'ema_lenta'], VOLREGIME: ['curto', 'longo'],
  RANGE: ['janela'], INSIDEBAR: ['janela'], ABSORCAO: ['extremo', 'janela'], SESSAO: ['hora_ini', 'hora_fim'],
};
// The label of the i-th parameter (from 0) of a block with `total` parameters.
export function rotuloDoParam(bloco, i, total) {
  const nomes = PARAMS[bloco];
  if (nomes && nomes[i]) return t('config.param.' + nomes[i]);
  if (total === 1) return t('config.param.periodo');
  return t('config.param.enesimo', { n: i + 1 });
}

export const RECEITAS_PA = [
  { grupo: 'rompimento', itens: [{ id: 'rompe_topo', blocos: ['SWING', 'BREAKCLOSE'] }, { id: 'perde_fundo', blocos: ['SWING', 'BREAKCLOSE'] }, { id: 'rompe_folga', blocos: ['SWING', 'BREAKCLOSE', 'DISTATR'] }] },
  { grupo: 'armadilha', itens: [{ id: 'falso_topo', blocos: ['SWING', 'FALSEBREAK'] }, { id: 'reclaim_fundo', blocos: ['SWING', 'RECLAIM'] }] },
  { grupo: 'continuacao', itens: [{ id: 'reteste', blocos: ['SWING', 'RETEST'] }, { id: 'estrutura_alta', blocos: ['SWING'] }] },
  { grupo: 'figuras', itens: [{ id: 'oco', blocos: ['SWING', 'NECKLINE'] }, { id: 'oco_inv', blocos: ['SWING', 'NECKLINE'] }, { id: 'duplo_topo', blocos: ['IGUAIS', 'NECKLINE'] }, { id: 'um_dois_tres', blocos: ['SWING', 'BREAKCLOSE'] }, { id: 'um_dois_tres_estrutura', blocos: ['SWING', 'BREAKCLOSE', 'ESTADO'] }] },
  { grupo: 'range', itens: [{ id: 'rompe_range', blocos: ['RANGE', 'PCHANNEL'] }, { id: 'perde_range', blocos: ['RANGE', 'PCHANNEL'] }, { id: 'volta_range', blocos: ['RANGE', 'PCHANNEL'] }, { id: 'meio_range', blocos: ['RANGE', 'DONCHIAN'] }, { id: 'tri_asc', blocos: ['IGUAIS', 'SWING'] }, { id: 'tri_desc', blocos: ['IGUAIS', 'SWING'] }] },
  { grupo: 'velas', itens: [{ id: 'pin_suporte', blocos: ['HAMMER', 'PCHANNEL'] }, { id: 'pin_resistencia', blocos: ['SHOOTINGSTAR', 'PCHANNEL'] }, { id: 'engolfo_alta', blocos: ['ENGULFBULL', 'SWING'] }, { id: 'engolfo_baixa', blocos: ['ENGULFBEAR', 'SWING'] }, { id: 'momentum_pos', blocos: ['RANGE', 'PCHANNEL'] }, { id: 'rompe_limpo', blocos: ['INSIDEBAR', 'PCHANNEL'] }, { id: 'rompe_comprimido', blocos: ['INSIDEBAR', 'PCHANNEL'] }, { id: 'rompe_absorcao', blocos: ['ABSORCAO', 'PCHANNEL'] }, { id: 'fakey', blocos: ['INSIDEBAR', 'SWING', 'FALSEBREAK'] }] },
  { grupo: 'sessao', itens: [{ id: 'asia_max', blocos: ['SESSAO'] }, { id: 'asia_min', blocos: ['SESSAO'] }, { id: 'londres_ny', blocos: ['SESSAO', 'ESTADO'] }] },
  { grupo: 'liquidez', itens: [{ id: 'sweep_topo', blocos: ['SWEEP'] }, { id: 'sweep_fundo', blocos: ['SWEEP'] }, { id: 'sweep_iguais_topo', blocos: ['IGUAIS', 'SWEEP'] }, { id: 'sweep_iguais_fundo', blocos: ['IGUAIS', 'SWEEP'] }, { id: 'sweep_sessao', blocos: ['SESSAO'] }] },
];
// chaves: config.recg.rompimento config.recg.armadilha config.recg.continuacao config.recg.figuras config.recg.range config.recg.velas config.recg.sessao config.recg.liquidez
// chaves: config.rec.rompe_topo.nome config.rec.perde_fundo.nome config.rec.rompe_folga.nome config.rec.falso_topo.nome config.rec.reclaim_fundo.nome config.rec.reteste.nome config.rec.estrutura_alta.nome config.rec.oco.nome config.rec.oco_inv.nome config.rec.duplo_topo.nome config.rec.um_dois_tres.nome config.rec.um_dois_tres_estrutura.nome config.rec.rompe_range.nome config.rec.perde_range.nome config.rec.volta_range.nome config.rec.meio_range.nome config.rec.tri_asc.nome config.rec.tri_desc.nome config.rec.pin_suporte.nome config.rec.pin_resistencia.nome config.rec.engolfo_alta.nome config.rec.engolfo_baixa.nome config.rec.momentum_pos.nome config.rec.rompe_limpo.nome config.rec.rompe_comprimido.nome config.rec.rompe_absorcao.nome config.rec.fakey.nome config.rec.asia_max.nome config.rec.asia_min.nome config.rec.londres_ny.nome config.rec.sweep_topo.nome config.rec.sweep_fundo.nome config.rec.sweep_iguais_topo.nome config.rec.sweep_iguais_fundo.nome config.rec.sweep_sessao.nome
// chaves: config.rec.rompe_topo.dica config.rec.perde_fundo.dica config.rec.rompe_folga.dica config.rec.falso_topo.dica config.rec.reclaim_fundo.dica config.rec.reteste.dica config.rec.estrutura_alta.dica config.rec.oco.dica config.rec.oco_inv.dica config.rec.duplo_topo.dica config.rec.um_dois_tres.dica config.rec.um_dois_tres_estrutura.dica config.rec.rompe_range.dica config.rec.perde_range.dica config.rec.volta_range.dica config.rec.meio_range.dica config.rec.tri_asc.dica config.rec.tri_desc.dica config.rec.pin_suporte.dica config.rec.pin_resistencia.dica config.rec.engolfo_alta.dica config.rec.engolfo_baixa.dica config.rec.momentum_pos.dica config.rec.rompe_limpo.dica config.rec.rompe_comprimido.dica config.rec.rompe_absorcao.dica config.rec.fakey.dica config.rec.asia_max.dica config.rec.asia_min.dica config.rec.londres_ny.dica config.rec.sweep_topo.dica config.rec.sweep_fundo.dica config.rec.sweep_iguais_topo.dica config.rec.sweep_iguais_fundo.dica config.rec.sweep_sessao.dica

const GLIFO_DO_BLOCO = glifosDosBlocos();
const GLIFO_DA_CATEGORIA = {
  trend: 'media', momentum: 'osc', volatility: 'osc', volume: 'osc', candle: 'vela', estrutura: 'quebra', relacional: 'razao',
  tendencia: 'media', osciladores: 'osc', volatilidade: 'osc', velas: 'vela', par: 'razao', canais: 'banda',
};
export function tipoDoGlifo(bloco, categoria) { return GLIFO_DO_BLOCO[bloco] || GLIFO_DA_CATEGORIA[categoria] || 'media'; }

const vela = (x, y0, y1, c0, c1, cheia) => `<line x1="${x}" y1="${y0}" x2="${x}" y2="${y1}"/><rect x="${x - 3}" y="${c0}" width="6" height="${c1 - c0}"${cheia ? ' fill="currentColor"' : ' fill="none"'}/>`;
const GLIFOS = {
  doji: '<line x1="18" y1="3" x2="18" y2="19"/><line x1="13" y1="11" x2="23" y2="11"/>',
  martelo: vela(18, 4, 19, 4, 9, false),
  estrela: vela(18, 3, 18, 13, 18, false),
  'engolfa-alta': vela(13, 7, 15, 8, 13, true) + vela(23, 3, 19, 4, 17, false),
  'engolfa-baixa': vela(13, 7, 15, 8, 13, false) + vela(23, 3, 19, 4, 17, true),
  nuvem: vela(13, 5, 19, 7, 17, false) + vela(23, 2, 14, 3, 12, true),
  perfura: vela(13, 3, 17, 5, 15, true) + vela(23, 8, 20, 9, 18, false),
  dentro: vela(13, 2, 20, 3, 19, false) + vela(23, 7, 15, 8, 13, false),
  heiken: vela(9, 12, 20, 14, 19, true) + vela(18, 7, 16, 9, 14, false) + vela(27, 2, 11, 3, 9, false),
  vela: vela(12, 4, 18, 7, 14, false) + vela(24, 3, 19, 5, 16, true),
  barras: '<line x1="6" y1="11" x2="30" y2="11" stroke-dasharray="2 2"/><line x1="9" y1="11" x2="9" y2="6"/><line x1="14" y1="11" x2="14" y2="3"/><line x1="19" y1="11" x2="19" y2="7"/><line x1="24" y1="11" x2="24" y2="15"/><line x1="29" y1="11" x2="29" y2="19"/>',
  ponto: '<path d="M3 17C11 15 17 9 33 5" fill="none"/><circle cx="8" cy="19" r="1.3"/><circle cx="15" cy="16" r="1.3"/><circle cx="22" cy="12" r="1.3"/><circle cx="29" cy="9" r="1.3"/>',
  quebra: '<line x1="3" y1="10" x2="33" y2="10" stroke-dasharray="3 2"/><path d="M4 19L13 14L18 16L32 3" fill="none"/>',
  osc: '<line x1="3" y1="5" x2="33" y2="5" stroke-dasharray="2 2"/><line x1="3" y1="17" x2="33" y2="17" stroke-dasharray="2 2"/><path d="M3 13C8 2 12 2 16 11S25 21 33 7" fill="none"/>',
  banda: '<path d="M3 8C12 3 22 3 33 6" fill="none"/><path d="M3 18C12 13 22 13 33 16" fill="none"/><path d="M3 13C12 8 22 8 33 11" fill="none" stroke-dasharray="2 2"/>',
  razao: '<path d="M3 18L33 4" fill="none"/><path d="M3 5C12 8 20 16 33 17" fill="none"/>',
  media: '<path d="M3 17C10 15 16 7 33 5" fill="none"/><path d="M3 19C12 18 20 12 33 10" fill="none" opacity=".6"/>',
};
export function glifo(tipo) {
  return `<svg class="blk-g" viewBox="0 0 36 22" width="26" height="16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">${GLIFOS[tipo] || GLIFOS.media}</svg>`;
}

const DESENHOS = {
  padrao: '<path d="M4 22C12 20 18 8 36 6"/><path d="M4 26C14 25 22 16 36 14" opacity=".6"/>',
  todos: '<rect x="4" y="4" width="13" height="9" rx="2"/><rect x="23" y="4" width="13" height="9" rx="2"/><rect x="4" y="17" width="13" height="9" rx="2"/><rect x="23" y="17" width="13" height="9" rx="2"/>',
  tendencia: '<path d="M4 25L14 17L20 20L36 5"/><path d="M29 5H36V12"/>',
  reversao: '<path d="M4 24C10 6 16 6 20 15S30 26 36 6"/>',
  momentum: '<path d="M4 15H36" stroke-dasharray="2 3"/><path d="M6 15V9M12 15V5M18 15V10M24 15V20M30 15V25"/>',
  rompimento: '<path d="M4 12H36" stroke-dasharray="3 3"/><path d="M4 22L14 18L20 20L34 4"/>',
  volume: '<path d="M6 26V18M12 26V12M18 26V16M24 26V8M30 26V14"/>',
  estrutura_rompimento: '<path d="M4 24L10 16L15 20L22 9L27 14L36 3"/><path d="M20 9H36" stroke-dasharray="2 2"/>',
  estrutura_armadilha: '<path d="M4 12H36" stroke-dasharray="3 3"/><path d="M4 22L16 16L22 7L26 18L36 24"/>',
  estrutura_range: '<path d="M4 7H36M4 23H36" stroke-dasharray="3 3"/><path d="M4 15L10 9L16 21L22 9L28 21L36 13"/>',
  estrutura_figuras: '<path d="M4 24L10 14L14 19L20 5L26 19L30 14L36 24"/><path d="M4 19H36" stroke-dasharray="2 2"/>',
  velas: '<path d="M12 4V26M28 6V24"/><rect x="8" y="9" width="8" height="11" rx="1"/><rect x="24" y="11" width="8" height="8" rx="1" fill="currentColor"/>',
  sessao_liquidez: '<circle cx="20" cy="15" r="10"/><path d="M20 9V15L25 18"/>',
  par_ativos: '<path d="M4 22C12 18 18 10 36 8"/><path d="M4 8C12 12 20 20 36 22" opacity=".6"/>',
};
export function desenhoDaPaleta(chave) {
  const miolo = DESENHOS[chave] || '<path d="M6 8H34M6 15H34M6 22H34"/><circle cx="12" cy="8" r="2" fill="currentColor"/><circle cx="24" cy="15" r="2" fill="currentColor"/><circle cx="16" cy="22" r="2" fill="currentColor"/>';
  return `<svg class="nf-fam-ic" viewBox="0 0 40 30" width="40" height="30" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${miolo}</svg>`;
}

function blocoDoCatalogo(categorias, nome) {
  for (const lista of Object.values(categorias || {})) for (const b of lista) if (b.name === nome) return b;
  return null;
}

// The block-parameter dialog: one pair of boxes per parameter holding the narrowed range.
export function openBlockSettings(host, nome, aoFechar, categorias) {
  const b = blocoDoCatalogo(categorias, nome);
  if (!b || !b.params || !b.params.length) return;
  const cfg = cfgAtual();
  const atuais = (cfg.block_params || {})[nome] || [];
  const linhas = b.params.map((p, i) => {
    const [de, ate] = Array.isArray(atuais[i]) ? atuais[i] : [p.lo, p.hi];
    return `<div class="nf-bp" data-i="${i}"><span class="nf-bp-n">${esc(rotuloDoParam(nome, i, b.params.length))}</span>`
      + `<span class="nf-bp-h">${esc(t('config.blocos.catalogo_faixa', { de: n(p.lo, 2), ate: n(p.hi, 2) }))}</span>`
      + `<label>${esc(t('config.campo.de'))} <input class="inp" data-p="de" inputmode="decimal" value="${esc(numCampo(de, 6))}"></label>`
      + `<label>${esc(t('config.campo.ate'))} <input class="inp" data-p="ate" inputmode="decimal" value="${esc(numCampo(ate, 6))}"></label></div>`;
  }).join('');
  const v = verbete(nome);
  const titulo = (v && v.nome) || (SERIES.has(nome) ? t('config.serie.' + nome) : nome);
  const fundo = document.createElement('div');
  fundo.id = 'blkmodal';
  fundo.className = 'modal';
  fundo.innerHTML = `<div class="mcard" role="dialog" aria-modal="true" aria-label="${esc(titulo)}"><div class="nf-bp-topo"><b>⚙ ${esc(titulo)}</b> · ${esc(nome)}`
    + `<button type="button" class="btn ghost" data-fechar aria-label="${esc(t('config.pronto'))}">✕</button></div>`
    + `<p class="nf-bp-dica">${esc(t('config.blocos.modal_hint'))}</p>${linhas}`
    + `<div class="nf-bp-pe"><button type="button" class="btn ghost" data-voltar-cat>${esc(t('config.blocos.voltar_catalogo'))}</button>`
    + `<button type="button" class="btn g" data-fechar>${esc(t('config.pronto'))}</button></div></div>`;
  const foco = document.activeElement;
  const fechar = () => { fundo.remove(); document.removeEventListener('keydown', tecla, true); if (foco && foco.focus) foco.focus(); aoFechar && aoFechar(); };
  // A box whose text cannot be read is refused where it stands and the dialog stays open: nothing of
  // it is applied.
  const aplicar = () => {
    const lidos = b.params.map((p, i) => {
      const el = fundo.querySelector(`.nf-bp[data-i="${i}"]`);
      const inteiro = !(Number(p.step) < 1);
      const ler = (k) => lerNoCampo(el.querySelector(`[data-p="${k}"]`), { inteiro, calarVazio: true, min: p.lo, max: p.hi });
      return [ler('de'), ler('ate')];
    });
    const ruim = fundo.querySelector('input[aria-invalid="true"]');
    if (ruim) { ruim.focus(); return; }
    const pares = b.params.map((p, i) => {
      const [de, ate] = lidos[i];
      if (de === null || ate === null || !(ate > de)) return null;
      // A parameter of whole steps refused a decimal in its boxes already.
      const par = [de, ate];
      if (!(par[1] > par[0]) || (par[0] === p.lo && par[1] === p.hi)) return null;
      return par;
    });
    if (!cfg.block_params) cfg.block_params = {};
    if (pares.some((x) => x)) cfg.block_params[nome] = pares;
    else delete cfg.block_params[nome];
    fechar();
  };
  const tecla = (e) => { if (e.key === 'Escape') { e.stopPropagation(); aplicar(); } };
  fundo.addEventListener('click', (e) => {
    if (e.target === fundo || e.target.closest('[data-fechar]')) aplicar();
    else if (e.target.closest('[data-voltar-cat]')) { delete (cfg.block_params || {})[nome]; fechar(); }
  });
  document.addEventListener('keydown', tecla, true);
  (host || document.body).appendChild(fundo);
  const primeiro = fundo.querySelector('input');
  if (primeiro) primeiro.focus();
}

// Stage names, settings labels and short labels of every catalogue stage:
// chaves: config.curto.benchmark.bh_min_ratio config.curto.cross_market.xm_require_profitable config.curto.is_oos.min_pf_is config.curto.is_oos.min_pf_oos config.curto.is_oos.min_trades
// chaves: config.curto.is_oos.min_trades_oos config.curto.mc_jitter.mc_hist_guarda_mediana_pct config.curto.mc_jitter.mc_hist_guarda_p10_pct config.curto.mc_jitter.mc_hist_retdd_vs_orig_pct
// chaves: config.curto.mc_jitter.mc_hist_rodadas config.curto.mc_jitter.mc_min_retdd config.curto.mc_jitter.mc_profitable_pct config.curto.mc_jitter.mc_ruin_pct config.curto.mc_shuffle.mc_min_retdd
// chaves: config.curto.mc_shuffle.mc_profitable_pct config.curto.mc_shuffle.mc_retdd_p5_min config.curto.mc_shuffle.mc_retdd_vs_orig_pct config.curto.mc_shuffle.mc_ruin_pct
// chaves: config.curto.mc_shuffle.mc_simulations config.curto.multi_tf.mtf_min_profitable config.curto.stability.stab_guarda_mediana_pct config.curto.stability.stab_guarda_p25_pct
// chaves: config.curto.stability.stab_survival_pct config.curto.stability.stab_vary_pct config.curto.stress.rob_survival_pct config.curto.stress.stress_spread2_guarda_pct
// chaves: config.curto.walk_forward.wf_matrix_oos config.curto.walk_forward.wf_matrix_runs config.curto.walk_forward.wfm_max_dd_run config.curto.walk_forward.wfm_max_profit_run
// chaves: config.curto.walk_forward.wfm_min_trades_run config.curto.walk_forward.wfm_pct_profitable_runs config.curto.whatif.cen_alternados config.curto.whatif.cen_lote_fixo
// chaves: config.curto.whatif.cen_lote_fixo_valor config.curto.whatif.cen_max_dia config.curto.whatif.cen_por_dia config.curto.whatif.cen_sem_melhores config.curto.whatif.cen_um_lado
// chaves: config.curto.whatif.cen_um_lado_min_trades config.curto.whatif.whatif_guarda_pct config.curto.whatif.whatif_remove_pct config.etapa.benchmark.nome config.etapa.cross_market.nome
// chaves: config.etapa.is_oos.nome config.etapa.look_ahead.nome config.etapa.mc_jitter.nome config.etapa.mc_shuffle.nome config.etapa.multi_tf.nome config.etapa.oos2.nome
// chaves: config.etapa.stability.nome config.etapa.stress.nome config.etapa.walk_forward.nome config.etapa.whatif.nome config.portao.benchmark.bh_min_ratio config.portao.cross_market.xm_require_profitable
// chaves: config.portao.is_oos.min_pf_is config.portao.is_oos.min_pf_oos config.portao.is_oos.min_trades config.portao.is_oos.min_trades_oos config.portao.mc_jitter.mc_hist_guarda_mediana_pct
// chaves: config.portao.mc_jitter.mc_hist_guarda_p10_pct config.portao.mc_jitter.mc_hist_retdd_vs_orig_pct config.portao.mc_jitter.mc_hist_rodadas config.portao.mc_jitter.mc_min_retdd
// chaves: config.portao.mc_jitter.mc_profitable_pct config.portao.mc_jitter.mc_ruin_pct config.portao.mc_shuffle.mc_min_retdd config.portao.mc_shuffle.mc_profitable_pct
// chaves: config.portao.mc_shuffle.mc_retdd_p5_min config.portao.mc_shuffle.mc_retdd_vs_orig_pct config.portao.mc_shuffle.mc_ruin_pct config.portao.mc_shuffle.mc_simulations
// chaves: config.portao.multi_tf.mtf_min_profitable config.portao.stability.stab_guarda_mediana_pct config.portao.stability.stab_guarda_p25_pct config.portao.stability.stab_survival_pct
// chaves: config.portao.stability.stab_vary_pct config.portao.stress.rob_survival_pct config.portao.stress.stress_spread2_guarda_pct config.portao.walk_forward.wf_matrix_oos
// chaves: config.portao.walk_forward.wf_matrix_runs config.portao.walk_forward.wfm_max_dd_run config.portao.walk_forward.wfm_max_profit_run config.portao.walk_forward.wfm_min_trades_run
// chaves: config.portao.walk_forward.wfm_pct_profitable_runs config.portao.whatif.cen_alternados config.portao.whatif.cen_lote_fixo config.portao.whatif.cen_lote_fixo_valor
// chaves: config.portao.whatif.cen_max_dia config.portao.whatif.cen_por_dia config.portao.whatif.cen_sem_melhores config.portao.whatif.cen_um_lado config.portao.whatif.cen_um_lado_min_trades
// chaves: config.portao.whatif.whatif_guarda_pct config.portao.whatif.whatif_remove_pct
// Stage parameters that are switches, the parameters each switch governs, and guards off at 0.
export const CHAVES_DE_ETAPA = ['require_oos_positive', 'cen_sem_melhores', 'cen_um_lado', 'cen_por_dia', 'cen_alternados', 'cen_lote_fixo'];
export const DA_CHAVE = {
  whatif_remove_pct: 'cen_sem_melhores', whatif_guarda_pct: 'cen_sem_melhores', cen_um_lado_min_trades: 'cen_um_lado', cen_max_dia: 'cen_por_dia',
  cen_lote_fixo_valor: 'cen_lote_fixo',
};
export const GUARDAS = ['stab_guarda_mediana_pct', 'stab_guarda_p25_pct', 'mc_retdd_p5_min', 'mc_hist_guarda_mediana_pct', 'mc_hist_guarda_p10_pct',
  'whatif_guarda_pct', 'stress_spread2_guarda_pct', 'mc_hist_retdd_vs_orig_pct'];

// One line of markup summing up a stage's settings.
export function checkSummary(etapa) {
  if (!etapa || !CDEF[etapa.key]) return '';
  const p = etapa.params || {};
  const mostrados = Object.keys(p).filter((k) => {
    if (DA_CHAVE[k] && !p[DA_CHAVE[k]]) return false;
    if (CHAVES_DE_ETAPA.includes(k)) return !!p[k];
    if (GUARDAS.includes(k) && !(Number(p[k]) > 0)) return false;
    return true;
  });
  let prefixo = '';
  if (etapa.key === 'cross_market') prefixo = `${esc(t('config.xm.curto_mercados'))}: <b>${n((cfgAtual().xm_symbols || []).length, 0)}</b> · `;
  if (!mostrados.length) return prefixo + esc(t('config.cenarios.nenhum'));
  return prefixo + mostrados.slice(0, 3).map((k) => {
    const rot = esc(t('config.curto.' + etapa.key + '.' + k));
    if (CHAVES_DE_ETAPA.includes(k)) return rot;
    const v = Number(p[k]);
    return `${rot}: <b>${esc(Number.isFinite(v) ? n(v, Number.isInteger(v) ? 0 : 2) : p[k])}</b>`;
  }).join(' · ');
}

// The settings rows of the stage at index i: plain parameters as number boxes, switches as toggles
// followed by the boxes of the parameters they govern (disabled while the switch is off).
export function ajustesDaEtapaHTML(i, { valor = (v) => (typeof v === 'number' ? numCampo(v, 6) : v) } = {}) {
  const etapa = cfgAtual().checks[i];
  if (!etapa) return '';
  const p = etapa.params || {};
  const rot = (k) => t('config.portao.' + etapa.key + '.' + k);
  const caixa = (k, desligada) => `<label class="nf-aj-p"><span>${esc(rot(k))}</span><input class="inp" inputmode="${LIMIARES_INTEIROS.has(k) ? 'numeric' : 'decimal'}" data-param="${esc(k)}" value="${esc(valor(p[k]))}"${desligada ? ' disabled' : ''}></label>`;
  return `<div class="nf-aj" data-etapa="${i}">` + Object.keys(p).filter((k) => !DA_CHAVE[k]).map((k) => {
    if (!CHAVES_DE_ETAPA.includes(k)) return `<div class="nf-aj-g">${caixa(k, false)}</div>`;
    const on = !!p[k];
    const membros = Object.keys(DA_CHAVE).filter((m) => DA_CHAVE[m] === k && m in p);
    return `<div class="nf-aj-g nf-aj-chave${on ? ' on' : ''}" data-grupo-chave="${esc(k)}"><button type="button" class="nf-sw" role="switch" tabindex="0" data-param-chave="${esc(k)}" aria-checked="${on}"${on ? ' checked' : ''}></button>`
      + `<span>${esc(rot(k))}</span>${membros.map((m) => caixa(m, !on)).join('')}</div>`;
  }).join('') + '</div>';
}

// Binds the rows drawn by ajustesDaEtapaHTML. `gravar` receives a change of the configuration and
// applies it (false refuses it); `ler` turns a box's text, the current value, the box and whether
// its threshold counts in whole numbers (`{ inteiro }`) into the new value, or null for none (the
// default refuses at the box what it cannot read, and a decimal in a box of whole numbers).
export function ligarAjustesDaEtapa(container, i, { gravar, ler, evento = 'input' } = {}) {
  const aplicar = gravar || ((fn) => { fn(cfgAtual()); return true; });
  const leitor = ler || ((texto, atual, campo, { inteiro }) => lerNoCampo(campo, { inteiro, calarVazio: true }));
  const params = () => (cfgAtual().checks[i] || {}).params || {};
  for (const inp of container.querySelectorAll('[data-param]')) {
    inp.addEventListener(evento, () => {
      const k = inp.dataset.param;
      const v = leitor(inp.value, params()[k], inp, { inteiro: LIMIARES_INTEIROS.has(k) });
      if (v !== null && v !== undefined) aplicar((c) => { c.checks[i].params[k] = v; });
    });
  }
  for (const sw of container.querySelectorAll('[data-param-chave]')) {
    const virar = () => {
      const k = sw.dataset.paramChave;
      const novo = !params()[k];
      if (aplicar((c) => { c.checks[i].params[k] = novo; }) === false) return;
      sw.setAttribute('aria-checked', String(novo));
      sw.toggleAttribute('checked', novo);
      const g = sw.closest('.nf-aj-chave');
      if (g) { g.classList.toggle('on', novo); for (const x of g.querySelectorAll('[data-param]')) x.disabled = !novo; }
    };
    sw.addEventListener('click', virar);
    sw.addEventListener('keydown', (e) => { if (e.key === ' ' || e.key === 'Enter') { e.preventDefault(); virar(); } });
  }
}

// The styled chooser that stands in for plain drop-down lists inside the wizard's cards.
function fecharEscolhas() { for (const l of document.querySelectorAll('.qn-lista')) l.remove(); for (const b of document.querySelectorAll('.qn-escolha.aberta')) { b.classList.remove('aberta'); b.setAttribute('aria-expanded', 'false'); } }
let escutandoEscolhas = false;
export function listaDeSelects(raiz) {
  if (!raiz) return;
  if (!escutandoEscolhas) {
    escutandoEscolhas = true;
    document.addEventListener('click', (e) => { if (!e.target.closest('.qn-escolha, .qn-lista')) fecharEscolhas(); });
    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      // The focus inside an open list goes back to its button, not to the page.
      const dentro = document.activeElement && document.activeElement.closest('.qn-lista');
      const botao = dentro && dentro.previousElementSibling;
      fecharEscolhas();
      if (botao) botao.focus();
    });
  }
  for (const sel of raiz.querySelectorAll('.qn-card .qn2 select.inp, .qn-card .qn-mini select.inp')) {
    if (sel.dataset.escolha) continue;
    sel.dataset.escolha = '1';
    sel.hidden = true;
    // The list is named as the field is: the select's own name, else its label's words.
    const rotulo = sel.getAttribute('aria-label') || (sel.labels && sel.labels[0]
      ? [...sel.labels[0].childNodes].filter((x) => x !== sel).map((x) => x.textContent).join(' ').trim() : '');
    const botao = document.createElement('button');
    botao.type = 'button';
    botao.className = 'qn-escolha';
    botao.setAttribute('aria-haspopup', 'listbox');
    botao.setAttribute('aria-expanded', 'false');
    sel.after(botao);
    sel.repintarCara = () => {
      const o = sel.options[sel.selectedIndex];
      botao.innerHTML = `<span>${esc(o ? o.text : '')}</span> <i aria-hidden="true">▼</i>`;
      botao.disabled = sel.disabled;  // a list that offers nothing to choose
    };
    sel.repintarCara();
    sel.addEventListener('change', () => sel.repintarCara());
    botao.addEventListener('click', () => {
      const aberta = botao.classList.contains('aberta');
      fecharEscolhas();
      if (aberta) return;
      const opcoes = [...sel.options].filter((o) => !o.hidden);
      const rica = opcoes.some((o) => (o.dataset.obs || '').length > 48);
      const desenhos = rica && opcoes.some((o) => o.dataset.glifo);
      const lista = document.createElement('div');
      lista.className = 'qn-lista' + (rica ? ' rica' : '') + (desenhos ? ' com-desenho' : '');
      lista.setAttribute('role', 'listbox');
      if (rotulo) lista.setAttribute('aria-label', rotulo);
      // An option the list does not allow is shown but cannot be chosen.
      lista.innerHTML = opcoes.map((o) => `<button type="button" role="option" class="qn-item${o.selected ? ' on' : ''}" aria-selected="${o.selected}"${o.disabled ? ' aria-disabled="true"' : ''} data-valor="${esc(o.value)}">`
        + `<b aria-hidden="true">${o.selected ? '✓' : ''}</b>${desenhos && o.dataset.glifo ? desenhoDaPaleta(o.dataset.glifo) : ''}<span>${esc(o.text)}`
        + (o.dataset.obs ? `<small>${esc(o.dataset.obs)}</small>` : '') + '</span></button>').join('');
      botao.after(lista);
      botao.classList.add('aberta');
      botao.setAttribute('aria-expanded', 'true');
      // Opens upwards when below is short and above is roomier; capped in height.
      const r = botao.getBoundingClientRect();
      const abaixo = window.innerHeight - r.bottom - 14, acima = r.top - 14;
      const praCima = abaixo < 150 && acima > abaixo;
      lista.classList.toggle('pra-cima', praCima);
      lista.style.maxHeight = Math.max(120, Math.min(rica ? 380 : 290, praCima ? acima : abaixo)) + 'px';
      if (rica && r.left + lista.offsetWidth > window.innerWidth - 12) lista.classList.add('a-direita');
      const on = lista.querySelector('.on');
      if (on) lista.scrollTop = on.offsetTop - lista.clientHeight / 2 + on.offsetHeight / 2;
      lista.addEventListener('click', (e) => {
        const item = e.target.closest('[data-valor]');
        if (!item || item.getAttribute('aria-disabled') === 'true') return;
        sel.value = item.dataset.valor;
        sel.dispatchEvent(new Event('change', { bubbles: true }));
        fecharEscolhas();
        botao.focus();
      });
    });
  }
}
