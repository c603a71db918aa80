// The "remoto" tab of the settings screen: switches access from other devices of the local network
// on and off, shows the password once, the pairing QR and code, the address and the signed-in
// devices. On a page that itself came through the network it offers only the sign-out.
import { api, esc, t, tn, lang, toast, state, carregarRemoto } from '/web/app.js';
import { confirmar } from '/web/confirmar.js';

// chaves: remoto.aba.ligado remoto.aba.endereco remoto.aba.codigo remoto.aba.senha remoto.aba.aparelhos
// chaves: remoto.aba.como.aparelho remoto.aba.como.rede remoto.aba.como.maquina
const ESPERA_MS = 5000;
const QR_VIDA_S = 300;
// chaves: remoto.aba.sem_porta.porta_ocupada remoto.aba.sem_porta.rede_nao_lida remoto.aba.sem_porta.sem_rede remoto.aba.sem_porta.abrindo
const MOTIVOS = ['porta_ocupada', 'rede_nao_lida', 'sem_rede', 'abrindo'];
const ICONE_DO_APARELHO = { ipad: 'tablet', iphone: 'celular', android: 'celular', windows: 'monitor', linux: 'monitor', mac: 'notebook' };
// chaves: remoto.aparelho.ipad remoto.aparelho.iphone remoto.aparelho.android remoto.aparelho.windows remoto.aparelho.mac remoto.aparelho.linux remoto.aparelho.outro
const APARELHOS = ['ipad', 'iphone', 'android', 'windows', 'mac', 'linux'];

const IC = {
  tablet: '<rect x="3" y="1.8" width="10" height="12.4" rx="1.5"/><path d="M7.2 12h1.6"/>',
  celular: '<rect x="4.5" y="1.8" width="7" height="12.4" rx="1.5"/><path d="M7.2 12h1.6"/>',
  monitor: '<rect x="1.8" y="2.5" width="12.4" height="8.5" rx="1.2"/><path d="M6 14h4M8 11v3"/>',
  notebook: '<rect x="3" y="3" width="10" height="7.5" rx="1"/><path d="M1.5 13h13"/>',
  aparelho: '<rect x="3.5" y="2.5" width="9" height="11" rx="1.5"/><circle cx="8" cy="8" r="1.5"/>',
  wifi: '<path d="M2 6.2a8.6 8.6 0 0 1 12 0M4.2 8.6a5.4 5.4 0 0 1 7.6 0M6.4 11a2.2 2.2 0 0 1 3.2 0"/><circle cx="8" cy="13" r=".5"/>',
  cuidado: '<path d="M8 2 14.5 13.5h-13z"/><path d="M8 6.5v3.2M8 11.6v.1"/>',
  nuvem: '<path d="M4.5 12.5a3 3 0 0 1-.3-6 4 4 0 0 1 7.7-.7 3.3 3.3 0 0 1 .4 6.7z"/>',
  globo: '<circle cx="8" cy="8" r="5.8"/><path d="M2.2 8h11.6M8 2.2c1.8 2 1.8 9.6 0 11.6M8 2.2c-1.8 2-1.8 9.6 0 11.6"/>',
  teclado: '<rect x="1.8" y="4" width="12.4" height="8" rx="1.2"/><path d="M4.5 6.5h.1M7 6.5h.1M9.5 6.5h.1M12 6.5h.1M5 9.5h6"/>',
  cadeado: '<rect x="3.5" y="7" width="9" height="6.5" rx="1.2"/><path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2"/>',
  qr: '<rect x="2" y="2" width="4.5" height="4.5"/><rect x="9.5" y="2" width="4.5" height="4.5"/><rect x="2" y="9.5" width="4.5" height="4.5"/><path d="M9.5 9.5h2v2M14 9.5v4.5h-4.5"/>',
};
export function iconeRemoto(nome, tam = 16) {
  const d = IC[nome] || IC.aparelho;
  return `<svg viewBox="0 0 16 16" width="${tam}" height="${tam}" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${d}</svg>`;
}
export function iconeDoAparelho(tipo) { return ICONE_DO_APARELHO[tipo] || 'aparelho'; }

// Tab state, for as long as the page lives.
let ocupado = false;
let senha = '';
let qr = null;        // {svg, vence_s, recebido}
let qrFalhou = false;
let codigo = '';
let timerQr = null;
let timerEspera = null;
let ultimo = { pane: null, valido: () => false };

