/*
 * Drives settings loading, saving and helper functions against a real settings.json, comparing the
 * document a call returns with the text left on disk. The fixture fixes the system language before
 * a test body runs, because load and save answer with a resolved language. Reads and writes have
 * different contracts: load falls back, cuts or cleans what it finds, while save either stores a
 * cleaned value or throws and leaves the file alone. The last part builds very large or badly
 * shaped documents to check the bounds on both paths, how often the file is read, and that a
 * document within the bounds is written back unchanged.
 */
#include "quarnet/settings/settings.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "../app/app_fixture.hpp"
#include "platform/logging.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/settings/bounds.hpp"

namespace quarnet::app::teste {
namespace {

using py::Json;
namespace s = settings;
namespace fs = std::filesystem;

class Settings : public ComPasta {
 protected:
  // The base runs first so that its folder exists. The language variable comes after it, because
  // an empty or unknown stored language is resolved from LC_ALL, and a test expecting "pt" would
  // otherwise depend on the machine's locale.
  void SetUp() override {
    ComPasta::SetUp();
    ::setenv("LC_ALL", "pt_BR.UTF-8", 1);  // a known system language
  }
  // The variable is process-wide, so it is dropped here. Tests that set another value for LC_ALL
  // rely on this to keep it from reaching the next one.
  void TearDown() override {
    ::unsetenv("LC_ALL");
    ComPasta::TearDown();
  }
  std::string arquivo() { return ler("settings.json"); }
};

// Lists the keys in iteration order, which lets tests compare the order of members as well as
// their presence.
std::vector<std::string> chaves(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// The whole folder is removed, not just the file. A load must create the folder again but write no
// file, so a mere read never turns the defaults into stored choices. The "pt" comes from the
// LC_ALL set in SetUp.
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

// Covers valid JSON that is not an object, broken JSON, a byte that is not UTF-8 and a leading
// byte order mark. Each gives the defaults with the system's language, and the text on disk must
// survive the load, since it may be all that is left of the user's settings.
TEST_F(Settings, UnusableFilesGiveDefaults) {
  for (const std::string texto : {"[]", "5", "\"x\"", "null", "{no", "{\"a\": \"\xff\"}", "\xEF\xBB\xBF{}"}) {
    escrever("settings.json", texto);
    Json esperado = s::defaults();
    esperado["language"] = "pt";
    EXPECT_EQ(s::load(), esperado) << texto;
    EXPECT_EQ(arquivo(), texto);
  }
}

// Stored members go over the defaults one by one, so a mining group holding just population still
// gets its other three members. Keys unknown to the defaults follow the known ones in file order,
// here "extra" then "batch", and the bare NaN does not make the file unreadable.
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
  // On a read, a section of another type replaces the default section as it stands, so readers of
  // load() can meet the number 5 where an object is expected. A language that is not text falls
  // back to the system's.
  escrever("settings.json", R"({"mining": 5, "language": ["pt"]})");
  EXPECT_EQ(s::load()["mining"], 5);
  EXPECT_EQ(s::load()["language"], "pt");
}

// Only the exact stored codes count, so "PT" in capitals is as invalid as "fr". LC_ALL changes
// between two loads of the same file and the answer changes with it: the language is resolved at
// each load and must not be kept along with the parsed file.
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

// An empty variable counts as unset and gives the path under the home folder. Asking for the path
// also creates the missing parent folders, as a/b shows. A bare file name has no folder part, so
// pasta() is empty then.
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

// The first three identifiers differ in their upper bits but share the low ten, 0x016, which name
// the primary language: 0x0416 and 0x0816 both mask to 0x016, while 0x0409 masks to 0x009. A value
// that is not a number gives "en".
TEST(Language, LangIdAndLocaleNames) {
  EXPECT_EQ(s::idioma_do_langid(0x0416), "pt");
  EXPECT_EQ(s::idioma_do_langid(0x0816), "pt");
  EXPECT_EQ(s::idioma_do_langid(0x0016), "pt");
  EXPECT_EQ(s::idioma_do_langid(0x0409), "en");
  EXPECT_EQ(s::idioma_do_langid("abc"), "en");
  // No value means that the name says nothing about a language, so the caller can ask its next
  // source. That differs from "en", the answer for a real language without a translation, such as
  // ca_ES.
  for (const char* nada : {"C", "POSIX", "C.UTF-8", "posix.x", "", "  "})
    EXPECT_EQ(s::idioma_do_locale(std::string(nada)), std::nullopt) << nada;
  EXPECT_EQ(s::idioma_do_locale(std::nullopt), std::nullopt);
  EXPECT_EQ(s::idioma_do_locale(std::string("ca_ES")), "en");
  EXPECT_EQ(s::idioma_do_locale(std::string("  PT_br  ")), "pt");
  EXPECT_EQ(s::idioma_do_locale(std::string("Portuguese_Brazil")), "pt");
  // The stored choice wins if it is supported, then the system's language, then "en" when neither
  // is.
  EXPECT_EQ(s::escolher_idioma("en", "pt"), "en");
  EXPECT_EQ(s::escolher_idioma("fr", "pt"), "pt");
  EXPECT_EQ(s::escolher_idioma("fr", "de"), "en");
}

// LC_ALL comes before LANG, but "C" carries no language and lets LANG decide. With all three
// variables unset the answer is "en". The unsetting also leaves the environment clean for later
// tests.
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

// Objects merge recursively and everything else is replaced whole: the array [1, 2] becomes [3],
// and the number in "b" gives way to an object. A null is stored as a value and deletes nothing.
// The dumps are compared as text to pin the order too: "b" stays before "c" although the patch
// lists them the other way round.
TEST(Merge, ObjectsKeyByKeyOthersWhole) {
  const Json base = Json::parse(R"({"a": {"x": 1, "y": [1, 2]}, "b": 2, "c": {"z": 1}})");
  const Json over = Json::parse(R"({"a": {"y": [3], "w": 0}, "c": 5, "b": {"q": 1}, "d": null})");
  EXPECT_EQ(s::_merge(base, over).dump(), R"({"a":{"x":1,"y":[3],"w":0},"b":{"q":1},"c":5,"d":null})");
  EXPECT_EQ(s::_merge(base, Json::object()), base);
}

// These numbers are converted and clamped instead of refused. For population, 0 counts as not
// given and returns the default 200, while 3 rises to the minimum 10 and 99999 drops to 5000.
// Fractions are cut (250.9 gives 250), text is trimmed and parsed, and true counts as 1 before the
// clamp, giving 10. Numbers too large for an integer must clamp by their sign, not wrap or throw.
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
    // Json compares 10 and 10.0 as equal, so the check above would accept an integer where a
    // decimal belongs. The stored kind has to be compared on its own.
    EXPECT_EQ(r[c.grupo][c.chave].is_number_float(), c.gravado.is_number_float()) << c.chave;
    EXPECT_EQ(s::load()[c.grupo][c.chave], c.gravado);
  }
  // The last case left 10.0 in the file. It must be written with its decimal part, or the next
  // read would give an integer.
  EXPECT_NE(arquivo().find("\"batch_delay_s\": 10.0"), std::string::npos);
}

