// The terminal routes of the market data: the installed and running terminals, their accounts and
// status, symbols and bar import, and the assets fed from a terminal (activation, linking an account,
// update and back-fill).
#include "quarnet/app/server/dados.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "quarnet/app/server/dados_comum.hpp"
#include "quarnet/app/server/guardas.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/ativacao.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;
namespace data = factory::data;
namespace mt5 = factory::data::mt5;
using i18n::ErroDeTela;
using py::Json;
using namespace dados_comum;

// ---- terminals --------------------------------------------------------------------------------

namespace {

// Routes that need the terminal link refuse, before any terminal work, when it is missing.
void exigir_mt5() {
  if (!data::mt5::available()) throw ErroDeTela("erro.mt5", Json::object(), 409);
}

std::string terminal_salvo(const Json& cfg) { return py::str_or_empty(py::member(cfg, "mt5_terminal_path")); }

// The terminal a request means: its own path, else the saved terminal, else none (the link's
// default terminal).
std::optional<std::string> terminal_de(std::string_view param) {
  std::string t = py::strip(param);
  if (t.empty()) t = py::strip(terminal_salvo(settings::load()));
  if (t.empty()) return std::nullopt;
  return t;
}

// The terminal of a route that drives one: the path it was asked for, guarded for a network client,
// then the link checked (refused when missing), then read as terminal_de reads it.
std::optional<std::string> terminal_da_rota(const Pedido& pedido, std::string_view param) {
  const std::string escolhido = terminal_pela_rede(pedido, param);
  exigir_mt5();
  return terminal_de(escolhido);
}

// {"contas": path -> the account remembered for it, "apelidos": path -> the user's nickname},
// keyed by the paths as given, holding only the paths that have one.
Json contas_e_apelidos(const std::vector<std::string>& caminhos) {
  const Json cfg = settings::load();
  const Json& guardados = py::member(cfg, "mt5_apelidos");
  Json contas = Json::object(), apelidos = Json::object();
  for (const std::string& p : caminhos) {
    const Json conta = data::conta_do_terminal(p);
    if (conta.is_object()) contas[p] = conta;
    const Json& apelido = py::member(guardados, settings::chave_do_terminal(p));
    if (py::truthy(apelido)) apelidos[p] = apelido;
  }
  return Json{{"contas", std::move(contas)}, {"apelidos", std::move(apelidos)}};
}

}  // namespace

Resposta mt5_terminals(const Aplicacao&, Chamada&) {
  const Json terminais = data::mt5::available() ? data::mt5::terminais() : Json::array();
  const Json cfg = settings::load();
  const Json& atual = py::member(cfg, "mt5_terminal_path");
  const std::string texto = atual.is_string() ? atual.get<std::string>() : py::str_or_empty(atual);
  std::vector<std::string> caminhos;
  for (const Json& t : terminais) caminhos.push_back(t["path"].get<std::string>());
  if (!texto.empty()) caminhos.push_back(texto);
  Json r = Json::object();
  r["terminals"] = terminais;
  r["atual"] = texto;
  r.update(contas_e_apelidos(caminhos));
  return json(r);
}

Resposta mt5_status(const Aplicacao& app, Chamada& c) {
  const std::string pedido = terminal_pela_rede(c.pedido, c.query["terminal_path"].get<std::string>());
  const auto caminho = terminal_de(pedido);
  Json st = data::mt5::status(app.relogio(), app.tentativas_do_fuso(),
                              caminho ? std::optional<std::string_view>(*caminho) : std::nullopt);
  const std::string aberto = py::str_or_empty(py::member(st, "caminho"));
  if (!aberto.empty()) st["apelido"] = settings::apelido_do_terminal(aberto);
  return json(st);
}

