// The Central's conversion into copies at server start: the backups it takes first, what it answers
// and the notice a failed backup leaves on the health route.
#include "quarnet/app/server/conversao_central.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/bank/hub/copias.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
namespace hub = factory::bank::hub;
using factory::bank::Databank;
using py::Json;

// The bank sits in a folder of its own, "banco", with its backups beside it. A test can then wipe
// that one folder and start again with neither a bank nor any backup from the case before.
class ConversaoCentral : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    banco_ = (dir / "banco" / "databank.sqlite").string();
    fs::create_directories(dir / "banco");
  }
  // An older layout: a bank of the Central referencing two factory strategies and a portfolio.
  void layout_antigo() {
    // The collection gets three rows by plain SQL, two of kind strategy and one of kind portfolio,
    // each pointing at a factory row. They are what the conversion later reports as 2 eas and 1
    // portfolio. The commit is needed because b goes away at the end of this method and the
    // conversion opens the file afresh.
    Databank b(banco_);
    const int64_t f = b.create_run("f");
    const int64_t s1 = b.add_strategy(f, "h1", Json::object(), "APROVADO", Json::object());
    const int64_t s2 = b.add_strategy(f, "h2", Json::object(), "APROVADO", Json::object());
    const int64_t p = b.create_portfolio(f, "P", {s1, s2});
    const int64_t a = b.create_collection("A");
    for (const auto& [kind, id] : {std::pair{"strategy", s1}, {"strategy", s2}, {"portfolio", p}})
      b.con().execute("INSERT INTO collection_items VALUES(?, ?, ?, '2020-01-01T00:00:00+00:00')", {a, kind, id});
    b.con().commit();
  }
  // A missing backups folder gives an empty list, which is how a conversion that took no backup is
  // recognised. Files with another ending are not counted.
  std::vector<std::string> backups() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir / "banco" / "backups", ec)) return out;
    for (const auto& e : fs::directory_iterator(dir / "banco" / "backups"))
      if (e.path().extension() == ".sqlite") out.push_back(e.path().filename().string());
    return out;
  }
  bool convertido() const {
    Databank b(banco_);
    return hub::ja_convertido(b);
  }
  std::string banco_;
};

TEST_F(ConversaoCentral, ConvertsOnceBehindOneBackup) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    Json esperado;
    std::size_t n_backups;
  };
  const Caso casos[] = {
      {"no bank file: made by opening it", [] {}, Json{{"ja", false}, {"eas", 0}, {"portfolios", 0}}, 0},
      {"converted at an earlier start", [&] { converter_central_em_copias(banco_); }, Json{{"ja", true}}, 0},
      {"Central banks holding factory items", [&] { layout_antigo(); },
       Json{{"ja", false}, {"eas", 2}, {"portfolios", 1}}, 1},
  };
  // Each case starts from an empty folder and then prepares it. The second case runs the
  // conversion once on a new bank while preparing, so the call under test is already the second
  // and answers only {"ja": true}, without a backup.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(dir / "banco");
    fs::create_directories(dir / "banco");
    c.preparar();
    EXPECT_EQ(converter_central_em_copias(banco_), c.esperado);
    // This check has to come before convertido(), which opens a Databank on the same path: opening
    // makes a missing file, and the check would then prove nothing about the conversion.
    EXPECT_TRUE(fs::exists(banco_));
    EXPECT_TRUE(convertido());
    const auto feitos = backups();
    ASSERT_EQ(feitos.size(), c.n_backups);
    for (const auto& nome : feitos) EXPECT_NE(nome.find("antes-hub-copias"), std::string::npos) << nome;
    EXPECT_EQ(converter_central_em_copias(banco_), (Json{{"ja", true}})) << "the next start does nothing";
    EXPECT_EQ(backups().size(), c.n_backups);
  }
}

TEST_F(ConversaoCentral, AFailedBackupLeavesTheBankAndShowsTheNotice) {
  layout_antigo();
  // The backups folder cannot be made: a file stands in its place.
  quarnet::testing::write_text(dir / "banco" / "backups", "x");
  const Json r = converter_central_em_copias(banco_);
  // The failure comes back as an "erro" text in the answer, and the bank stays unconverted:
  // without a backup the conversion does not go ahead.
  ASSERT_TRUE(r.contains("erro")) << r.dump();
  EXPECT_FALSE(r["erro"].get<std::string>().empty());
  EXPECT_FALSE(convertido());

  teste::ServidorDeTeste s(Opcoes{.database = banco_}, teste::sem_backup_diario);
  const std::string aviso = s.get("/api/health").json()["central_espera"].get<std::string>();
  EXPECT_EQ(aviso, i18n::t("aviso.central_espera", Json{{"erro", s.app().central_espera()}}));
  // The comparison above would also hold if the stored reason were empty on both sides, so the
  // reason is checked by itself.
  EXPECT_FALSE(s.app().central_espera().empty());
  EXPECT_FALSE(convertido());
}

TEST_F(ConversaoCentral, AnUnreadableBankIsAnsweredNotThrown) {
  quarnet::testing::write_text(banco_, std::string(4096, 'x'));
  const Json r = converter_central_em_copias(banco_);
  ASSERT_TRUE(r.contains("erro")) << r.dump();
  EXPECT_FALSE(r["erro"].get<std::string>().empty());
}

}  // namespace
}  // namespace quarnet::app::server

namespace quarnet::app::server {
namespace {

// A bank that cannot be opened (damaged): the notice on the health route is a sentence in the
// reader's language naming the file, never the bare key of the error.
TEST_F(ConversaoCentral, ADamagedBankGivesATranslatedNotice) {
  // The bytes follow a fixed formula, so each run gets the same damaged file: the first is 13, the
  // second (7919 + 13) & 0xff = 252.
  std::string lixo(8192, '\0');
  for (std::size_t i = 0; i < lixo.size(); ++i) lixo[i] = static_cast<char>((i * 7919u + 13u) & 0xff);
  quarnet::testing::write_text(banco_, lixo);
  teste::ServidorDeTeste s(Opcoes{.database = banco_}, teste::sem_backup_diario);
  for (const char* lang : {"pt", "en"}) {
    SCOPED_TRACE(lang);
    // The server was started once, before this change of language. The notice must therefore be
    // put into words when the route is asked, not when the bank failed to open.
    i18n::definir_idioma(lang);
    const std::string aviso = s.get("/api/health").json()["central_espera"].get<std::string>();
    EXPECT_EQ(aviso.find("erro.banco_danificado"), std::string::npos) << aviso;
    EXPECT_NE(aviso.find(banco_), std::string::npos) << aviso;
    // The reason inside the sentence is not known here, so "@" stands for it and only the words
    // before the file name are looked for. The file name has its own check above.
    const std::string frase = i18n::t("erro.banco_danificado", Json{{"arquivo", banco_}, {"motivo", "@"}}, lang);
    EXPECT_NE(aviso.find(frase.substr(0, frase.find(banco_))), std::string::npos) << aviso;
  }
}

}  // namespace
}  // namespace quarnet::app::server
