#include "quarnet/app/server/limites.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// The keys and indexes that lead to a member of the request.
Json caminho(std::initializer_list<Json> partes) { return Json(std::vector<Json>(partes)); }

[[noreturn]] void recusar(i18n::ErroDeTela e, Json onde) {
  e.apontar_campo(std::move(onde));
  throw e;
}

[[noreturn]] void fora(std::string_view campo, Limite l, Json onde) {
  recusar(i18n::ErroDeTela("erro.campo_fora_da_faixa", Json{{"campo", campo}, {"min", l.min}, {"max", l.max}},
                           422),
          std::move(onde));
}

// A whole number past what a 64-bit count holds (JSON keeps it exactly or as a float's
// approximation): said in the bounds of a 64-bit count, the ones every reader of such a member has.
bool fora_de_64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max());
  return v.is_number_float() && std::fabs(v.get<double>()) >= 9223372036854775808.0;
}
Json bounds_de_64(Json valores) {
  valores["min"] = std::numeric_limits<int64_t>::min();
  valores["max"] = std::numeric_limits<int64_t>::max();
  return valores;
}

// Whether `v` is no whole number where one is taken: a truth value, a number with a fractional
// part, or a number's text the validation helper does not read as an integer. A whole number of any
// size is whole (its bounds judge its size); null and what is no number at all are left to each
// reader, which takes them its own way.
bool nao_inteiro(const Json& v) {
  if (v.is_boolean()) return true;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return !std::isfinite(d) || d != std::trunc(d);
  }
  if (!v.is_string() || !py::float_of_value(v)) return false;
  static const Campo kInteiro{.nome = "", .tipo = Tipo::inteiro};
  Erros erros;
  converter(kInteiro, v, Json::array(), erros);
  return !erros.empty();
}

// `v`, a whole-number member named `campo` at `onde`; `com_bounds`: its size is judged by bounds of
// its own later, so only one without them is held to a 64-bit count here.
void conferir_inteiro(const Json& v, std::string_view campo, Json onde, bool com_bounds = false) {
  if (nao_inteiro(v))
    recusar(i18n::ErroDeTela("erro.campo_inteiro", Json{{"campo", campo}, {"valor", v.dump()}}, 400),
            std::move(onde));
  if (!com_bounds && fora_de_64(v))
    recusar(i18n::ErroDeTela("erro.campo_fora_da_faixa", bounds_de_64(Json{{"campo", campo}}), 422),
            std::move(onde));
}

// The builder's members of whole numbers: hours, days, bars, periods, counts.
constexpr std::string_view INTEIROS_DO_BUILDER[] = {"swap_3x_day",     "max_hold_days", "friday_close_hour",
                                                    "friday_no_entry", "session_start", "session_end",
                                                    "refinar_top"};
constexpr std::string_view FAIXAS_INTEIRAS[] = {"condicoes_range", "entry_expiry_range", "bars_range"};
constexpr std::string_view INTEIROS_DO_REGIME[] = {"vol_window", "calm_window", "trend_period",
                                                   "quiet_period"};
// The top-level counts with bounds of their own.
constexpr Limite SEMENTE{0, 4294967295.0};  // the generator takes a 32-bit seed; each batch adds to it
constexpr Limite CONTAGEM_DO_PEDIDO{0, 1000000};
// Stop, reward and bar ranges: a pair of numbers when given.
constexpr std::string_view FAIXAS[] = {"sl_range", "rr_range", "bars_range"};
constexpr Limite DA_FAIXA{0, 1000000};

std::optional<Limite> limite_do_topo(std::string_view k) {
  if (k == "seed") return SEMENTE;
  if (k == "target_results" || k == "max_batches") return CONTAGEM_DO_PEDIDO;
  return std::nullopt;
}

bool portao_inteiro(std::string_view nome) {
  for (const auto& [n, t] : GATE_PARAMS)
    if (n == nome) return t == TipoDoPortao::inteiro;
  return false;
}

