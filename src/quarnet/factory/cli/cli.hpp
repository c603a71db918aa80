#pragma once
// The command-line miner and the mining call of the application: mine strategies on one price CSV
// and write the survivors to a JSON file.
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/generate/parallel.hpp"

namespace quarnet::factory::cli {

// read_ohlcv of the file, every row.
data::Ohlcv load_csv(const std::string& path);

// mine_parallel with the application's defaults: one worker unless asked otherwise.
generate::MineResult mine(const data::OhlcvView& ohlcv, int64_t n_strategies, generate::MineOptions opt = {},
                          std::optional<int64_t> workers = 1);

// The survivors as the output file holds them: indent 2, non-ASCII as itself, NaN/Infinity tokens,
// no final line break, "[]" when empty.
std::string survivors_text(std::vector<py::Json> survivors);

// `vorlith minerar CSV [-n N] [-s SEED] [-o OUT] [-w WORKERS]`. args excludes the program name and
// the command word. Returns the exit status (0 done, 2 bad command line); other failures throw. The
// output file's bytes go through `write` (empty: the system's write(2)).
int main(const std::vector<std::string>& args, const platform::WriteFn& write = {});

}  // namespace quarnet::factory::cli
