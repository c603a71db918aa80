#include "quarnet/web_embutido/web_embutido.hpp"

#include <openssl/sha.h>
#include <zlib.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/py/hex.hpp"

#ifndef QUARNET_RAIZ_DA_FONTE
#define QUARNET_RAIZ_DA_FONTE ""
#endif

namespace quarnet::web_embutido {
namespace fs = std::filesystem;

namespace {

std::mutex memo_lock;
bool memo_decidido = false;
std::shared_ptr<const Arquivos> memo;

// The packed table, decompressed once for the life of the process; null when it is empty or
// cannot be read (then the folder on disk is served, as when there is no table at all).
std::shared_ptr<const Arquivos> tabela_do_programa() {
  static const std::shared_ptr<const Arquivos> t = []() -> std::shared_ptr<const Arquivos> {
    if (tabela::N_ENTRADAS == 0) return nullptr;
    try {
      return std::make_shared<const Arquivos>(descompactar({tabela::ENTRADAS, tabela::N_ENTRADAS}));
    } catch (const std::exception& e) {
      platform::log::get_logger("quarnet").warning(std::string("packed front-end unreadable: ") + e.what());
      return nullptr;
    }
  }();
  return t;
}

}  // namespace

Arquivos descompactar(std::span<const tabela::Entrada> entradas) {
  Arquivos out;
  for (const auto& e : entradas) {
    std::string bytes(e.tamanho_original, '\0');
    uLongf n = static_cast<uLongf>(e.tamanho_original);
    // An empty file still has a zlib stream; a buffer of one byte keeps the pointer valid.
    char vazio = 0;
    Bytef* destino = bytes.empty() ? reinterpret_cast<Bytef*>(&vazio) : reinterpret_cast<Bytef*>(bytes.data());
    if (bytes.empty()) n = 1;
    if (uncompress(destino, &n, e.dados, static_cast<uLong>(e.tamanho)) != Z_OK || n != e.tamanho_original)
      throw std::runtime_error(std::string("damaged entry ") + e.caminho);
    out.emplace(e.caminho, std::make_pair(std::move(bytes), std::string(e.tipo)));
  }
  return out;
}

bool de_fonte() {
  const fs::path raiz = QUARNET_RAIZ_DA_FONTE;
  if (raiz.empty()) return false;
  std::error_code ec;
  if (!fs::exists(raiz / ".git", ec)) return false;
  const fs::path r = fs::weakly_canonical(raiz, ec);
  const fs::path exe = fs::weakly_canonical(platform::executable_dir(), ec);
  const auto [fim, _] = std::mismatch(r.begin(), r.end(), exe.begin(), exe.end());
  return fim == r.end();
}

std::shared_ptr<const Arquivos> arquivos() {
  std::lock_guard<std::mutex> g(memo_lock);
  if (memo_decidido) return memo;
  const char* forcar = std::getenv(FORCAR_ENV);
  if (de_fonte() && !(forcar && std::string_view(forcar) == "1"))
    memo = nullptr;
  else
    memo = tabela_do_programa();
  memo_decidido = true;
  return memo;
}

void esquecer() {
  std::lock_guard<std::mutex> g(memo_lock);
  memo_decidido = false;
  memo = nullptr;
}

std::string etag(std::string_view corpo) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(corpo.data()), corpo.size(), d);
  return "\"" + py::hex(d, 10) + "\"";
}

}  // namespace quarnet::web_embutido
