#pragma once
// A whole price file as one shared, read-only series: the form the jobs, the measures and the
// server keep and cut windows from.
#include <filesystem>
#include <memory>

#include "quarnet/factory/data/ohlcv.hpp"

namespace quarnet::factory::data {

using Serie = std::shared_ptr<const Ohlcv>;

// read_ohlcv of every row of the file; throws as read_ohlcv does.
Serie load_series(const std::filesystem::path& path);

}  // namespace quarnet::factory::data
