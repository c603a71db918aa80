/*
 * Turns an integer seed of any size into the state of a 128-bit linear congruential generator and
 * draws reals, bounded integers, weighted choices and permutations from it. A seed is held as
 * 32-bit words, lowest first; seed_sequence_state hashes them into eight words, from which
 * seed_from_words builds the state and increment. Draws advance the shared bits_, so the order of
 * calls and the number of values each one consumes decide what later calls return.
 */
#include "quarnet/py/random.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::py {
namespace {

// The A pair drives the hashing of entropy into the pool, the B pair the output of state words.
// Changing a value here changes the streams that existing seeds give.
constexpr uint32_t kInitA = 0x43b0d7e5;
constexpr uint32_t kMultA = 0x931e8875;
constexpr uint32_t kInitB = 0x8b51f9dd;
constexpr uint32_t kMultB = 0x58f38ded;
constexpr uint32_t kMixMultL = 0xca01f9dd;
constexpr uint32_t kMixMultR = 0x4973f715;
constexpr int kXShift = 16;
constexpr std::size_t kPoolSize = 4;

// hash_const advances on each call, so equal values hash differently by position and the order of
// calls is part of the result.
uint32_t hashmix(uint32_t value, uint32_t& hash_const) {
  value ^= hash_const;
  hash_const *= kMultA;
  value *= hash_const;
  value ^= value >> kXShift;
  return value;
}

uint32_t mix(uint32_t x, uint32_t y) {
  uint32_t result = kMixMultL * x - kMixMultR * y;
  result ^= result >> kXShift;
  return result;
}

constexpr unsigned __int128 u128(uint64_t high, uint64_t low) {
  return (static_cast<unsigned __int128>(high) << 64) | low;
}

}  // namespace

// Zero needs its own case because the loop would return no words. 2^32 + 5 gives {5, 1}.
std::vector<uint32_t> seed_words(uint64_t seed) {
  std::vector<uint32_t> w;
  if (seed == 0) return {0u};
  while (seed > 0) {
    w.push_back(static_cast<uint32_t>(seed & 0xffffffffu));
    seed >>= 32;
  }
  return w;
}

// Entropy shorter than the pool is padded with zeros, so {5} and {5, 0} give the same state.
std::vector<uint32_t> seed_sequence_state(std::span<const uint32_t> entropy, std::size_t n_words) {
  uint32_t pool[kPoolSize];
  uint32_t hash_const = kInitA;
  for (std::size_t i = 0; i < kPoolSize; ++i) {
    pool[i] = hashmix(i < entropy.size() ? entropy[i] : 0u, hash_const);
  }
  // The pool is updated in place: later sources are read after earlier rounds have changed them,
  // so the loops cannot be reordered.
  for (std::size_t src = 0; src < kPoolSize; ++src) {
    for (std::size_t dst = 0; dst < kPoolSize; ++dst) {
      if (src != dst) pool[dst] = mix(pool[dst], hashmix(pool[src], hash_const));
    }
  }
  for (std::size_t src = kPoolSize; src < entropy.size(); ++src) {
    for (std::size_t dst = 0; dst < kPoolSize; ++dst) {
      pool[dst] = mix(pool[dst], hashmix(entropy[src], hash_const));
    }
  }
  std::vector<uint32_t> state(n_words);
  uint32_t hc = kInitB;
  // The pool is read cyclically, but hc moves on each time, so state[4] is not a copy of state[0]
  // although both come from pool[0].
  for (std::size_t i = 0; i < n_words; ++i) {
    uint32_t v = pool[i % kPoolSize];
    v ^= hc;
    hc *= kMultB;
    v *= hc;
    v ^= v >> kXShift;
    state[i] = v;
  }
  return state;
}

