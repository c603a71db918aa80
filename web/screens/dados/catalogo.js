// The catalogue: installed assets beside the symbols the terminal offers, with the switch, update
// and update-all actions.
import { api, esc, t, tn, n, dinheiro, toast, contarDados } from '/web/app.js';
import { json } from '/web/base.js';
import { mostrarRecusa } from '/web/lista_recusada.js';
import { icone } from '/web/icones.js';
import { confirmar } from '/web/confirmar.js';
import { S, ocupado, recentes, tx, textoDoErro, num, semFoco, noAr, chaveDoAtivo, marcar, ganchos } from '/web/screens/dados/estado.js';
import { mesmoCaminho, rotuloNomeado, contaDoTerminal, apelidoDoTerminal, dinheiroPorPonto, casasDinheiro, perguntarSeparado, corpoDeAtualizar } from '/web/screens/dados/comum.js';
import { linhaAberta, ligarLinhaAberta } from '/web/screens/dados/linha.js';

const pintarAba = () => ganchos.pintarAba();
const carregar = () => ganchos.carregar();

const LIMITE_OFERTAS = 400;
const JANELA_RECENTE = 2600;

const chaveDaOferta = (s) => 'mt5:' + s.name;

function filtrar() {
  const inst = S.busca ? S.ativos.filter((a) => String(a.symbol || '').toUpperCase().includes(S.busca) || String(a.broker || '').toUpperCase().includes(S.busca)) : S.ativos;
  const nomes = new Set();
  for (const a of S.ativos) {
    if (a.mt5_symbol) nomes.add(a.mt5_symbol);
    for (const c of Object.values(a.contas || {})) if (c && c.simbolo) nomes.add(c.simbolo);
  }
  const ofertas = S.simbolos.filter((s) => {
    const instalado = s.destino ? s.destino.tipo === 'instalado' : nomes.has(s.name);
    if (instalado) return false;
    if (S.busca) return String(s.name || '').toUpperCase().includes(S.busca) || String(s.description || '').toUpperCase().includes(S.busca);
    return !!s.visible;
  });
  return { inst, ofertas };
}

// Normalised broker name: company suffixes cut, then letters and digits only.
const SUFIXOS = [' ltd.', ' ltd', ' llc', ' inc.', ' inc', ' limited', ' ltda', ' s.a.', ' sa', ' group', ' gmbh', ' corp.', ' corp', ' (pty)'];
export function normalizarCorretora(s) {
  let x = String(s || '').trim();
  for (let mudou = true; mudou;) {
    mudou = false;
    const low = x.toLowerCase();
    for (const suf of SUFIXOS) {
      if (low.endsWith(suf) && x.length > suf.length) { x = x.slice(0, x.length - suf.length).trim(); mudou = true; break; }
    }
  }
  return x.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
}

// Which account an update of this asset would use, and whether another broker's account blocks it.
export function regraDaConta(a) {
  if (a.source !== 'mt5') return null;
  let conta = null, apelido = '', nomeTerm = '', comTerminal = false;
  if (S.recusado) {
    comTerminal = true;
    conta = S.status.available ? S.status.conta || null : null;
    apelido = S.status.apelido || '';
    nomeTerm = t('dados.por.salvo');
  } else {
    const p = S.escolhido || a.terminal_path || '';
    nomeTerm = t(S.escolhido ? 'dados.por.escolhido' : a.terminal_path ? 'dados.por.origem' : 'dados.por.mt5');
    if (p) {
      comTerminal = true;
      const tt = S.terminais.find((x) => mesmoCaminho(x.path, p));
      const k = tt ? tt.path : (Object.keys(S.contas).find((x) => mesmoCaminho(x, p)) || p);
      conta = contaDoTerminal(k);
      apelido = apelidoDoTerminal(k);
    } else if (S.status.available) {
      conta = S.status.conta || null;
      apelido = S.status.apelido || '';
    }
  }
  if (!conta) {
    return comTerminal ? { travado: false, texto: t('dados.por.nao_lida', { terminal: apelido || nomeTerm }) }
      : { travado: false, texto: t('dados.por', { conta: t('dados.por.mt5') }) };
  }
  const x = normalizarCorretora(a.corretora_mt5 || a.broker);
  const y = normalizarCorretora(conta.empresa || conta.corretora);
  if (x && y && x !== 'importado' && x !== y) {
    return { travado: true, texto: t('dados.por.outra', { terminal: conta.corretora || conta.empresa || '', ativo: a.corretora_mt5 || a.broker }) };
  }
  return { travado: false, texto: t('dados.por', { conta: rotuloNomeado(conta, apelido) }) };
}

