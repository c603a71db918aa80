// A new connection of a TLS listener before its first record has come whole. The library's state
// for a TLS connection (its engine, the two record buffers of each side, the handshake's message
// buffer) comes to well over 100 KiB, held from the first byte: a crowd that starts handshakes and
// never ends them would hold that much for every one the caps let in. Until its first record is
// here a connection holds its socket and that record's bytes, and takes its TLS state only then,
// the record handed to the handshake as its first input.
#include <algorithm>
#include <boost/asio/read.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quarnet/app/server/memoria.hpp"
#include "quarnet/app/server/motor.hpp"

namespace quarnet::app::server::transporte {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A TLS record: a type, a version and the length of its body, then the body, at most 2^14 bytes
// and what protection adds to them.
constexpr std::size_t CABECA_DO_REGISTRO = 5;
constexpr std::size_t MAX_CORPO_DO_REGISTRO = 16384 + 2048;
constexpr unsigned char REGISTRO_DE_HANDSHAKE = 0x16;

class Chegada final : public Conexao, public std::enable_shared_from_this<Chegada> {
 public:
  Chegada(Ouvinte::Motor& mo, tcp::socket s, std::string conta)
      : mo_(mo), stream_(std::move(s)), ex_(stream_.get_executor()), conta_(std::move(conta)) {}
  ~Chegada() override {
    if (sessao_.has_value()) return;  // the connection goes on as its session
    memoria::notar_fim_de_conexao();
    if (!conta_.empty()) mo_.saiu_sessao(this, conta_);
  }

  void comecar() override {
    // The deadline of the handshake runs from here, and goes on with the stream.
    stream_.expires_after(segundos(std::min(mo_.prazos.aperto_s, mo_.prazos.cabecalho_s)));
    primeiros_.resize(CABECA_DO_REGISTRO);
    asio::async_read(
        stream_, asio::buffer(primeiros_),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->leu_cabeca(ec); });
  }
  // A TLS client could read no answer before its handshake: the connection closes at once.
  void recusar_conexao() override { fechar(); }
  void recusar_na_parada() override { fechar(); }
  // Once it goes on as its session, what the listener asks of it is asked of the session.
  void parada() override {
    if (auto s = sessao()) return s->parada();
    fechar();
  }
  void parada_da_leitura() override {
    if (auto s = sessao()) return s->parada_da_leitura();
    fechar();
  }
  void fechar() override {
    if (auto s = sessao()) return s->fechar();
    if (sessao_.has_value()) return;
    fechada_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }
  asio::any_io_executor executor() override { return ex_; }

 private:
  std::shared_ptr<Conexao> sessao() { return sessao_ ? sessao_->lock() : nullptr; }

  void leu_cabeca(beast::error_code ec) {
    if (ec || fechada_) return fechar();
    const auto* b = reinterpret_cast<const unsigned char*>(primeiros_.data());
    const std::size_t corpo = std::size_t{b[3]} << 8 | b[4];
    // Anything but a handshake record of a possible length goes to the handshake as it came, which
    // refuses it.
    if (b[0] != REGISTRO_DE_HANDSHAKE || corpo == 0 || corpo > MAX_CORPO_DO_REGISTRO) return entregar();
    primeiros_.resize(CABECA_DO_REGISTRO + corpo);
    asio::async_read(stream_, asio::buffer(primeiros_.data() + CABECA_DO_REGISTRO, corpo),
                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                       if (e || self->fechada_) return self->fechar();
                       self->entregar();
                     });
  }

  void entregar() {
    auto s = abrir_sessao_tls(mo_, std::move(stream_), conta_, std::move(primeiros_));
    sessao_ = s;
    mo_.passou(this, s);
    // A stop that began meanwhile may have missed the session: it ends before its handshake.
    if (mo_.parando) return s->fechar();
    s->comecar();
  }

  Ouvinte::Motor& mo_;
  beast::tcp_stream stream_;
  asio::any_io_executor ex_;
  std::string conta_;
  std::string primeiros_;
  bool fechada_ = false;
  std::optional<std::weak_ptr<Conexao>> sessao_;  // set once it goes on as its session
};

}  // namespace

std::shared_ptr<Conexao> abrir_chegada(Ouvinte::Motor& mo, tcp::socket s, std::string conta) {
  return std::make_shared<Chegada>(mo, std::move(s), std::move(conta));
}

}  // namespace quarnet::app::server::transporte
