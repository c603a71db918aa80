// The route table and the router, through real requests on a free port.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "quarnet/app/server/mineracao_curta.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;

// Checks the route table from two sides: by walking the rows that create_app() registers, and by
// sending requests over TCP to a ServidorDeTeste running in the same process. The fixture points
// the database and the data folder at the test's own directory before the test body creates an
// application, so no state carries over through them. It also fixes the language, because several
// tests compare error texts with the catalogue. Row totals and guard totals are exact, so adding
// or removing a route means updating the numbers here.
class Rotas : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    // The base goes first: the paths below are built from `dir`, which this class never sets.
    ComPasta::SetUp();
    banco_ = (dir / "databank.sqlite").string();
    ::setenv("QUARNET_DB", banco_.c_str(), 1);
    ::setenv("QUARNET_DATA", (dir / "dados").c_str(), 1);  // routes that store price files
    // The language is shared by the whole process, server threads included, so it is set again for
    // each test instead of relying on what the previous one left.
    i18n::definir_idioma("pt");
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    // The variables are removed before the base cleans up, so nothing is still directed to the
    // folder by then.
    ComPasta::TearDown();
  }
  std::string banco_;
};

// Compares the path as registered, placeholders included: "/api/strategies/{sid}" is found by that
// text, not by "/api/strategies/3". Returns the position of the first row that has both path and
// method, or -1.
int indice(const std::vector<Rota>& rotas, const std::string& metodo, const std::string& caminho) {
  for (std::size_t i = 0; i < rotas.size(); ++i)
    if (rotas[i].caminho == caminho &&
        std::find(rotas[i].metodos.begin(), rotas[i].metodos.end(), metodo) != rotas[i].metodos.end())
      return static_cast<int>(i);
  return -1;
}

TEST_F(Rotas, TabelaCompletaNaOrdemDeRegistro) {
  auto app = create_app();
  int get = 0, post = 0, put = 0, api = 0;
  for (const auto& r : app->rotas()) {
    // rfind with position 0 tests the prefix only. Pages and other rows outside these two prefixes
    // stay out of the totals.
    if (r.caminho.rfind("/api/", 0) != 0 && r.caminho.rfind("/remoto/", 0) != 0) continue;
    if (r.caminho == "/api/docs") continue;
    ++api;
    for (const auto& m : r.metodos) {
      // Each comparison adds 0 or 1. `api` counts rows and these count methods; 59 + 75 + 1 gives
      // the same 135, whereas a row answering both GET and POST would add one to `api` and two
      // here.
      get += m == "GET";
      post += m == "POST";
      put += m == "PUT";
    }
  }
  EXPECT_EQ(api, 135);
  EXPECT_EQ(get, 59);
  EXPECT_EQ(post, 75);
  EXPECT_EQ(put, 1);
  const auto& r = app->rotas();
  // Order-sensitive pairs: the literal path must come before the parameter that would take it.
  const struct {
    const char* antes;
    const char* depois;
  } pares[] = {
      {"/api/strategies/nao-usadas", "/api/strategies/{sid}"},
      {"/api/remedidas/vivo", "/api/remedidas/{lid}"},
      {"/api/health", "/api/instruments/atr"},
      {"/api/data/preview", "/api/mt5/terminals"},
      {"/api/assets/import-csv", "/api/update/status"},
      {"/api/update/aviso", "/api/presets"},
      {"/api/strategies/{sid}/trades.csv", "/api/runs/{run_id}/portfolios"},
  };
  for (const auto& p : pares) {
    SCOPED_TRACE(std::string(p.antes) + " < " + p.depois);
    // The pairs don't say which method they belong to, so a path is looked up as GET first and as
    // POST only when no GET row has it.
    const int a = indice(r, "GET", p.antes) >= 0 ? indice(r, "GET", p.antes) : indice(r, "POST", p.antes);
    const int b = indice(r, "GET", p.depois) >= 0 ? indice(r, "GET", p.depois) : indice(r, "POST", p.depois);
    // Needed before the comparison: a missing first path gives -1, which is less than any valid
    // index and would let EXPECT_LT pass.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Only relative order matters; other rows may stand between the two. In the first two pairs
    // both paths can match one request, while the rest pin the registration order of unrelated
    // paths.
    EXPECT_LT(a, b);
  }
  // Guards of the table.
  int so_no_computador = 0, so_aqui = 0, novo = 0;
  for (const auto& x : r)
    for (auto g : x.guardas) {
      // Counted over the whole table, without the prefix filter used above. A row with two of
      // these guards adds to both totals.
      so_no_computador += g == Guarda::so_no_computador;
      so_aqui += g == Guarda::so_aqui;
      novo += g == Guarda::sem_instalacao_em_curso;
    }
  EXPECT_EQ(so_no_computador, 14);
  EXPECT_EQ(so_aqui, 6);
  EXPECT_EQ(novo, 3);
}

