// Small animated pictures of the robustness stages, each with a caption that quotes the stage's
// current parameters. The drawings are vector images built from fixed seeded data (the same every
// time) and animated by style rules only, so reduced motion simply shows their final state.
import { t, n, esc } from '/web/app.js';

export const TEM_ANIMACAO = ['oos2', 'look_ahead', 'stability', 'mc_shuffle', 'mc_jitter', 'whatif', 'stress', 'multi_tf', 'cross_market', 'walk_forward'];
export const VARIACOES_ESTABILIDADE = 24;
export const ESCADA_TF = ['M5', 'M15', 'M30', 'H1', 'H4', 'D1'];
// chaves: cen.sem_melhores.nome cen.um_lado.nome cen.por_dia.nome cen.alternados.nome cen.lote_fixo.nome
const CENARIOS = [['cen_sem_melhores', 'cen.sem_melhores.nome'], ['cen_um_lado', 'cen.um_lado.nome'], ['cen_por_dia', 'cen.por_dia.nome'],
  ['cen_alternados', 'cen.alternados.nome'], ['cen_lote_fixo', 'cen.lote_fixo.nome']];
const PADROES = {
  oos2_pct: 20, is_pct: 60, stab_vary_pct: 15, stab_survival_pct: 50, mc_simulations: 200, mc_ruin_pct: 10, mc_min_retdd: 1, mc_hist_rodadas: 40,
  mc_profitable_pct: 70, whatif_remove_pct: 5, rob_survival_pct: 50, mtf_min_profitable: 1, xm_require_profitable: 0, wfm_pct_profitable_runs: 55,
};

// The mulberry32 generator: small, seeded, the same sequence in every browser.
export function mulberry32(a) {
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let x = Math.imul(a ^ (a >>> 15), 1 | a);
    x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}
// A standard normal draw by the Box-Muller method.
const normal = (rnd) => Math.sqrt(-2 * Math.log(rnd() || 1e-12)) * Math.cos(2 * Math.PI * rnd());

function trades(semente) {
  const rnd = mulberry32(semente);
  return Array.from({ length: 40 }, () => (rnd() < 0.56 ? 0.6 + 1.6 * rnd() : -(0.5 + 1.1 * rnd())));
}
const acumular = (lista) => { let s = 0; return lista.map((x) => (s += x)); };
function maiorQueda(curva) {
  let pico = 0;
  let pior = 0;
  for (const v of [0, ...curva]) { pico = Math.max(pico, v); pior = Math.max(pior, pico - v); }
  return pior;
}

// Fixed data, built once.
const DADOS = (() => {
  const base = trades(13);
  const rnd = mulberry32(21);
  let c = 0;
  const velas = Array.from({ length: 24 }, () => {
    const o = c;
    c = o + 1.1 * normal(rnd) + 0.08;
    return { o, c, h: Math.max(o, c) + 0.8 * rnd(), l: Math.min(o, c) - 0.8 * rnd() };
  });
  const rs = mulberry32(31);
  const vizinhos = Array.from({ length: 24 }, (_, i) => ({ x: (i % 6 + 0.15 + 0.7 * rs()) / 6, y: (Math.floor(i / 6) + 0.15 + 0.7 * rs()) / 4 }));
  const dist = vizinhos.map((v, i) => [Math.hypot(v.x - 0.5, v.y - 0.5), i]).sort((a, b) => b[0] - a[0]);
  for (const [, i] of dist.slice(0, 4)) vizinhos[i].falha = true;
  const embaralhos = Array.from({ length: 26 }, (_, k) => {
    const r = mulberry32(100 + k);
    const l = [...base];
    for (let i = l.length - 1; i > 0; i--) { const j = Math.floor(r() * (i + 1)); [l[i], l[j]] = [l[j], l[i]]; }
    return { curva: acumular(l) };
  });
  [...embaralhos].sort((a, b) => maiorQueda(b.curva) - maiorQueda(a.curva)).slice(0, 3).forEach((e) => { e.ruim = true; });
  const rj = mulberry32(77);
  const mexidas = velas.slice(3, 15).map((v, i) => ({ ...v, mexe: i % 3 === 1 ? (rj() < 0.5 ? -1 : 1) * (0.35 + 0.5 * rj()) : 0 }));
  const base2 = trades(15);
  const variantes = Array.from({ length: 40 }, (_, k) => {
    const r = mulberry32(300 + k);
    return acumular(base2.map((x) => (r() < 0.08 ? -(0.5 + 1.1 * r()) : x + 0.35 * normal(r))));
  });
  return { base, curva: acumular(base), velas, vizinhos, embaralhos, mexidas, curva2: acumular(base2), variantes };
})();