// Each check's gates, with the check's key and index: `f(etapa, i, nome, valor)`.
template <class F>
void cada_portao(const Json& builder, F&& f) {
  const Json& checks = py::member(builder, "checks");
  if (!checks.is_array()) return;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const Json& params = py::member(checks[i], "params");
    if (!params.is_object()) continue;
    const std::string etapa = py::str_of_value(py::member(checks[i], "key"));
    for (const auto& [nome, valor] : params.items()) f(etapa, i, nome, valor);
  }
}

void conferir_inteiros(const Json& pedido) {
  for (const char* k : {"seed", "is_pct", "oos2_pct", "max_batches", "target_results"})
    conferir_inteiro(py::member(pedido, k), k, caminho({k}), limite_do_topo(k).has_value());
  const Json& b = py::member(pedido, "builder");
  if (!b.is_object()) return;
  for (const auto k : INTEIROS_DO_BUILDER) conferir_inteiro(py::member(b, k), k, caminho({"builder", k}));
  for (const auto k : FAIXAS_INTEIRAS) {
    const Json& r = py::member(b, k);
    if (!r.is_array()) continue;
    for (std::size_t i = 0; i < r.size(); ++i)
      conferir_inteiro(r[i], k, caminho({"builder", k, i}), k == "bars_range");
  }
  const Json& regime = py::member(b, "regime");
  for (const auto k : INTEIROS_DO_REGIME)
    conferir_inteiro(py::member(regime, k), "regime." + std::string(k), caminho({"builder", "regime", k}));
  cada_portao(b, [](const std::string& etapa, std::size_t i, const std::string& nome, const Json& valor) {
    if (!portao_inteiro(nome) || !nao_inteiro(valor)) return;
    const Json valores{{"etapa", etapa}, {"campo", nome}, {"valor", valor.dump()}};
    recusar(i18n::ErroDeTela("erro.portao_inteiro", valores, 400),
            caminho({"builder", "checks", i, "params", nome}));
  });
}

void conferir_limites(const Json& pedido) {
  // A top-level count that is no number at all is the model's to refuse, in its words.
  for (const char* k : {"seed", "target_results", "max_batches"}) {
    const Json& v = py::member(pedido, k);
    if (py::float_of_value(v) && !dentro(v, *limite_do_topo(k))) fora(k, *limite_do_topo(k), caminho({k}));
  }
  const Json& b = py::member(pedido, "builder");
  if (!b.is_object()) return;
  for (const auto k : FAIXAS) {
    const Json& r = py::member(b, k);
    if (r.is_null()) continue;
    if (!r.is_array() || r.size() != 2) fora(k, DA_FAIXA, caminho({"builder", k}));
    for (std::size_t i = 0; i < 2; ++i)  // texts would reach the generator as they stand
      if (!r[i].is_number()) fora(k, DA_FAIXA, caminho({"builder", k, i}));
    for (std::size_t i = 0; i < 2; ++i)
      if (!dentro(r[i], DA_FAIXA)) fora(k, DA_FAIXA, caminho({"builder", k, i}));
  }
  cada_portao(b, [](const std::string& etapa, std::size_t i, const std::string& nome, const Json& valor) {
    const auto l = limite_do_portao(nome);
    if (!l || valor.is_null() || dentro(valor, *l)) return;
    recusar(i18n::ErroDeTela("erro.portao_fora_da_faixa",
                             Json{{"etapa", etapa}, {"campo", nome}, {"min", l->min}, {"max", l->max}}, 422),
            caminho({"builder", "checks", i, "params", nome}));
  });
}

}  // namespace

std::optional<Limite> limite_do_portao(std::string_view nome) {
  for (const auto& [n, l] : LIMITES_DOS_PORTOES)
    if (n == nome) return l;
  return std::nullopt;
}

void conferir_numeros(const Json& pedido) {
  conferir_inteiros(pedido);
  conferir_limites(pedido);
}

}  // namespace quarnet::app::server
