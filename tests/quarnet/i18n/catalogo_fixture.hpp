#pragma once
// Catalogues written into a temporary folder, and a handler that keeps the "quarnet.i18n" records.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::i18n::teste {

class Guarda : public platform::log::Handler {
 public:
  void emit(const platform::log::Record& r) override {
    std::lock_guard g(mu);
    registros.push_back({r.level, r.message()});
  }
  struct Item {
    int level;
    std::string texto;
  };
  std::mutex mu;
  std::vector<Item> registros;
};

// The test's texts come from catalogues of its own folder, on the test's thread (a thread the test
// starts puts `catalogos` in use itself).
class ComCatalogo : public ::testing::Test {
 protected:
  void SetUp() override {
    escrever("pt", R"({"a.um_texto": "Olá", "so.pt": "Só em português", "par": "{idioma} e {n}",
      "job.x.um": "{n} item", "job.x.varios": "{n} itens", "chaves": "[{v}]", "dupla": "{{n}}",
      "estranhos": "{n2} {N} { n } {n}", "erro.idioma": "Idioma inválido: {idioma}"})");
    escrever("en", R"({"a.um_texto": "Hello", "job.x.um": "{n} item", "job.x.varios": "{n} items",
      "erro.idioma": "Invalid language: {idioma}"})");
    _esquecer();
    definir_formato("auto");
    guarda = std::make_shared<Guarda>();
    platform::log::get_logger("quarnet.i18n").add_handler(guarda);
  }
  void TearDown() override {
    platform::log::get_logger("quarnet.i18n").remove_handler(guarda);
    _esquecer();
    definir_formato("auto");
  }
  void escrever(const std::string& lang, const std::string& texto) {
    quarnet::testing::write_text(dir / (lang + ".json"), texto);
  }
  std::vector<Guarda::Item> registros() {
    std::lock_guard g(guarda->mu);
    return guarda->registros;
  }

  quarnet::testing::TempDir dir;
  Catalogos catalogos{dir.path()};
  Usando usando{catalogos};
  std::shared_ptr<Guarda> guarda;
};

// A test whose translations come from a catalogue of its own: texts that show their placeholders
// make a rendered line read back as its values. English is empty, so it falls back to these texts.
class CatalogoDoTeste : public ::testing::Test {
 protected:
  // Portuguese texts `pt` (a JSON object), language pt, automatic number format.
  void usar_catalogo(const std::string& pt) {
    quarnet::testing::write_text(dir / "pt.json", pt);
    quarnet::testing::write_text(dir / "en.json", "{}");
    _esquecer();
    definir_idioma("pt");
    definir_formato("auto");
  }
  void TearDown() override { _esquecer(); }
  quarnet::testing::TempDir dir;
  Catalogos catalogos{dir.path()};
  Usando usando{catalogos};
};

}  // namespace quarnet::i18n::teste
