// The updater's state record, the version order and the status the update screen reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "atualizar_fixture.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/status.hpp"
#include "quarnet/version.hpp"
#include "support/test_clock.hpp"

namespace quarnet::app::atualizar {
namespace {

using py::Json;

TEST(VersaoMaior, Tabela) {
  const struct Caso {
    const char* a;
    const char* b;
    bool maior;
  } casos[] = {
      {"2.1.10", "2.1.9", true}, {"2.1.9", "2.1.10", false}, {"2.1", "2.1.0", false},   {"2.1.0", "2.1", false},
      {"2.1.0.1", "2.1", true},  {"2.01.1", "2.1.1", false}, {"ver2.2", "2.1.9", true}, {"2.1.1-rc2", "2.1.2", true},
      {"", "0", false},          {"1", "", true},            {" 2.2 ", "2.1", true},    {"2..1", "2.0.1", false},
      {"2.0.1", "2..1", false},  {"99999999999999999999999.0", "99999999999999999999998.9", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.a) + " > " + c.b);
    EXPECT_EQ(versao_maior(c.a, c.b), c.maior);
  }
}

TEST(Download, TextosDosEstadosEDasFases) {
  for (const auto& [e, t] : ESTADOS) {
    SCOPED_TRACE(std::string(t));
    EXPECT_EQ(estado_de(t), e);
    EXPECT_EQ(texto(e), t);
  }
  for (const auto& [f, t] : FASES) {
    SCOPED_TRACE(std::string(t));
    EXPECT_EQ(fase_de(t), f);
    EXPECT_EQ(texto(f), t);
  }
  EXPECT_EQ(estado_de("Pronto"), Estado::Outro);
  EXPECT_EQ(fase_de("baixar"), Fase::Outra);
  // Each state shows its own text in the answer.
  for (const auto& [e, t] : ESTADOS) {
    D().mudar([&](Campos& x) { x.estado = e; });
    EXPECT_EQ(D().foto()["estado"], t);
  }
  esquecer();
}

TEST(Download, FotoCopiaEInstalandoAgora) {
  esquecer();
  const struct Caso {
    const char* estado;
    const char* fase;
    bool instalando;
  } casos[] = {
      {"aguardando_permissao", "instalar", true}, {"conferindo", "instalar", true}, {"conferindo", "download", false},
      {"baixando", "download", false},            {"pronto", "", false},           {"parado", "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.estado) + "/" + c.fase);
    D().mudar([&](Campos& x) {
      x.estado = estado_de(c.estado);
      x.fase = fase_de(c.fase);
    });
    EXPECT_EQ(instalando_agora(), c.instalando);
  }
  D().mudar([](Campos& x) { x.versao = "2.2.0"; });
  const Json foto = D().foto();
  D().mudar([](Campos& x) { x.versao = "9.9.9"; });
  EXPECT_EQ(foto["versao"], "2.2.0");
  EXPECT_EQ(foto.size(), 5u);
  D().cancelar() = true;
  D().zerar();
  EXPECT_TRUE(D().cancelar());
  esquecer();
  EXPECT_FALSE(D().cancelar());
  EXPECT_EQ(D().foto()["estado"], "parado");
}

TEST(Frescor, Tabela) {
  const py::TimeNs agora = *py::parse_iso("2026-12-15T12:00:00");
  auto antes = [&](int64_t s) {
    const py::TimeNs t = agora - s * py::kNsPerSecond;
    const auto c = py::civil_from_ns(t);
    return py::IsoDateTime{c.year, c.month, c.day, c.hour, c.minute, c.second, 0, true, 0};
  };
  const struct Caso {
    const char* nome;
    std::optional<py::IsoDateTime> quando;
    bool recente;
    std::optional<int64_t> dias;
  } casos[] = {
      {"nunca", std::nullopt, false, std::nullopt},
      {"23h59", antes(23 * 3600 + 59 * 60), true, 0},
      {"24h", antes(24 * 3600), false, 1},
      {"50h", antes(50 * 3600), false, 2},
      {"4 min no futuro", antes(-4 * 60), true, 0},
      {"6 min no futuro", antes(-6 * 60), false, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto [recente, dias] = frescor(c.quando, agora);
    EXPECT_EQ(recente, c.recente);
    EXPECT_EQ(dias, c.dias);
  }
  // An offset counts: 10:00+02:00 is 08:00 UTC.
  const auto com_offset = py::fromisoformat("2026-12-15T10:00:00+02:00");
  EXPECT_EQ(ns_de(*com_offset), *py::parse_iso("2026-12-15T08:00:00"));
  EXPECT_EQ(isoformat(*com_offset), "2026-12-15T10:00:00+02:00");
}

class Status : public teste::ComUpdater {
 protected:
  // Stores an announcement of `versao` with an installer of `tamanho` bytes.
  void anunciar(const std::string& versao, int64_t tamanho = 2000000) {
    auto p = anuncio::teste::payload_valido("https://a.example/s.exe", versao);
    p["tamanho"] = tamanho;
    ASSERT_TRUE(anuncio::anotar_checagem(Json{{"versao_nova", envelope(p)}}, anuncio::chaves_confiaveis(), py::now()));
  }
  void instalador_no_disco(const std::string& versao, int64_t tamanho) {
    std::filesystem::create_directories(pasta());
    std::filesystem::resize_file(
        [&] {
          const auto p = std::filesystem::path(pasta()) / nome_do_instalador(versao);
          quarnet::testing::write_text(p, "");
          return p;
        }(),
        tamanho);
  }
  void em(const char* estado, const std::string& versao, const char* erro = "") {
    D().mudar([&](Campos& x) {
      x.estado = estado_de(estado);
      x.versao = versao;
      x.bytes = 10;
      x.total = 20;
      x.erro = erro;
    });
  }
};

TEST_F(Status, SemNadaAnunciado) {
  const Json r = status(true, false, platform::system_clock());
  EXPECT_EQ(r["current"], kVersion);
  EXPECT_EQ(r["latest"], kVersion);
  EXPECT_EQ(r["available"], false);
  EXPECT_TRUE(r["checked_at"].is_null());
  EXPECT_EQ(r["conferido_data"], "");
  EXPECT_EQ(r["conferido_recente"], false);
  EXPECT_TRUE(r["conferido_dias"].is_null());
  EXPECT_EQ(r["tamanho"], 0);
  EXPECT_EQ(r["notas"], "");
  EXPECT_EQ(r["download"]["estado"], "parado");
  std::vector<std::string> chaves;
  for (auto it = r.begin(); it != r.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"current", "latest", "available", "checked_at", "conferido_data",
                                              "conferido_hora", "conferido_recente", "conferido_dias", "verificando",
                                              "data", "tamanho", "notas", "download", "aqui", "minerando"}));
  em("pronto", "2.2.0");
  EXPECT_EQ(status(false, true, platform::system_clock())["download"], (Json{{"estado", "parado"}, {"bytes", 0}, {"total", 0}, {"erro", ""},
                                                   {"pode_desistir", false}}));
}

TEST_F(Status, VistaDoDownloadAjustadaAoAnuncio) {
  const int64_t t = 2000000;
  const struct Caso {
    const char* nome;
    const char* estado;
    const char* versao;
    const char* erro;
    bool no_disco;
    const char* visto;
    int64_t bytes;
    bool com_erro;
  } casos[] = {
      {"reinicio com instalador completo", "parado", "", "", true, "pronto", t, false},
      {"pronto sem o arquivo", "pronto", "2.2.0", "", false, "parado", 0, false},
      {"erro com instalador completo", "erro", "2.2.0", "nao_confere", true, "pronto", t, true},
      {"cancelada com instalador", "cancelada", "2.2.0", "", true, "cancelada", t, false},
      {"cancelada sem instalador", "cancelada", "2.2.0", "", false, "parado", 0, false},
      {"erro sem instalador fica", "erro", "2.2.0", "sem_internet", false, "erro", 10, true},
      {"pronto de outra versao", "pronto", "2.1.5", "", false, "parado", 0, false},
      {"baixando passa", "baixando", "2.2.0", "", true, "baixando", 10, false},
      {"codigo desconhecido", "erro", "2.2.0", "outro", false, "erro", 10, false},
  };
  anunciar("2.2.0", t);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(pasta());
    if (c.no_disco) instalador_no_disco("2.2.0", t);
    em(c.estado, c.versao, c.erro);
    const Json r = status(true, false, platform::system_clock());
    EXPECT_EQ(r["available"], true);
    EXPECT_EQ(r["download"]["estado"], c.visto);
    EXPECT_EQ(r["download"]["bytes"], c.bytes);
    EXPECT_EQ(r["download"]["erro"].get<std::string>().empty(), !c.com_erro);
  }
  // A file of the wrong size does not count.
  std::filesystem::remove_all(pasta());
  instalador_no_disco("2.2.0", t - 1);
  em("parado", "");
  EXPECT_EQ(status(true, false, platform::system_clock())["download"]["estado"], "parado");
}

