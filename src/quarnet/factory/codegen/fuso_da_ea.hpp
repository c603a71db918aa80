#pragma once
// The broker-server time zone of a strategy, for its report and its exported expert advisor:
//  * how much the zone matters to the strategy (group, hourly flag, relevance, day-cut candle);
//  * FusoMinerado, the zone a mining run was made with, and the lenient readers that build it from
//    manifests, account entries and the server registry;
//  * the zone derived from an asset's manifest, its siblings on the same servers and the registry;
//  * the stamp written on a mining run, read back, completed and re-stamped;
//  * the comparison with the account used now, and the translated texts of the section.
// Offsets are whole seconds east of UTC; instants whole seconds since the Unix epoch (UTC).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::codegen {

// ---- Relevance of the zone to a strategy ------------------------------------------------------

// Timeframes whose bars start at the broker's midnight; blocks that follow the broker's calendar
// day; timeframes a whole-hour shift leaves unchanged; blocks that read the server clock.
inline constexpr std::array<std::string_view, 4> TFS_DO_CORTE{"H4", "D1", "W1", "MN1"};
const std::vector<std::string_view>& BLOCOS_DO_CORTE();
inline constexpr std::array<std::string_view, 12> TFS_LIVRES{"M1",  "M2",  "M3",  "M4",  "M5",  "M6",
                                                             "M10", "M12", "M15", "M20", "M30", "H1"};
const std::vector<std::string_view>& BLOCOS_DO_RELOGIO();
// Blocks whose values do not depend on the server clock (sorted, for binary search). The three
// block lists are made from the zone column of the block list (genome/block_list.hpp).
const std::vector<std::string_view>& BLOCOS_LIVRES();

// Lazy depth-first walk over a genome's entry, entry_anchor, entry_range and exit_rule on an
// explicit stack (deep trees cannot exhaust the call stack); a consumer that stops early stops
// the walk.
class Caminhada {
 public:
  explicit Caminhada(const genome::Genome* g);
  // The next node, or nullptr at the end.
  const genome::Node* proximo();

 private:
  std::vector<const genome::Node*> pilha_;
};

// 1 when the chart timeframe (trimmed, upper) is in TFS_DO_CORTE, or an indicator's timeframe
// (upper only, blanks kept) is, or an indicator's block is in BLOCOS_DO_CORTE; else 2.
int grupo_do_fuso(const genome::Genome* g, std::string_view timeframe = "");
// The chart (trimmed) or an indicator (upper only) reads "H1".
bool usa_h1(const genome::Genome* g, std::string_view timeframe = "");
// Session window, session mask or Friday rules read the server clock. `exec` not an object counts
// as empty.
bool execucao_le_o_relogio(const py::Json& exec);
// 1 for group 1; 2 when the chart, a node or the execution settings depend on the clock; else 0.
int relevancia_do_fuso(const genome::Genome* g, std::string_view timeframe = "", const py::Json& exec = nullptr);
// "ambos", "4h" or "diario": which candle the broker's day cut reaches.
std::string candle_do_corte(const genome::Genome* g, std::string_view timeframe = "");

// ---- The mined time-zone record ---------------------------------------------------------------

inline constexpr std::array<int64_t, 8> SEM_CORTE{-1, -1, -1, -1, -1, -1, -1, -1};
// The fields that travel to the expert-advisor assembly inside one dictionary.
inline constexpr std::array<std::string_view, 13> CAMPOS_DE_TEXTO{
    "servidor",       "conta",          "conta_rotulo", "origem",         "carimbado_em",
    "medido_depois",  "esquema_depois", "motivo_fuso",  "motivo_arquivo", "fuso_verao_s",
    "fuso_inverno_s", "informado",      "informado_contradiz"};

// An immutable value: build with designated fields, change with replace().
struct FusoMinerado {
  std::string esquema = std::string(data::ESQUEMA_DESCONHECIDO);
  std::optional<int64_t> fuso_s;
  std::string medido_em;
  std::string empresa;  // canonical (data::normal)
  std::string motivo;
  std::array<int64_t, 8> corte = SEM_CORTE;  // 4 stop minutes, then 4 resume minutes, by season
  std::vector<std::string> servidores;       // canonical, ascending
  bool medida_descartada = false;
  std::string servidor;  // as stored in the account entry
  std::string conta;
  std::string conta_rotulo;
  std::string origem;  // "carimbo", "derivado" or ""
  std::string carimbado_em;
  bool medido_depois = false;
  bool esquema_depois = false;
  std::string motivo_fuso;
  std::string motivo_arquivo;
  std::optional<int64_t> fuso_verao_s;
  std::optional<int64_t> fuso_inverno_s;
  std::string informado;
  bool informado_contradiz = false;

