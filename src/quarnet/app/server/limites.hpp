#pragma once
// Bounds of a mining request's numbers: the seed, the target and batch counts, the builder's stop and
// exit ranges and every numeric gate of every check, refused before any work begins (a Monte Carlo
// count of a billion would otherwise hold the job for minutes or fill the memory).
#include <optional>
#include <string_view>

#include "quarnet/py/json.hpp"

namespace quarnet::app::server {

struct Limite {
  double min;
  double max;
};

// The bounds of a numeric gate; nullopt for a name that is not a numeric gate.
std::optional<Limite> limite_do_portao(std::string_view nome);

// The one judge of a factory configuration's numbers, given as sent (a mining request, or what a
// route would store as one), before any reader converts them: the save, the quick adjust and the
// start judge alike, so that one value meets one answer on every road.
// - A whole-number member (the top-level counts and percentages, the builder's hours, days, bar and
//   condition ranges, regime periods and refinement count, and every whole gate of every check)
//   given as a decimal or a truth value is refused with 400 in words naming it and the value
//   ("erro.campo_inteiro" {campo, valor}, "erro.portao_inteiro" {etapa, campo, valor}), never cut
//   to the whole number a reader would make of it: a count of 2.5 would be run as 2 while the
//   stored configuration says 2.5. A text of a whole number ("250", "250.0") still passes, as the
//   validation helper takes it.
// - A number outside its bounds (the seed, the target and batch counts, the stop, reward and bar
//   ranges, every numeric gate) is refused with 422 in the range's words
//   ("erro.campo_fora_da_faixa" {campo, min, max}, "erro.portao_fora_da_faixa" {etapa, campo, min,
//   max}); so is a whole number too large for any count (past 64 bits), in the bounds of its member
//   or, for a member without bounds of its own, in those of a 64-bit count.
// A range or a gate that is no number is refused in the range's words; a top-level member or a
// builder member that is none is left to the request's model and to each reader. Each refusal names
// the member it judged (i18n::ErroDeTela::campo: the keys and indexes that lead to it in `pedido`).
void conferir_numeros(const py::Json& pedido);

}  // namespace quarnet::app::server
