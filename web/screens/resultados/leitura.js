// Hover read-outs of the report charts. The pointer's x, in the chart's own units, picks what to show:
// a cursor line with its dots inside the chart and a box beside the pointer, kept inside the chart. A
// mouse leaving the chart hides both; a touch shows the read-out under the finger while the page still
// scrolls vertically.
const NS = 'http://www.w3.org/2000/svg';

// pegar(x in chart units) answers { x, pontos: [{ y, cor }], cor, html, ancora (y in chart units, or
// null for the pointer's own height) }, or null for nothing to show. acima: pixels between the box
// and its anchor.
export function ligarLeitura(svg, pegar, { acima = 18 } = {}) {
  if (!svg || !svg.viewBox || !svg.viewBox.baseVal) return;
  const vb = svg.viewBox.baseVal;
  const caixa = document.createElement('div');
  caixa.className = 'leitura';
  svg.replaceWith(caixa);
  caixa.appendChild(svg);
  const tip = document.createElement('div');
  tip.className = 'leitura-tip';
  tip.hidden = true;
  caixa.appendChild(tip);
  const marca = document.createElementNS(NS, 'g');
  marca.setAttribute('class', 'leitura-marca');
  marca.style.display = 'none';
  svg.appendChild(marca);

  const esconder = () => { tip.hidden = true; marca.style.display = 'none'; };
  const mostrar = (ev) => {
    const ret = svg.getBoundingClientRect();
    if (!ret.width || !ret.height) return;
    const ex = ret.width / vb.width, ey = ret.height / vb.height;
    const r = pegar((ev.clientX - ret.left) / ex);
    if (!r) { esconder(); return; }
    marca.innerHTML = `<line x1="${r.x.toFixed(1)}" x2="${r.x.toFixed(1)}" y1="0" y2="${vb.height}" stroke="${r.cor}" class="leitura-cursor"/>`
      + (r.pontos || []).map((p) => `<circle cx="${r.x.toFixed(1)}" cy="${p.y.toFixed(1)}" r="3.5" fill="${p.cor}"/>`).join('');
    marca.style.display = '';
    tip.innerHTML = r.html;
    tip.hidden = false;
    const px = ev.clientX - ret.left;
    const ancora = r.ancora === null || r.ancora === undefined ? ev.clientY - ret.top : r.ancora * ey;
    const largura = Math.max(170, tip.offsetWidth);
    tip.style.left = Math.max(4, Math.min(px + 14, ret.width - largura)) + 'px';
    tip.style.top = Math.max(4, ancora - acima) + 'px';
  };
  svg.addEventListener('pointermove', mostrar);
  svg.addEventListener('pointerdown', mostrar);
  svg.addEventListener('pointerleave', (ev) => { if (ev.pointerType === 'mouse') esconder(); });
}

export const limitar = (k, de, ate) => Math.max(de, Math.min(ate, k));
// One read-out: its title line and rows of label and value (values already formatted).
export function leituraHTML(titulo, linhas, esc) {
  return `<div class="lt-tt">${esc(titulo)}</div>` + linhas.map(([rot, valor, cor]) => `<div class="lt-l"><span>${esc(rot)}</span><b class="${cor || ''}">${esc(valor)}</b></div>`).join('');
}
