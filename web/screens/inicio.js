// The home screen: a greeting, the conveyor that shows how a strategy is made (idea, drawing,
// tests, portfolio), a card that reopens the factory at hand, the doors to the main screens with
// their counts, the totals, and the version chip that opens the update panel in place.
import { register, esc, t, tn, n, api, go, state, loadRuns, openFactory, focoSolto } from '/web/app.js';
import { icone } from '/web/icones.js';
import { lerStatus, montarPainel, observar, statusDaAtualizacao } from '/web/screens/atualizacao.js';

// Counters, kept between visits and worked out again at each one.
const conta = { ativos: 0, fabricas: 0, aprovadas: 0, sorteadas: 0 };
let timerAtivo = null;

// chaves: inicio.p.la inicio.p.wf inicio.p.mc
const PORTOES = ['inicio.p.la', 'inicio.p.wf', 'inicio.p.mc'];
// For each candidate, the gate it fails at; -1 passes them all.
const CANDIDATOS = [0, 2, 1, 0, -1];
// chaves: inicio.p.entrada inicio.l.entrada_1 inicio.l.entrada_2 inicio.l.entrada_3 inicio.l.entrada_4
// chaves: inicio.l.confirma inicio.l.confirma_1 inicio.l.confirma_2 inicio.l.confirma_3
// chaves: inicio.p.stop inicio.l.stop_1 inicio.l.stop_2 inicio.l.stop_3
const ROLOS = [
  { rot: 'inicio.p.entrada', vals: ['inicio.l.entrada_1', 'inicio.l.entrada_2', 'inicio.l.entrada_3', 'inicio.l.entrada_4'], repouso: 1 },
  { rot: 'inicio.l.confirma', vals: ['inicio.l.confirma_1', 'inicio.l.confirma_2', 'inicio.l.confirma_3'], repouso: 1 },
  { rot: 'inicio.p.stop', vals: ['inicio.l.stop_1', 'inicio.l.stop_2', 'inicio.l.stop_3'], repouso: 0 },
];
// Example cards of the portfolio station: fixed texts.
const CARTOES = [
  { nome: 'GOLD M30', d: 'M2 28 L14 24 L26 22 L38 15 L50 12 L62 6', saldo: '+$1.240' },
  { nome: 'US30 M15', d: 'M2 30 L14 27 L26 19 L38 20 L50 11 L62 8', saldo: '+$860' },
  { nome: 'US100 M15', d: 'M2 31 L14 22 L26 23 L38 16 L50 13 L62 4', saldo: '+$2.115' },
];
// chaves: inicio.e.ideia.t inicio.e.ideia.d inicio.e.construir.t inicio.e.construir.d
// chaves: inicio.e.testar.t inicio.e.testar.d inicio.e.portfolio.t inicio.e.portfolio.d
const ESTACOES = ['ideia', 'construir', 'testar', 'portfolio'];
// chaves: inicio.porta.dados.t inicio.porta.dados.d inicio.porta.fabricas.t inicio.porta.fabricas.d
// chaves: inicio.porta.master.t inicio.porta.master.d inicio.porta.vivo.t inicio.porta.vivo.d
// chaves: inicio.porta.guia.t inicio.porta.guia.d inicio.porta.ajustes.t inicio.porta.ajustes.d
const PORTAS = ['dados', 'fabricas', 'master', 'vivo', 'guia', 'ajustes'];

const tx = (k, v) => esc(t(k, v));
const contagem = (x) => (x ? n(x, 0) : '');
const inteiro = (v) => { const x = Number(v); return Number.isFinite(x) ? x : 0; };

// The chip's class, icon, text and tooltip for an update status.
export function estadoDoSelo(s) {
  if (s.available) return { classe: 'nova', icone: 'atualizar', texto: t('inicio.versao.nova', { v: s.latest }), dica: t('inicio.atualizar.dica') };
  if (s.conferido_recente) return { classe: 'ok', icone: 'aprovada', texto: t('inicio.versao.ok', { v: s.current }), dica: t('inicio.versao.dica') };
  const d = inteiro(s.conferido_dias);
  return {
    classe: 'neutro', icone: 'relogio', dica: t('inicio.versao.sem_conferir.dica'),
    texto: d ? tn('inicio.versao.conferida', d, { v: s.current }) : t('inicio.versao.nao_conferida', { v: s.current }),
  };
}

function contar(ativos, runs) {
  conta.ativos = ativos;
  conta.fabricas = runs.length;
  conta.aprovadas = runs.reduce((a, r) => a + inteiro(r && r.n_approved), 0);
  conta.sorteadas = runs.reduce((a, r) => a + (inteiro(r && r.n_mined_total) || inteiro(r && r.n_mined)), 0);
}

