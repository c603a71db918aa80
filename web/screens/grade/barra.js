// The action bar over a grid with its keyboard menus, and the context menu.
import { t, tn } from '/web/i18n.js';
import { esc, toast, focoSolto } from '/web/base.js';
import { icone } from '/web/icones.js';
import { podeRecortarDe, porQueNaoRecorta, quantasNoClip, porQueNaoCola } from '/web/screens/grade/clip.js';

const BANCOS = new Set(['banco', 'banco_hub']);
function lugarDoTipo(tipo) { return BANCOS.has(tipo) ? { tipo: 'banco' } : tipo === 'master' ? { tipo: 'hub' } : { tipo: 'aba' }; }

function itemDeMenu(id, icone, rotulo, ligado, dica, perigo) {
  return { id, icone, rotulo, ligado, dica, perigo };
}

function menuHTML(chave, itens, offDica, perigo, marcado = true) {
  const limpos = [];
  for (const it of itens) {
    if (it === '-' && (!limpos.length || limpos[limpos.length - 1] === '-')) continue;
    limpos.push(it);
  }
  while (limpos.length && limpos[limpos.length - 1] === '-') limpos.pop();
  if (!limpos.length) return '';
  const algum = limpos.some((it) => it !== '-' && it.ligado);
  // A danger menu with nothing ticked (only a whole-list action on offer) keeps a quiet look: it is
  // red once a ticked row makes its first entries act.
  const classe = perigo && algum ? (marcado ? ' perigo' : ' calmo') : '';
  const botao = `<button type="button" class="btn ghost actm${classe}" id="actm-${chave}" aria-haspopup="menu" aria-expanded="false"`
    + `${algum ? '' : ` disabled title="${esc(offDica)}"`}>${esc(t('grade.menu.' + chave))} ▾</button>`;
  const lista = limpos.map((it) => (it === '-' ? '<div class="actsep" role="separator"></div>'
    : `<button type="button" role="menuitem" class="actit${it.perigo ? ' perigo' : ''}" id="${it.id}" tabindex="-1"${it.ligado ? '' : ' disabled'} title="${esc(it.dica)}"><span class="ic">${it.icone}</span>${esc(it.rotulo)}</button>`)).join('');
  return `<span class="actmenu" data-menu="${chave}">${botao}<div class="actlist" role="menu" tabindex="-1" hidden data-menu="${chave}">${lista}</div></span>`;
}
// chaves: grade.menu.organizar grade.menu.portfolio grade.menu.apagar

