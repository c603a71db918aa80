// The MetaTrader 5 tab's header: the connection pill and source line, the terminal chooser with its
// names, and the reading of every terminal's account.
import { api, esc, t, tn, n, toast } from '/web/app.js';
import { json } from '/web/base.js';
import { S, tx, textoDoErro, noAr, ganchos } from '/web/screens/dados/estado.js';
import { mesmoCaminho, nomeDaPasta, tipoDaConta, rotuloDaConta, rotuloNomeado, contaDoTerminal, apelidoDoTerminal, falhaHtml } from '/web/screens/dados/comum.js';

const pintarCatalogo = () => ganchos.pintarCatalogo();
const carregar = () => ganchos.carregar();

function corretoraDoStatus() { return S.status.company || S.status.terminal || 'MT5'; }

export function pintarCabecalho() {
  if (!noAr() || S.aba !== 'mt5') return;
  pintarEscolha();
  pintarLeitura();
  const pill = S.raiz.querySelector('#dd-pill');
  let cls, txt;
  if (!S.carregado) { cls = 'lendo'; txt = t('dados.estado.lendo'); }
  else if (S.status.available && !S.status.conta && S.status.falha && S.status.falha.motivo === 'sem_login') { cls = 'cuidado'; txt = t('dados.estado.sem_login'); }
  else if (S.status.available) { cls = 'on'; txt = t('dados.estado.conectado', { corretora: corretoraDoStatus() }); }
  else if (S.status.recusa) { cls = 'cuidado'; txt = t('dados.estado.rede'); }
  else { cls = 'off'; txt = t('dados.estado.desligado'); }
  pill.className = 'dd-pill ' + cls;
  pill.innerHTML = `<i class="dd-ponto"></i>${esc(txt)}`;
  S.raiz.querySelector('#dd-heroi').classList.toggle('vivo', S.carregado && !!S.status.available);
  const fonte = S.raiz.querySelector('#dd-fonte');
  if (!S.carregado) { fonte.innerHTML = '<span class="dd-brilho"></span>'; return; }
  if (S.status.available) {
    let h = t('dados.conectado_html', { corretora: esc(corretoraDoStatus()), simbolos: esc(n(S.simbolos.length, 0)), watch: esc(n(S.watch, 0)) });
    // The list shows Market Watch; the symbols outside it are found by the search.
    const fora = S.simbolos.length - S.watch;
    if (S.watch > 0 && fora > 0) h += ' ' + esc(tn('dados.conectado.fora', fora, { n: n(fora, 0) }));
    const c = S.status.conta;
    if (c) h += ' ' + tx('dados.conta.aberta', { tipo: tipoDaConta(c), numero: c.login ?? '', servidor: c.servidor ?? '' });
    if (!c && S.status.falha && S.status.falha.motivo === 'sem_login') h += ' ' + falhaHtml(S.status.falha);
    fonte.innerHTML = h;
  } else if (S.status.recusa) {
    fonte.innerHTML = `<span class="dd-recusa">${esc(S.status.recusa)}</span>`;
  } else {
    fonte.innerHTML = falhaHtml(S.status.falha, 'dados.sem_mt5_html');
  }
}

function modoFixo() { return !S.terminais.length && S.recusado && S.status.available && !!S.status.caminho; }

function linhasDoTerminal(p, nome) {
  const c = contaDoTerminal(p), a = apelidoDoTerminal(p);
  let l1, l2 = nome;
  if (a && c) { l1 = rotuloNomeado(c, a); l2 = rotuloDaConta(c) + ' · ' + nome; }
  else if (a) l1 = a + ' · ' + t('dados.terminal.nao_lida');
  else if (c) l1 = rotuloDaConta(c);
  else l1 = t('dados.terminal.nao_lida');
  const dica = p + (c && c.servidor ? ' · ' + c.servidor : '');
  return { l1, l2, dica };
}

