// The Master screen's first step: a figure of the way from factories to a portfolio (factories and
// their approved strategies, the Central with one copy per origin, the correlation gate that mixes
// them, the portfolio made), played as a loop of phases, with the call to open the creator. Under
// reduced motion it is drawn still, in its final state. It only draws: it sends no request.
import { t, tn, n, esc, semMovimento } from '/web/app.js';
import { estiloDoCriador } from '/web/screens/hub_funil.js';

export const ETAPAS_DO_CAMINHO = ['fabricas', 'aprovadas', 'hub', 'mix', 'criado'];
// chaves: master.caminho.e.fabricas master.caminho.e.aprovadas master.caminho.e.hub master.caminho.e.mix master.caminho.e.criado
export const FASES = [[1, 1600], [2, 2600], [3, 1500], [4, 9500], [5, 5800], [0, 700]];
export const TETO = 0.3;
export const RITMO = { par: 0.1, linha: 0.4, passa: 0.65, treme: 0.65, cai: 1.1, conta: 1.55, reprova: 1.75, ok: 0.2 };
export const DUR = { entra: 0.4, linha: 0.25, treme: 0.45, cai: 0.45, cor: 0.3, conta: 0.35, ok: 0.35, porta: 0.8, sai: 0.12 };
export const REGUA = {
  fabricas: [1.6, 17.2], aprovadas: [19.2, 18], hub: [38.6, 18], mix: [60.4, 19.2], criado: [81.8, 17.2],
};
const COR_DA_ETAPA = { fabricas: 'marinho', aprovadas: 'marinho', hub: 'laranja', mix: 'laranja', criado: 'verde' };
export const SERIES = [
  [0.1, 0.22, 0.12, 0.3, 0.2, 0.38, 0.28, 0.5, 0.4, 0.62, 0.5, 0.72, 0.66],
  [0.1, 0.04, 0.2, 0.14, 0.32, 0.22, 0.42, 0.34, 0.52, 0.44, 0.64, 0.56, 0.76],
  [0.1, 0.18, 0.26, 0.1, 0.22, 0.36, 0.26, 0.4, 0.5, 0.42, 0.58, 0.7, 0.62],
];
export const JUNTAS = SERIES[0].map((_, i) => (SERIES[0][i] + SERIES[1][i] + SERIES[2][i]) / 3);
export const PASSOS = [
  { tipo: 'passa', de: [0, 0], vaga: 0, com: null, v: null },
  { tipo: 'passa', de: [1, 0], vaga: 1, com: 0, v: 0.08 },
  { tipo: 'passa', de: [2, 0], vaga: 2, com: 1, v: 0.12 },
  { tipo: 'reprova', de: [2, 1], vaga: 3, com: 2, v: 0.91 },
  { tipo: 'passa', de: [0, 1], vaga: 3, com: 2, v: 0.05 },
  { tipo: 'reprova', de: [0, 2], vaga: 4, com: 3, v: 0.78 },
  { tipo: 'passa', de: [1, 1], vaga: 4, com: 3, v: 0.14 },
  { tipo: 'reprova', de: [1, 2], vaga: 5, com: 4, v: 0.64 },
  { tipo: 'passa', de: [2, 2], vaga: 5, com: 4, v: 0.1 },
];

const dois = (x) => Math.round(x * 100) / 100;
const temCom = (p) => p.com !== null && p.com !== undefined;

