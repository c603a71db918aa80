// The program stops under an open factory screen while it mines (killed, as a crash or a closed
// window leaves it) and is started again: the screen says so within seconds, takes no input while it
// is gone, and once the program answers draws the factory again idle, says the mining was cut and
// offers the start. Meanwhile a screen the page never fetched says the program does not answer, and a
// refused list offers no button to ask again; both come by themselves once the program answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, abrirPronta, pronta, rotaJson, semearBanco, assentada, esperarQue, correrRelogio, telaDesenhada } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, ativo: true }); });
after(async () => { await prog?.fechar(); });

// A new factory on the generated history, mining from its launch station; answers the page, its
// catalogue and the job's id.
async function fabricaMinerando(nome) {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await page.evaluate(async (n) => {
    const app = await import('/web/app.js');
    const run = await app.api('/api/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: n }) });
    app.state.curRun = run;
    app.state.etapaInicial = 'ligar';
    await app.go('resultados');
  }, nome);
  await page.waitForSelector('.nf-lg-lista');
  await page.evaluate(async () => Object.assign((await import('/web/screens/configuracao.js')).cfgAtual(), { broker: '', timeframe: 'H1' }));
  await page.click('[data-ligar]');
  await page.waitForSelector('.nf-esteira.girando');
  await page.waitForSelector('#minepill:not([hidden])');
  const jobId = await page.evaluate(async () => (await import('/web/app.js')).state.activeMine.jobId);
  const cat = await rotaJson(prog, '/api/i18n/en');
  return { p, page, cat, jobId };
}

// The state the screen reaches once the program answers again after a cut job: the banner says so and
// offers the start, the belt is idle, the mining pill is gone and the screen takes input again.
async function voltouCortada(page, cat, nome) {
  await page.waitForSelector('#qn-programa.voltou #qn-programa-ligar', { timeout: 30000 });
  // The banner comes first; the factory is then read again and its screen drawn anew, which late
  // answers leave for a while beside the screen as it was (its belt stopped, its pill still up).
  await assentada(page);
  assert.equal(await page.textContent('#qn-programa > span'), cat['app.programa.cortada'].replace('{nome}', nome));
  await page.waitForSelector('.nf-esteira:not(.girando) [data-chave-ligar][aria-pressed="false"]');
  assert.equal(await page.isHidden('#minepill'), true);
  assert.equal(await page.evaluate(() => document.querySelector('#screen').inert), false);
  assert.equal(await page.textContent('#motorstate'), cat['rail.motor_rodando']);
  assert.equal(await page.evaluate(async () => (await import('/web/app.js')).state.activeMine), null);
}

test('a program killed under a mining factory is said within seconds; started again, the factory is idle, the cut said and Start offered', async () => {
  const { p, page, cat, jobId } = await fabricaMinerando('Parada');
  await page.focus('[data-chave-ligar]');
  await prog.parar();
  // Seen by the shell's own look at the health route (every few seconds), not by a click.
  await page.waitForSelector('#qn-programa.fora', { timeout: 30000 });
  assert.equal(await page.locator('.qn-programa').count(), 1, 'one banner');
  assert.match(await page.textContent('#qn-programa'), new RegExp(cat['app.programa.fora'].replace('.', '\\.')));
  assert.ok((await page.textContent('#qn-programa')).includes(cat['app.programa.fora_texto']));
  await page.waitForFunction((t) => document.querySelector('#motorstate').textContent === t, cat['rail.motor_offline']);
  assert.equal(await page.evaluate(() => document.querySelector('#screen').inert), true, 'the screen takes no input');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'qn-programa', 'the focus held in the screen moves to the banner');

  await prog.religar();
  await voltouCortada(page, cat, 'Parada');
  // The new program knows no job of the old one.
  const r = await fetch(prog.base + '/api/jobs/' + encodeURIComponent(jobId));
  assert.equal(r.status, 404);
  // The banner's start mines the factory again on its saved configuration, and the screen follows it.
  await page.click('#qn-programa-ligar');
  await page.waitForSelector('.nf-esteira.girando');
  await page.waitForSelector('#minepill:not([hidden])');
  assert.equal(await page.locator('#qn-programa').count(), 0);
  const novo = await page.evaluate(async () => (await import('/web/app.js')).state.activeMine.jobId);
  assert.notEqual(novo, jobId);
  await rotaJson(prog, '/api/jobs/' + encodeURIComponent(novo) + '/stop', {});
  await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]', { timeout: 60000 });
  await p.fechar();
});