// Text that is no integer, even "3.0" for a whole-number field, and lists in place of numbers or
// groups make the save throw. The file is saved once beforehand so that there is real content to
// compare: a failed save may not write even the parts of the patch that were good.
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
  // A number that cannot be parsed raises an ordinary exception, unlike a group of the wrong type
  // or a broken bound, which raise the translated screen error.
  try {
    s::save(Json::parse(R"({"mining": {"population": "abc"}})"));
  } catch (const i18n::ErroDeTela&) {
    ADD_FAILURE() << "not a screen error";
  } catch (const std::exception&) {
  }
}

// Unlike the other mining numbers, this one is never clamped: a value outside 0 to the maximum, a
// fraction, NaN or a boolean is refused with an error that names the key. Whole-valued decimals
// and trimmed text pass, so 1024.0 gives 1024, but the text "1.5" does not.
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
      // The conversion to bytes checks the value itself, so a bad number that reached the file by
      // another way than save is refused here as well.
      EXPECT_THROW(s::memo_compartilhada_bytes(patch["mining"]), py::ValueError);
      continue;
    }
    EXPECT_EQ(s::save(patch)["mining"]["memo_compartilhada_mb"], c.mb);
    const Json lido = s::load()["mining"];
    EXPECT_EQ(lido["memo_compartilhada_mb"], c.mb);
    // Zero means an automatic budget and comes back as no value, so callers must not read it as a
    // budget of zero bytes. Other values are shifted by 20 bits: 512 megabytes become 536870912
    // bytes.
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

