// The guide: fifteen sections in four phases, from price data to an expert advisor running in
// MetaTrader 5. Sections with tour steps start a guided tour on the real screens; the last one
// holds the terminal installation guide.
import { register, t, n, esc, go, semMovimento, state } from '/web/app.js';
import { icone } from '/web/icones.js';
import { htmlInstalar, montarInstalar } from '/web/screens/guia_instalar.js';
import { passear } from '/web/screens/tour.js';
import { AVANCADAS, ESTACOES_AVANCADAS } from '/web/screens/fabrica/campos.js';

export const FASES = [
  { k: 'preparar', cor: '--accent', secoes: ['inicio', 'dados', 'criar'] },
  { k: 'construir', cor: '--amber', secoes: ['oque', 'blocos', 'trades', 'risco', 'classificacao', 'cruzadas'] },
  { k: 'rodar', cor: '--green', secoes: ['minerar', 'relatorio', 'vizinho', 'portfolios', 'exportar'] },
  { k: 'operar', cor: '--marca', secoes: ['instalar'] },
];
export const SECOES = FASES.flatMap((f) => f.secoes);
const FASE_DE = Object.fromEntries(FASES.flatMap((f) => f.secoes.map((s) => [s, f])));

const R = 'resultados';
// A row or station the wizard shows only in its advanced view asks for that view, as the wizard's
// own links to such a row do.
const linha = (k, estacao, l, extra = {}) => ({
  k, tela: R, estacao, linha: l, sel: `[data-linha="${l}"]`, ...(AVANCADAS.has(l) || ESTACOES_AVANCADAS.has(estacao) ? { avancado: true } : {}), ...extra,
});
// Tour steps per section: the screen, the wizard station and line, and the element pointed at.
export const PASSOS_DO_GUIA = {
  dados: [
    { k: 'corretora', tela: 'dados', sel: '.dd-abas' }, { k: 'busca', tela: 'dados', sel: '#dd-busca' }, { k: 'lista', tela: 'dados', sel: '#dd-corpo' },
    { k: 'atualizar', tela: 'dados', sel: '#dd-todos' }, { k: 'csv', tela: 'dados', sel: '.dd-aba[data-aba="csv"]' }, { k: 'onde', tela: 'dados', sel: '.dd-fluxo' },
  ],
  criar: [
    { k: 'nova', tela: 'fabricas', sel: '#nova' }, { k: 'lista', tela: 'fabricas', sel: '#grid' },
    linha('ativo', 'mercado', 'ativo'), linha('tf', 'mercado', 'tf'), linha('plataforma', 'mercado', 'conta'), linha('mtf', 'mercado', 'mtf'),
    linha('periodo', 'mercado', 'per'), linha('fatias', 'mercado', 'per', { avancado: true }), linha('prontas', 'mercado', 'per'),
    linha('spread', 'mercado', 'cst'), linha('custos', 'mercado', 'cst'), linha('swap', 'mercado', 'cst'),
  ],
  oque: [linha('ideia', 'construcao', 'fam'), linha('direcoes', 'construcao', 'dir'), linha('regime', 'construcao', 'reg')],
  blocos: [linha('condicoes', 'construcao', 'cond'), ...['receita', 'busca', 'lista', 'tudo', 'paleta', 'conta'].map((k) => linha(k, 'construcao', 'blk'))],
  trades: [
    linha('tipo', 'construcao', 'ord'), linha('pendente', 'construcao', 'ord'), linha('sessao', 'construcao', 'sess'),
    linha('sexta', 'saidas', 'fri'), linha('sexta_entrada', 'saidas', 'frin'), linha('dias', 'saidas', 'hold'),
  ],
  risco: [
    linha('capital', 'risco', 'cap'), linha('volume', 'risco', 'lote'), linha('teto', 'risco', 'teto'), linha('stop', 'risco', 'stop'),
    linha('alvo', 'alvo', 'alvo'), linha('barras', 'saidas', 'bars'), linha('trailing', 'saidas', 'trail'), linha('be', 'saidas', 'be'),
  ],
  classificacao: ['meta', 'plato', 'refino'].map((k) => linha(k, 'filtros', 'cota')).concat([linha('base', 'filtros', 'crit'), linha('catalogo', 'filtros', 'fil'), linha('escolhidos', 'filtros', 'fil')]),
  cruzadas: [linha('rigor', 'robustez', 'rig'), ...['wf', 'etapas', 'adicionar'].map((k) => linha(k, 'robustez', 'etp'))],
  minerar: [
    { k: 'botao', tela: R, estacao: 'ligar', sel: '[data-chave-ligar]' }, { k: 'cascata', tela: R, estacao: 'ligar', sel: '.nf-lg-lista' },
    { k: 'results', tela: R, sel: '.rtab[data-tab="results"]' }, { k: 'approved', tela: R, sel: '.rtab[data-tab="approved"]' },
    { k: 'arquivo', tela: R, sel: '.rtab[data-tab="arquivo"]' },
  ],
  vizinho: [linha('campo', 'mercado', 'ref'), linha('blocos', 'construcao', 'blk')],
  portfolios: [{ k: 'criar', tela: R, sel: '#act-port' }, { k: 'aba', tela: R, sel: '.rtab[data-tab="portfolios"]' }, { k: 'master', tela: R, sel: '#act-master' }],
  exportar: [{ k: 'mq5', tela: R, sel: '#act-exp' }, { k: 'copiar', tela: R, sel: '#act-copy' }],
};
// chaves: guia.p.dados.corretora guia.p.dados.busca guia.p.dados.lista guia.p.dados.atualizar guia.p.dados.csv guia.p.dados.onde
// chaves: guia.p.criar.nova guia.p.criar.lista guia.p.criar.ativo guia.p.criar.tf guia.p.criar.plataforma guia.p.criar.mtf guia.p.criar.periodo guia.p.criar.fatias guia.p.criar.prontas guia.p.criar.spread guia.p.criar.custos guia.p.criar.swap
// chaves: guia.p.oque.ideia guia.p.oque.direcoes guia.p.oque.regime guia.p.blocos.condicoes guia.p.blocos.receita guia.p.blocos.busca guia.p.blocos.lista guia.p.blocos.tudo guia.p.blocos.paleta guia.p.blocos.conta
// chaves: guia.p.trades.tipo guia.p.trades.pendente guia.p.trades.sessao guia.p.trades.sexta guia.p.trades.sexta_entrada guia.p.trades.dias
// chaves: guia.p.risco.capital guia.p.risco.volume guia.p.risco.teto guia.p.risco.stop guia.p.risco.alvo guia.p.risco.barras guia.p.risco.trailing guia.p.risco.be
// chaves: guia.p.classificacao.meta guia.p.classificacao.plato guia.p.classificacao.refino guia.p.classificacao.base guia.p.classificacao.catalogo guia.p.classificacao.escolhidos
// chaves: guia.p.cruzadas.rigor guia.p.cruzadas.wf guia.p.cruzadas.etapas guia.p.cruzadas.adicionar guia.p.minerar.botao guia.p.minerar.cascata guia.p.minerar.results guia.p.minerar.approved guia.p.minerar.arquivo
// chaves: guia.p.vizinho.campo guia.p.vizinho.blocos guia.p.portfolios.criar guia.p.portfolios.aba guia.p.portfolios.master guia.p.exportar.mq5 guia.p.exportar.copiar
// chaves: guia.p.dados.corretora.t guia.p.dados.busca.t guia.p.dados.lista.t guia.p.dados.atualizar.t guia.p.dados.csv.t guia.p.dados.onde.t
// chaves: guia.p.criar.nova.t guia.p.criar.lista.t guia.p.criar.ativo.t guia.p.criar.tf.t guia.p.criar.plataforma.t guia.p.criar.mtf.t guia.p.criar.periodo.t guia.p.criar.fatias.t guia.p.criar.prontas.t guia.p.criar.spread.t guia.p.criar.custos.t guia.p.criar.swap.t
// chaves: guia.p.oque.ideia.t guia.p.oque.direcoes.t guia.p.oque.regime.t guia.p.blocos.condicoes.t guia.p.blocos.receita.t guia.p.blocos.busca.t guia.p.blocos.lista.t guia.p.blocos.tudo.t guia.p.blocos.paleta.t guia.p.blocos.conta.t
// chaves: guia.p.trades.tipo.t guia.p.trades.pendente.t guia.p.trades.sessao.t guia.p.trades.sexta.t guia.p.trades.sexta_entrada.t guia.p.trades.dias.t
// chaves: guia.p.risco.capital.t guia.p.risco.volume.t guia.p.risco.teto.t guia.p.risco.stop.t guia.p.risco.alvo.t guia.p.risco.barras.t guia.p.risco.trailing.t guia.p.risco.be.t
// chaves: guia.p.classificacao.meta.t guia.p.classificacao.plato.t guia.p.classificacao.refino.t guia.p.classificacao.base.t guia.p.classificacao.catalogo.t guia.p.classificacao.escolhidos.t
// chaves: guia.p.cruzadas.rigor.t guia.p.cruzadas.wf.t guia.p.cruzadas.etapas.t guia.p.cruzadas.adicionar.t guia.p.minerar.botao.t guia.p.minerar.cascata.t guia.p.minerar.results.t guia.p.minerar.approved.t guia.p.minerar.arquivo.t
// chaves: guia.p.vizinho.campo.t guia.p.vizinho.blocos.t guia.p.portfolios.criar.t guia.p.portfolios.aba.t guia.p.portfolios.master.t guia.p.exportar.mq5.t guia.p.exportar.copiar.t
// chaves: guia.inicio.titulo guia.inicio.lede guia.inicio.corpo_html guia.dados.titulo guia.dados.lede guia.dados.corpo_html guia.criar.titulo guia.criar.lede guia.criar.corpo_html
// chaves: guia.oque.titulo guia.oque.lede guia.oque.corpo_html guia.blocos.titulo guia.blocos.lede guia.blocos.corpo_html guia.trades.titulo guia.trades.lede guia.trades.corpo_html
// chaves: guia.risco.titulo guia.risco.lede guia.risco.corpo_html guia.classificacao.titulo guia.classificacao.lede guia.classificacao.corpo_html guia.cruzadas.titulo guia.cruzadas.lede guia.cruzadas.corpo_html
// chaves: guia.minerar.titulo guia.minerar.lede guia.minerar.corpo_html guia.relatorio.titulo guia.relatorio.lede guia.relatorio.corpo_html guia.vizinho.titulo guia.vizinho.lede guia.vizinho.corpo_html
// chaves: guia.portfolios.titulo guia.portfolios.lede guia.portfolios.corpo_html guia.exportar.titulo guia.exportar.lede guia.exportar.corpo_html guia.instalar.titulo guia.instalar.lede guia.instalar.corpo_html
// chaves: guia.fase.preparar guia.fase.construir guia.fase.rodar guia.fase.operar
// chaves: guia.mapa.dado guia.mapa.dado.d guia.mapa.fabrica guia.mapa.fabrica.d guia.mapa.aprovada guia.mapa.aprovada.d guia.mapa.mt5 guia.mapa.mt5.d guia.mapa.legenda

