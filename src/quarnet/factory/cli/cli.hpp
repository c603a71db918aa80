#pragma once
// The command-line miner and the mining call of the application: mine strategies on one price CSV
// and write the survivors to a JSON file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Whether a command-line call of `draws` draws on `workers` workers (1: in this process), on a price
// file of `file_bytes` bytes, gains more from its heap on huge pages than it pays for them: a lone
// worker's work (its draws times its bars) against the heap it fills. For a pool's workers, see
// workers_heap_pays.
bool huge_heap_pays(int64_t draws, int64_t workers, std::uintmax_t file_bytes);

// Whether the pool's workers of a command-line call on `workers` workers (more than one) gain more
// from their heaps on huge pages than they pay for them: every such call with work to do.
bool workers_heap_pays(int64_t draws, int64_t workers, std::uintmax_t file_bytes);

// Which heap of a command-line call goes on huge pages: none (Kept), the lone worker's own, which
// is the caller's (the program starts again with `tunables`), or the pool's workers' (they are
// started with `tunables`; the caller keeps its heap as it is).
enum class HugeHeap : uint8_t { Kept, Caller, Workers };
inline constexpr std::array<std::pair<HugeHeap, std::string_view>, 3> HUGE_HEAP_TEXTS{{
    {HugeHeap::Kept, "kept"},
    {HugeHeap::Caller, "caller"},
    {HugeHeap::Workers, "workers"},
}};
struct HeapChoice {
  HugeHeap where = HugeHeap::Kept;
  std::string tunables;  // GLIBC_TUNABLES for that heap (empty when Kept)
};

// The choice heap_pages_for makes for `args` (those main() takes; the price file's size read from
// disk), where `tunables` is what GLIBC_TUNABLES must be for the allocator to ask for huge pages
// (platform::huge_heap_tunables(); nullopt: the system gives them unasked or never, or the user
// chose). Kept for a command line main() will refuse and a price file it cannot size.
HeapChoice heap_choice(const std::vector<std::string>& args, const std::optional<std::string>& tunables);

// For the program about to run `vorlith minerar` with `args` (those main() takes), first thing: where
// the system gives huge pages only on request and the call pays for them, has the allocator ask for
// them (GLIBC_TUNABLES; a user's own choice kept): for a lone worker's heap, by starting the program
// again (returns only when it cannot); for a pool's workers, in the environment they are started
// with, this process keeping its own heap as it is. Nothing for a command line main() will refuse.
void heap_pages_for(const std::vector<std::string>& args);

// `vorlith minerar CSV [-n N] [-s SEED] [-o OUT] [-w WORKERS]`. args excludes the program name and
// the command word. Returns the exit status (0 done, 2 bad command line); other failures throw. The
// output file's bytes go through `write` (empty: the system's write(2)).
int main(const std::vector<std::string>& args, const platform::WriteFn& write = {});

}  // namespace quarnet::factory::cli
