#pragma once
// A TLS client for tests: one connection to ip:porta, optionally from a chosen loopback address
// (to play another device), with the protocol versions it offers; it sends raw bytes and reads one
// HTTP answer, and hands out the server's certificate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "quarnet/app/server/servidor_de_teste.hpp"

namespace quarnet::app::server::teste {

// While it lives, a write of this thread on a connection its peer has closed fails (EPIPE) instead
// of ending the process with SIGPIPE (OpenSSL writes without MSG_NOSIGNAL): the signal is held, and
// one the writes raised is taken back before it is let go. A server that closes a client's
// connection under load (a deadline met on a slow machine) then fails that client, not the test.
class SemSigpipe {
 public:
  SemSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &antes_);
    sigset_t pendentes;
    sigpending(&pendentes);
    ja_pendente_ = sigismember(&pendentes, SIGPIPE) == 1;
  }
  ~SemSigpipe() {
    sigset_t pendentes;
    sigpending(&pendentes);
    if (!ja_pendente_ && sigismember(&pendentes, SIGPIPE) == 1) {
      const timespec ja{0, 0};
      sigtimedwait(&pipe_, nullptr, &ja);
    }
    pthread_sigmask(SIG_SETMASK, &antes_, nullptr);
  }
  SemSigpipe(const SemSigpipe&) = delete;
  SemSigpipe& operator=(const SemSigpipe&) = delete;

 private:
  sigset_t pipe_, antes_;
  bool ja_pendente_ = false;
};

class ConexaoTls {
 public:
  // `max_versao`/`min_versao`: what the client offers (TLS1_1_VERSION for an old client);
  // `cifras`: the only TLS 1.2 suites it offers (OpenSSL's list form); `grupos`: the key exchange
  // groups it offers, the first with its key share (null: the machine's defaults).
  ConexaoTls(const std::string& ip, int porta, const char* de = nullptr, int min_versao = TLS1_2_VERSION,
             int max_versao = 0, const char* cifras = nullptr, const char* grupos = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (de) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      ::inet_pton(AF_INET, de, &b.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&b), sizeof(b));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      motivo_ = std::string("connect: ") + std::strerror(errno);
      return;
    }
    conectou_ = true;
    ctx_ = SSL_CTX_new(TLS_client_method());
    // An old protocol needs the lowest security level to be offered at all.
    if (min_versao < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, min_versao);
    if (max_versao) SSL_CTX_set_max_proto_version(ctx_, max_versao);
    if (cifras && SSL_CTX_set_cipher_list(ctx_, cifras) != 1) {  // none of them known here
      conectou_ = false;
      return;
    }
    if (grupos && SSL_CTX_set1_groups_list(ctx_, grupos) != 1) {
      conectou_ = false;
      return;
    }
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    const SemSigpipe sem_sinal;
    const int r = SSL_connect(ssl_);
    ok_ = r == 1;
    if (!ok_) {
      const int e = SSL_get_error(ssl_, r);
      motivo_ = "handshake: SSL error " + std::to_string(e) + (e == SSL_ERROR_SYSCALL ? std::string(", ") + std::strerror(errno) : "");
      if (const unsigned long q = ERR_get_error()) motivo_ += std::string(", ") + ERR_error_string(q, nullptr);
    }
  }
  ~ConexaoTls() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool conectou() const { return conectou_; }
  bool ok() const { return ok_; }
  // Why the connection or its handshake failed (empty when it did not).
  const std::string& motivo() const { return motivo_; }
  int versao() const { return ssl_ ? SSL_version(ssl_) : 0; }
  // The key exchange group the handshake took (its NID; 0 before one).
  int grupo() const { return ok_ ? SSL_get_negotiated_group(ssl_) : 0; }

  // The server's certificate, or null.
  std::unique_ptr<X509, decltype(&X509_free)> certificado() const {
    return {ok_ ? SSL_get1_peer_certificate(ssl_) : nullptr, X509_free};
  }

  bool enviar(const std::string& bytes) {
    const SemSigpipe sem_sinal;
    std::size_t feito = 0;
    while (feito < bytes.size()) {
      const int n = SSL_write(ssl_, bytes.data() + feito, static_cast<int>(bytes.size() - feito));
      if (n <= 0) return false;
      feito += static_cast<std::size_t>(n);
    }
    return true;
  }
  // One answer (see ler_resposta).
  Recebida receber(bool cabeca = false) {
    return ler_resposta(buf_, [this] { return ler(); }, cabeca);
  }
  // True when the server ended the connection (nothing more to read).
  bool fechada() {
    const SemSigpipe sem_sinal;
    char c;
    return SSL_read(ssl_, &c, 1) <= 0;
  }

 private:
  bool ler() {
    const SemSigpipe sem_sinal;  // a read may answer the server (an alert)
    char b[16384];
    const int n = SSL_read(ssl_, b, sizeof(b));
    if (n <= 0) return false;
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool conectou_ = false, ok_ = false;
  std::string motivo_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

}  // namespace quarnet::app::server::teste
