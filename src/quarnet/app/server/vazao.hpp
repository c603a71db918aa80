#pragma once
// A body going out in pieces (Resposta::resto_do_corpo): the worker makes them, the connection's
// strand writes them. The worker waits while the pieces not yet written pass TETO_DA_VAZAO, so
// that a slow client holds the memory of a few pieces, not of the body.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "quarnet/app/server/trabalhadores.hpp"
#include <utility>

namespace quarnet::app::server::transporte {

inline constexpr std::size_t TETO_DA_VAZAO = std::size_t{8} << 20;

// Bytes of answers held in memory for their clients in every connection of the process: the
// unwritten part of whole answers and the pieces queued of answers in pieces.
inline std::atomic<std::size_t> g_respostas_retidas{0};
// What the maker of a body in pieces is counted as holding, beside its queue, while it runs: the
// slices a long list has in the making (about 24 MiB for the strategies list's).
inline constexpr std::size_t RESERVA_DO_FAZER = std::size_t{24} << 20;
// An answer from this size on (or one made in pieces) is held only while the answers held stay
// under the listener's cap (Prazos::teto_das_respostas).
inline constexpr std::size_t RESPOSTA_GRANDE = std::size_t{1} << 20;

// What one connection holds of the answers held, kept up to date by its owner and given back at
// its end.
class Retida {
 public:
  Retida() = default;
  Retida(const Retida&) = delete;
  Retida& operator=(const Retida&) = delete;
  ~Retida() { ser(0); }
  void ser(std::size_t n) noexcept {
    if (n > n_) g_respostas_retidas.fetch_add(n - n_, std::memory_order_relaxed);
    if (n < n_) g_respostas_retidas.fetch_sub(n_ - n, std::memory_order_relaxed);
    n_ = n;
  }

 private:
  std::size_t n_ = 0;
};

struct Vazao {
  Vazao() = default;
  Vazao(const Vazao&) = delete;
  Vazao& operator=(const Vazao&) = delete;
  // The pieces a client never took were made on other threads, whose heaps would keep them once
  // freed: they are freed while freed memory is given back.
  ~Vazao() {
    if (!fila.empty()) notar_corpo(CORPO_GRANDE);
  }
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::array<std::string, 3>> fila;  // each piece with its chunk's opening and end
  std::size_t bytes = 0;                        // bytes in `fila` and in the write under way
  bool escrevendo = false;                      // the strand holds the queue (a write under way)
  bool falhou = false;                          // the connection failed or closed
  bool fim = false;                             // the last piece is queued
  bool cortada = false;                         // the body failed: ends without its last chunk
  bool fechar = false;                          // the connection ends after the answer
  Retida retida;                                // `bytes`, in the process's account
  // While its maker runs: what it holds beside the queue (the pieces it is making), counted as
  // RESERVA_DO_FAZER.
  Retida fazendo;

  enum class Posto { falhou, na_fila, a_escrever };
  // On the worker: `peca` queued once there is room, waiting at most `espera` for each write (then
  // the client counts as gone); a_escrever when the strand is to be asked to write it.
  Posto por(std::array<std::string, 3> peca, std::chrono::steady_clock::duration espera) {
    const std::size_t n = peca[0].size() + peca[1].size() + peca[2].size();
    std::unique_lock<std::mutex> g(m);
    while (!falhou && bytes >= TETO_DA_VAZAO) {
      const std::size_t antes = bytes;
      if (!cv.wait_for(g, espera, [this, antes] { return falhou || bytes < antes; })) falhou = true;
    }
    if (falhou) return Posto::falhou;
    fila.push_back(std::move(peca));
    bytes += n;
    retida.ser(bytes);
    return std::exchange(escrevendo, true) ? Posto::na_fila : Posto::a_escrever;
  }
  // On the strand: the next piece into `peca` (true), or nothing to write now (false; `acabou`
  // with `cortada` once the last piece went). A closed connection fails the queue.
  bool tirar(bool fechada, std::array<std::string, 3>& peca, bool& acabou, bool& cortada) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!fechada) {
        if (!fila.empty()) {
          peca = std::move(fila.front());
          fila.pop_front();
          return true;
        }
        if (fim) {
          acabou = true;
          cortada = this->cortada;
          return true;
        }
        escrevendo = false;
        return false;
      }
      falhou = true;
    }
    cv.notify_all();
    return false;
  }
  // On the strand: `n` bytes written (or failed).
  void escrita(std::size_t n, bool falha) {
    {
      std::lock_guard<std::mutex> g(m);
      bytes -= n;
      retida.ser(bytes);
      if (falha) falhou = true;
    }
    cv.notify_all();
  }

  void falhar() {
    {
      std::lock_guard<std::mutex> g(m);
      falhou = true;
    }
    cv.notify_all();
  }
};

}  // namespace quarnet::app::server::transporte
