// The ladder run: settings checks, set-up, the bar loop (pending level order, arming, open
// basket), the basket builder and the entry points from a genome.
#include "quarnet/factory/backtest/ladder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "quarnet/factory/backtest/ladder_groups.hpp"
#include "quarnet/factory/eval/evaluator.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::backtest {

namespace {

using genome::Value;

// A setting that is not text is compared through its printed form, so a number in a text setting
// ends up in the "is unknown" message of the checks below.
std::string texto(const Value& v) { return v.is_text() ? v.text() : v.str(); }

// Throws on the first setting that fails, so the order of the checks decides which message the
// caller sees. Settings that matter to one mode only, such as escada_alvo or escada_janela, are
// checked only when that mode is chosen.
void checa_ajustes(const genome::Genome& g) {
  const std::string saida = texto(g.escada_saida);
  if (saida != "saldo" && saida != "rastro" && saida != "estrutura") {
    throw py::ValueError("escada_saida '" + saida + "' is unknown; use 'saldo', 'rastro' or 'estrutura'");
  }
  if (g.escada_degraus.as_int() < 1) {
    throw py::ValueError("escada_degraus must be >= 1 in ladder mode (got: " + g.escada_degraus.str() + ")");
  }
  if (g.escada_espaco.as_double() <= 0) {
    throw py::ValueError("escada_espaco must be > 0 (the spacing between ladder steps); got: " +
                         g.escada_espaco.str());
  }
  if (saida == "saldo" && g.escada_alvo.as_double() <= 0) {
    throw py::ValueError("escada_alvo must be > 0 (the basket target sits in favor of the basket); got: " +
                         g.escada_alvo.str());
  }
  if (saida == "rastro") {
    const double tr = g.escada_trail.as_double();
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(0 < tr && tr < 1)) {
      throw py::ValueError(
          "escada_trail must be between 0 and 1 exclusive (the fraction of the peak balance the basket may give "
          "back); got: " +
          g.escada_trail.str());
    }
  }
  const std::string ancora_stop = texto(g.escada_ancora_stop);
  if (ancora_stop != "primeiro" && ancora_stop != "ultimo") {
    throw py::ValueError("escada_ancora_stop '" + ancora_stop +
                         "' is unknown; use 'primeiro' (fixed at the first step) or 'ultimo' (the stop follows "
                         "the most recent step, Turtle style)");
  }
  const std::string ancora = texto(g.escada_ancora);
  if (ancora != "abertura" && ancora != "nivel") {
    throw py::ValueError("escada_ancora '" + ancora +
                         "' is unknown; use 'abertura' (the first step opens on the next bar's open, the "
                         "default) or 'nivel' (stop orders anchored on the price level the rule itself cites)");
  }
  if (ancora == "nivel" && !g.entry_anchor) {
    throw py::ValueError(
        "escada_ancora='nivel' needs an entry_anchor node (the price level the rule itself cites); this genome "
        "has none");
  }
  if (ancora == "nivel" && g.entry_expiry.as_int() < 1) {
    throw py::ValueError(
        "escada_ancora='nivel' needs entry_expiry >= 1 (bars the stop order may wait before it is cancelled); "
        "got: " +
        g.entry_expiry.str());
  }
  if (g.escada_rearma.as_int() < 0) {
    throw py::ValueError("escada_rearma must be >= 0 (how many times the ladder may rearm; 0 = never); got: " +
                         g.escada_rearma.str());
  }
  if (saida == "estrutura" && g.escada_janela.as_int() < 1) {
    throw py::ValueError("escada_janela must be >= 1 (how many CLOSED bars define the structure); got: " +
                         g.escada_janela.str());
  }
}

// Lowest low (long) or highest high (short) of bars ini..fim-1; NaN anywhere gives NaN.
double nivel_de_estrutura(std::span<const double> h, std::span<const double> l, int64_t ini, int64_t fim, int lado) {
  const std::span<const double> a = lado == 1 ? l : h;
  // The first bar is read before the loop, so the range must not be empty. Callers pass i >= 1 and
  // a window of at least 1, which guarantees one closed bar.
  double v = a[static_cast<std::size_t>(ini)];
  for (int64_t k = ini; k < fim; ++k) {
    const double x = a[static_cast<std::size_t>(k)];
    if (std::isnan(x)) return x;
    v = lado == 1 ? std::min(v, x) : std::max(v, x);
  }
  return v;
}

double soma_das_entradas(const std::vector<Degrau>& cesta) {
  double s = 0.0;
  for (const auto& d : cesta) s += d.entry_price;
  return s;
}

