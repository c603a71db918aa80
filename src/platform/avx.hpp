#pragma once
// Predicates for the AVX packed-double compare (VCMPPD's immediate), by name. All are ordered and
// quiet: a NaN on either side compares false and raises nothing, as the scalar comparisons do.
namespace quarnet::platform::avx {

inline constexpr int kLtOq = 0x11;
inline constexpr int kLeOq = 0x12;
inline constexpr int kGeOq = 0x1D;
inline constexpr int kGtOq = 0x1E;

}  // namespace quarnet::platform::avx
