/*
 * Downloads the announced installer and gives it its final name once its size and digest match.
 * baixar claims the state record and starts a detached thread on baixar_agora, which opens the
 * partial file and lets abrir stream the body into it through two callbacks. Failures travel as
 * Falha with a reason code, out through abrir, and become the final state in one place. cancelar
 * just raises a flag, which the download thread reads at each block and once more before the
 * rename.
 */
#include "quarnet/app/atualizar/baixar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/anuncio/consulta.hpp"
#include "quarnet/anuncio/sha256.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/url.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::atualizar {

namespace fs = std::filesystem;
namespace lg = platform::log;

namespace {

// The partial file, closed once more however the download ends.
struct Parcial {
  // -1 means nothing to close: not opened yet, or already closed by hand so that the result of
  // close could be checked.
  int fd = -1;
  ~Parcial() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string motivo_de_disco(int err) { return err == ENOSPC ? "disco_cheio" : "gravar"; }

bool redirecionamento_permitido(std::string_view alvo) {
  const auto host = anuncio::host_da_url(alvo);
  if (!host) return false;
  const std::string scheme = py::urlsplit(alvo).scheme;
  if (scheme == "https") return !host->empty();
  const std::string base = anuncio::servico_de_versao();
  const auto host_base = anuncio::host_da_url(base);
  if (!host_base) return false;
  return scheme == "http" && py::urlsplit(base).scheme == "http" && anuncio::laco_local(*host_base) &&
         anuncio::laco_local(*host);
}

void abrir(const std::string& url, const std::function<void(long, const anuncio::Cabecalhos&)>& antes,
           const std::function<void(std::string_view)>& receber, std::chrono::milliseconds tempo) {
  if (!anuncio::url_permitida(url)) throw Falha("recusou");
  const auto host = anuncio::host_da_url(url);
  anuncio::Troca t;
  t.cabecalhos = {{"User-Agent", std::string("Vorlith-Factory/") + kVersion}, {"Accept", "application/octet-stream"}};
  t.tempo = tempo;
  t.max_corpo = 65536;  // an error answer's body, read and dropped
  // The proxy choice is made once, for the first address.
  t.sem_proxy = host && anuncio::laco_local(*host);
  // Wrapped so that the caller's `antes` sees a 200 and no other status.
  t.antes = [&](long status, const anuncio::Cabecalhos& c) {
    if (status != 200) throw Falha("recusou");
    antes(status, c);
  };
  t.receber = receber;
  std::string atual = url;
  for (int salto = 0;; ++salto) {
    t.url = atual;
    anuncio::Resposta r;
    try {
      r = anuncio::trocar(t);
    } catch (const anuncio::FalhaDeRede&) {
      throw Falha("sem_internet");
    } catch (const anuncio::LeituraIncompleta&) {
      throw Falha("sem_internet");
    }
    // A 3xx answer without a target falls through to the status test below and is refused.
    if (r.status >= 300 && r.status < 400 && !r.redirecionar.empty()) {
      // An absolute target is judged as written (the client tidies "https:///x" into another host);
      // a relative one as resolved against the current address.
      const std::string local = r.cabecalho("location");
      std::string alvo = r.redirecionar;
      try {
        if (!py::urlsplit(local).scheme.empty()) alvo = local;
      } catch (const py::ValueError&) {
        alvo = local;
      }
      // `salto` counts the redirects already followed: with a limit of 10, passes 0 to 9 may
      // follow one, and a redirect answered to the eleventh request is refused.
      if (salto >= MAX_REDIRECIONAMENTOS || !redirecionamento_permitido(alvo)) throw Falha("recusou");
      atual = r.redirecionar;
      continue;
    }
    if (r.status != 200) throw Falha("recusou");
    return;
  }
}

void baixar_agora(const anuncio::VersaoNova& v, std::chrono::milliseconds tempo,
                  const platform::WriteFn& escrita) {
  const fs::path dir(pasta());
  const std::string final_ = (dir / nome_do_instalador(v.versao)).string();
  // Kept in the same folder as the final name, so the rename at the end stays within one file
  // system and replaces the target in a single step.
  const std::string parcial = final_ + ".part";
  try {
    try {
      Parcial arq;
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) throw Falha(motivo_de_disco(ec.value()));
      // Owner-only and executable: the installer is started from this file once verified.
      arq.fd = ::open(parcial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
      if (arq.fd < 0) throw Falha(motivo_de_disco(errno));
      anuncio::Sha256 sha;
      int64_t feito = 0;
      abrir(
          v.url,
          [&](long, const anuncio::Cabecalhos& c) {
            // An early refusal, before a byte is written. A missing or non-numeric length is let
            // through, and so is one that is too small: the byte count kept while receiving and
            // the comparison at the end decide those cases.
            std::string declarado;
            for (const auto& [k, valor] : c)
              if (k == "content-length") declarado = valor;
            declarado = py::strip(declarado);
            if (!declarado.empty() && declarado.find_first_not_of("0123456789") == std::string::npos &&
                (declarado.size() > 19 || std::stoll(declarado) > v.tamanho))
              throw Falha("nao_confere");
          },
          [&](std::string_view bloco) {
            if (D().cancelar()) throw Falha("cancelado");
            feito += static_cast<int64_t>(bloco.size());
            // Counted before the write, so the partial file cannot grow past the announced size
            // however long the body runs.
            if (feito > v.tamanho) throw Falha("nao_confere");
            sha.update(bloco);
            if (const int err = platform::write_all(arq.fd, bloco, escrita))
              throw Falha(motivo_de_disco(err));
            D().mudar([&](Campos& c) { c.bytes = feito; });
          },
          tempo);
      // The data must reach the disk before the rename; otherwise a crash could leave the final
      // name on an incomplete file.
      if (::fsync(arq.fd) != 0) throw Falha(motivo_de_disco(errno));
      const int fd = arq.fd;
      // Given up before close is called: close frees the number even on most failures, and a
      // second close by the destructor could hit a file another thread has since opened.
      arq.fd = -1;
      if (::close(fd) != 0) throw Falha(motivo_de_disco(errno));
      D().mudar([](Campos& c) { c.estado = Estado::Conferindo; });
      // The size test catches a body that ended early. The digest comes last because hexdigest
      // finishes the hash object.
      if (feito != v.tamanho || sha.hexdigest() != v.sha256) throw Falha("nao_confere");
      // The last point at which a cancellation counts; after the rename the installer is kept.
      if (D().cancelar()) throw Falha("cancelado");
      if (::rename(parcial.c_str(), final_.c_str()) != 0) throw Falha(motivo_de_disco(errno));
      D().mudar([&](Campos& c) {
        c.estado = Estado::Pronto;
        c.bytes = feito;
        c.erro.clear();
        c.fase = Fase::Nenhuma;
      });
    } catch (const Falha& f) {
      // The inner scope has ended, so the descriptor is already closed here. A cancelled download
      // returns to Parado with its bytes at zero; other failures keep the count reached.
      apagar(parcial);
      const std::string motivo = f.what();
      D().mudar([&](Campos& c) {
        if (motivo == "cancelado") {
          c.estado = Estado::Parado;
          c.bytes = 0;
          c.erro.clear();
        } else {
          c.estado = Estado::Erro;
          c.erro = motivo;
        }
        c.fase = Fase::Nenhuma;
      });
    }
  } catch (const std::exception&) {
    // Takes what is not a Falha, such as a failed allocation: an exception leaving the detached
    // thread would end the program.
    apagar(parcial);
    erros::anotar("atualizar", "o download falhou: " + lg::short_type_name(std::current_exception()),
                  std::current_exception());
    D().mudar([](Campos& c) {
      c.estado = Estado::Erro;
      c.erro = "sem_internet";
      c.fase = Fase::Nenhuma;
    });
  }
}

void baixar() {
  const auto v = a_instalar();
  if (!v) throw i18n::ErroDeTela("atualizar.erro.sem_versao", py::Json::object(), 409);
  std::string recusa;
  // The test and the claim share one mudar call; split in two, they would let two requests both
  // find the record idle. Conferindo serves the download and the installation, so `fase` tells
  // which is running. A refusal is noted here and thrown after the call.
  D().mudar([&](Campos& c) {
    if (c.estado == Estado::AguardandoPermissao || (c.estado == Estado::Conferindo && c.fase == Fase::Instalar)) {
      recusa = "atualizar.erro.instalando";
    } else if (c.estado == Estado::Baixando || c.estado == Estado::Conferindo) {
      recusa = "atualizar.erro.em_andamento";
    } else {
      c.estado = Estado::Baixando;
      c.versao = v->versao;
      c.bytes = 0;
      c.total = v->tamanho;
      c.erro.clear();
      c.fase = Fase::Download;
      // A flag left over from an earlier cancellation would stop the new download at its first
      // block.
      D().cancelar() = false;
    }
  });
  if (!recusa.empty()) throw i18n::ErroDeTela(recusa, py::Json::object(), 409);
  try {
    limpar(v->versao);
  } catch (const std::exception&) {
    lg::get_logger("quarnet.atualizar")
        .log(lg::DEBUG, "atualizar: a limpeza antes do download falhou (%s)", {lg::short_type_name(std::current_exception())});
  }
  // The announcement is copied into the thread, which outlives this function.
  std::thread([v = *v] {
    platform::set_thread_name("qn-atualizar-baixar");
    baixar_agora(v);
  }).detach();
}

void cancelar() {
  D().mudar([](Campos& c) {
    // The flag is left alone in the installation phase, which does not belong to the download. The
    // state itself is changed later, by the download thread.
    if (c.fase == Fase::Download && (c.estado == Estado::Baixando || c.estado == Estado::Conferindo)) D().cancelar() = true;
  });
}

}  // namespace quarnet::app::atualizar
