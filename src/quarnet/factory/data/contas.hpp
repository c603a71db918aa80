#pragma once
// Trading accounts as the data folder keeps them: the account key, the readers of a manifest's
// linked accounts ("contas", "conta_ref"), the mining costs of a linked account in the reference
// account's points, the terminal accounts file "_contas_mt5.json" and the broker server time-zone
// file "_fusos_mt5.json". Every reader is lenient: a missing, unreadable or mistyped file or member
// reads as empty, never as an error.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::data {

inline constexpr std::string_view ARQUIVO_DE_FUSOS = "_fusos_mt5.json";
inline constexpr std::string_view ARQUIVO_DE_CONTAS = "_contas_mt5.json";
// Time-zone members of an account entry.
inline constexpr std::array<std::string_view, 5> CAMPOS_DO_FUSO{"empresa", "fuso_s", "fuso_medido_em", "fuso_verao_s",
                                                                "fuso_inverno_s"};

// ---- Account entries of a manifest --------------------------------------------------------------
// "servidor" (trimmed) + "#" + login as an integer (0 when missing or empty); "" without a server.
// py::ValueError when the login is not a whole number.
std::string chave(const py::Json& conta);
// The manifest's "contas" object itself, or an empty object (not attached to anything) when the
// manifest or its "contas" is not an object.
const py::Json& do_manifesto(const py::Json& man);
// str(man["conta_ref"]), "" when missing, empty or when the manifest is not an object.
std::string referencia(const py::Json& man);
// Costs of mining with a linked account other than the reference one: null for an empty key or the
// reference key; py::KeyError (payload the key) when the key is not linked; else the record chave,
// spec (in reference points), commission_per_lot, spread_delta_points, spread_floor_points, simbolo,
// servidor, demo. py::ValueError when a stored number does not convert.
py::Json custos_para_minerar(const py::Json& man, std::string_view chave_conta);

// The ten contract members an account entry keeps of a symbol contract.
inline constexpr std::array<std::string_view, 10> CAMPOS_DA_SPEC{
    "digits", "tick_size", "point_value", "min_lot", "lot_step",
    "min_stop_pts", "swap_long", "swap_short", "swap_mode", "swap_3x_day"};
// Largest accepted change of a linked account's spread offset, in reference points.
inline constexpr double LIMITE_SPREAD_PTS = 2.0;
// The CAMPOS_DA_SPEC members `spec` has, in that order, values unchanged; {} for null or empty.
py::Json spec_compacta(const py::Json& spec);
// A new account entry: corretora, servidor, login, demo, moeda of the account record, the symbol
// in the account's terminal, the terminal path ("" for null), the compact spec, the commission and
// the measurement's offsets, bar count, scatter and spreads (0.0, 0, {}, null without one).
py::Json entrada(const py::Json& conta, std::string_view simbolo, const py::Json& terminal, const py::Json& spec,
                 const py::Json& comissao = 0.0, const py::Json& medida = nullptr);
// Notes a measured server clock offset on an entry, in place: the trimmed company name always,
// then (offset not null) fuso_s, fuso_medido_em and the New York season's member at `quando`
// (none when `quando` is no date-time). Returns `e`.
py::Json& anotar_fuso(py::Json& e, const py::Json& fuso_s, std::string_view quando, const py::Json& conta = nullptr);

// ---- Feed measurement against the reference series -----------------------------------------------
inline constexpr double TOL_PTS_MIN = 1.0;
inline constexpr double TOL_PTS_MAX = 4.0;
inline constexpr double FRACAO_DO_SPREAD = 0.25;
inline constexpr double FRACAO_DO_MOVIMENTO = 0.7;
inline constexpr double LARGURA_MIN_TOL = 2.0;
inline constexpr int64_t MIN_BARRAS_EM_COMUM = 1000;
// Days of the reference series an account is measured on before it is linked.
inline constexpr int64_t JANELA_DE_MEDIDA_DIAS = 30;
inline constexpr int64_t MIN_BARRAS_NA_CONFERENCIA = 60;
inline constexpr double FOLGA_DA_LIGACAO = 1.5;

// The market root of a symbol name (the symbol anatomy's `mercado`); "" when it has none.
std::string raiz(std::string_view simbolo);
// The names of `nomes` with the market root of `simbolo_ref`, ordered by (0 for the same name in
// upper case, 1 for one beginning with it, 2 else; then the name by code points). Stable.
std::vector<std::string> candidatos(std::optional<std::string_view> simbolo_ref, const std::vector<std::string>& nomes);
// A quarter of the reference's typical spread clamped to [1, 4]; 4 when it is not a finite number.
double tolerancia_pts(const py::Json& spread_tipico_ref);
// floor(x + 0.5).
int64_t arred(double x);
// p95 - p5 of the reference's one-minute mid-price steps in points; 0.0 with under 3 bars or under
// 10 finite steps.
double movimento_de_um_minuto(const OhlcvView& ref, double tick);
// The measurement record of an account's feed against the reference on their common bar times:
// barras, tol_pts, bate, motivo ("sem_dias", "nao_bate" or ""), delta_bid, delta_spread_pts,
// dif_preco_medio_pts, dispersao (9 members), spread_min_pts, spread_tipico_pts and, when
// compared, afastamento_pts. A tick of 0 counts as 0.01; a tick_conta of 0 or none gives factor 1.
py::Json medir(const OhlcvView& ref, const OhlcvView& conta, double tick, int64_t minimo = MIN_BARRAS_EM_COMUM,
               std::optional<double> tick_conta = std::nullopt, double teto_minimo = 0.0);
// Whether a matching measurement shows the very series: |delta_bid| <= tick * 1.000001 and
// |delta_spread_pts| <= 1.
bool mesma_serie(const py::Json& med, double tick);