// A stop order waiting on a price level. It keeps the ATR known when it was placed, and that
// value, not the one at the fill, sets the basket's spacing and risk.
struct Pendente {
  int lado;
  double nivel;
  int64_t place_idx;
  double atr;
};

// A rearm due on the next bar: same side as the closed basket, with the number of rearms still
// allowed after this one.
struct Rearme {
  int lado;
  int64_t restantes;
};

// The run's shared set-up, read by the basket builder.
struct Contexto {
  // The genome, settings and run record are held by reference and the prices as spans, so their
  // owners must outlive this context. Counters changed through `run` land directly in the run's
  // result.
  const genome::Genome& g;
  const ExecConfig& cfg;
  BacktestRun& run;
  std::span<const double> o, h, l;
  int64_t teto;
  SpreadSeries spread;
  std::string ancora_stop, saida;
  double espaco, trail;
  int64_t rearma;
  bool ancora_ultimo = false;  // ancora_stop == "ultimo": the stop follows the newest step
  int64_t n_cesta = 0;
  StopMode sl_modo = StopMode::Other;  // cfg.sl_mode
};

// A new basket in `est` and `cesta` (empty on entry), false when none opens (both then untouched).
// The run's texts of the basket (its stop anchor and exit) are set once by the caller and stay in
// `est` from one basket to the next.
bool monta(Contexto& cx, int64_t i, int lado, double a, double base, std::optional<int64_t> rearmes,
           EstadoCesta& est, std::vector<Degrau>& cesta) {
  const auto iu = static_cast<std::size_t>(i);
  const double oi = cx.o[iu];
  // `raw` is the first step's price before costs; spread and slippage are added further down,
  // after the risk has been measured.
  const double raw = _preco_da_stop(base, oi, lado);
  const double passo = cx.espaco * a;
  double risco = risk_distance(cx.sl_modo, cx.cfg, cx.g.sl_atr.as_double(), raw, a);
  // The minimum stop distance is a floor on the risk. With 50 points and a tick of 0.01 the floor
  // is 0.5, so a computed risk of 0.3 becomes 0.5 and a risk of 0.8 stays.
  if (cx.cfg.min_stop_points > 0) {
    const double minimo = cx.cfg.min_stop_points * cx.cfg.tick_size;
    if (minimo > risco) risco = minimo;
  }
  // Refuses before any counter moves, so a basket with unusable spacing, risk or price leaves no
  // trace in the statistics.
  if (!(std::isfinite(passo) && passo > 0 && std::isfinite(risco) && risco > 0 && std::isfinite(raw))) {
    return false;
  }
  const double lot = cx.cfg.lot_for(risco);
  BacktestRun& run = cx.run;
  // Counted before the money limit is applied: a basket skipped for risk is still in the number of
  // armings and in both risk sums, which describe the ladder as requested.
  run.n_escada_armacoes += 1;
  run.escada_risco_degrau_soma += risco * cx.cfg.point_value * lot;
  run.escada_risco_pedido_soma += _risco_agregado(cx.teto, risco, passo, lot, cx.cfg, cx.ancora_stop);
  int64_t degraus = cx.teto;
  // A limit of zero or less switches the cap off. Otherwise the ladder shrinks to the steps that
  // fit, and is skipped when not even one does.
  if (cx.cfg.max_risk_money > 0) {
    degraus = _degraus_que_cabem(cx.teto, risco, passo, lot, cx.cfg, cx.ancora_stop);
    if (degraus < 1) {
      run.n_risk_skipped += 1;
      return false;
    }
    if (degraus < cx.teto) run.n_escada_encolhida += 1;
  }
  const double custo = spread_price_at(cx.cfg, cx.spread, i) + cx.cfg.slippage_price();
  // Costs work against the position: a long enters above the raw price, a short below it.
  const double primeiro = raw + lado * custo;

  est.lado = lado;
  est.passo = passo;
  est.arm_idx = i;
  // The stop is measured from the entry with costs included. A long entered at 100.1 with risk 2
  // stops at 98.1; a short entered at 99.9 stops at 101.9.
  est.sl = primeiro - lado * risco;
  est.risco = risco;
  est.lot = lot;
  // Step levels are spaced from the base price, not from the fill, so costs and gaps do not shift
  // the grid.
  est.prox = base + lado * passo;
  est.melhor = 0.0;
  est.armado = false;
  est.degraus = degraus;
  est.cesta_id = cx.n_cesta + 1;
  est.trail = cx.trail;
  est.piso.reset();
  // No value means a fresh ladder with the full allowance; a rearm passes in what is left of it.
  est.rearmes = rearmes ? *rearmes : cx.rearma;
  est.be_done = false;
  est.pico = lado == 1 ? cx.h[iu] : cx.l[iu];

  cesta.push_back(_novo_degrau(i, primeiro, lado, passo, est.sl));
  // When the open has already passed further levels, those steps fill at once at the open. For a
  // long with base 100, spacing 1 and open 102.5, the levels 101 and 102 are filled at 102.5 plus
  // costs and the next level is 103, if the ladder allows three steps. When the base is the open
  // itself the loop adds nothing.
  while (static_cast<int64_t>(cesta.size()) < degraus && lado * (oi - est.prox) >= 0) {
    const double preco = oi + lado * custo;
    // The stop moves before the step is created, because the new step is built with the current
    // stop.
    if (cx.ancora_ultimo) est.sl = _aperta_stop(est.sl, preco - lado * risco, lado);
    cesta.push_back(_novo_degrau(i, preco, lado, passo, est.sl));
    est.prox = est.prox + lado * passo;
  }
  return true;
}