export function barraDeAcoes(ns, np, tipo, rotuloLimpar, comRobustez = false) {
  const alguma = ns + np > 0;
  const partes = [];
  let sel = [];
  if (ns) sel.push(tn('grade.marcadas.eas_html', ns));
  if (np) sel.push(tn('grade.marcadas.ports_html', np));
  const selTxt = sel.length ? sel.join(' + ') : t('grade.marcadas.nenhuma_html', { n: 0 });
  partes.push(`<span class="actsel ${alguma ? 'g-green' : 'g-faint'}">${selTxt} · <button type="button" class="lnk" id="act-clr"${alguma ? '' : ' disabled'} title="${esc(t('grade.acao.desmarcar.dica'))}">${esc(t('grade.acao.desmarcar'))}</button></span>`);
  const lugar = lugarDoTipo(tipo);
  const clip = [
    itemDeMenu('act-clip-copiar', icone('duplicar', 12), t('grade.clip.copiar'), alguma, t('grade.clip.copiar.dica')),
    itemDeMenu('act-clip-recortar', '✂', t('grade.clip.recortar'), alguma && podeRecortarDe(lugar), porQueNaoRecorta(lugar) || t('grade.clip.recortar.dica')),
    itemDeMenu('act-clip-colar', '⎘', t('grade.clip.colar') + (quantasNoClip() ? ' (' + quantasNoClip() + ')' : ''), !porQueNaoCola(lugar), porQueNaoCola(lugar) || t('grade.clip.colar.dica')),
  ];
  const botao = (id, chave, txt, ligado, cls = '') => `<button type="button" class="btn ghost ${cls}" id="${id}"${ligado ? '' : ' disabled'} title="${esc(t(chave + '.dica'))}">${esc(txt)}</button>`;
  if (tipo === 'arquivo') {
    partes.push(botao('act-desarquivar', 'grade.acao.desarquivar', '↩ ' + t('grade.acao.desarquivar'), ns > 0, 'g-green')
      + botao('act-remedir', 'grade.acao.remedir', '↻ ' + t('grade.acao.remedir'), ns > 0, 'g-blue'));
    partes.push(menuHTML('organizar', clip, t('grade.menu.off.algo')));
    return `<div id="actbar" class="actbar">${partes.join('<span class="actdiv"></span>')}</div>`;
  }
  let bs = '';
  if (comRobustez && !BANCOS.has(tipo) && tipo !== 'master' && tipo !== 'portfolios') bs += botao('act-rob', 'grade.acao.robustez', '▶ ' + t('grade.acao.robustez'), ns > 0, 'g-blue');
  if (tipo !== 'portfolios') bs += botao('act-remedir', 'grade.acao.remedir', '↻ ' + t('grade.acao.remedir'), ns > 0, 'g-blue') + botao('act-exp', 'grade.acao.exportar', '↓ ' + t('grade.acao.exportar'), ns > 0);
  if (bs) partes.push(bs);
  const org = [...clip];
  if (tipo === 'master') org.push(itemDeMenu('act-add-banco', '＋', t('grade.acao.add_banco'), true, t('grade.acao.add_banco.dica')));
  org.push('-', itemDeMenu('act-copy', '⇢', t('grade.acao.copiar'), alguma, t('grade.acao.copiar.dica')));
  if (!['master', 'banco_hub'].includes(tipo)) org.push(itemDeMenu('act-master', '➜', t('grade.acao.master'), alguma, t('grade.acao.master.dica')));
  partes.push(menuHTML('organizar', org, t('grade.menu.off.algo')));
  const port = [];
  if (tipo !== 'portfolios') port.push(itemDeMenu('act-port', '⊞', t('grade.acao.criar_port'), ns >= 2, t('grade.acao.criar_port.dica')));
  port.push(itemDeMenu('act-merge', '⇉', t('grade.acao.mesclar'), np >= 2, t('grade.acao.mesclar.dica')),
    itemDeMenu('act-abrir-banco', '⊟', t('grade.acao.abrir_banco'), np > 0, t('grade.acao.abrir_banco.dica')), '-',
    itemDeMenu('act-del-port', '🗑', t('grade.acao.apagar_port'), np > 0, t('grade.acao.apagar_port.dica'), true));
  const offPort = tipo === 'portfolios' ? 'grade.menu.off.port' : tipo === 'fabrica' ? 'grade.menu.off.duas_eas' : 'grade.menu.off.eas_ou_port';
  partes.push(menuHTML('portfolio', port, t(offPort)));
  if (tipo !== 'portfolios') {
    const del = [];
    if (tipo === 'master') del.push(itemDeMenu('act-apagar-hub', '🗑', t('grade.acao.apagar_hub'), ns > 0, t('grade.acao.apagar_hub.dica'), true));
    else if (BANCOS.has(tipo)) {
      del.push(itemDeMenu('act-unlink', '✕', t('grade.acao.tirar_banco'), alguma, t('grade.acao.tirar_banco.dica')));
      if (tipo === 'banco_hub') del.push(itemDeMenu('act-apagar-hub', '🗑', t('grade.acao.apagar_hub'), ns > 0, t('grade.acao.apagar_hub.dica'), true));
    } else {
      const alvo = rotuloLimpar || t('res.limpar.curto.results');
      del.push(itemDeMenu('act-del', '🗑', t('grade.acao.apagar'), ns > 0, t('grade.acao.apagar.dica'), true), '-',
        itemDeMenu('act-wipe', '🗑', t('grade.acao.limpar_banco', { alvo }), true, t('grade.acao.limpar_banco.dica', { alvo }), true));
    }
    partes.push(menuHTML('apagar', del, t(tipo === 'master' ? 'grade.menu.off.ea' : 'grade.menu.off.algo'), true, alguma));
  }
  return `<div id="actbar" class="actbar">${partes.filter(Boolean).join('<span class="actdiv"></span>')}</div>`;
}
// chaves: grade.acao.desarquivar.dica grade.acao.remedir.dica grade.acao.robustez.dica grade.acao.exportar.dica

