// The wizard's configuration model: the configuration being edited, its defaults, the merge of a
// stored configuration, the request body, the automatic saves by difference and the start of
// mining. The station screens read and change the configuration only through this module.
import { api, state, toast, t, lang as linguaAtual } from '/web/app.js';
import { json } from '/web/base.js';
import { apagadaAqui, daLinha } from '/web/apagadas.js';
// The robustness pictures, passed on to the stations that show them.
export { TEM_ANIMACAO, painelDaEtapa, legendaDaEtapa, alvosDoMultiTf, CSS_BATERIA } from '/web/screens/bateria_anim.js';
import { CHECKS_DEF, UM_LADO, CDEF, cfgAtual, trocarCfg, lerGlossario, verbete, ativoDaConfiguracao, TODOS_TFS, tfDoNome } from '/web/screens/fabrica/modelo.js';
// The configuration, the stages' defaults and the glossary are held in a leaf the stations' helpers share.
export { CHECKS_DEF, CDEF, cfgAtual, verbete, TODOS_TFS, tfDoNome };

export const SPLIT_PRESETS = ['70·20·10', '70·15·15', '60·20·20', '80·10·10', '85·15·0'];
const RIGORES = ['basico', 'recomendado', 'paranoico'];
const BASICO = ['is_oos', 'oos2', 'look_ahead', 'mc_shuffle'];
const SALVAR_MS = 700;

const copia = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const dado = (v) => v !== undefined && v !== null;
const ligado = (v) => !!v;

export function defaults() {
  return {
    symbol: '', broker: '', timeframe: '', date_from: '', date_to: '', is_pct: 60, oos2_pct: 20, wf_mode: 'standard',
    preset: 'todos', target_results: 100,
    timeframes: [], full_from: '', full_to: '', price_ref: null,
    platform: 'mt5_hedge', mtf: false, peer_symbol: '', xm_symbols: [], mtf_timeframes: [], conta_custos: '',
    spread_points: 35, spread_source: 'fixed', spread_mode: 'sugerido', spread_suggest: 35, has_spread: false,
    slippage_points: 3, commission_per_lot: 0, swap_long_points: 0, swap_short_points: 0, swap_3x_day: 3, swap_mode: 'pontos',
    swap_on: false, min_stop_points: 0, min_lot: 0.01, lot_step: 0.01,
    directions: ['both'], blocks: null, block_params: {}, cond_on: true, cond_range: [1, 2], cond_teto: 3,
    order_types: ['market'], entry_dist_range: [0.3, 1.5], entry_expiry_range: [3, 10],
    session_on: false, session_start: 8, session_end: 21, session_hours: '',
    regime_on: false, mare: false, regime_vol: false, regime_vol_level: 1.5, regime_calm: false, regime_calm_level: 1,
    regime_range: false, regime_range_level: 18, regime_range_tf: 'H4',
    capital: 10000, sizing: 'fixed', risk_pct: 1, risk_money: 100, lot: 0.01, max_lot: 5, floor_lot: 0,
    sl_mode: 'atr', sl_range: [1.5, 3], max_risk_money: 0, tp_mode: 'rr', rr_range: [1.8, 2.2],
    trail_mode: 'off', trail_range: [1, 3], be_mode: 'off', be_buf_range: [0, 1], be_gatilho: 'atr', be_ativ_range: [1, 1], be_degrau: false,
    exit_bars: [48, 120], exit_bars_on: true, max_hold_on: true, max_hold_days: 10, friday_close: false, friday_close_hour: 20,
    friday_noentry_on: false, friday_no_entry_hour: 20,
    checks: copia(CHECKS_DEF), rigor: 'recomendado', filters: [], medir_plato: true, refinar_top: 3,
  };
}

let cfg = trocarCfg(defaults());
let runId = null;
let salvo = { run: null, corpo: null, gravado: false };
let timer = 0;
let seq = 0;
let ultimoVariavel = 'risk';


export function renumberDups() {
  const vistos = {};
  for (const c of cfg.checks) { c.dup = vistos[c.key] || 0; vistos[c.key] = c.dup + 1; }
}

export function derivarCondOn() {
  const [lo, hi] = cfg.cond_range;
  cfg.cond_on = !(lo <= 1 && hi >= cfg.cond_teto);
}

// One side other than "both": the one-side stages (the benchmark), locked, right after the first
// stress stage.
function regraDoBenchmark() {
  const d = cfg.directions || [];
  const doLado = (c) => UM_LADO.some((u) => u.key === c.key);
  if (d.length === 1 && d[0] !== 'both') {
    if (cfg.checks.some(doLado)) return;
    const i = cfg.checks.findIndex((c) => c.key === 'stress');
    cfg.checks.splice(i < 0 ? cfg.checks.length : i + 1, 0, ...copia(UM_LADO));
  } else cfg.checks = cfg.checks.filter((c) => !doLado(c));
  renumberDups();
}

export function trocarDirecao(d) { cfg.directions = [d]; regraDoBenchmark(); }

export function applyRigor(rigor) {
  const isOos = (cfg.checks.find((c) => c.key === 'is_oos') || {}).params;
  const lista = copia(CHECKS_DEF);
  const p = (k) => lista.find((c) => c.key === k).params;
  if (rigor === 'basico') for (const c of lista) c.on = BASICO.includes(c.key);
  if (rigor === 'paranoico') {
    for (const c of lista) c.on = true;
    Object.assign(p('stability'), { stab_guarda_mediana_pct: 60, stab_guarda_p25_pct: 30 });
    Object.assign(p('mc_shuffle'), { mc_profitable_pct: 80, mc_ruin_pct: 5, mc_retdd_p5_min: 2.5 });
    Object.assign(p('mc_jitter'), { mc_profitable_pct: 80, mc_ruin_pct: 5, mc_hist_guarda_mediana_pct: 85, mc_hist_guarda_p10_pct: 55 });
    Object.assign(p('whatif'), { whatif_guarda_pct: 15 });
    Object.assign(p('stress'), { stress_spread2_guarda_pct: 75 });
    Object.assign(p('walk_forward'), { wfm_pct_profitable_runs: 60 });
  }
  if (isOos) Object.assign(p('is_oos'), copia(isOos));
  cfg.checks = lista;
  regraDoBenchmark();
  cfg.rigor = rigor;
}
export function aplicarEstilo(rigor) { applyRigor(rigor); renumberDups(); }

