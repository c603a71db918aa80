#include "quarnet/app/server/limites.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/validacao.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace {

constexpr double CONTAGEM = 100000;  // trade counts and the like
constexpr double RAZAO = 1000;       // profit factors, return/drawdown ratios
constexpr double GUARDA = 1000;      // a result as a percentage of the candidate's own

constexpr std::array<std::pair<std::string_view, Limite>, 43> LIMITES_DOS_PORTOES{{
    {"min_pf", {0, RAZAO}},
    {"min_pf_is", {0, RAZAO}},
    {"min_pf_oos", {0, RAZAO}},
    {"min_retdd", {-RAZAO, RAZAO}},
    {"bh_min_ratio", {-RAZAO, RAZAO}},
    {"pendente_ilegal_max_pct", {0, 100}},
    {"stab_survival_pct", {0, 100}},
    {"stab_vary_pct", {0, 100}},
    {"mc_profitable_pct", {0, 100}},
    {"mc_jitter_std", {0, 10}},
    {"mc_ruin_pct", {0, 100}},
    {"mc_min_retdd", {-RAZAO, RAZAO}},
    {"mc_retdd_vs_orig_pct", {0, GUARDA}},
    {"whatif_remove_pct", {0, 100}},
    {"rob_survival_pct", {0, 100}},
    {"cen_lote_fixo_valor", {0, 1000}},
    {"wfm_pct_profitable_runs", {0, 100}},
    {"wfm_max_profit_run", {0, 100}},
    {"wfm_max_dd_run", {0, 100}},
    {"stab_guarda_mediana_pct", {0, GUARDA}},
    {"stab_guarda_p25_pct", {0, GUARDA}},
    {"mc_retdd_p5_min", {-RAZAO, RAZAO}},
    {"mc_hist_guarda_mediana_pct", {0, GUARDA}},
    {"mc_hist_guarda_p10_pct", {0, GUARDA}},
    {"whatif_guarda_pct", {0, GUARDA}},
    {"stress_spread2_guarda_pct", {0, GUARDA}},
    {"mc_hist_retdd_vs_orig_pct", {0, GUARDA}},
    {"min_trades", {0, CONTAGEM}},
    {"min_trades_oos", {0, CONTAGEM}},
    {"max_consec_losses", {0, CONTAGEM}},
    // Each simulation keeps its own measures: ten thousand is a few megabytes and a few seconds.
    {"mc_simulations", {1, 10000}},
    {"cen_um_lado_min_trades", {0, CONTAGEM}},
    {"cen_max_dia", {1, 100}},
    {"mtf_min_profitable", {0, 20}},
    {"xm_require_profitable", {0, 100}},
    {"wfm_min_trades_run", {0, CONTAGEM}},
    {"wf_matrix_runs", {0, 20}},
    {"wf_matrix_oos", {0, 20}},
    // Each run is a whole backtest on a noisy copy of the window.
    {"mc_hist_rodadas", {1, 1000}},
    {"mc_hist_barras_pct", {0, 100}},
    {"mc_hist_atr_pct", {0, 1000}},
    {"wf_min_cells_pct", {0, 100}},
    {"wf_opt_candidates", {0, 1000}},
}};

// A number as float() reads it (a numeric text too), finite, within the bounds.
bool dentro(const Json& v, Limite l) {
  const auto x = py::float_of_value(v);
  return x && std::isfinite(*x) && *x >= l.min && *x <= l.max;
}

[[noreturn]] void fora(std::string_view campo, Limite l) {
  throw i18n::ErroDeTela("erro.campo_fora_da_faixa", Json{{"campo", campo}, {"min", l.min}, {"max", l.max}}, 422);
}

void conferir(std::string_view campo, const Json& v, Limite l) {
  if (!dentro(v, l)) fora(campo, l);
}

// Whether `v` is no whole number where one is taken: a truth value, or a number (or a number's
// text) with a fractional part, as the validation helper judges an integer field. Null and what is
// no number at all are left to each reader, which takes them its own way.
bool nao_inteiro(const Json& v) {
  if (v.is_boolean()) return true;
  if (v.is_string() ? !py::float_of_value(v) : !v.is_number()) return false;
  static const Campo kInteiro{.nome = "", .tipo = Tipo::inteiro};
  Erros erros;
  converter(kInteiro, v, Json::array(), erros);
  return !erros.empty();
}

