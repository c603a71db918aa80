// Column catalogue loading and the column-style editor of the strategies grid.
import { t, aoTrocarIdioma } from '/web/i18n.js';
import { antesDaPrimeiraTela } from '/web/arranque.js';
import { esc, api, toast } from '/web/base.js';
import { confirmar } from '/web/confirmar.js';
import {
  VORLITH, ESTILO_VORLITH, definirCatalogoDeColunas, catalogoDeColunas, definirEstadoColunas, estadoColunas, salvarEstadoColunas,
  nomeLivreDeEstilo, colunaExiste, colLabel,
} from '/web/screens/grade.js';

export async function recarregarCatalogo() {
  try {
    const r = await api('/api/filters');
    if (r && Array.isArray(r.filters)) definirCatalogoDeColunas(r.filters);
  } catch (e) { /* the catalogue stays as it was */ }
}

export async function carregarColunas(ajustes) {
  await recarregarCatalogo();
  if (ajustes && ajustes.grade_colunas) definirEstadoColunas(ajustes.grade_colunas);
}

// The catalogue follows the language before the shell repaints (the shell registers its repaint
// once this module has loaded); the saved columns load with the settings before the first screen.
aoTrocarIdioma(recarregarCatalogo);
antesDaPrimeiraTela(carregarColunas);

const juntar = (l) => l.map((c) => c.id).join('|');
const nomeDeExibicao = (nome) => (nome === ESTILO_VORLITH ? t('grade.col.vorlith') : nome);

function mudarEstado(novo, nomeMostrado) {
  definirEstadoColunas(novo);
  salvarEstadoColunas().then((ok) => { if (ok) toast(t('grade.col.salvo', { nome: nomeMostrado }), 'ok', 2500); });
}