// Truth follows the value's emptiness, not its wording: the text "false" is not empty and
// therefore stores true, while the number 0 stores false. A number format outside the known
// choices becomes "auto" instead of failing.
TEST_F(Settings, TruthAndChoices) {
  EXPECT_EQ(s::save(Json::parse(
                R"({"appearance": {"reduzir_animacoes": "false"}})"))["appearance"]["reduzir_animacoes"],
            true);
  EXPECT_EQ(
      s::save(Json::parse(R"({"appearance": {"reduzir_animacoes": 0}})"))["appearance"]["reduzir_animacoes"],
      false);
  // The group of another type is refused (its readers take an object), not stored as sent.
  EXPECT_THROW(s::save(Json::parse(R"({"appearance": "x"})")), i18n::ErroDeTela);
  EXPECT_EQ(s::save(Json::parse(R"({"number_format": "Ponto_decimal"})"))["number_format"], "auto");
  EXPECT_EQ(s::save(Json::parse(R"({"number_format": "espaco_milhar"})"))["number_format"], "espaco_milhar");
}

// An unknown or empty language in a patch keeps the one already stored. Once the file is gone
// there is nothing to keep: the empty text is written as it is, and the returned document shows
// the system's language in its place. The file and the returned document therefore differ on
// purpose.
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

// The path is trimmed and kept only if its last part is terminal.exe or terminal64.exe in any
// letter case. Either slash or a drive's colon ends the folder part, so "C:terminal64.exe" passes,
// while a trailing slash leaves an empty last part. Anything refused is stored as empty text,
// without an error.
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

// Two spellings of one path must give the same key, because aliases are looked up by it. Slashes
// are unified and doubled ones joined, "." and ".." are resolved and the case is lowered:
// "MT5/./x/../Terminal64.exe" ends as "mt5\terminal64.exe". A ".." cannot climb above a drive or a
// network share, but one that starts a relative path stays.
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
  // The 50 characters are cut to 40, which leaves a space at the end, and that space is then
  // trimmed. The result is 39 characters, so the trim has to come after the cut.
  longo["mt5_apelidos"][t1] = std::string(39, 'a') + " " + std::string(10, 'b');
  EXPECT_EQ(s::save(longo)["mt5_apelidos"][s::chave_do_terminal(t1)], std::string(39, 'a'));

  // Null and empty text both remove an alias. It is stored again in each round so that there is
  // something to remove.
  for (const Json& remove : {Json(nullptr), Json("")}) {
    s::save(Json{{"mt5_apelidos", Json{{t1, "volta"}}}});
    EXPECT_EQ(s::save(Json{{"mt5_apelidos", Json{{t1, remove}}}})["mt5_apelidos"], Json::object());
  }
}

// With 64 aliases stored, a new one is dropped quietly while a change to an existing one still
// applies, even though the new one comes first in the patch. A patch that alone carries far too
// many, such as 300, is refused instead.
TEST_F(Settings, AliasLimitAndStoredAliasesCleaned) {
  Json muitos = Json::object();
  for (int i = 0; i < 64; ++i) muitos[fmt::format("C:\\t{}\\terminal.exe", i)] = fmt::format("n{}", i);
  s::save(Json{{"mt5_apelidos", muitos}});
  Json r = s::save(
      Json{{"mt5_apelidos", Json{{"C:\\t99\\terminal.exe", "novo"}, {"C:\\t3\\terminal.exe", "mudou"}}}});
  EXPECT_EQ(r["mt5_apelidos"].size(), 64u);
  EXPECT_FALSE(r["mt5_apelidos"].contains("c:\\t99\\terminal.exe"));
  EXPECT_EQ(r["mt5_apelidos"]["c:\\t3\\terminal.exe"], "mudou");

  // Aliases already in the file are cleaned at the next save, even by an empty patch. The key is
  // normalised and the text trimmed, and the entries with another program or a number go.
  escrever(
      "settings.json",
      R"({"mt5_apelidos": {"C:/A/Terminal.exe": " x ", "C:/b/notepad.exe": "n", "C:/c/terminal.exe": 3}})");
  EXPECT_EQ(s::save(Json::object())["mt5_apelidos"], Json::parse(R"({"c:\\a\\terminal.exe": "x"})"));
}

