#pragma once
// How the program is to be closed for an update, registered by whoever runs the server: the window
// (with a server of its own) or head-less mode. The updater calls `soltar` around the start of the
// installer, so the installer outlives the program, and then `fechar`.
#include <functional>

#include "platform/filhos.hpp"

namespace quarnet::app::atualizar {

using Fechar = std::function<void()>;
using Soltar = std::function<platform::FilhosForaDoJob()>;

// Keeps the pair, each replacing any earlier registration; an empty function clears its entry.
void registrar_fechamento(Fechar fechar, Soltar soltar = {});

struct Fechamento {
  Fechar fechar;
  Soltar soltar;
};
// A copy of the registered pair (empty members where nothing is registered).
Fechamento fechamento_registrado();

}  // namespace quarnet::app::atualizar