function pintarEscolha() {
  const caixa = S.raiz.querySelector('#dd-terminal');
  const el = S.raiz.querySelector('#dd-escolha');
  const ler = S.raiz.querySelector('#dd-ler');
  const fixo = modoFixo();
  caixa.hidden = !(S.terminais.length || fixo);
  ler.hidden = !S.terminais.length;
  ler.disabled = !!(S.leitura && S.leitura.rodando);
  if (caixa.hidden) { el.replaceChildren(); el.qnDesenho = ''; return; }
  if (fixo) {
    const p = S.status.caminho;
    desenharEscolha(el, S.editando === p ? formApelido(p) : entradaHtml(p, nomeDaPasta(p), false, 'dd-fixo'));
    return;
  }
  let rot;
  if (S.escolhido) {
    const tt = S.terminais.find((x) => mesmoCaminho(x.path, S.escolhido));
    rot = linhasDoTerminal(S.escolhido, tt ? tt.nome : nomeDaPasta(S.escolhido));
  } else {
    const sub = S.status.available && S.status.conta
      ? t('dados.terminal.auto.agora', { conta: rotuloNomeado(S.status.conta, S.status.apelido) }) : t('dados.terminal.auto.sub');
    rot = { l1: t('dados.terminal.auto'), l2: sub, dica: '' };
  }
  let h = `<button type="button" class="dd-escolhido" id="dd-escolhido" aria-haspopup="listbox" aria-expanded="${S.listaAberta}" title="${esc(rot.dica)}">`
    + `<span><b>${esc(rot.l1)}</b><small>${esc(rot.l2)}</small></span><i aria-hidden="true">▾</i></button>`;
  if (S.listaAberta) {
    h += `<div class="dd-lista" role="listbox" aria-label="${tx('dados.terminal')}">`
      + `<div class="dd-entrada${!S.escolhido ? ' sel' : ''}" role="option" aria-selected="${!S.escolhido}" tabindex="0" data-escolher="">`
      + `<b>${tx('dados.terminal.auto')}</b><small>${tx('dados.terminal.auto.sub')}</small></div>`
      + S.terminais.map((x) => (S.editando === x.path ? formApelido(x.path) : entradaHtml(x.path, x.nome, mesmoCaminho(x.path, S.escolhido)))).join('')
      + '</div>';
  }
  desenharEscolha(el, h);
}

// The chooser drawn, unless it stands as drawn already: the screen paints its header again as each
// of its readings comes, and a chooser drawn anew under the trader's pointer loses a press made on
// it (its mouse-down and mouse-up on either side of the redraw) and a name being typed in it.
function desenharEscolha(el, html) {
  if (el.qnDesenho === html && el.firstChild) return;
  el.innerHTML = html;
  el.qnDesenho = html;
  ligarEscolha(el);
}

function entradaHtml(p, nome, sel, extra = '') {
  const l = linhasDoTerminal(p, nome);
  return `<div class="dd-entrada ${extra}${sel ? ' sel' : ''}" role="option" aria-selected="${sel}" tabindex="0" data-escolher="${esc(p)}" title="${esc(l.dica)}">`
    + `<span><b>${esc(l.l1)}</b><small>${esc(l.l2)}</small></span>`
    + `<button type="button" class="dd-renomear" data-renomear="${esc(p)}" aria-label="${tx('dados.terminal.renomear')}" title="${tx('dados.terminal.renomear')}">✎</button></div>`;
}

function formApelido(p) {
  return `<form class="dd-apelido" data-apelido="${esc(p)}"><input type="text" maxlength="40" value="${esc(S.apelidos[p] || apelidoDoTerminal(p))}" `
    + `placeholder="${tx('dados.terminal.apelido.ph')}" aria-label="${tx('dados.terminal.renomear')}">`
    + `<button type="submit" class="btn g">${tx('dados.terminal.apelido.salvar')}</button>`
    + `<button type="button" class="btn ghost" data-cancelar>${tx('dados.terminal.apelido.cancelar')}</button></form>`;
}

function ligarEscolha(el) {
  const b = el.querySelector('#dd-escolhido');
  if (b) b.addEventListener('click', () => { S.listaAberta = !S.listaAberta; S.editando = null; pintarEscolha(); const x = S.raiz.querySelector('#dd-escolhido'); if (x) x.focus(); });
  for (const e of el.querySelectorAll('[data-escolher]')) {
    const escolher = (ev) => { if (ev.target.closest('[data-renomear]') || e.classList.contains('dd-fixo')) return; escolherTerminal(e.dataset.escolher); };
    e.addEventListener('click', escolher);
    e.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); escolher(ev); } });
  }
  for (const r of el.querySelectorAll('[data-renomear]')) {
    r.addEventListener('click', (ev) => {
      ev.stopPropagation();
      S.editando = r.dataset.renomear;
      pintarEscolha();
      const i = S.raiz.querySelector('.dd-apelido input');
      if (i) { i.focus(); i.select(); }
    });
  }
  const f = el.querySelector('.dd-apelido');
  if (f) {
    f.addEventListener('submit', (ev) => { ev.preventDefault(); salvarApelido(f.dataset.apelido, f.querySelector('input').value); });
    f.querySelector('[data-cancelar]').addEventListener('click', () => { S.editando = null; pintarEscolha(); });
  }
  el.onkeydown = (ev) => { if (ev.key === 'Escape' && (S.listaAberta || S.editando)) { S.listaAberta = false; S.editando = null; pintarEscolha(); const x = S.raiz.querySelector('#dd-escolhido'); if (x) x.focus(); } };
}

document.addEventListener('pointerdown', (ev) => {
  if (!noAr() || !(S.listaAberta || S.editando)) return;
  const el = S.raiz.querySelector('#dd-escolha');
  if (el && el.contains(ev.target)) return;
  S.listaAberta = false; S.editando = null;
  pintarEscolha();
});

