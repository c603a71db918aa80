// The launch station's scene: a canvas that pictures the factory at work. The mine view scrolls
// synthetic candles per timeframe, carries the palette's blocks on orbits around a sphere that
// fills with candidates; a stage view draws an example of that stage's test passing or failing.
import { t } from '/web/app.js';
import { mulberry32 } from '/web/screens/bateria_anim.js';

export const CENA_ESCADA = ['M5', 'M15', 'M30', 'H1', 'H4', 'D1'];
const VELOCIDADE = { M5: 52, M15: 44, M30: 31, H1: 22, H4: 13, D1: 8 };
const HORAS_POR_BARRA = { M5: 1 / 12, M15: 0.25, M30: 0.5, H1: 1, H4: 4, D1: 24 };
const MEDIAS = ['SMA', 'EMA', 'WMA', 'SMMA', 'DEMA', 'TEMA', 'HMA', 'KAMA', 'VIDYA', 'ICHIMOKU', 'SAR', 'SUPERTREND', 'HEIKEN'];
const BANDAS = ['BB', 'KELTNER', 'ENVELOPES', 'DONCHIAN', 'PCHANNEL'];
const OSCILADORES = ['ADX', 'ADXW', 'AROON', 'VORTEX', 'HURST', 'VOLREGIME', 'STDDEV', 'VOLHOUR'];

const maiusculas = (lista) => (Array.isArray(lista) ? lista.map((x) => String(x).toUpperCase()) : []);

// Confirmation timeframes: those of the list after the chart timeframe on the ladder (all of them
// when the timeframe is not on the ladder).
export function confirmacoesDoTf(tf, lista) {
  const i = CENA_ESCADA.indexOf(String(tf || '').toUpperCase());
  const l = maiusculas(lista);
  return i < 0 ? l : l.filter((x) => CENA_ESCADA.indexOf(x) > i);
}

export function vizinhosDoTf(tf, lista) {
  const base = String(tf || '').toUpperCase();
  const l = maiusculas(lista).filter((x) => x !== base);
  if (l.length) return l;
  const i = CENA_ESCADA.indexOf(base);
  return i < 0 ? [] : CENA_ESCADA.slice(i + 1, i + 3);
}

export function receitaDaFabrica({ cfg = {}, paleta, categorias, mtfDoCatalogo, curto, checksDef } = {}) {
  const blocos = maiusculas(paleta);
  const tem = new Set();
  const cats = categorias && typeof categorias === 'object' ? categorias : {};
  const usada = (c) => Array.isArray(cats[c]) && cats[c].some((b) => blocos.includes(String(b && b.code ? b.code : b).toUpperCase()));
  const algum = (lista) => lista.some((b) => blocos.includes(b));
  if (algum(MEDIAS)) tem.add('media');
  if (blocos.includes('VWAP')) tem.add('vwap');
  if (algum(BANDAS)) tem.add('banda');
  if (usada('momentum') || algum(OSCILADORES)) tem.add('osc');
  if (usada('volume')) tem.add('volume');
  if (usada('estrutura') || blocos.includes('FRACTALS')) tem.add('estrutura');
  if (usada('candle')) tem.add('velas');
  if (usada('relacional')) tem.add('relacional');
  let janela = null;
  if (cfg.session_on) {
    const ini = Number(cfg.session_start);
    const fim = Number(cfg.session_end);
    const horas = ((fim - ini) % 24 + 24) % 24;
    if (Number.isFinite(horas) && horas >= 1 && horas <= 23) janela = [ini, fim];
  }
  const checks = Array.isArray(cfg.checks) ? cfg.checks : [];
  const whatif = checks.find((c) => c && c.key === 'whatif') || (Array.isArray(checksDef) ? checksDef.find((c) => c.key === 'whatif') : null);
  const p = (whatif && whatif.params) || {};
  return {
    familia: cfg.preset || 'padrao', tf: cfg.timeframe || '',
    mtf: cfg.mtf ? confirmacoesDoTf(cfg.timeframe, mtfDoCatalogo) : [],
    blocos: blocos.map((b) => (curto && curto[b]) || b), janela, tem: [...tem],
    vizinhos: vizinhosDoTf(cfg.timeframe, cfg.mtf_timeframes), ativosVizinhos: Array.isArray(cfg.xm_symbols) ? cfg.xm_symbols : [],
    divisao: { is: Number(cfg.is_pct) || 60, oos2: Number(cfg.oos2_pct) || 0 },
    semMelhores: p.cen_sem_melhores === false ? null : Number(p.whatif_remove_pct ?? 5),
  };
}