// Separates the router's outcomes: an unknown path gives 404, a known path with another method
// 405, a trailing slash 307, and a path or query value that doesn't parse 422 naming the place and
// parameter. "/api/runs/7x" shows that a leading digit isn't enough for an integer.
TEST_F(Rotas, RoteadorPrimeiraRotaQueCasa) {
  ServidorDeTeste s;
  const struct {
    const char* metodo;
    const char* alvo;
    int status;
    const char* corpo_contem;
  } casos[] = {
      {"GET", "/api/nada", 404, R"({"detail":"Not Found"})"},
      {"DELETE", "/api/health", 405, R"({"detail":"Method Not Allowed"})"},
      {"HEAD", "/api/health", 405, ""},
      {"POST", "/api/settings", 405, "Method Not Allowed"},
      {"GET", "/api/health/", 307, ""},
      {"GET", "/api/strategies/nao-usadas", 200, "n_arquivaveis"},  // previa_nao_usadas, never `strategy`
      {"GET", "/api/strategies/nao-usadas?run_id=x", 422, "\"query\",\"run_id\""},
      {"GET", "/api/remedidas/vivo", 200, "null"},
      {"GET", "/api/remedidas/abc?desde=x", 422, "\"query\",\"desde\""},
      {"GET", "/api/runs/7x", 422, "\"path\",\"run_id\""},
      {"GET", "/api/runs/abc", 422, "int_parsing"},
      {"GET", "/api/neighbours", 422, "\"missing\""},
      {"GET", "/api/strategies/3/trade-bars", 422, "\"query\",\"i\""},
      {"GET", "/api/escada/cabe?degraus=1&risco=1&atr=1&lot=1&point_value=1", 422, "max_risk_money"},
      {"GET", "/api/escada/cabe?degraus=1&risco=1&atr=1&lot=1&point_value=1&max_risk_money=2", 200, "\"pedidos\":1"},
      {"GET", "/api/runs/3/correlation", 422, "\"query\",\"ids\""},
      {"GET", "/api/portfolios/3/report?teto=x", 422, "teto"},
      {"POST", "/api/remoto/aparelhos/desconectar_todos", 200, "\"aparelhos\":[]"},
      {"GET", "/api/remoto/avisos?desde=1", 200, "\"avisos\":[]"},
      {"GET", "/api/remoto/avisos?desde=x", 422, "\"query\",\"desde\""},
      {"GET", "/api/mt5/symbols?include_all=talvez", 422, "bool_parsing"},
      {"POST", "/api/strategies/3/studio?refinar=yes", 404, "detail"},  // a truth value; no such strategy
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    // Every request opens its own connection, but all cases share one server and one database, so
    // a case that stored something would be visible to those after it.
    Recebida r = s.pedir(c.metodo, c.alvo);
    EXPECT_EQ(r.status, c.status);
    // An empty expected text is found at position 0, so those rows check the status alone.
    EXPECT_NE(r.corpo.find(c.corpo_contem), std::string::npos) << r.corpo;
  }
  Recebida red = s.get("/api/health/?a=1");
  // The slash goes and the query stays: "/api/health/?a=1" leads to "/api/health?a=1". The address
  // is absolute, hence the port chosen at start.
  EXPECT_EQ(red.cabecalho("location"), "http://127.0.0.1:" + std::to_string(s.porta()) + "/api/health?a=1");
  EXPECT_EQ(s.pedir("DELETE", "/api/health").cabecalho("allow"), "GET");
  EXPECT_EQ(s.get("/api/strategies/1/reteste").json()["detail"], i18n::t("erro.estrategia"));
  EXPECT_EQ(s.pedir("POST", "/api/strategies/3/studio?refinar=yes").json()["detail"], i18n::t("erro.estrategia"));
}

