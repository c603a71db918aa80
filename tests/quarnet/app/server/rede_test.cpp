// The network listeners as the program opens them: TLS only, one key, a certificate per address,
// the small cap on remote-access forms, no WebSocket, and a real close.
#include "quarnet/remoto/rede.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockets.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/app/server/remoto_de_teste.hpp"
#include "quarnet/app/server/resultados.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/app/server/tls_de_teste.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/certificado.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace cofre = remoto::cofre;
namespace porta = remoto::porta;
using teste::ConexaoTls;
using teste::Recebida;

constexpr const char* kIp = "127.0.0.2";

// Every test gets one free port. The tests that call abrir listen there through the porta module,
// while the chunked-list test builds its own Ouvinte and the watcher test lets a server do the
// opening. Clients then connect to kIp on the same port, so closing and reopening within a test
// can be checked against one fixed address.
class RedeTls : public teste::ComRemoto {
 protected:
  void SetUp() override {
    ComRemoto::SetUp();
    porta_ = platform::free_loopback_port();
    ASSERT_GT(porta_, 0);
  }
  void TearDown() override {
    // Closing comes before the base teardown because the open listeners were built from a
    // reference to app_. It also runs in tests that never opened a listener or have already closed
    // it, so it has to cope with nothing being open.
    porta::fechar(platform::system_clock());
    ComRemoto::TearDown();
  }
  // Returns the address and port pairs that were really opened. Tests assert on that result first,
  // so a failed bind shows up there and not later as a confusing client error.
  std::vector<porta::Chave> abrir() {
    return porta::abrir(fabrica_da_rede(*app_), {kIp}, porta_, porta::ESPERA_ABRIR_S, {}, platform::system_clock());
  }
  // Ends after the Host line with a single CRLF, so callers can append more headers. The blank
  // line that ends the header block is theirs to add.
  std::string cabecalhos() const {
    return "Host: " + std::string(kIp) + ":" + std::to_string(porta_) + "\r\n";
  }
  // Uses a fresh connection per call, closed on return. The check is EXPECT because googletest's
  // ASSERT macros return without a value and so cannot be used in a function that returns one.
  Recebida pedir(const std::string& bruto) {
    ConexaoTls c(kIp, porta_);
    EXPECT_TRUE(c.ok());
    c.enviar(bruto);
    return c.receber();
  }

  int porta_ = 0;
};

// SHA-256 of the certificate's public key, as the remote tab shows it.
std::string impressao_do_certificado(X509* x) {
  // Starting from null makes i2d_PUBKEY allocate the buffer and store its address here, so it must
  // be released with OPENSSL_free. The key from X509_get0_pubkey is only borrowed from the
  // certificate and is not freed.
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(X509_get0_pubkey(x), &der);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(n), d);
  OPENSSL_free(der);
  std::string r;
  // Room for a colon, two hex digits and the terminating zero. The first byte goes without the
  // colon, so bytes 0A and FF become "0A:FF".
  char par[4];
  for (unsigned char b : d) {
    std::snprintf(par, sizeof par, r.empty() ? "%02X" : ":%02X", b);
    r += par;
  }
  return r;
}

std::string ip_do_certificado(X509* x) {
  // The result is null when the certificate has no such extension. The loop condition and
  // GENERAL_NAMES_free both accept that, and the function then returns an empty string. Length 4
  // selects IPv4 entries, and with several of them the last one wins.
  auto* nomes = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  std::string r;
  for (int i = 0; nomes && i < sk_GENERAL_NAME_num(nomes); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
    if (g->type == GEN_IPADD && g->d.iPAddress->length == 4) {
      const unsigned char* b = g->d.iPAddress->data;
      r = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
          std::to_string(b[3]);
    }
  }
  GENERAL_NAMES_free(nomes);
  return r;
}

