// The grid's table: its HTML, a long list drawn in batches as its box scrolls, and its wiring (sort,
// column widths, open, tick, keyboard).
import { t } from '/web/i18n.js';
import { esc, toast, focoSolto } from '/web/base.js';
import { colLabel, significadoDaColuna, colunasAtivas, larguraPadrao, LARGURA_MIN, gravarNoEstiloAtivo, salvarEstadoColunas } from '/web/screens/grade/colunas.js';
import { bankRow, sortRows, acessorDeOrdem } from '/web/screens/grade/celulas.js';
import { ligarToqueLongo, ligarMenu, eventoNoBotao, mostrarDicaNoToque, TOQUE_DUPLO_MS, TOQUE_LONGO_FOLGA } from '/web/screens/grade/toques.js';
import { devolverFocoDaBarra } from '/web/screens/grade/barra.js';

export function larguraDaCaixa() {
  try { return matchMedia('(hover:none)').matches ? 108 : 62; } catch (e) { return 62; }
}
export function larguraFixa(cols) { return cols.some((c) => c.w); }

function colgroup(cols) {
  const ws = [larguraDaCaixa(), 64, ...cols.map((c) => c.w || larguraPadrao(c.id)), 132];
  return { html: '<colgroup>' + ws.map((w) => `<col style="width:${w}px">`).join('') + '</colgroup>', total: ws.reduce((a, b) => a + b, 0) };
}

export function gradeHTML(rows, ctx, sort) {
  const cols = colunasAtivas();
  const fixa = larguraFixa(cols);
  const cg = fixa ? colgroup(cols) : null;
  let h = `<div class="gscroll"><table class="grd${fixa ? ' gfix' : ''}" role="grid" aria-label="${esc(t('grade.rotulo'))}"${fixa ? ` style="width:${cg.total}px"` : ''}>${cg ? cg.html : ''}<thead><tr>`
    + `<th class="gck"><input type="checkbox" id="selall" tabindex="-1" title="${esc(t('grade.selecionar_tudo'))}" aria-label="${esc(t('grade.selecionar_tudo'))}">`
    + `<button type="button" class="gcfg" tabindex="-1" title="${esc(t('grade.col.editar'))}" aria-label="${esc(t('grade.col.editar'))}">⚙</button></th>`
    + `<th>${esc(colLabel('#'))}</th>`;
  for (const c of cols) {
    const rot = colLabel(c.id);
    let lab = esc(rot);
    if (sort && acessorDeOrdem(c.id)) {
      const on = sort.key === c.id;
      lab = `<span class="sorth${on ? ' on' : ''}" data-sk="${esc(c.id)}" role="button" tabindex="-1" title="${esc(t('grade.ordenar', { col: rot }))}">`
        + `${esc(rot)}${on ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}</span>`;
    }
    // The order is the column heading's state (a sort button may not carry it).
    const ordemDaColuna = sort && sort.key === c.id && acessorDeOrdem(c.id) ? ` aria-sort="${sort.dir === 1 ? 'ascending' : 'descending'}"` : '';
    h += `<th data-col="${esc(c.id)}"${ordemDaColuna}>${lab}<span class="gres" title="${esc(t('grade.col.largura'))}"></span></th>`;
  }
  h += '<th></th></tr></thead><tbody>';
  // Long lists draw their first rows at once and the rest as the box scrolls near its end (see
  // wireGrid): a table of thousands of rows takes seconds of layout, a few hundred do not.
  const ordem = sortRows(rows, sort);
  const primeiras = Math.min(ordem.length, PRIMEIRAS_LINHAS);
  const partes = [];
  for (let i = 0; i < primeiras; i++) partes.push(bankRow(ordem[i], ctx, cols));
  ultimoDesenho = { ordem, ctx, cols, feitas: primeiras };
  return h + partes.join('') + '</tbody></table></div>';
}

export const PRIMEIRAS_LINHAS = 150;
export const LOTE_DE_LINHAS = 300;
let ultimoDesenho = null;

// Appends the next batch of rows of the last drawing; false when every row is drawn.
function desenharMais(host) {
  const d = host.__qnDesenho;
  const tbody = host.querySelector('table.grd tbody');
  if (!d || !tbody || d.feitas >= d.ordem.length) return false;
  const fim = Math.min(d.ordem.length, d.feitas + LOTE_DE_LINHAS);
  const partes = [];
  for (let i = d.feitas; i < fim; i++) partes.push(bankRow(d.ordem[i], d.ctx, d.cols));
  d.feitas = fim;
  tbody.insertAdjacentHTML('beforeend', partes.join(''));
  return true;
}
export function test_linhasDesenhadas(host) { return host.__qnDesenho ? host.__qnDesenho.feitas : 0; }

