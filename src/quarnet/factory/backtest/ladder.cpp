// The ladder run: settings checks, set-up, the bar loop (pending level order, arming, open
// basket), the basket builder and the entry points from a genome.
#include "quarnet/factory/backtest/ladder.hpp"

#include <algorithm>
#include <cmath>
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

std::string texto(const Value& v) { return v.is_text() ? v.text() : v.str(); }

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

struct Pendente {
  int lado;
  double nivel;
  int64_t place_idx;
  double atr;
};

struct Rearme {
  int lado;
  int64_t restantes;
};

using Montado = std::optional<std::pair<EstadoCesta, std::vector<Degrau>>>;

// The run's shared set-up, read by the basket builder.
struct Contexto {
  const genome::Genome& g;
  const ExecConfig& cfg;
  BacktestRun& run;
  std::span<const double> o, h, l;
  int64_t teto;
  SpreadSeries spread;
  std::string ancora_stop, saida;
  double espaco, trail;
  int64_t rearma;
  int64_t n_cesta = 0;
};

Montado monta(Contexto& cx, int64_t i, int lado, double a, double base, std::optional<int64_t> rearmes) {
  const auto iu = static_cast<std::size_t>(i);
  const double oi = cx.o[iu];
  const double raw = _preco_da_stop(base, oi, lado);
  const double passo = cx.espaco * a;
  double risco = _risk_distance(cx.cfg, cx.g, raw, a);
  if (cx.cfg.min_stop_points > 0) {
    const double minimo = cx.cfg.min_stop_points * cx.cfg.tick_size;
    if (minimo > risco) risco = minimo;
  }
  if (!(std::isfinite(passo) && passo > 0 && std::isfinite(risco) && risco > 0 && std::isfinite(raw))) {
    return std::nullopt;
  }
  const double lot = cx.cfg.lot_for(risco);
  BacktestRun& run = cx.run;
  run.n_escada_armacoes += 1;
  run.escada_risco_degrau_soma += risco * cx.cfg.point_value * lot;
  run.escada_risco_pedido_soma += _risco_agregado(cx.teto, risco, passo, lot, cx.cfg, cx.ancora_stop);
  int64_t degraus = cx.teto;
  if (cx.cfg.max_risk_money > 0) {
    degraus = _degraus_que_cabem(cx.teto, risco, passo, lot, cx.cfg, cx.ancora_stop);
    if (degraus < 1) {
      run.n_risk_skipped += 1;
      return std::nullopt;
    }
    if (degraus < cx.teto) run.n_escada_encolhida += 1;
  }
  const double custo = spread_price_at(cx.cfg, cx.spread, i) + cx.cfg.slippage_price();
  const double primeiro = raw + lado * custo;

  EstadoCesta est;
  est.lado = lado;
  est.passo = passo;
  est.arm_idx = i;
  est.sl = primeiro - lado * risco;
  est.risco = risco;
  est.lot = lot;
  est.prox = base + lado * passo;
  est.melhor = 0.0;
  est.armado = false;
  est.ancora = cx.ancora_stop;
  est.degraus = degraus;
  est.cesta_id = cx.n_cesta + 1;
  est.modo = cx.saida;
  est.trail = cx.trail;
  est.piso.reset();
  est.rearmes = rearmes ? *rearmes : cx.rearma;
  est.be_done = false;
  est.pico = lado == 1 ? cx.h[iu] : cx.l[iu];

  std::vector<Degrau> cesta;
  cesta.reserve(static_cast<std::size_t>(degraus));
  cesta.push_back(_novo_degrau(i, primeiro, lado, passo, est.sl));
  while (static_cast<int64_t>(cesta.size()) < degraus && lado * (oi - est.prox) >= 0) {
    const double preco = oi + lado * custo;
    if (est.ancora == "ultimo") est.sl = _aperta_stop(est.sl, preco - lado * risco, lado);
    cesta.push_back(_novo_degrau(i, preco, lado, passo, est.sl));
    est.prox = est.prox + lado * passo;
  }
  return std::make_pair(std::move(est), std::move(cesta));
}

int64_t conta_verdadeiros(std::optional<std::span<const uint8_t>> s) {
  if (!s) return 0;
  int64_t k = 0;
  for (uint8_t v : *s) k += v != 0;
  return k;
}

bool sinal_em(std::optional<std::span<const uint8_t>> s, int64_t i) {
  return s && (*s)[static_cast<std::size_t>(i)] != 0;
}

