/*
 * Checks how export arguments become the context from which the MQL5 source is written.
 * contexto_da_exportacao takes a given value if it is usable and otherwise derives it from the
 * genome and chart or leaves it unset. montar_mq5 then has to carry the result into the source,
 * and the last test compares the context's note with one built directly from the time-zone texts.
 */
#include "quarnet/factory/codegen/mql5/contexto.hpp"

#include <gtest/gtest.h>

#include "quarnet/factory/codegen/mql5/fuso.hpp"
#include "quarnet/i18n/i18n.hpp"

namespace cg = quarnet::factory::codegen;
namespace mq = quarnet::factory::codegen::mql5;
namespace gn = quarnet::factory::genome;
using quarnet::py::Json;

namespace {

gn::GenomePtr on(std::string tf) {
  return gn::make_genome(gn::make_compare(gn::make_indicator("RSI", {14}, "close", 0, "value", std::move(tf)), "GT",
                                          gn::make_num(50)),
                         "long", 2.0, 2.0, 20);
}

}  // namespace

TEST(Mql5Contexto, GroupAndHourlyFlagGivenOrDerived) {
  struct Case {
    const char* nome;
    Json grupo, h1;
    gn::Value tf;
    std::string ind_tf;
    int want_grupo;
    bool want_h1;
  };
  // A null means not given. A given group wins over the chart, so 2 stands even on D1, but 3 is
  // discarded and M15 yields 2. For the hourly flag an explicit false beats an H1 chart, and the
  // number 1 counts as true.
  const std::vector<Case> cases = {
      {"given 1", 1, nullptr, "M15", "", 1, false},
      {"given 2 on a daily chart", 2, nullptr, "D1", "", 2, false},
      {"none: derived from the chart", nullptr, nullptr, "d1", "", 1, false},
      {"3 is not a group: derived", 3, nullptr, "M15", "", 2, false},
      {"hourly indicator", nullptr, nullptr, "M15", "H1", 2, true},
      {"hourly flag given false", nullptr, false, "H1", "", 2, false},
      {"hourly flag given as 1", nullptr, 1, "M15", "", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    mq::ExportArgs a;
    a.fuso_grupo = c.grupo;
    a.fuso_h1 = c.h1;
    a.origem_timeframe = c.tf;
    const auto ctx = mq::contexto_da_exportacao(*on(c.ind_tf), a);
    EXPECT_EQ(ctx.grupo, c.want_grupo);
    EXPECT_EQ(ctx.h1, c.want_h1);
  }
}

TEST(Mql5Contexto, VolumesCutAndServers) {
  mq::ExportArgs a;
  a.vol_min_corretora = 0.01;
  auto ctx = mq::contexto_da_exportacao(*on(""), a);
  EXPECT_FALSE(ctx.vol_min.has_value());  // no step: neither
  EXPECT_FALSE(ctx.vol_passo.has_value());
  const std::string sem_grade = mq::montar_mq5(*on(""), a, ctx);
  EXPECT_NE(sem_grade.find("#define QN_VOL_MIN_CORRETORA   InpMinLot"), std::string::npos);
  EXPECT_NE(sem_grade.find("InpLotStep"), std::string::npos);
  // With a step present both volumes are accepted, and a numeric text is read as a number.
  a.vol_passo_corretora = "0.02";
  // Entries out of range become -1 one by one, here 1440 and -5, while 900 stays. A list of the
  // wrong length is refused whole: the seven entries further down give SEM_CORTE.
  a.fuso_corte = Json::array({60, 120, -1, 900, 1440, -5, 5, 7});
  a.fuso_servidores = Json::array({"srv-a", "srv-a", "srv-b"});
  a.fuso_esquema = "ny_close";
  a.fuso_empresa = " Big Firm ";
  ctx = mq::contexto_da_exportacao(*on(""), a);
  EXPECT_EQ(ctx.vol_min, 0.01);
  EXPECT_EQ(ctx.vol_passo, 0.02);
  EXPECT_EQ(ctx.corte, (std::array<int64_t, 8>{60, 120, -1, 900, -1, -1, 5, 7}));
  EXPECT_EQ(ctx.servidores, (std::vector<std::string>{"srv-a", "srv-a", "srv-b"}));
  EXPECT_EQ(ctx.esquema, "ny_close");
  EXPECT_EQ(ctx.empresa, "big firm");
  const std::string fonte = mq::montar_mq5(*on(""), a, ctx);
  EXPECT_NE(fonte.find("int    QN_CORTE[8] = {60,120,-1,900,-1,-1,5,7}"), std::string::npos);
  a.fuso_corte = Json::array({60, 120, -1, 900, 1440, -5, 5});
  EXPECT_EQ(mq::contexto_da_exportacao(*on(""), a).corte, cg::SEM_CORTE);
}

TEST(Mql5Contexto, RecordAndNote) {
  mq::ExportArgs a;
  a.fuso_esquema = "fixo";
  a.fuso_minerado_s = 7200;
  a.fuso_medido_em = "2024-07-01T00:00:00+00:00";
  a.fuso_corte = nullptr;
  // The details may add the server and the stated source, but their fuso_s of 1 does not replace
  // the 7200 given as an argument.
  a.fuso_detalhes = Json{{"servidor", "Srv"}, {"origem", "carimbo"}, {"esquema", "ny_close"}, {"fuso_s", 1}, {"informado", "dados"}};
  const auto fm = mq::fuso_dos_argumentos(a);
  EXPECT_EQ(fm.esquema, "desconhecido");  // detail keys outside the text fields are ignored
  EXPECT_EQ(fm.fuso_s, 7200);
  EXPECT_EQ(fm.servidor, "Srv");
  EXPECT_EQ(fm.informado, "dados");
  // One second more than 14 hours (50400) is refused and leaves the offset empty.
  a.fuso_minerado_s = 50401;
  EXPECT_FALSE(mq::fuso_dos_argumentos(a).fuso_s.has_value());

  // The note is the texts of the mined zone without a language, a current account or a comparison.
  a.fuso_minerado_s = 7200;
  a.origem_timeframe = "H4";
  const auto g = on("");
  const auto ctx = mq::contexto_da_exportacao(*g, a);
  // Group and relevance are both 1 because of the H4 chart; the context has to reach the same
  // values by itself for the two notes to agree.
  const auto t = cg::textos_do_fuso(1, mq::fuso_dos_argumentos(a), *a.relogio, {}, nullptr, nullptr, 1, g.get(), "H4");
  EXPECT_EQ(t.caso, "1");
  EXPECT_EQ(ctx.nota, mq::nota_do_fuso(t.chip, t.linhas, t.nota));
}
