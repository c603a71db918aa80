// The 32 x 32 icon of an asset: two flags for a currency pair, a flag with a number for an index,
// a drawing for metals, energy and crypto, and a coloured monogram otherwise.
import { esc } from '/web/app.js';

export const MOEDA_PAIS = {
  USD: 'us', EUR: 'eu', GBP: 'gb', JPY: 'jp', AUD: 'au', CAD: 'ca', CHF: 'ch', NZD: 'nz', SEK: 'se', NOK: 'no', MXN: 'mx', ZAR: 'za',
  SGD: 'sg', HKD: 'hk',
};

const faixasH = (cores) => cores.map((c, i) => `<rect y="${(32 / cores.length) * i}" width="32" height="${32 / cores.length + 0.2}" fill="${c}"/>`).join('');
const faixasV = (cores) => cores.map((c, i) => `<rect x="${(32 / cores.length) * i}" width="${32 / cores.length + 0.2}" height="32" fill="${c}"/>`).join('');
const cruzNordica = (fundo, cruz, miolo) => `<rect width="32" height="32" fill="${fundo}"/><rect x="9" width="6" height="32" fill="${cruz}"/><rect y="13" width="32" height="6" fill="${cruz}"/>`
  + (miolo ? `<rect x="10.5" width="3" height="32" fill="${miolo}"/><rect y="14.5" width="32" height="3" fill="${miolo}"/>` : '');
const cantao = '<rect width="16" height="14" fill="#1f3a7a"/><path d="M0 0L16 14M16 0L0 14" stroke="#fff" stroke-width="2.4"/><path d="M8 0V14M0 7H16" stroke="#fff" stroke-width="4"/><path d="M8 0V14M0 7H16" stroke="#c8102e" stroke-width="2"/>';

