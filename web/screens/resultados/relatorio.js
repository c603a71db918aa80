// The report view of the factory page: the report of one strategy (its header, badges, actions and
// tab bar, the funnel test, the advisor's export with its time-zone question) or of one portfolio,
// drawn into the page's report area; the tabs themselves are the modules beside this one. The page
// (resultados.js) gives back its wizard through the state module's hooks when a report closes.
import { state, t, tn, lang, esc, api, toast } from '/web/app.js';
import { setasNasAbas, focoSolto } from '/web/base.js';
import * as G from '/web/screens/grade.js';
import { abrirDialogo } from '/web/dialogo.js';
import { apagadaAqui, naoAchada, porQueSaiu, mesmaLinha } from '/web/apagadas.js';
// The report's tabs: each module is imported here only, by its bare path, and shares the state module.
import { S, host, vivo, erroDe, agregados, ganchos } from '/web/screens/resultados/estado.js';
import { painelResumo, painelFiguras, fusoDoRelatorio, fusoHTML } from '/web/screens/resultados/resumo.js';
import { painelTrades } from '/web/screens/resultados/trades.js';
import { painelCapital, painelAnalise } from '/web/screens/resultados/capital.js';
import { painelAmostra, painelMc, painelCenarios, painelLa } from '/web/screens/resultados/amostra.js';
import { painelWf } from '/web/screens/resultados/wf.js';
import { painelReteste } from '/web/screens/resultados/reteste.js';
import { painelEstudio, rotuloEixo } from '/web/screens/resultados/estudio.js';
import { painelConfig, painelCodigo } from '/web/screens/resultados/config.js';
import { ABAS_PORT, abrirPortfolio, cabecalhoPortfolio, ligarCabecalhoPortfolio, painelCorr, painelGestao }
  from '/web/screens/resultados/portfolio.js';

export { painelCapital, painelAnalise, painelAmostra, painelMc, painelCenarios, painelLa, abrirPortfolio, ABAS_PORT };
export { gruposDeCestas, abrirFoto, fotoHTML } from '/web/screens/resultados/trades.js';
export { retesteHTML } from '/web/screens/resultados/reteste.js';
export { matrizDoModo, parMaisAlto, porMembro, melhorRegra, gestaoHTML } from '/web/screens/resultados/portfolio.js';
export { ordenarEixo, estudioHTML } from '/web/screens/resultados/estudio.js';