// Preset names are trimmed and cut to 40 characters, and the name "vorlith" is not accepted for a
// stored preset. Widths are clamped to 48 to 900, so 30 gives 48 and 1200 gives 900, while 0, null
// and text that is no number become null. Columns without a text id are dropped, and a preset
// keeps at most 120 columns.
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

  // A grid group that is sent replaces the stored one whole. With no presets in this patch, "meu"
  // names nothing any more and the active preset falls back to "vorlith".
  const Json so_ativo = s::save(Json::parse(R"({"grade_colunas": {"ativo": "meu"}})"))["grade_colunas"];
  EXPECT_EQ(so_ativo, Json::parse(R"({"ativo": "vorlith", "estilos": {}})"));
}

// An address needs http or https and a host that parses, so a user part with an empty host or an
// unclosed bracket fails. Null and empty text are refused as well, so this setting cannot be
// cleared by a patch. The status is 400, where a broken bound gives 422. A good address is trimmed
// but keeps its letter case.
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

// Bad values here fall back to the defaults instead of raising an error. Keys go over the default
// ones: the 64 hexadecimal digits are lowered and added, while a short key, an empty name and a
// number are skipped.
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
    // Without a file each case starts from the defaults. Otherwise an address or key saved by one
    // case would remain and show up in the next.
    std::filesystem::remove(settings_);
    const Json r = s::save(c.patch);
    EXPECT_EQ(r["versao_servico"], c.servico);
    EXPECT_EQ(r["versao_chaves"], c.chaves);
  }
}

// Fixes the file's form: two spaces of indent, known keys in the order of the defaults, unknown
// ones at the end, letters such as "ç" written as they are instead of escaped, and no newline
// after the last brace. The search from position 0 that must return 0 is a test of the prefix.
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

// The file gets the defaults exactly, so the resolved language appears in the returned document
// and is not stored as if the user had chosen it.
TEST_F(Settings, EmptyPatchWithoutFileWritesDefaults) {
  const Json r = s::save(Json::object());
  Json gravado = py::loads(arquivo());
  EXPECT_EQ(gravado, s::defaults());
  EXPECT_EQ(r["language"], "pt");
}

// A save over a file that cannot be parsed starts from the defaults and would destroy the old
// text. A copy with its bytes unchanged is therefore put beside it first. Exactly one is expected,
// and a later save over a readable file adds none.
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

// Here the content could not be read at all, so no copy can be made either. A load still answers
// with the defaults, but a save has to throw and not replace something it never saw.
TEST_F(Settings, FileThatCannotBeOpenedIsNeverReplaced) {
  fs::create_directory(settings_);  // something that exists but cannot be read as a file
  EXPECT_EQ(s::load()["mining"]["population"], 200);
  EXPECT_ANY_THROW(s::save(Json{{"guia_visto", true}}));
  EXPECT_TRUE(fs::is_directory(settings_));
}

