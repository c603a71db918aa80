// The update folder: the clean-up, the installation record read at start and its notice.
#include <gtest/gtest.h>

#include <filesystem>

#include "atualizar_fixture.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/version.hpp"

namespace quarnet::app::atualizar {
namespace {

namespace fs = std::filesystem;
using py::Json;

class Pasta : public teste::ComUpdater {
 protected:
  void anunciar(const std::string& versao) {
    ASSERT_TRUE(anuncio::anotar_checagem(
        Json{{"versao_nova", envelope(anuncio::teste::payload_valido("https://a.example/s.exe", versao))}},
        anuncio::chaves_confiaveis(), py::now()));
  }
  fs::path em(const std::string& nome) const { return fs::path(pasta()) / nome; }
  void criar(const std::string& nome) {
    fs::create_directories(pasta());
    quarnet::testing::write_text(em(nome), "x");
  }
};

TEST_F(Pasta, LimparPoupaOQueDeveFicar) {
  EXPECT_TRUE(limpar("2.2.0").empty());  // no folder yet
  const std::vector<std::string> arquivos = {
      "VorlithFactory-Setup-2.0.0.exe", "VorlithFactory-Setup-2.2.0.exe", "VorlithFactory-Setup-2.2.0.exe.part",
      "VorlithFactory-Setup-2.3.0.exe.part", "sinal-0123456789abcdef.txt", "instalando.json", "notas.txt",
      "vorlithfactory-setup-2.0.0.exe"};
  auto preparar = [&] {
    fs::remove_all(pasta());
    for (const auto& a : arquivos) criar(a);
    fs::create_directories(em("VorlithFactory-Setup-1.0.0.exe"));
  };
  preparar();
  auto r = limpar("2.2.0");
  std::sort(r.begin(), r.end());
  EXPECT_EQ(r, (std::vector<std::string>{"VorlithFactory-Setup-2.0.0.exe", "VorlithFactory-Setup-2.3.0.exe.part",
                                         "sinal-0123456789abcdef.txt"}));
  for (const char* fica : {"VorlithFactory-Setup-2.2.0.exe", "VorlithFactory-Setup-2.2.0.exe.part", "instalando.json",
                           "notas.txt", "vorlithfactory-setup-2.0.0.exe", "VorlithFactory-Setup-1.0.0.exe"}) {
    SCOPED_TRACE(fica);
    EXPECT_TRUE(fs::exists(em(fica)));
  }
  // Nothing spared: an empty version, or no announcement read.
  for (const auto& [manter, ler] : std::vector<std::pair<std::optional<std::string>, bool>>{{"", true}, {std::nullopt, false}}) {
    SCOPED_TRACE(manter.value_or("(none)"));
    preparar();
    EXPECT_EQ(limpar(manter, ler).size(), 5u);
  }
  // By default the announced newer version is spared; an older announcement spares nothing.
  anunciar("2.2.0");
  preparar();
  EXPECT_EQ(limpar().size(), 3u);
  anunciar("2.0.0");
  preparar();
  EXPECT_EQ(limpar().size(), 5u);
}

TEST_F(Pasta, RegistroDaInstalacaoViraAviso) {
  const std::string v = kVersion;
  const struct Caso {
    const char* nome;
    std::string texto;
    std::string aviso;
    bool instalador_fica;
  } casos[] = {
      {"a versao que roda", R"({"versao_de":"2.0.0","versao_para":")" + v + R"("})",
       i18n::t("atualizar.aviso.ok", Json{{"v", v}}), false},
      {"outra, com espacos", R"({"versao_para":" 2.2.0 "})",
       i18n::t("atualizar.aviso.falhou", Json{{"v", "2.2.0"}, {"de", v}}), true},
      {"mesma ordem, outro texto", R"({"versao_para":")" + v + R"(.0"})",
       i18n::t("atualizar.aviso.falhou", Json{{"v", v + ".0"}, {"de", v}}), true},
      {"sem versao_para", R"({"versao_de":"1"})", "", true},
      {"nulo", R"({"versao_para":null})", "", true},
      {"nao e JSON", "{", "", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    aviso_visto();
    criar(std::string(INSTALANDO));
    quarnet::testing::write_text(em(std::string(INSTALANDO)), c.texto);
    criar(nome_do_instalador(v));
    criar(nome_do_instalador("2.2.0"));
    na_abertura();
    EXPECT_EQ(aviso(), c.aviso);
    EXPECT_EQ(aviso(), c.aviso);  // reading leaves it
    EXPECT_FALSE(fs::exists(em(std::string(INSTALANDO))));
    EXPECT_FALSE(fs::exists(em(nome_do_instalador(v))) && !c.instalador_fica);
  }
  // Without a record an earlier notice stays; once seen it is gone.
  quarnet::testing::write_text(em(std::string(INSTALANDO)), R"({"versao_para":"9.0.0"})");
  ler_instalando();
  const std::string antes = aviso();
  ASSERT_NE(antes, "");
  ler_instalando();
  EXPECT_EQ(aviso(), antes);
  aviso_visto();
  EXPECT_EQ(aviso(), "");
}

TEST(JsonDeEstado, LeituraEEscrita) {
  quarnet::testing::TempDir dir;
  const std::string p = (dir / "a" / "x.json").string();
  anuncio::gravar_json(p, Json{{"v", "\u00e9"}, {"n", {{"k", 1}}}});
  EXPECT_EQ(quarnet::testing::read_text(p), "{\n  \"v\": \"\\u00e9\",\n  \"n\": {\n    \"k\": 1\n  }\n}");
  for (const std::string texto : {"\xEF\xBB\xBF{\"a\":1}", "[1]", "{", "\xff{}"}) {
    SCOPED_TRACE(texto);
    quarnet::testing::write_text(p, texto);
    const Json esperado = texto.starts_with("\xEF") ? Json{{"a", 1}} : Json::object();
    EXPECT_EQ(anuncio::ler_json(p), esperado);
  }
  EXPECT_EQ(anuncio::ler_json((dir / "nada.json").string()), Json::object());
}

}  // namespace
}  // namespace quarnet::app::atualizar
