// The CSV tab: a file chosen, dropped or named by its path, analysed, its symbol guessed, and imported.
import { api, esc, t, n, toast, contarDados } from '/web/app.js';
import { json } from '/web/base.js';
import { icone } from '/web/icones.js';
import { confirmar } from '/web/confirmar.js';
import { barrasDeTreino, janelaParaTreino, FRACAO_DE_TREINO_PADRAO } from '/web/treino.js';
import { S, tx, semFoco, noAr, ganchos } from '/web/screens/dados/estado.js';
import { selectDeFuso, ajuda, fluxo, ligarAjudas } from '/web/screens/dados/comum.js';

const pintarAba = () => ganchos.pintarAba();
const carregar = () => ganchos.carregar();

export function painelCsv() {
  return `<div class="dd-heroi"><div class="dd-heroi-caixa dd-csv vivo"><div class="dd-heroi-topo"><span class="dd-heroi-ic">${icone('dados', 18)}</span>`
    + `<b>${tx('dados.imp.titulo')}</b></div><p>${t('dados.csv.explica_html')}</p>`
    + (S.pedido ? `<p class="dd-ambar" id="dd-pedido">${tx('dados.imp.pedido', { simbolo: S.pedido.simbolo, corretora: S.pedido.corretora })}</p>` : '')
    + '<div class="dd-soltar" id="dd-soltar"><input type="file" id="dd-arquivo" accept=".csv,.txt" hidden>'
    + `<button type="button" class="btn g" id="dd-escolher">${tx('dados.csv.escolher')}</button>`
    + `<span class="dd-arquivo-nome" id="dd-arquivo-nome">${tx('dados.csv.arraste')}</span></div>`
    + `<div class="dd-caminho"><label for="dd-caminho">${tx('dados.imp.caminho')}</label>`
    + `<input type="text" id="dd-caminho" placeholder="${tx('dados.imp.caminho.ph')}">`
    + `<button type="button" class="btn ghost" id="dd-analisar">${tx('dados.imp.analisar')}</button></div>`
    + `<div class="dd-relatorio" id="dd-relatorio" role="status" aria-live="polite">${S.cortada ? t('dados.imp.cortado_html') : ''}</div>`
    + '<div class="dd-campos" id="dd-campos" hidden>'
    + `<label>${tx('dados.imp.simbolo')} <input type="text" id="dd-simbolo" list="dd-simbolos" aria-describedby="dd-palpite dd-recusa"><datalist id="dd-simbolos"></datalist></label>`
    + `<label>${tx('dados.col.corretora')} <input type="text" id="dd-corretora" placeholder="${tx('dados.imp.corretora.ph')}" aria-describedby="dd-recusa"></label>`
    + `<div class="dd-campo-fuso"><label for="dd-fuso">${tx('dados.fuso.rotulo')}</label> ${ajuda('dados.fuso.ajuda', 'dados.fuso.exp')}${selectDeFuso('', 'dd-fuso')}</div>`
    + `<button type="button" class="btn g" id="dd-importar">${tx('dados.imp.importar')}</button>`
    // The symbol's note takes a line of its own under the fields: inside the symbol's field it made
    // that field taller than its neighbours and pushed them out of line.
    + '<small class="dd-palpite" id="dd-palpite"></small>'
    // A symbol or broker the program refused, said under the fields with the field marked.
    + '<small class="dd-recusa" id="dd-recusa" role="alert"></small></div></div>'
    + fluxo('csv') + '</div>';
}

// The symbol a file name or path proposes: its last segment up to the first dot, first piece.
// The symbol a file's name suggests: its first word that is a symbol the program knows (`conhecidos`:
// the assets', the terminal's), else its first word that reads as one (three letters in a row, not a
// timeframe such as "H1" nor a count such as "100k"); '' when no word does.
const TF_OU_CONTA = /^(?:[MHDW]\d{1,2}|MN1?|\d+[KM]?)$/;
export function simboloDoNome(nome, conhecidos = []) {
  const seg = String(nome || '').split(/[\\/]/).pop().replace(/\.(?:csv|txt)$/i, '');
  const palavras = seg.split(/[_\-. ]+/).filter(Boolean).map((w) => w.toUpperCase());
  const sabidos = new Set(conhecidos.map((s) => String(s).toUpperCase()));
  return palavras.find((w) => sabidos.has(w)) || palavras.find((w) => !TF_OU_CONTA.test(w) && /[A-Z]{3}/.test(w)) || '';
}

