// The update panel, the remote-access tab and the live screen. The update status and check routes
// answer from a stand-in release service; the download and installation states, and the
// remote-access states the real program seldom shows, are answered by the page itself. The remote
// tab's main road runs on the real routes of the test-only program (remote access in test mode,
// its network listener on 127.0.0.2), with a device logging in over TLS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { request as pedirHttps } from 'node:https';
import { connect as conectarTls } from 'node:tls';
import { createHash, generateKeyPairSync, sign, X509Certificate } from 'node:crypto';
import { iniciarPrograma, abrirPagina, pronta, PROGRAMA_DE_FONTE, assentada, esperarQue, toastExato } from './harness.mjs';

let prog, cat;
before(async () => {
  prog = await iniciarPrograma({ ajustes: { guia_visto: true, language: 'pt', number_format: 'ponto_decimal' } });
  cat = await (await fetch(prog.base + '/api/i18n/pt')).json();
});
after(async () => { await prog?.fechar(); });

const json = (r, status, b) => r.fulfill({ status, contentType: 'application/json', body: JSON.stringify(b) });

async function abrirAba(p, aba) {
  await p.page.goto('/');
  await pronta(p.page);
  await p.page.click('.rail [data-screen="ajustes"]');
  await p.page.click(`[data-aba="${aba}"]`);
}

const BASE = { current: '1.0.0', latest: '1.1.0', available: true, conferido_data: '02/01/2026', conferido_hora: '10:00', conferido_recente: true,
  verificando: false, data: '01/01/2026', tamanho: 104857600, notas: 'a\nb', aqui: true, minerando: false,
  download: { estado: 'parado', bytes: 0, total: 0, erro: '', pode_desistir: false } };
const dl = (d, extra = {}) => ({ ...BASE, ...extra, download: { ...BASE.download, ...d } });

test('update panel: each state shows its line and its one button', async () => {
  const casos = [
    ['downloading at half', dl({ estado: 'baixando', bytes: 52428800, total: 104857600 }), { barra: '50', texto: '52.4 MB', botoes: ['verificar', 'cancelar'] }],
    ['nothing expected', dl({ estado: 'baixando', bytes: 10, total: 0 }, { tamanho: 0 }), { barra: '0', botoes: ['verificar', 'cancelar'] }],
    ['checking the file', dl({ estado: 'conferindo' }), { botoes: ['verificar'] }],
    ['waiting, no give-up', dl({ estado: 'aguardando_permissao' }), { texto: cat['atualizar.aguardando'], botoes: ['verificar'] }],
    ['waiting, give-up', dl({ estado: 'aguardando_permissao', pode_desistir: true }), { botoes: ['verificar', 'desistir'] }],
    ['ready while mining', dl({ estado: 'pronto' }, { minerando: true }), { texto: cat['atualizar.minerando'], botoes: ['verificar', 'instalar'], desligado: 'instalar' }],
    ['refused consent', dl({ estado: 'cancelada', erro: 'recusado' }), { texto: 'recusado', botoes: ['verificar', 'instalar'] }],
    ['failed', dl({ estado: 'erro', erro: 'falhou <b>' }), { texto: 'falhou <b>', botoes: ['verificar', 'baixar'] }],
    ['network client', dl({ estado: 'parado' }, { aqui: false }), { texto: cat['atualizar.remoto'], botoes: [] }],
    ['no news', { ...BASE, available: false, conferido_recente: false, conferido_data: '' }, { texto: cat['atualizar.nunca'], botoes: ['verificar'] }],
    ['up to date', { ...BASE, available: false }, { texto: cat['atualizar.em_dia'], botoes: ['verificar'] }],
  ];
  const p = await abrirPagina(prog);
  let atual = null;
  await p.page.route('**/api/update/status', (r) => json(r, 200, atual));
  await abrirAba(p, 'aparencia');
  for (const [nome, estado, esperado] of casos) {
    atual = estado;
    await p.page.click('[data-aba="aparencia"]');
    await p.page.click('[data-aba="sobre"]');
    await p.page.waitForSelector('.atz .atz-topo');
    // The panel first shows the state it last knew, then the one just read: wait for this case's
    // buttons, line and bar (a wrong state shows in the comparisons below once the wait gives up).
    await p.page.waitForFunction((x) => {
      const e = document.querySelector('.atz');
      if (!e) return false;
      const barra = e.querySelector('[role="progressbar"]');
      return JSON.stringify([...e.querySelectorAll('button[data-acao]')].map((b) => b.dataset.acao)) === JSON.stringify(x.botoes)
        && (!x.texto || e.textContent.includes(x.texto))
        && (x.barra === undefined || (barra && barra.getAttribute('aria-valuenow') === x.barra));
    }, esperado, { timeout: 30000 }).catch(() => {});
    const r = await p.page.$eval('.atz', (e) => ({
      texto: e.textContent, botoes: [...e.querySelectorAll('button[data-acao]')].map((b) => b.dataset.acao),
      desligados: [...e.querySelectorAll('button[data-acao]:disabled')].map((b) => b.dataset.acao),
      barra: e.querySelector('[role="progressbar"]') && e.querySelector('[role="progressbar"]').getAttribute('aria-valuenow'),
      html: e.innerHTML,
    }));
    assert.deepEqual(r.botoes, esperado.botoes, nome);
    if (esperado.texto) assert.ok(r.texto.includes(esperado.texto), `${nome}: ${r.texto}`);
    if (esperado.barra !== undefined) assert.equal(r.barra, esperado.barra, nome);
    assert.deepEqual(r.desligados, esperado.desligado ? [esperado.desligado] : [], nome);
    assert.ok(!r.html.includes('<b>falhou'), 'texts are escaped');
  }
  // While downloading the status is read again 800 ms later; otherwise once a minute.
  assert.equal(await p.page.evaluate(async () => (await import('/web/screens/atualizacao.js')).test_estado().intervalo), 60000);
  await p.fechar();
});

