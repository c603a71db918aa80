// The announcement store: update.json written whole, read back verified every time.
#include <gtest/gtest.h>

#include <filesystem>

#include "anuncio_fixture.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::anuncio::teste {
namespace {

const py::TimeNs kAgora = *py::parse_iso("2024-05-01T10:00:00.25");
const py::TimeNs kDepois = *py::parse_iso("2024-05-02T08:30:00");

class Loja : public ComChave {
 protected:
  Json resposta(const nlohmann::ordered_json& payload) const { return Json{{"versao_nova", envelope(payload)}}; }
  std::string arquivo() { return ler("update.json"); }
};

TEST_F(Loja, SemArquivoNadaGuardado) {
  const Guardado g = guardado(chaves);
  EXPECT_FALSE(g.versao);
  EXPECT_FALSE(g.conferido_em);
}

TEST_F(Loja, AnuncioGravadoNaFormaDoArquivoELidoDeVolta) {
  auto p = payload_valido();
  p["notas"] = {{"pt", "Corre\u00e7\u00e3o \U0001F600"}};
  Json r = resposta(p);
  r["versao_nova"]["extra"] = "x";  // not kept
  ASSERT_TRUE(anotar_checagem(r, chaves, kAgora));
  const std::string env = r["versao_nova"]["payload"], sig = r["versao_nova"]["assinatura"];
  EXPECT_EQ(arquivo(), "{\n  \"versao\": \"2.2.0\",\n  \"data\": \"2026-12-20\",\n"
                       "  \"url\": \"https://releases.example.com/setup.exe\",\n  \"sha256\": \"" +
                           std::string(64, 'a') +
                           "\",\n  \"tamanho\": 2000000,\n"
                           "  \"notas\": {\n    \"pt\": \"Corre\\u00e7\\u00e3o \\ud83d\\ude00\"\n  },\n"
                           "  \"envelope\": {\n    \"payload\": \"" + env + "\",\n    \"assinatura\": \"" + sig +
                           "\",\n    \"kid\": \"" + chave.kid() + "\"\n  },\n"
                           "  \"checked_at\": \"2024-05-01T10:00:00.250000+00:00\"\n}");
  const Guardado g = guardado(chaves);
  ASSERT_TRUE(g.versao);
  EXPECT_EQ(g.versao->notas_em("pt"), "Corre\u00e7\u00e3o \U0001F600");
  ASSERT_TRUE(g.conferido_em);
  EXPECT_EQ(g.conferido_em->microsecond, 250000);
  // Another key table: the stored envelope no longer verifies; the time stays.
  const Guardado sem = guardado(Chaves{});
  EXPECT_FALSE(sem.versao);
  EXPECT_TRUE(sem.conferido_em);
}

TEST_F(Loja, AsDuasFormasDeAnotar) {
  auto p_velho = payload_valido("https://a.example/v.exe", "2.0.0");
  const Json anuncio_velho = resposta(payload_valido());
  Json ruim = resposta(p_velho);
  ruim["versao_nova"]["kid"] = "outra";
  const struct Caso {
    const char* nome;
    Json resposta;
    const char* anotar;    // "false-intacto", "false-hora", "true"
    const char* checagem;  // "erro-intacto", "false-hora", "true"
  } casos[] = {
      {"lista", Json::array(), "false-intacto", "erro-intacto"},
      {"objeto vazio", Json::object(), "false-intacto", "false-hora"},
      {"sem versao_nova", Json{{"outro", 1}}, "false-hora", "false-hora"},
      {"versao_nova nula", Json{{"versao_nova", nullptr}}, "false-hora", "false-hora"},
      {"versao_nova recusada", ruim, "false-hora", "erro-intacto"},
      {"anuncio mais velho", resposta(p_velho), "true", "true"},
  };
  for (const auto& c : casos) {
    for (const bool estrito : {false, true}) {
      SCOPED_TRACE(std::string(c.nome) + (estrito ? " (checagem)" : " (anotar)"));
      ASSERT_TRUE(anotar_checagem(anuncio_velho, chaves, kAgora));
      {
        Json d = Json::parse(arquivo());
        d["deixado"] = "por outro";
        escrever("update.json", d.dump());
      }
      const std::string antes = arquivo();
      const std::string esperado = estrito ? c.checagem : c.anotar;
      if (esperado == std::string("erro-intacto")) {
        EXPECT_THROW(anotar_checagem(c.resposta, chaves, kDepois), VersaoInvalida);
      } else {
        const bool r = estrito ? anotar_checagem(c.resposta, chaves, kDepois) : anotar(c.resposta, chaves, kDepois);
        EXPECT_EQ(r, esperado == std::string("true"));
      }
      const Json d = Json::parse(arquivo());
      const Guardado g = guardado(chaves);
      ASSERT_TRUE(g.versao);
      if (esperado == std::string("true")) {
        EXPECT_EQ(g.versao->versao, "2.0.0");
        EXPECT_FALSE(d.contains("deixado"));
        EXPECT_EQ(d["checked_at"], "2024-05-02T08:30:00+00:00");
      } else if (esperado == std::string("false-hora")) {
        EXPECT_EQ(g.versao->versao, "2.2.0");
        EXPECT_EQ(d["deixado"], "por outro");
        EXPECT_EQ(d["checked_at"], "2024-05-02T08:30:00+00:00");
      } else {
        EXPECT_EQ(arquivo(), antes);
      }
    }
  }
}

TEST_F(Loja, ArquivoDanificadoLidoComoVazio) {
  for (const std::string texto : {"[1, 2]", "\"x\"", "{\"a\":", "\xff\xfe{}", "null", ""}) {
    SCOPED_TRACE(texto);
    escrever("update.json", texto);
    EXPECT_EQ(ler_arquivo(), Json::object());
    EXPECT_FALSE(anotar_checagem(Json::object(), chaves, kAgora));
    EXPECT_EQ(arquivo(), "{\n  \"checked_at\": \"2024-05-01T10:00:00.250000+00:00\"\n}");
  }
  escrever("update.json", "\xEF\xBB\xBF{\"checked_at\": \"2024-05-01\"}");
  EXPECT_EQ(ler_arquivo()["checked_at"], "2024-05-01");
}

TEST_F(Loja, EnvelopeAlteradoNoArquivo) {
  ASSERT_TRUE(anotar_checagem(resposta(payload_valido()), chaves, kAgora));
  Json d = Json::parse(arquivo());
  std::string p = d["envelope"]["payload"];
  p[5] = p[5] == 'A' ? 'B' : 'A';
  d["envelope"]["payload"] = p;
  d["versao"] = "9.9.9";  // the plain copies are never read
  escrever("update.json", d.dump());
  const Guardado g = guardado(chaves);
  EXPECT_FALSE(g.versao);
  EXPECT_TRUE(g.conferido_em);
}

TEST(Quando, HoraGuardada) {
  const struct Caso {
    Json v;
    bool tem;
    int hora;
    int64_t offset_us;
  } casos[] = {
      {"2024-05-01T10:00:00", true, 10, 0},
      {"2024-05-01T10:00:00+02:00", true, 10, 7200LL * 1000000},
      {"2024-05-01", true, 0, 0},
      {"", false, 0, 0},
      {Json(), false, 0, 0},
      {"ontem", false, 0, 0},
      {Json(20240501), true, 0, 0},  // its text form, 20240501, is a compact date
      {Json(5), false, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.v.dump());
    const auto t = quando(c.v);
    ASSERT_EQ(t.has_value(), c.tem);
    if (!t) continue;
    EXPECT_EQ(t->hour, c.hora);
    EXPECT_TRUE(t->has_offset);
    EXPECT_EQ(t->offset_us, c.offset_us);
  }
}

TEST_F(Loja, DiscoCheioDeixaOArquivoComoEstava) {
  ASSERT_TRUE(anotar_checagem(resposta(payload_valido()), chaves, kAgora));
  const std::string antes = arquivo();
  {
    const quarnet::testing::FullDisk cheio;
    EXPECT_THROW(anotar_checagem(Json::object(), chaves, kDepois, cheio.write()), std::system_error);
  }
  EXPECT_EQ(arquivo(), antes);
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    SCOPED_TRACE(e.path().string());
    EXPECT_NE(e.path().extension(), ".tmp");
  }
}

}  // namespace
}  // namespace quarnet::anuncio::teste
