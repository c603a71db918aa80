// Portfolio reports, the metrics queue's task, the portfolio rows, and the routes that show one
// portfolio (detail, report, money-management study, metrics now), the list of every factory's
// portfolios and the correlation of strategies' daily results.
#include "quarnet/app/server/portfolio_relatorio.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/logging.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/portfolio/gestao.hpp"
#include "quarnet/factory/portfolio/metricas.hpp"
#include "quarnet/factory/portfolio/portfolio.hpp"
#include "quarnet/factory/report/portfolio_report.hpp"
#include "quarnet/factory/report/report.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace bank = factory::bank;
using bank::Databank;

namespace {

std::string texto(const Json& o, std::string_view k) { return py::str_or_empty(py::member(o, k)); }

// The name shown for a portfolio without one.
std::string nome_padrao(int64_t pid) { return "Portfólio " + std::to_string(pid); }

// A row's origem_pid when set and not 0, else `id`.
int64_t numero_do_portfolio(const Json& row, int64_t id) {
  const Json& o = py::member(row, "origem_pid");
  if (!o.is_null() && bank::as_int(o) != 0) return bank::as_int(o);
  return id;
}

Json lista(const std::vector<int64_t>& v) {
  Json a = Json::array();
  for (int64_t i : v) a.push_back(i);
  return a;
}

// The failure's kind as its type's last name ("KeyError", "runtime_error").
std::string tipo_da_falha(const std::exception& e) {
  int st = 0;
  char* nome = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &st);
  std::string out = st == 0 && nome ? nome : typeid(e).name();
  std::free(nome);
  const auto corte = out.rfind("::");
  return corte == std::string::npos ? out : out.substr(corte + 2);
}

// Frees `v` on a thread of its own: the members' reports and a portfolio's report hold hundreds of
// thousands of values, whose freeing takes milliseconds nobody needs to wait for. Without a thread,
// it is freed here.
template <class T>
void soltar_em_segundo_plano(T&& v) {
  try {
    std::thread([v = std::move(v)] {}).detach();
  } catch (const std::system_error&) {
  }
}

// A portfolio's report just computed: the members' reports, their merge (which reads the members'
// trade rows where they are, and holds its rows and curves as numbers) and the sections that follow
// it as values, in the report's order.
struct Calculado {
  std::vector<factory::report::MemberReport> pares;
  std::optional<factory::report::MergedPortfolio> merged;
  Json figuras;               // the merge's sections the metrics and the grid read
  Json depois = Json::object();

  // The report, with `seguintes` (a mapping) for the sections after the merge's.
  template <class W>
  void write(W& w, const Json& seguintes) const {
    w.begin_object(18 + seguintes.size());
    merged->write_members(w);
    for (const auto& [k, v] : seguintes.get_ref<const Json::object_t&>()) {
      w.key(k);
      w.value(v);
    }
    w.end_object();
  }
  template <class W>
  void write(W& w) const {
    write(w, depois);
  }
  Json valor() const {
    py::JsonBuilder b;
    write(b);
    return b.take();
  }
};

// The stored text of a report, as the cache holds it.
std::string texto_guardado(const Calculado& c) {
  std::string texto;
  py::JsonWriter w(texto, py::DumpOptions{.ensure_ascii = false});
  c.write(w);
  return texto;
}

// A portfolio's report read back from the cache (`valor`) or just computed (`calculado`, shared
// with the thread that compresses its cache, which reads it and changes nothing).
struct Montado {
  Json valor;
  std::shared_ptr<const Calculado> calculado;
};

}  // namespace

// ---- rows ----------------------------------------------------------------------------------------

Json& linha_portfolio(Json& p) {
  Json ctx = Json::object();
  const std::string bruto = texto(p, "context_json");
  if (!bruto.empty()) {
    try {
      Json lido = py::loads(bruto);
      if (lido.is_object() && !lido.empty()) ctx = std::move(lido);
    } catch (const std::exception&) {
      // An unreadable context reads as none.
    }
  }
  p["portfolio"] = true;
  p["numero"] = numero_do_portfolio(p, bank::as_int(py::member(p, "id")));
  p["symbol"] = texto(ctx, "symbol");
  p["timeframe"] = texto(ctx, "timeframe");
  p["contexto"] = ctx;
  const Json& n = py::member(p, "n_members");
  p["rule"] = i18n::tn("port.regra", n.is_null() ? Json(0) : n);
  const Json& erro = py::member(p, "metrics_erro");
  if (erro.is_string() && !erro.get<std::string>().empty()) p["metrics_erro"] = i18n::texto_do_erro(erro.get<std::string>());
  return p;
}