// Flat drawings of the flags, 32 x 32, clipped to a circle by the caller.
export const BANDEIRAS = {
  us: faixasH(['#b22234', '#fff', '#b22234', '#fff', '#b22234', '#fff', '#b22234']) + '<rect width="15" height="16" fill="#3c3b6e"/><g fill="#fff"><circle cx="4" cy="4" r="1"/><circle cx="10" cy="4" r="1"/><circle cx="7" cy="8" r="1"/><circle cx="4" cy="12" r="1"/><circle cx="10" cy="12" r="1"/></g>',
  eu: '<rect width="32" height="32" fill="#003399"/><g fill="#ffcc00">' + Array.from({ length: 12 }, (_, k) => {
    const a = (k * Math.PI) / 6;
    return `<circle cx="${(16 + 8 * Math.cos(a)).toFixed(1)}" cy="${(16 + 8 * Math.sin(a)).toFixed(1)}" r="1.2"/>`;
  }).join('') + '</g>',
  gb: '<rect width="32" height="32" fill="#012169"/><path d="M0 0L32 32M32 0L0 32" stroke="#fff" stroke-width="6"/><path d="M0 0L32 32M32 0L0 32" stroke="#c8102e" stroke-width="2"/><path d="M16 0V32M0 16H32" stroke="#fff" stroke-width="10"/><path d="M16 0V32M0 16H32" stroke="#c8102e" stroke-width="6"/>',
  jp: '<rect width="32" height="32" fill="#fff"/><circle cx="16" cy="16" r="7" fill="#bc002d"/>',
  au: '<rect width="32" height="32" fill="#012169"/>' + cantao + '<g fill="#fff"><circle cx="8" cy="24" r="2.2"/><circle cx="24" cy="9" r="1.2"/><circle cx="27" cy="16" r="1.2"/><circle cx="21" cy="19" r="1.2"/><circle cx="24" cy="26" r="1.2"/></g>',
  ca: faixasV(['#d80621', '#fff', '#fff', '#d80621']) + '<path d="M16 8l2 4 3-1-1 5 3 1-7 5-7-5 3-1-1-5 3 1z" fill="#d80621"/>',
  ch: '<rect width="32" height="32" fill="#d52b1e"/><rect x="13" y="7" width="6" height="18" fill="#fff"/><rect x="7" y="13" width="18" height="6" fill="#fff"/>',
  de: faixasH(['#000', '#dd0000', '#ffce00']),
  hk: '<rect width="32" height="32" fill="#de2910"/><g fill="#fff">' + [0, 72, 144, 216, 288].map((g) => `<ellipse cx="16" cy="10.5" rx="2.6" ry="5.5" transform="rotate(${g} 16 16)"/>`).join('') + '</g>',
  fr: faixasV(['#0055a4', '#fff', '#ef4135']),
  es: '<rect width="32" height="32" fill="#aa151b"/><rect y="8" width="32" height="16" fill="#f1bf00"/>',
  nz: '<rect width="32" height="32" fill="#012169"/>' + cantao + '<g fill="#c8102e" stroke="#fff" stroke-width=".6"><circle cx="24" cy="9" r="1.5"/><circle cx="27" cy="15" r="1.5"/><circle cx="21" cy="17" r="1.5"/><circle cx="24" cy="25" r="1.5"/></g>',
  se: cruzNordica('#006aa7', '#fecc00'),
  no: cruzNordica('#ba0c2f', '#fff', '#00205b'),
  mx: faixasV(['#006847', '#fff', '#ce1126']) + '<circle cx="16" cy="16" r="3" fill="#8c5a2b"/>',
  za: '<rect width="32" height="32" fill="#fff"/><rect width="32" height="11" fill="#e03c31"/><rect y="21" width="32" height="11" fill="#001489"/><path d="M0 0L16 16L0 32" fill="#007a4d" stroke="#fff" stroke-width="3"/><path d="M0 6L10 16L0 26" fill="#000" stroke="#ffb612" stroke-width="2"/><path d="M13 16H32" stroke="#007a4d" stroke-width="6"/>',
  sg: '<rect width="32" height="32" fill="#fff"/><rect width="32" height="16" fill="#ef3340"/><circle cx="9" cy="8" r="4.5" fill="#fff"/><circle cx="10.8" cy="8" r="4.5" fill="#ef3340"/>',
};

const barra = (y, claro, escuro) => `<path d="M7 ${y + 7}L10 ${y}H22L25 ${y + 7}Z" fill="${claro}" stroke="${escuro}" stroke-width="1"/>`;
const lingote = (fundo, claro, escuro) => `<rect width="32" height="32" fill="${fundo}"/>${barra(17, claro, escuro)}${barra(9, claro, escuro).replace('M7', 'M10').replace('L25', 'L22')}`;

// Drawings of metals, energy and crypto assets, 32 x 32.
export const ARTES = {
  ouro: lingote('#3b2f12', '#f5c542', '#9c7a1c'),
  prata: lingote('#2b2f36', '#d9dde3', '#8a9099'),
  platina: lingote('#262b30', '#c9d3d6', '#6f7d82'),
  paladio: lingote('#2c2a2e', '#bfb6c9', '#776d83'),
  petroleo: '<rect width="32" height="32" fill="#1d1f22"/><path d="M16 6C16 6 9 15 9 19.5A7 7 0 0 0 23 19.5C23 15 16 6 16 6Z" fill="#0b0b0c" stroke="#5c6370" stroke-width="1.2"/><path d="M12.5 19.5A3.5 3.5 0 0 0 16 23" stroke="#8b949e" stroke-width="1.2" fill="none"/>',
  gas: '<rect width="32" height="32" fill="#10233d"/><path d="M16 6C18 11 23 13 23 19A7 7 0 0 1 9 19C9 15 12 13 12.5 10C14 12 15 13 16 6Z" fill="#3d8bfd"/><path d="M16 14C17 17 19.5 18 19.5 20.5A3.5 3.5 0 0 1 12.5 20.5C12.5 18.5 15 17 16 14Z" fill="#9ec5fe"/>',
  bitcoin: '<rect width="32" height="32" fill="#f7931a"/><text x="16" y="22.5" text-anchor="middle" font-size="18" font-weight="700" fill="#fff" font-family="sans-serif">₿</text>',
  ethereum: '<rect width="32" height="32" fill="#3c3c3d"/><path d="M16 5L9 16.5L16 20.5L23 16.5Z" fill="#c5c8f5"/><path d="M16 5V20.5L23 16.5Z" fill="#8c93e8"/><path d="M9 18L16 27L23 18L16 22Z" fill="#c5c8f5"/>',
  solana: '<rect width="32" height="32" fill="#111"/><g fill="#14f195"><path d="M10 9H25L22 12H7Z"/><path d="M7 14.5H22L25 17.5H10Z" fill="#9945ff"/><path d="M10 20H25L22 23H7Z" fill="#19c3c9"/></g>',
};

