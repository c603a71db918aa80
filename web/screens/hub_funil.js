// The creator's funnel on the Master screen: a live or last-known picture of a creator run (how many
// combinations were tested, where they died, how many were kept), derived from the creator panel's
// state, with the status line of the Master's creator step and the browser storage that keeps the
// last finished run. It only draws: it sends no request.
import { t, tn, n, esc, semMovimento, V } from '/web/app.js';

export const CHAVE_ULTIMA = 'qn_criador_ultima';
const DIARIAS = ['net_diario', 'dd_diario', 'retdd_diario'];
const FIXAS = new Set(['correlacao', ...DIARIAS, 'sem_trades']);

// The style sheet of the creator's screens (the path figure, the panel, the funnel), inserted once.
export function estiloDoCriador() {
  if (document.getElementById('qn-estilo-criador')) return;
  const l = document.createElement('link');
  l.id = 'qn-estilo-criador';
  l.rel = 'stylesheet';
  l.href = '/web/styles/criador.css?v=' + V;
  document.head.appendChild(l);
}

// A count as the funnel reads it: a number, negative or missing as 0.
const conta = (v) => { const x = Number(v); return Number.isFinite(x) && x > 0 ? x : 0; };
const numeroOu0 = (v) => { const x = Number(v); return v === null || v === undefined || v === '' || !Number.isFinite(x) ? 0 : x; };

// A search-space size: "—" when not finite, a power of ten above 9 × 10^15, else the formatted number.
export function numeroGrande(v) {
  const x = Number(v);
  if (v === null || v === undefined || v === '' || !Number.isFinite(x)) return '—';
  if (x > 9e15) return '≈ 10^' + Math.round(Math.log10(x));
  return n(x);
}

function guardar(d) {
  try { localStorage.setItem(CHAVE_ULTIMA, JSON.stringify(d)); } catch (e) { /* storage refused: the run is simply not kept */ }
}
function lerGuardada() {
  let d;
  try { d = JSON.parse(localStorage.getItem(CHAVE_ULTIMA)); } catch (e) { return null; }
  if (!d || typeof d !== 'object' || Array.isArray(d)) return null;
  return { ...d, vivo: false };
}

function dadosDoJob(job, pedido, vivo) {
  const f = pedido && pedido.fonte;
  const fonte = f ? { nome: String(f.nome ?? ''), n: numeroOu0(f.n) } : null;
  const diag = job.diag_vivo && typeof job.diag_vivo === 'object' ? job.diag_vivo : {};
  const mortes = job.deaths && typeof job.deaths === 'object' ? { ...job.deaths } : {};
  return {
    vivo, fonte, eas: fonte ? fonte.n : 0,
    kmin: numeroOu0(pedido && pedido.kmin), kmax: numeroOu0(pedido && pedido.kmax),
    teto: numeroOu0(pedido && pedido.teto), corr: numeroOu0(pedido && pedido.corr),
    espaco: job.espaco_total ?? null, testadas: numeroOu0(job.n_mined), mortes,
    guardadas: numeroOu0(job.n_approved), recusadas_teto: numeroOu0(diag.recusados_pelo_teto),
  };
}

// The funnel's data from the creator panel's state: the live run, else a run that just finished
// (kept in the browser's storage), else the last kept run; null when there is none.
export function dadosDoCriador(estado) {
  const e = estado || {};
  const job = e.job && typeof e.job === 'object' ? e.job : null;
  const pedido = e.pedido || e;
  if (job && e.vivo) return dadosDoJob(job, pedido, true);
  if (job && job.status === 'pronto') {
    const d = dadosDoJob(job, pedido, false);
    guardar(d);
    return d;
  }
  return lerGuardada();
}

export function rotuloDaEtapaCriar(dados, fonte) {
  if (dados && dados.vivo) return t('master.etapa.criador.vivo', { testadas: n(conta(dados.testadas)) });
  if (dados) return tn('master.etapa.criador.guardados', conta(dados.guardadas), { nome: (dados.fonte && dados.fonte.nome) || '' });
  if (fonte) return t('master.etapa.criador.fonte', { nome: fonte.nome ?? '', eas: tn('master.funil.eas', conta(fonte.n)) });
  return t('master.etapa.criador.sem_fonte');
}

// Deaths by gate: correlation, the daily screens, the shared account without trades, and the
// result filters (each metric, most frequent first).
export function mortesPorMotivo(mortes) {
  const m = mortes && typeof mortes === 'object' ? mortes : {};
  const metricas = Object.keys(m).filter((k) => !FIXAS.has(k) && conta(m[k]) > 0)
    .map((k) => ({ chave: k, n: conta(m[k]) })).sort((a, b) => b.n - a.n);
  return {
    correlacao: conta(m.correlacao), diario: DIARIAS.reduce((s, k) => s + conta(m[k]), 0), semTrades: conta(m.sem_trades),
    metricas, filtros: metricas.reduce((s, x) => s + x.n, 0), total: Object.keys(m).reduce((s, k) => s + conta(m[k]), 0),
  };
}