export function proximoItem(total, atual, tecla) {
  if (!total) return -1;
  if (tecla === 'Home') return 0;
  if (tecla === 'End') return total - 1;
  if (tecla === 'ArrowDown') return atual < 0 ? 0 : (atual + 1) % total;
  if (tecla === 'ArrowUp') return atual < 0 ? total - 1 : (atual - 1 + total) % total;
  return atual;
}

export function posicaoDoMenu(r, w, h, vw, vh, margem = 8, folga = 4) {
  const baixo = vh - r.bottom - folga - margem;
  const cima = r.top - folga - margem;
  const lado = h <= baixo || baixo >= cima ? 'baixo' : 'cima';
  const sala = lado === 'baixo' ? baixo : cima;
  const maxH = h > sala ? Math.max(0, Math.floor(sala)) : null;
  const mostrada = maxH === null ? h : maxH;
  const top = lado === 'baixo' ? r.bottom + folga : r.top - folga - mostrada;
  const left = Math.min(Math.max(margem, r.left), Math.max(margem, vw - w - margem));
  return { left, top, lado, maxH };
}

let menuAberto = null;  // {chave, barra, botao, lista, timer, limpar}

// The id of the bar control that last took the focus, while nothing else has taken it since. A bar
// or grid drawn again while the focus rests nowhere (the selection the control acted on was cleared
// and the bar redrawn) gives the focus back to that control, or to the grid when the control is gone
// or disabled, so it never stays on the page.
let focoDaBarra = null;
document.addEventListener('focusin', (ev) => { focoDaBarra = ev.target.closest && ev.target.closest('#actbar') && ev.target.id ? ev.target.id : null; });
export function devolverFocoDaBarra(grade) {
  if (!focoDaBarra || !focoSolto()) return;
  const b = document.getElementById(focoDaBarra);
  const alvo = b && !b.disabled && b.getClientRects().length ? b : grade && (grade.querySelector('[tabindex="0"]') || grade.querySelector('tbody tr.drow'));
  if (alvo) alvo.focus();
}

export function fecharMenuDaBarra(devolverFoco) {
  const m = menuAberto;
  if (!m) return;
  menuAberto = null;
  clearInterval(m.timer);
  m.limpar();
  const focoDentro = m.lista.contains(document.activeElement) || focoSolto();
  m.lista.hidden = true;
  m.lista.style.maxHeight = '';
  const casa = m.barra && document.contains(m.barra) ? m.barra.querySelector(`.actmenu[data-menu="${m.chave}"]`) : null;
  if (casa) casa.appendChild(m.lista); else m.lista.remove();
  m.botao.setAttribute('aria-expanded', 'false');
  if (devolverFoco && focoDentro) {
    const b = document.contains(m.botao) ? m.botao : document.getElementById(m.botao.id);
    if (b) b.focus();
  }
}

function itensLigados(lista) { return [...lista.querySelectorAll('[role=menuitem]')].filter((b) => !b.disabled); }

