#include "quarnet/erros/erros.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "../app/app_fixture.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::teste {
namespace {

using py::Json;
namespace fs = std::filesystem;
namespace lg = platform::log;

constexpr double kInstante = 1796231007.0;  // 2026-12-02 17:03:27 UTC

class ComFuso : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    antigo_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "<-03>3", 1);
    ::tzset();
  }
  void TearDown() override {
    if (antigo_) {
      ::setenv("TZ", antigo_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> antigo_;
};

lg::Record registro(std::string msg, std::optional<std::string> origem = "servidor",
                    std::string thread = "qn-servidor") {
  lg::Record r;
  r.name = "quarnet.erros";
  r.level = lg::ERROR;
  r.levelname = "ERROR";
  r.created = kInstante + 0.75;
  r.thread_name = std::move(thread);
  r.msg = "%s";
  r.args = {std::move(msg)};
  r.origem = std::move(origem);
  return r;
}

const std::string kCabecalho =
    "2026-12-02 14:03:27 -0300 | ERROR | servidor | v2.1.1 (2026-12-02) | qn-servidor";

using Formato = ComFuso;

TEST_F(Formato, HeaderBodyAndTrace) {
  lg::Record r = registro("M");
  r.exc_info = lg::ExcInfo{"quarnet::py::ValueError", "ValueError", "x", "T1\nT2\n\n  "};
  EXPECT_EQ(erros::Formato().format(r), kCabecalho + "\n  M\n  T1\n  T2");
  // White space at the end of the trace is Unicode white space too.
  r.exc_info = lg::ExcInfo{"quarnet::py::ValueError", "ValueError", "x", "T1\nT2 \x1c\u00a0\u2003\n"};
  EXPECT_EQ(erros::Formato().format(r), kCabecalho + "\n  M\n  T1\n  T2");
  EXPECT_EQ(erros::_agora(kInstante), "2026-12-02 14:03:27 -0300");
}

TEST_F(Formato, OriginThreadAndEmptyBodies) {
  lg::Record r = registro("", std::nullopt, "");
  EXPECT_EQ(erros::Formato().format(r),
            "2026-12-02 14:03:27 -0300 | ERROR | quarnet.erros | v2.1.1 (2026-12-02) | ?\n");
  r.origem = "";
  r.name = "quarnet.i18n";
  EXPECT_EQ(erros::Formato().format(r).substr(0, 60).find("quarnet.i18n") != std::string::npos, true);
  r = registro("");
  r.exc_info = lg::ExcInfo{"E", "E", "", "E"};
  EXPECT_EQ(erros::Formato().format(r), kCabecalho + "\n  \n  E");
  r.exc_info = lg::ExcInfo{"", "", "", "ignorado"};
  EXPECT_EQ(erros::Formato().format(r), kCabecalho + "\n");
  r = registro("\n");
  EXPECT_EQ(erros::Formato().format(r), kCabecalho + "\n  ");
}

TEST_F(Formato, LineBreaksBecomeIndentedLines) {
  EXPECT_EQ(erros::Formato().format(registro("a\r\nb\r\n\r\nc\rd\x0b"
                                       "e\u2028f\n")),
            kCabecalho + "\n  a\n  b\n  \n  c\n  d\n  e\n  f");
}

TEST_F(Formato, CapKeepsHeadAndTail) {
  const std::size_t cab = kCabecalho.size() + 3;  // header, line feed, indentation
  EXPECT_EQ(py::len(erros::Formato().format(registro(std::string(8000 - cab, 'a')))), 8000u);
  const std::string longo = std::string(4001 - cab, 'a') + std::string(4000, 'b');
  const std::string cortado = erros::Formato().format(registro(longo));
  EXPECT_EQ(py::len(cortado), 8009u);
  EXPECT_EQ(cortado.substr(4000, 9), "\n  [...]\n");
  EXPECT_EQ(cortado.substr(4009), std::string(4000, 'b'));
  // Characters outside the Basic Multilingual Plane count once and are never split.
  std::string emoji;
  for (int i = 0; i < 8000; ++i) emoji += "\U0001F600";
  const std::string e = erros::Formato().format(registro(emoji));
  EXPECT_TRUE(py::valid_utf8(e));
  EXPECT_EQ(py::len(e), 8009u);
}

TEST(Mascara, HidesSecrets) {
  struct Caso {
    const char* antes;
    const char* depois;
  };
  const Caso casos[] = {
      {"senha ABCD-EFGH-JKMN-PQRS-TV12 ok", "senha ****-****-****-****-**** ok"},
      {"ABCD-EFGH-JKMN-PQRS-TV12-WXYZ", "****-****-****-****-****-WXYZ"},
      {"ABCI-EFGH-JKMN-PQRS-TV12", "ABCI-EFGH-JKMN-PQRS-TV12"},
      {R"({"token": "abc123", "x": 1})", R"({"token": "***", "x": 1})"},
      {"Cookie: a=b; qn_sessao=xyz; c=d", "Cookie: ***; qn_sessao=***; c=d"},
      {"Senha=segredo123&depois", "Senha=***&depois"},
      {"código: 1234, authorization : Bearer", "código: ***, authorization : ***"},
      {"GET /api/x?a=1#f", "GET /api/x?***#f"},
      {"https://h.com/p?q=1&token=2 fim", "https://h.com/p?*** fim"},
      {"quem? ninguém", "quem? ninguém"},
      {"csrf_token=abc", "csrf_token=abc"},
      // Word characters and case are Unicode: an accented letter glued to the key or the
      // password keeps it from matching; upper-case accented key words still match.
      {"CÓDIGO=9; x", "CÓDIGO=***; x"},
      {"ÉKEY=1", "ÉKEY=1"},
      {"ÁBCD-EFGH-JKMN-PQRS-TV12", "ÁBCD-EFGH-JKMN-PQRS-TV12"},
      {"chave='x' e", "chave='***' e"},
      {"em /caminho/ação?é=1 fim", "em /caminho/ação?*** fim"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(erros::mascarar(c.antes), c.depois) << c.antes;
    EXPECT_EQ(erros::mascarar(erros::mascarar(c.antes)), c.depois) << c.antes;
  }
}

class Log : public ComPasta {
 protected:
  std::string log() { return ler("logs/erros.log"); }
  lg::Record de_tamanho(std::size_t caracteres) {
    lg::Record r = registro("");
    const std::size_t base = py::len(erros::Formato().format(r)) + 2;  // plus the body's indentation
    r.args = {std::string(caracteres - base, 'x')};
    EXPECT_EQ(py::len(erros::Formato().format(r)), caracteres);
    return r;
  }
};

TEST_F(Log, AnotarWritesOneRecordWithOriginAndTrace) {
  erros::anotar("servidor", "50% %s feito");
  try {
    throw py::ValueError("ruim");
  } catch (...) {
    erros::anotar("jobs", "falhou", std::current_exception());
    erros::anotar("sem", "sem traço");
  }
  const std::string t = log();
  EXPECT_NE(t.find(" | ERROR | servidor | v2.1.1 (2026-12-02) | MainThread\n  50% %s feito\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("| jobs |"), std::string::npos);
  EXPECT_NE(t.find("  falhou\n  quarnet::py::ValueError: ruim\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  sem traço\n"), std::string::npos);
  EXPECT_EQ(t.find("ruim", t.find("sem traço")), std::string::npos);
}

TEST_F(Log, NestedExceptionsShowTheEarlierFirst) {
  try {
    try {
      throw std::runtime_error("origem");
    } catch (...) {
      std::throw_with_nested(py::KeyError("depois"));
    }
  } catch (...) {
    erros::anotar("x", "m", std::current_exception());
  }
  const std::string t = log();
  const auto a = t.find("std::runtime_error: origem"), b = t.find("quarnet::py::KeyError: depois");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
}

TEST_F(Log, RotatesWhenTheRecordWouldReachTheLimit) {
  fs::create_directories(dir / "logs");
  const std::string cheio(999899, 'f');
  for (int tamanho : {98, 99}) {
    escrever("logs/erros.log", cheio + "\n");
    fs::remove(dir / "logs" / "erros.log.1");
    erros::_esquecer();
    erros::arquivo()->handle(de_tamanho(static_cast<std::size_t>(tamanho)));
    const bool girou = fs::exists(dir / "logs" / "erros.log.1");
    EXPECT_EQ(girou, tamanho == 99);
    EXPECT_EQ(fs::file_size(dir / "logs" / "erros.log"), girou ? 100u : 1000000u - 1u);
  }
}

TEST_F(Log, RotationShiftsBackupsAndDropsTheOldest) {
  fs::create_directories(dir / "logs");
  escrever("logs/erros.log", std::string(999999, 'f'));
  escrever("logs/erros.log.1", "um");
  escrever("logs/erros.log.2", "dois");
  escrever("logs/erros.log.3", "tres");
  erros::anotar("x", "depois");
  EXPECT_EQ(fs::file_size(dir / "logs" / "erros.log.1"), 999999u);
  EXPECT_EQ(ler("logs/erros.log.2"), "um");
  EXPECT_EQ(ler("logs/erros.log.3"), "dois");
  EXPECT_FALSE(fs::exists(dir / "logs" / "erros.log.4"));
  EXPECT_NE(log().find("depois"), std::string::npos);
  EXPECT_EQ(log().find("fff"), std::string::npos);
}

TEST_F(Log, FollowsTheDataFolderAndReopensAfterClosing) {
  erros::anotar("x", "primeiro");
  quarnet::testing::TempDir outro;
  const std::string s2 = (outro / "sub" / "settings.json").string();
  ::setenv("QUARNET_SETTINGS", s2.c_str(), 1);
  erros::anotar("x", "segundo");
  EXPECT_NE(quarnet::testing::read_text(outro / "sub" / "logs" / "erros.log").find("segundo"),
            std::string::npos);
  EXPECT_EQ(log().find("segundo"), std::string::npos);
  ::setenv("QUARNET_SETTINGS", settings_.c_str(), 1);
  erros::arquivo()->fechar();
  erros::anotar("x", "terceiro");
  EXPECT_NE(log().find("primeiro"), std::string::npos);
  EXPECT_NE(log().find("terceiro"), std::string::npos);
}

TEST_F(Log, UnwritableFolderNeverReachesTheCaller) {
  escrever("logs", "um arquivo no lugar da pasta");
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(erros::anotar("x", "perdido"));
  // The record the file could not take is on standard error, with its origin.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" | ERROR | x | "), std::string::npos) << err;
  EXPECT_NE(err.find("\n  perdido\n"), std::string::npos) << err;
  fs::remove(dir / "logs");
  erros::anotar("x", "achado");
  EXPECT_NE(log().find("achado"), std::string::npos);
  EXPECT_EQ(log().find("perdido"), std::string::npos);
}

// Whoever reads the program's output (a service's journal, a terminal) reads a record the file could
// not take as the file would have held it: no password, secret or query string in the clear.
TEST_F(Log, ARecordTheFileCannotTakeReachesStandardErrorMasked) {
  escrever("logs", "um arquivo no lugar da pasta");
  ::testing::internal::CaptureStderr();
  erros::anotar("probe", "senha=abc123 token=zz9 https://h.example/p?key=secret7 ABCD-EFGH-JKMN-PQRS-TVWX");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("| ERROR | probe |"), std::string::npos) << err;
  EXPECT_NE(err.find("  senha=*** token=*** https://h.example/p?*** ****-****-****-****-****"), std::string::npos)
      << err;
  for (const char* segredo : {"abc123", "zz9", "secret7", "ABCD-EFGH"}) {
    SCOPED_TRACE(segredo);
    EXPECT_EQ(err.find(segredo), std::string::npos) << err;
  }
}

// Wherever the file fails it (the folder cannot be made, the file cannot be opened, its disk is
// full, the folder takes no writes), the record reaches standard error whole and masked.
TEST_F(Log, EveryWayTheFileFailsSendsTheRecordToStandardError) {
  struct Caso {
    const char* nome;
    std::function<bool()> preparar;  // false: the case cannot be made on this machine
  };
  const fs::path logs = dir / "logs";
  const Caso casos[] = {
      {"a file where the logs folder goes", [&] { return escrever("logs", "x"), true; }},
      {"a folder where the log file goes", [&] { return fs::create_directories(logs / "erros.log"); }},
      {"a full disk under the log file",
       [&] {
         if (!fs::exists("/dev/full")) return false;
         fs::create_directories(logs);
         fs::create_symlink("/dev/full", logs / "erros.log");
         return true;
       }},
      {"a logs folder that takes no writes",
       [&] {
         fs::create_directories(logs);
         fs::permissions(logs, fs::perms::owner_read | fs::perms::owner_exec);
         // Root writes there all the same.
         return ::access(logs.c_str(), W_OK) != 0;
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    erros::arquivo()->fechar();
    erros::_esquecer();
    if (fs::exists(logs)) fs::permissions(logs, fs::perms::owner_all);
    fs::remove_all(logs);
    if (!c.preparar()) continue;
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(erros::anotar("probe", "perdido senha=abc123"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("--- Logging error ---"), std::string::npos) << err;
    EXPECT_NE(err.find(" | ERROR | probe | "), std::string::npos) << err;
    EXPECT_NE(err.find("\n  perdido senha=***\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("abc123"), std::string::npos) << err;
  }
  try {
    erros::arquivo()->fechar();
  } catch (...) {
    // The full disk's buffered record fails its close too; the next record opens a new file.
  }
  if (fs::exists(logs)) fs::permissions(logs, fs::perms::owner_all);
  fs::remove_all(logs);
}

TEST_F(Log, RecordsFromManyThreadsStayWhole) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([i] {
      platform::set_thread_name("qn-t" + std::to_string(i));
      for (int k = 0; k < 50; ++k) erros::anotar("x", "linha um\nlinha dois " + std::to_string(k));
    });
  for (auto& t : ts) t.join();
  const auto linhas = py::splitlines(log());
  ASSERT_EQ(linhas.size(), 8u * 50u * 3u);
  for (std::size_t i = 0; i < linhas.size(); i += 3) {
    EXPECT_NE(linhas[i].find(" | ERROR | x | v2.1.1 (2026-12-02) | qn-t"), std::string::npos) << linhas[i];
    EXPECT_EQ(linhas[i + 1], "  linha um");
    EXPECT_EQ(linhas[i + 2].rfind("  linha dois ", 0), 0u);
  }
}

TEST(Limite, WindowAndRepeats) {
  erros::Limite l;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(l.decidir(Json::array({i}), i * 0.5), "gravar");
  EXPECT_EQ(l.decidir(Json::array({"novo"}), 10.0), "limite");
  EXPECT_EQ(l.decidir(Json::array({3}), 10.0), "repetido");  // repeats win over a full window
  EXPECT_EQ(l.decidir(Json::array({"novo"}), 59.9), "limite");
  EXPECT_EQ(l.decidir(Json::array({"novo"}), 60.0), "gravar");  // the first entry is exactly 60 s old
  erros::Limite r;
  EXPECT_EQ(r.decidir(Json::array({"k"}), 0.0), "gravar");
  EXPECT_EQ(r.decidir(Json::array({"k"}), 599.9), "repetido");
  EXPECT_EQ(r.decidir(Json::array({"k"}), 600.0), "gravar");
  r.zerar();
  EXPECT_EQ(r.decidir(Json::array({"k"}), 601.0), "gravar");
}

TEST(Limite, RefusedKeyIsJudgedAfresh) {
  erros::Limite l;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(l.decidir(Json::array({i}), 5.0), "gravar");
  EXPECT_EQ(l.decidir(Json::array({"x"}), 10.0), "limite");
  EXPECT_EQ(l.decidir(Json::array({"x"}), 70.0), "gravar");
}

TEST_F(Log, OnceOnlyPerOriginAndKey) {
  EXPECT_EQ(erros::anotar_uma_vez("mt5", Json::array({"falha", 1}), "A"), "gravar");
  EXPECT_EQ(erros::anotar_uma_vez("mt5", Json::array({"falha", 1}), "A"), "repetido");
  EXPECT_EQ(erros::anotar_uma_vez("outro", Json::array({"falha", 1}), "B"), "gravar");
  EXPECT_EQ(erros::anotar_uma_vez("mt5", Json::array(), "C"), "gravar");
  const std::string t = log();
  EXPECT_NE(t.find("| mt5 |"), std::string::npos);
  EXPECT_NE(t.find("  B\n"), std::string::npos);
  EXPECT_EQ(t.find("  A\n", t.find("  A\n") + 1), std::string::npos);
}

struct Derivado : i18n::ErroDeTela {
  Derivado() : ErroDeTela("x") {}
};

TEST_F(Log, RequestsAndJobs) {
  std::exception_ptr e;
  try {
    throw py::KeyError("k");
  } catch (...) {
    e = std::current_exception();
  }
  erros::anotar_pedido(Json::parse(R"({"method": "POST", "path": "/api/erros", "qn_pela_rede": true})"), e);
  erros::anotar_pedido(Json::parse(R"({"path": "", "qn_pela_rede": 1})"), e);
  erros::anotar_falha_de_trabalho("job mineracao", e);
  erros::anotar_falha_de_trabalho("tela", std::make_exception_ptr(i18n::ErroDeTela("erro.idioma")));
  erros::anotar_falha_de_trabalho("tela", std::make_exception_ptr(Derivado()));
  const std::string t = log();
  EXPECT_NE(t.find("| servidor |"), std::string::npos);
  EXPECT_NE(t.find("  POST /api/erros (rede): KeyError\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  ? ?: KeyError\n"), std::string::npos) << t;
  EXPECT_NE(t.find("| job mineracao |"), std::string::npos);
  EXPECT_NE(
      t.find("| job mineracao | v2.1.1 (2026-12-02) | MainThread\n  KeyError\n  quarnet::py::KeyError: k"),
      std::string::npos);
  EXPECT_EQ(t.find("| tela |"), std::string::npos);
}

TEST(Caminhos, AddressesReducedToPaths) {
  EXPECT_EQ(erros::_so_o_caminho(" https://u:p@host:8770/web/app.js?v=1#x "), "/web/app.js");
  EXPECT_EQ(erros::_so_o_caminho("http://host:8770"), "");
  EXPECT_EQ(erros::_so_o_caminho("app.js?v=2"), "app.js");
  EXPECT_EQ(erros::_so_o_caminho("em http://h/x"), "em http://h/x");
  EXPECT_EQ(erros::_so_o_caminho_na_linha("    at f (http://127.0.0.1:8770/web/a.js:10:5)"),
            "    at f (/web/a.js:10:5)");
  EXPECT_EQ(erros::_so_o_caminho_na_linha("at http://h:1/web/a.js?v=3:10:5"), "at /web/a.js");
  EXPECT_EQ(erros::_so_o_caminho_na_linha("at http://h/web/a.js#frag"), "at /web/a.js#frag");
  EXPECT_EQ(erros::_so_o_caminho_na_linha("at http://h:1 x"), "at http://h:1 x");
}

TEST_F(Log, FrontEndReports) {
  Json d = Json::object();
  d["mensagem"] = std::string(601, 'm');
  d["arquivo"] = "http://127.0.0.1:8770/web/app.js?v=9#top";
  d["linha"] = 12.9;
  d["coluna"] = "7";
  d["tipo"] = "TypeError";
  d["tela"] = "fabricas";
  d["pilha"] = "at f (http://127.0.0.1:8770/web/a.js:1:2)\n\nat g (http://h/b.js?x=1:3:4)";
  EXPECT_EQ(erros::anotar_js(d), "gravar");
  d["coluna"] = 99;
  d["pilha"] = "outra";
  EXPECT_EQ(erros::anotar_js(d), "repetido");
  const std::string t = log();
  EXPECT_NE(t.find("| tela |"), std::string::npos);
  EXPECT_NE(t.find("  TypeError: " + std::string(600, 'm') +
                   "\u2026 | em /web/app.js:12:7 | tela fabricas\n"
                   "  at f (/web/a.js:1:2)\n  \n  at g (/b.js)\n"),
            std::string::npos)
      << t;

  EXPECT_EQ(erros::anotar_js(Json::parse(R"({"mensagem": "a\rb\nc", "linha": "12", "coluna": "x"})"), true),
            "gravar");
  EXPECT_NE(log().find("| tela (rede) |"), std::string::npos);
  // Line breaks of one-line fields become blanks: a report cannot add lines to the log.
  EXPECT_NE(log().find("  erro: a b c | em ?:0:0\n"), std::string::npos) << log();
  EXPECT_EQ(erros::anotar_js(Json{{"mensagem", "x\u2028y\u0085z\u2029w\x0bv"}, {"tela", "t\nu"}, {"linha", 5}}),
            "gravar");
  EXPECT_NE(log().find("  erro: x y z w v | em ?:5:0 | tela t u\n"), std::string::npos) << log();
  // Line 0 is the key: the same message on line 0 is a repeat.
  EXPECT_EQ(erros::anotar_js(Json::parse(R"({"mensagem": "a\rb\nc"})")), "repetido");

  EXPECT_EQ(erros::anotar_js(Json::array({1})), "gravar");
  EXPECT_NE(log().find("  erro: ? | em ?:0:0\n"), std::string::npos);
  EXPECT_EQ(erros::anotar_js(
                Json::parse(R"({"mensagem": ")" + std::string(600, 'z') + R"(", "arquivo": "https://h:1"})")),
            "gravar");
  EXPECT_NE(log().find(std::string(600, 'z') + " | em ?:0:0\n"), std::string::npos);
}

TEST_F(Log, LastLinesAcrossRotatedCopies) {
  fs::create_directories(dir / "logs");
  std::string atual, velho;
  for (int i = 0; i < 30; ++i) atual += "novo " + std::to_string(i) + "\n";
  for (int i = 0; i < 200; ++i) velho += "velho " + std::to_string(i) + "\r\n";
  escrever("logs/erros.log", atual);
  escrever("logs/erros.log.1", velho);
  escrever("logs/erros.log.2", "nunca\n");
  const auto l = erros::ultimas_linhas();
  ASSERT_EQ(l.size(), 100u);
  EXPECT_EQ(l.front(), "velho 130");
  EXPECT_EQ(l[69], "velho 199");
  EXPECT_EQ(l[70], "novo 0");
  EXPECT_EQ(l.back(), "novo 29");
  EXPECT_EQ(erros::ultimas_linhas(5).front(), "novo 25");
}

TEST_F(Log, Report) {
  EXPECT_EQ(erros::relatorio(), Json::parse(R"({"vazio": true, "texto": "", "linhas": 0})"));
  fs::create_directories(dir / "logs");
  escrever("logs/erros.log", "\n  \n\t\n");
  EXPECT_EQ(erros::relatorio()["vazio"], true);
  std::string txt;
  for (int i = 0; i < 99; ++i) txt += "\n";
  txt += "senha=abc \xff fim\n";
  escrever("logs/erros.log", txt);
  const Json r = erros::relatorio("en");
  EXPECT_EQ(r["vazio"], false);
  EXPECT_EQ(r["linhas"], 100);
  const std::string texto = r["texto"];
  EXPECT_EQ(texto.rfind("Vorlith Factory error report\nVersion: 2.1.1 (2026-12-02)\nSystem: ", 0), 0u)
      << texto;
  EXPECT_NE(texto.find("\nLast 100 lines of the error log:\n\n"), std::string::npos);
  EXPECT_NE(texto.find("senha=*** \uFFFD fim\n"), std::string::npos);
  EXPECT_EQ(texto.back(), '\n');
  i18n::definir_idioma("pt");
  EXPECT_EQ(erros::relatorio()["texto"].get<std::string>().rfind("Relatório de erros", 0), 0u);
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(erros::_utf8_com_substituicao("a\xff"
                                          "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(erros::_utf8_com_substituicao("\xe2\x82"), "\uFFFD");
  EXPECT_EQ(erros::_utf8_com_substituicao("\xe2\x82x"), "\uFFFDx");
  EXPECT_EQ(erros::_utf8_com_substituicao("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(erros::_utf8_com_substituicao("ção €"), "ção €");
}

TEST_F(Log, HooksJoinThePackageLoggerAndTheHttpServerLogger) {
  erros::instalar_ganchos("janela");
  erros::instalar_ganchos("servidor");
  EXPECT_TRUE(erros::_ganchos_instalados());
  lg::get_logger("quarnet.i18n").error("vindo do pacote");
  lg::get_logger("quarnet.i18n").warning("aviso fica de fora");
  erros::ligar_no_uvicorn();
  erros::ligar_no_uvicorn();
  EXPECT_EQ(lg::get_logger(erros::LOGGER_DO_SERVIDOR_HTTP).handlers().size(), 1u);
  EXPECT_EQ(erros::arquivo()->filters().size(), 1u);
  auto& http = lg::get_logger(erros::LOGGER_DO_SERVIDOR_HTTP);
  http.error(std::string(erros::FALHA_DE_PEDIDO_DO_SERVIDOR) + " %s", {"x"});
  http.error("antes: " + std::string(erros::FALHA_DE_PEDIDO_DO_SERVIDOR));
  erros::anotar("x", std::string(erros::FALHA_DE_PEDIDO_DO_SERVIDOR) + " via anotar");
  const std::string t = log();
  EXPECT_NE(t.find("| quarnet.i18n |"), std::string::npos);
  EXPECT_NE(t.find("  vindo do pacote\n"), std::string::npos);
  EXPECT_EQ(t.find("aviso fica de fora"), std::string::npos);
  EXPECT_EQ(t.find("  " + std::string(erros::FALHA_DE_PEDIDO_DO_SERVIDOR) + " x"), std::string::npos);
  EXPECT_NE(t.find("  antes: "), std::string::npos);
  EXPECT_NE(t.find(" via anotar"), std::string::npos);
  // Each record reaches the file once.
  EXPECT_EQ(t.find("vindo do pacote", t.find("vindo do pacote") + 1), std::string::npos);

  erros::_thread(std::make_exception_ptr(py::TypeError("t")), "");
  erros::_sys(std::make_exception_ptr(py::TypeError("s")));
  EXPECT_NE(log().find("| thread ? |"), std::string::npos);
  EXPECT_NE(log().find("| janela |"), std::string::npos);
  EXPECT_NE(log().find("  TypeError sem tratamento\n"), std::string::npos);
}

TEST_F(Log, UncaughtExceptionsAreLoggedThenHandedOn) {
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_DEATH(
      {
        erros::instalar_ganchos("janela");
        std::thread th([] {
          platform::set_thread_name("qn-teste");
          throw py::ValueError("na thread");
        });
        th.join();
      },
      "na thread");
  EXPECT_DEATH(
      {
        erros::instalar_ganchos("janela");
        erros::instalar_ganchos("servidor");
        void (*lanca)() = [] { throw py::KeyError("no principal"); };
        [lanca]() noexcept { lanca(); }();
      },
      "no principal");
  const std::string t = log();
  EXPECT_NE(t.find("| thread qn-teste | v2.1.1 (2026-12-02) | qn-teste\n  ValueError sem tratamento\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("| janela | v2.1.1 (2026-12-02) | MainThread\n  KeyError sem tratamento\n"),
            std::string::npos)
      << t;
}

}  // namespace
}  // namespace quarnet::app::teste