// Walks a body through its successive checks: JSON syntax, content type, shape, then the handler's
// own rules. The same {"name":"a"} is accepted as application/json and refused as text/plain, and
// an empty `ids` list passes validation but gets 400 from the handler.
TEST_F(Rotas, CorposInvalidos) {
  ServidorDeTeste s;
  const struct {
    const char* alvo;
    std::string tipo;
    std::string corpo;
    int status;
    const char* contem;
  } casos[] = {
      {"/api/runs", "application/json", "{}", 422, R"("loc":["body","name"])"},
      {"/api/runs", "application/json", "{\"name\": ", 422, "json_invalid"},
      {"/api/runs", "application/json", "", 422, R"("type":"missing","loc":["body"])"},
      {"/api/runs", "text/plain", "{\"name\":\"a\"}", 422, "model_attributes_type"},
      {"/api/runs", "application/json", "{\"name\":\"a\"}", 200, ""},
      {"/api/runs/1/arquivar", "application/json", "[1]", 422, "dict_type"},
      {"/api/mt5/ler_contas", "application/json", "", 409, ""},  // the body may be absent; no terminal link
      {"/api/mt5/ler_contas", "application/json", "{\"terminais\": 3}", 422, "list_type"},
      {"/api/remedidas", "application/json", "{\"ids\": []}", 400, "detail"},  // valid; the handler refuses an empty list
      {"/api/colar", "application/json", "{\"destino\":{}}", 422, R"(["body","destino","tipo"])"},
      {"/remoto/entrar", "application/json", "{\"senha\": 5}", 400, ""},
      {"/remoto/entrar", "application/json", "nada", 400, ""},
      {"/remoto/entrar", "application/json", "{\"senha\": \"x\"}", 400, "detail"},  // valid; refused off the network
      {"/api/data/upload", "application/json", "{}", 422, R"(["body","file"])"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.alvo) + " " + c.corpo);
    // For a POST, pedir sends Content-Length even when the body is empty, so the "" cases arrive
    // as an explicit zero-length body.
    Recebida r = s.pedir("POST", c.alvo, {{"Content-Type", c.tipo}}, c.corpo);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.corpo.find(c.contem), std::string::npos) << r.corpo;
  }
  // Under /remoto/ the validation details are never shown: the wrong-password message instead.
  EXPECT_EQ(s.post_json("/remoto/entrar", "{\"senha\": 5}").json()["detail"], i18n::t("remoto.erro.senha"));
}

TEST_F(Rotas, CorpoJsonAcimaDe8MiB) {
  ServidorDeTeste s;
  // Well-formed JSON with a valid field, so size is the only ground for refusal: 8388608 + 10
  // letters plus 11 characters of wrapping, 21 bytes over 8 MiB.
  const std::string grande = "{\"name\":\"" + std::string((8u << 20) + 10, 'a') + "\"}";
  Recebida r = s.post_json("/api/runs", grande);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.corpo_grande"));
}

TEST_F(Rotas, UploadMultipart) {
  ServidorDeTeste s;
  const std::string limite = "XyZ";
  // Builds one part without the closing delimiter, which the caller appends. An empty `arquivo`
  // leaves out the filename and content type, making it a plain form field.
  auto parte = [&](const std::string& nome, const std::string& arquivo, const std::string& conteudo) {
    std::string h = "--" + limite + "\r\nContent-Disposition: form-data; name=\"" + nome + "\"";
    if (!arquivo.empty()) h += "; filename=\"" + arquivo + "\"\r\nContent-Type: text/csv";
    return h + "\r\n\r\n" + conteudo + "\r\n";
  };
  const std::string tipo = "multipart/form-data; boundary=" + limite;
  Recebida sem_arquivo =
      s.pedir("POST", "/api/data/upload", {{"Content-Type", tipo}}, parte("symbol", "", "X") + "--" + limite + "--\r\n");
  EXPECT_EQ(sem_arquivo.status, 422);
  EXPECT_NE(sem_arquivo.corpo.find(R"(["body","file"])"), std::string::npos);
  Recebida com_arquivo = s.pedir("POST", "/api/data/upload", {{"Content-Type", tipo}},
                                 parte("file", "../../etc/dados.csv", "a,b\n1,2\n") + "--" + limite + "--\r\n");
  // Reaches the store, which refuses a file without prices.
  EXPECT_EQ(com_arquivo.status, 400);
  // The CSV header is a,b; requiring "open" in the message tells this refusal apart from a 400
  // with another cause.
  EXPECT_NE(com_arquivo.corpo.find("open"), std::string::npos) << com_arquivo.corpo;
}

