// The data screen: price history from a MetaTrader 5 terminal or from CSV files, the catalogue of
// installed assets beside the symbols the terminal offers, the frequency panel of an open row and
// the terminal chooser. State lives in dados/estado.js while the window stays open (nothing goes to
// browser storage); there is no timer and no polling: the screen loads again after each action.
// This module draws the frame and loads; each part is a module of web/screens/dados/, imported by
// its bare path, and asks for the frame's steps through the state module's `ganchos`.
import { register, api, esc, t, state } from '/web/app.js';
import { icone } from '/web/icones.js';
import { S, ocupado, tx, semFoco, noAr, ganchos } from '/web/screens/dados/estado.js';
import { ajuda, fluxo, ligarAjudas } from '/web/screens/dados/comum.js';
import { pintarCabecalho, lerContas } from '/web/screens/dados/terminal.js';
import { pintarCatalogo, atualizarTodos } from '/web/screens/dados/catalogo.js';
import { painelCsv, ligarCsv } from '/web/screens/dados/csv.js';
export { mesmoCaminho, nomeDaPasta, rotuloDaConta, dinheiroPorPonto, casasDinheiro, casasTick, opcoesDeFuso, explicacaoDaFalha, linhaTecnica } from '/web/screens/dados/comum.js';
export { limparApelido } from '/web/screens/dados/terminal.js';
export { corDoRatio, corDaCobertura, larguraDoAno } from '/web/screens/dados/frequencia.js';
export { normalizarCorretora, regraDaConta, pintarCatalogo } from '/web/screens/dados/catalogo.js';
export { simboloDoNome, palpiteDoSimbolo } from '/web/screens/dados/csv.js';

// Keys named through tables and helpers below:
// chaves: dados.col.ativo dados.col.corretora dados.col.barras dados.col.periodo dados.col.spread dados.col.spec
// chaves: dados.freq.col.tf dados.freq.col.orcamento dados.freq.col.capturar dados.freq.col.atr dados.freq.col.risco dados.freq.col.piso
// chaves: dados.freq.medir dados.freq.remedir dados.freq.falhou dados.freq.spec.corretora dados.freq.spec.catalogo
// chaves: dados.imp.buracos dados.imp.duplicatas dados.imp.fora_ordem dados.imp.high_low dados.imp.fim_semana
// chaves: dados.imp.spread_ok_html dados.imp.spread_nao_html dados.aba.csv dados.aba.mt5 dados.fluxo.csv dados.fluxo.mt5
// chaves: dados.terminal.ajuda dados.terminal.exp dados.fuso.ajuda dados.fuso.exp dados.contas.ajuda dados.contas.exp
// chaves: dados.ativar.falhou dados.atualizar.falhou dados.historico.falhou dados.fuso.falhou dados.contas.comissao.falhou
// chaves: dados.contas.ligar.falhou dados.terminal.apelido.falhou dados.terminal.apelido.salvo dados.terminal.apelido.limpo
// chaves: dados.sem_mt5_html dados.por.escolhido dados.por.origem dados.conta.demo dados.conta.real dados.mt5_falha.sim dados.mt5_falha.nao

function render(tela) {
  S.raiz = document.createElement('div');
  S.raiz.className = 'dd';
  const cols = ['', 'dados.col.ativo', 'dados.col.corretora', 'dados.col.barras', 'dados.col.periodo', 'dados.col.spread', 'dados.col.spec', ''];
  const classes = ['c-tg', 'c-ativo', 'c-cor', 'c-num', 'c-per', 'c-spread', 'c-spec', 'c-acao'];
  const fantasma = '<tr class="dd-fantasma">' + classes.map((c) => `<td class="${c}"><i></i></td>`).join('') + '</tr>';
  S.raiz.innerHTML = `<header class="dd-cab"><div class="dd-crumb">${tx('dados.crumb')}</div><h1>${tx('dados.titulo')}</h1>`
    + `<p class="dd-lede">${t('dados.lede_html')}</p></header>`
    + '<div class="dd-abas" role="tablist">'
    + `<button type="button" role="tab" class="dd-aba" data-aba="mt5" aria-controls="dd-painel">${icone('mt5', 14)}${tx('dados.aba.mt5')}</button>`
    + `<button type="button" role="tab" class="dd-aba" data-aba="csv" aria-controls="dd-painel">${icone('dados', 14)}${tx('dados.aba.csv')}</button></div>`
    + '<div class="dd-painel" id="dd-painel" role="tabpanel"></div>'
    + `<section class="dd-catalogo"><div class="dd-cat-cab"><h2>${tx('dados.catalogo')}</h2>`
    + `<input type="search" class="dd-busca" id="dd-busca" placeholder="${tx('dados.busca')}" aria-label="${tx('dados.busca')}" value="${esc(S.busca)}">`
    + `<button type="button" class="btn ghost" id="dd-todos" title="${tx('dados.atualizar_todos.dica')}">${tx('dados.atualizar_todos')}</button></div>`
    + '<div class="dd-tabela-caixa"><table class="dd-tabela"><thead><tr>'
    + cols.map((k, i) => `<th class="${classes[i]}">${k ? tx(k) : ''}</th>`).join('') + '</tr></thead>'
    + `<tbody id="dd-corpo">${fantasma.repeat(3)}</tbody></table></div>`
    + `<div class="dd-carregando" role="status" hidden>${tx('dados.carregando')}</div>`
    + '<div class="dd-rodape" id="dd-rodape"></div></section>';
  tela.replaceChildren(S.raiz);
  S.pedido = state.importarCsv || null;
  delete state.importarCsv;
  if (S.pedido) S.aba = 'csv';
  for (const b of S.raiz.querySelectorAll('.dd-aba')) b.addEventListener('click', () => { S.aba = b.dataset.aba; pintarAba(); pintarCatalogo(); });
  S.raiz.querySelector('#dd-busca').addEventListener('input', (e) => { S.busca = e.target.value.trim().toUpperCase(); pintarCatalogo(); });
  S.raiz.querySelector('#dd-todos').addEventListener('click', atualizarTodos);
  S.carregado = false;
  S.chegando = true;
  pintarAba();
  // Opened from a control that is gone now (a door of the home screen): the focus comes here.
  if (semFoco()) S.raiz.querySelector('.dd-aba.on').focus();
  carregar();
}

