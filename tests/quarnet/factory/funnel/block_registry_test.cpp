// The block registry: every block of the catalogue has its row in the block list
// (genome/block_list.hpp) with every part of it filled and true (a kernel the dispatch runs, an
// advisor form the exporter has, a zone), its texts in the block guide, its words in the rule's
// phrases, and a rule for the short-side mirror. A block added to the catalogue and forgotten in
// one of those places fails here. Each known gap is listed with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "quarnet/factory/catalog/blocks.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/indicators/dispatch.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"

namespace {

namespace ct = quarnet::factory::catalog;
namespace mq = quarnet::factory::codegen::mql5;
namespace gn = quarnet::factory::genome;

std::vector<ct::IndicatorSpec> blocos() {
  return ct::Catalog::load(ct::default_catalog_path()).enabled_indicators();
}

bool tem_nivel(const ct::IndicatorSpec& s) {
  return std::any_of(s.outputs.begin(), s.outputs.end(), [](const auto& o) { return o.scale == "level"; });
}

// The parts of a block's row that are missing or that the program does not have.
std::vector<std::string> lacunas(const gn::BlockDescriptor& b) {
  std::vector<std::string> out;
  if (b.name.empty()) out.push_back("name");
  if (b.kernel.empty() || !quarnet::factory::indicators::dispatch::available(b.name)) out.push_back("kernel");
  // A native block names its terminal indicator (the price itself excepted, read from the bars)
  // and the buffer of each output; the other forms name none.
  const bool nativo = !b.native_function.empty() || !b.native_args.empty() || !b.native_outputs.empty();
  switch (b.mql5) {
    case gn::Mql5Form::Native:
      if (b.native_outputs.empty() || (b.native_function.empty() && b.kernel != "price") || !b.writer.empty())
        out.push_back("native row");
      break;
    case gn::Mql5Form::Writer:
      if (nativo || b.writer.empty()) out.push_back("writer");
      break;
    case gn::Mql5Form::Refused:
      if (nativo || !b.writer.empty()) out.push_back("refusal");
      break;
    default:
      out.push_back("mql5 form");
  }
  switch (b.zone) {
    case gn::Zone::Free:
    case gn::Zone::DayCut:
    case gn::Zone::Clock:
    case gn::Zone::Unchecked:
      break;
    default:
      out.push_back("zone");
  }
  if (static_cast<int>(b.mirror) < 0 || b.mirror > gn::Mirror::Gap) out.push_back("mirror");
  // A candle pattern's image is a pattern whose image it is; a pair's, two of its outputs.
  if (b.mirror == gn::Mirror::Candle) {
    const auto* outro = gn::find_block(b.opposite);
    if (!outro || outro->mirror != gn::Mirror::Candle || outro->opposite != b.name || !b.opposite_output.empty())
      out.push_back("opposite");
  } else if (b.mirror == gn::Mirror::Pair) {
    if (b.opposite.empty() || b.opposite_output.empty() || b.opposite == b.opposite_output) out.push_back("opposite");
  } else if (!b.opposite.empty() || !b.opposite_output.empty()) {
    out.push_back("opposite");
  }
  switch (b.timeframe) {
    case gn::OtherTimeframe::Any:
    case gn::OtherTimeframe::ChartOnly:
    case gn::OtherTimeframe::Peer:
      break;
    default:
      out.push_back("timeframe");
  }
  // A block that breaks or rejects the swing's level is a structure event.
  if (static_cast<int>(b.swing) < 0 || b.swing > gn::Swing::Levels ||
      ((b.swing == gn::Swing::Breaks || b.swing == gn::Swing::Rejects) && b.mirror != gn::Mirror::Event))
    out.push_back("swing");
  if (b.centre.has_value() != (b.mirror == gn::Mirror::Centre || (b.mirror == gn::Mirror::Pair && b.centre)))
    out.push_back("centre");
  const bool com_palavras =
      b.phrase == gn::Phrase::Name || b.phrase == gn::Phrase::Event || b.phrase == gn::Phrase::Single;
  if (static_cast<int>(b.phrase) < 0 || b.phrase > gn::Phrase::Code)
    out.push_back("phrase");
  else if (com_palavras == (b.words_pt.empty() || b.words_en.empty()))
    out.push_back("words");
  if (b.phrase == gn::Phrase::Event && (b.words_pt.find("{lado}") == std::string_view::npos ||
                                        b.words_en.find("{lado}") == std::string_view::npos))
    out.push_back("side in the words");
  return out;
}

TEST(BlockRegistry, EveryCatalogueBlockHasItsRowInTheBlockListAndTheListNoOther) {
  std::set<std::string> catalogo, lista;
  for (const auto& b : blocos()) catalogo.insert(b.name);
  for (const auto& b : gn::blocks())
    EXPECT_TRUE(lista.insert(std::string(b.name)).second) << b.name << " listed twice";
  EXPECT_EQ(catalogo, lista);
}

TEST(BlockRegistry, EveryRowOfTheBlockListHasEveryPart) {
  for (const auto& b : gn::blocks()) {
    SCOPED_TRACE(std::string(b.name));
    EXPECT_EQ(lacunas(b), std::vector<std::string>{});
  }
  // The dispatch runs the list's blocks in the list's order, and the advisor's native table holds
  // no block the list does not read natively.
  const auto& nomes = quarnet::factory::indicators::dispatch::block_names();
  ASSERT_EQ(nomes.size(), gn::blocks().size());
  for (std::size_t i = 0; i < nomes.size(); ++i) EXPECT_EQ(nomes[i], gn::blocks()[i].name);
  for (const auto& r : mq::NATIVE()) {
    const auto* b = gn::find_block(r.block);
    EXPECT_TRUE(b && b->mql5 == gn::Mql5Form::Native) << r.block;
  }
}

// The catalogue file keeps each block's outputs and category: the program reads it on every
// request, in its order, so that an edited file shows at once. What the block list says of a
// block's outputs must agree with the file.
std::vector<std::string> desacordos(const gn::BlockDescriptor& d, const ct::IndicatorSpec& s) {
  std::vector<std::string> out;
  std::vector<std::string> saidas;
  for (const auto& o : s.outputs) saidas.push_back(o.name);
  const auto tem = [&](std::string_view nome) { return std::find(saidas.begin(), saidas.end(), nome) != saidas.end(); };
  const bool so_booleanos =
      !s.outputs.empty() && std::all_of(s.outputs.begin(), s.outputs.end(), [](const auto& o) { return o.scale == "bool"; });
  if (d.mql5 == gn::Mql5Form::Native) {
    std::vector<std::string> lidas;
    for (const auto& o : d.native_outputs) lidas.emplace_back(o.output);
    if (lidas != saidas) out.push_back("native outputs");
  }
  if (d.kernel == "candle" && (s.category != "velas" || saidas != std::vector<std::string>{"value"} || !so_booleanos))
    out.push_back("candle pattern");
  // A detector of the swing's level answers true or false, which the sampler's check reads.
  if ((d.swing == gn::Swing::Breaks || d.swing == gn::Swing::Rejects) && !so_booleanos) out.push_back("event outputs");
  if (d.mirror == gn::Mirror::Centre &&
      std::none_of(s.outputs.begin(), s.outputs.end(), [](const auto& o) { return o.scale == "level"; }))
    out.push_back("centre without a level");
  // A block that reads a second asset is of the asset-pair category, the one its preset promises.
  if ((d.timeframe == gn::OtherTimeframe::Peer) != (s.category == "par")) out.push_back("peer");
  if (d.mirror == gn::Mirror::Pair && !(tem(d.opposite) && tem(d.opposite_output))) out.push_back("paired outputs");
  if (d.swing == gn::Swing::Levels && !(tem("high") && tem("low") && tem("prev_high") && tem("prev_low")))
    out.push_back("swing levels");
  return out;
}

TEST(BlockRegistry, TheCatalogueFileAgreesWithTheBlockList) {
  for (const auto& s : blocos()) {
    SCOPED_TRACE(s.name);
    const auto* d = gn::find_block(s.name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(desacordos(*d, s), std::vector<std::string>{});
  }
  // Each disagreement is found.
  const auto spec = [](const std::string& nome) {
    for (const auto& s : blocos())
      if (s.name == nome) return s;
    ADD_FAILURE() << nome;
    return ct::IndicatorSpec{};
  };
  struct Caso {
    std::string nome, bloco;
    std::function<void(ct::IndicatorSpec&)> muda;
    std::vector<std::string> desacordos;
  };
  const std::vector<Caso> casos = {
      {"a native output the file lacks", "MACD", [](auto& s) { s.outputs.pop_back(); }, {"native outputs"}},
      {"native outputs in another order", "BB", [](auto& s) { std::swap(s.outputs[0], s.outputs[1]); },
       {"native outputs"}},
      {"a candle pattern in another category", "DOJI", [](auto& s) { s.category = "estrutura"; }, {"candle pattern"}},
      {"an event that is not true or false", "BOS", [](auto& s) { s.outputs[0].scale = "level"; }, {"event outputs"}},
      {"a centre with no level", "RSI", [](auto& s) { s.outputs[0].scale = "slope"; }, {"centre without a level"}},
      {"a second asset's block in another category", "RS", [](auto& s) { s.category = "osciladores"; }, {"peer"}},
      {"a pair's output the file lacks", "AROON", [](auto& s) { s.outputs.erase(s.outputs.begin() + 1); },
       {"paired outputs"}},
      {"a swing without its previous low", "SWING", [](auto& s) { s.outputs.pop_back(); }, {"swing levels"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto s = spec(c.bloco);
    c.muda(s);
    EXPECT_EQ(desacordos(*gn::find_block(c.bloco), s), c.desacordos);
  }
}

TEST(BlockRegistry, ARowMissingAPartIsFound) {
  struct Caso {
    std::string nome;
    gn::BlockDescriptor bloco;
    std::vector<std::string> lacunas;
  };
  const gn::BlockDescriptor rsi = *gn::find_block("RSI");
  const gn::BlockDescriptor mom = *gn::find_block("MOM");
  const gn::BlockDescriptor bos = *gn::find_block("BOS");
  // `base` with the changes `muda` makes.
  const auto com = [](gn::BlockDescriptor base, auto muda) {
    muda(base);
    return base;
  };
  using gn::Mirror, gn::Mql5Form, gn::Phrase, gn::Zone;
  const std::vector<Caso> casos = {
      {"complete", rsi, {}},
      {"no kernel", com(rsi, [](auto& b) { b.kernel = ""; }), {"kernel"}},
      {"native without its row",
       com(mom, [](auto& b) { b.mql5 = Mql5Form::Native, b.writer = ""; }),
       {"native row"}},
      {"native without its buffers", com(rsi, [](auto& b) { b.native_outputs.clear(); }), {"native row"}},
      {"native without its indicator", com(rsi, [](auto& b) { b.native_function = ""; }), {"native row"}},
      {"writer not named", com(mom, [](auto& b) { b.writer = ""; }), {"writer"}},
      {"a writer that names a terminal indicator",
       com(mom, [](auto& b) { b.native_function = "iMomentum"; }),
       {"writer"}},
      {"refused but read natively", com(rsi, [](auto& b) { b.mql5 = Mql5Form::Refused; }), {"refusal"}},
      {"no form", com(rsi, [](auto& b) { b.mql5 = Mql5Form(7); }), {"mql5 form"}},
      {"no zone", com(rsi, [](auto& b) { b.zone = Zone(9); }), {"zone"}},
      {"no mirror rule", com(rsi, [](auto& b) { b.mirror = Mirror(20), b.centre.reset(); }), {"mirror"}},
      {"a centre without its number", com(rsi, [](auto& b) { b.centre.reset(); }), {"centre"}},
      {"a number without a centre", com(mom, [](auto& b) { b.mirror = Mirror::SideLess; }), {"centre"}},
      {"words without their phrase", com(rsi, [](auto& b) { b.phrase = Phrase::Code; }), {"words"}},
      {"a phrase without its English words", com(rsi, [](auto& b) { b.words_en = ""; }), {"words"}},
      {"no phrase", com(rsi, [](auto& b) { b.phrase = Phrase(30); }), {"phrase"}},
      {"a candle pattern without its image", com(*gn::find_block("HAMMER"), [](auto& b) { b.opposite = ""; }),
       {"opposite"}},
      {"a candle pattern whose image is another's", com(*gn::find_block("HAMMER"), [](auto& b) { b.opposite = "ENGULFBEAR"; }),
       {"opposite"}},
      {"a pair with one output", com(*gn::find_block("VORTEX"), [](auto& b) { b.opposite_output = ""; }), {"opposite"}},
      {"an image for a block the mirror does not rename", com(rsi, [](auto& b) { b.opposite = "RSI"; }), {"opposite"}},
      {"no timeframe rule", com(rsi, [](auto& b) { b.timeframe = gn::OtherTimeframe(5); }), {"timeframe"}},
      {"no swing rule", com(bos, [](auto& b) { b.swing = gn::Swing(8); }), {"swing"}},
      {"a swing reading that is no event", com(rsi, [](auto& b) { b.swing = gn::Swing::Breaks; }), {"swing"}},
      {"an event that does not name the side",
       com(bos, [](auto& b) { b.words_pt = "quebra"; }),
       {"side in the words"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(lacunas(c.bloco), c.lacunas);
  }
}

// A preset keeps its blocks in the order its screen shows them, so it names them itself; each
// name must be a block of the list (a renamed or removed block would leave a preset that offers
// nothing in its place).
TEST(BlockRegistry, EveryPresetNamesOnlyBlocksOfTheList) {
  for (const auto* lista : {&ct::presets(), &ct::aposentados()})
    for (const auto& p : *lista) {
      SCOPED_TRACE(p.key);
      for (const auto& nome : p.indicators) EXPECT_NE(gn::find_block(nome), nullptr) << nome;
    }
}

// A preset names each block once, and every block the screens describe is offered by a preset
// (otherwise it is drawn only when mining reads every block).
TEST(BlockRegistry, EveryDescribedBlockIsInAPresetAndAPresetNamesABlockOnce) {
  // Known gaps: the blocks the guide does not describe, kept for strategies already stored.
  const std::set<std::string> sem_preset = {"MACD_HIST", "STOCH_K", "BB_POS", "ROLL_MAX",
                                            "ROLL_MIN",  "SESSION", "PRICE"};
  std::set<std::string> oferecidos;
  for (const auto* lista : {&ct::presets(), &ct::aposentados()})
    for (const auto& p : *lista) {
      SCOPED_TRACE(p.key);
      const std::set<std::string> unicos(p.indicators.begin(), p.indicators.end());
      EXPECT_EQ(unicos.size(), p.indicators.size()) << "a block named twice";
      oferecidos.insert(unicos.begin(), unicos.end());
    }
  std::set<std::string> fora;
  for (const auto& b : gn::blocks())
    if (!oferecidos.count(std::string(b.name))) fora.insert(std::string(b.name));
  EXPECT_EQ(fora, sem_preset);
}

// A preset whose texts promise a whole group of blocks ("every moving average", the candle
// patterns, the volume blocks) holds each block of that group, as the block list or the catalogue
// tells the group; a block added to the group and left out of the preset fails here.
TEST(BlockRegistry, APresetThatPromisesAGroupHoldsEveryBlockOfIt) {
  const auto do_nucleo = [](std::string_view kernel) {
    return [kernel](const gn::BlockDescriptor& b, const ct::IndicatorSpec&) { return b.kernel == kernel; };
  };
  const auto da_cena = [](std::string_view cena) {
    return [cena](const gn::BlockDescriptor& b, const ct::IndicatorSpec&) { return b.scene == cena; };
  };
  const auto da_categoria = [](std::string categoria) {
    return [categoria](const gn::BlockDescriptor&, const ct::IndicatorSpec& s) { return s.category == categoria; };
  };
  using Grupo = std::function<bool(const gn::BlockDescriptor&, const ct::IndicatorSpec&)>;
  struct Caso {
    std::string preset, grupo;
    Grupo do_grupo;
    std::size_t ao_menos;  // the group's size today, so that an empty group does not pass
  };
  const std::vector<Caso> casos = {
      {"velas", "candle patterns", do_nucleo("candle"), 7},
      {"reversao", "candle patterns", do_nucleo("candle"), 7},
      {"tendencia", "averages and trend lines", da_cena("media"), 13},
      {"rompimento", "bands and channels", da_cena("banda"), 5},
      {"volume", "volume blocks", da_categoria("volume"), 7},
      {"par_ativos", "asset-pair blocks", da_categoria("par"), 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.preset + ": " + c.grupo);
    const auto* p = ct::by_key(c.preset);
    ASSERT_NE(p, nullptr);
    std::set<std::string> faltam;
    std::size_t no_grupo = 0;
    for (const auto& s : blocos()) {
      const auto* d = gn::find_block(s.name);
      ASSERT_NE(d, nullptr) << s.name;
      if (!c.do_grupo(*d, s)) continue;
      ++no_grupo;
      if (std::find(p->indicators.begin(), p->indicators.end(), s.name) == p->indicators.end())
        faltam.insert(s.name);
    }
    EXPECT_GE(no_grupo, c.ao_menos);
    EXPECT_EQ(faltam, std::set<std::string>{});
  }
}

TEST(BlockRegistry, EveryBlockHasItsNameDescriptionAndShortLabelInBothLanguages) {
  // Known gaps: blocks the guide does not describe yet.
  const std::set<std::string> sem_texto = {"MACD_HIST", "STOCH_K", "BB_POS", "ROLL_MAX",
                                           "ROLL_MIN",  "SESSION", "PRICE"};
  std::set<std::string> faltam;
  for (const auto& b : gn::blocks()) {
    SCOPED_TRACE(std::string(b.name));
    if (b.guide_pt.empty() && b.guide_en.empty()) {
      faltam.insert(std::string(b.name));
      continue;
    }
    for (const auto* g : {&b.guide_pt, &b.guide_en}) {
      EXPECT_FALSE(g->nome.empty());
      EXPECT_FALSE(g->desc.empty());
      EXPECT_FALSE(g->curto.empty());
    }
  }
  EXPECT_EQ(faltam, sem_texto);
}

// Without its words a block reads as its code in the rule shown on screen and written into the
// advisor's header.
TEST(BlockRegistry, EveryBlockHasItsWordsInTheRuleInBothLanguages) {
  // Known gaps: blocks the rule still writes as their code ("MACD_HIST(12, 26, 9)"). Left as they
  // are: words for them would change the rule text of strategies already in banks and exports.
  const std::set<std::string> sem_palavras = {"MACD_HIST", "RATIO", "RS", "STOCH_K"};
  for (const std::string lang : {"pt", "en"}) {
    SCOPED_TRACE(lang);
    std::set<std::string> faltam;
    for (const auto& b : blocos())
      if (!quarnet::factory::codegen::tem_nome_na_regra(b.name, lang)) faltam.insert(b.name);
    EXPECT_EQ(faltam, sem_palavras);
  }
}

TEST(BlockRegistry, EveryBlockHasAnEmitterOrIsListedAsRefused) {
  const std::set<std::string> sem_emissor_nem_recusa;
  std::set<std::string> faltam;
  for (const auto& b : blocos()) {
    const bool recusado =
        std::find(mq::SEM_EMISSOR().begin(), mq::SEM_EMISSOR().end(), b.name) != mq::SEM_EMISSOR().end();
    const int formas = int(mq::is_native(b.name)) + int(mq::is_composite(b.name)) + int(recusado);
    EXPECT_LE(formas, 1) << b.name << ": one emitter, or the refusal, never two";
    if (formas == 0) faltam.insert(b.name);
  }
  EXPECT_EQ(faltam, sem_emissor_nem_recusa);
}

TEST(BlockRegistry, EveryLevelBlockHasAMirrorRule) {
  // A level block's row names how the mirror treats it (a centre, a pair, side-less, structure,
  // operator only): `plain` is the rule of a price-scale line, which a level block never is.
  std::set<std::string> sem_regra, lacunas;
  for (const auto& b : blocos()) {
    const auto* d = gn::find_block(b.name);
    ASSERT_NE(d, nullptr) << b.name;
    if (tem_nivel(b) && d->mirror == gn::Mirror::Plain) sem_regra.insert(b.name);
    if (d->mirror == gn::Mirror::Gap) lacunas.insert(b.name);
    // A centre is what the mirror reflects levels about; a row of another rule has none (a
    // pair of lines may have one as well).
    if (d->mirror == gn::Mirror::Centre)
      EXPECT_TRUE(d->centre.has_value()) << b.name;
    else if (d->mirror != gn::Mirror::Pair)
      EXPECT_FALSE(d->centre.has_value()) << b.name;
    EXPECT_EQ(gn::oscillator_centre(b.name), d->centre) << b.name;
  }
  EXPECT_EQ(sem_regra, std::set<std::string>{});
  // Known gaps: level blocks whose levels lie about a centre the mirror's table does not hold yet,
  // so a comparison of one of them only has its operator mirrored (STOCH_K 80 becomes "below 80",
  // not "below 20"). Left as they are: a change would change what mining writes.
  EXPECT_EQ(lacunas, (std::set<std::string>{"BB_POS", "ESTADO", "STOCH_K"}));
}

// The parameter dialog labels a block's parameters from the wizard's table (PARAMS in
// web/screens/fabrica/ajudas.js); a block it lacks shows "parameter n". Each entry names a block of
// the list, one label per parameter of the catalogue's block, each label in both catalogues, and
// every block of several parameters has one.
TEST(BlockRegistry, TheParameterLabelsOfTheWizardNameBlocksOfTheListOnePerParameter) {
  const std::string js = quarnet::testing::read_text(quarnet::testing::source_dir() / "web/screens/fabrica/ajudas.js");
  std::smatch tabela;
  ASSERT_TRUE(std::regex_search(js, tabela, std::regex(R"(const PARAMS = \{([^}]*)\};)")));
  const std::string corpo = tabela[1];
  std::map<std::string, std::vector<std::string>> rotulos;
  const std::regex entrada(R"(([A-Z_0-9]+): \[([^\]]*)\])"), nome(R"('([a-z_0-9]+)')");
  for (std::sregex_iterator e(corpo.begin(), corpo.end(), entrada), fim; e != fim; ++e) {
    const std::string lista = (*e)[2];
    auto& r = rotulos[(*e)[1]];
    for (std::sregex_iterator n(lista.begin(), lista.end(), nome); n != fim; ++n) r.push_back((*n)[1]);
  }
  ASSERT_FALSE(rotulos.empty());
  std::map<std::string, quarnet::py::Json> catalogos;
  for (const char* lang : {"pt", "en"})
    catalogos[lang] = quarnet::py::Json::parse(
        quarnet::testing::read_text(quarnet::testing::source_dir() / ("data/i18n/" + std::string(lang) + ".json")));
  std::map<std::string, std::size_t> parametros;
  for (const auto& b : blocos()) parametros[b.name] = b.params.size();
  for (const auto& [bloco, nomes] : rotulos) {
    SCOPED_TRACE(bloco);
    EXPECT_NE(gn::find_block(bloco), nullptr) << "not a block of the list";
    EXPECT_EQ(nomes.size(), parametros[bloco]);
    for (const auto& n : nomes)
      for (const auto& [lang, cat] : catalogos) EXPECT_TRUE(cat.contains("config.param." + n)) << lang << ": " << n;
  }
  // Known gaps: the structure blocks of two parameters whose dialog still numbers them.
  const std::set<std::string> sem_rotulos = {"CHOCH", "DISTATR", "FALSEBREAK", "IGUAIS", "RECLAIM", "RETEST"};
  std::set<std::string> faltam;
  for (const auto& [bloco, n] : parametros)
    if (n >= 2 && !rotulos.contains(bloco)) faltam.insert(bloco);
  EXPECT_EQ(faltam, sem_rotulos);
}

}  // namespace