// The gate's clock: when each candidate enters, is compared, shakes, falls and is counted, when the
// check mark shows and when the gate is done (seconds, two decimals).
export function linhaDoTempo(passos = PASSOS) {
  let relogio = 0;
  let rejeitadas = 0;
  const lista = passos.map((p) => {
    const e = { ...p, entra: dois(relogio) };
    if (!temCom(p)) {
      relogio += RITMO.par;
    } else {
      e.linha = dois(relogio + RITMO.linha);
      if (p.tipo === 'reprova') {
        Object.assign(e, { treme: dois(relogio + RITMO.treme), cai: dois(relogio + RITMO.cai), conta: dois(relogio + RITMO.conta), n: ++rejeitadas });
        relogio += RITMO.reprova;
      } else {
        relogio += RITMO.passa;
      }
    }
    return e;
  });
  const ultima = lista.length ? lista[lista.length - 1] : null;
  const ok = dois((ultima && ultima.linha !== undefined ? ultima.linha : relogio) + RITMO.ok);
  const fim = dois(Math.max(ok + DUR.porta, ...lista.filter((e) => e.tipo === 'reprova').map((e) => e.conta + DUR.conta)));
  return { passos: lista, ok, fim };
}

export function contasDoFiltro(passos = PASSOS) {
  const passam = passos.filter((p) => p.tipo === 'passa');
  const vs = passam.map((p) => p.v).filter((v) => typeof v === 'number');
  return {
    central: passos.length, reprovadas: passos.filter((p) => p.tipo === 'reprova').length, portfolio: passam.length,
    maxPassou: vs.length ? Math.max(...vs) : 0,
  };
}

export function caminhoDaCurva(valores) {
  return (valores || []).map((v, i) => `${i ? 'L' : 'M'}${838 + 11 * i},${Math.round((212 - 84 * v) * 10) / 10}`).join(' ');
}

export function movimentoReduzido() { return semMovimento(); }

// ---- the figure (1000 × 250 units; labels laid over it in percent of that box) ---------------------
const LINHA_Y = [50, 125, 200];
const copia = ([f, c]) => ({ x: 425 + 42 * c, y: LINHA_Y[f] });
const vaga = (k) => ({ x: 640 + 60 * (k % 3), y: 75 + 62 * Math.floor(k / 3) });
const bandeja = (k) => ({ x: 660 + 30 * (k - 1), y: 214 });
const rotulo = (x, y, html, classe = '') => `<div class="hx-rot ${classe}" style="left:${x / 10}%;top:${y / 2.5}%">${html}</div>`;
const tempo = (s) => s.toFixed(2) + 's';

function fabricas() {
  let svg = '', html = '';
  LINHA_Y.forEach((y, f) => {
    svg += `<g class="hx-f1"><rect class="hx-fab" x="20" y="${y - 20}" width="90" height="40" rx="8"></rect>`
      + `<path class="hx-seta" d="M112,${y} L190,${y}"></path>`
      + [0, 1, 2].map((i) => `<rect class="hx-apr" x="${200 + 26 * i}" y="${y - 8}" width="16" height="16" rx="3"></rect>`).join('') + '</g>'
      + `<path class="hx-f2 hx-seta" d="M282,${y} L386,${y}"></path>`;
    html += rotulo(65, y, esc(t('master.caminho.fabrica', { x: f + 1 })), 'hx-f1')
      + rotulo(326, y - 14, esc(t('master.caminho.aprovadas')), 'hx-f1 hx-peq');
  });
  return { svg, html };
}

function central() {
  let svg = '<rect class="hx-hub hx-f2" x="392" y="20" width="168" height="212" rx="12"></rect>';
  for (let f = 0; f < 3; f++) {
    for (let c = 0; c < 3; c++) {
      const p = copia([f, c]);
      svg += `<g class="hx-f2 hx-copia" transform="translate(${p.x},${p.y})"><rect x="-11" y="-11" width="22" height="22" rx="4"></rect>`
        + `<text y="4">${f + 1}</text></g>`;
    }
  }
  const html = rotulo(476, 12, esc(t('master.caminho.hub')), 'hx-f2 hx-tit')
    + rotulo(476, 242, esc(tn('master.caminho.copias', PASSOS.length)), 'hx-f3 hx-peq');
  return { svg, html };
}

