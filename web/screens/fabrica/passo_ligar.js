// The launch station: the start button, the report of the last round, the path of the current
// round as a list, and the scene that pictures what the factory is doing.
import { t, n, esc, semMovimento } from '/web/app.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import { caminhoDaRodada } from '/web/screens/fabrica/caminho.js';
import { criarCena, receitaDaFabrica } from '/web/screens/fabrica/cena_ligar.js';
import { verbete, CHECKS_DEF } from '/web/screens/configuracao.js';

// The banner shown above the other stations while the factory mines.
// chaves: nf.minerando.texto nf.minerando.pausar nf.minerando.pausando
export function lgrFaixaHTML(minerando, pausando) {
  if (!minerando) return '';
  return `<div class="nf-faixa" role="status"><span class="nf-faixa-luz" aria-hidden="true"></span><span>${esc(t('nf.minerando.texto'))}</span>`
    + `<button type="button" class="btn ghost" data-pausar${pausando ? ' disabled aria-busy="true"' : ''}>`
    + `${esc(t(pausando ? 'nf.minerando.pausando' : 'nf.minerando.pausar'))}</button></div>`;
}

export function lgrLaudoHTML(laudo, mostrar, minerando) {
  if (!laudo || !mostrar || minerando) return '';
  const texto = laudo.texto ? `<div class="nf-lg-laudo-txt" role="status">${esc(laudo.texto)}</div>` : '';
  const erro = laudo.erro ? `<div class="nf-lg-laudo-erro" role="alert">${esc(laudo.erro)}</div>` : '';
  return texto || erro ? `<div class="nf-lg-laudo">${texto}${erro}</div>` : '';
}

const ehEtapa = (caminho, chave) => caminho.etapas.some((e) => e.key === chave);

// The item that follows the work: "mina" while candidates are mined, the running stage during the
// robustness phase, the last stage once the round is done.
export function lgrVivaDe(caminho, rodada) {
  const fase = rodada && rodada.fase;
  if (fase === 'fim') return caminho.etapas.length ? caminho.etapas[caminho.etapas.length - 1].key : 'mina';
  if (fase !== 'robustez') return 'mina';
  const viva = rodada.etapa_viva ? String(rodada.etapa_viva) : null;
  if (viva && ehEtapa(caminho, viva)) return viva;
  const primeira = caminho.etapas.find((e) => e.estado === 'viva');
  return primeira ? primeira.key : 'mina';
}

// chaves: nf.caminho.de nf.caminho.informa nf.caminho.pula
export function lgrNumeroDa(caminho, item) {
  if (item === 'mina') return t('nf.caminho.de', { a: n(caminho.logo.candidatas), b: caminho.logo.meta > 0 ? n(caminho.logo.meta) : '—' });
  const e = caminho.etapas.find((x) => x.key === item);
  if (!e) return '—';
  if (e.estado === 'informa') return t('nf.caminho.informa');
  if (e.estado === 'pula') return t('nf.caminho.pula');
  if (e.estado === 'feita') return t('nf.caminho.de', { a: n(e.passaram), b: n(e.entraram) });
  if (e.estado === 'viva') return t('nf.caminho.de', { a: '—', b: n(e.entraram) });
  return '—';
}

function barraHTML(fracao) {
  const f = Math.max(0, Math.min(1, Number(fracao) || 0));
  return `<span class="nf-lg-barra" aria-hidden="true"><i style="width:${(f * 100).toFixed(1)}%"></i></span>`;
}

