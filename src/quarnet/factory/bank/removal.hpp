#pragma once
// What the bank keeps of rows that left it. An id the bank gave is never given again, even when
// its row was the newest and went (SQLite alone gives the freed largest id to the next insert): a
// screen, a clipboard or a bank item naming an id always means the row it was given to. And for a
// while after a strategy went, the bank keeps why: a trader deleted it, a funnel stage refused it
// while its factory mined, or its refined daughter replaced it.
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/py/described.hpp"
#include "quarnet/sqlite/connection.hpp"

namespace quarnet::factory::bank {

enum class RemovalCause : uint8_t { Deleted, Funnel, Refinement, Other };
inline constexpr std::array<std::pair<RemovalCause, std::string_view>, 3> REMOVAL_CAUSE_TEXTS{{
    {RemovalCause::Deleted, "apagada"},
    {RemovalCause::Funnel, "funil"},
    {RemovalCause::Refinement, "refino"},
}};
constexpr const auto& texts_of(RemovalCause) { return REMOVAL_CAUSE_TEXTS; }

// Why strategies leave the bank. `stage`: the funnel stage that refused them (Funnel); `daughter`:
// the id of the refined daughter that took the place of its parent (Refinement).
struct Removal {
  RemovalCause cause = RemovalCause::Deleted;
  std::string stage;
  int64_t daughter = 0;

  static Removal by_funnel(std::string stage) { return {RemovalCause::Funnel, std::move(stage), 0}; }
  static Removal by_refinement(int64_t daughter) { return {RemovalCause::Refinement, "", daughter}; }
};

// One strategy that went, as the bank recorded it.
struct StrategyRemoval {
  int64_t strategy_id = 0;
  int64_t run_id = 0;
  Removal why;
  std::string removed_at;  // the store's time text
};

// How many removals the bank remembers: the newest ones; older ones are forgotten as new ones come.
inline constexpr int64_t REMOVALS_KEPT = 50000;

// The tables of both records (the layout of a new bank and an upgrade step of an older one).
extern const std::string REMOVAL_TABLES;

// Both functions below first make the two tables where they are missing (an upgrade that could
// not run when the bank opened), inside the caller's transaction when one is open; a failure to
// make them is the write's own (sqlite::OperationalError: busy, full).

// Records, inside the caller's transaction, the largest id `table` ("runs" or "strategies") holds
// now as given, before rows of it are deleted.
void keep_highest_id(sqlite::Connection& con, std::string_view table);

// The value an insert into `table` ("runs" or "strategies") gives its `id` column: one past both
// the largest id it holds and the largest it ever gave. SQL text, evaluated inside the insert.
// i18n::ErroDeTela 507 "erro.ids_esgotados" {arquivo} when the largest id SQLite holds is taken
// (held or given): the bank has no id left it never gave, and nothing new can go in.
std::string next_id(sqlite::Connection& con, std::string_view table);

// Whether `e` is next_id's refusal: no write that makes a row can succeed on this bank any more.
bool ids_esgotados(const std::exception& e);

}  // namespace quarnet::factory::bank
