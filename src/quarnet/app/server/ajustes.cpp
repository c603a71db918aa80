// The settings route's part in a save: the typed settings of a patch checked before the store
// takes it, and what a saved settings document changes in the running program.
#include <cmath>
#include <string>
#include <string_view>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::server {

namespace {

// Whether the settings store reads `v` as it reads the typed setting `tipo` ("inteiro", "real",
// "mb"): a false value takes the default, numbers and truth values are clamped, text is read as
// int() or float() reads it.
bool ajuste_legivel(std::string_view tipo, const Json& v) {
  if (tipo == "mb") {
    try {
      settings::memo_compartilhada_mb(v);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  if (!py::truthy(v) || v.is_boolean() || v.is_number_integer()) return true;
  if (v.is_number_float()) return tipo == "real" || std::isfinite(v.get<double>());
  if (!v.is_string()) return false;
  try {
    if (tipo == "real") py::float_of(v.get_ref<const std::string&>());
    else py::int_of(v.get_ref<const std::string&>());
    return true;
  } catch (const py::OverflowError&) {
    return true;  // a whole number beyond 64 bits: the bounds take it
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// A typed setting of the patch that the store could not read answers 400 in words, naming it and
// the type it takes, before anything is written. A group that is not an object is the store's to
// refuse (422, naming it).
void conferir_tipos_dos_ajustes(const Json& patch) {
  struct Tipado {
    std::string_view grupo, chave, tipo;
  };
  static constexpr Tipado TIPADOS[] = {{"mining", "population", "inteiro"},
                                       {"mining", "workers", "inteiro"},
                                       {"mining", "batch_delay_s", "real"},
                                       {"mining", "memo_compartilhada_mb", "mb"},
                                       {"memory", "cache_entries", "inteiro"}};
  for (const auto& t : TIPADOS) {
    const Json& grupo = py::member(patch, t.grupo);
    if (!grupo.is_object() || ajuste_legivel(t.tipo, py::member(grupo, t.chave))) continue;
    throw i18n::ErroDeTela("erro.ajuste_tipo." + std::string(t.tipo),
                           Json{{"campo", std::string(t.grupo) + "." + std::string(t.chave)},
                                {"max", settings::MEMO_COMPARTILHADA_MAX_MB}},
                           400);
  }
}

void aplicar_ajustes(const Json& cfg) {
  const Json lang = cfg.value("language", Json(""));
  i18n::definir_idioma(lang.is_string() && !lang.get<std::string>().empty() ? lang.get<std::string>() : "pt");
  const Json fmt = cfg.value("number_format", Json(""));
  i18n::definir_formato(fmt.is_string() && !fmt.get<std::string>().empty() ? fmt.get<std::string>() : "auto");
  try {
    const Json& n = cfg.at("memory").at("cache_entries");
    if (n.is_number()) factory::indicators::IndicatorCache::MAX_ENTRIES = static_cast<long>(n.get<double>());
  } catch (const std::exception&) {
    // A missing or odd value leaves the caches as they are.
  }
}

}  // namespace quarnet::app::server