// Clip paths need ids unique within the page.
let contador = 0;
const novoId = () => 'nf-ic-' + (++contador);

function circulo(desenho, cx, cy, r) {
  const id = novoId();
  const escala = (2 * r) / 32;
  return `<clipPath id="${id}"><circle cx="${cx}" cy="${cy}" r="${r}"/></clipPath>`
    + `<g clip-path="url(#${id})"><g transform="translate(${cx - r} ${cy - r}) scale(${escala})">${desenho}</g></g>`;
}

const svg = (miolo) => `<svg class="nf-ic" viewBox="0 0 32 32" width="32" height="32" aria-hidden="true">${miolo}</svg>`;

const ABAS = ['metais', 'indices', 'forex', 'cripto', 'energia', 'outros'];

function monograma(letras, aba) {
  const l = String(letras || '?').slice(0, 3).toUpperCase();
  const cor = `var(--nf-aba-${ABAS.includes(aba) ? aba : 'outros'})`;
  return svg(`<rect x="1" y="1" width="30" height="30" rx="8" style="fill:${cor}"/>`
    + `<text x="16" y="${l.length === 3 ? 20 : 20.5}" text-anchor="middle" font-size="${l.length === 3 ? 11 : 13}" font-weight="700" fill="#fff" font-family="inherit">${esc(l)}</text>`);
}

export function iconeDoAtivo(icone, aba) {
  const i = icone && typeof icone === 'object' ? icone : {};
  if (i.tipo === 'par' && BANDEIRAS[MOEDA_PAIS[i.base]] && BANDEIRAS[MOEDA_PAIS[i.cotada]]) {
    return svg(circulo(BANDEIRAS[MOEDA_PAIS[i.base]], 11.5, 11.5, 11.5)
      + '<circle cx="20.5" cy="20.5" r="11.5" style="fill:var(--ink-950)"/>'
      + circulo(BANDEIRAS[MOEDA_PAIS[i.cotada]], 20.5, 20.5, 11));
  }
  if (i.tipo === 'indice' && BANDEIRAS[i.pais]) {
    let badge = '';
    if (i.numero !== undefined && i.numero !== null && i.numero !== '') {
      const txt = String(i.numero);
      const w = Math.min(32, 6 + 6 * txt.length);
      badge = `<rect class="nf-ic-num" x="${32 - w}" y="21" width="${w}" height="11" rx="3" style="fill:var(--ink-950)"/>`
        + `<text x="${32 - w / 2}" y="29.5" text-anchor="middle" font-size="9" font-weight="700" fill="#fff" font-family="inherit">${esc(txt)}</text>`;
    }
    return svg(circulo(BANDEIRAS[i.pais], 16, 16, 16) + badge);
  }
  if (i.tipo === 'arte' && ARTES[i.arte]) return svg(circulo(ARTES[i.arte], 16, 16, 16));
  if (i.tipo === 'monograma' && i.letras) return monograma(i.letras, aba);
  return monograma(i.letras || i.arte || i.pais || i.base || '?', aba);
}
