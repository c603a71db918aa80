// A bank file with more than one name (a hard link made beside it by a backup tool, or a restore
// made with ln): the program's start says so in a notice naming the file and how many names it has.
// A folder where the program keeps the bank's companion mark is said the same way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { linkSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { iniciarPrograma, abrirPronta, rotaJson, toastCom } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' } }); });
after(async () => { await prog?.fechar(); });

test('a bank file with a second name is said in a notice when the program opens', async () => {
  await rotaJson(prog, '/api/runs');  // the bank file is made
  const banco = join(prog.casa, 'databank.sqlite');
  linkSync(banco, join(prog.casa, 'outro-nome.sqlite'));
  const cat = await rotaJson(prog, '/api/i18n/en');
  const p = await abrirPronta(prog, { locale: 'en-US' });
  const texto = cat['aviso.banco_com_links'].replace('{banco}', banco).replace('{n}', '2');
  await toastCom(p.page, 'bad', new RegExp(texto.slice(0, 40).replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')));
  const mostrado = await p.page.$$eval('.qn-toast.bad', (els) => els.map((el) => el.textContent).join('\n'));
  assert.ok(mostrado.includes(texto), mostrado);
  await p.fechar();
});

test('a folder where the bank\'s mark goes is said in a notice when the program opens', async () => {
  await rotaJson(prog, '/api/runs');
  const banco = join(prog.casa, 'databank.sqlite');
  const marca = `${banco}.ident`;
  rmSync(marca, { force: true });
  mkdirSync(marca);
  const cat = await rotaJson(prog, '/api/i18n/en');
  const p = await abrirPronta(prog, { locale: 'en-US' });
  const texto = cat['aviso.marca_sem_lugar'].replace('{banco}', banco).replace('{marca}', marca);
  await toastCom(p.page, 'bad', new RegExp(texto.slice(0, 40).replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')));
  const mostrado = await p.page.$$eval('.qn-toast.bad', (els) => els.map((el) => el.textContent).join('\n'));
  assert.ok(mostrado.includes(texto), mostrado);
  await p.fechar();
  rmSync(marca, { recursive: true });
});
