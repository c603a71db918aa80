/*
 * Lets a starting copy recognise the server that already runs for the same user. Publishing writes
 * a fresh random secret with the port to a file in the settings folder, and checking sends a
 * random nonce to the server and compares its answer with an HMAC computed here from that file's
 * secret. Only the nonce and the proof cross the connection. The process also remembers what it
 * published, behind a mutex, and withdrawing needs the same secret, so that a record written later
 * by another instance stays in place.
 */
#include "quarnet/app/identidade.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::identidade {

namespace fs = std::filesystem;
using py::Json;

namespace {

// Both values are set together and cleared together under the lock.
struct Publicado {
  std::mutex trava;  // _trava: guards the two members only
  std::optional<std::string> segredo;
  std::optional<std::string> caminho;
};

// Allocated once and never freed, so the record stays usable by code that still runs while static
// objects are destroyed at exit.
Publicado& publicado() {
  static Publicado* p = new Publicado();
  return *p;
}


// `n` counts bytes, not digits: 32 gives a text of 64 characters.
std::string aleatorio_hex(std::size_t n) {
  std::string buf(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no cryptographic random bytes");
  return py::hex(reinterpret_cast<const unsigned char*>(buf.data()), n);
}

bool espaco_ascii(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how many leading characters matched. It needs equal lengths, hence the size test first.
bool iguais_tempo_constante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool so_ascii(std::string_view s) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// os.path.abspath on POSIX: joined with the current folder, then "." and ".." resolved by text.
std::string abspath(const std::string& p) {
  std::string s = (!p.empty() && p[0] == '/') ? p : fs::current_path().string() + "/" + p;
  // Exactly two leading slashes are kept, while one, or three and more, become one: "//a/../b"
  // gives "//b" and "///b" gives "/b".
  const bool duas = s.rfind("//", 0) == 0 && s.rfind("///", 0) != 0;
  std::vector<std::string> comps;
  std::size_t i = 0;
  while (i <= s.size()) {
    const auto j = s.find('/', i);
    const std::string c = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (c.empty() || c == ".") {
    } else if (c == "..") {
      // At the root ".." has nothing to remove and is dropped, so "/../a" gives "/a".
      if (!comps.empty()) comps.pop_back();
    } else {
      comps.push_back(c);
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  std::string out = duas ? "//" : "/";
  for (std::size_t k = 0; k < comps.size(); ++k) out += (k ? "/" : "") + comps[k];
  return out;
}

}  // namespace

// ---------------------------------------------------------------- owner-only protection

bool so_do_usuario(const std::string& caminho) noexcept {
  try {
    const auto sid = _sid_do_usuario();
    if (!sid || sid->empty()) return false;
    return platform::restrict_to_owner(caminho);
  } catch (const std::exception& e) {
    // The caller gets false and no exception; publicar_instancia ignores the result, as its file
    // is created with mode 0600 anyway.
    platform::log::get_logger("quarnet").warning("%s not restricted to its owner: %s", {caminho, e.what()});
    return false;
  }
}

std::optional<std::string> _sid_do_usuario() {
  std::string id = platform::current_user_id();
  if (id.empty()) return std::nullopt;
  return id;
}

std::string dacl_do_arquivo(const std::string& caminho) { return platform::describe_access(caminho); }

// ---------------------------------------------------------------- fingerprint, nonce, proof

std::string impressao_da_pasta(const std::optional<std::string>& pasta) {
  // Relative and absolute spellings of a folder must give one fingerprint, so the path is made
  // absolute first, then slashes and letter case are evened out. Changing any of these steps
  // changes the fingerprint of existing folders.
  std::string p = abspath(pasta ? *pasta : settings::pasta());
  for (auto& c : p)
    if (c == '/') c = '\\';
  p = py::lower(p);
  unsigned char dig[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(p.data()), p.size(), dig);
  // Sixteen digits are the first 8 of the digest's 32 bytes.
  return py::hex(dig, sizeof dig).substr(0, 16);
}

std::string caminho_da_instancia() {
  const std::string pasta = settings::pasta();
  if (pasta.empty()) return std::string(ARQUIVO_DA_INSTANCIA);
  // "/data" and "/data/" both give "/data/instancia.json".
  return pasta + (pasta.back() == '/' ? "" : "/") + std::string(ARQUIVO_DA_INSTANCIA);
}

// White space is skipped only before a pair: "0a 1F" gives two bytes and "0 a" is refused. An
// empty or blank text gives an empty string, which is not the same as absent.
std::optional<std::string> _de_hex(std::string_view texto) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = texto.size();
  while (true) {
    while (i < n && espaco_ascii(texto[i])) ++i;
    if (i >= n) break;
    // A single digit is left over at the end.
    if (i + 1 >= n) return std::nullopt;
    const int a = valor_hex(texto[i]), b = valor_hex(texto[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return out;
}

bool nonce_valido(std::string_view nonce) {
  if (!py::valid_utf8(nonce)) return false;
  // The bounds apply to the text as sent, not to the decoded bytes: 32 plain digits are just
  // enough and stand for 16 bytes.
  const std::size_t len = py::len(nonce);
  if (len < NONCE_MIN || len > NONCE_MAX) return false;
  return _de_hex(nonce).has_value();
}

bool nonce_valido(const Json& nonce) {
  if (!nonce.is_string()) return false;
  return nonce_valido(std::string_view(nonce.get_ref<const std::string&>()));
}

// The key is the decoded secret, but the nonce enters the message as text, so the same nonce in
// other letter case gives another proof.
std::string calcular_prova(std::string_view segredo, std::string_view nonce) {
  const auto chave = _de_hex(segredo);
  if (!chave) throw py::ValueError("non-hexadecimal number found in fromhex() arg");
  if (!so_ascii(nonce)) throw py::ValueError("'ascii' codec can't encode nonce");
  // The label ties the proof to this purpose: an HMAC over the bare nonce with the same key does
  // not match.
  std::string msg(ROTULO);
  msg.append(nonce);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), chave->data(), static_cast<int>(chave->size()),
           reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), out, &len) == nullptr)
    throw std::runtime_error("HMAC failed");
  return py::hex(out, len);
}

// ---------------------------------------------------------------- publish, withdraw, read

std::string publicar_instancia(int porta) {
  const std::string segredo = aleatorio_hex(32);
  const std::string destino = caminho_da_instancia();
  if (const fs::path pai = fs::path(destino).parent_path(); !pai.empty()) fs::create_directories(pai);
  // Created exclusively and owner-only from the first moment: the secret is never in a file that
  // another account could read.
  platform::AtomicFile arquivo(destino, platform::AtomicFile::Options{.mode = 0600, .no_follow = true});
  (void)so_do_usuario(arquivo.temp_path());
  Json rec = Json::object();
  // ler_instancia demands `produto` and `segredo`, and conferir_instancia compares `porta`, so
  // these names must change in both places together.
  rec["produto"] = std::string(PRODUTO);
  rec["porta"] = porta;
  rec["pid"] = platform::process_id();
  rec["segredo"] = segredo;
  arquivo.append(py::dumps(rec, py::DumpOptions{.ensure_ascii = false}));
  arquivo.commit();
  {
    // Reached only after commit has returned, so the memory never holds a secret whose file failed
    // to be written.
    Publicado& p = publicado();
    std::lock_guard g(p.trava);
    p.segredo = segredo;
    p.caminho = destino;
  }
  return segredo;
}

void retirar_instancia(const std::optional<std::string>& segredo) {
  // Without a secret there is nothing to match, so both memory and file are left alone.
  if (!segredo || segredo->empty()) return;
  {
    Publicado& p = publicado();
    std::lock_guard g(p.trava);
    // After a second publication, withdrawing the first secret must not forget the newer one.
    if (p.segredo && *p.segredo == *segredo) {
      p.segredo.reset();
      p.caminho.reset();
    }
  }
  try {
    const auto rec = ler_instancia();
    // Reading the member directly relies on ler_instancia, which returns a record only when
    // `segredo` is there as a string.
    if (rec && iguais_tempo_constante((*rec)["segredo"].get_ref<const std::string&>(), *segredo)) {
      std::error_code ec;
      fs::remove(caminho_da_instancia(), ec);
    }
  } catch (const std::exception&) {
  }
}

// The copy is made under the lock, so the caller can keep it after a withdrawal.
std::optional<std::string> segredo_desta_instancia() {
  Publicado& p = publicado();
  std::lock_guard g(p.trava);
  return p.segredo;
}

// A file that is absent, unreadable, malformed or of another product gives the same absent result.
std::optional<Json> ler_instancia() {
  try {
    std::ifstream in(caminho_da_instancia(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bruto = ss.str();
    if (in.bad() || !py::valid_utf8(bruto)) return std::nullopt;
    Json d = py::loads(bruto);
    if (!d.is_object()) return std::nullopt;
    if (!d.contains("produto") || d["produto"] != std::string(PRODUTO)) return std::nullopt;
    if (!d.contains("segredo") || !d["segredo"].is_string()) return std::nullopt;
    const auto& s = d["segredo"].get_ref<const std::string&>();
    // Matches the 32 random bytes that publicar_instancia writes as 64 digits; callers can then
    // decode the secret without a further check.
    if (py::len(s) != 64 || !_de_hex(s)) return std::nullopt;
    return d;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool conferir_instancia(const std::string& base, int porta, const Pergunta& pergunta) {
  const auto rec = ler_instancia();
  if (!rec) return false;
  // A record for another port ends the check before anything is sent.
  if (!rec->contains("porta") || (*rec)["porta"] != Json(porta)) return false;
  // A new nonce for each check keeps an answer recorded earlier from matching.
  const std::string nonce = aleatorio_hex(32);
  Json resposta;
  try {
    // The nonce is plain hexadecimal, so it needs no escaping in the query.
    const auto [status, corpo] = pergunta(base, "/api/instancia/prova?nonce=" + nonce);
    if (status != 200) return false;
    if (!py::valid_utf8(corpo)) return false;
    resposta = py::loads(corpo);
  } catch (const std::exception&) {
    return false;  // no answer, or one that cannot be read: not our instance (an expected outcome)
  }
  if (!resposta.is_object() || !resposta.contains("prova") || !resposta["prova"].is_string()) return false;
  const auto& prova = resposta["prova"].get_ref<const std::string&>();
  if (!so_ascii(prova)) return false;
  try {
    // The expected proof comes from the file's secret, so a server that does not know it cannot
    // match; a failure while computing counts as a mismatch.
    return iguais_tempo_constante(calcular_prova((*rec)["segredo"].get_ref<const std::string&>(), nonce),
                                  prova);
  } catch (const std::exception&) {
    return false;
  }
}

// Clears the memory only: the instance file stays and ler_instancia still finds it.
void _esquecer() {
  Publicado& p = publicado();
  std::lock_guard g(p.trava);
  p.segredo.reset();
  p.caminho.reset();
}

}  // namespace quarnet::app::identidade
