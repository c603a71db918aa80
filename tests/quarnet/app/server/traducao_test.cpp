// The builder document's translation into generation constraints and execution overrides.
#include "quarnet/app/server/traducao.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {
using py::Json;

// Runs small JSON builder documents through the translation functions and compares what comes back
// with expected JSON. The tests are mostly tables: a loop parses a row's text with this helper,
// calls one function and checks the result, with SCOPED_TRACE naming the row that failed. Where
// key order or 1 versus 1.0 matters, both sides are compared as py::dumps text; elsewhere plain
// Json equality is enough. Three tests also point the process-wide QUARNET_DATA variable at a
// temporary folder and unset it at their end, so they must not run in parallel threads of one
// process.
Json J(const char* texto) { return py::loads(texto); }

// The ceiling passed is 3. [5, 2] comes back as [2, 3] with a warning, while values under 1 are
// raised to 1 silently: [-4, 1] gives [1, 1] and no warning. Numbers are truncated and numeric
// text is read, so [2.9, "3"] gives [2, 3]. An end that cannot be read, a list whose length is not
// two, or a builder that is not an object means no range at all, not an error.
TEST(CondicoesRange, LimitadoAoTetoComAviso) {
  const struct {
    const char* builder;
    const char* faixa;  // "null": absent
    // The values carried by each warning, in order; their key is checked separately in the loop.
    const char* avisos;
  } casos[] = {
      {R"({"condicoes_range": [5, 2]})", "[2, 3]", R"([{"pedido": 5, "teto": 3}])"},
      {R"({"condicoes_range": [0, 0]})", "[1, 1]", "[]"},
      {R"({"condicoes_range": [-4, 1]})", "[1, 1]", "[]"},
      {R"({"condicoes_range": [2.9, "3"]})", "[2, 3]", "[]"},
      {R"({"condicoes_range": ["a", 2]})", "null", "[]"},
      {R"({"condicoes_range": [1, null]})", "null", "[]"},
      {R"({"condicoes_range": [1, 2, 3]})", "null", "[]"},
      {R"({"condicoes_range": 2})", "null", "[]"},
      {R"({})", "null", "[]"},
      {R"([])", "null", "[]"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.builder);
    const auto [faixa, avisos] = condicoes_range(J(c.builder), 3);
    // The optional pair is rebuilt as JSON so that an absent range can be compared with the row's
    // "null".
    Json f = faixa ? Json::array({faixa->first, faixa->second}) : Json(nullptr);
    EXPECT_EQ(f, J(c.faixa));
    Json a = Json::array();
    for (const auto& x : avisos) {
      EXPECT_EQ(x.chave, "job.condicoes.teto");
      a.push_back(x.valores);
    }
    EXPECT_EQ(a, J(c.avisos));
  }
}

