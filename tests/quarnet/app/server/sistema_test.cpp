// System routes, front-end error reports, settings, packed files, the lifespan and the server loop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "platform/memory.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/identidade.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/factory/indicators/cache.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/version.hpp"
#include "support/gzip.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;
using teste::memoria_residente;

// Each test gets a bank path of its own inside the base fixture's folder, handed to the program
// through QUARNET_DB. Language, environment and cache limit are process-wide, so whatever a test
// changes there outlives its server and has to be put back here.
class Sistema : public app::teste::ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    // Only the path is composed: neither the folder nor the file is made here. Tests that put a
    // file at this path by hand create the parent folder first, and tests that need "no bank yet"
    // can rely on its absence.
    banco_ = (dir / "banco" / "databank.sqlite").string();
    ::setenv("QUARNET_DB", banco_.c_str(), 1);
    i18n::definir_idioma("pt");
  }
  void TearDown() override {
    // Undone before the base fixture's own tear-down, while the folder this state refers to is
    // still there.
    identidade::_esquecer();
    ::unsetenv("QUARNET_DB");
    // The settings tests bring this limit down to 50 and the lifespan test sets it to 77; without
    // the reset, later tests in the same process would run with the smaller cache.
    factory::indicators::IndicatorCache::MAX_ENTRIES = 400;
    ComPasta::TearDown();
  }
  std::string banco_;
};

TEST_F(Sistema, SaudeVersaoETrabalhos) {
  ServidorDeTeste s;
  const Json h = s.get("/api/health").json();
  // The keys are collected in the order they are iterated and compared with a list that is not
  // alphabetical, so a key that moves fails the test just as a missing or extra one does.
  std::vector<std::string> chaves;
  for (auto it = h.begin(); it != h.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"ok", "offline", "db", "central_espera", "wal_alheio", "banco_com_links",
                                              "marca_sem_lugar", "aviso_atualizacao", "version", "home", "stages"}));
  EXPECT_EQ(h["db"], banco_);
  EXPECT_EQ(h["home"], (dir / "banco").string());
  EXPECT_EQ(h["version"], kVersion);
  EXPECT_EQ(h["central_espera"], "");
  EXPECT_EQ(h["wal_alheio"], "");
  EXPECT_EQ(h["banco_com_links"], "");
  EXPECT_EQ(h["marca_sem_lugar"], "");
  EXPECT_FALSE(h["stages"].empty());
  // `h` is a snapshot taken before this call, so the notice has to be looked for in a new request.
  // The raw reason is not shown as it is: the answer wraps it in the translated phrase.
  s.app().definir_central_espera("sem backup");
  EXPECT_EQ(s.get("/api/health").json()["central_espera"],
            i18n::t("aviso.central_espera", Json{{"erro", "sem backup"}}));

  EXPECT_EQ(h["aviso_atualizacao"], "");

  const Json v = s.get("/api/versao").json();
  // Both sides are turned into compact text, so the order of the keys counts along with their
  // values.
  EXPECT_EQ(py::dumps(v, {.compact = true}),
            py::dumps(Json{{"produto", "vorlith-factory"}, {"versao", kVersion}, {"data_versao", kVersionDate},
                           {"pasta", identidade::impressao_da_pasta()}},
                      {.compact = true}));
  EXPECT_EQ(s.get("/api/trabalhos").corpo, R"({"mineracao":[],"robustez":false,"criador":false,"algum":false})");
}

