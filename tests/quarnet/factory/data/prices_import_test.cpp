// CSV import into the price-data folder and the name and path guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/import.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/errors.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarnet::factory::data;
using quarnet::i18n::ErroDeTela;
using quarnet::testing::read_text;
using quarnet::testing::TempDir;
using quarnet::testing::write_text;

// n bars `step_min` minutes apart from 2024-01-02 10:00, in the terminal's layout.
std::string bars_csv(int n, int step_min, double base = 1.0) {
  std::string s = "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\n";
  for (int i = 0; i < n; ++i) {
    int m = 600 + i * step_min;
    char line[128];
    std::snprintf(line, sizeof line, "2024.01.02\t%02d:%02d:00\t%g\t%g\t%g\t%g\t10\n", m / 60, m % 60, base + i,
                  base + i + 1, base + i - 1, base + i + 0.5);
    s += line;
  }
  return s;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Import, UploadWritesTheProgramsFileAndRemovesTheStagedOne) {
  TempDir dir;
  ImportResult r = save_upload("EURUSD_M5.csv", bars_csv(12, 5), dir.path());
  EXPECT_EQ(to_json(r).dump(), R"({"name":"EURUSD_M5","path":")" + (dir / "EURUSD_M5.csv").string() +
                                   R"(","symbol":"EURUSD","timeframe":"M5","bars":12,"date_from":"2024-01-02","date_to":"2024-01-02"})");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"EURUSD_M5.csv"});
  EXPECT_EQ(read_text(dir / "EURUSD_M5.csv").substr(0, 37), "Date,Time,Open,High,Low,Close,Volume\r");

  ImportResult h1 = save_upload("EURUSD_M5.csv", bars_csv(12, 5), dir.path(), "H1");
  EXPECT_EQ(h1.name, "EURUSD_H1");
  EXPECT_EQ(h1.bars, 1);
  ImportResult same = save_upload("EURUSD_M5.csv", bars_csv(12, 5, 50.0), dir.path(), "M5");
  EXPECT_EQ(same.bars, 12);  // no resampling; replaces the first file
  EXPECT_EQ(read_ohlcv(dir / "EURUSD_M5.csv").open[0], 50.0);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"EURUSD_H1.csv", "EURUSD_M5.csv"}));

  // A target finer than the file's own step is not refused: one bar per source bar, named by the target.
  ImportResult m1 = save_upload("EURUSD_M5.csv", bars_csv(12, 5), dir.path(), "M1");
  EXPECT_EQ(m1.name, "EURUSD_M1");
  EXPECT_EQ(m1.timeframe, "M1");
  EXPECT_EQ(m1.bars, 12);
  const Ohlcv fine = read_ohlcv(dir / "EURUSD_M1.csv");
  EXPECT_EQ(fine.close.front(), 1.5);
  EXPECT_EQ(fine.close.back(), 12.5);
}

TEST(Import, NamesAndSymbols) {
  TempDir dir;
  struct Case {
    const char* filename;
    const char* symbol;
    const char* want_name;
  } cases[] = {
      {"..\\..\\prices\\x.csv", "", "X_M5"},  // only the last component
      {"C:dados", "", "DADOS_M5"},
      {"eurusd.csv", "", "EURUSD_M5"},
      {"whatever_M1.csv", "EUR/USD", "EURUSD_M5"},
      {"a:b*c?_H4.csv", "", "B_M5"},  // "a:" is a drive prefix
      {"1:gbpusd_x.csv", "", "GBPUSD_M5"},  // so is any other character before a colon
      {"\u00e9:gbpusd.csv", "", "GBPUSD_M5"},
      {":x.csv", "", "x_M5"},  // a colon alone is no drive: "_x.csv", an empty symbol, the label "x"
  };
  for (const auto& c : cases) {
    ImportResult r = save_upload(c.filename, bars_csv(12, 5), dir.path(), "", c.symbol);
    EXPECT_EQ(r.name, c.want_name) << c.filename;
  }
  // Two bars: no measurable step, no timeframe in the name.
  EXPECT_EQ(save_upload("dados.csv", bars_csv(2, 5), dir.path()).name, "DADOS_TF");
}

TEST(Import, FailuresLeaveNothingBehind) {
  TempDir dir;
  // The message is rendered from the catalogues beside the program.
  for (const char* tf : {"h1", "W1"}) {
    try {
      save_upload("EURUSD_M5.csv", bars_csv(12, 5), dir.path(), tf);
      FAIL();
    } catch (const ErroDeTela& e) {
      EXPECT_EQ(e.chave(), "erro.reamostra_tf");
      EXPECT_EQ(e.valores()["suportados"], "D1, H1, H4, M1, M15, M30, M5");
    }
  }
  try {
    save_upload("x.csv", "Date,Open,Low,Close\n2024-01-02,1,1,1\n", dir.path());
    FAIL();
  } catch (const ErroDeTela&) {
    FAIL() << "validation failures are plain value errors";
  } catch (const quarnet::py::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("high"), std::string::npos) << e.what();
  }
  // Without readable times the writer refuses; the staged file goes too.
  EXPECT_ANY_THROW(save_upload("x.csv", "Open,High,Low,Close\n1,2,0,1\n", dir.path()));
  EXPECT_THROW(save_upload("x.csv", "", dir.path()), quarnet::py::ValueError);
  EXPECT_THROW(save_upload("x.csv", "Date,Open,High,Low,Close\n2024-01-02,1,x,1,1\n", dir.path()),
               quarnet::py::ValueError);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Import, UploadSizeCap) {
  EXPECT_NO_THROW(check_upload_size(UPLOAD_MAX_BYTES));
  try {
    check_upload_size(UPLOAD_MAX_BYTES + 1);
    FAIL();
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.upload_grande");
    EXPECT_EQ(e.status(), 413);
    EXPECT_EQ(e.valores()["limite_mb"], 512);
  }
}

