#pragma once
// Broker time zone in exported expert advisors: the mined zone's constants, the input by which a
// user states the account server's zone, and the functions that decide the offset between the
// account's clock and the mining clock (user input, daily trading break, live server clock) and
// convert every bar time to the mining clock.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::factory::codegen::mql5 {

inline constexpr int FUSO_SEM = -99999;     // no zone
inline constexpr int FUSO_NYC = 88888;      // the user named the New York-close scheme
inline constexpr int CORTE_BARRAS = 4320;   // M5 bars the break method reads (15 days)

// The commented constants of the mined zone. `servidores` and `empresa` come in their normal form
// (printable ASCII without quotes or backslashes, trimmed, lower case); empty server names are
// left out, and an empty list is written as one empty literal. Break minutes outside 0..1439 are
// written as -1.
std::string bloco_do_fuso(int grupo, std::string_view esquema, bool h1, const std::array<int64_t, 8>& corte,
                          const std::vector<std::string>& servidores, std::string_view empresa);
// The header paragraph: the title with the status chip, then every sentence wrapped at 88 columns.
std::string nota_do_fuso(std::string_view chip, const std::vector<std::string>& linhas, std::string_view nota);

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
