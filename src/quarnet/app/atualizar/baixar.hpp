#pragma once
// The installer download: the announced installer fetched on a background thread into a partial
// file beside its final name, its size and SHA-256 checked as it arrives, and moved into place only
// once verified. Progress and outcome go to the state record; a failure leaves no partial file.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "quarnet/anuncio/cliente.hpp"
#include "quarnet/anuncio/versao.hpp"

namespace quarnet::app::atualizar {

inline constexpr int TIMEOUT_BLOCO_S = 30;
inline constexpr std::size_t BLOCO = 262144;
inline constexpr int MAX_REDIRECIONAMENTOS = 10;

// A download's failure; what() is its reason code ("recusou", "sem_internet", "nao_confere",
// "disco_cheio", "gravar", "cancelado").
struct Falha : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "disco_cheio" for a full disk, "gravar" for any other file failure.
std::string motivo_de_disco(int err);
// Whether a redirect to `alvo` may be followed: https to any host; http only from a loopback release
// service to a loopback host.
bool redirecionamento_permitido(std::string_view alvo);

// Starts the download of the version to install. Throws i18n::ErroDeTela (409):
// "atualizar.erro.sem_versao", "atualizar.erro.instalando", "atualizar.erro.em_andamento".
void baixar();
// Asks a running download to stop; does nothing otherwise.
void cancelar();

// The body of the download thread (tests run it in place). `tempo`: to connect, and the longest time
// without progress; `escrita`: the write(2) the installer's bytes go through (empty: the system's).
void baixar_agora(const anuncio::VersaoNova& v,
                  std::chrono::milliseconds tempo = std::chrono::seconds(TIMEOUT_BLOCO_S),
                  const platform::WriteFn& escrita = {});

// The GET of an installer address, following allowed redirects by hand; `antes` and `receber` as
// in anuncio::Troca. Throws Falha ("recusou", "sem_internet") and what the callbacks throw.
void abrir(const std::string& url, const std::function<void(long, const anuncio::Cabecalhos&)>& antes,
           const std::function<void(std::string_view)>& receber,
           std::chrono::milliseconds tempo = std::chrono::seconds(TIMEOUT_BLOCO_S));

}  // namespace quarnet::app::atualizar