function velas(rnd, k) {
  const out = [];
  let c = 0.5;
  for (let i = 0; i < k; i++) {
    const o = c;
    c = Math.min(0.92, Math.max(0.08, c + (rnd() - 0.5) * 0.09));
    out.push({ o, c, h: Math.max(o, c) + rnd() * 0.04, l: Math.min(o, c) - rnd() * 0.04 });
  }
  return out;
}

// chaves: nf.cena.janela
export function criarCena(canvas, { cor = () => '', reduz = () => false } = {}) {
  const g = canvas.getContext('2d');
  let W = 0;
  let H = 0;
  let cores = {};
  let receita = { blocos: [], tem: [], tf: '', mtf: [] };
  let vista = { chave: 'mina', info: { parado: true, nivel: 0 } };
  let quadroId = 0;
  let antes = 0;
  let tempo = 0;
  let fade = 1;
  let creditos = 0;
  let semente = 7;
  let exemplo = null;
  const bandas = new Map();
  const pontos = [];
  for (let i = 0; i < 460; i++) {  // a Fibonacci sphere: points spread by the golden angle
    const y = 1 - (2 * (i + 0.5)) / 460;
    const r = Math.sqrt(1 - y * y);
    const a = i * Math.PI * (3 - Math.sqrt(5));
    pontos.push([Math.cos(a) * r, y, Math.sin(a) * r]);
  }
  const aneis = [];

  function tema() {
    cores = {};
    for (const nome of ['--text', '--muted', '--faint', '--marca', '--green', '--red', '--edge', '--edge-strong', '--ink-950', '--ink-900']) {
      cores[nome] = cor(nome) || '#888';
    }
    cores.fonte = cor('--f') || "'DM Sans', sans-serif";
    cores.familia = cor('--nf-fam-' + receita.familia) || cores['--muted'];
  }

  function medir() {
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const caixa = canvas.getBoundingClientRect();
    W = Math.max(0, caixa.width);
    H = Math.max(0, caixa.height);
    canvas.width = Math.round(W * dpr);
    canvas.height = Math.round(H * dpr);
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
  }

  function banda(tf) {
    if (!bandas.has(tf)) bandas.set(tf, { velas: velas(mulberry32(tf.length * 97 + tf.charCodeAt(0)), 220), x: 0 });
    return bandas.get(tf);
  }

  function desenharMina(dt) {
    const largo = W >= 500;
    const cw = largo ? W * 0.4 : W;
    const ch = largo ? H : H / 2;
    const tfs = [receita.tf || 'H1', ...(receita.mtf || [])];
    const parado = vista.info.parado;
    tfs.forEach((tf, i) => {
      const b = banda(tf);
      const larg = 7 + 2.2 * i;
      b.x += dt * (VELOCIDADE[tf] || 20) * (parado ? 0.35 : 1);
      const altura = ch / tfs.length;
      const topo = i * altura;
      const total = b.velas.length * larg;
      const desloc = b.x % total;
      if (i === 0 && receita.janela) {
        const hb = HORAS_POR_BARRA[tf] || 1;
        const barrasDia = Math.max(1, Math.round(24 / hb));
        const [ini, fim] = receita.janela;
        g.fillStyle = cores['--marca'];
        g.globalAlpha = 0.08;
        for (let k = -1; k * barrasDia * larg < cw + total; k++) {
          const x0 = k * barrasDia * larg + (ini / hb) * larg - desloc;
          const dur = (((fim - ini) % 24) + 24) % 24;
          g.fillRect(x0, topo, (dur / hb) * larg, altura);
        }
        g.globalAlpha = 1;
      }
      for (let k = 0; k < b.velas.length; k++) {
        const x = k * larg - desloc;
        const xx = x < -larg ? x + total : x;
        if (xx > cw) continue;
        const v = b.velas[k];
        const y = (p) => topo + altura * (1 - p) * 0.9 + altura * 0.05;
        g.strokeStyle = g.fillStyle = v.c >= v.o ? cores['--green'] : cores['--red'];
        g.beginPath();
        g.moveTo(xx + larg / 2, y(v.h));
        g.lineTo(xx + larg / 2, y(v.l));
        g.stroke();
        g.fillRect(xx + 1, Math.min(y(v.o), y(v.c)), larg - 2, Math.max(1, Math.abs(y(v.o) - y(v.c))));
      }
      g.fillStyle = cores['--faint'];
      g.font = '10px ' + cores.fonte;
      g.fillText(tf, 6, topo + 12);
      if (i === 0 && receita.janela) g.fillText(t('nf.cena.janela'), 36, topo + 12);
    });
    const cx = largo ? cw + (W - cw) / 2 : W / 2;
    const cy = largo ? H / 2 : H * 0.75;
    const R = largo ? Math.max(26, Math.min(0.3 * H, ((W - 0.4 * W - 24 - 8) / 2 - 46) / 1.42))
      : Math.max(24, Math.min(0.14 * H, (W / 2 - 50) / 1.42));
    const giro = tempo * (vista.info.minerando ? 0.6 : 0.15);
    const nivel = Math.max(0, Math.min(1, Number(vista.info.nivel) || 0));
    const linha = cy + R - 2 * R * nivel;
    for (const [x, y, z] of pontos) {
      const xr = x * Math.cos(giro) + z * Math.sin(giro);
      const zr = -x * Math.sin(giro) + z * Math.cos(giro);
      const px = cx + xr * R;
      const py = cy + y * R;
      const onda = linha + Math.sin(px * 0.08 + tempo * 2) * 2;
      g.fillStyle = py > onda ? cores.familia : cores['--faint'];
      g.globalAlpha = 0.35 + 0.65 * ((zr + 1) / 2);
      g.fillRect(px, py, 1.6, 1.6);
    }
    g.globalAlpha = 1;
    const chips = [...receita.blocos, ...(receita.janela ? [t('nf.cena.janela')] : [])].slice(0, 8);
    chips.forEach((nome, i) => {
      const orbita = i % 2;
      const [rx, ry, incl, vel] = orbita ? [1.2, 0.52, 0.58, -0.22] : [1.42, 0.34, -0.3, 0.3];
      const a = tempo * vel + (i / Math.max(1, chips.length)) * Math.PI * 2;
      const ox = Math.cos(a) * R * rx;
      const oy = Math.sin(a) * R * ry;
      const x = cx + ox * Math.cos(incl) - oy * Math.sin(incl);
      const y = cy + ox * Math.sin(incl) + oy * Math.cos(incl);
      g.globalAlpha = Math.sin(a) < 0 ? 0.45 : 1;
      g.fillStyle = cores['--ink-900'];
      g.strokeStyle = cores['--edge-strong'];
      g.font = '10px ' + cores.fonte;
      const w = g.measureText(nome).width + 10;
      g.fillRect(x - w / 2, y - 8, w, 16);
      g.strokeRect(x - w / 2, y - 8, w, 16);
      g.fillStyle = cores['--text'];
      g.fillText(nome, x - w / 2 + 5, y + 4);
    });
    g.globalAlpha = 1;
    if (vista.info.minerando && creditos > 0 && Math.random() < 0.55 * dt * 1.5) {
      creditos--;
      aneis.push({ r: R * 0.3, a: 1 });
      if (aneis.length > 7) aneis.shift();
    }
    for (const anel of aneis) {
      anel.r += dt * 30;
      anel.a -= dt * 0.8;
      g.strokeStyle = cores['--marca'];
      g.globalAlpha = Math.max(0, anel.a);
      g.beginPath();
      g.arc(cx, cy, anel.r, 0, Math.PI * 2);
      g.stroke();
    }
    g.globalAlpha = 1;
    while (aneis.length && aneis[0].a <= 0) aneis.shift();
  }

  function novoExemplo() {
    const rnd = mulberry32(semente++);
    const tipo = vista.info.tipo;
    const passa = tipo === 'info' || tipo === 'pula' || tipo === 'espera' || rnd() < (vista.info.razao ?? 0.6);
    const passos = [];
    let v = 0;
    for (let i = 0; i < 60; i++) { v += (rnd() - (passa ? 0.42 : 0.56)) * 0.08; passos.push(v); }
    exemplo = { passa, passos, t: 0, chave: vista.chave, tipo };
  }

  // One stage's example: an equity path drawn with the stage's progress, then its verdict.
  function desenharEtapa(dt) {
    if (!exemplo || exemplo.chave !== vista.chave || (exemplo.tipo === 'espera') !== (vista.info.tipo === 'espera')) novoExemplo();
    exemplo.t += dt;
    const ciclo = 2.1 + 0.5 + 0.55;
    if (exemplo.t > ciclo) novoExemplo();
    const tipo = vista.info.tipo;
    const completo = vista.info.parado || reduz();
    let prog = completo ? 1 : Math.min(1, exemplo.t / 2.1);
    let alfa = 1;
    if (tipo === 'pula') { prog = 1; alfa = 0.35; }
    if (tipo === 'espera') { prog = 0; alfa = 0.35; }
    if (!completo && exemplo.t > 2.6) alfa *= 1 - 0.85 * Math.min(1, (exemplo.t - 2.6) / 0.55);
    const muda = (c) => (tipo === 'espera' ? cores['--muted'] : c);
    const x0 = 24;
    const x1 = W - 24;
    const min = Math.min(...exemplo.passos);
    const max = Math.max(...exemplo.passos);
    const y = (v) => H * 0.8 - ((v - min) / (max - min || 1)) * H * 0.6;
    g.globalAlpha = alfa;
    g.strokeStyle = muda(cores['--text']);
    g.lineWidth = 1.6;
    g.beginPath();
    const k = Math.max(1, Math.round(prog * exemplo.passos.length));
    exemplo.passos.slice(0, k).forEach((v, i) => {
      const x = x0 + (i / (exemplo.passos.length - 1)) * (x1 - x0);
      if (i) g.lineTo(x, y(v)); else g.moveTo(x, y(v));
    });
    g.stroke();
    g.lineWidth = 1;
    if (prog >= 1 && tipo !== 'espera') {
      g.fillStyle = muda(exemplo.passa ? cores['--green'] : cores['--red']);
      g.beginPath();
      g.arc(x1, y(exemplo.passos[exemplo.passos.length - 1]), 5, 0, Math.PI * 2);
      g.fill();
    }
    g.globalAlpha = 1;
  }

  function quadro(dt) {
    if (!W || !H) medir();
    if (!W || !H) return;
    const passo = Math.min(0.05, Math.max(0, dt));
    if (reduz()) fade = 1;
    tempo += passo;
    g.clearRect(0, 0, W, H);
    g.strokeStyle = cores['--edge'];
    g.globalAlpha = 0.5;
    for (let y = 20; y < H; y += 25) { g.beginPath(); g.moveTo(0, y + 0.5); g.lineTo(W, y + 0.5); g.stroke(); }
    g.globalAlpha = 1;
    if (vista.chave === 'mina') desenharMina(passo); else desenharEtapa(passo);
    if (fade < 1) {  // a change of view fades in from the background
      fade = Math.min(1, fade + passo / 0.3);
      g.fillStyle = cores['--ink-950'];
      g.globalAlpha = 1 - fade;
      g.fillRect(0, 0, W, H);
      g.globalAlpha = 1;
    }
  }

  function laco(agora) {
    const dt = antes ? (agora - antes) / 1000 : 0;
    antes = agora;
    quadro(dt);
    quadroId = requestAnimationFrame(laco);
  }

  tema();
  return {
    receita(r) { if (r) { receita = r; tema(); } return receita; },
    por(chave, info) {
      if (chave !== vista.chave) { fade = 0; exemplo = null; }
      vista = { chave, info: info || {} };
    },
    quadro,
    achou() { creditos = Math.min(3, creditos + 1); },
    tema,
    medir,
    ligar() { if (!quadroId && !reduz()) { antes = 0; quadroId = requestAnimationFrame(laco); } },
    parar() { if (quadroId) cancelAnimationFrame(quadroId); quadroId = 0; },
  };
}
