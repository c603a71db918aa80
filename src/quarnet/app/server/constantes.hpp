#pragma once
// Constants of the local server and the location of the strategy bank.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace quarnet::app::server {

inline constexpr std::string_view DB_ENV = "QUARNET_DB";
// ~/.quarnet/databank.sqlite (home folder read once).
const std::string& DEFAULT_DB();
// The bank file: $QUARNET_DB when set and not empty (as given), else DEFAULT_DB(). The folder that
// holds it is created at every call; failures throw std::filesystem::filesystem_error.
std::string db_path();

// Front-end files on disk: the "web" folder beside the executable.
std::filesystem::path STATIC_DIR();

inline constexpr int PORTA = 8770;

// Longest name of a bank or a portfolio, in characters.
inline constexpr std::size_t NOME_MAX = 200;
// Longest base idea of a factory, in characters after trimming.
inline constexpr int IDEIA_MAX = 60;
// Members of a mining request that belong to that request only (never kept with the factory).
inline constexpr std::array<std::string_view, 2> SO_DO_PEDIDO{"so_robustez", "robustez_ids"};
// Builder members that make up the robustness funnel.
inline constexpr std::array<std::string_view, 3> DA_ESTEIRA{"checks", "rigor", "etapas_do_catalogo"};
// Builder members that name peer symbols and other timeframes.
inline constexpr std::array<std::string_view, 2> DOS_VIZINHOS{"xm_symbols", "mtf_timeframes"};
// Metric keys holding a profit factor; removed from strategies measured before money-based PF.
inline constexpr std::array<std::string_view, 7> PF_EM_R{"pf", "pf_is", "pf_oos", "pf_oos2",
                                                         "is_oos.pf_is", "is_oos.pf_oos", "oos2.pf_oos2"};

// Gate parameters that a factory's robustness checks may set, with the kind each converts to.
enum class TipoDoPortao { real, inteiro, booleano };
inline constexpr std::array<std::pair<std::string_view, TipoDoPortao>, 45> GATE_PARAMS{{
    {"min_pf", TipoDoPortao::real},
    {"min_pf_is", TipoDoPortao::real},
    {"min_pf_oos", TipoDoPortao::real},
    {"min_retdd", TipoDoPortao::real},
    {"bh_min_ratio", TipoDoPortao::real},
    {"pendente_ilegal_max_pct", TipoDoPortao::real},
    {"stab_survival_pct", TipoDoPortao::real},
    {"stab_vary_pct", TipoDoPortao::real},
    {"mc_profitable_pct", TipoDoPortao::real},
    {"mc_jitter_std", TipoDoPortao::real},
    {"mc_ruin_pct", TipoDoPortao::real},
    {"mc_min_retdd", TipoDoPortao::real},
    {"mc_retdd_vs_orig_pct", TipoDoPortao::real},
    {"whatif_remove_pct", TipoDoPortao::real},
    {"rob_survival_pct", TipoDoPortao::real},
    {"cen_lote_fixo_valor", TipoDoPortao::real},
    {"wfm_pct_profitable_runs", TipoDoPortao::real},
    {"wfm_max_profit_run", TipoDoPortao::real},
    {"wfm_max_dd_run", TipoDoPortao::real},
    {"stab_guarda_mediana_pct", TipoDoPortao::real},
    {"stab_guarda_p25_pct", TipoDoPortao::real},
    {"mc_retdd_p5_min", TipoDoPortao::real},
    {"mc_hist_guarda_mediana_pct", TipoDoPortao::real},
    {"mc_hist_guarda_p10_pct", TipoDoPortao::real},
    {"whatif_guarda_pct", TipoDoPortao::real},
    {"stress_spread2_guarda_pct", TipoDoPortao::real},
    {"mc_hist_retdd_vs_orig_pct", TipoDoPortao::real},
    {"min_trades", TipoDoPortao::inteiro},
    {"min_trades_oos", TipoDoPortao::inteiro},
    {"max_consec_losses", TipoDoPortao::inteiro},
    {"mc_simulations", TipoDoPortao::inteiro},
    {"cen_um_lado_min_trades", TipoDoPortao::inteiro},
    {"cen_max_dia", TipoDoPortao::inteiro},
    {"mtf_min_profitable", TipoDoPortao::inteiro},
    {"xm_require_profitable", TipoDoPortao::inteiro},
    {"wfm_min_trades_run", TipoDoPortao::inteiro},
    {"wf_matrix_runs", TipoDoPortao::inteiro},
    {"wf_matrix_oos", TipoDoPortao::inteiro},
    {"mc_hist_rodadas", TipoDoPortao::inteiro},
    {"require_oos_positive", TipoDoPortao::booleano},
    {"cen_sem_melhores", TipoDoPortao::booleano},
    {"cen_um_lado", TipoDoPortao::booleano},
    {"cen_por_dia", TipoDoPortao::booleano},
    {"cen_alternados", TipoDoPortao::booleano},
    {"cen_lote_fixo", TipoDoPortao::booleano},
}};
// Floors of gate parameters after conversion.
inline constexpr std::array<std::pair<std::string_view, double>, 2> PISO_DO_PORTAO{
    {{"min_pf_is", 1.0}, {"min_pf_oos", 1.0}}};
// The base criteria that the factory adjustment writes into the in-sample/out-of-sample check.
inline constexpr std::array<std::string_view, 4> CRITERIOS_BASE{"min_pf_is", "min_pf_oos", "min_trades",
                                                               "min_trades_oos"};

// The methods whose origin the origin guard judges.
inline constexpr std::array<std::string_view, 4> METODOS_QUE_MUDAM{"DELETE", "PATCH", "POST", "PUT"};
// Method in any case is one of METODOS_QUE_MUDAM.
bool metodo_que_muda(std::string_view metodo);
// A "host" value naming this computer, matched whole in any case: localhost, 127.0.0.1 or [::1],
// optionally ":" and one to five digits.
bool host_e_local(std::string_view host);

}  // namespace quarnet::app::server
