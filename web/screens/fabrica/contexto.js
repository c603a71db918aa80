// What a station sees of the wizard (`ctx`): the run and its job, the lists the configuration was
// opened with, the period measures, and the wizard's steps a station calls (change the
// configuration, open or answer a row, go to a station, start mining, draw again).
import { lang, formato } from '/web/app.js';
import { formatoEfetivo } from '/web/i18n.js';
import { ESTACOES, ESTACOES_AVANCADAS, AVANCADAS, LINHAS } from '/web/screens/fabrica/campos.js';
import { entrar, responder, trocarAvancado } from '/web/screens/fabrica/estacao.js';
import { passo, atualizar, desenhar, desenharLinhas } from '/web/screens/fabrica/desenho.js';
import { pedirMedidas } from '/web/screens/fabrica/medidas.js';
import { ligarOuPausar } from '/web/screens/fabrica/partida.js';
import { realcarClasse } from '/web/screens/fabrica/esteira.js';

// A change to these fields moves the measured window, so the period measures are asked again.
const CHAVES_DAS_MEDIDAS = ['symbol', 'broker', 'timeframe', 'date_from', 'date_to'];

export function criarContexto(nf, { laudo, banco }) {
  const { ui, run } = nf;
  let padrao = null;
  const ctx = {
    ui, run, job: null, banco, laudo: laudo && String(laudo.runId) === String(run.id) ? laudo : null,
    get cfg() { return nf.modelo.cfgAtual(); },
    // The current asset's defaults, made again only when the symbol or the broker changed.
    get padrao() {
      const c = nf.modelo.cfgAtual();
      const chave = (c.symbol || '') + '|' + (c.broker || '');
      if (!padrao || padrao.chave !== chave) padrao = { chave, cfg: nf.modelo.padraoDoAtivo() };
      return padrao.cfg;
    },
    minerando: () => !!(nf.modelo && nf.modelo.minerandoAqui()),
    get pausando() { return nf.pausando; },
    ligarMineracao: () => ligarOuPausar(nf),
    ativos: [], familias: [], catalogo: { categorias: {}, max_conditions: null, mtf_timeframes: [] }, filtros: [], medidas: null,
    repintar() { desenhar(nf); },
    get acoes() { return nf.modelo; },
    // The asset record of the configuration's symbol and broker, with its contract (spec).
    get ativo() {
      const c = nf.modelo.cfgAtual();
      return ctx.ativos.find((a) => a.symbol === c.symbol && (a.broker || '') === (c.broker || '')) || null;
    },
    get modoNumero() { return formatoEfetivo(lang(), formato()) || 'virgula_decimal'; },
    valorDaLinha(e, l) { const m = passo(e); return m.valor ? m.valor(l, ctx) : '—'; },
    mudar(fn) {
      const { modelo } = nf;
      if (modelo.minerandoAqui()) return false;
      const c = modelo.cfgAtual();
      const antes = CHAVES_DAS_MEDIDAS.map((k) => c[k]).join('|');
      fn(c);
      modelo.mexeu();
      if (CHAVES_DAS_MEDIDAS.map((k) => c[k]).join('|') !== antes) pedirMedidas(nf);
      atualizar(nf);
      return true;
    },
    abrir(linha) {
      if (linha && AVANCADAS.has(linha) && !ui.avancado) trocarAvancado(nf, true);
      // A row of another station opens there.
      const dono = linha ? ESTACOES.find((e) => LINHAS[e].includes(linha)) : null;
      if (dono && dono !== ui.estacao) {
        if (ESTACOES_AVANCADAS.has(dono) && !ui.avancado) trocarAvancado(nf, true);
        entrar(nf, dono);
        ui.aberta = null;
      }
      ui.aberta = ui.aberta === linha ? null : linha;
      if (linha) ui.vistas.add(linha);
      // On the station drawn only the row that closed and the one that opened are drawn again.
      desenharLinhas(nf);
    },
    responder(linha) {
      responder(nf, linha);
      desenharLinhas(nf);
      // Guided, with no row of the station left to open, the "next" button is nudged.
      if (ui.guiar && !ui.aberta) realcarClasse(nf.tela.querySelector('.nf-proximo'), 'cutucada');
      return ui.aberta;
    },
    irPara(e) { if (ESTACOES.includes(e)) { if (ESTACOES_AVANCADAS.has(e) && !ui.avancado) trocarAvancado(nf, true); entrar(nf, e); desenhar(nf); } },
  };
  return ctx;
}