BacktestRun executa(const genome::Genome& genome, indicators::IndicatorCache& cache,
                    const std::optional<ExecConfig>& cfg_in, std::optional<std::span<const uint8_t>> sinal_long,
                    std::optional<std::span<const uint8_t>> sinal_short, bool com_conta) {
  checa_ajustes(genome);
  const ExecConfig cfg = cfg_in ? *cfg_in : ExecConfig();
  LadderInputs in;
  in.o = cache.o;
  in.h = cache.h;
  in.l = cache.l;
  in.c = cache.c;
  indicators::Series atr_s;
  if (cache.n > 0) {
    atr_s = cache.get("ATR", {static_cast<double>(cfg.atr_period)}, "close");
    in.atr = *atr_s;
  }
  in.sinal_long = sinal_long;
  in.sinal_short = sinal_short;
  in.spread = spread_series_for(cfg, cache);
  const auto day_vec = day_numbers(cache, cfg.swap_long_points != 0.0 || cfg.swap_short_points != 0.0);
  if (day_vec) in.day_num = std::span<const int64_t>(*day_vec);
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
  const std::size_t n = cache.n;
  const std::string dir = texto(genome.direction);
  std::vector<uint8_t> long_sig, short_sig;
  if (dir == "both") {
    long_sig = _edge(eval::evaluate(genome.entry, cache).to_flags());
    short_sig = _edge(eval::evaluate(genome::mirror(genome.entry), cache).to_flags());
  } else if (dir == "long") {
    long_sig = _edge(eval::evaluate(genome.entry, cache).to_flags());
    short_sig.assign(n, 0);
  } else {
    short_sig = _edge(eval::evaluate(genome.entry, cache).to_flags());
    long_sig.assign(n, 0);
  }
  return executa(genome, cache, cfg, std::span<const uint8_t>(long_sig), std::span<const uint8_t>(short_sig),
                 com_conta);
}

