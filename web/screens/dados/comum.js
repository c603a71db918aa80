// What the data screen's parts share: paths and account labels, money and tick places, time-zone
// choices, a terminal failure's explanation, the help buttons, the price flow figure, and the
// separate-contract question after a failed activation or update.
import { api, esc, t, n, toast, contarDados } from '/web/app.js';
import { json } from '/web/base.js';
import { icone } from '/web/icones.js';
import { confirmar } from '/web/confirmar.js';
import { S, tx, textoDoErro, num, ganchos } from '/web/screens/dados/estado.js';

const carregar = () => ganchos.carregar();

export function mesmoCaminho(a, b) {
  if (!a || !b) return false;
  const f = (x) => String(x).replace(/\//g, '\\').toLowerCase();
  return f(a) === f(b);
}
export function nomeDaPasta(p) {
  const partes = String(p || '').split(/[\\/]/);
  return partes.length >= 2 ? partes[partes.length - 2] : String(p || '');
}
export function tipoDaConta(c) {
  if (!c || c.demo === undefined || c.demo === null) return '';
  return t(c.demo ? 'dados.conta.demo' : 'dados.conta.real');
}
export function rotuloDaConta(c) {
  if (!c) return '';
  return [c.corretora, tipoDaConta(c), c.login].filter((x) => x !== undefined && x !== null && x !== '').join(' · ');
}
export function rotuloNomeado(c, apelido) {
  if (apelido) return [apelido, c && c.login].filter((x) => x !== undefined && x !== null && x !== '').join(' · ');
  return rotuloDaConta(c);
}
export function contaDoTerminal(p) {
  if (S.contas[p]) return S.contas[p];
  if (S.status.conta && mesmoCaminho(p, S.status.caminho)) return S.status.conta;
  return null;
}
export function apelidoDoTerminal(p) {
  if (S.apelidos[p]) return S.apelidos[p];
  if (S.status.apelido && mesmoCaminho(p, S.status.caminho)) return S.status.apelido;
  return '';
}
export function dinheiroPorPonto(spec) {
  const a = num(spec && spec.point_value), b = num(spec && spec.tick_size);
  return a !== null && b !== null && a > 0 && b > 0 ? a * b : null;
}
export function casasDinheiro(v) {
  const a = Math.abs(v);
  if (!Number.isFinite(a) || a >= 100) return 0;
  return a >= 0.01 ? 2 : 4;
}
export function casasTick(v) {
  if (!Number.isFinite(v) || !(v > 0)) return 5;
  const s = v.toFixed(10).replace(/0+$/, '');
  const i = s.indexOf('.');
  return Math.min(8, i < 0 ? 0 : s.length - i - 1);
}

// Time-zone offsets: whole hours -12..+14 and the four half hours, ascending.
export function opcoesDeFuso() {
  const v = [];
  for (let h = -12; h <= 14; h++) v.push(h * 60);
  v.push(210, 270, 330, 570);
  v.sort((a, b) => a - b);
  return v.map((m) => {
    const s = m < 0 ? '-' : '+';
    const a = Math.abs(m);
    return s + Math.floor(a / 60) + (a % 60 ? ':' + String(a % 60).padStart(2, '0') : '');
  });
}
export function rotuloDoFuso(valor) { return 'UTC' + valor.replace('-', '−'); }
export function selectDeFuso(atual, id) {
  const ops = [['', t('dados.fuso.nao_sei')], ['ny', t('dados.fuso.ny')], ...opcoesDeFuso().map((v) => [v, rotuloDoFuso(v)])];
  return `<select class="dd-fuso" id="${id}" aria-label="${tx('dados.fuso.rotulo')}">`
    + ops.map(([v, r]) => `<option value="${esc(v)}"${v === (atual || '') ? ' selected' : ''}>${esc(r)}</option>`).join('') + '</select>';
}
export function ajuda(k, exp) {
  return `<button type="button" class="dd-ajuda" aria-expanded="false" data-ajuda>${tx(k)}</button>`
    + (exp ? `<div class="dd-exp" hidden>${tx(exp)}</div>` : '');
}

// The explanation and technical line of a terminal failure record.
// chaves: erro.mt5_falha.admin_mt5 erro.mt5_falha.admin_mt5_provavel erro.mt5_falha.admin_factory erro.mt5_falha.ipc
// chaves: erro.mt5_falha.ipc_init erro.mt5_falha.nao_achado erro.mt5_falha.autorizacao erro.mt5_falha.versao
const MOTIVOS = ['admin_mt5', 'admin_mt5_provavel', 'admin_factory', 'ipc', 'ipc_init', 'nao_achado', 'autorizacao', 'versao'];
export function explicacaoDaFalha(f) {
  if (!f) return '';
  if (f.motivo === 'sem_login') return t('dados.terminal.ler.sem_conta');
  if (!MOTIVOS.includes(f.motivo)) return '';
  let s = t('erro.mt5_falha.' + f.motivo);
  if (f.motivo === 'ipc' && f.mais_novo && f.build && f.build_pacote) s += ' ' + t('dados.mt5_falha.versao_talvez', { build: f.build, pacote: f.build_pacote });
  return s;
}
export function linhaTecnica(f) {
  if (!f) return '';
  const partes = [];
  const tem = (v) => v !== undefined && v !== null && v !== '';
  if (tem(f.codigo) || tem(f.mensagem)) {
    partes.push(t('dados.mt5_falha.codigo', { codigo: String(tem(f.codigo) ? f.codigo : '').replace(/^-/, '−'), mensagem: String(tem(f.mensagem) ? f.mensagem : '').replace(/\s+/g, ' ') }));
  }
  if (tem(f.pacote)) partes.push(t('dados.mt5_falha.pacote', { versao: f.pacote }));
  if (tem(f.build)) partes.push(t('dados.mt5_falha.build', { build: f.build }));
  if (f.etapa === 'initialize' && (tem(f.mt5_admin) || tem(f.factory_admin))) {
    const sn = (v) => (tem(v) ? t(v ? 'dados.mt5_falha.sim' : 'dados.mt5_falha.nao') : '?');
    partes.push(t('dados.mt5_falha.admin', { terminal: sn(f.mt5_admin) + (f.mt5_admin_provavel ? '?' : ''), factory: sn(f.factory_admin) }));
  }
  return partes.join(' · ');
}
export function falhaHtml(f, reserva) {
  const exp = explicacaoDaFalha(f);
  const tec = linhaTecnica(f);
  return (exp ? `<span class="dd-falha">${esc(exp)}</span>` : (reserva ? t(reserva) : ''))
    + (tec ? `<span class="dd-tec">${esc(tec)}</span>` : '');
}

export function fluxo(tipo) {
  const fonte = tipo === 'csv'
    ? [icone('dados', 15), 'dados.aba.csv', 'dados.fluxo.csv'] : [icone('mt5', 15), 'dados.aba.mt5', 'dados.fluxo.mt5'];
  return `<div class="dd-fluxo"><div class="dd-no dd-no1">${fonte[0]}<b>${tx(fonte[1])}</b><small>${tx(fonte[2])}</small></div>`
    + '<div class="dd-elo dd-elo1"><i></i></div>'
    + `<div class="dd-no"><b>M1</b><small>${tx('dados.fluxo.m1')}</small></div>`
    + '<div class="dd-elo dd-elo2"><i></i></div>'
    + `<div class="dd-no">${icone('fabricas', 15)}<b>${tx('dados.fluxo.fabrica')}</b><small>${tx('dados.fluxo.fabrica.sub')}</small></div></div>`;
}

export function ligarAjudas(el) {
  for (const b of el.querySelectorAll('[data-ajuda]')) {
    b.addEventListener('click', (ev) => {
      ev.stopPropagation();
      const exp = b.nextElementSibling;
      if (!exp || !exp.classList.contains('dd-exp')) return;
      exp.hidden = !exp.hidden;
      b.setAttribute('aria-expanded', exp.hidden ? 'false' : 'true');
    });
  }
}

// Separate-contract question after a failure carrying `separado`; true when it took the failure.
export async function perguntarSeparado(e, terminalPath) {
  if (!e || !e.separado) return false;
  const sim = await confirmar({ titulo: t('dados.separado.titulo'), texto: t('dados.separado.pergunta', { erro: String(e.detail || ''), simbolo: e.separado }),
    sim: t('dados.separado.sim'), nao: t('comum.cancelar') });
  if (!sim) return true;
  const corpo = { mt5_symbol: e.separado, separado: true };
  if (terminalPath) corpo.terminal_path = terminalPath;
  try {
    const r = await api('/api/assets/activate', json(corpo));
    toast(t('dados.ativado', { nome: r.symbol + '_' + r.broker, barras: n(r.bars, 0) }), 'ok', 4000);
    contarDados();
  } catch (e2) {
    toast(textoDoErro(e2, 'dados.ativar.falhou'), 'bad', 6000);
  }
  await carregar();
  return true;
}

export function corpoDeAtualizar(a) {
  const c = { symbol: a.symbol, broker: a.broker };
  if (S.escolhido) c.terminal_path = S.escolhido;
  return c;
}