Resposta mt5_ler_contas(const Aplicacao& app, Chamada& c) {
  exigir_mt5();
  // The terminals found on disk, then the saved one; one record per terminal key, the first wins.
  Json conhecidos = data::mt5::terminais();
  const std::string salvo = py::strip(terminal_salvo(settings::load()));
  if (!salvo.empty())
    conhecidos.push_back(Json{{"path", salvo}, {"nome", fs::path(salvo).parent_path().filename().string()}});
  std::vector<std::pair<std::string, Json>> indice;
  for (const Json& t : conhecidos) {
    const std::string chave = settings::chave_do_terminal(t["path"].get<std::string>());
    if (std::none_of(indice.begin(), indice.end(), [&](const auto& e) { return e.first == chave; }))
      indice.emplace_back(chave, t);
  }
  std::vector<std::string> pedidos;
  const Json& lista = py::member(c.corpo, "terminais");
  if (lista.is_array()) {
    for (const Json& p : lista) pedidos.push_back(p.get<std::string>());
  } else {
    for (const auto& [chave, t] : indice) pedidos.push_back(t["path"].get<std::string>());
  }
  Json resultados = Json::array();
  for (const std::string& p : pedidos) {
    const std::string chave = settings::chave_do_terminal(p);
    const auto it =
        std::find_if(indice.begin(), indice.end(), [&](const auto& e) { return e.first == chave; });
    if (it == indice.end()) {
      resultados.push_back(Json{{"path", p}, {"nome", ""}, {"motivo", "desconhecido"}, {"conta", nullptr}});
      continue;
    }
    resultados.push_back(
        data::mt5::ler_contas(Json::array({it->second}), app.relogio(), app.tentativas_do_fuso())[0]);
  }
  std::vector<std::string> caminhos;
  for (const auto& [chave, t] : indice) caminhos.push_back(t["path"].get<std::string>());
  Json r = Json::object();
  r["resultados"] = std::move(resultados);
  r.update(contas_e_apelidos(caminhos));
  return json(r);
}

Resposta mt5_import(const Aplicacao&, Chamada& c) {
  exigir_mt5();
  Mt5In b;
  b.preencher(c.corpo);
  return json(valor_ou_execucao_400(
      [&] { return data::mt5::import_symbol(b.symbol, b.timeframe, b.bars, data::data_dir()); }));
}

namespace {

mt5::Caminho como_caminho(const std::optional<std::string>& t) {
  return t ? mt5::Caminho(*t) : std::nullopt;
}

}  // namespace

Resposta mt5_symbols(const Aplicacao&, Chamada& c) {
  const auto caminho = terminal_da_rota(c.pedido, c.query["terminal_path"].get<std::string>());
  data::mt5::Simbolos lidos =
      data::mt5::list_symbols(!c.query["include_all"].get<bool>(), 2000, como_caminho(caminho));
  int64_t watch = 0;
  Json nomes = Json::array();
  for (const Json& row : lidos.linhas) {
    if (py::truthy(py::member(row, "visible"))) ++watch;
    nomes.push_back(row["name"]);
  }
  const Json destinos = data::destinos_de_ativacao(nomes, lidos.conta);
  for (Json& row : lidos.linhas) {
    const Json& d = py::member(destinos, row["name"].get<std::string>());
    row["destino"] = d;
  }
  Json r = Json::object();
  r["symbols"] = std::move(lidos.linhas);
  r["watch"] = watch;
  r["conta"] = std::move(lidos.conta);
  return json(r);
}

// ---- terminal assets --------------------------------------------------------------------------