// chaves: nf.caminho.rotulo nf.caminho.candidatas nf.caminho.aprovadas
export function lgrListaHTML(caminho, visto) {
  const fase = caminho.fase;
  const classeMina = !caminho.temRodada ? 'espera' : fase === 'candidatas' ? 'viva' : 'feita';
  const item = (chave, classes, rotulo, numero, barra, ok, extra = '') => `<li${ok ? ' class="ok"' : ''}>`
    + `<button type="button" class="nf-lg-item ${classes}${visto === chave ? ' ver' : ''}" data-item="${esc(chave)}" title="${esc(rotulo)}" aria-pressed="${visto === chave}"${extra}>`
    + `<span class="nf-lg-nome">${esc(rotulo)}</span><span class="nf-lg-num">${esc(numero)}</span>${barra}</button></li>`;
  const linhas = [item('mina', 'mina ' + classeMina, t('nf.caminho.candidatas'), lgrNumeroDa(caminho, 'mina'), barraHTML(caminho.logo.cheio),
    caminho.temRodada && fase !== 'candidatas')];
  for (const e of caminho.etapas) {
    const barra = e.estado === 'feita' && e.entraram > 0 ? barraHTML(e.passaram / e.entraram) : '';
    linhas.push(item(e.key, 'etapa ' + e.estado, e.rotulo, lgrNumeroDa(caminho, e.key), barra, e.estado === 'feita'));
  }
  linhas.push(item('aprovadas', 'fim', t('nf.caminho.aprovadas'), n(caminho.aprovadas), '', false, ' aria-controls="bankbody"'));
  return `<ol class="nf-lg-lista" aria-label="${esc(t('nf.caminho.rotulo'))}">${linhas.join('')}</ol>`;
}

export function lgrChaveDaLista(caminho, visto) {
  return JSON.stringify([visto, caminho.fase, caminho.logo.candidatas, caminho.logo.meta, caminho.logo.cheio, caminho.aprovadas,
    caminho.etapas.map((e) => [e.key, e.estado, e.entraram, e.passaram])]);
}

// What the scene shows for the viewed item.
export function lgrInfoDaCena(caminho, rodada, visto, minerando) {
  if (visto === 'mina' || !ehEtapa(caminho, visto)) {
    const fase = rodada && rodada.fase;
    return {
      chave: 'mina', rotulo: t('nf.caminho.candidatas') + ', ' + lgrNumeroDa(caminho, 'mina'),
      info: { minerando: minerando && (!fase || fase === 'candidatas'), parado: !minerando, nivel: caminho.logo.cheio },
    };
  }
  const e = caminho.etapas.find((x) => x.key === visto);
  const tipo = e.estado === 'informa' || e.estado === 'pula' ? (e.estado === 'informa' ? 'info' : 'pula')
    : (e.estado === 'feita' || e.estado === 'viva') && e.entraram > 0 ? '' : 'espera';
  let razao = null;
  if (e.estado === 'feita' && e.entraram > 0) razao = e.passaram / e.entraram;
  else if (e.estado === 'viva' && e.entraram > 0) razao = (e.entraram - e.morreram) / e.entraram;
  return { chave: e.key.split('#')[0], rotulo: e.rotulo + ', ' + lgrNumeroDa(caminho, e.key), info: { tipo, razao, parado: !minerando } };
}

// The round shown: the running job's while this factory mines, else the factory's last one.
function rodadaDe(ctx) {
  if (ctx.minerando()) {
    const r = ctx.job && ctx.job.rodada;
    return r && typeof r === 'object' && r.fase ? r : null;
  }
  let u = ctx.run && ctx.run.ultima_rodada;
  if (!u && ctx.run && ctx.run.config_json) {
    try {
      const c = typeof ctx.run.config_json === 'string' ? JSON.parse(ctx.run.config_json) : ctx.run.config_json;
      u = c && c.ultima_rodada;
    } catch (e) { u = null; }
  }
  if (typeof u === 'string') { try { u = JSON.parse(u); } catch (e) { u = null; } }
  return u && typeof u === 'object' && u.fase ? u : null;
}

function aprovadasDe(ctx) {
  const r = Number(ctx.run && ctx.run.n_approved);
  const j = Number(ctx.job && ctx.job.n_approved);
  return Math.max(Number.isFinite(r) ? r : 0, ctx.minerando() && Number.isFinite(j) ? j : 0);
}

const POWER = '<svg viewBox="0 0 24 24" width="15" height="15" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round">'
  + '<path d="M12 3v8"/><path d="M6.3 6.8a8 8 0 1 0 11.4 0"/></svg>';

