// A list the program refuses (too busy: 503 or 429 in its words; no answer at all) is never shown
// as an empty list: each list screen says the refusal where the list stands, with a button that
// asks again and brings the list. A refusal during the mining poll leaves the list on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta, assentada, semearBanco, esperarQue, correrRelogio, fabricaAberta } from './harness.mjs';

const metricas = (i) => ({ net_money: 100 + i, pf: 1.2 + i / 10, win: 45 + i, n_trades: 30 + i, max_dd_money: 50 + i, pf_em_dolar: true });

let prog, cat, semeado;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true });
  cat = await (await fetch(prog.base + '/api/i18n/en')).json();
  semeado = semearBanco(prog, {
    runs: [{ name: 'Cheia', symbol: 'EURUSD', timeframe: 'H1', mined: 100, strategies: [0, 1, 2].map((i) => ({ status: 'APROVADO', metrics: metricas(i) })) }],
    collections: [{ name: 'Guardadas', run: 0, strategies: [[0, 0], [0, 1]] }],
    master: { strategies: [[0, 2]] },
  });
});
after(async () => { await prog?.fechar(); });

const texto = (chave, v = {}) => (cat[chave] ?? chave).replace(/\{(\w+)\}/g, (_, k) => String(v[k]));
// How the program refuses, and the words the notice then says.
const RECUSAS = [
  ['503, too many connections', (r) => r.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ detail: cat['app.erro.conexoes_demais'] }) }),
    () => cat['app.erro.conexoes_demais']],
  ['429, too many requests', (r) => r.fulfill({ status: 429, contentType: 'application/json', body: JSON.stringify({ detail: 'Too many requests; try again in a moment.' }) }),
    () => 'Too many requests; try again in a moment.'],
  ['no answer at all', (r) => r.abort('failed'), () => cat['lista.sem_resposta']],
];

// A page whose requests to `alvo` are refused as `recusar` does while `estado.recusando` holds.
async function recusandoEm(alvo, recusar) {
  const estado = { recusando: true, recusados: 0 };
  const p = await abrirPagina(prog, {
    antes: (page) => page.route(alvo, (r) => {
      if (!estado.recusando || r.request().method() !== 'GET') return r.fallback();
      estado.recusados += 1;
      return recusar(r);
    }),
  });
  await p.page.goto('/');
  await pronta(p.page);
  return { p, page: p.page, estado };
}

// Each list screen: how to reach it, the address of its list, where the list stands and a row of it.
const TELAS = [
  ['the results screen\'s approved list', /\/api\/runs\/\d+\/strategies\?status=APROVADO$/, async (page) => {
    await page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, { id: semeado.runs[0], name: 'Cheia' });
    await page.waitForSelector('#bankbody .lista-recusada, #bankbody tr[data-sid], #bankbody .res-nota');
  }, '#bankbody', '#bankbody tr[data-sid]', async (page) => {
    assert.equal(await page.textContent('#n-approved'), '·', 'no count of a list that did not come');
    assert.ok(!(await page.textContent('#bankbody')).includes(cat['res.vazio.approved']), 'not said empty');
  }],
  ['a bank of the results screen', /\/api\/collections\/\d+$/, async (page) => {
    await page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, { id: semeado.runs[0], name: 'Cheia' });
    await page.waitForSelector('#bankbody tr[data-sid]');
    await page.click(`#abas-banco [data-banco-abrir="${semeado.collections[0]}"]`);
    await page.waitForSelector('#bankbody .lista-recusada');
  }, '#bankbody', '#bankbody tr[data-sid]', async (page) => {
    assert.ok(!(await page.textContent('#bankbody')).includes('This bank is empty'), 'not said empty');
  }],
  ['the Master\'s inbox', /\/api\/master\/bank$/, async (page) => {
    await page.click('.rail [data-screen="master"]');
    await page.waitForSelector('#mst-recolher');
    await page.click('#mst-recolher');
    await page.waitForSelector('#mst-corpo .lista-recusada, #mst-corpo tr[data-sid]');
  }, '#mst-corpo', '#mst-corpo tr[data-sid]', async (page) => {
    assert.ok(!(await page.textContent('#mst-corpo')).includes('The Master is empty'), 'not said empty');
  }],
  ['the factory list', /\/api\/runs$/, async (page) => {
    await page.click('.rail [data-screen="fabricas"]');
    await page.waitForSelector('.fab #grid .lista-recusada');
  }, '.fab #grid', '.fab #grid .fcard', async (page) => {
    assert.equal(await page.locator('.fp').count(), 0, 'not the start panel of an empty bank');
  }],
  ['the creator\'s choice of banks', /\/api\/master\/bank$/, async (page) => {
    await page.click('.rail [data-screen="master"]');
    await page.click('[data-etapa="criador"]');
    await page.waitForSelector('#mst-criador .lista-recusada');
  }, '#mst-criador', '#mst-criador #cri-iniciar', async () => {}],
  ['the data screen\'s assets', /\/api\/assets$/, async (page) => {
    await page.click('.rail [data-screen="dados"]');
    await page.waitForSelector('#dd-corpo .lista-recusada');
  }, '#dd-corpo', '#dd-corpo tr.frow', async (page) => {
    assert.ok(!(await page.textContent('#dd-corpo')).includes(cat['dados.vazio']), 'not said empty');
  }],
];

