// The market station: the asset, the timeframe, the account type and the data window.
import { t, esc } from '/web/app.js';
import { registrarPasso } from '/web/screens/nova_fabrica.js';
import { TF_SIMPLES } from '/web/screens/fabrica/campos.js';

// chaves: nf.conta.hedge nf.conta.netting
registrarPasso({
  estacao: 'mercado',
  valor(linha, ctx) {
    const c = ctx.cfg;
    if (linha === 'ativo') return c.symbol ? esc(c.symbol) : '—';
    if (linha === 'tf') return c.timeframe ? esc(c.timeframe) : '—';
    if (linha === 'per') return c.date_from && c.date_to ? esc(c.date_from + ' → ' + c.date_to) : '—';
    if (linha === 'conta') return esc(t('nf.conta.' + (c.platform === 'mt5_netting' ? 'netting' : 'hedge')));
    return '—';
  },
  corpo(linha, ctx) {
    const c = ctx.cfg;
    if (linha === 'tf') {
      const tfs = ctx.ui.avancado ? (c.timeframes.length ? c.timeframes : ['M1', 'M5', 'M15', 'M30', 'H1', 'H4', 'D1']) : TF_SIMPLES;
      return `<div class="nf-ops" role="group">${tfs.map((tf) => `<button type="button" class="btn${tf === c.timeframe ? ' g' : ''}" data-tf="${esc(tf)}" aria-pressed="${tf === c.timeframe}">${esc(tf)}</button>`).join('')}</div>`;
    }
    if (linha === 'ativo' && !c.symbol) return `<p class="nf-vazio">${esc(t('nf.ativo.sem_dados'))}</p>`;
    return '';
  },
  ligar(el, ctx) {
    for (const b of el.querySelectorAll('[data-tf]')) {
      b.addEventListener('click', () => { ctx.mudar((c) => { c.timeframe = b.dataset.tf; }); ctx.responder('tf'); });
    }
  },
});
