#pragma once
// The published addresses of the network listeners: an immutable set replaced whole at each
// publication and read without a lock.
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace quarnet::remoto::porta {

using Enderecos = std::set<std::pair<std::string, int>>;  // (listening address, port)

// The set at the last publication; empty when no listener runs. Never null.
std::shared_ptr<const Enderecos> enderecos_ativos();
// Replaces the published set (the listeners after each change; tests).
void _publicar(Enderecos e);
// Closes every network listener; with none running, only the published set empties.
void fechar();

}  // namespace quarnet::remoto::porta