// A folder where the program keeps the bank's mark ("<bank>.ident"): the screens say so in a
// notice, and the bank works all the same: its log is checkpointed as it grows (it never grows past
// its checkpoint threshold for want of the mark), and the end leaves every row in the file alone.
TEST_F(Sistema, UmaPastaNoLugarDaMarcaDoBancoNaoSeguraOLog) {
  const std::string banco = factory::bank::real_path(banco_);
  fs::create_directories(fs::path(banco).parent_path());
  // A folder that already holds the name keeps a file from being created under it. It has to exist
  // before the server starts, so that the start itself meets the obstacle.
  fs::create_directories(banco + ".ident");
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/health").json()["marca_sem_lugar"],
            i18n::t("aviso.marca_sem_lugar", Json{{"banco", banco}, {"marca", banco + ".ident"}}));
  // The largest size seen while the bank is open. Measuring once at the end would miss the peak,
  // since SQLite may reset or remove the log when the last connection closes.
  std::uintmax_t maior_log = 0;
  {
    factory::bank::Databank b(banco);
    const int64_t run = b.create_run("Nova", "EURUSD", "H1");
    for (int i = 0; i < 120; ++i) {
      b.add_strategy(run, "n" + std::to_string(i), Json{{"g", std::string(60'000, 'g')}}, "RESULTADO", Json::object());
      std::error_code ec;
      // With an error code, file_size returns the largest uintmax_t on failure instead of
      // throwing. A log that cannot be measured therefore breaks the upper bound below rather than
      // passing as an empty one.
      maior_log = std::max(maior_log, fs::file_size(banco + "-wal", ec));
    }
  }
  // 120 strategies of 60 KB hold some 7 MB: the log, checkpointed at 1,000 pages, stays below 5 MB.
  EXPECT_LT(maior_log, 5'000'000u);
  // 120 rows of 60,000 bytes are 7,200,000 bytes. Finding more than 5,000,000 in the main file
  // while the server is still running shows that the rows left the log without waiting for the
  // stop.
  EXPECT_GT(fs::file_size(banco), 5'000'000u);
  s.parar();
  // The server is stopped and the bank closed before the count, and the count goes through a plain
  // SQLite connection, so the 120 rows are read from what was left on disk and not from state the
  // program still held.
  EXPECT_TRUE(factory::bank::fechar_banco(banco));
  sqlite::Connection con(banco);
  EXPECT_EQ(con.execute("SELECT COUNT(*) FROM strategies").scalar(), 120);
}

// "Check now" while the release check is off says that it is off and why, instead of a check that
// could not find anything out.
// A bank file with more than one name is said in the health notice; a restore made with `ln` (the
// bank is one of its backups) is parted from the backup at start, so that writing the bank leaves
// the backup as it was.
TEST_F(Sistema, UmBancoComMaisDeUmNome) {
  const auto contar_runs = [](const std::string& f) {
    sqlite::Connection con(f);
    return con.execute("SELECT COUNT(*) FROM runs").scalar().get<int64_t>();
  };
  // Gives 0 when the file cannot be read. Two unreadable paths therefore look like the same file,
  // and cannot satisfy the "different inode" check further down.
  const auto inode = [](const std::string& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const std::string banco = factory::bank::real_path(banco_);
  fs::create_directories(fs::path(banco).parent_path());
  {
    SCOPED_TRACE("a hard link elsewhere");
    {
      // The inner block ends the Databank before fechar_banco is called, and the bank is closed
      // before it gets its second name.
      factory::bank::Databank b(banco);
      b.create_run("Uma", "EURUSD", "H1");
    }
    ASSERT_TRUE(factory::bank::fechar_banco(banco));
    // The file now has two names, which is the `n` of 2 expected in the notice. The link is made
    // before the server starts.
    fs::create_hard_link(banco, dir / "outro-nome.sqlite");
    ServidorDeTeste s;
    EXPECT_EQ(s.get("/api/health").json()["banco_com_links"],
              i18n::t("aviso.banco_com_links", Json{{"banco", banco}, {"n", 2}}));
    s.parar();
    fs::remove(dir / "outro-nome.sqlite");
    // The temporary server lives until the end of this statement, long enough to answer. With the
    // second name gone, a newly started server has nothing to report.
    EXPECT_EQ(ServidorDeTeste().get("/api/health").json()["banco_com_links"], "");
  }
  {
    SCOPED_TRACE("a restore made with ln from the backups folder");
    const fs::path pasta = fs::path(banco).parent_path() / "backups";
    fs::create_directories(pasta);
    const std::string copia = (pasta / "databank-20260101-000000-manual.sqlite").string();
    // A real copy first, then the bank is removed and linked back to that copy. From here until
    // the server starts, both names lead to one inode, and a write to the bank would be a write to
    // the backup.
    fs::copy_file(banco, copia);
    fs::remove(banco);
    fs::create_hard_link(copia, banco);
    ServidorDeTeste s;
    // The two names must have come apart during the start, before anything is written. The bank
    // then has a single name again, which is why the links notice is empty on the next line.
    EXPECT_NE(inode(banco), inode(copia));
    EXPECT_EQ(s.get("/api/health").json()["banco_com_links"], "");
    {
      factory::bank::Databank b(banco);
      b.create_run("Outra", "EURUSD", "H1");
    }
    s.parar();
    // The backup keeps the one run, "Uma", that it was copied with; the bank has that run and
    // "Outra". Had they still been one file, both counts would be 2.
    EXPECT_EQ(contar_runs(copia), 1);
    EXPECT_EQ(contar_runs(banco), 2);
  }
}

// A bank replaced under the running program (a copy written over it while its log held rows): a
// A bank path that names a file of the user's own (a link or a setting pointing at it): the program
// refuses it as a bank and writes nothing beside it, neither its mark nor backups, whatever the
// screens ask of it (its list, its backups list, the backups folder).
TEST_F(Sistema, NadaAoLadoDeUmArquivoQueNaoEBanco) {
  const fs::path meu = dir / "meus-documentos";
  fs::create_directories(meu);
  quarnet::testing::write_text(meu / "notas.txt", "minhas notas, nao um banco\n");
  fs::create_directories(fs::path(banco_).parent_path());
  // The bank's path is a link, so the text file can be reached under two paths: the configured one
  // in "banco" and its own in "meus-documentos". Anything written beside the resolved path would
  // land in the user's folder.
  fs::create_symlink(meu / "notas.txt", banco_);
  {
    ServidorDeTeste s;
    // Reading the bank is refused with 503, while listing backups still answers 200 with an empty
    // list. Opening the backups folder is a 409 whose message names the text file the link leads
    // to, not the link.
    const struct {
      const char* metodo;
      const char* alvo;
      int status;
    } pedidos[] = {
        {"GET", "/api/runs", 503},
        {"GET", "/api/backups", 200},
        {"POST", "/api/backups/open", 409},
    };
    for (const auto& p : pedidos) {
      SCOPED_TRACE(std::string(p.metodo) + " " + p.alvo);
      const Recebida r = s.pedir(p.metodo, p.alvo);
      EXPECT_EQ(r.status, p.status) << r.corpo;
      if (p.status == 409)
        EXPECT_EQ(r.json()["detail"],
                  i18n::t("erro.backup_sem_databank", Json{{"caminho", (meu / "notas.txt").string()}}));
    }
    EXPECT_EQ(s.get("/api/backups").json()["arquivos"], Json::array());
    s.parar();
  }
  // Listed after the server has stopped, so that anything the stop itself might write beside the
  // file is caught too. The folder must hold the note alone, with its text unchanged.
  std::vector<std::string> ao_lado;
  for (const auto& e : fs::directory_iterator(meu)) ao_lado.push_back(e.path().filename().string());
  EXPECT_EQ(ao_lado, std::vector<std::string>{"notas.txt"});
  EXPECT_EQ(quarnet::testing::read_text(meu / "notas.txt"), "minhas notas, nao um banco\n");
}

// backup asked for then says so, as the bank's other routes do, instead of calling the file damaged.
TEST_F(Sistema, OBackupDeUmBancoSubstituidoDizQueFoiSubstituido) {
  const std::string banco = factory::bank::real_path(banco_);
  fs::create_directories(fs::path(banco).parent_path());
  const std::string copia = (dir / "copia.sqlite").string();
  {
    // The replacement is a complete bank of its own, closed before it is copied, so its one file
    // holds everything. What the server meets later is therefore a valid bank that is not the one
    // it had open.
    factory::bank::Databank c(copia);
    c.create_run("Copia", "EURUSD", "H1");
  }
  ASSERT_TRUE(factory::bank::fechar_banco(copia));
  ServidorDeTeste s;
  // This connection stays open until the test ends: the file is overwritten while a bank is in
  // use, with five strategies just written through it.
  factory::bank::Databank b(banco);
  const int64_t run = b.create_run("Nova", "EURUSD", "H1");
  for (int i = 0; i < 5; ++i)
    b.add_strategy(run, "n" + std::to_string(i), Json{{"g", i}}, "RESULTADO", Json::object());
  {
    // Truncating and rewriting keeps the same inode, so connections already open go on with the
    // same file but other contents; a rename would have left them on the old one. The block
    // flushes and closes both streams before the request is sent.
    std::ifstream in(copia, std::ios::binary);
    std::ofstream out(banco, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  const Recebida r = s.pedir("POST", "/api/backups");
  EXPECT_EQ(r.status, 503) << r.corpo;
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.banco_substituido", Json{{"arquivo", banco}}));
}

TEST_F(Sistema, VerificarVersaoDesligadaDizPorque) {
  Opcoes op;
  // Set for both cases below. In the first one the variable is present as well, and the answer
  // names the variable, so the variable is reported ahead of the source checkout.
  op.checagem.de_fonte = true;
  ServidorDeTeste s(std::move(op));
  const struct {
    const char* nome;
    const char* sem;
    const char* com;
    const char* chave;
  } casos[] = {
      {"switched off by the variable", "1", nullptr, "atualizar.verificar.desligada.variavel"},
      {"a source checkout", nullptr, nullptr, "atualizar.verificar.desligada.fonte"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each optional keeps its variable set until the end of one turn of the loop. The unused
    // variable is removed explicitly, otherwise a value in the environment that started the tests
    // could decide the case.
    std::optional<quarnet::testing::VariavelTemporaria> sem, com;
    if (c.sem) sem.emplace(anuncio::VAR_SEM_CHECAR_VERSAO, c.sem);
    else ::unsetenv(anuncio::VAR_SEM_CHECAR_VERSAO);
    if (c.com) com.emplace(anuncio::VAR_CHECAR_VERSAO, c.com);
    else ::unsetenv(anuncio::VAR_CHECAR_VERSAO);
    const Recebida r = s.post_json("/api/update/verificar", "");
    EXPECT_EQ(r.status, 409) << r.corpo;
    EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
  }
}

TEST_F(Sistema, ProvaDaInstancia) {
  // The proof is computed from a nonce and the secret that publishing returns, so a caller who
  // knows the secret can tell that the answering server is the published instance.
  ServidorDeTeste s;
  const std::string n32(32, 'a');
  // Until an instance is published the answer is 404 for a well-formed nonce and a malformed one
  // alike; the nonce's form matters only afterwards.
  EXPECT_EQ(s.get("/api/instancia/prova?nonce=" + n32).status, 404);  // nothing published
  EXPECT_EQ(s.get("/api/instancia/prova?nonce=zz").status, 404);
  const std::string segredo = identidade::publicar_instancia(s.porta());
  // Lengths 32 and 128 pass, while 31 and 129 fall just outside. 33 lies between the accepted
  // lengths but is odd, and is refused; thirty "a" followed by "zz" has the right length but is
  // not hexadecimal, and is refused too.
  const struct {
    std::string nonce;
    int status;
  } casos[] = {
      {std::string(31, 'a'), 400}, {n32, 200},           {std::string(128, 'b'), 200},
      {std::string(129, 'b'), 400}, {std::string(33, 'a'), 400}, {std::string(30, 'a') + "zz", 400},
      {"", 400},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nonce);
    Recebida r = s.get("/api/instancia/prova?nonce=" + c.nonce);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      // The expected proof is worked out here from the returned secret and the same nonce, instead
      // of being a fixed text, since the secret comes from the publishing call.
      EXPECT_EQ(r.json()["prova"], identidade::calcular_prova(segredo, c.nonce));
    }
    if (c.status == 400) {
      EXPECT_EQ(r.json()["detail"], "Bad Request");
    }
  }
  EXPECT_EQ(s.get("/api/instancia/prova").status, 400);  // no nonce: the empty text
  // Upper and lower case spell the same hexadecimal value, yet the proofs differ: the nonce enters
  // the calculation as it was written. A client must compute its side from the exact text it sent.
  const std::string maiusculas(32, 'A');
  EXPECT_NE(s.get("/api/instancia/prova?nonce=" + maiusculas).json()["prova"],
            s.get("/api/instancia/prova?nonce=" + n32).json()["prova"]);
  // Withdrawn with the secret that publishing returned, so that the test does not leave its
  // instance published.
  identidade::retirar_instancia(segredo);
}

TEST_F(Sistema, RelatoDeErroDaTela) {
  ServidorDeTeste s;
  // The header a browser adds to a request coming from the page's own origin. Leaving it out of
  // the same POST gives the 403 tested first, before the body plays a part.
  const std::pair<std::string, std::string> mesma{"Sec-Fetch-Site", "same-origin"};
  auto enviar = [&](const std::string& corpo, std::vector<std::pair<std::string, std::string>> cab) {
    return s.pedir("POST", "/api/erros", std::move(cab), corpo);
  };
  EXPECT_EQ(enviar("{}", {}).status, 403);  // no proof of the same origin
  const std::string relato = R"({"tipo":"erro","mensagem":"quebrou","arquivo":"http://127.0.0.1/web/app.js","linha":3})";
  // The first report is stored. Its exact repeat is still answered with ok, but with "gravado"
  // false: a repeated error on the screen does not fill the record.
  Recebida primeiro = enviar(relato, {mesma});
  EXPECT_EQ(primeiro.corpo, R"({"ok":true,"gravado":true})");
  EXPECT_EQ(enviar(relato, {mesma}).corpo, R"({"ok":true,"gravado":false})");
  // An empty body is accepted, whereas valid JSON that is not an object, such as a list or a
  // number, is a 400. Text that is not JSON at all gets the short {"ok":false}.
  EXPECT_EQ(enviar("", {mesma}).status, 200);
  EXPECT_EQ(enviar("[1]", {mesma}).status, 400);
  EXPECT_EQ(enviar("5", {mesma}).status, 400);
  EXPECT_EQ(enviar("{nada", {mesma}).corpo, R"({"ok":false})");
  // Size limit: 32768 bytes pass, one more is refused.
  const std::string base = R"({"mensagem":"x","pilha":")";
  // The 2 taken off is the closing quote and brace added at the end: opening text, filler and
  // those two characters add up to exactly 32,768 bytes. The second body is built the same way for
  // 32,769.
  const std::string exato = base + std::string(32768 - base.size() - 2, 'p') + "\"}";
  ASSERT_EQ(exato.size(), 32768u);
  EXPECT_EQ(enviar(exato, {mesma}).status, 200);
  const std::string demais = base + std::string(32769 - base.size() - 2, 'q') + "\"}";
  Recebida grande = enviar(demais, {mesma});
  EXPECT_EQ(grande.status, 413);
  EXPECT_EQ(grande.corpo, R"({"ok":false})");
  // A declared length over the cap is refused before anything is read.
  teste::Conexao c(s.porta());
  // The header declares 32,769 bytes but only the two of "{}" are sent. A server that waited for
  // the body would not answer here, so the 413 has to come from the declared length.
  c.enviar("POST /api/erros HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.porta()) +
           "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 32769\r\n\r\n{}");
  EXPECT_EQ(c.receber().status, 413);
  // Reports written close together hit the rate limit.
  int limite = 0;
  // The number in each message makes every report different; equal ones would be answered as
  // repeats. How many of the 25 are refused depends on timing, so the test asks only for at least
  // one 429.
  for (int i = 0; i < 25; ++i)
    limite += enviar(R"({"mensagem":"m)" + std::to_string(i) + R"("})", {mesma}).status == 429;
  EXPECT_GT(limite, 0);
}

TEST_F(Sistema, RelatorioDeErrosVazio) {
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/erros/relatorio").corpo, R"({"vazio":true,"texto":"","linhas":0})");
}

// The settings' answer, kept ready between changes of the file, is the one written from them
// anew, and follows a save at once.
TEST_F(Sistema, AjustesProntosSaoOsMesmosBytesESeguemCadaMudanca) {
  ServidorDeTeste s({}, teste::sem_backup_nem_conversao);
  // Rebuilds the answer from the settings on disk. The bank's data and the core count are borrowed
  // from the server, as settings::load does not supply the values the route reports, and the two
  // version keys are dropped because the route does not send them.
  const auto esperado = [&] {
    Json r = settings::load();
    const Json g = s.get("/api/settings").json();
    r["db"] = g["db"];
    r["cores"] = g["cores"];
    r.erase("versao_servico");
    r.erase("versao_chaves");
    return json_texto(r);
  };
  // The second patch carries a key the program does not know, with accented text, so the byte
  // comparison also covers how unknown entries and non-ASCII characters are written.
  for (const char* patch : {R"({"language": "en"})", R"({"appearance": {"theme": "dark"}, "zz": "ção"})"}) {
    SCOPED_TRACE(patch);
    EXPECT_EQ(s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, patch).status, 200);
    // Asked more than once after each save, so that a repeated answer is compared with the rebuilt
    // one as well as the first after the change.
    EXPECT_EQ(s.get("/api/settings").corpo, esperado());
    EXPECT_EQ(s.get("/api/settings").corpo, esperado());
  }
}

TEST_F(Sistema, AjustesLidosEGravados) {
  // No bank file yet: the Central's conversion, which would make one at start, is left out.
  ServidorDeTeste s({}, teste::sem_backup_nem_conversao);
  const Json g = s.get("/api/settings").json();
  EXPECT_EQ(g["db"]["path"], banco_);
  EXPECT_EQ(g["db"]["size_mb"], 0.0);
  EXPECT_GE(g["cores"].get<int>(), 1);
  // Numbers out of range are brought to the nearest limit and saved: a population of 3 becomes 10,
  // 99 workers become 64, 10 cache entries become 50. A population of 0 is different: it gives
  // 200, not the minimum of 10. An unknown number format falls back to "auto".
  const struct {
    const char* patch;
    const char* chave;
    const char* sub;
    Json esperado;
  } casos[] = {
      {R"({"mining": {"population": 3}})", "mining", "population", 10},
      {R"({"mining": {"population": 0}})", "mining", "population", 200},
      {R"({"mining": {"workers": 99}})", "mining", "workers", 64},
      {R"({"memory": {"cache_entries": 10}})", "memory", "cache_entries", 50},
      {R"({"number_format": "x"})", "number_format", "", "auto"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.patch);
    Recebida r = s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, c.patch);
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    // An empty `sub` means that the setting stands at the top level instead of inside a group.
    EXPECT_EQ(*c.sub ? j[c.chave][c.sub] : j[c.chave], c.esperado);
    // The answer to a save holds the settings alone; the bank's data and the core count belong to
    // the GET.
    EXPECT_FALSE(j.contains("db"));
    EXPECT_FALSE(j.contains("cores"));
  }
  // Saving also reaches the running program, not just the file: the cache limit is the corrected
  // 50, not the 10 that was sent. The language below changes at once in the same way.
  EXPECT_EQ(factory::indicators::IndicatorCache::MAX_ENTRIES.load(), 50);
  EXPECT_EQ(i18n::formato_atual(), "auto");
  Recebida en = s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, R"({"language": "en"})");
  EXPECT_EQ(en.json()["language"], "en");
  EXPECT_EQ(i18n::idioma_atual(), "en");
  // A value that cannot be corrected is refused with 400 instead of being replaced, and a body
  // that is JSON but not an object is a 422.
  Recebida ruim = s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, R"({"analytics_url": "x y"})");
  EXPECT_EQ(ruim.status, 400);
  EXPECT_EQ(s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, "[]").status, 422);
}