export function abrirEditor(repintar) {
  for (const velho of document.querySelectorAll('.gc-ov')) velho.remove();
  const antes = document.activeElement;
  const ov = document.createElement('div');
  ov.className = 'modal gc-ov';
  ov.innerHTML = `<div class="mcard gc-card" role="dialog" aria-modal="true" aria-labelledby="gc-tit"><div class="mhd"><div class="t" id="gc-tit">${esc(t('grade.col.editar'))}</div>`
    + `<button type="button" class="x" id="gc-x" aria-label="${esc(t('comum.fechar'))}">✕</button></div><div class="gc-chips"></div><div class="gc-corpo">`
    + `<div class="gc-esq"><div class="gc-tt">${esc(t('grade.col.disponiveis'))}</div><input class="inp" id="gc-busca" autocomplete="off" placeholder="${esc(t('grade.col.buscar'))}" aria-label="${esc(t('grade.col.buscar'))}"><div class="gc-disp"></div></div>`
    + '<div class="gc-dir"><div class="gc-tt gc-conta"></div><div class="gc-lista"></div></div></div><div class="mft gc-pe"></div></div>';
  document.body.appendChild(ov);
  const card = ov.querySelector('.gc-card');
  const ed = { estilo: estadoColunas().ativo, cols: [], busca: '', nomeando: null, erro: '' };
  const carregar = (nome) => {
    ed.estilo = nome;
    const est = estadoColunas();
    const base = nome === ESTILO_VORLITH || !est.estilos[nome] ? VORLITH.map((id) => ({ id, w: null })) : est.estilos[nome].map((c) => ({ ...c }));
    ed.cols = base.filter((c) => colunaExiste(c.id));
    ed.nomeando = null;
    ed.erro = '';
  };
  carregar(ed.estilo);
  const fechar = () => {
    document.removeEventListener('keydown', tecla, true);
    ov.remove();
    try { if (antes && document.contains(antes)) antes.focus(); } catch (e) { /* gone */ }
  };
  const fim = () => { fechar(); if (repintar) repintar(); };
  function tecla(ev) { if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); fechar(); } }
  document.addEventListener('keydown', tecla, true);
  ov.addEventListener('pointerdown', (ev) => { if (ev.target === ov) fechar(); });
  card.querySelector('#gc-x').addEventListener('click', fechar);
  const adicionar = (id) => {
    if (!colunaExiste(id) || ed.cols.some((c) => c.id === id)) return;
    ed.cols.push({ id, w: null });
    desenhar();
    const l = card.querySelector('.gc-lista');
    l.scrollTop = l.scrollHeight;
  };

  function chips() {
    const est = estadoColunas();
    const nomes = [ESTILO_VORLITH, ...Object.keys(est.estilos)];
    const h = nomes.map((nm) => `<button type="button" class="gc-chip${nm === ed.estilo ? ' on' : ''}" data-estilo="${esc(nm)}"${nm === est.ativo ? ` title="${esc(t('grade.col.em_uso'))}"` : ''}>`
      + `${nm === est.ativo ? '● ' : ''}${esc(nomeDeExibicao(nm))}</button>`).join('');
    const apagar = ed.estilo !== ESTILO_VORLITH ? `<button type="button" class="btn ghost perigo" id="gc-apagar">${esc(t('grade.col.apagar'))}</button>` : '';
    const el = card.querySelector('.gc-chips');
    el.innerHTML = h + apagar;
    for (const b of el.querySelectorAll('[data-estilo]')) b.addEventListener('click', () => { carregar(b.dataset.estilo); desenhar(); });
    const ap = el.querySelector('#gc-apagar');
    if (ap) ap.addEventListener('click', async () => {
      const nome = ed.estilo;
      if (!(await confirmar({ titulo: t('grade.col.apagar'), texto: t('grade.col.apagar_confirma', { nome }), sim: t('confirmar.apagar'), nao: t('comum.cancelar') }))) return;
      const e = estadoColunas();
      const estilos = { ...e.estilos };
      delete estilos[nome];
      const ativo = e.ativo === nome ? ESTILO_VORLITH : e.ativo;
      mudarEstado({ ativo, estilos }, nomeDeExibicao(ativo));
      if (e.ativo === nome && repintar) repintar();
      carregar(ativo);
      desenhar();
    });
  }

  function disponiveis() {
    const q = ed.busca.trim().toLowerCase();
    const tem = new Set(ed.cols.map((c) => c.id));
    let h = '';
    const base = VORLITH.filter((id) => !tem.has(id) && (!q || colLabel(id).toLowerCase().includes(q) || id.includes(q)));
    if (base.length) {
      h += `<div class="gc-grp">${esc(t('grade.col.grupo_base'))}</div>` + base.map((id) => `<div class="gc-item"><span>${esc(colLabel(id))}</span>`
        + `<button type="button" class="gc-add" data-add="${esc(id)}" title="${esc(t('grade.col.adicionar'))}" aria-label="${esc(t('grade.col.adicionar') + ': ' + colLabel(id))}">+</button></div>`).join('');
    }
    const grupos = new Map();
    for (const e of catalogoDeColunas()) {
      if (q && ![e.label, e.key, e.help].some((x) => String(x || '').toLowerCase().includes(q))) continue;
      const g = e.group || '';
      if (!grupos.has(g)) grupos.set(g, []);
      grupos.get(g).push(e);
    }
    for (const [g, es] of grupos) {
      h += `<div class="gc-grp">${esc(g)}</div>`;
      for (const e of es) {
        const fatias = [['m:' + e.key, t('grade.col.completo')]];
        if (e.is_key) fatias.push(['m:' + e.key + ':is', t('grade.fatia.is')]);
        if (e.oos_key) fatias.push(['m:' + e.key + ':oos', t('grade.fatia.oos')]);
        const bts = fatias.map(([id, rot]) => (tem.has(id)
          ? `<button type="button" class="gc-add" disabled title="${esc(t('grade.col.ja_na_grade'))}">✓ ${esc(rot)}</button>`
          : `<button type="button" class="gc-add" data-add="${esc(id)}">+ ${esc(rot)}</button>`)).join('');
        h += `<div class="gc-item gc-met" data-primeira="${esc((fatias.find(([id]) => !tem.has(id)) || [''])[0])}"><span>${esc(e.label || e.key)}</span>`
          + `<button type="button" class="gc-help" aria-label="${esc(t('config.filtros.ajuda', { nome: e.label || e.key }))}">?</button>${bts}`
          + `<div class="gc-ajuda" hidden>${esc(e.help || '')}</div></div>`;
      }
    }
    const el = card.querySelector('.gc-disp');
    el.innerHTML = h || `<div class="g-faint">${esc(t('grade.col.nada_na_busca'))}</div>`;
    for (const b of el.querySelectorAll('[data-add]')) b.addEventListener('click', (ev) => { ev.stopPropagation(); adicionar(b.dataset.add); });
    for (const b of el.querySelectorAll('.gc-help')) b.addEventListener('click', (ev) => { ev.stopPropagation(); const a = b.parentElement.querySelector('.gc-ajuda'); a.hidden = !a.hidden; });
    for (const it of el.querySelectorAll('.gc-met')) it.addEventListener('click', (ev) => { if (!ev.target.closest('.gc-ajuda') && it.dataset.primeira) adicionar(it.dataset.primeira); });
  }

  function lista() {
    card.querySelector('.gc-conta').textContent = t('grade.col.na_grade') + ' (' + ed.cols.length + ')';
    const el = card.querySelector('.gc-lista');
    el.innerHTML = ed.cols.length ? ed.cols.map((c, i) => `<div class="gc-linha" draggable="true" data-i="${i}"><span class="gc-arr" title="${esc(t('grade.col.arrastar'))}">⋮⋮</span>`
      + `<span class="gc-nm">${esc(colLabel(c.id))}</span><button type="button" class="gc-rm" data-rm="${i}" title="${esc(t('grade.col.remover'))}" aria-label="${esc(t('grade.col.remover') + ': ' + colLabel(c.id))}">✕</button></div>`).join('')
      : `<div class="g-faint">${esc(t('grade.col.vazia'))}</div>`;
    for (const b of el.querySelectorAll('[data-rm]')) b.addEventListener('click', () => { ed.cols.splice(Number(b.dataset.rm), 1); desenhar(); });
    let origem = -1;
    for (const li of el.querySelectorAll('.gc-linha')) {
      li.addEventListener('dragstart', (ev) => { origem = Number(li.dataset.i); ev.dataTransfer.effectAllowed = 'move'; });
      li.addEventListener('dragover', (ev) => ev.preventDefault());
      li.addEventListener('drop', (ev) => {
        ev.preventDefault();
        const alvo = Number(li.dataset.i);
        if (origem < 0 || origem === alvo) return;
        const r = li.getBoundingClientRect();
        let pos = ev.clientY < r.top + r.height / 2 ? alvo : alvo + 1;
        const [item] = ed.cols.splice(origem, 1);
        if (origem < pos) pos--;
        ed.cols.splice(pos, 0, item);
        origem = -1;
        desenhar();
      });
    }
  }

  function pe() {
    const el = card.querySelector('.gc-pe');
    const mudouPadrao = ed.estilo === ESTILO_VORLITH && juntar(ed.cols) !== VORLITH.join('|');
    if (ed.nomeando !== null) {
      el.innerHTML = `<label for="gc-nome">${esc(t('grade.col.nome'))}</label><input class="inp" id="gc-nome" maxlength="40" value="${esc(ed.nomeando)}">`
        + `<span class="g-red gc-erro" role="alert">${esc(ed.erro)}</span><span class="gc-esp"></span>`
        + `<button type="button" class="btn ghost" id="gc-voltar">${esc(t('comum.cancelar'))}</button><button type="button" class="btn g" id="gc-criar">${esc(t('grade.col.criar'))}</button>`;
      const campo = el.querySelector('#gc-nome');
      const criar = () => {
        const nome = campo.value.trim().slice(0, 40);
        const e = estadoColunas();
        if (!nome) { ed.nomeando = campo.value; ed.erro = t('grade.col.nome_vazio'); pe(); return; }
        const baixo = nome.toLowerCase();
        if (baixo === ESTILO_VORLITH || baixo === t('grade.col.vorlith').toLowerCase() || Object.keys(e.estilos).some((k) => k.toLowerCase() === baixo)) {
          ed.nomeando = campo.value; ed.erro = t('grade.col.nome_existe'); pe(); return;
        }
        mudarEstado({ ativo: nome, estilos: { ...e.estilos, [nome]: ed.cols.map((c) => ({ ...c })) } }, nome);
        fim();
      };
      el.querySelector('#gc-voltar').addEventListener('click', () => { ed.nomeando = null; ed.erro = ''; pe(); });
      el.querySelector('#gc-criar').addEventListener('click', criar);
      campo.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); criar(); } });
      campo.focus();
      if (!ed.erro) campo.select();
      return;
    }
    el.innerHTML = (mudouPadrao ? `<span class="g-faint gc-nota">${esc(t('grade.col.vorlith_fixo'))}</span>` : '') + '<span class="gc-esp"></span>'
      + `<button type="button" class="btn ghost" id="gc-cancelar">${esc(t('comum.cancelar'))}</button>`
      + `<button type="button" class="btn ghost" id="gc-salvar-como">${esc(t('grade.col.salvar_como'))}</button>`
      + `<button type="button" class="btn g" id="gc-salvar">${esc(t('grade.col.salvar'))}</button>`;
    el.querySelector('#gc-cancelar').addEventListener('click', fechar);
    el.querySelector('#gc-salvar-como').addEventListener('click', () => { ed.nomeando = nomeLivreDeEstilo(t('grade.col.meu_estilo')); ed.erro = ''; pe(); });
    el.querySelector('#gc-salvar').addEventListener('click', () => {
      const e = estadoColunas();
      if (ed.estilo === ESTILO_VORLITH) {
        if (mudouPadrao) { ed.nomeando = nomeLivreDeEstilo(t('grade.col.meu_estilo')); ed.erro = ''; pe(); return; }
        mudarEstado({ ativo: ESTILO_VORLITH, estilos: e.estilos }, nomeDeExibicao(ESTILO_VORLITH));
      } else mudarEstado({ ativo: ed.estilo, estilos: { ...e.estilos, [ed.estilo]: ed.cols.map((c) => ({ ...c })) } }, ed.estilo);
      fim();
    });
  }

  function desenhar() { chips(); disponiveis(); lista(); pe(); }
  card.querySelector('#gc-busca').addEventListener('input', (ev) => { ed.busca = ev.target.value; disponiveis(); });
  desenhar();
  card.querySelector('#gc-busca').focus();
  return ov;
}

document.addEventListener('qn:colunas', (ev) => abrirEditor(ev.detail && typeof ev.detail.repintar === 'function' ? ev.detail.repintar : null));
