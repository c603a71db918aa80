/*
 * Wraps one OpenSSL digest context: the constructor starts SHA-256, update feeds it pieces in
 * order, and hexdigest finalises it, which ends the object's use; sha256_hex runs that sequence
 * once over a whole buffer.
 */
#include "quarnet/anuncio/sha256.hpp"

#include <stdexcept>

namespace quarnet::anuncio {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hexdigest() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx_.get(), d, &n);
  return hex(std::string_view(reinterpret_cast<const char*>(d), n));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 s;
  s.update(bytes);
  return s.hexdigest();
}


}  // namespace quarnet::anuncio
