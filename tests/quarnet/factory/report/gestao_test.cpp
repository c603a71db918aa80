// Management rules replayed over pooled trade rows: the cap on open trades and the pause after a
// run of losses.
#include "quarnet/factory/report/gestao.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace rp = quarnet::factory::report;
using quarnet::py::Json;

namespace {

// A row from "entry|exit|pnl" (times as "YYYY-MM-DD HH:MM"; an empty time leaves the key out; pnl
// "-" leaves it out).
Json row(const std::string& e, const std::string& x, const std::string& pnl, int id) {
  // The id is the row's position in the input, which lets a case name the accepted trades by
  // number.
  Json r = Json::object();
  if (!e.empty()) r["entry_time"] = e;
  if (!x.empty()) r["exit_time"] = x;
  if (pnl != "-") r["pnl"] = std::stod(pnl);
  r["id"] = id;
  return r;
}

// One replay: the rules in g, the rows as text and the trades that must be left. teto caps the
// trades open at once, and pausa_k losses in a run stop new entries for pausa_d days. A setting
// left out of g counts as 0, which means no rule.
struct Caso {
  const char* nome;
  Json g;
  std::vector<std::vector<std::string>> rows;  // entry, exit, pnl
  std::vector<int> aceitos;                    // ids, in the returned order
};

// Entries and exits are replayed in time order, and at the same minute entries come first. That is
// why a trade entering as another exits is refused under teto 1, and why rows without times all
// enter before any of them exits. Only an exit can add to the run of losses, so a pause never
// touches trades already open.
TEST(AplicarGestao, CapAndPauseCases) {
  // In the 3-day pause the second loss exits on 2024-03-05 at 14:00. The pause counts whole dates,
  // 5 + 3 = 8, and drops the hour: the entry at 23:59 on the 7th is refused, the one at 00:00 on
  // the 8th accepted. In the int() case the rules become teto 2, pausa_k 1, pausa_d 1: row 2 finds
  // two trades open, row 3 falls in the pause begun by the 10:00 loss, and row 4 enters the next
  // day, leaving 0, 1, 4.
  const std::vector<Caso> casos = {
      {"no rule: the input unchanged, overlaps included",
       Json{{"teto", 0}, {"pausa_k", 0}, {"pausa_d", 5}},
       {{"2024-03-05 10:00", "2024-03-05 12:00", "-5"}, {"2024-03-04 10:00", "2024-03-06 10:00", "1"}},
       {0, 1}},
      {"teto 1, two entries at the same minute: the first row wins",
       Json{{"teto", 1}},
       {{"2024-03-05 10:00", "2024-03-05 11:00", "1"}, {"2024-03-05 10:00", "2024-03-05 12:00", "1"}},
       {0}},
      {"teto 1: an entry at the minute of an exit comes first and is refused",
       Json{{"teto", 1}},
       {{"2024-03-05 09:00", "2024-03-05 10:00", "1"}, {"2024-03-05 10:00", "2024-03-05 11:00", "1"}},
       {0}},
      {"teto 1: a trade opened and closed in one minute blocks nothing later",
       Json{{"teto", 1}},
       {{"2024-03-05 09:00", "2024-03-05 09:00", "1"}, {"2024-03-05 09:30", "2024-03-05 11:00", "1"}},
       {0, 1}},
      {"pausa 2 losses, 3 days: entries before 2024-03-08 refused",
       Json{{"pausa_k", 2}, {"pausa_d", 3}},
       {{"2024-03-05 09:00", "2024-03-05 10:00", "-1"},
        {"2024-03-05 11:00", "2024-03-05 14:00", "-2"},
        {"2024-03-05 15:00", "2024-03-05 16:00", "5"},
        {"2024-03-06 09:00", "2024-03-06 10:00", "5"},
        {"2024-03-07 23:59", "2024-03-08 01:00", "5"},
        {"2024-03-08 00:00", "2024-03-08 01:00", "5"},
        {"2024-03-08 02:00", "2024-03-08 03:00", "5"}},
       {0, 1, 5, 6}},
      {"pausa_d 0 refuses nothing",
       Json{{"pausa_k", 2}, {"pausa_d", 0}},
       {{"2024-03-05 09:00", "2024-03-05 10:00", "-1"},
        {"2024-03-05 11:00", "2024-03-05 14:00", "-2"},
        {"2024-03-05 15:00", "2024-03-05 16:00", "5"}},
       {0, 1, 2}},
      {"a win between two losses resets the run",
       Json{{"pausa_k", 2}, {"pausa_d", 10}},
       {{"2024-03-01 09:00", "2024-03-01 10:00", "-1"},
        {"2024-03-02 09:00", "2024-03-02 10:00", "1"},
        {"2024-03-03 09:00", "2024-03-03 10:00", "-1"},
        {"2024-03-04 09:00", "2024-03-04 10:00", "1"}},
       {0, 1, 2, 3}},
      {"pnl 0 and a missing pnl are losses",
       Json{{"pausa_k", 2}, {"pausa_d", 2}},
       {{"2024-03-01 09:00", "2024-03-01 10:00", "0"},
        {"2024-03-01 11:00", "2024-03-01 12:00", "-"},
        {"2024-03-02 09:00", "2024-03-02 10:00", "1"},
        {"2024-03-03 09:00", "2024-03-03 10:00", "1"}},
       {0, 1, 3}},
      {"rows without times: all entries first, so teto k keeps the first k rows",
       Json{{"teto", 2}, {"pausa_k", 1}, {"pausa_d", 9}},
       {{"", "", "-1"}, {"", "", "-1"}, {"", "", "-1"}},
       {0, 1}},
      {"a negative teto refuses every trade",
       Json{{"teto", -1}},
       {{"2024-03-01 09:00", "2024-03-01 10:00", "1"}},
       {}},
      {"a negative pausa_k pauses at the first loss",
       Json{{"pausa_k", -1}, {"pausa_d", 2}},
       {{"2024-03-01 09:00", "2024-03-01 10:00", "-1"},
        {"2024-03-02 09:00", "2024-03-02 10:00", "1"},
        {"2024-03-03 09:00", "2024-03-03 10:00", "1"}},
       {0, 2}},
      {"a negative pausa_d pauses nothing",
       Json{{"pausa_k", 1}, {"pausa_d", -3}},
       {{"2024-03-01 09:00", "2024-03-01 10:00", "-1"}, {"2024-03-01 11:00", "2024-03-01 12:00", "1"}},
       {0, 1}},
      {"the result is in entry order, not exit order",
       Json{{"teto", 5}},
       {{"2024-03-02 09:00", "2024-03-02 10:00", "1"}, {"2024-03-01 09:00", "2024-03-05 10:00", "1"}},
       {1, 0}},
      {"values read as int(): 2.7 is 2, \"1\" is 1, true is 1",
       Json{{"teto", 2.7}, {"pausa_k", "1"}, {"pausa_d", true}},
       {{"2024-03-01 09:00", "2024-03-01 10:00", "-1"},
        {"2024-03-01 09:30", "2024-03-01 11:00", "1"},
        {"2024-03-01 09:45", "2024-03-01 11:00", "1"},
        {"2024-03-01 12:00", "2024-03-01 13:00", "1"},
        {"2024-03-02 09:00", "2024-03-02 13:00", "1"}},
       {0, 1, 4}},
      {"an exit time that is no date starts no pause",
       Json{{"pausa_k", 1}, {"pausa_d", 5}},
       {{"2024-02-29 09:00", "2024-02-30 10:00", "-1"}, {"2024-03-01 10:00", "2024-03-01 12:00", "1"}},
       {0, 1}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + " " + c.g.dump());
    Json rows = Json::array();
    int id = 0;
    for (const auto& r : c.rows) rows.push_back(row(r[0], r[1], r[2], id++));
    const Json out = rp::aplicar_gestao(rows, c.g);
    std::vector<int> ids;
    for (const auto& r : out) ids.push_back(r["id"]);
    // Comparing the lists whole checks the order of the result as well as the choice of trades.
    EXPECT_EQ(ids, c.aceitos);
  }
}

// Random pooled rows on a coarse time grid against the Python replay (fixture made by
// tests/fixtures/report/make_gestao_reference.py).
TEST(AplicarGestao, MatchesTheReferenceReplay) {
  const Json cases = quarnet::py::loads(
      quarnet::testing::read_text(quarnet::testing::fixture("report/gestao_reference.json")));
  // Without this floor an empty or cut fixture would pass, as the loop would have little to
  // compare.
  ASSERT_GE(cases.size(), 40u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["g"].dump() + " over " + std::to_string(c["rows"].size()) + " rows");
    std::vector<int> ids;
    for (const auto& r : rp::aplicar_gestao(c["rows"], c["g"])) ids.push_back(r["id"]);
    EXPECT_EQ(ids, c["aceitos"].get<std::vector<int>>());
  }
}

