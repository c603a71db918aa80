#include "quarnet/settings/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "../app/app_fixture.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::app::teste {
namespace {

using py::Json;
namespace s = settings;
namespace fs = std::filesystem;

class Settings : public ComPasta {
 protected:
  void SetUp() override {
    ComPasta::SetUp();
    ::setenv("LC_ALL", "pt_BR.UTF-8", 1);  // a known system language
  }
  void TearDown() override {
    ::unsetenv("LC_ALL");
    ComPasta::TearDown();
  }
  std::string arquivo() { return ler("settings.json"); }
};

std::vector<std::string> chaves(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

TEST_F(Settings, NoFileGivesDefaultsWithSystemLanguage) {
  fs::remove_all(dir.path());
  const Json cfg = s::load();
  EXPECT_TRUE(fs::is_directory(dir.path()));
  EXPECT_FALSE(fs::exists(settings_));
  EXPECT_EQ(cfg["language"], "pt");
  EXPECT_EQ(cfg["mining"]["population"], 200);
  EXPECT_EQ(chaves(cfg), chaves(s::defaults()));
  EXPECT_EQ(s::pasta(), dir.path().string());
}

TEST_F(Settings, UnusableFilesGiveDefaults) {
  for (const std::string texto : {"[]", "5", "\"x\"", "null", "{no", "{\"a\": \"\xff\"}", "\xEF\xBB\xBF{}"}) {
    escrever("settings.json", texto);
    Json esperado = s::defaults();
    esperado["language"] = "pt";
    EXPECT_EQ(s::load(), esperado) << texto;
    EXPECT_EQ(arquivo(), texto);
  }
}

TEST_F(Settings, StoredValuesOverDefaults) {
  escrever("settings.json", R"({"extra": 1, "mining": {"population": 500}, "grade_colunas": {"ativo": "x"},
    "mt5_apelidos": {"k": "n"}, "language": "en", "batch": NaN})");
  const Json cfg = s::load();
  EXPECT_EQ(cfg["mining"],
            Json::parse(R"({"population": 500, "workers": 0, "batch_delay_s": 0.0, "memo_compartilhada_mb": 0})"));
  EXPECT_EQ(cfg["grade_colunas"], Json::parse(R"({"ativo": "x", "estilos": {}})"));
  EXPECT_EQ(cfg["mt5_apelidos"], Json::parse(R"({"k": "n"})"));
  EXPECT_EQ(cfg["language"], "en");
  auto k = chaves(cfg);
  EXPECT_EQ(k[k.size() - 2], "extra");
  EXPECT_EQ(k.back(), "batch");
  escrever("settings.json", R"({"mining": 5, "language": ["pt"]})");
  EXPECT_EQ(s::load()["mining"], 5);
  EXPECT_EQ(s::load()["language"], "pt");
}

TEST_F(Settings, InvalidStoredLanguageFollowsTheSystem) {
  for (const char* lang : {"", "fr", "PT"}) {
    const std::string texto = std::string(R"({"language": ")") + lang + "\"}";
    escrever("settings.json", texto);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(s::load()["language"], "en");
    ::setenv("LC_ALL", "pt_PT", 1);
    EXPECT_EQ(s::load()["language"], "pt");
    EXPECT_EQ(arquivo(), texto);
  }
}

TEST_F(Settings, SettingsPathFromEnvironment) {
  ::setenv("QUARNET_SETTINGS", "", 1);
  EXPECT_EQ(s::_path(), (platform::home_dir() / ".quarnet" / "settings.json").string());
  const std::string fundo = (dir / "a" / "b" / "cfg.json").string();
  ::setenv("QUARNET_SETTINGS", fundo.c_str(), 1);
  EXPECT_EQ(s::_path(), fundo);
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_EQ(s::pasta(), (dir / "a" / "b").string());
  ::setenv("QUARNET_SETTINGS", "so_o_nome.json", 1);
  EXPECT_EQ(s::pasta(), "");
}

TEST(Language, LangIdAndLocaleNames) {
  EXPECT_EQ(s::idioma_do_langid(0x0416), "pt");
  EXPECT_EQ(s::idioma_do_langid(0x0816), "pt");
  EXPECT_EQ(s::idioma_do_langid(0x0016), "pt");
  EXPECT_EQ(s::idioma_do_langid(0x0409), "en");
  EXPECT_EQ(s::idioma_do_langid("abc"), "en");
  for (const char* nada : {"C", "POSIX", "C.UTF-8", "posix.x", "", "  "})
    EXPECT_EQ(s::idioma_do_locale(std::string(nada)), std::nullopt) << nada;
  EXPECT_EQ(s::idioma_do_locale(std::nullopt), std::nullopt);
  EXPECT_EQ(s::idioma_do_locale(std::string("ca_ES")), "en");
  EXPECT_EQ(s::idioma_do_locale(std::string("  PT_br  ")), "pt");
  EXPECT_EQ(s::idioma_do_locale(std::string("Portuguese_Brazil")), "pt");
  EXPECT_EQ(s::escolher_idioma("en", "pt"), "en");
  EXPECT_EQ(s::escolher_idioma("fr", "pt"), "pt");
  EXPECT_EQ(s::escolher_idioma("fr", "de"), "en");
}

TEST(Language, SystemLanguageFromEnvironment) {
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  ::setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(s::idioma_do_sistema(), "en");
  ::setenv("LC_ALL", "C", 1);
  EXPECT_EQ(s::idioma_do_sistema(), "pt");
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LANG");
  EXPECT_EQ(s::idioma_do_sistema(), "en");
}

TEST(Merge, ObjectsKeyByKeyOthersWhole) {
  const Json base = Json::parse(R"({"a": {"x": 1, "y": [1, 2]}, "b": 2, "c": {"z": 1}})");
  const Json over = Json::parse(R"({"a": {"y": [3], "w": 0}, "c": 5, "b": {"q": 1}, "d": null})");
  EXPECT_EQ(s::_merge(base, over).dump(), R"({"a":{"x":1,"y":[3],"w":0},"b":{"q":1},"c":5,"d":null})");
  EXPECT_EQ(s::_merge(base, Json::object()), base);
}

TEST_F(Settings, NumbersAreCleaned) {
  struct Caso {
    const char* grupo;
    const char* chave;
    Json dado;
    Json gravado;
  };
  const Caso casos[] = {
      {"mining", "population", 0, 200},         {"mining", "population", 3, 10},
      {"mining", "population", 99999, 5000},    {"mining", "population", 250.9, 250},
      {"mining", "population", "300", 300},     {"mining", "population", " 301 ", 301},
      {"mining", "population", true, 10},       {"mining", "population", 1e300, 5000},
      {"mining", "workers", 100, 64},           {"mining", "workers", -3, 0},
      {"mining", "workers", nullptr, 0},        {"mining", "batch_delay_s", 12, 10.0},
      {"mining", "batch_delay_s", -1, 0.0},     {"mining", "batch_delay_s", 0, 0.0},
      {"mining", "batch_delay_s", "2.5", 2.5},  {"mining", "batch_delay_s", std::nan(""), 10.0},
      {"memory", "cache_entries", 0, 400},      {"memory", "cache_entries", 20, 50},
      {"memory", "cache_entries", 10000, 5000},
      {"mining", "population", "99999999999999999999999", 5000},
      {"mining", "workers", "-99999999999999999999", 0},
      {"mining", "batch_delay_s", "1e400", 10.0},
  };
  for (const auto& c : casos) {
    Json patch;
    patch[c.grupo][c.chave] = c.dado;
    const Json r = s::save(patch);
    EXPECT_EQ(r[c.grupo][c.chave], c.gravado) << c.chave << " " << c.dado.dump();
    EXPECT_EQ(r[c.grupo][c.chave].is_number_float(), c.gravado.is_number_float()) << c.chave;
    EXPECT_EQ(s::load()[c.grupo][c.chave], c.gravado);
  }
  EXPECT_NE(arquivo().find("\"batch_delay_s\": 10.0"), std::string::npos);
}

TEST_F(Settings, UnconvertibleValuesFailAndLeaveTheFile) {
  s::save(Json::object());
  const std::string antes = arquivo();
  for (const Json& patch :
       {Json::parse(R"({"mining": {"population": "abc"}})"), Json::parse(R"({"mining": {"workers": [1]}})"),
        Json::parse(R"({"mining": {"batch_delay_s": "x"}})"),
        Json::parse(R"({"mining": {"population": "3.0"}})"), Json::parse(R"({"mining": 5})"),
        Json::parse(R"({"memory": []})"), Json::parse(R"({"grade_colunas": {"estilos": [1]}})")}) {
    EXPECT_ANY_THROW(s::save(patch)) << patch.dump();
    EXPECT_EQ(arquivo(), antes);
  }
  try {
    s::save(Json::parse(R"({"mining": {"population": "abc"}})"));
  } catch (const i18n::ErroDeTela&) {
    ADD_FAILURE() << "not a screen error";
  } catch (const std::exception&) {
  }
}

TEST_F(Settings, SharedMemoBudgetIsAWholeNumberOfMegabytesWithinItsRange) {
  struct Caso {
    Json dado;
    std::int64_t mb;  // -1: refused
  };
  const Caso casos[] = {
      {nullptr, 0},
      {0, 0},
      {1, 1},
      {512, 512},
      {"  2048 ", 2048},
      {1024.0, 1024},
      {s::MEMO_COMPARTILHADA_MAX_MB, s::MEMO_COMPARTILHADA_MAX_MB},
      {s::MEMO_COMPARTILHADA_MAX_MB + 1, -1},
      {-1, -1},
      {"-5", -1},
      {1.5, -1},
      {std::nan(""), -1},
      {"abc", -1},
      {"1.5", -1},
      {"99999999999999999999999", -1},
      {18446744073709551615u, -1},
      {true, -1},
      {Json::array({1}), -1},
  };
  s::save(Json::object());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.dado.dump());
    const std::string antes = arquivo();
    Json patch;
    patch["mining"]["memo_compartilhada_mb"] = c.dado;
    if (c.mb < 0) {
      try {
        s::save(patch);
        ADD_FAILURE() << "accepted";
      } catch (const py::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("memo_compartilhada_mb"), std::string::npos) << e.what();
      }
      EXPECT_EQ(arquivo(), antes);
      EXPECT_THROW(s::memo_compartilhada_bytes(patch["mining"]), py::ValueError);
      continue;
    }
    EXPECT_EQ(s::save(patch)["mining"]["memo_compartilhada_mb"], c.mb);
    const Json lido = s::load()["mining"];
    EXPECT_EQ(lido["memo_compartilhada_mb"], c.mb);
    const auto bytes = s::memo_compartilhada_bytes(lido);
    if (c.mb == 0) {
      EXPECT_EQ(bytes, std::nullopt);
    } else {
      EXPECT_EQ(bytes, static_cast<std::size_t>(c.mb) << 20);
    }
  }
  // A file from before the key (or a section that is not an object) gives the automatic budget.
  EXPECT_EQ(s::memo_compartilhada_bytes(Json::parse(R"({"population": 200})")), std::nullopt);
  EXPECT_EQ(s::memo_compartilhada_bytes(Json(5)), std::nullopt);
}

