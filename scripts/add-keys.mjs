#!/usr/bin/env node
// Adds translation keys to data/i18n/pt.json and en.json, keeping both sorted by key with the
// layout the rest of the program writes (2-space indent, text as is).
// Usage: scripts/add-keys.mjs FILE.json   where FILE holds {"key": ["pt text", "en text"], ...}
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const raiz = join(dirname(fileURLToPath(import.meta.url)), '..');
const novas = JSON.parse(readFileSync(process.argv[2], 'utf8'));
['pt', 'en'].forEach((lingua, i) => {
  const arq = join(raiz, 'data', 'i18n', lingua + '.json');
  const cat = JSON.parse(readFileSync(arq, 'utf8'));
  for (const [k, textos] of Object.entries(novas)) cat[k] = textos[i];
  const ordem = {};
  for (const k of Object.keys(cat).sort()) ordem[k] = cat[k];
  writeFileSync(arq, JSON.stringify(ordem, null, 2) + '\n');
});
