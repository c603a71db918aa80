// The start panel shown in place of the factory list while the user has no factory: three numbered
// steps (price data, a factory, mining), the next one highlighted. Also the filter that keeps the
// Central's internal factory out of every list the screens show.
import { t, tn, esc } from '/web/app.js';

export const PASSOS_DA_PORTA = ['dados', 'criar', 'minerar'];

export function fabricasDoCliente(runs) {
  return (runs || []).filter((r) => r && !(Number(r.hub) || 0) && r.name !== '__hub__');
}

export function estadoDaPorta(nAtivos) {
  const temAtivo = nAtivos !== null && nAtivos !== undefined && Number(nAtivos) > 0;
  return { temAtivo, feitos: [temAtivo, false, false], viva: temAtivo ? 1 : 0 };
}

export const ESTILO_DA_PORTA = `<style>
.fp{max-width:1120px;container-type:inline-size;margin-top:8px}
.fp-cab{margin-bottom:22px}
.fp-olho{font-size:10.5px;text-transform:uppercase;letter-spacing:.14em;color:var(--faint)}
.fp-cab h2{font-size:25px;margin:4px 0 6px;letter-spacing:-.03em}
.fp-sub{color:var(--muted);margin:0}
.fp-passos{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(3,1fr);gap:30px}
.fp-passo{position:relative;border-radius:14px;padding:18px;background:linear-gradient(135deg,var(--ink-900),var(--ink-850));
 border:1px solid var(--edge);display:flex;flex-direction:column;gap:8px;cursor:pointer;
 animation:fpSobe .42s cubic-bezier(.2,.75,.25,1) both;animation-delay:calc(var(--i)*80ms)}
.fp-passo:hover,.fp-passo:focus-within{border-color:var(--amber)}
.fp-passo+.fp-passo::before{content:'›';position:absolute;left:-21px;top:50%;color:var(--faint);font-size:18px}
.fp-passo.feita+.fp-passo::before{color:var(--green)}
.fp-passo.viva{border-color:color-mix(in srgb,var(--amber) 55%,transparent);background:linear-gradient(135deg,var(--amber-soft),var(--ink-850));box-shadow:0 8px 26px var(--amber-soft)}
/* The bar along the bottom edge follows the card's rounded corners; the card does not clip, so the chevrons beside it show. */
.fp-passo.viva::after{content:'';position:absolute;inset:0;border-radius:13px;background:linear-gradient(0deg,var(--amber) 3px,transparent 3px);pointer-events:none;transform-origin:left;
 animation:qnBarra .34s ease-out both;animation-delay:calc(260ms + var(--i)*80ms)}
.fp-k{display:flex;align-items:center;gap:9px;font-size:11px;color:var(--faint);text-transform:uppercase;letter-spacing:.1em}
.fp-n{width:26px;height:26px;border-radius:50%;display:grid;place-items:center;background:var(--ink-800);color:var(--text);font-weight:700}
.fp-passo.viva .fp-n{background:var(--amber);color:var(--marca-ink)}
.fp-passo.feita .fp-k{color:var(--green)}
.fp-passo.feita .fp-n{background:var(--green);color:#06120c}
.fp-passo.feita .fp-n svg{animation:qnFeita .42s cubic-bezier(.3,1.6,.5,1) both;animation-delay:calc(180ms + var(--i)*55ms)}
.fp-nm{font-weight:700;font-size:15px}
.fp-d{color:var(--muted);font-size:13px;flex:1}
.fp-aviso{font-size:12px;color:var(--aviso)}
.fp-aviso::before{content:'• '}
.fp-pe{display:flex;flex-direction:column;gap:8px;align-items:flex-start}
.fp-st{font-size:12px;color:var(--faint)}
@keyframes fpSobe{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}
@container (max-width:640px){.fp-passos{grid-template-columns:1fr;gap:24px}.fp-cab h2{font-size:21px}
 .fp-passo+.fp-passo::before{left:50%;top:-20px;transform:rotate(90deg)}.fp-pe{flex-direction:row;align-items:center;justify-content:space-between}}
.reduz .fp-passo,.reduz .fp-passo::after,.reduz .fp-n svg{animation:none}
</style>`;

const CHECK = '<svg viewBox="0 0 16 16" width="13" height="13" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M3 8.5 6.5 12 13 4.5"/></svg>';

function statusDe(passo, nAtivos) {
  if (passo === 'dados') {
    if (nAtivos === null || nAtivos === undefined) return '';
    return Number(nAtivos) > 0 ? tn('fabricas.porta.p1.feito', nAtivos) : t('fabricas.porta.p1.nada');
  }
  return passo === 'criar' ? t('fabricas.porta.p2.status') : t('fabricas.porta.p3.status');
}

export function portaHTML(nAtivos) {
  const est = estadoDaPorta(nAtivos);
  const cartoes = PASSOS_DA_PORTA.map((passo, i) => {
    const k = 'fabricas.porta.p' + (i + 1);
    const feita = est.feitos[i], viva = est.viva === i;
    const st = statusDe(passo, nAtivos);
    return `<li class="fp-passo${feita ? ' feita' : ''}${viva ? ' viva' : ''}" data-passo="${passo}" style="--i:${i}" aria-label="${esc(t('fabricas.porta.passo', { n: i + 1 }))}">`
      + `<div class="fp-k"><span class="fp-n">${feita ? CHECK : i + 1}</span>${esc(t('fabricas.porta.passo', { n: i + 1 }))}</div>`
      + `<div class="fp-nm">${esc(t(k + '.titulo'))}</div><div class="fp-d">${esc(t(k + '.texto'))}</div>`
      + (passo === 'criar' && !est.temAtivo ? `<div class="fp-aviso">${esc(t('fabricas.porta.p2.aviso'))}</div>` : '')
      + `<div class="fp-pe">${st ? `<span class="fp-st">${esc(st)}</span>` : ''}`
      + `<button type="button" class="${viva ? 'btn g' : 'btn'}" data-acao="${passo}">${esc(t(k + '.botao'))}</button></div></li>`;
  }).join('');
  // chaves: fabricas.porta.p1.titulo fabricas.porta.p1.texto fabricas.porta.p1.botao fabricas.porta.p2.titulo fabricas.porta.p2.texto fabricas.porta.p2.botao fabricas.porta.p3.titulo fabricas.porta.p3.texto fabricas.porta.p3.botao
  return ESTILO_DA_PORTA + `<section class="fp" aria-labelledby="fp-titulo"><div class="fp-cab">`
    + `<div class="fp-olho">${esc(t('fabricas.porta.olho'))}</div><h2 id="fp-titulo">${esc(t('fabricas.porta.titulo'))}</h2>`
    + `<p class="fp-sub">${esc(t('fabricas.porta.sub'))}</p></div><ol class="fp-passos">${cartoes}</ol></section>`;
}

export function montarPorta(el, { nAtivos = null, aoDados, aoNova, aoGuia } = {}) {
  if (!el) return null;
  el.innerHTML = portaHTML(nAtivos);
  const acoes = { dados: aoDados, criar: aoNova, minerar: aoGuia };
  const rodar = (passo) => { const fn = acoes[passo]; if (typeof fn === 'function') fn(); };
  for (const li of el.querySelectorAll('.fp-passo')) {
    li.addEventListener('click', (ev) => { if (!ev.target.closest('button')) rodar(li.dataset.passo); });
    li.querySelector('button').addEventListener('click', (ev) => { ev.stopPropagation(); rodar(li.dataset.passo); });
  }
  return el.querySelector('.fp');
}
