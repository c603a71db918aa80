// Every translation key the front-end names must have a Portuguese and an English text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const raiz = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

function arquivos(pasta, tipos = /\.(js|html)$/) {
  const out = [];
  for (const nome of readdirSync(pasta)) {
    const p = join(pasta, nome);
    if (statSync(p).isDirectory()) out.push(...arquivos(p, tipos));
    else if (tipos.test(nome)) out.push(p);
  }
  return out;
}

// Keys named literally: t('k'), tn('k') (with its two counted forms), data-t*="k", and the
// dynamic families listed with their members in a comment "chaves: a.b a.c" beside the code.
export function chavesUsadas(texto) {
  const chaves = new Set();
  for (const m of texto.matchAll(/\btx?\(\s*'([a-z0-9_]+(?:\.[a-z0-9_]+)+)'/g)) chaves.add(m[1]);
  for (const m of texto.matchAll(/\btn\(\s*'([a-z0-9_]+(?:\.[a-z0-9_]+)+)'/g)) { chaves.add(m[1] + '.um'); chaves.add(m[1] + '.varios'); }
  for (const m of texto.matchAll(/data-t(?:-title|-aria)?="([a-z0-9_.]+)"/g)) chaves.add(m[1]);
  for (const m of texto.matchAll(/chaves:((?:[ \t]+[a-z0-9_]+(?:\.[a-z0-9_]+)+)+)/g)) for (const k of m[1].trim().split(/\s+/)) chaves.add(k);
  return chaves;
}

// Keys the program raises or looks up by a literal: ErroDeTela("k", congelar_frase("k", t("k"),
// i18n::t("k"), t_or_key("k"), the screen-error helpers erro_de_tela("k" and recusar("k", and tn("k")
// (with its two counted forms), also when the key starts the next line.
export function chavesDoPrograma(texto) {
  const chaves = new Set();
  const chave = '"([a-z0-9_]+(?:\\.[a-z0-9_]+)+)"';
  for (const m of texto.matchAll(new RegExp('\\b(?:ErroDeTela|congelar_frase|t|t_or_key|erro_de_tela|recusar)\\(\\s*' + chave, 'g'))) chaves.add(m[1]);
  for (const m of texto.matchAll(new RegExp('\\btn\\(\\s*' + chave, 'g'))) { chaves.add(m[1] + '.um'); chaves.add(m[1] + '.varios'); }
  for (const m of texto.matchAll(/chaves:((?:[ \t]+[a-z0-9_]+(?:\.[a-z0-9_]+)+)+)/g)) for (const k of m[1].trim().split(/\s+/)) chaves.add(k);
  return chaves;
}

test('the program key finder reads every form the C++ code uses', () => {
  const casos = [
    ['throw i18n::ErroDeTela("erro.a_b", v);', ['erro.a_b']], ['ErroDeTela(\n      "erro.c", v)', ['erro.c']],
    ['i18n::congelar_frase("job.x.y")', ['job.x.y']], ['i18n::t("app.z")', ['app.z']],
    ['i18n::tn("job.n", k)', ['job.n.um', 'job.n.varios']], ['ErroDeTela(chave)', []], ['t("sem_ponto")', []],
    ['ajustar("a.b")', []], ['// chaves: erro.p erro.q', ['erro.p', 'erro.q']],
    ['erro_de_tela("remoto.erro.x", 409)', ['remoto.erro.x']], ['recusar("atualizar.erro.y")', ['atualizar.erro.y']],
    ['i18n::t_or_key("erro.z")', ['erro.z']],
  ];
  for (const [texto, esperado] of casos) assert.deepEqual([...chavesDoPrograma(texto)], esperado, texto);
});

test('every key raised or looked up under src/ has a text in pt.json and en.json', () => {
  const pt = JSON.parse(readFileSync(join(raiz, 'data', 'i18n', 'pt.json'), 'utf8'));
  const en = JSON.parse(readFileSync(join(raiz, 'data', 'i18n', 'en.json'), 'utf8'));
  const faltam = [];
  let vistas = 0;
  for (const arq of arquivos(join(raiz, 'src'), /\.(cpp|hpp)$/)) {
    for (const k of chavesDoPrograma(readFileSync(arq, 'utf8'))) {
      vistas += 1;
      if (typeof pt[k] !== 'string' || !pt[k]) faltam.push('pt ' + k + ' (' + arq.slice(raiz.length + 1) + ')');
      if (typeof en[k] !== 'string' || !en[k]) faltam.push('en ' + k + ' (' + arq.slice(raiz.length + 1) + ')');
    }
  }
  assert.ok(vistas > 100, 'the scan found only ' + vistas + ' keys');
  assert.deepEqual(faltam, []);
});

test('the key finder reads every form the screens use', () => {
  const casos = [
    ["t('a.b')", ['a.b']], ["tx('a.d')", ['a.d']], ["tn('a.c', 2)", ['a.c.um', 'a.c.varios']], ['<b data-t="x.y">', ['x.y']],
    ['<b data-t-title="x.z" data-t-aria="x.w">', ['x.z', 'x.w']], ['// chaves: tema.dark tema.light', ['tema.dark', 'tema.light']],
    ["t('sem_ponto')", []], ["alt('a.b')", []],
  ];
  for (const [texto, esperado] of casos) assert.deepEqual([...chavesUsadas(texto)], esperado, texto);
});

test('every key used under web/ has a text in pt.json and en.json', () => {
  const pt = JSON.parse(readFileSync(join(raiz, 'data', 'i18n', 'pt.json'), 'utf8'));
  const en = JSON.parse(readFileSync(join(raiz, 'data', 'i18n', 'en.json'), 'utf8'));
  const faltam = [];
  for (const arq of arquivos(join(raiz, 'web'))) {
    for (const k of chavesUsadas(readFileSync(arq, 'utf8'))) {
      if (typeof pt[k] !== 'string' || !pt[k]) faltam.push('pt ' + k + ' (' + arq.slice(raiz.length + 1) + ')');
      if (typeof en[k] !== 'string' || !en[k]) faltam.push('en ' + k + ' (' + arq.slice(raiz.length + 1) + ')');
    }
  }
  assert.deepEqual(faltam, []);
});

test('the catalogues stay sorted by key', () => {
  for (const l of ['pt', 'en']) {
    const chaves = Object.keys(JSON.parse(readFileSync(join(raiz, 'data', 'i18n', l + '.json'), 'utf8')));
    assert.deepEqual(chaves, [...chaves].sort(), l);
  }
});
