#pragma once
// Which local process owns a client's socket.
#include <optional>

namespace quarnet::app::server::transporte {

// The process that holds the socket of this inode, or none when no readable process holds it.
// The few processes that lately owned a client's socket are asked first: a program's next
// connection is most often found among them, without a walk of every process's descriptors.
std::optional<int> dono_do_socket(unsigned long long inode);

}  // namespace quarnet::app::server::transporte