// An absent member leaves no trace, but a present falsy one may: exit_bars_on as 0 or null gives
// use_time_exit false. Zero is treated member by member: min_lot and floor_lot stay as 0.0,
// capital and max_lot disappear, and risk_money 0 becomes 100.0. Members also affect each other:
// risk_pct 0.5 under a null sizing selects "risk", while sl_mode "money" forces sizing to "fixed"
// even when "risk" was asked.
TEST(BuilderToConfig, CadaMembroNoSeuLugar) {
  // builder -> (constraints, overrides), compared as documents: order, integer versus real.
  const struct {
    // Older switches are accepted beside the modes. trailing true alone gives trail_mode "always"
    // with [1.5, 1.5], and trail_atr 2 makes that [2.0, 2.0]; break_even with be_buffer works the
    // same way. An explicit mode wins over the switch: be_mode "off" with break_even true produces
    // nothing.
    const char* builder;
    // Lists come out in a fixed order without unknown names: ["limit", "market", "iceberg"]
    // becomes ["market", "limit"], and the entry ranges are kept only when a type other than
    // "market" remains. In block_params, positions matter: [[10, 20], null, [5, 5]] keeps three
    // slots, the equal pair turning to null, while a block with nothing but nulls is dropped. In
    // regime, quiet without its own period and timeframe takes those of trend (20 and "H4"), and
    // otherwise gets period 14.
    const char* restricoes;
    // Types are normalised here: swap_3x_day 5.0 must come out as the integer 5 and
    // commission_per_lot 7 as 7.0. A session_hours text of 24 zeros and ones passes unchanged; the
    // one of 23 characters and the one containing a 2 are left out while the session hours beside
    // them stay. friday_close_hour is dropped when friday_close is false.
    const char* execucao;
  } casos[] = {
      {"{}", "{}", "{}"},
      {R"({"directions": ["long"], "sl_range": [1, "2"], "rr_range": [1], "bars_range": [48, 120], "exit_bars_on": 0})",
       R"({"directions": ["long"], "sl_range": [1, "2"], "bars_range": [48, 120], "use_time_exit": false})", "{}"},
      {R"({"directions": [], "exit_bars_on": null})", R"({"use_time_exit": false})", "{}"},
      {R"({"condicoes_range": [5, 2]})", R"({"condicoes_range": [2, 3]})", "{}"},
      {R"({"block_params": {"RSI": [[10, 20], null, [5, 5]], "EMA": [null], "X": 3}})",
       R"({"block_params": {"RSI": [[10.0, 20.0], null, null]}})", "{}"},
      {R"({"sizing": null, "risk_pct": 0.5})", "{}", R"({"sizing": "risk", "risk_pct": 0.5})"},
      {R"({"sizing": "fixed", "risk_pct": 2})", "{}", "{}"},
      {R"({"sizing": "risk_money", "risk_money": 0})", "{}", R"({"sizing": "risk_money", "risk_money": 100.0})"},
      {R"({"sizing": "risk"})", "{}", R"({"sizing": "risk", "risk_pct": 1.0})"},
      {R"({"sizing": "risk", "risk_pct": 2, "sl_mode": "money"})", "{}", R"({"sizing": "fixed", "sl_mode": "money"})"},
      {R"({"lot": 0.02, "min_lot": 0, "lot_step": "0.01", "capital": 0, "max_lot": 0, "floor_lot": 0})", "{}",
       R"({"lot_size": 0.02, "min_lot": 0.0, "lot_step": 0.01, "floor_lot": 0.0})"},
      {R"({"spread_points": 0, "commission_per_lot": 7, "max_risk_money": 0, "swap_3x_day": 5.0,
          "max_hold_days": 0, "swap_mode": "% a.a."})",
       "{}",
       R"({"spread_points": 0.0, "commission_per_lot": 7.0, "max_risk_money": 0.0, "swap_3x_day": 5,
          "swap_mode": "pontos", "max_hold_days": 0})"},
      {R"({"swap_mode": "$ conta"})", "{}", R"({"swap_mode": "dinheiro"})"},
      {R"({"platform": "mt5_netting", "spread_source": "real", "tp_mode": "atr", "sl_mode": "pct"})", "{}",
       R"({"platform": "mt5_netting", "spread_source": "real", "sl_mode": "pct", "tp_mode": "atr"})"},
      {R"({"platform": "mt4", "spread_source": "x", "tp_mode": "money", "sl_mode": "rr"})", "{}", "{}"},
      {R"({"sel_min": 0, "sel_max": "0.4", "peer_symbol": "GBPUSD__B"})", R"({"sel_min": 0.0, "sel_max": 0.4})",
       R"({"peer_symbol": "GBPUSD__B"})"},
      {R"({"trail_mode": "off", "trail_range": [1, 2]})", "{}", "{}"},
      {R"({"trailing": true})", R"({"trail_mode": "always", "trail_range": [1.5, 1.5]})", "{}"},
      {R"({"trail_mode": "maybe", "trail_range": [1, 2]})", R"({"trail_mode": "maybe", "trail_range": [1.0, 2.0]})",
       "{}"},
      {R"({"trailing": true, "trail_atr": 2})", R"({"trail_mode": "always", "trail_range": [2.0, 2.0]})", "{}"},
      {R"({"be_mode": "maybe", "be_gatilho": "r", "be_ativ_range": [2, 0.05]})",
       R"({"be_mode": "maybe", "be_buf_range": [0.0, 0.0], "be_gatilho": "r", "be_ativ_range": [0.1, 2.0],
          "be_degrau": false})",
       "{}"},
      {R"({"be_mode": "always", "be_gatilho": "atr", "be_ativ_range": [1, 2], "be_degrau": true, "be_buf_range": [0, 1]})",
       R"({"be_mode": "always", "be_buf_range": [0.0, 1.0]})", "{}"},
      {R"({"break_even": 1, "be_buffer": 0.2})", R"({"be_mode": "always", "be_buf_range": [0.2, 0.2]})", "{}"},
      {R"({"be_mode": "off", "break_even": true, "be_gatilho": "r"})", "{}", "{}"},
      {R"({"friday_close": true, "friday_close_hour": 18, "friday_no_entry": 0})", "{}",
       R"({"friday_close": true, "friday_close_hour": 18, "friday_no_entry_hour": 0})"},
      {R"({"friday_close": false, "friday_close_hour": 18})", "{}", "{}"},
      {R"({"session_start": 8, "session_end": 21, "session_hours": "00000000111111111111100"})", "{}",
       R"({"session_start_hour": 8, "session_end_hour": 21})"},
      {R"({"session_start": 0, "session_hours": "000000001111111111111002"})", "{}", R"({"session_start_hour": 0})"},
      {R"({"session_hours": "000000001111111111111000"})", "{}", R"({"session_hours": "000000001111111111111000"})"},
      {R"({"order_types": ["limit", "market", "iceberg"], "entry_dist_range": [0.3, 1.5], "entry_expiry_range": [3.7, "10"]})",
       R"({"order_types": ["market", "limit"], "entry_dist_range": [0.3, 1.5], "entry_expiry_range": [3, 10]})", "{}"},
      {R"({"order_types": ["market"], "entry_dist_range": [0.3, 1.5]})", R"({"order_types": ["market"]})", "{}"},
      {R"({"order_types": ["iceberg"]})", "{}", "{}"},
      {R"({"regime": {"range": true, "range_level": 22, "quiet_tf": "H1"}})",
       R"({"regime": {"quiet": true, "quiet_level": 22.0, "quiet_period": 14, "quiet_tf": "H1"}})", "{}"},
      {R"({"regime": {}})", "{}", "{}"},
      {R"({"regime": {"vol": true, "calm": 1, "calm_level": "2"}, "mare": true})",
       R"({"regime": {"vol": true, "vol_level": 1.5, "vol_window": 120, "calm": true, "calm_level": 2.0,
          "calm_window": 120}, "mare": true})",
       "{}"},
      {R"({"regime": {"trend": true, "trend_tf": "H4", "quiet": true, "trend_period": 20}})",
       R"({"regime": {"trend": true, "trend_level": 20.0, "trend_period": 20, "trend_tf": "H4", "quiet": true,
          "quiet_level": 18.0, "quiet_period": 20, "quiet_tf": "H4"}})",
       "{}"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.builder);
    const Json b = J(c.builder);
    // Kept to show at the end of the row that translating leaves the caller's document as it was.
    const Json antes = b;
    // Passing the ceiling 3 keeps the rows independent of how many conditions the program's own
    // catalogue allows.
    const auto [gc, ov] = builder_to_config(b, 3);
    // The expected text is parsed and dumped again too, so the spacing and line breaks in the
    // table do not count.
    EXPECT_EQ(py::dumps(gc), py::dumps(J(c.restricoes)));
    EXPECT_EQ(py::dumps(ov), py::dumps(J(c.execucao)));
    EXPECT_EQ(b, antes);
  }
}

