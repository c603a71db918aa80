// One connection of a listener, from its first byte to its close.
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "quarnet/app/server/analisador.hpp"
#include "quarnet/app/server/cota_de_corpos.hpp"
#include "quarnet/app/server/escrita.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/memoria.hpp"
#include "quarnet/app/server/motor.hpp"
#include "quarnet/app/server/multipartes.hpp"
#include "quarnet/app/server/resposta.hpp"
#include "quarnet/app/server/respostas_retidas.hpp"
#include "quarnet/app/server/sessao_pedido.hpp"
#include "quarnet/app/server/vazao.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/remoto/porta.hpp"

namespace quarnet::app::server::transporte {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The longest a read of a body piece or a write of an answer may wait on the client.
constexpr auto PRAZO_DE_TRANSFERENCIA = std::chrono::seconds(30);
// After a refusal that leaves the rest of a request unread, how long its bytes are still taken
// and dropped, so that closing does not reset the connection before the client reads the answer.
constexpr auto PRAZO_DE_DESCARTE = std::chrono::seconds(2);
// How long a worker that has just answered waits for the same client's next request, and how
// many requests of one connection it answers in a row before handing it back to the event loop
// (while no other request waits for a worker).
constexpr int ESPERA_DO_SEGUINTE_MS = 10;
constexpr int MAX_SEGUIDOS = 64;

// One connection: reads a request, has a worker answer it, writes the answer, then reads the next
// (so pipelined requests are answered in order). Every step runs on the connection's strand.
template <class Fluxo>
class Sessao final : public Conexao, public std::enable_shared_from_this<Sessao<Fluxo>> {
 public:
  // A TLS connection: the handshake comes first, and the worker's direct sends and reads on the
  // socket are left out (the bytes on the wire are not the answer's).
  static constexpr bool kTls = !std::is_same_v<Fluxo, beast::tcp_stream>;

  Sessao(Ouvinte::Motor& mo, Fluxo f, std::string conta, std::string primeiros = {})
      : mo_(mo),
        stream_(std::move(f)),
        buf_(MAX_CABECA + 16384),
        conta_(std::move(conta)),
        cliente_(conta_),
        retida_(std::make_shared<Retida>(mo_.prazos, mo_.pela_rede)),
        primeiros_(std::move(primeiros)) {}
  ~Sessao() {
    retida_->fechar();
    retida_->fila(0);
    memoria::notar_fim_de_conexao();
    limpar_partes(p_.partes);
    devolver_cota();
    if (!conta_.empty())
      mo_.saiu_sessao(this, conta_);
    else if (na_parada_)
      mo_.saiu_sessao(this, std::nullopt);
  }

  void comecar() override {
    beast::error_code ec;
    const auto par = baixo().socket().remote_endpoint(ec);
    const auto eu = baixo().socket().local_endpoint(ec);
    if (ec) return fechar();
    pontas_.cliente_ip = par.address().to_string();
    pontas_.cliente_porta = par.port();
    pontas_.servidor_ip = eu.address().to_string();
    pontas_.servidor_porta = eu.port();
    // Its part of the held answers' budget: the client's key, asked once an answer needs it; when
    // it must give way, the connection closes.
    const std::weak_ptr<Sessao> fraco = this->weak_from_this();
    const auto programa = [fraco] {
      const auto s = fraco.lock();
      return s ? s->programa() : std::string();
    };
    const auto ceder = [fraco] {
      if (const auto s = fraco.lock()) asio::post(s->executor(), [s] { s->abortar(); });
    };
    retida_->definir(programa, ceder, [&mo = mo_] { return mo.pool->com_espera(); });
    if constexpr (kTls) {
      // A client that does not complete the handshake in time (or speaks plain HTTP, or an old
      // protocol) gets no answer. Its first record, read before it had its TLS state (the deadline
      // running from that read), is the handshake's first input.
      if (primeiros_.empty())
        baixo().expires_after(segundos(std::min(mo_.prazos.aperto_s, mo_.prazos.cabecalho_s)));
      stream_.async_handshake(asio::ssl::stream_base::server, asio::buffer(primeiros_),
                              [self = eu_mesmo()](beast::error_code e, std::size_t) {
                                self->primeiros_ = std::string();
                                if (e) return self->fechar();
                                if (self->mo_.pela_rede && !self->conta_.empty())
                                  self->mo_.apertou(self, self->conta_);
                                self->proximo();
                              });
    } else {
      proximo();
    }
  }