int64_t conta_verdadeiros(std::optional<std::span<const uint8_t>> s) {
  if (!s) return 0;
  int64_t k = 0;
  for (uint8_t v : *s) k += v != 0;
  return k;
}

// An absent side reads as no signal. The index itself is not checked here; confere_series has
// already made sure a present series covers the bars.
bool sinal_em(std::optional<std::span<const uint8_t>> s, int64_t i) {
  return s && (*s)[static_cast<std::size_t>(i)] != 0;
}

BacktestRun executa(const genome::Genome& genome, indicators::IndicatorCache& cache,
                    const std::optional<ExecConfig>& cfg_in, std::optional<std::span<const uint8_t>> sinal_long,
                    std::optional<std::span<const uint8_t>> sinal_short, bool com_conta) {
  // Checked before any indicator or rule is evaluated, so a bad setting fails early with its own
  // message.
  checa_ajustes(genome);
  const ExecConfig cfg = cfg_in ? *cfg_in : ExecConfig();
  LadderInputs in;
  in.o = cache.o;
  in.h = cache.h;
  in.l = cache.l;
  in.c = cache.c;
  indicators::Series atr_s;
  // With no bars the ATR is not requested and its series stays empty.
  if (cache.n > 0) {
    atr_s = cache.get("ATR", {static_cast<double>(cfg.atr_period)}, "close");
    in.atr = *atr_s;
  }
  in.sinal_long = sinal_long;
  in.sinal_short = sinal_short;
  in.spread = spread_series_for(cfg, cache);
  const auto day_vec = day_numbers(cache, cfg.swap_long_points != 0.0 || cfg.swap_short_points != 0.0);
  if (day_vec) in.day_num = std::span<const int64_t>(*day_vec);
  // These vectors own the level values, and the inputs only hold spans over them, as with the day
  // numbers. They must live until the run below has returned.
  std::optional<std::vector<double>> niv_long, niv_short;
  if (texto(genome.escada_ancora) == "nivel") {
    const std::string dir = texto(genome.direction);
    if (dir == "both") {
      niv_long = eval::evaluate(genome.entry_anchor, cache).to_float();
      niv_short = eval::evaluate(genome::mirror_anchor(genome.entry_anchor), cache).to_float();
    } else if (dir == "long") {
      niv_long = eval::evaluate(genome.entry_anchor, cache).to_float();
    } else {
      niv_short = eval::evaluate(genome.entry_anchor, cache).to_float();
    }
  }
  if (niv_long) in.niv_long = std::span<const double>(*niv_long);
  if (niv_short) in.niv_short = std::span<const double>(*niv_short);
  in.t = cache.t;
  in.com_conta = com_conta;
  return run_escada_preparado(genome, cfg, in);
}

BacktestRun executa_do_genoma(const genome::Genome& genome, indicators::IndicatorCache& cache,
                              const std::optional<ExecConfig>& cfg, bool com_conta) {
  const std::string dir = texto(genome.direction);
  // A side without signals is left absent: the loop reads it as no signal on any bar.
  std::vector<uint8_t> long_sig, short_sig;
  std::optional<std::span<const uint8_t>> sinal_long, sinal_short;
  if (dir == "both" || dir == "long") {
    // The span is taken after the vector has received its flags, since assigning to the vector
    // afterwards could replace the storage the span points to.
    long_sig = _edge(eval::evaluate(genome.entry, cache).to_flags());
    sinal_long = long_sig;
  }
  if (dir == "both") {
    short_sig = _edge(eval::evaluate(genome::mirror(genome.entry), cache).to_flags());
  } else if (dir != "long") {
    short_sig = _edge(eval::evaluate(genome.entry, cache).to_flags());
  }
  if (dir != "long") sinal_short = short_sig;
  return executa(genome, cache, cfg, sinal_long, sinal_short, com_conta);
}

