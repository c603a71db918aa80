/*
 * Manages what lies in the update folder and the notice about the last installation. At start
 * `na_abertura` turns the installation record into a notice and then clears stale files, sparing
 * the installer of a version still to be installed. The notice sits in one slot behind a lock,
 * where `aviso` reads it and `aviso_visto` empties it.
 */
#include "quarnet/app/atualizar/pasta.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::atualizar {

namespace fs = std::filesystem;
using py::Json;

namespace {

// Key and values rather than finished text, so `aviso` translates into the language in use when it
// is read.
struct Aviso {
  std::string chave;
  Json valores;
};
std::mutex& aviso_mu() {
  static std::mutex m;
  return m;
}
std::optional<Aviso>& slot() {
  static std::optional<Aviso> a;
  return a;
}

void definir_aviso(std::optional<Aviso> a) {
  std::lock_guard g(aviso_mu());
  slot() = std::move(a);
}

// The only names `limpar` may delete; the installation record does not match, so it is left to
// `ler_instalando`.
bool nosso(std::string_view nome) {
  return (nome.starts_with(PREFIXO) && (nome.ends_with(".exe") || nome.ends_with(".exe.part"))) ||
         (nome.starts_with("sinal-") && nome.ends_with(".txt"));
}

}  // namespace

std::string pasta() { return (fs::path(settings::pasta()) / PASTA).string(); }

std::string nome_do_instalador(std::string_view numero) {
  return std::string(PREFIXO) + std::string(numero) + ".exe";
}

// Unlinking a symbolic link removes the link, not its target.
void apagar(const std::string& p) { ::unlink(p.c_str()); }

std::optional<anuncio::VersaoNova> anunciada() { return anuncio::guardado(anuncio::chaves_confiaveis()).versao; }

std::optional<anuncio::VersaoNova> a_instalar() {
  auto v = anunciada();
  // Strictly newer: the running version announced again gives nothing to install.
  if (v && versao_maior(v->versao, kVersion)) return v;
  return std::nullopt;
}

std::vector<std::string> limpar(std::optional<std::string> manter, bool ler_anunciada) {
  const fs::path dir(pasta());
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};
  if (!manter && ler_anunciada) {
    if (const auto v = a_instalar()) manter = v->versao;
  }
  std::vector<std::string> poupar;
  // An empty `manter` spares nothing, and since it holds a value the announcement was not
  // consulted either.
  if (manter && !manter->empty()) poupar = {nome_do_instalador(*manter), nome_do_instalador(*manter) + ".part"};
  std::vector<std::string> apagados;
  for (const auto& entrada : fs::directory_iterator(dir)) {
    const std::string nome = entrada.path().filename().string();
    if (!nosso(nome) || std::find(poupar.begin(), poupar.end(), nome) != poupar.end()) continue;
    struct stat st {};
    // `lstat` does not follow links, so links and folders with a matching name are left alone.
    if (::lstat(entrada.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    apagar(entrada.path().string());
    // `apagar` reports nothing, so a second look decides whether the name counts as deleted.
    if (::lstat(entrada.path().c_str(), &st) != 0) apagados.push_back(nome);
  }
  return apagados;
}

void ler_instalando() {
  const fs::path p = fs::path(pasta()) / INSTALANDO;
  std::error_code ec;
  if (!fs::exists(p, ec)) return;
  const Json d = anuncio::ler_json(p.string());
  const std::string para = py::strip(py::str_or_empty(py::member(d, "versao_para")));
  // The version now running shows the outcome: if it equals the target, the installer has done its
  // work and goes; otherwise the installer is not deleted here.
  if (!para.empty() && para == kVersion) {
    definir_aviso(Aviso{"atualizar.aviso.ok", Json{{"v", para}}});
    apagar((fs::path(pasta()) / nome_do_instalador(para)).string());
  } else if (!para.empty()) {
    definir_aviso(Aviso{"atualizar.aviso.falhou", Json{{"v", para}, {"de", kVersion}}});
  }
  // Deleted even when it names no version, so one record gives at most one notice.
  apagar(p.string());
}

void na_abertura() {
  try {
    ler_instalando();
  } catch (const std::exception&) {
    erros::anotar("atualizar", "o instalando.json da abertura", std::current_exception());
  }
  // A separate try, so a record that cannot be read does not stop the clean-up.
  try {
    limpar();
  } catch (const std::exception&) {
    erros::anotar("atualizar", "a limpeza da pasta de atualizacoes", std::current_exception());
  }
}

std::string aviso() {
  std::optional<Aviso> a;
  {
    std::lock_guard g(aviso_mu());
    a = slot();
  }
  return a ? i18n::t(a->chave, a->valores) : std::string();
}

void aviso_visto() { definir_aviso(std::nullopt); }

}  // namespace quarnet::app::atualizar
