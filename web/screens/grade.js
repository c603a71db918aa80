// The strategies grid shared by the results, master and portfolio screens: column vocabulary and
// saved styles, rows drawn as one HTML text, the table's wiring (sort, resize, open, tick), the
// action bar with its keyboard menus, the filter bar, the panel chrome, the strategy clipboard,
// context menus, long touch and the batch re-measure band.
// Each part is a module of web/screens/grade/, imported by its bare path; the screens and the shell
// import the grid through this module only.
export {
  BANK_COLS, VORLITH, ESTILO_VORLITH, LARGURA_MIN, definirCatalogoDeColunas, catalogoDeColunas,
  metricaDaColuna, colunaExiste, colLabel, significadoDaColuna, definirEstadoColunas, estadoColunas,
  colunasAtivas, salvarEstadoColunas, nomeLivreDeEstilo, gravarNoEstiloAtivo, larguraPadrao, valorDaMetrica,
  gruposDoSeletor,
} from '/web/screens/grade/colunas.js';
export {
  STAGES, ETAPAS_QUE_SAIRAM, stageName, semEtapasQueSairam, metricasDe, retddEmDinheiro, expectEmDinheiro,
  curvaEmDinheiro, spark, dinheiroCompacto, SORTK, acessorDeOrdem, sortRows, dataBR, seloReprovaria,
  statusBadge, portBadge, bankRow,
} from '/web/screens/grade/celulas.js';
export {
  larguraDaCaixa, larguraFixa, gradeHTML, PRIMEIRAS_LINHAS, LOTE_DE_LINHAS, test_linhasDesenhadas, sidsDe,
  pidsDe, sincronizarTudo, wireGrid,
} from '/web/screens/grade/tabela.js';
export {
  barraDeAcoes, proximoItem, posicaoDoMenu, fecharMenuDaBarra, ligarMenusDaBarra, ancoraDoMenu,
  menuDeContexto,
} from '/web/screens/grade/barra.js';
export {
  filtrarLinhas, barraDeFiltro, wireFiltro, alcaHTML, botaoRecolherHTML, wireAltura, alturaPorLinhas,
  caminhoDeCartoes, FOLHA_DO_PAINEL,
} from '/web/screens/grade/painel.js';
export {
  areaDeTransferencia, quantasNoClip, podeRecortarDe, podeColarEm, porQueNaoRecorta, porQueNaoCola, copiar,
  recortar, limparClip, avisoDeRecusadas, colarEm, itensDoClip, teclaDoClip, ligarTeclasDoClip, mostrarClip,
  alvoDoClique,
} from '/web/screens/grade/clip.js';
export {
  TOQUE_LONGO_MS, TOQUE_LONGO_FOLGA, TOQUE_DUPLO_MS, ligarToqueLongo, ligarMenu, eventoNoBotao,
  mostrarDicaNoToque,
} from '/web/screens/grade/toques.js';
export {
  publicarLinhas, trocarLinhas, testarNaRobustez, religarRemedida, abrirNumBanco,
} from '/web/screens/grade/remedida.js';