// Every per-bar series the loop reads must cover the bars: a shorter one is refused up front
// instead of being read past its end.
void confere_series(const LadderInputs& in, int64_t n) {
  // The bar loop starts at bar 1, so with fewer than two bars no series is read and lengths do not
  // matter. The close is not in the list because its own length defines n.
  if (n < 2) return;
  auto confere = [n](std::size_t tamanho, const char* nome) {
    if (static_cast<int64_t>(tamanho) < n) {
      throw std::out_of_range(std::string(nome) + " has " + std::to_string(tamanho) + " values for " +
                              std::to_string(n) + " bars");
    }
  };
  confere(in.o.size(), "open");
  confere(in.h.size(), "high");
  confere(in.l.size(), "low");
  confere(in.atr.size(), "ATR");
  if (in.sinal_long) confere(in.sinal_long->size(), "sinal_long");
  if (in.sinal_short) confere(in.sinal_short->size(), "sinal_short");
  if (in.niv_long) confere(in.niv_long->size(), "level series (long)");
  if (in.niv_short) confere(in.niv_short->size(), "level series (short)");
  if (in.spread) confere(in.spread->size(), "spread");
  if (in.day_num) confere(in.day_num->size(), "day numbers");
  if (in.t) confere(in.t->size(), "time index");
}

}  // namespace

// Takes the caller's signals as they come, without reducing them to edges as the genome entry
// points do. A flag that stays true can therefore arm again as soon as the previous basket is
// gone.
BacktestRun run_escada(const genome::Genome& genome, indicators::IndicatorCache& cache,
                       const std::optional<ExecConfig>& cfg, std::optional<std::span<const uint8_t>> sinal_long,
                       std::optional<std::span<const uint8_t>> sinal_short) {
  return executa(genome, cache, cfg, sinal_long, sinal_short, true);
}

namespace {

// One ladder run over prepared inputs: the settings read once, then per bar the pending level
// order, the arming of a new basket, and for an open basket its exits or its upkeep.
class Escada {
 public:
  Escada(const genome::Genome& genome, const ExecConfig& cfg, const LadderInputs& in)
      : cfg_(cfg),
        in_(in),
        n_(static_cast<int64_t>(in.c.size())),
        o_(in.o),
        h_(in.h),
        l_(in.l),
        c_(in.c),
        atr_(in.atr),
        folga_(folga_da_pendente(cfg)),
        teto_(std::min<int64_t>(genome.escada_degraus.as_int(), MAX_DEGRAUS)),
        horizonte_(genome.max_bars.as_int()),
        expiry_(genome.entry_expiry.as_int()),
        alvo_mult_(genome.escada_alvo.as_double()),
        janela_(genome.escada_janela.as_int()),
        time_exit_(genome.use_time_exit.truthy()),
        dois_lados_(genome.escada_dois_lados.truthy()),
        slip_(cfg.slippage_price()),
        cx_{genome, cfg, run_, o_, h_, l_, teto_, in.spread, {}, {}, 0.0, 0.0, 0} {
    // The settings were checked: the exit, the stop anchor and the entry anchor are known texts.
    // Values are read in the order that decides which of two malformed ones is reported.
    cx_.saida = texto(genome.escada_saida);
    saida_ = cx_.saida == "saldo" ? Saida::Saldo : cx_.saida == "rastro" ? Saida::Rastro : Saida::Estrutura;
    nivel_mode_ = texto(genome.escada_ancora) == "nivel";
    const double g_be_buf = genome.be_buf.as_double();
    const double g_trail = genome.trail_atr.as_double();
    // A genome value overrides the configuration when it is set. For break-even zero is a real
    // value (stop at the average entry) and only a negative one defers to the configuration; for
    // the trailing distance zero defers as well.
    be_on_ = g_be_buf >= 0 || cfg.use_break_even;
    be_buf_ = g_be_buf >= 0 ? g_be_buf : cfg.be_buffer_atr;
    trail_on_ = g_trail > 0 || cfg.use_trailing;
    trail_d_ = g_trail > 0 ? g_trail : cfg.trail_atr;
    cx_.ancora_stop = texto(genome.escada_ancora_stop);
    cx_.ancora_ultimo = cx_.ancora_stop == "ultimo";
    cx_.sl_modo = cfg.sl_mode;
    est_.ancora = cx_.ancora_stop;
    est_.modo = cx_.saida;
    cx_.espaco = genome.escada_espaco.as_double();
    cx_.trail = genome.escada_trail.as_double();
    cx_.rearma = genome.escada_rearma.as_int();

    run_.n_bars = n_;
    // With neither side given, the signal count keeps its default instead of being set to a
    // counted zero.
    if (in.sinal_long || in.sinal_short) {
      run_.n_signals = conta_verdadeiros(in.sinal_long) + conta_verdadeiros(in.sinal_short);
    }
    run_.escada_degraus_pedidos = teto_;
    cesta_.reserve(static_cast<std::size_t>(std::max<int64_t>(teto_, 1)));
  }

