#pragma once
// An answer's bytes written as its client takes them, at a least rate: a client too slow to take
// its answer in a bounded time is closed, not only one that takes nothing for a while.
#include <sys/ioctl.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "quarnet/app/server/respostas_retidas.hpp"
#include "quarnet/app/server/servidor.hpp"

namespace quarnet::app::server::transporte {

// What the client of one answer has taken and how long writes of it waited on the client. Once a
// first wait is over, the client must have taken `taxa` bytes for every further second of waiting.
struct Ritmo {
  double taxa = 0;  // bytes a second (0: no least rate)
  std::chrono::steady_clock::duration primeira{};
  std::size_t escritos = 0;  // bytes of the answer the socket took
  std::chrono::steady_clock::duration ocupado{};

  // The least rate of an answer of a listener with these timings, `ja` of its bytes already taken
  // by the socket: `taxa_de_leitura` once its first `cabecalho_s` seconds are over.
  static Ritmo de(const Prazos& p, std::size_t ja) {
    return Ritmo{p.taxa_de_leitura,
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(p.cabecalho_s)),
                 ja,
                 {}};
  }

  // Whether a client that has taken `tomados` bytes, after `ocupado` of waiting, is behind the rate.
  bool atras(std::size_t tomados, std::chrono::steady_clock::duration ocupado_agora) const {
    if (taxa <= 0 || ocupado_agora <= primeira) return false;
    return static_cast<double>(tomados) <
           taxa * std::chrono::duration<double>(ocupado_agora - primeira).count();
  }
};

// Bytes written to the socket `fd` that its peer has not taken yet (unsent or unacknowledged).
inline std::size_t ainda_no_kernel(int fd) {
  int n = 0;
  return ::ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// How often a write waiting on its client looks at what the client has taken meanwhile.
inline constexpr auto OLHAR_A_ESCRITA = std::chrono::milliseconds(250);

// Writes all of `partes` on `fluxo` (a stream whose lowest layer is a beast::tcp_stream) as the socket
// takes them. What the client took (the bytes written less what the socket still holds) is looked at
// after each write and every OLHAR_A_ESCRITA until all went; a gain counts as the client's progress
// in `retida`. A write the socket takes is not progress by itself: the socket's own send buffer
// (megabytes) takes writes for a client that reads nothing. A client behind `ritmo`, or that has
// taken nothing for `sem_nada`, has its write cut (beast::error::timeout). `feito(ec)` once all went
// or the write failed. The stream, `ritmo` and `retida` must live until then.
template <class Fluxo, class Feito>
void escrever_no_ritmo(Fluxo& fluxo, Ritmo& ritmo, Retida& retida,
                       std::vector<boost::asio::const_buffer> partes,
                       std::chrono::steady_clock::duration sem_nada, Feito feito) {
  using Relogio = std::chrono::steady_clock;
  using Resto = boost::beast::buffers_suffix<std::vector<boost::asio::const_buffer>>;
  struct Passo {
    Fluxo& fluxo;
    Ritmo& ritmo;
    Retida& retida;
    Resto resto;
    std::size_t falta;
    Relogio::duration sem_nada;
    Feito feito;
    boost::asio::steady_timer vigia;
    Relogio::time_point desde{}, tomou{};
    std::size_t tomados = 0;
    bool esperando = false, lento = false, acabou = false;

    int fd() { return boost::beast::get_lowest_layer(fluxo).socket().native_handle(); }
    std::size_t tomados_agora() {
      const std::size_t no_kernel = ainda_no_kernel(fd());
      return ritmo.escritos - std::min(ritmo.escritos, no_kernel);
    }
    // A gain of the client since the last look counts as its progress.
    void olhar(Relogio::time_point agora) {
      const std::size_t t = tomados_agora();
      if (t <= tomados) return;
      tomados = t;
      tomou = agora;
      retida.escreveu();
    }

    // Every OLHAR_A_ESCRITA while the bytes are not all written: what the client took meanwhile.
    static void vigiar(const std::shared_ptr<Passo>& p) {
      p->vigia.expires_after(OLHAR_A_ESCRITA);
      p->vigia.async_wait([p](boost::beast::error_code ec) {
        if (ec || p->acabou) return;
        const auto agora = Relogio::now();
        p->olhar(agora);
        const auto ocupado = p->ritmo.ocupado + (p->esperando ? agora - p->desde : Relogio::duration::zero());
        if (p->ritmo.atras(p->tomados, ocupado) || agora - p->tomou >= p->sem_nada) {
          p->lento = true;
          boost::beast::get_lowest_layer(p->fluxo).cancel();
          return;
        }
        vigiar(p);
      });
    }

    static void acabar(const std::shared_ptr<Passo>& p, boost::beast::error_code ec) {
      p->acabou = true;
      p->vigia.cancel();
      p->feito(p->lento ? boost::beast::error_code(boost::beast::error::timeout) : ec);
    }

    static void seguir(std::shared_ptr<Passo> p) {
      if (p->falta == 0) return acabar(p, {});
      p->desde = Relogio::now();
      p->esperando = true;
      p->fluxo.async_write_some(p->resto, [p](boost::beast::error_code ec, std::size_t n) {
        const auto agora = Relogio::now();
        p->esperando = false;
        p->ritmo.ocupado += agora - p->desde;
        p->ritmo.escritos += n;
        p->olhar(agora);
        p->resto.consume(n);
        p->falta -= std::min(p->falta, n);
        if (ec || p->lento) return acabar(p, ec);
        seguir(std::move(p));
      });
    }
  };
  // A TLS stream writes the first buffer of a sequence only, even an empty one.
  std::erase_if(partes, [](const boost::asio::const_buffer& b) { return b.size() == 0; });
  const std::size_t falta = boost::asio::buffer_size(partes);
  auto p = std::make_shared<Passo>(
      Passo{fluxo,
            ritmo,
            retida,
            Resto(std::move(partes)),
            falta,
            sem_nada,
            std::move(feito),
            boost::asio::steady_timer(boost::beast::get_lowest_layer(fluxo).get_executor()),
            {},
            Relogio::now()});
  // What the client took before this write is not its progress in it.
  p->tomados = p->tomados_agora();
  boost::beast::get_lowest_layer(fluxo).expires_never();
  Passo::vigiar(p);
  Passo::seguir(std::move(p));
}

}  // namespace quarnet::app::server::transporte
