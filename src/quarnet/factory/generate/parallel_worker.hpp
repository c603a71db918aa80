#pragma once
// What travels from a mining call to its pool's workers, and what a worker does with it: a price
// series encoded as one block of bytes (inline, or in a shared memory file), a batch job with the
// files of its series and memo, and the errors a batch raised, brought back with their kind. The
// worker's side (mapping the series and the memo once per handover, running the batch) registers
// itself as the pool's "mine_batch" task.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/generate/parallel.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::generate::detail {

// Series up to this many bytes travel inline in a job; longer ones in a shared memory file.
constexpr std::size_t kInlineLimit = 1 << 20;

// The block of bytes a series travels as.
std::string encode_series(const data::OhlcvView& s);
// Whether `bytes` is encode_series(s), read in place.
bool encodes(const data::OhlcvView& s, std::string_view bytes);
// How one series travels: inline bytes, or the index of a shared memory file among the job's files.
py::Json series_ref(const std::string& bytes, std::optional<int> file_index);
// A batch job as its worker receives it, with the indices of its memo's files and of the
// handover's pipes among the job's files.
std::string job_payload(const BatchJob& job, const py::Json& series_ref_json, const py::Json& peer_ref_json,
                        const std::vector<int>& memo_files, std::size_t memo_segment, bool memo_pooled,
                        const std::vector<int>& hold_files);
// Raises the error a batch's result records, as the batch raised it.
[[noreturn]] void raise_error_record(const py::Json& e);
// What a batch that ran out of memory was doing, for its message.
std::string out_of_memory_text(int64_t draws, std::size_t bars);

}  // namespace quarnet::factory::generate::detail
