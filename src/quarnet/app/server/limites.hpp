#pragma once
// Bounds of a mining request's numbers: the seed, the target and batch counts, the builder's stop and
// exit ranges and every numeric gate of every check. A value outside its bounds, or one that is not
// a number, is refused with 422 and a key naming the field, at save and at start alike, before any
// work begins (a Monte Carlo count of a billion would otherwise hold the job for minutes or fill
// the memory).
#include <optional>
#include <string_view>

#include "quarnet/app/server/modelos.hpp"

namespace quarnet::app::server {

struct Limite {
  double min;
  double max;
};

// The bounds of a numeric gate; nullopt for a name that is not a numeric gate.
std::optional<Limite> limite_do_portao(std::string_view nome);

// Throws i18n::ErroDeTela 422: "erro.campo_fora_da_faixa" {campo, min, max} for a top-level or
// builder field, "erro.portao_fora_da_faixa" {etapa, campo, min, max} for a check's gate.
void conferir_limites(const MineIn& m);

}  // namespace quarnet::app::server
