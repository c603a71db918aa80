// The live screen: a showcase of the separate analytics service that follows the accounts where the
// user's expert advisors trade. Every figure on it is a fixed example; the one button opens the
// service's address (the setting analytics_url) in a new window with no way back to this page.
import { register, api, esc, t, n, dinheiro, state } from '/web/app.js';

export const ENDERECO_PADRAO = 'https://analytics.vorlith.com/';
// chaves: vivo.f.aderencia.t vivo.f.aderencia.d vivo.f.drawdown.t vivo.f.drawdown.d vivo.f.risco.t vivo.f.risco.d
// chaves: vivo.f.monitor.t vivo.f.monitor.d vivo.f.sobreposicao.t vivo.f.sobreposicao.d vivo.f.conflito.t vivo.f.conflito.d
// chaves: vivo.f.hora.t vivo.f.hora.d vivo.f.ganhoperda.t vivo.f.ganhoperda.d vivo.f.metricas.t vivo.f.metricas.d
// chaves: vivo.viz.acima vivo.viz.dentro vivo.viz.abaixo vivo.viz.vivo vivo.viz.backtest_max vivo.viz.agressivo vivo.viz.seguro
// chaves: vivo.viz.normal vivo.viz.alto vivo.viz.ganhou vivo.viz.arriscou vivo.viz.grupo vivo.viz.pl vivo.viz.aderencia vivo.viz.eas
// chaves: vivo.viz.fora vivo.viz.compra vivo.viz.venda vivo.viz.magic vivo.viz.exposicao2x vivo.viz.criticos vivo.viz.eventos
// chaves: vivo.viz.impacto vivo.viz.pares vivo.viz.vezes vivo.viz.liquido vivo.viz.asia vivo.viz.londres vivo.viz.ny vivo.viz.melhores
// chaves: vivo.viz.ganhos vivo.viz.perdas vivo.viz.bruto vivo.viz.media vivo.viz.rr vivo.viz.expectativa vivo.viz.exemplo
const v = (nome) => esc(t('vivo.viz.' + nome));
// Money with a "+" in front of positive values; negative values carry their own minus sign.
export function comSinal(x, dec = 0) { return (x > 0 ? '+' : '') + dinheiro(x, dec); }

function celula(valor, rotulo, cor) { return `<div class="vv-cel ${cor}"><b>${esc(valor)}</b><small>${rotulo}</small></div>`; }
function circulo(lado, magic) {
  const seta = lado === 'compra' ? 'M8 12V4M4.5 7.5 8 4l3.5 3.5' : 'M8 4v8M4.5 8.5 8 12l3.5-3.5';
  return `<div class="vv-circ ${lado}"><svg viewBox="0 0 16 16" width="18" height="18" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"><path d="${seta}"/></svg>`
    + `<b>${v(lado)}</b><small>${v('magic')} ${esc(magic)}</small></div>`;
}

