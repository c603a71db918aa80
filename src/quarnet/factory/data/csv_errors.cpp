/*
 * Builds and throws i18n::ErroDeTela from a key, its values and a status.
 */
#include "quarnet/factory/data/csv_errors.hpp"

#include <string>

#include "quarnet/i18n/frases.hpp"

namespace quarnet::factory::data {

void raise_screen_error(std::string_view key, py::Json values, int status) {
  // Copies the key into an owned string, since unwinding may destroy the viewed buffer.
  throw i18n::ErroDeTela(std::string(key), std::move(values), status);
}

}  // namespace quarnet::factory::data