async function escolherTerminal(p) {
  S.listaAberta = false;
  S.editando = null;
  S.escolhido = p;
  pintarEscolha();
  try { await api('/api/settings', json({ mt5_terminal_path: p }, 'PUT')); } catch (e) { /* the reload shows the real state */ }
  await carregar();
}

export function limparApelido(s) {
  const x = String(s || '').replace(/[\u0000-\u0008\u000A-\u001F\u007F-\u009F]/g, '').replace(/\s+/g, ' ').trim();
  return [...x].slice(0, 40).join('').trim();
}

async function salvarApelido(p, bruto) {
  const nome = limparApelido(bruto);
  try {
    await api('/api/settings', json({ mt5_apelidos: { [p]: nome } }, 'PUT'));
    if (nome) S.apelidos[p] = nome; else delete S.apelidos[p];
    if (mesmoCaminho(p, S.status.caminho)) S.status.apelido = nome;
    S.editando = null;
    toast(t(nome ? 'dados.terminal.apelido.salvo' : 'dados.terminal.apelido.limpo'), 'ok');
  } catch (e) {
    toast(textoDoErro(e, 'dados.terminal.apelido.falhou'), 'bad', 6000);
  }
  if (!noAr()) return;
  pintarEscolha();
  pintarCatalogo();
}

export async function lerContas() {
  if (S.leitura && S.leitura.rodando) return;
  const lista = S.terminais.slice();
  if (!lista.length) return;
  S.leitura = { rodando: true, pos: 0, total: lista.length, atual: '', resultados: [], erro: '' };
  for (const term of lista) {
    S.leitura.pos += 1;
    S.leitura.atual = apelidoDoTerminal(term.path) || term.nome;
    if (noAr()) pintarCabecalho();
    try {
      const r = await api('/api/mt5/ler_contas', json({ terminais: [term.path] }));
      const res = (r && Array.isArray(r.resultados) && r.resultados[0]) || {};
      if (r && r.contas) S.contas = r.contas;
      if (r && r.apelidos) S.apelidos = r.apelidos;
      S.leitura.resultados.push({ path: term.path, nome: term.nome, motivo: res.motivo || 'falhou', conta: res.conta || null, falha: res.falha || null });
    } catch (e) {
      if (e && (e.status === 409 || e.status === 403)) { S.leitura.erro = textoDoErro(e, 'dados.terminal.ler.falhou'); break; }
      S.leitura.resultados.push({ path: term.path, nome: term.nome, motivo: 'falhou', conta: null, falha: null });
    }
  }
  S.leitura.rodando = false;
  if (S.leitura.erro) toast(S.leitura.erro, 'bad', 8000);
  else {
    const lidas = S.leitura.resultados.filter((r) => r.motivo === 'ok').length;
    toast(t('dados.terminal.ler.pronto', { lidas, total: lista.length }), lidas ? 'ok' : 'info', 5000);
  }
  if (!noAr()) return;
  pintarCabecalho();
  pintarCatalogo();
}

// chaves: dados.terminal.ler.sem_conta dados.terminal.ler.desconhecido
function pintarLeitura() {
  const el = S.raiz.querySelector('#dd-leitura');
  if (!el) return;
  if (!S.leitura) { el.replaceChildren(); el.hidden = true; return; }
  el.hidden = false;
  const L = S.leitura;
  let h = '<div class="dd-leitura-cab">';
  if (L.rodando) h += `<b>${tx('dados.terminal.ler.lendo', { atual: L.pos, total: L.total, nome: L.atual })}</b></div>`
    + `<div class="dd-progresso"><i style="width:${Math.round(100 * Math.max(0, L.pos - 0.5) / L.total)}%"></i></div>`;
  else h += `<b>${tx('dados.terminal.ler.titulo')}</b><button type="button" class="dd-x" id="dd-leitura-x" aria-label="${tx('dados.terminal.ler.fechar')}">✕</button></div>`;
  if (L.erro) h += `<div class="dd-leitura-erro">${esc(L.erro)}</div>`;
  for (const r of L.resultados) {
    let linha;
    if (r.motivo === 'ok') linha = `<span class="dd-ok">✓</span> ${esc(rotuloNomeado(r.conta, apelidoDoTerminal(r.path)))}`;
    else if (r.motivo === 'falhou') linha = `<span class="dd-alerta">!</span> ${falhaHtml(r.falha, 'dados.terminal.ler.falhou') || tx('dados.terminal.ler.falhou')}`;
    else linha = `<span class="dd-alerta">!</span> ${tx(['sem_conta', 'desconhecido'].includes(r.motivo) ? 'dados.terminal.ler.' + r.motivo : 'dados.terminal.ler.falhou')}`;
    h += `<div class="dd-leitura-linha" title="${esc(r.path)}"><div>${linha}</div><small>${esc(r.nome)}</small></div>`;
  }
  el.innerHTML = h;
  const x = el.querySelector('#dd-leitura-x');
  if (x) x.addEventListener('click', () => { S.leitura = null; pintarLeitura(); });
}