// The symbol field's guess for an analysed file and the note saying what it rests on: a word of the
// file's name that is a known symbol (`conhecidos`, or a catalogue symbol the prices fit), else the
// one catalogue symbol the prices fit, else a word that reads as a symbol. The catalogue holds no
// price ranges, so prices that fit several symbols choose none: the note names them and the field
// offers them. `opcoes`: the symbols the prices fit.
export function palpiteDoSimbolo(nome, r, conhecidos = []) {
  const opcoes = Array.isArray(r && r.symbol_guesses) ? r.symbol_guesses.map(String) : [];
  const sabidos = [...conhecidos, ...opcoes].map((s) => String(s).toUpperCase());
  const doNome = simboloDoNome(nome, sabidos);
  const precos = { mediana: n(r && r.close_median, Number(r && r.price_digits) || 0), casas: Number(r && r.price_digits) || 0, simbolos: opcoes.join(', ') };
  if (doNome && sabidos.includes(doNome)) return { simbolo: doNome, nota: t('dados.imp.simbolo_palpite'), opcoes };
  if (opcoes.length === 1) return { simbolo: opcoes[0], nota: t('dados.imp.simbolo_palpite_preco', { ...precos, simbolo: opcoes[0] }), opcoes };
  if (doNome) return { simbolo: doNome, nota: t('dados.imp.simbolo_palpite') + (opcoes.length ? ' ' + t('dados.imp.simbolo_precos', precos) : ''), opcoes };
  return { simbolo: '', nota: t(opcoes.length ? 'dados.imp.simbolo_precos_digite' : 'dados.imp.simbolo_sem_palpite', precos), opcoes };
}

// chaves: dados.imp.volume_ticks_html dados.imp.volume_real_html dados.imp.volume_ausente_html
function relatorio(r) {
  const chaveDoVolume = ['dados.imp.volume', ['ticks', 'real', 'ausente'].includes(r.volume_kind) ? r.volume_kind : 'ausente'].join('_') + '_html';
  const linhas = [t('dados.imp.ok_html'),
    t('dados.imp.resumo_html', { tf: esc(r.timeframe || '?'), barras: esc(n(r.bars, 0)), de: esc(r.date_from || '?'), ate: esc(r.date_to || '?') }),
    t(r.has_spread ? 'dados.imp.spread_ok_html' : 'dados.imp.spread_nao_html'),
    t(chaveDoVolume)];
  // A last bar after tomorrow (a server clock ahead of UTC may date today's bars tomorrow) is not
  // history: the export's clock or time zone is off.
  const amanha = new Date(Date.now() + 86400000).toISOString().slice(0, 10);
  if (typeof r.date_to === 'string' && r.date_to.slice(0, 10) > amanha) linhas.push(`<span class="dd-ambar">${tx('dados.imp.futuro', { ate: r.date_to.slice(0, 10) })}</span>`);
  const z = (v) => !v;
  const achados = [];
  if (z(r.gaps) && z(r.dup_timestamps) && z(r.out_of_order) && z(r.bad_high_low)) achados.push(t('dados.imp.limpo_html'));
  for (const [campo, k] of [['gaps', 'dados.imp.buracos'], ['dup_timestamps', 'dados.imp.duplicatas'], ['out_of_order', 'dados.imp.fora_ordem'], ['bad_high_low', 'dados.imp.high_low'], ['weekend_bars', 'dados.imp.fim_semana']]) {
    if (r[campo]) achados.push(`<span class="dd-ambar">${tx(k)}: ${esc(n(r[campo], 0))}</span>`);
  }
  // The findings follow the label, one separator between two of them and none before the first.
  linhas.push(`<small>${tx('dados.imp.integridade')} ${achados.join(' · ')}</small>`);
  linhas.push(...avisosDasLinhas(r).map((a) => `<span class="dd-ambar" data-aviso-linhas="${a.tipo}">${esc(a.texto)}</span>`));
  return linhas.join('<br>');
}

// The rows' order as the import keeps it: a file newest first is turned round, one whose rows go
// both ways (two exports joined, a row typed with a wrong date) is sorted by time, and the rows
// against the file's run are named. {tipo, texto, aviso: the import notice's part} or null.
function ordemDasLinhas(r, linhas) {
  const fora = r && r.rows_out_of_order;
  if (fora && fora.n > 0) {
    const v = { n: n(fora.n, 0), linhas: linhas(fora) };
    return r.newest_first
      ? { tipo: 'invertido_ordenadas', texto: t('dados.imp.invertido_ordenadas', v), aviso: t('dados.imp.aviso_invertido_ordenadas', v) }
      : { tipo: 'ordenadas', texto: t('dados.imp.ordenadas', v), aviso: t('dados.imp.aviso_ordenadas', v) };
  }
  if (r && r.newest_first) return { tipo: 'invertido', texto: t('dados.imp.invertido'), aviso: t('dados.imp.aviso_invertido') };
  return null;
}

