#pragma once
// The daily release check: a background thread asks the release service 5 seconds after it starts
// and then once a day, and records every answer in the store; the update screen can ask at once.
// The service's address and the trusted keys are the settings "versao_servico" and
// "versao_chaves".
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "quarnet/anuncio/consulta.hpp"
#include "quarnet/anuncio/envelope.hpp"

namespace quarnet::anuncio {

inline constexpr double ATRASO_VERSAO_S = 5.0;
inline constexpr double INTERVALO_VERSAO_S = 86400.0;
inline constexpr const char* VAR_SEM_CHECAR_VERSAO = "QUARNET_SEM_CHECAR_VERSAO";
inline constexpr const char* VAR_CHECAR_VERSAO = "QUARNET_CHECAR_VERSAO";

// What the release check runs with; a default one is the program's own.
struct OpcoesDaChecagem {
  // Whether the program counts as running from a source checkout (absent: the truth).
  std::optional<bool> de_fonte;
  double atraso_s = ATRASO_VERSAO_S;        // before the background thread's first check
  double intervalo_s = INTERVALO_VERSAO_S;  // between its checks
  Transporte transporte;                    // the exchange with the service (empty: the network)
  platform::WriteFn escrita;                // update.json's bytes go through it (empty: write(2))
};

// The release service's base address and the trusted keys, as the settings hold them now.
std::string servico_de_versao();
Chaves chaves_confiaveis();

// Off with QUARNET_SEM_CHECAR_VERSAO=1; else on in an installed program, and in a source checkout
// only with QUARNET_CHECAR_VERSAO=1. Read anew at every call.
bool checagem_de_versao_ligada(const OpcoesDaChecagem& o = {});
// Why the check is off: "variavel" (QUARNET_SEM_CHECAR_VERSAO=1), "fonte" (a source checkout without
// QUARNET_CHECAR_VERSAO=1); nullopt while it is on.
std::optional<std::string> motivo_da_checagem_desligada(const OpcoesDaChecagem& o = {});
// One check: true when an answer was recorded, false when it failed (unforced), nullopt when the
// check is off. Forced, a failure throws i18n::ErroDeTela: "atualizar.erro.verificar" (503) when
// the service gave no usable answer or its announcement was refused, "atualizar.erro.gravar" (500)
// when update.json could not be written.
std::optional<bool> checar_versao(bool forcar = false, const OpcoesDaChecagem& o = {});
// Whether the background check runs or waits for its first turn.
bool verificando_versao();
// Starts the background thread "qn-versao-diaria" (nothing when off or already running); it checks
// with `o`.
void iniciar_checagem_de_versao(OpcoesDaChecagem o = {});
// Stops it, waiting at most espera_s for a check under way (never for the calling thread itself).
void parar_checagem_de_versao(double espera_s = 2.0);

}  // namespace quarnet::anuncio
