#pragma once
// The addresses of the devices whose requests passed the network gate with a session, over every
// network listener of the process: a new connection from one of them is a device coming back.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarnet::app::server::transporte {

// At most this many, the one seen longest ago forgotten first.
inline constexpr std::size_t MAX_CONHECIDOS = 256;

// What the set said of an address before a request ran: a request that ended the address's session
// (a logout) or met a forgetting of every address must not make it known again.
struct MarcaDoConhecido {
  std::uint64_t epoca = 0;
  std::uint64_t visto = 0;  // when the address was last seen (0: not known)
};

MarcaDoConhecido marca_do_conhecido(const std::string& conta);
// A request from `conta` (a listener's key of the client: "ip:" and its address) passed the gate with
// a session: it is known from now on, unless it was forgotten since `antes`.
void lembrar_conhecido(const std::string& conta, MarcaDoConhecido antes);
bool conhecido(const std::string& conta);

}  // namespace quarnet::app::server::transporte
