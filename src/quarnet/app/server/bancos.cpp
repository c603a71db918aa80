// Portfolios, banks, the Master and the Central's copies: the routes that create, list, rename,
// split, merge and delete portfolios, compose portfolios in the Master, read and fill banks (the
// Master's inbox included), paste and cut between them, and delete the Central's copies.
//
// Every handler opens the strategy bank once and writes only through the bank's own operations. A
// destructive route takes its backup before it changes anything, without closing its connection
// for it; a refused backup (409) changes nothing. Portfolios whose members change go to the
// metrics queue once the request's connection is closed.
#include "quarnet/app/server/bancos.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <stdexcept>

#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/criador.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/portfolio_relatorio.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/portfolio/portfolio.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/bounds.hpp"

namespace quarnet::app::server {

namespace bank = factory::bank;
namespace hub = factory::bank::hub;

namespace {

Json lista(const std::vector<int64_t>& v) {
  Json a = Json::array();
  for (int64_t i : v) a.push_back(i);
  return a;
}

// A value error of the bank (a screen error included) answered 400 with its own text.
template <class F>
auto com_400(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const i18n::ErroDeTela& e) {
    if (e.status() == 422) throw;  // a bound of the bank's: kept as the bound's own refusal
    throw i18n::ErroDeTela(e.chave(), e.valores(), 400);
  } catch (const py::ValueError& e) {
    throw ErroHttp(400, std::string(e.what()));
  }
}

// The bank's row followed by `extras`, or `extras` alone when the row could not be read.
Json com_cabecalho(const Json& cab, const Json& extras) {
  Json r = cab.is_object() ? cab : Json::object();
  for (auto it = extras.begin(); it != extras.end(); ++it) r[it.key()] = it.value();
  return r;
}

void com_aviso(Json& r, const std::string& aviso, const char* chave = "aviso_backup") {
  if (!aviso.empty()) r[chave] = aviso;
}

// Each id once, at its first place.
std::vector<int64_t> distintos(const std::vector<int64_t>& ids) {
  std::vector<int64_t> out;
  std::set<int64_t> vistos;
  for (int64_t i : ids)
    if (vistos.insert(i).second) out.push_back(i);
  return out;
}

// A bank's or a portfolio's name is kept with it and shown in every list of them.
constexpr settings::DocumentBounds kNome{4096, 1, 0, NOME_MAX};
void conferir_nome(const std::string& nome) { settings::check_document(Json(nome), "name", kNome); }

// The reserved name of the inbox may not name another bank: such a bank would pass for the inbox.
void exigir_nome_livre(const std::string& nome) {
  if (py::strip(nome) == bank::Databank::MASTER) throw i18n::ErroDeTela("erro.nome_reservado");
}

void exigir_banco(bank::Databank& b, int64_t cid, Json* cab = nullptr) {
  Json c = b.get_collection(cid);
  if (c.is_null()) throw i18n::ErroDeTela("erro.banco", Json::object(), 404);
  if (cab) *cab = std::move(c);
}

}  // namespace

// ---- composition of the Master ---------------------------------------------------------------

Json fontes_do_conjunto(bank::Databank& b, const std::vector<int64_t>& strategy_ids,
                        const std::vector<int64_t>& portfolio_ids) {
  Json fontes = Json::array();
  for (int64_t pid : portfolio_ids) {
    const Json p = b.get_portfolio(pid);
    if (p.is_null()) throw i18n::ErroDeTela("erro.portfolio_id", Json{{"id", std::to_string(pid)}}, 404);
    std::string nome = py::str_or_empty(py::member(p, "name"));
    if (nome.empty()) nome = "Portfólio " + std::to_string(pid);
    fontes.push_back(Json{{"kind", "portfolio"}, {"id", pid}, {"name", nome}, {"sids", b.portfolio_member_ids(pid)}});
  }
  for (int64_t sid : strategy_ids) {
    if (!b.tem_estrategia(sid))
      throw i18n::ErroDeTela("erro.estrategia_id", Json{{"id", std::to_string(sid)}}, 404);
    fontes.push_back(Json{{"kind", "strategy"}, {"id", sid}, {"name", "#" + std::to_string(sid)}, {"sids", Json::array({sid})}});
  }
  return fontes;
}