export function zerarRemoto() {
  senha = '';
  codigo = '';
  qrFalhou = false;
  clearTimeout(timerQr);
  clearTimeout(timerEspera);
  timerQr = timerEspera = null;
}

// Copies through the system clipboard when the page may use it, else through the document's copy
// command on a hidden text area; answers whether the copy succeeded.
export async function copiarTexto(texto) {
  if (navigator.clipboard && window.isSecureContext !== false) {
    try { await navigator.clipboard.writeText(texto); return true; } catch (e) { /* fall back */ }
  }
  const area = document.createElement('textarea');
  area.value = texto;
  area.readOnly = true;
  area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
  area.remove();
  return ok;
}

function faixa(tipo, html, ic, classe = '') {
  return `<div class="rem-faixa ${tipo} ${classe}">${iconeRemoto(ic || (tipo === 'nota' ? 'nuvem' : 'cuidado'), 15)}<div>${html}</div></div>`;
}
function pilula(classe, texto) { return `<span class="rem-pill ${classe}"><i></i>${esc(texto)}</span>`; }
function erroDe(e) { return (e && e.detail) || t('erro.desconhecido'); }
function qrValido() { return !!(qr && (Date.now() - qr.recebido) / 1000 < (Number(qr.vence_s) || QR_VIDA_S)); }

function heroHtml(vivo, pill, acao) {
  const no = (ic, k) => `<span class="rem-no">${iconeRemoto(ic, 18)}<small>${esc(t(k))}</small></span>`;
  return `<section class="rem-hero"><div class="rem-hero-topo"><span class="aj-olho">${esc(t('remoto.aba.titulo'))}</span>`
    + `<span class="rem-pill-lugar">${pill}</span><span class="rem-acao">${acao}</span></div>`
    + `<p class="aj-lead">${esc(t('remoto.aba.p1'))}</p>`
    + `<div class="rem-diagrama${vivo ? ' vivo' : ''}" aria-hidden="true">${no('tablet', 'remoto.aba.como.aparelho')}<i class="rem-elo"></i>`
    + `${no('wifi', 'remoto.aba.como.rede')}<i class="rem-elo"></i>${no('monitor', 'remoto.aba.como.maquina')}</div>`
    + `<p><b>${esc(t('remoto.aba.p2'))}</b></p></section>`;
}
function peHtml() {
  return faixa('cuidado', esc(t('remoto.aba.aviso_wifi_publico'))) + faixa('nota', esc(t('remoto.aba.p3')), 'nuvem');
}
function botao(acao, rotulo, classe = 'btn ghost', extra = '') {
  return `<button type="button" class="${classe}" data-rem="${acao}"${extra}${ocupado ? ' disabled' : ''}>${rotulo}</button>`;
}