export function ultimoLoteVariavel(s) {
  if (s === 'risk' || s === 'risk_money') ultimoVariavel = s;
  return ultimoVariavel;
}

const faixaValida = (r) => Array.isArray(r) && r.length === 2 && r.every((x) => Number.isFinite(x) && x > 0);
const STOP_PADRAO = { atr: [1.5, 3], pips: [500, 1500], pct: [0.3, 1.5], money: [5, 20] };
const ALVO_PADRAO = { rr: [1.8, 2.2], atr: [2, 6], pips: [100, 400], pct: [0.5, 3] };

export function trocarUnidadeDoStop(modo, faixa) {
  cfg.sl_mode = modo;
  cfg.sl_range = faixaValida(faixa) ? [...faixa] : [...(STOP_PADRAO[modo] || STOP_PADRAO.atr)];
  if (modo === 'money' && cfg.sizing !== 'fixed') { ultimoLoteVariavel(cfg.sizing); cfg.sizing = 'fixed'; }
  return cfg.sl_range;
}

export function trocarUnidadeDoAlvo(modo, faixa) {
  cfg.tp_mode = modo;
  cfg.rr_range = faixaValida(faixa) ? [...faixa] : [...(ALVO_PADRAO[modo] || ALVO_PADRAO.rr)];
  return cfg.rr_range;
}

export function buildBody() {
  const c = cfg;
  const b = { directions: copia(c.directions), sl_mode: c.sl_mode, tp_mode: c.tp_mode, platform: c.platform };
  if (c.mtf) b.mtf = true;
  if (c.peer_symbol) b.peer_symbol = c.peer_symbol;
  if (c.xm_symbols.length) b.xm_symbols = [...c.xm_symbols];
  if (c.mtf_timeframes.length) b.mtf_timeframes = [...c.mtf_timeframes];
  if (c.regime_on && c.mare) b.mare = true;
  if (c.regime_on && (c.regime_vol || c.regime_calm || c.regime_range)) {
    const r = {};
    if (c.regime_vol) Object.assign(r, { vol: true, vol_level: c.regime_vol_level });
    if (c.regime_calm) Object.assign(r, { calm: true, calm_level: c.regime_calm_level });
    if (c.regime_range) Object.assign(r, { range: true, range_level: c.regime_range_level, quiet_tf: c.regime_range_tf });
    b.regime = r;
  }
  b.order_types = copia(c.order_types);
  if (c.order_types.some((o) => o !== 'market')) { b.entry_dist_range = copia(c.entry_dist_range); b.entry_expiry_range = copia(c.entry_expiry_range); }
  Object.assign(b, {
    sl_range: copia(c.sl_range), rr_range: copia(c.rr_range), bars_range: copia(c.exit_bars), exit_bars_on: c.exit_bars_on,
    capital: c.capital, sizing: c.sizing, risk_pct: c.risk_pct, risk_money: c.risk_money, lot: c.lot, max_lot: c.max_lot,
    floor_lot: c.floor_lot, min_lot: c.min_lot, lot_step: c.lot_step,
  });
  if (c.conta_custos) b.conta_custos = c.conta_custos;
  Object.assign(b, {
    spread_points: c.spread_points, spread_source: c.spread_source, spread_mode: c.spread_mode, slippage_points: c.slippage_points,
    commission_per_lot: c.commission_per_lot, swap_long_points: c.swap_on ? c.swap_long_points : 0,
    swap_short_points: c.swap_on ? c.swap_short_points : 0, swap_3x_day: c.swap_3x_day, swap_mode: c.swap_mode, swap_on: c.swap_on,
    min_stop_points: c.min_stop_points, trail_mode: c.trail_mode, trail_range: copia(c.trail_range), be_mode: c.be_mode,
    be_buf_range: copia(c.be_buf_range),
  });
  if (c.be_gatilho === 'r') Object.assign(b, { be_gatilho: 'r', be_ativ_range: copia(c.be_ativ_range), be_degrau: !!c.be_degrau });
  Object.assign(b, { max_risk_money: c.max_risk_money, friday_close: c.friday_close, friday_close_hour: c.friday_close_hour,
    max_hold_days: c.max_hold_on ? c.max_hold_days : 0 });
  if (c.friday_noentry_on) b.friday_no_entry = c.friday_no_entry_hour;
  if (c.session_on) {
    b.session_start = c.session_start;
    b.session_end = c.session_end;
    if (c.session_hours) b.session_hours = c.session_hours;
  }
  if (c.cond_on) b.condicoes_range = copia(c.cond_range);
  if (c.blocks && c.blocks.length) b.blocks = [...c.blocks];
  if (c.block_params && Object.keys(c.block_params).length) b.block_params = copia(c.block_params);
  b.checks = c.checks.map((k) => ({ key: k.key, on: k.on, params: copia(k.params) }));
  b.rigor = c.rigor;
  b.etapas_do_catalogo = CHECKS_DEF.map((k) => k.key);
  b.filters = c.filters.map((f) => ({ metric: metricaDaFatia(f), op: f.op, value: f.value }));
  if (dado(c.sel_min)) b.sel_min = c.sel_min;
  if (dado(c.sel_max)) b.sel_max = c.sel_max;
  b.medir_plato = c.medir_plato;
  b.refinar_top = c.refinar_top === '' || !dado(c.refinar_top) ? 0 : c.refinar_top;
  return {
    symbol: c.symbol, broker: c.broker, timeframe: c.timeframe, seed: 0, date_from: c.date_from, date_to: c.date_to,
    is_pct: c.is_pct, oos2_pct: c.oos2_pct, wf_mode: c.wf_mode, preset: c.preset, continuous: true, target_results: c.target_results,
    builder: b,
  };
}

