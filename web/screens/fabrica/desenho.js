// The wizard's drawing over its record `nf` (nova_fabrica.js): the whole station (`desenhar`), the
// update in place of what a change touched (`atualizar`), the belt and the side panel, and the lock
// of the stations while the factory mines.
import { t, esc, semMovimento, focoSolto } from '/web/app.js';
import { fichaCompletaHTML } from '/web/screens/fabrica/ficha.js';
import { AVANCADAS, CHAVE, ESTACOES_AVANCADAS, LINHAS, LINHA_INFO, TF_SIMPLES, estacoesVisiveis, estacaoAlcancavel, linhasVisiveis } from '/web/screens/fabrica/campos.js';
import { esteiraHTML, chaveAvancadoHTML, linhaHTML, peHTML, tracoSVG } from '/web/screens/fabrica/esteira.js';
import { PASSOS } from '/web/screens/fabrica/passos.js';
import { UM_LADO } from '/web/screens/fabrica/modelo.js';
import { seletorDoFoco, devolverFoco } from '/web/screens/fabrica/foco.js';

export const passo = (e) => PASSOS[e] || { estacao: e };
let faixaHTML = () => '';  // the mining banner, from the launch station's module
export function usarFaixa(f) { faixaHTML = f; }

// Stations that hold a choice beyond the basic settings (a badge on the belt): the advanced rows'
// settings compared with the asset's defaults (`padrao`), then the basic rows' choices that go
// beyond what they offer at first.
const GRUPOS = [
  ['ccu', ['conta_custos']], ['mtf', ['mtf', 'mtf_timeframes']], ['ref', ['peer_symbol']],
  ['cst', ['spread_mode', 'spread_points', 'slippage_points', 'commission_per_lot', 'min_stop_points', 'swap_on', 'swap_mode', 'swap_long_points', 'swap_short_points', 'swap_3x_day']],
  ['blk', ['blocks', 'block_params']], ['cond', ['cond_range']], ['ord', ['order_types', 'entry_dist_range', 'entry_expiry_range']],
  ['sess', ['session_on', 'session_start', 'session_end', 'session_hours']],
  ['reg', ['regime_on', 'regime_vol', 'regime_vol_level', 'regime_calm', 'regime_calm_level', 'regime_range', 'regime_range_level', 'regime_range_tf', 'mare']],
  ['teto', ['max_risk_money']], ['fil', ['filters']], ['cota', ['target_results', 'medir_plato', 'refinar_top']], ['rig', ['rigor']],
];
const comoJSON = (v) => JSON.stringify(v === undefined ? null : v);
const criterios = (c) => comoJSON(((c.checks || []).find((k) => k && k.key === 'is_oos') || {}).params);
const etapas = (c) => comoJSON([(c.checks || []).filter((k) => k && k.key !== 'is_oos').map((k) => ({ key: k.key, on: k.on, params: k.params })), c.wf_mode, c.xm_symbols]);
const DONO = Object.fromEntries(Object.entries(LINHAS).flatMap(([e, ls]) => ls.map((l) => [l, e])));
const FAIXAS_DAS_SAIDAS = ['trail_range', 'be_buf_range', 'be_ativ_range', 'be_degrau', 'exit_bars', 'max_hold_days', 'friday_close_hour', 'friday_no_entry_hour'];

// What the model derives from a basic choice is no advanced setting: the block list a family sets
// (`paletaDaFamilia` gives a family's own list) and the one-side stages a single direction adds.
const DO_LADO = new Set(UM_LADO.map((e) => e.key));
const mesmosBlocos = (a, b) => Array.isArray(a) && Array.isArray(b) && a.length === b.length && [...a].sort().join('\n') === [...b].sort().join('\n');
function semDerivados(c, paletaDaFamilia) {
  const blocos = c.blocks === undefined || c.blocks === null || mesmosBlocos(c.blocks, paletaDaFamilia(c.preset)) ? null : c.blocks;
  return { ...c, blocks: blocos, checks: (c.checks || []).filter((k) => k && !DO_LADO.has(k.key)) };
}