// Unlike condicoes_range, where an unreadable end just means no range, these members raise. "2.5"
// fails for max_hold_days because text with a fraction is not an integer. A null vol_level fails
// although an absent one takes the default 1.5, so null and absent are not interchangeable here.
// In block_params a null pair is accepted, but a pair with an unreadable end is not.
TEST(BuilderToConfig, NumeroIlegivelEErroDeConversao) {
  const char* casos[] = {
      R"({"lot": "muito"})",
      R"({"spread_points": [1]})",
      R"({"max_hold_days": "2.5"})",
      R"({"regime": {"vol": true, "vol_level": null}})",
      R"({"trail_mode": "maybe", "trail_range": ["a", 2]})",
      R"({"block_params": {"RSI": [["x", 2]]}})",
  };
  for (const char* c : casos) {
    SCOPED_TRACE(c);
    EXPECT_THROW(builder_to_config(J(c), 3), py::ValueError);
  }
}

// Without a second argument, the translation takes its ceiling from teto_condicoes(). The test
// compares against that value instead of a literal, so the catalogue can change; it only needs to
// stay at or below the 99 asked for, or the clamp would not show.
TEST(BuilderToConfig, TetoDoCatalogoDoPrograma) {
  const int64_t teto = teto_condicoes();
  EXPECT_GE(teto, 1);
  // A second call must agree with the first, since the expected range below relies on the value
  // not moving between calls.
  EXPECT_EQ(teto_condicoes(), teto);
  const auto [gc, ov] = builder_to_config(J(R"({"condicoes_range": [1, 99]})"));
  EXPECT_EQ(gc["condicoes_range"], Json::array({1, teto}));
}

