// The terminal installation guide: eleven illustrated steps from exporting a strategy to running it
// in MetaTrader 5, with the reader's progress kept in local storage.
import { t, n, esc } from '/web/app.js';

// chaves: guia.instalar.exportar.t guia.instalar.exportar.d guia.instalar.exportar.det1 guia.instalar.exportar.det2 guia.instalar.exportar.det3 guia.instalar.exportar.det4
// chaves: guia.instalar.pasta.t guia.instalar.pasta.d guia.instalar.pasta.det1 guia.instalar.pasta.det2 guia.instalar.pasta.det3 guia.instalar.pasta.det4
// chaves: guia.instalar.copiar.t guia.instalar.copiar.d guia.instalar.copiar.det1 guia.instalar.copiar.det2 guia.instalar.copiar.det3
// chaves: guia.instalar.compilar.t guia.instalar.compilar.d guia.instalar.compilar.det1 guia.instalar.compilar.det2 guia.instalar.compilar.det3 guia.instalar.compilar.det4
// chaves: guia.instalar.grafico.t guia.instalar.grafico.d guia.instalar.grafico.det1 guia.instalar.grafico.det2 guia.instalar.grafico.det3 guia.instalar.grafico.det4
// chaves: guia.instalar.arrastar.t guia.instalar.arrastar.d guia.instalar.arrastar.det1 guia.instalar.arrastar.det2 guia.instalar.arrastar.det3
// chaves: guia.instalar.algo.t guia.instalar.algo.d guia.instalar.algo.det1 guia.instalar.algo.det2 guia.instalar.algo.det3
// chaves: guia.instalar.log.t guia.instalar.log.d guia.instalar.log.det1 guia.instalar.log.det2 guia.instalar.log.det3
// chaves: guia.instalar.varias.t guia.instalar.varias.d guia.instalar.varias.det1 guia.instalar.varias.det2 guia.instalar.varias.det3 guia.instalar.varias.det4
// chaves: guia.instalar.vps.t guia.instalar.vps.d guia.instalar.vps.det1 guia.instalar.vps.det2 guia.instalar.vps.det3
// chaves: guia.instalar.demo.t guia.instalar.demo.d guia.instalar.demo.det1 guia.instalar.demo.det2 guia.instalar.demo.det3 guia.instalar.demo.det4
// chaves: guia.instalar.ajuda.pasta guia.instalar.ajuda.pasta.lab guia.instalar.ajuda.ex5 guia.instalar.ajuda.ex5.lab guia.instalar.ajuda.magic guia.instalar.ajuda.magic.lab guia.instalar.ajuda.vps guia.instalar.ajuda.vps.lab guia.instalar.ajuda.tester guia.instalar.ajuda.tester.lab
export const PASSOS_MT5 = [
  { k: 'exportar', det: 4 }, { k: 'pasta', det: 4, termo: 'pasta' }, { k: 'copiar', det: 3 }, { k: 'compilar', det: 4, termo: 'ex5' },
  { k: 'grafico', det: 4 }, { k: 'arrastar', det: 3 }, { k: 'algo', det: 3 }, { k: 'log', det: 3 }, { k: 'varias', det: 4, termo: 'magic' },
  { k: 'vps', det: 3, termo: 'vps' }, { k: 'demo', det: 4, termo: 'tester' },
];
const CHAVE = 'qn_guia_instalar';
const ULTIMO = PASSOS_MT5.length - 1;

// A stored progress made sound: a whole step index in range (else the first step) and the known
// step keys of the done list, once each, in step order.
export function normalizarProgresso(v) {
  const p = v && typeof v === 'object' ? v : {};
  const atual = Number.isInteger(p.atual) && p.atual >= 0 && p.atual <= ULTIMO ? p.atual : 0;
  const feitos = Array.isArray(p.feitos) ? PASSOS_MT5.map((s) => s.k).filter((k) => p.feitos.includes(k)) : [];
  return { atual, feitos };
}