TEST_F(Settings, TruthAndChoices) {
  EXPECT_EQ(s::save(Json::parse(
                R"({"appearance": {"reduzir_animacoes": "false"}})"))["appearance"]["reduzir_animacoes"],
            true);
  EXPECT_EQ(
      s::save(Json::parse(R"({"appearance": {"reduzir_animacoes": 0}})"))["appearance"]["reduzir_animacoes"],
      false);
  EXPECT_EQ(s::save(Json::parse(R"({"appearance": "x"})"))["appearance"], "x");
  EXPECT_EQ(s::save(Json::parse(R"({"number_format": "Ponto_decimal"})"))["number_format"], "auto");
  EXPECT_EQ(s::save(Json::parse(R"({"number_format": "espaco_milhar"})"))["number_format"], "espaco_milhar");
}

TEST_F(Settings, LanguageOnSave) {
  s::save(Json::parse(R"({"language": "en"})"));
  EXPECT_EQ(s::save(Json::parse(R"({"language": "fr"})"))["language"], "en");
  s::save(Json::parse(R"({"language": "pt"})"));
  EXPECT_EQ(s::save(Json::parse(R"({"language": ""})"))["language"], "pt");
  fs::remove(settings_);
  ::setenv("LC_ALL", "en_GB", 1);
  EXPECT_EQ(s::save(Json::parse(R"({"language": ""})"))["language"], "en");
  EXPECT_EQ(py::loads(arquivo())["language"], "");
}