Json& acompanhar(FilaDeMetricas& fila, Json& linhas) {
  if (!linhas.is_array()) return linhas;
  const auto pendente = [](const Json& l) {
    return bank::metricas_estado_de(texto(l, "metricas_estado")) == bank::MetricasEstado::Pendente;
  };
  std::vector<int64_t> ids;
  for (const Json& l : linhas)
    if (pendente(l)) ids.push_back(bank::as_int(py::member(l, "id")));
  fila.enfileirar(ids);
  const std::set<int64_t> calculando = fila.calculando();
  for (Json& l : linhas)
    if (pendente(l) && calculando.count(bank::as_int(py::member(l, "id"))))
      l["metricas_estado"] = std::string(bank::texto_das_metricas(bank::MetricasEstado::Calculando));
  return linhas;
}

// ---- reports -------------------------------------------------------------------------------------

namespace {

std::unique_ptr<Calculado> calcular(Databank& b, const std::vector<Json>& members, const std::string& name,
                                    std::optional<int64_t> pid, bool janela_longa, const Json& gestao) {
  // 1. The members' factories, each read once.
  std::map<std::string, Json> fabricas;
  for (const Json& m : members) {
    const Json& rid = py::member(m, "run_id");
    const std::string chave = rid.dump();
    if (fabricas.count(chave)) continue;
    Json run = nullptr;
    if (!rid.is_null()) run = b.get_run(bank::as_int(rid));
    fabricas.emplace(chave, std::move(run));
  }
  // 2-3. The members' contexts and the portfolio's window.
  Json contextos = Json::array();
  for (const Json& m : members) {
    Json ctx = bank::contexto_da_estrategia(m, fabricas.at(py::member(m, "run_id").dump()));
    ctx["sid"] = py::member(m, "id");
    contextos.push_back(std::move(ctx));
  }
  Json pctx;
  try {
    pctx = factory::portfolio::contexto_do_portfolio(contextos, janela_longa);
  } catch (const i18n::ErroDeTela& e) {
    throw ErroHttp(409, e.texto());
  } catch (const py::ValueError& e) {
    throw ErroHttp(409, std::string(e.what()));
  }
  const std::string de = texto(pctx, "date_from"), ate = texto(pctx, "date_to");

  // 4. One full strategy report per member, on its own prices cut to the window.
  double capital = 0.0;
  std::vector<factory::report::MemberReport> pares;
  std::vector<double> capitais;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Json& m = members[i];
    const Json& ctx = contextos[i];
    const std::string csv = arquivo_de_precos(ctx);
    const Json& exec = py::member(ctx, "exec");
    const auto cfg = exec_cfg_from(exec.is_object() && !exec.empty() ? exec : Json::object());
    capitais.push_back(cfg.capital);
    if (capital == 0.0) capital = cfg.capital;
    const auto g = factory::genome::genome_from_dict(py::loads(texto(m, "genome_json")));
    const auto serie = factory::medidas::slice_ohlcv(factory::data::load_series(csv), de, ate);
    if (serie->size() == 0) throw i18n::ErroDeTela("erro.janela_sem_barra", Json::object(), 400);
    factory::report::ReportOptions opt;
    opt.peer = vizinho_ou_409(ctx, *g, *serie);
    pares.emplace_back(bank::as_int(py::member(m, "id")), factory::report::build_report(*g, *serie, cfg, opt));
  }

  // 5. Starting capitals that differ among the members.
  std::set<double> distintos;
  for (double c : capitais) distintos.insert(py::round(c, 2));
  Json divergentes = Json::array();
  if (distintos.size() >= 2)
    for (double c : distintos) divergentes.push_back(c);