test('a program started again before the page looked: the vanished job is noticed by its own poll', async () => {
  const { p, page, cat } = await fabricaMinerando('Ligeira');
  // Whatever the page sees first (no answer, or a program that knows no such job), it ends in the
  // same place.
  await prog.parar();
  await prog.religar();
  await voltouCortada(page, cat, 'Ligeira');
  await page.focus('#qn-programa-ok');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#qn-programa').count(), 0);
  assert.notEqual(await page.evaluate(() => document.activeElement === document.body), true, 'closing the banner leaves the focus on the screen');
  await p.fechar();
});

// A busy program (a mining job, a loaded machine) answers its health look late: the page waits for
// it, and the trader's screen stays as it is, focus and all. Only a program that takes the look and
// never answers is said gone, once the look's deadline has passed.
test('a program slow to answer is not taken for gone, however late it answers; one that never answers is', async () => {
  const presas = [];
  let segurar = false;
  const p = await abrirPronta(prog, { locale: 'en-US', antes: async (page) => {
    await page.clock.install();
    await page.route('**/api/health', (r) => (segurar ? presas.push(r) : r.fallback()));
  } });
  const { page } = p;
  await page.click('.rail [data-screen="fabricas"]');
  await page.waitForSelector('#screen h1');
  await assentada(page);
  const tela = await page.$('#screen h1');
  await page.focus('.rail [data-screen="fabricas"]');
  // The looks held while the page's clock runs a good while past any answer a loaded machine gives
  // (a look waiting joins the one on its way).
  segurar = true;
  await correrRelogio(page, 12000, 1000, () => presas.length);
  assert.equal(await page.locator('#qn-programa').count(), 0, 'the program late is not gone');
  assert.equal(presas.length, 1, 'one look on its way');
  segurar = false;
  await presas.shift().fallback();
  await assentada(page);
  await correrRelogio(page, 3000);
  assert.equal(await page.locator('#qn-programa').count(), 0, 'nothing to say once it answered');
  assert.equal(await tela.evaluate((e) => e.isConnected), true, 'the screen as it was, not drawn again');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.screen), 'fabricas', 'the focus where it was');
  assert.equal(await page.evaluate(() => document.querySelector('#screen').inert), false);
  // A look that is never answered: the program is said gone once its deadline has passed.
  segurar = true;
  await correrRelogio(page, 35000, 1000, () => presas.length);
  await page.waitForSelector('#qn-programa.fora');
  segurar = false;
  for (const r of presas.splice(0)) await r.fallback().catch(() => {});
  await correrRelogio(page, 3000);
  await page.waitForSelector('#qn-programa.voltou');
  await p.fechar();
});

// Where that look meets the ordinary road: a program busy mining answers its health look late while the
// page follows its job. The job's own poll goes on beside the held look, and once the look is answered
// nothing is said: no banner, no cut, the job still followed.
test('a program mining answers its health look late: its job is still followed and nothing is said', async () => {
  const { p, page, jobId } = await fabricaMinerando('Ocupada');
  const presas = [];
  await page.route('**/api/health', (r) => presas.push(r));
  let polls = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/jobs/' + encodeURIComponent(jobId))) polls += 1; });
  // The job's poll (every 1.2 s) asks six times, past the few seconds that once made the page take the
  // program for gone, while a health look waits.
  await esperarQue(() => polls >= 6 && presas.length >= 1, 'six polls of the job beside a held health look');
  assert.equal(await page.locator('#qn-programa').count(), 0, 'the program late is not gone');
  await page.unroute('**/api/health');
  for (const r of presas.splice(0)) await r.fallback();
  await assentada(page);
  assert.equal(await page.locator('#qn-programa').count(), 0, 'nothing said once it answered');
  assert.equal(await page.evaluate(async () => (await import('/web/app.js')).state.activeMine?.jobId), jobId, 'the job still followed');
  assert.equal(await page.isVisible('#minepill'), true);
  await rotaJson(prog, '/api/jobs/' + encodeURIComponent(jobId) + '/stop', {});
  await page.waitForSelector('[data-chave-ligar][aria-pressed="false"]', { timeout: 60000 });
  await p.fechar();
});

