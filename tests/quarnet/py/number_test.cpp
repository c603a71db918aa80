/*
 * Checks that number handling gives Python's results: shortest text of doubles, both kinds of
 * rounding, reading texts as numbers, floor division and formatting. Most tests walk a fixture
 * table whose doubles are stored as bit patterns, so that no decimal reading blurs the input, and
 * compare results bit for bit or as text. Others use fixed seeds to generate values, checking them
 * against exact decimal text or against a digest of the expected lines. Named cases beside the
 * tables pin down ties, limits and errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <openssl/evp.h>

#include "py_fixtures.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::py {
namespace {

using test::bits_of;
using test::from_bits;
using test::load_fixture;

TEST(PyRepr, MatchesPythonOverThousandsOfDoubles) {
  auto fx = load_fixture("repr.json");
  ASSERT_GT(fx.size(), 5000u);
  int failures = 0;
  for (const auto& c : fx) {
    const double x = from_bits(c[0]);
    // The counter goes up on each mismatch, but only the first 19 are printed; the final check
    // still sees the full count.
    if (repr(x) != c[1].get<std::string>() && ++failures < 20)
      ADD_FAILURE() << c[0] << ": " << repr(x) << " != " << c[1];
  }
  EXPECT_EQ(failures, 0);
}

// Values of a few decimals (what round() hands to the writers) on both sides of the limits where
// the shortest digits are read off the scaled integer: four decimals, 1e11, 1e-4; and values whose
// digits the general search must give.
TEST(PyRepr, ShortDecimalsAroundTheirLimits) {
  const struct {
    double x;
    const char* want;
  } cases[] = {
      {0.0001, "0.0001"},
      {0.00015, "0.00015"},
      {0.0005, "0.0005"},
      {0.00009999999999999999, "9.999999999999999e-05"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {123.45, "123.45"},
      {2.675, "2.675"},
      {-0.1, "-0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234.56785, "1234.56785"},
      {99999999999.5, "99999999999.5"},
      {99999999999.9999, "99999999999.9999"},
      {100000000000.0, "100000000000.0"},
      {100000000000.25, "100000000000.25"},
      {4503599627370495.5, "4503599627370495.5"},
      {9007199254740994.0, "9007199254740994.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(repr(c.x), c.want);
  }
}

TEST(PyRepr, SpecialValues) {
  EXPECT_EQ(repr(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(repr(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(repr(-0.0), "-0.0");
  EXPECT_EQ(repr(2.0), "2.0");
  EXPECT_EQ(repr(1e-5), "1e-05");
  EXPECT_EQ(repr(1e16), "1e+16");
  EXPECT_STREQ(str(true), "True");
  EXPECT_STREQ(str(false), "False");
}

TEST(PyRound, MatchesPythonIncludingTies) {
  auto fx = load_fixture("round.json");
  int failures = 0;
  for (const auto& c : fx["round"]) {
    const double x = from_bits(c[0]);
    const int n = c[1];
    const std::string want = c[2];
    // The third column is either this error name or the bits of the result, so the row must end
    // here, before from_bits() reads it.
    if (want == "OverflowError") {
      EXPECT_THROW(round(x, n), OverflowError) << repr(x) << " " << n;
      continue;
    }
    const double got = round(x, n);
    // Comparing bits tells -0.0 from 0.0, which == would not.
    if (bits_of(got) != bits_of(from_bits(want)) && ++failures < 20)
      ADD_FAILURE() << "round(" << repr(x) << ", " << n << ") = " << repr(got) << ", want " << repr(from_bits(want));
  }
  EXPECT_EQ(failures, 0);
  for (const auto& c : fx["round0"]) EXPECT_EQ(round0(from_bits(c[0])), c[1].get<int64_t>()) << c[0];
}

// round(x, n) is by definition the double nearest to the decimal that printf's exact "%.nf" gives.
TEST(PyRound, AgreesWithExactDecimalTextOnRandomValues) {
  uint64_t state = 12345;
  auto next = [&state] {
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on. The fixed start makes
    // each run test the same values.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
  };
  for (int i = 0; i < 50000; ++i) {
    const uint64_t z = next();
    const int n = static_cast<int>(z % 12);
    double x;
    // Four families of values: decimals of up to six places, fractions over a power of two, 53-bit
    // integers scaled by 2^-100 to 2^-21, and raw bit patterns. The second gives exact ties: 1/8
    // is 0.125, halfway between 0.12 and 0.13 at two places.
    switch ((z >> 8) % 4) {
      case 0: x = static_cast<double>(static_cast<int64_t>(next() % 2000001) - 1000000) / std::pow(10.0, z % 7); break;
      case 1: x = static_cast<double>(static_cast<int64_t>(next() % 2000001) - 1000000) / std::ldexp(1.0, static_cast<int>(z % 13)); break;
      case 2: x = std::ldexp(static_cast<double>(next() >> 11), static_cast<int>(z % 80) - 100); break;
      default: x = std::bit_cast<double>(next());
    }
    // Raw bit patterns can be NaN or infinite, and these have no decimal text to compare with.
    if (!std::isfinite(x)) continue;
    const double want = std::strtod(format_fixed(x, n).c_str(), nullptr);
    const double got = round(x, n);
    ASSERT_EQ(bits_of(got), bits_of(want)) << repr(x) << " " << n;
  }
}

TEST(PyRound, NamedTiesAndErrors) {
  // The double written 2.675 lies just below that decimal, so it goes down. 0.125 and 0.375 are
  // stored exactly and are true ties, which go to the even digit: 0.12 and 0.38.
  EXPECT_EQ(round(2.675, 2), 2.67);
  EXPECT_EQ(round(0.125, 2), 0.12);
  EXPECT_EQ(round(0.375, 2), 0.38);
  EXPECT_EQ(round0(2.5), 2);
  EXPECT_EQ(round0(-2.5), -2);
  EXPECT_TRUE(std::isnan(round(NAN, 2)));
  EXPECT_EQ(round(INFINITY, 2), INFINITY);
  try {
    round0(NAN);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "cannot convert float NaN to integer");
  }
  EXPECT_THROW(round0(INFINITY), OverflowError);
  // The result is an int64_t, whose largest value is about 9.22e18.
  EXPECT_THROW(round0(1e19), OverflowError);
}

TEST(PyRoundHalfUp, MatchesDecimalQuantize) {
  auto fx = load_fixture("half_up.json");
  for (const auto& c : fx) {
    const double x = from_bits(c[0]);
    const int n = c[1];
    auto got = quantize_half_up_text(x, n);
    // A null in the table marks an input for which no text is given, and the function must then
    // return an empty optional.
    if (c[2].is_null()) {
      EXPECT_FALSE(got.has_value()) << repr(x) << " " << n;
    } else {
      ASSERT_TRUE(got.has_value()) << repr(x) << " " << n;
      EXPECT_EQ(*got, c[2].get<std::string>()) << repr(x) << " " << n;
    }
  }
}

TEST(PyRoundHalfUp, TextAndValue) {
  // Half-up rounding starts from the shortest decimal text, not the stored binary value, so 2.675
  // becomes 2.68 here where round() gives 2.67. Ties move away from zero, as -0.5 to -1 shows.
  EXPECT_EQ(round_half_up_text(2.675, 2), "2.68");
  EXPECT_EQ(round_half_up_text(0.125, 2), "0.13");
  EXPECT_EQ(round_half_up_text(-0.5, 0), "-1");
  EXPECT_EQ(round_half_up_text(0.1, 2), "0.10");
  EXPECT_EQ(round_half_up_text(9.995, 2), "10.00");
  EXPECT_EQ(round_half_up_text(1e30, 2), "1000000000000000000000000000000.00");  // no digit limit here
  // Negative places round to the left of the point: 1250 is 12.5 hundreds, which goes up to 13
  // hundreds.
  EXPECT_EQ(round_half_up_text(1250.0, -2), "1300");
  EXPECT_EQ(round_half_up_decimal(2.675, 2), 2.68);
  EXPECT_EQ(round_half_up_decimal(1.005, 2), 1.01);
  EXPECT_TRUE(std::isnan(round_half_up_decimal(NAN, 2)));
}

TEST(PyIntOf, TextsAsPython) {
  auto fx = load_fixture("parse.json");
  for (const auto& c : fx["int"]) {
    const std::string t = c[0];
    // A null third column means that the text is valid and the second holds its value; otherwise
    // the third is the exact error message.
    if (c[2].is_null()) {
      EXPECT_EQ(int_of(t), c[1].get<int64_t>()) << t;
    } else {
      try {
        int_of(t);
        ADD_FAILURE() << "accepted " << t;
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c[2].get<std::string>()) << t;
      }
    }
  }
  // This is 2^63, one more than an int64_t holds: the text is a valid integer, so the error is
  // about range and not about syntax.
  EXPECT_THROW(int_of("9223372036854775808"), OverflowError);
}

TEST(PyIntOf, RealsTruncateTowardZero) {
  EXPECT_EQ(int_of(2.9), 2);
  EXPECT_EQ(int_of(-2.9), -2);
  EXPECT_EQ(int_of(-0.0), 0);
  EXPECT_THROW(int_of(NAN), ValueError);
  EXPECT_THROW(int_of(-INFINITY), OverflowError);
}

TEST(PyFloatOf, TextsAsPython) {
  auto fx = load_fixture("parse.json");
  for (const auto& c : fx["float"]) {
    const std::string t = c[0];
    if (c[2].is_null()) {
      const double want = from_bits(c[1]);
      const double got = float_of(t);
      // NaN has many bit patterns, so here only being NaN is required.
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << t;
      else
        EXPECT_EQ(bits_of(got), bits_of(want)) << t;
    } else {
      try {
        float_of(t);
        ADD_FAILURE() << "accepted " << t;
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c[2].get<std::string>()) << t;
      }
    }
  }
}

// Random short texts: the same value or the same error text as Python's int() and float().
TEST(PyFloatOf, RandomTextsAsPython) {
  auto fx = load_fixture("parse.json");
  ASSERT_GT(fx["random_texts"].size(), 1000u);
  for (const auto& c : fx["random_texts"]) {
    const std::string t = c[0];
    // The int() column takes three forms: a string with the value, an array with the error message
    // at index 1, or "big". A "big" row enters neither branch, so int_of() is not called for it.
    if (c[1].is_string() && c[1] != "big") {
      EXPECT_EQ(int_of(t), std::stoll(c[1].get<std::string>())) << str_repr(t);
    } else if (c[1].is_array()) {
      try {
        int_of(t);
        ADD_FAILURE() << "int() accepted " << str_repr(t);
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c[1][1].get<std::string>());
      }
    }
    if (c[2].is_string()) {
      const double want = from_bits(c[2]);
      const double got = float_of(t);
      EXPECT_TRUE(bits_of(got) == bits_of(want) || (std::isnan(got) && std::isnan(want))) << str_repr(t);
    } else {
      try {
        float_of(t);
        ADD_FAILURE() << "float() accepted " << str_repr(t);
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c[2][1].get<std::string>());
      }
    }
  }
}

TEST(PyFloorDivMod, IntegersAsPython) {
  auto fx = load_fixture("parse.json");
  for (const auto& c : fx["int_div"]) {
    const int64_t a = c[0], b = c[1];
    EXPECT_EQ(floordiv(a, b), c[2].get<int64_t>()) << a << " // " << b;
    EXPECT_EQ(mod(a, b), c[3].get<int64_t>()) << a << " % " << b;
  }
  // The quotient is rounded down to -1, so the remainder is -1 + 24 = 23 and takes the divisor's
  // sign, unlike C++'s %, which gives -1.
  EXPECT_EQ(mod(int64_t{-1}, int64_t{24}), 23);
  EXPECT_THROW(floordiv(int64_t{1}, int64_t{0}), ZeroDivisionError);
  EXPECT_THROW(mod(int64_t{1}, int64_t{0}), ZeroDivisionError);
}

TEST(PyFloorDivMod, RealsAsPython) {
  auto fx = load_fixture("parse.json");
  for (const auto& c : fx["float_div"]) {
    const double a = from_bits(c[0]), b = from_bits(c[1]);
    const double q = from_bits(c[2]), r = from_bits(c[3]);
    const double gq = floordiv(a, b), gr = mod(a, b);
    if (std::isnan(q))
      EXPECT_TRUE(std::isnan(gq)) << repr(a) << " // " << repr(b);
    else
      EXPECT_EQ(bits_of(gq), bits_of(q)) << repr(a) << " // " << repr(b) << " = " << repr(gq);
    if (std::isnan(r))
      EXPECT_TRUE(std::isnan(gr)) << repr(a) << " % " << repr(b);
    else
      EXPECT_EQ(bits_of(gr), bits_of(r)) << repr(a) << " % " << repr(b) << " = " << repr(gr);
  }
  // The double 0.1 is slightly more than a tenth, so it fits only nine whole times into 1.0,
  // although 1.0 / 0.1 rounds to 10.0.
  EXPECT_EQ(floordiv(1.0, 0.1), 9.0);
  EXPECT_EQ(mod(-1.0, 24.0), 23.0);
  EXPECT_THROW(floordiv(1.0, 0.0), ZeroDivisionError);
  // A negative zero divisor counts as zero too.
  EXPECT_THROW(mod(1.0, -0.0), ZeroDivisionError);
}

}  // namespace
}  // namespace quarnet::py

namespace quarnet::py {
namespace {

TEST(PyFormat, PercentGAndFixedMatchPython) {
  auto fx = test::load_fixture("format.json");
  for (const auto& c : fx) {
    const double x = test::from_bits(c[0]);
    // The first list holds the texts for the default precision, 3 and 12 digits; the second is
    // indexed by the number of decimals, 0 to 4.
    EXPECT_EQ(format_g(x), c[1][0].get<std::string>()) << repr(x);
    EXPECT_EQ(format_g(x, 3), c[1][1].get<std::string>()) << repr(x);
    EXPECT_EQ(format_g(x, 12), c[1][2].get<std::string>()) << repr(x);
    for (int d = 0; d < 5; ++d) EXPECT_EQ(format_fixed(x, d), c[2][d].get<std::string>()) << repr(x) << " " << d;
  }
  // The sign of a NaN is not written.
  EXPECT_EQ(format_g(-NAN), "nan");
}

}  // namespace
}  // namespace quarnet::py

namespace quarnet::py {
namespace {

// SHA-256 of a stream of lines, as hashlib writes it in hex.
class Digest {
 public:
  // The context is ready for line() as soon as the object exists, and belongs to it until the
  // destructor frees it.
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void line(const std::string& s) {
    EVP_DigestUpdate(ctx_, s.data(), s.size());
    // The newline keeps the line boundaries in the digest: "1" then "23" must not hash like "12"
    // then "3".
    EVP_DigestUpdate(ctx_, "\n", 1);
  }
  // Finishes the digest, so call it once, after the last line; the context takes no more data
  // afterwards.
  std::string hex() {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, md, &n);
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
      // High four bits first: the byte 0xaf gives "a" and then "f".
      out.push_back(d[md[i] >> 4]);
      out.push_back(d[md[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Hundreds of thousands of values checked through a digest of Python's output.
TEST(PyBulk, ReprRoundAndPercentGOverLargeStreams) {
  auto fx = test::load_fixture("bulk.json");
  {
    test::SplitMix sm(99);
    Digest h;
    int count = 0;
    while (count < 200000) {
      const double x = std::bit_cast<double>(sm.next());
      // A skipped NaN is not counted, so the loop draws as many numbers as it takes to hash 200000
      // lines.
      if (std::isnan(x)) continue;
      h.line(repr(x));
      ++count;
    }
    EXPECT_EQ(h.hex(), fx["repr_200000"].get<std::string>());
  }
  test::SplitMix sm(100);
  Digest h, g;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t z = sm.next();
    // The top 53 bits, scaled by 2^-53, give an exact value from 0 up to but not including 1.
    const double u = static_cast<double>(z >> 11) * 0x1p-53;
    // Centring on zero gives both signs, and the low six bits pick a scale from 2^-20 to 2^43. The
    // places come from the bits above those, 0 to 11.
    const double x = std::ldexp(u - 0.5, static_cast<int>(z & 63) - 20);
    const int n = static_cast<int>((z >> 6) % 12);
    h.line(repr(round(x, n)));
    g.line(format_g(x));
  }
  // A digest depends on each line and on their order, so one wrong text fails the whole comparison
  // without showing which value caused it. The seed, the draws and the line format must all stay
  // in step with the fixture.
  EXPECT_EQ(h.hex(), fx["round_100000"].get<std::string>());
  EXPECT_EQ(g.hex(), fx["g_100000"].get<std::string>());
}

}  // namespace
}  // namespace quarnet::py