TEST_F(Settings, TerminalPath) {
  struct Caso {
    Json dado;
    const char* gravado;
  };
  const Caso casos[] = {
      {"  C:\\MT5\\Terminal64.EXE  ", "C:\\MT5\\Terminal64.EXE"},
      {"C:/prog/terminal.exe", "C:/prog/terminal.exe"},
      {"terminal.exe", "terminal.exe"},
      {"C:terminal64.exe", "C:terminal64.exe"},
      {"C:\\MT5\\outro.exe", ""},
      {"C:\\MT5\\terminal64.exe\\", ""},
      {0, ""},
      {nullptr, ""},
  };
  for (const auto& c : casos)
    EXPECT_EQ(s::save(Json{{"mt5_terminal_path", c.dado}})["mt5_terminal_path"], c.gravado) << c.dado.dump();
}

TEST(TerminalKey, NormalisedLowerCase) {
  EXPECT_EQ(s::chave_do_terminal("  C:/Program Files//MT5/./x/../Terminal64.exe "),
            "c:\\program files\\mt5\\terminal64.exe");
  EXPECT_EQ(s::chave_do_terminal("\\\\Server\\Share\\..\\..\\T.exe"), "\\\\server\\share\\t.exe");
  EXPECT_EQ(s::chave_do_terminal("C:\\..\\a\\"), "c:\\a");
  EXPECT_EQ(s::chave_do_terminal("   "), "");
  EXPECT_EQ(s::chave_do_terminal("..\\a"), "..\\a");
}

