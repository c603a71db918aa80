// The factory wizard: the belt of stations, the rows of the current station, the footer and the
// advanced switch, over the configuration model. Station modules register with registrarPasso.
import { t, esc, state, api, lang, formato, focoSolto, lugarLembrado, lembrarLugar } from '/web/app.js';
import { formatoEfetivo } from '/web/i18n.js';
import { fichaCompletaHTML } from '/web/screens/fabrica/ficha.js';
import {
  ESTACOES, LINHAS, ORDEM_DE_ABRIR, ESTACOES_AVANCADAS, AVANCADAS, CHAVE, TF_SIMPLES, estacoesVisiveis, estacaoAlcancavel, linhasVisiveis, proximaAbrir,
} from '/web/screens/fabrica/campos.js';
import { esteiraHTML, chaveAvancadoHTML, linhaHTML, peHTML } from '/web/screens/fabrica/esteira.js';
import { PASSOS } from '/web/screens/fabrica/passos.js';

export { PASSOS, registrarPasso } from '/web/screens/fabrica/passos.js';

// chaves: nf.estacao.mercado nf.estacao.construcao nf.estacao.risco nf.estacao.alvo nf.estacao.saidas nf.estacao.filtros nf.estacao.robustez nf.estacao.ligar
// chaves: nf.ativo.rotulo nf.ativo.ajuda nf.ccu.rotulo nf.ccu.ajuda nf.tf.rotulo nf.tf.ajuda nf.mtf.rotulo nf.mtf.ajuda nf.conta.rotulo nf.conta.ajuda nf.ref.rotulo nf.ref.ajuda nf.per.rotulo nf.per.ajuda nf.cst.rotulo nf.cst.ajuda nf.fam.rotulo nf.fam.ajuda nf.blk.rotulo nf.blk.ajuda nf.dir.rotulo nf.dir.ajuda nf.cond.rotulo nf.cond.ajuda nf.ord.rotulo nf.ord.ajuda nf.sess.rotulo nf.sess.ajuda nf.reg.rotulo nf.reg.ajuda nf.cap.rotulo nf.cap.ajuda nf.lote.rotulo nf.lote.ajuda nf.stop.rotulo nf.stop.ajuda nf.teto.rotulo nf.teto.ajuda nf.alvo.rotulo nf.alvo.ajuda nf.trail.rotulo nf.trail.ajuda nf.be.rotulo nf.be.ajuda nf.bars.rotulo nf.bars.ajuda nf.hold.rotulo nf.hold.ajuda nf.fri.rotulo nf.fri.ajuda nf.frin.rotulo nf.frin.ajuda nf.crit.rotulo nf.crit.ajuda nf.fil.rotulo nf.fil.ajuda nf.cota.rotulo nf.cota.ajuda nf.rig.rotulo nf.rig.ajuda nf.etp.rotulo nf.etp.ajuda
const CHAVES_DAS_MEDIDAS = ['symbol', 'broker', 'timeframe', 'date_from', 'date_to'];
const passo = (e) => PASSOS[e] || { estacao: e };
let faixaHTML = () => '';  // the mining banner, from the launch station's module

function lerAvancado() { try { return localStorage.getItem('qn.nf.avancado') === '1'; } catch (e) { return false; } }
function gravarAvancado(v) { try { localStorage.setItem('qn.nf.avancado', v ? '1' : '0'); } catch (e) { /* storage off */ } }

// Stations that hold a choice beyond the basic settings (a badge on the belt).
export function estacoesMarcadas(cfg, avancado) {
  const m = new Set();
  if (!TF_SIMPLES.includes(cfg.timeframe) || cfg.is_pct !== 60 || cfg.oos2_pct !== 20) m.add('mercado');
  if (cfg.sizing !== 'fixed' || !['atr', 'money'].includes(cfg.sl_mode)) m.add('risco');
  if (cfg.tp_mode !== 'rr') m.add('alvo');
  if (cfg.trail_mode === 'always' || cfg.be_mode === 'always' || (cfg.be_mode !== 'off' && cfg.be_gatilho === 'r')) m.add('saidas');
  if (!avancado) for (const e of ESTACOES_AVANCADAS) if (m.delete(e)) m.add('ligar');
  return m;
}

