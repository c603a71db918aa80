#include "quarnet/app/atualizar/instalar.hpp"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/instalador.hpp"
#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/anuncio/sha256.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/app/atualizar/baixar.hpp"
#include "quarnet/app/atualizar/espera.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::atualizar {

namespace fs = std::filesystem;
namespace lg = platform::log;
using py::Json;

namespace {

using Travado = std::unique_ptr<platform::InstaladorTravado>;

[[noreturn]] void recusar(const char* chave, int status = 409) { throw i18n::ErroDeTela(chave, Json::object(), status); }

void em_erro(const std::string& codigo, const std::function<void(Campos&)>& mais = {}) {
  D().mudar([&](Campos& c) {
    c.estado = Estado::Erro;
    c.erro = codigo;
    c.fase = Fase::Nenhuma;
    if (mais) mais(c);
  });
}

// Takes the state for this attempt: refused while an installation waits for its permission or is
// being checked, while a download or its check runs, and while mining. Returns the state it found,
// for the attempt to give back if it fails before the installer starts.
Campos reservar(bool minerando) {
  Campos foto;
  D().mudar([&](Campos& c) {
    if (c.estado == Estado::AguardandoPermissao || (c.estado == Estado::Conferindo && c.fase == Fase::Instalar))
      recusar("atualizar.erro.aguardando");
    if (c.estado == Estado::Baixando || c.estado == Estado::Conferindo) recusar("atualizar.erro.em_andamento");
    if (minerando) recusar("atualizar.minerando");
    foto = c;
    c.estado = Estado::Conferindo;
    c.fase = Fase::Instalar;
  });
  return foto;
}

// The state the attempt found, back unless something else has taken the state since.
void devolver(const Campos& foto) {
  D().mudar([&](Campos& c) {
    if (c.estado == Estado::Conferindo && c.fase == Fase::Instalar) {
      c.estado = foto.estado;
      c.versao = foto.versao;
      c.bytes = foto.bytes;
      c.total = foto.total;
      c.erro = foto.erro;
      c.fase = Fase::Nenhuma;
    }
  });
}

[[noreturn]] void em_uso(const std::string& versao) {
  em_erro("arquivo_em_uso", [&](Campos& c) { c.versao = versao; });
  recusar("atualizar.erro.arquivo_em_uso");
}

// The downloaded installer, held so that what runs is what is checked. A missing file (or anything
// but a plain file in its place) forgets the download.
Travado travar_o_baixado(const std::string& exe, const std::string& versao) {
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    D().mudar([](Campos& c) {
      c.estado = Estado::Parado;
      c.versao.clear();
      c.erro.clear();
      c.bytes = 0;
      c.total = 0;
      c.fase = Fase::Nenhuma;
    });
    recusar("atualizar.erro.sem_arquivo");
  }
  try {
    return platform::travar(exe);
  } catch (const std::system_error& e) {
    lg::get_logger("quarnet.atualizar")
        .log(lg::DEBUG, "atualizar: o instalador esta preso por outro programa (%s)", {std::to_string(e.code().value())});
    em_uso(versao);
  }
}

// The held installer checked against the announcement, its size and its digest. The check runs
// through the held descriptor: the bytes hashed are the bytes that will run. One that does not
// match is deleted.
void conferir(Travado& travado, const std::string& exe, const anuncio::VersaoNova& v) {
  anuncio::Sha256 sha;
  int64_t lidos = 0;
  try {
    std::vector<char> bloco(BLOCO_DE_CONFERENCIA);
    for (std::size_t n; (n = travado->ler(bloco.data(), bloco.size())) > 0;) {
      sha.update(std::string_view(bloco.data(), n));
      lidos += static_cast<int64_t>(n);
    }
  } catch (const std::system_error&) {
    em_uso(v.versao);
  }
  if (lidos == v.tamanho && sha.hexdigest() == v.sha256) return;
  travado.reset();
  apagar(exe);
  em_erro("nao_confere", [&](Campos& c) {
    c.versao = v.versao;
    c.bytes = 0;
    c.total = v.tamanho;
  });
  recusar("atualizar.erro.nao_confere");
}