// The tour of a section from one of its steps onwards; leaving it comes back to the guide.
export function passosDoTour(secao, desde = 0) {
  return (PASSOS_DO_GUIA[secao] || []).slice(desde).map((p) => ({ ...p, texto: t('guia.p.' + secao + '.' + p.k) }));
}

let atual = 'inicio';  // the section shown, kept for the page's life
let partida = null;    // the control of the section that started the running tour (its selector)

const MAPA = [['dado', 'dados'], ['fabrica', 'fabricas'], ['aprovada', 'aprovada'], ['mt5', 'mt5']];

function indiceHTML() {
  return `<div class="crumb">${esc(t('rail.atelie'))}</div><h1>${esc(t('guia.titulo'))}</h1>`
    + FASES.map((f) => `<div class="gu-fase" style="color:var(${f.cor})">${esc(t('guia.fase.' + f.k))}</div>`
      + f.secoes.map((s) => `<button type="button" class="gu-sec${s === atual ? ' on' : ''}" data-sec="${s}"${s === atual ? ' aria-current="true"' : ''}>`
        + `<span class="gu-n">${n(SECOES.indexOf(s) + 1)}</span><span>${esc(t('guia.' + s + '.titulo'))}</span></button>`).join('')).join('');
}

function paneHTML() {
  const i = SECOES.indexOf(atual);
  const fase = FASE_DE[atual];
  const passos = PASSOS_DO_GUIA[atual] || [];
  const prox = SECOES[i + 1];
  let h = `<div class="gu-olho" style="color:var(${fase.cor})">${esc(t('guia.passo', { n: n(i + 1), de: n(SECOES.length) }))}</div>`
    + `<h2>${esc(t('guia.' + atual + '.titulo'))}</h2><p class="gu-lede">${esc(t('guia.' + atual + '.lede'))}</p>`;
  if (atual === 'inicio') {
    h += '<div class="gu-mapa">' + MAPA.map(([m, ic]) => `<div class="gu-caixa"><span class="gu-ic">${icone(ic, 19)}</span>`
      + `<b>${esc(t('guia.mapa.' + m))}</b><span>${esc(t('guia.mapa.' + m + '.d'))}</span></div>`).join('') + '</div>'
      + `<p class="gu-legenda">${esc(t('guia.mapa.legenda'))}</p>`;
  }
  if (passos.length) {
    h += '<ol class="gu-trilha">' + passos.map((p, k) => `<li><button type="button" class="gu-card" data-passo="${k}">`
      + `<span class="gu-n">${n(k + 1)}</span><b>${esc(t('guia.p.' + atual + '.' + p.k + '.t'))}</b><span>${esc(t('guia.p.' + atual + '.' + p.k))}</span></button></li>`).join('') + '</ol>';
  }
  if (atual === 'instalar') h += htmlInstalar();
  h += `<div class="gu-corpo">${t('guia.' + atual + '.corpo_html')}</div><div class="gu-botoes">`;
  if (passos.length) h += `<button type="button" class="btn g" data-tour>◎ ${esc(t('guia.foco.ver'))}</button>`;
  if (prox && atual !== 'instalar') h += `<button type="button" class="btn ghost" data-prox>${esc(t('guia.proximo', { titulo: t('guia.' + prox + '.titulo') }))}</button>`;
  return h + '</div>';
}

