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
// The record's state; the status answer carries its text.
enum class Estado { Parado, Baixando, Conferindo, Pronto, Erro, AguardandoPermissao, Cancelada, Outro };
inline constexpr std::array<std::pair<Estado, std::string_view>, 7> ESTADOS{{
    {Estado::Parado, "parado"},
    {Estado::Baixando, "baixando"},
    {Estado::Conferindo, "conferindo"},
    {Estado::Pronto, "pronto"},
    {Estado::Erro, "erro"},
    {Estado::AguardandoPermissao, "aguardando_permissao"},
    {Estado::Cancelada, "cancelada"},
}};
// What the state is doing for: the download or the installation (none at rest).
enum class Fase { Nenhuma, Download, Instalar, Outra };
inline constexpr std::array<std::pair<Fase, std::string_view>, 3> FASES{{
    {Fase::Nenhuma, ""},
    {Fase::Download, "download"},
    {Fase::Instalar, "instalar"},
}};
// A state's or phase's text ("" for `Outro`/`Outra`), and back (an unknown text: `Outro`/`Outra`).
std::string_view texto(Estado e);
std::string_view texto(Fase f);
Estado estado_de(std::string_view s);
Fase fase_de(std::string_view s);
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
  Estado estado = Estado::Parado;
  std::string versao;
  int64_t bytes = 0;
  int64_t total = 0;
  std::string erro;
  Fase fase = Fase::Nenhuma;
  int64_t tentativa = 0;
  std::optional<double> aguardando_desde;  // monotonic seconds, only while `AguardandoPermissao`
  std::shared_ptr<Espera> espera;          // the current elevation wait, if any
};

class Download {
 public:
  // Changes fields in one hold of the lock.
  void mudar(const std::function<void(Campos&)>& f);
  // A copy of {"estado", "versao", "bytes", "total", "erro"} (the state as its text), taken under the lock.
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