// The gate's name decides the conversion. min_pf_is and min_pf_oos have a floor of 1.0, which also
// replaces NaN; min_pf has none and keeps 0.5. The integer gates truncate numbers toward zero
// (250.7 to 250, -2.9 to -2) but reject the text "250.5" and Infinity. cen_um_lado follows Python
// truthiness, so the non-empty text "false" is true and an empty object is false.
TEST(ParamDoPortao, TipoEPiso) {
  const struct {
    const char* nome;
    // JSON text, so a value with inner quotes is a string and one without them is a number or
    // literal: "\"250.5\"" and "250.7" take different paths.
    const char* valor;
    const char* esperado;  // "erro": does not convert
  } casos[] = {
      {"min_pf_is", "0.5", "1.0"},        {"min_pf_is", "\"1.3\"", "1.3"},   {"min_pf_oos", "true", "1.0"},
      {"min_pf_is", "NaN", "1.0"},        {"min_pf", "0.5", "0.5"},          {"min_pf", "\" 2 \"", "2.0"},
      {"min_pf", "null", "erro"},         {"min_pf", "\"x\"", "erro"},       {"min_pf", "[1]", "erro"},
      {"mc_simulations", "250.7", "250"}, {"mc_simulations", "\"250\"", "250"},
      {"mc_simulations", "\"250.5\"", "erro"}, {"mc_simulations", "-2.9", "-2"}, {"min_trades", "-5", "-5"},
      {"mc_simulations", "true", "1"},    {"mc_simulations", "Infinity", "erro"},
      {"cen_um_lado", "\"false\"", "true"}, {"cen_um_lado", "0", "false"}, {"cen_um_lado", "{}", "false"},
      {"cen_um_lado", "null", "false"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + " " + c.valor);
    // The std::string is needed: comparing two const char* would compare addresses, not
    // characters.
    if (std::string(c.esperado) == "erro") {
      EXPECT_THROW(param_do_portao(c.nome, J(c.valor)), py::ValueError);
    } else {
      // esperado is compared as written, not parsed first, so it must be spelled the way py::dumps
      // prints it: "1.0" for a real, "1" for an integer.
      EXPECT_EQ(py::dumps(param_do_portao(c.nome, J(c.valor))), c.esperado);
    }
  }
}

// is_oos is put first when a non-empty list of checks lacks it; when listed, it keeps its place
// and runs even if switched off. Other checks need to be on, and 1 counts as on. A missing or
// empty list, or checks that is not a list, enables nothing, not even is_oos. The deflated entries
// and those without a key vanish together with their params.
TEST(BuilderToFunnel, EtapasEPortoes) {
  const struct {
    const char* builder;
    // Stages in the order they run; a check listed twice appears twice.
    const char* enabled;
    // Gates of all the listed checks merged into one object, including those of checks that are
    // off. The later entry wins: mc_shuffle asks 60, mc_jitter (off) asks 80, and 80.0 remains.
    // Values go through the same conversion as param_do_portao, but one that does not convert,
    // such as "250.5" for mc_simulations, is skipped instead of raising.
    const char* gate_over;
  } casos[] = {
      {"{}", "[]", "{}"},
      {R"({"checks": []})", "[]", "{}"},
      {R"({"checks": {"key": "is_oos"}})", "[]", "{}"},
      {R"({"checks": [{"key": "stability", "on": true}, {"key": "mc_shuffle", "on": false}]})",
       R"(["is_oos", "stability"])", "{}"},
      {R"({"checks": [{"key": "stability", "on": true}, {"key": "is_oos", "on": false}]})",
       R"(["stability", "is_oos"])", "{}"},
      {R"({"checks": [{"key": "deflated", "on": true, "params": {"min_pf": 3}}, {"key": "deflated#2", "on": true}]})",
       R"(["is_oos"])", "{}"},
      {R"({"checks": [{"key": "", "on": true, "params": {"min_pf": 3}}, {"on": true}]})", R"(["is_oos"])", "{}"},
      {R"({"checks": [{"key": "mc_shuffle", "on": true, "params": {"mc_profitable_pct": 60, "mc_simulations": "250.5"}},
                      {"key": "mc_jitter", "on": false, "params": {"mc_profitable_pct": 80, "xm_symbols": ["A"],
                       "mc_ruin_pct": null}}]})",
       R"(["is_oos", "mc_shuffle"])", R"({"mc_profitable_pct": 80.0})"},
      {R"({"checks": [{"key": "is_oos", "on": true, "params": {"min_pf_is": 0.5, "min_trades": 30.9}},
                      {"key": "whatif", "on": true, "params": {"cen_um_lado": "false"}},
                      {"key": "whatif", "on": 1}]})",
       R"(["is_oos", "whatif", "whatif"])", R"({"min_pf_is": 1.0, "min_trades": 30, "cen_um_lado": true})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.builder);
    const Funil f = builder_to_funnel(J(c.builder));
    EXPECT_EQ(Json(f.enabled), J(c.enabled));
    EXPECT_EQ(py::dumps(f.gate_over), py::dumps(J(c.gate_over)));
  }
}