function desenhoIdeia() {
  return `<div class="inl-papel"><b>${tx('inicio.p.ideia')}</b>`
    + `<div class="inl-lin"><span>${tx('inicio.l.ativo')}</span><i>GOLD · M30</i></div>`
    + `<div class="inl-lin"><span>${tx('inicio.l.paleta')}</span><i>${tx('inicio.l.tendencia')}</i></div>`
    + `<div class="inl-lin"><span>${tx('inicio.p.blocos')}</span><span class="inl-blocos">`
    + `<em class="inl-b1">EMA</em><em class="inl-b2">ADX</em><em class="inl-b3">${tx('inicio.l.pivo')}</em></span></div></div>`;
}

function desenhoConstruir() {
  const rolos = ROLOS.map((r, i) => {
    const vals = [...r.vals, ...r.vals, ...r.vals].map((k) => `<span>${tx(k)}</span>`).join('');
    const desvio = (2 * r.vals.length + r.repouso) * 24;
    return `<div class="inl-rolo"><small>${tx(r.rot)}</small><div class="inl-janela inl-j${i + 1}">`
      + `<div class="inl-fita inl-f${i + 1}" style="--inl-desvio:-${desvio}px">${vals}</div></div></div>`;
  }).join('');
  const linha = conta.sorteadas
    ? `<div class="inl-sorteadas">${tx('mine.stat.mineradas')} <b class="inl-num">${esc(n(conta.sorteadas, 0))}</b></div>` : '';
  return `<div class="inl-maquina"><span class="inl-selo">${tx('inicio.l.sorteio')}</span>${rolos}</div>${linha}`;
}

function desenhoTestar() {
  const linhas = PORTOES.map((k, g) => `<div class="inl-portao"><span>${tx(k)}</span>`
    + CANDIDATOS.map((f, c) => {
      const cls = f === -1 || g < f ? 'verde' : g === f ? 'verm' : 'vazia';
      // Only lights that come on carry the class that times them.
      return `<i class="inl-luz ${cls}${cls === 'vazia' ? '' : ` inl-c${c + 1}g${g + 1}`}"></i>`;
    }).join('') + '</div>').join('');
  const res = CANDIDATOS.map((f, c) => `<i class="inl-res ${f === -1 ? 'passa' : 'cai'} inl-r${c + 1}">${f === -1 ? '✓' : '✕'}</i>`).join('');
  return `<div class="inl-testes">${linhas}<div class="inl-portao inl-resultado"><span></span>${res}</div></div>`;
}

function desenhoPortfolio() {
  return '<div class="inl-leque">' + CARTOES.map((c, i) => `<div class="inl-cartao inl-k${i + 1}">`
    + `<div class="inl-cab"><b>${esc(c.nome)}</b><span class="inl-ok">✓</span></div>`
    + `<svg viewBox="0 0 64 34" width="64" height="34" aria-hidden="true"><path class="inl-area" d="${c.d} L62 34 L2 34 Z"/><path class="inl-linha" d="${c.d}"/></svg>`
    + `<span class="inl-tag">${tx('inicio.l.aprovada')} ${esc(c.saldo)}</span></div>`).join('') + '</div>';
}

const DESENHOS = { ideia: desenhoIdeia, construir: desenhoConstruir, testar: desenhoTestar, portfolio: desenhoPortfolio };

function esteira() {
  return '<div class="inl-caixa"><div class="inl-esteira">' + ESTACOES.map((k, i) => (i ? `<div class="inl-elo inl-elo${i}"><i class="inl-trilho"></i><i class="inl-ficha"></i></div>` : '')
    + `<section class="inl-est inl-est${i + 1}" data-estacao="${k}"><div class="inl-desenho">${DESENHOS[k]()}</div>`
    + `<div class="inl-num-est">${i + 1}</div><h3>${tx('inicio.e.' + k + '.t')}</h3><p>${tx('inicio.e.' + k + '.d')}</p></section>`).join('') + '</div></div>';
}

function cartaoRetomar(run) {
  if (!run) return '';
  const partes = [];
  if (run.symbol) partes.push(esc(run.symbol + (run.timeframe ? ' ' + run.timeframe : '')));
  partes.push(tx('inicio.aberta.aprovadas', { n: n(inteiro(run.n_approved), 0) }));
  return `<div class="ini-retomar"><div><span class="ini-chip">${tx('inicio.aberta')}</span>`
    + `<h2>${esc(run.name)}</h2><div class="ini-meta">${partes.join(' · ')}</div></div>`
    + `<button type="button" class="btn g" id="ini-abrir">${tx('inicio.abrir')}</button></div>`;
}

function portas() {
  return PORTAS.map((p) => {
    const k = p === 'dados' ? conta.ativos : p === 'fabricas' ? conta.fabricas : 0;
    return `<button type="button" class="ini-porta" data-porta="${p}" title="${tx('inicio.porta.' + p + '.d')}">`
      + `<span class="ini-pic">${icone(p, 15)}</span>${k ? `<span class="ini-conta">${esc(contagem(k))}</span>` : ''}`
      + `<span class="ini-prot">${tx('inicio.porta.' + p + '.t')}</span><span class="ini-seta" aria-hidden="true">→</span></button>`;
  }).join('');
}