TEST_F(Sistema, AjustesAlemDosLimitesSaoRecusadosNaLinguaDoLeitor) {
  ServidorDeTeste s({}, teste::sem_backup_nem_conversao);
  ASSERT_EQ(s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, R"({"language": "en"})").status, 200);
  // Read after the language has been saved, so this text is the baseline every refused patch must
  // leave untouched, byte for byte.
  const std::string antes = ler("settings.json");
  // Writes a patch with `n` numbered entries, either inside the group `chave` or, when that is
  // empty, at the top level. With n = 2, "asset_colors" and "SYMBOL" give {"asset_colors":
  // {"SYMBOL0":1,"SYMBOL1":1}}, while an empty key and "k" give {"k0":1,"k1":1}.
  auto corpo = [](const char* chave, std::size_t n, const char* prefixo) {
    std::string t = chave[0] != '\0' ? std::string("{\"") + chave + "\": {" : std::string("{");
    for (std::size_t i = 0; i < n; ++i) t += (i ? ",\"" : "\"") + std::string(prefixo) + std::to_string(i) + "\":1";
    return t + (chave[0] != '\0' ? "}}" : "}");
  };
  // For the unknown keys the message names k64: k0 to k63 are the 64 allowed, and k64 is the first
  // one over. For the colours it names the map itself and its limit of 4,096.
  const struct {
    const char* nome;
    std::string patch;
    std::string detalhe;
  } casos[] = {
      {"100,000 colours (2 MB)", corpo("asset_colors", 100000, "SYMBOL"),
       i18n::t("ajustes.limite.entradas", Json{{"chave", "asset_colors"}, {"max", 4096}}, "en")},
      {"100,000 unknown keys", corpo("", 100000, "k"),
       i18n::t("ajustes.limite.outras", Json{{"chave", "k64"}, {"max", 64}}, "en")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The time is bounded because a patch of 100,000 entries must be turned down quickly; work
    // that grew with the square of the entries would show up here.
    const auto t0 = std::chrono::steady_clock::now();
    const Recebida r = s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, c.patch);
    EXPECT_EQ(r.status, 422) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json()["detail"], c.detalhe);
    EXPECT_EQ(ler("settings.json"), antes);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
  EXPECT_EQ(s.get("/api/settings").json()["asset_colors"], Json::object());
}