TEST_F(Settings, Aliases) {
  const std::string t1 = "C:\\MT5\\terminal64.exe";
  Json p;
  p["mt5_apelidos"][t1] = "  Conta\x01  real\tprincipal  ";
  p["mt5_apelidos"]["C:\\x\\outro.exe"] = "Outro";
  p["mt5_apelidos"]["D:\\T\\terminal.exe"] = 5;
  Json r = s::save(p);
  EXPECT_EQ(r["mt5_apelidos"], Json::parse(R"({"c:\\mt5\\terminal64.exe": "Conta real principal"})"));
  EXPECT_EQ(s::apelido_do_terminal("c:/MT5/TERMINAL64.exe"), "Conta real principal");
  EXPECT_EQ(s::apelido_do_terminal("c:/outro/terminal64.exe"), "");

  Json longo;
  longo["mt5_apelidos"][t1] = std::string(39, 'a') + " " + std::string(10, 'b');
  EXPECT_EQ(s::save(longo)["mt5_apelidos"][s::chave_do_terminal(t1)], std::string(39, 'a'));

  for (const Json& remove : {Json(nullptr), Json("")}) {
    s::save(Json{{"mt5_apelidos", Json{{t1, "volta"}}}});
    EXPECT_EQ(s::save(Json{{"mt5_apelidos", Json{{t1, remove}}}})["mt5_apelidos"], Json::object());
  }
}

