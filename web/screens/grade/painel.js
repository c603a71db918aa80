// The chrome around a grid: the filter bar, the resize handle and the collapse button, a height
// measured in rows, and the path of cards.
import { t } from '/web/i18n.js';
import { esc } from '/web/base.js';

// The sheet that styles the bank panel's tabs, handle and notes, and the report drawn beside it. The
// results screen carries it in its page; the Master links it before it draws, since the report's
// module it would otherwise take it from may still be on its way.
export const FOLHA_DO_PAINEL = '/web/styles/resultados.css?v=res-1';

export function filtrarLinhas(rows, f) {
  if (!f || (!f.symbol && !f.timeframe)) return rows;
  return rows.filter((r) => (!f.symbol || r.symbol === f.symbol) && (!f.timeframe || r.timeframe === f.timeframe));
}

export function barraDeFiltro(rows, f) {
  const uniq = (k) => { const s = [...new Set(rows.map((r) => r[k]).filter(Boolean))].sort(); if (f[k] && !s.includes(f[k])) s.push(f[k]); return s; };
  const syms = uniq('symbol'), tfs = uniq('timeframe');
  if (syms.length < 2 && tfs.length < 2) return '';
  const sel = (id, rot, lista, v) => `<label class="fltl">${esc(rot)} <select id="${id}" class="inp"><option value="">${esc(t('grade.filtro.todos'))}</option>`
    + lista.map((x) => `<option value="${esc(x)}"${x === v ? ' selected' : ''}>${esc(x)}</option>`).join('') + '</select></label>';
  return `<div id="fltbar" class="fltbar">${syms.length >= 2 ? sel('flt-sym', t('grade.filtro.ativo'), syms, f.symbol) : ''}${tfs.length >= 2 ? sel('flt-tf', t('grade.filtro.tf'), tfs, f.timeframe) : ''}</div>`;
}

export function wireFiltro(host, f, redesenhar) {
  const s = host.querySelector('#flt-sym'), tf = host.querySelector('#flt-tf');
  if (s) s.addEventListener('change', () => { f.symbol = s.value; redesenhar(); });
  if (tf) tf.addEventListener('change', () => { f.timeframe = tf.value; redesenhar(); });
}

export function alcaHTML(id = 'grade-resize') { return `<div class="alca" id="${id}" title="${esc(t('grade.alca.titulo'))}"><span></span></div>`; }
export function botaoRecolherHTML(id = 'grade-collapse') {
  return `<button type="button" class="btn ghost gcol" id="${id}" title="${esc(t('grade.recolher.dica'))}">▾ ${esc(t('grade.recolher'))}</button>`;
}

export function wireAltura(host, { alca = '#grade-resize', corpo = '#grade', botao = '#grade-collapse', altura = 340, fixa = false, onAltura } = {}) {
  const c = host.querySelector(corpo);
  if (!c) return () => {};
  const a = host.querySelector(alca);
  const b = botao ? host.querySelector(botao) : null;
  let h = altura;
  const aplicar = () => { if (fixa) c.style.height = h + 'px'; else { c.style.maxHeight = h + 'px'; c.style.height = 'auto'; } };
  aplicar();
  if (a) {
    a.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      const y0 = ev.clientY, h0 = h;
      document.body.classList.add('alca-ativa');
      const mover = (e) => { h = Math.min(Math.max(120, h0 + (y0 - e.clientY)), Math.max(120, innerHeight - 200)); aplicar(); if (onAltura) onAltura(h); };
      const soltar = () => { document.body.classList.remove('alca-ativa'); document.removeEventListener('pointermove', mover); document.removeEventListener('pointerup', soltar); };
      document.addEventListener('pointermove', mover);
      document.addEventListener('pointerup', soltar);
    });
  }
  const recolher = (sim) => {
    c.hidden = !!sim;
    if (a) a.hidden = !!sim;
    if (b) {
      b.textContent = sim ? '▸ ' + t('grade.mostrar') : '▾ ' + t('grade.recolher');
      b.title = t(sim ? 'grade.mostrar.dica' : 'grade.recolher.dica');
    }
  };
  if (b) b.addEventListener('click', () => recolher(!c.hidden));
  return recolher;
}

export function alturaPorLinhas(host, linhas = 4) {
  const trs = host.querySelectorAll('tbody tr');
  if (!trs.length) return null;
  const tr = trs[Math.min(linhas, trs.length) - 1];
  const caixa = host.querySelector('.gscroll');
  const barra = caixa ? caixa.offsetHeight - caixa.clientHeight : 0;
  const pad = parseFloat(getComputedStyle(host).paddingBottom) || 0;
  return Math.ceil(tr.getBoundingClientRect().bottom - host.getBoundingClientRect().top + barra + pad);
}

export function caminhoDeCartoes(host, { aoAbrir, depois } = {}) {
  const cards = [...host.querySelectorAll('.qn-card')];
  cards.forEach((c, i) => {
    if (i > 0 && !(c.previousElementSibling && c.previousElementSibling.classList.contains('qn-seta'))) {
      const s = document.createElement('div');
      s.className = 'qn-seta';
      s.textContent = '▼';
      c.before(s);
    }
    const hd = c.querySelector('.qn-card-hd');
    if (!hd) return;
    const marcar = () => {
      const ab = c.classList.contains('aberto');
      hd.setAttribute('aria-expanded', String(ab));
      hd.setAttribute('aria-label', t(ab ? 'config.card.fechar' : 'config.card.abrir'));
    };
    hd.tabIndex = 0;
    marcar();
    const alternar = (ev) => {
      if (ev.target.closest('.qn-help')) return;
      if (aoAbrir && aoAbrir(c, hd) === true) return;
      c.classList.toggle('aberto');
      marcar();
    };
    hd.addEventListener('click', alternar);
    hd.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); alternar(ev); } });
  });
  if (depois) depois();
}

// chaves: config.card.abrir config.card.fechar grade.mostrar.dica grade.recolher.dica
