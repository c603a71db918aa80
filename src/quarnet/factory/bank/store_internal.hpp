#pragma once
// Pieces shared by the source files of the bank (not part of its interface).
#include <filesystem>

#include "quarnet/factory/bank/store.hpp"
#include "quarnet/sqlite/transaction.hpp"

namespace quarnet::factory::bank {

template <class F>
auto Databank::escrita(F&& f) -> decltype(f()) {
  exigir_o_mesmo_arquivo();
  try {
    sqlite::Transaction escopo(*con_);  // rolls back a failed write it began; f() commits its own
    return f();
  } catch (const sqlite::DatabaseError&) {
    exigir_o_mesmo_arquivo();  // a write refused because the file was replaced says so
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
    subida_pendente_ = true;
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

// The sort column of the strategy lists: one of four words, "retdd" for anything else (only these
// words ever enter a statement).
inline std::string_view coluna_de_ordem(std::string_view order_by) {
  for (std::string_view c : {"retdd", "pf", "net", "n_trades"})
    if (order_by == c) return c;
  return "retdd";
}

// A set value as text ("" when not set): text unchanged, numbers in decimal.
std::string texto_ou_vazio(const Json& v);

// Renames `arquivo` aside as "<arquivo><sufixo>-YYYYmmdd-HHMMSS" (UTC; "-2", "-3"... when taken)
// and returns the new path; std::filesystem::filesystem_error when the rename fails.
std::filesystem::path separar_com_carimbo(const std::string& arquivo, const std::string& sufixo);

}  // namespace detail

}  // namespace quarnet::factory::bank
