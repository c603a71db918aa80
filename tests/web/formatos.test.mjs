import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarPrograma, abrirPagina, pronta } from './harness.mjs';

let prog, p;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true } });
  p = await abrirPagina(prog);
  await p.page.goto('/');
  await pronta(p.page);
});
after(async () => { await p?.fechar(); await prog?.fechar(); });

// Runs a table of calls of one module's function inside the page; each row is [args, expected].
async function tabela(modulo, funcao, linhas, idioma = 'pt') {
  const obtidos = await p.page.evaluate(async ([modulo, funcao, linhas, idioma]) => {
    const i18n = await import('/web/i18n.js');
    await i18n.carregarIdioma(idioma);
    i18n.carregarFormato('auto');
    const m = await import(modulo);
    return linhas.map(([args]) => m[funcao](...args));
  }, [modulo, funcao, linhas, idioma]);
  linhas.forEach(([args, esperado], i) => assert.equal(obtidos[i], esperado, `${funcao}(${JSON.stringify(args)}) in ${idioma}`));
}

test('n writes numbers with the minus sign, halves away from zero and the three styles', async () => {
  await tabela('/web/i18n.js', 'n', [
    [[-0.001, 2], '0,00'], [[-1234.5, 1], '−1.234,5'], [[''], '0'], [['abc'], '—'], [[true], '—'], [[null], '—'],
    [[undefined], '—'], [[[1]], '—'], [[' 12 '], '12'], [[2.5], '3'], [[-2.5], '−3'], [[1234567.891, 2, 'espaco_milhar'], '1 234 567,89'],
    [[1234.5, 1, 'ponto_decimal'], '1,234.5'], [[1234.5, 1, 'virgula_decimal'], '1.234,5'], [[Infinity], '—'], [[NaN], '—'],
  ]);
  await tabela('/web/i18n.js', 'n', [[[1234.5, 1], '1,234.5'], [[-0.4], '0'], [[1234.5, 1, 'virgula_decimal'], '1.234,5']], 'en');
});

test('dinheiro, pct and nLote', async () => {
  await tabela('/web/i18n.js', 'dinheiro', [
    [[1234567.891, 2, 'espaco_milhar'], '$1 234 567,89'], [[-1234.5], '−$1.234,50'], [[-0.001], '$0,00'], [['x'], '—'],
  ]);
  await tabela('/web/i18n.js', 'dinheiro', [[[-1234.5], '−$1,234.50']], 'en');
  await tabela('/web/i18n.js', 'pct', [
    [[0.5, 0, false], '1%'], [[0.1234], '12,3%'], [[-0.1234, 2], '−12,34%'], [[null], '—'],
  ]);
  await tabela('/web/i18n.js', 'pct', [[[0.1234], '12.3%']], 'en');
  await tabela('/web/i18n.js', 'nLote', [[[2], '2.00'], [[0.015], '0.015'], [[0.12], '0.12'], [[0.12345], '0.1235']], 'en');
});

test('tn picks the singular only for a count of exactly one', async () => {
  const r = await p.page.evaluate(async () => {
    const i18n = await import('/web/i18n.js');
    await i18n.carregarIdioma('pt');
    const um = i18n.t('aviso_apagar.resumo.um'), varios = i18n.t('aviso_apagar.resumo.varios');
    return { um, varios, casos: [1, -1, 1.0, 0, 2, 1.5, null, '1'].map((c) => i18n.tn('aviso_apagar.resumo', c)) };
  });
  const troca = (txt, v) => txt.replace('{n}', v);
  assert.deepEqual(r.casos, [troca(r.um, '1'), troca(r.um, '−1'), troca(r.um, '1'), troca(r.varios, '0'), troca(r.varios, '2'),
    troca(r.varios, '2'), troca(r.varios, '—'), troca(r.um, '1')]);
});

test('t falls back to Portuguese, then to a readable key, and fills placeholders', async () => {
  const r = await p.page.evaluate(async () => {
    const i18n = await import('/web/i18n.js');
    await i18n.carregarIdioma('pt');
    return [i18n.t('x_inexistente.b_c'), i18n.t('app.em_breve_html', { tela: 0 }), i18n.t('app.em_breve_html', { tela: null })];
  });
  assert.equal(r[0], 'B c');
  assert.ok(r[1].includes('0') && !r[1].includes('{tela}'));
  assert.ok(r[2].includes('{tela}'), 'a null value leaves the placeholder');
  p.esperados(/i18n: chave inexistente: x_inexistente\.b_c/);
});

test('tg answers plain text unchanged and formats stored phrases', async () => {
  const r = await p.page.evaluate(async () => {
    const i18n = await import('/web/i18n.js');
    await i18n.carregarIdioma('en');
    const out = ['texto simples', '{mal formado', '{"v":{}}', '  {"k":"x"', null].map((x) => i18n.tg(x));
    out.push(i18n.tg(JSON.stringify({ k: 'fabricas.contagem', v: { mostrando: 1234, total: 2.5 } })));
    await i18n.carregarIdioma('pt');
    return out;
  });
  assert.deepEqual(r.slice(0, 5), ['texto simples', '{mal formado', '{"v":{}}', '  {"k":"x"', '']);
  assert.ok(r[5].includes('1,234') && r[5].includes('2.50'), r[5]);
});