  // Refuses the connection itself (503) and closes it. A TLS client could read no answer before its
  // handshake: its connection closes at once, so that a flood of them holds no descriptors.
  void recusar_conexao() override {
    if constexpr (kTls) {
      return fechar();
    }
    estado_ = Estado::em_curso;
    saida_ = recusa(503, "app.erro.conexoes_demais");
    fechar_depois_ = true;
    escrever();
  }

  void recusar_na_parada() override {
    na_parada_ = true;
    if constexpr (kTls) {
      return fechar();
    }
    {
      std::lock_guard<std::mutex> g(socket_m_);
      const int fd = baixo().socket().native_handle();
      while (::recv(fd, lixo_.data(), lixo_.size(), MSG_DONTWAIT) > 0) {
      }
    }
    estado_ = Estado::em_curso;
    saida_ = recusa(503, "app.erro.servidor_parando");
    fechar_depois_ = true;
    escrever();
  }

  // On a stop: an idle connection with nothing waiting to be read ends now; the others finish the
  // request they carry. Its wait for a request is cancelled rather than the connection closed: a
  // read that has already taken the client's bytes, its handler still to run, goes on to answer them.
  void parada() override {
    if (estado_ != Estado::ocioso) return;
    if (bytes_esperando()) return;
    baixo().cancel();
  }

  // The stop's wait for reading is over: a read under way takes what the client has already sent
  // and is refused at its wait for more. One cancel can miss it: a read of the head goes on in
  // reads of its own, and one whose bytes have just come begins the next after the cancel. So
  // the cancel comes again until the read ends.
  void parada_da_leitura() override {
    if (estado_ == Estado::fechada || (estado_ != Estado::cabeca && !lendo_corpo_)) return;
    baixo().cancel();
    if (corte_armado_) return;
    corte_armado_ = true;
    auto de_novo = std::make_shared<asio::steady_timer>(executor(), transporte::CORTE_DA_LEITURA_DE_NOVO);
    de_novo->async_wait([self = eu_mesmo(), de_novo](beast::error_code) {
      self->corte_armado_ = false;
      self->parada_da_leitura();
    });
  }

  // A read begun once the stop's wait for reading is over (its head's checks held on a worker, or
  // the client's bytes taken late by a busy loop) is cut as those under way then were.
  void cortar_se_a_parada_ja_encerrou_a_leitura() {
    if (mo_.parando && mo_.leitura_encerrada) parada_da_leitura();
  }

  void fechar() override {
    estado_ = Estado::fechada;
    std::lock_guard<std::mutex> g(socket_m_);
    aberta_ = false;
    // A worker making a body in pieces stops at its next piece, even when the loop ends before
    // the write under way reports.
    if (vazao_) vazao_->falhar();
    retida_->fechar();
    beast::error_code ec;
    baixo().socket().shutdown(tcp::socket::shutdown_both, ec);
    baixo().close();
  }

  // Ends the connection at once, dropping what its socket still holds for the client: one too slow
  // to take its answer, or one that gives way, would otherwise be sent the rest by the system.
  void abortar() {
    const linger ja{1, 0};
    ::setsockopt(baixo().socket().native_handle(), SOL_SOCKET, SO_LINGER, &ja, sizeof ja);
    fechar();
  }

  asio::any_io_executor executor() override { return stream_.get_executor(); }

 private:
  enum class Estado { ocioso, cabeca, em_curso, fechada };
  // How a request's body is to be read, as its head tells.
  struct Corpo {
    std::optional<std::string> fronteira;      // a form's boundary
    std::size_t teto = 0;                      // the route's cap
    boost::optional<std::uint64_t> declarado;  // Content-Length
  };

  beast::tcp_stream& baixo() { return beast::get_lowest_layer(stream_); }
  std::shared_ptr<Sessao> eu_mesmo() { return this->shared_from_this(); }