TEST_F(Settings, AliasLimitAndStoredAliasesCleaned) {
  Json muitos = Json::object();
  for (int i = 0; i < 64; ++i) muitos[fmt::format("C:\\t{}\\terminal.exe", i)] = fmt::format("n{}", i);
  s::save(Json{{"mt5_apelidos", muitos}});
  Json r = s::save(
      Json{{"mt5_apelidos", Json{{"C:\\t99\\terminal.exe", "novo"}, {"C:\\t3\\terminal.exe", "mudou"}}}});
  EXPECT_EQ(r["mt5_apelidos"].size(), 64u);
  EXPECT_FALSE(r["mt5_apelidos"].contains("c:\\t99\\terminal.exe"));
  EXPECT_EQ(r["mt5_apelidos"]["c:\\t3\\terminal.exe"], "mudou");

  escrever(
      "settings.json",
      R"({"mt5_apelidos": {"C:/A/Terminal.exe": " x ", "C:/b/notepad.exe": "n", "C:/c/terminal.exe": 3}})");
  EXPECT_EQ(s::save(Json::object())["mt5_apelidos"], Json::parse(R"({"c:\\a\\terminal.exe": "x"})"));
}

TEST_F(Settings, GridPresets) {
  Json cols = Json::array();
  for (int i = 0; i < 130; ++i) cols.push_back(Json{{"id", fmt::format("c{}", i)}, {"w", 100}});
  Json gc = Json::parse(R"({"ativo": "meu", "estilos": {
      "vorlith": [{"id": "a"}],
      "  meu  ": [{"id": "a", "w": 0}, {"id": "b", "w": null}, {"id": "c", "w": "x"}, {"id": "d", "w": 30},
                  {"id": "e", "w": 1200}, {"id": "f", "w": "300"}, {"id": "g", "w": "99999999999999999999"}, {"w": 100}, {"id": 5}, 7],
      "nao_lista": {"id": "a"}}})");
  gc["estilos"][std::string(41, 'n')] = Json::array();
  gc["estilos"]["muitas"] = cols;
  const Json r = s::save(Json{{"grade_colunas", gc}})["grade_colunas"];
  EXPECT_EQ(r["ativo"], "meu");
  EXPECT_FALSE(r["estilos"].contains("vorlith"));
  EXPECT_FALSE(r["estilos"].contains("nao_lista"));
  EXPECT_TRUE(r["estilos"].contains(std::string(40, 'n')));
  EXPECT_EQ(r["estilos"]["meu"], Json::parse(R"([{"id": "a", "w": null}, {"id": "b", "w": null},
      {"id": "c", "w": null}, {"id": "d", "w": 48}, {"id": "e", "w": 900}, {"id": "f", "w": 300}, {"id": "g", "w": 900}])"));
  EXPECT_EQ(r["estilos"]["muitas"].size(), 120u);

  const Json so_ativo = s::save(Json::parse(R"({"grade_colunas": {"ativo": "meu"}})"))["grade_colunas"];
  EXPECT_EQ(so_ativo, Json::parse(R"({"ativo": "vorlith", "estilos": {}})"));
}

TEST_F(Settings, AnalyticsAddress) {
  s::save(Json::object());
  const std::string antes = arquivo();
  for (const Json& ruim :
       {Json("ftp://x.com"), Json("http://"), Json("http://a b.com"), Json(nullptr), Json(""),
        Json("http://[::1"), Json("http://[zz]/"), Json("sem esquema"), Json("http://u@:80/")}) {
    try {
      s::save(Json{{"analytics_url", ruim}});
      ADD_FAILURE() << ruim.dump();
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "ajustes.vivo.endereco_invalido");
      EXPECT_EQ(e.status(), 400);
    }
    EXPECT_EQ(arquivo(), antes);
  }
  EXPECT_EQ(s::save(Json{{"analytics_url", "  HTTPS://Exemplo.com/painel?x=1  "}})["analytics_url"],
            "HTTPS://Exemplo.com/painel?x=1");
  EXPECT_EQ(s::_endereco_web("http://[::1]:8080/x"), "http://[::1]:8080/x");
}