Conjunto conjunto(bank::Databank& b, const std::vector<int64_t>& strategy_ids, const std::vector<int64_t>& portfolio_ids) {
  Conjunto c;
  c.composicao = factory::portfolio::achatar_conjunto(fontes_do_conjunto(b, strategy_ids, portfolio_ids));
  // Origin factories, in order of first appearance: a copy counts under its live origin, a copy
  // of a deleted factory under the name it kept.
  Json fabricas = Json::array();
  std::map<std::string, std::size_t> posicao;
  std::map<int64_t, Json> runs;
  const std::string apagada = i18n::t("hub.fabrica_apagada");
  for (const Json& v : c.composicao["sids"]) {
    Json s = b.get_strategy(bank::as_int(v));
    std::string chave, nome;
    Json run_id;
    if (py::truthy(py::member(s, "origem_sid"))) {
      auto [n, foi] = hub::fabrica_de_origem(b, s);
      nome = n;
      if (foi) {
        chave = "apagada:" + n;
      } else {
        run_id = bank::as_int(s["origem_run"]);
        chave = std::to_string(run_id.get<int64_t>());
      }
    } else {
      const int64_t r = bank::as_int(s["run_id"]);
      run_id = r;
      chave = std::to_string(r);
      auto it = runs.find(r);
      if (it == runs.end()) it = runs.emplace(r, b.get_run(r)).first;
      nome = py::str_or_empty(py::member(it->second, "name"));
    }
    if (nome.empty()) nome = apagada;
    auto [it, novo] = posicao.emplace(chave, fabricas.size());
    if (novo) fabricas.push_back(Json{{"run_id", run_id}, {"name", nome}, {"n", 0}});
    Json& f = fabricas[it->second];
    f["n"] = f["n"].get<int64_t>() + 1;
    c.membros.push_back(std::move(s));
  }
  c.composicao["n_fabricas"] = static_cast<int64_t>(fabricas.size());
  c.composicao["fabricas"] = std::move(fabricas);
  return c;
}

namespace {

// ---- the handlers ------------------------------------------------------------------------------

struct Bancos {
  const Aplicacao& app;

  std::unique_ptr<bank::Databank> abrir() const { return app.bank(); }

  void pra_fila(const std::vector<int64_t>& pids) const {
    if (!pids.empty()) app.metricas()->enfileirar(pids);
  }

  // ---- banks ----

  Resposta list_collections(Chamada& c) const {
    const Json& run = c.query["run_id"];
    auto b = abrir();
    return json(Json(b->list_collections(run.is_null() ? std::nullopt : std::optional<int64_t>(run.get<int64_t>()),
                                         c.query["master"].get<bool>())));
  }

  Resposta create_collection(Chamada& c) const {
    CollectionIn in;
    in.preencher(c.corpo);
    conferir_nome(in.name);
    auto b = abrir();
    if (in.run_id && fabrica(*b, *in.run_id).is_null()) throw i18n::ErroDeTela("erro.fabrica", Json::object(), 404);
    exigir_nome_livre(in.name);
    const int64_t cid = b->create_collection(Json(in.name), in.run_id);
    Json cab = b->get_collection(cid);
    return json(cab.is_null() ? Json{{"id", cid}} : cab);
  }

