/*
 * Sets or clears the user-stated time zone of an asset: the text is parsed first, then one locked
 * cycle reads the manifest, checks it, changes a single member, writes it back and returns it. A
 * refusal leaves the stored manifest untouched.
 */
#include "quarnet/factory/data/fuso_do_ativo.hpp"

#include <mutex>
#include <string>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {

py::Json definir_fuso_informado(std::string_view symbol, std::string_view broker, std::string_view fuso,
                                std::string_view origem, const std::filesystem::path& root) {
  py::Json lido;
  try {
    lido = ler_fuso_informado(py::Json(std::string(fuso)));
  } catch (const py::ValueError&) {
    throw i18n::ErroDeTela("erro.fuso_invalido", py::Json{{"valor", std::string(fuso)}});
  }
  // Held from the read to the write, so that another holder of this lock cannot have its change
  // overwritten by a stale copy.
  std::lock_guard<std::recursive_mutex> trava(manifest_lock());
  const std::filesystem::path d = asset_dir(symbol, broker, root);
  py::Json man = read_manifest(d);
  if (!man.is_object()) throw i18n::ErroDeTela("erro.ativo_sem_dados", py::Json{{"ativo", asset_id(symbol, broker)}});
  if (py::str_or_empty(py::member(man, "source")) == "mt5") throw i18n::ErroDeTela("erro.fuso_so_arquivo");
  if (lido.is_null()) {
    man.erase("fuso_informado");
  } else {
    lido["origem"] = origem == "importacao" ? "importacao" : "dados";
    lido["em"] = now();
    man["fuso_informado"] = std::move(lido);
  }
  write_manifest(d, man);
  return man;
}

}  // namespace quarnet::factory::data
