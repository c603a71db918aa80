// The installer download against a local stand-in of the release site.
#include <gtest/gtest.h>


#include <filesystem>
#include <thread>

#include "../../anuncio/anuncio_fixture.hpp"
#include "platform/sockets.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/anuncio/sha256.hpp"
#include "quarnet/anuncio/cliente.hpp"
#include "quarnet/app/atualizar/baixar.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/status.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::app::atualizar {
namespace {

namespace fs = std::filesystem;
using py::Json;
using Servico = quarnet::testing::ServicoDeVersao;

using anuncio::sha256_hex;

class Baixar : public anuncio::teste::ComChave {
 protected:
  void SetUp() override {
    ComChave::SetUp();
    esquecer();
    instalador.resize(300000);
    for (std::size_t i = 0; i < instalador.size(); ++i) instalador[i] = static_cast<char>(i * 7 + i / 251);
    settings::save(Json{{"versao_servico", servico.base()}, {"versao_chaves", {{chave.kid(), chave.publica_hex()}}}});
  }
  void TearDown() override {
    esquecer();
    ComChave::TearDown();
  }
  anuncio::VersaoNova versao(const std::string& rota = "/setup.exe") const {
    anuncio::VersaoNova v;
    v.versao = "9.0.0";
    v.url = servico.base() + rota;
    v.sha256 = sha256_hex(instalador);
    v.tamanho = static_cast<int64_t>(instalador.size());
    return v;
  }
  // Runs one download in place from the state baixar() leaves; returns the final state record.
  Campos rodar(const anuncio::VersaoNova& v,
               std::chrono::milliseconds tempo = std::chrono::seconds(TIMEOUT_BLOCO_S),
               const platform::WriteFn& escrita = {}) {
    D().mudar([&](Campos& c) {
      c.estado = Estado::Baixando;
      c.versao = v.versao;
      c.total = v.tamanho;
      c.bytes = 0;
      c.erro.clear();
      c.fase = Fase::Download;
    });
    baixar_agora(v, tempo, escrita);
    return D().campos();
  }
  fs::path final_() const { return fs::path(pasta()) / nome_do_instalador("9.0.0"); }