  // The bank with its items as rows for the grid ("items" after the bank's own fields; `nome` in
  // place of its name when given), as json() writes it; 404 erro.banco. A bank of thousands of
  // rows is the largest answer of the screens: each row is written into the answer as soon as it
  // is shaped and then dropped, so that the rows never sit whole in memory next to their text.
  // `cid` none: the inbox (made when missing).
  Resposta ler_banco(std::optional<int64_t> qual,
                     const std::optional<std::string>& nome = std::nullopt) const {
    Resposta r;
    int64_t cid = 0;
    std::string& texto = r.corpo;
    std::size_t n_itens = 0;
    auto escrever = [&](Json&& linha) {
      if (n_itens++ > 0) texto.push_back(',');
      acrescentar_json(texto, std::move(linha));
    };
    // From the first portfolio row on, rows wait for the queue's view of the portfolios.
    std::vector<Json> depois;
    {
      auto b = abrir();
      cid = qual ? *qual : b->master_collection_id();
      Json cab;
      exigir_banco(*b, cid, &cab);
      const Json dono = cab["run_id"];
      if (nome) cab["name"] = *nome;
      assert(!cab.contains("items"));
      acrescentar_json(texto, std::move(cab));
      assert(texto.size() >= 2 && texto.back() == '}');
      texto.pop_back();
      texto += texto.size() > 1 ? ",\"items\":[" : "\"items\":[";
      std::map<int64_t, Json> runs;
      auto run = [&](int64_t id) -> const Json& {
        auto it = runs.find(id);
        if (it == runs.end()) it = runs.emplace(id, b->get_run(id)).first;
        return it->second;
      };
      // The rows of each factory's strategies, what they share worked out once per factory.
      static const Json kSemFabrica;
      std::map<std::optional<int64_t>, LinhasDaFabrica> por_fabrica;
      auto linhas = [&](const Json& run_id) -> LinhasDaFabrica& {
        const auto id = run_id.is_null() ? std::nullopt : std::optional<int64_t>(bank::as_int(run_id));
        auto it = por_fabrica.find(id);
        if (it == por_fabrica.end()) it = por_fabrica.emplace(id, id ? run(*id) : kSemFabrica).first;
        return it->second;
      };
      // Another factory's name for an item of a factory's bank that is not the bank's own.
      auto de_fora = [&](const Json& run_id) -> std::optional<std::string> {
        if (run_id.is_null() || dono.is_null() || bank::as_int(run_id) == bank::as_int(dono)) return std::nullopt;
        return py::str_or_empty(py::member(run(bank::as_int(run_id)), "name"));
      };
      std::vector<Json> itens = b->collection_items(cid);
      // About 2 kB a strategy row: one buffer for the whole answer.
      texto.reserve(texto.size() + itens.size() * 2048);
      for (Json& item : itens) {
        const bool portfolio = py::str_or_empty(item["kind"]) == bank::KIND_PORTFOLIO;
        const Json run_id = item["run_id"];
        Json linha;
        if (portfolio) {
          const int64_t pid = bank::as_int(item["id"]);
          linha = std::move(linha_portfolio(item));
          linha["member_ids"] = b->portfolio_member_ids(pid);
        } else {
          // A Central copy's origin is read from the stored row, before the row is shaped.
          std::optional<std::pair<std::string, bool>> origem;
          if (py::truthy(py::member(item, "origem_sid"))) origem = hub::fabrica_de_origem(item, run);
          linha = linhas(run_id).linha(std::move(item));
          if (origem) {
            linha["origem_fabrica"] = std::move(origem->first);
            linha["origem_apagada"] = origem->second;
          }
        }
        if (auto fora = de_fora(run_id)) linha["outra_fabrica"] = *fora;
        item = Json();
        if (portfolio || !depois.empty())
          depois.push_back(std::move(linha));
        else
          escrever(std::move(linha));
      }
    }
    if (!criador_segurando(app.runner(), cid)) {
      // The portfolio rows go through the queue and come back to their places.
      Json portfolios = Json::array();
      std::vector<std::size_t> onde;
      for (std::size_t i = 0; i < depois.size(); ++i)
        if (py::truthy(py::member(depois[i], "portfolio"))) {
          onde.push_back(i);
          portfolios.push_back(std::move(depois[i]));
        }
      acompanhar(*app.metricas(), portfolios);
      for (std::size_t k = 0; k < onde.size(); ++k) depois[onde[k]] = std::move(portfolios[k]);
    }
    for (Json& linha : depois) escrever(std::move(linha));
    texto += "]}";
    return r;
  }

