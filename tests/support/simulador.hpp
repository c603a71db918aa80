#pragma once
// A simulated trading terminal in a temporary folder, named by QUARNET_MT5_SIMULADO while the
// object lives (the variable is restored and the simulator's memory forgotten afterwards).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/terminal/simulador.hpp"
#include "support/testing.hpp"

namespace quarnet::testing {

class SimuladorTemporario {
 public:
  // Writes simulador.json with `config` (an empty object: every default).
  explicit SimuladorTemporario(const platform::terminal::Json& config = platform::terminal::Json::object());
  ~SimuladorTemporario();
  SimuladorTemporario(const SimuladorTemporario&) = delete;
  SimuladorTemporario& operator=(const SimuladorTemporario&) = delete;

  const std::filesystem::path& pasta() const { return dir_.path(); }
  // An installation "Program Files/<nome>" running as `pid`, with an account and EURUSD (two days of
  // M1 bars ending at `fim_utc`); `extra` members are laid over terminal.json. Returns the executable.
  std::filesystem::path terminal(const std::string& nome, const platform::terminal::Json& extra =
                                                               platform::terminal::Json::object(),
                                 int64_t fim_utc = 1718323200 /* 2024-06-14 00:00 UTC */);
  // Forgets what the simulator read, so changed files are read again.
  void esquecer() const;

 private:
  TempDir dir_;
  std::optional<std::string> antes_;
};

}  // namespace quarnet::testing