  void proximo() {
    if (estado_ == Estado::fechada) return fechar();
    // In a stop, what this connection has already read is still answered, and what its client had
    // sent when it was taken; then it ends, or, new (met before its first request), is refused.
    if (mo_.parando && !pedido_inteiro_em(buf_) && !(buf_.size() == 0 && bytes_esperando()))
      return kTls || respondeu_ ? encerrar() : responder_recusa(503, "app.erro.servidor_parando");
    an_.reset();
    multi_.reset();
    p_ = Pedido{};
    devolver_cota();
    sem_cota_ = false;
    fechar_depois_ = false;
    limitado_ = false;
    if (buf_.size() > 0) return ler_cabeca();
    estado_ = Estado::ocioso;
    buf_.shrink_to_fit();
    baixo().expires_after(segundos(mo_.prazos.ocioso_s));
    stream_.async_read_some(buf_.prepare(4096), [self = eu_mesmo()](beast::error_code ec, std::size_t n) {
      self->buf_.commit(n);
      if (ec == asio::error::operation_aborted && self->mo_.parando) return self->ociosa_na_parada();
      if (ec || n == 0) return self->fechar();
      self->ler_cabeca();
    });
  }

  // A stop cancelled the wait for a request. One that came meanwhile is read and answered; a new
  // connection without one is refused in words, as those still in the accept queue are; a kept-alive
  // one ends.
  void ociosa_na_parada() {
    // A TLS read cut short leaves the stream's state unknown: nothing more goes on it.
    if constexpr (kTls) return fechar();
    if (bytes_esperando()) return proximo();
    if (!respondeu_) return responder_recusa(503, "app.erro.servidor_parando");
    fechar();
  }

  void ler_cabeca() {
    estado_ = Estado::cabeca;
    an_.emplace();
    baixo().expires_after(segundos(mo_.prazos.cabecalho_s));
    http::async_read_header(stream_, buf_, *an_, [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      self->cabeca_lida(ec);
    });
    cortar_se_a_parada_ja_encerrou_a_leitura();
  }

  // The request whose head the parser has read.
  void preencher_pedido() {
    p_ = pedido_da_cabeca(*an_, pontas_, mo_.pela_rede);
    p_.memoria = retida_;
    fechar_depois_ = !an_->keep_alive();
    http10_ = an_->versao == 10;
  }

  void cabeca_lida(beast::error_code ec) {
    if (ec) return cabeca_recusada(ec);
    estado_ = Estado::em_curso;
    preencher_pedido();
    if (an_->is_done()) return despachar();
    // A remote-access form posted over the network is small: past its cap it is refused here,
    // with nothing read and no handler run.
    limitado_ =
        mo_.pela_rede && py::lower(p_.metodo) == "post" && remoto::porta::e_do_acesso_remoto(p_.caminho);
    Corpo c;
    c.teto = limitado_ ? remoto::porta::LIMITE_CORPO_REMOTO : teto_do_corpo(p_.metodo, p_.caminho);
    c.declarado = an_->content_length();
    if (c.declarado && *c.declarado > c.teto) {
      if (limitado_) return recusar_corpo_remoto();
      // Not read at all: the handler answers the cap, and the connection ends.
      p_.corpo_grande = true;
      fechar_depois_ = true;
      return despachar();
    }
    c.fronteira = fronteira(p_.cabecalho("Content-Type").value_or(""));
    // The upload routes take a form and nothing else: another kind of body is not read, the
    // handler answers the missing file part, and the connection ends.
    if (!c.fronteira && c.teto == TETO_UPLOAD) {
      fechar_depois_ = true;
      return despachar();
    }
    // No byte of the body is read before the host, origin and account checks (and, over the
    // network, the session) pass on the head alone: a refused request is answered at once and its
    // connection ends.
    mo_.pool->enfileirar(
        [self = eu_mesmo(), c = std::move(c)]() mutable { self->checar_a_origem(std::move(c)); }, turno_,
        p_.metodo, p_.caminho);
  }

  // A head that could not be read whole: the parser's refusal, a head over the limits or one it
  // could not read is answered; a client that left, was too slow, or whose connection failed is
  // closed.
  void cabeca_recusada(beast::error_code ec) {
    if (an_->recusa) return responder_recusa(an_->recusa, an_->chave);
    if (mo_.parando && ec == asio::error::operation_aborted) {
      if constexpr (kTls) return fechar();  // a TLS read cut short: nothing more goes on it
      return responder_recusa(503, "app.erro.servidor_parando");
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
      return an_->linha_lida ? responder_recusa(431, "app.erro.cabecalhos_grandes")
                             : responder_recusa(414, "app.erro.endereco_longo");
    const bool ilegivel = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                          ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!ilegivel) return fechar();
    return responder_recusa(400, "app.erro.pedido_ilegivel");
  }

