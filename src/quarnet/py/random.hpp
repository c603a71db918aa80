#pragma once
// numpy's default_rng: a PCG64 generator seeded through SeedSequence, with the draws the miner and
// the funnel use. Every draw reproduces numpy's output stream bit for bit, so a seed means the same
// strategies here as in any tool that reads our seeds with numpy.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::py {

// SeedSequence(entropy).generate_state(n_words) as numpy computes it (pool of four 32-bit words).
std::vector<uint32_t> seed_sequence_state(std::span<const uint32_t> entropy, std::size_t n_words);
// An integer seed split into 32-bit words, lowest first (numpy's _int_to_uint32_array).
std::vector<uint32_t> seed_words(uint64_t seed);

// A whole number of any size as a seed: Python's ints are unbounded, and numpy's SeedSequence takes
// any non-negative one as its 32-bit words. Negative values are kept (arithmetic on them follows
// Python) and refused only where a generator is seeded.
class Seed {
 public:
  Seed(int64_t value = 0);  // NOLINT: a whole number is a seed
  static Seed of_unsigned(uint64_t value);
  // int(text) of any size; ValueError "invalid literal for int() with base 10: ..." otherwise.
  static Seed parse(std::string_view text);
  bool negative() const { return negative_; }
  // The magnitude's 32-bit words, lowest first ({0} for zero): numpy's _int_to_uint32_array.
  const std::vector<uint32_t>& words() const { return words_; }
  // this * mul + add, exactly.
  Seed times_plus(uint32_t mul, uint32_t add) const;
  // Decimal text, as Python's str().
  std::string str() const;
  bool operator==(const Seed&) const = default;

 private:
  bool negative_ = false;
  std::vector<uint32_t> words_{0u};
};

class Generator {
 public:
  explicit Generator(uint64_t seed);
  // default_rng(seed) of any size; a negative one raises py::ValueError("expected non-negative
  // integer").
  explicit Generator(const Seed& seed);
  // default_rng(seed) for a signed seed: a negative one raises py::ValueError("expected
  // non-negative integer"), as numpy does, instead of standing for some large seed.
  static Generator from_seed(int64_t seed);

  // Optional record of every draw made through the drawing operations below (not the raw
  // outputs), for tests that pin the order and kind of draws.
  struct Draw {
    const char* kind;  // "random", "integers", "uniform", "choice", "shuffle"
    double a = 0, b = 0;
    double result = 0;
  };
  std::vector<Draw>* trace = nullptr;

  // Raw bit-generator outputs.
  uint64_t next_uint64() { return bits_.next_uint64(); }
  uint32_t next_uint32() { return bits_.next_uint32(); }  // numpy's buffered half-words: low, then high
  double next_double() { return bits_.next_double(); }    // (next_uint64 >> 11) / 2^53

  // Generator.random(): a real in [0, 1).
  double random() {
    const double r = next_double();
    if (trace) trace->push_back({"random", 0, 1, r});
    return r;
  }
  // Generator.uniform(low, high): low + (high - low) * random(). A range that is not finite:
  // OverflowError "high - low range exceeds valid bounds"; high < low: ValueError "high - low < 0".
  double uniform(double low, double high);
  // Generator.random(n) and Generator.uniform(low, high, n) into `out`: the same stream as n single
  // draws (and traced as n single draws).
  void random_fill(std::span<double> out);
  void uniform_fill(std::span<double> out, double low, double high);
  // Generator.integers(low, high): an int64 in [low, high), numpy's Lemire bounded draw
  // (32-bit buffered path when the range fits in 32 bits). high <= low: ValueError "low >= high".
  int64_t integers(int64_t low, int64_t high);
  int64_t integers(int64_t high) { return integers(0, high); }
  // Generator.choice(n, p=p): one random() and the count of normalised cumulative sums <= it.
  // p must be non-empty, free of NaN, non-negative and sum to 1 within sqrt(machine epsilon):
  // ValueError with numpy's message otherwise.
  std::size_t choice(std::span<const double> p);
  // Generator.choice(n) without probabilities: integers(0, n).
  std::size_t choice(std::size_t n) { return static_cast<std::size_t>(integers(0, static_cast<int64_t>(n))); }
  // Generator.shuffle / permutation of a 1-d array (Fisher-Yates from the end, numpy's interval draw).
  // Traced as one "shuffle" draw whose `a` is the length.
  template <typename T>
  void shuffle(std::span<T> x) {
    if (trace) trace->push_back({"shuffle", static_cast<double>(x.size()), 0, 0});
    Bits bits = bits_;  // a local copy stays in registers through the loop
    for (std::size_t i = x.size(); i > 1; --i) {
      const std::size_t j = static_cast<std::size_t>(bits.interval(i - 1));
      std::swap(x[i - 1], x[j]);
    }
    bits_ = bits;
  }
  // shuffle(x), then one random() per element of `marks`: marks[i] is whether that draw is at least
  // `limit`. The same draws as shuffle and random_fill one after the other (and traced as those),
  // made in one pass over the generator's state.
  template <typename T>
  void shuffle_then_marks(std::span<T> x, std::span<uint8_t> marks, double limit) {
    if (trace) {
      shuffle(x);
      std::vector<double> d(marks.size());
      random_fill(d);
      for (std::size_t i = 0; i < d.size(); ++i) marks[i] = d[i] >= limit;
      return;
    }
    Bits bits = bits_;
    if (x.size() - 1 <= 0xffffffffULL) {
      bits.shuffle_by_blocks(x);
    } else {
      for (std::size_t i = x.size(); i > 1; --i) {
        const std::size_t j = static_cast<std::size_t>(bits.interval(i - 1));
        std::swap(x[i - 1], x[j]);
      }
    }
    // The reals draw a fixed count of outputs: four states apart, four chains of steps that do not
    // wait for each other, each state the one the single steps reach.
    const Bits::Jump four = bits.jump(4);
    std::size_t i = 0;
    if (marks.size() >= 4) {
      unsigned __int128 s[4];
      s[0] = bits.step(bits.state);
      for (int k = 1; k < 4; ++k) s[k] = bits.step(s[k - 1]);
      for (;; i += 4) {
        for (int k = 0; k < 4; ++k) marks[i + k] = Bits::to_double(Bits::output(s[k])) >= limit;
        if (i + 8 > marks.size()) break;
        for (int k = 0; k < 4; ++k) s[k] = s[k] * four.mult + four.add;
      }
      bits.state = s[3];
      i += 4;
    }
    for (; i < marks.size(); ++i) marks[i] = bits.next_double() >= limit;
    bits_ = bits;
  }
  template <typename T>
  std::vector<T> permutation(std::span<const T> x) {
    std::vector<T> out(x.begin(), x.end());
    shuffle(std::span<T>(out));
    return out;
  }
  std::vector<int64_t> permutation(int64_t n);
  // Generator.permutation(n) written into `out` (n = its size): the same draws, no allocation.
  void permutation_fill(std::span<int64_t> out);

