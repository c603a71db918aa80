// The stage registry: every stage of the program has the texts the screens and the doctor show, and
// the registry can be read while a stage is being registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/factory/medico/autopsia.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace fn = quarnet::factory::funnel;
using quarnet::py::Json;

namespace {

TEST(StageRegistry, EveryStageHasItsNameAndDoctorLabelInEveryCatalogue) {
  for (const std::string lang : {"pt", "en"}) {
    const Json catalogue =
        Json::parse(quarnet::testing::read_text(quarnet::testing::source_dir() / "data" / "i18n" / (lang + ".json")));
    for (const auto& stage : fn::builtin_stages()) {
      for (const std::string key : {"config.etapa." + stage.name + ".nome", "medico.etapa." + stage.name}) {
        SCOPED_TRACE(lang + ": " + key);
        EXPECT_TRUE(catalogue.contains(key));
      }
    }
  }
}

// The doctor explains a death by its stage only for the stages it lists; a stage missing there reads
// as "another stage" although its explanation exists.
TEST(StageRegistry, TheDoctorExplainsEveryStage) {
  const auto& listed = quarnet::factory::medico::etapas();
  for (const auto& stage : fn::builtin_stages()) {
    SCOPED_TRACE(stage.name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), stage.name), listed.end());
  }
}

// Every name the doctor explains, the labels of deaths outside the stages included, has its
// explanation in every catalogue, or the screens would show the key.
TEST(StageRegistry, EveryNameTheDoctorExplainsHasItsTextInEveryCatalogue) {
  for (const std::string lang : {"pt", "en"}) {
    const Json catalogue =
        Json::parse(quarnet::testing::read_text(quarnet::testing::source_dir() / "data" / "i18n" / (lang + ".json")));
    for (const auto& nome : quarnet::factory::medico::etapas()) {
      SCOPED_TRACE(lang + ": " + nome);
      EXPECT_TRUE(catalogue.contains("medico.etapa." + nome));
    }
  }
}

// A threshold the screens set must be a gate the stages read, with its label in every catalogue; a
// misspelt name would be published with no default and ignored by the funnel.
TEST(StageRegistry, EveryThresholdIsAGateWithItsLabelInEveryCatalogue) {
  for (const std::string lang : {"pt", "en"}) {
    const Json catalogue =
        Json::parse(quarnet::testing::read_text(quarnet::testing::source_dir() / "data" / "i18n" / (lang + ".json")));
    for (const auto& stage : fn::builtin_stage_table())
      for (const auto& gate : stage.thresholds) {
        SCOPED_TRACE(lang + ": " + stage.name + "." + gate);
        EXPECT_TRUE(fn::Gates::has_field(gate));
        EXPECT_TRUE(catalogue.contains("config.portao." + stage.name + "." + gate));
      }
  }
}

TEST(StageRegistry, ReadersSeeWholeListsWhileStagesAreRegistered) {
  const std::size_t builtin = fn::builtin_stages().size();
  std::thread writer([] {
    for (int i = 0; i < 64; ++i)
      fn::register_stage("t.registry." + std::to_string(i), [](const auto&, auto&) { return fn::StageResult{}; });
  });
  std::size_t last = 0;
  for (int i = 0; i < 64; ++i) {
    const auto stages = fn::registry();
    EXPECT_GE(stages.size(), builtin);
    EXPECT_GE(stages.size(), last);  // a later copy never holds fewer stages
    for (const auto& s : stages) EXPECT_TRUE(static_cast<bool>(s.fn)) << s.name;
    last = stages.size();
  }
  writer.join();
  EXPECT_GE(fn::registry().size(), builtin + 64);
}

}  // namespace
