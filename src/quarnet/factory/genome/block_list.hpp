#pragma once
// The indicator blocks, one row each: the single list every block table of the program is made
// from (the dispatch of the kernels, the advisor's forms, the time-zone check). Adding a block is
// its kernel, its row here (and in the catalogue file), its writer and template when it has one,
// and its tests; nothing else keeps a list of blocks by name.
//
// A row is X(name, kernel, mql5_form, writer, zone, mirror, centre):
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
//              `none` otherwise.
// The rows are in the dispatch chain's order, candle patterns first.
//
// This header only defines the macro; genome/blocks.hpp gives the rows as records.
#define QUARNET_BLOCKS(X) \
  X(DOJI,         candle,     writer,  vela,       free,      candle,   none) \
  X(HAMMER,       candle,     writer,  vela,       free,      candle,   none) \
  X(SHOOTINGSTAR, candle,     writer,  vela,       free,      candle,   none) \
  X(ENGULFBULL,   candle,     writer,  vela,       free,      candle,   none) \
  X(ENGULFBEAR,   candle,     writer,  vela,       free,      candle,   none) \
  X(DARKCLOUD,    candle,     writer,  vela,       free,      candle,   none) \
  X(PIERCING,     candle,     writer,  vela,       free,      candle,   none) \
  X(PRICE,        price,      native,  none,       free,      plain,    none) \
  X(EMA,          ema,        native,  none,       free,      plain,    none) \
  X(SMA,          sma,        native,  none,       free,      plain,    none) \
  X(RSI,          rsi,        native,  none,       free,      centre,   50.0) \
  X(ATR,          atr,        native,  none,       free,      sideless, none) \
  X(ADX,          adx,        native,  none,       free,      sideless, none) \
  X(MACD_HIST,    macd_hist,  refused, none,       unchecked, operator, none) \
  X(MACD,         macd,       native,  none,       free,      centre,   0.0) \
  X(BB_POS,       bb_pos,     refused, none,       unchecked, gap,      none) \
  X(STOCH_K,      stoch_k,    writer,  stoch,      unchecked, gap,      none) \
  X(CCI,          cci,        native,  none,       free,      centre,   0.0) \
  X(ROLL_MAX,     roll_max,   refused, none,       unchecked, plain,    none) \
  X(ROLL_MIN,     roll_min,   refused, none,       unchecked, plain,    none) \
  X(MOM,          mom,        writer,  mom,        free,      centre,   0.0) \
  X(WMA,          wma,        native,  none,       free,      plain,    none) \
  X(SMMA,         smma,       native,  none,       free,      plain,    none) \
  X(DEMA,         dema,       native,  none,       free,      plain,    none) \
  X(TEMA,         tema,       native,  none,       free,      plain,    none) \
  X(HMA,          hma,        writer,  hma,        free,      plain,    none) \
  X(ADXW,         adx,        native,  none,       free,      sideless, none) \
  X(SAR,          sar,        native,  none,       free,      plain,    none) \
  X(KAMA,         kama,       native,  none,       free,      plain,    none) \
  X(VIDYA,        vidya,      native,  none,       free,      plain,    none) \
  X(VORTEX,       vortex,     writer,  vortex,     free,      pair,     none) \
  X(AROON,        aroon,      writer,  aroon,      free,      pair,     0.0) \
  X(ICHIMOKU,     ichimoku,   native,  none,       free,      plain,    none) \
  X(HEIKEN,       heiken,     writer,  heiken,     free,      plain,    none) \
  X(FRACTALS,     fractals,   writer,  fractals,   free,      pair,     none) \
  X(HURST,        hurst,      writer,  hurst,      free,      sideless, none) \
  X(VOLREGIME,    volregime,  writer,  volregime,  free,      sideless, none) \
  X(STOCH,        stoch_k,    writer,  stoch,      free,      centre,   50.0) \
  X(WPR,          wpr,        native,  none,       free,      centre,   -50.0) \
  X(DEM,          dem,        native,  none,       free,      centre,   0.5) \
  X(MFI,          mfi,        native,  none,       free,      centre,   50.0) \
  X(TRIX,         trix,       native,  none,       free,      centre,   0.0) \
  X(RVI,          rvi,        writer,  rvi,        free,      centre,   0.0) \
  X(AO,           ao,         native,  none,       free,      centre,   0.0) \
  X(AC,           ac,         native,  none,       free,      centre,   0.0) \
  X(OSMA,         osma,       writer,  osma,       free,      centre,   0.0) \
  X(BULLS,        bulls,      native,  none,       free,      operator, none) \
  X(BEARS,        bears,      native,  none,       free,      operator, none) \
  X(ROC,          roc,        writer,  roc,        free,      centre,   0.0) \
  X(STOCHRSI,     stochrsi,   writer,  stochrsi,   free,      centre,   50.0) \
  X(ULTOSC,       ultosc,     writer,  ultosc,     free,      centre,   50.0) \
  X(DPO,          dpo,        writer,  dpo,        free,      centre,   0.0) \
  X(PPO,          ppo,        writer,  ppo,        free,      centre,   0.0) \
  X(CRSI,         crsi,       writer,  crsi,       free,      centre,   50.0) \
  X(STDDEV,       stddev,     native,  none,       free,      sideless, none) \
  X(BB,           bb,         native,  none,       free,      plain,    none) \
  X(SWING,        swing,      writer,  swing,      free,      plain,    none) \
  X(BREAKCLOSE,   breakclose, writer,  rompimento, free,      event,    none) \
  X(FALSEBREAK,   falsebreak, writer,  rompimento, free,      event,    none) \
  X(RECLAIM,      reclaim,    writer,  rompimento, free,      event,    none) \
  X(RETEST,       retest,     writer,  rompimento, free,      event,    none) \
  X(IGUAIS,       iguais,     writer,  estrutura,  free,      event,    none) \
  X(NECKLINE,     neckline,   writer,  neckline,   free,      signal,   none) \
  X(RANGE,        range,      writer,  range,      free,      sideless, none) \
  X(INSIDEBAR,    insidebar,  writer,  insidebar,  free,      sideless, none) \
  X(ABSORCAO,     absorcao,   writer,  absorcao,   free,      event,    none) \
  X(ESTADO,       estado,     writer,  estado,     free,      gap,      none) \
  X(BOS,          bos,        writer,  estrutura,  free,      event,    none) \
  X(CHOCH,        choch,      writer,  estrutura,  free,      event,    none) \
  X(SWEEP,        sweep,      writer,  sweep,      free,      event,    none) \
  X(DISTATR,      distatr,    writer,  distatr,    free,      signal,   none) \
  X(DONCHIAN,     donchian,   writer,  canal,      free,      plain,    none) \
  X(PCHANNEL,     pchannel,   writer,  canal,      free,      plain,    none) \
  X(KELTNER,      keltner,    writer,  keltner,    free,      plain,    none) \
  X(ENVELOPES,    envelopes,  native,  none,       free,      plain,    none) \
  X(SUPERTREND,   supertrend, writer,  supertrend, free,      operator, none) \
  X(OBV,          obv,        native,  none,       free,      plain,    none) \
  X(AD,           ad,         native,  none,       free,      plain,    none) \
  X(FORCE,        force,      writer,  force,      free,      centre,   0.0) \
  X(CMF,          cmf,        writer,  cmf,        free,      centre,   0.0) \
  X(CHAIKINOSC,   chaikinosc, native,  none,       free,      centre,   0.0) \
  X(VWAP,         vwap,       writer,  vwap,       free,      plain,    none) \
  X(VOLHOUR,      volhour,    writer,  volhour,    free,      sideless, none) \
  X(RATIO,        ratio,      writer,  ratio,      free,      plain,    none) \
  X(RS,           rs,         writer,  rs,         free,      operator, none) \
  X(SESSAO,       sessao,     writer,  sessao,     clock,     plain,    none) \
  X(SESSION,      session,    writer,  session,    day_cut,   plain,    none)