// A program that stops and starts again under an idle factory: once it answers, the screen is back
// where the trader was. One case per report and list it can be opened from: a strategy's from the
// approved list and from a bank's tab, a stored portfolio's from the portfolios list.
test('a program started again under an open report: the factory, its station, its list and the report with its tab come back', { timeout: 240000 }, async () => {
  const contexto = { csv_path: prog.casa + '/data/EURUSD_H1.csv', symbol: 'EURUSD', timeframe: 'H1' };
  const semeado = semearBanco(prog, {
    runs: [{ name: 'Aberta', strategies: [0, 1].map(() => ({ status: 'APROVADO', direction: 'both', metrics: { n_trades: 10 }, context: contexto })) }],
    portfolios: [{ name: 'Par', run: 0, strategies: [[0, 0], [0, 1]] }],
    collections: [{ name: 'Guardadas', run: 0, strategies: [[0, 0]] }],
  });
  const [run] = semeado.runs;
  const [s0, s1] = semeado.strategies[0];
  const [pid] = semeado.portfolios;
  const [cid] = semeado.collections;
  const CASOS = [
    { nome: 'strategy report', lista: null, linha: `tr.drow[data-sid="${s1}"]`, abaRel: 'trades', id: ['_sid', s1] },
    { nome: 'portfolio report', lista: '.res-tabs [data-tab="portfolios"]', linha: `tr.drow[data-pid="${pid}"] td:nth-child(3)`, abaRel: 'corr', id: ['_pid', pid] },
    { nome: "strategy report from a bank's tab", lista: `#abas-banco [data-banco-abrir="${cid}"]`, linha: `tr.drow[data-sid="${s0}"] td:nth-child(3)`, abaRel: 'mc', id: ['_sid', s0] },
  ];
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  // The list in view: its tab, or the bank's own tab.
  const listaAberta = () => page.evaluate(() => {
    const banco = document.querySelector('#abas-banco .rtab.on');
    return banco ? 'bank ' + banco.dataset.bancoAbrir : document.querySelector('.res-tabs [data-tab][aria-selected="true"]').dataset.tab;
  });
  // A factory that has strategies opens on its Market station.
  const estacao = 'mercado';
  for (const caso of CASOS) {
    await page.evaluate(async (id) => { const app = await import('/web/app.js'); await app.openFactory({ id, name: 'Aberta' }); }, run);
    await page.waitForSelector(`.nf-etapa[data-estacao="${estacao}"]`);
    await page.waitForSelector(`#bankbody tr.drow[data-sid="${s1}"]`);
    if (caso.lista) await page.click(caso.lista);
    await page.waitForSelector('#bankbody ' + caso.linha);
    await assentada(page);
    await page.click('#bankbody ' + caso.linha);
    await page.waitForSelector(`[data-rt="${caso.abaRel}"]`);
    await page.click(`[data-rt="${caso.abaRel}"]`);
    await page.waitForSelector(`[data-rt="${caso.abaRel}"][aria-selected="true"]`);
    const lista = await listaAberta();
    const abaAntes = await page.$(`[data-rt="${caso.abaRel}"][aria-selected="true"]`);

    await prog.parar();
    await page.waitForSelector('#qn-programa.fora', { timeout: 30000 });
    await prog.religar();
    await page.waitForSelector('#qn-programa.voltou', { timeout: 30000 });
    // The banner comes up as the screen starts to be drawn again: what is read next is the report
    // brought back, not the one left on the screen from before the stop.
    await page.waitForFunction((el) => !el.isConnected, abaAntes, { timeout: 15000 });
    // The report, on its tab, over the same list.
    await page.waitForSelector(`[data-rt="${caso.abaRel}"][aria-selected="true"]`, { timeout: 15000 });
    const [campo, id] = caso.id;
    assert.equal(await page.evaluate(async (c) => (await import('/web/screens/resultados/estado.js')).S.rel[c], campo), id, caso.nome);
    await page.waitForFunction((l) => document.querySelector('#abas-banco .rtab.on')?.dataset.bancoAbrir === l.slice(5)
      || document.querySelector('.res-tabs [data-tab][aria-selected="true"]')?.dataset.tab === l, lista);
    assert.equal(await listaAberta(), lista, caso.nome);
    assert.equal(await page.evaluate(() => document.querySelector('#screen').inert), false);
    // Closed, the report gives back the station the trader was on.
    await page.click('#rel-fechar');
    await page.waitForSelector(`.nf-etapa[data-estacao="${estacao}"]`);
    await page.click('#qn-programa-ok');
    await page.waitForSelector('#qn-programa', { state: 'detached' });
  }
  await p.fechar();
});