// A body with a non-finite number or an inverted range is not saved (nested members are not looked at).
export function corpoValido(corpo) {
  const ruim = (v) => (typeof v === 'number' && !Number.isFinite(v))
    || (Array.isArray(v) && (v.some((x) => typeof x === 'number' && !Number.isFinite(x))
      || (v.length === 2 && typeof v[0] === 'number' && typeof v[1] === 'number' && v[0] > v[1])));
  return !Object.values(corpo).some(ruim) && !Object.values(corpo.builder || {}).some(ruim);
}

function diferenca(antes, agora) {
  const mudou = {}, tirou = {};
  const js = JSON.stringify;
  for (const [k, v] of Object.entries(agora)) if (k !== 'builder' && js(v) !== js(antes[k])) mudou[k] = v;
  const topo = Object.keys(antes).filter((k) => k !== 'builder' && !(k in agora));
  const bA = antes.builder || {}, bN = agora.builder || {};
  const mb = {};
  for (const [k, v] of Object.entries(bN)) if (js(v) !== js(bA[k])) mb[k] = v;
  if (Object.keys(mb).length) mudou.builder = mb;
  const tb = Object.keys(bA).filter((k) => !(k in bN));
  if (topo.length) tirou.topo = topo;
  if (tb.length) tirou.builder = tb;
  return { mudou, tirou };
}

export function minerandoAqui() { return !!(state.activeMine && runId !== null && String(state.activeMine.runId) === String(runId)); }

// A factory deleted meanwhile (another tab, or the program answered "not found") takes no more saves.
// The mark is the open factory's own (its id and creation time), and goes when another opens: the
// bank's next factory, even under the same id, is another row and saves what is typed into it.
let aberta = null;
let apagada = false;
const podeSalvar = () => runId !== null && String(salvo.run) === String(runId) && !minerandoAqui() && !apagada;
document.addEventListener('qn:apagada', (ev) => {
  const d = ev.detail || {};
  if (d.fabrica === undefined || runId === null || !daLinha(aberta, d.fabrica, d.criada)) return;
  apagada = true;
  clearTimeout(timer);
  timer = 0;
});

export function mexeu() {
  if (!podeSalvar()) return;
  clearTimeout(timer);
  timer = setTimeout(() => { timer = 0; salvar(); }, SALVAR_MS);
}

export function salvarPendente() {
  if (!timer) return undefined;
  clearTimeout(timer);
  timer = 0;
  return salvar();
}

async function salvar() {
  if (!podeSalvar()) return;
  const corpo = buildBody();
  if (!corpoValido(corpo)) return;
  let envio;
  if (salvo.gravado && salvo.corpo) {
    const { mudou, tirou } = diferenca(salvo.corpo, corpo);
    if (!Object.keys(mudou).length && !Object.keys(tirou).length) return;
    envio = Object.keys(tirou).length ? { mudou, tirou } : { mudou };
  } else {
    if (salvo.corpo && JSON.stringify(salvo.corpo) === JSON.stringify(corpo)) return;
    envio = corpo;
  }
  const anterior = salvo;
  const run = runId;
  salvo = { run, corpo: copia(corpo), gravado: anterior.gravado };
  const meu = ++seq;
  try {
    const r = await api(`/api/runs/${run}/config`, { ...json(envio), keepalive: true });
    if (meu === seq && r && r.config_json !== undefined && state.curRun && String(state.curRun.id) === String(run)) state.curRun.config_json = r.config_json;
    if (meu === seq) salvo.gravado = true;
  } catch (e) {
    if (meu === seq) salvo = anterior;
    if (e && e.status === 404) { apagadaAqui({ fabrica: run, criada: aberta && String(aberta.id) === String(run) ? aberta.created_at : undefined }); return; }
    if (e && e.status === 409) {
      await anexarAoTrabalho(run);
      try {
        const det = await api('/api/runs/' + run);
        if (state.curRun && String(state.curRun.id) === String(run)) state.curRun.config_json = det.config_json;
        if (String(runId) === String(run)) {
          reiniciar(cfg.cond_teto, det);
          document.dispatchEvent(new CustomEvent('qn:descartada', { detail: { runId: run } }));
        }
      } catch (err) { /* the screen keeps what it has */ }
      toast(t('config.salvar.nao_gravada', { motivo: (e && e.detail) || t('config.aviso_minerando') }), 'bad', 8000);
    } else {
      toast(t('config.salvar.falhou', { erro: (e && e.detail) || t('fabricas.minerar.erro') }), 'bad', 6000);
    }
  }
}

async function anexarAoTrabalho(run) {
  try {
    const det = await api('/api/runs/' + run);
    if (det && det.active_job && String(runId) === String(run)) {
      const j = det.active_job;
      state.activeMine = { runId: run, jobId: typeof j === 'object' ? j.id : j };
      document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: run, jobId: state.activeMine.jobId } }));
    }
  } catch (e) { /* nothing to attach to */ }
}

export async function pausarParaEditar() {
  if (!minerandoAqui()) return false;
  try {
    await api(`/api/jobs/${state.activeMine.jobId}/stop`, { method: 'POST' });
    return true;
  } catch (e) {
    toast(t('fabricas.minerar.falha', { erro: (e && e.detail) || t('fabricas.minerar.erro') }), 'bad', 4000);
    return false;
  }
}

