#pragma once
// A body going out in pieces (Resposta::resto_do_corpo): the worker makes them, the connection's
// strand writes them. The worker waits while the pieces not yet written reach TETO_DA_VAZAO, so
// that a slow client holds the memory of a few pieces, not of the body; what is queued counts as
// the connection's in the budget of held answers (Retida).
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "quarnet/app/server/respostas_retidas.hpp"
#include "quarnet/app/server/trabalhadores.hpp"

namespace quarnet::app::server::transporte {

struct Vazao {
  explicit Vazao(std::shared_ptr<Retida> r) : retida(std::move(r)) {}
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
  std::size_t na_fila = 0;                      // bytes in `fila`
  std::size_t em_escrita = 0;                   // bytes of the piece the strand is writing
  bool escrevendo = false;                      // the strand holds the queue (a write under way)
  bool falhou = false;                          // the connection failed or closed
  bool fim = false;                             // the last piece is queued
  bool cortada = false;                         // the body failed: ends without its last chunk
  bool fechar = false;                          // the connection ends after the answer
  bool comecou = false;                         // the strand has taken its first piece
  std::shared_ptr<Retida> retida;               // the connection's part of the budget

  enum class Posto { falhou, na_fila, a_escrever };
  // On the worker: `peca` queued once there is room, waiting at most `espera` for each write (then
  // the client counts as gone); a_escrever when the strand is to be asked to write it. A client that
  // stopped reading while other requests wait for a worker gives way sooner (Retida::ceder_se_parou).
  Posto por(std::array<std::string, 3> peca, std::chrono::steady_clock::duration espera) {
    const std::size_t n = peca[0].size() + peca[1].size() + peca[2].size();
    std::unique_lock<std::mutex> g(m);
    auto ate = std::chrono::steady_clock::now() + espera;
    while (!falhou && na_fila + em_escrita >= TETO_DA_VAZAO) {
      const std::size_t antes = na_fila + em_escrita;
      if (cv.wait_for(g, std::chrono::milliseconds(250),
                      [&] { return falhou || na_fila + em_escrita < antes; })) {
        ate = std::chrono::steady_clock::now() + espera;
        continue;
      }
      if (std::chrono::steady_clock::now() >= ate) {
        falhou = true;
        break;
      }
      g.unlock();
      const bool cedeu = retida->ceder_se_parou();
      g.lock();
      if (cedeu) falhou = true;
    }
    if (falhou) return Posto::falhou;
    fila.push_back(std::move(peca));
    na_fila += n;
    retida->fila(na_fila + em_escrita);
    return std::exchange(escrevendo, true) ? Posto::na_fila : Posto::a_escrever;
  }
  // On the strand: the next piece into `peca` (true), or nothing to write now (false; `acabou`
  // with `cortada` once the last piece went). A closed connection fails the queue.
  bool tirar(bool fechada, std::array<std::string, 3>& peca, bool& acabou, bool& cortada) {
    if (fechada) {
      falhar();
      return false;
    }
    std::lock_guard<std::mutex> g(m);
    if (!fila.empty()) {
      peca = std::move(fila.front());
      fila.pop_front();
      em_escrita = peca[0].size() + peca[1].size() + peca[2].size();
      na_fila -= em_escrita;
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
  // On the strand: the piece taken is written (or failed).
  void escrita(bool falha) {
    {
      std::lock_guard<std::mutex> g(m);
      em_escrita = 0;
      retida->fila(na_fila);
      if (falha) falhou = true;
    }
    cv.notify_all();
  }

  // The connection failed or closed: the pieces queued are dropped at once.
  void falhar() {
    std::deque<std::array<std::string, 3>> largar;
    {
      std::lock_guard<std::mutex> g(m);
      falhou = true;
      largar.swap(fila);
      na_fila = 0;
      retida->fila(em_escrita);
    }
    cv.notify_all();
    if (!largar.empty()) {
      notar_corpo(CORPO_GRANDE);
      largar.clear();
    }
  }
};

}  // namespace quarnet::app::server::transporte