// Every per-bar series the loop reads must cover the bars: a shorter one is refused up front
// instead of being read past its end.
void confere_series(const LadderInputs& in, int64_t n) {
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

BacktestRun run_escada(const genome::Genome& genome, indicators::IndicatorCache& cache,
                       const std::optional<ExecConfig>& cfg, std::optional<std::span<const uint8_t>> sinal_long,
                       std::optional<std::span<const uint8_t>> sinal_short) {
  return executa(genome, cache, cfg, sinal_long, sinal_short, true);
}

BacktestRun run_escada_preparado(const genome::Genome& genome, const ExecConfig& cfg, const LadderInputs& in) {
  checa_ajustes(genome);
  const int64_t n = static_cast<int64_t>(in.c.size());
  confere_series(in, n);
  const std::span<const double> o = in.o, h = in.h, l = in.l, c = in.c, atr = in.atr;
  const auto sinal_long = in.sinal_long, sinal_short = in.sinal_short;
  BacktestRun run;
  run.n_bars = n;
  if (sinal_long || sinal_short) run.n_signals = conta_verdadeiros(sinal_long) + conta_verdadeiros(sinal_short);
  const SpreadSeries spread = in.spread;
  const double folga = folga_da_pendente(cfg);
  const DayNumbers day_num = in.day_num;
  const int64_t teto = std::min<int64_t>(genome.escada_degraus.as_int(), MAX_DEGRAUS);
  run.escada_degraus_pedidos = teto;
  const int64_t horizonte = genome.max_bars.as_int();
  const std::string saida = texto(genome.escada_saida);
  const bool modo_saldo = saida == "saldo", modo_rastro = saida == "rastro", modo_estrutura = saida == "estrutura";
  const bool nivel_mode = texto(genome.escada_ancora) == "nivel";
  const auto niv_long = in.niv_long, niv_short = in.niv_short;
  const int64_t expiry = genome.entry_expiry.as_int();
  const double alvo_mult = genome.escada_alvo.as_double();
  const int64_t janela = genome.escada_janela.as_int();
  const bool time_exit = genome.use_time_exit.truthy();
  const bool dois_lados = genome.escada_dois_lados.truthy();
  const double g_be_buf = genome.be_buf.as_double();
  const double g_trail = genome.trail_atr.as_double();
  const bool be_on = g_be_buf >= 0 || cfg.use_break_even;
  const double be_buf = g_be_buf >= 0 ? g_be_buf : cfg.be_buffer_atr;
  const bool trail_on = g_trail > 0 || cfg.use_trailing;
  const double trail_d = g_trail > 0 ? g_trail : cfg.trail_atr;
  const double slip = cfg.slippage_price();

  Contexto cx{genome,
              cfg,
              run,
              o,
              h,
              l,
              teto,
              spread,
              texto(genome.escada_ancora_stop),
              saida,
              genome.escada_espaco.as_double(),
              genome.escada_trail.as_double(),
              genome.escada_rearma.as_int()};

  // ---- Loop state
  std::vector<Degrau> cesta;
  cesta.reserve(static_cast<std::size_t>(std::max<int64_t>(teto, 1)));
  EstadoCesta est;
  std::optional<Pendente> pendente;
  std::optional<int> reversao;
  std::optional<Rearme> rearme;
  bool armou_agora = false;

  auto toma = [&](Montado&& m) {
    est = std::move(m->first);
    cesta = std::move(m->second);
    cx.n_cesta += 1;
    armou_agora = true;
    if (static_cast<int64_t>(cesta.size()) > run.n_degraus_max) run.n_degraus_max = static_cast<int64_t>(cesta.size());
  };

  for (int64_t i = 1; i < n; ++i) {
    const auto iu = static_cast<std::size_t>(i);
    armou_agora = false;

    // Pending level order.
    bool livre = true;
    if (cesta.empty() && pendente) {
      if (i - pendente->place_idx >= expiry) {
        pendente.reset();
      } else if (_toca_stop_entrada(pendente->nivel, h[iu], l[iu], pendente->lado)) {
        const Pendente p = *pendente;
        pendente.reset();
        Montado m = monta(cx, i, p.lado, p.atr, p.nivel, std::nullopt);
        if (m) toma(std::move(m));
      } else {
        livre = false;
      }
    }

    // Arming.
    if (livre && cesta.empty() && !pendente) {
      const std::optional<int> rev = reversao;
      const std::optional<Rearme> rea = rearme;
      reversao.reset();
      rearme.reset();
      const double a = atr[iu - 1];
      if (std::isfinite(a) && a > 0) {
        if (rea) {
          Montado m = monta(cx, i, rea->lado, a, o[iu], rea->restantes);
          if (m) toma(std::move(m));
        } else {
          int lado = 0;
          if (rev) {
            lado = *rev;
          } else if (sinal_em(sinal_long, i - 1)) {
            lado = 1;
          } else if (sinal_em(sinal_short, i - 1)) {
            lado = -1;
          }
          if (lado != 0) {
            if (!nivel_mode) {
              Montado m = monta(cx, i, lado, a, o[iu], std::nullopt);
              if (m) toma(std::move(m));
            } else {
              const auto& niv = lado == 1 ? niv_long : niv_short;
              if (niv) {
                const double nivel = (*niv)[iu - 1];
                if (std::isfinite(nivel)) {
                  if (!pendente_legal("stop", lado, nivel, o[iu], folga)) {
                    run.n_pendente_ilegal += 1;
                  } else {
                    run.n_pendente_armada += 1;
                    pendente = Pendente{lado, nivel, i, a};
                    if (_toca_stop_entrada(nivel, h[iu], l[iu], lado)) {
                      pendente.reset();
                      Montado m = monta(cx, i, lado, a, nivel, std::nullopt);
                      if (m) toma(std::move(m));
                    }
                  }
                }
              }
            }
          }
        }
      }
    }

    if (cesta.empty()) continue;

    // Open basket: excursions, then the exits in their fixed order.
    const int lado = est.lado;
    _marca_excursao(cesta, h[iu], l[iu]);
    const double extremo = lado == 1 ? h[iu] : l[iu];
    const double contra = lado == 1 ? l[iu] : h[iu];
    const char* motivo = nullptr;
    double px = 0.0;
    const double md = static_cast<double>(cesta.size());
    if (lado * (contra - est.sl) <= 0) {
      motivo = "sl";
      px = _fill_gap(est.sl, o[iu], lado, true);
    } else {
      const double soma = soma_das_entradas(cesta);
      if (modo_saldo) {
        const double alvo = alvo_mult * est.passo * md;
        if (lado * (md * extremo - soma) >= alvo) {
          motivo = "saldo";
          px = _fill_gap((soma + lado * alvo) / md, o[iu], lado, false);
        }
      } else if (modo_rastro) {
        if (est.armado) {
          const double guardado = est.melhor * (1.0 - est.trail);
          if (lado * (md * contra - soma) <= guardado) {
            motivo = "rastro";
            px = _fill_gap((soma + lado * guardado) / md, o[iu], lado, true);
          }
        }
      } else {
        const int64_t ini = std::max<int64_t>(0, i - janela);
        const double piso = nivel_de_estrutura(h, l, ini, i, lado);
        if (lado * (o[iu] - piso) > 0 && lado * (contra - piso) < 0) {
          motivo = "estrutura";
          px = _fill_gap(piso, o[iu], lado, true);
        }
      }
    }
    if (!motivo) {
      if (time_exit && i - est.arm_idx >= horizonte) {
        motivo = "time";
        px = c[iu];
      } else if (i == n - 1) {
        motivo = "eod";
        px = c[iu];
      } else if (est.rearmes > 0 && !armou_agora && static_cast<int64_t>(cesta.size()) >= est.degraus &&
                 lado * (extremo - est.prox) >= 0) {
        motivo = "rearme";
        px = est.prox;
      }
    }
    if (motivo) {
      const std::string_view mv(motivo);
      if (dois_lados && mv == "sl") {
        const int oposto = -lado;
        if (sinal_em(oposto == 1 ? sinal_long : sinal_short, i)) reversao = oposto;
      }
      if (mv == "rearme") rearme = Rearme{lado, est.rearmes - 1};
      if (modo_estrutura) {
        const int64_t ini = std::max<int64_t>(0, i - janela);
        est.piso = nivel_de_estrutura(h, l, ini, i, lado);
      }
      _fecha_cesta(run, cesta, i, px, mv, cfg, est, day_num);
      cesta.clear();
      est = EstadoCesta();
      continue;
    }

    // Basket stays open: peak balance, break-even, trailing, added steps.
    if (modo_rastro) {
      const double soma = soma_das_entradas(cesta);
      const double saldo_pico = lado * (md * extremo - soma);
      if (saldo_pico > est.melhor) est.melhor = saldo_pico;
      if (est.melhor >= est.risco * md) est.armado = true;
    }
    const double a_i = atr[iu];
    if (std::isfinite(a_i) && a_i > 0) {
      const double medio = soma_das_entradas(cesta) / md;
      const double move = lado == 1 ? h[iu] - medio : medio - l[iu];
      if (be_on && move >= cfg.be_activation_atr * a_i) {
        const double be = medio + lado * be_buf * a_i;
        if (lado * (be - est.sl) > 0 && lado * (c[iu] - be) > 0) {
          est.sl = _aperta_stop(est.sl, be, lado);
          est.be_done = true;
        }
      }
      if (trail_on && move >= cfg.trail_activation_atr * a_i) {
        if (lado == 1) {
          if (h[iu] > est.pico) est.pico = h[iu];
        } else {
          if (l[iu] < est.pico) est.pico = l[iu];
        }
        const double novo = est.pico - lado * trail_d * a_i;
        if (lado * (novo - est.sl) > 0 && lado * (c[iu] - novo) > 0) est.sl = _aperta_stop(est.sl, novo, lado);
      }
    }
    if (!armou_agora) {
      while (static_cast<int64_t>(cesta.size()) < est.degraus &&
             ((lado == 1 && h[iu] >= est.prox) || (lado == -1 && l[iu] <= est.prox))) {
        const double preco = est.prox + lado * (spread_price_at(cfg, spread, i) + slip);
        if (est.ancora == "ultimo") est.sl = _aperta_stop(est.sl, preco - lado * est.risco, lado);
        cesta.push_back(_novo_degrau(i, preco, lado, est.passo, est.sl));
        est.prox = est.prox + lado * est.passo;
      }
      _marca_excursao(cesta, h[iu], l[iu]);
    }
    if (static_cast<int64_t>(cesta.size()) > run.n_degraus_max) run.n_degraus_max = static_cast<int64_t>(cesta.size());
  }

  if (in.com_conta) run.conta = _conta_da_cesta(run, in.t, cfg);
  return run;
}

BacktestRun run_escada_do_genoma(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                 const std::optional<ExecConfig>& cfg) {
  return executa_do_genoma(genome, cache, cfg, true);
}

std::optional<std::vector<double>> escada_tier1(const genome::Genome& genome, indicators::IndicatorCache& cache,
                                                const std::optional<RiskContext>& risk_ctx) {
  const RiskContext ctx = risk_ctx && !risk_ctx->empty() ? *risk_ctx : DEF_RISK;
  ExecFields f;
  f.sl_mode = ctx.sl_mode.value_or("atr");
  f.tick_size = ctx.tick_size.value_or(0.01);
  f.point_value = ctx.point_value.value_or(100.0);
  f.lot_size = ctx.lot_size.value_or(0.01);
  // The screen reads only the trades: the run's shared account is not built.
  const BacktestRun run = executa_do_genoma(genome, cache, ExecConfig(f), false);
  std::vector<double> R = soma_por_armacao(run.trades, "r");
  if (texto(genome.direction) == "both" && lados_desbalanceados(run.trades, MIN_SIDE_BALANCE)) return std::nullopt;
  if (static_cast<int64_t>(R.size()) < MIN_TRADES) return std::nullopt;
  return R;
}

}  // namespace quarnet::factory::backtest
