/*
 * Sends one blocking GET through a client made for that call, and keeps an answer from the server,
 * whatever its status, apart from a request that got none.
 */
#include "quarnet/app/perguntar.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace quarnet::app {

std::pair<int, std::string> perguntar(const std::string& base, const std::string& caminho, double timeout) {
  httplib::Client cli(base);
  if (!cli.is_valid()) throw std::runtime_error("invalid address: " + base);
  // The setters take whole seconds and leftover microseconds: 2.5 becomes 2500000, then sec 2 and
  // usec 500000.
  const auto us = std::chrono::microseconds(static_cast<long long>(timeout * 1e6));
  const time_t sec = static_cast<time_t>(us.count() / 1000000);
  const time_t usec = static_cast<time_t>(us.count() % 1000000);
  cli.set_connection_timeout(sec, usec);
  cli.set_read_timeout(sec, usec);
  cli.set_write_timeout(sec, usec);
  cli.set_follow_location(true);
  auto res = cli.Get(caminho, httplib::Headers{{"Accept", "application/json"}});
  if (!res) throw std::runtime_error("request failed: " + httplib::to_string(res.error()));
  if (res->status < 200 || res->status >= 300) return {res->status, std::string()};
  return {res->status, res->body};
}

}  // namespace quarnet::app