// `aoRecusarCampo(caminho, corpo, detalhe)`: a refusal that names a member of the body sent (and
// its words), for the caller to say at its field; true when it takes it, and it is not toasted here.
export async function minerarAgora({ aoRecusarCampo } = {}) {
  if (!cfg.symbol || !cfg.timeframe) { toast(t('config.sanidade.sem_ativo_toast'), 'bad'); return null; }
  clearTimeout(timer);
  timer = 0;
  const corpo = buildBody();
  const run = state.curRun ? state.curRun.id : runId;
  try {
    const job = await api(`/api/runs/${run}/mine`, json(corpo));
    if (String(salvo.run) === String(run)) salvo = { run, corpo: copia(corpo), gravado: true };
    if (job && job.aviso_contexto && job.aviso_contexto.mensagem) toast(job.aviso_contexto.mensagem, 'ok', 7000);
    if (job && Array.isArray(job.avisos) && job.avisos.length) toast(job.avisos.join(' · '), 'bad', 7000);
    state.activeMine = { runId: run, jobId: job && job.id };
    return job;
  } catch (e) {
    const d = e && e.detail;
    if (e && e.campo && aoRecusarCampo && aoRecusarCampo(e.campo, corpo, e.detail)) return null;
    toast(t('fabricas.minerar.falha', { erro: (d && d.detail) || d || t('fabricas.minerar.erro') }), 'bad', 4000);
    if (e && e.status === 409) await anexarAoTrabalho(run);
    return null;
  }
}

// The three-year rule: the window starts at the later of the first day and the last day minus three years.
function inicioPadrao(f, l) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(l || '');
  if (!m) return f || '';
  const d = new Date(Date.UTC(Number(m[1]) - 3, Number(m[2]) - 1, Number(m[3])));
  const s = d.toISOString().slice(0, 10);
  return f && f > s ? f : s;
}

let ativos = [];
let catalogoMax = null;

function lerSaved(run) {
  let c = run && run.config_json;
  if (typeof c === 'string') { try { c = JSON.parse(c); } catch (e) { c = null; } }
  return c && typeof c === 'object' && c.saved && typeof c.saved === 'object' ? c.saved : null;
}

function pegarAtivo(a) {
  Object.assign(cfg, { symbol: a.symbol, broker: a.broker, timeframes: [...a.timeframes], full_from: a.date_from.slice(0, 10), full_to: a.date_to.slice(0, 10) });
  custosDoAtivo(a, false);
}

// The rigor a stored stage list was written with, when the document does not name it: the strict
// preset's thresholds or any guard set say "paranoico", only the basic stages switched on "basico".
const GUARDAS_DO_RIGOR = ['stab_guarda_mediana_pct', 'stab_guarda_p25_pct', 'mc_retdd_p5_min', 'mc_hist_guarda_mediana_pct', 'mc_hist_guarda_p10_pct',
  'whatif_guarda_pct', 'stress_spread2_guarda_pct'];
function rigorDasEtapas(checks) {
  const lista = checks.filter((c) => c && typeof c === 'object');
  const params = (c) => (c.params && typeof c.params === 'object' ? c.params : {});
  const mc = lista.find((c) => c.key === 'mc_shuffle');
  if ((mc && Number(params(mc).mc_profitable_pct) === 80 && Number(params(mc).mc_ruin_pct) === 5)
    || lista.some((c) => GUARDAS_DO_RIGOR.some((k) => Number(params(c)[k]) > 0))) return 'paranoico';
  const ligadas = lista.filter((c) => c.on !== false);
  if (ligadas.length && ligadas.every((c) => BASICO.includes(c.key))) return 'basico';
  return 'recomendado';
}