let progresso = null;

export function lerProgresso() {
  if (!progresso) {
    let bruto = null;
    try { bruto = JSON.parse(localStorage.getItem(CHAVE)); } catch (e) { bruto = null; }
    progresso = normalizarProgresso(bruto);
  }
  return { atual: progresso.atual, feitos: [...progresso.feitos] };
}

export function gravarProgresso(p) {
  progresso = normalizarProgresso(p);
  try {
    localStorage.setItem(CHAVE, JSON.stringify(progresso));
    return true;
  } catch (e) { return false; }
}

// Decorative candles: a small linear congruential generator, the same drawing every time.
function velas(semente, quantas) {
  let s = semente;
  const prox = () => { s = (9301 * s + 49297) % 233280; return s / 233280; };
  const out = [];
  let c = 0.45;
  for (let i = 0; i < quantas; i++) {
    const o = c;
    c = Math.min(0.9, Math.max(0.1, c + 0.22 * (prox() - 0.45)));
    const v = prox();
    out.push({ o, c, h: Math.min(0.98, Math.max(o, c) + 0.07 * v), l: Math.max(0.02, Math.min(o, c) - 0.07 * v), sobe: c >= o });
  }
  return out;
}

function velasSVG(semente, quantas, x, y, w, h) {
  const larg = w / quantas;
  return velas(semente, quantas).map((v, i) => {
    const cx = x + i * larg + larg / 2;
    const py = (p) => (y + h * (1 - p)).toFixed(1);
    const cor = v.sobe ? 'var(--green)' : 'var(--red)';
    const topo = Math.min(+py(v.o), +py(v.c));
    return `<line x1="${cx.toFixed(1)}" x2="${cx.toFixed(1)}" y1="${py(v.h)}" y2="${py(v.l)}" stroke="${cor}"/>`
      + `<rect x="${(cx - larg * 0.3).toFixed(1)}" y="${topo.toFixed(1)}" width="${(larg * 0.6).toFixed(1)}" height="${Math.max(1, Math.abs(+py(v.o) - +py(v.c))).toFixed(1)}" fill="${cor}"/>`;
  }).join('');
}