namespace {

// Runs an asset service that drives a terminal: screen errors get the account-error answer (or,
// with `como_conta` false, pass on to the general screen-error answer); other value and runtime
// errors answer 400 with their text; the system's own failures pass on.
template <class F>
Resposta servico_do_terminal(F&& f, bool como_conta = true) {
  try {
    return json(f());
  } catch (const ErroDeTela& e) {
    if (como_conta) return resposta_da_conta(e);
    throw;
  } catch (const std::system_error&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw ErroHttp(400, e.what());
  }
}

// The terminal of an update or a back-fill: a network client gets the saved terminal, and only for
// an asset recorded on it; this computer's choice is kept unless its account is at another broker.
std::optional<std::string> terminal_do_ativo(const AssetRefIn& b, const Pedido& pedido) {
  if (pedido.pela_rede) return terminal_pela_rede(pedido, data::terminal_do_manifesto(b.symbol, b.broker));
  std::string corretora;
  try {
    const Json man = data::read_manifest(data::asset_dir(b.symbol, b.broker));
    if (man.is_object()) {
      corretora = py::str_or_empty(py::member(man, "corretora_mt5"));
      if (corretora.empty()) corretora = py::str_or_empty(py::member(man, "broker"));
    }
  } catch (const std::exception&) {  // no readable manifest: no broker to compare
    corretora.clear();
  }
  return terminal_do_update(b.terminal_path, corretora);
}

}  // namespace

Resposta assets_activate(const Aplicacao& app, Chamada& c) {
  ActivateIn b;
  b.preencher(c.corpo);
  const auto caminho = terminal_da_rota(c.pedido, b.terminal_path);
  return servico_do_terminal([&] {
    if (b.separado) return data::activate_mt5(b.mt5_symbol, app.relogio(), como_caminho(caminho), {}, true);
    return data::activate_mt5(b.mt5_symbol, app.relogio(), como_caminho(caminho), {}, false);
  });
}

Resposta assets_ligar(const Aplicacao& app, Chamada& c) {
  AssetRefIn b;
  b.preencher(c.corpo);
  const auto caminho = terminal_da_rota(c.pedido, b.terminal_path);
  return servico_do_terminal(
      [&] { return data::ligar_conta_mt5(b.symbol, b.broker, app.relogio(), {}, como_caminho(caminho)); });
}

namespace {

// An update or a back-fill: the asset's terminal chosen, then the link checked, then the service.
template <class S>
Resposta servico_do_ativo(const Aplicacao& app, Chamada& c, S servico, bool como_conta) {
  AssetRefIn b;
  b.preencher(c.corpo);
  const auto terminal = terminal_do_ativo(b, c.pedido);
  exigir_mt5();
  return servico_do_terminal(
      [&] { return servico(b.symbol, b.broker, app.relogio(), fs::path(), como_caminho(terminal)); },
      como_conta);
}

}  // namespace

Resposta assets_update(const Aplicacao& app, Chamada& c) {
  return servico_do_ativo(app, c, data::update_mt5, true);
}

// Its screen errors reach the client as they are, never with an offer of a separate asset.
Resposta assets_backfill(const Aplicacao& app, Chamada& c) {
  return servico_do_ativo(app, c, data::backfill_mt5, false);
}

Resposta resposta_da_conta(const ErroDeTela& e) {
  Json body = Json::object();
  body["detail"] = e.texto();
  if (std::find(ERROS_DE_CONTA.begin(), ERROS_DE_CONTA.end(), e.chave()) != ERROS_DE_CONTA.end()) {
    const Json& simbolo = py::member(e.valores(), "simbolo");
    body["separado"] = py::truthy(simbolo) ? py::str_of_value(simbolo) : std::string();
  }
  return json(body, e.status());
}

std::optional<std::string> terminal_do_update(std::string_view escolhido, std::string_view broker) {
  std::string t = py::strip(escolhido);
  if (t.empty()) return std::nullopt;
  Json conta = data::conta_do_terminal(t);
  if (!conta.is_object()) conta = Json::object();
  const std::string corretora = py::str_or_empty(py::member(conta, "corretora"));
  if (!corretora.empty() && !broker.empty() &&
      data::mt5::chave_da_corretora(corretora) != data::mt5::chave_da_corretora(broker))
    return std::nullopt;
  return t;
}

}  // namespace quarnet::app::server