// Over TLS too, the plain list of more than one slice goes in chunks, whole, and the connection
// goes on to the next request (a listener of this computer's own, serving the application over
// TLS).
TEST_F(RedeTls, ThePlainListGoesInChunksOverTls) {
  // Declared outside the block because the request path needs the run id later. The Databank
  // itself closes at the end of the block, before the listener starts serving.
  int64_t f = 0;
  {
    factory::bank::Databank b(app_->db_path());
    f = b.create_run("f", "EURUSD", "H1");
    const int64_t sid = b.add_strategy(f, "h", factory::genome::to_dict(*teste::cruzamento()), "APROVADO",
                                       py::Json{{"nota", std::string(300, 'x')}});
    // Copies the one seeded strategy 1500 times, giving 1501 rows with hashes h, h1, h2 up to
    // h1500. The filter on the seed's id keeps the new rows from being copied in turn. With a
    // 300-character note in each row, the list grows far beyond a single slice.
    b.con().execute("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1500) "
                    "INSERT INTO strategies(run_id, hash, genome_json, status, metrics_json, created_at) "
                    "SELECT run_id, hash || n.k, genome_json, status, metrics_json, created_at "
                    "FROM strategies, n WHERE id = ?",
                    {sid});
    // Without the commit, other connections to the database would not see the rows.
    b.con().commit();
  }
  // The reference body is the same list built in one piece, so the chunked reply can be compared
  // with it byte for byte.
  const std::string inteira = json_texto(test_lista_de_uma_vez(*app_, f, "", "retdd"));
  Ouvinte ouvinte(*app_, false);
  const std::string chave = remoto::certificado::chave_pem();
  // The key and certificate are set before binding and serving, so the first connection already
  // meets TLS. Binding to port 0 lets the system choose a free port, which porta() reports
  // afterwards.
  ouvinte.usar_tls(remoto::certificado::certificado_pem("127.0.0.1", chave), chave);
  ouvinte.vincular("127.0.0.1", 0);
  // servir keeps its thread busy until parar is called. The client lives in the inner block, so
  // its connection is gone before the listener is told to stop.
  std::thread servindo([&] { ouvinte.servir(); });
  {
    ConexaoTls c("127.0.0.1", ouvinte.porta());
    ASSERT_TRUE(c.ok());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(ouvinte.porta()) + "\r\n";
    ASSERT_TRUE(c.enviar("GET /api/runs/" + std::to_string(f) + "/strategies HTTP/1.1\r\n" + host + "\r\n"));
    const Recebida r = c.receber();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.em_blocos);
    EXPECT_TRUE(r.inteira);
    EXPECT_GT(r.blocos, 2);
    // Compared as a boolean so that a mismatch prints the two sizes and not two huge bodies.
    EXPECT_TRUE(r.corpo == inteira) << r.corpo.size() << " of " << inteira.size();
    // A second request on the same connection shows that the chunked body ended exactly where it
    // should. Stray bytes would be read as part of this reply.
    ASSERT_TRUE(c.enviar("GET /api/health HTTP/1.1\r\n" + host + "\r\n"));
    EXPECT_EQ(c.receber().status, 200);
  }
  // The thread must be joined before ouvinte goes out of scope, since it is still running that
  // object's servir.
  ouvinte.parar();
  servindo.join();
}

