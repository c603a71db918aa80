#pragma once
// SHA-256 fed piece by piece, with its digest as 64 lower-case hexadecimal digits: the form in
// which announcements name their installers.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "quarnet/py/hex.hpp"

namespace quarnet::anuncio {

class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest of everything fed so far (the object is done then).
  std::string hexdigest();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string sha256_hex(std::string_view bytes);
// Lower-case hexadecimal digits of bytes.
using py::hex;

}  // namespace quarnet::anuncio