export function numerosDoFunil(d) {
  const testadas = conta(d && d.testadas);
  const espaco = Math.max(testadas, conta(d && d.espaco));
  const { correlacao: mortesCorr, diario, semTrades, metricas, filtros: mortesFiltros, total } = mortesPorMotivo(d && d.mortes);
  const guardadas = conta(d && d.guardadas);
  const recusadas = conta(d && d.recusadas_teto);
  const aprovadas = Math.max(0, testadas - total);
  const linhas = [
    { chave: 'correlacao', n: mortesCorr }, { chave: 'diario', n: diario }, { chave: 'sem_trades', n: semTrades },
    ...metricas.map((m) => ({ ...m, metrica: true })),
    { chave: 'teto', n: recusadas }, { chave: 'trocadas', n: Math.max(0, aprovadas - guardadas - recusadas) },
  ].filter((l) => l.n > 0);
  return {
    testadas, espaco, mortesCorr, mortesDiario: diario + semTrades, mortesFiltros, total,
    passouCorr: Math.max(0, testadas - mortesCorr),
    passouDiario: Math.max(0, testadas - mortesCorr - diario - semTrades),
    aprovadas, guardadas, recusadas,
    trocadas: Math.max(0, aprovadas - guardadas - recusadas),
    reprovadas: Math.max(0, testadas - guardadas),
    teto: conta(d && d.teto),
    razao: guardadas > 0 ? Math.max(1, Math.round(testadas / guardadas)) : 0,
    linhas,
  };
}

// ---- drawing ---------------------------------------------------------------------------------------
const MEIO = 102;
const TRECHOS = [[20, 130], [200, 300], [330, 430], [460, 560]];
const PORTAS = [[200, 'correlacao'], [330, 'diario'], [460, 'filtros']];
// chaves: master.funil.porta.correlacao master.funil.porta.diario master.funil.porta.filtros
const CAIXA = { x: 600, y: 50, col: 10, lin: 4, passo: 16 };
const BANCO = { x: 830, y: 52, w: 150, h: 100 };

function meiaAltura(v, testadas) {
  return v > 0 ? 14 + 67 * Math.log10(1 + v) / Math.log10(1 + Math.max(1, testadas)) : 6;
}

function forma(x) {
  const h = [x.testadas, x.passouCorr, x.passouDiario, x.aprovadas].map((v) => meiaAltura(v, x.testadas));
  const cima = [], baixo = [];
  TRECHOS.forEach(([a, b], i) => {
    cima.push(`${a},${(MEIO - h[i]).toFixed(1)}`, `${b},${(MEIO - h[i]).toFixed(1)}`);
    baixo.unshift(`${b},${(MEIO + h[i]).toFixed(1)}`, `${a},${(MEIO + h[i]).toFixed(1)}`);
  });
  return 'M' + cima.join(' L') + ' L' + baixo.join(' L') + ' Z';
}

function vagasAcesas(x) {
  if (x.guardadas <= 0) return 0;
  return Math.max(1, Math.round(40 * Math.min(1, x.guardadas / Math.max(x.teto, x.guardadas, 1))));
}
const cheio = (x) => x.teto > 0 && x.guardadas >= x.teto;