TEST_F(RedeTls, ListenersSpeakTlsOnlyUnderOneOwnerOnlyKey) {
  EXPECT_FALSE(remoto::certificado::impressao());  // no key before the first listener
  ASSERT_EQ(abrir(), (std::vector<porta::Chave>{{kIp, porta_}}));
  EXPECT_EQ(*porta::enderecos_ativos(), (porta::Enderecos{{kIp, porta_}}));
  ASSERT_TRUE(cofre::ligar(porta_, platform::system_clock()));

  const fs::path chave = fs::path(cofre::_pasta()) / std::string(remoto::certificado::ARQUIVO_CHAVE);
  struct stat st {};
  ASSERT_EQ(::stat(chave.c_str(), &st), 0);
  // The mask drops the file-type bits, leaving read and write for the owner and nothing for group
  // or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto impressao = remoto::certificado::impressao();
  ASSERT_TRUE(impressao);
  // 32 digest bytes at two hex digits each, with 31 colons between them, give 95 characters.
  EXPECT_EQ(impressao->size(), 32u * 3 - 1);

  // Holds a copy made with X509_dup, so the certificate outlives this connection and can be
  // compared with the one served after reopening.
  std::unique_ptr<X509, decltype(&X509_free)> primeiro(nullptr, X509_free);
  {
    ConexaoTls c(kIp, porta_);
    ASSERT_TRUE(c.ok());
    EXPECT_GE(c.versao(), TLS1_2_VERSION);
    const auto x = c.certificado();
    ASSERT_TRUE(x);
    primeiro.reset(X509_dup(x.get()));
    EXPECT_EQ(ip_do_certificado(x.get()), kIp);
    // Ties the fingerprint the program reports to the key actually served, computed here
    // independently from the certificate.
    EXPECT_EQ(impressao_do_certificado(x.get()), *impressao);
    c.enviar("GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + "\r\n");
    const Recebida r = c.receber();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo.rfind("<!doctype html>", 0), 0u);
    EXPECT_FALSE(r.cabecalho("Server"));
    EXPECT_FALSE(r.cabecalho("Date"));
    EXPECT_EQ(r.corpo.find("PRIVATE KEY"), std::string::npos);
    // The connection stays open for the next requests.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(c.enviar("GET /remoto/par HTTP/1.1\r\n" + cabecalhos() + "\r\n"));
      EXPECT_EQ(c.receber().status, 200);
    }
  }
  {
    SCOPED_TRACE("plain HTTP gets no answer");
    teste::Conexao c(porta_, kIp);
    ASSERT_TRUE(c.ok());
    c.enviar("GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + "\r\n");
    // Status 0 means no HTTP response was read at all, as opposed to a refusal with an error code.
    EXPECT_EQ(c.receber().status, 0);
  }
  {
    SCOPED_TRACE("TLS 1.1 is refused");
    // Minimum and maximum are both TLS 1.1, so the client cannot negotiate upwards. conectou true
    // with ok false separates a failed handshake from a closed port.
    ConexaoTls c(kIp, porta_, nullptr, TLS1_1_VERSION, TLS1_1_VERSION);
    EXPECT_TRUE(c.conectou());
    EXPECT_FALSE(c.ok());
  }

  // The key stays; a listener opened again still shows it.
  porta::fechar(platform::system_clock());
  EXPECT_TRUE(porta::enderecos_ativos()->empty());
  EXPECT_FALSE(ConexaoTls(kIp, porta_).conectou());
  ASSERT_EQ(abrir().size(), 1u);
  ConexaoTls de_novo(kIp, porta_);
  ASSERT_TRUE(de_novo.ok());
  // An equal fingerprint only proves the same public key, and a certificate issued again for that
  // key would pass too. The comparison of whole certificates below rules that out.
  EXPECT_EQ(impressao_do_certificado(de_novo.certificado().get()), *impressao);
  // The very certificate a device accepted before: it does not warn again.
  EXPECT_EQ(X509_cmp(de_novo.certificado().get(), primeiro.get()), 0);
}