function escala() {
  let ini = Infinity, fim = -Infinity;
  for (const a of S.ativos) {
    const x = Date.parse(a.date_from), y = Date.parse(a.date_to);
    if (Number.isFinite(x)) ini = Math.min(ini, x);
    if (Number.isFinite(y)) fim = Math.max(fim, y);
  }
  return { ini, span: fim - ini };
}

// chaves: dados.estado.atualizando dados.estado.fila dados.estado.baixando dados.estado.historico
const BADGES = { gira: 'dados.estado.atualizando', fila: 'dados.estado.fila', baixa: 'dados.estado.baixando', hist: 'dados.estado.historico' };
const badge = (k) => `<span class="dd-est ${k}" role="status"><i></i>${tx(BADGES[k])}</span>`;

function linhaAtivo(a, i, esc_) {
  const k = chaveDoAtivo(a);
  const abertaAqui = S.aberta === k;
  const rec = recentes[k] && Date.now() - recentes[k] < JANELA_RECENTE;
  const x = Date.parse(a.date_from), y = Date.parse(a.date_to);
  let barra = '';
  if (Number.isFinite(x) && Number.isFinite(y) && esc_.span > 0) {
    const ini = Math.min(100, Math.max(0, (x - esc_.ini) / esc_.span * 100));
    const larg = Math.max(2, Math.min(100 - ini, (y - x) / esc_.span * 100));
    barra = `<div class="dd-cobre"><i style="left:${ini.toFixed(1)}%;width:${larg.toFixed(1)}%"></i></div>`;
  }
  const sp = a.spread_stats_pts || {}, spec = a.spec || {};
  const spread = a.has_spread
    ? `<span class="dd-sp ok">${tx('dados.spread.medido')}</span><small>~${esc(n(num(sp.p90) ?? num(spec.spread_suggestion_pts), 1))}pt</small>`
    : `<span class="dd-sp cat">${esc(n(num(spec.spread_suggestion_pts), 1))}pt (cat.)</span>`;
  const mpp = dinheiroPorPonto(spec);
  const specTxt = `${esc(spec.name || '')} · ${esc(spec.digits ?? '')}c · ${mpp === null ? '—' : esc(dinheiro(mpp, casasDinheiro(mpp))) + '/pt'}`
    + (spec.confidence === 'high' ? ' <span class="dd-tag mt5">MT5</span>' : ' <span class="dd-tag">cat.</span>');
  let acao;
  if (ocupado[k]) acao = badge(ocupado[k]);
  else if (a.source === 'mt5') {
    const r = regraDaConta(a);
    acao = `<button type="button" class="btn ghost dd-atualizar" data-atualizar="${esc(k)}" title="${esc(r.texto)}"${r.travado ? ' aria-disabled="true"' : ''}>${tx('dados.atualizar')}</button>`;
  } else acao = '<span class="dd-tag">CSV</span>';
  let h = `<tr class="frow${abertaAqui ? ' open' : ''}${rec ? ' dd-recente' : ''}" data-linha="${esc(k)}" style="--i:${Math.min(i, 16)}">`
    + `<td class="c-tg"><span class="dd-switch" role="switch" aria-checked="true" tabindex="0" aria-label="${esc(a.symbol)}" data-remover="${esc(k)}"><i></i></span></td>`
    + `<td class="c-ativo"><b>${esc(a.symbol)}</b> <button type="button" class="dd-expandir" data-expandir="${esc(k)}" aria-expanded="${abertaAqui}" aria-label="${tx('dados.freq.rotulo')}">${abertaAqui ? '▾' : '▸'}<span>${tx('dados.freq.rotulo')}</span></button></td>`
    + `<td class="c-cor">${esc(a.broker)}</td>`
    + `<td class="c-num"><small class="dd-rot-estreito">${tx('dados.col.barras')}</small>${esc(n(a.bars, 0))}</td>`
    + `<td class="c-per">${esc(a.date_from || '?')} → ${esc(a.date_to || '?')}${barra}</td>`
    + `<td class="c-spread">${spread}</td><td class="c-spec">${specTxt}</td><td class="c-acao">${acao}</td></tr>`;
  if (abertaAqui) h += `<tr class="dd-aberta"><td colspan="8">${linhaAberta(a)}</td></tr>`;
  return h;
}

