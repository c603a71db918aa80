#pragma once
// The indicator blocks, one row each: the single list the program's block tables are made from
// (the dispatch of the kernels, the advisor's forms and native rows, the time-zone check, the
// short-side mirror, the sampler's swing check, the rule's words, the screens' groups). Adding a
// block is its entry in the catalogue file, its kernel, its row here, its writer and template if
// it has one, its presets, and its tests (CONTRIBUTING.md, "A block"); the BlockRegistry tests
// fail on a row that misses a part or that the catalogue file contradicts.
//
// A row is X(name, kernel, mql5_form, writer, zone, mirror, centre, scene, glyph, native,
// native_args, native_outputs, swing, input, timeframe, opposite, phrase, words_pt, words_en,
// guide_pt..., guide_en...):
//   name       the block's code, as genomes, the catalogue and stored files spell it;
//   kernel     its computation in indicators/dispatch.cpp (candle patterns share `candle`);
//   mql5_form  how the exported advisor reads it: `native` (a built-in terminal indicator, named
//              in the native columns below), `writer` (a helper call written by the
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
//   native     a `native` block's terminal indicator (`iMA`...; `none` for the price itself, read
//              from the bars) and otherwise `none`;
//   native_args  its arguments after the symbol and the timeframe, {p0} {p1} {p2} standing for
//              the block's parameters, "" for the other forms;
//   native_outputs  its outputs, in the catalogue's order, each with the handle's buffer it
//              reads: "macd:0 signal:-1" (-1: computed from other buffers; -2: the envelopes'
//              middle line), "" for the other forms;
//   swing      how it reads a swing's level, for the sampler's check that two conditions do not
//              read one swing side in opposite senses (generate/antagonism.cpp): `breaks` (a
//              structure event that, on the swing high, reads the price going through it),
//              `rejects` (one that reads the high holding: a false break, equal highs, a sweep),
//              `levels` (its outputs are the swing's levels, which a price is compared with) or
//              `none`;
//   input      `volume` for a block computed from the bars' tick volume (the exported advisor's
//              header names these, in the list's order), `prices` otherwise;
//   timeframe  how it may be read on a timeframe above the chart's: `any`, `chart` (never: the
//              exported advisor reads it on the chart's timeframe only) or `peer` (never: it reads
//              a second asset, whose series the advisor and the robustness runs must be given);
//   opposite   the other side's image the mirror gives it: a `candle` block's pattern of the other
//              side ("ENGULFBEAR"; a pattern without a side names itself), a `pair` block's two
//              outputs that trade places ("plus/minus"), "" for the others;
//   phrase     how the rule shown on screen and written into the advisor's header words it
//              (codegen/regra.cpp): `name` (its words, its parameters in brackets, the output's
//              words), `event` (a structure event: its words are a pattern whose "{lado}" is the
//              side), `single` (a structure block of one phrase), `outputs` (a structure block
//              worded by its output or side, in regra.cpp's tables), `session` (the session's
//              extremes, in regra.cpp's tables) or `code` (no words: written as its code, left so
//              because words for it would change the rule text of strategies already stored);
//   words_pt,  the words of a `name`, `event` or `single` block in Portuguese and in English,
//   words_en   "" for the others;
//   guide_pt,  the block guide the screens show, in Portuguese and in English: its name, its
//   guide_en   short label and its description ("" for a block the guide does not describe yet).
// The screens read scene, glyph and guide through GET /api/blocos.
// The rows are in the dispatch chain's order, candle patterns first.
//
// This header only defines the macro; genome/blocks.hpp gives the rows as records.
#define QUARNET_BLOCKS(X) \
  X(DOJI,         candle,     writer,  vela,       free,      candle,   none,  none,      doji, \
    none, "", "", none, prices, any, "DOJI", \
    name, "candle Doji", "Doji candle", \
    "Doji", "Doji", "Vela de corpo mínimo: indecisão entre compradores e vendedores.", \
    "Doji", "Doji", "Candle with a tiny body: indecision between buyers and sellers.") \
  X(HAMMER,       candle,     writer,  vela,       free,      candle,   none,  none,      martelo, \
    none, "", "", none, prices, any, "SHOOTINGSTAR", \
    name, "candle Martelo", "Hammer candle", \
    "Martelo", "Martelo", "Vela de pavio inferior longo que rejeita preços mais baixos.", \
    "Hammer", "Hammer", "Candle with a long lower wick that rejects lower prices.") \
  X(SHOOTINGSTAR, candle,     writer,  vela,       free,      candle,   none,  none,      estrela, \
    none, "", "", none, prices, any, "HAMMER", \
    name, "candle Estrela Cadente", "Shooting Star candle", \
    "Estrela cadente", "Estrela cadente", "Vela de pavio superior longo que rejeita preços mais altos.", \
    "Shooting Star", "Shooting star", "Candle with a long upper wick that rejects higher prices.") \
  X(ENGULFBULL,   candle,     writer,  vela,       free,      candle,   none,  none,      engolfa_alta, \
    none, "", "", none, prices, any, "ENGULFBEAR", \
    name, "Engolfo de Alta", "Bullish Engulfing", \
    "Engolfo de alta", "Engolfo de alta", "Vela de alta cujo corpo engole o corpo da vela de baixa anterior.", \
    "Bullish Engulfing", "Bull engulfing", "Up candle whose body swallows the previous down candle's body.") \
  X(ENGULFBEAR,   candle,     writer,  vela,       free,      candle,   none,  none,      engolfa_baixa, \
    none, "", "", none, prices, any, "ENGULFBULL", \
    name, "Engolfo de Baixa", "Bearish Engulfing", \
    "Engolfo de baixa", "Engolfo de baixa", "Vela de baixa cujo corpo engole o corpo da vela de alta anterior.", \
    "Bearish Engulfing", "Bear engulfing", "Down candle whose body swallows the previous up candle's body.") \
  X(DARKCLOUD,    candle,     writer,  vela,       free,      candle,   none,  none,      nuvem, \
    none, "", "", none, prices, any, "PIERCING", \
    name, "Nuvem Negra", "Dark Cloud Cover", \
    "Nuvem negra", "Nuvem negra", "Vela de baixa que abre acima e fecha abaixo do meio da alta anterior.", \
    "Dark Cloud Cover", "Dark cloud", "Down candle opening above and closing below the middle of the previous up candle.") \
  X(PIERCING,     candle,     writer,  vela,       free,      candle,   none,  none,      perfura, \
    none, "", "", none, prices, any, "DARKCLOUD", \
    name, "Linha Penetrante", "Piercing Line", \
    "Linha perfurante", "Perfurante", "Vela de alta que abre abaixo e fecha acima do meio da baixa anterior.", \
    "Piercing Line", "Piercing", "Up candle opening below and closing above the middle of the previous down candle.") \
  X(PRICE,        price,      native,  none,       free,      plain,    none,  none,      none, \
    none, "", "value:0", none, prices, any, "", \
    name, "preço", "price", \
    "", "", "", \
    "", "", "") \
  X(EMA,          ema,        native,  none,       free,      plain,    none,  media,     none, \
    iMA, "{p0},0,MODE_EMA,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média exponencial", "exponential moving average", \
    "Média móvel exponencial (EMA)", "EMA", "Média que dá mais peso aos fechamentos recentes e reage mais rápido que a simples.", \
    "Exponential Moving Average (EMA)", "EMA", "Average that weighs recent closes more and reacts faster than the simple one.") \
  X(SMA,          sma,        native,  none,       free,      plain,    none,  media,     none, \
    iMA, "{p0},0,MODE_SMA,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média simples", "simple moving average", \
    "Média móvel simples (SMA)", "SMA", "Média aritmética dos últimos fechamentos; suaviza o preço e mostra a direção.", \
    "Simple Moving Average (SMA)", "SMA", "Plain average of the latest closes; smooths price and shows its direction.") \
  X(RSI,          rsi,        native,  none,       free,      centre,   50.0,  none,      none, \
    iRSI, "{p0},PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "RSI", "RSI", \
    "Índice de força relativa (RSI)", "RSI", "Oscilador de 0 a 100 que compara ganhos e perdas recentes.", \
    "Relative Strength Index (RSI)", "RSI", "Oscillator from 0 to 100 comparing recent gains with recent losses.") \
  X(ATR,          atr,        native,  none,       free,      sideless, none,  none,      osc, \
    iATR, "{p0}", "value:0", none, prices, any, "", \
    name, "volatilidade (ATR)", "volatility (ATR)", \
    "Amplitude média verdadeira (ATR)", "ATR", "Tamanho médio das barras, gaps incluídos: a medida de volatilidade.", \
    "Average True Range (ATR)", "ATR", "Average bar size, gaps included: the standard volatility measure.") \
  X(ADX,          adx,        native,  none,       free,      sideless, none,  oscilador, osc, \
    iADXWilder, "{p0}", "value:0", none, prices, any, "", \
    name, "força da tendência (ADX)", "trend strength (ADX)", \
    "Índice direcional médio (ADX)", "ADX", "Mede a força da tendência, sem dizer a direção.", \
    "Average Directional Index (ADX)", "ADX", "Measures how strong the trend is, without telling its direction.") \
  X(MACD_HIST,    macd_hist,  refused, none,       unchecked, operator, none,  none,      none, \
    none, "", "", none, prices, any, "", \
    code, "", "", \
    "", "", "", \
    "", "", "") \
  X(MACD,         macd,       native,  none,       free,      centre,   0.0,   none,      none, \
    iMACD, "{p0},{p1},{p2},PRICE_CLOSE", "macd:0 signal:-1 hist:-1", none, prices, any, "", \
    name, "MACD", "MACD", \
    "Convergência e divergência de médias (MACD)", "MACD", "Diferença entre duas exponenciais e sua linha de sinal.", \
    "Moving Average Convergence Divergence (MACD)", "MACD", "Difference of two exponential averages and its signal line.") \
  X(BB_POS,       bb_pos,     refused, none,       unchecked, gap,      none,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "posição na Bollinger", "position inside the Bollinger band", \
    "", "", "", \
    "", "", "") \
  X(STOCH_K,      stoch_k,    writer,  stoch,      unchecked, gap,      none,  none,      none, \
    none, "", "", none, prices, any, "", \
    code, "", "", \
    "", "", "", \
    "", "", "") \
  X(CCI,          cci,        native,  none,       free,      centre,   0.0,   none,      none, \
    iCCI, "{p0},PRICE_TYPICAL", "value:0", none, prices, any, "", \
    name, "CCI", "CCI", \
    "Índice do canal de commodities (CCI)", "CCI", "Distância do preço típico à sua média, em desvios médios.", \
    "Commodity Channel Index (CCI)", "CCI", "Distance of the typical price from its average, in mean deviations.") \
  X(ROLL_MAX,     roll_max,   refused, none,       unchecked, plain,    none,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "máxima", "highest", \
    "", "", "", \
    "", "", "") \
  X(ROLL_MIN,     roll_min,   refused, none,       unchecked, plain,    none,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "mínima", "lowest", \
    "", "", "", \
    "", "", "") \
  X(MOM,          mom,        writer,  mom,        free,      centre,   0.0,   none,      none, \
    none, "", "", none, prices, any, "", \
    name, "momentum", "momentum", \
    "Momento", "Momento", "Diferença entre o fechamento atual e o de n barras atrás.", \
    "Momentum", "Momentum", "Difference between the current close and the close n bars ago.") \
  X(WMA,          wma,        native,  none,       free,      plain,    none,  media,     none, \
    iMA, "{p0},0,MODE_LWMA,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média ponderada", "weighted moving average", \
    "Média móvel ponderada (WMA)", "WMA", "Média com pesos que crescem linearmente em direção à barra mais recente.", \
    "Weighted Moving Average (WMA)", "WMA", "Average whose weights grow linearly towards the latest bar.") \
  X(SMMA,         smma,       native,  none,       free,      plain,    none,  media,     none, \
    iMA, "{p0},0,MODE_SMMA,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média suavizada", "smoothed moving average", \
    "Média móvel suavizada (SMMA)", "SMMA", "Média de Wilder, muito suave e lenta para virar.", \
    "Smoothed Moving Average (SMMA)", "SMMA", "Wilder's average: very smooth and slow to turn.") \
  X(DEMA,         dema,       native,  none,       free,      plain,    none,  media,     none, \
    iDEMA, "{p0},0,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média exp. dupla", "double EMA", \
    "Média exponencial dupla (DEMA)", "DEMA", "Combinação de duas exponenciais que reduz o atraso da média.", \
    "Double Exponential Moving Average (DEMA)", "DEMA", "Two exponential averages combined to cut the lag of the average.") \
  X(TEMA,         tema,       native,  none,       free,      plain,    none,  media,     none, \
    iTEMA, "{p0},0,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média exp. tripla", "triple EMA", \
    "Média exponencial tripla (TEMA)", "TEMA", "Três exponenciais combinadas para seguir o preço com atraso mínimo.", \
    "Triple Exponential Moving Average (TEMA)", "TEMA", "Three exponential averages combined to follow price with very little lag.") \
  X(HMA,          hma,        writer,  hma,        free,      plain,    none,  media,     none, \
    none, "", "", none, prices, any, "", \
    name, "média de Hull", "Hull moving average", \
    "Média móvel de Hull (HMA)", "Hull", "Média ponderada de Hull: rápida e ainda assim suave.", \
    "Hull Moving Average (HMA)", "Hull", "Hull's weighted average: fast and still smooth.") \
  X(ADXW,         adx,        native,  none,       free,      sideless, none,  oscilador, osc, \
    iADXWilder, "{p0}", "value:0", none, prices, any, "", \
    name, "força da tendência (ADX Wilder)", "trend strength (Wilder ADX)", \
    "ADX de Wilder", "ADX Wilder", "ADX calculado com a suavização original de Wilder.", \
    "Wilder's ADX", "ADX Wilder", "ADX computed with Wilder's original smoothing.") \
  X(SAR,          sar,        native,  none,       free,      plain,    none,  media,     ponto, \
    iSAR, "{p0},{p1}", "value:0", none, prices, any, "", \
    name, "SAR parabólico", "parabolic SAR", \
    "SAR parabólico", "SAR", "Pontos que seguem a tendência e viram de lado quando o preço os cruza.", \
    "Parabolic SAR", "SAR", "Trailing dots that follow the trend and flip sides when price crosses them.") \
  X(KAMA,         kama,       native,  none,       free,      plain,    none,  media,     none, \
    iAMA, "{p0},{p1},{p2},0,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média adaptativa de Kaufman", "Kaufman adaptive MA", \
    "Média adaptativa de Kaufman (KAMA)", "KAMA", "Média que acelera em tendência e freia quando o mercado anda de lado.", \
    "Kaufman Adaptive Moving Average (KAMA)", "KAMA", "Average that speeds up in trends and slows down when the market goes sideways.") \
  X(VIDYA,        vidya,      native,  none,       free,      plain,    none,  media,     none, \
    iVIDyA, "{p1},{p0},0,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "média dinâmica VIDYA", "VIDYA adaptive MA", \
    "Média de volatilidade variável (VIDYA)", "VIDYA", "Exponencial cuja velocidade segue o momento medido pelo CMO.", \
    "Variable Index Dynamic Average (VIDYA)", "VIDYA", "Exponential average whose speed follows momentum measured by the CMO.") \
  X(VORTEX,       vortex,     writer,  vortex,     free,      pair,     none,  oscilador, osc, \
    none, "", "", none, prices, any, "plus/minus", \
    name, "Vortex", "Vortex", \
    "Indicador Vortex", "Vortex", "Compara movimentos de alta e de baixa para apontar o início de tendências.", \
    "Vortex Indicator", "Vortex", "Compares upward and downward movement to spot the start of trends.") \
  X(AROON,        aroon,      writer,  aroon,      free,      pair,     0.0,   oscilador, osc, \
    none, "", "", none, prices, any, "up/down", \
    name, "Aroon", "Aroon", \
    "Aroon", "Aroon", "Conta há quantas barras saiu a máxima e a mínima do período.", \
    "Aroon", "Aroon", "Counts how many bars ago the period's high and low were made.") \
  X(ICHIMOKU,     ichimoku,   native,  none,       free,      plain,    none,  media,     banda, \
    iIchimoku, "{p0},{p1},{p2}", "tenkan:0 kijun:1 senkou_a:2 senkou_b:3 chikou:-1", none, prices, any, "", \
    name, "Ichimoku", "Ichimoku", \
    "Ichimoku Kinko Hyo", "Ichimoku", "Linhas de equilíbrio e nuvem que mostram tendência, suporte e resistência.", \
    "Ichimoku Kinko Hyo", "Ichimoku", "Balance lines and a cloud showing trend, support and resistance.") \
  X(HEIKEN,       heiken,     writer,  heiken,     free,      plain,    none,  media,     heiken, \
    none, "", "", none, prices, any, "", \
    name, "Heikin-Ashi", "Heikin-Ashi", \
    "Heiken Ashi", "Heiken Ashi", "Velas médias que filtram o ruído e destacam sequências de tendência.", \
    "Heiken Ashi", "Heiken Ashi", "Averaged candles that filter noise and highlight trending runs.") \
  X(FRACTALS,     fractals,   writer,  fractals,   free,      pair,     none,  none,      ponto, \
    none, "", "", none, prices, any, "up/down", \
    name, "fractal", "fractal", \
    "Fractais de Bill Williams", "Fractais", "Marca topos e fundos locais cercados por barras menores.", \
    "Bill Williams Fractals", "Fractals", "Marks local highs and lows surrounded by smaller bars.") \
  X(HURST,        hurst,      writer,  hurst,      free,      sideless, none,  oscilador, osc, \
    none, "", "", none, prices, any, "", \
    name, "expoente de Hurst", "Hurst exponent", \
    "Expoente de Hurst", "Hurst", "Diz se o preço tende a persistir na direção ou a voltar à média.", \
    "Hurst Exponent", "Hurst", "Tells whether price tends to keep its direction or revert to the mean.") \
  X(VOLREGIME,    volregime,  writer,  volregime,  free,      sideless, none,  oscilador, osc, \
    none, "", "", none, prices, any, "", \
    name, "regime de volatilidade", "volatility regime", \
    "Regime de volatilidade", "Regime de vol.", "Compara a volatilidade curta com a longa para separar mercado agitado de calmo.", \
    "Volatility Regime", "Vol. regime", "Compares short and long volatility to tell a busy market from a calm one.") \
  X(STOCH,        stoch_k,    writer,  stoch,      free,      centre,   50.0,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "estocástico", "stochastic", \
    "Estocástico", "Estocástico", "Posição do fechamento dentro da faixa recente de máximas e mínimas.", \
    "Stochastic Oscillator", "Stochastic", "Where the close sits inside the recent high-low range.") \
  X(WPR,          wpr,        native,  none,       free,      centre,   -50.0, none,      none, \
    iWPR, "{p0}", "value:0", none, prices, any, "", \
    name, "Williams %R", "Williams %R", \
    "Williams %R", "Williams %R", "Estocástico invertido, de 0 a −100.", \
    "Williams %R", "Williams %R", "Inverted stochastic, from 0 to −100.") \
  X(DEM,          dem,        native,  none,       free,      centre,   0.5,   none,      none, \
    iDeMarker, "{p0}", "value:0", none, prices, any, "", \
    name, "DeMarker", "DeMarker", \
    "DeMarker", "DeMarker", "Compara máximas e mínimas de cada barra com as da anterior para achar exaustão.", \
    "DeMarker", "DeMarker", "Compares each bar's high and low with the previous bar's to find exhaustion.") \
  X(MFI,          mfi,        native,  none,       free,      centre,   50.0,  none,      none, \
    iMFI, "{p0},VOLUME_TICK", "value:0", none, volume, any, "", \
    name, "fluxo de dinheiro (MFI)", "money flow (MFI)", \
    "Índice de fluxo de dinheiro (MFI)", "MFI", "RSI ponderado pelo volume.", \
    "Money Flow Index (MFI)", "MFI", "RSI weighted by volume.") \
  X(TRIX,         trix,       native,  none,       free,      centre,   0.0,   none,      none, \
    iTriX, "{p0},PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "TRIX", "TRIX", \
    "TRIX", "TRIX", "Variação percentual de uma exponencial tripla; filtra ciclos curtos.", \
    "TRIX", "TRIX", "Rate of change of a triple exponential average; filters out short cycles.") \
  X(RVI,          rvi,        writer,  rvi,        free,      centre,   0.0,   none,      none, \
    none, "", "", none, prices, any, "", \
    name, "vigor relativo", "relative vigor (RVI)", \
    "Índice de vigor relativo (RVI)", "RVI", "Compara o fechamento com a abertura em relação à amplitude da barra.", \
    "Relative Vigor Index (RVI)", "RVI", "Compares close with open relative to the bar's range.") \
  X(AO,           ao,         native,  none,       free,      centre,   0.0,   none,      barras, \
    iAO, "", "value:0", none, prices, any, "", \
    name, "oscilador incrível (AO)", "awesome oscillator (AO)", \
    "Awesome Oscillator", "AO", "Diferença entre as médias de 5 e 34 barras do preço médio.", \
    "Awesome Oscillator", "AO", "Difference between the 5- and 34-bar averages of the median price.") \
  X(AC,           ac,         native,  none,       free,      centre,   0.0,   none,      barras, \
    iAC, "", "value:0", none, prices, any, "", \
    name, "acelerador (AC)", "accelerator (AC)", \
    "Acelerador/desacelerador (AC)", "AC", "Aceleração do Awesome Oscillator em relação à sua média.", \
    "Accelerator Oscillator (AC)", "AC", "Acceleration of the Awesome Oscillator against its own average.") \
  X(OSMA,         osma,       writer,  osma,       free,      centre,   0.0,   none,      barras, \
    none, "", "", none, prices, any, "", \
    name, "OsMA", "OsMA", \
    "Histograma do MACD (OsMA)", "OsMA", "Diferença entre o MACD e sua linha de sinal.", \
    "Moving Average of Oscillator (OsMA)", "OsMA", "Difference between MACD and its signal line.") \
  X(BULLS,        bulls,      native,  none,       free,      operator, none,  none,      barras, \
    iBullsPower, "{p0}", "value:0", none, prices, any, "", \
    name, "força dos compradores", "bulls power", \
    "Força dos compradores (Bulls Power)", "Bulls Power", "Distância da máxima à exponencial: o quanto os compradores empurram.", \
    "Bulls Power", "Bulls Power", "Distance from the high to the exponential average: how hard buyers push.") \
  X(BEARS,        bears,      native,  none,       free,      operator, none,  none,      barras, \
    iBearsPower, "{p0}", "value:0", none, prices, any, "", \
    name, "força dos vendedores", "bears power", \
    "Força dos vendedores (Bears Power)", "Bears Power", "Distância da mínima à exponencial: o quanto os vendedores empurram.", \
    "Bears Power", "Bears Power", "Distance from the low to the exponential average: how hard sellers push.") \
  X(ROC,          roc,        writer,  roc,        free,      centre,   0.0,   none,      none, \
    none, "", "", none, prices, any, "", \
    name, "taxa de variação", "rate of change", \
    "Taxa de variação (ROC)", "ROC", "Variação percentual do fechamento em n barras.", \
    "Rate of Change (ROC)", "ROC", "Percentage change of the close over n bars.") \
  X(STOCHRSI,     stochrsi,   writer,  stochrsi,   free,      centre,   50.0,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "estocástico do RSI", "stochastic RSI", \
    "RSI estocástico (StochRSI)", "StochRSI", "Estocástico aplicado ao RSI: mais sensível que os dois.", \
    "Stochastic RSI (StochRSI)", "StochRSI", "Stochastic applied to RSI: more sensitive than either.") \
  X(ULTOSC,       ultosc,     writer,  ultosc,     free,      centre,   50.0,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "oscilador definitivo", "ultimate oscillator", \
    "Oscilador definitivo (Ultimate)", "Ultimate", "Média de pressão compradora em três janelas de tempo.", \
    "Ultimate Oscillator", "Ultimate", "Buying pressure averaged over three time windows.") \
  X(DPO,          dpo,        writer,  dpo,        free,      centre,   0.0,   none,      none, \
    none, "", "", none, prices, any, "", \
    name, "oscilador destendenciado", "detrended price oscillator", \
    "Oscilador de preço sem tendência (DPO)", "DPO", "Tira a tendência do preço para mostrar seus ciclos.", \
    "Detrended Price Oscillator (DPO)", "DPO", "Removes the trend from price to show its cycles.") \
  X(PPO,          ppo,        writer,  ppo,        free,      centre,   0.0,   none,      none, \
    none, "", "", none, prices, any, "", \
    name, "oscilador percentual", "percentage price oscillator", \
    "Oscilador de preço percentual (PPO)", "PPO", "MACD em porcentagem, comparável entre ativos.", \
    "Percentage Price Oscillator (PPO)", "PPO", "MACD in percent, comparable across assets.") \
  X(CRSI,         crsi,       writer,  crsi,       free,      centre,   50.0,  none,      none, \
    none, "", "", none, prices, any, "", \
    name, "Connors RSI", "Connors RSI", \
    "RSI de Connors (CRSI)", "Connors RSI", "Junta RSI curto, sequência de altas e baixas e posição da variação.", \
    "Connors RSI (CRSI)", "Connors RSI", "Blends a short RSI, the up/down streak and the rank of the change.") \
  X(STDDEV,       stddev,     native,  none,       free,      sideless, none,  oscilador, osc, \
    iStdDev, "{p0},0,MODE_SMA,PRICE_CLOSE", "value:0", none, prices, any, "", \
    name, "desvio-padrão", "standard deviation", \
    "Desvio padrão", "Desvio padrão", "Dispersão dos fechamentos em torno da média.", \
    "Standard Deviation", "Std. dev.", "Spread of closes around their average.") \
  X(BB,           bb,         native,  none,       free,      plain,    none,  banda,     banda, \
    iBands, "{p0},0,{p1},PRICE_CLOSE", "middle:0 upper:1 lower:2", none, prices, any, "", \
    name, "Bollinger", "Bollinger", \
    "Bandas de Bollinger (BB)", "Bollinger", "Média com bandas a alguns desvios padrão acima e abaixo.", \
    "Bollinger Bands (BB)", "Bollinger", "Average with bands a few standard deviations above and below.") \
  X(SWING,        swing,      writer,  swing,      free,      plain,    none,  none,      ponto, \
    none, "", "", levels, prices, any, "", \
    outputs, "", "", \
    "Pivô de swing (SWING)", "Pivô", "Topos e fundos confirmados por barras menores dos dois lados.", \
    "Swing pivot (SWING)", "Swing pivot", "Highs and lows confirmed by smaller bars on both sides.") \
  X(BREAKCLOSE,   breakclose, writer,  rompimento, free,      event,    none,  none,      quebra, \
    none, "", "", breaks, prices, any, "", \
    event, "rompimento do {lado}", "break of the {lado}", \
    "Rompimento com fechamento", "Rompimento", "Fechamento além do último pivô: rompimento confirmado.", \
    "Break with a close", "Close break", "A close beyond the last pivot: a confirmed breakout.") \
  X(FALSEBREAK,   falsebreak, writer,  rompimento, free,      event,    none,  none,      quebra, \
    none, "", "", rejects, prices, any, "", \
    event, "falso rompimento do {lado}", "false break of the {lado}", \
    "Rompimento falso", "Rompimento falso", "O preço passa do pivô e volta para dentro em poucas barras.", \
    "False breakout", "False break", "Price pokes past the pivot and falls back inside within a few bars.") \
  X(RECLAIM,      reclaim,    writer,  rompimento, free,      event,    none,  none,      quebra, \
    none, "", "", breaks, prices, any, "", \
    event, "retomada do {lado}", "reclaim of the {lado}", \
    "Retomada de nível", "Retomada", "O preço perde um fundo e o recupera em seguida.", \
    "Level reclaim", "Reclaim", "Price loses a low and wins it back shortly after.") \
  X(RETEST,       retest,     writer,  rompimento, free,      event,    none,  none,      quebra, \
    none, "", "", breaks, prices, any, "", \
    event, "reteste do {lado}", "retest of the {lado}", \
    "Reteste", "Reteste", "Depois do rompimento, o preço volta a tocar o nível rompido.", \
    "Retest", "Retest", "After a breakout, price comes back to touch the broken level.") \
  X(IGUAIS,       iguais,     writer,  estrutura,  free,      event,    none,  none,      ponto, \
    none, "", "", rejects, prices, any, "", \
    event, "dois {lado}s no mesmo nível", "two {lado}s at the same level", \
    "Topos ou fundos iguais", "Topos iguais", "Dois topos ou fundos quase na mesma altura: liquidez acumulada.", \
    "Equal highs or equal lows", "Equal highs", "Two highs or lows at almost the same level: resting liquidity.") \
  X(NECKLINE,     neckline,   writer,  neckline,   free,      signal,   none,  none,      quebra, \
    none, "", "", none, prices, any, "", \
    event, "linha de pescoço entre dois {lado}s", "neckline between two {lado}s", \
    "Linha de pescoço", "Pescoço", "Nível que liga os fundos de um ombro-cabeça-ombro ou topo duplo.", \
    "Neckline", "Neckline", "Level joining the lows of a head-and-shoulders or double top.") \
  X(RANGE,        range,      writer,  range,      free,      sideless, none,  none,      banda, \
    none, "", "", none, prices, any, "", \
    single, "aperto do range (amplitude em ATR, menor = mais apertado)", "range tightness (amplitude in ATR, lower = tighter)", \
    "Faixa de consolidação", "Faixa", "Preço preso entre limites estreitos nas últimas barras.", \
    "Consolidation range", "Range", "Price held between narrow bounds over the latest bars.") \
  X(INSIDEBAR,    insidebar,  writer,  insidebar,  free,      sideless, none,  none,      dentro, \
    none, "", "", none, prices, any, "", \
    single, "barras internas na janela (menos = rompimento mais limpo)", "inside bars in the window (fewer = cleaner breakout)", \
    "Barra interna", "Barra interna", "Barra contida na anterior: compressão antes do movimento.", \
    "Inside bar", "Inside bar", "A bar inside the previous one: compression before a move.") \
  X(ABSORCAO,     absorcao,   writer,  absorcao,   free,      event,    none,  none,      barras, \
    none, "", "", none, prices, any, "", \
    outputs, "", "", \
    "Pavios de absorção", "Absorção", "Pavios longos em extremos que mostram ordens sendo absorvidas.", \
    "Absorption wicks", "Absorption", "Long wicks at extremes showing orders being absorbed.") \
  X(ESTADO,       estado,     writer,  estado,     free,      gap,      none,  none,      osc, \
    none, "", "", none, prices, any, "", \
    single, "estado da estrutura (+1 alta, -1 baixa)", "market structure state (+1 up, -1 down)", \
    "Estado da estrutura (alta/baixa)", "Estrutura", "Se os pivôs recentes formam topos e fundos ascendentes ou descendentes.", \
    "Market structure state (up/down)", "Structure", "Whether recent pivots make higher highs and lows or lower ones.") \
  X(BOS,          bos,        writer,  estrutura,  free,      event,    none,  none,      quebra, \
    none, "", "", breaks, prices, any, "", \
    event, "quebra de estrutura no {lado}", "break of structure at the {lado}", \
    "Quebra de estrutura (continuação)", "Quebra de estrutura", "Rompimento do pivô no sentido da estrutura vigente.", \
    "Break of structure (continuation)", "Break of structure", "A pivot broken in the direction of the current structure.") \
  X(CHOCH,        choch,      writer,  estrutura,  free,      event,    none,  none,      quebra, \
    none, "", "", breaks, prices, any, "", \
    event, "mudança de caráter no {lado}", "change of character at the {lado}", \
    "Mudança de caráter (reversão)", "Mudança de caráter", "Primeiro rompimento contra a estrutura vigente.", \
    "Change of character (reversal)", "Change of character", "The first break against the current structure.") \
  X(SWEEP,        sweep,      writer,  sweep,      free,      event,    none,  none,      quebra, \
    none, "", "", rejects, prices, any, "", \
    event, "varredura do {lado}", "sweep of the {lado}", \
    "Varredura de liquidez", "Varredura", "O preço passa de um topo ou fundo e fecha de volta: stops caçados.", \
    "Liquidity sweep", "Sweep", "Price runs past a high or low and closes back: stops taken out.") \
  X(DISTATR,      distatr,    writer,  distatr,    free,      signal,   none,  none,      osc, \
    none, "", "", none, prices, any, "", \
    event, "distância até o {lado} em ATR", "distance to the {lado} in ATR", \
    "Distância ao pivô (em ATR)", "Distância ao pivô", "Quão longe o preço está do último pivô, medido em ATR.", \
    "Distance to the pivot (in ATR)", "Pivot distance", "How far price is from the last pivot, measured in ATR.") \
  X(DONCHIAN,     donchian,   writer,  canal,      free,      plain,    none,  banda,     banda, \
    none, "", "", none, prices, any, "", \
    name, "canal de Donchian", "Donchian channel", \
    "Canal de Donchian", "Donchian", "Máxima e mínima do período e a linha do meio.", \
    "Donchian Channel", "Donchian", "The period's highest high, lowest low and the middle line.") \
  X(PCHANNEL,     pchannel,   writer,  canal,      free,      plain,    none,  banda,     banda, \
    none, "", "", none, prices, any, "", \
    name, "canal de preço", "price channel", \
    "Canal de preço", "Canal de preço", "Canal das máximas e mínimas anteriores, sem a barra atual.", \
    "Price Channel", "Price channel", "Channel of the previous highs and lows, leaving out the current bar.") \
  X(KELTNER,      keltner,    writer,  keltner,    free,      plain,    none,  banda,     banda, \
    none, "", "", none, prices, any, "", \
    name, "canal de Keltner", "Keltner channel", \
    "Canal de Keltner", "Keltner", "Exponencial com bandas a múltiplos do ATR.", \
    "Keltner Channel", "Keltner", "Exponential average with bands at multiples of ATR.") \
  X(ENVELOPES,    envelopes,  native,  none,       free,      plain,    none,  banda,     banda, \
    iEnvelopes, "{p0},0,MODE_SMA,PRICE_CLOSE,{p1}", "middle:-2 upper:0 lower:1", none, prices, any, "", \
    name, "envelopes", "envelopes", \
    "Envelopes", "Envelopes", "Média com bandas a uma distância percentual fixa.", \
    "Envelopes", "Envelopes", "Average with bands at a fixed percentage distance.") \
  X(SUPERTREND,   supertrend, writer,  supertrend, free,      operator, none,  media,     ponto, \
    none, "", "", none, prices, any, "", \
    name, "SuperTrend", "SuperTrend", \
    "Supertrend", "Supertrend", "Linha de tendência baseada no ATR que troca de lado na virada.", \
    "Supertrend", "Supertrend", "ATR-based trend line that switches sides when the trend turns.") \
  X(OBV,          obv,        native,  none,       free,      plain,    none,  none,      media, \
    iOBV, "VOLUME_TICK", "value:0", none, volume, any, "", \
    name, "volume acumulado (OBV)", "on-balance volume", \
    "Volume em equilíbrio (OBV)", "OBV", "Soma o volume das barras de alta e subtrai o das de baixa.", \
    "On-Balance Volume (OBV)", "OBV", "Adds the volume of up bars and subtracts that of down bars.") \
  X(AD,           ad,         native,  none,       free,      plain,    none,  none,      media, \
    iAD, "VOLUME_TICK", "value:0", none, volume, any, "", \
    name, "acumulação/distribuição", "accumulation/distribution", \
    "Acumulação/distribuição (A/D)", "A/D", "Volume ponderado pela posição do fechamento na barra, acumulado.", \
    "Accumulation/Distribution (A/D)", "A/D", "Volume weighted by where the close sits in the bar, accumulated.") \
  X(FORCE,        force,      writer,  force,      free,      centre,   0.0,   none,      none, \
    none, "", "", none, volume, any, "", \
    name, "índice de força", "force index", \
    "Índice de força", "Força", "Variação do preço multiplicada pelo volume.", \
    "Force Index", "Force", "Price change multiplied by volume.") \
  X(CMF,          cmf,        writer,  cmf,        free,      centre,   0.0,   none,      none, \
    none, "", "", none, volume, any, "", \
    name, "fluxo de Chaikin", "Chaikin money flow", \
    "Fluxo de dinheiro de Chaikin (CMF)", "CMF", "Acumulação/distribuição média em uma janela.", \
    "Chaikin Money Flow (CMF)", "CMF", "Accumulation/distribution averaged over a window.") \
  X(CHAIKINOSC,   chaikinosc, native,  none,       free,      centre,   0.0,   none,      barras, \
    iChaikin, "{p0},{p1},MODE_EMA,VOLUME_TICK", "value:0", none, volume, any, "", \
    name, "oscilador de Chaikin", "Chaikin oscillator", \
    "Oscilador de Chaikin", "Chaikin", "Diferença entre duas exponenciais da linha A/D.", \
    "Chaikin Oscillator", "Chaikin", "Difference between two exponential averages of the A/D line.") \
  X(VWAP,         vwap,       writer,  vwap,       free,      plain,    none,  none,      media, \
    none, "", "", none, volume, any, "", \
    name, "preço médio por volume (VWAP)", "volume-weighted price (VWAP)", \
    "Preço médio ponderado por volume (VWAP)", "VWAP", "Preço médio das barras ponderado pelo volume negociado.", \
    "Volume-Weighted Average Price (VWAP)", "VWAP", "Average price of the bars weighted by traded volume.") \
  X(VOLHOUR,      volhour,    writer,  volhour,    free,      sideless, none,  oscilador, barras, \
    none, "", "", none, prices, chart, "", \
    name, "vol vs o normal do horário", "volatility vs what is normal for the hour", \
    "Volatilidade contra o normal do horário", "Vol. do horário", "Compara a amplitude atual com a típica daquela hora do dia.", \
    "Volatility vs. the hour's normal", "Hourly vol.", "Compares the current range with what is usual for that hour of the day.") \
  X(RATIO,        ratio,      writer,  ratio,      free,      plain,    none,  none,      none, \
    none, "", "", none, prices, peer, "", \
    code, "", "", \
    "Razão base/referência (RATIO)", "Razão", "Divide o preço do ativo pelo do ativo de referência.", \
    "Base/peer ratio (RATIO)", "Ratio", "Divides the asset's price by the reference asset's price.") \
  X(RS,           rs,         writer,  rs,         free,      operator, none,  none,      none, \
    none, "", "", none, prices, peer, "", \
    code, "", "", \
    "Força relativa contra a referência (RS)", "Força relativa", "Compara o desempenho recente do ativo com o do ativo de referência.", \
    "Relative strength vs. peer (RS)", "Relative strength", "Compares the asset's recent performance with the reference asset's.") \
  X(SESSAO,       sessao,     writer,  sessao,     clock,     plain,    none,  none,      banda, \
    none, "", "", none, prices, any, "", \
    outputs, "", "", \
    "Máxima/mínima da sessão", "Máx. da sessão", "Máxima e mínima feitas entre duas horas do dia.", \
    "Session high/low", "Session high", "High and low made between two hours of the day.") \
  X(SESSION,      session,    writer,  session,    day_cut,   plain,    none,  none,      none, \
    none, "", "", none, prices, chart, "", \
    session, "", "", \
    "", "", "", \
    "", "", "")
