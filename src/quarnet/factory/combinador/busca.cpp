/*
 * Counts the combinations in a size range and hands them out one per pull, in an order set by the
 * seed. The first pull clamps the range, counts the space and picks a mode. A small space is
 * listed whole and shuffled; a larger one is sampled by drawing a size, then distinct positions,
 * and skipping what the memory holds. Both modes fill one shared buffer, so a pull overwrites the
 * previous result.
 */
#include "quarnet/factory/combinador/busca.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

namespace quarnet::factory::combinador {

namespace {

using U128 = unsigned __int128;
constexpr U128 kU128Max = ~static_cast<U128>(0);

// C(n, k) exactly in 128 bits; nullopt when a step would overflow.
std::optional<U128> binomial_exato(int64_t n, int64_t k) {
  if (k < 0 || k > n) return U128{0};
  // C(n, k) equals C(n, n - k), so the smaller side saves steps: C(50, 48) takes 2 instead of 48.
  k = std::min(k, n - k);
  U128 c = 1;
  for (int64_t i = 0; i < k; ++i) {
    const U128 fator = static_cast<U128>(n - i);
    // The product is tested before the division, so nullopt can come even when the final count
    // would fit; callers then use the approximation.
    if (c > kU128Max / fator) return std::nullopt;
    // For C(5, 2), c goes 1 * 5 / 1 = 5, then 5 * 4 / 2 = 10.
    c = c * fator / static_cast<U128>(i + 1);  // C(n, i) * (n - i) is a multiple of i + 1
  }
  return c;
}

// C(n, k) as a double through log-gamma, for counts beyond 128 bits.
double binomial_aproximado(int64_t n, int64_t k) {
  if (k < 0 || k > n) return 0.0;
  const double ln = std::lgamma(static_cast<double>(n) + 1) - std::lgamma(static_cast<double>(k) + 1) -
                    std::lgamma(static_cast<double>(n - k) + 1);
  return std::exp(ln);
}

double para_double(U128 v) { return static_cast<double>(v); }

struct Faixa {
  int64_t kmin, kmax;
  bool vazia;
};

// Clamps the size range to what n members allow: with n = 5, sizes 0 to 9 become 1 to 5.
Faixa fixar(int64_t n, int64_t kmin, int64_t kmax) {
  const int64_t a = std::max<int64_t>(1, kmin);
  const int64_t b = std::min(kmax, n);
  return {a, b, n <= 0 || a > b};
}

}  // namespace

py::Json Contagem::json() const {
  if (exato && *exato <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(*exato);
  return aproximado;
}

Contagem espaco_de_busca(int64_t n_eas, int64_t kmin, int64_t kmax) {
  const Faixa f = fixar(n_eas, kmin, kmax);
  Contagem c;
  if (f.vazia) {
    c.exato = 0;
    return c;
  }
  U128 soma = 0;
  bool exato = true;
  double aprox = 0.0;
  for (int64_t k = f.kmin; k <= f.kmax; ++k) {
    const auto b = exato ? binomial_exato(n_eas, k) : std::nullopt;
    if (b && soma <= kU128Max - *b) {
      soma += *b;
      aprox = para_double(soma);
    } else {
      // After the first overflow the flag stays down, and later sizes are added as doubles to the
      // exact part already in aprox.
      exato = false;
      aprox += b ? para_double(*b) : binomial_aproximado(n_eas, k);
    }
  }
  if (exato && soma <= std::numeric_limits<uint64_t>::max()) c.exato = static_cast<uint64_t>(soma);
  c.aproximado = aprox;
  return c;
}

// The combinations already handed out in random mode. A combination of positions below 2^b packs
// into 128 bits when k * b <= 128 (each position stored plus one, so no key is zero); those go
// into an open-addressing table of keys (16 bytes a slot, at most half full). Larger ones fall
// back to a set of byte strings.
class GeradorDeCombos::Memoria {
 public:
  explicit Memoria(int64_t n, int64_t kmax) {
    // Stored values run from 1 to n, so this finds the smallest width with 2^bits_ > n. For n =
    // 1000 that is 10 bits, and combinations of up to 12 members still pack.
    bits_ = 1;
    while ((int64_t{1} << bits_) <= n) ++bits_;
    compacta_ = kmax * bits_ <= 128;
  }

  // Whether the combination is held.
  bool tem(const Combo& c) const {
    if (!compacta_) return textos_.count(texto(c)) != 0;
    if (slots_.empty()) return false;
    const U128 chave = empacotar(c);
    // Linear probing: keys are never removed, so an empty slot proves absence, and the half-empty
    // table guarantees that the loop ends.
    for (std::size_t i = espalhar(chave) & mascara_;; i = (i + 1) & mascara_) {
      if (slots_[i] == chave) return true;
      if (slots_[i] == 0) return false;
    }
  }
  // Does not look for duplicates: call tem first, or n_ counts a key twice.
  void por(const Combo& c) {
    if (!compacta_) {
      textos_.insert(texto(c));
      return;
    }
    // Growing comes before inserting, which also creates the table on first use. With 1024 slots,
    // the 513th key doubles it.
    if ((n_ + 1) * 2 > slots_.size()) crescer();
    inserir(empacotar(c));
    ++n_;
  }
  std::size_t tamanho() const { return compacta_ ? n_ : textos_.size(); }

 private:
  // Needs ascending positions, so that one set has one key. With 10 bits, {0, 2} packs to 1 * 1024
  // + 3 = 1027.
  U128 empacotar(const Combo& c) const {
    U128 v = 0;
    for (const int32_t x : c) v = (v << bits_) | static_cast<U128>(x + 1);
    return v;
  }
  // Mixes both halves of the key, since the slot is taken from the low bits alone.
  static std::size_t espalhar(U128 v) {
    uint64_t h = static_cast<uint64_t>(v) ^ (static_cast<uint64_t>(v >> 64) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  void inserir(U128 chave) {
    std::size_t i = espalhar(chave) & mascara_;
    while (slots_[i] != 0) i = (i + 1) & mascara_;
    slots_[i] = chave;
  }
  void crescer() {
    std::vector<U128> velhos;
    velhos.swap(slots_);
    // The size stays a power of two, which the mask relies on; a new mask moves keys, so they are
    // all inserted again.
    slots_.assign(velhos.empty() ? 1024 : velhos.size() * 2, 0);
    mascara_ = slots_.size() - 1;
    for (const U128 v : velhos)
      if (v != 0) inserir(v);
  }
  static std::string texto(const Combo& c) {
    return std::string(reinterpret_cast<const char*>(c.data()), c.size() * sizeof(int32_t));
  }

  int bits_ = 1;
  bool compacta_ = true;
  std::vector<U128> slots_;
  std::size_t mascara_ = 0;
  std::size_t n_ = 0;
  std::unordered_set<std::string> textos_;
};

GeradorDeCombos::GeradorDeCombos(int64_t n_eas, int64_t kmin, int64_t kmax, int64_t seed, OpcoesDaBusca opcoes,
                                 EstatisticasDaBusca* stats)
    : n_(n_eas), kmin_(kmin), kmax_(kmax), seed_(seed), op_(opcoes), stats_(stats ? stats : &proprias_) {}

// Defined here because unique_ptr needs the complete Memoria to delete it.
GeradorDeCombos::~GeradorDeCombos() = default;

std::size_t GeradorDeCombos::test_memoria() const { return memoria_ ? memoria_->tamanho() : 0; }

const Combo* GeradorDeCombos::proximo() {
  if (estado_ == Estado::Novo) iniciar();
  switch (estado_) {
    case Estado::Exaustivo:
      return proximo_exaustivo();
    case Estado::Sorteio:
      return proximo_sorteio();
    default:
      return nullptr;
  }
}

void GeradorDeCombos::iniciar() {
  *stats_ = EstatisticasDaBusca{};
  // Set first, so an empty range leaves the generator ended and the pull returns nullptr.
  estado_ = Estado::Fim;
  const Faixa f = fixar(n_, kmin_, kmax_);
  if (f.vazia) return;
  kmin_ = f.kmin;
  kmax_ = f.kmax;
  // Any whole number seeds the generator; a negative one stands for its 64-bit pattern.
  rng_.emplace(static_cast<uint64_t>(seed_));
  const Contagem total = espaco_de_busca(n_, kmin_, kmax_);
  total_ = total.exato.value_or(0);
  if (total.ate(op_.exaustivo_max)) {
    stats_->modo = "exaustivo";
    // Every k-combination of 0..n-1 in lexicographic order, k ascending.
    todas_.reserve(static_cast<std::size_t>(*total.exato) * static_cast<std::size_t>(kmax_));
    ordem_.reserve(static_cast<std::size_t>(*total.exato));
    Combo c;
    for (int64_t k = kmin_; k <= kmax_; ++k) {
      c.resize(static_cast<std::size_t>(k));
      for (int64_t i = 0; i < k; ++i) c[static_cast<std::size_t>(i)] = static_cast<int32_t>(i);
      while (true) {
        ordem_.push_back({static_cast<uint32_t>(todas_.size()), static_cast<uint32_t>(k)});
        todas_.insert(todas_.end(), c.begin(), c.end());
        // Finds the rightmost position below its ceiling n - k + i, raises it and resets the tail.
        // With n = 5 and k = 3, {0, 3, 4} is followed by {1, 2, 3}.
        int64_t i = k - 1;
        while (i >= 0 && c[static_cast<std::size_t>(i)] == n_ - k + i) --i;
        if (i < 0) break;
        ++c[static_cast<std::size_t>(i)];
        for (int64_t j = i + 1; j < k; ++j) c[static_cast<std::size_t>(j)] = c[static_cast<std::size_t>(j - 1)] + 1;
      }
    }
    // Only the (start, size) entries move; the positions in todas_ stay where those starts point.
    rng_->shuffle(std::span<Trecho>(ordem_));
    estado_ = Estado::Exaustivo;
    return;
  }
  stats_->modo = "sorteio";
  std::vector<double> brutos;
  double soma = 0.0;
  for (int64_t k = kmin_; k <= kmax_; ++k) {
    const auto b = binomial_exato(n_, k);
    brutos.push_back(b ? para_double(*b) : binomial_aproximado(n_, k));
    soma += brutos.back();
  }
  pesos_.clear();
  // Weighting a size by its count gives combinations of different sizes about equal chances: for n
  // = 5 and sizes 1 to 2, counts 5 and 10 give 1/3 and 2/3.
  for (const double b : brutos) pesos_.push_back(b / soma);
  indices_.resize(static_cast<std::size_t>(n_));
  for (int64_t i = 0; i < n_; ++i) indices_[static_cast<std::size_t>(i)] = static_cast<int32_t>(i);
  memoria_ = std::make_unique<Memoria>(n_, kmax_);
  estado_ = Estado::Sorteio;
}

const Combo* GeradorDeCombos::proximo_exaustivo() {
  if (pos_ >= ordem_.size()) {
    estado_ = Estado::Fim;
    // Swapping with a temporary releases the storage, which clear() would keep.
    std::vector<int32_t>().swap(todas_);
    std::vector<Trecho>().swap(ordem_);
    return nullptr;
  }
  const Trecho t = ordem_[pos_++];
  atual_.assign(todas_.begin() + t.inicio, todas_.begin() + t.inicio + t.k);
  ++stats_->tentativas;
  ++stats_->emitidos;
  return &atual_;
}

const Combo* GeradorDeCombos::proximo_sorteio() {
  const std::size_t n = indices_.size();
  while (true) {
    // Skipped repeats count as draws too, so the limit also bounds a run that finds nothing new.
    if (op_.tentativas_max != 0 && stats_->tentativas >= op_.tentativas_max) {
      stats_->esgotou_tentativas = true;
      estado_ = Estado::Fim;
      return nullptr;
    }
    // Without a draw limit, a memory that holds the whole space leaves nothing to hand out.
    if (op_.tentativas_max == 0 && !congelada_ && total_ != 0 && memoria_->tamanho() >= total_) {
      estado_ = Estado::Fim;
      return nullptr;
    }
    ++stats_->tentativas;
    // A single size consumes no random number; drawing one anyway would change the sequence a seed
    // produces.
    const std::size_t k = static_cast<std::size_t>(kmin_) + (pesos_.size() == 1 ? 0 : rng_->choice(pesos_));
    // k distinct positions: a partial Fisher-Yates over the running permutation of 0..n-1.
    for (std::size_t i = 0; i < k; ++i) {
      // indices_ is not reset between draws: swaps keep it a permutation, so the first k entries
      // remain distinct.
      const std::size_t j = i + static_cast<std::size_t>(rng_->interval(n - 1 - i));
      std::swap(indices_[i], indices_[j]);
    }
    atual_.assign(indices_.begin(), indices_.begin() + static_cast<std::ptrdiff_t>(k));
    // Sorting makes draws 4, 1 and 1, 4 the same combination for the memory.
    std::sort(atual_.begin(), atual_.end());
    if (memoria_->tem(atual_)) continue;
    if (congelada_) {
      // Counts whatever is handed out after the freeze, new or repeated, because new combinations
      // are no longer recorded.
      ++stats_->repetidos_pos_teto;
    } else {
      memoria_->por(atual_);
      // Freezing caps the memory's size; combinations already held are still skipped.
      if (static_cast<int64_t>(memoria_->tamanho()) >= std::max<int64_t>(1, op_.vistos_max)) congelada_ = true;
    }
    ++stats_->emitidos;
    return &atual_;
  }
}

}  // namespace quarnet::factory::combinador
