#pragma once
// The installation start: the downloaded installer held open, hashed once more through that very
// descriptor, recorded in instalando.json and started from the descriptor inside the release scope;
// the wait for its signal then runs on its own thread.
#include <string_view>

#include "platform/clock.hpp"

namespace quarnet::app::atualizar {

inline constexpr std::string_view PARAMETROS = "/SILENT /NORESTART /REABRIR /SINAL=\"{sinal}\"";
inline constexpr std::size_t BLOCO_DE_CONFERENCIA = 1048576;

// Throws i18n::ErroDeTela: 409 "atualizar.erro.aguardando", "atualizar.erro.em_andamento",
// "atualizar.minerando", "atualizar.erro.sem_versao", "atualizar.erro.sem_arquivo",
// "atualizar.erro.arquivo_em_uso", "atualizar.erro.nao_confere"; 500 "atualizar.erro.disco_cheio",
// "atualizar.erro.gravar", "atualizar.erro.abrir". The wait runs on `relogio`.
void instalar(bool minerando, const platform::Clock& relogio);

}  // namespace quarnet::app::atualizar