export function estacoesMarcadas(config, padrao, avancado, paletaDaFamilia = () => null) {
  const m = new Set();
  const cfg = semDerivados(config, paletaDaFamilia);
  const p = semDerivados(padrao || {}, paletaDaFamilia);
  for (const [linha, chaves] of GRUPOS) if (chaves.some((k) => comoJSON(cfg[k]) !== comoJSON(p[k]))) m.add(DONO[linha]);
  if (criterios(cfg) !== criterios(p)) m.add(DONO.crit);
  if (etapas(cfg) !== etapas(p)) m.add(DONO.etp);
  if (!TF_SIMPLES.includes(cfg.timeframe) || cfg.is_pct !== 60 || cfg.oos2_pct !== 20) m.add('mercado');
  if (cfg.sizing !== 'fixed' || !['atr', 'money'].includes(cfg.sl_mode)) m.add('risco');
  if (cfg.tp_mode !== 'rr') m.add('alvo');
  if (cfg.trail_mode === 'always' || cfg.be_mode === 'always' || (cfg.be_mode !== 'off' && cfg.be_gatilho === 'r')
    || FAIXAS_DAS_SAIDAS.some((k) => comoJSON(cfg[k]) !== comoJSON(p[k]))) m.add('saidas');
  if (!avancado) for (const e of ESTACOES_AVANCADAS) if (m.delete(e)) m.add('ligar');
  return m;
}

// The rows the current station shows.
function linhasDoPasso(nf, p) {
  const { ui } = nf;
  return linhasVisiveis(ui.estacao, ui.avancado).filter((l) => !p.visivel || p.visivel(l, nf.ctx) !== false);
}

// In place: row values, the open step's own refresh, the belt and the side panel; a step without
// its own refresh, or anything that changes the set of rows or the open row, draws the step again.
export function atualizar(nf) {
  if (nf.destruida || !nf.modelo) return;
  const { tela, ui, ctx } = nf;
  const etapa = tela.querySelector('.nf-etapa');
  const p = passo(ui.estacao);
  const linhas = linhasDoPasso(nf, p);
  if (!p.atualizar || !etapa || etapa.dataset.estacao !== ui.estacao || linhas.join() !== nf.desenhadas || (ui.aberta && !linhas.includes(ui.aberta))) { desenhar(nf); return; }
  for (const l of linhas) {
    const q = etapa.querySelector(`.nf-q[data-linha="${l}"]`);
    if (!q) continue;
    const v = q.querySelector('.nf-qv');
    const html = p.valor ? p.valor(l, ctx) : '—';
    if (v) porSeMudou(nf, v, html || '—');
    const ch = CHAVE.has(l) && p.chave ? p.chave(l, ctx) : null;
    const sw = q.querySelector('.nf-qh > .nf-sw');
    if (!!ch !== !!sw) { desenhar(nf); return; }
    if (ch) { sw.setAttribute('aria-checked', ch.ligada ? 'true' : 'false'); q.classList.toggle('desligada', !ch.ligada); }
  }
  // The station's own held-back line and its Next button follow what holds it back: drawn again
  // when that changed (a period or an asset that now has enough bars, or no longer has).
  const retido = p.retem ? p.retem(ctx) : null;
  const linhaRetida = etapa.querySelector(':scope > #nf-retido');
  const agora = retido ? `${retido.tipo}|${retido.texto}` : '';
  const antes = linhaRetida ? `${linhaRetida.dataset.aviso}|${linhaRetida.textContent}` : '';
  if (agora !== antes) { desenhar(nf); return; }
  // The station's note (what changed under the factory, holding nothing) likewise.
  const nota = p.nota ? p.nota(ctx) : null;
  const linhaDaNota = etapa.querySelector(':scope > #nf-nota');
  if ((nota ? `${nota.tipo}|${nota.texto}` : '') !== (linhaDaNota ? `${linhaDaNota.dataset.aviso}|${linhaDaNota.textContent}` : '')) { desenhar(nf); return; }
  if (p.atualizar) p.atualizar(etapa, ctx);
  pintarLados(nf);
  travar(nf);
}

// While this factory mines, other stations are locked under the mining banner; the launch
// station shows the state itself. The pausing flag lasts until the factory no longer mines.
function travar(nf) {
  const { tela, ui } = nf;
  const minerando = nf.modelo.minerandoAqui();
  if (!minerando) nf.pausando = false;
  const travada = minerando && ui.estacao !== 'ligar';
  tela.classList.toggle('nf-travada', travada);
  const passoEl = tela.querySelector('.nf-passo');
  if (passoEl) passoEl.inert = travada;
  const faixa = tela.querySelector('.nf-faixa-host');
  if (faixa) {
    const html = ui.estacao === 'ligar' ? '' : faixaHTML(minerando, nf.pausando);
    porSeMudou(nf, faixa, html);
  }
}

