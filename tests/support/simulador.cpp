/*
 * Lays out a simulated terminal on disk and points the simulator to it through a process-wide
 * environment variable. The constructor sets the variable, writes the configuration and clears
 * what the simulator remembers. Each terminal() call then adds an installation with one symbol and
 * clears that memory again, so the new files are read. Because the variable is shared by the whole
 * process, overlapping objects must be destroyed in reverse order of creation.
 */
#include "support/simulador.hpp"

#include <cstdlib>

namespace quarnet::testing {
namespace term = platform::terminal;

SimuladorTemporario::SimuladorTemporario(const term::Json& config) {
  // Copied before setenv, which may invalidate the pointer getenv returned.
  if (const char* v = std::getenv(term::VARIAVEL_DO_SIMULADOR)) antes_ = v;
  ::setenv(term::VARIAVEL_DO_SIMULADOR, dir_.path().c_str(), 1);
  term::escrever_simulador(dir_.path(), config);
  esquecer();
  term::esquecer_chamadas();
}

SimuladorTemporario::~SimuladorTemporario() {
  if (antes_) ::setenv(term::VARIAVEL_DO_SIMULADOR, antes_->c_str(), 1);
  else ::unsetenv(term::VARIAVEL_DO_SIMULADOR);
  term::esquecer_simulador();
}

std::filesystem::path SimuladorTemporario::terminal(const std::string& nome, const term::Json& extra, int64_t fim_utc) {
  term::Json cfg{{"name", nome},
                 {"build", 4424},
                 {"pid", 1000 + static_cast<int>(nome.size())},
                 {"conta", term::Json{{"company", "Acme Markets Ltd"},
                                      {"server", "AcmeMarkets-Demo"},
                                      {"trade_mode", 0},
                                      {"login", 5012345},
                                      {"currency", "USD"}}},
                 {"relogio_do_servidor", 7200},
                 {"market_watch", term::Json::array({"EURUSD"})},
                 {"atraso_ms", 0},
                 {"falhas", term::Json::object()}};
  // Whole top-level members are replaced, not merged: an `extra` whose "conta" holds only "login"
  // loses the default server and currency.
  for (auto it = extra.begin(); it != extra.end(); ++it) cfg[it.key()] = it.value();
  const auto exe = term::escrever_terminal(dir_.path(), nome, cfg);
  // Read after the overlay, so a server clock given in `extra` also shapes the bars.
  const term::RelogioDoServidor relogio = term::RelogioDoServidor::de(cfg["relogio_do_servidor"]);
  term::Passeio p;
  term::escrever_simbolo(exe, "EURUSD",
                         term::Json{{"name", "EURUSD"}, {"digits", 5}, {"point", 1e-5}, {"trade_tick_size", 1e-5},
                                    {"trade_tick_value", 1.0}, {"description", "Euro vs Dollar"},
                                    {"path", "Forex\\EURUSD"}, {"currency_profit", "USD"}},
                         term::passeio(p, fim_utc - 2 * 86400, fim_utc, relogio));
  esquecer();
  return exe;
}

void SimuladorTemporario::esquecer() const { term::esquecer_simulador(); }

}  // namespace quarnet::testing