export function sidsDe(ctx) { return [...ctx.sel]; }
export function pidsDe(ctx) { return [...ctx.selp]; }

export function sincronizarTudo(host, rows, ctx) {
  const sa = host.querySelector('#selall');
  if (!sa) return;
  sa.checked = rows.length > 0 && rows.every((r) => (r.portfolio ? ctx.selp : ctx.sel).has(Number(r.id)));
}

export function wireGrid(host, o) {
  const ctx = o.ctx;
  const rows = o.rows || [];
  const caixa = host.querySelector('.gscroll');
  if (!caixa) return;
  const vista = o.vista || '';
  // The screens hand their selection in a new wrapper at each call: the last drawing is this grid's
  // when it was made over the same selection sets.
  const doMesmo = ultimoDesenho && ultimoDesenho.ctx.sel === ctx.sel && ultimoDesenho.ctx.selp === ctx.selp;
  host.__qnDesenho = doMesmo ? ultimoDesenho : null;
  ultimoDesenho = null;
  // The rows not drawn yet follow when the drawn ones near their end in whatever box scrolls (the
  // grid's own, its host's or the page).
  if (host.__qnObservador) { host.__qnObservador.disconnect(); host.__qnObservador = null; }
  const vigiar = () => {
    const d = host.__qnDesenho;
    if (!d || d.feitas >= d.ordem.length || typeof IntersectionObserver !== 'function') return;
    const obs = new IntersectionObserver((entradas) => {
      if (!entradas.some((e) => e.isIntersecting)) return;
      obs.disconnect();
      if (host.__qnObservador === obs) host.__qnObservador = null;
      if (document.contains(caixa) && desenharMais(host)) vigiar();
    }, { rootMargin: '600px' });
    // A row some way before the end, so the next batch is there before the reader reaches it, and
    // the last row, for a jump to the end.
    const trs = host.querySelector('table.grd tbody');
    if (!trs || !trs.lastElementChild) return;
    host.__qnObservador = obs;
    obs.observe(trs.children[Math.max(0, trs.children.length - 60)]);
    obs.observe(trs.lastElementChild);
  };
  const mem = host.__qnRolagem;
  if (mem && mem.vista === vista) {
    while (caixa.scrollHeight < mem.top + caixa.clientHeight && desenharMais(host)) { /* reach the remembered place */ }
    caixa.scrollTop = mem.top;
    caixa.scrollLeft = mem.left;
  }
  host.__qnRolagem = { vista, top: caixa.scrollTop, left: caixa.scrollLeft };
  caixa.addEventListener('scroll', () => { host.__qnRolagem = { vista, top: caixa.scrollTop, left: caixa.scrollLeft }; });
  vigiar();
  for (const s of host.querySelectorAll('.sorth')) s.addEventListener('click', () => o.onSort && o.onSort(s.dataset.sk));
  const gcfg = host.querySelector('.gcfg');
  if (gcfg) gcfg.addEventListener('click', () => document.dispatchEvent(new CustomEvent('qn:colunas', { detail: { repintar: o.onColunas || null } })));
  ligarRedimensionar(host);
  for (const th of host.querySelectorAll('th[data-col]')) {
    const sig = significadoDaColuna(th.dataset.col);
    if (sig) ligarToqueLongo(th, () => mostrarDicaNoToque(th, colLabel(th.dataset.col) + ': ' + sig));
  }
  const tbody = host.querySelector('tbody');
  const alvoDe = (tr) => (tr.dataset.pid ? { pid: Number(tr.dataset.pid) } : { sid: Number(tr.dataset.sid) });
  tbody.addEventListener('click', (ev) => {
    const tr = ev.target.closest('tr.drow');
    if (!tr) return;
    const mais = ev.target.closest('.rmais');
    if (mais) { if (o.onContext) o.onContext(alvoDe(tr), eventoNoBotao(mais)); return; }
    if (ev.target.closest('.gcaixa, .rcb, .pcb')) return;
    const pc = ev.target.closest('.pcopy');
    if (pc) { if (o.onCopy) o.onCopy({ portfolio_ids: [Number(pc.dataset.pid)] }, pc); return; }
    for (const x of tbody.querySelectorAll('tr.open')) x.classList.remove('open');
    tr.classList.add('open');
    if (tr.dataset.pid) { if (o.onOpenPortfolio) o.onOpenPortfolio(Number(tr.dataset.pid)); } else if (o.onOpenStrategy) o.onOpenStrategy(Number(tr.dataset.sid));
  });
  tbody.addEventListener('change', (ev) => {
    const cb = ev.target.closest('.rcb, .pcb');
    if (!cb) return;
    const set = cb.classList.contains('pcb') ? ctx.selp : ctx.sel;
    const id = Number(cb.dataset.pid || cb.dataset.sid);
    if (cb.checked) set.add(id); else set.delete(id);
    cb.closest('tr').classList.toggle('sel', cb.checked);
    sincronizarTudo(host, rows, ctx);
    if (o.onSel) o.onSel();
  });
  ligarMenu(tbody, (ev) => {
    const tr = ev.target && ev.target.closest ? ev.target.closest('tr.drow') : null;
    if (!tr) return false;
    if (ev.preventDefault) ev.preventDefault();
    if (ev.stopPropagation) ev.stopPropagation();
    if (o.onContext) o.onContext(alvoDe(tr), ev);
    return true;
  });
  ligarTeclado(host, o);
  const sa = host.querySelector('#selall');
  if (sa) {
    sincronizarTudo(host, rows, ctx);
    sa.addEventListener('change', () => {
      for (const r of rows) { const set = r.portfolio ? ctx.selp : ctx.sel; if (sa.checked) set.add(Number(r.id)); else set.delete(Number(r.id)); }
      for (const cb of tbody.querySelectorAll('.rcb, .pcb')) { cb.checked = sa.checked; cb.closest('tr').classList.toggle('sel', sa.checked); }
      sincronizarTudo(host, rows, ctx);
      if (o.onSel) o.onSel();
    });
  }
}

