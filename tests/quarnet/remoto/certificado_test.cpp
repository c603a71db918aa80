// The listeners' key and certificates: one key however many listeners race to make it, owner-only,
// and certificates that name their address.
#include "quarnet/remoto/certificado.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/remoto/remoto_fixture.hpp"

namespace quarnet::remoto::certificado {
namespace {

namespace fs = std::filesystem;

class Certificado : public teste::ComCofre {};

TEST_F(Certificado, ListenersRacingAtTheFirstSwitchOnShareOneOwnerOnlyKey) {
  // Asking for the fingerprint before there is a key gives nothing.
  EXPECT_FALSE(impressao());
  std::vector<std::string> chaves(8);
  std::vector<std::thread> ts;
  // Each thread writes its own element and the vector is not resized meanwhile, so the captured
  // references stay valid and need no lock.
  for (auto& c : chaves) ts.emplace_back([&c] { c = chave_pem(); });
  for (auto& t : ts) t.join();
  for (const auto& c : chaves) EXPECT_EQ(c, chaves[0]);
  EXPECT_NE(chaves[0].find("BEGIN PRIVATE KEY"), std::string::npos);

  // The folder holds the key alone, owner-only.
  std::vector<std::string> nomes;
  // A temporary file left by a thread that lost the race would show up here as a second name.
  for (const auto& e : fs::directory_iterator(dir.path() / "remoto"))
    nomes.push_back(e.path().filename().string());
  EXPECT_EQ(nomes, std::vector<std::string>{std::string(ARQUIVO_CHAVE)});
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "remoto" / std::string(ARQUIVO_CHAVE)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(impressao());
  EXPECT_EQ(*impressao(), impressao_de(chaves[0]));
  EXPECT_EQ(chave_pem(), chaves[0]);  // kept
}

TEST_F(Certificado, EachCertificateNamesItsAddress) {
  const std::string chave = chave_pem();
  struct Caso {
    std::string ip;
    std::vector<unsigned char> bytes;  // empty: refused
  };
  // Empty bytes mark texts that are not one plain IP address. The last one holds a comma and a DNS
  // entry, which must not end up as a second name in the certificate.
  const Caso casos[] = {
      {"192.168.1.20", {192, 168, 1, 20}},
      {"fd00::5", {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
      {"nome.local", {}},
      {"192.168.1.20, DNS:evil.example", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ip);
    if (c.bytes.empty()) {
      EXPECT_THROW(certificado_pem(c.ip, chave), std::runtime_error);
      continue;
    }
    const std::string pem = certificado_pem(c.ip, chave);
    // The BIO reads straight from pem without a copy, so pem must outlive it. The parsed
    // certificate stands on its own, and the BIO can go right after.
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ASSERT_TRUE(x);
    // The decoded names are a new structure that the caller owns, freed apart from the
    // certificate.
    auto* nomes = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_TRUE(nomes);
    ASSERT_EQ(sk_GENERAL_NAME_num(nomes), 1);
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, 0);
    ASSERT_EQ(g->type, GEN_IPADD);
    // The address is held as raw bytes in network order, 4 for IPv4 and 16 for IPv6, so it is
    // compared as bytes and not as text.
    EXPECT_EQ(std::vector<unsigned char>(g->d.iPAddress->data, g->d.iPAddress->data + g->d.iPAddress->length),
              c.bytes);
    EXPECT_EQ(X509_verify(x, X509_get0_pubkey(x)), 1);  // signed by the key it carries
    GENERAL_NAMES_free(nomes);
    X509_free(x);
  }
}

TEST_F(Certificado, AnAddressKeepsItsCertificateWhileItStillFits) {
  const std::string chave = chave_pem();
  const std::string primeiro = certificado_para("192.168.1.20", chave);
  // An equal text on the second call means the stored certificate was used again.
  EXPECT_EQ(certificado_para("192.168.1.20", chave), primeiro);
  const fs::path guardado = dir.path() / "remoto" / "tls-192.168.1.20.pem";
  struct stat st {};
  ASSERT_EQ(::stat(guardado.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string outro = certificado_para("10.0.0.7", chave);
  EXPECT_NE(outro, primeiro);
  struct Caso {
    const char* nome;
    std::string guardado;
    std::string chave;
  };
  // Makes a second key: the stored one is moved aside so that chave_pem has to create another,
  // then it is moved back over the new one. The folder ends with the first key in place.
  const std::string outra_chave = [&] {
    fs::rename(dir.path() / "remoto" / std::string(ARQUIVO_CHAVE), dir.path() / "velha.pem");
    std::string k = chave_pem();
    fs::rename(dir.path() / "velha.pem", dir.path() / "remoto" / std::string(ARQUIVO_CHAVE));
    return k;
  }();
  const Caso casos[] = {
      {"another address's certificate", outro, chave},
      {"unreadable", "-----BEGIN CERTIFICATE-----\nxx\n", chave},
      {"under another key", primeiro, outra_chave},
  };
  // Each case plants a certificate that does not fit the address or the key. The answer must be a
  // new one, written over the planted file, and the call after that must keep it.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    quarnet::testing::write_text(guardado, c.guardado);
    const std::string novo = certificado_para("192.168.1.20", c.chave);
    EXPECT_NE(novo, c.guardado);
    EXPECT_EQ(quarnet::testing::read_text(guardado), novo);
    EXPECT_EQ(certificado_para("192.168.1.20", c.chave), novo);
  }
  // The address becomes part of a file name, so a text with path parts must be refused.
  EXPECT_THROW(certificado_para("../chave", chave), std::runtime_error);
}

TEST_F(Certificado, AnUnreadableStoredKeyHasNoFingerprint) {
  escrever(std::string(ARQUIVO_CHAVE), "not a key");
  EXPECT_FALSE(impressao());
  // The address is a good one, so the throw shows that chave_pem did not hand back a fresh, usable
  // key in place of the stored text.
  EXPECT_THROW(certificado_pem("10.0.0.1", chave_pem()), std::runtime_error);
}

}  // namespace
}  // namespace quarnet::remoto::certificado