  BacktestRun run() {
    // Arming reads the signal, ATR and level of bar i - 1, so bar 0 can never open anything.
    for (int64_t i = 1; i < n_; ++i) {
      // With nothing open, waiting or due, a bar only arms on its previous bar's signal: the bars
      // before the next signal leave everything as it is.
      if (cesta_.empty() && !pendente_ && !reversao_ && !rearme_) {
        i = next_signal_bar(i);
        if (i >= n_) break;
      }
      bar(i);
    }
    if (in_.com_conta) run_.conta = _conta_da_cesta(run_, in_.t, cfg_);
    // The result is moved out, so run() can be called only once per object.
    return std::move(run_);
  }

 private:
  enum class Saida : uint8_t { Saldo, Rastro, Estrutura };
  struct Fecho {
    const char* motivo;
    double px;
  };

  // The first bar from i on whose previous bar carries a signal of either side; n_ when none.
  int64_t next_signal_bar(int64_t i) const {
    const uint8_t* a = in_.sinal_long ? in_.sinal_long->data() : nullptr;
    const uint8_t* b = in_.sinal_short ? in_.sinal_short->data() : nullptr;
    auto k = static_cast<std::size_t>(i - 1);
    // The last bar's flag is left out of the scan: its signal would have to arm on a bar that does
    // not exist. With i = 5 the scan starts at flag 4, and a flag found at 9 returns bar 10.
    const auto fim = static_cast<std::size_t>(n_ - 1);
    // Eight flags at a time while all are zero.
    for (; k + 8 <= fim; k += 8) {
      // An absent side leaves its word at zero. memcpy reads the eight flags without needing
      // aligned data; on a nonzero block the byte loop below finds the exact bar.
      uint64_t x = 0, y = 0;
      if (a) std::memcpy(&x, a + k, 8);
      if (b) std::memcpy(&y, b + k, 8);
      if ((x | y) != 0) break;
    }
    for (; k < fim; ++k) {
      if ((a && a[k] != 0) || (b && b[k] != 0)) return static_cast<int64_t>(k) + 1;
    }
    return n_;
  }

  void bar(int64_t i) {
    armou_agora_ = false;
    const bool livre = pending_order(i);
    // An order that expired, or whose basket was refused, frees the bar, so a signal from the
    // previous bar can still arm here.
    if (livre && cesta_.empty() && !pendente_) arm(i);
    if (cesta_.empty()) return;
    // Marked before the exits are tested, so the range of the closing bar counts in the excursions
    // of the steps.
    _marca_excursao(cesta_, h_[static_cast<std::size_t>(i)], l_[static_cast<std::size_t>(i)]);
    if (const std::optional<Fecho> f = exit_of(i)) {
      close(i, *f);
      return;
    }
    keep_open(i);
  }

  void open_basket(int64_t i, int lado, double a, double base, std::optional<int64_t> rearmes) {
    // On refusal the basket is still empty, and the sum, the basket number and the flag stay as
    // they were.
    if (!monta(cx_, i, lado, a, base, rearmes, est_, cesta_)) return;
    soma_ = soma_das_entradas(cesta_);
    cx_.n_cesta += 1;
    armou_agora_ = true;
    note_size();
  }

  void note_size() {
    if (static_cast<int64_t>(cesta_.size()) > run_.n_degraus_max) {
      run_.n_degraus_max = static_cast<int64_t>(cesta_.size());
    }
  }

  // The pending level order while no basket is open: it expires, fills (arming a basket) or keeps
  // waiting. False while it waits (nothing else may arm on this bar).
  bool pending_order(int64_t i) {
    if (!cesta_.empty() || !pendente_) return true;
    const auto iu = static_cast<std::size_t>(i);
    // The bar of placement counts as the first waiting bar. Placed on bar 10 with expiry 3, the
    // order can fill on bars 10, 11 and 12; on bar 13 it is cancelled before the touch is tested.
    if (i - pendente_->place_idx >= expiry_) {
      pendente_.reset();
    } else if (_toca_stop_entrada(pendente_->nivel, h_[iu], l_[iu], pendente_->lado)) {
      // Copied first because the reset destroys the order whose side, level and ATR the basket
      // needs.
      const Pendente p = *pendente_;
      pendente_.reset();
      open_basket(i, p.lado, p.atr, p.nivel, std::nullopt);
    } else {
      return false;
    }
    return true;
  }