// The grid is one stop of the Tab order: one of its controls at a time holds tabindex 0 (the
// heading controls, then the rows). Inside, Left and Right move along the headings, Up and Down
// along the rows (Up from the first row reaches the headings), Home and End jump to the first and
// last drawn row; Enter or Space sorts by a heading, Enter opens a row, Space ticks it. A grid drawn
// again while its focus was inside gives the focus back to the same heading or row.
const SEL_CABECA = '#selall, .gcfg, .sorth';
function ligarTeclado(host, o) {
  const tabela = host.querySelector('table.grd');
  if (!tabela) return;
  const cabecas = () => [...tabela.querySelectorAll(SEL_CABECA)];
  const linhas = () => [...tabela.querySelectorAll('tbody tr.drow')];
  const chaveDe = (el) => (el.matches('tr.drow') ? (el.dataset.sid ? 'sid:' + el.dataset.sid : 'pid:' + el.dataset.pid)
    : el.dataset.sk ? 'sk:' + el.dataset.sk : el.id ? 'id:' + el.id : el.matches('.gcfg') ? 'gcfg' : '');
  const doChave = (k) => {
    if (!k) return null;
    const [tipo, v] = [k.slice(0, k.indexOf(':')), k.slice(k.indexOf(':') + 1)];
    const q = (sel) => tabela.querySelector(sel);
    if (k === 'gcfg') return q('.gcfg');
    if (tipo === 'sid') return q(`tr.drow[data-sid="${CSS.escape(v)}"]`);
    if (tipo === 'pid') return q(`tr.drow[data-pid="${CSS.escape(v)}"]`);
    if (tipo === 'sk') return q(`.sorth[data-sk="${CSS.escape(v)}"]`);
    if (tipo === 'id') return q('#' + CSS.escape(v));
    return null;
  };
  const rodar = (alvo, focar) => {
    if (!alvo) return;
    for (const x of tabela.querySelectorAll('[tabindex="0"]')) if (x !== alvo) x.tabIndex = -1;
    alvo.tabIndex = 0;
    if (focar) { alvo.focus(); if (alvo.matches('tr.drow')) alvo.scrollIntoView({ block: 'nearest' }); }
  };
  const memoria = host.__qnFocoDaGrade;
  const perdido = focoSolto();
  const volta = memoria ? doChave(memoria) : null;
  rodar(volta || linhas()[0] || cabecas()[0], !!(volta && perdido));
  devolverFocoDaBarra(tabela);
  if (host.__qnTecladoLigado) return;
  host.__qnTecladoLigado = true;
  host.addEventListener('focusin', (ev) => {
    const el = ev.target.closest && ev.target.closest(`table.grd :is(${SEL_CABECA}, tr.drow)`);
    host.__qnFocoDaGrade = el ? chaveDe(el) : null;
    if (el) rodar(el, false);
  });
  host.addEventListener('focusout', (ev) => { if (ev.relatedTarget && !host.contains(ev.relatedTarget)) host.__qnFocoDaGrade = null; });
  host.addEventListener('keydown', (ev) => {
    const t = host.querySelector('table.grd');
    if (!t || ev.altKey || ev.ctrlKey || ev.metaKey || !t.contains(ev.target)) return;
    const cab = ev.target.closest(SEL_CABECA);
    const tr = !cab && ev.target.closest('tr.drow');
    if (!cab && !tr) return;
    const trs = [...t.querySelectorAll('tbody tr.drow')];
    const cabs = [...t.querySelectorAll(SEL_CABECA)];
    const ir = (el) => { if (el) { ev.preventDefault(); rodar(el, true); } };
    if (cab) {
      const i = cabs.indexOf(cab);
      if (ev.key === 'ArrowRight') ir(cabs[i + 1]);
      else if (ev.key === 'ArrowLeft') ir(cabs[i - 1]);
      else if (ev.key === 'ArrowDown') ir(trs[0]);
      else if ((ev.key === 'Enter' || ev.key === ' ') && cab.matches('.sorth')) { ev.preventDefault(); host.__qnFocoDaGrade = chaveDe(cab); cab.click(); }
      return;
    }
    if (ev.target !== tr) return;  // a control inside a row keeps its own keys
    const i = trs.indexOf(tr);
    if (ev.key === 'ArrowDown') ir(trs[i + 1]);
    else if (ev.key === 'ArrowUp') ir(i > 0 ? trs[i - 1] : t.querySelector('.sorth') || cabs[0]);
    else if (ev.key === 'Home') ir(trs[0]);
    else if (ev.key === 'End') ir(trs[trs.length - 1]);
    else if (ev.key === 'Enter') { ev.preventDefault(); tr.click(); }
    else if (ev.key === ' ') { ev.preventDefault(); tr.querySelector('.rcb, .pcb')?.click(); }
  });
}

