// The category of an interface from its entries in a folder laid out as /sys/class/net, with the
// virtual and bridged layouts a computer may have.
#include "platform/interfaces.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace quarnet::platform {
namespace {

namespace fs = std::filesystem;

TEST(Interfaces, PrivateOnlyWhenAPhysicalDeviceIsBehindAndTheLinkIsUp) {
  quarnet::testing::TempDir dir;
  const fs::path raiz = dir.path();
  auto criar = [&](const std::string& nome, std::vector<std::string> entradas = {}) {
    fs::create_directories(raiz / nome);
    for (const auto& e : entradas) fs::create_directories(raiz / nome / e);
  };
  criar("eth0", {"device"});
  criar("wlan0", {"device"});
  criar("lo");
  criar("veth1");
  criar("tun0");
  criar("vnet0");  // a virtual machine's tap
  criar("eth1", {"device"});
  criar("br0", {"brif/eth1", "brif/veth1"});  // a bridge with one physical port
  criar("docker0", {"brif/veth1"});
  criar("virbr0", {"brif/vnet0"});
  criar("eth2");
  criar("eth3", {"device"});
  criar("bond0", {"bonding"});
  std::ofstream(raiz / "bond0" / "bonding" / "slaves") << "eth2 eth3\n";
  criar("eth0.10", {"lower_eth0"});  // a VLAN on a physical link
  criar("br1", {"lower_bond0"});
  criar("a", {"lower_b"});  // a loop of links never hangs
  criar("b", {"lower_a"});

  struct Caso {
    const char* nome;
    bool portadora;
    bool privada;
  };
  const Caso casos[] = {
      {"eth0", true, true},     {"eth0", false, false},  {"wlan0", true, true},    {"lo", true, false},
      {"veth1", true, false},   {"tun0", true, false},   {"vnet0", true, false},   {"br0", true, true},
      {"docker0", true, false}, {"virbr0", true, false}, {"bond0", true, true},    {"eth0.10", true, true},
      {"br1", true, true},      {"a", true, false},      {"ausente", true, false}, {"..", true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.nome) + (c.portadora ? " up" : " down"));
    const auto cat = categoria_de(raiz, c.nome, c.portadora);
    EXPECT_EQ(cat.has_value(), c.privada);
    if (cat) EXPECT_EQ(*cat, "Private");
  }
}

TEST(Interfaces, ThisComputerListsItsLoopbackWithoutACategory) {
  bool achou = false;
  for (const auto& i : ler_interfaces()) {
    if (i.ip != "127.0.0.1") continue;
    achou = true;
    EXPECT_FALSE(i.categoria);
    EXPECT_FALSE(i.gateway);
  }
  EXPECT_TRUE(achou);
}

}  // namespace
}  // namespace quarnet::platform