  // A new basket: a rearm, a reversal, or the previous bar's signal, at the open or, in level
  // mode, as a stop order on the rule's level.
  void arm(int64_t i) {
    const auto iu = static_cast<std::size_t>(i);
    const std::optional<int> rev = reversao_;
    const std::optional<Rearme> rea = rearme_;
    // Both requests are consumed here, before the ATR check: if the ATR is unusable they are
    // dropped, not carried to a later bar.
    reversao_.reset();
    rearme_.reset();
    const double a = atr_[iu - 1];
    if (!(std::isfinite(a) && a > 0)) return;
    // A rearm wins over a signal of the previous bar and opens at this bar's open, in level mode
    // too.
    if (rea) {
      open_basket(i, rea->lado, a, o_[iu], rea->restantes);
      return;
    }
    int lado = 0;
    // A reversal comes first, then the long signal, then the short one. When both sides signalled
    // on the previous bar and no reversal is due, the long side is taken.
    if (rev) {
      lado = *rev;
    } else if (sinal_em(in_.sinal_long, i - 1)) {
      lado = 1;
    } else if (sinal_em(in_.sinal_short, i - 1)) {
      lado = -1;
    }
    if (lado == 0) return;
    if (!nivel_mode_) {
      open_basket(i, lado, a, o_[iu], std::nullopt);
      return;
    }
    const auto& niv = lado == 1 ? in_.niv_long : in_.niv_short;
    if (!niv) return;
    const double nivel = (*niv)[iu - 1];
    if (!std::isfinite(nivel)) return;
    // A level that is not a legal stop order against this open is counted and dropped; it is not
    // tried again on the next bar.
    if (!pendente_legal(genome::OrderKind::Stop, lado, nivel, o_[iu], folga_)) {
      run_.n_pendente_ilegal += 1;
      return;
    }
    run_.n_pendente_armada += 1;
    pendente_ = Pendente{lado, nivel, i, a};
    // The order can fill on the bar that placed it. It has then already been counted as armed, so
    // that counter includes immediate fills.
    if (_toca_stop_entrada(nivel, h_[iu], l_[iu], lado)) {
      pendente_.reset();
      open_basket(i, lado, a, nivel, std::nullopt);
    }
  }

  // The exits of an open basket in their fixed order: stop, the basket's own exit, time, end of
  // data, rearm.
  std::optional<Fecho> exit_of(int64_t i) const {
    const auto iu = static_cast<std::size_t>(i);
    const int lado = est_.lado;
    const double extremo = lado == 1 ? h_[iu] : l_[iu];
    const double contra = lado == 1 ? l_[iu] : h_[iu];
    const double md = static_cast<double>(cesta_.size());
    // When one bar reaches both the stop and the target, the stop wins, since the order of prices
    // inside the bar is unknown.
    if (lado * (contra - est_.sl) <= 0) return Fecho{"sl", _fill_gap(est_.sl, o_[iu], lado, true)};
    const double soma = soma_;
    switch (saida_) {
      case Saida::Saldo: {
        // Balances are price distances summed over the steps. Long entries at 100, 101 and 102 sum
        // to 303; with spacing 1 and multiplier 0.5 the target is 1.5, which the basket reaches at
        // (303 + 1.5) / 3 = 101.5.
        const double alvo = alvo_mult_ * est_.passo * md;
        if (lado * (md * extremo - soma) >= alvo) {
          return Fecho{"saldo", _fill_gap((soma + lado * alvo) / md, o_[iu], lado, false)};
        }
        break;
      }
      case Saida::Rastro:
        if (est_.armado) {
          // The peak comes from earlier bars, because keep_open updates it after the exits. With a
          // peak of 10 and a trail of 0.3 the basket keeps 7; two long entries summing to 201 then
          // exit at (201 + 7) / 2 = 104.
          const double guardado = est_.melhor * (1.0 - est_.trail);
          if (lado * (md * contra - soma) <= guardado) {
            return Fecho{"rastro", _fill_gap((soma + lado * guardado) / md, o_[iu], lado, true)};
          }
        }
        break;
      case Saida::Estrutura: {
        const int64_t ini = std::max<int64_t>(0, i - janela_);
        const double piso = nivel_de_estrutura(h_, l_, ini, i, lado);
        // The bar must open on the good side of the structure and then break it; touching it
        // exactly is not a break. The current bar is not part of the window, and a NaN level makes
        // both comparisons false, so nothing closes.
        if (lado * (o_[iu] - piso) > 0 && lado * (contra - piso) < 0) {
          return Fecho{"estrutura", _fill_gap(piso, o_[iu], lado, true)};
        }
        break;
      }
    }
    // The age is counted from the bar that armed this basket, so a rearmed basket starts again at
    // zero.
    if (time_exit_ && i - est_.arm_idx >= horizonte_) return Fecho{"time", c_[iu]};
    // The last bar closes whatever is still open, including a basket armed on that same bar.
    if (i == n_ - 1) return Fecho{"eod", c_[iu]};
    // A rearm needs a full ladder and a price that reaches the level after its last step. With
    // three steps allowed from base 100 and spacing 1, a long takes 100, 101 and 102 and closes
    // for a rearm at 103. The bar that armed the basket cannot trigger it.
    if (est_.rearmes > 0 && !armou_agora_ && static_cast<int64_t>(cesta_.size()) >= est_.degraus &&
        lado * (extremo - est_.prox) >= 0) {
      return Fecho{"rearme", est_.prox};
    }
    return std::nullopt;
  }

