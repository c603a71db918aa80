#pragma once
// The updater's run-time state: one process-wide record under one lock, read and changed by the
// request handlers, the download thread and the elevation-wait thread; the busy check the server
// registers; the version order; the reason codes of its failures.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quarnet/py/json.hpp"

namespace quarnet::app::atualizar {

inline constexpr std::string_view PASTA = "atualizacoes";
inline constexpr std::string_view PREFIXO = "VorlithFactory-Setup-";
inline constexpr std::string_view INSTALANDO = "instalando.json";
inline constexpr double DESISTIR_APOS_S = 120.0;
inline constexpr std::array<std::string_view, 7> ESTADOS{"parado", "baixando", "conferindo", "pronto",
                                                         "erro", "aguardando_permissao", "cancelada"};
// Reason code -> translation key of its message.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> ERROS{{
    {"sem_internet", "atualizar.erro.sem_internet"},
    {"nao_confere", "atualizar.erro.nao_confere"},
    {"disco_cheio", "atualizar.erro.disco_cheio"},
    {"recusou", "atualizar.erro.recusou"},
    {"gravar", "atualizar.erro.gravar"},
    {"abrir", "atualizar.erro.abrir"},
    {"nao_terminou", "atualizar.erro.nao_terminou"},
    {"trabalhando", "atualizar.erro.trabalhando"},
    {"arquivo_em_uso", "atualizar.erro.arquivo_em_uso"},
}};
// The translation key of a reason code; nullopt for a code that is not one.
std::optional<std::string_view> chave_do_erro(std::string_view codigo);

struct Espera;

// The record's fields; `foto` copies the first five.
struct Campos {
  std::string estado = "parado";
  std::string versao;
  int64_t bytes = 0;
  int64_t total = 0;
  std::string erro;
  std::string fase;  // "download", "instalar" or ""
  int64_t tentativa = 0;
  std::optional<double> aguardando_desde;  // monotonic seconds, only while "aguardando_permissao"
  std::shared_ptr<Espera> espera;          // the current elevation wait, if any
};

class Download {
 public:
  // Changes fields in one hold of the lock.
  void mudar(const std::function<void(Campos&)>& f);
  // A copy of {"estado", "versao", "bytes", "total", "erro"}, taken under the lock.
  py::Json foto() const;
  // A copy of every field.
  Campos campos() const;
  // A request to stop the running download.
  std::atomic<bool>& cancelar() { return cancelar_; }
  // Back to the idle record (no lock: load time and tests only).
  void zerar() { c_ = Campos{}; }

 private:
  mutable std::mutex trava_;
  Campos c_;
  std::atomic<bool> cancelar_{false};
};

// The one record of the process.
Download& D();

// The busy check: whether background work that must not be cut off runs (empty: none registered).
using AlgumRodando = std::function<bool()>;
void registrar_trabalhos(AlgumRodando algum_rodando);
AlgumRodando trabalhos_registrados();

// True while an installation is under way: waiting for the installer's signal, or checking the
// installer right before its start.
bool instalando_agora();

// Whether version text a is newer than b: each cut at "." into numbers made of a piece's digits
// (none: 0), the shorter padded with zeros, compared position by position.
bool versao_maior(std::string_view a, std::string_view b);

// Back to the load-time state (tests).
void esquecer();

}  // namespace quarnet::app::atualizar