function pintarSelo(b) {
  const e = estadoDoSelo(statusDaAtualizacao() || { current: '', available: false, latest: '' });
  b.className = 'ini-versao ' + e.classe;
  b.title = e.dica;
  b.innerHTML = `${icone(e.icone, 12)}<b>${esc(e.texto)}</b>`;
}

// Rolls the mined count up while the reels spin; stops once its element has left the page.
function contador(el, total) {
  const inicio = performance.now();
  const id = setInterval(() => {
    if (!document.contains(el)) { clearInterval(id); if (timerAtivo === id) timerAtivo = null; return; }
    const p = ((performance.now() - inicio) % 10000) / 10000;
    const a = p < 0.19 ? 0 : p > 0.41 ? 1 : (p - 0.19) / 0.22;
    el.textContent = n(Math.max(1, Math.round(total * (1 - (1 - a) ** 3))), 0);
  }, 60);
  return id;
}

async function render(tela) {
  // Left while the lists were on their way: the screen now shown is not ours to replace, and its
  // own readings are not to be crossed by the rest of ours.
  const deixada = () => state.screen !== 'inicio' || !document.contains(tela);
  if (!state.runs.length) { try { await loadRuns(); } catch (e) { /* the list stays empty */ } }
  if (deixada()) return;
  let ativos = 0;
  try {
    const r = await api('/api/assets');
    ativos = Array.isArray(r && r.assets) ? r.assets.length : 0;
  } catch (e) { ativos = 0; }
  if (deixada()) return;
  const runs = Array.isArray(state.runs) ? state.runs : [];
  contar(ativos, runs);
  let s = null;
  try { s = await lerStatus(); } catch (e) { s = null; }
  if (deixada()) return;
  s = s || { current: '', available: false, latest: '' };
  const comSelo = !!s.current;
  const retomar = state.curRun || runs[0] || null;

  const pg = document.createElement('div');
  pg.className = 'ini';
  pg.innerHTML = `<div class="ini-topo"><div><div class="ini-olho">${tx('inicio.olho')}</div>`
    + `<h1>${t('inicio.titulo_html')}</h1><p class="ini-sub">${tx('inicio.sub')}</p></div>`
    + `<div class="ini-lado">${comSelo ? '<button type="button" class="ini-versao" id="ini-versao" aria-expanded="false" aria-controls="ini-painel"></button>' : ''}`
    + `<button type="button" class="btn g" id="ini-nova">${tx('inicio.nova')}</button></div></div>`
    + '<div class="ini-painel" id="ini-painel" hidden></div>'
    + esteira() + cartaoRetomar(retomar)
    + `<h2 class="ini-onde">${tx('inicio.onde')}</h2><nav class="ini-portas">${portas()}</nav>`
    + `<footer class="ini-rodape"><span>${t('inicio.rodape.ativos_html', { n: esc(contagem(conta.ativos)) })}</span>`
    + `<span>${t('inicio.rodape.fabricas_html', { n: esc(contagem(conta.fabricas)) })}</span>`
    + `<span>${t('inicio.rodape.aprovadas_html', { n: esc(contagem(conta.aprovadas)) })}</span>`
    + `<span class="ini-offline"><i class="ini-ponto"></i>${tx('inicio.offline')}</span></footer>`;
  const semFoco = focoSolto();
  tela.replaceChildren(pg);
  // Opened from a control that is gone now: the focus comes to the page's first action.
  if (semFoco || !document.contains(document.activeElement)) pg.querySelector('#ini-versao, #ini-nova').focus();

  for (const b of pg.querySelectorAll('[data-porta]')) b.addEventListener('click', () => go(b.dataset.porta));
  pg.querySelector('#ini-nova').addEventListener('click', () => go('fabricas'));
  const abrir = pg.querySelector('#ini-abrir');
  if (abrir) abrir.addEventListener('click', () => openFactory(retomar));

  const selo = pg.querySelector('#ini-versao');
  if (selo) {
    pintarSelo(selo);
    observar(selo, pintarSelo);
    const painel = pg.querySelector('#ini-painel');
    let montado = false;
    const fechar = () => { painel.hidden = true; selo.setAttribute('aria-expanded', 'false'); selo.focus(); };
    selo.addEventListener('click', () => {
      if (!painel.hidden) { painel.hidden = true; selo.setAttribute('aria-expanded', 'false'); return; }
      painel.hidden = false;
      selo.setAttribute('aria-expanded', 'true');
      if (!montado) { montado = true; montarPainel(painel, { fechar }); }
    });
  }

  const num = pg.querySelector('.inl-num');
  const esteiraEl = pg.querySelector('.inl-esteira');
  if (timerAtivo !== null) { clearInterval(timerAtivo); timerAtivo = null; }
  if (num && conta.sorteadas && getComputedStyle(esteiraEl).getPropertyValue('--inl-anda').trim() === '1') {
    timerAtivo = contador(num, conta.sorteadas);
  }
}

// Test access: the counters and whether the mined counter's timer runs.
export function test_estado() { return { ...conta, timer: timerAtivo !== null }; }

register('inicio', render);
