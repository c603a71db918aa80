#pragma once
// The bytes of an answer as they go on the wire.
#include <string>
#include <string_view>

#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server::transporte {

// The bytes of one answer: status line, headers, body (cut to the one range a GET asks for, in
// gzip form to a client that takes it). `fechar`: the connection ends after it. `manter`: say
// that the connection stays open (an HTTP/1.0 client assumes it closes).
std::string montar_resposta(Resposta r, const Pedido& p, bool fechar, bool manter = false);

// A transport refusal in the application's form and the current language.
std::string recusa(int status, const char* chave);

bool contem_sem_caixa(std::string_view texto, std::string_view parte);

}  // namespace quarnet::app::server::transporte
