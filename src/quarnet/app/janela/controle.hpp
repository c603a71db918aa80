#pragma once
// The program's one desktop window: `abrir_janela` opens it through the window module and runs its
// loop; `Controle` keeps it in step with the local server (waits for it, loads the front-end, asks
// before closing while jobs run, paints the title bar in the page's theme).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/janela.hpp"
#include "quarnet/app/janela/portas.hpp"
#include "quarnet/app/janela/servidor.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::janela {

inline constexpr double ESPERA_SUBIDA_S = 180.0;
// File name of the GTK/WebKitGTK window module, beside the program.
inline constexpr std::string_view MODULO_DA_JANELA = "libvorlith_janela_gtk.so";

// The close question for the running kinds of `trabalhos` ("mineracao", "robustez", "criador",
// each by its truth value); "" when none runs.
std::string mensagem_de_fechar(const std::optional<py::Json>& trabalhos, const std::string& lang);

class Controle {
 public:
  using Confirma = std::function<bool(const std::string& titulo, const std::string& texto, std::uint64_t dono)>;
  using Avisa = std::function<void(const std::string& texto)>;
  using Pinta = std::function<bool(std::uint64_t hwnd, const std::string& tema, bool redesenhar)>;

  Controle(std::string base, Servidor* servidor, std::string lang, Pergunta pergunta, Confirma confirma, Avisa avisa,
           const py::Json& tema, Pinta pinta);

  void antes_de_mostrar();
  void repintar_barra();
  bool definir_titulo(const py::Json& tema);
  std::optional<py::Json> trabalhos();
  bool ao_fechar();
  void fechar_para_atualizar();
  void quando_abrir();

  std::string base;
  Servidor* servidor;
  std::string lang;
  Pergunta pergunta;
  Confirma confirma;
  Avisa avisa;
  platform::janela::Janela* janela = nullptr;
  std::atomic<bool> sem_perguntar{false};
  std::string tema;
  Pinta pinta;
  std::atomic<std::uint64_t> hwnd{0};
  double espera_subida_s = ESPERA_SUBIDA_S;
  // The clock of the wait for the server's first answer; never null.
  const platform::Clock* relogio = &platform::system_clock();
  // The server never answered: the window closed without showing the front-end.
  std::atomic<bool> nao_subiu{false};

 private:
  std::mutex trava_da_barra_;
};

// Opens the window on `base` and runs it until it closes: 0 once the window has run, 1 when it
// could not open (no window module, no browser engine) or the server never answered. `motor`:
// the window module's (loaded from beside the program when null).
// The window module's motor when a display exists (loaded at the first call), else null: notices
// then go to standard error.
platform::janela::Motor* motor_da_janela();

int abrir_janela(const std::string& base, Servidor* servidor, const std::string& lang,
                 platform::janela::Motor* motor = nullptr);

}  // namespace quarnet::app::janela
