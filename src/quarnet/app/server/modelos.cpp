#include "quarnet/app/server/modelos.hpp"

#include "quarnet/factory/data/windows.hpp"

namespace quarnet::app::server {

namespace {

Campo texto(std::string_view nome, const char* padrao = nullptr) {
  Campo c{.nome = nome, .tipo = Tipo::texto};
  if (padrao) c.padrao = padrao;
  else c.obrigatorio = true;
  return c;
}
Campo limitado(std::string_view nome, std::size_t max) {
  return Campo{.nome = nome, .tipo = Tipo::texto, .padrao = "", .max_length = max, .estrito = true};
}
Campo inteiro(std::string_view nome, std::optional<int64_t> padrao, std::optional<int64_t> ge = std::nullopt) {
  Campo c{.nome = nome, .tipo = Tipo::inteiro, .ge = ge};
  if (padrao) c.padrao = *padrao;
  else c.obrigatorio = true;
  return c;
}
Campo inteiro_ou_nulo(std::string_view nome) { return Campo{.nome = nome, .tipo = Tipo::inteiro, .nulo = true}; }
Campo real(std::string_view nome, std::optional<double> padrao) {
  Campo c{.nome = nome, .tipo = Tipo::real};
  if (padrao) c.padrao = *padrao;
  else c.obrigatorio = true;
  return c;
}
Campo real_ou_nulo(std::string_view nome) { return Campo{.nome = nome, .tipo = Tipo::real, .nulo = true}; }
Campo booleano(std::string_view nome, bool padrao) { return Campo{.nome = nome, .tipo = Tipo::booleano, .padrao = padrao}; }
Campo objeto(std::string_view nome, bool nulo) {
  return Campo{.nome = nome, .tipo = Tipo::objeto, .padrao = nulo ? Json(nullptr) : Json::object(), .nulo = nulo};
}
Campo inteiros(std::string_view nome, bool obrigatoria) {
  return Campo{.nome = nome, .tipo = Tipo::lista, .elemento = Tipo::inteiro, .obrigatorio = obrigatoria,
               .padrao = obrigatoria ? Json(nullptr) : Json::array()};
}
Campo textos_ou_nulo(std::string_view nome) {
  return Campo{.nome = nome, .tipo = Tipo::lista, .elemento = Tipo::texto, .nulo = true};
}
Campo registros(std::string_view nome) {
  return Campo{.nome = nome, .tipo = Tipo::lista, .elemento = Tipo::registro, .padrao = Json::array()};
}
Campo lugar(std::string_view nome, bool nulo) {
  return Campo{.nome = nome, .tipo = Tipo::registro, .obrigatorio = !nulo, .nulo = nulo, .registro = &LugarIn::tabela()};
}

std::vector<std::string> ler_textos(const Json& v) {
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(x.get<std::string>());
  return out;
}

}  // namespace

const Tabela& RunIn::tabela() {
  static const Tabela t{"RunIn", {QUARNET_RUN_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void RunIn::preencher(const Json& o) { QUARNET_RUN_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& RenameIn::tabela() {
  static const Tabela t{"RenameIn", {QUARNET_RENAME_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void RenameIn::preencher(const Json& o) { QUARNET_RENAME_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& IdeiaBaseIn::tabela() {
  static const Tabela t{"IdeiaBaseIn", {QUARNET_IDEIA_BASE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void IdeiaBaseIn::preencher(const Json& o) { QUARNET_IDEIA_BASE_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& MineIn::tabela() {
  static const Tabela t{"MineIn", {
    texto("csv_path", ""),
    texto("symbol", ""),
    texto("broker", ""),
    texto("timeframe", ""),
    texto("date_from", ""),
    texto("date_to", ""),
    inteiro_ou_nulo("is_pct"),
    inteiro_ou_nulo("oos2_pct"),
    inteiro("seed", 0),
    texto("wf_mode", "standard"),
    texto("preset", ""),
    booleano("continuous", true),
    inteiro("max_batches", 0),
    inteiro("target_results", 0),
    objeto("builder", true),
    texto("ideia_custom", ""),
    booleano("so_robustez", false),
    inteiros("robustez_ids", false),
  }};
  return t;
}

void MineIn::preencher(const Json& o) {
  csv_path = ler_texto(o, "csv_path");
  symbol = ler_texto(o, "symbol");
  broker = ler_texto(o, "broker");
  timeframe = ler_texto(o, "timeframe");
  date_from = ler_texto(o, "date_from");
  date_to = ler_texto(o, "date_to");
  is_pct = ler_inteiro_ou_nulo(o, "is_pct");
  oos2_pct = ler_inteiro_ou_nulo(o, "oos2_pct");
  seed = ler_inteiro(o, "seed");
  wf_mode = ler_texto(o, "wf_mode");
  preset = ler_texto(o, "preset");
  continuous = ler_booleano(o, "continuous");
  max_batches = ler_inteiro(o, "max_batches");
  target_results = ler_inteiro(o, "target_results");
  builder = o.at("builder");
  ideia_custom = ler_texto(o, "ideia_custom");
  so_robustez = ler_booleano(o, "so_robustez");
  robustez_ids = ler_inteiros(o, "robustez_ids");
}

const Tabela& MedicoIn::tabela() {
  static const Tabela t{"MedicoIn", {
    texto("symbol"),
    texto("broker", ""),
    texto("timeframe", "M15"),
    texto("date_from", ""),
    texto("date_to", ""),
    objeto("builder", false),
    texto("preset", ""),
    real("is_pct", double(factory::data::IS_PCT_PADRAO)),
    real("oos2_pct", double(factory::data::OOS2_PCT_PADRAO)),
  }};
  return t;
}

void MedicoIn::preencher(const Json& o) {
  symbol = ler_texto(o, "symbol");
  broker = ler_texto(o, "broker");
  timeframe = ler_texto(o, "timeframe");
  date_from = ler_texto(o, "date_from");
  date_to = ler_texto(o, "date_to");
  builder = o.at("builder");
  preset = ler_texto(o, "preset");
  is_pct = ler_real(o, "is_pct");
  oos2_pct = ler_real(o, "oos2_pct");
}

const Tabela& DeleteIn::tabela() {
  static const Tabela t{"DeleteIn", {
    inteiros("ids", false),
    texto("status", ""),
    booleano("all", false),
  }};
  return t;
}

void DeleteIn::preencher(const Json& o) {
  ids = ler_inteiros(o, "ids");
  status = ler_texto(o, "status");
  all = ler_booleano(o, "all");
}

const Tabela& ArquivarIn::tabela() {
  static const Tabela t{"ArquivarIn", {
    inteiros("ids", false),
  }};
  return t;
}

void ArquivarIn::preencher(const Json& o) {
  ids = ler_inteiros(o, "ids");
}

const Tabela& ArquivarLoteIn::tabela() {
  static const Tabela t{"ArquivarLoteIn", {
    inteiro_ou_nulo("run_id"),
  }};
  return t;
}

void ArquivarLoteIn::preencher(const Json& o) {
  run_id = ler_inteiro_ou_nulo(o, "run_id");
}

const Tabela& ImpactoIn::tabela() {
  static const Tabela t{"ImpactoIn", {
    inteiros("ids", false),
    inteiro_ou_nulo("run_id"),
    texto("status", ""),
    booleano("all", false),
  }};
  return t;
}

void ImpactoIn::preencher(const Json& o) {
  ids = ler_inteiros(o, "ids");
  run_id = ler_inteiro_ou_nulo(o, "run_id");
  status = ler_texto(o, "status");
  all = ler_booleano(o, "all");
}

const Tabela& RemedirIn::tabela() {
  static const Tabela t{"RemedirIn", {QUARNET_REMEDIR_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void RemedirIn::preencher(const Json& o) { QUARNET_REMEDIR_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& RemotoEntrarIn::tabela() {
  static const Tabela t{"RemotoEntrarIn", {QUARNET_REMOTO_ENTRAR_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void RemotoEntrarIn::preencher(const Json& o) { QUARNET_REMOTO_ENTRAR_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& PortfolioIn::tabela() {
  static const Tabela t{"PortfolioIn", {QUARNET_PORTFOLIO_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void PortfolioIn::preencher(const Json& o) { QUARNET_PORTFOLIO_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& MergeIn::tabela() {
  static const Tabela t{"MergeIn", {QUARNET_MERGE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void MergeIn::preencher(const Json& o) { QUARNET_MERGE_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& MasterIn::tabela() {
  static const Tabela t{"MasterIn", {QUARNET_MASTER_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void MasterIn::preencher(const Json& o) { QUARNET_MASTER_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& CollectionIn::tabela() {
  static const Tabela t{"CollectionIn", {QUARNET_COLLECTION_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void CollectionIn::preencher(const Json& o) { QUARNET_COLLECTION_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& CollectionItemsIn::tabela() {
  static const Tabela t{"CollectionItemsIn", {QUARNET_COLLECTION_ITEMS_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void CollectionItemsIn::preencher(const Json& o) { QUARNET_COLLECTION_ITEMS_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& LugarIn::tabela() {
  static const Tabela t{"LugarIn", {
    texto("tipo"),
    inteiro_ou_nulo("id"),
  }};
  return t;
}

void LugarIn::preencher(const Json& o) {
  tipo = ler_texto(o, "tipo");
  id = ler_inteiro_ou_nulo(o, "id");
}

const Tabela& ColarIn::tabela() {
  static const Tabela t{"ColarIn", {
    lugar("destino", false),
    inteiros("strategy_ids", false),
    inteiros("portfolio_ids", false),
    lugar("recortar_de", true),
  }};
  return t;
}

void ColarIn::preencher(const Json& o) {
  destino.preencher(o.at("destino"));
  strategy_ids = ler_inteiros(o, "strategy_ids");
  portfolio_ids = ler_inteiros(o, "portfolio_ids");
  if (!o.at("recortar_de").is_null()) { LugarIn l; l.preencher(o.at("recortar_de")); recortar_de = l; }
}

const Tabela& CriadorIn::tabela() {
  static const Tabela t{"CriadorIn", {
    inteiro("collection_id", std::nullopt),
    inteiro("kmin", 2),
    inteiro("kmax", 5),
    registros("filters"),
    real_ou_nulo("max_corr"),
    inteiro("teto_guardados", 100),
    inteiro("seed", 0),
  }};
  return t;
}

void CriadorIn::preencher(const Json& o) {
  collection_id = ler_inteiro(o, "collection_id");
  kmin = ler_inteiro(o, "kmin");
  kmax = ler_inteiro(o, "kmax");
  filters = o.at("filters");
  max_corr = ler_real_ou_nulo(o, "max_corr");
  teto_guardados = ler_inteiro(o, "teto_guardados");
  seed = ler_inteiro(o, "seed");
}

const Tabela& Mt5In::tabela() {
  static const Tabela t{"Mt5In", {
    texto("symbol"),
    texto("timeframe", "M30"),
    inteiro("bars", 100000, 100),
  }};
  return t;
}

void Mt5In::preencher(const Json& o) {
  symbol = ler_texto(o, "symbol");
  timeframe = ler_texto(o, "timeframe");
  bars = ler_inteiro(o, "bars");
}

const Tabela& ImportIn::tabela() {
  static const Tabela t{"ImportIn", {
    texto("path"),
    texto("timeframe", ""),
    texto("symbol", ""),
  }};
  return t;
}

void ImportIn::preencher(const Json& o) {
  path = ler_texto(o, "path");
  timeframe = ler_texto(o, "timeframe");
  symbol = ler_texto(o, "symbol");
}

const Tabela& SanityIn::tabela() {
  static const Tabela t{"SanityIn", {
    texto("csv_path"),
    texto("symbol", ""),
    real("lot", 0.01),
    real("stop_points", 100.0),
  }};
  return t;
}

void SanityIn::preencher(const Json& o) {
  csv_path = ler_texto(o, "csv_path");
  symbol = ler_texto(o, "symbol");
  lot = ler_real(o, "lot");
  stop_points = ler_real(o, "stop_points");
}

const Tabela& ActivateIn::tabela() {
  static const Tabela t{"ActivateIn", {
    texto("mt5_symbol"),
    texto("terminal_path", ""),
    booleano("separado", false),
  }};
  return t;
}

void ActivateIn::preencher(const Json& o) {
  mt5_symbol = ler_texto(o, "mt5_symbol");
  terminal_path = ler_texto(o, "terminal_path");
  separado = ler_booleano(o, "separado");
}

const Tabela& AssetRefIn::tabela() {
  static const Tabela t{"AssetRefIn", {
    texto("symbol"),
    texto("broker"),
    texto("terminal_path", ""),
  }};
  return t;
}

void AssetRefIn::preencher(const Json& o) {
  symbol = ler_texto(o, "symbol");
  broker = ler_texto(o, "broker");
  terminal_path = ler_texto(o, "terminal_path");
}

const Tabela& ComissaoIn::tabela() {
  static const Tabela t{"ComissaoIn", {
    texto("symbol"),
    texto("broker"),
    texto("conta"),
    real("comissao", std::nullopt),
  }};
  return t;
}

void ComissaoIn::preencher(const Json& o) {
  symbol = ler_texto(o, "symbol");
  broker = ler_texto(o, "broker");
  conta = ler_texto(o, "conta");
  comissao = ler_real(o, "comissao");
}

const Tabela& LerContasIn::tabela() {
  static const Tabela t{"LerContasIn", {
    textos_ou_nulo("terminais"),
  }};
  return t;
}

void LerContasIn::preencher(const Json& o) {
  if (!o.at("terminais").is_null()) terminais = ler_textos(o.at("terminais"));
}

const Tabela& AnalyzeIn::tabela() {
  static const Tabela t{"AnalyzeIn", {
    texto("path"),
  }};
  return t;
}

void AnalyzeIn::preencher(const Json& o) {
  path = ler_texto(o, "path");
}

const Tabela& CsvAssetIn::tabela() {
  static const Tabela t{"CsvAssetIn", {
    texto("path"),
    texto("symbol"),
    texto("broker"),
    texto("fuso", ""),
  }};
  return t;
}

void CsvAssetIn::preencher(const Json& o) {
  path = ler_texto(o, "path");
  symbol = ler_texto(o, "symbol");
  broker = ler_texto(o, "broker");
  fuso = ler_texto(o, "fuso");
}

const Tabela& FusoAtivoIn::tabela() {
  static const Tabela t{"FusoAtivoIn", {
    texto("symbol"),
    texto("broker"),
    texto("fuso", ""),
  }};
  return t;
}

void FusoAtivoIn::preencher(const Json& o) {
  symbol = ler_texto(o, "symbol");
  broker = ler_texto(o, "broker");
  fuso = ler_texto(o, "fuso");
}

Json MineIn::as_dict() const {
  Json d = Json::object();
  d["csv_path"] = csv_path;
  d["symbol"] = symbol;
  d["broker"] = broker;
  d["timeframe"] = timeframe;
  d["date_from"] = date_from;
  d["date_to"] = date_to;
  d["is_pct"] = is_pct ? Json(*is_pct) : Json(nullptr);
  d["oos2_pct"] = oos2_pct ? Json(*oos2_pct) : Json(nullptr);
  d["seed"] = seed;
  d["wf_mode"] = wf_mode;
  d["preset"] = preset;
  d["continuous"] = continuous;
  d["max_batches"] = max_batches;
  d["target_results"] = target_results;
  d["builder"] = builder;
  d["ideia_custom"] = ideia_custom;
  d["so_robustez"] = so_robustez;
  d["robustez_ids"] = robustez_ids;
  return d;
}

}  // namespace quarnet::app::server