  // On a worker: the application's checks of the head alone, then back on the strand, the refusal
  // written or the body read.
  void checar_a_origem(Corpo c) {
    std::optional<Resposta> recusada;
    try {
      recusada = mo_.app.recusa_de_origem(p_);
    } catch (...) {
      // The chain meets the same failure and answers it as its own.
    }
    std::string saida;
    if (recusada) saida = montar_resposta(std::move(*recusada), p_, true);
    // Every body is counted under the local program that sends it, so that one program of the
    // owner's account cannot take the share of every other (nor the screens' room). The program
    // is asked of the system once, at the connection's first body.
    if (!recusada) programa();
    asio::post(executor(), [self = eu_mesmo(), c = std::move(c), saida = std::move(saida)]() mutable {
      if (self->estado_ == Estado::fechada) return;
      if (!saida.empty()) {
        self->saida_ = std::move(saida);
        self->fechar_depois_ = true;
        return self->escrever();
      }
      self->receber_corpo(c);
    });
  }

  // The body of a request its head let through: a form's files go to disk, anything else to
  // memory, within the route's cap and the bodies' budget.
  void receber_corpo(const Corpo& c) {
    posse_.programa = programa_;
    posse_.parte = mo_.pela_rede ? PARTE_DE_UM_APARELHO : PARTE_DE_UM_PROGRAMA;
    corpo_lido_ = 0;
    inicio_do_corpo_ = std::chrono::steady_clock::now();
    if (c.fronteira) return receber_formulario(*c.fronteira, c.teto);
    if (c.declarado) {
      if (!reservar(static_cast<std::size_t>(*c.declarado))) return recusar_por_cota();
      p_.corpo.reserve(static_cast<std::size_t>(*c.declarado));
    }
    an_->destino = [this, teto = c.teto](std::string_view d) {
      if (p_.corpo.size() + d.size() > teto) {
        p_.corpo_grande = true;
        return false;
      }
      if (p_.corpo.size() + d.size() > posse_.bytes && !reservar(p_.corpo.size() + d.size() - posse_.bytes))
        return false;
      p_.corpo.append(d);
      corpo_lido_ += d.size();
      return true;
    };
    continuar_e_ler();
  }

  // A form's body, read into its parts as it comes.
  void receber_formulario(const std::string& fr, std::size_t teto) {
    multi_.emplace(fr, p_.partes, mo_.app.escrita(), [this](std::size_t n) { return reservar(n); });
    an_->destino = [this, teto](std::string_view d) {
      corpo_lido_ += d.size();
      if (corpo_lido_ > teto) {
        p_.corpo_grande = true;
        return false;
      }
      return multi_->receber(d);
    };
    continuar_e_ler();
  }

  // Takes `n` bytes of the bodies' budget for this request; false (and the request marked) when
  // they do not fit.
  bool reservar(std::size_t n) {
    if (!cota_de_corpos().crescer(posse_, n)) {
      sem_cota_ = true;
      return false;
    }
    return true;
  }

  void devolver_cota() { cota_de_corpos().devolver(posse_); }

  // The handler is done with the request's body: the body and its room in the budget go back before
  // the answer is written, which may wait long on a slow client (meanwhile the same client's next
  // request would find its share of the budget taken).
  void largar_corpo() {
    p_.corpo = std::string();
    devolver_cota();
  }

  // A body the budget has no room for: 503, the rest is not read, and the connection ends.
  void recusar_por_cota() {
    notar_e_limpar();
    largar_corpo();
    responder_recusa(503, "app.erro.conexoes_demais");
  }

  // A client that waits for leave to send its body gets it now.
  void continuar_e_ler() {
    const auto espera = p_.cabecalho("Expect");
    if (espera && contem_sem_caixa(*espera, "100-continue")) {
      static const std::string continua = "HTTP/1.1 100 Continue\r\n\r\n";
      baixo().expires_after(PRAZO_DE_TRANSFERENCIA);
      return asio::async_write(stream_, asio::buffer(continua),
                               [self = eu_mesmo()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->fechar();
                                 self->ler_corpo();
                               });
    }
    ler_corpo();
  }

  // Each piece of a body must come within the head's deadline of the one before, and the body as a
  // whole at the least rate once the first wait (the head's deadline) is over: the read ends when
  // what has come by then falls behind it.
  void ler_corpo() {
    const auto espera = segundos(mo_.prazos.cabecalho_s);
    const auto pelo_ritmo =
        inicio_do_corpo_ + espera + segundos(static_cast<double>(corpo_lido_) / TAXA_MINIMA_DO_CORPO);
    baixo().expires_at(std::min(std::chrono::steady_clock::now() + espera, pelo_ritmo));
    lendo_corpo_ = true;
    http::async_read_some(stream_, buf_, *an_, [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      self->lendo_corpo_ = false;
      self->pedaco_lido(ec);
    });
    cortar_se_a_parada_ja_encerrou_a_leitura();
  }

