// Line icons drawn on a 16 by 16 grid in the current text colour.
const DESENHOS = {
  inicio: '<path d="M2.5 7.5 8 3l5.5 4.5"/><path d="M4 6.5V13h8V6.5"/>',
  dados: '<rect x="2.5" y="2.5" width="11" height="11" rx="2"/><path d="M5 6h6M5 8.5h6M5 11h3.5"/>',
  fabricas: '<path d="M8 1.8 13.4 5v6L8 14.2 2.6 11V5z"/><circle cx="8" cy="8" r="1.8"/>',
  master: '<rect x="2.5" y="2.5" width="4.5" height="4.5" rx="1"/><rect x="9" y="2.5" width="4.5" height="4.5" rx="1"/><rect x="2.5" y="9" width="4.5" height="4.5" rx="1"/><rect x="9" y="9" width="4.5" height="4.5" rx="1"/>',
  vivo: '<circle cx="8" cy="8" r="5.5"/><circle cx="8" cy="8" r="1.8" fill="currentColor"/>',
  guia: '<path d="M8 1.8 14.2 8 8 14.2 1.8 8z"/><path d="M8 5.5 10.5 8 8 10.5 5.5 8z" fill="currentColor"/>',
  ajustes: '<circle cx="8" cy="8" r="2.2"/><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4"/>',
  aprovada: '<path d="M3 8.5 6.5 12 13 4.5"/>',
  atualizar: '<path d="M8 13.5V3M4 7l4-4 4 4"/>',
  relogio: '<circle cx="8" cy="8" r="5.8"/><path d="M8 4.8V8l2.4 1.6"/>',
  mt5: '<path d="M4 12 12 4M6 4h6v6"/>',
  duplicar: '<rect x="5.5" y="5.5" width="8" height="8" rx="1.5"/><path d="M10.5 3.5v-.5A1.5 1.5 0 0 0 9 1.5H4A1.5 1.5 0 0 0 2.5 3v5A1.5 1.5 0 0 0 4 9.5h.5"/>'
};

export const NOMES = Object.keys(DESENHOS);

export function icone(nome, tam = 13) {
  const d = DESENHOS[nome];
  if (!d) return '';
  return `<svg viewBox="0 0 16 16" width="${tam}" height="${tam}" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${d}</svg>`;
}
