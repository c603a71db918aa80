// The daily release check: its switch, one check on request, and the background thread.
#include <gtest/gtest.h>

#include <thread>

#include "anuncio_fixture.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::anuncio::teste {
namespace {

using quarnet::testing::VariavelTemporaria;

class Checagem : public ComChave {
 protected:
  void SetUp() override {
    ComChave::SetUp();
    ::unsetenv(VAR_SEM_CHECAR_VERSAO);
    ::unsetenv(VAR_CHECAR_VERSAO);
    settings::save(Json{{"versao_servico", servico.base()}, {"versao_chaves", {{chave.kid(), chave.publica_hex()}}}});
  }
  void TearDown() override {
    parar_checagem_de_versao(5.0);
    ComChave::TearDown();
  }
  // The screen error's key and status of a forced check, "ok" when it passes.
  std::string forcado() {
    try {
      checar_versao(true, o);
      return "ok";
    } catch (const i18n::ErroDeTela& e) {
      return e.chave() + " " + std::to_string(e.status());
    }
  }

  quarnet::testing::ServicoDeVersao servico;
  // Run as an installed program would, whatever this test binary is.
  OpcoesDaChecagem o{.de_fonte = false};
};

TEST_F(Checagem, Interruptor) {
  const struct Caso {
    const char* sem;
    const char* com;
    bool fonte;
    bool ligada;
    const char* motivo;  // why it is off
  } casos[] = {
      {nullptr, nullptr, false, true, nullptr}, {nullptr, nullptr, true, false, "fonte"},
      {nullptr, "1", true, true, nullptr},      {"1", "1", true, false, "variavel"},
      {"1", nullptr, false, false, "variavel"}, {"true", nullptr, false, true, nullptr},
      {nullptr, " 1", true, false, "fonte"},    {nullptr, "01", true, false, "fonte"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.sem ? c.sem : "-") + "/" + (c.com ? c.com : "-") + (c.fonte ? " fonte" : ""));
    std::optional<VariavelTemporaria> sem, com;
    if (c.sem) sem.emplace(VAR_SEM_CHECAR_VERSAO, c.sem);
    if (c.com) com.emplace(VAR_CHECAR_VERSAO, c.com);
    const OpcoesDaChecagem o{.de_fonte = c.fonte};
    EXPECT_EQ(checagem_de_versao_ligada(o), c.ligada);
    EXPECT_EQ(motivo_da_checagem_desligada(o).value_or("-"), c.motivo ? c.motivo : "-");
  }
}

TEST_F(Checagem, DesligadaNaoFazNada) {
  VariavelTemporaria sem(VAR_SEM_CHECAR_VERSAO, "1");
  servico.anunciar(envelope(payload_valido()));
  EXPECT_EQ(checar_versao(true, o), std::nullopt);
  iniciar_checagem_de_versao(o);
  EXPECT_FALSE(verificando_versao());
  EXPECT_EQ(servico.pedidos("/api/factory/versao"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "update.json"));
}

TEST_F(Checagem, NoPedidoFalhasViramErrosDeTela) {
  servico.anunciar(envelope(payload_valido()));
  EXPECT_EQ(forcado(), "ok");
  ASSERT_TRUE(guardado(chaves_confiaveis()).versao);
  const std::string antes = ler("update.json");

  Json ruim = envelope(payload_valido());
  ruim["kid"] = "desconhecida";
  servico.anunciar(ruim);
  EXPECT_EQ(forcado(), "atualizar.erro.verificar 503");
  EXPECT_EQ(checar_versao(false, o), false);
  EXPECT_EQ(ler("update.json"), antes);

  servico.servir("/api/factory/versao", {.status = 500});
  EXPECT_EQ(forcado(), "atualizar.erro.verificar 503");

  servico.anunciar(envelope(payload_valido()));
  {
    const quarnet::testing::FullDisk cheio;
    o.escrita = cheio.write();
    EXPECT_EQ(forcado(), "atualizar.erro.gravar 500");
    EXPECT_EQ(checar_versao(false, o), false);
    o.escrita = {};
  }
  EXPECT_EQ(ler("update.json"), antes);
  // A check on request leaves the background flag alone.
  EXPECT_FALSE(verificando_versao());
}

TEST_F(Checagem, FundoVerificaEsperaEPara) {
  // Stopped during the first wait: no check, the flag clears.
  iniciar_checagem_de_versao(o);
  EXPECT_TRUE(verificando_versao());
  const auto parada = std::chrono::steady_clock::now();
  parar_checagem_de_versao(60.0);  // returns once the thread has ended
  EXPECT_LT(std::chrono::steady_clock::now() - parada, std::chrono::seconds(30));  // its wait was cut short
  EXPECT_FALSE(verificando_versao());
  EXPECT_EQ(servico.pedidos("/api/factory/versao"), 0);

  // A short delay: the check runs, records, and the thread waits for the next day.
  servico.anunciar(envelope(payload_valido()));
  o.atraso_s = 0.05;
  o.intervalo_s = 3600.0;
  iniciar_checagem_de_versao(o);
  iniciar_checagem_de_versao(o);  // a second start leaves the running thread alone
  for (int i = 0; i < 6000 && servico.pedidos("/api/factory/versao") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 6000 && verificando_versao(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(verificando_versao());
  EXPECT_EQ(servico.pedidos("/api/factory/versao"), 1);
  EXPECT_TRUE(guardado(chaves_confiaveis()).versao);
  const auto t0 = std::chrono::steady_clock::now();
  parar_checagem_de_versao(60.0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // at once: the thread has ended

  // A start after a stop makes a new thread.
  iniciar_checagem_de_versao(o);
  EXPECT_TRUE(verificando_versao());
}

TEST_F(Checagem, FundoSemServicoNaoFalha) {
  settings::save(Json{{"versao_servico", "http://127.0.0.1:1"}});
  EXPECT_EQ(checar_versao(false, o), false);
  EXPECT_EQ(forcado(), "atualizar.erro.verificar 503");
}

}  // namespace
}  // namespace quarnet::anuncio::teste
