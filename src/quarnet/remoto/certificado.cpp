/*
 * Makes and keeps the TLS key and the self-signed certificates of the listeners with OpenSSL.
 * `chave_pem` supplies the key text that callers pass to `certificado_para`, which returns the
 * stored certificate while `serve` accepts it and otherwise builds and stores a new one through
 * `certificado_pem`. The fingerprint functions hash the public half of the same key. Keys and
 * certificates travel between functions as PEM text and are parsed again in each call, so no
 * OpenSSL object outlives the function using it.
 */
#include "quarnet/remoto/certificado.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/files.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::remoto::certificado {
namespace fs = std::filesystem;
namespace {

// These deleters let unique_ptr free the OpenSSL objects on every way out, including the
// exceptions thrown by `falhar`.
struct LivraBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LivraChave {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LivraX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using Bio = std::unique_ptr<BIO, LivraBio>;
using Chave = std::unique_ptr<EVP_PKEY, LivraChave>;

// The runtime_error thrown here is what `impressao` catches to answer that there is no
// fingerprint.
[[noreturn]] void falhar(const char* o_que) { throw std::runtime_error(std::string("tls: ") + o_que); }

std::string texto_do_bio(BIO* b) {
  char* dados = nullptr;
  const long n = BIO_get_mem_data(b, &dados);
  // The bytes belong to the BIO and go with it, so they are copied out before the caller frees it.
  return std::string(dados, static_cast<std::size_t>(n));
}

Chave ler_chave(const std::string& pem) {
  // This BIO reads the string's own memory without copying it, so `pem` must outlive it.
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!b) falhar("memoria");
  Chave k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  if (!k) falhar("chave ilegivel");
  return k;
}

std::string nova_chave_pem() {
  Chave k(EVP_EC_gen("P-256"));
  if (!k) falhar("chave nao gerada");
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_PrivateKey(b.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    falhar("chave nao escrita");
  return texto_do_bio(b.get());
}

std::optional<std::string> ler_arquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // Only a file that cannot be opened gives nullopt. An empty one gives an empty string, which
  // callers must test for themselves.
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

[[noreturn]] void erro_do_sistema(const std::string& o_que) {
  throw std::system_error(errno, std::generic_category(), o_que);
}

// Files of this module: owner-only, never written through a planted link.
platform::AtomicFile::Options privado() {
  platform::AtomicFile::Options o;
  o.mode = 0600;
  o.no_follow = true;
  return o;
}

// A stored certificate still good for `ip`: it carries the key, names the address, is valid now
// and for RENOVAR_DIAS more days.
bool serve(const std::string& pem, const std::string& ip, const std::string& chave) {
  Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!b) return false;
  std::unique_ptr<X509, LivraX509> x(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  if (!x) return false;
  // An unreadable stored certificate only makes this function answer false, but an unreadable key
  // throws: a new certificate could not be made with it either.
  const Chave k = ler_chave(chave);
  std::time_t limite = std::time(nullptr) + static_cast<std::time_t>(RENOVAR_DIAS) * 86400;
  // The checks compare with exactly 1 because OpenSSL also reports errors as negative numbers. The
  // time comparisons return 0 on error, so the strict signs make an unreadable date count as
  // unfit.
  return X509_check_private_key(x.get(), k.get()) == 1 && X509_check_ip_asc(x.get(), ip.c_str(), 0) == 1 &&
         X509_cmp_current_time(X509_get0_notBefore(x.get())) < 0 &&
         X509_cmp_time(X509_get0_notAfter(x.get()), &limite) > 0;
}

}  // namespace

std::string chave_pem() {
  const fs::path pasta = cofre::_pasta();
  const fs::path alvo = pasta / std::string(ARQUIVO_CHAVE);
  if (auto t = ler_arquivo(alvo); t && !t->empty()) return *t;
  fs::create_directories(pasta);
  // Written whole under a temporary name, then linked to its name: the link fails when the name
  // exists, so the first maker wins and nobody ever reads half a key.
  {
    platform::AtomicFile f(alvo.string(), privado());
    f.append(nova_chave_pem());
    f.commit([](const std::string& tmp, const std::string& destino) {
      if (::link(tmp.c_str(), destino.c_str()) != 0 && errno != EEXIST) erro_do_sistema("tls: chave");
      ::unlink(tmp.c_str());
    });
  }
  // Ours, or the one another process linked first.
  if (auto t = ler_arquivo(alvo); t && !t->empty()) return *t;
  erro_do_sistema("tls: chave");
}

std::string certificado_para(const std::string& ip, const std::string& chave) {
  // The address is checked before it becomes part of a file name.
  if (!rede::_ler_exato(ip)) falhar("endereco");
  const fs::path alvo = fs::path(cofre::_pasta()) / ("tls-" + ip + ".pem");
  // Changing the key or nearing the end of validity makes `serve` fail, and the file of that
  // address is then replaced below.
  if (auto t = ler_arquivo(alvo); t && serve(*t, ip, chave)) return *t;
  std::string pem = certificado_pem(ip, chave);
  fs::create_directories(alvo.parent_path());
  platform::write_file_atomically(alvo.string(), pem, privado());
  return pem;
}

std::string certificado_pem(const std::string& ip, const std::string& chave) {
  const Chave k = ler_chave(chave);
  std::unique_ptr<X509, LivraX509> x(X509_new());
  if (!x) falhar("memoria");
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(x.get(), 2);
  {
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_new(), BN_free);
    // 127 bits fit in 16 bytes with the top bit clear, so the serial number is never read as
    // negative.
    if (!bn || BN_rand(bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) falhar("serie");
    if (!BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get()))) falhar("serie");
  }
  // The start lies an hour back, so a device whose clock is up to an hour slow does not find the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), static_cast<long>(VALIDADE_DIAS) * 86400);
  if (X509_set_pubkey(x.get(), k.get()) != 1) falhar("chave publica");
  // This name belongs to the certificate and is edited in place; it must not be freed here.
  X509_NAME* nome = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ip.c_str()), -1,
                             -1, 0);
  // Issuer and subject are the same name because the certificate is signed with its own key.
  X509_set_issuer_name(x.get(), nome);
  // The address as given must be an IP literal: the extension below carries it as one.
  if (!rede::_ler_exato(ip)) falhar("endereco");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  // Clients match the address against the alternative name, so the common name set above is not
  // enough.
  const std::pair<int, std::string> extensoes[] = {
      {NID_subject_alt_name, "IP:" + ip},
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
  };
  for (const auto& [nid, valor] : extensoes) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor.c_str());
    if (!e) falhar("extensao");
    X509_add_ext(x.get(), e, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(e);
  }
  // Signing comes last because the signature covers the fields set above. It returns the
  // signature's length, so success is any positive number, not just 1.
  if (X509_sign(x.get(), k.get(), EVP_sha256()) <= 0) falhar("assinatura");
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_X509(b.get(), x.get()) != 1) falhar("certificado nao escrito");
  return texto_do_bio(b.get());
}

std::string impressao_de(const std::string& chave) {
  const Chave k = ler_chave(chave);
  // Starting from null makes i2d_PUBKEY allocate the buffer itself, which is why it is released
  // with OPENSSL_free below.
  unsigned char* der = nullptr;
  // Only the public half is encoded, though `k` holds the private key, so the fingerprint can be
  // shown.
  const int n = i2d_PUBKEY(k.get(), &der);
  if (n <= 0) falhar("chave publica");
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(n), d);
  OPENSSL_free(der);
  return py::hex(d, sizeof d, py::HexCase::Upper, ':');
}

std::optional<std::string> impressao() {
  const auto t = ler_arquivo(fs::path(cofre::_pasta()) / std::string(ARQUIVO_CHAVE));
  if (!t || t->empty()) return std::nullopt;
  try {
    return impressao_de(*t);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace quarnet::remoto::certificado