// The write is all or nothing: with min_pf_is 2 and an unreadable min_trades, neither is stored
// and the result is false. Accepted values pass through the gate conversion, so min_pf_oos 0.8 is
// stored as 1.0, and a name outside the base criteria, like min_retdd, is ignored. A missing
// is_oos entry is inserted at the front, switched on. A builder with no checks, or an empty list
// of them, is refused, not given a first one.
TEST(GravarCriteriosBase, SoOsQuatroECopiaInteira) {
  const char* sem_is_oos = R"({"checks": [{"key": "stability", "on": true, "params": {"stab_vary_pct": 15}}]})";
  // The "x" member and the false "on" are there to show that an existing entry keeps everything
  // around its params.
  const char* com_is_oos =
      R"({"checks": [{"key": "stability", "on": true}, {"key": "is_oos", "on": false, "x": 1, "params": {"min_pf_is": 1.2}}]})";
  const struct {
    const char* builder;
    const char* novos;
    // The function's return value; true even for an empty set of criteria when that adds the
    // is_oos entry.
    bool gravou;
    const char* depois;  // nullptr: unchanged
  } casos[] = {
      {sem_is_oos, R"({"min_trades": 40})", true,
       R"({"checks": [{"key": "is_oos", "on": true, "params": {"min_trades": 40}},
                      {"key": "stability", "on": true, "params": {"stab_vary_pct": 15}}]})"},
      {sem_is_oos, "{}", true,
       R"({"checks": [{"key": "is_oos", "on": true, "params": {}},
                      {"key": "stability", "on": true, "params": {"stab_vary_pct": 15}}]})"},
      {com_is_oos, R"({"min_pf_oos": 0.8, "min_retdd": 3})", true,
       R"({"checks": [{"key": "stability", "on": true},
                      {"key": "is_oos", "on": false, "x": 1, "params": {"min_pf_is": 1.2, "min_pf_oos": 1.0}}]})"},
      {com_is_oos, R"({"min_pf_is": 2, "min_trades": "many"})", false, nullptr},
      {com_is_oos, R"({"min_pf_is": null})", false, nullptr},
      {com_is_oos, "[]", false, nullptr},
      {R"({"rigor": "basico"})", R"({"min_trades": 40})", false, nullptr},
      {R"({"checks": []})", R"({"min_trades": 40})", false, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.builder) + " <- " + c.novos);
    // The function edits its argument in place, and several rows share one source text, so each
    // row parses its own copy.
    Json b = J(c.builder);
    EXPECT_EQ(gravar_criterios_base(b, J(c.novos)), c.gravou);
    EXPECT_EQ(py::dumps(b), py::dumps(J(c.depois ? c.depois : c.builder)));
  }
}

// Where the funnel merges the gates, the pipeline keeps each check's own: stability listed twice
// stays as two entries, with 10.0 and 20.0. Checks that are off are dropped except is_oos, which
// stays in its place with its converted params (0.9 raised to 1.0). Unknown or unreadable gates
// are left out, so a check may end up with empty params.
TEST(BuilderToPipeline, UmaEntradaPorCheckComSeusPortoes) {
  const struct {
    const char* builder;
    const char* pipeline;
  } casos[] = {
      {"{}", "[]"},
      {R"({"checks": []})", "[]"},
      {R"({"checks": [{"key": "stability", "on": true, "params": {"stab_vary_pct": 20}}, {"key": "mc_shuffle", "on": false}]})",
       R"([{"key": "is_oos", "params": {}}, {"key": "stability", "params": {"stab_vary_pct": 20.0}}])"},
      {R"({"checks": [{"key": "stability", "on": true, "params": {"stab_vary_pct": 10}},
                      {"key": "stability", "on": true, "params": {"stab_vary_pct": 20}}]})",
       R"([{"key": "is_oos", "params": {}}, {"key": "stability", "params": {"stab_vary_pct": 10.0}},
           {"key": "stability", "params": {"stab_vary_pct": 20.0}}])"},
      {R"({"checks": [{"key": "stability", "on": true}, {"key": "is_oos", "on": false, "params": {"min_pf_is": 0.9}}]})",
       R"([{"key": "stability", "params": {}}, {"key": "is_oos", "params": {"min_pf_is": 1.0}}])"},
      {R"({"checks": [{"key": "multi_tf", "on": true, "params": {"mtf_min_profitable": "x", "nada": 1}},
                      {"key": "deflated", "on": true}, {"key": null, "on": true}]})",
       R"([{"key": "is_oos", "params": {}}, {"key": "multi_tf", "params": {}}])"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.builder);
    EXPECT_EQ(py::dumps(builder_to_pipeline(J(c.builder))), py::dumps(J(c.pipeline)));
  }
}