// chaves: dados.destino.novo dados.destino.outro_contrato dados.destino.completa dados.destino.completa_mesmo dados.destino.substitui dados.destino.sem_login
function textoDoDestino(d) {
  if (!d) return '';
  switch (d.tipo) {
    case 'novo': return t('dados.destino.novo', { ativo: d.ativo });
    case 'outro_contrato': return t('dados.destino.outro_contrato', { ativo: d.ativo, simbolo: d.simbolo_da_conta || '' });
    case 'completa': return t(d.mesmo_mercado ? 'dados.destino.completa_mesmo' : 'dados.destino.completa', { ativo: d.ativo });
    case 'substitui': return t('dados.destino.substitui', { ativo: d.ativo });
    case 'sem_login': return t('dados.destino.sem_login', { ativo: d.ativo });
    default: return '';
  }
}

function linhaOferta(s, i) {
  const k = chaveDaOferta(s);
  const dest = s.destino ? textoDoDestino(s.destino) : '';
  return `<tr class="dd-disp" data-linha="${esc(k)}" style="--i:${Math.min(i, 16)}">`
    + `<td class="c-tg"><span class="dd-switch" role="switch" aria-checked="false" tabindex="0" aria-label="${esc(s.name)}" data-ativar="${esc(s.name)}"${ocupado[k] ? ' aria-busy="true"' : ''}><i></i></span></td>`
    + `<td class="c-ativo"><b>${esc(s.name)}</b></td>`
    + `<td class="c-cor">${esc(S.status.company || 'MT5')}${s.destino ? `<small class="dd-destino">→ ${esc(dest)}</small>` : ''}</td>`
    + `<td class="c-num">—</td><td class="c-per">${esc(s.description || '')}</td><td class="c-spread">—</td><td class="c-spec">—</td>`
    + `<td class="c-acao">${ocupado[k] ? badge(ocupado[k]) : `<small class="dd-ligue">${tx('dados.ligue')}</small>`}</td></tr>`;
}

export function pintarCatalogo() {
  if (!noAr()) return;
  const corpo = S.raiz.querySelector('#dd-corpo');
  if (!S.carregado) return;
  if (S.recusaAtivos) {
    // A refused list is no empty one: the refusal in the program's words, with the way to ask again.
    corpo.innerHTML = '<tr class="dd-vazio"><td colspan="8"></td></tr>';
    mostrarRecusa(corpo.querySelector('td'), S.recusaAtivos, carregar, { foco: () => S.raiz.querySelector('#dd-busca') });
    S.raiz.querySelector('#dd-rodape').textContent = '';
    return;
  }
  const { inst, ofertas } = filtrar();
  corpo.classList.toggle('dd-chega', S.chegando);
  S.chegando = false;
  let h = '';
  if (inst.length || ofertas.length) {
    const e = escala();
    let i = 0;
    h += `<tr class="dd-grupo"><td colspan="8">${tx('dados.instalados')} <span>${esc(n(inst.length, 0))}</span></td></tr>`;
    for (const a of inst) h += linhaAtivo(a, i++, e);
    h += `<tr class="dd-grupo"><td colspan="8">${tx('dados.disponiveis')} <span>${esc(n(ofertas.length, 0))}</span>`
      + (ofertas.length > LIMITE_OFERTAS ? ` <small>${tx('dados.disponiveis.limite', { n: LIMITE_OFERTAS })}</small>` : '') + '</td></tr>';
    for (const s of ofertas.slice(0, LIMITE_OFERTAS)) h += linhaOferta(s, i++);
  } else if (S.busca) {
    h = `<tr class="dd-vazio"><td colspan="8">${icone('dados', 22)}<p>${tx('dados.busca.nada', { q: S.busca })}</p></td></tr>`;
  } else {
    h = `<tr class="dd-vazio"><td colspan="8">${icone('dados', 22)}<p><b>${tx('dados.vazio')}</b></p><p>${tx('dados.vazio.sub')}</p>`
      + (S.aba !== 'csv' ? `<button type="button" class="btn g" id="dd-vazio-csv">${tx('dados.vazio.csv')}</button>` : '') + '</td></tr>';
  }
  const foco = document.activeElement && S.raiz.contains(document.activeElement) ? seletorDoFoco(document.activeElement) : null;
  corpo.innerHTML = h;
  S.raiz.querySelector('#dd-rodape').textContent = tn('dados.instalados.conta', inst.length);
  const todos = S.raiz.querySelector('#dd-todos');
  todos.classList.toggle('girando', S.atualizandoTodos);
  if (S.atualizandoTodos) todos.setAttribute('aria-busy', 'true'); else todos.removeAttribute('aria-busy');
  ligarCatalogo(corpo);
  if (foco) {
    const el = S.raiz.querySelector(foco);
    if (el) el.focus();
    else if (semFoco()) S.raiz.querySelector('#dd-busca').focus();  // its row is gone (a removal)
  }
}

