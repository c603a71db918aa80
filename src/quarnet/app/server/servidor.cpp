#include "quarnet/app/server/servidor.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sockets.hpp"
#include "quarnet/app/server/memoria.hpp"
#include "quarnet/app/server/motor.hpp"

namespace quarnet::app::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// TLS sessions a network listener keeps for resumption.
constexpr long TLS_SESSOES_GUARDADAS = 256;

}  // namespace

Ouvinte::Ouvinte(Aplicacao& app, bool pela_rede) : motor_(std::make_unique<Motor>(app, pela_rede)) {}

Ouvinte::~Ouvinte() {
  parar();
  beast::error_code ec;
  motor_->aceitador.close(ec);
}

void Ouvinte::ajustar(const Prazos& prazos) { motor_->prazos = prazos; }

void Ouvinte::devolver_memoria_das_rajadas(bool on) { motor_->devolver_memoria = on; }

void Ouvinte::usar_tls(const std::string& certificado_pem, const std::string& chave_pem) {
  asio::ssl::context ctx(asio::ssl::context::tls_server);
  // TLS 1.2 and later only; no renegotiation, no compression.
  ::SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                  asio::ssl::context::single_dh_use);
  ::SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // The sessions kept for resumption (TLS 1.2 clients, for five minutes) are a few devices'
  // worth, not the library's 20,480: a crowd of connections, once closed, leaves none behind.
  if (memoria::guardar_poucas_sessoes_tls(motor_->devolver_memoria.load()))
    ::SSL_CTX_sess_set_cache_size(ctx.native_handle(), TLS_SESSOES_GUARDADAS);
  const auto exigir = [](int ok, const char* o_que) {
    if (ok != 1)
      throw boost::system::system_error(
          boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
          o_que);
  };
  // On TLS 1.2 only forward-secret AEAD suites: ECDHE with AES-GCM or ChaCha20-Poly1305 (TLS 1.3
  // has no others).
  exigir(::SSL_CTX_set_cipher_list(ctx.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!PSK"),
         "cipher list");
  // The key exchange on the two groups every client speaks and the library computes fast, whatever
  // the machine's own defaults put first: on P-384 or P-521 each handshake costs the server
  // milliseconds of work, on the threads that write every connection's answers. A client whose key
  // share was for another group is asked again for one of these.
  exigir(::SSL_CTX_set1_groups_list(ctx.native_handle(), "X25519:P-256"), "groups");
  ctx.use_certificate_chain(asio::buffer(certificado_pem));
  ctx.use_private_key(asio::buffer(chave_pem), asio::ssl::context::pem);
  motor_->tls.emplace(std::move(ctx));
}

void Ouvinte::vincular(const std::string& host, int porta) {
  host_ = host;
  Motor& mo = *motor_;
  beast::error_code ec;
  auto falha = [&](const beast::error_code& e) {
    throw std::system_error(e.value() ? e.value() : EADDRINUSE, std::generic_category(),
                            "bind " + host + ":" + std::to_string(porta));
  };
  auto endereco = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) falha(ec);
  const tcp::endpoint ponto(endereco, static_cast<unsigned short>(porta));
  mo.aceitador.open(ponto.protocol(), ec);
  if (ec) falha(ec);
  ::fcntl(mo.aceitador.native_handle(), F_SETFD, FD_CLOEXEC);
  // Address reuse only (no port sharing: a second copy must not listen on a port this server holds).
  mo.aceitador.set_option(asio::socket_base::reuse_address(true), ec);
  mo.aceitador.bind(ponto, ec);
  if (ec) {
    beast::error_code e2;
    mo.aceitador.close(e2);
    falha(ec);
  }
  mo.aceitador.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) falha(ec);
  // Connections are taken until the queue is empty: an accept then answers at once that none waits.
  mo.aceitador.non_blocking(true, ec);
  if (ec) falha(ec);
  porta_ = mo.aceitador.local_endpoint().port();
}

void Ouvinte::servir() {
  Motor& mo = *motor_;
  {
    std::lock_guard<std::mutex> g(mo.m);
    if (mo.pediu_parada || mo.rodando || !mo.aceitador.is_open()) {
      mo.saiu = true;
      return;
    }
    mo.rodando = true;
  }
  // The caps stay within the descriptors this process may open (each connection takes one): one
  // peer account, or one device, may take three quarters of this listener's share, a device half.
  mo.orcamento = transporte::orcamento_de(platform::descriptor_limit());
  mo.prazos.max_conexoes =
      std::min(mo.prazos.max_conexoes, mo.pela_rede ? mo.orcamento.rede : mo.orcamento.todas);
  mo.prazos.max_por_conta = std::min(
      mo.prazos.max_por_conta, std::max<std::size_t>(1, mo.prazos.max_conexoes * (mo.pela_rede ? 2 : 3) / 4));
  mo.pool = std::make_unique<transporte::Trabalhadores>(TRABALHADORES, mo.devolver_memoria);
  mo.trabalho.emplace(mo.ioc.get_executor());
  mo.aceitantes.clear();
  const int aceitadores = std::clamp(mo.prazos.aceitadores, 1, 8);
  for (int k = 0; k < aceitadores; ++k) mo.aceitantes.push_back(asio::make_strand(mo.ioc));
  for (int k = 0; k < aceitadores; ++k) asio::post(mo.aceitantes[k], [&mo, k] { mo.aceitar(k); });
  std::vector<std::thread> leitores;
  try {
    leitores.reserve(transporte::LEITORES);
    for (int i = 1; i < transporte::LEITORES; ++i) leitores.emplace_back([&mo] { mo.rodar_loop(); });
  } catch (const std::exception&) {
    // Short of memory or of threads: the loop runs on the readers that started and this thread.
  }
  mo.rodar_loop();
  for (auto& t : leitores) t.join();
  mo.trabalho.reset();
  // Handlers still running finish on their workers; what they post back is dropped with the loop.
  mo.pool->desligar();
  {
    std::lock_guard<std::mutex> g(mo.m);
    mo.rodando = false;
    mo.saiu = true;
  }
  beast::error_code ec;
  mo.aceitador.close(ec);
}

bool Ouvinte::servindo() const {
  std::lock_guard<std::mutex> g(motor_->m);
  return motor_->rodando && !motor_->parando;
}

bool Ouvinte::leitura_da_parada_encerrada() const { return motor_->parando && motor_->leitura_encerrada; }

void Ouvinte::parar() {
  Motor& mo = *motor_;
  std::lock_guard<std::mutex> g(mo.m);
  mo.pediu_parada = true;
  if (mo.rodando) asio::post(mo.fila_de_aceite, [&mo] { mo.comecar_parada(false); });
}

void Ouvinte::forcar() {
  Motor& mo = *motor_;
  std::lock_guard<std::mutex> g(mo.m);
  mo.pediu_parada = true;
  if (mo.rodando) asio::post(mo.fila_de_aceite, [&mo] { mo.comecar_parada(true); });
}

Servidor::Servidor(std::unique_ptr<Aplicacao> app) : app_(std::move(app)), ouvinte_(*app_, false) {}

Servidor::~Servidor() { ouvinte_.parar(); }

void Servidor::vincular(int porta, const std::string& host) { ouvinte_.vincular(host, porta); }

void Servidor::servir() {
  app_->iniciar();
  iniciado_ = true;
  try {
    ouvinte_.servir();
  } catch (...) {
    iniciado_ = false;
    app_->encerrar();
    throw;
  }
  iniciado_ = false;
  app_->encerrar();
}

}  // namespace quarnet::app::server