const CSS = `<style>
.gu-vista{container-type:inline-size}.gu{display:grid;grid-template-columns:238px minmax(0,1fr);gap:40px;padding:30px 40px 48px}
.gu-idx{display:flex;flex-direction:column;gap:2px}.gu-idx h1{margin:2px 0 14px}
.gu-fase{font-size:10.5px;text-transform:uppercase;letter-spacing:.08em;margin:12px 0 4px}
.gu-sec{display:flex;gap:9px;align-items:center;text-align:left;font:inherit;font-size:13px;color:var(--muted);background:none;border:0;border-radius:7px;padding:6px 8px;cursor:pointer;white-space:nowrap}
.gu-sec.on{background:var(--ink-900);color:var(--text);font-weight:600}.gu-n{font-size:11px;color:var(--faint);min-width:16px}
.gu-pane{min-width:0}.gu-olho{font-size:11px;text-transform:uppercase;letter-spacing:.08em}.gu-pane h2{margin:6px 0 8px;font-size:24px}
.gu-lede{color:var(--muted);font-size:14.5px;line-height:1.6;max-width:760px}
.gu-mapa{display:grid;grid-template-columns:repeat(4,1fr);gap:12px;margin:18px 0 8px}
.gu-caixa{display:flex;flex-direction:column;gap:6px;border:1px solid var(--edge);border-radius:10px;padding:14px;background:var(--ink-900);font-size:12.5px;color:var(--muted)}
.gu-caixa b{color:var(--text)}.gu-ic{color:var(--marca)}.gu-legenda{font-size:12px;color:var(--faint)}
.gu-trilha{list-style:none;padding:0;margin:18px 0;display:grid;grid-template-columns:repeat(auto-fit,minmax(232px,1fr));gap:14px}
.gu-trilha li{position:relative}.gu-trilha li+li:not(.quebra)::before{content:'→';position:absolute;left:-12px;top:14px;color:var(--faint);font-size:11px}
.gu-card{width:100%;height:100%;display:flex;flex-direction:column;gap:5px;text-align:left;font:inherit;font-size:12px;color:var(--muted);background:var(--ink-900);border:1px solid var(--edge);border-radius:10px;padding:12px;cursor:pointer}
.gu-card b{color:var(--text);font-size:13px}.gu-card:hover{border-color:var(--marca)}
.gu-corpo{columns:2;column-gap:36px;column-rule:1px solid var(--edge);color:var(--muted);line-height:1.7;font-size:13.5px;margin-top:18px}
.gu-corpo p{margin:0 0 12px;break-inside:avoid}.gu-botoes{display:flex;gap:10px;margin-top:20px}
@media (max-width:1150px){.gu-mapa{grid-template-columns:repeat(2,1fr)}}@media (max-width:1180px){.gu-corpo{columns:1}}
@container (max-width:520px){.gu-mapa{grid-template-columns:1fr}}
@container (max-width:860px){.gu{grid-template-columns:minmax(0,1fr);padding:20px}.gu-idx{flex-direction:row;overflow-x:auto;align-items:center}.gu-idx h1,.gu-idx .crumb{display:none}.gu-fase{margin:0 4px}}
</style>`;