TEST_F(Status, PodeDesistirDepoisDeDoisMinutos) {
  quarnet::testing::TestClock relogio;
  relogio.advance(1000.0);
  D().mudar([](Campos& x) {
    x.estado = Estado::AguardandoPermissao;
    x.fase = Fase::Instalar;
    x.aguardando_desde = 1000.0;
  });
  EXPECT_EQ(status(true, false, relogio)["download"]["pode_desistir"], false);
  relogio.advance(119.9);
  EXPECT_EQ(status(true, false, relogio)["download"]["pode_desistir"], false);
  relogio.advance(1120.0 - relogio.monotonic());
  EXPECT_EQ(status(true, false, relogio)["download"]["pode_desistir"], true);
}

TEST_F(Status, AnuncioMaisVelhoNaoEstaDisponivel) {
  anunciar("2.0.0");
  const Json r = status(true, false, platform::system_clock());
  EXPECT_EQ(r["latest"], "2.0.0");
  EXPECT_EQ(r["available"], false);
  EXPECT_EQ(r["conferido_recente"], true);
  EXPECT_EQ(r["conferido_dias"], 0);
  EXPECT_EQ(r["data"], "20/12/2026");
  EXPECT_EQ(r["notas"], "Novidades");
  EXPECT_EQ(r["tamanho"], 2000000);
}

}  // namespace
}  // namespace quarnet::app::atualizar
