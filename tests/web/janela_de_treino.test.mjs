// A history long enough for the window but not for the part of it mining learns on: the data
// screen's import and the Market station judge the bars as mining will count them (the training
// part, 60 % of the window for a new factory), say the figure and what to do, and hold the factory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, montarAssistente, assentada, toastDeQualquerTipo, toastExato } from './harness.mjs';

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' } });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

const tx = (k, v = {}) => Object.entries(v).reduce((s, [a, b]) => s.split('{' + a + '}').join(String(b)), cat[k]);

// `n` hourly bars from Monday 2020-01-06, weekdays only.
function arquivo(n) {
  const out = ['Date,Time,Open,High,Low,Close,Volume'];
  for (let k = 0, t = Date.UTC(2020, 0, 6); out.length <= n; k++, t += 3600000) {
    const d = new Date(t);
    if (d.getUTCDay() % 6 === 0) continue;
    const p2 = (x) => String(x).padStart(2, '0');
    const px = (1.1 + (k % 7) * 0.0001).toFixed(5);
    out.push([`${d.getUTCFullYear()}.${p2(d.getUTCMonth() + 1)}.${p2(d.getUTCDate())}`, `${p2(d.getUTCHours())}:00`, px, (Number(px) + 0.0005).toFixed(5), (Number(px) - 0.0005).toFixed(5), px, 100].join(','));
  }
  return out.join('\n') + '\n';
}

async function importar(p, nome, barras, corretora) {
  await p.page.$eval('#dd-relatorio', (e) => { e.textContent = ''; });
  await p.page.setInputFiles('#dd-arquivo', { name: nome, mimeType: 'text/csv', buffer: Buffer.from(arquivo(barras)) });
  await p.page.waitForSelector('#dd-campos:not([hidden])');
  await p.page.fill('#dd-corretora', corretora);
  await p.page.click('#dd-importar');
  const simbolo = nome.slice(0, 6).toUpperCase();
  await p.page.waitForSelector(`tr.frow[data-linha="${simbolo}|${corretora}"]`);
  const inicio = tx('dados.imp.importado', { simbolo, corretora, barras });
  return toastDeQualquerTipo(p.page, new RegExp('^' + inicio.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
}

test('a history whose training part is too short: an amber import, the Market station says the figure, Next and Start wait', async () => {
  const casos = [
    // [file, bars, broker, the training part's bars or null when it mines, the window mining needs]
    ['nzdcad_h1.csv', 200, 'Treino1', 120, 334],
    ['nzdchf_h1.csv', 333, 'Treino2', 199, 334],
    ['nzdjpy_h1.csv', 334, 'Treino3', null, 334],
  ];
  const p = await abrirPagina(prog);
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="dados"]');
  await p.page.waitForSelector('.dd-pill:not(.lendo)');
  await p.page.click('[data-aba="csv"]');
  for (const [nome, barras, corretora, treino, janela] of casos) {
    const simbolo = nome.slice(0, 6).toUpperCase();
    const [classe, texto] = await importar(p, nome, barras, corretora);
    const esperado = [tx('dados.imp.importado', { simbolo, corretora, barras }),
      ...(treino === null ? [] : [tx('dados.imp.aviso_treino', { pct: 60, treino, minimo: 200, janela })])].join(' · ');
    assert.deepEqual([classe, texto], [treino === null ? 'ok' : 'aviso', esperado], nome);
  }

  const minas = [];
  p.page.on('request', (r) => { if (/\/api\/runs\/\d+\/mine$/.test(r.url())) minas.push(r.url()); });
  for (const [nome, barras, corretora, treino, janela] of casos) {
    const chave = `${nome.slice(0, 6).toUpperCase()}|${corretora}`;
    const run = await (await fetch(prog.base + '/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'treino ' + barras }) })).json();
    await montarAssistente(p.page, run, 'mercado');
    if (!(await p.page.locator('#teste-nf .nf-q.aberta[data-linha="ativo"]').count())) await p.page.click('#teste-nf .nf-q[data-linha="ativo"] .nf-ql');
    await p.page.fill('#teste-nf [data-busca]', chave.split('|')[0]);
    await p.page.click(`#teste-nf [data-ativo="${chave}"]`);
    await assentada(p.page);
    // The whole history is the window: a new factory starts on the asset's last three years.
    const linha = p.page.locator('#teste-nf .nf-etapa [data-aviso="poucas_barras"]');
    if (treino === null) {
      assert.equal(await linha.count(), 0, nome);
      await p.page.click('#teste-nf .nf-proximo');
      await p.page.waitForSelector('#teste-nf .nf-etapa[data-estacao="construcao"]');
      continue;
    }
    const frase = tx('nf.per.aviso.poucas_barras_treino', { barras, pct: 60, treino, minimo: 200, janela });
    assert.equal(await linha.first().textContent(), frase, nome);
    // Next, marked unavailable, stays on the station when pressed; Start sends nothing and says
    // the same sentence.
    assert.equal(await p.page.getAttribute('#teste-nf .nf-proximo', 'aria-disabled'), 'true', nome);
    await p.page.focus('#teste-nf .nf-proximo');
    await p.page.keyboard.press('Enter');
    await assentada(p.page);
    assert.equal(await p.page.getAttribute('#teste-nf .nf-etapa', 'data-estacao'), 'mercado', nome);
    await p.page.evaluate(() => window.__w.ctx.ligarMineracao());
    await toastExato(p.page, 'aviso', frase);
    assert.deepEqual(minas, [], nome);
  }
  await p.fechar();
});
