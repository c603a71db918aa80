/*
 * Holds the fixed tables of block presets, retired presets and example ideas, with lookups by key
 * and JSON listings built from them. Each table is a function-local static, filled on first use
 * and constant afterwards, so references and pointers into it stay valid while the program runs
 * normally. by_key is the shared lookup behind preset_codes and preset_label, and it covers active
 * and retired presets. list_presets exports the active ones only. An unknown key is an error when
 * asking for blocks but not when asking for a label.
 */
#include "quarnet/factory/catalog/presets.hpp"

#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::catalog {

namespace {

// A preset's blocks are chosen by hand, in the order its screen shows them: no preset is the
// blocks of one property in the block list's order, so each names its blocks itself. The
// BlockRegistry tests check the names against the block list, that every block the screens
// describe is in some preset, and that a preset promising a group (the candle patterns, every
// moving average, the volume blocks...) holds each block of it.
// clang-format off
const std::vector<Preset>& presets_table() {
  static const std::vector<Preset> table = {
    {"padrao", "Padrão", "Default",
     "O conjunto clássico de indicadores + o núcleo de price action: pivô, rompimento, estado da estrutura e velas de rejeição.",
     "The classic indicator set + the price action core: pivot, breakout, structure state and rejection candles.",
     {"SMA", "EMA", "RSI", "ATR", "STOCH", "CCI", "WPR", "DEM", "AO", "SWING", "BREAKCLOSE", "ESTADO", "DISTATR", "ENGULFBULL", "ENGULFBEAR", "HAMMER", "SHOOTINGSTAR"},
     "classico", {}},
    {"todos", "Todos os indicadores", "All indicators",
     "Todos os 54 indicadores na busca. Mais amplo, mais lento, mais overfit.",
     "All 54 indicators. Widest, slowest, most prone to overfitting.",
     {},
     "classico", {}},
    {"tendencia", "Tendência", "Trend",
     "Segue tendência: todas as médias, ADX/ADXW, SAR, MACD, Ichimoku, Aroon, Vortex, Heiken Ashi, fractais e os filtros de regime.",
     "Trend following: every MA, ADX/ADXW, SAR, MACD, Ichimoku, Aroon, Vortex, Heiken Ashi, fractals and the regime filters.",
     {"EMA", "SMA", "WMA", "SMMA", "HMA", "DEMA", "TEMA", "KAMA", "VIDYA", "ADX", "ADXW", "SAR", "MACD", "ATR", "SUPERTREND", "ICHIMOKU", "AROON", "VORTEX", "HEIKEN", "FRACTALS", "HURST", "VOLREGIME", "SWING", "ESTADO", "BOS", "BREAKCLOSE", "RETEST", "DISTATR", "INSIDEBAR", "ENGULFBULL", "ENGULFBEAR", "PCHANNEL", "DONCHIAN"},
     "nossa", {}},
    {"reversao", "Reversão", "Reversal",
     "Reversão à média e reversão de estrutura: RSI, Bollinger, estocástico, CCI, Williams %R + falso rompimento, reclaim, varredura, topos iguais, pescoço e as velas de rejeição.",
     "Mean reversion and structure reversal: RSI, Bollinger, stochastic, CCI, Williams %R + false break, reclaim, sweep, equal highs, neckline and the rejection candles.",
     {"RSI", "BB", "STOCH", "CCI", "WPR", "STOCHRSI", "SWING", "FALSEBREAK", "RECLAIM", "SWEEP", "IGUAIS", "CHOCH", "NECKLINE", "RANGE", "PCHANNEL", "HAMMER", "SHOOTINGSTAR", "ENGULFBULL", "ENGULFBEAR", "DOJI", "DARKCLOUD", "PIERCING", "ATR"},
     "nossa", {}},
    {"momentum", "Momentum", "Momentum",
     "Força do movimento: MACD, RSI, ROC, AO/AC, Bulls/Bears, TRIX, Ultimate, RVI, DPO, OsMA, Connors RSI.",
     "Move strength: MACD, RSI, ROC, AO/AC, Bulls/Bears, TRIX, Ultimate, RVI, DPO, OsMA, Connors RSI.",
     {"MACD", "RSI", "MOM", "ROC", "AO", "AC", "PPO", "OSMA", "TRIX", "ULTOSC", "RVI", "DPO", "BULLS", "BEARS", "CRSI", "SWING", "BREAKCLOSE", "DISTATR", "ABSORCAO", "INSIDEBAR", "RANGE", "ENGULFBULL", "ENGULFBEAR", "PCHANNEL", "ATR"},
     "nossa", {}},
    {"rompimento", "Canais e volatilidade", "Channels and volatility",
     "Rompimento de canais e expansão de volatilidade.",
     "Channel breakouts and volatility expansion.",
     {"DONCHIAN", "PCHANNEL", "KELTNER", "BB", "ATR", "SUPERTREND", "ENVELOPES", "STDDEV", "RANGE", "INSIDEBAR", "SWING", "BREAKCLOSE", "DISTATR", "IGUAIS"},
     "nossa", {"market", "stop"}},
    {"volume", "Volume / fluxo", "Volume / flow",
     "Fluxo de dinheiro e volume: OBV, A/D, Chaikin, MFI, VWAP, Force.",
     "Money flow and volume: OBV, A/D, Chaikin, MFI, VWAP, Force.",
     {"OBV", "AD", "CMF", "CHAIKINOSC", "MFI", "VWAP", "FORCE", "ABSORCAO", "SWEEP", "IGUAIS", "SESSAO", "VOLHOUR", "SWING", "ATR"},
     "nossa", {}},
    {"estrutura_rompimento", "Rompimento de estrutura", "Structure breakout",
     "Rompe um nível e segue: topo/fundo, pescoço do OCO, extremo do range, máxima da sessão, barra interna comprimida.",
     "Break a level and go: swing, H&S neckline, range edge, session high, compressed inside bar.",
     {"SWING", "BREAKCLOSE", "DISTATR", "RETEST", "BOS", "NECKLINE", "IGUAIS", "ESTADO", "RANGE", "INSIDEBAR", "ABSORCAO", "SESSAO", "DONCHIAN", "PCHANNEL", "KELTNER", "SUPERTREND", "ATR"},
     "nossa", {"market", "stop"}},
    {"estrutura_armadilha", "Armadilha / reversão", "Trap / reversal",
     "O rompimento que falha: falso rompimento, reclaim, fakey, varredura de liquidez, volta pro range e rejeição por pavio.",
     "The break that fails: false break, reclaim, fakey, liquidity sweep, return to range and wick rejection.",
     {"SWING", "FALSEBREAK", "RECLAIM", "SWEEP", "IGUAIS", "CHOCH", "INSIDEBAR", "RANGE", "PCHANNEL", "SESSAO", "ENGULFBULL", "ENGULFBEAR", "HAMMER", "SHOOTINGSTAR", "RSI", "ATR"},
     "nossa", {}},
    {"estrutura_range", "Consolidação / range", "Consolidation / range",
     "Mercado parado e o que nasce dele: range, barra interna, topos/fundos iguais, triângulos, ponto médio e o estouro da compressão.",
     "Quiet market and what comes out of it: range, inside bar, equal highs/lows, triangles, midpoint and the compression break.",
     {"RANGE", "INSIDEBAR", "ESTADO", "SWING", "IGUAIS", "PCHANNEL", "DONCHIAN", "BB", "KELTNER", "STDDEV", "ATR", "ADX"},
     "nossa", {}},
    {"estrutura_figuras", "Figuras de gráfico", "Chart patterns",
     "OCO, duplo topo/fundo, 123 e triângulos: pescoço, pivôs e o rompimento que confirma a figura.",
     "H&S, double top/bottom, 123 and triangles: neckline, pivots and the break that confirms the pattern.",
     {"NECKLINE", "SWING", "IGUAIS", "BREAKCLOSE", "ESTADO", "BOS", "FRACTALS", "ATR"},
     "nossa", {}},
    {"velas", "Velas", "Candlesticks",
     "Formato da barra: engolfo, martelo, estrela cadente, doji, nuvem negra.",
     "Bar shape: engulfing, hammer, shooting star, doji, dark cloud.",
     {"ENGULFBULL", "ENGULFBEAR", "HAMMER", "SHOOTINGSTAR", "DOJI", "DARKCLOUD", "PIERCING", "INSIDEBAR", "ABSORCAO", "FALSEBREAK", "RANGE", "PCHANNEL", "SWING", "ATR"},
     "nossa", {}},
    {"sessao_liquidez", "Sessão e liquidez", "Session and liquidity",
     "Extremos de sessão e caça de liquidez: máxima da Ásia, continuação Londres→NY, varredura de topos/fundos iguais, absorção e hora.",
     "Session extremes and liquidity hunts: Asia high, London→NY continuation, equal high/low sweeps, absorption and hour of day.",
     {"SESSAO", "SWEEP", "IGUAIS", "ESTADO", "ABSORCAO", "VOLHOUR", "SWING", "ATR"},
     "nossa", {}},
    {"par_ativos", "Par de ativos", "Asset pair",
     "Força relativa contra um segundo ativo (escolha o par em Mercado › Ativo de referência).",
     "Relative strength against a second asset (pick it in Market › Reference symbol).",
     {"RATIO", "RS", "EMA", "RSI", "ATR", "SWING", "BREAKCLOSE", "ESTADO", "DISTATR", "RETEST"},
     "nossa", {}},
  };
  return table;
}
// Presets that no longer appear in list_presets but still resolve by key. A caller holding
// "regime_aware" still gets its six block codes and its label; removing the row would make
// preset_codes throw for that key and preset_label return the bare key.
const std::vector<Preset>& retired_table() {
  static const std::vector<Preset> table = {
    {"regime_aware", "Regime-aware (enxuto)", "Regime-aware (lean)",
     "Paleta enxuta anti-overfit + filtros de regime (HURST/VOLREGIME).",
     "Lean anti-overfit palette + regime filters (HURST/VOLREGIME).",
     {"EMA", "RSI", "ATR", "ADX", "HURST", "VOLREGIME"},
     "classico", {}},
  };
  return table;
}
// Each row has the Portuguese text, the English text, a preset key and a symbol. The key must name
// a row of the preset table, and nothing checks this when the table is built: a misspelt one would
// surface only when it is looked up. Several ideas may share a preset, as two do with "reversao".
const std::vector<Idea>& ideas_table() {
  static const std::vector<Idea> table = {
    {"Scalping de ouro com RSI + ATR (reversão intradiária)", "Gold scalping with RSI + ATR (intraday reversal)", "reversao", "XAUUSD"},
    {"Seguir a tendência do ouro com EMA + ADX", "Ride the gold trend with EMA + ADX", "tendencia", "XAUUSD"},
    {"Rompimento de Donchian no US100", "Donchian breakout on US100", "rompimento", "US100"},
    {"Momentum de MACD + RSI em índices", "MACD + RSI momentum on indices", "momentum", "US500"},
    {"Reversão na banda de Bollinger com filtro de estocástico", "Bollinger-band reversal with stochastic filter", "reversao", "EURUSD"},
    {"Rompimento da máxima anterior com reteste (ouro)", "Previous-high breakout with retest (gold)", "estrutura_rompimento", "XAUUSD"},
    {"Falso rompimento do topo e reclaim (armadilha)", "False break of the high and reclaim (trap)", "estrutura_armadilha", "XAUUSD"},
    {"Ombro-cabeça-ombro pela linha de pescoço", "Head and shoulders through the neckline", "estrutura_figuras", "US30"},
    {"Engolfo em fundo de estrutura", "Engulfing at a structure low", "velas", "XAUUSD"},
    {"Varredura da máxima da Ásia na abertura de Londres", "Asia-high sweep at the London open", "sessao_liquidez", "XAUUSD"},
  };
  return table;
}
// clang-format on

py::Json texts_json(const std::vector<std::string>& v) {
  py::Json out = py::Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

// These accessors hand out the tables themselves, not copies, so successive calls return the same
// objects and reading them costs no allocation after the first use.
const std::vector<Preset>& presets() { return presets_table(); }
const std::vector<Preset>& aposentados() { return retired_table(); }
const std::vector<Idea>& ideas() { return ideas_table(); }

// Exact, case-sensitive search, active presets first and retired ones second. The result points at
// the table's own element, so the caller must not delete it, and it is nullptr when neither table
// has the key.
const Preset* by_key(std::string_view key) {
  // The loop runs over the addresses of the tables, so no table is copied. Iterating over copies
  // would leave the returned pointer dangling.
  for (const auto* table : {&presets_table(), &retired_table()})
    for (const auto& p : *table)
      if (p.key == key) return &p;
  return nullptr;
}

std::vector<std::string> preset_codes(const std::optional<std::string_view>& key) {
  // The absence test has to come first, because the other two conditions dereference the optional.
  if (!key || key->empty() || *key == "todos") return {};
  const Preset* p = by_key(*key);
  // Throwing here keeps a mistyped key from looking like the empty list, which would widen the
  // selection to all blocks.
  if (!p) throw py::KeyError("preset desconhecido: " + std::string(*key));
  return p->indicators;
}

// Gives a display name and does not fail on an unknown key: "velas" with "en" gives
// "Candlesticks", "regime_aware" with "en" gives "Regime-aware (lean)", and an unlisted "xyz"
// comes back as "xyz". An absent or empty key gives an empty label.
std::string preset_label(const std::optional<std::string_view>& key,
                         const std::optional<std::string_view>& lang) {
  if (!key || key->empty()) return "";
  const Preset* p = by_key(*key);
  if (!p) return std::string(*key);
  // The current language is asked for only when `lang` is absent. A present but empty `lang` is
  // used as it is and therefore selects Portuguese.
  const std::string language = lang ? std::string(*lang) : i18n::idioma_atual();
  // Only the exact text "en" selects English; any other value, "en-US" included, selects
  // Portuguese. Both operands are strings inside the static table, so the reference binds without
  // a copy.
  const std::string& name = language == "en" ? p->name_en : p->name_pt;
  // A preset with no English name falls back to the Portuguese one, so a missing translation does
  // not produce a blank label.
  return name.empty() ? p->name_pt : name;
}

// Builds a new array on each call, in table order, so a caller may alter the result without
// touching the table. Both languages are included, which leaves the choice of language to the
// reader of the JSON.
py::Json list_presets() {
  py::Json out = py::Json::array();
  for (const auto& p : presets_table()) {
    py::Json d = py::Json::object();
    d["key"] = p.key;
    d["name_pt"] = p.name_pt;
    d["name_en"] = p.name_en;
    d["desc_pt"] = p.desc_pt;
    d["desc_en"] = p.desc_en;
    d["indicators"] = texts_json(p.indicators);
    d["origin"] = p.origin;
    d["order_types"] = texts_json(p.order_types);
    out.push_back(std::move(d));
  }
  return out;
}

// Exports the ideas the same way. "preset" carries only the key, so its name and blocks have to be
// found through the preset list or by_key.
py::Json list_ideas() {
  py::Json out = py::Json::array();
  for (const auto& i : ideas_table()) {
    py::Json d = py::Json::object();
    d["text_pt"] = i.text_pt;
    d["text_en"] = i.text_en;
    d["preset"] = i.preset;
    d["symbol"] = i.symbol;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace quarnet::factory::catalog
