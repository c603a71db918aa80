#pragma once
// Markets across brokers and the cross-market stage.
//
// Brokers spell one market many ways (#EURUSD, EURUSD.ecn, EURUSDm, US30CASH, NAS100, GOLD). A
// symbol is taken apart into prefix, root and suffix; `mercado` is the name shown to the user and
// `canon` the canonical root by which the same market is matched across brokers and its peer
// markets are looked up. Installed assets get a base asset (`ativo_base`), peers are suggested and
// resolved to installed folders, and the stage replays a candidate on each peer with the peer's
// contract and the candidate's account costs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/data/aliases.hpp"
#include "quarnet/factory/data/simbolos.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::funnel {

namespace crossmarket {

// ---- Tables ---------------------------------------------------------------------------------------
// The symbol anatomy lives with the price data; its names stay usable here.
using data::alfanum;
using data::apelido;
using data::apelidos_da_fabrica;
using data::decoracao_de_conta;
using data::DECORACOES;
using data::MARCAS;
using data::mercado;
using data::Partes;
using data::partes;
using data::PREFIXOS;
using data::SUFIXOS_COLADOS;
// Loose contract-size or account suffixes that `canon` cuts off the root (the first that fits).
inline constexpr std::array<std::string_view, 4> SUFIXOS_FOLGADOS = {"MICRO", "MINI", "STD", "PLUS"};
// The shared market aliases (alias -> canonical root), in their order.
using data::ALIASES;
// Peer markets of a canonical root, in order.
struct Vizinhanca {
  std::string_view raiz;
  std::array<std::string_view, 3> pares;
  std::size_t n;
  std::span<const std::string_view> vizinhos() const { return {pares.data(), n}; }
};
inline constexpr std::array<Vizinhanca, 9> NEIGHBOURS = {{
    {"XAUUSD", {"XAGUSD", "XAUEUR", "US100"}, 3},
    {"XAGUSD", {"XAUUSD", "US100"}, 2},
    {"US100", {"US500", "GER40", "US30"}, 3},
    {"US500", {"US100", "US30"}, 2},
    {"US30", {"US500", "US100"}, 2},
    {"GER40", {"US500", "US100"}, 2},
    {"EURUSD", {"GBPUSD", "USDCHF"}, 2},
    {"GBPUSD", {"EURUSD"}, 1},
    {"BTCUSD", {"ETHUSD"}, 1},
}};
// The peers of a root, empty when the root is not a key.
std::span<const std::string_view> vizinhos_de(std::string_view raiz);
// The 24 known roots: every alias value, every NEIGHBOURS key and "XAUEUR".
bool conhecido(std::string_view raiz);
const std::vector<std::string>& conhecidos();

// ---- Symbol anatomy -----------------------------------------------------------------------------------
// The canonical market root, upper case; "" without a root.
std::string canon(std::string_view symbol);

// ---- Base asset ---------------------------------------------------------------------------------------
// The known root of the symbol; else, with a broker and a data folder, what the asset's manifest
// names ("mt5_symbol", "symbol", then the catalogue entry whose name is spec.name); else canon.
std::string ativo_base(std::string_view symbol, std::string_view broker = {}, std::string_view data_dir = {});
// ativo_base of an asset id ("SYMBOL__broker", or a path to its folder).
std::string ativo_base_do_id(std::string_view aid, std::string_view data_dir = {});
bool mesmo_ativo(std::string_view a, std::string_view b, std::string_view data_dir = {});

// ---- Peers --------------------------------------------------------------------------------------------
// Why `para` is a peer of `de`, in the language in force ("vizinho.<de>.<para>").
std::string porque(std::string_view de, std::string_view para);
// {"symbol", "why"} for each peer of the symbol's root.
py::Json suggest(std::string_view symbol);
// Asset folders of the data folder that hold M1.csv, in code-point order ("_" folders skipped).
// A folder that does not exist gives none; one outside the data folder is refused (ErroDeTela
// "erro.pasta_fora_dos_dados").
std::vector<std::string> available(std::string_view data_dir, std::string_view timeframe = {});
// Installed folders of the symbol's peers (never of its own market), each with its reason.
std::vector<std::pair<std::string, std::string>> resolve(std::string_view symbol, std::string_view timeframe,
                                                         std::string_view data_dir);

// ---- Peer execution settings ------------------------------------------------------------------------
// The candidate's settings with the peer's contract (its terminal contract, "corretora", or the
// catalogue's, "catalogo") and then the candidate's account costs as the peer's manifest records them.
std::pair<backtest::ExecConfig, std::string> exec_do_vizinho(const backtest::ExecConfig& base, std::string_view sym,
                                                             std::string_view brk, std::string_view data_dir);
backtest::ExecConfig custos_da_conta_no_vizinho(const backtest::ExecConfig& ex, const backtest::ExecConfig& base,
                                                const py::Json& man, bool cobra_swap);

// ---- Stage helpers ---------------------------------------------------------------------------------
inline constexpr double COBERTURA_MIN = 0.5;
// First and last bar time of the candidate's whole series; none without two times.
std::optional<std::pair<py::TimeNs, py::TimeNs>> janela(const Context& ctx);
struct Recorte {
  std::optional<data::Ohlcv> serie;  // the bars inside the window (none when no bar falls inside)
  std::optional<py::TimeNs> primeiro, ultimo;
  double cobertura = 0.0;            // span of the bars inside over the window's span, 0..1
};
Recorte recorte(const data::OhlcvView& dado, std::pair<py::TimeNs, py::TimeNs> jan);
// The peer name of a target: the last path component (trailing separators and a drive dropped),
// or the whole text when that is empty.
std::string nome_do_alvo(std::string_view alvo);

}  // namespace crossmarket

// The candidate replayed on each xm_symbols peer over its own window.
StageResult stage_cross_market(const genome::Genome& genome, Context& ctx);

}  // namespace quarnet::factory::funnel