// A map of named values or a group of settings sent as something else is refused in words, naming
// it, and nothing of the patch is stored.
TEST_F(Sistema, AjustesDoTipoErradoRecusadosNomeandoOsENadaGuardado) {
  ServidorDeTeste s({}, teste::sem_backup_nem_conversao);
  // A valid colour is stored first. A wrong patch that emptied or replaced the map would then be
  // noticed, which an empty map could not reveal.
  ASSERT_EQ(s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}},
                    R"({"language": "en", "asset_colors": {"EURUSD": "#aabbcc"}})")
                .status,
            200);
  const std::string antes = ler("settings.json");
  const struct {
    const char* chave;
    const char* valor;
  } casos[] = {
      {"asset_colors", "null"}, {"asset_colors", "1"},    {"asset_colors", "[]"},     {"asset_colors", R"("x")"},
      {"asset_colors", "true"}, {"appearance", "1"},      {"appearance", "[]"},       {"appearance", R"("x")"},
      {"appearance", "true"},   {"grade_colunas", "1"},   {"grade_colunas", "[]"},    {"grade_colunas", R"("x")"},
      {"grade_colunas", "false"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.chave) + " " + c.valor);
    // Another setting, "guia_visto", comes before the wrong one in the same patch. Comparing the
    // whole file afterwards shows that it was not stored either: a patch is taken entirely or not
    // at all.
    const std::string patch = std::string(R"({"guia_visto": true, ")") + c.chave + "\": " + c.valor + "}";
    const Recebida r = s.pedir("PUT", "/api/settings", {{"Content-Type", "application/json"}}, patch);
    EXPECT_EQ(r.status, 422) << r.corpo.substr(0, 200);
    EXPECT_EQ(r.json()["detail"], i18n::t("ajustes.secao_invalida", Json{{"chave", c.chave}}, "en"));
    EXPECT_EQ(ler("settings.json"), antes);
  }
  const Json g = s.get("/api/settings").json();
  EXPECT_EQ(g["asset_colors"], (Json{{"EURUSD", "#aabbcc"}}));
  EXPECT_TRUE(g["appearance"].is_object());
  EXPECT_TRUE(g["grade_colunas"].is_object());
}

TEST_F(Sistema, AvisoDaUltimaInstalacaoAteSerVisto) {
  // The record an installer run left: read at start, shown until the screen says it was seen.
  std::filesystem::create_directories(dir / "atualizacoes");
  // The record names the version that is running now, so the start takes the installation as done
  // and the notice is the success text.
  quarnet::testing::write_text(dir / "atualizacoes" / "instalando.json",
                               std::string(R"({"versao_para": ")") + kVersion + "\"}");
  ServidorDeTeste s;
  const std::string texto = i18n::t("atualizar.aviso.ok", Json{{"v", kVersion}});
  EXPECT_EQ(s.get("/api/health").json()["aviso_atualizacao"], texto);
  // Asked twice on purpose: reading the health route does not use the notice up.
  EXPECT_EQ(s.get("/api/health").json()["aviso_atualizacao"], texto);
  // Only this request dismisses the notice. It also removes the record from disk, so the next
  // start has nothing to announce again.
  const Recebida r = s.pedir("POST", "/api/update/aviso", {});
  EXPECT_EQ(r.corpo, R"({"ok":true})");
  EXPECT_EQ(s.get("/api/health").json()["aviso_atualizacao"], "");
  EXPECT_FALSE(std::filesystem::exists(dir / "atualizacoes" / "instalando.json"));
}

