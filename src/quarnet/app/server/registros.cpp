/*
 * Reads, bounds and stores factory records, whose settings sit as JSON text in a run's
 * `config_json`. Writes pass through guardar_config or nova_fabrica, which check the field lengths
 * first, then the document, then the room the stored configurations take together in the list.
 * Reads go through config_da_run, which turns unusable text into an empty object. Keys in
 * SO_DO_PEDIDO are stripped both when a request becomes a `saved` document and when a row is
 * served. corpo_da_robustez works the other way, building a request from the birth session's
 * settings and today's.
 */
#include "quarnet/app/server/registros.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/limites.hpp"
#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
using py::Json;
namespace bank = factory::bank;

// A central record is answered like an id without a record, so callers have a single absent case
// to handle.
std::optional<bank::RunRecord> fabrica_registrada(bank::Databank& b, int64_t run_id) {
  auto r = b.run_record(run_id);
  if (r && r->central) return std::nullopt;
  return r;
}

Json fabrica(bank::Databank& b, int64_t run_id) {
  auto r = fabrica_registrada(b, run_id);
  return r ? std::move(r->columns) : Json(nullptr);
}

// Missing, empty, unreadable and non-object texts all give {}, so callers can look keys up without
// testing the result first.
Json config_da_run(const Json& run) {
  const Json& texto = py::member(run, "config_json");
  if (!py::truthy(texto)) return Json::object();
  const auto cfg = bank::read_json(texto);
  if (!cfg || !py::truthy(*cfg) || !cfg->is_object()) return Json::object();
  return *cfg;
}

void conferir_configuracao(const Json& doc, std::string_view nome) {
  settings::check_document(doc, nome, LIMITES_DA_CONFIGURACAO,
                           nome.empty() ? i18n::t("fabricas.limite.a_configuracao") : std::string());
}

// Each text is wrapped as a one-value JSON document so that the checker used for configurations
// bounds it too. The timeframe shares the symbol's bounds.
void conferir_registro(const std::string& nome, const std::string& simbolo, const std::string& tf) {
  static constexpr settings::DocumentBounds kNome{4096, 1, 0, NOME_MAX};
  static constexpr settings::DocumentBounds kSimbolo{1024, 1, 0, SIMBOLO_MAX};
  settings::check_document(Json(nome), "name", kNome);
  settings::check_document(Json(simbolo), "symbol", kSimbolo);
  settings::check_document(Json(tf), "timeframe", kSimbolo);
}

namespace {

// New factories are counted and added one at a time in this process, so that two at once do not
// both pass the cap.
std::mutex& novas_fabricas() {
  static std::mutex m;
  return m;
}

// bytes_na_lista(text) in SQL: the text read in place, one pass, nothing copied.
void bytes_na_lista_sql(sqlite3_context* ctx, int, sqlite3_value** v) {
  // The text must be asked for before the byte count: sqlite3_value_text may convert the value to
  // UTF-8, and the count then refers to the converted text. SQL NULL gives a null pointer and
  // counts 0.
  const auto* texto = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  const int n = sqlite3_value_bytes(v[0]);
  const std::size_t bytes = texto ? bytes_na_lista(std::string_view(texto, static_cast<std::size_t>(n))) : 0;
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(bytes));
}

// Bytes the stored configurations of every other record of the bank take in the factories list,
// where each is a JSON text inside the answer.
std::size_t configuracoes_das_outras(bank::Databank& b, int64_t run_id) {
  // Functions belong to a connection, so this one is registered on the connection in hand before
  // the query that uses it; registering it again replaces it.
  sqlite3_create_function_v2(b.con().handle(), "bytes_na_lista", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                             nullptr, bytes_na_lista_sql, nullptr, nullptr, nullptr);
  // SUM over no rows is NULL, hence the COALESCE.
  const Json n = b.con()
                     .execute("SELECT COALESCE(SUM(bytes_na_lista(config_json)), 0) AS n FROM runs "
                              "WHERE id IS NOT ?",
                              {run_id})
                     .first();
  return static_cast<std::size_t>(std::max<int64_t>(0, py::int_of_value(py::member(n, "n")).value_or(0)));
}

// Throws a 422 when the other records plus this one pass the ceiling; landing exactly on it is
// accepted. The shift turns bytes into MiB for the message: 67108864 >> 20 is 64.
void conferir_total(bank::Databank& b, int64_t run_id, std::size_t na_lista, bool pela_rede) {
  // What is kept back for this computer's own screens: no device can fill it.
  const std::size_t teto = pela_rede ? CONFIGURACOES_MAX - RESERVA_DO_COMPUTADOR : CONFIGURACOES_MAX;
  if (configuracoes_das_outras(b, run_id) + na_lista > teto)
    throw i18n::ErroDeTela("fabricas.limite.configuracoes", Json{{"max", teto >> 20}}, 422);
}