test('update panel: a refused status is shown; a failed action without detail says so and re-reads', async () => {
  const p = await abrirPagina(prog);
  await p.page.route('**/api/update/status', (r) => json(r, 501, { detail: cat['erro.nao_disponivel'] }));
  await abrirAba(p, 'sobre');
  await p.page.waitForFunction((a) => document.querySelector('.atz') && document.querySelector('.atz').textContent.includes(a), cat['erro.nao_disponivel']);
  // With a known state, a failing check shows the missing-connection text and reads the state again.
  let leituras = 0;
  await p.page.unroute('**/api/update/status');
  await p.page.route('**/api/update/status', (r) => { leituras += 1; return json(r, 200, { ...BASE, available: false }); });
  await p.page.route('**/api/update/verificar', (r) => r.fulfill({ status: 502, contentType: 'text/plain', body: '' }));
  await p.page.click('[data-aba="aparencia"]');
  await p.page.click('[data-aba="sobre"]');
  await p.page.waitForSelector('.atz [data-acao="verificar"]');
  await assentada(p.page);  // the reading made on opening is not counted below
  const antes = leituras;
  await p.page.click('.atz [data-acao="verificar"]');
  await toastExato(p.page, 'bad', cat['atualizar.erro.sem_internet']);
  await esperarQue(() => leituras > antes, 'the state read again');
  assert.ok(leituras > antes);
  // A check that finds a new version says so, and a second click meanwhile does nothing.
  let posts = 0;
  await p.page.unroute('**/api/update/verificar');
  let soltar;
  const solta = new Promise((x) => { soltar = x; });
  await p.page.route('**/api/update/verificar', async (r) => { posts += 1; await solta; return json(r, 200, BASE); });
  await p.page.click('.atz [data-acao="verificar"]');
  await p.page.evaluate(() => document.querySelector('.atz [data-acao="verificar"]').click());
  soltar();  // the first check's answer comes only after the second click
  await toastExato(p.page, 'ok', cat['atualizar.verificado.nova'].replace('{v}', '1.1.0'));
  assert.equal(posts, 1);
  await p.fechar();
});