TEST_F(Sistema, ArquivosEmbutidos) {
  auto tabela = std::make_shared<Embutidas>();
  (*tabela)["/web/index.html"] = {"<!doctype html><p>oi</p>", "text/html; charset=utf-8"};
  (*tabela)["/web/app.js"] = {std::string(5000, 'j'), "text/javascript; charset=utf-8"};
  Opcoes o;
  o.embutidas = tabela;
  ServidorDeTeste s(std::move(o));
  Recebida raiz = s.get("/");
  Recebida index = s.get("/web/index.html");
  EXPECT_EQ(raiz.status, 200);
  EXPECT_EQ(raiz.corpo, index.corpo);
  EXPECT_EQ(raiz.cabecalho("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(raiz.cabecalho("etag"), index.cabecalho("etag"));
  // The query string plays no part in finding the file, so an address with a version suffix leads
  // to the same entry. The tag is computed from the contents and is 20 characters between two
  // quotes, hence the 22 below.
  const std::string tag = *s.get("/web/app.js?v=atz-1").cabecalho("etag");
  EXPECT_EQ(tag, etag(std::string(5000, 'j')));
  ASSERT_EQ(tag.size(), 22u);
  EXPECT_EQ(tag.front(), '"');
  // A tag matches alone or within a list, spaces included, and gives 304. An asterisk, the weak
  // form with W/ and the tag without its quotes (20 characters from position 1) do not match, and
  // get the whole file with 200.
  const struct {
    std::string se_nao;
    int status;
  } casos[] = {{tag, 304}, {"\"x\", " + tag + " ", 304}, {"*", 200}, {"W/" + tag, 200}, {tag.substr(1, 20), 200}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.se_nao);
    Recebida r = s.pedir("GET", "/web/app.js", {{"If-None-Match", c.se_nao}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.cabecalho("etag"), tag);
    EXPECT_EQ(r.cabecalho("Cache-Control"), "no-cache, no-store, must-revalidate");
    if (c.status == 304) {
      EXPECT_TRUE(r.corpo.empty());
    }
  }
  Recebida cabeca = s.pedir("HEAD", "/web/app.js");
  EXPECT_EQ(cabeca.status, 200);
  EXPECT_EQ(cabeca.cabecalho("content-length"), "5000");
  EXPECT_EQ(s.pedir("HEAD", "/web/nada.js").status, 404);
  // Names are matched with their exact case, and the address of the folder is not turned into its
  // index page; only "/" is.
  EXPECT_EQ(s.get("/web/App.js").status, 404);
  Recebida vazio = s.get("/web/");
  EXPECT_EQ(vazio.status, 404);
  EXPECT_EQ(vazio.corpo, R"({"detail":"Not Found"})");
}

using quarnet::testing::inflar_gzip;

TEST_F(Sistema, RespostasComprimidasVoltamInteiras) {
  // Large answers are compressed in pieces side by side; whatever the size (below one piece, on a
  // piece's edge, more pieces than threads), the client inflates exactly the body, and a check
  // value or length that did not match would fail the inflation.
  constexpr std::size_t kPedaco = std::size_t{256} << 10;
  const std::size_t tamanhos[] = {1, 1000, kPedaco - 1, kPedaco, kPedaco + 1, 3 * kPedaco + 7, 9 * kPedaco + 123};
  auto tabela = std::make_shared<Embutidas>();
  // A fixed start for a xorshift generator: the text varies enough to be a fair load for the
  // compressor, yet is the same on every run, so a failure can be repeated.
  std::uint64_t x = 88172645463325252ull;
  std::string texto;
  for (std::size_t i = 0; texto.size() < 9 * kPedaco + 123; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    texto += "{\"id\":" + std::to_string(i) + ",\"v\":" + std::to_string(x % 100000) + ",\"t\":\"a\u00e7\u00e3o\"},";
  }
  // Each file is a prefix of the same text. A cut may fall in the middle of an accented character,
  // which does no harm because everything is compared as bytes.
  for (std::size_t n : tamanhos) (*tabela)["/web/t" + std::to_string(n) + ".txt"] = {texto.substr(0, n), "text/plain"};
  Opcoes o;
  o.embutidas = tabela;
  ServidorDeTeste s(std::move(o));
  for (std::size_t n : tamanhos) {
    SCOPED_TRACE(n);
    const Recebida r = s.pedir("GET", "/web/t" + std::to_string(n) + ".txt", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.cabecalho("Content-Encoding").value_or(""), "gzip");
    // The 64 leaves room for what gzip adds to very small bodies: for n = 1 the bound is 0 + 64.
    // For the large ones it means shrinking to about half or less.
    EXPECT_LT(r.corpo.size(), n / 2 + 64);
    EXPECT_EQ(inflar_gzip(r.corpo), texto.substr(0, n));
  }
}

TEST_F(Sistema, IntervaloUnicoOuArquivoInteiro) {
  // One range is cut (206 with Content-Range); several, malformed or unsatisfiable ranges get the
  // whole body once (200), never one copy per range.
  std::string corpo;
  for (int i = 0; i < 1000; ++i) corpo += static_cast<char>('a' + i % 26);
  auto tabela = std::make_shared<Embutidas>();
  (*tabela)["/web/dados.bin"] = {corpo, "application/octet-stream"};
  Opcoes o;
  o.embutidas = tabela;
  ServidorDeTeste s(std::move(o));
  // 2,701 ranges in one header. The value is 8 + 2,700 × 3 = 8,108 characters, which keeps the
  // line below the 8 KiB at which headers are refused, so the answer tests the rule for ranges and
  // not that limit.
  std::string muitas = "bytes=0-";
  for (int i = 0; i < 2700; ++i) muitas += ",0-";
  // Positions are inclusive and the last byte is 999. An end beyond it is trimmed (900-5000
  // becomes 900 to 999) and "-5" means the last five, 995 to 999. A start at 1000, a suffix of 0
  // and an end before the start select nothing, so the whole body is sent.
  const struct {
    std::string intervalo;
    int status;
    std::size_t de, ate;  // the part sent (inclusive), for 206
  } casos[] = {
      {"bytes=0-9", 206, 0, 9},
      {"bytes=990-", 206, 990, 999},
      {"bytes=-5", 206, 995, 999},
      {"bytes=900-5000", 206, 900, 999},
      {" bytes=3-3 ", 206, 3, 3},
      {"bytes = 3-3", 200, 0, 0},
      {"bytes=3 - 3", 200, 0, 0},
      {"bytes=0-,0-", 200, 0, 0},
      {"bytes=0-0,5-9", 200, 0, 0},
      {muitas, 200, 0, 0},
      {"bytes=abc", 200, 0, 0},
      {"bytes=9-3", 200, 0, 0},
      {"bytes=1000-", 200, 0, 0},
      {"bytes=-0", 200, 0, 0},
      {"bytes=-1-2", 200, 0, 0},
      {"items=0-9", 200, 0, 0},
      {"bytes=", 200, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.intervalo.substr(0, 40));
    // Every range is asked for with and without gzip. A part has to consist of the plain bytes
    // even when the client accepts compression, because its positions refer to the uncompressed
    // body.
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(gzip ? "gzip" : "identity");
      teste::Conexao con(s.porta());
      std::vector<std::pair<std::string, std::string>> cab{{"Range", c.intervalo}};
      if (gzip) cab.emplace_back("Accept-Encoding", "gzip");
      ASSERT_TRUE(con.enviar(teste::pedido_http("GET", "/web/dados.bin", s.porta(), cab)));
      const Recebida r = con.receber();
      ASSERT_EQ(r.status, c.status);
      if (c.status == 206) {
        // The `+ 1` is there because both ends are part of the range: 0-9 is ten bytes.
        EXPECT_EQ(r.corpo, corpo.substr(c.de, c.ate - c.de + 1));
        EXPECT_EQ(r.cabecalho("Content-Range"),
                  "bytes " + std::to_string(c.de) + "-" + std::to_string(c.ate) + "/1000");
        EXPECT_FALSE(r.cabecalho("Content-Encoding"));
      } else {
        EXPECT_FALSE(r.cabecalho("Content-Range"));
        // When the client accepts gzip the whole body may arrive compressed, and then it cannot be
        // compared directly; only a plain one is.
        if (!r.cabecalho("Content-Encoding")) EXPECT_EQ(r.corpo, corpo);
      }
    }
  }
  // A JSON route is cut the same way.
  const Recebida inteira = s.get("/api/health");
  // Just the first two bytes are compared, so a value that changes between the two health answers
  // cannot disturb the test.
  const Recebida parte = s.pedir("GET", "/api/health", {{"Range", "bytes=0-1"}, {"Accept-Encoding", "gzip"}});
  EXPECT_EQ(parte.status, 206);
  EXPECT_EQ(parte.corpo, inteira.corpo.substr(0, 2));
}

TEST_F(Sistema, RespostasDoTransporteEmJsonTraduzido) {
  // What the transport refuses before any route is answered in the application's form, in the
  // current language.
  ServidorDeTeste s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.porta()) + "\r\n";
  // Gives `n` header lines numbered from X-0, each with a value of `tamanho` characters.
  auto cabecalhos = [](int n, std::size_t tamanho) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "X-" + std::to_string(i) + ": " + std::string(tamanho, 'v') + "\r\n";
    return t;
  };
  // The Host line counts as well: 99 generated headers make the 100 that pass, and 100 make the
  // 101 that are refused. In the total-size case 20 × 4,000 is 80,000 bytes, over 65,536, while
  // each line stays far below 8 KiB, so it is the sum that is refused.
  const struct {
    std::string nome;
    std::string bytes;
    int status;
    const char* chave;
  } casos[] = {
      {"long address", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414,
       "app.erro.endereco_longo"},
      {"no request line", "NADA\r\n" + host + "\r\n", 400, "app.erro.pedido_ilegivel"},
      {"bad version", "GET / HTTP/9\r\n" + host + "\r\n", 400, "app.erro.pedido_ilegivel"},
      {"101 headers", "GET /api/health HTTP/1.1\r\n" + host + cabecalhos(100, 1) + "\r\n", 431,
       "app.erro.cabecalhos_grandes"},
      {"100 headers", "GET /api/health HTTP/1.1\r\n" + host + cabecalhos(99, 1) + "\r\n", 200, nullptr},
      {"headers over 64 KiB in all", "GET /api/health HTTP/1.1\r\n" + host + cabecalhos(20, 4000) + "\r\n", 431,
       "app.erro.cabecalhos_grandes"},
      {"negative length", "POST /api/runs HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n", 400,
       "app.erro.pedido_ilegivel"},
      {"two lengths that differ",
       "POST /api/runs HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400,
       "app.erro.pedido_ilegivel"},
      {"header line over 8 KiB", "GET /api/health HTTP/1.1\r\n" + host + "X-A: " + std::string(9000, 'a') + "\r\n\r\n",
       431, "app.erro.cabecalhos_grandes"},
  };
  // The same running server is asked in both languages, so the text has to be chosen when the
  // refusal is answered and not once at the start.
  for (const char* idioma : {"pt", "en"}) {
    i18n::definir_idioma(idioma);
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(idioma) + " " + c.nome);
      teste::Conexao con(s.porta());
      ASSERT_TRUE(con.enviar(c.bytes));
      const auto t0 = std::chrono::steady_clock::now();
      const Recebida r = con.receber();
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // never held
      EXPECT_EQ(r.status, c.status) << r.corpo;
      EXPECT_EQ(r.cabecalho("Content-Type"), "application/json");
      ASSERT_FALSE(r.corpo.empty());
      // The key is null only for the request with 100 headers, which succeeds and has no error
      // text to compare.
      if (c.chave) EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
    }
  }
}

