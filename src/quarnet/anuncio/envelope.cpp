/*
 * Checks a signed announcement and gives out the bytes its signature covers. chaves_de turns the
 * settings table into raw 32-byte Ed25519 keys by name; corpo_assinado decodes payload and
 * assinatura with b64d, takes the key that kid names and lets verifica test the signature.
 * Refusals are EnvelopeRecusado with the reason formato, kid or assinatura, tested in that order.
 */
#include "quarnet/anuncio/envelope.hpp"

#include <openssl/evp.h>

#include <memory>

#include "quarnet/py/base64.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::anuncio {

namespace {

int hex_digito(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool verifica(std::string_view chave, std::string_view assinatura, std::string_view dados) {
  if (chave.size() != 32 || assinatura.size() != 64) return false;
  Pkey pk(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(chave.data()), chave.size()),
          EVP_PKEY_free);
  if (!pk) return false;
  Ctx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1) return false;
  // Errors can be negative, so only 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                          reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

// A member as text: a text as it stands, any other kind through its plain text form (never valid).
std::string como_texto(const py::Json& v) { return v.is_string() ? v.get<std::string>() : py::str_of_value(v); }

}  // namespace

// Entries that do not fit are left out without an error, so one bad key does not cost the others.
Chaves chaves_de(const py::Json& tabela) {
  Chaves out;
  if (!tabela.is_object()) return out;
  for (auto it = tabela.begin(); it != tabela.end(); ++it) {
    if (it.key().empty() || !it->is_string()) continue;
    const std::string& hex = it->get_ref<const std::string&>();
    if (hex.size() != 64) continue;
    std::string bytes;
    for (std::size_t i = 0; i < 64; i += 2) {
      const int a = hex_digito(hex[i]), b = hex_digito(hex[i + 1]);
      // A bad digit leaves bytes short, so the size test below drops the key: one at position 10
      // stops after 5 bytes.
      if (a < 0 || b < 0) break;
      bytes += static_cast<char>(a * 16 + b);
    }
    if (bytes.size() == 32) out[it.key()] = std::move(bytes);
  }
  return out;
}

const Chaves& chaves_embutidas() {
  // Built on the first call and kept to the end of the process, so the reference stays valid.
  static const Chaves c = chaves_de(settings::defaults()["versao_chaves"]);
  return c;
}

std::string b64e(std::string_view bytes) {
  std::string s = py::urlsafe_b64encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Restores the padding that b64e removes: 86 characters leave 2 over a multiple of 4 and get 2
// signs, while 88 get none.
std::string b64d(std::string_view texto) {
  std::string s(texto);
  // Padding counts characters, not bytes: a character beyond ASCII fails the reading anyway.
  s.append((4 - py::len(s) % 4) % 4, '=');
  return py::urlsafe_b64decode(s);
}

std::string corpo_assinado(const py::Json& bruto, const Chaves* chaves) {
  const Chaves& tabela = chaves ? *chaves : chaves_embutidas();
  if (!bruto.is_object() || !bruto.contains("kid") || !bruto.contains("payload") || !bruto.contains("assinatura"))
    throw EnvelopeRecusado("formato");
  const std::string kid = como_texto(bruto["kid"]);
  std::string payload, assinatura;
  try {
    payload = b64d(como_texto(bruto["payload"]));
    assinatura = b64d(como_texto(bruto["assinatura"]));
  } catch (const py::ValueError&) {
    throw EnvelopeRecusado("formato");
  }
  const auto chave = tabela.find(kid);
  if (chave == tabela.end()) throw EnvelopeRecusado("kid");
  if (!verifica(chave->second, assinatura, payload)) throw EnvelopeRecusado("assinatura");
  // The signature covers the decoded bytes, not their base64 text.
  return payload;
}

}  // namespace quarnet::anuncio
