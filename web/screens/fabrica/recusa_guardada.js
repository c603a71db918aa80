// A value of the factory's stored configuration that the start refused as no whole number (a
// decimal an earlier build let into a field of whole numbers), said where the trader can mend it:
// the wizard goes to the station and row that show it (the stage's settings opened, the advanced
// view turned on for an advanced one), the field is refused in words as a typed one is (marked, the
// words under it, until it is typed in again) and takes the focus, and the same words show in a
// toast. The words name the field as its station labels it and give the value in the screen's
// number format. `nf` is the wizard's record (nova_fabrica.js).
import { t, toast } from '/web/app.js';
import { numCampo } from '/web/i18n.js';
import { dizerRecusa } from '/web/campo_numero.js';
import { ESTACOES_AVANCADAS, AVANCADAS, LINHA_INFO } from '/web/screens/fabrica/campos.js';
import { entrar, trocarAvancado } from '/web/screens/fabrica/estacao.js';
import { abrirEtapa, rotuloDaEtapa } from '/web/screens/fabrica/passo_robustez.js';

// Where a member of the builder (or of the request's top level) is typed: its station, its row, its
// box (a function of the member's index for a range's ends) and whether the box shows only in the
// advanced view (the exits' boxes; an advanced station or row is that already).
const DO_BUILDER = {
  max_hold_days: ['saidas', 'hold', '[data-saida="max_hold_days"]', true],
  friday_close_hour: ['saidas', 'fri', '[data-saida="friday_close_hour"]', true],
  friday_no_entry: ['saidas', 'frin', '[data-saida="friday_no_entry_hour"]', true],
  bars_range: ['saidas', 'bars', (i) => `[data-saida="exit_bars"][data-ponta="${Number(i)}"]`, true],
  session_start: ['construcao', 'sess', '[data-campo="session_start"]'],
  session_end: ['construcao', 'sess', '[data-campo="session_end"]'],
  refinar_top: ['filtros', 'cota', '[data-campo="refinar"]'],
};
const DO_TOPO = { target_results: ['filtros', 'cota', '[data-campo="cota"]'] };
// The in-sample stage's settings the filters station shows as the base criteria.
const CRITERIOS = ['min_pf_is', 'min_pf_oos', 'min_trades', 'min_trades_oos'];

// The place of the member at `caminho` (the keys and indexes the program named, in the body the
// wizard sent, whose stages are the wizard's own in its order), or null where no box shows it.
function lugarDe(caminho, cfg) {
  const [a, b, i, , k] = caminho;
  if (a === 'builder' && b === 'checks') {
    const etapa = cfg.checks[i];
    if (!etapa || typeof k !== 'string') return null;
    if (etapa.key === 'is_oos') return CRITERIOS.includes(k) ? { estacao: 'filtros', linha: 'crit', seletor: `[data-crit="${k}"]` } : null;
    return { estacao: 'robustez', linha: 'etp', etapa, seletor: `[data-form="${Number(i)}"] input[data-param="${CSS.escape(k)}"]` };
  }
  const l = a === 'builder' ? DO_BUILDER[b] : caminho.length === 1 ? DO_TOPO[a] : null;
  if (!l) return null;
  const [estacao, linha, seletor, avancado = false] = l;
  return { estacao, linha, avancado, seletor: typeof seletor === 'function' ? seletor(i) : seletor };
}

// The field as its station names it: the stage (or the row) and the box's own label.
function rotuloDe(ctx, campo, l) {
  const proprio = campo.getAttribute('aria-label') || campo.closest('label')?.querySelector('span')?.textContent || '';
  const dono = l.etapa ? rotuloDaEtapa(ctx, l.etapa) : t(LINHA_INFO[l.linha].rotulo);
  return proprio && proprio !== dono ? dono + ' · ' + proprio : dono;
}

// The refusal of the member at `caminho` of `corpo` (`detalhe`: the program's words) to say at its
// field: the wizard's view is set on the station and row that show it, and the answer is what says
// it once the station is drawn (the field refused, focused and toasted; the program's words in the
// toast should the field not be there). Null, leaving the refusal to the program's own words, when
// it is no refusal of a whole number or no box shows the member.
export function recusaNoCampo(nf, caminho, corpo, detalhe) {
  if (!Array.isArray(caminho) || !caminho.length) return null;
  const valor = caminho.reduce((o, k) => (o === null || typeof o !== 'object' ? undefined : o[k]), corpo);
  // A whole number refused for its size is said in the program's words, which give the range.
  if (valor === undefined || valor === null || (typeof valor === 'number' && Number.isInteger(valor))) return null;
  const { ui, ctx } = nf;
  const l = lugarDe(caminho, ctx.cfg);
  if (!l) return null;
  if ((l.avancado || ESTACOES_AVANCADAS.has(l.estacao) || AVANCADAS.has(l.linha)) && !ui.avancado) trocarAvancado(nf, true);
  if (ui.estacao !== l.estacao) entrar(nf, l.estacao);
  ui.aberta = l.linha;
  ui.vistas.add(l.linha);
  if (l.etapa) abrirEtapa(ctx, l.etapa);
  return () => {
    const campo = nf.tela.querySelector(`.nf-q[data-linha="${l.linha}"] ${l.seletor}`);
    if (!campo) { toast(t('fabricas.minerar.falha', { erro: detalhe }), 'bad', 4000); return; }
    const mostrado = typeof valor === 'number' ? numCampo(valor, 6, ctx.modoNumero) : String(valor);
    const palavras = t('nf.partida.nao_inteiro', { campo: rotuloDe(ctx, campo, l), valor: mostrado, botao: t('nf.ligar.botao') });
    dizerRecusa(campo, palavras);
    campo.focus();
    campo.scrollIntoView({ block: 'nearest' });
    toast(palavras, 'bad', 6000);
  };
}