// The name of the file the installer writes once it has the permission it asks for, a new one
// for each attempt.
std::string novo_sinal(const fs::path& base) {
  unsigned char aleatorio[8];
  if (RAND_bytes(aleatorio, sizeof aleatorio) != 1) throw std::runtime_error("RAND_bytes failed");
  return (base / ("sinal-" + anuncio::hex(std::string_view(reinterpret_cast<char*>(aleatorio), sizeof aleatorio)) +
                  ".txt"))
      .string();
}

// The record of the installation under way, for the next start to tell how it went.
void anotar_instalacao(const std::string& registro, const std::string& versao) {
  try {
    anuncio::gravar_json(registro, Json{{"versao_de", kVersion},
                                        {"versao_para", versao},
                                        {"quando", anuncio::isoformat_utc(py::now())}});
  } catch (const std::system_error& e) {
    const std::string codigo = motivo_de_disco(e.code().value());
    em_erro(codigo);
    throw i18n::ErroDeTela(std::string(*chave_do_erro(codigo)), Json::object(), 500);
  }
}

// The installer started from the held descriptor, outside the program's job when the application
// registered a way to leave it; a start that fails takes the record back.
platform::Processo abrir_instalador(const platform::InstaladorTravado& travado, const std::string& exe,
                                    const std::string& sinal, const std::string& registro) {
  std::string parametros(PARAMETROS);
  parametros.replace(parametros.find("{sinal}"), 7, sinal);
  try {
    const auto soltar = fechamento_registrado().soltar;
    std::optional<platform::FilhosForaDoJob> escopo;
    if (soltar) escopo.emplace(soltar());
    return platform::abrir(travado, exe, parametros);
  } catch (const std::system_error&) {
    erros::anotar("atualizar", "o instalador nao abriu", std::current_exception());
    apagar(registro);
    em_erro("abrir");
    recusar("atualizar.erro.abrir", 500);
  }
}

// The state waits for the installer's permission; the wait, which keeps the installer held, runs on
// its own thread.
void aguardar_permissao(Travado travado, const platform::Processo& processo, const std::string& sinal,
                        const std::string& versao, const platform::Clock& relogio) {
  std::shared_ptr<Espera> espera;
  D().mudar([&](Campos& c) {
    ++c.tentativa;
    espera = std::make_shared<Espera>(c.tentativa, std::move(travado), relogio);
    c.estado = Estado::AguardandoPermissao;
    c.erro.clear();
    c.versao = versao;
    c.fase = Fase::Instalar;
    c.aguardando_desde = relogio.monotonic();
    c.espera = espera;
  });
  std::thread([espera, processo, sinal] {
    platform::set_thread_name("qn-atualizar-permissao");
    esperar(espera, processo, sinal);
  }).detach();
}

}  // namespace

void instalar(bool minerando, const platform::Clock& relogio) {
  const Campos foto = reservar(minerando);
  Travado travado;
  try {
    const auto v = a_instalar();
    if (!v) recusar("atualizar.erro.sem_versao");
    const fs::path base = fs::weakly_canonical(fs::absolute(pasta()));
    const std::string exe = (base / nome_do_instalador(v->versao)).string();
    travado = travar_o_baixado(exe, v->versao);
    conferir(travado, exe, *v);
    const std::string sinal = novo_sinal(base);
    const std::string registro = (base / INSTALANDO).string();
    anotar_instalacao(registro, v->versao);
    const platform::Processo processo = abrir_instalador(*travado, exe, sinal, registro);
    aguardar_permissao(std::move(travado), processo, sinal, v->versao, relogio);
  } catch (...) {
    devolver(foto);
    travado.reset();
    throw;
  }
}

}  // namespace quarnet::app::atualizar