function porta() {
  const linha = linhaDoTempo();
  const contas = contasDoFiltro();
  let svg = '<g class="hx-f4"><rect class="hx-gate" x="608" y="34" width="184" height="140" rx="10"></rect>';
  for (let k = 0; k < 6; k++) { const v = vaga(k); svg += `<rect class="hx-vaga" x="${v.x - 14}" y="${v.y - 14}" width="28" height="28" rx="5"></rect>`; }
  svg += '<rect class="hx-bandeja" x="640" y="198" width="112" height="32" rx="6"></rect>';
  for (const p of linha.passos) {
    if (!temCom(p)) continue;
    const a = vaga(p.vaga), b = vaga(p.com);
    const fim = p.tipo === 'reprova' ? `--sai:${tempo(p.cai)};` : '';
    svg += `<g class="hx-cmp ${p.tipo === 'reprova' ? 'mau hx-so-mov' : 'bom'}" style="--linha:${tempo(p.linha)};${fim}">`
      + `<line x1="${a.x}" y1="${a.y}" x2="${b.x}" y2="${b.y}"></line>`
      + `<text x="${(a.x + b.x) / 2}" y="${(a.y + b.y) / 2 - 4}">${esc(n(p.v, 2))}</text></g>`;
  }
  for (const p of linha.passos) {
    const de = copia(p.de), em = vaga(p.vaga);
    const fica = p.tipo === 'reprova' ? bandeja(p.n) : em;
    const queda = p.tipo === 'reprova' ? `--qx:${em.x - fica.x}px;--qy:${em.y - fica.y}px;--cai:${tempo(p.cai)};--treme:${tempo(p.treme)};` : '';
    svg += `<g class="hx-cand ${p.tipo}" transform="translate(${fica.x},${fica.y})"><g class="hx-cai" style="${queda}">`
      + `<g class="hx-voa" style="--vx:${de.x - em.x}px;--vy:${de.y - em.y}px;--entra:${tempo(p.entra)}"><g class="hx-treme">`
      + `<rect x="-11" y="-11" width="22" height="22" rx="4"></rect><text y="4">${p.de[0] + 1}</text></g></g></g></g>`;
  }
  svg += `<text class="hx-ok" x="780" y="52" style="--ok:${tempo(linha.ok)}">✓</text>`
    + '<path class="hx-seta hx-f5" d="M794,125 L816,125"></path></g>';
  const rejeitadas = linha.passos.filter((p) => p.tipo === 'reprova');
  const contador = '<span class="hx-contador">'
    + [0, ...rejeitadas.map((p) => p.n)].map((v, i, todos) => {
      const de = i === 0 ? 0 : rejeitadas[i - 1].conta;
      const ate = i + 1 < todos.length ? rejeitadas[i].conta : null;
      const estilo = `--de:${tempo(de)};${ate === null ? '' : `--dura:${tempo(ate - de)}`}`;
      return `<b class="hx-v${ate === null ? ' final' : ' hx-so-mov'}" style="${estilo}">${esc(n(v))}</b>`;
    }).join('') + '</span>';
  const html = rotulo(700, 22, esc(t('master.caminho.filtro', { v: n(TETO, 2) })), 'hx-f4 hx-tit')
    + rotulo(696, 247, `<b>${esc(t('master.caminho.reprovadas'))}</b> ${contador} <small>${esc(t('master.caminho.reprovadas_d'))}</small>`, 'hx-f4 hx-peq hx-bandeja-t');
  return { svg, html, contas };
}

function portfolio(contas) {
  const cores = ['a', 'b', 'c'];
  const svg = '<g class="hx-f5"><rect class="hx-port" x="822" y="30" width="164" height="200" rx="12"></rect>'
    + SERIES.map((s, i) => `<path class="hx-curva ${cores[i]}" d="${caminhoDaCurva(s)}"></path>`).join('')
    + `<path class="hx-curva juntas" d="${caminhoDaCurva(JUNTAS)}"></path></g>`;
  const html = rotulo(904, 20, esc(t('master.caminho.portfolio', { n: 1 })), 'hx-f5 hx-tit')
    + rotulo(904, 62, [1, 2, 3].map((f) => `<span class="hx-etq">${f}</span>`).join(''), 'hx-f5')
    + rotulo(904, 242, esc(t('master.caminho.corr_max', { v: n(contas.maxPassou, 2) })), 'hx-f5 hx-peq');
  return { svg, html };
}