TEST(Import, StreamedUploadStopsAtTheCap) {
  TempDir dir;
  const std::string body = bars_csv(12, 5);
  std::size_t at = 0;
  auto pieces = [&](std::string& chunk) {
    chunk = body.substr(at, 100);
    at += chunk.size();
    return at < body.size();
  };
  EXPECT_EQ(save_upload_stream("EURUSD_M5.csv", pieces, dir.path()).bars, 12);
  // A client that keeps sending: refused once past the cap, nothing kept.
  int sent = 0;
  auto endless = [&](std::string& chunk) {
    chunk.assign(1 << 20, 'x');
    ++sent;
    return true;
  };
  try {
    save_upload_stream("big.csv", endless, dir.path(), "", "", 3u << 20);
    FAIL();
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.upload_grande");
    EXPECT_EQ(e.valores()["limite_mb"], 3);
  }
  EXPECT_EQ(sent, 4);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"EURUSD_M5.csv"});
}

TEST(Import, ConcurrentImportsOfSameNamedFilesDoNotMix) {
  TempDir dir;
  auto run = [&](const char* symbol, double base) {
    for (int i = 0; i < 10; ++i) save_upload("dados.csv", bars_csv(30, 1, base), dir.path(), "", symbol);
  };
  std::thread a(run, "AAA", 100.0), b(run, "BBB", 200.0);
  a.join();
  b.join();
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"AAA_M1.csv", "BBB_M1.csv"}));
  EXPECT_EQ(read_ohlcv(dir / "AAA_M1.csv").open[0], 100.0);
  EXPECT_EQ(read_ohlcv(dir / "BBB_M1.csv").open[0], 200.0);
}

TEST(Import, FromPath) {
  TempDir dir;
  fs::create_directory(dir / "data");
  write_text(dir / "GBPUSD_H1.csv", bars_csv(12, 60));
  ImportResult r = import_from_path(dir / "GBPUSD_H1.csv", "", "", dir / "data");
  EXPECT_EQ(r.name, "GBPUSD_H1");
  EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"GBPUSD_H1.csv"});
  EXPECT_TRUE(fs::exists(dir / "GBPUSD_H1.csv"));  // the source stays
  try {
    import_from_path(dir / "nope.csv", "", "", dir / "data");
    FAIL();
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.arquivo");
    EXPECT_EQ(e.valores()["caminho"], (dir / "nope.csv").string());
  }
  EXPECT_ANY_THROW(import_from_path(dir / "data", "", "", dir / "data"));  // a folder
  EXPECT_EQ(names_in(dir / "data"), std::vector<std::string>{"GBPUSD_H1.csv"});
}

TEST(ValidateCsv, OkOrFrozenPhrase) {
  TempDir dir;
  write_text(dir / "a.csv", "Date,Time,Open,High,Low,Close\n");
  EXPECT_EQ(validate_csv(dir / "a.csv"), (std::pair<bool, std::string>{true, "ok"}));
  write_text(dir / "b.csv", "Date,Open\n");
  EXPECT_EQ(validate_csv(dir / "b.csv"),
            (std::pair<bool, std::string>{false, R"({"k": "erro.colunas_ohlc", "v": {"colunas": "high, low, close"}})"}));
  auto [ok, msg] = validate_csv(dir / "none.csv");
  EXPECT_FALSE(ok);
  EXPECT_EQ(msg.rfind(R"({"k": "erro.ler", "v": {"erro": )", 0), 0u) << msg;
}

TEST(NameGuards, SafeNamesAndLabels) {
  EXPECT_EQ(nome_de_arquivo_seguro("a:b.csv"), "a_b.csv");
  EXPECT_EQ(nome_de_arquivo_seguro("x*?\"<>|\t\\/y ç. z"), "x_________y ç. z");
  EXPECT_EQ(rotulo_seguro("___"), "x");
  EXPECT_EQ(rotulo_seguro(" EUR - USD "), "EURUSD");
  EXPECT_EQ(rotulo_seguro("ação²½"), "ação²½");
  EXPECT_EQ(rotulo_seguro("../M5"), "M5");
}

