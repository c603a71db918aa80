#pragma once
// The indicator blocks, one row each: the single list every block table of the program is made
// from (the dispatch of the kernels, the advisor's forms, the time-zone check). Adding a block is
// its kernel, its row here (and in the catalogue file), its writer and template when it has one,
// and its tests; nothing else keeps a list of blocks by name.
//
// A row is X(name, kernel, mql5_form, writer, zone, mirror, centre, scene, glyph):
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
// The screens read the last two through GET /api/blocos.
// The rows are in the dispatch chain's order, candle patterns first.
//
// This header only defines the macro; genome/blocks.hpp gives the rows as records.
#define QUARNET_BLOCKS(X) \
  X(DOJI,         candle,     writer,  vela,       free,      candle,   none,  none,      doji) \
  X(HAMMER,       candle,     writer,  vela,       free,      candle,   none,  none,      martelo) \
  X(SHOOTINGSTAR, candle,     writer,  vela,       free,      candle,   none,  none,      estrela) \
  X(ENGULFBULL,   candle,     writer,  vela,       free,      candle,   none,  none,      engolfa_alta) \
  X(ENGULFBEAR,   candle,     writer,  vela,       free,      candle,   none,  none,      engolfa_baixa) \
  X(DARKCLOUD,    candle,     writer,  vela,       free,      candle,   none,  none,      nuvem) \
  X(PIERCING,     candle,     writer,  vela,       free,      candle,   none,  none,      perfura) \
  X(PRICE,        price,      native,  none,       free,      plain,    none,  none,      none) \
  X(EMA,          ema,        native,  none,       free,      plain,    none,  media,     none) \
  X(SMA,          sma,        native,  none,       free,      plain,    none,  media,     none) \
  X(RSI,          rsi,        native,  none,       free,      centre,   50.0,  none,      none) \
  X(ATR,          atr,        native,  none,       free,      sideless, none,  none,      osc) \
  X(ADX,          adx,        native,  none,       free,      sideless, none,  oscilador, osc) \
  X(MACD_HIST,    macd_hist,  refused, none,       unchecked, operator, none,  none,      none) \
  X(MACD,         macd,       native,  none,       free,      centre,   0.0,   none,      none) \
  X(BB_POS,       bb_pos,     refused, none,       unchecked, gap,      none,  none,      none) \
  X(STOCH_K,      stoch_k,    writer,  stoch,      unchecked, gap,      none,  none,      none) \
  X(CCI,          cci,        native,  none,       free,      centre,   0.0,   none,      none) \
  X(ROLL_MAX,     roll_max,   refused, none,       unchecked, plain,    none,  none,      none) \
  X(ROLL_MIN,     roll_min,   refused, none,       unchecked, plain,    none,  none,      none) \
  X(MOM,          mom,        writer,  mom,        free,      centre,   0.0,   none,      none) \
  X(WMA,          wma,        native,  none,       free,      plain,    none,  media,     none) \
  X(SMMA,         smma,       native,  none,       free,      plain,    none,  media,     none) \
  X(DEMA,         dema,       native,  none,       free,      plain,    none,  media,     none) \
  X(TEMA,         tema,       native,  none,       free,      plain,    none,  media,     none) \
  X(HMA,          hma,        writer,  hma,        free,      plain,    none,  media,     none) \
  X(ADXW,         adx,        native,  none,       free,      sideless, none,  oscilador, osc) \
  X(SAR,          sar,        native,  none,       free,      plain,    none,  media,     ponto) \
  X(KAMA,         kama,       native,  none,       free,      plain,    none,  media,     none) \
  X(VIDYA,        vidya,      native,  none,       free,      plain,    none,  media,     none) \
  X(VORTEX,       vortex,     writer,  vortex,     free,      pair,     none,  oscilador, osc) \
  X(AROON,        aroon,      writer,  aroon,      free,      pair,     0.0,   oscilador, osc) \
  X(ICHIMOKU,     ichimoku,   native,  none,       free,      plain,    none,  media,     banda) \
  X(HEIKEN,       heiken,     writer,  heiken,     free,      plain,    none,  media,     heiken) \
  X(FRACTALS,     fractals,   writer,  fractals,   free,      pair,     none,  none,      ponto) \
  X(HURST,        hurst,      writer,  hurst,      free,      sideless, none,  oscilador, osc) \
  X(VOLREGIME,    volregime,  writer,  volregime,  free,      sideless, none,  oscilador, osc) \
  X(STOCH,        stoch_k,    writer,  stoch,      free,      centre,   50.0,  none,      none) \
  X(WPR,          wpr,        native,  none,       free,      centre,   -50.0, none,      none) \
  X(DEM,          dem,        native,  none,       free,      centre,   0.5,   none,      none) \
  X(MFI,          mfi,        native,  none,       free,      centre,   50.0,  none,      none) \
  X(TRIX,         trix,       native,  none,       free,      centre,   0.0,   none,      none) \
  X(RVI,          rvi,        writer,  rvi,        free,      centre,   0.0,   none,      none) \
  X(AO,           ao,         native,  none,       free,      centre,   0.0,   none,      barras) \
  X(AC,           ac,         native,  none,       free,      centre,   0.0,   none,      barras) \
  X(OSMA,         osma,       writer,  osma,       free,      centre,   0.0,   none,      barras) \
  X(BULLS,        bulls,      native,  none,       free,      operator, none,  none,      barras) \
  X(BEARS,        bears,      native,  none,       free,      operator, none,  none,      barras) \
  X(ROC,          roc,        writer,  roc,        free,      centre,   0.0,   none,      none) \
  X(STOCHRSI,     stochrsi,   writer,  stochrsi,   free,      centre,   50.0,  none,      none) \
  X(ULTOSC,       ultosc,     writer,  ultosc,     free,      centre,   50.0,  none,      none) \
  X(DPO,          dpo,        writer,  dpo,        free,      centre,   0.0,   none,      none) \
  X(PPO,          ppo,        writer,  ppo,        free,      centre,   0.0,   none,      none) \
  X(CRSI,         crsi,       writer,  crsi,       free,      centre,   50.0,  none,      none) \
  X(STDDEV,       stddev,     native,  none,       free,      sideless, none,  oscilador, osc) \
  X(BB,           bb,         native,  none,       free,      plain,    none,  banda,     banda) \
  X(SWING,        swing,      writer,  swing,      free,      plain,    none,  none,      ponto) \
  X(BREAKCLOSE,   breakclose, writer,  rompimento, free,      event,    none,  none,      quebra) \
  X(FALSEBREAK,   falsebreak, writer,  rompimento, free,      event,    none,  none,      quebra) \
  X(RECLAIM,      reclaim,    writer,  rompimento, free,      event,    none,  none,      quebra) \
  X(RETEST,       retest,     writer,  rompimento, free,      event,    none,  none,      quebra) \
  X(IGUAIS,       iguais,     writer,  estrutura,  free,      event,    none,  none,      ponto) \
  X(NECKLINE,     neckline,   writer,  neckline,   free,      signal,   none,  none,      quebra) \
  X(RANGE,        range,      writer,  range,      free,      sideless, none,  none,      banda) \
  X(INSIDEBAR,    insidebar,  writer,  insidebar,  free,      sideless, none,  none,      dentro) \
  X(ABSORCAO,     absorcao,   writer,  absorcao,   free,      event,    none,  none,      barras) \
  X(ESTADO,       estado,     writer,  estado,     free,      gap,      none,  none,      osc) \
  X(BOS,          bos,        writer,  estrutura,  free,      event,    none,  none,      quebra) \
  X(CHOCH,        choch,      writer,  estrutura,  free,      event,    none,  none,      quebra) \
  X(SWEEP,        sweep,      writer,  sweep,      free,      event,    none,  none,      quebra) \
  X(DISTATR,      distatr,    writer,  distatr,    free,      signal,   none,  none,      osc) \
  X(DONCHIAN,     donchian,   writer,  canal,      free,      plain,    none,  banda,     banda) \
  X(PCHANNEL,     pchannel,   writer,  canal,      free,      plain,    none,  banda,     banda) \
  X(KELTNER,      keltner,    writer,  keltner,    free,      plain,    none,  banda,     banda) \
  X(ENVELOPES,    envelopes,  native,  none,       free,      plain,    none,  banda,     banda) \
  X(SUPERTREND,   supertrend, writer,  supertrend, free,      operator, none,  media,     ponto) \
  X(OBV,          obv,        native,  none,       free,      plain,    none,  none,      media) \
  X(AD,           ad,         native,  none,       free,      plain,    none,  none,      media) \
  X(FORCE,        force,      writer,  force,      free,      centre,   0.0,   none,      none) \
  X(CMF,          cmf,        writer,  cmf,        free,      centre,   0.0,   none,      none) \
  X(CHAIKINOSC,   chaikinosc, native,  none,       free,      centre,   0.0,   none,      barras) \
  X(VWAP,         vwap,       writer,  vwap,       free,      plain,    none,  none,      media) \
  X(VOLHOUR,      volhour,    writer,  volhour,    free,      sideless, none,  oscilador, barras) \
  X(RATIO,        ratio,      writer,  ratio,      free,      plain,    none,  none,      none) \
  X(RS,           rs,         writer,  rs,         free,      operator, none,  none,      none) \
  X(SESSAO,       sessao,     writer,  sessao,     clock,     plain,    none,  none,      banda) \
  X(SESSION,      session,    writer,  session,    day_cut,   plain,    none,  none,      none)