const txt = (x, y, s, extra = '') => `<text x="${x}" y="${y}" ${extra}>${esc(s)}</text>`;
const caixa = (x, y, w, h, extra = '') => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="5" ${extra}/>`;
// The name MetaTrader 5 writes in a chart's corner while an advisor runs on it.
const rotuloDoGrafico = (x, y) => txt(x, y, 'QN_1378 (GOLD,M30)', 'class="gi-rotulo" text-anchor="end"');
const janela = (titulo) => caixa(6, 6, 308, 188, 'class="gi-jan"') + `<rect x="6" y="6" width="308" height="18" rx="5" class="gi-barra"/>` + txt(14, 19, titulo, 'class="gi-tit"');

// chaves: res.acao.exportar_mq5 guia.instalar.ui.arquivo guia.instalar.ui.abrir_pasta guia.instalar.ui.opcional guia.instalar.ui.compilar guia.instalar.ui.compilando
// chaves: guia.instalar.ui.erros guia.instalar.ui.resultado guia.instalar.ui.igual guia.instalar.ui.nomes guia.instalar.ui.navegador guia.instalar.ui.comum
// chaves: guia.instalar.ui.entradas guia.instalar.ui.permitir guia.instalar.ui.desligado guia.instalar.ui.ligado guia.instalar.ui.diario guia.instalar.ui.recusa
// chaves: guia.instalar.ui.copia guia.instalar.ui.copia2 guia.instalar.ui.computador guia.instalar.ui.corretora guia.instalar.ui.relatorio guia.instalar.ui.demo
// chaves: mq5.log.resumo_tick mq5.log.resumo_lote mq5.log.bloqueio_margem
const CENAS = {
  exportar: () => janela('Vorlith Factory') + txt(16, 42, 'Approved', 'class="gi-forte"')
    + [['#1378', 'GOLD M30', true], ['#2044', 'US30 M15', false], ['#2210', 'GOLD H1', false]].map(([id, m, on], i) => caixa(16, 52 + i * 24, 180, 20, on ? 'class="gi-sel"' : 'class="gi-lin"')
      + txt(24, 66 + i * 24, (on ? '☑ ' : '☐ ') + id + '  ' + m)).join('')
    + caixa(206, 52, 98, 22, 'class="gi-marca"') + txt(212, 67, t('res.acao.exportar_mq5'), 'class="gi-btn"')
    + `<g class="gi-anda">${caixa(206, 130, 98, 40, 'class="gi-arq"')}${txt(216, 154, 'QN_1378.mq5')}</g>`,
  pasta: () => janela('MetaTrader 5') + `<g opacity=".35">${velasSVG(7, 36, 14, 90, 292, 96)}</g>`
    + caixa(14, 28, 150, 54, 'class="gi-menu"') + txt(20, 42, t('guia.instalar.ui.arquivo'), 'class="gi-forte"')
    + txt(20, 62, t('guia.instalar.ui.abrir_pasta'), 'class="gi-marca-t"') + txt(20, 76, 'Ctrl+Shift+D', 'class="gi-fraco"')
    + caixa(170, 60, 136, 80, 'class="gi-menu gi-surge"') + txt(178, 78, 'MQL5 › Experts') + txt(178, 98, '📁 Vorlith') + txt(178, 114, t('guia.instalar.ui.opcional'), 'class="gi-fraco"'),
  copiar: () => janela('Downloads') + caixa(16, 40, 120, 120, 'class="gi-menu"') + txt(24, 58, 'Downloads', 'class="gi-forte"')
    + caixa(184, 40, 120, 120, 'class="gi-menu"') + txt(192, 58, 'MQL5/Experts', 'class="gi-forte"')
    + `<g class="gi-anda" style="--dx:168px;--dy:0">${caixa(24, 80, 100, 24, 'class="gi-arq"')}${txt(30, 96, 'QN_1378.mq5')}</g>`,
  compilar: () => janela('MetaEditor') + txt(16, 44, 'QN_1378.mq5 · MQ5') + caixa(16, 56, 130, 22, 'class="gi-marca"')
    + txt(22, 71, t('guia.instalar.ui.compilar') + ' (F7)', 'class="gi-btn"') + txt(16, 100, t('guia.instalar.ui.compilando'), 'class="gi-fraco"')
    + `<g class="gi-surge">${txt(16, 124, t('guia.instalar.ui.resultado'), 'class="gi-ok"')}${txt(16, 142, t('guia.instalar.ui.erros'), 'class="gi-ok"')}`
    + `${caixa(200, 110, 100, 30, 'class="gi-arq"')}${txt(212, 130, 'QN_1378 · EX5')}</g>` + txt(200, 170, 'Ctrl+E', 'class="gi-fraco"'),
  grafico: () => janela('GOLD, M30') + velasSVG(11, 36, 14, 52, 292, 110)
    + ['M1', 'M5', 'M15', 'M30', 'H1', 'H4', 'D1'].map((tf, i) => caixa(14 + i * 34, 28, 30, 16, tf === 'M30' ? 'class="gi-sel"' : 'class="gi-lin"') + txt(18 + i * 34, 40, tf)).join('')
    + txt(256, 40, t('guia.instalar.ui.igual'), 'class="gi-ok"') + txt(14, 180, t('guia.instalar.ui.nomes') + ': GOLD · GOLD# · XAUUSD', 'class="gi-fraco"'),
  arrastar: () => janela('MetaTrader 5') + caixa(12, 28, 110, 160, 'class="gi-menu"') + txt(18, 42, t('guia.instalar.ui.navegador'), 'class="gi-forte"')
    + txt(18, 60, 'Expert Advisors') + txt(26, 76, 'Vorlith') + ['QN_1378', 'QN_2044', 'QN_2210'].map((q, i) => txt(34, 92 + i * 16, q)).join('')
    + `<g opacity=".5">${velasSVG(5, 22, 130, 40, 176, 80)}</g>`
    + `<g class="gi-anda" style="--dx:126px;--dy:-34px">${caixa(30, 81, 60, 15, 'class="gi-arq"')}${txt(34, 92, 'QN_1378')}</g>`
    + `<g class="gi-surge">${rotuloDoGrafico(304, 38)}</g>`
    + `<g class="gi-surge">${caixa(140, 110, 164, 78, 'class="gi-menu"')}${txt(148, 126, t('guia.instalar.ui.comum') + ' · ' + t('guia.instalar.ui.entradas'))}`
    + `${txt(148, 150, '☑ ' + t('guia.instalar.ui.permitir'), 'class="gi-ok"')}${caixa(250, 162, 46, 18, 'class="gi-marca"')}${txt(264, 175, 'OK', 'class="gi-btn"')}</g>`,
  algo: () => janela('MetaTrader 5') + `<g opacity=".5">${velasSVG(3, 36, 14, 60, 292, 120)}</g>` + rotuloDoGrafico(304, 70)
    + caixa(14, 30, 150, 22, 'class="gi-lin"') + txt(22, 45, 'Algo Trading', 'class="gi-forte"')
    + `<g class="gi-some">${txt(110, 45, t('guia.instalar.ui.desligado'), 'class="gi-ruim"')}</g>`
    + `<g class="gi-surge">${txt(110, 45, t('guia.instalar.ui.ligado'), 'class="gi-ok"')}</g>`,
  log: () => janela('MetaTrader 5') + txt(14, 40, 'Experts · ' + t('guia.instalar.ui.diario'), 'class="gi-forte"')
    + txt(14, 62, '09:30:00.412  ' + t('mq5.log.resumo_tick', { simbolo: 'GOLD', tick: '0.01', tick_min: '0.01', valor: '1.0', valor_min: '1.0' }), 'class="gi-log"')
    + txt(14, 80, '09:30:00.412  ' + t('mq5.log.resumo_lote', { vmin: '0.01', vpasso: '0.01', vmax: '100.0', mmin: '0.01', mpasso: '0.01', mmax: '100.0' }), 'class="gi-log"')
    + txt(14, 110, '— ' + t('guia.instalar.ui.recusa') + ' —', 'class="gi-fraco"')
    + txt(14, 132, '09:30:00.413  ' + t('mq5.log.bloqueio_margem', { modo_exp: 'hedge', modo: 'netting' }), 'class="gi-log gi-ruim"'),
  varias: () => [[3, 'QN_1378', 5001378], [5, 'QN_2044', 5002044], [9, 'QN_2210', 5002210]].map(([s, q, m], i) => caixa(8 + i * 102, 10, 98, 86, 'class="gi-jan"')
    + velasSVG(s, 14, 12 + i * 102, 30, 90, 44) + txt(12 + i * 102, 88, q + ' · ' + m, 'class="gi-mini"')).join('')
    + `<g class="gi-surge">${caixa(8, 104, 304, 86, 'class="gi-jan gi-riscada"')}${velasSVG(3, 14, 12, 120, 140, 44)}`
    + `${txt(160, 136, 'QN_1378 · 5001378', 'class="gi-mini"')}${txt(160, 156, t('guia.instalar.ui.copia'), 'class="gi-ruim"')}${txt(160, 174, t('guia.instalar.ui.copia2'), 'class="gi-mini gi-ruim"')}`
    + '<line x1="12" y1="186" x2="308" y2="108" class="gi-risco"/></g>',
  vps: () => caixa(14, 40, 110, 90, 'class="gi-jan gi-dorme"') + txt(22, 60, t('guia.instalar.ui.computador'), 'class="gi-forte"') + txt(22, 110, 'z z z', 'class="gi-fraco"')
    + caixa(176, 30, 130, 70, 'class="gi-jan"') + txt(184, 50, 'VPS', 'class="gi-forte"') + velasSVG(4, 12, 184, 56, 110, 36)
    + caixa(176, 120, 130, 50, 'class="gi-menu"') + txt(184, 150, t('guia.instalar.ui.corretora'))
    + '<line x1="240" y1="100" x2="240" y2="120" class="gi-fio"/>',
  demo: () => caixa(14, 24, 150, 150, 'class="gi-jan"') + txt(22, 44, t('guia.instalar.ui.relatorio'), 'class="gi-forte"')
    + '<polyline points="24,150 50,138 76,142 102,118 128,110 150,92" class="gi-curva"/>'
    + caixa(180, 60, 126, 70, 'class="gi-jan gi-surge"') + txt(190, 84, 'DEMO', 'class="gi-marca-t gi-forte"') + txt(190, 108, t('guia.instalar.ui.demo')),
};

export function htmlPasso(p, dir = 0) {
  const pr = normalizarProgresso(p);
  const s = PASSOS_MT5[pr.atual];
  const termo = s.termo
    ? `<div class="gi-termo"><button type="button" class="gi-termo-lab" data-ins="termo" aria-expanded="false">${esc(t('guia.instalar.ajuda.' + s.termo + '.lab'))}</button>`
      + `<button type="button" class="gi-q" data-ins="termo" aria-label="${esc(t('guia.instalar.ajuda.' + s.termo + '.lab'))}" aria-expanded="false">?</button>`
      + `<div class="gi-pop" role="note" hidden>${esc(t('guia.instalar.ajuda.' + s.termo))}</div></div>`
    : '';
  const det = Array.from({ length: s.det }, (_, i) => `<li>${esc(t('guia.instalar.' + s.k + '.det' + (i + 1)))}</li>`).join('');
  return `<div class="gi-passo" data-dir="${dir}" data-passo="${s.k}">`
    + `<svg class="gi-cena" viewBox="0 0 320 200" role="img" aria-label="${esc(t('guia.instalar.' + s.k + '.t'))}">${CENAS[s.k]()}</svg>`
    + `<div class="gi-txt"><div class="gi-num">${n(pr.atual + 1)} · ${esc(t('guia.passo', { n: n(pr.atual + 1), de: n(PASSOS_MT5.length) }))}</div>`
    + `<h3>${esc(t('guia.instalar.' + s.k + '.t'))}</h3><p>${esc(t('guia.instalar.' + s.k + '.d'))}</p>${termo}`
    + `<details><summary>${esc(t('guia.instalar.detalhes'))}</summary><ol>${det}</ol></details></div></div>`;
}

function contadorHTML(p) {
  const k = p.feitos.length;
  const classe = ['gi-conta', k === PASSOS_MT5.length ? 'tudo' : '', k ? 'tem' : ''].filter(Boolean).join(' ');
  return `<span class="${classe}">${esc(t('guia.instalar.feitos', { n: n(k), de: n(PASSOS_MT5.length) }))}</span>`
    + (k ? `<button type="button" class="btn ghost gi-zerar" data-ins="zerar">${esc(t('guia.instalar.zerar'))}</button>` : '');
}

function pontosHTML(p) {
  return PASSOS_MT5.map((s, i) => {
    const atual = i === p.atual;
    const feito = p.feitos.includes(s.k);
    return `<button type="button" class="gi-ponto${atual ? ' atual' : ''}${feito ? ' feito' : ''}" data-ins="ir" data-i="${i}" tabindex="${atual ? 0 : -1}"`
      + `${atual ? ' aria-current="step"' : ''} aria-label="${esc(t('guia.instalar.ir', { n: n(i + 1), titulo: t('guia.instalar.' + s.k + '.t') }))}">`
      + `<span>${n(i + 1)}</span><i aria-hidden="true">✓</i></button>`;
  }).join('');
}

const CSS = `<style>
#guia-instalar{border:1px solid var(--edge);border-radius:12px;padding:18px 20px;background:var(--ink-900);margin:18px 0}
#guia-instalar .gi-topo{display:flex;align-items:center;gap:12px;flex-wrap:wrap}
#guia-instalar .gi-olho{font-size:10.5px;text-transform:uppercase;letter-spacing:.08em;color:var(--marca)}
#guia-instalar .gi-conta{font-size:12px;color:var(--muted)}#guia-instalar .gi-conta.tudo{color:var(--green)}
#guia-instalar .gi-barra-p{height:4px;border-radius:2px;background:var(--ink-800);margin:10px 0;overflow:hidden}
#guia-instalar .gi-barra-p i{display:block;height:100%;background:var(--marca);transition:width .3s}
#guia-instalar .gi-trilha{display:flex;gap:6px;flex-wrap:wrap;margin-bottom:14px}
#guia-instalar .gi-ponto{width:28px;height:28px;border-radius:50%;border:1px solid var(--edge-strong);background:transparent;color:var(--muted);font:inherit;font-size:11px;cursor:pointer;position:relative}
#guia-instalar .gi-ponto i{display:none;font-style:normal}#guia-instalar .gi-ponto.feito{border-color:var(--green);color:var(--green)}
#guia-instalar .gi-ponto.feito span{display:none}#guia-instalar .gi-ponto.feito i{display:inline}
#guia-instalar .gi-ponto.atual{box-shadow:0 0 0 2px var(--marca)}
#guia-instalar .gi-passo{display:grid;grid-template-columns:minmax(220px,320px) 1fr;gap:20px;animation:gi-entra .45s ease both}
#guia-instalar .gi-passo[data-dir="1"]{--gx:26px;--gy:0}#guia-instalar .gi-passo[data-dir="-1"]{--gx:-26px;--gy:0}#guia-instalar .gi-passo[data-dir="0"]{--gx:0;--gy:10px}
#guia-instalar .gi-txt>*{animation:gi-sobe .45s ease both}#guia-instalar .gi-txt>*:nth-child(2){animation-delay:.06s}#guia-instalar .gi-txt>*:nth-child(3){animation-delay:.12s}
#guia-instalar .gi-txt>*:nth-child(4){animation-delay:.18s}#guia-instalar .gi-txt>*:nth-child(5){animation-delay:.24s}
#guia-instalar .gi-num{font-size:11px;color:var(--faint)}#guia-instalar h3{margin:4px 0 6px;font-size:17px}#guia-instalar p{color:var(--muted);line-height:1.6}
#guia-instalar .gi-termo{position:relative;display:flex;gap:6px;align-items:center;margin:6px 0}
#guia-instalar .gi-termo-lab{font:inherit;font-size:12px;color:var(--accent);background:none;border:0;padding:0;cursor:pointer;text-decoration:underline dotted}
#guia-instalar .gi-q{width:17px;height:17px;border-radius:50%;border:1px solid var(--edge-strong);background:none;color:var(--faint);font-size:11px;cursor:pointer;padding:0}
#guia-instalar .gi-pop{position:absolute;top:24px;left:0;z-index:3;width:280px;padding:10px 12px;border-radius:8px;background:var(--ink-950);border:1px solid var(--edge-strong);font-size:12px;color:var(--muted)}
#guia-instalar .gi-quadro-pe{display:flex;gap:10px;align-items:center;margin-top:14px}
#guia-instalar .gi-quadro-pe label{flex:1;display:flex;gap:8px;align-items:center;font-size:12.5px}
#guia-instalar .gi-cena{width:100%;height:auto;font:10px var(--f,'DM Sans',sans-serif);fill:var(--muted)}
#guia-instalar .gi-jan,#guia-instalar .gi-menu,#guia-instalar .gi-lin{fill:var(--ink-950);stroke:var(--edge-strong)}
#guia-instalar .gi-barra{fill:var(--ink-800)}#guia-instalar .gi-tit,#guia-instalar .gi-forte{fill:var(--text);font-weight:600}
#guia-instalar .gi-sel{fill:none;stroke:var(--marca)}#guia-instalar .gi-marca{fill:var(--marca)}#guia-instalar .gi-btn{fill:var(--marca-ink,#000);font-weight:600}
#guia-instalar .gi-marca-t{fill:var(--marca)}#guia-instalar .gi-arq{fill:var(--ink-900);stroke:var(--marca)}#guia-instalar .gi-fraco{fill:var(--faint)}
#guia-instalar .gi-ok{fill:var(--green)}#guia-instalar .gi-ruim{fill:var(--red)}#guia-instalar .gi-log{font-size:7.5px;font-family:monospace}
#guia-instalar .gi-mini{font-size:7.5px}#guia-instalar .gi-risco{stroke:var(--red);stroke-width:2}#guia-instalar .gi-fio{stroke:var(--green);stroke-dasharray:3 3}
#guia-instalar .gi-curva{fill:none;stroke:var(--green);stroke-width:2}#guia-instalar .gi-rotulo{fill:var(--marca);font-size:8.5px;font-weight:600}
#guia-instalar .gi-anda{animation:gi-anda 8s ease-in-out infinite}#guia-instalar .gi-surge{animation:gi-surge 8s ease infinite}
#guia-instalar .gi-some{animation:gi-some 8s ease infinite}#guia-instalar .gi-dorme{animation:gi-dorme 8s ease infinite}
@keyframes gi-entra{from{opacity:0;transform:translate(var(--gx),var(--gy))}}@keyframes gi-sobe{from{opacity:0;transform:translateY(6px)}}
@keyframes gi-anda{0%,15%{transform:translate(0,0)}45%,100%{transform:translate(var(--dx,-8px),var(--dy,-40px))}}
@keyframes gi-surge{0%,25%{opacity:0}40%,100%{opacity:1}}@keyframes gi-some{0%,30%{opacity:1}40%,100%{opacity:0}}@keyframes gi-dorme{0%,30%{opacity:1}50%,100%{opacity:.35}}
.reduz #guia-instalar *{animation:none!important;transition:none!important}
@media (max-width:900px){#guia-instalar .gi-passo{grid-template-columns:1fr}}
</style>`;

// chaves: guia.instalar.titulo guia.instalar.olho guia.instalar.feitos guia.instalar.zerar guia.instalar.ir guia.instalar.feito guia.instalar.detalhes guia.passo
export function htmlInstalar() {
  const p = lerProgresso();
  const feito = p.feitos.includes(PASSOS_MT5[p.atual].k);
  return `<section id="guia-instalar" aria-label="${esc(t('guia.instalar.titulo'))}">${CSS}`
    + `<div class="gi-topo"><span class="gi-olho">${esc(t('guia.instalar.olho', { n: n(PASSOS_MT5.length) }))}</span><span class="gi-cont">${contadorHTML(p)}</span></div>`
    + `<div class="gi-barra-p"><i style="width:${((p.feitos.length / PASSOS_MT5.length) * 100).toFixed(3)}%"></i></div>`
    + `<div class="gi-trilha" role="group">${pontosHTML(p)}</div>`
    + `<div class="gi-quadro"><div class="gi-palco">${htmlPasso(p, 0)}</div>`
    + `<div class="gi-quadro-pe"><label><input type="checkbox" class="gi-feito"${feito ? ' checked' : ''}> ${esc(t('guia.instalar.feito'))}</label>`
    + `<button type="button" class="btn ghost" data-ins="ant"${p.atual === 0 ? ' disabled' : ''}>${esc(t('guia.foco.anterior'))}</button>`
    + `<button type="button" class="btn g" data-ins="prox"${p.atual === ULTIMO ? ' disabled' : ''}>${esc(t('guia.foco.proximo'))}</button></div></div>`
    + '<div class="gi-status" role="status" style="position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0)"></div></section>';
}

export function montarInstalar(raiz) {
  if (!raiz) return null;
  const $ = (s) => raiz.querySelector(s);

  function pintar(dir, focar) {
    const p = lerProgresso();
    if (dir !== null) $('.gi-palco').innerHTML = htmlPasso(p, dir);
    $('.gi-cont').innerHTML = contadorHTML(p);
    $('.gi-barra-p i').style.width = ((p.feitos.length / PASSOS_MT5.length) * 100).toFixed(3) + '%';
    $('.gi-trilha').innerHTML = pontosHTML(p);
    $('.gi-feito').checked = p.feitos.includes(PASSOS_MT5[p.atual].k);
    $('[data-ins="ant"]').disabled = p.atual === 0;
    $('[data-ins="prox"]').disabled = p.atual === ULTIMO;
    if (focar) $('.gi-ponto.atual').focus();
  }

  const ctrl = {
    ir(i, focar = false) {
      let k = Math.round(Number(i));
      if (!Number.isFinite(k)) k = 0;
      k = Math.max(0, Math.min(ULTIMO, k));
      const p = lerProgresso();
      if (k === p.atual) return;
      const dir = k > p.atual ? 1 : -1;
      gravarProgresso({ atual: k, feitos: p.feitos });
      pintar(dir, focar);
      $('.gi-status').textContent = t('guia.passo', { n: n(k + 1), de: n(PASSOS_MT5.length) }) + ': ' + t('guia.instalar.' + PASSOS_MT5[k].k + '.t');
    },
    marcar(flag) {
      const p = lerProgresso();
      const k = PASSOS_MT5[p.atual].k;
      const feitos = p.feitos.filter((x) => x !== k);
      if (flag) feitos.push(k);
      gravarProgresso({ atual: p.atual, feitos });
      pintar(null, false);
    },
    zerar() {
      gravarProgresso({ atual: lerProgresso().atual, feitos: [] });
      pintar(null, false);
    },
    proximo() { ctrl.ir(lerProgresso().atual + 1); },
    anterior() { ctrl.ir(lerProgresso().atual - 1); },
    estado: () => lerProgresso(),
  };

  raiz.addEventListener('click', (ev) => {
    const el = ev.target.closest('[data-ins]');
    if (!el || el.disabled) return;
    const acao = el.dataset.ins;
    if (acao === 'prox') ctrl.proximo();
    else if (acao === 'ant') ctrl.anterior();
    else if (acao === 'ir') ctrl.ir(el.dataset.i);
    else if (acao === 'zerar') ctrl.zerar();
    else if (acao === 'termo') {
      const pop = el.parentElement.querySelector('.gi-pop');
      pop.hidden = !pop.hidden;
      for (const b of el.parentElement.querySelectorAll('[data-ins="termo"]')) b.setAttribute('aria-expanded', String(!pop.hidden));
    }
  });
  raiz.addEventListener('change', (ev) => { if (ev.target.classList.contains('gi-feito')) ctrl.marcar(ev.target.checked); });
  raiz.addEventListener('keydown', (ev) => {
    if (!ev.target.classList.contains('gi-ponto')) return;
    const p = lerProgresso();
    const para = { ArrowRight: p.atual + 1, ArrowLeft: p.atual - 1, Home: 0, End: ULTIMO }[ev.key];
    if (para === undefined) return;
    ev.preventDefault();
    ctrl.ir(para, true);
  });
  return ctrl;
}
