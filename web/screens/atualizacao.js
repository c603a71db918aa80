// The update panel: checks for a new version, downloads, installs and follows the progress. Other
// screens mount it (the settings' "sobre" tab flat, the home screen in a drop-down); every panel
// and watcher on the page shares one copy of the update state and one status timer.
import { api, esc, t, n, toast, focoSolto } from '/web/app.js';

// chaves: atualizar.verificar atualizar.baixar atualizar.cancelar atualizar.instalar atualizar.desistir
const ACOES = {
  verificar: '/api/update/verificar', baixar: '/api/update/baixar', cancelar: '/api/update/cancelar',
  instalar: '/api/update/instalar', desistir: '/api/update/desistir',
};
const OCUPADOS = ['baixando', 'conferindo', 'aguardando_permissao'];

let estado = null;
let emVoo = null;
let timer = null;
let intervalo = 0;
let recusa = '';  // the server's refusal of the last status read, shown while no state is known
const pintores = [];  // {el, pintar}

const IC = {
  seta: '<path d="M8 13V3M4 7l4-4 4 4"/>',
  baixar: '<path d="M8 2.5v8M4.5 7 8 10.5 11.5 7M3 13.5h10"/>',
  ok: '<path d="M3 8.5 6.5 12 13 4.5"/>',
  escudo: '<path d="M8 1.8 13 3.6v4c0 3-2.1 5.3-5 6.6-2.9-1.3-5-3.6-5-6.6v-4z"/>',
  janela: '<rect x="2" y="3" width="12" height="10" rx="1.5"/><path d="M2 6h12"/>',
  cuidado: '<path d="M8 2 14.5 13.5h-13z"/><path d="M8 6.5v3.2M8 11.6v.1"/>',
  fechar: '<path d="M4 4l8 8M12 4l-8 8"/>',
  relogio: '<circle cx="8" cy="8" r="5.8"/><path d="M8 4.8V8l2.4 1.6"/>',
};
function ic(nome, tam = 16) {
  return `<svg viewBox="0 0 16 16" width="${tam}" height="${tam}" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${IC[nome] || ''}</svg>`;
}

export function statusDaAtualizacao() { return estado; }

// Megabytes in decimal units with one decimal, in the user's number format.
export function mb(bytes) { return n((Number(bytes) || 0) / 1000000, 1) + ' MB'; }

// Received over expected bytes, held within 0..1; 0 when nothing is expected.
export function fracao(dl, tamanho) {
  const total = Number((dl && dl.total) || tamanho || 0);
  if (!(total > 0)) return 0;
  return Math.min(1, Math.max(0, Number((dl && dl.bytes) || 0) / total));
}

function noDocumento() { return pintores.some((p) => document.contains(p.el)); }

function reagendar() {
  let novo = 0;
  if (noDocumento()) {
    const dl = (estado && estado.download) || {};
    if (OCUPADOS.includes(dl.estado)) novo = 800;
    else if (estado && estado.verificando) novo = 1500;
    else novo = 60000;
  }
  if (timer && novo === intervalo) return;
  if (timer) clearTimeout(timer);
  timer = null;
  intervalo = novo;
  if (novo) timer = setTimeout(() => { timer = null; lerStatus(); }, novo);
}

function repintar() {
  for (let i = pintores.length - 1; i >= 0; i--) {
    if (!document.contains(pintores[i].el)) pintores.splice(i, 1);
  }
  // A repaint replaces the buttons: the one that held the focus hands it to its successor (or to the
  // panel's first button), never to the page.
  const a = document.activeElement;
  const acao = a && a.dataset ? a.dataset.acao : '';
  const dono = acao ? pintores.find((p) => p.el.contains(a)) : null;
  for (const p of [...pintores]) p.pintar(p.el);
  if (dono && focoSolto()) (dono.el.querySelector(`[data-acao="${CSS.escape(acao)}"]`) || dono.el.querySelector('[data-acao]'))?.focus();
  reagendar();
}

