// The release query: the address policy, and every kind of answer of a local stand-in service.
#include <gtest/gtest.h>

#include "quarnet/anuncio/consulta.hpp"
#include "platform/sockets.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/version.hpp"
#include "support/servico_de_versao.hpp"

namespace quarnet::anuncio {
namespace {

using py::Json;
using Servico = quarnet::testing::ServicoDeVersao;

TEST(UrlPermitida, Tabela) {
  const struct Caso {
    const char* url;
    bool ok;
  } casos[] = {
      {"https://x", true},
      {"HTTPS://Releases.Example.COM:8443/a", true},
      {"https://", false},
      {"https:///caminho", false},
      {"http://localhost/a", true},
      {"http://LOCALHOST:9/a", true},
      {"http://127.0.0.1:80/a", true},
      {"http://[::1]:8080/a", true},
      {"http://u:p@127.0.0.1/a", true},
      {"http://127.0.0.2/a", false},
      {"http://localhost./a", false},
      {"http://example.com/a", false},
      {"ftp://example.com/a", false},
      {"example.com/a", false},
      {"https://[::1/a", false},
      {"", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_permitida(c.url), c.ok);
  }
}

std::string falha(const std::optional<std::string>& base, const Transporte& t = {},
                  std::chrono::milliseconds tempo = std::chrono::seconds(TIMEOUT_S)) {
  try {
    versao(base, t, tempo);
    return "ok";
  } catch (const SemConexao& e) {
    return e.what();
  }
}

TEST(Consulta, RespostasDoServico) {
  Servico s;
  const std::string limite = "response exceeds the 1048576 byte limit";
  const std::string json_no_limite = "{\"a\":\"" + std::string(MAX_CORPO - 8, 'x') + "\"}";
  ASSERT_EQ(json_no_limite.size(), MAX_CORPO);
  auto r = [](int status, std::string corpo) {
    Servico::Resposta x;
    x.status = status;
    x.corpo = std::move(corpo);
    return x;
  };
  auto curto = r(200, "{\"a\":1");
  curto.declarado = 10;
  auto pedacos = r(200, "{\"a\":1}");
  pedacos.em_pedacos = true;
  auto redirecionada = r(302, "");
  redirecionada.cabecalhos["Location"] = s.base() + "/outro";
  const struct Caso {
    const char* nome;
    Servico::Resposta resposta;
    std::string esperado;
  } casos[] = {
      {"objeto vazio", r(200, "{}"), "ok"},
      {"no limite", r(200, json_no_limite), "ok"},
      {"acima do limite", r(200, json_no_limite + " "), limite},
      {"404 com objeto", r(404, "{\"detail\":1}"), "HTTP 404"},
      {"404 acima do limite", r(404, std::string(MAX_CORPO + 1, ' ')), limite},
      {"503 nunca lido", r(503, std::string(MAX_CORPO + 10, ' ')), "HTTP 503"},
      {"302 nao seguido", redirecionada, "HTTP 302"},
      {"204", r(204, ""), "HTTP 204"},
      {"lista", r(200, "[]"), "response is not a JSON object"},
      {"null", r(200, "null"), "response is not a JSON object"},
      {"numero", r(200, "3"), "response is not a JSON object"},
      {"nao e JSON", r(200, "<html>"), "response is not a JSON object"},
      {"corpo mais curto que o declarado", curto, "IncompleteRead(6 bytes read, 4 more expected)"},
      {"em pedacos", pedacos, "ok"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    s.servir("/api/factory/versao", c.resposta);
    EXPECT_EQ(falha(s.base() + "/"), c.esperado);
  }
  EXPECT_EQ(s.pedidos("/outro"), 0);
  const auto cab = s.ultimos_cabecalhos("/api/factory/versao");
  EXPECT_EQ(cab.at("User-Agent"), std::string("Vorlith-Factory/") + kVersion);
  EXPECT_EQ(cab.at("Accept"), "application/json");
}

TEST(Consulta, EnderecoDaBase) {
  Servico s;
  s.servir("/pre/api/factory/versao", {.corpo = "{\"x\":1}"});
  EXPECT_EQ(falha(s.base() + "/pre///"), "ok");
  EXPECT_EQ(s.pedidos("/pre/api/factory/versao"), 1);
  for (const std::optional<std::string>& ruim :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("http://example.com"),
        std::optional<std::string>("https://[::1")}) {
    SCOPED_TRACE(ruim.value_or("(none)"));
    EXPECT_EQ(falha(ruim), "site address must be https");
  }
}

TEST(Consulta, SemServicoOuParado) {
  const int porta = platform::free_loopback_port();
  const std::string recusado = falha("http://127.0.0.1:" + std::to_string(porta));
  EXPECT_NE(recusado, "ok");
  EXPECT_LE(py::len(recusado), 120u);

  Servico s;
  Servico::Resposta parada{.corpo = "{\"a\":1}"};
  parada.parar_depois = std::chrono::milliseconds(2500);
  s.servir("/api/factory/versao", parada);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(falha(s.base(), {}, std::chrono::milliseconds(1000)), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
}

TEST(Consulta, PorUmaFuncaoDeTroca) {
  int chamadas = 0;
  auto troca = [&](long status, Json j) {
    return [&chamadas, status, j](std::string_view rota, const Json* corpo) {
      ++chamadas;
      EXPECT_EQ(rota, "versao");
      EXPECT_EQ(corpo, nullptr);
      return std::pair<long, Json>(status, j);
    };
  };
  EXPECT_EQ(versao(std::nullopt, troca(200, Json{{"a", 1}})), (Json{{"a", 1}}));
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(falha(std::nullopt, troca(500, Json::object())), "HTTP 500");
  EXPECT_EQ(falha(std::nullopt, troca(200, Json::array())), "response is not a JSON object");
  EXPECT_THROW(versao(std::nullopt, [](std::string_view, const Json*) -> std::pair<long, Json> {
                 throw std::logic_error("x");
               }),
               std::logic_error);
}

TEST(Consulta, MotivoCurtoOuNomeDoTipo) {
  EXPECT_EQ(motivo(std::make_exception_ptr(FalhaDeRede(""))), "FalhaDeRede");
  EXPECT_EQ(motivo(std::make_exception_ptr(FalhaDeRede(std::string(300, 'x')))), std::string(120, 'x'));
}

}  // namespace
}  // namespace quarnet::anuncio