  Resposta get_collection(Chamada& c) const { return ler_banco(c.path["cid"].get<int64_t>()); }

  Resposta rename_collection(Chamada& c) const {
    const int64_t cid = c.path["cid"].get<int64_t>();
    CollectionIn in;
    in.preencher(c.corpo);
    conferir_nome(in.name);
    auto b = abrir();
    exigir_banco(*b, cid);
    if (b->is_master_collection(cid)) throw i18n::ErroDeTela("erro.master_nao_renomeia");
    exigir_nome_livre(in.name);
    b->rename_collection(cid, Json(in.name));
    Json cab = b->get_collection(cid);
    return json(cab.is_null() ? Json{{"id", cid}} : cab);
  }

  Resposta delete_collection(Chamada& c) const {
    const int64_t cid = c.path["cid"].get<int64_t>();
    Json cab;
    auto b = abrir();
    exigir_banco(*b, cid, &cab);
    if (b->is_master_collection(cid)) throw i18n::ErroDeTela("erro.master_nao_apaga");
    const std::string aviso = app.backup_antes("antes-apagar-colecao");
    Json out{{"deleted", cid}, {"n_items", cab["n_items"].is_null() ? Json(0) : cab["n_items"]}};
    b->delete_collection(cid);
    // Copies of the Central that no bank holds any more go back to the inbox.
    if (cab["run_id"].is_null()) hub::recolher_orfas(*b);
    com_aviso(out, aviso);
    return json(out);
  }

  // Pastes the items into bank `cid` after checking that each exists: the bank's row with added
  // and recusadas.
  // `qual` none: the inbox.
  Json adicionar(std::optional<int64_t> qual, const CollectionItemsIn& in) const {
    auto b = abrir();
    const int64_t cid = qual ? *qual : b->master_collection_id();
    exigir_banco(*b, cid);
    std::vector<int64_t> faltam;
    bool falta_estrategia = false;
    for (int64_t sid : in.strategy_ids)
      if (!b->tem_estrategia(sid)) faltam.push_back(sid), falta_estrategia = true;
    for (int64_t pid : in.portfolio_ids)
      if (!b->con().has_row("SELECT 1 FROM portfolios WHERE id = ?", {pid})) faltam.push_back(pid);
    if (!faltam.empty())
      throw i18n::ErroDeTela(falta_estrategia ? "erro.estrategia_id" : "erro.portfolio_id",
                             Json{{"id", std::to_string(faltam.front())}});
    const Json r = com_400([&] { return hub::colar_no_banco(*b, cid, lista(in.strategy_ids), lista(in.portfolio_ids)); });
    return com_cabecalho(b->get_collection(cid), Json{{"added", r["added"]}, {"recusadas", r["recusadas"]}});
  }

  Resposta add_collection_items(Chamada& c) const {
    CollectionItemsIn in;
    in.preencher(c.corpo);
    return json(adicionar(c.path["cid"].get<int64_t>(), in));
  }

  // Removes the references from bank `cid` (behind a backup when any id is given); a bank of the
  // Central hands the copies nothing holds any more back to the inbox.
  // `qual` none: the inbox.
  Json remover(std::optional<int64_t> qual, const CollectionItemsIn& in) const {
    auto b = abrir();
    const int64_t cid = qual ? *qual : b->master_collection_id();
    exigir_banco(*b, cid);
    const bool algum = !in.strategy_ids.empty() || !in.portfolio_ids.empty();
    const std::string aviso = algum ? app.backup_antes("antes-tirar-itens-do-banco") : "";
    const int64_t removidas = b->remove_from_collection(cid, lista(in.strategy_ids), lista(in.portfolio_ids));
    if (hub::colecao_do_hub(*b, cid)) hub::recolher_orfas(*b);
    Json out = com_cabecalho(b->get_collection(cid), Json{{"removed", removidas}});
    com_aviso(out, aviso);
    return out;
  }