  // Some corte entry is 0 or more.
  bool tem_corte() const;
  // The scheme is New York close or an offset is present (0 included).
  bool conhecido() const;
  template <class Edit>
  FusoMinerado replace(Edit&& edit) const {
    FusoMinerado c = *this;
    std::forward<Edit>(edit)(c);
    return c;
  }
  bool operator==(const FusoMinerado&) const = default;
};

// The CAMPOS_DE_TEXTO fields, in that order (null for an absent offset).
py::Json detalhes_de_texto(const FusoMinerado& fm);
// A copy with the entries of `detalhes` whose keys are in CAMPOS_DE_TEXTO applied (texts as str(),
// yes/no by truthiness, offsets through int_plausivel); other keys ignored.
FusoMinerado com_detalhes(const FusoMinerado& fm, const py::Json& detalhes);

// Whole seconds since the epoch of an ISO 8601 text (any value: its str()); a value without an
// offset is UTC; nullopt when it does not parse.
std::optional<int64_t> epoca(const py::Json& iso);
// int() of the value when it is a plausible offset, else nullopt.
std::optional<int64_t> int_plausivel(const py::Json& v);
// The "corte" member of `info` as eight minutes (entries outside 0..1439 become -1), or SEM_CORTE
// when `info` is not an object, "corte" is not a list of 8 or an entry does not read as int().
std::array<int64_t, 8> corte(const py::Json& info);
// "ny_close" or "desconhecido" from the manifest's "fuso".
std::string esquema_do_arquivo(const py::Json& man);
// Canonical server names of the manifest's accounts, ascending, without repeats or "".
std::vector<std::string> servidores(const py::Json& man);
// Kind (demo / real), symbol and server joined by " · ", each left out when empty.
std::string rotulo_da_conta(const py::Json& e, std::string_view lang = {});

struct Medida {
  bool alvo = false;     // taken on the target server
  std::string quando;    // ISO text, possibly empty
  int64_t fuso = 0;
  std::optional<int64_t> verao;
  std::optional<int64_t> inverno;
  bool operator==(const Medida&) const = default;
};
// Account measures (manifest order) then registry measures (ascending server), sorted stably:
// target server first, dated before undated, later date first.
std::vector<Medida> medidas(const py::Json& man, const py::Json& fusos, std::string_view servidor_alvo);

// ---- Clock ------------------------------------------------------------------------------------
// Seconds since the epoch, now, on `relogio`.
int64_t agora_s(const platform::Clock& relogio);
// The current UTC time to the second, "2025-01-31T14:05:09+00:00".
std::string agora_iso(const platform::Clock& relogio);

// ---- Zone from the asset's manifest -----------------------------------------------------------
// The record the manifest, its siblings and the registry give for account `conta` (else the
// reference account, else the smallest key). Reads no file.
FusoMinerado do_manifesto(const py::Json& man, const std::vector<std::shared_ptr<const py::Json>>& irmaos = {},
                          const py::Json& fusos = nullptr, std::string_view conta = "", std::string_view lang = {});
// Manifests (objects) of the other asset folders ("*__*", no dot names) of `root`, by full path.
std::vector<std::shared_ptr<const py::Json>> manifestos_irmaos(const std::filesystem::path& root,
                                                               const std::filesystem::path& este);
// The asset's record, or nullopt for an empty symbol or broker or no manifest object. With
// `garantir` the scheme is deduced and stored first when missing.
std::optional<FusoMinerado> do_ativo(std::string_view simbolo, std::string_view corretora,
                                     const std::filesystem::path& root = {}, std::string_view conta = "",
                                     bool garantir = false, std::string_view lang = {});

// ---- Stamp of a mining run --------------------------------------------------------------------
inline constexpr int64_t VERSAO_DO_CARIMBO = 1;

py::Json carimbo_do_fuso(std::string_view simbolo, std::string_view corretora, const platform::Clock& relogio,
                         std::string_view conta_custos = "", const std::filesystem::path& root = {},
                         std::string_view agora = "");
