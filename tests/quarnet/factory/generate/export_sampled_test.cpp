// Every sampled strategy either exports to a structurally sound expert advisor or is refused as
// not faithful, exactly as the export-support check predicts.
#include <gtest/gtest.h>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/codegen/mql5/render.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/mql5_checker.hpp"
#include "support/sampler_settings.hpp"

namespace mq = quarnet::factory::codegen::mql5;
namespace gen = quarnet::factory::generate;
namespace cat = quarnet::factory::catalog;
using quarnet::py::Json;

namespace {

TEST(ExportSampled, TwoThousandDrawsExportOrAreRefusedAsPredicted) {
  // The language is set before any text is built, because the refusal check below compares
  // translated messages.
  quarnet::i18n::definir_idioma("pt");
  const cat::Catalog catalog = cat::Catalog::load(cat::default_catalog_path());
  const std::vector<Json> settings = quarnet::testing::varied_sampler_settings();
  int exported = 0, refused = 0;
  // Rendered without block names, the message gives the opening words that each refusal must start
  // with.
  const std::string sem_fidelidade_start = quarnet::i18n::t("erro.export.sem_fidelidade", {{"blocos", ""}});
  for (std::size_t s = 0; s < settings.size(); ++s) {
    gen::Sampler sampler(catalog, 2024 + s, true, std::nullopt, settings[s]);
    const int draws = s == 0 ? 800 : 600;
    for (int i = 0; i < draws; ++i) {
      auto g = sampler.sample();
      SCOPED_TRACE(quarnet::factory::genome::debug_string(g));
      mq::ExportArgs args;
      args.peer_symbol = "US500";
      // The prediction is taken before rendering, so both outcomes can be held against it: an
      // export when blocks are unsupported fails, and so does a refusal when none are. An
      // exception of another type is not caught and fails the test.
      const bool faithful = mq::unsupported(*g).empty();
      try {
        const std::string text = mq::montar_mq5(*g, args, {});
        EXPECT_TRUE(faithful);
        auto r = quarnet::testing::mql5::check_ea(text);
        EXPECT_TRUE(r.ok()) << r.text();
        ++exported;
      } catch (const mq::UnsupportedIndicator& e) {
        EXPECT_FALSE(faithful) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(sem_fidelidade_start, 0), 0u) << e.what();
        ++refused;
      }
    }
  }
  // The total also fixes the number of settings at three: 800 + 600 + 600 draws. The next check
  // keeps the test from passing on refusals alone.
  EXPECT_EQ(exported + refused, 2000);
  EXPECT_GT(exported, 1000);
}

}  // namespace
