// The reading of the interfaces from canned query outputs, with a clock that moves only when the
// test moves it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "quarnet/py/json.hpp"
#include "quarnet/remoto/log_remoto.hpp"
#include "quarnet/remoto/rede.hpp"
#include "support/test_clock.hpp"

namespace quarnet::remoto::rede {
namespace {

class Leitura : public ::testing::Test {
 protected:
  void SetUp() override {
    antes_ = rodar();
    rodar() = [this] {
      ++consultas;
      if (erro) std::rethrow_exception(erro);
      return saida;
    };
    _esquecer();
  }
  void TearDown() override {
    rodar() = antes_;
    _esquecer();
  }
  static std::vector<std::string> ips(const std::vector<Interface>& l) {
    std::vector<std::string> r;
    for (const auto& i : l) r.push_back(i.alias + "/" + i.ip);
    return r;
  }

  std::string saida;
  std::exception_ptr erro;
  int consultas = 0;
  quarnet::testing::TestClock relogio_;
  std::function<std::string()> antes_;
};

TEST_F(Leitura, FailedOutputsGiveNothingAndALineOfTheirKind) {
  struct Caso {
    const char* nome;
    std::string saida;
    std::exception_ptr erro;
    std::string linha;
  };
  const Caso casos[] = {
      {"empty (also a failed query)", "", nullptr, "saida vazia"},
      {"white space", " \r\n\t", nullptr, "saida vazia"},
      {"null", "null", nullptr, "saida nao e lista"},
      {"a number", "12", nullptr, "saida nao e lista"},
      {"a string", "\"x\"", nullptr, "saida nao e lista"},
      {"not JSON", "[{\"ip\":", nullptr, "JSONDecodeError"},
      {"the query failed", "",
       std::make_exception_ptr(std::system_error(ETIMEDOUT, std::generic_category(), "x")), "system_error"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::LogRemoto log;
    saida = c.saida;
    erro = c.erro;
    const auto [lista, ok] = _ler();
    EXPECT_TRUE(lista.empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.tirar(),
              std::vector<std::string>{"DEBUG remoto: leitura da rede falhou (" + c.linha + ")"});
  }
}

TEST_F(Leitura, RecordsOfTheOutput) {
  struct Caso {
    const char* nome;
    std::string saida;
    std::vector<Interface> interfaces;
    std::vector<std::string> para_escutar;
  };
  const Caso casos[] = {
      {"one bare object",
       R"({"alias":"eth0","ip":"192.168.1.20","cat":"Private","gw":true})",
       {{"eth0", "192.168.1.20", "Private", true}},
       {"eth0/192.168.1.20"}},
      {"elements that are not objects are skipped",
       R"([1,"x",null,{"alias":"a","ip":"10.0.0.2","cat":"Public","gw":false}])",
       {{"a", "10.0.0.2", "Public", false}},
       {"a/10.0.0.2"}},
      {"missing alias, null category, gw not the literal true",
       R"([{"ip":"10.0.0.3","cat":null,"gw":true},{"alias":"b","ip":"10.0.0.4","cat":"Private","gw":1},)"
       R"({"alias":"","ip":"10.0.0.5","cat":"","gw":"true"}])",
       {{"?", "10.0.0.3", "?", true}, {"b", "10.0.0.4", "Private", false}, {"?", "10.0.0.5", "?", false}},
       {"b/10.0.0.4"}},
      {"public and loopback addresses are dropped; link-local is read but not listened on",
       R"([{"alias":"w","ip":"8.8.8.8","cat":"Private","gw":true},{"alias":"lo","ip":"127.0.0.1","cat":"Private","gw":false},)"
       R"({"alias":"lo","ip":"::1","cat":"Private","gw":false},{"alias":"w","ip":"169.254.10.20","cat":"Private","gw":false},)"
       R"({"alias":"w","ip":"fe80::1","cat":"Private","gw":false}])",
       {{"w", "169.254.10.20", "Private", false}, {"w", "fe80::1", "Private", false}},
       {}},
      {"an address also on an unprofiled interface stays only there",
       R"([{"alias":"wifi","ip":"192.168.0.7","cat":"Private","gw":true},{"alias":"vpn","ip":"192.168.0.7","cat":null,"gw":false}])",
       {{"vpn", "192.168.0.7", "?", false}},
       {}},
      {"the same alias and address twice; one address on two profiled interfaces",
       R"([{"alias":"a","ip":"10.1.1.1","cat":"Private","gw":false},{"alias":"a","ip":"10.1.1.1","cat":"Public","gw":true},)"
       R"({"alias":"b","ip":"10.1.1.1","cat":"Public","gw":true}])",
       {{"a", "10.1.1.1", "Private", false}, {"b", "10.1.1.1", "Public", true}},
       {"a/10.1.1.1"}},
      {"interfaces with a gateway come first, each group in reading order",
       R"([{"alias":"A","ip":"10.0.0.1","cat":"Private","gw":false},{"alias":"B","ip":"10.0.0.2","cat":"Private","gw":true},)"
       R"({"alias":"C","ip":"10.0.0.3","cat":"DomainAuthenticated","gw":false},{"alias":"D","ip":"10.0.0.4","cat":"Public","gw":true}])",
       {{"A", "10.0.0.1", "Private", false},
        {"B", "10.0.0.2", "Private", true},
        {"C", "10.0.0.3", "DomainAuthenticated", false},
        {"D", "10.0.0.4", "Public", true}},
       {"B/10.0.0.2", "D/10.0.0.4", "A/10.0.0.1", "C/10.0.0.3"}},
      {"categories are compared whole",
       R"([{"alias":"x","ip":"10.0.0.9","cat":"private","gw":false}])",
       {{"x", "10.0.0.9", "private", false}},
       {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    saida = c.saida;
    EXPECT_EQ(interfaces(true, relogio_), c.interfaces);
    const auto [lista, ok] = ler_para_escutar(true, relogio_, false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ips(lista), c.para_escutar);
  }
}

TEST_F(Leitura, TheCacheAnswersForThirtySecondsAndKeepsFailuresToo) {
  EXPECT_FALSE(ultima_leitura_ok(false));
  saida = R"([{"alias":"e","ip":"10.0.0.1","cat":"Private","gw":false}])";
  EXPECT_EQ(ler_para_escutar(false, relogio_, false).first.size(), 1u);
  EXPECT_EQ(consultas, 1);
  EXPECT_TRUE(ultima_leitura_ok(false));

  relogio_.advance(29.9);
  saida = "";
  EXPECT_EQ(ler_para_escutar(false, relogio_, false).first.size(), 1u);  // cached
  EXPECT_EQ(consultas, 1);
  EXPECT_EQ(ler_para_escutar(true, relogio_, false),
            (std::pair<std::vector<Interface>, bool>{{}, false}));  // forced
  EXPECT_EQ(consultas, 2);
  EXPECT_FALSE(ultima_leitura_ok(false));

  // A failed reading replaced the good one for the next 30 seconds.
  saida = R"([{"alias":"e","ip":"10.0.0.1","cat":"Private","gw":false}])";
  relogio_.advance(29.9);
  EXPECT_EQ(ler_para_escutar(false, relogio_, false), (std::pair<std::vector<Interface>, bool>{{}, false}));
  EXPECT_EQ(consultas, 2);
  relogio_.advance(0.1);  // 30 s exactly: stale
  EXPECT_TRUE(ler_para_escutar(false, relogio_, false).second);
  EXPECT_EQ(consultas, 3);

  _esquecer();
  EXPECT_FALSE(ultima_leitura_ok(false));
  interfaces(false, relogio_);
  EXPECT_EQ(consultas, 4);
}

TEST_F(Leitura, TestModeListensOnTheTestAddressWithoutReading) {
  ::setenv("QUARNET_REMOTO_TESTE_IP", "127.0.0.9", 1);
  EXPECT_TRUE(ultima_leitura_ok(true));
  EXPECT_EQ(
      ler_para_escutar(true, relogio_, true),
      (std::pair<std::vector<Interface>, bool>{{Interface{"teste", "127.0.0.9", "Private", false}}, true}));
  EXPECT_EQ(consultas, 0);
  // The real reading still drops loopback addresses.
  saida = R"([{"alias":"lo","ip":"127.0.0.9","cat":"Private","gw":false}])";
  EXPECT_TRUE(interfaces(true, relogio_).empty());
  ::unsetenv("QUARNET_REMOTO_TESTE_IP");
}

TEST(Perfil, OnlyTheThreeCategoriesCount) {
  const std::pair<const char*, bool> casos[] = {
      {"Public", true}, {"Private", true},  {"DomainAuthenticated", true},
      {"?", false},     {"private", false}, {"", false}};
  for (const auto& [cat, perfil] : casos) {
    SCOPED_TRACE(cat);
    EXPECT_EQ((Interface{"a", "10.0.0.1", cat}).tem_perfil(), perfil);
  }
}

TEST(LeituraDoSistema, TheQueryOfThisComputerIsOneLineOfRecords) {
  const std::string texto = rodar_sistema();
  ASSERT_EQ(texto.find('\n'), std::string::npos);
  const auto v = py::loads(texto);
  ASSERT_TRUE(v.is_array());
  bool loopback = false;
  for (const auto& i : v) {
    SCOPED_TRACE(i.dump());
    ASSERT_EQ(i.size(), 4u);
    EXPECT_TRUE(i["alias"].is_string());
    EXPECT_TRUE(_ler_exato(i["ip"].get<std::string>()));
    EXPECT_TRUE(i["cat"].is_null() || i["cat"] == "Private");
    EXPECT_TRUE(i["gw"].is_boolean());
    if (i["ip"] == "127.0.0.1") {
      loopback = true;
      EXPECT_TRUE(i["cat"].is_null());  // no device behind the loopback interface
    }
  }
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace quarnet::remoto::rede
