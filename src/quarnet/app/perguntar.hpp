#pragma once
// GET on the program's own local server (start-up checks).
#include <string>
#include <utility>

namespace quarnet::app {

// One GET of base + caminho with "Accept: application/json", no proxy, at most `timeout` seconds.
// Redirects are followed. Returns (status, body); an HTTP error status comes back with an empty body. Any
// other failure (refused, timed out, malformed address) throws std::runtime_error.
std::pair<int, std::string> perguntar(const std::string& base, const std::string& caminho,
                                      double timeout = 2.0);

}  // namespace quarnet::app