  Resposta remove_collection_items(Chamada& c) const {
    CollectionItemsIn in;
    in.preencher(c.corpo);
    return json(remover(c.path["cid"].get<int64_t>(), in));
  }

  // ---- paste and cut ----

  // The bank of a place: the inbox for "hub", a bank for "banco" with an id (none for a source
  // that no longer exists); anything else is refused.
  static std::optional<int64_t> colecao_do_lugar(bank::Databank& b, const LugarIn& lugar, bool recortar) {
    const std::string tipo = py::strip(lugar.tipo);
    if (tipo == "hub") return b.master_collection_id();
    if (tipo == "banco" && lugar.id) {
      if (!b.get_collection(*lugar.id).is_null()) return *lugar.id;
      if (recortar) return std::nullopt;
      throw i18n::ErroDeTela("erro.banco", Json::object(), 404);
    }
    throw i18n::ErroDeTela(recortar ? "erro.recortar_da_fabrica" : "erro.colar_na_fabrica");
  }

  Resposta colar(Chamada& c) const {
    ColarIn in;
    in.preencher(c.corpo);
    // One connection for the whole paste; the backup of a cut copies the file beside it.
    auto b = abrir();
    const int64_t destino = *colecao_do_lugar(*b, in.destino, false);
    std::optional<int64_t> origem;
    if (in.recortar_de) origem = colecao_do_lugar(*b, *in.recortar_de, true);
    const std::vector<int64_t> sids = distintos(in.strategy_ids), pids = distintos(in.portfolio_ids);
    const bool recortando = origem && *origem != destino && (!sids.empty() || !pids.empty());
    const std::string aviso = recortando ? app.backup_antes("antes-tirar-itens-do-banco") : "";
    const Json r = hub::colar_no_banco(*b, destino, lista(sids), lista(pids));
    // What did not arrive stays in the source.
    std::set<std::pair<std::string, int64_t>> some;
    for (const char* k : {"sumidas", "recusadas"})
      for (const Json& i : r[k]) some.emplace(py::str_or_empty(i["tipo"]), bank::as_int(i["id"]));
    auto vivos = [&](const std::vector<int64_t>& ids, const char* tipo) {
      std::vector<int64_t> out;
      for (int64_t i : ids)
        if (!some.count({tipo, i})) out.push_back(i);
      return out;
    };
    const std::vector<int64_t> vivos_s = vivos(sids, "s"), vivos_p = vivos(pids, "p");
    int64_t removidas = 0;
    if (recortando && (!vivos_s.empty() || !vivos_p.empty())) {
      removidas = b->remove_from_collection(*origem, lista(vivos_s), lista(vivos_p));
      if (hub::colecao_do_hub(*b, *origem)) hub::recolher_orfas(*b);
    }
    Json out = com_cabecalho(b->get_collection(destino),
                             Json{{"added", r["added"]},
                                  {"pedidas", static_cast<int64_t>(sids.size() + pids.size())},
                                  {"sumidas", r["sumidas"]},
                                  {"recusadas", r["recusadas"]},
                                  {"removidas", removidas}});
    com_aviso(out, aviso);
    return json(out);
  }

  // ---- the Master's inbox and the Central's copies ----

  Resposta master_bank(Chamada&) const { return ler_banco(std::nullopt, i18n::t("master.aba.no_master")); }

  Resposta master_bank_add(Chamada& c) const {
    CollectionItemsIn in;
    in.preencher(c.corpo);
    return json(adicionar(std::nullopt, in));
  }