TEST_F(RedeTls, Tls12OffersOnlyForwardSecretAeadSuites) {
  ASSERT_EQ(abrir().size(), 1u);
  ASSERT_TRUE(cofre::ligar(porta_, platform::system_clock()));
  // Except for the suites without ECDHE, the lists name both ECDSA and RSA variants, so a refusal
  // there comes from the cipher and not from the type of the certificate's key.
  const struct {
    const char* nome;
    const char* cifras;  // offered on TLS 1.2 (null: the client's own, up to TLS 1.3)
    bool aceita;
  } casos[] = {
      {"CBC with SHA-1", "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-RSA-AES256-SHA:AES128-SHA:AES256-SHA", false},
      {"CBC with SHA-2", "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384", false},
      {"AES-GCM without ECDHE", "AES128-GCM-SHA256:AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256", false},
      {"ECDHE with AES-GCM", "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE with AES-256-GCM", "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384", true},
      {"ECDHE with ChaCha20-Poly1305", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true},
      {"TLS 1.3", nullptr, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The cap at TLS 1.2 matters: OpenSSL configures TLS 1.3 suites separately from this list, so
    // without it a refused cipher would be hidden by a successful 1.3 handshake. A maximum of 0
    // means the highest version the library supports.
    ConexaoTls con(kIp, porta_, nullptr, TLS1_2_VERSION, c.cifras ? TLS1_2_VERSION : 0, c.cifras);
    ASSERT_TRUE(con.conectou());
    EXPECT_EQ(con.ok(), c.aceita);
    // After a refused handshake there is no session to send a request on.
    if (!con.ok()) continue;
    EXPECT_EQ(con.versao(), c.cifras ? TLS1_2_VERSION : TLS1_3_VERSION);
    ASSERT_TRUE(con.enviar("GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + "\r\n"));
    EXPECT_EQ(con.receber().status, 200);
  }
}

// A key exchange on P-384 or P-521 costs the server milliseconds of work per handshake (the
// library has no fast code for them), which the machine's own defaults may put first: behind a
// crowd's downloads on the same threads, a device's new connection then waited for each of them.
// Whatever a client offers first, the handshake takes X25519 or P-256 (a client whose key share
// was for another is asked for one of these).
TEST_F(RedeTls, TheKeyExchangeTakesAFastGroupWhateverTheClientOffersFirst) {
  ASSERT_EQ(abrir().size(), 1u);
  ASSERT_TRUE(cofre::ligar(porta_, platform::system_clock()));
  // With P-521 and P-384 offered first, the result is still X25519, and with P-384 before P-256 it
  // is P-256. The last row offers two fast groups, P-256 first, and P-256 is kept: X25519 is not
  // forced on a client that leads with the other.
  const struct {
    const char* grupos;  // what the client offers, in its order
    bool tls12;
    int esperado;  // the group taken
  } casos[] = {
      {"P-521:P-384:X25519:P-256", false, NID_X25519},
      {"P-384:P-256", false, NID_X9_62_prime256v1},
      {"P-521:P-384:X25519:P-256", true, NID_X25519},
      {"P-384:P-256", true, NID_X9_62_prime256v1},
      {"X25519", false, NID_X25519},
      {"P-256:X25519", false, NID_X9_62_prime256v1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.grupos) + (c.tls12 ? " on TLS 1.2" : " on TLS 1.3"));
    ConexaoTls con(kIp, porta_, nullptr, TLS1_2_VERSION, c.tls12 ? TLS1_2_VERSION : 0, nullptr, c.grupos);
    ASSERT_TRUE(con.conectou());
    ASSERT_TRUE(con.ok()) << con.motivo();
    EXPECT_EQ(con.grupo(), c.esperado) << OBJ_nid2sn(con.grupo());
    ASSERT_TRUE(con.enviar("GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + "\r\n"));
    EXPECT_EQ(con.receber().status, 200);
  }
}

TEST_F(RedeTls, RemoteFormsAreCappedBeforeAnyHandlerAndWebSocketsRefused) {
  ASSERT_EQ(abrir().size(), 1u);
  ASSERT_TRUE(cofre::ligar(porta_, platform::system_clock()));
  const std::string tipo = "Content-Type: application/json\r\n";
  // Builds one HTTP chunk: the size in hexadecimal, the data, and a CRLF after each. For 1000
  // bytes the size line is "3e8".
  auto pedaco = [](std::size_t n) {
    char tam[16];
    std::snprintf(tam, sizeof tam, "%zx\r\n", n);
    return std::string(tam) + std::string(n, 'a') + "\r\n";
  };
  // A body of exactly `n` bytes, which the login's validation refuses.
  auto senha_de = [](std::size_t n) {
    // The JSON around the password takes 12 bytes, so n = 2048 leaves 2036 letters. n must be at
    // least 12, or the unsigned subtraction wraps around.
    const std::string cabeca = R"({"senha":")", cauda = R"("})";
    return cabeca + std::string(n - cabeca.size() - cauda.size(), 'A') + cauda;
  };
  struct Caso {
    const char* nome;
    std::string bruto;
    int status;  // 413: refused with an empty body and the connection closed
  };
  // The limit is 2048 bytes. The declared cases send no body at all, so the refusal must come from
  // the header alone, and the doubled slash and capitals must not slip past the path check. The
  // chunks declare no total: 2000 bytes still fit and the third chunk brings 2100. Exactly 2048
  // passes the cap and gets 400 from validation. The last two cases show 3000 bytes getting
  // through on another path and on a GET.
  const std::vector<Caso> casos = {
      {"declared 2049",
       "POST /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + tipo + "Content-Length: 2049\r\n\r\n", 413},
      {"declared 2049, odd path",
       "POST //REMOTO/entrar HTTP/1.1\r\n" + cabecalhos() + tipo + "Content-Length: 2049\r\n\r\n", 413},
      {"chunks 1000+1000+100",
       "POST /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + tipo + "Transfer-Encoding: chunked\r\n\r\n" +
           pedaco(1000) + pedaco(1000) + pedaco(100) + "0\r\n\r\n",
       413},
      {"exactly 2048",
       "POST /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + tipo + "Content-Length: 2048\r\n\r\n" +
           senha_de(2048),
       400},
      {"not a remote-access path",
       "POST /remoto HTTP/1.1\r\n" + cabecalhos() + tipo + "Content-Length: 3000\r\n\r\n" +
           std::string(3000, 'x'),
       401},
      {"a GET is not capped",
       "GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + "Content-Length: 3000\r\n\r\n" +
           std::string(3000, 'x'),
       200},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ConexaoTls con(kIp, porta_);
    ASSERT_TRUE(con.ok());
    con.enviar(c.bruto);
    const Recebida r = con.receber();
    EXPECT_EQ(r.status, c.status) << r.corpo;
    // The connection must close after a 413, because body bytes left unread on it would otherwise
    // be taken for the next request.
    if (c.status == 413) {
      EXPECT_EQ(r.cabecalho("Content-Length"), "0");
      EXPECT_EQ(r.cabecalho("Connection"), "close");
      EXPECT_TRUE(r.corpo.empty());
      EXPECT_TRUE(con.fechada());
    }
  }
  // Nothing refused by the cap counted as a failed login.
  EXPECT_EQ(cofre::config(platform::system_clock())["erros_total"], 0);

  ConexaoTls ws(kIp, porta_);
  ASSERT_TRUE(ws.ok());
  // The same path answers 200 to a plain GET, so the 403 comes from the upgrade headers.
  ws.enviar("GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() +
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  EXPECT_EQ(ws.receber().status, 403);
  EXPECT_TRUE(ws.fechada());
}

TEST_F(RedeTls, TheWatcherOpensTheListenersAtStartAndTheServersStopClosesThem) {
  // Only the stored setting is made here and abrir is never called, so the listeners seen below
  // were opened by the server itself.
  ASSERT_TRUE(cofre::ligar(porta_, platform::system_clock()));
  {
    teste::ServidorDeTeste servidor(opcoes(), teste::sem_backup_diario);
    // The listeners open some time after the server starts, so the test polls every 5 ms for up to
    // 10 seconds. On timeout the list is still empty and the ASSERT after the loop fails.
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (porta::enderecos_ativos()->empty() && std::chrono::steady_clock::now() < fim)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(*porta::enderecos_ativos(), (porta::Enderecos{{kIp, porta_}}));
    const Recebida r = pedir("GET /remoto/entrar HTTP/1.1\r\n" + cabecalhos() + "\r\n");
    EXPECT_EQ(r.status, 200);
  }
  // The server was destroyed at the end of the block and TearDown has not run yet, so the close
  // can only be the server's doing.
  EXPECT_TRUE(porta::enderecos_ativos()->empty());
  EXPECT_FALSE(ConexaoTls(kIp, porta_).conectou());
}

}  // namespace
}  // namespace quarnet::app::server