function pintarAba() {
  if (!S.raiz) return;
  for (const b of S.raiz.querySelectorAll('.dd-aba')) {
    b.classList.toggle('on', b.dataset.aba === S.aba);
    b.setAttribute('aria-selected', b.dataset.aba === S.aba ? 'true' : 'false');
  }
  const painel = S.raiz.querySelector('#dd-painel');
  if (S.aba === 'csv') { painel.innerHTML = painelCsv(); ligarCsv(painel); return; }
  painel.innerHTML = `<div class="dd-heroi"><div class="dd-heroi-caixa" id="dd-heroi"><div class="dd-heroi-topo">`
    + `<span class="dd-heroi-ic">${icone('mt5', 18)}</span><span class="dd-olho">${tx('dados.heroi.olho')}</span>`
    + '<span class="dd-pill lendo" id="dd-pill" role="status"></span>'
    + `<button type="button" class="btn ghost" id="dd-ler" title="${tx('dados.terminal.ler.dica')}" hidden>${tx('dados.terminal.ler')}</button></div>`
    + `<div class="dd-terminal" id="dd-terminal" hidden><span class="dd-rot">${tx('dados.terminal')}</span><div class="dd-escolha" id="dd-escolha"></div>`
    + `${ajuda('dados.terminal.ajuda', 'dados.terminal.exp')}</div>`
    + '<div class="dd-leitura" id="dd-leitura" role="status" aria-live="polite"></div>'
    + '<div class="dd-fonte" id="dd-fonte"></div>' + fluxo('mt5') + '</div>'
    + `<aside class="dd-ajuda-caixa"><h3>${tx('dados.mt5_ajuda.titulo')}</h3><p>${t('dados.mt5_ajuda.intro_html')}</p>`
    + `<details><summary>${tx('dados.mt5_ajuda.ver')}</summary><ol>`
    + ['p1', 'p2', 'p3', 'p4', 'p5'].map((p) => `<li>${t('dados.mt5_ajuda.' + p + '_html')}</li>`).join('')
    + `</ol><p class="dd-nota">${t('dados.mt5_ajuda.nota_html')}</p></details></aside></div>`;
  ligarAjudas(painel);
  painel.querySelector('#dd-ler').addEventListener('click', lerContas);
  pintarCabecalho();
}
// chaves: dados.mt5_ajuda.p1_html dados.mt5_ajuda.p2_html dados.mt5_ajuda.p3_html dados.mt5_ajuda.p4_html dados.mt5_ajuda.p5_html

// The loading sequence: terminals, status, assets, then the terminal's symbols, one after the other.
export async function carregar() {
  try {
    const r = await api('/api/mt5/terminals');
    S.terminais = Array.isArray(r && r.terminals) ? r.terminals : [];
    S.escolhido = (r && r.atual) || '';
    S.contas = (r && r.contas) || {};
    S.apelidos = (r && r.apelidos) || {};
    S.recusado = false;
  } catch (e) {
    S.terminais = []; S.escolhido = ''; S.contas = {}; S.apelidos = {};
    S.recusado = !!(e && e.status === 403);
  }
  try {
    S.status = (await api('/api/mt5/status' + (S.escolhido ? '?terminal_path=' + encodeURIComponent(S.escolhido) : ''))) || { available: false };
  } catch (e) {
    S.status = { available: false };
    if (e && e.status === 403 && e.detail) S.status.recusa = String(e.detail);
  }
  S.carregado = true;
  if (S.status.available && S.status.conta && S.escolhido && S.status.caminho === S.escolhido) S.contas[S.escolhido] = S.status.conta;
  try {
    const r = await api('/api/assets');
    S.ativos = Array.isArray(r && r.assets) ? r.assets : [];
    S.recusaAtivos = null;
  } catch (e) { S.ativos = []; S.recusaAtivos = e || {}; }
  S.simbolos = []; S.watch = 0;
  if (S.status.available) {
    try {
      const q = '?include_all=1' + (S.escolhido ? '&terminal_path=' + encodeURIComponent(S.escolhido) : '');
      const r = await api('/api/mt5/symbols' + q);
      S.simbolos = Array.isArray(r && r.symbols) ? r.symbols : [];
      S.watch = Number(r && r.watch) || 0;
    } catch (e) { S.simbolos = []; }
  }
  if (!noAr()) return;
  pintarCabecalho();
  pintarCatalogo();
}

// Test access: the module's state.
export function test_estado() { return { aba: S.aba, busca: S.busca, carregado: S.carregado, aberta: S.aberta, ocupado: { ...ocupado }, escolhido: S.escolhido, leitura: S.leitura, atualizandoTodos: S.atualizandoTodos }; }

Object.assign(ganchos, { carregar, pintarCatalogo, pintarAba });
register('dados', render);