// A stand-in release service: its answer is set by each step; announcements are signed by a key
// made for this test, which the program trusts through its settings.
function servicoDeVersao() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const publica = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('hex');
  let resposta = { status: 503, corpo: '' };
  // The installer it serves: 1 MiB, the smallest size an announcement may give.
  const instalador = Buffer.alloc(1048576, 7);
  const srv = createServer((req, res) => {
    if (req.url === '/setup.exe') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': instalador.length });
      res.end(instalador);
      return;
    }
    res.writeHead(resposta.status, { 'Content-Type': 'application/json' });
    res.end(resposta.corpo);
  });
  const anunciar = (versao) => {
    const payload = Buffer.from(JSON.stringify({ tipo: 'versao', produto: 'factory', versao, data: '2026-12-20',
      url: `http://127.0.0.1:${srv.address().port}/setup.exe`, sha256: createHash('sha256').update(instalador).digest('hex'),
      tamanho: instalador.length, notas: { pt: 'Novidades da versão' } }));
    const envelope = { kid: '2099-1', payload: payload.toString('base64url'), assinatura: sign(null, payload, privateKey).toString('base64url') };
    resposta = { status: 200, corpo: JSON.stringify({ versao_nova: envelope }) };
  };
  return { srv, publica, anunciar, falhar: () => { resposta = { status: 503, corpo: '' }; } };
}

test('update panel on the real routes: never checked, a newer release found and downloaded, up to date, a failed check', async () => {
  const servico = servicoDeVersao();
  await new Promise((ok) => servico.srv.listen(0, '127.0.0.1', ok));
  const base = `http://127.0.0.1:${servico.srv.address().port}`;
  const real = await iniciarPrograma({
    ajustes: { guia_visto: true, language: 'pt', number_format: 'ponto_decimal', versao_servico: base, versao_chaves: { '2099-1': servico.publica } },
    env: { QUARNET_CHECAR_VERSAO: '1' },
  });
  try {
    const inicial = await (await fetch(real.base + '/api/update/status')).json();
    assert.equal(inicial.available, false);
    assert.equal(inicial.latest, inicial.current);
    assert.equal(inicial.download.estado, 'parado');
    const p = await abrirPagina(real);
    await abrirAba(p, 'sobre');
    await p.page.waitForFunction((a) => document.querySelector('.atz')?.textContent.includes(a), cat['atualizar.nunca']);

    const verificar = async () => {
      await p.page.click('[data-aba="aparencia"]');
      await p.page.click('[data-aba="sobre"]');
      await p.page.waitForSelector('.atz [data-acao="verificar"]:not(:disabled):not([aria-disabled="true"])');
      await p.page.click('.atz [data-acao="verificar"]');
    };
    servico.anunciar('9.0.0');
    await verificar();
    await p.page.waitForFunction((a) => document.querySelector('.atz')?.textContent.includes(a), cat['atualizar.nova'].replace('{v}', '9.0.0'));
    assert.deepEqual(await p.page.$$eval('.atz button[data-acao]', (b) => b.map((x) => x.dataset.acao)), ['verificar', 'baixar']);
    assert.ok((await p.page.textContent('.atz')).includes('Novidades da versão'));
    // The download runs on the real routes to a verified installer, offered for installation.
    await p.page.click('.atz [data-acao="baixar"]');
    await p.page.waitForSelector('.atz [data-acao="instalar"]', { timeout: 60000 });
    assert.ok((await p.page.textContent('.atz')).includes(cat['atualizar.pronto']));
    assert.equal((await (await fetch(real.base + '/api/update/status')).json()).download.estado, 'pronto');

    servico.anunciar('1.0.0');
    await verificar();
    await p.page.waitForFunction((a) => document.querySelector('.atz')?.textContent.includes(a), cat['atualizar.em_dia']);

    servico.falhar();
    await verificar();
    await toastExato(p.page, 'bad', cat['atualizar.erro.verificar']);
    await p.fechar();
  } finally {
    await real.fechar();
    servico.srv.close();
  }
});

