// The budget of held answers on its own, connections stood in for by their budget parts: who gets
// the room that connections which stopped reading give back, and what counts as a client reading.
#include "quarnet/app/server/respostas_retidas.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "quarnet/app/server/escrita.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server::transporte {
namespace {

using Tomada = MemoriaDaResposta::Tomada;
constexpr std::size_t MiB = std::size_t{1} << 20;

// One connection of a local program ("prog"): giving way closes it and gives its bytes back, as
// the connection's end does.
struct Conexao {
  explicit Conexao(const Prazos& p) : r(p, false) {
    r.definir([] { return std::string("prog"); },
              [this] {
                cedeu = true;
                r.fechar();
                r.fila(0);
                r.fim_do_fazer();
              },
              [] { return false; });
  }
  Retida r;
  std::atomic<bool> cedeu{false};
};

// A program's share is 8 MiB. Two of its connections stopped reading with answers half made
// (B's the longer ago); A's maker wants room for one more part, and so does a fresh answer C.
// The fresh answer makes B give way and gets what B frees, while A's maker, whose client reads
// nothing, takes no room and closes no one. Once A's client reads again, A's maker waits as any
// other, and gets room as soon as there is some.
TEST(RespostasRetidas, RoomGivenBackGoesToAnswersWhoseClientsRead) {
  Prazos p;
  p.teto_das_respostas = 16 * MiB;
  auto b = std::make_unique<Conexao>(p);
  Conexao a(p), c(p);
  ASSERT_EQ(b->r.tomar(1 * MiB, true), Tomada::sim);
  b->r.fila(4 * MiB);
  ASSERT_EQ(a.r.tomar(1 * MiB, true), Tomada::sim);
  a.r.fila(1 * MiB);
  // Both have taken nothing for longer than a connection may before it gives way.
  ASSERT_TRUE(quarnet::testing::ate_que([] { return Retida::de_quem_parou() == 7 * MiB; }));
  ASSERT_EQ(Retida::em_uso(), 7 * MiB);

  std::atomic<pid_t> fio_de_a{0};
  auto parte_de_a = std::async(std::launch::async, [&] {
    fio_de_a = quarnet::testing::id_da_thread();
    return a.r.tomar(3 * MiB, true);
  });
  // A's maker either waits (its thread asleep on the budget's lock or wake) or came back.
  const auto pronta = [&] { return parte_de_a.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  ASSERT_TRUE(quarnet::testing::ate_que([&] {
    return pronta() || (fio_de_a != 0 && quarnet::testing::bloqueada(fio_de_a, 0));
  }));
  EXPECT_FALSE(pronta()) << "the maker of a client that reads nothing took room";
  EXPECT_FALSE(b->cedeu) << "a client that reads nothing made another connection give way";

  EXPECT_EQ(c.r.tomar(4 * MiB, true), Tomada::sim);
  EXPECT_TRUE(b->cedeu);
  EXPECT_FALSE(a.cedeu);  // B alone covered what was short
  EXPECT_EQ(Retida::em_uso(), 6 * MiB);
  EXPECT_FALSE(pronta());

  // A's client reads again; the room comes once C's answer is made and gone.
  a.r.escreveu();
  c.r.fim_do_fazer();
  ASSERT_EQ(parte_de_a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(parte_de_a.get(), Tomada::sim);
  EXPECT_EQ(Retida::em_uso(), 5 * MiB);

  a.r.fila(0);
  a.r.fim_do_fazer();
  b.reset();
  EXPECT_EQ(Retida::em_uso(), 0u);
}

// An answer made slowly (64 KiB every 100 ms) for a client that reads nothing: the socket's own
// send buffer takes every piece, which is not the client reading. So the connection counts as
// stopped a few seconds after its client last took bytes, while pieces still go, and gives way to
// a fresh answer.
TEST(RespostasRetidas, ASendBufferThatTakesPiecesIsNotAClientReading) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  Prazos p;
  p.teto_das_respostas = 16 * MiB;
  asio::io_context ioc;
  tcp::acceptor aceitador(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket cliente(ioc);
  cliente.open(tcp::v4());
  const int pequeno = 16384;
  ::setsockopt(cliente.native_handle(), SOL_SOCKET, SO_RCVBUF, &pequeno, sizeof pequeno);
  cliente.connect(aceitador.local_endpoint());
  boost::beast::tcp_stream fluxo(aceitador.accept());

  Conexao a(p), c(p);
  ASSERT_EQ(a.r.tomar(1 * MiB, true), Tomada::sim);
  a.r.fila(6 * MiB);  // pieces made and not yet taken
  Ritmo ritmo = Ritmo::de(p, 0);
  const std::string peca(64 << 10, 'x');
  std::atomic<bool> parar{false};
  std::atomic<int> pecas{0};  // pieces the socket took
  std::function<void()> escrever = [&] {
    if (parar || a.cedeu) return;
    escrever_no_ritmo(fluxo, ritmo, a.r, {asio::buffer(peca)}, std::chrono::seconds(30),
                      [&](boost::beast::error_code ec) {
                        if (ec) return;
                        ++pecas;
                        auto t = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(100));
                        t->async_wait([&, t](boost::beast::error_code) { escrever(); });
                      });
  };
  asio::post(ioc, escrever);
  std::thread rodar([&] { ioc.run(); });
  // Its client took a few kilobytes, then nothing: the connection counts as stopped while the
  // socket still takes pieces.
  EXPECT_TRUE(quarnet::testing::ate_que([&] { return Retida::de_quem_parou() == 7 * MiB; }, 30))
      << "a client that reads nothing counted as reading";
  const int ate_entao = pecas;
  EXPECT_TRUE(quarnet::testing::ate_que([&] { return pecas > ate_entao + 2; }, 30))
      << "counted as stopped only once the socket took no more";
  EXPECT_FALSE(a.cedeu);

  EXPECT_EQ(c.r.tomar(4 * MiB, true), Tomada::sim);
  EXPECT_TRUE(a.cedeu);
  EXPECT_GT(ritmo.escritos, std::size_t{1} << 20) << "the socket took few pieces: not what this test looks at";

  parar = true;
  asio::post(ioc, [&] {
    boost::beast::error_code ec;
    fluxo.socket().close(ec);
    cliente.close(ec);
  });
  rodar.join();
  c.r.fim_do_fazer();
  a.r.fila(0);
  a.r.fim_do_fazer();
  EXPECT_EQ(Retida::em_uso(), 0u);
}

}  // namespace
}  // namespace quarnet::app::server::transporte
