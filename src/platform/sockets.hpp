#pragma once
// Facts about TCP connections of this machine, from the kernel's socket table.
#include <optional>
#include <string>

namespace quarnet::platform {

// The user id that owns the TCP socket whose own end is (`ip`, `porta`) and whose peer is
// (`ip_par`, `porta_par`): for a connection accepted by a server, pass the client's end first to
// learn which account runs the client. IPv4 and IPv6 text addresses (an IPv4-mapped IPv6 address
// is read as IPv4). Absent when no such socket is found, when the table cannot be read, or when the
// socket no longer belongs to any process (closed by its owner while the connection lingers).
std::optional<unsigned> tcp_socket_owner(const std::string& ip, int porta, const std::string& ip_par,
                                         int porta_par);

// The user id of this process.
unsigned current_uid();

// A loopback TCP port the kernel has just handed out and released: free now, for a test or a
// benchmark to listen on (or to find nothing listening). 0 when no port could be had.
int free_loopback_port();

}  // namespace quarnet::platform