test('every list screen says a refused list in the program\'s words, and its button brings the list', async () => {
  // Every way of refusing on the results screen; one way each on the others, in turn.
  const casos = [...RECUSAS.map((r) => [TELAS[0], r]), ...TELAS.slice(1).map((tela, i) => [tela, RECUSAS[i % RECUSAS.length]])];
  for (const [[tela, alvo, chegar, lugar, linha, nada], [como, recusar, palavras]] of casos) {
    const nome = `${tela}, ${como}`;
    const { p, page, estado } = await recusandoEm(alvo, recusar);
    await chegar(page);
    const aviso = page.locator(`${lugar} .lista-recusada[role="alert"]`);
    await aviso.waitFor();
    const dito = (await aviso.locator('span').textContent()).trim();
    assert.ok(dito.includes(palavras()), `${nome}: ${dito}`);
    assert.equal(await page.locator(linha).count(), 0, nome + ': no rows');
    await nada(page);
    assert.ok(estado.recusados > 0, nome);
    estado.recusando = false;
    await aviso.locator('[data-tentar-lista]').focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector(linha);
    assert.equal(await page.locator(`${lugar} .lista-recusada`).count(), 0, nome + ': the notice gone');
    assert.notEqual(await page.evaluate(() => document.activeElement && document.activeElement.tagName), 'BODY', nome + ': the focus kept');
    p.esperados(/Failed to load|ERR_FAILED/);
    await p.fechar();
  }
});

test('asked again and refused again, the notice stays with its button focused', async () => {
  const [, recusar] = RECUSAS[0];
  const { p, page, estado } = await recusandoEm(TELAS[0][1], recusar);
  await TELAS[0][2](page);
  await page.locator('#bankbody .lista-recusada [data-tentar-lista]').focus();
  const antes = estado.recusados;
  await page.keyboard.press('Enter');
  await esperarQue(() => estado.recusados > antes, 'the list asked again');
  await assentada(page);
  assert.equal(await page.locator('#bankbody .lista-recusada').count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.hasAttribute('data-tentar-lista')), true);
  await p.fechar();
});

test('a refusal during the mining poll leaves the list on screen, and the next poll brings it up to date', async () => {
  const run = { id: semeado.runs[0], name: 'Cheia' };
  let recusando = false, tique = 0;
  const p = await abrirPagina(prog, {
    antes: async (page) => {
      await page.clock.install();
      // A mining job as the program reports it, counting on while it runs.
      await page.route(/\/api\/jobs\/job-falso$/, (r) => r.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ id: 'job-falso', status: 'rodando', phase: 'robustez', n_mined: 10 + ++tique, n_approved: 3 }) }));
      await page.route(/\/api\/runs\/\d+\/strategies\?status=/, (r) => (recusando
        ? r.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ detail: cat['app.erro.conexoes_demais'] }) })
        : r.fallback()));
    },
  });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await fabricaAberta(page, run);
  await page.evaluate((id) => document.dispatchEvent(new CustomEvent('qn:minerando', { detail: { runId: id, jobId: 'job-falso' } })), run.id);
  await page.waitForSelector('#minepill:not([hidden])');
  await assentada(page);
  recusando = true;
  // A row removed meanwhile: the counts move, so each poll asks for the lists and is refused, for
  // longer than the grid waits between two drawings.
  const saiu = semeado.strategies[0][1];
  semearBanco(prog, { remover: [{ id: saiu, funil: 'stress' }] });
  await correrRelogio(page, 7200, 1200);
  assert.ok(tique >= 6, 'polls made: ' + tique);
  assert.equal(await page.locator('#bankbody .lista-recusada').count(), 0, 'no notice over the list the poll could not refresh');
  assert.equal(await page.locator(`#bankbody tr[data-sid="${saiu}"]`).count(), 1, 'the rows shown stay');
  assert.equal(await page.textContent('#n-approved'), '3');
  recusando = false;
  await correrRelogio(page, 6000, 1200);
  assert.equal(await page.locator(`#bankbody tr[data-sid="${saiu}"]`).count(), 0, 'the next poll brings the list up to date');
  assert.equal(await page.textContent('#n-approved'), '2');
  p.esperados(/Failed to load/);
  await p.fechar();
});

// The owner's ordinary load: six results screens of one factory loading their lists together. Each
// shows its list, or the program's refusal with the way to ask again; none an empty list.
test('six results screens loading their lists together: each shows its rows, never an empty list', async () => {
  const s = semearBanco(prog, { runs: [{ name: 'Seis', symbol: 'EURUSD', timeframe: 'H1', mined: 1000,
    strategies: Array.from({ length: 400 }, (_, i) => ({ status: i % 4 ? 'RESULTADO' : 'APROVADO', metrics: metricas(i) })) }] });
  const run = { id: s.runs[0], name: 'Seis' };
  const p = await abrirPagina(prog);
  const paginas = [p.page];
  for (let i = 1; i < 6; i++) paginas.push(await p.ctx.newPage());
  await Promise.all(paginas.map(async (page) => { await page.goto('/'); await pronta(page); }));
  await Promise.all(paginas.map((page) => page.evaluate(async (r) => { await (await import('/web/app.js')).openFactory(r); }, run)));
  for (const page of paginas) {
    await page.waitForSelector('#bankbody tr[data-sid], #bankbody .lista-recusada, #bankbody .res-nota');
    await assentada(page);
    while (await page.locator('#bankbody .lista-recusada').count()) {
      await page.click('#bankbody [data-tentar-lista]');
      await assentada(page);
    }
    assert.equal(await page.locator('#bankbody .res-nota').count(), 0, 'no empty list');
    assert.equal(await page.textContent('#n-approved'), '100');
    assert.equal(await page.textContent('#n-results'), '300');
  }
  p.esperados(/Failed to load/);
  await p.fechar();
});