// ---- Seeds of any size ----------------------------------------------------------------------------
namespace {

// Magnitudes: 32-bit words, lowest first, no high zero words (zero is {0}).
using Words = std::vector<uint32_t>;

void trim(Words& w) {
  while (w.size() > 1 && w.back() == 0) w.pop_back();
}

Words mul_add(const Words& a, uint32_t mul, uint32_t add) {
  Words out;
  uint64_t carry = add;
  for (uint32_t x : a) {
    // Cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is below 2^64, and the carry left over fits one
    // word.
    const uint64_t v = static_cast<uint64_t>(x) * mul + carry;
    out.push_back(static_cast<uint32_t>(v));
    carry = v >> 32;
  }
  if (carry) out.push_back(static_cast<uint32_t>(carry));
  trim(out);
  return out;
}

// a - b for a >= b (b a single word).
Words sub_small(Words a, uint32_t b) {
  uint64_t borrow = b;
  for (auto& x : a) {
    // Both operands are below 2^32, so the top bit of v is set exactly when the subtraction
    // wrapped. {0, 1} - 1 becomes {0xffffffff, 0}, which trim cuts to one word.
    const uint64_t v = static_cast<uint64_t>(x) - borrow;
    x = static_cast<uint32_t>(v);
    borrow = (v >> 63) ? 1 : 0;
    if (!borrow) break;
  }
  trim(a);
  return a;
}

// Relies on trimmed words: more than one word means at least 2^32, above any b.
bool less_than_small(const Words& a, uint32_t b) { return a.size() == 1 && a[0] < b; }

}  // namespace

Seed::Seed(int64_t value) : negative_(value < 0) {
  // Negating in unsigned arithmetic gives the lowest int64 its magnitude 2^63, where signed
  // negation would overflow.
  const uint64_t m = negative_ ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  words_ = seed_words(m);
}

Seed Seed::of_unsigned(uint64_t value) {
  Seed out;
  out.words_ = seed_words(value);
  return out;
}

// int_text_of has already dropped blanks, underscores and leading zeros and turned "-0" into "0",
// so a zero never gets the sign here.
Seed Seed::parse(std::string_view text) {
  const std::string digits = int_text_of(text);
  Seed out;
  out.negative_ = digits[0] == '-';
  Words w{0u};
  for (std::size_t i = out.negative_ ? 1 : 0; i < digits.size(); ++i) {
    w = mul_add(w, 10u, static_cast<uint32_t>(digits[i] - '0'));
  }
  out.words_ = std::move(w);
  return out;
}

Seed Seed::times_plus(uint32_t mul, uint32_t add) const {
  Seed out;
  const Words scaled = mul_add(words_, mul, 0u);
  // With a negative seed the magnitudes are subtracted, the larger deciding the sign: -3 * 2 + 10
  // has 6 < 10 and gives 4, -3 * 2 + 4 gives magnitude 2 and stays negative.
  if (!negative_) {
    out.words_ = mul_add(scaled, 1u, add);
  } else if (less_than_small(scaled, add)) {  // -|a|*mul + add >= 0
    out.words_ = Words{add - scaled[0]};
  } else {
    out.words_ = sub_small(scaled, add);
    // -3 * 2 + 6 ends at zero, which must lose its sign or Generator would reject it as negative.
    out.negative_ = !(out.words_.size() == 1 && out.words_[0] == 0);
  }
  return out;
}

