// The front-end's modules as the browser links them, read from their files: no module reaches itself
// through its static imports (in a circle one of them runs before the names it imports exist), and
// a screen module the shell or another screen loads by its versioned address is never imported by
// a bare one (that would be a second, empty instance of its state).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');

function modulos(pasta) {
  const out = [];
  for (const nome of readdirSync(pasta)) {
    const p = join(pasta, nome);
    if (statSync(p).isDirectory()) out.push(...modulos(p));
    else if (nome.endsWith('.js')) out.push(p);
  }
  return out;
}

// `import ... from '...'`, `export ... from '...'` and `import '...'` at the start of a line.
const ESTATICO = /(?:^|\n)[ \t]*(?:import|export)\b[^'";]*?\bfrom\s*(['"])([^'"]+)\1|(?:^|\n)[ \t]*import\s*(['"])([^'"]+)\3/g;
// `import('/web/...?v=' + V)`: a module loaded by its versioned address.
const VERSIONADO = /\bimport\(\s*['"](\/web\/[^'"?]+)\?v=/g;
// A screen the shell loads through its router.
const REGISTRA = /(?:^|\n)register\(/;

function arquivoDe(de, endereco) {
  const caminho = endereco.split('?')[0];
  if (caminho.startsWith('/web/')) return join(WEB, caminho.slice('/web/'.length));
  if (caminho.startsWith('.')) return resolve(dirname(de), caminho);
  return null;
}

const nome = (p) => relative(WEB, p);
const arquivos = modulos(WEB);
const texto = new Map(arquivos.map((p) => [p, readFileSync(p, 'utf8')]));
const arestas = new Map(arquivos.map((p) => [p, [...texto.get(p).matchAll(ESTATICO)]
  .map((m) => ({ endereco: m[2] ?? m[4], para: arquivoDe(p, m[2] ?? m[4]) })).filter((a) => a.para)]));

test('every static import names a module that is there', () => {
  const faltam = [];
  for (const [de, lista] of arestas) for (const a of lista) if (!texto.has(a.para)) faltam.push(nome(de) + ' → ' + a.endereco);
  assert.deepEqual(faltam, []);
});

test('no module imports itself in a circle', () => {
  const estado = new Map();  // 1: being walked, 2: done
  const ciclos = [];
  const pilha = [];
  const andar = (p) => {
    estado.set(p, 1);
    pilha.push(p);
    for (const { para } of arestas.get(p) || []) {
      if (estado.get(para) === 1) ciclos.push([...pilha.slice(pilha.indexOf(para)), para].map(nome).join(' → '));
      else if (!estado.has(para) && texto.has(para)) andar(para);
    }
    pilha.pop();
    estado.set(p, 2);
  };
  for (const p of arquivos) if (!estado.has(p)) andar(p);
  assert.deepEqual(ciclos, []);
  // The reader sees a real graph: the grid and the data screen reach their parts.
  const de = (m) => (arestas.get(join(WEB, m)) || []).map((a) => nome(a.para));
  assert.ok(de('screens/grade.js').includes('screens/grade/tabela.js'));
  assert.ok(de('screens/dados.js').includes('screens/dados/catalogo.js'));
});

test('a module loaded by its versioned address is never imported by a bare one', () => {
  const versionados = new Set();
  for (const [p, s] of texto) {
    if (REGISTRA.test(s)) versionados.add(p);
    for (const m of s.matchAll(VERSIONADO)) versionados.add(arquivoDe(p, m[1]));
  }
  assert.ok(versionados.has(join(WEB, 'screens', 'resultados.js')) && versionados.has(join(WEB, 'screens', 'criador.js')));
  const nuas = [];
  for (const [de, lista] of arestas) for (const a of lista) if (versionados.has(a.para)) nuas.push(nome(de) + ' → ' + a.endereco);
  assert.deepEqual(nuas, []);
});