// `agora` empty: stamped at the time of `relogio`.
py::Json carimbo_de(const FusoMinerado& fm, const platform::Clock& relogio, std::string_view conta_custos = "",
                    std::string_view agora = "", std::string_view origem = "carimbo");
bool carimbo_valido(const py::Json& st);
FusoMinerado do_carimbo(const py::Json& st);
FusoMinerado completa(const FusoMinerado& fm, const std::optional<FusoMinerado>& hoje);
FusoMinerado fuso_minerado(const py::Json& rc, const std::filesystem::path& root = {}, bool garantir = false);
// A stamp to store on the strategy, or null.
py::Json carimbo_a_gravar(const FusoMinerado& fm, const py::Json& rc, const platform::Clock& relogio);
std::string conta_da_mineracao(const py::Json& rc);
FusoMinerado fuso_agora(const py::Json& rc, std::string_view conta = "", const std::filesystem::path& root = {},
                        std::string_view lang = {});

// ---- Mined versus current zone ----------------------------------------------------------------
struct Comparacao {
  std::string estado;  // "igual", "sem_base", "mudou", "igual_verao", "igual_conta"
  std::optional<int64_t> antes;
  std::optional<int64_t> agora;
  py::Json to_json() const;
  bool operator==(const Comparacao&) const = default;
};
// Without a measuring date on either side the zones are compared at the time of `relogio`.
Comparacao comparar(const FusoMinerado& minerado, const FusoMinerado& agora, const platform::Clock& relogio);
std::optional<int64_t> no_instante(const FusoMinerado& fm, std::optional<int64_t> utc);
std::optional<int64_t> utc_de_hoje(const FusoMinerado& fm, const platform::Clock& relogio,
                                   std::optional<int64_t> agora = std::nullopt);
bool ajusta(const FusoMinerado& fm);
// "lendo", "sem_ativo", "sem_conta" or "geral".
std::string motivo_de(const FusoMinerado& fm);
// The translated date of the first ten characters of an ISO text, or "".
std::string data_de(std::string_view iso, std::string_view lang = {});
std::string utc_do_testador(const FusoMinerado& fm, const platform::Clock& relogio);
std::string linha_cinza(const FusoMinerado& fm, std::string_view lang = {});
std::string testador(const FusoMinerado& fm, const platform::Clock& relogio, std::string_view lang = {});

// ---- Texts and section ------------------------------------------------------------------------
struct TextosDoFuso {
  bool conhecido = false;
  bool ajusta = false;
  std::string caso;  // "livre", "lendo", "3", "1", "2b", "2a"
  std::string chip;
  std::string aviso;   // "g1", "g2" or ""
  std::string estado;  // "mudou" or ""
  std::vector<std::string> linhas;
  std::string nota;
  // The eight keys in this order.
  py::Json to_json() const;
};
constexpr auto json_members(const TextosDoFuso*) {
  return std::tuple{
      py::member("conhecido", &TextosDoFuso::conhecido), py::member("ajusta", &TextosDoFuso::ajusta),
      py::member("caso", &TextosDoFuso::caso),           py::member("chip", &TextosDoFuso::chip),
      py::member("aviso", &TextosDoFuso::aviso),         py::member("estado", &TextosDoFuso::estado),
      py::member("linhas", &TextosDoFuso::linhas),       py::member("nota", &TextosDoFuso::nota)};
}
TextosDoFuso textos_do_fuso(int64_t grupo, const FusoMinerado& fm, const platform::Clock& relogio,
                            std::string_view lang = {}, const FusoMinerado* agora = nullptr,
                            const Comparacao* cmp = nullptr, std::optional<int> relevancia = std::nullopt,
                            const genome::Genome* genome = nullptr, std::string_view timeframe = "");
// The report's time-zone section: grupo, relevancia, mostrar, esquema, fuso_s, medido_em,
// pelas_barras, origem, agora, comparacao, carimbo_novo, then the eight text keys. `conta_agora`
// nullopt: the account the run was mined with.
py::Json fuso_da_ea(const genome::Genome* genome, const py::Json& rc, const platform::Clock& relogio,
                    const std::filesystem::path& root = {}, std::string_view lang = {},
                    const std::optional<std::string>& conta_agora = std::nullopt);

}  // namespace quarnet::factory::codegen