  // 6-11. The shared account, the rules used, the correlations, the context, the metrics, the header.
  const double conta = capital == 0.0 ? 1000.0 : capital;
  const bool com_regras = gestao.is_object() && !gestao.empty();
  auto out = std::make_unique<Calculado>();
  out->pares = std::move(pares);
  out->merged.emplace(out->pares, conta, com_regras ? gestao : Json(nullptr));
  out->figuras = out->merged->figures();
  Json& rep = out->depois;
  rep["gestao_ativa"] = com_regras ? gestao : Json(nullptr);
  rep["correlation"] = factory::report::portfolio_correlation(out->pares);
  pctx["capitais_divergentes"] = std::move(divergentes);
  rep["contexto"] = pctx;
  rep["metrics"] = factory::portfolio::metricas_do_portfolio(out->figuras, conta, pctx);
  Json ids = Json::array();
  for (const Json& m : members) ids.push_back(py::member(m, "id"));
  Json strategy = Json::object();
  strategy["id"] = pid ? Json(*pid) : Json(nullptr);
  strategy["direction"] = "portfolio";
  strategy["rule"] = i18n::tn("port.regra", static_cast<int64_t>(members.size()));
  strategy["status"] = "APROVADO";
  strategy["portfolio"] = true;
  strategy["name"] = name;
  strategy["symbol"] = py::member(pctx, "symbol");
  strategy["timeframe"] = py::member(pctx, "timeframe");
  strategy["member_ids"] = std::move(ids);
  rep["strategy"] = std::move(strategy);
  return out;
}

}  // namespace

Json relatorio_de_membros(Databank& b, const std::vector<Json>& members, const std::string& name,
                          std::optional<int64_t> pid, bool janela_longa, const Json& gestao) {
  auto calculado = calcular(b, members, name, pid, janela_longa, gestao);
  Json rep = calculado->valor();
  soltar_em_segundo_plano(std::move(calculado));
  return rep;
}