export async function lerStatus() {
  try {
    estado = await api('/api/update/status');
    recusa = '';
  } catch (e) {
    if (!estado && e && e.detail) recusa = String(e.detail);
  }
  repintar();
  return estado;
}

export function observar(el, pintar) {
  pintores.push({ el, pintar });
  reagendar();
}

export function montarPainel(el, opcoes = {}) {
  const p = { el, pintar: (alvo) => pintarPainel(alvo, opcoes) };
  pintores.push(p);
  p.pintar(el);
  if (!estado || opcoes.reler) lerStatus();
  else reagendar();
}

window.addEventListener('focus', () => { if (noDocumento()) lerStatus(); });

function botao(acao, rotulo, classe = 'btn ghost', titulo = '') {
  // Busy, the buttons keep the focus (aria-disabled, not disabled); `executar` ignores their presses.
  const off = emVoo ? ' aria-disabled="true"' : '';
  const tt = titulo ? ` title="${esc(titulo)}"` : '';
  return `<button type="button" class="${classe}" data-acao="${acao}"${tt}${off}>${esc(rotulo)}</button>`;
}

function faixa(tipo, html, icone = 'cuidado') {
  return `<div class="atz-faixa ${tipo}">${ic(icone, 14)}<div>${html}</div></div>`;
}

function areaDeAcoes(s) {
  const dl = s.download || {};
  const est = dl.estado || 'parado';
  if (!s.aqui) return faixa('nota', esc(t('atualizar.remoto')), 'janela');
  if (est === 'baixando') {
    const f = fracao(dl, s.tamanho);
    const total = Number(dl.total || s.tamanho || 0);
    return `<div class="atz-barra" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${Math.round(f * 100)}">`
      + `<i style="width:${(f * 100).toFixed(4)}%"></i></div>`
      + `<div class="atz-linha"><span>${esc(t('atualizar.baixando', { feito: mb(dl.bytes), total: mb(total) }))}</span>`
      + botao('cancelar', t('atualizar.cancelar')) + '</div>';
  }
  if (est === 'conferindo') {
    return '<div class="atz-barra corre" role="progressbar" aria-valuemin="0" aria-valuemax="100"><i></i></div>'
      + `<div class="atz-linha"><span>${esc(t('atualizar.conferindo'))}</span></div>`;
  }
  if (est === 'aguardando_permissao') {
    let txt = `<b>${esc(t('atualizar.aguardando'))}</b> ${esc(t('atualizar.aguardando.dica'))}`;
    if (dl.pode_desistir) txt += ' ' + esc(t('atualizar.desistir.dica'));
    return faixa('cuidado espera', txt) + (dl.pode_desistir ? `<div class="atz-linha">${botao('desistir', t('atualizar.desistir'))}</div>` : '');
  }
  if (est === 'pronto' || est === 'cancelada') {
    let h = '';
    if (est === 'cancelada') h += faixa('nota', esc(t('atualizar.cancelada')));
    if (dl.erro) h += faixa('alerta', esc(dl.erro));
    h += `<div class="atz-linha"><span>${esc(t('atualizar.pronto'))}</span>`;
    if (s.minerando) h += `<span class="atz-trava">${esc(t('atualizar.minerando'))}</span>`;
    const b = botao('instalar', t('atualizar.instalar'), 'btn g');
    return h + (s.minerando ? b.replace('<button ', '<button disabled ') : b) + '</div>';
  }
  if (est === 'erro') return faixa('alerta', esc(dl.erro || '')) + `<div class="atz-linha">${botao('baixar', t('atualizar.tentar'), 'btn g')}</div>`;
  return `<div class="atz-linha">${botao('baixar', t('atualizar.baixar'), 'btn g', t('atualizar.baixar.dica'))}</div>`;
}