// Merges the stored configuration over the defaults; anything unreadable leaves the defaults.
function mesclar(saved) {
  if (!saved) return;
  const b = saved.builder && typeof saved.builder === 'object' ? saved.builder : {};
  cfg.conta_custos = dado(b.conta_custos) ? String(b.conta_custos) : '';
  if (saved.symbol) {
    // The saved asset, or another spelling of it; never another broker's asset of the same symbol
    // (a removed asset stays named, and its station says it is gone).
    const a = ativoDaConfiguracao(ativos, saved.symbol, saved.broker || '');
    if (a) pegarAtivo(a);
    else Object.assign(cfg, { symbol: saved.symbol, broker: saved.broker || '' });
  }
  for (const k of ['timeframe', 'date_from', 'date_to']) if (saved[k]) cfg[k] = saved[k];
  if (typeof saved.is_pct === 'number' && saved.is_pct >= 10 && saved.is_pct <= 90) {
    cfg.is_pct = saved.is_pct;
    const o = typeof saved.oos2_pct === 'number' && saved.oos2_pct >= 0 && saved.oos2_pct <= 40 ? saved.oos2_pct : 20;
    cfg.oos2_pct = Math.max(0, Math.min(o, 90 - cfg.is_pct));
  }
  if (dado(b.swap_on)) cfg.swap_on = !!b.swap_on;
  if (ligado(b.session_hours)) { cfg.session_hours = String(b.session_hours); cfg.session_on = true; }
  if (dado(b.session_start)) { cfg.session_start = b.session_start; cfg.session_on = true; }
  if (dado(b.session_end)) { cfg.session_end = b.session_end; cfg.session_on = true; }
  if (Array.isArray(b.checks) && b.checks.length) {
    const conhecidos = b.checks.filter((c) => c && CDEF[c.key]).map((c) => {
      const params = Object.assign(copia(CDEF[c.key].params), c.params || {});
      if (c.key === 'mc_jitter') for (const k of ['mc_jitter_std', 'mc_simulations', 'mc_retdd_vs_orig_pct']) delete params[k];
      return { key: c.key, on: c.on !== false, params, ...(CDEF[c.key].lock ? { lock: true } : {}) };
    });
    if (conhecidos.length) {
      if (!conhecidos.some((c) => c.key === 'is_oos')) conhecidos.unshift(copia(CHECKS_DEF[0]));
      const sabidas = Array.isArray(b.etapas_do_catalogo) ? b.etapas_do_catalogo : [];
      const ordem = CHECKS_DEF.map((c) => c.key);
      ordem.forEach((k, i) => {
        if (conhecidos.some((c) => c.key === k) || sabidas.includes(k)) return;
        let pos = 0;
        conhecidos.forEach((c, j) => { const ic = ordem.indexOf(c.key); if (ic >= 0 && ic < i) pos = j + 1; });
        conhecidos.splice(pos, 0, copia(CHECKS_DEF[i]));
      });
      cfg.checks = conhecidos.filter((c) => c.key !== 'pendente_legal' && c.key !== 'deflated');
      renumberDups();
    }
    cfg.rigor = RIGORES.includes(b.rigor) ? b.rigor : rigorDasEtapas(b.checks);
  }
  for (const k of ['preset', 'wf_mode', 'target_results']) if (ligado(saved[k])) cfg[k] = saved[k];
  for (const k of ['directions', 'sl_mode', 'tp_mode', 'sl_range', 'rr_range', 'platform', 'capital', 'sizing', 'risk_pct', 'risk_money',
    'lot', 'max_lot', 'floor_lot', 'spread_points', 'slippage_points', 'commission_per_lot', 'swap_mode', 'swap_3x_day', 'min_stop_points',
    'trail_mode', 'trail_range', 'be_mode', 'be_buf_range', 'be_gatilho', 'be_ativ_range', 'be_degrau', 'max_risk_money', 'friday_close',
    'friday_close_hour', 'sel_min', 'sel_max', 'max_hold_days', 'medir_plato', 'refinar_top']) if (dado(b[k])) cfg[k] = copia(b[k]);
  if (!dado(b.sizing)) cfg.sizing = Number(cfg.risk_pct) > 0 && dado(b.risk_pct) ? 'risk' : 'fixed';
  if (cfg.conta_custos && !((ativoAtual() || {}).contas || {})[cfg.conta_custos]) cfg.conta_custos = '';
  if (ligado(b.swap_on)) { if (dado(b.swap_long_points)) cfg.swap_long_points = b.swap_long_points; if (dado(b.swap_short_points)) cfg.swap_short_points = b.swap_short_points; }
  const modo = b.spread_mode || (b.spread_source === 'real' ? 'real' : dado(b.spread_points) && b.spread_points !== cfg.spread_suggest ? 'manual' : 'sugerido');
  if (modo === 'real' && cfg.has_spread) Object.assign(cfg, { spread_mode: 'real', spread_source: 'real' });
  else if (modo === 'manual') Object.assign(cfg, { spread_mode: 'manual', spread_source: 'fixed' });
  else Object.assign(cfg, { spread_mode: 'sugerido', spread_source: 'fixed', spread_points: cfg.spread_suggest });
  if (Array.isArray(b.xm_symbols)) cfg.xm_symbols = b.xm_symbols.map(String);
  if (Array.isArray(b.mtf_timeframes)) cfg.mtf_timeframes = b.mtf_timeframes.map(String);
  if (dado(b.max_hold_days)) { cfg.max_hold_on = b.max_hold_days > 0; if (!cfg.max_hold_on) cfg.max_hold_days = 10; }
  if (!dado(b.trail_mode) && dado(b.trailing)) cfg.trail_mode = b.trailing ? 'always' : 'off';
  if (!dado(b.be_mode) && dado(b.break_even)) cfg.be_mode = b.break_even ? 'always' : 'off';
  if (dado(b.friday_no_entry)) { cfg.friday_noentry_on = true; cfg.friday_no_entry_hour = b.friday_no_entry; }
  if (Array.isArray(b.blocks) && b.blocks.length) cfg.blocks = [...b.blocks];
  if (b.block_params && typeof b.block_params === 'object') cfg.block_params = copia(b.block_params);
  if (ligado(b.mtf)) cfg.mtf = true;
  if (ligado(b.peer_symbol)) cfg.peer_symbol = b.peer_symbol;
  if (ligado(b.mare)) cfg.mare = true;
  const r = b.regime && typeof b.regime === 'object' ? b.regime : {};
  if (ligado(r.vol)) { cfg.regime_vol = true; if (dado(r.vol_level)) cfg.regime_vol_level = r.vol_level; }
  if (ligado(r.calm)) { cfg.regime_calm = true; if (dado(r.calm_level)) cfg.regime_calm_level = r.calm_level; }
  if (ligado(r.quiet) || ligado(r.range)) {
    cfg.regime_range = true;
    const nivel = dado(r.quiet_level) ? r.quiet_level : r.range_level;
    if (dado(nivel)) cfg.regime_range_level = nivel;
    const tf = r.quiet_tf || r.range_tf;
    if (tf) cfg.regime_range_tf = tf;
  }
  cfg.regime_on = cfg.regime_vol || cfg.regime_calm || cfg.mare || cfg.regime_range;
  if (Array.isArray(b.order_types) && b.order_types.length) cfg.order_types = [...b.order_types];
  else {
    // A document that never chose its order types takes its family's own, when the family has them.
    const f = familias.find((x) => x.key === cfg.preset);
    if (f && Array.isArray(f.order_types) && f.order_types.length) cfg.order_types = [...f.order_types];
  }
  if (ligado(b.entry_dist_range)) cfg.entry_dist_range = copia(b.entry_dist_range);
  if (ligado(b.entry_expiry_range)) cfg.entry_expiry_range = copia(b.entry_expiry_range);
  if (ligado(b.bars_range)) cfg.exit_bars = copia(b.bars_range);
  if (Array.isArray(b.condicoes_range) && b.condicoes_range.length === 2) { cfg.cond_on = true; cfg.cond_range = [...b.condicoes_range]; }
  else { cfg.cond_on = false; cfg.cond_range = [1, cfg.cond_teto]; }
  if ('exit_bars_on' in b) cfg.exit_bars_on = b.exit_bars_on;
  if (Array.isArray(b.filters)) cfg.filters = b.filters.filter((f) => f && f.metric).map(filtroDoAssistente).filter((f) => !dobrarNaBase(f));
  regraDoBenchmark();
}

function reiniciar(m, run) {
  cfg = trocarCfg(defaults());
  if (dado(m)) {
    cfg.cond_teto = m;
    cfg.cond_range = cfg.cond_range.map((x) => Math.min(x, m));
    derivarCondOn();
  }
  const a = ativos[0];
  if (a) {
    pegarAtivo(a);
    cfg.timeframe = tfPadrao(a);
    cfg.date_from = inicioPadrao(cfg.full_from, cfg.full_to);
    cfg.date_to = cfg.full_to;
  }
  cfg.filters = [];
  const saved = lerSaved(run);
  mesclar(saved);
  salvo = { run: run ? run.id : runId, corpo: copia(buildBody()), gravado: !!saved };
}

