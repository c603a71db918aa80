// The template files of the exporter: the packed table against the folder, the named placeholders
// and the comment placeholders.
#include "quarnet/factory/codegen/mql5/template.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "quarnet/factory/codegen/mql5/modelos.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace mq = quarnet::factory::codegen::mql5;
namespace fs = std::filesystem;

namespace {

// Every file of the folder is in the table with its bytes (quotes, backslashes and accents
// included), and the table holds nothing else.
TEST(Mql5Modelos, TableHoldsEveryFileOfTheFolderByteForByte) {
  const fs::path pasta = quarnet::testing::source_dir() / "src/quarnet/factory/codegen/mql5/modelos";
  std::size_t arquivos = 0;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    if (!e.is_regular_file()) continue;
    const std::string caminho = fs::relative(e.path(), pasta).generic_string();
    SCOPED_TRACE(caminho);
    EXPECT_EQ(mq::modelo(caminho), quarnet::testing::read_text(e.path()));
    ++arquivos;
  }
  EXPECT_GT(arquivos, 0u);
  EXPECT_EQ(mq::modelos::N_TEXTOS, arquivos);
}

TEST(Mql5Modelos, AMissingFileIsNamed) {
  for (const char* caminho : {"", "ea", "ea/nada.mq5", "/ea/inicio.mq5"}) {
    SCOPED_TRACE(caminho);
    try {
      mq::modelo(caminho);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("template file ") + caminho), std::string::npos)
          << e.what();
    }
  }
}

TEST(FillTemplate, ReplacesNamedPlaceholdersAndLeavesMql5Braces) {
  const mq::Valores v = {{"a", "1"}, {"nome_2", "x{a}y"}, {"_b", ""}};
  const struct {
    const char* tmpl;
    const char* want;
  } casos[] = {
      {"", ""},
      {"{a}", "1"},
      {"f({a},{nome_2})", "f(1,x{a}y)"},  // a value is inserted as it is, never scanned again
      {"{_b}{a}{_b}", "1"},
      {"  {\n   return;\n  }\n", "  {\n   return;\n  }\n"},
      {"{ curSL=be; }", "{ curSL=be; }"},
      {"{{a}}", "{1}"},
      {"{A}{2a}{a-b}{}", "{A}{2a}{a-b}{}"},  // not placeholder names
      {"{a", "{a"},
      {"x{a}", "x1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(mq::fill_template(c.tmpl, v), c.want);
  }
}

TEST(FillTemplate, APlaceholderWithoutAValueIsNamed) {
  for (const char* tmpl : {"{falta}", "{a} e {falta}", "{ ok }\n{falta}\n"}) {
    SCOPED_TRACE(tmpl);
    try {
      mq::fill_template(tmpl, {{"a", "1"}});
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "template placeholder without a value: falta");
    }
  }
}

// c_<name> is the comment of "mq5.corpo.<name>" unless a value is given; other names are left to
// the caller, so a forgotten one still fails.
TEST(FillTemplate, CommentPlaceholdersComeFromTheCatalogue) {
  quarnet::i18n::definir_idioma("pt");
  const std::string tmpl = "x;   {c_barra_nova}\n{c_proprio}{valor}{c_barra_nova}";
  const mq::Valores v = mq::com_comentarios(tmpl, {{"c_proprio", "//p"}, {"valor", "7"}});
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(mq::fill_template(tmpl, v), "x;   // uma vez por barra\n//p7// uma vez por barra");
  quarnet::i18n::definir_idioma("en");
  EXPECT_EQ(mq::com_comentarios("{c_barra_nova}", {}).at("c_barra_nova"), "// once per bar");
  EXPECT_THROW(mq::fill_template("{c_barra_nova}{valor}", mq::com_comentarios("{c_barra_nova}{valor}", {})),
               std::out_of_range);
  quarnet::i18n::definir_idioma("pt");
}

}  // namespace
