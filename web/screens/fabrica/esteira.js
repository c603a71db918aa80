// Markup of the conveyor belt of stations, the advanced-mode switch, one row and the footer.
import { t, esc } from '/web/app.js';
import { AJUSTA, CHAVE } from '/web/screens/fabrica/campos.js';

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

export function esteiraHTML({ estacoes, atual, visitadas, feitas, marcadas, alcancavel, girando = false, pausando = false }) {
  const itens = estacoes.map((e, i) => {
    const ultimo = i === estacoes.length - 1;
    const classe = e === atual ? 'atual' : feitas.has(e) && !ultimo ? 'feita' : alcancavel(e) ? '' : 'bloqueada';
    let nome = t('nf.estacao.' + e);
    if (e === 'ligar') nome = pausando ? t('nf.minerando.pausando') : girando ? t('nf.estacao.parar') : t('nf.ligar.botao');
    const pode = alcancavel(e) || (e === 'ligar' && girando);
    const atributos = [
      e === atual ? 'aria-current="step"' : '', pode ? `data-ir="${e}"` : 'disabled',
      e === 'ligar' && (pode || girando) ? `data-chave-ligar aria-pressed="${girando}"` : '',
      e === 'ligar' && girando && !pausando ? `aria-label="${esc(t('nf.ligar.parar'))}"` : '', pausando && e === 'ligar' ? 'aria-busy="true" disabled' : '',
    ].filter(Boolean).join(' ');
    return `<li><button type="button" class="nf-st ${classe}" style="--h:var(--nf-st-${e});--i:${i}" ${atributos}>`
      + `${engrenagemSVG(36, 10, i % 2 ? 'nf-eng volta' : 'nf-eng')}<span class="nf-stn">${esc(nome)}</span>`
      + (marcadas.has(e) ? `<span class="nf-selo">${esc(t('nf.avancado'))}</span>` : '') + '</button></li>';
  }).join('');
  const classes = ['nf-esteira', estacoes.length > 6 ? 'com-avancado' : '', girando ? 'girando' : ''].filter(Boolean).join(' ');
  return `<ol class="${classes}" style="--n:${estacoes.length}">${itens}</ol>`;
}

// One row: header (label, help, value, switch, action word) and, when open, its body.
export function linhaHTML({ id, icone, rotulo, ajuda, valor, corpo, aberta, avancada, avancadoLigado, chave, botao, destaque }) {
  if (avancada && !avancadoLigado) return '';
  const classes = ['nf-q', aberta ? 'aberta' : '', chave ? 'com-chave' : '', chave && !chave.ligada ? 'desligada' : '', avancada ? 'avancada' : ''].filter(Boolean).join(' ');
  const palavra = botao || t(chave || AJUSTA.has(id) || CHAVE.has(id) ? 'nf.botao.ajustar' : 'nf.botao.trocar');
  const chaveHTML = chave ? `<button type="button" class="nf-sw" role="switch" aria-checked="${chave.ligada ? 'true' : 'false'}" aria-label="${esc(rotulo)}" data-chave="${id}"></button>` : '';
  return `<div class="${classes}" data-linha="${id}"><div class="nf-qh" style="--h:var(--nf-q-${id})">`
    + (icone ? `<span class="nf-qi" aria-hidden="true">${icone}</span>` : '')
    + `<button type="button" class="nf-ql" data-abrir="${id}" aria-expanded="${aberta ? 'true' : 'false'}">${esc(rotulo)}</button>`
    + (ajuda ? `<button type="button" class="nf-qq" data-ajuda="${esc(ajuda)}" aria-label="${esc(ajuda)}">?</button>` : '')
    + (avancada ? `<span class="nf-selo">${esc(t('nf.avancado'))}</span>` : '')
    + (aberta ? '' : `<span class="nf-qv">${valor || '—'}</span>`) + chaveHTML
    + (aberta ? '' : `<button type="button" class="nf-qa" data-abrir="${id}" tabindex="-1">${esc(palavra)}</button>`) + '</div>'
    + (aberta ? `<div class="nf-qb"><div class="nf-qpad">${destaque ? `<div class="nf-qdestaque">${destaque}</div>` : ''}${corpo || ''}</div></div>` : '')
    + '</div>';
}

export function peHTML({ podeVoltar, temProximo }) {
  return `<div class="nf-pe"><button type="button" class="btn ghost nf-volta" data-voltar${podeVoltar ? '' : ' disabled'}>${esc(t('nf.voltar'))}</button>`
    + (temProximo ? `<button type="button" class="btn g nf-proximo" data-proximo>${esc(t('nf.proximo'))}</button>` : '') + '</div>';
}