function pintarPainel(el, op) {
  el.classList.add('atz');
  el.classList.toggle('embutido', !!op.embutido);
  const s = estado;
  if (!s) {
    el.innerHTML = recusa ? faixa('nota', esc(recusa)) : `<div class="atz-carrega">${esc(t('app.carregando'))}</div>`;
    if (op.fechar) el.insertAdjacentHTML('afterbegin', fecharHtml());
    ligar(el, op);
    return;
  }
  const conferido = s.conferido_data ? t('atualizar.conferido', { data: s.conferido_data, hora: s.conferido_hora || '' }) : t('atualizar.nunca');
  let marca = 'neutro', icone = 'relogio';
  if (s.available) { marca = 'nova'; icone = 'seta'; } else if (s.conferido_recente) { marca = 'emdia'; icone = 'ok'; }
  let topo = '';
  if (s.aqui && op.verificar !== false) {
    topo += botao('verificar', emVoo === 'verificar' ? t('atualizar.verificando') : t('atualizar.verificar'));
  }
  if (op.fechar) topo += fecharHtml();
  let corpo;
  if (s.available) {
    corpo = `<div class="atz-nova"><h3>${esc(t('atualizar.nova', { v: s.latest }))}</h3>`;
    const meta = [];
    if (s.data) meta.push(esc(t('atualizar.lancada', { data: s.data })));
    if (Number(s.tamanho)) meta.push(esc(mb(s.tamanho)));
    if (meta.length) corpo += `<div class="atz-meta">${meta.join(' · ')}</div>`;
    if (s.notas) corpo += `<div class="atz-notas">${esc(s.notas)}</div>`;
    corpo += `<div class="atz-acoes">${areaDeAcoes(s)}</div></div>`;
  } else if (s.conferido_recente) {
    corpo = `<div class="atz-estado ok">${ic('ok', 14)}${esc(t('atualizar.em_dia'))}</div>`;
  } else {
    corpo = `<div class="atz-estado">${ic('relogio', 14)}${esc(t('atualizar.sem_noticia'))}</div>`;
  }
  el.innerHTML = `<div class="atz-topo"><span class="atz-ic ${marca}">${ic(icone)}</span>`
    + `<div class="atz-cab"><small>${esc(t('atualizar.olho'))}</small><b>${esc(t('atualizar.instalada', { v: s.current }))}</b>`
    + `<span>${esc(conferido)}</span></div><div class="atz-topo-acoes">${topo}</div></div>${corpo}`;
  ligar(el, op);
}

function fecharHtml() {
  return `<button type="button" class="atz-x" data-acao="fechar" title="${esc(t('atualizar.fechar'))}" aria-label="${esc(t('atualizar.fechar'))}">${ic('fechar', 14)}</button>`;
}

function ligar(el, op) {
  for (const b of el.querySelectorAll('[data-acao]')) b.addEventListener('click', () => executar(b.dataset.acao, op));
}

async function executar(acao, op) {
  if (acao === 'fechar') { if (op.fechar) op.fechar(); return; }
  if (!ACOES[acao] || emVoo) return;
  emVoo = acao;
  repintar();
  let ok = false;
  try {
    estado = await api(ACOES[acao], { method: 'POST' });
    ok = true;
  } catch (e) {
    toast((e && e.detail) || t('atualizar.erro.sem_internet'), 'bad', 6000);
  }
  emVoo = null;
  if (!ok) { lerStatus(); return; }
  if (acao === 'verificar') {
    if (estado.available) toast(t('atualizar.verificado.nova', { v: estado.latest }), 'ok', 3500);
    else if (estado.conferido_recente) toast(t('atualizar.verificado.nada'), 'ok', 3500);
    else toast(t('atualizar.verificado.sem'), 'info', 3500);
  }
  repintar();
}

// Test access: the module's timer interval and registered panels.
export function test_estado() { return { intervalo, pintores: pintores.length, emVoo, temTimer: !!timer }; }