// The permissions are narrowed after the first save and must outlast the second. A save that put a
// newly created file in place without copying the mode would open the settings to other users
// again.
TEST_F(Settings, SaveKeepsTheFileAccess) {
  s::save(Json::object());
  ASSERT_EQ(::chmod(settings_.c_str(), 0600), 0);
  s::save(Json{{"guia_visto", true}});
  struct stat st {};
  ASSERT_EQ(::stat(settings_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Eight threads save ten different keys each, so 80 must remain. A save reads, merges and writes,
// and two that overlapped without a lock would each drop the other's key. A leftover temporary
// file would show by its extension.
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


// ---- bounds -------------------------------------------------------------------------------------

// A map of `n` members "<prefix><i>" -> value.
Json mapa(std::size_t n, const std::string& prefixo, const Json& valor = 1) {
  Json m = Json::object();
  // Appends straight to the ordered object's storage. A normal insertion searches the existing
  // members first, which grows quadratic at the 100,000 members used below. Nothing checks for
  // duplicates on this path, so the keys must differ, as the running number ensures.
  auto& membros = m.get_ref<Json::object_t&>();
  for (std::size_t i = 0; i < n; ++i) membros.emplace_back(prefixo + std::to_string(i), valor);
  return m;
}

// Wraps the number 1 in the given count of objects: aninhado(2) is {"x": {"x": 1}}.
Json aninhado(int niveis) {
  Json v = 1;
  for (int i = 0; i < niveis; ++i) v = Json{{"x", v}};
  return v;
}

// Log handler that keeps the messages for a test to read. The mutex guards the list against a
// thread that logs while the test reads, and copia() hands out a copy so that the caller needs no
// lock.
class Anotados : public platform::log::Handler {
 public:
  void emit(const platform::log::Record& r) override {
    std::lock_guard g(mu);
    linhas.push_back(r.message());
  }
  std::vector<std::string> copia() {
    std::lock_guard g(mu);
    return linhas;
  }
  std::mutex mu;
  std::vector<std::string> linhas;
};

// Beyond a bound a save throws and writes nothing, so the user learns what was too much instead of
// losing part of it. Each case pins the kind of refusal (count, shape, size or depth) and the key
// it names. For unknown keys that is the first one too many: k0 to k63 fit, so k64 is named.
TEST_F(Settings, SavesBeyondTheBoundsAreRefusedNamingTheKey) {
  s::save(Json{{"asset_colors", Json{{"EURUSD", 3}}}, {"zz_meu", "x"}});
  const std::string antes = arquivo();
  Json estilos = Json::object();
  for (int i = 0; i < 257; ++i) estilos["p" + std::to_string(i)] = Json::array({Json{{"id", "net"}}});
  const struct {
    const char* nome;
    Json patch;
    const char* chave;  // the translation key of the refusal
    const char* nomeada;
  } casos[] = {
      {"100,000 colours", Json{{"asset_colors", mapa(100000, "SYM")}}, "ajustes.limite.entradas", "asset_colors"},
      {"100,000 unknown keys", mapa(100000, "k"), "ajustes.limite.outras", "k64"},
      {"a long asset name", Json{{"asset_colors", Json{{std::string(65, 'A'), 1}}}}, "ajustes.limite.forma", "asset_colors"},
      {"a colour that is an object", Json{{"asset_colors", Json{{"EURUSD", Json{{"a", 1}}}}}}, "ajustes.limite.forma",
       "asset_colors"},
      {"a long colour text", Json{{"asset_colors", Json{{"EURUSD", std::string(65, 'c')}}}}, "ajustes.limite.forma",
       "asset_colors"},
      {"colours beyond their bytes", Json{{"asset_colors", mapa(4000, std::string(60, 'S'), std::string(60, 'c'))}},
       "ajustes.limite.tamanho", "asset_colors"},
      {"a large unknown value", Json{{"zz_grande", std::string(5000, 'x')}}, "ajustes.limite.tamanho", "zz_grande"},
      {"a deep unknown value", Json{{"zz_fundo", aninhado(8)}}, "ajustes.limite.fundo", "zz_fundo"},
      {"a long unknown name", Json{{std::string(100, 'n'), std::string(4000, 'x')}}, "ajustes.limite.tamanho",
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn…"},
      {"100,000 mining members", Json{{"mining", mapa(100000, "m")}}, "ajustes.limite.tamanho", "mining"},
      {"257 column presets", Json{{"grade_colunas", Json{{"estilos", estilos}}}}, "ajustes.limite.entradas",
       "grade_colunas.estilos"},
      {"a long terminal path", Json{{"mt5_terminal_path", std::string(5000, 'p') + "\\terminal64.exe"}},
       "ajustes.limite.tamanho", "mt5_terminal_path"},
      {"300 aliases", Json{{"mt5_apelidos", mapa(300, "c:\\t", "x")}}, "ajustes.limite.entradas", "mt5_apelidos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    try {
      s::save(c.patch);
      ADD_FAILURE() << "saved";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), c.chave);
      EXPECT_EQ(e.status(), 422);
      EXPECT_EQ(e.valores()["chave"], c.nomeada);
      // The key must appear in the finished sentence too, not just among its values, or the person
      // reading it could not tell which setting was refused.
      EXPECT_NE(e.texto().find(c.nomeada), std::string::npos) << e.texto();
    }
    EXPECT_EQ(arquivo(), antes);
  }
}

TEST_F(Settings, BoundsHoldForWhatIsStoredAndThePatchTogether) {
  // At the bound a map is taken; one more entry, sent now or stored before, is refused.
  ASSERT_NO_THROW(s::save(Json{{"asset_colors", mapa(4000, "A")}}));
  // 4000 stored entries and 96 sent ones make exactly 4096, which is still taken. The check has to
  // count the merged map: the single entry sent next is tiny by itself, yet it is the 4097th.
  ASSERT_NO_THROW(s::save(Json{{"asset_colors", mapa(96, "B")}}));
  EXPECT_EQ(s::load()["asset_colors"].size(), 4096u);
  const std::string antes = arquivo();
  try {
    s::save(Json{{"asset_colors", Json{{"C0", 1}}}});
    ADD_FAILURE() << "saved";
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "ajustes.limite.entradas");
    EXPECT_EQ(e.valores()["chave"], "asset_colors");
  }
  EXPECT_EQ(arquivo(), antes);
  // Entries already stored can change, and a removed choice (null) stays a member.
  EXPECT_EQ(s::save(Json{{"asset_colors", Json{{"A0", 7}, {"A1", nullptr}}}})["asset_colors"]["A0"], 7);

  // Unknown keys share one limit of 64. The patch with u_mais would add a 65th and fails, while u3
  // already has its place and can change.
  ASSERT_NO_THROW(s::save(mapa(64, "u")));
  EXPECT_THROW(s::save(Json{{"u_mais", 1}}), i18n::ErroDeTela);
  EXPECT_NO_THROW(s::save(Json{{"u3", "changed"}}));
}

TEST_F(Settings, OversizedFileIsCutWhereItIsRead) {
  // What an older build let a device or a local program store.
  Json grande = Json{{"mining", Json{{"population", 300}}}, {"asset_colors", mapa(100000, "SYM")}};
  auto& membros = grande.get_ref<Json::object_t&>();
  const Json outras = mapa(100000, "k");
  for (auto it = outras.begin(); it != outras.end(); ++it) membros.emplace_back(it.key(), *it);
  // The language is put behind the 100,000 unknown keys on purpose. The cut drops the unknown keys
  // from k64 on but must go on reading, so that known settings found later still count.
  membros.emplace_back("language", "en");
  escrever("settings.json", py::dumps(grande));
  auto anotados = std::make_shared<Anotados>();
  auto& logger = platform::log::get_logger("quarnet.settings");
  logger.add_handler(anotados);

  const Json cfg = s::load();
  EXPECT_EQ(cfg["asset_colors"].size(), s::kAssetColors.entries);
  EXPECT_EQ(cfg["asset_colors"].begin().key(), "SYM0");
  EXPECT_TRUE(cfg["asset_colors"].contains("SYM4095"));
  EXPECT_FALSE(cfg["asset_colors"].contains("SYM4096"));
  EXPECT_EQ(cfg["mining"]["population"], 300);
  EXPECT_EQ(cfg["language"], "en");
  EXPECT_TRUE(cfg.contains("k63"));
  EXPECT_FALSE(cfg.contains("k64"));
  // Written back cut, so that later reads pay for the bounded file; the cut told once.
  const std::string cortado = arquivo();
  EXPECT_LT(cortado.size(), s::kMaxDocumentBytes);
  EXPECT_EQ(py::loads(cortado)["asset_colors"].size(), s::kAssetColors.entries);
  // The second load has to find nothing left to cut: same document, same bytes, and no second
  // message in the log.
  EXPECT_EQ(s::load(), cfg);
  EXPECT_EQ(arquivo(), cortado);
  const auto linhas = anotados->copia();
  // The handler comes off before the assertion below, which leaves the test at once if it fails
  // and would leave the handler on the shared logger.
  logger.remove_handler(anotados);
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_NE(linhas[0].find("asset_colors: 4096 de 100000 entradas mantidas"), std::string::npos) << linhas[0];
  EXPECT_NE(linhas[0].find("64 de 100000 mantidas"), std::string::npos) << linhas[0];
  // A save over such a file keeps the bounded part and the patch.
  escrever("settings.json", py::dumps(grande));
  const Json r = s::save(Json{{"guia_visto", true}});
  EXPECT_EQ(r["asset_colors"].size(), s::kAssetColors.entries);
  EXPECT_EQ(r["guia_visto"], true);
}

// A read drops the smallest part that breaks a bound, where a save would refuse the whole patch.
// The mining group loses "lixo" but keeps its population, the colours lose the overlong name and
// the list value, and the overlong path returns to its default. The active preset "p1" is among
// the first presets and survives the cut.
TEST_F(Settings, OversizedValuesOfAFileAreCutToTheirBounds) {
  Json estilos = Json::object();
  for (int i = 0; i < 300; ++i) estilos["p" + std::to_string(i)] = Json::array({Json{{"id", "net"}, {"w", 60}}});
  Json gravado = {
      {"mining", Json{{"population", 300}, {"lixo", std::string(20000, 'x')}}},
      {"mt5_terminal_path", std::string(5000, 'p')},
      {"asset_colors", Json{{"EURUSD", 2}, {std::string(70, 'L'), 1}, {"GBPUSD", Json::array({1})}, {"USDJPY", 4}}},
      {"grade_colunas", Json{{"ativo", "p1"}, {"estilos", estilos}}},
      {"zz_fundo", aninhado(9)},
      {"zz_ok", "fica"},
  };
  escrever("settings.json", py::dumps(gravado));
  const Json cfg = s::load();
  EXPECT_EQ(cfg["mining"]["population"], 300);
  EXPECT_FALSE(cfg["mining"].contains("lixo"));
  EXPECT_EQ(cfg["mt5_terminal_path"], "");  // the default again
  EXPECT_EQ(cfg["asset_colors"], (Json{{"EURUSD", 2}, {"USDJPY", 4}}));
  EXPECT_EQ(cfg["grade_colunas"]["estilos"].size(), s::kMaxPresets);
  EXPECT_EQ(cfg["grade_colunas"]["ativo"], "p1");
  EXPECT_FALSE(cfg.contains("zz_fundo"));
  EXPECT_EQ(cfg["zz_ok"], "fica");
}

// However a file was left (by an older build, by hand), a later save that is itself within the
// bounds succeeds: what is read is brought within what a save checks, written back once.
TEST_F(Settings, AfterAnyFileASaveWithinTheBoundsSucceeds) {
  const auto com = [](const char* chave, Json v) { return py::dumps(Json{{chave, std::move(v)}}); };
  // Built as text, because a Json object holds a key just once and could not express the
  // repetition.
  std::string repetidas = "{\"asset_colors\": {";
  for (int i = 0; i < 20000; ++i) repetidas += "\"EURUSD\": " + std::to_string(i % 16) + ", ";
  repetidas += "\"EURUSD\": 3}}";
  const struct {
    const char* nome;
    std::string texto;
    const char* mantida;  // a member of the section the cut keeps ("" for none)
  } casos[] = {
      {"mining of many members", com("mining", mapa(100000, "k")), "k0"},
      {"appearance of many members", com("appearance", mapa(100000, "k")), "k0"},
      {"grid of many members", com("grade_colunas", mapa(100000, "k")), "k0"},
      {"mining just under its bound", com("mining", Json{{"lixo", std::string(s::kMaxSectionBytes - 40, 'x')}}), ""},
      {"mining not an object", R"({"mining": 5, "memory": null})", ""},
      {"repeated keys", repetidas, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    escrever("settings.json", c.texto);
    const Json lido = s::load();
    const std::string depois = arquivo();
    EXPECT_LE(depois.size(), s::kMaxDocumentBytes);
    Json r;
    // Bounds are checked on the stored part and the patch together. If a load left even slightly
    // more than a save accepts, this one small change would fail, and so would every later one.
    EXPECT_NO_THROW(r = s::save(Json{{"language", "en"}}));
    EXPECT_EQ(r["language"], "en");
    // This holds also for the file with 5 and null in these places: after a save both groups are
    // objects again.
    EXPECT_TRUE(r["mining"].is_object());
    EXPECT_TRUE(r["memory"].is_object());
    EXPECT_EQ(py::loads(arquivo())["language"], "en");
    // Cases with a kept member show that the cut trims a section and does not drop it whole. The
    // section's name is taken from the first key of the case's own text.
    if (*c.mantida) {
      const std::string secao = py::loads(c.texto).begin().key();
      EXPECT_TRUE(lido[secao].contains(c.mantida)) << secao;
    }
  }
  // Read as it stands, the repeated keys' last value counts, and the file is written again small.
  escrever("settings.json", repetidas);
  EXPECT_EQ(s::load()["asset_colors"], (Json{{"EURUSD", 3}}));
  EXPECT_LT(arquivo().size(), 4096u);
}

// A group of settings sent as something else than an object is refused in words, naming it; the
// file stays as it was.
TEST_F(Settings, AGroupOfTheWrongTypeIsRefusedNamingIt) {
  s::save(Json{{"appearance", Json{{"theme", "dark"}}}});
  const std::string antes = arquivo();
  const struct {
    const char* patch;
    const char* chave;
  } casos[] = {
      {R"({"mining": null})", "mining"},   {R"({"mining": 1})", "mining"},     {R"({"mining": []})", "mining"},
      {R"({"mining": "x"})", "mining"},    {R"({"memory": null})", "memory"},  {R"({"memory": [1]})", "memory"},
      {R"({"appearance": null})", "appearance"}, {R"({"grade_colunas": null})", "grade_colunas"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.patch);
    try {
      s::save(py::loads(c.patch));
      ADD_FAILURE() << "saved";
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.status(), 422);
      EXPECT_EQ(e.chave(), "ajustes.secao_invalida");
      EXPECT_EQ(e.valores()["chave"], c.chave);
    } catch (const std::exception& e) {
      // A different exception fails the test as well, because the user would get no translated
      // text naming the group.
      ADD_FAILURE() << "not refused in words: " << e.what();
    }
    EXPECT_EQ(arquivo(), antes);
  }
}

// Every request and job reads the settings: a file is read and parsed once per change of it, and a
// change (a save, an edit by hand of the same length) is seen at the next read.
TEST_F(Settings, TheFileIsReadOncePerChange) {
  Json patch = {{"asset_colors", mapa(4000, "SYM", 7)}, {"appearance", Json{{"theme", "dark"}}}};
  s::save(patch);
  // Loads once before the counter is taken, so that the reading that follows the save is not
  // counted among the 50 loads below.
  s::load();
  const std::uint64_t antes = s::test_leituras();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(s::load()["appearance"]["theme"], "dark");
  EXPECT_EQ(s::test_leituras(), antes);
  std::string texto = arquivo();
  texto.replace(texto.find("\"dark\""), 6, "\"dusk\"");  // the same length, within the same instant
  escrever("settings.json", texto);
  EXPECT_EQ(s::load()["appearance"]["theme"], "dusk");
  s::save(Json{{"appearance", Json{{"theme", "light"}}}});
  EXPECT_EQ(s::load()["appearance"]["theme"], "light");
  EXPECT_EQ(s::load_pronto()->at("asset_colors").size(), 4000u);
  // Two changes, the edit by hand and the save, cost two readings in all, however many loads came
  // between.
  EXPECT_EQ(s::test_leituras(), antes + 2);
}

TEST_F(Settings, SettingsWithinTheBoundsAreUnchangedByteForByte) {
  Json estilos = Json::object();
  estilos["meu"] = Json::array({Json{{"id", "net"}, {"w", 120}}, Json{{"id", "pf"}, {"w", nullptr}}});
  const Json patch = {
      {"mining", Json{{"population", 500}, {"batch_delay_s", 0.25}}},
      {"appearance", Json{{"theme", "dark"}}},
      {"language", "en"},
      {"mt5_terminal_path", "C:\\MT5\\terminal64.exe"},
      {"mt5_apelidos", Json{{"C:\\MT5\\terminal64.exe", "Conta ção"}}},
      {"asset_colors", Json{{"EURUSD", 3}, {"XAUUSD", nullptr}, {"US500", 11}}},
      {"grade_colunas", Json{{"ativo", "meu"}, {"estilos", estilos}}},
      {"zz_meu", Json{{"b", Json::array({1, 2.5, "três"})}, {"a", true}}},
  };
  s::save(patch);
  const std::string texto = arquivo();
  // As the build before the bounds wrote it: every key, in the stored order.
  EXPECT_EQ(texto.rfind("{\n  \"mining\": {\n    \"population\": 500,", 0), 0u) << texto;
  EXPECT_NE(texto.find("\"asset_colors\": {\n    \"EURUSD\": 3,\n    \"XAUUSD\": null,\n    \"US500\": 11\n  },"),
            std::string::npos)
      << texto;
  escrever("settings.json", texto);
  // The text was just written again as it was, and the time is taken after that. Since nothing
  // needs cutting, the load may not write at all: even a rewrite with the same bytes would move
  // the time.
  const auto antes = fs::last_write_time(settings_);
  const Json lido = s::load();
  EXPECT_EQ(lido["zz_meu"], patch["zz_meu"]);
  EXPECT_EQ(arquivo(), texto);
  EXPECT_EQ(fs::last_write_time(settings_), antes);
  s::save(Json::object());
  EXPECT_EQ(arquivo(), texto);
  // Sending the same patch twice must change nothing. The alias is the delicate part: its path is
  // stored in lower case, so the second save has to find that key again and not add another.
  s::save(patch);
  EXPECT_EQ(arquivo(), texto);
}

}  // namespace
}  // namespace quarnet::app::teste
