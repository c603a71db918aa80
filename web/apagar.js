// Deletion dialog: first asks the server which strategies a deletion touches (collections and
// portfolios that hold them), and only falls back to the plain confirmation when nothing is.
import { t, tn } from './i18n.js';
import { abrirDialogo } from './dialogo.js';
import { confirmar } from './confirmar.js';
import { json } from '/web/base.js';

const MAX_ITENS = 12;

function linha(texto, estilo) {
  const d = document.createElement('div');
  d.textContent = texto;
  if (estilo) d.style.cssText = estilo;
  return d;
}

export async function confirmarApagar(corpo, texto) {
  let imp = null;
  try {
    const r = await fetch('/api/strategies/impacto', json(corpo));
    if (r.ok) imp = await r.json();
  } catch (e) { /* no impact known */ }
  const itens = (imp && Array.isArray(imp.itens)) ? imp.itens : [];
  if (!itens.length) return confirmar({ titulo: t('confirmar.apagar.titulo'), texto, sim: t('confirmar.apagar'), nao: t('comum.cancelar') });
  return new Promise((resolve) => {
    const d = abrirDialogo({ largura: 620, titulo: t('aviso_apagar.titulo'), aoFechar: () => resolve(false) });
    d.corpo.appendChild(linha(texto, 'color:var(--muted);font-size:12.5px'));
    d.corpo.appendChild(linha(tn('aviso_apagar.resumo', imp.n_referenciadas), 'font-weight:700;margin-top:10px'));
    if (Number(imp.n_em_portfolio)) d.corpo.appendChild(linha(tn('aviso_apagar.portfolio_forte', imp.n_em_portfolio), 'color:var(--red);font-weight:700'));
    d.corpo.appendChild(linha(t(imp.central ? 'aviso_apagar.explica_central' : 'aviso_apagar.explica'), 'color:var(--muted)'));
    const lista = document.createElement('div');
    lista.style.cssText = 'border:1px solid var(--edge);border-radius:8px;max-height:46vh;overflow:auto;padding:8px;margin-top:10px';
    for (const it of itens.slice(0, MAX_ITENS)) {
      const li = document.createElement('div');
      li.appendChild(linha(t('aviso_apagar.ea', { id: it.numero ?? it.id })));
      const bancos = (it.colecoes || it.bancos || []).map((c) => c.name).filter(Boolean);
      if (bancos.length) li.appendChild(linha(t('aviso_apagar.em_bancos', { lista: bancos.join(', ') }), 'color:var(--muted)'));
      const ports = (it.portfolios || []).map((c) => c.name).filter(Boolean);
      if (ports.length) li.appendChild(linha(t('aviso_apagar.em_portfolios', { lista: ports.join(', ') }), 'color:var(--red)'));
      lista.appendChild(li);
    }
    d.corpo.appendChild(lista);
    if (itens.length > MAX_ITENS) d.corpo.appendChild(linha(tn('aviso_apagar.mais', itens.length - MAX_ITENS)));
    const nao = d.botao(t('comum.cancelar'), 'btn ghost');
    const sim = d.botao(t('aviso_apagar.apagar_mesmo'), 'btn');
    sim.style.cssText = 'background:var(--red);color:#fff';
    nao.addEventListener('click', () => d.fechar(false));
    sim.addEventListener('click', () => { d.fechar(true); resolve(true); });
    nao.focus();
  });
}
