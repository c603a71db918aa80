#pragma once
// The bytes of an answer as they go on the wire.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "quarnet/app/server/app.hpp"

namespace quarnet::app::server::transporte {

// The bytes of one answer: status line, headers, body (cut to the one range a GET asks for, in
// gzip form to a client that takes it). `fechar`: the connection ends after it. `manter`: say
// that the connection stays open (an HTTP/1.0 client assumes it closes).
std::string montar_resposta(Resposta r, const Pedido& p, bool fechar, bool manter = false);

// The maker of a body's rest (Resposta::resto_do_corpo).
using RestoDoCorpo = std::function<void(const std::function<bool(std::string&&)>&)>;
// The same for an answer whose body may end in pieces made later: the head says how the rest
// comes, and its maker is moved to `resto` (left empty when no body goes: a HEAD, a status that
// carries none). `em_blocos`: the rest goes chunked, each piece a chunk (tamanho_do_bloco, the
// piece, CRLF) and FIM_DOS_BLOCOS last; otherwise it goes as it is, ended by the close (`fechar`).
std::string montar_resposta(Resposta r, const Pedido& p, bool fechar, bool manter, bool em_blocos,
                            RestoDoCorpo& resto);
// The line that opens a chunk of `n` bytes (n > 0), and the chunk that ends a chunked body.
std::string tamanho_do_bloco(std::size_t n);
inline constexpr std::string_view FIM_DOS_BLOCOS = "0\r\n\r\n";

// A transport refusal in the application's form and the current language.
std::string recusa(int status, const char* chave);

bool contem_sem_caixa(std::string_view texto, std::string_view parte);

}  // namespace quarnet::app::server::transporte