// A stage parameter, or its default when missing, empty or not a number.
function param(check, cfg, chave) {
  const fontes = chave === 'oos2_pct' || chave === 'is_pct' ? [cfg] : [check && check.params];
  for (const f of fontes) {
    const v = f ? f[chave] : undefined;
    if (v !== undefined && v !== null && v !== '' && Number.isFinite(Number(v))) return Number(v);
  }
  return PADROES[chave];
}

export function alvosDoMultiTf(cfg) {
  const base = String((cfg && cfg.timeframe) || 'M30').toUpperCase();
  const escolhidos = Array.isArray(cfg && cfg.mtf_timeframes) ? cfg.mtf_timeframes.map((x) => String(x).toUpperCase()).filter((x) => x && x !== base) : [];
  if (escolhidos.length) return { base, alvos: escolhidos, escolhidos: true };
  const i = ESCADA_TF.indexOf(base);
  return { base, alvos: i < 0 ? [] : ESCADA_TF.slice(i + 1, i + 3), escolhidos: false };
}

function juntar(lista) {
  if (lista.length <= 1) return lista.join('');
  return lista.slice(0, -1).join(', ') + ' ' + t('config.bateria.e') + ' ' + lista[lista.length - 1];
}

// chaves: config.bateria.oos2.cap config.bateria.oos2.cap_zero config.bateria.look_ahead.cap config.bateria.stability.cap config.bateria.mc_shuffle.cap config.bateria.mc_jitter.cap
// chaves: config.bateria.whatif.cap config.bateria.whatif.cap_outros config.bateria.whatif.cap_resto config.bateria.whatif.cap_so_outros config.bateria.whatif.cap_nenhum config.bateria.stress.cap
// chaves: config.bateria.multi_tf.cap_lista config.bateria.multi_tf.cap config.bateria.multi_tf.cap_topo config.bateria.e config.bateria.cross_market.cap_vazio config.bateria.cross_market.cap_min config.bateria.cross_market.cap config.bateria.walk_forward.cap
export function legendaDaEtapa(check, cfg = {}) {
  const p = (k) => param(check, cfg, k);
  const key = check && check.key;
  if (key === 'oos2') return p('oos2_pct') > 0 ? t('config.bateria.oos2.cap', { pct: n(p('oos2_pct')) }) : t('config.bateria.oos2.cap_zero');
  if (key === 'look_ahead') return t('config.bateria.look_ahead.cap');
  if (key === 'stability') return t('config.bateria.stability.cap', { n: VARIACOES_ESTABILIDADE, vary: n(p('stab_vary_pct')), surv: n(p('stab_survival_pct')) });
  if (key === 'mc_shuffle') return t('config.bateria.mc_shuffle.cap', { sims: n(p('mc_simulations')), ruin: n(p('mc_ruin_pct')), retdd: n(p('mc_min_retdd'), 1) });
  if (key === 'mc_jitter') return t('config.bateria.mc_jitter.cap', { n: n(p('mc_hist_rodadas')), pct: n(p('mc_profitable_pct')) });
  if (key === 'whatif') {
    const pr = (check && check.params) || {};
    const outros = CENARIOS.slice(1).some(([k]) => !!pr[k]);
    if (pr.cen_sem_melhores !== false) {
      return t('config.bateria.whatif.cap', { pct: n(p('whatif_remove_pct')) }) + ' ' + t(outros ? 'config.bateria.whatif.cap_outros' : 'config.bateria.whatif.cap_resto');
    }
    return t(outros ? 'config.bateria.whatif.cap_so_outros' : 'config.bateria.whatif.cap_nenhum');
  }
  if (key === 'stress') return t('config.bateria.stress.cap', { surv: n(p('rob_survival_pct')) });
  if (key === 'multi_tf') {
    const a = alvosDoMultiTf(cfg);
    if (!a.alvos.length) return t('config.bateria.multi_tf.cap_topo', { tf: a.base });
    return t(a.escolhidos ? 'config.bateria.multi_tf.cap_lista' : 'config.bateria.multi_tf.cap', { lista: juntar(a.alvos), n: n(p('mtf_min_profitable')) });
  }
  if (key === 'cross_market') {
    if (!(Array.isArray(cfg.xm_symbols) && cfg.xm_symbols.length)) return t('config.bateria.cross_market.cap_vazio');
    return p('xm_require_profitable') > 0 ? t('config.bateria.cross_market.cap_min', { n: n(p('xm_require_profitable')) }) : t('config.bateria.cross_market.cap');
  }
  if (key === 'walk_forward') return t('config.bateria.walk_forward.cap', { pct: n(p('wfm_pct_profitable_runs')) });
  return '';
}