  // Uniform integer in [0, max] by masked rejection (numpy's random_interval).
  uint64_t interval(uint64_t max) { return bits_.interval(max); }

  // Moves the generator past n raw outputs, as n calls of random() would (untraced).
  void skip(uint64_t n);

 private:
  // PCG64's state with numpy's buffered half-word, inline so that the drawing loops keep it in
  // registers.
  struct Bits {
    static constexpr unsigned __int128 kMultiplier =
        (static_cast<unsigned __int128>(2549297995355413924ULL) << 64) | 4865540595714422341ULL;
    unsigned __int128 state = 0;
    unsigned __int128 inc = 0;
    bool has_uint32 = false;
    uint32_t uinteger = 0;

    uint64_t next_uint64() {
      state = step(state);
      return output(state);
    }
    unsigned __int128 step(unsigned __int128 s) const { return s * kMultiplier + inc; }
    static uint64_t output(unsigned __int128 s) {
      const uint64_t x = static_cast<uint64_t>(s >> 64) ^ static_cast<uint64_t>(s);
      const unsigned rot = static_cast<unsigned>(s >> 122);
      return (x >> rot) | (x << ((64u - rot) & 63u));
    }
    static double to_double(uint64_t u) { return static_cast<double>(u >> 11) * (1.0 / 9007199254740992.0); }
    // k steps at once: state * mult + add.
    struct Jump {
      unsigned __int128 mult, add;
    };
    Jump jump(int k) const {
      Jump j{1, 0};
      for (int i = 0; i < k; ++i) j = {j.mult * kMultiplier, j.add * kMultiplier + inc};
      return j;
    }
    // k steps for any k, by squaring (the steps' powers commute).
    Jump jump_far(uint64_t k) const {
      Jump j{1, 0}, p{kMultiplier, inc};
      for (; k != 0; k >>= 1) {
        if (k & 1) j = {j.mult * p.mult, j.add * p.mult + p.add};
        p = {p.mult * p.mult, p.add * p.mult + p.add};
      }
      return j;
    }
    uint32_t next_uint32() {
      if (has_uint32) {
        has_uint32 = false;
        return uinteger;
      }
      const uint64_t next = next_uint64();
      has_uint32 = true;
      uinteger = static_cast<uint32_t>(next >> 32);
      return static_cast<uint32_t>(next & 0xffffffffu);
    }
    double next_double() { return to_double(next_uint64()); }