// cross_market is empty when no neighbour symbol is chosen. multi_tf is empty when no timeframe
// other than the base is left: for base D1, ["d1"] warns because case is ignored, while ["H4"]
// does not, even though it is the shorter one. A null base gives no multi_tf warning.
TEST(AvisosDeEtapaVazia, MercadosETemposSemNadaParaTestar) {
  // Both stages are present, so each row shows which of them warns and which stays silent.
  const char* xm_e_mtf = R"([{"key": "is_oos", "params": {}}, {"key": "cross_market", "params": {}},
                             {"key": "multi_tf", "params": {}}])";
  const struct {
    const char* pipeline;
    std::vector<std::string> enabled;
    const char* builder;
    // JSON text of the base timeframe, hence the inner quotes and the possible "null".
    const char* base;
    std::vector<std::string> chaves;
  } casos[] = {
      {xm_e_mtf, {}, R"({"xm_symbols": []})", R"("h1")", {"job.etapa_vazia.cross_market"}},
      {xm_e_mtf, {}, R"({"xm_symbols": ["GBPUSD__B"]})", R"("H1")", {}},
      {xm_e_mtf, {}, R"({"xm_symbols": ["A"]})", R"("D1")", {"job.etapa_vazia.multi_tf"}},
      {xm_e_mtf, {}, R"({"xm_symbols": ["A"], "mtf_timeframes": ["d1"]})", R"("D1")", {"job.etapa_vazia.multi_tf"}},
      {xm_e_mtf, {}, R"({"xm_symbols": ["A"], "mtf_timeframes": ["H4"]})", R"("D1")", {}},
      {xm_e_mtf, {}, R"({"xm_symbols": ["A"]})", R"("M1")", {}},
      {xm_e_mtf, {}, "null", "null", {"job.etapa_vazia.cross_market"}},
      // The rigor that turns the stage on for every factory: its own default is no warning; the
      // quick rigor leaves it off, so a stage on there was turned on by the trader.
      {xm_e_mtf, {}, R"({"rigor": "recomendado"})", R"("H1")", {}},
      {xm_e_mtf, {}, R"({"rigor": "paranoico", "xm_symbols": []})", R"("H1")", {}},
      {xm_e_mtf, {}, R"({"rigor": "basico"})", R"("H1")", {"job.etapa_vazia.cross_market"}},
      {xm_e_mtf, {}, R"({"rigor": 3})", R"("H1")", {"job.etapa_vazia.cross_market"}},
      // A pipeline given: `enabled` is not looked at.
      {R"([{"key": "is_oos", "params": {}}])", {"cross_market"}, "{}", R"("D1")", {}},
      {"[]", {"is_oos", "cross_market"}, "{}", R"("D1")", {"job.etapa_vazia.cross_market"}},
      // Nothing selected: every registered stage runs.
      {"[]", {}, "{}", R"("D1")", {"job.etapa_vazia.cross_market", "job.etapa_vazia.multi_tf"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.pipeline) + " " + c.builder + " " + c.base);
    const auto avisos = avisos_de_etapa_vazia(J(c.pipeline), c.enabled, J(c.builder), J(c.base));
    std::vector<std::string> chaves;
    for (const auto& a : avisos) {
      chaves.push_back(a.chave);
      // The rows that expect this warning all have D1 as base, so one constant serves them. The
      // extra parentheses keep the macro from splitting its arguments at the comma inside the
      // braces.
      if (a.chave == "job.etapa_vazia.multi_tf") EXPECT_EQ(a.valores, (Json{{"tf", "D1"}}));
      if (a.chave == "job.etapa_vazia.cross_market") EXPECT_EQ(a.valores, Json::object());
    }
    EXPECT_EQ(chaves, c.chaves);
  }
}

// With EURUSD as the main symbol, both EURUSD and EURUSD__B are removed, because the same market
// at another broker is no independent check. The rest keeps its order and its duplicates. An empty
// main symbol removes nothing, and null gives an empty list.
TEST(VizinhosValidos, SemOMesmoMercadoEmOutraCorretora) {
  quarnet::testing::TempDir dados;
  ::setenv("QUARNET_DATA", dados.path().c_str(), 1);
  const struct {
    const char* xm;
    const char* simbolo;
    std::vector<std::string> esperado;
  } casos[] = {
      {"null", "EURUSD", {}},
      {R"(["EURUSD__B", "GBPUSD__A", "GBPUSD__A"])", "", {"EURUSD__B", "GBPUSD__A", "GBPUSD__A"}},
      {R"(["EURUSD__B", "GBPUSD__A", "EURUSD", "GBPUSD__A"])", "EURUSD", {"GBPUSD__A", "GBPUSD__A"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.xm) + " " + c.simbolo);
    EXPECT_EQ(vizinhos_validos(J(c.xm), c.simbolo, "A"), c.esperado);
  }
  ::unsetenv("QUARNET_DATA");
}