std::string Seed::str() const {
  Words w = words_;
  std::string digits;
  while (!(w.size() == 1 && w[0] == 0)) {
    // Divide by 10^9, keeping the remainder as nine digits.
    uint64_t rem = 0;
    for (std::size_t i = w.size(); i-- > 0;) {
      // rem is below 10^9, so cur fits 64 bits and its quotient fits one word.
      const uint64_t cur = (rem << 32) | w[i];
      w[i] = static_cast<uint32_t>(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    trim(w);
    // All nine digits are written, zeros included, to keep the chunks aligned: 1000000007 yields 7
    // and eight zeros, then 1 and eight zeros. The surplus zeros end up at the back.
    for (int k = 0; k < 9; ++k) {
      digits.push_back(static_cast<char>('0' + rem % 10));
      rem /= 10;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits.empty()) digits = "0";
  if (negative_) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

Generator::Generator(const Seed& seed) : Generator(uint64_t{0}) {
  if (seed.negative()) throw ValueError("expected non-negative integer");
  seed_from_words(seed.words());
}

Generator::Generator(uint64_t seed) { seed_from_words(seed_words(seed)); }

void Generator::seed_from_words(std::span<const uint32_t> words) {
  bits_.has_uint32 = false;
  bits_.uinteger = 0;
  const auto s = seed_sequence_state(words, 8);  // four uint64 words, read little-endian
  uint64_t v[4];
  for (int i = 0; i < 4; ++i) v[i] = static_cast<uint64_t>(s[2 * i]) | (static_cast<uint64_t>(s[2 * i + 1]) << 32);
  const unsigned __int128 initstate = u128(v[0], v[1]);
  const unsigned __int128 initseq = u128(v[2], v[3]);
  bits_.state = 0;
  // The low bit is forced to one because the generator reaches its full period only with an odd
  // increment.
  bits_.inc = (initseq << 1u) | 1u;
  // From state 0 this step yields inc itself; initstate is added between the two steps, so their
  // order matters.
  bits_.state = bits_.state * Bits::kMultiplier + bits_.inc;
  bits_.state += initstate;
  bits_.state = bits_.state * Bits::kMultiplier + bits_.inc;
}

Generator Generator::from_seed(int64_t seed) {
  // Checked before the cast, which would turn -1 into 2^64 - 1.
  if (seed < 0) throw ValueError("expected non-negative integer");
  return Generator(static_cast<uint64_t>(seed));
}

double Generator::uniform(double low, double high) {
  // numpy's checks, in its order: a range that is not finite, then a negative one.
  const double range = high - low;
  // Also catches finite bounds whose difference overflows, such as -1e308 and 1e308.
  if (!std::isfinite(range)) throw OverflowError("high - low range exceeds valid bounds");
  if (range < 0) throw ValueError("high - low < 0");
  const double r = low + range * next_double();
  if (trace) trace->push_back({"uniform", low, high, r});
  return r;
}

void Generator::random_fill(std::span<double> out) {
  Bits bits = bits_;
  for (double& x : out) x = bits.next_double();
  // Without this write-back the next draw would repeat the block just produced.
  bits_ = bits;
  if (trace) {
    for (double x : out) trace->push_back({"random", 0, 1, x});
  }
}

void Generator::skip(uint64_t n) {
  const Bits::Jump j = bits_.jump_far(n);
  bits_.state = bits_.state * j.mult + j.add;
}

Generator::Ahead::Ahead(const Generator& g) : state_(g.bits_.state), inc_(g.bits_.inc) {
  Bits::Jump j{1, 0};
  for (uint64_t k = 0; k < kNear; ++k) {
    // Composes one more step onto the jump so far, so near_[k] advances a state by k + 1 steps.
    j = {j.mult * Bits::kMultiplier, j.add * Bits::kMultiplier + inc_};
    near_[k] = j;
  }
}

Generator::Ahead::Cursor Generator::Ahead::at(uint64_t index) const {
  Bits b;
  b.inc = inc_;
  const Bits::Jump j = b.jump_far(index);
  return {state_ * j.mult + j.add, index};
}

void Generator::uniform_fill(std::span<double> out, double low, double high) {
  const double range = high - low;
  if (!std::isfinite(range)) throw OverflowError("high - low range exceeds valid bounds");
  if (range < 0) throw ValueError("high - low < 0");
  for (double& x : out) x = low + range * next_double();
  if (trace) {
    for (double x : out) trace->push_back({"uniform", low, high, x});
  }
}

int64_t Generator::integers(int64_t low, int64_t high) {
  const int64_t r = bounded(low, high);
  if (trace) trace->push_back({"integers", static_cast<double>(low), static_cast<double>(high), static_cast<double>(r)});
  return r;
}

int64_t Generator::bounded(int64_t low, int64_t high) {
  if (high <= low) throw ValueError("low >= high");
  // Unsigned, since high - low can exceed int64. rng is the largest offset, one less than the
  // count of values.
  const uint64_t rng = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) - 1u;
  const uint64_t off = static_cast<uint64_t>(low);
  // A single possible value consumes no draw.
  if (rng == 0) return low;
  if (rng <= 0xffffffffULL) {
    // Taken apart because excl would wrap to 0.
    if (rng == 0xffffffffULL) return static_cast<int64_t>(off + next_uint32());
    const uint32_t rng32 = static_cast<uint32_t>(rng);
    const uint32_t excl = rng32 + 1u;
    // The high word of draw * excl is the offset. For [-5, 5), excl is 10 and a draw of 3000000000
    // gives offset 6, hence 1.
    uint64_t m = static_cast<uint64_t>(next_uint32()) * excl;
    uint32_t leftover = static_cast<uint32_t>(m & 0xffffffffULL);
    if (leftover < excl) {
      // This is 2^32 mod excl, 6 for excl 10. Redrawing when leftover is below it leaves each
      // offset equally many draws; the division is skipped when leftover >= excl.
      const uint32_t threshold = (std::numeric_limits<uint32_t>::max() - rng32) % excl;
      while (leftover < threshold) {
        m = static_cast<uint64_t>(next_uint32()) * excl;
        leftover = static_cast<uint32_t>(m & 0xffffffffULL);
      }
    }
    return static_cast<int64_t>(off + (m >> 32));
  }
  if (rng == std::numeric_limits<uint64_t>::max()) return static_cast<int64_t>(off + next_uint64());
  const uint64_t excl = rng + 1u;
  unsigned __int128 m = static_cast<unsigned __int128>(next_uint64()) * excl;
  uint64_t leftover = static_cast<uint64_t>(m);
  if (leftover < excl) {
    const uint64_t threshold = (std::numeric_limits<uint64_t>::max() - rng) % excl;
    while (leftover < threshold) {
      m = static_cast<unsigned __int128>(next_uint64()) * excl;
      leftover = static_cast<uint64_t>(m);
    }
  }
  return static_cast<int64_t>(off + static_cast<uint64_t>(m >> 64));
}

std::size_t Generator::choice(std::span<const double> p) {
  if (p.empty()) throw ValueError("a must be a positive integer unless no samples are taken");
  double total = 0.0, comp = 0.0;  // numpy checks the sum with a Kahan sum
  for (double v : p) {
    const double y = v - comp;
    const double t = total + y;
    comp = (t - total) - y;
    total = t;
  }
  // numpy's checks, in its order.
  if (std::isnan(total)) throw ValueError("probabilities contain NaN");
  for (double v : p) {
    if (v < 0.0) throw ValueError("probabilities are not non-negative");
  }
  if (std::fabs(total - 1.0) > std::sqrt(std::numeric_limits<double>::epsilon())) {
    throw ValueError("probabilities do not sum to 1");
  }
  double last = 0.0;
  // A plain sum in the order used for cum below, not the Kahan total, so the last ratio is exactly
  // 1 and the count stays below p.size().
  for (double v : p) last += v;
  const double u = next_double();
  if (trace) trace->push_back({"choice", static_cast<double>(p.size()), 0, u});
  // searchsorted(cdf / cdf[-1], u, side="right"): how many normalised cumulative sums are <= u.
  std::size_t count = 0;
  double cum = 0.0;
  for (double v : p) {
    cum += v;
    // With <=, weights {0, 1} and u = 0 give index 1, so an entry of zero weight is not chosen.
    if (cum / last <= u) ++count; else break;
  }
  return count;
}

std::vector<int64_t> Generator::permutation(int64_t n) {
  std::vector<int64_t> out(static_cast<std::size_t>(n));
  permutation_fill(out);
  return out;
}

void Generator::permutation_fill(std::span<int64_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int64_t>(i);
  shuffle(out);
}

}  // namespace quarnet::py
