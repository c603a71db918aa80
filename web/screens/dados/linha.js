// A catalogue row opened: older history, the time zone of a CSV asset, the accounts with their
// commissions, and the frequency panel.
import { api, esc, t, tn, n, dinheiro, toast } from '/web/app.js';
import { json } from '/web/base.js';
import { numCampo } from '/web/i18n.js';
import { lerNoCampo } from '/web/campo_numero.js';
import { ocupado, recentes, tx, textoDoErro, num, chaveDoAtivo, marcar, ganchos } from '/web/screens/dados/estado.js';
import { tipoDaConta, casasTick, rotuloDoFuso, selectDeFuso, ajuda, ligarAjudas, perguntarSeparado, corpoDeAtualizar } from '/web/screens/dados/comum.js';
import { painelFreq, medirFreq } from '/web/screens/dados/frequencia.js';

const pintarCatalogo = () => ganchos.pintarCatalogo();
const carregar = () => ganchos.carregar();

function listaDeContas(a) {
  const cs = Object.entries(a.contas || {}).map(([chave, c]) => ({ ...c, chave, ref: chave === a.conta_ref }));
  cs.sort((x, y) => (x.ref !== y.ref ? (x.ref ? -1 : 1) : x.chave < y.chave ? -1 : x.chave > y.chave ? 1 : 0));
  return cs;
}

export function linhaAberta(a) {
  const k = chaveDoAtivo(a);
  let h = '<div class="dd-det">';
  if (a.source === 'mt5') {
    h += `<div class="dd-bloco"><button type="button" class="btn ghost" id="dd-historico" title="${tx('dados.historico.dica')}"${ocupado[k] ? ' disabled' : ''}>${tx('dados.historico')}</button></div>`;
  }
  if (a.source !== 'mt5' && a.source !== 'legacy') {
    const inf = a.fuso_informado || {};
    const contradiz = inf.esquema === 'fixo' && a.fuso && a.fuso.esquema === 'ny_close';
    h += `<div class="dd-bloco"><label for="dd-fuso-linha">${tx('dados.fuso.rotulo')}</label> ${ajuda('dados.fuso.ajuda', 'dados.fuso.exp')}`
      + selectDeFuso(inf.valor || '', 'dd-fuso-linha') + (contradiz ? `<p class="dd-dica dd-contradiz">${tx('dados.fuso.contradiz')}</p>` : '') + '</div>';
  }
  const cs = listaDeContas(a);
  const med = (a.spread_stats_pts || {}).median;
  h += `<div class="dd-bloco dd-contas"><h4>${tx('dados.contas.titulo')} ${ajuda('dados.contas.ajuda', 'dados.contas.exp')}</h4>`;
  if (!cs.length) h += `<p class="dd-dica">${tx('dados.contas.nenhuma')}</p>`;
  for (const c of cs) {
    const sp = c.ref ? med : c.spread_tipico_pts;
    const rot = t('dados.contas.etiqueta', { tipo: tipoDaConta(c) || c.servidor || '', simbolo: c.simbolo || '', spread: num(sp) === null ? '?' : n(sp, 1), comissao: dinheiro(num(c.comissao_por_lote) ?? 0) });
    const tick = num((a.spec || {}).tick_size) ?? num((c.spec || {}).tick_size);
    const bid = num(c.delta_bid);
    const dica = c.ref ? t('dados.contas.referencia.dica') : t('dados.contas.medida.dica', {
      barras: n(c.barras_medidas || 0, 0), bid: bid === null ? '?' : (bid >= 0 ? '+' : '') + n(bid, casasTick(tick ?? NaN)), spread: n(-(num(c.delta_spread_pts) ?? 0), 1) });
    h += `<div class="dd-conta" title="${esc(dica)}"><span>${esc(rot)}${c.ref ? ` <b>${tx('dados.contas.referencia')}</b>` : ''}</span>`
      + `<label>${tx('dados.contas.comissao')} <input type="text" inputmode="decimal" autocomplete="off" value="${esc(numCampo(num(c.comissao_por_lote) ?? 0, 6))}" data-comissao="${esc(c.chave)}"></label></div>`;
  }
  if (a.source === 'mt5') h += `<button type="button" class="btn ghost" id="dd-ligar" title="${tx('dados.contas.ligar.dica')}">${tx('dados.contas.ligar')}</button>`;
  h += '</div>' + painelFreq(a) + '</div>';
  return h;
}