  // After a piece of the body: the next one read, the request handed to a worker, or the
  // refusal answered.
  void pedaco_lido(beast::error_code ec) {
    if (sem_cota_) return recusar_por_cota();
    if (p_.corpo_grande || (multi_ && multi_->arquivo_recusado())) {
      if (limitado_ && p_.corpo_grande) return recusar_corpo_remoto();
      // Past the route's cap, or a file the disk refused: the rest is not read, the handler answers.
      fechar_depois_ = true;
      multi_.reset();
      return despachar();
    }
    if (mo_.parando && ec == asio::error::operation_aborted) {
      notar_e_limpar();
      largar_corpo();
      if constexpr (kTls) return fechar();  // a TLS read cut short: nothing more goes on it
      return responder_recusa(503, "app.erro.servidor_parando");
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      return fechar();
    // A body that cannot be read, or a form not stored whole for another reason, never reaches a
    // handler: a truncated upload would otherwise be taken for the whole file.
    if (ec || (an_->is_done() && multi_ && !multi_->completo())) {
      notar_e_limpar();
      saida_ = montar_resposta(
          Resposta{400, "application/json", {}, R"({"detail":"There was an error parsing the body"})", false},
          p_, true);
      fechar_depois_ = true;
      return escrever();
    }
    if (!an_->is_done()) return ler_corpo();
    multi_.reset();
    despachar();
  }

  // 413 with an empty body, and the connection ends; the rest of the body is not read.
  void recusar_corpo_remoto() {
    notar_e_limpar();
    Pedido vazio;
    saida_ = montar_resposta(Resposta{413, "", {}, "", false}, vazio, true);
    fechar_depois_ = true;
    escrever();
  }

  void notar_e_limpar() {
    notar_corpo(p_.corpo.size());
    multi_.reset();
    limpar_partes(p_.partes);
  }

  // The application answers on a worker, which also sends what the socket takes at once (no
  // operation of the connection is pending meanwhile); the rest is written back here.
  void despachar() {
    an_->destino = nullptr;
    mo_.pool->enfileirar([self = eu_mesmo()] { self->atender_no_trabalhador(); }, turno_, p_.metodo,
                         p_.caminho);
  }

  // On a worker: the client's key in the budgets of bodies and held answers (the local program,
  // asked of the system once, or the device's address).
  const std::string& programa() {
    if (programa_.empty()) programa_ = mo_.pela_rede ? cliente_ : programa_do_cliente(pontas_, cliente_);
    return programa_;
  }

  void atender_no_trabalhador() {
    for (int volta = 1;; ++volta) {
      bool fechar = false;
      RestoDoCorpo resto;
      std::string saida;
      try {
        saida = resposta_em_bytes(fechar, resto);
      } catch (const std::bad_alloc&) {
        // Short of memory for the answer or its bytes: said in words, and the connection ends.
        resto = nullptr;
        fechar = true;
        try {
          saida = recusa(503, "app.erro.sem_memoria");
        } catch (const std::bad_alloc&) {
          return fechar_daqui();
        }
      }
      largar_corpo();
      respondeu_ = true;
      // A large whole answer waits for its room in the budget (an answer in pieces took room for
      // each part as it made it); what its making freed is given back, while its bytes may wait
      // long for their client (a body in pieces gives it back once made).
      if (!resto && saida.size() >= RESPOSTA_GRANDE) {
        if (!retida_->caber(saida.size())) {
          fechar = true;
          saida = recusa(503, "app.erro.respostas_retidas");
        }
        devolver_depois_de_resposta_grande();
      }
      if (resto) return transmitir(std::move(saida), std::move(resto), fechar);
      const std::size_t enviado = enviar_ja(saida);
      // The same client's next request is taken here only while no other request waits for a
      // worker and its route has room; otherwise it takes its turn with those.
      if (enviado == saida.size() && !fechar && volta < MAX_SEGUIDOS && !mo_.pool->com_espera() &&
          seguinte_no_trabalhador()) {
        if (mo_.pool->seguir_aqui(turno_, p_.metodo, p_.caminho)) continue;
        mo_.pool->enfileirar([self = eu_mesmo()] { self->atender_no_trabalhador(); }, turno_, p_.metodo,
                             p_.caminho);
        return;
      }
      asio::post(executor(), [self = eu_mesmo(), fechar, enviado, saida = std::move(saida)]() mutable {
        self->saida_ = std::move(saida);
        self->enviado_ = enviado;
        self->fechar_depois_ = fechar;
        self->escrever();
      });
      return;
    }
  }

  // The application's answer to the request in hand, as bytes; `resto` receives the maker of the
  // rest of a body that goes in pieces, and `fechar` whether the connection ends after it.
  std::string resposta_em_bytes(bool& fechar, RestoDoCorpo& resto) {
    // A network listener carries no WebSocket: the handshake is refused before any handler.
    const bool websocket =
        mo_.pela_rede && contem_sem_caixa(p_.cabecalho("Upgrade").value_or(""), "websocket");
    if (websocket) fechar_depois_ = true;
    const MarcaDoConhecido antes = mo_.pela_rede ? marca_do_conhecido(cliente_) : MarcaDoConhecido{};
    Resposta r = websocket ? Resposta{403, "", {}, "", false} : mo_.app.atender(p_);
    if (mo_.pela_rede && (passou_com_sessao(p_, r) || entrou_agora(p_, r)))
      mo_.entrou(this, cliente_, antes);
    else if (mo_.pela_rede && recusado_pelo_porteiro(p_, r))
      mo_.sem_sessao(eu_mesmo(), cliente_);
    limpar_partes(p_.partes);
    // An HTTP/1.0 client reads a body in pieces up to the close.
    fechar = fechar_depois_ || (mo_.parando && !pedido_inteiro_em(buf_)) || (http10_ && r.resto_do_corpo);
    return montar_resposta(std::move(r), p_, fechar, http10_, !http10_, resto);
  }

  // On the worker, when even the refusal cannot be made: the connection ends unanswered. No
  // operation of the connection is pending while a worker holds it.
  void fechar_daqui() {
    asio::post(executor(), [self = eu_mesmo()] { self->fechar(); });
  }

  // On the worker: the head (and the body's first piece), then every piece the maker hands on. A large
  // body: what its making frees is given back as it goes.
  void transmitir(std::string cabeca, RestoDoCorpo resto, bool fechar) {
    notar_corpo(CORPO_GRANDE);
    auto v = std::make_shared<Vazao>(retida_);
    v->fechar = fechar;
    {
      std::lock_guard<std::mutex> g(socket_m_);
      vazao_ = v;
      if (!aberta_) v->falhou = true;
    }
    bool inteira = true;
    if (por_na_vazao(v, {}, std::move(cabeca), {})) {
      try {
        const bool em_blocos = !http10_;
        resto([this, &v, em_blocos](std::string&& pedaco) {
          if (pedaco.empty()) {
            std::lock_guard<std::mutex> g(v->m);
            return !v->falhou;
          }
          if (!em_blocos) return por_na_vazao(v, {}, std::move(pedaco), {});
          std::string abre = tamanho_do_bloco(pedaco.size());
          return por_na_vazao(v, std::move(abre), std::move(pedaco), "\r\n");
        });
        if (em_blocos) inteira = por_na_vazao(v, {}, std::string(FIM_DOS_BLOCOS), {});
      } catch (...) {
        inteira = false;
        try {
          erros::anotar("servidor", "an answer's body failed after its head: " + p_.metodo + " " + p_.caminho,
                        std::current_exception());
        } catch (...) {
          // short of memory even for the note: the cut answer says enough to its client
        }
      }
    }
    resto = nullptr;  // what the maker still holds, with its last part
    retida_->fim_do_fazer();
    devolver_depois_de_resposta_grande();  // what its making freed
    {
      std::lock_guard<std::mutex> g(v->m);
      v->fim = true;
      v->cortada = !inteira;
      if (std::exchange(v->escrevendo, true)) return;
    }
    asio::post(executor(), [self = eu_mesmo(), v] { self->escrever_vazao(v); });
  }

  // On the worker: one piece queued for the strand; false once the connection failed.
  bool por_na_vazao(const std::shared_ptr<Vazao>& v, std::string abre, std::string pedaco,
                    std::string fecha) {
    const auto posto = v->por({std::move(abre), std::move(pedaco), std::move(fecha)},
                              PRAZO_DE_TRANSFERENCIA + std::chrono::seconds(5));
    if (posto != Vazao::Posto::a_escrever) return posto == Vazao::Posto::na_fila;
    asio::post(executor(), [self = eu_mesmo(), v] { self->escrever_vazao(v); });
    return true;
  }

  // On the strand: the next piece written, or, once the last went, the connection's next step.
  void escrever_vazao(const std::shared_ptr<Vazao>& v) {
    bool acabou = false, cortada = false;
    if (!v->tirar(estado_ == Estado::fechada, peca_, acabou, cortada)) return;
    if (acabou) {
      if (cortada) return fechar();
      if (v->fechar) return encerrar();
      return proximo();
    }
    if (!std::exchange(v->comecou, true)) ritmo_ = Ritmo::de(mo_.prazos, 0);
    escrever_no_ritmo(stream_, ritmo_, *retida_,
                      {asio::buffer(peca_[0]), asio::buffer(peca_[1]), asio::buffer(peca_[2])},
                      PRAZO_DE_TRANSFERENCIA, [self = eu_mesmo(), v](beast::error_code ec) {
                        self->peca_ = {};
                        v->escrita(static_cast<bool>(ec));
                        if (ec == beast::error::timeout) return self->abortar();
                        if (ec) return self->fechar();
                        self->escrever_vazao(v);
                      });
  }

  // On the worker, once an answer went out whole on a kept-alive connection: a client's next
  // request usually follows within a moment. One that arrives whole in that moment (a head with no
  // body) is taken here, without a round through the event loop; anything else (nothing yet, a
  // part of a head, a body, a head the parser refuses) is left in the buffer for the loop.
  bool seguinte_no_trabalhador() {
    if (buf_.size() == 0) {
      if constexpr (kTls) return false;
      pollfd pf{baixo().socket().native_handle(), POLLIN, 0};
      if (::poll(&pf, 1, ESPERA_DO_SEGUINTE_MS) <= 0) return false;
      std::lock_guard<std::mutex> g(socket_m_);
      if (!aberta_) return false;
      const auto livre = buf_.prepare(std::min<std::size_t>(buf_.max_size() - buf_.size(), 16384));
      const ssize_t n = ::recv(pf.fd, livre.data(), livre.size(), MSG_DONTWAIT);
      if (n <= 0) return false;
      buf_.commit(static_cast<std::size_t>(n));
    }
    an_.emplace();
    if (!tomar_cabeca_inteira(*an_, buf_)) {
      an_.reset();
      return false;
    }
    preencher_pedido();
    return true;
  }

  // Whether the client has sent bytes this connection has not read yet. Over TLS they may already
  // have left the socket: the read that finished the handshake can take the client's first request
  // along with its last handshake record, and it then waits in the TLS layer, not in the socket.
  bool bytes_esperando() {
    if constexpr (kTls) {
      SSL* ssl = stream_.native_handle();
      if (SSL_has_pending(ssl) == 1 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) return true;
    }
    return ha_bytes_por_ler(baixo().socket().native_handle());
  }

  // Sends without waiting as much of `saida` as the socket takes; how many bytes went.
  std::size_t enviar_ja(const std::string& saida) {
    if constexpr (kTls) return 0;
    std::lock_guard<std::mutex> g(socket_m_);
    return aberta_ ? enviar_sem_esperar(baixo().socket().native_handle(), saida) : 0;
  }

  void responder_recusa(int status, const char* chave) {
    estado_ = Estado::em_curso;
    saida_ = recusa(status, chave);
    fechar_depois_ = true;
    escrever();
  }

  void escrever() {
    if (estado_ == Estado::fechada) return;
    auto depois = [self = eu_mesmo()](beast::error_code ec) {
      const bool grande = self->saida_.size() >= RESPOSTA_GRANDE;
      self->saida_.clear();
      self->saida_.shrink_to_fit();
      if (grande) devolver_depois_de_resposta_grande();
      self->retida_->fila(0);
      self->enviado_ = 0;
      if (ec == beast::error::timeout) return self->abortar();
      if (ec) return self->fechar();
      if (self->fechar_depois_) return self->encerrar();
      self->proximo();
    };
    if (enviado_ >= saida_.size()) return depois({});
    retida_->fila(saida_.size() - enviado_);
    ritmo_ = Ritmo::de(mo_.prazos, enviado_);
    const auto resto = asio::buffer(saida_.data() + enviado_, saida_.size() - enviado_);
    escrever_no_ritmo(stream_, ritmo_, *retida_, {resto}, PRAZO_DE_TRANSFERENCIA, std::move(depois));
  }

  // Ends the connection after its last answer: the sending side closes at once; what the client
  // still sends is read and dropped for a moment, so that the close does not reset the connection
  // (and lose the answer) while the client is still writing.
  void encerrar() {
    estado_ = Estado::fechada;
    // Answered: the connection no longer counts, nor holds a stop.
    if (!conta_.empty())
      mo_.saiu_sessao(this, std::exchange(conta_, std::string()));
    else if (std::exchange(na_parada_, false))
      mo_.saiu_sessao(this, std::nullopt);
    beast::error_code ec;
    baixo().socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return fechar();
    buf_.clear();
    buf_.shrink_to_fit();
    limpar_partes(p_.partes);
    p_ = Pedido{};
    devolver_cota();
    prazo_descarte_ = std::chrono::steady_clock::now() + PRAZO_DE_DESCARTE;
    descartar();
  }

  void descartar() {
    if (std::chrono::steady_clock::now() >= prazo_descarte_) return fechar();
    baixo().expires_at(prazo_descarte_);
    baixo().async_read_some(asio::buffer(lixo_), [self = eu_mesmo()](beast::error_code ec, std::size_t) {
      if (ec) return self->fechar();
      self->descartar();
    });
  }

  Ouvinte::Motor& mo_;
  Fluxo stream_;
  beast::flat_buffer buf_;
  std::string conta_;
  const std::string
      cliente_;             // the account or the device's address, kept after the connection stops counting
  bool na_parada_ = false;  // taken during a stop, to be refused: it holds the stop until answered
  Estado estado_ = Estado::ocioso;
  std::optional<Analisador> an_;
  std::optional<Multipartes> multi_;
  Pedido p_;
  bool fechar_depois_ = false;
  bool limitado_ = false;       // a remote-access POST over the network: its body has the small cap
  bool lendo_corpo_ = false;    // a read of the body's next piece is under way
  bool corte_armado_ = false;   // parada_da_leitura will cancel again soon
  Posse posse_;                 // what this request holds of the bodies' budget
  std::string programa_;        // the client's key in the budget, once its first body comes
  std::size_t corpo_lido_ = 0;  // bytes of the body received so far
  std::chrono::steady_clock::time_point inicio_do_corpo_;
  bool sem_cota_ = false;  // the body did not fit in the budget
  bool http10_ = false;    // the request came as HTTP/1.0
  // The connection's place in the workers' rotation, handed with each of its requests.
  std::shared_ptr<Turno> turno_ = std::make_shared<Turno>();
  // An answer went out on this connection: a stop refuses in words only a connection that has had none.
  std::atomic<bool> respondeu_{false};
  std::string saida_;
  std::size_t enviado_ = 0;  // bytes of saida_ a worker already sent
  std::array<std::string, 3> peca_;  // the piece of a body in pieces being written
  std::shared_ptr<Vazao> vazao_;     // the body in pieces under way (under socket_m_)
  // The connection's part of the held answers' budget: what is left of its answer to write, and
  // what the maker of an answer in pieces holds.
  std::shared_ptr<Retida> retida_;
  Ritmo ritmo_;  // how the client takes the answer being written
  std::mutex socket_m_;      // a worker's send against a close
  bool aberta_ = true;
  Pontas pontas_;
  std::chrono::steady_clock::time_point prazo_descarte_;
  std::array<char, 16384> lixo_;
  std::string primeiros_;  // a TLS connection's first record, read before it had its TLS state
};

}  // namespace

std::shared_ptr<Conexao> abrir_sessao_tls(Ouvinte::Motor& mo, beast::tcp_stream s, std::string conta,
                                          std::string primeiros) {
  return std::make_shared<Sessao<beast::ssl_stream<beast::tcp_stream>>>(
      mo, beast::ssl_stream<beast::tcp_stream>(std::move(s), *mo.tls), std::move(conta),
      std::move(primeiros));
}

std::shared_ptr<Conexao> abrir_sessao(Ouvinte::Motor& mo, tcp::socket s, std::string conta) {
  if (mo.tls) return abrir_sessao_tls(mo, beast::tcp_stream(std::move(s)), std::move(conta), std::string());
  return std::make_shared<Sessao<beast::tcp_stream>>(mo, beast::tcp_stream(std::move(s)), std::move(conta));
}

}  // namespace quarnet::app::server::transporte