export function caminhoHTML() {
  const a = fabricas(), b = central(), c = porta(), d = portfolio(c.contas);
  const regua = ETAPAS_DO_CAMINHO.map((e) => `<span class="hx-seg ${COR_DA_ETAPA[e]}" data-etapa="${e}" style="left:${REGUA[e][0]}%;width:${REGUA[e][1]}%">`
    + `${esc(t('master.caminho.e.' + e))}</span>`).join('');
  return `<div class="hx-cab"><div><div class="hx-olho">${esc(t('master.caminho.olho'))}</div><h2>${esc(t('master.caminho.titulo'))}</h2>`
    + `<p class="hx-sub">${esc(t('master.caminho.sub'))}</p></div>`
    + `<button type="button" class="btn g hx-cta">${esc(t('master.caminho.cta'))}</button></div>`
    + '<div class="hx-quadro" tabindex="0">'
    + `<div class="hx-card" role="img" aria-label="${esc(t('master.caminho.figura'))}"><div class="hx-fig">`
    + `<svg class="hx-svg" viewBox="0 0 1000 250" aria-hidden="true">${a.svg}${b.svg}${c.svg}${d.svg}</svg>`
    + `${a.html}${b.html}${c.html}${d.html}</div><div class="hx-regua">${regua}</div></div></div>`;
}

let ultimo = null;
// What the last mounted illustration is doing: its phase and whether its clock runs.
export function test_caminho() { return ultimo ? { fase: ultimo.fase, relogio: ultimo.relogio } : null; }

export function montarCaminho(host, { aoCriar } = {}) {
  if (!host) return undefined;
  estiloDoCriador();
  host.classList.add('hx');
  host.innerHTML = caminhoHTML();
  const card = host.querySelector('.hx-card');
  const quadro = host.querySelector('.hx-quadro');
  host.querySelector('.hx-cta').addEventListener('click', () => { if (aoCriar) aoCriar(); });
  const estado = { fase: null, relogio: false };
  ultimo = estado;
  if (movimentoReduzido()) return { parar() {} };

  let rolarSozinho = true;
  for (const ev of ['pointerdown', 'wheel', 'touchstart', 'keydown']) quadro.addEventListener(ev, () => { rolarSozinho = false; }, { passive: true });
  const rolar = (k) => {
    if (!rolarSozinho || card.offsetWidth - quadro.clientWidth <= 4) return;
    let alvo = 0;
    if (k > 0) {
      const [esq, larg] = REGUA[ETAPAS_DO_CAMINHO[k - 1]];
      alvo = Math.max(0, (esq + larg / 2) / 100 * card.offsetWidth - quadro.clientWidth / 2);
    }
    quadro.scrollTo({ left: alvo, behavior: 'smooth' });
  };
  const aplicar = (k) => {
    for (let i = 0; i <= 5; i++) { card.classList.toggle('p' + i, i >= 1 && i <= k); card.classList.toggle('a' + i, i === k); }
    estado.fase = k;
    rolar(k);
  };
  card.classList.add('anim');
  aplicar(0);
  let timer = 0;
  let i = 0;
  const parar = () => { clearTimeout(timer); timer = 0; estado.relogio = false; };
  const passo = () => {
    if (!document.contains(host)) { parar(); return; }
    const [k, ms] = FASES[i];
    i = (i + 1) % FASES.length;
    aplicar(k);
    timer = setTimeout(passo, ms);
  };
  timer = setTimeout(passo, 400);
  estado.relogio = true;
  return { parar };
}
