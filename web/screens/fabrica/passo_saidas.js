// The exits station: trailing stop, break-even, exit after bars, maximum days in a trade, Friday
// close and no Friday entries. Each row has a switch; advanced mode also shows its settings.
import { t, tn, esc } from '/web/app.js';
import { registrarPasso } from '/web/screens/fabrica/passos.js';
import { ganhoNoAlvo } from '/web/screens/fabrica/contas.js';
import { faixaPonto } from '/web/screens/fabrica/faixa.js';
import { fichaTrade, fichaFaixaDolar, fichaN, fichaFaixa } from '/web/screens/fabrica/ficha.js';
import { tempoDeBarras } from '/web/screens/tempo.js';
import {
  lerCampo, viva, reviver, esquecerAoSair, aoClicarBotao, umaVez,
} from '/web/screens/fabrica/secoes.js';
// chaves: nf.saidas.quando nf.saidas.quando.ajuda nf.saidas.gatilho nf.saidas.gatilho.ajuda nf.saidas.trail.dist nf.saidas.folga nf.saidas.arma nf.saidas.bars.depois nf.saidas.hold.depois nf.saidas.hora

// chaves: nf.saidas.modo.maybe nf.saidas.modo.always
// Number fields: pair or single, whole or not, the validity test, the model's limit kind and the
// range the model keeps (where a refusal's example is taken from).
const CAMPOS = {
  trail_range: { par: true, inteiro: false, ok: (v) => v > 0, rotulo: 'nf.saidas.trail.dist' },
  be_buf_range: { par: true, inteiro: false, ok: (v) => v >= 0, min: 0, rotulo: 'nf.saidas.folga' },
  be_ativ_range: { par: true, inteiro: false, ok: () => true, limite: 'be_ativ', min: 0.1, rotulo: 'nf.saidas.arma' },
  exit_bars: { par: true, inteiro: true, ok: (v) => v >= 1, min: 1, rotulo: 'nf.saidas.bars.depois' },
  max_hold_days: { par: false, inteiro: true, ok: () => true, limite: 'max_hold_days', min: 0, rotulo: 'nf.saidas.hold.depois' },
  friday_close_hour: { par: false, inteiro: true, ok: () => true, limite: 'friday_hour', min: 0, max: 23, rotulo: 'nf.saidas.hora' },
  friday_no_entry_hour: { par: false, inteiro: true, ok: () => true, limite: 'friday_hour', min: 0, max: 23, rotulo: 'nf.saidas.hora' },
};

const ligada = (l, c) => ({
  trail: c.trail_mode && c.trail_mode !== 'off', be: c.be_mode && c.be_mode !== 'off', bars: !!c.exit_bars_on,
  hold: !!c.max_hold_on, fri: !!c.friday_close, frin: !!c.friday_noentry_on,
})[l];
const faixaTxt = (r) => (Array.isArray(r) && r.length === 2 ? fichaFaixa(fichaN(r[0]), fichaN(r[1])) : '—');
const memorias = new WeakMap();
const memoria = (ctx) => { if (!memorias.has(ctx.ui)) memorias.set(ctx.ui, { trail_mode: 'maybe', be_mode: 'maybe' }); return memorias.get(ctx.ui); };

function frase(l, c) {
  if (l === 'trail') return t('nf.saidas.trail.diz', { faixa: faixaTxt(c.trail_range) });
  if (l === 'be') return t('nf.saidas.be.diz');
  if (l === 'bars') return t('nf.saidas.bars.diz', { faixa: faixaTxt(c.exit_bars) });
  if (l === 'hold') return c.max_hold_days > 0 ? tn('nf.saidas.hold.diz', c.max_hold_days) : t('nf.saidas.hold.diz.sem');
  if (l === 'fri') return t('nf.saidas.fri.diz', { h: c.friday_close_hour });
  if (l === 'frin') return t('nf.saidas.frin.diz', { h: c.friday_no_entry_hour });
  return '';
}

