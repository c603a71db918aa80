#pragma once
// Broker time zone in exported expert advisors: the mined zone's constants, the input by which a
// user states the account server's zone, and the functions that decide the offset between the
// account's clock and the mining clock (user input, daily trading break, live server clock) and
// convert every bar time to the mining clock.
#include <string>

namespace quarnet::factory::codegen::mql5 {

inline constexpr int FUSO_SEM = -99999;     // no zone
inline constexpr int FUSO_NYC = 88888;      // the user named the New York-close scheme
inline constexpr int CORTE_BARRAS = 4320;   // M5 bars the break method reads (15 days)

// The input line of InpFusoCorretora.
std::string input_do_fuso();
// The per-tick line that runs the daily check.
std::string tick_do_fuso();
// The line that freezes the offset of a newly seen position.
std::string entrada_do_fuso();
// The ten time-zone globals.
std::string globais_do_fuso();
// The 27 time-zone functions.
std::string funcoes_do_fuso();

}  // namespace quarnet::factory::codegen::mql5