function seletorDoFoco(el) {
  for (const a of ['data-remover', 'data-ativar', 'data-atualizar', 'data-expandir']) {
    if (el.hasAttribute(a)) return `[${a}="${CSS.escape(el.getAttribute(a))}"]`;
  }
  return el.id ? '#' + CSS.escape(el.id) : null;
}

function ligarCatalogo(corpo) {
  const vazio = corpo.querySelector('#dd-vazio-csv');
  if (vazio) vazio.addEventListener('click', () => { S.aba = 'csv'; pintarAba(); pintarCatalogo(); });
  for (const sw of corpo.querySelectorAll('.dd-switch')) {
    const agir = () => {
      if (sw.getAttribute('aria-busy') === 'true') return;
      if (sw.dataset.ativar) ativar(sw.dataset.ativar);
      else remover(S.ativos.find((a) => chaveDoAtivo(a) === sw.dataset.remover));
    };
    sw.addEventListener('click', (ev) => { ev.stopPropagation(); agir(); });
    sw.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); ev.stopPropagation(); agir(); } });
  }
  for (const b of corpo.querySelectorAll('[data-atualizar]')) {
    b.addEventListener('click', (ev) => { ev.stopPropagation(); atualizarUm(S.ativos.find((a) => chaveDoAtivo(a) === b.dataset.atualizar), b); });
  }
  for (const tr of corpo.querySelectorAll('tr.frow')) {
    tr.addEventListener('click', (ev) => {
      if (ev.target.closest('.dd-switch, [data-atualizar]')) return;
      S.aberta = S.aberta === tr.dataset.linha ? null : tr.dataset.linha;
      pintarCatalogo();
    });
  }
  const ab = corpo.querySelector('tr.dd-aberta');
  if (ab) ligarLinhaAberta(ab, S.ativos.find((a) => chaveDoAtivo(a) === S.aberta));
}

async function ativar(nome) {
  const k = 'mt5:' + nome;
  if (ocupado[k]) return;
  marcar(k, 'baixa');
  pintarCatalogo();
  toast(t('dados.baixando', { simbolo: nome }), 'info', 5000);
  try {
    const r = await api('/api/assets/activate', json({ mt5_symbol: nome }));
    marcar(k, null);
    recentes[r.symbol + '|' + r.broker] = Date.now();
    contarDados();
    if (r.ligada) toast(t('dados.ligado', { simbolo: nome, nome: r.symbol + ' · ' + r.broker, barras: n(r.bars, 0) }), 'ok', 3500);
    else toast(t('dados.ativado', { nome: r.symbol + '_' + r.broker, barras: n(r.bars, 0) }), 'ok', 3500);
    await carregar();
  } catch (e) {
    marcar(k, null);
    pintarCatalogo();
    if (await perguntarSeparado(e, '')) return;
    toast(textoDoErro(e, 'dados.ativar.falhou'), 'bad', 8000);
    await carregar();
  }
}

