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

// Every text of both catalogues, given a value for each placeholder it names (any name between
// braces, digits and all), comes out with every one of them filled: none is left raw on a screen.
test('t fills every placeholder of every catalogue text, in both languages', async () => {
  const r = await p.page.evaluate(async () => {
    const i18n = await import('/web/i18n.js');
    const crus = [];
    let vistos = 0;
    for (const l of ['pt', 'en']) {
      await i18n.carregarIdioma(l);
      const catalogo = await (await fetch('/api/i18n/' + l)).json();
      for (const [chave, texto] of Object.entries(catalogo)) {
        const nomes = [...new Set([...String(texto).matchAll(/\{([^{}\s]+)\}/g)].map((m) => m[1]))];
        if (!nomes.length) continue;
        vistos += 1;
        const valores = Object.fromEntries(nomes.map((nome, i) => [nome, `«${i}»`]));
        const dito = i18n.t(chave, valores);
        for (const [nome, v] of Object.entries(valores)) if (dito.includes('{' + nome + '}') || !dito.includes(v)) crus.push(`${l} ${chave}: {${nome}}`);
      }
    }
    await i18n.carregarIdioma('pt');
    return { crus, vistos };
  });
  assert.ok(r.vistos > 500, `only ${r.vistos} texts with placeholders`);
  assert.deepEqual(r.crus, []);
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

// One reader for every typed number: the format's decimal mark is the only decimal mark, the other
// mark and blanks group thousands in threes; the other language's decimal mark is not guessed at.
test('lerNumero reads typed numbers in the comma and point formats', async () => {
  const linhas = [
    [['1.234,5', 'virgula_decimal'], 1234.5], [['1.5', 'virgula_decimal'], null], [['0.123', 'virgula_decimal'], null],
    [['1.23.4', 'virgula_decimal'], null], [['-2,5', 'virgula_decimal'], -2.5], [['12 345', 'virgula_decimal'], 12345],
    [['12\u00a0345,5', 'espaco_milhar'], 12345.5], [['1,234.5', 'ponto_decimal'], 1234.5], [['1,5', 'ponto_decimal'], null],
    [['1,2,3', 'virgula_decimal'], null], [['abc', 'virgula_decimal'], null], [['', 'virgula_decimal'], null],
    [['-', 'virgula_decimal'], null], [['1,2x', 'virgula_decimal'], null], [[Infinity, 'auto'], null], [[7, 'auto'], 7],
    [['0.123.456', 'virgula_decimal'], null], [['1.234.567', 'virgula_decimal'], 1234567],
    [['1.000', 'virgula_decimal'], 1000], [['1,125', 'virgula_decimal'], 1.125], [['1.125', 'ponto_decimal'], 1.125],
    [['1,000', 'ponto_decimal'], 1000], [['1 000,5', 'espaco_milhar'], 1000.5], [['1 5', 'ponto_decimal'], null],
    [['\u22122,5', 'virgula_decimal'], -2.5], [[' 12 ', 'ponto_decimal'], 12], [['5,', 'virgula_decimal'], 5],
    [[',5', 'virgula_decimal'], 0.5], [['1e4', 'ponto_decimal'], null], [['10k', 'ponto_decimal'], null],
    [['$5', 'ponto_decimal'], null], [['1.000,5', 'ponto_decimal'], null], [['1,000.5', 'virgula_decimal'], null],
    [['01,000', 'ponto_decimal'], null], [['1,0000', 'ponto_decimal'], null], [['12,34', 'ponto_decimal'], null],
  ];
  await tabela('/web/screens/fabrica/contas.js', 'lerNumero', linhas);
});

// Why a text is refused, with what it would be in the other format; in a field of whole numbers,
// "10.000" in English, which is ten or ten thousand, and any decimal, in either language's marks.
test('lerDigitado says why a typed number is refused', async () => {
  const casos = [
    // [text, format, whole field, what it is]
    ['1,000', 'ponto_decimal', true, { valor: 1000 }], ['10.000', 'virgula_decimal', true, { valor: 10000 }],
    ['10.000', 'ponto_decimal', false, { valor: 10 }], ['10.000', 'ponto_decimal', true, { recusa: 'ambiguo', lido: 10, sugestao: 10000 }],
    ['1,000', 'virgula_decimal', true, { recusa: 'ambiguo', lido: 1, sugestao: 1000 }],
    ['2,500', 'virgula_decimal', true, { recusa: 'fracao_marca', sugestao: 2500 }], ['2.500', 'ponto_decimal', true, { recusa: 'fracao_marca', sugestao: 2500 }],
    ['2,5', 'virgula_decimal', true, { recusa: 'fracao' }], ['2,5', 'virgula_decimal', false, { valor: 2.5 }],
    ['0.500', 'ponto_decimal', true, { recusa: 'fracao' }], ['1.5', 'ponto_decimal', true, { recusa: 'fracao' }],
    ['10,000.50', 'ponto_decimal', true, { recusa: 'fracao' }], ['10.000,50', 'virgula_decimal', true, { recusa: 'fracao' }],
    ['10,000.00', 'ponto_decimal', true, { valor: 10000 }], ['−3', 'ponto_decimal', true, { valor: -3 }],
    // The other language's decimal mark in a field of whole numbers: a decimal either way.
    ['25,5', 'ponto_decimal', true, { recusa: 'fracao' }], ['2.5', 'virgula_decimal', true, { recusa: 'fracao' }],
    ['1.000.000', 'ponto_decimal', true, { recusa: 'marca', sugestao: 1000000 }],
    [2.5, 'ponto_decimal', true, { recusa: 'fracao' }], [7, 'ponto_decimal', true, { valor: 7 }],
    ['25,5', 'ponto_decimal', false, { recusa: 'marca', sugestao: 25.5 }], ['0.5', 'virgula_decimal', false, { recusa: 'marca', sugestao: 0.5 }],
    ['1.000.000', 'ponto_decimal', false, { recusa: 'marca', sugestao: 1000000 }], ['1.000,5', 'ponto_decimal', false, { recusa: 'marca', sugestao: 1000.5 }],
    ['$10,000', 'ponto_decimal', false, { recusa: 'moeda' }], ['R$ 10.000', 'virgula_decimal', false, { recusa: 'moeda' }],
    ['10 €', 'espaco_milhar', false, { recusa: 'moeda' }], ['1e4', 'ponto_decimal', false, { recusa: 'letras' }],
    ['10k', 'virgula_decimal', false, { recusa: 'letras' }], ['four', 'ponto_decimal', false, { recusa: 'letras' }],
    ['5%', 'ponto_decimal', false, { recusa: 'ilegivel' }], ['1,,000', 'ponto_decimal', false, { recusa: 'ilegivel' }],
    ['  ', 'ponto_decimal', false, { recusa: 'vazio' }],
  ];
  const obtidos = await p.page.evaluate(async (casos) => {
    const i18n = await import('/web/i18n.js');
    return casos.map(([texto, formato, inteiro]) => i18n.lerDigitado(texto, { formato, inteiro }));
  }, casos);
  casos.forEach(([texto, formato, inteiro, esperado], i) => assert.deepEqual(obtidos[i], esperado, `"${texto}" in ${formato}${inteiro ? ', whole' : ''}`));
});

test('engine cuts, split clamp and default period', async () => {
  const r = await p.page.evaluate(async () => {
    const c = await import('/web/screens/fabrica/contas.js');
    return {
      cortes: [[10, 0.6, 0.2], [3, 0.85, 0], [100, 0.7, 0], [5, 0.99, 0.5]].map((a) => c.cortesDoMotor(...a)),
      divisao: [[88, 12], [40, 40], [72, 18], [60, 0]].map((a) => c.clampDivisao(...a)),
      periodo: [[3, '2020-02-29', '2024-02-29'], [10, '2020-02-29', '2024-02-29'], ['tudo', '2001-01-01', '2002-01-01']].map((a) => c.periodoPadrao(...a)),
    };
  });
  assert.deepEqual(r.cortes, [[6, 8], [1, 3], [70, 100], [3, 4]]);
  assert.deepEqual(r.divisao, [[85, 5], [50, 30], [70, 20], [60, 0]]);
  assert.deepEqual(r.periodo, [['2021-03-01', '2024-02-29'], ['2020-02-29', '2024-02-29'], ['2001-01-01', '2002-01-01']]);
});

test('faixaPasso steps money by whole numbers then fives, other units by tenths', async () => {
  await tabela('/web/screens/fabrica/faixa.js', 'faixaPasso', [
    [[49.5, 'money', 1], 50], [[52, 'money', -1], 50], [[50, 'money', -1], 49], [[50, 'money', 1], 55], [[49, 'money', 1], 50],
    [[55, 'money', -1], 50], [[1.2, 'atr', 1], 1.3], [[1.25, 'atr', 1], 1.3], [[1.25, 'atr', -1], 1.2], [[0.3, 'atr', -1], 0.2],
  ]);
});

test('tempoDeBarras gives short and long durations in the user format', async () => {
  const r = await p.page.evaluate(async () => {
    const i18n = await import('/web/i18n.js');
    await i18n.carregarIdioma('pt');
    const m = await import('/web/screens/tempo.js');
    return {
      curtos: [[40, 'M30'], [48, 'M30'], [120, 'M30'], [3, 'M15'], [5, 'M20'], [7, 'H1'], [0, 'H1'], [5, 'X9'], [2, ' h4 ']].map(([b, tf]) => m.tempoDeBarras(b, tf)),
      longos: [[40, 'M30'], [3, 'M15'], [48, 'M30']].map(([b, tf]) => m.tempoDeBarras(b, tf, { longo: true })),
      horas: i18n.tn('tempo.horas', 20), dia: i18n.tn('tempo.dias', 1),
      soConta: m.barrasComTempo(0, 'H1', { unidade: 'velas' }),
    };
  });
  assert.deepEqual(r.curtos, ['20h', '1d', '2,5d', '45min', '1h 40min', '7h', '', '', '8h']);
  assert.deepEqual(r.longos, [r.horas, '45 min', r.dia]);
  assert.equal(r.soConta, '0 velas');
});
