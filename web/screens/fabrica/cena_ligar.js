// The launch station's scene: a canvas that pictures the factory at work. The mine view scrolls
// synthetic candles per timeframe, carries the palette's blocks on orbits around a sphere that
// fills with candidates; a stage view draws an example of that stage's test passing or failing.
import { t } from '/web/app.js';
import { mulberry32 } from '/web/screens/bateria_anim.js';
import { blocosDaCena } from '/web/blocos.js';

export const CENA_ESCADA = ['M5', 'M15', 'M30', 'H1', 'H4', 'D1'];
const VELOCIDADE = { M5: 52, M15: 44, M30: 31, H1: 22, H4: 13, D1: 8 };
const HORAS_POR_BARRA = { M5: 1 / 12, M15: 0.25, M30: 0.5, H1: 1, H4: 4, D1: 24 };
const MEDIAS = blocosDaCena('media');
const BANDAS = blocosDaCena('banda');
const OSCILADORES = blocosDaCena('oscilador');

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
  // Short block names: a lookup function (the block descriptions) or a plain table.
  const curtoDe = typeof curto === 'function' ? curto : (b) => curto && curto[b];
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
    blocos: blocos.map((b) => curtoDe(b) || b), janela, tem: [...tem],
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
  const fila = { chave: null, itens: [], prox: 0, slots: [] };
  let particulas = [];
  let gerar = 0;
  let relogio = 0;
  let fios = null;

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
    if (!bandas.has(tf)) {
      const vs = velas(mulberry32(tf.length * 97 + tf.charCodeAt(0)), 220);
      bandas.set(tf, { velas: vs, x: 0, sobre: sobreposicoes(vs) });
    }
    return bandas.get(tf);
  }

  // The overlays of a band, one value per candle (the series wraps around like the band).
  function sobreposicoes(vs) {
    const n = vs.length;
    const c = (k) => vs[((k % n) + n) % n].c;
    const media = (k, p) => { let s = 0; for (let j = 0; j < p; j++) s += c(k - j); return s / p; };
    const rnd = mulberry32(n + 5);
    let acum = 0;
    return vs.map((v, k) => {
      const m20 = media(k, 20);
      let q = 0;
      for (let j = 0; j < 20; j++) q += (c(k - j) - m20) ** 2;
      const sd = Math.sqrt(q / 20);
      acum = k % 24 === 0 ? v.c : acum * 0.9 + v.c * 0.1;
      const sobe = (j) => Math.max(0, c(k - j) - c(k - j - 1));
      const desce = (j) => Math.max(0, c(k - j - 1) - c(k - j));
      let a = 0; let b = 0;
      for (let j = 0; j < 14; j++) { a += sobe(j); b += desce(j); }
      const ant = vs[((k - 1) % n + n) % n];
      return {
        media: media(k, 10), vwap: acum, bandaA: m20 + 2.3 * sd, bandaB: m20 - 2.3 * sd, osc: a + b > 0 ? a / (a + b) : 0.5, volume: 0.2 + 0.8 * rnd(),
        fractal: v.h >= vs[(k + 1) % n].h && v.h >= ant.h && v.h >= vs[(k + 2) % n].h && v.h >= vs[((k - 2) % n + n) % n].h,
        engolfo: v.c > v.o && ant.c < ant.o && v.c >= ant.o && v.o <= ant.c, relacional: 1 - c(k + 37),
      };
    });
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
      const tem = new Set(receita.tem || []);
      const faixaOsc = i === 0 && tem.has('osc') ? altura * 0.17 : 0;
      const faixaVol = i === 0 && tem.has('volume') ? altura * 0.15 : 0;
      const util = altura - faixaOsc - faixaVol;
      const y = (p) => topo + util * (1 - Math.max(0, Math.min(1, p))) * 0.9 + util * 0.05;
      const linhas = { media: [], vwap: [], bandaA: [], bandaB: [], osc: [], relacional: [] };
      for (let k = 0; k < b.velas.length; k++) {
        const x = k * larg - desloc;
        const xx = x < -larg ? x + total : x;
        if (xx > cw) continue;
        const v = b.velas[k];
        const o = b.sobre[k];
        if (i === 0) {
          for (const nome of Object.keys(linhas)) linhas[nome].push([xx + larg / 2, o[nome]]);
          if (faixaVol) { g.fillStyle = cores['--faint']; g.fillRect(xx + 1, topo + altura - faixaVol * o.volume, larg - 2, faixaVol * o.volume); }
          if (tem.has('estrutura') && o.fractal) { g.fillStyle = cores['--marca']; g.fillRect(xx + larg / 2 - 2, y(v.h) - 7, 4, 4); }
          if (tem.has('velas') && o.engolfo) { g.strokeStyle = cores['--marca']; g.strokeRect(xx, y(v.h) - 2, larg, y(v.l) - y(v.h) + 4); }
        }
        g.strokeStyle = g.fillStyle = v.c >= v.o ? cores['--green'] : cores['--red'];
        g.beginPath();
        g.moveTo(xx + larg / 2, y(v.h));
        g.lineTo(xx + larg / 2, y(v.l));
        g.stroke();
        g.fillRect(xx + 1, Math.min(y(v.o), y(v.c)), larg - 2, Math.max(1, Math.abs(y(v.o) - y(v.c))));
      }
      if (i === 0) {
        const curva = (pts, cor, valor = (p) => y(p)) => {
          const ordem = [...pts].sort((a, b2) => a[0] - b2[0]);
          g.strokeStyle = cor;
          g.beginPath();
          ordem.forEach(([x, v], j) => { if (j && x - ordem[j - 1][0] > larg * 1.5) g.moveTo(x, valor(v)); else if (j) g.lineTo(x, valor(v)); else g.moveTo(x, valor(v)); });
          g.stroke();
        };
        if (tem.has('media')) curva(linhas.media, cores['--marca']);
        if (tem.has('vwap')) curva(linhas.vwap, cores['--text']);
        if (tem.has('banda')) { curva(linhas.bandaA, cores['--muted']); curva(linhas.bandaB, cores['--muted']); }
        if (tem.has('relacional')) curva(linhas.relacional, cores['--edge-strong']);
        if (faixaOsc) curva(linhas.osc, cores['--muted'], (p) => topo + util + faixaOsc * (1 - p));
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
    // Chips ride two tilted orbits in up to 8 slots; a slot passing behind the sphere takes the
    // next chip of the shuffled queue.
    const todos = [...receita.blocos, ...(receita.janela ? [t('nf.cena.janela')] : [])];
    if (fila.chave !== todos.join('|')) {
      fila.chave = todos.join('|');
      fila.itens = [...todos].sort(() => Math.random() - 0.5);
      fila.prox = 0;
      fila.slots = [];
      for (let i = 0; i < Math.min(8, todos.length); i++) fila.slots.push({ nome: fila.itens[fila.prox++ % fila.itens.length], atras: false });
    }
    const posChip = [];
    fila.slots.forEach((slot, i) => {
      const [rx, ry, incl, vel] = i % 2 ? [1.2, 0.52, 0.58, -0.22] : [1.42, 0.34, -0.3, 0.3];
      const a = tempo * vel + (i / Math.max(1, fila.slots.length)) * Math.PI * 2;
      const atras = Math.sin(a) < 0;
      if (atras && !slot.atras && fila.itens.length > fila.slots.length) slot.nome = fila.itens[fila.prox++ % fila.itens.length];
      slot.atras = atras;
      const ox = Math.cos(a) * R * rx;
      const oy = Math.sin(a) * R * ry;
      const x = cx + ox * Math.cos(incl) - oy * Math.sin(incl);
      const y = cy + ox * Math.sin(incl) + oy * Math.cos(incl);
      posChip.push([x, y]);
      g.globalAlpha = atras ? 0.45 : 1;
      g.fillStyle = cores['--ink-900'];
      g.strokeStyle = cores['--edge-strong'];
      g.font = '10px ' + cores.fonte;
      const w = g.measureText(slot.nome).width + 10;
      g.fillRect(x - w / 2, y - 8, w, 16);
      g.strokeRect(x - w / 2, y - 8, w, 16);
      g.fillStyle = cores['--text'];
      g.fillText(slot.nome, x - w / 2 + 5, y + 4);
    });
    g.globalAlpha = 1;
    // Particles from chips and chart points into the sphere, along a quadratic curve.
    const ritmo = vista.info.minerando ? 60 : parado ? 0 : 8;
    gerar += dt * ritmo;
    while (gerar >= 1) {
      gerar -= 1;
      if (particulas.length >= 320) break;
      const daCarta = !posChip.length || Math.random() < 0.5;
      const [x0, y0] = daCarta ? [Math.random() * cw, Math.random() * ch] : posChip[Math.floor(Math.random() * posChip.length)];
      particulas.push({ x0, y0, qx: (x0 + cx) / 2, qy: Math.min(y0, cy) - 40 * Math.random(), t: 0, dur: 0.8 + Math.random() * 0.8 });
    }
    g.fillStyle = cores.familia;
    for (const q of particulas) {
      q.t += dt / q.dur;
      const u = Math.min(1, q.t);
      const x = (1 - u) * (1 - u) * q.x0 + 2 * (1 - u) * u * q.qx + u * u * cx;
      const y = (1 - u) * (1 - u) * q.y0 + 2 * (1 - u) * u * q.qy + u * u * cy;
      g.globalAlpha = 0.3 + 0.7 * u;
      g.fillRect(x - 1, y - 1, 2, 2);
      if (q.t >= 1 && aneis.length < 7 && Math.random() < 0.05) aneis.push({ r: R * 0.2, a: 0.5 });
    }
    g.globalAlpha = 1;
    particulas = particulas.filter((q) => q.t < 1);
    // Now and then up to three chips draw lines to the sphere for 0.55 s.
    relogio += dt;
    const cada = vista.info.minerando ? 0.7 : 1.6;
    if (!parado || vista.info.minerando) {
      if (relogio >= cada) {
        relogio = 0;
        fios = { ate: tempo + 0.55, quais: [...posChip.keys()].sort(() => Math.random() - 0.5).slice(0, 3) };
      }
    }
    if (fios && tempo < fios.ate) {
      g.strokeStyle = cores['--marca'];
      g.globalAlpha = 0.6;
      for (const i of fios.quais) {
        if (!posChip[i]) continue;
        g.beginPath(); g.moveTo(posChip[i][0], posChip[i][1]); g.lineTo(cx, cy); g.stroke();
      }
      g.globalAlpha = 1;
    }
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

  // A random walk of k steps drifting up for a passing example and down for a failing one.
  function caminhada(rnd, k, passa, passo = 1) {
    const out = [];
    let v = 0;
    for (let i = 0; i < k; i++) { v += (rnd() - (passa ? 0.42 : 0.56)) * passo; out.push(v); }
    return out;
  }

  // Each illustrated stage: a generator of one random example, made to pass or fail.
  const EXEMPLOS = {
    oos2: (rnd, passa) => ({ curva: caminhada(rnd, 60, passa) }),
    look_ahead: (rnd, passa) => ({ velas: velas(rnd, 44), sinais: [4, 11, 18, 25, 32, 39].map((i) => i + Math.floor(rnd() * 3)), falso: passa ? -1 : Math.floor(rnd() * 6) }),
    stability: (rnd, passa) => ({ barras: Array.from({ length: 25 }, (_, i) => (i === 12 ? 1 : (passa ? 0.15 : -0.45) + rnd() * 0.9)) }),
    mc_shuffle: (rnd, passa) => ({ caminhos: Array.from({ length: 30 }, () => caminhada(rnd, 40, passa || rnd() < 0.6)), real: caminhada(rnd, 40, true) }),
    mc_jitter: (rnd, passa) => ({ velas: velas(rnd, 34), caminhos: Array.from({ length: 40 }, () => caminhada(rnd, 30, passa ? rnd() < 0.85 : rnd() < 0.4)) }),
    whatif: (rnd, passa) => {
      const trades = Array.from({ length: 44 }, () => (rnd() < 0.5 ? rnd() : -rnd() * 0.8));
      const melhores = trades.map((x, i) => [x, i]).sort((a, b) => b[0] - a[0]).slice(0, 2).map(([, i]) => i);
      if (!passa) for (const i of melhores) trades[i] += 3;
      return { trades, melhores };
    },
    stress: (rnd, passa) => ({ base: caminhada(rnd, 40, true), custos: Array.from({ length: 9 }, (_, i) => (i + 1) * (passa ? 0.012 : 0.03)) }),
    multi_tf: (rnd, passa) => ({ linhas: Array.from({ length: 4 }, (_, i) => caminhada(rnd, 30, i === 0 || passa || rnd() < 0.3)) }),
    cross_market: (rnd, passa) => ({ linhas: Array.from({ length: 3 }, () => caminhada(rnd, 30, passa || rnd() < 0.3)) }),
    walk_forward: (rnd, passa) => ({ janelas: Array.from({ length: 6 }, () => passa ? rnd() < 0.85 : rnd() < 0.4) }),
  };

  function novoExemplo() {
    const rnd = mulberry32(semente++);
    const tipo = vista.info.tipo;
    const passa = tipo === 'info' || tipo === 'pula' || tipo === 'espera' || rnd() < (vista.info.razao ?? 0.6);
    const gerar = EXEMPLOS[vista.chave] || EXEMPLOS.oos2;
    exemplo = { passa, t: 0, chave: vista.chave, tipo, ...gerar(rnd, passa) };
  }

  // Drawing helpers for the illustrations; `cor` passes every colour through the waiting rule.
  function trilha(vals, x0, x1, y0, y1, prog, cor, largura = 1.4, min, max) {
    const lo = min ?? Math.min(...vals);
    const hi = max ?? Math.max(...vals);
    const k = Math.max(1, Math.round(prog * vals.length));
    g.strokeStyle = cor;
    g.lineWidth = largura;
    g.beginPath();
    vals.slice(0, k).forEach((v, i) => {
      const x = x0 + (i / Math.max(1, vals.length - 1)) * (x1 - x0);
      const y = y1 - ((v - lo) / (hi - lo || 1)) * (y1 - y0);
      if (i) g.lineTo(x, y); else g.moveTo(x, y);
    });
    g.stroke();
    g.lineWidth = 1;
  }
  function texto(s, x, y, cor, tam = 10.5) {
    g.fillStyle = cor;
    g.font = tam + 'px ' + cores.fonte;
    g.fillText(s, x, y);
  }
  function veredito(x, y, ok, cor) {
    g.fillStyle = cor(ok ? cores['--green'] : cores['--red']);
    g.beginPath();
    g.arc(x, y, 4.5, 0, Math.PI * 2);
    g.fill();
  }
  function vereditos(lista, prog, cor) {
    const feitos = Math.floor(prog * lista.length + 1e-9);
    const passo = Math.min(14, (W - 48) / Math.max(1, lista.length));
    lista.forEach((ok, i) => { if (i < feitos) veredito(24 + i * passo, H - 14, ok, cor); });
  }
  function velasNoQuadro(lista, x0, x1, y0, y1, cor, ate = lista.length) {
    const lw = (x1 - x0) / lista.length;
    lista.slice(0, ate).forEach((v, i) => {
      const x = x0 + i * lw + lw / 2;
      const y = (p) => y1 - p * (y1 - y0);
      g.strokeStyle = g.fillStyle = cor(v.c >= v.o ? cores['--green'] : cores['--red']);
      g.beginPath(); g.moveTo(x, y(v.h)); g.lineTo(x, y(v.l)); g.stroke();
      g.fillRect(x - lw * 0.3, Math.min(y(v.o), y(v.c)), lw * 0.6, Math.max(1, Math.abs(y(v.o) - y(v.c))));
    });
  }

  // chaves: nf.cena.selada nf.cena.leu_futuro nf.cena.hist_todo nf.cena.hist_cortado nf.cena.regra nf.cena.metade nf.cena.mesmo_lucro nf.cena.sem_melhores nf.cena.sem_vizinho nf.cena.escolhe nf.cena.testa
  const ILUSTRACOES = {
    oos2(e, p, cor) {
      const is = (receita.divisao && receita.divisao.is) || 60;
      const oos2 = receita.divisao ? receita.divisao.oos2 : 20;
      const x = (f) => 24 + f * (W - 48);
      const corte1 = x(is / 100);
      const corte2 = x(1 - oos2 / 100);
      g.fillStyle = cor(cores['--ink-900']);
      g.fillRect(corte2, 24, W - 24 - corte2, H - 60);
      g.strokeStyle = cor(cores['--edge-strong']);
      for (let k = corte2; k < W - 24; k += 8) { g.beginPath(); g.moveTo(k, H - 36); g.lineTo(Math.min(k + 30, W - 24), 24); g.stroke(); }
      texto('IS', 28, 20, cor(cores['--muted'])); texto('OOS', corte1 + 4, 20, cor(cores['--muted']));
      if (oos2 > 0) texto('🔒 ' + t('nf.cena.selada'), corte2 + 6, H / 2, cor(cores['--faint']));
      trilha(e.curva.slice(0, Math.round(e.curva.length * (1 - oos2 / 100))), 24, corte2, 30, H - 40, p, cor(cores['--text']), 1.6, Math.min(...e.curva), Math.max(...e.curva));
    },
    look_ahead(e, p, cor) {
      const cursor = Math.round(p * e.velas.length);
      velasNoQuadro(e.velas, 24, W - 24, 40, H - 50, cor, cursor);
      const lw = (W - 48) / e.velas.length;
      e.sinais.forEach((s, i) => {
        if (s >= cursor) return;
        const x = 24 + s * lw + lw / 2;
        veredito(x, 30, i !== e.falso, cor);
        if (i === e.falso) texto(t('nf.cena.leu_futuro'), Math.min(x + 8, W - 120), 34, cor(cores['--red']));
      });
      g.strokeStyle = cor(cores['--marca']);
      g.beginPath(); g.moveTo(24 + cursor * lw, 24); g.lineTo(24 + cursor * lw, H - 40); g.stroke();
      texto('● ' + t('nf.cena.hist_todo') + '   ○ ' + t('nf.cena.hist_cortado'), 24, H - 28, cor(cores['--faint']));
    },
    stability(e, p, cor) {
      const lado = Math.min(W - 48, H - 60) / 5;
      const x0 = W / 2 - 2.5 * lado;
      const y0 = 24;
      const feitos = Math.round(p * 25);
      e.barras.forEach((v, i) => {
        if (i >= feitos && i !== 12) return;
        const cx = x0 + (i % 5) * lado + lado / 2;
        const cy = y0 + Math.floor(i / 5) * lado + lado / 2;
        const h = Math.abs(v) * lado * 0.4;
        g.fillStyle = cor(i === 12 ? cores['--marca'] : v >= 0 ? cores['--green'] : cores['--red']);
        g.fillRect(cx - lado * 0.15, v >= 0 ? cy - h : cy, lado * 0.3, Math.max(1, h));
      });
      texto(t('nf.cena.regra'), x0 + 2.5 * lado + lado * 0.3, y0 + 2.5 * lado, cor(cores['--marca']));
    },
    mc_shuffle(e, p, cor) {
      const todos = [...e.caminhos.flat(), ...e.real];
      const lo = Math.min(...todos);
      const hi = Math.max(...todos);
      const yRuina = H - 40 - 0.15 * (H - 70);
      g.strokeStyle = cor(cores['--red']);
      g.setLineDash([4, 4]); g.beginPath(); g.moveTo(24, yRuina); g.lineTo(W - 24, yRuina); g.stroke(); g.setLineDash([]);
      texto(t('nf.cena.metade'), 28, yRuina - 4, cor(cores['--red']));
      g.globalAlpha *= 0.5;
      e.caminhos.forEach((c) => trilha(c, 24, W - 24, 30, H - 40, p, cor(cores['--faint']), 0.8, lo, hi));
      g.globalAlpha /= 0.5;
      trilha(e.real, 24, W - 24, 30, H - 40, p, cor(cores['--marca']), 2, lo, hi);
      if (p >= 1) texto(t('nf.cena.mesmo_lucro'), W - 140, 26, cor(cores['--marca']));
      vereditos(e.caminhos.map((c) => Math.min(...c) > lo + 0.15 * (hi - lo)), p, cor);
    },
    mc_jitter(e, p, cor) {
      velasNoQuadro(e.velas, 24, W * 0.42, 40, H - 50, (c) => cor(c), e.velas.length);
      const lo = Math.min(...e.caminhos.flat());
      const hi = Math.max(...e.caminhos.flat());
      e.caminhos.forEach((c) => trilha(c, W * 0.48, W - 24, 30, H - 50, p, cor(c[c.length - 1] >= 0 ? cores['--faint'] : cores['--red']), 0.8, lo, hi));
      vereditos(e.caminhos.map((c) => c[c.length - 1] >= 0).slice(0, 20), p, cor);
    },
    whatif(e, p, cor) {
      const lw = (W - 48) / e.trades.length;
      const meio = H / 2;
      const max = Math.max(...e.trades.map(Math.abs));
      e.trades.forEach((v, i) => {
        const fora = e.melhores.includes(i);
        const sobe = fora ? p * 40 : 0;
        const h = (v / max) * (H / 2 - 40);
        g.fillStyle = cor(fora ? cores['--marca'] : v >= 0 ? cores['--green'] : cores['--red']);
        g.fillRect(24 + i * lw + lw * 0.2, (v >= 0 ? meio - h : meio) - sobe, lw * 0.6, Math.max(1, Math.abs(h)));
      });
      const resto = e.trades.reduce((a, v, i) => a + (e.melhores.includes(i) ? 0 : v), 0);
      texto(t('nf.cena.sem_melhores', { p: receita.semMelhores ?? 5 }), 24, H - 26, cor(cores['--muted']));
      if (p >= 1) veredito(W - 30, H - 30, resto > 0, cor);
    },
    stress(e, p, cor) {
      const todas = e.custos.map((c) => e.base.map((v, i) => v - c * (i + 1) * 3));
      const lo = Math.min(...todas.flat(), ...e.base);
      const hi = Math.max(...e.base);
      todas.forEach((c) => trilha(c, 24, W - 24, 30, H - 40, p, cor(c[c.length - 1] >= 0 ? cores['--faint'] : cores['--red']), 0.9, lo, hi));
      trilha(e.base, 24, W - 24, 30, H - 40, p, cor(cores['--marca']), 2, lo, hi);
      vereditos(todas.map((c) => c[c.length - 1] >= 0), p, cor);
    },
    multi_tf(e, p, cor) {
      const tfs = [receita.tf || 'H1', ...(receita.vizinhos || []).slice(0, 3)];
      const alto = (H - 40) / tfs.length;
      tfs.forEach((tf, i) => {
        const y0 = 16 + i * alto;
        texto(tf, 24, y0 + alto / 2, cor(i ? cores['--muted'] : cores['--marca']));
        trilha(e.linhas[i], 70, W - 50, y0 + 4, y0 + alto - 6, p, cor(i ? cores['--text'] : cores['--marca']), 1.3);
        if (i && p >= 1) veredito(W - 32, y0 + alto / 2, e.linhas[i][e.linhas[i].length - 1] >= 0, cor);
      });
    },
    cross_market(e, p, cor) {
      const viz = (receita.ativosVizinhos || []).slice(0, 3);
      const alto = (H - 40) / 3;
      for (let i = 0; i < 3; i++) {
        const y0 = 16 + i * alto;
        g.strokeStyle = cor(cores['--edge']);
        g.strokeRect(24, y0 + 2, W - 48, alto - 6);
        if (!viz[i]) continue;
        texto(viz[i], 30, y0 + alto / 2, cor(cores['--muted']));
        trilha(e.linhas[i], 110, W - 50, y0 + 6, y0 + alto - 8, p, cor(cores['--text']), 1.3);
        if (p >= 1) veredito(W - 36, y0 + alto / 2, e.linhas[i][e.linhas[i].length - 1] >= 0, cor);
      }
      if (!viz.length) texto(t('nf.cena.sem_vizinho'), 30, H / 2, cor(cores['--faint']), 12);
    },
    walk_forward(e, p, cor) {
      const alto = (H - 60) / 6;
      const passo = (W - 48 - 200) / 5;
      e.janelas.forEach((ok, i) => {
        if (i >= Math.ceil(p * 6 - 1e-9) && p < 1) return;
        const x = 24 + i * passo;
        const y = 20 + i * alto;
        g.fillStyle = cor(cores['--ink-900']); g.fillRect(x, y, 150, alto - 5);
        g.fillStyle = cor(cores['--marca']); g.fillRect(x + 150, y, 50, alto - 5);
        veredito(x + 214, y + (alto - 5) / 2, ok, cor);
      });
      texto('■ ' + t('nf.cena.escolhe') + '   ■ ' + t('nf.cena.testa'), 24, H - 26, cor(cores['--muted']));
      vereditos(e.janelas, p, cor);
    },
  };

  // One stage's example drawn over its cycle: 2.1 s of test, 0.5 s held, 0.55 s of fading.
  function desenharEtapa(dt) {
    if (!exemplo || exemplo.chave !== vista.chave || (exemplo.tipo === 'espera') !== (vista.info.tipo === 'espera')) novoExemplo();
    exemplo.t += dt;
    if (exemplo.t > 2.1 + 0.5 + 0.55) novoExemplo();
    const tipo = vista.info.tipo;
    const completo = vista.info.parado || reduz();
    let prog = completo ? 1 : Math.min(1, exemplo.t / 2.1);
    let alfa = 1;
    if (tipo === 'pula') { prog = 1; alfa = 0.35; }
    if (tipo === 'espera') { prog = 0; alfa = 0.35; }
    if (!completo && tipo !== 'pula' && tipo !== 'espera' && exemplo.t > 2.6) alfa *= 1 - 0.85 * Math.min(1, (exemplo.t - 2.6) / 0.55);
    const cor = (c) => (tipo === 'espera' ? cores['--muted'] : c);
    g.globalAlpha = alfa;
    (ILUSTRACOES[vista.chave] || ILUSTRACOES.oos2)(exemplo, prog, cor);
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