function mesclar(a, r) { if (r && typeof r === 'object') Object.assign(a, r); }

export function ligarLinhaAberta(tr, a) {
  if (!a) return;
  ligarAjudas(tr);
  const k = chaveDoAtivo(a);
  const hist = tr.querySelector('#dd-historico');
  if (hist) hist.addEventListener('click', async () => {
    if (ocupado[k]) return;
    marcar(k, 'hist');
    pintarCatalogo();
    try {
      const r = await api('/api/assets/backfill', json(corpoDeAtualizar(a)));
      marcar(k, null);
      if (Number(r && r.novas) > 0) {
        recentes[k] = Date.now();
        const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(r.date_from || ''));
        const data = m ? t('dados.historico.data', { ano: m[1], mes: m[2], dia: m[3] }) : String(r.date_from || '');
        toast(tn('dados.historico.pronto', Number(r.novas), { simbolo: a.symbol, data }), 'ok', 6000);
      } else toast((r && r.aviso) || t('dados.historico.nada'), 'info', 12000);
      await carregar();
    } catch (e) {
      marcar(k, null);
      toast(textoDoErro(e, 'dados.historico.falhou'), 'bad', 10000);
      pintarCatalogo();
    }
  });
  const fuso = tr.querySelector('#dd-fuso-linha');
  if (fuso) fuso.addEventListener('change', async () => {
    const v = fuso.value;
    try {
      const r = await api('/api/assets/fuso', json({ symbol: a.symbol, broker: a.broker, fuso: v }));
      const nome = v === 'ny' ? t('dados.fuso.ny') : v ? rotuloDoFuso(v) : t('dados.fuso.nao_sei');
      toast(t('dados.fuso.salvo', { ativo: a.symbol + ' · ' + a.broker, fuso: nome }), 'ok');
      mesclar(a, r);
    } catch (e) { toast(textoDoErro(e, 'dados.fuso.falhou'), 'bad', 6000); }
    pintarCatalogo();
  });
  for (const i of tr.querySelectorAll('[data-comissao]')) {
    // A commission is read whole in the trader's number format; one that cannot be read is refused
    // at the field and nothing is sent.
    i.addEventListener('change', async () => {
      const comissao = lerNoCampo(i, { depois: i.closest('.dd-conta') });
      if (comissao === null) return;
      try {
        const r = await api('/api/assets/comissao', json({ symbol: a.symbol, broker: a.broker, conta: i.dataset.comissao, comissao }));
        toast(t('dados.contas.comissao.salva'), 'ok');
        mesclar(a, r);
      } catch (e) { toast(textoDoErro(e, 'dados.contas.comissao.falhou'), 'bad', 6000); }
      pintarCatalogo();
    });
  }
  const ligar = tr.querySelector('#dd-ligar');
  if (ligar) ligar.addEventListener('click', async () => {
    ligar.disabled = true;
    const corpo = corpoDeAtualizar(a);
    try {
      const r = await api('/api/assets/ligar', json(corpo));
      toast(t('dados.contas.ligada', { conta: (r && r.conta) || '', ativo: a.symbol + ' · ' + a.broker }), 'ok', 4000);
      await carregar();
    } catch (e) {
      if (await perguntarSeparado(e, corpo.terminal_path)) return;
      toast(textoDoErro(e, 'dados.contas.ligar.falhou'), 'bad', 8000);
      ligar.disabled = false;
    }
  });
  const medir = tr.querySelector('[data-medir]');
  if (medir) medir.addEventListener('click', () => medirFreq(a));
}
