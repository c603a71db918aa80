// The installation start on a test installer (a script obeying its parameters; its part chosen by
// QUARNET_INSTALADOR_TESTE): the re-check, the record, the start from the held descriptor, the wait.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "../../anuncio/anuncio_fixture.hpp"
#include "platform/instalador.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/anuncio/sha256.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/app/atualizar/espera.hpp"
#include "quarnet/app/atualizar/estado.hpp"
#include "quarnet/app/atualizar/instalar.hpp"
#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::atualizar {
namespace {

namespace fs = std::filesystem;
using py::Json;
using quarnet::testing::VariavelTemporaria;

using anuncio::sha256_hex;

// Signals after a short delay ("sinal"), exits 2 ("recusa") or 0 ("zero") without a signal, or
// hangs for a while ("trava"); it writes the digest of the file it runs from beside the signal.
// Padded to the smallest announced size.
std::string instalador_de_teste(char marca = 'x') {
  std::string s =
      "#!/bin/sh\n"
      "for a in \"$@\"; do case \"$a\" in /SINAL=*) sinal=\"${a#/SINAL=}\";; esac; done\n"
      "sha256sum < \"$0\" | cut -c1-64 > \"$(dirname \"$sinal\")/digest.txt\"\n"
      "case \"$QUARNET_INSTALADOR_TESTE\" in\n"
      "  sinal) sleep 0.2; : > \"$sinal\"; sleep 0.5; exit 0;;\n"
      "  recusa) exit 2;;\n"
      "  zero) exit 0;;\n"
      "  trava) sleep 1.5; exit 0;;\n"
      "esac\n"
      "exit 0\n#";
  s.append(anuncio::TAMANHO_MIN - s.size() - 1, marca);
  return s + "\n";
}

class Instalar : public anuncio::teste::ComChave {
 protected:
  void SetUp() override {
    ComChave::SetUp();
    esquecer();
    settings::save(Json{{"versao_chaves", {{chave.kid(), chave.publica_hex()}}}});
    script = instalador_de_teste();
    auto p = anuncio::teste::payload_valido("https://a.example/s.exe", "9.0.0");
    p["tamanho"] = script.size();
    p["sha256"] = sha256_hex(script);
    ASSERT_TRUE(anuncio::anotar_checagem(Json{{"versao_nova", envelope(p)}}, anuncio::chaves_confiaveis(), py::now()));
    exe = fs::path(pasta()) / nome_do_instalador("9.0.0");
  }
  void TearDown() override {
    // Let a running wait end before the folder goes.
    for (int i = 0; i < 6000 && texto(D().campos().estado) == "aguardando_permissao"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    esquecer();
    ComChave::TearDown();
  }
  void baixado(const std::string& conteudo) {
    fs::create_directories(pasta());
    quarnet::testing::write_text(exe, conteudo);
    fs::permissions(exe, fs::perms::owner_all);
  }
  std::string recusa(bool minerando = false) {
    try {
      instalar(minerando, platform::system_clock());
      return "ok";
    } catch (const i18n::ErroDeTela& e) {
      return e.chave() + " " + std::to_string(e.status());
    }
  }
  // The end of the wait: the state at rest, then its files cleared (just after the state changes).
  Campos esperar_fim() {
    for (int i = 0; i < 6000 && texto(D().campos().estado) == "aguardando_permissao"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 6000 && fs::exists(fs::path(pasta()) / INSTALANDO); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return D().campos();
  }

  std::string script;
  fs::path exe;
};

TEST_F(Instalar, RecusasAntesDeComecar) {
  EXPECT_EQ(recusa(), "atualizar.erro.sem_arquivo 409");
  EXPECT_EQ(texto(D().campos().estado), "parado");
  baixado(script);
  EXPECT_EQ(recusa(true), "atualizar.minerando 409");
  D().mudar([](Campos& c) { c.estado = Estado::Baixando; c.fase = Fase::Download; });
  EXPECT_EQ(recusa(), "atualizar.erro.em_andamento 409");
  D().mudar([](Campos& c) { c.estado = Estado::AguardandoPermissao; c.fase = Fase::Instalar; });
  EXPECT_EQ(recusa(true), "atualizar.erro.aguardando 409");
  esquecer();
  // Changed after the download, same size: refused, deleted.
  std::string alterado = script;
  alterado[alterado.size() - 5] = 'y';
  baixado(alterado);
  D().mudar([](Campos& c) { c.estado = Estado::Pronto; c.versao = "9.0.0"; });
  EXPECT_EQ(recusa(), "atualizar.erro.nao_confere 409");
  const Campos f = D().campos();
  EXPECT_EQ(texto(f.estado), "erro");
  EXPECT_EQ(f.erro, "nao_confere");
  EXPECT_EQ(f.bytes, 0);
  EXPECT_EQ(f.total, static_cast<int64_t>(script.size()));
  EXPECT_FALSE(fs::exists(exe));
  // A link in the installer's place is not followed.
  fs::create_directories(pasta());
  quarnet::testing::write_text(fs::path(pasta()) / "outro", script);
  fs::create_symlink(fs::path(pasta()) / "outro", exe);
  EXPECT_EQ(recusa(), "atualizar.erro.sem_arquivo 409");
}

// Refusals once the attempt has taken the state: with no version left to install the state goes
// back as it was and the installer stays; one shorter than announced is deleted and the state says
// so, as for a changed one.
TEST_F(Instalar, RecusasDepoisDeTomarOEstado) {
  const struct Caso {
    const char* nome;
    bool sem_anuncio;
    std::size_t cortar;
    const char* recusa;
    const char* estado;
    const char* erro;
    int64_t bytes, total;
    bool fica;
  } casos[] = {  // the announcement goes last
      {"mais_curto", false, 1, "atualizar.erro.nao_confere 409", "erro", "nao_confere", 0,
       static_cast<int64_t>(script.size()), false},
      {"sem_versao", true, 0, "atualizar.erro.sem_versao 409", "pronto", "", 7, 7, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.sem_anuncio) anuncio::gravar_arquivo(Json::object());
    baixado(script.substr(0, script.size() - c.cortar));
    D().mudar([](Campos& f) {
      f.estado = Estado::Pronto;
      f.versao = "9.0.0";
      f.bytes = 7;
      f.total = 7;
    });
    EXPECT_EQ(recusa(), c.recusa);
    const Campos f = D().campos();
    EXPECT_EQ(texto(f.estado), c.estado);
    EXPECT_EQ(texto(f.fase), texto(Fase::Nenhuma));
    EXPECT_EQ(f.versao, "9.0.0");
    EXPECT_EQ(f.erro, c.erro);
    EXPECT_EQ(f.bytes, c.bytes);
    EXPECT_EQ(f.total, c.total);
    EXPECT_EQ(fs::exists(exe), c.fica);
    EXPECT_FALSE(fs::exists(fs::path(pasta()) / INSTALANDO));
    esquecer();
  }
}

TEST_F(Instalar, FinsDoInstalador) {
  const struct Caso {
    const char* parte;
    const char* estado;
    const char* erro;
    bool fechou;
  } casos[] = {
      {"recusa", "cancelada", "", false},
      {"zero", "erro", "nao_terminou", false},
      {"sinal", "erro", "nao_terminou", true},  // the program was asked to close but still runs
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.parte);
    VariavelTemporaria parte("QUARNET_INSTALADOR_TESTE", c.parte);
    std::atomic<bool> fechou{false};
    registrar_fechamento([&] { fechou = true; });
    baixado(script);
    ASSERT_EQ(recusa(), "ok");
    Campos f = D().campos();
    EXPECT_EQ(texto(f.estado), "aguardando_permissao");
    EXPECT_EQ(texto(f.fase), "instalar");
    EXPECT_EQ(f.versao, "9.0.0");
    EXPECT_EQ(f.espera->tentativa, f.tentativa);
    const Json registro = anuncio::ler_json((fs::path(pasta()) / INSTALANDO).string());
    EXPECT_EQ(registro["versao_para"], "9.0.0");
    f = esperar_fim();
    EXPECT_EQ(texto(f.estado), c.estado);
    EXPECT_EQ(f.erro, c.erro);
    EXPECT_EQ(fechou.load(), c.fechou);
    EXPECT_FALSE(fs::exists(fs::path(pasta()) / INSTALANDO));
    // What ran is the file that was checked.
    EXPECT_EQ(py::strip(quarnet::testing::read_text(fs::path(pasta()) / "digest.txt")), sha256_hex(script));
  }
}

TEST_F(Instalar, DesistirVoltaAoRepouso) {
  VariavelTemporaria parte("QUARNET_INSTALADOR_TESTE", "trava");
  baixado(script);
  ASSERT_EQ(recusa(), "ok");
  desistir();
  const Campos f = D().campos();
  EXPECT_EQ(texto(f.estado), "parado");
  EXPECT_FALSE(fs::exists(fs::path(pasta()) / INSTALANDO));
  // The abandoned wait lets go once the installer has ended.
  for (int i = 0; i < 6000 && D().campos().espera; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(D().campos().espera);
  EXPECT_EQ(texto(D().campos().estado), "parado");
}

TEST(InstaladorTravado, OQueRodaEOQueFoiConferido) {
  quarnet::testing::TempDir dir;
  const std::string exe = (dir / "setup.exe").string();
  const std::string original = instalador_de_teste('a');
  quarnet::testing::write_text(exe, original);
  fs::permissions(exe, fs::perms::owner_all);
  auto travado = platform::travar(exe);
  // Another file put in its place after the check.
  quarnet::testing::write_text(dir / "outro", instalador_de_teste('b'));
  fs::permissions(dir / "outro", fs::perms::owner_all);
  fs::rename(dir / "outro", exe);
  VariavelTemporaria parte("QUARNET_INSTALADOR_TESTE", "zero");
  auto p = platform::abrir(*travado, exe, "/SILENT /SINAL=\"" + (dir / "sinal.txt").string() + "\"");
  for (int i = 0; i < 6000 && !p->terminou(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(p->codigo_de_saida(), 0);
  EXPECT_EQ(py::strip(quarnet::testing::read_text(dir / "digest.txt")), sha256_hex(original));
  EXPECT_THROW(platform::travar((dir / "nada").string()), std::system_error);
}

TEST(LinhaDeComando, ComoOWindowsDivide) {
  const struct Caso {
    const char* linha;
    std::vector<std::string> args;
  } casos[] = {
      {R"(/SILENT /NORESTART /REABRIR /SINAL="C:\a b\sinal-1.txt")",
       {"/SILENT", "/NORESTART", "/REABRIR", R"(/SINAL=C:\a b\sinal-1.txt)"}},
      {R"(a\\b "c d" e\"f)", {R"(a\\b)", "c d", R"(e"f)"}},
      {R"("a\\" b)", {R"(a\)", "b"}},
      {"  x\t y  ", {"x", "y"}},
      {R"("")", {""}},
      {"", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha);
    EXPECT_EQ(platform::dividir_linha_de_comando(c.linha), c.args);
  }
}

}  // namespace
}  // namespace quarnet::app::atualizar
