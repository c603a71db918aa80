#pragma once
// Checks that handlers run on values a client sent, before they open a file, drive a terminal or
// save settings. A network client (a request carried by a network listener) may only name files
// inside the market-data folder, only use the saved terminal, and not change the terminal program
// or the analytics address; requests from this computer pass unchanged.
#include <string>
#include <string_view>

#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server {

// Refuses (403 "remoto.erro.so_no_computador") a network client's path that holds NUL or a device
// name, or that lies outside the data folder before or after resolving links.
void caminho_pela_rede(const Pedido& p, std::string_view caminho);
// The terminal path the handler must use: the client's value for this computer; the saved one for
// a network client (403 "remoto.erro.mt5_sem_terminal" when none is saved, 403
// "remoto.erro.so_no_computador" when the client names another).
std::string terminal_pela_rede(const Pedido& p, std::string_view param);
// Refuses a network client's settings patch with an unknown top-level key or a changed
// "mt5_terminal_path" or "analytics_url".
void ajustes_pela_rede(const Pedido& p, const Json& patch);

// Opens a file a client named, for reading: it must be a regular file (checked on the opened
// file, so a swap between check and use does not matter), else 400 "erro.arquivo" with
// `caminho`. Returns the descriptor, which the caller closes.
int abrir_arquivo_do_cliente(const std::string& caminho);

}  // namespace quarnet::app::server
