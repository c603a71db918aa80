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
// its table and its filler are expanded from it.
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
struct MineIn {
  std::string csv_path = "";
  std::string symbol = "";
  std::string broker = "";
  std::string timeframe = "";
  std::string date_from = "";
  std::string date_to = "";
  std::optional<int64_t> is_pct;
  std::optional<int64_t> oos2_pct;
  int64_t seed = 0;
  std::string wf_mode = "standard";
  std::string preset = "";
  bool continuous = true;
  int64_t max_batches = 0;
  int64_t target_results = 0;
  Json builder;
  std::string ideia_custom = "";
  bool so_robustez = false;
  std::vector<int64_t> robustez_ids;

  static const Tabela& tabela();
  void preencher(const Json& o);
  // The dictionary form (members in field order), as a factory's saved settings hold it.
  Json as_dict() const;
};

// Body of the pre-flight check of a factory's settings.
struct MedicoIn {
  std::string symbol;
  std::string broker = "";
  std::string timeframe = "M15";
  std::string date_from = "";
  std::string date_to = "";
  Json builder = Json::object();
  std::string preset = "";
  double is_pct = 60.0;
  double oos2_pct = 20.0;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names the strategies to delete: ids, a status, or all.
struct DeleteIn {
  std::vector<int64_t> ids;
  std::string status = "";
  bool all = false;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with the strategy ids to archive or to bring back.
struct ArquivarIn {
  std::vector<int64_t> ids;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names the factory (null: every factory) whose unused strategies are archived.
struct ArquivarLoteIn {
  std::optional<int64_t> run_id;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names the strategies whose deletion is weighed.
struct ImpactoIn {
  std::vector<int64_t> ids;
  std::optional<int64_t> run_id;
  std::string status = "";
  bool all = false;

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
struct LugarIn {
  std::string tipo;
  std::optional<int64_t> id;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a paste (copy, or cut when recortar_de is given).
struct ColarIn {
  LugarIn destino;
  std::vector<int64_t> strategy_ids;
  std::vector<int64_t> portfolio_ids;
  std::optional<LugarIn> recortar_de;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of the portfolio creator's start.
struct CriadorIn {
  int64_t collection_id = 0;
  int64_t kmin = 2;
  int64_t kmax = 5;
  Json filters = Json::array();
  std::optional<double> max_corr;
  int64_t teto_guardados = 100;
  int64_t seed = 0;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a bar import from the terminal.
struct Mt5In {
  std::string symbol;
  std::string timeframe = "M30";
  int64_t bars = 100000;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a CSV import or preview.
struct ImportIn {
  std::string path;
  std::string timeframe = "";
  std::string symbol = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of the data sanity card.
struct SanityIn {
  std::string csv_path;
  std::string symbol = "";
  double lot = 0.01;
  double stop_points = 100.0;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that installs an asset from a terminal symbol.
struct ActivateIn {
  std::string mt5_symbol;
  std::string terminal_path = "";
  bool separado = false;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names an installed asset.
struct AssetRefIn {
  std::string symbol;
  std::string broker;
  std::string terminal_path = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that stores an account's commission for an asset.
struct ComissaoIn {
  std::string symbol;
  std::string broker;
  std::string conta;
  double comissao = 0.0;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Optional body naming the terminals whose logged-in accounts are read.
struct LerContasIn {
  std::optional<std::vector<std::string>> terminais;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that names a CSV file to analyse.
struct AnalyzeIn {
  std::string path;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that installs an asset from a CSV file.
struct CsvAssetIn {
  std::string path;
  std::string symbol;
  std::string broker;
  std::string fuso = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that states the time zone of an asset's data.
struct FusoAtivoIn {
  std::string symbol;
  std::string broker;
  std::string fuso = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

}  // namespace quarnet::app::server
