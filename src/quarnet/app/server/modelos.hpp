#pragma once
// Request records: the JSON bodies of the routes. Each record has one static field table (see
// validacao.hpp) and fills itself from the cleaned object the table gives.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarnet/app/server/validacao.hpp"

namespace quarnet::app::server {

// Body of a new factory.
struct RunIn {
  std::string name;
  std::string symbol = "";
  std::string timeframe = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a factory's rename and of its duplicate: the (new) name.
struct RenameIn {
  std::string name = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body that sets a factory's base-idea text.
struct IdeiaBaseIn {
  std::string ideia_base = "";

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
struct RemedirIn {
  std::vector<int64_t> ids;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a remote device's login; every field is strict text.
struct RemotoEntrarIn {
  std::string senha = "";
  std::string codigo = "";
  std::string qr = "";
  std::string aparelho = "";

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a new portfolio.
struct PortfolioIn {
  std::string name = "";
  std::vector<int64_t> strategy_ids;
  std::optional<int64_t> collection_id;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a merge of portfolios.
struct MergeIn {
  std::string name;
  std::vector<int64_t> portfolio_ids;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body of a master composition.
struct MasterIn {
  std::string name = "";
  std::vector<int64_t> strategy_ids;
  std::vector<int64_t> portfolio_ids;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with a name (and, for a new bank, its factory).
struct CollectionIn {
  std::string name = "";
  std::optional<int64_t> run_id;

  static const Tabela& tabela();
  void preencher(const Json& o);
};

// Body with strategy ids and portfolio ids.
struct CollectionItemsIn {
  std::vector<int64_t> strategy_ids;
  std::vector<int64_t> portfolio_ids;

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