// A program that ends with no one asking (here killed from outside, as the out-of-memory killer
// does): the next request of a test says how it ended and what it printed last, not only that the
// connection was refused; started again, the file goes on.
test('a program that ends by itself is named by the next failed request, with how it ended', async () => {
  const pid = prog.pid;
  // Asked at once: the request fails before the harness has heard of the end, and says it anyway.
  process.kill(pid, 'SIGKILL');
  await assert.rejects(rotaJson(prog, '/api/health'), (e) => {
    assert.match(e.message, /^\/api\/health: fetch failed \(/);
    assert.match(e.message, new RegExp(`the program \\(pid ${pid}\\) stopped by itself mid-file: killed by SIGKILL`));
    assert.match(e.message, /its last output:/);
    return true;
  });
  assert.match(prog.diagnostico(), /stopped by itself/);
  await prog.religar();
  assert.match(prog.diagnostico(), /still runs/);
  await rotaJson(prog, '/api/health');
});

// Runs `passo` with the program stopped, and starts it again after, whatever `passo` did: the
// file's later tests need it.
async function parado(passo) {
  await prog.parar();
  try { await passo(); } finally { await prog.religar(); }
}

// A screen whose module this page never fetched cannot be drawn while the program does not answer:
// it says what the program's absence says (never that the screen is still to come, nor its inner
// name), and is drawn once the program answers.
test('while the program is stopped, a screen never opened says the program does not answer; started again, it is drawn', async () => {
  const cat = await rotaJson(prog, '/api/i18n/en');
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await telaDesenhada(page, '.ini');
  await parado(async () => {
    await page.waitForSelector('#qn-programa.fora', { timeout: 15000 });
    for (const tela of ['master', 'dados']) {
      await page.click(`.rail [data-screen="${tela}"]`);
      await page.waitForFunction((c) => window.__qnTela === c.tela && document.querySelector('#screen').textContent !== c.carregando,
        { tela, carregando: cat['app.carregando'] });
      assert.equal(await page.textContent('#screen'), cat['app.programa.fora'], tela);
    }
  });
  await page.waitForSelector('#qn-programa.voltou', { timeout: 30000 });
  // The screen in view comes by itself; the other one opens from the rail.
  await page.waitForSelector('#screen #dd-corpo', { timeout: 15000 });
  await page.click('.rail [data-screen="master"]');
  await page.waitForSelector('#screen #mst-recolher');
  await p.fechar();
});

// While the program does not answer the screen takes no input, and is drawn again once it answers:
// a refused list offers no button to ask again meanwhile, and its list comes back by itself.
test('while the program is stopped a refused list offers no button to ask again, and its list comes back by itself', async () => {
  const cat = await rotaJson(prog, '/api/i18n/en');
  semearBanco(prog, { runs: [{ name: 'Listada' }] });
  const CASOS = [
    // [how the list came to be refused, refused by the program before it stopped]
    ['refused while the program ran, then the program stopped', true],
    ['opened while the program is stopped', false],
  ];
  for (const [nome, antes] of CASOS) {
    let recusando = antes;
    const p = await abrirPagina(prog, {
      locale: 'en-US',
      antes: (page) => page.route(/\/api\/runs$/, (r) => (recusando && r.request().method() === 'GET'
        ? r.fulfill({ status: 503, contentType: 'application/json', body: JSON.stringify({ detail: cat['app.erro.conexoes_demais'] }) })
        : r.fallback())),
    });
    const { page } = p;
    await page.goto('/');
    await pronta(page);
    // The factory list's module is fetched while the program answers.
    await page.click('.rail [data-screen="fabricas"]');
    await page.waitForSelector(antes ? '.fab #grid .lista-recusada [data-tentar-lista]' : '.fab #grid .fcard');
    await assentada(page);
    if (!antes) await page.click('.rail [data-screen="inicio"]');
    const aviso = page.locator('.fab #grid .lista-recusada[role="alert"]');
    await parado(async () => {
      await page.waitForSelector('#qn-programa.fora', { timeout: 15000 });
      if (!antes) await page.click('.rail [data-screen="fabricas"]');
      await aviso.waitFor();
      const palavras = antes ? cat['app.erro.conexoes_demais'] : cat['lista.sem_resposta'];
      assert.ok((await aviso.textContent()).includes(palavras), nome + ': the refusal is still said');
      assert.equal(await aviso.locator('[data-tentar-lista]').isVisible(), false, nome + ': no button that cannot be pressed');
      recusando = false;
    });
    await page.waitForSelector('#qn-programa.voltou', { timeout: 30000 });
    await page.waitForSelector('.fab #grid .fcard', { timeout: 15000 });
    assert.equal(await page.locator('.fab #grid .lista-recusada').count(), 0, nome);
    await p.fechar();
  }
});

// A fresh page that opens `run` on its Market station with the screen's reading of the factory's
// record held (the shell's reading before it goes): answers the page, the held reading once it is
// held, and how many readings of the record the page has made.
async function abertaADesenhar(run) {
  const p = await abrirPagina(prog, { locale: 'en-US' });
  const { page } = p;
  await page.goto('/');
  await pronta(page);
  await telaDesenhada(page, '.ini');
  const presas = [];
  let leituras = 0;
  await page.route(`**/api/runs/${run.id}`, (r) => (++leituras === 2 ? presas.push(r) : r.fallback()));
  await page.evaluate(async (r) => {
    const app = await import('/web/app.js');
    app.state.etapaInicial = 'mercado';
    app.openFactory(r);
  }, run);
  await esperarQue(() => presas.length === 1, 'the screen on its way');
  return { p, page, presa: presas[0], leituras: () => leituras };
}

// The program seen gone and back while a factory's screen is on its way to the station the trader
// asked for (a health check past its deadline on a busy machine does it): the screen drawn on the
// program's return is on that station, not on Start, whenever the late drawing's answer comes: once
// the program's return has opened the factory again, or as soon as the program is back (when the
// late drawing may still be mounting its wizard while the return's drawing mounts its own).
test('a factory opened on its Market station while the program goes and comes back is drawn on its Market station', async () => {
  // when the held reading is let go: after how many readings of the factory's record
  for (const [quando, apos] of [['once the factory is opened again', 4], ['as soon as the program is back', 2]]) {
    const run = await rotaJson(prog, '/api/runs', { name: 'Asked for its market' });
    const { p, page, presa, leituras } = await abertaADesenhar(run);
    // The health route fails while `fora` holds.
    let fora = true;
    await page.route('**/api/health', (r) => (fora ? r.abort() : r.fallback()));
    await page.evaluate(async () => (await import('/web/app.js')).checarPrograma());
    await page.waitForSelector('#qn-programa.fora');
    fora = false;
    await page.evaluate(async () => (await import('/web/app.js')).checarPrograma());
    await page.waitForSelector('#qn-programa.voltou');
    await esperarQue(() => leituras() >= apos, `the factory's record read ${apos} times`);
    await presa.fallback();
    await page.waitForSelector('.nf-etapa');
    await assentada(page);
    assert.equal(await page.getAttribute('.nf-etapa', 'data-estacao'), 'mercado', quando);
    await rotaJson(prog, `/api/runs/${run.id}/delete`, {});
    await p.fechar();
  }
});

// The same overtaken drawing on the ordinary road: a factory opened and, while its drawing is on its
// way, deleted from this very page, and another opened. The other factory's screen keeps its wizard
// and is told of no deletion when the first drawing's late answer comes.
test('a factory opened while a deleted one\'s drawing is on its way keeps its screen', async () => {
  const a = await rotaJson(prog, '/api/runs', { name: 'Drawn first' });
  const { p, page, presa } = await abertaADesenhar(a);
  await page.evaluate(async (id) => (await import('/web/app.js')).api(`/api/runs/${id}/delete`, { method: 'POST' }), a.id);
  const b = await rotaJson(prog, '/api/runs', { name: 'Opened next' });
  await page.evaluate(async (r) => {
    const app = await import('/web/app.js');
    app.state.etapaInicial = 'mercado';
    await app.openFactory(r);
  }, b);
  await page.waitForSelector('.nf-etapa[data-estacao="mercado"]');
  await presa.fallback();
  await assentada(page);
  assert.equal(await page.textContent('#screen h1'), 'Opened next');
  assert.equal(await page.getAttribute('.nf-etapa', 'data-estacao'), 'mercado');
  assert.equal(await page.locator('#report .nf-tela').count(), 1, 'one wizard');
  assert.equal(await page.locator('#screen [role="alert"]').count(), 0, 'no deletion told');
  await rotaJson(prog, `/api/runs/${b.id}/delete`, {});
  await p.fechar();
});