register('guia', (tela) => {
  tela.innerHTML = `${CSS}<div class="gu-vista"><div class="gu"><nav class="gu-idx"></nav><section class="gu-pane" tabindex="-1"></section></div></div>`;
  const idx = tela.querySelector('.gu-idx');
  const pane = tela.querySelector('.gu-pane');
  // The arrow between two cards is drawn only where they share a row: a card that opens a new row
  // of the trail has no neighbour to its left.
  const marcarQuebras = () => {
    let antes = null;
    for (const li of pane.querySelectorAll('.gu-trilha > li')) {
      li.classList.toggle('quebra', !!antes && li.offsetTop !== antes.offsetTop);
      antes = li;
    }
  };
  if (window.ResizeObserver) new ResizeObserver(marcarQuebras).observe(pane);
  const pintar = (rolar) => {
    idx.innerHTML = indiceHTML();
    pane.innerHTML = paneHTML();
    marcarQuebras();
    if (atual === 'instalar') montarInstalar(pane.querySelector('#guia-instalar'));
    if (rolar) {
      pane.scrollIntoView({ behavior: semMovimento() ? 'auto' : 'smooth', block: 'start' });
      if (idx.scrollWidth > idx.clientWidth + 2) {
        const b = idx.querySelector('.gu-sec.on');
        if (b) idx.scrollLeft = b.offsetLeft - idx.offsetLeft - 24;
      }
    }
  };
  // A section chosen hands the focus to its first control, so the keyboard goes on from there
  // instead of from the page.
  const irSecao = (s) => {
    if (!SECOES.includes(s)) return;
    atual = s;
    pintar(true);
    const primeiro = [...pane.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
      .find((el) => el.tabIndex >= 0 && !el.disabled && el.getClientRects().length);
    (primeiro || pane).focus({ preventScroll: true });
  };
  const comecar = (sel, desde) => { partida = sel; passear(passosDoTour(atual, desde), voltar); };
  idx.addEventListener('click', (ev) => { const b = ev.target.closest('[data-sec]'); if (b) irSecao(b.dataset.sec); });
  pane.addEventListener('click', (ev) => {
    if (ev.target.closest('[data-prox]')) irSecao(SECOES[SECOES.indexOf(atual) + 1]);
    else if (ev.target.closest('[data-tour]')) comecar('[data-tour]', 0);
    else {
      const c = ev.target.closest('[data-passo]');
      if (c) comecar(`[data-passo="${c.dataset.passo}"]`, Number(c.dataset.passo));
    }
  });
  pintar(false);
});

// Leaving a tour comes back to the guide, at the section it was started from, with the focus on the
// control that started it, scrolled into view (in a small or zoomed window it may lie below the
// fold of the freshly drawn guide).
async function voltar() {
  const sel = partida;
  await go('guia');
  if (state.screen !== 'guia') return;
  const pane = document.querySelector('#screen .gu-pane');
  if (!pane) return;
  const alvo = pane.querySelector(sel) || pane;
  alvo.focus({ preventScroll: true });
  alvo.scrollIntoView({ block: 'nearest', behavior: 'instant' });
}