TEST_F(Sistema, SemArquivosEmbutidosRaizDa404EOServidorSobe) {
  Opcoes o;
  o.pasta_web = (dir / "sem_web").string();  // no table in a checkout, and no folder either
  ServidorDeTeste s(std::move(o));
  EXPECT_EQ(s.get("/").status, 404);
  EXPECT_EQ(s.get("/web/index.html").status, 404);
  EXPECT_EQ(s.get("/api/health").status, 200);
}

TEST_F(Sistema, JsonComNaNViraNull) {
  // JSON has no way to write NaN or infinity. They become null inside lists too, the ordinary
  // number beside them is kept, and accented text goes out unescaped.
  const Json v = Json{{"a", std::numeric_limits<double>::quiet_NaN()},
                      {"b", Json::array({std::numeric_limits<double>::infinity(), 1.5})},
                      {"nome", "ação"}};
  EXPECT_EQ(json(v).corpo, R"({"a":null,"b":[null,1.5],"nome":"ação"})");
}

TEST_F(Sistema, CicloDeVidaAplicaAjustesEParaTudo) {
  // The settings go to disk first and the language is then forced to Portuguese, so English after
  // the start can only have come from reading the file. Creating the application does not apply
  // them; iniciar does.
  settings::save(Json{{"language", "en"}, {"number_format", "virgula_decimal"}, {"memory", {{"cache_entries", 77}}}});
  i18n::definir_idioma("pt");
  auto app = create_app();
  std::vector<std::string> nomes;
  for (const auto& p : app->subida()) nomes.push_back(p.nome);
  EXPECT_EQ(nomes, (std::vector<std::string>{"backup_diario", "central_em_copias", "atualizador", "checagem_de_versao",
                                             "vigia_remoto", "fuso_na_subida", "idioma_e_formato"}));
  std::vector<std::string> parada;
  // Both lists are compared in order, so adding or moving a step has to be matched here. The stop
  // is not the start reversed: "backup_diario" comes first in the start and sixth in the stop, and
  // "banco" closes the list.
  for (const auto& p : app->descida()) parada.push_back(p.nome);
  EXPECT_EQ(parada, (std::vector<std::string>{"fuso_na_subida", "checagem_de_versao", "vigia_remoto", "atualizador", "jobs",
                                              "backup_diario", "metricas", "remedidas", "banco"}));
  app->iniciar();
  EXPECT_EQ(i18n::idioma_atual(), "en");
  EXPECT_EQ(i18n::formato_atual(), "virgula_decimal");
  EXPECT_EQ(factory::indicators::IndicatorCache::MAX_ENTRIES.load(), 77);
  // Every stop step runs, even after one failed.
  std::vector<std::string> feitos;
  // Appended after the program's own steps, so they run last. The first notes its name before
  // throwing; finding "dois" after it shows that encerrar contains the exception and goes on.
  app->descida().push_back({"um", [&] { feitos.push_back("um"); throw std::runtime_error("falhou"); }});
  app->descida().push_back({"dois", [&] { feitos.push_back("dois"); }});
  app->encerrar();
  EXPECT_EQ(feitos, (std::vector<std::string>{"um", "dois"}));
}

// A stop's wait, and a head's, far longer than a test's bound, so that a stop or a request that
// waited for one of them cannot pass for a quick one on a slow machine.
Prazos prazos_longos() {
  Prazos p;
  p.parada_s = 60.0;
  p.cabecalho_s = 60.0;
  return p;
}