const REMOTO_VIVO = { ligado: true, escutando: [{ url: 'http://192.168.0.9:8770' }], desligado_por_erros: false, desligado_so_na_memoria: false,
  motivo_sem_porta: '', aparelhos: [{ id: 'a/1', aparelho: 'iphone', vista: '2026-01-02T10:05:00' }, { id: 'b', aparelho: 'geladeira', vista: 'nunca' }] };

test('remote tab: off, waiting and live states; switching on shows the password once', async () => {
  const p = await abrirPagina(prog);
  await abrirAba(p, 'remoto');
  // The real state of a program whose access was never switched on.
  await p.page.waitForSelector('.rem-hero .rem-pill.off');
  assert.equal(await p.page.locator('.rem-acao [data-rem="ligar"]').count(), 1);
  assert.equal(await p.page.locator('#spane .rem-faixa.alerta').count(), 0);
  let estado = { ligado: false, escutando: [], aparelhos: [] };
  const pedidos = [];
  // Turning on answers only once the test has seen the page say it is turning on.
  let soltarLigar;
  const ligarSolto = new Promise((x) => { soltarLigar = x; });
  await p.page.route(/\/api\/remoto(\/.*)?$/, async (r) => {
    const c = new URL(r.request().url()).pathname;
    if (r.request().method() === 'POST') pedidos.push(c);
    if (c === '/api/remoto') return json(r, 200, estado);
    if (c === '/api/remoto/ligar') { await ligarSolto; estado = REMOTO_VIVO; return json(r, 200, { senha: 'S3nh@' }); }
    if (c === '/api/remoto/qr') return json(r, 200, { svg: '<svg id="qr-falso"></svg>', vence_s: 300 });
    if (c === '/api/remoto/eu') return json(r, 200, { pela_rede: false, ligado: estado.ligado });
    return json(r, 200, {});
  });
  const casos = [
    ['off', { ligado: false, escutando: [], aparelhos: [] }, 'off', 'ligar', null],
    ['waiting, port taken', { ligado: true, escutando: [], aparelhos: [], motivo_sem_porta: 'porta_ocupada' }, 'cuidado', 'desligar', 'remoto.aba.sem_porta.porta_ocupada'],
    ['waiting, opening', { ligado: true, escutando: [], aparelhos: [], motivo_sem_porta: 'xyz' }, 'cuidado', 'desligar', 'remoto.aba.sem_porta.abrindo'],
    ['off after errors', { ligado: false, escutando: [], aparelhos: [], desligado_por_erros: true }, 'off', 'ligar', 'remoto.aba.desligado_por_erros'],
  ];
  for (const [nome, e, pill, acao, aviso] of casos) {
    estado = e;
    await p.page.click('[data-aba="sobre"]');
    await p.page.click('[data-aba="remoto"]');
    await p.page.waitForSelector(`.rem-hero .rem-pill.${pill}`);
    assert.equal(await p.page.locator(`.rem-acao [data-rem="${acao}"]`).count(), 1, nome);
    if (aviso) assert.ok((await p.page.textContent('.rem')).includes(cat[aviso]), nome);
  }
  assert.ok(await p.page.evaluate(async () => (await import('/web/screens/ajustes_remoto.js')).test_estado().timerEspera) === false);
  estado = { ligado: false, escutando: [], aparelhos: [] };
  await p.page.click('[data-aba="sobre"]');
  await p.page.click('[data-aba="remoto"]');
  await p.page.click('.rem-acao [data-rem="ligar"]');
  assert.equal((await p.page.textContent('.rem-pill-lugar')).trim(), cat['remoto.aba.estado.ligando']);
  soltarLigar();
  await p.page.waitForSelector('.rem-senha-txt');
  assert.equal(await p.page.textContent('.rem-senha-txt'), 'S3nh@');
  await p.page.waitForSelector('#qr-falso');
  assert.deepEqual(pedidos, ['/api/remoto/ligar', '/api/remoto/qr']);
  // Live: devices with their names; an unknown kind gets the generic device; a bad time shows no "seen".
  const linhas = await p.page.$$eval('.rem-aparelhos li', (d) => d.map((e) => [e.querySelector('b').textContent, !!e.querySelector('small')]));
  assert.deepEqual(linhas, [[cat['remoto.aparelho.iphone'], true], [cat['remoto.aparelho.outro'], false]]);
  assert.match(await p.page.textContent('.rem-pill.on'), /2/);
  // The device id goes URL-encoded into the path.
  await p.page.click('[data-rem="sai"][data-id="a/1"]');
  await p.page.waitForFunction(() => !document.querySelector('[data-rem]:disabled'));
  assert.equal(pedidos.at(-1), '/api/remoto/aparelhos/a%2F1/desconectar');
  // Leaving the tab forgets the password.
  await p.page.click('[data-aba="sobre"]');
  await p.page.click('[data-aba="remoto"]');
  await p.page.waitForSelector('.rem-aparelhos');
  assert.equal(await p.page.locator('.rem-senha-txt').count(), 0);
  await p.fechar();
});

