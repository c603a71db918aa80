// Remote-access administration on this computer: the state, switching on and off, the password,
// the pairing codes, the devices and the notices, through the loopback server in test mode (its
// network listener on 127.0.0.2).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "platform/files.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "quarnet/remoto/porta.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace cofre = remoto::cofre;
using py::Json;
using teste::Recebida;

TEST(RemotoAdmin, OpenListenersInDisplayOrder) {
  const struct {
    const char* nome;
    std::set<std::pair<std::string, int>> abertos;
    std::vector<std::string> ordem;
    std::vector<std::pair<std::string, int>> esperado;
  } casos[] = {
      {"nothing open", {}, {"10.0.0.2"}, {}},
      {"the order of the last opening, not the text's",
       {{"10.0.0.10", 8770}, {"10.0.0.9", 8770}, {"192.168.1.4", 8770}},
       {"192.168.1.4", "10.0.0.9", "10.0.0.10"},
       {{"192.168.1.4", 8770}, {"10.0.0.9", 8770}, {"10.0.0.10", 8770}}},
      {"addresses missing from the order come last, by text then port",
       {{"10.0.0.9", 8771}, {"10.0.0.10", 8770}, {"10.0.0.9", 8770}, {"172.16.0.1", 8770}},
       {"172.16.0.1"},
       {{"172.16.0.1", 8770}, {"10.0.0.10", 8770}, {"10.0.0.9", 8770}, {"10.0.0.9", 8771}}},
      {"no order at all", {{"10.0.0.9", 1}, {"10.0.0.10", 1}}, {}, {{"10.0.0.10", 1}, {"10.0.0.9", 1}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(escutando_em_ordem(c.abertos, c.ordem), c.esperado);
  }
}

TEST(RemotoAdmin, ReasonWithoutAPortFirstRuleWins) {
  const struct {
    bool ligado, aberto, falhas, leitura_ok, interfaces;
    std::optional<std::string> esperado;
  } casos[] = {
      {false, false, true, false, true, std::nullopt},
      {true, true, true, false, false, std::nullopt},
      {true, false, true, false, true, "porta_ocupada"},
      {true, false, false, false, true, "rede_nao_lida"},
      {true, false, false, true, true, "abrindo"},
      {true, false, false, true, false, "sem_rede"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(::testing::Message() << "ligado " << c.ligado << " aberto " << c.aberto << " falhas " << c.falhas
                                      << " leitura " << c.leitura_ok << " interfaces " << c.interfaces);
    EXPECT_EQ(motivo_sem_porta(c.ligado, c.aberto, c.falhas, c.leitura_ok, c.interfaces), c.esperado);
  }
}

TEST(RemotoAdmin, LinksAreHttpsWithIpv6InBrackets) {
  EXPECT_EQ(endereco_https("192.168.0.9", 8770), "https://192.168.0.9:8770");
  EXPECT_EQ(endereco_https("fd00::5", 8770), "https://[fd00::5]:8770");
}

}  // namespace
}  // namespace quarnet::app::server