TEST_F(Sistema, ConexoesOciosasNaoBloqueiamPedidos) {
  ServidorDeTeste s;
  std::vector<std::unique_ptr<teste::Conexao>> ociosas;
  // Each connection has completed one request and is left open without another. If every such
  // connection held a worker, the request below would have to wait behind 32 of them.
  for (int i = 0; i < 32; ++i) {
    ociosas.push_back(std::make_unique<teste::Conexao>(s.porta()));
    ociosas.back()->enviar(teste::pedido_http("GET", "/api/health", s.porta()));
    ASSERT_EQ(ociosas.back()->receber().status, 200);  // kept open: keep-alive
  }
  // Answered at once, not once an idle connection gives its worker back (the idle deadline: a minute).
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.get("/api/versao").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(Sistema, ParadaComConexaoOciosaNaoEspera) {
  // With the long limits, a stop that waited for the idle connection would take up to 60 seconds;
  // the bound of 30 separates the two outcomes clearly.
  ServidorDeTeste s({}, {}, prazos_longos());
  teste::Conexao c(s.porta());
  c.enviar(teste::pedido_http("GET", "/api/health", s.porta()));
  ASSERT_EQ(c.receber().status, 200);
  const auto t0 = std::chrono::steady_clock::now();
  s.parar();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // not the stop's minute
  EXPECT_FALSE(s.servidor().iniciado());
  EXPECT_TRUE(c.fechada(1000));
}

TEST_F(Sistema, ParadaForcadaFechaConexoes) {
  ServidorDeTeste s({}, {}, prazos_longos());
  teste::Conexao c(s.porta());
  // A request whose body never arrives keeps its worker reading.
  c.enviar("POST /api/runs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{");
  // Connections are taken in their order: once a later one is answered, this one is being read.
  ASSERT_EQ(s.get("/api/health").status, 200);
  const auto t0 = std::chrono::steady_clock::now();
  // Forcing comes before the stop because the request in progress cannot finish: 1 of its 100
  // bytes was sent. An ordinary stop would give it the full wait.
  s.servidor().forcar();
  s.parar();
  // Not the stop's minute, nor the head's.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(Sistema, ParadaDeixaPedidosEmCursoTerminarem) {
  // A stop (what SIGTERM does) takes no new connection, and every request already sent gets its
  // whole answer when it ends within the stop's wait: those being answered, and those that reached
  // a kept-alive connection just before the stop.
  const struct {
    const char* nome;
    int demora_ms;  // how long each request takes to answer
    bool conexao_usada;  // sent on a connection that had answered one request already
  } casos[] = {{"being answered", 600, false}, {"on a kept-alive connection", 600, true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Opcoes o;
    // These two are declared before the server because its callback refers to them. Locals are
    // destroyed in reverse order, so the server goes first and no request can reach a variable
    // that is gone.
    std::atomic<bool> devagar{false};
    std::atomic<int> atendidos{0};  // slow requests whose answer has begun
    // A hook that runs while a request is being handled serves as the place to slow it down. The
    // delay is switched on only after the warm-up, so the first request on each reused connection
    // is answered quickly and not counted.
    o.da_mesma_conta = [&](const Pedido&) {
      if (devagar) {
        ++atendidos;
        std::this_thread::sleep_for(std::chrono::milliseconds(c.demora_ms));
      }
      return true;
    };
    ServidorDeTeste s(std::move(o), {}, prazos_longos());
    constexpr int kClientes = 16;
    std::vector<std::unique_ptr<teste::Conexao>> conexoes;
    for (int i = 0; i < kClientes; ++i) {
      conexoes.push_back(std::make_unique<teste::Conexao>(s.porta()));
      if (c.conexao_usada) {
        ASSERT_TRUE(conexoes.back()->enviar(teste::pedido_http("GET", "/api/health", s.porta())));
        ASSERT_EQ(conexoes.back()->receber().status, 200);
      }
    }
    devagar = true;
    // Sized before the threads start and not resized afterwards. Each client writes only the slot
    // with its own number, so no lock is needed, and the slots are read after the threads have
    // been joined.
    std::vector<Recebida> recebidas(kClientes);
    std::vector<std::thread> clientes;
    std::atomic<int> enviados{0};
    for (int i = 0; i < kClientes; ++i)
      clientes.emplace_back([&, i] {
        conexoes[i]->enviar(teste::pedido_http("GET", "/api/health", s.porta()));
        ++enviados;
        recebidas[i] = conexoes[i]->receber();
      });
    // Every request is sent before the stop (a loaded machine may start a client thread late).
    for (int k = 0; k < 1000 && enviados < kClientes; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(enviados, kClientes);
    // ... and has reached the server, which is answering it.
    const auto ate = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (atendidos < kClientes && std::chrono::steady_clock::now() < ate)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(atendidos, kClientes);
    const auto t0 = std::chrono::steady_clock::now();
    // The stop blocks until the requests are done, so it runs on its own thread while this one
    // checks what happens to a new connection meanwhile.
    std::thread parada([&] { s.parar(); });
    // Once the stop has begun, no connection is taken.
    while (s.servidor().ouvinte().servindo() &&
           std::chrono::steady_clock::now() < ate + std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(s.servidor().ouvinte().servindo());
    // The attempt may fail at any stage: connecting, sending or receiving. The operating system
    // can accept a connection that the program never takes, so only a complete 200 answer would
    // count as having been served.
    teste::Conexao nova(s.porta());
    EXPECT_FALSE(nova.ok() && nova.enviar(teste::pedido_http("GET", "/api/health", s.porta())) &&
                 nova.receber().status == 200);
    for (auto& t : clientes) t.join();
    parada.join();
    // Over once the requests are answered, not at the end of the stop's minute.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    for (int i = 0; i < kClientes; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(recebidas[i].status, 200);
      EXPECT_NO_THROW(recebidas[i].json());
    }
  }
}

TEST_F(Sistema, MemoriaVoltaDepoisDeCorposGrandes) {
  // With the allocator tuned as the program tunes it (freed blocks kept for reuse), bodies of
  // several MiB, accepted or refused, leave the process near its idle size a few seconds after.
  platform::tune_allocator();
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/health").status, 200);
  // Measured after one request has been answered, so that whatever the first request sets up is
  // part of the idle size and is not mistaken for memory left over by the bodies.
  const std::size_t ocioso = memoria_residente();
  const std::string aceito = R"({"x": ")" + std::string(7u << 20, 'a') + R"("})";  // read whole, then refused 422
  const std::string recusado = R"({"x": ")" + std::string(9u << 20, 'a') + R"("})";  // over the 8 MiB cap: 413
  const struct {
    const char* nome;
    const std::string& corpo;
    int status;
  } casos[] = {{"accepted 7 MiB", aceito, 422}, {"refused 9 MiB", recusado, 413}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::thread> clientes;
    // The threads only count right answers, and the check is made once they are joined: 16 clients
    // × 3 requests = 48. With 16 bodies of 7 MiB in flight, 112 MiB pass through at a time, more
    // than the 100 MiB of slack allowed below, so keeping them would show.
    std::atomic<int> certos{0};
    for (int i = 0; i < 16; ++i)
      clientes.emplace_back([&] {
        for (int k = 0; k < 3; ++k)
          if (s.post_json("/api/runs", c.corpo).status == c.status) ++certos;
      });
    for (auto& t : clientes) t.join();
    EXPECT_EQ(certos.load(), 48);
  }
#if defined(__SANITIZE_ADDRESS__)
  // Placed after the requests, so under the sanitizer the statuses have still been checked and
  // only the memory comparison is left out.
  GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in its own quarantine";
#endif
  std::size_t agora = memoria_residente();
  // Up to 600 rounds of 100 ms. The loop ends as soon as the size is within 100 MiB of the idle
  // one, so a quick return of memory costs no waiting.
  for (int i = 0; i < 600 && agora > ocioso + (100u << 20); ++i) {  // a minute at most: a guard only
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    agora = memoria_residente();
  }
  EXPECT_LE(agora, ocioso + (100u << 20)) << "idle " << (ocioso >> 20) << " MiB, now " << (agora >> 20) << " MiB";
}

TEST_F(Sistema, PortaOcupada) {
  ServidorDeTeste s;
  // The port is in use by the first server. The failure has to surface when the port is bound, as
  // an exception the caller can handle, before any serving begins.
  Servidor outro(create_app());
  EXPECT_THROW(outro.vincular(s.porta()), std::system_error);
}

TEST_F(Sistema, Backups) {
  const fs::path dados = dir / "dados";
  // The trash is recognised by ".lixeira-" in the name, for folders and for single files. The
  // total is 10 + 20 + 5 = 35 bytes, nested files included, in 2 entries; the 7 bytes of the
  // GBPUSD file carry no such mark and are not counted.
  fs::create_directories(dados / "EURUSD__X.lixeira-20260101-000000" / "a" / "b");
  quarnet::testing::write_text(dados / "EURUSD__X.lixeira-20260101-000000" / "a" / "m.csv", std::string(10, 'x'));
  quarnet::testing::write_text(dados / "EURUSD__X.lixeira-20260101-000000" / "a" / "b" / "n.csv", std::string(20, 'x'));
  quarnet::testing::write_text(dados / "EURUSD_H1.csv.lixeira-20260101-000000", std::string(5, 'x'));
  quarnet::testing::write_text(dados / "GBPUSD_H1.csv", std::string(7, 'x'));
  ::setenv("QUARNET_DATA", dados.c_str(), 1);
  // Started without the daily backup and the conversion, either of which could put a bank or a
  // copy there; the empty list and the missing-bank error below depend on there being neither.
  ServidorDeTeste s({}, teste::sem_backup_nem_conversao);
  Json vazio = s.get("/api/backups").json();
  EXPECT_EQ(vazio["arquivos"], Json::array());
  EXPECT_EQ(vazio["pasta"], (dir / "banco" / "backups").string());
  EXPECT_EQ(vazio["manter_diarios"], 7);
  EXPECT_EQ(vazio["manter_outros"], 12);
  EXPECT_EQ(vazio["teto_mb"], 1000);
  EXPECT_EQ(py::dumps(vazio["lixeira"], {.compact = true}), R"({"bytes":35,"pastas":2})");
  // Asking for a copy while no bank file exists is an error that names the expected path. The same
  // request succeeds once a Databank has been opened there.
  Recebida sem_banco = s.post_json("/api/backups", "");
  EXPECT_EQ(sem_banco.status, 500);
  EXPECT_EQ(sem_banco.json()["detail"], i18n::t("erro.backup_sem_databank", Json{{"caminho", banco_}}));
  { factory::bank::Databank b(banco_); }
  Recebida feito = s.post_json("/api/backups", "");
  ASSERT_EQ(feito.status, 200) << feito.corpo;
  EXPECT_EQ(feito.json()["ok"], true);
  const Json lista = s.get("/api/backups").json()["arquivos"];
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["nome"], feito.json()["nome"]);
  EXPECT_EQ(lista[0]["motivo"], "manual");
  EXPECT_EQ(lista[0]["motivo_txt"], i18n::t("ajustes.backups.motivo.manual"));
  EXPECT_EQ(lista[0]["protegido"], false);
  EXPECT_GT(lista[0]["bytes"].get<int64_t>(), 0);
  ::unsetenv("QUARNET_DATA");
}

TEST_F(Sistema, BackupDiarioNaSubida) {
  fs::create_directories(dir / "banco");
  { factory::bank::Databank b(banco_); }
  auto app = create_app();
  app->iniciar();  // the copy runs on its own thread
  // The copy syncs its file: on a disk busy with other writes that may take many seconds.
  const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The copy is made in the background, so the listing is polled until something appears or the
  // minute is over. A copy that never comes is reported by the size check after the stop, not by
  // an endless loop.
  while (backup::listar_backups(banco_).empty() && std::chrono::steady_clock::now() < fim)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  app->encerrar();
  const Json lista = backup::listar_backups(banco_);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["motivo"], "diario");
  auto outra = create_app();  // a copy of the day exists: none more
  outra->iniciar();
  outra->encerrar();
  EXPECT_EQ(backup::listar_backups(banco_).size(), 1u);
}

TEST_F(Sistema, PastaDeBackupsSoNesteComputador) {
  Opcoes o;
  o.da_mesma_conta = [](const Pedido&) { return true; };
  auto app = create_app(std::move(o));
  // The request is built by hand and given straight to the application, with no socket: marking it
  // as coming over the network is what the test is about.
  Pedido p;
  p.metodo = "POST";
  p.caminho = "/api/backups/open";
  p.cabecalhos = {{"Host", "10.0.0.2:8770"}};
  p.pela_rede = true;
  p.cliente_ip = "10.0.0.3";
  Opcoes com_porteiro;
  // The gatekeeper lets everyone in, so the 403 has to come from the route itself. Being admitted
  // from another machine is not enough to open a folder on this one.
  com_porteiro.porteiro = [](const Pedido&) { return Decisao{true, "", 403, ""}; };
  auto rede = create_app(std::move(com_porteiro));
  const Resposta r = rede->atender(p);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(py::loads(r.corpo)["detail"], i18n::t("remoto.erro.so_no_computador"));
  EXPECT_FALSE(fs::exists(dir / "banco" / "backups"));  // refused before the folder is made
}

TEST_F(Sistema, CatalogoDeTextosSoDeIdiomasConhecidos) {
  ServidorDeTeste s;
  // Only the exact lower-case codes are known. An encoded path leading out of the catalogue is
  // treated as one more unknown language, and gets 404 instead of a file.
  const struct {
    const char* alvo;
    int status;
  } casos[] = {{"/api/i18n/pt", 200}, {"/api/i18n/en", 200}, {"/api/i18n/xx", 404},
               {"/api/i18n/..%2F..%2Fsettings", 404}, {"/api/i18n/PT", 404}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    Recebida r = s.get(c.alvo);
    EXPECT_EQ(r.status, c.status);
  }
  EXPECT_EQ(s.get("/api/i18n/xx").json()["detail"], i18n::t("erro.idioma", Json{{"idioma", "xx"}}));
  // The catalogue follows the language in the address, not the current one, which the fixture set
  // to Portuguese.
  EXPECT_EQ(s.get("/api/i18n/en").json()["erro.fabrica"], i18n::t("erro.fabrica", Json::object(), "en"));
}

TEST_F(Sistema, RespostasComSegredoNuncaGuardadas) {
  ServidorDeTeste s;
  // Only the header is checked, not the status, so "no-store" has to be there whatever these
  // routes answer. The route that switches remote access off, tested after the loop, carries no
  // such header.
  for (const char* alvo : {"/api/remoto/ligar", "/api/remoto/senha", "/api/remoto/qr", "/api/remoto/codigo"}) {
    SCOPED_TRACE(alvo);
    EXPECT_EQ(s.post_json(alvo, "").cabecalho("Cache-Control"), "no-store");
  }
  EXPECT_FALSE(s.post_json("/api/remoto/desligar", "").cabecalho("Cache-Control"));
}

TEST_F(Sistema, BancoPorUsoEBackupAntesDeApagar) {
  auto app = create_app();
  // Without a bank there is nothing to copy, and the call throws instead of returning quietly, so
  // a deletion that follows it does not go ahead without its backup. Returning normally counts as
  // a failure here.
  try {
    app->backup_antes("antes-apagar-fabrica");
    ADD_FAILURE() << "no bank file: the backup cannot be made";
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.chave(), "erro.backup_antes_de_apagar");
  }
  { auto b = app->bank(); }
  // Success is an empty text. The bank exists by now, because opening it through the application
  // in the line above created the file.
  EXPECT_EQ(app->backup_antes("antes-apagar-fabrica"), "");
  ASSERT_EQ(backup::listar_backups(banco_).size(), 1u);
  // The reason is passed with hyphens, while the key of its phrase is written with underscores;
  // the listing has to convert one into the other to find the text.
  EXPECT_EQ(backup::listar_backups(banco_)[0]["motivo_txt"], i18n::t("ajustes.backups.motivo.antes_apagar_fabrica"));
}