test('remote tab: a new password asks first in a dialog that Escape closes without a request', async () => {
  const p = await abrirPagina(prog);
  const pedidos = [];
  await p.page.route(/\/api\/remoto(\/.*)?$/, (r) => {
    const c = new URL(r.request().url()).pathname;
    if (r.request().method() === 'POST') pedidos.push(c);
    if (c === '/api/remoto') return json(r, 200, { ...REMOTO_VIVO, aparelhos: [] });
    if (c === '/api/remoto/qr') return json(r, 500, { detail: 'sem qr' });
    if (c === '/api/remoto/senha') return json(r, 200, { senha: 'nova-1' });
    return json(r, 200, { pela_rede: false });
  });
  await abrirAba(p, 'remoto');
  await p.page.waitForSelector('.rem-acao [data-rem="desligar"]');
  // The automatic QR request failed once: no second automatic request.
  await p.page.waitForFunction(() => !document.querySelector('[data-rem]:disabled'));
  await toastExato(p.page, 'bad', 'sem qr');
  assert.deepEqual(pedidos, ['/api/remoto/qr']);
  assert.equal((await p.page.textContent('.rem-aparelhos, .aj-card:last-of-type')).includes(cat['remoto.aba.sem_aparelhos']) || (await p.page.textContent('.rem')).includes(cat['remoto.aba.sem_aparelhos']), true);
  await p.page.focus('[data-rem="senha"]');
  await p.page.keyboard.press('Enter');
  await p.page.waitForSelector('.mcard[role="dialog"][aria-modal="true"]');
  await p.page.keyboard.press('Escape');
  assert.equal(await p.page.locator('.modal').count(), 0);
  assert.deepEqual(pedidos, ['/api/remoto/qr']);
  await p.page.click('[data-rem="senha"]');
  await p.page.click('.mft .btn.g');
  await p.page.waitForSelector('.rem-senha-txt');
  assert.equal(await p.page.textContent('.rem-senha-txt'), 'nova-1');
  assert.equal(pedidos.at(-1), '/api/remoto/senha');
  await p.fechar();
});

test('remote tab on a network client: only the sign-out, and no state request', async () => {
  let pedidosDeEstado = 0;
  const p = await abrirPagina(prog, { antes: async (page) => {
    await page.route('**/api/remoto/eu', (r) => json(r, 200, { pela_rede: true, ligado: true }));
    await page.route('**/api/remoto', (r) => { pedidosDeEstado += 1; return json(r, 200, REMOTO_VIVO); });
    await page.route('**/remoto/sair', (r) => json(r, 200, { ok: true }));
    await page.route('**/remoto/entrar', (r) => r.fulfill({ status: 200, contentType: 'text/html', body: '<title>entrar</title>' }));
  } });
  await abrirAba(p, 'remoto');
  await p.page.waitForSelector('#rem-sair');
  assert.equal(pedidosDeEstado, 0);
  assert.equal(await p.page.locator('[data-rem]').count(), 0);
  await Promise.all([p.page.waitForURL('**/remoto/entrar'), p.page.click('#rem-sair')]);
  await p.fechar();
});

