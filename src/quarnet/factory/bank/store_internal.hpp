#pragma once
// Pieces shared by the source files of the bank (not part of its interface).
#include "quarnet/factory/bank/store.hpp"

namespace quarnet::factory::bank {

template <class F>
auto Databank::escrita(F&& f) -> decltype(f()) {
  const bool juntou = con_->in_transaction();
  try {
    return f();
  } catch (...) {
    if (!juntou) rollback_quietly();
    throw;
  }
}

template <class F>
bool Databank::guardado(F&& f) {
  try {
    f();
    return true;
  } catch (const sqlite::OperationalError&) {
    rollback_quietly();
    return false;
  }
}

namespace detail {

inline const Json& member(const Json& obj, std::string_view key) {
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// The column of a row as text, "" when null or missing.
inline std::string text_or_empty(const Json& row, std::string_view key) {
  const Json& v = member(row, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace detail

}  // namespace quarnet::factory::bank
