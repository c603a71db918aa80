#pragma once
// Request records: the JSON bodies of the routes. Each record has one static field table (see
// validacao.hpp) and fills itself from the cleaned object the table gives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/app/server/validacao.hpp"

namespace quarnet::app::server {

// A request record declared once: one X-macro per record lists its fields as
// (type, member, default, field of the table, reader), in the table's order; the struct's members,
// its table and its filler are expanded from it (and MineIn's dictionary form). The readers are the
// validation helper's, or modelos.cpp's for a member it has none for (a JSON value kept whole, a
// nested record, a list of texts that may be null).
#define QUARNET_MODELO_MEMBRO(tipo, nome, padrao, campo, ler) tipo nome = padrao;
#define QUARNET_MODELO_CAMPO(tipo, nome, padrao, campo, ler) campo,
#define QUARNET_MODELO_LER(tipo, nome, padrao, campo, ler) nome = ler(o, #nome);

// Body of a new factory.
#define QUARNET_RUN_IN_FIELDS(X) \
  X(std::string, name, {}, texto("name"), ler_texto)               \
  X(std::string, symbol, "", texto("symbol", ""), ler_texto)       \
  X(std::string, timeframe, "", texto("timeframe", ""), ler_texto)

struct RunIn {
  QUARNET_RUN_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a factory's rename and of its duplicate: the (new) name.
#define QUARNET_RENAME_IN_FIELDS(X) \
  X(std::string, name, "", texto("name", ""), ler_texto)

struct RenameIn {
  QUARNET_RENAME_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that sets a factory's base-idea text.
#define QUARNET_IDEIA_BASE_IN_FIELDS(X) \
  X(std::string, ideia_base, "", texto("ideia_base", ""), ler_texto)

struct IdeiaBaseIn {
  QUARNET_IDEIA_BASE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of the mining start, and the form of a factory's saved mining settings.
#define QUARNET_MINE_IN_FIELDS(X) \
  X(std::string, csv_path, "", texto("csv_path", ""), ler_texto)                            \
  X(std::string, symbol, "", texto("symbol", ""), ler_texto)                                \
  X(std::string, broker, "", texto("broker", ""), ler_texto)                                \
  X(std::string, timeframe, "", texto("timeframe", ""), ler_texto)                          \
  X(std::string, date_from, "", texto("date_from", ""), ler_texto)                          \
  X(std::string, date_to, "", texto("date_to", ""), ler_texto)                              \
  X(std::optional<int64_t>, is_pct, {}, inteiro_ou_nulo("is_pct"), ler_inteiro_ou_nulo)     \
  X(std::optional<int64_t>, oos2_pct, {}, inteiro_ou_nulo("oos2_pct"), ler_inteiro_ou_nulo) \
  X(int64_t, seed, 0, inteiro("seed", 0), ler_inteiro)                                      \
  X(std::string, wf_mode, "standard", texto("wf_mode", "standard"), ler_texto)              \
  X(std::string, preset, "", texto("preset", ""), ler_texto)                                \
  X(bool, continuous, true, booleano("continuous", true), ler_booleano)                     \
  X(int64_t, max_batches, 0, inteiro("max_batches", 0), ler_inteiro)                        \
  X(int64_t, target_results, 0, inteiro("target_results", 0), ler_inteiro)                  \
  X(Json, builder, nullptr, objeto("builder", true), ler_json)                              \
  X(std::string, ideia_custom, "", texto("ideia_custom", ""), ler_texto)                    \
  X(bool, so_robustez, false, booleano("so_robustez", false), ler_booleano)                 \
  X(std::vector<int64_t>, robustez_ids, {}, inteiros("robustez_ids", false), ler_inteiros)

struct MineIn {
  QUARNET_MINE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
  // The dictionary form (members in field order), as a factory's saved settings hold it.
  Json as_dict() const;
};

// Body of the pre-flight check of a factory's settings.
#define QUARNET_MEDICO_IN_FIELDS(X) \
  X(std::string, symbol, {}, texto("symbol"), ler_texto)                                        \
  X(std::string, broker, "", texto("broker", ""), ler_texto)                                    \
  X(std::string, timeframe, "M15", texto("timeframe", "M15"), ler_texto)                        \
  X(std::string, date_from, "", texto("date_from", ""), ler_texto)                              \
  X(std::string, date_to, "", texto("date_to", ""), ler_texto)                                  \
  X(Json, builder, Json::object(), objeto("builder", false), ler_json)                          \
  X(std::string, preset, "", texto("preset", ""), ler_texto)                                    \
  X(double, is_pct, 60.0, real("is_pct", double(factory::data::IS_PCT_PADRAO)), ler_real)       \
  X(double, oos2_pct, 20.0, real("oos2_pct", double(factory::data::OOS2_PCT_PADRAO)), ler_real)

struct MedicoIn {
  QUARNET_MEDICO_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Ids one delete names at most: a whole bank's worth of selected rows, while a request of millions
// of ids is refused before it costs anything.
inline constexpr std::size_t MAX_IDS_A_APAGAR = 200000;

// Body that names the strategies to delete: ids (at most MAX_IDS_A_APAGAR), a status, or all.
#define QUARNET_DELETE_IN_FIELDS(X) \
  X(std::vector<int64_t>, ids, {}, inteiros_ate("ids", MAX_IDS_A_APAGAR), ler_inteiros) \
  X(std::string, status, "", texto("status", ""), ler_texto)             \
  X(bool, all, false, booleano("all", false), ler_booleano)

struct DeleteIn {
  QUARNET_DELETE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with the strategy ids to archive or to bring back.
#define QUARNET_ARQUIVAR_IN_FIELDS(X) \
  X(std::vector<int64_t>, ids, {}, inteiros("ids", false), ler_inteiros)

struct ArquivarIn {
  QUARNET_ARQUIVAR_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names the factory (null: every factory) whose unused strategies are archived.
#define QUARNET_ARQUIVAR_LOTE_IN_FIELDS(X) \
  X(std::optional<int64_t>, run_id, {}, inteiro_ou_nulo("run_id"), ler_inteiro_ou_nulo)

struct ArquivarLoteIn {
  QUARNET_ARQUIVAR_LOTE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names the strategies whose deletion is weighed.
#define QUARNET_IMPACTO_IN_FIELDS(X) \
  X(std::vector<int64_t>, ids, {}, inteiros("ids", false), ler_inteiros)                \
  X(std::optional<int64_t>, run_id, {}, inteiro_ou_nulo("run_id"), ler_inteiro_ou_nulo) \
  X(std::string, status, "", texto("status", ""), ler_texto)                            \
  X(bool, all, false, booleano("all", false), ler_booleano)

struct ImpactoIn {
  QUARNET_IMPACTO_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with the strategy ids of a batch re-measure.
#define QUARNET_REMEDIR_IN_FIELDS(X) \
  X(std::vector<int64_t>, ids, {}, inteiros("ids", false), ler_inteiros)

struct RemedirIn {
  QUARNET_REMEDIR_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a remote device's login; every field is strict text.
#define QUARNET_REMOTO_ENTRAR_IN_FIELDS(X) \
  X(std::string, senha, "", limitado("senha", 64), ler_texto)       \
  X(std::string, codigo, "", limitado("codigo", 12), ler_texto)     \
  X(std::string, qr, "", limitado("qr", 64), ler_texto)             \
  X(std::string, aparelho, "", limitado("aparelho", 20), ler_texto)

struct RemotoEntrarIn {
  QUARNET_REMOTO_ENTRAR_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a new portfolio.
#define QUARNET_PORTFOLIO_IN_FIELDS(X) \
  X(std::string, name, "", texto("name", ""), ler_texto)                                              \
  X(std::vector<int64_t>, strategy_ids, {}, inteiros("strategy_ids", true), ler_inteiros)             \
  X(std::optional<int64_t>, collection_id, {}, inteiro_ou_nulo("collection_id"), ler_inteiro_ou_nulo)

struct PortfolioIn {
  QUARNET_PORTFOLIO_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a merge of portfolios.
#define QUARNET_MERGE_IN_FIELDS(X) \
  X(std::string, name, {}, texto("name"), ler_texto)                                        \
  X(std::vector<int64_t>, portfolio_ids, {}, inteiros("portfolio_ids", true), ler_inteiros)

struct MergeIn {
  QUARNET_MERGE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a master composition.
#define QUARNET_MASTER_IN_FIELDS(X) \
  X(std::string, name, "", texto("name", ""), ler_texto)                                     \
  X(std::vector<int64_t>, strategy_ids, {}, inteiros("strategy_ids", false), ler_inteiros)   \
  X(std::vector<int64_t>, portfolio_ids, {}, inteiros("portfolio_ids", false), ler_inteiros)

struct MasterIn {
  QUARNET_MASTER_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with a name (and, for a new bank, its factory).
#define QUARNET_COLLECTION_IN_FIELDS(X) \
  X(std::string, name, "", texto("name", ""), ler_texto)                                \
  X(std::optional<int64_t>, run_id, {}, inteiro_ou_nulo("run_id"), ler_inteiro_ou_nulo)

struct CollectionIn {
  QUARNET_COLLECTION_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with strategy ids and portfolio ids.
#define QUARNET_COLLECTION_ITEMS_IN_FIELDS(X) \
  X(std::vector<int64_t>, strategy_ids, {}, inteiros("strategy_ids", false), ler_inteiros)   \
  X(std::vector<int64_t>, portfolio_ids, {}, inteiros("portfolio_ids", false), ler_inteiros)

struct CollectionItemsIn {
  QUARNET_COLLECTION_ITEMS_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// A place of a paste: "hub" for the Central, "banco" with its id.
#define QUARNET_LUGAR_IN_FIELDS(X) \
  X(std::string, tipo, {}, texto("tipo"), ler_texto)                            \
  X(std::optional<int64_t>, id, {}, inteiro_ou_nulo("id"), ler_inteiro_ou_nulo)

struct LugarIn {
  QUARNET_LUGAR_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a paste (copy, or cut when recortar_de is given).
#define QUARNET_COLAR_IN_FIELDS(X) \
  X(LugarIn, destino, {}, lugar("destino", false), ler_lugar)                                \
  X(std::vector<int64_t>, strategy_ids, {}, inteiros("strategy_ids", false), ler_inteiros)   \
  X(std::vector<int64_t>, portfolio_ids, {}, inteiros("portfolio_ids", false), ler_inteiros) \
  X(std::optional<LugarIn>, recortar_de, {}, lugar("recortar_de", true), ler_lugar_ou_nulo)

struct ColarIn {
  QUARNET_COLAR_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of the portfolio creator's start.
#define QUARNET_CRIADOR_IN_FIELDS(X) \
  X(int64_t, collection_id, 0, inteiro("collection_id", std::nullopt), ler_inteiro)  \
  X(int64_t, kmin, 2, inteiro("kmin", 2), ler_inteiro)                               \
  X(int64_t, kmax, 5, inteiro("kmax", 5), ler_inteiro)                               \
  X(Json, filters, Json::array(), registros("filters"), ler_json)                    \
  X(std::optional<double>, max_corr, {}, real_ou_nulo("max_corr"), ler_real_ou_nulo) \
  X(int64_t, teto_guardados, 100, inteiro("teto_guardados", 100), ler_inteiro)       \
  X(int64_t, seed, 0, inteiro("seed", 0), ler_inteiro)

struct CriadorIn {
  QUARNET_CRIADOR_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a bar import from the terminal.
#define QUARNET_MT5_IN_FIELDS(X) \
  X(std::string, symbol, {}, texto("symbol"), ler_texto)                 \
  X(std::string, timeframe, "M30", texto("timeframe", "M30"), ler_texto) \
  X(int64_t, bars, 100000, inteiro("bars", 100000, 100), ler_inteiro)

struct Mt5In {
  QUARNET_MT5_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a CSV import or preview.
#define QUARNET_IMPORT_IN_FIELDS(X) \
  X(std::string, path, {}, texto("path"), ler_texto)               \
  X(std::string, timeframe, "", texto("timeframe", ""), ler_texto) \
  X(std::string, symbol, "", texto("symbol", ""), ler_texto)

struct ImportIn {
  QUARNET_IMPORT_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of the data sanity card.
#define QUARNET_SANITY_IN_FIELDS(X) \
  X(std::string, csv_path, {}, texto("csv_path"), ler_texto)          \
  X(std::string, symbol, "", texto("symbol", ""), ler_texto)          \
  X(double, lot, 0.01, real("lot", 0.01), ler_real)                   \
  X(double, stop_points, 100.0, real("stop_points", 100.0), ler_real)

struct SanityIn {
  QUARNET_SANITY_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that installs an asset from a terminal symbol.
#define QUARNET_ACTIVATE_IN_FIELDS(X) \
  X(std::string, mt5_symbol, {}, texto("mt5_symbol"), ler_texto)           \
  X(std::string, terminal_path, "", texto("terminal_path", ""), ler_texto) \
  X(bool, separado, false, booleano("separado", false), ler_booleano)

struct ActivateIn {
  QUARNET_ACTIVATE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names an installed asset.
#define QUARNET_ASSET_REF_IN_FIELDS(X) \
  X(std::string, symbol, {}, texto("symbol"), ler_texto)                   \
  X(std::string, broker, {}, texto("broker"), ler_texto)                   \
  X(std::string, terminal_path, "", texto("terminal_path", ""), ler_texto)

struct AssetRefIn {
  QUARNET_ASSET_REF_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that stores an account's commission for an asset.
#define QUARNET_COMISSAO_IN_FIELDS(X) \
  X(std::string, symbol, {}, texto("symbol"), ler_texto)             \
  X(std::string, broker, {}, texto("broker"), ler_texto)             \
  X(std::string, conta, {}, texto("conta"), ler_texto)               \
  X(double, comissao, 0.0, real("comissao", std::nullopt), ler_real)

struct ComissaoIn {
  QUARNET_COMISSAO_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Optional body naming the terminals whose logged-in accounts are read.
#define QUARNET_LER_CONTAS_IN_FIELDS(X) \
  X(std::optional<std::vector<std::string>>, terminais, {}, textos_ou_nulo("terminais"), ler_textos_ou_nulo)

struct LerContasIn {
  QUARNET_LER_CONTAS_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names a CSV file to analyse.
#define QUARNET_ANALYZE_IN_FIELDS(X) \
  X(std::string, path, {}, texto("path"), ler_texto)

struct AnalyzeIn {
  QUARNET_ANALYZE_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that installs an asset from a CSV file. `substituir`: the token of the stored asset of another
// spelling the trader agreed to replace (the import's question gives it).
#define QUARNET_CSV_ASSET_IN_FIELDS(X)                   \
  X(std::string, path, {}, texto("path"), ler_texto)     \
  X(std::string, symbol, {}, texto("symbol"), ler_texto) \
  X(std::string, broker, {}, texto("broker"), ler_texto) \
  X(std::string, fuso, "", texto("fuso", ""), ler_texto) \
  X(std::string, substituir, "", texto("substituir", ""), ler_texto)

struct CsvAssetIn {
  QUARNET_CSV_ASSET_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that states the time zone of an asset's data.
#define QUARNET_FUSO_ATIVO_IN_FIELDS(X) \
  X(std::string, symbol, {}, texto("symbol"), ler_texto) \
  X(std::string, broker, {}, texto("broker"), ler_texto) \
  X(std::string, fuso, "", texto("fuso", ""), ler_texto)

struct FusoAtivoIn {
  QUARNET_FUSO_ATIVO_IN_FIELDS(QUARNET_MODELO_MEMBRO)

  static const Tabela& tabela();
  void preencher(const Json& o);
};

}  // namespace quarnet::app::server