// The blocks a family gives when it is chosen: its own list, or every block for "todos".
function paletaDaFamilia(ctx, chave) {
  const f = (ctx.familias || []).find((x) => x.key === chave);
  if (f && Array.isArray(f.indicators) && f.indicators.length) return f.indicators;
  if (chave === 'todos') return Object.values((ctx.catalogo && ctx.catalogo.categorias) || {}).flat().map((b) => b.name);
  return null;
}

function esteira(nf) {
  const { ui, modelo } = nf;
  const visiveis = estacoesVisiveis(ui.avancado);
  return esteiraHTML({ estacoes: visiveis, atual: ui.estacao, visitadas: ui.visitadas, feitas: ui.feitas, marcadas: estacoesMarcadas(modelo.cfgAtual(), nf.ctx.padrao, ui.avancado, (f) => paletaDaFamilia(nf.ctx, f)),
    alcancavel: (e) => estacaoAlcancavel(visiveis, ui.visitadas, ui.feitas, e), girando: modelo.minerandoAqui(), pausando: nf.pausando && modelo.minerandoAqui(),
    acelera: Date.now() < nf.aceleraAte && !semMovimento() });
}
// A region is redrawn only when the text it is drawn from changed. The text is compared with the
// one last drawn, not with the browser's reading of the region, which differs from it (`disabled`
// reads back as `disabled=""`): that comparison redrew the belt on every poll, and a press whose
// mouse-down and mouse-up fell on either side of a redraw was lost.
function porSeMudou(nf, el, html) {
  const { desenhado } = nf;
  if (desenhado.has(el) ? desenhado.get(el) === html : el.innerHTML === html) return;
  el.innerHTML = html;
  desenhado.set(el, html);
}
export function pintarLados(nf) {
  const { tela } = nf;
  const antes = document.activeElement;
  const sel = antes && antes !== document.body && tela.contains(antes) ? seletorDoFoco(antes) : null;
  const ol = tela.querySelector('.nf-esteira');
  const novo = esteira(nf);
  if (ol && novo !== nf.esteiraDesenhada) {
    // The speed-up's end changes only the belt's class: taken off in place, so a press under way
    // on a station (its mouse-down before, its mouse-up after) is not lost to a new belt.
    const semPressa = (h) => h.replace(' nf-acelera', '');
    if (nf.esteiraDesenhada && semPressa(novo) === semPressa(nf.esteiraDesenhada)) ol.classList.toggle('nf-acelera', novo !== semPressa(novo));
    else ol.outerHTML = novo;
    nf.esteiraDesenhada = novo;
  }
  const f = tela.querySelector('.nf-ficha');
  if (f) porSeMudou(nf, f, fichaCompletaHTML(nf.ctx));
  if (sel && !document.contains(antes)) devolverFoco(nf, sel);
}

export function desenhar(nf) {
  if (nf.destruida || !nf.modelo) return;
  const { tela, chave } = nf;
  const antes = document.activeElement;
  const tinhaFoco = !!antes && antes !== document.body && (tela.contains(antes) || !!(chave && chave.contains(antes)));
  const selFoco = tinhaFoco ? seletorDoFoco(antes) : null;
  desenharJa(nf);
  if (tinhaFoco || nf.focarEstacaoDepois) devolverFoco(nf, selFoco);
}
// One row of the station: its header with the value, and its body when it is the open one.
function linhaDoPasso(nf, p, l) {
  const { ui, ctx } = nf;
  return linhaHTML({
    id: l, icone: tracoSVG(LINHA_INFO[l].icone), rotulo: t(LINHA_INFO[l].rotulo), ajuda: t(LINHA_INFO[l].ajuda), valor: p.valor ? p.valor(l, ctx) : '—',
    corpo: ui.aberta === l && p.corpo ? p.corpo(l, ctx) : '', aberta: ui.aberta === l, avancada: AVANCADAS.has(l),
    avancadoLigado: ui.avancado, chave: CHAVE.has(l) && p.chave ? p.chave(l, ctx) : null, ...(p.linha ? p.linha(l, ctx) : {}),
  });
}