// Drawing helpers: every animated element carries its delay (--dl) and, where it applies, its
// duration (--du).
const estilo = (dl, du) => `style="--dl:${dl.toFixed(2)}s${du ? `;--du:${du}s` : ''}"`;
const rotulo = (x, y, s, dl = 0.3, extra = '') => `<text class="fb-rot" x="${x}" y="${y}" ${estilo(dl)} ${extra}>${esc(s)}</text>`;
function linha(pts, classe = '', dl = 0, du = 1.1) {
  const d = pts.map(([x, y], i) => `${i ? 'L' : 'M'}${x.toFixed(1)} ${y.toFixed(1)}`).join('');
  return `<path class="fb-linha ${classe}" d="${d}" pathLength="1" ${estilo(dl, du)}/>`;
}
const marca = (x, y, ok, dl) => `<g class="fb-marca ${ok ? 'ok' : 'ruim'}" ${estilo(dl)} transform="translate(${x.toFixed(1)} ${y.toFixed(1)})">`
  + `<circle r="7"/><path d="${ok ? 'M-3 0l2 2.5 4-5' : 'M-3-3l6 6M3-3l-6 6'}"/></g>`;
const chip = (x, y, s, dl, classe = '') => `<g class="fb-marca fb-chip ${classe}" ${estilo(dl)} transform="translate(${x} ${y})"><rect x="0" y="-11" width="${8 + s.length * 6.2}" height="17" rx="8"/><text x="6" y="1">${esc(s)}</text></g>`;

// Points of a series scaled into a box.
function escalar(vals, x0, x1, y0, y1, min = Math.min(...vals), max = Math.max(...vals)) {
  const k = vals.length > 1 ? (x1 - x0) / (vals.length - 1) : 0;
  return vals.map((v, i) => [x0 + i * k, y1 - ((v - min) / (max - min || 1)) * (y1 - y0)]);
}

function velasSVG(velas, x0, larg, y0, y1, extra = () => '') {
  const min = Math.min(...velas.map((v) => v.l));
  const max = Math.max(...velas.map((v) => v.h));
  const y = (v) => y1 - ((v - min) / (max - min || 1)) * (y1 - y0);
  return velas.map((v, i) => {
    const x = x0 + i * larg + larg / 2;
    return `<g class="fb-vela ${v.c >= v.o ? 'sobe' : 'desce'}${v.mexe ? ' fb-balanca' : ''}" style="--mx:${(v.mexe || 0) * 8}px;--dl:${(i * 0.03).toFixed(2)}s">`
      + `<line x1="${x}" x2="${x}" y1="${y(v.h).toFixed(1)}" y2="${y(v.l).toFixed(1)}"/><rect x="${x - larg * 0.3}" y="${Math.min(y(v.o), y(v.c)).toFixed(1)}" width="${larg * 0.6}" height="${Math.max(1, Math.abs(y(v.o) - y(v.c))).toFixed(1)}"/>${extra(i, x, y)}</g>`;
  }).join('');
}