    // Fisher-Yates from the end over at most 2^32 + 1 elements, as `interval` draws it (one masked
    // half-word after another until one is in range), with the generator's outputs made ahead in
    // blocks by four chains of steps that do not wait for each other. The state and the pending
    // half-word end where the single draws leave them.
    template <typename T>
    void shuffle_by_blocks(std::span<T> x) {
      std::size_t i = x.size();
      if (i <= 1) return;
      if (has_uint32) {
        // The pending half-word is the first one drawn.
        has_uint32 = false;
        const uint32_t max = static_cast<uint32_t>(i - 1);
        const uint32_t v = uinteger & (~uint32_t{0} >> std::countl_zero(max));
        if (v <= max) {
          std::swap(x[i - 1], x[v]);
          if (--i <= 1) return;
        }
      }
      uint32_t words[2 * kAheadOutputs];
      unsigned __int128 states[kAheadOutputs];
      draw_ahead(words, states);
      T* const d = x.data();
      std::size_t w = 0;  // half-words of this block drawn
      // One mask for every range between two powers of two: within it a draw is kept when below i,
      // and a rejected one swaps the last element with itself.
      while (i > 1) {
        const uint32_t top = static_cast<uint32_t>(i - 1);
        const std::size_t mask = ~uint32_t{0} >> std::countl_zero(top);
        const std::size_t low = mask >> 1;  // i - 1 stays above it while this mask holds
        do {
          if (w == 2 * kAheadOutputs) {
            draw_ahead(words, states);
            w = 0;
          }
          const std::size_t v = words[w++] & mask;
          // Kept: j = v; rejected: j = i - 1. Without a branch to mispredict.
          const std::size_t kept = v < i;
          const std::size_t last = i - 1;
          const std::size_t j = v + ((last - v) & (kept - 1));
          const T held = d[last];
          d[last] = d[j];
          d[j] = held;
          i -= kept;
        } while (i - 1 > low);
      }
      // The outputs drawn from: the state after the last one; an odd count leaves its high half
      // pending.
      const std::size_t used = (w + 1) / 2;
      state = states[used - 1];
      has_uint32 = (w & 1) != 0;
      if (has_uint32) uinteger = words[w];
    }

    // The next kAheadOutputs outputs as half-words (low, then high) and the state after each, made
    // by four chains of steps four states apart; the state moves past them all. Kept out of line
    // so that the loop drawing from them keeps its own values in registers.
    static constexpr std::size_t kAheadOutputs = 64;
    [[gnu::noinline]] void draw_ahead(uint32_t* words, unsigned __int128* states) {
      const Jump four = jump(4);
      unsigned __int128 s[4];
      s[0] = step(state);
      for (int k = 1; k < 4; ++k) s[k] = step(s[k - 1]);
      for (std::size_t o = 0;; o += 4) {
        for (int k = 0; k < 4; ++k) {
          states[o + k] = s[k];
          const uint64_t out = output(s[k]);
          words[2 * (o + k)] = static_cast<uint32_t>(out);
          words[2 * (o + k) + 1] = static_cast<uint32_t>(out >> 32);
        }
        if (o + 4 == kAheadOutputs) break;
        for (int k = 0; k < 4; ++k) s[k] = s[k] * four.mult + four.add;
      }
      state = s[3];
    }
    uint64_t interval(uint64_t max) {
      if (max == 0) return 0;
      // Every bit up to max's highest one.
      const uint64_t mask = ~uint64_t{0} >> std::countl_zero(max);
      uint64_t value;
      if (max <= 0xffffffffULL) {
        while ((value = (next_uint32() & mask)) > max) {
        }
      } else {
        while ((value = (next_uint64() & mask)) > max) {
        }
      }
      return value;
    }
  };

  void seed_from_words(std::span<const uint32_t> words);
  int64_t bounded(int64_t low, int64_t high);

  Bits bits_;

 public:
  // Reads of the stream ahead, out of order: a cursor stands at a draw index (0 = the generator's
  // next raw output) and reads the value random() would give at any later index for the price of one
  // step, however far ahead, so that a caller who needs only some of the draws of a long stretch
  // skips the others. Several cursors can walk different stretches side by side. The generator
  // itself does not move (skip() moves it past what was read) and nothing read here is traced.
  class Ahead {
   public:
    explicit Ahead(const Generator& g);
    struct Cursor {
      unsigned __int128 state;  // after the draws before `next`
      uint64_t next;
    };
    // A cursor whose next read is draw `index`.
    Cursor at(uint64_t index) const;
    // The next draw of the cursor.
    double read(Cursor& c) const {
      c.state = c.state * Bits::kMultiplier + inc_;
      ++c.next;
      return Bits::to_double(Bits::output(c.state));
    }
    // The next draw of the cursor as the 53-bit whole number k it is made of (random() is k / 2^53).
    uint64_t read_bits(Cursor& c) const {
      c.state = c.state * Bits::kMultiplier + inc_;
      ++c.next;
      return Bits::output(c.state) >> 11;
    }
    // Draw `index` (at or after the cursor's next); the cursor then stands after it.
    double read_at(Cursor& c, uint64_t index) const {
      uint64_t steps = index + 1 - c.next;
      while (steps > kNear) {
        c.state = c.state * near_[kNear - 1].mult + near_[kNear - 1].add;
        steps -= kNear;
      }
      const Bits::Jump& j = near_[steps - 1];
      c.state = c.state * j.mult + j.add;
      c.next = index + 1;
      return Bits::to_double(Bits::output(c.state));
    }

   private:
    static constexpr uint64_t kNear = 64;
    unsigned __int128 state_, inc_;
    Bits::Jump near_[kNear];  // near_[k - 1]: k steps
  };
};

}  // namespace quarnet::py