TEST_F(Settings, ReleaseServiceAndKeys) {
  const Json padrao_servico = s::defaults()["versao_servico"], padrao_chaves = s::defaults()["versao_chaves"];
  const std::string hex(64, 'a');
  const struct Caso {
    const char* nome;
    Json patch;
    Json servico;
    Json chaves;
  } casos[] = {
      {"endereco aparado", Json{{"versao_servico", "  http://127.0.0.1:9/  "}}, "http://127.0.0.1:9/", padrao_chaves},
      {"endereco vazio", Json{{"versao_servico", " "}}, padrao_servico, padrao_chaves},
      {"endereco de outro tipo", Json{{"versao_servico", 3}}, padrao_servico, padrao_chaves},
      {"chaves que nao sao objeto", Json{{"versao_chaves", "x"}}, padrao_servico, padrao_chaves},
      {"chave em maiusculas e chaves de outra forma",
       Json{{"versao_chaves", {{"2099-1", std::string(64, 'A')}, {"curta", "ab"}, {"", hex}, {"num", 1}}}},
       padrao_servico, [&] {
         Json c = padrao_chaves;
         c["2099-1"] = hex;
         return c;
       }()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove(settings_);
    const Json r = s::save(c.patch);
    EXPECT_EQ(r["versao_servico"], c.servico);
    EXPECT_EQ(r["versao_chaves"], c.chaves);
  }
}

TEST_F(Settings, FileLayoutAndUnknownKeys) {
  const Json r = s::save(Json::parse(R"({"zz_novo": {"b": 1, "a": "ção"}, "asset_colors": {"EURUSD": 3}})"));
  EXPECT_EQ(r["zz_novo"]["a"], "ção");
  const std::string txt = arquivo();
  EXPECT_EQ(txt.rfind("{\n  \"mining\": {\n    \"population\": 200,", 0), 0u) << txt;
  EXPECT_NE(txt.find("\"a\": \"ção\""), std::string::npos);
  EXPECT_NE(txt.find("\"mt5_apelidos\": {},"), std::string::npos);
  EXPECT_EQ(txt.back(), '}');
  EXPECT_EQ(py::loads(txt), py::loads(txt));
  auto k = chaves(py::loads(txt));
  EXPECT_EQ(k.back(), "zz_novo");
}

TEST_F(Settings, EmptyPatchWithoutFileWritesDefaults) {
  const Json r = s::save(Json::object());
  Json gravado = py::loads(arquivo());
  EXPECT_EQ(gravado, s::defaults());
  EXPECT_EQ(r["language"], "pt");
}

TEST_F(Settings, UnreadableFileIsKeptAsideBeforeASave) {
  escrever("settings.json", "{quebrado: sim");
  s::save(Json{{"guia_visto", true}});
  int copias = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string nome = e.path().filename().string();
    if (nome.rfind("settings.json.ilegivel-", 0) == 0) {
      ++copias;
      EXPECT_EQ(quarnet::testing::read_text(e.path()), "{quebrado: sim");
    }
  }
  EXPECT_EQ(copias, 1);
  EXPECT_EQ(py::loads(arquivo())["guia_visto"], true);
  // A readable file is not copied.
  s::save(Json{{"guia_visto", false}});
  int depois = 0;
  for (const auto& e : fs::directory_iterator(dir.path()))
    depois += e.path().filename().string().find(".ilegivel-") != std::string::npos;
  EXPECT_EQ(depois, 1);
}

TEST_F(Settings, FileThatCannotBeOpenedIsNeverReplaced) {
  fs::create_directory(settings_);  // something that exists but cannot be read as a file
  EXPECT_EQ(s::load()["mining"]["population"], 200);
  EXPECT_ANY_THROW(s::save(Json{{"guia_visto", true}}));
  EXPECT_TRUE(fs::is_directory(settings_));
}

TEST_F(Settings, SaveKeepsTheFileAccess) {
  s::save(Json::object());
  ASSERT_EQ(::chmod(settings_.c_str(), 0600), 0);
  s::save(Json{{"guia_visto", true}});
  struct stat st {};
  ASSERT_EQ(::stat(settings_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Settings, ConcurrentSavesLoseNoChangeAndLeaveNoTemporaryFile) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([i] {
      for (int k = 0; k < 10; ++k) s::save(Json{{"asset_colors", Json{{fmt::format("A{}_{}", i, k), i}}}});
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(s::load()["asset_colors"].size(), 80u);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
}

}  // namespace
}  // namespace quarnet::app::teste
