// The factory wizard: the belt of stations, the rows of the current station, the footer and the
// advanced switch, over the configuration model. Station modules register with registrarPasso.
import { t, esc, state, api } from '/web/app.js';
import {
  ESTACOES, LINHAS, ORDEM_DE_ABRIR, ESTACOES_AVANCADAS, AVANCADAS, CHAVE, TF_SIMPLES, estacoesVisiveis, estacaoAlcancavel, linhasVisiveis, proximaAbrir,
} from '/web/screens/fabrica/campos.js';
import { esteiraHTML, chaveAvancadoHTML, linhaHTML, peHTML } from '/web/screens/fabrica/esteira.js';

// chaves: nf.estacao.mercado nf.estacao.construcao nf.estacao.risco nf.estacao.alvo nf.estacao.saidas nf.estacao.filtros nf.estacao.robustez nf.estacao.ligar
// chaves: nf.ativo.rotulo nf.ativo.ajuda nf.ccu.rotulo nf.ccu.ajuda nf.tf.rotulo nf.tf.ajuda nf.mtf.rotulo nf.mtf.ajuda nf.conta.rotulo nf.conta.ajuda nf.ref.rotulo nf.ref.ajuda nf.per.rotulo nf.per.ajuda nf.cst.rotulo nf.cst.ajuda nf.fam.rotulo nf.fam.ajuda nf.blk.rotulo nf.blk.ajuda nf.dir.rotulo nf.dir.ajuda nf.cond.rotulo nf.cond.ajuda nf.ord.rotulo nf.ord.ajuda nf.sess.rotulo nf.sess.ajuda nf.reg.rotulo nf.reg.ajuda nf.cap.rotulo nf.cap.ajuda nf.lote.rotulo nf.lote.ajuda nf.stop.rotulo nf.stop.ajuda nf.teto.rotulo nf.teto.ajuda nf.alvo.rotulo nf.alvo.ajuda nf.trail.rotulo nf.trail.ajuda nf.be.rotulo nf.be.ajuda nf.bars.rotulo nf.bars.ajuda nf.hold.rotulo nf.hold.ajuda nf.fri.rotulo nf.fri.ajuda nf.frin.rotulo nf.frin.ajuda nf.crit.rotulo nf.crit.ajuda nf.fil.rotulo nf.fil.ajuda nf.cota.rotulo nf.cota.ajuda nf.rig.rotulo nf.rig.ajuda nf.etp.rotulo nf.etp.ajuda
export const PASSOS = {};
const CHAVES_DAS_MEDIDAS = ['symbol', 'broker', 'timeframe', 'date_from', 'date_to'];
export function registrarPasso(m) { PASSOS[m.estacao] = m; }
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
  let modelo = null;
  let desenhado = null;  // the drawn station: element and module
  let pausando = false;
  let girava = false;
  let avancadoAntesDoTour = null;
  const ui = {
    estacao: ESTACOES.includes(estacao) ? estacao : 'mercado', aberta: null, vistas: new Set(), visitadas: new Set(), feitas: new Set(),
    avancado: lerAvancado() || ESTACOES_AVANCADAS.has(estacao), guiar: !(Number(run.n_mined_total ?? run.n_mined) > 0),
  };
  const ctx = {
    ui, run, job: null, banco, laudo: laudo && String(laudo.runId) === String(run.id) ? laudo : null,
    get cfg() { return modelo.cfgAtual(); },
    minerando: () => !!(modelo && modelo.minerandoAqui()),
    get pausando() { return pausando; },
    ligarMineracao: () => ligarOuPausar(),
    ativos: [], familias: [], catalogo: { categorias: {}, max_conditions: null, mtf_timeframes: [] }, filtros: [], medidas: null,
    repintar() { if (desenhado && desenhado.p.atualizar) repintarNoLugar(); else desenhar(); },
    mudar(fn) {
      if (modelo.minerandoAqui()) return false;
      const antes = CHAVES_DAS_MEDIDAS.map((k) => modelo.cfgAtual()[k]).join('|');
      fn(modelo.cfgAtual());
      modelo.mexeu();
      if (CHAVES_DAS_MEDIDAS.map((k) => modelo.cfgAtual()[k]).join('|') !== antes) pedirMedidas();
      desenhar();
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

  // Period measures: asked 300 ms after the last change of asset, timeframe or dates; a newer
  // request supersedes an older one. Measures of the same series stay (without their ATR) meanwhile.
  let medidasSeq = 0;
  let medidasTimer = 0;
  let medidasDe = '';
  function pedirMedidas() {
    const c = modelo.cfgAtual();
    const serie = [c.symbol, c.broker, c.timeframe].join('|');
    if (ctx.medidas) ctx.medidas = serie === medidasDe ? { ...ctx.medidas, atr: null } : null;
    clearTimeout(medidasTimer);
    const meu = ++medidasSeq;
    medidasTimer = setTimeout(async () => {
      let m = null;
      try {
        const q = new URLSearchParams({ symbol: c.symbol, broker: c.broker, timeframe: c.timeframe, date_from: c.date_from, date_to: c.date_to });
        m = await api('/api/medidas/periodo?' + q);
      } catch (e) { m = null; }
      if (meu !== medidasSeq || destruida) return;
      ctx.medidas = m && m.ok !== false ? m : null;
      medidasDe = serie;
      ctx.repintar();  // in place: a drawn station that refreshes itself keeps its state
    }, 300);
  }

  function entrar(e) {
    ui.estacao = e;
    ui.visitadas.add(e);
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

  function desenhar() {
    if (destruida || !modelo) return;
    const cfg = modelo.cfgAtual();
    const visiveis = estacoesVisiveis(ui.avancado);
    const alcancavel = (e) => estacaoAlcancavel(visiveis, ui.visitadas, ui.feitas, e);
    const p = passo(ui.estacao);
    const linhas = linhasVisiveis(ui.estacao, ui.avancado).filter((l) => !p.visivel || p.visivel(l, ctx) !== false);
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
    if (desenhado && desenhado.p.sair) desenhado.p.sair(desenhado.el, ctx);
    desenhado = null;
    girava = estadoDaEsteira();
    tela.innerHTML = '<div class="nf-faixa-host"></div>' + (chave ? '' : `<div class="nf-topo">${chaveHTML}</div>`)
      + esteiraHTML({ estacoes: visiveis, atual: ui.estacao, visitadas: ui.visitadas, feitas: ui.feitas, marcadas: estacoesMarcadas(cfg, ui.avancado),
        alcancavel, girando: modelo.minerandoAqui(), pausando })
      + `<div class="nf-palco"><div class="nf-passo"><div class="nf-etapa" data-estacao="${esc(ui.estacao)}">${corpoPasso}</div>`
      + peHTML({ podeVoltar: i > 0, temProximo: i < visiveis.length - 1 }) + '</div></div>';
    tela.classList.toggle('nf-no-ligar', ui.estacao === 'ligar');
    const el = tela.querySelector('.nf-etapa');
    desenhado = { el, p };
    if (p.ligar) p.ligar(el, ctx);
    if (p.atualizar) p.atualizar(el, ctx);
    travar();
  }

  // While this factory mines, other stations are locked under the mining banner; the launch
  // station shows the state itself.
  function travar() {
    const minerando = modelo.minerandoAqui();
    if (!minerando) pausando = false;
    const travada = minerando && ui.estacao !== 'ligar';
    tela.classList.toggle('nf-travada', travada);
    const passoEl = tela.querySelector('.nf-passo');
    if (passoEl) passoEl.inert = travada;
    const faixa = tela.querySelector('.nf-faixa-host');
    if (faixa) faixa.innerHTML = ui.estacao === 'ligar' ? '' : faixaHTML(minerando, pausando);
  }

  // Repaint in place: the drawn station refreshes itself; a change of the mining state redraws.
  function estadoDaEsteira() {
    if (!modelo.minerandoAqui()) pausando = false;
    return modelo.minerandoAqui() + '|' + pausando;
  }
  function repintarNoLugar() {
    if (destruida || !modelo) return;
    if (!desenhado || girava !== estadoDaEsteira()) { desenhar(); return; }
    if (desenhado.p.atualizar) desenhado.p.atualizar(desenhado.el, ctx);
    travar();
  }

  // The job is asked to stop; the factory counts as mining until the job's poll reports it done.
  async function pausar() {
    if (pausando || !modelo.minerandoAqui()) return;
    pausando = true;
    repintarNoLugar();
    if (!(await modelo.pausarParaEditar())) { pausando = false; repintarNoLugar(); }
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
    const el = ev.target.closest('[data-chave-ligar],[data-chave],[data-abrir],[data-ir],[data-avancado],[data-proximo],[data-voltar],[data-pausar]');
    if (!el || el.disabled) return;
    const visiveis = estacoesVisiveis(ui.avancado);
    if (el.hasAttribute('data-chave')) return;
    if (el.hasAttribute('data-chave-ligar')) { ligarOuPausar(); return; }
    if (el.hasAttribute('data-pausar')) { pausar(); return; }
    if (el.dataset.abrir) { ctx.abrir(el.dataset.abrir); return; }
    if (el.dataset.ir) {
      // "station" or "station:row": a row elsewhere opens there and is scrolled into view.
      const [estacao, linha] = el.dataset.ir.split(':');
      if (!estacaoAlcancavel(visiveis, ui.visitadas, ui.feitas, estacao)) return;
      if (linha) {
        if (ui.estacao !== estacao) entrar(estacao);
        if (AVANCADAS.has(linha) && !ui.avancado) trocarAvancado(true);
        ui.aberta = linha;
        ui.vistas.add(linha);
        desenhar();
        const alvo = tela.querySelector(`.nf-q[data-linha="${linha}"]`);
        if (alvo) alvo.scrollIntoView({ block: 'nearest' });
      } else { entrar(estacao); desenhar(); }
      return;
    }
    if (el.hasAttribute('data-avancado')) { trocarAvancado(!ui.avancado); desenhar(); return; }
    const i = visiveis.indexOf(ui.estacao);
    if (el.hasAttribute('data-proximo') && i < visiveis.length - 1) { ui.feitas.add(ui.estacao); entrar(visiveis[i + 1]); desenhar(); }
    if (el.hasAttribute('data-voltar') && i > 0) { entrar(visiveis[i - 1]); desenhar(); }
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
        api('/api/runs/' + run.id).then((det) => { ctx.run = Object.assign({}, ctx.run, det); repintarNoLugar(); }).catch(() => {});
      } else if (job) {
        ctx.laudo = null;
        ctx.job = job;
      }
      ctx.run = Object.assign({}, ctx.run, r);
      repintarNoLugar();
    },
    'qn:minerando': (ev) => { if (ev.detail && String(ev.detail.runId) === String(run.id)) repintarNoLugar(); },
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
    await import('/web/screens/fabrica/passo_mercado.js');
    await import('/web/screens/fabrica/passo_construcao.js');
    faixaHTML = (await import('/web/screens/fabrica/passo_ligar.js')).lgrFaixaHTML;
    const dados = await modelo.abrirConfiguracao(run);
    Object.assign(ctx, { ativos: dados.ativos, familias: dados.familias, catalogo: dados.catalogo, filtros: dados.filtros });
    pedirMedidas();
    if (destruida || !document.contains(tela)) return;
    const visiveis = estacoesVisiveis(ui.avancado);
    for (const e of visiveis.slice(0, visiveis.indexOf(ui.estacao))) { ui.visitadas.add(e); ui.feitas.add(e); }
    entrar(ui.estacao);
    desenhar();
  })();

  return {
    destruir() {
      if (destruida) return;
      destruida = true;
      clearTimeout(medidasTimer);
      if (desenhado && desenhado.p.sair) desenhado.p.sair(desenhado.el, ctx);
      desenhado = null;
      for (const [nome, fn] of Object.entries(ouvintes)) document.removeEventListener(nome, fn);
      if (modelo) modelo.salvarPendente();
      tela.remove();
    },
    estacao: () => ui.estacao,
    irPara(e) { if (!destruida) ctx.irPara(e); },
    ctx,
  };
}