function abrirMenu(barra, botao, lista, foco) {
  fecharMenuDaBarra(false);
  for (const c of document.querySelectorAll('.ctxmenu')) c.remove();
  const chave = lista.dataset.menu;
  document.body.appendChild(lista);
  lista.hidden = false;
  botao.setAttribute('aria-expanded', 'true');
  const ultimo = { l: null, t: null, h: null };
  const colocar = () => {
    if (!document.contains(botao) || !botao.getBoundingClientRect().width) { fecharMenuDaBarra(false); return; }
    const r = botao.getBoundingClientRect();
    lista.style.maxHeight = '';
    const p = posicaoDoMenu(r, lista.offsetWidth, lista.scrollHeight, innerWidth, innerHeight);
    const mh = p.maxH === null ? '' : p.maxH + 'px';
    if (ultimo.l !== p.left) lista.style.left = p.left + 'px';
    if (ultimo.t !== p.top) lista.style.top = p.top + 'px';
    lista.style.maxHeight = mh;
    lista.dataset.lado = p.lado;
    Object.assign(ultimo, { l: p.left, t: p.top, h: mh });
  };
  lista.style.position = 'fixed';
  colocar();
  const teclas = (ev) => {
    const itens = itensLigados(lista);
    const atual = itens.indexOf(document.activeElement);
    if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); fecharMenuDaBarra(true); return; }
    if (ev.key === 'Tab') { fecharMenuDaBarra(false); return; }
    if ((ev.key === 'Enter' || ev.key === ' ') && ev.target === lista) { ev.preventDefault(); return; }
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(ev.key)) {
      ev.preventDefault();
      const i = proximoItem(itens.length, atual, ev.key);
      if (i >= 0) itens[i].focus();
    }
  };
  const fora = (ev) => { if (!lista.contains(ev.target) && !botao.contains(ev.target)) fecharMenuDaBarra(false); };
  const escGlobal = (ev) => { if (ev.key === 'Escape' && menuAberto) { ev.preventDefault(); fecharMenuDaBarra(true); } };
  const sobre = (ev) => { const b = ev.target.closest('[role=menuitem]'); if (b && !b.disabled) b.focus(); else lista.focus(); };
  // A chosen entry closes its menu before it acts (a capturing listener), so the focus is back on the
  // menu's button when the entry opens a dialog, and the dialog gives it back there.
  const clique = (ev) => { const b = ev.target.closest('[role=menuitem]'); if (b && !b.disabled) fecharMenuDaBarra(true); };
  const ouvintes = [[lista, 'keydown', teclas], [lista, 'pointermove', sobre], [lista, 'click', clique, true], [document, 'pointerdown', fora, true],
    [document, 'keydown', escGlobal], [window, 'scroll', colocar, true], [window, 'resize', colocar]];
  for (const [alvo, ev, fn, captura] of ouvintes) alvo.addEventListener(ev, fn, !!captura);
  menuAberto = {
    chave, barra, botao, lista, timer: setInterval(colocar, 150),
    limpar() { for (const [alvo, ev, fn, captura] of ouvintes) alvo.removeEventListener(ev, fn, !!captura); },
  };
  const itens = itensLigados(lista);
  if (foco === 'primeiro' && itens.length) itens[0].focus();
  else if (foco === 'ultimo' && itens.length) itens[itens.length - 1].focus();
  else lista.focus();
}

