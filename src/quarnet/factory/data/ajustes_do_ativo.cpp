/*
 * Changes one asset's manifest by reading it whole, editing it in memory and writing it back. Both
 * setters check their own argument before taking manifest_lock(), and hold the lock from the read
 * to the write, so that two edits under it cannot lose each other's change. Every refusal is
 * thrown before write_manifest, so a refused call stores nothing.
 */
#include "quarnet/factory/data/ajustes_do_ativo.hpp"

#include <cmath>

#include <mutex>
#include <string>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {

namespace {

// The manifest of an asset, read under the caller's lock; ErroDeTela "erro.ativo_sem_dados" without one.
py::Json manifesto_de(const std::filesystem::path& d, std::string_view symbol, std::string_view broker) {
  py::Json man = read_manifest(d);
  if (!man.is_object()) throw i18n::ErroDeTela("erro.ativo_sem_dados", py::Json{{"ativo", asset_id(symbol, broker)}});
  return man;
}

}  // namespace

py::Json definir_fuso_informado(std::string_view symbol, std::string_view broker, std::string_view fuso,
                                std::string_view origem, const std::filesystem::path& root) {
  py::Json lido;
  try {
    lido = ler_fuso_informado(py::Json(std::string(fuso)));
  } catch (const py::ValueError&) {
    throw i18n::ErroDeTela("erro.fuso_invalido", py::Json{{"valor", std::string(fuso)}});
  }
  std::lock_guard<std::recursive_mutex> trava(manifest_lock());
  const std::filesystem::path d = asset_dir(symbol, broker, root);
  py::Json man = manifesto_de(d, symbol, broker);
  if (py::str_or_empty(py::member(man, "source")) == "mt5") throw i18n::ErroDeTela("erro.fuso_so_arquivo");
  // A null record means the text states no zone; erasing a member that is absent does nothing, so
  // clearing twice is harmless.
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

py::Json definir_comissao(std::string_view symbol, std::string_view broker, std::string_view conta, double comissao,
                          const std::filesystem::path& root) {
  // NaN needs the isfinite test, since NaN < 0.0 is false.
  if (!std::isfinite(comissao) || comissao < 0.0) throw i18n::ErroDeTela("erro.comissao_invalida");
  std::lock_guard<std::recursive_mutex> trava(manifest_lock());
  const std::filesystem::path d = asset_dir(symbol, broker, root);
  py::Json man = manifesto_de(d, symbol, broker);
  const std::string chave(conta);
  // On a manifest without "contas" this adds a null member, but the throw below discards `man`
  // unwritten. contains() comes before contas[chave], which would otherwise create the account.
  py::Json& contas = man["contas"];
  if (!contas.is_object() || !contas.contains(chave) || !contas[chave].is_object())
    throw i18n::ErroDeTela("erro.conta_nao_ligada");
  const double valor = py::round(comissao, 2);
  contas[chave]["comissao_por_lote"] = valor;
  // The spec repeats the reference account's commission, so both take the same rounded value:
  // 3.456 gives 3.46 in each. For another account the spec stays as it was.
  if (referencia(man) == chave) {
    py::Json& spec = man["spec"];
    if (!spec.is_object()) spec = py::Json::object();
    spec["commission_per_lot"] = valor;
  }
  write_manifest(d, man);
  return man;
}

}  // namespace quarnet::factory::data