function campoHTML(chave, c, unidade) {
  const d = CAMPOS[chave];
  const rot = t(d.rotulo);
  const un = `<span class="nf-fxu">${esc(unidade)}</span>`;
  if (!d.par) return `<label class="nf-campo"><span>${esc(rot)}</span><input class="inp" inputmode="numeric" data-saida="${chave}" value="${esc(fichaN(c[chave]))}" aria-label="${esc(rot)}">${un}</label>`;
  const caixa = (i, k) => `<label class="nf-fxb"><span class="nf-fxl">${esc(t(k))}</span><input class="inp" inputmode="decimal" data-saida="${chave}" data-ponta="${i}" value="${esc(fichaN(c[chave][i]))}" aria-label="${esc(rot + ' ' + t(k))}">${un}</label>`;
  return `<div class="nf-campo-par"><span>${esc(rot)}</span>${caixa(0, 'nf.faixa.de')}${caixa(1, 'nf.faixa.ate')}</div>`;
}

function escolhaHTML(titulo, ajuda, membro, valores, atual) {
  return `<div class="nf-seg-t">${esc(t(titulo))}<button type="button" class="nf-qq" data-ajuda="${esc(t(ajuda))}" aria-label="${esc(t(ajuda))}">?</button></div>`
    + `<div class="nf-seg" role="group">${valores.map(([v, r]) => `<button type="button" class="nf-opc${atual === v ? ' on' : ''}" aria-pressed="${atual === v}" data-${membro}="${v}">${esc(r)}</button>`).join('')}</div>`;
}

const dinheiroDe = (ctx, r) => { const f = fichaTrade(ctx); const g = f.usd && ganhoNoAlvo(f.usd, r); return g ? fichaFaixaDolar(g[0], g[1]) : '—'; };

function secoes(l, ctx) {
  const c = ctx.cfg;
  const s = { frase: `<p class="nf-diz">${esc(frase(l, c))}</p>` };
  if (!ctx.ui.avancado) return s;
  const modos = [['maybe', t('nf.saidas.modo.maybe')], ['always', t('nf.saidas.modo.always')]];
  if (l === 'trail') s.ajustes = escolhaHTML('nf.saidas.quando', 'nf.saidas.quando.ajuda', 'trail-modo', modos, c.trail_mode) + campoHTML('trail_range', c, 'ATR');
  if (l === 'be') {
    const r = c.be_gatilho === 'r';
    s.ajustes = escolhaHTML('nf.saidas.quando', 'nf.saidas.quando.ajuda', 'be-modo', modos, c.be_mode)
      + escolhaHTML('nf.saidas.gatilho', 'nf.saidas.gatilho.ajuda', 'gatilho', [['atr', 'ATR'], ['r', t('nf.saidas.gatilho.r')]], c.be_gatilho)
      + `<div class="nf-seg-t">${esc(t('nf.saidas.folga'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.saidas.folga.ajuda'))}" aria-label="${esc(t('nf.saidas.folga.ajuda'))}">?</button></div>`
      + campoHTML('be_buf_range', c, r ? '×' : 'ATR')
      + (r ? `<p class="nf-usd">${esc(t('nf.saidas.folga.usd', { v: dinheiroDe(ctx, c.be_buf_range) }))}</p>`
        + campoHTML('be_ativ_range', c, '×') + `<p class="nf-usd">${esc(t('nf.saidas.arma.usd', { v: dinheiroDe(ctx, c.be_ativ_range) }))}</p>`
        + `<div class="nf-linha-sw"><button type="button" class="nf-sw" role="switch" aria-checked="${!!c.be_degrau}" data-degrau aria-label="${esc(t('nf.saidas.degrau'))}"></button>`
        + `<span>${esc(t('nf.saidas.degrau'))}</span><button type="button" class="nf-qq" data-ajuda="${esc(t('nf.saidas.degrau.ajuda'))}" aria-label="${esc(t('nf.saidas.degrau.ajuda'))}">?</button></div>` : '');
  }
  if (l === 'bars') {
    const [a, b] = c.exit_bars.map((x) => tempoDeBarras(x, c.timeframe));
    const tempo = a && b ? (a === b ? a : t('nf.ficha.faixa', { a, b })) : '—';
    s.ajustes = `<div class="nf-seg-t">${esc(t('nf.saidas.bars.depois'))}<button type="button" class="nf-qq" data-ajuda="${esc(t('nf.saidas.bars.tempo.ajuda'))}" aria-label="${esc(t('nf.saidas.bars.tempo.ajuda'))}">?</button></div>`
      + campoHTML('exit_bars', c, t('nf.saidas.bars.un')) + `<p class="nf-usd">${esc(t('nf.saidas.bars.tempo', { tempo }))}</p>`;
  }
  if (l === 'hold') s.ajustes = campoHTML('max_hold_days', c, t('nf.saidas.hold.un'));
  if (l === 'fri') s.ajustes = campoHTML('friday_close_hour', c, t('nf.saidas.hora.un'));
  if (l === 'frin') s.ajustes = campoHTML('friday_no_entry_hour', c, t('nf.saidas.hora.un'));
  return s;
}