// The certificate the network listener shows, and its key's fingerprint as the tab writes it.
function certificadoDe(porta) {
  return new Promise((ok, falha) => {
    const s = conectarTls({ host: '127.0.0.2', port: porta, rejectUnauthorized: false, servername: undefined }, () => {
      const x = new X509Certificate(s.getPeerCertificate(true).raw);
      s.end();
      const spki = x.publicKey.export({ type: 'spki', format: 'der' });
      ok({ pem: x.toString(), impressao: createHash('sha256').update(spki).digest('hex').toUpperCase().match(/../g).join(':') });
    });
    s.on('error', falha);
  });
}

// One request of a device at 127.0.0.3 that trusts exactly that certificate.
function doAparelho(porta, ca, metodo, caminho, { corpo, cookie } = {}) {
  return new Promise((ok, falha) => {
    const headers = { Host: `127.0.0.2:${porta}` };
    if (corpo) headers['Content-Type'] = 'application/json';
    if (cookie) headers.Cookie = 'qn_sessao=' + cookie;
    const r = pedirHttps({ host: '127.0.0.2', port: porta, localAddress: '127.0.0.3', method: metodo, path: caminho, ca,
      checkServerIdentity: () => undefined, headers }, (res) => {
      let texto = '';
      res.on('data', (d) => { texto += d; });
      res.on('end', () => ok({ status: res.statusCode, texto, cookie: ((res.headers['set-cookie'] || [])[0] || '').match(/^qn_sessao=([^;]*)/)?.[1] }));
    });
    r.on('error', falha);
    if (corpo) r.write(JSON.stringify(corpo));
    r.end();
  });
}

test('remote tab on the real routes: switch on, the password once, the QR, the fingerprint, a device and its disconnect, switch off', async () => {
  const real = await iniciarPrograma({ programa: PROGRAMA_DE_FONTE, ajustes: { guia_visto: true, language: 'pt' },
    env: { QUARNET_REMOTO_TESTE: '1', QUARNET_REMOTO_TESTE_IP: '127.0.0.2' } });
  try {
    const p = await abrirPagina(real);
    await abrirAba(p, 'remoto');
    await p.page.waitForSelector('.rem-hero .rem-pill.off');
    await p.page.click('.rem-acao [data-rem="ligar"]');
    await p.page.waitForSelector('.rem-hero .rem-pill.on');
    // The password is shown once, in the groups the server made.
    await p.page.waitForSelector('.rem-senha-txt');
    const senha = (await p.page.textContent('.rem-senha-txt')).trim();
    assert.match(senha, /^([0-9A-HJKMNP-TV-Z]{4}-){4}[0-9A-HJKMNP-TV-Z]{4}$/);
    // The QR drawn by the server, the https address, and the fingerprint of the key the listener really uses.
    await p.page.waitForSelector('.rem-qr svg path');
    const endereco = `https://127.0.0.2:${real.porta}`;
    assert.equal((await p.page.textContent('.aj-cod')).trim(), endereco);
    const cert = await certificadoDe(real.porta);
    assert.equal((await p.page.textContent('.rem-certificado')).trim(), cert.impressao);
    await p.page.click('[data-rem="codigo"]');
    await p.page.waitForSelector('.rem-codigo');
    assert.match((await p.page.textContent('.rem-codigo')).trim(), /^\d{6}$/);

    // A device logs in with the password; back on the tab it is listed, and the password is gone.
    const entrou = await doAparelho(real.porta, cert.pem, 'POST', '/remoto/entrar', { corpo: { senha, aparelho: 'android' } });
    assert.equal(entrou.status, 200, entrou.texto);
    assert.equal((await doAparelho(real.porta, cert.pem, 'GET', '/api/health', { cookie: entrou.cookie })).status, 200);
    await p.page.click('[data-aba="sobre"]');
    await p.page.click('[data-aba="remoto"]');
    await p.page.waitForSelector('.rem-aparelhos li');
    assert.equal(await p.page.textContent('.rem-aparelhos li b'), cat['remoto.aparelho.android']);
    assert.equal(await p.page.locator('.rem-senha-txt').count(), 0);
    // Its disconnect ends its session.
    await p.page.click('.rem-aparelhos [data-rem="sai"]');
    await p.page.waitForSelector('.rem-aparelhos', { state: 'detached' });
    assert.equal((await doAparelho(real.porta, cert.pem, 'GET', '/api/health', { cookie: entrou.cookie })).status, 401);

    // Switching off closes the listener.
    await p.page.click('.rem-acao [data-rem="desligar"]');
    await p.page.waitForSelector('.rem-hero .rem-pill.off');
    await assert.rejects(certificadoDe(real.porta));
    await p.fechar();
  } finally {
    await real.fechar();
  }
});