// Whether the factory opened last held a saved configuration: its stations were filled before.
export function configuracaoGravada() { return !!salvo.gravado; }

export async function abrirConfiguracao(run) {
  await salvarPendente();
  cfg = trocarCfg(defaults());
  runId = run.id;
  aberta = { id: run.id, created_at: run.created_at || null };
  apagada = false;
  let listas;
  let ativosLidos = true;
  try {
    listas = await Promise.all(['/api/assets', '/api/presets', '/api/filters', '/api/catalog'].map((u) => api(u)));
  } catch (e) {
    listas = [{ assets: [] }, { methods: [] }, { filters: [] }, { categories: {} }];
    ativosLidos = false;
  }
  const [as, pr, fi, ca] = listas;
  ativos = ((as && as.assets) || []).map((a) => {
    // Only the data's own timeframe and longer ones can be made from it: a loose file holds the
    // timeframe its name shows, an imported CSV the one its list entry names (`base_tf`), any other
    // installed asset minutes.
    const base = a.source === 'legacy' ? tfDoNome(String(a.legacy_path || '').split(/[\\/]/).pop().replace(/\.[^.]*$/, '')) || 'M1'
      : TODOS_TFS.includes(a.base_tf) ? a.base_tf : 'M1';
    return {
      symbol: a.symbol, broker: a.broker || '', asset_id: a.asset_id, bars: a.bars, spec: a.spec || {}, has_spread: !!a.has_spread, contas: a.contas || {},
      conta_ref: a.conta_ref || '', mt5_symbol: a.mt5_symbol, base: a.ativo_base, date_from: String(a.date_from || ''), date_to: String(a.date_to || ''),
      base_tf: base, timeframes: TODOS_TFS.slice(TODOS_TFS.indexOf(base)), key: a.symbol + '|' + (a.broker || ''),
    };
  });
  catalogoMax = ca && dado(ca.max_conditions) ? ca.max_conditions : null;
  familias = (pr && pr.methods) || [];
  categorias = (ca && ca.categories) || {};
  filtrosVoc = (fi && fi.filters) || [];
  await lerGlossario(linguaAtual());
  let registro = run;
  if (!dado(run.config_json)) {
    try { registro = Object.assign({}, run, await api('/api/runs/' + run.id)); } catch (e) { registro = run; }
  }
  reiniciar(catalogoMax, registro);
  return {
    // `ativosLidos`: false when the asset list was not read (a refused request), so that no station
    // takes the factory's asset for gone.
    cfg, ativos: (as && as.assets) || [], ativosLidos, familias: (pr && pr.methods) || [],
    catalogo: { categorias: (ca && ca.categories) || {}, max_conditions: catalogoMax, mtf_timeframes: (ca && ca.mtf_timeframes) || [] },
    filtros: (fi && fi.filters) || [],
  };
}

// ---------------------------------------------------------------------------------------------
// Costs and accounts, spread modes, the asset switch, neighbours, filter slices and base criteria.

let familias = [];
let categorias = {};
let filtrosVoc = [];

function ativoAtual() { return ativoDaConfiguracao(ativos, cfg.symbol, cfg.broker); }

const arred6 = (x) => Math.round(x * 1e6) / 1e6;
const numOuZero = (v) => (Number.isFinite(Number(v)) && v !== null && v !== '' && typeof v !== 'boolean' ? Number(v) : 0);

// The asset's contract costs, then those of the chosen account; the commission only when asked.
function custosDoAtivo(a, comComissao) {
  const spec = a.spec || {};
  cfg.spread_suggest = numOuZero(spec.spread_suggestion_pts);
  if (cfg.spread_mode === 'sugerido') cfg.spread_points = cfg.spread_suggest;
  cfg.has_spread = !!a.has_spread;
  if (!cfg.has_spread && cfg.spread_mode === 'real') Object.assign(cfg, { spread_mode: 'sugerido', spread_source: 'fixed', spread_points: cfg.spread_suggest });
  cfg.min_stop_points = spec.min_stop_pts || 0;
  cfg.swap_long_points = spec.swap_long || 0;
  cfg.swap_short_points = spec.swap_short || 0;
  cfg.swap_mode = spec.swap_mode || 'pontos';
  cfg.swap_3x_day = dado(spec.swap_3x_day) ? spec.swap_3x_day : 3;
  if (cfg.swap_long_points || cfg.swap_short_points) cfg.swap_on = true;
  cfg.min_lot = dado(spec.min_lot) ? spec.min_lot : 0.01;
  cfg.lot_step = dado(spec.lot_step) ? spec.lot_step : cfg.min_lot;
  const contas = a.contas || {};
  if (cfg.conta_custos && (!contas[cfg.conta_custos] || cfg.conta_custos === a.conta_ref)) cfg.conta_custos = '';
  if (cfg.conta_custos) {
    const conta = contas[cfg.conta_custos] || {};
    const cs = conta.spec && typeof conta.spec === 'object' ? conta.spec : {};
    const val = (k) => (dado(cs[k]) ? cs[k] : spec[k]);
    cfg.spread_suggest = Math.max(numOuZero(spec.spread_suggestion_pts) - numOuZero(conta.delta_spread_pts), numOuZero(conta.spread_min_pts));
    if (cfg.spread_mode === 'sugerido') cfg.spread_points = cfg.spread_suggest;
    // Account values in points of the account's tick are brought to the asset's tick.
    const q = Number(cs.tick_size) > 0 && Number(spec.tick_size) > 0 ? Number(cs.tick_size) / Number(spec.tick_size) : 1;
    const modo = val('swap_mode') || 'pontos';
    if (modo === 'pontos' && (dado(cs.swap_long) || dado(cs.swap_short))) {
      cfg.swap_long_points = arred6(numOuZero(val('swap_long')) * q);
      cfg.swap_short_points = arred6(numOuZero(val('swap_short')) * q);
    } else {
      cfg.swap_long_points = val('swap_long') || 0;
      cfg.swap_short_points = val('swap_short') || 0;
    }
    cfg.swap_mode = modo;
    cfg.swap_3x_day = dado(val('swap_3x_day')) ? val('swap_3x_day') : 3;
    cfg.min_lot = dado(val('min_lot')) ? val('min_lot') : 0.01;
    cfg.lot_step = dado(val('lot_step')) ? val('lot_step') : (dado(val('min_lot')) ? val('min_lot') : 0.01);
    cfg.min_stop_points = dado(cs.min_stop_pts) ? arred6(numOuZero(cs.min_stop_pts) * q) : (spec.min_stop_pts || 0);
    if (cfg.swap_long_points || cfg.swap_short_points) cfg.swap_on = true;
  }
  if (comComissao) {
    if (cfg.conta_custos) cfg.commission_per_lot = numOuZero((contas[cfg.conta_custos] || {}).comissao_por_lote);
    else if (dado((contas[a.conta_ref] || {}).comissao_por_lote)) cfg.commission_per_lot = contas[a.conta_ref].comissao_por_lote;
    else if (dado(spec.commission_per_lot)) cfg.commission_per_lot = spec.commission_per_lot;
  }
}

