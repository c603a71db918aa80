#pragma once
// How the factory routes find a factory and read, store, serve and label its configuration
// document (the wizard's request body kept as "saved"), plus the small context helpers of the
// mining start.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/server/modelos.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/settings/bounds.hpp"

namespace quarnet::app::server {

// The factory's record, or none when there is none or it is the Central's internal factory.
std::optional<factory::bank::RunRecord> fabrica_registrada(factory::bank::Databank& b, int64_t run_id);
// The same record's stored columns, or null.
py::Json fabrica(factory::bank::Databank& b, int64_t run_id);
// The configuration document of a record: an empty object when missing, empty or unreadable.
py::Json config_da_run(const py::Json& run);
// A copy without the request-only members; a robustness-only request goes back to continuous.
py::Json saved_sem_pedido(const py::Json& saved);
// What to store as "saved": every field of the request, request-only members removed, and the
// base idea (the request's own, trimmed and cut to IDEIA_MAX, else the one already stored).
py::Json saved_da_fabrica(const MineIn& body, const py::Json& run);
// The record with its config_json cleaned of request-only members; byte for byte unchanged when
// already clean.
py::Json& config_servida(py::Json& r);
// The record served and labelled: preset, preset_label, ideia_override.
py::Json& rotular_run(py::Json& r);

// What a factory's record keeps from requests is bounded where it is stored, whatever the route:
// every list of factories carries every record, and every start reads its configuration whole.
// The configuration's `saved` document (and what a request lays over it).
inline constexpr settings::DocumentBounds LIMITES_DA_CONFIGURACAO{256 * 1024, 12, 1024, 8192};
// A symbol or a timeframe kept as the factory's column, in characters (a broker's symbol name is
// far shorter).
inline constexpr std::size_t SIMBOLO_MAX = 64;
// Factories in one bank, and the bytes their stored configurations take together in the factories
// list (each a JSON text there, its quotes and backslashes escaped again); of those, the last
// RESERVA_DO_COMPUTADOR only this computer's own requests may take, so that a device filling the
// rest never keeps the owner from saving a new factory's configuration.
inline constexpr std::size_t FABRICAS_MAX = 1000;
inline constexpr std::size_t CONFIGURACOES_MAX = std::size_t{16} << 20;
inline constexpr std::size_t RESERVA_DO_COMPUTADOR = std::size_t{2} << 20;
// The bytes a stored configuration text takes in the factories list: its own, plus one for each
// quote and backslash escaped again there.
std::size_t bytes_na_lista(std::string_view texto);

// 422 in words for the first bound of the configuration `doc` passes, naming the key (`nome`
// followed by the keys that lead to it; the configuration itself, in the reader's language, when
// `nome` is empty and the fault is the whole document).
void conferir_configuracao(const py::Json& doc, std::string_view nome);
// 422 in words for a name past NOME_MAX characters, a symbol or a timeframe past SIMBOLO_MAX.
void conferir_registro(const std::string& nome, const std::string& simbolo = "", const std::string& tf = "");
// Databank::atualizar_config through the bounds: what `mudar` returns is refused (422, nothing
// written) when its `saved` passes LIMITES_DA_CONFIGURACAO, the symbol or timeframe passes
// SIMBOLO_MAX, or, when it grows, the bank's configurations together would pass CONFIGURACOES_MAX
// in the list (less RESERVA_DO_COMPUTADOR for a request that came `pela_rede`).
py::Json guardar_config(factory::bank::Databank& b, int64_t run_id,
                        const std::function<py::Json(py::Json)>& mudar, bool pela_rede,
                        const py::Json& simbolo = nullptr, const py::Json& tf = nullptr);
// Databank::set_run_config through the same bounds.
void guardar_campos(factory::bank::Databank& b, int64_t run_id, const py::Json& campos, bool pela_rede);
// A new factory (created or duplicated) with `config`, through the same bounds and refused (422)
// once the bank holds FABRICAS_MAX factories.
int64_t nova_fabrica(factory::bank::Databank& b, const std::string& nome, const std::string& simbolo,
                     const std::string& tf, bool pela_rede, const py::Json& config = nullptr);

// The request of a robustness-only run: the configuration saved with the strategies' birth session
// (ctx_ses["saved"]) with today's funnel choices (checks, rigor, catalogue stages, walk-forward mode,
// neighbour lists), robustness-only on, not continuous, the request's ids. `body` itself (as a
// validated MineIn) when nothing was saved at birth. Its numbers are judged as a request's are
// (conferir_numeros); a saved configuration that no longer validates otherwise is an unexpected
// failure (std::runtime_error).
MineIn corpo_da_robustez(const MineIn& body, const py::Json& ctx_ses, const py::Json& run);

// One row per changed context field: campo, rotulo (translated), de, para.
py::Json mudancas_de_contexto(const py::Json& atual, const py::Json& novo);
// The blocks mining may use, narrowed to those the MQL5 export can write (an empty list becomes
// the catalogue's enabled blocks), unless the builder allows the others.
std::vector<std::string> so_exportaveis(const std::vector<std::string>& only, const py::Json& builder);
// The price-data folder (created when missing).
std::string pasta_de_dados();

}  // namespace quarnet::app::server