// chaves: config.bateria.vis.oos2 config.bateria.vis.so_informa config.bateria.vis.leu_futuro config.bateria.vis.sinal_todo config.bateria.vis.sinal_cortado config.bateria.vis.param_a config.bateria.vis.param_b
// chaves: config.bateria.vis.seus_numeros config.bateria.vis.variacoes config.bateria.vis.mesmo_fim config.bateria.vis.tombo config.bateria.vis.ordens config.bateria.vis.precos_mexidos config.bateria.vis.rodadas
// chaves: config.bateria.vis.min_lucro config.bateria.vis.original config.bateria.vis.sem_melhores config.bateria.vis.seu_tf config.bateria.vis.mesma_regra config.bateria.vis.seu_ativo config.bateria.vis.vizinho
// chaves: config.bateria.vis.min_lucram config.bateria.vis.escolhe_passado config.bateria.vis.testa_seguinte
// chaves: config.bateria.vis.estresse_0 config.bateria.vis.estresse_1 config.bateria.vis.estresse_2 config.bateria.vis.estresse_3 config.bateria.vis.estresse_4 config.bateria.vis.estresse_5 config.bateria.vis.estresse_6 config.bateria.vis.estresse_7 config.bateria.vis.estresse_8
const DESENHOS = {
  oos2(check, cfg) {
    const share = param(check, cfg, 'oos2_pct');
    const is = param(check, cfg, 'is_pct');
    const oos = Math.max(0, 100 - is - share);
    const x = (pct) => 24 + (472 * pct) / 100;
    let h = `<rect class="fb-zona is" x="24" y="40" width="${(472 * is) / 100}" height="160"/>` + rotulo(30, 34, 'IS · ' + n(is) + '%', 0.1);
    h += `<rect class="fb-zona oos" x="${x(is)}" y="40" width="${(472 * oos) / 100}" height="160"/>` + rotulo(x(is) + 6, 34, 'OOS · ' + n(oos) + '%', 0.2);
    const pts = escalar(DADOS.curva, 24, 496, 60, 190);
    if (share > 0) {
      const corte = Math.floor((pts.length * (100 - share)) / 100);
      h += `<rect class="fb-zona oos2" x="${x(100 - share)}" y="40" width="${(472 * share) / 100}" height="160"/>`
        + rotulo(x(100 - share) + 6, 34, t('config.bateria.vis.oos2') + ' · ' + n(share) + '%', 0.3)
        + linha(pts.slice(0, corte + 1), '', 0.2) + linha(pts.slice(corte), 'destaque', 1.35, 0.8)
        + `<g class="fb-selo" ${estilo(1.35)}><rect x="${x(100 - share)}" y="40" width="${(472 * share) / 100}" height="160" fill="url(#fb-hachura)"/>`
        + `<text x="${x(100 - share) + (236 * share) / 100}" y="125" text-anchor="middle" class="fb-cadeado">🔒</text></g>`
        + chip(x(100 - share) + 4, 220, t('config.bateria.vis.so_informa'), 2.4);
    } else h += linha(pts, '', 0.2);
    return h;
  },
  look_ahead() {
    const sinais = [4, 9, 14, 19];
    const l = 472 / 24;
    const h = velasSVG(DADOS.velas, 24, l, 50, 170, (i, x) => (sinais.includes(i)
      ? `<g class="fb-sinal${i === 14 ? ' falso' : ''}"><circle cx="${x}" cy="40" r="4" class="todo"/><circle cx="${x}" cy="186" r="4" class="cortado"/></g>` : ''));
    // The cut halts at each of the four signals (--x1..--x4: its offsets from the first candle).
    return h + `<line class="fb-corte" x1="24" x2="24" y1="30" y2="196" style="${sinais.map((i, k) => `--x${k + 1}:${((i + 0.5) * l).toFixed(1)}px`).join(';')}"/>`
      + marca(24 + 14.5 * l, 206, false, 2.2) + rotulo(24 + 14.5 * l + 12, 210, t('config.bateria.vis.leu_futuro'), 2.3)
      + rotulo(24, 228, '● ' + t('config.bateria.vis.sinal_todo'), 0.4) + rotulo(260, 228, '○ ' + t('config.bateria.vis.sinal_cortado'), 0.5);
  },
  stability(check, cfg) {
    const vary = param(check, cfg, 'stab_vary_pct');
    const cx = 260;
    const cy = 120;
    let h = `<line class="fb-eixo" x1="60" x2="460" y1="${cy}" y2="${cy}"/><line class="fb-eixo" x1="${cx}" x2="${cx}" y1="24" y2="216"/>`
      + rotulo(40, cy + 16, '\u2212' + n(vary) + '%', 0.1) + rotulo(440, cy + 16, '+' + n(vary) + '%', 0.1) + rotulo(cx + 6, 30, t('config.bateria.vis.param_b'), 0.15)
      + rotulo(380, cy - 6, t('config.bateria.vis.param_a'), 0.15);
    DADOS.vizinhos.forEach((v, i) => {
      const x = 60 + v.x * 400;
      const y = 24 + v.y * 192;
      h += linha([[cx, cy], [x, y]], 'fina', 0.3 + i * 0.07, 0.4) + marca(x, y, !v.falha, 0.6 + i * 0.07);
    });
    return h + `<circle class="fb-centro" cx="${cx}" cy="${cy}" r="6"/>` + rotulo(cx + 10, cy + 22, t('config.bateria.vis.seus_numeros'), 0.2)
      + rotulo(24, 232, t('config.bateria.vis.variacoes', { n: VARIACOES_ESTABILIDADE }), 0.3);
  },
  mc_shuffle(check, cfg) {
    const todas = [DADOS.curva, ...DADOS.embaralhos.map((e) => e.curva)].flat();
    const min = Math.min(...todas);
    const max = Math.max(...todas);
    let h = rotulo(24, 28, t('config.bateria.vis.ordens', { n: n(param(check, cfg, 'mc_simulations')) }), 0.05);
    DADOS.embaralhos.forEach((e, i) => { h += linha(escalar(e.curva, 24, 480, 44, 210, min, max), e.ruim ? 'ruim fina' : 'fina apagada', i * 0.05); });
    const real = escalar(DADOS.curva, 24, 480, 44, 210, min, max);
    const pior = DADOS.embaralhos.filter((e) => e.ruim).sort((a, b) => maiorQueda(b.curva) - maiorQueda(a.curva))[0];
    const pts = escalar(pior.curva, 24, 480, 44, 210, min, max);
    let pico = 0;
    let fundo = 0;
    let melhor = 0;
    let pk = 0;
    pior.curva.forEach((v, i) => { if (v > pior.curva[pk]) pk = i; if (pior.curva[pk] - v > melhor) { melhor = pior.curva[pk] - v; pico = pk; fundo = i; } });
    const fim = real[real.length - 1];
    return h + linha(real, 'destaque', 1.4) + marca(fim[0], fim[1], true, 2.4) + rotulo(fim[0] - 90, fim[1] - 12, t('config.bateria.vis.mesmo_fim'), 2.5)
      + `<path class="fb-colchete fb-rot" ${estilo(2.2)} d="M${pts[fundo][0] + 8} ${pts[pico][1]}h6V${pts[fundo][1]}h-6"/>`
      + rotulo(pts[fundo][0] + 18, (pts[pico][1] + pts[fundo][1]) / 2, t('config.bateria.vis.tombo'), 2.3, 'class="fb-rot ruim"');
  },
  mc_jitter(check, cfg) {
    const k = Math.min(40, Math.max(0, Math.round(param(check, cfg, 'mc_hist_rodadas'))));
    const vs = DADOS.variantes.slice(0, k);
    const todas = [DADOS.curva2, ...vs].flat();
    const min = Math.min(...todas);
    const max = Math.max(...todas);
    let h = velasSVG(DADOS.mexidas, 24, 14, 60, 190) + rotulo(24, 214, t('config.bateria.vis.precos_mexidos'), 0.2)
      + rotulo(220, 28, t('config.bateria.vis.rodadas'), 0.05);
    vs.forEach((c, i) => { h += linha(escalar(c, 220, 496, 44, 200, min, max), c[c.length - 1] <= 0 ? 'ruim fina' : 'fina apagada', 0.2 + i * 0.03); });
    return h + linha(escalar(DADOS.curva2, 220, 496, 44, 200, min, max), 'destaque', 1.6)
      + chip(330, 226, t('config.bateria.vis.min_lucro', { pct: n(param(check, cfg, 'mc_profitable_pct')) }), 2.4);
  },
  whatif(check, cfg) {
    const pct = param(check, cfg, 'whatif_remove_pct');
    const tira = Math.max(1, Math.ceil((40 * pct) / 100));
    const melhores = DADOS.base.map((x, i) => [x, i]).sort((a, b) => b[0] - a[0]).slice(0, tira).map(([, i]) => i);
    const sem = acumular(DADOS.base.map((x, i) => (melhores.includes(i) ? 0 : x)));
    const min = Math.min(...DADOS.curva, ...sem, 0);
    const max = Math.max(...DADOS.curva, ...sem);
    const orig = escalar(DADOS.curva, 24, 360, 40, 210, min, max);
    let h = linha(orig, 'apagada', 0) + rotulo(24, 28, t('config.bateria.vis.original'), 0.1);
    melhores.forEach((i, k) => { h += `<circle class="fb-marca ruim fb-anel" cx="${orig[i][0]}" cy="${orig[i][1]}" r="6" ${estilo(1.1 + k * 0.1)}/>`; });
    h += linha(escalar(sem, 24, 360, 40, 210, min, max), 'destaque', 1.5) + rotulo(200, 228, t('config.bateria.vis.sem_melhores', { pct: n(pct) }), 1.8);
    const pr = (check && check.params) || {};
    CENARIOS.forEach(([k, nome], i) => {
      const on = k === 'cen_sem_melhores' ? pr[k] !== false : !!pr[k];
      h += `<g class="fb-rot fb-cen${on ? ' on' : ''}" ${estilo(0.4 + i * 0.1)} transform="translate(380 ${50 + i * 34})"><rect width="22" height="12" rx="6"/><circle cx="${on ? 16 : 6}" cy="6" r="4"/><text x="28" y="10">${esc(t(nome))}</text></g>`;
    });
    return h;
  },
  stress() {
    const fatores = [0.25, 0.5, 0.4, 0.8, 0.3, 0.7, 0.55, 1.25, 1.15];
    const final = DADOS.curva[DADOS.curva.length - 1];
    let h = '';
    fatores.forEach((a, i) => {
      const custo = (a * final) / 40;
      const c = acumular(DADOS.base.map((x) => x - custo));
      const x0 = 24 + (i % 3) * 160;
      const y0 = 16 + Math.floor(i / 3) * 74;
      const ruim = c[c.length - 1] <= 0;
      h += `<g class="fb-tile${ruim ? ' ruim' : ''}"><rect class="fb-rot" x="${x0}" y="${y0}" width="150" height="66" rx="6" ${estilo(i * 0.16)}/>`
        + rotulo(x0 + 6, y0 + 13, t(`config.bateria.vis.estresse_${i}`), i * 0.16)
        + linha(escalar(c, x0 + 6, x0 + 144, y0 + 20, y0 + 60, Math.min(...c, 0), Math.max(...DADOS.curva)), ruim ? 'ruim' : '', 0.1 + i * 0.16, 0.7)
        + marca(x0 + 138, y0 + 12, !ruim, 0.8 + i * 0.16) + '</g>';
    });
    return h;
  },
  multi_tf(check, cfg) {
    const a = alvosDoMultiTf(cfg);
    const ordem = (tf) => { const i = ESCADA_TF.indexOf(tf); return i < 0 ? 99 : i; };
    const tfs = [a.base, ...a.alvos.slice(0, 3)].sort((x, y) => ordem(x) - ordem(y));
    const acima = tfs.filter((tf) => ordem(tf) > ordem(a.base));
    const w = 472 / tfs.length;
    return tfs.map((tf, i) => {
      const x0 = 24 + i * w;
      let nota;
      if (tf === a.base) nota = rotulo(x0 + 8, 200, t('config.bateria.vis.seu_tf'), 0.3);
      else if (ordem(tf) < ordem(a.base)) nota = chip(x0 + 8, 200, t('config.bateria.vis.so_informa'), 0.9 + i * 0.2);
      else nota = marca(x0 + w / 2, 200, acima.length === 1 || acima.indexOf(tf) > 0, 0.9 + i * 0.2);
      return `<rect class="fb-rot fb-caixa${tf === a.base ? ' base' : ''}" x="${x0 + 4}" y="24" width="${w - 8}" height="190" rx="8" ${estilo(i * 0.15)}/>`
        + rotulo(x0 + 12, 44, tf, i * 0.15) + linha(escalar(tf === a.base ? DADOS.curva : DADOS.embaralhos[i].curva, x0 + 12, x0 + w - 12, 60, 170), tf === a.base ? 'destaque' : '', 0.2 + i * 0.15, 0.8) + nota;
    }).join('');
  },
  cross_market(check, cfg) {
    const viz = Array.isArray(cfg.xm_symbols) ? cfg.xm_symbols.slice(0, 3) : [];
    const min = param(check, cfg, 'xm_require_profitable');
    let h = chip(200, 32, t('config.bateria.vis.mesma_regra'), 0.05)
      + `<rect class="fb-rot fb-caixa base" x="24" y="70" width="110" height="100" rx="8" ${estilo(0.1)}/>` + rotulo(32, 88, t('config.bateria.vis.seu_ativo'), 0.1)
      + linha(escalar(DADOS.curva, 32, 126, 100, 160), 'destaque', 0.2, 0.7);
    for (let i = 0; i < 3; i++) {
      const x0 = 160 + i * 114;
      h += linha([[260, 40], [x0 + 50, 70]], 'fina', 0.3 + i * 0.1, 0.4)
        + `<rect class="fb-rot fb-caixa${viz.length ? '' : ' vazia'}" x="${x0}" y="70" width="100" height="100" rx="8" ${estilo(0.4 + i * 0.15)}/>`;
      if (viz.length) {
        if (i < viz.length) {
          h += rotulo(x0 + 8, 88, t('config.bateria.vis.vizinho', { n: i + 1 }) + ' · ' + viz[i], 0.4 + i * 0.15)
            + linha(escalar(DADOS.embaralhos[i + 3].curva, x0 + 8, x0 + 92, 100, 160), '', 0.6 + i * 0.15, 0.7);
        }
      } else h += rotulo(x0 + 44, 128, '?', 0.4 + i * 0.15);
    }
    return h + (min > 0 ? chip(24, 212, t('config.bateria.vis.min_lucram', { n: n(min) }), 1.6) : chip(24, 212, t('config.bateria.vis.so_informa'), 1.6));
  },
  walk_forward() {
    const resultados = [true, true, false, true, true];
    return resultados.map((ok, i) => {
      const x = 24 + i * 48;
      const y = 30 + i * 34;
      return `<g class="fb-wf" ${estilo(i * 0.4)}><rect class="escolhe" x="${x}" y="${y}" width="160" height="22" rx="4"/>`
        + `<rect class="testa" x="${x + 160}" y="${y}" width="54" height="22" rx="4"/></g>` + marca(x + 230, y + 11, ok, 0.4 + i * 0.4);
    }).join('') + rotulo(24, 222, '■ ' + t('config.bateria.vis.escolhe_passado'), 0.2) + rotulo(260, 222, '■ ' + t('config.bateria.vis.testa_seguinte'), 0.3, 'class="fb-rot testa-t"');
  },
};

