// Markup of the conveyor belt of stations, the advanced-mode switch, one row and the footer, and
// the belt's small animations: the piece that travels between stations and a class played again.
import { t, esc, semMovimento } from '/web/app.js';
import { AJUSTA, CHAVE, ESTACAO_INFO, ICONE_PARAR, ICONE_FEITA } from '/web/screens/fabrica/campos.js';

// A 24 x 24 line icon in the current colour, hidden from assistive technology.
export function tracoSVG(caminho, classe = '', traco = 2) {
  return `<svg${classe ? ` class="${classe}"` : ''} viewBox="0 0 24 24" width="24" height="24" fill="none" stroke="currentColor" stroke-width="${traco}"`
    + ` stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${caminho}</svg>`;
}

// The help button "?" for a text (its tooltip), or nothing without a text.
export function ajudaTextoHTML(texto) {
  if (!texto) return '';
  return `<button type="button" class="nf-qq" data-ajuda="${esc(texto)}" aria-label="${esc(texto)}">?</button>`;
}
export function ajudaHTML(chave) { return chave ? ajudaTextoHTML(t(chave)) : ''; }

const contornos = new Map();
export function engrenagemSVG(tam = 36, dentes = 10, classe = 'nf-eng') {
  if (!contornos.has(dentes)) {
    const pts = [];
    const passo = (2 * Math.PI) / dentes;
    for (let k = 0; k < dentes; k++) {
      [[0, 37], [0.18, 46], [0.48, 46], [0.66, 37]].forEach(([f, r]) => {
        const a = k * passo + f * passo;
        pts.push(`${(50 + r * Math.cos(a)).toFixed(1)},${(50 + r * Math.sin(a)).toFixed(1)}`);
      });
    }
    contornos.set(dentes, pts.join(' '));
  }
  return `<svg class="${classe}" viewBox="0 0 100 100" width="${tam}" height="${tam}" aria-hidden="true"><polygon points="${contornos.get(dentes)}"/><circle cx="50" cy="50" r="15"/><circle cx="50" cy="50" r="6"/></svg>`;
}

export function chaveAvancadoHTML(ligado) {
  return `<button type="button" class="nf-av${ligado ? ' on' : ''}" role="switch" aria-checked="${ligado ? 'true' : 'false'}" data-avancado><span class="nf-sw" aria-hidden="true"></span>${esc(t('nf.avancado'))}</button>`;
}

// The belt: the stations over their rail. The start station is the start and stop switch.
export function esteiraHTML({ estacoes, atual, visitadas, feitas, marcadas, alcancavel, girando = false, pausando = false, acelera = false }) {
  const itens = estacoes.map((e, i) => {
    const ultimo = i === estacoes.length - 1;
    const feita = e !== atual && feitas.has(e) && !ultimo;
    const classe = e === atual ? 'atual' : feita ? 'feita' : alcancavel(e) ? '' : 'bloqueada';
    let nome = t(ESTACAO_INFO[e].chave);
    let icone = feita ? tracoSVG(ICONE_FEITA, 'nf-ck', 2.4) : tracoSVG(ESTACAO_INFO[e].icone, 'nf-sti');
    if (e === 'ligar') {
      nome = pausando ? t('nf.minerando.pausando') : girando ? t('nf.estacao.parar') : t('nf.ligar.botao');
      if (girando) icone = tracoSVG(ICONE_PARAR, 'nf-sti');
    }
    const pode = alcancavel(e) || (e === 'ligar' && girando);
    const atributos = [
      e === atual ? 'aria-current="step"' : '', pode ? `data-ir="${e}"` : 'disabled',
      e === 'ligar' && (pode || girando) ? `data-chave-ligar aria-pressed="${girando}"` : '',
      e === 'ligar' && girando && !pausando ? `aria-label="${esc(t('nf.ligar.parar'))}"` : '', pausando && e === 'ligar' ? 'aria-busy="true" disabled' : '',
      `data-st="${e}"`,
    ].filter(Boolean).join(' ');
    return `<li><button type="button" class="nf-st ${classe}" style="--h:var(--nf-st-${e});--i:${i}" ${atributos}>`
      + `<span class="nf-caixa" aria-hidden="true">${engrenagemSVG(36, 10, i % 2 ? 'nf-eng volta' : 'nf-eng')}${icone}</span><span class="nf-stn">${esc(nome)}</span>`
      + (marcadas.has(e) ? `<span class="nf-selo">${esc(t('nf.avancado'))}</span>` : '') + '</button></li>';
  }).join('');
  const classes = ['nf-esteira', estacoes.length > 6 ? 'com-avancado' : '', girando ? 'girando' : '', acelera ? 'nf-acelera' : ''].filter(Boolean).join(' ');
  return `<div class="${classes}" style="--n:${estacoes.length}"><div class="nf-correia" aria-hidden="true"></div><ol class="nf-estacoes">${itens}</ol></div>`;
}

// Plays a class's animation again: the class is taken off, the layout read, and the class put back.
export function realcarClasse(el, classe) {
  if (!el) return;
  el.classList.remove(classe);
  void el.offsetWidth;
  el.classList.add(classe);
}