TEST_F(Sistema, ModoPastaSoDentroDaPastaWeb) {
  const fs::path web = dir / "web";
  fs::create_directories(web / "sub");
  quarnet::testing::write_text(web / "index.html", "<p>oi</p>");
  quarnet::testing::write_text(web / "app.js", "let x;");
  quarnet::testing::write_text(web / "sub" / "x.css", "p{}");
  quarnet::testing::write_text(dir / "segredo.txt", "nao");
  // The link's own path lies inside the web folder, but the file it leads to is outside. Comparing
  // path texts alone would let it through, so its target has to be resolved.
  fs::create_symlink(dir / "segredo.txt", web / "link.txt");
  Opcoes o;
  o.pasta_web = web.string();
  ServidorDeTeste s(std::move(o));
  // "%2e%2e" is ".." once decoded, so the check has to come after decoding. Links leading out,
  // folders and missing files give the same 404, which tells the client nothing about which case
  // it was.
  const struct {
    const char* alvo;
    int status;
    const char* tipo;
  } casos[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/web/app.js?v=1", 200, "text/javascript; charset=utf-8"},
      {"/web/sub/x.css", 200, "text/css; charset=utf-8"},
      {"/web/%2e%2e/segredo.txt", 404, ""},
      {"/web/sub/%2e%2e/%2e%2e/segredo.txt", 404, ""},
      {"/web/link.txt", 404, ""},
      {"/web/sub", 404, ""},
      {"/web/nada.js", 404, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo);
    Recebida r = s.get(c.alvo);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.cabecalho("Content-Type"), c.tipo);
      EXPECT_EQ(r.cabecalho("Cache-Control"), "no-cache, no-store, must-revalidate");
    }
  }
  const std::string tag = *s.get("/web/app.js").cabecalho("etag");
  EXPECT_EQ(s.pedir("GET", "/web/app.js", {{"If-None-Match", tag}}).status, 304);
  // "let x;" is six bytes: files read from a folder report their length on HEAD, as the embedded
  // ones do.
  EXPECT_EQ(s.pedir("HEAD", "/web/app.js").cabecalho("content-length"), "6");
}

TEST_F(Sistema, ParadaLogoNaPartidaNaoSePerde) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Servidor s(create_app());
    s.ouvinte().ajustar(prazos_longos());
    // Port 0 lets the system choose a free one. Binding is done before the thread starts, so a
    // stop can arrive when the port is taken but serving has not begun.
    s.vincular(0);
    std::thread t([&] { s.servir(); });
    // Even rounds stop at once; odd ones wait 200 µs times the round, from 200 µs up to 3.8 ms.
    // The stop therefore falls at different moments around the start of servir, which is where it
    // could be lost.
    if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * i));
    const auto t0 = std::chrono::steady_clock::now();
    s.parar();
    // If the stop were forgotten because it came before serving began, servir would go on and this
    // join would not return in time.
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));  // not the stop's minute
  }
}

}  // namespace
}  // namespace quarnet::app::server