  Resposta master_bank_remove(Chamada& c) const {
    CollectionItemsIn in;
    in.preencher(c.corpo);
    return json(remover(std::nullopt, in));
  }

  Resposta hub_apagar(Chamada& c) const {
    CollectionItemsIn in;
    in.preencher(c.corpo);
    std::string aviso;
    std::pair<std::vector<int64_t>, std::set<int64_t>> feito;
    {
      auto b = abrir();
      const std::vector<int64_t> alvo = hub::copias_da_central(*b, lista(in.strategy_ids));
      aviso = alvo.empty() ? "" : app.backup_antes("antes-apagar-estrategias");
      feito = hub::apagar_do_hub(*b, lista(alvo));
    }
    const std::vector<int64_t> afetados(feito.second.begin(), feito.second.end());
    pra_fila(afetados);
    Json out{{"deleted", static_cast<int64_t>(feito.first.size())}, {"portfolios_afetados", lista(afetados)}};
    com_aviso(out, aviso);
    return json(out);
  }

  Resposta tirar_do_portfolio(Chamada& c) const {
    const int64_t pid = c.path["pid"].get<int64_t>();
    CollectionItemsIn in;
    in.preencher(c.corpo);
    std::string aviso;
    int64_t n = 0;
    {
      auto b = abrir();
      hub::portfolio_da_central(*b, pid);
      const std::vector<int64_t> ids = b->portfolio_member_ids(pid);
      const std::set<int64_t> membros(ids.begin(), ids.end());
      std::vector<int64_t> pedido;
      for (int64_t sid : in.strategy_ids)
        if (membros.count(sid)) pedido.push_back(sid);
      aviso = pedido.empty() ? "" : app.backup_antes("antes-tirar-do-portfolio");
      n = hub::tirar_do_portfolio(*b, pid, lista(pedido));
    }
    if (n != 0) pra_fila({pid});
    Json out{{"removed", n}};
    com_aviso(out, aviso);
    return json(out);
  }

  // ---- portfolios ----

  Resposta create_portfolio(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    PortfolioIn in;
    in.preencher(c.corpo);
    conferir_nome(in.name);
    int64_t pid = 0;
    std::string aviso;
    Json out;
    {
      auto b = abrir();
      // Refused before anything is written: an unknown factory or strategy would otherwise fail
      // on the bank's keys.
      if (fabrica(*b, run_id).is_null()) throw i18n::ErroDeTela("erro.fabrica", Json::object(), 404);
      if (in.collection_id) {
        Json cab;
        exigir_banco(*b, *in.collection_id, &cab);
        if (b->is_master_collection(*in.collection_id)) throw i18n::ErroDeTela("erro.master_nao_destino");
        if (cab["run_id"].is_null() || bank::as_int(cab["run_id"]) != run_id)
          throw i18n::ErroDeTela("erro.banco_de_outra_fabrica");
      }
      if (in.strategy_ids.size() <= static_cast<std::size_t>(bank::MAX_MEMBROS))
        for (int64_t sid : in.strategy_ids)
          if (!b->tem_estrategia(sid))
            throw i18n::ErroDeTela("erro.estrategia_id", Json{{"id", std::to_string(sid)}});
      pid = com_400([&] { return b->create_portfolio(run_id, in.name, in.strategy_ids); });
      if (in.collection_id) {
        try {
          b->add_to_collection(*in.collection_id, Json::array(), Json::array({pid}));
        } catch (const py::ValueError&) {
          aviso = i18n::t("port.aviso.banco_sumiu");
        }
      }
      const Json row = b->get_portfolio(pid);
      std::string nome = py::str_or_empty(py::member(row, "name"));
      if (nome.empty()) nome = i18n::t("port.nome_padrao", Json{{"id", pid}});
      out = Json{{"id", pid}, {"name", nome}, {"members", Json(b->portfolio_members(pid))}};
    }
    pra_fila({pid});
    com_aviso(out, aviso, "aviso");
    return json(out);
  }