TEST(NameGuards, DeviceNames) {
  struct Case {
    const char* path;
    bool device;
  } cases[] = {{"C:\\data\\con.csv", true}, {"nul", true},        {"x/aux .txt", true},   {"COM\u00b9", true},
               {"lpt9.log", true},          {"COM0", false},      {"console.csv", false}, {"CONX", false},
               {"data/EURUSD_M1.csv", false}, {"conin$", true}};
  for (const auto& c : cases) EXPECT_EQ(tem_nome_de_dispositivo(c.path), c.device) << c.path;
}

TEST(NameGuards, FileDirectlyInFolder) {
  TempDir dir;
  const fs::path r = dir.path();
  EXPECT_TRUE(arquivo_na_pasta(r, r / "a.csv"));
  EXPECT_TRUE(arquivo_na_pasta(r.string() + "/", r / "." / "a.csv"));
  EXPECT_FALSE(arquivo_na_pasta(r, r / "sub" / "a.csv"));
  EXPECT_FALSE(arquivo_na_pasta(r, r / ".." / "a.csv"));
  EXPECT_FALSE(arquivo_na_pasta(r, r / "sub\\..\\..\\a.csv"));
  EXPECT_FALSE(arquivo_na_pasta(r / "x", r / "X" / "a.csv"));
}

// An import's answer and a listing's entry as the screens read them, byte for byte: the listing
// adds the days and the size to the file's seven members.
TEST(PricesImport, TheAnswerAndTheListingsEntryByteForByte) {
  ImportResult r;
  r.name = "EURUSD_M5";
  r.path = "/d/EURUSD_M5.csv";
  r.symbol = "EURUSD";
  r.timeframe = "M5";
  r.bars = 12;
  r.date_from = "2024-01-01 00:00:00";
  r.date_to = "2024-01-01 00:55:00";
  EXPECT_EQ(quarnet::py::dumps(to_json(r)),
            R"({"name": "EURUSD_M5", "path": "/d/EURUSD_M5.csv", "symbol": "EURUSD", "timeframe": "M5", "bars": 12, )"
            R"("date_from": "2024-01-01 00:00:00", "date_to": "2024-01-01 00:55:00"})");
  SourceEntry e;
  static_cast<SourceFile&>(e) = r;
  e.days = 2;
  e.size_kb = 7;
  EXPECT_EQ(quarnet::py::dumps(to_json(e)),
            R"({"name": "EURUSD_M5", "path": "/d/EURUSD_M5.csv", "symbol": "EURUSD", "timeframe": "M5", "bars": 12, )"
            R"("date_from": "2024-01-01 00:00:00", "date_to": "2024-01-01 00:55:00", "days": 2, "size_kb": 7})");
}

// A symbol of the data folder as the screens read it, byte for byte.
TEST(PricesImport, ASymbolRecordByteForByte) {
  const SymbolRecord r{"EURUSD", "M5", "/d/EURUSD_M5.csv", 12, "2024-01-01", "2024-01-02", {"M5", "H1"}};
  EXPECT_EQ(quarnet::py::dumps(to_json(r)),
            R"({"symbol": "EURUSD", "base_tf": "M5", "base_path": "/d/EURUSD_M5.csv", "bars": 12, )"
            R"("date_from": "2024-01-01", "date_to": "2024-01-02", "timeframes": ["M5", "H1"]})");
}

}  // namespace

namespace {

// A folder holding `n` price files (empty ones: only their count matters here).
void encher_de_arquivos(const fs::path& dir, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) write_text(dir / ("S" + std::to_string(i) + "_H1.csv"), "");
}

}  // namespace

// Every import of a new symbol or timeframe adds a file that the data screen lists: past the
// bound, one more is refused in words and leaves nothing behind, while an import that replaces a
// file already there goes on.
TEST(Import, ANewPriceFilePastTheBoundIsRefusedInWords) {
  TempDir dir;
  save_upload("EURUSD_M5.csv", bars_csv(12, 5), dir.path());
  encher_de_arquivos(dir.path(), ARQUIVOS_DE_PRECOS_MAX - 1);
  try {
    save_upload("GBPUSD_M5.csv", bars_csv(12, 5), dir.path());
    FAIL() << "a file past the bound was written";
  } catch (const ErroDeTela& e) {
    EXPECT_EQ(e.status(), 422);
    EXPECT_EQ(e.texto(), quarnet::i18n::t("dados.limite.arquivos", {{"max", ARQUIVOS_DE_PRECOS_MAX}}));
  }
  EXPECT_FALSE(fs::exists(dir / "GBPUSD_M5.csv"));
  EXPECT_EQ(names_in(dir.path()).size(), ARQUIVOS_DE_PRECOS_MAX);  // nothing staged left behind
  EXPECT_EQ(save_upload("EURUSD_M5.csv", bars_csv(12, 5, 50.0), dir.path()).bars, 12);  // replaced
  fs::remove(dir / "S0_H1.csv");
  EXPECT_EQ(save_upload("GBPUSD_M5.csv", bars_csv(12, 5), dir.path()).name, "GBPUSD_M5");  // room again
}