// The configuration document about to be stored for `run_id`, within the bounds; `antes`, the
// bytes the stored one takes in the list (the total is judged only when the document grows).
void conferir_documento(bank::Databank& b, int64_t run_id, const Json& cfg, std::size_t antes,
                        bool pela_rede) {
  if (const Json& saved = py::member(cfg, "saved"); !saved.is_null()) conferir_configuracao(saved, "");
  // A document that keeps its size or shrinks skips the total. Going from 500 bytes to 480 passes
  // even in a full bank, so a user can still edit or cut down what is stored.
  const std::size_t tamanho = bytes_na_lista(bank::json_text(cfg));
  if (tamanho > antes) conferir_total(b, run_id, tamanho, pela_rede);
}

// A null symbol or timeframe becomes empty text here, for the length check only; guardar_config
// hands the original value on to the bank.
std::string texto_de(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

// Inside another JSON string each quote and backslash gains a backslash. {"a":1} is 7 bytes with 2
// quotes, so it counts 9. The enclosing quotes are not counted.
std::size_t bytes_na_lista(std::string_view texto) {
  std::size_t n = texto.size();
  for (const char c : texto) n += c == '"' || c == '\\';
  return n;
}

Json guardar_config(bank::Databank& b, int64_t run_id, const std::function<Json(Json)>& mudar, bool pela_rede,
                    const Json& simbolo, const Json& tf) {
  conferir_registro("", texto_de(simbolo), texto_de(tf));
  return b.atualizar_config(
      run_id,
      [&](Json cfg) {
        // Measured before the call below, which moves `cfg` away. A throw from `mudar` or from the
        // check leaves before any new document is returned for storing.
        const std::size_t antes = bytes_na_lista(bank::json_text(cfg));
        Json novo = mudar(std::move(cfg));
        conferir_documento(b, run_id, novo, antes, pela_rede);
        return novo;
      },
      simbolo, tf);
}

// The merge is shallow: a key in `campos` replaces the whole stored value, nested objects
// included, and keys it lacks stay as they were.
void guardar_campos(bank::Databank& b, int64_t run_id, const Json& campos, bool pela_rede) {
  guardar_config(
      b, run_id,
      [&](Json cfg) {
        for (const auto& [k, v] : campos.items()) cfg[k] = v;
        return cfg;
      },
      pela_rede, py::member(campos, "symbol"), py::member(campos, "timeframe"));
}

int64_t nova_fabrica(bank::Databank& b, const std::string& nome, const std::string& simbolo,
                     const std::string& tf, bool pela_rede, const Json& config) {
  conferir_registro(nome, simbolo, tf);
  std::lock_guard<std::mutex> g(novas_fabricas());
  const Json n = b.con().execute("SELECT COUNT(*) AS n FROM runs").first();
  // The count takes in every row of `runs`. With a cap of 100, a count of 99 lets one more in and
  // 100 refuses.
  if (py::int_of_value(py::member(n, "n")).value_or(0) >= static_cast<int64_t>(FABRICAS_MAX))
    throw i18n::ErroDeTela("fabricas.limite.quantas", Json{{"max", FABRICAS_MAX}}, 422);
  // There is no id or stored text yet, so 0 stands for both and any document counts as growth.
  if (py::truthy(config)) conferir_documento(b, 0, config, 0, pela_rede);
  return b.create_run(nome, simbolo, tf, config);
}

Json saved_sem_pedido(const Json& saved) {
  Json copia = saved.is_object() ? saved : Json::object();
  // Read before the erase, which may remove this very key. A robustness request carries
  // `continuous` false (see corpo_da_robustez), so true is put back rather than storing that
  // request's value.
  const bool so_robustez = py::truthy(py::member(copia, "so_robustez"));
  for (auto k : SO_DO_PEDIDO) copia.erase(std::string(k));
  if (so_robustez) copia["continuous"] = true;
  return copia;
}

// The request's own idea text wins, stripped and cut to IDEIA_MAX; next comes the idea already
// recorded on the run. With neither, `ideia_base` stays as the request left it.
Json saved_da_fabrica(const MineIn& body, const Json& run) {
  Json saved = saved_sem_pedido(body.as_dict());
  std::string proprio = py::strip(body.ideia_custom);
  proprio = py::slice(proprio, 0, IDEIA_MAX);
  const std::string gravada = bank::ideia_do_config(config_da_run(run));
  if (!proprio.empty())
    saved["ideia_base"] = proprio;
  else if (!gravada.empty())
    saved["ideia_base"] = gravada;
  return saved;
}

// Changes the row in memory, not the bank. The text is rewritten only when `saved` holds a request
// key, so other rows keep theirs byte for byte.
Json& config_servida(Json& r) {
  Json cfg = config_da_run(r);
  const Json& saved = py::member(cfg, "saved");
  if (!saved.is_object()) return r;
  const bool sujo = std::any_of(SO_DO_PEDIDO.begin(), SO_DO_PEDIDO.end(),
                                [&](std::string_view k) { return saved.contains(k); });
  if (!sujo) return r;
  cfg["saved"] = saved_sem_pedido(saved);
  r["config_json"] = bank::json_text(cfg);
  return r;
}

// The request keys are cleaned first, so the preset is derived from the same configuration the row
// shows.
Json& rotular_run(Json& r) {
  config_servida(r);
  const Json cfg = config_da_run(r);
  const std::string preset = bank::ideia_efetiva(cfg);
  r["preset"] = preset;
  r["preset_label"] = factory::catalog::preset_label(std::string_view(preset));
  r["ideia_override"] = !bank::ideia_do_config(cfg).empty();
  return r;
}

// The birth session's `saved` is the base, and today's configuration overrides only chosen keys.
// Without a usable birth `saved`, the request is returned unchanged.
MineIn corpo_da_robustez(const MineIn& body, const Json& ctx_ses, const Json& run) {
  const Json& nasc = py::member(ctx_ses, "saved");
  if (!py::truthy(nasc) || !nasc.is_object()) return body;
  const Json cfg_hoje = config_da_run(run);
  const Json& hoje_saved = py::member(cfg_hoje, "saved");
  const Json hoje = hoje_saved.is_object() ? hoje_saved : Json::object();
  const Json& hb = py::member(hoje, "builder");
  const Json hoje_builder = hb.is_object() ? hb : Json::object();
  Json base = nasc;
  const Json& nb = py::member(nasc, "builder");
  Json builder = nb.is_object() ? nb : Json::object();
  // A key absent today keeps its birth value here, unlike the neighbour keys below.
  for (auto k : DA_ESTEIRA)
    if (hoje_builder.contains(k)) builder[std::string(k)] = hoje_builder[std::string(k)];
  if (py::truthy(py::member(hoje, "wf_mode"))) base["wf_mode"] = hoje["wf_mode"];
  // For these keys absence counts as a choice: one set at birth but missing or falsy today is
  // erased. When nothing is saved today there is no choice to read, so the birth values stay.
  if (py::truthy(hoje)) {
    for (auto k : DOS_VIZINHOS) {
      const std::string chave(k);
      if (py::truthy(py::member(hoje_builder, k)))
        builder[chave] = hoje_builder[chave];
      else
        builder.erase(chave);
    }
  }
  base["builder"] = std::move(builder);
  Json so_campos = Json::object();
  // Only fields MineIn declares are carried over; other stored keys are dropped before validation.
  for (const auto& campo : MineIn::tabela().campos)
    if (base.contains(campo.nome)) so_campos[std::string(campo.nome)] = base[std::string(campo.nome)];
  // Set after the copy, so these override whatever the stored configurations held.
  so_campos["so_robustez"] = true;
  so_campos["robustez_ids"] = body.robustez_ids;
  so_campos["continuous"] = false;
  // The stored configurations it is made of may hold what an earlier build let through: said in
  // the words a save meets.
  conferir_numeros(so_campos);
  auto v = validar<MineIn>(so_campos);
  if (!v.ok()) throw std::runtime_error("saved configuration of the birth session does not validate");
  return std::move(*v.valor);
}

Json mudancas_de_contexto(const Json& atual, const Json& novo) {
  Json linhas = Json::array();
  for (const auto& campo : bank::campos_de_contexto_que_mudaram(atual, novo)) {
    linhas.push_back(Json{{"campo", campo},
                          {"rotulo", i18n::t("ctx.campo." + campo)},
                          {"de", py::str_or_empty(py::member(atual, campo))},
                          {"para", py::str_or_empty(py::member(novo, campo))}});
  }
  return linhas;
}

std::vector<std::string> so_exportaveis(const std::vector<std::string>& only, const Json& builder) {
  if (py::truthy(py::member(builder, "permitir_nao_exportavel"))) return only;
  std::vector<std::string> base = only;
  // An empty list stands for all enabled indicators, so it is spelled out before the filter, which
  // would otherwise have nothing to remove from. Given A and B with B in SEM_EMISSOR, the result
  // is A.
  if (base.empty())
    for (const auto& spec :
         factory::catalog::Catalog::load(factory::catalog::default_catalog_path()).enabled_indicators())
      base.push_back(spec.name);
  const auto& sem = factory::codegen::mql5::SEM_EMISSOR();
  std::erase_if(base, [&](const std::string& n) { return std::find(sem.begin(), sem.end(), n) != sem.end(); });
  return base;
}

std::string pasta_de_dados() { return factory::data::data_dir().string(); }

}  // namespace quarnet::app::server