function rotuloDaConta(c) {
  const partes = [];
  if (c && typeof c.demo === 'boolean') partes.push(t(c.demo ? 'dados.conta.demo' : 'dados.conta.real'));
  if (c && c.simbolo) partes.push(c.simbolo);
  if (c && c.servidor) partes.push(c.servidor);
  return partes.join(' · ');
}

// Account choices: the reference account (empty value) first, then the others by key.
export function opcoesDeConta(a = ativoAtual()) {
  if (!a) return [];
  const contas = a.contas || {};
  const chaves = Object.keys(contas).filter((k) => k !== a.conta_ref).sort();
  if (!chaves.length) return [];
  const ref = a.conta_ref && contas[a.conta_ref] ? rotuloDaConta(contas[a.conta_ref]) : '';
  return [{ valor: '', rotulo: t('config.onde.conta_ref', { rotulo: ref || a.mt5_symbol || a.symbol }) },
    ...chaves.map((k) => ({ valor: k, rotulo: rotuloDaConta(contas[k]) || k }))];
}

export function aplicarContaDeCustos(chave) {
  cfg.conta_custos = chave || '';
  const a = ativoAtual();
  if (a) custosDoAtivo(a, true);
}

export function escolherModoDeSpread(modo) {
  cfg.spread_mode = modo;
  cfg.spread_source = modo === 'real' ? 'real' : 'fixed';
  if (modo === 'sugerido') cfg.spread_points = cfg.spread_suggest;
}

// A typed spread; a suggested spread that is changed becomes a manual one (true).
export function digitarSpread(v) {
  cfg.spread_points = v;
  if (cfg.spread_mode === 'sugerido' && v !== cfg.spread_suggest) {
    cfg.spread_mode = 'manual';
    cfg.spread_source = 'fixed';
    return true;
  }
  return false;
}

// chaves: config.swapun.desativado config.swapun.pontos config.swapun.base config.swapun.margem config.swapun.conta config.swapun.aa
const SWAP_UN = { desativado: 'desativado', pontos: 'pontos', '$ base': 'base', '$ margem': 'margem', '$ conta': 'conta', '% a.a.': 'aa' };
export function swapUn(rotulo) { return SWAP_UN[rotulo] ? t('config.swapun.' + SWAP_UN[rotulo]) : rotulo; }

const todosOsBlocos = () => Object.values(categorias).flat().map((b) => b.name);

export function trocarFamilia(chave) {
  cfg.preset = chave;
  const f = familias.find((x) => x.key === chave) || {};
  if (Array.isArray(f.indicators) && f.indicators.length) cfg.blocks = [...f.indicators];
  else cfg.blocks = chave === 'todos' ? todosOsBlocos() : null;
  if (Array.isArray(f.order_types) && f.order_types.length) { cfg.order_types = [...f.order_types]; return true; }
  return false;
}

export function paletteEmVigor() {
  if (cfg.blocks !== null && cfg.blocks !== undefined) return cfg.blocks;
  const f = familias.find((x) => x.key === cfg.preset);
  if (f && Array.isArray(f.indicators) && f.indicators.length) return f.indicators;
  return todosOsBlocos();
}

// Takes the asset with that key (else the first) and its defaults: costs, timeframe, window.
// M30 whenever it can be made from the asset's data; else the data's own timeframe.
const tfPadrao = (a) => (a.timeframes.includes('M30') ? 'M30' : a.timeframes[0] || 'M30');
function tomarAtivo(a) {
  Object.assign(cfg, { symbol: a.symbol, broker: a.broker, conta_custos: '' });
  custosDoAtivo(a, false);
  cfg.timeframes = [...a.timeframes];
  cfg.timeframe = tfPadrao(a);
  cfg.full_from = a.date_from.slice(0, 10);
  cfg.full_to = a.date_to.slice(0, 10);
  cfg.date_from = inicioPadrao(cfg.full_from, cfg.full_to);
  cfg.date_to = cfg.full_to;
  cfg.peer_symbol = '';
}

export function trocarAtivo(chave) {
  const a = ativos.find((x) => x.key === chave) || ativos[0];
  if (!a) return { zerouVizinhos: false };
  const antes = ativoAtual();
  const base = (x) => (x ? x.base || x.symbol : cfg.symbol);
  let zerou = false;
  if (cfg.xm_symbols.length && base(a) !== base(antes)) {
    cfg.xm_symbols = [];
    zerou = true;
    toast(t('config.xm.trocou_ativo', { ativo: a.symbol, antes: cfg.symbol }), 'info', 7000);
  }
  tomarAtivo(a);
  return { zerouVizinhos: zerou };
}

// The defaults for the current asset, built apart: the configuration is left alone.
export function padraoDoAtivo() {
  const atual = cfg;
  const a = ativoAtual();
  cfg = trocarCfg(defaults());
  cfg.cond_teto = atual.cond_teto;
  cfg.cond_range = cfg.cond_range.map((x) => Math.min(x, atual.cond_teto));
  derivarCondOn();
  cfg.filters = [];
  if (a) tomarAtivo(a);
  else Object.assign(cfg, { symbol: atual.symbol, broker: atual.broker });
  const p = cfg;
  cfg = trocarCfg(atual);
  return p;
}