  Resposta list_portfolios(Chamada& c) const {
    const int64_t run_id = c.path["run_id"].get<int64_t>();
    Json linhas = Json::array();
    {
      auto b = abrir();
      for (Json& p : b->list_portfolios(run_id)) linhas.push_back(std::move(linha_portfolio(p)));
    }
    return json(acompanhar(*app.metricas(), linhas));
  }

  Resposta rename_portfolio(Chamada& c) const {
    const int64_t pid = c.path["pid"].get<int64_t>();
    CollectionIn in;
    in.preencher(c.corpo);
    conferir_nome(in.name);
    const std::string nome = py::strip(in.name);
    if (nome.empty()) throw i18n::ErroDeTela("erro.nome_vazio");
    auto b = abrir();
    if (b->get_portfolio(pid).is_null()) throw i18n::ErroDeTela("erro.portfolio", Json::object(), 404);
    b->rename_portfolio(pid, nome);
    return json(Json{{"ok", true}, {"id", pid}, {"name", nome}});
  }

  Resposta split_portfolio(Chamada& c) const {
    const int64_t pid = c.path["pid"].get<int64_t>();
    const bool apagar = c.query["delete_original"].get<bool>();
    const std::string aviso = apagar ? app.backup_antes("antes-dividir-portfolio") : "";
    std::vector<int64_t> partes;
    {
      auto b = abrir();
      partes = com_400([&] { return b->split_portfolio(pid, apagar); });
    }
    pra_fila(partes);
    Json out{{"parts", lista(partes)}};
    com_aviso(out, aviso);
    return json(out);
  }

  Resposta portfolio_delete(Chamada& c) const {
    const int64_t pid = c.path["pid"].get<int64_t>();
    auto b = abrir();
    if (b->get_portfolio(pid).is_null()) throw i18n::ErroDeTela("erro.portfolio", Json::object(), 404);
    const std::string aviso = app.backup_antes("antes-apagar-portfolio");
    b->delete_portfolio(pid);
    hub::recolher_orfas(*b);
    Json out{{"ok", true}, {"id", pid}};
    com_aviso(out, aviso);
    return json(out);
  }

  // ---- the Master's composition ----
  // The composition, its members' report and what a save writes share the request's connection.

  Resposta master_preview(Chamada& c) const {
    MasterIn in;
    in.preencher(c.corpo);
    auto b = abrir();
    Conjunto cj = conjunto(*b, in.strategy_ids, in.portfolio_ids);
    if (cj.composicao["sids"].empty()) return json(Json{{"vazio", true}, {"composicao", std::move(cj.composicao)}});
    Resposta r;
    r.corpo =
        texto_de_membros(*b, cj.membros, in.name.empty() ? "Conjunto (rascunho)" : in.name, std::nullopt,
                         Json{{"composicao", std::move(cj.composicao)}, {"rascunho", true}});
    return r;
  }

  // The saved portfolio's row; `com_membros` adds its members ("members").
  Json salvar(const MasterIn& in, bool com_membros = false) const {
    auto b = abrir();
    Conjunto cj = conjunto(*b, in.strategy_ids, in.portfolio_ids);
    const Json& sids = cj.composicao["sids"];
    if (sids.empty()) throw i18n::ErroDeTela("erro.conjunto_vazio");
    // The bank would refuse such a portfolio anyway: refused before the members are measured.
    if (sids.size() > static_cast<std::size_t>(bank::MAX_MEMBROS))
      throw i18n::ErroDeTela("erro.portfolio_grande", Json{{"maximo", bank::MAX_MEMBROS}});
    std::string nome = py::strip(in.name);
    if (nome.empty()) nome = i18n::t("port.nome_padrao_master");
    const Json rep = relatorio_de_membros(*b, cj.membros, nome, std::nullopt);
    std::vector<int64_t> ids;
    for (const Json& s : sids) ids.push_back(bank::as_int(s));
    const int64_t pid = b->create_portfolio(std::nullopt, nome, ids);
    b->set_portfolio_metrics(pid, rep["metrics"], rep["contexto"], resumo_grade(rep));
    hub::colar_no_banco(*b, b->master_collection_id(), Json::array(), Json::array({pid}));
    Json row = b->get_portfolio(pid);
    if (row.is_null()) row = Json{{"id", pid}};
    linha_portfolio(row);
    row["composicao"] = std::move(cj.composicao);
    if (com_membros) row["members"] = Json(b->portfolio_members(pid));
    return row;
  }

