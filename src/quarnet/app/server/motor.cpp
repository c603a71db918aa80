// A listener's loop: taking connections off the listening socket, admitting them under the caps,
// and the stop.
#include "quarnet/app/server/motor.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <exception>

#include "platform/logging.hpp"
#include "platform/sockets.hpp"

namespace quarnet::app::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using transporte::Conexao;

namespace {

platform::log::Logger& log() { return platform::log::get_logger("quarnet.servidor"); }

// Connections taken from the accept queue in one turn of an accepting strand (several strands take
// them side by side: a flood of connections that close at once is shed on several threads).
constexpr int ACEITES_POR_VEZ = 256;

// Connections open now in every listener, and those of them on network listeners.
std::atomic<std::size_t> g_conexoes{0};
std::atomic<std::size_t> g_conexoes_da_rede{0};

// Takes one place under `teto` in `n`; false when none is left.
bool reservar(std::atomic<std::size_t>& n, std::size_t teto) {
  std::size_t v = n.load();
  do {
    if (v >= teto) return false;
  } while (!n.compare_exchange_weak(v, v + 1));
  return true;
}

// An accept failure that belongs to the connection taken, not to the listening socket.
bool falha_da_conexao(int e) {
  return e == EINTR || e == ECONNABORTED || e == EPROTO || e == EPERM || e == ENETDOWN || e == ENOPROTOOPT ||
         e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == ENETUNREACH;
}

// A client that closed its end before sending anything waits for no answer, nor one that reset
// it: its socket is closed at once with a reset (no farewell to send and wait for). A live client
// that sent nothing yet only costs this look (the read does not wait).
bool fechada_pelo_cliente(int fd) {
  char um;
  const ssize_t lido = ::recv(fd, &um, 1, MSG_PEEK | MSG_DONTWAIT);
  if (lido == 0 || (lido < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    const linger ja{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &ja, sizeof ja);
    ::close(fd);
    return true;
  }
  return false;
}

// Ends one admission counted in `Motor::admitindo`, however the code that holds it leaves.
struct Admissao {
  Ouvinte::Motor& mo;
  ~Admissao() { mo.admitido(); }
};

}  // namespace

namespace transporte {

Orcamento orcamento_de(std::size_t limite) {
  Orcamento o;
  if (limite == 0) return o;  // no limit
  const std::size_t reserva = std::max<std::size_t>(256, limite / 8);
  o.todas = limite > reserva + 128 ? limite - reserva : 128;
  o.rede = std::max<std::size_t>(64, o.todas / 2);
  return o;
}

}  // namespace transporte

void Ouvinte::Motor::aceitar(int k) {
  std::lock_guard<std::mutex> g(m_aceite);
  if (parando || !aceitador.is_open()) return;
  aceitador.async_wait(tcp::acceptor::wait_read,
                       asio::bind_executor(aceitantes[k], [this, k](beast::error_code ec) {
                         if (ec == asio::error::operation_aborted || parando) return;
                         tomar_da_fila(k);
                       }));
}

// On accepting strand `k`, once the listening socket is readable: takes the queued connections
// one after another until the queue is empty (the other accepting strands taking them alongside), without a
// round through the event loop for each. A connection whose client already closed (or reset) its end is
// closed here, before any owner lookup or registration, so a flood of connect-then-close costs four system
// calls a connection.
void Ouvinte::Motor::tomar_da_fila(int k) {
  for (int n = 0; n < ACEITES_POR_VEZ; ++n) {
    sockaddr_storage par{};
    socklen_t tam = sizeof par;
    int fd, e = 0;
    {
      std::lock_guard<std::mutex> g(m_aceite);
      if (parando || !aceitador.is_open()) return;
      // Programs this process starts must not inherit the connection.
      fd = ::accept4(aceitador.native_handle(), reinterpret_cast<sockaddr*>(&par), &tam, SOCK_CLOEXEC);
      if (fd < 0)
        e = errno;
      else
        ++admitindo;  // before a stop can look: it would find neither this one nor the queue
    }
    if (fd < 0) {
      if (e == EAGAIN || e == EWOULDBLOCK) return aceitar(k);
      // A failure that belongs to that one connection only skips it. Out of descriptors (EMFILE,
      // ENFILE, ENOBUFS, ENOMEM) or a listening socket that fails as a whole: accepting pauses
      // for a moment, since the connection waiting in the queue would fail again at once.
      if (falha_da_conexao(e)) continue;
      auto espera = std::make_shared<asio::steady_timer>(aceitantes[k], std::chrono::milliseconds(100));
      espera->async_wait([this, espera, k](beast::error_code e) {
        if (!e && !parando) aceitar(k);
      });
      return;
    }
    // Once registered, dropped, or counted again by the owner's lookup on its way, it is no longer
    // this take's.
    const Admissao fim{*this};
    if (!fechada_pelo_cliente(fd)) entregar(fd, par);
  }
  // A long queue: the rest is taken after whatever else waits on this strand.
  asio::post(aceitantes[k], [this, k] {
    if (!parando) tomar_da_fila(k);
  });
}

void Ouvinte::Motor::entregar(int fd, const sockaddr_storage& par) {
  beast::error_code ec;
  bool entregue = false;  // the socket object owns the descriptor
  try {
    tcp::socket s(asio::make_strand(ioc));
    s.assign(par.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    entregue = true;
    aceito(std::move(s));
  } catch (const std::exception& e) {
    if (!entregue) ::close(fd);
    log().error(
        "servidor: conexao recusada em %s:%s (%s: %s)",
        {std::string(pela_rede ? "rede" : "local"), std::to_string(aceitador.local_endpoint(ec).port()),
         platform::log::short_type_name(std::current_exception()), e.what()});
  }
}

void Ouvinte::Motor::aceito(tcp::socket s) {
  beast::error_code ec;
  // An answer written in pieces must not wait for the client's delayed acknowledgement.
  s.set_option(tcp::no_delay(true), ec);
  if (pela_rede) {
    // On a network listener connections are counted by the client's address.
    const auto par = s.remote_endpoint(ec);
    if (ec) return;
    return admitir(std::move(s), "ip:" + par.address().to_string());
  }
  // On the loopback listener, by the account that runs the client. The kernel is asked on the
  // connection's own strand, so the next connection is accepted meanwhile.
  auto ex = s.get_executor();
  ++admitindo;
  asio::post(ex, [this, p = std::make_shared<tcp::socket>(std::move(s))]() mutable {
    // Admitted (or dropped): a stop no longer waits for it.
    const Admissao fim{*this};
    beast::error_code e;
    const auto par = p->remote_endpoint(e);
    const auto eu = p->local_endpoint(e);
    if (e) return;
    const auto dono = platform::find_tcp_socket_owner(par.address().to_string(), par.port(),
                                                      eu.address().to_string(), eu.port());
    using platform::SocketOwnerState;
    // A client that already closed its end waits for no answer: its connection ends here.
    if (dono.state == SocketOwnerState::orphaned || dono.state == SocketOwnerState::gone) {
      p->close(e);
      return;
    }
    // An owner that cannot be read counts as one unknown account.
    admitir(std::move(*p), dono.state == SocketOwnerState::owned ? "uid:" + std::to_string(dono.uid) : "?");
  });
}

bool Ouvinte::Motor::reservar_lugar() {
  if (!reservar(g_conexoes, orcamento.todas)) return false;
  if (pela_rede && !reservar(g_conexoes_da_rede, orcamento.rede)) {
    g_conexoes.fetch_sub(1);
    return false;
  }
  return true;
}

void Ouvinte::Motor::devolver_lugar() {
  if (pela_rede) g_conexoes_da_rede.fetch_sub(1);
  g_conexoes.fetch_sub(1);
}

void Ouvinte::Motor::admitir(tcp::socket s, std::string conta) {
  if (parando) return recusar_na_parada(std::move(s));  // accepted just before a stop
  bool cabe = false;
  {
    std::lock_guard<std::mutex> g(m);
    auto& n = por_conta[conta];
    cabe = sessoes.size() < prazos.max_conexoes && n < prazos.max_por_conta && reservar_lugar();
    if (cabe)
      ++n;
    else if (n == 0)
      por_conta.erase(conta);
  }
  std::shared_ptr<Conexao> sessao;
  try {
    // Over TLS, a connection takes its TLS state only once its first record has come whole: a crowd
    // of handshakes that never send it costs a socket and a few KiB each.
    sessao = tls ? transporte::abrir_chegada(*this, std::move(s), cabe ? conta : std::string())
                 : transporte::abrir_sessao(*this, std::move(s), cabe ? conta : std::string());
  } catch (...) {
    if (cabe) saiu_sessao(nullptr, std::optional<std::string>(conta));
    throw;
  }
  if (!cabe) {
    asio::dispatch(sessao->executor(), [sessao] { sessao->recusar_conexao(); });
    return;
  }
  std::vector<std::shared_ptr<Conexao>> cedem;
  // On a network listener `conta` is the client's address. A device coming back from an address
  // that has logged in is held apart from the crowd.
  const bool de_conhecido = pela_rede && transporte::conhecido(conta);
  {
    std::lock_guard<std::mutex> g(m);
    sessoes[sessao.get()] = sessao;
    if (pela_rede) cedem = juntar_anonima(sessao.get(), sessao, conta, tls.has_value(), de_conhecido);
  }
  for (auto& velha : cedem) asio::post(velha->executor(), [velha] { velha->fechar(); });
  asio::dispatch(sessao->executor(), [sessao] { sessao->comecar(); });
}

std::vector<std::shared_ptr<Conexao>> Ouvinte::Motor::Anonimas::juntar(Conexao* s,
                                                                       std::weak_ptr<Conexao> viva,
                                                                       const std::string& ip,
                                                                       std::size_t por_endereco,
                                                                       std::size_t teto, bool do_maior) {
  std::vector<std::shared_ptr<Conexao>> cedem;
  auto ceder = [&](Lugar it) {
    if (auto c = it->viva.lock()) cedem.push_back(std::move(c));
    tirar(it->conexao);
  };
  if (const auto e = por_ip.find(ip);
      e != por_ip.end() && e->second.size() >= std::max<std::size_t>(1, por_endereco))
    ceder(e->second.begin()->second);
  while (!fila.empty() && fila.size() >= std::max<std::size_t>(1, teto)) {
    // With `do_maior`, the oldest of the addresses that hold the most: a crowd spread over many
    // addresses closes its own, not the single handshake of a device (among equals, the oldest of all).
    if (!do_maior || postos.empty())
      ceder(fila.begin());
    else
      ceder(por_ip.find(postos.begin()->second)->second.begin()->second);
  }
  const std::uint64_t ordem = ++chegadas;
  fila.push_back(Anonima{s, std::move(viva), ip, ordem});
  de[s] = std::prev(fila.end());
  auto& suas = por_ip[ip];
  sair_do_posto(suas);
  suas.emplace(ordem, std::prev(fila.end()));
  entrar_no_posto(ip, suas);
  return cedem;
}

void Ouvinte::Motor::Anonimas::tirar(Conexao* s) {
  const auto it = de.find(s);
  if (it == de.end()) return;
  if (auto e = por_ip.find(it->second->ip); e != por_ip.end()) {
    sair_do_posto(e->second);
    e->second.erase(it->second->ordem);
    if (e->second.empty())
      por_ip.erase(e);
    else
      entrar_no_posto(e->first, e->second);
  }
  fila.erase(it->second);
  de.erase(it);
}

void Ouvinte::Motor::Anonimas::trocar(Conexao* s, Conexao* nova, std::weak_ptr<Conexao> viva) {
  const auto it = de.find(s);
  if (it == de.end()) return;
  const Lugar lugar = it->second;
  de.erase(it);
  lugar->conexao = nova;
  lugar->viva = std::move(viva);
  de[nova] = lugar;
}

void Ouvinte::Motor::Anonimas::sair_do_posto(const std::map<std::uint64_t, Lugar>& suas) {
  if (!suas.empty()) postos.erase(Posto{suas.size(), suas.begin()->first});
}

void Ouvinte::Motor::Anonimas::entrar_no_posto(const std::string& ip,
                                               const std::map<std::uint64_t, Lugar>& suas) {
  if (!suas.empty()) postos.emplace(Posto{suas.size(), suas.begin()->first}, ip);
}

std::vector<std::shared_ptr<Conexao>> Ouvinte::Motor::juntar_anonima(Conexao* s, std::weak_ptr<Conexao> viva,
                                                                     const std::string& ip, bool no_aperto,
                                                                     bool conhecido) {
  const std::size_t teto = std::max<std::size_t>(1, std::min(prazos.max_anonimas, prazos.max_conexoes / 2));
  if (conhecido)
    return de_conhecidos.juntar(s, std::move(viva), ip, prazos.max_anonimas_por_endereco, teto, true);
  if (!no_aperto) return anonimas.juntar(s, std::move(viva), ip, prazos.max_anonimas_por_endereco, teto);
  // A handshake costs its client next to nothing to start and the program a descriptor and a little
  // memory: more of them are held than of connections that finished theirs, and once they are full
  // the address that holds the most gives way.
  const std::size_t teto_no_aperto = std::max(teto, std::min(4 * prazos.max_anonimas, prazos.max_conexoes / 2));
  return em_aperto.juntar(s, std::move(viva), ip, prazos.max_anonimas_por_endereco, teto_no_aperto, true);
}

void Ouvinte::Motor::tirar_anonima(Conexao* s) {
  anonimas.tirar(s);
  em_aperto.tirar(s);
  de_conhecidos.tirar(s);
}

void Ouvinte::Motor::apertou(const std::shared_ptr<Conexao>& s, const std::string& ip) {
  std::vector<std::shared_ptr<Conexao>> cedem;
  {
    std::lock_guard<std::mutex> g(m);
    if (!em_aperto.de.count(s.get())) return;  // gave way meanwhile, or already gone
    em_aperto.tirar(s.get());
    cedem = juntar_anonima(s.get(), s, ip);
  }
  for (auto& velha : cedem) asio::post(velha->executor(), [velha] { velha->fechar(); });
}

void Ouvinte::Motor::entrou(Conexao* s, const std::string& conta, transporte::MarcaDoConhecido antes) {
  transporte::lembrar_conhecido(conta, antes);
  std::lock_guard<std::mutex> g(m);
  tirar_anonima(s);
}

void Ouvinte::Motor::sem_sessao(const std::shared_ptr<Conexao>& s, const std::string& conta) {
  std::vector<std::shared_ptr<Conexao>> cedem;
  const bool de_conhecido = transporte::conhecido(conta);
  {
    std::lock_guard<std::mutex> g(m);
    if (!sessoes.count(s.get()) || anonimas.de.count(s.get()) || em_aperto.de.count(s.get()) ||
        de_conhecidos.de.count(s.get()))
      return;  // gone, or among them already
    cedem = juntar_anonima(s.get(), s, conta, false, de_conhecido);
  }
  for (auto& velha : cedem) asio::post(velha->executor(), [velha] { velha->fechar(); });
}

void Ouvinte::Motor::passou(Conexao* chegada, const std::shared_ptr<Conexao>& sessao) {
  std::lock_guard<std::mutex> g(m);
  sessoes.erase(chegada);
  sessoes[sessao.get()] = sessao;
  anonimas.trocar(chegada, sessao.get(), sessao);
  em_aperto.trocar(chegada, sessao.get(), sessao);
  de_conhecidos.trocar(chegada, sessao.get(), sessao);
}

std::vector<std::shared_ptr<Conexao>> Ouvinte::Motor::abertas() {
  std::vector<std::shared_ptr<Conexao>> r;
  std::lock_guard<std::mutex> g(m);
  for (auto& [_, w] : sessoes)
    if (auto s = w.lock()) r.push_back(std::move(s));
  return r;
}

void Ouvinte::Motor::saiu_sessao(Conexao* s, const std::optional<std::string>& conta) {
  std::lock_guard<std::mutex> g(m);
  if (s) {
    sessoes.erase(s);
    tirar_anonima(s);
  }
  if (conta) {
    devolver_lugar();
    if (auto it = por_conta.find(*conta); it != por_conta.end() && --it->second == 0) por_conta.erase(it);
  }
  acabar_se_vazio();
}

void Ouvinte::Motor::admitido() {
  std::lock_guard<std::mutex> g(m);
  --admitindo;
  acabar_se_vazio();
}

void Ouvinte::Motor::acabar_se_vazio() {
  if (parando && sessoes.empty() && admitindo == 0 && !desmontando) ioc.stop();
}

void Ouvinte::Motor::recusar_na_parada(tcp::socket s) {
  std::shared_ptr<Conexao> sessao = transporte::abrir_sessao(*this, std::move(s), std::string());
  {
    std::lock_guard<std::mutex> g(m);
    sessoes[sessao.get()] = sessao;
  }
  asio::dispatch(sessao->executor(), [sessao] { sessao->recusar_na_parada(); });
}

void Ouvinte::Motor::esvaziar_a_fila() {
  if (!aceitador.is_open()) return;
  const int ouvido = aceitador.native_handle();
  for (int n = 0; n < 4 * ACEITES_POR_VEZ; ++n) {
    sockaddr_storage par{};
    socklen_t tam = sizeof par;
    const int fd = ::accept4(ouvido, reinterpret_cast<sockaddr*>(&par), &tam, SOCK_CLOEXEC);
    if (fd < 0) {
      if (falha_da_conexao(errno)) continue;
      return;
    }
    try {
      tcp::socket s(asio::make_strand(ioc));
      beast::error_code ec;
      s.assign(par.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      recusar_na_parada(std::move(s));
    } catch (const std::exception&) {
      // no room for it: it closes unanswered
    }
  }
}

// On the acceptor's strand. `ja`: every connection closes now.
void Ouvinte::Motor::comecar_parada(bool ja) {
  const bool primeira = !parando.exchange(true);
  // What clients already sent on connections still in the queue is answered with a refusal, not
  // with the reset that closing the listening socket gives them.
  {
    std::lock_guard<std::mutex> g(m_aceite);
    if (primeira && !ja) esvaziar_a_fila();
    beast::error_code ec;
    aceitador.close(ec);
  }
  auto fechar_todas = [this] {
    for (auto& s : abertas()) asio::post(s->executor(), [s] { s->fechar(); });
  };
  if (ja) {
    fechar_todas();
  } else if (primeira) {
    for (auto& s : abertas()) asio::post(s->executor(), [s] { s->parada(); });
    // A request its client had sent whole is read within a moment; one still coming in then is
    // refused, so that a client sending a byte at a time does not hold the stop.
    prazo_da_leitura.expires_after(transporte::ESPERA_DA_LEITURA_NA_PARADA);
    prazo_da_leitura.async_wait([this](beast::error_code e) {
      if (e) return;
      leitura_encerrada = true;
      for (auto& s : abertas()) asio::post(s->executor(), [s] { s->parada_da_leitura(); });
    });
  }
  {
    std::lock_guard<std::mutex> g(m);
    if (sessoes.empty() && admitindo == 0) return ioc.stop();
  }
  if (!primeira && !ja) return;
  // Requests still in progress when the wait ends lose their connections; a moment later the loop
  // ends whatever remains (a handler still running finishes on its worker).
  prazo_da_parada.expires_after(ja ? std::chrono::steady_clock::duration(std::chrono::milliseconds(200))
                                   : transporte::segundos(prazos.parada_s));
  prazo_da_parada.async_wait([this, ja, fechar_todas](beast::error_code e) {
    if (e) return;
    if (!ja) {
      fechar_todas();
      prazo_da_parada.expires_after(std::chrono::milliseconds(200));
      prazo_da_parada.async_wait([this](beast::error_code e2) {
        if (!e2) ioc.stop();
      });
      return;
    }
    ioc.stop();
  });
}

void Ouvinte::Motor::rodar_loop() {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      // One handler failed: the loop resumes at once, with every other connection and the acceptor.
      beast::error_code ec;
      log().error(
          "servidor: o laco de %s:%s parou (%s: %s) e volta a rodar",
          {std::string(pela_rede ? "rede" : "local"), std::to_string(aceitador.local_endpoint(ec).port()),
           platform::log::short_type_name(std::current_exception()), e.what()});
    } catch (...) {
      log().error("servidor: o laco parou e volta a rodar");
    }
  }
}

}  // namespace quarnet::app::server
