#pragma once
// The spine of every launch: head-less mode (`--servidor [--porta N]`) or the window mode's
// single-instance check, port probe, own server, window and shutdown.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/app/janela/portas.hpp"
#include "quarnet/app/janela/servidor.hpp"

namespace quarnet::app::janela {

inline constexpr double ESPERA_OUTRA_COPIA_S = 30.0;
inline constexpr double MARGEM_DO_VIGIA_S = 15.0;
inline constexpr std::string_view SERVIDOR_ARG = "--servidor";
inline constexpr std::string_view PORTA_ARG = "--porta";
inline constexpr std::string_view NUMBA_CACHE_ENV = "NUMBA_CACHE_DIR";
inline constexpr std::string_view VARIAVEIS_DO_WEBVIEW2[] = {
    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
    "WEBVIEW2_USER_DATA_FOLDER",             "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
    "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",     "WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER"};

// The operations of a launch that reach outside the process; empty members take the program's own.
struct Ambiente {
  std::function<void(int)> sair;                  // ends the process (default: sair)
  std::function<bool()> pegar_trava;              // true: this launch holds the single-instance lock
  std::function<bool()> trazer_janela_existente;  // true: another copy's window came to the front
  std::function<void(const std::string&)> aviso;  // a notice to the user
  std::function<EstadoDaPorta(int)> estado_da_porta;
  // Runs the window on this thread until it closes; returns its exit status.
  std::function<int(const std::string& base, Servidor* servidor, const std::string& lang)> abrir_janela;
  Servidor::Fabrica criar_app;
  double prazo = PRAZO_PARA_DESCER_S;             // shutdown deadline handed to encerrar
  double espera_outra_copia = ESPERA_OUTRA_COPIA_S;
  int fd_de_interrupcao = -1;                     // head-less: readable once an interrupt came
  std::optional<int> porta;                       // window mode's port (default: porta())
  // The clock of the launch's waits (another copy's window); never null.
  const platform::Clock* relogio = &platform::system_clock();
};

// The whole launch; `argv` without the program name. Returns the exit status, or ends the process
// through `sair` when it ran a server of its own.
int main(const std::vector<std::string>& argv, const Ambiente& amb = {});

// The port of the first `--porta` (1024..65535), porta() without the option, absent when bad.
std::optional<int> porta_sem_janela(const std::vector<std::string>& argv);
// Serves on `p` without a window until the server ends or an interrupt arrives: 0, or 1 when the
// port did not open or the server stopped with a failure.
int servir_sem_janela(int p, const Ambiente& amb = {});

// Arms a watchdog that ends the process with 0 after prazo + MARGEM_DO_VIGIA_S seconds, then stops
// the jobs, the server and the mining pool's workers.
void encerrar(Servidor* servidor, double prazo = PRAZO_PARA_DESCER_S, std::function<void(int)> sair = {});
// Closes the error log, flushes the standard streams and ends the process at once.
[[noreturn]] void sair(int codigo);

std::optional<std::string> preparar_cache_do_numba();
std::vector<std::string> limpar_ambiente_do_webview2();
void consertar_saidas();
// "pt" or "en" from the saved settings' language ("en" when unreadable).
std::string idioma();
// The single-instance lock: a per-user lock file held for the process's life.
bool pegar_trava();
// Takes the exclusive lock tied to the bank file (a "<bank>.lock" file beside it) for the life of the
// process; false when another process holds it.
bool travar_banco(const std::string& banco);
// Whether this process took the lock.
bool segura_a_trava();
// The doorbell beside the lock, on which the window-mode copy brings its window forward.
std::string caminho_da_campainha();
// Rings the doorbell: true when another copy's window came forward.
bool trazer_janela_existente();

}  // namespace quarnet::app::janela