TEST(AplicarGestao, SettingsThatAreNoWholeNumberAreRefused) {
  const Json rows = Json::array({row("2024-03-01 09:00", "2024-03-01 10:00", "1", 0)});
  // The text "2.5" is refused although the number 2.7 is accepted and cut to 2: as in Python,
  // int() takes text only when it spells a whole number. NaN has no whole part, so it fails too.
  for (const Json& g : {Json{{"teto", "abc"}}, Json{{"pausa_k", "2.5"}}, Json{{"teto", std::nan("")}}}) {
    SCOPED_TRACE(g.dump());
    EXPECT_THROW(rp::aplicar_gestao(rows, g), quarnet::py::ValueError);
  }
  EXPECT_THROW(rp::aplicar_gestao(rows, Json{{"pausa_d", Json::array({1})}}), quarnet::py::TypeError);
  // Null, empty text and false all read as 0 before any conversion is tried, so no rule applies
  // and the rows come back equal.
  EXPECT_EQ(rp::aplicar_gestao(rows, Json{{"teto", nullptr}, {"pausa_k", ""}, {"pausa_d", false}}), rows);
  EXPECT_EQ(rp::aplicar_gestao(rows, Json::object()), rows);
}

TEST(AplicarGestao, APauseEndingBeyondTheCalendarIsAnError) {
  // The loss exits on 9999-12-30, and five days more pass 9999-12-31, the last date Python's
  // calendar holds. The error comes even though no later trade exists that the pause could refuse.
  const Json rows = Json::array({row("9999-12-30 09:00", "9999-12-30 10:00", "-1", 0)});
  EXPECT_THROW(rp::aplicar_gestao(rows, Json{{"pausa_k", 1}, {"pausa_d", 5}}), quarnet::py::OverflowError);
}

}  // namespace