TEST_F(Rotas, UploadRecusadoAntesDeGravarUmByte) {
  // A cross-site form, a foreign Host or another account: refused 403 while the body is still on
  // its way, and nothing lands in the temporary folder. The same upload from this window is stored.
  const std::filesystem::path temporaria = dir / "tmp";
  std::filesystem::create_directories(temporaria);
  const quarnet::testing::VariavelTemporaria tmpdir("TMPDIR", temporaria.string());
  // Written by the test thread and read by the callback while the server runs, hence atomic. It is
  // declared before `s` so that it outlives the server holding a reference to it.
  std::atomic<bool> outra_conta{false};
  Opcoes o;
  o.da_mesma_conta = [&](const Pedido&) { return !outra_conta; };
  ServidorDeTeste s(std::move(o));
  const std::string limite = "XyZ";
  const std::string inicio = "--" + limite +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.csv\"\r\n"
                             "Content-Type: text/csv\r\n\r\n" + std::string(1 << 20, 'x');
  const std::string fim = "\r\n--" + limite + "--\r\n";
  // The announced length counts 64 MiB that are never sent. A server that waited for the full body
  // before refusing would leave receber() blocked.
  const std::size_t total = inicio.size() + (std::size_t{64} << 20) + fim.size();
  const struct {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    bool de_outra_conta;
  } casos[] = {
      {"cross-site origin", {{"Origin", "http://outro.example"}}, false},
      {"foreign host", {{"Host", "outro.example"}}, false},
      {"another account", {}, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    outra_conta = c.de_outra_conta;
    teste::Conexao con(s.porta());
    std::string pedido = "POST /api/data/upload HTTP/1.1\r\n";
    bool com_host = false;
    for (const auto& [k, v] : c.cabecalhos) {
      pedido += k + ": " + v + "\r\n";
      // A case that brings its own Host must not get a second one, so the normal header is added
      // only when none was given.
      com_host = com_host || k == "Host";
    }
    if (!com_host) pedido += "Host: 127.0.0.1:" + std::to_string(s.porta()) + "\r\n";
    pedido += "Content-Type: multipart/form-data; boundary=" + limite + "\r\n";
    pedido += "Content-Length: " + std::to_string(total) + "\r\n\r\n" + inicio;
    ASSERT_TRUE(con.enviar(pedido));  // 1 MiB of a 65 MiB body: the answer comes without the rest
    const Recebida r = con.receber();
    EXPECT_EQ(r.status, 403) << r.corpo;
    EXPECT_TRUE(std::filesystem::is_empty(temporaria));
  }
  outra_conta = false;
  Recebida daqui = s.pedir("POST", "/api/data/upload", {{"Content-Type", "multipart/form-data; boundary=" + limite}},
                           inicio.substr(0, inicio.size() - (1 << 20)) + "a,b\n1,2\n" + fim);
  EXPECT_EQ(daqui.status, 400);  // reached the store, which refuses a file without prices
  // Stops and joins now; the destructor's later call finds no joinable thread and does nothing.
  s.parar();
}

TEST_F(Rotas, ErroDeTelaNoIdiomaAtual) {
  ServidorDeTeste s;
  // Changed after the server has started: the message must be chosen when the request is answered,
  // not at start.
  i18n::definir_idioma("en");
  EXPECT_EQ(s.get("/api/runs/1").json()["detail"], i18n::t("erro.fabrica", Json::object(), "en"));
  i18n::definir_idioma("pt");
  EXPECT_EQ(s.get("/api/runs/1").json()["detail"], i18n::t("erro.fabrica", Json::object(), "pt"));
}

TEST_F(Rotas, FalhaInesperadaVira500ComUmRegistro) {
  ServidorDeTeste s;
  // A stored genome cut in the middle, read by a route that does not expect it: the route throws.
  int64_t sid = 0;
  {
    factory::bank::Databank b(s.app().db_path());
    const int64_t run = b.create_run("f", "EURUSD", "H1");
    factory::bank::AddStrategyOptions o;
    o.context = Json{{"csv_path", teste::amostra_eurusd_h1()}, {"symbol", "EURUSD"}, {"timeframe", "H1"}};
    sid = b.add_strategy(run, "h", Json{{"t", "Genome"}}, "APROVADO", Json::object(), o);
    // Written by SQL because add_strategy takes a Json value, which can't hold truncated text. The
    // commit makes it visible to the server's own reads.
    b.con().execute("UPDATE strategies SET genome_json = '{\"type\": \"Genome\", ' WHERE id = ?", {sid});
    b.con().commit();
  }
  const std::string rota = "/api/strategies/" + std::to_string(sid) + "/trade-bars";
  // `i` is supplied so the request passes validation and reaches the stored genome; without it the
  // answer would be 422.
  Recebida r = s.get(rota + "?i=0");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.corpo, "Internal Server Error");
  std::ifstream f(erros::caminho());
  std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t n = 0;
  // Resumes one character after each match to count every occurrence. Exactly one is expected: a
  // failure logged at two levels would give 2.
  for (std::size_t i = log.find("GET " + rota); i != std::string::npos; i = log.find("GET " + rota, i + 1)) ++n;
  EXPECT_EQ(n, 1u) << log;
}

