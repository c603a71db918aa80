#pragma once

namespace quarnet {
// The program's version text and the date of this version (year-month-day).
inline constexpr const char* kVersion = "2.1.1";
inline constexpr const char* kVersionDate = "2026-12-02";
}  // namespace quarnet
