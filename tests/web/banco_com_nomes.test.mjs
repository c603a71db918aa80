// A bank file with more than one name (a hard link made beside it by a backup tool, or a restore
// made with ln): the program's start says so in a notice naming the file and how many names it has.
// A folder where the program keeps the bank's companion mark is said the same way. A bank in a
// folder named as a trader's often is (spaces, accents) is the one the program opens and names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, linkSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { iniciarPrograma, abrirPronta, rotaJson, toastCom, toastsVistos } from './harness.mjs';

let prog;
before(async () => { prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' } }); });
after(async () => { await prog?.fechar(); });

// The screens opened on `programa` say `texto` whole in a notice.
async function avisoDito(programa, texto) {
  const p = await abrirPronta(programa, { locale: 'en-US' });
  await toastCom(p.page, 'bad', new RegExp(texto.slice(0, 40).replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')));
  const mostrado = (await toastsVistos(p.page)).filter(([k]) => k === 'bad').map(([, x]) => x).join('\n');
  assert.ok(mostrado.includes(texto), mostrado);
  await p.fechar();
}

test('a bank file with a second name is said in a notice when the program opens', async () => {
  await rotaJson(prog, '/api/runs');  // the bank file is made
  const banco = join(prog.casa, 'databank.sqlite');
  linkSync(banco, join(prog.casa, 'outro-nome.sqlite'));
  const cat = await rotaJson(prog, '/api/i18n/en');
  await avisoDito(prog, cat['aviso.banco_com_links'].replace('{banco}', banco).replace('{n}', '2'));
});

test('a bank in a folder whose name has spaces and accents is opened, named back whole and said so in its notice', async () => {
  const pasta = join(prog.casa, 'Área de Trabalho', 'Bancos de ação');
  const banco = join(pasta, 'meu banco.sqlite');
  const outro = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'en' }, env: { QUARNET_DB: banco } });
  try {
    assert.equal((await rotaJson(outro, '/api/health')).db, banco);
    await rotaJson(outro, '/api/runs');
    assert.ok(existsSync(banco), 'the bank is made where it was named');
    linkSync(banco, join(pasta, 'cópia do banco.sqlite'));
    const cat = await rotaJson(outro, '/api/i18n/en');
    await avisoDito(outro, cat['aviso.banco_com_links'].replace('{banco}', banco).replace('{n}', '2'));
  } finally {
    await outro.fechar();
  }
});

test('a folder where the bank\'s mark goes is said in a notice when the program opens', async () => {
  await rotaJson(prog, '/api/runs');
  const banco = join(prog.casa, 'databank.sqlite');
  const marca = `${banco}.ident`;
  rmSync(marca, { force: true });
  mkdirSync(marca);
  const cat = await rotaJson(prog, '/api/i18n/en');
  await avisoDito(prog, cat['aviso.marca_sem_lugar'].replace('{banco}', banco).replace('{marca}', marca));
  rmSync(marca, { recursive: true });
});
