#pragma once
// The simulated terminal: a folder that stands for a computer's trading terminals, read by the
// terminal layer when QUARNET_MT5_SIMULADO names it, and the generator that writes one.
//
// Layout of the folder:
//   simulador.json                         {"versao": "5.0.4424", "relogio": null | UTC seconds
//                                            (the clock's start when the library loads; null: real),
//                                            "elevacao": {"factory": null|bool, "sessao": n},
//                                            "falha_de_carga": null | "component", "padrao": "<exe>"}
//   AppData/MetaQuotes/Terminal/<id>/origin.txt     UTF-16 (with BOM): the installation folder
//   Program Files/<name>/terminal64.exe             an empty marker
//   Program Files/<name>/terminal.json              the terminal (below)
//   Program Files/<name>/simbolos/<SYM>/spec.json   the symbol's contract record
//   Program Files/<name>/simbolos/<SYM>/m1.bin      M1 history on the server's clock (below)
//
// terminal.json: {"name", "build", "pid" (null: not running), "conta": account record or null,
//   "relogio_do_servidor": offset in seconds east of UTC or "ny_close" (UTC+2, UTC+3 while New York
//   keeps summer time), "market_watch": [symbols shown], "atraso_ms": age of the newest tick,
//   "elevado": null|bool, "token_recusado": bool, "sessao": Windows session of the process,
//   "falhas": {"initialize": "falso"|"erro", "last_error": any value, "mensagem": text,
//              "terminal_info": true, "shutdown": true, "simbolos_recusados": [...],
//              "janelas_vazias": true | [[from_s, to_s], ...], "ticks_parados": true}}
//
// m1.bin: "QNM1", uint32 1, uint64 n, then n records of Barra (little-endian, 56 bytes each),
// ascending time. The simulator reads each file once per process; windows are found by binary
// search and other timeframes are aggregated from M1.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/terminal/terminal.hpp"

namespace quarnet::platform::terminal {

struct Barra {
  int64_t time = 0;  // seconds, server clock
  double open = 0, high = 0, low = 0, close = 0;
  int64_t tick_volume = 0;
  int32_t spread = 0;
  int32_t reservado = 0;
};
static_assert(sizeof(Barra) == 56);

// The server clock of a terminal: a fixed offset, or "ny_close".
struct RelogioDoServidor {
  bool ny_close = false;
  int64_t fixo_s = 0;
  // Offset (seconds east of UTC) at the UTC instant `utc`.
  int64_t fuso(int64_t utc) const;
  static RelogioDoServidor de(const Json& v);
};
// Whether New York keeps summer time at the UTC instant (second Sunday of March 07:00 UTC to the
// first Sunday of November 06:00 UTC).
bool nova_york_no_verao(int64_t utc);

void escrever_historico(const std::filesystem::path& arquivo, const std::vector<Barra>& barras);
// The bars of an m1.bin file; std::runtime_error naming the file when it is not one.
std::vector<Barra> ler_historico(const std::filesystem::path& arquivo);

// ---- Generator ----------------------------------------------------------------------------------

// A seeded random walk of M1 bars between two UTC instants, written on the server clock; no bars
// at the weekend (Friday 21:00 UTC to Sunday 21:00 UTC, an hour later while New York keeps
// standard time) nor in the daily pause [pausa_de_min, pausa_ate_min) of server minutes of the day.
struct Passeio {
  uint64_t semente = 1;
  double preco = 1.1;
  double passo = 0.0002;  // typical move of one minute
  int digits = 5;
  int32_t spread = 10;
  int pausa_de_min = 23 * 60 + 55;
  int pausa_ate_min = 24 * 60 + 5;  // past midnight: the pause wraps into the next day
};
std::vector<Barra> passeio(const Passeio& p, int64_t de_utc, int64_t ate_utc, const RelogioDoServidor& relogio);

// A feed derived from another: prices moved by `bid`, spread by `spread`, tick volume times
// `ticks`, times shifted by `relogio_s`, bars inside the server-time gaps [from, to) dropped.
struct Derivacao {
  double bid = 0;
  int32_t spread = 0;
  double ticks = 1.0;
  int64_t relogio_s = 0;
  std::vector<std::pair<int64_t, int64_t>> lacunas;
};
std::vector<Barra> derivar(const std::vector<Barra>& base, const Derivacao& d);

// Writes simulador.json (`config` as given).
void escrever_simulador(const std::filesystem::path& pasta, const Json& config);
// Writes one installation "Program Files/<nome>" with its marker, terminal.json and, when `origem`,
// a data folder whose UTF-16 origin.txt names it. Returns the executable's path.
std::filesystem::path escrever_terminal(const std::filesystem::path& pasta, const std::string& nome,
                                        const Json& terminal, bool origem = true);
// Writes one symbol of an installation: spec.json and m1.bin.
void escrever_simbolo(const std::filesystem::path& exe, const std::string& simbolo, const Json& spec,
                      const std::vector<Barra>& barras);

// The sample of `vorlith simulador gerar PASTA`: two terminals of two brokers (one on the New York
// close clock, one on a fixed clock, its feed derived from the first with offsets and a gap) and a
// third installed but not running, each with a few symbols over `dias` days up to `fim_utc`.
struct Amostra {
  uint64_t semente = 7;
  int dias = 30;
  int64_t fim_utc = 0;  // 0: the start of the current UTC day
};
void gerar_amostra(const std::filesystem::path& pasta, const Amostra& a = {});

}  // namespace quarnet::platform::terminal
