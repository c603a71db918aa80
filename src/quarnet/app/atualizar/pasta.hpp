#pragma once
// The update folder ("atualizacoes" in the data folder): downloaded installers, partial downloads,
// signal files and the installation record "instalando.json"; which announced version is the one
// to install; the clean-up; and the one-time notice about the last installation, made at start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/anuncio/versao.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::atualizar {

// The update folder (not created here).
std::string pasta();
// "VorlithFactory-Setup-" + numero + ".exe".
std::string nome_do_instalador(std::string_view numero);
// Deletes a file, ignoring every failure.
void apagar(const std::string& p);

// The stored announcement, verified again; and that one only when newer than the running version.
std::optional<anuncio::VersaoNova> anunciada();
std::optional<anuncio::VersaoNova> a_instalar();

// Deletes our stale files from the update folder (installers, partial downloads, signal files),
// sparing the installer of `manter` and its partial download; without `manter` (and with
// `ler_anunciada`) the version to install is spared. Returns the names deleted.
std::vector<std::string> limpar(std::optional<std::string> manter = std::nullopt, bool ler_anunciada = true);

// Reads and deletes instalando.json, setting the notice: "atualizar.aviso.ok" when the version it
// names runs now, "atualizar.aviso.falhou" otherwise.
void ler_instalando();
// The start-up step: ler_instalando, then limpar; each failure goes to the error log.
void na_abertura();

// The notice in the current language ("" without one); reading leaves it in place.
std::string aviso();
void aviso_visto();

}  // namespace quarnet::app::atualizar
