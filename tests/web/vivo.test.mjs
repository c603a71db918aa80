// The Live screen's example cards as a trader sees them: the drawings' shapes where they say
// something (two positions laid over one another), and every label inside them readable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { iniciarPrograma, abrirPagina, pronta, assentada } from './harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TEMAS = ['vorlith', 'dark', 'light'];

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true } }); });
after(async () => { await prog?.fechar(); });

async function catalogo(l) { return (await fetch(prog.base + '/api/i18n/' + l)).json(); }

// The Live screen in a language and a theme, its cards at rest (reduced motion: no card rising).
async function abrirVivo(lingua, tema = 'vorlith', { reduzir = true } = {}) {
  await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ language: lingua }) });
  const p = await abrirPagina(prog, {
    reduzir, locale: lingua === 'pt' ? 'pt-BR' : 'en-US',
    antes: (page) => page.addInitScript(([l, t]) => { localStorage.setItem('qn_lang', l); localStorage.setItem('qn_theme', t); }, [lingua, tema]),
  });
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="vivo"]');
  await p.page.waitForSelector('.vv-card[data-cartao="metricas"]');
  await assentada(p.page);
  return p;
}

// What axe finds of the cards' text against what is behind it (violations and the cases it could
// not settle), as lines.
async function contrastesDosCartoes(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const res = await window.axe.run(document.querySelector('.vv-grade'), { runOnly: ['color-contrast'] });
    const nos = (lista) => lista.flatMap((v) => v.nodes.map((x) => x.target.join(' ') + ' — ' + (x.any[0]?.message || '')));
    return [...nos(res.violations), ...nos(res.incomplete)];
  });
}

// Each circle of a card: its side, its texts, its centre and radius, and the boxes of its text lines.
function circulosDe(page, cartao) {
  return page.$$eval(`[data-cartao="${cartao}"] .vv-circ`, (cs) => cs.map((c) => {
    const r = c.getBoundingClientRect();
    const linhas = [...c.querySelectorAll('b, small, svg')].map((el) => {
      const alvo = el.tagName === 'svg' ? el : (() => { const g = document.createRange(); g.selectNodeContents(el); return g; })();
      const b = alvo.getBoundingClientRect();
      return { x0: b.left, x1: b.right, y0: b.top, y1: b.bottom };
    });
    return {
      lado: ['compra', 'venda'].find((k) => c.classList.contains(k)) || '', seta: !!c.querySelector('svg path'),
      rotulo: c.querySelector('b')?.textContent.trim(), legenda: c.querySelector('small')?.textContent.trim(),
      cx: r.left + r.width / 2, cy: r.top + r.height / 2, raio: r.width / 2, redondo: Math.abs(r.width - r.height) < 1, linhas,
    };
  }));
}

const dentro = (c, x, y, folga = 0) => Math.hypot(x - c.cx, y - c.cy) <= c.raio - folga;
const cantos = (l) => [[l.x0, l.y0], [l.x1, l.y0], [l.x0, l.y1], [l.x1, l.y1]];

test('overlap card: two buy circles laid over one another, captioned by magic number, the doubled-exposure chip between them, three figures', async () => {
  for (const lingua of ['en', 'pt']) {
    const cat = await catalogo(lingua);
    const p = await abrirVivo(lingua);
    const [a, b] = await circulosDe(p.page, 'sobreposicao');
    assert.deepEqual([a, b].map((c) => [c.lado, c.seta, c.rotulo, c.legenda, c.redondo]), [
      ['compra', true, cat['vivo.viz.compra'], `${cat['vivo.viz.magic']} #9300`, true],
      ['compra', true, cat['vivo.viz.compra'], `${cat['vivo.viz.magic']} #7218`, true],
    ], lingua);
    const distancia = Math.hypot(b.cx - a.cx, b.cy - a.cy);
    assert.ok(b.cx > a.cx && distancia < a.raio + b.raio - 10, `${lingua}: the circles overlap (${distancia} apart, radii ${a.raio} and ${b.raio})`);
    // What each circle says stays on its own side of the overlap.
    for (const [c, outro] of [[a, b], [b, a]]) {
      for (const l of c.linhas) {
        for (const [x, y] of cantos(l)) {
          assert.ok(dentro(c, x, y, 2), `${lingua}: ${c.legenda}: a text line inside its circle ${JSON.stringify([x - c.cx, y - c.cy, c.raio])}`);
          assert.ok(!dentro(outro, x, y), `${lingua}: ${c.legenda}: a text line clear of the other circle`);
        }
      }
    }
    const chip = await p.page.$eval('[data-cartao="sobreposicao"] .vv-chip', (el) => {
      const r = el.getBoundingClientRect();
      return { texto: el.textContent.trim(), cx: r.left + r.width / 2, y0: r.top, y1: r.bottom, visivel: el.checkVisibility() };
    });
    assert.equal(chip.texto, cat['vivo.viz.exposicao2x'], lingua);
    assert.ok(chip.visivel, lingua);
    assert.ok(Math.abs(chip.cx - (a.cx + b.cx) / 2) < 2, `${lingua}: the chip is centred between the circles`);
    assert.ok(chip.y1 > a.cy - a.raio && chip.y0 < a.cy + a.raio, `${lingua}: the chip sits on the pair, not beside it`);
    const figuras = await p.page.$$eval('[data-cartao="sobreposicao"] .vv-cel', (cs) => cs.map((c) => [c.querySelector('b').textContent, c.querySelector('small').textContent]));
    assert.deepEqual(figuras.map(([, r]) => r), ['criticos', 'eventos', 'impacto'].map((k) => cat['vivo.viz.' + k]), lingua);
    assert.deepEqual(figuras.slice(0, 2).map(([v]) => v), ['2', '34'], lingua);
    assert.match(figuras[2][0], /^[-−].*349$/, lingua);
    await p.fechar();
  }
});

