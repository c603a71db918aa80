#pragma once
// A body going out in pieces (Resposta::resto_do_corpo): the worker makes them, the connection's
// strand writes them. The worker waits while the pieces not yet written pass TETO_DA_VAZAO, so
// that a slow client holds the memory of a few pieces, not of the body.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace quarnet::app::server::transporte {

struct Vazao {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::array<std::string, 3>> fila;  // each piece with its chunk's opening and end
  std::size_t bytes = 0;                        // bytes in `fila` and in the write under way
  bool escrevendo = false;                      // the strand holds the queue (a write under way)
  bool falhou = false;                          // the connection failed or closed
  bool fim = false;                             // the last piece is queued
  bool cortada = false;                         // the body failed: ends without its last chunk
  bool fechar = false;                          // the connection ends after the answer

  void falhar() {
    {
      std::lock_guard<std::mutex> g(m);
      falhou = true;
    }
    cv.notify_all();
  }
};
inline constexpr std::size_t TETO_DA_VAZAO = std::size_t{8} << 20;

}  // namespace quarnet::app::server::transporte