// The piece that travels along the belt from one station to another: a copy of the departing
// station's icon slides from its box to the arriving one's, and the arriving station then plays
// its arrival. Under reduced motion, with the rail out of sight or a station not drawn, only the
// arrival plays. `host` holds the belt; the stations are found again when the piece lands, since
// the belt may be drawn again meanwhile.
export const PECA_MS = 800;
const PECA_FIM_MS = 2 * PECA_MS;
export function moverPeca(host, de, para) {
  const estacao = (e) => host.querySelector(`.nf-esteira .nf-st[data-st="${e}"]`);
  const chegou = () => realcarClasse(estacao(para), 'chegou');
  const a = estacao(de), b = estacao(para);
  const trilho = host.querySelector('.nf-esteira .nf-correia');
  const caixa = (el) => el && el.querySelector('.nf-caixa');
  if (semMovimento() || !trilho || !trilho.getClientRects().length || !caixa(a) || !caixa(b) || !caixa(a).getClientRects().length || !caixa(b).getClientRects().length) {
    chegou();
    return null;
  }
  const base = host.getBoundingClientRect();
  const ra = caixa(a).getBoundingClientRect(), rb = caixa(b).getBoundingClientRect();
  const peca = document.createElement('span');
  peca.className = 'nf-peca';
  peca.setAttribute('aria-hidden', 'true');
  peca.style.setProperty('--h', `var(--nf-st-${de})`);
  peca.innerHTML = ESTACAO_INFO[de] ? tracoSVG(ESTACAO_INFO[de].icone) : '';
  host.appendChild(peca);
  const w = peca.offsetWidth, h = peca.offsetHeight;
  peca.style.left = (ra.left + ra.width / 2 - base.left - w / 2) + 'px';
  peca.style.top = (ra.top + ra.height / 2 - base.top - h / 2) + 'px';
  trilho.classList.add('movendo');
  const dx = (rb.left + rb.width / 2) - (ra.left + ra.width / 2);
  let pousou = false;
  const pousar = () => {
    if (pousou) return;
    pousou = true;
    peca.remove();
    const t2 = host.querySelector('.nf-esteira .nf-correia');
    if (t2) t2.classList.remove('movendo');
    chegou();
  };
  requestAnimationFrame(() => requestAnimationFrame(() => {
    peca.style.transition = `transform ${PECA_MS / 1000}s cubic-bezier(.5,0,.3,1)`;
    peca.style.transform = `translateX(${dx}px)`;
    // It lands once its slide has ended and been drawn where it ends (a busy page draws late
    // frames, and a timer alone took it away short of the station); a slide that never runs
    // (no distance, the piece no longer drawn) lands on the timer.
    peca.addEventListener('transitionend', () => requestAnimationFrame(pousar), { once: true });
    setTimeout(pousar, PECA_FIM_MS);
  }));
  return peca;
}

// One row: header (label, help, value, switch, action word) and, when open, its body.
export function linhaHTML({ id, icone, rotulo, ajuda, valor, corpo, aberta, avancada, avancadoLigado, chave, botao, destaque }) {
  if (avancada && !avancadoLigado) return '';
  const classes = ['nf-q', aberta ? 'aberta' : '', chave ? 'com-chave' : '', chave && !chave.ligada ? 'desligada' : '', avancada ? 'avancada' : ''].filter(Boolean).join(' ');
  const palavra = botao || t(chave || AJUSTA.has(id) || CHAVE.has(id) ? 'nf.botao.ajustar' : 'nf.botao.trocar');
  const chaveHTML = chave ? `<button type="button" class="nf-sw" role="switch" aria-checked="${chave.ligada ? 'true' : 'false'}" aria-label="${esc(rotulo)}" data-chave="${id}"></button>` : '';
  return `<div class="${classes}" data-linha="${id}"><div class="nf-qh" data-abrir="${id}" style="--h:var(--nf-q-${id})">`
    + (icone ? `<span class="nf-qi" aria-hidden="true">${icone}</span>` : '')
    + `<button type="button" class="nf-ql" data-abrir="${id}" aria-expanded="${aberta ? 'true' : 'false'}">${esc(rotulo)}</button>`
    + ajudaTextoHTML(ajuda)
    + (avancada ? `<span class="nf-selo">${esc(t('nf.avancado'))}</span>` : '')
    + (aberta ? '' : `<span class="nf-qv">${valor || '—'}</span>`) + chaveHTML
    + (aberta ? '' : `<button type="button" class="nf-qa" data-abrir="${id}" tabindex="-1">${esc(palavra)}</button>`) + '</div>'
    + (aberta ? `<div class="nf-qb"><div class="nf-qpad">${destaque ? `<div class="nf-qdestaque">${destaque}</div>` : ''}${corpo || ''}</div></div>` : '')
    + '</div>';
}

// A station that holds the factory (`retido`) keeps its Next pressable but refusing, described by
// the station's line: a disabled button would drop the keyboard focus.
export function peHTML({ podeVoltar, temProximo, retido = false }) {
  return `<div class="nf-pe"><button type="button" class="btn ghost nf-volta" data-voltar${podeVoltar ? '' : ' disabled'}>${esc(t('nf.voltar'))}</button>`
    + (temProximo ? `<button type="button" class="btn g nf-proximo" data-proximo${retido ? ' aria-disabled="true" aria-describedby="nf-retido"' : ''}>${esc(t('nf.proximo'))}</button>` : '') + '</div>';
}