std::string texto_de_membros(Databank& b, const std::vector<Json>& members, const std::string& name,
                             std::optional<int64_t> pid, const Json& depois) {
  auto calculado = calcular(b, members, name, pid, false, nullptr);
  for (const auto& [k, v] : depois.get_ref<const Json::object_t&>()) calculado->depois[k] = v;
  std::string texto;
  // As json() writes an answer: compact, non-ASCII as is, NaN and infinities as null.
  py::JsonWriter w(texto, py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
  calculado->write(w);
  soltar_em_segundo_plano(std::move(calculado));
  return texto;
}

Json resumo_grade(const Json& rep) {
  return Json{{"n_trades", rep.at("n_trades")},
              {"pf", py::member(rep.at("money"), "pf")},
              {"win", py::member(rep.at("summary"), "win")}};
}

namespace {

// The compressed cache of a computed report.
std::vector<std::uint8_t> comprimido(const Calculado& c) {
  Databank::RelatorioComprimido z;
  z.acrescentar(texto_guardado(c));
  return z.terminar();
}

Montado montar(Databank& b, int64_t pid, bool janela_longa, const Json& gestao,
               std::future<std::vector<std::uint8_t>>* compressao) {
  const bool padrao = !janela_longa && !(gestao.is_object() && !gestao.empty());
  if (padrao) {
    Json rep = b.get_portfolio_report(pid);
    if (!rep.is_null()) {
      Json atual = b.get_portfolio(pid);
      if (atual.is_null()) atual = Json::object();
      const std::string nome = texto(atual, "name");
      if (!nome.empty()) {
        if (!rep["strategy"].is_object()) rep["strategy"] = Json::object();
        rep["strategy"]["name"] = nome;
      }
      if (py::truthy(py::member(atual, "metrics_erro")) ||
          py::truthy(py::member(atual, "metricas_pendentes")))
        b.set_portfolio_metrics(pid, py::member(rep, "metrics"), py::member(rep, "contexto"),
                                resumo_grade(rep));
      return {std::move(rep), nullptr};
    }
  }
  const std::vector<Json> membros = b.portfolio_members(pid);
  const Json row = b.get_portfolio(pid);
  if (membros.empty()) throw i18n::ErroDeTela("erro.portfolio_vazio", Json::object(), 404);
  std::string nome = texto(row, "name");
  if (nome.empty()) nome = nome_padrao(pid);
  auto rep = calcular(b, membros, nome, pid, janela_longa, gestao);
  if (!padrao) return {nullptr, std::move(rep)};
  b.set_portfolio_metrics(pid, rep->depois["metrics"], rep->depois["contexto"], resumo_grade(rep->figuras));
  std::shared_ptr<const Calculado> calculado = std::move(rep);
  if (!compressao) {
    b.set_portfolio_report_zlib(pid, comprimido(*calculado));
    return {nullptr, std::move(calculado)};
  }
  // The text is written and compressed on a thread of its own while the caller goes on; the caller
  // stores it on its connection, which belongs to its thread.
  *compressao = std::async(std::launch::async, [calculado] { return comprimido(*calculado); });
  return {nullptr, std::move(calculado)};
}

}  // namespace

Json montar_portfolio(Databank& b, int64_t pid, bool janela_longa, const Json& gestao) {
  Montado m = montar(b, pid, janela_longa, gestao, nullptr);
  if (!m.calculado) return std::move(m.valor);
  Json rep = m.calculado->valor();
  soltar_em_segundo_plano(std::move(m.calculado));
  return rep;
}

// ---- the metrics queue's work --------------------------------------------------------------------

void anotar_erro(const std::string& db, int64_t pid, const std::string& motivo) {
  try {
    Databank b(db);
    b.set_portfolio_erro(pid, motivo);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // The stored state stays: a pending portfolio is offered again at a later listing.
    platform::log::get_logger("quarnet.app")
        .log(platform::log::DEBUG, "portfolio %s: its failure could not be stored (%s)",
             {std::to_string(pid), platform::log::short_type_name(std::current_exception())});
  }
}

void tarefa_metricas(const std::string& db, int64_t pid) {
  Databank b(db);
  if (b.get_portfolio(pid).is_null()) return;
  try {
    montar_portfolio(b, pid);
  } catch (const i18n::ErroDeTela& e) {
    anotar_erro(db, pid, e.congelar());
  } catch (const ErroHttp& e) {
    anotar_erro(db, pid, e.detail().is_string() ? e.detail().get<std::string>() : py::dumps(e.detail()));
  } catch (const std::exception& e) {
    anotar_erro(db, pid, tipo_da_falha(e) + ": " + e.what());
    erros::anotar_falha_de_trabalho("metricas (portfolio " + std::to_string(pid) + ")", std::current_exception());
  }
}

// ---- routes --------------------------------------------------------------------------------------

Resposta get_portfolio(const Aplicacao& app, Chamada& c) {
  const int64_t pid = c.path["pid"].get<int64_t>();
  std::vector<Json> membros;
  Json row;
  {
    auto b = app.bank();
    membros = b->portfolio_members(pid);
    row = b->get_portfolio(pid);
  }
  Json out = Json::object();
  if (!row.is_null()) {
    Json uma = Json::array({std::move(row)});
    acompanhar(*app.metricas(), uma);
    out = std::move(uma[0]);
  }
  const std::string nome = texto(out, "name");
  out["id"] = pid;
  out["name"] = nome.empty() ? nome_padrao(pid) : nome;
  Json m = Json::array();
  for (Json& x : membros) m.push_back(std::move(x));
  out["members"] = std::move(m);
  return json(std::move(out));
}

Resposta portfolio_report(const Aplicacao& app, Chamada& c) {
  const int64_t pid = c.path["pid"].get<int64_t>();
  const Json& q = c.query;
  const int64_t teto = q["teto"].get<int64_t>(), pausa_k = q["pausa_k"].get<int64_t>();
  Json gestao = nullptr;
  if (teto != 0 || pausa_k != 0) gestao = Json{{"teto", teto}, {"pausa_k", pausa_k}, {"pausa_d", q["pausa_d"]}};
  auto b = app.bank();
  std::future<std::vector<std::uint8_t>> compressao;  // waited for before the connection closes
  Montado m = montar(*b, pid, q["janela"].get<std::string>() == "longa", gestao, &compressao);
  const Json row = b->get_portfolio(pid);
  Json numeros = Json::object();
  for (const bank::StrategyRow& membro : b->portfolio_member_rows(pid)) numeros[std::to_string(membro.id)] = numero_de(membro);
  Resposta r;
  if (m.calculado) {
    // Written as text from the rows and curves the merge holds; the sections after them are a copy
    // (the cache's thread may be writing the report as computed).
    Json depois = m.calculado->depois;
    depois["strategy"]["numero"] = numero_do_portfolio(row, pid);
    depois["numeros"] = std::move(numeros);
    // As json() writes an answer: compact, non-ASCII as is, NaN and infinities as null.
    py::JsonWriter w(r.corpo, py::DumpOptions{.ensure_ascii = false, .compact = true}, true);
    m.calculado->write(w, depois);
    soltar_em_segundo_plano(std::move(m.calculado));
  } else {
    Json& rep = m.valor;
    if (!rep["strategy"].is_object()) rep["strategy"] = Json::object();
    rep["strategy"]["numero"] = numero_do_portfolio(row, pid);
    rep["numeros"] = std::move(numeros);
    r = json(std::move(rep));  // writes rep (its infinities made null) without taking it
    soltar_em_segundo_plano(std::move(rep));
  }
  // The answer leaves once its cache is stored, and fails with it, as when the cache came first.
  // While the cache is compressed, the answer is compressed for a client that takes gzip.
  if (compressao.valid()) {
    if (aceita_gzip(c.pedido))
      if (auto z = gzip_da_resposta(r.corpo)) r.corpo_gzip = std::move(*z);
    b->set_portfolio_report_zlib(pid, compressao.get());
  }
  return r;
}

Resposta portfolio_gestao(const Aplicacao& app, Chamada& c) {
  const int64_t pid = c.path["pid"].get<int64_t>();
  auto b = app.bank();
  const Json rep = montar_portfolio(*b, pid);
  // The asset of each member, its factory read once.
  std::map<int64_t, std::string> ativo_de;
  int64_t n_membros = 0;
  {
    const std::vector<bank::StrategyRow> membros = b->portfolio_member_rows(pid);
    n_membros = static_cast<int64_t>(membros.size());
    std::map<std::string, Json> fabricas;
    for (const bank::StrategyRow& m : membros) {
      const Json& rid = m.run_id;
      auto it = fabricas.find(rid.dump());
      if (it == fabricas.end())
        it = fabricas.emplace(rid.dump(), rid.is_null() ? Json(nullptr) : b->get_run(bank::as_int(rid))).first;
      std::string ativo = texto(bank::contexto_da_estrategia(m, it->second), "symbol");
      ativo_de[m.id] = ativo.empty() ? "?" : ativo;
    }
  }
  Json trades = Json::array();
  std::set<std::string> ativos;
  if (const Json& t = py::member(rep, "trades"); t.is_array()) {
    for (const Json& tr : t) {
      Json copia = tr;
      const Json& sid = py::member(tr, "sid");
      const auto id = sid.is_null() ? std::nullopt : py::int_of_value(sid);
      const auto it = id ? ativo_de.find(*id) : ativo_de.end();
      copia["ativo"] = it == ativo_de.end() ? "?" : it->second;
      ativos.insert(copia["ativo"].get<std::string>());
      trades.push_back(std::move(copia));
    }
  }
  const Json& inicio = py::member(py::member(rep, "money"), "start_balance");
  double capital = inicio.is_null() ? 0.0 : py::float_or_raise(inicio);
  if (capital == 0.0) capital = 1000.0;

  namespace pf = factory::portfolio;
  const auto linhas = pf::linhas_de_gestao(trades);
  Json por_teto = Json::array(), por_ativo = Json::array();
  for (int64_t teto : {2, 3, 4, 5, 6, 8, 10, 15}) por_teto.push_back(pf::simular_gestao(linhas, capital, teto, 0));
  if (ativos.size() >= 2)
    for (int64_t teto : {1, 2, 3, 4, 5}) por_ativo.push_back(pf::simular_gestao(linhas, capital, 0, teto));
  Json out = Json::object();
  out["capital"] = capital;
  Json lista_de_ativos = Json::array();
  for (const std::string& a : ativos) lista_de_ativos.push_back(a);
  out["ativos"] = std::move(lista_de_ativos);
  out["n_membros"] = n_membros;
  const Json& ctx = py::member(rep, "contexto");
  out["contexto"] = ctx.is_null() ? Json::object() : ctx;
  out["sem_teto"] = pf::simular_gestao(linhas, capital, 0, 0);
  out["por_teto"] = std::move(por_teto);
  out["por_ativo"] = std::move(por_ativo);
  return json(std::move(out));
}

Resposta portfolio_metricas(const Aplicacao& app, Chamada& c) {
  const int64_t pid = c.path["pid"].get<int64_t>();
  auto b = app.bank();
  const Json rep = montar_portfolio(*b, pid);
  Json row = b->get_portfolio(pid);
  if (row.is_null()) return json(Json{{"id", pid}, {"metrics", py::member(rep, "metrics")}});
  return json(std::move(row));
}

Resposta all_portfolios(const Aplicacao& app, Chamada&) {
  Json out = Json::array();
  {
    auto b = app.bank();
    std::map<int64_t, std::string> nomes;
    for (const auto& r : b->list_runs()) nomes[r.id] = texto(r.columns, "name");
    std::map<int64_t, bool> do_hub;  // asked once per factory
    for (Json& p : b->list_portfolios(std::nullopt)) {
      const Json& rid = py::member(p, "run_id");
      if (!rid.is_null()) {
        auto it = do_hub.find(bank::as_int(rid));
        if (it == do_hub.end()) it = do_hub.emplace(bank::as_int(rid), bank::hub::eh_hub(*b, rid)).first;
        if (it->second) continue;
      }
      std::string nome;
      if (!rid.is_null())
        if (auto it = nomes.find(bank::as_int(rid)); it != nomes.end()) nome = it->second;
      p["run_name"] = nome;
      out.push_back(std::move(linha_portfolio(p)));
    }
  }
  acompanhar(*app.metricas(), out);
  return json(std::move(out));
}

Resposta correlation(const Aplicacao& app, Chamada& c) {
  // The ids in request order, repeats kept, blank pieces dropped; a piece that is no integer is
  // refused as any invalid query value is.
  std::vector<int64_t> pedidos;
  const std::string texto_ids = c.query["ids"].get<std::string>();
  for (std::size_t i = 0; i <= texto_ids.size();) {
    const std::size_t j = std::min(texto_ids.find(',', i), texto_ids.size());
    const std::string peca = texto_ids.substr(i, j - i);
    i = j + 1;
    if (py::strip(peca).empty()) continue;
    const auto id = py::int_of_value(Json(peca));
    if (!id)
      throw PedidoInvalido(Erros{erro("int_parsing", Json::array({"query", "ids"}),
                                      "Input should be a valid integer, unable to parse string as an integer", peca)});
    pedidos.push_back(*id);
  }
  const double max_corr = c.query["max_corr"].get<double>();
  std::vector<int64_t> ids;
  Databank::Correlacao m;
  std::vector<int64_t> livres;
  {
    auto b = app.bank();
    // Ids that name no strategy are left out of every part of the answer.
    std::map<int64_t, bool> existe;
    for (int64_t id : pedidos) {
      auto it = existe.find(id);
      if (it == existe.end())
        it = existe.emplace(id, b->con().has_row("SELECT 1 FROM strategies WHERE id = ?", {id})).first;
      if (it->second) ids.push_back(id);
    }
    m = b->correlation(ids);
  }
  // The subset is read off the same matrix.
  livres = Databank::uncorrelated_subset_of(m, max_corr);
  Json matriz = Json::array();
  for (std::size_t i = 0; i < m.ids.size(); ++i) {
    Json linha = Json::array();
    for (std::size_t j = 0; j < m.ids.size(); ++j) linha.push_back(py::round(m.at(i, j), 4));
    matriz.push_back(std::move(linha));
  }
  Json out = Json::object();
  out["ids"] = lista(m.ids);
  out["matrix"] = std::move(matriz);
  out["uncorrelated"] = lista(livres);
  out["max_corr"] = max_corr;
  return json(std::move(out));
}

}  // namespace quarnet::app::server