  // Closes the basket, noting a reversal (two-sided ladders stopped out on an opposite signal) or
  // a rearm for the next bar.
  void close(int64_t i, const Fecho& f) {
    const int lado = est_.lado;
    const std::string_view mv(f.motivo);
    // A stop moved by break-even or trailing also reports "sl", so it can lead to a reversal too.
    // The opposite signal must be on the closing bar itself; arm() picks the reversal up on the
    // next bar.
    if (dois_lados_ && mv == "sl") {
      const int oposto = -lado;
      if (sinal_em(oposto == 1 ? in_.sinal_long : in_.sinal_short, i)) reversao_ = oposto;
    }
    if (mv == "rearme") rearme_ = Rearme{lado, est_.rearmes - 1};
    // The structure level is recorded for the basket whichever exit closed it, not only for a
    // structure break.
    if (saida_ == Saida::Estrutura) {
      const int64_t ini = std::max<int64_t>(0, i - janela_);
      est_.piso = nivel_de_estrutura(h_, l_, ini, i, lado);
    }
    // The steps are handed over before the basket is emptied, and after the structure level has
    // been stored in the state passed along.
    _fecha_cesta(run_, cesta_, i, f.px, mv, cfg_, est_, in_.day_num, in_.com_conta);
    cesta_.clear();
  }

  // The basket stays open: peak balance, break-even, trailing stop, then the steps the bar reached.
  void keep_open(int64_t i) {
    const auto iu = static_cast<std::size_t>(i);
    const int lado = est_.lado;
    const double md = static_cast<double>(cesta_.size());
    if (saida_ == Saida::Rastro) {
      const double extremo = lado == 1 ? h_[iu] : l_[iu];
      const double saldo_pico = lado * (md * extremo - soma_);
      if (saldo_pico > est_.melhor) est_.melhor = saldo_pico;
      // The trail arms once the peak balance equals one unit of risk per open step: with risk 2
      // and three steps, at 6. It then stays armed for the life of the basket, even if later steps
      // raise that threshold.
      if (est_.melhor >= est_.risco * md) est_.armado = true;
    }
    // This bar's own ATR may be used here: the exits of the bar are already decided, so a stop
    // moved now takes effect from the next bar.
    const double a_i = atr_[iu];
    if (std::isfinite(a_i) && a_i > 0) {
      const double medio = soma_ / md;
      const double move = lado == 1 ? h_[iu] - medio : medio - l_[iu];
      if (be_on_ && move >= cfg_.be_activation_atr * a_i) {
        const double be = medio + lado * be_buf_ * a_i;
        // The stop moves only if that improves it and the close is still beyond the new level;
        // otherwise the stop would sit on the wrong side of the current price.
        if (lado * (be - est_.sl) > 0 && lado * (c_[iu] - be) > 0) {
          est_.sl = _aperta_stop(est_.sl, be, lado);
          est_.be_done = true;
        }
      }
      if (trail_on_ && move >= cfg_.trail_activation_atr * a_i) {
        // The peak advances only on bars that meet the activation distance, starting from the
        // extreme of the arming bar. For a long with peak 110, distance 2 and ATR 1.5 the stop
        // candidate is 107.
        if (lado == 1) {
          if (h_[iu] > est_.pico) est_.pico = h_[iu];
        } else {
          if (l_[iu] < est_.pico) est_.pico = l_[iu];
        }
        const double novo = est_.pico - lado * trail_d_ * a_i;
        if (lado * (novo - est_.sl) > 0 && lado * (c_[iu] - novo) > 0) est_.sl = _aperta_stop(est_.sl, novo, lado);
      }
    }
    // On the arming bar the only extra steps are those the open had already passed, added by
    // monta; the rest of that bar's range adds none.
    if (!armou_agora_) {
      // One bar can fill several steps, each at its own level plus costs. For a long with next
      // level 101, spacing 1 and high 103.2, the steps 101, 102 and 103 are added if the ladder
      // has room, and 104 becomes the next level.
      while (static_cast<int64_t>(cesta_.size()) < est_.degraus &&
             ((lado == 1 && h_[iu] >= est_.prox) || (lado == -1 && l_[iu] <= est_.prox))) {
        const double preco = est_.prox + lado * (spread_price_at(cfg_, in_.spread, i) + slip_);
        if (cx_.ancora_ultimo) est_.sl = _aperta_stop(est_.sl, preco - lado * est_.risco, lado);
        cesta_.push_back(_novo_degrau(i, preco, lado, est_.passo, est_.sl));
        soma_ += preco;
        est_.prox = est_.prox + lado * est_.passo;
      }
      // The steps added above were not yet in the basket when bar() marked the excursions, so the
      // bar is marked again for them.
      _marca_excursao(cesta_, h_[iu], l_[iu]);
    }
    note_size();
  }

