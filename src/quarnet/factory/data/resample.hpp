#pragma once
// Aggregation of a price series into bars of a longer timeframe (bins aligned to midnight of the
// series' own clock, closed on the left, labelled with their start).
#include <string_view>

#include "quarnet/factory/data/ohlcv.hpp"

namespace quarnet::factory::data {

// How a bin's spread is taken from its bars' spreads.
enum class SpreadDoBin { media, mediana };

// open first, high max, low min, close last, volume sum, spread mean (or median), missing values
// skipped; bins without bars or without any open are dropped. Bars whose time is NaT belong to no bin.
// ErroDeTela "erro.reamostra_tf" {tf, suportados} for a name outside M1..D1 (case-sensitive), then
// "erro.reamostra_sem_tempo" {tf} for a series without time.
Ohlcv resample_ohlcv(const OhlcvView& s, std::string_view target_tf, SpreadDoBin spread = SpreadDoBin::media);

// "D1, H1, H4, M1, M15, M30, M5": the supported names sorted as text.
std::string supported_timeframes_text();

}  // namespace quarnet::factory::data
