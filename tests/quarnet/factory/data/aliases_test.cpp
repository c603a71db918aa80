#include "quarnet/factory/data/aliases.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quarnet::factory::data {
namespace {

// Every root is its own alias, no alias is listed twice, and every name is upper case: a symbol
// matched by its upper-cased root then always lands on a root.
TEST(Aliases, RootsAreFixedPointsAndKeysUnique) {
  std::set<std::string_view> keys;
  for (const auto& [alias, root] : ALIASES) {
    SCOPED_TRACE(std::string(alias));
    EXPECT_TRUE(keys.insert(alias).second);
    EXPECT_EQ(alias_root(root), root);
    for (char c : alias) EXPECT_FALSE(c >= 'a' && c <= 'z');
  }
  EXPECT_EQ(alias_root("OURO"), "XAUUSD");
  EXPECT_EQ(alias_root("gold"), std::nullopt);  // callers upper-case first
  EXPECT_EQ(alias_root("EURUSD"), std::nullopt);
}

}  // namespace
}  // namespace quarnet::factory::data
