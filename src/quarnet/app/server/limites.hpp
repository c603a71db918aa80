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

// A whole-number member of a factory's configuration (`pedido`, a mining request as sent: the
// top-level counts and percentages, the builder's hours, days, bar and condition ranges, regime
// periods and refinement count, and every whole gate of every check) given as a decimal or a truth
// value is refused with 400 in words naming it and the value ("erro.campo_inteiro" {campo, valor},
// "erro.portao_inteiro" {etapa, campo, valor}), never cut to the whole number a reader would make
// of it: a count of 2.5 would be run as 2 while the stored configuration says 2.5. A text of a
// whole number ("250", "250.0") still passes, as the validation helper takes it.
void conferir_inteiros(const py::Json& pedido);

// Throws i18n::ErroDeTela 422: "erro.campo_fora_da_faixa" {campo, min, max} for a top-level or
// builder field, "erro.portao_fora_da_faixa" {etapa, campo, min, max} for a check's gate.
void conferir_limites(const MineIn& m);

}  // namespace quarnet::app::server
