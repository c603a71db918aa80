#pragma once
// Writing side of the bar CSV format: "Date,Time,Open,High,Low,Close,Volume[,Spread]", comma
// separated, CR LF line ends, dates 2024.01.05 and times 13:45:00 on the series' own clock. Files
// are written to a temporary file in the target's folder and moved over the target in one step.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "quarnet/factory/data/ohlcv.hpp"

namespace quarnet::factory::data {

inline constexpr std::array<std::string_view, 7> kCsvHeader{"Date", "Time", "Open", "High", "Low", "Close", "Volume"};

// Writes the series as a complete bar CSV, replacing any file at `path`. The series needs `time`
// (py::KeyError "'time'" otherwise, before anything is created). On any failure the temporary file
// is removed and the target keeps its old content.
void write_ohlcv(const OhlcvView& s, const std::filesystem::path& path);

// Puts older bars in front of the bar CSV at `path` without parsing the bars already in it; returns
// the number of bars added (0 for an empty series: the file is not touched).
//   new bars not strictly rising           -> py::ValueError "barras fora de ordem"
//   header not the writer's (7 or 8 titles) -> ErroDeTela "erro.m1_outro_formato" {arquivo}
//   newest new bar not before the first    -> py::ValueError "só barras anteriores à primeira do arquivo"
std::size_t preceder_ohlcv(const OhlcvView& s, const std::filesystem::path& path);

// Moves `tmp` over `alvo` in one step, retrying while access is denied (another program holding
// the target); after `tentativas` denied attempts: ErroDeTela "erro.arquivo_em_uso" {arquivo},
// status 409. Any other failure is thrown at once (std::filesystem::filesystem_error).
void trocar_arquivo(const std::filesystem::path& tmp, const std::filesystem::path& alvo, int tentativas = 5,
                    double espera_s = 0.1);

// Writes all of `bytes` to the open file descriptor (retrying interrupted and short writes);
// std::filesystem::filesystem_error "cannot write file" naming `p` on failure.
void write_fully(int fd, std::string_view bytes, const std::filesystem::path& p);

// A new, exclusively created, empty file in `dir` named prefix + `n_random` characters drawn from
// `alphabet` + suffix; a name in use is drawn again, 100 times at most. Failures throw
// std::filesystem::filesystem_error with the message `what`.
std::filesystem::path create_unique_file(const std::filesystem::path& dir, std::string_view prefix, int n_random,
                                         std::string_view alphabet, std::string_view suffix, const char* what);

}  // namespace quarnet::factory::data