export function ligarMenusDaBarra(host) {
  const barra = host.querySelector('#actbar');
  if (!barra) return;
  // A redrawn bar takes over the open menu of the same key, keeping its focused item and scroll.
  if (menuAberto && menuAberto.barra !== barra && !document.contains(menuAberto.barra)) {
    const velho = menuAberto;
    const novoBotao = barra.querySelector('#actm-' + velho.chave);
    const novaLista = barra.querySelector(`.actlist[data-menu="${velho.chave}"]`);
    if (!novoBotao || novoBotao.disabled || !novaLista) fecharMenuDaBarra(false);
    else {
      const focado = velho.lista.contains(document.activeElement) ? document.activeElement.id : null;
      const rol = velho.lista.scrollTop;
      fecharMenuDaBarra(false);
      abrirMenu(barra, novoBotao, novaLista, null);
      const alvo = focado && novaLista.querySelector('#' + focado);
      if (alvo && !alvo.disabled) alvo.focus();
      novaLista.scrollTop = rol;
    }
  }
  for (const casa of barra.querySelectorAll('.actmenu')) {
    const botao = casa.querySelector('.actm');
    const lista = casa.querySelector('.actlist') || document.body.querySelector(`body > .actlist[data-menu="${casa.dataset.menu}"]`);
    if (!botao || !lista) continue;
    let pelaTecla = false;
    botao.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') pelaTecla = true;
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        ev.preventDefault();
        if (!(menuAberto && menuAberto.botao === botao)) abrirMenu(barra, botao, lista, ev.key === 'ArrowDown' ? 'primeiro' : 'ultimo');
      }
    });
    botao.addEventListener('click', () => {
      const porTecla = pelaTecla;
      pelaTecla = false;
      if (menuAberto && menuAberto.botao === botao) { fecharMenuDaBarra(false); return; }
      abrirMenu(barra, botao, lista, porTecla ? 'primeiro' : null);
    });
  }
  devolverFocoDaBarra(host.querySelector('table.grd'));
}

export function ancoraDoMenu(el) {
  const lista = el && el.closest && el.closest('.actlist');
  if (!lista) return el;
  const id = 'actm-' + lista.dataset.menu;
  return { getBoundingClientRect: () => { const b = document.getElementById(id); return b ? b.getBoundingClientRect() : new DOMRect(); } };
}

export function menuDeContexto(ev, itens) {
  for (const c of document.querySelectorAll('.ctxmenu')) c.remove();
  fecharMenuDaBarra(false);
  const m = document.createElement('div');
  m.className = 'ctxmenu';
  m.setAttribute('role', 'menu');
  m.tabIndex = -1;
  for (const it of itens) {
    if (it[0] === '-') { const s = document.createElement('div'); s.className = 'actsep'; m.appendChild(s); continue; }
    const [rot, acao, cor, motivo] = it;
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.className = 'ctxit' + (motivo ? ' off' : '');
    b.textContent = rot;
    if (motivo) b.title = motivo;
    else if (cor) b.style.color = cor;
    b.addEventListener('click', () => {
      fechar();
      if (motivo) toast(motivo, 'info', 4000); else acao();
    });
    m.appendChild(b);
  }
  document.body.appendChild(m);
  const r = m.getBoundingClientRect();
  m.style.left = Math.max(8, Math.min(ev.clientX, innerWidth - r.width - 8)) + 'px';
  m.style.top = Math.max(8, Math.min(ev.clientY, innerHeight - r.height - 8)) + 'px';
  const fora = (e) => { if (!m.contains(e.target)) fechar(); };
  const teclas = (e) => {
    const bs = [...m.querySelectorAll('.ctxit')];
    if (e.key === 'Escape') { e.preventDefault(); fechar(); return; }
    if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) {
      e.preventDefault();
      const i = proximoItem(bs.length, bs.indexOf(document.activeElement), e.key);
      if (i >= 0) bs[i].focus();
    }
  };
  // Closed with the focus inside (an entry chosen, Escape), the menu gives the focus back to the
  // control that opened it, before the entry acts.
  const antes = document.activeElement;
  function fechar() {
    const dentro = m.contains(document.activeElement);
    document.removeEventListener('pointerdown', fora, true);
    m.remove();
    if (dentro && antes && antes !== document.body && document.contains(antes)) antes.focus();
  }
  m.addEventListener('keydown', teclas);
  setTimeout(() => document.addEventListener('pointerdown', fora, true), 0);
  const primeiro = m.querySelector('.ctxit');
  if (primeiro) primeiro.focus(); else m.focus();
  return m;
}

// chaves: grade.menu.off.algo grade.menu.off.port grade.menu.off.duas_eas grade.menu.off.eas_ou_port grade.menu.off.ea