function ligarRedimensionar(host) {
  const tabela = host.querySelector('table.grd');
  for (const alca of host.querySelectorAll('.gres')) {
    alca.addEventListener('click', (ev) => ev.stopPropagation());
    const th = alca.closest('th');
    const id = th.dataset.col;
    let toqueAnterior = null;
    const repor = async () => {
      const cols = colunasAtivas();
      if (!larguraFixa(cols)) return;
      const novo = cols.map((c) => (c.id === id ? { id: c.id, w: null } : c));
      await gravarESalvar(novo);
      host.dispatchEvent(new CustomEvent('qn:gradelargura'));
    };
    alca.addEventListener('dblclick', (ev) => { ev.stopPropagation(); repor(); });
    alca.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      ev.stopPropagation();
      let cols = colunasAtivas();
      if (!larguraFixa(cols)) {
        const ths = [...host.querySelectorAll('th[data-col]')];
        cols = cols.map((c) => {
          const el = ths.find((x) => x.dataset.col === c.id);
          return { id: c.id, w: Math.max(LARGURA_MIN, Math.ceil(el ? el.getBoundingClientRect().width : larguraPadrao(c.id)) + 1) };
        });
      }
      const i = cols.findIndex((c) => c.id === id);
      const inicio = cols[i].w || larguraPadrao(id);
      const x0 = ev.clientX;
      let mudou = false;
      const aplicar = () => {
        const cg = colgroup(cols);
        let el = tabela.querySelector('colgroup');
        if (el) el.outerHTML = cg.html; else tabela.insertAdjacentHTML('afterbegin', cg.html);
        tabela.classList.add('gfix');
        tabela.style.width = cg.total + 'px';
      };
      document.body.classList.add('gres-ativo');
      const mover = (e) => {
        const w = Math.max(LARGURA_MIN, Math.round(inicio + e.clientX - x0));
        if (w !== cols[i].w) { cols[i] = { id, w }; mudou = mudou || w !== inicio; aplicar(); }
      };
      const soltar = async (e) => {
        document.removeEventListener('pointermove', mover);
        document.removeEventListener('pointerup', soltar);
        document.body.classList.remove('gres-ativo');
        if (mudou) { await gravarESalvar(cols); return; }
        if (e.pointerType === 'touch' || e.pointerType === 'pen') {
          const agora = Date.now();
          if (toqueAnterior && agora - toqueAnterior.t < TOQUE_DUPLO_MS && Math.abs(e.clientX - toqueAnterior.x) < 2 * TOQUE_LONGO_FOLGA) { toqueAnterior = null; repor(); }
          else toqueAnterior = { t: agora, x: e.clientX };
        }
      };
      document.addEventListener('pointermove', mover);
      document.addEventListener('pointerup', soltar);
    });
  }
}

async function gravarESalvar(cols) {
  const criado = gravarNoEstiloAtivo(cols);
  await salvarEstadoColunas();
  if (criado) toast(t('grade.col.estilo_criado', { nome: criado }), 'info', 5000);
}
