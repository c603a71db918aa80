/*
 * Matches the factories in the bank to an asset and turns an unusable asset name or price file
 * into a refusal. A factory belongs to an asset when the id computed from its saved symbol and
 * broker equals the id asked for; the resulting list feeds both the JSON form and the quoted text.
 * The refusals are thrown, so a caller that gets control back may go on. Nothing is cached here
 * between calls.
 */
#include "quarnet/app/server/fabricas_do_ativo.hpp"

#include <filesystem>
#include <system_error>

#include "quarnet/app/erro_http.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/asset_names.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;
namespace data = factory::data;
using i18n::ErroDeTela;
using py::Json;

std::vector<FabricaDoAtivo> fabricas_do_ativo(const Aplicacao& app, const std::string& aid) {
  std::vector<factory::bank::RunRecord> runs;
  {
    // The connection lives only in this block, so it is gone before the loop parses configurations
    // and asks the runner about jobs.
    const auto banco = app.bank();
    runs = banco->list_runs();
  }
  std::vector<FabricaDoAtivo> out;
  const Json nada;
  for (const auto& run : runs) {
    const auto cfg = factory::bank::read_json(py::member(run.columns, "config_json"));
    const Json& saved = cfg ? py::member(*cfg, "saved") : nada;
    const std::string simbolo = py::str_or_empty(py::member(saved, "symbol"));
    const std::string corretora = py::str_or_empty(py::member(saved, "broker"));
    // A run whose configuration cannot be read leaves both texts empty and is skipped before any
    // id is computed from them.
    if (simbolo.empty() || corretora.empty() || data::asset_id(simbolo, corretora) != aid) continue;
    out.push_back({run.id, py::str_or_empty(py::member(run.columns, "name")),
                   app.runner().active_for_run(run.id) != nullptr});
  }
  return out;
}

Json em_json(const std::vector<FabricaDoAtivo>& fabricas) {
  Json out = Json::array();
  for (const auto& f : fabricas)
    out.push_back(Json{{"id", f.id}, {"nome", f.nome}, {"minerando", f.minerando}});
  return out;
}

std::string nomes_das_fabricas(const std::vector<FabricaDoAtivo>& fabricas, bool so_minerando) {
  std::string out;
  for (const auto& f : fabricas) {
    if (so_minerando && !f.minerando) continue;
    // The separator depends on what is already written, not on position: for A, B and C with only
    // B idle, so_minerando gives "A", "C" with no stray comma.
    out += (out.empty() ? "\"" : ", \"") + f.nome + "\"";
  }
  return out;
}

std::string nome_do_ativo(const std::string& simbolo, const std::string& corretora) {
  return simbolo + " · " + corretora;
}

void recusar_nome_do_ativo(const std::string& simbolo, const std::string& corretora) {
  const auto falta = data::asset_name_fault(simbolo, corretora);
  if (!falta) return;
  const bool do_simbolo = falta->field == "symbol";
  std::string texto;
  if (falta->kind == data::AssetNameFault::Kind::DataRow) {
    // chaves: erro.simbolo_linha_de_dados erro.corretora_linha_de_dados
    texto = i18n::t(do_simbolo ? "erro.simbolo_linha_de_dados" : "erro.corretora_linha_de_dados");
  } else {
    // Called for its exception, whose text is moved into mensagem so that this case also answers
    // 400 with the codigo and campo of the other one.
    try {
      data::require_asset_id_fits(simbolo, corretora);
    } catch (const ErroDeTela& e) {
      texto = e.texto();
    }
  }
  throw ErroHttp(400, Json{{"codigo", "nome_do_ativo"}, {"campo", falta->field}, {"mensagem", texto}});
}

void recusar_ativo_ausente(const std::string& simbolo, const std::string& corretora) {
  const std::string ativo = nome_do_ativo(simbolo, corretora);
  const fs::path pasta = data::asset_dir(simbolo, corretora);
  if (const auto removido = data::removed_asset_of(pasta / "M1.csv"))
    throw ErroDeTela("erro.ativo_da_fabrica_removido",
                     Json{{"ativo", ativo}, {"quando", removido->removed_at}}, 400);
  throw ErroDeTela("erro.ativo_da_fabrica_ausente", Json{{"ativo", ativo}}, 400);
}

std::string exigir_arquivo_de_precos(const std::string& csv, const char* chave) {
  std::error_code ec;
  // With the error code, a failing lookup counts as an absent file instead of throwing; an empty
  // path skips the rebuild and the trash lookup and ends in `chave`.
  if (!csv.empty() && fs::exists(csv, ec)) return csv;
  if (!csv.empty()) {
    try {
      if (data::rebuild_cache_file(csv)) return csv;
    } catch (const ErroDeTela&) {
      // The minute file cannot give that timeframe any more: said as the file being gone.
    }
    if (const auto r = data::removed_asset_of(csv))
      throw ErroDeTela("erro.ativo_na_lixeira",
                       Json{{"ativo", nome_do_ativo(r->symbol, r->broker)},
                            {"quando", r->removed_at},
                            {"lixeira", r->trash.string()}},
                       409);
  }
  throw ErroDeTela(chave, Json::object(), 409);
}

}  // namespace quarnet::app::server
