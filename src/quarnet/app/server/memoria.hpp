#pragma once
// The memory a burst of requests or connections leaves behind. The allocator keeps freed memory
// for the computations (a mining round frees and takes again series of millions of bars), so what
// a burst freed stays in the heaps of the threads that served it until it is trimmed: the trimming
// thread of the workers asks `FimDaRajada` once a second whether a burst has just ended.
#include <cstdint>

namespace quarnet::app::server::memoria {

// A connection ended (any listener, answered or not). Any thread.
void notar_fim_de_conexao() noexcept;
std::uint64_t conexoes_encerradas() noexcept;

// A burst: a thousand answers, or 256 connections ended, or 32 MiB of bodies read or answered
// since the last trim. It is over at the first second with at most 50 answers and at most 64
// connections ended. (Idle connections that a burst opened and then closed leave their buffers behind as
// surely as answers do, and a few hundred answers of a large document, each made on its own
// worker, leave as much as thousands of small ones.)
class FimDaRajada {
 public:
  static constexpr std::uint64_t RESPOSTAS = 1000;
  static constexpr std::uint64_t CONEXOES = 256;
  static constexpr std::uint64_t BYTES = std::uint64_t{32} << 20;
  static constexpr std::uint64_t RESPOSTAS_NO_FIM = 50;
  static constexpr std::uint64_t CONEXOES_NO_FIM = 64;

  FimDaRajada(std::uint64_t respostas, std::uint64_t encerradas, std::uint64_t bytes = 0)
      : respostas_(respostas), encerradas_(encerradas), bytes_(bytes) {}
  // Called once a second with the running totals (`bytes`: of the bodies read or answered): true
  // when a burst has just ended (the caller trims then). Without `tudo_conta` only the number of answers
  // counts, as the build before counted (a benchmark's reference).
  bool volta(std::uint64_t respostas, std::uint64_t encerradas, bool tudo_conta = true,
             std::uint64_t bytes = 0);

 private:
  std::uint64_t respostas_, encerradas_, bytes_;
  std::uint64_t respostas_na_rajada_ = 0, encerradas_na_rajada_ = 0, bytes_na_rajada_ = 0;
};

// Whether a TLS listener bounds its session cache, and whether the workers close the bank
// connections they keep when a burst ends: always, but for a listener whose bursts keep their
// memory as the build before did (`Ouvinte::devolver_memoria_das_rajadas(false)`, a benchmark's
// reference).
bool guardar_poucas_sessoes_tls(bool devolver) noexcept;
bool soltar_bancos_depois_das_rajadas(bool devolver) noexcept;

}  // namespace quarnet::app::server::memoria