async function sugestoesDeVizinhos() {
  const q = `symbol=${encodeURIComponent(cfg.symbol)}&timeframe=${encodeURIComponent(cfg.timeframe)}`;
  return api('/api/neighbours?' + q);
}

export async function vizinhosDaFabrica() {
  if (!cfg.symbol || !cfg.timeframe) return { estado: 'escolha', itens: [] };
  let r;
  try { r = await sugestoesDeVizinhos(); } catch (e) { return { estado: 'falha', itens: [] }; }
  const s = (r && r.suggestions) || [];
  if (!s.length) return { estado: 'vazio', itens: [] };
  return {
    estado: 'ok',
    itens: s.map((x) => {
      const id = x.file || x.symbol;
      return { id, nome: x.symbol, why: x.why, baixado: x.downloaded, instalado: x.installed, on: cfg.xm_symbols.includes(id) };
    }),
  };
}

export function alternarVizinho(id, { gravar, ligar } = {}) {
  const tem = cfg.xm_symbols.includes(id);
  const quer = ligar === undefined ? !tem : !!ligar;
  const nova = cfg.xm_symbols.filter((x) => x !== id);
  if (quer) nova.push(id);
  const escrever = (c) => { c.xm_symbols = nova; };
  if (gravar) return gravar(escrever) !== false;
  escrever(cfg);
  return true;
}

export async function opcoesDeReferencia() {
  if (!cfg.symbol || !cfg.timeframe) return null;
  let r;
  try { r = await sugestoesDeVizinhos(); } catch (e) { return null; }
  const sug = ((r && r.suggestions) || []).filter((x) => x.file).map((x) => ({ id: x.file, nome: x.symbol, sugerido: true, porque: x.why }));
  const proprio = cfg.symbol + '__' + cfg.broker;
  const resto = ((r && r.available) || []).filter((id) => id !== proprio && !sug.some((x) => x.id === id))
    .map((id) => ({ id, nome: String(id).replace(/__/g, ' · '), sugerido: false, porque: '' }));
  return [...sug, ...resto];
}

// Filter slices: the slice's variant of a metric, and whether the metric has slices at all.
const entradaDoFiltro = (k) => filtrosVoc.find((f) => f.key === k);
export function metricaDaFatia(f) {
  const e = entradaDoFiltro(f.key);
  if (e && f.fatia === 'oos' && e.oos_key) return e.oos_key;
  if (e && f.fatia === 'is' && e.is_key) return e.is_key;
  return f.key;
}
export function temFatia(f) { const e = entradaDoFiltro(f.key); return !!(e && e.oos_key); }
export function SO_DO_PORTFOLIO(fatia) { return fatia === 'conjunto'; }

function filtroDoAssistente(f) {
  let e = filtrosVoc.find((x) => x.key === f.metric);
  let fatia = 'completo';
  if (!e && (e = filtrosVoc.find((x) => x.oos_key && x.oos_key === f.metric))) fatia = 'oos';
  else if (!e && (e = filtrosVoc.find((x) => x.is_key && x.is_key === f.metric))) fatia = 'is';
  if (!e) return { key: f.metric, op: f.op || '>=', value: f.value, fatia: 'completo', legado: true };
  return { key: e.key, op: f.op || e.op, value: f.value, fatia };
}

// Base criteria: the in-sample/out-of-sample stage's own thresholds.
export const BASE_CRIT = [
  { p: 'min_pf_is', key: 'pf', fatia: 'IS', piso: 1 },
  { p: 'min_pf_oos', key: 'pf', fatia: 'OOS', piso: 1 },
  { p: 'min_trades', key: 'n_trades', fatia: 'IS+OOS', piso: 1, inteiro: true },
  { p: 'min_trades_oos', key: 'n_trades', fatia: 'OOS', piso: 1, inteiro: true },
];
// Metric and slice pairs a filter may be folded into: pf on "is" or "oos", n_trades on "oos".
export const NA_BASE = { pf: ['is', 'oos'], n_trades: ['oos'] };

export function pisoBase(crit, v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  let x = Number(v);
  if (!Number.isFinite(x)) return null;
  if (crit.inteiro) x = Math.round(x);
  return Math.max(crit.piso, x);
}

export function baseParams() {
  let s = cfg.checks.find((c) => c.key === 'is_oos');
  if (!s) { s = copia(CHECKS_DEF[0]); cfg.checks.unshift(s); renumberDups(); }
  for (const [k, v] of Object.entries(CHECKS_DEF[0].params)) if (!dado(s.params[k])) s.params[k] = v;
  return s.params;
}

// A stored ">" filter that the base criteria cover raises that criterion instead (true).
function dobrarNaBase(f) {
  if (f.legado || !String(f.op || '>=').startsWith('>') || !(NA_BASE[f.key] || []).includes(f.fatia)) return false;
  const crit = BASE_CRIT.find((c) => c.key === f.key && c.fatia === f.fatia.toUpperCase());
  const v = pisoBase(crit, f.value);
  if (v === null) return false;
  const p = baseParams();
  p[crit.p] = Math.max(Number(p[crit.p]) || 0, v);
  return true;
}

// The session hours and the exits' rules over a configuration, and the shared pieces of the
// stations, live beside them; the stations may take them from here.
export {
  limitarSaida, horasLigadas, mascaraDe, blocosDe, alternarSaidaDinamica, trocarGatilhoDoBreakEven,
} from '/web/screens/fabrica/sessao_saidas.js';
export {
  catNome, etapaNome, tipoDoGlifo, glifo, desenhoDaPaleta, RECEITAS_PA, openBlockSettings, checkSummary, ajustesDaEtapaHTML,
  ligarAjustesDaEtapa, listaDeSelects,
} from '/web/screens/fabrica/ajudas.js';