// Per drawn station: the scene, the observers, the user's choice of item and what was last drawn.
const vivo = new WeakMap();

function voar(origem, alvo, k, aoChegar) {
  const de = origem.getBoundingClientRect();
  const para = alvo.getBoundingClientRect();
  const x0 = de.left + de.width * 0.72;
  const y0 = de.top + de.height * 0.55;
  const x1 = para.left + para.width / 2;
  const y1 = para.top + para.height / 2;
  const mx = x0 + (x1 - x0) * 0.45;
  const my = Math.min(y0, y1) - 90;
  const ficha = document.createElement('span');
  ficha.className = 'nf-lg-ficha';
  ficha.style.cssText = `position:fixed;left:0;top:0;width:14px;height:3px;border-radius:2px;background:var(--marca);pointer-events:none;z-index:50`;
  document.body.appendChild(ficha);
  const anim = ficha.animate([
    { transform: `translate(${x0}px,${y0}px) scale(1.6)`, opacity: 1 },
    { transform: `translate(${mx}px,${my}px) scale(1.2)`, opacity: 0.9, offset: 0.35 },
    { transform: `translate(${x1}px,${y1}px) scale(0.7)`, opacity: 0.4 },
  ], { duration: 1000, delay: k * 150, easing: 'cubic-bezier(.45,0,.6,1)', fill: 'forwards' });
  anim.onfinish = () => { ficha.remove(); aoChegar(); };
  anim.oncancel = () => ficha.remove();
  return anim;
}

