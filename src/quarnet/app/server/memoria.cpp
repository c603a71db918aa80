/*
 * Keeps a process-wide count of ended connections and decides, from differences between successive
 * running totals, when the memory of a burst is due for trimming.
 */
#include "quarnet/app/server/memoria.hpp"

#include <atomic>

namespace quarnet::app::server::memoria {

namespace {
std::atomic<std::uint64_t> g_encerradas{0};
}  // namespace

// Relaxed order is enough: the number is a plain tally and publishes no other data.
void notar_fim_de_conexao() noexcept { g_encerradas.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t conexoes_encerradas() noexcept { return g_encerradas.load(std::memory_order_relaxed); }

bool FimDaRajada::volta(std::uint64_t respostas, std::uint64_t encerradas, bool tudo_conta,
                        std::uint64_t bytes) {
  const std::uint64_t r = respostas - respostas_, e = tudo_conta ? encerradas - encerradas_ : 0;
  const std::uint64_t b = tudo_conta ? bytes - bytes_ : 0;
  respostas_ = respostas;
  encerradas_ = encerradas;
  bytes_ = bytes;
  respostas_na_rajada_ += r;
  encerradas_na_rajada_ += e;
  bytes_na_rajada_ += b;
  const bool houve =
      respostas_na_rajada_ >= RESPOSTAS || encerradas_na_rajada_ >= CONEXOES || bytes_na_rajada_ >= BYTES;
  // Reaching a threshold is not enough; the last interval must be quiet too. 1200 answers in one
  // second give false, then 10 in the next give true with 1210 accumulated, and the sums restart.
  if (!houve || r > RESPOSTAS_NO_FIM || e > CONEXOES_NO_FIM) return false;
  respostas_na_rajada_ = encerradas_na_rajada_ = bytes_na_rajada_ = 0;
  return true;
}

bool guardar_poucas_sessoes_tls(bool devolver) noexcept { return devolver; }
bool soltar_bancos_depois_das_rajadas(bool devolver) noexcept { return devolver; }

}  // namespace quarnet::app::server::memoria