  std::string instalador;
  Servico servico;
};

TEST_F(Baixar, DesfechosDoDownload) {
  auto r = [&](int status, std::string corpo) {
    Servico::Resposta x;
    x.status = status;
    x.corpo = std::move(corpo);
    x.tipo = "application/octet-stream";
    return x;
  };
  std::string alterado = instalador;
  alterado[1000] ^= 1;
  auto declarado_maior = r(200, instalador);
  declarado_maior.declarado = static_cast<long>(instalador.size()) + 1;
  auto pedacos = r(200, instalador);
  pedacos.em_pedacos = true;
  auto para = [&](const std::string& alvo) {
    auto x = r(302, "");
    x.cabecalhos["Location"] = alvo;
    return x;
  };
  servico.servir("/ok.exe", r(200, instalador));
  servico.servir("/laco", para("/laco"));
  const struct Caso {
    const char* nome;
    Servico::Resposta resposta;
    const char* estado;
    const char* erro;
  } casos[] = {
      {"completo", r(200, instalador), "pronto", ""},
      {"em pedacos", pedacos, "pronto", ""},
      {"um byte a mais", r(200, instalador + "x"), "erro", "nao_confere"},
      {"mais curto", r(200, instalador.substr(1)), "erro", "nao_confere"},
      {"um byte alterado", r(200, alterado), "erro", "nao_confere"},
      {"tamanho declarado maior", declarado_maior, "erro", "nao_confere"},
      {"206", r(206, instalador), "erro", "recusou"},
      {"404", r(404, "nada"), "erro", "recusou"},
      {"500", r(500, ""), "erro", "recusou"},
      {"503", r(503, ""), "erro", "recusou"},
      {"redirecionado no laco local", para(servico.base() + "/ok.exe"), "pronto", ""},
      {"redirecionado relativo", para("/ok.exe"), "pronto", ""},
      {"redirecionado para http fora do laco", para("http://example.invalid/ok.exe"), "erro", "recusou"},
      {"redirecionado sem host", para("https:///ok.exe"), "erro", "recusou"},
      {"redirecionamentos sem fim", para("/laco"), "erro", "recusou"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(pasta());
    servico.servir("/setup.exe", c.resposta);
    const Campos f = rodar(versao());
    EXPECT_EQ(texto(f.estado), c.estado);
    EXPECT_EQ(f.erro, c.erro);
    EXPECT_EQ(texto(f.fase), "");
    EXPECT_FALSE(fs::exists(final_().string() + ".part"));
    EXPECT_EQ(fs::exists(final_()), texto(f.estado) == "pronto");
    if (texto(f.estado) == "pronto") {
      EXPECT_EQ(quarnet::testing::read_text(final_()), instalador);
      EXPECT_EQ(f.bytes, static_cast<int64_t>(instalador.size()));
    }
  }
}

TEST_F(Baixar, HttpSoQuandoOServicoEstaNoLacoLocal) {
  const struct Caso {
    const char* alvo;
    const char* servico;
    bool ok;
  } casos[] = {
      {"https://outro.example/a.exe", "https://releases.example", true},
      {"https:///a.exe", "http://127.0.0.1:9", false},
      {"http://127.0.0.1:9/a.exe", "http://localhost:9", true},
      {"http://127.0.0.1:9/a.exe", "https://releases.example", false},
      {"http://example.com/a.exe", "http://127.0.0.1:9", false},
      {"ftp://127.0.0.1/a.exe", "http://127.0.0.1:9", false},
      {"https://[::1/a.exe", "http://127.0.0.1:9", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.alvo) + " <- " + c.servico);
    settings::save(Json{{"versao_servico", c.servico}});
    EXPECT_EQ(redirecionamento_permitido(c.alvo), c.ok);
  }
}

TEST_F(Baixar, RedeEDiscoEmFalha) {
  // Nobody listens.
  {
    auto v = versao();
    v.url = "http://127.0.0.1:" + std::to_string(platform::free_loopback_port()) + "/a.exe";
    EXPECT_EQ(rodar(v).erro, "sem_internet");
  }
  // A site that stops sending.
  {
    Servico::Resposta parada;
    parada.corpo = instalador;
    parada.parar_depois = std::chrono::milliseconds(2500);
    servico.servir("/setup.exe", parada);
    EXPECT_EQ(rodar(versao(), std::chrono::milliseconds(1000)).erro, "sem_internet");
  }
  // A full disk.
  servico.servir("/setup.exe", {.corpo = instalador});
  {
    const quarnet::testing::FullDisk cheio(1000);
    EXPECT_EQ(rodar(versao(), std::chrono::seconds(TIMEOUT_BLOCO_S), cheio.write()).erro, "disco_cheio");
  }
  EXPECT_FALSE(fs::exists(final_().string() + ".part"));
  // Not an address the program may fetch.
  auto v = versao();
  v.url = "ftp://127.0.0.1/a.exe";
  EXPECT_EQ(rodar(v).erro, "recusou");
}

TEST_F(Baixar, CanceladoVoltaAoRepouso) {
  servico.servir("/setup.exe", {.corpo = instalador});
  D().cancelar() = true;
  const Campos f = rodar(versao());
  EXPECT_EQ(texto(f.estado), "parado");
  EXPECT_EQ(f.bytes, 0);
  EXPECT_EQ(f.erro, "");
  EXPECT_EQ(f.versao, "9.0.0");
  EXPECT_EQ(f.total, static_cast<int64_t>(instalador.size()));
  EXPECT_FALSE(fs::exists(final_().string() + ".part"));
  // A stray cancel outside a download changes nothing.
  esquecer();
  cancelar();
  EXPECT_FALSE(D().cancelar());
}

TEST_F(Baixar, PedidosRecusadosEDownloadNoFundo) {
  auto erro = [] {
    try {
      baixar();
      return std::string("ok");
    } catch (const i18n::ErroDeTela& e) {
      return e.chave() + " " + std::to_string(e.status());
    }
  };
  EXPECT_EQ(erro(), "atualizar.erro.sem_versao 409");
  // A newer version announced with the stand-in's installer.
  auto p = anuncio::teste::payload_valido(servico.base() + "/setup.exe", "9.0.0");
  instalador.resize(anuncio::TAMANHO_MIN);
  p["tamanho"] = instalador.size();
  p["sha256"] = sha256_hex(instalador);
  ASSERT_TRUE(anuncio::anotar_checagem(Json{{"versao_nova", envelope(p)}}, anuncio::chaves_confiaveis(), py::now()));
  Servico::Resposta lenta;
  lenta.corpo = instalador;
  lenta.parar_depois = std::chrono::milliseconds(300);
  servico.servir("/setup.exe", lenta);
  D().mudar([](Campos& c) {
    c.estado = Estado::AguardandoPermissao;
    c.fase = Fase::Instalar;
  });
  EXPECT_EQ(erro(), "atualizar.erro.instalando 409");
  esquecer();
  fs::create_directories(pasta());
  quarnet::testing::write_text(fs::path(pasta()) / nome_do_instalador("1.0.0"), "velho");
  EXPECT_EQ(erro(), "ok");
  EXPECT_EQ(erro(), "atualizar.erro.em_andamento 409");
  EXPECT_FALSE(fs::exists(fs::path(pasta()) / nome_do_instalador("1.0.0")));  // cleaned before
  for (int i = 0; i < 6000 && texto(D().campos().estado) == "baixando"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The stalled stand-in cut the body: the download failed, leaving nothing.
  EXPECT_EQ(texto(D().campos().estado), "erro");
  servico.servir("/setup.exe", {.corpo = instalador});
  EXPECT_EQ(erro(), "ok");
  for (int i = 0; i < 6000 && texto(D().campos().estado) != "pronto"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(texto(D().campos().estado), "pronto");
  EXPECT_TRUE(pronto_no_disco(*a_instalar()));
}

}  // namespace
}  // namespace quarnet::app::atualizar