export const PASSO_LIGAR = {
  estacao: 'ligar',
  valor: () => '',
  chave: () => null,
  corpo() {
    return `<div class="nf-lg"><div class="nf-lg-esq">`
      + `<button type="button" class="btn g nf-lg-ligar" data-ligar>${POWER}<span>${esc(t('nf.ligar.botao'))}</span></button>`
      + '<div class="nf-lg-laudo-host"></div><div class="nf-lg-lista-host"></div></div>'
      + '<div class="nf-lg-centro"><canvas class="nf-lg-cena" role="img"></canvas></div></div>';
  },
  ligar(el, ctx) {
    const canvas = el.querySelector('.nf-lg-cena');
    const estilo = getComputedStyle(document.documentElement);
    const cena = criarCena(canvas, { cor: (nome) => estilo.getPropertyValue(nome).trim(), reduz: semMovimento });
    const s = { cena, escolha: null, chaveLista: null, laudo: null, viva: null, candidatas: null, aprovadas: null, minerava: false, voos: [], primeira: true };
    vivo.set(el, s);
    el.addEventListener('click', (ev) => {
      if (ev.target.closest('[data-ligar]')) { ctx.ligarMineracao(); return; }
      const b = ev.target.closest('[data-item]');
      if (!b) return;
      const item = b.dataset.item;
      if (item === 'aprovadas') { if (ctx.banco && ctx.banco.abrirAprovadas) ctx.banco.abrirAprovadas(); return; }
      const padrao = s.padrao || 'mina';
      const visto = s.escolha || padrao;
      s.escolha = item === visto || item === padrao ? null : item;
      PASSO_LIGAR.atualizar(el, ctx);
    });
    const medir = () => { cena.medir(); if (semMovimento()) cena.quadro(0); };
    s.redim = new ResizeObserver(medir);
    s.redim.observe(canvas);
    s.redim.observe(el);
    s.tema = new MutationObserver(() => { cena.tema(); if (semMovimento()) cena.quadro(0); });
    s.tema.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'class'] });
  },
  atualizar(el, ctx) {
    const s = vivo.get(el);
    if (!s) return;
    const minerando = ctx.minerando();
    if (minerando && !s.minerava) s.escolha = null;
    // 1. The start button.
    const botao = el.querySelector('[data-ligar]');
    const tinhaFoco = botao && document.activeElement === botao;
    botao.hidden = minerando;
    if (minerando && tinhaFoco) { const sw = document.querySelector('[data-chave-ligar]'); if (sw) sw.focus(); }
    // 2. The report and the list.
    const rodada = rodadaDe(ctx);
    const caminho = caminhoDaRodada({
      rodada, checks: ctx.cfg.checks, xmSymbols: ctx.cfg.xm_symbols, aprovadasDaFabrica: aprovadasDe(ctx), meta: ctx.cfg.target_results, t,
    });
    const viva = lgrVivaDe(caminho, rodada);
    s.padrao = minerando ? viva : 'mina';
    const visto = s.escolha && (s.escolha === 'mina' || ehEtapa(caminho, s.escolha)) ? s.escolha : s.padrao;
    const laudo = lgrLaudoHTML(ctx.laudo, true, minerando);
    if (laudo !== s.laudo) { el.querySelector('.nf-lg-laudo-host').innerHTML = laudo; s.laudo = laudo; }
    const chave = lgrChaveDaLista(caminho, visto);
    const hostLista = el.querySelector('.nf-lg-lista-host');
    if (chave !== s.chaveLista) {
      const focado = document.activeElement && hostLista.contains(document.activeElement) ? document.activeElement.dataset.item : null;
      hostLista.innerHTML = lgrListaHTML(caminho, visto);
      s.chaveLista = chave;
      if (focado) { const b = hostLista.querySelector(`[data-item="${CSS.escape(focado)}"]`); if (b) b.focus(); }
    }
    // 3. A list taller than its box.
    const lista = hostLista.firstElementChild;
    el.querySelector('.nf-lg').classList.toggle('apertado', !!lista && lista.scrollHeight > lista.clientHeight + 1
      && getComputedStyle(lista).overflowY !== 'visible');
    // 4. The scene's view.
    const vista = lgrInfoDaCena(caminho, rodada, visto, minerando);
    s.cena.receita(receitaDaFabrica({ cfg: ctx.cfg, paleta: ctx.cfg.blocks, categorias: ctx.catalogo && ctx.catalogo.categorias,
      mtfDoCatalogo: ctx.catalogo && ctx.catalogo.mtf_timeframes, curto: (b) => (verbete(b) || {}).curto, checksDef: CHECKS_DEF }));
    s.cena.por(vista.chave, vista.info);
    const canvas = el.querySelector('.nf-lg-cena');
    canvas.setAttribute('aria-label', vista.rotulo);
    // 5. Keep the live item in sight.
    if (minerando && !s.primeira && viva !== s.viva) {
      const b = hostLista.querySelector(`[data-item="${CSS.escape(viva)}"]`);
      if (b) b.scrollIntoView({ block: 'nearest' });
    }
    // 6. A candidate was found.
    if (minerando && s.candidatas !== null && caminho.logo.candidatas > s.candidatas) s.cena.achou();
    // 7. Approved strategies fly to the bank.
    if (s.aprovadas !== null && caminho.aprovadas > s.aprovadas) {
      const alvo = ctx.banco && ctx.banco.alvo ? ctx.banco.alvo() : null;
      const chegou = () => {
        alvo.classList.remove('chegou');
        void alvo.offsetWidth;  // restarts the arrival animation
        alvo.classList.add('chegou');
      };
      if (alvo) {
        if (semMovimento() || !canvas.animate) chegou();
        else for (let k = 0; k < Math.min(3, caminho.aprovadas - s.aprovadas); k++) s.voos.push(voar(canvas, alvo, k, chegou));
      }
    }
    s.viva = viva;
    s.candidatas = caminho.logo.candidatas;
    s.aprovadas = caminho.aprovadas;
    s.minerava = minerando;
    s.primeira = false;
    // 8. Run the scene, or one still frame.
    if (semMovimento()) { s.cena.parar(); s.cena.quadro(0); } else s.cena.ligar();
  },
  sair(el) {
    const s = vivo.get(el);
    if (!s) return;
    s.cena.parar();
    for (const a of s.voos) a.cancel();
    s.redim.disconnect();
    s.tema.disconnect();
    vivo.delete(el);
  },
};

registrarPasso(PASSO_LIGAR);
