#pragma once
// The indicator blocks, one row each: the single list every block table of the program is made
// from (the dispatch of the kernels, the advisor's forms, the time-zone check). Adding a block is
// its kernel, its row here (and in the catalogue file), its writer and template when it has one,
// and its tests; nothing else keeps a list of blocks by name.
//
// A row is X(name, kernel, mql5_form, writer, zone):
//   name       the block's code, as genomes, the catalogue and stored files spell it;
//   kernel     its computation in indicators/dispatch.cpp (candle patterns share `candle`);
//   mql5_form  how the exported advisor reads it: `native` (a row of codegen/mql5's NATIVE()
//              table, a built-in terminal indicator), `writer` (a helper call written by the
//              writer named next, in codegen/mql5/composite.cpp) or `refused` (not exportable;
//              its reason is the text "mq5.nao_emite.<name>");
//   writer     the writer of a `writer` block, `none` otherwise;
//   zone       how its values depend on the broker's server clock: `free` (not at all), `day_cut`
//              (it follows the broker's calendar day), `clock` (it reads the server's hour) or
//              `unchecked` (never looked at, so counted as depending on it).
// The rows are in the dispatch chain's order, candle patterns first.
//
// This header only defines the macro; genome/blocks.hpp gives the rows as records.
#define QUARNET_BLOCKS(X) \
  X(DOJI,         candle,     writer,  vela,       free) \
  X(HAMMER,       candle,     writer,  vela,       free) \
  X(SHOOTINGSTAR, candle,     writer,  vela,       free) \
  X(ENGULFBULL,   candle,     writer,  vela,       free) \
  X(ENGULFBEAR,   candle,     writer,  vela,       free) \
  X(DARKCLOUD,    candle,     writer,  vela,       free) \
  X(PIERCING,     candle,     writer,  vela,       free) \
  X(PRICE,        price,      native,  none,       free) \
  X(EMA,          ema,        native,  none,       free) \
  X(SMA,          sma,        native,  none,       free) \
  X(RSI,          rsi,        native,  none,       free) \
  X(ATR,          atr,        native,  none,       free) \
  X(ADX,          adx,        native,  none,       free) \
  X(MACD_HIST,    macd_hist,  refused, none,       unchecked) \
  X(MACD,         macd,       native,  none,       free) \
  X(BB_POS,       bb_pos,     refused, none,       unchecked) \
  X(STOCH_K,      stoch_k,    writer,  stoch,      unchecked) \
  X(CCI,          cci,        native,  none,       free) \
  X(ROLL_MAX,     roll_max,   refused, none,       unchecked) \
  X(ROLL_MIN,     roll_min,   refused, none,       unchecked) \
  X(MOM,          mom,        writer,  mom,        free) \
  X(WMA,          wma,        native,  none,       free) \
  X(SMMA,         smma,       native,  none,       free) \
  X(DEMA,         dema,       native,  none,       free) \
  X(TEMA,         tema,       native,  none,       free) \
  X(HMA,          hma,        writer,  hma,        free) \
  X(ADXW,         adx,        native,  none,       free) \
  X(SAR,          sar,        native,  none,       free) \
  X(KAMA,         kama,       native,  none,       free) \
  X(VIDYA,        vidya,      native,  none,       free) \
  X(VORTEX,       vortex,     writer,  vortex,     free) \
  X(AROON,        aroon,      writer,  aroon,      free) \
  X(ICHIMOKU,     ichimoku,   native,  none,       free) \
  X(HEIKEN,       heiken,     writer,  heiken,     free) \
  X(FRACTALS,     fractals,   writer,  fractals,   free) \
  X(HURST,        hurst,      writer,  hurst,      free) \
  X(VOLREGIME,    volregime,  writer,  volregime,  free) \
  X(STOCH,        stoch_k,    writer,  stoch,      free) \
  X(WPR,          wpr,        native,  none,       free) \
  X(DEM,          dem,        native,  none,       free) \
  X(MFI,          mfi,        native,  none,       free) \
  X(TRIX,         trix,       native,  none,       free) \
  X(RVI,          rvi,        writer,  rvi,        free) \
  X(AO,           ao,         native,  none,       free) \
  X(AC,           ac,         native,  none,       free) \
  X(OSMA,         osma,       writer,  osma,       free) \
  X(BULLS,        bulls,      native,  none,       free) \
  X(BEARS,        bears,      native,  none,       free) \
  X(ROC,          roc,        writer,  roc,        free) \
  X(STOCHRSI,     stochrsi,   writer,  stochrsi,   free) \
  X(ULTOSC,       ultosc,     writer,  ultosc,     free) \
  X(DPO,          dpo,        writer,  dpo,        free) \
  X(PPO,          ppo,        writer,  ppo,        free) \
  X(CRSI,         crsi,       writer,  crsi,       free) \
  X(STDDEV,       stddev,     native,  none,       free) \
  X(BB,           bb,         native,  none,       free) \
  X(SWING,        swing,      writer,  swing,      free) \
  X(BREAKCLOSE,   breakclose, writer,  rompimento, free) \
  X(FALSEBREAK,   falsebreak, writer,  rompimento, free) \
  X(RECLAIM,      reclaim,    writer,  rompimento, free) \
  X(RETEST,       retest,     writer,  rompimento, free) \
  X(IGUAIS,       iguais,     writer,  estrutura,  free) \
  X(NECKLINE,     neckline,   writer,  neckline,   free) \
  X(RANGE,        range,      writer,  range,      free) \
  X(INSIDEBAR,    insidebar,  writer,  insidebar,  free) \
  X(ABSORCAO,     absorcao,   writer,  absorcao,   free) \
  X(ESTADO,       estado,     writer,  estado,     free) \
  X(BOS,          bos,        writer,  estrutura,  free) \
  X(CHOCH,        choch,      writer,  estrutura,  free) \
  X(SWEEP,        sweep,      writer,  sweep,      free) \
  X(DISTATR,      distatr,    writer,  distatr,    free) \
  X(DONCHIAN,     donchian,   writer,  canal,      free) \
  X(PCHANNEL,     pchannel,   writer,  canal,      free) \
  X(KELTNER,      keltner,    writer,  keltner,    free) \
  X(ENVELOPES,    envelopes,  native,  none,       free) \
  X(SUPERTREND,   supertrend, writer,  supertrend, free) \
  X(OBV,          obv,        native,  none,       free) \
  X(AD,           ad,         native,  none,       free) \
  X(FORCE,        force,      writer,  force,      free) \
  X(CMF,          cmf,        writer,  cmf,        free) \
  X(CHAIKINOSC,   chaikinosc, native,  none,       free) \
  X(VWAP,         vwap,       writer,  vwap,       free) \
  X(VOLHOUR,      volhour,    writer,  volhour,    free) \
  X(RATIO,        ratio,      writer,  ratio,      free) \
  X(RS,           rs,         writer,  rs,         free) \
  X(SESSAO,       sessao,     writer,  sessao,     clock) \
  X(SESSION,      session,    writer,  session,    day_cut)
