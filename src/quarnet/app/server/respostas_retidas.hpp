#pragma once
// The budget of answers held in memory for their clients, over every connection of every listener:
// what each connection's answer has not had taken by its client yet, and what the maker of an
// answer in pieces holds beside it (the parts it is making).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/servidor.hpp"

namespace quarnet::app::server::transporte {

// The pieces of an answer queued for one client at most; its maker waits (and makes nothing more)
// while they are there, so that a slow client holds a few pieces, not the body.
inline constexpr std::size_t TETO_DA_VAZAO = std::size_t{8} << 20;
// An answer from this size on is held only when it fits in the budget, as is every part of an
// answer in pieces.
inline constexpr std::size_t RESPOSTA_GRANDE = std::size_t{1} << 20;
// A connection whose answer waits while its client takes nothing for this long has stopped
// reading: when room or workers are short, it gives way (it is closed).
inline constexpr auto PARADA_PARA_CEDER = std::chrono::seconds(3);

// One connection's part of the budget: its answer's bytes not yet taken by its client, and what the
// maker of its answer holds (MemoriaDaResposta). The budget is the listener's teto (every listener's
// connections counted together, as the process's memory is one); each client holds at most its
// share. When an answer does not fit, connections that stopped reading give way, those of the
// client holding the most first (of the same client when its share is what is full), and the
// answer waits for the room they free. A part for a connection that stopped reading takes no room
// another answer waits for and makes no one give way.
class Retida final : public MemoriaDaResposta {
 public:
  // A connection of a listener with these timings and caps (its budget, its wait for room), of a
  // device (`aparelho`) or of a local program.
  Retida(const Prazos& prazos, bool aparelho);
  ~Retida() override;
  Retida(const Retida&) = delete;
  Retida& operator=(const Retida&) = delete;

  // Before it counts: the client's key in the budget (asked, on the thread that first needs it, the
  // first time the connection holds a large answer or a part of one), how the connection is closed
  // when it gives way, and whether other requests wait for a worker.
  void definir(std::function<std::string()> quem, std::function<void()> ceder,
               std::function<bool()> pedem_trabalhador);
  // The bytes of the answer that its client has not taken yet (a whole answer's, or the pieces
  // queued), now.
  void fila(std::size_t n);
  // The client took bytes just now.
  void escreveu() noexcept;
  // A whole answer of `n` bytes (RESPOSTA_GRANDE or more) is held for its client: true once it fits
  // (counted from then on as the answer's), false when no room came in time.
  bool caber(std::size_t n);
  // The connection's client stopped reading while another request waits for a worker: the
  // connection gives way (true) and its answer's maker stops.
  bool ceder_se_parou();
  // The connection ended: nothing more is taken, and a maker waiting for room stops.
  void fechar();
  // Whatever its maker still counts (an answer made and gone) is given back.
  void fim_do_fazer() noexcept;

  Tomada tomar(std::size_t n, bool esperar) override;
  void somar(std::size_t n) noexcept override;
  void devolver(std::size_t n) noexcept override;

  // Bytes held now over every connection (the budget's use).
  static std::size_t em_uso();
  // Of those, the bytes of connections whose clients stopped reading (those that may give way).
  static std::size_t de_quem_parou();

 private:
  enum class Falta { nada, da_fila, do_cliente, do_todo };
  Tomada esperar(std::size_t n, bool fazer, std::chrono::steady_clock::duration espera);
  // With the budget's lock held: what keeps `n` more from being taken now (`paciente`: by an answer
  // that may wait for room).
  Falta falta(std::size_t n, bool fazer, bool paciente) const;
  void mudar(std::size_t fila, std::size_t fazendo);
  bool parou(std::chrono::steady_clock::time_point agora) const;
  // With the budget's lock held: whether it stopped reading and may give way (not closed, not
  // giving way already).
  bool pode_ceder(std::chrono::steady_clock::time_point agora) const;
  // The closers of the connections that give way so that `n` more fit (`f` says what is short; `fazer`:
  // for a part in the making, which also needs its client to have a slot).
  std::vector<std::function<void()>> quem_cede(Falta f, std::size_t n, bool fazer);

  // What one client may hold: its bytes, and how many answers it may have in the making at once
  // (each holds a worker while it is made).
  struct Parte {
    std::size_t bytes = 0;
    int fazendo = 0;
  };
  static Parte parte_do_cliente(std::size_t teto, bool aparelho);

  const std::size_t teto_;
  const Parte parte_;
  const std::chrono::milliseconds espera_;
  std::function<std::string()> quem_;
  std::function<void()> ceder_;
  std::function<bool()> pedem_trabalhador_;
  std::string cliente_;
  bool com_cliente_ = false;
  std::size_t fila_ = 0, fazendo_ = 0;
  bool fechada_ = false, cedendo_ = false;
  // When the client last took bytes, or its answer began to wait (steady clock ticks).
  std::atomic<std::chrono::steady_clock::rep> desde_{0};
  // fila_ and fila_ + fazendo_, for looks without the lock.
  std::atomic<std::size_t> fila_agora_{0}, retido_{0};
};

}  // namespace quarnet::app::server::transporte