test('remote tab on a network client, on the real routes: only the sign-out, which ends the session', async () => {
  const real = await iniciarPrograma({ programa: PROGRAMA_DE_FONTE, ajustes: { guia_visto: true, language: 'pt' },
    env: { QUARNET_REMOTO_TESTE: '1', QUARNET_REMOTO_TESTE_IP: '127.0.0.2' } });
  try {
    const ligado = await (await fetch(real.base + '/api/remoto/ligar', { method: 'POST' })).json();
    const cert = await certificadoDe(real.porta);
    const entrou = await doAparelho(real.porta, cert.pem, 'POST', '/remoto/entrar', { corpo: { senha: ligado.senha, aparelho: 'ipad' } });
    assert.equal(entrou.status, 200, entrou.texto);
    const endereco = `https://127.0.0.2:${real.porta}`;
    let pedidosDeEstado = 0;
    const p = await abrirPagina(real, {
      contexto: { baseURL: endereco, ignoreHTTPSErrors: true },
      antes: async (page, ctx) => {
        await ctx.addCookies([{ name: 'qn_sessao', value: entrou.cookie, url: endereco, secure: true, httpOnly: true, sameSite: 'Strict' }]);
        page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/remoto') pedidosDeEstado += 1; });
      },
    });
    await abrirAba(p, 'remoto');
    await p.page.waitForSelector('#rem-sair');
    assert.equal(pedidosDeEstado, 0);
    assert.equal(await p.page.locator('[data-rem]').count(), 0);
    await Promise.all([p.page.waitForURL('**/remoto/entrar'), p.page.click('#rem-sair')]);
    assert.equal((await doAparelho(real.porta, cert.pem, 'GET', '/api/health', { cookie: entrou.cookie })).status, 401);
    await p.fechar();
  } finally {
    await real.fechar();
  }
});

test('live screen: nine example cards, the stored address, opened without opener; the built-in one when settings fail', async () => {
  const casos = [
    ['stored address', 'https://painel.example/conta', false],
    ['settings fail', 'https://analytics.vorlith.com/', true],
  ];
  await fetch(prog.base + '/api/settings', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ analytics_url: 'https://painel.example/conta' }) });
  for (const [nome, endereco, falha] of casos) {
    const p = await abrirPagina(prog, { antes: (page) => page.addInitScript(() => { window.__abertas = []; window.open = (...a) => { window.__abertas.push(a); return null; }; }) });
    await p.page.goto('/');
    await pronta(p.page);
    if (falha) await p.page.route('**/api/settings', (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'x' }));
    await p.page.click('.rail [data-screen="vivo"]');
    await p.page.waitForSelector('#vivo-abrir');
    assert.equal(await p.page.locator('.vv-card').count(), 9, nome);
    assert.equal(await p.page.locator('.vv-card .vv-badge').count(), 9, nome);
    assert.equal(await p.page.textContent('.vv-end'), endereco, nome);
    await p.page.click('#vivo-abrir');
    assert.deepEqual(await p.page.evaluate(() => window.__abertas), [[endereco, '_blank', 'noopener,noreferrer']], nome);
    await p.fechar();
  }
});
