/*
 * Pins the server's small ground rules by table and by comparison. One test lists host texts and
 * says which count as this computer, another gives request methods in mixed case. A third ties the
 * gate's parameter table to the gate's own field list, so that the two cannot drift apart in name
 * or type. The last drives the bank's path through the QUARNET_DB variable and clears it before
 * looking at the default.
 */
#include "quarnet/app/server/constantes.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <type_traits>

#include "quarnet/factory/funnel/pipeline.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;

TEST(Constantes, HostLocal) {
  // The port is judged by its digits, not by its value: one to five of them pass, so ":1" and
  // ":99999" are accepted, while an empty port, ":123456" and ":80x" are refused. Names are
  // compared without regard to case, but a final dot or a bare ::1 without brackets does not pass.
  const struct {
    const char* host;
    bool local;
  } casos[] = {
      {"localhost", true},         {"LocalHost:8770", true},  {"127.0.0.1:99999", true}, {"[::1]:1", true},
      {"[::1]", true},             {"localhost.", false},     {"127.0.0.2", false},      {"::1", false},
      {"[::1]:123456", false},     {"localhost:", false},     {"", false},               {"127.0.0.1:80x", false},
      {"evil.com", false},         {"localhost.evil.com", false},
      // Other spellings of the loopback addresses are not this computer's names.
      {"[0:0:0:0:0:0:0:1]", false}, {"[0:0:0:0:0:0:0:1]:8770", false}, {"[0::1]", false},
      {"[::0:1]", false},           {"[0000::0001]:8770", false},     {"[::ffff:127.0.0.1]", false},
      {"[::ffff:7f00:1]", false},   {"[::1%25lo]", false},           {"[::1%lo]:8770", false},
      {"[::127.0.0.1]", false},     {"127.1", false},                {"127.0.1:8770", false},
      {"127.000.000.001", false},   {"127.0.0.01", false},          {"2130706433", false},
      {"0x7f000001:8770", false},   {"0x7f.0.0.1", false},          {"0177.0.0.1", false},
      {"127.0.0.1.", false},        {"[::1]]", false},               {"[[::1]", false},
      {"[::1]:8770", true},         {"LOCALHOST", true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_e_local(c.host), c.local);
  }
}

TEST(Constantes, MetodosQueMudamEmQualquerCaixa) {
  EXPECT_TRUE(metodo_que_muda("post"));
  EXPECT_TRUE(metodo_que_muda("Delete"));
  EXPECT_FALSE(metodo_que_muda("GET"));
  EXPECT_FALSE(metodo_que_muda("OPTIONS"));
  EXPECT_FALSE(metodo_que_muda("POSTS"));
}

TEST(Constantes, ParametrosDoPortaoSaoCamposDeGatesDoMesmoTipo) {
  // The field list is expanded through QN_TIPO into a map from field name to type. A field of some
  // fourth type gets no entry, so a parameter naming it would stop at the ASSERT below instead of
  // being compared with a default value that operator[] had just inserted.
  std::map<std::string, TipoDoPortao> tipos;
#define QN_TIPO(type, name, def)                                                                \
  if constexpr (std::is_same_v<type, double>) tipos[#name] = TipoDoPortao::real;               \
  else if constexpr (std::is_same_v<type, bool>) tipos[#name] = TipoDoPortao::booleano;        \
  else if constexpr (std::is_same_v<type, int64_t>) tipos[#name] = TipoDoPortao::inteiro;
  QUARNET_GATE_FIELDS(QN_TIPO)
#undef QN_TIPO
  for (const auto& [chave, tipo] : GATE_PARAMS) {
    SCOPED_TRACE(std::string(chave));
    ASSERT_TRUE(tipos.count(std::string(chave)));
    EXPECT_EQ(tipos[std::string(chave)], tipo);
  }
  // A base criterion that is not also a gate parameter fails here, with its name as the message.
  for (auto k : CRITERIOS_BASE) {
    bool achou = false;
    for (const auto& [chave, tipo] : GATE_PARAMS) achou = achou || chave == k;
    EXPECT_TRUE(achou) << k;
  }
}

TEST(Constantes, LocalDoBanco) {
  quarnet::testing::TempDir dir;
  const std::string fundo = (dir / "a" / "b" / "banco.sqlite").string();
  ::setenv("QUARNET_DB", fundo.c_str(), 1);
  EXPECT_EQ(db_path(), fundo);  // as given, the missing folders made
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_EQ(db_path(), fundo);  // a second call with the folder present
  ::setenv("QUARNET_DB", "", 1);  // empty counts as unset
  EXPECT_EQ(db_path(), DEFAULT_DB());
  ::unsetenv("QUARNET_DB");
  EXPECT_EQ(fs::path(DEFAULT_DB()).filename(), "databank.sqlite");
  EXPECT_EQ(fs::path(DEFAULT_DB()).parent_path().filename(), ".quarnet");
}

}  // namespace
}  // namespace quarnet::app::server
