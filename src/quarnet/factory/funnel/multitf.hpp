#pragma once
// The timeframe ladder, the candidate's market on other timeframes (its own bars resampled upward,
// the asset's stored minute data for the timeframes below its own) and the multi-timeframe stage.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"

namespace quarnet::factory::funnel {

namespace multitf {

// The timeframes the stage knows, shortest first, with their bar length in minutes. "M1" is not
// on it: nothing is classed as M1 and it never lies below another timeframe.
inline constexpr std::array<std::pair<std::string_view, int64_t>, 6> LADDER = {{
    {"M5", 5}, {"M15", 15}, {"M30", 30}, {"H1", 60}, {"H4", 240}, {"D1", 1440}}};
// Bucket rule of each ladder name (midnight-aligned, left-closed, left-labelled buckets).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> RULE = {{
    {"M5", "5min"}, {"M15", "15min"}, {"M30", "30min"}, {"H1", "1h"}, {"H4", "4h"}, {"D1", "1D"}}};
// Fewest bars a series built here may hold.
inline constexpr std::size_t MIN_BARS = 200;

// The ladder name nearest to the median bar spacing (whole minutes, rounded down; a tie goes to
// the lower rung); none for fewer than three times.
std::optional<std::string> base_timeframe(std::optional<std::span<const py::TimeNs>> times);
// The how_many ladder names right above `base`; none for a name off the ladder.
std::vector<std::string> neighbours(std::string_view base, std::size_t how_many = 2);
// Whether both are ladder names and `tf` comes first.
bool is_below(std::string_view tf, std::string_view base);
// The stored series of `tf` of the asset mtf_symbol / mtf_broker (in mtf_data_dir), cut to
// [times.front(), times.back()] by wall clock; none when there is no asset, the store cannot give
// the file, the file has no times, or fewer than MIN_BARS bars fall in the period.
std::optional<data::Ohlcv> from_m1(std::string_view tf, const FunnelConfig& cfg, std::span<const py::TimeNs> times);
// The bars resampled to `tf` (first open, highest high, lowest low, last close, summed volume;
// buckets missing a price dropped; no spread); none below MIN_BARS buckets. py::KeyError for a
// name outside RULE, py::ValueError when `times` and the bars differ in length.
std::optional<data::Ohlcv> aggregate(const data::OhlcvView& ohlcv, std::span<const py::TimeNs> times,
                                     std::string_view tf);

}  // namespace multitf

// What the stage builds from the window alone, shared by every candidate of a configuration. It
// holds one window at a time (a different one clears it) and one entry per timeframe named, so it
// does not grow over a job's rounds. The window's storage must stay put while the memo serves it.
struct FunnelConfig::MtfMemo {
  struct Serie {
    std::array<const void*, 6> colunas{};  // time, open, high, low, close, volume
    std::size_t n = 0;
    bool operator==(const Serie&) const = default;
  };
  std::mutex mu;
  Serie serie;
  bool base_feita = false;
  std::optional<std::string> base;
  // (timeframe, read from the stored minute data) -> the window on it; nullptr: too few bars.
  std::map<std::pair<std::string, bool>, std::shared_ptr<const data::Ohlcv>> por_tf;
};

// The candidate replayed on neighbouring timeframes of its market over its whole window.
StageResult stage_multi_tf(const genome::Genome& genome, Context& ctx);

}  // namespace quarnet::factory::funnel