// Rows repeating an earlier row's time; said apart when every time of the file is there more than
// once (an export saved twice into one file), with the times it holds and, when the repeats change
// the timeframe the rows read as, both timeframes.
function repetidas(r, linhas) {
  const rep = r && r.rows_repeated;
  if (!rep || !(rep.n > 0)) return null;
  if (!r.every_time_repeated) return { tipo: 'repetidas', texto: t('dados.imp.repetidas', { n: n(rep.n, 0), linhas: linhas(rep) }), aviso: t('dados.imp.aviso_repetidas', { n: n(rep.n, 0) }) };
  const v = { n: n(rep.n, 0), linhas: linhas(rep), barras: n(r.bars, 0), horas: n(r.distinct_times, 0), tf: r.timeframe || '?', tf_uma: r.timeframe_once || '?' };
  const outroTf = r.timeframe_once && r.timeframe_once !== r.timeframe;
  return { tipo: 'todas_repetidas', texto: t(outroTf ? 'dados.imp.todas_repetidas_tf' : 'dados.imp.todas_repetidas', v), aviso: t('dados.imp.aviso_todas_repetidas', v) };
}
// chaves: dados.imp.todas_repetidas dados.imp.todas_repetidas_tf

// What the analysis (and the import after it) found in rows the reader keeps, and a history too
// short to mine: [{tipo, texto}], in the order the trader reads them.
export function avisosDasLinhas(r) {
  const out = [];
  const linhas = (l) => (l.rows || []).map((x) => n(x, 0)).join(', ') + (l.n > (l.rows || []).length ? ' …' : '');
  const sem = r && r.rows_missing_price;
  const marcado = r && r.rows_missing_text;
  const ordem = ordemDasLinhas(r, linhas), rep = repetidas(r, linhas);
  if (ordem) out.push({ tipo: ordem.tipo, texto: ordem.texto });
  if (sem && sem.n > 0) out.push({ tipo: 'sem_preco', texto: t('dados.imp.sem_preco', { n: n(sem.n, 0), linhas: linhas(sem) }) });
  if (marcado && marcado.n > 0) out.push({ tipo: 'sem_preco_texto', texto: t('dados.imp.sem_preco_texto', { n: n(marcado.n, 0), linhas: linhas(marcado), textos: textosAusentes(marcado) }) });
  if (rep) out.push({ tipo: rep.tipo, texto: rep.texto });
  const minimo = Number(r && r.min_bars) || 0;
  if (minimo && Number(r.bars) < minimo) out.push({ tipo: 'poucas_barras', texto: t('dados.imp.poucas_barras', { barras: n(r.bars, 0), minimo: n(minimo, 0) }) });
  return out;
}

// The texts a file wrote for a missing price, as the trader wrote them.
const textosAusentes = (l) => (l.texts || []).map((x) => `"${x}"`).join(', ');

// The import's notice: the bars, then what the analysis said of the rows, briefly.
function avisoDoImportado(r) {
  const partes = [t('dados.imp.importado', { simbolo: r.symbol, corretora: r.broker, barras: n(r.bars, 0) })];
  // What the import wrote over, whichever spelling it was stored under (an asset removed before is
  // no longer there to be written over).
  const antes = r.substituicao;
  if (antes && typeof antes === 'object' && !antes.removido) {
    partes.push(t('dados.imp.aviso_substituiu', { ativo: `${antes.symbol} · ${antes.broker}`, barras: n(antes.bars, 0), de: antes.date_from || '?', ate: antes.date_to || '?' }));
  }
  if (r.rows_missing_price && r.rows_missing_price.n > 0) partes.push(t('dados.imp.aviso_sem_preco', { n: n(r.rows_missing_price.n, 0) }));
  if (r.rows_missing_text && r.rows_missing_text.n > 0) partes.push(t('dados.imp.aviso_sem_preco_texto', { n: n(r.rows_missing_text.n, 0), textos: textosAusentes(r.rows_missing_text) }));
  const linhas = () => '';
  const rep = repetidas(r, linhas), ordem = ordemDasLinhas(r, linhas);
  if (rep) partes.push(rep.aviso);
  if (ordem) partes.push(ordem.aviso);
  // Too few bars to mine is no success: the notice takes the warning colour. Mining counts the
  // training part of its window (60 % for a new factory), so a history whose every bar is the window
  // still falls short below the bars that part needs.
  // chaves: dados.imp.aviso_poucas dados.imp.aviso_treino
  const minimo = Number(r.min_bars) || 0, barras = Number(r.bars);
  const janela = minimo ? janelaParaTreino(minimo, FRACAO_DE_TREINO_PADRAO) : 0;
  if (minimo && barras < minimo) partes.push(t('dados.imp.aviso_poucas', { minimo: n(minimo, 0) }));
  else if (minimo && barras < janela) {
    partes.push(t('dados.imp.aviso_treino', { pct: n(FRACAO_DE_TREINO_PADRAO * 100, 0), treino: n(barrasDeTreino(barras, FRACAO_DE_TREINO_PADRAO), 0), minimo: n(minimo, 0), janela: n(janela, 0) }));
  }
  const curta = !!(minimo && barras < janela);
  // Nor is a file whose every time is there more than once: mining would read each bar twice or more.
  const repetida = !!r.every_time_repeated;
  return { texto: partes.join(' · '), bom: partes.length === 1, tipo: curta || repetida ? 'aviso' : 'ok' };
}

