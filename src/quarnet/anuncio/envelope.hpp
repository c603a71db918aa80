#pragma once
// Signed envelopes: {"kid", "payload", "assinatura"}, the payload's bytes in base64url and their
// pure Ed25519 signature by the key the id names in a table of trusted keys.
#include <map>
#include <string>
#include <string_view>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::anuncio {

// Key id -> 32-byte Ed25519 public key.
using Chaves = std::map<std::string, std::string>;

// The table of a setting's form ({"id": "64 hexadecimal digits"}); entries of another form are
// left out.
Chaves chaves_de(const py::Json& tabela);
// The program's own table: the default of the setting "versao_chaves".
const Chaves& chaves_embutidas();

// base64url without the trailing "=".
std::string b64e(std::string_view bytes);
// base64url read leniently: "=" added up to a multiple of four characters, then read as
// py::urlsafe_b64decode reads it. Throws py::ValueError.
std::string b64d(std::string_view texto);

// The envelope refused; what() is the reason: "formato", "kid" or "assinatura".
struct EnvelopeRecusado : py::ValueError {
  using py::ValueError::ValueError;
};

// The payload bytes of a signed envelope, once the signature over them verifies with the key named
// by its id. `chaves` null: the program's own table. Throws EnvelopeRecusado.
std::string corpo_assinado(const py::Json& bruto, const Chaves* chaves = nullptr);

}  // namespace quarnet::anuncio
