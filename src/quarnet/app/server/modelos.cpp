/*
 * Turns the JSON bodies of the routes into typed records. The small builders at the top each make
 * one Campo, the description of a field, and the X-macro lists of the header string them into one
 * Tabela per record. Data goes through the table first, which yields a cleaned object, and then
 * through preencher, which copies that object into the members by name. Filling therefore relies
 * on the table having run on the same record. The tables are function-local statics, built on
 * first use and then shared by later calls.
 */
#include "quarnet/app/server/modelos.hpp"

#include "quarnet/factory/data/windows.hpp"

namespace quarnet::app::server {

namespace {

// A null `padrao` makes the field required, while an empty string is a real default: texto("name")
// must be sent, texto("symbol", "") may be left out and reads as "".
Campo texto(std::string_view nome, const char* padrao = nullptr) {
  Campo c{.nome = nome, .tipo = Tipo::texto};
  if (padrao) c.padrao = padrao;
  else c.obrigatorio = true;
  return c;
}
Campo limitado(std::string_view nome, std::size_t max) {
  // Designated initializers have to follow the order in which Campo declares its members; swapping
  // two of them does not compile.
  return Campo{.nome = nome, .tipo = Tipo::texto, .padrao = "", .max_length = max, .estrito = true};
}
// Without `padrao` the field is required; `ge` is the lowest value accepted. inteiro("bars",
// 100000, 100) gives 100000 when bars is omitted and refuses 99.
Campo inteiro(std::string_view nome, std::optional<int64_t> padrao, std::optional<int64_t> ge = std::nullopt) {
  Campo c{.nome = nome, .tipo = Tipo::inteiro, .ge = ge};
  if (padrao) c.padrao = *padrao;
  else c.obrigatorio = true;
  return c;
}
Campo inteiro_ou_nulo(std::string_view nome) { return Campo{.nome = nome, .tipo = Tipo::inteiro, .nulo = true}; }
// The optional is tested for presence, not for value, so a default of 0.0 still makes the field
// optional.
Campo real(std::string_view nome, std::optional<double> padrao) {
  Campo c{.nome = nome, .tipo = Tipo::real};
  if (padrao) c.padrao = *padrao;
  else c.obrigatorio = true;
  return c;
}
Campo real_ou_nulo(std::string_view nome) { return Campo{.nome = nome, .tipo = Tipo::real, .nulo = true}; }
Campo booleano(std::string_view nome, bool padrao) { return Campo{.nome = nome, .tipo = Tipo::booleano, .padrao = padrao}; }
// `nulo` settles two things at once: whether null is accepted, and whether an omitted field
// becomes null or an empty object.
Campo objeto(std::string_view nome, bool nulo) {
  return Campo{.nome = nome, .tipo = Tipo::objeto, .padrao = nulo ? Json(nullptr) : Json::object(), .nulo = nulo};
}
// An optional list defaults to an empty one, so its reader gets a list even when nothing was sent.
// A required one has no meaningful default and holds null there.
Campo inteiros(std::string_view nome, bool obrigatoria) {
  return Campo{.nome = nome, .tipo = Tipo::lista, .elemento = Tipo::inteiro, .obrigatorio = obrigatoria,
               .padrao = obrigatoria ? Json(nullptr) : Json::array()};
}
// On a list, max_length counts elements, not characters.
Campo inteiros_ate(std::string_view nome, std::size_t max) {
  Campo c = inteiros(nome, false);
  c.max_length = max;
  return c;
}
Campo textos_ou_nulo(std::string_view nome) {
  return Campo{.nome = nome, .tipo = Tipo::lista, .elemento = Tipo::texto, .nulo = true};
}
// No record table is attached to the elements, so their inner fields are not described here and
// the list is handed on as JSON.
Campo registros(std::string_view nome) {
  return Campo{.nome = nome, .tipo = Tipo::lista, .elemento = Tipo::registro, .padrao = Json::array()};
}
// The field keeps a pointer to LugarIn's table, which stays valid because that table is a static.
// Asking for its address also builds it, if this is its first use.
Campo lugar(std::string_view nome, bool nulo) {
  return Campo{.nome = nome, .tipo = Tipo::registro, .obrigatorio = !nulo, .nulo = nulo, .registro = &LugarIn::tabela()};
}

// Readers of the members the validation helper has none for: a JSON value kept as it is, a nested
// record, a list of texts that may be null.
Json ler_json(const Json& o, std::string_view k) { return o.at(std::string(k)); }
LugarIn ler_lugar(const Json& o, std::string_view k) {
  LugarIn l;
  l.preencher(o.at(std::string(k)));
  return l;
}
// Null has to be caught before filling, since LugarIn::preencher looks its keys up in an object.
// For recortar_de the empty result is what tells a copy from a cut.
std::optional<LugarIn> ler_lugar_ou_nulo(const Json& o, std::string_view k) {
  const Json& v = o.at(std::string(k));
  if (v.is_null()) return std::nullopt;
  LugarIn l;
  l.preencher(v);
  return l;
}
// Null and an empty list stay distinct: null gives no value, [] gives a vector with no elements.
std::optional<std::vector<std::string>> ler_textos_ou_nulo(const Json& o, std::string_view k) {
  const Json& v = o.at(std::string(k));
  if (v.is_null()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& x : v) out.push_back(x.get<std::string>());
  return out;
}

// A member as the dictionary form of a record holds it: an absent optional is null.
template <class T>
Json como_json(const T& v) { return Json(v); }
// Overload resolution prefers this form for an optional because it is the more specialized: an
// unset is_pct becomes null, one holding 60 becomes 60.
template <class T>
Json como_json(const std::optional<T>& v) { return v ? Json(*v) : Json(nullptr); }
// Expects a local object named `d` where it is expanded, and uses the member's name as the key.
#define QUARNET_MODELO_DICT(tipo, nome, padrao, campo, ler) d[#nome] = como_json(nome);

}  // namespace

// The list's builder calls, such as texto("name"), are resolved where the macro is expanded, so
// the header can name helpers that exist only here. The other tables work the same way.
const Tabela& RunIn::tabela() {
  static const Tabela t{"RunIn", {QUARNET_RUN_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

// Expands to one assignment per field, such as symbol = ler_texto(o, "symbol"). The parameter must
// be called `o`, and a key must match its member's name exactly.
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
  static const Tabela t{"MineIn", {QUARNET_MINE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void MineIn::preencher(const Json& o) { QUARNET_MINE_IN_FIELDS(QUARNET_MODELO_LER) }

// The percentages an omitted field receives come from the constants in windows.hpp; the member
// initializers 60.0 and 20.0 hold only until the record is filled.
const Tabela& MedicoIn::tabela() {
  static const Tabela t{"MedicoIn", {QUARNET_MEDICO_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void MedicoIn::preencher(const Json& o) { QUARNET_MEDICO_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& DeleteIn::tabela() {
  static const Tabela t{"DeleteIn", {QUARNET_DELETE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void DeleteIn::preencher(const Json& o) { QUARNET_DELETE_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& ArquivarIn::tabela() {
  static const Tabela t{"ArquivarIn", {QUARNET_ARQUIVAR_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ArquivarIn::preencher(const Json& o) { QUARNET_ARQUIVAR_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& ArquivarLoteIn::tabela() {
  static const Tabela t{"ArquivarLoteIn", {QUARNET_ARQUIVAR_LOTE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ArquivarLoteIn::preencher(const Json& o) { QUARNET_ARQUIVAR_LOTE_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& ImpactoIn::tabela() {
  static const Tabela t{"ImpactoIn", {QUARNET_IMPACTO_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ImpactoIn::preencher(const Json& o) { QUARNET_IMPACTO_IN_FIELDS(QUARNET_MODELO_LER) }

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

// strategy_ids must be present here, whereas MasterIn lets it be omitted and reads an empty list.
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
  static const Tabela t{"LugarIn", {QUARNET_LUGAR_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void LugarIn::preencher(const Json& o) { QUARNET_LUGAR_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& ColarIn::tabela() {
  static const Tabela t{"ColarIn", {QUARNET_COLAR_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ColarIn::preencher(const Json& o) { QUARNET_COLAR_IN_FIELDS(QUARNET_MODELO_LER) }

// A body with only collection_id yields kmin 2, kmax 5, teto_guardados 100 and seed 0.
const Tabela& CriadorIn::tabela() {
  static const Tabela t{"CriadorIn", {QUARNET_CRIADOR_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void CriadorIn::preencher(const Json& o) { QUARNET_CRIADOR_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& Mt5In::tabela() {
  static const Tabela t{"Mt5In", {QUARNET_MT5_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void Mt5In::preencher(const Json& o) { QUARNET_MT5_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& ImportIn::tabela() {
  static const Tabela t{"ImportIn", {QUARNET_IMPORT_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ImportIn::preencher(const Json& o) { QUARNET_IMPORT_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& SanityIn::tabela() {
  static const Tabela t{"SanityIn", {QUARNET_SANITY_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void SanityIn::preencher(const Json& o) { QUARNET_SANITY_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& ActivateIn::tabela() {
  static const Tabela t{"ActivateIn", {QUARNET_ACTIVATE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ActivateIn::preencher(const Json& o) { QUARNET_ACTIVATE_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& AssetRefIn::tabela() {
  static const Tabela t{"AssetRefIn", {QUARNET_ASSET_REF_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void AssetRefIn::preencher(const Json& o) { QUARNET_ASSET_REF_IN_FIELDS(QUARNET_MODELO_LER) }

// The member starts at 0.0, but that is no request default: the table requires comissao.
const Tabela& ComissaoIn::tabela() {
  static const Tabela t{"ComissaoIn", {QUARNET_COMISSAO_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void ComissaoIn::preencher(const Json& o) { QUARNET_COMISSAO_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& LerContasIn::tabela() {
  static const Tabela t{"LerContasIn", {QUARNET_LER_CONTAS_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void LerContasIn::preencher(const Json& o) { QUARNET_LER_CONTAS_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& AnalyzeIn::tabela() {
  static const Tabela t{"AnalyzeIn", {QUARNET_ANALYZE_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void AnalyzeIn::preencher(const Json& o) { QUARNET_ANALYZE_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& CsvAssetIn::tabela() {
  static const Tabela t{"CsvAssetIn", {QUARNET_CSV_ASSET_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void CsvAssetIn::preencher(const Json& o) { QUARNET_CSV_ASSET_IN_FIELDS(QUARNET_MODELO_LER) }

const Tabela& FusoAtivoIn::tabela() {
  static const Tabela t{"FusoAtivoIn", {QUARNET_FUSO_ATIVO_IN_FIELDS(QUARNET_MODELO_CAMPO)}};
  return t;
}

void FusoAtivoIn::preencher(const Json& o) { QUARNET_FUSO_ATIVO_IN_FIELDS(QUARNET_MODELO_LER) }

// The keys are the ones preencher reads, and a field added to the list appears here without
// further change.
Json MineIn::as_dict() const {
  Json d = Json::object();
  QUARNET_MINE_IN_FIELDS(QUARNET_MODELO_DICT)
  return d;
}

}  // namespace quarnet::app::server