const DESENHOS = {
  aderencia: () => '<svg class="vv-linha" viewBox="0 0 300 120" preserveAspectRatio="none">'
    + '<rect x="0" y="0" width="300" height="40" class="b-acima"/><rect x="0" y="40" width="300" height="40" class="b-dentro"/><rect x="0" y="80" width="300" height="40" class="b-abaixo"/>'
    + '<path d="M0 90 300 30" class="ref"/><path class="curva" pathLength="1" d="M0 92 50 78 100 70 150 58 200 50 250 44 300 36"/></svg>'
    + `<div class="vv-legenda"><span class="g">${v('acima')}</span><span class="a">${v('dentro')}</span><span class="r">${v('abaixo')}</span></div>`,
  drawdown: () => `<div class="vv-cels">${celula(comSinal(-82), v('vivo'), 'r')}${celula(comSinal(-127), v('backtest_max'), 'm')}</div><div class="vv-barras">`
    + [[3, 26], [6, 62], [10, 34], [19, 48], [50, 70], [189, 96]].map(([r, h], i) => `<span class="${i === 1 ? 'r' : ''}" style="height:${h}%"><small>${esc(n(r))}</small></span>`).join('') + '</div>',
  risco: () => `<div class="vv-nivel"><b class="r">${v('agressivo')}</b><span>${esc(n(90))}%</span></div>`
    + '<div class="vv-regua"><i class="g"></i><i class="a"></i><i class="m"></i><i class="r"></i><em style="left:90%"></em></div>'
    + `<div class="vv-regua-leg"><span>${v('seguro')}</span><span>${v('normal')}</span><span>${v('alto')}</span><span>${v('agressivo')}</span></div>`
    + `<div class="vv-cels">${celula(comSinal(60), v('ganhou'), 'g')}${celula(comSinal(-148), v('arriscou'), 'r')}</div>`,
  monitor: () => `<table class="vv-tab"><thead><tr><th>${v('grupo')}</th><th>${v('pl')}</th><th>${v('aderencia')}</th></tr></thead><tbody>`
    + [['BEAR', 3, 676, 'normal', 'g', 'M0 12 10 9 20 10 30 5 40 3'], ['PULLBACK', 3, 3, 'abaixo', 'm', 'M0 8 10 9 20 6 30 9 40 7'], ['SCALPERS', 10, -259, 'fora', 'r', 'M0 3 10 6 20 5 30 10 40 13']]
      .map(([g, k, pl, ver, cor, d]) => `<tr><td><b>${esc(g)}</b> <small>${esc(n(k))} ${v('eas')}</small></td>`
        + `<td><svg viewBox="0 0 40 16" width="40" height="16" class="${cor}"><path d="${d}"/></svg> ${esc(comSinal(pl))}</td><td><span class="vv-pill ${cor}">${v(ver)}</span></td></tr>`).join('')
    + '</tbody></table>',
  // Two buy positions of different expert advisors laid over one another: the lens where they
  // overlap is the doubled exposure, and the chip sits on it.
  sobreposicao: () => `<div class="vv-sobre">${circulo('compra', '#9300')}${circulo('compra', '#7218')}`
    + `<span class="vv-chip">${v('exposicao2x')}</span></div>`
    + `<div class="vv-cels">${celula(n(2), v('criticos'), 'r')}${celula(n(34), v('eventos'), '')}${celula(comSinal(-349), v('impacto'), 'r')}</div>`,
  conflito: () => `<div class="vv-duelo">${circulo('compra', '#5005268')}<span class="vv-x">×</span>${circulo('venda', '#9200')}</div>`
    + `<div class="vv-cels">${celula(n(17), v('pares'), '')}${celula(n(18), v('vezes'), '')}${celula(comSinal(-56.26, 2), v('liquido'), 'r')}</div>`,
  hora: () => {
    const alturas = [14, 62, 30, 18, 16, 22, 12, 20, 26, 16, 14, 18, 54, 46, 34, 24, 44, 26, 38, 50, 30, 58, 22, 68];
    const vermelhas = [1, 2, 8, 16, 18, 20, 22, 23];
    return '<div class="vv-barras horas">' + alturas.map((h, i) => `<span class="${vermelhas.includes(i) ? 'r' : 'g'}" style="height:${h}%"></span>`).join('') + '</div>'
      + `<div class="vv-sessoes"><span>${v('asia')}</span><span>${v('londres')}</span><span>${v('ny')}</span></div>`
      + `<p class="vv-melhor">${v('melhores')} <b>21h · 12h · 19h</b></p>`;
  },
  ganhoperda: () => `<div class="vv-cels">${celula(n(1642), v('ganhos'), 'g')}${celula(n(1462), v('perdas'), 'r')}</div>`
    + `<div class="vv-split"><i class="g" style="width:53%">${esc(n(53))}%</i><i class="r" style="width:47%">${esc(n(47))}%</i></div>`
    + `<div class="vv-linhas"><div><span>${v('bruto')}</span><b class="g">${esc(comSinal(46633))}</b><b class="r">${esc(comSinal(-31945))}</b></div>`
    + `<div><span>${v('media')}</span><b class="g">${esc(comSinal(28.40, 2))}</b><b class="r">${esc(comSinal(-21.85, 2))}</b></div></div>`,
  metricas: () => '<div class="vv-linhas">' + [
    [t('filtro.pf.label'), n(1.46, 2), 'g'], [t('vivo.viz.rr'), n(1.30, 2) + '×', 'g'], [t('filtro.win.label'), n(52.9, 1) + ' %', 'g'],
    [t('vivo.viz.expectativa'), comSinal(4.73, 2), 'g'], [t('filtro.max_dd_money.label'), dinheiro(-1240, 0), 'r'],
  ].map(([r, x, c]) => `<div><span>${esc(r)}</span><b class="${c}">${esc(x)}</b></div>`).join('') + '</div>',
};
const CARTOES = ['aderencia', 'drawdown', 'risco', 'monitor', 'sobreposicao', 'conflito', 'hora', 'ganhoperda', 'metricas'];

