// The magic number of an exported strategy, formed from the bank's identity and the strategy's
// number.
#include "quarnet/factory/codegen/mql5/magico.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mq = quarnet::factory::codegen::mql5;

namespace {

constexpr const char* kBancoA = "0123456789abcdef0123456789abcdef";
constexpr const char* kBancoB = "fedcba9876543210fedcba9876543210";

// Pinned: a changed formula would move every advisor already trading onto another number, and it
// would no longer see its own positions.
TEST(Mql5Magico, StableBankPartThenTheStrategysDigits) {
  struct Caso {
    const char* label;
    const char* banco;
    int64_t numero, magico;
  };
  const Caso casos[] = {
      {"strategy 812 of bank A", kBancoA, 812, 2985238000000812},
      {"strategy 813 of bank A", kBancoA, 813, 2985238000000813},
      {"strategy 812 of bank B", kBancoB, 812, 7714022000000812},
      {"a number past the digits kept", kBancoA, 1'000'000'005, 2985238000000005},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(mq::numero_magico(c.banco, c.numero), c.magico);
  }
}

// Every magic number is a positive whole number below 2^53, the bank part never 0, so none
// collides with the numbers exported before (5000000 plus the strategy's number).
TEST(Mql5Magico, InTheRangeOfEveryBank) {
  for (const std::string banco : {"", "x", kBancoA, kBancoB, "00000000000000000000000000000000"}) {
    SCOPED_TRACE(banco);
    const int64_t parte = mq::parte_do_banco(banco);
    EXPECT_GE(parte, 1);
    EXPECT_LE(parte, mq::PARTES_DE_BANCO);
    for (int64_t numero : {int64_t{0}, int64_t{1}, int64_t{999'999'999}}) {
      const int64_t m = mq::numero_magico(banco, numero);
      EXPECT_GE(m, mq::NUMEROS_POR_BANCO);
      EXPECT_LT(m, int64_t{1} << 53);
      EXPECT_EQ(m % mq::NUMEROS_POR_BANCO, numero);
    }
  }
}

}  // namespace
