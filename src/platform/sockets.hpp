#pragma once
// Facts about TCP connections of this machine, from the kernel's socket table.
#include <cstddef>
#include <optional>
#include <string>

namespace quarnet::platform {

// What the kernel's socket table says of one TCP socket.
enum class SocketOwnerState {
  owned,     // a process holds it: `uid` is the account that runs it
  orphaned,  // still in the table, but closed by its process (or waiting out TIME_WAIT): no owner
  gone,      // not in the table
  unknown,   // the table could not be asked (no address of its kind, no socket to ask with)
};
struct SocketOwner {
  SocketOwnerState state = SocketOwnerState::unknown;
  unsigned uid = 0;  // only for `owned`
  unsigned long long inode = 0;  // only for `owned`: the socket's inode, for process_holding_socket
};

// The owner of the TCP socket whose own end is (`ip`, `porta`) and whose peer is (`ip_par`,
// `porta_par`), by one exact question to the kernel's socket-diagnostics interface: bounded and
// cheap, so a server may ask it for every connection it accepts. The whole-table reading of
// /proc/net/tcp is used only where that interface does not answer on this system.
SocketOwner find_tcp_socket_owner(const std::string& ip, int porta, const std::string& ip_par, int porta_par);

// The user id that owns the TCP socket whose own end is (`ip`, `porta`) and whose peer is
// (`ip_par`, `porta_par`): for a connection accepted by a server, pass the client's end first to
// learn which account runs the client. IPv4 and IPv6 text addresses (an IPv4-mapped IPv6 address
// is read as IPv4). Absent when no such socket is found, when the table cannot be read, or when the
// socket no longer belongs to any process (closed by its owner while the connection lingers).
// The `uid` of find_tcp_socket_owner when it says `owned`.
std::optional<unsigned> tcp_socket_owner(const std::string& ip, int porta, const std::string& ip_par,
                                         int porta_par);

// The process that holds the socket of this inode (the first found among those whose descriptors
// this process may read; a socket shared by a parent and its child is found in one of them). A walk of
// every process's descriptor table, costly next to the socket lookup: for the rare connection that
// must be told apart from the others of its account. Absent when no readable process holds it.
std::optional<int> process_holding_socket(unsigned long long inode);
// Whether process `pid` holds the socket of this inode (false when its descriptors cannot be read):
// one process's table, for a caller that can guess the holder.
bool process_holds_socket(int pid, unsigned long long inode);

// The user id of this process.
unsigned current_uid();

// A loopback TCP port free now, for a test or a benchmark to listen on (or to find nothing
// listening): drawn below the system's ephemeral range, so that no client's end is handed it
// meanwhile; the kernel's pick when none is free there. 0 when no port could be had.
int free_loopback_port();

// Raises this process's soft limit of open descriptors to its hard limit (once, at start: a server
// holding many connections must not run out before the system's own ceiling). Returns the soft
// limit in force afterwards; 0 when it is unlimited or cannot be read.
std::size_t raise_descriptor_limit();
// The soft limit of open descriptors in force now; 0 when unlimited or unreadable.
std::size_t descriptor_limit();

}  // namespace quarnet::platform