TEST_F(Rotas, DescricaoDaApiEPagina) {
  ServidorDeTeste s;
  Recebida doc = s.get("/openapi.json");
  ASSERT_EQ(doc.status, 200);
  const Json d = doc.json();
  EXPECT_EQ(d["info"]["title"], "Vorlith Factory");
  EXPECT_TRUE(d["paths"].contains("/api/runs/{run_id}/mine"));
  EXPECT_EQ(d["paths"]["/api/runs/{run_id}/mine"]["post"]["requestBody"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/MineIn");
  EXPECT_TRUE(d["components"]["schemas"].contains("LugarIn"));  // nested record
  Recebida pagina = s.get("/api/docs");
  EXPECT_EQ(pagina.status, 200);
  EXPECT_NE(pagina.corpo.find("/openapi.json"), std::string::npos);
  // Strict on purpose: even a plain link in the page's text would fail, so the description must be
  // referred to by its relative path.
  EXPECT_EQ(pagina.corpo.find("http"), std::string::npos);  // nothing fetched from outside
}

// Every row is either answered (its handler bound on the row, `.faz(...)`) or marked as not built
// yet, never neither: a row left without its binding would otherwise answer 501 like a part still
// to come. The marked list only shrinks: a part that gets built removes its rows from it. A row's
// name is its handler's and its operation's in the API description, so no two rows share one.
TEST_F(Rotas, CadaLinhaTemManipuladorOuEstaMarcadaPorConstruir) {
  const std::set<std::string> por_construir = {
  };
  auto app = create_app();
  std::set<std::string> marcadas;
  std::set<std::string> nomes;
  for (const Rota& r : app->rotas()) {
    SCOPED_TRACE(r.nome + " " + r.caminho);
    // insert reports false in `second` when the name is already in the set, which exposes the
    // duplicate at the later row.
    EXPECT_TRUE(nomes.insert(r.nome).second) << "two rows share this name";
    if (r.por_construir) {
      marcadas.insert(r.nome);
      EXPECT_FALSE(r.manipulador) << "a row with a handler is still marked as not built";
    } else {
      EXPECT_TRUE(r.manipulador) << "a row with neither a handler bound on it nor the not-built mark";
    }
  }
  // Equality works both ways: a marked row missing from the list fails, and so does a listed name
  // whose row is no longer marked. With the list empty, no row may carry the mark.
  EXPECT_EQ(marcadas, por_construir);
}

}  // namespace
}  // namespace quarnet::app::server
