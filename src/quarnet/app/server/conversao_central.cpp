#include "quarnet/app/server/conversao_central.hpp"

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/logging.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {

namespace {

// A failure of the disk or of the bank keeps its phrase, rendered in the reader's language when the
// notice is shown; any other keeps its text.
std::string texto_do_erro_de_backup(const py::Json& r) {
  const std::string frase = py::str_or_empty(py::member(r, "frase"));
  if (!frase.empty()) return frase;
  const std::string erro = py::str_or_empty(py::member(r, "erro"));
  return erro.empty() ? "backup" : erro;
}

py::Json converter(const std::string& db) {
  factory::bank::Databank b(db);
  return factory::bank::hub::converter(b, [&db] { return backup::backup_de_esquema(db, "antes-hub-copias"); });
}

py::Json tentar_converter(const std::string& db) {
  auto& log = platform::log::get_logger("quarnet.app");
  try {
    py::Json r;
    if (factory::bank::hub::backups_da_subida(db).empty()) {
      r = converter(db);
    } else {
      // The start-up block keeps one copy per reason: the bank's upgrades and the conversion,
      // run inside it, reuse these copies instead of making new ones.
      backup::SubidaDeEsquema bloco(db);
      for (const std::string& motivo : factory::bank::hub::backups_da_subida(db)) {
        const py::Json feito = backup::backup_de_esquema(db, motivo);
        if (!py::truthy(py::member(feito, "ok"))) {
          log.warning("central: sem backup (%s), a subida nao mexe no banco (%s)",
                      {motivo, py::str_or_empty(py::member(feito, "erro"))});
          return py::Json{{"erro", texto_do_erro_de_backup(feito)}};
        }
      }
      r = converter(db);
    }
    const std::string erro = py::str_or_empty(py::member(r, "erro"));
    if (!erro.empty()) {
      log.warning("central em copias: sem backup, a conversao espera (%s)", {erro});
    } else {
      const py::Json& eas = py::member(r, "eas");
      const py::Json& portfolios = py::member(r, "portfolios");
      if (py::truthy(eas) || py::truthy(portfolios))
        log.log(platform::log::INFO, "central em copias: %s copias de EA, %s copias de portfolio",
                 {py::str_of_value(eas), py::str_of_value(portfolios)});
    }
    return r;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const i18n::ErroDeTela& e) {
    // A bank that cannot be opened (damaged, read-only): its phrase, rendered in the reader's
    // language when the notice is shown.
    log.warning("central em copias: a conversao nao rodou (%s)", {e.texto()});
    return py::Json{{"erro", e.congelar()}};
  } catch (const std::exception& e) {
    log.warning("central em copias: a conversao nao rodou (%s)", {e.what()});
    return py::Json{{"erro", std::string(e.what())}};
  }
}

}  // namespace

py::Json converter_central_em_copias(const std::string& db) {
  py::Json r = tentar_converter(db);
  // In a bank folder that takes no file, neither the conversion nor the copies before it can be
  // written: the notice says it as the bank's routes do, whatever step met it first.
  if (py::truthy(py::member(r, "erro")))
    if (const auto sem_gravacao = factory::bank::pasta_sem_gravacao(db))
      r["erro"] = banco_somente_leitura(db, *sem_gravacao).congelar();
  return r;
}

}  // namespace quarnet::app::server