test('conflict card: the buy and the sell circle each hold their arrow, side and magic number inside the ring', async () => {
  for (const lingua of ['en', 'pt']) {
    const cat = await catalogo(lingua);
    const p = await abrirVivo(lingua);
    const circulos = await circulosDe(p.page, 'conflito');
    assert.deepEqual(circulos.map((c) => [c.lado, c.seta, c.rotulo, c.legenda]), [
      ['compra', true, cat['vivo.viz.compra'], `${cat['vivo.viz.magic']} #5005268`],
      ['venda', true, cat['vivo.viz.venda'], `${cat['vivo.viz.magic']} #9200`],
    ], lingua);
    for (const c of circulos) {
      for (const l of c.linhas) for (const [x, y] of cantos(l)) assert.ok(dentro(c, x, y, 2), `${lingua}: ${c.legenda}: inside its ring ${JSON.stringify([x - c.cx, y - c.cy, c.raio])}`);
    }
    await p.fechar();
  }
});

test('hour card: 24 hourly bars with the losing hours in red, and the three sessions a strip under them, eight hours each', async () => {
  const cat = await catalogo('en');
  const p = await abrirVivo('en');
  const r = await p.page.evaluate(() => {
    const caixa = (el) => { const b = el.getBoundingClientRect(); return { x0: b.left, x1: b.right, y0: b.top, y1: b.bottom }; };
    const barras = [...document.querySelectorAll('[data-cartao="hora"] .vv-barras span')];
    return {
      barras: barras.map(caixa), vermelhas: barras.flatMap((b, i) => (b.classList.contains('r') ? [i] : [])),
      sessoes: [...document.querySelectorAll('[data-cartao="hora"] .vv-sessoes span')].map((s) => ({ texto: s.textContent.trim(), ...caixa(s) })),
    };
  });
  assert.equal(r.barras.length, 24);
  assert.deepEqual(r.vermelhas, [1, 2, 8, 16, 18, 20, 22, 23]);
  assert.deepEqual(r.sessoes.map((s) => s.texto), ['asia', 'londres', 'ny'].map((k) => cat['vivo.viz.' + k]));
  r.sessoes.forEach((s, k) => {
    const [primeira, ultima] = [r.barras[8 * k], r.barras[8 * k + 7]];
    assert.ok(Math.abs(s.x0 - primeira.x0) <= 3 && Math.abs(s.x1 - ultima.x1) <= 3,
      `${s.texto} spans the hours ${8 * k} to ${8 * k + 7}: ${s.x0}-${s.x1} against ${primeira.x0}-${ultima.x1}`);
    assert.ok(s.y0 >= ultima.y1, `${s.texto} lies under the bars`);
  });
  await p.fechar();
});

// axe's contrast check over the nine cards: nothing it finds short, and nothing it cannot decide (a
// label painted in its own background's colour is "unsure" to axe, not a finding).
test('every label inside the nine cards reads against what is behind it, in each theme', async () => {
  const todos = [];
  for (const tema of TEMAS) {
    const p = await abrirVivo('en', tema);
    todos.push(...(await contrastesDosCartoes(p.page)).map((x) => `${tema}: ${x}`));
    // The split bar's shares are written on it.
    const partes = await p.page.$$eval('[data-cartao="ganhoperda"] .vv-split i', (is) => is.map((i) => [i.textContent.replace(/\s/g, ''), i.checkVisibility()]));
    assert.deepEqual(partes, [['53%', true], ['47%', true]], tema);
    await p.fechar();
  }
  assert.deepEqual(todos, []);
});

// The cards rise into place as the screen opens; a trader reads them while they do. Every label of
// the nine cards reads at 4.5:1 all through that entrance (held early in it: every animation of the
// page paused a tenth of a second after it starts), in each theme.
test('the cards read at 4.5:1 all through their entrance, in each theme', async () => {
  const todos = [];
  for (const tema of TEMAS) {
    const p = await abrirVivo('en', tema, { reduzir: false });
    await p.page.evaluate(() => { for (const a of document.getAnimations()) { a.pause(); a.currentTime = (Number(a.effect.getTiming().delay) || 0) + 100; } });
    todos.push(...(await contrastesDosCartoes(p.page)).map((x) => `${tema}: ${x}`));
    await p.fechar();
  }
  assert.deepEqual(todos, []);
});
