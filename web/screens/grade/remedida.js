// The batch re-measure followed in its band, the fresh rows it publishes to the screens, and
// portfolios opened as banks.
import { t, tn, n } from '/web/i18n.js';
import { esc, api, toast, json } from '/web/base.js';
import { normalizar, banda } from '/web/screens/grade/clip.js';

let lote = null;
export function publicarLinhas(linhas) {
  const l = (Array.isArray(linhas) ? linhas : []).filter((x) => x && x.id !== undefined && x.id !== null);
  if (l.length) document.dispatchEvent(new CustomEvent('qn:linhas', { detail: { linhas: l } }));
}
export function trocarLinhas(lista, novas) {
  if (!Array.isArray(lista) || !lista.length) return 0;
  const por = new Map((novas || []).map((x) => [Number(x.id), x]));
  let k = 0;
  for (let i = 0; i < lista.length; i++) {
    const r = lista[i];
    if (r.portfolio) continue;
    const nv = por.get(Number(r.id));
    if (nv) { lista[i] = Object.assign({}, r, nv); k++; }
  }
  return k;
}

export async function testarNaRobustez(ids) {
  const lista = normalizar(ids);
  if (!lista.length) return;
  try {
    const r = await api('/api/remedidas', json({ ids: lista }));
    seguir(r.id, r.total);
  } catch (e) {
    const d = e && e.detail;
    if (e && e.status === 409 && d && typeof d === 'object' && d.lote_id) { toast(String(d.mensagem || ''), 'info', 4000); seguir(d.lote_id, 0); return; }
    const msg = (d && typeof d === 'object' ? d.mensagem : d) || t('grade.erro');
    toast(t('grade.remedida.falhou', { erro: msg }), 'bad', 6000);
  }
}

export async function religarRemedida() {
  if (lote) return;
  try {
    const r = await api('/api/remedidas/vivo');
    if (r && r.id) seguir(r.id, r.total);
  } catch (e) { /* nothing running */ }
}

function desenharBanda() {
  if (!lote) { const el = document.getElementById('qn-band-remedida'); if (el) el.remove(); return; }
  const el = banda('qn-band-remedida');
  const pc = lote.total > 0 ? Math.round(100 * lote.n_feitas / lote.total) : 0;
  el.innerHTML = `<span>↻ ${esc(t('grade.remedida.andando', { feitas: n(lote.n_feitas, 0), total: n(lote.total, 0) }))}</span>`
    + `<span class="qn-prog"><span style="width:${pc}%"></span></span>`
    + (lote.parando ? `<span class="g-faint">${esc(t('grade.remedida.parando'))}</span>` : `<button type="button" class="btn ghost">${esc(t('grade.remedida.parar'))}</button>`);
  const b = el.querySelector('button');
  if (b) b.addEventListener('click', () => {
    const l = lote;
    if (!l) return;
    l.parando = true;
    desenharBanda();
    api('/api/remedidas/' + encodeURIComponent(l.id) + '/parar', { method: 'POST' }).catch(() => {});
  });
}

function seguir(id, total) {
  if (lote && String(lote.id) === String(id)) return;
  lote = { id, total: Number(total) || 0, n_feitas: 0, desde: 0, parando: false, medidas: 0, reprovariam: 0, sem_medir: 0, erro: '', parou: '' };
  desenharBanda();
  const meu = lote;
  const volta = async () => {
    if (lote !== meu) return;
    let r;
    try { r = await api('/api/remedidas/' + encodeURIComponent(meu.id) + '?desde=' + meu.desde); } catch (e) { if (lote === meu) { lote = null; desenharBanda(); } return; }
    if (lote !== meu) return;
    meu.total = Number(r.total) || meu.total;
    meu.n_feitas = Number(r.n_feitas) || 0;
    const feitas = Array.isArray(r.feitas) ? r.feitas : [];
    meu.desde = (Number(r.desde) || 0) + feitas.length;
    const linhas = [];
    for (const it of feitas) {
      if (it.ok) {
        meu.medidas++;
        if (it.linha) { linhas.push(it.linha); if (it.linha.reprovaria) meu.reprovariam++; }
      } else {
        meu.sem_medir++;
        if (!meu.erro) meu.erro = '#' + it.sid + ' ' + (it.erro || '');
      }
    }
    publicarLinhas(linhas);
    if (r.erro) meu.parou = String(r.erro);
    if (r.fim) {
      lote = null;
      desenharBanda();
      const partes = [tn('grade.remedida.fim', meu.medidas)];
      if (meu.reprovariam) partes.push(tn('grade.remedida.reprovariam', meu.reprovariam));
      if (meu.sem_medir) partes.push(tn('grade.remedida.sem_medir', meu.sem_medir, { erro: meu.erro }));
      if (meu.parou) partes.push(meu.parou);
      toast(partes.join(' · '), meu.sem_medir || meu.parou ? 'bad' : meu.reprovariam ? 'info' : 'ok', 8000);
      return;
    }
    desenharBanda();
    setTimeout(volta, 1200);
  };
  volta();
}

export async function abrirNumBanco(pids, runId) {
  const ids = normalizar(pids);
  if (!ids.length) return;
  const criados = [];
  for (const pid of ids) {
    let p;
    try { p = await api('/api/portfolios/' + pid); } catch (e) { toast(t('grade.banco.erro_ler', { pid }), 'bad'); continue; }
    const membros = (Array.isArray(p && p.members) ? p.members : []).map((m) => m && m.id).filter(Boolean);
    if (!membros.length) { toast(t('grade.banco.sem_membros', { pid }), 'bad'); continue; }
    const nome = (p && p.name) || t('grade.banco.nome_padrao', { pid });
    try {
      const c = await api('/api/collections', json({ name: nome, run_id: runId ?? null }));
      await api('/api/collections/' + c.id + '/items', json({ strategy_ids: membros, portfolio_ids: [] }));
      criados.push(nome);
    } catch (e) { toast(t('grade.banco.erro_criar', { erro: (e && e.detail) || t('grade.erro') }), 'bad', 5000); }
  }
  if (!criados.length) return;
  const onde = t(runId === null || runId === undefined ? 'grade.banco.onde_master' : 'grade.banco.onde_fabrica');
  toast(criados.length === 1 ? t('grade.banco.criado_um', { nome: criados[0], onde }) : t('grade.banco.criado_varios', { n: criados.length, onde }), 'ok', 5000);
}