const ESTILO = `<style>
.vv-hero{display:grid;grid-template-columns:1fr auto;gap:28px;align-items:end;margin:8px 0 26px}
@media (max-width:980px){.vv-hero{grid-template-columns:1fr}}
.vv-selo{display:flex;gap:8px;align-items:center;color:var(--accent);font-size:11px;font-weight:700;letter-spacing:.12em;text-transform:uppercase}
.vv-selo img{width:22px;height:22px;border-radius:6px}
.vv-dir{display:flex;flex-direction:column;gap:8px;align-items:flex-start}
#vivo-abrir{background:var(--accent);color:var(--accent-ink);box-shadow:none}
.vv-end{font-size:12px;color:var(--muted);overflow-wrap:anywhere}
.vv-off{display:inline-flex;align-items:center;gap:6px;font-size:11px;color:var(--muted);border:1px solid var(--edge-strong);border-radius:99px;padding:3px 9px}
.vv-off i{width:7px;height:7px;border-radius:50%;background:var(--green)}
.vv-grade{display:grid;grid-template-columns:repeat(auto-fill,minmax(310px,1fr));gap:14px}
.vv-card{background:var(--ink-850);border:1px solid var(--edge);border-radius:12px;padding:14px;animation:vvSobe .5s ease-out backwards;animation-delay:calc(var(--i) * 60ms)}
/* The cards rise without fading: their text reads at its full contrast all through the entrance. */
@keyframes vvSobe{from{transform:translateY(10px)}}
.vv-card h3{font-size:14px;margin:12px 0 4px;display:flex;gap:8px;align-items:center}
.vv-card p{font-size:12.5px;color:var(--muted);margin:0;line-height:1.5}
.vv-badge{font-size:9.5px;text-transform:uppercase;letter-spacing:.1em;color:var(--muted);border:1px solid var(--edge-strong);border-radius:99px;padding:1px 7px}
.vv-viz{min-height:120px;font-size:11.5px}
.vv-linha{width:100%;height:120px}.vv-linha .b-acima{fill:rgba(91,214,160,.08)}.vv-linha .b-dentro{fill:var(--accent-soft)}.vv-linha .b-abaixo{fill:rgba(226,104,94,.08)}
.vv-linha .ref{stroke:var(--faint);stroke-dasharray:4 4;fill:none}.vv-linha .curva{stroke:var(--accent);stroke-width:2.5;fill:none;stroke-dasharray:1;stroke-dashoffset:1;animation:vvTraca 1.5s .25s ease-out forwards}
.reduz .vv-linha .curva{stroke-dashoffset:0}
@keyframes vvTraca{to{stroke-dashoffset:0}}
.g{color:var(--green)}.r{color:var(--red)}.m{color:var(--amber)}.a{color:var(--accent)}
.vv-legenda,.vv-regua-leg,.vv-sessoes{display:flex;justify-content:space-between;color:var(--muted);margin-top:6px}
.vv-cels{display:flex;gap:8px;margin:8px 0}.vv-cel{flex:1;background:var(--ink-900);border-radius:8px;padding:6px 8px}.vv-cel b{display:block;font-size:15px}.vv-cel small{color:var(--muted)}
.vv-barras{display:flex;align-items:flex-end;gap:6px;height:80px}.vv-barras span{flex:1;background:var(--edge-strong);border-radius:3px 3px 0 0;position:relative}
.vv-barras span.r{background:var(--red)}.vv-barras span.g{background:var(--green)}.vv-barras small{position:absolute;bottom:-15px;left:0;right:0;text-align:center;color:var(--faint)}
.vv-barras.horas{gap:2px}
/* The trading sessions as a strip under the hours, eight hours each. */
.vv-sessoes{gap:2px}.vv-sessoes span{flex:1;text-align:center;border-top:3px solid var(--edge-strong);padding-top:3px}
.vv-nivel{display:flex;justify-content:space-between;font-size:16px}
.vv-regua{display:flex;height:8px;border-radius:4px;overflow:hidden;position:relative;margin-top:8px}.vv-regua i{flex:1}.vv-regua i.g{background:var(--green)}.vv-regua i.a{background:var(--accent)}.vv-regua i.m{background:var(--amber)}.vv-regua i.r{background:var(--red)}
.vv-regua em{position:absolute;top:-3px;width:3px;height:14px;background:var(--text)}
.vv-tab{width:100%;border-collapse:collapse}.vv-tab th{text-align:left;color:var(--faint);font-weight:600}.vv-tab td{padding:4px 0}.vv-tab svg{fill:none;stroke:currentColor;stroke-width:1.5;vertical-align:middle}
.vv-pill{border-radius:99px;padding:1px 8px;border:1px solid currentColor}
.vv-duelo{display:flex;align-items:center;justify-content:space-around}.vv-circ{display:flex;flex-direction:column;align-items:center;gap:2px;border:2px solid var(--green);border-radius:50%;justify-content:center}
.vv-circ.venda{border-color:var(--red)}.vv-chip{font-size:10px;border-radius:99px;padding:2px 8px;background:var(--amber-soft);color:var(--amber)}.vv-x{font-size:20px;color:var(--red)}
.vv-circ{box-sizing:border-box;width:112px;height:112px;flex:none}.vv-circ small{font-size:10px;white-space:nowrap}
.vv-sobre{position:relative;display:flex;justify-content:center;padding-top:8px}
.vv-sobre .vv-circ{background:color-mix(in srgb,var(--green) 11%,transparent)}
.vv-sobre .vv-circ:first-child{padding-right:26px}.vv-sobre .vv-circ+.vv-circ{margin-left:-30px;padding-left:26px}
.vv-sobre .vv-chip{position:absolute;left:50%;top:14px;transform:translateX(-50%);white-space:nowrap;font-weight:600;
  background:color-mix(in srgb,var(--amber) 10%,var(--ink-900));box-shadow:0 0 0 1px var(--amber)}
.vv-split{display:flex;height:18px;border-radius:5px;overflow:hidden;color:#fff;font-style:normal}.vv-split i{font-style:normal;text-align:center;font-size:10.5px;font-weight:600;line-height:18px}
.vv-split i.g{background:var(--green);color:var(--accent-ink)}.vv-split i.r{background:var(--red);color:var(--red-ink)}
.vv-linhas{display:flex;flex-direction:column;gap:6px;margin-top:8px}.vv-linhas div{display:flex;gap:10px;justify-content:space-between}.vv-linhas span{color:var(--muted);flex:1}
.vv-notas{display:grid;grid-template-columns:repeat(auto-fill,minmax(240px,1fr));gap:14px;margin-top:22px}.vv-notas h4{margin:0 0 4px;font-size:13px}.vv-notas p{margin:0;font-size:12.5px;color:var(--muted)}
</style>`;

