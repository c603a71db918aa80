#pragma once
// The start of every launch: the start log "ultima-abertura.txt" (rewritten at each launch of the
// main process, owner-only, in the user's state folder), a fault dump of the threads into it, and
// the start-failure message when the launch fails.
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::app::janela {

inline constexpr std::string_view ARQUIVO_DA_ABERTURA = "ultima-abertura.txt";
inline constexpr std::string_view PASTA_DA_ABERTURA = "Vorlith Factory";
inline constexpr std::string_view FILHO = "--multiprocessing-fork";
inline constexpr std::string_view SUPORTE = "suporte@vorlith.com";

// Raised to end the launch with a status: passes the start script untouched.
struct PedidoDeSaida {
  int codigo = 0;
};

// The launch: writes the start log and runs `main`; a failure escaping `main` is appended to the
// log, `mensagem` is shown with the log's path and the status is 1. A worker process (FILHO among
// the arguments) goes straight to `main`. Empty `pasta`: pasta_do_registro(). Under an
// address-space limit below espaco_minimo(argv) `main` is not run: the refusal
// (texto_sem_espaco) goes into the log and onto standard error, and the status is 1.
int rodar(const std::vector<std::string>& argv, const std::function<int()>& main,
          const std::function<void(const std::string&)>& mensagem = {}, const std::string& pasta = {});

// $XDG_STATE_HOME (when absolute), else ~/.local/state, plus PASTA_DA_ABERTURA.
std::string pasta_do_registro();
// The launch line: "abertura <local time> | <system> | <machine> | argv ['a', 'b']".
std::string linha_de_abertura(const std::vector<std::string>& argv);
// Whether the user's language (LANG) is Portuguese.
bool em_portugues();
// The start-failure text naming `caminho`, in Portuguese or English.
std::string texto_da_falha(const std::string& caminho, bool portugues);
// The least address space a launch with `argv` needs: the server alone (`--servidor`)
// platform::MIN_ADDRESS_SPACE; with the window ESPACO_DA_JANELA, for its browser view reserves
// several GB of address space as it starts (and ends the process when it cannot).
inline constexpr std::size_t ESPACO_DA_JANELA = std::size_t{8} << 30;
std::size_t espaco_minimo(const std::vector<std::string>& argv);
// Why the program does not start under an address-space limit of `limite` bytes when it needs
// `minimo`, in Portuguese or English: both figures and the remedy (for the window, the server
// alone and what that needs).
std::string texto_sem_espaco(std::size_t limite, std::size_t minimo, bool portugues);
// Shows the start-failure message (a dialog where the window module can show one, else a line on
// standard error).
void mensagem_de_falha(const std::string& caminho);

}  // namespace quarnet::app::janela