// ---- export ---------------------------------------------------------------------------------------------
async function exportarUma(sid) {
  let r;
  try { r = await fetch('/api/strategies/' + sid + '/mq5'); } catch (e) { return { status: 'recusada', erro: t('res.erro') }; }
  if (r.ok) {
    const txt = await r.text();
    const m = /filename="([^"]+)"/.exec(r.headers.get('content-disposition') || '');
    const nome = m ? m[1] : 'QN_' + sid + '.mq5';
    const url = URL.createObjectURL(new Blob([txt], { type: 'text/plain' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = nome;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    return { status: 'ok', arquivo: nome };
  }
  let corpo = null;
  try { corpo = await r.json(); } catch (e) { corpo = null; }
  const erro = corpo && typeof corpo.detail === 'string' ? corpo.detail : r.status === 409 ? t('res.exportar.nao_fiel') : 'HTTP ' + r.status;
  return { status: 'recusada', erro, http: r.status };
}

export async function exportarVarias(ids, { feito = 'res.exportar.baixando' } = {}) {
  if (S.exportando || !ids || !ids.length) return;
  S.exportando = true;
  let ok = 0, erro = '';
  try {
    for (const sid of ids) {
      const r = await exportarUma(sid);
      if (r.status === 'ok') ok++; else if (!erro) erro = r.erro;
    }
  } finally { S.exportando = false; }
  // chaves: res.exportar.baixando.um res.exportar.baixando.varios
  if (ok === ids.length) toast(tn(feito, ok), 'ok', 3000);
  else if (ok) toast(tn('res.exportar.lote_parcial', ok, { ok, total: ids.length, erro }), 'bad', 6000);
  else toast(t('res.exportar.recusado', { erro }), 'bad', 4200);
}

// A red time-zone chip (the advisor would not trade on this account) asks first; anything else
// exports at once.
function confirmarFuso(r) {
  const f = fusoDoRelatorio(r);
  if (!f || f.nivel !== 'g1') return Promise.resolve(true);
  return new Promise((fim) => {
    const d = abrirDialogo({ largura: 560, titulo: t('res.fuso.janela'), aoFechar: () => fim(false) });
    d.card.classList.add('fuso-dialogo');
    d.corpo.innerHTML = `<p><span class="chip fuso-chip g1">${esc(f.chip)}</span></p>${fusoHTML(f)}`;
    d.botao(t('comum.cancelar'), 'btn ghost').addEventListener('click', () => d.fechar(false));
    const ok = d.botao(t('res.fuso.baixar'), 'btn g');
    ok.id = 'fuso-baixar';
    ok.addEventListener('click', () => { d.fechar(true); fim(true); });
    ok.focus();
  });
}

async function exportarDoRelatorio(sid) {
  if (S.exportando) return;
  if (!(await confirmarFuso(S.rel))) return;
  if (S.exportando) return;
  S.exportando = true;
  try {
    const r = await exportarUma(sid);
    if (r.status === 'ok') toast(t('res.exportar.feito', { arquivo: r.arquivo }), 'ok');
    else if (r.http === 404) estrategiaSumiu(sid);
    else toast(t('res.exportar.recusado', { erro: r.erro }), 'bad', 4200);
  } finally { S.exportando = false; }
}


// ---- report view ---------------------------------------------------------------------------------------
const ABAS_EA = ['resumo', 'amostra', 'trades', 'capital', 'analise', 'mc', 'wf', 'cenarios', 'la', 'reteste', 'studio', 'config', 'code'];
// chaves: res.aba.resumo res.aba.amostra res.aba.trades res.aba.capital res.aba.analise res.aba.mc res.aba.wf res.aba.cenarios res.aba.la res.aba.reteste res.aba.studio res.aba.config res.aba.code


function areaDeRelatorio(h) { return h ? h.querySelector('#report') : null; }

// Every opening takes a request number (only the latest opening draws) and remembers the wizard's
// station, so closing the report returns to it.
// An opening asked from the keyboard (Enter on a grid row) takes the focus to the report it draws,
// so it is not left on a row out of view.
function comecarAbertura(h) {
  S.hostRel = h;
  const a = document.activeElement;
  S.focarRel = !!(a && a.matches('tr.drow') && a.matches(':focus-visible'));
  const meu = ++S.pedido;
  ganchos.lembrarEstacao();
  return { meu, area: areaDeRelatorio(h) };
}

export async function abrirEstrategia(h, sid) {
  const { meu, area } = comecarAbertura(h);
  if (!area) return;
  if (S.painel && area.querySelector('.nf-tela')) { try { S.painel.destruir(); } catch (e) { /* gone */ } S.painel = null; }
  area.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.montando'))}</div>`;
  const [rel, det] = await Promise.all([
    api('/api/strategies/' + sid + '/report?lang=' + lang()).then((x) => ({ ok: true, x })).catch((e) => ({ ok: false, e })),
    api('/api/strategies/' + sid + '?lang=' + lang()).catch(() => null),
  ]);
  if (meu !== S.pedido || !vivo(area)) return;
  if (!rel.ok) {
    S.rel = null;
    // Not found, nor its record: the strategy went before its row learned of it.
    if (rel.e && rel.e.status === 404 && !det) { await saiuAntesDeAbrir(h, area, sid, meu); return; }
    // Without its report a strategy still shows its rule, from its own record.
    const regra = det && det.rule ? `<div class="caixa"><b>${esc(t('res.cfg.regra'))}</b><div class="cfg-regra">${esc(det.rule)}</div></div>` : '';
    area.innerHTML = `<div class="res-falha"><div>${esc(t('res.sem_relatorio', { erro: erroDe(rel.e) }))}</div><div class="g-faint">${esc(t('res.sem_relatorio.dica'))}</div>${regra}`
      + (h.querySelector('#minebar') ? `<button type="button" class="btn ghost" id="rel-fechar">${esc(t('res.relatorio.fechar'))}</button>` : '') + '</div>';
    const f = area.querySelector('#rel-fechar');
    if (f) f.addEventListener('click', () => ganchos.montarPainel(S.estacao, true));
    return;
  }
  S.tradesSort = { key: null, dir: -1 };
  instalarRelatorio(rel.x, { sid, detalhe: det, port: false });
  desenharRelatorio();
}

// The open report of a strategy that went gives way to a notice that says why, with the way back to
// the list: another tab of this browser deleted it (`causa.outraAba`), the funnel removed it at a
// stage while the factory mined, its refined daughter replaced it (with the way to her report), or
// it was deleted elsewhere (another device or program: the program keeps no other cause). `ids`:
// the strategies gone, or null when a whole list went (the program is asked then).
// chaves: res.apagada.estrategia res.apagada.estrategia_longe res.saiu.funil res.saiu.refino res.saiu.abrir_filha
// chaves: res.apagada.voltar_lista
export async function relatorioSeFoi(h, sid, ids, causa = null) {
  if (ids === null) {
    if (!(await naoAchada('/api/strategies/' + sid))) return;
  } else if (!ids.map(String).includes(String(sid))) return;
  const area = areaDeRelatorio(h);
  if (!area || !S.rel || String(S.rel._sid) !== String(sid)) return;
  S.rel = null;
  ++S.pedido;
  // A focus the report held goes to the notice's first way out, never to the page.
  dizerPorQueSaiu(h, area, causa, area.contains(document.activeElement));
}

// The notice that takes the place of the report of a strategy that went, in `area`, from `causa`
// (the program's record, or `outraAba`), with the way to the refined daughter's report and, on the
// factory's screen, back to the list; `focar` gives the focus to its first way out.
function dizerPorQueSaiu(h, area, causa, focar) {
  const c = causa || {};
  const filha = c.motivo === 'refino' && c.filha !== null && c.filha !== undefined ? c.filha : null;
  let texto = t('res.apagada.estrategia_longe');
  if (c.outraAba) texto = t('res.apagada.estrategia');
  else if (c.motivo === 'funil') texto = t('res.saiu.funil', { etapa: G.stageName(String(c.etapa || '').split('#')[0]) || '—' });
  else if (filha !== null) texto = t('res.saiu.refino', { n: filha });
  const lista = !!h.querySelector('#minebar');
  area.innerHTML = `<div class="res-falha" role="alert"><div>${esc(texto)}</div>`
    + (filha !== null ? `<button type="button" class="btn g" id="rel-abrir-filha">${esc(t('res.saiu.abrir_filha', { n: filha }))}</button>` : '')
    + (lista ? `<button type="button" class="btn${filha !== null ? ' ghost' : ' g'}" id="rel-voltar-lista">${esc(t('res.apagada.voltar_lista'))}</button>` : '')
    + '</div>';
  const voltar = area.querySelector('#rel-voltar-lista');
  if (voltar) voltar.addEventListener('click', () => ganchos.montarPainel(S.estacao, true));
  const b = area.querySelector('#rel-abrir-filha');
  if (b) b.addEventListener('click', () => ganchos.abrirEstrategia(h, filha));
  const saida = area.querySelector('.res-falha .btn');
  if (focar && saida) saida.focus();
}

// What this window knows of the going of the strategies `linhas` (ids, or rows with their creation
// time): deleted here (`onde` "aqui") or by another tab ("outraAba"); `onde` null forgets it.
export function anotarSaidas(linhas, onde) {
  for (const l of linhas || []) {
    const linha = l !== null && typeof l === 'object' ? l : linhaMostrada(l) || { id: l };
    if (onde) S.saidas.set(String(linha.id), { created_at: linha.created_at || null, onde });
    else S.saidas.delete(String(linha.id));
  }
}
// Where strategy `sid` (the row created at `criada`, when known) went, as this window knows it; null
// when it does not.
function saidaSabida(sid, criada = null) {
  const x = S.saidas.get(String(sid));
  return x && mesmaLinha({ id: sid, created_at: x.created_at }, { id: sid, created_at: criada }) ? x.onde : null;
}
// The strategy row the factory's lists or the bank shown hold under `sid`, if any.
function linhaMostrada(sid) {
  for (const l of [...Object.values(S.listas), S.itensBanco]) {
    const x = (l || []).find((r) => r && !r.portfolio && String(r.id) === String(sid));
    if (x) return x;
  }
  return null;
}

// A row opened after its strategy went, before its list learned of it (deleted elsewhere between two
// looks, removed by the factory's mining, deleted by this window or another tab a moment ago), says
// why where its report would stand, as an open report that loses its strategy does: a delete of this
// very window only gives the factory's panel back (the delete's own toast said it), another tab's is
// said as such, else the program's record tells the funnel's stage, the refined daughter or a delete
// elsewhere, and the lists let the strategy go.
async function saiuAntesDeAbrir(h, area, sid, meu) {
  const linha = linhaMostrada(sid);
  const sabida = saidaSabida(sid, linha && linha.created_at);
  if (sabida === 'aqui') {
    if (h.querySelector('#minebar')) ganchos.montarPainel(S.estacao, true); else area.replaceChildren();
    return;
  }
  const causa = sabida === 'outraAba' ? { outraAba: true } : (await porQueSaiu(sid)) || {};
  if (meu !== S.pedido || !vivo(area)) return;
  // The opened row is about to leave its list: the focus it held goes to the notice.
  const a = document.activeElement;
  const focar = focoSolto() || area.contains(a) || !!(a && a.matches && a.matches(`tr.drow[data-sid="${CSS.escape(String(sid))}"]`));
  dizerPorQueSaiu(h, area, causa, focar);
  if (!sabida && h.querySelector('#minebar') && state.screen === 'resultados' && state.curRun) {
    apagadaAqui({ run: state.curRun.id, criada: state.curRun.created_at, estrategias: [sid], causa });
  }
}

// The open report of a strategy this window deleted closes, as the delete's own notice said: the
// list shows what is left and the factory's panel comes back. `ids`: the strategies deleted, or null
// for a whole list (the program is asked then).
export async function relatorioApagadoAqui(ids) {
  const r = S.rel;
  if (!r || r._port || r._sid === null || r._sid === undefined) return;
  const sid = r._sid;
  if (ids !== null && !ids.map(String).includes(String(sid))) return;
  // Marked before the program is asked, so that the screen's own watch, asking meanwhile, says nothing.
  const linha = { id: sid, created_at: (r._detail && r._detail.created_at) || null };
  const antes = S.saidas.get(String(sid));
  anotarSaidas([linha], 'aqui');
  if (ids === null && !(await naoAchada('/api/strategies/' + sid))) {
    if (antes) S.saidas.set(String(sid), antes); else anotarSaidas([linha], null);
    return;
  }
  fecharApagada(sid);
}
function fecharApagada(sid) {
  if (!S.rel || String(S.rel._sid) !== String(sid)) return;
  S.rel = null;
  ++S.pedido;
  if (host() && host().querySelector('#minebar')) ganchos.montarPainel(S.estacao, true);
}

// A strategy the program no longer finds: said where its report stood, with the cause the program
// kept, and the grid lets it go; one this window deleted only closes its report.
export async function estrategiaSumiu(sid) {
  const r = S.rel;
  if (saidaSabida(sid, r && String(r._sid) === String(sid) && r._detail ? r._detail.created_at : null) === 'aqui') { fecharApagada(sid); return; }
  const causa = (await porQueSaiu(sid)) || {};
  if (!S.rel || String(S.rel._sid) !== String(sid)) return;
  if (state.curRun) apagadaAqui({ run: state.curRun.id, criada: state.curRun.created_at, estrategias: [sid], causa });
  relatorioSeFoi(host(), sid, [sid], causa);
}

function instalarRelatorio(r, { sid = null, pid = null, detalhe = null, port = false }) {
  S.rel = Object.assign(r || {}, { _sid: sid, _pid: pid, _port: port, _detail: detalhe });
  S.rel._agg = agregados(S.rel.trades);
  let m = {};
  if (!port && detalhe && detalhe.metrics_json) { try { m = typeof detalhe.metrics_json === 'object' ? detalhe.metrics_json : JSON.parse(detalhe.metrics_json); } catch (e) { m = {}; } }
  S.metDet = m && typeof m === 'object' ? m : {};
  S.abaRel = 'resumo';
  S.fatia = 'all';
}

ganchos.comecarAbertura = comecarAbertura;
ganchos.exportarVarias = (ids, o) => exportarVarias(ids, o);
ganchos.abrirEstrategia = (h, sid) => abrirEstrategia(h, sid);
ganchos.mostrarPortfolio = (r, pid) => {
  const area = areaDeRelatorio(host());
  if (S.painel && area && area.querySelector('.nf-tela')) { try { S.painel.destruir(); } catch (e) { /* gone */ } S.painel = null; }
  instalarRelatorio(r, { pid, port: true });
  desenharRelatorio();
};

export function mostrarRelatorioPortfolio(h, r, aba) {
  S.hostRel = h;
  instalarRelatorio(r, { pid: r && r.strategy ? r.strategy.id ?? null : null, port: true });
  S.abaRel = aba || 'resumo';
  desenharRelatorio();
}

// Draws a report built by the caller, as if its route had answered (browser tests of the panes).
export function test_mostrarRelatorio(h, r, detalhe, aba) {
  S.hostRel = h;
  ++S.pedido;
  S.tradesSort = { key: null, dir: -1 };
  instalarRelatorio(r, { sid: r && r.strategy ? r.strategy.id : null, detalhe, port: false });
  if (aba) S.abaRel = aba;
  desenharRelatorio();
}

// A refined strategy's badge says what the refinement changed and the rule it started from, as the
// refinement stored them beside its measures ("—" for what it did not store); the rule comes in the
// screen's language, as the strategy's detail tells it.
function dicaDoRefino() {
  const m = S.metDet || {};
  const det = (S.rel && S.rel._detail) || {};
  const eixos = String(m.refino_eixos ?? '').split(',').map((e) => e.trim()).filter(Boolean).map(rotuloEixo).join(', ');
  const antes = typeof det.origem_regra === 'string' && det.origem_regra.trim() ? det.origem_regra : '';
  return t('res.refino.dica', { eixos: eixos || '—', antes: antes || '—' });
}

// chaves: res.selo.aprovada res.selo.pulada res.selo.result
export function selosHTML(r) {
  const s = r.strategy || {};
  const ctx = r.contexto || {};
  let h = '';
  if (s.copia_de) h += `<span class="badge re" title="${esc(t('res.copia.dica'))}">${esc(s.copia_de.apagada ? t('res.copia.apagada') : t('res.copia.de', { fabrica: s.copia_de.fabrica || '' }))}</span>`;
  if (ctx.presumido) h += `<span class="badge pl" title="${esc(t('res.ctx_presumido.dica'))}">${esc(t('res.ctx_presumido'))}</span>`;
  if (s.motor_antigo) h += `<span class="badge pl" title="${esc(t('res.motor_antigo.dica'))}">${esc(t('res.motor_antigo'))}</span>`;
  return h + G.seloReprovaria(s);
}

export function desenharRelatorio() {
  const h = host();
  const area = areaDeRelatorio(h);
  const r = S.rel;
  if (!area || !r) return;
  const abas = r._port ? ABAS_PORT : ABAS_EA;
  if (!abas.includes(S.abaRel)) S.abaRel = 'resumo';
  const s = r.strategy || {};
  const ctx = r.contexto || {};
  const run = state.curRun || {};
  let cab = '';
  if (r._port) {
    cab = cabecalhoPortfolio(r);
  } else {
    const st = s.status === 'APROVADO' ? 'aprovada' : s.status === 'PULADO' ? 'pulada' : 'result';
    cab = `<span class="badge ${st === 'aprovada' ? 'ap' : st === 'pulada' ? 'pl' : 're'}">${esc(t('res.selo.' + st))}</span> `
      + (s.origem === 'refino' ? `<span class="badge rf" title="${esc(dicaDoRefino())}">⇗ ${esc(t('res.refino'))}</span> ` : '')
      + `<b>${esc(t('res.head.estrategia', { sid: s.numero ?? s.id ?? r._sid }))}</b>`
      + (s.preset_label ? ` <span class="chip" title="${esc(t('res.chip_ideia.dica') + (s.preset ? ' (' + s.preset + ')' : ''))}">${esc(s.preset_label)}</span>` : '')
      + ` · ${esc([ctx.symbol || run.symbol, ctx.timeframe || run.timeframe].filter(Boolean).join(' '))}`
      + (ctx.conta_custos && ctx.conta_custos.rotulo ? ` · <span title="${esc(t('res.head.custos_conta.dica'))}">${esc(t('res.head.custos_conta', { rotulo: ctx.conta_custos.rotulo }))}</span>` : '')
      + ` · <span class="g-faint">${esc(t('res.head.regra_no_config'))}</span> <span id="selos-ea">${selosHTML(r)}</span>`;
  }
  let bts = '';
  if (r._port) bts = `<button type="button" class="btn ghost" id="rel-exp-membros">${esc(t('res.acao.exportar_membros'))}</button>`;
  else {
    bts = `<button type="button" class="btn g" id="rel-testar">▶ ${esc(t('res.acao.testar'))}</button>`
      + `<button type="button" class="btn ghost" id="rel-mq5">${esc(t('res.acao.exportar_mq5'))}</button>`
      + `<a class="btn ghost rel-pacote" href="/api/strategies/${esc(r._sid)}/pacote.json" download="EA_${esc(s.numero ?? r._sid)}_vorlith.json" title="${esc(t('res.acao.pacote.dica'))}">`
      + `<img src="/web/marca/vorlith-factory.svg" alt="" width="26" height="26"><b>${esc(t('res.acao.pacote'))}</b> <small>${esc(t('res.acao.pacote.sub'))}</small></a>`;
  }
  if (h.querySelector('#minebar')) bts += `<button type="button" class="btn ghost" id="rel-fechar">${esc(t('res.relatorio.fechar'))}</button>`;
  const tabs = abas.map((a) => `<button type="button" role="tab" class="rtab${a === S.abaRel ? ' on' : ''}" data-rt="${a}" aria-selected="${a === S.abaRel}">${esc(t('res.aba.' + a))}</button>`).join('');
  area.innerHTML = `<div class="rel"><div class="rel-hd"><div class="rel-id">${cab}</div><div class="rel-bts">${bts}</div></div>`
    + `<div id="funnel-result"></div><div class="rel-tabs" role="tablist">${tabs}</div><div id="rpane"></div></div>`;
  setasNasAbas(area.querySelector('.rel-tabs'), '[data-rt]');
  for (const b of area.querySelectorAll('[data-rt]')) b.addEventListener('click', () => {
    S.abaRel = b.dataset.rt;
    for (const x of area.querySelectorAll('[data-rt]')) { x.classList.toggle('on', x === b); x.setAttribute('aria-selected', String(x === b)); }
    desenharPainelRel();
  });
  const on = (id, fn) => { const b = area.querySelector('#' + id); if (b) b.addEventListener('click', fn); };
  on('rel-fechar', () => { S.rel = null; ganchos.montarPainel(S.estacao, true); });
  on('rel-testar', () => testarFunil(r._sid));
  on('rel-mq5', () => exportarDoRelatorio(r._sid));
  on('rel-exp-membros', () => exportarVarias(Array.isArray(s.member_ids) ? s.member_ids : []));
  if (r._port) ligarCabecalhoPortfolio(area, r, h);
  desenharPainelRel();
  // Only while the focus is still on a row or loose: a report that comes once the trader has gone
  // on (a dialog opened meanwhile, another control) leaves the focus where it is.
  const a = document.activeElement;
  if (S.focarRel && (focoSolto() || (a && a.matches('tr.drow')))) {
    const aba = area.querySelector('.rel-tabs [aria-selected="true"]');
    if (aba) { aba.focus({ preventScroll: true }); area.querySelector('.rel').scrollIntoView({ block: 'start' }); }
  }
  S.focarRel = false;
}

async function testarFunil(sid) {
  const h = host();
  const b = h && h.querySelector('#rel-testar');
  const box = h && h.querySelector('#funnel-result');
  if (!b || !box) return;
  b.disabled = true;
  b.textContent = t('res.funil.rodando');
  box.innerHTML = `<div class="res-espera"><span class="spin"></span> ${esc(t('res.funil.rodando.detalhe'))}</div>`;
  let r;
  try { r = await api('/api/strategies/' + sid + '/funnel', { method: 'POST' }); } catch (e) {
    box.innerHTML = `<div class="g-amber">${esc(t('res.funil.falhou', { erro: erroDe(e) }))}</div>`;
    b.disabled = false;
    b.textContent = '▶ ' + t('res.acao.testar');
    return;
  }
  box.innerHTML = funilHTML(r);
  if (r.remedida && r.linha) G.publicarLinhas([r.linha]);
  b.disabled = false;
  b.textContent = '▶ ' + t('res.acao.testar');
}

// The stored statuses in the reader's words; any other text as it came.
// chaves: grade.status.aprovada grade.status.pulada grade.status.reprovada
const ROTULO_DO_STATUS = { APROVADO: 'grade.status.aprovada', PULADO: 'grade.status.pulada', REPROVADO: 'grade.status.reprovada' };
const rotuloDoStatus = (s) => (ROTULO_DO_STATUS[s] ? t(ROTULO_DO_STATUS[s]) : String(s ?? ''));

// The verdict's values come from stored stage names and reasons: they are escaped before they enter
// the message's markup.
export function funilHTML(r) {
  let h = r.approved
    ? `<div><span class="g-green">✓ ${esc(rotuloDoStatus(r.status))}</span> — ${esc(t('res.funil.passou'))}</div>`
    : `<div>${t('res.funil.reprovou_html', { etapa: esc(r.failed_at ? G.stageName(r.failed_at) : ''), motivo: esc(r.reason || '') })}</div>`;
  h += '<div class="funil-chips">';
  for (const st of Array.isArray(r.stages) ? r.stages : []) {
    const np = st.metrics && st.metrics.nao_pedido;
    const marca = !st.passed ? '<span class="g-red">✗</span>' : st.skipped || np ? '<span class="g-amber">◑</span>' : '<span class="g-green">✓</span>';
    const extra = np ? ' · ' + t('res.cascata.pulada') + ': ' + t('res.cascata.sem_mercado') : '';
    h += `<span class="chip" title="${esc(st.reason || '')}">${marca} ${esc(G.stageName(st.name) + extra)}</span>`;
  }
  h += '</div>';
  if (r.remedida) h += `<div class="g-faint">${esc(t('res.funil.remedida'))}</div>`;
  return h;
}

ganchos.redesenharPainel = () => desenharPainelRel();
export function desenharPainelRel() {
  const h = host();
  const p = h && h.querySelector('#rpane');
  const r = S.rel;
  if (!p || !r) return;
  const fn = {
    resumo: painelResumo, trades: painelTrades, wf: painelWf, reteste: painelReteste, studio: painelEstudio, config: painelConfig, code: painelCodigo,
    capital: painelCapital, analise: painelAnalise, amostra: painelAmostra, mc: painelMc, cenarios: painelCenarios, la: painelLa,
    corr: painelCorr, gestao: painelGestao,
  }[S.abaRel] || (ABAS_EA.includes(S.abaRel) || ABAS_PORT.includes(S.abaRel) ? painelFiguras : painelResumo);
  fn(p, r);
}
