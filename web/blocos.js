// The indicator blocks as the engine lists them (GET /api/blocos), read once for the page: each
// with its code ("nome"), the launch scene's orbit it rides ("cena": "media", "banda",
// "oscilador" or null), the palette's picture ("glifo", or null for its category's) and its
// guide entry in each language ("pt", "en": {nome, desc, curto}, or null), in the block list's
// order. A leaf: it imports only the request helper, so the screens can all use it
// and none keeps a list of blocks of its own.
import { api } from '/web/base.js';

export const BLOCOS = await api('/api/blocos').catch(() => []);

// The codes of the blocks on the scene's orbit `cena`.
export function blocosDaCena(cena) {
  return BLOCOS.filter((b) => b.cena === cena).map((b) => b.nome);
}

// Block code -> its palette picture, for the blocks that have one of their own.
export function glifosDosBlocos() {
  return Object.fromEntries(BLOCOS.filter((b) => b.glifo).map((b) => [b.nome, b.glifo]));
}

// The block guide: block code -> {pt, en}, for the blocks the guide describes.
export function glossarioDosBlocos() {
  return Object.fromEntries(BLOCOS.filter((b) => b.pt && b.en).map((b) => [b.nome, { pt: b.pt, en: b.en }]));
}
