/*
 * Gives note tests a small set of catalogues in a temporary folder and a record of what the jobs
 * logger emits. For each test the fixture writes the catalogue files, selects Portuguese and
 * attaches a collecting handler, then detaches it and resets the i18n state at the end. Tests can
 * thus compare exact strings without depending on the wording of real catalogues.
 */
#pragma once
// Catalogues whose texts show their placeholders, so a rendered note reads back as its values.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::notas::teste {

// Keeps the text of each record, not the record itself. The mutex lets threads started by a test
// log while the test's own thread reads.
class Registros : public platform::log::Handler {
 public:
  void emit(const platform::log::Record& r) override {
    std::lock_guard g(mu);
    textos.push_back(r.message());
  }
  // Returns a copy made under the lock, so the caller can go through it while further messages
  // arrive; reading textos directly would need mu held.
  std::vector<std::string> copia() {
    std::lock_guard g(mu);
    return textos;
  }
  std::mutex mu;
  std::vector<std::string> textos;
};

class ComCatalogo : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key used by a new note test has to be added here, with its placeholders, for the expected
    // text to show its values.
    quarnet::testing::write_text(dir / "pt.json", R"({
      "medico.parada.paleta": "PALETA",
      "medico.parada.frase": "FRASE n={n} pct={pct} porque={porque} dica={dica}",
      "medico.parada.dica_overfit": "OVERFIT", "medico.parada.dica_geral": "GERAL",
      "medico.etapa.is_oos": "E_ISOOS", "medico.etapa.oos2": "E_OOS2", "medico.etapa.stability": "E_STAB",
      "medico.etapa.outra": "E_OUTRA",
      "medico.autopsia.linha": "{etapa}:{n}", "medico.autopsia.rende": "RENDE {alt}", "medico.autopsia.zero": "ZERO {alt}",
      "job.tier1.frase": "T1 [{motivos}] dica={dica}",
      "job.tier1.no_trades": "nt {pct}", "job.tier1.low_pf": "pf {pct}", "job.tier1.low_net": "net {pct}",
      "job.tier1.fora_banda": "fb {pct}", "job.tier1.sem_vizinho": "sv {pct}",
      "job.tier1.dica.no_trades": "D_NT", "job.tier1.dica.low_pf": "D_PF", "job.tier1.dica.low_net": "D_NET",
      "job.tier1.dica.fora_banda": "D_FB", "job.tier1.dica.sem_vizinho": "D_SV",
      "job.etapas_desligadas": "ETAPAS {n}/{total}",
      "job.criador.parado_no_preparo": "PARADO",
      "job.criador.pulada.sem_pnl": "SEM_PNL {sid}", "job.criador.pulada.relatorio": "REL {sid} [{erro}]",
      "job.filtro.selada": "SELADA {nome}", "job.filtro.inexistente": "INEXISTENTE {nome}",
      "job.robustez.fora_de_contexto.um": "UM {n} [{onde}]", "job.robustez.fora_de_contexto.varios": "VARIOS {n} [{onde}]",
      "ctx.campo.symbol": "ativo", "ctx.campo.timeframe": "tf", "ctx.campo.date_to": "fim",
      "ctx.campo.conta_custos": "conta",
      "job.criador.testou": "TESTOU {testados}/{total} {modo}", "job.criador.modo.nenhum": "M_NENHUM",
      "job.criador.modo.sorteio": "M_SORTEIO", "job.criador.modo.exaustivo": "M_TODAS",
      "job.criador.modo.exaustivo_parcial": "M_PARCIAL", "job.criador.guardou.um": "GUARDOU1 [{banco}]",
      "job.criador.guardou.varios": "GUARDOU{n} [{banco}]", "job.criador.fora_do_teto.um": "TETO1 {teto}",
      "job.criador.puladas.varios": "PULADAS{n} {quais}", "job.criador.motor_antigo.varios": "ANTIGO{n} {quais}",
      "job.criador.fim.parado": "FIM_PARADO", "job.criador.sem_banco": "SEM_BANCO", "job.criador.fim.esgotado": "FIM_ESGOTADO"})");
    // English is left without keys, so the texts the tests expect can only come from pt.json.
    quarnet::testing::write_text(dir / "en.json", "{}");
    i18n::_esquecer();
    // Expected strings rely on this choice, for instance 1234 rendered as "1.234".
    i18n::definir_idioma("pt");
    i18n::definir_formato("auto");
    registros = std::make_shared<Registros>();
    platform::log::get_logger("quarnet.jobs").add_handler(registros);
  }
  // The logger is looked up by name and is not owned by the fixture, so the handler must be
  // removed or it would go on collecting during later tests.
  void TearDown() override {
    platform::log::get_logger("quarnet.jobs").remove_handler(registros);
    i18n::_esquecer();
  }
  // Declaration order matters: catalogos is built from dir, and usando from catalogos. Destruction
  // runs in reverse, so usando ends before the catalogues it refers to, and those before the
  // folder.
  quarnet::testing::TempDir dir;
  // On the test's thread; a thread the test starts puts them in use itself.
  i18n::Catalogos catalogos{dir.path()};
  i18n::Usando usando{catalogos};
  // Created in SetUp and kept so that TearDown can remove the same handler it added.
  std::shared_ptr<Registros> registros;
};

}  // namespace quarnet::app::notas::teste