[[noreturn]] void nao_e_inteiro(std::string_view campo, const Json& v) {
  throw i18n::ErroDeTela("erro.campo_inteiro", Json{{"campo", campo}, {"valor", v.dump()}}, 400);
}

void conferir_inteiro(const Json& dono, std::string_view k, std::string_view campo) {
  const Json& v = py::member(dono, k);
  if (nao_inteiro(v)) nao_e_inteiro(campo, v);
}

// The builder's members of whole numbers: hours, days, bars, periods, counts.
constexpr std::string_view INTEIROS_DO_BUILDER[] = {"swap_3x_day",     "max_hold_days", "friday_close_hour",
                                                    "friday_no_entry", "session_start", "session_end",
                                                    "refinar_top"};
constexpr std::string_view FAIXAS_INTEIRAS[] = {"condicoes_range", "entry_expiry_range", "bars_range"};
constexpr std::string_view INTEIROS_DO_REGIME[] = {"vol_window", "calm_window", "trend_period",
                                                   "quiet_period"};

bool portao_inteiro(std::string_view nome) {
  for (const auto& [n, t] : GATE_PARAMS)
    if (n == nome) return t == TipoDoPortao::inteiro;
  return false;
}

}  // namespace

void conferir_inteiros(const Json& pedido) {
  for (const char* k : {"seed", "is_pct", "oos2_pct", "max_batches", "target_results"})
    conferir_inteiro(pedido, k, k);
  const Json& b = py::member(pedido, "builder");
  if (!b.is_object()) return;
  for (const auto k : INTEIROS_DO_BUILDER) conferir_inteiro(b, k, k);
  for (const auto k : FAIXAS_INTEIRAS) {
    const Json& r = py::member(b, k);
    if (!r.is_array()) continue;
    for (const auto& x : r)
      if (nao_inteiro(x)) nao_e_inteiro(k, x);
  }
  const Json& regime = py::member(b, "regime");
  for (const auto k : INTEIROS_DO_REGIME) conferir_inteiro(regime, k, "regime." + std::string(k));
  const Json& checks = py::member(b, "checks");
  if (!checks.is_array()) return;
  for (const auto& c : checks) {
    const Json& params = py::member(c, "params");
    if (!params.is_object()) continue;
    for (const auto& [nome, valor] : params.items()) {
      if (!portao_inteiro(nome) || !nao_inteiro(valor)) continue;
      const std::string etapa = py::str_of_value(py::member(c, "key"));
      const Json valores{{"etapa", etapa}, {"campo", nome}, {"valor", valor.dump()}};
      throw i18n::ErroDeTela("erro.portao_inteiro", valores, 400);
    }
  }
}

std::optional<Limite> limite_do_portao(std::string_view nome) {
  for (const auto& [n, l] : LIMITES_DOS_PORTOES)
    if (n == nome) return l;
  return std::nullopt;
}

void conferir_limites(const MineIn& m) {
  // The generator takes a 32-bit seed; each batch adds to it, so the top stays well below.
  conferir("seed", Json(m.seed), {0, 4294967295.0});
  conferir("target_results", Json(m.target_results), {0, 1000000});
  conferir("max_batches", Json(m.max_batches), {0, 1000000});
  const Json& b = m.builder;
  if (!b.is_object()) return;
  // Stop, reward and bar ranges: a pair of numbers when given.
  for (const char* k : {"sl_range", "rr_range", "bars_range"}) {
    const Json& r = py::member(b, k);
    if (r.is_null()) continue;
    const Limite l{0, 1000000};
    if (!r.is_array() || r.size() != 2) fora(k, l);
    for (const auto& x : r)
      if (!x.is_number()) fora(k, l);  // texts would reach the generator as they stand
    for (const auto& x : r) conferir(k, x, l);
  }
  const Json& checks = py::member(b, "checks");
  if (!checks.is_array()) return;
  for (const auto& c : checks) {
    const Json& params = py::member(c, "params");
    if (!params.is_object()) continue;
    const std::string etapa = py::str_of_value(py::member(c, "key"));
    for (const auto& [nome, valor] : params.items()) {
      const auto l = limite_do_portao(nome);
      if (!l || valor.is_null()) continue;
      if (!dentro(valor, *l))
        throw i18n::ErroDeTela("erro.portao_fora_da_faixa",
                               Json{{"etapa", etapa}, {"campo", nome}, {"min", l->min}, {"max", l->max}}, 422);
    }
  }
}

}  // namespace quarnet::app::server