// A row answered on the station drawn: the row that closed and the one that opened (when the
// wizard guides) are drawn again, the opening one unfolds and comes into sight, the station binds
// what they brought, and the rest is refreshed in place: the other rows, the belt, the footer and
// the side panel stay the elements they were. Anything else (another station, another set of rows,
// the advanced switch) draws the station whole.
export function desenharLinhas(nf) {
  if (nf.destruida || !nf.modelo) return;
  const { tela, ui, ctx } = nf;
  const etapa = nf.elDesenhado;
  const p = passo(ui.estacao);
  const linhas = linhasDoPasso(nf, p);
  const antes = nf.ultimoDesenho;
  if (!p.atualizar || !etapa || !etapa.isConnected || etapa.dataset.estacao !== ui.estacao || p !== nf.passoDesenhado || !antes
    || antes.estacao !== ui.estacao || antes.avancado !== ui.avancado || linhas.join() !== nf.desenhadas
    || (ui.aberta && !linhas.includes(ui.aberta))) { desenhar(nf); return; }
  const ativo = document.activeElement;
  const sel = ativo && ativo !== document.body && tela.contains(ativo) ? seletorDoFoco(ativo) : null;
  for (const l of new Set([antes.aberta, ui.aberta])) {
    const q = l && etapa.querySelector(`.nf-q[data-linha="${l}"]`);
    if (!q) continue;
    const molde = document.createElement('template');
    molde.innerHTML = linhaDoPasso(nf, p, l);
    q.replaceWith(molde.content);
  }
  nf.ultimoDesenho = { estacao: ui.estacao, aberta: ui.aberta, linhas, avancado: ui.avancado };
  if (ui.aberta && ui.aberta !== antes.aberta) desdobrar(etapa.querySelector(`.nf-q[data-linha="${ui.aberta}"]`));
  if (p.ligar) p.ligar(etapa, ctx);
  atualizar(nf);
  // The control pressed left with its row, or a field was left for a control of a row drawn
  // again (the browser lets the focus go before the field reports its change): the focus goes
  // where a drawing of the station puts it, never to the page.
  if (sel || focoSolto()) devolverFoco(nf, sel);
}

// The station's rows, each with its label and help:
// chaves: nf.ativo.rotulo nf.ativo.ajuda nf.ccu.rotulo nf.ccu.ajuda nf.tf.rotulo nf.tf.ajuda nf.mtf.rotulo nf.mtf.ajuda nf.conta.rotulo nf.conta.ajuda nf.ref.rotulo nf.ref.ajuda nf.per.rotulo nf.per.ajuda nf.cst.rotulo nf.cst.ajuda nf.fam.rotulo nf.fam.ajuda nf.blk.rotulo nf.blk.ajuda nf.dir.rotulo nf.dir.ajuda nf.cond.rotulo nf.cond.ajuda nf.ord.rotulo nf.ord.ajuda nf.sess.rotulo nf.sess.ajuda nf.reg.rotulo nf.reg.ajuda nf.cap.rotulo nf.cap.ajuda nf.lote.rotulo nf.lote.ajuda nf.stop.rotulo nf.stop.ajuda nf.teto.rotulo nf.teto.ajuda nf.alvo.rotulo nf.alvo.ajuda nf.trail.rotulo nf.trail.ajuda nf.be.rotulo nf.be.ajuda nf.bars.rotulo nf.bars.ajuda nf.hold.rotulo nf.hold.ajuda nf.fri.rotulo nf.fri.ajuda nf.frin.rotulo nf.frin.ajuda nf.crit.rotulo nf.crit.ajuda nf.fil.rotulo nf.fil.ajuda nf.cota.rotulo nf.cota.ajuda nf.rig.rotulo nf.rig.ajuda nf.etp.rotulo nf.etp.ajuda
function desenharJa(nf) {
  const { tela, chave, banco, ui, ctx } = nf;
  const visiveis = estacoesVisiveis(ui.avancado);
  const p = passo(ui.estacao);
  const linhas = linhasDoPasso(nf, p);
  if (ui.aberta && !linhas.includes(ui.aberta)) ui.aberta = null;
  nf.desenhadas = linhas.join();
  sairDoPasso(nf);
  const corpoPasso = linhas.length ? `<div class="nf-qs">${linhas.map((l) => linhaDoPasso(nf, p, l)).join('')}</div>` : (p.corpo ? p.corpo(null, ctx) : '');
  const i = visiveis.indexOf(ui.estacao);
  const retido = p.retem ? p.retem(ctx) : null;
  const nota = p.nota ? p.nota(ctx) : null;
  const linhaRetida = (retido ? `<div class="nf-aviso nf-retido" id="nf-retido" data-aviso="${esc(retido.tipo)}" role="status">${esc(retido.texto)}</div>` : '')
    + (nota ? `<div class="nf-aviso nf-retido" id="nf-nota" data-aviso="${esc(nota.tipo)}" role="status">${esc(nota.texto)}</div>` : '');
  const chaveHTML = chaveAvancadoHTML(ui.avancado);
  if (chave) chave.innerHTML = chaveHTML;
  // Two skip buttons, shown when they hold the focus, shorten the Tab road: one after the belt to
  // the strategy list below the wizard, one before the station's rows to its Next button.
  const saltarLista = banco && banco.focarLista ? `<button type="button" class="nf-saltar" data-saltar-lista>${esc(t('nf.saltar_lista'))}</button>` : '';
  const saltarProximo = i < visiveis.length - 1 ? `<button type="button" class="nf-saltar" data-saltar-proximo>${esc(t('nf.saltar_proximo'))}</button>` : '';
  nf.esteiraDesenhada = esteira(nf);
  const ficha = fichaCompletaHTML(ctx);
  tela.innerHTML = '<div class="nf-faixa-host"></div>' + (chave ? '' : `<div class="nf-topo">${chaveHTML}</div>`)
    + nf.esteiraDesenhada + saltarLista
    + `<div class="nf-cols"><div class="nf-palco"><div class="nf-passo">${saltarProximo}<div class="nf-etapa" data-estacao="${esc(ui.estacao)}">${linhaRetida}${corpoPasso}</div>`
    + peHTML({ podeVoltar: i > 0, temProximo: i < visiveis.length - 1, retido: !!retido }) + `</div></div><aside class="nf-ficha">${ficha}</aside></div>`;
  nf.desenhado.set(tela.querySelector('.nf-ficha'), ficha);
  tela.classList.toggle('nf-no-ligar', ui.estacao === 'ligar');
  nf.passoDesenhado = p;
  nf.elDesenhado = tela.querySelector('.nf-etapa');
  mostrarMudanca(nf, linhas, visiveis);
  if (p.ligar) p.ligar(nf.elDesenhado, ctx);
  if (p.atualizar) p.atualizar(nf.elDesenhado, ctx);
  travar(nf);
}