export function painelDaEtapa(check, cfg = {}) {
  const key = check && check.key;
  if (!TEM_ANIMACAO.includes(key)) return '';
  const grade = [60, 100, 140, 180].map((y) => `<line class="fb-grade" x1="16" x2="504" y1="${y}" y2="${y}"/>`).join('');
  return `<div class="fbt-stage" data-etapa="${key}"><svg viewBox="0 0 520 240" role="img" aria-label="${esc(legendaDaEtapa(check, cfg))}">`
    + '<defs><pattern id="fb-hachura" width="6" height="6" patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="6" height="6" class="fb-hachura-fundo"/><line x1="0" y1="0" x2="0" y2="6" class="fb-hachura-traco"/></pattern></defs>'
    + grade + DESENHOS[key](check, cfg) + `</svg></div><p class="fbt-txt">${esc(legendaDaEtapa(check, cfg))}</p>`;
}

export const CSS_BATERIA = `<style id="css-bateria">
.fbt-stage{border:1px solid var(--edge);border-radius:10px;background:var(--ink-950);overflow:hidden}
.fbt-stage svg{display:block;width:100%;height:auto;font:10.5px var(--f,'DM Sans',sans-serif)}
.fbt-txt{color:var(--muted);font-size:12.5px;line-height:1.6;margin:8px 2px 0}
.fbt-stage text{fill:var(--muted)}.fbt-stage .fb-grade{stroke:var(--edge);stroke-dasharray:2 4}
.fb-linha{fill:none;stroke:var(--text);stroke-width:1.6;stroke-linejoin:round}.fb-linha.fina{stroke-width:.9}.fb-linha.apagada{stroke:var(--faint);opacity:.55}
.fb-linha.destaque{stroke:var(--marca);stroke-width:2.2}.fb-linha.ruim{stroke:var(--red)}
.fb-zona.is{fill:var(--ink-900)}.fb-zona.oos{fill:var(--ink-800)}.fb-zona.oos2{fill:color-mix(in srgb,var(--marca) 12%,transparent)}
.fb-hachura-fundo{fill:var(--ink-900)}.fb-hachura-traco{stroke:var(--edge-strong);stroke-width:2}.fb-cadeado{font-size:20px}
.fb-marca circle{fill:var(--ink-900);stroke-width:1.6}.fb-marca path{fill:none;stroke-width:1.8;stroke-linecap:round}
.fb-marca.ok circle,.fb-marca.ok path{stroke:var(--green)}.fb-marca.ruim circle,.fb-marca.ruim path{stroke:var(--red)}
circle.fb-anel{fill:none;stroke:var(--red);stroke-width:1.6}
.fb-chip rect{fill:var(--ink-900);stroke:var(--edge-strong)}.fb-chip text{fill:var(--text)}
.fb-vela line{stroke-width:1}.fb-vela.sobe line,.fb-vela.sobe rect{stroke:var(--green);fill:var(--green)}.fb-vela.desce line,.fb-vela.desce rect{stroke:var(--red);fill:var(--red)}
.fb-sinal .todo{fill:var(--marca)}.fb-sinal .cortado{fill:none;stroke:var(--marca)}.fb-sinal.falso .cortado{opacity:0}
.fb-corte{stroke:var(--accent);stroke-width:1.5;stroke-dasharray:4 3}
.fb-eixo{stroke:var(--edge-strong)}.fb-centro{fill:var(--marca)}.fb-colchete{fill:none;stroke:var(--red)}text.ruim{fill:var(--red)}
.fb-cen rect{fill:var(--ink-800)}.fb-cen circle{fill:var(--muted)}.fb-cen.on rect{fill:var(--marca)}.fb-cen.on circle{fill:var(--ink-950)}
.fb-tile rect{fill:var(--ink-900);stroke:var(--edge)}.fb-tile.ruim rect{stroke:var(--red)}
.fb-caixa{fill:var(--ink-900);stroke:var(--edge)}.fb-caixa.base{stroke:var(--marca)}.fb-caixa.vazia{stroke-dasharray:4 4}
.fb-wf .escolhe{fill:var(--ink-800)}.fb-wf .testa{fill:var(--marca)}.testa-t{fill:var(--marca)!important}
:root:not(.reduz) .fbt-stage{animation:fb-entra .35s ease both}
:root:not(.reduz) .fbt-txt{animation:fb-sobe .45s ease .08s both}
:root:not(.reduz) .fb-linha{stroke-dasharray:1;stroke-dashoffset:1;animation:fb-traca var(--du,1.1s) ease-out var(--dl,0s) forwards}
:root:not(.reduz) .fb-rot{animation:fb-sobe .45s ease var(--dl,0s) both}
:root:not(.reduz) .fb-marca{transform-box:fill-box;transform-origin:center;animation:fb-pula .4s cubic-bezier(.3,1.6,.5,1) var(--dl,0s) both}
:root:not(.reduz) .fb-wf{animation:fb-desliza .55s ease var(--dl,0s) both}
:root:not(.reduz) .fb-selo{animation:fb-some .6s ease var(--dl,0s) forwards}
:root:not(.reduz) .fb-corte{animation:fb-varre 2.9s ease-in-out forwards}
:root:not(.reduz) .fb-balanca{animation:fb-balanca 1.6s ease-in-out var(--dl,0s) infinite alternate}
:root.reduz .fb-selo{opacity:0}:root.reduz .fb-corte{transform:translateX(var(--x4))}
@keyframes fb-entra{from{opacity:0}}@keyframes fb-sobe{from{opacity:0;transform:translateY(6px)}}@keyframes fb-traca{to{stroke-dashoffset:0}}
@keyframes fb-pula{from{opacity:0;transform:scale(.2)}}@keyframes fb-desliza{from{opacity:0;transform:translateX(-30px)}}@keyframes fb-some{to{opacity:0}}
@keyframes fb-varre{0%{transform:translateX(0)}16%,25%{transform:translateX(var(--x1))}41%,50%{transform:translateX(var(--x2))}66%,75%{transform:translateX(var(--x3))}91%,100%{transform:translateX(var(--x4))}}@keyframes fb-balanca{from{transform:translateY(calc(-1 * var(--mx)))}to{transform:translateY(var(--mx))}}
</style>`;