function quandoVisto(txt) {
  const d = new Date(txt);
  if (!txt || Number.isNaN(d.getTime())) return '';
  return d.toLocaleString(lang() === 'en' ? 'en-GB' : 'pt-BR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}

function caixaSenha(vivo) {
  return `<section class="aj-card rem-senha"><div class="aj-card-hd">${iconeRemoto('cadeado', 14)}<span>${esc(t('remoto.aba.senha'))}</span></div>`
    + `<div class="aj-card-bd"><div class="rem-senha-txt">${esc(senha)}</div><p class="aj-hint">${esc(t('remoto.aba.senha_uma_vez'))}</p>`
    + botao('copiar', esc(t('remoto.aba.senha_copiar')))
    + (vivo ? botao('senha', esc(t('remoto.aba.senha_nova'))) : '') + '</div></section>';
}

export async function pintarRemoto(pane, valido) {
  ultimo = { pane, valido };
  if (state.remoto && state.remoto.pela_rede) {
    pane.innerHTML = `<div class="rem no-ar">${heroHtml(true, pilula('on', t('remoto.aba.estado.esperando')), '')}`
      + faixa('nota', `${esc(t('remoto.aba.pela_rede'))} <button type="button" class="btn ghost" id="rem-sair">${esc(t('remoto.aba.sair'))}</button>`, 'globo')
      + peHtml() + '</div>';
    pane.querySelector('#rem-sair').addEventListener('click', async () => {
      try { await api('/remoto/sair', { method: 'POST' }); } catch (e) { /* still leave */ }
      location.href = '/remoto/entrar';
    });
    return;
  }
  let s;
  try { s = await api('/api/remoto'); } catch (e) {
    if (!valido()) return;
    pane.innerHTML = `<div class="rem">${heroHtml(false, pilula('off', t('remoto.aba.estado.desligado')), '')}${faixa('alerta', esc(erroDe(e)))}${peHtml()}</div>`;
    return;
  }
  if (!valido()) return;
  const escutando = Array.isArray(s.escutando) ? s.escutando : [];
  const aparelhos = Array.isArray(s.aparelhos) ? s.aparelhos : [];
  const vivo = !!s.ligado && escutando.length > 0;
  const esperando = !!s.ligado && !escutando.length;
  let pill;
  if (vivo) pill = aparelhos.length ? pilula('on', tn('remoto.aba.estado.conectados', aparelhos.length)) : pilula('on', t('remoto.aba.estado.esperando'));
  else if (esperando) pill = pilula('cuidado', t('remoto.aba.estado.sem_porta'));
  else pill = pilula('off', t('remoto.aba.estado.desligado'));
  const acao = s.ligado ? botao('desligar', esc(t('remoto.aba.desligar'))) : botao('ligar', esc(t('remoto.aba.ligar')), 'btn g');
  let avisos = '';
  if (s.desligado_por_erros) {
    avisos += faixa('alerta', esc(t('remoto.aba.desligado_por_erros')) + (!s.ligado ? ' ' + botao('senha', esc(t('remoto.aba.senha_nova'))) : ''));
  }
  if (s.desligado_so_na_memoria) {
    avisos += faixa('alerta', esc(t('remoto.aba.desligado_so_na_memoria')) + (!s.ligado ? ' ' + botao('desligar', esc(t('remoto.aba.desligar'))) : ''));
  }
  if (esperando) {
    const m = s.motivo_sem_porta;
    if (MOTIVOS.includes(m) && m !== 'abrindo') avisos += faixa('alerta', esc(t('remoto.aba.sem_porta.' + m)));
    else avisos += faixa('nota', esc(t('remoto.aba.sem_porta.abrindo')), 'wifi', 'rem-espera');
  }
  let corpo = '';
  if (vivo) {
    const valQr = qrValido();
    let qrHtml = `<div class="rem-qr">${valQr ? qr.svg : ''}</div>`;
    if (valQr) {
      const total = Number(qr.vence_s) || QR_VIDA_S;
      const passou = (Date.now() - qr.recebido) / 1000;
      qrHtml += `<div class="rem-vida" style="--resta:${Math.max(0, 1 - passou / total).toFixed(4)};--dura:${total}s;--atraso:-${passou.toFixed(2)}s"><i></i></div>`
        + `<p class="aj-hint">${esc(t('remoto.aba.qr_vence'))}</p>`;
    }
    qrHtml += botao('qr', iconeRemoto('qr', 14) + ' ' + esc(t('remoto.aba.qr_novo')));
    const cartao = (ic, k, bd) => `<section class="aj-card"><div class="aj-card-hd">${iconeRemoto(ic, 14)}<span>${esc(t(k))}</span></div><div class="aj-card-bd">${bd}</div></section>`;
    corpo += '<div class="rem-grade">' + cartao('qr', 'remoto.aba.ligado', qrHtml) + '<div class="rem-lado">'
      + cartao('globo', 'remoto.aba.endereco', `<code class="aj-cod">${esc(escutando[0].url || '')}</code>`)
      + cartao('teclado', 'remoto.aba.codigo', (codigo ? `<div class="rem-codigo">${esc(codigo)}</div>` : '')
        + `<p class="aj-hint">${esc(t('remoto.aba.codigo_dica'))}</p>${botao('codigo', esc(t('remoto.aba.codigo_mostrar')))}`)
      + (s.certificado ? cartao('cadeado', 'remoto.aba.certificado', `<code class="rem-certificado">${esc(String(s.certificado))}</code>`
        + `<p class="aj-hint">${esc(t('remoto.aba.certificado_dica'))}</p>`) : '')
      + (senha ? caixaSenha(true) : cartao('cadeado', 'remoto.aba.senha', botao('senha', esc(t('remoto.aba.senha_nova')))))
      + '</div></div>';
    let lista = '';
    if (aparelhos.length) {
      lista += `<div class="rem-ap-topo"><span>${esc(String(aparelhos.length))}</span>${botao('todos', esc(t('remoto.aba.desconectar_todos')))}</div><ul class="rem-aparelhos">`;
      for (const a of aparelhos) {
        const tipo = APARELHOS.includes(a.aparelho) ? a.aparelho : 'outro';
        const visto = quandoVisto(a.vista);
        lista += `<li>${iconeRemoto(iconeDoAparelho(a.aparelho), 18)}<div><b>${esc(t('remoto.aparelho.' + tipo))}</b>`
          + (visto ? `<small>${esc(t('remoto.aba.visto', { quando: visto }))}</small>` : '')
          + `</div>${botao('sai', esc(t('remoto.aba.desconectar')), 'btn ghost', ` data-id="${esc(a.id)}"`)}</li>`;
      }
      lista += '</ul>';
    } else lista = `<p class="aj-hint">${esc(t('remoto.aba.sem_aparelhos'))}</p>`;
    corpo += cartao('monitor', 'remoto.aba.aparelhos', lista);
  } else if (senha) corpo = caixaSenha(false);
  pane.innerHTML = `<div class="rem${vivo ? ' no-ar' : ''}">${heroHtml(vivo, pill, acao)}${avisos}${corpo}${peHtml()}</div>`;
  for (const b of pane.querySelectorAll('[data-rem]')) b.addEventListener('click', () => agir(b.dataset.rem, b.dataset.id));
  clearTimeout(timerQr);
  timerQr = null;
  if (vivo && qrValido()) {
    const fim = qr.recebido + (Number(qr.vence_s) || QR_VIDA_S) * 1000 + 500;
    timerQr = setTimeout(repintar, Math.max(1000, fim - Date.now()));
  }
  clearTimeout(timerEspera);
  timerEspera = null;
  if (esperando) timerEspera = setTimeout(repintar, ESPERA_MS);
  if (vivo && !qrValido() && !qrFalhou) agir('qr');
}

function repintar() {
  if (ultimo.pane && ultimo.valido()) pintarRemoto(ultimo.pane, ultimo.valido);
}

async function agir(acao, id) {
  if (ocupado) return;
  if (acao === 'senha') {
    const ok = await confirmar({ titulo: t('remoto.aba.senha_nova'), texto: t('remoto.aba.senha_nova_confirma'), sim: t('remoto.aba.senha_nova'), nao: t('comum.cancelar') });
    if (!ok) return;
  }
  ocupado = true;
  const pane = ultimo.pane;
  if (pane) {
    for (const b of pane.querySelectorAll('button')) b.disabled = true;
    if (acao === 'ligar') {
      const lugar = pane.querySelector('.rem-pill-lugar');
      if (lugar) lugar.innerHTML = pilula('cuidado', t('remoto.aba.estado.ligando'));
      const d = pane.querySelector('.rem-diagrama');
      if (d) d.classList.add('vivo');
    }
  }
  const post = (url) => api(url, { method: 'POST' });
  try {
    if (acao === 'ligar') {
      const r = await post('/api/remoto/ligar');
      if (r && r.senha) senha = String(r.senha);
      qr = null;
      qrFalhou = false;
    } else if (acao === 'desligar') {
      await post('/api/remoto/desligar');
      qr = null; codigo = ''; senha = ''; qrFalhou = false;
    } else if (acao === 'qr') {
      try {
        const r = await post('/api/remoto/qr');
        qr = { svg: String((r && r.svg) || ''), vence_s: r && r.vence_s, recebido: Date.now() };
        qrFalhou = false;
      } catch (e) { qr = null; qrFalhou = true; throw e; }
    } else if (acao === 'codigo') {
      const r = await post('/api/remoto/codigo');
      codigo = String((r && r.codigo) || '');
    } else if (acao === 'senha') {
      const r = await post('/api/remoto/senha');
      senha = String((r && r.senha) || '');
    } else if (acao === 'sai') {
      await post('/api/remoto/aparelhos/' + encodeURIComponent(id || '') + '/desconectar');
    } else if (acao === 'todos') {
      await post('/api/remoto/aparelhos/desconectar_todos');
    } else if (acao === 'copiar') {
      if (await copiarTexto(senha)) toast(t('remoto.aba.senha_copiada'), 'ok', 2500);
      else toast(t('ajustes.copiar_falhou'), 'bad', 2500);
    }
  } catch (e) {
    toast(erroDe(e), 'bad', 6000);
  }
  ocupado = false;
  await carregarRemoto();
  repintar();
}

// Test access: the tab's transient state.
export function test_estado() { return { ocupado, senha, codigo, qrFalhou, temQr: !!qr, timerQr: !!timerQr, timerEspera: !!timerEspera }; }