export function montarNovaFabrica(host, run, { estacao = 'mercado', chave = null, laudo = null, banco = null } = {}) {
  const nada = { destruir() {}, estacao: () => null, irPara() {} };
  if (!run) return nada;
  const tela = document.createElement('div');
  tela.className = 'nf-tela';
  host.appendChild(tela);
  let destruida = false;
  let montada = false;  // the stations passed are known: each change of station is remembered
  let modelo = null;
  let pausando = false;
  let avancadoAntesDoTour = null;
  const ui = {
    estacao: ESTACOES.includes(estacao) ? estacao : 'mercado', aberta: null, vistas: new Set(), visitadas: new Set(), feitas: new Set(),
    avancado: lerAvancado() || ESTACOES_AVANCADAS.has(estacao), guiar: !(Number(run.n_mined_total ?? run.n_mined) > 0), aba: 'ficha',
  };
  const ctx = {
    ui, run, job: null, banco, laudo: laudo && String(laudo.runId) === String(run.id) ? laudo : null,
    get cfg() { return modelo.cfgAtual(); },
    minerando: () => !!(modelo && modelo.minerandoAqui()),
    get pausando() { return pausando; },
    ligarMineracao: () => ligarOuPausar(),
    ativos: [], familias: [], catalogo: { categorias: {}, max_conditions: null, mtf_timeframes: [] }, filtros: [], medidas: null,
    repintar() { desenhar(); },
    get acoes() { return modelo; },
    // The asset record of the configuration's symbol and broker, with its contract (spec).
    get ativo() {
      const c = modelo.cfgAtual();
      return ctx.ativos.find((a) => a.symbol === c.symbol && (a.broker || '') === (c.broker || '')) || null;
    },
    get modoNumero() { return formatoEfetivo(lang(), formato()) || 'virgula_decimal'; },
    valorDaLinha(e, l) { const m = passo(e); return m.valor ? m.valor(l, ctx) : '—'; },
    mudar(fn) {
      if (modelo.minerandoAqui()) return false;
      const c = modelo.cfgAtual();
      const antes = CHAVES_DAS_MEDIDAS.map((k) => c[k]).join('|');
      fn(c);
      modelo.mexeu();
      if (CHAVES_DAS_MEDIDAS.map((k) => c[k]).join('|') !== antes) pedirMedidas();
      atualizar();
      return true;
    },
    abrir(linha) {
      if (linha && AVANCADAS.has(linha) && !ui.avancado) trocarAvancado(true);
      ui.aberta = ui.aberta === linha ? null : linha;
      if (linha) ui.vistas.add(linha);
      desenhar();
    },
    responder(linha) {
      ui.vistas.add(linha);
      if (ui.guiar) {
        const prox = proximaAbrir(ORDEM_DE_ABRIR[ui.estacao].filter((l) => linhasVisiveis(ui.estacao, ui.avancado).includes(l)), ui.vistas);
        ui.aberta = prox;
        if (prox) ui.vistas.add(prox);
      } else ui.aberta = null;
      desenhar();
      return ui.aberta;
    },
    irPara(e) { if (ESTACOES.includes(e)) { if (ESTACOES_AVANCADAS.has(e) && !ui.avancado) trocarAvancado(true); entrar(e); desenhar(); } },
  };

  function entrar(e) {
    ui.estacao = e;
    ui.visitadas.add(e);
    if (montada) lembrarLugar(run.id, e, ui.feitas, ui.visitadas);
    if (ui.guiar) {
      const prox = proximaAbrir(ORDEM_DE_ABRIR[e].filter((l) => linhasVisiveis(e, ui.avancado).includes(l)), ui.vistas);
      ui.aberta = prox;
      if (prox) ui.vistas.add(prox);
    } else ui.aberta = null;
  }

  function trocarAvancado(on) {
    ui.avancado = on;
    gravarAvancado(on);
    if (!on && ui.aberta && AVANCADAS.has(ui.aberta)) ui.aberta = null;
    if (on && ui.visitadas.has('ligar')) { ui.feitas.add('filtros'); ui.feitas.add('robustez'); }
    if (!on && ESTACOES_AVANCADAS.has(ui.estacao)) entrar('ligar');
  }

  // Period measures (ATR, bars per day) of the configuration's window: asked 300 ms after the last
  // change; a newer request supersedes an older one.
  let medidasSeq = 0, medidasTimer = 0, medidasChave = '';
  function pedirMedidas(ja = false) {
    const c = modelo.cfgAtual();
    const chave = [c.symbol, c.broker, c.timeframe].join('|');
    if (ctx.medidas && chave === medidasChave) ctx.medidas = { ...ctx.medidas, atr: null };
    else ctx.medidas = null;
    clearTimeout(medidasTimer);
    const meu = ++medidasSeq;
    const ir = async () => {
      if (!c.symbol) return;
      const q = new URLSearchParams({ symbol: c.symbol, broker: c.broker || '', timeframe: c.timeframe || 'M30', date_from: c.date_from || '', date_to: c.date_to || '' });
      let m = null;
      try { m = await api('/api/medidas/periodo?' + q); } catch (e) { m = null; }
      if (meu !== medidasSeq || destruida) return;
      ctx.medidas = m && m.ok !== false ? m : null;
      medidasChave = chave;
      atualizar();
    };
    if (ja) return ir();
    medidasTimer = setTimeout(ir, 300);
    return undefined;
  }

  // In place: row values, the open step's own refresh, the belt and the side panel; a step without
  // its own refresh, or anything that changes the set of rows or the open row, draws the step again.
  let desenhadas = '';
  function atualizar() {
    if (destruida || !modelo) return;
    const etapa = tela.querySelector('.nf-etapa');
    const p = passo(ui.estacao);
    const linhas = linhasVisiveis(ui.estacao, ui.avancado).filter((l) => !p.visivel || p.visivel(l, ctx) !== false);
    if (!p.atualizar || !etapa || etapa.dataset.estacao !== ui.estacao || linhas.join() !== desenhadas || (ui.aberta && !linhas.includes(ui.aberta))) { desenhar(); return; }
    for (const l of linhas) {
      const q = etapa.querySelector(`.nf-q[data-linha="${l}"]`);
      if (!q) continue;
      const v = q.querySelector('.nf-qv');
      const html = p.valor ? p.valor(l, ctx) : '—';
      if (v) porSeMudou(v, html || '—');
      const ch = CHAVE.has(l) && p.chave ? p.chave(l, ctx) : null;
      const sw = q.querySelector('.nf-qh > .nf-sw');
      if (!!ch !== !!sw) { desenhar(); return; }
      if (ch) { sw.setAttribute('aria-checked', ch.ligada ? 'true' : 'false'); q.classList.toggle('desligada', !ch.ligada); }
    }
    if (p.atualizar) p.atualizar(etapa, ctx);
    pintarLados();
    travar();
  }

  // While this factory mines, other stations are locked under the mining banner; the launch
  // station shows the state itself. The pausing flag lasts until the factory no longer mines.
  function travar() {
    const minerando = modelo.minerandoAqui();
    if (!minerando) pausando = false;
    const travada = minerando && ui.estacao !== 'ligar';
    tela.classList.toggle('nf-travada', travada);
    const passoEl = tela.querySelector('.nf-passo');
    if (passoEl) passoEl.inert = travada;
    const faixa = tela.querySelector('.nf-faixa-host');
    if (faixa) {
      const html = ui.estacao === 'ligar' ? '' : faixaHTML(minerando, pausando);
      porSeMudou(faixa, html);
    }
  }

  function esteira() {
    const visiveis = estacoesVisiveis(ui.avancado);
    return esteiraHTML({ estacoes: visiveis, atual: ui.estacao, visitadas: ui.visitadas, feitas: ui.feitas, marcadas: estacoesMarcadas(modelo.cfgAtual(), ui.avancado),
      alcancavel: (e) => estacaoAlcancavel(visiveis, ui.visitadas, ui.feitas, e), girando: modelo.minerandoAqui(), pausando: pausando && modelo.minerandoAqui() });
  }
  // A region is redrawn only when the text it is drawn from changed. The text is compared with the
  // one last drawn, not with the browser's reading of the region, which differs from it (`disabled`
  // reads back as `disabled=""`): that comparison redrew the belt on every poll, and a press whose
  // mouse-down and mouse-up fell on either side of a redraw was lost.
  const desenhado = new WeakMap();
  let esteiraDesenhada = null;
  function porSeMudou(el, html) {
    if (desenhado.has(el) ? desenhado.get(el) === html : el.innerHTML === html) return;
    el.innerHTML = html;
    desenhado.set(el, html);
  }
  function pintarLados() {
    const antes = document.activeElement;
    const sel = antes && antes !== document.body && tela.contains(antes) ? seletorDoFoco(antes) : null;
    const ol = tela.querySelector('.nf-esteira');
    const novo = esteira();
    if (ol && novo !== esteiraDesenhada) { ol.outerHTML = novo; esteiraDesenhada = novo; }
    const f = tela.querySelector('.nf-ficha');
    if (f) porSeMudou(f, fichaCompletaHTML(ctx));
    if (sel && !document.contains(antes)) devolverFoco(sel);
  }

  // Keyboard focus across drawings: a control redrawn under the focus takes it back; after a
  // change of station (or when nothing else holds it) it goes to the station's first control, the
  // open row's when there is one. It never falls to the page.
  const FOCAVEL = 'button:not([disabled]):not([tabindex="-1"]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), [tabindex="0"]';
  let focarEstacaoDepois = false;
  function seletorDoFoco(el) {
    for (const a of el.attributes) if (a.name.startsWith('data-')) return `[${a.name}="${CSS.escape(a.value)}"]`;
    return el.id ? '#' + CSS.escape(el.id) : null;
  }
  // The open row's first control; else, on a new station its first control, within the same
  // station (the last row answered) the Next button.
  function focarEstacao(nova = true) {
    const etapa = tela.querySelector('.nf-etapa');
    if (!etapa) return;
    const visivel = (raiz, sel) => raiz && [...raiz.querySelectorAll(sel)].find((x) => x.getClientRects().length);
    const aberta = etapa.querySelector('.nf-q.aberta');
    const proximo = visivel(tela, '.nf-proximo');
    // A row that opens on tabs (the market's asset categories) gives the focus to the chosen tab.
    const alvo = (aberta && (visivel(aberta, '.nf-qb [role="tab"][aria-selected="true"]') || visivel(aberta, `.nf-qb :is(${FOCAVEL})`) || visivel(aberta, '.nf-ql')))
      || (!nova && proximo) || visivel(etapa, FOCAVEL) || proximo || visivel(tela, '.nf-st.atual');
    if (alvo && !alvo.disabled) { alvo.focus(); return; }
    // Nothing can take it (the switch busy while a stop is under way): a loose focus waits on the
    // screen's frame, which the next drawing gives back to a control, instead of falling to the page.
    if (focoSolto()) { tela.tabIndex = -1; tela.setAttribute('data-foco-espera', ''); tela.focus({ preventScroll: true }); }
  }
  function devolverFoco(sel) {
    const agora = document.activeElement;
    const estacao = focarEstacaoDepois;
    focarEstacaoDepois = false;
    if (!focoSolto() && document.contains(agora)) return;
    const mesmo = !estacao && sel ? tela.querySelector(sel) || (chave && chave.querySelector(sel)) : null;
    if (mesmo && !mesmo.disabled && mesmo.getClientRects().length) mesmo.focus();
    else focarEstacao(estacao);
  }

  function desenhar() {
    if (destruida || !modelo) return;
    const antes = document.activeElement;
    const tinhaFoco = !!antes && antes !== document.body && (tela.contains(antes) || !!(chave && chave.contains(antes)));
    const selFoco = tinhaFoco ? seletorDoFoco(antes) : null;
    desenharJa();
    if (tinhaFoco || focarEstacaoDepois) devolverFoco(selFoco);
  }
  function desenharJa() {
    const cfg = modelo.cfgAtual();
    const visiveis = estacoesVisiveis(ui.avancado);
    const alcancavel = (e) => estacaoAlcancavel(visiveis, ui.visitadas, ui.feitas, e);
    const p = passo(ui.estacao);
    const linhas = linhasVisiveis(ui.estacao, ui.avancado).filter((l) => !p.visivel || p.visivel(l, ctx) !== false);
    if (ui.aberta && !linhas.includes(ui.aberta)) ui.aberta = null;
    desenhadas = linhas.join();
    if (passoDesenhado && passoDesenhado.sair && elDesenhado) passoDesenhado.sair(elDesenhado, ctx);
    const corpoPasso = linhas.length
      ? `<div class="nf-qs">${linhas.map((l) => linhaHTML({
        id: l, rotulo: t('nf.' + l + '.rotulo'), ajuda: t('nf.' + l + '.ajuda'), valor: p.valor ? p.valor(l, ctx) : '—',
        corpo: ui.aberta === l && p.corpo ? p.corpo(l, ctx) : '', aberta: ui.aberta === l, avancada: AVANCADAS.has(l),
        avancadoLigado: ui.avancado, chave: CHAVE.has(l) && p.chave ? p.chave(l, ctx) : null, ...(p.linha ? p.linha(l, ctx) : {}),
      })).join('')}</div>`
      : (p.corpo ? p.corpo(null, ctx) : '');
    const i = visiveis.indexOf(ui.estacao);
    const chaveHTML = chaveAvancadoHTML(ui.avancado);
    if (chave) chave.innerHTML = chaveHTML;
    // Two skip buttons, shown when they hold the focus, shorten the Tab road: one after the belt to
    // the strategy list below the wizard, one before the station's rows to its Next button.
    const saltarLista = banco && banco.focarLista ? `<button type="button" class="nf-saltar" data-saltar-lista>${esc(t('nf.saltar_lista'))}</button>` : '';
    const saltarProximo = i < visiveis.length - 1 ? `<button type="button" class="nf-saltar" data-saltar-proximo>${esc(t('nf.saltar_proximo'))}</button>` : '';
    esteiraDesenhada = esteira();
    const ficha = fichaCompletaHTML(ctx);
    tela.innerHTML = '<div class="nf-faixa-host"></div>' + (chave ? '' : `<div class="nf-topo">${chaveHTML}</div>`)
      + esteiraDesenhada + saltarLista
      + `<div class="nf-cols"><div class="nf-palco"><div class="nf-passo">${saltarProximo}<div class="nf-etapa" data-estacao="${esc(ui.estacao)}">${corpoPasso}</div>`
      + peHTML({ podeVoltar: i > 0, temProximo: i < visiveis.length - 1 }) + `</div></div><aside class="nf-ficha">${ficha}</aside></div>`;
    desenhado.set(tela.querySelector('.nf-ficha'), ficha);
    tela.classList.toggle('nf-no-ligar', ui.estacao === 'ligar');
    passoDesenhado = p;
    elDesenhado = tela.querySelector('.nf-etapa');
    if (p.ligar) p.ligar(elDesenhado, ctx);
    if (p.atualizar) p.atualizar(elDesenhado, ctx);
    travar();
  }
  let passoDesenhado = null, elDesenhado = null;

  // The job is asked to stop; the factory counts as mining until the job's poll reports it done.
  async function pausar() {
    if (pausando || !modelo.minerandoAqui()) return;
    pausando = true;
    atualizar();
    if (!(await modelo.pausarParaEditar())) { pausando = false; atualizar(); }
  }

  // Start and pause from the belt: one start in flight at a time, and a press within a second of a
  // start does not pause what was just started.
  let partindo = false;
  let partiuEm = 0;
  async function ligarOuPausar() {
    if (partindo) return;
    if (modelo.minerandoAqui()) {
      if (Date.now() - partiuEm < 1000) return;
      await pausar();
      return;
    }
    if (ui.estacao !== 'ligar') entrar('ligar');
    partindo = true;
    desenhar();
    try {
      const job = await modelo.minerarAgora();
      if (job) {
        partiuEm = Date.now();
        ctx.laudo = null;
        document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: run.id, jobId: job.id } }));
      }
    } finally {
      partindo = false;
      desenhar();
    }
  }

  function clique(ev) {
    const el = ev.target.closest('[data-chave-ligar],[data-chave],[data-abrir],[data-aba],[data-ir],[data-avancado],[data-proximo],[data-voltar],[data-pausar],[data-saltar-proximo],[data-saltar-lista]');
    if (!el || el.disabled) return;
    if (el.hasAttribute('data-saltar-proximo')) { tela.querySelector('.nf-proximo')?.focus(); return; }
    if (el.hasAttribute('data-saltar-lista')) { banco.focarLista(); return; }
    const visiveis = estacoesVisiveis(ui.avancado);
    if (el.hasAttribute('data-chave')) return;
    if (el.hasAttribute('data-chave-ligar')) { ligarOuPausar(); return; }
    if (el.hasAttribute('data-pausar')) { pausar(); return; }
    if (el.dataset.abrir) { ctx.abrir(el.dataset.abrir); return; }
    if (el.dataset.aba) { ui.aba = el.dataset.aba === 'mina' ? 'mina' : 'ficha'; pintarLados(); return; }
    if (el.dataset.ir) {
      // "station" or "station:row": a row elsewhere opens there and is scrolled into view.
      const [e, l] = el.dataset.ir.split(':');
      if (ESTACOES_AVANCADAS.has(e) && !ui.avancado && l) trocarAvancado(true);
      const vis = estacoesVisiveis(ui.avancado);
      if (!estacaoAlcancavel(vis, ui.visitadas, ui.feitas, e) && !(l && ui.visitadas.has(e))) return;
      if (e !== ui.estacao) { entrar(e); focarEstacaoDepois = true; }
      if (l) {
        focarEstacaoDepois = true;
        if (AVANCADAS.has(l) && !ui.avancado) trocarAvancado(true);
        ui.aberta = l;
        ui.vistas.add(l);
      }
      desenhar();
      if (l) tela.querySelector(`.nf-q[data-linha="${l}"]`)?.scrollIntoView({ block: 'nearest' });
      return;
    }
    if (el.hasAttribute('data-avancado')) { trocarAvancado(!ui.avancado); desenhar(); return; }
    const i = visiveis.indexOf(ui.estacao);
    if (el.hasAttribute('data-proximo') && i < visiveis.length - 1) { ui.feitas.add(ui.estacao); entrar(visiveis[i + 1]); focarEstacaoDepois = true; desenhar(); }
    if (el.hasAttribute('data-voltar') && i > 0) { entrar(visiveis[i - 1]); focarEstacaoDepois = true; desenhar(); }
  }
  tela.addEventListener('click', clique);
  if (chave) chave.addEventListener('click', clique);

  const ouvintes = {
    'qn:mineracao': (ev) => {
      const { job, run: r } = ev.detail || {};
      if (!r || String(r.id) !== String(run.id)) return;
      if (job && (job.status === 'pronto' || job.status === 'erro')) {
        ctx.laudo = { runId: run.id, texto: job.note || job.nota_rodada || '', erro: job.status === 'erro' ? job.error || '' : '' };
        ctx.job = null;
        if (state.activeMine && String(state.activeMine.runId) === String(run.id)) state.activeMine = null;
        // The finished round is now the factory's last one.
        api('/api/runs/' + run.id).then((det) => { ctx.run = Object.assign({}, ctx.run, det); atualizar(); }).catch(() => {});
      } else if (job) {
        ctx.laudo = null;
        ctx.job = job;
      }
      ctx.run = Object.assign({}, ctx.run, r);
      atualizar();
    },
    'qn:minerando': (ev) => { if (ev.detail && String(ev.detail.runId) === String(run.id)) atualizar(); },
    // The guided tour opens the station and row it points at, and the wizard restores its view after.
    'qn:irpara': (ev) => {
      const d = ev.detail || {};
      if (avancadoAntesDoTour === null) avancadoAntesDoTour = ui.avancado;
      if (d.avancado && !ui.avancado) trocarAvancado(true);
      if (d.linha) {
        const dono = Object.keys(LINHAS).find((e) => LINHAS[e].includes(d.linha));
        if (dono && dono !== ui.estacao && ESTACOES.includes(dono)) entrar(dono);
        if (linhasVisiveis(ui.estacao, ui.avancado).includes(d.linha)) { ui.aberta = d.linha; ui.vistas.add(d.linha); }
      } else if (d.estacao && ESTACOES.includes(d.estacao)) entrar(d.estacao);
      desenhar();
    },
    'qn:irparafim': () => {
      if (avancadoAntesDoTour === false && ui.avancado) trocarAvancado(false);
      avancadoAntesDoTour = null;
      desenhar();
    },
  };
  for (const [nome, fn] of Object.entries(ouvintes)) document.addEventListener(nome, fn);

  (async () => {
    modelo = await import('/web/screens/configuracao.js');
    if (modelo.CSS_BATERIA && !document.getElementById('css-bateria')) document.head.insertAdjacentHTML('beforeend', modelo.CSS_BATERIA);
    faixaHTML = (await import('/web/screens/fabrica/passo_ligar.js')).lgrFaixaHTML;
    await import('/web/screens/fabrica/passo_mercado.js');
    await import('/web/screens/fabrica/passo_construcao.js');
    await Promise.all(['passo_risco', 'passo_alvo', 'passo_saidas', 'passo_filtros', 'passo_robustez'].map((m) => import(`/web/screens/fabrica/${m}.js`)));
    const dados = await modelo.abrirConfiguracao(run);
    Object.assign(ctx, { ativos: dados.ativos, familias: dados.familias, catalogo: dados.catalogo, filtros: dados.filtros });
    await pedirMedidas(true);
    if (destruida || !document.contains(tela)) return;
    const visiveis = estacoesVisiveis(ui.avancado);
    // A factory reopened with a saved configuration keeps every station it was given open.
    const gravada = modelo.configuracaoGravada();
    const ate = gravada ? visiveis.length - 1 : visiveis.indexOf(ui.estacao);
    for (const e of visiveis.slice(0, Math.max(ate, visiveis.indexOf(ui.estacao)))) { ui.visitadas.add(e); ui.feitas.add(e); }
    if (gravada) ui.visitadas.add(visiveis[visiveis.length - 1]);
    // The stations passed when this factory was last open here stay open.
    const lugar = lugarLembrado(run.id);
    if (lugar) {
      for (const e of lugar.feitas) if (ESTACOES.includes(e)) ui.feitas.add(e);
      for (const e of lugar.visitadas) if (ESTACOES.includes(e)) ui.visitadas.add(e);
    }
    montada = true;
    entrar(ui.estacao);
    // A wizard opened with the focus nowhere (a new factory, a factory opened from the list) takes it.
    const semFoco = focoSolto();
    desenhar();
    if (semFoco && focoSolto()) focarEstacao();
  })();

  return {
    destruir() {
      if (destruida) return;
      destruida = true;
      clearTimeout(medidasTimer);
      for (const [nome, fn] of Object.entries(ouvintes)) document.removeEventListener(nome, fn);
      if (passoDesenhado && passoDesenhado.sair && elDesenhado) passoDesenhado.sair(elDesenhado, ctx);
      if (modelo) modelo.salvarPendente();
      tela.remove();
    },
    estacao: () => ui.estacao,
    irPara(e) { if (!destruida) ctx.irPara(e); },
    ctx,
  };
}

