#pragma once
// The indicator blocks, one row each: the single list the program's block tables are made from
// (the dispatch of the kernels, the advisor's forms, the time-zone check, the short-side mirror,
// the rule's words, the screens' groups). Adding a block is its entry in the catalogue file, its
// kernel, its row here, its advisor row or writer and template, its guide texts, and its tests
// (CONTRIBUTING.md, "A block"); the BlockRegistry tests fail on a row that misses a part.
//
// A row is X(name, kernel, mql5_form, writer, zone, mirror, centre, scene, glyph, phrase, words_pt,
// words_en):
//   name       the block's code, as genomes, the catalogue and stored files spell it;
//   kernel     its computation in indicators/dispatch.cpp (candle patterns share `candle`);
//   mql5_form  how the exported advisor reads it: `native` (a row of codegen/mql5's NATIVE()
//              table, a built-in terminal indicator), `writer` (a helper call written by the
//              writer named next, in codegen/mql5/composite.cpp) or `refused` (not exportable;
//              its reason is the text "mq5.nao_emite.<name>");
//   writer     the writer of a `writer` block, `none` otherwise;
//   zone       how its values depend on the broker's server clock: `free` (not at all), `day_cut`
//              (it follows the broker's calendar day), `clock` (it reads the server's hour) or
//              `unchecked` (never looked at, so counted as depending on it);
//   mirror     how the short-side mirror treats a comparison reading it (genome/mirror.cpp):
//              `plain` (a price-scale line: only the comparison's operator and sources turn),
//              `centre` (an oscillator whose levels are reflected about the centre that follows),
//              `pair` (paired lines swapped: plus/minus, up/down), `sideless` (its own image),
//              `event` (a structure event: its side flipped), `signal` (a structure signal: the
//              anchor mirror flips its side), `candle` (the pattern of the other side),
//              `operator` (compared with 0 only: the operator alone turns) or `gap` (levels
//              about a centre the mirror does not know yet: the operator alone turns, a known
//              fault kept because a change would change what mining writes);
//   centre     the level a `centre` block (or a `pair` that also has one) is reflected about,
//              `none` otherwise;
//   scene      the orbit the launch scene of the factory's screens carries it on (`media`,
//              `banda`, `oscilador`) or `none` (its category's);
//   glyph      the picture the screens' block palette draws for it (`ponto`, `banda`, `quebra`...,
//              an underscore read as a hyphen: `engolfa_alta` is "engolfa-alta") or `none` (its
//              category's).
//   phrase     how the rule shown on screen and written into the advisor's header words it
//              (codegen/regra.cpp): `name` (its words, its parameters in brackets, the output's
//              words), `event` (a structure event: its words are a pattern whose "{lado}" is the
//              side), `single` (a structure block of one phrase), `outputs` (a structure block
//              worded by its output or side, in regra.cpp's tables), `session` (the session's
//              extremes, in regra.cpp's tables) or `code` (no words: written as its code, left so
//              because words for it would change the rule text of strategies already stored);
//   words_pt,  the words of a `name`, `event` or `single` block in Portuguese and in English,
//   words_en   "" for the others.
// The screens read scene and glyph through GET /api/blocos.
// The rows are in the dispatch chain's order, candle patterns first.
//
// This header only defines the macro; genome/blocks.hpp gives the rows as records.
#define QUARNET_BLOCKS(X) \
  X(DOJI,         candle,     writer,  vela,       free,      candle,   none,  none,      doji, \
    name, "candle Doji", "Doji candle") \
  X(HAMMER,       candle,     writer,  vela,       free,      candle,   none,  none,      martelo, \
    name, "candle Martelo", "Hammer candle") \
  X(SHOOTINGSTAR, candle,     writer,  vela,       free,      candle,   none,  none,      estrela, \
    name, "candle Estrela Cadente", "Shooting Star candle") \
  X(ENGULFBULL,   candle,     writer,  vela,       free,      candle,   none,  none,      engolfa_alta, \
    name, "Engolfo de Alta", "Bullish Engulfing") \
  X(ENGULFBEAR,   candle,     writer,  vela,       free,      candle,   none,  none,      engolfa_baixa, \
    name, "Engolfo de Baixa", "Bearish Engulfing") \
  X(DARKCLOUD,    candle,     writer,  vela,       free,      candle,   none,  none,      nuvem, \
    name, "Nuvem Negra", "Dark Cloud Cover") \
  X(PIERCING,     candle,     writer,  vela,       free,      candle,   none,  none,      perfura, \
    name, "Linha Penetrante", "Piercing Line") \
  X(PRICE,        price,      native,  none,       free,      plain,    none,  none,      none, \
    name, "preço", "price") \
  X(EMA,          ema,        native,  none,       free,      plain,    none,  media,     none, \
    name, "média exponencial", "exponential moving average") \
  X(SMA,          sma,        native,  none,       free,      plain,    none,  media,     none, \
    name, "média simples", "simple moving average") \
  X(RSI,          rsi,        native,  none,       free,      centre,   50.0,  none,      none, \
    name, "RSI", "RSI") \
  X(ATR,          atr,        native,  none,       free,      sideless, none,  none,      osc, \
    name, "volatilidade (ATR)", "volatility (ATR)") \
  X(ADX,          adx,        native,  none,       free,      sideless, none,  oscilador, osc, \
    name, "força da tendência (ADX)", "trend strength (ADX)") \
  X(MACD_HIST,    macd_hist,  refused, none,       unchecked, operator, none,  none,      none, \
    code, "", "") \
  X(MACD,         macd,       native,  none,       free,      centre,   0.0,   none,      none, \
    name, "MACD", "MACD") \
  X(BB_POS,       bb_pos,     refused, none,       unchecked, gap,      none,  none,      none, \
    name, "posição na Bollinger", "position inside the Bollinger band") \
  X(STOCH_K,      stoch_k,    writer,  stoch,      unchecked, gap,      none,  none,      none, \
    code, "", "") \
  X(CCI,          cci,        native,  none,       free,      centre,   0.0,   none,      none, \
    name, "CCI", "CCI") \
  X(ROLL_MAX,     roll_max,   refused, none,       unchecked, plain,    none,  none,      none, \
    name, "máxima", "highest") \
  X(ROLL_MIN,     roll_min,   refused, none,       unchecked, plain,    none,  none,      none, \
    name, "mínima", "lowest") \
  X(MOM,          mom,        writer,  mom,        free,      centre,   0.0,   none,      none, \
    name, "momentum", "momentum") \
  X(WMA,          wma,        native,  none,       free,      plain,    none,  media,     none, \
    name, "média ponderada", "weighted moving average") \
  X(SMMA,         smma,       native,  none,       free,      plain,    none,  media,     none, \
    name, "média suavizada", "smoothed moving average") \
  X(DEMA,         dema,       native,  none,       free,      plain,    none,  media,     none, \
    name, "média exp. dupla", "double EMA") \
  X(TEMA,         tema,       native,  none,       free,      plain,    none,  media,     none, \
    name, "média exp. tripla", "triple EMA") \
  X(HMA,          hma,        writer,  hma,        free,      plain,    none,  media,     none, \
    name, "média de Hull", "Hull moving average") \
  X(ADXW,         adx,        native,  none,       free,      sideless, none,  oscilador, osc, \
    name, "força da tendência (ADX Wilder)", "trend strength (Wilder ADX)") \
  X(SAR,          sar,        native,  none,       free,      plain,    none,  media,     ponto, \
    name, "SAR parabólico", "parabolic SAR") \
  X(KAMA,         kama,       native,  none,       free,      plain,    none,  media,     none, \
    name, "média adaptativa de Kaufman", "Kaufman adaptive MA") \
  X(VIDYA,        vidya,      native,  none,       free,      plain,    none,  media,     none, \
    name, "média dinâmica VIDYA", "VIDYA adaptive MA") \
  X(VORTEX,       vortex,     writer,  vortex,     free,      pair,     none,  oscilador, osc, \
    name, "Vortex", "Vortex") \
  X(AROON,        aroon,      writer,  aroon,      free,      pair,     0.0,   oscilador, osc, \
    name, "Aroon", "Aroon") \
  X(ICHIMOKU,     ichimoku,   native,  none,       free,      plain,    none,  media,     banda, \
    name, "Ichimoku", "Ichimoku") \
  X(HEIKEN,       heiken,     writer,  heiken,     free,      plain,    none,  media,     heiken, \
    name, "Heikin-Ashi", "Heikin-Ashi") \
  X(FRACTALS,     fractals,   writer,  fractals,   free,      pair,     none,  none,      ponto, \
    name, "fractal", "fractal") \
  X(HURST,        hurst,      writer,  hurst,      free,      sideless, none,  oscilador, osc, \
    name, "expoente de Hurst", "Hurst exponent") \
  X(VOLREGIME,    volregime,  writer,  volregime,  free,      sideless, none,  oscilador, osc, \
    name, "regime de volatilidade", "volatility regime") \
  X(STOCH,        stoch_k,    writer,  stoch,      free,      centre,   50.0,  none,      none, \
    name, "estocástico", "stochastic") \
  X(WPR,          wpr,        native,  none,       free,      centre,   -50.0, none,      none, \
    name, "Williams %R", "Williams %R") \
  X(DEM,          dem,        native,  none,       free,      centre,   0.5,   none,      none, \
    name, "DeMarker", "DeMarker") \
  X(MFI,          mfi,        native,  none,       free,      centre,   50.0,  none,      none, \
    name, "fluxo de dinheiro (MFI)", "money flow (MFI)") \
  X(TRIX,         trix,       native,  none,       free,      centre,   0.0,   none,      none, \
    name, "TRIX", "TRIX") \
  X(RVI,          rvi,        writer,  rvi,        free,      centre,   0.0,   none,      none, \
    name, "vigor relativo", "relative vigor (RVI)") \
  X(AO,           ao,         native,  none,       free,      centre,   0.0,   none,      barras, \
    name, "oscilador incrível (AO)", "awesome oscillator (AO)") \
  X(AC,           ac,         native,  none,       free,      centre,   0.0,   none,      barras, \
    name, "acelerador (AC)", "accelerator (AC)") \
  X(OSMA,         osma,       writer,  osma,       free,      centre,   0.0,   none,      barras, \
    name, "OsMA", "OsMA") \
  X(BULLS,        bulls,      native,  none,       free,      operator, none,  none,      barras, \
    name, "força dos compradores", "bulls power") \
  X(BEARS,        bears,      native,  none,       free,      operator, none,  none,      barras, \
    name, "força dos vendedores", "bears power") \
  X(ROC,          roc,        writer,  roc,        free,      centre,   0.0,   none,      none, \
    name, "taxa de variação", "rate of change") \
  X(STOCHRSI,     stochrsi,   writer,  stochrsi,   free,      centre,   50.0,  none,      none, \
    name, "estocástico do RSI", "stochastic RSI") \
  X(ULTOSC,       ultosc,     writer,  ultosc,     free,      centre,   50.0,  none,      none, \
    name, "oscilador definitivo", "ultimate oscillator") \
  X(DPO,          dpo,        writer,  dpo,        free,      centre,   0.0,   none,      none, \
    name, "oscilador destendenciado", "detrended price oscillator") \
  X(PPO,          ppo,        writer,  ppo,        free,      centre,   0.0,   none,      none, \
    name, "oscilador percentual", "percentage price oscillator") \
  X(CRSI,         crsi,       writer,  crsi,       free,      centre,   50.0,  none,      none, \
    name, "Connors RSI", "Connors RSI") \
  X(STDDEV,       stddev,     native,  none,       free,      sideless, none,  oscilador, osc, \
    name, "desvio-padrão", "standard deviation") \
  X(BB,           bb,         native,  none,       free,      plain,    none,  banda,     banda, \
    name, "Bollinger", "Bollinger") \
  X(SWING,        swing,      writer,  swing,      free,      plain,    none,  none,      ponto, \
    outputs, "", "") \
  X(BREAKCLOSE,   breakclose, writer,  rompimento, free,      event,    none,  none,      quebra, \
    event, "rompimento do {lado}", "break of the {lado}") \
  X(FALSEBREAK,   falsebreak, writer,  rompimento, free,      event,    none,  none,      quebra, \
    event, "falso rompimento do {lado}", "false break of the {lado}") \
  X(RECLAIM,      reclaim,    writer,  rompimento, free,      event,    none,  none,      quebra, \
    event, "retomada do {lado}", "reclaim of the {lado}") \
  X(RETEST,       retest,     writer,  rompimento, free,      event,    none,  none,      quebra, \
    event, "reteste do {lado}", "retest of the {lado}") \
  X(IGUAIS,       iguais,     writer,  estrutura,  free,      event,    none,  none,      ponto, \
    event, "dois {lado}s no mesmo nível", "two {lado}s at the same level") \
  X(NECKLINE,     neckline,   writer,  neckline,   free,      signal,   none,  none,      quebra, \
    event, "linha de pescoço entre dois {lado}s", "neckline between two {lado}s") \
  X(RANGE,        range,      writer,  range,      free,      sideless, none,  none,      banda, \
    single, "aperto do range (amplitude em ATR, menor = mais apertado)", "range tightness (amplitude in ATR, lower = tighter)") \
  X(INSIDEBAR,    insidebar,  writer,  insidebar,  free,      sideless, none,  none,      dentro, \
    single, "barras internas na janela (menos = rompimento mais limpo)", "inside bars in the window (fewer = cleaner breakout)") \
  X(ABSORCAO,     absorcao,   writer,  absorcao,   free,      event,    none,  none,      barras, \
    outputs, "", "") \
  X(ESTADO,       estado,     writer,  estado,     free,      gap,      none,  none,      osc, \
    single, "estado da estrutura (+1 alta, -1 baixa)", "market structure state (+1 up, -1 down)") \
  X(BOS,          bos,        writer,  estrutura,  free,      event,    none,  none,      quebra, \
    event, "quebra de estrutura no {lado}", "break of structure at the {lado}") \
  X(CHOCH,        choch,      writer,  estrutura,  free,      event,    none,  none,      quebra, \
    event, "mudança de caráter no {lado}", "change of character at the {lado}") \
  X(SWEEP,        sweep,      writer,  sweep,      free,      event,    none,  none,      quebra, \
    event, "varredura do {lado}", "sweep of the {lado}") \
  X(DISTATR,      distatr,    writer,  distatr,    free,      signal,   none,  none,      osc, \
    event, "distância até o {lado} em ATR", "distance to the {lado} in ATR") \
  X(DONCHIAN,     donchian,   writer,  canal,      free,      plain,    none,  banda,     banda, \
    name, "canal de Donchian", "Donchian channel") \
  X(PCHANNEL,     pchannel,   writer,  canal,      free,      plain,    none,  banda,     banda, \
    name, "canal de preço", "price channel") \
  X(KELTNER,      keltner,    writer,  keltner,    free,      plain,    none,  banda,     banda, \
    name, "canal de Keltner", "Keltner channel") \
  X(ENVELOPES,    envelopes,  native,  none,       free,      plain,    none,  banda,     banda, \
    name, "envelopes", "envelopes") \
  X(SUPERTREND,   supertrend, writer,  supertrend, free,      operator, none,  media,     ponto, \
    name, "SuperTrend", "SuperTrend") \
  X(OBV,          obv,        native,  none,       free,      plain,    none,  none,      media, \
    name, "volume acumulado (OBV)", "on-balance volume") \
  X(AD,           ad,         native,  none,       free,      plain,    none,  none,      media, \
    name, "acumulação/distribuição", "accumulation/distribution") \
  X(FORCE,        force,      writer,  force,      free,      centre,   0.0,   none,      none, \
    name, "índice de força", "force index") \
  X(CMF,          cmf,        writer,  cmf,        free,      centre,   0.0,   none,      none, \
    name, "fluxo de Chaikin", "Chaikin money flow") \
  X(CHAIKINOSC,   chaikinosc, native,  none,       free,      centre,   0.0,   none,      barras, \
    name, "oscilador de Chaikin", "Chaikin oscillator") \
  X(VWAP,         vwap,       writer,  vwap,       free,      plain,    none,  none,      media, \
    name, "preço médio por volume (VWAP)", "volume-weighted price (VWAP)") \
  X(VOLHOUR,      volhour,    writer,  volhour,    free,      sideless, none,  oscilador, barras, \
    name, "vol vs o normal do horário", "volatility vs what is normal for the hour") \
  X(RATIO,        ratio,      writer,  ratio,      free,      plain,    none,  none,      none, \
    code, "", "") \
  X(RS,           rs,         writer,  rs,         free,      operator, none,  none,      none, \
    code, "", "") \
  X(SESSAO,       sessao,     writer,  sessao,     clock,     plain,    none,  none,      banda, \
    outputs, "", "") \
  X(SESSION,      session,    writer,  session,    day_cut,   plain,    none,  none,      none, \
    session, "", "")