// ---- Reference points ---------------------------------------------------------------------------
// Account tick / reference tick, or 1.0 when either is missing or not positive.
double fator_de_pontos(const py::Json& spec_conta, const py::Json& tick_ref);
// A copy of an account's contract record in reference points: no tick_size or digits, min_stop_pts
// (and the swaps when swap_mode is "pontos" or empty) scaled by the point factor, rounded to 6
// decimals. py::ValueError when a scaled value is not a number.
py::Json spec_nos_pontos_da_referencia(const py::Json& spec_conta, const py::Json& tick_ref);

// An account's bars as the reference series: prices minus delta_bid, rounded (numpy's around) to
// `digitos` decimals; spread times `fator` plus delta_spread_pts, rounded to 6 decimals, floored at
// max(0, piso) (NaN stays NaN). time, volume and a missing spread are kept as they are.
Ohlcv para_referencia(const OhlcvView& ohlcv, std::optional<double> delta_bid, std::optional<double> delta_spread_pts,
                      int64_t digitos, std::optional<double> fator = 1.0, std::optional<double> piso = std::nullopt);

// ---- Ongoing feed check --------------------------------------------------------------------------
// A time as naive nanoseconds: a number as it is; an ISO text without a zone as written, with a
// zone converted to UTC. py::ValueError for anything else.
TimeNs utc_ns(const py::Json& x);
// The measurement of fetched bars against the stored series on their overlap ending at `ate`
// (minimum MIN_BARRAS_NA_CONFERENCIA, lowest ceiling FOLGA_DA_LIGACAO x the width at linking).
py::Json conferir(const OhlcvView& arquivo, const OhlcvView& convertidas, TimeNs ate, double tick,
                  std::optional<double> largura_ligacao = std::nullopt);

// ---- Pause pattern and clock check ---------------------------------------------------------------
inline constexpr int64_t PAUSA_MIN = 15;
inline constexpr int64_t PAUSA_MAX = 1200;
using Par = std::pair<int64_t, int64_t>;
struct Pausas {
  std::vector<Par> diarias;   // (stop hour, resume hour)
  std::vector<Par> semanais;  // (weekday, resume hour)
};
// The daily and weekly pauses between consecutive bar times (seconds dropped), in time order.
Pausas pausas(std::span<const TimeNs> tempos);
// The value met most often (the first met among equals) when it occurs at least twice and makes at
// least `fracao` of all values; else nullopt.
std::optional<int64_t> moda(const std::vector<int64_t>& valores, double fracao = 0.6);
std::optional<Par> moda(const std::vector<Par>& valores, double fracao = 0.6);
struct PadraoDePausas {
  // (stop hour or none, resume hour), or none.
  std::optional<std::pair<std::optional<int64_t>, int64_t>> diaria;
  std::optional<Par> semanal;  // (weekday, resume hour)
};
PadraoDePausas padrao_de_pausas(std::span<const TimeNs> tempos);
struct Relogio {
  bool confere = true;
  std::optional<int64_t> hora;
  std::optional<int64_t> hora_nova;
};
// Whether new bars (after the last stored one) keep the stored pause hours.
Relogio relogio_confere(const PadraoDePausas& padrao, TimeNs ultima, std::span<const TimeNs> novas);

// ---- Files of the data folder -------------------------------------------------------------------
// root / "_fusos_mt5.json" (data_dir() for an empty root).
std::filesystem::path arquivo_de_fusos(const std::filesystem::path& root = {});
// The server time-zone registry: canonical server name -> record (fuso_s, medido_em, empresa,
// fuso_verao_s, fuso_inverno_s), or an empty object when the file cannot be used.
py::Json fusos_conhecidos(const std::filesystem::path& root = {});
// data_dir() / "_contas_mt5.json".
std::filesystem::path arquivo_de_contas();
// Terminal key -> account record, in file order; an empty object when the file cannot be used.
py::Json contas_conhecidas();

// The terminal key of a terminal path: the path normalised as a Windows path, then lower-cased;
// surrounding blanks are kept. "" for a missing or empty path.
std::string chave_do_terminal(std::optional<std::string_view> caminho);
// The account last seen at a terminal, or null (also when the stored value is not an object).
py::Json conta_do_terminal(std::optional<std::string_view> caminho);
// Stores `conta` as the account last seen at the terminal `caminho`; writes only when the entry
// changes, atomically (temporary ".contas-*.tmp"). An unreadable accounts file is kept aside (logged)
// before it is replaced. Write errors reach the caller.
void guardar_conta_do_terminal(std::optional<std::string_view> caminho, const py::Json& conta);

// One server's stored record (server name or key), or null when it has no measured "fuso_s".
py::Json fuso_salvo_do_servidor(std::string_view servidor, const std::filesystem::path& root = {});
// Stores a measured offset for the account's server: "servidor", "fuso_s", "medido_em", "empresa"
// when known and the New York season's member; other members stay. Silent on every failure; the
// whole read-change-write runs under one lock. py::TypeError for an account record that is not an
// object.
void guardar_fuso_do_servidor(const py::Json& conta, const py::Json& fuso_s, const py::Json& quando,
                              const std::filesystem::path& root = {});
// Copies into `novo` each CAMPOS_DO_FUSO member that `antigo` has and `novo` lacks.
py::Json& manter_fuso(py::Json& novo, const py::Json& antigo);

// The JSON object of a file, or null when the file is missing, unreadable, not UTF-8 or not JSON.
// Parsed files are kept by path and checked against the file's inode, size and modification time
// on every call, so a changed file is read again.
std::shared_ptr<const py::Json> ler_json_lembrado(const std::filesystem::path& p);
// Forgets every remembered file (measurements of a first call).
void esquecer_lembrados();

}  // namespace quarnet::factory::data
