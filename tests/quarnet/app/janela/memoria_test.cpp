// The program under an address-space limit, started as `prlimit --as` starts it: below the least it
// needs it refuses in words; from there on it starts, serves its screens, and a mining job short of
// memory ends in words while the program goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "quarnet/app/janela/abertura.hpp"
#include "quarnet/app/janela/portas.hpp"
#include "quarnet/app/janela/processo.hpp"
#include "quarnet/app/perguntar.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::janela {
namespace {
using teste::ate;
using teste::porta_qualquer;
using teste::postar;
using teste::Processo;

bool responde(int p, const std::string& caminho = "/api/versao") {
  try {
    return perguntar(base_url(p), caminho).first == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// Below the least it needs the program refuses at once, in words that give both figures and the
// remedy, in the start log and on its error output: the server alone below its own least, the
// window below what its browser view reserves as it starts (which would end the process).
TEST_F(Processo, AbaixoDoMinimoDeMemoriaVirtualRecusaEmPalavras) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit leaves it room";
#endif
  const int p = porta_qualquer();
  const struct {
    const char* label;
    std::vector<std::string> args;
    rlim_t espaco;
    std::size_t minimo;
  } casos[] = {
      {"the server alone", {"--servidor", "--porta", std::to_string(p)},
       platform::MIN_ADDRESS_SPACE - (std::size_t{64} << 20), platform::MIN_ADDRESS_SPACE},
      {"the window", {}, std::size_t{4} << 30, ESPACO_DA_JANELA},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.label);
    const pid_t pid = lancar(c.args, teste::com_espaco(c.espaco));
      // Refused at once: a program that started instead is ended here (its status then 1000 more).
    EXPECT_EQ(esperar_ate(pid, 30.0), 1) << erro();
    const std::string texto = texto_sem_espaco(c.espaco, c.minimo, em_portugues());
    EXPECT_EQ(erro(), "Vorlith Factory\n" + texto + "\n");
    EXPECT_NE(texto.find(std::to_string(c.espaco >> 20) + " MB"), std::string::npos) << texto;
    EXPECT_NE(texto.find(std::to_string(c.minimo >> 20) + " MB"), std::string::npos) << texto;
    const std::string registro = quarnet::testing::read_text(dir / "Vorlith Factory" / "ultima-abertura.txt");
    EXPECT_NE(registro.find(texto), std::string::npos) << registro;
  }
  EXPECT_TRUE(porta_livre(p));
  // Each text in the reader's language names the way out: the server alone for the window.
  for (const bool pt : {true, false}) {
    SCOPED_TRACE(pt ? "pt" : "en");
    EXPECT_NE(texto_sem_espaco(std::size_t{4} << 30, ESPACO_DA_JANELA, pt).find("vorlith --servidor"), std::string::npos);
    EXPECT_EQ(texto_sem_espaco(std::size_t{512} << 20, platform::MIN_ADDRESS_SPACE, pt).find("--servidor"),
              std::string::npos);
  }
}

// At the least it needs (and well above it, where it once ended at start), the program serves its
// screens; there, a mining job that runs out of memory, on whichever thread, ends "erro" in the
// user's words (or finishes), and the screens are still served after it.
TEST_F(Processo, ComOMinimoDeMemoriaVirtualServeEUmaMineracaoSemMemoriaTerminaEmPalavras) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit leaves it room";
#endif
  const std::string csv = std::filesystem::weakly_canonical(quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv"));
  for (const rlim_t espaco : {rlim_t{platform::MIN_ADDRESS_SPACE}, rlim_t{4} << 30}) {
    SCOPED_TRACE(std::to_string(espaco >> 20) + " MB");
    const int p = porta_qualquer();
    const pid_t pid = lancar({"--servidor", "--porta", std::to_string(p)}, teste::com_espaco(espaco));
    ASSERT_TRUE(ate([&] { return responde(p); }, 120.0)) << erro();
    EXPECT_TRUE(responde(p, "/api/runs"));
    if (espaco == platform::MIN_ADDRESS_SPACE) {
      std::string criada;
      ASSERT_EQ(postar(p, "/api/runs", R"({"name": "M", "symbol": "EURUSD", "timeframe": "H1"})", &criada), 200);
      const py::Json fabrica = py::loads(criada.substr(criada.find("\r\n\r\n") + 4));
      const py::Json corpo{{"csv_path", csv}, {"symbol", "EURUSD"}, {"timeframe", "H1"}, {"seed", 3},
                           {"target_results", 5}, {"continuous", false}, {"builder", py::Json::object()}};
      std::string iniciada;
      ASSERT_EQ(postar(p, "/api/runs/" + std::to_string(fabrica["id"].get<int64_t>()) + "/mine", corpo.dump(),
                       &iniciada),
                200)
          << iniciada;
      const std::string job = py::loads(iniciada.substr(iniciada.find("\r\n\r\n") + 4))["id"].get<std::string>();
      py::Json d;
      ASSERT_TRUE(ate(
          [&] {
            d = py::loads(perguntar(base_url(p), "/api/jobs/" + job, 10.0).second);
            return d["status"] == "pronto" || d["status"] == "erro";
          },
          120.0));
      if (d["status"] == "erro") {
        EXPECT_EQ(d["error"], i18n::t("erro.trabalho_sem_memoria", {}, "en")) << d.dump();
      }
      EXPECT_TRUE(responde(p, "/api/runs"));
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(esperar_status(pid), 0) << erro();
  }
}

}  // namespace
}  // namespace quarnet::app::janela
