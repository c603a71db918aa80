#pragma once
// Ladder (basket) mode: each arming opens a basket of stepped entries on one side, spaced by a
// multiple of the ATR, with one shared stop; the basket closes as a whole (stop, balance target,
// trailing balance, structure, time limit, end of data or re-arm). Every filled step becomes one
// Trade of the run; the steps of one basket share its cesta_id.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/engine.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/backtest/tier1.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::py {
class JsonWriter;
class JsonBuilder;
}  // namespace quarnet::py

namespace quarnet::factory::backtest {

// Hard cap on the steps of one basket.
inline constexpr int64_t MAX_DEGRAUS = 20;

// One filled step of the open basket. Prices and distances in price units.
struct Degrau {
  int64_t entry_idx = 0;
  double entry_price = 0.0;
  int side = 1;
  double passo = 0.0;
  double risco = 0.0;  // |fill - stop| when the step filled; never changes
  double mae = 0.0;    // largest adverse distance seen since the fill (>= 0)
  double mfe = 0.0;    // largest favourable distance seen since the fill (>= 0)

  bool operator==(const Degrau&) const = default;
};

// State of the open basket, made at arming.
struct EstadoCesta {
  int lado = 1;
  double passo = 0.0;
  int64_t arm_idx = 0;
  double sl = 0.0;
  double risco = 0.0;
  double lot = 0.0;
  double prox = 0.0;
  double melhor = 0.0;
  bool armado = false;
  std::string ancora = "primeiro";
  int64_t degraus = 1;
  int64_t cesta_id = 0;
  std::string modo = "saldo";
  double trail = 0.0;
  std::optional<double> piso;
  int64_t rearmes = 0;
  bool be_done = false;
  double pico = 0.0;
};

// ---- Price primitives ---------------------------------------------------------------------

// Defined here so that the bar loop inlines them.
inline Degrau _novo_degrau(int64_t i, double preco, int lado, double passo, double sl) {
  Degrau d;
  d.entry_idx = i;
  d.entry_price = preco;
  d.side = lado;
  d.passo = passo;
  d.risco = std::fabs(preco - sl);
  return d;
}
// Raises every step's mae/mfe with one bar's high and low.
inline void _marca_excursao(std::span<Degrau> cesta, double alta, double baixa) {
  for (auto& d : cesta) {
    double adverso, favoravel;
    if (d.side == 1) {
      adverso = d.entry_price - baixa;
      favoravel = alta - d.entry_price;
    } else {
      adverso = alta - d.entry_price;
      favoravel = d.entry_price - baixa;
    }
    if (adverso > d.mae) d.mae = adverso;
    if (favoravel > d.mfe) d.mfe = favoravel;
  }
}
// Whether a bar reaches a stop-entry level (touching counts).
inline bool _toca_stop_entrada(double nivel, double alta, double baixa, int lado) {
  return lado == 1 ? alta >= nivel : baixa <= nivel;
}
// Fill of a stop entry touched on a bar that opened at o_j: the open when it was at or beyond
// the level in the order's direction, else the level.
inline double _preco_da_stop(double nivel, double o_j, int lado) { return lado * (o_j - nivel) >= 0 ? o_j : nivel; }
// Exit fill at a level on a bar that opened at o_j: the worse of the two for a stop, the better
// for a target.
inline double _fill_gap(double nivel, double o_j, int lado, bool is_stop) {
  if (is_stop) {
    if (lado == 1) return o_j < nivel ? o_j : nivel;
    return o_j > nivel ? o_j : nivel;
  }
  if (lado == 1) return o_j > nivel ? o_j : nivel;
  return o_j < nivel ? o_j : nivel;
}

// ---- Risk budget ----------------------------------------------------------------------------

// Money lost by an m-step ladder when its shared stop is hit (worst partial ladder for "ultimo").
double _risco_agregado(int64_t m, double risco, double passo, double lot, const ExecConfig& cfg,
                       std::string_view ancora = "primeiro");
// Largest step count from teto down to 1 whose aggregated risk fits max_risk_money; 0 when none.
int64_t _degraus_que_cabem(int64_t teto, double risco, double passo, double lot, const ExecConfig& cfg,
                           std::string_view ancora = "primeiro");
// The tighter of two stops for the side (the current one unless the new one is strictly better).
inline double _aperta_stop(double atual, double novo, int lado) {
  if (lado == 1) return novo > atual ? novo : atual;
  return novo < atual ? novo : atual;
}

// ---- Closing and the account ----------------------------------------------------------------

// Appends one trade per step (all at `preco`, reason `motivo`) and, unless `com_registro` is
// false, the basket's exit record in `run.cestas`.
void _fecha_cesta(BacktestRun& run, std::span<const Degrau> cesta, int64_t i, double preco, std::string_view motivo,
                  const ExecConfig& cfg, const EstadoCesta& est, DayNumbers day_num, bool com_registro = true);

using BarTimes = std::optional<std::span<const py::TimeNs>>;
// Bar stamp of the account rows: the bar's UTC time text, or "bar " and nine zero-padded digits.
std::string _carimbo(BarTimes t, int64_t idx);
// The run's shared account at cfg.capital, with its rows under "carimbos" (stamps from the bar
// times of the cache, when it has them).
py::Json _conta_da_cesta(const BacktestRun& run, BarTimes t, const ExecConfig& cfg);
py::Json _conta_da_cesta(const BacktestRun& run, const indicators::IndicatorCache& cache, const ExecConfig& cfg);

// Text of a row's time: a text as it is, null/missing as empty, anything else in its JSON form.
std::string texto_do_tempo(const py::Json& row, const char* key);

// A trade row of a shared account: times as texts that sort chronologically ("" when missing),
// money result and adverse excursion (0.0 when missing).
struct TradeRow {
  std::string entry_time;
  std::string exit_time;
  double pnl = 0.0;
  double mae = 0.0;
  static TradeRow from(const py::Json& row);
};

// One account carrying trades that may be open at the same time. `rows`: an array of mappings with
// "entry_time", "exit_time", "pnl", "mae" (null entries skipped); `capital` 0 when absent.
py::Json conta_compartilhada(const py::Json& rows, std::optional<double> capital);
// The same over typed rows (positions are indices into `rows`).
py::Json conta_compartilhada(std::span<const TradeRow> rows, double capital);
// The account's measures alone (each rounded as the account rounds it), without its curves; all
// zero for no rows.
struct ResumoDaConta {
  double max_dd_money = 0.0, max_dd_pct = 0.0, max_dd_flutuante_money = 0.0, max_dd_flutuante_pct = 0.0;
  int64_t max_simultaneas = 0;
  double trades_sobrepostos_pct = 0.0;
};
ResumoDaConta resumo_da_conta(std::span<const TradeRow> rows, double capital);
// A text as an order key: its first 16 bytes (zeros past its end) as two numbers in byte order.
// Keys compare as their texts do; only texts that share those bytes and are longer than 16 bytes
// compare their bytes.
struct ChaveDeTexto {
  uint64_t alto = 0, baixo = 0;
  std::string_view texto;
  ChaveDeTexto() = default;
  explicit ChaveDeTexto(std::string_view t) : texto(t) {
    for (std::size_t b = 0; b < 8; ++b) alto = alto << 8 | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
    for (std::size_t b = 8; b < 16; ++b) baixo = baixo << 8 | (b < t.size() ? static_cast<unsigned char>(t[b]) : 0u);
  }
  // Negative, zero or positive as texto.compare(o.texto).
  int compare(const ChaveDeTexto& o) const {
    if (alto != o.alto) return alto < o.alto ? -1 : 1;
    if (baixo != o.baixo) return baixo < o.baixo ? -1 : 1;
    // Past equal leading bytes, a text of 16 bytes or fewer is the other's beginning (or equal).
    if (texto.size() <= 16 && o.texto.size() <= 16)
      return texto.size() < o.texto.size() ? -1 : texto.size() > o.texto.size() ? 1 : 0;
    return texto.compare(o.texto);
  }
};

// A trade row whose times are views of texts held elsewhere.
struct TradeRowView {
  std::string_view entry_time;
  std::string_view exit_time;
  double pnl = 0.0;
  double mae = 0.0;
};
ResumoDaConta resumo_da_conta(std::span<const TradeRowView> rows, double capital);
// The shared account held as numbers: positions in exit order (`ordem`), the money result and the
// balance after each (rounded as conta_compartilhada rounds them), and the measures.
struct ContaTipada {
  std::vector<int64_t> ordem;
  std::vector<double> equity_money, saldos;
  ResumoDaConta resumo;
};
ContaTipada conta_tipada(std::span<const TradeRowView> rows, double capital);
// conta_compartilhada's value of that account, written by `w` (its text, or the value itself).
void write_conta(py::JsonWriter& w, const ContaTipada& conta);
void write_conta(py::JsonBuilder& w, const ContaTipada& conta);

// ---- The run --------------------------------------------------------------------------------

// Simulates the ladder over the cache's series. Signal arrays (one flag per bar, absent for no
// signals) arm on the next bar. Throws py::ValueError for inconsistent ladder settings.
BacktestRun run_escada(const genome::Genome& genome, indicators::IndicatorCache& cache,
                       const std::optional<ExecConfig>& cfg = std::nullopt,
                       std::optional<std::span<const uint8_t>> sinal_long = std::nullopt,
                       std::optional<std::span<const uint8_t>> sinal_short = std::nullopt);

// Per-bar inputs of a run, prepared from the genome, the settings and the cache. Signal arrays
// (edges) and level series are absent for a side that has none.
struct LadderInputs {
  std::span<const double> o, h, l, c, atr;
  std::optional<std::span<const uint8_t>> sinal_long, sinal_short;
  std::optional<std::span<const double>> niv_long, niv_short;
  SpreadSeries spread;
  DayNumbers day_num;
  BarTimes t;
  // Whether the run's shared account is built after the loop and each basket's exit record kept in
  // `cestas` (screens that read only the trades leave both out).
  bool com_conta = true;
};
// The bar loop over prepared inputs (n_bars is the length of `c`).
BacktestRun run_escada_preparado(const genome::Genome& genome, const ExecConfig& cfg, const LadderInputs& in);

// The ladder run of a genome: its entry rule's rising edges as the signals of each side.
BacktestRun run_escada_do_genoma(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                 const std::optional<ExecConfig>& cfg = std::nullopt);
// The same run without its shared account and basket records (`conta` and `cestas` stay empty
// objects): for callers that read only the trades, where building those costs more than the bar
// loop itself.
BacktestRun run_escada_sem_conta(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                 const std::optional<ExecConfig>& cfg = std::nullopt);

// Tier-1 ladder screen: one R value per arming, or none when the strategy is not worth ranking.
std::optional<std::vector<double>> escada_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                const std::optional<RiskContext>& risk_ctx);

}  // namespace quarnet::factory::backtest
