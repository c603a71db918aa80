/*
 * Checks how the program chooses its port, tells who holds it, and waits for a condition. The
 * port's state is tested twice: with scripted answers, which reach every branch without a network,
 * and against a real server, which joins the query, the published instance and the proof. Scripted
 * queries also drive the checks for a responding server and its running jobs. The waiting test
 * uses a clock that moves only on sleep, so its counts are exact and take no real time.
 */
#include "quarnet/app/janela/portas.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <variant>
#include <vector>

#include "quarnet/app/janela/ajuda.hpp"
#include "quarnet/app/janela/servidor.hpp"
#include "quarnet/py/described.hpp"

namespace quarnet::app::janela {
namespace {

using teste::porta_qualquer;

// Blanks around the number are dropped and 1024 to 65535 is accepted, both ends included. A value
// outside that range is not clamped: 1023 and 65536 both give the default 8770, as do text and a
// number too long for an int. A packaged build ignores the variable even when it is valid.
TEST(Porta, EscolhaPelaVariavel) {
  struct Caso {
    const char* texto;
    bool fonte;
    int porta;
  } casos[] = {
      {"8771", true, 8771}, {"8771", false, 8770}, {" 9000 ", true, 9000}, {"1024", true, 1024},
      {"65535", true, 65535}, {"1023", true, 8770}, {"65536", true, 8770}, {"0", true, 8770},
      {"-1", true, 8770}, {"abc", true, 8770}, {"", true, 8770}, {"  ", true, 8770},
      {"99999999999999999999999", true, 8770},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.texto) + (c.fonte ? " fonte" : " pacote"));
    EXPECT_EQ(porta_de(c.texto, c.fonte), c.porta);
  }
  EXPECT_EQ(base_url(8770), "http://127.0.0.1:8770");
  // This build is not a development build: the variable never moves the port.
  ::setenv("QUARNET_PORTA", "8771", 1);
  EXPECT_EQ(porta(), de_fonte() ? 8771 : 8770);
  ::unsetenv("QUARNET_PORTA");
}

// Each state's name both ways; a value past the table reads as "outro".
TEST(Porta, NomeDeCadaEstado) {
  struct Caso {
    EstadoDaPorta estado;
    std::string_view nome;
  };
  const Caso casos[] = {
      {EstadoDaPorta::livre, "livre"},
      {EstadoDaPorta::outro, "outro"},
      {EstadoDaPorta::outra_conta, "outra_conta"},
      {EstadoDaPorta::nosso, "nosso"},
  };
  // A state added to the table but not to this list fails here instead of going untested.
  EXPECT_EQ(std::size(casos), ESTADO_DA_PORTA_TEXTS.size());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(texto(c.estado), c.nome);
    // The fallback is a value that no row uses, so a name the lookup misses cannot pass as a
    // match.
    EXPECT_EQ(py::parse_enum(ESTADO_DA_PORTA_TEXTS, c.nome, static_cast<EstadoDaPorta>(99)), c.estado);
  }
  EXPECT_EQ(texto(static_cast<EstadoDaPorta>(4)), "outro");
}