  // Settings and inputs are references: the object must not outlive the caller's arguments.
  const ExecConfig& cfg_;
  const LadderInputs& in_;
  const int64_t n_;
  const std::span<const double> o_, h_, l_, c_, atr_;
  const double folga_;
  const int64_t teto_, horizonte_, expiry_;
  const double alvo_mult_;
  const int64_t janela_;
  const bool time_exit_, dois_lados_;
  const double slip_;
  // Must stay declared before cx_, which binds a reference to it. Members are initialised in
  // declaration order, and cx_ also copies the spans and the step limit set above.
  BacktestRun run_;
  Contexto cx_;
  Saida saida_ = Saida::Saldo;
  bool nivel_mode_ = false;
  bool be_on_ = false, trail_on_ = false;
  double be_buf_ = 0.0, trail_d_ = 0.0;

  // Loop state.
  std::vector<Degrau> cesta_;
  // The open basket's state; its texts are the run's, set once (monta leaves them).
  EstadoCesta est_;
  // Sum of the open basket's entry prices, added in step order as soma_das_entradas adds them.
  double soma_ = 0.0;
  std::optional<Pendente> pendente_;
  std::optional<int> reversao_;
  std::optional<Rearme> rearme_;
  // True only on the bar that opened the basket; bar() clears it first. It holds back the rearm
  // exit and the adding of steps on that bar.
  bool armou_agora_ = false;
};

}  // namespace

// The settings are checked here as well because callers can come straight to this function with
// their own inputs, without passing through executa.
BacktestRun run_escada_preparado(const genome::Genome& genome, const ExecConfig& cfg, const LadderInputs& in) {
  checa_ajustes(genome);
  confere_series(in, static_cast<int64_t>(in.c.size()));
  return Escada(genome, cfg, in).run();
}

BacktestRun run_escada_do_genoma(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                 const std::optional<ExecConfig>& cfg) {
  return executa_do_genoma(genome, cache, cfg, true);
}

// Same run as run_escada_do_genoma, but the account is not built at the end and the closing of
// each basket is told to leave it out.
BacktestRun run_escada_sem_conta(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                 const std::optional<ExecConfig>& cfg) {
  return executa_do_genoma(genome, cache, cfg, false);
}

std::optional<std::vector<double>> escada_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                const std::optional<RiskContext>& risk_ctx) {
  // The defaults replace only an absent or empty context. One that is partly filled is kept, and
  // its missing fields take the fallback values given below.
  const RiskContext ctx = risk_ctx && !risk_ctx->empty() ? *risk_ctx : DEF_RISK;
  ExecFields f;
  f.sl_mode = ctx.sl_mode.value_or(StopMode::Atr);
  f.tick_size = ctx.tick_size.value_or(0.01);
  f.point_value = ctx.point_value.value_or(100.0);
  f.lot_size = ctx.lot_size.value_or(0.01);
  // The screen reads only the trades: the run's shared account and basket records are not built.
  const BacktestRun run = executa_do_genoma(genome, cache, ExecConfig(f), false);
  std::vector<double> R = soma_por_armacao(run.trades, "r");
  // Nothing is returned when a two-sided genome trades its sides too unevenly or when too few
  // results remain. The minimum applies to the grouped results in R, not to the number of single
  // steps traded.
  if (texto(genome.direction) == "both" && lados_desbalanceados(run.trades, MIN_SIDE_BALANCE)) return std::nullopt;
  if (static_cast<int64_t>(R.size()) < MIN_TRADES) return std::nullopt;
  return R;
}

}  // namespace quarnet::factory::backtest