// The removal's question names the factories that read the asset, and those mining it now, whose
// mining the removal stops. Without their list (a refused request) it asks as before.
async function textoDaRemocao(a) {
  const partes = [t('dados.remover.confirma', { simbolo: a.symbol, corretora: a.broker })];
  let fabricas = [];
  try {
    const q = new URLSearchParams({ symbol: a.symbol, broker: a.broker });
    const r = await api('/api/assets/fabricas?' + q);
    fabricas = Array.isArray(r && r.fabricas) ? r.fabricas : [];
  } catch (e) { fabricas = []; }
  const nomes = (lista) => lista.map((f) => `"${f.nome}"`).join(', ');
  const minerando = fabricas.filter((f) => f.minerando);
  if (minerando.length) partes.push(t('dados.remover.minerando', { fabricas: nomes(minerando) }));
  if (fabricas.length) partes.push(t('dados.remover.fabricas', { fabricas: nomes(fabricas) }));
  return partes.join('\n\n');
}

async function remover(a) {
  if (!a) return;
  const sim = await confirmar({ titulo: t('dados.remover.titulo'), texto: await textoDaRemocao(a),
    sim: t('dados.remover.sim'), nao: t('comum.cancelar') });
  if (!sim) { pintarCatalogo(); return; }
  try {
    const r = await api('/api/assets/remove', json({ symbol: a.symbol, broker: a.broker }));
    const paradas = Array.isArray(r && r.paradas) && r.paradas.length
      ? ' ' + t('dados.removido.paradas', { fabricas: r.paradas.map((x) => `"${x}"`).join(', ') }) : '';
    if (r && r.aviso) toast(t('dados.removido.aviso', { simbolo: a.symbol, corretora: a.broker, aviso: r.aviso }) + paradas, 'ok', 9000);
    else toast(t('dados.removido', { simbolo: a.symbol, corretora: a.broker }) + paradas, 'ok', 7000);
    contarDados();
    if (S.aberta === chaveDoAtivo(a)) S.aberta = null;
  } catch (e) {
    toast(t('dados.remover.falhou'), 'bad');
  }
  await carregar();
}

async function atualizarUm(a, botao) {
  if (!a) return;
  if (botao && botao.getAttribute('aria-disabled') === 'true') { toast(botao.title, 'info', 8000); return; }
  const k = chaveDoAtivo(a);
  if (ocupado[k]) return;
  marcar(k, 'gira');
  pintarCatalogo();
  const corpo = corpoDeAtualizar(a);
  try {
    const r = await api('/api/assets/update', json(corpo));
    marcar(k, null);
    recentes[k] = Date.now();
    toast(t('dados.atualizado', { simbolo: a.symbol, barras: n(r && r.bars, 0) }), 'ok');
    await carregar();
  } catch (e) {
    marcar(k, null);
    if (await perguntarSeparado(e, corpo.terminal_path)) return;
    toast(textoDoErro(e, 'dados.atualizar.falhou'), 'bad', 8000);
    pintarCatalogo();
  }
}

export async function atualizarTodos() {
  if (S.atualizandoTodos) return;
  const candidatos = S.ativos.filter((a) => a.source === 'mt5' && a.keep_updated === true);
  if (!candidatos.length) { toast(t('dados.atualizar_todos.nenhum'), 'info'); return; }
  const travados = candidatos.filter((a) => regraDaConta(a).travado);
  const rodam = candidatos.filter((a) => !regraDaConta(a).travado);
  if (rodam.length) toast(tn('dados.atualizar_todos.rodando', rodam.length), 'info', 3000);
  S.atualizandoTodos = true;
  for (const a of rodam) marcar(chaveDoAtivo(a), 'fila');
  pintarCatalogo();
  let falhas = 0, primeiro = '';
  try {
    for (const a of rodam) {
      const k = chaveDoAtivo(a);
      marcar(k, 'gira');
      pintarCatalogo();
      try {
        await api('/api/assets/update', json(corpoDeAtualizar(a)));
        recentes[k] = Date.now();
      } catch (e) {
        falhas += 1;
        if (!primeiro) primeiro = textoDoErro(e, 'dados.atualizar.falhou');
      }
      marcar(k, null);
      pintarCatalogo();
    }
  } finally {
    S.atualizandoTodos = false;
    for (const a of rodam) marcar(chaveDoAtivo(a), null);
  }
  if (falhas) toast(tn('dados.atualizar_todos.falhou', falhas, { erro: primeiro }), 'bad', 8000);
  else if (rodam.length) toast(t('dados.atualizar_todos.pronto'), 'ok');
  if (travados.length) toast(tn('dados.atualizar_todos.travados', travados.length), 'info', 8000);
  await carregar();
}
