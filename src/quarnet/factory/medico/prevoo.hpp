#pragma once
// The doctor's pre-flight: the factory's settings document (`builder`, the wizard's document) held
// against measured facts of the market, one finding per rule that has something to say. Findings
// are rendered in the current language when they are built. Nothing here keeps state: several
// requests may run the rules at once.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/data/windows.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::medico {

// The measures of one timeframe in the measured window.
struct MedidasTF {
  std::string tf;           // "M5", "M15", "M30", "H1"
  int64_t barras = 0;       // bars in the window
  double barras_mes = 0.0;  // bars per average month of 30.44 days
  double atr_pts = 0.0;     // median of the 14-bar average true range, in points
  double spread_pts = 0.0;  // median spread, in points
};

// The measures of one market and window. A point is one tick size of the contract.
struct Medidas {
  std::string symbol;
  std::string tf;                      // the factory's timeframe
  std::vector<MedidasTF> tfs;          // measured timeframes, shortest first
  std::map<int, double> amp_por_hora;  // hour of the server clock -> median 15-minute range in %
  py::Json spec = py::Json::object();  // contract fields by name
};

// One finding; 0 is the gravest level.
struct Diag {
  int nivel = 0;
  std::string icone;
  std::string frase;
  std::string porque;
  py::Json sugestao = py::Json::object();  // settings keys -> proposed values
  py::Json medidas = py::Json::object();   // the numbers behind the finding
  // {"nivel", "icone", "frase", "porque", "sugestao", "medidas"} in this order.
  py::Json as_dict() const;
};
constexpr auto json_members(const Diag*) {
  return std::tuple{py::member("nivel", &Diag::nivel),       py::member("icone", &Diag::icone),
                    py::member("frase", &Diag::frase),       py::member("porque", &Diag::porque),
                    py::member("sugestao", &Diag::sugestao), py::member("medidas", &Diag::medidas)};
}

inline constexpr std::string_view AVISO = "\u26A0";    // ⚠
inline constexpr std::string_view LOSANGO = "\u25C7";  // ◇

inline constexpr double SLIPPAGE_PTS = 3.0;  // per fill; a round trip pays the spread and twice this
inline constexpr double CUSTO_AVISO = 0.035;
inline constexpr double CUSTO_FORTE = 0.06;
inline constexpr std::pair<double, double> ATR_MIN_MAX{1.5, 5.0};
inline constexpr double ATR_MIN = ATR_MIN_MAX.first;
inline constexpr double ATR_MAX = ATR_MIN_MAX.second;
inline constexpr std::pair<double, double> ATR_SUGERIDO{2.1, 3.1};
inline constexpr std::pair<double, double> FAIXA_RISCO_PADRAO{6.0, 20.0};

// `sl_mode`, "pips" when missing or empty.
std::string _sl_modo(const py::Json& builder);
// The middle of `sl_range` in points: times the ATR in mode "atr", as is in mode "pips", 0.0 in any
// other mode. A missing or empty range counts as [0, 0]; numeric texts count as numbers, anything
// else throws.
double _stop_medio_pts(const py::Json& builder, const MedidasTF& t);
// The factory timeframe's measures; throws py::KeyError when it was not measured.
const MedidasTF& _tf(const Medidas& m);
// A fraction as a percentage with one decimal; a whole number; both in the user's number format.
std::string _pct(double x);
std::string _n(double x);

using Achado = std::optional<Diag>;

Achado r_custo(const py::Json& builder, const Medidas& m);
Achado r_stop_atr(const py::Json& builder, const Medidas& m);
Achado r_banda_filtro(const py::Json& builder, const Medidas& m);
Achado r_teto_frequencia(const py::Json& builder, const Medidas& m);
Achado r_tf_alternativo(const py::Json& builder, const Medidas& m);
Achado r_sessao_viva(const py::Json& builder, const Medidas& m);
Achado r_swap_direcional(const py::Json& builder, const Medidas& m);
Achado r_swap_permanencia(const py::Json& builder, const Medidas& m);
// When the two shares sum to 100 the first out-of-sample slice is empty and takes no part.
Achado r_dados_suficientes(const py::Json& builder, const Medidas& m, double is_pct = data::IS_PCT_PADRAO,
                           double oos2_pct = data::OOS2_PCT_PADRAO);
Achado r_lote_risco(const py::Json& builder, const Medidas& m,
                    std::pair<double, double> faixa_risco = FAIXA_RISCO_PADRAO);
Achado r_spread_honesto(const py::Json& builder, const Medidas& m);

// What the driver hands every rule besides the settings and the measures.
struct ArgsPrevoo {
  std::pair<double, double> faixa_risco = FAIXA_RISCO_PADRAO;
  double is_pct = data::IS_PCT_PADRAO;
  double oos2_pct = data::OOS2_PCT_PADRAO;
};

struct RegraPrevoo {
  std::string_view nome;
  Achado (*regra)(const py::Json& builder, const Medidas& m, const ArgsPrevoo& args);
};

// The rules in the order they run.
extern const std::array<RegraPrevoo, 11> REGRAS_PREVOO;

// Every rule of REGRAS_PREVOO over the same settings and measures; a rule that throws gives no
// finding and the others go on. The findings, gravest first; a stable order within a level.
std::vector<Diag> regras_prevoo(const py::Json& builder, const Medidas& m,
                                std::pair<double, double> faixa_risco = FAIXA_RISCO_PADRAO,
                                double is_pct = data::IS_PCT_PADRAO, double oos2_pct = data::OOS2_PCT_PADRAO);

}  // namespace quarnet::factory::medico
