/*
 * Follows a started installer from the wait for permission to its end. esperar polls through
 * esperar_o_instalador, turns the outcome into a final state, releases what the Espera holds, and
 * lets encerrar_tentativa settle the record if the attempt is still the current one. desistir ends
 * an attempt from outside: it raises the attempt number in the record, then the shared `desistiu`
 * flag, and does not wait for the other side to notice.
 */
#include "quarnet/app/atualizar/espera.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "platform/logging.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/erros/erros.hpp"

namespace quarnet::app::atualizar {

namespace lg = platform::log;
using Final = std::optional<std::pair<Estado, std::string>>;

namespace {

bool existe(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// No process handle counts as not finished, which is why the loops below add a deadline for that
// case.
bool terminou(const platform::Processo& p) { return p && p->terminou(); }

bool algum_trabalho() {
  const auto f = trabalhos_registrados();
  if (!f) return false;
  try {
    return f();
  } catch (...) {
    // The question could not be answered: the wait goes on as with no job, and says why.
    erros::anotar("atualizar", "a pergunta pelos trabalhos falhou", std::current_exception());
    return false;
  }
}

void fechar_o_app() {
  const auto f = fechamento_registrado().fechar;
  if (!f) {
    erros::anotar("atualizar", "o instalador comecou e ninguem registrou como fechar o app");
    return;
  }
  try {
    f();
  } catch (const std::exception&) {
    erros::anotar("atualizar", "fechar o app pra atualizar", std::current_exception());
  }
}

void segurar_ate_o_carregador_sair(const platform::Processo& p, double ate, const platform::Clock& relogio) {
  while (!terminou(p)) {
    // The deadline applies without a handle; with one, the loop lasts until the process ends.
    if (!p && relogio.monotonic() >= ate) return;
    relogio.sleep(PASSO_S);
  }
}

void esperar_ir_embora(const platform::Processo& p, const std::atomic<bool>* desistiu, const platform::Clock& relogio) {
  const double fim = relogio.monotonic() + PRAZO_DESISTENCIA_S;
  while (!terminou(p)) {
    if (desistiu && *desistiu) return;
    if (!p && relogio.monotonic() >= fim) return;
    relogio.sleep(PASSO_S);
  }
}

std::string instalando() { return (std::filesystem::path(pasta()) / INSTALANDO).string(); }

}  // namespace

Espera::Espera(int64_t t, std::unique_ptr<platform::InstaladorTravado> travado, const platform::Clock& r)
    : tentativa(t), relogio(r), inicio(r.monotonic()), travado_(std::move(travado)) {}

void Espera::soltar() {
  // Declared outside the locked block so that the held object is destroyed after trava_ is
  // released. A second call finds a null pointer and does nothing.
  std::unique_ptr<platform::InstaladorTravado> t;
  {
    std::lock_guard g(trava_);
    t = std::move(travado_);
  }
}

FimDaEspera esperar_o_instalador(const platform::Processo& processo, const std::string& sinal, double prazo,
                                 double passo, const std::atomic<bool>* desistiu, const platform::Clock& relogio) {
  const double fim = relogio.monotonic() + prazo;
  for (;;) {
    if (desistiu && *desistiu) return FimDaEspera::Desistiu;
    if (existe(sinal)) return FimDaEspera::Sinal;
    // Looked for again because the installer may write the signal and exit between the two tests;
    // without this second look, that run would count as ended without a signal.
    if (terminou(processo)) return existe(sinal) ? FimDaEspera::Sinal : FimDaEspera::Terminou;
    if (!processo && relogio.monotonic() >= fim) return FimDaEspera::Prazo;
    relogio.sleep(passo);
  }
}

void esperar(const std::shared_ptr<Espera>& espera, const platform::Processo& processo, const std::string& sinal) {
  // The outcome when no branch below replaces it: an exit code outside SAIDAS_DE_PERMISSAO_NEGADA,
  // or an installer that went away after the app was asked to close while this code still runs. An
  // empty value means the attempt was given up.
  Final final_ = std::pair<Estado, std::string>{Estado::Erro, "nao_terminou"};
  try {
    const FimDaEspera r =
        esperar_o_instalador(processo, sinal, PRAZO_PERMISSAO_S, PASSO_S, &espera->desistiu, espera->relogio);
    // The flag is read again because it may be raised just after the signal was seen, and the next
    // steps could close the app.
    if (r == FimDaEspera::Desistiu || (r == FimDaEspera::Sinal && espera->desistiu)) {
      final_ = std::nullopt;
    } else if (r == FimDaEspera::Sinal && algum_trabalho()) {
      // With jobs running the app is not closed; the installer is given time to leave before the
      // error is shown.
      esperar_ir_embora(processo, &espera->desistiu, espera->relogio);
      final_ = std::pair<Estado, std::string>{Estado::Erro, "trabalhando"};
    } else if (r == FimDaEspera::Sinal) {
      fechar_o_app();
      esperar_ir_embora(processo, &espera->desistiu, espera->relogio);
      if (espera->desistiu) final_ = std::nullopt;
    } else if (r == FimDaEspera::Prazo) {
      final_ = std::pair<Estado, std::string>{Estado::Cancelada, ""};
    } else {
      const auto c = processo ? processo->codigo_de_saida() : std::nullopt;
      lg::get_logger("quarnet.atualizar")
          .log(lg::DEBUG, "atualizar: o instalador saiu sem sinal (codigo %s)", {c ? std::to_string(*c) : "None"});
      // An exit code that cannot be read is treated like a denied permission: cancelled, not
      // failed.
      if (!c || SAIDAS_DE_PERMISSAO_NEGADA.contains(*c)) final_ = std::pair<Estado, std::string>{Estado::Cancelada, ""};
    }
  } catch (const std::exception&) {
    erros::anotar("atualizar", "esperando o instalador", std::current_exception());
    final_ = std::pair<Estado, std::string>{Estado::Erro, "nao_terminou"};
  }
  if (espera->desistiu) {
    try {
      // After giving up, the installer stays held until its process ends. Without a handle the
      // limit is counted from the start of the attempt, not from the moment it was given up.
      segurar_ate_o_carregador_sair(processo, espera->inicio + PRAZO_PERMISSAO_S, espera->relogio);
    } catch (...) {
      lg::get_logger("quarnet.atualizar")
          .log(lg::DEBUG, "atualizar: a espera pelo carregador falhou (%s)",
               {lg::short_type_name(std::current_exception())});
    }
  }
  // Reached on the normal, failed and abandoned paths alike, and before the record is settled, so
  // a new attempt does not find the old hold in place.
  espera->soltar();
  try {
    if (processo) processo->fechar();
  } catch (...) {
    lg::get_logger("quarnet.atualizar")
        .log(lg::DEBUG, "atualizar: o processo do instalador nao fechou (%s)",
             {lg::short_type_name(std::current_exception())});
  }
  encerrar_tentativa(espera, final_, sinal);
}

void encerrar_tentativa(const std::shared_ptr<Espera>& espera, const Final& final_, const std::string& sinal) {
  bool nossa = false;
  D().mudar([&](Campos& c) {
    // desistir raises the number, so if attempt 4 was given up the record says 5 and this late
    // result changes no state.
    nossa = c.tentativa == espera->tentativa && c.estado == Estado::AguardandoPermissao;
    if (nossa) {
      c.estado = final_ ? final_->first : Estado::Parado;
      c.erro = final_ ? final_->second : "";
      c.fase = Fase::Nenhuma;
      c.aguardando_desde.reset();
    }
    // Compared by pointer, so an Espera placed there by a newer attempt stays.
    if (c.espera == espera) c.espera.reset();
  });
  // The marker has one fixed name and may by now belong to a newer attempt, so it is removed just
  // when this attempt was current. The signal path was handed in for this wait and goes in both
  // cases.
  if (nossa) apagar(instalando());
  apagar(sinal);
}

void desistir() {
  std::shared_ptr<Espera> espera;
  bool mudou = false;
  D().mudar([&](Campos& c) {
    if (c.estado != Estado::AguardandoPermissao) return;
    mudou = true;
    // Raised in the same change as the state and before the flag below, so a waiter that sees the
    // flag already finds itself outdated.
    ++c.tentativa;
    c.estado = Estado::Parado;
    c.erro.clear();
    c.fase = Fase::Nenhuma;
    c.aguardando_desde.reset();
    // The copy keeps the object alive if the waiting thread drops the record's reference before
    // the flag is set.
    espera = c.espera;
  });
  if (!mudou) return;
  if (espera) espera->desistiu = true;
  apagar(instalando());
}

}  // namespace quarnet::app::atualizar
