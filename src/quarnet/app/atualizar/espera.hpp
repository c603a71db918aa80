#pragma once
// The wait that follows a started installer: until it signals that it has begun (a file it
// creates), ends, runs out of time or the user gives up; on the signal, with no background job
// running, the program is closed so the installer can replace it. Every other ending leaves the
// program running and the state record at rest.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/clock.hpp"
#include "platform/instalador.hpp"
#include "quarnet/app/atualizar/estado.hpp"

namespace quarnet::app::atualizar {

inline constexpr double PRAZO_PERMISSAO_S = 300.0;
inline constexpr double PASSO_S = 0.25;
inline constexpr double PRAZO_DESISTENCIA_S = 90.0;
// Exit codes read as a refused elevation. 1223 cannot occur where exit codes have 8 bits.
inline const std::set<int> SAIDAS_DE_PERMISSAO_NEGADA{1223, 2};

// One started installer's wait; the only owner of the held installer file once created. Its times
// and pauses are those of `relogio`.
struct Espera {
  Espera(int64_t tentativa, std::unique_ptr<platform::InstaladorTravado> travado,
         const platform::Clock& relogio);
  // Lets go of the installer file (once).
  void soltar();

  const int64_t tentativa;
  std::atomic<bool> desistiu{false};
  const platform::Clock& relogio;
  const double inicio;  // monotonic seconds of `relogio`

 private:
  std::mutex trava_;
  std::unique_ptr<platform::InstaladorTravado> travado_;
};

// How a wait for the installer ended (the time limit counts only without a process).
enum class FimDaEspera { Desistiu, Sinal, Terminou, Prazo };

FimDaEspera esperar_o_instalador(const platform::Processo& processo, const std::string& sinal,
                                 double prazo, double passo, const std::atomic<bool>* desistiu,
                                 const platform::Clock& relogio);
// The wait thread's body.
void esperar(const std::shared_ptr<Espera>& espera, const platform::Processo& processo, const std::string& sinal);
// An attempt's result, a state and its reason code (nullopt: `Estado::Parado`), applied while it is
// still the current one; its files go.
void encerrar_tentativa(const std::shared_ptr<Espera>& espera,
                        const std::optional<std::pair<Estado, std::string>>& final_, const std::string& sinal);
// The user gives up waiting: back to `Estado::Parado`; the wait thread lets go on its own.
void desistir();

}  // namespace quarnet::app::atualizar