let abertura = null;
async function render(el) {
  const meu = {};
  abertura = meu;
  let endereco = ENDERECO_PADRAO;
  try {
    const s = await api('/api/settings');
    if (s && typeof s.analytics_url === 'string' && s.analytics_url.trim()) endereco = s.analytics_url;
  } catch (e) { /* the built-in address stays */ }
  // Left (or opened again) while the settings were on their way: the frame shows another drawing.
  if (abertura !== meu || state.screen !== 'vivo' || !document.contains(el)) return;
  el.innerHTML = ESTILO + `<div class="crumb">${esc(t('rail.atelie'))} · ${esc(t('vivo.titulo'))}</div>`
    + `<section class="vv-hero"><div><div class="vv-selo"><img src="/web/marca/vorlith-analytics.svg" alt="" width="22" height="22">${esc(t('vivo.hero.selo'))}</div>`
    + `<h1>${esc(t('vivo.hero.titulo'))}</h1><p class="lede">${esc(t('vivo.lede'))}</p></div>`
    + `<div class="vv-dir"><button type="button" class="btn" id="vivo-abrir">${esc(t('vivo.abrir.botao'))}</button>`
    + `<span class="vv-end">${esc(endereco)}</span><span class="vv-off"><i></i>${esc(t('vivo.hero.selo_offline'))}</span></div></section>`
    + '<div class="vv-grade">' + CARTOES.map((k, i) => `<article class="vv-card" style="--i:${i}" data-cartao="${k}"><div class="vv-viz">${DESENHOS[k]()}</div>`
      + `<h3>${esc(t('vivo.f.' + k + '.t'))} <span class="vv-badge">${v('exemplo')}</span></h3><p>${esc(t('vivo.f.' + k + '.d'))}</p></article>`).join('') + '</div>'
    + '<div class="vv-notas">' + ['oque', 'abrir', 'dados', 'endereco'].map((k) => `<div><h4>${esc(t('vivo.' + k + '.titulo'))}</h4><p>${esc(t('vivo.' + k + '.corpo'))}</p></div>`).join('') + '</div>';
  // chaves: vivo.oque.titulo vivo.oque.corpo vivo.abrir.titulo vivo.abrir.corpo vivo.dados.titulo vivo.dados.corpo vivo.endereco.titulo vivo.endereco.corpo
  el.querySelector('#vivo-abrir').addEventListener('click', () => window.open(endereco, '_blank', 'noopener,noreferrer'));
}

register('vivo', render);
