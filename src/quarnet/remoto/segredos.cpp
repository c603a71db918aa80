/*
 * Makes and checks the secrets of remote access. Random bytes become passwords, codes and session
 * tokens. A password then passes through one normalisation, both when its fingerprint is made and
 * when a typed one is checked, so the two sides derive from the same text. The derivations share a
 * process-wide semaphore that bounds how many run at once. Stored records are read as untyped
 * JSON, so each field is parsed and bounded before any derivation starts.
 */
#include "quarnet/remoto/segredos.hpp"

#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cmath>
#include <semaphore>
#include <stdexcept>

#include "quarnet/py/base64.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::remoto::segredos {
namespace {

// Two derivations at most hold scrypt's 16 MiB each.
std::counting_semaphore<2>& vagas() {
  static std::counting_semaphore<2> s(2);
  return s;
}
// Room for the standard parameters (128 * r * N plus the block buffer), nothing more.
constexpr std::uint64_t MEMORIA_MAX = 32ull * 1024 * 1024;

std::string aleatorios(std::size_t n) {
  std::string b(n, '\0');
  // A failed draw throws, so the zero-filled buffer is never handed out as a secret.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("random source failed");
  return b;
}

std::string sem_preenchimento(std::string s) {
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}


int digito_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool espaco_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// bytes.fromhex: pairs in either case, ASCII white space between the pairs.
std::optional<std::string> de_hex(std::string_view t) {
  // White space is skipped only before a pair: "4a 4B" gives two bytes, while "4 a" fails on the
  // blank inside the pair. Empty or blank input gives an empty string, not a failure.
  std::string out;
  std::size_t i = 0;
  while (true) {
    while (i < t.size() && espaco_ascii(t[i])) ++i;
    if (i == t.size()) return out;
    // A lone digit is left at the end.
    if (i + 1 >= t.size()) return std::nullopt;
    const int a = digito_hex(t[i]), b = digito_hex(t[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
}

bool e_espaco(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool e_sobra(char32_t c) { return (c >= 0x2010 && c <= 0x2015) || c == 0x2D || c == 0x200B || c == 0xFEFF; }

}  // namespace

std::optional<std::int64_t> _inteiro(const py::Json& v, bool booleano_conta) {
  try {
    if (v.is_boolean()) return booleano_conta && v.get<bool>() ? 1 : 0;
    if (v.is_number_integer()) {
      // Read as signed, a larger unsigned value would wrap to a negative one.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // NaN and the infinities have no integer value.
      if (!std::isfinite(d)) return std::nullopt;
      return py::int_of(d);
    }
    if (v.is_string()) return py::int_of(v.get_ref<const std::string&>());
  } catch (const py::ValueError&) {  // not an integer, or beyond 64 bits
  }
  return std::nullopt;
}

std::string gerar_senha() {
  const std::string b = aleatorios(20);
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i && i % 4 == 0) s += '-';
    // Each symbol stands for 8 of the 256 byte values; byte 179, for instance, gives 179 & 31 =
    // 19, which is "K".
    s += ALFABETO[static_cast<unsigned char>(b[i]) & 31];  // 5 bits: 32 symbols, no bias
  }
  return s;
}

// Stored fingerprints are made from this form, so changing a rule here makes existing records stop
// matching. "o1-lk" becomes "011K".
std::string normalizar_senha(std::string_view d) {
  std::string out;
  for (std::size_t i = 0; i < d.size();) {
    char32_t c = py::decode_utf8(d, i);
    if (e_espaco(c) || e_sobra(c)) continue;
    // Upper-casing comes before the look-alike rules, which test capitals only; this is how "o",
    // "i" and "l" are caught too.
    if (c >= 'a' && c <= 'z') c -= 32;
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    py::append_utf8(out, c);
  }
  return out;
}

std::string normalizar_senha(const py::Json& d) {
  return d.is_string() ? normalizar_senha(std::string_view(d.get_ref<const std::string&>())) : std::string();
}

std::string _scrypt(std::string_view texto, std::string_view sal, std::int64_t n, std::int64_t r, std::int64_t p,
                    std::size_t dklen) {
  // n & (n - 1) is zero only for powers of two: 16384 & 16383 is 0, but 12 & 11 is 8. The sign
  // tests matter because the casts below would turn a negative value into a huge one.
  if (n < 2 || (n & (n - 1)) != 0 || r <= 0 || p <= 0) throw std::runtime_error("invalid scrypt parameters");
  std::string chave(dklen, '\0');
  // Nothing between acquire and release may throw or return, or a slot is lost for good. That is
  // why the output is allocated before and a failure is thrown after.
  vagas().acquire();
  const int ok = EVP_PBE_scrypt(texto.data(), texto.size(), reinterpret_cast<const unsigned char*>(sal.data()),
                                sal.size(), static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(r),
                                static_cast<std::uint64_t>(p), MEMORIA_MAX,
                                reinterpret_cast<unsigned char*>(chave.data()), dklen);
  // The freed 16 MiB would stay in this thread's malloc arena (the allocator's mmap threshold has
  // risen past it); handing it back before the slot frees keeps many logins at two derivations'
  // worth of memory.
  malloc_trim(0);
  vagas().release();
  if (ok != 1) throw std::runtime_error("scrypt failed");
  return chave;
}

py::Json impressao(std::string_view senha) {
  // A fresh salt for each record gives the same password a different hash every time.
  const std::string sal = aleatorios(16);
  const std::string chave = _scrypt(normalizar_senha(senha), sal, N, R, P, TAM_HASH);
  py::Json rec = py::Json::object();
  rec["sal"] = py::hex(sal);
  rec["hash"] = py::hex(chave);
  // The parameters travel with the hash, so confere derives with the record's own values.
  rec["n"] = N;
  rec["r"] = R;
  rec["p"] = P;
  return rec;
}

bool confere(const py::Json& senha, const py::Json& imp) {
  if (!senha.is_string() || !imp.is_object()) return false;
  const std::string& digitada = senha.get_ref<const std::string&>();
  if (py::len(digitada) > MAX_DIGITADA) return false;
  auto texto = [&](const char* k) -> std::optional<std::string> {
    auto it = imp.find(k);
    if (it == imp.end() || !it->is_string()) return std::nullopt;
    return de_hex(it->get_ref<const std::string&>());
  };
  auto inteiro = [&](const char* k) -> std::optional<std::int64_t> {
    auto it = imp.find(k);
    return it == imp.end() ? std::nullopt : _inteiro(*it, true);
  };
  const auto sal = texto("sal");
  const auto alvo = texto("hash");
  if (!sal || !alvo) return false;
  const auto n = inteiro("n"), r = inteiro("r"), p = inteiro("p");
  if (!n || !r || !p) return false;
  // The upper bounds keep a record from asking for more work than the standard parameters. The
  // hash length must be exact because the comparison below reads TAM_HASH bytes from both buffers.
  if (*n > N || *r > R || *p > P || alvo->size() != TAM_HASH) return false;
  if (*n < 2 || (*n & (*n - 1)) != 0 || *r <= 0 || *p <= 0) return false;
  std::string chave;
  try {
    chave = _scrypt(normalizar_senha(std::string_view(digitada)), *sal, *n, *r, *p, alvo->size());
  } catch (const std::runtime_error&) {
    return false;
  }
  // Takes the same time wherever the first difference lies, so timing doesn't tell how much of the
  // hash matched.
  return CRYPTO_memcmp(chave.data(), alvo->data(), TAM_HASH) == 0;
}

std::string codigo_qr() { return sem_preenchimento(py::urlsafe_b64encode(aleatorios(16))); }
std::string token_sessao() { return sem_preenchimento(py::urlsafe_b64encode(aleatorios(32))); }

// Three bytes masked to 20 bits give 0 to 1,048,575. Redrawing the top 48,576 values, under 5% of
// draws, keeps the codes uniform, where a modulo would favour the low ones. A draw of 42 becomes
// "000042".
std::string codigo_6() {
  while (true) {
    const std::string b = aleatorios(3);
    const std::uint32_t v = ((static_cast<unsigned char>(b[0]) << 16) | (static_cast<unsigned char>(b[1]) << 8) |
                             static_cast<unsigned char>(b[2])) &
                            0xFFFFF;  // 20 bits; values from 1,000,000 are drawn again
    if (v < 1000000) {
      char s[8];
      std::snprintf(s, sizeof s, "%06u", static_cast<unsigned>(v));
      return s;
    }
  }
}

std::string resumo(std::string_view texto) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), d);
  return py::hex(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

std::string resumo(const py::Json& texto) {
  return resumo(texto.is_string() ? std::string_view(texto.get_ref<const std::string&>()) : std::string_view());
}

}  // namespace quarnet::remoto::segredos