function escrever(ctx, chave, ponta, entrada) {
  const d = CAMPOS[chave];
  if (!d) return;
  let v = lerCampo(entrada, ctx, { inteiro: !!d.inteiro, min: d.min, max: d.max });
  if (v === null) return;
  // A whole-number field refused a decimal already; the others keep two decimals.
  if (!d.inteiro) v = Math.round(v * 100) / 100;
  if (!d.ok(v)) return;
  if (d.limite) v = ctx.acoes.limitarSaida(d.limite, v);
  ctx.mudar((c) => {
    if (!d.par) { c[chave] = v; return; }
    const atual = Array.isArray(c[chave]) && c[chave].length === 2 ? c[chave] : [v, v];
    c[chave] = faixaPonto(atual, ponta, v);
  });
}

export const PASSO_SAIDAS = {
  estacao: 'saidas',
  valor(l, ctx) {
    const c = ctx.cfg;
    if (!ligada(l, c)) return esc(t('nf.desligado'));
    if (l === 'trail' || l === 'be') return esc(t((l === 'trail' ? c.trail_mode : c.be_mode) === 'always' ? 'nf.saidas.modo.always' : 'nf.saidas.modo.maybe'));
    if (l === 'bars') return esc(t('nf.saidas.bars.valor', { faixa: faixaTxt(c.exit_bars) }));
    if (l === 'hold') return esc(c.max_hold_days > 0 ? tn('nf.saidas.hold.valor', c.max_hold_days) : t('nf.saidas.hold.valor.sem'));
    return esc(t('nf.saidas.sexta.valor', { h: l === 'fri' ? c.friday_close_hour : c.friday_no_entry_hour }));
  },
  chave(l, ctx) { return { ligada: !!ligada(l, ctx.cfg) }; },
  linha() { return { destaque: '' }; },
  corpo(l, ctx) {
    const s = secoes(l, ctx);
    return viva('frase', s.frase) + viva('ajustes', s.ajustes || '');
  },
  // Every press is taken on the station's element, bound once: a row opened or answered in place
  // calls this again.
  ligar(el, ctx) {
    if (!umaVez(el, 'saidas')) return;
    aoClicarBotao(el, (b, d, ev) => {
      const c = ctx.cfg;
      const l = b.dataset.chave;
      if (l) {
        ev.preventDefault();
        if (l === 'trail' || l === 'be') ctx.mudar((k) => ctx.acoes.alternarSaidaDinamica(k, l + '_mode', memoria(ctx), ctx.ui.avancado));
        else {
          const m = { bars: 'exit_bars_on', hold: 'max_hold_on', fri: 'friday_close', frin: 'friday_noentry_on' }[l];
          if (m) ctx.mudar((k) => { k[m] = !k[m]; });
        }
      } else if (b.dataset.trailModo && b.dataset.trailModo !== c.trail_mode) ctx.mudar((k) => { k.trail_mode = b.dataset.trailModo; });
      else if (b.dataset.beModo && b.dataset.beModo !== c.be_mode) ctx.mudar((k) => { k.be_mode = b.dataset.beModo; });
      else if (b.dataset.gatilho && b.dataset.gatilho !== c.be_gatilho) ctx.mudar((k) => ctx.acoes.trocarGatilhoDoBreakEven(k, b.dataset.gatilho));
      else if (b.hasAttribute('data-degrau')) ctx.mudar((k) => { k.be_degrau = !k.be_degrau; });
    });
    el.addEventListener('change', (ev) => {
      const i = ev.target.closest('input[data-saida]');
      if (i) escrever(ctx, i.dataset.saida, Number(i.dataset.ponta || 0), i);
    });
    esquecerAoSair(el, () => this.atualizar(el, ctx));
  },
  atualizar(el, ctx) { if (ctx.ui.aberta) reviver(el, secoes(ctx.ui.aberta, ctx)); },
};
registrarPasso(PASSO_SAIDAS);