// The public mulberry32 generator: the same figures always give the same dots.
function mulberry32(a) {
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let z = Math.imul(a ^ (a >>> 15), 1 | a);
    z = (z + Math.imul(z ^ (z >>> 7), 61 | z)) ^ z;
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

const assinatura = (x) => [x.mortesCorr > 0, x.mortesDiario > 0, x.mortesFiltros > 0, x.aprovadas > 0, x.guardadas > 0].map(Number).join('');

function pontos(x) {
  const r = mulberry32(7);
  const out = [];
  const todas = x.mortesCorr + x.mortesDiario + x.mortesFiltros;
  let atraso = 0;
  const boca = { x: 24, y: MEIO };
  [[x.mortesCorr, 200], [x.mortesDiario, 330], [x.mortesFiltros, 460]].forEach(([m, porta]) => {
    if (m <= 0 || todas <= 0) return;
    const k = Math.max(1, Math.round(16 * m / todas));
    for (let i = 0; i < k; i++) {
      const fim = { x: porta - 8 - r() * 40, y: MEIO + (r() - 0.5) * 40 };
      out.push({ de: boca, ate: fim, t: atraso, tipo: 'morre' });
      atraso += 0.19;
    }
  });
  const entrada = { x: CAIXA.x + 4, y: CAIXA.y + 2 * CAIXA.passo };
  if (x.aprovadas > 0) for (let i = 0; i < 4; i++) out.push({ de: { x: 560, y: MEIO }, ate: entrada, t: i * 0.85, tipo: 'entra' });
  if (x.guardadas > 0) for (const s of [0.4, 1.9]) out.push({ de: { x: CAIXA.x + 150, y: MEIO }, ate: { x: BANCO.x + 10, y: MEIO }, t: s, tipo: 'guarda' });
  return out;
}
function pontosSVG(x) {
  if (semMovimento()) return '';
  return pontos(x).map((p) => `<circle class="fn-ponto ${p.tipo}" r="3" cx="${p.de.x.toFixed(1)}" cy="${p.de.y.toFixed(1)}" `
    + `style="--dx:${(p.ate.x - p.de.x).toFixed(1)}px;--dy:${(p.ate.y - p.de.y).toFixed(1)}px;animation-delay:${p.t.toFixed(2)}s"></circle>`).join('');
}

function vagasSVG(x) {
  const acesas = vagasAcesas(x);
  let s = '';
  for (let i = 0; i < CAIXA.col * CAIXA.lin; i++) {
    const cx = CAIXA.x + 8 + (i % CAIXA.col) * CAIXA.passo, cy = CAIXA.y + 8 + Math.floor(i / CAIXA.col) * CAIXA.passo;
    s += `<rect class="fn-vaga${i < acesas ? ' on' : ''}" x="${cx}" y="${cy}" width="12" height="12" rx="2"></rect>`;
  }
  return s;
}

function cabecalho(d, x) {
  const f = d.fonte;
  const titulo = d.vivo ? esc(t('master.funil.titulo.vivo', { testadas: n(x.testadas), espaco: numeroGrande(x.espaco) }))
    : `${esc(t('master.funil.titulo', { testadas: n(x.testadas) }))} <em>${esc(tn('master.funil.titulo.guardados', x.guardadas))}</em>`;
  const sub = t('master.funil.sub', {
    fonte: f && f.nome ? f.nome : '—', eas: tn('master.funil.eas', conta(d.eas)), kmin: n(conta(d.kmin)), kmax: n(conta(d.kmax)),
    corr: n(conta(d.corr), 2), teto: n(conta(d.teto)),
  });
  // chaves: master.funil.tag.vivo master.funil.tag.ultima
  return `<span class="fn-tag">${esc(t('master.funil.tag.' + (d.vivo ? 'vivo' : 'ultima')))}</span>`
    + `<h3 class="fn-titulo">${titulo}</h3><div class="fn-sub">${esc(sub)}</div>`;
}

function contadores(d, x) {
  // chaves: master.funil.c.testadas master.funil.c.correlacao master.funil.c.aprovadas master.funil.c.guardadas
  const c = (k, v, linha) => `<div class="fn-c" data-c="${k}"><b>${esc(n(v))}</b><span>${esc(t('master.funil.c.' + k))}</span><small>${esc(linha)}</small></div>`;
  return c('testadas', x.testadas, t('master.funil.c.testadas.em', { espaco: numeroGrande(x.espaco) }))
    + c('correlacao', x.passouCorr, t('master.funil.c.correlacao.em', { corr: n(conta(d.corr), 2) }))
    + c('aprovadas', x.aprovadas, t('master.funil.c.aprovadas.em', { teto: n(x.teto) }))
    + c('guardadas', x.guardadas, t('master.funil.c.guardadas.em'));
}

function razao(x) {
  if (x.testadas <= 0) return t('master.funil.razao.comecando');
  if (x.guardadas <= 0) return t('master.funil.razao.zero');
  return t('master.funil.razao', { n: n(x.razao) });
}

function mortesHTML(d, x) {
  if (!x.linhas.length) return `<div class="fn-nada">${esc(t('master.funil.mortes.nenhuma'))}</div>`;
  const maior = Math.max(...x.linhas.map((l) => l.n));
  const corr = n(conta(d.corr), 2);
  // chaves: master.funil.m.correlacao.t master.funil.m.diario.t master.funil.m.sem_trades.t master.funil.m.teto.t master.funil.m.trocadas.t
  // chaves: master.funil.m.correlacao.d master.funil.m.diario.d master.funil.m.sem_trades.d master.funil.m.teto.d master.funil.m.trocadas.d
  return `<h4>${esc(tn('master.funil.mortes', x.reprovadas))}</h4><ul class="fn-lista">` + x.linhas.map((l) => {
    const rotulo = l.metrica ? t('filtro.' + l.chave + '.label') : t('master.funil.m.' + l.chave + '.t');
    const linha = l.metrica ? t('master.funil.m.metrica.d') : t('master.funil.m.' + l.chave + '.d', { corr });
    return `<li data-m="${esc(l.chave)}"><b>${esc(n(l.n))}</b><span class="fn-barra"><i style="width:${(100 * l.n / maior).toFixed(1)}%"></i></span>`
      + `<span class="fn-rot">${esc(rotulo)}</span><small>${esc(linha)}</small></li>`;
  }).join('') + '</ul>';
}

export function funilHTML(d) {
  const x = numerosDoFunil(d);
  const portas = PORTAS.map(([px, k]) => `<line class="fn-porta" x1="${px}" y1="22" x2="${px}" y2="182"></line>`
    + `<text class="fn-porta-t" x="${px}" y="16">${esc(t('master.funil.porta.' + k))}</text>`).join('');
  const svg = `<svg class="fn-svg" viewBox="0 0 1000 204" aria-hidden="true">`
    + `<path class="fn-forma" d="${forma(x)}"></path>${portas}`
    + `<rect class="fn-caixa" x="${CAIXA.x}" y="${CAIXA.y}" width="${CAIXA.col * CAIXA.passo + 12}" height="${CAIXA.lin * CAIXA.passo + 12}" rx="6"></rect>`
    + `<g class="fn-vagas">${vagasSVG(x)}</g>`
    + `<text class="fn-cheio" x="${CAIXA.x + 86}" y="${CAIXA.y + 100}"${cheio(x) ? '' : ' visibility="hidden"'}>${esc(t('master.funil.cheio'))}</text>`
    + `<rect class="fn-banco" x="${BANCO.x}" y="${BANCO.y}" width="${BANCO.w}" height="${BANCO.h}" rx="8"></rect>`
    + `<text class="fn-banco-n" x="${BANCO.x + BANCO.w / 2}" y="${BANCO.y + 50}">${esc(n(x.guardadas))}</text>`
    + `<text class="fn-banco-t" x="${BANCO.x + BANCO.w / 2}" y="${BANCO.y + 76}">${esc(t('master.funil.banco'))}</text>`
    + `<g class="fn-pontos" data-assinatura="${assinatura(x)}">${pontosSVG(x)}</g></svg>`;
  return `<div class="fn${d.vivo ? ' vivo' : ''}" data-tipo="${d.vivo ? 'vivo' : 'ultima'}">`
    + `<div class="fn-cab">${cabecalho(d, x)}</div><div class="fn-cs">${contadores(d, x)}</div>${svg}`
    + `<div class="fn-fases"><span>${esc(t('master.funil.fase1'))}</span><span>${esc(t('master.funil.fase2'))}</span></div>`
    + `<div class="fn-razao">${esc(razao(x))}</div><div class="fn-mortes">${mortesHTML(d, x)}</div></div>`;
}

export function montarFunil(host) {
  if (!host) return undefined;
  estiloDoCriador();
  let tipo = null;
  return {
    atualizar(d) {
      if (!d) { host.hidden = true; host.innerHTML = ''; tipo = null; return; }
      host.hidden = false;
      const novo = d.vivo ? 'vivo' : 'ultima';
      const raiz = host.querySelector('.fn');
      if (!raiz || novo !== tipo) {
        host.innerHTML = funilHTML(d);
        host.querySelector('.fn').classList.toggle('anim', !semMovimento());
        tipo = novo;
        return;
      }
      // The same kind: the parts change in place, the dots only when what they show changes.
      const x = numerosDoFunil(d);
      raiz.classList.toggle('vivo', !!d.vivo);
      raiz.querySelector('.fn-cab').innerHTML = cabecalho(d, x);
      raiz.querySelector('.fn-cs').innerHTML = contadores(d, x);
      raiz.querySelector('.fn-forma').setAttribute('d', forma(x));
      const g = raiz.querySelector('.fn-pontos');
      if (g.dataset.assinatura !== assinatura(x)) { g.dataset.assinatura = assinatura(x); g.innerHTML = pontosSVG(x); }
      raiz.querySelector('.fn-vagas').innerHTML = vagasSVG(x);
      const badge = raiz.querySelector('.fn-cheio');
      if (cheio(x)) badge.removeAttribute('visibility'); else badge.setAttribute('visibility', 'hidden');
      raiz.querySelector('.fn-banco-n').textContent = n(x.guardadas);
      raiz.querySelector('.fn-razao').textContent = razao(x);
      raiz.querySelector('.fn-mortes').innerHTML = mortesHTML(d, x);
    },
  };
}