TEST(Porta, SocketExclusivoELivre) {
  // Not kept as `porta_qualquer` keeps it: a plain socket is bound to it below.
  const int p = platform::free_loopback_port();
  EXPECT_TRUE(porta_livre(p));
  const int fd = abrir_socket(p);
  // Close-on-exec keeps a program launched later from inheriting the socket and holding the port
  // after this process has closed it.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(porta_livre(p));
  EXPECT_THROW(abrir_socket(p), std::system_error);
  ::close(fd);
  EXPECT_TRUE(porta_livre(p));
  // Bound without listening still holds the port; a query there is a transport failure.
  const int so_preso = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(so_preso, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_FALSE(porta_livre(p));
  EXPECT_THROW(perguntar(base_url(p), "/api/versao", 0.5), ErroDeTransporte);
  // The query fails here just as it does on a free port; only the attempt to bind tells the two
  // apart. Once the plain socket is closed, the same call answers "livre".
  EXPECT_EQ(estado_da_porta(p), EstadoDaPorta::outro);
  ::close(so_preso);
  EXPECT_EQ(estado_da_porta(p), EstadoDaPorta::livre);
}

// A scripted query: an answer, or a failure of either kind.
struct Transporte {};
// Becomes a plain runtime_error, unlike the transport failure: something answered, but not in a
// usable way. The port then counts as "outro" even if the bind check would call it free.
struct Outra {};
using Roteiro = std::variant<std::pair<int, std::string>, Transporte, Outra>;
// The script is copied into the returned function, but the list is held by pointer and must
// outlive it. The path is recorded before any throw, so failed queries are counted too.
Pergunta roteirizada(Roteiro r, std::vector<std::string>* caminhos = nullptr) {
  return [r, caminhos](const std::string&, const std::string& c) -> std::pair<int, std::string> {
    if (caminhos) caminhos->push_back(c);
    if (std::holds_alternative<Transporte>(r)) throw ErroDeTransporte("refused");
    if (std::holds_alternative<Outra>(r)) throw std::runtime_error("bad reply");
    return std::get<0>(r);
  };
}

class EstadoDaPortaTest : public teste::ComPasta {};

TEST_F(EstadoDaPortaTest, Classificacao) {
  const std::string minha = identidade::impressao_da_pasta();
  // `produto` is pasted in as raw JSON, so callers bring their own quotes: "7" gives {"produto":
  // 7}, a number, where "\"vorlith-factory\"" gives a string. `pasta` brings its leading comma, or
  // is left out.
  auto versao = [&](const std::string& produto, const std::string& pasta) {
    return std::pair<int, std::string>(200, "{\"produto\": " + produto + pasta + "}");
  };
  const std::string com_pasta = ", \"pasta\": \"" + minha + "\"";
  struct Caso {
    const char* nome;
    Roteiro resposta;
    bool livre;
    bool prova;
    EstadoDaPorta esperado;
    // Whether the proof must be asked for at all: only a reply with both our product name and our
    // folder gets that far.
    bool prova_pedida;
  } casos[] = {
      {"recusada, porta livre", Transporte{}, true, true, EstadoDaPorta::livre, false},
      {"recusada, porta presa", Transporte{}, false, true, EstadoDaPorta::outro, false},
      {"resposta que nao e HTTP", Outra{}, true, true, EstadoDaPorta::outro, false},
      {"status 500", std::pair<int, std::string>(500, ""), true, true, EstadoDaPorta::outro, false},
      {"nao e JSON", std::pair<int, std::string>(200, "<html>"), true, true, EstadoDaPorta::outro, false},
      {"UTF-8 invalido", std::pair<int, std::string>(200, "\"\xff\""), true, true, EstadoDaPorta::outro, false},
      {"lista JSON", std::pair<int, std::string>(200, "[1]"), true, true, EstadoDaPorta::outro, false},
      {"outro produto", versao("\"outra-coisa\"", com_pasta), true, true, EstadoDaPorta::outro, false},
      {"produto em maiusculas", versao("\"VORLITH-FACTORY\"", com_pasta), true, true, EstadoDaPorta::outro, false},
      {"produto numero", versao("7", com_pasta), true, true, EstadoDaPorta::outro, false},
      {"sem pasta", versao("\"vorlith-factory\"", ""), true, true, EstadoDaPorta::outra_conta, false},
      {"outra pasta", versao("\"vorlith-factory\"", ", \"pasta\": \"0123456789abcdef\""), true, true,
       EstadoDaPorta::outra_conta, false},
      {"pasta nula", versao("\"vorlith-factory\"", ", \"pasta\": null"), true, true, EstadoDaPorta::outra_conta,
       false},
      {"prova falha", versao("\"vorlith-factory\"", com_pasta), true, false, EstadoDaPorta::outro, true},
      {"prova confere", versao("\"vorlith-factory\"", com_pasta), true, true, EstadoDaPorta::nosso, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    bool pediu_prova = false;
    int livre_chamada = 0;
    // The order matters: the query comes first, the bind check runs only after a transport
    // failure, and the proof only after a full match. A right product with another, null or absent
    // folder is "outra_conta", while a matching folder with a failed proof is "outro".
    const auto e = estado_da_porta(
        8770, roteirizada(c.resposta),
        [&](int p) {
          EXPECT_EQ(p, 8770);
          ++livre_chamada;
          return c.livre;
        },
        [&](const std::string& base, int p, const Pergunta&) {
          EXPECT_EQ(base, "http://127.0.0.1:8770");
          EXPECT_EQ(p, 8770);
          pediu_prova = true;
          return c.prova;
        });
    EXPECT_EQ(texto(e), texto(c.esperado));
    EXPECT_EQ(pediu_prova, c.prova_pedida);
    // Exactly one bind check after a transport failure, and none once anything has answered.
    EXPECT_EQ(livre_chamada, std::holds_alternative<Transporte>(c.resposta) ? 1 : 0);
  }
}

TEST_F(EstadoDaPortaTest, NossoServidorDeVerdade) {
  // The whole chain over real sockets: version query, instance file and challenge.
  const int p = porta_qualquer();
  Servidor s(p, fabrica());
  s.iniciar();
  // The classification below needs a server that already answers; asked too early, it could see
  // the port in another state.
  ASSERT_TRUE(teste::ate([&] { return s.pronto(); }));
  EXPECT_EQ(texto(estado_da_porta(p)), "nosso");
  // Another user's copy would publish another secret: the proof then fails.
  identidade::retirar_instancia(s.segredo());
  // The server still runs and still names our product and folder, but the published instance is
  // gone, so the proof cannot succeed.
  EXPECT_EQ(texto(estado_da_porta(p)), "outro");
  // Any other HTTP server on the port.
  s.parar(5);
  EXPECT_EQ(texto(estado_da_porta(p)), "livre");
}

// The two helpers ask for different things: `responde` needs only status 200, so "ok" and "[]"
// pass, while `trabalhos_rodando` also needs a JSON object and otherwise gives nothing. Neither
// lets a failed query's exception out. Keys it does not know, such as "novo", are kept.
TEST(Consultas, RespondeETrabalhos) {
  struct Caso {
    const char* nome;
    Roteiro resposta;
    bool responde;
    std::optional<std::string> trabalhos;
  } casos[] = {
      {"200 objeto", std::pair<int, std::string>(200, "{\"algum\": true, \"novo\": 1}"), true,
       "{\"algum\":true,\"novo\":1}"},
      {"404", std::pair<int, std::string>(404, ""), false, std::nullopt},
      {"204", std::pair<int, std::string>(204, ""), false, std::nullopt},
      {"503", std::pair<int, std::string>(503, ""), false, std::nullopt},
      {"recusada", Transporte{}, false, std::nullopt},
      {"quebrada", Outra{}, false, std::nullopt},
      {"nao JSON", std::pair<int, std::string>(200, "ok"), true, std::nullopt},
      {"lista vazia", std::pair<int, std::string>(200, "[]"), true, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::string> caminhos;
    EXPECT_EQ(responde("http://127.0.0.1:1", roteirizada(c.resposta, &caminhos)), c.responde);
    const auto t = trabalhos_rodando("http://127.0.0.1:1", roteirizada(c.resposta, &caminhos));
    EXPECT_EQ(t ? std::optional<std::string>(t->dump()) : std::nullopt, c.trabalhos);
    // One query from each helper, in this order and with no retry, even when the first one failed.
    EXPECT_EQ(caminhos, (std::vector<std::string>{"/", "/api/trabalhos"}));
  }
}

// A clock that moves only when the wait sleeps, counting its readings.
struct RelogioFalso final : platform::Clock {
  // Mutable because the clock's methods are const. The start is not zero, so a deadline that
  // forgot to add the current time would show up.
  mutable double t = 100.0;
  mutable int leituras = 0;
  mutable std::vector<double> sonos;
  double now() const override { return t; }
  double monotonic() const override {
    // Only monotonic readings are counted, as these are what the deadline is measured with.
    ++leituras;
    return t;
  }
  void sleep(double s) const override {
    sonos.push_back(s);
    t += s;
  }
  const platform::Clock& relogio() const { return *this; }
};

// One reading sets the deadline; each round then tests the condition, `vivo` and the clock, in
// that order, before sleeping. With 1.0 s and steps of 0.25, sleeps bring the clock from 100.0 to
// 101.0 in four steps; the fifth test fails, the sixth reading finds the deadline reached, and a
// last test makes six. That last test also follows a false `vivo`, so a condition met at the final
// moment still counts.
TEST(Esperar, RelogioFalso) {
  struct Caso {
    const char* nome;
    int verdadeira_na;  // the condition's call that first answers true (0: never)
    double timeout;
    int vivo_ate;       // calls of vivo that answer true (-1: always)
    bool resultado;
    int condicoes;
    int sonos;
    int leituras;
  } casos[] = {
      {"ja verdadeira", 1, 5.0, -1, true, 1, 0, 1},
      {"vivo falso", 0, 5.0, 0, false, 2, 0, 1},
      {"vivo falso mas a ultima confere", 2, 5.0, 0, true, 2, 0, 1},
      {"timeout zero", 0, 0.0, -1, false, 2, 0, 2},
      {"na terceira", 3, 5.0, -1, true, 3, 2, 3},
      {"esgota: 1.0 / 0.25", 0, 1.0, -1, false, 6, 4, 6},
      {"verdadeira no ultimo sono", 6, 1.0, -1, true, 6, 4, 6},
      {"vivo morre no meio", 0, 5.0, 2, false, 4, 2, 3},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    RelogioFalso r;
    int condicoes = 0, vivos = 0;
    // The condition is true on one call only, so testing it again after a success would change
    // both the result and the count.
    const bool res = esperar([&] { return ++condicoes == c.verdadeira_na; }, c.timeout, r.relogio(),
                             [&] { return c.vivo_ate < 0 || vivos++ < c.vivo_ate; }, 0.25);
    EXPECT_EQ(res, c.resultado);
    EXPECT_EQ(condicoes, c.condicoes);
    EXPECT_EQ(static_cast<int>(r.sonos.size()), c.sonos);
    EXPECT_EQ(r.leituras, c.leituras);
  }
}

}  // namespace
}  // namespace quarnet::app::janela