// What changed since the last drawing is shown as it happens: another station slides in from the
// side it lies on, a row that opened unfolds and is brought into sight, rows that the advanced
// switch brought in fade in.
function mostrarMudanca(nf, linhas, visiveis) {
  const { tela, ui } = nf;
  const antes = nf.ultimoDesenho;
  nf.ultimoDesenho = { estacao: ui.estacao, aberta: ui.aberta, linhas, avancado: ui.avancado };
  const etapa = nf.elDesenhado;
  if (!antes || !etapa) return;
  if (antes.estacao !== ui.estacao) {
    etapa.classList.add(visiveis.indexOf(ui.estacao) >= visiveis.indexOf(antes.estacao) ? 'ida' : 'volta');
    return;
  }
  if (antes.avancado !== ui.avancado) {
    for (const l of linhas) if (!antes.linhas.includes(l)) etapa.querySelector(`.nf-q[data-linha="${l}"]`)?.classList.add('surge');
  }
  if (ui.aberta && ui.aberta !== antes.aberta) desdobrar(etapa.querySelector(`.nf-q[data-linha="${ui.aberta}"]`));
}
// A row that opened unfolds and is brought into sight.
function desdobrar(q) {
  if (!q) return;
  q.classList.add('abrindo');
  const pad = q.querySelector('.nf-qpad');
  const fim = () => { clearTimeout(prazo); q.classList.remove('abrindo'); };
  const prazo = setTimeout(fim, 700);
  if (pad) pad.addEventListener('animationend', fim, { once: true });
  if (semMovimento()) q.scrollIntoView({ block: 'nearest' });
  else setTimeout(() => { if (q.isConnected) q.scrollIntoView({ block: 'nearest', behavior: 'smooth' }); }, 320);
}

// The step last drawn lets go of its element (its timers and listeners) before it is replaced.
export function sairDoPasso(nf) {
  if (nf.passoDesenhado && nf.passoDesenhado.sair && nf.elDesenhado) nf.passoDesenhado.sair(nf.elDesenhado, nf.ctx);
}
