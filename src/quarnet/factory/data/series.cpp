/*
 * Reads a price file and wraps it as a shared, immutable series.
 */
#include "quarnet/factory/data/series.hpp"

#include "quarnet/factory/data/csv.hpp"

namespace quarnet::factory::data {

Serie load_series(const std::filesystem::path& path) { return std::make_shared<const Ohlcv>(read_ohlcv(path)); }

}  // namespace quarnet::factory::data