// The import sent again once the trader agreed to replace an asset stored under another spelling of
// the same id: the question names both, the bars stored and coming and the factories that read it,
// and is asked again when the stored asset changed meanwhile. The answer, or null when the trader
// keeps what is stored (the detail of that refusal, for the report).
async function importarPerguntando(corpo) {
  let pedido = corpo;
  for (;;) {
    try {
      return { r: await api('/api/assets/import-csv', json(pedido)) };
    } catch (e) {
      const d = e && e.detail;
      if (!(d && typeof d === 'object' && d.codigo === 'outra_grafia')) throw e;
      const g = d.guardado || {};
      const sim = await confirmar({ titulo: t('dados.imp.substituir.titulo', { ativo: `${g.symbol} · ${g.broker}` }), texto: d.mensagem,
        sim: t('dados.imp.substituir.sim'), nao: t('comum.cancelar') });
      if (!sim) return { mantido: t('dados.imp.nao_substituiu', { ativo: `${g.symbol} · ${g.broker}`, barras: n(g.bars, 0) }) };
      pedido = { ...corpo, substituir: d.substituir };
    }
  }
}

export function ligarCsv(p) {
  ligarAjudas(p);
  const arquivo = p.querySelector('#dd-arquivo');
  const zona = p.querySelector('#dd-soltar');
  const rel = p.querySelector('#dd-relatorio');
  const campos = p.querySelector('#dd-campos');
  const importar = p.querySelector('#dd-importar');
  const recusa = p.querySelector('#dd-recusa');
  const campoDe = { symbol: p.querySelector('#dd-simbolo'), broker: p.querySelector('#dd-corretora') };
  let caminhoLembrado = '';
  // Analyses started in this tab: an import that answers after another file was analysed leaves that
  // file's report and fields as they are.
  let analises = 0;

  // A field the program refused: marked, its words under the fields, the focus on it; typing in it
  // takes the refusal away.
  function recusar(campo, texto) {
    for (const el of Object.values(campoDe)) el.removeAttribute('aria-invalid');
    recusa.textContent = texto;
    const el = campoDe[campo];
    if (el) { el.setAttribute('aria-invalid', 'true'); el.focus(); }
  }
  for (const el of Object.values(campoDe)) {
    el.addEventListener('input', () => {
      if (el.getAttribute('aria-invalid') !== 'true') return;
      el.removeAttribute('aria-invalid');
      recusa.textContent = '';
    });
  }

  async function analisar(caminho, nomeArquivo) {
    S.cortada = false;
    if (!caminho) { rel.textContent = t('dados.imp.sem_caminho'); return; }
    const esta = ++analises;
    campos.hidden = true;
    recusar(null, '');
    rel.textContent = t('dados.imp.analisando');
    let r;
    try {
      r = await api('/api/data/analyze', json({ path: caminho }));
    } catch (e) {
      if (esta !== analises) return;
      rel.innerHTML = t('dados.imp.erro_html', { erro: esc(e && e.detail ? e.detail : t('dados.imp.nao_analisou')) });
      return;
    }
    if (esta !== analises) return;  // another file was analysed meanwhile
    if (!r || !r.ok) {
      rel.innerHTML = t('dados.imp.faltam_html', { colunas: esc(((r && r.missing) || []).join(', ')) });
      return;
    }
    rel.innerHTML = relatorio(r);
    const { simbolo, nota, opcoes } = palpiteDoSimbolo(nomeArquivo || caminho, r, [...S.ativos.map((a) => a.symbol), ...S.simbolos.map((s) => s.name)].filter(Boolean));
    p.querySelector('#dd-simbolo').value = simbolo;
    p.querySelector('#dd-palpite').textContent = nota;
    p.querySelector('#dd-simbolos').innerHTML = opcoes.map((o) => `<option value="${esc(o)}">`).join('');
    if (S.pedido) {
      p.querySelector('#dd-simbolo').value = S.pedido.simbolo;
      p.querySelector('#dd-corretora').value = S.pedido.corretora;
      p.querySelector('#dd-palpite').textContent = t('dados.imp.substitui', { simbolo: S.pedido.simbolo, corretora: S.pedido.corretora });
    }
    campos.hidden = false;
    caminhoLembrado = caminho;
  }

  async function subir(f) {
    if (!f) return;
    S.cortada = false;
    p.querySelector('#dd-arquivo-nome').textContent = f.name;
    rel.textContent = t('dados.csv.subindo', { nome: f.name });
    const form = new FormData();
    form.append('file', f, f.name);
    let r;
    try {
      r = await api('/api/assets/upload', { method: 'POST', body: form });
    } catch (e) {
      rel.innerHTML = t('dados.imp.falhou_html', { erro: esc(e && e.detail ? e.detail : t('grade.erro')) });
      return;
    }
    await analisar(r && r.path, f.name);
  }

  p.querySelector('#dd-escolher').addEventListener('click', () => arquivo.click());
  arquivo.addEventListener('change', () => subir(arquivo.files && arquivo.files[0]));
  zona.addEventListener('dragover', (e) => { e.preventDefault(); zona.classList.add('on'); });
  zona.addEventListener('dragleave', () => zona.classList.remove('on'));
  zona.addEventListener('drop', (e) => {
    e.preventDefault();
    zona.classList.remove('on');
    const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    subir(f);
  });
  p.querySelector('#dd-analisar').addEventListener('click', () => analisar(p.querySelector('#dd-caminho').value.trim(), ''));
  const liberar = () => {
    importar.removeAttribute('aria-disabled');
    importar.textContent = t('dados.imp.importar');
  };
  importar.addEventListener('click', async () => {
    const simbolo = p.querySelector('#dd-simbolo').value.trim();
    const corretora = p.querySelector('#dd-corretora').value.trim();
    if (importar.getAttribute('aria-disabled') === 'true') return;  // already importing
    if (!simbolo || !corretora) { toast(t('dados.imp.faltam_campos'), 'bad'); return; }
    recusar(null, '');
    // Marked busy rather than disabled: a disabled button drops the keyboard focus to the page.
    importar.setAttribute('aria-disabled', 'true');
    importar.textContent = t('dados.imp.importando');
    const esta = analises;
    const outraDesde = () => esta !== analises;
    try {
      const { r, mantido } = await importarPerguntando({ path: caminhoLembrado, symbol: simbolo, broker: corretora, fuso: p.querySelector('#dd-fuso').value });
      if (mantido) {
        if (!outraDesde()) rel.textContent = mantido;
        liberar();
        return;
      }
      const aviso = avisoDoImportado(r);
      toast(aviso.texto, aviso.tipo, aviso.bom ? 2600 : 9000);  // longer when there is more to read
      S.pedido = null;
      contarDados();  // the rail's asset count
      // Another file analysed while this one imported keeps its report and its fields.
      if (outraDesde()) liberar();
      else {
        pintarAba();
        if (semFoco() && noAr()) S.raiz.querySelector('#dd-escolher').focus();
      }
      await carregar();
    } catch (e) {
      // No answer at all: the program stopped (closed, killed) while it imported. The import reads
      // the whole file before it writes the asset, each file whole or not at all, so nothing was
      // stored; said again once the program is back and the screen is drawn anew.
      S.cortada = !(e && e.status);
      const d = e && e.detail;
      liberar();
      if (d && typeof d === 'object' && d.codigo === 'nome_do_ativo' && !outraDesde()) { recusar(d.campo, d.mensagem); return; }
      const texto = d && typeof d === 'object' ? d.mensagem : d;
      if (outraDesde()) { toast(S.cortada ? t('dados.imp.cortado') : texto || t('grade.erro'), 'bad', 9000); return; }
      rel.innerHTML = S.cortada ? t('dados.imp.cortado_html') : t('dados.imp.falhou_html', { erro: esc(texto || t('grade.erro')) });
    }
  });
}