// Members that are not fields of the configuration are ignored, and a document that is null or a
// list gives the defaults instead of an error.
TEST(ExecCfgFrom, SoCamposDaConfiguracao) {
  const factory::backtest::ExecConfig padrao;
  for (const char* d : {"null", "{}", R"({"platform": "mt5_hedge", "peer_symbol": "X"})", "[1]"}) {
    SCOPED_TRACE(d);
    // The cast to the base compares the ExecFields part alone, using that type's equality.
    EXPECT_EQ(static_cast<const factory::backtest::ExecFields&>(exec_cfg_from(J(d))),
              static_cast<const factory::backtest::ExecFields&>(padrao));
  }
  const auto c = exec_cfg_from(J(R"({"spread_points": 12, "nada": 1, "sl_mode": "money", "sizing": "risk"})"));
  EXPECT_EQ(c.spread_points, 12.0);
  EXPECT_EQ(c.sizing, "fixed");  // the configuration's own normalisation still applies
}

// The account is returned only when the saved symbol, whatever its case, and the broker both match
// the context. A broker missing on either side counts as no match, and a null run or a factory
// without a chosen account also gives an empty string.
TEST(ContaDaFabricaAgora, OnlyWhileTheFactoryMinesTheSameAsset) {
  // The configuration is nested as text: config_json holds a JSON string that has to be parsed
  // again to reach "saved".
  auto run = [](const char* saved) { return Json{{"config_json", std::string(R"({"saved": )") + saved + "}"}}; };
  const Json ctx = J(R"({"symbol": "EURUSD", "broker": "Broker-Demo"})");
  const struct {
    const char* nome;
    Json run;
    Json ctx;
    const char* conta;
  } casos[] = {
      {"same asset, symbol in lower case",
       run(R"({"symbol": "eurusd", "broker": "Broker-Demo", "builder": {"conta_custos": "Srv#7"}})"), ctx, "Srv#7"},
      {"another broker", run(R"({"symbol": "EURUSD", "broker": "Other", "builder": {"conta_custos": "Srv#7"}})"), ctx,
       ""},
      {"no account chosen", run(R"({"symbol": "EURUSD", "broker": "Broker-Demo", "builder": {}})"), ctx, ""},
      {"the factory names no broker", run(R"({"symbol": "EURUSD", "builder": {"conta_custos": "Srv#7"}})"), ctx, ""},
      {"the context names no broker",
       run(R"({"symbol": "EURUSD", "broker": "Broker-Demo", "builder": {"conta_custos": "Srv#7"}})"),
       J(R"({"symbol": "EURUSD"})"), ""},
      {"the factory is gone", Json(nullptr), ctx, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(conta_da_fabrica_agora(c.run, c.ctx), c.conta);
  }
}

// The account named in exec wins; without one, the manifest's reference account is used. A key no
// longer in the manifest is still returned, with itself as label. Without a broker the manifest is
// not used, so Demo#2 is labelled by its bare key, and with neither broker nor key the result is
// null.
TEST(ContaDoContexto, TheChosenAccountElseTheReferenceOneWithItsLabel) {
  quarnet::testing::TempDir dados;
  ::setenv("QUARNET_DATA", dados.path().c_str(), 1);
  // Built from the same root as QUARNET_DATA, so that the lookup finds this manifest; the folder
  // has to exist before the manifest is written.
  const auto pasta = factory::data::asset_dir("EURUSD", "Broker", dados.path());
  std::filesystem::create_directories(pasta);
  factory::data::write_manifest(pasta, J(R"({"conta_ref": "Ref#1", "contas": {
      "Ref#1": {"servidor": "Broker-Live"},
      "Demo#2": {"demo": true, "simbolo": "EURUSD.a", "servidor": "Broker-Demo"}}})"));
  // The word for a demo account comes from i18n, so the expected label follows the current
  // language. Ref#1 has neither demo nor its own symbol, which is why its label is just the
  // server.
  const std::string demo = i18n::t("dados.conta.demo") + " \u00b7 EURUSD.a \u00b7 Broker-Demo";
  const struct {
    const char* nome;
    const char* ctx;
    Json conta;
  } casos[] = {
      {"no account chosen: the reference one", R"({"symbol": "EURUSD", "broker": "Broker"})",
       Json{{"chave", "Ref#1"}, {"rotulo", "Broker-Live"}, {"referencia", true}}},
      {"a demo account", R"({"symbol": "EURUSD", "broker": "Broker", "exec": {"conta_custos": "Demo#2"}})",
       Json{{"chave", "Demo#2"}, {"rotulo", demo}, {"referencia", false}}},
      {"an account removed since", R"({"symbol": "EURUSD", "broker": "Broker", "exec": {"conta_custos": "Old#3"}})",
       Json{{"chave", "Old#3"}, {"rotulo", "Old#3"}, {"referencia", false}}},
      {"no broker: the chosen key alone", R"({"symbol": "EURUSD", "exec": {"conta_custos": "Demo#2"}})",
       Json{{"chave", "Demo#2"}, {"rotulo", "Demo#2"}, {"referencia", false}}},
      {"no broker and no key", R"({"symbol": "EURUSD"})", Json(nullptr)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(conta_do_contexto(J(c.ctx)), c.conta);
  }
  ::unsetenv("QUARNET_DATA");
}

// Each spread becomes the measured value plus the account's offset, never under its floor or zero.
// Menos3Piso8 turns 10 into 7 and 1 into -2, and the floor lifts both to 8; Menos5 turns 1 into
// -4, held at 0.
TEST(MedidasDaConta, SpreadsMovedByTheAccountsOffsetAndFloor) {
  quarnet::testing::TempDir dados;
  ::setenv("QUARNET_DATA", dados.path().c_str(), 1);
  const auto pasta = factory::data::asset_dir("EURUSD", "Broker", dados.path());
  std::filesystem::create_directories(pasta);
  factory::data::write_manifest(pasta, J(R"({"conta_ref": "Ref#1", "spec": {"tick_size": 0.00001}, "contas": {
      "Ref#1": {"servidor": "Broker-Live"},
      "Menos3Piso8": {"delta_spread_pts": -3, "spread_min_pts": 8, "spec": {"min_lot": 0.1}},
      "Mais2": {"delta_spread_pts": 2},
      "Menos5": {"delta_spread_pts": -5}}})"));
  factory::medico::Medidas m;
  m.symbol = "EURUSD";
  m.tf = "M15";
  // The last number of each entry is the spread, 10 and 1 points; the one before it is the ATR,
  // which must come through unshifted.
  m.tfs = {{"M5", 10, 1.0, 5.0, 10.0}, {"M15", 10, 1.0, 9.0, 1.0}};
  m.spec = J(R"({"tick_size": 0.00001, "min_lot": 0.01, "swap_long": -2.0})");
  const struct {
    const char* chave;
    double m5, m15;
    // The account's own spec is laid over the measured one: Menos3Piso8 replaces min_lot with 0.1
    // in place and keeps swap_long. This is compact dump() text, so key order counts.
    const char* spec;
  } casos[] = {
      {"Menos3Piso8", 8.0, 8.0, R"({"tick_size":1e-05,"min_lot":0.1,"swap_long":-2.0})"},
      {"Mais2", 12.0, 3.0, R"({"tick_size":1e-05,"min_lot":0.01,"swap_long":-2.0})"},
      {"Menos5", 5.0, 0.0, R"({"tick_size":1e-05,"min_lot":0.01,"swap_long":-2.0})"},
      {"Sumiu#9", 10.0, 1.0, R"({"tick_size":1e-05,"min_lot":0.01,"swap_long":-2.0})"},  // vanished: unchanged
      {"Ref#1", 10.0, 1.0, R"({"tick_size":1e-05,"min_lot":0.01,"swap_long":-2.0})"},
      {"", 10.0, 1.0, R"({"tick_size":1e-05,"min_lot":0.01,"swap_long":-2.0})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.chave);
    const auto a = medidas_da_conta(m, "EURUSD", "Broker", Json(c.chave));
    // Fatal on failure, because the next checks index both entries.
    ASSERT_EQ(a.tfs.size(), 2u);
    EXPECT_EQ(a.tfs[0].tf, "M5");
    EXPECT_DOUBLE_EQ(a.tfs[0].spread_pts, c.m5);
    EXPECT_DOUBLE_EQ(a.tfs[1].spread_pts, c.m15);
    EXPECT_EQ(a.tfs[1].atr_pts, 9.0);
    EXPECT_EQ(a.spec.dump(), c.spec);
  }
  EXPECT_EQ(m.tfs[0].spread_pts, 10.0);  // the measures given stay as they were
  EXPECT_EQ(m.spec["min_lot"], 0.01);
  ::unsetenv("QUARNET_DATA");
}

}  // namespace
}  // namespace quarnet::app::server