  Resposta master_save(Chamada& c) const {
    MasterIn in;
    in.preencher(c.corpo);
    conferir_nome(in.name);
    return json(salvar(in));
  }

  Resposta merge_portfolios(Chamada& c) const {
    MergeIn in;
    in.preencher(c.corpo);
    conferir_nome(in.name);
    if (in.portfolio_ids.size() < 2) throw i18n::ErroDeTela("erro.mesclar_dois");
    MasterIn m;
    m.name = py::strip(in.name);
    if (m.name.empty()) m.name = "Mesclado";
    m.portfolio_ids = in.portfolio_ids;
    return json(salvar(m, true));
  }
};

}  // namespace

Resposta create_portfolio(const Aplicacao& app, Chamada& c) { return Bancos{app}.create_portfolio(c); }
Resposta list_portfolios(const Aplicacao& app, Chamada& c) { return Bancos{app}.list_portfolios(c); }
Resposta rename_portfolio(const Aplicacao& app, Chamada& c) { return Bancos{app}.rename_portfolio(c); }
Resposta split_portfolio(const Aplicacao& app, Chamada& c) { return Bancos{app}.split_portfolio(c); }
Resposta portfolio_delete(const Aplicacao& app, Chamada& c) { return Bancos{app}.portfolio_delete(c); }
Resposta merge_portfolios(const Aplicacao& app, Chamada& c) { return Bancos{app}.merge_portfolios(c); }
Resposta master_preview(const Aplicacao& app, Chamada& c) { return Bancos{app}.master_preview(c); }
Resposta master_save(const Aplicacao& app, Chamada& c) { return Bancos{app}.master_save(c); }
Resposta master_bank(const Aplicacao& app, Chamada& c) { return Bancos{app}.master_bank(c); }
Resposta master_bank_add(const Aplicacao& app, Chamada& c) { return Bancos{app}.master_bank_add(c); }
Resposta master_bank_remove(const Aplicacao& app, Chamada& c) { return Bancos{app}.master_bank_remove(c); }
Resposta hub_apagar(const Aplicacao& app, Chamada& c) { return Bancos{app}.hub_apagar(c); }
Resposta tirar_do_portfolio(const Aplicacao& app, Chamada& c) { return Bancos{app}.tirar_do_portfolio(c); }
Resposta list_collections(const Aplicacao& app, Chamada& c) { return Bancos{app}.list_collections(c); }
Resposta create_collection(const Aplicacao& app, Chamada& c) { return Bancos{app}.create_collection(c); }
Resposta get_collection(const Aplicacao& app, Chamada& c) { return Bancos{app}.get_collection(c); }
Resposta rename_collection(const Aplicacao& app, Chamada& c) { return Bancos{app}.rename_collection(c); }
Resposta delete_collection(const Aplicacao& app, Chamada& c) { return Bancos{app}.delete_collection(c); }
Resposta add_collection_items(const Aplicacao& app, Chamada& c) { return Bancos{app}.add_collection_items(c); }
Resposta remove_collection_items(const Aplicacao& app, Chamada& c) { return Bancos{app}.remove_collection_items(c); }
Resposta colar(const Aplicacao& app, Chamada& c) { return Bancos{app}.colar(c); }

}  // namespace quarnet::app::server
